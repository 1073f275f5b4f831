/*
 * Pulls a floating surface one step towards its corresponding points, smooths that motion over
 * neighbouring points and refreshes the normals. The setters store pointers and parameters and
 * raise stale flags; update() then redoes the neighbour search and the weights only where a flag
 * asks for it. From those weights it lays out per-point tables, queues the step as a list of
 * passes and runs the list over a graph of point chunks. The displacement carries over from one
 * update to the next until the floating features are set again. Input data must come first,
 * because setting the floating features may dereference the stored faces pointer.
 */
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "meshreg/core/chunk_passes.h"
#include "meshreg/core/parallel_chunks.h"

namespace meshreg {

namespace {

// Points per chunk of the per-point passes; every point's result is its own, so the chunks run
// in any order on any number of threads with the same bits.
constexpr int64_t chunk_size = 2048;
// Points per chunk of a step's smoothing and diffusion passes (core/chunk_passes.h): small enough
// that 10^5 points give every thread several chunks to go on with while a neighbour's chunk is
// late, large enough that releasing a chunk costs little beside its pass.
constexpr int64_t pass_chunk_size = 1024;

// Body runs concurrently for different i, so it may write only what belongs to point i; anything
// shared has to be atomic.
template <class Body>
void for_each_point(Eigen::Index n, Body body) {
  for_each_chunk(n, chunk_size, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) body(static_cast<Eigen::Index>(i));
  });
}

}  // namespace

// The normal updater keeps the address of messages_, so its warnings about skipped faces end up in
// this object's own list. A member-wise copy would still point at the original's list.
ViscoElasticTransformer::ViscoElasticTransformer()
    : displacement_(0, 3), previous_displacement_(0, 3), neighbour_weights_(0, 0) {
  normals_.set_message_sink(&messages_);
}

// Influence enters the neighbour weights, so new input marks them stale. The neighbourhoods depend
// on positions and k alone and stay valid.
void ViscoElasticTransformer::set_input_data(const PointFeatures& corresponding_features,
                                             const WeightVector& trust_weights,
                                             const WeightVector& influence_weights,
                                             const TriangleIndices& faces) {
  corresponding_features_ = &corresponding_features;
  trust_weights_ = &trust_weights;
  influence_weights_ = &influence_weights;
  faces_ = &faces;
  weights_stale_ = true;
}

// The reset clears messages_, so it has to run before set_surface, whose warnings about left-out
// faces would otherwise be lost.
void ViscoElasticTransformer::set_floating_features(PointFeatures& floating_features) {
  reset_floating_features(floating_features);
  normals_.set_surface(floating_features, *faces_);
}

// Only the row count is compared: different faces over the same number of points would go
// unnoticed and the old connectivity would be used. When the connectivity is kept, messages_ has
// been cleared and the warnings about left-out faces are not sent again.
void ViscoElasticTransformer::begin_step(PointFeatures& floating_features) {
  reset_floating_features(floating_features);
  if (normals_.vertex_count() != floating_features.rows()) {
    normals_.set_surface(floating_features, *faces_);
  }
}

void ViscoElasticTransformer::reset_floating_features(PointFeatures& floating_features) {
  floating_features_ = &floating_features;
  floating_count_ = static_cast<uint64_t>(floating_features.rows());
  messages_.clear();
  // New positions invalidate the neighbour distances, and the weights are derived from those, so
  // both flags go up together.
  neighbours_stale_ = true;
  weights_stale_ = true;
  const Eigen::Index n = floating_features.rows();
  resize_or_empty(displacement_, n, 3);
  resize_or_empty(previous_displacement_, n, 3);
  resize_or_empty(neighbour_weights_, n, static_cast<Eigen::Index>(neighbour_count_));
  resize_or_empty(increment_, n, 3);
  resize_or_empty(field_copy_, 4, n);
  resize_or_empty(field_next_, 4, n);
  displacement_.setZero();
  previous_displacement_.setZero();
  neighbour_weights_.setZero();
}

