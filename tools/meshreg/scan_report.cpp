/*
 * Builds one HTML page from a registered scan's folder and the inputs its stats.json names.
 * write_scan_report loads stats.json first, because that record names the registered mesh, whose
 * vertex count in turn fixes how many distances are expected. Inputs go through unchanged_input,
 * which accepts a file only while its SHA-256 equals the recorded one. Reasons for leaving
 * something out collect in one shared list of notes, which becomes part of the page's data.
 */
#include "scan_report.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "cli_error.h"
#include "display_mesh.h"
#include "input_file.h"
#include "landmarks_file.h"
#include "mesh_files.h"
#include "meshreg/engine/landmarks.h"
#include "report_assets.h"
#include "report_page.h"
#include "scan_folder.h"
#include "scan_outputs.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using meshreg::VertexMatrix;
using nlohmann::json;

// Walks from stats through "inputs" and the role to "path", checking at each level that the key
// exists, so a record of another shape gives an empty string rather than an exception.
std::string input_path(const json& stats, const char* role) {
  const json* entry = &stats;
  for (const char* key : {"inputs", role, "path"}) {
    if (!entry->is_object() || !entry->contains(key)) return "";
    entry = &(*entry)[key];
  }
  return entry->is_string() ? entry->get<std::string>() : "";
}

// The input file `role` as it was when registered, or nothing (with a note saying why).
std::optional<std::string> unchanged_input(const json& stats, const char* role,
                                           std::vector<std::string>& notes) {
  const std::string path = input_path(stats, role);
  // A role the record does not name yields nothing and adds no note, so a scan registered without
  // landmarks gets no remark about them.
  if (path.empty()) return std::nullopt;
  try {
    const InputFile file = inspect_input(path, role);
    // Both keys are sure to exist, since input_path has just found a path beneath them.
    const json& recorded = stats["inputs"][role];
    if (!recorded.contains("sha256") || recorded["sha256"] != file.sha256) {
      notes.push_back(std::string("the ") + role + " '" + path +
                      "' has changed since the registration; it is not shown");
      return std::nullopt;
    }
  } catch (const CliError& error) {
    notes.push_back(std::string("the ") + role + " is not shown: " + error.what());
    return std::nullopt;
  }
  return path;
}

json point_rows(const Eigen::Matrix<double, Eigen::Dynamic, 3>& points) {
  json rows = json::array();
  for (Eigen::Index i = 0; i < points.rows(); ++i)
    rows.push_back({points(i, 0), points(i, 1), points(i, 2)});
  return rows;
}

// Where the landmarks sit on the registered template (each anchored on the original template
// and carried along with its corners) and where they belong on the target.
json landmarks_json(const json& stats, const VertexMatrix& registered,
                    std::vector<std::string>& notes) {
  const std::optional<std::string> path = unchanged_input(stats, "landmarks", notes);
  if (!path) return nullptr;
  // The anchors are computed on the original template, so it must be unchanged as well; with other
  // vertices or faces the corner indices would pick the wrong points.
  const std::optional<std::string> template_path = unchanged_input(stats, "template", notes);
  if (!template_path) {
    notes.push_back("the landmarks are not shown without the template they are placed on");
    return nullptr;
  }
  try {
    const MeshFileContents original = read_mesh_file(*template_path, "template");
    const meshreg::Landmarks landmarks =
        read_landmarks_file(*path, original.positions, original.faces);
    const meshreg::LandmarkAnchors anchors =
        meshreg::anchor_landmarks("meshreg", landmarks, original.positions, original.faces);
    Eigen::Matrix<double, Eigen::Dynamic, 3> on_template(anchors.size(), 3);
    // Each landmark is the weighted sum of its three corners, taken from the registered mesh,
    // which must keep the original's vertex numbering. Weights 0.5, 0.25, 0.25 on corners (0,0,0),
    // (4,0,0), (0,4,0) give (1,1,0).
    for (Eigen::Index i = 0; i < anchors.size(); ++i) {
      on_template.row(i).setZero();
      for (int k = 0; k < 3; ++k)
        on_template.row(i) +=
            anchors.weights(i, k) * registered.row(anchors.corners(i, k)).cast<double>();
    }
    return {{"template", point_rows(on_template)}, {"target", point_rows(landmarks.targets)}};
  } catch (const std::exception& error) {
    notes.push_back(std::string("the landmarks are not shown: ") + error.what());
    return nullptr;
  }
}

// Length of the bounding box's diagonal: extents of 3, 4 and 12 give 13.
double diagonal(const VertexMatrix& vertices) {
  return (vertices.colwise().maxCoeff() - vertices.colwise().minCoeff()).cast<double>().norm();
}

}  // namespace

void write_scan_report(const std::string& folder) {
  const json stats = read_stats_file(folder);
  const MeshFileContents registered = read_mesh_file(
      (fs::path(folder) / registered_file_name(stats)).string(), "registered template");
  const Eigen::VectorXd distances = read_distances_file(folder, registered.positions.rows());

  std::vector<std::string> notes;
  json target = nullptr;
  double scale = diagonal(registered.positions);
  if (const std::optional<std::string> path = unchanged_input(stats, "target", notes)) {
    const MeshFileContents mesh = read_mesh_file(*path, "target");
    target = display_mesh(mesh.positions, mesh.faces, nullptr);
    scale = diagonal(mesh.positions);
  } else {
    notes.push_back("percentages are of the registered template's diagonal");
  }
  const std::string name = folder_name(folder);
  // Order matters: landmarks_json may append to notes while this braced list is evaluated from
  // left to right, so the "notes" entry must stay after "landmarks" or those remarks would be
  // lost.
  const json data = {
      {"name", name},
      {"stats", stats},
      {"template", display_mesh(registered.positions, registered.faces, &distances)},
      {"target", target},
      {"landmarks", landmarks_json(stats, registered.positions, notes)},
      {"distance", summary_json(summarise_distances(distances))},
      {"diagonal", scale},
      {"display_limit", display_vertex_limit},
      {"notes", notes},
  };
  write_report_file((fs::path(folder) / OutputNames::report).string(),
                    report_html(report_asset_scan_page(), "meshreg: " + name, data));
}

}  // namespace meshreg::cli
