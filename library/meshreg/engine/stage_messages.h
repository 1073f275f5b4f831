#pragma once

// Who speaks for a stage and where it speaks to: the sink its caller passed to the stage's entry
// point, the stage's name as the source of its messages ("rigid", "nonrigid") and its owner, the
// prefix of its warnings and errors ("rigid_registration"). The entry point makes one and hands it
// to every part of the stage that reports; without a sink the messages go nowhere and the
// warnings stay in the result.

#include <string>

#include "meshreg/core/message_sink.h"

namespace meshreg {

class StageMessages {
 public:
  StageMessages(MessageSink* sink, const char* source, const char* owner)
      : sink_(sink), source_(source), owner_(owner) {}

  // For the modules the stage drives: their own lines go to the same sink.
  MessageSink* sink() const { return sink_; }
  const char* owner() const { return owner_; }

  // One line of the stage to its sink, if it has one.
  void send(MessageKind kind, const std::string& text) const;

 private:
  MessageSink* sink_;
  const char* source_;
  const char* owner_;
};

}  // namespace meshreg
