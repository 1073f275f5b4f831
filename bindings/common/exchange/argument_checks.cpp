/*
 * Turns a host's description of an array into either silence or an error that names the argument,
 * the shape wanted and the shape received. The shape rules first build the expected wording, then
 * test class, complexity and sparsity, and last the dimensions, so an array wrong in both respects
 * is reported as argumentType. They look only at the ArrayInfo and never at the elements; the one
 * rule on a value takes it as a plain double. Failures from the shape rules meet in shape_fail,
 * which leaves by throwing.
 */
#include "common/exchange/argument_checks.h"

#include <cmath>

#include "common/exchange/exchange_error.h"

namespace meshreg {

namespace {

std::string dims_text(const std::vector<int64_t>& dims) {
  std::string text;
  for (size_t d = 0; d < dims.size(); ++d) {
    if (d > 0) text += " x ";
    text += std::to_string(dims[d]);
  }
  return text;
}

bool is_matrix(const ArrayInfo& info) {
  return info.dims.size() == 2;
}

// The product over all dimensions: 1 x 5 gives 5, and a zero dimension gives 0.
int64_t element_count(const ArrayInfo& info) {
  int64_t count = 1;
  for (int64_t d : info.dims) count *= d;
  return count;
}

}  // namespace

std::string describe_array(const ArrayInfo& info) {
  std::string text = dims_text(info.dims) + " ";
  if (info.is_sparse) text += "sparse ";
  if (info.is_complex) text += "complex ";
  text += info.class_name;
  // Only two-dimensional numeric, logical or char data is called a matrix; a cell or a 2 x 3 x 4
  // single is called an array.
  const bool plain = info.is_numeric || info.class_name == "char";
  text += plain && is_matrix(info) ? " matrix" : " array";
  return with_article(text);
}

void ArgumentChecks::shape_fail(const char* mnemonic, int argument, const char* role,
                                const std::string& expected, const ArrayInfo& info) const {
  fail(mnemonic, argument_field(argument, role),
       {ErrorSlot::argument, " must be " + expected + "; got " + describe_array(info) + "."});
}

// Compares the class by exact name, so a double is refused where a single is expected, with no
// conversion. Callers run it before their dimension test.
void ArgumentChecks::require_plain(int argument, const char* role, const ArrayInfo& info,
                                   const char* class_name, const std::string& expected) const {
  if (info.class_name != class_name || info.is_complex || info.is_sparse) {
    shape_fail("argumentType", argument, role, expected, info);
  }
}

void ArgumentChecks::point_features(int argument, const char* role, const ArrayInfo& info,
                                    int64_t rows) const {
  const std::string expected = with_article(
      (rows == any_rows ? std::string("N") : std::to_string(rows)) + " x 6 single matrix");
  require_plain(argument, role, info, "single", expected);
  // The is_matrix test must stay first: short-circuiting then limits the dims[0] and dims[1] reads
  // to arrays with exactly two dimensions.
  if (!is_matrix(info) || info.dims[1] != 6 || (rows != any_rows && info.dims[0] != rows)) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::weight_vector(int argument, const char* role, const ArrayInfo& info,
                                   int64_t length) const {
  const std::string n = std::to_string(length);
  const std::string expected =
      with_article(n + "-element single vector (" + n + " x 1 or 1 x " + n + ")");
  require_plain(argument, role, info, "single", expected);
  // The count alone is not enough: for length 4, a 2 x 2 matrix has four elements but is no
  // vector. For length 0, 0 x 1 passes and 0 x 0 fails.
  const bool vector_shape = is_matrix(info) && (info.dims[0] == 1 || info.dims[1] == 1);
  if (!vector_shape || element_count(info) != length) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::triangle_indices(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "an M x 3 int32 matrix";
  require_plain(argument, role, info, "int32", expected);
  if (!is_matrix(info) || info.dims[1] != 3) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::transformation(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a 4 x 4 single matrix";
  require_plain(argument, role, info, "single", expected);
  if (!is_matrix(info) || info.dims[0] != 4 || info.dims[1] != 4) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::scalar(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a real numeric or logical scalar";
  // Any numeric class or logical will do here, so require_plain, which demands one class, does not
  // fit.
  if (!info.is_numeric || info.is_complex || info.is_sparse) {
    shape_fail("argumentType", argument, role, expected, info);
  }
  // Counts elements without asking for two dimensions, so 1 x 1 x 1 also passes.
  if (element_count(info) != 1) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::count(int argument, const char* role, double value) const {
  // NaN compares false with 0.0, so the isfinite test is what stops it. Fractions such as 2.7
  // pass.
  if (!std::isfinite(value) || value < 0.0) {
    fail("count", argument_field(argument, role),
         {ErrorSlot::argument,
          " must be a finite number of 0 or more; got " + number_text(value) + "."});
  }
}

void ArgumentChecks::text(int argument, const char* role, const ArrayInfo& info) const {
  const std::string expected = "a 1 x L char row vector";
  require_plain(argument, role, info, "char", expected);
  // An empty string fails, whether it arrives as 0 x 0 or 1 x 0.
  if (!is_matrix(info) || info.dims[0] != 1 || info.dims[1] < 1) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::single_matrix(int argument, const char* role, const ArrayInfo& info,
                                   int64_t columns, int64_t rows) const {
  const std::string expected =
      with_article((rows == any_rows ? std::string("N") : std::to_string(rows)) + " x " +
                   std::to_string(columns) + " single matrix");
  require_plain(argument, role, info, "single", expected);
  if (!is_matrix(info) || info.dims[1] != columns || (rows != any_rows && info.dims[0] != rows)) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

void ArgumentChecks::vertex_colours(int argument, const char* role, const ArrayInfo& info,
                                    int64_t rows) const {
  const std::string expected =
      with_article(std::to_string(rows) + " x 3 single (0 to 1) or uint8 matrix");
  // Every class but uint8 is held against single, so a double fails as argumentType with wording
  // that names both choices. The 0 to 1 range is only stated in the text; no colour value is read
  // here.
  const char* class_name = info.class_name == "uint8" ? "uint8" : "single";
  require_plain(argument, role, info, class_name, expected);
  if (!is_matrix(info) || info.dims[0] != rows || info.dims[1] != 3) {
    shape_fail("argumentSize", argument, role, expected, info);
  }
}

}  // namespace meshreg
