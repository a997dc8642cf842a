/*
 * Parses the text of /proc/self/cgroup, one "id:controllers:path" line at a time, into the folders
 * where a controller's limits can be read, and reads such small files as text. For each matching
 * line the group's own folder comes first, then each folder above it up to the hierarchy's root,
 * with lines kept in the order they appear.
 */
#include "Platform/ControlGroups.h"

#include "Platform/FilePaths.h"
#include "Platform/RegularFile.h"

namespace vistel {

std::vector<ControlGroupFolder> controlGroupFolders(std::string_view procSelfCgroup, const std::string& cgroupRoot,
                                                    std::string_view controller)
{
    std::vector<ControlGroupFolder> folders;
    const auto addGroupAndParents = [&](const std::string& hierarchy, std::string group, bool v2) {
        for (;;) {
            folders.push_back({joinPath(hierarchy, group), v2});
            if (group.empty() || group == "/")
                break;
            group = parentFolderPath(group);
        }
    };
    while (!procSelfCgroup.empty()) {
        const auto end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        procSelfCgroup = end == std::string_view::npos ? std::string_view() : procSelfCgroup.substr(end + 1);
        // "hierarchy-id:controllers:path"; the path may itself hold ':'.
        const auto first = line.find(':');
        // With no first colon the second search is skipped, so a line lacking either colon is
        // dropped.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string group(line.substr(second + 1));
        if (group.empty() || group.front() != '/')
            continue;
        // The v2 line has id 0 and no controllers; its groups live directly under the cgroup root.
        if (line.substr(0, first) == "0" && controllers.empty()) {
            addGroupAndParents(cgroupRoot, group, true);
            continue;
        }
        std::string_view rest = controllers;
        bool holds = false;
        // Controllers are matched whole between commas, so "cpu" is found in "cpu,cpuacct" but not
        // in "cpuacct" alone.
        while (!rest.empty() && !holds) {
            const auto comma = rest.find(',');
            holds = rest.substr(0, comma) == controller;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (holds)
            addGroupAndParents(joinPath(cgroupRoot, std::string(controllers)), group, false);
    }
    return folders;
}

std::string controlGroupFileText(const std::string& path)
{
    std::string text;
    // Any nonzero answer from readRegularFile gives an empty string.
    return readRegularFile(path, text, 4096) == 0 ? text : std::string();
}

} // namespace vistel
