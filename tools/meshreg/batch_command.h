#pragma once

// `meshreg batch`: the scans of a manifest (or one slice of it) registered onto by one template,
// each in a process of its own, several at once with --jobs. A failed scan leaves
// ROOT/<id>/error.txt and the batch goes on.

#include <string>

#include "engine_settings.h"

namespace meshreg {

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
};

// Returns exit_ok when every selected scan is done or up to date, exit_scans_failed when some
// failed. Throws CliError for what stops the whole batch (usage, manifest, template, output root).
int run_batch(const BatchRequest& request);

// How many slices of `chunk` scans the manifest makes (what a job array needs).
long slice_count(const std::string& manifest_path, long chunk);

}  // namespace meshreg
