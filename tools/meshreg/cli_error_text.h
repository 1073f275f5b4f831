#pragma once

// A library error as the command line shows it: elements as zero-based indices
// ("element [5, 1]"), like the vertices of a PLY or OFF file; files, lines, landmarks and the
// rest as the library names them.

#include <string>

#include "meshreg/core/registration_error.h"

namespace meshreg::cli {

std::string cli_error_text(const meshreg::RegistrationError& error);

}  // namespace meshreg::cli
