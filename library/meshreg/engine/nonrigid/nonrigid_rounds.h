#pragma once

// The rounds of the non-rigid stage: affine rounds first (the stiffest deformation), then the
// visco-elastic steps with their stiffness annealed, then the surface steps with one-way
// correspondences; each round matches, moves the template and is recorded by the stage runner.

#include <utility>

#include "meshreg/core/matrix_types.h"
#include "meshreg/engine/correspondence_round.h"
#include "meshreg/engine/registration_options.h"
#include "meshreg/engine/stage_runner.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

namespace meshreg {

class NonrigidRounds {
 public:
  // The rounds of `run`'s floating features; `landmarks` pull when given and weighted.
  NonrigidRounds(StageRunner& run, const NonrigidOptions& options, const Landmarks* landmarks);
  NonrigidRounds(const NonrigidRounds&) = delete;
  NonrigidRounds& operator=(const NonrigidRounds&) = delete;

  // Runs every round, fills in the result's stop reason, inlier share and weights, and pins the
  // landmarks on their targets.
  void run();
  // The floating features the stage started from, in the frame.
  const PointFeatures& start() const { return start_; }

 private:
  // The affine rounds; false when the stage ends with them (failed or stopped).
  bool affine_rounds();
  // The smoothing steps.
  void steps();
  // The surface steps, when they are worth taking (after symmetric steps); whether any was taken.
  bool surface_steps();
  // Finds and weighs the correspondences of a round and fills in its record; false (with the
  // stage marked failed) when no correspondence can be trusted. After the stage's first round it
  // chooses the direction of every later round's correspondences.
  bool match(CorrespondenceRound& with, IterationRecord& record, const char* what,
             const CorrespondenceSettings& how);
  // The round's correspondences and trust, with the landmarks' corners pulled towards their
  // positions instead when there are landmarks.
  std::pair<const PointFeatures*, const WeightVector*> step_inputs(const CorrespondenceRound& from);
  // One visco-elastic step towards the correspondences of `from`, with the record's passes; it
  // fills in the record's largest shift. False when a point went non-finite: the floating points
  // are then those of the step before, and the stage has failed.
  bool deform(const CorrespondenceRound& from, IterationRecord& record, const char* what,
              bool first);
  // Records the round, shows it and asks the callback; false when the caller stops the run.
  bool finish(IterationRecord& record);
  // One way from now on when the first round trusted too few correspondences.
  void choose_direction(const IterationRecord& first);

  StageRunner& run_;
  const NonrigidOptions& options_;
  const PointFeatures start_;
  const WeightVector floating_flags_;
  const WeightVector influence_;
  double mean_edge_ = 0.0;
  double diagonal_ = 0.0;
  float sigma_ = 0.0f;
  uint64_t smoothing_neighbours_ = 0;
  // Symmetric unless the first round found a partial overlap (partial_share).
  CorrespondenceSettings settings_;
  bool first_match_ = true;
  CorrespondenceRound round_;
  CorrespondenceRound surface_round_;
  ViscoElasticTransformer transformer_;
  const bool pull_landmarks_;
  const PointFeatures landmark_targets_;
  const float landmark_trust_;
  PointFeatures corresponding_;
  WeightVector trust_;
  PointFeatures before_step_;
  // The record of the first smoothing step.
  size_t first_step_ = 0;
};

}  // namespace meshreg
