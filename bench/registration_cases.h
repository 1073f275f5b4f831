#pragma once

// Registration cases with a known answer, made from one mesh the way the demo makes its case: the
// template is the mesh decimated (so it samples the surface differently), deformed by a known
// smooth displacement and moved by a known similarity; every template vertex started on the
// surface, so its true position is known. Variants move the whole case far from the origin, turn
// the template further, cut away or punch holes into the target, or add noise to it.

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "meshreg/core/matrix_types.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg::bench {

struct Mesh {
  VertexMatrix vertices;
  TriangleIndices faces;
};

struct CaseSettings {
  std::string name;
  double rotation_degrees = 30.0;  // about a skew axis
  double deformation = 0.04;       // amplitude of the displacement, share of the diagonal
  double world_offset = 0.0;       // the whole case moved by this many diagonals
  double cut_share = 0.0;          // share of target vertices cut away by a plane
  double hole_share = 0.0;         // share of target vertices removed in round holes ...
  double hole_radius = 0.1;        // ... of this radius, share of the diagonal
  int hole_count = 0;              // or this many holes, whatever share they remove
  double noise = 0.0;              // Gaussian noise on the target, share of the diagonal (per axis)
};

struct RegistrationCase {
  Mesh target;            // what the registration sees
  Mesh clean_target;      // the full, noise-free target (same offset)
  VertexMatrix floating;  // the template as the registration gets it
  TriangleIndices floating_faces;
  VertexMatrix truth;       // true positions of the template vertices on the target
  Eigen::Matrix4d applied;  // the similarity that moved the (deformed) template
  double diagonal = 0.0;    // of the clean target
};

inline double diagonal_of(const VertexMatrix& v) {
  return (v.colwise().maxCoeff() - v.colwise().minCoeff()).cast<double>().norm();
}

// The vertices whose flag is set and the triangles all of whose corners are kept, renumbered.
inline Mesh kept_submesh(const Mesh& mesh, const std::vector<bool>& keep) {
  std::vector<int32_t> index(keep.size(), -1);
  int32_t count = 0;
  for (size_t v = 0; v < keep.size(); ++v)
    if (keep[v]) index[v] = count++;
  Mesh kept;
  kept.vertices.resize(count, 3);
  for (size_t v = 0; v < keep.size(); ++v)
    if (keep[v]) kept.vertices.row(index[v]) = mesh.vertices.row(static_cast<Eigen::Index>(v));
  std::vector<Eigen::Index> faces;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    bool inside = true;
    for (int c = 0; c < 3; ++c) inside = inside && keep[static_cast<size_t>(mesh.faces(f, c))];
    if (inside) faces.push_back(f);
  }
  kept.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int c = 0; c < 3; ++c)
      kept.faces(static_cast<Eigen::Index>(f), c) =
          index[static_cast<size_t>(mesh.faces(faces[f], c))];
  return kept;
}

// Standard normal numbers from a fixed seed, the same on every platform (Box-Muller on the raw
// 32-bit output; the standard distributions differ between libraries).
class Gaussian {
 public:
  explicit Gaussian(uint32_t seed) : engine_(seed) {}
  double uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }
  double operator()() {
    const double u = uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937 engine_;
};

inline Eigen::Matrix3d skew_rotation(double degrees) {
  return Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, -2, 1.5).normalized())
      .toRotationMatrix();
}

