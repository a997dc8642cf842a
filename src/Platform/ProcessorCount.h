#pragma once
// How many processors this process may keep busy: the CPUs of its affinity mask (taskset,
// cpusets), fewer when its control group has a CPU quota (a container's --cpus, systemd's
// CPUQuota). Worker pools size themselves with it instead of the machine's online count.
// Safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistel {

// At least 1. Reads the affinity mask (sched_getaffinity) and the CPU quota of the process's
// control group and of each group above it (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us" /
// "cpu.cfs_period_us"); the smallest limit wins. Unreadable files count as no limit.
unsigned usableProcessorCount();

// Tests: the count usableProcessorCount() answers from now on, whatever the machine has (0: what
// the system says), so that work spread over the processors is spread the same on any machine.
void setUsableProcessorCountForTesting(unsigned count);

// The processors a quota grants, rounded up: "200000 100000" gives 2, "50000 100000" gives 1.
// No limit ("max ...", no period) and text that is not a quota give nothing.
std::optional<unsigned> processorsInCpuQuota(std::string_view quota);

// The processors the affinity mask allows, limited by the quota text when it names one.
unsigned usableProcessorCount(unsigned affinityCount, std::string_view quota);

// A file that may hold a CPU quota: cgroup v2 "cpu.max" ("quota period", `period` empty), or
// cgroup v1's "cpu.cfs_quota_us" (-1: none) with its "cpu.cfs_period_us".
struct CpuQuotaFile {
    std::string quota;
    std::string period;
    bool operator==(const CpuQuotaFile&) const = default;
};

// The quota files of the process's group and of each group above it up to the root, own group
// first, from the text of /proc/self/cgroup and the folder holding the hierarchies
// (/sys/fs/cgroup).
std::vector<CpuQuotaFile> cpuQuotaFiles(std::string_view procSelfCgroup, const std::string& cgroupRoot);

} // namespace vistel
