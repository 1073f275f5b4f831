/*
 * Checks run_surface_warp against a ViscoElasticTransformer made for the occasion, bit for bit,
 * and checks which arguments it accepts or rejects. sphere_call() builds a valid Call, a test
 * changes what it needs, and run() passes the raw buffers on, rewriting the floating features in
 * place. Whatever is to be compared later must therefore be copied before run(). Sequences of
 * calls matter as much as single ones, because the module keeps a surface between calls.
 */
#include "common/surface_warp/run_surface_warp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "common/exchange/exchange_error.h"
#include "mesh_fixtures.h"
#include "meshreg/core/cancellation.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::icosphere;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The nine arguments of one call, as host buffers.
struct Call {
  PointFeatures floating;
  PointFeatures corresponding;
  TriangleIndices faces;
  WeightVector influence;
  WeightVector trust;
  // These four defaults are valid for the spheres used here, so a test that spoils one argument
  // can be sure which one caused the error.
  uint64_t k = 8;
  float sigma = 2.0f;
  uint64_t viscous = 2;
  uint64_t elastic = 1;

  // One point count, taken from the floating features, stands for all buffers with a value per
  // point, so the corresponding features and both weight vectors must have as many rows. The faces
  // have their own count, which may be 0.
  void run(MessageSink* messages = nullptr) {
    run_surface_warp(floating.data(), corresponding.data(), floating.rows(), faces.data(),
                     faces.rows(), influence.data(), trust.data(), k, sigma, viscous, elastic,
                     messages);
  }
};

// A geodesic sphere pulled towards itself scaled by `stretch`, trust rising (or falling) from 0
// to 1 over the rows.
Call sphere_call(int subdivisions = 2, float stretch = 1.1f, bool rising_trust = true) {
  const testing::Surface sphere = icosphere(subdivisions, 5.0f);
  Call call;
  call.floating = sphere.features;
  call.corresponding = sphere.features;
  // Only the positions are stretched: at 1.1 a coordinate of 2 is pulled towards 2.2, while the
  // normals stay those of the sphere.
  call.corresponding.leftCols<3>() *= stretch;
  call.faces = sphere.faces;
  call.influence = WeightVector::Ones(sphere.features.rows());
  // With the 162 points of the default sphere, neighbouring rows differ by 1/161, and the ends are
  // exactly 0 and 1.
  call.trust = rising_trust ? WeightVector::LinSpaced(sphere.features.rows(), 0.0f, 1.0f)
                            : WeightVector::LinSpaced(sphere.features.rows(), 1.0f, 0.0f);
  return call;
}

