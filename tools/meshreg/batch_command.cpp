/*
 * Registers a manifest's scans, or one slice of them, by running the program's own executable once
 * per scan. run_batch reads the manifest, checks the template and the output root, then alternates
 * between filling free job slots with child processes and waiting for one to end. The map from
 * process id to Running ties an ended child back to its manifest entry, and Tally decides the exit
 * status. A failed scan is counted and written to its own folder, while trouble that concerns the
 * whole batch leaves as CliError.
 */
#include "batch_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "child_process.h"
#include "cli_error.h"
#include "io/atomic_file.h"
#include "manifest.h"
#include "mesh_files.h"
#include "scan_outputs.h"

namespace meshreg {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `entry` points into run_batch's `entries` vector, which is const and outlives the map of running
// scans.
struct Running {
  const ManifestEntry* entry;
  std::unique_ptr<ChildProcess> process;
  Clock::time_point start;
};

struct Tally {
  int registered = 0;
  int up_to_date = 0;
  int failed = 0;
};

void prepare_root(const std::string& root) {
  std::error_code error;
  if (fs::exists(root, error) && !fs::is_directory(root, error))
    throw CliError(exit_output, "Output root '" + root + "' exists and is not a folder.");
  fs::create_directories(root, error);
  if (error)
    throw CliError(exit_output, "Cannot create output root '" + root + "': " + error.message());
  // create_directories also succeeds on a folder that already exists, so write and search
  // permission need a test of their own.
  if (::access(root.c_str(), W_OK | X_OK) != 0)
    throw CliError(exit_output,
                   "Cannot write into output root '" + root + "': " + std::strerror(errno));
}

std::string failure_text(const ManifestEntry& entry, const ChildResult& result) {
  std::string cause;
  // A child ended by a signal keeps exit_status at -1, so the signal has to be looked at first.
  if (result.signal != 0) {
    cause = "was ended by signal " + std::to_string(result.signal) + " (" +
            strsignal(result.signal) + ")";
  } else {
    cause = "failed with exit status " + std::to_string(result.exit_status) + " (" +
            exit_code_name(result.exit_status) + ")";
  }
  return "Scan '" + entry.id + "' (manifest line " + std::to_string(entry.line) + ", target '" +
         entry.path + "') " + cause + ".\n" + result.output;
}

// The last non-empty line of a child's output, for the one-line report.
std::string last_line(const std::string& text) {
  // For "a\nb\n\n" `end` is 2 and the line break before it is at 1, so the one character from 2
  // on, "b", is returned. Text made of line breaks alone gives an empty string.
  std::size_t end = text.find_last_not_of("\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A CliError from the write is printed and not passed on, so one unusable scan folder does not end
// the batch.
void record_failure(const std::string& folder, const std::string& text) {
  std::error_code error;
  fs::create_directories(folder, error);
  try {
    write_output_text(folder, OutputNames::error, text);
  } catch (const CliError& caught) {
    std::fprintf(stderr, "meshreg: %s\n", caught.what());
  }
}

}  // namespace

// Rounds up so that a shorter last slice counts: 10 scans with a chunk of 4 give 13 / 4 = 3.
// `chunk` is the divisor and must not be zero.
long slice_count(const std::string& manifest_path, long chunk) {
  const long scans = static_cast<long>(read_manifest(manifest_path).size());
  return (scans + chunk - 1) / chunk;
}

int run_batch(const BatchRequest& request) {
  const std::vector<ManifestEntry> entries = read_manifest(request.manifest_path);
  std::size_t begin = 0;
  std::size_t end = entries.size();
  // With 10 entries and a chunk of 4, index 2 selects entries 8 and 9; index 3 has both ends
  // clamped to 10, which is an empty slice.
  if (request.index >= 0) {
    const auto chunk = static_cast<std::size_t>(request.chunk);
    begin = std::min(entries.size(), static_cast<std::size_t>(request.index) * chunk);
    end = std::min(entries.size(), begin + chunk);
  }
  // A bad template would fail every scan: refuse it once, up front.
  read_mesh_file(request.template_path, "template");
  prepare_root(request.out_root);
  if (begin == end) {
    if (!request.quiet)
      std::printf("meshreg batch: slice %ld holds no scans (%zu in the manifest); nothing to do\n",
                  request.index, entries.size());
    return exit_ok;
  }

  int jobs =
      request.jobs > 0 ? request.jobs : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0, which the lower bound turns into 1. The upper bound cuts 8
  // jobs for 3 scans down to 3.
  jobs = std::max(1, std::min<int>(jobs, static_cast<int>(end - begin)));
  EngineSettings settings = request.settings;
  // Scans running side by side already share the cores, so each gets one thread unless the user
  // chose a number. `jobs` is clamped by now: a single scan keeps its threads even with --jobs 8.
  if (jobs > 1 && !request.threads_given) {
    settings.rigid.threads = 1;
    settings.nonrigid.threads = 1;
  }
  const std::string program = own_executable();
  std::vector<std::string> common = settings_arguments(settings);
  common.insert(common.begin(), {"--progress", "none"});
  if (request.force) common.push_back("--force");

  std::map<pid_t, Running> running;
  Tally tally;
  const std::size_t total = end - begin;
  std::size_t next = begin;
  std::size_t finished = 0;
  while (next < end || !running.empty()) {
    while (next < end && running.size() < static_cast<std::size_t>(jobs)) {
      const ManifestEntry& entry = entries[next++];
      // Paths from the manifest go in as values of their options and, after "--", as operands:
      // a name that starts with '-' is never read as an option.
      std::vector<std::string> arguments = {
          "meshreg", "register", "--out=" + (fs::path(request.out_root) / entry.id).string()};
      arguments.insert(arguments.end(), common.begin(), common.end());
      if (!entry.landmarks_path.empty()) arguments.push_back("--landmarks=" + entry.landmarks_path);
      arguments.insert(arguments.end(), {"--", request.template_path, entry.path});
      auto process = std::make_unique<ChildProcess>(program, arguments);
      const pid_t pid = process->pid();
      running.emplace(pid, Running{&entry, std::move(process), Clock::now()});
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw CliError(exit_failure,
                     std::string("Waiting for a scan failed: ") + std::strerror(errno));
    }
    const auto found = running.find(pid);
    // waitpid(-1) reports any child of this process, so one that is not in the map is passed over.
    if (found == running.end()) continue;
    const ManifestEntry& entry = *found->second.entry;
    const double seconds =
        std::chrono::duration<double>(Clock::now() - found->second.start).count();
    // Must come before the erase, which destroys the ChildProcess and closes the file the output
    // is read from. `entry` stays valid after it because it refers to the manifest vector.
    const ChildResult result = found->second.process->finish(status);
    running.erase(found);
    ++finished;
    const std::string folder = (fs::path(request.out_root) / entry.id).string();
    std::string state;
    if (result.signal == 0 && result.exit_status == exit_ok) {
      // The words count only at the start of the output or of a later line, not in the middle of a
      // message.
      const bool skipped = result.output.rfind("up to date: ", 0) == 0 ||
                           result.output.find("\nup to date: ") != std::string::npos;
      ++(skipped ? tally.up_to_date : tally.registered);
      state = skipped ? "up to date" : "registered";
    } else {
      ++tally.failed;
      record_failure(folder, failure_text(entry, result));
      state = "FAILED: " + last_line(result.output) + " (see " + folder + "/error.txt)";
    }
    if (!request.quiet)
      std::printf("[%zu/%zu] %s: %s (%.2f s)\n", finished, total, entry.id.c_str(), state.c_str(),
                  seconds);
    // Standard output is block-buffered when it goes to a file or pipe; the flush lets each scan's
    // line appear as the scan ends.
    std::fflush(stdout);
  }
  if (!request.quiet || tally.failed > 0) {
    std::fprintf(tally.failed > 0 ? stderr : stdout,
                 "meshreg batch: %zu scans: %d registered, %d up to date, %d failed\n", total,
                 tally.registered, tally.up_to_date, tally.failed);
  }
  return tally.failed > 0 ? exit_scans_failed : exit_ok;
}

}  // namespace meshreg
