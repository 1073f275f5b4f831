/*
 * Pins down which array descriptions and values ArgumentChecks accepts, and the exact identifier
 * and wording it raises for the rest. The shape and class tests need no data: array() builds a
 * description and the check judges it alone, while the value tests hand over raw buffers. Both run
 * through outcome(), which folds a pass or an ExchangeError into one string, so a pass is compared
 * with "". The tests share one const checks object, whose name is the prefix of the expected
 * identifiers. The last test covers the a/an choice that those messages depend on.
 */
#include "common/exchange/argument_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/exchange/exchange_error.h"

namespace meshreg {
namespace {

// Describes an array by class, dimensions and flags without holding elements, so a case can claim
// a shape such as 0 x 6 at no cost.
ArrayInfo array(const char* class_name, std::vector<int64_t> dims, bool is_complex = false,
                bool is_sparse = false) {
  const std::string name = class_name;
  // Everything but these three classes counts as numeric, "logical" included, which is why a
  // logical 1 x 1 can pass as a scalar below.
  const bool numeric = name != "char" && name != "cell" && name != "struct";
  return {name, std::move(dims), is_complex, is_sparse, numeric};
}

// Runs a check and returns "<identifier>|<message>", or "" when it passed.
template <class Check>
std::string outcome(Check&& check) {
  // Only ExchangeError becomes text; an exception of another type leaves this helper and fails the
  // test that called it.
  try {
    check();
  } catch (const ExchangeError& error) {
    return error.identifier() + "|" + error.what();
  }
  return "";
}

// Being at namespace scope, it can be used by the lambdas below that capture nothing.
const ArgumentChecks checks("pose_fit");

TEST(ArgumentChecks, AcceptsWellFormedArrays) {
  EXPECT_EQ(outcome([] {
              checks.point_features(1, "floating features", array("single", {10, 6}));
            }),
            "");
  // The trailing 10 fixes the row count; without it, as in the call before, N is free.
  EXPECT_EQ(outcome([] { checks.point_features(2, "c", array("single", {10, 6}), 10); }), "");
  // Zero rows are accepted while the column count is still 6, so an empty point set is not a shape
  // error.
  EXPECT_EQ(outcome([] { checks.point_features(1, "f", array("single", {0, 6})); }), "");
  EXPECT_EQ(outcome([] { checks.weight_vector(3, "w", array("single", {10, 1}), 10); }), "");
  EXPECT_EQ(outcome([] { checks.weight_vector(3, "w", array("single", {1, 10}), 10); }), "");
  // An empty vector passes when the expected length is 0 as well.
  EXPECT_EQ(outcome([] { checks.weight_vector(3, "w", array("single", {0, 1}), 0); }), "");
  EXPECT_EQ(outcome([] { checks.triangle_indices(3, "faces", array("int32", {4, 3})); }), "");
  EXPECT_EQ(outcome([] { checks.transformation(4, "t", array("single", {4, 4})); }), "");
  EXPECT_EQ(outcome([] { checks.scalar(5, "s", array("logical", {1, 1})); }), "");
  EXPECT_EQ(outcome([] { checks.scalar(5, "s", array("uint8", {1, 1})); }), "");
}

TEST(ArgumentChecks, RejectsWrongClassesAndShapesWithClearMessages) {
  // Each result is computed while the table is being initialised, so the checks have already run
  // when the loop compares the strings.
  struct Case {
    std::string result;
    const char* expected;
  };
  const Case cases[] = {
      {outcome([] {
         // The 10 x 3 shape fits M x 3 and only the class is wrong, hence argumentType and not
         // argumentSize.
         checks.triangle_indices(3, "faces", array("double", {10, 3}));
       }),
       "pose_fit:argumentType|Argument 3 (faces) must be an M x 3 int32 matrix; got a 10 x 3 "
       "double matrix."},
      {outcome([] {
         checks.point_features(1, "floating features", array("single", {10, 3}));
       }),
       "pose_fit:argumentSize|Argument 1 (floating features) must be an N x 6 single matrix; got "
       "a 10 x 3 single matrix."},
      {outcome([] {
         // A required row count replaces the N in the message, and the article follows the number:
         // "an 11 x 6" wanted, "an 8 x 6" given.
         checks.point_features(2, "corresponding features", array("single", {8, 6}), 11);
       }),
       "pose_fit:argumentSize|Argument 2 (corresponding features) must be an 11 x 6 single "
       "matrix; got an 8 x 6 single matrix."},
      {outcome([] {
         // The size and class are right here; being complex is enough for argumentType.
         checks.point_features(1, "f", array("single", {10, 6}, true));
       }),
       "pose_fit:argumentType|Argument 1 (f) must be an N x 6 single matrix; got a 10 x 6 complex "
       "single matrix."},
      {outcome([] {
         checks.point_features(1, "f", array("double", {10, 6}, false, true));
       }),
       "pose_fit:argumentType|Argument 1 (f) must be an N x 6 single matrix; got a 10 x 6 sparse "
       "double matrix."},
      {outcome([] {
         // With a third dimension the message says "array" where two dimensions give "matrix".
         checks.point_features(1, "f", array("single", {10, 6, 2}));
       }),
       "pose_fit:argumentSize|Argument 1 (f) must be an N x 6 single matrix; got a 10 x 6 x 2 "
       "single array."},
      {outcome([] {
         // 5 x 2 holds the required 10 elements, so this case shows that the count alone is not
         // enough: one dimension must be 1.
         checks.weight_vector(3, "weights", array("single", {5, 2}), 10);
       }),
       "pose_fit:argumentSize|Argument 3 (weights) must be a 10-element single vector (10 x 1 or 1 "
       "x 10); got a 5 x 2 single matrix."},
      {outcome([] {
         checks.weight_vector(3, "weights", array("single", {9, 1}), 18);
       }),
       "pose_fit:argumentSize|Argument 3 (weights) must be an 18-element single vector (18 x 1 or "
       "1 x 18); got a 9 x 1 single matrix."},
      {outcome([] {
         checks.transformation(4, "transformation", array("single", {4, 3}));
       }),
       "pose_fit:argumentSize|Argument 4 (transformation) must be a 4 x 4 single matrix; got a 4 x "
       "3 single matrix."},
      {outcome([] {
         // Both class and shape are wrong, and the class is what gets reported: type is judged
         // before size.
         checks.scalar(5, "scaling", array("char", {1, 4}));
       }),
       "pose_fit:argumentType|Argument 5 (scaling) must be a real numeric or logical scalar; got a "
       "1 x 4 char matrix."},
      {outcome([] {
         // The shape is a valid scalar, so the non-numeric class alone causes the rejection; the
         // text reads "cell array" even for 1 x 1.
         checks.scalar(5, "scaling", array("cell", {1, 1}));
       }),
       "pose_fit:argumentType|Argument 5 (scaling) must be a real numeric or logical scalar; got a "
       "1 x 1 cell array."},
      {outcome([] {
         checks.scalar(5, "scaling", array("double", {1, 2}));
       }),
       "pose_fit:argumentSize|Argument 5 (scaling) must be a real numeric or logical scalar; got a "
       "1 x 2 double matrix."},
      {outcome([] {
         checks.scalar(5, "scaling", array("double", {1, 1}, true));
       }),
       "pose_fit:argumentType|Argument 5 (scaling) must be a real numeric or logical scalar; got a "
       "1 x 1 complex double matrix."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(ArgumentChecks, RejectsBadValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN has index 4 = 1 + 1 * 3, so zero-based row 1 and column 1, reported one-based as (2,
  // 2).
  const float data[] = {1, 2, 3, 4, nan, 6};   // 3 x 2, column-major: element (2, 2) is NaN
  // Also column-major: index 5 = 1 + 2 * 2 is row 1, column 2, reported as (2, 3).
  const int32_t faces[] = {0, 1, 2, 1, 2, 5};  // 2 x 3: element (2, 3) is 5
  // The NaN sits in the second column, so it goes unreported with 0, 0 and is found once the last
  // argument reaches 1.
  EXPECT_EQ(outcome([&] { checks.finite_columns(1, "floating features", data, 3, 2, 0, 0); }), "");
  EXPECT_EQ(outcome([&] { checks.finite_columns(1, "floating features", data, 3, 2, 0, 1); }),
            "pose_fit:nonFinite|Argument 1 (floating features) must hold finite values; element "
            "(2, 2) is nan.");
  // The largest index, 5, is valid for 6 points and one too high for 5, which tests both sides of
  // the bound.
  EXPECT_EQ(outcome([&] { checks.face_indices(3, "faces", faces, 2, 6); }), "");
  EXPECT_EQ(outcome([&] { checks.face_indices(3, "faces", faces, 2, 5); }),
            "pose_fit:faceIndex|Argument 3 (faces) must hold zero-based indices from 0 to N - 1 "
            "for the N = 5 points; element (2, 3) is 5.");
  EXPECT_EQ(outcome([] { checks.neighbour_count(8, 0, 10, "target points"); }),
            "pose_fit:neighbourCount|Argument 8 (neighbour count k) must lie between 1 and the "
            "number of target points (10); got 0.");
  // Both ends of the range are checked: k equal to the number of points passes, while 0 and 11
  // fail.
  EXPECT_EQ(outcome([] { checks.neighbour_count(8, 10, 10, "target points"); }), "");
  EXPECT_NE(outcome([] { checks.neighbour_count(8, 11, 10, "target points"); }), "");
  EXPECT_EQ(outcome([] { checks.count(6, "k", -1.0); }),
            "pose_fit:count|Argument 6 (k) must be a finite number of 0 or more; got -1.");
  // NaN compares false with everything, so a test for "below 0" alone would let it through.
  EXPECT_NE(outcome([] { checks.count(6, "k", std::numeric_limits<double>::quiet_NaN()); }), "");
  // A fractional count is accepted; the check asks only for a finite number of 0 or more.
  EXPECT_EQ(outcome([] { checks.count(6, "k", 2.7); }), "");
  EXPECT_EQ(outcome([] { checks.positive_finite(7, "sigma", 0.5f); }), "");
  EXPECT_EQ(outcome([] { checks.positive_finite(7, "sigma", 0.0f); }),
            "pose_fit:positiveFinite|Argument 7 (sigma) must be finite and above 0 in single "
            "precision; got 0.");
}

// The range and finiteness checks clear a whole buffer in one vectorised pass: each value at the
// edges, alone in a long buffer of good values (so that it falls in the middle of a vector), is
// told apart exactly as the element-by-element rule tells it.
TEST(ArgumentChecks, RangeAndFinitenessChecksAtTheEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    float value;
    bool within_unit_interval;
    bool finite;
  };
  // Some rows sit right at an edge: -0.0f compares equal to 0 and is inside, -tiny is the closest
  // float below 0, and 1.0f + 1.2e-7f rounds to the next float above 1. 3e38f is outside the
  // interval yet still finite, so the two columns differ there.
  const Case cases[] = {
      {0.0f, true, true},
      {-0.0f, true, true},
      {1.0f, true, true},
      {0.5f, true, true},
      {tiny, true, true},
      {-tiny, false, true},
      {1.0f + 1.2e-7f, false, true},
      {-1.0f, false, true},
      {3e38f, false, true},
      {inf, false, false},
      {-inf, false, false},
      {nan, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // 37 is no multiple of 4, 8 or 16, so a pass in such widths also has a remainder to handle.
    std::vector<float> values(37, 0.25f);
    values[21] = c.value;
    const int64_t n = static_cast<int64_t>(values.size());
    const std::string range = outcome([&] { checks.unit_interval(3, "flags", values.data(), n); });
    EXPECT_EQ(range.empty(), c.within_unit_interval) << range;
    if (!c.within_unit_interval) {
      // Index 21 is reported one-based, as element 22, so the message must point at the planted
      // value and not just at its block.
      EXPECT_NE(range.find("element 22 is"), std::string::npos);
    }
    const std::string finite = outcome([&] { checks.finite_result("weights", values.data(), n); });
    EXPECT_EQ(finite.empty(), c.finite) << finite;
    // Widening float to double is exact and keeps infinities and NaN, so the double version must
    // give the same verdict.
    const std::vector<double> wide(values.begin(), values.end());
    EXPECT_EQ(outcome([&] { checks.finite_result("weights", wide.data(), n); }).empty(), c.finite);
  }
}

TEST(WithArticle, FollowsHowTheTextIsRead) {
  // The article follows the spoken form: 8, 11, 18, 80 and 11000 start with a vowel sound, but 110
  // starts with "one" or "a hundred". The letters N and M are read "en" and "em".
  const std::pair<const char*, const char*> cases[] = {
      {"N x 6", "an N x 6"},          {"M x 3", "an M x 3"},   {"10 x 6", "a 10 x 6"},
      {"8 x 6", "an 8 x 6"},          {"11 x 6", "an 11 x 6"}, {"18-element", "an 18-element"},
      {"110 x 6", "a 110 x 6"},       {"80 x 6", "an 80 x 6"}, {"11000 x 6", "an 11000 x 6"},
      {"1 x 1 cell", "a 1 x 1 cell"}, {"int32", "an int32"},   {"4 x 4", "a 4 x 4"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(with_article(text), expected);
}

}  // namespace
}  // namespace meshreg
