#include "meshreg/spatial/triangle_bvh.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "meshreg/core/cancellation.h"
#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {
namespace {

// Triangles per leaf: few enough that a leaf costs little more than a node, enough to keep the
// tree shallow.
constexpr int32_t leaf_size = 4;

// The median split halves every range, so a tree over fewer than 2^31 triangles is at most 31
// levels deep, and the ordered descent holds at most one entry per level plus one.
constexpr int stack_capacity = 64;

double box_squared_distance(const Eigen::Vector3d& p, const float* lower, const float* upper) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double gap = std::max({0.0, lower[k] - p(k), p(k) - upper[k]});
    sum += gap * gap;
  }
  return sum;
}

// Inner nodes of the subtree over `count` triangles. A full binary tree has one inner node fewer
// than leaves; halving sizes s and s + 1 gives sizes among h = s / 2 and h + 1 only, so the leaf
// counts of s and s + 1 follow from those of h and h + 1.
int32_t inner_node_count(int32_t count) {
  struct Pair {
    int64_t of_s, of_next;  // leaves over s and s + 1 triangles
  };
  const auto leaves = [](const auto& self, int64_t s) -> Pair {
    if (s + 1 <= leaf_size) return {1, 1};
    const int64_t h = s / 2;
    const Pair half = self(self, h);
    if (s == leaf_size) return {1, half.of_s + half.of_next};
    if (s % 2 == 0) return {half.of_s + half.of_s, half.of_s + half.of_next};
    return {half.of_s + half.of_next, half.of_next + half.of_next};
  };
  return count <= leaf_size ? 0 : static_cast<int32_t>(leaves(leaves, count).of_s - 1);
}

// Subtrees with fewer triangles are built by the thread that split their parent.
constexpr int32_t task_triangles = 8192;

}  // namespace

struct TriangleBvh::Builder {
  std::vector<Box> boxes;                       // of each triangle, by face row
  std::vector<std::array<float, 3>> centroids;  // of each triangle, by face row
  std::vector<int32_t> order;                   // face rows, rearranged into leaf order
  std::vector<Node>& nodes;  // sized beforehand: every subtree knows the indices of its nodes

  explicit Builder(std::vector<Node>& nodes_) : nodes(nodes_) {}

  // Set when the caller asked to stop: the build winds down without throwing and the constructor
  // raises the interruption. Only the calling thread asks (a worker of the pool never does).
  std::atomic<bool> stopped{false};

  Box bound(int32_t begin, int32_t end) const {
    Box box;
    for (int k = 0; k < 3; ++k) {
      box.lower[k] = std::numeric_limits<float>::infinity();
      box.upper[k] = -std::numeric_limits<float>::infinity();
    }
    for (int32_t i = begin; i < end; ++i) {
      const Box& b = boxes[order[i]];
      for (int k = 0; k < 3; ++k) {
        box.lower[k] = std::min(box.lower[k], b.lower[k]);
        box.upper[k] = std::max(box.upper[k], b.upper[k]);
      }
    }
    return box;
  }

  // Builds the subtree over order[begin, end), its first inner node (if any) at nodes[index], its
  // nodes in depth-first order, the first child's subtree before the second's; returns it as a
  // child, with its box. The two subtrees of a large node are built as parallel tasks: each writes
  // only its own range of `order` and its own nodes, so the tree is the same on any thread count.
  Child build(int32_t begin, int32_t end, int32_t index, Box& box) {
    if (end - begin >= task_triangles && (stopped.load(std::memory_order_relaxed) ||
                                          (!on_worker_thread() && interrupt_requested()))) {
      // The tree is left unfinished; the constructor raises the interruption.
      stopped.store(true, std::memory_order_relaxed);
      box = Box();
      return Child{begin, 0};
    }
    box = bound(begin, end);
    if (end - begin <= leaf_size) return Child{begin, end - begin};

    float lower[3], upper[3];
    for (int k = 0; k < 3; ++k) {
      lower[k] = std::numeric_limits<float>::infinity();
      upper[k] = -std::numeric_limits<float>::infinity();
    }
    for (int32_t i = begin; i < end; ++i) {
      for (int k = 0; k < 3; ++k) {
        lower[k] = std::min(lower[k], centroids[order[i]][k]);
        upper[k] = std::max(upper[k], centroids[order[i]][k]);
      }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (upper[k] - lower[k] > upper[axis] - lower[axis]) axis = k;
    }
    // Ties in the coordinate go by face row, so the tree is the same on every platform.
    const int32_t middle = begin + (end - begin) / 2;
    std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
                     [&](int32_t a, int32_t b) {
                       const float ca = centroids[a][axis], cb = centroids[b][axis];
                       return ca < cb || (ca == cb && a < b);
                     });

    const int32_t second_index = index + 1 + inner_node_count(middle - begin);
    Box boxes_of_children[2];
    Child first, second;
    if (end - begin >= task_triangles) {
      // The two halves as two tasks: an idle thread takes the second.
      for_each_task(2, [&](int64_t half, int) {
        if (half == 0) {
          first = build(begin, middle, index + 1, boxes_of_children[0]);
        } else {
          second = build(middle, end, second_index, boxes_of_children[1]);
        }
      });
    } else {
      first = build(begin, middle, index + 1, boxes_of_children[0]);
      second = build(middle, end, second_index, boxes_of_children[1]);
    }
    Node& node = nodes[index];
    node.child[0] = first;
    node.child[1] = second;
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 3; ++k) {
        node.lower[c][k] = boxes_of_children[c].lower[k];
        node.upper[c][k] = boxes_of_children[c].upper[k];
      }
    }
    return Child{index, 0};
  }
};

