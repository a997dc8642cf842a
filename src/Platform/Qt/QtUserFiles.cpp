#include "Platform/Qt/QtUserFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QStandardPaths>

#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

namespace vistel {

namespace {

// update-mime-database writes a few files and a folder per media type; more than this many
// items is not its work.
constexpr std::size_t kMaximumMimeItems = 10000;

// What is wrong with `name` in the folder open as `folder` (followed through a link, as Qt
// does), or empty; `isFolder` tells a sound folder.
std::string unsoundItem(int folder, const std::string& name, bool& isFolder)
{
    isFolder = false;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) != 0)
        return errno == ENOENT ? std::string() : "cannot be looked at"; // a dangling link: Qt finds nothing
    if (S_ISDIR(info.st_mode)) {
        isFolder = true;
        return {};
    }
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (std::uint64_t(info.st_size) > QtUserFiles::MaximumMimeFileBytes)
        return "larger than any MIME file";
    return {};
}

// Lists the folder `name` of the folder open as `parent` (AT_FDCWD: `name` is a path) through a
// link too, as Qt does; it stays open in `folder`. Answers 0 or errno.
int listFollowingLinks(int parent, const std::string& name, FileDescriptor& folder, std::vector<std::string>& names)
{
    const FileDescriptor opened(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        return errno;
    return readFolderAt(opened.get(), ".", folder, names) == 0 ? 0 : EIO;
}

} // namespace

std::string QtUserFiles::unsoundMimeFolder(const std::string& folder)
{
    FileDescriptor top;
    std::vector<std::string> names;
    // Something other than a folder there is no MIME folder to Qt either.
    if (const int error = listFollowingLinks(AT_FDCWD, folder, top, names); error != 0)
        return error == ENOENT || error == ENOTDIR ? std::string() : folder + " cannot be listed";
    std::size_t items = names.size();
    if (items > kMaximumMimeItems)
        return folder + " holds more items than a MIME folder has";
    for (const std::string& name : names) {
        bool isFolder = false;
        if (std::string wrong = unsoundItem(top.get(), name, isFolder); !wrong.empty())
            return joinPath(folder, name) + ": " + wrong;
        if (!isFolder)
            continue;
        // A media type's folder (one XML file per type) or the packages.
        FileDescriptor below;
        std::vector<std::string> inside;
        if (listFollowingLinks(top.get(), name, below, inside) != 0)
            return joinPath(folder, name) + " cannot be listed";
        items += inside.size();
        if (items > kMaximumMimeItems)
            return folder + " holds more items than a MIME folder has";
        for (const std::string& item : inside) {
            bool deeper = false;
            if (std::string wrong = unsoundItem(below.get(), item, deeper); !wrong.empty())
                return joinPath(joinPath(folder, name), item) + ": " + wrong;
        }
    }
    return {};
}

std::string QtUserFiles::unsoundLoggingRules(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    if (std::uint64_t(info.st_size) > MaximumLoggingRulesBytes)
        return path + ": larger than any file of logging rules";
    return {};
}

QtUserFiles::LoggingRulesGuard::LoggingRulesGuard()
{
    const std::string wrong = unsoundLoggingRules(joinPath(configurationFolder(), "QtProject/qtlogging.ini"));
    if (wrong.empty())
        return;
    ZovLog("QtUserFiles " + wrong + ": Qt reads no logging rules of the user's");
    QStandardPaths::setTestModeEnabled(true);
    keepsQtOff_ = true;
}

QtUserFiles::LoggingRulesGuard::~LoggingRulesGuard()
{
    if (keepsQtOff_)
        QStandardPaths::setTestModeEnabled(false);
}

bool QtUserFiles::keepMimeDatabaseOffUnsoundFiles()
{
    const std::string folder = joinPath(applicationSupportFolder(), "mime");
    const std::string wrong = unsoundMimeFolder(folder);
    if (wrong.empty())
        return false;
    ::setenv("QT_NO_MIME_CACHE", "1", 1);
    ZovLog("QtUserFiles " + wrong + ": the MIME types are read without the caches");
    return true;
}

} // namespace vistel
