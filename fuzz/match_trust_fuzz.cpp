// run_match_trust on whatever the fuzzer makes of its bytes: any row count, any features and
// flags, any incoming weights, kappa and use_normals as the gateway converts them.

#include <new>

#include "common/exchange/exchange_error.h"
#include "common/exchange/scalar_conversion.h"
#include "common/match_trust/run_match_trust.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t n = input.rows(128);
  const std::vector<float> floating = input.features(n);
  // Often the floating set itself, row for row, so that residuals of 0 come up.
  const std::vector<float> corresponding = input.flag() ? floating : input.features(n);
  const std::vector<float> flags = input.weights(n);
  std::vector<float> weights = input.weights(n);
  const float kappa = to_single(input.scalar());
  const bool use_normals = to_single_flag(input.scalar());

  const std::vector<float> weights_before = weights;
  try {
    run_match_trust(data_of(floating), data_of(corresponding), static_cast<int64_t>(n),
                    data_of(flags), data_of(weights), kappa, use_normals);
  } catch (const ExchangeError&) {
    require(same_bits(weights_before, weights), "a rejected call changed the weights");
  } catch (const std::bad_alloc&) {
    require(same_bits(weights_before, weights), "a call out of memory changed the weights");
  }
  return 0;
}
