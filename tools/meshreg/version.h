#pragma once

namespace meshreg {

// The program's version, as --version prints it and stats.json records it.
const char* program_version();

}  // namespace meshreg
