#pragma once
// Small helpers shared by the tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace vistel::test {

// Stress and soak scenarios run small by default (CI) and at full size when VISTEL_FULL_SIZE=1
// (scripts/stress). Pick sizes with scaled(small, full).
inline bool fullSizeRun()
{
    const char* value = std::getenv("VISTEL_FULL_SIZE");
    return value && std::string(value) == "1";
}

template <class T>
T scaled(T small, T full)
{
    return fullSizeRun() ? full : small;
}

// The name generator of a table of cases that each carry a `name` saying what they test
// (INSTANTIATE_TEST_SUITE_P's fourth argument): letters, digits and '_' only, one per case, so
// that ctest's selection and timings can follow a case from build to build.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

// The mount points of this process at or below `folder` (as /proc/self/mountinfo lists them,
// octal escapes undone), deepest first.
inline std::vector<std::string> mountPointsUnder(const std::string& folder)
{
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field, point;
        for (int i = 0; i < 5 && fields >> field; ++i)
            point = field;
        std::string decoded;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded == folder || decoded.rfind(folder + "/", 0) == 0)
            points.push_back(decoded);
    }
    std::sort(points.begin(), points.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return points;
}

// The folders of this test process: HOME (and in it XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME), XDG_RUNTIME_DIR and TMPDIR (GoogleTest's TempDir() too), all
// in one folder below the temporary folder, set before main() by every test binary
// (TestProcess.cpp): no test reads or writes the user's preferences or shares them with another
// test process, and no session bus is known. The process that made the folder removes it as it
// exits. The binary started again by one of its tests (spawnTestProcess) keeps its parent's
// folders, so that what a killed child leaves goes with its parent's; one started as another
// user (runAsNobody), who cannot write there, makes its own below the parent's TMPDIR, which is
// open to all as /tmp is. Answers the folder ("" when none could be made).
inline const std::string& privateTestFolder()
{
    static const std::string folder = [] {
        if (const char* inherited = std::getenv("VISTEL_TEST_FOLDER");
            inherited && ::access((std::string(inherited) + "/home").c_str(), W_OK | X_OK) == 0)
            return std::string(inherited);
        const char* temporary = std::getenv("TMPDIR");
        std::string root = std::string(temporary && *temporary ? temporary : "/tmp") + "/vistel-process-XXXXXX";
        if (!::mkdtemp(root.data()))
            return std::string();
        ::chmod(root.c_str(), 0711);
        for (const char* name : {"/home", "/runtime", "/tmp"})
            ::mkdir((root + name).c_str(), 0700);
        ::chmod((root + "/tmp").c_str(), 01777);

        static char removed[PATH_MAX] = {};
        static pid_t owner = ::getpid();
        root.copy(removed, sizeof removed - 1);
        std::atexit([] {
            if (::getpid() != owner)
                return; // a forked child leaves its parent's folder alone
            for (const std::string& point : mountPointsUnder(removed))
                ::umount2(point.c_str(), MNT_DETACH); // what a test left mounted there
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        const std::string home = root + "/home";
        for (const auto& [name, value] :
             {std::pair<const char*, std::string> {"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"},
              {"XDG_DATA_HOME", home + "/.local/share"}, {"XDG_CACHE_HOME", home + "/.cache"},
              {"XDG_STATE_HOME", home + "/.local/state"}, {"XDG_RUNTIME_DIR", root + "/runtime"},
              {"TMPDIR", root + "/tmp"}, {"TEST_TMPDIR", root + "/tmp"}, {"VISTEL_TEST_FOLDER", root}})
            ::setenv(name, value.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        return root;
    }();
    return folder;
}

// A text as one word for /bin/sh.
inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a shell command writes to its standard output, trailing newlines removed.
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Starts this test binary again, running only the tests `filter` names (disabled ones
// included), its output going to `outputFile`. `wrapper` comes before the binary on the
// command line (setpriv and its options); `environment` adds "NAME=value" entries. Answers the
// child's pid, or -1 with the reason in `error`.
inline pid_t spawnTestProcess(const std::string& filter, const std::string& outputFile,
                              const std::vector<std::string>& wrapper = {},
                              const std::vector<std::string>& environment = {}, std::string* error = nullptr)
{
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0) {
        if (error)
            *error = "cannot read /proc/self/exe";
        return -1;
    }
    self.resize(std::size_t(length));

    std::vector<std::string> variables = environment;
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : variables)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = wrapper;
    for (std::string a : {self, "--gtest_filter=" + filter, std::string("--gtest_also_run_disabled_tests"),
                          std::string("--gtest_color=no")})
        args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (error)
            *error = std::string("posix_spawn: ") + std::strerror(spawned);
        return -1;
    }
    return child;
}

// How a test binary started again by spawnTestProcess ended: `exitedZero` when by itself with
// status 0, `ending` says how otherwise ("exit status 1", "killed by signal 6"), `output` is
// what it printed (or why it could not start).
struct TestProcessRun {
    bool exitedZero = false;
    std::string ending;
    std::string output;
};
using XvfbTestRun = TestProcessRun;

// Waits at most `timeoutMs` for `child` (killed after that) and reads what it printed.
inline TestProcessRun waitForTestProcess(pid_t child, const std::string& outputFile, int timeoutMs)
{
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; (done = ::waitpid(child, &status, WNOHANG)) == 0 && waited < timeoutMs; waited += 20)
        ::usleep(20000);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    TestProcessRun run;
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    run.exitedZero = done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.ending = done == 0              ? "killed after " + std::to_string(timeoutMs) + " ms"
                 : WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                       : "exit status " + std::to_string(WEXITSTATUS(status));
    return run;
}

