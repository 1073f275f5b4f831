/*
 * Turns a caller's raw arguments into checked values: a path into a format, a word into an
 * encoding, float colours into bytes. Refusals are thrown as RegistrationError under the module
 * name passed in, so that several modules can share these helpers. No state is kept between calls,
 * and the format rests on the name alone, not on the file's content.
 */
#include "meshreg/io/mesh_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "meshreg/core/message_text.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/value_checks.h"

namespace meshreg {

MeshFormat mesh_format_of(const std::string& path, const std::string& module) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::string extension;
  // A dot before the last slash belongs to a folder: "/data.v2/scan" has no extension and is
  // refused, while "scan.v2.PLY" gives "ply".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    extension = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (extension == "obj") return MeshFormat::obj;
  if (extension == "ply") return MeshFormat::ply;
  if (extension == "off") return MeshFormat::off;
  if (extension == "stl") return MeshFormat::stl;
  throw RegistrationError(module + ":format",
                          "File " + quoted_file_name(path) +
                              " has no known mesh extension; use .obj, .ply, .off or .stl.");
}

MeshEncoding mesh_encoding_of(const std::string& word, const std::string& module, int argument) {
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "ascii") return MeshEncoding::ascii;
  if (lower == "binary") return MeshEncoding::binary;
  throw RegistrationError(
      module + ":encoding", argument_field(argument, "encoding"),
      {ErrorSlot::argument, " must be 'ascii' or 'binary'; got " + quoted_file_name(word) + "."});
}

const char* format_name(MeshFormat format) {
  switch (format) {
    case MeshFormat::obj:
      return "OBJ";
    case MeshFormat::ply:
      return "PLY";
    case MeshFormat::off:
      return "OFF";
    case MeshFormat::stl:
      return "STL";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

void require_file_name(const std::string& path, const std::string& module) {
  if (path.empty()) {
    throw RegistrationError(module + ":fileName", "The file name is empty.");
  }
  if (path.find('\0') != std::string::npos) {
    throw RegistrationError(module + ":fileName", "The file name " + quoted_file_name(path) +
                                                      " contains a NUL character.");
  }
}

std::string quoted_file_name(const std::string& path) {
  return quoted_text(path);
}

ColourMatrix colours_from_unit_values(const float* values, Eigen::Index rows,
                                      const std::string& module, int argument) {
  ColourMatrix colours(rows, 3);
  for (Eigen::Index e = 0; e < rows * 3; ++e) {
    const float value = values[e];
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(value >= 0.0f && value <= 1.0f)) {
      char value_text[32];
      std::snprintf(value_text, sizeof value_text, "%.9g", value);
      // The values lie column by column: with 4 rows, e = 5 is row 1, column 1, both counted from
      // 0.
      throw RegistrationError(module + ":colourRange",
                              element_field(argument, "colours", e % rows, e / rows),
                              {ErrorSlot::argument, " must hold values from 0 to 1 when single; ",
                               ErrorSlot::element, std::string(" is ") + value_text + "."});
    }
    // lround takes halves away from zero: 0.5 gives 127.5 and is stored as 128.
    colours.data()[e] = static_cast<uint8_t>(std::lround(value * 255.0f));
  }
  return colours;
}

}  // namespace meshreg
