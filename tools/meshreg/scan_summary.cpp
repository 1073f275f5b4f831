/*
 * Reduces a scan's folder to one row with a verdict, and a set of rows to a tab-separated table.
 * summarize_scan passes a parsed stats.json to read_stats, which has read_stage judge each stage
 * present; both fill the same ScanSummary, so warnings add up across stages. error.txt is looked
 * at last and overrides the verdict. Numbers that are absent travel as NaN and come out as empty
 * fields in the table.
 */
#include "scan_summary.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine_settings.h"
#include "meshreg/engine/run_warnings.h"
#include "scan_outputs.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double not_recorded = std::numeric_limits<double>::quiet_NaN();

// Returns false only when the path is not a regular file. An empty file gives true with empty
// text, so an empty error.txt still marks the scan as failed.
bool read_text(const fs::path& path, std::string& text) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  text = buffer.str();
  return true;
}

// Also covers null, which is how the JSON library writes NaN and infinity, so a non-finite number
// in the record comes back as NaN.
double number_or_nan(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return not_recorded;
  return object[key].get<double>();
}

// What follows "meshreg: " on the error's first line that says why, for the table.
std::string error_reason(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string first;
  // The lines "loading" and "meshreg: bad mesh" give "bad mesh"; 9 is the length of the prefix.
  // Without a prefixed line the first non-empty one is returned.
  while (std::getline(lines, line)) {
    if (first.empty() && !line.empty()) first = line;
    if (line.rfind("meshreg: ", 0) == 0) return line.substr(9);
  }
  return first.empty() ? "error.txt gives no reason" : first;
}

// Judges one stage's record; returns false when the stage did not finish.
bool read_stage(const std::string& stage, const json& record, ScanSummary& row) {
  // A missing or non-text stop reason becomes "unrecorded", which matches none of the accepted
  // reasons below and so fails the stage.
  const std::string reason =
      record.is_object() && record.contains("stop_reason") && record["stop_reason"].is_string()
          ? record["stop_reason"].get<std::string>()
          : std::string("unrecorded");
  row.stop_reasons.emplace_back(stage, reason);
  const double share = number_or_nan(record, "inlier_share");
  row.inlier_shares.emplace_back(stage, share);
  // The row may already hold warnings of an earlier stage; this count lets the iteration cap check
  // below see whether this stage added any.
  const std::size_t earlier_warnings = row.warnings.size();
  bool warned_low_share = false;
  if (record.is_object() && record.contains("warnings") && record["warnings"].is_array()) {
    for (const json& warning : record["warnings"]) {
      const std::string text = warning.is_string() ? warning.get<std::string>() : warning.dump();
      row.warnings.push_back(stage + ": " + text);
      warned_low_share = warned_low_share || text.find("inlier") != std::string::npos;
    }
  }
  // Records written before the stage warned about it themselves ("... are inliers ..."); a
  // stage that ran no round has no share to judge.
  const bool rounds = record.is_object() && record.contains("rounds") &&
                      record["rounds"].is_number() && record["rounds"].get<double>() > 0;
  // A share equal to the limit passes. A stage warning that mentions "inlier" suppresses this one,
  // so the same finding is not listed twice.
  if (rounds && std::isfinite(share) && share < meshreg::low_inlier_share && !warned_low_share)
    row.warnings.push_back(stage + ": inlier share " + number_text(share) + " is below " +
                           number_text(meshreg::low_inlier_share));
  // The cap gets its own warning only when the stage has no other, and this test must follow the
  // share check, whose warning counts too.
  if (reason == "iteration cap" && row.warnings.size() == earlier_warnings)
    row.warnings.push_back(stage + ": stopped at the iteration cap");
  if (reason == "converged" || reason == "completed" || reason == "iteration cap") return true;
  if (row.problem.empty())
    row.problem = reason == "failed" ? "the " + stage + " stage failed"
                                     : "the " + stage + " stage ended with '" + reason + "'";
  return false;
}

