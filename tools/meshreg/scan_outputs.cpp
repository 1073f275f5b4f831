/*
 * Turns one scan's results into text files in its folder and decides from that folder whether the
 * scan can be skipped on a rerun. scan_identity gathers what the result depends on;
 * outputs_up_to_date compares that with the identity stored in stats.json, then hashes the files
 * result_files lists. Where stats.json is opened here it is parsed without exceptions, so a
 * missing or unparsable record counts as out of date, or as no recorded failure. The text builders
 * do no I/O; write_output_text puts a finished string on disk.
 */
#include "scan_outputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "cli_error.h"
#include "cli_error_text.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/version.h"
#include "meshreg/io/atomic_file.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

}  // namespace

nlohmann::json scan_identity(const EngineSettings& settings, const InputFile& template_file,
                             const InputFile& target_file, const InputFile* carry_file,
                             const InputFile* landmarks_file) {
  nlohmann::json identity = {{"version", meshreg::version()},
                             {"stage", stage_name(settings.stage)},
                             {"options", options_json(settings, false)},
                             {"template_sha256", template_file.sha256},
                             {"target_sha256", target_file.sha256}};
  // A key exists only when its file was given, so a run with landmarks never equals a stored
  // identity without them, even if all else matches.
  if (carry_file != nullptr) identity["carry_sha256"] = carry_file->sha256;
  if (landmarks_file != nullptr) identity["landmarks_sha256"] = landmarks_file->sha256;
  return identity;
}

// The list holds the pointer `registered` itself, not a copy of the text, so the caller's string
// must outlive the returned names.
std::vector<const char*> result_files(bool carried, const char* registered) {
  std::vector<const char*> names = {registered, OutputNames::transformation, OutputNames::distances,
                                    OutputNames::correspondences};
  if (carried) names.push_back(OutputNames::carried);
  return names;
}

// Cheap checks come first: the presence of each file, then the identity, and only then the hashing
// of every output.
bool outputs_up_to_date(const std::string& folder, const nlohmann::json& identity, bool carried,
                        const char* registered) {
  const fs::path root(folder);
  std::error_code error;
  std::vector<const char*> names = result_files(carried, registered);
  names.push_back(OutputNames::stats);
  for (const char* name : names) {
    if (!fs::is_regular_file(root / name, error)) return false;
  }
  std::ifstream stream(root / OutputNames::stats, std::ios::binary);
  const nlohmann::json stats = nlohmann::json::parse(stream, nullptr, false);
  // A file that does not parse (edited, or from another program) means: do the scan again.
  if (stats.is_discarded() || !stats.is_object() || !stats.contains("identity")) return false;
  // operator[] on a const json needs an existing key, which the contains test above guarantees.
  // Objects compare by keys and values, whatever order the file has them in.
  if (stats["identity"] != identity) return false;
  // Every output must be the very file this record's run wrote; a record without the hashes
  // cannot vouch for its outputs.
  const json hashes = stats.value("output_sha256", json());
  if (!hashes.is_object()) return false;
  for (const char* name : result_files(carried, registered)) {
    if (!hashes.contains(name) || !hashes[name].is_string()) return false;
    try {
      if (inspect_input((root / name).string(), "output").sha256 != hashes[name].get<std::string>())
        return false;
    } catch (const CliError&) {
      return false;  // unreadable: registered again, and the write then says what is wrong
    }
  }
  return true;
}

RecordedFailure recorded_failure(const std::string& folder) {
  std::ifstream stream(fs::path(folder) / OutputNames::stats, std::ios::binary);
  const json stats = json::parse(stream, nullptr, false);
  if (stats.is_discarded() || !stats.is_object() || !stats.contains("stages") ||
      !stats["stages"].is_object())
    return {};
  // Stages are tried in running order, so when both failed the rigid one is reported. A stage
  // absent from the record comes back as null and is skipped before value() could throw on it.
  for (const char* stage : {"rigid", "nonrigid"}) {
    const json record = stats["stages"].value(stage, json());
    if (!record.is_object() || record.value("stop_reason", "") != "failed") continue;
    const json failure = record.value("failure", json());
    return {stage, failure.is_string() ? failure.get<std::string>() : "see stats.json"};
  }
  return {};
}

std::string registered_file_name(const nlohmann::json& stats) {
  const json outputs = stats.is_object() ? stats.value("outputs", json()) : json();
  const json name = outputs.is_object() ? outputs.value("registered", json()) : json();
  if (!name.is_string()) return OutputNames::registered;
  // Only a file of the folder itself: a record never sends a reader elsewhere.
  const std::string text = name.get<std::string>();
  // For example "scan.obj" is kept, while "sub/scan.obj", ".." and an empty name fall back to
  // registered.ply. Both kinds of slash are refused on every platform.
  const bool plain = !text.empty() && text != "." && text != ".." &&
                     text.find_first_of("/\\") == std::string::npos;
  return plain ? text : OutputNames::registered;
}

std::string transformation_text(const Eigen::Matrix4d& transformation) {
  std::string text;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) text += (c ? " " : "") + number_text(transformation(r, c));
    text += '\n';
  }
  return text;
}

std::string distances_text(const Eigen::VectorXd& distances) {
  std::string text;
  // Only an estimate that saves regrowth: 1000 distances reserve 24000 bytes, and longer text
  // still fits because the string grows.
  text.reserve(static_cast<std::size_t>(distances.size()) * 24);
  for (Eigen::Index i = 0; i < distances.size(); ++i) text += number_text(distances(i)) + '\n';
  return text;
}

std::string correspondences_text(const meshreg::DenseCorrespondences& correspondences) {
  std::string text =
      "vertex\ttriangle\tbarycentric_0\tbarycentric_1\tbarycentric_2\tdistance\tmatched\n";
  // The triangle count sets the number of rows; barycentric, distances and matched are read with
  // the same index and must be at least as long.
  const Eigen::Index n = correspondences.triangles.size();
  text.reserve(text.size() + static_cast<std::size_t>(n) * 96);
  for (Eigen::Index i = 0; i < n; ++i) {
    text += std::to_string(i) + '\t' + std::to_string(correspondences.triangles(i));
    for (int k = 0; k < 3; ++k) text += '\t' + number_text(correspondences.barycentric(i, k));
    text += '\t' + number_text(correspondences.distances(i));
    text += correspondences.matched(i) ? "\t1\n" : "\t0\n";
  }
  return text;
}

void write_output_text(const std::string& folder, const char* name, const std::string& text) {
  try {
    meshreg::write_file_atomically(
        (fs::path(folder) / name).string(), "meshreg", [&](std::ostream& stream) {
          stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        });
  } catch (const meshreg::RegistrationError& error) {
    // Only RegistrationError is turned into the output exit code; other exceptions pass through
    // unchanged.
    throw CliError(exit_output, cli_error_text(error));
  }
}

}  // namespace meshreg::cli
