/*
 * Tests a transformer that pulls surface points toward corresponding positions, smooths the
 * movement over neighbouring points and then recomputes the normals. make_scene builds a sphere
 * with bumpy target positions, run_once performs one update of a fresh transformer, and pulled,
 * expected_weights and reference_displacement restate the expected results independently. Callers
 * set the input data, then the floating features, then the parameters, and then call update(),
 * which changes the floating features in place. Between updates the transformer keeps its
 * displacement, neighbourhoods and weights, and several tests pin down when these are reused or
 * found again.
 */
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "meshreg/core/threads.h"
#include "mesh_fixtures.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::icosphere;
using testing::StreamCapture;

// Compared as literal text, and its length also serves to check the total size of the output.
const char* const weight_sum_message =
    "Sum of smoothing weights in ViscoElastic Transformer should never be smaller than epsilon.";

// A closed surface of radius 10 and a corresponding position for every point that differs from
// point to point (a bumpy, slightly shifted copy), so that smoothing visibly changes things.
struct Scene {
  testing::Surface surface;
  PointFeatures corresponding;
  // Share of the way each point is pulled: 0 leaves it in place, 1 takes it all the way. It also
  // scales a point's say in the viscous and elastic smoothing and decides whether the point is
  // diffused.
  WeightVector trust;
  // Scales the weight a point receives when it appears as somebody's neighbour.
  WeightVector influence;
};

// Two subdivisions give 162 points, one gives 42. Trust and influence start at 1, and the tests
// override what they need.
Scene make_scene(int subdivisions = 2) {
  Scene scene;
  scene.surface = icosphere(subdivisions, 10.0f);
  const PointFeatures& p = scene.surface.features;
  const Eigen::Index n = p.rows();
  // Starts as a full copy, so the normals carry over and only the positions are altered below.
  scene.corresponding = p;
  for (Eigen::Index i = 0; i < n; ++i) {
    // The factor stays between 0.95 and 1.05, so on radius 10 the bump moves a point by at most
    // 0.5 before the shift along x is added.
    const float bump = 1.0f + 0.05f * std::sin(0.3f * p(i, 0)) * std::cos(0.2f * p(i, 1));
    scene.corresponding.row(i).head<3>() = bump * p.row(i).head<3>();
    scene.corresponding(i, 0) += 0.5f;
  }
  scene.trust = WeightVector::Ones(n);
  scene.influence = WeightVector::Ones(n);
  return scene;
}

// The fixed seed makes the weights repeatable. Equal bounds give a constant vector, which the
// trust 1 case uses.
WeightVector uniform_weights(Eigen::Index n, float low, float high, uint32_t seed = 3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(low, high);
  WeightVector w(n);
  for (Eigen::Index i = 0; i < n; ++i) w(i) = uniform(random);
  return w;
}

// Tests fill this by position: k, sigma, viscous passes, elastic passes. An empty {} means no
// viscous or elastic pass; the diffusion of points with low trust still takes place.
struct Parameters {
  uint64_t k = 6;
  float sigma = 3.0f;
  uint64_t viscous = 0;
  uint64_t elastic = 0;
};

// P + t (C - P), computed in that order, in single precision.
PointFeatures pulled(const Scene& scene) {
  PointFeatures expected = scene.surface.features;
  for (Eigen::Index i = 0; i < expected.rows(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // Keeps to the stated order of operations because tests compare the result for equality; C *
      // t + P * (1 - t) would round differently. For example P = 1, C = 2 and t = 0.9 give 1.9.
      expected(i, c) += scene.trust(i) * (scene.corresponding(i, c) - expected(i, c));
    }
  }
  return expected;
}

// Looks at positions only; the normals in the last three columns are ignored.
float largest_difference(const PointFeatures& a, const PointFeatures& b) {
  return (a.leftCols<3>() - b.leftCols<3>()).cwiseAbs().maxCoeff();
}

// One update of a fresh transformer on a copy of the scene's surface; what it printed is kept.
struct Outcome {
  PointFeatures floating;
  std::string out;
  std::string err;
};

