#pragma once

// Child processes of a batch: each runs one scan as `meshreg register ...`, with standard output
// and standard error going to an anonymous temporary file the parent reads once the child ends.
// A child dies with its parent (a batch killed with kill -9 leaves no scan running on its own).

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace meshreg::cli {

struct ChildResult {
  int exit_status = -1;  // when the child exited
  int signal = 0;        // when a signal ended it
  std::string output;    // what it wrote on standard output and standard error
};

class ChildProcess {
 public:
  // Starts `program` with `arguments` (arguments[0] is the program's name as it sees it). The
  // child inherits `inherited` (a descriptor number, -1 for none) and no other descriptor of
  // the parent's that is marked close-on-exec. Throws CliError (internal) when the process
  // cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               int inherited = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Collects the result after waitpid reported `status` for this child.
  ChildResult finish(int status);

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
};

// The running program's own executable, so a batch starts the very same build for its scans.
std::string own_executable();

}  // namespace meshreg::cli
