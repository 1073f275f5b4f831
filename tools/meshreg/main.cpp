// meshreg: surface registration from the command line. `register` registers one template onto one
// target; `batch` does it for every scan of a manifest (or one slice of it, for a job array);
// `count` says how many slices a manifest makes; `report` writes the HTML reports of folders
// made earlier.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>

#include "batch_command.h"
#include "cli_error.h"
#include "engine_flags.h"
#include "meshreg/core/version.h"
#include "meshreg/mesh/openmesh_log.h"
#include "output_target.h"
#include "register_command.h"
#include "report_command.h"
#include "subcommand_check.h"

namespace {

using namespace meshreg::cli;

// Shown at the top of the program's help, above the list of subcommands. The adjacent literals
// join into one string, so each line carries its own newline.
const char* description =
    "meshreg: registers a template surface mesh onto target scans (rigid, then non-rigid).\n"
    "Meshes: OBJ, PLY, OFF or STL triangle meshes. Every engine option is a flag named\n"
    "--<stage>.<option> (for example --rigid.iterations, --nonrigid.smoothing_sigma).";

// Used as the help of register's --landmarks. It has no newlines of its own, unlike the texts
// around it, because it is an option's description rather than a footer.
const char* landmarks_help =
    "landmark pairs, one per line: 'vertex x y z', a zero-based template vertex number (as PLY "
    "and OFF viewers number them) and where it belongs on the target, or 'x y z tx ty tz', a "
    "point on the template's surface and where it belongs; whitespace or commas between the "
    "fields, # comments, at least three landmarks off one line. Their best-fitting "
    "similarity starts the rigid stage; with landmark_weight > 0 they keep pulling in both "
    "stages";

// Shared by the footers of register and batch, which append their own text to it. The closing
// blank line keeps that text in a separate paragraph, so it has to stay last.
const char* outputs_help =
    "Outputs in the folder: registered.ply (binary PLY with normals), transformation.txt\n"
    "(4 x 4, the rigid stage's), distances.txt (per vertex, to the target surface),\n"
    "correspondences.tsv (per vertex: its closest target triangle, barycentric weights,\n"
    "distance, matched), carried.ply (with --carry) and stats.json, written last (then\n"
    "report.html with --report; `meshreg report DIR` writes it later). A folder\n"
    "whose stats.json matches the inputs' SHA-256 and the options is skipped (--force\n"
    "registers again).\n\n";

// Declares the subcommands, parses the arguments into the locals bound to them, then dispatches on
// the subcommand that was parsed and returns the exit status. CLI11 keeps references to the bound
// variables and writes them during parse, so these locals must live until parse has returned and
// hold just their defaults before it. A CliError thrown by a command is not caught here; it
// travels on to main.
int run(int argc, char** argv) {
  CLI::App app(description, "meshreg");
  // Exactly one subcommand is required. The dispatch at the end relies on this: once the other
  // four have been ruled out, what remains must be count.
  app.require_subcommand(1);
  app.set_version_flag("--version", meshreg::version());
  app.footer(exit_code_help());

  // register
  CLI::App* reg = app.add_subcommand("register", "register TEMPLATE onto TARGET, outputs in DIR");
  // register and batch each bind to their own request and their own EngineFlags, so options given
  // to one subcommand cannot land in the other's settings.
  RegisterRequest single;
  EngineFlags single_flags;
  std::string single_progress = "auto";
  bool single_quiet = false;
  // CLI11 fills positionals in the order they are added, so swapping these two declarations would
  // swap which mesh moves and which one stays.
  reg->add_option("TEMPLATE", single.template_path, "the mesh that is moved")->required();
  reg->add_option("TARGET", single.target_path, "the scan it is registered onto")->required();
  // The folder and the file name depend on --out and --format together, so both are kept as typed
  // here and turned into the request's fields after parsing.
  std::string single_out;
  std::string single_format;
  reg->add_option("--out", single_out,
                  "output folder (created when missing); or the registered mesh's file (.ply, "
                  ".obj, .off or .stl), the other outputs beside it")
      ->required()
      ->type_name("DIR|FILE");
  // Left empty when not given, which differs from an explicit "ply": with --out face.obj an empty
  // format is accepted, while --format ply is rejected as contradicting the extension. The check
  // compares case-sensitively, so "PLY" is a usage error.
  reg->add_option("--format", single_format,
                  "format of the registered mesh in a folder: ply (binary, default), obj, off "
                  "(ASCII) or stl (binary, no normals)")
      ->check(CLI::IsMember({"ply", "obj", "off", "stl"}))
      ->type_name("FORMAT");
  reg->add_option("--units", single.units,
                  "the unit of the mesh coordinates, shown after every distance (default: units)")
      ->type_name("NAME");
  reg->add_option("--progress", single_progress,
                  "progress on stderr: auto (on a terminal a status line per phase with elapsed "
                  "time and ETA, else one line per round), lines, bar, none")
      ->check(CLI::IsMember({"auto", "lines", "bar", "none"}));
  // Overrides --progress, whatever its value, when the style is chosen below, and suppresses the
  // result line. The message of a failed registration is still printed.
  reg->add_flag("--quiet,-q", single_quiet, "no progress and no result line; errors only");
  reg->add_flag("--force", single.force, "register even when the outputs are up to date");
  bool single_report = false;
  reg->add_flag("--report", single_report,
                "also write report.html, an interactive page of the result (no network needed)");
  reg->add_option("--carry", single.carry_path,
                  "a mesh or point file in the template's frame, carried over by the "
                  "registration into carried.ply (a mesh keeps its faces)")
      ->type_name("FILE");
  reg->add_option("--landmarks", single.landmarks_path, landmarks_help)->type_name("FILE");
  // Internal, hidden: the folder's lock descriptor a batch hands to the scan's process.
  reg->add_option("--lock-fd", single.lock_descriptor)->group("");
  single_flags.add_to(*reg);
  reg->footer(std::string(outputs_help) + exit_code_help());

  // batch
  CLI::App* batch = app.add_subcommand(
      "batch",
      "register TEMPLATE onto every scan of a manifest (id<TAB>path[<TAB>landmarks] per line)");
  BatchRequest many;
  EngineFlags many_flags;
  batch->add_option("--template", many.template_path, "the mesh that is moved")
      ->required()
      ->type_name("FILE");
  batch
      ->add_option("--manifest", many.manifest_path,
                   "one scan per line: id<TAB>path, or id<TAB>path<TAB>landmarks for a scan with "
                   "a landmarks file (as for register --landmarks); relative paths from the "
                   "manifest's folder; blank lines and # comments ignored")
      ->required()
      ->type_name("FILE");
  batch->add_option("--out", many.out_root, "output root; scan <id> goes to ROOT/<id>/")
      ->required()
      ->type_name("ROOT");
  // The option's pointer is kept so that --chunk can name it as a prerequisite. Slices count from
  // zero: --index 2 with --chunk 10 selects scans 20 to 29 in manifest order.
  CLI::Option* index =
      batch
          ->add_option("--index", many.index,
                       "only slice I: scans I*C to (I+1)*C-1 in manifest order (e.g. "
                       "$SLURM_ARRAY_TASK_ID)")
          ->check(CLI::NonNegativeNumber)
          ->type_name("I");
  // A chunk size means nothing without a slice number, so --chunk without --index is a parse
  // error. The lower bound of 1 rules out empty slices.
  batch->add_option("--chunk", many.chunk, "scans per slice (default 1)")
      ->check(CLI::Range(1L, 1000000000L))
      ->needs(index)
      ->type_name("C");
  batch
      ->add_option("--jobs,-j", many.jobs,
                   "scans at once, each a process (the CPUs this process may use split between "
                   "them unless --threads is given); "
                   "0: one per CPU (default 1)")
      ->check(CLI::Range(0, 4096))
      ->type_name("J");
  batch->add_flag("--quiet,-q", many.quiet, "no line per scan; failures and errors only");
  batch->add_flag("--force", many.force, "register every scan even when up to date");
  batch->add_flag("--report", many.report,
                  "also write each scan's report.html and ROOT/report.html for the whole "
                  "manifest");
  many_flags.add_to(*batch);
  batch->footer(std::string(outputs_help) +
                "A failed scan writes ROOT/<id>/error.txt; the batch goes on. A scan folder\n"
                "another run holds (ROOT/<id>/.meshreg.lock) is left to it. The whole manifest\n"
                "ends with ROOT/summary.tsv (meshreg summary writes it after slices).\n\n" +
                exit_code_help());

  // summary
  CLI::App* summary = app.add_subcommand(
      "summary", "write ROOT/summary.tsv, one line per scan of a manifest, from its folders");
  std::string summary_manifest;
  std::string summary_root;
  bool summary_quiet = false;
  summary->add_option("--manifest", summary_manifest, "the manifest")
      ->required()
      ->type_name("FILE");
  summary->add_option("--out", summary_root, "the batch's output root")
      ->required()
      ->type_name("ROOT");
  summary->add_flag("--quiet,-q", summary_quiet, "failed and missing scans only");

  // count
  CLI::App* count =
      app.add_subcommand("count", "print how many slices of --chunk scans a manifest makes");
  std::string count_manifest;
  // The default and the permitted range match batch's --chunk, so the number printed for a chunk
  // size fits the slices that batch makes with the same size. Here the option stands alone, since
  // count has no --index.
  long count_chunk = 1;
  count->add_option("--manifest", count_manifest, "the manifest")->required()->type_name("FILE");
  count->add_option("--chunk", count_chunk, "scans per slice (default 1)")
      ->check(CLI::Range(1L, 1000000000L))
      ->type_name("C");

  // report
  CLI::App* report = app.add_subcommand(
      "report",
      "write report.html for a scan's folder, or for every scan of a batch's root and "
      "the batch");
  std::string report_folder;
  bool report_quiet = false;
  report->add_option("DIR", report_folder, "a scan's output folder or a batch's output root")
      ->required();
  report->add_flag("--quiet,-q", report_quiet, "no line per page written; errors only");
  report->footer(
      "Each page is one self-contained HTML file (it opens from disk, with no network). A scan's\n"
      "page reads the folder's stats.json, registered.ply and distances.txt, and the target and\n"
      "landmarks files at the paths stats.json records (relative ones from the current "
      "folder).\n\n" +
      std::string(exit_code_help()));

  // "meshreg regster": CLI11 would only say that a subcommand is required.
  check_subcommand(app, argc, argv);
  // CLI11 reports --help and --version through exceptions too. app.exit prints the matching text
  // and returns 0 for those, which becomes success; every other parse error, whatever CLI11's own
  // code for it, becomes the single usage status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? exit_ok : exit_usage;
  }

