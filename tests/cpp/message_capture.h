#pragma once

// A message sink for tests: keeps every message, and gives their texts as a stream capture would
// have seen them printed (one line each).

#include <string>

#include "meshreg/core/message_sink.h"

namespace meshreg::testing {

class MessageCapture : public MessageList {
 public:
  std::string text() const {
    std::string all;
    for (const Message& message : messages()) all += message.text + "\n";
    return all;
  }

  // Number of messages whose text is `line`.
  int count(const std::string& line) const {
    int found = 0;
    for (const Message& message : messages()) found += message.text == line;
    return found;
  }
};

}  // namespace meshreg::testing
