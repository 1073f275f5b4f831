#include "modules/moment_blocks.h"

#include <atomic>
#include <cstring>

namespace registration::moment_blocks {

namespace {

using Packet = Eigen::Array4f;

inline Packet load(const float* p) {
  return Eigen::Map<const Packet>(p);
}
inline void store(float* p, const Packet& v) {
  Eigen::Map<Packet> out(p);
  out = v;
}

std::atomic<bool> pairs_wanted{true};

}  // namespace

// The loop names every accumulator, so that all of them stay in registers; the sums of w, w da,
// w db and w |da|^2 come first, then the cross products, in two walks over the block (it is in
// the first-level cache by then).
void centred_block(const BlockInputs& block, const float ra[3], const float rb[3], BlockLanes& sums,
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
    if (largest) store(largest, top);
    store(sums.w, sw);
    store(sums.sa[0], sax);
    store(sums.sa[1], say);
    store(sums.sa[2], saz);
    store(sums.sb[0], sbx);
    store(sums.sb[1], sby);
    store(sums.sb[2], sbz);
    store(sums.saa, saa);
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
    for (int j = 0; j < 3; ++j) store(sums.sab[i][j], *cross[i][j]);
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

inline void store_pair(float* first, float* second, Pair v) {
  const Half low = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const Half high = __builtin_shufflevector(v, v, 4, 5, 6, 7);
  std::memcpy(first, &low, sizeof low);
  std::memcpy(second, &high, sizeof high);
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

// One walk does both of centred_block's: with 32 registers every accumulator stays in one.
void centred_block_pair(const BlockInputs& first, const float ra[3], const float rb[3],
                        BlockLanes sums[2], float largest[lanes]) {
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
  store_pair(sums[0].w, sums[1].w, sw);
  store_pair(sums[0].saa, sums[1].saa, saa);
  const Pair sa[3] = {sax, say, saz}, sb[3] = {sbx, sby, sbz};
  const Pair sab[3][3] = {{sxx, sxy, sxz}, {syx, syy, syz}, {szx, szy, szz}};
  for (int i = 0; i < 3; ++i) {
    store_pair(sums[0].sa[i], sums[1].sa[i], sa[i]);
    store_pair(sums[0].sb[i], sums[1].sb[i], sb[i]);
    for (int j = 0; j < 3; ++j) store_pair(sums[0].sab[i][j], sums[1].sab[i][j], sab[i][j]);
  }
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
                        BlockLanes sums[2], float largest[lanes]) {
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
