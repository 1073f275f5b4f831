/*
 * Words a library error using a default ErrorNotation, with nothing adjusted.
 */
#include "host/mex_error_text.h"

#include "core/error_notation.h"

namespace registration::host {

std::string mex_error_text(const RegistrationError& error) {
  return error_text(error, ErrorNotation());
}

}  // namespace registration::host
