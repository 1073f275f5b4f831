#include "engine/rigid_registration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "core/parallel_chunks.h"
#include "core/threads.h"
#include "engine/accelerated_pose.h"
#include "engine/correspondence_round.h"
#include "engine/global_start.h"
#include "engine/plane_fit.h"
#include "engine/point_shift.h"
#include "engine/run_warnings.h"
#include "engine/similarity_coordinates.h"
#include "engine/stage_messages.h"
#include "engine/stage_outcome.h"
#include "mesh/surface_area.h"
#include "modules/rigid_fitter.h"

namespace registration {
namespace {

constexpr const char* owner = "rigid_registration";

double diagonal_of(const PointFeatures& features) {
  if (features.rows() == 0) return 0.0;
  const Eigen::RowVector3d low = features.leftCols<3>().colwise().minCoeff().cast<double>();
  const Eigen::RowVector3d high = features.leftCols<3>().colwise().maxCoeff().cast<double>();
  return (high - low).norm();
}

// Centroids on each other and, with scaling, equal spread about them. Returns the similarity
// applied, in the frame.
Eigen::Matrix4d align_centroids(PointFeatures& floating, const PointFeatures& target,
                                bool scaling) {
  const Eigen::RowVector3d from = floating.leftCols<3>().cast<double>().colwise().mean();
  const Eigen::RowVector3d to = target.leftCols<3>().cast<double>().colwise().mean();
  double spread = 1.0;
  if (scaling) {
    const double target_spread =
        (target.leftCols<3>().cast<double>().rowwise() - to).rowwise().squaredNorm().mean();
    const double floating_spread =
        (floating.leftCols<3>().cast<double>().rowwise() - from).rowwise().squaredNorm().mean();
    if (floating_spread > 0.0 && target_spread > 0.0)
      spread = std::sqrt(target_spread / floating_spread);
  }
  for (Eigen::Index r = 0; r < floating.rows(); ++r) {
    const Eigen::RowVector3d p = floating.row(r).head<3>().cast<double>();
    floating.row(r).head<3>() = (spread * (p - from) + to).cast<float>();
  }
  Eigen::Matrix4d similarity = Eigen::Matrix4d::Identity();
  similarity.topLeftCorner<3, 3>() *= spread;
  similarity.topRightCorner<3, 1>() = (to - spread * from).transpose();
  return similarity;
}

constexpr Eigen::Index minimum_fit_points = 7;

// Past steps the accelerated rounds combine: with as many differences as a similarity has
// coordinates (7) and one more, the combination sees every direction the poses can move in.
constexpr int acceleration_memory = 8;

// Past Newton steps the accelerated point-to-point rounds combine: the steps themselves already
// take most of the way, and the correspondences' small jumps spoil longer combinations.
constexpr int point_step_memory = 2;

// Rounds without a new lowest estimate after which the Newton steps have done what they can.
constexpr int newton_patience = 5;

// Uniform scale of a similarity.
double scale_of(const Eigen::Matrix4d& s) {
  return similarity_scale(s.topLeftCorner<3, 3>());
}

// A scale that has halved or doubled against the start's is no longer a refinement of it.
bool scale_ran_away(double scale, double start_scale) {
  const double ratio = scale / start_scale;
  return !(ratio > 0.5 && ratio < 2.0);
}

// Two poses far apart that explain the surfaces about equally well: the shape looks (nearly) the
// same in both, and the choice between them rests on small differences.
void report_ambiguous_start(RegistrationResult& result, const GlobalStartResult& start) {
  if (!start.ambiguous) return;
  char text[320];
  std::snprintf(text, sizeof text,
                "the start pose is ambiguous: a pose %.0f degrees away explains the surfaces "
                "nearly as well (%s %.2f against %.2f); the shape may be symmetric. "
                "Check the result, or give a start pose and set global_start to false",
                start.rival_degrees, start.partial_overlap ? "share of the target" : "inlier share",
                start.rival_score, start.score);
  report_warning(result, owner, text);
}

// The round's correspondences with the landmark pairs appended as further rows: the floating
// features (the landmark points' rows at the end) into `fit_floating`, their partners and weights
// into the other two. Together the landmarks weigh `weight` times the round's whole inlier weight,
// so their pull does not depend on how many surface points there are.
void append_landmarks(const PointFeatures& floating, const CorrespondenceRound& round,
                      const LandmarkAnchors& anchors, const PointFeatures& landmark_targets,
                      double weight, PointFeatures& fit_floating, PointFeatures& fit_corresponding,
                      WeightVector& fit_weights) {
  const Eigen::Index n = floating.rows();
  const Eigen::Index count = anchors.size();
  fit_floating.resize(n + count, 6);
  fit_corresponding.resize(n + count, 6);
  fit_weights.resize(n + count);
  fit_floating.topRows(n) = floating;
  fit_floating.bottomRows(count) = anchored_features(floating, anchors);
  fit_corresponding.topRows(n) = round.corresponding();
  fit_weights.head(n) = round.weights();
  const double total = round.weights().cast<double>().sum();
  const auto each = static_cast<float>(weight * total / static_cast<double>(count));
  for (Eigen::Index i = 0; i < count; ++i) {
    fit_corresponding.row(n + i) = landmark_targets.row(i);
    fit_weights(n + i) = each;
  }
}

// Weighted mean squared position distance of the fit's pairs (0 without weight).
double weighted_mean_square(const PointFeatures& floating, const PointFeatures& corresponding,
                            const WeightVector& weights) {
  const WeightedSquares sums = weighted_squares(floating, corresponding, weights);
  return sums.total > 0.0 ? sums.weighted / sums.total : 0.0;
}

// The largest distance the similarity moves a point of `points`.
double largest_move(const PointFeatures& points, const Eigen::Matrix4d& similarity) {
  const Eigen::Matrix3d linear = similarity.topLeftCorner<3, 3>() - Eigen::Matrix3d::Identity();
  const Eigen::Vector3d shift = similarity.topRightCorner<3, 1>();
  return reduce_chunks(
      points.rows(), default_chunk_size, 0.0,
      [&](int64_t begin, int64_t end) {
        double largest = 0.0;
        for (Eigen::Index i = begin; i < end; ++i) {
          const Eigen::Vector3d p = points.row(i).head<3>().cast<double>().transpose();
          largest = std::max(largest, (linear * p + shift).norm());
        }
        return largest;
      },
      [](double a, double b) { return std::max(a, b); });
}

// Why the run stopped at the pose of the round before: the fit of this round, or why the fitter
// skipped it (`skipped`, empty when it fitted).
void report_unusable_fit(const Eigen::Matrix4d& step, const std::string& skipped, int iteration,
                         RegistrationResult& result) {
  const double determinant = step.topLeftCorner<3, 3>().determinant();
  char text[320];
  if (!skipped.empty()) {
    std::snprintf(text, sizeof text,
                  "round %d found no similarity fit (%s); the registration stopped at the pose "
                  "of the round before",
                  iteration, skipped.c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "round %d fitted a %s transformation (determinant %.3g); it was not applied "
                  "and the registration stopped at the pose of the round before",
                  iteration, determinant < 0.0 ? "reflected" : "collapsed or non-finite",
                  determinant);
  }
  fail_stage(result, owner, text);
}

}  // namespace

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const VertexMatrix& target_vertices,
                                  const TriangleIndices& target_faces, const RigidOptions& options,
                                  const IterationCallback& callback, const Landmarks* landmarks,
                                  MessageSink* messages) {
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_rigid(floating_vertices, floating_faces, target, options, callback, landmarks,
                        messages);
}

