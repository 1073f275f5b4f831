// register_rigid and register_nonrigid with the engine's options as keyword arguments, a callback
// per round and a result object.

#include "engine_functions.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <variant>

#include "array_arguments.h"
#include "common/exchange/host_buffer.h"
#include "landmark_keywords.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/record_fields.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/result_fields.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "option_keywords.h"
#include "python_call.h"

namespace meshreg::python {

namespace {

using namespace pybind11::literals;

// What a registration returns to Python: new arrays, nothing shared with the engine.
struct PythonRegistrationResult {
  py::array transformation;
  py::array vertices;
  py::dict iterations;
  py::array inlier_weights;
  std::vector<py::object> summary;  // one value per entry of result_fields, in its order
};

// Declared but not defined, so register_stage fails to compile for an options type without a
// specialisation below.
template <class Options>
struct Stage;

template <>
struct Stage<RigidOptions> {
  static constexpr const char* function = "register_rigid";
};

template <>
struct Stage<NonrigidOptions> {
  static constexpr const char* function = "register_nonrigid";
};

// In the order of register_stage's first four parameters.
const std::vector<const char*> mesh_argument_names = {"floating_vertices", "floating_faces",
                                                      "target_vertices", "target_faces"};

// One array per record column, typed as its member (int32, float64, bool).
py::dict iteration_arrays(const std::vector<IterationRecord>& records) {
  // With no rounds, n is 0 and the dict still holds every column, each as an empty array.
  // records[0] below stands inside decltype, which is not evaluated, so it is no access to a
  // missing element.
  const auto n = static_cast<py::ssize_t>(records.size());
  py::dict arrays;
  for (const RecordField& field : record_fields()) {
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(records[0].*member)>;
          py::array_t<Value> column(n);
          for (py::ssize_t i = 0; i < n; ++i)
            column.mutable_data()[i] = records[static_cast<size_t>(i)].*member;
          arrays[field.name] = column;
        },
        field.member);
  }
  return arrays;
}

// The column names of the record's pickle state, in order: the columns it had when records were
// first pickled, then every other in the table's order. A state cut short (an older record)
// leaves the rest at their defaults.
const std::vector<const RecordField*>& pickled_fields() {
  // Built once, on the first call. It keeps pointers into the table record_fields() returns, so
  // that table has to stay where it is for the life of the program.
  static const std::vector<const RecordField*> order = [] {
    // A pickle stores values by position and not by name, so renaming, removing or reordering
    // these entries would make existing pickles load into the wrong columns.
    const std::vector<std::string> first = {
        "iteration",      "rms",   "inlier_share", "seconds", "viscous_passes",
        "elastic_passes", "affine"};
    std::vector<const RecordField*> fields;
    for (const std::string& name : first) {
      for (const RecordField& field : record_fields())
        if (name == field.name) fields.push_back(&field);
    }
    // Columns outside the first list follow in table order. A new column therefore belongs after
    // the existing ones in the table; put between them, it would shift the positions of those
    // already pickled.
    for (const RecordField& field : record_fields()) {
      if (std::find(first.begin(), first.end(), field.name) == first.end())
        fields.push_back(&field);
    }
    return fields;
  }();
  return order;
}

// The shortest state accepted; it must equal the number of names in pickled_fields' first list.
constexpr size_t first_pickled_columns = 7;

// Writes the columns in the order of pickled_fields, which record_from_state reads back. The two
// must keep using the same list.
py::tuple record_state(const IterationRecord& record) {
  const auto& fields = pickled_fields();
  py::tuple state(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    std::visit([&](auto member) { state[f] = py::cast(record.*member); }, fields[f]->member);
  }
  return state;
}

IterationRecord record_from_state(const py::tuple& state) {
  const auto& fields = pickled_fields();
  const size_t size = py::len(state);
  // A state of 7 values fills the first 7 columns and leaves the rest as the default constructor
  // set them. A longer state than the known columns is refused, because its extra values have no
  // member to go to.
  if (size < first_pickled_columns || size > fields.size())
    throw std::runtime_error("IterationRecord: bad pickle state");
  IterationRecord record;
  for (size_t f = 0; f < size; ++f) {
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(record.*member)>;
          // The cast goes to the member's own type and throws when the stored value does not
          // convert to it.
          record.*member = state[f].cast<Value>();
        },
        fields[f]->member);
  }
  return record;
}

