/*
 * Counts the processors the process may use: those in its affinity mask, lowered by any CPU quota
 * of its control groups (v2 cpu.max, or the v1 quota and period files). usableProcessorCount reads
 * those files and folds each quota into the count in turn, so the smallest grant wins. The
 * overloads taking text do the parsing and arithmetic alone. A test count above zero overrides
 * everything.
 */
#include "Platform/ProcessorCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>

#include "Platform/ControlGroups.h"
#include "Platform/FilePaths.h"

namespace vistel {

namespace {

std::string_view quotaFieldTrimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> quotaNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

unsigned affinityProcessorCount()
{
    // The mask may be wider than cpu_set_t when the machine has more than 1024 CPUs.
    for (long possible = std::max(1024L, ::sysconf(_SC_NPROCESSORS_CONF)); possible <= (1L << 16); possible *= 2) {
        const auto size = CPU_ALLOC_SIZE(possible);
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(possible), [](cpu_set_t* set) {
            CPU_FREE(set);
        });
        if (!mask)
            break;
        // The mask starts at 1024 CPUs or the configured count, whichever is larger, and doubles
        // up to 65536. EINVAL means the kernel's mask is wider than this one, so a wider one is
        // tried. Any other failure, or a failed allocation, falls back to the online count.
        if (::sched_getaffinity(0, size, mask.get()) == 0)
            return unsigned(std::max(1, CPU_COUNT_S(size, mask.get())));
        if (errno != EINVAL)
            break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1u;
}

} // namespace

std::optional<unsigned> processorsInCpuQuota(std::string_view quota)
{
    quota = quotaFieldTrimmed(quota);
    const auto space = quota.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto allowed = quotaNumber(quota.substr(0, space));
    const auto period = quotaNumber(quotaFieldTrimmed(quota.substr(space + 1)));
    // A zero period would divide by zero, and a zero quota is taken as no limit. A first field of
    // "max" fails quotaNumber, so it means no limit as well.
    if (!allowed || !period || *period == 0 || *allowed == 0)
        return std::nullopt;
    // Rounded up: 150000 per period 100000 gives 2 processors, and 50000 per 100000 gives 1. The
    // result is capped at 1 << 20.
    const std::uint64_t processors = (*allowed + *period - 1) / *period;
    return unsigned(std::min<std::uint64_t>(processors, 1u << 20));
}

unsigned usableProcessorCount(unsigned affinityCount, std::string_view quota)
{
    // An affinity count of 0 counts as 1, and a quota can only lower the count.
    unsigned count = std::max(1u, affinityCount);
    if (const auto granted = processorsInCpuQuota(quota))
        count = std::min(count, *granted);
    return count;
}

std::vector<CpuQuotaFile> cpuQuotaFiles(std::string_view procSelfCgroup, const std::string& cgroupRoot)
{
    std::vector<CpuQuotaFile> files;
    for (const ControlGroupFolder& folder : controlGroupFolders(procSelfCgroup, cgroupRoot, "cpu")) {
        if (folder.v2)
            files.push_back({joinPath(folder.path, "cpu.max"), {}});
        else
            files.push_back({joinPath(folder.path, "cpu.cfs_quota_us"), joinPath(folder.path, "cpu.cfs_period_us")});
    }
    return files;
}

namespace {

std::atomic<unsigned> countForTesting {0};

} // namespace

void setUsableProcessorCountForTesting(unsigned count)
{
    countForTesting.store(count, std::memory_order_relaxed);
}

unsigned usableProcessorCount()
{
    // A nonzero test count replaces the whole computation; 0 means none is set.
    if (const unsigned told = countForTesting.load(std::memory_order_relaxed))
        return told;
    unsigned count = affinityProcessorCount();
    for (const CpuQuotaFile& file : cpuQuotaFiles(controlGroupFileText("/proc/self/cgroup"), "/sys/fs/cgroup")) {
        std::string quota = controlGroupFileText(file.quota);
        if (!file.period.empty()) {
            const std::string_view allowed = quotaFieldTrimmed(quota);
            // v1 writes -1 for no quota. That becomes "max", and the quota and period join into
            // one v2-style line such as "max 100000", which the parser reads as no limit.
            quota = (allowed == "-1" ? std::string("max") : std::string(allowed)) + " "
                    + std::string(quotaFieldTrimmed(controlGroupFileText(file.period)));
        }
        count = usableProcessorCount(count, quota);
    }
    return count;
}

} // namespace vistel
