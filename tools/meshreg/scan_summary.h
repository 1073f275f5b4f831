#pragma once

// One scan's outcome as its folder tells it: the verdict, each stage's stop reason and inlier
// share, the distances to the target, the time and the warnings, read from stats.json and
// error.txt. A batch judges its scans by it and summary.tsv holds one row of it per scan, so
// results written by older or other runs are judged by the same rules.

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace meshreg::cli {

enum class ScanVerdict {
  registered,  // every stage finished, nothing to warn about
  warned,      // every stage finished, with warnings (iteration cap, low inlier share, ...)
  failed,      // a stage failed or stopped early, the run failed, or the record is unreadable
  missing,     // no result yet: no stats.json and no error.txt
};

const char* verdict_text(ScanVerdict verdict);  // "registered", "warned", "failed", "missing"

struct ScanSummary {
  std::string id;
  ScanVerdict verdict = ScanVerdict::missing;
  std::vector<std::pair<std::string, std::string>> stop_reasons;  // stage, stop reason
  std::vector<std::pair<std::string, double>> inlier_shares;      // stage, share (NaN: none)
  // NaN when not recorded.
  double distance_mean = std::numeric_limits<double>::quiet_NaN();
  double distance_p95 = std::numeric_limits<double>::quiet_NaN();
  double seconds = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> warnings;  // "<stage>: <text>", and a note for a low inlier share
  std::string problem;                // why the scan failed; empty otherwise
};

// Reads `folder`'s stats.json and error.txt. A folder with error.txt has failed, whatever else
// it holds; so has one whose record does not parse, has no stages, names a stop reason other
// than converged, completed or iteration cap, or records distances that are not numbers.
ScanSummary summarize_scan(const std::string& folder, const std::string& id);

// The table: a header line, then one tab-separated line per scan (id, status, stop_reasons,
// inlier_shares, distance_mean, distance_p95, seconds, warnings, problem). Numbers read back
// exactly; a value not recorded is an empty field; tabs and line breaks inside a text become
// spaces.
std::string summary_table(const std::vector<ScanSummary>& rows);

// Writes `root`/summary.tsv atomically; throws CliError (output) when that fails.
void write_summary(const std::string& root, const std::vector<ScanSummary>& rows);

}  // namespace meshreg::cli