// "IterationRecord(iteration=3, rms=0.25, ..., affine=False)", every column as Python shows it.
std::string record_repr(const IterationRecord& record) {
  std::string text = "IterationRecord(";
  for (const RecordField& field : record_fields()) {
    std::visit(
        [&](auto member) {
          // The text ends in "(" only before the first column, so that column gets no comma. The
          // value passes through Python's repr, which is why a flag reads False and not 0.
          text += std::string(text.back() == '(' ? "" : ", ") + field.name + "=" +
                  std::string(py::repr(py::cast(record.*member)));
        },
        field.member);
  }
  return text + ")";
}

// A summary value as Python's float, str or list of str; an absent text as None.
py::object summary_object(const ResultValue& value) {
  // Chooses by the type the variant holds. A pointer is followed to the list behind it, except
  // const char*, which is itself the text: following it would give a single character.
  return std::visit(
      [](auto v) -> py::object {
        using Value = decltype(v);
        if constexpr (std::is_same_v<Value, OptionalText>) {
          return v.text->empty() ? py::none() : py::cast(*v.text);
        } else if constexpr (std::is_pointer_v<Value> && !std::is_same_v<Value, const char*>) {
          return py::cast(*v);
        } else {
          return py::cast(v);
        }
      },
      value);
}

// The Python type of a summary value, as a stub names it.
const char* summary_type(const ResultValue& value) {
  return std::visit(
      [](auto v) {
        using Value = decltype(v);
        // The tests exclude one another, and what is left over is the list of texts. They have to
        // name the same cases as summary_object, or the stub would promise another type than the
        // attribute returns.
        if constexpr (std::is_same_v<Value, double>) return "float";
        if constexpr (std::is_same_v<Value, const char*>) return "str";
        if constexpr (std::is_same_v<Value, OptionalText>) return "Optional[str]";
        return "List[str]";
      },
      value);
}

// These two overloads let register_stage be written once: the type of the options picks the engine
// function.
RegistrationResult run_stage(const VertexMatrix& fv, const TriangleIndices& ff,
                             const VertexMatrix& tv, const TriangleIndices& tf,
                             const RigidOptions& options, const IterationCallback& callback,
                             const Landmarks* landmarks, MessageSink* messages) {
  return register_rigid(fv, ff, tv, tf, options, callback, landmarks, messages);
}

RegistrationResult run_stage(const VertexMatrix& fv, const TriangleIndices& ff,
                             const VertexMatrix& tv, const TriangleIndices& tf,
                             const NonrigidOptions& options, const IterationCallback& callback,
                             const Landmarks* landmarks, MessageSink* messages) {
  return register_nonrigid(fv, ff, tv, tf, options, callback, landmarks, messages);
}

