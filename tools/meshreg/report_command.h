#pragma once

// `meshreg report DIR` and the --report of register and batch: the HTML reports of folders the
// program has written.

#include <string>

namespace meshreg::cli {

// DIR is a scan's folder (it holds stats.json): writes its report.html. Otherwise DIR is a
// batch's root: writes the report of every registered scan in it, then the batch's report.html.
// Prints each page written unless `quiet`. Returns exit_ok, or the status of the first page that
// could not be written (the others are still written); throws CliError when DIR is neither.
int run_report(const std::string& folder, bool quiet);

// For register --report: writes the scan's page when `registered` (new results) or when the
// page is missing or older than stats.json. A page that cannot be written is a warning on stderr:
// the registration's outputs stand. Returns whether the page is there and current.
bool refresh_scan_report(const std::string& folder, bool registered);

}  // namespace meshreg::cli
