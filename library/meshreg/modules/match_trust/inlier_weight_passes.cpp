#include "meshreg/modules/match_trust/inlier_weight_passes.h"

#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#if !defined(__GNUC__)
#error "the inlier weight passes are written with GCC's vector extensions: build with GCC or Clang"
#endif

// Every vector value below stays inside this file's inlined code; no function with a vector
// argument or result is called across the ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace meshreg::inlier_passes {

namespace {

// The vector types of the passes: eight floats, and four doubles (one half of eight pairs); the
// 512-bit code takes the eight pairs' exponentials in one vector of eight doubles.
typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
typedef float HalfFloats __attribute__((vector_size(16)));
typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Longs __attribute__((vector_size(32)));

#define INLIER_INLINE inline __attribute__((always_inline))
// Loops over the few vectors of a step are unrolled, so that every vector stays in a register.
#define INLIER_UNROLL _Pragma("GCC unroll 8")

// 2^(i/128), i = 0 .. 127, each the double nearest to it.
alignas(64) constexpr double powers_of_two[128] = {
    0x1.0000000000000p+0, 0x1.0163da9fb3335p+0, 0x1.02c9a3e778061p+0, 0x1.04315e86e7f85p+0,
    0x1.059b0d3158574p+0, 0x1.0706b29ddf6dep+0, 0x1.0874518759bc8p+0, 0x1.09e3ecac6f383p+0,
    0x1.0b5586cf9890fp+0, 0x1.0cc922b7247f7p+0, 0x1.0e3ec32d3d1a2p+0, 0x1.0fb66affed31bp+0,
    0x1.11301d0125b51p+0, 0x1.12abdc06c31ccp+0, 0x1.1429aaea92de0p+0, 0x1.15a98c8a58e51p+0,
    0x1.172b83c7d517bp+0, 0x1.18af9388c8deap+0, 0x1.1a35beb6fcb75p+0, 0x1.1bbe084045cd4p+0,
    0x1.1d4873168b9aap+0, 0x1.1ed5022fcd91dp+0, 0x1.2063b88628cd6p+0, 0x1.21f49917ddc96p+0,
    0x1.2387a6e756238p+0, 0x1.251ce4fb2a63fp+0, 0x1.26b4565e27cddp+0, 0x1.284dfe1f56381p+0,
    0x1.29e9df51fdee1p+0, 0x1.2b87fd0dad990p+0, 0x1.2d285a6e4030bp+0, 0x1.2ecafa93e2f56p+0,
    0x1.306fe0a31b715p+0, 0x1.32170fc4cd831p+0, 0x1.33c08b26416ffp+0, 0x1.356c55f929ff1p+0,
    0x1.371a7373aa9cbp+0, 0x1.38cae6d05d866p+0, 0x1.3a7db34e59ff7p+0, 0x1.3c32dc313a8e5p+0,
    0x1.3dea64c123422p+0, 0x1.3fa4504ac801cp+0, 0x1.4160a21f72e2ap+0, 0x1.431f5d950a897p+0,
    0x1.44e086061892dp+0, 0x1.46a41ed1d0057p+0, 0x1.486a2b5c13cd0p+0, 0x1.4a32af0d7d3dep+0,
    0x1.4bfdad5362a27p+0, 0x1.4dcb299fddd0dp+0, 0x1.4f9b2769d2ca7p+0, 0x1.516daa2cf6642p+0,
    0x1.5342b569d4f82p+0, 0x1.551a4ca5d920fp+0, 0x1.56f4736b527dap+0, 0x1.58d12d497c7fdp+0,
    0x1.5ab07dd485429p+0, 0x1.5c9268a5946b7p+0, 0x1.5e76f15ad2148p+0, 0x1.605e1b976dc09p+0,
    0x1.6247eb03a5585p+0, 0x1.6434634ccc320p+0, 0x1.6623882552225p+0, 0x1.68155d44ca973p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6c012750bdabfp+0, 0x1.6dfb23c651a2fp+0, 0x1.6ff7df9519484p+0,
    0x1.71f75e8ec5f74p+0, 0x1.73f9a48a58174p+0, 0x1.75feb564267c9p+0, 0x1.780694fde5d3fp+0,
    0x1.7a11473eb0187p+0, 0x1.7c1ed0130c132p+0, 0x1.7e2f336cf4e62p+0, 0x1.80427543e1a12p+0,
    0x1.82589994cce13p+0, 0x1.8471a4623c7adp+0, 0x1.868d99b4492edp+0, 0x1.88ac7d98a6699p+0,
    0x1.8ace5422aa0dbp+0, 0x1.8cf3216b5448cp+0, 0x1.8f1ae99157736p+0, 0x1.9145b0b91ffc6p+0,
    0x1.93737b0cdc5e5p+0, 0x1.95a44cbc8520fp+0, 0x1.97d829fde4e50p+0, 0x1.9a0f170ca07bap+0,
    0x1.9c49182a3f090p+0, 0x1.9e86319e32323p+0, 0x1.a0c667b5de565p+0, 0x1.a309bec4a2d33p+0,
    0x1.a5503b23e255dp+0, 0x1.a799e1330b358p+0, 0x1.a9e6b5579fdbfp+0, 0x1.ac36bbfd3f37ap+0,
    0x1.ae89f995ad3adp+0, 0x1.b0e07298db666p+0, 0x1.b33a2b84f15fbp+0, 0x1.b59728de5593ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.ba5b030a1064ap+0, 0x1.bcc1e904bc1d2p+0, 0x1.bf2c25bd71e09p+0,
    0x1.c199bdd85529cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c67f12e57d14bp+0, 0x1.c8f6d9406e7b5p+0,
    0x1.cb720dcef9069p+0, 0x1.cdf0b555dc3fap+0, 0x1.d072d4a07897cp+0, 0x1.d2f87080d89f2p+0,
    0x1.d5818dcfba487p+0, 0x1.d80e316c98398p+0, 0x1.da9e603db3285p+0, 0x1.dd321f301b460p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e264614f5a129p+0, 0x1.e502ee78b3ff6p+0, 0x1.e7a51fbc74c83p+0,
    0x1.ea4afa2a490dap+0, 0x1.ecf482d8e67f1p+0, 0x1.efa1bee615a27p+0, 0x1.f252b376bba97p+0,
    0x1.f50765b6e4540p+0, 0x1.f7bfdad9cbe14p+0, 0x1.fa7c1819e90d8p+0, 0x1.fd3c22b8f71f1p+0,
};

// e^x = 2^(k/128) e^f with k = round(128 x / ln 2) and f = x - k ln 2 / 128 in
// [-ln 2 / 256, ln 2 / 256]; ln 2 / 128 is split in two so that k times its leading part (33
// significant bits) is exact. e^f - 1 by its Taylor polynomial of degree 5 (remainder below
// 1e-18); 2^(k/128) = 2^(k div 128) times the table entry, the power of two added straight to its
// exponent bits.
constexpr double lowest = -200.0;
constexpr double scale_to_steps = 0x1.71547652b82fep+7;  // 128 / ln 2
constexpr double step_high = 0x1.62e42fef00000p-8;       // ln 2 / 128, leading part
constexpr double step_low = 0x1.473de6af278edp-41;       // ln 2 / 128 - step_high
// 1.5 * 2^52: adding it rounds to a whole number, which then sits in the low bits; its own bits
// vanish when shifted left by 45, so the exponent step comes straight from them.
constexpr double shifter = 0x1.8p52;

namespace baseline {
typedef Doubles ExpDoubles;
typedef Longs ExpLongs;
#include "meshreg/modules/match_trust/inlier_weight_pass_kernels.h"
}  // namespace baseline

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define INLIER_WIDE_PATHS 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
typedef Doubles ExpDoubles;
typedef Longs ExpLongs;
#define INLIER_KERNELS_WIDE 1
#include "meshreg/modules/match_trust/inlier_weight_pass_kernels.h"
#undef INLIER_KERNELS_WIDE
}  // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
// AVX-512 brings fused multiply-add, which would round a product and a sum once instead of twice:
// every operation stays rounded on its own, as on the other paths.
#pragma GCC optimize("fp-contract=off")
namespace wide512 {
typedef double ExpDoubles __attribute__((vector_size(64)));
typedef int64_t ExpLongs __attribute__((vector_size(64)));
#define INLIER_KERNELS_512 1
#include "meshreg/modules/match_trust/inlier_weight_pass_kernels.h"
#undef INLIER_KERNELS_512
}  // namespace wide512
#pragma GCC pop_options
#endif

