#pragma once

// The command-line flags of the engine's options, made from its option table: --stage,
// --rigid.<name> and --nonrigid.<name> for every option, --threads for both stages at once, and
// --options FILE for a whole set. Precedence: the defaults, then the file, then the flags given.

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "engine_settings.h"

namespace meshreg::cli {

class EngineFlags {
 public:
  void add_to(CLI::App& command);

  // The settings the flags give; throws CliError for an unusable value or options file.
  EngineSettings resolve() const;

  // Whether --threads or a stage's threads option was given on the command line.
  bool threads_given() const;

 private:
  template <class Options>
  void add_stage(CLI::App& command, const std::string& stage);

  std::string stage_ = "both";
  std::string options_file_;
  int threads_ = 0;
  CLI::Option* threads_option_ = nullptr;
  // "<stage>.<name>" -> the text given and its flag (whose count says whether it was given).
  std::map<std::string, std::string> texts_;
  std::map<std::string, CLI::Option*> flags_;
};

}  // namespace meshreg::cli
