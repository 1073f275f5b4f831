/*
 * Converts between MATLAB arrays and the engine's matrices, options, landmarks and results.
 * Inward, arguments are checked and copied into owned C++ values, with errors reported through the
 * caller's argument checks; one options struct is read twice, by options_argument for the engine
 * options and by landmarks_argument for the landmark fields that the former skips. Outward,
 * default options and run statistics become scalar structs whose field names come from the
 * engine's field tables. Name lists used while building those structs are static, because a failed
 * host allocation may skip destructors.
 */
#include "mex/host/engine_arguments.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "meshreg/engine/record_fields.h"
#include "meshreg/engine/result_fields.h"

namespace meshreg::host {
namespace {

// These names serve both to skip the fields among the options and to look them up as landmarks, so
// the two readers cannot disagree on the spelling.
constexpr const char* landmark_vertices_field = "landmark_vertices";
constexpr const char* landmark_points_field = "landmark_points";
constexpr const char* landmark_targets_field = "landmark_targets";

// True for the fields that share the options struct without being engine options. A landmark field
// added above has to be added here too, or options_argument would treat it as an option.
bool is_landmark_field(const std::string& name) {
  return name == landmark_vertices_field || name == landmark_points_field ||
         name == landmark_targets_field;
}

// A k x 3 real numeric field as k rows of doubles.
Eigen::Matrix<double, Eigen::Dynamic, 3> landmark_rows(const mxArray* field) {
  // The caller must have checked for three columns, because the map below reads 3 * k values from
  // this vector.
  const std::vector<double> values = numeric_values(field);
  const auto k = static_cast<Eigen::Index>(mxGetM(field));
  // The return type owns its storage, so the values are copied before the local vector is
  // destroyed.
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 3>>(values.data(), k, 3);
}

// Guards the calls to numeric_values: in a sparse array the element count is rows times columns,
// which can exceed the values actually stored.
bool is_real_dense_numeric(const mxArray* value) {
  const ArrayInfo info = inspect(value);
  return info.is_numeric && !info.is_complex && !info.is_sparse;
}

// A character array's text; a NUL inside keeps it from naming any choice.
std::string char_text(const mxArray* value) {
  const size_t length = mxGetNumberOfElements(value);
  // Room for every character in the longest multibyte encoding.
  std::string converted(4 * length + 1, '\0');
  // A nonzero status means the conversion failed. The bracketed text then stands in for the value,
  // so an error that quotes it still reads sensibly.
  if (mxGetString(value, converted.data(), converted.size()) != 0) return "(unconvertible text)";
  // Drops the zero padding after the terminator. For the five characters 'ab', NUL, 'cd' this
  // leaves "ab"; 2 is less than 5, so the note about the cut is added.
  converted.resize(converted.find('\0'));
  if (converted.size() < length) converted += " (cut at a NUL character)";
  return converted;
}

// An option's value from its field of the options struct: text for a choice's name, else a real
// numeric or logical scalar.
OptionValue option_argument(const HostArguments& arguments, const mxArray* value, int number,
                            const std::string& name, bool takes_name) {
  const ArrayInfo info = inspect(value);
  const std::string role = "option '" + name + "'";
  if (takes_name) {
    // Allows at most one row, so '' (0 x 0) passes as empty text while stacked rows of characters
    // are refused.
    if (!mxIsChar(value) || mxGetNumberOfDimensions(value) != 2 || mxGetM(value) > 1) {
      arguments.checks().fail("argumentType", "Argument " + std::to_string(number) + " (" + role +
                                                  ") must be a character row vector; got " +
                                                  describe_array(info) + ".");
    }
    return char_text(value);
  }
  if (!info.is_numeric || info.is_complex || info.is_sparse || mxGetNumberOfElements(value) != 1) {
    arguments.checks().fail("argumentType", "Argument " + std::to_string(number) + " (" + role +
                                                ") must be a real numeric or logical scalar; got " +
                                                describe_array(info) + ".");
  }
  // Leaves as a double whatever the numeric class was; a logical true arrives as 1.
  return mxGetScalar(value);
}

// An option's value as MATLAB shows it: numbers as double, flags as logical, names as text.
mxArray* option_array(const OptionValue& value) {
  return std::visit(
      [](const auto& v) {
        using Value = std::decay_t<decltype(v)>;
        // Decided at compile time because the last branch casts to double, which would not compile
        // for a string. Flags need their own branch, or true would be shown as 1.
        if constexpr (std::is_same_v<Value, std::string>) {
          return mxCreateString(v.c_str());
        } else if constexpr (std::is_same_v<Value, bool>) {
          return mxCreateLogicalScalar(v);
        } else {
          return mxCreateDoubleScalar(static_cast<double>(v));
        }
      },
      value);
}

}  // namespace

// Returns an owned copy, so the matrix stays valid independently of the host array. single_matrix
// is asked for three columns, which the map relies on.
VertexMatrix vertex_argument(const HostArguments& arguments, int number, const char* role) {
  const float* data = arguments.single_matrix(number, role, 3);
  return Eigen::Map<const VertexMatrix>(data, arguments.rows(number), 3);
}

// Copies like vertex_argument. No vertex count is passed in, so indices that are too large for the
// mesh have to be caught by whoever knows that count.
TriangleIndices face_argument(const HostArguments& arguments, int number, const char* role) {
  const int32_t* data = arguments.triangle_indices(number, role);
  return Eigen::Map<const TriangleIndices>(data, arguments.rows(number), 3);
}

// Starts from the defaults and overwrites just the options the struct names, so a partial struct
// is enough.
template <class Options>
Options options_argument(const HostArguments& arguments, const mxArray* options, int number) {
  Options result;
  // A 0 x 0 value such as [] means all defaults, whatever its class; it must be let through before
  // the struct test, which [] would fail.
  if (mxGetM(options) == 0 && mxGetN(options) == 0) return result;
  if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
    arguments.checks().fail("argumentType", "Argument " + std::to_string(number) +
                                                " (options) must be a scalar struct; got " +
                                                describe_array(inspect(options)) + ".");
  }
  const int fields = mxGetNumberOfFields(options);
  for (int f = 0; f < fields; ++f) {
    const std::string name = mxGetFieldNameByNumber(options, f);
    if (is_landmark_field(name)) continue;
    const mxArray* value = mxGetFieldByNumber(options, 0, f);
    // The option's own value says what it takes: a name as text, everything else as a number.
    const bool takes_name = std::holds_alternative<std::string>(option_value(result, name));
    set_option_value(result, name, option_argument(arguments, value, number, name, takes_name));
  }
  return result;
}

