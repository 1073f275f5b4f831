/*
 * Checks the function that computes match weights through plain float pointers. Its results are
 * compared bit for bit with those of InlierWeightEstimator run directly on the same data, and the
 * inputs must come back unchanged. The other tests cover exchanged point sets, empty and
 * switched-off input, and values that must be refused. A refusal is an ExchangeError naming the
 * argument or the result, and the weights array must then still hold what the caller put there.
 */
#include "common/match_trust/run_match_trust.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/exchange/exchange_error.h"
#include "fixtures.h"
#include "meshreg/modules/match_trust/inlier_weight_estimator.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::ellipsoid_points;

// A floating set, a noisy corresponding set with a few gross outliers and some flipped normals,
// and flags with some pairs switched off.
struct Pairs {
  // Each feature row has six columns, the position in 0 to 2 and the normal in 3 to 5. A flag of 0
  // switches its pair off.
  PointFeatures floating, corresponding;
  WeightVector flags;
};
// The disturbance follows from the row number alone, so every run sees the same data. The x offset
// runs from -0.1 to 0.1 and the z offset from 0 to 0.06. Every 13th row is an outlier, every 17th
// has its normal reversed and every 7th is switched off; row 0 is all three.
Pairs noisy_pairs(Eigen::Index n) {
  Pairs p{ellipsoid_points(n, 13), PointFeatures(), WeightVector::Ones(n)};
  p.corresponding = p.floating;
  for (Eigen::Index j = 0; j < n; ++j) {
    p.corresponding(j, 0) += 0.02f * static_cast<float>((j * 37) % 11) - 0.1f;
    p.corresponding(j, 2) += 0.01f * static_cast<float>((j * 17) % 7);
    if (j % 13 == 0) p.corresponding(j, 1) += 3.0f;
    if (j % 17 == 0) p.corresponding.row(j).segment<3>(3) *= -1.0f;
    if (j % 7 == 0) p.flags(j) = 0.0f;
  }
  return p;
}

// Compares bytes, so that even 0.0 and -0.0 differ and equal NaN patterns would match, unlike with
// ==. The sizes are compared first, which keeps memcmp within both arrays.
bool same_bits(const std::vector<float>& a, const WeightVector& b) {
  return static_cast<Eigen::Index>(a.size()) == b.size() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(RunMatchTrust, WritesTheEstimatorsWeightsAndNothingElse) {
  const Pairs p = noisy_pairs(300);
  struct Case {
    float kappa;
    bool use_normals;
  };
  for (const Case& c : {Case{3.0f, true}, Case{3.0f, false}, Case{1.5f, true}, Case{5.0f, false}}) {
    SCOPED_TRACE(::testing::Message() << "kappa " << c.kappa << ", normals " << c.use_normals);
    // The reference result: the estimator is given its inputs, output and parameters first, and
    // update() then fills expected.
    WeightVector expected;
    InlierWeightEstimator estimator;
    estimator.set_inputs(p.floating, p.corresponding, p.flags);
    estimator.set_output(expected);
    estimator.set_parameters(c.kappa, c.use_normals);
    estimator.update();

    // Argument 4's contents on entry do not matter.
    for (float initial : {0.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
      // Fresh copies for each call, so that a write into an input shows up against the untouched
      // originals in p. The byte counts below use 300 rows * 6 columns = 1800 floats.
      PointFeatures floating = p.floating, corresponding = p.corresponding;
      WeightVector flags = p.flags;
      std::vector<float> weights(300, initial);
      run_match_trust(floating.data(), corresponding.data(), 300, flags.data(), weights.data(),
                      c.kappa, c.use_normals);
      EXPECT_TRUE(same_bits(weights, expected)) << "weights starting at " << initial;
      EXPECT_EQ(std::memcmp(floating.data(), p.floating.data(), sizeof(float) * 1800), 0);
      EXPECT_EQ(std::memcmp(corresponding.data(), p.corresponding.data(), sizeof(float) * 1800), 0);
      EXPECT_EQ(std::memcmp(flags.data(), p.flags.data(), sizeof(float) * 300), 0);
    }
  }
}

// Exchanging the two sets only reverses the sign of each difference, so neither set may be treated
// as the reference. The results must agree to the last bit, not just within a tolerance.
TEST(RunMatchTrust, SwappingFloatingAndCorrespondingGivesTheSameWeights) {
  const Pairs p = noisy_pairs(250);
  std::vector<float> forward(250), backward(250);
  run_match_trust(p.floating.data(), p.corresponding.data(), 250, p.flags.data(), forward.data(),
                  3.0f, true);
  run_match_trust(p.corresponding.data(), p.floating.data(), 250, p.flags.data(), backward.data(),
                  3.0f, true);
  EXPECT_EQ(std::memcmp(forward.data(), backward.data(), sizeof(float) * 250), 0);
}

// With a count of 0 the null pointers are acceptable, because there is nothing to read or write.
TEST(RunMatchTrust, NoPairsComputesNothingAndStaysSilent) {
  testing::MessageCapture capture;
  run_match_trust(nullptr, nullptr, 0, nullptr, nullptr, 3.0f, true, &capture);
  EXPECT_EQ(capture.text(), "");
}

// With every pair switched off no data is left to measure a spread from. The weights must still be
// written, as zeros in place of the 5.0 they start with.
TEST(RunMatchTrust, EveryFlagZeroGivesZeroWeights) {
  const Pairs p = noisy_pairs(40);
  const WeightVector flags = WeightVector::Zero(40);
  std::vector<float> weights(40, 5.0f);
  run_match_trust(p.floating.data(), p.corresponding.data(), 40, flags.data(), weights.data(), 3.0f,
                  true);
  EXPECT_EQ(weights, std::vector<float>(40, 0.0f));
}

TEST(RunMatchTrust, RejectsNonFiniteFeaturesOrFlagsAndWritesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // row and column count from 0, while element is the text expected in the message and counts from
  // 1: row 4, column 2 becomes (5, 3). Flags have a single column, so flag 7 becomes (8, 1).
  struct Case {
    int argument;  // 1 floating, 2 corresponding, 3 flags
    Eigen::Index row, column;
    float value;
    const char* element;
  };
  const Case cases[] = {
      {1, 0, 0, nan, "(1, 1)"},  {1, 4, 2, inf, "(5, 3)"}, {1, 9, 3, nan, "(10, 4)"},
      {1, 2, 5, -inf, "(3, 6)"}, {2, 3, 1, nan, "(4, 2)"}, {2, 19, 4, inf, "(20, 5)"},
      {2, 0, 5, nan, "(1, 6)"},  {3, 7, 0, nan, "(8, 1)"}, {3, 0, 0, -inf, "(1, 1)"},
  };
  const Pairs p = noisy_pairs(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "argument " << c.argument << " " << c.element);
    PointFeatures floating = p.floating, corresponding = p.corresponding;
    WeightVector flags = p.flags;
    if (c.argument == 1) floating(c.row, c.column) = c.value;
    if (c.argument == 2) corresponding(c.row, c.column) = c.value;
    if (c.argument == 3) flags(c.row) = c.value;
    // 4.0 is a marker that no valid weight equals, so the check after the call can tell whether
    // anything was written before the error.
    std::vector<float> weights(20, 4.0f);
    try {
      run_match_trust(floating.data(), corresponding.data(), 20, flags.data(), weights.data(), 3.0f,
                      true);
      ADD_FAILURE() << "accepted";
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.identifier(), "match_trust:nonFinite");
      const std::string message = error.what();
      EXPECT_NE(message.find("Argument " + std::to_string(c.argument)), std::string::npos)
          << message;
      EXPECT_NE(message.find(c.element), std::string::npos) << message;
    }
    EXPECT_EQ(weights, std::vector<float>(20, 4.0f));
  }
}