Outcome run_once(const Scene& scene, const Parameters& parameters) {
  Outcome outcome;
  // A copy, because update() moves the points in place and the scene must keep the starting
  // positions for the comparison.
  outcome.floating = scene.surface.features;
  testing::MessageCapture out;
  // Captures std::cerr as well, so that output going past the message sink is noticed.
  StreamCapture err(std::cerr);
  ViscoElasticTransformer transformer;
  transformer.set_message_sink(&out);
  transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                             scene.surface.faces);
  transformer.set_floating_features(outcome.floating);
  transformer.set_parameters(parameters.k, parameters.sigma, parameters.viscous,
                             parameters.elastic);
  transformer.update();
  outcome.out = out.text();
  outcome.err = err.text();
  return outcome;
}

TEST(ViscoElasticTransformer, StartsWithItsDefaultsAndSizesItsFieldsForTheSurface) {
  const Scene scene = make_scene(1);
  PointFeatures floating = scene.surface.features;
  ViscoElasticTransformer transformer;
  EXPECT_EQ(transformer.neighbour_count(), 10u);
  EXPECT_EQ(transformer.sigma(), 3.0f);
  EXPECT_EQ(transformer.viscous_passes(), 0u);
  EXPECT_EQ(transformer.elastic_passes(), 0u);
  EXPECT_EQ(transformer.diffusion_passes(), 15u);
  EXPECT_EQ(transformer.weight_floor(), 1e-5f);
  // Both start stale, so the first update() has to find neighbours and weights.
  EXPECT_TRUE(transformer.neighbours_stale() && transformer.weights_stale());
  // The fields have no rows until the floating features are known.
  EXPECT_EQ(transformer.displacement().rows(), 0);

  transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                             scene.surface.faces);
  transformer.set_floating_features(floating);
  EXPECT_EQ(transformer.floating_count(), 42u);
  EXPECT_EQ(transformer.displacement(), ViscoElasticTransformer::Displacement::Zero(42, 3));
  EXPECT_EQ(transformer.previous_displacement(),
            ViscoElasticTransformer::Displacement::Zero(42, 3));
  // Sized with the default of 10 neighbours, as no parameters have been set yet.
  EXPECT_EQ(transformer.neighbour_weights(), Eigen::MatrixXf::Zero(42, 10));
  EXPECT_EQ(transformer.normal_updater().vertex_count(), 42);
  // The faces arrive with set_input_data, and by this point the normal updater has them too.
  EXPECT_EQ(transformer.normal_updater().face_count(), 80);
}

TEST(ViscoElasticTransformer, WithoutSmoothingTrustedPointsArePulledExactly) {
  struct Case {
    const char* name;
    float low, high;  // trust drawn from this range, all above 0.8
  };
  const Case cases[] = {{"trust 1", 1.0f, 1.0f}, {"trust above 0.8", 0.81f, 1.0f}};
  for (const Case& c : cases) {
    Scene scene = make_scene();
    scene.trust = uniform_weights(scene.trust.rows(), c.low, c.high);
    const Outcome outcome = run_once(scene, {});
    // Equality without tolerance: with trust above 0.8 and no smoothing passes, nothing but the
    // pull itself may touch the positions.
    EXPECT_EQ(Eigen::MatrixX3f(outcome.floating.leftCols<3>()),
              Eigen::MatrixX3f(pulled(scene).leftCols<3>()))
        << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    if (c.low == 1.0f) {
      // Even at trust 1, P + (C - P) can differ from C by rounding, hence the tolerance here.
      EXPECT_LT(largest_difference(outcome.floating, scene.corresponding), 1e-5f) << c.name;
    }
    // Normals come from the moved surface: unit length, all on one side of it. (A closed surface
    // has a mean normal of about 0, so which side is left to rounding.)
    const Eigen::MatrixX3f normals = outcome.floating.rightCols<3>();
    EXPECT_LT((normals.rowwise().norm().array() - 1.0f).abs().maxCoeff(), 1e-5f) << c.name;
    const Eigen::VectorXf radial =
        (normals.array() * scene.surface.features.rightCols<3>().array()).rowwise().sum();
    // Each entry of radial is the dot product of a new normal with the original one. A value
    // beyond 0.9 in size allows a tilt of about 25 degrees from the bumps, and all must share one
    // sign.
    EXPECT_TRUE(radial.minCoeff() > 0.9f || radial.maxCoeff() < -0.9f) << c.name;
  }
}

