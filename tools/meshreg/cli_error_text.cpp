#include "cli_error_text.h"

#include "core/error_notation.h"

namespace meshreg {

namespace {

class CliNotation : public registration::ErrorNotation {
 public:
  std::string element(const registration::ErrorFields& fields) const override {
    return registration::zero_based_element(fields);
  }
};

}  // namespace

std::string cli_error_text(const registration::RegistrationError& error) {
  return registration::error_text(error, CliNotation());
}

}  // namespace meshreg
