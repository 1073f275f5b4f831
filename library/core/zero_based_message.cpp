/*
 * Rewrites one-based element positions inside a finished message as zero-based ones in square
 * brackets. The text is scanned once from left to right; a position is replaced only when its
 * whole pattern matches, and everything else is copied through unchanged.
 */
#include "core/zero_based_message.h"

#include <cctype>
#include <cstddef>

namespace registration {

namespace {

// Reads a decimal number at text[at]; returns the position after it, or `at` if there is none.
std::size_t read_number(const std::string& text, std::size_t at, long long& number) {
  std::size_t end = at;
  number = 0;
  // Eighteen digits always fit a long long. A longer number stops early with a digit next, so the
  // caller's pattern fails and the text stays as it was. The cast matters because isdigit is
  // undefined for negative char values.
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
         end - at < 18) {
    number = number * 10 + (text[end] - '0');
    ++end;
  }
  return end;
}

// Needs at <= text.size(), or compare throws; a remainder shorter than word simply does not match.
bool follows(const std::string& text, std::size_t at, const char* word) {
  return text.compare(at, std::char_traits<char>::length(word), word) == 0;
}

}  // namespace

std::string with_zero_based_elements(const std::string& message) {
  static const std::string key = "element ";
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = message.find(key); at != std::string::npos;
       at = message.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    long long row = 0, column = 0;
    std::string replacement;
    std::size_t end = start;
    if (follows(message, start, "(")) {
      // "element (r, c)"
      const std::size_t after_row = read_number(message, start + 1, row);
      if (after_row > start + 1 && follows(message, after_row, ", ")) {
        const std::size_t after_column = read_number(message, after_row + 2, column);
        // Zero is refused because it would turn into -1.
        if (after_column > after_row + 2 && follows(message, after_column, ")") && row > 0 &&
            column > 0) {
          replacement =
              "element [" + std::to_string(row - 1) + ", " + std::to_string(column - 1) + "]";
          end = after_column + 1;
        }
      }
    } else {
      // "element k is"
      const std::size_t after = read_number(message, start, row);
      if (after > start && follows(message, after, " is") && row > 0) {
        replacement = "element [" + std::to_string(row - 1) + "]";
        end = after;
      }
    }
    // Leaving copied where it is lets the skipped text go out with the next replacement or the
    // final substr.
    if (replacement.empty()) continue;
    result += message.substr(copied, at - copied) + replacement;
    copied = end;
  }
  return result + message.substr(copied);
}

}  // namespace registration
