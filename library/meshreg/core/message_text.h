#pragma once

// Pieces of the messages every check writes.

#include <string>

namespace meshreg {

// The text with "a " or "an " in front, as it is read aloud ("an N x 6", "an 8 x 6", "a 10 x 6").
std::string with_article(const std::string& text);

// "Argument 3 (faces)".
std::string argument_name(int argument, const char* role);

// The text in single quotes, control characters shown as '?' (a file name, an option word).
std::string quoted_text(const std::string& text);

// A number with every digit a double holds ("%.17g").
std::string number_text(double value);

}  // namespace meshreg
