#include "meshreg/modules/pose_fit/fit_moments.h"

#include <algorithm>
#include <cmath>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/modules/pose_fit/moment_blocks.h"

namespace meshreg {

namespace {

// Points per block: each block is summed in single precision, four points side by side (one
// per lane), and its sums are carried on in double (moment_blocks.h).
using moment_blocks::block_size;
using moment_blocks::BlockSums;
// Points per chunk, the unit of work of a thread; a chunk's data stays in cache between its two
// passes.
constexpr Eigen::Index chunk_size = 4096;
// Chunks whose sums are held at once before they are added up in order.
constexpr Eigen::Index group_size = 256;

using Packet = Eigen::Array4f;

inline Packet load(const float* p) {
  return Eigen::Map<const Packet>(p);
}

// The lanes added in a fixed order.
inline double lane_sum(const Packet& p) {
  return static_cast<double>((p(0) + p(1)) + (p(2) + p(3)));
}

// One block of points: pointers into the inputs for a full block, or a padded copy for the last,
// shorter one (padding has weight 0 and sits at `pad`, so it adds exactly 0 to every sum).
struct Block {
  const float* a[3];
  const float* b[3];
  const float* w;
  float a_copy[3][block_size];
  float b_copy[3][block_size];
  float w_copy[block_size];

  Block(const float* const a_in[3], const float* const b_in[3], const float* w_in,
        Eigen::Index start, Eigen::Index size, const float pad_a[3], const float pad_b[3]) {
    if (size == block_size) {
      for (int i = 0; i < 3; ++i) {
        a[i] = a_in[i] + start;
        b[i] = b_in[i] + start;
      }
      w = w_in + start;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      std::fill(a_copy[i], a_copy[i] + block_size, pad_a[i]);
      std::fill(b_copy[i], b_copy[i] + block_size, pad_b[i]);
      std::copy(a_in[i] + start, a_in[i] + start + size, a_copy[i]);
      std::copy(b_in[i] + start, b_in[i] + start + size, b_copy[i]);
      a[i] = a_copy[i];
      b[i] = b_copy[i];
    }
    std::fill(w_copy, w_copy + block_size, 0.0f);
    std::copy(w_in + start, w_in + start + size, w_copy);
    w = w_copy;
  }

  moment_blocks::BlockInputs inputs() const { return {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, w}; }
};

// The sums of one chunk, taken about its own reference point (ra, rb): W, sum w da, sum w db,
// sum w da db' and sum w |da|^2 with da = a - ra, db = b - rb. Left uninitialised when
// declared (a group of them is declared for every call); chunk_sums fills every member.
struct ChunkSums {
  float a_largest;
  float ra[3];
  float rb[3];
  double w;
  double sa[3];
  double sb[3];
  double sab[3][3];
  double saa;
};

// The loops below name every accumulator, so that all of them stay in registers.

// W, sum w a and sum w b of one block, for the chunk's reference point.
void add_plain_sums(const Block& block, double& w_sum, double a_sum[3], double b_sum[3]) {
  Packet sw = Packet::Zero(), sax = sw, say = sw, saz = sw, sbx = sw, sby = sw, sbz = sw;
  for (Eigen::Index k = 0; k < block_size; k += 4) {
    const Packet w = load(block.w + k);
    sw += w;
    sax += w * load(block.a[0] + k);
    say += w * load(block.a[1] + k);
    saz += w * load(block.a[2] + k);
    sbx += w * load(block.b[0] + k);
    sby += w * load(block.b[1] + k);
    sbz += w * load(block.b[2] + k);
  }
  w_sum += lane_sum(sw);
  a_sum[0] += lane_sum(sax);
  a_sum[1] += lane_sum(say);
  a_sum[2] += lane_sum(saz);
  b_sum[0] += lane_sum(sbx);
  b_sum[1] += lane_sum(sby);
  b_sum[2] += lane_sum(sbz);
}

// Adds a block's sums to the chunk's.
void add_block(const BlockSums& block, ChunkSums& out) {
  using namespace moment_blocks;
  const double* const v = block.value;
  out.w += v[sum_w];
  for (int i = 0; i < 3; ++i) {
    out.sa[i] += v[sum_a + i];
    out.sb[i] += v[sum_b + i];
    for (int j = 0; j < 3; ++j) out.sab[i][j] += v[sum_ab + 3 * i + j];
  }
  out.saa += v[sum_aa];
}

ChunkSums chunk_sums(const float* const a[3], const float* const b[3], const float* w,
                     Eigen::Index start, Eigen::Index size) {
  ChunkSums out;
  out.w = out.saa = 0.0;
  for (int i = 0; i < 3; ++i) {
    out.sa[i] = out.sb[i] = 0.0;
    for (int j = 0; j < 3; ++j) out.sab[i][j] = 0.0;
  }
  const Eigen::Index end = start + size;
  const float zero[3] = {0, 0, 0};

  // The reference point: the weighted mean of the chunk's first block that carries weight (it
  // need not be the chunk's mean, only near it, among the weighted points; reading the blocks in
  // order keeps the reads sequential); the first point when no block carries weight.
  double w_sum = 0.0, a_sum[3] = {0, 0, 0}, b_sum[3] = {0, 0, 0};
  for (Eigen::Index s = start; s < end && !(w_sum != 0.0 && std::isfinite(w_sum));
       s += block_size) {
    w_sum = 0.0;
    for (int i = 0; i < 3; ++i) a_sum[i] = b_sum[i] = 0.0;
    add_plain_sums(Block(a, b, w, s, std::min(block_size, end - s), zero, zero), w_sum, a_sum,
                   b_sum);
  }
  bool usable = w_sum != 0.0 && std::isfinite(w_sum);
  for (int i = 0; i < 3; ++i) {
    out.ra[i] = static_cast<float>(a_sum[i] / w_sum);
    out.rb[i] = static_cast<float>(b_sum[i] / w_sum);
    usable = usable && std::isfinite(out.ra[i]) && std::isfinite(out.rb[i]);
  }
  if (!usable) {
    for (int i = 0; i < 3; ++i) {
      out.ra[i] = a[i][start];
      out.rb[i] = b[i][start];
    }
  }

  // Blocks in order; two at a time where the processor has the code for it (the same sums).
  float largest[moment_blocks::lanes] = {0, 0, 0, 0};
  Eigen::Index s = start;
  if (const moment_blocks::PairSums pair_sums = moment_blocks::pair_sums_in_use()) {
    for (; s + 2 * block_size <= end; s += 2 * block_size) {
      BlockSums pair[2];
      pair_sums(Block(a, b, w, s, block_size, out.ra, out.rb).inputs(), out.ra, out.rb, pair,
                largest);
      add_block(pair[0], out);
      add_block(pair[1], out);
    }
  }
  BlockSums block;
  for (; s + block_size <= end; s += block_size) {
    moment_blocks::centred_block(Block(a, b, w, s, block_size, out.ra, out.rb).inputs(), out.ra,
                                 out.rb, block, largest);
    add_block(block, out);
  }
  out.a_largest = *std::max_element(largest, largest + moment_blocks::lanes);
  if (s < end) {
    moment_blocks::centred_block(Block(a, b, w, s, end - s, out.ra, out.rb).inputs(), out.ra,
                                 out.rb, block, nullptr);
    add_block(block, out);
    for (int i = 0; i < 3; ++i) {
      for (Eigen::Index k = s; k < end; ++k)
        out.a_largest = std::max(out.a_largest, std::abs(a[i][k]));
    }
  }
  return out;
}

// The sums of all chunks so far, about one reference point (r_a, r_b).
struct Totals {
  Eigen::Vector3d r_a = Eigen::Vector3d::Zero();
  Eigen::Vector3d r_b = Eigen::Vector3d::Zero();
  double w = 0.0;
  Eigen::Vector3d sa = Eigen::Vector3d::Zero();
  Eigen::Vector3d sb = Eigen::Vector3d::Zero();
  Eigen::Matrix3d sab = Eigen::Matrix3d::Zero();
  double saa = 0.0;