// Reads each field from a default-constructed Options, so the struct follows the type's own
// defaults and no second list of values has to be maintained.
template <class Options>
mxArray* default_options_struct() {
  const Options defaults;
  const auto& fields = option_fields<Options>();
  // Static, like the table: nothing with a destructor lives while the host allocates.
  static const std::vector<const char*> names = [&] {
    std::vector<const char*> list;
    for (const auto& field : fields) list.push_back(field.name);
    return list;
  }();
  // The const_cast only satisfies the parameter type; MATLAB copies the names into the struct.
  mxArray* result = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()),
                                         const_cast<const char**>(names.data()));
  for (size_t f = 0; f < fields.size(); ++f) {
    // The struct takes ownership of the new array. Index f fits both lists because names was
    // filled in the order of fields.
    mxSetFieldByNumber(result, 0, static_cast<int>(f),
                       option_array(option_value(defaults, fields[f].name)));
  }
  return result;
}

// Returns false with landmarks untouched when there are none, and true once the targets and either
// points or vertices are filled in.
bool landmarks_argument(const HostArguments& arguments, const mxArray* options, int number,
                        Landmarks& landmarks) {
  // Not reported as an error here, since options_argument judges the type of the options.
  if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) return false;
  const mxArray* vertices = mxGetField(options, 0, landmark_vertices_field);
  const mxArray* points = mxGetField(options, 0, landmark_points_field);
  const mxArray* targets = mxGetField(options, 0, landmark_targets_field);
  if (!vertices && !points && !targets) return false;
  const auto option = [number](const char* name) {
    return argument_field(number, std::string("option '") + name + "'");
  };
  if (vertices && points) {
    arguments.checks().fail("argumentType", argument_field(number, "options"),
                            {ErrorSlot::argument,
                             " gives landmark_vertices and landmark_points; landmarks are "
                             "template vertices or points, give one of them."});
  }
  // Past this test there are targets and exactly one source, so below, no points means that
  // vertices is not null.
  if (!(vertices || points) || !targets) {
    arguments.checks().fail(
        "argumentType", argument_field(number, "options"),
        {ErrorSlot::argument, std::string(" must give landmark_targets together with "
                                          "landmark_vertices or landmark_points; got only ") +
                                  (targets  ? "landmark_targets"
                                   : points ? "landmark_points"
                                            : "landmark_vertices") +
                                  "."});
  }
  const auto is_rows = [](const mxArray* field, size_t rows) {
    return is_real_dense_numeric(field) && mxGetNumberOfDimensions(field) == 2 &&
           mxGetM(field) == rows && mxGetN(field) == 3;
  };
  size_t count = 0;
  if (points) {
    // Taken from the points themselves, so the test that follows really checks the type and the
    // three columns. The same count then fixes how many target rows are required.
    count = mxGetM(points);
    if (!is_rows(points, count)) {
      arguments.checks().fail("argumentSize", option("landmark_points"),
                              {ErrorSlot::argument,
                               " must be a real numeric k x 3 matrix of points on the template; "
                               "got " +
                                   describe_array(inspect(points)) + "."});
    }
  } else {
    count = mxGetNumberOfElements(vertices);
    // Any empty two-dimensional numeric array passes as zero landmarks, whatever its shape; the
    // targets must then be 0 x 3. Otherwise one of the two dimensions has to be 1.
    if (!is_real_dense_numeric(vertices) ||
        (count > 0 && mxGetM(vertices) != 1 && mxGetN(vertices) != 1) ||
        mxGetNumberOfDimensions(vertices) > 2) {
      arguments.checks().fail("argumentType", option("landmark_vertices"),
                              {ErrorSlot::argument,
                               " must be a real numeric vector of zero-based vertex indices; "
                               "got " +
                                   describe_array(inspect(vertices)) + "."});
    }
  }
  if (!is_rows(targets, count)) {
    arguments.checks().fail(
        "argumentSize", option("landmark_targets"),
        {ErrorSlot::argument,
         " must be a real numeric " + std::to_string(count) + " x 3 matrix (one row per landmark " +
             (points ? "point" : "vertex") + "); got " + describe_array(inspect(targets)) + "."});
  }
  // The shapes have been checked by now, as landmark_rows requires. The vertex indices are still
  // to be tested one by one, after the targets are stored.
  landmarks.targets = landmark_rows(targets);
  if (points) {
    landmarks.points = landmark_rows(points);
    return true;
  }
  const std::vector<double> indices = numeric_values(vertices);
  const auto k = static_cast<Eigen::Index>(count);
  landmarks.vertices.resize(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    const double index = indices[static_cast<size_t>(i)];
    // Rejects 2.5, and NaN as well because it never equals itself. Infinity equals its own floor
    // and passes, to become -1 below.
    if (index != std::floor(index)) {
      arguments.checks().fail(
          "argumentType", option("landmark_vertices"),
          {ErrorSlot::argument, " must hold whole numbers; got " + std::to_string(index) + "."});
    }
    // An index beyond int32 is outside every template; -1 lets the engine say so.
    const bool representable = index >= 0.0 && index <= std::numeric_limits<int32_t>::max();
    // The range is tested before the cast, since converting an out-of-range double to int32 is
    // undefined. So 7 stays 7, while -4 and 3000000000 both become -1.
    landmarks.vertices(i) = representable ? static_cast<int32_t>(index) : -1;
  }
  return true;
}

