#pragma once

// The library's messages in the host's own output: each one line through mexPrintf, which
// MATLAB's command window shows and Octave's evalc captures.

#include "meshreg/core/message_sink.h"

namespace meshreg::host {

// The sink every module passes to the library. mexPrintf returns normally (it never unwinds), so
// it is safe to call from inside the guarded call.
MessageSink& host_messages();

}  // namespace meshreg::host