void ViscoElasticTransformer::set_parameters(uint64_t neighbour_count, float sigma,
                                             uint64_t viscous_passes, uint64_t elastic_passes) {
  if (neighbour_count != neighbour_count_) {
    neighbours_stale_ = true;
    weights_stale_ = true;
  }
  const float change = sigma_ - sigma;
  // The tolerance is relative to the stored sigma: from 3, a change to 3.0002 stays within 0.0003
  // and keeps the weights, while 3.001 makes them stale.
  if (std::fabs(static_cast<double>(change)) > static_cast<double>(sigma_) * sigma_tolerance) {
    weights_stale_ = true;
  }
  sigma_ = sigma;
  elastic_passes_ = elastic_passes;
  neighbour_count_ = neighbour_count;
  viscous_passes_ = viscous_passes;
}

// New neighbourhoods force new weights, since these start from the distances just found. A
// repeated call without a reset keeps the neighbourhoods found earlier, although the points have
// moved since. The normals come last because they read the moved positions.
void ViscoElasticTransformer::update() {
  if (neighbours_stale_) {
    rebuild_neighbourhoods();
    neighbours_stale_ = false;
    compute_neighbour_weights();
    weights_stale_ = false;
  } else if (weights_stale_) {
    compute_neighbour_weights();
    weights_stale_ = false;
  }

  prepare_smoothing_weights();
  run_step_passes();
  normals_.update(*floating_features_);
}

// The search runs over a copy of the positions, because the passes move the floating points while
// the index still refers to what it was given. The points are both references and queries, so a
// point is a candidate for its own neighbourhood at distance 0.
void ViscoElasticTransformer::rebuild_neighbourhoods() {
  resize_or_empty(neighbour_positions_, floating_features_->rows(), 3);
  neighbour_positions_ = floating_features_->leftCols<3>();
  index_.set_reference_points(neighbour_positions_);
  index_.set_query_points(neighbour_positions_);
  index_.set_neighbour_count(static_cast<size_t>(neighbour_count_));
  index_.find_neighbours();
}

void ViscoElasticTransformer::compute_neighbour_weights() {
  resize_or_empty(neighbour_weights_, index_.neighbour_distances().rows(),
                  index_.neighbour_distances().cols());
  // The matrix first holds the squared distances; the loop below replaces each one in place by its
  // weight.
  neighbour_weights_ = index_.neighbour_distances();
  const auto& neighbours = index_.neighbour_indices();
  const WeightVector& influence = *influence_weights_;
  const float f = weight_floor_;
  const float variance = std::pow(sigma_, 2.0f);
  const Eigen::Index n = neighbour_weights_.rows();
  const Eigen::Index k = neighbour_weights_.cols();
  std::atomic<bool> too_small{false};

  for_each_point(n, [&](Eigen::Index i) {
    float sum = 0.0f;
    for (Eigen::Index j = 0; j < k; ++j) {
      // The distances are squared already: g = exp(-d^2 / (2 sigma^2)).
      const float g = std::exp((neighbour_weights_(i, j) * -0.5f) / variance);
      // Maps influence times g from 0 .. 1 onto f .. 1, so a neighbour without influence still
      // counts a little. With sigma 3 and a squared distance of 9, g is exp(-0.5), about 0.607;
      // influence 1 gives about 0.607 and influence 0 gives 1e-5.
      const float w = influence(neighbours(i, j)) * g * (1.0f - f) + f;
      neighbour_weights_(i, j) = w;
      sum += w;
    }
    // A NaN sum fails this comparison too. Such a row keeps its undivided weights, and the passes
    // later divide by the row's actual sum.
    if (sum > row_sum_threshold) {
      for (Eigen::Index j = 0; j < k; ++j) neighbour_weights_(i, j) /= sum;
    } else {
      // Rows run on several threads, so each one only raises the flag; the message is sent once
      // the loop is over.
      too_small.store(true, std::memory_order_relaxed);
    }
  });
  // One line per computation, however many rows fell short.
  if (too_small.load()) {
    messages_.send(MessageKind::warning, "surface_warp",
                   "Sum of smoothing weights in ViscoElastic Transformer should never be smaller "
                   "than epsilon.");
  }
}

