/*
 * Checks run_point_match bit for bit against the filters driven directly, and checks that a
 * rejected call throws ExchangeError and leaves the output buffers as they were. Tests that
 * compare build a Call, which owns the inputs and the pre-filled outputs, copy it, and run it on
 * raw pointers. The copy then serves as the untouched reference, or as input for filtered(), which
 * drives a new filter. It must therefore be taken after the inputs are changed and before run().
 */
#include "common/point_match/run_point_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/exchange/exchange_error.h"
#include "fixtures.h"
#include "meshreg/modules/point_match/correspondence_filter.h"
#include "meshreg/modules/point_match/symmetric_correspondence_filter.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Every fourth row, from row 0 on, gets flag 0: n = 8 gives 0 1 1 1 0 1 1 1. Both flag values are
// thus present, and n = 0 gives an empty vector.
WeightVector alternating_flags(Eigen::Index n) {
  WeightVector flags(n);
  for (Eigen::Index i = 0; i < n; ++i) flags[i] = i % 4 == 0 ? 0.0f : 1.0f;
  return flags;
}

// The buffers of one call, with the outputs pre-filled.
struct Call {
  PointFeatures floating, target;
  WeightVector floating_flags, target_flags;
  PointFeatures corresponding;
  WeightVector corresponding_flags;

  // The fill goes to the two outputs only. The inputs depend on the counts alone, which the tests
  // rely on when they compare two Calls of equal size but different fill.
  Call(Eigen::Index floating_count, Eigen::Index target_count, float fill = 0.0f)
      : floating(ellipsoid_points(floating_count, 21)),
        target(ellipsoid_points(target_count, 22)),
        floating_flags(alternating_flags(floating_count)),
        target_flags(WeightVector::Ones(target_count)),
        corresponding(PointFeatures::Constant(floating_count, 6, fill)),
        corresponding_flags(WeightVector::Constant(floating_count, fill)) {
    // Scales the first three columns and leaves the other three, so that the floating points are
    // not on the same surface as the target points.
    floating.leftCols<3>() *= 1.02f;
    // Clears target rows 0, 5, 10 and so on; with 30 target points 6 flags are 0 and 24 stay 1.
    // Without target points the loop does not run.
    for (Eigen::Index t = 0; t < target_count; t += 5) target_flags[t] = 0.0f;
  }

  // The counts come from the two feature matrices, so the flags and outputs must keep as many rows
  // as the constructor gave them. Without a sink, a null pointer is passed on for the messages.
  void run(bool symmetric, uint64_t k, float threshold, bool normalise_before_fusion,
           MessageSink* messages = nullptr) {
    run_point_match(floating.data(), target.data(), floating.rows(), target.rows(),
                    floating_flags.data(), target_flags.data(), corresponding.data(),
                    corresponding_flags.data(), symmetric, k, threshold, normalise_before_fusion,
                    messages);
  }
};

// Compares bytes, not values: NaNs with the same bits count as equal, while 0.0 and -0.0 differ.
// The size test keeps memcmp away from the pointers of empty matrices, which may be null.
bool same_bits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0);
}

// What the filter gives when driven directly.
template <class Filter>
std::pair<PointFeatures, WeightVector> filtered(const Call& c, Filter& filter) {
  // The caller has to set the filter's parameters beforehand. The filter is handed these two
  // locals before update() fills them, and the returned pair is copied from them afterwards.
  PointFeatures features;
  WeightVector flags;
  filter.set_floating_input(c.floating, c.floating_flags);
  filter.set_target_input(c.target, c.target_flags);
  filter.set_output(features, flags);
  filter.update();
  return {features, flags};
}

