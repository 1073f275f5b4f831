#pragma once

#include <pybind11/pybind11.h>

namespace meshreg::python {

// pose_fit, point_match, match_trust, surface_warp.
void add_module_functions(pybind11::module_& module);

}  // namespace meshreg::python
