#include "io/openmesh_messages.h"

#include <OpenMesh/Core/System/omstream.hh>
#include <iostream>
#include <mutex>

namespace registration {

namespace {

thread_local OpenMeshMessages* collecting = nullptr;

// Stands in for the standard stream an OpenMesh stream was connected to: OpenMesh hands it whole
// lines, under its own lock.
class RoutedTarget {
 public:
  RoutedTarget() = default;
  void set_fallback(std::ostream* fallback) { fallback_ = fallback; }
  RoutedTarget& operator<<(const std::string& text) {
    if (collecting != nullptr) {
      collecting->append(text);
    } else if (fallback_ != nullptr) {
      *fallback_ << text;
    }
    return *this;
  }

 private:
  std::ostream* fallback_ = nullptr;
};

void route(OpenMesh::mostream& stream, RoutedTarget& target) {
  for (std::ostream* standard : {&std::cout, &std::cerr, &std::clog}) {
    if (stream.disconnect(*standard)) target.set_fallback(standard);
  }
  stream.connect(target);
}

// Once, before any thread of the program runs (when this file is linked at all), so that the
// streams' lists of targets never change while another thread writes.
void route_openmesh_streams() {
  static std::once_flag once;
  std::call_once(once, [] {
    static RoutedTarget log, out, err;
    route(::omlog(), log);
    route(::omout(), out);
    route(::omerr(), err);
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
}

}  // namespace registration
