#pragma once

// A library error as a MATLAB or Octave caller reads it: arguments by position and role
// ("Argument 3 (weights)"), elements and landmarks counted from 1 ("element (6, 2)",
// "Landmark 3"), and [] for an optional argument left out: the numbering of the interface
// itself, so the text is the library's own.

#include <cstddef>
#include <string>

#include "meshreg/core/registration_error.h"

namespace meshreg::host {

std::string mex_error_text(const RegistrationError& error);

// The same into a buffer of `capacity` bytes (cut to fit), for a scope that must not throw: if
// the text cannot be made, the library's own text (what()) is written instead.
void write_mex_error_text(const RegistrationError& error, char* buffer, size_t capacity) noexcept;

}  // namespace meshreg::host
