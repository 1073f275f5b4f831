/*
 * Decides whether an argument's description, or the values in its buffer, are acceptable, and
 * throws a fully worded error if not. The shape rules first build the phrase for what is expected,
 * hand it to require_plain for the class, then use it again for the size error, so both errors
 * name the same expectation. The value rules read raw pointers with the sizes they are given and
 * cannot verify those sizes, so the shapes have to be settled beforehand. The checks change
 * nothing; their only state is the module name that starts each identifier.
 */
#include "exchange/argument_checks.h"

#include <Eigen/Core>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "exchange/exchange_error.h"

namespace registration {

namespace {

std::string argument_name(int argument, const char* role) {
  return "Argument " + std::to_string(argument) + " (" + role + ")";
}

// {10, 6} becomes "10 x 6"; the separator goes before every entry but the first, so an empty list
// gives an empty text.
std::string dims_text(const std::vector<int64_t>& dims) {
  std::string text;
  for (size_t d = 0; d < dims.size(); ++d) {
    if (d > 0) text += " x ";
    text += std::to_string(dims[d]);
  }
  return text;
}

// 17 significant digits tell any two doubles apart, so a value just outside a limit is not printed
// as the limit itself. A float is widened first: 0.1f shows as 0.10000000149011612.
std::string number_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// A 4 x 4 x 2 array is no matrix, even though its first two dimensions fit. The size rules test
// this before they index dims[0] and dims[1].
bool is_matrix(const ArrayInfo& info) {
  return info.dims.size() == 2;
}

// One zero dimension makes the count 0, so an empty array never passes as a scalar.
int64_t element_count(const ArrayInfo& info) {
  int64_t count = 1;
  for (int64_t d : info.dims) count *= d;
  return count;
}

}  // namespace

std::string with_article(const std::string& text) {
  bool vowel_sound = false;
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    // Numbers are read in groups of three digits: "eight...", "eleven ..." and "eighteen ...".
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // The leading group is what remains after cutting threes from the right: "11000" has 5 digits,
    // so the group is "11" and takes "an"; "1100" leaves "1" and takes "a".
    const size_t lead = digits % 3 == 0 ? 3 : digits % 3;
    const std::string group = text.substr(0, lead);
    // A leading 8 sounds like a vowel in 8, 80 and 800 alike, but 11 and 18 only do so as the
    // whole group: "118" starts with "one hundred".
    vowel_sound = group[0] == '8' || group == "11" || group == "18";
  } else if (!text.empty()) {
    const char first = text[0];
    // These capitals are read by their letter names, so "N x 6" takes "an", while lower-case
    // "single" takes "a".
    vowel_sound = std::string("aeiouAEIOU").find(first) != std::string::npos ||
                  std::string("FHLMNRSX").find(first) != std::string::npos;
  }
  return (vowel_sound ? "an " : "a ") + text;
}

std::string describe_array(const ArrayInfo& info) {
  std::string text = dims_text(info.dims) + " ";
  if (info.is_sparse) text += "sparse ";
  if (info.is_complex) text += "complex ";
  text += info.class_name;
  // is_numeric does not cover char, so it is named here. A cell, or anything with more than two
  // dimensions, is called an array instead of a matrix.
  const bool plain = info.is_numeric || info.class_name == "char";
  text += plain && is_matrix(info) ? " matrix" : " array";
  return with_article(text);
}

void ArgumentChecks::fail(const char* mnemonic, const std::string& message) const {
  throw ExchangeError(module_ + ":" + mnemonic, message);
}

