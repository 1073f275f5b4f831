/*
 * Writes HTML pages for folders that already hold results. run_report treats a folder with
 * stats.json as one scan and otherwise looks for scans under it, passing page failures on as an
 * exit status or a CliError. refresh_scan_report handles one scan's page and turns a failure into
 * a warning and false.
 */
#include "report_command.h"

#include <cstdio>
#include <filesystem>

#include "batch_report.h"
#include "cli_error.h"
#include "scan_outputs.h"
#include "scan_report.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a path that is missing or cannot be examined plain false instead
// of an exception.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void written(const fs::path& page, bool quiet) {
  if (!quiet) std::printf("report: %s\n", page.string().c_str());
}

}  // namespace

int run_report(const std::string& folder, bool quiet) {
  const fs::path root(folder);
  std::error_code error;
  if (!fs::is_directory(root, error))
    throw CliError(exit_input, "'" + folder + "' is not a folder.");
  if (is_file(root / OutputNames::stats)) {
    write_scan_report(folder);
    written(root / OutputNames::report, quiet);
    return exit_ok;
  }
  if (is_file(root / OutputNames::error))
    throw CliError(exit_input, "The scan in '" + folder +
                                   "' failed (see its error.txt): it has "
                                   "no results to report.");
  const std::vector<BatchScan> scans = scan_folders(folder);
  if (scans.empty())
    throw CliError(exit_input, "'" + folder +
                                   "' holds neither a registered scan nor scan "
                                   "folders (with stats.json or error.txt).");
  int status = exit_ok;
  for (const BatchScan& scan : scans) {
    // A scan without stats.json gets no page here, but stays in the list handed to the batch page.
    if (!is_file(fs::path(scan.folder) / OutputNames::stats)) continue;
    try {
      write_scan_report(scan.folder);
    } catch (const CliError& caught) {
      std::fprintf(stderr, "meshreg: %s: scan '%s': %s\n", exit_code_name(caught.code()),
                   scan.id.c_str(), caught.what());
      // Later failures are still printed but do not replace the first one's status.
      if (status == exit_ok) status = caught.code();
    }
  }
  write_batch_report(folder, scans);
  written(root / OutputNames::report, quiet);
  return status;
}

bool refresh_scan_report(const std::string& folder, bool registered) {
  const fs::path page = fs::path(folder) / OutputNames::report;
  if (!registered && is_file(page)) {
    std::error_code error;
    const auto page_time = fs::last_write_time(page, error);
    const auto stats_time = fs::last_write_time(fs::path(folder) / OutputNames::stats, error);
    // The second call resets error, but a failed first call returns the earliest file time, so the
    // page still counts as stale. Equal times count as current.
    if (!error && page_time >= stats_time) return true;
  }
  try {
    write_scan_report(folder);
    return true;
  } catch (const std::exception& caught) {
    std::fprintf(stderr, "meshreg: warning: the report was not written: %s\n", caught.what());
    return false;
  }
}

}  // namespace meshreg::cli
