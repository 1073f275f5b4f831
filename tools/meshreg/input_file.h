#pragma once

// An input file as stats.json records it: its name, size and SHA-256, which also decide whether
// a rerun may skip a scan.

#include <cstdint>
#include <string>

namespace meshreg::cli {

struct InputFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// Throws CliError (input) naming `role` ("template", "target", ...) unless `path` names an
// existing regular file (a folder, a device or a FIFO is refused).
void require_regular_file(const std::string& path, const std::string& role);

// The file's size and SHA-256, read in blocks. Throws CliError (input) when it cannot be read.
InputFile inspect_input(const std::string& path, const std::string& role);

}  // namespace meshreg::cli
