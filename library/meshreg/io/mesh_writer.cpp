#include "meshreg/io/mesh_writer.h"

// OpenMesh's property arrays append default-constructed vectors, whose elements are left
// uninitialised on purpose; GCC 12 reports that wherever the mesh templates are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/IO/writer/OBJWriter.hh>
#include <OpenMesh/Core/IO/writer/OFFWriter.hh>
#include <OpenMesh/Core/IO/writer/PLYWriter.hh>
#include <OpenMesh/Core/IO/writer/STLWriter.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#pragma GCC diagnostic pop
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "meshreg/core/cancellation.h"
#include "meshreg/core/message_text.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/io/atomic_file.h"
#include "meshreg/io/openmesh_io_lock.h"
#include "meshreg/io/openmesh_messages.h"

namespace meshreg {

namespace {

using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// Hands OpenMesh's writers the vertices of a PolyMesh (positions, normals, colours) and the faces
// straight from the triangle matrix. No connectivity is built: a halfedge mesh refuses
// non-manifold faces, and a writer given such a mesh would silently leave them out.
class FaceListExporter : public OpenMesh::IO::ExporterT<PolyMesh> {
 public:
  FaceListExporter(const PolyMesh& vertices, const TriangleIndices& faces)
      : ExporterT<PolyMesh>(vertices), vertices_(vertices), faces_(faces) {}

  using ExporterT<PolyMesh>::normal;
  using ExporterT<PolyMesh>::normald;

  // Also where a long write stops on request: the interruption leaves the writer like any
  // failure, and the temporary file goes with it.
  unsigned int get_vhandles(OpenMesh::FaceHandle face,
                            std::vector<OpenMesh::VertexHandle>& corners) const override {
    interrupt_check_.tick();
    corners.clear();
    for (int c = 0; c < 3; ++c) corners.emplace_back(faces_(face.idx(), c));
    return 3;
  }

  size_t n_faces() const override { return static_cast<size_t>(faces_.rows()); }
  bool is_triangle_mesh() const override { return true; }

  // Facet normals (STL): the unit normal of the corners in winding order, zero when degenerate.
  OpenMesh::Vec3f normal(OpenMesh::FaceHandle face) const override {
    const OpenMesh::Vec3d n = normald(face);
    return OpenMesh::Vec3f(static_cast<float>(n[0]), static_cast<float>(n[1]),
                           static_cast<float>(n[2]));
  }
  OpenMesh::Vec3d normald(OpenMesh::FaceHandle face) const override {
    OpenMesh::Vec3d corner[3];
    for (int c = 0; c < 3; ++c) {
      const PolyMesh::Point& p = vertices_.point(OpenMesh::VertexHandle(faces_(face.idx(), c)));
      corner[c] = OpenMesh::Vec3d(p[0], p[1], p[2]);
    }
    OpenMesh::Vec3d n = OpenMesh::cross(corner[1] - corner[0], corner[2] - corner[0]);
    const double length = n.norm();
    return length > 0.0 ? n / length : OpenMesh::Vec3d(0.0, 0.0, 0.0);
  }

  // Nothing face- or halfedge-based exists beyond the corner lists.
  OpenMesh::HalfedgeHandle getHeh(OpenMesh::FaceHandle, OpenMesh::VertexHandle) const override {
    return OpenMesh::HalfedgeHandle();
  }
  int get_halfedge_id(OpenMesh::VertexHandle) override { return -1; }
  int get_halfedge_id(OpenMesh::FaceHandle) override { return -1; }

