/*
 * Carries errors and messages from the library over to Python. Errors become exception objects
 * whose type follows from the mnemonic; messages go to warnings, logging or stdout. Everything
 * here touches Python objects, so the interpreter lock must be held.
 */
#include "python_call.h"

#include "python_error_text.h"

namespace meshreg::python {

namespace {

PyObject* exception_type_for(const std::string& mnemonic) {
  if (mnemonic == "argumentType" || mnemonic == "unknownOption") return PyExc_TypeError;
  if (mnemonic == "fileNotFound") return PyExc_FileNotFoundError;
  if (mnemonic == "notAFile" || mnemonic == "unreadable" || mnemonic == "cannotWrite") {
    return PyExc_OSError;
  }
  return PyExc_ValueError;
}

}  // namespace

void raise_python_error(const RegistrationError& error, const PythonFunction& function) {
  PyObject* type = exception_type_for(error.mnemonic());
  // An instance is built by calling the type, since the identifier needs an object to sit on. The
  // error must be set before the throw, because error_already_set picks up Python's current error.
  py::object exception =
      py::reinterpret_borrow<py::object>(type)(python_error_text(error, function.argument_names));
  exception.attr("identifier") = error.identifier();
  PyErr_SetObject(type, exception.ptr());
  throw py::error_already_set();
}

void reject(const PythonFunction& function, const char* mnemonic, const std::string& message) {
  raise_python_error(RegistrationError(std::string(function.name) + ":" + mnemonic, message),
                     function);
}

void emit_messages(const std::vector<Message>& messages, bool print_progress) {
  for (const Message& message : messages) {
    if (message.kind != MessageKind::warning) {
      py::module_::import("logging").attr("getLogger")("meshreg").attr("info")(message.text);
      if (print_progress) {
        py::module_::import("sys").attr("stdout").attr("write")(message.text + "\n");
      }
    } else if (!message.text.empty()) {
      // Level 1: the warning points at the Python line that called the module.
      if (PyErr_WarnEx(PyExc_RuntimeWarning, message.text.c_str(), 1) != 0) {
        // The filter has made the warning an exception that is already set; the messages after it
        // are not delivered.
        throw py::error_already_set();
      }
    }
  }
}

}  // namespace meshreg::python
