/*
 * Hands out the version macros of version_number.h, whole as a string and as three separate
 * integers.
 */
#include "meshreg/core/version.h"

#include "meshreg/core/version_number.h"

namespace meshreg {

const char* version() {
  return MESHREG_VERSION;
}

int version_major() {
  return MESHREG_VERSION_MAJOR;
}

int version_minor() {
  return MESHREG_VERSION_MINOR;
}

int version_patch() {
  return MESHREG_VERSION_PATCH;
}

}  // namespace meshreg
