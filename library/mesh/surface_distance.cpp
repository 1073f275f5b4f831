#include "mesh/surface_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "modules/nearest_neighbour_index.h"

namespace registration {

Eigen::Vector3d closest_point_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                          const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  // Voronoi regions of the triangle's vertices, edges and face, in barycentric terms.
  const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Eigen::Vector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double denominator = d1 - d3;
    return denominator > 0 ? Eigen::Vector3d(a + (d1 / denominator) * ab) : a;
  }
  const Eigen::Vector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const double denominator = d2 - d6;
    return denominator > 0 ? Eigen::Vector3d(a + (d2 / denominator) * ac) : a;
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double denominator = (d4 - d3) + (d5 - d6);
    return denominator > 0 ? Eigen::Vector3d(b + ((d4 - d3) / denominator) * (c - b)) : b;
  }
  const double sum = va + vb + vc;
  if (!(sum > 0)) {
    // Degenerate (collinear) triangle: the nearest of its three edges.
    auto on_segment = [&p](const Eigen::Vector3d& s, const Eigen::Vector3d& e) {
      const Eigen::Vector3d d = e - s;
      const double length = d.squaredNorm();
      const double t = length > 0 ? std::clamp((p - s).dot(d) / length, 0.0, 1.0) : 0.0;
      return Eigen::Vector3d(s + t * d);
    };
    Eigen::Vector3d best = on_segment(a, b);
    for (const Eigen::Vector3d& q : {on_segment(b, c), on_segment(c, a)}) {
      if ((q - p).squaredNorm() < (best - p).squaredNorm()) best = q;
    }
    return best;
  }
  const double v = vb / sum, w = vc / sum;
  return a + ab * v + ac * w;
}

// Triangle centroids in a k-d tree. The nearest few centroids of a point give candidate triangles
// and an upper bound d on its distance; every triangle nearer than d has its centroid within
// d + reach (the largest centroid-to-corner distance), so once the farthest centroid examined lies
// beyond that, the candidates provably hold the nearest triangle. Points not yet settled are asked
// again with four times as many candidates.
struct SurfaceDistance::Search {
  std::vector<Eigen::Vector3d> a, b, c;
  VertexMatrix centroids;
  double reach = 0.0;
  NearestNeighbourIndex<3> index;
};

SurfaceDistance::SurfaceDistance(const VertexMatrix& vertices, const TriangleIndices& faces)
    : search_(std::make_unique<Search>()) {
  Search& s = *search_;
  const Eigen::Index m = faces.rows();
  s.a.resize(m);
  s.b.resize(m);
  s.c.resize(m);
  s.centroids.resize(m, 3);
  for (Eigen::Index t = 0; t < m; ++t) {
    s.a[t] = vertices.row(faces(t, 0)).transpose().cast<double>();
    s.b[t] = vertices.row(faces(t, 1)).transpose().cast<double>();
    s.c[t] = vertices.row(faces(t, 2)).transpose().cast<double>();
    s.centroids.row(t) = ((s.a[t] + s.b[t] + s.c[t]) / 3.0).transpose().cast<float>();
    const Eigen::Vector3d stored = s.centroids.row(t).transpose().cast<double>();
    for (const Eigen::Vector3d* corner : {&s.a[t], &s.b[t], &s.c[t]}) {
      s.reach = std::max(s.reach, (*corner - stored).norm());
    }
  }
  s.index.set_reference_points(s.centroids);
}

SurfaceDistance::~SurfaceDistance() = default;

Eigen::VectorXd SurfaceDistance::distances(const VertexMatrix& points) {
  Search& s = *search_;
  const size_t m = static_cast<size_t>(s.centroids.rows());
  Eigen::VectorXd result =
      Eigen::VectorXd::Constant(points.rows(), std::numeric_limits<double>::infinity());
  if (m == 0) return result;

  std::vector<Eigen::Index> pending(points.rows());
  for (Eigen::Index i = 0; i < points.rows(); ++i) pending[i] = i;
  // The search may miss a centroid within a relative margin of the last one it returns.
  const double margin = 1.0 + NearestNeighbourIndex<3>::search_tolerance;
  for (size_t k = std::min<size_t>(16, m); !pending.empty(); k = std::min(4 * k, m)) {
    VertexMatrix queries(pending.size(), 3);
    for (size_t q = 0; q < pending.size(); ++q) queries.row(q) = points.row(pending[q]);
    s.index.set_neighbour_count(k);
    s.index.set_query_points(queries);
    s.index.find_neighbours();

    std::vector<Eigen::Index> unsettled;
    for (size_t q = 0; q < pending.size(); ++q) {
      const Eigen::Vector3d p = queries.row(q).transpose().cast<double>();
      double best = std::numeric_limits<double>::infinity();
      for (size_t j = 0; j < k; ++j) {
        const int32_t t = s.index.neighbour_indices()(q, j);
        best = std::min(best, (closest_point_on_triangle(p, s.a[t], s.b[t], s.c[t]) - p).norm());
      }
      result(pending[q]) = best;
      const double farthest = s.index.neighbour_distances()(q, k - 1) / margin;
      const double needed = (best + s.reach) * (best + s.reach);
      if (k < m && !(farthest > needed)) unsettled.push_back(pending[q]);
    }
    pending.swap(unsettled);
  }
  return result;
}

}  // namespace registration