// Runs one registration for Python: separate landmarks from options, convert and check the meshes,
// let the engine compute with a per-round function that delivers messages and calls the callback,
// then copy the outcome into new arrays. All of it runs inside guarded, which is given the
// function's name and argument names for its errors.
template <class Options>
PythonRegistrationResult register_stage(py::handle floating_vertices, py::handle floating_faces,
                                        py::handle target_vertices, py::handle target_faces,
                                        py::object callback, const py::kwargs& keywords) {
  const PythonFunction function{Stage<Options>::function, mesh_argument_names};
  return guarded(function, [&] {
    // The landmark keywords are taken out first, because the options parser that follows knows
    // only the fields of Options and would treat them as unknown.
    const LandmarkKeywords split =
        split_landmark_keywords(function, options_owner<Options>(), keywords);
    Options options = options_from_keywords<Options>(function, split.options);
    // Progress always reaches the logger "meshreg"; verbose=True prints it as well.
    const bool print_progress = split.options.contains("verbose") && options.verbose;
    // Has to come after print_progress has read the caller's choice. Asking whether the keyword
    // was given at all keeps printing off by default, whatever default the library's own option
    // has.
    options.verbose = true;
    const FloatMatrix fv = float_matrix(function, "floating_vertices", floating_vertices, 3);
    const IndexMatrix ff = face_matrix(function, "floating_faces", floating_faces, fv.shape(0));
    const FloatMatrix tv = float_matrix(function, "target_vertices", target_vertices, 3);
    const IndexMatrix tf = face_matrix(function, "target_faces", target_faces, tv.shape(0));
    // Checked before the engine starts, so that a wrong callback fails at once and not at the end
    // of the first round.
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
      raise_python_error(RegistrationError(std::string(options_owner<Options>()) + ":argumentType",
                                           "callback must be callable or None; got " +
                                               describe_object(callback) + "."),
                         function);
    }

    // The result and the warnings live outside the lambdas, which fill them by reference while the
    // engine runs.
    RegistrationResult result;
    std::vector<std::string> warnings;
    // The first exception of the callback (or an interrupt, or a warning turned into an error)
    // stops the run and is raised once the engine has returned.
    std::exception_ptr raised;
    // The rounds' lines and the start pose found go to logging, the warnings (the modules'
    // included) to the warnings module.
    auto deliver = [&](const std::vector<Message>& messages) {
      // The texts are collected before anything is emitted, because emitting can throw when Python
      // is set to turn warnings into errors.
      for (const Message& message : messages) {
        if (message.kind == MessageKind::warning) warnings.push_back(message.text);
      }
      emit_messages(messages, print_progress);
    };
    // deliver is handed to compute as well as being called in each round, since lines written
    // after the last round have no further callback to carry them.
    compute(
        [&](MessageList& messages) {
          const IterationCallback each_round = [&](const IterationRecord& record,
                                                   const VertexMatrix& vertices) {
            // The engine calls this while the interpreter lock is released. Everything below
            // touches Python, the delivery of messages included, so the lock is taken first and
            // held until the function returns.
            py::gil_scoped_acquire acquire;
            try {
              // The waiting messages go out before the callback, so a round's lines appear ahead
              // of whatever the callback prints.
              deliver(messages.take());
              // Python notes Ctrl-C but acts on it only when asked. A non-zero answer means that
              // an exception is already set; throwing it here takes the same way out as an error
              // in the callback.
              if (PyErr_CheckSignals() != 0) throw py::error_already_set();
              if (callback.is_none()) return true;
              // The vertices are copied into a new array in each round, and py::cast copies the
              // record, so the callback may keep or change both without touching the engine's
              // state.
              const py::object answer = callback(py::cast(record), to_array(vertices));
              // A callback without a return statement gives None, which must mean "go on";
              // pybind11's own conversion would turn None into false and stop the run. Other
              // values go by their truth, so 0 stops as False does.
              return answer.is_none() || answer.cast<bool>();
            } catch (...) {
              // The exception is stored and not let through, so that it does not unwind the
              // engine's own frames; false then asks the engine to stop.
              raised = std::current_exception();
              return false;
            }
          };
          // The NumPy buffers are copied into the matrix types the engine takes. The landmarks go
          // in by pointer, null when none were given, and split outlives the call.
          result = run_stage(copy_in<VertexMatrix>(fv.data(), fv.shape(0)),
                             copy_in<TriangleIndices>(ff.data(), ff.shape(0)),
                             copy_in<VertexMatrix>(tv.data(), tv.shape(0)),
                             copy_in<TriangleIndices>(tf.data(), tf.shape(0)), options, each_round,
                             split.given ? &split.landmarks : nullptr, &messages);
        },
        deliver);
    // Comes before any result is built, so a run ended by an exception returns nothing. A callback
    // that merely returned False leaves raised empty, and the result as it then stands is
    // returned.
    if (raised) std::rethrow_exception(raised);

    PythonRegistrationResult out;
    out.transformation = to_array(result.transformation);
    out.vertices = to_array(result.vertices);
    out.iterations = iteration_arrays(result.iterations);
    FloatVector weights = new_float_vector(result.inlier_weights.size());
    std::copy_n(result.inlier_weights.data(), result.inlier_weights.size(), weights.mutable_data());
    out.inlier_weights = weights;
    // Python lists the warnings as it issued them: every line, the modules' included, with its
    // owner's prefix.
    result.warnings = std::move(warnings);
    // Runs after the warnings have been replaced, because the fields read them from result. Values
    // are appended in the order of result_fields(), and both the properties and the repr of the
    // Python class find them by that index.
    for (const ResultField& field : result_fields())
      out.summary.push_back(summary_object(field.value(result)));
    return out;
  });
}

