// Malformed mesh files of every format are refused, each with a message that names the file,
// where the fault lies (a line, or an element and its byte offset) and the cause; well-formed
// variants of each format read exactly as written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/exchange/exchange_error.h"
#include "file_fixtures.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/io/mesh_writer.h"

namespace meshreg {
namespace {

using Lines = std::vector<std::string>;

// A tetrahedron: four vertices, four faces (zero-based corners).
const Lines tet_vertices = {"0 0 0", "1 0 0", "0 1 0", "0 0 1"};
// Tests change one row of these two lists and expect messages that count vertices and faces from
// 1, so the order of the rows is part of the expected results.
const Lines tet_faces = {"0 2 1", "0 1 3", "0 3 2", "1 2 3"};

// The list comes in by value, so the shared tetrahedron stays intact for the next case. The index
// counts from 0 while the reader's messages count from 1: replacing index 1 damages "vertex 2". An
// index outside the list throws from at().
Lines with(Lines lines, size_t index, const std::string& replacement) {
  lines.at(index) = replacement;
  return lines;
}

// Adds a row but leaves the header to its builder. The default counts still say four, so the file
// then holds more than it announces.
Lines plus(Lines lines, const std::string& extra) {
  lines.push_back(extra);
  return lines;
}

// The count must not exceed the size of the list, because the end iterator is formed without a
// check. Together with the fixed default counts this yields files that end early.
Lines first(const Lines& lines, size_t count) {
  return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string off_text(const Lines& vertices, const Lines& faces, const std::string& counts = "") {
  std::string text = "OFF\n";
  text += counts.empty() ? "4 4 0" : counts;
  text += "\n";
  for (const std::string& v : vertices) text += v + "\n";
  // The corner count is fixed at 3 whatever the row holds. Cases that need another count replace
  // the finished line through with_line.
  for (const std::string& f : faces) text += "3 " + f + "\n";
  return text;
}

// Faces given zero-based, written one-based.
std::string obj_text(const Lines& vertices, const Lines& faces) {
  std::string text = "# tetrahedron\n";
  for (const std::string& v : vertices) text += "v " + v + "\n";
  for (const std::string& f : faces) {
    text += "f";
    std::istringstream corners(f);
    std::string corner;
    while (corners >> corner) {
      // A corner made of digits alone is raised by one; anything else passes through unchanged so
      // that a bad corner reaches the reader as typed. "0 3 7" becomes "1 4 8", hence the '8' in
      // the expected message, while "0 1.5 3" becomes "1 1.5 4".
      text += " " + (corner.find_first_not_of("0123456789") == std::string::npos
                         ? std::to_string(std::stoi(corner) + 1)
                         : corner);
    }
    text += "\n";
  }
  return text;
}

std::string ply_text(const Lines& vertices, const Lines& faces, const std::string& counts = "4 4",
                     const std::string& vertex_properties =
                         "property float x\nproperty float y\n"
                         "property float z\n") {
  // The counts are split as words and pasted into the header without being parsed as numbers.
  std::istringstream count_words(counts);
  std::string vertex_count, face_count;
  count_words >> vertex_count >> face_count;
  std::string text = "ply\nformat ascii 1.0\nelement vertex " + vertex_count + "\n" +
                     vertex_properties + "element face " + face_count +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const std::string& v : vertices) text += v + "\n";
  for (const std::string& f : faces) text += "3 " + f + "\n";
  return text;
}

// Each face's corners, one facet each.
std::string stl_text(const Lines& vertices, const Lines& faces) {
  std::string text = "solid tet\n";
  for (const std::string& f : faces) {
    text += "  facet normal 0 0 0\n    outer loop\n";
    std::istringstream corners(f);
    // Corners are read as integers here and looked up in the list, since STL repeats the
    // coordinates instead of naming vertices. A corner outside the list throws from at(), so bad
    // indices cannot be expressed through this builder.
    int corner = 0;
    while (corners >> corner) text += "      vertex " + vertices.at(corner) + "\n";
    text += "    endloop\n  endfacet\n";
  }
  return text + "endsolid tet\n";
}

// A line of `text` replaced (counted from 1).
std::string with_line(const std::string& text, size_t line, const std::string& replacement) {
  size_t start = 0;
  for (size_t l = 1; l < line; ++l) start = text.find('\n', start) + 1;
  // The old newline is kept after the replacement, so later lines keep their numbers. A
  // replacement that itself contains a newline adds a line, which is how a fourth corner gets into
  // an STL loop.
  return text.substr(0, start) + replacement + text.substr(text.find('\n', start));
}

// Binary files as the writer makes them, then damaged byte by byte.
std::string written(const testing::ScratchFolder& folder, const std::string& name,
                    MeshEncoding encoding) {
  // The same tetrahedron as the text lists, filled row by row by Eigen's comma initialiser. Keep
  // both in step, so that text and binary cases damage the same mesh.
  VertexMatrix positions(4, 3);
  positions << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  TriangleIndices faces(4, 3);
  faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  // The byte offsets in malformed_cases rest on what this call writes: 12 bytes per PLY vertex and
  // 13 per face. Data that adds properties to the records would shift those offsets.
  write_mesh(folder.path(name), positions, faces, nullptr, nullptr, encoding);
  return testing::file_text(folder.path(name));
}

// The type of the value decides how many bytes are overwritten, so callers spell it out, as in
// int32_t{9} or uint8_t{4}. The bytes go in in the host's order and the length stays the same.
// at() checks the first byte alone; the caller must see that the whole value fits.
template <class T>
std::string patched(std::string bytes, size_t offset, T value) {
  std::memcpy(&bytes.at(offset), &value, sizeof value);
  return bytes;
}

// 11 is the length of "end_header" plus its newline, so the result is the offset of the first data
// byte. The header must contain that line, ended by a bare newline.
size_t data_start(const std::string& ply) {
  return ply.find("end_header\n") + 11;
}

// Big-endian binary PLY of one triangle, x y z as floats.
std::string big_endian_ply(float y_of_second) {
  std::string bytes =
      "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nelement face 1\n"
      "property list uchar int vertex_indices\nend_header\n";
  // Appends a value with its last byte in memory first, which gives big-endian output on a
  // little-endian host. 1.0f lies in memory as 00 00 80 3F and is written as 3F 80 00 00.
  const auto big = [&](auto value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    // The test compares before it decrements, so k runs from sizeof value - 1 down to 0 without
    // the unsigned counter wrapping inside the body.
    for (size_t k = sizeof value; k-- > 0;) bytes += raw[k];
  };
  // The parameter is the fifth of nine floats, the y of vertex 2. A NaN there has to be found
  // after the bytes are swapped, which is what the big-endian case checks.
  const float values[] = {0, 0, 0, 1, y_of_second, 0, 0, 1, 0};
  for (const float v : values) big(v);
  // The corner count is a uchar in the header, so it is one byte and needs no swapping; the three
  // corners after it are four bytes each.
  bytes += '\3';
  for (const int32_t corner : {0, 1, 2}) big(corner);
  return bytes;
}

// One damaged file and what its refusal must contain. The identifier has to match in full, whereas
// the entries of `says` are fragments looked for one by one, so a case can leave out parts of the
// message it does not care about.
struct MalformedCase {
  std::string file;
  std::string content;
  const char* identifier;
  std::vector<std::string> says;  // the place and the cause
};

// Text cases are built from the tetrahedron lists; most binary ones start from files the writer
// puts in the folder, which are read back into strings before any damage is done. The folder is
// therefore needed during the call, and the returned cases own their contents.
std::vector<MalformedCase> malformed_cases(const testing::ScratchFolder& folder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string ply_binary = written(folder, "base.ply", MeshEncoding::binary);
  const size_t ply_data = data_start(ply_binary);
  // Four vertices of three floats take 48 bytes. A face record is 1 + 3 * 4 = 13 bytes, so
  // ply_faces + 13 + 1 + 4 skips face 1, the count byte of face 2 and its first corner, and lands
  // on its second corner.
  const size_t ply_faces = ply_data + 4 * 12;  // x y z floats, then uchar + three ints per face
  // Binary STL has an 80-byte header, a four-byte facet count and 50 bytes per facet: 12 for the
  // normal, 36 for the corners, 2 for the attribute. Facet 2 thus starts at 84 + 50 = 134, and 12
  // + 4 bytes further lies the y of its first corner. The four facets end at byte 284; a count
  // patched to 5 asks for 334.
  const std::string stl_binary = written(folder, "base.stl", MeshEncoding::binary);
  const char* bad = "mesh_read:malformed";
  // Expected where a face has a number of corners other than three, be it 4, 2, 1 or 0. A corner
  // count that contradicts its own line, such as 9 followed by three values, or that does not fit
  // its type, such as 300 in a uchar, is expected as malformed instead.
  const char* triangles = "mesh_read:notTriangles";
  // Line numbers in the expected text follow from the layout of the builders, and binary offsets
  // from the base files, so changing a builder or the written format means recomputing them. Where
  // rows exceed the header's counts, the fault shows up later than its cause: a fifth vertex "0 0
  // 2" is taken for a face with 0 corners.
  return {
      // OBJ
      {"nan.obj",
       obj_text(with(tet_vertices, 1, "nan 0 0"), tet_faces),
       bad,
       {"line 3", "coordinate 1 of vertex 2 ('nan') is not finite"}},
      {"inf.obj",
       obj_text(with(tet_vertices, 3, "0 0 -inf"), tet_faces),
       bad,
       {"line 5", "coordinate 3 of vertex 4 ('-inf') is not finite"}},
      {"overflow.obj",
       obj_text(with(tet_vertices, 0, "1e99999 0 0"), tet_faces),
       bad,
       {"line 2", "('1e99999') is too large for single precision"}},
      {"float_overflow.obj",
       obj_text(with(tet_vertices, 0, "0 3.5e38 0"), tet_faces),
       bad,
       {"line 2", "coordinate 2 of vertex 1", "too large"}},
      {"word.obj",
       obj_text(with(tet_vertices, 2, "0 one 0"), tet_faces),
       bad,
       {"line 4", "('one') is not a number"}},
      {"short_vertex.obj",
       obj_text(with(tet_vertices, 2, "0 1"), tet_faces),
       bad,
       {"line 4", "vertex 3 holds 2 values"}},
      {"weight.obj",
       obj_text(with(tet_vertices, 2, "0 1 0 0.5"), tet_faces),
       bad,
       {"line 4", "vertex 3 has a weight other than 1"}},
      {"cut_vertex.obj",
       obj_text(with(tet_vertices, 3, "0 0"), {}),
       bad,
       {"line 5", "vertex 4 holds 2 values"}},
      {"index.obj",
       obj_text(tet_vertices, with(tet_faces, 2, "0 3 7")),
       bad,
       {"line 8", "face 3 names a vertex the file does not have ('8'; it has 4 up to this line)"}},
      {"zero.obj",
       with_line(obj_text(tet_vertices, tet_faces), 6, "f 0 3 2"),
       bad,
       {"line 6", "face 1 names a vertex the file does not have ('0'"}},
      {"relative.obj",
       obj_text(tet_vertices, with(tet_faces, 0, "-5 -1 -2")),
       bad,
       {"line 6", "face 1 names a vertex the file does not have ('-5'"}},
      {"fraction.obj",
       obj_text(tet_vertices, with(tet_faces, 1, "0 1.5 3")),
       bad,
       {"line 7", "face 2 names a vertex whose number ('1.5') is not a whole number"}},
      {"quad.obj",
       obj_text(tet_vertices, with(tet_faces, 3, "0 1 2 3")),
       triangles,
       {"face 4 has 4 corners (line 9)"}},
      {"edge.obj",
       obj_text(tet_vertices, with(tet_faces, 3, "0 1")),
       triangles,
       {"face 4 has 2 corners (line 9)"}},
      {"slashes.obj",
       obj_text(tet_vertices, with(tet_faces, 0, "1/1/1/1 2 3")),
       bad,
       {"line 6", "face 1 has a corner '1/1/1/1' with more than three numbers"}},
      {"normal_index.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n",
       bad,
       {"line 5", "face 1 names a normal the file does not have ('2'; it has 1 up to this line)"}},
      {"nan_normal.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 nan 1\nf 1//1 2//1 3//1\n",
       bad,
       {"line 4", "coordinate 2 of normal 1 ('nan') is not finite"}},
      {"short_normal.obj", "v 0 0 0\nvn 0 1\n", bad, {"line 2", "normal 1 holds 2 values, not 3"}},
      {"statement.obj",
       obj_text(tet_vertices, tet_faces) + "vv 1 2 3\n",
       bad,
       {"line 10", "the statement 'vv' is unknown"}},
      // OFF
      {"nan.off",
       off_text(with(tet_vertices, 1, "0 NaN 0"), tet_faces),
       bad,
       {"line 4", "coordinate 2 of vertex 2 ('NaN') is not finite"}},
      {"overflow.off",
       off_text(with(tet_vertices, 2, "1e39 0 0"), tet_faces),
       bad,
       {"line 5", "coordinate 1 of vertex 3 ('1e39') is too large"}},
      {"few_vertices.off",
       off_text(first(tet_vertices, 3), {}),
       bad,
       {"the data ends early: vertex 4 of 4 is missing"}},
      {"few_faces.off",
       off_text(tet_vertices, first(tet_faces, 2)),
       bad,
       {"the data ends early: face 3 of 4 is missing"}},
      {"extra_vertex.off",
       off_text(plus(tet_vertices, "0 0 2"), tet_faces),
       triangles,
       {"face 1 has 0 corners (line 7)" /* the fifth vertex is read as a face */}},
      {"extra_face.off",
       off_text(tet_vertices, plus(tet_faces, "0 1 2")),
       bad,
       {"line 11", "the file goes on after the 4 vertices and 4 faces its header lists"}},
      {"index.off",
       off_text(tet_vertices, with(tet_faces, 1, "0 1 4")),
       bad,
       {"line 8", "face 2 names a vertex the file does not have ('4'; its 4 vertices"}},
      {"negative.off",
       off_text(tet_vertices, with(tet_faces, 1, "0 -1 3")),
       bad,
       {"line 8", "face 2 names a vertex the file does not have ('-1'"}},
      {"no_counts.off", "OFF\n", bad, {"the counts are missing"}},
      {"counts.off",
       off_text(tet_vertices, tet_faces, "4 x 0"),
       bad,
       {"line 2", "face count ('x') is not a whole number"}},
      {"negative_count.off",
       off_text(tet_vertices, tet_faces, "-4 4 0"),
       bad,
       {"line 2", "vertex count is negative"}},
      {"header.off",
       "OFX\n" + off_text(tet_vertices, tet_faces).substr(4),
       bad,
       {"line 1", "starts with 'OFX', not with an OFF header"}},
      {"four_values.off",
       off_text(with(tet_vertices, 0, "0 0 0 1"), tet_faces),
       bad,
       {"line 3", "vertex 1 holds 4 values; this file's vertices hold 3"}},
      {"corner_count.off",
       with_line(off_text(tet_vertices, tet_faces), 8, "9 0 1 3"),
       bad,
       {"line 8", "face 2 ends early: it lists 9 corners, its line holds 3 values"}},
      {"quad.off",
       with_line(off_text(tet_vertices, tet_faces), 7, "4 0 1 2 3"),
       triangles,
       {"face 1 has 4 corners (line 7)"}},
      {"nan_normal.off",
       "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 inf 1\n3 0 1 2\n",
       bad,
       {"line 5", "value 5 of vertex 3 ('inf') is not finite"}},
      {"binary.off",
       std::string("OFF BINARY\n") + std::string("\0\0\0\3\0\0\0\1\0\0\0\0", 12) +
           std::string(20, '\0'),
       bad,
       {"the data ends early: the header lists 3 vertices, the file holds 20 bytes"}},
      // PLY, text
      {"nan.ply",
       ply_text(with(tet_vertices, 3, "0 0 nan"), tet_faces),
       bad,
       {"line 13", "property 'z' of vertex 4 ('nan') is not finite"}},
      {"overflow.ply",
       ply_text(with(tet_vertices, 0, "-1e40 0 0"), tet_faces),
       bad,
       {"line 10", "property 'x' of vertex 1 ('-1e40') is too large"}},
      {"few_vertices.ply",
       ply_text(first(tet_vertices, 3), {}),
       bad,
       {"the data ends early: vertex 4 of 4 is missing"}},
      {"few_faces.ply",
       ply_text(tet_vertices, first(tet_faces, 3)),
       bad,
       {"the data ends early: face 4 of 4 is missing"}},
      {"extra.ply",
       ply_text(tet_vertices, plus(tet_faces, "0 1 2")),
       bad,
       {"line 18", "the file goes on after the elements its header lists"}},
      {"counts.ply",
       ply_text(plus(tet_vertices, "0 0 2"), tet_faces),
       triangles,
       {"face 1 has 0 corners (line 14)" /* the fifth vertex is read as a face */}},
      {"index.ply",
       ply_text(tet_vertices, with(tet_faces, 3, "1 2 4")),
       bad,
       {"line 17", "face 4 names a vertex the file does not have (4; its 4 vertices"}},
      {"short_vertex.ply",
       ply_text(with(tet_vertices, 1, "1 0"), tet_faces),
       bad,
       {"line 11", "vertex 2 of 4 ends early"}},
      {"long_vertex.ply",
       ply_text(with(tet_vertices, 1, "1 0 0 0"), tet_faces),
       bad,
       {"line 11", "vertex 2 of 4 holds 4 values, its header lists 3"}},
      {"list_count.ply",
       with_line(ply_text(tet_vertices, tet_faces), 14, "300 0 1 2"),
       bad,
       {"line 14", "('300') is not a uchar whole number"}},
      {"quad.ply",
       with_line(ply_text(tet_vertices, tet_faces), 15, "4 0 1 2 3"),
       triangles,
       {"face 2 has 4 corners (line 15)"}},
      {"no_end.ply",
       "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n",
       bad,
       {"line 4", "header is incomplete or malformed: it ends without an 'end_header' line"}},
      {"type.ply",
       ply_text(tet_vertices, tet_faces, "4 4", "property float x\nproperty real y\n"),
       bad,
       {"line 5", "the type 'real' is unknown"}},
      {"normals.ply",
       ply_text(tet_vertices, tet_faces, "4 4",
                "property float x\nproperty float y\nproperty float z\nproperty float nx\n"),
       bad,
       {"some of the normal properties nx, ny, nz"}},
      {"float_corners.ply",
       with_line(ply_text(tet_vertices, tet_faces), 8, "property list uchar float vertex_indices"),
       bad,
       {"its face corners are of the type float, not an integer type"}},
      {"no_xyz.ply",
       ply_text(first(tet_vertices, 4), tet_faces, "4 4",
                "property float x\nproperty float y\nproperty float w\n"),
       bad,
       {"its vertices have no x, y and z properties"}},
      // PLY, binary
      {"nan_binary.ply",
       patched(ply_binary, ply_data + 12 + 4, nan),
       bad,
       {"vertex 2 of 4 at byte " + std::to_string(ply_data + 12),
        "property 'y' of vertex 2 is not finite"}},
      {"inf_binary.ply",
       patched(ply_binary, ply_data + 3 * 12 + 8, -inf),
       bad,
       {"vertex 4 of 4", "property 'z' of vertex 4 is not finite"}},
      {"cut_vertex.ply",
       ply_binary.substr(0, ply_data + 2 * 12 + 5),
       bad,
       {"the header lists 4 vertex elements of 12 bytes, 29 bytes follow"}},
      {"cut_face.ply",
       ply_binary.substr(0, ply_faces + 13 + 6),
       bad,
       {"the data ends early: face 2 of 4 is cut off"}},
      {"trailing.ply",
       ply_binary + "\n",
       bad,
       {"the file holds 1 byte after the elements its header lists"}},
      {"index_binary.ply",
       patched(ply_binary, ply_faces + 13 + 1 + 4, int32_t{9}),
       bad,
       {"face 2 of 4 at byte", "face 2 names a vertex the file does not have (9"}},
      {"negative_binary.ply",
       patched(ply_binary, ply_faces + 1, int32_t{-1}),
       bad,
       {"face 1 of 4 at byte", "(-1"}},
      {"corners_binary.ply",
       patched(ply_binary, ply_faces + 2 * 13, uint8_t{4}),
       triangles,
       {"face 3 has 4 corners (face 3 of 4 at byte"}},
      {"big_endian.ply",
       big_endian_ply(nan),
       bad,
       {"vertex 2 of 3", "property 'y' of vertex 2 is not finite"}},
      {"double.ply",
       std::string("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty double x\n"
                   "property double y\nproperty double z\nend_header\n") +
           [] {
             // 1e300 is finite as a double but far above the largest float, about 3.4e38. It would
             // turn into infinity if narrowed unchecked, and the expected message blames its size,
             // not a non-finite value.
             const double values[] = {1e300, 0, 0};
             // The length is passed explicitly because the doubles contain zero bytes, at which a
             // plain C string would end.
             return std::string(reinterpret_cast<const char*>(values), sizeof values);
           }(),
       bad,
       {"vertex 1 of 1", "property 'x' of vertex 1 is too large for single precision"}},
      // STL, text
      {"nan.stl",
       stl_text(with(tet_vertices, 2, "0 nan 0"), tet_faces),
       bad,
       {"line 5", "coordinate 2 of corner 2 of facet 1 ('nan') is not finite"}},
      {"overflow.stl",
       stl_text(with(tet_vertices, 3, "0 0 1e39"), tet_faces),
       bad,
       {"line 13", "coordinate 3 of corner 3 of facet 2 ('1e39') is too large"}},
      {"half.stl", stl_text(tet_vertices, tet_faces).substr(0, 200), bad, {"the data ends early"}},
      {"no_end.stl",
       with_line(stl_text(tet_vertices, tet_faces), 30, " "),
       bad,
       {"the data ends early: the solid has no 'endsolid' after facet 4"}},
      {"four.stl",
       with_line(stl_text(tet_vertices, tet_faces), 6, "vertex 0 1 0\nvertex 1 1 1"),
       triangles,
       {"face 1 has 4 corners (line 7)"}},
      {"two.stl",
       with_line(stl_text(tet_vertices, tet_faces), 5, "endloop"),
       triangles,
       {"face 1 has 1 corner (line 5)"}},
      {"keyword.stl",
       with_line(stl_text(tet_vertices, tet_faces), 11, "vertx 0 0 0"),
       bad,
       {"line 11", "facet 2: 'vertx' where 'vertex' belongs"}},
      {"short.stl",
       with_line(stl_text(tet_vertices, tet_faces), 11, "vertex 0 0"),
       bad,
       {"line 11", "facet 2: the line holds 2 values after 'vertex', not 3"}},
      // STL, binary
      {"nan_binary.stl",
       patched(stl_binary, 84 + 50 + 12 + 4, nan),
       bad,
       {"facet 2 at byte 134", "coordinate 2 of corner 1 is not finite"}},
      {"inf_binary.stl",
       patched(stl_binary, 84 + 3 * 50 + 12 + 8 * 4, inf),
       bad,
       {"facet 4 at byte 234", "coordinate 3 of corner 3 is not finite"}},
      {"cut_binary.stl",
       stl_binary.substr(0, 84 + 2 * 50 + 20),
       bad,
       {"facet 3 of 4 at byte 184", "the data ends early: the file has 204 bytes"}},
      {"count_binary.stl",
       patched(stl_binary, 80, uint32_t{5}),
       bad,
       {"facet 5 of 5 at byte 284", "its facet count needs 334"}},
      {"trailing_binary.stl",
       stl_binary + std::string(7, '\0'),
       bad,
       {"7 more than its 4 facets need"}},
      {"solid_binary.stl",
       "solid" + stl_binary.substr(5, 84 + 50 + 10),
       bad,
       {"facet 2 of 4 at byte 134", "the data ends early: the file has 149 bytes"}},
      {"header_binary.stl",
       stl_binary.substr(0, 50),
       bad,
       {"a binary STL file starts with 84 bytes, this one has 50"}},
  };
}

// Turns the outcome of a read into one string, the identifier and the message joined by '|'.
// Exceptions of other types are not caught here and fail the test that called.
std::string error_of(const std::string& file) {
  try {
    read_mesh(file);
  } catch (const ExchangeError& error) {
    return error.identifier() + "|" + error.what();
  }
  // A file that is accepted gives an empty string. It matches no expected identifier, so a
  // malformed file that reads without error fails its case.
  return "";
}

TEST(MalformedMeshFiles, EveryOneIsRefusedNamingTheFilePlaceAndCause) {
  const testing::ScratchFolder folder;
  for (const MalformedCase& c : malformed_cases(folder)) {
    const std::string file = folder.path(c.file);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is read. Binary mode keeps newlines and raw bytes as they are on
    // platforms that would translate them.
    std::ofstream(file, std::ios::binary) << c.content;
    const std::string outcome = error_of(file);
    // The trace comes after the read so that it can show the actual error next to the case's name.
    // It covers the expectations below it until the end of this round of the loop.
    SCOPED_TRACE(c.file + ": " + outcome);
    // Splits at the first '|', so identifiers must not contain one. Without a '|' the whole string
    // is compared, which for an accepted file is empty.
    EXPECT_EQ(outcome.substr(0, outcome.find('|')), c.identifier);
    // The message has to quote the full path in the scratch folder, not just the file's name.
    EXPECT_NE(outcome.find("'" + file + "'"), std::string::npos);
    for (const std::string& part : c.says) EXPECT_NE(outcome.find(part), std::string::npos) << part;
  }
}

// Binary files in a byte order of choice.
struct Bytes {
  // Holds the text header the object is created with, followed by the values streamed in. There is
  // no separator or padding between them.
  std::string text;
  bool big_endian = false;
  // The argument's type sets the width in the file, so values are given with explicit types:
  // uint8_t{3} adds one byte, a plain 3 would add four.
  template <class T>
  Bytes& operator<<(T value) {
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    // The swap yields big-endian bytes on a little-endian host. Without it the host's own order is
    // kept, which the binary STL below relies on being little-endian.
    if (big_endian) std::reverse(raw, raw + sizeof value);
    text.append(raw, sizeof value);
    return *this;
  }
};

// A well-formed file with the exact contents expected from it. Faces are zero-based and flattened
// three to a row like the positions, whatever numbering the format uses.
struct VariantCase {
  std::string file;
  std::string content;
  std::vector<float> positions;  // row by row
  std::vector<int32_t> faces;
  std::vector<float> normals;  // row by row, empty when the mesh has none
};

const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
// The normal 0 0 1 once for each of the triangle's three vertices.
const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1};

std::vector<VariantCase> variant_cases() {
  // Holds more than a mesh needs: double coordinates, a colour, a face property after the corner
  // list and an element after the faces. The reader has to step over the extras by their declared
  // sizes, as a wrong size would misplace what follows. It also uses the names uint8 and
  // vertex_index where ply_text has uchar and vertex_indices.
  Bytes big_ply{
      "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty double x\n"
      "property double y\nproperty double z\nproperty uchar red\nelement face 1\n"
      "property list uint8 uint vertex_index\nproperty float quality\n"
      "element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n",
      true};
  // Follows the header's property order, 3 * 8 + 1 = 25 bytes per vertex. The coordinates are 0
  // and 1, which survive the way from float to double and back exactly.
  for (int v = 0; v < 3; ++v)
    big_ply << double{triangle[3 * v]} << double{triangle[3 * v + 1]} << double{triangle[3 * v + 2]}
            << uint8_t{200};
  // The face is a count byte, three corners and its quality, 17 bytes; the last two integers are
  // the edge element.
  big_ply << uint8_t{3} << uint32_t{0} << uint32_t{1} << uint32_t{2} << 0.5f << int32_t{0}
          << int32_t{1};
  Bytes binary_off{"NOFF BINARY\n", true};
  // Binary OFF stores its counts as integers in the order vertices, faces, edges.
  binary_off << int32_t{3} << int32_t{1} << int32_t{0};
  for (int v = 0; v < 3; ++v) {
    // Position and normal alternate vertex by vertex, as the N in NOFF demands; writing the
    // positions first and then the normals would mix them up.
    for (int k = 0; k < 3; ++k) binary_off << triangle[3 * v + k];
    for (int k = 0; k < 3; ++k) binary_off << up[3 * v + k];
  }
  // Corner count, three corners, then the number of colour components of the face, here 0. That
  // last integer is part of the record even without a colour.
  binary_off << int32_t{3} << int32_t{0} << int32_t{1} << int32_t{2} << int32_t{0};
  // A binary STL whose free header starts with "solid", as some programs write it.
  Bytes solid_stl{"solid binary" + std::string(68, ' ')};
  // The facet count must be four bytes wide; the three floats after it are the facet's normal.
  solid_stl << uint32_t{1} << 0.0f << 0.0f << 1.0f;
  for (const float value : triangle) solid_stl << value;
  // The two-byte attribute that closes a facet. It brings the file to 80 + 4 + 50 = 134 bytes,
  // just what a count of 1 needs.
  solid_stl << uint16_t{0};
  // Carries a normal, yet the STL variants expect none: a facet's normal is not reported as a
  // normal of its vertices.
  const std::string facet =
      "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
      "endfacet\n";
  // Several expectations show how forms are resolved. In the CRLF OBJ file, corner -3 counts back
  // from the three vertices read so far and gives index 0, and a vertex weight of 1 is accepted.
  // The two-solid STL file holds six corners but expects three positions and the faces 0 1 2
  // twice, so equal corners are merged across solids while equal faces are both kept.
  return {
      {"crlf.obj",
       "# made elsewhere\r\nmtllib a.mtl\r\no thing\r\nv 0 0 0\r\nv 1 0 0 1\r\n"
       "v 0 +1 0 0.5 0.5 0.5\r\nvt 0 0\r\ng side\r\nusemtl skin\r\ns 1\r\n"
       "f -3/1 -2/1 -1/1 # relative numbers\r\n",
       triangle,
       {0, 1, 2},
       {}},
      // Different normal numbers with equal values at a vertex still give it one normal.
      {"corner_normals.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 0 1\n"
       "f 1//1 2//1 3//1\nf 2//2 4//2 3//2\n",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
       {0, 1, 2, 1, 3, 2},
       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
      // Normals that differ at a vertex (a crease) are no vertex normals.
      {"crease.obj",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 1 0 0\nf 1//1 2//1 3//1\n"
       "f 1//2 3//2 2//2\n",
       triangle,
       {0, 1, 2, 0, 2, 1},
       {}},
      {"colours.off",
       "COFF 3 1 0\n# colours per vertex and face\n0 0 0 255 0 0\n1 0 0 0 255 0 255\n"
       "0 1 0 0.1 0.2 0.3 1\n3 0 1 2 7\n",
       triangle,
       {0, 1, 2},
       {}},
      {"normals.off",
       "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2 1 0 0\n",
       triangle,
       {0, 1, 2},
       up},
      {"binary.off", binary_off.text, triangle, {0, 1, 2}, up},
      {"big.ply", big_ply.text, triangle, {0, 1, 2}, {}},
      {"crlf.ply",
       "ply\r\nformat ascii 1.0\r\ncomment from elsewhere\r\nelement vertex 3\r\n"
       "property float x\r\nproperty float y\r\nproperty float z\r\n"
       "property float nx\r\nproperty float ny\r\nproperty float nz\r\n"
       "element face 1\r\nproperty list uchar int vertex_indices\r\nend_header\r\n"
       "0 0 0 0 0 1\r\n1 0 0 0 0 1\r\n0 1 0 0 0 1\r\n3 0 1 2\r\n",
       triangle,
       {0, 1, 2},
       up},
      {"solid.stl", solid_stl.text, triangle, {0, 1, 2}, {}},
      {"name.stl",
       "solid K\xc3\xb6rper\n" + facet + "endsolid K\xc3\xb6rper\n",
       triangle,
       {0, 1, 2},
       {}},
      {"two_solids.stl",
       "solid a\n" + facet + "endsolid a\nsolid b\r\n" + facet + "endsolid b\n",
       triangle,
       {0, 1, 2, 0, 1, 2},
       {}},
  };
}

// The counterpart to the refusals: unusual but valid forms must not be turned away by the checks
// that catch malformed files.
TEST(MeshFileVariants, EveryFormsVerticesFacesAndNormalsReadExactly) {
  const testing::ScratchFolder folder;
  for (const VariantCase& c : variant_cases()) {
    SCOPED_TRACE(c.file);
    const std::string file = folder.path(c.file);
    std::ofstream(file, std::ios::binary) << c.content;
    MeshFileContents read;
    // If the read throws, the file is read again through error_of just to put its message in the
    // report. The assertion then leaves the test, so later variants are not tried.
    ASSERT_NO_THROW(read = read_mesh(file)) << error_of(file);
    // Flattens a matrix row by row whatever its storage order, so it can be compared with the flat
    // lists in VariantCase. It is generic because positions and faces have different scalar types.
    const auto rows = [](const auto& matrix) {
      // decltype(matrix) is a const reference, which has no nested Scalar; decay_t strips it down
      // to the matrix type.
      std::vector<typename std::decay_t<decltype(matrix)>::Scalar> values;
      for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
        // Three columns are read from each row. A matrix without rows gives an empty list, which
        // is how a mesh without normals matches {}.
        for (Eigen::Index k = 0; k < 3; ++k) values.push_back(matrix(r, k));
      }
      return values;
    };
    // Compared without a tolerance, which works because the coordinates and normals used are 0 and
    // 1 and have exact float values. A variant with other decimals would need expected values
    // rounded the same way.
    EXPECT_EQ(rows(read.positions), c.positions);
    EXPECT_EQ(rows(read.faces), c.faces);
    EXPECT_EQ(rows(read.normals), c.normals);
  }
}

}  // namespace
}  // namespace meshreg
