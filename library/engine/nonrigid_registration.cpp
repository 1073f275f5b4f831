#include "engine/nonrigid_registration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/threads.h"
#include "engine/correspondence_round.h"
#include "mesh/edge_length.h"
#include "modules/visco_elastic_transformer.h"

namespace registration {
namespace {

constexpr const char* owner = "nonrigid_registration";

}  // namespace

int annealed_passes(int first, int last, int iteration, int iterations) {
  if (iterations <= 1 || first <= 0 || last <= 0) return last;
  const double fraction = static_cast<double>(iteration - 1) / static_cast<double>(iterations - 1);
  return static_cast<int>(
      std::round(first * std::pow(static_cast<double>(last) / first, fraction)));
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const VertexMatrix& target_vertices,
                                     const TriangleIndices& target_faces,
                                     const NonrigidOptions& options,
                                     const IterationCallback& callback) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_nonrigid(floating_vertices, floating_faces, target, options, callback);
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const NonrigidOptions& options,
                                     const IterationCallback& callback) {
  validate_options(options);
  const auto k = static_cast<Eigen::Index>(options.neighbours);
  check_registration_mesh(owner, "floating mesh", floating_vertices, floating_faces,
                          options.symmetric ? k : 1);
  require_vertex_count(owner, "target mesh", target.size(), k);
  const ScopedThreadCount threads(options.threads);
  const UnitFrame& frame = target.frame();

  RegistrationResult result;
  PointFeatures floating = features_in_frame(floating_vertices, floating_faces, frame);
  const Eigen::Index n = floating.rows();
  const WeightVector floating_flags = options.flag_floating_boundary
                                          ? off_rim_flags(floating_faces, n)
                                          : WeightVector(WeightVector::Ones(n));
  const WeightVector influence = WeightVector::Ones(n);
  const VertexMatrix frame_positions = floating.leftCols<3>();
  const auto sigma = static_cast<float>(options.smoothing_sigma *
                                        mean_edge_length(frame_positions, floating_faces));
  const auto smoothing_neighbours =
      static_cast<uint64_t>(std::min<Eigen::Index>(options.smoothing_neighbours, n));

  CorrespondenceSettings settings;
  settings.symmetric = options.symmetric;
  settings.neighbours = options.neighbours;
  settings.flag_threshold = static_cast<float>(options.flag_threshold);
  settings.normalise_before_fusion = options.normalise_before_fusion;
  settings.inlier_kappa = static_cast<float>(options.inlier_kappa);
  settings.use_normals = options.use_normals;

  CorrespondenceRound round;
  result.stop_reason = StopReason::completed;
  for (int iteration = 1; iteration <= options.iterations; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    IterationRecord record;
    record.iteration = iteration;
    record.viscous_passes =
        annealed_passes(options.viscous_start, options.viscous_end, iteration, options.iterations);
    record.elastic_passes =
        annealed_passes(options.elastic_start, options.elastic_end, iteration, options.iterations);

    round.update(floating, floating_flags, target, settings);
    record.rms = round.rms(floating) / frame.scale();
    record.inlier_share = round.inlier_share();
    {
      ViscoElasticTransformer transformer;
      transformer.set_input_data(round.corresponding(), round.weights(), influence, floating_faces);
      transformer.set_floating_features(floating);
      transformer.set_parameters(smoothing_neighbours, sigma,
                                 static_cast<uint64_t>(record.viscous_passes),
                                 static_cast<uint64_t>(record.elastic_passes));
      transformer.update();
    }
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.iterations.push_back(record);
    if (options.verbose) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "nonrigid  %3d   rms %10.4g   inliers %5.1f %%   passes %3d/%3d   %6.3f s",
                    iteration, record.rms, 100.0 * record.inlier_share, record.viscous_passes,
                    record.elastic_passes, record.seconds);
      std::cout << line << std::endl;
    }
    if (callback && !callback(record, frame.from_frame(floating.leftCols<3>()))) {
      result.stop_reason = StopReason::stopped_by_caller;
      break;
    }
  }
  if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = round.weights();
  }
  result.vertices = frame.from_frame(floating.leftCols<3>());
  return result;
}

}  // namespace registration
