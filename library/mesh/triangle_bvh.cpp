#include "mesh/triangle_bvh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace registration {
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

}  // namespace

struct TriangleBvh::Builder {
  std::vector<Box> boxes;                       // of each triangle, by face row
  std::vector<std::array<float, 3>> centroids;  // of each triangle, by face row
  std::vector<int32_t> order;                   // face rows, rearranged into leaf order
  std::vector<Node>& nodes;

  explicit Builder(std::vector<Node>& nodes_) : nodes(nodes_) {}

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

  // Builds the subtree over order[begin, end) and returns it as a child, with its box.
  Child build(int32_t begin, int32_t end, Box& box) {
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

    const auto index = static_cast<int32_t>(nodes.size());
    nodes.emplace_back();
    Box boxes_of_children[2];
    const Child first = build(begin, middle, boxes_of_children[0]);
    const Child second = build(middle, end, boxes_of_children[1]);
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
  for (int32_t t = 0; t < m; ++t) {
    Box& box = builder.boxes[t];
    for (int k = 0; k < 3; ++k) {
      const float x = vertices(faces(t, 0), k), y = vertices(faces(t, 1), k),
                  z = vertices(faces(t, 2), k);
      box.lower[k] = std::min({x, y, z});
      box.upper[k] = std::max({x, y, z});
      builder.centroids[t][k] = static_cast<float>((double(x) + y + z) / 3.0);
    }
    builder.order[t] = t;
  }
  // A balanced binary tree over ceil(m / leaf_size) leaves has fewer inner nodes than leaves.
  nodes_.reserve(static_cast<size_t>(m / leaf_size + 1));
  root_ = builder.build(0, m, root_box_);

  corners_.resize(9 * static_cast<size_t>(m));
  triangle_of_ = std::move(builder.order);
  for (int32_t slot = 0; slot < m; ++slot) {
    const int32_t t = triangle_of_[slot];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) corners_[9 * size_t(slot) + 3 * c + k] = vertices(faces(t, c), k);
    }
  }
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

}  // namespace registration
