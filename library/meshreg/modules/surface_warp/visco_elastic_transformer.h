#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "meshreg/core/chunk_graph.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/core/message_sink.h"
#include "meshreg/modules/surface_warp/vertex_normal_updater.h"
#include "meshreg/spatial/nearest_neighbour_index.h"

namespace meshreg {

// One visco-elastic deformation step of a floating surface towards its corresponding points.
//
// Every point is pulled towards its corresponding position in proportion to its trust. The pull of
// this step (viscous) and the displacement accumulated since the floating surface was set
// (elastic) are smoothed over each point's k nearest floating points with Gaussian weights; then
// the displacement of every point trusted 0.8 or less is blended with its neighbours' average.
// The points move by what this step changed, and the normals are recomputed from the triangles.
//
// Usage: construct, set_input_data, set_floating_features (takes the connectivity from the faces,
// so it comes after set_input_data), set_parameters, update. References are kept, not copies: the
// matrices must stay alive, and change only through the transformer, until the last update.
// Nothing is verified: N rows in every input, face indices in 0 .. N-1, 1 <= k <= N and a finite
// sigma above 0 are the caller's to ensure.
//
// Repeated steps on one surface (a registration's non-rigid loop): construct once, and for every
// step call set_input_data (new correspondences and weights, the same faces), begin_step with the
// floating features, set_parameters (new pass counts), update. A step gives exactly what a fresh
// transformer gives for the same inputs (set_input_data, set_floating_features, set_parameters,
// update), bit for bit; it only keeps the connectivity taken from the faces instead of taking it
// again. The passes run on the threads in force (core/threads.h), with the same result for
// every count.
class ViscoElasticTransformer {
 public:
  using Displacement = Eigen::Matrix<float, Eigen::Dynamic, 3>;
  using NeighbourWeights = Eigen::MatrixXf;

  static constexpr float row_sum_threshold = 1e-6f;
  static constexpr double diffusion_threshold = 0.8;
  static constexpr double sigma_tolerance = 0.0001;

  ViscoElasticTransformer();
  ViscoElasticTransformer(const ViscoElasticTransformer&) = delete;
  ViscoElasticTransformer& operator=(const ViscoElasticTransformer&) = delete;

  void set_input_data(const PointFeatures& corresponding_features,
                      const WeightVector& trust_weights, const WeightVector& influence_weights,
                      const TriangleIndices& faces);
  // Zeroes the displacement fields and the weights, and takes the connectivity from the faces
  // (the normals are computed by update).
  void set_floating_features(PointFeatures& floating_features);
  // set_floating_features for the next step on the same surface: the faces given to
  // set_input_data must be those of the last set_floating_features; their connectivity is kept
  // (taken again only when the row count changed).
  void begin_step(PointFeatures& floating_features);
  // A new k makes the neighbourhoods stale; a sigma that moves by more than 0.0001 of its stored
  // value makes the weights stale.
  void set_parameters(uint64_t neighbour_count, float sigma, uint64_t viscous_passes,
                      uint64_t elastic_passes);
  void update();

  uint64_t neighbour_count() const { return neighbour_count_; }
  float sigma() const { return sigma_; }
  uint64_t viscous_passes() const { return viscous_passes_; }
  uint64_t elastic_passes() const { return elastic_passes_; }
  uint64_t diffusion_passes() const { return diffusion_passes_; }
  float weight_floor() const { return weight_floor_; }
  uint64_t floating_count() const { return floating_count_; }
  bool neighbours_stale() const { return neighbours_stale_; }
  bool weights_stale() const { return weights_stale_; }
  const Displacement& displacement() const { return displacement_; }
  const Displacement& previous_displacement() const { return previous_displacement_; }
  const NeighbourWeights& neighbour_weights() const { return neighbour_weights_; }
  // n(i, j): row of the j-th nearest neighbour of point i, valid after an update.
  const NearestNeighbourIndex<3>::IndexMatrix& neighbour_indices() const {
    return index_.neighbour_indices();
  }
  // The connectivity the normals are recomputed over.
  const VertexNormalUpdater& normal_updater() const { return normals_; }