TEST(ViscoElasticTransformer, NoTrustLeavesPositionsAndOnlyReplacesNormals) {
  for (const float side : {1.0f, -1.0f}) {
    Scene scene = make_scene();
    // Without trust each increment is zero, and averages of zeros stay zero, so the positions must
    // come through three viscous and three elastic passes unchanged.
    scene.trust.setZero();
    // An open cap (the faces above z = 2), so that the incoming normals decide the side.
    scene.surface.faces = testing::faces_above(scene.surface, 2.0f);
    // Incoming normals: scaled and noisy, pointing outward (side 1) or inward (side -1).
    scene.surface.features.rightCols<3>() = side * 0.5f * scene.surface.features.rightCols<3>() +
                                            0.1f * Eigen::MatrixX3f::Random(scene.trust.rows(), 3);
    // Rows off the cap carry none: over the whole sphere the normals would average out.
    for (Eigen::Index i = 0; i < scene.trust.rows(); ++i) {
      if (scene.surface.features(i, 2) <= 2.0f) scene.surface.features.row(i).tail<3>().setZero();
    }
    const Outcome outcome = run_once(scene, {6, 3.0f, 3, 3});
    EXPECT_EQ(Eigen::MatrixX3f(outcome.floating.leftCols<3>()),
              Eigen::MatrixX3f(scene.surface.features.leftCols<3>()))
        << "side " << side;
    // On a sphere of radius 10 about the origin, position divided by 10 is the outward unit
    // normal.
    const Eigen::MatrixX3f radial = scene.surface.features.leftCols<3>() / 10.0f;
    for (Eigen::Index i = 0; i < radial.rows(); ++i) {
      const Eigen::Vector3f normal = outcome.floating.row(i).tail<3>().transpose();
      if (scene.surface.features(i, 2) > 4.0f) {  // inside the cap, away from its rim
        EXPECT_LT((normal - side * radial.row(i).transpose()).norm(), 0.15f) << "row " << i;
      } else if (scene.surface.features(i, 2) < 0.0f) {
        // Points far below the cap belong to no face, so their normal ends as zero. Rows with z
        // from 0 to 4, around the rim, are not checked.
        EXPECT_EQ(normal, Eigen::Vector3f::Zero()) << "row " << i;
      }
    }
  }
}

// With k = 1 a point's only neighbour is itself, so each weighted average returns the value it
// started from and all passes cancel out. The tolerance covers the rounding of multiplying by a
// weight and dividing by it again.
TEST(ViscoElasticTransformer, OneNeighbourLeavesTheIncrementUnsmoothed) {
  Scene scene = make_scene();
  scene.trust = uniform_weights(scene.trust.rows(), 0.0f, 1.0f);
  const Outcome outcome = run_once(scene, {1, 3.0f, 4, 4});
  EXPECT_LT(largest_difference(outcome.floating, pulled(scene)), 1e-5f);
}

// Fixes the boundary of the diffusion: 0.8f itself is left alone, while the very next smaller
// float is diffused.
TEST(ViscoElasticTransformer, TrustOfExactlyPointEightIsNotDiffused) {
  struct Case {
    const char* name;
    float trust;
    bool diffused;
  };
  const Case cases[] = {{"0.8f", 0.8f, false},
                        {"next float below 0.8f", std::nextafter(0.8f, 0.0f), true},
                        {"0.5", 0.5f, true}};
  for (const Case& c : cases) {
    Scene scene = make_scene();
    // Trust is equal at all points, so a difference from the plain pull comes from the diffusion
    // and not from mixed trust.
    scene.trust.setConstant(c.trust);
    const Outcome outcome = run_once(scene, {});
    const float difference = largest_difference(outcome.floating, pulled(scene));
    if (c.diffused) {
      EXPECT_GT(difference, 1e-3f) << c.name;
    } else {
      EXPECT_EQ(difference, 0.0f) << c.name;
    }
  }
}

