/*
 * Prints each library message as one line of host output, through one sink object that every call
 * shares.
 */
#include "mex/host/host_messages.h"

#include "mex.h"

namespace meshreg::host {

namespace {

class HostMessages : public MessageSink {
 public:
  void receive(const Message& message) override { mexPrintf("%s\n", message.text.c_str()); }
};

}  // namespace

MessageSink& host_messages() {
  static HostMessages messages;
  return messages;
}

}  // namespace meshreg::host
