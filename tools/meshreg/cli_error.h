#pragma once

// The exit statuses of meshreg and the error that carries one up to main, which prints its message
// and returns its status.

#include <stdexcept>
#include <string>

namespace meshreg::cli {

enum ExitCode : int {
  exit_ok = 0,            // everything asked for was done (or already up to date)
  exit_scans_failed = 1,  // batch: at least one scan failed or was held by another run
  exit_usage = 2,         // bad command line or options: unknown option, value out of range
  exit_input = 3,         // an input cannot be used: missing, unreadable, not a triangle mesh ...
  exit_output = 4,        // an output cannot be written: folder not creatable or not writable
  exit_failure = 5,       // anything else (an internal error)
  exit_registration_failed = 6,  // register: a stage failed (degenerate surfaces, no overlap,
                                 // a collapsed result); its outputs and stats.json say so
};

// The exit codes as --help and the README list them.
const char* exit_code_help();

// "usage error", "input error", ... for messages.
const char* exit_code_name(int code);

class CliError : public std::runtime_error {
 public:
  CliError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace meshreg::cli
