#pragma once

// Reading the words and numbers of a text mesh file, line by line, so that every fault can be
// named by its line. Numbers are parsed strictly: the whole word must be the number, and values
// that do not fit single precision are told apart from ones that are not numbers at all.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshreg/core/cancellation.h"

namespace meshreg {

// The lines of a text, split into words at blanks, tabs, carriage returns, vertical tabs and form
// feeds. With a comment character, a line ends where that character begins a word part.
class TextLines {
 public:
  TextLines(std::string_view text, char comment, size_t first_line_number = 1);

  // Moves to the next line that holds a word; false once the text has none left.
  bool next();
  size_t line_number() const { return line_number_; }
  const std::vector<std::string_view>& words() const { return words_; }

 private:
  std::string_view text_;
  char comment_;
  size_t position_ = 0;
  size_t line_number_;
  size_t next_line_number_;
  std::vector<std::string_view> words_;
  PeriodicInterruptCheck interrupt_check_;  // a long read stops on request
};

enum class NumberStatus { ok, notNumber, notFinite, overflow };

// A decimal number, optionally signed, as single precision (correctly rounded). Magnitudes too
// small for single precision become 0 with their sign, like any rounding; too large ones are
// `overflow`; "nan", "inf" and their kin are `notFinite`.
NumberStatus parse_float(std::string_view word, float& value);

// A whole decimal number, optionally signed, that fits 64 bits.
bool parse_integer(std::string_view word, int64_t& value);

// What is wrong with a number, for a message: "coordinate 2 of vertex 5 ('nan') is not finite".
// `what` names the value ("coordinate 2 of vertex 5").
std::string number_fault(NumberStatus status, std::string_view word, const std::string& what);

// The word as it appears in messages: in single quotes, cut after 40 characters, every byte
// that is not printable ASCII shown as '?' (a message stays valid text whatever the file holds).
std::string quoted_word(std::string_view word);

}  // namespace meshreg
