#pragma once

#include <pybind11/pybind11.h>

namespace meshreg::python {

// mesh_read, mesh_write, mesh_decimate, surface_distance, vertex_normals, boundary_vertices,
// mean_edge_length.
void add_mesh_functions(pybind11::module_& module);

}  // namespace meshreg::python
