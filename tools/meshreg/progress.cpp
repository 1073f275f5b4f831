/*
 * Shows the rounds of a registration on standard error, as separate lines or as a bar redrawn in
 * place. The callback made by stage() hands its records to report(), which formats them for the
 * chosen style. bar_open_ is set while the cursor still stands on a bar line; finish() ends that
 * line, and runs before a new stage and on destruction.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace meshreg {

ProgressStyle progress_style(const std::string& name) {
  if (name == "none") return ProgressStyle::none;
  if (name == "lines") return ProgressStyle::lines;
  if (name == "bar") return ProgressStyle::bar;
  return ::isatty(STDERR_FILENO) ? ProgressStyle::bar : ProgressStyle::lines;
}

Progress::~Progress() {
  finish();
}

registration::IterationCallback Progress::stage(const std::string& name, int rounds) {
  finish();
  // Captures this, so the Progress object must outlive the callback; the name is copied.
  return [this, name, rounds](const registration::IterationRecord& record,
                              const registration::VertexMatrix&) {
    report(name, rounds, record);
    return true;
  };
}

void Progress::report(const std::string& name, int rounds,
                      const registration::IterationRecord& record) {
  if (style_ == ProgressStyle::none) return;
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "rms %.6g  inliers %.1f%%  %.3f s", record.rms,
                100.0 * record.inlier_share, record.seconds);
  // The affine rounds before the non-rigid steps have no count of their own to fill a bar.
  if (record.affine) {
    std::fprintf(
        stderr,
        style_ == ProgressStyle::lines ? "%s affine %d  %s\n" : "\r%-8s affine %d  %s\033[K",
        name.c_str(), record.iteration, numbers);
    if (style_ != ProgressStyle::lines) {
      std::fflush(stderr);
      bar_open_ = true;
    }
    return;
  }
  if (style_ == ProgressStyle::lines) {
    std::fprintf(stderr, "%s %d/%d  %s\n", name.c_str(), record.iteration, rounds, numbers);
    return;
  }
  constexpr int width = 30;
  // Integer division rounds down: round 7 of 20 gives 7 * 30 / 20 = 10 marks and 20 dots. With no
  // rounds the bar is full.
  const int filled = rounds > 0 ? std::min(width, record.iteration * width / rounds) : width;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(width, '.');
  // The carriage return draws over the old line, and \033[K erases what a longer one left behind.
  std::fprintf(stderr, "\r%-8s [%s] %d/%d  %s\033[K", name.c_str(), bar.c_str(), record.iteration,
               rounds, numbers);
  std::fflush(stderr);
  bar_open_ = true;
}

void Progress::finish() {
  if (!bar_open_) return;
  std::fputc('\n', stderr);
  bar_open_ = false;
}

}  // namespace meshreg
