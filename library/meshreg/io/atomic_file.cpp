#include "meshreg/io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "meshreg/core/registration_error.h"
#include "meshreg/core/value_checks.h"
#include "meshreg/io/mesh_file.h"

namespace meshreg {

namespace {

namespace fs = std::filesystem;

// One write in progress: the target, the temporary beside it, and the failure to report.
class AtomicWrite {
 public:
  AtomicWrite(const std::string& path, const std::string& module, const std::string& what)
      : path_(path), module_(module), what_(what) {
    resolve_target();
    create_temporary();
  }

  // Removes the temporary unless it has been renamed over the target.
  ~AtomicWrite() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  }

  AtomicWrite(const AtomicWrite&) = delete;
  AtomicWrite& operator=(const AtomicWrite&) = delete;

  const std::string& temporary() const { return temporary_; }

  [[noreturn]] void fail(const std::string& reason) const {
    throw RegistrationError(
        module_ + ":cannotWrite", file_field(path_),
        {"File ", ErrorSlot::file, " could not be written" + what_ + ": " + reason + "."});
  }

  // The reason errno gives, or `fallback` where the stream library left none.
  [[noreturn]] void fail_with_errno(int error, const std::string& fallback) const {
    fail(error != 0 ? std::string(std::strerror(error)) : fallback);
  }

  // Syncs the temporary's data to the disk and renames it over the target.
  void commit() {
    struct stat status {};
    if (::lstat(temporary_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      fail("the temporary file written beside it is gone");
    }
    const int descriptor = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) fail_with_errno(errno, "the temporary file cannot be opened");
    if (::fsync(descriptor) != 0) {
      const int error = errno;
      ::close(descriptor);
      fail_with_errno(error, "the data could not be synced to the disk");
    }
    if (::close(descriptor) != 0) fail_with_errno(errno, "the file could not be closed");
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      fail_with_errno(errno, "the temporary file could not be renamed over it");
    }
    committed_ = true;
    // The rename itself reaches the disk with the folder; a folder that cannot be synced (some
    // file systems refuse) does not undo a completed write.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
  }

 private:
  void resolve_target() {
    std::error_code error;
    target_ = fs::path(path_);
    if (fs::is_symlink(fs::symlink_status(target_, error))) {
      // Written where the link points, so that the link stays a link; a dangling link is
      // replaced by the file.
      const fs::path resolved = fs::canonical(target_, error);
      if (!error) target_ = resolved;
    }
    const fs::file_status status = fs::status(target_, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      fail(fs::is_directory(status) ? "it is a directory" : "it is not a regular file");
    }
    existing_mode_ = fs::exists(status) ? static_cast<int>(status.permissions()) : -1;
    folder_ = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  }

  void create_temporary() {
    // ".<stem>.tmp-XXXXXX<extension>": hidden, unique, and with the target's extension, which
    // writers that choose the format by the name need.
    const std::string extension = target_.extension().string();
    const std::string name = "." + target_.stem().string() + ".tmp-XXXXXX" + extension;
    std::string pattern = (folder_ / name).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
    if (descriptor < 0) fail_with_errno(errno, "no temporary file could be created beside it");
    temporary_ = buffer.data();
    const mode_t mode = existing_mode_ >= 0 ? static_cast<mode_t>(existing_mode_) & 07777
                                            : static_cast<mode_t>(0666) & ~process_umask();
    const bool mode_set = ::fchmod(descriptor, mode) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!mode_set) fail_with_errno(error, "the temporary file's permissions could not be set");
  }

  // The umask, read without changing it (umask() sets it and would race with other threads).
  static mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 6, "Umask:") == 0) {
        return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
      }
    }
    return 022;
  }

  std::string path_;
  std::string module_;
  std::string what_;
  fs::path target_;
  fs::path folder_;
  std::string temporary_;
  int existing_mode_ = -1;
  bool committed_ = false;
};

}  // namespace

void write_file_atomically(const std::string& path, const std::string& module,
                           const std::function<void(std::ostream&)>& write,
                           const std::string& what) {
  AtomicWrite file(path, module, what);
  errno = 0;
  std::ofstream stream(file.temporary(), std::ios::binary | std::ios::trunc);
  if (!stream) file.fail_with_errno(errno, "the temporary file cannot be opened");
  write(stream);
  errno = 0;
  stream.flush();
  if (!stream) file.fail_with_errno(errno, "the data could not be written in full");
  stream.close();
  if (stream.fail()) file.fail_with_errno(errno, "the file could not be closed");
  file.commit();
}

void write_file_atomically_at(const std::string& path, const std::string& module,
                              const std::function<bool(const std::string& temporary)>& write,
                              const std::string& what) {
  AtomicWrite file(path, module, what);
  errno = 0;
  if (!write(file.temporary())) file.fail_with_errno(errno, "the writer reported a failure");
  file.commit();
}

int remove_stale_temporaries(const std::string& folder) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // "." + stem + ".tmp-" + the six letters and digits mkstemps chose + the target's extension
    // (empty, or one dot and no other).
    const std::size_t marker = name.rfind(".tmp-");
    const std::size_t after = marker + 5 + 6;
    bool temporary = name.size() > 1 && name[0] == '.' && marker != std::string::npos &&
                     marker >= 1 && name.size() >= after;
    for (std::size_t i = marker + 5; temporary && i < after; ++i)
      temporary = std::isalnum(static_cast<unsigned char>(name[i])) != 0;
    if (temporary && name.size() > after)
      temporary = name[after] == '.' && name.find('.', after + 1) == std::string::npos;
    std::error_code kind;
    if (!temporary || !fs::is_regular_file(fs::symlink_status(entry->path(), kind))) continue;
    if (fs::remove(entry->path(), kind)) ++removed;
  }
  return removed;
}

}  // namespace meshreg
