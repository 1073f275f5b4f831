/*
 * Swaps the buffers of std::cout and std::cerr for two LineBuffers and passes each finished line
 * to the Progress, marked as a warning when it came from std::cerr. The constructor installs them;
 * the destructor hands over what is left and then puts the previous buffers back. Text without a
 * newline waits in its own stream's buffer.
 */
#include "engine_output.h"

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace meshreg {

// Collects characters into lines; every complete line goes to the Progress. The library may
// write from more than one thread: one lock serialises both streams.
class EngineOutput::LineBuffer : public std::streambuf {
 public:
  LineBuffer(Progress& progress, bool warning) : progress_(progress), warning_(warning) {}

  void flush_partial() {
    const std::lock_guard<std::mutex> lock(mutex());
    if (!partial_.empty()) progress_.engine_line(partial_, warning_);
    partial_.clear();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    // Going through xsputn gives a single character the same locking and newline handling as a
    // block of text.
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::lock_guard<std::mutex> lock(mutex());
    for (std::streamsize i = 0; i < count; ++i) {
      if (text[i] != '\n') {
        partial_.push_back(text[i]);
        continue;
      }
      // This runs with the shared, non-recursive lock held, so engine_line must not write to
      // either redirected stream.
      progress_.engine_line(partial_, warning_);
      partial_.clear();
    }
    return count;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }

  Progress& progress_;
  bool warning_;
  std::string partial_;
};

EngineOutput::EngineOutput(Progress& progress)
    : output_(std::make_unique<LineBuffer>(progress, false)),
      error_(std::make_unique<LineBuffer>(progress, true)) {
  std::cout.flush();
  std::cerr.flush();
  previous_output_ = std::cout.rdbuf(output_.get());
  previous_error_ = std::cerr.rdbuf(error_.get());
}

EngineOutput::~EngineOutput() {
  output_->flush_partial();
  error_->flush_partial();
  std::cout.rdbuf(previous_output_);
  std::cerr.rdbuf(previous_error_);
}

}  // namespace meshreg