// A default or a bound as the docstring shows it: True/False, a name in quotes, a number.
std::string value_text(const OptionValue& value) {
  // The branch for bool has to precede the numeric one, because a bool converts to double too and
  // would be printed as 0 or 1.
  return std::visit(
      [](const auto& v) -> std::string {
        using Value = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          return "'" + v + "'";
        } else if constexpr (std::is_same_v<Value, bool>) {
          return v ? "True" : "False";
        } else {
          char text[32];
          // Integers are printed as doubles without decimals, since %g keeps six significant
          // digits: 1000000 would read 1e+06. Other numbers use %g, which drops trailing zeros, so
          // 0.50 reads 0.5.
          std::snprintf(text, sizeof text, std::is_same_v<Value, int> ? "%.0f" : "%g",
                        static_cast<double>(v));
          return text;
        }
      },
      value);
}

// " (0 to 100)", " (one of 'a', 'b')" or nothing for a flag.
template <class Options>
std::string range_text(const OptionField<Options>& field, const OptionValue& value) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using Value = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          std::string range;
          // The first name opens the bracket and later ones add a comma, which an empty range
          // tells apart. An option holding text must have its choices set, as the pointer is
          // followed here.
          for (const char* choice : *field.choices)
            range += (range.empty() ? " (one of '" : ", '") + std::string(choice) + "'";
          return range + ")";
        } else if constexpr (std::is_same_v<Value, bool>) {
          return "";
        } else {
          // The bounds are cast to the option's own type so that value_text formats them like the
          // default: 0 to 100 for an integer option.
          return " (" + value_text(static_cast<Value>(field.minimum)) + " to " +
                 value_text(static_cast<Value>(field.maximum)) + ")";
        }
      },
      value);
}

// Every option with its default, as Python values: the keyword-only parameters of the package's
// register_rigid and register_nonrigid.
template <class Options>
py::list option_defaults() {
  // The defaults are read from a freshly constructed Options, so the table follows the struct and
  // needs no second list of values.
  const Options defaults;
  py::list table;
  for (const auto& field : option_fields<Options>())
    table.append(py::make_tuple(field.name, py::cast(option_value(defaults, field.name))));
  return table;
}

// Every option's words and range: (name, help, range), the range None for a flag, the names of
// a choice's values, or (minimum, maximum) as the option's type. Tools that write the options'
// help into other files (scripts/option_words.py) read it here.
template <class Options>
py::list option_words() {
  const Options defaults;
  py::list table;
  for (const auto& field : option_fields<Options>()) {
    // The default value serves only to select the option's type here. The bounds are cast to that
    // type, so an integer option gives Python ints and a floating-point one floats.
    py::object range = std::visit(
        [&](const auto& v) -> py::object {
          using Value = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            py::list names;
            for (const char* choice : *field.choices) names.append(choice);
            return std::move(names);
          } else if constexpr (std::is_same_v<Value, bool>) {
            return py::none();
          } else {
            return py::make_tuple(static_cast<Value>(field.minimum),
                                  static_cast<Value>(field.maximum));
          }
        },
        option_value(defaults, field.name));
    table.append(py::make_tuple(field.name, field.help, range));
  }
  return table;
}

// Every summary field of a result: (name, Python type as a stub names it, description, name in
// MATLAB).
py::list result_words() {
  // A default-constructed result is enough, because summary_type looks at which type a field's
  // value has and not at what it contains.
  const RegistrationResult empty;
  py::list table;
  for (const ResultField& field : result_fields()) {
    table.append(py::make_tuple(field.name, summary_type(field.value(empty)), field.description,
                                matlab_name(field)));
  }
  return table;
}

// Every record column: (name, Python type, description, whether rigid records have it).
py::list record_words() {
  py::list table;
  for (const RecordField& field : record_fields()) {
    const py::object type = std::visit(
        [](auto member) -> py::object {
          using Value = std::decay_t<decltype(IterationRecord().*member)>;
          // A default value is cast to Python and asked for its type, so an integer column gives
          // int, a floating-point one float and a flag bool, the types the properties of
          // IterationRecord return.
          return py::type::of(py::cast(Value()));
        },
        field.member);
    table.append(py::make_tuple(field.name, type, field.description, field.in_rigid_records));
  }
  return table;
}

