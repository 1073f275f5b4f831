#pragma once

#include <stdexcept>
#include <string>

namespace registration {

// A rejected call: the arguments break the interface, nothing has been written. Carries the
// host-style identifier "<function>:<mnemonic>" with the message; every host raises both in its
// own way (a MEX error, a Python exception, a message and an exit status), C++ callers catch it.
class RegistrationError : public std::runtime_error {
 public:
  RegistrationError(std::string identifier, const std::string& message)
      : std::runtime_error(message), identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace registration
