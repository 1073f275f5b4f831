#include "meshreg/io/openmesh_messages.h"

#include <OpenMesh/Core/System/omstream.hh>
#include <mutex>
#include <streambuf>

namespace meshreg {

namespace {

thread_local OpenMeshMessages* collecting = nullptr;

// Takes the place of an OpenMesh stream's own buffer. Each thread's text is gathered line by line;
// a whole line goes to the thread's collection when there is one, and otherwise, under a lock,
// to the buffer the stream had (the terminal), as it always did.
class RoutingBuffer : public std::streambuf {
 public:
  explicit RoutingBuffer(int index) : index_(index) {}
  void set_original(std::streambuf* original) { original_ = original; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending()[index_] += traits_type::to_char_type(c);
    if (c == '\n') flush_line();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize k = 0; k < count; ++k) overflow(traits_type::to_int_type(text[k]));
    return count;
  }
  int sync() override {
    flush_line();
    return 0;
  }

 private:
  static std::string* pending() {
    thread_local std::string lines[3];
    return lines;
  }

  void flush_line() {
    std::string& line = pending()[index_];
    if (line.empty()) return;
    if (collecting != nullptr) {
      collecting->append(line);
    } else if (original_ != nullptr) {
      const std::lock_guard<std::mutex> lock(mutex_);
      original_->sputn(line.data(), static_cast<std::streamsize>(line.size()));
      original_->pubsync();
    }
    line.clear();
  }

  int index_;
  std::streambuf* original_ = nullptr;
  std::mutex mutex_;
};

// Once, before any thread of the program runs (when this file is linked at all), so that the
// streams' buffers never change while another thread writes.
void route_openmesh_streams() {
  static std::once_flag once;
  std::call_once(once, [] {
    static RoutingBuffer buffers[3] = {RoutingBuffer(0), RoutingBuffer(1), RoutingBuffer(2)};
    std::ostream* streams[3] = {&::omlog(), &::omout(), &::omerr()};
    for (int s = 0; s < 3; ++s) buffers[s].set_original(streams[s]->rdbuf(&buffers[s]));
  });
}

[[maybe_unused]] const bool routed_at_start = (route_openmesh_streams(), true);

}  // namespace

OpenMeshMessages::OpenMeshMessages() : outer_(collecting) {
  route_openmesh_streams();
  collecting = this;
}

OpenMeshMessages::~OpenMeshMessages() {
  collecting = outer_;
}

void OpenMeshMessages::append(const std::string& message) {
  std::string line = message;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  text_ += (text_.empty() ? "" : "; ") + line;
  lines_.push_back(line);
}

std::vector<std::string> OpenMeshMessages::take_lines() {
  std::vector<std::string> taken;
  taken.swap(lines_);
  return taken;
}

}  // namespace meshreg
