#include "meshreg/engine/point_shift.h"

#include <algorithm>

#include "meshreg/core/parallel_chunks.h"
#include "meshreg/core/threads.h"

namespace meshreg {

double largest_shift(const PointFeatures& after, const PointFeatures& before) {
  // A maximum does not depend on the order its parts are combined in, so the chunks give the same
  // value on every thread count.
  const ScopedThreadCount threads(light_pass_threads(after.rows()));
  return reduce_chunks(
      after.rows(), default_chunk_size, 0.0,
      [&](int64_t begin, int64_t end) {
        double shift = 0.0;
        for (Eigen::Index i = begin; i < end; ++i) {
          shift = std::max(
              shift, (after.row(i).head<3>() - before.row(i).head<3>()).cast<double>().norm());
        }
        return shift;
      },
      [](double a, double b) { return std::max(a, b); });
}

}  // namespace meshreg
