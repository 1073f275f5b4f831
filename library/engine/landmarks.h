#pragma once

// Landmarks: a few known pairs of a template vertex and the target position it belongs at. They
// give the rigid stage its start (the similarity that fits them best, so no start pose search is
// needed and a symmetric shape cannot be taken the wrong way round) and, with the option
// landmark_weight, keep pulling their vertices towards their positions in both stages.

#include <Eigen/Core>
#include <cstdint>

#include "core/matrix_types.h"
#include "engine/unit_frame.h"

namespace registration {

struct Landmarks {
  Eigen::Matrix<int32_t, Eigen::Dynamic, 1> vertices;  // zero-based template vertex indices
  Eigen::Matrix<double, Eigen::Dynamic, 3> targets;  // one target position per row, caller's units
};

// Throws RegistrationError "<owner>:landmarkCount" (fewer than three pairs, or as many indices as
// positions not given), "<owner>:landmarkIndex" (an index outside 0 .. N-1 of the template's N
// vertices), "<owner>:nonFinite" (a NaN or Inf target position) or "<owner>:landmarkCollinear"
// (the template's landmark points or the target positions lie on one line or coincide, so no
// similarity is determined by them).
void check_landmarks(const char* owner, const Landmarks& landmarks,
                     const VertexMatrix& template_vertices);

// The landmark target positions in the frame (L x 6: positions, zero normals).
PointFeatures landmark_targets_in_frame(const Landmarks& landmarks, const UnitFrame& frame);

// The similarity (a rotation, never a reflection; with `scaling` also a uniform scale) that best
// fits the landmark vertices of `floating` onto `targets` (landmark_targets_in_frame), by least
// squares in double.
Eigen::Matrix4d landmark_similarity(const PointFeatures& floating, const Landmarks& landmarks,
                                    const PointFeatures& targets, bool scaling);

}  // namespace registration
