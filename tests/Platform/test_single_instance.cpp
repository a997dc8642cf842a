// Single instance: one server per folder and name, files handed over by later starts,
// a killed server replaced by the next start, and the termination signals as loop events.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <algorithm>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/SingleInstance.h"
#include "Platform/TerminationSignals.h"
#include "TestSupport.h"

using namespace vistel;
using namespace std::chrono_literals;

namespace {

// Every SingleInstance here uses this one name, so they all meet at the same lock and at the same
// socket file, which another test finds as the name plus ".socket" inside the folder.
constexpr const char* Name = "com.example.single";

// Runs the calling thread's loop until `done` or `limit` passes.
template <class Predicate>
bool runLoopUntil(Predicate done, std::chrono::seconds limit = 2s)
{
    // The loop runs in 10 ms slices so that `done` is checked again between them; a slice can run
    // past `deadline` by up to 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        RunLoop::current()->runUntil(std::chrono::steady_clock::now() + 10ms);
    // `done` is asked once more after the loop, so a condition that became true during the last
    // slice still counts as success.
    return done();
}

// The parent passes its temporary folder to a spawned test process through this variable. It is
// null in an ordinary run, which the child tests below assert against.
const char* childFolder() { return std::getenv("VISTEL_TEST_SINGLE_FOLDER"); }

} // namespace

