#pragma once

// The first half of every round of both stages: correspondences of the floating points on the
// target (point_match's filters) and their inlier weights (match_trust's estimator).

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/repeated_warnings.h"
#include "meshreg/modules/point_match/point_matching.h"

namespace meshreg {

struct CorrespondenceSettings {
  bool symmetric = true;
  int neighbours = 3;
  float flag_threshold = 0.9f;
  bool normalise_before_fusion = true;
  float inlier_kappa = 3.0f;
  bool use_normals = true;
};

// The correspondence settings of a stage's options (RigidOptions or NonrigidOptions, which name
// them alike); the rigid stage always weighs both directions alike.
template <class Options>
CorrespondenceSettings correspondence_settings(const Options& options,
                                               bool normalise_before_fusion) {
  CorrespondenceSettings settings;
  settings.symmetric = options.symmetric;
  settings.neighbours = options.neighbours;
  settings.flag_threshold = static_cast<float>(options.flag_threshold);
  settings.normalise_before_fusion = normalise_before_fusion;
  settings.inlier_kappa = static_cast<float>(options.inlier_kappa);
  settings.use_normals = options.use_normals;
  return settings;
}

// Sums over the pairs (floating row i, corresponding row i): of w_i |p_i - q_i|^2 (positions) and
// of w_i, in double, chunk by chunk, the chunks added in order.
struct WeightedSquares {
  double weighted = 0.0;
  double total = 0.0;
};
WeightedSquares weighted_squares(const PointFeatures& floating, const PointFeatures& corresponding,
                                 const WeightVector& weights);

class CorrespondenceRound {
 public:
  // Finds the correspondences of `floating` (with its flags) on the target and weighs them.
  void update(const PointFeatures& floating, const WeightVector& floating_flags,
              const PreparedTarget& target, const CorrespondenceSettings& settings);

  const PointFeatures& corresponding() const { return corresponding_; }
  const WeightVector& flags() const { return flags_; }
  const WeightVector& weights() const { return weights_; }

  // Where the rounds' warnings are counted, each text once with its number of rounds.
  void count_warnings(RepeatedWarnings& warnings) { warnings_ = &warnings; }
  // Where the modules' own lines go (the sink of the stage that runs the round; none: nowhere).
  void send_messages_to(MessageSink* sink) { sink_ = sink; }

  // Weighted RMS position distance between `floating` and the correspondences (NaN when every
  // weight is 0), in frame units.
  double rms(const PointFeatures& floating) const;
  // Share of weights of at least 0.5.
  double inlier_share() const;

 private:
  // Kept from round to round, with the floating points' tree and the working memory.
  PointMatcher matcher_;
  PointFeatures corresponding_;
  WeightVector flags_;
  WeightVector weights_;
  RepeatedWarnings* warnings_ = nullptr;
  MessageSink* sink_ = nullptr;
};

}  // namespace meshreg
