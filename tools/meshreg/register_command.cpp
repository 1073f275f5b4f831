#include "register_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli_error.h"
#include "cli_error_text.h"
#include "folder_lock.h"
#include "input_file.h"
#include "landmarks_file.h"
#include "mesh_files.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/version.h"
#include "meshreg/engine/carry_over.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/prepared_target.h"
#include "meshreg/engine/record_fields.h"
#include "meshreg/engine/result_fields.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "meshreg/io/atomic_file.h"
#include "meshreg/mesh/dense_correspondences.h"
#include "meshreg/mesh/vertex_normals.h"
#include "scan_folder.h"
#include "scan_outputs.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The clock is steady, so a change of the system time does not disturb the timings.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Option errors become usage errors, everything else the engine refuses is about the meshes.
[[noreturn]] void rethrow_engine_error(const meshreg::RegistrationError& error) {
  const std::string mnemonic = error.mnemonic();
  const bool option = mnemonic == "optionValue" || mnemonic == "unknownOption";
  throw CliError(option ? exit_usage : exit_input,
                 cli_error_text(error) + " [" + error.identifier() + "]");
}

void prepare_folder(const std::string& folder) {
  std::error_code error;
  if (fs::exists(folder, error) && !fs::is_directory(folder, error))
    throw CliError(exit_output, "Output '" + folder + "' exists and is not a folder.");
  // Creates missing parent folders too, and reports no error for a folder that already exists, so
  // reruns pass.
  fs::create_directories(folder, error);
  if (error)
    throw CliError(exit_output, "Cannot create output folder '" + folder + "': " + error.message());
  // create_directories accepts an existing folder whatever its permissions, so write and search
  // access are tested here, before the long computation.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw CliError(exit_output,
                   "Cannot write into output folder '" + folder + "': " + std::strerror(errno));
}

// Removes what says "complete" or "failed" before new work starts, so an interruption from here
// on leaves a folder a rerun redoes; carried points and the report page of an earlier run go too
// (this run writes them again when asked to), so none shows results that are no longer there.
void invalidate_previous(const std::string& folder) {
  std::error_code error;
  for (const char* name : {OutputNames::stats, OutputNames::error, OutputNames::carried}) {
    fs::remove(fs::path(folder) / name, error);
    if (error)
      throw CliError(exit_output, "Cannot remove '" + (fs::path(folder) / name).string() +
                                      "': " + error.message());
  }
  // An old page goes the same way, but what stands in its place that is no file of ours (a
  // folder, say) never stops a registration: writing the new page is what fails, as a warning.
  const fs::path page = fs::path(folder) / OutputNames::report;
  if (fs::is_regular_file(fs::symlink_status(page, error))) fs::remove(page, error);
  meshreg::remove_stale_temporaries(folder);
}

json file_json(const InputFile& file) {
  return {{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}};
}

json input_json(const InputFile& file, const MeshFileContents& mesh) {
  json entry = file_json(file);
  entry["vertices"] = mesh.positions.rows();
  entry["triangles"] = mesh.faces.rows();
  return entry;
}

json matrix_json(const Eigen::Matrix4d& matrix) {
  json rows = json::array();
  // Each row goes in as an array of its own, which gives four arrays of four numbers, row by row
  // whatever the storage order of the matrix.
  for (int r = 0; r < 4; ++r)
    rows.push_back({matrix(r, 0), matrix(r, 1), matrix(r, 2), matrix(r, 3)});
  return rows;
}

// A summary value as JSON's number, text or list of texts; an absent text as null.
json summary_json(const meshreg::ResultValue& value) {
  return std::visit(
      [](auto v) -> json {
        using Value = decltype(v);
        if constexpr (std::is_same_v<Value, meshreg::OptionalText>) {
          return v.text->empty() ? json(nullptr) : json(*v.text);
        } else if constexpr (std::is_pointer_v<Value> && !std::is_same_v<Value, const char*>) {
          return *v;
        } else {
          return v;
        }
      },
      value);
}