// Class, complexity and sparsity are tested together and before the size, so a 10 x 5 double given
// for point features is reported as argumentType, not argumentSize. The description in the message
// shows which of the three was wrong.
void ArgumentChecks::require_plain(int argument, const char* role, const ArrayInfo& info,
                                   const char* class_name, const std::string& expected) const {
  if (info.class_name != class_name || info.is_complex || info.is_sparse) {
    fail("argumentType", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::point_features(int argument, const char* role, const ArrayInfo& info,
                                    int64_t rows) const {
  const std::string expected = with_article(
      (rows == any_rows ? std::string("N") : std::to_string(rows)) + " x 6 single matrix");
  require_plain(argument, role, info, "single", expected);
  // With any_rows only the column count is fixed, so a 0 x 6 matrix passes.
  if (!is_matrix(info) || info.dims[1] != 6 || (rows != any_rows && info.dims[0] != rows)) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::weight_vector(int argument, const char* role, const ArrayInfo& info,
                                   int64_t length) const {
  const std::string n = std::to_string(length);
  const std::string expected =
      with_article(n + "-element single vector (" + n + " x 1 or 1 x " + n + ")");
  require_plain(argument, role, info, "single", expected);
  // Row and column vectors lie identically in memory, so either is accepted. For length 0, both 0
  // x 1 and 1 x 0 pass but 0 x 0 does not.
  const bool vector_shape = is_matrix(info) && (info.dims[0] == 1 || info.dims[1] == 1);
  if (!vector_shape || element_count(info) != length) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::triangle_indices(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "an M x 3 int32 matrix";
  require_plain(argument, role, info, "int32", expected);
  // Only the shape is settled here; whether the indices name existing points is left to
  // face_indices.
  if (!is_matrix(info) || info.dims[1] != 3) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::transformation(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a 4 x 4 single matrix";
  require_plain(argument, role, info, "single", expected);
  if (!is_matrix(info) || info.dims[0] != 4 || info.dims[1] != 4) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::scalar(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a real numeric or logical scalar";
  // require_plain demands one exact class, so it cannot serve here, where each numeric class and
  // logical will do.
  if (!info.is_numeric || info.is_complex || info.is_sparse) {
    fail("argumentType", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
  if (element_count(info) != 1) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::count(int argument, const char* role, double value) const {
  // The finite test is needed besides the sign test: NaN and +Inf are both not below 0. Fractions
  // such as 2.5 pass.
  if (!std::isfinite(value) || value < 0.0) {
    fail("count", argument_name(argument, role) + " must be a finite number of 0 or more; got " +
                      number_text(value) + ".");
  }
}

void ArgumentChecks::text(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a 1 x L char row vector";
  require_plain(argument, role, info, "char", expected);
  // Both empty forms, 0 x 0 and 1 x 0, are refused.
  if (!is_matrix(info) || info.dims[0] != 1 || info.dims[1] < 1) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::single_matrix(int argument, const char* role, const ArrayInfo& info,
                                   int64_t columns, int64_t rows) const {
  const std::string expected =
      with_article((rows == any_rows ? std::string("N") : std::to_string(rows)) + " x " +
                   std::to_string(columns) + " single matrix");
  require_plain(argument, role, info, "single", expected);
  if (!is_matrix(info) || info.dims[1] != columns || (rows != any_rows && info.dims[0] != rows)) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::vertex_colours(int argument, const char* role, const ArrayInfo& info,
                                    int64_t rows) const {
  const std::string expected =
      with_article(std::to_string(rows) + " x 3 single (0 to 1) or uint8 matrix");
  // uint8 is required only if uint8 came. Any other class is held against "single", so a double
  // array fails with a message that offers both choices.
  const char* class_name = info.class_name == "uint8" ? "uint8" : "single";
  require_plain(argument, role, info, class_name, expected);
  if (!is_matrix(info) || info.dims[0] != rows || info.dims[1] != 3) {
    fail("argumentSize", argument_name(argument, role) + " must be " + expected + "; got " +
                             describe_array(info) + ".");
  }
}

void ArgumentChecks::finite_columns(int argument, const char* role, const float* data, int64_t rows,
                                    int64_t columns, int first_column, int last_column) const {
  (void)columns;
  for (int64_t c = first_column; c <= last_column; ++c) {
    // Columns are contiguous, so column c starts c * rows elements in. An empty column is skipped
    // below before it is summed.
    const float* column = data + c * rows;
    // x * 0 is 0 for every finite x and NaN for NaN and Inf, so one vectorised sum clears a
    // column of finite values; only a column that fails is searched for its first bad element.
    if (rows == 0 || !std::isnan((Eigen::Map<const Eigen::ArrayXf>(column, rows) * 0.0f).sum())) {
      continue;
    }
    // Columns are taken in order and rows within them, so the element reported is the first bad
    // one in memory order.
    for (int64_t r = 0; r < rows; ++r) {
      if (!std::isfinite(column[r])) {
        fail("nonFinite", argument_name(argument, role) + " must hold finite values; element (" +
                              std::to_string(r + 1) + ", " + std::to_string(c + 1) + ") is " +
                              number_text(column[r]) + ".");
      }
    }
  }
}

void ArgumentChecks::neighbour_count(int argument, uint64_t k, uint64_t limit,
                                     const char* limit_role) const {
  // k is unsigned, so a negative number has to be refused before it is converted. With a limit of
  // 0, no k passes.
  if (k < 1 || k > limit) {
    fail("neighbourCount", argument_name(argument, "neighbour count k") +
                               " must lie between 1 and the number of " + limit_role + " (" +
                               std::to_string(limit) + "); got " + std::to_string(k) + ".");
  }
}

void ArgumentChecks::face_indices(int argument, const char* role, const int32_t* faces,
                                  int64_t face_count, int64_t point_count) const {
  for (int64_t e = 0; e < face_count * 3; ++e) {
    if (faces[e] < 0 || faces[e] >= point_count) {
      // The buffer holds the whole first column, then the second and third. With face_count = 4, e
      // = 6 gives row 6 % 4 + 1 = 3 and column 6 / 4 + 1 = 2. With no faces the loop never runs,
      // so nothing is divided by zero.
      fail("faceIndex", argument_name(argument, role) +
                            " must hold zero-based indices from 0 to N - 1 for the N = " +
                            std::to_string(point_count) + " points; element (" +
                            std::to_string(e % face_count + 1) + ", " +
                            std::to_string(e / face_count + 1) + ") is " +
                            std::to_string(faces[e]) + ".");
    }
  }
}

void ArgumentChecks::positive_finite(int argument, const char* role, float value) const {
  // The value is tested as a float: a double of 1e-50 has already become 0 by then and is refused.
  if (!(std::isfinite(value) && value > 0.0f)) {
    fail("positiveFinite", argument_name(argument, role) +
                               " must be finite and above 0 in single precision; got " +
                               number_text(value) + ".");
  }
}

}  // namespace registration
