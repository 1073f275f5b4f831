#pragma once

// Progress of a registration on standard error: one line per round, or a bar redrawn in place
// when standard error is a terminal. Standard output stays free for results.

#include <string>

#include "engine/registration_result.h"

namespace meshreg {

enum class ProgressStyle { none, lines, bar };

// "auto" (a bar on a terminal, lines otherwise), "lines", "bar" or "none".
ProgressStyle progress_style(const std::string& name);

class Progress {
 public:
  explicit Progress(ProgressStyle style) : style_(style) {}
  ~Progress();

  // A callback for one stage of `rounds` rounds at most; it never stops the run.
  registration::IterationCallback stage(const std::string& name, int rounds);

  // Ends the current bar line, if any.
  void finish();

 private:
  void report(const std::string& name, int rounds, const registration::IterationRecord& record);

  ProgressStyle style_;
  bool bar_open_ = false;
};

}  // namespace meshreg
