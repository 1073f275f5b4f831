/*
 * Collects what is written to std::cout and std::cerr in one buffer per stream and passes it to
 * mexPrintf. Characters gather in pending_ until a newline or a flush calls emit, which hands them
 * to print. That puts the previous stream buffers back while the host is called.
 */
#include "host/stream_forwarding.h"

#include <iostream>

#include "mex.h"

namespace registration::host {

HostOutputBuffer::~HostOutputBuffer() {
  emit();
}

HostOutputBuffer::int_type HostOutputBuffer::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof()))
    return traits_type::not_eof(character);
  pending_.push_back(traits_type::to_char_type(character));
  if (character == '\n') emit();
  return character;
}

std::streamsize HostOutputBuffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<size_t>(count));
  // A newline anywhere sends all of pending_, tail included: "ab\ncd" goes out whole, without
  // holding back "cd".
  if (pending_.find('\n') != std::string::npos) emit();
  return count;
}

int HostOutputBuffer::sync() {
  emit();
  return 0;
}

void HostOutputBuffer::emit() {
  if (pending_.empty()) return;
  // Cleared first: a host that writes back into this buffer finds nothing to repeat.
  std::string text;
  text.swap(pending_);
  forwarding_.print(text);
}

StreamForwarding::StreamForwarding()
    : output_(*this),
      errors_(*this),
      previous_output_(std::cout.rdbuf(&output_)),
      previous_errors_(std::cerr.rdbuf(&errors_)) {}

StreamForwarding::~StreamForwarding() {
  std::cout.rdbuf(previous_output_);
  std::cerr.rdbuf(previous_errors_);
  // What is still pending reaches the host now that the streams are back.
  output_.pubsync();
  errors_.pubsync();
}

void StreamForwarding::print(const std::string& text) const {
  std::streambuf* output = std::cout.rdbuf(previous_output_);
  std::streambuf* errors = std::cerr.rdbuf(previous_errors_);
  // The "%s" format keeps a percent sign in the text from being read as a conversion.
  mexPrintf("%s", text.c_str());
  std::cout.rdbuf(output);
  std::cerr.rdbuf(errors);
}

}  // namespace registration::host
