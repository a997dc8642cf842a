// How much memory the process may use: the physical memory, limited by the memory limits of its
// control group and of the groups above it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/ControlGroups.h"
#include "Platform/ProcessMemory.h"
#include "TestSupport.h"

using namespace vistel;

TEST(ProcessMemory, LimitTexts)
{
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"536870912\n", 536870912},
        {"9223372036854771712\n", 9223372036854771712ull}, // v1's "no limit": larger than any machine
        {"max\n", std::nullopt},
        {"", std::nullopt},
        {"0\n", std::nullopt},
        {"512M", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memoryLimitInText(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(ProcessMemory, TheSmallestLimitOfTheGroupsAboveTheProcessWins)
{
    test::TemporaryFolder root;
    const auto limit = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    // cgroup v2: the service has none of its own, its slice one of 2 GiB.
    limit("user.slice/memory.max", std::to_string(2 * GiB) + "\n");
    limit("user.slice/app.scope/memory.max", "max\n");
    EXPECT_EQ(usableMemoryBytes(16 * GiB, "0::/user.slice/app.scope\n", root.path()), 2 * GiB);
    EXPECT_EQ(usableMemoryBytes(GiB, "0::/user.slice/app.scope\n", root.path()), GiB); // the machine is smaller
    // cgroup v1: the memory hierarchy's container group; other controllers say nothing.
    limit("memory/docker/ab/memory.limit_in_bytes", std::to_string(GiB / 2) + "\n");
    limit("memory/memory.limit_in_bytes", "9223372036854771712\n");
    limit("cpu,cpuacct/docker/ab/memory.limit_in_bytes", "1\n");
    EXPECT_EQ(usableMemoryBytes(16 * GiB, "5:memory:/docker/ab\n3:cpu,cpuacct:/docker/ab\n", root.path()), GiB / 2);
    EXPECT_EQ(controlGroupFolders("5:memory:/docker/ab\n3:cpu,cpuacct:/docker/ab\n0::/\n", "/r", "memory"),
              (std::vector<ControlGroupFolder> {{"/r/memory/docker/ab", false},
                                                {"/r/memory/docker", false},
                                                {"/r/memory", false},
                                                {"/r", true}}));
    // No readable limit anywhere: the physical memory.
    EXPECT_EQ(usableMemoryBytes(16 * GiB, "0::/elsewhere\n", root.path()), 16 * GiB);
    EXPECT_LE(usableMemoryBytes(), physicalMemoryBytes());
}
