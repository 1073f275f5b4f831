#include "meshreg/io/mesh_reader.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>

#include "meshreg/core/message_text.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/io/mesh_read_failure.h"
#include "meshreg/io/obj_reader.h"
#include "meshreg/io/off_reader.h"
#include "meshreg/io/ply_reader.h"
#include "meshreg/io/stl_reader.h"

namespace meshreg {

namespace {

[[noreturn]] void fail_on_file(const ValueChecks& checks, const char* mnemonic,
                               const std::string& path, const char* cause) {
  checks.fail(mnemonic, file_field(path), {"File ", ErrorSlot::file, cause});
}

// The whole file, after the checks that tell a missing file from an unusable one.
std::string file_bytes(const std::string& path, const ValueChecks& checks) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) fail_on_file(checks, "fileNotFound", path, " does not exist.");
  if (fs::is_directory(status)) {
    fail_on_file(checks, "notAFile", path, " is a directory, not a file.");
  }
  // A device or a pipe has no end a reader could wait for (/dev/zero grows the mesh until memory
  // runs out, a pipe with no writer blocks forever); links are followed to what they name.
  if (!fs::is_regular_file(status)) {
    fail_on_file(checks, "notAFile", path, " is not a regular file (a device, pipe or socket).");
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) fail_on_file(checks, "unreadable", path, " cannot be opened for reading.");
  const uintmax_t size = fs::file_size(path, error);
  if (error || size > std::numeric_limits<size_t>::max() / 2) {
    fail_on_file(checks, "unreadable", path, " cannot be sized for reading.");
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that changed size meanwhile is read as far as it was, and then judged by its content;
  // one that grew is not read past the size it had.
  bytes.resize(static_cast<size_t>(stream.gcount()));
  if (stream.bad()) fail_on_file(checks, "unreadable", path, " could not be read to its end.");
  if (bytes.empty()) fail_on_file(checks, "emptyFile", path, " is empty.");
  return bytes;
}

}  // namespace

MeshFileContents read_mesh(const std::string& path, const std::string& module) {
  const ValueChecks checks(module);
  require_file_name(path, module);
  const MeshFormat format = mesh_format_of(path, module);
  const std::string bytes = file_bytes(path, checks);
  const MeshReadFailure failure(checks, path, format);
  MeshLists lists;
  switch (format) {
    case MeshFormat::obj:
      lists = read_obj(bytes, failure);
      break;
    case MeshFormat::ply:
      lists = read_ply(bytes, failure);
      break;
    case MeshFormat::off:
      lists = read_off(bytes, failure);
      break;
    case MeshFormat::stl:
      lists = read_stl(bytes, failure);
      break;
  }
  const std::string as_format = " as " + with_article(std::string(format_name(format)) + " mesh");
  if (lists.vertex_count() == 0) {
    checks.fail("malformed", file_field(path),
                {"File ", ErrorSlot::file, " holds no vertices (read" + as_format + ")."});
  }
  if (format == MeshFormat::stl && lists.face_count() == 0) {
    checks.fail("malformed", file_field(path),
                {"File ", ErrorSlot::file, " holds no complete facet (read" + as_format + ")."});
  }
  return lists.contents();
}

}  // namespace meshreg
