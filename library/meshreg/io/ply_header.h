#pragma once

// The header of a PLY file: its format, and each element with its count and properties, in
// file order. Everything a reader needs to walk the data that follows without guessing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshreg/io/mesh_read_failure.h"

namespace meshreg {

enum class PlyType { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

size_t ply_type_size(PlyType type);
bool ply_type_is_integer(PlyType type);
const char* ply_type_name(PlyType type);

struct PlyProperty {
  std::string name;
  PlyType type = PlyType::float32;  // of the value, or of each entry of a list
  bool list = false;
  PlyType count_type = PlyType::uint8;
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

struct PlyHeader {
  enum class Format { ascii, little_endian, big_endian } format = Format::ascii;
  std::vector<PlyElement> elements;
  size_t data_start = 0;       // byte offset of the first byte after "end_header" and its line end
  size_t data_first_line = 0;  // the line number there, for text files
};

// Refuses, naming the line, a header that is incomplete, names an unknown type or keyword,
// lists a property before any element, or counts more vertices than faces can name.
PlyHeader read_ply_header(std::string_view bytes, const MeshReadFailure& failure);

}  // namespace meshreg
