#pragma once

#include <pybind11/pybind11.h>

namespace meshreg::python {

// register_rigid, register_nonrigid, IterationRecord, RegistrationResult.
void add_engine_functions(pybind11::module_& module);

}  // namespace meshreg::python
