#pragma once

// Argument checking shared by all modules. Nothing here touches the host: the host side only
// describes each array (ArrayInfo), so every rule and message can be exercised from C++.
//
// Every failed check throws ExchangeError with the identifier "<module>:<mnemonic>", the argument's
// position and role as fields, and wording that says what was expected and what came.

#include <cstdint>
#include <string>
#include <vector>

#include "meshreg/core/message_text.h"
#include "meshreg/core/value_checks.h"

namespace meshreg {

// What the host tells about one argument array.
struct ArrayInfo {
  std::string class_name;     // "single", "double", "int32", "logical", "char", "cell", ...
  std::vector<int64_t> dims;  // at least two
  bool is_complex = false;
  bool is_sparse = false;
  bool is_numeric = false;  // numeric or logical: something that holds a plain value
};

// The class and shape rules the host side checks, on top of the value rules of the library.
class ArgumentChecks : public ValueChecks {
 public:
  static constexpr int64_t any_rows = -1;

  explicit ArgumentChecks(std::string module) : ValueChecks(std::move(module)) {}

  // Class and shape rules, checked before any buffer is read.
  // R x 6 single; R = rows unless rows is any_rows.
  void point_features(int argument, const char* role, const ArrayInfo& info,
                      int64_t rows = any_rows) const;
  // Exactly `length` single elements as R x 1 or 1 x R.
  void weight_vector(int argument, const char* role, const ArrayInfo& info, int64_t length) const;
  // M x 3 int32.
  void triangle_indices(int argument, const char* role, const ArrayInfo& info) const;
  // 4 x 4 single.
  void transformation(int argument, const char* role, const ArrayInfo& info) const;
  // One real numeric or logical value.
  void scalar(int argument, const char* role, const ArrayInfo& info) const;
  // The value of a scalar that becomes a count: finite and not negative.
  void count(int argument, const char* role, double value) const;
  // A 1 x L char row vector, L >= 1: a file name or an option word.
  void text(int argument, const char* role, const ArrayInfo& info) const;
  // R x columns single; R = rows unless rows is any_rows.
  void single_matrix(int argument, const char* role, const ArrayInfo& info, int64_t columns,
                     int64_t rows = any_rows) const;
  // rows x 3, single (values from 0 to 1) or uint8.
  void vertex_colours(int argument, const char* role, const ArrayInfo& info, int64_t rows) const;

 private:
  void require_plain(int argument, const char* role, const ArrayInfo& info, const char* class_name,
                     const std::string& expected) const;
  // "<argument> must be <expected>; got <what the array is>."
  [[noreturn]] void shape_fail(const char* mnemonic, int argument, const char* role,
                               const std::string& expected, const ArrayInfo& info) const;
};

// "a 10 x 6 double matrix", "an 8 x 1 complex single matrix", "a 1 x 1 cell array".
std::string describe_array(const ArrayInfo& info);

}  // namespace meshreg
