// The program as a second start: run with a relative file name while a server of the same
// identity listens, it hands over the absolute path and exits 0; with nobody answering in time
// it exits 1.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>

#include "Platform/Bundle.h"
#include "Platform/SingleInstance.h"
#include "TestSupport.h"

extern char** environ;

using namespace vistel;

namespace {

// Starts the program in `folder` with $XDG_RUNTIME_DIR = `runtime` and one argument (none when
// empty); `more`
// are further variables (replacing the inherited ones of the same names), `output` the file
// its stderr goes to ("" to keep the test's).
pid_t startProgram(const std::string& folder, const std::string& runtime, const std::string& argument,
                   const std::vector<std::string>& more = {}, const std::string& output = {})
{
    std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + runtime};
    variables.insert(variables.end(), more.begin(), more.end());
    auto replaced = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(variables.begin(), variables.end(),
                           [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e))
            variables.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = VISTEL_PROGRAM_PATH;
    std::string arg = argument;
    char* argv[] = {program.data(), arg.empty() ? nullptr : arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int exitStatus(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ProgramInstanceTest, ASecondStartHandsOverTheAbsolutePathAndExits)
{
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder work;
    const std::string identifier = Bundle::main()->bundleIdentifier();
    ASSERT_FALSE(identifier.empty());

    SingleInstance server(runtime.path(), identifier);
    ASSERT_TRUE(server.becomeServer());
    std::vector<std::string> received;
    server.serve(RunLoop::current(), [&](const std::vector<std::string>& paths) { received = paths; });

    const pid_t child = startProgram(work.path(), runtime.path(), "pictures/IMG_0001.JPG");
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.empty() && std::chrono::steady_clock::now() < deadline)
        RunLoop::current()->runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    EXPECT_EQ(exitStatus(child), 0);
    EXPECT_EQ(received, std::vector<std::string> {work / "pictures/IMG_0001.JPG"});
}

TEST(ProgramInstanceTest, WithoutAnAnswerTheSecondStartExitsOne)
{
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const std::string identifier = Bundle::main()->bundleIdentifier();
    // The lock is held, but nobody serves the socket.
    SingleInstance holder(runtime.path(), identifier);
    ASSERT_TRUE(holder.becomeServer());
    const pid_t child = startProgram(runtime.path(), runtime.path(), "a.jpg");
    ASSERT_GT(child, 0);
    EXPECT_EQ(exitStatus(child), 1);
}

TEST(ProgramInstanceTest, WithTheChannelFolderTakenByAnotherUserTheProgramRunsAlone)
{
    ASSERT_EQ(::geteuid(), 0u) << "making a folder of another user needs root";
    test::TemporaryFolder home;
    const std::string temporary = home / "tmp";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
    // $XDG_RUNTIME_DIR open to others, and the fallback folder made by another user.
    const std::string fallback = temporary + "/vistel-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    const std::string output = home / "stderr.txt";
    const pid_t child = startProgram(home.path(), temporary, "",
                                     {"HOME=" + home.path(), "TMPDIR=" + temporary,
                                      "XDG_CONFIG_HOME=" + home / "config", "XDG_DATA_HOME=" + home / "data",
                                      "XDG_CACHE_HOME=" + home / "cache", "XDG_STATE_HOME=" + home / "state",
                                      "QT_QPA_PLATFORM=offscreen"},
                                     output);
    ASSERT_GT(child, 0);
    auto logged = [&] {
        std::ifstream in(output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // It starts without the channel (saying so) instead of leaving with 1.
    bool exited = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (logged().find("this start runs alone") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(exited) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n" << logged();
    EXPECT_NE(logged().find(fallback), std::string::npos) << logged();
    EXPECT_NE(logged().find("this start runs alone"), std::string::npos) << logged();
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}
