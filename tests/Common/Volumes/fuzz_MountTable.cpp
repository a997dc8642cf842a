// Fuzzes the reading of /proc/self/mountinfo and the choice of the volumes among its mounts:
// any text is read without crashing, every entry read has a mount point, and the volumes are
// entries of the table, each mount point once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "Common/Volumes/VolumeSources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vistel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<MountTableEntry> table = parseMountTable(input);
    for (const MountTableEntry& entry : table) {
        if (entry.mountPoint.empty())
            std::abort();
        (void)entry.hasOption("ro");
        (void)isNetworkFileSystem(entry.fileSystem);
    }
    VolumeFactsSources sources;
    sources.homeFolder = "/home/ann";
    sources.userName = "ann";
    std::set<std::string> mountPoints;
    for (const MountTableEntry& volume : volumeMounts(table, sources)) {
        if (!mountPoints.insert(volume.mountPoint).second)
            std::abort();
        if (std::none_of(table.begin(), table.end(), [&](const MountTableEntry& entry) {
                return entry.mountId == volume.mountId && entry.mountPoint == volume.mountPoint;
            }))
            std::abort();
    }
    return 0;
}
