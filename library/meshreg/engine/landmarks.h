#pragma once

// Landmarks: a few known pairs of a template point and the target position it belongs at. They
// give the rigid stage its start (the similarity that fits them best, so no start pose search is
// needed and a symmetric shape cannot be taken the wrong way round) and, with the option
// landmark_weight, keep pulling their points towards their positions in both stages.
//
// A landmark is a template vertex or, given as a point, the closest point of the template's
// surface to it: a triangle and the barycentric weights of its corners, so that it moves with
// the surface. Internally both are anchors; a vertex is an anchor of weight 1 at one corner.

#include <Eigen/Core>
#include <cstdint>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/unit_frame.h"

namespace meshreg {

struct Landmarks {
  Eigen::Matrix<int32_t, Eigen::Dynamic, 1> vertices;  // zero-based template vertex indices
  // Instead of vertices: points on (or near) the template's surface, one per row, caller's units.
  Eigen::Matrix<double, Eigen::Dynamic, 3> points;
  Eigen::Matrix<double, Eigen::Dynamic, 3> targets;  // one target position per row, caller's units
};

// Where each landmark sits on the template: landmark i is the point weights(i, 0 .. 2) of the
// template vertices corners(i, 0 .. 2) (a vertex v: corners (v, v, v), weights (1, 0, 0)).
struct LandmarkAnchors {
  TriangleIndices corners;
  Eigen::Matrix<double, Eigen::Dynamic, 3> weights;
  Eigen::Index size() const { return corners.rows(); }
};

// A point landmark farther than this many mean edge lengths from the template's surface is
// refused: it was placed on another mesh or in other units.
constexpr double landmark_surface_tolerance = 3.0;

// Checks the landmarks against the template and anchors them on it. Throws RegistrationError
// "<owner>:landmarkCount" (fewer than three pairs, as many landmarks as positions not given, or
// both vertices and points given), "<owner>:landmarkIndex" (an index outside 0 .. N-1 of the
// template's N vertices), "<owner>:nonFinite" (a NaN or Inf point or target position),
// "<owner>:landmarkOffSurface" (a point farther than landmark_surface_tolerance mean edge lengths
// from the template's surface) or "<owner>:landmarkCollinear" (the template's landmark points or
// the target positions lie on one line or coincide, so no similarity is determined by them).
LandmarkAnchors anchor_landmarks(const char* owner, const Landmarks& landmarks,
                                 const VertexMatrix& template_vertices,
                                 const TriangleIndices& template_faces);

// The same checks, for a host that reports them before it starts anything.
void check_landmarks(const char* owner, const Landmarks& landmarks,
                     const VertexMatrix& template_vertices, const TriangleIndices& template_faces);

// The landmark target positions in the frame (L x 6: positions, zero normals).
PointFeatures landmark_targets_in_frame(const Landmarks& landmarks, const UnitFrame& frame);

// The landmarks' rows of `features` (positions and normals of the template's vertices): each the
// weighted sum of its anchor's corners, in double, rounded once. A vertex landmark's row is the
// vertex's row, bit for bit.
PointFeatures anchored_features(const PointFeatures& features, const LandmarkAnchors& anchors);

// The similarity (a rotation, never a reflection; with `scaling` also a uniform scale) that best
// fits the landmark points of `floating` onto `targets` (landmark_targets_in_frame), by least
// squares in double.
Eigen::Matrix4d landmark_similarity(const PointFeatures& floating, const LandmarkAnchors& anchors,
                                    const PointFeatures& targets, bool scaling);

}  // namespace meshreg
