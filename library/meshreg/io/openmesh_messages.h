#pragma once

// OpenMesh writes its messages to three process-wide streams (omlog, omout, omerr), which go
// straight to the terminal. While an OpenMeshMessages object lives, whatever OpenMesh writes
// there from the same thread is collected in it instead, to become part of the caller's error;
// messages from other threads go where they always went.

#include <string>
#include <vector>

namespace meshreg {

class OpenMeshMessages {
 public:
  OpenMeshMessages();
  ~OpenMeshMessages();
  OpenMeshMessages(const OpenMeshMessages&) = delete;
  OpenMeshMessages& operator=(const OpenMeshMessages&) = delete;

  // What was collected, lines joined by "; ", without the line ends.
  const std::string& text() const { return text_; }
  // The lines collected since the last call, without their ends; text() keeps them.
  std::vector<std::string> take_lines();

  void append(const std::string& message);

 private:
  std::string text_;
  std::vector<std::string> lines_;
  OpenMeshMessages* outer_;
};

}  // namespace meshreg
