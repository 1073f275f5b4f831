// Mesh files and mesh utilities as Python functions.

#include "mesh_functions.h"

#include <string>

#include "array_arguments.h"
#include "common/exchange/host_buffer.h"
#include "common/mesh_decimate/run_mesh_decimate.h"
#include "common/surface_distance/run_surface_distance.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/io/mesh_writer.h"
#include "meshreg/mesh/edge_length.h"
#include "meshreg/mesh/rim_vertices.h"
#include "meshreg/mesh/vertex_normals.h"
#include "python_call.h"

namespace meshreg::python {

namespace {

using namespace pybind11::literals;

// Each descriptor holds the Python name and the parameter names, in the order of the C++
// parameters and of the argument list in add_mesh_functions. Adding, renaming or moving a
// parameter means changing all three together.
const PythonFunction mesh_read_function{"mesh_read", {"path"}};
const PythonFunction mesh_write_function{
    "mesh_write", {"path", "vertices", "faces", "normals", "colours", "encoding"}};
const PythonFunction mesh_decimate_function{"mesh_decimate", {"vertices", "faces", "vertex_count"}};
const PythonFunction surface_distance_function{"surface_distance", {"points", "vertices", "faces"}};
const PythonFunction vertex_normals_function{"vertex_normals", {"vertices", "faces"}};
const PythonFunction boundary_vertices_function{"boundary_vertices", {"faces", "vertex_count"}};
const PythonFunction mean_edge_length_function{"mean_edge_length", {"vertices", "faces"}};

// A str or os.PathLike, as the file system's bytes.
std::string path_argument(const PythonFunction& function, py::handle path) {
  py::object os = py::module_::import("os");
  try {
    // os.fsencode takes str, bytes and os.PathLike and raises TypeError for other types; that
    // Python exception is caught here and replaced by the argumentType error. On POSIX systems a
    // name holding surrogate escapes, as os.listdir returns for undecodable bytes, gets its
    // original bytes back.
    return py::bytes(os.attr("fsencode")(path)).cast<std::string>();
  } catch (py::error_already_set&) {
    reject(function, "argumentType",
           "path must be a str or an os.PathLike; got " + describe_object(path) + ".");
  }
}

// Only the row count is handed on, so the array must already have passed float_matrix with 3
// columns, as it has at every call here.
VertexMatrix vertex_matrix(const FloatMatrix& array) {
  return copy_in<VertexMatrix>(array.data(), array.shape(0));
}

// The same holds for faces: callers run face_matrix first, which is given the vertex count the
// indices refer to.
TriangleIndices triangle_matrix(const IndexMatrix& array) {
  return copy_in<TriangleIndices>(array.data(), array.shape(0));
}

// Shows the pattern the other functions follow: arguments are checked and converted first, the
// work runs inside compute and leaves its result in a local C++ variable, and Python objects are
// built from that only after compute has returned. The whole body, checks included, runs inside
// guarded.
py::tuple mesh_read(py::handle path) {
  const PythonFunction& f = mesh_read_function;
  return guarded(f, [&] {
    const std::string name = path_argument(f, path);
    MeshFileContents contents;
    compute([&](MessageList&) { contents = read_mesh(name); });
    return py::make_tuple(to_array(contents.positions), to_array(contents.faces),
                          to_array(contents.normals));
  });
}

// Every argument is checked and converted before write_mesh is called, so a bad normal or colour
// array raises without the writer having started. The row count of vertices is the reference:
// normals and colours must have as many rows.
void mesh_write(py::handle path, py::handle vertices, py::handle faces, py::handle normals,
                py::handle colours, const std::string& encoding) {
  const PythonFunction& f = mesh_write_function;
  guarded(f, [&] {
    const std::string name = path_argument(f, path);
    const MeshEncoding file_encoding = mesh_encoding_of(encoding, "mesh_write", 6);
    const FloatMatrix positions = float_matrix(f, "vertices", vertices, 3);
    const int64_t n = positions.shape(0);
    const IndexMatrix triangles = face_matrix(f, "faces", faces, n);
    // Stays empty when normals is None; the writer is then given a null pointer instead of this
    // matrix.
    VertexMatrix normal_matrix;
    if (!normals.is_none())
      normal_matrix = vertex_matrix(float_matrix(f, "normals", normals, 3, n));
    ColourMatrix colour_matrix;
    if (!colours.is_none()) {
      // ensure turns lists and other sequences into an array, and gives a null array, with the
      // Python error cleared, when it cannot. The null case falls to the branch for real numbers,
      // where float_matrix examines the original object.
      const auto array = py::array::ensure(colours);
      // The element type, not the values, selects the scale. A uint8 array is taken as 0 to 255,
      // while a plain list such as [[255, 0, 0]] becomes a wider integer type and is therefore
      // read on the 0 to 1 scale.
      if (array && array.dtype().is(py::dtype::of<uint8_t>())) {
        // Column-major order is requested, so a row-major array is copied. Two colours then lie in
        // memory as r0 r1 g0 g1 b0 b1.
        const auto bytes = py::array_t<uint8_t, py::array::f_style>::ensure(array);
        // The number of dimensions has to be tested first: shape(1) on a one-dimensional array
        // throws an index error of pybind11's own instead of giving the message below.
        if (bytes.ndim() != 2 || bytes.shape(0) != n || bytes.shape(1) != 3) {
          reject(f, "argumentSize",
                 "colours must have shape (" + std::to_string(n) + ", 3); got " +
                     describe_object(array) + ".");
        }
        colour_matrix = copy_in<ColourMatrix>(bytes.data(), n);
      } else {
        const FloatMatrix unit = float_matrix(f, "colours", colours, 3, n);
        colour_matrix = colours_from_unit_values(unit.data(), n, "mesh_write", 5);
      }
    }
    const VertexMatrix position_matrix = vertex_matrix(positions);
    // From here on this local variable hides the function face_matrix, so further calls to that
    // function belong above this line.
    const TriangleIndices face_matrix = triangle_matrix(triangles);
    compute([&](MessageList&) {
      // Whether normals and colours exist is told by the pointer, not by the matrix size, so a
      // mesh with no vertices can still pass empty normals that count as given.
      write_mesh(name, position_matrix, face_matrix, normals.is_none() ? nullptr : &normal_matrix,
                 colours.is_none() ? nullptr : &colour_matrix, file_encoding);
    });
  });
}

py::tuple mesh_decimate(py::handle vertices, py::handle faces, int64_t vertex_count) {
  const PythonFunction& f = mesh_decimate_function;
  return guarded(f, [&] {
    const FloatMatrix positions = float_matrix(f, "vertices", vertices, 3);
    const IndexMatrix triangles = face_matrix(f, "faces", faces, positions.shape(0));
    // The parameter is signed so that a negative count arrives here intact. Cast to uint64_t
    // unchecked, -1 would become 18446744073709551615, a target no mesh exceeds.
    if (vertex_count < 0) {
      reject(f, "count",
             "vertex_count must be a whole number of 0 or more; got " +
                 std::to_string(vertex_count) + ".");
    }
    DecimatedMesh mesh;
    compute([&](MessageList& messages) {
      // Alone among these functions, this one passes the message list on. The pointers lead into
      // positions and triangles, which must stay alive until compute returns.
      mesh = run_mesh_decimate(positions.data(), positions.shape(0), triangles.data(),
                               triangles.shape(0), static_cast<uint64_t>(vertex_count), &messages);
    });
    return py::make_tuple(to_array(mesh.vertices), to_array(mesh.faces));
  });
}

// The number of query points is independent of the mesh: faces are checked against the rows of
// vertices, never against points. Coordinates go in as singles, distances come out as doubles.
py::array_t<double> surface_distance(py::handle points, py::handle vertices, py::handle faces) {
  const PythonFunction& f = surface_distance_function;
  return guarded(f, [&] {
    const FloatMatrix queries = float_matrix(f, "points", points, 3);
    const FloatMatrix positions = float_matrix(f, "vertices", vertices, 3);
    const IndexMatrix triangles = face_matrix(f, "faces", faces, positions.shape(0));
    Eigen::VectorXd distances;
    compute([&](MessageList&) {
      distances = run_surface_distance(queries.data(), queries.shape(0), positions.data(),
                                       positions.shape(0), triangles.data(), triangles.shape(0));
    });
    // The array is a Python object, so it is created after compute and filled by copying. With no
    // distances it has length 0 and nothing is copied.
    py::array_t<double> result(static_cast<py::ssize_t>(distances.size()));
    std::copy_n(distances.data(), distances.size(), result.mutable_data());
    return result;
  });
}

// The longer name keeps this wrapper apart from vertex_normals, the mesh function it calls. Both
// matrices are built as temporaries inside compute and live until that call is finished.
FloatMatrix vertex_normals_function_body(py::handle vertices, py::handle faces) {
  const PythonFunction& f = vertex_normals_function;
  return guarded(f, [&] {
    const FloatMatrix positions = float_matrix(f, "vertices", vertices, 3);
    const IndexMatrix triangles = face_matrix(f, "faces", faces, positions.shape(0));
    VertexMatrix normals;
    compute([&](MessageList&) {
      normals = vertex_normals(vertex_matrix(positions), triangle_matrix(triangles));
    });
    return to_array(normals);
  });
}

// Takes no positions, since the rim depends on the faces alone. The caller's vertex_count
// therefore sets the length of the result. For a square cut into (0, 1, 2) and (0, 2, 3), only
// edge 0-2 is used twice, so all four corners are on the rim; with vertex_count 5 the unused fifth
// vertex is False.
py::array_t<bool> boundary_vertices(py::handle faces, int64_t vertex_count) {
  const PythonFunction& f = boundary_vertices_function;
  return guarded(f, [&] {
    // Comes before face_matrix, because here the count is a caller's number and not the row count
    // of an array.
    if (vertex_count < 0) {
      reject(f, "count",
             "vertex_count must be a whole number of 0 or more; got " +
                 std::to_string(vertex_count) + ".");
    }
    const IndexMatrix triangles = face_matrix(f, "faces", faces, vertex_count);
    std::vector<bool> rim;
    compute([&](MessageList&) {
      rim = rim_vertices(triangle_matrix(triangles), static_cast<Eigen::Index>(vertex_count));
    });
    py::array_t<bool> result(static_cast<py::ssize_t>(rim.size()));
    bool* data = result.mutable_data();
    // std::vector<bool> packs its values as bits and offers no pointer to bools, so they are
    // copied one by one.
    for (size_t v = 0; v < rim.size(); ++v) data[v] = rim[v];
    return result;
  });
}

// An edge shared by two triangles counts twice. For a unit square cut along its diagonal the mean
// is (4 + 2 * 1.414) / 6 = 1.138, not the 1.083 of its five distinct edges.
double mean_edge_length_function_body(py::handle vertices, py::handle faces) {
  const PythonFunction& f = mean_edge_length_function;
  return guarded(f, [&] {
    const FloatMatrix positions = float_matrix(f, "vertices", vertices, 3);
    const IndexMatrix triangles = face_matrix(f, "faces", faces, positions.shape(0));
    double length = 0.0;
    compute([&](MessageList&) {
      length = mean_edge_length(vertex_matrix(positions), triangle_matrix(triangles));
    });
    return length;
  });
}

}  // namespace

// Array and path parameters are plain handles, which accept any object, so their checks and
// messages come from the functions above. Parameters with a C++ type are converted by pybind11
// before the body runs: a vertex_count of 10.0 raises pybind11's own TypeError and never reaches
// guarded.
void add_mesh_functions(py::module_& module) {
  module.def("mesh_read", &mesh_read, "path"_a,
             R"(mesh_read(path) -> (vertices, faces, normals)

Reads an OBJ, PLY (ASCII or binary), OFF or STL file, chosen by the extension (case ignored),
exactly as written. Returns vertices (N, 3) float32, faces (M, 3) int32 zero-based, in the
file's order and winding, and normals (N, 3) float32, or (0, 3) when the file has none.

Raises FileNotFoundError for a missing file, OSError for a directory or an unreadable file, and
ValueError for an unknown extension or a file that is empty, malformed or not a triangle mesh;
the message names the file, the line or element, and the cause (a value that is not a finite
single, data that ends early or goes on past its counts, a face naming a missing vertex).)");

  // The None defaults arrive as handles to None, which mesh_write tests with is_none; leaving out
  // normals or colours is thus the same as passing None.
  module.def("mesh_write", &mesh_write, "path"_a, "vertices"_a, "faces"_a, "normals"_a = py::none(),
             "colours"_a = py::none(), "encoding"_a = "ascii",
             R"(mesh_write(path, vertices, faces, normals=None, colours=None, encoding="ascii")

Writes a triangle mesh as OBJ, PLY, OFF or STL, chosen by the extension, through OpenMesh's
writers, atomically (a temporary file in the same folder, renamed into place: a failed write
leaves a previous file as it was): vertices (N, 3), faces (M, 3) zero-based, optional vertex normals (N, 3) and colours
(N, 3: uint8, or real numbers from 0 to 1). encoding "binary" exists for PLY and STL. ASCII files
carry 9 significant digits, so every float32 value reads back exactly.

Raises ValueError (nothing written) for data the format cannot hold or values out of range, and
OSError when the file cannot be written.)");

  module.def("mesh_decimate", &mesh_decimate, "vertices"_a, "faces"_a, "vertex_count"_a,
             R"(mesh_decimate(vertices, faces, vertex_count) -> (vertices, faces)

Simplifies a triangle mesh by quadric-error edge collapses (OpenMesh's decimater) until at most
vertex_count vertices remain. Returns new vertices (n, 3) float32 and faces (m, 3) int32.)");

  module.def("surface_distance", &surface_distance, "points"_a, "vertices"_a, "faces"_a,
             R"(surface_distance(points, vertices, faces) -> distances

Exact Euclidean distance of every point (P, 3) to the triangle surface (vertices (N, 3), faces
(M, 3)): to the nearest point of any triangle, not of its vertices. Returns (P,) float64.)");

  // Python sees the short name; the suffix of the C++ wrapper stays internal, as it does for
  // mean_edge_length below.
  module.def("vertex_normals", &vertex_normals_function_body, "vertices"_a, "faces"_a,
             R"(vertex_normals(vertices, faces) -> normals

Unit vertex normals (N, 3) float32: at every vertex the normalised sum of the unit normals of its
triangles; the zero vector where there is nothing to sum. Counter-clockwise triangles seen from
outside give outward normals. These are the normals the registrations compute.)");

  module.def("boundary_vertices", &boundary_vertices, "faces"_a, "vertex_count"_a,
             R"(boundary_vertices(faces, vertex_count) -> rim

(vertex_count,) bool array, True for vertices on an edge that exactly one triangle uses (the rim
of an open mesh).)");

  module.def("mean_edge_length", &mean_edge_length_function_body, "vertices"_a, "faces"_a,
             R"(mean_edge_length(vertices, faces) -> float

Mean length of the triangle edges; every triangle contributes its three edges.)");
}

}  // namespace meshreg::python
