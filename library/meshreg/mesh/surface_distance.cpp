#include "meshreg/mesh/surface_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"
#include "meshreg/spatial/triangle_bvh.h"

namespace meshreg {
namespace {

// Points per parallel chunk. Each point's answer depends on that point alone, so no split can
// change a result; the chunks are fixed all the same and large enough to keep scheduling cheap.
constexpr Eigen::Index chunk_size = 512;

// Runs body(i) for every i in [0, n) on thread_count() threads.
template <class Body>
void for_each_point(Eigen::Index n, const Body& body) {
  for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) body(static_cast<Eigen::Index>(i));
  });
}

}  // namespace

struct SurfaceDistance::Search {
  TriangleBvh tree;
};

SurfaceDistance::SurfaceDistance(const VertexMatrix& vertices, const TriangleIndices& faces)
    : search_(std::make_unique<Search>(Search{TriangleBvh(vertices, faces)})) {}

SurfaceDistance::~SurfaceDistance() = default;

Eigen::VectorXd SurfaceDistance::distances(const VertexMatrix& points) const {
  Eigen::VectorXd result(points.rows());
  const TriangleBvh& tree = search_->tree;
  for_each_point(points.rows(), [&](Eigen::Index i) {
    const Eigen::Vector3d p = points.row(i).transpose().cast<double>();
    result(i) = std::sqrt(tree.closest_point(p).squared_distance);
  });
  return result;
}

ClosestSurfacePoints SurfaceDistance::closest_points(const VertexMatrix& points) const {
  ClosestSurfacePoints result;
  const Eigen::Index n = points.rows();
  result.triangles.resize(n);
  result.barycentric.resize(n, 3);
  result.distances.resize(n);
  const TriangleBvh& tree = search_->tree;
  for_each_point(n, [&](Eigen::Index i) {
    const Eigen::Vector3d p = points.row(i).transpose().cast<double>();
    const TriangleBvh::Hit hit = tree.closest_point(p);
    result.triangles(i) = hit.triangle;
    result.distances(i) = std::sqrt(hit.squared_distance);
    if (hit.triangle >= 0) {
      result.barycentric.row(i) = hit.closest.barycentric.transpose();
    } else {
      result.barycentric.row(i).setConstant(std::numeric_limits<double>::quiet_NaN());
    }
  });
  return result;
}

}  // namespace meshreg
