#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"

namespace meshreg {

// Inlier weights of correspondences from their residuals, modelled as a mixture of inliers, whose
// residuals follow a zero-mean Gaussian of scale sigma, and outliers of constant density. Ten
// passes each estimate sigma from the currently weighted residuals and multiply every weight by
// the pair's inlier probability; optionally every weight is then multiplied by the agreement of
// the pair's normals, with a warning line (source "match_trust") when the normals disagree on
// average.
//
// The residual of pair j is the squared difference of floating row j and corresponding row j over
// all six features: squared position distance plus squared normal difference.
//
// The pairs are worked through in fixed chunks of 8192 on the threads in force (core/threads.h),
// at most one thread per 32768 pairs: each chunk keeps sums of its own, and the chunks' sums are
// added in chunk order, so the weights are the same bits for every thread count. Up to 512 pairs
// the sums run pair by pair in order, as one plain loop adds them; beyond, each chunk sums in eight
// interleaved lanes. The exponentials are taken in double precision, several at a time
// (inlier_weight_passes.h).
//
// Usage: construct, set_inputs, set_output, set_parameters, update. The estimator keeps
// references only (to matrices, or to buffers through views); the matrices must outlive the
// update. Both feature matrices and the flags must
// have the same number of rows; update throws std::invalid_argument otherwise.
class InlierWeightEstimator {
 public:
  InlierWeightEstimator() = default;

  void set_inputs(const PointFeatures& floating_features,
                  const PointFeatures& corresponding_features, const WeightVector& flags);
  // The same on views of buffers, which are read in place.
  void set_inputs(ConstPointFeaturesMap floating_features,
                  ConstPointFeaturesMap corresponding_features, ConstWeightVectorMap flags);
  void set_output(WeightVector& weights);
  void set_parameters(float kappa, bool use_normals);

  // Receives the warning about normals that disagree, so that a caller counts or shows it itself.
  // Without a sink the warning keeps the module's own output line.
  void set_warning_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // Also receives every message of an update (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink) { messages_.forward_to(sink); }
  // The warning lines of the last update.
  const std::vector<Message>& messages() const { return messages_.messages(); }

  // Resizes the weights to the length of the flags and overwrites them.
  void update();

  // Whether every residual of the last update was finite. Finite residuals mean finite features
  // (a NaN or infinite feature gives a NaN or infinite residual); an infinite residual can also
  // come from finite features whose differences overflow single precision.
  bool residuals_finite() const { return residuals_finite_; }

  float kappa() const { return kappa_; }
  bool use_normals() const { return use_normals_; }

 private:
  // Where the referenced inputs live: data and row count of each.
  const float* floating_data_ = nullptr;
  Eigen::Index floating_rows_ = 0;
  const float* corresponding_data_ = nullptr;
  Eigen::Index corresponding_rows_ = 0;
  const float* flags_data_ = nullptr;
  Eigen::Index flag_count_ = 0;
  WeightVector* weights_ = nullptr;
  float kappa_ = 3.0f;  // residual distance, in units of sigma, of inlier probability one half
  bool use_normals_ = true;
  uint64_t n_ = 0;
  bool residuals_finite_ = true;
  float sigma_min_ = 0.1f;
  float sigma_max_ = 10.0f;
  std::function<void(const std::string&)> sink_;
  MessageList messages_;
};

}  // namespace meshreg
