// run_point_match on whatever the fuzzer makes of its bytes: any floating and target point sets
// (coincident points, NaN and huge values included), any flags and incoming outputs, k at, inside
// and past its limits, one-way or symmetric.

#include <new>

#include "common/exchange/exchange_error.h"
#include "common/exchange/scalar_conversion.h"
#include "common/point_match/run_point_match.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

// Draws both point sets, their flags and the settings, fills the output buffers with arbitrary
// values and calls run_point_match once. The property checked is that a call ending in
// ExchangeError or bad_alloc leaves both outputs as they were; after a call that returns, the
// results are not examined.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t floating_count = input.rows(64);
  const size_t target_count = input.rows(64);
  const std::vector<float> floating = input.features(floating_count);
  const std::vector<float> target = input.features(target_count);
  const std::vector<float> floating_flags = input.weights(floating_count);
  const std::vector<float> target_flags = input.weights(target_count);
  std::vector<float> corresponding = input.features(floating_count);
  std::vector<float> corresponding_flags = input.weights(floating_count);
  const bool symmetric = to_flag(input.scalar());
  // The limit is the size of either set, picked by its own flag and independent of symmetric. With
  // 5 points in the picked set, a next byte of 13 gives 13 % 10 = 3 and so k = 6, one past the
  // end.
  const uint64_t k = input.count(input.flag() ? target_count : floating_count);
  const float flag_threshold = to_single(input.scalar());
  const bool normalise_before_fusion = to_flag(input.scalar());

  // The copies must precede the call, which receives pointers into the originals.
  const std::vector<float> corresponding_before = corresponding;
  const std::vector<float> flags_before = corresponding_flags;
  bool rejected = false;
  try {
    run_point_match(data_of(floating), data_of(target), static_cast<int64_t>(floating_count),
                    static_cast<int64_t>(target_count), data_of(floating_flags),
                    data_of(target_flags), data_of(corresponding), data_of(corresponding_flags),
                    symmetric, k, flag_threshold, normalise_before_fusion);
  } catch (const ExchangeError&) {
    rejected = true;
  } catch (const std::bad_alloc&) {
    rejected = true;
  }
  if (rejected) {
    // Compared by bits because the buffers may hold NaN, which is unequal to itself.
    require(same_bits(corresponding_before, corresponding),
            "a rejected call changed the corresponding features");
    require(same_bits(flags_before, corresponding_flags),
            "a rejected call changed the corresponding flags");
  }
  return 0;
}
