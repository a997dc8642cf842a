/*
 * Implements both sides of the single-instance channel. becomeServer takes a non-blocking flock
 * and binds a listening socket, and serve registers that socket on a run loop. Each accepted
 * socket becomes a Connection held in connections_, with its own readable source and idle timer.
 * readConnection gathers bytes to end of stream, checks that they form a property list of absolute
 * paths, answers one byte, closes, and only then calls the handler. Only closeConnection frees a
 * Connection, so timeouts, oversize or bad requests and the destructor all end there; sendToServer
 * is the client half, bounded by one deadline.
 */
#include "Platform/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/ExactPropertyList.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/StatusCodes.h"
#include "Platform/Value.h"

namespace vistel {

// One accepted client: its socket, the run-loop source watching it, a one-shot timer pushed back
// on every read, and the request bytes gathered so far. Owned by raw pointer in connections_ and
// deleted only in closeConnection.
struct SingleInstance::Connection {
    int fd = -1;
    RunLoop::SourceId source = 0;
    Ref<RunLoop::Timer> idle;
    std::string bytes;
};

namespace {

// False when path plus its terminating null does not fit sun_path; zeroing the struct first and
// copying the null keeps the stored name terminated for bind and connect.
bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string SingleInstance::runtimeFolder()
{
    // Nobody else may even enter it: its socket would answer anyone who reaches it. Nor has
    // anybody else ever been able to: one that was open to others may hold another user's lock
    // and socket, which a start would take for the program's; it is refused, not made private.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when absolute and closedToOthers; anything else falls
    // through to the temporary-folder choice below rather than failing.
    if (runtime && runtime[0] == '/' && folderOwnership(runtime).closedToOthers())
        return runtime;
    const char* temporary = std::getenv("TMPDIR");
    // A TMPDIR that is not absolute is ignored in favour of /tmp.
    std::string base = (temporary && temporary[0] == '/') ? temporary : "/tmp";
    // The effective uid keeps users apart, e.g. uid 1000 gives "<base>/vistel-1000".
    std::string folder = joinPath(base, "vistel-" + std::to_string(::geteuid()));
    // The folder is made when missing; one that fails the check is logged and an empty string is
    // returned, which becomeServer treats as no channel at all.
    if (const FolderOwnership ownership = folderOwnership(folder, MakeFolder::IfMissing); !ownership.closedToOthers()) {
        ZovLog("SingleInstance::runtimeFolder " + folder + " is not a private folder of this user: "
               + (ownership ? std::string("others may enter it") : ownership.why()));
        return {};
    }
    return folder;
}

SingleInstance::SingleInstance(std::string folder, std::string name)
    : folder_(std::move(folder))
    , name_(std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    // Connections are closed first, while loop_ still holds their sources; each call erases the
    // last entry, so the loop ends once the list is empty.
    while (!connections_.empty())
        closeConnection(connections_.back()->fd);
    if (loop_ && listenSource_)
        loop_->removeFileDescriptor(listenSource_);
    // The socket file is unlinked before the lock descriptor is closed, so by the time another
    // process can take the lock the old socket path is gone.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath().c_str());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string SingleInstance::lockPath() const { return joinPath(folder_, name_ + ".lock"); }
std::string SingleInstance::socketPath() const { return joinPath(folder_, name_ + ".socket"); }

bool SingleInstance::becomeServer()
{
    if (isServer())
        return true;
    if (folder_.empty())
        return false;
    // The lock file is opened once and kept, so a repeated becomeServer reuses the descriptor;
    // O_NOFOLLOW refuses a symbolic link at the lock path.
    if (lockFd_ < 0) {
        lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            ZovLog("SingleInstance::becomeServer cannot open " + lockPath() + ": " + std::strerror(errno));
            return false;
        }
    }
    // EWOULDBLOCK means another process holds the lock, the normal client case, which is not
    // logged; any other failure leaves anotherServes_ false.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        anotherServes_ = errno == EWOULDBLOCK;
        if (!anotherServes_)
            ZovLog("SingleInstance::becomeServer cannot lock " + lockPath() + ": " + std::strerror(errno));
        return false;
    }
    anotherServes_ = false;
    sockaddr_un address {};
    if (!fillAddress(socketPath(), address)) {
        ZovLog("SingleInstance::becomeServer socket path too long: " + socketPath());
        return false;
    }
    ::unlink(socketPath().c_str()); // left by a server that was killed; we hold the lock
    // Non-blocking, so acceptConnections can call accept4 in a loop until nothing is pending.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ZovLog("SingleInstance::becomeServer cannot serve " + socketPath() + ": " + std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    listenFd_ = fd;
    return true;
}

void SingleInstance::serve(RunLoop* loop, Handler handler)
{
    if (!isServer() || !loop)
        return;
    loop_ = loop;
    handler_ = std::move(handler);
    // The callback captures this, so the source must be removed before the instance goes away,
    // which the destructor does.
    listenSource_ = loop_->addFileDescriptor(listenFd_, RunLoop::Readable, [this](int, std::uint32_t) {
        acceptConnections();
    });
}

void SingleInstance::acceptConnections()
{
    // Drains every pending connection on one readable event; accept4 fails with nothing left
    // because the listening socket is non-blocking.
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Beyond the limit a connection is accepted only to be closed at once, so its client sees
        // the connection end with no answer.
        if (connections_.size() >= MaximumConnections) {
            ZovDebugLog("SingleInstance::acceptConnections " + std::to_string(connections_.size()) +
                        " connections pending; one more closed");
            ::close(fd);
            continue;
        }
        auto* connection = new Connection;
        connection->fd = fd;
        connections_.push_back(connection);
        connection->source = loop_->addFileDescriptor(fd, RunLoop::Readable, [this](int ready, std::uint32_t) {
            readConnection(ready);
        });
        // The timer finds its connection again by fd; readConnection moves its fire date forward
        // on every chunk, so only a connection that stays silent for idleTimeout_ seconds is
        // closed.
        connection->idle = loop_->scheduleTimer(
            idleTimeout_, false,
            [this, fd](RunLoop::Timer&) {
                ZovDebugLog("SingleInstance::acceptConnections a connection silent for " +
                            std::to_string(idleTimeout_) + " s closed");
                closeConnection(fd);
            },
            {NSRunLoopCommonModes});
    }
}

