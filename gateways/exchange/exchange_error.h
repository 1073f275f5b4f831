#pragma once

#include <stdexcept>
#include <string>

namespace registration {

// A rejected call: the arguments break the interface, nothing has been written. Carries the
// host-style identifier "<module>:<mnemonic>" with the message; the gateway raises both in the
// host, C++ callers catch it.
class ExchangeError : public std::runtime_error {
 public:
  ExchangeError(std::string identifier, const std::string& message)
      : std::runtime_error(message), identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace registration