// The template bodies are in this source file, so other files can link only to the option types
// instantiated here. A new option type needs its own pair of lines.
template RigidOptions options_argument<RigidOptions>(const HostArguments&, const mxArray*, int);
template NonrigidOptions options_argument<NonrigidOptions>(const HostArguments&, const mxArray*,
                                                           int);
template mxArray* default_options_struct<RigidOptions>();
template mxArray* default_options_struct<NonrigidOptions>();

namespace {

// Turns one field of all records into a k x 1 double column, one row per iteration; without
// records it is 0 x 1.
mxArray* column(const std::vector<IterationRecord>& records, const RecordField& field) {
  mxArray* array = mxCreateDoubleMatrix(static_cast<mwSize>(records.size()), 1, mxREAL);
  double* data = mxGetPr(array);
  // The variant holds a pointer to member, and its type depends on the field. Visiting around the
  // loop settles that type once for the whole column.
  std::visit(
      [&](auto member) {
        for (size_t i = 0; i < records.size(); ++i)
          data[i] = static_cast<double>(records[i].*member);
      },
      field.member);
  return array;
}

// A summary value as MATLAB shows it: numbers as double, texts as char, a list of texts as a
// cell column, an absent text as ''.
mxArray* summary_array(const ResultValue& value) {
  return std::visit(
      [](auto v) {
        using Value = decltype(v);
        if constexpr (std::is_same_v<Value, double>) {
          return mxCreateDoubleScalar(v);
        } else if constexpr (std::is_same_v<Value, const char*>) {
          return mxCreateString(v);
        } else if constexpr (std::is_same_v<Value, OptionalText>) {
          // The text is dereferenced untested, so it has to refer to a string even when absent; an
          // empty one yields ''.
          return mxCreateString(v.text->c_str());
        } else {
          // The remaining case is a list reached through a pointer. The cell array owns the
          // strings put into it, and an empty list gives a 0 x 1 cell.
          mxArray* cells = mxCreateCellMatrix(static_cast<mwSize>(v->size()), 1);
          for (size_t i = 0; i < v->size(); ++i)
            mxSetCell(cells, static_cast<mwIndex>(i), mxCreateString((*v)[i].c_str()));
          return cells;
        }
      },
      value);
}

// The record's columns of a stage, then the run's summary.
std::vector<const char*> statistics_names(const std::vector<const RecordField*>& columns) {
  // Only the pointers are kept, so the names themselves must live as long as the static lists
  // built here.
  std::vector<const char*> names;
  for (const RecordField* field : columns) names.push_back(field->name);
  for (const ResultField& field : result_fields()) names.push_back(matlab_name(field));
  return names;
}

}  // namespace

