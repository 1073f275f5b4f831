#pragma once

// The summary of a run beside its per-round records, in the order every host shows it: fields of
// the MATLAB statistics struct, attributes of Python's RegistrationResult, keys of a stage in the
// command line's stats.json. A host walks this table and converts each value by its C++ type, so
// a new summary field is one entry here plus the code that fills it.

#include <string>
#include <variant>
#include <vector>

#include "meshreg/engine/registration_result.h"

namespace meshreg {

// A text that may be absent: null in JSON, None in Python, '' in MATLAB. Empty means absent.
struct OptionalText {
  const std::string* text;
};

// A number, a text, a list of texts or an optional text, read in place from the result it came
// from (valid while that lives). Nothing here has a destructor, so a host may hold a value while
// it allocates.
using ResultValue =
    std::variant<double, const char*, const std::vector<std::string>*, OptionalText>;

struct ResultField {
  const char* name;
  // What the value means: one line for help texts and docstrings.
  const char* description;
  ResultValue (*value)(const RegistrationResult& result);
  // The name MATLAB's statistics struct has always used, where it differs from `name`.
  const char* matlab_name = nullptr;
};

const std::vector<ResultField>& result_fields();

// The field's name in MATLAB.
const char* matlab_name(const ResultField& field);

}  // namespace meshreg
