#pragma once

// The files one registered scan leaves in its folder, and the record that tells a rerun whether
// they are still up to date. stats.json is written last: its presence says the scan is complete.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine_settings.h"
#include "input_file.h"
#include "meshreg/core/matrix_types.h"
#include "meshreg/mesh/dense_correspondences.h"

namespace meshreg::cli {

struct OutputNames {
  static constexpr const char* registered = "registered.ply";
  static constexpr const char* transformation = "transformation.txt";
  static constexpr const char* distances = "distances.txt";
  static constexpr const char* correspondences = "correspondences.tsv";
  static constexpr const char* carried = "carried.ply";  // only with --carry
  static constexpr const char* stats = "stats.json";
  static constexpr const char* error = "error.txt";
  static constexpr const char* report = "report.html";  // only with --report, after stats.json
};

// What decides a scan's result: program version, stages, options (thread counts left out, they
// change nothing), both inputs' SHA-256 and, when given, the landmarks file's and the file's of
// the points carried over.
nlohmann::json scan_identity(const EngineSettings& settings, const InputFile& template_file,
                             const InputFile& target_file, const InputFile* carry_file = nullptr,
                             const InputFile* landmarks_file = nullptr);

// The files a complete folder holds besides stats.json (`registered`: the registered mesh's name).
std::vector<const char*> result_files(bool carried,
                                      const char* registered = OutputNames::registered);

// True when `folder` holds every output (carried.ply too when `carried`) and a stats.json whose
// identity equals `identity` and whose SHA-256 of every output matches the file there now.
bool outputs_up_to_date(const std::string& folder, const nlohmann::json& identity, bool carried,
                        const char* registered = OutputNames::registered);

// The first stage that folder's stats.json records as failed, and the warning that ended it;
// an empty stage when none failed (or the record does not parse).
struct RecordedFailure {
  std::string stage;
  std::string failure;
};
RecordedFailure recorded_failure(const std::string& folder);

// The registered mesh's file name a folder's stats.json records (register --format or a
// mesh-named --out); registered.ply when it records none or a name that is not a plain file
// name in the folder.
std::string registered_file_name(const nlohmann::json& stats);

// The 4 x 4 matrix as four lines of four numbers, each reading back exactly.
std::string transformation_text(const Eigen::Matrix4d& transformation);

// One distance per line, each reading back exactly.
std::string distances_text(const Eigen::VectorXd& distances);

// A header line, then one line per registered vertex: vertex, triangle (-1 for none), the three
// barycentric weights, distance (each reading back exactly) and matched (0 or 1), tab-separated.
std::string correspondences_text(const meshreg::DenseCorrespondences& correspondences);

// Writes `folder`/`name` atomically; throws CliError (output) when that fails.
void write_output_text(const std::string& folder, const char* name, const std::string& text);

}  // namespace meshreg::cli