  // Moves a chunk's sums from its reference point to this one (exact algebra: with e = r_chunk -
  // r, sum w (a - r) = sum w da + W e, and likewise for the products) and adds them.
  void add(const ChunkSums& c) {
    Eigen::Vector3d ea, eb, sa_c, sb_c;
    Eigen::Matrix3d sab_c;
    for (int i = 0; i < 3; ++i) {
      ea(i) = static_cast<double>(c.ra[i]) - r_a(i);
      eb(i) = static_cast<double>(c.rb[i]) - r_b(i);
      sa_c(i) = c.sa[i];
      sb_c(i) = c.sb[i];
      for (int j = 0; j < 3; ++j) sab_c(i, j) = c.sab[i][j];
    }
    w += c.w;
    sa += sa_c + c.w * ea;
    sb += sb_c + c.w * eb;
    sab += sab_c + sa_c * eb.transpose() + ea * sb_c.transpose() + c.w * ea * eb.transpose();
    saa += c.saa + 2.0 * ea.dot(sa_c) + c.w * ea.squaredNorm();
  }
};

}  // namespace

FitMoments fit_moments(const float* const a[3], const float* const b[3], const float* w,
                       Eigen::Index n) {
  FitMoments result;
  if (n <= 0) return result;
  Totals totals;
  ChunkSums sums[group_size];
  for (Eigen::Index first = 0; first < n; first += group_size * chunk_size) {
    const Eigen::Index points = std::min(group_size * chunk_size, n - first);
    const Eigen::Index count = chunk_count(points, chunk_size);
    for_each_chunk_indexed(points, chunk_size, [&](int64_t c, int64_t begin, int64_t end) {
      sums[c] = chunk_sums(a, b, w, first + begin, end - begin);
    });
    if (first == 0) {
      // One reference point for all: the first chunk that carries weight, so that it lies among
      // the weighted points.
      Eigen::Index pick = 0;
      while (pick + 1 < count && sums[pick].w == 0.0) ++pick;
      for (int i = 0; i < 3; ++i) {
        totals.r_a(i) = sums[pick].ra[i];
        totals.r_b(i) = sums[pick].rb[i];
      }
    }
    for (Eigen::Index c = 0; c < count; ++c) {
      totals.add(sums[c]);
      result.a_largest = std::max(result.a_largest, sums[c].a_largest);
    }
  }

  result.weight = totals.w;
  if (totals.w == 0.0) return result;
  const Eigen::Vector3d da = totals.sa / totals.w;
  const Eigen::Vector3d db = totals.sb / totals.w;
  result.a_mean = totals.r_a + da;
  result.b_mean = totals.r_b + db;
  result.cross = totals.sab - totals.sa * db.transpose();
  result.spread = totals.saa - totals.sa.dot(da);
  return result;
}

}  // namespace meshreg