// Runs each case on outputs filled with 0 and on outputs filled with NaN. If old output values
// entered the calculation, or an element stayed unwritten, the two results would differ.
TEST(RunPointMatch, WritesTheFilterResultsWhateverArgumentsFiveAndSixHeld) {
  struct Case {
    const char* name;
    bool symmetric;
    uint64_t k;
    float threshold;
    bool normalise_before_fusion;
  };
  const Case cases[] = {
      {"one-way", false, 3, 0.5f, false},
      {"one-way, fusion switch has no effect", false, 3, 0.5f, true},
      {"symmetric", true, 4, 0.6f, false},
      {"symmetric, normalised before fusion", true, 4, 0.6f, true},
  };
  for (const Case& c : cases) {
    Call zeros(200, 300, 0.0f);
    Call nans(200, 300, nan);
    const Call before = zeros;
    zeros.run(c.symmetric, c.k, c.threshold, c.normalise_before_fusion);
    nans.run(c.symmetric, c.k, c.threshold, c.normalise_before_fusion);
    EXPECT_TRUE(same_bits(zeros.corresponding, nans.corresponding)) << c.name;
    EXPECT_TRUE(same_bits(zeros.corresponding_flags, nans.corresponding_flags)) << c.name;
    // The inputs are read only.
    EXPECT_TRUE(same_bits(zeros.floating, before.floating)) << c.name;
    EXPECT_TRUE(same_bits(zeros.target, before.target)) << c.name;
    EXPECT_TRUE(same_bits(zeros.floating_flags, before.floating_flags)) << c.name;
    EXPECT_TRUE(same_bits(zeros.target_flags, before.target_flags)) << c.name;

    std::pair<PointFeatures, WeightVector> expected;
    if (c.symmetric) {
      SymmetricCorrespondenceFilter filter;
      filter.set_parameters(c.k, c.threshold, c.normalise_before_fusion);
      expected = filtered(before, filter);
    } else {
      // This filter takes no fusion switch, so both one-way cases are held against the same
      // expected result. That is how the test shows the switch to be without effect in this mode.
      CorrespondenceFilter filter;
      filter.set_parameters(c.k, c.threshold);
      expected = filtered(before, filter);
    }
    EXPECT_TRUE(same_bits(zeros.corresponding, expected.first)) << c.name;
    EXPECT_TRUE(same_bits(zeros.corresponding_flags, expected.second)) << c.name;
    // Guards against an empty success: two results with all flags 0 would also be equal bit for
    // bit.
    EXPECT_GT(zeros.corresponding_flags.sum(), 0.0f) << c.name;
  }
  // The two modes really differ on these surfaces.
  Call one_way(200, 300), symmetric(200, 300);
  // Same inputs, k and threshold for both calls, so a difference can come from the mode alone.
  one_way.run(false, 3, 0.5f, false);
  symmetric.run(true, 3, 0.5f, false);
  EXPECT_FALSE(same_bits(one_way.corresponding, symmetric.corresponding));
}

TEST(RunPointMatch, CallsInARowGiveWhatEachGivesAlone) {
  // The module keeps its trees and lists from call to call; sizes and modes that change from one
  // call to the next must not carry anything over.
  struct Step {
    Eigen::Index floating, target;
    bool symmetric;
    uint64_t k;
  };
  // The first two steps are identical, then the sizes shrink and grow on both sides and the mode
  // changes both ways. The step with 20 and 20 points uses k = 20, the largest value those counts
  // allow. The last step repeats the first after all the others.
  const Step steps[] = {{300, 200, true, 4}, {300, 200, true, 4},  {50, 400, false, 2},
                        {400, 60, true, 8},  {300, 200, false, 4}, {20, 20, true, 20},
                        {300, 200, true, 4}};
  for (const Step& step : steps) {
    Call call(step.floating, step.target);
    const Call before = call;
    call.run(step.symmetric, step.k, 0.6f, true);
    std::pair<PointFeatures, WeightVector> expected;
    if (step.symmetric) {
      // A filter made anew for each step has no earlier state, so it stands for the call made
      // alone.
      SymmetricCorrespondenceFilter filter;
      filter.set_parameters(step.k, 0.6f, true);
      expected = filtered(before, filter);
    } else {
      CorrespondenceFilter filter;
      filter.set_parameters(step.k, 0.6f);
      expected = filtered(before, filter);
    }
    const std::string what = std::to_string(step.floating) + " to " + std::to_string(step.target);
    EXPECT_TRUE(same_bits(call.corresponding, expected.first)) << what;
    EXPECT_TRUE(same_bits(call.corresponding_flags, expected.second)) << what;
  }
}

