/*
 * Turns the text of an icon theme's index.theme into a ThemeIndex, and tells how well each listed
 * folder serves a wanted pixel size. forEachIndexEntry splits the text into group, key and value,
 * and parseThemeIndex makes two passes over it. The first pass gathers the folder lists and
 * Inherits from [Icon Theme]. The second keeps only the size keys of the groups named in those
 * lists. boundedIndexNumber checks each number against fixed ranges, and folders failing any check
 * are dropped. readThemeIndex reads the file within MaximumThemeIndexBytes before parsing.
 */
#include "Common/Icons/IconThemeIndex.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "Platform/RegularFile.h"

namespace vistel {

namespace {

// More folders than any theme has are left out, so that a hostile index costs little memory.
constexpr std::size_t kMaximumIndexFolders = 4096;

using IndexGroup = std::map<std::string, std::string, std::less<>>;

std::string_view trimmedIndexText(std::string_view text)
{
    // Stripping '\r' lets files with CRLF line ends parse the same.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Calls `entry` with the group, key and value of each "Key=Value" line of `text`, in order.
void forEachIndexEntry(std::string_view text,
                  const std::function<void(std::string_view group, std::string_view key, std::string_view value)>& entry)
{
    // Lines before the first group header are ignored.
    std::string_view group;
    bool inGroup = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmedIndexText(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // After a malformed header such as "[Foo", entries are ignored until the next valid
            // header.
            inGroup = line.size() >= 2 && line.back() == ']';
            group = inGroup ? line.substr(1, line.size() - 2) : std::string_view();
            continue;
        }
        // The line is split at its first '=', so a value may itself hold '='.
        if (const std::size_t equals = line.find('='); inGroup && equals != std::string_view::npos)
            entry(group, trimmedIndexText(line.substr(0, equals)), trimmedIndexText(line.substr(equals + 1)));
    }
}

std::string_view indexValue(const IndexGroup& group, std::string_view key)
{
    const auto found = group.find(key);
    // A missing key reads as empty, which callers treat as a missing number or an empty list.
    return found == group.end() ? std::string_view() : std::string_view(found->second);
}

// The whole number under `key`: `fallback` when it is missing or not a number, nil when it is
// a number outside `least`...`most`.
std::optional<int> boundedIndexNumber(const IndexGroup& group, std::string_view key, int fallback, int least, int most)
{
    std::string_view text = indexValue(group, key);
    // std::from_chars does not accept a leading '+'.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long number = 0;
    // "48" gives 48, while "48px" and "" give the fallback. A number too large for long long gives
    // nil, and so does "-3" when least is 1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc::result_out_of_range)
        return std::nullopt;
    if (error != std::errc() || end != text.data() + text.size())
        return fallback;
    if (number < least || number > most)
        return std::nullopt;
    return int(number);
}

// The entries of a comma list, trimmed, empty ones left out; the first kMaximumIndexFolders.
std::vector<std::string> indexList(std::string_view text)
{
    std::vector<std::string> list;
    while (!text.empty() && list.size() < kMaximumIndexFolders) {
        const std::size_t comma = text.find(',');
        if (const std::string_view entry = trimmedIndexText(text.substr(0, comma)); !entry.empty())
            list.emplace_back(entry);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return list;
}

} // namespace

bool ThemeDirectory::matches(int wanted) const
{
    switch (type) {
    case Type::Fixed: return size == wanted;
    case Type::Scalable: return minSize <= wanted && wanted <= maxSize;
    // For Size 32 and Threshold 2, this accepts 30 to 34.
    case Type::Threshold: return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
}

int ThemeDirectory::distance(int wanted) const
{
    switch (type) {
    // For Size 16, Scale 2 and 24 wanted, this gives |32 - 24| = 8.
    case Type::Fixed: return std::abs(size * scale - wanted);
    case Type::Scalable:
        if (wanted < minSize * scale)
            return minSize * scale - wanted;
        if (wanted > maxSize * scale)
            return wanted - maxSize * scale;
        return 0;
    case Type::Threshold:
        if (wanted < (size - threshold) * scale)
            return minSize * scale - wanted;
        if (wanted > (size + threshold) * scale)
            return wanted - maxSize * scale;
        return 0;
    }
    return INT_MAX;
}

std::optional<ThemeIndex> readThemeIndex(const std::string& path)
{
    std::string text;
    // A non-zero result of the bounded read means the file was not read.
    if (readRegularFile(path, text, MaximumThemeIndexBytes) != 0)
        return std::nullopt;
    return parseThemeIndex(text);
}

ThemeIndex parseThemeIndex(std::string_view text)
{
    // Only the keys read are kept, and only for the listed folders' groups: whatever else a file
    // holds costs no memory.
    const auto isOneOf = [](std::string_view key, std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    ThemeIndex theme;
    IndexGroup header;
    forEachIndexEntry(text, [&](std::string_view group, std::string_view key, std::string_view value) {
        if (group == "Icon Theme" && isOneOf(key, {"Directories", "ScaledDirectories", "Inherits"}))
            header[std::string(key)] = std::string(value);
    });
    std::vector<std::string> directories = indexList(indexValue(header, "Directories"));
    for (std::string& scaled : indexList(indexValue(header, "ScaledDirectories")))
        directories.push_back(std::move(scaled));
    // The cap is applied again after joining the two lists.
    if (directories.size() > kMaximumIndexFolders)
        directories.resize(kMaximumIndexFolders);
    theme.inherits = indexList(indexValue(header, "Inherits"));

    std::map<std::string, IndexGroup, std::less<>> groups;
    // Every listed folder gets a group here, so the find below always succeeds, and the second
    // pass keeps keys only for listed folders.
    for (const std::string& subdir : directories)
        groups.emplace(subdir, IndexGroup());
    forEachIndexEntry(text, [&](std::string_view group, std::string_view key, std::string_view value) {
        if (const auto found = groups.find(group);
            found != groups.end() && isOneOf(key, {"Size", "Scale", "Type", "MinSize", "MaxSize", "Threshold"}))
            found->second[std::string(key)] = std::string(value);
    });

    std::set<std::string, std::less<>> seen;
    for (const std::string& subdir : directories) {
        // A folder listed in both Directories and ScaledDirectories is taken once, at its first
        // place.
        if (!seen.insert(subdir).second)
            continue;
        const IndexGroup& index = groups.find(subdir)->second;
        ThemeDirectory dir;
        dir.subdir = subdir;
        // A missing Size yields the fallback 0, which is not range-checked; the `*size < 1` test
        // below then drops the folder.
        const std::optional<int> size = boundedIndexNumber(index, "Size", 0, 1, ThemeDirectory::MaximumSize);
        // A scale below 1 is 1.
        const std::optional<int> scale = boundedIndexNumber(index, "Scale", 1, INT_MIN, ThemeDirectory::MaximumScale);
        const std::string_view type = indexValue(index, "Type");
        // A missing or unknown Type counts as Threshold.
        dir.type = type == "Fixed"      ? ThemeDirectory::Type::Fixed
            : type == "Scalable"        ? ThemeDirectory::Type::Scalable
                                        : ThemeDirectory::Type::Threshold;
        // MinSize and MaxSize default to Size.
        const int fallback = size.value_or(0);
        const std::optional<int> minSize = boundedIndexNumber(index, "MinSize", fallback, 0, ThemeDirectory::MaximumSize);
        const std::optional<int> maxSize = boundedIndexNumber(index, "MaxSize", fallback, 0, ThemeDirectory::MaximumSize);
        const std::optional<int> threshold = boundedIndexNumber(index, "Threshold", 2, 0, ThemeDirectory::MaximumSize);
        // Any value out of its range drops the whole folder.
        if (!size || !scale || !minSize || !maxSize || !threshold || *size < 1)
            continue;
        dir.size = *size;
        dir.scale = std::max(1, *scale);
        dir.minSize = *minSize;
        dir.maxSize = *maxSize;
        dir.threshold = *threshold;
        theme.directories.push_back(std::move(dir));
    }
    return theme;
}

} // namespace vistel
