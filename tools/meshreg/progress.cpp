/*
 * Shows a registration's progress on standard error. The engine's messages arrive through receive
 * and its rounds through the callback that stage returns; both end up as plain lines or as one
 * status line redrawn in place. status_ holds the text of the open status line, and the methods
 * that print consult it to decide whether something must be erased, redrawn or ended. start_search
 * and stage should be called before the phase they announce, since they reset the clock or the
 * round limits.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace meshreg::cli {

namespace {

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "3.2 s", "2 min 05 s", "1 h 02 min".
std::string duration_text(double seconds) {
  // Also catches the NAN that report passes as the time left when there is no pace to go by.
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  if (seconds < 60) return format("%.1f s", seconds);
  const long whole = std::lround(seconds);
  char text[64];
  if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    // For example, 3725 seconds gives 3725 / 3600 = 1 hour and 62 % 60 = 2 minutes, shown as "1 h
    // 02 min".
    std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

ProgressStyle progress_style(const std::string& name) {
  if (name == "none") return ProgressStyle::none;
  if (name == "lines") return ProgressStyle::lines;
  if (name == "bar") return ProgressStyle::bar;
  // Reached for "auto" and for other names not matched above.
  return ::isatty(STDERR_FILENO) ? ProgressStyle::bar : ProgressStyle::lines;
}

Progress::Progress(ProgressStyle style, std::string units)
    : style_(style), units_(std::move(units)), phase_start_(Clock::now()) {}

Progress::~Progress() {
  finish();
}

void Progress::start_search() {
  phase_ = "start";
  phase_start_ = Clock::now();
  if (style_ == ProgressStyle::bar) draw_status("start    searching for a start pose ...");
}

meshreg::IterationCallback Progress::stage(const std::string& name, int rounds, int affine_rounds) {
  stage_ = name;
  rounds_ = rounds;
  affine_rounds_ = affine_rounds;
  // Emptying the phase makes the first record of the new stage restart the clock, even if the
  // stage has the same name as the last. The returned callback captures this object, which must
  // therefore outlive its use.
  phase_.clear();
  return [this](const meshreg::IterationRecord& record, const meshreg::VertexMatrix&) {
    report(record);
    return true;
  };
}

void Progress::receive(const meshreg::Message& message) {
  // Tested before the style, so that a warning is shown under "none" as well.
  if (message.kind == meshreg::MessageKind::warning) {
    show_line(message.text);
    return;
  }
  if (style_ == ProgressStyle::none || message.kind != meshreg::MessageKind::note) return;
  const double seconds = seconds_between(phase_start_, Clock::now());
  // The search's status line gives way to its result.
  clear_status();
  show_line(message.text + "  (" + duration_text(seconds) + ")");
}

void Progress::report(const meshreg::IterationRecord& record) {
  if (style_ == ProgressStyle::none) return;
  // A phase's clock is the sum of its rounds' times: the affine rounds of the non-rigid stage
  // come before its steps, each phase with its own count and clock.
  const std::string phase = record.affine ? "affine" : stage_;
  if (phase != phase_) {
    phase_ = phase;
    phase_seconds_ = 0.0;
  }
  phase_seconds_ += record.seconds;
  const int rounds = record.affine ? affine_rounds_ : rounds_;
  const double elapsed = phase_seconds_;
  // The rounds so far at their mean pace, up to the cap (a stage may stop earlier).
  const int left = std::max(0, rounds - record.iteration);
  // After 10 of 50 rounds in 4 s, the pace is 0.4 s and the 40 rounds left give 16 s.
  const double eta = record.iteration > 0 ? elapsed / record.iteration * left : NAN;
  char numbers[200];
  std::snprintf(numbers, sizeof numbers, "rms %.6g %s  inliers %.1f%%  elapsed %s  ETA %s",
                record.rms, units_.c_str(), 100.0 * record.inlier_share,
                duration_text(elapsed).c_str(), duration_text(eta).c_str());
  char count[64];
  std::snprintf(count, sizeof count, "%d/%d", record.iteration, rounds);
  if (style_ == ProgressStyle::lines) {
    std::fprintf(stderr, "%s %s  %s\n", phase.c_str(), count, numbers);
    std::fflush(stderr);
    return;
  }
  constexpr int width = 24;
  // Integer division rounds down: 10 of 50 rounds fill 240 / 50 = 4 of the 24 cells. The cap holds
  // the bar at its width, and a limit of zero avoids the division and shows it full.
  const int filled = rounds > 0 ? std::min(width, record.iteration * width / rounds) : width;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(width, '.');
  char line[400];
  std::snprintf(line, sizeof line, "%-8s [%s] %s  %s", phase.c_str(), bar.c_str(), count, numbers);
  draw_status(line);
}

// The carriage return goes back to the line's start and the escape sequence erases what a longer
// previous text left behind.
void Progress::draw_status(const std::string& text) {
  status_ = text;
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
}

void Progress::show_line(const std::string& text) {
  if (!status_.empty()) std::fputs("\r\033[K", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!status_.empty()) std::fprintf(stderr, "%s\033[K", status_.c_str());
  std::fflush(stderr);
}

void Progress::clear_status() {
  if (status_.empty()) return;
  std::fputs("\r\033[K", stderr);
  status_.clear();
}

// Leaves the last status on the screen and moves below it, unlike clear_status, which erases it.
// Emptying status_ makes a second call, such as the destructor's, do nothing.
void Progress::finish() {
  if (status_.empty()) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  status_.clear();
}

}  // namespace meshreg::cli
