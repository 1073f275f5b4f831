/*
 * Decides whether --out means a folder or the registered mesh's own file, and splits it into a
 * folder and a file name. Usage errors are thrown before anything is written.
 */
#include "output_target.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cli_error.h"
#include "scan_outputs.h"

namespace meshreg::cli {

namespace {

namespace fs = std::filesystem;

const char* const formats[] = {"ply", "obj", "off", "stl"};

bool known_format(const std::string& name) {
  return std::find(std::begin(formats), std::end(formats), name) != std::end(formats);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

OutputTarget resolve_output_target(const std::string& out, const std::string& format) {
  if (!format.empty() && !known_format(format))
    throw CliError(exit_usage, "--format must be ply, obj, off or stl; got '" + format + "'.");
  const fs::path path(out);
  const std::string extension = lower(path.extension().string());
  std::error_code error;
  // The size test comes first because substr(1) on an empty extension would throw. An existing
  // folder called "scan.ply" stays a folder, and the error_code overload makes a missing path
  // yield false instead of an exception.
  const bool mesh_file =
      extension.size() > 1 && known_format(extension.substr(1)) && !fs::is_directory(path, error);
  OutputTarget target;
  if (!mesh_file) {
    target.folder = out;
    target.registered = "registered." + (format.empty() ? std::string("ply") : format);
    return target;
  }
  if (!format.empty() && format != extension.substr(1))
    throw CliError(exit_usage,
                   "--format " + format + " contradicts the extension of --out '" + out + "'.");
  // A bare name such as "face.obj" has no parent, so its folder is the current one.
  target.folder = path.has_parent_path() ? path.parent_path().string() : ".";
  target.registered = path.filename().string();
  if (target.registered == OutputNames::carried)
    throw CliError(exit_usage, "--out '" + out + "' would overwrite the carried points' file; " +
                                   "name the registered mesh otherwise.");
  return target;
}

}  // namespace meshreg::cli