// One-way mode limits k by the target count, symmetric mode by the floating count as well. With 20
// floating and 30 target points, k = 25 is accepted one-way and rejected in symmetric mode.
TEST(RunPointMatch, RejectsANeighbourCountOutsideThePointCountsAndWritesNothing) {
  struct Case {
    const char* name;
    Eigen::Index floating_count, target_count;
    bool symmetric;
    uint64_t k;
    const char* message;  // empty: accepted
  };
  // A count of 0 leaves no valid k, so k = 1 fails without target points, and symmetric mode fails
  // without floating points. The huge k would become -1 in a signed 64-bit integer and pass a
  // plain upper limit, so the comparison must not lose its size.
  const Case cases[] = {
      {"k = 0", 20, 30, false, 0,
       "Argument 8 (neighbour count k) must lie between 1 and the number of target points (30); "
       "got 0."},
      {"k above the target count", 20, 30, false, 31, "target points (30); got 31."},
      {"k equal to the target count", 20, 30, false, 30, ""},
      {"one-way k above the floating count", 20, 30, false, 25, ""},
      {"symmetric k above the floating count", 20, 30, true, 25,
       "must lie between 1 and the number of floating points (20); got 25."},
      {"symmetric k equal to both counts", 30, 30, true, 30, ""},
      {"no target points", 20, 0, false, 1, "target points (0); got 1."},
      {"huge k", 20, 30, false, std::numeric_limits<uint64_t>::max(), "target points (30)"},
      {"no floating points, one-way", 0, 30, false, 3, ""},
      {"no floating points, symmetric", 0, 30, true, 3, "floating points (0); got 3."},
  };
  for (const Case& c : cases) {
    Call call(c.floating_count, c.target_count, 7.0f);
    const Call before = call;
    // Stays empty when nothing is thrown. A case that should be rejected but is accepted then
    // fails below, because its fragment is not found in an empty message.
    std::string message;
    try {
      call.run(c.symmetric, c.k, 0.5f, false);
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.identifier(), "point_match:neighbourCount") << c.name;
      message = error.what();
    }
    // Accepted cases have to leave here: an empty fragment is found in every string, and their
    // outputs may rightly change.
    if (std::strlen(c.message) == 0) {
      EXPECT_EQ(message, "") << c.name;
      EXPECT_EQ(call.corresponding.rows(), c.floating_count) << c.name;
      continue;
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_TRUE(same_bits(call.corresponding, before.corresponding)) << c.name;
    EXPECT_TRUE(same_bits(call.corresponding_flags, before.corresponding_flags)) << c.name;
  }
}

TEST(RunPointMatch, RejectsNonFiniteFeaturesOrFlagsAndWritesNothing) {
  struct Case {
    int argument;  // 1 floating, 2 target, 3 floating flags, 4 target flags
    Eigen::Index row, column;
    float value;
    const char* element;
  };
  // Row and column count from 0 here but from 1 in the messages: row 3, column 0 is reported as
  // element (4, 1). Flags have a single column, so flag row 2 is reported as (3, 1).
  const Case cases[] = {
      {1, 3, 0, nan, "element (4, 1) is nan"},
      {1, 0, 4, inf, "element (1, 5) is inf"},
      {1, 19, 5, -inf, "(20, 6) is -inf"},
      {2, 7, 1, nan, "(8, 2)"},
      {2, 29, 3, inf, "(30, 4)"},
      {3, 2, 0, nan, "(3, 1)"},
      {4, 11, 0, -inf, "(12, 1) is -inf"},
  };
  // The empty first entry lets the argument numbers 1 to 4 serve directly as indices.
  const char* roles[] = {"", "floating features", "target features", "floating flags",
                         "target flags"};
  for (bool symmetric : {false, true}) {
    for (const Case& c : cases) {
      Call call(20, 30, 3.0f);
      if (c.argument == 1) call.floating(c.row, c.column) = c.value;
      if (c.argument == 2) call.target(c.row, c.column) = c.value;
      if (c.argument == 3) call.floating_flags(c.row) = c.value;
      if (c.argument == 4) call.target_flags(c.row) = c.value;
      const Call before = call;
      const std::string name = std::string(roles[c.argument]) + " " + c.element;
      try {
        call.run(symmetric, 3, 0.5f, false);
        // Records a failure without leaving the test, so the outputs are still compared and the
        // remaining cases still run.
        ADD_FAILURE() << name << ": accepted";
      } catch (const ExchangeError& error) {
        EXPECT_EQ(error.identifier(), "point_match:nonFinite") << name;
        const std::string start = "Argument " + std::to_string(c.argument) + " (" +
                                  roles[c.argument] + ") must hold finite values";
        // Searching backwards from position 0 can match only at the start of the text, so this
        // checks a prefix: the message must open with the argument's number and role.
        EXPECT_EQ(std::string(error.what()).rfind(start, 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.element), std::string::npos) << error.what();
      }
      EXPECT_TRUE(same_bits(call.corresponding, before.corresponding)) << name;
      EXPECT_TRUE(same_bits(call.corresponding_flags, before.corresponding_flags)) << name;
    }
  }
}