// Comparing bytes lets a NaN match itself and tells 0.0 from -0.0.
bool same_bits(const PointFeatures& a, const PointFeatures& b) {
  return a.rows() == b.rows() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

// What a fresh transformer makes of the call.
PointFeatures fresh_result(const Call& call) {
  // Starts as a copy of the floating features, because the transformer works in place: update()
  // turns the matrix given to set_floating_features() into the result. All inputs and parameters
  // have to be set before it.
  PointFeatures expected = call.floating;
  ViscoElasticTransformer transformer;
  transformer.set_input_data(call.corresponding, call.trust, call.influence, call.faces);
  transformer.set_floating_features(expected);
  transformer.set_parameters(call.k, call.sigma, call.viscous, call.elastic);
  transformer.update();
  return expected;
}

TEST(RunSurfaceWarp, GivesWhatOneTransformerUpdateGivesAndRewritesOnlyArgumentOne) {
  Call call = sphere_call();
  const Call before = call;
  call.run();

  EXPECT_TRUE(same_bits(call.floating, fresh_result(before)));
  // Rules out a call that does nothing, which would leave all the other arguments unchanged as
  // well.
  EXPECT_FALSE(same_bits(call.floating, before.floating));
  EXPECT_TRUE(same_bits(call.corresponding, before.corresponding));
  EXPECT_EQ(call.faces, before.faces);
  EXPECT_EQ(std::memcmp(call.influence.data(), before.influence.data(), 4 * call.influence.size()),
            0);
  EXPECT_EQ(std::memcmp(call.trust.data(), before.trust.data(), 4 * call.trust.size()), 0);
}

TEST(RunSurfaceWarp, CallsInARowGiveWhatEachGivesAlone) {
  // The module keeps the surface of the call before; every call must still give the bits of a
  // fresh transformer, whether its faces are those of the call before or not.
  const Call small = sphere_call();
  // Three subdivisions give 642 points instead of 162, so anything kept from the small sphere has
  // the wrong size here.
  const Call large = sphere_call(3, 0.9f, false);
  Call reversed = small;  // same vertices, the faces listed the other way round
  // Reverses the order of the faces; the swap below then turns (a, b, c) into (b, a, c), which
  // flips each face's orientation. The counts stay equal, so a kept surface recognised by size
  // alone would wrongly be used again.
  reversed.faces = small.faces.colwise().reverse();
  reversed.faces.col(0).swap(reversed.faces.col(1));
  // Same faces as the small sphere but other positions, sigma and k: a surface that is used again
  // must not bring back old values of these.
  Call moved = small;
  moved.floating.leftCols<3>() *= 1.05f;
  moved.sigma = 3.0f;
  moved.k = 5;
  // Returning to the small sphere after each variant tests the change in both directions.
  const Call* const sequence[] = {&small, &moved, &small, &large, &small, &reversed, &small};
  int at = 0;
  for (const Call* next : sequence) {
    // run() overwrites the floating features, and the shared original is still needed for the
    // expected result and for later rounds.
    Call call = *next;
    call.run();
    EXPECT_TRUE(same_bits(call.floating, fresh_result(*next))) << "call " << at;
    ++at;
  }
}

TEST(RunSurfaceWarp, AFaceLeftOutIsReportedOnEveryCall) {
  Call call = sphere_call();
  // The third corner now repeats the first, so the face names only two vertices. The message
  // counts faces from 0, unlike the rejections, whose element positions count from 1.
  call.faces(4, 2) = call.faces(4, 0);
  const std::string line =
      "convert_eigen_to_openmesh skips face 4: it names a vertex more than once.";
  // The faces are the same in each round, so a surface kept from the round before must not swallow
  // the report.
  for (int round = 0; round < 3; ++round) {
    Call again = call;
    testing::MessageCapture errors;
    again.run(&errors);
    EXPECT_EQ(errors.count(line), 1) << round << ": " << errors.text();
  }
}

TEST(RunSurfaceWarp, AcceptsTheEdgesOfEveryRangeAndFreeNormals) {
  struct Case {
    const char* name;
    void (*change)(Call&);
  };
  // The square of 4e-23 is 1.6e-45, which still rounds to the smallest float above 0, about
  // 1.4e-45. The largest sigma is accepted although its square overflows a float.
  const Case cases[] = {
      {"k = 1", [](Call& c) { c.k = 1; }},
      {"k = N", [](Call& c) { c.k = static_cast<uint64_t>(c.floating.rows()); }},
      {"smallest sigma with a square above 0", [](Call& c) { c.sigma = 4e-23f; }},
      {"largest sigma", [](Call& c) { c.sigma = std::numeric_limits<float>::max(); }},
      {"NaN floating normal", [](Call& c) { c.floating(3, 4) = nan; }},
      {"NaN corresponding normal", [](Call& c) { c.corresponding(3, 5) = nan; }},
      {"no faces", [](Call& c) { c.faces.resize(0, 3); }},
  };
  for (const Case& c : cases) {
    Call call = sphere_call();
    c.change(call);
    EXPECT_NO_THROW(call.run()) << c.name;
    // Only the positions are checked, as two of the cases put a NaN into a normal.
    EXPECT_TRUE(call.floating.leftCols<3>().allFinite()) << c.name;
  }
}

TEST(RunSurfaceWarp, RejectsValuesOutsideTheInterfaceAndWritesNothing) {
  struct Case {
    const char* name;
    void (*change)(Call&);
    const char* identifier;
    const char* fragment;
  };
  // Valid face indices run from 0 to N - 1, so N itself is rejected; row 7, column 1 is reported
  // as (8, 2). A sigma of 1e-30 is positive, but its square, 1e-60, is 0 as a float, which is why
  // it fails where 4e-23 passes.
  const Case cases[] = {
      {"NaN floating position", [](Call& c) { c.floating(5, 2) = nan; }, "surface_warp:nonFinite",
       "Argument 1 (floating features)"},
      {"Inf corresponding position", [](Call& c) { c.corresponding(0, 0) = inf; },
       "surface_warp:nonFinite", "Argument 2 (corresponding features)"},
      {"face index -1", [](Call& c) { c.faces(7, 1) = -1; }, "surface_warp:faceIndex",
       "element (8, 2) is -1"},
      {"face index N", [](Call& c) { c.faces(0, 2) = static_cast<int32_t>(c.floating.rows()); },
       "surface_warp:faceIndex", "Argument 3 (faces)"},
      {"NaN influence", [](Call& c) { c.influence(9) = nan; }, "surface_warp:nonFinite",
       "Argument 4 (influence weights)"},
      {"-Inf trust", [](Call& c) { c.trust(0) = -inf; }, "surface_warp:nonFinite",
       "Argument 5 (trust weights)"},
      {"k = 0", [](Call& c) { c.k = 0; }, "surface_warp:neighbourCount",
       "between 1 and the number of floating points (162); got 0"},
      {"k = N + 1", [](Call& c) { c.k = static_cast<uint64_t>(c.floating.rows()) + 1; },
       "surface_warp:neighbourCount", "Argument 6"},
      {"sigma 0", [](Call& c) { c.sigma = 0.0f; }, "surface_warp:positiveFinite",
       "Argument 7 (sigma)"},
      {"sigma -1", [](Call& c) { c.sigma = -1.0f; }, "surface_warp:positiveFinite", "got -1"},
      {"sigma NaN", [](Call& c) { c.sigma = nan; }, "surface_warp:positiveFinite", "Argument 7"},
      {"sigma whose square is 0", [](Call& c) { c.sigma = 1e-30f; }, "surface_warp:positiveFinite",
       "square above 0"},
      {"sigma Inf", [](Call& c) { c.sigma = inf; }, "surface_warp:positiveFinite", "Argument 7"},
      {"10^6 + 1 viscous passes", [](Call& c) { c.viscous = 1000001; },
       "surface_warp:argumentRange", "Argument 8 (viscous passes) must be at most 1000000"},
      {"10^30 elastic passes", [](Call& c) { c.elastic = std::numeric_limits<uint64_t>::max(); },
       "surface_warp:argumentRange", "Argument 9 (elastic passes)"},
      // Finite inputs whose pull overflows: every output was once NaN or Inf, with success.
      {"trust 1e30", [](Call& c) { c.trust.setConstant(1e30f); }, "surface_warp:nonFiniteResult",
       "The result (floating features)"},
  };
  for (const Case& c : cases) {
    Call call = sphere_call();
    c.change(call);
    const PointFeatures before = call.floating;
    try {
      call.run();
      ADD_FAILURE() << c.name << ": not rejected";
    } catch (const ExchangeError& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos)
          << c.name << ": " << error.what();
    }
    // Also holds for the trust case, where the error is found in the result: the features may be
    // written only after that check.
    EXPECT_TRUE(same_bits(call.floating, before)) << c.name;
  }
}

