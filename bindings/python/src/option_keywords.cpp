/*
 * Turns Python keyword arguments into an options struct, starting from its defaults. Each keyword
 * is checked against the option table, then the type of the option's current value decides whether
 * a str or a number is accepted, and set_option_value stores it. The first bad keyword ends the
 * call with a Python exception, so no half-filled struct reaches the caller.
 */
#include "option_keywords.h"

#include <string>
#include <variant>

#include "array_arguments.h"
#include "meshreg/engine/registration_options.h"

namespace meshreg::python {

namespace {

// Python's bool counts as Real because it derives from int, but numpy's bool_ does not and needs
// its own test. The statics keep both types after the first call, which saves the later lookups.
bool is_real_number(py::handle value) {
  static const py::object real = py::module_::import("numbers").attr("Real");
  static const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
  return py::isinstance(value, real) || py::isinstance(value, numpy_bool);
}

}  // namespace

template <class Options>
Options options_from_keywords(const PythonFunction& function, const py::kwargs& keywords) {
  Options options;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key).cast<std::string>();
    bool known = false;
    for (const auto& field : option_fields<Options>()) known = known || name == field.name;
    // This test must come before option_value, which is asked only for names found in the table.
    // The raise does not return.
    if (!known) {
      std::string names;
      for (const auto& field : option_fields<Options>()) {
        names += (names.empty() ? "" : ", ") + std::string(field.name);
      }
      raise_python_error(
          RegistrationError(std::string(options_owner<Options>()) + ":unknownOption",
                            std::string(function.name) + "() got an unexpected keyword argument '" +
                                name + "' (options: " + names + ")"),
          function);
    }
    // The option's own value says what it takes: a name as str, everything else as a number.
    if (std::holds_alternative<std::string>(option_value(options, name))) {
      if (!py::isinstance<py::str>(value)) {
        raise_python_error(
            RegistrationError(
                std::string(options_owner<Options>()) + ":argumentType",
                "Option '" + name + "' must be a str; got " + describe_object(value) + "."),
            function);
      }
      set_option_value(options, name, py::cast<std::string>(value));
      continue;
    }
    if (!is_real_number(value)) {
      raise_python_error(
          RegistrationError(std::string(options_owner<Options>()) + ":argumentType",
                            "Option '" + name + "' must be a number or a bool; got " +
                                describe_object(value) + "."),
          function);
    }
    // Numbers and bools travel as double: True becomes 1.0 and 8 becomes 8.0. A RegistrationError
    // from set_option_value is not caught here, so callers need guarded around this function.
    set_option_value(options, name, py::cast<double>(value));
  }
  return options;
}

// The template's body is visible only in this source file, so another options type needs its own
// instantiation here or linking fails.
template RigidOptions options_from_keywords<RigidOptions>(const PythonFunction&, const py::kwargs&);
template NonrigidOptions options_from_keywords<NonrigidOptions>(const PythonFunction&,
                                                                const py::kwargs&);

}  // namespace meshreg::python
