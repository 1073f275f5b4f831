#include "io/mesh_reader.h"

// OpenMesh's property arrays append default-constructed vectors, whose elements are left
// uninitialised on purpose; GCC 12 reports that wherever the mesh templates are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/IO/reader/OBJReader.hh>
#include <OpenMesh/Core/IO/reader/OFFReader.hh>
#include <OpenMesh/Core/IO/reader/PLYReader.hh>
#include <OpenMesh/Core/IO/reader/STLReader.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#pragma GCC diagnostic pop
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "core/message_text.h"
#include "core/value_checks.h"
#include "io/openmesh_io_lock.h"

namespace registration {

namespace {

using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// Takes the vertices (positions, normals) into a PolyMesh as OpenMesh's importer does, but keeps
// the faces as the plain list of corners the reader found, without building any connectivity:
// a halfedge mesh would split the vertices of non-manifold faces and triangulate polygons, so
// that the faces returned would no longer be the file's. The first face that is not a triangle,
// or that names a vertex the file does not have, is recorded and reported after the reader has
// finished.
//
// The OFF and PLY readers loop as often as the file header says, whatever the file really holds.
// Past the end of a truncated file they go on adding faces made of stale values, and the OFF
// reader, given a stale corner count, grows a corner list to gigabytes before it adds the face.
// So, when the importer is handed the stream being read, reading stops with Truncated as soon as
// an element arrives while that stream has already failed; and, for every format, as soon as
// there are more elements than bytes in the file (every vertex and face takes at least one).
class FaceListImporter : public OpenMesh::IO::ImporterT<PolyMesh> {
 public:
  struct Truncated {};

  FaceListImporter(PolyMesh& mesh, const std::istream* stream, uintmax_t element_limit)
      : ImporterT<PolyMesh>(mesh), mesh_(mesh), stream_(stream), element_limit_(element_limit) {}

  using ImporterT<PolyMesh>::add_face;
  using ImporterT<PolyMesh>::add_vertex;
  using ImporterT<PolyMesh>::set_color;
  using ImporterT<PolyMesh>::set_normal;
  using ImporterT<PolyMesh>::set_status;
  using ImporterT<PolyMesh>::set_texcoord;

  OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3f& point) override {
    require_data(mesh_.n_vertices());
    return ImporterT<PolyMesh>::add_vertex(point);
  }
  OpenMesh::VertexHandle add_vertex(const OpenMesh::Vec3d& point) override {
    require_data(mesh_.n_vertices());
    return ImporterT<PolyMesh>::add_vertex(point);
  }
  OpenMesh::VertexHandle add_vertex() override {
    require_data(mesh_.n_vertices());
    return ImporterT<PolyMesh>::add_vertex();
  }

  OpenMesh::FaceHandle add_face(const VHandles& corners) override {
    require_data(face_count_);
    const size_t number = face_count_++;
    if (!problem_.empty()) return OpenMesh::FaceHandle();
    if (corners.size() != 3) {
      problem_ = "notTriangles";
      problem_face_ = number;
      problem_corners_ = corners.size();
      return OpenMesh::FaceHandle();
    }
    for (const OpenMesh::VertexHandle& corner : corners) {
      if (!corner.is_valid() || static_cast<size_t>(corner.idx()) >= mesh_.n_vertices()) {
        problem_ = "faceIndex";
        problem_face_ = number;
        return OpenMesh::FaceHandle();
      }
    }
    for (const OpenMesh::VertexHandle& corner : corners) corners_.push_back(corner.idx());
    return OpenMesh::FaceHandle(static_cast<int>(
        std::min<size_t>(number, static_cast<size_t>(std::numeric_limits<int>::max()))));
  }

