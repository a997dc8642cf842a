#pragma once
// The control groups (cgroups) the process runs in: the folders where their limits are read,
// for the processors (ProcessorCount.h) and the memory (ProcessMemory.h) it may use. Safe on
// any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vistel {

// A group's folder, in a cgroup v1 hierarchy or in the v2 one (whose files are named apart).
struct ControlGroupFolder {
    std::string path;
    bool v2 = false;
    bool operator==(const ControlGroupFolder&) const = default;
};

// The folders of the process's group and of each group above it up to the root, own group
// first, in each hierarchy that holds `controller` ("cpu", "memory"): a v1 hierarchy naming it
// (with others: "cpu,cpuacct"), and the v2 hierarchy, which holds them all. From the text of
// /proc/self/cgroup and the folder holding the hierarchies (/sys/fs/cgroup).
std::vector<ControlGroupFolder> controlGroupFolders(std::string_view procSelfCgroup, const std::string& cgroupRoot,
                                                    std::string_view controller);

// The first 4 KiB of a small file of the hierarchy; "" when it cannot be read.
std::string controlGroupFileText(const std::string& path);

} // namespace vistel
