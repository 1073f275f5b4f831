/*
 * Finds the edges that a single triangle uses and marks the vertices at their ends. Face indices
 * are checked first, because they then serve directly as array positions. Edge uses are grouped by
 * their smaller corner with a counting sort, and each group is sorted so that equal edges become
 * neighbours; a run of length one is a boundary edge. The rim flags follow from these edge flags.
 */
#include "meshreg/mesh/rim_vertices.h"

#include <algorithm>
#include <string>
#include <utility>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/value_checks.h"

namespace meshreg {
namespace {

bool in_range(const TriangleIndices& faces, Eigen::Index vertex_count) {
  return reduce_chunks(
      faces.rows(), default_chunk_size, true,
      [&](int64_t begin, int64_t end) {
        bool good = true;
        for (int k = 0; k < 3; ++k) {
          for (Eigen::Index t = begin; t < end; ++t) {
            good &= faces(t, k) >= 0 && faces(t, k) < vertex_count;
          }
        }
        return good;
      },
      [](bool all, bool chunk) { return all && chunk; });
}

// Names the first face index out of range, face by face.
void check_face_indices(const TriangleIndices& faces, Eigen::Index vertex_count) {
  // The chunked pass only answers yes or no. The serial search runs after a failure, so the index
  // reported is the first in row order however the chunks ran.
  if (in_range(faces, vertex_count)) return;
  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    for (int k = 0; k < 3; ++k) {
      if (faces(t, k) < 0 || faces(t, k) >= vertex_count) {
        throw RegistrationError("rim_vertices:faceIndex", element_at(t, k),
                                {"The faces must hold zero-based indices from 0 to " +
                                     std::to_string(vertex_count - 1) + "; ",
                                 ErrorSlot::element, " is " + std::to_string(faces(t, k)) + "."});
      }
    }
  }
}

}  // namespace

TriangleEdgeFlags boundary_edges(const TriangleIndices& faces, Eigen::Index vertex_count) {
  check_face_indices(faces, vertex_count);
  const Eigen::Index m = faces.rows();
  // Every edge is filed under its smaller corner with (larger corner, 3 t + k); the uses of one
  // edge then sit together in the short list of that corner once it is sorted.
  std::vector<int64_t> offsets(static_cast<size_t>(vertex_count) + 1, 0);
  for (Eigen::Index t = 0; t < m; ++t) {
    for (int k = 0; k < 3; ++k) {
      // Counting one slot higher lets the running sum turn offsets[v] and offsets[v + 1] into the
      // start and end of the list of v: counts 2, 0, 1 are stored as 0, 2, 0, 1 and become 0, 2,
      // 2, 3.
      ++offsets[static_cast<size_t>(std::min(faces(t, (k + 1) % 3), faces(t, (k + 2) % 3))) + 1];
    }
  }
  for (size_t v = 1; v < offsets.size(); ++v) offsets[v] += offsets[v - 1];
  std::vector<std::pair<int32_t, int64_t>> uses(static_cast<size_t>(3 * m));
  // Next free slot of each list; offsets itself must stay unchanged, as the lists are read through
  // it below.
  std::vector<int64_t> filled(offsets.begin(), offsets.end() - 1);
  for (Eigen::Index t = 0; t < m; ++t) {
    for (int k = 0; k < 3; ++k) {
      const int32_t a = faces(t, (k + 1) % 3), b = faces(t, (k + 2) % 3);
      // Taking min and max makes the direction of the edge irrelevant. Triangle 4, corner 2 is
      // stored as 14, which 14 / 3 and 14 % 3 turn back into 4 and 2.
      uses[static_cast<size_t>(filled[static_cast<size_t>(std::min(a, b))]++)] = {std::max(a, b),
                                                                                  3 * t + k};
    }
  }
  // Every edge use lies in the list of one corner, so the lists are sorted and read apart.
  TriangleEdgeFlags boundary = TriangleEdgeFlags::Constant(m, 3, false);
  for_each_chunk(vertex_count, default_chunk_size, [&](int64_t first_vertex, int64_t end_vertex) {
    for (int64_t v = first_vertex; v < end_vertex; ++v) {
      const auto begin = uses.begin() + offsets[static_cast<size_t>(v)];
      const auto end = uses.begin() + offsets[static_cast<size_t>(v) + 1];
      std::sort(begin, end);
      for (auto first = begin; first != end;) {
        auto last = first + 1;
        while (last != end && last->first == first->first) ++last;
        // Each use carries its own triangle and corner, so chunks running at once never write the
        // same flag.
        if (last == first + 1) boundary(first->second / 3, first->second % 3) = true;
        first = last;
      }
    }
  });
  return boundary;
}

std::vector<bool> rim_vertices(const TriangleIndices& faces, const TriangleEdgeFlags& boundary,
                               Eigen::Index vertex_count) {
  check_face_indices(faces, vertex_count);
  std::vector<bool> rim(static_cast<size_t>(vertex_count), false);
  for (Eigen::Index t = 0; t < faces.rows(); ++t) {
    for (int k = 0; k < 3; ++k) {
      if (!boundary(t, k)) continue;
      rim[static_cast<size_t>(faces(t, (k + 1) % 3))] = true;
      rim[static_cast<size_t>(faces(t, (k + 2) % 3))] = true;
    }
  }
  return rim;
}

std::vector<bool> rim_vertices(const TriangleIndices& faces, Eigen::Index vertex_count) {
  return rim_vertices(faces, boundary_edges(faces, vertex_count), vertex_count);
}

}  // namespace meshreg
