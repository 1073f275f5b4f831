// surface_distance: the exact closest-point search over a surface's triangles (SurfaceDistance's
// bounding-volume hierarchy) against CGAL's AABB tree (Simple_cartesian<double>, with its
// accelerated distance queries) on the same target surface and the same query points, both
// single-threaded: the tree builds, and the queries of N points at 0, 1, 8 and 64 mean edge
// lengths off the surface. The floor of each case is CGAL; "max_difference" is the largest
// difference of the two distances over all points.

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_surfaces.h"
#include "meshreg/core/threads.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg::bench {
namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<Kernel::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

constexpr int64_t sizes[] = {10000, 100000, 1000000};
// Distances of the query points from the surface, in mean edge lengths. At 0 the points lie on
// their triangles up to float rounding.
constexpr int offsets_in_edges[] = {0, 1, 8, 64};

// The one surface that both sides are built from, with the edge length that scales the query
// offsets.
struct Target {
  VertexMatrix vertices;
  TriangleIndices faces;
  double spacing = 0.0;
};

// Builds the target of a size on first use and keeps it for the rest of the run. The benchmarks
// call it before their timed loops, so making the scene is not measured. The returned reference
// stays valid because entries are not removed and the map holds pointers.
const Target& target_for(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Target>> targets;
  // Looking up a new size inserts a null pointer, which is the sign that the target still has to
  // be made.
  auto& target = targets[n];
  if (!target) {
    const Surface& surface = scene_for(n).target;
    target = std::make_unique<Target>();
    // The first three feature columns are the positions.
    target->vertices = surface.features.leftCols<3>();
    target->faces = surface.faces;
    target->spacing = mean_edge_length(surface);
  }
  return *target;
}

// N points, one on each of N triangles spread over the surface (at weights that vary from point
// to point), moved `offset` mean edge lengths along the triangle's outward normal.
const VertexMatrix& queries_for(int64_t n, int offset) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<VertexMatrix>> queries;
  auto& points = queries[{n, offset}];
  if (!points) {
    const Target& target = target_for(n);
    const Eigen::Index m = target.faces.rows();
    points = std::make_unique<VertexMatrix>(n, 3);
    for (Eigen::Index i = 0; i < n; ++i) {
      // Spreads the points evenly over the list of triangles: with 20 triangles and 10 points,
      // they take triangles 0, 2, 4 and so on up to 18. Multiplying before dividing keeps the
      // spacing even, and i below n keeps t below m.
      const Eigen::Index t = i * m / n;
      // Fractional parts of multiples of two fixed steps give weights that look scattered but are
      // the same on each run, so timings of different runs compare the same queries.
      double u = std::fmod(0.618034 * static_cast<double>(i), 1.0);
      double v = std::fmod(0.414214 * static_cast<double>(i) + 0.1, 1.0);
      // Weights with a sum above 1 would fall outside the triangle, in the other half of the
      // parallelogram. Mirroring brings them back: point 1 has u = 0.618 and v = 0.514, which
      // become 0.382 and 0.486 with a sum of 0.868.
      if (u + v > 1.0) {
        u = 1.0 - u;
        v = 1.0 - v;
      }
      const auto corner = [&](int c) {
        return Eigen::Vector3d(target.vertices.row(target.faces(t, c)).transpose().cast<double>());
      };
      const Eigen::Vector3d a = corner(0), b = corner(1), c = corner(2);
      // The corner order of the face decides which side this normal points to. Its unit length
      // makes the offset below a true distance.
      const Eigen::Vector3d normal = (b - a).cross(c - a).normalized();
      const Eigen::Vector3d p = a + u * (b - a) + v * (c - a) + offset * target.spacing * normal;
      points->row(i) = p.cast<float>().transpose();
    }
  }
  return *points;
}

// Widening the float coordinates to double is exact, so CGAL gets the same triangles as the module
// and a difference in distance does not come from the input.
Triangles cgal_triangles(const Target& target) {
  Triangles triangles;
  triangles.reserve(static_cast<size_t>(target.faces.rows()));
  const auto point = [&](int32_t v) {
    return Kernel::Point_3(target.vertices(v, 0), target.vertices(v, 1), target.vertices(v, 2));
  };
  for (Eigen::Index t = 0; t < target.faces.rows(); ++t) {
    triangles.emplace_back(point(target.faces(t, 0)), point(target.faces(t, 1)),
                           point(target.faces(t, 2)));
  }
  return triangles;
}

// The tree refers to the triangles by iterators into the vector. The vector is therefore declared
// first, so that it is filled before the tree is built and destroyed after it, and it must not
// change while the tree is in use.
struct CgalSurface {
  Triangles triangles;
  CgalTree tree;
  explicit CgalSurface(const Target& target) : triangles(cgal_triangles(target)) {
    tree.rebuild(triangles.begin(), triangles.end());
    // Builds CGAL's extra search structure for distance queries up front. Its cost thus counts in
    // the build and not in the first query.
    tree.accelerate_distance_queries();
  }
};

