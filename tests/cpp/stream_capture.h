#pragma once

// Collects what is written to a standard stream (std::cerr, std::cout) while the object lives.

#include <ostream>
#include <sstream>
#include <string>

namespace meshreg::testing {

class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream)
      : stream_(stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(previous_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return buffer_.str(); }

  // Number of written lines equal to `line` (without its end of line).
  int count(const std::string& line) const {
    std::istringstream lines(buffer_.str());
    int found = 0;
    for (std::string l; std::getline(lines, l);) found += l == line;
    return found;
  }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

}  // namespace meshreg::testing