json stage_json(const meshreg::RegistrationResult& result, double seconds, bool nonrigid) {
  json rounds = json::array();
  for (const auto& record : result.iterations) {
    json round = json::object();
    // Numbers, whole numbers and flags as JSON's; a NaN (an rms with every weight 0) as null.
    for (const meshreg::RecordField* field : meshreg::stage_record_fields(nonrigid))
      std::visit([&](auto member) { round[field->name] = record.*member; }, field->member);
    rounds.push_back(round);
  }
  json stage = {{"rounds", result.iterations.size()},
                {"seconds", seconds},
                {"transformation", matrix_json(result.transformation)},
                {"iterations", rounds}};
  for (const meshreg::ResultField& field : meshreg::result_fields())
    stage[field.name] = summary_json(field.value(result));
  return stage;
}

json outputs_json(bool carried, const std::string& registered) {
  json outputs = {{"registered", registered},
                  {"transformation", OutputNames::transformation},
                  {"distances", OutputNames::distances},
                  {"correspondences", OutputNames::correspondences}};
  if (carried) outputs["carried"] = OutputNames::carried;
  return outputs;
}

// The 95th percentile is NaN (written as null) when a distance is not finite, which has no rank.
double percentile_95(const Eigen::VectorXd& distances) {
  if (!distances.allFinite()) return std::numeric_limits<double>::quiet_NaN();
  return summarise_distances(distances).p95;
}

json distance_summary(const Eigen::VectorXd& distances) {
  if (distances.size() == 0) return json::object();
  return {{"mean", distances.mean()},
          {"rms", std::sqrt(distances.squaredNorm() / static_cast<double>(distances.size()))},
          {"p95", percentile_95(distances)},
          {"max", distances.maxCoeff()}};
}

// Each output's SHA-256 as written, so that a rerun can tell these files from any others.
json output_hashes(const std::string& folder, bool carried, const std::string& registered) {
  json hashes = json::object();
  for (const char* name : result_files(carried, registered.c_str()))
    hashes[name] = inspect_input((fs::path(folder) / name).string(), "output").sha256;
  return hashes;
}

// Held until the run ends: nobody else writes into the folder meanwhile.
FolderLock lock_folder(const RegisterRequest& request) {
  FolderLock lock = request.lock_descriptor >= 0
                        ? FolderLock::adopt(request.out_folder, request.lock_descriptor)
                        : FolderLock::try_lock(request.out_folder);
  if (!lock.held()) throw CliError(exit_output, folder_busy_text(request.out_folder));
  return lock;
}

std::string count_text(const meshreg::RegistrationResult& result, bool nonrigid) {
  int rounds = 0;
  for (const auto& record : result.iterations) rounds += record.affine ? 0 : 1;
  const char* unit =
      nonrigid ? (rounds == 1 ? "step" : "steps") : (rounds == 1 ? "round" : "rounds");
  return std::to_string(rounds) + " " + unit;
}

std::string stage_summary(const char* name, const meshreg::RegistrationResult& result,
                          bool nonrigid) {
  return std::string(name) + " " + meshreg::stop_reason_text(result.stop_reason) + " (" +
         count_text(result, nonrigid) + ")";
}

std::string run_summary(const std::vector<std::string>& stages, double inlier_share,
                        const Eigen::VectorXd& distances, const std::string& units) {
  std::string text;
  for (const std::string& stage : stages) text += (text.empty() ? "" : ", ") + stage;
  char numbers[200];
  std::snprintf(numbers, sizeof numbers, "; inliers %.1f %%", 100.0 * inlier_share);
  text += numbers;
  if (distances.size() > 0) {
    std::snprintf(numbers, sizeof numbers, "; mean distance %.4g %s (max %.4g %s)",
                  distances.mean(), units.c_str(), distances.maxCoeff(), units.c_str());
    text += numbers;
  }
  return text;
}

}  // namespace

