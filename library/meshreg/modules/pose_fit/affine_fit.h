#pragma once

// The weighted least-squares affine map of one point set onto another: the stiffest deformation
// of the non-rigid stage, which takes up shear and stretch that a similarity cannot.

#include <Eigen/Core>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// The affine map x -> A x + t minimising sum w_i |A p_i + t - c_i|^2 + ridge * W * |A - I|^2 (W the
// weight sum, p the positions of `from`, c those of `to`; only the first three columns are read).
// The ridge, relative to the mean squared spread of the weighted points, keeps directions in which
// the points hardly extend (a flat patch) at the identity. Sums in double, in row order. Returns
// false, leaving `affine` unchanged, when fewer than 4 weights are positive, the weight sum is not
// positive and finite, or the solution is not finite.
bool fit_affine(const PointFeatures& from, const PointFeatures& to, const WeightVector& weights,
                double ridge, Eigen::Matrix4d& affine);

}  // namespace meshreg
