/*
 * Runs a program in a forked child whose standard output and error both land in one unnamed
 * temporary file that the parent holds open. The caller waits on pid() itself and passes the
 * status to finish, which decodes it and reads the file back. The destructor closes the file but
 * neither waits for the child nor ends it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cli_error.h"

namespace meshreg::cli {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int inherited) {
  output_ = std::tmpfile();
  if (output_ == nullptr)
    throw CliError(exit_failure,
                   std::string("Cannot create a temporary file: ") + std::strerror(errno));
  // Other scans' processes must not inherit this one's file.
  ::fcntl(::fileno(output_), F_SETFD, FD_CLOEXEC);
  // Built before the fork because allocating is not async-signal-safe in the child. The pointers
  // borrow from `arguments`, and execv needs the closing null.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = ::fork();
  if (pid_ < 0) {
    // The destructor does not run when a constructor throws, so the file is closed here, after
    // saving errno, which fclose may change.
    const int error = errno;
    std::fclose(output_);
    throw CliError(exit_failure, std::string("Cannot start a process: ") + std::strerror(error));
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect sends no signal; the changed parent pid reveals
    // it.
    if (::getppid() != parent) ::_exit(127);
    const int descriptor = ::fileno(output_);
    ::dup2(descriptor, STDOUT_FILENO);
    ::dup2(descriptor, STDERR_FILENO);
    // Cleared in this process only: the parent's descriptor stays close-on-exec, so the scans
    // started after this one do not hold this one's lock.
    if (inherited >= 0) ::fcntl(inherited, F_SETFD, 0);
    ::execv(program.c_str(), argv.data());
    static const char message[] = "meshreg: cannot run the scan's process\n";
    ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (output_ != nullptr) std::fclose(output_);
}

ChildResult ChildProcess::finish(int status) {
  ChildResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // The child's writes moved the file offset that both processes share.
  std::rewind(output_);
  char block[4096];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, output_)) > 0)
    result.output.append(block, count);
  return result;
}

std::string own_executable() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw CliError(exit_failure, "Cannot find the program's own executable.");
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace meshreg::cli