 private:
  const PolyMesh& vertices_;
  const TriangleIndices& faces_;
  mutable PeriodicInterruptCheck interrupt_check_;
};

// OpenMesh's binary STL reader takes corners whose coordinates all differ by FLT_MIN or less for
// one vertex (its ASCII reader is told to merge equal positions only), so corners apart by
// subnormal amounts would not come back. Two different floats are that close only when both lie
// below 2^-101 in magnitude: corners whose coordinates agree once such tiny values are set to 0
// are the only candidates, and are compared exactly. Returns the first pair found as one-based
// vertex numbers, or {0, 0}.
std::pair<Eigen::Index, Eigen::Index> corners_binary_stl_merges(const VertexMatrix& positions,
                                                                const TriangleIndices& faces) {
  constexpr float tiny = 0x1p-101f;
  const auto coarse = [&](Eigen::Index v) {
    std::array<float, 3> key{};
    for (int c = 0; c < 3; ++c) {
      key[c] = std::fabs(positions(v, c)) < tiny ? 0.0f : positions(v, c);
    }
    return key;
  };
  std::vector<Eigen::Index> used(faces.data(), faces.data() + faces.size());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::stable_sort(used.begin(), used.end(),
                   [&](Eigen::Index a, Eigen::Index b) { return coarse(a) < coarse(b); });
  for (size_t first = 0; first < used.size();) {
    size_t end = first + 1;
    while (end < used.size() && coarse(used[end]) == coarse(used[first])) ++end;
    for (size_t i = first; i < end; ++i) {
      for (size_t j = i + 1; j < end; ++j) {
        const auto p = positions.row(used[i]), q = positions.row(used[j]);
        if (p != q && ((p - q).cwiseAbs().array() <= std::numeric_limits<float>::min()).all()) {
          return {std::min(used[i], used[j]) + 1, std::max(used[i], used[j]) + 1};
        }
      }
    }
    first = end;
  }
  return {0, 0};
}

}  // namespace

void write_mesh(const std::string& path, const VertexMatrix& positions,
                const TriangleIndices& faces, const VertexMatrix* normals,
                const ColourMatrix* colours, MeshEncoding encoding, const std::string& module) {
  const ValueChecks checks(module);
  require_file_name(path, module);
  const MeshFormat format = mesh_format_of(path, module);
  const std::string name = quoted_file_name(path);
  const bool binary = encoding == MeshEncoding::binary;
  if (binary && format != MeshFormat::ply && format != MeshFormat::stl) {
    checks.fail("encoding", std::string("Binary encoding exists for PLY and STL files only; ") +
                                format_name(format) + " file " + name + " is always ASCII.");
  }
  if (format == MeshFormat::stl && normals != nullptr) {
    checks.fail("unsupported", ErrorFields(),
                {"STL file " + name + " cannot store vertex normals; pass ", ErrorSlot::absent,
                 " for them."});
  }
  if ((format == MeshFormat::stl || format == MeshFormat::obj) && colours != nullptr) {
    checks.fail("unsupported", ErrorFields(),
                {std::string(format_name(format)) + " file " + name +
                     " cannot store vertex colours; use PLY or OFF, or pass ",
                 ErrorSlot::absent, "."});
  }

  const Eigen::Index n = positions.rows();
  checks.finite_columns(2, "positions", positions.data(), n, 3, 0, 2);
  checks.face_indices(3, "faces", faces.data(), faces.rows(), n);
  if (normals != nullptr) {
    if (normals->rows() != n) {
      checks.fail("argumentSize", argument_field(4, "normals"),
                  {ErrorSlot::argument, " must have one row per vertex (" + std::to_string(n) +
                                            "); got " + std::to_string(normals->rows()) + "."});
    }
    checks.finite_columns(4, "normals", normals->data(), n, 3, 0, 2);
  }
  if (colours != nullptr && colours->rows() != n) {
    checks.fail("argumentSize", argument_field(5, "colours"),
                {ErrorSlot::argument, " must have one row per vertex (" + std::to_string(n) +
                                          "); got " + std::to_string(colours->rows()) + "."});
  }
  if (format == MeshFormat::stl && binary) {
    const auto [first, second] = corners_binary_stl_merges(positions, faces);
    if (first != 0) {
      checks.fail("unsupported", "Binary STL file " + name + " cannot keep vertices " +
                                     std::to_string(first) + " and " + std::to_string(second) +
                                     " apart: their positions differ by subnormal amounts only. "
                                     "Write ASCII STL or another format.");
    }
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    checks.fail("notAFile", file_field(path),
                {"File ", ErrorSlot::file, " is a directory; nothing was written."});
  }

  PolyMesh vertices;
  OpenMesh::IO::Options options;
  if (binary) options += OpenMesh::IO::Options::Binary;
  if (normals != nullptr) {
    vertices.request_vertex_normals();
    options += OpenMesh::IO::Options::VertexNormal;
  }
  if (colours != nullptr) {
    vertices.request_vertex_colors();
    options += OpenMesh::IO::Options::VertexColor;
  }
  if (format == MeshFormat::stl) {
    vertices.request_face_normals();
    options += OpenMesh::IO::Options::FaceNormal;
  }
  vertices.reserve(static_cast<size_t>(n), 0, 0);
  PeriodicInterruptCheck interrupt_check;
  for (Eigen::Index v = 0; v < n; ++v) {
    interrupt_check.tick();
    const OpenMesh::VertexHandle handle =
        vertices.add_vertex(PolyMesh::Point(positions(v, 0), positions(v, 1), positions(v, 2)));
    if (normals != nullptr) {
      vertices.set_normal(handle,
                          PolyMesh::Normal((*normals)(v, 0), (*normals)(v, 1), (*normals)(v, 2)));
    }
    if (colours != nullptr) {
      vertices.set_color(handle,
                         PolyMesh::Color((*colours)(v, 0), (*colours)(v, 1), (*colours)(v, 2)));
    }
  }

  // Each writer registers itself with the IO manager when its object is constructed, as the
  // shared library loads; naming the accessors also links them from a static library.
  const std::unique_lock<std::mutex> openmesh_lock = lock_openmesh_io();
  (void)OpenMesh::IO::OBJWriter();
  (void)OpenMesh::IO::OFFWriter();
  (void)OpenMesh::IO::PLYWriter();
  (void)OpenMesh::IO::STLWriter();
  FaceListExporter exporter(vertices, faces);
  // Nine significant digits give back every single value exactly. The OBJ writer prints a fixed
  // number of decimals instead: 16 keep nine significant digits down to magnitudes of 1e-7.
  const std::streamsize precision = format == MeshFormat::obj ? 16 : 9;
  const std::string as_mesh = " as " + with_article(std::string(format_name(format)) + " mesh");
  // The writers are handed a stream, not the file name: the stream is checked after they are
  // done, which their own file handling does not do (a full disk went unnoticed).
  std::string extension = format_name(format);
  for (char& c : extension) c = static_cast<char>(c - 'A' + 'a');
  write_file_atomically(
      path, module,
      [&](std::ostream& stream) {
        // The writers' own messages (a line per file written, their errors) are collected;
        // an error's reaches the caller within ours.
        std::string said;
        {
          const OpenMeshMessages messages;
          if (OpenMesh::IO::IOManager().write(stream, extension, exporter, options, precision)) {
            return;
          }
          said = messages.text();
        }
        checks.fail(
            "cannotWrite", file_field(path),
            {"File ", ErrorSlot::file,
             " could not be written" + as_mesh + (said.empty() ? "" : " (" + said + ")") + "."});
      },
      as_mesh);
}

}  // namespace meshreg
