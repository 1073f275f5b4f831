#pragma once

// While a module runs, what the library writes to std::cout and std::cerr goes to the host's own
// output (mexPrintf), line by line: MATLAB's command window shows it, Octave's evalc captures it.

#include <iosfwd>
#include <streambuf>
#include <string>

namespace registration::host {

class StreamForwarding;

// A stream buffer that hands every complete line, and what is left on a flush, to mexPrintf.
class HostOutputBuffer : public std::streambuf {
 public:
  explicit HostOutputBuffer(const StreamForwarding& forwarding) : forwarding_(forwarding) {}
  ~HostOutputBuffer() override;

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void emit();
  const StreamForwarding& forwarding_;
  std::string pending_;
};

// Redirects std::cout and std::cerr to the host while it lives, and restores them (flushing what
// is pending) when it ends, also when an exception unwinds through it.
class StreamForwarding {
 public:
  StreamForwarding();
  ~StreamForwarding();
  StreamForwarding(const StreamForwarding&) = delete;
  StreamForwarding& operator=(const StreamForwarding&) = delete;

  // Octave's own output ends up in std::cout: the host is called with the streams as they were
  // before the forwarding, or every line would come back to the forwarding buffer.
  void print(const std::string& text) const;

 private:
  HostOutputBuffer output_;
  HostOutputBuffer errors_;
  std::streambuf* previous_output_;
  std::streambuf* previous_errors_;
};

}  // namespace registration::host
