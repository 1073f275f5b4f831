// Prints one digest per module, setting and size of the benchmark scenes: a hash of every byte
// the module writes. Work on speed must leave every line of its output unchanged.
//
// Usage: result_digests [largest n]   (default 1000000)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_parameters.h"
#include "bench_surfaces.h"

#if __has_include("common/pose_fit/run_pose_fit.h")
#include "common/pose_fit/run_pose_fit.h"
// Runs the modules on fixed scenes over a grid of settings and prints a hash of their output for
// each combination. A module takes part only if its header is found at compile time: the HAVE_
// macros switch its block in digests on, and without the header its lines are simply absent. main
// walks the nominal sizes up to a limit, digests gives each run fresh buffers, and Digest and
// print turn them into a line. The nested loops fix the order of the lines, so two outputs can be
// compared line by line.
#define HAVE_POSE_FIT 1
#endif
#if __has_include("common/match_trust/run_match_trust.h")
#include "common/match_trust/run_match_trust.h"
#define HAVE_MATCH_TRUST 1
#endif
#if __has_include("common/point_match/run_point_match.h")
#include "common/point_match/run_point_match.h"
#define HAVE_POINT_MATCH 1
#endif
#if __has_include("common/surface_warp/run_surface_warp.h")
#include "common/surface_warp/run_surface_warp.h"
#define HAVE_SURFACE_WARP 1
#endif

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// FNV-1a over the bytes of the buffers.
class Digest {
 public:
  // Calls chain and continue the same hash, so the order of the buffers counts, while an empty
  // vector changes nothing. It hashes the raw representation: 0.0 and -0.0 compare equal as floats
  // but give different digests.
  template <class T>
  Digest& add(const std::vector<T>& values) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(T); ++i) {
      // The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1.
      // The product wraps modulo 2^64, which is well defined for unsigned integers.
      hash_ = (hash_ ^ bytes[i]) * 1099511628211ull;
    }
    return *this;
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 14695981039346656037ull;
};

template <class Matrix>
std::vector<typename Matrix::Scalar> buffer(const Matrix& m) {
  return {m.data(), m.data() + m.size()};
}

// Pads the hash to 16 hex digits, leading zeros included, so the columns line up. Callers may
// print a setting such as kappa or k first without a newline; it then becomes the start of this
// line.
void print(const char* what, int64_t n, const Digest& digest) {
  std::printf("%-40s %8lld %016llx\n", what, static_cast<long long>(n),
              static_cast<unsigned long long>(digest.value()));
}

void digests(int64_t size) {
  const Scene& scene = scene_for(size);
  const PointFeatures& floating = scene.floating.features;
  // Used by the module blocks below; the cast to void keeps a build with none of them free of an
  // unused-variable warning.
  const int64_t n = floating.rows();
  (void)n;
#ifdef HAVE_POSE_FIT
  for (const bool scaling : {false, true}) {
    // The fit changes the points in place, so each setting starts from its own copy and the second
    // digest does not depend on the first run.
    std::vector<float> moved = buffer(floating);
    std::vector<float> transformation(16, 0.0f);
    run_pose_fit(moved.data(), n, scene.corresponding.data(), scene.weights.data(),
                 transformation.data(), scaling);
    print(scaling ? "pose_fit scaling" : "pose_fit", n, Digest().add(moved).add(transformation));
  }
#endif
#ifdef HAVE_MATCH_TRUST
  for (const bool use_normals : {false, true}) {
    for (const float kappa : {3.0f, 40.0f}) {
      std::vector<float> weights(static_cast<size_t>(n), 0.0f);
      run_match_trust(floating.data(), scene.corresponding.data(), n,
                      scene.corresponding_flags.data(), weights.data(), kappa, use_normals);
      std::printf("kappa %-4g ", kappa);
      print(use_normals ? "match_trust normals" : "match_trust", n, Digest().add(weights));
    }
  }
#endif
#ifdef HAVE_POINT_MATCH
  const PointFeatures& target = scene.target.features;
  for (const bool symmetric : {false, true}) {
    for (const bool normalise : {false, true}) {
      // Two modes, two normalise settings and three values of k make twelve lines per size. The
      // explicit uint64_t gives the braced list a single element type.
      for (const uint64_t k : {uint64_t{1}, uint64_t{3}, uint64_t{8}}) {
        std::vector<float> corresponding(static_cast<size_t>(floating.size()), 0.0f);
        std::vector<float> flags(static_cast<size_t>(n), 0.0f);
        run_point_match(floating.data(), target.data(), n, target.rows(),
                        scene.floating_flags.data(), scene.target_flags.data(),
                        corresponding.data(), flags.data(), symmetric, k,
                        StepParameters::flag_threshold, normalise);
        std::printf("k %llu ", static_cast<unsigned long long>(k));
        print(symmetric
                  ? (normalise ? "point_match symmetric normalised" : "point_match symmetric")
                  : (normalise ? "point_match one-way (flag ignored)" : "point_match one-way"),
              n, Digest().add(corresponding).add(flags));
      }
    }
  }
#endif
#ifdef HAVE_SURFACE_WARP
  // The same number goes to both the viscous and the elastic passes, so 0 digests the warp with
  // neither kind.
  for (const uint64_t passes : {uint64_t{0}, uint64_t{5}}) {
    std::vector<float> moved = buffer(floating);
    run_surface_warp(moved.data(), scene.corresponding.data(), n, scene.floating.faces.data(),
                     scene.floating.faces.rows(), scene.influence.data(), scene.trust.data(),
                     StepParameters::warp_neighbours, StepParameters::sigma(scene), passes, passes);
    std::printf("passes %llu ", static_cast<unsigned long long>(passes));
    print("surface_warp", n, Digest().add(moved));
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0, which then serves as the limit.
  const int64_t largest = argc > 1 ? std::atoll(argv[1]) : 1000000;
  for (const int64_t size : nominal_sizes) {
    if (size <= largest) digests(size);
  }
  return 0;
}
