#pragma once

// A library error as a MATLAB or Octave caller reads it: arguments by position and role
// ("Argument 3 (weights)"), elements and landmarks counted from 1 ("element (6, 2)",
// "Landmark 3"), and [] for an optional argument left out: the numbering of the interface
// itself, so the text is the library's own.

#include <string>

#include "core/registration_error.h"

namespace registration::host {

std::string mex_error_text(const RegistrationError& error);

}  // namespace registration::host