template <class Options>
std::string option_help() {
  const Options defaults;
  std::string text;
  for (const auto& field : option_fields<Options>()) {
    const OptionValue value = option_value(defaults, field.name);
    // Python's registrations are quiet unless asked (their progress goes to logging).
    const bool quiet = std::string(field.name) == "verbose";
    // For verbose the text is fixed to False and not taken from the library's default, matching
    // register_stage, which prints only when the keyword is given and true.
    std::string entry =
        std::string("  ") + field.name + "=" + (quiet ? "False" : value_text(value));
    // Pads the entry to 30 characters so that the help texts line up, and leaves at least one
    // space after a longer one: 12 characters become 30, while 35 become 36.
    entry.resize(std::max<size_t>(entry.size() + 1, 30), ' ');
    text += entry + field.help + range_text(field, value) + "\n";
  }
  return text;
}

}  // namespace

// Registers the record and result classes, then the functions that use them. IterationRecord has
// to be known to pybind11 before a callback can run, since each round casts a record to Python.
void add_engine_functions(py::module_& module) {
  py::class_<IterationRecord> record(module, "IterationRecord",
                                     "One round of a registration, as the callback receives it.");
  for (const RecordField& field : record_fields()) {
    std::visit(
        [&](auto member) {
          // member is captured by value because the visitor's parameter is gone by the time Python
          // reads the property.
          record.def_property_readonly(
              field.name, [member](const IterationRecord& r) { return r.*member; },
              field.description);
        },
        field.member);
  }
  // A plain tuple of the fields: records cross process pools and pickle files.
  record.def(py::pickle(&record_state, &record_from_state));
  record.def("__repr__", &record_repr);

  // pybind11 keeps the pointer of a docstring: this lives as long as the module.
  static const std::string iterations_doc = [] {
    std::string text = "dict of arrays, one element per round:";
    // The first column is recognised by comparing with the table's front entry, so it gets a space
    // and the others a comma, as in "round: a, b".
    for (const RecordField& field : record_fields())
      text += std::string(field.name == record_fields().front().name ? " " : ", ") + field.name;
    return text;
  }();

  // The package meshreg turns it into its RegistrationResult (a dataclass, picklable).
  py::class_<PythonRegistrationResult> result(
      module, "_RegistrationResult", "What the engine's registrations return to the package.");
  result
      .def_readonly("transformation", &PythonRegistrationResult::transformation,
                    "(4, 4) float64, acting on column vectors (x, y, z, 1); the identity after "
                    "register_nonrigid")
      .def_readonly("vertices", &PythonRegistrationResult::vertices,
                    "(N, 3) float32, the registered floating vertices")
      .def_readonly("iterations", &PythonRegistrationResult::iterations, iterations_doc.c_str())
      .def_readonly("inlier_weights", &PythonRegistrationResult::inlier_weights,
                    "(N,) float32, inlier weight of every floating vertex in the last round")
      .def("__repr__", [](const PythonRegistrationResult& r) {
        // The number of rounds is the length of the "iteration" column, so a column of that name
        // has to stay in the record table. Any other column would have the same length.
        std::string text = "RegistrationResult(" + std::to_string(r.vertices.shape(0)) +
                           " vertices, " + std::to_string(py::len(r.iterations["iteration"])) +
                           " rounds";
        for (size_t f = 0; f < r.summary.size(); ++f)
          text += std::string(", ") + result_fields()[f].name + "=" +
                  std::string(py::repr(r.summary[f]));
        return text + ")";
      });
  // One property for each summary field. The index f is copied into the lambda and picks the value
  // that register_stage stored at the same place.
  for (size_t f = 0; f < result_fields().size(); ++f) {
    result.def_property_readonly(
        result_fields()[f].name, [f](const PythonRegistrationResult& r) { return r.summary.at(f); },
        result_fields()[f].description);
  }

  // Shared by both docstrings. It can be a plain local because each of them copies it into its own
  // static string.
  const std::string common = R"(
floating_vertices  (N, 3) positions of the mesh that moves (float32 used as it is; other real
                   dtypes converted)
floating_faces     (M, 3) zero-based triangles (any integer type)
target_vertices, target_faces   the mesh it is registered onto
callback           None, or callback(record, vertices) called after every round with an
                   IterationRecord and the floating vertices as they stand ((N, 3) float32);
                   returning False stops the run, an exception it raises stops the run and
                   propagates.
landmark_vertices  optional: L >= 3 zero-based indices of floating vertices (integers, shape (L,))
landmark_points    or instead: L >= 3 points on the floating mesh's surface, (L, 3); each is taken
                   at its closest surface point and moves with its triangle
landmark_targets   with either: where those landmarks belong on the target, (L, 3). In register_rigid
                   the similarity that fits the pairs best starts the rounds (instead of
                   align_centroids and global_start, so a symmetric shape cannot be taken the
                   wrong way round); with landmark_weight > 0 the pairs keep pulling in every
                   rigid round and non-rigid step. ValueError for fewer than three pairs or
                   unequal counts (identifier '<stage>_registration:landmarkCount'), an index
                   outside the floating mesh (':landmarkIndex'), a NaN or Inf position
                   (':nonFinite'), a landmark point more than 3 mean edge lengths from the
                   surface (':landmarkOffSurface') and points on one line (':landmarkCollinear').

The inputs are never changed. The interpreter lock is released while the engine computes (it is
taken again for the callback), so several registrations run in parallel from Python threads.
Progress lines go to the logger "meshreg" (level INFO) and, with verbose=True, to sys.stdout too;
warnings to the warnings module as RuntimeWarning.
An unknown option raises TypeError, a value out of range ValueError.

Options (keyword arguments, with their defaults and ranges):
)" + std::string(option_units_note) +
                             "\n";

  // pybind11 keeps the pointer of a docstring: these live as long as the module.
  static const std::string rigid_doc =
      std::string(
          "register_rigid(floating_vertices, floating_faces, target_vertices, target_faces, "
          "callback=None, **options) -> RegistrationResult\n\n"
          "Rigid (optionally scaled) registration of the floating mesh onto the target mesh: "
          "rounds of symmetric\ncorrespondences, inlier weights and a weighted similarity fit, "
          "until a round moves no point by more\nthan the tolerance or the rounds run out. "
          "result.transformation maps the floating vertices onto\nresult.vertices.\n") +
      common + option_help<RigidOptions>();
  // The option list at the end is generated from the option table, so a new option or a changed
  // default shows up here without editing this text.
  static const std::string nonrigid_doc =
      std::string(
          "register_nonrigid(floating_vertices, floating_faces, target_vertices, target_faces, "
          "callback=None, **options) -> RegistrationResult\n\n"
          "Non-rigid registration of the floating mesh onto the target mesh, usually after "
          "register_rigid:\nsteps of symmetric correspondences, inlier weights and a "
          "visco-elastic deformation whose\nstiffness falls from its start to its end value "
          "(stiff first, then ever finer detail).\n") +
      common + option_help<NonrigidOptions>();

  // The stage is chosen by name at run time because the option types exist only as template
  // arguments; a name other than these two raises ValueError.
  module.def("_option_defaults", [](const std::string& stage) {
    if (stage == "rigid") return option_defaults<RigidOptions>();
    if (stage == "nonrigid") return option_defaults<NonrigidOptions>();
    throw py::value_error("stage must be 'rigid' or 'nonrigid'");
  });

  // Takes the same stage names as _option_defaults, but returns each option's help and range in
  // place of its default.
  module.def("_option_words", [](const std::string& stage) {
    if (stage == "rigid") return option_words<RigidOptions>();
    if (stage == "nonrigid") return option_words<NonrigidOptions>();
    throw py::value_error("stage must be 'rigid' or 'nonrigid'");
  });
  module.def("_record_fields", &record_words);
  module.def("_result_fields", &result_words);
  module.attr("_option_units_note") = option_units_note;

  // Only the meshes and the callback are named parameters. The landmarks and the engine's options
  // arrive together in kwargs, and register_stage separates them.
  module.def("register_rigid", &register_stage<RigidOptions>, "floating_vertices"_a,
             "floating_faces"_a, "target_vertices"_a, "target_faces"_a, "callback"_a = py::none(),
             rigid_doc.c_str());

  module.def("register_nonrigid", &register_stage<NonrigidOptions>, "floating_vertices"_a,
             "floating_faces"_a, "target_vertices"_a, "target_faces"_a, "callback"_a = py::none(),
             nonrigid_doc.c_str());
}

}  // namespace meshreg::python
