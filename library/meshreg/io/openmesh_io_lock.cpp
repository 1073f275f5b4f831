/*
 * Hands out one process-wide mutex, already locked; the returned unique_lock releases it.
 */
#include "meshreg/io/openmesh_io_lock.h"

namespace meshreg {

std::unique_lock<std::mutex> lock_openmesh_io() {
  static std::mutex io_mutex;
  return std::unique_lock<std::mutex>(io_mutex);
}

}  // namespace meshreg
