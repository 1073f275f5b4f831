#pragma once

// What both stages do around their rounds: the checks of the inputs, the thread count, the
// floating features in the target's frame, the timing and record of each round with its line and
// the caller's callback, and the end of the stage (the counted warnings, the judgement of the
// outcome, the result in the caller's units).
//
// Usage: construct (checks, throws on inputs no stage can take), return take_result() when
// unregistrable(); then per round start_round(), fill in a record and finish_round() it, or
// fail() the stage with it; finally return finish().

#include <Eigen/Core>
#include <chrono>
#include <functional>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/registration_result.h"
#include "meshreg/engine/repeated_warnings.h"
#include "meshreg/engine/stage_messages.h"

namespace meshreg {

class StageRunner {
 public:
  // The text of a round's line, made only when the stage is verbose.
  using RoundLine = std::function<std::string(const IterationRecord&)>;

  // `stage`: where the stage's messages go and the owner its errors name. `threads`: the stage's
  // option (0: the count in force or one sized by the meshes).
  StageRunner(const StageMessages& stage, const VertexMatrix& floating_vertices,
              const TriangleIndices& floating_faces, const PreparedTarget& target, int neighbours,
              bool symmetric, int threads, bool verbose, const IterationCallback& callback,
              const Landmarks* landmarks);
  // The same with the settings of a stage's options (RigidOptions or NonrigidOptions).
  template <class Options>
  StageRunner(const StageMessages& stage, const VertexMatrix& floating_vertices,
              const TriangleIndices& floating_faces, const PreparedTarget& target,
              const Options& options, const IterationCallback& callback, const Landmarks* landmarks)
      : StageRunner(stage, floating_vertices, floating_faces, target, options.neighbours,
                    options.symmetric, options.threads, options.verbose, callback, landmarks) {}
  StageRunner(const StageRunner&) = delete;
  StageRunner& operator=(const StageRunner&) = delete;

  // True (the stage failed, the result holds the floating vertices as given) when the floating
  // mesh cannot be registered onto the target at all.
  bool unregistrable();

  // Starts the clock of a round.
  void start_round();
  // Ends a round: times it, records it, shows its line and asks the callback; false when the
  // caller stops the run.
  bool finish_round(IterationRecord& record, const RoundLine& line);
  // Ends the stage as failed by `text`, keeping the record of the round that failed.
  void fail(const std::string& text, const IterationRecord& record);
  // A warning about the stage's outcome.
  void warn(const std::string& text);
  // Each of `warnings` once, with its count.
  void warn_counted(const RepeatedWarnings& warnings);
  // A line that is neither progress nor a warning (how the stage started).
  void note(const std::string& line) const { stage_.send(MessageKind::note, line); }

  // The end of a stage that ran: counted warnings, the outcome judged (against the features it
  // started from, `start`, when given), the transformation (when given, in the frame) and the
  // vertices in the caller's units.
  RegistrationResult finish(const PointFeatures* start, const Eigen::Matrix4d* transformation);
  // The result as it stands (after unregistrable()).
  RegistrationResult take_result() { return std::move(result_); }

  // The floating features in the frame, as the rounds move them.
  PointFeatures& floating() { return floating_; }
  // The floating features as given, in the frame again.
  PointFeatures features_as_given() const;

  RegistrationResult& result() { return result_; }
  RepeatedWarnings& repeated() { return repeated_; }
  const LandmarkAnchors& anchors() const { return anchors_; }
  const PreparedTarget& target() const { return target_; }
  const UnitFrame& frame() const { return target_.frame(); }
  const TriangleIndices& floating_faces() const { return floating_faces_; }
  const char* owner() const { return stage_.owner(); }
  const StageMessages& messages() const { return stage_; }

 private:
  const StageMessages stage_;
  const VertexMatrix& floating_vertices_;
  const TriangleIndices& floating_faces_;
  const PreparedTarget& target_;
  const LandmarkAnchors anchors_;
  const ScopedThreadCount threads_;
  const bool verbose_;
  const IterationCallback& callback_;
  RegistrationResult result_;
  PointFeatures floating_;
  RepeatedWarnings repeated_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace meshreg