void ViscoElasticTransformer::prepare_smoothing_weights() {
  const auto& neighbours = index_.neighbour_indices();
  const WeightVector& trust = *trust_weights_;
  const float f = weight_floor_;
  const Eigen::Index n = neighbour_weights_.rows();
  const Eigen::Index k = neighbour_weights_.cols();
  resize_or_empty(neighbour_table_, k, n);
  resize_or_empty(diffusion_weights_, k, n);
  resize_or_empty(smoothing_weights_, k, n);
  resize_or_empty(smoothing_weight_sums_, n, 1);
  resize_or_empty(neighbour_weight_sums_, n, 1);
  for_each_point(n, [&](Eigen::Index i) {
    float smoothing_sum = 0.0f;
    float neighbour_sum = 0.0f;
    for (Eigen::Index j = 0; j < k; ++j) {
      neighbour_table_(j, i) = neighbours(i, j);
      diffusion_weights_(j, i) = neighbour_weights_(i, j);
      // The trust is the neighbour's, not that of point i, so trusted neighbours dominate the
      // smoothing. Weight 0.1 and trust 0.5 give about 0.05001. If all neighbours have trust 0,
      // every weight is f and the smoothing becomes their plain mean instead of a division by
      // zero.
      const float w = (1.0f - f) * neighbour_weights_(i, j) * trust(neighbour_table_(j, i)) + f;
      smoothing_weights_(j, i) = w;
      smoothing_sum += w;
      neighbour_sum += neighbour_weights_(i, j);
    }
    smoothing_weight_sums_(i) = smoothing_sum;
    neighbour_weight_sums_(i) = neighbour_sum;
  });
  // The graph is derived from the neighbour table, so it can be built only after the loop has
  // filled the table.
  graph_ = ChunkGraph(neighbour_table_.data(), n, k, k, 1, pass_chunk_size);
}

namespace {

// sum_j w_j (x, y, z, 0) of the neighbours q_j, each component added in the order of j: exactly
// the three plain per-component sums, computed side by side.
inline Eigen::Array4f gather(const float* field, const int32_t* neighbours, const float* weights,
                             Eigen::Index k) {
  Eigen::Array4f sum = Eigen::Array4f::Zero();
  for (Eigen::Index j = 0; j < k; ++j) {
    // The aligned map needs each column to start on a 16-byte boundary, which four floats per
    // column preserve. The index is widened before the multiplication, so 4 times a large row
    // number cannot overflow 32 bits.
    sum += weights[j] * Eigen::Map<const Eigen::Array4f, Eigen::Aligned16>(
                            field + 4 * Eigen::Index{neighbours[j]});
  }
  return sum;
}

}  // namespace

// The body is captured by value because the plan runs after this call has returned. Whatever the
// body itself refers to must live until then.
template <class PointBody>
void ViscoElasticTransformer::add_stage(std::vector<Stage>& plan, PointBody body) const {
  plan.emplace_back([this, body](int64_t chunk) {
    for (int64_t i = graph_.begin(chunk); i < graph_.end(chunk); ++i)
      body(static_cast<Eigen::Index>(i));
  });
}

// With 3 passes, the first reads field_copy_ and writes field_next_, the second goes the other
// way, and the third reads field_copy_ and hands its values to last. Zero passes append nothing,
// so the caller's field stays as it was. The buffer addresses are fixed here, so neither copy may
// be resized before the plan has run.
template <class Pass, class Last>
void ViscoElasticTransformer::add_gathering_passes(std::vector<Stage>& plan, uint64_t passes,
                                                   const Pass& pass, const Last& last) {
  float* const copies[2] = {field_copy_.data(), field_next_.data()};
  for (uint64_t p = 1; p <= passes; ++p) {
    const float* const from = copies[(p - 1) % 2];
    if (p == passes) {
      add_stage(plan, [from, pass, last](Eigen::Index i) { last(i, pass(from, i)); });
    } else {
      float* const to = copies[p % 2];
      add_stage(plan, [from, to, pass](Eigen::Index i) {
        const Eigen::Array4f value = pass(from, i);
        for (int c = 0; c < 4; ++c) to[4 * i + c] = value(c);
      });
    }
  }
}

