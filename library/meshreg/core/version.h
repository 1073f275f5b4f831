#pragma once

// The version of this build, "major.minor.patch". Every host reports this one number
// (meshreg_version() in MATLAB and Octave, the Python module's __version__, meshreg --version); it
// is kept in the file VERSION at the root of the source tree and compiled into the library.

namespace meshreg {

// "major.minor.patch", for example "0.1.0".
const char* version();

int version_major();
int version_minor();
int version_patch();

}  // namespace meshreg
