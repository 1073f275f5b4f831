#pragma once

// The report of a batch: ROOT/report.html, a page with a sortable, filterable table of every
// scan (failed and warned ones first), a small view of each, the distributions of the distance
// statistics across the batch and links to each scan's own report.

#include <string>
#include <vector>

namespace meshreg::cli {

struct BatchScan {
  std::string id;      // shown, and the name of the scan's folder under the root
  std::string folder;  // where its outputs are
};

// Every sub-folder of `root` that holds a scan's outputs (stats.json or error.txt), by name.
std::vector<BatchScan> scan_folders(const std::string& root);

// Writes `root`/report.html for `scans` (a scan without outputs is listed as not registered; one
// whose outputs cannot be read is listed as failed, with the cause). Throws CliError (output)
// when the page cannot be written; a previous page then stays.
void write_batch_report(const std::string& root, const std::vector<BatchScan>& scans);

}  // namespace meshreg::cli
