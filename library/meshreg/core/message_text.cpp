/*
 * Builds the small pieces of text that messages are assembled from; the functions share no state,
 * and each returns a new string.
 */
#include "meshreg/core/message_text.h"

#include <cctype>
#include <cstdio>

namespace meshreg {

std::string with_article(const std::string& text) {
  bool vowel_sound = false;
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    // Numbers are read in groups of three digits: "eight...", "eleven ..." and "eighteen ...".
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // The leading group has one to three digits: 11000 has five, so its group is "11" and takes
    // "an", while 1100 has the group "1" and takes "a".
    const size_t lead = digits % 3 == 0 ? 3 : digits % 3;
    const std::string group = text.substr(0, lead);
    vowel_sound = group[0] == '8' || group == "11" || group == "18";
  } else if (!text.empty()) {
    const char first = text[0];
    vowel_sound = std::string("aeiouAEIOU").find(first) != std::string::npos ||
                  std::string("FHLMNRSX").find(first) != std::string::npos;
  }
  return (vowel_sound ? "an " : "a ") + text;
}

std::string argument_name(int argument, const char* role) {
  return "Argument " + std::to_string(argument) + " (" + role + ")";
}

std::string quoted_text(const std::string& text) {
  std::string shown = "'";
  for (const char c : text) {
    // The cast matters because std::iscntrl is undefined for negative values other than EOF, which
    // a plain char may hold.
    shown += std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c;
  }
  return shown + "'";
}

std::string number_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

}  // namespace meshreg
