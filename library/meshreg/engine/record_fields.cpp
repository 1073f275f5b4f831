/*
 * Holds the table of per-round record columns and picks from it the ones a stage shows. Each row
 * ties a name and a help text to a member of the record, so a host can read the value through the
 * member pointer.
 */
#include "meshreg/engine/record_fields.h"

namespace meshreg {

const std::vector<RecordField>& record_fields() {
  using R = IterationRecord;
  // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
  // Rows that leave out the last value keep the default and show in both stages.
  static const std::vector<RecordField> fields = {
      {"iteration",
       "number of the round, counted from 1 (the affine rounds and the steps each from 1)",
       &R::iteration},
      {"rms",
       "weighted RMS distance of the correspondences before the round's move, in the input's "
       "units (NaN when every weight is 0)",
       &R::rms},
      {"inlier_share", "share of floating points with an inlier weight of at least 0.5",
       &R::inlier_share},
      {"largest_shift",
       "largest distance a floating vertex moved in the round, in the input's units (0 for the "
       "round a failed stage ended in)",
       &R::largest_shift},
      {"seconds", "wall time of the round, in seconds", &R::seconds},
      {"viscous_passes", "viscous smoothing passes of the non-rigid step (0 in other rounds)",
       &R::viscous_passes, false},
      {"elastic_passes", "elastic smoothing passes of the non-rigid step (0 in other rounds)",
       &R::elastic_passes, false},
      {"affine", "a round of the non-rigid stage's affine fit, before its steps", &R::affine,
       false},
  };
  return fields;
}

// Keeps the table's order and returns pointers into it, not copies of the rows.
std::vector<const RecordField*> stage_record_fields(bool nonrigid) {
  std::vector<const RecordField*> shown;
  for (const RecordField& field : record_fields()) {
    if (nonrigid || field.in_rigid_records) shown.push_back(&field);
  }
  return shown;
}

}  // namespace meshreg
