#pragma once

// The value rules every entry point of the library applies to the data it is handed, before it
// writes anything. A failed check throws RegistrationError "<module>:<mnemonic>" whose fields
// name the argument (its position and role) and the element, and whose wording says what was
// expected and what came; each host writes the argument and the element in its own numbering.

#include <cstdint>
#include <string>

#include "meshreg/core/registration_error.h"

namespace meshreg {

// The fields of a message about argument `argument` (its position, from 1) in the role `role`,
// and about its element (row, column) or, with column -1, element `row` of a vector (from 0).
ErrorFields argument_field(int argument, const std::string& role);
ErrorFields element_field(int argument, const std::string& role, int64_t row, int64_t column = -1);
// The same for an element of no argument (a mesh the library was handed).
ErrorFields element_at(int64_t row, int64_t column = -1);
// The fields of a message about the file at `path`, as the caller named it.
ErrorFields file_field(const std::string& path);

class ValueChecks {
 public:
  explicit ValueChecks(std::string module) : module_(std::move(module)) {}

  const std::string& module() const { return module_; }

  // No NaN or Inf in columns [first_column, last_column] (zero-based) of a column-major buffer.
  void finite_columns(int argument, const char* role, const float* data, int64_t rows,
                      int64_t columns, int first_column, int last_column) const;
  // 1 <= k <= limit; `limit_role` says what the limit counts ("target points").
  void neighbour_count(int argument, uint64_t k, uint64_t limit, const char* limit_role) const;
  // Every index in 0 .. point_count - 1 (64-bit indices: checked before they are narrowed).
  void face_indices(int argument, const char* role, const int32_t* faces, int64_t face_count,
                    int64_t point_count) const;
  void face_indices(int argument, const char* role, const int64_t* faces, int64_t face_count,
                    int64_t point_count) const;
  // Finite and above 0.
  void positive_finite(int argument, const char* role, float value) const;
  // Not NaN or Inf.
  void finite_scalar(int argument, const char* role, float value) const;
  // Every value from 0 to 1 (flags: 0 or 1, or a fraction in between).
  void unit_interval(int argument, const char* role, const float* data, int64_t count) const;
  // A number of smoothing passes: at most max_passes.
  void pass_count(int argument, const char* role, uint64_t passes) const;
  // The last check before a result reaches the caller: the inputs were finite, so a NaN or Inf
  // in the result means the values overflowed single precision. Throws "<module>:nonFiniteResult".
  void finite_result(const char* role, const float* data, int64_t count) const;
  void finite_result(const char* role, const double* data, int64_t count) const;

  // Far above any useful smoothing (each pass spreads a displacement by one neighbourhood; a few
  // hundred reach across a surface of 10^6 points), and small enough that a call given a count
  // by mistake (1e9, 1e30) is refused at once instead of running for hours.
  static constexpr uint64_t max_passes = 1000000;

  // Throws "<module>:<mnemonic>" with a message that names no field, or with fields and the
  // wording that places them.
  [[noreturn]] void fail(const char* mnemonic, const std::string& message) const;
  [[noreturn]] void fail(const char* mnemonic, ErrorFields fields, ErrorWording wording) const;

 private:
  template <class Index>
  void check_face_indices(int argument, const char* role, const Index* faces, int64_t face_count,
                          int64_t point_count) const;

  std::string module_;
};

}  // namespace meshreg
