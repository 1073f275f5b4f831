#include "meshreg/modules/pose_fit/moment_blocks.h"

#include <atomic>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace meshreg::moment_blocks {

namespace {

using Packet = Eigen::Array4f;

inline Packet load(const float* p) {
  return Eigen::Map<const Packet>(p);
}
// The lanes added in a fixed order, widened to double.
inline double lane_sum(const Packet& p) {
  return static_cast<double>((p(0) + p(1)) + (p(2) + p(3)));
}

std::atomic<bool> pairs_wanted{true};
std::atomic<PairCode> preferred_code{PairCode::one_walk};

}  // namespace

// The loop names every accumulator, so that all of them stay in registers; the sums of w, w da,
// w db and w |da|^2 come first, then the cross products, in two walks over the block (it is in
// the first-level cache by then).
void centred_block(const BlockInputs& block, const float ra[3], const float rb[3], BlockSums& sums,
                   float* largest) {
  const Packet rax(ra[0]), ray(ra[1]), raz(ra[2]), rbx(rb[0]), rby(rb[1]), rbz(rb[2]);
  {
    Packet top = largest ? load(largest) : Packet::Zero();
    Packet sw = Packet::Zero(), sax = sw, say = sw, saz = sw, sbx = sw, sby = sw, sbz = sw,
           saa = sw;
    for (Eigen::Index k = 0; k < block_size; k += lanes) {
      const Packet w = load(block.w + k);
      const Packet ax = load(block.a[0] + k), ay = load(block.a[1] + k), az = load(block.a[2] + k);
      if (largest) top = top.max(ax.abs()).max(ay.abs()).max(az.abs());
      const Packet dax = ax - rax, day = ay - ray, daz = az - raz;
      const Packet wdax = w * dax, wday = w * day, wdaz = w * daz;
      sw += w;
      sax += wdax;
      say += wday;
      saz += wdaz;
      sbx += w * (load(block.b[0] + k) - rbx);
      sby += w * (load(block.b[1] + k) - rby);
      sbz += w * (load(block.b[2] + k) - rbz);
      saa += wdax * dax + wday * day + wdaz * daz;
    }
    if (largest) Eigen::Map<Packet>(largest, lanes) = top;
    double* const v = sums.value;
    v[sum_w] = lane_sum(sw);
    v[sum_a] = lane_sum(sax);
    v[sum_a + 1] = lane_sum(say);
    v[sum_a + 2] = lane_sum(saz);
    v[sum_b] = lane_sum(sbx);
    v[sum_b + 1] = lane_sum(sby);
    v[sum_b + 2] = lane_sum(sbz);
    v[sum_aa] = lane_sum(saa);
  }
  Packet sxx = Packet::Zero(), sxy = sxx, sxz = sxx, syx = sxx, syy = sxx, syz = sxx, szx = sxx,
         szy = sxx, szz = sxx;
  for (Eigen::Index k = 0; k < block_size; k += lanes) {
    const Packet w = load(block.w + k);
    const Packet wdax = w * (load(block.a[0] + k) - rax), wday = w * (load(block.a[1] + k) - ray),
                 wdaz = w * (load(block.a[2] + k) - raz);
    const Packet dbx = load(block.b[0] + k) - rbx, dby = load(block.b[1] + k) - rby,
                 dbz = load(block.b[2] + k) - rbz;
    sxx += wdax * dbx;
    sxy += wdax * dby;
    sxz += wdax * dbz;
    syx += wday * dbx;
    syy += wday * dby;
    syz += wday * dbz;
    szx += wdaz * dbx;
    szy += wdaz * dby;
    szz += wdaz * dbz;
  }
  const Packet* cross[3][3] = {{&sxx, &sxy, &sxz}, {&syx, &syy, &syz}, {&szx, &szy, &szz}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sums.value[sum_ab + 3 * i + j] = lane_sum(*cross[i][j]);
  }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)

// Every vector value below stays inside the kernels' functions; none crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
// AVX-512 brings fused multiply-add, which would round a product and a sum once instead of twice:
// every operation stays rounded on its own, as in centred_block.
#pragma GCC optimize("fp-contract=off")
namespace one_walk {
// With 32 registers every accumulator stays in one through a single walk.
constexpr bool single_walk = true;
#include "meshreg/modules/pose_fit/moment_block_pair_kernel.h"
}  // namespace one_walk
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC optimize("fp-contract=off")
namespace two_walks {
// With 16 registers the sums are taken in centred_block's two walks, each of whose accumulators
// fit.
constexpr bool single_walk = false;
#include "meshreg/modules/pose_fit/moment_block_pair_kernel.h"
}  // namespace two_walks
#pragma GCC pop_options

#pragma GCC diagnostic pop

namespace {

bool has_avx512() {
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return available;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace

bool pair_code_available(PairCode code) {
  switch (code) {
    case PairCode::one_walk:
      return has_avx512();
    case PairCode::two_walks:
      return has_avx2();
  }
  return false;
}

namespace {

PairSums pair_sums_of(PairCode code) {
  return code == PairCode::one_walk ? &one_walk::centred_block_pair
                                    : &two_walks::centred_block_pair;
}

}  // namespace

#else

bool pair_code_available(PairCode) {
  return false;
}

namespace {

PairSums pair_sums_of(PairCode) {
  return nullptr;
}

}  // namespace

#endif

bool pairs_available() {
  return pair_code_available(PairCode::one_walk) || pair_code_available(PairCode::two_walks);
}

void use_pairs(bool use) {
  pairs_wanted.store(use, std::memory_order_relaxed);
}

void prefer_pair_code(PairCode code) {
  preferred_code.store(code, std::memory_order_relaxed);
}

PairSums pair_sums_in_use() {
  if (!pairs_wanted.load(std::memory_order_relaxed)) return nullptr;
  const PairCode preferred = preferred_code.load(std::memory_order_relaxed);
  if (pair_code_available(preferred)) return pair_sums_of(preferred);
  for (const PairCode code : {PairCode::one_walk, PairCode::two_walks}) {
    if (pair_code_available(code)) return pair_sums_of(code);
  }
  return nullptr;
}

}  // namespace meshreg::moment_blocks
