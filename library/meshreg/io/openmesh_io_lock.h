#pragma once

// OpenMesh's file readers and writers are process-wide singletons that keep the state of the read
// or write in progress in themselves (options, counts, the current element), so two threads using
// one at the same time corrupt each other's file. Every use of OpenMesh's IO manager or of one of
// its readers or writers holds this lock.

#include <mutex>

namespace meshreg {

std::unique_lock<std::mutex> lock_openmesh_io();

}  // namespace meshreg