// First queues every pass, then runs them; nothing is computed while the plan is being built. The
// lambdas refer to locals of this function, which is sound because the plan is also run here.
void ViscoElasticTransformer::run_step_passes() {
  const PointFeatures& corresponding = *corresponding_features_;
  PointFeatures& floating = *floating_features_;
  const WeightVector& trust = *trust_weights_;
  const Eigen::Index k = smoothing_weights_.rows();
  const auto copy = [this](const Displacement& field, Eigen::Index i) {
    field_copy_.col(i) << field(i, 0), field(i, 1), field(i, 2), 0.0f;
  };
  const auto smoothing = [this, k](const float* from, Eigen::Index i) {
    const Eigen::Array4f sum =
        gather(from, neighbour_table_.col(i).data(), smoothing_weights_.col(i).data(), k);
    // Each component divided on its own, as three scalar divisions would.
    Eigen::Array4f value = sum / smoothing_weight_sums_(i);
    value(3) = 0.0f;
    return value;
  };
  const auto diffusion = [this, &trust, k](const float* from, Eigen::Index i) {
    const float t = trust(i);
    const Eigen::Array4f own = Eigen::Map<const Eigen::Array4f, Eigen::Aligned16>(from + 4 * i);
    // Compared in double: a trust of 0.8f lies just above 0.8 and is left alone.
    if (static_cast<double>(t) > diffusion_threshold) return own;
    const Eigen::Array4f sum =
        gather(from, neighbour_table_.col(i).data(), diffusion_weights_.col(i).data(), k);
    Eigen::Array4f value;
    for (int c = 0; c < 3; ++c) {
      const float average = sum(c) / neighbour_weight_sums_(i);
      // Trust 1 would keep the point's own value and trust 0 takes the average; trust 0.5 with own
      // 2 and average 4 gives 3.
      value(c) = t * own(c) + (1.0f - t) * average;
    }
    value(3) = 0.0f;
    return value;
  };
  const auto set_increment = [this](Eigen::Index i, const Eigen::Array4f& value) {
    for (int c = 0; c < 3; ++c) increment_(i, c) = value(c);
  };
  const auto set_displacement = [this](Eigen::Index i, const Eigen::Array4f& value) {
    for (int c = 0; c < 3; ++c) displacement_(i, c) = value(c);
  };
  // Only the change of this step moves the points: earlier steps have moved them already.
  const auto move = [&](Eigen::Index i) {
    for (int c = 0; c < 3; ++c)
      floating(i, c) += displacement_(i, c) - previous_displacement_(i, c);
  };

  std::vector<Stage> plan;
  // Viscous: this step's pull towards the corresponding points, smoothed.
  add_stage(plan, [&](Eigen::Index i) {
    for (int c = 0; c < 3; ++c)
      increment_(i, c) = trust(i) * (corresponding(i, c) - floating(i, c));
    // Without viscous passes nobody reads the copy, and the raw pull in increment_ goes straight
    // into the elastic stage.
    if (viscous_passes_ > 0) copy(increment_, i);
  });
  add_gathering_passes(plan, viscous_passes_, smoothing, set_increment);
  // Elastic: the displacement with this step's pull added, smoothed.
  add_stage(plan, [&](Eigen::Index i) {
    for (int c = 0; c < 3; ++c) {
      // Saved before the pull is added, so that the move can later take the difference between the
      // two fields.
      previous_displacement_(i, c) = displacement_(i, c);
      displacement_(i, c) += increment_(i, c);
    }
    if (elastic_passes_ > 0) copy(displacement_, i);
  });
  add_gathering_passes(plan, elastic_passes_, smoothing, set_displacement);
  // Low trust: blended with the neighbours' average; the last pass also moves the point.
  if (diffusion_passes_ == 0) {
    add_stage(plan, move);
  } else {
    // The last elastic pass wrote its result to displacement_ and not to the copies, so the field
    // has to be loaded again before diffusion.
    add_stage(plan, [&](Eigen::Index i) { copy(displacement_, i); });
    add_gathering_passes(plan, diffusion_passes_, diffusion,
                         [&](Eigen::Index i, const Eigen::Array4f& value) {
                           // The move reads displacement_, so the diffused value must be stored
                           // first. Other points gather from the copies, so changing this point's
                           // displacement and position here does not disturb them.
                           set_displacement(i, value);
                           move(i);
                         });
  }
  auto task = [&plan](int64_t pass, int64_t chunk) { plan[static_cast<size_t>(pass)](chunk); };
  // The plan's position is the pass number. With 2 viscous, 2 elastic and 15 diffusion passes it
  // holds 1 + 2 + 1 + 2 + 1 + 15 = 22 entries.
  run_chunk_passes(graph_, static_cast<int64_t>(plan.size()), task);
}

}  // namespace meshreg
