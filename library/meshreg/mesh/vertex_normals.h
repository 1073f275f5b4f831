#pragma once

#include "meshreg/core/matrix_types.h"

namespace meshreg {

// Unit vertex normals: at every vertex the sum of the unit normals of its triangles, scaled to
// unit length; the zero vector where there is nothing to sum (an unused vertex, triangles without
// area). The winding sets the side: triangles running counter-clockwise seen from outside give
// outward normals.
//
// This is the one normal rule of a registration. The non-rigid step recomputes the normals of the
// moving surface from its triangles after every step with unit face normals summed, so the
// template's starting normals and the target's are made the same way: the normals compared by the
// correspondences and the inlier weights then mean the same thing on both surfaces and in every
// round. (Weighting by area differs from it only where triangle sizes vary sharply around a
// vertex.) Sums in double precision. Face indices must lie in 0 .. rows(vertices) - 1.
VertexMatrix vertex_normals(const VertexMatrix& vertices, const TriangleIndices& faces);

// The same on double-precision positions (the single-precision form rounds this result).
Eigen::Matrix<double, Eigen::Dynamic, 3> vertex_normals(
    const Eigen::Matrix<double, Eigen::Dynamic, 3>& vertices, const TriangleIndices& faces);

}  // namespace meshreg
