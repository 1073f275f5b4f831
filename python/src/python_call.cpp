/*
 * Turns what the library reports in its own terms into what a Python caller sees. A
 * RegistrationError becomes a Python exception: the last part of its identifier picks the class,
 * and its text is rewritten by a chain of regex passes that put keyword names and 0-based indices
 * in place of numbers. Captured output lines go to a logger or to Python's warnings, as a
 * classifier decides. These functions create Python objects or set the interpreter's error state,
 * so they run with the interpreter lock held, and failures leave as py::error_already_set.
 */
#include "python_call.h"

#include <regex>

#include "core/zero_based_message.h"

namespace registration::python {

namespace {

// Takes what follows the last colon, so "pose_fit:unreadable" gives "unreadable"; an identifier
// without a colon is returned whole.
std::string mnemonic_of(const std::string& identifier) {
  const auto colon = identifier.rfind(':');
  return colon == std::string::npos ? identifier : identifier.substr(colon + 1);
}

PyObject* exception_type_for(const std::string& mnemonic) {
  if (mnemonic == "argumentType" || mnemonic == "unknownOption") return PyExc_TypeError;
  if (mnemonic == "fileNotFound") return PyExc_FileNotFoundError;
  if (mnemonic == "notAFile" || mnemonic == "unreadable" || mnemonic == "cannotWrite") {
    return PyExc_OSError;
  }
  return PyExc_ValueError;
}

// `text` with every match of `pattern` replaced by replacement(match).
template <class Replacement>
std::string replace_matches(const std::string& text, const std::regex& pattern,
                            Replacement replacement) {
  std::string result;
  std::string::size_type copied = 0;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
       match != std::sregex_iterator(); ++match) {
    // Positions count from the start of `text`, not from the previous match, so subtracting
    // `copied` gives the length of the untouched stretch between two matches.
    result += text.substr(copied, static_cast<std::string::size_type>(match->position()) - copied);
    result += replacement(*match);
    copied = static_cast<std::string::size_type>(match->position() + match->length());
  }
  return result + text.substr(copied);
}

}  // namespace

std::string python_message(const std::string& message, const PythonFunction& function) {
  static const std::regex argument(R"(Argument (\d+) \(([^)]*)\))");
  static const std::regex landmark(R"(Landmark (\d+) names)");
  static const std::regex landmark_point(R"(Landmark point (\d+))");
  const auto zero_based = [](const std::ssub_match& number) {
    return std::to_string(std::stoll(number.str()) - 1);
  };
  std::string text = replace_matches(message, argument, [&](const std::smatch& match) {
    // With names {"vertices", nullptr}, "Argument 1 (x)" becomes "vertices", while "Argument 2
    // (x)" and "Argument 3 (x)" both fall back to the bracketed "x".
    const size_t number = std::stoul(match[1].str());
    const char* name = number >= 1 && number <= function.argument_names.size()
                           ? function.argument_names[number - 1]
                           : nullptr;
    return name != nullptr ? std::string(name) : match[2].str();
  });
  text = with_zero_based_elements(text);
  // The library counts landmarks from 1; Python indexes landmark_vertices from 0.
  text = replace_matches(text, landmark, [&](const std::smatch& match) {
    return "landmark_vertices[" + zero_based(match[1]) + "] names";
  });
  text = replace_matches(text, landmark_point, [&](const std::smatch& match) {
    return "landmark_points[" + zero_based(match[1]) + "]";
  });
  return std::regex_replace(text, std::regex(R"(pass \[\])"), "pass None");
}

void raise_python_error(const RegistrationError& error, const PythonFunction& function) {
  PyObject* type = exception_type_for(mnemonic_of(error.identifier()));
  // The instance is built before the error is set so that `identifier` can be attached to it;
  // error_already_set then takes over the pending error, which must therefore exist when it is
  // constructed.
  py::object exception =
      py::reinterpret_borrow<py::object>(type)(python_message(error.what(), function));
  exception.attr("identifier") = error.identifier();
  PyErr_SetObject(type, exception.ptr());
  throw py::error_already_set();
}

void reject(const PythonFunction& function, const char* mnemonic, const std::string& message) {
  raise_python_error(RegistrationError(std::string(function.name) + ":" + mnemonic, message),
                     function);
}

LineDestination every_line_a_warning(const OutputLine&) {
  return LineDestination::warning;
}

void emit_lines(const std::vector<OutputLine>& lines, LineClassifier classify,
                bool print_progress) {
  for (const OutputLine& line : lines) {
    if (classify(line) == LineDestination::progress) {
      py::module_::import("logging").attr("getLogger")("meshreg").attr("info")(line.text);
      if (print_progress) py::module_::import("sys").attr("stdout").attr("write")(line.text + "\n");
    } else if (!line.text.empty()) {
      // Level 1: the warning points at the Python line that called the module.
      if (PyErr_WarnEx(PyExc_RuntimeWarning, line.text.c_str(), 1) != 0) {
        // A nonzero result means a warnings filter turned the warning into an exception, which is
        // already pending; the lines after it are not delivered.
        throw py::error_already_set();
      }
    }
  }
}

}  // namespace registration::python
