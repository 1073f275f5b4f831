#pragma once

// A library error as a Python caller reads it: arguments by keyword ("weights" for argument 3 of
// pose_fit), elements as zero-based indices ("element [5, 1]", "element [5]"), landmarks as
// items of the keyword lists ("landmark_vertices[2]", "landmark_points[2]"), and None for an
// optional argument left out.

#include <string>
#include <vector>

#include "meshreg/core/registration_error.h"

namespace meshreg::python {

// argument_names: the keyword of every argument by position (the first is argument 1; nullptr
// where the Python function has no such argument, which is then named by its role).
std::string python_error_text(const RegistrationError& error,
                              const std::vector<const char*>& argument_names);

}  // namespace meshreg::python
