// Where the rigid rounds stop against where the plain rounds end up: on the scene of rigid_peers
// (rigid_scenes.h) it runs the plain rounds (acceleration off) for a long time to find their
// fixed point, then the rounds under test, and prints for each of their rounds the largest
// distance of a vertex from its place at that fixed point (in units of the tolerance times the
// diagonal, the scale of the convergence test) and the error against the true positions (mean
// edge lengths). The last line of each run says how it stopped. A stop reported as converged is
// honest when its distance is within a few tolerances.
//
// Usage: rigid_fixed_point [--size 10000] [--reference 2000] [--cap 100]
//                          [--methods accelerated,plain,plane] [--threads 1] [--every 1]
//                          [--follow 0]
// The reference takes the plain rounds without a tolerance (0) for --reference rounds; it prints
// its own distance from its end at a few round counts, to show how settled it is. With
// --reference 0 there is no reference (sizes where a long plain run takes hours); --follow N then
// runs N plain rounds on from each method's result and prints how far they move it: at the plain
// rounds' fixed point they leave it where it is (their slowest contraction is about 0.98 a round
// on this scene, so after 50 rounds they have covered about two thirds of any remaining gap).

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comma_list.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// NaN without a reference (b empty).
double largest_distance(const VertexMatrix& a, const VertexMatrix& b) {
  if (b.rows() != a.rows()) return std::nan("");
  return (a - b).rowwise().norm().maxCoeff();
}

double box_diagonal(const VertexMatrix& v) {
  return (v.colwise().maxCoeff() - v.colwise().minCoeff()).cast<double>().norm();
}

RigidOptions options_for(const std::string& method, int cap, int threads) {
  RigidOptions options;
  options.verbose = false;
  options.global_start = false;
  options.iterations = cap;
  options.threads = threads;
  options.acceleration = method != "plain" && method != "plane_plain";
  if (method == "plane" || method == "plane_plain")
    options.objective = RigidObjective::point_to_plane;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  long long size = 10000;
  int reference_rounds = 2000;
  int cap = 100;
  int threads = 1;
  int every = 1;
  int follow = 0;
  std::vector<std::string> methods = {"accelerated"};
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--size") size = std::atoll(argv[a + 1]);
    if (flag == "--reference") reference_rounds = std::max(0, std::atoi(argv[a + 1]));
    if (flag == "--cap") cap = std::max(1, std::atoi(argv[a + 1]));
    if (flag == "--threads") threads = std::max(0, std::atoi(argv[a + 1]));
    if (flag == "--every") every = std::max(1, std::atoi(argv[a + 1]));
    if (flag == "--follow") follow = std::max(0, std::atoi(argv[a + 1]));
    if (flag == "--methods") methods = comma_list(argv[a + 1]);
  }
  const RigidScene scene = make_rigid_scene(size);

  // The plain rounds' fixed point: many rounds, no tolerance. Its own settling is shown by the
  // distance of the pose after some round counts from its end.
  RigidOptions reference_options = options_for("plain", std::max(1, reference_rounds), threads);
  reference_options.tolerance = 0.0;
  std::vector<Eigen::Matrix4d> poses;
  const IterationCallback record = [&](const IterationRecord&, const VertexMatrix& vertices) {
    const Eigen::MatrixXd from = scene.floating_vertices.cast<double>().transpose();
    const Eigen::MatrixXd to = vertices.cast<double>().transpose();
    poses.push_back(Eigen::umeyama(from, to, true));
    return true;
  };
  RegistrationResult reference;
  if (reference_rounds > 0) {
    reference = register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                               scene.target_faces, reference_options, record);
  } else {
  }
  const double diagonal = box_diagonal(reference_rounds > 0 ? reference.vertices : scene.truth);
  const double unit = RigidOptions().tolerance * diagonal;
  std::printf("scene %lld points, diagonal %.4g, tolerance x diagonal %.4g\n",
              static_cast<long long>(scene.floating_vertices.rows()), diagonal, unit);
  if (reference_rounds > 0) {
    std::printf("reference: %d plain rounds, error %.4f edge lengths\n", reference_rounds,
                rms_error(reference.vertices, scene.truth) / scene.spacing);
  }
  for (int r = 10; r < static_cast<int>(poses.size());
       r = r < 100 ? r + (r < 30 ? 10 : 35) : r * 2) {
    const VertexMatrix at = transformed(scene.floating_vertices, poses[static_cast<size_t>(r - 1)]);
    std::printf("  plain round %5d: distance from the end %10.3f tolerances, error %.4f\n", r,
                largest_distance(at, reference.vertices) / unit,
                rms_error(at, scene.truth) / scene.spacing);
  }
  // How far the plain rounds' last steps still move (the settling of the reference itself).
  if (poses.size() > 2) {
    const VertexMatrix last = transformed(scene.floating_vertices, poses.back());
    const VertexMatrix before = transformed(scene.floating_vertices, poses[poses.size() - 2]);
    std::printf("  last plain step moved a vertex by %.3f tolerances\n",
                largest_distance(last, before) / unit);
  }

  for (const std::string& method : methods) {
    const RigidOptions options = options_for(method, cap, threads);
    std::printf("\n%s (cap %d)\n| round | distance (tolerances) | error (edge lengths) |\n",
                method.c_str(), cap);
    std::printf("|---:|---:|---:|\n");
    int round = 0;
    const IterationCallback trace = [&](const IterationRecord&, const VertexMatrix& vertices) {
      ++round;
      if (round % every == 0 || round <= 10)
        std::printf("| %d | %.3f | %.4f |\n", round,
                    largest_distance(vertices, reference.vertices) / unit,
                    rms_error(vertices, scene.truth) / scene.spacing);
      return true;
    };
    const RegistrationResult result =
        register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                       scene.target_faces, options, trace);
    if (follow > 0) {
      RigidOptions on = options_for("plain", follow, threads);
      on.align_centroids = false;
      on.tolerance = 0.0;
      const RegistrationResult followed = register_rigid(
          result.vertices, scene.floating_faces, scene.target_vertices, scene.target_faces, on);
      std::printf("%d plain rounds on from there move a vertex by %.3f tolerances (error %.4f)\n",
                  follow, largest_distance(followed.vertices, result.vertices) / unit,
                  rms_error(followed.vertices, scene.truth) / scene.spacing);
    }
    std::printf("%s: %d rounds, %s, distance %.3f tolerances, error %.4f edge lengths\n",
                method.c_str(), static_cast<int>(result.iterations.size()),
                stop_reason_text(result.stop_reason),
                largest_distance(result.vertices, reference.vertices) / unit,
                rms_error(result.vertices, scene.truth) / scene.spacing);
  }
  return 0;
}
