// Naming the processes that keep a folder busy: real child processes whose current folder, an
// open file or a mapped file lies in a temporary folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "Platform/ProcessesUsingPath.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

enum class Hold { CurrentFolder, OpenFile, MappedFile, CurrentFolderInOtherMounts };

// A child that holds `folder` (or the file "held" in it) the given way under the command name
// "holder", until it is killed. It reports on a pipe once it holds it.
pid_t startHolder(const std::string& folder, Hold hold)
{
    const std::string file = folder + "/held";
    std::ofstream(file) << "something to map";
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, "holder");
        bool held = false;
        switch (hold) {
        case Hold::CurrentFolder:
            held = ::chdir(folder.c_str()) == 0;
            break;
        case Hold::CurrentFolderInOtherMounts:
            held = ::unshare(CLONE_NEWNS) == 0 && ::chdir(folder.c_str()) == 0;
            break;
        case Hold::OpenFile:
            held = ::open(file.c_str(), O_RDONLY) >= 0;
            break;
        case Hold::MappedFile: {
            const int fd = ::open(file.c_str(), O_RDONLY);
            held = fd >= 0 && ::mmap(nullptr, 16, PROT_READ, MAP_PRIVATE, fd, 0) != MAP_FAILED;
            ::close(fd); // the mapping alone holds it now
            break;
        }
        }
        const char answer = held ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (answer != '1' && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void stop(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace

TEST(ProcessesUsingPath, NamesTheProcessHoldingTheFolderByItsCommandName)
{
    for (Hold hold : {Hold::CurrentFolder, Hold::OpenFile, Hold::MappedFile}) {
        test::TemporaryFolder folder {"vistel-busy"};
        const pid_t child = startHolder(folder.path(), hold);
        ASSERT_GT(child, 0) << static_cast<int>(hold);
        const std::vector<ProcessUsingPath> users = processesUsingPath(folder.path());
        ASSERT_EQ(users.size(), 1u) << static_cast<int>(hold);
        EXPECT_EQ(users[0].pid, child);
        EXPECT_EQ(users[0].command, "holder");
        EXPECT_EQ(dissentingProcessName(folder.path()), "holder");
        // A folder whose name the held one only begins with is not in use.
        EXPECT_TRUE(processesUsingPath(folder.path().substr(0, folder.path().size() - 1)).empty());
        stop(child);
        EXPECT_TRUE(processesUsingPath(folder.path()).empty());
        EXPECT_EQ(dissentingProcessName(folder.path()), "");
    }
}

TEST(ProcessesUsingPath, TheCallerIsNamedOnlyWhenNobodyElseHoldsTheFolder)
{
    test::TemporaryFolder folder {"vistel-busy"};
    const int own = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(own, 0);
    char name[17] = {};
    ::prctl(PR_GET_NAME, name);
    EXPECT_EQ(dissentingProcessName(folder.path()), name);

    const pid_t child = startHolder(folder.path(), Hold::CurrentFolder);
    ASSERT_GT(child, 0);
    EXPECT_EQ(processesUsingPath(folder.path()).size(), 2u);
    EXPECT_EQ(dissentingProcessName(folder.path()), "holder");
    stop(child);
    ::close(own);
}

TEST(ProcessesUsingPath, AMissingProcessTableAnswersNobody)
{
    EXPECT_TRUE(processesUsingPath("/", "/nonexistent-proc").empty());
}

// A process in another mount namespace holds its own copy of the mounts, not ours, even under
// the same path (another test's card, a container): it never keeps our volume busy.
TEST(ProcessesUsingPath, LeavesOutProcessesOfOtherMountNamespaces)
{
    test::TemporaryFolder folder {"vistel-busy"};
    const pid_t child = startHolder(folder.path(), Hold::CurrentFolderInOtherMounts);
    if (child < 0)
        VISTEL_SKIP_UNAVAILABLE() << "a private mount namespace cannot be made here";
    EXPECT_TRUE(processesUsingPath(folder.path()).empty());
    EXPECT_EQ(dissentingProcessName(folder.path()), "");
    stop(child);
}

// Who holds a lock on a file: a child process holding an flock, as the user it runs as (another
// user's process when it gave up root first); nobody once the holder is gone.
TEST(ProcessesUsingPath, NamesTheProcessesHoldingALockAndTheirUsers)
{
    test::TemporaryFolder folder {"vistel-locked"};
    const std::string file = folder / "lock";
    std::ofstream(file) << "";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_TRUE(lockHolders(info).empty());
    std::vector<uid_t> users = {::geteuid()};
    if (::geteuid() == 0)
        users.push_back(65534);
    for (const uid_t user : users) {
        SCOPED_TRACE(user);
        const int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const pid_t child = test::holdLockAs(fd, user);
        ::close(fd);
        ASSERT_GT(child, 0);
        const std::vector<LockHolder> holders = lockHolders(info);
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_EQ(holders[0].pid, child);
        EXPECT_EQ(holders[0].user, user);
        struct stat other {};
        ASSERT_EQ(::stat(folder.path().c_str(), &other), 0);
        EXPECT_TRUE(lockHolders(other).empty());
        test::stopLockHolder(child);
        EXPECT_TRUE(lockHolders(info).empty());
    }
}
