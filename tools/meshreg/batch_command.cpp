#include "batch_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "batch_report.h"
#include "child_process.h"
#include "cli_error.h"
#include "folder_lock.h"
#include "manifest.h"
#include "mesh_files.h"
#include "meshreg/core/threads.h"
#include "meshreg/io/atomic_file.h"
#include "scan_outputs.h"
#include "scan_summary.h"

namespace meshreg::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Running {
  const ManifestEntry* entry;
  FolderLock lock;  // held until the scan's last file is written
  std::unique_ptr<ChildProcess> process;
  Clock::time_point start;
};

struct Tally {
  int registered = 0;
  int up_to_date = 0;
  // Scans by their manifest line, so that the lists read in manifest order.
  std::map<int, std::string> failed;
  std::map<int, std::string> warned;
  std::map<int, std::string> held;  // by another run: not done by this one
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

void record_failure(const std::string& folder, const std::string& text) {
  try {
    write_output_text(folder, OutputNames::error, text);
  } catch (const CliError& caught) {
    std::fprintf(stderr, "meshreg: %s\n", caught.what());
  }
}

std::string joined(const std::map<int, std::string>& ids) {
  std::string text;
  for (const auto& [line, id] : ids) text += (text.empty() ? "" : ", ") + id;
  return text;
}

// Judges a scan whose process has ended, by its exit and by what its folder records (a run that
// exits 0 may still have a failed stage), and makes sure every failed scan has its error.txt.
// Returns the scan's line for the report.
std::string judge_scan(const ManifestEntry& entry, const std::string& folder,
                       const ChildResult& result, Tally& tally) {
  const bool exited_ok = result.signal == 0 && result.exit_status == exit_ok;
  const bool stage_failed = result.signal == 0 && result.exit_status == exit_registration_failed;
  if (!exited_ok && !stage_failed) {
    // The run ended before its record: a stats.json there is an earlier run's, and beside this
    // run's error it would claim a complete folder. Its outputs stay; a rerun redoes them.
    std::error_code ignored;
    fs::remove(fs::path(folder) / OutputNames::stats, ignored);
  }
  // A failed stage is judged by its record, before this run's error.txt joins it (and without
  // an earlier run's).
  ScanSummary row;
  if (stage_failed) {
    std::error_code ignored;
    fs::remove(fs::path(folder) / OutputNames::error, ignored);
    row = summarize_scan(folder, entry.id);
  }
  if (!exited_ok) record_failure(folder, failure_text(entry, result));
  if (!stage_failed) row = summarize_scan(folder, entry.id);
  if (exited_ok && row.verdict == ScanVerdict::missing) {
    row.verdict = ScanVerdict::failed;
    row.problem = "the scan's process ended without writing stats.json";
  }
  if (row.verdict == ScanVerdict::failed) {
    tally.failed.emplace(entry.line, entry.id);
    // A scan found up to date keeps the error.txt its own run left.
    std::error_code ignored;
    if (exited_ok && !fs::exists(fs::path(folder) / OutputNames::error, ignored)) {
      record_failure(folder, "Scan '" + entry.id + "' (manifest line " +
                                 std::to_string(entry.line) + ", target '" + entry.path +
                                 "'): " + row.problem + "; see stats.json beside this file.\n");
    }
    const bool recorded = exited_ok || (stage_failed && !row.problem.empty());
    return "FAILED: " + (recorded ? row.problem : last_line(result.output)) + " (see " + folder +
           "/error.txt)";
  }
  const bool skipped = result.output.rfind("up to date: ", 0) == 0 ||
                       result.output.find("\nup to date: ") != std::string::npos;
  ++(skipped ? tally.up_to_date : tally.registered);
  std::string state = skipped ? "up to date" : "registered";
  if (row.verdict == ScanVerdict::warned) {
    tally.warned.emplace(entry.line, entry.id);
    state += ", with warnings: " + row.warnings.front() +
             (row.warnings.size() > 1
                  ? " (and " + std::to_string(row.warnings.size() - 1) + " more in stats.json)"
                  : "");
  }
  return state;
}

std::vector<ScanSummary> summarize_batch(const std::vector<ManifestEntry>& entries,
                                         const std::string& root) {
  std::vector<ScanSummary> rows;
  rows.reserve(entries.size());
  for (const ManifestEntry& entry : entries)
    rows.push_back(summarize_scan((fs::path(root) / entry.id).string(), entry.id));
  return rows;
}

void report_tally(const Tally& tally, std::size_t total, bool quiet) {
  const bool trouble = !tally.failed.empty() || !tally.held.empty();
  if (quiet && !trouble) return;
  std::FILE* stream = trouble ? stderr : stdout;
  std::fprintf(stream, "meshreg batch: %zu scans: %d registered, %d up to date, %zu failed", total,
               tally.registered, tally.up_to_date, tally.failed.size());
  if (!tally.held.empty())
    std::fprintf(stream, ", %zu held by another run (not done)", tally.held.size());
  std::fprintf(stream, "\n");
  // Named even with --quiet: a count alone sends the user looking through every folder.
  if (!tally.failed.empty())
    std::fprintf(stderr, "meshreg batch: failed: %s\n", joined(tally.failed).c_str());
  if (!tally.held.empty())
    std::fprintf(stderr, "meshreg batch: held by another run: %s\n", joined(tally.held).c_str());
  if (!quiet && !tally.warned.empty())
    std::printf("meshreg batch: finished with warnings: %s\n", joined(tally.warned).c_str());
}

// The batch's page lists every scan of the manifest, also those not registered yet. It is
// written whole or not at all; a page that fails is a warning, the batch's own status stands.
void write_manifest_report(const std::string& root, const std::vector<ManifestEntry>& entries,
                           bool quiet) {
  std::vector<BatchScan> scans;
  scans.reserve(entries.size());
  for (const ManifestEntry& entry : entries)
    scans.push_back({entry.id, (fs::path(root) / entry.id).string()});
  try {
    write_batch_report(root, scans);
    if (!quiet) std::printf("report: %s\n", (fs::path(root) / OutputNames::report).c_str());
  } catch (const std::exception& caught) {
    std::fprintf(stderr, "meshreg: warning: the batch report was not written: %s\n", caught.what());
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

  // The CPUs this process may use (affinity, cgroup quota) are split between the jobs, so N jobs
  // side by side never run more threads than there are CPUs. The share goes to the jobs as their
  // default count (MESHREG_THREADS, unless the user set it), not as an option: the options each
  // scan records stay the same whatever --jobs was.
  const int cpus = meshreg::available_cpu_count();
  int jobs = request.jobs > 0 ? request.jobs : cpus;
  jobs = std::max(1, std::min<int>(jobs, static_cast<int>(end - begin)));
  const EngineSettings& settings = request.settings;
  if (jobs > 1 && !request.threads_given && std::getenv("MESHREG_THREADS") == nullptr) {
    const std::string share = std::to_string(std::max(1, cpus / jobs));
    ::setenv("MESHREG_THREADS", share.c_str(), 1);
  }
  const std::string program = own_executable();
  std::vector<std::string> common = settings_arguments(settings);
  common.insert(common.begin(), {"--progress", "none"});
  if (request.force) common.push_back("--force");
  if (request.report) common.push_back("--report");

  std::map<pid_t, Running> running;
  Tally tally;
  const std::size_t total = end - begin;
  std::size_t next = begin;
  std::size_t finished = 0;
  const auto report = [&](const ManifestEntry& entry, const std::string& state, double seconds) {
    ++finished;
    if (!request.quiet)
      std::printf("[%zu/%zu] %s: %s (%.2f s)\n", finished, total, entry.id.c_str(), state.c_str(),
                  seconds);
    std::fflush(stdout);
  };
  while (next < end || !running.empty()) {
    while (next < end && running.size() < static_cast<std::size_t>(jobs)) {
      const ManifestEntry& entry = entries[next++];
      const std::string folder = (fs::path(request.out_root) / entry.id).string();
      std::error_code error;
      fs::create_directories(folder, error);
      FolderLock lock;
      try {
        lock = FolderLock::try_lock(folder);
      } catch (const CliError& caught) {
        tally.failed.emplace(entry.line, entry.id);
        report(entry, std::string("FAILED: ") + caught.what(), 0.0);
        continue;
      }
      if (!lock.held()) {
        // Another run is writing this folder: it is left to that run, untouched.
        tally.held.emplace(entry.line, entry.id);
        report(entry, "HELD by another run, not done (rerun once it has finished)", 0.0);
        continue;
      }
      // Paths from the manifest go in as values of their options and, after "--", as operands:
      // a name that starts with '-' is never read as an option.
      std::vector<std::string> arguments = {"meshreg", "register", "--out=" + folder,
                                            "--lock-fd=" + std::to_string(lock.descriptor())};
      arguments.insert(arguments.end(), common.begin(), common.end());
      if (!entry.landmarks_path.empty()) arguments.push_back("--landmarks=" + entry.landmarks_path);
      arguments.insert(arguments.end(), {"--", request.template_path, entry.path});
      auto process = std::make_unique<ChildProcess>(program, arguments, lock.descriptor());
      const pid_t pid = process->pid();
      running.emplace(pid, Running{&entry, std::move(lock), std::move(process), Clock::now()});
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw CliError(exit_failure,
                     std::string("Waiting for a scan failed: ") + std::strerror(errno));
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const ManifestEntry& entry = *found->second.entry;
    const double seconds =
        std::chrono::duration<double>(Clock::now() - found->second.start).count();
    const ChildResult result = found->second.process->finish(status);
    const std::string folder = (fs::path(request.out_root) / entry.id).string();
    const std::string state = judge_scan(entry, folder, result, tally);
    running.erase(found);  // releases the folder
    report(entry, state, seconds);
  }
  report_tally(tally, total, request.quiet);
  // A slice leaves the table to `meshreg summary` and the batch's page to `meshreg report`, run
  // once after all slices: each of thousands of slices rewriting a table of the whole manifest
  // would read every folder thousands of times.
  if (request.index < 0) {
    write_summary(request.out_root, summarize_batch(entries, request.out_root));
    if (request.report) write_manifest_report(request.out_root, entries, request.quiet);
  }
  return tally.failed.empty() && tally.held.empty() ? exit_ok : exit_scans_failed;
}

int run_summary(const std::string& manifest_path, const std::string& root, bool quiet) {
  const std::vector<ManifestEntry> entries = read_manifest(manifest_path);
  const std::vector<ScanSummary> rows = summarize_batch(entries, root);
  write_summary(root, rows);
  std::map<ScanVerdict, std::map<int, std::string>> ids;
  for (std::size_t i = 0; i < rows.size(); ++i)
    ids[rows[i].verdict].emplace(entries[i].line, rows[i].id);
  const std::size_t bad = ids[ScanVerdict::failed].size() + ids[ScanVerdict::missing].size();
  if (!quiet || bad > 0) {
    std::fprintf(bad > 0 ? stderr : stdout,
                 "meshreg summary: %zu scans: %zu registered, %zu with warnings, %zu failed, %zu "
                 "missing; table in %s\n",
                 rows.size(), ids[ScanVerdict::registered].size(), ids[ScanVerdict::warned].size(),
                 ids[ScanVerdict::failed].size(), ids[ScanVerdict::missing].size(),
                 (fs::path(root) / "summary.tsv").string().c_str());
  }
  if (!ids[ScanVerdict::failed].empty())
    std::fprintf(stderr, "meshreg summary: failed: %s\n", joined(ids[ScanVerdict::failed]).c_str());
  if (!ids[ScanVerdict::missing].empty())
    std::fprintf(stderr, "meshreg summary: missing: %s\n",
                 joined(ids[ScanVerdict::missing]).c_str());
  return bad > 0 ? exit_scans_failed : exit_ok;
}

}  // namespace meshreg::cli