void SingleInstance::readConnection(int fd)
{
    Connection* connection = nullptr;
    // The connection is looked up by fd; when none is held any more the event is ignored.
    for (Connection* candidate : connections_)
        if (candidate->fd == fd)
            connection = candidate;
    if (!connection)
        return;
    char buffer[16384];
    // Reads until the socket would block or reaches end of stream: EAGAIN or EINTR returns to wait
    // for more with the bytes kept, while zero (the client's SHUT_WR) or another error ends the
    // request.
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            connection->idle->setFireDate(RunLoop::Clock::now() +
                                          std::chrono::duration_cast<RunLoop::Clock::duration>(
                                              std::chrono::duration<double>(idleTimeout_)));
            connection->bytes.append(buffer, static_cast<std::size_t>(got));
            // Checked after each append, so a request is dropped as soon as it passes
            // MaximumRequestBytes by any amount.
            if (connection->bytes.size() > MaximumRequestBytes) {
                ZovLog("SingleInstance::readConnection request over the size limit dropped");
                closeConnection(fd);
                return;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return; // more to come
        break;      // end of the request (or a failed read)
    }
    std::string request = std::move(connection->bytes);
    if (request.empty()) {
        ZovDebugLog("SingleInstance::readConnection empty connection closed");
        closeConnection(fd);
        return;
    }
    std::string error;
    std::optional<Value> value = Value::fromXmlPropertyList(request, &error);
    std::vector<std::string> paths;
    // Valid only when the whole value is an array whose items are all non-empty strings starting
    // with '/'; one bad item rejects everything, e.g. ["/a", "b"] is dropped with no answer.
    bool valid = value && value->isArray();
    if (valid) {
        for (const Value& item : value->asArray()) {
            if (!item.isString() || item.asString().empty() || item.asString()[0] != '/') {
                valid = false;
                break;
            }
            paths.push_back(item.asString());
        }
    }
    if (!valid) {
        ZovLog("SingleInstance::readConnection unreadable request dropped " + error);
        closeConnection(fd);
        return;
    }
    // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE, and a failed send is
    // ignored; the handler runs only after the connection is closed.
    const char answer = 1;
    (void)::send(fd, &answer, 1, MSG_NOSIGNAL);
    closeConnection(fd);
    if (handler_)
        handler_(paths);
}

void SingleInstance::closeConnection(int fd)
{
    // Removes the source and invalidates the timer before closing fd, so neither can fire later
    // for a descriptor number the kernel may hand out again.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if ((*it)->fd != fd)
            continue;
        loop_->removeFileDescriptor((*it)->source);
        if ((*it)->idle)
            (*it)->idle->invalidate();
        ::close(fd);
        delete *it;
        connections_.erase(it);
        return;
    }
}

bool SingleInstance::sendToServer(const std::vector<std::string>& paths, double timeoutSeconds) const
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers connecting, sending and waiting; e.g. 5.0 seconds becomes a single
    // steady_clock point that every stage below measures against.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    Value list = Value::array();
    for (const std::string& path : paths)
        list.append(Value(absolutePath(path)));
    std::optional<std::string> request = exactXmlPropertyList(list);
    if (!request || request->size() > MaximumRequestBytes) {
        ZovLog("SingleInstance::sendToServer the file list is too long to send");
        return false;
    }
    sockaddr_un address {};
    if (!fillAddress(socketPath(), address))
        return false;
    FileDescriptor socket;
    // The server may hold the lock but not be listening yet: try again until the deadline.
    for (;;) {
        // A new socket for each attempt, retried every 20 ms while connect fails and the deadline
        // has not passed.
        socket = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.get() < 0)
            return false;
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::size_t sent = 0;
    while (sent < request->size()) {
        ssize_t wrote = ::send(socket.get(), request->data() + sent, request->size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(socket.get(), SHUT_WR);
    // poll waits at most the milliseconds left, and EINTR retries with a recomputed wait; success
    // needs exactly one byte equal to 1, so a connection closed without an answer reads 0 bytes
    // and gives false.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watch {socket.get(), POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char answer = 0;
        return ::read(socket.get(), &answer, 1) == 1 && answer == 1;
    }
}

} // namespace vistel
