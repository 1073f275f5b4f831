#pragma once

#include <pybind11/pybind11.h>

namespace meshreg::python {

// dense_correspondences, carry_over: what a registration says about other points.
void add_correspondence_functions(pybind11::module_& module);

}  // namespace meshreg::python
