/*
 * Splits a text into lines of words and turns words into numbers or into phrases for error
 * messages. TextLines::next() steps through the text and leaves the current line's words as views
 * into the caller's buffer, which must outlive them. The parse functions take one such word and
 * report failure by their return value; number_fault() puts a failed status into words, with
 * quoted_word() showing the input.
 */
#include "meshreg/io/mesh_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace meshreg {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// from_chars takes no leading '+'; a second sign after it is still refused.
std::string_view without_plus(std::string_view word) {
  if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  return word;
}

}  // namespace

TextLines::TextLines(std::string_view text, char comment, size_t first_line_number)
    : text_(text),
      comment_(comment),
      line_number_(first_line_number),
      next_line_number_(first_line_number) {}

bool TextLines::next() {
  interrupt_check_.tick();
  words_.clear();
  while (position_ < text_.size()) {
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    // Without a final newline this lands one past the size, which the loop condition takes as the
    // end.
    position_ = end + 1;
    // Counted before the line is known to hold words, so blank and comment lines keep later
    // numbers true.
    line_number_ = next_line_number_++;
    if (comment_ != '\0') line = line.substr(0, line.find(comment_));
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      if (i > start) words_.push_back(line.substr(start, i - start));
    }
    if (!words_.empty()) return true;
  }
  return false;
}

NumberStatus parse_float(std::string_view word, float& value) {
  word = without_plus(word);
  const char* first = word.data();
  const char* last = first + word.size();
  float parsed = 0.0f;
  const auto [end, error] = std::from_chars(first, last, parsed);
  // Tested before the range error: for "1e999x" from_chars stops at the x, so the word is no
  // number rather than an overflow.
  if (end != last || word.empty()) return NumberStatus::notNumber;
  if (error == std::errc::result_out_of_range) {
    // Out of range either way; the magnitude says which.
    const double wide = std::strtod(std::string(word).c_str(), nullptr);
    // 1e999 becomes infinity here and is an overflow; 1e-60 passes, and the cast below makes it 0.
    if (!(std::fabs(wide) <= std::numeric_limits<float>::max())) return NumberStatus::overflow;
    value = static_cast<float>(wide);
    return NumberStatus::ok;
  }
  if (error != std::errc()) return NumberStatus::notNumber;
  if (!std::isfinite(parsed)) return NumberStatus::notFinite;
  value = parsed;
  return NumberStatus::ok;
}

bool parse_integer(std::string_view word, int64_t& value) {
  word = without_plus(word);
  const char* last = word.data() + word.size();
  // "12x" stores 12 in value yet returns false, so value counts only after true.
  const auto [end, error] = std::from_chars(word.data(), last, value);
  return !word.empty() && end == last && error == std::errc();
}

std::string number_fault(NumberStatus status, std::string_view word, const std::string& what) {
  const std::string shown = what + " (" + quoted_word(word) + ")";
  switch (status) {
    case NumberStatus::notFinite:
      return shown + " is not finite";
    case NumberStatus::overflow:
      return shown + " is too large for single precision";
    case NumberStatus::notNumber:
    case NumberStatus::ok:
      break;
  }
  return shown + " is not a number";
}

std::string quoted_word(std::string_view word) {
  constexpr size_t longest = 40;
  std::string shown = "'";
  for (size_t i = 0; i < word.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    shown += c < 32 || c > 126 ? '?' : word[i];
  }
  return shown + (word.size() > longest ? "...'" : "'");
}

}  // namespace meshreg
