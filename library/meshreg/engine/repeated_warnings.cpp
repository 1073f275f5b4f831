/*
 * Merges repeated texts into one counted entry, kept in a vector searched linearly so that
 * first-seen order survives. Both public ways of adding end in the private add, which compares
 * whole texts exactly.
 */
#include "meshreg/engine/repeated_warnings.h"

#include <algorithm>

namespace meshreg {

void RepeatedWarnings::add(const std::string& text) {
  add(text, 1);
}

void RepeatedWarnings::add_all(const RepeatedWarnings& other) {
  for (const auto& [text, count] : other.counts_) add(text, count);
}

void RepeatedWarnings::add(const std::string& text, int count) {
  const auto found =
      std::find_if(counts_.begin(), counts_.end(),
                   [&](const std::pair<std::string, int>& c) { return c.first == text; });
  if (found != counts_.end()) {
    found->second += count;
  } else {
    counts_.emplace_back(text, count);
  }
}

std::vector<std::string> RepeatedWarnings::lines() const {
  std::vector<std::string> lines;
  // A text added three times reads "text (3 rounds)"; one added once stays bare.
  for (const auto& [text, count] : counts_)
    lines.push_back(count > 1 ? text + " (" + std::to_string(count) + " rounds)" : text);
  return lines;
}

}  // namespace meshreg
