#pragma once

#include <cstdint>
#include <memory>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/modules/point_match/affinity_rows.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {

// What every correspondence filter holds and shares: non-owning references to a floating and a
// target point set with their flags, references to the two outputs, k, the flag threshold and the
// filter's affinity matrix (rows: floating points, columns: target points).
//
// A filter gives each floating point an affinity-weighted average of target features and a flag:
// 1 where the affinity-weighted target flags exceed the threshold, masked by the floating flag.
//
// The operations every filter has are pure virtual; the referenced matrices stay the caller's and
// must outlive every update. A filter searches its target points in a k-d tree; a caller whose
// targets never change (a registration's target) builds that tree once and hands it over.
class BaseCorrespondenceFilter {
 public:
  BaseCorrespondenceFilter();
  virtual ~BaseCorrespondenceFilter();

  BaseCorrespondenceFilter(const BaseCorrespondenceFilter&) = delete;
  BaseCorrespondenceFilter& operator=(const BaseCorrespondenceFilter&) = delete;

  using TargetTree = NearestNeighbourIndex<6>::Tree;

  virtual void set_floating_input(const PointFeatures& features, const WeightVector& flags) = 0;
  virtual void set_target_input(const PointFeatures& features, const WeightVector& flags) = 0;
  // A tree built over exactly the target features given to set_target_input (after it), used
  // instead of building one in update.
  virtual void set_target_tree(std::shared_ptr<const TargetTree> tree) = 0;
  // normalise_before_fusion matters to the symmetric filter only.
  virtual void set_parameters(uint64_t neighbour_count, float flag_threshold,
                              bool normalise_before_fusion) = 0;
  virtual void update() = 0;

  // Where update writes the corresponding features (resized to N_f x 6) and flags (N_f).
  void set_output(PointFeatures& features, WeightVector& flags);

  // The affinities as a sparse matrix, made from the row form on first request after an update.
  const AffinityMatrix& affinity() const;
  // The same affinities row by row, each row by ascending column.
  const AffinityRows& affinity_rows() const { return rows_; }
  uint64_t neighbour_count() const { return neighbour_count_; }
  float flag_threshold() const { return flag_threshold_; }
  uint64_t floating_count() const { return floating_count_; }
  uint64_t target_count() const { return target_count_; }
  bool has_output() const { return corresponding_features_ != nullptr; }

  // Also receives every message of an update (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink) { messages_.forward_to(sink); }
  // The warning lines of the last update (source "point_match").
  const std::vector<Message>& messages() const { return messages_.messages(); }

 protected:
  // Corresponding features = A x target features, corresponding flags = A x target flags turned
  // into 1 where above the threshold and 0 elsewhere, times the floating flags. A is used as it
  // stands: the callers decide whether its rows are normalised.
  void apply_affinities(const AffinityRows& rows);
  // Only the flags of apply_affinities: `flags` = rows x target_flags, 1 above the threshold and
  // 0 elsewhere, times floating_flags. A threshold of 1 or more is reported as a warning.
  void average_flags(const AffinityRows& rows, const WeightVector& target_flags, float threshold,
                     const WeightVector& floating_flags, WeightVector& flags);
  // The second half of average_flags: averaged flags into 1 above the threshold and 0 elsewhere,
  // times floating_flags; then, with a `gate`, 1 where that times the gate's value is above the
  // threshold and 0 elsewhere. A threshold of 1 or more is reported as a warning.
  void threshold_flags(float threshold, const WeightVector& floating_flags, WeightVector& flags,
                       const WeightVector* gate = nullptr);
  void warn_of_threshold(float threshold);
  // To be called whenever rows_ changed: the matrix form follows on request.
  void affinity_rows_changed();

  const PointFeatures* floating_features_ = nullptr;
  const WeightVector* floating_flags_ = nullptr;
  const PointFeatures* target_features_ = nullptr;
  const WeightVector* target_flags_ = nullptr;
  PointFeatures* corresponding_features_ = nullptr;
  WeightVector* corresponding_flags_ = nullptr;
  uint64_t neighbour_count_ = 3;
  float flag_threshold_ = 0.99f;
  AffinityRows rows_;
  // The matrix form of rows_ (columns: target_count_), made when first asked for.
  mutable AffinityMatrix affinity_;
  mutable bool affinity_current_ = true;
  uint64_t floating_count_ = 0;
  uint64_t target_count_ = 0;
  // Cleared by every update.
  MessageList messages_;
};

}  // namespace meshreg