TriangleBvh::TriangleBvh(const VertexMatrix& vertices, const TriangleIndices& faces) {
  if (faces.rows() > std::numeric_limits<int32_t>::max() / 9) {
    throw std::length_error("TriangleBvh: too many triangles");
  }
  const auto m = static_cast<int32_t>(faces.rows());
  if (m == 0) return;

  Builder builder(nodes_);
  builder.boxes.resize(m);
  builder.centroids.resize(m);
  builder.order.resize(m);
  nodes_.resize(static_cast<size_t>(inner_node_count(m)));
  corners_.resize(9 * static_cast<size_t>(m));
  const auto bound_triangle = [&](int32_t t) {
    Box& box = builder.boxes[t];
    for (int k = 0; k < 3; ++k) {
      const float x = vertices(faces(t, 0), k), y = vertices(faces(t, 1), k),
                  z = vertices(faces(t, 2), k);
      box.lower[k] = std::min({x, y, z});
      box.upper[k] = std::max({x, y, z});
      builder.centroids[t][k] = static_cast<float>((double(x) + y + z) / 3.0);
    }
    builder.order[t] = t;
  };
  const auto copy_corners = [&](int32_t slot) {
    const int32_t t = builder.order[slot];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) corners_[9 * size_t(slot) + 3 * c + k] = vertices(faces(t, c), k);
    }
  };
  const int threads = thread_count();
  if (threads <= 1 || m < task_triangles) {
    for (int32_t t = 0; t < m; ++t) bound_triangle(t);
    root_ = builder.build(0, m, 0, root_box_);
    for (int32_t slot = 0; slot < m; ++slot) copy_corners(slot);
  } else {
    for_each_chunk(m, task_triangles, [&](int64_t begin, int64_t end) {
      for (int64_t t = begin; t < end; ++t) bound_triangle(static_cast<int32_t>(t));
    });
    root_ = builder.build(0, m, 0, root_box_);
    for_each_chunk(m, task_triangles, [&](int64_t begin, int64_t end) {
      for (int64_t slot = begin; slot < end; ++slot) copy_corners(static_cast<int32_t>(slot));
    });
  }
  if (builder.stopped) raise_interrupted();
  triangle_of_ = std::move(builder.order);
}

TriangleBvh::Hit TriangleBvh::closest_point(const Eigen::Vector3d& p) const {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  Hit hit;
  hit.squared_distance = infinity;
  if (triangle_of_.empty()) return hit;
  if (!p.allFinite()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    hit.squared_distance = nan;
    hit.closest.point.setConstant(nan);
    hit.closest.barycentric.setConstant(nan);
    return hit;
  }

  struct Entry {
    double squared_distance;
    Child child;
  };
  Entry stack[stack_capacity];
  int top = 0;
  stack[top++] = {box_squared_distance(p, root_box_.lower, root_box_.upper), root_};
  double best = infinity;
  int32_t best_slot = -1;
  int32_t best_triangle = std::numeric_limits<int32_t>::max();
  while (top > 0) {
    const Entry entry = stack[--top];
    // Boxes exactly as far as the best are still opened: they may hold a tie of lower index.
    if (entry.squared_distance > best) continue;
    const Child child = entry.child;
    if (child.count > 0) {
      for (int32_t slot = child.first; slot < child.first + child.count; ++slot) {
        const Eigen::Vector3d q =
            closest_point_on_triangle(p, corner(slot, 0), corner(slot, 1), corner(slot, 2));
        const double squared = (q - p).squaredNorm();
        if (squared < best || (squared == best && triangle_of_[slot] < best_triangle)) {
          best = squared;
          best_slot = slot;
          best_triangle = triangle_of_[slot];
        }
      }
      continue;
    }
    const Node& node = nodes_[child.first];
    const double d0 = box_squared_distance(p, node.lower[0], node.upper[0]);
    const double d1 = box_squared_distance(p, node.lower[1], node.upper[1]);
    // The nearer child goes on top, so it is searched first.
    const int nearer = d1 < d0 ? 1 : 0;
    const double near_distance = nearer ? d1 : d0, far_distance = nearer ? d0 : d1;
    if (far_distance <= best) stack[top++] = {far_distance, node.child[1 - nearer]};
    if (near_distance <= best) stack[top++] = {near_distance, node.child[nearer]};
  }
  if (best_slot < 0) {
    // Only triangles with non-finite corners: none has a distance.
    hit.squared_distance = std::numeric_limits<double>::quiet_NaN();
    hit.closest.point.setConstant(hit.squared_distance);
    hit.closest.barycentric.setConstant(hit.squared_distance);
    return hit;
  }
  hit.triangle = best_triangle;
  hit.squared_distance = best;
  hit.closest = closest_point_with_barycentric(p, corner(best_slot, 0), corner(best_slot, 1),
                                               corner(best_slot, 2));
  return hit;
}

}  // namespace meshreg
