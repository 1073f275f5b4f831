#pragma once

// What the library has to say while it works (a round's progress line, the start pose found, a
// warning) goes to a sink its caller passes in; the library itself never writes to the standard
// streams. Each host shows the messages in its own way. Sinks are called only from the thread
// that called the library, never from its worker threads.

#include <string>
#include <utility>
#include <vector>

namespace meshreg {

enum class MessageKind {
  progress,  // a line per round of a stage
  note,      // a line worth showing once (the start pose a stage found)
  warning,   // something the caller should know about the result
};

struct Message {
  MessageKind kind = MessageKind::warning;
  std::string source;  // who says it: a module ("pose_fit", "surface_warp") or a stage ("rigid")
  std::string text;    // the whole line as shown, without the end of line
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void receive(const Message& message) = 0;
};

// Keeps every message it receives, in order, and hands each on to `next` when one is set: an
// algorithm object keeps its messages here, so they stay readable after its update whether or
// not its caller gave a sink.
class MessageList : public MessageSink {
 public:
  void receive(const Message& message) override {
    messages_.push_back(message);
    if (next_ != nullptr) next_->receive(message);
  }
  void send(MessageKind kind, const char* source, std::string text) {
    receive(Message{kind, source, std::move(text)});
  }

  void forward_to(MessageSink* next) { next_ = next; }
  MessageSink* next() const { return next_; }
  const std::vector<Message>& messages() const { return messages_; }
  void clear() { messages_.clear(); }
  // The messages so far, removed from the list.
  std::vector<Message> take() {
    std::vector<Message> taken;
    taken.swap(messages_);
    return taken;
  }

 private:
  std::vector<Message> messages_;
  MessageSink* next_ = nullptr;
};

}  // namespace meshreg
