// The real program, run whole as a child: as a second start, run with a relative file name while a
// server of the same identity listens, it hands over the absolute path and exits 0; with nobody
// answering in time, or a channel of its own, it says so and exits 1 when another program holds
// the catalogue, and runs alone when none does; without a usable channel it runs alone. A termination signal ends
// it while the catalogue's start-up alert is up, and in the middle of a batch, cleanly.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>

#include "Catalogue/CatalogueLock.h"
#include "Platform/Bundle.h"
#include "Platform/SingleInstance.h"
#include "Platform/Value.h"
#include "QuadrantPicture.h"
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

// The exit status of a second start whose running program is this test: the test's run loop
// serves the hand-over until the child has ended (a child left unanswered would give up and
// become a program of its own). Past `limit` the child is killed: -1.
int exitStatusServing(pid_t child, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        RunLoop::current()->runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program started as a new user would: a private home with its XDG folders and no display
// (offscreen), its stderr kept in a file. Killed at the end if still running.
class FreshProgram {
public:
    explicit FreshProgram(const test::TemporaryFolder& home, const std::string& runtime, std::vector<std::string> more = {})
        : output_(home / "stderr.txt")
    {
        more.insert(more.end(), {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / "config",
                                 "XDG_DATA_HOME=" + home / "data", "XDG_CACHE_HOME=" + home / "cache",
                                 "XDG_STATE_HOME=" + home / "state", "QT_QPA_PLATFORM=offscreen"});
        child_ = startProgram(home.path(), runtime, "", more, output_);
    }
    ~FreshProgram()
    {
        if (child_ > 0 && !exited_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    pid_t child() const { return child_; }
    std::string logged() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits until `done` holds or the program exits (false, with the status kept).
    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (!exited_ && ::waitpid(child_, &status_, WNOHANG) == child_)
                exited_ = true;
            if (exited_ || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool waitForLine(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return waitFor([&] { return logged().find(text) != std::string::npos; }, limit);
    }
    // Waits for the end; the exit status, or -1 for a signal or a program still running.
    int exitStatusWithin(std::chrono::seconds limit)
    {
        waitFor([] { return false; }, limit);
        return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    bool exited() const { return exited_; }
    // The most memory the running program held so far (VmHWM), in kB; 0 when it is gone.
    unsigned long long peakKilobytes() const
    {
        std::ifstream status("/proc/" + std::to_string(child_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoull(line.substr(6));
        return 0;
    }
    std::string exitText() const
    {
        return !exited_ ? "running" : WIFEXITED(status_) ? "exit status " + std::to_string(WEXITSTATUS(status_))
                                                         : "signal " + std::to_string(WTERMSIG(status_));
    }

private:
    std::string output_;
    pid_t child_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

std::string catalogueFile(const test::TemporaryFolder& home)
{
    return home / ("data/Zov Systems/" + Bundle::main()->bundleIdentifier() + ".mediaDatabase");
}

} // namespace

TEST(ProgramInstanceTest, ASecondStartHandsOverTheAbsolutePathAndExits)
{
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder work;
    const std::string identifier = Bundle::main()->bundleIdentifier();
    ASSERT_FALSE(identifier.empty());
    std::filesystem::create_directories(work / "pictures");
    std::ofstream(work / "pictures/IMG_0001.JPG") << "picture";

    SingleInstance server(runtime.path(), identifier);
    ASSERT_TRUE(server.becomeServer());
    std::optional<std::vector<std::string>> received;
    server.serve(RunLoop::current(), [&](const std::vector<std::string>& paths) { received = paths; });
    // A path that does not exist is said so, and the running program is asked to show itself.
    const struct {
        const char* argument;
        std::vector<std::string> handedOver;
        const char* said; // on stderr
    } cases[] = {
        {"pictures/IMG_0001.JPG", {work / "pictures/IMG_0001.JPG"}, ""},
        {"pictures/IMG_0002.JPG", {}, "\"pictures/IMG_0002.JPG\" does not exist.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        received.reset();
        const pid_t child = startProgram(work.path(), runtime.path(), c.argument, {}, work / "stderr.txt");
        ASSERT_GT(child, 0);
        EXPECT_EQ(exitStatusServing(child, std::chrono::seconds(60)), 0);
        EXPECT_EQ(received, std::optional(c.handedOver));
        std::ifstream said(work / "stderr.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(said), {}), c.said);
    }
}

// A start that cannot reach a running program (its channel held but not answered, or a channel
// of its own that no other start shares): the catalogue's lock decides. Held by another program,
// the start says so on stderr and in an alert, opens nothing and ends with 1 (also on a
// termination signal while the alert is up); held by nobody, it runs alone, its own window and
// catalogue.
TEST(ProgramInstanceTest, AStartThatCannotReachTheRunningProgramLeavesItToTheCatalogueLock)
{
    const struct {
        const char* what;
        bool channelHeld;
        bool catalogueHeld;
    } cases[] = {
        {"channel unanswered, catalogue in use", true, true},
        {"channels apart, catalogue in use", false, true},
        {"channel unanswered, catalogue free", true, false},
    };
    const std::string identifier = Bundle::main()->bundleIdentifier();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder home;
        const std::string runtime = home / "runtime";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        // The channel's lock is held, but nobody serves the socket.
        SingleInstance holder(runtime, identifier);
        if (c.channelHeld) {
            ASSERT_TRUE(holder.becomeServer());
        }
        std::filesystem::create_directories(std::filesystem::path(catalogueFile(home)).parent_path());
        std::optional<CatalogueLock> catalogue;
        if (c.catalogueHeld) {
            ASSERT_EQ(catalogue.emplace(catalogueFile(home)).state(), CatalogueLock::State::Held);
        }

        FreshProgram program(home, runtime);
        ASSERT_GT(program.child(), 0);
        if (c.catalogueHeld) {
            ASSERT_TRUE(program.waitForLine("main: the user is told \"Vistel is already running.\""))
                << program.exitText() << "\n" << program.logged();
            EXPECT_NE(program.logged().find("Vistel is already running. This start could not reach the Vistel that is "
                                            "running, which uses the catalogue, and opens nothing."),
                      std::string::npos)
                << program.logged();
            EXPECT_FALSE(std::filesystem::exists(catalogueFile(home)));
            ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
            EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 1) << program.exitText() << "\n" << program.logged();
        } else {
            ASSERT_TRUE(program.waitFor([&] { return std::filesystem::exists(catalogueFile(home)); }))
                << program.exitText() << "\n" << program.logged();
            EXPECT_NE(program.logged().find("this start runs alone"), std::string::npos) << program.logged();
            ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
            EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
        }
    }
}

// Whether the main thread of process `pid` blocks SIGTERM (its status's "SigBlk" mask).
static bool terminationBlocked(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A termination signal at any moment of the start ends the program within moments, also while
// the start waits for a running program's channel that does not answer (five seconds), before
// any loop serves the signals: there is nothing to save yet.
TEST(ProgramInstanceTest, ATerminationSignalEndsTheStartAtAnyMoment)
{
    const std::string identifier = Bundle::main()->bundleIdentifier();
    // A signal at once, a little later, and once main() has blocked the signals (handing them to
    // the thread that watches the start; on a loaded machine the libraries alone may take longer
    // than any fixed wait). The bound is below the five seconds the start waits for the channel,
    // and far above what a loaded machine needs to act on the signal.
    for (const int afterMs : {0, 300, -1}) {
        SCOPED_TRACE(afterMs < 0 ? std::string("once main() has blocked the signals") : std::to_string(afterMs) + " ms after the start");
        test::TemporaryFolder home;
        const std::string runtime = home / "runtime";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        SingleInstance holder(runtime, identifier); // holds the channel, serves nobody
        ASSERT_TRUE(holder.becomeServer());
        FreshProgram program(home, runtime);
        ASSERT_GT(program.child(), 0);
        if (afterMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        else
            ASSERT_TRUE(program.waitFor([&] { return terminationBlocked(program.child()); })) << program.exitText();
        ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
        program.exitStatusWithin(std::chrono::seconds(4));
        EXPECT_TRUE(program.exited()) << program.exitText() << "\n" << program.logged();
        // Before main() blocks the signals (the libraries still loading) their default action ends it.
        if (afterMs < 0)
            EXPECT_EQ(program.exitText(), "exit status 0") << program.logged();
        else
            EXPECT_TRUE(program.exitText() == "exit status 0" || program.exitText() == "signal 15") << program.exitText();
        EXPECT_EQ(program.logged().find("runs alone"), std::string::npos) << program.logged();
    }
}

TEST(ProgramInstanceTest, WithTheChannelFolderTakenByAnotherUserTheProgramRunsAlone)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "making a folder of another user needs root";
    test::TemporaryFolder home;
    const std::string temporary = home / "tmp";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
    // $XDG_RUNTIME_DIR open to others, and the fallback folder made by another user.
    const std::string fallback = temporary + "/vistel-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    FreshProgram program(home, temporary, {"TMPDIR=" + temporary});
    ASSERT_GT(program.child(), 0);
    // It starts without the channel (saying so) instead of leaving with 1...
    ASSERT_TRUE(program.waitForLine("this start runs alone")) << program.exitText() << "\n" << program.logged();
    EXPECT_NE(program.logged().find(fallback), std::string::npos) << program.logged();
    // ... and goes on: its window lists the start folder into the catalogue, and its main loop
    // answers a termination signal by saving and ending.
    ASSERT_TRUE(program.waitFor([&] { return std::filesystem::exists(catalogueFile(home)); }))
        << program.exitText() << "\n" << program.logged();
    ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
    EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
}

// Files the program reads at start beside its catalogue and in its configuration folder, and the
// user's files the libraries under it would read (the user folders' list, the MIME cache, an icon
// theme's index), each replaced by something that would hold a reader for good (a FIFO nobody
// writes) or fill its memory (a gigabyte's hole where the record of item folders was): the start
// goes on, logging what it passed over, with little memory, and its main loop ends the program
// on SIGTERM.
TEST(ProgramInstanceTest, WhatIsPlantedBesideTheCatalogueNeverStopsTheStart)
{
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder home;
    const std::string catalogue = catalogueFile(home);
    {
        // A first run that ends cleanly, once its main loop runs (a second start is answered
        // then): the record of its end is read at the next start.
        FreshProgram first(home, runtime.path());
        ASSERT_TRUE(first.waitFor([&] { return std::filesystem::exists(catalogue); })) << first.exitText() << "\n" << first.logged();
        const pid_t second = startProgram(home.path(), runtime.path(), "",
                                          {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / "config",
                                           "XDG_DATA_HOME=" + home / "data", "QT_QPA_PLATFORM=offscreen"});
        ASSERT_GT(second, 0);
        ASSERT_EQ(exitStatus(second), 0);
        ASSERT_EQ(::kill(first.child(), SIGTERM), 0);
        ASSERT_EQ(first.exitStatusWithin(std::chrono::seconds(20)), 0) << first.exitText() << "\n" << first.logged();
    }
    ASSERT_TRUE(std::filesystem::exists(catalogue + ".ended"));
    const std::vector<std::string> fifos = {
        catalogue + ".ended", catalogue + ".decoding", catalogue + ".lock", catalogue + "-journal", catalogue + "-shm",
        home / ("config/Vistel/" + Bundle::main()->bundleIdentifier() + ".plist"), home / "config/gtk-3.0/bookmarks",
        home / "config/mimeapps.list", home / "config/user-dirs.dirs", home / "data/mime/mime.cache",
        home / "data/icons/Adwaita/index.theme", home / "data/icons/Adwaita/48x48/places/folder.png"};
    for (const std::string& fifo : fifos) {
        std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    std::ofstream(catalogue + ".writing").flush();
    std::filesystem::resize_file(catalogue + ".writing", std::uintmax_t(1) << 30);

    FreshProgram program(home, runtime.path());
    ASSERT_GT(program.child(), 0);
    // The start-up sweep reads the record of item folders once the window is up.
    ASSERT_TRUE(program.waitForLine("is no record of folders", std::chrono::seconds(150))) << program.exitText() << "\n" << program.logged();
    for (const char* passedOver : {"is no record of a clean end", "DecodeJournal::open", "UserDefaults::readFile can't read",
                                   "user-dirs.dirs is passed over", "mime.cache: not a regular file"})
        EXPECT_NE(program.logged().find(passedOver), std::string::npos) << passedOver << "\n" << program.logged();
    EXPECT_EQ(program.logged().find("in memory only"), std::string::npos) << program.logged(); // the file is used
    EXPECT_LT(program.peakKilobytes(), 600ull * 1024);
    ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
    EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
}

// The user's files that would be read whole at start, each a gigabyte's hole: the user folders'
// list, the icon themes' indexes (the user's own folder comes first) and Qt's logging rules.
// They are passed over unread: the window comes (the start-up sweep after it reads its record),
// memory stays low, and SIGTERM ends the program.
TEST(ProgramInstanceTest, HolesInTheUsersConfigurationAreNotRead)
{
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder home;
    const std::string catalogue = catalogueFile(home);
    for (const std::string& hole : {home / "config/user-dirs.dirs", home / "data/icons/Adwaita/index.theme",
                                    home / "data/icons/hicolor/index.theme", home / "config/QtProject/qtlogging.ini",
                                    catalogue + ".writing"}) {
        std::filesystem::create_directories(std::filesystem::path(hole).parent_path());
        std::ofstream(hole).flush();
        std::filesystem::resize_file(hole, std::uintmax_t(1) << 30);
    }
    FreshProgram program(home, runtime.path());
    ASSERT_GT(program.child(), 0);
    ASSERT_TRUE(program.waitForLine("is no record of folders")) << program.exitText() << "\n" << program.logged();
    for (const char* passedOver : {"user-dirs.dirs is passed over (larger than the limit)", "larger than any file of logging rules"})
        EXPECT_NE(program.logged().find(passedOver), std::string::npos) << passedOver << "\n" << program.logged();
    EXPECT_LT(program.peakKilobytes(), 600ull * 1024);
    ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
    EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
}

// A data folder of another user's, open to all, where that user planted a FIFO at the record of
// the catalogue's clean end and holds its lock: the program neither stops nor says it is
// already running; it runs on a catalogue in memory, telling why, and writes nothing there.
TEST(ProgramInstanceTest, ADataFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder home;
    const std::string catalogue = catalogueFile(home);
    const std::string folder = std::filesystem::path(catalogue).parent_path();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((catalogue + ".ended").c_str(), 0666), 0);
    std::ofstream(catalogue + ".lock").flush();
    for (const std::string& planted : {folder, catalogue + ".ended", catalogue + ".lock"})
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    // That user's process holds the lock.
    const int lock = ::open((catalogue + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    const pid_t holder = test::holdLockAs(lock, 65534);
    ::close(lock);
    ASSERT_GT(holder, 0) << "the lock could not be held as another user";

    FreshProgram program(home, runtime.path());
    ASSERT_GT(program.child(), 0);
    const bool told = program.waitForLine("this session's catalogue is in memory only: The folder \"" + folder
                                          + "\" of the database belongs to another user.");
    EXPECT_TRUE(told) << program.exitText() << "\n" << program.logged();
    EXPECT_EQ(program.logged().find("already running"), std::string::npos) << program.logged();
    if (told) {
        ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
        EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
    }
    test::stopLockHolder(holder);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string> {std::filesystem::path(catalogue + ".ended").filename(),
                                             std::filesystem::path(catalogue + ".lock").filename()}));
    struct stat lockFile {};
    ASSERT_EQ(::stat((catalogue + ".lock").c_str(), &lockFile), 0);
    EXPECT_EQ(lockFile.st_uid, 65534u); // that user's, untouched
}

// The preferences' folder a link another user made to that user's folder, which holds their
// preferences: nothing of it is read or written, and the user is told, over the window, that
// the preferences are not kept and that the link is to go.
TEST(ProgramInstanceTest, AnotherUsersLinkedPreferencesFolderIsNotUsed)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    test::TemporaryFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    test::TemporaryFolder home;
    const std::string theirs = home / "theirs";
    const std::string linked = home / "config/Vistel";
    std::filesystem::create_directories(theirs);
    std::filesystem::create_directories(home / "config");
    const std::string plist = theirs + "/" + Bundle::main()->bundleIdentifier() + ".plist";
    const std::string planted = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>NSWindow Frame "
                                "MainWindow</key><string>-3000 -3000 10 10 0 0 1 1</string></dict></plist>\n";
    std::ofstream(plist) << planted;
    std::filesystem::create_directory_symlink(theirs, linked);
    for (const std::string& path : {theirs, plist})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(linked.c_str(), 65534, 65534), 0);

    FreshProgram program(home, runtime.path());
    ASSERT_GT(program.child(), 0);
    ASSERT_TRUE(program.waitForLine("the user is told \"Your preferences are not kept. The folder \"" + linked
                                    + "\" of the preferences belongs to another user."))
        << program.exitText() << "\n" << program.logged();
    EXPECT_NE(program.logged().find("is a symbolic link. To keep your preferences, remove the link (or replace it by a folder "
                                    "of yours), and start again."),
              std::string::npos)
        << program.logged();
    EXPECT_NE(program.logged().find("UserDefaults::readFile doesn't read " + linked), std::string::npos) << program.logged();
    ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
    EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
    std::ifstream kept(plist);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), planted);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(theirs))
        names.insert(entry.path().filename());
    EXPECT_EQ(names.size(), 1u);
}

// A catalogue file the program cannot take as it is brings an alert at start-up; SIGTERM while
// it is up ends the program (its handler saves only a catalogue already open, and never opens
// the store again).
TEST(ProgramInstanceTest, ATerminationSignalEndsTheProgramWhileTheCatalogueAlertIsUp)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> write;
        const char* shown; // logged just before the alert runs
    } cases[] = {
        {"not a database", [](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); },
         "MediaDatabase: the user is told"},
        {"another model version",
         [](const std::string& path) {
             EXPECT_EQ(test::commandOutput("sqlite3 " + test::shellQuoted(path) + " 'CREATE TABLE old(a); PRAGMA user_version=7;' 2>&1"),
                       "");
         },
         "Version of the existing database is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder runtime;
        ::chmod(runtime.path().c_str(), 0700);
        test::TemporaryFolder home;
        std::filesystem::create_directories(std::filesystem::path(catalogueFile(home)).parent_path());
        c.write(catalogueFile(home));
        FreshProgram program(home, runtime.path());
        ASSERT_GT(program.child(), 0);
        // The signal waits for the alert's main loop, the first one to run after this line.
        ASSERT_TRUE(program.waitForLine(c.shown)) << program.exitText() << "\n" << program.logged();
        ASSERT_EQ(::kill(program.child(), SIGTERM), 0);
        EXPECT_EQ(program.exitStatusWithin(std::chrono::seconds(20)), 0) << program.exitText() << "\n" << program.logged();
    }
}

// SIGTERM (a logout, `kill`) while a batch converts: the running group is stopped, each picture
// being written is finished or removed, and the program leaves with 0 within seconds; also while
// a worker's question about a taken name is on screen, when the worker waits for the main
// thread and the end waits for the worker. The batch is started inside the program by the test
// add-on's ConversionComponent.
TEST(ProgramInstanceTest, SigtermEndsARunningBatchCleanly)
{
    const struct {
        const char* when;
        bool nameTaken;
    } cases[] = {{"while pictures are written", false}, {"while a question about a taken name is up", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        test::TemporaryFolder home;
        ::chmod(home.path().c_str(), 0700);
        const std::string out = home / "out";
        for (const std::string folder : {"in", "out", "runtime", "config/Vistel", "data/Zov Systems/Convert.bundle"})
            std::filesystem::create_directories(home / folder);
        ::chmod((home / "runtime").c_str(), 0700);
        for (int i = 1; i <= 12; ++i)
            ASSERT_TRUE(test::quadrantPicture(1600, 1600).save(QString::fromStdString(home / ("in/q" + std::to_string(i) + ".png"))));
        if (c.nameTaken)
            std::ofstream(out + "/q1.tiff") << "taken";
        // No question at start-up about cameras.
        std::ofstream(home / ("config/Vistel/" + Bundle::main()->bundleIdentifier() + ".plist"))
            << *Value::dictionary({{"Global", Value::dictionary({{"CheckImageCapturePreferences", false}})}})
                    .toXmlPropertyList();
        const std::string bundle = home / "data/Zov Systems/Convert.bundle";
        std::ofstream(bundle + "/Info.plist")
            << *Value::dictionary({{"CFBundleIdentifier", "com.ZovSystems.TestFramework.Convert"},
                                   {"NSPrincipalClass", "ConversionComponent"},
                                   {"CFBundleExecutable", "TestComponent.so"}})
                    .toXmlPropertyList();
        std::filesystem::copy_file(VISTEL_TEST_ADDON_PATH, bundle + "/TestComponent.so");

        const std::string output = home / "stderr.txt";
        const pid_t child = startProgram(home.path(), home / "runtime", "",
                                         {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / "config",
                                          "XDG_DATA_HOME=" + home / "data", "XDG_CACHE_HOME=" + home / "cache",
                                          "XDG_STATE_HOME=" + home / "state", "QT_QPA_PLATFORM=offscreen",
                                          "VISTEL_TEST_CONVERT=" + home.path()},
                                         output);
        ASSERT_GT(child, 0);
        const auto logged = [&] {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        // A picture being written (its temporary file) or one already there: the batch is on.
        const auto writing = [&] {
            std::error_code ignored;
            return std::filesystem::directory_iterator(out, ignored) != std::filesystem::directory_iterator();
        };
        const auto ready = [&] { return c.nameTaken ? std::filesystem::exists(home / "question") : writing(); };
        int status = 0;
        bool exited = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             !ready() && !exited && std::chrono::steady_clock::now() < deadline;) {
            exited = ::waitpid(child, &status, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(exited) << logged();
        if (!ready()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << "the batch never got so far\n" << logged();
        }

        ::kill(child, SIGTERM);
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !exited && std::chrono::steady_clock::now() < deadline;) {
            exited = ::waitpid(child, &status, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exited) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << "still running 30 s after SIGTERM\n" << logged();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit status "
                                                                                               + std::to_string(WEXITSTATUS(status)))
            << "\n" << logged();
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string name = entry.path().filename();
            EXPECT_FALSE(name.starts_with(".vistel-tmp-")) << name;
            if (name != "q1.tiff" || !c.nameTaken) {
                EXPECT_EQ(test::commandOutput("identify -format '%wx%h' " + test::shellQuoted(entry.path()) + " 2>&1"),
                          "1600x1600")
                    << name;
            }
        }
        if (c.nameTaken) {
            EXPECT_EQ(test::commandOutput("cat " + test::shellQuoted(out + "/q1.tiff")), "taken");
        }
    }
}
