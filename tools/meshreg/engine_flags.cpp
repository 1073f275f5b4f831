/*
 * Builds the command line's registration flags from the library's own option tables and turns what
 * was parsed into EngineSettings. add_to must run before parsing and resolve after it, because
 * both resolve and threads_given ask the registered flags how often they were given. Stage flags
 * are kept as text under keys such as "rigid.threads" and are converted only in resolve, through
 * set_option_text.
 */
#include "engine_flags.h"

#include <string>
#include <type_traits>
#include <variant>

#include "cli_error.h"
#include "input_file.h"
#include "meshreg/core/threads.h"

namespace meshreg::cli {
namespace {

using meshreg::OptionValue;

// The type --help shows for an option of each kind, and its range.
struct ShownKind {
  std::string operator()(int) const { return "INT"; }
  std::string operator()(double) const { return "NUMBER"; }
  std::string operator()(bool) const { return "BOOL"; }
  std::string operator()(const std::string&) const { return "NAME"; }
};

template <class Field>
std::string range_text(const Field& field, const OptionValue& value) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using Value = std::decay_t<decltype(v)>;
        // Chosen at compile time for each type the option can hold: a text option lists its
        // choices, a bool has no range to show, and numbers show their limits.
        if constexpr (std::is_same_v<Value, std::string>) {
          std::string names;
          for (const char* choice : *field.choices)
            names += (names.empty() ? "" : ", ") + std::string(choice);
          return "; one of " + names;
        } else if constexpr (std::is_same_v<Value, bool>) {
          return "";
        } else {
          return "; " + number_text(field.minimum) + " to " + number_text(field.maximum);
        }
      },
      value);
}

}  // namespace

template <class Options>
void EngineFlags::add_stage(CLI::App& command, const std::string& stage) {
  // A default-constructed options object supplies the defaults shown in the help, so they follow
  // the library's.
  const Options defaults;
  const std::string group = stage == "rigid" ? "Rigid stage" : "Non-rigid stage";
  for (const auto& field : meshreg::option_fields<Options>()) {
    if (!offered_on_command_line(field.name)) continue;
    const std::string key = stage + "." + field.name;
    const OptionValue value = meshreg::option_value(defaults, field.name);
    // The parser keeps a reference to texts_[key] and writes to it while parsing, so that entry
    // must stay in place until then.
    CLI::Option* flag = command
                            .add_option("--" + key, texts_[key],
                                        std::string(field.help) + " (default " +
                                            option_text(value) + range_text(field, value) + ")")
                            ->type_name(std::visit(ShownKind(), value))
                            ->group(group);
    flags_[key] = flag;
  }
}

void EngineFlags::add_to(CLI::App& command) {
  command
      .add_option("--stage", stage_,
                  std::string("which stages run: rigid, nonrigid or both (default both). ") +
                      meshreg::option_units_note)
      ->check(CLI::IsMember({"rigid", "nonrigid", "both"}))
      ->type_name("STAGE")
      ->group("Registration");
  command
      .add_option("--options", options_file_,
                  "JSON file {\"rigid\": {...}, \"nonrigid\": {...}} of options by name; flags "
                  "given on the command line win")
      ->type_name("FILE")
      ->group("Registration");
  threads_option_ =
      command
          .add_option("--threads", threads_,
                      "threads of both stages (0: MESHREG_THREADS, else " +
                          meshreg::sized_thread_rule() + "; results do not depend on it)")
          ->type_name("N")
          ->group("Registration");
  add_stage<meshreg::RigidOptions>(command, "rigid");
  add_stage<meshreg::NonrigidOptions>(command, "nonrigid");
}

// Later steps overwrite earlier ones: defaults, options file, --threads, then the flags of a
// single stage. With 2 threads for both stages in the file, --threads 4 and --rigid.threads 8, the
// rigid stage gets 8 and the non-rigid stage 4.
EngineSettings EngineFlags::resolve() const {
  EngineSettings settings;
  settings.stage = stage_ == "rigid"      ? Stage::rigid
                   : stage_ == "nonrigid" ? Stage::nonrigid
                                          : Stage::both;
  if (!options_file_.empty()) {
    require_regular_file(options_file_, "options file");
    apply_options_file(settings, options_file_);
  }
  if (threads_option_->count() > 0) {
    const std::string text = std::to_string(threads_);
    set_option_text(settings, "rigid", "threads", text, "--threads");
    set_option_text(settings, "nonrigid", "threads", text, "--threads");
  }
  for (const auto& [key, flag] : flags_) {
    // Skipping flags that were not given keeps their empty text from replacing values set by the
    // file or --threads.
    if (flag->count() == 0) continue;
    // The key splits at its first dot: "rigid.threads" becomes stage "rigid" and option "threads".
    const std::size_t dot = key.find('.');
    set_option_text(settings, key.substr(0, dot), key.substr(dot + 1), texts_.at(key), "--" + key);
  }
  // Set last, so neither the options file nor a flag can turn verbose on.
  settings.rigid.verbose = false;
  settings.nonrigid.verbose = false;
  return settings;
}

// Looks at flags only: a thread count from the options file does not count as given. The at()
// calls throw if add_to has not registered the stage flags.
bool EngineFlags::threads_given() const {
  return threads_option_->count() > 0 || flags_.at("rigid.threads")->count() > 0 ||
         flags_.at("nonrigid.threads")->count() > 0;
}

}  // namespace meshreg::cli
