#pragma once

#include <Eigen/Core>

namespace meshreg::moment_blocks {

// The centred sums of one block of `size` = 64 points (fit_moments.cpp), about a reference point
// (ra, rb): with da = a - ra and db = b - rb, the sums of w, w da, w db, w da db' and w |da|^2.
// Each sum is first kept in four single-precision lanes (lane l adds the block's points 4m + l,
// m = 0 .. 15, in order, starting from 0), then reduced as (l0 + l1) + (l2 + l3) and widened to
// double.
constexpr Eigen::Index block_size = 64;
constexpr int lanes = 4;

// The order of the sums in BlockSums.
enum Sum : int {
  sum_w,
  sum_a,               // x, y, z
  sum_b = sum_a + 3,   // x, y, z
  sum_ab = sum_b + 3,  // row-major: the a coordinate picks the row
  sum_aa = sum_ab + 9,
  sum_count
};

struct BlockSums {
  double value[sum_count];
};

// Points of a block: pointers to its coordinates in a and b and to its weights.
struct BlockInputs {
  const float* a[3];
  const float* b[3];
  const float* w;
};

// The sums of one block; `largest` (when given) takes, lane by lane, the largest |a| of its
// points as well.
void centred_block(const BlockInputs& block, const float ra[3], const float rb[3], BlockSums& sums,
                   float* largest);

// The code that sums two neighbouring blocks at once (from `first` on), the four lanes of both
// blocks side by side in one 256-bit register: in one walk over the blocks where the processor
// has AVX-512 (32 registers hold every accumulator), in centred_block's two walks where it has
// AVX2 (16). Each lane makes the same operations in the same order as centred_block, so the sums
// are the same bits. `largest` takes the largest |a| of both blocks.
enum class PairCode { one_walk, two_walks };
bool pair_code_available(PairCode code);
// Whether this processor runs either.
bool pairs_available();
using PairSums = void (*)(const BlockInputs& first, const float ra[3], const float rb[3],
                          BlockSums sums[2], float largest[lanes]);
// The pair code fit_moments runs, taken once per chunk: the one walk where available, else the
// two walks; null where there is none, or when a test has turned it off.
PairSums pair_sums_in_use();

// Tests compare the pair code with the one-block code: use_pairs(false) keeps fit_moments on the
// latter, and prefer_pair_code picks one of the pair codes where both are available. Not for use
// while sums run on other threads.
void use_pairs(bool use);
void prefer_pair_code(PairCode code);

}  // namespace meshreg::moment_blocks
