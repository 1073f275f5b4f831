#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"

namespace meshreg {

// Weighted least-squares fit of a rotation, an optional uniform scale and a translation that map
// floating positions onto their corresponding positions (Horn's closed-form quaternion method),
// applied to the floating features in place.
//
// Usage: construct, set_input_data, set_floating_features, set_parameters, update, then read
// transformation(). The fitter keeps references only (to matrices, or to buffers through views);
// the matrices must outlive the update. It allocates nothing. The sums are centred about the
// weighted means, so points far from the origin fit as well as near it; they run on the threads in
// force (core/threads.h) with the same result for every count.
//
// When no meaningful fit exists (fewer than 7 points, a weight sum that is 0 or not finite, a
// degenerate scale, or a fit that overflows single precision) a warning line (source "pose_fit")
// goes to messages() and the message sink, the floating features are left unchanged and the
// transformation is the identity. A caller that gives a warning sink gets the line's cause there
// instead, and skipped() says the fit was skipped.
class RigidFitter {
 public:
  RigidFitter();

  void set_input_data(const PointFeatures& corresponding_features, const WeightVector& weights);
  void set_input_data(ConstPointFeaturesMap corresponding_features, ConstWeightVectorMap weights);
  void set_floating_features(PointFeatures& floating_features);
  void set_floating_features(PointFeaturesMap floating_features);
  void set_parameters(bool scaling);
  // A check of the inputs that update calls, before it writes anything, whenever the sums it
  // gathers from them are not all finite (which any NaN or infinite position or weight makes
  // them) or there are too few points to gather them; a check that throws leaves every matrix
  // unchanged. Lets a caller skip a pass of its own over inputs that are almost always finite.
  void set_input_check(std::function<void()> check) { input_check_ = std::move(check); }
  // Receives the cause of a skipped fit, so that a caller counts or shows it itself. Without a
  // sink the cause keeps the module's own warning line.
  void set_warning_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // Also receives every message of an update (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink) { messages_.forward_to(sink); }
  void update();

  // The warning lines of the last update.
  const std::vector<Message>& messages() const { return messages_.messages(); }

  const Transform4& transformation() const { return transformation_; }
  // Whether the last update found no meaningful fit (and so left the features alone).
  bool skipped() const { return skipped_; }
  int64_t element_count() const { return element_count_; }
  int64_t feature_count() const { return feature_count_; }

 private:
  // Leaves the floating features alone and reports the identity, with one warning line saying why.
  void skip_fit(const char* reason);
  void warn(std::string text);

  // Where the referenced matrices live: data and row count of each.
  float* floating_data_ = nullptr;
  Eigen::Index floating_rows_ = 0;
  const float* corresponding_data_ = nullptr;
  Eigen::Index corresponding_rows_ = 0;
  const float* weights_data_ = nullptr;
  Eigen::Index weight_count_ = 0;
  bool scaling_ = false;
  std::function<void()> input_check_;
  std::function<void(const std::string&)> sink_;
  MessageList messages_;
  bool skipped_ = false;
  Transform4 transformation_ = Transform4::Identity();
  int64_t element_count_ = 0;
  int64_t feature_count_ = 0;
};

}  // namespace meshreg
