#pragma once

// A command-line value of comma-separated fields ("10000,100000") as its fields.

#include <sstream>
#include <string>
#include <vector>

namespace registration::bench {

inline std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, ',')) fields.push_back(field);
  return fields;
}

}  // namespace registration::bench
