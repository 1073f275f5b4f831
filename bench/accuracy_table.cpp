// Runs the rigid and then the non-rigid registration with default options on every case of
// registration_cases.h for every mesh given, and writes a Markdown table of the error against the
// true positions and the distance to the target surface after each stage.
//
// Usage: accuracy_table [--only <text>] [--jobs <n>] [--objective <name>]
//                       [--nonrigid <option>=<value>]... <output.md> <mesh file>...
// (meshes that cannot be read are skipped; --only keeps the cases whose name contains the text;
// --jobs runs that many cases side by side, half the cores by default; --objective sets the rigid
// stage's objective; --nonrigid sets an option of the non-rigid stage; the mesh name egg-head
// stands for the smooth surface of egg_head.h)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mesh_read/run_mesh_read.h"
#include "egg_head.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/mesh/surface_distance.h"
#include "optimal_step_nicp.h"
#include "registration_cases.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// One stage's result against one case. All three numbers are percentages of the case's diagonal,
// so meshes of different size can share a table. Each job fills four of them: the start pose, then
// the rigid, non-rigid and NICP results.
struct StageQuality {
  double truth = 0.0;     // mean distance to the true positions, % of the diagonal
  double truth_95 = 0.0;  // its 95th percentile
  double surface = 0.0;   // mean distance to the target surface, % of the diagonal
};

// Row i of v is compared with row i of c.truth, so v must keep the template's vertex order and
// have at least one row. The surface must be built from c.target.
StageQuality quality(const VertexMatrix& v, const RegistrationCase& c, SurfaceDistance& surface) {
  StageQuality q;
  Eigen::VectorXd errors = (v.cast<double>() - c.truth.cast<double>()).rowwise().norm();
  q.truth = 100.0 * errors.mean() / c.diagonal;
  // The percentile below picks by rank, so the errors must be in ascending order first; the mean
  // above does not depend on order.
  std::sort(errors.data(), errors.data() + errors.size());
  // The rank is cut down to a whole index, without interpolation: 11 errors give 0.95 * 10 = 9.5,
  // so index 9, the second largest.
  q.truth_95 = 100.0 *
               errors(static_cast<Eigen::Index>(0.95 * static_cast<double>(errors.size() - 1))) /
               c.diagonal;
  // Measured from the vertices to the target only: a piece of target that no vertex comes near
  // does not raise this number.
  q.surface = 100.0 * surface.distances(v).mean() / c.diagonal;
  return q;
}

