#pragma once

// What a mesh reader collects while it reads: plain lists in file order, turned into the
// matrices a caller receives once the whole file has been accepted.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "meshreg/io/mesh_reader.h"

namespace meshreg {

struct MeshLists {
  std::vector<float> positions;  // x, y, z of each vertex
  std::vector<float> normals;    // nx, ny, nz of each vertex, or nothing
  std::vector<int32_t> corners;  // three vertex numbers (from 0) per face

  size_t vertex_count() const { return positions.size() / 3; }
  size_t face_count() const { return corners.size() / 3; }
  MeshFileContents contents() const;

  // Faces name vertices by 32-bit numbers.
  static constexpr uint64_t max_vertices = std::numeric_limits<int32_t>::max();
};

// Room for `count` elements, but never more than the file could hold (each element takes at
// least `least_bytes` of its `file_bytes`): a count in a header is not trusted with memory.
template <class T>
void reserve_for(std::vector<T>& list, uint64_t count, size_t per_element, size_t file_bytes,
                 size_t least_bytes) {
  const uint64_t possible = file_bytes / (least_bytes == 0 ? 1 : least_bytes);
  list.reserve(static_cast<size_t>(count < possible ? count : possible) * per_element);
}

}  // namespace meshreg
