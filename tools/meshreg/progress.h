#pragma once

// Progress of a registration on standard error, phase by phase (start search, rigid, affine,
// non-rigid): on a terminal one status line redrawn in place with a bar, the elapsed time and an
// estimate of the time left; otherwise one plain line per round. Warnings and the start pose
// found always get lines of their own. Standard output stays free for results.

#include <chrono>
#include <string>

#include "meshreg/core/message_sink.h"
#include "meshreg/engine/registration_result.h"

namespace meshreg::cli {

enum class ProgressStyle { none, lines, bar };

// "auto" (a bar on a terminal, lines otherwise), "lines", "bar" or "none".
ProgressStyle progress_style(const std::string& name);

// Also the sink of the engine's messages.
class Progress : public meshreg::MessageSink {
 public:
  // `units` follows every distance shown ("mm", or "units" when the meshes do not say).
  Progress(ProgressStyle style, std::string units);
  ~Progress() override;

  // The search for a start pose begins (it reports no rounds, only its result line).
  void start_search();

  // A callback for one stage of at most `rounds` rounds (after at most `affine_rounds` affine
  // rounds of the non-rigid stage); it never stops the run.
  meshreg::IterationCallback stage(const std::string& name, int rounds, int affine_rounds = 0);

  // A message of the engine: warnings are shown in every style, "none" included, beside the
  // status line; so is a note (the start pose found) in the other styles. Progress lines are
  // not: the rounds come through the callback.
  void receive(const meshreg::Message& message) override;

  // Ends the status line, if one is open.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  void report(const meshreg::IterationRecord& record);
  void show_line(const std::string& text);  // a line of its own, the status line kept
  void draw_status(const std::string& text);
  void clear_status();  // removes the status line, the cursor left at its start

  ProgressStyle style_;
  std::string units_;
  std::string stage_;
  int rounds_ = 0;
  int affine_rounds_ = 0;
  std::string phase_;
  Clock::time_point phase_start_;  // of the start search
  double phase_seconds_ = 0.0;     // of the rounds of the phase so far
  std::string status_;             // the status line shown on the terminal, empty when none is open
};

}  // namespace meshreg::cli
