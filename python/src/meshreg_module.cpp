// The extension module meshreg._meshreg; the package meshreg re-exports it.

#include <pybind11/pybind11.h>

#include "core/threads.h"
#include "core/version.h"
#include "correspondence_functions.h"
#include "engine_functions.h"
#include "mesh_functions.h"
#include "module_functions.h"
#include "output_capture.h"

namespace py = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(_meshreg, module) {
  // Every docstring starts with its own signature line, written for a reader.
  py::options options;
  options.disable_function_signatures();

  registration::python::install_output_routing();
  // The library's own number, the one every host reports.
  module.attr("__version__") = std::string(registration::version());

  registration::python::add_module_functions(module);
  registration::python::add_mesh_functions(module);
  registration::python::add_engine_functions(module);
  registration::python::add_correspondence_functions(module);

  module.def(
      "set_thread_count", [](int count) { registration::set_thread_count(count); }, "count"_a,
      R"(set_thread_count(count)

Threads of the library's parallel passes for the whole process; 0 returns to the default
(MESHREG_THREADS, else all cores; a registration then takes one thread per 16384 points up to
that). The option threads of a registration overrides it for that call. Results never depend on
the count.)");
  module.def(
      "thread_count", [] { return registration::thread_count(); },
      R"(thread_count() -> int

The thread count in force on the calling thread.)");
}
