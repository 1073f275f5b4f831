#pragma once

// Names an unknown subcommand ("meshreg regster") instead of CLI11's "A subcommand is required",
// with the subcommands there are and the nearest one.

#include <CLI/CLI.hpp>

namespace meshreg::cli {

// Throws CliError (usage) when argv[1] is neither an option nor one of app's subcommands.
void check_subcommand(const CLI::App& app, int argc, char** argv);

}  // namespace meshreg::cli
