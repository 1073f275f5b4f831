#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/registration_error.h"

namespace registration {
namespace {

namespace fs = std::filesystem;

constexpr const char* temporary_marker = ".tmp-";

[[noreturn]] void fail(const std::string& path, const std::string& cause) {
  throw RegistrationError("atomic_file:write", "Cannot write '" + path + "': " + cause);
}

std::string system_message(int error) {
  return std::strerror(error);
}

// Flushes a file's (or a folder's) data to disk; false when that fails.
bool sync_path(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  return ::close(descriptor) == 0 && synced;
}

// The process's file creation mask, read without changing it (umask() would, for every thread).
mode_t creation_mask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string octal;
      status >> octal;
      return static_cast<mode_t>(std::strtol(octal.c_str(), nullptr, 8));
    }
  }
  return 022;
}

// A temporary created exclusively (O_EXCL) so no other writer, and no link planted beforehand,
// can be followed.
std::string create_temporary(const std::string& path) {
  const fs::path target(path);
  const std::string extension = target.extension().string();
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name =
      (folder / ("." + target.stem().string() + temporary_marker + "XXXXXX" + extension)).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int descriptor = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
  if (descriptor < 0)
    fail(path, "cannot create a file in its folder (" + system_message(errno) + ")");
  // mkstemps makes the file private; the finished file gets the mode a plain create would give.
  ::fchmod(descriptor, 0666 & ~creation_mask());
  ::close(descriptor);
  return std::string(buffer.data());
}

}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const std::string& temporary)>& write) {
  if (path.empty()) fail(path, "the file name is empty");
  std::error_code error;
  if (fs::is_directory(path, error)) fail(path, "it is a folder");
  const std::string temporary = create_temporary(path);
  try {
    write(temporary);
    struct stat status {};
    if (::lstat(temporary.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
      fail(path, "the writer left no file behind");
    if (!sync_path(temporary, O_RDONLY)) fail(path, "flushing it to disk failed");
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      fail(path, "renaming the finished file failed (" + system_message(errno) + ")");
  } catch (const RegistrationError& caught) {
    ::unlink(temporary.c_str());
    if (caught.identifier() == "atomic_file:write") throw;
    fail(path, caught.what());
  } catch (const std::exception& caught) {
    ::unlink(temporary.c_str());
    fail(path, caught.what());
  }
  // The rename itself lasts only once the folder's entry is on disk too.
  const fs::path folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : ".";
  sync_path(folder.string(), O_RDONLY | O_DIRECTORY);
}

void write_text_atomically(const std::string& path, const std::string& text) {
  write_file_atomically(path, [&](const std::string& temporary) {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
    if (!stream) fail(path, "writing failed (disk full?)");
    stream.close();
    if (!stream) fail(path, "closing failed");
  });
}

int remove_stale_temporaries(const std::string& folder) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const std::size_t marker = name.find(temporary_marker);
    // ".<stem>.tmp-" followed by the six characters mkstemps chose, then the extension.
    if (name.size() < 2 || name[0] != '.' || marker == std::string::npos ||
        name.size() < marker + std::strlen(temporary_marker) + 6 || !entry->is_regular_file(error))
      continue;
    if (fs::remove(entry->path(), error)) ++removed;
  }
  return removed;
}

}  // namespace registration
