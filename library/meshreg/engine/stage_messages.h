#pragma once

// Where the messages of a stage go: the sink its caller passed to the stage's entry point. The
// entry point puts it in force on the calling thread for the length of the run, so that every
// part of the stage (its warnings, its rounds' lines, the modules it drives) reaches the same
// sink without each helper carrying it. Without a sink the messages go nowhere; the warnings
// stay in the result.

#include <string>

#include "meshreg/core/message_sink.h"

namespace meshreg {

class StageMessages {
 public:
  // `source` names the stage in its messages ("rigid", "nonrigid"). Restores what was in force
  // before when it ends.
  StageMessages(MessageSink* sink, const char* source);
  ~StageMessages();
  StageMessages(const StageMessages&) = delete;
  StageMessages& operator=(const StageMessages&) = delete;

 private:
  MessageSink* previous_sink_;
  const char* previous_source_;
};

// The sink in force on this thread (nullptr without one): for the modules a stage drives.
MessageSink* stage_message_sink();

// One line of the stage in force to its sink, if it has one.
void send_stage_message(MessageKind kind, const std::string& text);

}  // namespace meshreg