// The normalised neighbour weights recomputed from the definition, in double precision.
Eigen::MatrixXd expected_weights(const PointFeatures& positions,
                                 const NearestNeighbourIndex<3>::IndexMatrix& neighbours,
                                 const WeightVector& influence, double sigma) {
  // The same floor that weight_floor() reports by default.
  const double f = 1e-5;
  Eigen::MatrixXd w(neighbours.rows(), neighbours.cols());
  for (Eigen::Index i = 0; i < w.rows(); ++i) {
    for (Eigen::Index j = 0; j < w.cols(); ++j) {
      const Eigen::Index q = neighbours(i, j);
      const double d =
          (positions.row(i).head<3>() - positions.row(q).head<3>()).cast<double>().squaredNorm();
      // A Gaussian of the distance, scaled by the neighbour's influence and squeezed to leave room
      // for the floor. At distance 3 with sigma 3 and influence 1 it is exp(-0.5), about 0.607;
      // with influence 0 only 1e-5 remains.
      w(i, j) = influence(q) * std::exp(-d / (2 * sigma * sigma)) * (1 - f) + f;
    }
    // Each row is scaled to sum to 1, so a weight means a share of its row and not an absolute
    // value.
    w.row(i) /= w.row(i).sum();
  }
  return w;
}

TEST(ViscoElasticTransformer, NeighbourWithoutInfluenceCountsAsTheFloorOnly) {
  Scene scene = make_scene();
  const Eigen::Index quiet = 17;
  scene.influence(quiet) = 0.0f;
  PointFeatures floating = scene.surface.features;
  ViscoElasticTransformer transformer;
  transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                             scene.surface.faces);
  transformer.set_floating_features(floating);
  transformer.set_parameters(6, 3.0f, 0, 0);
  transformer.update();

  const auto& neighbours = transformer.neighbour_indices();
  const Eigen::MatrixXf& w = transformer.neighbour_weights();
  ASSERT_EQ(w.rows(), floating.rows());
  ASSERT_EQ(w.cols(), 6);
  const Eigen::MatrixXd expected =
      expected_weights(scene.surface.features, neighbours, scene.influence, 3.0);
  // Covers all rows, including those the quiet point does not appear in.
  EXPECT_LT((w.cast<double>() - expected).cwiseAbs().maxCoeff(), 1e-6);

  // Where the quiet point is a neighbour its raw weight is the floor, which the row normalises.
  int rows_naming_it = 0;
  for (Eigen::Index i = 0; i < w.rows(); ++i) {
    for (Eigen::Index j = 0; j < w.cols(); ++j) {
      if (neighbours(i, j) != quiet) continue;
      ++rows_naming_it;
      const float raw_sum = 1e-5f / w(i, j);
      EXPECT_NEAR(w(i, j) * raw_sum, 1e-5f, 1e-10f);
      // The raw sum of such a row exceeds 1, since a point with influence 1 already gives itself
      // exp(0) = 1. Normalising therefore pushes the floor below 1e-5.
      EXPECT_LT(w(i, j), 1e-5f);
    }
  }
  // Guards against the loop above finding no row to check.
  EXPECT_GT(rows_naming_it, 2);
  // Its own row is computed as usual, and its first neighbour is itself.
  EXPECT_EQ(neighbours(quiet, 0), quiet);
  // Column 0 is the quiet point itself and holds only the floor, so the other five share nearly
  // the whole row, about 0.2 each on average.
  EXPECT_GT(w.row(quiet).tail(5).minCoeff(), 0.05f);
}