// The first start becomes the server and collects each request the loop delivers. Then a client in
// another process, and a client on a thread of this process, each hand it a list of paths.
TEST(SingleInstanceTest, TheServerGetsTheAbsolutePathsOfAClientStartedWithRelativeOnes)
{
    test::TemporaryFolder folder;
    SingleInstance server(folder.path(), Name);
    ASSERT_TRUE(server.becomeServer());
    std::vector<std::vector<std::string>> requests;
    server.serve(RunLoop::current(), [&](const std::vector<std::string>& paths) { requests.push_back(paths); });

    // A second start in another process, from another current folder.
    const std::string output = folder / "child.txt";
    // The DISABLED_ prefix keeps that test out of ordinary runs, so it runs only when spawned
    // here. Its output goes to `output`, and the folder reaches it through the environment.
    pid_t child = test::spawnTestProcess("SingleInstanceTest.DISABLED_ClientSendsRelativePath", output, {},
                                         {"VISTEL_TEST_SINGLE_FOLDER=" + folder.path()});
    ASSERT_GT(child, 0);
    // The request is read only while this thread's loop runs, so the loop is run before the child
    // is reaped.
    ASSERT_TRUE(runLoopUntil([&] { return !requests.empty(); }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 3u);
    // The relative path was resolved against the child's current folder, which it changed to
    // `folder`, not against this process's folder.
    EXPECT_EQ(requests[0][0], folder.path() + "/pictures/IMG_0001.JPG");
    EXPECT_EQ(requests[0][1], "/already/absolute.png");
    EXPECT_EQ(requests[0][2], "/caf\xE9/\x01\xFF.jpg"); // a name in no encoding, byte for byte

    // A start without files asks the server to show itself: an empty list.
    SingleInstance client(folder.path(), Name);
    // `first` no longer exists, but `server` still holds the lock, so this start must be the
    // client.
    EXPECT_FALSE(client.becomeServer());
    // sendToServer blocks until the exchange ends, so it runs on its own thread while this thread
    // runs the loop that reads the request.
    std::thread sender([&] { EXPECT_TRUE(client.sendToServer({}, 2.0)); });
    EXPECT_TRUE(runLoopUntil([&] { return requests.size() == 2; }));
    sender.join();
    EXPECT_TRUE(requests.back().empty());
}

// This test runs only as the child of the test above. It changes into the shared folder so that
// "pictures/IMG_0001.JPG" is relative to it.
TEST(SingleInstanceTest, DISABLED_ClientSendsRelativePath)
{
    ASSERT_NE(childFolder(), nullptr);
    ASSERT_EQ(::chdir(childFolder()), 0);
    SingleInstance client(childFolder(), Name);
    ASSERT_FALSE(client.becomeServer());
    ASSERT_TRUE(client.sendToServer({"pictures/IMG_0001.JPG", "/already/absolute.png", "/caf\xE9/\x01\xFF.jpg"}));
}

// A server in a child process is killed with SIGKILL, so nothing of its own removes the socket
// file. The next start must still become the server.
TEST(SingleInstanceTest, AfterAKilledServerTheNextStartServes)
{
    test::TemporaryFolder folder;
    const std::string output = folder / "server.txt";
    pid_t child = test::spawnTestProcess("SingleInstanceTest.DISABLED_ServeForever", output, {},
                                         {"VISTEL_TEST_SINGLE_FOLDER=" + folder.path()});
    ASSERT_GT(child, 0);
    SingleInstance second(folder.path(), Name);
    // The child becomes the server on its own schedule, so this waits up to 5 s for its socket
    // file to appear before testing the lock.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::access((folder / (std::string(Name) + ".socket")).c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // While the child is alive it holds the lock, so this start is a client, and its "/a" goes to
    // the child, which ignores it.
    EXPECT_FALSE(second.becomeServer());
    EXPECT_TRUE(second.sendToServer({"/a"}, 2.0));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The socket file is still there, but nobody holds the lock.
    EXPECT_TRUE(second.becomeServer());
    std::vector<std::string> got;
    // `second` has now taken over, so "/b" from a third start must arrive here.
    second.serve(RunLoop::current(), [&](const std::vector<std::string>& paths) { got = paths; });
    SingleInstance third(folder.path(), Name);
    std::thread sender([&] { EXPECT_TRUE(third.sendToServer({"/b"}, 2.0)); });
    EXPECT_TRUE(runLoopUntil([&] { return !got.empty(); }));
    sender.join();
    // Only "/b" arrives: "/a" went to the killed server and is never replayed.
    EXPECT_EQ(got, std::vector<std::string> {"/b"});
}

// This is the server the test above kills. It would otherwise serve for 60 s and then end.
TEST(SingleInstanceTest, DISABLED_ServeForever)
{
    SingleInstance server(childFolder(), Name);
    ASSERT_TRUE(server.becomeServer());
    server.serve(RunLoop::current(), [](const std::vector<std::string>&) { });
    RunLoop::current()->runUntil(std::chrono::steady_clock::now() + 60s);
}

// Six forked processes race for the lock in the same folder. Exit code 10 means the process became
// the server and 20 means it did not, so the parent can count the servers.
TEST(SingleInstanceTest, TwoStartsAtOnceGiveOneServer)
{
    test::TemporaryFolder folder;
    constexpr int Starts = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < Starts; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SingleInstance instance(folder.path(), Name);
            bool server = instance.becomeServer();
            if (server)
                ::usleep(300000); // hold the lock while the others try
            ::_exit(server ? 10 : 20);
        }
        children.push_back(child);
    }
    int servers = 0;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // A process that did not exit normally fails the test. Otherwise each exit code of 10 adds
        // one server.
        servers += WEXITSTATUS(status) == 10;
    }
    EXPECT_EQ(servers, 1);
}

// Bytes are written straight to the socket, past the client's encoding. The cases are: text that
// is no property list, a well-formed list whose one path is relative, a dictionary instead of an
// array, and a request MaximumRequestBytes + 10 long. For each, the server must close the
// connection with no answer byte and without calling the handler.
TEST(SingleInstanceTest, UnreadableAndOversizedRequestsAreDroppedUnanswered)
{
    test::TemporaryFolder folder;
    SingleInstance server(folder.path(), Name);
    ASSERT_TRUE(server.becomeServer());
    int handled = 0;
    server.serve(RunLoop::current(), [&](const std::vector<std::string>&) { ++handled; });
    struct Case {
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"not a property list"},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>relative</string></array></plist>"},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"},
        {std::string(SingleInstance::MaximumRequestBytes + 10, 'x')},
    };
    for (const Case& c : cases) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, server.socketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A separate writer is needed because the oversized case may not fit in the socket's
        // buffer. MSG_NOSIGNAL turns a server that closes early into a failed send, which ends the
        // loop, instead of a SIGPIPE. The shutdown marks the end of the request.
        std::thread writer([&] {
            std::size_t sent = 0;
            while (sent < c.bytes.size()) {
                ssize_t n = ::send(fd, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
        });
        char answer = 0;
        // `fd` becomes readable once the server closes it or writes to it. The read below then
        // tells which: it returns 0 or less only when no answer byte came.
        bool closed = runLoopUntil([&] {
            pollfd watch {fd, POLLIN, 0};
            return ::poll(&watch, 1, 0) > 0;
        });
        writer.join();
        EXPECT_TRUE(closed);
        EXPECT_LE(::read(fd, &answer, 1), 0) << c.bytes.substr(0, 40);
        ::close(fd);
    }
    // None of the four requests reached the handler.
    EXPECT_EQ(handled, 0);
}

