#pragma once

// The value rules every entry point of the library applies to the data it is handed, before it
// writes anything. A failed check throws RegistrationError "<module>:<mnemonic>" with a message
// that names the argument by number and role, what was expected and what came; indices in
// messages are one-based, as a MATLAB or Octave caller sees them.

#include <cstdint>
#include <string>

namespace registration {

class ValueChecks {
 public:
  explicit ValueChecks(std::string module) : module_(std::move(module)) {}

  const std::string& module() const { return module_; }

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
  std::string module_;
};

}  // namespace registration