// The whole update written out plainly, in double precision, with the transformer's neighbours
// and weights.
Eigen::MatrixX3d reference_displacement(const Scene& scene, const Parameters& parameters,
                                        const NearestNeighbourIndex<3>::IndexMatrix& n,
                                        const Eigen::MatrixXf& weights) {
  const Eigen::Index count = n.rows(), k = n.cols();
  const double f = 1e-5;
  const Eigen::MatrixXd w = weights.cast<double>();
  auto smooth = [&](Eigen::MatrixX3d& v) {
    // A copy of the previous pass, so that each point averages old values and the result does not
    // depend on the order of the rows.
    const Eigen::MatrixX3d source = v;
    for (Eigen::Index i = 0; i < count; ++i) {
      Eigen::RowVector3d sum = Eigen::RowVector3d::Zero();
      double weight_sum = 0;
      for (Eigen::Index j = 0; j < k; ++j) {
        // The neighbour's trust scales its weight, and the floor keeps the sum positive when no
        // neighbour is trusted; the average is then a plain mean. A weight of 0.2 with trust 0.5
        // gives about 0.10001.
        const double s = (1 - f) * w(i, j) * scene.trust(n(i, j)) + f;
        sum += s * source.row(n(i, j));
        weight_sum += s;
      }
      v.row(i) = sum / weight_sum;
    }
  };
  Eigen::MatrixX3d increment(count, 3);
  for (Eigen::Index i = 0; i < count; ++i) {
    increment.row(i) = scene.trust(i) * (scene.corresponding.row(i).head<3>() -
                                         scene.surface.features.row(i).head<3>())
                                            .cast<double>();
  }
  // Viscous passes smooth this step's increment alone, before it joins the displacement.
  for (uint64_t pass = 0; pass < parameters.viscous; ++pass) smooth(increment);
  // A fresh transformer has a previous displacement of zero, so the total equals the increment.
  // The reference therefore holds for a first update only.
  Eigen::MatrixX3d displacement = increment;
  for (uint64_t pass = 0; pass < parameters.elastic; ++pass) smooth(displacement);
  // Matches the default that diffusion_passes() reports.
  for (int pass = 0; pass < 15; ++pass) {
    const Eigen::MatrixX3d source = displacement;
    for (Eigen::Index i = 0; i < count; ++i) {
      // The comparison is made in double: 0.8f widens to about 0.800000012 and is skipped, while
      // the next lower float, about 0.79999995, is diffused.
      if (scene.trust(i) > 0.8) continue;
      Eigen::RowVector3d sum = Eigen::RowVector3d::Zero();
      // Unlike in the smoothing above, the neighbours' trust plays no part here.
      for (Eigen::Index j = 0; j < k; ++j) sum += w(i, j) * source.row(n(i, j));
      const double t = scene.trust(i);
      // The less a point is trusted, the more it follows its neighbours: trust 0.25 keeps a
      // quarter of its own displacement and takes three quarters from the neighbourhood mean.
      displacement.row(i) = t * displacement.row(i) + (1 - t) * sum / w.row(i).sum();
    }
  }
  return displacement;
}

TEST(ViscoElasticTransformer, AllStagesTogetherMatchAPlainReference) {
  // One case has only viscous passes, one only elastic passes, and the last has both with another
  // k and sigma.
  const Parameters cases[] = {{6, 3.0f, 2, 0}, {6, 3.0f, 0, 3}, {8, 2.0f, 3, 2}};
  for (const Parameters& p : cases) {
    Scene scene = make_scene();
    scene.trust = uniform_weights(scene.trust.rows(), 0.0f, 1.0f, 11);
    scene.influence = uniform_weights(scene.trust.rows(), 0.2f, 1.0f, 12);
    PointFeatures floating = scene.surface.features;
    ViscoElasticTransformer transformer;
    transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                               scene.surface.faces);
    transformer.set_floating_features(floating);
    transformer.set_parameters(p.k, p.sigma, p.viscous, p.elastic);
    transformer.update();

    // Uses the transformer's own neighbours and weights, so this test judges the smoothing stages
    // and not the search or the weighting.
    const Eigen::MatrixX3d expected = reference_displacement(
        scene, p, transformer.neighbour_indices(), transformer.neighbour_weights());
    const Eigen::MatrixX3d moved =
        (floating.leftCols<3>() - scene.surface.features.leftCols<3>()).cast<double>();
    // Looser than the check on the displacement below, because moved is recovered by subtracting
    // float positions of size about 10.
    EXPECT_LT((moved - expected).cwiseAbs().maxCoeff(), 1e-4)
        << "k " << p.k << ", viscous " << p.viscous << ", elastic " << p.elastic;
    EXPECT_LT((transformer.displacement().cast<double>() - expected).cwiseAbs().maxCoeff(), 1e-5);
    // Smoothing changed the result: it is not the plain pull.
    EXPECT_GT(largest_difference(floating, pulled(scene)), 1e-2f);
  }
}