// Without points the limits on k do not apply, so 0 and the largest integer both pass with null
// buffers. A face is still an error, since there is no vertex it could name.
TEST(RunSurfaceWarp, NoPointsAcceptAnyNeighbourCountAndDoNothing) {
  for (const uint64_t k : {uint64_t{0}, uint64_t{10}, std::numeric_limits<uint64_t>::max()}) {
    EXPECT_NO_THROW(
        run_surface_warp(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, k, 3.0f, 5, 5))
        << "k " << k;
  }
  const int32_t face[3] = {0, 1, 2};
  EXPECT_THROW(run_surface_warp(nullptr, nullptr, 0, face, 1, nullptr, nullptr, 3, 3.0f, 0, 0),
               ExchangeError);
}

// A poller that asks to stop at its third question.
int polls = 0;
// Answers no, no, yes. The counter lives outside because the poller is a plain function, so a test
// has to reset it before use.
bool stop_at_third_poll() {
  return ++polls >= 3;
}

TEST(RunSurfaceWarp, AnInterruptStopsTheCallAndLeavesTheFloatingFeaturesUnchanged) {
  Call call = sphere_call();
  // The largest accepted number of passes, so that the call is still at work when the third
  // question comes.
  call.viscous = 1000000;
  const PointFeatures before = call.floating;
  polls = 0;
  const ScopedInterruptPoller poller("surface_warp", stop_at_third_poll);
  try {
    call.run();
    ADD_FAILURE() << "ran to the end";
  } catch (const ExchangeError& error) {
    EXPECT_EQ(error.identifier(), "surface_warp:interrupted");
  }
  // Exactly 3 means that the call asked repeatedly and asked no more once told to stop.
  EXPECT_EQ(polls, 3);
  EXPECT_TRUE(same_bits(call.floating, before));
}

}  // namespace
}  // namespace meshreg