RegistrationResult register_rigid(const VertexMatrix& floating_vertices,
                                  const TriangleIndices& floating_faces,
                                  const PreparedTarget& target, const RigidOptions& options,
                                  const IterationCallback& callback, const Landmarks* landmarks,
                                  MessageSink* messages) {
  const StageMessages stage_messages(messages, "rigid");
  validate_options(options);
  const LandmarkAnchors anchors =
      check_stage_inputs(owner, floating_vertices, floating_faces, target, options.neighbours,
                         options.symmetric, landmarks);
  const int start_threads = task_thread_count(options.threads);
  const ScopedThreadCount threads(stage_thread_count(options.threads, floating_vertices, target));
  const UnitFrame& frame = target.frame();

  RegistrationResult result;
  PointFeatures floating = features_in_frame(floating_vertices, floating_faces, frame);
  const Eigen::Index n = floating.rows();
  const WeightVector floating_flags = WeightVector::Ones(n);
  const double given_diagonal = diagonal_of(floating);
  const std::string unregistrable =
      unregistrable_cause(floating_vertices, floating_faces, floating, target);
  if (!unregistrable.empty()) {
    fail_stage(result, owner, unregistrable);
    result.vertices = floating_vertices;
    return result;
  }

  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  PointFeatures landmark_targets;
  if (landmarks) {
    // Known pairs fix the pose outright; searching for one could only pick a worse one.
    landmark_targets = landmark_targets_in_frame(*landmarks, frame);
    transformation = landmark_similarity(floating, anchors, landmark_targets, options.scaling);
    apply_similarity(floating, transformation);
    if (options.verbose) {
      char line[120];
      std::snprintf(line, sizeof line, "start     from %d landmarks",
                    static_cast<int>(anchors.size()));
      send_stage_message(MessageKind::note, line);
    }
  } else if (options.align_centroids) {
    transformation = align_centroids(floating, target.features(), options.scaling);
  }
  if (options.global_start && !landmarks) {
    GlobalStartSettings start_settings;
    start_settings.scaling = options.scaling;
    const double area_ratio = surface_area(floating.leftCols<3>(), floating_faces) / target.area();
    // Its candidate poses are tasks of fixed size, worth all CPUs however small the meshes.
    const ScopedThreadCount start_thread_count(start_threads);
    const GlobalStartResult start =
        find_global_start(floating, target.features(), target.flags(), area_ratio, start_settings);
    apply_similarity(floating, start.transformation);
    transformation = start.transformation * transformation;
    if (options.verbose) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "start     %d poses tried, %s %.2f (best other pose %.2f, %.0f deg away)",
                    start.starts,
                    start.partial_overlap ? "partial overlap, share of the target" : "inlier share",
                    start.score, start.rival_score, start.rival_degrees);
      send_stage_message(MessageKind::note, line);
    }
    report_repeated(result, owner, start.skipped_fits);
    report_ambiguous_start(result, start);
  }
  const double start_scale = scale_of(transformation);
  // The tolerance is a share of the floating mesh's size as the rounds see it. A start pose that
  // resized it by more than a factor of two (meshes in different units) is measured after it:
  // measured before, the tolerance would grow with the mismatch and end the rounds early.
  const double diagonal = scale_ran_away(start_scale, 1.0) ? diagonal_of(floating) : given_diagonal;

  const CorrespondenceSettings settings = correspondence_settings(options, true);

  CorrespondenceRound round;
  RepeatedWarnings repeated;
  round.count_warnings(repeated);
  PointFeatures moved;
  const bool pull_landmarks = landmarks && options.landmark_weight > 0.0;
  const bool to_planes = options.objective == RigidObjective::point_to_plane;
  PlaneStepDamping damping;
  PointFeatures fit_corresponding;
  WeightVector fit_weights;
  bool scale_reported = false;
  double shift = 0.0;
  // Accelerated rounds keep the pose as a similarity of the features where the rounds begin.
  const Eigen::Matrix4d start_transformation = transformation;
  std::optional<AcceleratedPose> pose;
  // Whether the last round dropped an extrapolation: its correspondences then describe the
  // dropped pose, not the one the rounds end on.
  bool last_rejected = false;
  if (options.acceleration) pose.emplace(floating, options.scaling, acceleration_memory);
  // Accelerated point-to-point rounds extrapolate Newton steps towards their fixed point (see
  // plane_fit.h) where the planes determine the pose, and the plain steps elsewhere.
  const bool point_steps = pose.has_value() && !to_planes;
  int pose_memory = acceleration_memory;
  bool within_before = false;
  // Whether the rounds take Newton steps, and the estimate of the start pose while the first
  // Newton step is being judged (negative otherwise).
  bool newton = true;
  double newton_from = -1.0;
  double lowest_estimate = std::numeric_limits<double>::infinity();
  int rounds_since_lowest = 0;
  // The points as an accelerated round found them: those rounds move the points by the pose they
  // extrapolate, not by the plain step whose shift the convergence test reads.
  PointFeatures round_start;
  result.stop_reason = options.iterations > 0 ? StopReason::iteration_cap : StopReason::completed;
  for (int iteration = 1; iteration <= options.iterations; ++iteration) {
    const auto started = std::chrono::steady_clock::now();
    const Eigen::Matrix4d good_transformation = transformation;
    if (pose) round_start = floating;
    round.update(floating, floating_flags, target, settings);
    IterationRecord record;
    record.iteration = iteration;
    record.rms = round.rms(floating) / frame.scale();
    record.inlier_share = round.inlier_share();

    // A similarity needs seven weighted pairs; without them the fit would leave everything where
    // it is, which the convergence test below would take for success.
    const bool usable = weights_usable(round.weights(), minimum_fit_points);
    if (!usable && !(pose && pose->rejects(nullptr, 0.0))) {
      fail_stage(result, owner,
                 "round " + std::to_string(iteration) +
                     " found fewer than 7 trusted correspondences; the registration stopped at "
                     "the pose of the round before (no overlap, or a wrong start pose)");
      result.iterations.push_back(record);
      break;
    }
    RigidFitter fitter;
    std::string skipped;
    fitter.set_warning_sink([&skipped](const std::string& cause) { skipped = cause; });
    if (pull_landmarks) {
      append_landmarks(floating, round, anchors, landmark_targets, options.landmark_weight, moved,
                       fit_corresponding, fit_weights);
      fitter.set_input_data(fit_corresponding, fit_weights);
    } else {
      moved = floating;
      fitter.set_input_data(round.corresponding(), round.weights());
    }
    const PointFeatures& pairs = pull_landmarks ? fit_corresponding : round.corresponding();
    const WeightVector& pair_weights = pull_landmarks ? fit_weights : round.weights();
    const char* remark = "";
    bool fitted = usable;
    Eigen::Matrix4d step = Eigen::Matrix4d::Identity();
    double residual = 0.0;
    // Accelerated point-to-point rounds: the step they extrapolate and the distance it estimates
    // from the fixed point (negative: no estimate, the planes leave the pose undetermined).
    Eigen::Matrix4d image = Eigen::Matrix4d::Identity();
    double estimate = -1.0;
    if (usable) {
      PlaneFit plane;
      if (to_planes || point_steps) {
        // The residual of the accelerated point-to-plane rounds' safeguard is the planes' one,
        // whichever fit the round takes: it is what the rounds lower. The point-to-point rounds
        // take their Newton step from the same sums.
        plane = fit_to_planes(moved, pairs, pair_weights, pull_landmarks ? anchors.size() : 0,
                              options.scaling);
        residual = plane.residual;
      }
      if (point_steps) {
        if (newton && plane.solved && usable_similarity(plane.point_step)) {
          image = plane.point_step;
          estimate = largest_move(floating, plane.point_step);
          residual = estimate;
          // When the first Newton step leaves the pose estimated farther from the fixed point than
          // it found it, the planes do not describe how these correspondences move (they follow
          // the points instead of sliding along the surface, as on a copy of the target's own
          // vertices): the rounds go on with plain steps. Once the estimates have not come below
          // their lowest for a few rounds, the correspondences' small jumps from pose to pose
          // dominate them: the rounds end with plain steps, whose test needs no estimate.
          if (estimate < lowest_estimate) {
            lowest_estimate = estimate;
            rounds_since_lowest = 0;
          } else {
            ++rounds_since_lowest;
          }
          if ((newton_from >= 0.0 && estimate > newton_from) ||
              rounds_since_lowest >= newton_patience) {
            newton = false;
            estimate = -1.0;
          }
        }
        if (estimate < 0.0) residual = weighted_mean_square(moved, pairs, pair_weights);
      }
      if (to_planes && plane.solved) {
        step = damping.step(plane, options.scaling);
        moved.conservativeResize(n, Eigen::NoChange);
        apply_similarity(moved, step);
      } else {
        if (to_planes) remark = "   (point to point: the planes leave the pose undetermined)";
        fitter.set_floating_features(moved);
        fitter.set_parameters(options.scaling);
        fitter.update();
        if (pull_landmarks) moved.conservativeResize(n, Eigen::NoChange);
        step = fitter.transformation().cast<double>();
      }
      fitted = usable_similarity(step) && !fitter.skipped();
      if (estimate < 0.0) image = step;
    }
    bool converged = false;
    if (point_steps) {
      // Newton steps and plain steps are extrapolated apart: a change of kind starts afresh.
      const int memory = estimate >= 0.0 ? point_step_memory : acceleration_memory;
      if (memory != pose_memory) {
        pose->restart(memory);
        pose_memory = memory;
      }
      if (fitted) shift = largest_shift(moved, floating);
      // This round's pose is within the tolerance of the fixed point when its plain step and
      // its estimate (where there is one) both are; the rounds have converged when two rounds
      // running say so, which one chance small estimate cannot fake.
      const double limit = options.tolerance * diagonal;
      const bool within = fitted && shift <= limit && estimate <= limit;
      converged = within && within_before;
      within_before = within;
    }
    const Eigen::Matrix4d& extrapolated = point_steps ? image : step;
    if (converged) {
      // The rounds end on the plain step, as the plain rounds would from here.
      pose->settle(step);
      last_rejected = false;
    } else if (pose && pose->rejects(fitted ? &extrapolated : nullptr, residual)) {
      // The extrapolated pose is estimated farther from the fixed point (Newton steps) or explains
      // the surfaces worse (plain steps) than the pose it came from, or cannot be fitted: back to
      // the step from there.
      pose->fall_back();
      remark = "   (extrapolation rejected)";
      last_rejected = true;
    } else {
      last_rejected = false;
      if (!fitted) {
        report_unusable_fit(step, skipped, iteration, result);
        result.iterations.push_back(record);
        break;
      }
      if (!point_steps) shift = largest_shift(moved, floating);
      if (point_steps || (pose && shift > options.tolerance * diagonal)) {
        if (pose->on_trial()) remark = "   (extrapolated)";
        pose->advance(extrapolated, residual);
        if (point_steps) newton_from = iteration == 1 ? estimate : -1.0;
      } else if (pose) {
        // The last round ends on its plain step, the fixed point of the plain rounds.
        pose->settle(step);
      } else {
        transformation = step * transformation;
        floating.swap(moved);
      }
    }
    if (pose) {
      pose->apply(floating);
      transformation = pose->transformation() * start_transformation;
    }
    if (!floating.leftCols<3>().allFinite() || !transformation.allFinite()) {
      // Never handed on: the pose of the round before, from the caller's vertices again.
      transformation = good_transformation;
      floating = features_in_frame(floating_vertices, floating_faces, frame);
      apply_similarity(floating, transformation);
      fail_stage(result, owner,
                 "round " + std::to_string(iteration) +
                     " moved the floating points to non-finite positions (single precision "
                     "overflowed); the registration stopped at the pose of the round before");
      result.iterations.push_back(record);
      break;
    }
    // A plain round moved the points by its step, whose shift the test below reads.
    record.largest_shift = (pose ? largest_shift(floating, round_start) : shift) / frame.scale();
    if (estimate > shift) shift = estimate;
    if (!scale_reported && scale_ran_away(scale_of(transformation), start_scale)) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "round %d: the fitted scale ran away to %.3g times that of the start pose; "
                    "the result is probably wrong",
                    iteration, scale_of(transformation) / start_scale);
      report_warning(result, owner, text);
      scale_reported = true;
    }
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.iterations.push_back(record);
    if (options.verbose) {
      char line[200];
      std::snprintf(line, sizeof line, "rigid     %3d   rms %10.4g   inliers %5.1f %%   %6.3f s%s",
                    iteration, record.rms, 100.0 * record.inlier_share, record.seconds, remark);
      send_stage_message(MessageKind::progress, line);
    }
    if (callback && !callback(record, frame.from_frame(floating.leftCols<3>()))) {
      result.stop_reason = StopReason::stopped_by_caller;
      break;
    }
    if (point_steps ? converged : shift <= options.tolerance * diagonal) {
      result.stop_reason = StopReason::converged;
      break;
    }
  }
  if (last_rejected && result.stop_reason != StopReason::failed) {
    // The rounds ended on a pose no round has matched yet: match it once, so that the inlier
    // share and weights returned belong to the pose returned.
    round.update(floating, floating_flags, target, settings);
    result.inlier_share = round.inlier_share();
    result.inlier_weights = round.weights();
  } else if (!result.iterations.empty()) {
    result.inlier_share = result.iterations.back().inlier_share;
    result.inlier_weights = round.weights();
  }
  if (result.stop_reason == StopReason::iteration_cap) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "reached the iteration cap (%d rounds) before converging: the last round %s "
                  "%.2g of the diagonal (tolerance %.2g)",
                  options.iterations,
                  point_steps ? "still put a point an estimated" : "still moved a point by",
                  diagonal > 0.0 ? shift / diagonal : 0.0, options.tolerance);
    report_warning(result, owner, text);
  }
  report_repeated(result, owner, repeated);
  judge_outcome(result, owner, nullptr, floating);
  result.transformation = frame.to_caller(transformation);
  result.vertices = frame.from_frame(floating.leftCols<3>());
  keep_result_finite(result, owner, floating_vertices);
  return result;
}

}  // namespace registration
