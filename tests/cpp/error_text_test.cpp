// One error, three texts: the library's checks give the fields, and each host writes them in its
// own numbering (MATLAB: arguments by position and role, counting from 1; Python: keywords and
// zero-based indices; the command line: zero-based elements).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_error_text.h"
#include "common/exchange/argument_checks.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/engine/landmarks.h"
#include "meshreg/io/mesh_read_failure.h"
#include "meshreg/io/mesh_writer.h"
#include "mex/host/mex_error_text.h"
#include "python_error_text.h"

namespace meshreg {
namespace {

// Returns a copy of the error, so its fields can be read after the catch block. If the check does
// not throw, the failure is recorded and a placeholder error is returned, which lets the remaining
// cases still run.
RegistrationError caught(const std::function<void()>& check) {
  try {
    check();
  } catch (const RegistrationError& error) {
    return error;
  }
  ADD_FAILURE() << "the check passed";
  return RegistrationError("none", "");
}

// A unit square in the plane z = 0, two triangles.
VertexMatrix square_vertices() {
  VertexMatrix v(4, 3);
  v << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  return v;
}

TriangleIndices square_faces() {
  TriangleIndices f(2, 3);
  f << 0, 1, 2, 0, 2, 3;
  return f;
}

// The check is stored and runs later, inside the loop. python_names lists the keywords in argument
// order, so argument 3 takes the third name; a position past the end of the list falls back to the
// role.
struct Case {
  const char* name;
  std::function<void()> check;
  std::vector<const char*> python_names;
  std::string identifier;
  std::string mex;
  std::string python;
  std::string cli;
};

TEST(ErrorText, EachHostWritesTheSameFieldsInItsOwnNumbering) {
  const ArgumentChecks checks("pose_fit");
  PointFeatures with_nan = PointFeatures::Zero(8, 6);
  // Row 5 and column 1 count from zero, so MATLAB has to read element (6, 2) while Python and the
  // command line read [5, 1].
  with_nan(5, 1) = std::numeric_limits<float>::quiet_NaN();
  // Only the sixth value, 2, lies outside 0 to 1: it is element 6 in MATLAB and element [5] in the
  // other two texts.
  const std::vector<float> flags = {1, 0, 1, 1, 0, 2, 1, 1};
  Landmarks landmarks;
  landmarks.vertices.resize(3);
  // The third landmark names vertex 9, but the square has vertices 0 to 3. Only the position of
  // the landmark changes between hosts; the vertex number and its range stay zero-based in all
  // three texts.
  landmarks.vertices << 0, 1, 9;
  landmarks.targets = square_vertices().topRows(3).cast<double>();
  // The square's vertices stand in for normals: the case needs a normals argument that is present,
  // not meaningful directions.
  const VertexMatrix normals = square_vertices();

  // The lambdas capture the locals above by reference, so those have to live until the loop has
  // run every check. The command line keeps MATLAB's wording for arguments and "pass []", and
  // differs from it only in how elements are numbered.
  const Case cases[] = {
      {"argument shape",
       [&] {
         checks.weight_vector(3, "weights", {"single", {10, 2}, false, false, true}, 10);
       },
       {"floating", "corresponding", "weights"},
       "pose_fit:argumentSize",
       "Argument 3 (weights) must be a 10-element single vector (10 x 1 or 1 x 10); got a 10 x 2 "
       "single matrix.",
       "weights must be a 10-element single vector (10 x 1 or 1 x 10); got a 10 x 2 single "
       "matrix.",
       "Argument 3 (weights) must be a 10-element single vector (10 x 1 or 1 x 10); got a 10 x 2 "
       "single matrix."},
      {"argument without a keyword, named by its role",
       [&] { checks.positive_finite(7, "sigma", 0.0f); },
       {"floating"},
       "pose_fit:positiveFinite",
       "Argument 7 (sigma) must be finite and above 0 in single precision; got 0.",
       "sigma must be finite and above 0 in single precision; got 0.",
       "Argument 7 (sigma) must be finite and above 0 in single precision; got 0."},
      {"matrix element",
       [&] { checks.finite_columns(1, "floating features", with_nan.data(), 8, 6, 0, 5); },
       {"floating"},
       "pose_fit:nonFinite",
       "Argument 1 (floating features) must hold finite values; element (6, 2) is nan.",
       "floating must hold finite values; element [5, 1] is nan.",
       "Argument 1 (floating features) must hold finite values; element [5, 1] is nan."},
      {"vector element",
       [&] { checks.unit_interval(3, "flags", flags.data(), 8); },
       {"floating", "target", "flags"},
       "pose_fit:flagRange",
       "Argument 3 (flags) must hold values from 0 to 1; element 6 is 2.",
       "flags must hold values from 0 to 1; element [5] is 2.",
       "Argument 3 (flags) must hold values from 0 to 1; element [5] is 2."},
      {"landmark",
       [&] { anchor_landmarks("register_rigid", landmarks, square_vertices(), square_faces()); },
       {},
       "register_rigid:landmarkIndex",
       "Landmark 3 names template vertex 9; zero-based indices must lie in 0 .. 3.",
       "landmark_vertices[2] names template vertex 9; zero-based indices must lie in 0 .. 3.",
       "Landmark 3 names template vertex 9; zero-based indices must lie in 0 .. 3."},
      {"file line",
       [&] {
         MeshReadFailure(checks, "head.obj", MeshFormat::obj)
             .at_line(7, "a vertex needs three coordinates");
       },
       {"path"},
       "pose_fit:malformed",
       "File 'head.obj' could not be read as an OBJ mesh: line 7: a vertex needs three "
       "coordinates.",
       "File 'head.obj' could not be read as an OBJ mesh: line 7: a vertex needs three "
       "coordinates.",
       "File 'head.obj' could not be read as an OBJ mesh: line 7: a vertex needs three "
       "coordinates."},
      {"an optional argument left out",
       [&] {
         write_mesh("never_written.stl", square_vertices(), square_faces(), &normals, nullptr,
                    MeshEncoding::ascii);
       },
       {"path", "vertices", "faces", "normals"},
       "mesh_write:unsupported",
       "STL file 'never_written.stl' cannot store vertex normals; pass [] for them.",
       "STL file 'never_written.stl' cannot store vertex normals; pass None for them.",
       "STL file 'never_written.stl' cannot store vertex normals; pass [] for them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check runs once and all texts are made from the same error, so a difference between them
    // can only come from the host's wording.
    const RegistrationError error = caught(c.check);
    EXPECT_EQ(error.identifier(), c.identifier);
    EXPECT_EQ(host::mex_error_text(error), c.mex);
    EXPECT_EQ(python::python_error_text(error, c.python_names), c.python);
    EXPECT_EQ(meshreg::cli::cli_error_text(error), c.cli);
    // C++ callers read the interface's own numbering.
    EXPECT_EQ(error.what(), c.mex);
  }
}

TEST(ErrorText, FieldsNameWhatTheMessageNames) {
  const ArgumentChecks checks("point_match");
  PointFeatures with_inf = PointFeatures::Zero(4, 6);
  with_inf(2, 4) = std::numeric_limits<float>::infinity();
  // The error returned by caught is a temporary that ends with this statement, so its fields are
  // copied into a local.
  const ErrorFields element =
      caught([&] {
        checks.finite_columns(2, "target features", with_inf.data(), 4, 6, 0, 5);
      }).fields();
  // The argument position counts from 1 while row and column count from 0, matching the (2, 4) set
  // above. Each host's text shifts them as it needs.
  EXPECT_EQ(element.argument, 2);
  EXPECT_EQ(element.role, "target features");
  EXPECT_EQ(element.row, 2);
  EXPECT_EQ(element.column, 4);

  const ErrorFields line = caught([&] {
                             MeshReadFailure(checks, "a.ply", MeshFormat::ply).at_line(12, "cause");
                           }).fields();
  EXPECT_EQ(line.file, "a.ply");
  // File lines count from 1 in the fields and are not shifted by the hosts. The argument stays 0
  // because this error concerns a file and not an argument position.
  EXPECT_EQ(line.line, 12);
  EXPECT_EQ(line.argument, 0);
}

// A file name is written as given, whatever it holds: the wording's slots are data, never
// looked for in the text.
TEST(ErrorText, AFileNameThatLooksLikeAFieldIsWrittenAsGiven) {
  const ArgumentChecks checks("mesh_read");
  // The name contains "element (1, 1)" and "[]", the very pieces that other messages reword for
  // Python or the command line. A writer that replaced text in the finished message would turn
  // them into other numbering or into None.
  const RegistrationError error = caught(
      [&] { MeshReadFailure(checks, "element (1, 1) [].obj", MeshFormat::obj).at_line(1, "x"); });
  const std::string expected =
      "File 'element (1, 1) [].obj' could not be read as an OBJ mesh: line 1: x.";
  // Python and the command line are checked because their wording departs from MATLAB's, so both
  // have something they could wrongly replace.
  EXPECT_EQ(python::python_error_text(error, {"path"}), expected);
  EXPECT_EQ(meshreg::cli::cli_error_text(error), expected);
}

}  // namespace
}  // namespace meshreg
