// run_dense_correspondences on whatever the fuzzer makes of its bytes: any registered vertices,
// target surface (coincident vertices, degenerate, repeated and oppositely wound triangles,
// indices outside the surface, NaN and huge values) and inlier weights, or none.

#include <cmath>
#include <new>

#include "common/dense_correspondences/run_dense_correspondences.h"
#include "common/exchange/exchange_error.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

// Decodes the bytes into points, a surface and optional weights, makes one call and checks the
// result point by point. A call that throws ExchangeError or runs out of memory is an ordinary
// outcome, so the properties bind only calls that return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t p = input.rows(64);
  const size_t n = input.rows(64);
  const size_t m = input.rows(96);
  const bool weighted = input.flag();
  const std::vector<float> points = input.features(p, 3);
  const std::vector<float> vertices = input.features(n, 3);
  const std::vector<int32_t> faces = input.faces(m, static_cast<int64_t>(n));
  const std::vector<float> weights = input.weights(p);
  try {
    // With p = 0 data_of already yields null, so weighted and unweighted calls then look the same.
    const DenseCorrespondences result = run_dense_correspondences(
        data_of(points), static_cast<int64_t>(p), data_of(vertices), static_cast<int64_t>(n),
        data_of(faces), static_cast<int64_t>(m), weighted ? data_of(weights) : nullptr);
    require(result.triangles.size() == static_cast<Eigen::Index>(p), "not one triangle per point");
    for (Eigen::Index i = 0; i < result.triangles.size(); ++i) {
      const int32_t t = result.triangles(i);
      // -1 stands for no triangle and is the only value that passes when m is 0.
      require(t >= -1 && t < static_cast<int32_t>(m), "a triangle outside the faces");
      // Written as a negation so that a NaN distance passes; only a value below 0 stops the run.
      require(!(result.distances(i) < 0.0), "a negative distance");
      require(!result.matched(i) || t >= 0, "matched without a triangle");
      if (t >= 0) {
        for (int k = 0; k < 3; ++k) {
          const double w = result.barycentric(i, k);
          // Unlike the distance, a NaN fails here, since both comparisons are false for it.
          require(w >= 0.0 && w <= 1.0, "a barycentric weight outside [0, 1]");
        }
      }
    }
  } catch (const ExchangeError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
