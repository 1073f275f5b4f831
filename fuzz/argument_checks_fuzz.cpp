// The host-free half of every gateway on whatever the fuzzer makes of its bytes: the class and
// shape rules on any description of an argument array a host can present, the count rule and the
// scalar conversions on any 64-bit float, and the value rules on any k and sigma.

#include <cmath>
#include <limits>
#include <string>

#include "common/exchange/argument_checks.h"
#include "common/exchange/exchange_error.h"
#include "common/exchange/scalar_conversion.h"
#include "fuzz_input.h"

using namespace meshreg;
using namespace meshreg::fuzz;

namespace {

const char* const class_names[] = {"single", "double",          "int32", "uint32",
                                   "int8",   "logical",         "char",  "cell",
                                   "struct", "function_handle", ""};

// A dimension as hosts report them: small ones mostly, sometimes one of the very large.
int64_t dimension(FuzzInput& input) {
  const uint8_t kind = input.byte();
  if (kind < 200) return kind % 9;
  const int64_t large[] = {6, 3, 4, 1000003, int64_t{1} << 31, int64_t{1} << 40};
  return large[kind % 6];
}

// A host never presents an array whose element count does not fit its index type.
bool fits(const std::vector<int64_t>& dims) {
  int64_t count = 1;
  for (int64_t d : dims) {
    if (d != 0 && count > std::numeric_limits<int64_t>::max() / 4 / d) return false;
    count *= d;
  }
  return true;
}

template <class Check>
void expect_only_exchange_errors(const ArgumentChecks& checks, Check&& check) {
  try {
    check();
  } catch (const ExchangeError& error) {
    const std::string& id = error.identifier();
    require(id.compare(0, checks.module().size() + 1, checks.module() + ":") == 0,
            "an identifier without the module name");
    require(std::string(error.what()).find("Argument ") == 0,
            "a message that does not name the argument");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  ArrayInfo info;
  info.class_name = class_names[input.up_to(std::size(class_names) - 1)];
  const size_t dimension_count = 2 + input.up_to(2);
  for (size_t d = 0; d < dimension_count; ++d) info.dims.push_back(dimension(input));
  if (!fits(info.dims)) return 0;
  info.is_complex = input.flag();
  info.is_sparse = input.flag();
  info.is_numeric = info.class_name != "char" && info.class_name != "cell" &&
                    info.class_name != "struct" && info.class_name != "function_handle" &&
                    info.class_name != "";
  const int64_t rows = input.flag() ? ArgumentChecks::any_rows : dimension(input);
  const int argument = static_cast<int>(input.up_to(11));

  const ArgumentChecks checks("fuzz_module");
  expect_only_exchange_errors(checks, [&] {
    switch (input.up_to(4)) {
      case 0:
        checks.point_features(argument, "features", info, rows);
        break;
      case 1:
        checks.weight_vector(argument, "weights", info, rows < 0 ? 0 : rows);
        break;
      case 2:
        checks.triangle_indices(argument, "faces", info);
        break;
      case 3:
        checks.transformation(argument, "transformation", info);
        break;
      default:
        checks.scalar(argument, "scalar", info);
        break;
    }
  });
  (void)describe_array(info);

  const double value = input.scalar();
  expect_only_exchange_errors(checks, [&] { checks.count(argument, "count", value); });
  const uint64_t count = to_count(value);
  if (std::isfinite(value) && value >= 0 && value < 18446744073709551616.0) {
    require(static_cast<double>(count) <= value && value - static_cast<double>(count) < 1.0,
            "a count that is not the value truncated");
  }
  const float single = to_single(value);
  require(std::isnan(value) == std::isnan(single), "rounding to single made or lost a NaN");
  require(to_flag(value) == (value != 0.0), "a flag that is not 'unequal to 0'");
  require(to_single_flag(value) == (single != 0.0f), "a single flag that is not 'unequal to 0'");

  expect_only_exchange_errors(checks, [&] {
    checks.neighbour_count(argument, input.count(1000), input.count(1000), "points");
  });
  expect_only_exchange_errors(checks,
                              [&] { checks.positive_finite(argument, "sigma", input.value()); });
  return 0;
}
