#include "modules/moment_blocks.h"

#include <atomic>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace registration::moment_blocks {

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
#define MOMENT_BLOCK_PAIRS 1

// Every vector value below stays inside this function; none crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
// AVX-512 brings fused multiply-add, which would round a product and a sum once instead of twice:
// every operation stays rounded on its own, as in centred_block.
#pragma GCC optimize("fp-contract=off")

namespace {

// Lanes 0 to 3: the first block's four lanes; lanes 4 to 7: the second block's.
typedef float Pair __attribute__((vector_size(32)));
typedef float Half __attribute__((vector_size(16)));
typedef int32_t PairBits __attribute__((vector_size(32)));

inline Pair load_pair(const float* p) {
  Half first, second;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&second, p + block_size, sizeof second);
  return __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The lane sums (l0 + l1) + (l2 + l3) of four accumulators, for both blocks at once: each
// horizontal add adds neighbouring lanes within each block's half, so lanes 0 to 3 come out as
// the first block's sums of p, q, r, s and lanes 4 to 7 as the second block's.
inline Pair lane_sums(Pair p, Pair q, Pair r, Pair s) {
  const __m256 pq = _mm256_hadd_ps(p, q), rs = _mm256_hadd_ps(r, s);
  return _mm256_hadd_ps(pq, rs);
}

// Writes the lane sums of four accumulators (lane_sums) to sums `at` .. `at` + 3 of both blocks;
// `count` of them are real.
inline void store_lane_sums(Pair sums4, BlockSums sums[2], int at, int count) {
  const __m256d first = _mm256_cvtps_pd(_mm256_castps256_ps128(sums4));
  const __m256d second = _mm256_cvtps_pd(_mm256_extractf128_ps(sums4, 1));
  double values[2][lanes];
  _mm256_storeu_pd(values[0], first);
  _mm256_storeu_pd(values[1], second);
  for (int block = 0; block < 2; ++block) {
    std::memcpy(sums[block].value + at, values[block], sizeof(double) * count);
  }
}

inline Pair magnitude(Pair v) {
  PairBits bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <class Vector>
inline Vector larger(Vector a, Vector b) {
  return a > b ? a : b;
}

}  // namespace

// One walk does both of centred_block's: with 32 registers every accumulator stays in one. The
// accumulators are named one by one here and there, as in centred_block: held in arrays (one
// template for both codes), GCC keeps them in memory and both run a third slower.
void centred_block_pair(const BlockInputs& first, const float ra[3], const float rb[3],
                        BlockSums sums[2], float largest[lanes]) {
  const Pair zero = {};
  const Pair rax = zero + ra[0], ray = zero + ra[1], raz = zero + ra[2];
  const Pair rbx = zero + rb[0], rby = zero + rb[1], rbz = zero + rb[2];
  Pair top = zero;
  Pair sw = zero, sax = zero, say = zero, saz = zero, sbx = zero, sby = zero, sbz = zero,
       saa = zero;
  Pair sxx = zero, sxy = zero, sxz = zero, syx = zero, syy = zero, syz = zero, szx = zero,
       szy = zero, szz = zero;
  for (Eigen::Index k = 0; k < block_size; k += lanes) {
    const Pair w = load_pair(first.w + k);
    const Pair ax = load_pair(first.a[0] + k), ay = load_pair(first.a[1] + k),
               az = load_pair(first.a[2] + k);
    top = larger(larger(larger(top, magnitude(ax)), magnitude(ay)), magnitude(az));
    const Pair dax = ax - rax, day = ay - ray, daz = az - raz;
    const Pair wdax = w * dax, wday = w * day, wdaz = w * daz;
    const Pair dbx = load_pair(first.b[0] + k) - rbx, dby = load_pair(first.b[1] + k) - rby,
               dbz = load_pair(first.b[2] + k) - rbz;
    sw += w;
    sax += wdax;
    say += wday;
    saz += wdaz;
    sbx += w * dbx;
    sby += w * dby;
    sbz += w * dbz;
    saa += wdax * dax + wday * day + wdaz * daz;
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
  Pair known;
  std::memcpy(&known, largest, sizeof(float) * lanes);
  std::memcpy(reinterpret_cast<float*>(&known) + lanes, largest, sizeof(float) * lanes);
  top = larger(top, known);
  const Half both = larger(__builtin_shufflevector(top, top, 0, 1, 2, 3),
                           __builtin_shufflevector(top, top, 4, 5, 6, 7));
  std::memcpy(largest, &both, sizeof both);
  store_lane_sums(lane_sums(sw, sax, say, saz), sums, sum_w, 4);
  store_lane_sums(lane_sums(sbx, sby, sbz, sxx), sums, sum_b, 4);
  store_lane_sums(lane_sums(sxy, sxz, syx, syy), sums, sum_ab + 1, 4);
  store_lane_sums(lane_sums(syz, szx, szy, szz), sums, sum_ab + 5, 4);
  store_lane_sums(lane_sums(saa, zero, zero, zero), sums, sum_aa, 1);
}

#pragma GCC pop_options
#pragma GCC diagnostic pop

bool pairs_available() {
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return available;
}

#else

// Without the AVX-512 code: two blocks one after the other, the same sums.
void centred_block_pair(const BlockInputs& first, const float ra[3], const float rb[3],
                        BlockSums sums[2], float largest[lanes]) {
  BlockInputs second = first;
  for (int i = 0; i < 3; ++i) {
    second.a[i] += block_size;
    second.b[i] += block_size;
  }
  second.w += block_size;
  centred_block(first, ra, rb, sums[0], largest);
  centred_block(second, ra, rb, sums[1], largest);
}

bool pairs_available() {
  return false;
}

#endif

void use_pairs(bool use) {
  pairs_wanted.store(use, std::memory_order_relaxed);
}

bool pairs_in_use() {
  return pairs_wanted.load(std::memory_order_relaxed) && pairs_available();
}

}  // namespace registration::moment_blocks
