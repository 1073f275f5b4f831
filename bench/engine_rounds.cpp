// One rigid round and one non-rigid step of the engine against the same round written module by
// module (point_match, match_trust, pose_fit or surface_warp through their exchange functions, on
// fresh copies, as a MATLAB loop calls them), single-threaded, on the same surfaces in the
// engine's frame. The engine keeps the target's k-d tree and the surface's connectivity from
// round to round; the module loop builds both again on every call. The counter "equal" is 1 when
// the round's results are the same bits both ways.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/match_trust/run_match_trust.h"
#include "common/point_match/run_point_match.h"
#include "common/pose_fit/run_pose_fit.h"
#include "common/surface_warp/run_surface_warp.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/correspondence_round.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

namespace meshreg::bench {
namespace {

using P = StepParameters;

// The scene's surfaces as the engine sees them: the target prepared, the floating features in
// its frame.
struct EngineScene {
  // The members are built in the order they are declared below, not in the order of this list.
  // target must come first because floating is mapped into target.frame(), and floating must come
  // before flags and influence, which take their length from its rows. Both are all ones, so no
  // point is masked out or held back.
  explicit EngineScene(const Scene& scene)
      : target(scene.target.features.leftCols<3>(), scene.target.faces),
        floating(features_in_frame(scene.floating.features.leftCols<3>(), scene.floating.faces,
                                   target.frame())),
        faces(scene.floating.faces),
        flags(WeightVector::Ones(floating.rows())),
        influence(WeightVector::Ones(floating.rows())),
        sigma(static_cast<float>(2.0 * target.frame().scale() * scene.spacing)) {}
  PreparedTarget target;
  PointFeatures floating;
  TriangleIndices faces;
  WeightVector flags;
  WeightVector influence;
  // Twice the scene's point spacing, multiplied by the frame's scale so that it is in the same
  // units as floating. With a spacing of 0.5 and a scale of 0.01 it is 2 * 0.01 * 0.5 = 0.01.
  float sigma;
};

// Builds a scene on first use and keeps it until exit. Sizes are grouped by decade: 10000 and
// 50000 both fall in slot 1, and the first one asked for decides the scene both get. The
// benchmarks call this before their timed loop, so the preparation is not measured. The returned
// reference stays valid because the vector never grows past its four slots.
const EngineScene& engine_scene(int64_t size) {
  static std::vector<std::unique_ptr<EngineScene>> scenes(4);
  const size_t slot = static_cast<size_t>(size >= 1000000  ? 3
                                          : size >= 100000 ? 2
                                          : size >= 10000  ? 1
                                                           : 0);
  if (!scenes[slot]) scenes[slot] = std::make_unique<EngineScene>(scene_for(size));
  return *scenes[slot];
}

// These take the same StepParameters values that ModuleRound::match passes to the modules. A value
// changed on one side only would make the two rounds do different work, and their times and the
// "equal" counter would no longer be comparable.
CorrespondenceSettings engine_settings() {
  CorrespondenceSettings settings;
  settings.symmetric = true;
  settings.neighbours = static_cast<int>(P::match_neighbours);
  settings.flag_threshold = P::flag_threshold;
  settings.normalise_before_fusion = P::normalise_before_fusion;
  settings.inlier_kappa = P::kappa;
  settings.use_normals = P::use_normals;
  return settings;
}

// The module loop's round: fresh arrays for every call.
struct ModuleRound {
  // Six floats per point in corresponding, one per point in the other two.
  std::vector<float> corresponding, corresponding_flags, weights;
  // The order matters: run_point_match fills corresponding and corresponding_flags, and
  // run_match_trust then reads both to compute the weights. The buffers are resized and zeroed on
  // every call, which is part of the cost being measured.
  void match(const EngineScene& s) {
    const int64_t n = s.floating.rows();
    corresponding.assign(6 * n, 0.0f);
    corresponding_flags.assign(n, 0.0f);
    weights.assign(n, 0.0f);
    run_point_match(s.floating.data(), s.target.features().data(), n, s.target.size(),
                    s.flags.data(), s.target.flags().data(), corresponding.data(),
                    corresponding_flags.data(), true, P::match_neighbours, P::flag_threshold,
                    P::normalise_before_fusion);
    run_match_trust(s.floating.data(), corresponding.data(), n, corresponding_flags.data(),
                    weights.data(), P::kappa, P::use_normals);
  }
};

// The fit moves the points in place, so it works on a copy and the shared scene stays as it was
// for the next iteration. The 16 floats of step are an output the module requires; nothing here
// reads them.
PointFeatures module_rigid_round(const EngineScene& s) {
  ModuleRound round;
  round.match(s);
  PointFeatures moved = s.floating;
  std::vector<float> step(16, 0.0f);
  run_pose_fit(moved.data(), moved.rows(), round.corresponding.data(), round.weights.data(),
               step.data(), P::scaling);
  return moved;
}

// The caller owns round, so what it holds survives from one call to the next, while the fitter is
// new each time. update must run before corresponding() and weights() are read, and the fitter's
// own update comes last, once its inputs and parameters are set.
PointFeatures engine_rigid_round(const EngineScene& s, CorrespondenceRound& round) {
  round.update(s.floating, s.flags, s.target, engine_settings());
  PointFeatures moved = s.floating;
  RigidFitter fitter;
  fitter.set_input_data(round.corresponding(), round.weights());
  fitter.set_floating_features(moved);
  fitter.set_parameters(P::scaling);
  fitter.update();
  return moved;
}

void rigid_module_loop(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const EngineScene& s = engine_scene(size);
  CorrespondenceRound round;
  // Compared once, before the timed loop, so the check adds nothing to the measured time. The
  // comparison is exact, without a tolerance: one differing coordinate in one point gives 0.
  const bool equal = module_rigid_round(s) == engine_rigid_round(s, round);
  for (auto _ : state) benchmark::DoNotOptimize(module_rigid_round(s).data());
  state.counters["points"] = static_cast<double>(s.floating.rows());
  state.counters["equal"] = equal ? 1 : 0;
}

void rigid_engine(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const EngineScene& s = engine_scene(size);
  // Declared outside the loop so that later iterations reuse what the first one set up, as
  // successive rounds of a registration do.
  CorrespondenceRound round;
  for (auto _ : state) benchmark::DoNotOptimize(engine_rigid_round(s, round).data());
  state.counters["points"] = static_cast<double>(s.floating.rows());
}

void nonrigid_module_loop(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const EngineScene& s = engine_scene(size);
  for (auto _ : state) {
    // Created inside the loop, unlike the engine's round, so each iteration pays for its own
    // allocations.
    ModuleRound round;
    round.match(s);
    PointFeatures moved = s.floating;
    run_surface_warp(moved.data(), round.corresponding.data(), moved.rows(), s.faces.data(),
                     s.faces.rows(), s.influence.data(), round.weights.data(), P::warp_neighbours,
                     s.sigma, P::viscous_passes, P::elastic_passes);
    benchmark::DoNotOptimize(moved.data());
  }
  state.counters["points"] = static_cast<double>(s.floating.rows());
}

// Both round and transformer outlive the iterations, so this measures a repeated step rather than
// a cold start. Only the first iteration pays for the full setup.
void nonrigid_engine(benchmark::State& state, int64_t size) {
  const ScopedThreadCount one(1);
  const EngineScene& s = engine_scene(size);
  CorrespondenceRound round;
  ViscoElasticTransformer transformer;
  PointFeatures moved = s.floating;
  bool first = true;
  for (auto _ : state) {
    // Starts every iteration from the same surface. Without this copy the warps would add up and
    // each iteration would time a different problem. The module loop makes the same copy inside
    // its timed loop.
    moved = s.floating;
    round.update(moved, s.flags, s.target, engine_settings());
    transformer.set_input_data(round.corresponding(), round.weights(), s.influence, s.faces);
    // The first pass hands over the features in full; later passes only begin a new step on the
    // same moved object, with the transformer's state kept.
    if (first) {
      transformer.set_floating_features(moved);
      first = false;
    } else {
      transformer.begin_step(moved);
    }
    transformer.set_parameters(P::warp_neighbours, s.sigma, P::viscous_passes, P::elastic_passes);
    transformer.update();
    benchmark::DoNotOptimize(moved.data());
  }
  state.counters["points"] = static_cast<double>(s.floating.rows());
}

// Initialising this constant runs the lambda, which registers the benchmarks before main starts.
// The returned true only gives the constant a value.
const bool registered = [] {
  register_sizes("rigid_round/module_loop", rigid_module_loop);
  register_sizes("rigid_round/engine", rigid_engine);
  register_sizes("nonrigid_step/module_loop", nonrigid_module_loop);
  register_sizes("nonrigid_step/engine", nonrigid_engine);
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