  if (reg->parsed()) {
    // The engine flags can be resolved only now that parse has filled them in; doing it earlier
    // would yield settings built from the defaults.
    single.settings = single_flags.resolve();
    single.progress = progress_style(single_quiet ? "none" : single_progress);
    // Resolved before the registration starts, so a contradictory --out and --format end the run
    // with a usage error instead of after the long computation.
    const OutputTarget target = resolve_output_target(single_out, single_format);
    single.out_folder = target.folder;
    single.registered_name = target.registered;
    // A stage that fails is reported through the outcome, not by an exception, so the code below
    // still runs and can write the report before the failure status is returned.
    const ScanResult scan = register_scan(single);
    // The registration's outputs are complete here (a failed one's too, and its page shows why);
    // a report that fails is only a warning. A page is made anew for new results; one found up
    // to date is rewritten only when missing or older than stats.json.
    if (single_report)
      refresh_scan_report(single.out_folder, scan.outcome == ScanOutcome::registered);
    if (scan.outcome == ScanOutcome::failed) {
      // Said even with --quiet: it is the run's error.
      std::fprintf(stderr,
                   "meshreg: registration failed: the %s stage failed: %s (outputs and "
                   "stats.json in %s)\n",
                   scan.failed_stage.c_str(), scan.failure.c_str(), single.out_folder.c_str());
      return exit_registration_failed;
    }
    if (!single_quiet) {
      if (scan.outcome == ScanOutcome::up_to_date) {
        // Prints --out as the user typed it, which may be a mesh file, whereas the failure message
        // above names the resolved folder.
        std::printf("up to date: %s\n", single_out.c_str());
      } else {
        std::printf("registered: %s: %s\n", single_out.c_str(), scan.summary.c_str());
      }
    }
    return exit_ok;
  }
  if (batch->parsed()) {
    many.settings = many_flags.resolve();
    // Passed on separately because the settings alone cannot tell a thread count the user chose
    // from a default one, and batch divides the CPUs among its jobs only when --threads is absent.
    many.threads_given = many_flags.threads_given();
    return run_batch(many);
  }
  if (summary->parsed()) return run_summary(summary_manifest, summary_root, summary_quiet);
  if (report->parsed()) return run_report(report_folder, report_quiet);
  // Only count can reach this point. The bare number goes to standard output with nothing around
  // it, so a job script can capture it directly.
  std::printf("%ld\n", slice_count(count_manifest, count_chunk));
  return exit_ok;
}

}  // namespace

// Turns whatever escapes run into one line on standard error and an exit status. Handlers are
// tried in order, so the specific ones must come before std::exception: std::bad_alloc derives
// from it and would otherwise be reported as an internal error. A CliError supplies its own exit
// status.
int main(int argc, char** argv) {
  // OpenMesh's readers and writers would log every file they handle.
  meshreg::silence_openmesh_log();
  try {
    return run(argc, argv);
  } catch (const CliError& error) {
    std::fprintf(stderr, "meshreg: %s: %s\n", exit_code_name(error.code()), error.what());
    return error.code();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "meshreg: out of memory\n");
    return exit_failure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "meshreg: internal error: %s\n", error.what());
    return exit_failure;
  }
}
