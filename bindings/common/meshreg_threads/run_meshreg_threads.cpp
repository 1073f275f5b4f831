#include "common/meshreg_threads/run_meshreg_threads.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/exchange/exchange_error.h"
#include "meshreg/core/threads.h"
#include "meshreg/core/value_checks.h"

namespace meshreg {
namespace {

constexpr const char* variable = "MESHREG_THREADS";
constexpr const char* saved_variable = "MESHREG_THREADS_AT_START";
constexpr double most = 4096;

// setenv and getenv race with each other; the modules run on the host's main thread and read the
// count before they open a parallel region, so no other thread reads the environment meanwhile.
void put(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) != 0) {
    throw ExchangeError("meshreg_threads:environment", "Could not set " + std::string(name) + ".");
  }
}

}  // namespace

int run_meshreg_threads_count() {
  return thread_count();
}

void run_meshreg_threads_set(double count) {
  if (!(count >= 0 && count <= most) || std::floor(count) != count) {
    throw ExchangeError(
        "meshreg_threads:count", argument_field(1, "thread count"),
        {ErrorSlot::argument, " must be a whole number from 0 to 4096 (0: the default); got " +
                                  std::to_string(count) + "."});
  }
  // The first setting keeps what the process started with (empty: nothing).
  if (std::getenv(saved_variable) == nullptr) {
    const char* at_start = std::getenv(variable);
    put(saved_variable, at_start != nullptr ? at_start : "");
  }
  if (count > 0) {
    put(variable, std::to_string(static_cast<int>(count)));
    return;
  }
  const std::string at_start = std::getenv(saved_variable);
  if (at_start.empty()) {
    unsetenv(variable);
  } else {
    put(variable, at_start);
  }
}

}  // namespace meshreg
