/*
 * Packs a surface into JSON for drawing: it decimates when there are more vertices than the limit,
 * scales each axis of the box to 16 bits and encodes the arrays as base64. Decimation returns no
 * distances, so they are matched again by position. The corner width depends on the vertex count
 * after decimation, and index_bytes tells the reader which was used.
 */
#include "display_mesh.h"

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "meshreg/mesh/mesh_decimation.h"
#include "report_page.h"

namespace meshreg::cli {
namespace {

using meshreg::TriangleIndices;
using meshreg::VertexMatrix;

// The decimater keeps vertices where they were (an edge collapses onto one of its ends), so each
// kept vertex is found again by its exact position.
Eigen::VectorXd kept_distances(const VertexMatrix& original, const Eigen::VectorXd& distances,
                               const VertexMatrix& kept) {
  std::map<std::array<float, 3>, Eigen::Index> index;
  // emplace keeps the first entry for a position, so where original vertices coincide, the kept
  // one gets the distance of the lowest index.
  for (Eigen::Index i = 0; i < original.rows(); ++i)
    index.emplace(std::array<float, 3>{original(i, 0), original(i, 1), original(i, 2)}, i);
  Eigen::VectorXd out(kept.rows());
  for (Eigen::Index i = 0; i < kept.rows(); ++i) {
    // The match is on exact floats, with no tolerance. A position that is not found gives NaN
    // rather than a neighbour's distance.
    const auto found = index.find({kept(i, 0), kept(i, 1), kept(i, 2)});
    out(i) =
        found == index.end() ? std::numeric_limits<double>::quiet_NaN() : distances(found->second);
  }
  return out;
}

template <typename Index>
std::string face_bytes(const TriangleIndices& faces) {
  std::vector<Index> corners(static_cast<std::size_t>(faces.rows()) * 3);
  for (Eigen::Index f = 0; f < faces.rows(); ++f)
    for (int k = 0; k < 3; ++k) corners[3 * f + k] = static_cast<Index>(faces(f, k));
  return base64(corners.data(), corners.size() * sizeof(Index));
}

}  // namespace

nlohmann::json display_mesh(const VertexMatrix& vertices, const TriangleIndices& faces,
                            const Eigen::VectorXd* distances, std::size_t limit) {
  VertexMatrix shown = vertices;
  TriangleIndices shown_faces = faces;
  Eigen::VectorXd shown_distances;
  if (distances != nullptr) shown_distances = *distances;
  if (static_cast<std::size_t>(vertices.rows()) > limit) {
    meshreg::DecimatedMesh decimated = meshreg::decimate_mesh(vertices, faces, limit);
    shown = std::move(decimated.vertices);
    shown_faces = std::move(decimated.faces);
    if (distances != nullptr) shown_distances = kept_distances(vertices, *distances, shown);
  }

  // Taken from the shown vertices, not the originals, since decimation can shrink the box and a
  // reader needs these very bounds to undo the scaling.
  const Eigen::Vector3d low = shown.colwise().minCoeff().transpose().cast<double>();
  const Eigen::Vector3d high = shown.colwise().maxCoeff().transpose().cast<double>();
  std::vector<std::uint16_t> quantised(static_cast<std::size_t>(shown.rows()) * 3);
  for (Eigen::Index i = 0; i < shown.rows(); ++i) {
    for (int a = 0; a < 3; ++a) {
      const double span = high(a) - low(a);
      // A flat axis has no span to divide by and maps to 0. Otherwise, with low 2 and high 4, a
      // coordinate of 3 gives t = 0.5 and is stored as 32768.
      const double t = span > 0 ? (shown(i, a) - low(a)) / span : 0.0;
      quantised[3 * i + a] = static_cast<std::uint16_t>(t * 65535.0 + 0.5);
    }
  }
  // With 65536 vertices the highest index is 65535, which still fits 16 bits.
  const bool narrow = shown.rows() <= 65536;
  nlohmann::json mesh = {
      {"positions", base64(quantised.data(), quantised.size() * sizeof(std::uint16_t))},
      {"box", {{low(0), low(1), low(2)}, {high(0), high(1), high(2)}}},
      {"faces",
       narrow ? face_bytes<std::uint16_t>(shown_faces) : face_bytes<std::uint32_t>(shown_faces)},
      {"index_bytes", narrow ? 2 : 4},
      {"vertices", shown.rows()},
      {"triangles", shown_faces.rows()},
      {"source_vertices", vertices.rows()}};
  if (distances != nullptr) {
    const Eigen::VectorXf single = shown_distances.cast<float>();
    mesh["distances"] =
        base64(single.data(), static_cast<std::size_t>(single.size()) * sizeof(float));
  }
  return mesh;
}

}  // namespace meshreg::cli
