#include "common/surface_warp/run_surface_warp.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/exchange/argument_checks.h"
#include "common/exchange/host_buffer.h"
#include "common/exchange/kept_workspace.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

namespace meshreg {
namespace {

// A transformer kept from call to call with the faces its connectivity was taken from: a call on
// the same faces (as every step of a registration loop makes) keeps the connectivity and the
// memory of the call before, with the same results as taking them again.
struct WarpWorkspace {
  ViscoElasticTransformer transformer;
  TriangleIndices faces = TriangleIndices(0, 3);

  bool holds(const TriangleIndices& triangles, int64_t vertices) const {
    return faces.rows() > 0 && transformer.normal_updater().vertex_count() == vertices &&
           faces.rows() == triangles.rows() && faces == triangles;
  }
};

}  // namespace

void run_surface_warp(float* floating, const float* corresponding, int64_t n, const int32_t* faces,
                      int64_t m, const float* influence_weights, const float* trust_weights,
                      uint64_t neighbour_count, float sigma, uint64_t viscous_passes,
                      uint64_t elastic_passes, MessageSink* messages) {
  const ArgumentChecks checks("surface_warp");
  // The floating normals only orient the recomputed ones, and corresponding normals are never
  // read, so both may hold anything.
  checks.finite_columns(1, "floating features", floating, n, 6, 0, 2);
  checks.finite_columns(2, "corresponding features", corresponding, n, 6, 0, 2);
  checks.face_indices(3, "faces", faces, m, n);
  checks.finite_columns(4, "influence weights", influence_weights, n, 1, 0, 0);
  checks.finite_columns(5, "trust weights", trust_weights, n, 1, 0, 0);
  if (n > 0)
    checks.neighbour_count(6, neighbour_count, static_cast<uint64_t>(n), "floating points");
  checks.positive_finite(7, "sigma", sigma);
  checks.pass_count(8, "viscous passes", viscous_passes);
  checks.pass_count(9, "elastic passes", elastic_passes);
  // The Gaussian divides by sigma^2; a square that underflows to 0 would turn every weight into
  // 0 / 0 and spread NaN over the whole surface.
  if (std::pow(sigma, 2.0f) == 0.0f) {
    char value[32];
    std::snprintf(value, sizeof value, "%.9g", sigma);
    checks.fail(
        "positiveFinite", argument_field(7, "sigma"),
        {ErrorSlot::argument,
         std::string(" must have a square above 0 in single precision; got ") + value + "."});
  }

  // An empty surface has nothing to move; with no face allowed either, there is nothing to write.
  if (n == 0) return;

  PointFeatures floating_features = copy_in<PointFeatures>(floating, n);
  const PointFeatures corresponding_features = copy_in<PointFeatures>(corresponding, n);
  const TriangleIndices triangles = copy_in<TriangleIndices>(faces, m);
  const WeightVector influence = copy_in<WeightVector>(influence_weights, n);
  const WeightVector trust = copy_in<WeightVector>(trust_weights, n);

  {
    static KeptWorkspace<WarpWorkspace> kept;
    KeptWorkspace<WarpWorkspace>::Lease workspace(kept);
    ViscoElasticTransformer& transformer = workspace->transformer;
    // Kept from call to call: the sink is this call's only while it runs.
    transformer.set_message_sink(messages);
    transformer.set_input_data(corresponding_features, trust, influence, triangles);
    if (workspace->holds(triangles, n)) {
      transformer.begin_step(floating_features);
    } else {
      workspace->faces.resize(0, 3);
      transformer.set_floating_features(floating_features);
      // Kept for the next call only when the mesh took every face: a surface with faces left
      // out says so again on every call.
      if (transformer.normal_updater().face_count() == m) workspace->faces = triangles;
    }
    transformer.set_parameters(neighbour_count, sigma, viscous_passes, elastic_passes);
    transformer.update();
    transformer.set_message_sink(nullptr);
  }
  checks.finite_result("floating features", floating_features.data(), floating_features.size());

  copy_back(floating_features, floating);
}

}  // namespace meshreg
