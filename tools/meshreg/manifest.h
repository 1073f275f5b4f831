#pragma once

// The manifest of a batch: one scan per line, "id<TAB>path", or "id<TAB>path<TAB>landmarks" for a
// scan with a landmarks file (an empty third field: none). Blank lines and lines whose first
// non-blank character is '#' are ignored. Each id becomes a folder name under the output root, so
// it must be a plain, safe name. Paths are only read; a relative one is taken from the manifest's
// folder.

#include <string>
#include <vector>

namespace meshreg::cli {

struct ManifestEntry {
  int line = 0;      // counted from 1
  std::string id;    // folder name of the scan's outputs
  std::string path;  // the scan's mesh file; a relative path is taken from the manifest's folder
  std::string landmarks_path;  // the scan's landmarks file, the same way; empty: none
};

// Why `id` cannot name a scan's folder, or an empty string when it can: it must be 1 to 255
// bytes, hold no '/' or '\', no control character, and not start with '.' (which also excludes
// "." and "..").
std::string id_problem(const std::string& id);

// Every scan of the manifest, in file order. Throws CliError (input) naming the file and the line
// for a line that is not "id<TAB>path[<TAB>landmarks]", an unsafe id or an id given twice, and
// when the file
// cannot be read.
std::vector<ManifestEntry> read_manifest(const std::string& path);

}  // namespace meshreg::cli