// Values the checks once let through turned every weight into NaN, with success reported.
TEST(RunMatchTrust, RejectsNonFiniteKappaFlagsOutsideZeroToOneAndOverflowingResults) {
  // change edits the pairs or kappa in place. It is a plain function pointer, so the lambdas in
  // the table cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(Pairs&, float&);
    const char* identifier;
    const char* fragment;
  };
  const Case cases[] = {
      {"kappa NaN", [](Pairs&, float& kappa) { kappa = std::numeric_limits<float>::quiet_NaN(); },
       "match_trust:nonFinite", "Argument 5 (kappa) must be finite; got nan"},
      {"kappa Inf", [](Pairs&, float& kappa) { kappa = std::numeric_limits<float>::infinity(); },
       "match_trust:nonFinite", "Argument 5 (kappa)"},
      {"flags +1 and -1",
       [](Pairs& p, float&) {
         // Starts at index 0, so the first value out of range is the one the message calls element
         // 1.
         for (Eigen::Index j = 0; j < p.flags.size(); j += 2) p.flags(j) = -1.0f;
       },
       "match_trust:flagRange", "Argument 3 (flags) must hold values from 0 to 1; element 1 is -1"},
      {"flag 2", [](Pairs& p, float&) { p.flags(5) = 2.0f; }, "match_trust:flagRange",
       "element 6 is 2"},
      {"coordinates of 1e20",
       [](Pairs& p, float&) {
         // Each input is still finite, but a square of the order of 1e40 exceeds the float maximum
         // of about 3.4e38. Checks on the arguments cannot see this, so the weights themselves
         // have to be checked before they reach the caller's array.
         p.floating *= 1e20f;
         p.corresponding *= 1e20f;
       },
       "match_trust:nonFiniteResult", "The result (weights)"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since change would otherwise carry its damage over to the next
    // one.
    Pairs p = noisy_pairs(40);
    float kappa = 3.0f;
    c.change(p, kappa);
    std::vector<float> weights(40, 4.0f);
    try {
      run_match_trust(p.floating.data(), p.corresponding.data(), 40, p.flags.data(), weights.data(),
                      kappa, true);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos)
          << c.name << ": " << error.what();
    }
    EXPECT_EQ(weights, std::vector<float>(40, 4.0f)) << c.name;
  }
}

TEST(RunMatchTrust, FractionalFlagsAreAccepted) {
  Pairs p = noisy_pairs(40);
  p.flags.setConstant(0.5f);
  std::vector<float> weights(40, 4.0f);
  run_match_trust(p.floating.data(), p.corresponding.data(), 40, p.flags.data(), weights.data(),
                  3.0f, false);
  // NaN fails both comparisons, so this catches it as well as values out of range.
  for (const float w : weights) EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << w;
}

}  // namespace
}  // namespace meshreg
