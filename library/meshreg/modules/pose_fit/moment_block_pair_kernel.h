// The sums of two neighbouring blocks at once, compiled by moment_blocks.cpp once for each
// instruction set it picks from at run time (each time inside a namespace of its own, under that
// set's target options), hence no include guard. Uses `single_walk`, defined before the
// inclusion: true takes every sum in one walk over the blocks, false in centred_block's two walks
// (the first eight sums, then the nine cross products), for processors with fewer registers.
// Either way each lane makes the same operations in the same order as centred_block, so the sums
// are the same bits.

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

// The nine cross products' sums, by accumulator: inlined, they stay in registers.
inline __attribute__((always_inline)) void add_cross(Pair wdax, Pair wday, Pair wdaz, Pair dbx,
                                                     Pair dby, Pair dbz, Pair& sxx, Pair& sxy,
                                                     Pair& sxz, Pair& syx, Pair& syy, Pair& syz,
                                                     Pair& szx, Pair& szy, Pair& szz) {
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

}  // namespace

// The accumulators are named one by one, as in centred_block: held in arrays, GCC keeps them in
// memory and the code runs a third slower.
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
    if (single_walk) {
      add_cross(wdax, wday, wdaz, dbx, dby, dbz, sxx, sxy, sxz, syx, syy, syz, szx, szy, szz);
    }
  }
  if (!single_walk) {
    for (Eigen::Index k = 0; k < block_size; k += lanes) {
      const Pair w = load_pair(first.w + k);
      const Pair wdax = w * (load_pair(first.a[0] + k) - rax),
                 wday = w * (load_pair(first.a[1] + k) - ray),
                 wdaz = w * (load_pair(first.a[2] + k) - raz);
      add_cross(wdax, wday, wdaz, load_pair(first.b[0] + k) - rbx, load_pair(first.b[1] + k) - rby,
                load_pair(first.b[2] + k) - rbz, sxx, sxy, sxz, syx, syy, syz, szx, szy, szz);
    }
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
