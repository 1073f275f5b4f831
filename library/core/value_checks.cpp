/*
 * Turns broken value rules into exceptions before a caller goes on to use its data. The checks
 * only read what they are given and all end in fail, which joins the module name and the mnemonic
 * into the identifier. Scans run in storage order, column by column, so the element a message
 * names is the first bad one in that order.
 */
#include "core/value_checks.h"

#include <Eigen/Core>
#include <cmath>

#include "core/message_text.h"
#include "core/registration_error.h"

namespace registration {

void ValueChecks::fail(const char* mnemonic, const std::string& message) const {
  throw RegistrationError(module_ + ":" + mnemonic, message);
}

// The range includes last_column, and a last_column below first_column checks nothing. The caller
// keeps last_column below the real column count, since it is not compared with columns here.
void ValueChecks::finite_columns(int argument, const char* role, const float* data, int64_t rows,
                                 int64_t columns, int first_column, int last_column) const {
  (void)columns;
  for (int64_t c = first_column; c <= last_column; ++c) {
    const float* column = data + c * rows;
    // x * 0 is 0 for every finite x and NaN for NaN and Inf, so one vectorised sum clears a
    // column of finite values; only a column that fails is searched for its first bad element.
    if (rows == 0 || !std::isnan((Eigen::Map<const Eigen::ArrayXf>(column, rows) * 0.0f).sum())) {
      continue;
    }
    for (int64_t r = 0; r < rows; ++r) {
      if (!std::isfinite(column[r])) {
        fail("nonFinite", argument_name(argument, role) + " must hold finite values; element (" +
                              std::to_string(r + 1) + ", " + std::to_string(c + 1) + ") is " +
                              number_text(column[r]) + ".");
      }
    }
  }
}

void ValueChecks::neighbour_count(int argument, uint64_t k, uint64_t limit,
                                  const char* limit_role) const {
  // A limit of 0 rejects every k. A negative count converted to uint64_t becomes huge and fails
  // the upper bound.
  if (k < 1 || k > limit) {
    fail("neighbourCount", argument_name(argument, "neighbour count k") +
                               " must lie between 1 and the number of " + limit_role + " (" +
                               std::to_string(limit) + "); got " + std::to_string(k) + ".");
  }
}

void ValueChecks::face_indices(int argument, const char* role, const int32_t* faces,
                               int64_t face_count, int64_t point_count) const {
  // The faces are column-major, so e % face_count is the row and e / face_count the column. With 4
  // faces, e = 9 is reported as element (2, 3). With no faces the loop never runs, so nothing
  // divides by zero.
  for (int64_t e = 0; e < face_count * 3; ++e) {
    if (faces[e] < 0 || faces[e] >= point_count) {
      fail("faceIndex", argument_name(argument, role) +
                            " must hold zero-based indices from 0 to N - 1 for the N = " +
                            std::to_string(point_count) + " points; element (" +
                            std::to_string(e % face_count + 1) + ", " +
                            std::to_string(e / face_count + 1) + ") is " +
                            std::to_string(faces[e]) + ".");
    }
  }
}

void ValueChecks::positive_finite(int argument, const char* role, float value) const {
  // A double too small for single precision arrives as 0 and is rejected.
  if (!(std::isfinite(value) && value > 0.0f)) {
    fail("positiveFinite", argument_name(argument, role) +
                               " must be finite and above 0 in single precision; got " +
                               number_text(value) + ".");
  }
}

}  // namespace registration
