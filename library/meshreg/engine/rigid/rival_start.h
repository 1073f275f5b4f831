#pragma once

// A global start that cannot tell two poses far apart (a nearly symmetric shape: an egg, a bone,
// a head without features) chooses between them on samples, and a few sample rounds may rank a
// flipped pose first although the full rounds would end farther from the target with it. The
// rounds are therefore run again from the runner-up, and the pose that ends clearly closer to the
// target is kept.

#include <Eigen/Core>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/registration_result.h"

namespace meshreg {

// The runner-up of an ambiguous global start.
struct RivalStart {
  Eigen::Matrix4d pose;  // the similarity it starts from, on the floating vertices as given
                         // (caller's units)
  double degrees = 0.0;  // its angle from the chosen start
  std::string warning;   // the stage's warning that the start is ambiguous
};

// Whether the run `rival` ended clearly closer to the target than `chosen`, judged by their last
// rounds: it did not fail where `chosen` did not, and it explains about as much of the surfaces
// at a clearly smaller RMS distance, or clearly more at no larger distance. RMS distances that
// differ by less than `resolution` (caller's units) count as equal: two exact fits of a
// symmetric shape differ only by rounding.
bool ended_closer(const RegistrationResult& rival, const RegistrationResult& chosen,
                  double resolution);

// `chosen`, or the rounds from `rival` when they end closer (ended_closer, to a hundredth of the
// target's mean edge length), with the rival's records, its transformation from the vertices as
// given, and among its warnings the ambiguity's and one that says which was kept. The rival's
// rounds run with the options of `options` but no start search, and only when the caller did not
// stop the run; `callback` sees them after the first choice's, numbered on from them. Their
// messages reach `messages` only when they are kept.
RegistrationResult keep_closer_start(RegistrationResult chosen, const RivalStart& rival,
                                     const VertexMatrix& floating_vertices,
                                     const TriangleIndices& floating_faces,
                                     const PreparedTarget& target, const RigidOptions& options,
                                     const IterationCallback& callback, MessageSink* messages);

}  // namespace meshreg
