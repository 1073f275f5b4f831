#include "batch_report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "cli_error.h"
#include "mesh_files.h"
#include "report_assets.h"
#include "report_page.h"
#include "scan_folder.h"
#include "scan_outputs.h"

namespace meshreg {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Points of the registered template in a thumbnail.
constexpr Eigen::Index thumbnail_points = 400;

struct Row {
  json entry;
  registration::VertexMatrix sample;  // a few registered vertices
  Eigen::VectorXd sample_distances;
};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string first_line(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::string line;
  std::getline(stream, line);
  return line;
}

bool stage_ended_well(const json& stage) {
  const json reason = stage.value("stop_reason", json());
  return reason == "converged" || reason == "completed";
}

void read_registered(const BatchScan& scan, Row& row) {
  const json stats = read_stats_file(scan.folder);
  const MeshFileContents registered = read_mesh_file(
      (fs::path(scan.folder) / OutputNames::registered).string(), "registered template");
  const Eigen::VectorXd distances = read_distances_file(scan.folder, registered.positions.rows());
  json& entry = row.entry;
  bool failed = false;
  bool warned = false;
  const json stages = stats.value("stages", json::object());
  // In the order they ran.
  for (const char* name : {"rigid", "nonrigid"}) {
    if (!stages.contains(name)) continue;
    const json& stage = stages[name];
    entry["stop_reasons"].push_back(std::string(name) + ": " +
                                    stage.value("stop_reason", std::string("?")));
    entry["inlier_share"][name] = stage.value("inlier_share", json());
    failed = failed || stage.value("stop_reason", std::string()) == "failed";
    warned = warned || !stage_ended_well(stage);
  }
  for (const std::string& warning : stage_warnings(stats)) entry["warnings"].push_back(warning);
  warned = warned || !entry["warnings"].empty();
  entry["state"] = failed ? "failed" : warned ? "warned" : "ok";
  entry["distance"] = summary_json(summarise_distances(distances));
  entry["seconds"] = stats.value("timings", json::object()).value("total", json());
  const bool has_page = is_file(fs::path(scan.folder) / OutputNames::report);
  entry["link"] = has_page ? OutputNames::report : OutputNames::stats;

  const Eigen::Index n = registered.positions.rows();
  const Eigen::Index step =
      std::max<Eigen::Index>(1, (n + thumbnail_points - 1) / thumbnail_points);
  const Eigen::Index taken = (n + step - 1) / step;
  row.sample.resize(taken, 3);
  row.sample_distances.resize(taken);
  for (Eigen::Index i = 0; i < taken; ++i) {
    row.sample.row(i) = registered.positions.row(i * step);
    row.sample_distances(i) = distances(i * step);
  }
}

Row scan_row(const BatchScan& scan) {
  Row row;
  row.entry = {{"id", scan.id},
               {"stop_reasons", json::array()},
               {"inlier_share", json::object()},
               {"distance", json::object()},
               {"seconds", nullptr},
               {"warnings", json::array()},
               {"link", nullptr},
               {"thumbnail", nullptr}};
  const fs::path error_file = fs::path(scan.folder) / OutputNames::error;
  if (is_file(fs::path(scan.folder) / OutputNames::stats)) {
    try {
      read_registered(scan, row);
    } catch (const CliError& error) {
      row.entry["state"] = "failed";
      row.entry["warnings"] = {std::string("its outputs cannot be read: ") + error.what()};
    }
  } else if (is_file(error_file)) {
    row.entry["state"] = "failed";
    row.entry["warnings"].push_back(first_line(error_file));
    row.entry["link"] = OutputNames::error;
  } else {
    row.entry["state"] = "missing";
  }
  return row;
}

// Front view (x right, y up, z depth) in the sample's own box, one byte each, and the distance
// as a byte on the batch's common colour scale.
json thumbnail(const Row& row, double scale) {
  const Eigen::Index n = row.sample.rows();
  const Eigen::RowVector3f low = row.sample.colwise().minCoeff();
  const Eigen::RowVector3f span = row.sample.colwise().maxCoeff() - low;
  const float size = std::max(span.maxCoeff(), 1e-30f);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n) * 4);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      // Centred in the square so the shape keeps its proportions.
      const float t = (row.sample(i, a) - low(a) + 0.5f * (size - span(a))) / size;
      bytes[4 * i + a] = static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(t, 0.0f, 1.0f)));
    }
    const double d = scale > 0 ? row.sample_distances(i) / scale : 0.0;
    bytes[4 * i + 3] = static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(d, 0.0, 1.0)));
  }
  return {{"points", base64(bytes.data(), bytes.size())}};
}

// The top of the thumbnails' colour scale: the 95th percentile of the scans' own 95th
// percentiles, so one wild scan does not wash out the rest.
double common_scale(const std::vector<Row>& rows) {
  Eigen::VectorXd p95(static_cast<Eigen::Index>(rows.size()));
  Eigen::Index n = 0;
  for (const Row& row : rows)
    if (row.sample.rows() > 0) p95(n++) = row.entry["distance"]["p95"].get<double>();
  return summarise_distances(p95.head(n)).p95;
}

}  // namespace

std::vector<BatchScan> scan_folders(const std::string& root) {
  std::vector<BatchScan> scans;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    std::error_code kind;
    if (!entry.is_directory(kind)) continue;
    if (is_file(entry.path() / OutputNames::stats) || is_file(entry.path() / OutputNames::error))
      scans.push_back({entry.path().filename().string(), entry.path().string()});
  }
  if (error) throw CliError(exit_input, "Cannot list '" + root + "': " + error.message());
  std::sort(scans.begin(), scans.end(),
            [](const BatchScan& a, const BatchScan& b) { return a.id < b.id; });
  return scans;
}

void write_batch_report(const std::string& root, const std::vector<BatchScan>& scans) {
  std::vector<Row> rows;
  rows.reserve(scans.size());
  for (const BatchScan& scan : scans) rows.push_back(scan_row(scan));
  const double scale = common_scale(rows);
  json entries = json::array();
  for (Row& row : rows) {
    if (row.sample.rows() > 0) row.entry["thumbnail"] = thumbnail(row, scale);
    entries.push_back(std::move(row.entry));
  }
  const std::string name = folder_name(root);
  const json data = {
      {"name", name}, {"scans", entries}, {"thumbnail_scale", scale}, {"notes", json::array()}};
  write_report_file((fs::path(root) / OutputNames::report).string(),
                    report_html(report_asset_batch_page(), "meshreg batch: " + name, data));
}

}  // namespace meshreg
