/*
 * Turns the kernel's mount table text (the format of /proc/self/mountinfo) into MountTableEntry
 * values, one per well-formed line. readMountTable reads that file for the calling process and
 * hands the text to parseMountTable. Lines that lack any required field or have a bad device
 * number are skipped rather than failing the whole parse. Path-like fields are unescaped, and the
 * device pair is packed with makedev. hasOption then looks up a flag in the entry's two option
 * lists.
 */
#include "Common/FileSystem/MountTable.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "Platform/SeenMountPoints.h"

namespace vistel {

namespace {

// "major:minor": two decimal numbers that fit 32 bits, and nothing else.
bool parseDeviceNumbers(std::string_view text, unsigned& major, unsigned& minor)
{
    // from_chars rejects signs and values that overflow unsigned, so "8:1" gives 8 and 1, while
    // "8:1x" fails because parsing stops before the end.
    const char* const end = text.data() + text.size();
    const auto first = std::from_chars(text.data(), end, major);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != ':')
        return false;
    const auto second = std::from_chars(first.ptr + 1, end, minor);
    return second.ec == std::errc() && second.ptr == end;
}

} // namespace

std::vector<MountTableEntry> parseMountTable(std::string_view text)
{
    std::vector<MountTableEntry> entries;
    std::istringstream in {std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // id, parent id, major:minor, root, mount point, options, optional fields up to "-",
        // file system type, source, super-block options.
        std::istringstream fields(line);
        MountTableEntry entry;
        std::string numbers, root, mountPoint, field;
        // A line with fewer than six leading fields is dropped.
        if (!(fields >> entry.mountId >> entry.parentId >> numbers >> root >> mountPoint >> entry.mountOptions))
            continue;
        // Skips the variable-length optional fields. If no "-" is found, the stream is exhausted
        // and the next read fails, dropping the line.
        while (fields >> field && field != "-") { }
        std::string source;
        if (!(fields >> entry.fileSystem >> source))
            continue;
        // Super-block options may be absent; the entry then keeps its default.
        fields >> entry.superOptions;
        unsigned major = 0, minor = 0;
        if (!parseDeviceNumbers(numbers, major, minor))
            continue;
        entry.root = mountTableFieldUnescaped(root);
        entry.mountPoint = mountTableFieldUnescaped(mountPoint);
        entry.source = mountTableFieldUnescaped(source);
        entry.device = makedev(major, minor);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string readMountTableText()
{
    // If the file cannot be opened, nothing is read, the text comes back empty, and parsing yields
    // no entries.
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<MountTableEntry> readMountTable()
{
    return parseMountTable(readMountTableText());
}

bool MountTableEntry::hasOption(std::string_view option) const
{
    // Items are matched whole in both lists. With "rw,noatime", "noatime" matches but "atime" does
    // not.
    for (const std::string* list : {&mountOptions, &superOptions}) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == option)
                return true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return false;
}

} // namespace vistel