  // The face handles handed out above name no face of the mesh: everything a reader attaches to
  // a face (normals, colours, texture coordinates, status) is dropped.
  void set_normal(OpenMesh::FaceHandle, const OpenMesh::Vec3f&) override {}
  void set_normal(OpenMesh::FaceHandle, const OpenMesh::Vec3d&) override {}
  void set_color(OpenMesh::FaceHandle, const OpenMesh::Vec3uc&) override {}
  void set_color(OpenMesh::FaceHandle, const OpenMesh::Vec4uc&) override {}
  void set_color(OpenMesh::FaceHandle, const OpenMesh::Vec3f&) override {}
  void set_color(OpenMesh::FaceHandle, const OpenMesh::Vec4f&) override {}
  void set_status(OpenMesh::FaceHandle, const OpenMesh::Attributes::StatusInfo&) override {}
  void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle,
                          const std::vector<OpenMesh::Vec2f>&) override {}
  void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle,
                          const std::vector<OpenMesh::Vec3f>&) override {}
  void set_face_texindex(OpenMesh::FaceHandle, int) override {}

  // Readers pass on the vertex numbers a file names without checking them (the OBJ reader sets
  // the normal of every corner a face line names, before the face itself is added). A number
  // that names no vertex read so far would index past the end of the mesh's properties: what is
  // attached to it is dropped, and the face itself is reported by add_face.
  void set_point(OpenMesh::VertexHandle v, const OpenMesh::Vec3f& point) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_point(v, point);
  }
  void set_halfedge(OpenMesh::VertexHandle, OpenMesh::HalfedgeHandle) override {}
  void set_normal(OpenMesh::VertexHandle v, const OpenMesh::Vec3f& normal) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_normal(v, normal);
  }
  void set_normal(OpenMesh::VertexHandle v, const OpenMesh::Vec3d& normal) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_normal(v, normal);
  }
  void set_color(OpenMesh::VertexHandle v, const OpenMesh::Vec3uc& colour) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_color(v, colour);
  }
  void set_color(OpenMesh::VertexHandle v, const OpenMesh::Vec4uc& colour) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_color(v, colour);
  }
  void set_color(OpenMesh::VertexHandle v, const OpenMesh::Vec3f& colour) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_color(v, colour);
  }
  void set_color(OpenMesh::VertexHandle v, const OpenMesh::Vec4f& colour) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_color(v, colour);
  }
  void set_texcoord(OpenMesh::VertexHandle v, const OpenMesh::Vec2f& texcoord) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_texcoord(v, texcoord);
  }
  void set_texcoord(OpenMesh::VertexHandle v, const OpenMesh::Vec3f& texcoord) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_texcoord(v, texcoord);
  }
  void set_status(OpenMesh::VertexHandle v,
                  const OpenMesh::Attributes::StatusInfo& status) override {
    if (names_vertex(v)) ImporterT<PolyMesh>::set_status(v, status);
  }

  // Header counts are not trusted with memory either.
  void reserve(unsigned int, unsigned int, unsigned int) override {}

  size_t n_faces() const override { return face_count_; }

  const std::vector<int>& corners() const { return corners_; }
  const std::string& problem() const { return problem_; }
  size_t problem_face() const { return problem_face_; }
  size_t problem_corners() const { return problem_corners_; }

 private:
  bool names_vertex(OpenMesh::VertexHandle v) const {
    return v.is_valid() && static_cast<size_t>(v.idx()) < mesh_.n_vertices();
  }

  void require_data(size_t count_so_far) const {
    if ((stream_ != nullptr && stream_->fail()) || count_so_far >= element_limit_) {
      throw Truncated();
    }
  }

  PolyMesh& mesh_;
  const std::istream* stream_;
  uintmax_t element_limit_;
  std::vector<int> corners_;
  size_t face_count_ = 0;
  std::string problem_;
  size_t problem_face_ = 0;
  size_t problem_corners_ = 0;
};

// The checks OpenMesh does not make clearly (it reports a missing file and a malformed one alike,
// on std::cerr only). Returns the file size in bytes.
uintmax_t require_readable_file(const std::string& path, const ValueChecks& checks) {
  namespace fs = std::filesystem;
  const std::string name = quoted_file_name(path);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) checks.fail("fileNotFound", "File " + name + " does not exist.");
  if (fs::is_directory(status))
    checks.fail("notAFile", "File " + name + " is a directory, not a file.");
  // A device or a pipe has no end a reader could wait for (/dev/zero grows the mesh until memory
  // runs out, a pipe with no writer blocks forever); links are followed to what they name.
  if (!fs::is_regular_file(status)) {
    checks.fail("notAFile", "File " + name + " is not a regular file (a device, pipe or socket).");
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) checks.fail("unreadable", "File " + name + " cannot be opened for reading.");
  if (stream.peek() == std::ifstream::traits_type::eof()) {
    checks.fail("emptyFile", "File " + name + " is empty.");
  }
  const uintmax_t size = fs::file_size(path, error);
  return error ? std::numeric_limits<uintmax_t>::max() : size;
}

