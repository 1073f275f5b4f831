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
#include "scan_summary.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Points of the registered template in a thumbnail.
constexpr Eigen::Index thumbnail_points = 400;

struct Row {
  json entry;
  meshreg::VertexMatrix sample;  // a few registered vertices
  Eigen::VectorXd sample_distances;
};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

json number_or_null(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

// A few registered vertices and their distances, for the thumbnail; none when the folder's
// meshes cannot be read.
void read_sample(const BatchScan& scan, Row& row) {
  try {
    const MeshFileContents registered = read_mesh_file(
        (fs::path(scan.folder) / OutputNames::registered).string(), "registered template");
    const Eigen::VectorXd distances = read_distances_file(scan.folder, registered.positions.rows());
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
  } catch (const CliError&) {
    row.sample.resize(0, 3);
  }
}

// The scan as the batch judges it (the same verdict and fields as summary.tsv), with a link to
// its page (else its error.txt or stats.json) and, when it has results, a thumbnail's points.
Row scan_row(const BatchScan& scan) {
  const ScanSummary summary = summarize_scan(scan.folder, scan.id);
  Row row;
  json stops = json::array();
  for (const auto& [stage, reason] : summary.stop_reasons) stops.push_back(stage + ": " + reason);
  json shares = json::object();
  for (const auto& [stage, share] : summary.inlier_shares) shares[stage] = number_or_null(share);
  json warnings = json::array();
  if (!summary.problem.empty()) warnings.push_back(summary.problem);
  for (const std::string& warning : summary.warnings) warnings.push_back(warning);
  json link = nullptr;
  for (const char* name : {OutputNames::report, OutputNames::error, OutputNames::stats}) {
    if (is_file(fs::path(scan.folder) / name)) {
      link = name;
      break;
    }
  }
  row.entry = {{"id", scan.id},
               {"state", verdict_text(summary.verdict)},
               {"stop_reasons", stops},
               {"inlier_share", shares},
               {"distance",
                {{"mean", number_or_null(summary.distance_mean)},
                 {"p95", number_or_null(summary.distance_p95)}}},
               {"seconds", number_or_null(summary.seconds)},
               {"warnings", warnings},
               {"link", link},
               {"thumbnail", nullptr}};
  if (summary.verdict != ScanVerdict::missing &&
      is_file(fs::path(scan.folder) / OutputNames::stats))
    read_sample(scan, row);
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
  for (const Row& row : rows) {
    const json& value = row.entry["distance"]["p95"];
    if (row.sample.rows() > 0 && value.is_number()) p95(n++) = value.get<double>();
  }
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

}  // namespace meshreg::cli
