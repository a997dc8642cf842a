/*
 * Reads the per-user mimeapps.list and reports whether VistelDesktopID is listed for ContentType
 * and whether it is the default. It writes the file back changing only those two keys and keeping
 * every other line as it was read. withText() parses the ContentType value of [Added Associations]
 * into offered_ and takes the first item of [Default Applications] as default_. The setters change
 * only those members, and text() rebuilds the file by storing them into a copy of the original
 * lines. A file that exists but could not be read marks the object unread_, and save() then
 * refuses to write.
 */
#include "Common/Volumes/ImageCapturePreferences.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/RegularFile.h"
#include "Platform/UserDefaults.h"

namespace vistel {

namespace {

constexpr const char* AddedGroup = "[Added Associations]";
constexpr const char* DefaultGroup = "[Default Applications]";

std::string trimmed(std::string_view text)
{
    // Spaces, tabs and carriage returns count as blank, so "  key=a\r" trims to "key=a" and an
    // all-blank line trims to empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

bool isGroupHeader(const std::string& line)
{
    // Any line that starts with '[' after trimming ends the previous group.
    return trimmed(line).starts_with('[');
}

// The value of `line` when it sets the content type's key.
std::optional<std::string> valueOf(const std::string& line)
{
    const auto equals = line.find('=');
    // Lines without '=' and comment lines never set the key.
    if (equals == std::string::npos || trimmed(line).starts_with('#'))
        return std::nullopt;
    // Both the key and the value are trimmed, so spaces around '=' are allowed.
    if (trimmed(std::string_view(line).substr(0, equals)) != ImageCapturePreferences::ContentType)
        return std::nullopt;
    return trimmed(std::string_view(line).substr(equals + 1));
}

std::vector<std::string> splitList(const std::string& value)
{
    std::vector<std::string> items;
    std::stringstream stream(value);
    std::string item;
    // Items are trimmed and empty ones are dropped: "a; ;b;" gives a and b.
    while (std::getline(stream, item, ';'))
        if (!trimmed(item).empty())
            items.push_back(trimmed(item));
    return items;
}

// The line index of the key in `group` (its first line, when the key is there more than once),
// its later lines, and the index after the group's last line.
struct Place {
    std::optional<std::size_t> header;
    std::optional<std::size_t> key;
    std::vector<std::size_t> repeatedKeys;
    std::size_t end = 0;
};

Place find(const std::vector<std::string>& lines, const char* group)
{
    Place place;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (isGroupHeader(lines[index])) {
            // The group ends at the next header, so a later header of the same group is not
            // searched.
            if (place.header)
                break;
            if (trimmed(lines[index]) == group) {
                place.header = index;
                place.end = index + 1;
            }
            continue;
        }
        if (!place.header)
            continue;
        // end follows the last non-blank line, so a key added to the group goes before the blank
        // lines that separate it from the next group.
        if (!trimmed(lines[index]).empty())
            place.end = index + 1;
        if (valueOf(lines[index])) {
            if (place.key)
                place.repeatedKeys.push_back(index);
            else
                place.key = index;
        }
    }
    return place;
}

// Puts `value` (or removes the key, when empty) into `group`, touching no other line. Later
// lines of the same key go, so that no stale one is read in its place.
void store(std::vector<std::string>& lines, const char* group, const std::string& value)
{
    const Place place = find(lines, group);
    // Erased from the last one up, so earlier indexes stay valid; every repeat lies after
    // place.key, so that index stays valid too.
    for (auto repeated = place.repeatedKeys.rbegin(); repeated != place.repeatedKeys.rend(); ++repeated)
        lines.erase(lines.begin() + std::ptrdiff_t(*repeated));
    const std::string line = std::string(ImageCapturePreferences::ContentType) + "=" + value;
    if (place.key) {
        // An empty value removes the key line.
        if (value.empty())
            lines.erase(lines.begin() + std::ptrdiff_t(*place.key));
        else
            lines[*place.key] = line;
        return;
    }
    if (value.empty())
        return;
    // The group exists without the key, so the key is inserted after the group's last non-blank
    // line.
    if (place.header) {
        lines.insert(lines.begin() + std::ptrdiff_t(place.end), line);
        return;
    }
    // A new group goes at the end, after one blank line unless the file is empty or already ends
    // with a blank line.
    if (!lines.empty() && !trimmed(lines.back()).empty())
        lines.push_back("");
    lines.push_back(group);
    lines.push_back(line);
}

std::string joined(const std::vector<std::string>& items)
{
    std::string value;
    // Each item is followed by ';': a and b give "a;b;", and no items give an empty string, which
    // removes the key.
    for (const std::string& item : items)
        value += item + ";";
    return value;
}

} // namespace

std::string ImageCapturePreferences::path()
{
    return joinPath(configurationFolder(), "mimeapps.list");
}

Ref<ImageCapturePreferences> ImageCapturePreferences::imageCapturePreferences()
{
    // Without blocking, and through links only of the user's or the system's (a folder of
    // dotfiles); a file that is there but cannot be read this way (a FIFO, another user's link,
    // one of more than MaximumFileBytes) is never written over.
    std::string text;
    const bool read = readRegularFile(path(), text, MaximumFileBytes, AtLink::FollowOwn) == 0;
    const int error = read ? 0 : errno;
    Ref<ImageCapturePreferences> preferences = withText(text);
    // A missing file is normal: it leaves empty preferences, and save() creates the file. Any
    // other failure is logged and blocks saving.
    if (!read && error != ENOENT) {
        ZovLog("ImageCapturePreferences: " + path() + " is not read: " + regularFileFailureText(error));
        preferences->unread_ = true;
    }
    return preferences;
}

Ref<ImageCapturePreferences> ImageCapturePreferences::withText(std::string_view text)
{
    Ref<ImageCapturePreferences> preferences = Ref<ImageCapturePreferences>::adopt(new ImageCapturePreferences());
    std::stringstream stream {std::string(text)};
    std::string line;
    while (std::getline(stream, line))
        preferences->lines_.push_back(line);
    // Remembered so that text() ends the file with a newline only where the read text did; an
    // empty text counts as ending with one.
    preferences->endsWithNewline_ = text.empty() || text.back() == '\n';
    const auto& lines = preferences->lines_;
    // valueOf() cannot answer nullopt here, since find() sets key only on a line that valueOf()
    // accepted.
    if (const Place added = find(lines, AddedGroup); added.key)
        preferences->offered_ = splitList(*valueOf(lines[*added.key]));
    if (const Place defaults = find(lines, DefaultGroup); defaults.key) {
        const std::vector<std::string> started = splitList(*valueOf(lines[*defaults.key]));
        if (!started.empty())
            preferences->default_ = started.front();
    }
    return preferences;
}

bool ImageCapturePreferences::isVistelPresent() const
{
    return std::find(offered_.begin(), offered_.end(), VistelDesktopID) != offered_.end();
}

void ImageCapturePreferences::setVistelPresent(bool present)
{
    // Adding appends to the end of the list; removing erases every copy.
    if (present == isVistelPresent())
        return;
    if (present)
        offered_.push_back(VistelDesktopID);
    else
        std::erase(offered_, std::string(VistelDesktopID));
}

bool ImageCapturePreferences::isVistelADefault() const
{
    // An explicit default decides; without one, the answer is whether the first offered item is
    // VistelDesktopID.
    if (!default_.empty())
        return default_ == VistelDesktopID;
    return !offered_.empty() && offered_.front() == VistelDesktopID;
}

// Answers whether anything changed. Clearing hands the default to the first item left: offered V
// and other, with default V, becomes offered other with default other.
bool ImageCapturePreferences::setVistelADefault(bool isDefault)
{
    if (isDefault) {
        // Already both listed and default, so nothing changes.
        if (isVistelPresent() && default_ == VistelDesktopID)
            return false;
        setVistelPresent(true);
        default_ = VistelDesktopID;
        return true;
    }
    // Neither listed nor default, so nothing changes.
    if (!isVistelPresent() && default_ != VistelDesktopID)
        return false;
    setVistelPresent(false);
    if (default_ == VistelDesktopID)
        default_ = offered_.empty() ? std::string() : offered_.front();
    return true;
}

std::string ImageCapturePreferences::text() const
{
    // Works on a copy, so every call starts from the lines as read.
    std::vector<std::string> lines = lines_;
    store(lines, AddedGroup, joined(offered_));
    // The default is written as a one-item list ending in ';'; an empty default removes the key.
    store(lines, DefaultGroup, default_.empty() ? std::string() : default_ + ";");
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index)
        text += lines[index] + (index + 1 < lines.size() || endsWithNewline_ ? "\n" : "");
    return text;
}

StatusCode ImageCapturePreferences::save() const
{
    // Answers EINVAL when an existing file could not be read, so its content is not replaced
    // unseen.
    if (unread_)
        return statusFromErrno(EINVAL);
    // The user's configuration folder, which other programs share: made when missing, never
    // changed, and written only when nobody else may write there.
    const std::string folder = configurationFolder();
    if (const FolderOwnership ownership = folderOwnership(folder, MakeFolder::IfMissing); !ownership) {
        ZovLog("ImageCapturePreferences: " + folder + " is not used: " + ownership.why());
        // Falls back to EACCES when the ownership check gives no errno of its own.
        return statusFromErrno(ownership.error != 0 ? ownership.error : EACCES);
    }
    const std::string written = text();
    const Value::Bytes bytes(written.begin(), written.end());
    return FileSystemFunctions::writeNSDataToFile(path(), &bytes);
}

} // namespace vistel
