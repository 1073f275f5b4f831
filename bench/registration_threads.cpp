// Every module and a whole rigid and non-rigid registration on 1, 2, 4, 8 and all cores, side by
// side in one run: wall time of one call (fastest of the repetitions) and its speed-up over one
// thread. The modules run through their exchange functions on the benchmark scenes
// (bench_surfaces.h) with the settings of a registration step; the registrations on the scene of
// rigid_peers (rigid_scenes.h: template resampled from the noisy target, 15 degrees; rigid stage
// with default options, global start off) and, non-rigid, from the rigid stage's result with
// default options. The results are the same bits on every thread count, which the program checks
// (column "same bits").
//
// Usage: registration_threads [--sizes 10000,100000,1000000] [--threads 1,2,4,8,<cores>]
//                             [--repeat 3] [--nonrigid-sizes 10000,100000] [--steps 40]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bench_parameters.h"
#include "bench_surfaces.h"
#include "comma_list.h"
#include "common/match_trust/run_match_trust.h"
#include "common/point_match/run_point_match.h"
#include "common/pose_fit/run_pose_fit.h"
#include "common/surface_distance/run_surface_distance.h"
#include "common/surface_warp/run_surface_warp.h"
#include "meshreg/core/threads.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// Wraps each piece of work in a closure that returns what it wrote as floats and hands it to
// measure, which runs it under each thread count, keeps the shortest time and compares the output
// with that of the very first run. main gathers one Row per piece of work and size and prints them
// as one Markdown table at the end. Within a size the order matters: the non-rigid closure starts
// from the result the rigid closure left behind, so the rigid row has to be measured first.
template <class Matrix>
std::vector<typename Matrix::Scalar> buffer(const Matrix& m) {
  return {m.data(), m.data() + m.size()};
}

// One call: it runs the work and returns the bytes it wrote, so that runs can be compared.
using Call = std::function<std::vector<float>()>;

// ms[i] belongs to counts[i]: measure fills it in the order of that list and the table reads it
// back by the same index.
struct Row {
  std::string name;
  int64_t points = 0;
  std::vector<double> ms;  // per thread count
  bool same = true;
};

// The reference output lives outside both loops, so runs are compared across thread counts as well
// as across repetitions: with counts 1, 2, 4, 8 and repeat 3, eleven runs are held against the
// first.
Row measure(const std::string& name, int64_t points, const std::vector<int>& counts, int repeat,
            const Call& call) {
  Row row{name, points, {}, true};
  std::vector<float> first;
  for (const int threads : counts) {
    // Lives until this count's repetitions are done; the registration closures read thread_count()
    // while it is in force.
    const ScopedThreadCount scoped(threads);
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      // The clock covers the whole closure, including its allocations and input copies. The
      // comparison below happens after the time is taken.
      const std::vector<float> written = call();
      best = std::min(
          best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
      if (first.empty()) {
        first = written;
      } else if (written != first) {
        row.same = false;
      }
    }
    row.ms.push_back(best);
    // Progress goes to stderr, so stdout carries nothing but the table.
    std::fprintf(stderr, "%s %lld on %d: %.2f ms\n", name.c_str(), static_cast<long long>(points),
                 threads, best);
  }
  return row;
}

