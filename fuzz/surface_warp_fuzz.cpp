// run_surface_warp on whatever the fuzzer makes of its bytes: any surface (coincident points,
// degenerate, repeated and oppositely wound triangles, indices outside the surface), any weights,
// k at, inside and past its limits, any sigma. The pass counts stay small: they are the amount of
// work asked for, and a large one is a long computation, not a fault.

#include <new>

#include "common/exchange/exchange_error.h"
#include "common/exchange/scalar_conversion.h"
#include "common/surface_warp/run_surface_warp.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t n = input.rows(64);
  const size_t m = input.rows(128);
  std::vector<float> floating = input.features(n);
  // Often the floating surface moved a little, so that the step has a sensible target.
  std::vector<float> corresponding = floating;
  if (input.flag()) {
    corresponding = input.features(n);
  } else {
    for (float& c : corresponding) c += 0.25f;
  }
  const std::vector<int32_t> faces = input.faces(m, static_cast<int64_t>(n));
  const std::vector<float> influence = input.weights(n);
  const std::vector<float> trust = input.weights(n);
  const uint64_t k = input.count(n);
  const float sigma = to_single(input.flag() ? 1.0 : input.scalar());
  const uint64_t viscous_passes = input.up_to(4);
  const uint64_t elastic_passes = input.up_to(4);

  const std::vector<float> floating_before = floating;
  try {
    run_surface_warp(data_of(floating), data_of(corresponding), static_cast<int64_t>(n),
                     data_of(faces), static_cast<int64_t>(m), data_of(influence), data_of(trust), k,
                     sigma, viscous_passes, elastic_passes);
  } catch (const ExchangeError&) {
    require(same_bits(floating_before, floating), "a rejected call changed the floating features");
  } catch (const std::bad_alloc&) {
    require(same_bits(floating_before, floating),
            "a call out of memory changed the floating features");
  }
  return 0;
}
