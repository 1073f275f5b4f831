/*
 * Checks how CPU quotas of Linux control groups become a number of CPUs, with 0 standing for no
 * limit. cpus_of_quota is tested on pairs of texts; cgroup_cpu_limit is given the text of a
 * process's cgroup list and a scratch folder in place of the real hierarchy, which CgroupTree
 * fills with quota files.
 */
#include "meshreg/core/cpu_quota.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_fixtures.h"

namespace meshreg {
namespace {

TEST(CpusOfQuota, WholeCpusRoundedDownAndNoneForWhatIsNoLimit) {
  struct Case {
    const char* quota;
    const char* period;
    int cpus;
  };
  // A quota of 1.5 periods gives 1, and half a period also gives 1, because 0 would read as no
  // limit. A trailing newline is accepted, but "1e5" and "100000 7" are refused as a whole, not
  // read up to the first odd character.
  const Case cases[] = {
      {"400000", "100000", 4},   {"150000", "100000", 1},   {"50000", "100000", 1},
      {"250000\n", "100000", 2}, {"max", "100000", 0},      {"-1", "100000", 0},
      {"", "100000", 0},         {"100000", "0", 0},        {"100000", "", 0},
      {"1e5", "100000", 0},      {"100000 7", "100000", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cpus_of_quota(c.quota, c.period), c.cpus) << "'" << c.quota << "' / " << c.period;
}

// A cgroup tree in a scratch folder: `write("a/b/cpu.max", "200000 100000")`.
class CgroupTree : public ::testing::Test {
 protected:
  void write(const std::string& file, const std::string& text) {
    const std::filesystem::path path = root_.path(file);
    std::filesystem::create_directories(path.parent_path());
    testing::write_text(path.string(), text + "\n");
  }
  int limit(const std::string& self_cgroup) {
    return cgroup_cpu_limit(self_cgroup, root_.path(""));
  }

 private:
  testing::ScratchFolder root_;
};

TEST_F(CgroupTree, UnifiedHierarchyTakesTheSmallestQuotaOnThePathUp) {
  write("cpu.max", "max 100000");
  write("slurm/job_7/cpu.max", "300000 100000");
  write("slurm/job_7/step_0/cpu.max", "max 100000");
  EXPECT_EQ(limit("0::/slurm/job_7/step_0\n"), 3);
  write("slurm/cpu.max", "200000 100000");
  // The new quota of 2 on the parent is tighter than the 3 of job_7, and the "max" of step_0 does
  // not hide either.
  EXPECT_EQ(limit("0::/slurm/job_7/step_0\n"), 2);
  EXPECT_EQ(limit("0::/elsewhere\n"), 0);
}

TEST_F(CgroupTree, HybridAndLegacyLayoutsAreRead) {
  write("unified/box/cpu.max", "500000 100000");
  EXPECT_EQ(limit("0::/box\n"), 5);
  write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000");
  write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "50000");
  // The v1 files give 150000 / 50000 = 3, below the 5 that the unified group /box yields by
  // itself.
  EXPECT_EQ(limit("4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/box\n"), 3);
  // A v1 group without a quota, and a line for other controllers only.
  write("cpu/free/cpu.cfs_quota_us", "-1");
  write("cpu/free/cpu.cfs_period_us", "100000");
  EXPECT_EQ(limit("3:cpu:/free\n4:memory:/docker/abc\n"), 0);
}

TEST_F(CgroupTree, UnreadableOrStrangePathsCountAsNoLimit) {
  // The root allows one CPU, so a malformed path wrongly resolved to the root would return 1
  // instead of 0.
  write("cpu.max", "100000 100000");
  for (const char* text : {"", "garbage", "0::", "0::relative", "0::/../../etc"})
    EXPECT_EQ(limit(text), 0) << "'" << text << "'";
}

}  // namespace
}  // namespace meshreg
