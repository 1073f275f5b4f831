#pragma once

// Everything that decides a registration's result: which stages run and the options of each.
// The command line names an option "<stage>.<name>" after the engine's option table
// (--rigid.iterations, --nonrigid.smoothing_sigma), so both stages' options of the same name
// (iterations, neighbours, inlier_kappa, ...) stay apart and every name matches the table, the
// MATLAB option structs and the options file {"rigid": {...}, "nonrigid": {...}}.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "meshreg/engine/registration_options.h"

namespace meshreg::cli {

enum class Stage { rigid, nonrigid, both };

const char* stage_name(Stage stage);
bool runs_rigid(Stage stage);
bool runs_nonrigid(Stage stage);

struct EngineSettings {
  Stage stage = Stage::both;
  meshreg::RigidOptions rigid;
  meshreg::NonrigidOptions nonrigid;
};

// The shortest text that reads back as exactly `value` (at most 17 significant digits).
std::string number_text(double value);

// An option's value as the command line writes it: true/false, a choice's name, number_text.
std::string option_text(const meshreg::OptionValue& value);

// Options the command line does not offer: the engine's own printing on standard output
// (meshreg reports progress on standard error instead, see --progress).
bool offered_on_command_line(const char* option_name);

// {"rigid": {name: value, ...}, "nonrigid": {...}}, every offered option, flags as true/false.
// Without `with_threads` the thread counts are left out: they never change a result.
nlohmann::json options_json(const EngineSettings& settings, bool with_threads);

// The command-line arguments that reproduce `settings` exactly (--stage and every option, numbers
// that read back exactly), for the child processes of a batch.
std::vector<std::string> settings_arguments(const EngineSettings& settings);

// Sets option `name` of `stage` ("rigid" or "nonrigid") from the text of a flag: a flag takes
// true/false, yes/no, on/off or 1/0; a number is read whole (no trailing characters). Throws
// CliError (usage) naming `source` for text that is no value, an unknown name or a value out of
// range.
void set_option_text(EngineSettings& settings, const std::string& stage, const std::string& name,
                     const std::string& text, const std::string& source);

// Applies an options file {"rigid": {...}, "nonrigid": {...}}: values are numbers or true/false.
// Throws CliError: input when the file cannot be read, usage when it is no such JSON object or
// holds an unknown stage or option, or a value out of range.
void apply_options_file(EngineSettings& settings, const std::string& path);

}  // namespace meshreg::cli