// An average of equal vectors is that same vector whatever the weights, so a constant shift must
// survive five viscous and five elastic passes. Weights that failed to add up would shrink or
// stretch it.
TEST(ViscoElasticTransformer, AUniformPullStaysUniformThroughEverySmoothing) {
  Scene scene = make_scene();
  scene.corresponding.leftCols<3>() =
      scene.surface.features.leftCols<3>().rowwise() + Eigen::RowVector3f(1.5f, -0.5f, 2.0f);
  scene.influence = uniform_weights(scene.trust.rows(), 0.2f, 1.0f);
  const Outcome outcome = run_once(scene, {10, 3.0f, 5, 5});
  EXPECT_LT(largest_difference(outcome.floating, scene.corresponding), 1e-5f);
}

TEST(ViscoElasticTransformer, ASecondUpdateMovesThePointsOnlyByItsOwnChange) {
  Scene scene = make_scene();
  // Above 0.8, so the diffusion stays out and the arithmetic below holds.
  scene.trust.setConstant(0.9f);
  PointFeatures floating = scene.surface.features;
  ViscoElasticTransformer transformer;
  transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                             scene.surface.faces);
  transformer.set_floating_features(floating);
  transformer.set_parameters(6, 3.0f, 0, 0);
  transformer.update();
  EXPECT_EQ(transformer.previous_displacement(),
            ViscoElasticTransformer::Displacement::Zero(floating.rows(), 3));
  // Copied, because the next update overwrites the field.
  const ViscoElasticTransformer::Displacement first = transformer.displacement();
  // The new total displacement is 0.99 of the way, of which 0.9 has already been applied, so the
  // points may move by 0.09 only. Applying the total again would end at 1.89.
  transformer.update();
  EXPECT_EQ(transformer.previous_displacement(), first);

  // 0.9 of the way, then 0.9 of the rest: 0.99 of the way in all.
  const Eigen::MatrixX3f start = scene.surface.features.leftCols<3>();
  const Eigen::MatrixX3f expected = start + 0.99f * (scene.corresponding.leftCols<3>() - start);
  EXPECT_LT((floating.leftCols<3>() - expected).cwiseAbs().maxCoeff(), 1e-5f);
}

