#include "meshreg/engine/stage_messages.h"

namespace meshreg {

namespace {

thread_local MessageSink* current_sink = nullptr;
thread_local const char* current_source = "";

}  // namespace

StageMessages::StageMessages(MessageSink* sink, const char* source)
    : previous_sink_(current_sink), previous_source_(current_source) {
  current_sink = sink;
  current_source = source;
}

StageMessages::~StageMessages() {
  current_sink = previous_sink_;
  current_source = previous_source_;
}

MessageSink* stage_message_sink() {
  return current_sink;
}

void send_stage_message(MessageKind kind, const std::string& text) {
  if (current_sink != nullptr) current_sink->receive(Message{kind, current_source, text});
}

}  // namespace meshreg