// With a floating count of 0 the floating features, their flags and both outputs may be null
// pointers. The target side is still real, and k = 3 lies within its 10 points.
TEST(RunPointMatch, NoFloatingPointsInOneWayModeWriteNothingAndSucceed) {
  const PointFeatures target = ellipsoid_points(10, 3);
  const WeightVector target_flags = WeightVector::Ones(10);
  EXPECT_NO_THROW(run_point_match(nullptr, target.data(), 0, 10, nullptr, target_flags.data(),
                                  nullptr, nullptr, false, 3, 0.5f, false));
}

TEST(RunPointMatch, ThresholdWarningOnceOneWayTwiceSymmetric) {
  const std::string line =
      "corresponding flag threshold equals 1 but has to be between 0.0 and 1.0!\n";
  struct Case {
    bool symmetric;
    float threshold;
    std::string expected;
  };
  // The limit itself already warns: 0.99 is silent, while 1.0 gives one line one-way and two in
  // symmetric mode. It is a warning, not an error, so the call returns normally.
  const Case cases[] = {
      {false, 0.99f, ""},
      {true, 0.99f, ""},
      {false, 1.0f, line},
      {true, 1.0f, line + line},
  };
  for (const Case& c : cases) {
    // With outputs pre-filled with NaN, the allFinite() check below fails if any feature value is
    // left unwritten.
    Call call(50, 80, nan);
    testing::MessageCapture capture;
    call.run(c.symmetric, 3, c.threshold, false, &capture);
    EXPECT_EQ(capture.text(), c.expected);
    EXPECT_TRUE(call.corresponding.allFinite());  // the results are still written
  }
}

TEST(RunPointMatch, RejectsANonFiniteThresholdFlagsOutsideZeroToOneAndOverflowingResults) {
  struct Case {
    const char* name;
    // Each case edits the inputs or the threshold through a lambda without captures, which
    // converts to this plain function pointer.
    void (*change)(Call&, float&);
    const char* identifier;
    const char* fragment;
  };
  // Unlike a threshold of 1, which only warns, a NaN or infinite one is an error. The last case
  // has finite inputs, but squares of values near 1e20 are near 1e40, beyond the float maximum of
  // about 3.4e38, so it is the result that gets rejected.
  const Case cases[] = {
      {"threshold NaN", [](Call&, float& t) { t = nan; }, "point_match:nonFinite",
       "Argument 9 (flag threshold) must be finite; got nan"},
      {"threshold -Inf", [](Call&, float& t) { t = -inf; }, "point_match:nonFinite", "Argument 9"},
      {"floating flag -1", [](Call& c, float&) { c.floating_flags(4) = -1.0f; },
       "point_match:flagRange", "Argument 3 (floating flags) must hold values from 0 to 1"},
      {"target flag 1e30", [](Call& c, float&) { c.target_flags(0) = 1e30f; },
       "point_match:flagRange", "Argument 4 (target flags)"},
      {"coordinates of 1e20",
       [](Call& c, float&) {
         c.floating *= 1e20f;
         c.target *= 1e20f;
       },
       "point_match:nonFiniteResult", "The result (corresponding features)"},
  };
  for (bool symmetric : {false, true}) {
    for (const Case& c : cases) {
      Call call(20, 30, 3.0f);
      float threshold = 0.5f;
      c.change(call, threshold);
      const Call before = call;
      try {
        call.run(symmetric, 3, threshold, false);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const ExchangeError& error) {
        EXPECT_EQ(error.identifier(), c.identifier) << c.name;
        EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
      }
      // This covers the overflow case too: the result must be checked before anything is copied to
      // the caller's buffers, or the fill value 3 would be gone.
      EXPECT_TRUE(same_bits(call.corresponding, before.corresponding)) << c.name;
      EXPECT_TRUE(same_bits(call.corresponding_flags, before.corresponding_flags)) << c.name;
    }
  }
}

}  // namespace
}  // namespace meshreg