// Changes the parameters after a first update and checks both the stale flags and the weights that
// the second update leaves behind. A new k makes neighbours and weights stale, a clear change of
// sigma makes only the weights stale, and a tiny change of sigma keeps both.
TEST(ViscoElasticTransformer, StaleNeighbourhoodsAndWeightsAreFoundAgainOnlyWhenParametersSaySo) {
  struct Case {
    const char* name;
    uint64_t k;
    float sigma;
    bool neighbours_stale;
    bool weights_stale;
  };
  const float sigma = 3.0f;
  const Case cases[] = {
      {"nothing changed", 6, sigma, false, false},
      {"only the passes changed", 6, sigma, false, false},
      {"sigma up by 0.00005 of it", 6, sigma * 1.00005f, false, false},
      {"sigma down by 0.00005 of it", 6, sigma * 0.99995f, false, false},
      {"sigma up by 0.001 of it", 6, sigma * 1.001f, false, true},
      {"sigma halved", 6, sigma * 0.5f, false, true},
      {"k changed", 8, sigma, true, true},
  };
  for (const Case& c : cases) {
    const Scene scene = make_scene();
    PointFeatures floating = scene.surface.features;
    ViscoElasticTransformer transformer;
    transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                               scene.surface.faces);
    transformer.set_floating_features(floating);
    // Computes neighbours and weights once, which the second set of parameters may then keep or
    // discard.
    transformer.set_parameters(6, sigma, 1, 1);
    transformer.update();
    EXPECT_FALSE(transformer.neighbours_stale() || transformer.weights_stale()) << c.name;
    const Eigen::MatrixXf first_weights = transformer.neighbour_weights();
    const PointFeatures moved = floating;  // positions at the second update

    // The passes go from 1, 1 to 2, 0 in each case, so a change of passes alone must not make
    // anything stale.
    transformer.set_parameters(c.k, c.sigma, 2, 0);
    // Read before update(), which clears both flags again.
    EXPECT_EQ(transformer.neighbours_stale(), c.neighbours_stale) << c.name;
    EXPECT_EQ(transformer.weights_stale(), c.weights_stale) << c.name;
    transformer.update();
    EXPECT_FALSE(transformer.neighbours_stale() || transformer.weights_stale()) << c.name;

    // What a fresh computation gives: neighbourhoods from the positions at hand when they were
    // found (the start, or the moved points after a change of k), weights with the sigma in use.
    const Scene fresh_scene = [&] {
      Scene s = scene;
      if (c.neighbours_stale) s.surface.features = moved;
      return s;
    }();
    PointFeatures fresh_floating = fresh_scene.surface.features;
    ViscoElasticTransformer fresh;
    fresh.set_input_data(fresh_scene.corresponding, fresh_scene.trust, fresh_scene.influence,
                         fresh_scene.surface.faces);
    fresh.set_floating_features(fresh_floating);
    // Where the weights were kept they still belong to the first sigma, so the fresh run has to
    // use that one.
    fresh.set_parameters(c.k, c.weights_stale ? c.sigma : sigma, 0, 0);
    fresh.update();
    // When only sigma changed, the fresh run starts from the original positions. Equality then
    // shows that the new weights rest on the distances at which the neighbours were found, not on
    // the moved points.
    EXPECT_EQ(transformer.neighbour_weights(), fresh.neighbour_weights()) << c.name;
    if (!c.weights_stale) {
      EXPECT_EQ(transformer.neighbour_weights(), first_weights) << c.name;
    }
    // Selects the two cases where sigma moved by 0.00005 of itself.
    if (c.sigma != sigma && !c.weights_stale) {
      // The kept weights are observable: the new sigma would have given others.
      PointFeatures other_floating = scene.surface.features;
      ViscoElasticTransformer other;
      other.set_input_data(scene.corresponding, scene.trust, scene.influence, scene.surface.faces);
      other.set_floating_features(other_floating);
      other.set_parameters(6, c.sigma, 0, 0);
      other.update();
      EXPECT_NE(other.neighbour_weights(), first_weights) << c.name;
    }
  }
}

// An influence of -1 makes each row sum negative, which has to be reported once for a whole
// computation of the weights, not once per row or per update.
TEST(ViscoElasticTransformer, NegativeInfluenceReportsTheWeightSumOncePerComputation) {
  struct Case {
    const char* name;
    float influence;
    int lines_per_computation;
  };
  const Case cases[] = {{"influence -1", -1.0f, 1}, {"influence 1", 1.0f, 0}};
  for (const Case& c : cases) {
    Scene scene = make_scene();
    scene.influence.setConstant(c.influence);
    PointFeatures floating = scene.surface.features;
    testing::MessageCapture out;
    ViscoElasticTransformer transformer;
    transformer.set_message_sink(&out);
    transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                               scene.surface.faces);
    transformer.set_floating_features(floating);
    // A sigma this wide makes the Gaussian nearly 1 for all neighbours, so a raw weight is about
    // -0.99999 + 0.00001 = -0.99998.
    transformer.set_parameters(6, 100.0f, 0, 0);
    transformer.update();
    EXPECT_EQ(out.count(weight_sum_message), c.lines_per_computation) << c.name;
    transformer.update();  // weights kept: nothing new to report
    EXPECT_EQ(out.count(weight_sum_message), c.lines_per_computation) << c.name;
    // Halving sigma makes the weights stale, so the next update computes them again and reports a
    // second time.
    transformer.set_parameters(6, 50.0f, 0, 0);
    transformer.update();
    EXPECT_EQ(out.count(weight_sum_message), 2 * c.lines_per_computation) << c.name;
    // Two messages with a newline each account for the whole text, so nothing else was printed.
    EXPECT_EQ(out.text().size(), (std::string(weight_sum_message).size() + 1) * 2 *
                                     static_cast<size_t>(c.lines_per_computation))
        << c.name;
    if (c.influence < 0) {
      // The rows stay unnormalised: each raw weight is -g (1 - f) + f, about -1.
      EXPECT_LT(transformer.neighbour_weights().maxCoeff(), -0.99f) << c.name;
    }
  }
}

