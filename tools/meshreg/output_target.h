#pragma once

// Where `register --out` puts its outputs and in which format the registered mesh is written.
// --out names a folder; or, when it ends in a mesh extension (.ply, .obj, .off, .stl, case
// ignored) and is no existing folder, the registered mesh itself, the other outputs beside it.
// --format chooses the format for a folder (registered.<format>); given with a file name, it must
// agree with the extension.

#include <string>

namespace meshreg::cli {

struct OutputTarget {
  std::string folder;
  std::string registered = "registered.ply";  // file name of the registered mesh in the folder
};

// Throws CliError (usage) for an unknown format or one that contradicts the file's extension.
OutputTarget resolve_output_target(const std::string& out, const std::string& format);

}  // namespace meshreg::cli