  // Also receives every message (nullptr: none but messages()); not owned.
  void set_message_sink(MessageSink* sink) { messages_.forward_to(sink); }
  // The warning lines (source "surface_warp") of the step begun last: faces the surface left out,
  // smoothing weights that sum to almost nothing.
  const std::vector<Message>& messages() const { return messages_.messages(); }

 private:
  // What set_floating_features and begin_step share: everything but the connectivity.
  void reset_floating_features(PointFeatures& floating_features);
  void rebuild_neighbourhoods();
  void compute_neighbour_weights();

  // The trust-scaled, floored weights of both smoothing stages and their row sums; they stay the
  // same for every pass of one update. Also lays out, point by point, what every pass reads, and
  // which chunks of points read which (graph_).
  void prepare_smoothing_weights();

  // What every point of one chunk does in one pass of a step.
  using Stage = std::function<void(int64_t chunk)>;
  // The whole step after the weights, as one run of passes over the chunk graph (one parallel
  // region): the viscous pull and its smoothing, the elastic smoothing, the low-trust diffusion
  // and the move of the points. Each pass reads only what the previous passes left at a point
  // and its neighbours, and writes only its own points.
  void run_step_passes();
  // Appends a pass that calls body(i) for every point i.
  template <class PointBody>
  void add_stage(std::vector<Stage>& plan, PointBody body) const;
  // Appends `passes` gathering passes, each giving every point pass(from, i): its new
  // (x, y, z, 0) from the field as the pass before left it (`from`, in the layout of
  // field_copy_, where the pass before these passes put it). The passes read one of two copies
  // and write the other; the last hands each point's value to last(i, value) instead. The plan
  // keeps copies of pass and last (small callables holding references).
  template <class Pass, class Last>
  void add_gathering_passes(std::vector<Stage>& plan, uint64_t passes, const Pass& pass,
                            const Last& last);

  const PointFeatures* corresponding_features_ = nullptr;
  const WeightVector* trust_weights_ = nullptr;
  const WeightVector* influence_weights_ = nullptr;
  const TriangleIndices* faces_ = nullptr;
  PointFeatures* floating_features_ = nullptr;
  uint64_t neighbour_count_ = 10;
  float sigma_ = 3.0f;
  uint64_t viscous_passes_ = 0;
  uint64_t elastic_passes_ = 0;
  uint64_t diffusion_passes_ = 15;
  Displacement displacement_;
  Displacement previous_displacement_;
  NearestNeighbourIndex<3> index_;
  NeighbourWeights neighbour_weights_;
  VertexNormalUpdater normals_;
  MessageList messages_;
  uint64_t floating_count_ = 0;
  bool neighbours_stale_ = true;
  bool weights_stale_ = true;
  float weight_floor_ = 1e-5f;

  // The positions the index was built over; kept while the index refers to them.
  Displacement neighbour_positions_;
  // Scratch of the passes, sized once per update, so no pass allocates. The per-point tables are
  // k x N: column i holds what point i reads, neighbour after neighbour. The gathering copies
  // hold one aligned (x, y, z, 0) column per point, so that gathering a neighbour touches one
  // cache line and adds all three components in one packet.
  using GatherField = Eigen::Matrix<float, 4, Eigen::Dynamic>;
  using NeighbourTable = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;
  Displacement increment_;
  GatherField field_copy_;
  GatherField field_next_;
  NeighbourTable neighbour_table_;
  NeighbourWeights smoothing_weights_;
  NeighbourWeights diffusion_weights_;
  Eigen::VectorXf smoothing_weight_sums_;
  Eigen::VectorXf neighbour_weight_sums_;
  ChunkGraph graph_;
};

}  // namespace meshreg