// Runs the tests `filter` names in this binary again (see spawnTestProcess) and waits for it.
inline TestProcessRun runTestProcess(const std::string& filter, const std::string& outputFile,
                                     const std::vector<std::string>& environment = {}, int timeoutMs = 600000)
{
    TestProcessRun run;
    const pid_t child = spawnTestProcess(filter, outputFile, {}, environment, &run.output);
    return child > 0 ? waitForTestProcess(child, outputFile, timeoutMs) : run;
}

// Runs the tests `filter` names in this binary again under xvfb-run (a 640x480x24 screen, Qt's
// xcb platform), its output going to `outputFile`, and waits at most `timeoutMs` for it (killed
// after that).
inline TestProcessRun runTestUnderXvfb(const std::string& filter, const std::string& outputFile, int timeoutMs = 60000)
{
    TestProcessRun run;
    const pid_t child = spawnTestProcess(
        filter, outputFile, {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24", "/usr/bin/env", "QT_QPA_PLATFORM=xcb"},
        {}, &run.output);
    return child > 0 ? waitForTestProcess(child, outputFile, timeoutMs) : run;
}

// A fresh folder under the temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "vistel-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs `work` on a thread of its own and answers whether it ended within `limit`. Work that
// does not (a call blocked for good, the fault a test shows) is left behind: its thread is
// detached and ends with the process, so `work` holds what it uses (copies, shared pointers),
// never the caller's locals.
inline bool endsWithin(std::chrono::milliseconds limit, std::function<void()> work)
{
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread([ended, work = std::move(work)] {
        work();
        ended->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

// A child process holding an exclusive flock on the file open as `fd` (its own copy of the
// descriptor) as `user` (root gives itself up for another user first), until killed with
// stopLockHolder. -1 when it could not take the lock.
inline pid_t holdLockAs(int fd, uid_t user)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool held = ::setresuid(user, user, user) == 0 && ::flock(fd, LOCK_EX) == 0;
        (void)!::write(ready[1], held ? "1" : "0", 1);
        for (;;)
            ::pause();
    }
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (child > 0 && answer != '1') {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

inline void stopLockHolder(pid_t holder)
{
    if (holder <= 0)
        return;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// CI=true: the continuous-integration run, as root on a machine prepared by scripts/deps.
inline bool ciRun()
{
    const char* value = std::getenv("CI");
    return value && std::string(value) == "true";
}

// What a test that cannot run here does: skip, or fail under CI=true, where every privilege,
// file system, locale and tool the tests ask for is present, so a skip there would hide a test
// that never ran.
inline ::testing::TestPartResult::Type unavailableOutcome()
{
    return ciRun() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

} // namespace vistel::test

// For a test that needs a privilege, a second file system, a locale or an installed tool:
//     if (!volume.mounted())
//         VISTEL_SKIP_UNAVAILABLE() << "cannot mount a tmpfs here";
// Skips like GTEST_SKIP(), except under CI=true, where it fails. Leaves the test at once.
#define VISTEL_SKIP_UNAVAILABLE()                                                                     \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::vistel::test::ciRun() ? "Needed under CI=true" : "", \
                             ::vistel::test::unavailableOutcome())
