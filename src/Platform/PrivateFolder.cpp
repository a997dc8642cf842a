#include "Platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Log.h"

namespace vistel {

namespace {

FolderOwnership examine(const std::string& path, bool tighten)
{
    FolderOwnership ownership;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        ownership.error = errno;
        ownership.verdict = errno == ENOENT ? FolderOwnership::Verdict::Missing : FolderOwnership::Verdict::NotAFolder;
        return ownership;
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
    if (tighten && (ownership.mode & 077) != 0) {
        if (::chmod(path.c_str(), ownership.mode & 07700) == 0) {
            ZovLog("keepFolderPrivate: " + path + " was open to others; it is private now");
            ownership.mode &= 07700;
        } else {
            ownership.error = errno;
            ZovLog("keepFolderPrivate: " + path + " could not be made private: " + std::strerror(errno));
        }
    }
    ownership.verdict = (ownership.mode & 022) != 0 ? FolderOwnership::Verdict::OpenToOthers : FolderOwnership::Verdict::Own;
    return ownership;
}

} // namespace

std::string FolderOwnership::why() const
{
    switch (verdict) {
    case Verdict::Own: return {};
    case Verdict::Missing: return "it does not exist";
    case Verdict::NotAFolder: return error != 0 ? std::strerror(error) : "it is not a folder";
    case Verdict::AnotherUsers: return "it belongs to another user (" + std::to_string(owner) + ")";
    case Verdict::OpenToOthers: return "other users can write it";
    }
    return {};
}

FolderOwnership keepFolderPrivate(const std::string& path)
{
    return examine(path, true);
}

FolderOwnership folderOwnership(const std::string& path)
{
    return examine(path, false);
}

} // namespace vistel
