#pragma once

#include "meshreg/core/registration_error.h"

namespace meshreg {

// The exchange layer raises the library's own error type: one type for every host to map.
using ExchangeError = RegistrationError;

}  // namespace meshreg
