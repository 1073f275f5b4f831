#pragma once

// An evenly spread subset of a surface's vertices, for the cheap rounds that compare many start
// poses: one vertex per occupied cell of a cubic grid whose cell size is tuned until about the
// wanted number of cells is occupied. Unlike every k-th vertex, it does not follow the mesh's
// sampling density (a decimated template is dense where the surface is detailed).

#include <vector>

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Rows of `features` (the vertex nearest its cell's centre, cells in order of their first vertex),
// about `count` of them; every row when the surface has no more than `count` vertices.
std::vector<Eigen::Index> spread_sample(const PointFeatures& features, Eigen::Index count);

// The given rows of `features`.
PointFeatures sample_rows(const PointFeatures& features, const std::vector<Eigen::Index>& rows);

}  // namespace meshreg
