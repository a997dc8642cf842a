#include "Catalogue/CatalogueLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "Platform/Log.h"

namespace vistel {

CatalogueLock::CatalogueLock(const std::string& databasePath)
    : fd_(::open(lockPath(databasePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (!fd_) {
        ZovLog("CatalogueLock cannot open " + lockPath(databasePath) + ": " + std::strerror(errno));
        return;
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Held;
        return;
    }
    if (errno == EWOULDBLOCK) {
        state_ = State::HeldByAnother;
    } else {
        ZovLog("CatalogueLock cannot lock " + lockPath(databasePath) + ": " + std::strerror(errno));
    }
    fd_ = FileDescriptor();
}

} // namespace vistel
