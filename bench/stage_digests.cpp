// Prints one digest per stage and size of the scenes of rigid_scenes.h: a hash of the bytes of the
// registered vertices and the transformation of the rigid stage (default options, and without the
// global start) and of the non-rigid stage (from the template's true pose). Work on speed must
// leave every line unchanged, on every thread count.
//
// Usage: stage_digests [threads (0: the default)] [sizes, default 10000,100000]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "comma_list.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// FNV-1a over the bytes of the registered vertices, then of the transformation.
uint64_t digest(const RegistrationResult& result) {
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  add(result.vertices.data(), sizeof(float) * static_cast<size_t>(result.vertices.size()));
  add(result.transformation.data(), sizeof(double) * 16);
  return hash;
}

void print(const char* stage, int64_t size, const RegistrationResult& result) {
  std::printf("%-28s %8lld %3zu rounds %016llx\n", stage, static_cast<long long>(size),
              result.iterations.size(), static_cast<unsigned long long>(digest(result)));
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::vector<int64_t> sizes =
      argc > 2 ? comma_numbers(argv[2]) : std::vector<int64_t>{10000, 100000};
  for (const int64_t size : sizes) {
    const RigidScene scene = make_rigid_scene(size);
    for (const bool global_start : {true, false}) {
      RigidOptions options;
      options.verbose = false;
      options.threads = threads;
      options.global_start = global_start;
      print(global_start ? "rigid stage" : "rigid stage, no global start", size,
            register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                           scene.target_faces, options));
    }
    NonrigidOptions options;
    options.verbose = false;
    options.threads = threads;
    print("non-rigid stage", size,
          register_nonrigid(scene.truth, scene.floating_faces, scene.target_vertices,
                            scene.target_faces, options));
  }
  return 0;
}
