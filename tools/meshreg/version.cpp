/*
 * Returns the version text that the build supplies as MESHREG_VERSION.
 */
#include "version.h"

#ifndef MESHREG_VERSION
#error "MESHREG_VERSION must be defined by the build"
#endif

namespace meshreg {

const char* program_version() {
  return MESHREG_VERSION;
}

}  // namespace meshreg
