#pragma once

// A command-line value of comma-separated fields ("10000,100000") as its fields.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace meshreg::bench {

inline std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (std::getline(stream, field, ',')) fields.push_back(field);
  return fields;
}

// The same for whole numbers ("1,2,4,8").
inline std::vector<int64_t> comma_numbers(const std::string& text) {
  std::vector<int64_t> numbers;
  for (const std::string& field : comma_list(text)) numbers.push_back(std::atoll(field.c_str()));
  return numbers;
}

}  // namespace meshreg::bench
