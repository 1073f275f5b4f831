/*
 * Parses a batch manifest into entries whose ids can serve as folder names and whose relative
 * paths are already joined to the manifest's folder. Each line is stripped, skipped or split at
 * its tabs, then its id is checked for form and for repetition before the entry is kept. The first
 * bad line throws, so a caller gets the whole manifest or nothing.
 */
#include "manifest.h"

#include <fstream>
#include <map>

#include "cli_error.h"
#include "input_file.h"

namespace meshreg::cli {
namespace {

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

// Control characters shown as '?', so a message cannot move the terminal's cursor.
std::string printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  // Cuts to 80 bytes at most: 77 of the text plus the three dots.
  return shown.size() > 80 ? shown.substr(0, 77) + "..." : shown;
}

// Keeps the trailing slash so that a relative path can simply be appended. A path without a slash
// gives an empty prefix, which leaves relative paths to the current folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string id_problem(const std::string& id) {
  if (id.empty()) return "the id is empty";
  if (id.size() > 255) return "the id is longer than 255 bytes";
  if (id[0] == '.') return "the id starts with '.'";
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return "the id holds a path separator";
    if (byte < 0x20 || byte == 0x7f) return "the id holds a control character";
  }
  return "";
}

std::vector<ManifestEntry> read_manifest(const std::string& path) {
  require_regular_file(path, "manifest");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CliError(exit_input, "Cannot read manifest '" + path + "'.");
  const std::string base = folder_of(path);
  std::vector<ManifestEntry> entries;
  std::map<std::string, int> first_line;
  std::string text;
  for (int line = 1; std::getline(stream, text); ++line) {
    // Files with CRLF line ends leave a '\r' here. It must go before the blank test, or an empty
    // line would count as an entry.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (is_blank(text) || text[text.find_first_not_of(" \t")] == '#') continue;
    const std::string where = "Manifest '" + path + "', line " + std::to_string(line) + ": ";
    const std::size_t tab = text.find('\t');
    const std::size_t second = tab == std::string::npos ? tab : text.find('\t', tab + 1);
    if (tab == std::string::npos ||
        (second != std::string::npos && text.find('\t', second + 1) != std::string::npos)) {
      throw CliError(exit_input,
                     where + "expected 'id<TAB>path' or 'id<TAB>path<TAB>landmarks'; got '" +
                         printable(text) + "'.");
    }
    // For "s1<TAB>a.ply<TAB>l.txt", tab is 2 and second is 8, so the path is the 5 bytes from 3.
    // Without a second tab the length wraps to a huge number and substr stops at the end of the
    // line.
    ManifestEntry entry{line, text.substr(0, tab), text.substr(tab + 1, second - tab - 1), ""};
    if (second != std::string::npos) entry.landmarks_path = text.substr(second + 1);
    const std::string problem = id_problem(entry.id);
    if (!problem.empty())
      throw CliError(exit_input, where + problem + " ('" + printable(entry.id) + "').");
    if (entry.path.empty()) throw CliError(exit_input, where + "the path is empty.");
    if (entry.path[0] != '/') entry.path = base + entry.path;
    if (!entry.landmarks_path.empty() && entry.landmarks_path[0] != '/')
      entry.landmarks_path = base + entry.landmarks_path;
    // emplace leaves an existing key alone, so seen still holds the line that used the id first.
    const auto [seen, fresh] = first_line.emplace(entry.id, line);
    if (!fresh) {
      throw CliError(exit_input, where + "id '" + entry.id + "' was already given on line " +
                                     std::to_string(seen->second) + ".");
    }
    entries.push_back(std::move(entry));
  }
  // getline stops the loop on a read error just as at the end of the file; without this test a
  // partly read manifest would pass as complete.
  if (stream.bad()) throw CliError(exit_input, "Cannot read manifest '" + path + "'.");
  return entries;
}

}  // namespace meshreg::cli
