#pragma once

// The CPUs a cgroup CPU quota leaves this process: a container's --cpus, Slurm's and systemd's
// CPU limits. A quota of q microseconds per period of p lets the group's threads run q / p CPUs
// on average; more threads than that are stopped together once the quota of a period is spent,
// so every barrier waits for the next period. The count is rounded down (at least 1).

#include <string>

namespace meshreg {

// The whole CPUs of a quota and its period (cgroup v2 `cpu.max` holds "<quota> <period>" or
// "max <period>"; cgroup v1 keeps them in cpu.cfs_quota_us, -1 for none, and cpu.cfs_period_us).
// 0 when there is no limit or the text does not read as one.
int cpus_of_quota(const std::string& quota, const std::string& period);

// The smallest quota of the process's cgroup and its ancestors, in whole CPUs, 0 for none.
// `self_cgroup`: the text of /proc/self/cgroup; `root`: where the cgroup file systems are
// mounted (/sys/fs/cgroup). Reads cgroup v2 (`cpu.max`) and v1 (the cpu controller's
// cpu.cfs_quota_us and cpu.cfs_period_us) files; what cannot be read counts as no limit.
int cgroup_cpu_limit(const std::string& self_cgroup, const std::string& root);

// cgroup_cpu_limit of this process, asked once.
int process_cpu_limit();

}  // namespace meshreg
