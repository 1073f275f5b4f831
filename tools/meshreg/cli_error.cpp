/*
 * Turns exit statuses into text: a fixed block for the help output and a short name per code for
 * messages. The help block spells its numbers out as literals, so a change to ExitCode must be
 * repeated there by hand, whereas the names follow the enumerators.
 */
#include "cli_error.h"

namespace meshreg::cli {

const char* exit_code_help() {
  return "Exit status:\n"
         "  0  done (scans already up to date count as done)\n"
         "  1  batch: some scans failed (each has <out>/<id>/error.txt) or were held by another "
         "run; the others are done. summary: some scans failed or have no result yet\n"
         "  2  usage error: bad command line, unknown option, option out of range, bad options "
         "file\n"
         "  3  input error: missing or unreadable file, not a triangle mesh, empty mesh, bad "
         "manifest or landmarks line\n"
         "  4  output error: output folder cannot be created or written\n"
         "  5  internal error\n"
         "  6  registration failed: a stage ended 'failed' (degenerate or non-overlapping "
         "meshes, a collapsed result); stats.json names the stage and why, the other outputs "
         "hold its last good state\n";
}

const char* exit_code_name(int code) {
  switch (code) {
    case exit_ok:
      return "done";
    case exit_scans_failed:
      return "scans failed";
    case exit_usage:
      return "usage error";
    case exit_input:
      return "input error";
    case exit_output:
      return "output error";
    case exit_registration_failed:
      return "registration failed";
    // exit_failure has no case of its own: 5 and a number outside the enum, such as 42, both end
    // here.
    default:
      return "internal error";
  }
}

}  // namespace meshreg::cli
