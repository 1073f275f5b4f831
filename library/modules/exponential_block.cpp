#include "modules/exponential_block.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace registration {

namespace {

// e^x = 2^k e^f with k = round(x / ln 2) and f = x - k ln 2 in [-ln 2 / 2, ln 2 / 2], ln 2 split in
// two so that k times its leading part is exact; e^f by its Taylor polynomial of degree 13
// (remainder below 1e-17), then 2^k put straight into the exponent bits.
constexpr double lowest = -200.0;
constexpr double log2_e = 1.4426950408889634;
constexpr double ln2_high = 0.693145751953125;
constexpr double ln2_low = 1.42860682030941723212e-6;
// 1.5 * 2^52: adding it rounds to a whole number, which then sits in the low bits.
constexpr double shifter = 6755399441055744.0;
constexpr int64_t shifter_bits = 0x4338000000000000LL;
constexpr double coefficients[14] = {1.0 / 6227020800.0,
                                     1.0 / 479001600.0,
                                     1.0 / 39916800.0,
                                     1.0 / 3628800.0,
                                     1.0 / 362880.0,
                                     1.0 / 40320.0,
                                     1.0 / 5040.0,
                                     1.0 / 720.0,
                                     1.0 / 120.0,
                                     1.0 / 24.0,
                                     1.0 / 6.0,
                                     0.5,
                                     1.0,
                                     1.0};

inline double exponential(double x) {
  x = x > lowest ? x : lowest;
  const double t = x * log2_e + shifter;
  const double k = t - shifter;
  const double f = (x - k * ln2_high) - k * ln2_low;
  double p = coefficients[0];
  for (int i = 1; i < 14; ++i) p = p * f + coefficients[i];
  int64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  const int64_t scale_bits =
      static_cast<int64_t>(static_cast<uint64_t>(bits - shifter_bits + 1023) << 52);
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return p * scale;
}

#if defined(__SSE2__)
// Eight arguments at a time: four independent chains of two lanes each keep the multipliers busy
// while each chain waits for its previous step.
constexpr int packets = 4;

inline void exponential_eight(const double* x, double* y) {
  const __m128d low = _mm_set1_pd(lowest);
  const __m128d shift = _mm_set1_pd(shifter);
  __m128d t[packets], f[packets], p[packets];
#pragma GCC unroll 4
  for (int u = 0; u < packets; ++u) {
    // x > lowest ? x : lowest, lane by lane, as the scalar form.
    const __m128d in = _mm_loadu_pd(x + 2 * u);
    const __m128d above = _mm_cmpgt_pd(in, low);
    const __m128d v = _mm_or_pd(_mm_and_pd(above, in), _mm_andnot_pd(above, low));
    t[u] = _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(log2_e)), shift);
    const __m128d k = _mm_sub_pd(t[u], shift);
    f[u] = _mm_sub_pd(_mm_sub_pd(v, _mm_mul_pd(k, _mm_set1_pd(ln2_high))),
                      _mm_mul_pd(k, _mm_set1_pd(ln2_low)));
    p[u] = _mm_set1_pd(coefficients[0]);
  }
#pragma GCC unroll 13
  for (int c = 1; c < 14; ++c) {
    const __m128d coefficient = _mm_set1_pd(coefficients[c]);
#pragma GCC unroll 4
    for (int u = 0; u < packets; ++u) p[u] = _mm_add_pd(_mm_mul_pd(p[u], f[u]), coefficient);
  }
#pragma GCC unroll 4
  for (int u = 0; u < packets; ++u) {
    const __m128i exponent = _mm_slli_epi64(
        _mm_add_epi64(_mm_sub_epi64(_mm_castpd_si128(t[u]), _mm_set1_epi64x(shifter_bits)),
                      _mm_set1_epi64x(1023)),
        52);
    _mm_storeu_pd(y + 2 * u, _mm_mul_pd(p[u], _mm_castsi128_pd(exponent)));
  }
}
#endif

}  // namespace

void exponential_block(const double* x, double* y, int64_t count) {
  int64_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 * packets <= count; i += 2 * packets) exponential_eight(x + i, y + i);
#endif
  for (; i < count; ++i) y[i] = exponential(x[i]);
}

}  // namespace registration