// The module's search structure for the query benchmarks, built once per size and shared by the
// timed queries and the comparison with CGAL. The build benchmark makes its own.
const SurfaceDistance& surface_for(int64_t n) {
  static std::map<int64_t, std::unique_ptr<SurfaceDistance>> surfaces;
  auto& surface = surfaces[n];
  if (!surface)
    surface = std::make_unique<SurfaceDistance>(target_for(n).vertices, target_for(n).faces);
  return *surface;
}

const CgalSurface& cgal_surface_for(int64_t n) {
  static std::map<int64_t, std::unique_ptr<CgalSurface>> surfaces;
  auto& surface = surfaces[n];
  if (!surface) surface = std::make_unique<CgalSurface>(target_for(n));
  return *surface;
}

// CGAL answers one point at a time with the squared distance; the root brings it to the unit of
// the module's distances.
Eigen::VectorXd cgal_distances(const CgalSurface& surface, const VertexMatrix& points) {
  Eigen::VectorXd d(points.rows());
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Kernel::Point_3 p(points(i, 0), points(i, 1), points(i, 2));
    d(i) = std::sqrt(surface.tree.squared_distance(p));
  }
  return d;
}

// Times construction on one thread. The surface is destroyed at the end of each pass, so its
// release is in the time too, as it is for CGAL.
void build(benchmark::State& state, int64_t n) {
  const ScopedThreadCount threads(1);
  const Target& target = target_for(n);
  for (auto _ : state) {
    SurfaceDistance surface(target.vertices, target.faces);
    benchmark::DoNotOptimize(&surface);
  }
  state.counters["points"] = static_cast<double>(target.vertices.rows());
}

// Each pass also converts the faces to CGAL triangles, since the constructor does that before it
// builds the tree.
void build_floor(benchmark::State& state, int64_t n) {
  const Target& target = target_for(n);
  for (auto _ : state) {
    CgalSurface surface(target);
    benchmark::DoNotOptimize(&surface);
  }
  state.counters["points"] = static_cast<double>(target.vertices.rows());
}

// The surface and the points are fetched before the loop, so only the distance calls are timed.
void query(benchmark::State& state, int64_t n, int offset) {
  const ScopedThreadCount threads(1);
  const SurfaceDistance& surface = surface_for(n);
  const VertexMatrix& points = queries_for(n, offset);
  Eigen::VectorXd d;
  for (auto _ : state) {
    d = surface.distances(points);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["points"] = static_cast<double>(n);
  // A check on the scene: each point was moved by the offset from a point of the surface, so up to
  // rounding the mean cannot exceed the offset. It can be smaller where another part of the
  // surface is closer.
  state.counters["mean_distance_in_edges"] = d.mean() / target_for(n).spacing;
}

void query_floor(benchmark::State& state, int64_t n, int offset) {
  const CgalSurface& surface = cgal_surface_for(n);
  const VertexMatrix& points = queries_for(n, offset);
  Eigen::VectorXd d;
  for (auto _ : state) {
    d = cgal_distances(surface, points);
    benchmark::DoNotOptimize(d.data());
  }
  state.counters["points"] = static_cast<double>(n);
  // The comparison comes after the timed loop, so the thread count set here has no bearing on the
  // measured time.
  const ScopedThreadCount threads(0);
  state.counters["max_difference"] = (d - surface_for(n).distances(points)).cwiseAbs().maxCoeff();
}

void register_all() {
  const auto add = [](const std::string& name, auto body) {
    benchmark::RegisterBenchmark(name.c_str(), body)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.05)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
          return *std::min_element(v.begin(), v.end());
        });
  };
  for (const int64_t n : sizes) {
    const std::string size = "/" + std::to_string(n);
    // The captures are by value because the bodies run long after this loop has ended. Module and
    // floor share the name up to that word, as in surface_distance_at_8/module/100000, so that
    // their results can be paired.
    add("surface_distance_build/module" + size, [n](benchmark::State& s) { build(s, n); });
    add("surface_distance_build/floor" + size, [n](benchmark::State& s) { build_floor(s, n); });
  }
  for (const int offset : offsets_in_edges) {
    const std::string name = "surface_distance_at_" + std::to_string(offset);
    for (const int64_t n : sizes) {
      const std::string size = "/" + std::to_string(n);
      add(name + "/module" + size, [n, offset](benchmark::State& s) { query(s, n, offset); });
      add(name + "/floor" + size, [n, offset](benchmark::State& s) { query_floor(s, n, offset); });
    }
  }
}

// Initialising this constant registers the benchmarks before main starts; the comma operator
// discards the void call and yields true.
const bool registered = (register_all(), true);

}  // namespace
}  // namespace meshreg::bench
