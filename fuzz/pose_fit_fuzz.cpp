// run_pose_fit on whatever the fuzzer makes of its bytes: any row count, any values in the
// floating and corresponding features, the weights and the incoming transformation.

#include <cmath>
#include <new>

#include "common/exchange/exchange_error.h"
#include "common/exchange/scalar_conversion.h"
#include "common/pose_fit/run_pose_fit.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t n = input.rows(96);
  std::vector<float> floating = input.features(n);
  const std::vector<float> corresponding = input.features(n);
  const std::vector<float> weights = input.weights(n);
  std::vector<float> transformation(16);
  for (float& t : transformation) t = input.value();
  const bool scaling = to_flag(input.scalar());

  const std::vector<float> floating_before = floating;
  const std::vector<float> transformation_before = transformation;
  bool rejected = false;
  try {
    run_pose_fit(data_of(floating), static_cast<int64_t>(n), data_of(corresponding),
                 data_of(weights), transformation.data(), scaling);
  } catch (const ExchangeError&) {
    rejected = true;
  } catch (const std::bad_alloc&) {
    rejected = true;
  }
  if (rejected) {
    require(same_bits(floating_before, floating), "a rejected call changed the floating features");
    require(same_bits(transformation_before, transformation),
            "a rejected call changed the transformation");
    return 0;
  }
  // Either a fit or the identity: always a finite homogeneous transformation.
  for (float t : transformation) require(std::isfinite(t), "the transformation is not finite");
  require(transformation[3] == 0 && transformation[7] == 0 && transformation[11] == 0 &&
              transformation[15] == 1,
          "the last row of the transformation is not 0 0 0 1");
  return 0;
}
