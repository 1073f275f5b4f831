#pragma once

// `meshreg batch`: the scans of a manifest (or one slice of it) registered onto by one template,
// each in a process of its own, several at once with --jobs. A failed scan leaves
// ROOT/<id>/error.txt and the batch goes on. Each scan's folder is locked while it is worked on
// (folder_lock.h): a scan another run holds is left to that run and reported as not done. A
// whole-manifest batch ends by writing ROOT/summary.tsv (scan_summary.h).

#include <string>

#include "engine_settings.h"

namespace meshreg::cli {

struct BatchRequest {
  std::string template_path;
  std::string manifest_path;
  std::string out_root;
  EngineSettings settings;
  bool threads_given = false;  // else each scan gets one thread when jobs > 1
  long index = -1;             // slice number, -1 for the whole manifest
  long chunk = 1;              // scans per slice
  int jobs = 1;                // scans at once; 0: one per core
  bool quiet = false;
  bool force = false;
  bool report = false;  // each scan's report.html, then ROOT/report.html
};

// Returns exit_ok when every selected scan is done or up to date, exit_scans_failed when some
// failed (by its exit or by a failed stage in its stats.json) or were held by another run. Throws
// CliError for what stops the whole batch (usage, manifest, template, output root).
int run_batch(const BatchRequest& request);

// `meshreg summary`: writes ROOT/summary.tsv for every scan of the manifest as the folders now
// hold them. Returns exit_scans_failed when a scan failed or has no result yet, else exit_ok.
int run_summary(const std::string& manifest_path, const std::string& root, bool quiet);

// How many slices of `chunk` scans the manifest makes (what a job array needs).
long slice_count(const std::string& manifest_path, long chunk);

}  // namespace meshreg::cli
