#include "output_capture.h"

#include <iostream>
#include <mutex>
#include <streambuf>

namespace registration::python {

struct CapturedOutput::State {
  std::vector<OutputLine> lines;
  std::string partial[2];  // the unfinished line of each stream
};

namespace {

thread_local CapturedOutput::State* active = nullptr;

// Unbuffered: every write arrives at overflow or xsputn at once, so nothing of one thread's
// output can sit in a shared put area while another thread writes.
class RoutingBuffer : public std::streambuf {
 public:
  RoutingBuffer(std::streambuf* original, OutputStream stream)
      : original_(original), stream_(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (CapturedOutput::State* state = active) {
      std::string& partial = state->partial[static_cast<int>(stream_)];
      for (std::streamsize i = 0; i < count; ++i) {
        if (text[i] == '\n') {
          state->lines.push_back({stream_, partial});
          partial.clear();
        } else {
          partial.push_back(text[i]);
        }
      }
      return count;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return original_->sputn(text, count);
  }

  int sync() override {
    if (active != nullptr) return 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    return original_->pubsync();
  }

 private:
  std::streambuf* original_;
  OutputStream stream_;
  std::mutex mutex_;
};

}  // namespace

void install_output_routing() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never freed: std::cout and std::cerr are flushed after every static object has been
    // destroyed, and must still find their buffers then.
    std::cout.flush();
    std::cerr.flush();
    auto* output = new RoutingBuffer(std::cout.rdbuf(), OutputStream::standard_output);
    auto* error = new RoutingBuffer(std::cerr.rdbuf(), OutputStream::standard_error);
    std::cout.rdbuf(output);
    std::cerr.rdbuf(error);
  });
}

CapturedOutput::CapturedOutput() : state_(nullptr), previous_(active) {
  if (previous_ == nullptr) {
    state_ = new State();
    active = state_;
  }
}

CapturedOutput::~CapturedOutput() {
  if (state_ != nullptr) {
    active = previous_;
    delete state_;
  }
}

std::vector<OutputLine> CapturedOutput::take(bool finished) {
  if (state_ == nullptr) return {};
  std::vector<OutputLine> lines;
  lines.swap(state_->lines);
  if (finished) {
    for (int s = 0; s < 2; ++s) {
      if (!state_->partial[s].empty()) {
        lines.push_back({static_cast<OutputStream>(s), state_->partial[s]});
        state_->partial[s].clear();
      }
    }
  }
  return lines;
}

}  // namespace registration::python
