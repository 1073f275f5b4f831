/*
 * Makes the host's text for a library error, as a string or in a fixed buffer.
 */
#include "mex/host/mex_error_text.h"

#include <cstdio>
#include <new>

#include "meshreg/core/error_notation.h"

namespace meshreg::host {

std::string mex_error_text(const RegistrationError& error) {
  return error_text(error, ErrorNotation());
}

void write_mex_error_text(const RegistrationError& error, char* buffer, size_t capacity) noexcept {
  // Only std::bad_alloc is caught; any other exception would end the process, because the function
  // is noexcept.
  try {
    std::snprintf(buffer, capacity, "%s", mex_error_text(error).c_str());
  } catch (const std::bad_alloc&) {
    std::snprintf(buffer, capacity, "%s", error.what());
  }
}

}  // namespace meshreg::host
