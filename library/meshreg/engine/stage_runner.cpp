/*
 * Holds what a stage shares between its rounds: the floating features in the target's frame, the
 * clock and the growing result. A stage asks unregistrable() first, then brackets each round with
 * start_round() and finish_round(), and ends with finish(), which judges the features and converts
 * them to the caller's units.
 */
#include "meshreg/engine/stage_runner.h"

#include <utility>

#include "meshreg/engine/run_warnings.h"
#include "meshreg/engine/stage_outcome.h"

namespace meshreg {

StageRunner::StageRunner(const StageMessages& stage, const VertexMatrix& floating_vertices,
                         const TriangleIndices& floating_faces, const PreparedTarget& target,
                         int neighbours, bool symmetric, int threads, bool verbose,
                         const IterationCallback& callback, const Landmarks* landmarks)
    : stage_(stage),
      floating_vertices_(floating_vertices),
      floating_faces_(floating_faces),
      target_(target),
      anchors_(check_stage_inputs(stage.owner(), floating_vertices, floating_faces, target,
                                  neighbours, symmetric, landmarks)),
      threads_(stage_thread_count(threads, floating_vertices, target)),
      verbose_(verbose),
      callback_(callback),
      floating_(features_in_frame(floating_vertices, floating_faces, target.frame())) {}

// On true the result is already marked failed and holds the vertices as given.
bool StageRunner::unregistrable() {
  const std::string cause =
      unregistrable_cause(floating_vertices_, floating_faces_, floating_, target_);
  if (cause.empty()) return false;
  fail_stage(stage_, result_, cause);
  result_.vertices = floating_vertices_;
  return true;
}

void StageRunner::start_round() {
  started_ = std::chrono::steady_clock::now();
}

bool StageRunner::finish_round(IterationRecord& record, const RoundLine& round_line) {
  record.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Recorded before the callback is asked, so a round at which the caller stops still counts among
  // the iterations.
  result_.iterations.push_back(record);
  if (verbose_) {
    const std::string line = round_line(record);
    stage_.send(MessageKind::progress, line);
  }
  // Positions are converted to the caller's units only when there is a callback to see them.
  if (callback_ && !callback_(record, frame().from_frame(floating_.leftCols<3>()))) {
    result_.stop_reason = StopReason::stopped_by_caller;
    return false;
  }
  return true;
}

// The failed round is recorded too, but neither its progress line nor the callback follows.
void StageRunner::fail(const std::string& text, const IterationRecord& record) {
  fail_stage(stage_, result_, text);
  result_.iterations.push_back(record);
}

void StageRunner::warn(const std::string& text) {
  report_warning(stage_, result_, text);
}

void StageRunner::warn_counted(const RepeatedWarnings& warnings) {
  report_repeated(stage_, result_, warnings);
}

RegistrationResult StageRunner::finish(const PointFeatures* start,
                                       const Eigen::Matrix4d* transformation) {
  // The order matters: the outcome is judged in the frame, where its limits are in edge lengths,
  // and the finite check comes last because it may replace both the vertices and the
  // transformation set before it.
  report_repeated(stage_, result_, repeated_);
  judge_outcome(stage_, result_, start, floating_);
  if (transformation) result_.transformation = frame().to_caller(*transformation);
  result_.vertices = frame().from_frame(floating_.leftCols<3>());
  keep_result_finite(stage_, result_, floating_vertices_);
  // Moves the result out, so finish() can be called only once.
  return std::move(result_);
}

// Computed afresh from the caller's mesh, since floating_ holds the current positions rather than
// the initial ones.
PointFeatures StageRunner::features_as_given() const {
  return features_in_frame(floating_vertices_, floating_faces_, frame());
}

}  // namespace meshreg
