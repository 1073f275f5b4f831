#include "optimal_step_nicp.h"

#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "meshreg/mesh/rim_vertices.h"
#include "meshreg/mesh/surface_distance.h"
#include "meshreg/mesh/vertex_normals.h"

namespace meshreg::bench {
namespace {

using SparseD = Eigen::SparseMatrix<double>;
using Triplets = std::vector<Eigen::Triplet<double>>;

std::vector<std::pair<int32_t, int32_t>> unique_edges(const TriangleIndices& faces) {
  std::set<std::pair<int32_t, int32_t>> edges;
  for (Eigen::Index f = 0; f < faces.rows(); ++f)
    for (int c = 0; c < 3; ++c) {
      const int32_t a = faces(f, c);
      const int32_t b = faces(f, (c + 1) % 3);
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  return {edges.begin(), edges.end()};
}

// (M kron G)^T (M kron G): for every edge (i, j) and coordinate k of the affine block, the
// difference of X's rows 4i+k and 4j+k, weighted by G's k-th entry.
SparseD stiffness_matrix(const std::vector<std::pair<int32_t, int32_t>>& edges, Eigen::Index n,
                         double gamma) {
  Triplets entries;
  entries.reserve(edges.size() * 16);
  for (const auto& [i, j] : edges)
    for (int k = 0; k < 4; ++k) {
      const double g = k == 3 ? gamma * gamma : 1.0;
      const Eigen::Index a = 4 * i + k;
      const Eigen::Index b = 4 * j + k;
      entries.emplace_back(a, a, g);
      entries.emplace_back(b, b, g);
      entries.emplace_back(a, b, -g);
      entries.emplace_back(b, a, -g);
    }
  SparseD k(4 * n, 4 * n);
  k.setFromTriplets(entries.begin(), entries.end());
  return k;
}

// Target points closest to the deformed template and their trust: 0 where the closest point lies
// on the target's rim (a template region the scan does not cover would otherwise be dragged onto
// its edge) or where the surface normals disagree by more than the limit.
void correspondences(const Eigen::MatrixXd& deformed, const TriangleIndices& faces,
                     const SurfaceDistance& surface, const VertexMatrix& target,
                     const TriangleIndices& target_faces, const std::vector<bool>& target_rim,
                     double cos_limit, Eigen::MatrixXd& closest, Eigen::VectorXd& weights) {
  const VertexMatrix points = deformed.cast<float>();
  const ClosestSurfacePoints found = surface.closest_points(points);
  const VertexMatrix normals = vertex_normals(points, faces);
  const Eigen::Index n = deformed.rows();
  closest.resize(n, 3);
  weights.setOnes(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const int32_t t = found.triangles(i);
    if (t < 0) {
      closest.row(i) = deformed.row(i);
      weights(i) = 0.0;
      continue;
    }
    Eigen::RowVector3d q = Eigen::RowVector3d::Zero();
    bool on_rim = true;
    for (int c = 0; c < 3; ++c) {
      const int32_t v = target_faces(t, c);
      q += found.barycentric(i, c) * target.row(v).cast<double>();
      if (found.barycentric(i, c) > 0.0 && !target_rim[static_cast<size_t>(v)]) on_rim = false;
    }
    closest.row(i) = q;
    const Eigen::Vector3d a = target.row(target_faces(t, 0)).cast<double>().transpose();
    const Eigen::Vector3d b = target.row(target_faces(t, 1)).cast<double>().transpose();
    const Eigen::Vector3d c = target.row(target_faces(t, 2)).cast<double>().transpose();
    const Eigen::Vector3d face_normal = (b - a).cross(c - a).normalized();
    const double agreement = face_normal.dot(normals.row(i).cast<double>().transpose());
    if (on_rim || !(agreement >= cos_limit)) weights(i) = 0.0;
  }
}

}  // namespace

VertexMatrix optimal_step_nicp(const VertexMatrix& template_vertices,
                               const TriangleIndices& template_faces,
                               const VertexMatrix& target_vertices,
                               const TriangleIndices& target_faces, const NicpOptions& options) {
  const Eigen::Index n = template_vertices.rows();
  // Everything in coordinates centred on the template and scaled to its diagonal, so that the
  // stiffness schedule means the same on every mesh.
  const Eigen::RowVector3d centre = template_vertices.cast<double>().colwise().mean();
  const double size =
      (template_vertices.colwise().maxCoeff() - template_vertices.colwise().minCoeff())
          .cast<double>()
          .norm();
  auto to_unit = [&](const VertexMatrix& v) {
    Eigen::MatrixXd u = v.cast<double>();
    u.rowwise() -= centre;
    return Eigen::MatrixXd(u / size);
  };
  const Eigen::MatrixXd source = to_unit(template_vertices);
  const VertexMatrix target = to_unit(target_vertices).cast<float>();
  const SurfaceDistance surface(target, target_faces);
  const std::vector<bool> target_rim = rim_vertices(target_faces, target.rows());
  const double cos_limit = std::cos(options.normal_angle_degrees * M_PI / 180.0);

  const SparseD stiffness = stiffness_matrix(unique_edges(template_faces), n, options.gamma);
  Eigen::MatrixXd x = Eigen::MatrixXd::Zero(4 * n, 3);  // every vertex starts at the identity
  for (Eigen::Index i = 0; i < n; ++i) x.block<3, 3>(4 * i, 0).setIdentity();
  auto deform = [&](const Eigen::MatrixXd& affine) {
    Eigen::MatrixXd out(n, 3);
    for (Eigen::Index i = 0; i < n; ++i)
      out.row(i) = source.row(i) * affine.block<3, 3>(4 * i, 0) + affine.row(4 * i + 3);
    return out;
  };

  Eigen::MatrixXd deformed = source;
  Eigen::MatrixXd closest;
  Eigen::VectorXd weights;
  Eigen::SimplicialLDLT<SparseD> solver;
  bool analysed = false;
  for (const double alpha : options.stiffness) {
    for (int step = 0; step < options.steps_per_stiffness; ++step) {
      correspondences(deformed, template_faces, surface, target, target_faces, target_rim,
                      cos_limit, closest, weights);
      // Normal equations: alpha^2 K + D^T W^2 D, with D^T W^2 D block diagonal (every 4 x 4
      // block stored, zero or not, so the pattern stays the one analysed).
      Triplets entries;
      entries.reserve(static_cast<size_t>(16 * n));
      Eigen::MatrixXd right = Eigen::MatrixXd::Zero(4 * n, 3);
      for (Eigen::Index i = 0; i < n; ++i) {
        Eigen::Vector4d v;
        v << source.row(i).transpose(), 1.0;
        const double w2 = weights(i) * weights(i);
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) entries.emplace_back(4 * i + r, 4 * i + c, w2 * v(r) * v(c));
        right.block<4, 3>(4 * i, 0) = w2 * v * closest.row(i);
      }
      SparseD data(4 * n, 4 * n);
      data.setFromTriplets(entries.begin(), entries.end());
      const SparseD system = SparseD(alpha * alpha * stiffness) + data;
      if (!analysed) {
        solver.analyzePattern(system);
        analysed = true;
      }
      solver.factorize(system);
      if (solver.info() != Eigen::Success) break;
      x = solver.solve(right);
      const Eigen::MatrixXd next = deform(x);
      const double moved = (next - deformed).rowwise().norm().maxCoeff();
      deformed = next;
      if (moved < options.tolerance) break;
    }
  }
  Eigen::MatrixXd out = deformed * size;
  out.rowwise() += centre;
  return out.cast<float>();
}

}  // namespace meshreg::bench
