/*
 * Reads a scan folder's stats.json and distances back, and condenses distances into mean, median,
 * 95th percentile and maximum. The readers throw CliError with exit_input on a missing or
 * malformed file, so a returned vector holds exactly the requested count of finite values.
 * summarise_distances needs input without NaN, which would break its sort.
 */
#include "scan_folder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "cli_error.h"
#include "scan_outputs.h"

namespace meshreg::cli {

namespace fs = std::filesystem;

nlohmann::json read_stats_file(const std::string& folder) {
  const fs::path path = fs::path(folder) / OutputNames::stats;
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    throw CliError(exit_input, "'" + folder + "' holds no stats.json: not a registered scan.");
  std::ifstream stream(path, std::ios::binary);
  // With exceptions off, malformed or empty text gives a discarded value, caught below.
  const nlohmann::json stats = nlohmann::json::parse(stream, nullptr, false);
  if (stats.is_discarded() || !stats.is_object())
    throw CliError(exit_input, "Cannot read '" + path.string() + "': not a JSON object.");
  return stats;
}

Eigen::VectorXd read_distances_file(const std::string& folder, Eigen::Index count) {
  const fs::path path = fs::path(folder) / OutputNames::distances;
  std::error_code error;
  // Only a regular file: opening a FIFO would wait for a writer.
  if (!fs::is_regular_file(path, error))
    throw CliError(exit_input, "'" + path.string() + "' is missing or not a regular file.");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CliError(exit_input, "Cannot read '" + path.string() + "'.");
  Eigen::VectorXd distances(count);
  std::string line;
  Eigen::Index n = 0;
  while (std::getline(stream, line)) {
    if (line.empty()) continue;
    // strtod does not clear errno on success, so an older ERANGE would refuse a good line.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(line.c_str(), &end);
    // Trailing text is refused: "0.5 mm" stops at the space. The n >= count test must precede the
    // write below, which would otherwise run past the vector.
    if (end == line.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
        n >= count)
      throw CliError(exit_input, "'" + path.string() + "' line " + std::to_string(n + 1) +
                                     ": not one finite distance per registered vertex.");
    distances(n++) = value;
  }
  if (n != count)
    throw CliError(exit_input, "'" + path.string() + "' holds " + std::to_string(n) +
                                   " distances for " + std::to_string(count) + " vertices.");
  return distances;
}

DistanceSummary summarise_distances(const Eigen::VectorXd& distances) {
  DistanceSummary summary;
  const auto n = static_cast<std::size_t>(distances.size());
  // Without values, n - 1 would wrap around and back() would be undefined.
  if (n == 0) return summary;
  std::vector<double> sorted(distances.data(), distances.data() + n);
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: for n = 10, share 0.95 gives ceil(9.5) - 1 = 9, the largest value, and 0.5 gives
  // index 4. Share 0 subtracts nothing, so the index cannot wrap.
  const auto rank = [&](double share) {
    return sorted[std::min(n - 1, static_cast<std::size_t>(std::ceil(share * n)) - (share > 0))];
  };
  summary.mean = distances.mean();
  summary.p50 = rank(0.5);
  summary.p95 = rank(0.95);
  summary.max = sorted.back();
  return summary;
}

nlohmann::json summary_json(const DistanceSummary& summary) {
  return {{"mean", summary.mean}, {"p50", summary.p50}, {"p95", summary.p95}, {"max", summary.max}};
}

std::string folder_name(const std::string& folder) {
  fs::path path = fs::absolute(folder).lexically_normal();
  // A trailing slash leaves the filename empty: "scans/a/" steps up to "scans/a" and yields "a".
  if (path.filename().empty()) path = path.parent_path();
  return path.filename().string();
}

}  // namespace meshreg::cli
