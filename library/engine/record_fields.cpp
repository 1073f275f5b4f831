/*
 * Describes the members of IterationRecord in one static table, pairing a name and help text with
 * a member pointer, and picks from it the entries that apply to a rigid or a non-rigid stage.
 */
#include "engine/record_fields.h"

namespace registration {

const std::vector<RecordField>& record_fields() {
  using R = IterationRecord;
  // Built once, on the first call, and never changed afterwards, so pointers to its elements stay
  // valid for later callers.
  static const std::vector<RecordField> fields = {
      {"iteration", "number of the round, counted from 1 (affine rounds and steps each)",
       &R::iteration},
      {"rms",
       "weighted RMS distance of the correspondences before the round's move, in the input's "
       "units (NaN when every weight is 0)",
       &R::rms},
      {"inlier_share", "share of floating points with an inlier weight of at least 0.5",
       &R::inlier_share},
      {"largest_shift",
       "largest distance a floating vertex moved in the round, in the input's units",
       &R::largest_shift},
      {"seconds", "wall time of the round", &R::seconds},
      {"viscous_passes", "viscous smoothing passes of the step (non-rigid steps only)",
       &R::viscous_passes, false},
      {"elastic_passes", "elastic smoothing passes of the step (non-rigid steps only)",
       &R::elastic_passes, false},
      {"affine", "a round of the non-rigid stage's affine fit, before its steps", &R::affine,
       false},
  };
  return fields;
}

// The pointers refer into the static table, so the caller must not delete them; table order is
// kept.
std::vector<const RecordField*> stage_record_fields(bool nonrigid) {
  std::vector<const RecordField*> shown;
  for (const RecordField& field : record_fields()) {
    // With nonrigid false, the entries that end in false (viscous_passes, elastic_passes, affine)
    // drop out.
    if (nonrigid || field.in_rigid_records) shown.push_back(&field);
  }
  return shown;
}

}  // namespace registration
