// How many processors the process may use: its affinity mask limited by its control groups'
// CPU quotas.

#include <gtest/gtest.h>

#include <sched.h>

#include "Platform/ProcessorCount.h"

using namespace vistel;

TEST(ProcessorCount, AffinityLimitedByQuota)
{
    struct Case {
        unsigned affinity;
        const char* quota;
        unsigned expected;
    };
    const Case cases[] = {
        {8, "max 100000\n", 8},
        {8, "200000 100000\n", 2},
        {8, "50000 100000\n", 1},   // half a processor still needs one worker
        {8, "150000 100000", 2},    // rounds up
        {4, "1600000 100000\n", 4}, // a quota above the mask leaves the mask
        {0, "max 100000", 1},
        {8, "", 8},
        {8, "garbage", 8},
        {8, "-1 100000", 8},
        {8, "200000 0", 8},
        {8, "0 100000", 8},
        {8, "200000 100000 7", 8},
        {8, "2e5 100000", 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usableProcessorCount(c.affinity, c.quota), c.expected) << c.affinity << " x '" << c.quota << "'";
}

TEST(ProcessorCount, QuotaFilesOfTheGroupAndItsParents)
{
    using Files = std::vector<CpuQuotaFile>;
    // cgroup v2: the group's own cpu.max, then each parent's up to the root.
    EXPECT_EQ(cpuQuotaFiles("0::/user.slice/app.scope\n", "/sys/fs/cgroup"),
              (Files {{"/sys/fs/cgroup/user.slice/app.scope/cpu.max", ""},
                      {"/sys/fs/cgroup/user.slice/cpu.max", ""},
                      {"/sys/fs/cgroup/cpu.max", ""}}));
    // A v1 hierarchy holding the cpu controller (with others); other controllers are ignored,
    // and the empty v2 line of a hybrid system adds its root.
    EXPECT_EQ(cpuQuotaFiles("4:memory:/x\n3:cpu,cpuacct:/docker/ab:c\n0::/\n", "/r"),
              (Files {{"/r/cpu,cpuacct/docker/ab:c/cpu.cfs_quota_us", "/r/cpu,cpuacct/docker/ab:c/cpu.cfs_period_us"},
                      {"/r/cpu,cpuacct/docker/cpu.cfs_quota_us", "/r/cpu,cpuacct/docker/cpu.cfs_period_us"},
                      {"/r/cpu,cpuacct/cpu.cfs_quota_us", "/r/cpu,cpuacct/cpu.cfs_period_us"},
                      {"/r/cpu.max", ""}}));
    EXPECT_TRUE(cpuQuotaFiles("garbage\n2:cpuacct:/\n", "/r").empty());
}

TEST(ProcessorCount, NeverMoreThanTheAffinityMask)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    const unsigned count = usableProcessorCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, unsigned(CPU_COUNT(&mask)));
}
