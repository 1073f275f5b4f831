#pragma once

// The report of one registered scan: FOLDER/report.html, one self-contained page with a 3-D view
// of the target and the registered template coloured by its distance to the target, the
// landmarks, the per-round records, stop reasons, warnings, inputs and options.

#include <string>

namespace meshreg::cli {

// Writes `folder`/report.html from the folder's outputs (stats.json, registered.ply,
// distances.txt) and the target and landmarks files stats.json names, read from the current
// folder when relative. A target or landmarks file that is gone or changed since the
// registration (its SHA-256 differs) is left out of the view with a note on the page. Throws
// CliError (input) when the folder's own outputs are missing or unreadable, (output) when the
// page cannot be written; the folder's other files are never changed.
void write_scan_report(const std::string& folder);

}  // namespace meshreg::cli
