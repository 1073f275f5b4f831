#pragma once

// A start pose for the rigid rounds that does not depend on how the floating mesh was turned.
//
// Local rounds only find the pose whose basin they start in (about 45 degrees around the truth).
// The global start therefore tries many start poses: the current one, and the 60 rotations of an
// icosahedron's symmetry group set between the principal axes of both surfaces (which include
// every proper sign flip of the axes; the others cover shapes whose axes are not well defined),
// each with centroids and spreads matched. Each start is refined by a few cheap symmetric rounds
// on evenly spread samples of both surfaces; the best few are refined further on larger samples,
// each also larger and smaller, every trial until it settles (a pose still sliding along a partial
// target would lose to a wrong one that has settled).
//
// Starts are ranked by their symmetric inlier share (about equal shares by the RMS distance of
// the inlier pairs): the mean, over both surfaces, of the share of
// sample points that lie within a fixed distance (set by the target sample's spacing) of the other
// surface with normals that agree. It is bounded, does not reward shrinking the floating surface
// (the target then finds no partner) and does not require full overlap: a partial target still
// finds a partner for all its points. The current pose is kept unless another explains clearly
// more of both surfaces.
//
// A best start whose symmetric share stays below 0.6 is searched again for a partial overlap:
// at more scales, each held while the rounds settle, ranked by the overlap share (the share of the
// target's area that lies on the floating surface, which does not count the floating points
// beyond a partial target against a pose); it replaces the first choice when that share is
// clearly higher.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/repeated_warnings.h"

namespace meshreg {

struct GlobalStartSettings {
  bool scaling = true;
  Eigen::Index coarse_floating_samples = 150;
  Eigen::Index coarse_target_samples = 300;
  int coarse_rounds = 4;
  Eigen::Index fine_floating_samples = 500;
  Eigen::Index fine_target_samples = 1000;
  int fine_rounds = 12;
  int finalists = 4;               // besides the current pose
  double scale_step = 1.3;         // finalists are also tried this much larger and smaller
  int polish_rounds = 150;         // further sample rounds for each finalist at most ...
  double polish_tolerance = 1e-4;  // ... until none moves a point by this share of the size
  double keep_margin = 0.02;       // score another start must gain over the current pose
  double keep_degrees = 15.0;      // a current pose the samples turn less goes on as given
  double partial_share = 0.6;      // a best start below this symmetric share is searched again
  int partial_scale_steps = 2;     // ... at scale_step^k, k = -steps .. steps, each held fixed
};

struct GlobalStartResult {
  // Similarity on top of the current pose (floating positions to target positions, in the frame).
  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  double score = 0.0;  // symmetric inlier share of the chosen start, 0 .. 1
  // The best finalist whose rotation differs from the chosen one by more than 60 degrees (score 0
  // and angle 0 when there is none), and whether it explains the surfaces about as well (about
  // the same inlier share and RMS distance): the mark of a (nearly) symmetric shape.
  double rival_score = 0.0;
  double rival_degrees = 0.0;
  Eigen::Matrix4d rival_transformation = Eigen::Matrix4d::Identity();  // as `transformation`
  bool ambiguous = false;
  int starts = 0;  // start poses tried
  // Whether the search for a partial overlap chose the start; the scores above are then overlap
  // shares.
  bool partial_overlap = false;
  // Why sample fits were skipped (the trial then stays where it was), with how often.
  RepeatedWarnings skipped_fits;
};

// `floating` and `target`: N x 6 and M x 6 features (positions in the frame, unit normals);
// `target_flags` 0 on the target's rim; `area_ratio` the floating surface's area over the
// target's, both in the frame (it turns shares of sample points into shares of area).
GlobalStartResult find_global_start(const PointFeatures& floating, const PointFeatures& target,
                                    const WeightVector& target_flags, double area_ratio,
                                    const GlobalStartSettings& settings);

// The 60 rotations of the icosahedron, the identity first.
const std::vector<Eigen::Matrix3d>& icosahedral_rotations();

// Angle in degrees of the rotation that takes the rotational part of `a` to that of `b` (scales
// removed).
double rotation_angle_between(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b);

}  // namespace meshreg