ScanResult register_scan(const RegisterRequest& request) {
  const Clock::time_point start = Clock::now();
  const EngineSettings& settings = request.settings;
  const InputFile template_file = inspect_input(request.template_path, "template");
  const InputFile target_file = inspect_input(request.target_path, "target");
  const bool carry = !request.carry_path.empty();
  std::optional<InputFile> carry_file;
  if (carry) carry_file = inspect_input(request.carry_path, "carried points");
  const bool guided = !request.landmarks_path.empty();
  std::optional<InputFile> landmarks_file;
  if (guided) landmarks_file = inspect_input(request.landmarks_path, "landmarks");
  json identity =
      scan_identity(settings, template_file, target_file, carry ? &*carry_file : nullptr,
                    guided ? &*landmarks_file : nullptr);
  // Another mesh file is another output (the default one leaves the record as it was).
  if (request.registered_name != OutputNames::registered)
    identity["registered"] = request.registered_name;

  prepare_folder(request.out_folder);
  const FolderLock lock = lock_folder(request);
  if (!request.force &&
      outputs_up_to_date(request.out_folder, identity, carry, request.registered_name.c_str())) {
    // The same inputs and options fail the same way: said again, not run again.
    const RecordedFailure recorded = recorded_failure(request.out_folder);
    if (!recorded.stage.empty()) return {ScanOutcome::failed, recorded.stage, recorded.failure, ""};
    return {ScanOutcome::up_to_date, "", "", ""};
  }

  const MeshFileContents floating = read_mesh_file(request.template_path, "template");
  const MeshFileContents target = read_mesh_file(request.target_path, "target");
  MeshFileContents carried;
  if (carry) {
    carried = read_points_file(request.carry_path, "carried points");
    // Refused before the registration runs, not after.
    if (!carried.positions.allFinite())
      throw CliError(exit_input, "Cannot use carried points '" + request.carry_path +
                                     "': a coordinate is NaN or Inf.");
  }
  meshreg::Landmarks landmarks;
  if (guided)
    landmarks = read_landmarks_file(request.landmarks_path, floating.positions, floating.faces);
  const meshreg::Landmarks* given_landmarks = guided ? &landmarks : nullptr;
  const double read_seconds = seconds_since(start);
  invalidate_previous(request.out_folder);

  json timings = {{"inspect_and_read", read_seconds}};
  json stages = json::object();
  Progress progress(request.progress, request.units);
  meshreg::VertexMatrix vertices = floating.positions;
  meshreg::VertexMatrix rigid_vertices = floating.positions;
  Eigen::Matrix4d transformation = Eigen::Matrix4d::Identity();
  // Of the last round that ran; without any round every vertex counts as an inlier.
  meshreg::WeightVector inlier_weights;
  ScanResult scan;
  auto note_failure = [&](const char* stage, const meshreg::RegistrationResult& result) {
    if (result.stop_reason != meshreg::StopReason::failed) return false;
    scan.outcome = ScanOutcome::failed;
    scan.failed_stage = stage;
    scan.failure = result.failure;
    return true;
  };
  double inlier_share = 1.0;
  std::vector<std::string> stage_summaries;
  // The target's preparation and the distances at the end run on the threads the stages were
  // given (--threads 1 is one thread throughout); without a count, on the default.
  const meshreg::ScopedThreadCount thread_count(
      std::max(settings.rigid.threads, settings.nonrigid.threads));
  try {
    Clock::time_point step = Clock::now();
    const meshreg::PreparedTarget prepared(target.positions, target.faces, "registration");
    timings["prepare_target"] = seconds_since(step);
    if (runs_rigid(settings.stage)) {
      step = Clock::now();
      meshreg::RigidOptions options = settings.rigid;
      // For the start line (the engine's lines, warnings included, go through the progress
      // display); the rounds come through the callback.
      options.verbose = true;
      const meshreg::IterationCallback callback =
          progress.stage("rigid", settings.rigid.iterations);
      if (options.global_start && !guided) progress.start_search();
      const meshreg::RegistrationResult rigid = meshreg::register_rigid(
          vertices, floating.faces, prepared, options, callback, given_landmarks, &progress);
      const double seconds = seconds_since(step);
      stages["rigid"] = stage_json(rigid, seconds, false);
      timings["rigid"] = seconds;
      vertices = rigid.vertices;
      rigid_vertices = rigid.vertices;
      transformation = rigid.transformation;
      if (!rigid.iterations.empty()) {
        inlier_weights = rigid.inlier_weights;
        inlier_share = rigid.inlier_share;
      }
      stage_summaries.push_back(stage_summary("rigid", rigid, false));
      note_failure("rigid", rigid);
    }
    // A failed stage ends the registration: the next would start from a pose known to be wrong.
    if (runs_nonrigid(settings.stage) && scan.outcome != ScanOutcome::failed) {
      step = Clock::now();
      const meshreg::RegistrationResult nonrigid = meshreg::register_nonrigid(
          vertices, floating.faces, prepared, settings.nonrigid,
          progress.stage("nonrigid", settings.nonrigid.iterations, settings.nonrigid.affine_rounds),
          given_landmarks, &progress);
      const double seconds = seconds_since(step);
      stages["nonrigid"] = stage_json(nonrigid, seconds, true);
      timings["nonrigid"] = seconds;
      vertices = nonrigid.vertices;
      if (!nonrigid.iterations.empty()) {
        inlier_weights = nonrigid.inlier_weights;
        inlier_share = nonrigid.inlier_share;
      }
      stage_summaries.push_back(stage_summary("nonrigid", nonrigid, true));
      note_failure("nonrigid", nonrigid);
    }
  } catch (const meshreg::RegistrationError& error) {
    progress.finish();
    rethrow_engine_error(error);
  }
  progress.finish();

  // The closest surface points give the distances too (the same query, the same bits).
  Clock::time_point step = Clock::now();
  const meshreg::DenseCorrespondences correspondences =
      meshreg::dense_correspondences(vertices, target.positions, target.faces,
                                     inlier_weights.size() > 0 ? &inlier_weights : nullptr);
  const Eigen::VectorXd& distances = correspondences.distances;
  timings["distances"] = seconds_since(step);

  meshreg::VertexMatrix carried_positions;
  if (carry) {
    step = Clock::now();
    try {
      carried_positions = meshreg::carry_over(carried.positions, transformation, rigid_vertices,
                                              vertices, floating.faces, settings.nonrigid);
    } catch (const meshreg::RegistrationError& error) {
      rethrow_engine_error(error);
    }
    timings["carry_over"] = seconds_since(step);
  }

  step = Clock::now();
  const std::string& folder = request.out_folder;
  const meshreg::VertexMatrix normals = meshreg::vertex_normals(vertices, floating.faces);
  write_mesh_file((fs::path(folder) / request.registered_name).string(), vertices, floating.faces,
                  &normals);
  write_output_text(folder, OutputNames::transformation, transformation_text(transformation));
  write_output_text(folder, OutputNames::distances, distances_text(distances));
  write_output_text(folder, OutputNames::correspondences, correspondences_text(correspondences));
  if (carry) {
    // A carried mesh keeps its faces and gets the normals of its new shape; points get none.
    const bool mesh = carried.faces.rows() > 0;
    const meshreg::VertexMatrix carried_normals =
        mesh ? meshreg::vertex_normals(carried_positions, carried.faces) : meshreg::VertexMatrix();
    write_mesh_file((fs::path(folder) / OutputNames::carried).string(), carried_positions,
                    carried.faces, mesh ? &carried_normals : nullptr);
  }
  timings["write"] = seconds_since(step);
  timings["total"] = seconds_since(start);

  json inputs = {{"template", input_json(template_file, floating)},
                 {"target", input_json(target_file, target)}};
  if (carry) inputs["carried"] = input_json(*carry_file, carried);
  if (guided) {
    inputs["landmarks"] = file_json(*landmarks_file);
    inputs["landmarks"]["landmarks"] = landmarks.targets.rows();
  }
  const json stats = {
      {"program", "meshreg"},
      {"version", meshreg::version()},
      {"identity", identity},
      {"stage", stage_name(settings.stage)},
      {"outcome", scan.outcome == ScanOutcome::failed ? "failed" : "registered"},
      {"failed_stage", scan.failed_stage.empty() ? json(nullptr) : json(scan.failed_stage)},
      {"options", options_json(settings, true)},
      {"inputs", inputs},
      {"outputs", outputs_json(carry, request.registered_name)},
      {"output_sha256", output_hashes(folder, carry, request.registered_name)},
      {"distance_to_target", distance_summary(distances)},
      {"stages", stages},
      {"timings", timings},
  };
  // File names need not be UTF-8; JSON text must be, so stray bytes are shown as U+FFFD.
  write_output_text(folder, OutputNames::stats,
                    stats.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  scan.summary = run_summary(stage_summaries, inlier_share, distances, request.units);
  return scan;
}

}  // namespace meshreg::cli
