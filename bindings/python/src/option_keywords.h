#pragma once

// The engine's options as Python keyword arguments: names from the engine's option table, values
// numbers or bools.

#include <pybind11/pybind11.h>

#include "python_call.h"

namespace meshreg::python {

namespace py = pybind11;

// Options from **keywords over the defaults. An unknown name raises TypeError
// "<owner>:unknownOption" listing the options, a value that is no number or bool TypeError
// "<owner>:argumentType", a value out of range ValueError "<owner>:optionValue".
template <class Options>
Options options_from_keywords(const PythonFunction& function, const py::kwargs& keywords);

}  // namespace meshreg::python
