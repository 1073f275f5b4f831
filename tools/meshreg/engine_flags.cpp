/*
 * Builds command-line flags from the engine's option tables and turns what was given into an
 * EngineSettings. add_to must run before parsing, since CLI11 writes the values into this object's
 * members, which therefore have to stay in place until then. After parsing, resolve layers the
 * options file, --threads and the stage flags over the defaults, using each flag's count to tell a
 * given value from an absent one.
 */
#include "engine_flags.h"

#include <cstdio>

#include "cli_error.h"
#include "input_file.h"

namespace meshreg {
namespace {

using registration::OptionKind;

std::string default_text(OptionKind kind, double value) {
  if (kind == OptionKind::flag) return value != 0.0 ? "true" : "false";
  return number_text(value);
}

// Gives the tail of a help text: nothing for a flag, "; one of a, b" for choices a and b, and "; 0
// to 1" for a number between those bounds.
template <class Field>
std::string range_text(const Field& field) {
  const OptionKind kind = field.kind;
  if (kind == OptionKind::flag) return "";
  if (kind == OptionKind::choice) {
    std::string names;
    for (const char* choice : *field.choices)
      names += (names.empty() ? "" : ", ") + std::string(choice);
    return "; one of " + names;
  }
  const double minimum = field.minimum;
  const double maximum = field.maximum;
  return "; " + default_text(kind, minimum) + " to " + default_text(kind, maximum);
}

}  // namespace

template <class Options>
void EngineFlags::add_stage(CLI::App& command, const std::string& stage) {
  const Options defaults;
  const std::string group = stage == "rigid" ? "Rigid stage" : "Non-rigid stage";
  for (const auto& field : registration::option_fields<Options>()) {
    if (!offered_on_command_line(field.name)) continue;
    const std::string key = stage + "." + field.name;
    const double value = registration::get_option(defaults, field.name);
    const char* type = field.kind == OptionKind::flag           ? "BOOL"
                       : field.kind == OptionKind::whole_number ? "INT"
                       : field.kind == OptionKind::choice       ? "NAME"
                                                                : "NUMBER";
    const std::string shown = field.kind == OptionKind::choice
                                  ? registration::option_choice(defaults, field.name)
                                  : default_text(field.kind, value);
    // CLI11 keeps a reference to texts_[key]. That holds while later options are added because
    // inserting into a std::map does not move its elements.
    CLI::Option* flag =
        command
            .add_option("--" + key, texts_[key],
                        std::string(field.help) + " (default " + shown + range_text(field) + ")")
            ->type_name(type)
            ->group(group);
    flags_[key] = flag;
  }
}

void EngineFlags::add_to(CLI::App& command) {
  command.add_option("--stage", stage_, "which stages run: rigid, nonrigid or both (default both)")
      ->check(CLI::IsMember({"rigid", "nonrigid", "both"}))
      ->type_name("STAGE")
      ->group("Registration");
  command
      .add_option("--options", options_file_,
                  "JSON file {\"rigid\": {...}, \"nonrigid\": {...}} of options by name; flags "
                  "given on the command line win")
      ->type_name("FILE")
      ->group("Registration");
  threads_option_ = command
                        .add_option("--threads", threads_,
                                    "threads of both stages (0: MESHREG_THREADS, else one per "
                                    "16384 points up to all cores; "
                                    "results do not depend on it)")
                        ->type_name("N")
                        ->group("Registration");
  add_stage<registration::RigidOptions>(command, "rigid");
  add_stage<registration::NonrigidOptions>(command, "nonrigid");
}

EngineSettings EngineFlags::resolve() const {
  EngineSettings settings;
  settings.stage = stage_ == "rigid"      ? Stage::rigid
                   : stage_ == "nonrigid" ? Stage::nonrigid
                                          : Stage::both;
  if (!options_file_.empty()) {
    require_regular_file(options_file_, "options file");
    apply_options_file(settings, options_file_);
  }
  // The count is tested and not the value, because 0 is a meaningful number of threads to ask for.
  if (threads_option_->count() > 0) {
    const std::string text = std::to_string(threads_);
    set_option_text(settings, "rigid", "threads", text, "--threads");
    set_option_text(settings, "nonrigid", "threads", text, "--threads");
  }
  // Applied after --threads so that the narrower flag wins: --threads=8 with --rigid.threads=2
  // gives the rigid stage 2 and the non-rigid stage 8.
  for (const auto& [key, flag] : flags_) {
    if (flag->count() == 0) continue;
    // The stage ends at the first dot: "rigid.threads" splits at 5 into "rigid" and "threads".
    const std::size_t dot = key.find('.');
    set_option_text(settings, key.substr(0, dot), key.substr(dot + 1), texts_.at(key), "--" + key);
  }
  settings.rigid.verbose = false;
  settings.nonrigid.verbose = false;
  return settings;
}

// Looks at the command line alone, so a thread count from the options file does not count as
// given. It needs add_to to have run, which sets threads_option_ and fills flags_.
bool EngineFlags::threads_given() const {
  return threads_option_->count() > 0 || flags_.at("rigid.threads")->count() > 0 ||
         flags_.at("nonrigid.threads")->count() > 0;
}

}  // namespace meshreg