// OpenMesh's PLY header parser reads keyword after keyword until "end_header" without looking at
// the stream's state: a header that ends early, or a value that does not parse (an element count
// beyond 32 bits, a version that is no number), leaves it reading the same keyword forever; and a
// property before the first element makes it write through an element that does not exist. This
// reads the header the same way first, so that such files are refused before OpenMesh sees them;
// so is a file whose first line is not "ply", which the reader would refuse too.
bool ply_header_is_sound(std::istream& in) {
  std::string line;
  std::getline(in, line);
  const size_t first = line.find_first_not_of(" \t\r\n\v\f");
  const size_t last = line.find_last_not_of(" \t\r\n\v\f");
  const std::string magic = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  if (magic != "ply" && magic != "PLY") return false;

  std::string keyword, file_type;
  float version = 0;
  if (!(in >> keyword >> file_type >> version)) return false;
  bool element_seen = false;
  while (in >> keyword) {
    if (keyword == "end_header") return true;
    if (keyword == "comment") {
      if (!std::getline(in, line)) return false;
    } else if (keyword == "element") {
      std::string element_name;
      unsigned int count = 0;
      if (!(in >> element_name >> count)) return false;
      element_seen = true;
    } else if (keyword == "property") {
      std::string type, property_name;
      if (!element_seen || !(in >> type)) return false;
      if (type == "list") {
        std::string entry_type;
        if (!(in >> entry_type >> entry_type)) return false;
      }
      if (!(in >> property_name)) return false;
    }
    // Any other word is skipped by OpenMesh too, with a message on its log.
  }
  return false;
}

// OpenMesh's OBJ reader attaches a corner's texture coordinate or normal to the last vertex of
// the face read so far, and aborts the process (a failed assertion) when there is none: a face
// whose first corner has no vertex number ("f //1 //1 //1"). This finds the first face with a
// corner of that kind (0 when there is none), counting faces from 1.
size_t first_obj_face_without_vertex(std::istream& in) {
  std::string line, word;
  size_t face = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (!(words >> word) || word != "f") continue;
    ++face;
    while (words >> word) {
      if (word[0] == '/') return face;
    }
  }
  return 0;
}

}  // namespace

