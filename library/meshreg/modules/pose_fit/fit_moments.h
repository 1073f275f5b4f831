#pragma once

#include <Eigen/Core>

namespace meshreg {

// Weighted first and second moments of two corresponding point sets a and b (rows of column-major
// position blocks), gathered stably: wherever the points lie, the centred sums come out as
// accurate as near the origin.
//
// The points are split into fixed chunks (boundaries depend on the point count only). Each chunk
// takes a reference point among its weighted points (the weighted mean of its first block with
// weight), then sums its points' offsets from it in single precision, block by block; the block
// sums are carried in double, shifted to one reference point (the first weighted chunk's mean) and
// added in chunk order. Chunks run on the threads in force (core/threads.h); the result is the same
// bit for bit for every thread count. Nothing is allocated.
struct FitMoments {
  double weight = 0.0;                               // W = sum w
  Eigen::Vector3d a_mean = Eigen::Vector3d::Zero();  // sum w a / W
  Eigen::Vector3d b_mean = Eigen::Vector3d::Zero();  // sum w b / W
  // sum w (a - a_mean) (b - b_mean)'
  Eigen::Matrix3d cross = Eigen::Matrix3d::Zero();
  // sum w |a - a_mean|^2
  double spread = 0.0;
  // The largest |coordinate| of any a, whatever its weight.
  float a_largest = 0.0f;
};

// a[i] and b[i] point to coordinate i of the n rows; w to the n weights. With W = 0 the means,
// cross and spread are 0.
FitMoments fit_moments(const float* const a[3], const float* const b[3], const float* w,
                       Eigen::Index n);

}  // namespace meshreg