// An empty surface has to pass through all stages, even with ten neighbours requested, without a
// message about the weight sum.
TEST(ViscoElasticTransformer, NoPointsFindSmoothAndMoveNothing) {
  PointFeatures floating(0, 6);
  const PointFeatures corresponding(0, 6);
  const WeightVector none(0);
  const TriangleIndices faces(0, 3);
  testing::MessageCapture out;
  StreamCapture err(std::cerr);
  ViscoElasticTransformer transformer;
  transformer.set_message_sink(&out);
  transformer.set_input_data(corresponding, none, none, faces);
  transformer.set_floating_features(floating);
  transformer.set_parameters(10, 3.0f, 4, 4);
  transformer.update();
  EXPECT_EQ(floating.rows(), 0);
  EXPECT_EQ(transformer.displacement().rows(), 0);
  EXPECT_EQ(transformer.neighbour_weights().rows(), 0);
  EXPECT_EQ(out.text() + err.text(), "");
}

bool same_bits(const PointFeatures& a, const PointFeatures& b) {
  // The row counts are compared first, since memcmp reads a.size() floats from both sides.
  return a.rows() == b.rows() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

// One transformer carried from step to step by begin_step must give the bits of a newly made one,
// so no displacement, neighbourhood or weight of an earlier step may leak into the next.
TEST(ViscoElasticTransformer, RepeatedStepsGiveWhatAFreshTransformerGivesEachTime) {
  Scene scene = make_scene(3);
  scene.trust = uniform_weights(scene.trust.rows(), 0.0f, 1.0f, 5);
  scene.influence = uniform_weights(scene.influence.rows(), 0.2f, 1.0f, 6);
  // The second step keeps k and sigma, so set_parameters alone would not make the old
  // neighbourhoods stale although the points have moved. The third changes both, and the last has
  // no smoothing passes.
  const Parameters steps[] = {{8, 3.0f, 5, 5}, {8, 3.0f, 3, 2}, {6, 2.0f, 1, 4}, {6, 2.0f, 0, 0}};
  PointFeatures reused = scene.surface.features;
  ViscoElasticTransformer transformer;
  for (const Parameters& step : steps) {
    // The next step starts where the last one ended, with new correspondences and trust.
    const Outcome fresh = run_once(scene, step);
    transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                               scene.surface.faces);
    // Takes the place of set_floating_features here and comes after the new input data, before the
    // parameters.
    transformer.begin_step(reused);
    transformer.set_parameters(step.k, step.sigma, step.viscous, step.elastic);
    transformer.update();
    ASSERT_TRUE(same_bits(reused, fresh.floating)) << step.viscous << " " << step.elastic;
    // Both runs of the next step must start from the same positions, so the scene follows the
    // result.
    scene.surface.features = reused;
    scene.corresponding.leftCols<3>().array() += 0.05f;
    scene.trust = uniform_weights(scene.trust.rows(), 0.0f, 1.0f, 7 + step.elastic);
  }
}

// The one-thread result is the reference, and the others must match it bit for bit, so no sum may
// depend on how the points are split among threads.
TEST(ViscoElasticTransformer, IdenticalForEveryThreadCount) {
  // Enough points for many chunks of every pass; low trust everywhere also runs the diffusion.
  Scene scene = make_scene(5);
  scene.trust = uniform_weights(scene.trust.rows(), 0.0f, 1.0f, 8);
  scene.influence = uniform_weights(scene.influence.rows(), 0.1f, 1.0f, 9);
  const Parameters parameters{10, 1.0f, 3, 3};
  Outcome reference;
  {
    ScopedThreadCount one(1);
    reference = run_once(scene, parameters);
  }
  for (const int threads : {2, 3, 7, 0}) {  // 0: all cores
    ScopedThreadCount count(threads);
    const Outcome outcome = run_once(scene, parameters);
    EXPECT_TRUE(same_bits(outcome.floating, reference.floating)) << threads << " threads";
    EXPECT_EQ(outcome.out, reference.out);
  }
}

}  // namespace
}  // namespace meshreg
