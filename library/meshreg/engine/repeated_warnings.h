#pragma once

// Warnings that a loop may give once per round (a fit skipped for the same cause round after
// round): each distinct text is kept once with the number of rounds that gave it, so a run says
// "... (441 rounds)" instead of the same line 441 times.

#include <string>
#include <utility>
#include <vector>

namespace meshreg {

class RepeatedWarnings {
 public:
  void add(const std::string& text);
  // Adds every text of `other` with its count, in the order `other` holds them: as if each of
  // its warnings had been added here in the order it was given there.
  void add_all(const RepeatedWarnings& other);
  bool empty() const { return counts_.empty(); }
  // Each text once, in the order first given, followed by " (<n> rounds)" when more than one
  // round gave it.
  std::vector<std::string> lines() const;

 private:
  void add(const std::string& text, int count);

  std::vector<std::pair<std::string, int>> counts_;
};

}  // namespace meshreg