bool supported(Path path) {
  switch (path) {
    case Path::automatic:
    case Path::baseline:
      return true;
#if defined(INLIER_WIDE_PATHS)
    case Path::avx2:
      return __builtin_cpu_supports("avx2");
    case Path::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    case Path::avx2:
    case Path::avx512:
      return false;
#endif
  }
  return false;
}

std::atomic<Path> forced_path{Path::automatic};

#if defined(INLIER_WIDE_PATHS)
// The widest code this processor runs.
Path best_path() {
  if (supported(Path::avx512)) return Path::avx512;
  if (supported(Path::avx2)) return Path::avx2;
  return Path::baseline;
}

Path path_in_force() {
  static const Path best = best_path();
  const Path forced = forced_path.load(std::memory_order_relaxed);
  return forced == Path::automatic ? best : forced;
}
#endif

}  // namespace

// Each entry point runs the code of the path in force.
#if defined(INLIER_WIDE_PATHS)
#define INLIER_DISPATCH(call) \
  switch (path_in_force()) {  \
    case Path::avx512:        \
      return wide512::call;   \
    case Path::avx2:          \
      return wide::call;      \
    default:                  \
      return baseline::call;  \
  }
#else
#define INLIER_DISPATCH(call) return baseline::call;
#endif

void first_pass(const Features& features, float* residual, float* factor, float* weights,
                int64_t begin, int64_t end, bool in_lanes, LaneSums& sums) {
  INLIER_DISPATCH(first_pass(features, residual, factor, weights, begin, end, in_lanes, sums))
}

void reweight_pass(const PassConstants& constants, const float* residual, const float* factor,
                   float* weights, int64_t begin, int64_t end, bool in_lanes, LaneSums& sums) {
  INLIER_DISPATCH(reweight_pass(constants, residual, factor, weights, begin, end, in_lanes, sums))
}

void scaled_exponentials(const double* x, double* y, int64_t count, double factor) {
  INLIER_DISPATCH(scaled_exponentials(x, y, count, factor))
}

void use_path(Path path) {
  forced_path.store(path, std::memory_order_relaxed);
}

bool path_available(Path path) {
  return supported(path);
}

}  // namespace meshreg::inlier_passes
