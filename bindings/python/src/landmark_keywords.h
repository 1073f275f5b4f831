#pragma once

// The landmark keywords of register_rigid and register_nonrigid: landmark_vertices (zero-based
// template vertex indices, any integer type) or landmark_points ((L, 3) points on the template's
// surface), and landmark_targets ((L, 3) target positions). They are taken out of **keywords;
// what remains are the engine's options.

#include <pybind11/pybind11.h>

#include <cstdint>

#include "meshreg/engine/landmarks.h"
#include "python_call.h"

namespace meshreg::python {

namespace py = pybind11;

struct LandmarkKeywords {
  bool given = false;  // landmarks given (keywords that are None count as not given)
  Landmarks landmarks;
  py::kwargs options;  // every other keyword
};

// Raises TypeError "<function>:argumentType" when the targets come without vertices or points (or
// the other way round), when vertices and points are both given, or when an argument is
// no array of integers (indices) or real numbers (positions), ValueError "<function>:argumentSize"
// for a wrong shape and ValueError "<owner>:landmarkIndex" for an index that no int32 holds. The
// engine checks the rest (count, range, finite positions, collinearity).
LandmarkKeywords split_landmark_keywords(const PythonFunction& function, const char* owner,
                                         const py::kwargs& keywords);

}  // namespace meshreg::python
