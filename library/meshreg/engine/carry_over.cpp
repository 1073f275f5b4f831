/*
 * Maps points through a finished registration by blending the movement of nearby template
 * vertices. Arguments are checked first; one pass then applies the rigid matrix, a single batch
 * search finds neighbours among the rigid vertices, and a last pass displaces each point. The two
 * vertex matrices are paired by row, so one neighbour index reads a vertex before and after the
 * non-rigid stage.
 */
#include "meshreg/engine/carry_over.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "meshreg/core/registration_error.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {
namespace {

constexpr const char* owner = "carry_over";

void require_finite(const VertexMatrix& values, const char* role) {
  if (!values.allFinite()) {
    throw RegistrationError(std::string(owner) + ":nonFinite",
                            std::string("The ") + role + " hold NaN or Inf.");
  }
}

}  // namespace

VertexMatrix carry_over(const VertexMatrix& points, const Eigen::Matrix4d& rigid_transformation,
                        const VertexMatrix& rigid_vertices, const VertexMatrix& registered_vertices,
                        const TriangleIndices& template_faces, const NonrigidOptions& options) {
  validate_options(options);
  check_registration_mesh(owner, "template", rigid_vertices, template_faces, 1);
  // The blend subtracts rows of equal index, so a shorter registered matrix would be read past its
  // end.
  if (registered_vertices.rows() != rigid_vertices.rows()) {
    throw RegistrationError(std::string(owner) + ":argumentSize",
                            "The registered vertices must be as many as the rigid ones (" +
                                std::to_string(rigid_vertices.rows()) + "); got " +
                                std::to_string(registered_vertices.rows()) + ".");
  }
  require_finite(points, "points");
  require_finite(registered_vertices, "registered vertices");
  if (!rigid_transformation.allFinite()) {
    throw RegistrationError(std::string(owner) + ":nonFinite",
                            "The transformation holds NaN or Inf.");
  }

  const Eigen::Index n = rigid_vertices.rows();
  // Sigma follows the template's own edge length, which keeps the blend independent of units: a
  // smoothing_sigma of 3 with edges averaging 2 gives 6.
  const double edge = mean_edge_length(rigid_vertices, template_faces);
  const double sigma = options.smoothing_sigma * edge;
  // A small template cannot supply more neighbours than it has vertices: 10 wanted from 4 gives 4.
  const auto k = static_cast<size_t>(std::min<Eigen::Index>(options.smoothing_neighbours, n));

  VertexMatrix moved(points.rows(), 3);
  for (Eigen::Index p = 0; p < points.rows(); ++p) {
    const Eigen::Vector4d point(points(p, 0), points(p, 1), points(p, 2), 1.0);
    moved.row(p) = (rigid_transformation * point).head<3>().cast<float>().transpose();
  }

  NearestNeighbourIndex<3> index;
  index.set_reference_points(rigid_vertices);
  index.set_query_points(moved);
  index.set_neighbour_count(k);
  index.find_neighbours();
  const auto& neighbours = index.neighbour_indices();

  VertexMatrix landed(points.rows(), 3);
  for (Eigen::Index p = 0; p < points.rows(); ++p) {
    const Eigen::Vector3d at = moved.row(p).cast<double>().transpose();
    auto squared_distance = [&](int32_t v) {
      return (rigid_vertices.row(v).cast<double>().transpose() - at).squaredNorm();
    };
    // Column 0 is taken as the closest vertex, which relies on the index listing neighbours
    // nearest first.
    const int32_t nearest = neighbours(p, 0);
    // Within a thousandth of an edge, or within the rounding of single-precision positions this
    // far from the origin, a point is on the vertex.
    const double coincident = std::max(
        1e-3 * edge, 8.0 * std::numeric_limits<float>::epsilon() * at.cwiseAbs().maxCoeff());
    // With a mean edge of 2 the first bound is 0.002; at a coordinate of 10000 the rounding bound,
    // about 0.0095, takes over.
    if (std::sqrt(squared_distance(nearest)) <= coincident) {
      landed.row(p) = registered_vertices.row(nearest);
      continue;
    }
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    double total = 0.0;
    for (size_t j = 0; j < k; ++j) {
      const int32_t v = neighbours(p, static_cast<Eigen::Index>(j));
      // A vertex one sigma away weighs about 0.61. Beyond roughly 39 sigma the exponential
      // underflows to 0, so total can be 0 and the division below needs its guard.
      const double weight = std::exp(-squared_distance(v) / (2.0 * sigma * sigma));
      sum +=
          weight * (registered_vertices.row(v) - rigid_vertices.row(v)).cast<double>().transpose();
      total += weight;
    }
    const Eigen::Vector3d displacement =
        total > 0.0
            ? Eigen::Vector3d(sum / total)
            : Eigen::Vector3d((registered_vertices.row(nearest) - rigid_vertices.row(nearest))
                                  .cast<double>()
                                  .transpose());
    landed.row(p) = (at + displacement).cast<float>().transpose();
  }
  return landed;
}

}  // namespace meshreg
