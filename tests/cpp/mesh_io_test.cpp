/*
 * Round trips, rejected input and failed writes of triangle meshes in OBJ, PLY, OFF and STL files,
 * followed by checks of arguments, formats and names that need no file. The file tests share a
 * fixture that gives each test its own folder; they typically write a small perturbed octahedron
 * with write_mesh, read it back with read_mesh and compare the elements exactly. Error tests run
 * the call through error_of, which turns an ExchangeError into "identifier|message", so tables of
 * cases can match the identifier by its prefix. A second table, format_cases, lists the file name,
 * encoding and abilities of the formats for the tests that repeat the same steps in several of
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "meshreg/io/mesh_file.h"

// OpenMesh's property arrays append default-constructed vectors, whose elements are left
// uninitialised on purpose; GCC 12 reports that wherever the mesh templates are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#pragma GCC diagnostic pop
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "common/exchange/argument_checks.h"
#include "common/exchange/exchange_error.h"
#include "file_fixtures.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/io/mesh_writer.h"

namespace meshreg {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
class MeshFiles : public ::testing::Test {
 protected:
  // The random number in the name keeps test processes running at the same time out of each
  // other's folders; create_directories alone would accept an existing folder without complaint.
  void SetUp() override {
    std::random_device seed;
    folder_ = fs::temp_directory_path() / ("mesh_file_test_" + std::to_string(seed()));
    fs::create_directories(folder_);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links some tests
  // make to /dev/zero and /dev/full leave the devices alone.
  void TearDown() override { fs::remove_all(folder_); }

  // Only composes the name: nothing is created, so a test can also use it for a file that must be
  // missing.
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Binary mode keeps line ends and arbitrary bytes as given, which the garbage cases need. The
  // unnamed stream is destroyed at the end of its statement, so the file is flushed and closed
  // before the path is returned to a reader.
  std::string text_file(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  fs::path folder_;
};

// An octahedron with perturbed corners: values with all 24 significant bits in use.
struct TestMesh {
  VertexMatrix positions;
  // Zero-based rows of positions, three per triangle.
  TriangleIndices faces;
  // One unit vector per row of positions.
  VertexMatrix normals;
};

// The generator starts from the same seed in each call, so separate calls, also from several
// threads, return the same mesh.
TestMesh octahedron() {
  TestMesh mesh;
  mesh.positions.resize(6, 3);
  mesh.positions << 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
  for (Eigen::Index e = 0; e < mesh.positions.size(); ++e) {
    // A coordinate of 1 becomes 1.7 plus or minus at most about 0.033, and a 0 stays within about
    // 0.033 of zero. The six corners therefore stay far apart, which the STL cases need: merging
    // equal corners must give back exactly six vertices.
    mesh.positions.data()[e] = mesh.positions.data()[e] * 1.7f + jitter(random) / 3.0f;
  }
  mesh.faces.resize(8, 3);
  // Four faces around corner 4 (+z), then four around corner 5 (-z), wound counter-clockwise seen
  // from outside.
  mesh.faces << 0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5;
  // The direction from the origin serves as the normal; no row can have length zero, since one
  // coordinate of each corner is about 1.7 in size.
  mesh.normals = mesh.positions.rowwise().normalized();
  return mesh;
}

// Equal sizes and equal elements (Eigen's == requires equal sizes).
template <class A, class B>
::testing::AssertionResult same(const A& a, const B& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) {
    return ::testing::AssertionFailure()
           << a.rows() << " x " << a.cols() << " against " << b.rows() << " x " << b.cols();
  }
  // The comparison is by value: a NaN on either side counts as a difference, while -0 and +0 count
  // as equal.
  if (a != b) return ::testing::AssertionFailure() << "\n" << a << "\nagainst\n" << b;
  return ::testing::AssertionSuccess();
}

// Returns an empty string when the call ends normally. Exceptions of other types are not caught
// here and reach the test framework as a failure.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ExchangeError& error) {
    // Callers cut the text at the first '|', so an identifier must not contain that character.
    return error.identifier() + "|" + error.what();
  }
  return "";
}

// One format and encoding to try, with what the tests may hand to it and expect back.
struct FormatCase {
  const char* file;
  MeshEncoding encoding;
  // When false the tests pass no normals, because write_mesh rejects them for STL with
  // mesh_write:unsupported.
  bool carries_normals;
  bool lists_vertices;  // false for STL: corners per facet, merged again on reading
};

// The same file name appears with both encodings, so the encoding comes from the argument and not
// from the name. The upper-case entry checks that the extension is matched regardless of case.
const FormatCase format_cases[] = {
    {"mesh.obj", MeshEncoding::ascii, true, true},
    {"mesh.ply", MeshEncoding::ascii, true, true},
    {"mesh.ply", MeshEncoding::binary, true, true},
    {"mesh.off", MeshEncoding::ascii, true, true},
    {"MESH.OFF", MeshEncoding::ascii, true, true},
    {"mesh.stl", MeshEncoding::ascii, false, false},
    {"mesh.stl", MeshEncoding::binary, false, false},
};

TEST_F(MeshFiles, RoundTripKeepsPositionsFacesAndNormalsBitForBitInEveryFormat) {
  const TestMesh mesh = octahedron();
  for (const FormatCase& c : format_cases) {
    const std::string file = path(c.file);
    const bool binary = c.encoding == MeshEncoding::binary;
    SCOPED_TRACE(std::string(c.file) + (binary ? " binary" : " ascii"));
    write_mesh(file, mesh.positions, mesh.faces, c.carries_normals ? &mesh.normals : nullptr,
               nullptr, c.encoding);
    const MeshFileContents read = read_mesh(file);
    // Fatal on purpose: the STL branch below indexes read.faces with the face numbers of the
    // original mesh.
    ASSERT_EQ(read.faces.rows(), mesh.faces.rows());
    if (c.lists_vertices) {
      EXPECT_TRUE(same(read.positions, mesh.positions));
      EXPECT_TRUE(same(read.faces, mesh.faces));
      EXPECT_TRUE(same(read.normals, mesh.normals));
    } else {
      // The corners of every facet, in winding order, land on the same positions.
      EXPECT_EQ(read.positions.rows(), mesh.positions.rows());
      // Eight facets store 24 corners, which must merge back into 6 positions. The merged vertices
      // may be numbered differently from the original, so positions are compared through the face
      // indices and not row by row.
      for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
        for (int k = 0; k < 3; ++k) {
          EXPECT_TRUE(
              same(read.positions.row(read.faces(f, k)), mesh.positions.row(mesh.faces(f, k))));
        }
      }
      EXPECT_EQ(read.normals.rows(), 0);
    }
    // Holds for the formats without normals too: absent normals are a 0 x 3 matrix, not a 0 x 0
    // one.
    EXPECT_EQ(read.normals.cols(), 3);
    // The next entry may use the same name in the other encoding; removing the file makes sure
    // that it reads what it wrote itself.
    fs::remove(file);
  }
}

TEST_F(MeshFiles, WithoutNormalsTheFileHasNone) {
  const TestMesh mesh = octahedron();
  for (const char* name : {"a.obj", "a.ply", "a.off"}) {
    write_mesh(path(name), mesh.positions, mesh.faces, nullptr, nullptr, MeshEncoding::ascii);
    const MeshFileContents read = read_mesh(path(name));
    EXPECT_EQ(read.normals.rows(), 0) << name;
    EXPECT_TRUE(same(read.positions, mesh.positions)) << name;
  }
}

TEST_F(MeshFiles, NonManifoldDegenerateAndIsolatedElementsSurviveARoundTrip) {
  // Three triangles on one edge (0, 1), one with a repeated corner, the same triangle twice,
  // and vertex 5 used by no face: a halfedge mesh could hold none of that as given.
  VertexMatrix positions(6, 3);
  positions << 0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 0, 1, 9, 9, 9;
  TriangleIndices faces(6, 3);
  // Faces 0 to 2 share the edge between vertices 0 and 1, face 3 names vertex 2 twice, and faces 4
  // and 5 are the same triangle.
  faces << 0, 1, 2, 1, 0, 3, 0, 1, 4, 2, 2, 4, 2, 3, 4, 2, 3, 4;
  for (const char* name : {"n.ply", "n.off"}) {
    write_mesh(path(name), positions, faces, nullptr, nullptr, MeshEncoding::ascii);
    const MeshFileContents read = read_mesh(path(name));
    EXPECT_TRUE(same(read.positions, positions)) << name;
    EXPECT_TRUE(same(read.faces, faces)) << name;
  }
  // OBJ keeps all of it too; STL has no place for the isolated vertex but keeps every facet,
  // the one with a repeated corner included.
  write_mesh(path("n.obj"), positions, faces, nullptr, nullptr, MeshEncoding::ascii);
  const MeshFileContents obj = read_mesh(path("n.obj"));
  EXPECT_TRUE(same(obj.positions, positions));
  EXPECT_TRUE(same(obj.faces, faces));
  for (const MeshEncoding encoding : {MeshEncoding::ascii, MeshEncoding::binary}) {
    write_mesh(path("n.stl"), positions, faces, nullptr, nullptr, encoding);
    const MeshFileContents stl = read_mesh(path("n.stl"));
    EXPECT_TRUE(same(stl.positions, positions.topRows(5)));
    // Read facet by facet, the corners first appear in the order 0, 1, 2, 3, 4, so vertices
    // numbered by first appearance get their original indices back. Reordering the faces in this
    // test could break the comparison although the reader is right.
    EXPECT_TRUE(same(stl.faces, faces));
  }
}

TEST_F(MeshFiles, ColoursReachTheFileAsBytes) {
  const TestMesh mesh = octahedron();
  ColourMatrix colours(6, 3);
  colours << 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 1, 2, 3;
  // OBJ and STL are left out because write_mesh rejects colours for them, as
  // RejectedWritesCreateNoFile checks.
  for (const auto& [name, encoding] :
       {std::pair{"c.ply", MeshEncoding::ascii}, std::pair{"b.ply", MeshEncoding::binary},
        std::pair{"c.off", MeshEncoding::ascii}}) {
    SCOPED_TRACE(name);
    write_mesh(path(name), mesh.positions, mesh.faces, &mesh.normals, &colours, encoding);
    // Read back with OpenMesh's own mesh, which keeps colours.
    OpenMesh::PolyMesh_ArrayKernelT<> check;
    // OpenMesh stores vertex colours only if the mesh has that property, so it must be requested
    // before the file is read.
    check.request_vertex_colors();
    // The options work both ways: going in they ask for colours, coming out they tell what the
    // file held, which is what the vertex_has_color check below relies on.
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexColor;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(check, path(name), options));
    ASSERT_TRUE(options.vertex_has_color());
    ASSERT_EQ(check.n_vertices(), 6u);
    for (int v = 0; v < 6; ++v) {
      const auto c = check.color(OpenMesh::VertexHandle(v));
      // The casts make a failed comparison print numbers instead of characters.
      EXPECT_EQ(int(c[0]), int(colours(v, 0)));
      EXPECT_EQ(int(c[1]), int(colours(v, 1)));
      EXPECT_EQ(int(c[2]), int(colours(v, 2)));
    }
    // Positions and normals are still those given.
    const MeshFileContents read = read_mesh(path(name));
    EXPECT_TRUE(same(read.positions, mesh.positions));
    EXPECT_TRUE(same(read.normals, mesh.normals));
  }
}

TEST(MeshColours, UnitValuesRoundToBytesAndOutOfRangeValuesAreRejected) {
  const float values[] = {0.0f, 1.0f, 0.5f, 0.2f, 0.999f, 0.001f};
  const ColourMatrix colours = colours_from_unit_values(values, 2, "mesh_write", 5);
  ColourMatrix expected(2, 3);
  // The six values are read column by column: row 0 is 0, 0.5, 0.999 and row 1 is 1, 0.2, 0.001.
  // Times 255 that is 0, 127.5, 254.7 and 255, 51, 0.26, which round to the bytes below. Reading
  // the values row by row would give 0, 255, 128 in the first row.
  expected << 0, 128, 255, 255, 51, 0;
  EXPECT_EQ(colours, expected);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs its own case: it compares false with both bounds, so a test for "below 0 or above 1"
  // alone would let it through.
  for (const float bad : {-0.01f, 1.01f, nan}) {
    const float row[] = {0.5f, 0.5f, bad};
    EXPECT_EQ(error_of([&] { colours_from_unit_values(row, 1, "mesh_write", 5); }).substr(0, 23),
              "mesh_write:colourRange|")
        << bad;
  }
}

TEST_F(MeshFiles, ReadErrorsNameTheFileAndTheCause) {
  // The folder carries a mesh extension so that the call gets past the format check and fails on
  // the kind of file.
  fs::create_directories(path("folder.off"));
  // A device grew the mesh without end and a pipe blocked the reader forever.
  fs::create_symlink("/dev/zero", path("zero.ply"));
  // Nothing ever opens the pipe for writing, so a reader that simply opened it would wait forever;
  // the kind of file has to be found out before opening.
  ASSERT_EQ(::mkfifo(path("pipe.obj").c_str(), 0600), 0);
  std::string garbage;
  std::mt19937 random(11);
  // The standard fixes the output of mt19937 for a given seed, so the garbage is the same bytes on
  // each run and platform.
  for (int i = 0; i < 3001; ++i) garbage += static_cast<char>(random() % 256);
  // The identifier must match exactly, while says need only occur somewhere in the outcome; an
  // empty says accepts any wording.
  struct Case {
    std::string file;
    const char* identifier;
    const char* says;
  };
  // The calls to text_file create their files while this table is being built, before the first
  // case runs. Faces are counted from 1 in the messages. The vertex count 4294967296 is 2^32, one
  // more than 32 unsigned bits can hold, and the last name gives its length of 13 explicitly
  // because the string would otherwise end at the NUL.
  const Case cases[] = {
      {path("missing.off"), "mesh_read:fileNotFound", "does not exist"},
      {path("folder.off"), "mesh_read:notAFile", "is a directory"},
      {path("zero.ply"), "mesh_read:notAFile", "not a regular file"},
      {path("pipe.obj"), "mesh_read:notAFile", "not a regular file"},
      {text_file("empty.ply", ""), "mesh_read:emptyFile", "is empty"},
      {text_file("empty.obj", ""), "mesh_read:emptyFile", "is empty"},
      {text_file("garbage.off", garbage), "mesh_read:malformed", "as an OFF mesh"},
      {text_file("garbage.ply", garbage), "mesh_read:malformed", "as a PLY mesh"},
      {text_file("garbage.stl", garbage), "mesh_read:malformed", "as an STL mesh"},
      {text_file("garbage.obj", garbage), "mesh_read:malformed", "as an OBJ mesh"},
      {text_file("words.obj", "this is\nnot a mesh\n"), "mesh_read:malformed",
       "line 1: the statement 'this' is unknown"},
      {text_file("comments.obj", "# only\n# comments\n"), "mesh_read:malformed", "no vertices"},
      {text_file("quad.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"),
       "mesh_read:notTriangles", "face 1 has 4 corners"},
      {text_file("mixed.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 2 3 4\n"),
       "mesh_read:notTriangles", "face 2 has 4 corners"},
      {text_file("quad.ply",
                 "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                 "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                 "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"),
       "mesh_read:notTriangles", "not a triangle mesh"},
      {text_file("index.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 7\n"), "mesh_read:malformed",
       "face 1 names a vertex"},
      {text_file("cut.off", "OFF\n1000000000 1000000000 0\n0 0 0\n"), "mesh_read:malformed", ""},
      {text_file("header.ply",
                 "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\n"
                 "property float x\nproperty float y\nproperty float z\nend_header\n"),
       "mesh_read:malformed", ""},
      // A header that ends early or holds a value that does not parse kept OpenMesh's PLY
      // reader reading the same keyword forever; a property before any element crashed it.
      {text_file("unfinished.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"),
       "mesh_read:malformed", "header is incomplete or malformed"},
      {text_file("comment.ply", "ply\nformat ascii 1.0\ncomment end_header\n"),
       "mesh_read:malformed", "header"},
      {text_file("count.ply", "ply\nformat ascii 1.0\nelement vertex 4294967296\nend_header\n"),
       "mesh_read:malformed", "header"},
      {text_file("version.ply", "ply\nformat ascii 1e999\nend_header\n"), "mesh_read:malformed",
       "header"},
      {text_file("space.ply", "\vply\nformat ascii 1.0\nelement vertex 3\n"), "mesh_read:malformed",
       "header"},
      {text_file("orphan.ply", "ply\nformat ascii 1.0\nproperty float x\nend_header\n"),
       "mesh_read:malformed", "header"},
      // The OBJ reader set the normal of a corner that names no vertex, past the end of the mesh.
      {text_file("normals.obj", "v 0 0 0\nv 1 0 0\nvn 0 0 1\nf 1//1 2//1 9//1\n"),
       "mesh_read:malformed", "face 1 names a vertex"},
      // A corner count far beyond the file had the OFF reader push billions of stale corners.
      {text_file("corners.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4000000000 0 1 2\n"),
       "mesh_read:malformed", "ends early"},
      // A face whose corners have no vertex number aborted the process inside OpenMesh.
      {text_file("corner.obj", "v 0 0 0\nvn 0 0 1\nf //1 //1 //1\n"), "mesh_read:malformed",
       "face 1 has a corner without a vertex number"},
      {text_file("texture.obj", "v 0 0 0\nvt 0 0\nf 1 1 1\nf /1 /1 /1\n"), "mesh_read:malformed",
       "face 2 has a corner without a vertex number"},
      {text_file("mesh.xyz", "OFF\n3 1 0\n0 0 0\n1 0 0\n1 1 0\n3 0 1 2\n"), "mesh_read:format",
       ".obj, .ply, .off or .stl"},
      {path("noextension"), "mesh_read:format", "no known mesh extension"},
      {"", "mesh_read:fileName", "empty"},
      {std::string("mesh.off\0.obj", 13), "mesh_read:fileName", "NUL"},
  };
  for (const Case& c : cases) {
    const std::string outcome = error_of([&] { read_mesh(c.file); });
    // When nothing was thrown the outcome is empty, find returns npos and substr yields an empty
    // string, which matches no identifier here: a read that succeeds by mistake fails the case.
    EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.identifier) << c.file << ": " << outcome;
    EXPECT_NE(outcome.find(c.says), std::string::npos) << outcome;
    // The message must name the file, except for the two cases whose name is itself the error: one
    // is empty, the other contains a NUL.
    if (!c.file.empty() && c.file.find('\0') == std::string::npos) {
      EXPECT_NE(outcome.find(fs::path(c.file).filename().string()), std::string::npos) << outcome;
    }
  }
}

TEST_F(MeshFiles, RejectedWritesCreateNoFile) {
  const TestMesh mesh = octahedron();
  TriangleIndices outside = mesh.faces;
  // The mesh has vertices 0 to 5, so 6 is the smallest index past the end.
  outside(5, 1) = 6;
  TriangleIndices negative = mesh.faces;
  negative(0, 0) = -1;
  VertexMatrix nan_positions = mesh.positions;
  nan_positions(2, 1) = std::numeric_limits<float>::quiet_NaN();
  VertexMatrix inf_normals = mesh.normals;
  inf_normals(0, 2) = std::numeric_limits<float>::infinity();
  const VertexMatrix short_normals = mesh.normals.topRows(5);
  const ColourMatrix short_colours = ColourMatrix::Zero(4, 3);
  fs::create_directories(path("folder.ply"));
  // The matrices are held by pointer, so the table copies none of them and nullptr can stand for
  // absent normals or colours. They must outlive the loop below.
  struct Case {
    std::string file;
    const VertexMatrix* positions;
    const TriangleIndices* faces;
    const VertexMatrix* normals;
    const ColourMatrix* colours;
    MeshEncoding encoding;
    const char* identifier;
  };
  const ColourMatrix colours = ColourMatrix::Zero(6, 3);
  const auto& p = mesh.positions;
  const auto& f = mesh.faces;
  const auto ascii = MeshEncoding::ascii;
  const auto binary = MeshEncoding::binary;
  // Each case breaks a single rule and is otherwise a valid write, so the identifier shows which
  // check answered, whatever order the checks run in.
  const Case cases[] = {
      {path("a.obj"), &p, &f, nullptr, nullptr, binary, "mesh_write:encoding"},
      {path("a.off"), &p, &f, nullptr, nullptr, binary, "mesh_write:encoding"},
      {path("a.stl"), &p, &f, &mesh.normals, nullptr, ascii, "mesh_write:unsupported"},
      {path("b.stl"), &p, &f, nullptr, &colours, binary, "mesh_write:unsupported"},
      {path("b.obj"), &p, &f, nullptr, &colours, ascii, "mesh_write:unsupported"},
      {path("a.ply"), &p, &outside, nullptr, nullptr, ascii, "mesh_write:faceIndex"},
      {path("b.ply"), &p, &negative, nullptr, nullptr, ascii, "mesh_write:faceIndex"},
      {path("c.ply"), &nan_positions, &f, nullptr, nullptr, ascii, "mesh_write:nonFinite"},
      {path("d.ply"), &p, &f, &inf_normals, nullptr, ascii, "mesh_write:nonFinite"},
      {path("e.ply"), &p, &f, &short_normals, nullptr, ascii, "mesh_write:argumentSize"},
      {path("f.ply"), &p, &f, nullptr, &short_colours, ascii, "mesh_write:argumentSize"},
      {path("mesh.vtk"), &p, &f, nullptr, nullptr, ascii, "mesh_write:format"},
      {path("folder.ply"), &p, &f, nullptr, nullptr, ascii, "mesh_write:notAFile"},
      {path("no/such/folder.ply"), &p, &f, nullptr, nullptr, ascii, "mesh_write:cannotWrite"},
  };
  for (const Case& c : cases) {
    const std::string outcome = error_of(
        [&] { write_mesh(c.file, *c.positions, *c.faces, c.normals, c.colours, c.encoding); });
    EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.identifier) << c.file << ": " << outcome;
    // This path is a folder made above, so it exists before and after the call.
    if (c.file != path("folder.ply")) {
      EXPECT_FALSE(fs::exists(c.file)) << c.file;
    }
  }
}

TEST_F(MeshFiles, AnEmptyMeshIsWrittenButNotReadBack) {
  const VertexMatrix none(0, 3);
  const TriangleIndices no_faces(0, 3);
  write_mesh(path("e.ply"), none, no_faces, nullptr, nullptr, MeshEncoding::ascii);
  EXPECT_TRUE(fs::exists(path("e.ply")));
  // The file holds no vertices, which the reader treats as malformed, just as it does an OBJ file
  // of comments.
  EXPECT_EQ(error_of([&] { read_mesh(path("e.ply")); }).substr(0, 19), "mesh_read:malformed");
}

TEST_F(MeshFiles, PointsWithoutFacesReadAsZeroByThreeFaces) {
  // The counts line means 2 vertices, 0 faces and 0 edges.
  const std::string file = text_file("points.off", "OFF\n2 0 0\n1 2 3\n4 5 6\n");
  const MeshFileContents read = read_mesh(file);
  EXPECT_EQ(read.positions.rows(), 2);
  EXPECT_EQ(read.faces.rows(), 0);
  EXPECT_EQ(read.faces.cols(), 3);
}

// The identifier's prefix defaults to mesh_read or mesh_write; a caller that passes its own module
// name must find that name there instead.
TEST_F(MeshFiles, ErrorsCarryTheCallersModuleName) {
  const TestMesh mesh = octahedron();
  EXPECT_EQ(error_of([&] { read_mesh(path("none.off"), "meshreg"); }).substr(0, 21),
            "meshreg:fileNotFound|");
  EXPECT_EQ(error_of([&] {
              write_mesh(path("x.vtk"), mesh.positions, mesh.faces, nullptr, nullptr,
                         MeshEncoding::ascii, "meshreg");
            }).substr(0, 15),
            "meshreg:format|");
}

// A disk that fills up during the write: every format reports it, and the previous file is
// still there, whole, with no temporary beside it.
TEST_F(MeshFiles, AFullDiskIsReportedAndThePreviousFileStaysWhole) {
  // The small mesh becomes the previous file. It has to fit under the size limit used below in
  // each format, while the large one must not.
  const TestMesh small = octahedron();
  VertexMatrix positions(3000, 3);
  TriangleIndices faces(1000, 3);
  for (Eigen::Index r = 0; r < positions.rows(); ++r) {
    // The first coordinate grows with the row, so no two vertices coincide, and each face gets
    // three vertices of its own. In binary STL the 1000 facets take 84 + 1000 * 50 = 50084 bytes,
    // far over the limit of 8192.
    positions.row(r) << 0.1f * r + 1e-3f, 1.0f / (r + 1), 3.0f;
  }
  for (Eigen::Index t = 0; t < faces.rows(); ++t) faces.row(t) << 3 * t, 3 * t + 1, 3 * t + 2;
  for (const FormatCase& c : format_cases) {
    const bool binary = c.encoding == MeshEncoding::binary;
    SCOPED_TRACE(std::string(c.file) + (binary ? " binary" : " ascii"));
    const std::string file = path(c.file);
    write_mesh(file, small.positions, small.faces, nullptr, nullptr, c.encoding);
    const std::string previous = testing::file_text(file);
    // The small mesh is written before the limit applies. The callback reports through its return
    // value, 0 for the expected error and 1 for anything else, and the check on it happens
    // outside.
    const int result = testing::with_file_size_limit(8192, [&] {
      const std::string outcome =
          error_of([&] { write_mesh(file, positions, faces, nullptr, nullptr, c.encoding); });
      // Searching backwards from position 0 can only match at the start, so this asks whether the
      // outcome begins with the identifier.
      return outcome.rfind("mesh_write:cannotWrite|", 0) == 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testing::file_text(file), previous);
    EXPECT_EQ(read_mesh(file).faces.rows(), small.faces.rows());
    for (const auto& entry : fs::directory_iterator(folder_)) {
      // Temporary files are recognised by ".tmp-" in their names; this search has to follow if the
      // writer ever names them differently.
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    }
  }
}

TEST_F(MeshFiles, WritingOverALinkToTheFullDeviceIsRefused) {
  const TestMesh mesh = octahedron();
  // On Linux, writes to /dev/full fail as if no space were left on the disk.
  fs::create_symlink("/dev/full", path("full.obj"));
  const std::string outcome = error_of([&] {
    write_mesh(path("full.obj"), mesh.positions, mesh.faces, nullptr, nullptr, MeshEncoding::ascii);
  });
  EXPECT_EQ(outcome.substr(0, 23), "mesh_write:cannotWrite|") << outcome;
}

// OpenMesh's readers and writers keep the state of the file in progress in process-wide objects:
// threads reading and writing at once must each get their own mesh back.
TEST_F(MeshFiles, ThreadsReadingAndWritingAtOnceEachGetTheirOwnMesh) {
  // Eight threads over seven format cases: thread 7 wraps round to the first case, so two threads
  // work on OBJ files at once.
  constexpr int thread_count = 8;
  constexpr int rounds = 40;
  std::vector<std::thread> threads;
  // Each thread changes only its own element, and the elements are read after the joins, so no
  // lock is needed.
  std::vector<int> mismatches(thread_count, 0);
  for (int t = 0; t < thread_count; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and lives until the threads are joined.
    threads.emplace_back([&, t] {
      const FormatCase& c = format_cases[t % std::size(format_cases)];
      TestMesh mesh = octahedron();
      // A different scale per thread makes the meshes distinguishable: thread 0 keeps corners at
      // about 1.7, thread 7 has them at about 13.6. Without it, a thread that got another's data
      // back would go unnoticed.
      mesh.positions *= static_cast<float>(t + 1);
      // The thread number in front keeps the files apart, so whatever the threads share lies in
      // the process and not on disk.
      const std::string file = path(std::to_string(t) + "_" + c.file);
      for (int r = 0; r < rounds; ++r) {
        write_mesh(file, mesh.positions, mesh.faces, c.carries_normals ? &mesh.normals : nullptr,
                   nullptr, c.encoding);
        const MeshFileContents read = read_mesh(file);
        // For STL only the number of faces is compared, because its vertices are merged again on
        // reading and may be numbered differently.
        const bool equal =
            read.faces.rows() == mesh.faces.rows() &&
            (!c.lists_vertices || (read.positions == mesh.positions && read.faces == mesh.faces));
        mismatches[t] += equal ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The STL writer computed facet normals of its own: a facet without area got NaN.
TEST_F(MeshFiles, AnSTLFacetWithoutAreaGetsAZeroNormal) {
  VertexMatrix positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0;
  TriangleIndices faces(2, 3);
  // Face 0 is a right triangle in the plane z = 0 and faces +z. Face 1 joins the points at x = 0,
  // 1 and 2 on one line, so its cross product is zero, and dividing that by its own length would
  // give NaN.
  faces << 0, 1, 2, 0, 1, 3;
  write_mesh(path("flat.stl"), positions, faces, nullptr, nullptr, MeshEncoding::ascii);
  const std::string text = testing::file_text(path("flat.stl"));
  EXPECT_NE(text.find("facet normal 0 0 1"), std::string::npos) << text;
  EXPECT_NE(text.find("facet normal 0 0 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;

  write_mesh(path("flat_binary.stl"), positions, faces, nullptr, nullptr, MeshEncoding::binary);
  const std::string bytes = testing::file_text(path("flat_binary.stl"));
  // Binary STL has an 80-byte header and a 4-byte facet count, then 50 bytes per facet: 84 + 100 =
  // 184 here.
  ASSERT_EQ(bytes.size(), 84u + 2 * 50u);
  float normal[3];
  // The record of the second facet starts at byte 84 + 50 = 134 with its normal. The bytes are
  // copied out because that offset is not a multiple of the size of a float.
  std::memcpy(normal, bytes.data() + 84 + 50, sizeof normal);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[1], 0.0f);
  EXPECT_EQ(normal[2], 0.0f);
}

// Corners apart by subnormal amounts only: ASCII STL keeps them, binary STL is refused (its
// reader would merge them and drop the facet).
TEST_F(MeshFiles, CornersApartBySubnormalAmountsRoundTripInASCIISTLAndAreRefusedInBinary) {
  VertexMatrix positions(3, 3);
  // 1e-40 lies below the smallest normal float, about 1.2e-38, so vertices 0 and 1 differ by a
  // subnormal amount in x and nowhere else.
  positions << 0, 0, 0, 1e-40f, 0, 0, 0, 0, 1;
  TriangleIndices faces(1, 3);
  faces << 0, 1, 2;
  write_mesh(path("tiny.stl"), positions, faces, nullptr, nullptr, MeshEncoding::ascii);
  const MeshFileContents read = read_mesh(path("tiny.stl"));
  EXPECT_TRUE(same(read.positions, positions));
  EXPECT_TRUE(same(read.faces, faces));

  const std::string outcome = error_of([&] {
    write_mesh(path("tiny_binary.stl"), positions, faces, nullptr, nullptr, MeshEncoding::binary);
  });
  EXPECT_EQ(outcome.substr(0, 23), "mesh_write:unsupported|") << outcome;
  // The message counts vertices from 1: these are rows 0 and 1 of the matrix.
  EXPECT_NE(outcome.find("vertices 1 and 2"), std::string::npos) << outcome;
  EXPECT_FALSE(fs::exists(path("tiny_binary.stl")));

  // Tiny values that no other corner comes close to are kept in binary too.
  positions << 1e-40f, 1, 0, 2, 0, 0, 0, 3, 0;
  write_mesh(path("alone.stl"), positions, faces, nullptr, nullptr, MeshEncoding::binary);
  // Vertex 0 still has x = 1e-40, but its y of 1 sets it apart from the vertex at (0, 3, 0), so
  // there is nothing to merge and the tiny value must come back exactly.
  EXPECT_TRUE(same(read_mesh(path("alone.stl")).positions, positions));
}

}  // namespace
}  // namespace meshreg

namespace meshreg {
namespace {

// Describes an array by class name and size only, with no data behind it, which is enough for
// checks that look at nothing else. The last flag is false for "char" and "cell" and true for any
// other class name.
ArrayInfo host_array(const char* class_name, std::vector<int64_t> dims) {
  const std::string name = class_name;
  return {name, std::move(dims), false, false, name != "char" && name != "cell"};
}

TEST(MeshArgumentChecks, TextMatricesAndColoursWithClearMessages) {
  // The name given here becomes the prefix of the identifiers expected below.
  const ArgumentChecks checks("mesh_write");
  struct Case {
    std::function<void()> check;
    const char* expected;  // "" when the check passes
  };
  const Case cases[] = {
      {[&] {
         checks.text(1, "file name", host_array("char", {1, 8}));
       },
       ""},
      {[&] {
         // An empty char matrix has the right class, so the complaint is about its size and not
         // its type.
         checks.text(1, "file name", host_array("char", {0, 0}));
       },
       "mesh_write:argumentSize|Argument 1 (file name) must be a 1 x L char row vector; got a 0 x "
       "0 char matrix."},
      {[&] {
         checks.text(1, "file name", host_array("char", {2, 4}));
       },
       "mesh_write:argumentSize|Argument 1 (file name) must be a 1 x L char row vector; got a 2 x "
       "4 char matrix."},
      {[&] {
         checks.text(1, "file name", host_array("cell", {1, 1}));
       },
       "mesh_write:argumentType|Argument 1 (file name) must be a 1 x L char row vector; got a 1 x "
       "1 cell array."},
      {[&] {
         // Without a row count any number of rows passes, zero included, and the message speaks of
         // N x 3. The normals cases below pass 5 as the count, and their messages name 5 x 3.
         checks.single_matrix(2, "positions", host_array("single", {0, 3}), 3);
       },
       ""},
      {[&] {
         checks.single_matrix(2, "positions", host_array("single", {5, 6}), 3);
       },
       "mesh_write:argumentSize|Argument 2 (positions) must be an N x 3 single matrix; got a 5 x 6 "
       "single matrix."},
      {[&] {
         // The size is right and only the class is wrong, which must give argumentType; the next
         // case turns this round and must give argumentSize.
         checks.single_matrix(4, "normals", host_array("double", {5, 3}), 3, 5);
       },
       "mesh_write:argumentType|Argument 4 (normals) must be a 5 x 3 single matrix; got a 5 x 3 "
       "double matrix."},
      {[&] {
         checks.single_matrix(4, "normals", host_array("single", {4, 3}), 3, 5);
       },
       "mesh_write:argumentSize|Argument 4 (normals) must be a 5 x 3 single matrix; got a 4 x 3 "
       "single matrix."},
      {[&] {
         checks.vertex_colours(5, "colours", host_array("uint8", {8, 3}), 8);
       },
       ""},
      {[&] {
         checks.vertex_colours(5, "colours", host_array("single", {8, 3}), 8);
       },
       ""},
      {[&] {
         checks.vertex_colours(5, "colours", host_array("double", {8, 3}), 8);
       },
       "mesh_write:argumentType|Argument 5 (colours) must be an 8 x 3 single (0 to 1) or uint8 "
       "matrix; got an 8 x 3 double matrix."},
      {[&] {
         checks.vertex_colours(5, "colours", host_array("uint8", {8, 4}), 8);
       },
       "mesh_write:argumentSize|Argument 5 (colours) must be an 8 x 3 single (0 to 1) or uint8 "
       "matrix; got an 8 x 4 uint8 matrix."},
  };
  // The whole text is compared, so rewording a message, down to "a 5 x 3" against "an 8 x 3",
  // means changing the table too.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.check), c.expected);
}

TEST(MeshFileNames, FormatsEncodingsAndNamesAreCheckedBeforeAnyFileIsTouched) {
  struct Case {
    std::function<void()> check;
    const char* identifier;  // "" when it passes
  };
  // The extension is what follows the last dot of the last path component: a dot in a folder name
  // does not count, and "mesh.off.gz" is judged by ".gz". Letter case is ignored for extensions
  // and encodings, but the encoding must be a full word, so "bin" is refused.
  const Case cases[] = {
      {[] { EXPECT_EQ(mesh_format_of("a/b.PlY", "m"), MeshFormat::ply); }, ""},
      {[] { EXPECT_EQ(mesh_format_of("b.stl", "m"), MeshFormat::stl); }, ""},
      {[] { mesh_format_of("folder.off/mesh", "m"); }, "m:format"},
      {[] { mesh_format_of("mesh.off.gz", "m"); }, "m:format"},
      {[] { mesh_format_of(".", "m"); }, "m:format"},
      {[] { EXPECT_EQ(mesh_encoding_of("Binary", "m", 4), MeshEncoding::binary); }, ""},
      {[] { mesh_encoding_of("bin", "m", 4); }, "m:encoding"},
      {[] { require_file_name("", "m"); }, "m:fileName"},
      {[] { require_file_name(std::string("a\0b.off", 7), "m"); }, "m:fileName"},
  };
  for (const Case& c : cases) {
    const std::string outcome = error_of(c.check);
    // A case that passes gives an empty outcome, and cutting that at a '|' it does not contain
    // leaves it empty, equal to the "" in the table.
    EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.identifier) << outcome;
  }
  // The line break is replaced by a question mark, so a file name cannot split a message over two
  // lines.
  EXPECT_EQ(quoted_file_name("a\nb.off"), "'a?b.off'");
}

}  // namespace
}  // namespace meshreg
