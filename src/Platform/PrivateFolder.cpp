/*
 * Judges the folder at a path for the program's private use and, when asked, narrows its
 * permission bits. Both public calls go through examine. It may first make the missing folders,
 * then opens the path O_PATH without following a last link and reads the status from that
 * descriptor. A link of the user's or root's is opened again, followed this time, and the folder
 * behind it is judged but never changed. The verdict, owner, mode and any errno end in a
 * FolderOwnership, whose why() words a refusal for a log line.
 */
#include "Platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/FilePaths.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// Makes the folder at `path` and each missing one above it, 0700. What is there already (a
// folder, a link, a file) is left for the look that follows to judge.
void makeMissing(const std::string& path)
{
    struct stat info {};
    // Stops at anything already there, at an empty path, and at an lstat failure other than
    // ENOENT. The recursion makes the parents first, and it ends where the parent of a path is the
    // path itself. A failing mkdir is left for the look that follows.
    if (path.empty() || ::lstat(path.c_str(), &info) == 0 || errno != ENOENT)
        return;
    const std::string parent = parentFolderPath(path);
    if (parent != path)
        makeMissing(parent);
    ::mkdir(path.c_str(), 0700);
}

FolderOwnership examine(const std::string& path, bool tighten, MakeFolder make)
{
    if (make == MakeFolder::IfMissing)
        makeMissing(path);
    FolderOwnership ownership;
    auto failed = [&ownership](int error) {
        ownership.error = error;
        // ENOENT means nothing is there; any other failure of the look counts as no folder.
        ownership.verdict = error == ENOENT ? FolderOwnership::Verdict::Missing : FolderOwnership::Verdict::NotAFolder;
        return ownership;
    };
    // Looked at through a descriptor, so that what is tightened is what was looked at.
    FileDescriptor at(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!at || ::fstat(at.get(), &info) != 0)
        return failed(errno);
    if (S_ISLNK(info.st_mode)) {
        // A link owned by neither the user nor root is refused without following it, and the owner
        // reported is the link's.
        if (info.st_uid != ::geteuid() && info.st_uid != 0) {
            ownership.owner = info.st_uid;
            ownership.throughLink = true;
            ownership.verdict = FolderOwnership::Verdict::AnotherUsers;
            return ownership;
        }
        ownership.throughLink = true;
        at = FileDescriptor(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!at || ::fstat(at.get(), &info) != 0)
            return failed(errno == ENOENT ? ENOTDIR : errno); // a link to nothing is no folder
    }
    ownership.owner = info.st_uid;
    ownership.mode = info.st_mode & 07777;
    if (!S_ISDIR(info.st_mode)) {
        ownership.verdict = FolderOwnership::Verdict::NotAFolder;
        return ownership;
    }
    if (info.st_uid != ::geteuid()) {
        ownership.verdict = FolderOwnership::Verdict::AnotherUsers;
        return ownership;
    }
    // Only a folder of the user's reached without a link is tightened, and only when group or
    // others have a bit. 0755 becomes 0700, and 02775 becomes 02700, keeping the setgid bit.
    if (tighten && !ownership.throughLink && (ownership.mode & 077) != 0) {
        // fchmod needs a descriptor opened for real, not an O_PATH one. So the folder is reopened
        // through "." of the descriptor that was looked at, which keeps it the same folder.
        const FileDescriptor folder(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder && ::fchmod(folder.get(), ownership.mode & 07700) == 0) {
            ZovLog("keepFolderPrivate: " + path + " was open to others; it is private now");
            ownership.mode &= 07700;
        } else {
            ownership.error = errno;
            ZovLog("keepFolderPrivate: " + path + " could not be made private: " + std::strerror(errno));
        }
    }
    // A failed tightening keeps the old mode, so a folder still writable by group or others ends
    // OpenToOthers. Read or enter bits alone still count as Own.
    ownership.verdict = (ownership.mode & 022) != 0 ? FolderOwnership::Verdict::OpenToOthers : FolderOwnership::Verdict::Own;
    return ownership;
}

} // namespace

std::string FolderOwnership::why() const
{
    const std::string link = throughLink ? " (through a symbolic link)" : "";
    switch (verdict) {
    case Verdict::Own: return {};
    case Verdict::Missing: return "it does not exist";
    case Verdict::NotAFolder: return (error != 0 ? std::string(std::strerror(error)) : "it is not a folder") + link;
    case Verdict::AnotherUsers: return "it belongs to another user (" + std::to_string(owner) + ")" + link;
    case Verdict::OpenToOthers: return "other users can write it" + link;
    }
    return {};
}

FolderOwnership keepFolderPrivate(const std::string& path, MakeFolder make)
{
    return examine(path, true, make);
}

FolderOwnership folderOwnership(const std::string& path, MakeFolder make)
{
    return examine(path, false, make);
}

} // namespace vistel
