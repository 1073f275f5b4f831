#pragma once

// The settings of one registration step, as the registration loops use them; the C++ benchmarks
// and the host measurement (through export_scene) both take them from here.

#include <cstdint>

#include "bench_surfaces.h"

namespace meshreg::bench {

struct StepParameters {
  // point_match
  static constexpr uint64_t match_neighbours = 3;
  static constexpr float flag_threshold = 0.9f;
  static constexpr bool normalise_before_fusion = true;
  // match_trust
  static constexpr float kappa = 3.0f;
  static constexpr bool use_normals = true;
  // pose_fit
  static constexpr bool scaling = true;
  // surface_warp
  static constexpr uint64_t warp_neighbours = 10;
  static constexpr uint64_t viscous_passes = 5;
  static constexpr uint64_t elastic_passes = 5;
  // Smoothing width: two mean edge lengths of the floating mesh.
  static float sigma(const Scene& scene) { return static_cast<float>(2.0 * scene.spacing); }
};

}  // namespace meshreg::bench