// The number of rounds is part of the output, so two runs that end in the same pose after
// different numbers of rounds count as different. For 10000 vertices of three coordinates the
// result is 30000 + 32 + 1 = 30033 floats.
std::vector<float> registration_bytes(const RegistrationResult& result) {
  std::vector<float> bytes = buffer(result.vertices);
  // The transformation's doubles bit for bit, two floats' room each.
  const size_t at = bytes.size();
  // The room must exist before the memcpy, and the pointer is taken afterwards because resize may
  // move the storage.
  bytes.resize(at + 2 * 16);
  std::memcpy(bytes.data() + at, result.transformation.data(), sizeof(double) * 16);
  bytes.push_back(static_cast<float>(result.iterations.size()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // hardware_concurrency may return 0 when the number is unknown; that counts as one core.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int64_t> sizes{10000, 100000, 1000000};
  std::vector<int64_t> nonrigid_sizes{10000, 100000};
  std::vector<int> counts{1, 2, 4, 8};
  // Adds the full core count only where it is not listed yet: 8 cores leave four columns, 16 cores
  // give a fifth.
  if (std::find(counts.begin(), counts.end(), cores) == counts.end()) counts.push_back(cores);
  int repeat = 3;
  int steps = NonrigidOptions().iterations;
  // Arguments are read in pairs. An unknown flag is skipped together with its value, and a last
  // flag without a value is ignored.
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--sizes") sizes = comma_numbers(argv[a + 1]);
    if (flag == "--nonrigid-sizes") nonrigid_sizes = comma_numbers(argv[a + 1]);
    if (flag == "--threads") {
      // The given list replaces the defaults entirely, so the all-cores entry is there only if it
      // is named.
      counts.clear();
      for (const int64_t t : comma_numbers(argv[a + 1])) counts.push_back(static_cast<int>(t));
    }
    // At least one repetition is needed, or the best time would stay infinite. atoi turns text
    // that is no number into 0, which becomes 1 here.
    if (flag == "--repeat") repeat = std::max(1, std::atoi(argv[a + 1]));
    if (flag == "--steps") steps = std::max(1, std::atoi(argv[a + 1]));
  }

  std::vector<Row> rows;
  for (const int64_t size : sizes) {
    const Scene& scene = scene_for(size);
    const PointFeatures& floating = scene.floating.features;
    const PointFeatures& target = scene.target.features;
    const int64_t n = floating.rows();
    for (const bool symmetric : {false, true}) {
      rows.push_back(measure(
          symmetric ? "point_match symmetric" : "point_match one-way", n, counts, repeat, [&] {
            // Outputs are allocated and zeroed anew for each call, so nothing from an earlier
            // repetition can show up in the comparison.
            std::vector<float> corresponding(static_cast<size_t>(floating.size()), 0.0f);
            std::vector<float> flags(static_cast<size_t>(n), 0.0f);
            run_point_match(floating.data(), target.data(), n, target.rows(),
                            scene.floating_flags.data(), scene.target_flags.data(),
                            corresponding.data(), flags.data(), symmetric,
                            StepParameters::match_neighbours, StepParameters::flag_threshold,
                            StepParameters::normalise_before_fusion);
            corresponding.insert(corresponding.end(), flags.begin(), flags.end());
            return corresponding;
          }));
    }
    // The matches come ready-made from the scene, not from the point_match runs above, so each
    // module row stands on its own input.
    rows.push_back(measure("match_trust", n, counts, repeat, [&] {
      std::vector<float> weights(static_cast<size_t>(n), 0.0f);
      run_match_trust(floating.data(), scene.corresponding.data(), n,
                      scene.corresponding_flags.data(), weights.data(), StepParameters::kappa,
                      StepParameters::use_normals);
      return weights;
    }));
    rows.push_back(measure("pose_fit", n, counts, repeat, [&] {
      // run_pose_fit works on this buffer in place. A fresh copy makes each repetition start from
      // the same points; reusing it would fit points that had already been moved.
      std::vector<float> moved = buffer(floating);
      std::vector<float> transformation(16, 0.0f);
      run_pose_fit(moved.data(), n, scene.corresponding.data(), scene.weights.data(),
                   transformation.data(), StepParameters::scaling);
      moved.insert(moved.end(), transformation.begin(), transformation.end());
      return moved;
    }));
    rows.push_back(measure("surface_warp", n, counts, repeat, [&] {
      std::vector<float> moved = buffer(floating);
      run_surface_warp(moved.data(), scene.corresponding.data(), n, scene.floating.faces.data(),
                       scene.floating.faces.rows(), scene.influence.data(), scene.trust.data(),
                       StepParameters::warp_neighbours, StepParameters::sigma(scene),
                       StepParameters::viscous_passes, StepParameters::elastic_passes);
      return moved;
    }));
    // The exchange function takes bare pointers, so the first three columns are copied into
    // matrices of their own. This is done once, outside the closure, and stays out of the measured
    // time.
    const VertexMatrix points = floating.leftCols<3>();
    const VertexMatrix vertices = target.leftCols<3>();
    rows.push_back(measure("surface_distance", n, counts, repeat, [&] {
      const Eigen::VectorXd distances =
          run_surface_distance(points.data(), n, vertices.data(), vertices.rows(),
                               scene.target.faces.data(), scene.target.faces.rows());
      return std::vector<float>(distances.data(), distances.data() + distances.size());
    }));

    const RigidScene rigid_scene = make_rigid_scene(size);
    RigidOptions rigid;
    rigid.verbose = false;
    rigid.global_start = false;
    // Declared outside the closure because the non-rigid runs below read it. Each rigid call
    // overwrites it, so the one kept is from the last repetition at the last thread count.
    RegistrationResult rigid_result;
    rows.push_back(
        measure("rigid registration", rigid_scene.floating_vertices.rows(), counts, repeat, [&] {
          // Set inside the closure, so that the options carry the count measure has just put in
          // force and not the one from when the closure was made.
          rigid.threads = thread_count();
          rigid_result =
              register_rigid(rigid_scene.floating_vertices, rigid_scene.floating_faces,
                             rigid_scene.target_vertices, rigid_scene.target_faces, rigid);
          return registration_bytes(rigid_result);
        }));
    // The rigid row is already recorded at this point. With the default lists, 1000000 points get
    // module and rigid rows but no non-rigid one.
    if (std::find(nonrigid_sizes.begin(), nonrigid_sizes.end(), size) == nonrigid_sizes.end())
      continue;
    NonrigidOptions nonrigid;
    nonrigid.verbose = false;
    nonrigid.iterations = steps;
    rows.push_back(measure(
        "non-rigid registration", rigid_scene.floating_vertices.rows(), counts, repeat, [&] {
          nonrigid.threads = thread_count();
          return registration_bytes(
              register_nonrigid(rigid_result.vertices, rigid_scene.floating_faces,
                                rigid_scene.target_vertices, rigid_scene.target_faces, nonrigid));
        }));
  }

  std::printf("Wall time of one call in ms, fastest of %d (speed-up over 1 thread).\n\n", repeat);
  std::printf("| what | points |");
  for (const int t : counts) std::printf(" %d thread%s |", t, t == 1 ? "" : "s");
  std::printf(" same bits |\n|---|---:|");
  for (size_t t = 0; t < counts.size(); ++t) std::printf("---:|");
  std::printf("---|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %lld |", row.name.c_str(), static_cast<long long>(row.points));
    for (size_t t = 0; t < counts.size(); ++t) {
      const double ms = row.ms[t];
      // Keeps about three digits whatever the size: 123.4 prints as 123, 45.67 as 45.7 and 3.456
      // as 3.46.
      std::printf(ms >= 100.0 ? " %.0f" : ms >= 10.0 ? " %.1f" : " %.2f", ms);
      // The base is the first count in the list, so --threads should begin with 1 for the heading
      // to hold. 80 ms there and 20 ms here print as (4.0x).
      if (t > 0) std::printf(" (%.1fx)", row.ms[0] / ms);
      std::printf(" |");
    }
    std::printf(" %s |\n", row.same ? "yes" : "NO");
  }
  return 0;
}
