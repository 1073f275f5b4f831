// run_surface_distance on whatever the fuzzer makes of its bytes: any query points and surface
// (coincident vertices, degenerate and repeated triangles, indices outside the surface, NaN and
// huge values).

#include <cmath>
#include <new>

#include "common/exchange/exchange_error.h"
#include "common/surface_distance/run_surface_distance.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t p = input.rows(64);
  const size_t n = input.rows(64);
  const size_t m = input.rows(96);
  const std::vector<float> points = input.features(p, 3);
  const std::vector<float> vertices = input.features(n, 3);
  const std::vector<int32_t> faces = input.faces(m, static_cast<int64_t>(n));
  try {
    const Eigen::VectorXd d =
        run_surface_distance(data_of(points), static_cast<int64_t>(p), data_of(vertices),
                             static_cast<int64_t>(n), data_of(faces), static_cast<int64_t>(m));
    require(d.size() == static_cast<Eigen::Index>(p), "not one distance per point");
    for (Eigen::Index i = 0; i < d.size(); ++i) {
      require(!(d(i) < 0.0), "a negative distance");
    }
  } catch (const ExchangeError&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