// Lays out the record columns of the chosen stage first and the summary values after them;
// with_passes selects the nonrigid set.
mxArray* statistics_struct(const RegistrationResult& result, bool with_passes) {
  // Static: nothing with a destructor lives while the host allocates.
  static const std::vector<const RecordField*> rigid_columns = stage_record_fields(false);
  static const std::vector<const RecordField*> nonrigid_columns = stage_record_fields(true);
  // Must come after the two column lists, which it and the next line read while being initialised.
  static const std::vector<const char*> rigid_names = statistics_names(rigid_columns);
  static const std::vector<const char*> nonrigid_names = statistics_names(nonrigid_columns);
  const auto& columns = with_passes ? nonrigid_columns : rigid_columns;
  const auto& names = with_passes ? nonrigid_names : rigid_names;
  mxArray* stats = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()),
                                        const_cast<const char**>(names.data()));
  for (const RecordField* field : columns) {
    mxSetField(stats, 0, field->name, column(result.iterations, *field));
  }
  for (const ResultField& field : result_fields()) {
    // Fields are found by name here, so this has to use the same matlab_name that statistics_names
    // used to create them.
    mxSetField(stats, 0, matlab_name(field), summary_array(field.value(result)));
  }
  return stats;
}

}  // namespace meshreg::host

namespace meshreg::host {
namespace {

// Replaces what values held and converts each element to double. Value must match the array's
// class, because mxGetData returns an untyped pointer.
template <class Value>
void append_values(const mxArray* array, std::vector<double>& values) {
  const auto* data = static_cast<const Value*>(mxGetData(array));
  values.assign(data, data + mxGetNumberOfElements(array));
}

}  // namespace

// Picks the element type from the class ID. Integers of 64 bits are exact only up to 2^53 once
// they are doubles.
std::vector<double> numeric_values(const mxArray* array) {
  std::vector<double> values;
  switch (mxGetClassID(array)) {
    case mxDOUBLE_CLASS:
      append_values<double>(array, values);
      break;
    case mxSINGLE_CLASS:
      append_values<float>(array, values);
      break;
    case mxINT8_CLASS:
      append_values<int8_t>(array, values);
      break;
    case mxUINT8_CLASS:
      append_values<uint8_t>(array, values);
      break;
    case mxINT16_CLASS:
      append_values<int16_t>(array, values);
      break;
    case mxUINT16_CLASS:
      append_values<uint16_t>(array, values);
      break;
    case mxINT32_CLASS:
      append_values<int32_t>(array, values);
      break;
    case mxUINT32_CLASS:
      append_values<uint32_t>(array, values);
      break;
    case mxINT64_CLASS:
      append_values<int64_t>(array, values);
      break;
    case mxUINT64_CLASS:
      append_values<uint64_t>(array, values);
      break;
    case mxLOGICAL_CLASS:
      append_values<mxLogical>(array, values);
      break;
    // Other classes, such as char or struct, give an empty vector even when the array has
    // elements, so callers must check the class before indexing the result.
    default:
      break;
  }
  return values;
}

}  // namespace meshreg::host