// `template_vertices` bounds the size of the decimated template.
inline RegistrationCase make_case(const Mesh& mesh, const CaseSettings& settings,
                                  size_t template_vertices = 3000) {
  RegistrationCase c;
  c.diagonal = diagonal_of(mesh.vertices);
  const double d = c.diagonal;
  const size_t size = std::min(
      template_vertices, static_cast<size_t>(0.4 * static_cast<double>(mesh.vertices.rows())));
  const DecimatedMesh decimated = decimate_mesh(mesh.vertices, mesh.faces, size);
  c.floating_faces = decimated.faces;
  const Eigen::Index n = decimated.vertices.rows();
  const Eigen::RowVector3d centre = decimated.vertices.cast<double>().colwise().mean();

  // A few long waves: the demo's displacement field.
  Eigen::MatrixXd deformed(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::RowVector3d p = decimated.vertices.row(i).cast<double>();
    const Eigen::RowVector3d r = (p - centre) / d;
    const Eigen::RowVector3d displacement(std::sin(2.1 * r.y() + 0.3),
                                          std::cos(1.7 * r.z() - 0.5) * r.x(),
                                          std::sin(1.9 * r.x() + 1.1));
    deformed.row(i) = p + settings.deformation * d * displacement;
  }

  const Eigen::Matrix3d rotation = skew_rotation(settings.rotation_degrees);
  const double scale = 1.15;
  const Eigen::Vector3d shift = 0.25 * d * Eigen::Vector3d(0.6, -0.5, 0.62);
  const Eigen::Vector3d offset = settings.world_offset * d * Eigen::Vector3d(0.6, -0.64, 0.48);
  c.applied.setIdentity();
  c.applied.topLeftCorner<3, 3>() = scale * rotation;
  c.applied.topRightCorner<3, 1>() =
      centre.transpose() + shift - scale * rotation * centre.transpose();

  c.floating.resize(n, 3);
  c.truth.resize(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Vector3d p = deformed.row(i).transpose();
    const Eigen::Vector3d q =
        scale * rotation * (p - centre.transpose()) + centre.transpose() + shift;
    c.floating.row(i) = (q + offset).cast<float>().transpose();
    c.truth.row(i) = (decimated.vertices.row(i).cast<double>() + offset.transpose()).cast<float>();
  }

  c.clean_target = mesh;
  for (Eigen::Index v = 0; v < mesh.vertices.rows(); ++v)
    c.clean_target.vertices.row(v) =
        (mesh.vertices.row(v).cast<double>() + offset.transpose()).cast<float>();

  const Eigen::Index count = mesh.vertices.rows();
  std::vector<bool> keep(static_cast<size_t>(count), true);
  if (settings.cut_share > 0.0) {
    // Everything beyond a plane across a skew direction.
    const Eigen::Vector3d direction = Eigen::Vector3d(0.3, 1.0, 0.2).normalized();
    std::vector<double> heights(static_cast<size_t>(count));
    for (Eigen::Index v = 0; v < count; ++v)
      heights[static_cast<size_t>(v)] = mesh.vertices.row(v).cast<double>() * direction;
    std::vector<double> sorted = heights;
    std::sort(sorted.begin(), sorted.end());
    const double limit =
        sorted[static_cast<size_t>((1.0 - settings.cut_share) * static_cast<double>(count - 1))];
    for (size_t v = 0; v < heights.size(); ++v) keep[v] = keep[v] && heights[v] <= limit;
  }
  if (settings.hole_share > 0.0 || settings.hole_count > 0) {
    // Round holes around random vertices until the share is removed or the count is punched.
    Gaussian random(7);
    Eigen::Index removed = 0;
    int holes = 0;
    const double radius = settings.hole_radius * d;
    auto more = [&] {
      if (settings.hole_count > 0) return holes < settings.hole_count;
      return static_cast<double>(removed) < settings.hole_share * static_cast<double>(count);
    };
    while (more()) {
      ++holes;
      const auto seed = static_cast<Eigen::Index>(random.uniform() * static_cast<double>(count));
      const Eigen::RowVector3f centre_of_hole = mesh.vertices.row(seed);
      for (Eigen::Index v = 0; v < count; ++v) {
        if (keep[static_cast<size_t>(v)] &&
            (mesh.vertices.row(v) - centre_of_hole).cast<double>().norm() < radius) {
          keep[static_cast<size_t>(v)] = false;
          ++removed;
        }
      }
    }
  }
  c.target = kept_submesh(c.clean_target, keep);
  if (settings.noise > 0.0) {
    Gaussian random(11);
    for (Eigen::Index v = 0; v < c.target.vertices.rows(); ++v)
      for (int a = 0; a < 3; ++a)
        c.target.vertices(v, a) =
            static_cast<float>(c.target.vertices(v, a) + settings.noise * d * random());
  }
  return c;
}

// Mean distance of `v` to the true positions, in % of the diagonal, over the template vertices
// whose true place lies on the target (`surface`, made from the target the registration saw): a
// cut or holes take the rest away, which the registration can only carry along.
inline double overlap_truth_error(const VertexMatrix& v, const RegistrationCase& c,
                                  SurfaceDistance& surface) {
  const Eigen::VectorXd truth_distances = surface.distances(c.truth);
  double sum = 0.0;
  Eigen::Index count = 0;
  for (Eigen::Index i = 0; i < c.truth.rows(); ++i) {
    if (truth_distances[i] > 0.005 * c.diagonal) continue;
    sum += (v.row(i) - c.truth.row(i)).cast<double>().norm();
    ++count;
  }
  return count > 0 ? 100.0 * sum / static_cast<double>(count) / c.diagonal : 0.0;
}

// The cases of the accuracy table, in its order.
inline std::vector<CaseSettings> standard_cases() {
  std::vector<CaseSettings> cases;
  auto add = [&](const std::string& name, auto change) {
    CaseSettings s;
    s.name = name;
    change(s);
    cases.push_back(s);
  };
  add("demo (30 deg, 4 % deformation)", [](CaseSettings&) {});
  add("world offset 1e3 diagonals", [](CaseSettings& s) { s.world_offset = 1e3; });
  for (const double angle : {45.0, 60.0, 90.0, 135.0, 180.0})
    add("rotation " + std::to_string(static_cast<int>(angle)) + " deg",
        [angle](CaseSettings& s) { s.rotation_degrees = angle; });
  add("40 % of target cut away", [](CaseSettings& s) { s.cut_share = 0.4; });
  add("holes (30 % of target)", [](CaseSettings& s) { s.hole_share = 0.3; });
  add("noise 0.5 %", [](CaseSettings& s) { s.noise = 0.005; });
  add("noise 1 %", [](CaseSettings& s) { s.noise = 0.01; });
  add("holes (8 of 5 % radius)", [](CaseSettings& s) {
    s.hole_count = 8;
    s.hole_radius = 0.05;
  });
  add("deformation 15 %", [](CaseSettings& s) { s.deformation = 0.15; });
  add("deformation 20 %", [](CaseSettings& s) { s.deformation = 0.2; });
  return cases;
}

}  // namespace meshreg::bench
