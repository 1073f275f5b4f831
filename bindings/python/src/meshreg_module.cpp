// The extension module meshreg._meshreg; the package meshreg re-exports it.

#include <pybind11/pybind11.h>

#include <string>

#include "common/exchange/kept_workspace.h"
#include "correspondence_functions.h"
#include "engine_functions.h"
#include "mesh_functions.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/version.h"
#include "meshreg/mesh/openmesh_log.h"
#include "module_functions.h"

namespace py = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(_meshreg, module) {
  // Every docstring starts with its own signature line, written for a reader.
  py::options options;
  options.disable_function_signatures();

  meshreg::silence_openmesh_log();
  // The library's own number, the one every host reports.
  module.attr("__version__") = std::string(meshreg::version());

  meshreg::python::add_module_functions(module);
  meshreg::python::add_mesh_functions(module);
  meshreg::python::add_engine_functions(module);
  meshreg::python::add_correspondence_functions(module);

  // The module's functions keep their docstrings' pointers: the text lives as long as the process.
  static const std::string thread_count_doc =
      "set_thread_count(count)\n\nThreads of the library's parallel passes for the whole process; "
      "0 returns to the default\n(MESHREG_THREADS, else all cores; a registration's threads "
      "then: " +
      meshreg::sized_thread_rule() +
      ").\nThe option threads of a registration overrides it for that call. Results never depend "
      "on\nthe count.";
  module.def(
      "set_thread_count", [](int count) { meshreg::set_thread_count(count); }, "count"_a,
      thread_count_doc.c_str());
  module.def(
      "release_memory", [] { meshreg::release_kept_workspaces(); },
      // A call in another Python thread may hold a workspace until it finishes.
      py::call_guard<py::gil_scoped_release>(),
      R"(release_memory()

Lets go the working memory point_match and surface_warp keep from their last call for the next
one (trees, neighbour lists, smoothing weights, the connectivity of the faces): up to about
0.65 kB a point after a symmetric point_match and 0.45 kB after a surface_warp. Results never
depend on it; the next call builds afresh.)");
  module.def(
      "thread_count", [] { return meshreg::thread_count(); },
      R"(thread_count() -> int

The thread count in force on the calling thread.)");
}
