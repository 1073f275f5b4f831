#pragma once

// The per-pair passes of the inlier weighting (InlierWeightEstimator), eight pairs at a time.
//
// Sums are kept in one of two orders, chosen per call by the caller:
// - in order: every pair is added to lane 0, one after the other, as one plain loop adds them;
// - in lanes: pair j is added to lane j mod 8 (with ranges that start at a multiple of 8), each
//   lane in order; the lanes are added up afterwards, lane 0 first.
// Either way the result depends on the pairs alone, never on how the work is split.
//
// The exponentials are taken in double precision by a vectorised exponential (a table of
// 2^(i/128), i = 0..127, and a degree-5 polynomial), within about one unit in the last place of
// double precision of std::exp; times the density factor and rounded to single precision it gives
// std::exp's value except for a double within that error of a rounding boundary of single
// precision. The exponent -r / (2 sigma^2) is formed as r times -0.5 / sigma^2 (one rounding
// more than a division, and as rare a difference).
//
// On x86 processors with AVX-512 the exponentials run eight at a time on 512-bit registers, with
// AVX2 four at a time on 256-bit ones, elsewhere on 128-bit ones (or whatever the compiler makes
// of the vector code): the same operations, lane by lane, in the same order, without fused
// multiply-add, so the same bits.

#include <cstdint>

namespace meshreg::inlier_passes {

constexpr int lanes = 8;

struct LaneSums {
  float weighted_residuals[lanes] = {};
  float weights[lanes] = {};
  float factors[lanes] = {};  // normal factors (first pass only)
  // Sums of r * 0 (first pass only): NaN once a residual is NaN or infinite.
  float residual_check[lanes] = {};
};

// Column pointers of the two feature matrices (six columns each) and the flags.
struct Features {
  const float* floating[6];
  const float* corresponding[6];
  const float* flags;
};

// Over pairs [begin, end): residual[j] = sum over the six columns of the squared difference,
// factor[j] = the normal factor 0.5 d + 0.5 of the normals' dot product d (when factor is not
// null), weights[j] = flags[j]; adds r w and w (a pair without weight adds 0 to the first sum,
// even when its residual is infinite), the factors and the residual check to `sums`.
void first_pass(const Features& features, float* residual, float* factor, float* weights,
                int64_t begin, int64_t end, bool in_lanes, LaneSums& sums);

// The constants of one reweighting pass.
struct PassConstants {
  double variance;          // sigma^2
  double factor;            // the density factor c = 1 / (sigma sqrt(6.28318))
  float outlier_density;    // float(exp(-kappa^2 / 2) c)
  double outlier_exponent;  // -kappa^2 / 2
};

// One reweighting pass over [begin, end): weights[j] *= q_j, the inlier probability of pair j,
// then (when factor is not null) weights[j] *= factor[j]; adds r w and w of the new weights to
// `sums` (unless factor is given: the sums of the last pass are not used).
void reweight_pass(const PassConstants& constants, const float* residual, const float* factor,
                   float* weights, int64_t begin, int64_t end, bool in_lanes, LaneSums& sums);

// factor * e^x for `count` arguments x <= 0 by the vectorised exponential of the passes, on the
// path in force (arguments below -200 count as -200).
void scaled_exponentials(const double* x, double* y, int64_t count, double factor);

// Which code the passes run: automatic picks the widest this processor has; the others force one
// (for tests that compare them; only one that path_available confirms). Not for use while passes
// run on other threads.
enum class Path { automatic, baseline, avx2, avx512 };
void use_path(Path path);
bool path_available(Path path);

}  // namespace meshreg::inlier_passes
