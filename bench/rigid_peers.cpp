// The whole rigid stage of the engine against Open3D's ICP on the same scenes (rigid_scenes.h:
// template resampled from the target, 15 degrees, noise), side by side in one run: the engine
// with plain rounds and with accelerated rounds, Open3D point-to-point with scale and Open3D
// point-to-plane, each on 1 thread (the process pinned to one core) and on more. Reported: wall
// time of the whole call (fastest of the repetitions), rounds until it stopped, and the RMS error
// of the registered template against its true positions, in mean edge lengths of the target.
//
// Usage: rigid_peers [--sizes 10000,100000] [--threads 1,15] [--repeat 3] [--cap 30]
//                    [--methods plain,accelerated,plane,plane_plain,o3d_p2p,o3d_p2l]
//                    [--verbose 1]
// plane and plane_plain: the engine with objective point_to_plane, accelerated and plain.
// Open3D starts from the identity, as the engine does (its global start is off here; the rounds
// are what is compared); its correspondence distance is 10 % of the blob's size and it stops on
// its default relative criteria (1e-6) or at the cap. The engine stops at its tolerance or the cap.

#include <omp.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Logging.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "comma_list.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// Pins the process to the first `count` cores it may run on (the whole set for 0), so that a
// one-thread run stays on one core and a run of all threads may use them all.
void pin(const cpu_set_t& all, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int taken = 0;
  for (int c = CPU_SETSIZE - 1; c >= 0; --c) {  // from the top: core 0 is busiest on this machine
    if (CPU_ISSET(c, &all) && (count == 0 || taken < count)) {
      CPU_SET(c, &set);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof set, &set);
}

struct Outcome {
  double seconds = 0.0;
  int rounds = 0;
  double error = 0.0;  // mean edge lengths
  std::string note;
};

bool verbose = false;

Outcome run_engine(const RigidScene& scene, int threads, int cap, bool accelerated, bool planes) {
  RigidOptions options;
  options.verbose = verbose;
  options.global_start = false;
  options.iterations = cap;
  options.threads = threads;
  options.acceleration = accelerated;
  options.objective = planes ? RigidObjective::point_to_plane : RigidObjective::point_to_point;
  const auto start = std::chrono::steady_clock::now();
  // With --verbose each round's line is followed by the error of its pose.
  const IterationCallback report = [&](const IterationRecord&, const VertexMatrix& vertices) {
    std::printf("          error %.4f edge lengths\n",
                rms_error(vertices, scene.truth) / scene.spacing);
    return true;
  };
  const RegistrationResult result =
      register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                     scene.target_faces, options, verbose ? report : IterationCallback());
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.rounds = static_cast<int>(result.iterations.size());
  outcome.error = rms_error(result.vertices, scene.truth) / scene.spacing;
  outcome.note = stop_reason_text(result.stop_reason);
  return outcome;
}

int icp_iterations = 0;

Outcome run_open3d(const RigidScene& scene, int threads, int cap, bool plane) {
  using namespace open3d;
  omp_set_num_threads(threads);
  const auto start = std::chrono::steady_clock::now();
  geometry::PointCloud source;
  geometry::PointCloud target;
  source.points_.resize(static_cast<size_t>(scene.floating_vertices.rows()));
  for (Eigen::Index i = 0; i < scene.floating_vertices.rows(); ++i)
    source.points_[static_cast<size_t>(i)] =
        scene.floating_vertices.row(i).cast<double>().transpose();
  target.points_.resize(static_cast<size_t>(scene.target_features.rows()));
  target.normals_.resize(static_cast<size_t>(scene.target_features.rows()));
  for (Eigen::Index i = 0; i < scene.target_features.rows(); ++i) {
    target.points_[static_cast<size_t>(i)] =
        scene.target_features.row(i).head<3>().cast<double>().transpose();
    target.normals_[static_cast<size_t>(i)] =
        scene.target_features.row(i).tail<3>().cast<double>().transpose();
  }
  icp_iterations = 0;
  const pipelines::meshreg::ICPConvergenceCriteria criteria(1e-6, 1e-6, cap);
  const double distance = 10.0;
  pipelines::meshreg::RegistrationResult result;
  if (plane) {
    result = pipelines::meshreg::RegistrationICP(
        source, target, distance, Eigen::Matrix4d::Identity(),
        pipelines::meshreg::TransformationEstimationPointToPlane(), criteria);
  } else {
    result = pipelines::meshreg::RegistrationICP(
        source, target, distance, Eigen::Matrix4d::Identity(),
        pipelines::meshreg::TransformationEstimationPointToPoint(true), criteria);
  }
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.rounds = icp_iterations;
  outcome.error =
      rms_error(transformed(scene.floating_vertices, result.transformation_), scene.truth) /
      scene.spacing;
  char note[64];
  std::snprintf(note, sizeof note, "fitness %.3f", result.fitness_);
  outcome.note = note;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sizes = {"10000", "100000"};
  std::vector<std::string> thread_counts = {"1", "0"};
  std::vector<std::string> methods = {"plain",       "accelerated", "plane",
                                      "plane_plain", "o3d_p2p",     "o3d_p2l"};
  int repeat = 3;
  int cap = 30;
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--sizes") sizes = comma_list(argv[a + 1]);
    if (flag == "--threads") thread_counts = comma_list(argv[a + 1]);
    if (flag == "--methods") methods = comma_list(argv[a + 1]);
    if (flag == "--repeat") repeat = std::max(1, std::atoi(argv[a + 1]));
    if (flag == "--cap") cap = std::max(1, std::atoi(argv[a + 1]));
    if (flag == "--verbose") verbose = std::atoi(argv[a + 1]) != 0;
  }
  // Open3D reports each ICP iteration as a debug line; counting them gives its rounds.
  open3d::utility::Logger::GetInstance().SetPrintFunction([](const std::string& line) {
    if (line.find("ICP Iteration #") != std::string::npos) ++icp_iterations;
  });
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Debug);

  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  const int cores = CPU_COUNT(&all);
  std::printf("| points | threads | method | seconds | rounds | error (edge lengths) | note |\n");
  std::printf("|---:|---:|---|---:|---:|---:|---|\n");
  for (const std::string& size_text : sizes) {
    const RigidScene scene = make_rigid_scene(std::atoll(size_text.c_str()));
    for (const std::string& threads_text : thread_counts) {
      const int wanted = std::atoi(threads_text.c_str());
      const int threads = wanted <= 0 || wanted > cores ? cores : wanted;
      pin(all, threads == cores ? 0 : threads);
      for (const std::string& method : methods) {
        Outcome best;
        for (int r = 0; r < repeat; ++r) {
          Outcome outcome;
          if (method == "plain" || method == "accelerated" || method == "plane" ||
              method == "plane_plain") {
            outcome = run_engine(scene, threads, cap, method == "accelerated" || method == "plane",
                                 method == "plane" || method == "plane_plain");
          } else {
            outcome = run_open3d(scene, threads, cap, method == "o3d_p2l");
          }
          if (r == 0 || outcome.seconds < best.seconds) best = outcome;
        }
        std::printf("| %lld | %d | %s | %.3f | %d | %.4f | %s |\n",
                    static_cast<long long>(scene.floating_vertices.rows()), threads, method.c_str(),
                    best.seconds, best.rounds, best.error, best.note.c_str());
        std::fflush(stdout);
      }
    }
  }
  pin(all, 0);
  return 0;
}
