#pragma once

// What a report reads from a scan's folder: stats.json and the per-vertex distances, with the
// summary of the distances that the reports show.

#include <nlohmann/json.hpp>
#include <string>

#include "meshreg/core/matrix_types.h"

namespace meshreg::cli {

struct DistanceSummary {
  double mean = 0, p50 = 0, p95 = 0, max = 0;
};

// The folder's stats.json; throws CliError (input) when it is missing or does not parse as an
// object.
nlohmann::json read_stats_file(const std::string& folder);

// distances.txt, one number per line; throws CliError (input) unless it holds exactly `count`
// finite numbers.
Eigen::VectorXd read_distances_file(const std::string& folder, Eigen::Index count);

// Mean, median, 95th percentile and largest; all 0 for no distances. The percentiles are
// nearest-rank: the smallest distance that at least that share of the vertices do not exceed.
DistanceSummary summarise_distances(const Eigen::VectorXd& distances);

nlohmann::json summary_json(const DistanceSummary& summary);

// The folder's own name ("a/b/" and "a/b/." give "b").
std::string folder_name(const std::string& folder);

}  // namespace meshreg::cli