namespace {

// Sets an environment variable for its lifetime; the previous value (or none) comes back.
class ScopedVariable {
public:
    // The previous value is copied into a string because the pointer from getenv may not stay
    // valid once setenv changes the variable. A null `value` unsets the variable instead.
    ScopedVariable(const char* name, const char* value)
        : name_(name)
    {
        if (const char* previous = std::getenv(name))
            previous_ = previous;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // The variable is restored to the value it had, or unset if it had none.
    ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so `name` must outlive this object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// Connects to the server's socket; -1 on failure.
int connectTo(const SingleInstance& server)
{
    // The raw connection sends nothing by itself, so the server sees a client that stays silent
    // until the test writes or closes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socketPath().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed `fd` (end of file, no answer byte).
bool closedByServer(int fd)
{
    // A timeout of 0 makes this a check that never waits. A socket with nothing pending counts as
    // not closed.
    pollfd watch {fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0)
        return false;
    char byte = 0;
    // recv returns 0 only at end of file. An answer byte, or no data with MSG_DONTWAIT, returns
    // something else, and the function then answers false.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

// Runs as root so that chown and lchown can give the fallback folder, or the link to it, another
// owner (65534). XDG_RUNTIME_DIR is unset so that runtimeFolder falls back to a folder named
// vistel-<euid> under TMPDIR.
TEST(SingleInstanceTest, TheTemporaryFallbackFolderIsRefusedUnlessPrivateAndOurs)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "making a folder of another user needs root";
    test::TemporaryFolder temporary;
    test::TemporaryFolder elsewhere;
    ::chmod(elsewhere.path().c_str(), 0700);
    const ScopedVariable noRuntime("XDG_RUNTIME_DIR", nullptr);
    const ScopedVariable base("TMPDIR", temporary.path().c_str());
    const std::string fallback = temporary / ("vistel-" + std::to_string(::geteuid()));

    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool accepted;
    };
    // The folder is accepted when it is the user's own and private, or reached through the user's
    // own link to such a folder. It is refused when another user made it, when others may enter
    // it, or when the link belongs to another user. `elsewhere` was made 0700, so the link cases
    // point at a private folder of ours.
    const std::vector<Case> cases = {
        {"made here", [] {}, true},
        {"made by another user",
         [&] {
             ::mkdir(fallback.c_str(), 0700);
             ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
         },
         false},
        {"open to others", [&] { ::mkdir(fallback.c_str(), 0777), ::chmod(fallback.c_str(), 0777); }, false},
        {"the user's link to a private folder of ours",
         [&] { ASSERT_EQ(::symlink(elsewhere.path().c_str(), fallback.c_str()), 0); }, true},
        {"another user's link to a private folder of ours",
         [&] {
             ASSERT_EQ(::symlink(elsewhere.path().c_str(), fallback.c_str()), 0);
             // lchown changes the owner of the link itself, not of the private folder it points
             // to.
             ASSERT_EQ(::lchown(fallback.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // Each case starts with no fallback folder; remove_all removes a link rather than its
        // target. The error is ignored because the first case finds nothing to remove.
        std::filesystem::remove_all(fallback, ignored);
        c.prepare();
        ScopedLogCapture log;
        const std::string folder = SingleInstance::runtimeFolder();
        SingleInstance instance(folder, Name);
        if (c.accepted) {
            // An accepted fallback is returned as its path under TMPDIR, even when that path is a
            // link, and a server can be set up in it.
            EXPECT_EQ(folder, fallback) << c.what;
            EXPECT_TRUE(instance.becomeServer()) << c.what;
            continue;
        }
        // A refused fallback yields an empty folder, and the log names the path that was refused.
        EXPECT_EQ(folder, "") << c.what;
        EXPECT_TRUE(log.contains(fallback)) << c.what;
        // No channel: not a server, and nobody else serves either, so the start runs alone.
        EXPECT_FALSE(instance.becomeServer()) << c.what;
        EXPECT_FALSE(instance.anotherServes()) << c.what;
    }
}

// Holding the lock is what decides the role: the second start is a client and reports that another
// start serves.
TEST(SingleInstanceTest, AStartWhileAnotherHoldsTheLockIsTheClient)
{
    test::TemporaryFolder folder;
    SingleInstance first(folder.path(), Name);
    ASSERT_TRUE(first.becomeServer());
    SingleInstance second(folder.path(), Name);
    EXPECT_FALSE(second.becomeServer());
    EXPECT_TRUE(second.anotherServes());
}

// The idle time-out is cut to 2.0 so the silent connections are dropped within the test. Debug
// logging is turned on because the empty-connection message is a debug line.
TEST(SingleInstanceTest, PendingConnectionsAreLimitedAndSilentOnesTimeOut)
{
    test::TemporaryFolder folder;
    SingleInstance server(folder.path(), Name);
    ASSERT_TRUE(server.becomeServer());
    server.setIdleTimeout(2.0);
    int handled = 0;
    server.serve(RunLoop::current(), [&](const std::vector<std::string>&) { ++handled; });
    const bool wasDebugging = setDebugLogging(true);
    ScopedLogCapture log;

    // Silent connections up to the limit are held; one more is closed at once.
    std::vector<int> silent;
    // These fill every slot; none of them sends a byte.
    for (std::size_t i = 0; i < SingleInstance::MaximumConnections; ++i) {
        silent.push_back(connectTo(server));
        ASSERT_GE(silent.back(), 0);
    }
    // The connection itself succeeds, because the kernel accepts it. The server then closes it
    // straight away, since all of its slots are taken.
    const int extra = connectTo(server);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(runLoopUntil([&] { return closedByServer(extra); }));
    for (int fd : silent)
        EXPECT_FALSE(closedByServer(fd));

    // Silent past the time-out: all closed, and a client is served again.
    EXPECT_TRUE(runLoopUntil([&] {
        return std::all_of(silent.begin(), silent.end(), [](int fd) { return closedByServer(fd); });
    }, 20s));
    SingleInstance client(folder.path(), Name);
    std::thread sender([&] { EXPECT_TRUE(client.sendToServer({"/a.jpg"}, 2.0)); });
    EXPECT_TRUE(runLoopUntil([&] { return handled == 1; }));
    sender.join();

    // A connection closed without a byte is a debug line, not a dropped request.
    const int empty = connectTo(server);
    ::shutdown(empty, SHUT_WR);
    // `empty` had its write side shut down before sending any byte, so the server reads end of
    // file at once.
    EXPECT_TRUE(runLoopUntil([&] { return closedByServer(empty); }));
    EXPECT_TRUE(log.contains("SingleInstance::readConnection empty connection closed"));
    EXPECT_FALSE(log.contains("unreadable request dropped"));

    for (int fd : silent)
        ::close(fd);
    ::close(extra);
    ::close(empty);
    // The debug setting is put back as it was, so other tests' logs are unaffected.
    setDebugLogging(wasDebugging);
    // Of every connection made here, only the client's request reached the handler.
    EXPECT_EQ(handled, 1);
}

// block must come before kill. Otherwise SIGTERM and SIGINT would take their default action on the
// whole test process instead of reaching `signals`.
TEST(TerminationSignalsTest, SigtermArrivesAsALoopEvent)
{
    TerminationSignals::block();
    TerminationSignals signals;
    std::vector<int> received;
    ASSERT_TRUE(signals.watch(RunLoop::current(), [&](int signal) { received.push_back(signal); }));
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    EXPECT_TRUE(runLoopUntil([&] { return received.size() == 2; }));
    // Two pending signals are not bound to arrive in the order they were sent, so the list is
    // sorted before comparing.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<int> {SIGINT, SIGTERM}));
}
