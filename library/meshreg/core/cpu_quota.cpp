/*
 * Derives a whole number of CPUs from cgroup quota files, with 0 standing for no limit throughout.
 * The text of the process's cgroup file is read line by line, each path is followed up to its
 * mount, and the smallest quota found on the way wins. Files that cannot be opened read as empty
 * text and so end up as 0.
 */
#include "meshreg/core/cpu_quota.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace meshreg {
namespace {

// A whole number > 0 that fills the text (surrounding white space allowed), else 0.
long long positive_number(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  // At most 18 digits always fit a long long, so strtoll cannot overflow. "max" and "-1" fail the
  // digit test below and give 0.
  if (!(in >> word) || word.empty() || word.size() > 18) return 0;
  if (word.find_first_not_of("0123456789") != std::string::npos) return 0;
  std::string rest;
  if (in >> rest) return 0;
  return std::strtoll(word.c_str(), nullptr, 10);
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The folder `path` (starting with "/") and each of its ancestors, deepest first, under `base`.
std::vector<std::string> folders_up(const std::string& base, std::string path) {
  std::vector<std::string> folders;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "/a/b" gives base/a/b, base/a and base; "/" was trimmed to nothing and gives base alone.
  for (;;) {
    folders.push_back(base + path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.erase(slash);
  }
  return folders;
}

int smaller_limit(int a, int b) {
  // A plain minimum would let 0, meaning no limit, win over a real one.
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

int cpus_of_quota(const std::string& quota, const std::string& period) {
  const long long q = positive_number(quota);
  const long long p = positive_number(period);
  if (q <= 0 || p <= 0) return 0;
  // 250000 over 100000 gives 2; 50000 over 100000 divides to 0 and is raised to 1, since 0 would
  // read as no limit.
  return static_cast<int>(std::clamp<long long>(q / p, 1, 1 << 20));
}

int cgroup_cpu_limit(const std::string& self_cgroup, const std::string& root) {
  int limit = 0;
  std::istringstream lines(self_cgroup);
  std::string line;
  // Each line: "<id>:<controllers>:<path>"; v2's unified hierarchy has id 0 and no controllers.
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // folders_up shortens the path as text, so with ".." in it the results would not be the real
    // ancestors.
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
    if (controllers.empty()) {
      // Mounted at the root alone, or beside v1 controllers at unified/.
      for (const std::string& mount : {root, root + "/unified"}) {
        for (const std::string& folder : folders_up(mount, path)) {
          std::istringstream max(first_line(folder + "/cpu.max"));
          std::string quota, period;
          max >> quota >> period;
          limit = smaller_limit(limit, cpus_of_quota(quota, period));
        }
      }
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    // The controller's folder may carry either order of the joined names; those that do not exist
    // add no limit.
    for (const std::string& mount : {root + "/cpu", root + "/cpu,cpuacct", root + "/cpuacct,cpu"}) {
      for (const std::string& folder : folders_up(mount, path)) {
        limit = smaller_limit(limit, cpus_of_quota(first_line(folder + "/cpu.cfs_quota_us"),
                                                   first_line(folder + "/cpu.cfs_period_us")));
      }
    }
  }
  return limit;
}

int process_cpu_limit() {
  // Computed at the first call and kept, so a quota changed later is not noticed.
  static const int limit = [] {
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream text;
    text << in.rdbuf();
    return cgroup_cpu_limit(text.str(), "/sys/fs/cgroup");
  }();
  return limit;
}

}  // namespace meshreg
