#pragma once

// OpenMesh writes its messages to three process-wide streams (omlog, omout, omerr), which go
// straight to the terminal. While an OpenMeshMessages object lives, whatever OpenMesh writes
// there from the same thread is collected in it instead, to become part of the caller's error;
// messages from other threads go where they always went.

#include <string>

namespace registration {

class OpenMeshMessages {
 public:
  OpenMeshMessages();
  ~OpenMeshMessages();
  OpenMeshMessages(const OpenMeshMessages&) = delete;
  OpenMeshMessages& operator=(const OpenMeshMessages&) = delete;

  // What was collected, lines joined by "; ", without the line ends.
  const std::string& text() const { return text_; }

  void append(const std::string& message);

 private:
  std::string text_;
  OpenMeshMessages* outer_;
};

}  // namespace registration
