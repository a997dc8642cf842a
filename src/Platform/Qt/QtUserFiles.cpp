#include "Platform/Qt/QtUserFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <QMimeDatabase>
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
// does), or empty; `isFolder` tells a sound folder, `bytes` the size of a sound file.
std::string unsoundItem(int folder, const std::string& name, bool& isFolder, std::uint64_t& bytes)
{
    isFolder = false;
    bytes = 0;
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
    bytes = std::uint64_t(info.st_size);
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
        std::uint64_t bytes = 0;
        if (std::string wrong = unsoundItem(top.get(), name, isFolder, bytes); !wrong.empty())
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
        std::uint64_t packages = 0; // what Qt parses whole where the folder has no usable cache
        for (const std::string& item : inside) {
            bool deeper = false;
            std::uint64_t itemBytes = 0;
            if (std::string wrong = unsoundItem(below.get(), item, deeper, itemBytes); !wrong.empty())
                return joinPath(joinPath(folder, name), item) + ": " + wrong;
            packages += itemBytes;
        }
        if (name == "packages" && packages > MaximumMimePackagesBytes)
            return joinPath(folder, name) + ": larger in all than any MIME packages";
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
    keptOffBefore_ = QStandardPaths::isTestModeEnabled(); // the MIME folder's doing, for good
    QStandardPaths::setTestModeEnabled(true);
    keepsQtOff_ = true;
}

QtUserFiles::LoggingRulesGuard::~LoggingRulesGuard()
{
    if (keepsQtOff_)
        QStandardPaths::setTestModeEnabled(keptOffBefore_);
}

bool QtUserFiles::keepMimeDatabaseOffUnsoundFiles()
{
    const std::string folder = joinPath(applicationSupportFolder(), "mime");
    const std::string wrong = unsoundMimeFolder(folder);
    if (wrong.empty())
        return false;
    // Qt's data folders are then the system's alone: its MIME database reads nothing of the
    // user's, at start or at its later looks for new files.
    QStandardPaths::setTestModeEnabled(true);
    ZovLog("QtUserFiles " + wrong + ": Qt's MIME database leaves the user's MIME folder out");
    return true;
}

void QtUserFiles::loadMimeDatabaseInBackground()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The database's shared state is made first (a database object loads nothing), so that
        // an exit waits for the load, registered after it, before that state is destroyed.
        const QMimeDatabase made;
        static std::thread* loading =
            new std::thread([] { QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg")); }); // never destroyed
        std::atexit([] { loading->join(); });
    });
}

} // namespace vistel