// Angle in degrees between the recovered rotation and the true inverse one; the scale found
// relative to the true inverse scale.
void pose_error(const Eigen::Matrix4d& found, const Eigen::Matrix4d& applied, double& degrees,
                double& scale) {
  // If found undoes applied exactly, this product is the identity. Only the 3x3 blocks enter, so
  // an error in the translation does not show here.
  const Eigen::Matrix3d product = found.topLeftCorner<3, 3>() * applied.topLeftCorner<3, 3>();
  const double det = product.determinant();
  // A rotation times a uniform scale s has determinant s^3, so 1.331 gives 1.1, which the table
  // shows as a scale error of 0.1000.
  scale = std::cbrt(det);
  // Written as a negation so that NaN is caught too. A mirrored or collapsed pose has no rotation
  // angle and gets the largest one; scale is already set by then.
  if (!(det > 0.0)) {
    degrees = 180.0;
    return;
  }
  const Eigen::Matrix3d r = product / scale;
  // The trace of a rotation by t is 1 + 2 cos t: a trace of 2 gives 0.5 and so 60 degrees.
  // Rounding can push the cosine just past 1, where acos would return NaN, hence the clamp.
  degrees = std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Returns 2 for bad arguments, 1 if the table cannot be written and 0 otherwise, even when meshes
// were skipped or no case matched.
int main(int argc, char** argv) {
  std::string only;
  // hardware_concurrency may return 0 when the count is unknown, and one core halves to 0; the
  // maximum keeps at least one worker.
  unsigned jobs_wanted = std::max(1u, std::thread::hardware_concurrency() / 2);
  std::string objective = "point_to_point";
  std::vector<std::string> nonrigid_settings;
  // More than two arguments means argv[2], the flag's value, exists. The loop ends at the first
  // argument that is no flag, so options must come before the output path.
  while (argc > 2 &&
         (std::string(argv[1]) == "--only" || std::string(argv[1]) == "--jobs" ||
          std::string(argv[1]) == "--objective" || std::string(argv[1]) == "--nonrigid")) {
    if (std::string(argv[1]) == "--nonrigid") {
      nonrigid_settings.push_back(argv[2]);
    } else if (std::string(argv[1]) == "--only") {
      only = argv[2];
    } else if (std::string(argv[1]) == "--objective") {
      objective = argv[2];
    } else {
      // Text that is no number reads as 0 and becomes 1. The maximum is taken while the value is
      // still signed, or a negative count would turn into a huge one.
      jobs_wanted = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
    }
    // Drops the flag and its value, so that after the loop argv[1] is the output path and the
    // meshes start at argv[2].
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::cerr << "usage: accuracy_table [--only <text>] [--jobs <n>] [--objective <name>] "
                 "[--nonrigid <option>=<value>]... <output.md> <mesh file>..."
              << std::endl;
    return 2;
  }
  const std::filesystem::path output = argv[1];
  std::ostringstream table;
  table << "| mesh | case | start | rigid vs truth | rigid to surface | rotation error (deg) | "
           "scale error | non-rigid vs truth (mean / 95th) | non-rigid vs truth, overlap | "
           "non-rigid to surface | NICP vs truth (mean / 95th) | NICP to surface | rigid s | "
           "non-rigid s | NICP s | stop | warnings |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  RigidOptions rigid_options;
  rigid_options.verbose = false;
  // The parallel work is across cases; one thread per registration keeps the workers from
  // competing through nested threads.
  rigid_options.threads = 1;
  set_option_choice(rigid_options, "objective", objective);
  NonrigidOptions nonrigid_options;
  nonrigid_options.verbose = false;
  nonrigid_options.threads = 1;
  for (const std::string& setting : nonrigid_settings) {
    // The first equals sign splits the setting: in name=0.5 it is at 4, so the option is name and
    // the number is read from position 5.
    const size_t equals = setting.find('=');
    if (equals == std::string::npos) {
      std::cerr << "accuracy_table: --nonrigid takes <option>=<value>; got " << setting
                << std::endl;
      return 2;
    }
    set_option(nonrigid_options, setting.substr(0, equals),
               std::atof(setting.c_str() + equals + 1));
  }

  struct Job {
    // An index into meshes and names rather than a pointer, because meshes still grows while jobs
    // are being collected.
    size_t mesh;
    CaseSettings settings;
  };
  std::vector<Mesh> meshes;
  std::vector<std::string> names;
  std::vector<Job> jobs;
  for (int a = 2; a < argc; ++a) {
    Mesh mesh;
    try {
      if (std::string(argv[a]) == "egg-head") {
        mesh = egg_head();
      } else {
        MeshFileContents contents = run_mesh_read(argv[a]);
        mesh.vertices = contents.positions;
        mesh.faces = contents.faces;
      }
    } catch (const std::exception& error) {
      std::cerr << "accuracy_table: skipping " << argv[a] << ": " << error.what() << std::endl;
      continue;
    }
    meshes.push_back(mesh);
    // Pushed together with the mesh so that one index serves both vectors; a skipped mesh enters
    // neither. The stem drops folder and extension, so scans/head.ply becomes head.
    names.push_back(std::filesystem::path(argv[a]).stem().string());
    for (const CaseSettings& settings : standard_cases()) {
      // Without --only the text is empty, which is found in every name, so all cases stay.
      if (settings.name.find(only) == std::string::npos) continue;
      jobs.push_back({meshes.size() - 1, settings});
    }
  }

  // Cases run side by side, each on one thread; the rows keep the order of the jobs.
  std::vector<std::string> rows(jobs.size());
  std::mutex guard;  // the console, and OpenMesh's decimater while a case is made
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to one worker. A worker stops at its first index past
    // the end.
    for (size_t index = next++; index < jobs.size(); index = next++) {
      const Job& job = jobs[index];
      const CaseSettings& settings = job.settings;
      const std::string& name = names[job.mesh];
      RegistrationCase c;
      {
        // The inner block releases the lock as soon as the case is made; held longer, it would
        // make the registrations run one after another.
        const std::lock_guard<std::mutex> lock(guard);
        c = make_case(meshes[job.mesh], settings);
      }
      SurfaceDistance surface(c.target.vertices, c.target.faces);
      const StageQuality start = quality(c.floating, c, surface);
      // The clock restarts before each stage, and the quality measurements stay outside the timed
      // spans.
      auto started = std::chrono::steady_clock::now();
      const RegistrationResult rigid = register_rigid(
          c.floating, c.floating_faces, c.target.vertices, c.target.faces, rigid_options);
      const double rigid_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      started = std::chrono::steady_clock::now();
      const RegistrationResult nonrigid = register_nonrigid(
          rigid.vertices, c.floating_faces, c.target.vertices, c.target.faces, nonrigid_options);
      const double nonrigid_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      started = std::chrono::steady_clock::now();
      // Starts from rigid.vertices just as the non-rigid stage does, so the two results can be
      // compared directly.
      const VertexMatrix nicp =
          optimal_step_nicp(rigid.vertices, c.floating_faces, c.target.vertices, c.target.faces);
      const double nicp_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const StageQuality after_nicp = quality(nicp, c, surface);
      const StageQuality after_rigid = quality(rigid.vertices, c, surface);
      const StageQuality after_nonrigid = quality(nonrigid.vertices, c, surface);
      const double overlap_truth = overlap_truth_error(nonrigid.vertices, c, surface);
      double degrees = 0.0;
      double scale = 0.0;
      pose_error(rigid.transformation, c.applied, degrees, scale);
      const size_t warning_count = rigid.warnings.size() + nonrigid.warnings.size();
      std::ostringstream row;
      // The cells must follow the order of the header above; a new column needs a change in the
      // header, its separator line and here.
      row << "| " << name << " | " << settings.name << " | " << fixed(start.truth, 2) << " | "
          << fixed(after_rigid.truth, 3) << " | " << fixed(after_rigid.surface, 3) << " | "
          << fixed(degrees, 2) << " | " << fixed(scale - 1.0, 4) << " | "
          << fixed(after_nonrigid.truth, 3) << " / " << fixed(after_nonrigid.truth_95, 3) << " | "
          << fixed(overlap_truth, 3) << " | " << fixed(after_nonrigid.surface, 3) << " | "
          << fixed(after_nicp.truth, 3) << " / " << fixed(after_nicp.truth_95, 3) << " | "
          << fixed(after_nicp.surface, 3) << " | " << fixed(rigid_seconds, 2) << " | "
          << fixed(nonrigid_seconds, 2) << " | " << fixed(nicp_seconds, 2) << " | "
          << stop_reason_text(rigid.stop_reason) << ", " << stop_reason_text(nonrigid.stop_reason)
          << " | " << warning_count << " |\n";
      rows[index] = row.str();
      // Console lines come in the order the cases finish, unlike the table rows.
      const std::lock_guard<std::mutex> lock(guard);
      std::cout << name << " / " << settings.name << ": rigid " << fixed(after_rigid.truth, 3)
                << " %, " << fixed(degrees, 2) << " deg; non-rigid "
                << fixed(after_nonrigid.truth, 3) << " % vs truth, "
                << fixed(after_nonrigid.surface, 3) << " % to surface; NICP "
                << fixed(after_nicp.truth, 3) << " %, " << fixed(after_nicp.surface, 3) << " %"
                << std::endl;
    }
  };
  // No more threads than jobs: 8 wanted for 3 jobs gives 3. With no jobs one worker still starts
  // and ends at once.
  const unsigned workers =
      std::max(1u, std::min<unsigned>(jobs_wanted, static_cast<unsigned>(jobs.size())));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
  // Every worker must have finished before the rows are read below.
  for (std::thread& t : threads) t.join();
  for (const std::string& row : rows) table << row;

  // Written beside the target under a temporary name, checked, then renamed over it.
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary);
    out << "# Registration accuracy\n\n"
        << "Written by bench/accuracy_table. Distances in % of the target's bounding-box diagonal, "
           "means over the template's vertices; 'vs truth' against their true positions, 'to "
           "surface' to the target surface the registration saw; 'overlap' only over the template "
           "vertices whose true place lies on that target (all of them without a cut or holes). "
           "Rotation and scale errors of the rigid stage against the inverse of the applied "
           "similarity (the deformation itself turns the best rigid fit by a few degrees). "
           "'NICP' is an optimal-step non-rigid ICP of our own (bench/optimal_step_nicp.*: a "
           "per-vertex affine map, a falling stiffness schedule, closest points on the surface, "
           "sparse least squares) started from the same rigid result; its 95th percentile beside "
           "the mean. Default options throughout; seconds are wall time on a shared machine.\n\n"
        << table.str();
    // Closing flushes the last buffered text, so a write that fails only then, as on a full disk,
    // is still seen by the check that follows.
    out.close();
    if (!out) {
      // The overload with an error code does not throw, so a failed removal cannot hide the
      // message about the write.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      std::cerr << "accuracy_table: cannot write " << temporary << std::endl;
      return 1;
    }
  }
  std::error_code error;
  // The temporary file lies in the output's own folder, so the rename stays within one folder, and
  // an earlier table remains until this point.
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    std::cerr << "accuracy_table: cannot rename onto " << output << std::endl;
    return 1;
  }
  std::cout << "accuracy_table: wrote " << output.string() << std::endl;
  return 0;
}
