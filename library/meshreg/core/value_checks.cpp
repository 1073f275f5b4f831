/*
 * Checks argument values and computed results, and turns the first violation found into a thrown
 * RegistrationError. The checks of float buffers begin with one vectorised pass that only tells
 * whether something is wrong; where the error names an element, a slower scan then finds it. Small
 * builders fill in the fields a message names, with indices from 0, and both overloads of fail put
 * the module name before the mnemonic. The checks change no data and keep no state between calls.
 */
#include "meshreg/core/value_checks.h"

#include <Eigen/Core>
#include <cmath>

#include "meshreg/core/message_text.h"
#include "meshreg/core/registration_error.h"

namespace meshreg {

namespace {

// Whether every value is finite: x * 0 is 0 for every finite x and NaN for NaN and Inf, so one
// vectorised sum clears a buffer of finite values.
template <class Scalar>
bool all_finite(const Scalar* data, int64_t count) {
  // Multiplying before summing keeps large finite values from overflowing the sum, and one NaN
  // term makes the whole sum NaN: {1, Inf, 2} gives 0 + NaN + 0. This needs IEEE arithmetic, so a
  // build with -ffast-math would break it.
  return count == 0 ||
         !std::isnan(
             (Eigen::Map<const Eigen::Array<Scalar, Eigen::Dynamic, 1>>(data, count) * Scalar(0))
                 .sum());
}

// Whether every value lies in [0, 1], in one vectorised pass: the distance of a value from its
// clamp to [0, 1] is 0 inside (-0 included), positive or infinite outside and NaN for NaN.
bool all_within_unit_interval(const float* data, int64_t count) {
  if (count == 0) return true;
  const Eigen::Map<const Eigen::ArrayXf> values(data, count);
  // Without abs, -0.5 and 1.5 would give distances -0.5 and 0.5 that cancel out. Whatever the
  // clamp makes of a NaN, subtracting from NaN leaves NaN, which does not compare equal to 0.
  return (values - values.cwiseMax(0.0f).cwiseMin(1.0f)).abs().sum() == 0.0f;
}

}  // namespace

ErrorFields argument_field(int argument, const std::string& role) {
  ErrorFields fields;
  fields.argument = argument;
  fields.role = role;
  return fields;
}

ErrorFields element_field(int argument, const std::string& role, int64_t row, int64_t column) {
  ErrorFields fields = argument_field(argument, role);
  fields.row = row;
  fields.column = column;
  return fields;
}

// Argument 0 and an empty role stand for "no argument" in ErrorFields.
ErrorFields element_at(int64_t row, int64_t column) {
  return element_field(0, std::string(), row, column);
}

ErrorFields file_field(const std::string& path) {
  ErrorFields fields;
  fields.file = path;
  return fields;
}

// RegistrationError::mnemonic() cuts the identifier at its last colon, so a mnemonic must not
// contain one.
void ValueChecks::fail(const char* mnemonic, const std::string& message) const {
  throw RegistrationError(module_ + ":" + mnemonic, message);
}

void ValueChecks::fail(const char* mnemonic, ErrorFields fields, ErrorWording wording) const {
  throw RegistrationError(module_ + ":" + mnemonic, std::move(fields), std::move(wording));
}

void ValueChecks::finite_columns(int argument, const char* role, const float* data, int64_t rows,
                                 int64_t columns, int first_column, int last_column) const {
  (void)columns;
  for (int64_t c = first_column; c <= last_column; ++c) {
    // Columns lie one after another: with 100 rows, column 3 starts at value 300. Columns are
    // taken in ascending order, so the error names the lowest bad column and the lowest bad row in
    // it.
    const float* column = data + c * rows;
    // Only a column that fails is searched for its first bad element.
    if (all_finite(column, rows)) continue;
    for (int64_t r = 0; r < rows; ++r) {
      if (!std::isfinite(column[r])) {
        fail("nonFinite", element_field(argument, role, r, c),
             {ErrorSlot::argument, " must hold finite values; ", ErrorSlot::element,
              " is " + number_text(column[r]) + "."});
      }
    }
  }
}

void ValueChecks::neighbour_count(int argument, uint64_t k, uint64_t limit,
                                  const char* limit_role) const {
  // With a limit of 0 no k passes, since k would have to be both at least 1 and at most 0.
  if (k < 1 || k > limit) {
    fail("neighbourCount", argument_field(argument, "neighbour count k"),
         {ErrorSlot::argument, std::string(" must lie between 1 and the number of ") + limit_role +
                                   " (" + std::to_string(limit) + "); got " + std::to_string(k) +
                                   "."});
  }
}

template <class Index>
void ValueChecks::check_face_indices(int argument, const char* role, const Index* faces,
                                     int64_t face_count, int64_t point_count) const {
  // The indices are stored column by column, so e runs through all first corners, then the second
  // and third. With 4 faces, e = 6 is row 2, column 1. With no faces the loop never runs, so the
  // divisions by face_count below cannot divide by zero.
  for (int64_t e = 0; e < face_count * 3; ++e) {
    if (faces[e] < 0 || faces[e] >= point_count) {
      fail("faceIndex", element_field(argument, role, e % face_count, e / face_count),
           {ErrorSlot::argument,
            " must hold zero-based indices from 0 to N - 1 for the N = " +
                std::to_string(point_count) + " points; ",
            ErrorSlot::element, " is " + std::to_string(faces[e]) + "."});
    }
  }
}

void ValueChecks::face_indices(int argument, const char* role, const int32_t* faces,
                               int64_t face_count, int64_t point_count) const {
  check_face_indices(argument, role, faces, face_count, point_count);
}

void ValueChecks::face_indices(int argument, const char* role, const int64_t* faces,
                               int64_t face_count, int64_t point_count) const {
  check_face_indices(argument, role, faces, face_count, point_count);
}

void ValueChecks::positive_finite(int argument, const char* role, float value) const {
  // The value is judged after conversion to float: a double such as 1e-50 becomes 0 on the way in
  // and is refused.
  if (!(std::isfinite(value) && value > 0.0f)) {
    fail("positiveFinite", argument_field(argument, role),
         {ErrorSlot::argument,
          " must be finite and above 0 in single precision; got " + number_text(value) + "."});
  }
}

void ValueChecks::finite_scalar(int argument, const char* role, float value) const {
  if (!std::isfinite(value)) {
    fail("nonFinite", argument_field(argument, role),
         {ErrorSlot::argument, " must be finite; got " + number_text(value) + "."});
  }
}

void ValueChecks::unit_interval(int argument, const char* role, const float* data,
                                int64_t count) const {
  if (all_within_unit_interval(data, count)) return;
  for (int64_t i = 0; i < count; ++i) {
    // Written as a negated "inside" test because comparisons with NaN are false; "below 0 or above
    // 1" would let a NaN through.
    if (!(data[i] >= 0.0f && data[i] <= 1.0f)) {
      fail("flagRange", element_field(argument, role, i),
           {ErrorSlot::argument, " must hold values from 0 to 1; ", ErrorSlot::element,
            " is " + number_text(data[i]) + "."});
    }
  }
}

void ValueChecks::pass_count(int argument, const char* role, uint64_t passes) const {
  // Zero passes are accepted, and so is exactly max_passes.
  if (passes > max_passes) {
    fail("argumentRange", argument_field(argument, role),
         {ErrorSlot::argument, " must be at most " + std::to_string(max_passes) + "; got " +
                                   std::to_string(passes) + "."});
  }
}

// Call this before copying the result out: the message promises that nothing was written, which
// only the caller's order of steps can keep. It names no element, so no scan follows the fast
// pass.
void ValueChecks::finite_result(const char* role, const float* data, int64_t count) const {
  if (!all_finite(data, count)) {
    fail("nonFiniteResult",
         std::string("The result (") + role +
             ") came out NaN or Inf from finite inputs: their values overflow single precision "
             "in this computation. Nothing was written.");
  }
}

void ValueChecks::finite_result(const char* role, const double* data, int64_t count) const {
  if (!all_finite(data, count)) {
    fail("nonFiniteResult",
         std::string("The result (") + role +
             ") came out NaN or Inf from finite inputs: their values overflow in this "
             "computation. Nothing was written.");
  }
}

}  // namespace meshreg
