#pragma once

#include "core/registration_error.h"

namespace registration {

// The exchange layer raises the library's own error type: one type for every host to map.
using ExchangeError = RegistrationError;

}  // namespace registration
