/*
 * Takes or adopts an exclusive flock on a folder's lock file and keeps it for the life of a
 * FolderLock. try_lock opens, checks and locks the file itself, while adopt accepts a descriptor
 * only if it matches the same path. The descriptor moves with the object, and closing it is what
 * gives up the object's hold.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli_error.h"

namespace meshreg::cli {
namespace {

std::string lock_path(const std::string& folder) {
  return (std::filesystem::path(folder) / FolderLock::file_name).string();
}

int lock_without_waiting(int descriptor) {
  int result = 0;
  // A signal can interrupt the call without deciding anything, so only EINTR is retried; a lock
  // held elsewhere returns at once.
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

FolderLock FolderLock::try_lock(const std::string& folder) {
  const std::string path = lock_path(folder);
  // O_NOFOLLOW: a link planted in place of the lock file is refused, not followed.
  const int descriptor =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (descriptor < 0)
    throw CliError(exit_output,
                   "Cannot open the lock file '" + path + "': " + std::strerror(errno));
  struct stat status {};
  // fstat examines the opened descriptor, not the path, so the file checked is the file locked.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw CliError(exit_output, "The lock file '" + path + "' is not a regular file.");
  }
  if (lock_without_waiting(descriptor) != 0) {
    // close may overwrite errno, which still has to tell a busy lock from a real error.
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return FolderLock();
    throw CliError(exit_output, "Cannot lock '" + path + "': " + std::strerror(error));
  }
  return FolderLock(descriptor);
}

FolderLock FolderLock::adopt(const std::string& folder, int descriptor) {
  const std::string path = lock_path(folder);
  // Device and inode together identify a file, whatever path it was opened by.
  struct stat given {};
  struct stat named {};
  // flock on a descriptor that shares the locking one's open file description succeeds at once;
  // any other descriptor of the file would find the lock taken.
  if (descriptor < 0 || ::fstat(descriptor, &given) != 0 || ::stat(path.c_str(), &named) != 0 ||
      given.st_dev != named.st_dev || given.st_ino != named.st_ino ||
      lock_without_waiting(descriptor) != 0) {
    throw CliError(exit_usage, "--lock-fd " + std::to_string(descriptor) +
                                   " is not a locked descriptor of '" + path + "'.");
  }
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return FolderLock(descriptor);
}

FolderLock::~FolderLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : descriptor_(other.descriptor_) {
  // Without this the moved-from object's destructor would close the descriptor the new owner
  // relies on.
  other.descriptor_ = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

std::string folder_busy_text(const std::string& folder) {
  return "Output folder '" + folder + "' is being written by another meshreg run (it holds '" +
         lock_path(folder) + "'); nothing was changed. Run again once that run has finished.";
}

}  // namespace meshreg::cli
