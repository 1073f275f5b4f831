/*
 * Builds the exception for a rejected call: the base class gets finished text for what(), while
 * the members keep the parts for hosts to word anew.
 */
#include "meshreg/core/registration_error.h"

#include "meshreg/core/error_notation.h"

namespace meshreg {

RegistrationError::RegistrationError(std::string identifier, const std::string& message)
    : std::runtime_error(message), identifier_(std::move(identifier)), wording_{message} {}

// The base is initialized first, so error_text reads fields and wording before they are moved into
// the members.
RegistrationError::RegistrationError(std::string identifier, ErrorFields fields,
                                     ErrorWording wording)
    : std::runtime_error(error_text(fields, wording, ErrorNotation())),
      identifier_(std::move(identifier)),
      fields_(std::move(fields)),
      wording_(std::move(wording)) {}

std::string RegistrationError::mnemonic() const {
  const size_t colon = identifier_.rfind(':');
  return colon == std::string::npos ? identifier_ : identifier_.substr(colon + 1);
}

}  // namespace meshreg