MeshFileContents read_mesh(const std::string& path, const std::string& module) {
  const ValueChecks checks(module);
  require_file_name(path, module);
  const MeshFormat format = mesh_format_of(path, module);
  const uintmax_t file_size = require_readable_file(path, checks);
  const std::string name = quoted_file_name(path);
  const std::string as_format = " as " + with_article(std::string(format_name(format)) + " mesh");

  // OFF and PLY files are read from a stream opened here, which the importer watches. Their
  // readers take the file's header options (normals, colours, binary) from can_u_read, which the
  // IO manager too calls before every read. The OBJ and STL readers stop at the end of the file
  // by themselves and read from the file name (the STL reader tells ASCII from binary by the
  // file size).
  const std::unique_lock<std::mutex> openmesh_lock = lock_openmesh_io();
  OpenMesh::IO::BaseReader* counted_reader = nullptr;
  if (format == MeshFormat::off) counted_reader = &OpenMesh::IO::OFFReader();
  if (format == MeshFormat::ply) counted_reader = &OpenMesh::IO::PLYReader();
  std::ifstream stream;
  if (counted_reader != nullptr) {
    stream.open(path, std::ios::binary);
    if (!stream) checks.fail("unreadable", "File " + name + " cannot be opened for reading.");
  }
  if (format == MeshFormat::ply) {
    // The header is checked within its first mebibyte, so a file without line ends costs no more.
    std::string start(static_cast<size_t>(std::min<uintmax_t>(file_size, 1 << 20)), '\0');
    std::ifstream(path, std::ios::binary)
        .read(start.data(), static_cast<std::streamsize>(start.size()));
    std::istringstream header(start);
    if (!ply_header_is_sound(header)) {
      checks.fail("malformed", "File " + name + " could not be read" + as_format +
                                   ": its header is incomplete or malformed.");
    }
  }
  if (format == MeshFormat::obj) {
    std::ifstream text(path, std::ios::binary);
    if (const size_t face = first_obj_face_without_vertex(text)) {
      checks.fail("malformed", "File " + name + " could not be read" + as_format + ": face " +
                                   std::to_string(face) + " has a corner without a vertex number.");
    }
  }
  PolyMesh mesh;
  mesh.request_vertex_normals();
  FaceListImporter importer(mesh, counted_reader != nullptr ? &stream : nullptr, file_size);
  OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexNormal;
  bool read = false;
  try {
    if (counted_reader != nullptr) {
      if (counted_reader->can_u_read(path)) {
        // The readers also loop over counts they read without looking at the stream: a face
        // line "4000000000 1 2 3" has the OFF reader push four billion corners, stale ones
        // once the file has ended, before add_face could stop it. A failed read throws instead.
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        read = counted_reader->read(stream, importer, options);
      }
    } else {
      // Each reader registers itself with the IO manager when its object is constructed, as the
      // shared library loads; naming the accessors also links them from a static library.
      (void)OpenMesh::IO::OBJReader();
      (void)OpenMesh::IO::STLReader();
      read = OpenMesh::IO::IOManager().read(path, importer, options);
    }
  } catch (const std::ios_base::failure&) {
    checks.fail("malformed", "File " + name + " could not be read" + as_format +
                                 ": its data ends early or does not match its header.");
  } catch (const FaceListImporter::Truncated&) {
    checks.fail("malformed", "File " + name + " could not be read" + as_format +
                                 ": its data ends early or does not match its header.");
  }
  if (!read) checks.fail("malformed", "File " + name + " could not be read" + as_format + ".");
  if (importer.problem() == "notTriangles") {
    checks.fail("notTriangles", "File " + name + " is not a triangle mesh: face " +
                                    std::to_string(importer.problem_face() + 1) + " has " +
                                    std::to_string(importer.problem_corners()) + " corners.");
  }
  if (importer.problem() == "faceIndex") {
    checks.fail("malformed", "File " + name + " could not be read" + as_format + ": face " +
                                 std::to_string(importer.problem_face() + 1) +
                                 " names a vertex the file does not have.");
  }
  const size_t vertex_count = mesh.n_vertices();
  if (vertex_count == 0) {
    checks.fail("malformed", "File " + name + " holds no vertices (read" + as_format + ").");
  }
  if (format == MeshFormat::stl && importer.corners().empty()) {
    checks.fail("malformed", "File " + name + " holds no complete facet (read" + as_format + ").");
  }

  MeshFileContents contents;
  const auto n = static_cast<Eigen::Index>(vertex_count);
  contents.positions.resize(n, 3);
  // STL has facet normals only; what its reader hands out per vertex is one of those.
  const bool has_normals = options.vertex_has_normal() && format != MeshFormat::stl;
  contents.normals.resize(has_normals ? n : 0, 3);
  for (Eigen::Index v = 0; v < n; ++v) {
    const OpenMesh::VertexHandle handle(static_cast<int>(v));
    const PolyMesh::Point& point = mesh.point(handle);
    contents.positions.row(v) << point[0], point[1], point[2];
    if (has_normals) {
      const PolyMesh::Normal& normal = mesh.normal(handle);
      contents.normals.row(v) << normal[0], normal[1], normal[2];
    }
  }
  const std::vector<int>& corners = importer.corners();
  const auto m = static_cast<Eigen::Index>(corners.size() / 3);
  contents.faces.resize(m, 3);
  for (Eigen::Index f = 0; f < m; ++f) {
    contents.faces.row(f) << corners[3 * f], corners[3 * f + 1], corners[3 * f + 2];
  }
  return contents;
}

}  // namespace registration