void read_stats(const json& stats, ScanSummary& row) {
  bool finished = true;
  if (!stats.contains("stages") || !stats["stages"].is_object() || stats["stages"].empty()) {
    row.problem = "stats.json records no stage";
    finished = false;
  } else {
    // Stages in the order they run, whatever order the record keeps.
    for (const char* stage : {"rigid", "nonrigid"}) {
      // read_stage stands left of && so that the nonrigid stage is read even after the rigid one
      // failed; swapped, its stop reason and warnings would be missing from the row.
      if (stats["stages"].contains(stage))
        finished = read_stage(stage, stats["stages"][stage], row) && finished;
    }
  }
  const json distances = stats.value("distance_to_target", json::object());
  row.distance_mean = number_or_nan(distances, "mean");
  row.distance_p95 = number_or_nan(distances, "p95");
  row.seconds = number_or_nan(stats.value("timings", json::object()), "total");
  // The mean is NaN when any distance is; an empty record means a template without vertices.
  if (finished && distances.is_object() && !distances.empty() &&
      !std::isfinite(row.distance_mean)) {
    row.problem = "the distances to the target are not finite";
    finished = false;
  }
  if (!finished)
    row.verdict = ScanVerdict::failed;
  else
    row.verdict = row.warnings.empty() ? ScanVerdict::registered : ScanVerdict::warned;
}

std::string field(std::string text) {
  // The cast keeps UTF-8 text whole: where char is signed, bytes from 0x80 up would be negative
  // and pass the < 0x20 test.
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

std::string number_field(double value) {
  return std::isfinite(value) ? number_text(value) : "";
}

}  // namespace

const char* verdict_text(ScanVerdict verdict) {
  switch (verdict) {
    case ScanVerdict::registered:
      return "registered";
    case ScanVerdict::warned:
      return "warned";
    case ScanVerdict::failed:
      return "failed";
    case ScanVerdict::missing:
      break;
  }
  return "missing";
}

ScanSummary summarize_scan(const std::string& folder, const std::string& id) {
  ScanSummary row;
  row.id = id;
  std::string text;
  if (read_text(fs::path(folder) / OutputNames::stats, text)) {
    const json stats = json::parse(text, nullptr, false);
    if (stats.is_discarded() || !stats.is_object()) {
      row.verdict = ScanVerdict::failed;
      row.problem = "stats.json does not parse";
    } else {
      read_stats(stats, row);
    }
  }
  // Read after stats.json so that it wins: verdict and problem are replaced, while the numbers and
  // warnings from the record stay in the row.
  if (read_text(fs::path(folder) / OutputNames::error, text)) {
    row.verdict = ScanVerdict::failed;
    row.problem = error_reason(text);
  }
  return row;
}

std::string summary_table(const std::vector<ScanSummary>& rows) {
  std::string table =
      "id\tstatus\tstop_reasons\tinlier_shares\tdistance_mean\tdistance_p95\tseconds\twarnings\t"
      "problem\n";
  for (const ScanSummary& row : rows) {
    std::string reasons;
    for (const auto& [stage, reason] : row.stop_reasons)
      reasons += (reasons.empty() ? "" : ",") + stage + "=" + reason;
    std::string shares;
    for (const auto& [stage, share] : row.inlier_shares)
      shares += (shares.empty() ? "" : ",") + stage + "=" + number_field(share);
    std::string warnings;
    for (const std::string& warning : row.warnings)
      warnings += (warnings.empty() ? "" : " | ") + warning;
    // Control characters are replaced after joining, so a tab or line break inside a reason or
    // warning cannot shift the columns.
    table += field(row.id) + '\t' + verdict_text(row.verdict) + '\t' + field(reasons) + '\t' +
             field(shares) + '\t' + number_field(row.distance_mean) + '\t' +
             number_field(row.distance_p95) + '\t' + number_field(row.seconds) + '\t' +
             field(warnings) + '\t' + field(row.problem) + '\n';
  }
  return table;
}

void write_summary(const std::string& root, const std::vector<ScanSummary>& rows) {
  write_output_text(root, "summary.tsv", summary_table(rows));
}

}  // namespace meshreg::cli
