// The record of a store's clean end, beside the store (StoreSession.h).

#include "Platform/ObjectStore/StoreSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/RegularFile.h"

namespace vistel::store {

namespace {

// The record of a clean end holds one line of fileStateLine.
constexpr std::size_t MaximumEndedRecordBytes = 128;

// The identity and state of the file at `path` as one line; empty when it cannot be read.
std::string fileStateLine(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    char line[128];
    std::snprintf(line, sizeof line, "%ju %ju %jd %jd.%09ld\n", std::uintmax_t(info.st_dev), std::uintmax_t(info.st_ino),
                  std::intmax_t(info.st_size), std::intmax_t(info.st_mtim.tv_sec), long(info.st_mtim.tv_nsec));
    return line;
}

} // namespace

bool writeEndedRecord(const std::string& path)
{
    const std::string line = fileStateLine(path);
    if (line.empty())
        return false;
    // Never through a link or another name (a backup made with hard links), nor into a FIFO,
    // which would hold the end until someone read it: anything but a file of ours is replaced.
    FileDescriptor record;
    if (openSideFile(path + sideFile::EndedRecord, sideFile::openingOf(sideFile::EndedRecord), O_RDWR, record) != 0
        || ::ftruncate(record.get(), 0) != 0)
        return false;
    const bool written = ::write(record.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(record.release()) == 0 && written;
}

bool unchangedSinceEnded(const std::string& path)
{
    // One line: anything else in its place (a FIFO, a link, a file of any size) is no record,
    // and the store is checked as after an unclean end.
    const std::string record = path + sideFile::EndedRecord;
    std::string recorded;
    if (readRegularFile(record, recorded, MaximumEndedRecordBytes, AtLink::Refuse) != 0) {
        if (errno != ENOENT)
            ZovLog("PersistentStoreCoordinator: " + record + " is no record of a clean end: " + regularFileFailureText(errno));
        return false;
    }
    const std::string now = fileStateLine(path);
    return !recorded.empty() && !now.empty() && recorded == now;
}

} // namespace vistel::store
