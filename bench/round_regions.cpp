// How many parallel passes a round of each stage runs: the rigid stage without the global start
// and the non-rigid stage (its affine rounds and its steps) on the scene of rigid_scenes.h, as
// counted by the worker pool (core/worker_pool.h) between one round's record and the next. A
// pass that ran on one thread woke nobody; "parallel" counts those that ran on more.
//
// Usage: round_regions [--size 100000] [--threads 0]   (0: the stages' default count)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "meshreg/core/worker_pool.h"
#include "meshreg/engine/nonrigid/nonrigid_registration.h"
#include "meshreg/engine/rigid/rigid_registration.h"
#include "rigid_scenes.h"

namespace {

using namespace meshreg;
using namespace meshreg::bench;

// The counts of every round after the first of a kind (the first also holds the stage's setup).
struct Range {
  int64_t least = INT64_MAX;
  int64_t most = 0;
  void add(int64_t value) {
    least = std::min(least, value);
    most = std::max(most, value);
  }
};

struct Tally {
  std::map<std::string, Range> passes;
  std::map<std::string, Range> parallel;
  std::map<std::string, int> rounds;
  PassCounts last = pass_counts();
  std::string last_kind;

  IterationCallback callback(const std::string& stage) {
    return [this, stage](const IterationRecord& record, const VertexMatrix&) {
      const PassCounts now = pass_counts();
      const std::string kind = stage + (record.affine ? ", affine round" : ", round");
      if (kind == last_kind) {
        passes[kind].add(now.passes - last.passes);
        parallel[kind].add(now.parallel - last.parallel);
      }
      ++rounds[kind];
      last = now;
      last_kind = kind;
      return true;
    };
  }

  void print() const {
    std::printf("| round | rounds | passes | parallel passes |\n|---|---:|---:|---:|\n");
    for (const auto& [kind, range] : passes) {
      const Range& on_many = parallel.at(kind);
      std::printf("| %s | %d | %lld-%lld | %lld-%lld |\n", kind.c_str(), rounds.at(kind),
                  static_cast<long long>(range.least), static_cast<long long>(range.most),
                  static_cast<long long>(on_many.least), static_cast<long long>(on_many.most));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int64_t size = 100000;
  int threads = 0;
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--size") size = std::atoll(argv[a + 1]);
    if (flag == "--threads") threads = std::atoi(argv[a + 1]);
  }
  const RigidScene scene = make_rigid_scene(size);
  Tally tally;
  RigidOptions rigid;
  rigid.verbose = false;
  rigid.threads = threads;
  rigid.global_start = false;
  register_rigid(scene.floating_vertices, scene.floating_faces, scene.target_vertices,
                 scene.target_faces, rigid, tally.callback("rigid stage"));
  NonrigidOptions nonrigid;
  nonrigid.verbose = false;
  nonrigid.threads = threads;
  register_nonrigid(scene.truth, scene.floating_faces, scene.target_vertices, scene.target_faces,
                    nonrigid, tally.callback("non-rigid stage"));
  std::printf("%lld points, threads option %d%s, threading layer %s\n\n",
              static_cast<long long>(size), threads, threads == 0 ? " (the default count)" : "",
              threading_layer());
  tally.print();
  return 0;
}
