/*
 * Runs the non-rigid stage from raw meshes or from a target prepared beforehand. The raw form
 * prepares the target and hands over to the other, where a StageRunner holds the surface and the
 * result while NonrigidRounds deforms it. annealed_passes supplies the smoothing schedule for
 * those rounds.
 */
#include "meshreg/engine/nonrigid/nonrigid_registration.h"

#include <cmath>

#include "meshreg/engine/nonrigid/nonrigid_rounds.h"
#include "meshreg/engine/stage_messages.h"
#include "meshreg/engine/stage_runner.h"

namespace meshreg {
namespace {

constexpr const char* owner = "nonrigid_registration";

}  // namespace

int annealed_passes(int first, int last, int iteration, int iterations) {
  // Also keeps the division below from meeting iterations - 1 = 0 or first = 0.
  if (iterations <= 1 || first <= 0 || last <= 0) return last;
  const double fraction = static_cast<double>(iteration - 1) / static_cast<double>(iterations - 1);
  // From 100 to 1 over three steps, the fractions 0, 0.5 and 1 give 100, 10 and 1 passes.
  return static_cast<int>(
      std::round(first * std::pow(static_cast<double>(last) / first, fraction)));
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const VertexMatrix& target_vertices,
                                     const TriangleIndices& target_faces,
                                     const NonrigidOptions& options,
                                     const IterationCallback& callback, const Landmarks* landmarks,
                                     MessageSink* messages) {
  // Validated here too, so that bad options throw before the target is prepared.
  validate_options(options);
  const PreparedTarget target(target_vertices, target_faces, owner);
  return register_nonrigid(floating_vertices, floating_faces, target, options, callback, landmarks,
                           messages);
}

RegistrationResult register_nonrigid(const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const NonrigidOptions& options,
                                     const IterationCallback& callback, const Landmarks* landmarks,
                                     MessageSink* messages) {
  const StageMessages stage(messages, "nonrigid", owner);
  validate_options(options);
  StageRunner run(stage, floating_vertices, floating_faces, target, options, callback, landmarks);
  // The runner already holds the result for such meshes, so no rounds may be set up on them.
  if (run.unregistrable()) return run.take_result();
  NonrigidRounds rounds(run, options, landmarks);
  rounds.run();
  // rounds must still be alive here, because finish receives a pointer to its start surface.
  return run.finish(&rounds.start(), nullptr);
}

}  // namespace meshreg
