/*
 * Runs the rigid stage a second time from the runner-up pose of an ambiguous start and picks
 * between the two finished results. The floating vertices are moved by the rival pose first,
 * registered with the start search switched off, and compared with the chosen run by the last
 * record of each. Until that comparison is won, the second run's messages are held back, so a
 * losing rival leaves no trace in the result or the sink.
 */
#include "meshreg/engine/rigid/rival_start.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "meshreg/engine/rigid/rigid_registration.h"

namespace meshreg {
namespace {

// Inlier shares closer than this are about equal.
constexpr double share_margin = 0.02;
// A rival about as good must end at most this share of the chosen run's RMS distance.
constexpr double closer_ratio = 0.8;
// RMS distances closer than this, in mean edge lengths of the target, count as equal.
constexpr double least_rms_difference = 0.01;

// Computes in double and narrows to float only at the end, so large offsets lose no more than one
// rounding.
VertexMatrix moved_by(const VertexMatrix& vertices, const Eigen::Matrix4d& pose) {
  VertexMatrix moved(vertices.rows(), 3);
  for (Eigen::Index r = 0; r < vertices.rows(); ++r) {
    const Eigen::Vector3d p = vertices.row(r).cast<double>().transpose();
    moved.row(r) =
        (pose.topLeftCorner<3, 3>() * p + pose.topRightCorner<3, 1>()).cast<float>().transpose();
  }
  return moved;
}

}  // namespace

bool ended_closer(const RegistrationResult& rival, const RegistrationResult& chosen,
                  double resolution) {
  // The rival is tested first, so when both runs failed the chosen one stays.
  if (rival.stop_reason == StopReason::failed || rival.iterations.empty()) return false;
  if (chosen.stop_reason == StopReason::failed || chosen.iterations.empty()) return true;
  const IterationRecord& a = rival.iterations.back();
  const IterationRecord& b = chosen.iterations.back();
  // With shares 0.90 against 0.85 the rival passes 0.87 and needs only an RMS no larger, within
  // the resolution. With 0.86 against 0.85 it must be below 0.8 times the chosen RMS and also
  // lower by more than the resolution.
  if (a.inlier_share > b.inlier_share + share_margin) return a.rms <= b.rms + resolution;
  return a.inlier_share >= b.inlier_share - share_margin && a.rms < closer_ratio * b.rms &&
         b.rms - a.rms > resolution;
}

RegistrationResult keep_closer_start(RegistrationResult chosen, const RivalStart& rival,
                                     const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const RigidOptions& options,
                                     const IterationCallback& callback, MessageSink* messages) {
  if (chosen.stop_reason == StopReason::stopped_by_caller) return chosen;
  RigidOptions local = options;
  // The vertices already stand at the rival pose; a new search or centroid alignment would move
  // them off it.
  local.global_start = false;
  local.align_centroids = false;
  const int rounds_before = static_cast<int>(chosen.iterations.size());
  IterationCallback numbered_on;
  // Left empty without a callback, because a wrapper would call an empty function. After 12
  // earlier rounds, the rival's round 0 is shown as 12.
  if (callback) {
    numbered_on = [&](const IterationRecord& record, const VertexMatrix& vertices) {
      IterationRecord shown = record;
      shown.iteration += rounds_before;
      return callback(shown, vertices);
    };
  }
  MessageList rival_messages;
  RegistrationResult other = register_rigid(moved_by(floating_vertices, rival.pose), floating_faces,
                                            target, local, numbered_on, nullptr, &rival_messages);
  if (other.stop_reason == StopReason::stopped_by_caller) return chosen;
  // The frame's scale turns caller's units into edge lengths, so dividing by it goes back: at
  // scale 0.5 the resolution is 0.02.
  const double resolution = least_rms_difference / target.frame().scale();
  if (!ended_closer(other, chosen, resolution)) return chosen;
  // The rival pose stands on the right because it acts first on the vertices as given.
  other.transformation = other.transformation * rival.pose;
  char line[400];
  std::snprintf(line, sizeof line,
                "the rounds from the pose %.0f degrees away ended closer to the target (RMS %.4g "
                "against %.4g, inlier share %.2f against %.2f) and were kept instead of the "
                "first choice",
                rival.degrees, other.iterations.back().rms, chosen.iterations.back().rms,
                other.iterations.back().inlier_share, chosen.iterations.back().inlier_share);
  // The start's own warning (ambiguous), the choice, then what the kept rounds said.
  std::vector<std::string> warnings = {rival.warning, line};
  if (messages) {
    messages->receive(Message{MessageKind::warning, "rigid", line});
    for (const Message& m : rival_messages.messages()) messages->receive(m);
  }
  for (std::string& w : other.warnings) warnings.push_back(std::move(w));
  other.warnings = std::move(warnings);
  return other;
}

}  // namespace meshreg
