#include "common/exchange/kept_workspace.h"

#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace meshreg {
namespace {

struct Enrolled {
  std::mutex lock;
  std::vector<std::pair<void (*)(void*), void*>> workspaces;
};

Enrolled& enrolled() {
  static Enrolled list;
  return list;
}

}  // namespace

namespace kept_workspace_detail {

void enrol(void (*release)(void* workspace), void* workspace) {
  Enrolled& list = enrolled();
  const std::lock_guard<std::mutex> hold(list.lock);
  list.workspaces.emplace_back(release, workspace);
}

}  // namespace kept_workspace_detail

void release_kept_workspaces() {
  Enrolled& list = enrolled();
  const std::lock_guard<std::mutex> hold(list.lock);
  for (const auto& [release, workspace] : list.workspaces) release(workspace);
#ifdef __GLIBC__
  // glibc keeps freed blocks below its mapping threshold for the process; hand them back to the
  // system, or a cleared module would still hold its memory.
  malloc_trim(0);
#endif
}

}  // namespace meshreg
