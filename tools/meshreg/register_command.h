#pragma once

// `meshreg register TEMPLATE TARGET --out DIR`: one registration of the template onto the target,
// its outputs in DIR, skipped when DIR already holds the outputs of the same inputs and options.

#include <string>

#include "engine_settings.h"
#include "progress.h"

namespace meshreg::cli {

struct RegisterRequest {
  std::string template_path;
  std::string target_path;
  std::string out_folder;
  std::string registered_name = "registered.ply";  // the registered mesh's file in the folder
  std::string units = "units";  // the unit of the coordinates, shown after every distance
  std::string carry_path;       // points of the template's frame to carry over; empty: none
  std::string landmarks_path;   // landmarks file (see landmarks_file.h); empty: none
  EngineSettings settings;
  ProgressStyle progress = ProgressStyle::lines;
  bool force = false;  // register even when the outputs are up to date
  // A descriptor of the folder's lock that the calling batch holds for this run; -1: the run
  // takes the lock itself (see folder_lock.h).
  int lock_descriptor = -1;
};

enum class ScanOutcome { registered, up_to_date, failed };

// What register_scan did, and for a failed registration which stage failed and why.
struct ScanResult {
  ScanOutcome outcome = ScanOutcome::registered;
  std::string failed_stage;  // "rigid" or "nonrigid"
  std::string failure;
  // How the run ended: each stage's stop reason, the inlier share and the distances to the
  // target, e.g. "rigid converged (12 rounds), nonrigid completed (40 steps); inliers 96.1 %;
  // mean distance 0.012 mm (max 0.31 mm)". Empty when up to date.
  std::string summary;
};

// Throws CliError with the exit status for anything that goes wrong, and CliError (output) at
// once when another run holds the folder. Once the inputs have been
// read, the folder's previous stats.json and error.txt are removed before anything else is
// written, so an interrupted or failed run never leaves a folder that looks complete.
//
// A stage that ends 'failed' ends the registration (a later stage does not run): every output is
// still written, holding the failed stage's last good state (never a non-finite value), and
// stats.json records the stage as failed, with "outcome": "failed" and "failed_stage"; the
// result is ScanOutcome::failed. A folder up to date whose stats.json records a failed stage gives
// ScanOutcome::failed again (with the recorded stage and failure), without registering again.
ScanResult register_scan(const RegisterRequest& request);

}  // namespace meshreg::cli
