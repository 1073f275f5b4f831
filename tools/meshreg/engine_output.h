#pragma once

// While an EngineOutput lives, what the library writes to std::cout and std::cerr (its progress
// lines, the start pose found, its warnings) is taken line by line and handed to a Progress, which
// places it beside its own display: a warning never lands in the middle of a status line, and
// standard output keeps only the program's results.

#include <iosfwd>
#include <memory>

#include "progress.h"

namespace meshreg {

class EngineOutput {
 public:
  explicit EngineOutput(Progress& progress);
  ~EngineOutput();  // hands over a last unfinished line, restores the streams

  EngineOutput(const EngineOutput&) = delete;
  EngineOutput& operator=(const EngineOutput&) = delete;

  class LineBuffer;

 private:
  std::unique_ptr<LineBuffer> output_;
  std::unique_ptr<LineBuffer> error_;
  std::streambuf* previous_output_;
  std::streambuf* previous_error_;
};

}  // namespace meshreg
