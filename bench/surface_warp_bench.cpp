// surface_warp: run_surface_warp towards the correspondences, k = 10, sigma two mean edge
// lengths, 5 viscous and 5 elastic passes, against the plain nanoflann 3-D build and k = 10
// self-query of the floating points plus OpenMesh's normal update of the floating mesh.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_floors.h"
#include "bench_parameters.h"
#include "bench_registry.h"
#include "bench_surfaces.h"
#include "common/surface_warp/run_surface_warp.h"
#include "meshreg/modules/surface_warp/mesh_bridge.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

namespace meshreg::bench {
namespace {

using Mesh = TriangleMesh;

// Times the warp as one complete call on raw arrays, in contrast to step below, which keeps a
// transformer between passes.
void module(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const TriangleIndices& faces = scene.floating.faces;
  std::vector<float> moved(floating.data(), floating.data() + floating.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The warp moves the points in place, so each pass has to start from the unmoved positions
    // again. The copy is made with the timer paused.
    std::copy_n(floating.data(), floating.size(), moved.data());
    state.ResumeTiming();
    run_surface_warp(moved.data(), scene.corresponding.data(), floating.rows(), faces.data(),
                     faces.rows(), scene.influence.data(), scene.trust.data(),
                     StepParameters::warp_neighbours, StepParameters::sigma(scene),
                     StepParameters::viscous_passes, StepParameters::elastic_passes);
    // Makes the compiler treat the moved points as read, so the writes to them cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(floating.rows());
}

// The same step as the engine's non-rigid loop takes it: one transformer for the whole
// registration, which keeps the surface's connectivity from step to step.
void step(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  PointFeatures moved = floating;
  // Made and given its inputs once outside the loop, so the first setup is not timed.
  ViscoElasticTransformer transformer;
  transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                             scene.floating.faces);
  transformer.set_floating_features(moved);
  for (auto _ : state) {
    state.PauseTiming();
    // The size is unchanged, so Eigen writes into the same storage and the transformer keeps
    // working on the same matrix.
    moved = floating;
    state.ResumeTiming();
    // The inputs are handed over again in each pass, although they are equal here, so that the
    // time covers a full step: inputs, start of the step, parameters and update.
    transformer.set_input_data(scene.corresponding, scene.trust, scene.influence,
                               scene.floating.faces);
    transformer.begin_step(moved);
    transformer.set_parameters(StepParameters::warp_neighbours, StepParameters::sigma(scene),
                               StepParameters::viscous_passes, StepParameters::elastic_passes);
    transformer.update();
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(floating.rows());
}

// The comparison does only a part of the warp's work: the neighbour search and the normals,
// without the viscous and elastic passes. Building the mesh is left out of the time.
void floor(benchmark::State& state, int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  const TriangleIndices& faces = scene.floating.faces;
  Mesh mesh;
  std::vector<Mesh::VertexHandle> vertices;
  vertices.reserve(static_cast<size_t>(floating.rows()));
  for (Eigen::Index i = 0; i < floating.rows(); ++i) {
    // Handles are stored in row order, so a vertex index in faces is also the index of its handle.
    vertices.push_back(
        mesh.add_vertex(Mesh::Point(floating(i, 0), floating(i, 1), floating(i, 2))));
  }
  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    mesh.add_face(vertices[faces(t, 0)], vertices[faces(t, 1)], vertices[faces(t, 2)]);
  }
  // OpenMesh keeps normals only on request. Both kinds are needed before update_normals, which
  // derives the vertex normals from the face normals.
  mesh.request_face_normals();
  mesh.request_vertex_normals();
  const size_t k = StepParameters::warp_neighbours;
  const auto n = static_cast<size_t>(floating.rows());
  std::vector<size_t> indices;
  std::vector<float> distances;
  for (auto _ : state) {
    // The floating points are both reference and query. The call builds its tree anew each time,
    // so build and search are timed together.
    const size_t last = knn_floor<3>(floating.data(), n, floating.data(), n, k, indices, distances);
    mesh.update_normals();
    benchmark::DoNotOptimize(last);
    // Reading one normal and the search's return value keeps the compiler from removing the work
    // as unused.
    benchmark::DoNotOptimize(mesh.normal(vertices.back()));
  }
  state.counters["points"] = static_cast<double>(floating.rows());
}

// Runs during static initialisation, so the benchmarks are registered before main. The same floor
// is registered under both names to give each module variant a partner for comparison.
const bool registered = [] {
  register_sizes("surface_warp/module", module);
  register_sizes("surface_warp/floor", floor);
  register_sizes("surface_warp_step/module", step);
  register_sizes("surface_warp_step/floor", floor);
  return true;
}();

}  // namespace
}  // namespace meshreg::bench
