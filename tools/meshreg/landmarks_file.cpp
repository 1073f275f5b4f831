/*
 * Reads a text file of landmarks, each pairing a template vertex number or a template point with a
 * target position. Each line loses its comment, is split by fields_of and checked, and its numbers
 * are appended to flat arrays that are viewed as matrices at the end and passed to
 * check_landmarks. The first data line fixes the form for the whole file. Reading stops with a
 * CliError at the first bad line.
 */
#include "landmarks_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "cli_error.h"
#include "cli_error_text.h"
#include "input_file.h"
#include "meshreg/core/registration_error.h"

namespace meshreg::cli {
namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For " a b " the first kept index is 1 and the last is 3, which gives a length of 3.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fields of a line: split at commas when it holds one (each field trimmed; an empty field is
// kept, so "1,,2" has three), else at runs of whitespace.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  if (line.find(',') != std::string::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      // At the last field comma is npos, so the count is huge and substr cuts it to the rest of
      // the line. A trailing comma therefore yields a final empty field.
      fields.push_back(trimmed(line.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return fields;
  }
  std::size_t start = line.find_first_not_of(" \t");
  while (start != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t", start);
    fields.push_back(line.substr(start, end - start));
    // After the last field end is npos; searching from there finds nothing, which ends the loop.
    start = line.find_first_not_of(" \t", end);
  }
  return fields;
}

// Control characters shown as '?' and long text cut, so a message stays one readable line.
std::string shown(const std::string& text) {
  // 37 characters and three dots keep a cut text at 40. Bytes from 0x80 up are left alone below,
  // so UTF-8 letters are not replaced.
  std::string result = text.size() > 40 ? text.substr(0, 37) + "..." : text;
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return result;
}

// strtoll would itself accept leading whitespace and a plus sign, so both are refused first. A
// minus sign passes, which lets "-1" be reported as outside the template's range.
bool whole_number(const std::string& text, long long& value) {
  if (text.empty() || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() + text.size() && errno != ERANGE;
}

bool finite_number(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Overflow needs no errno test: strtod returns infinity for "1e999", and isfinite refuses that
  // along with "inf" and "nan".
  return end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

meshreg::Landmarks read_landmarks_file(const std::string& path,
                                       const meshreg::VertexMatrix& template_vertices,
                                       const meshreg::TriangleIndices& template_faces) {
  require_regular_file(path, "landmarks");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CliError(exit_input, "Cannot read landmarks '" + path + "'.");
  const long long vertex_count = template_vertices.rows();
  std::vector<int32_t> vertices;
  std::vector<double> points;     // x y z of point landmarks
  std::vector<double> positions;  // target positions
  std::size_t kind = 0;           // fields of the file's landmarks: 4 or 6
  int first_line = 0;
  std::string text;
  // Blank and comment lines are counted too, so the number in a message matches the one an editor
  // shows.
  for (int line = 1; std::getline(stream, text); ++line) {
    if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 mark
    // Binary mode leaves the carriage return of a CRLF line ending in the text.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::size_t comment = text.find('#');
    if (comment != std::string::npos) text.erase(comment);
    if (trimmed(text).empty()) continue;
    const std::string where = "Landmarks '" + path + "', line " + std::to_string(line) + ": ";
    const std::vector<std::string> fields = fields_of(text);
    if (fields.size() != 4 && fields.size() != 6) {
      throw CliError(exit_input, where +
                                     "expected 'vertex x y z' (4 fields) or 'x y z tx ty tz' (6 "
                                     "fields); got " +
                                     std::to_string(fields.size()) + " in '" + shown(text) + "'.");
    }
    if (kind == 0) {
      kind = fields.size();
      first_line = line;
    } else if (fields.size() != kind) {
      throw CliError(exit_input, where + "a " + (kind == 4 ? "point" : "vertex") +
                                     " landmark among " + (kind == 4 ? "vertex" : "point") +
                                     " landmarks (as from line " + std::to_string(first_line) +
                                     "); a file holds one kind.");
    }
    std::size_t next = 0;
    if (kind == 4) {
      long long vertex = 0;
      if (!whole_number(fields[0], vertex)) {
        throw CliError(exit_input, where + "the vertex must be a whole number; got '" +
                                       shown(fields[0]) + "'.");
      }
      // Testing the range while the value is still a long long keeps the cast below from wrapping
      // a huge number into a valid vertex.
      if (vertex < 0 || vertex >= vertex_count) {
        throw CliError(exit_input, where + "vertex " + std::to_string(vertex) +
                                       " is not one of the template's; zero-based numbers run "
                                       "from 0 to " +
                                       std::to_string(vertex_count - 1) + ".");
      }
      vertices.push_back(static_cast<int32_t>(vertex));
      next = 1;
    }
    static const char* const names[] = {"x", "y", "z", "tx", "ty", "tz"};
    // In a six-field line, fields 0 to 2 go to points and 3 to 5 to positions. In a four-field
    // line, field 0 is the vertex and fields 1 to 3 go to positions, reported as x, y and z.
    for (std::size_t f = next; f < kind; ++f) {
      double value = 0.0;
      const char* name = names[kind == 4 ? f - 1 : f];
      if (!finite_number(fields[f], value)) {
        throw CliError(exit_input, where + "coordinate " + name +
                                       " must be a finite number; got '" + shown(fields[f]) + "'.");
      }
      (kind == 6 && f < 3 ? points : positions).push_back(value);
    }
  }
  // getline ends the loop on a read error just as at the end of the file; only bad() tells them
  // apart.
  if (stream.bad()) throw CliError(exit_input, "Cannot read landmarks '" + path + "'.");

  using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
  meshreg::Landmarks landmarks;
  // Both forms store three target coordinates per landmark, so positions gives the count for
  // either.
  const auto count = static_cast<Eigen::Index>(positions.size() / 3);
  landmarks.vertices = Eigen::Map<const Eigen::Matrix<int32_t, Eigen::Dynamic, 1>>(
      vertices.data(), static_cast<Eigen::Index>(vertices.size()));
  // Only one of vertices and points has rows, depending on the file's form. A file with no
  // landmarks leaves both empty and goes on to check_landmarks.
  landmarks.points = Eigen::Map<const Rows>(points.data(), kind == 6 ? count : 0, 3);
  landmarks.targets = Eigen::Map<const Rows>(positions.data(), count, 3);
  // The engine's own checks (count, distance from the surface, collinearity), here so the message
  // names the file.
  try {
    meshreg::check_landmarks("meshreg", landmarks, template_vertices, template_faces);
  } catch (const meshreg::RegistrationError& error) {
    throw CliError(exit_input, "Cannot use landmarks '" + path + "': " + cli_error_text(error));
  }
  return landmarks;
}

}  // namespace meshreg::cli
