#pragma once

// The thread count of the compiled modules, as meshreg_threads reads and sets it.
//
// Every MEX module is a shared library of its own with its own copy of the library's statics, so
// a count set with set_thread_count in one module would not reach the others. The count is
// therefore kept in the process environment, which all modules share: the setter writes
// MESHREG_THREADS, and every module's default_thread_count reads it at each call. The value the
// process started with is kept in MESHREG_THREADS_AT_START so that 0 returns to it.

#include <cstdint>

namespace meshreg {

// The count the modules use now.
int run_meshreg_threads_count();

// Sets the count of every module in the process: 1 .. 4096 threads, or 0 for the default (the
// MESHREG_THREADS the process started with, else all cores). Throws ExchangeError
// "meshreg_threads:count", having changed nothing, for a value that is not a whole number in
// 0 .. 4096.
void run_meshreg_threads_set(double count);

}  // namespace meshreg
