#pragma once

// Pins the landmarks after the non-rigid steps. The steps pull a landmark's vertices towards its
// target, but their smoothing shares that pull with the neighbours, so the landmark stops short of
// its target by most of a large offset. What remains is taken up by a smooth field that is exactly
// the remaining offset at every landmark and fades with a Gaussian of the distance around them.

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/landmarks.h"

namespace meshreg {

// Moves the positions of `floating` (N x 6, positions and normals; normals recomputed from
// `faces`) by the Gaussian field of width `width` (in the positions' units) that takes every
// landmark's anchored point to its row of `targets` (landmark_targets_in_frame). Returns the
// largest remaining offset of a landmark before the move.
double pin_landmarks(PointFeatures& floating, const TriangleIndices& faces,
                     const LandmarkAnchors& anchors, const PointFeatures& targets, double width);

}  // namespace meshreg
