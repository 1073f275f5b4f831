#pragma once

// Argument checking shared by all modules. Nothing here touches the host: the host side only
// describes each array (ArrayInfo), so every rule and message can be exercised from C++.
//
// Every failed check throws ExchangeError with the identifier "<module>:<mnemonic>" and a message
// that names the argument by number and role, what was expected and what came. Indices in messages
// are one-based, as the caller sees them in MATLAB or Octave.

#include <cstdint>
#include <string>
#include <vector>

namespace registration {

// What the host tells about one argument array.
struct ArrayInfo {
  std::string class_name;     // "single", "double", "int32", "logical", "char", "cell", ...
  std::vector<int64_t> dims;  // at least two
  bool is_complex = false;
  bool is_sparse = false;
  bool is_numeric = false;  // numeric or logical: something that holds a plain value
};

class ArgumentChecks {
 public:
  static constexpr int64_t any_rows = -1;

  explicit ArgumentChecks(std::string module) : module_(std::move(module)) {}

  const std::string& module() const { return module_; }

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

  // Value rules, made by the exchange functions themselves.
  // No NaN or Inf in columns [first_column, last_column] (zero-based) of a column-major buffer.
  void finite_columns(int argument, const char* role, const float* data, int64_t rows,
                      int64_t columns, int first_column, int last_column) const;
  // 1 <= k <= limit; `limit_role` says what the limit counts ("target points").
  void neighbour_count(int argument, uint64_t k, uint64_t limit, const char* limit_role) const;
  // Every index in 0 .. point_count - 1.
  void face_indices(int argument, const char* role, const int32_t* faces, int64_t face_count,
                    int64_t point_count) const;
  // Finite and above 0.
  void positive_finite(int argument, const char* role, float value) const;

  [[noreturn]] void fail(const char* mnemonic, const std::string& message) const;

 private:
  void require_plain(int argument, const char* role, const ArrayInfo& info, const char* class_name,
                     const std::string& expected) const;

  std::string module_;
};

// "a 10 x 6 double matrix", "an 8 x 1 complex single matrix", "a 1 x 1 cell array".
std::string describe_array(const ArrayInfo& info);

// The text with "a " or "an " in front, as it is read aloud ("an N x 6", "an 8 x 6", "a 10 x 6").
std::string with_article(const std::string& text);

}  // namespace registration
