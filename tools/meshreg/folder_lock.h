#pragma once

// The lock that keeps two runs out of one scan folder. It is flock(2) on the empty file
// <folder>/.meshreg.lock, held for as long as a run may write into the folder: the kernel drops it
// when the holder's last descriptor closes, so a run ended by kill -9 or a crash leaves no stale
// lock behind. The lock file itself stays (removing it would let a run lock a file a second run
// has just replaced). On NFS, Linux carries flock over to the server's byte-range locks, which
// every client sees.
//
// A batch takes the lock before it starts a scan's process and hands the locked descriptor to it
// (--lock-fd), so the folder is held without a gap from the start of the scan until its error.txt
// or stats.json is written.

#include <string>

namespace meshreg::cli {

class FolderLock {
 public:
  static constexpr const char* file_name = ".meshreg.lock";

  // Takes the lock of `folder` (which must exist) without waiting. Returns an unlocked object
  // when another process holds it; throws CliError (output) when the lock file cannot be made.
  static FolderLock try_lock(const std::string& folder);

  // Adopts `descriptor`, inherited from the batch that locked `folder`. Throws CliError (usage)
  // unless it is an open descriptor of that folder's lock file that holds the lock.
  static FolderLock adopt(const std::string& folder, int descriptor);

  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }

 private:
  explicit FolderLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// The message for a folder another run holds.
std::string folder_busy_text(const std::string& folder);

}  // namespace meshreg::cli
