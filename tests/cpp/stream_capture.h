#pragma once

// Collects what is written to a standard stream (std::cerr, std::cout) while the object lives.

#include <ostream>
#include <sstream>
#include <string>

namespace registration::testing {

class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream)
      : stream_(stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(previous_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return buffer_.str(); }

  // How often `line` occurs in what was written.
  int count(const std::string& line) const {
    const std::string all = buffer_.str();
    int found = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++found;
    return found;
  }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

}  // namespace registration::testing
