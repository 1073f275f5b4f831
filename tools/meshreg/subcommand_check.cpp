/*
 * Compares the first argument with the app's subcommands and, when none matches, throws a usage
 * error that lists them and suggests the closest by edit distance.
 */
#include "subcommand_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli_error.h"

namespace meshreg::cli {

namespace {

// Levenshtein distance: how many single-letter edits turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // One row stands for the whole table: the old row[j] is saved because it is the upper-left
      // neighbour of the next column. "regster" against "register" gives 1.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void check_subcommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return;
  const std::string given = argv[1];
  std::string names;
  std::string nearest;
  // Starting at 3 with a strict comparison admits distances 1 and 2; on a tie the earlier
  // subcommand stays.
  std::size_t nearest_distance = 3;  // suggest only a near miss
  for (const CLI::App* subcommand : app.get_subcommands({})) {
    const std::string& name = subcommand->get_name();
    if (name == given) return;
    names += (names.empty() ? "" : ", ") + name;
    const std::size_t distance = edit_distance(given, name);
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = name;
    }
  }
  throw CliError(exit_usage, "unknown subcommand '" + given + "'" +
                                 (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") +
                                 " (subcommands: " + names + "; meshreg --help explains them)");
}

}  // namespace meshreg::cli
