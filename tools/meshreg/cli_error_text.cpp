/*
 * Words a library error through the library's own error_text, replacing how an element is written
 * so that it shows zero-based indices.
 */
#include "cli_error_text.h"

#include "meshreg/core/error_notation.h"

namespace meshreg::cli {

namespace {

class CliNotation : public meshreg::ErrorNotation {
 public:
  std::string element(const meshreg::ErrorFields& fields) const override {
    return meshreg::zero_based_element(fields);
  }
};

}  // namespace

std::string cli_error_text(const meshreg::RegistrationError& error) {
  return meshreg::error_text(error, CliNotation());
}

}  // namespace meshreg::cli
