#pragma once

// The columns of the per-round record, in the order every host shows them: the MATLAB statistics
// struct, Python's IterationRecord and its dict of arrays, the command line's stats.json. A host
// walks this table and converts each column by the C++ type of its member (int, double, bool), so
// a new column is one entry here plus the code that fills it.

#include <variant>
#include <vector>

#include "meshreg/engine/registration_result.h"

namespace meshreg {

struct RecordField {
  const char* name;
  // What the value means, with its unit: one line for help texts and docstrings.
  const char* description;
  std::variant<int IterationRecord::*, double IterationRecord::*, bool IterationRecord::*> member;
  // False for columns only the non-rigid stage fills; hosts that give each stage its own columns
  // (MATLAB, stats.json) leave them out of the rigid stage's.
  bool in_rigid_records = true;
};

const std::vector<RecordField>& record_fields();

// The columns a stage's statistics show: every one for the non-rigid stage, the rigid ones for it.
std::vector<const RecordField*> stage_record_fields(bool nonrigid);

}  // namespace meshreg
