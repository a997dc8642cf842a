// The folder-change watcher on real inotify: changes made by other processes, coalescing,
// watches per folder, vanished folders, queue overflow and our own change notices.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "FileSystemFixtures.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "TestSupport.h"

using namespace vistel;
using namespace std::chrono_literals;
using vistel::test::TemporaryFolder;
using vistel::test::whileHeld;

namespace {

// Counts "FileIsWrittenToNotification" per path while it lives.
class PostedChanges {
public:
    PostedChanges()
    {
        NotificationCenter::defaultCenter().addObserver(
            this,
            [this](const Notification& n) {
                allOnMainThread = allOnMainThread && RunLoop::isMainThread();
                for (const Value& move : n.userInfo.get(kFileObserverWriteNotificationMoves).asArray())
                    moves.push_back({move[kFileObserverMoveFromFolders].asArray().front().toString(),
                                     move[kFileObserverMoveFromName].toString(),
                                     move[kFileObserverMoveToFolders].asArray().front().toString(),
                                     move[kFileObserverMoveToName].toString()});
                if (n.userInfo.contains(kFileObserverWriteNotificationMoves))
                    return;
                const std::string path = n.userInfo.get(kFileObserverWriteNotificationPath).toString();
                ++count[path];
                const Value& named = n.userInfo.get(kFileObserverWriteNotificationNames);
                std::set<std::string> these;
                for (const Value& name : named.asArray())
                    these.insert(name.toString());
                // A change split over two notifications (a loaded machine) names the same.
                const bool first = !names.count(path);
                std::optional<std::set<std::string>>& told = names[path];
                if (!named.isArray())
                    told.reset();
                else if (first)
                    told = std::move(these);
                else if (told)
                    told->insert(these.begin(), these.end());
            },
            FileIsWrittenToNotification);
    }
    ~PostedChanges() { NotificationCenter::defaultCenter().removeObserver(this); }

    // Runs the main loop until `path` was posted `expected` times (5 s at most), then a while
    // longer so that a surplus would show.
    int waitFor(const std::string& path, int expected = 1)
    {
        const auto deadline = RunLoop::Clock::now() + 5s;
        while (count[path] < expected && RunLoop::Clock::now() < deadline)
            RunLoop::current()->runUntil(RunLoop::Clock::now() + 10ms);
        runFor(400ms);
        return count[path];
    }
    static void runFor(std::chrono::milliseconds time) { RunLoop::current()->runUntil(RunLoop::Clock::now() + time); }

    std::map<std::string, int> count;
    // The entries the notifications of each path named; nullopt: one told of the folder as a whole.
    std::map<std::string, std::optional<std::set<std::string>>> names;
    // The moves told, in order: folder left, name, folder entered, name.
    using Move = std::array<std::string, 4>;
    std::vector<Move> moves;
    bool allOnMainThread = true;
};

// Waits until the watcher has carried out every action queued before.
void settle(FNSubscribeFileObserver& watcher)
{
    ThreadMessages::performSelector([] { }, watcher.runLoop(), true);
}

void shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool contains(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A temporary folder watched by a watcher of its own, with the changes posted for it.
struct WatchedFolder {
    WatchedFolder()
    {
        watcher->addPath(folder.path());
        settle(*watcher);
    }
    TemporaryFolder folder;
    Ref<FNSubscribeFileObserver> watcher = FNSubscribeFileObserver::create();
    PostedChanges changes;
};

} // namespace

TEST(FNSubscribeFileObserver, FiftyFilesMadeByAnotherProcessAreAFewNotificationsOnTheMainThread)
{
    WatchedFolder watched;
    auto& [folder, watcher, changes] = watched;

    const auto start = std::chrono::steady_clock::now();
    shell("cd " + test::shellQuoted(folder.path()) + " && for i in $(seq 50); do echo x > f$i.jpg; done");
    const std::chrono::duration<double> burst = std::chrono::steady_clock::now() - start;
    // The first change soon, then one notification per window: a burst shorter than a window -
    // any burst but on a starved machine - is at most two.
    const int posted = changes.waitFor(folder.path());
    EXPECT_GE(posted, 1);
    EXPECT_LT((posted - 2) * FNSubscribeFileObserver::CoalesceSeconds, burst.count())
        << posted << " notifications for a burst of " << burst.count() << " s";
    EXPECT_TRUE(changes.allOnMainThread);
}

TEST(FNSubscribeFileObserver, EveryKindOfChangeIsReportedWithTheNamesOfTheEntriesItTouched)
{
    using Names = std::optional<std::set<std::string>>;
    struct Case {
        const char* what;
        const char* command; // run inside the watched folder, which holds a.jpg and sub/
        Names names;         // nullopt: the folder changed as a whole, names not known
    };
    const Case cases[] = {
        {"new file", "echo x > new.jpg", std::set<std::string> {"new.jpg"}},
        {"save in place", "echo y >> a.jpg", std::set<std::string> {"a.jpg"}},
        {"permissions", "chmod 600 a.jpg", std::set<std::string> {"a.jpg"}},
        {"deletion", "rm a.jpg", std::set<std::string> {"a.jpg"}},
        {"rename", "mv a.jpg b.jpg", std::set<std::string> {"a.jpg", "b.jpg"}},
        {"moved out", "mv a.jpg ../moved-away.jpg", std::set<std::string> {"a.jpg"}},
        {"moved in", "mv ../outside.jpg in.jpg", std::set<std::string> {"in.jpg"}},
        {"new folder", "mkdir new", std::set<std::string> {"new"}},
        {"a file and the folder itself", "echo x > new.jpg && chmod 700 .", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder outer;
        const std::string path = outer / "watched";
        shell("mkdir -p " + test::shellQuoted(path + "/sub") + " && echo x > " + test::shellQuoted(path + "/a.jpg")
              + " && echo x > " + test::shellQuoted(outer / "outside.jpg"));
        auto watcher = FNSubscribeFileObserver::create();
        PostedChanges changes;
        watcher->addPath(path);
        settle(*watcher);
        shell("cd " + test::shellQuoted(path) + " && " + c.command);
        EXPECT_GE(changes.waitFor(path), 1);
        EXPECT_EQ(changes.names[path], c.names);
    }
}

TEST(FNSubscribeFileObserver, ARenameOrMoveBetweenWatchedFoldersIsToldAsAMoveInTheKernelsOrder)
{
    using Move = PostedChanges::Move;
    struct Case {
        const char* what;
        const char* command; // run in a folder holding the watched "a" (with a.jpg and b.jpg),
                             // the watched "b" and the unwatched "c" (with c.jpg)
        std::vector<Move> moves;
    };
    const Case cases[] = {
        {"rename", "mv a/a.jpg a/renamed.jpg", {{"a", "a.jpg", "a", "renamed.jpg"}}},
        {"move between watched folders", "mv a/a.jpg b/moved.jpg", {{"a", "a.jpg", "b", "moved.jpg"}}},
        {"rename over another file", "mv a/a.jpg a/b.jpg", {{"a", "a.jpg", "a", "b.jpg"}}},
        {"swap through a third name", "mv a/a.jpg a/t && mv a/b.jpg a/a.jpg && mv a/t a/b.jpg",
         {{"a", "a.jpg", "a", "t"}, {"a", "b.jpg", "a", "a.jpg"}, {"a", "t", "a", "b.jpg"}}},
        {"moved out of every watched folder", "mv a/a.jpg c/away.jpg", {}},
        {"moved in from a folder nobody watches", "mv c/c.jpg a/in.jpg", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder outer;
        shell("cd " + test::shellQuoted(outer.path()) + " && mkdir a b c && echo 1 > a/a.jpg && echo 2 > a/b.jpg"
              " && echo 3 > c/c.jpg");
        auto watcher = FNSubscribeFileObserver::create();
        PostedChanges changes;
        for (const char* watched : {"a", "b"})
            watcher->addPath(outer / watched);
        whileHeld(*watcher, [&] { shell("cd " + test::shellQuoted(outer.path()) + " && " + c.command); });
        changes.waitFor(outer / "a");
        std::vector<Move> expected;
        for (const Move& move : c.moves)
            expected.push_back({outer / move[0], move[1], outer / move[2], move[3]});
        EXPECT_EQ(changes.moves, expected);
        // The names are told as ever, in both folders.
        EXPECT_TRUE(changes.names[outer / "a"]);
    }
}

TEST(FNSubscribeFileObserver, AWatchedFolderMovedBetweenWatchedFoldersKeepsItsWatchesUnderItsNewPath)
{
    TemporaryFolder outer;
    const std::string old = outer / "albums/2023";
    shell("mkdir -p " + test::shellQuoted(old + "/june") + " " + test::shellQuoted(outer / "archive"));
    auto watcher = FNSubscribeFileObserver::create();
    PostedChanges changes;
    for (const std::string& path : {outer / "albums", old, old + "/june", outer / "archive"})
        watcher->addPath(path);
    settle(*watcher);
    ASSERT_EQ(watcher->watchCount(), 4u);

    // A file written in it just before, read in the same window: told where its folder is now.
    const std::string moved = outer / "archive/year-2023";
    whileHeld(*watcher, [&] {
        shell("echo x > " + test::shellQuoted(old + "/june/before.jpg") + " && mv " + test::shellQuoted(old) + " "
              + test::shellQuoted(moved));
    });
    changes.waitFor(outer / "archive");
    settle(*watcher);
    EXPECT_EQ(changes.moves, (std::vector<PostedChanges::Move> {{outer / "albums", "2023", outer / "archive", "year-2023"}}));
    EXPECT_EQ(watcher->watchCount(), 4u);
    EXPECT_TRUE(contains(watcher->watchedPaths(), moved));
    EXPECT_TRUE(contains(watcher->watchedPaths(), moved + "/june"));
    EXPECT_FALSE(contains(watcher->watchedPaths(), old));
    EXPECT_FALSE(changes.count.count(moved)) << "the moved folder itself did not change";
    EXPECT_EQ(changes.names[moved + "/june"], std::optional<std::set<std::string>>(std::set<std::string> {"before.jpg"}));
    EXPECT_FALSE(changes.count.count(old + "/june"));

    // What changes in them later is told under the new paths too.
    changes.names.clear();
    shell("echo x > " + test::shellQuoted(moved + "/june/after.jpg"));
    EXPECT_GE(changes.waitFor(moved + "/june", changes.count[moved + "/june"] + 1), 2);
    EXPECT_EQ(changes.names[moved + "/june"], std::optional<std::set<std::string>>(std::set<std::string> {"after.jpg"}));
    EXPECT_FALSE(changes.count.count(old + "/june"));
}

TEST(FNSubscribeFileObserver, OneWatchPerFolderWhateverItsSpellingAndEachSpellingIsTold)
{
    TemporaryFolder folder;
    const std::string real = folder / "photos";
    const std::string link = folder / "link-to-photos";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    auto watcher = FNSubscribeFileObserver::create();
    PostedChanges changes;

    watcher->addPath(real);
    watcher->addPath(real);
    watcher->addPath(link);
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 1u);
    EXPECT_EQ(watcher->watchedPaths().size(), 2u);

    // Both spellings are told of a write, as often as each other: once, or twice when the
    // watcher read the file's creation before its end.
    shell("echo x > " + test::shellQuoted(real + "/a.jpg"));
    EXPECT_GE(changes.waitFor(link), 1);
    const int told = changes.count[real];
    EXPECT_GE(told, 1);
    EXPECT_LE(told, 2);
    EXPECT_EQ(changes.count[link], told);

    // The watch stays while one spelling is still wanted.
    watcher->removePath(real);
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 1u);
    watcher->removePath(link);
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 0u);
    shell("echo x > " + test::shellQuoted(real + "/b.jpg"));
    PostedChanges::runFor(400ms);
    EXPECT_EQ(changes.count[real], told);
    EXPECT_EQ(changes.count[link], told);
}

TEST(FNSubscribeFileObserver, CameraPathsFilesAndMissingPathsAreNotWatchedNorLogged)
{
    TemporaryFolder folder;
    shell("echo x > " + test::shellQuoted(folder / "file.jpg"));
    auto watcher = FNSubscribeFileObserver::create();
    ScopedLogCapture log;
    for (const std::string& path : {std::string("ICA:/41"), std::string("ICA:/41/DCIM"), folder / "file.jpg",
                                    folder / "missing", std::string("relative/folder")}) {
        watcher->addPath(path);
        watcher->forceAddPath(path);
    }
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 0u);
    EXPECT_TRUE(watcher->watchedPaths().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(FNSubscribeFileObserver, AFolderDeletedOrMovedAwayLeavesNoWatch)
{
    for (const char* command : {"rm -r", "mv"}) {
        SCOPED_TRACE(command);
        TemporaryFolder folder;
        const std::string path = folder / "gone";
        std::filesystem::create_directory(path);
        auto watcher = FNSubscribeFileObserver::create();
        PostedChanges changes;
        watcher->addPath(path);
        settle(*watcher);
        ASSERT_EQ(watcher->watchCount(), 1u);

        std::string line = std::string(command) + " " + test::shellQuoted(path);
        if (std::string(command) == "mv")
            line += " " + test::shellQuoted(folder / "elsewhere");
        shell(line);
        changes.waitFor(path);
        settle(*watcher);
        EXPECT_EQ(watcher->watchCount(), 0u);
        EXPECT_FALSE(contains(watcher->watchedPaths(), path));

        // The same path made again can be watched again.
        std::filesystem::create_directory(path);
        watcher->addPath(path);
        settle(*watcher);
        EXPECT_EQ(watcher->watchCount(), 1u);
    }
}

TEST(FNSubscribeFileObserver, AQueueOverflowCountsAsAChangeOfEveryWatchedFolder)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000)
        VISTEL_SKIP_UNAVAILABLE() << "inotify's queue limit is unknown or too large to overflow quickly";
    TemporaryFolder folder;
    const std::string busy = folder / "busy";
    const std::string quiet = folder / "quiet";
    std::filesystem::create_directory(busy);
    std::filesystem::create_directory(quiet);
    auto watcher = FNSubscribeFileObserver::create();
    PostedChanges changes;
    watcher->addPath(busy);
    watcher->addPath(quiet);
    settle(*watcher);

    // While the watcher's thread is held, more events than the queue holds arrive (a new file
    // is two: created and closed after writing).
    whileHeld(*watcher, [&] {
        for (long i = 0; i <= limit / 2 + 10; ++i) {
            const int fd = ::creat((busy + "/f" + std::to_string(i)).c_str(), 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    });

    EXPECT_EQ(changes.waitFor(quiet), 1);
    EXPECT_GE(changes.count[busy], 1);
    // Which entries changed is lost with the overflow: both are listed whole.
    EXPECT_FALSE(changes.names[quiet]);
    EXPECT_FALSE(changes.names[busy]);
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 2u);
}

TEST(FNSubscribeFileObserver, OurOwnChangeNoticesAreReportedAndCoalescedWithTheKernels)
{
    WatchedFolder watched;
    auto& [folder, watcher, changes] = watched;

    // A notice alone, with nothing changed on disk.
    watcher->noteFileSystemChanged(folder.path());
    EXPECT_EQ(changes.waitFor(folder.path()), 1);

    // A notice and a real change together: one notification. The watcher's loop is held while
    // both happen, so that a slow shell on a loaded machine cannot part them.
    changes.names.clear();
    whileHeld(*watcher, [&watcher = *watcher, path = folder.path(), file = folder / "a.jpg"] {
        watcher.noteFileSystemChanged(path);
        shell("echo x > " + test::shellQuoted(file));
    });
    EXPECT_EQ(changes.waitFor(folder.path(), 2), 2);
    EXPECT_FALSE(changes.names[folder.path()]) << "our own notice names no entry";

    // forceAddPath renews the watch and reports a change.
    watcher->forceAddPath(folder.path());
    EXPECT_EQ(changes.waitFor(folder.path(), 3), 3);
    settle(*watcher);
    EXPECT_EQ(watcher->watchCount(), 1u);
    shell("echo x > " + test::shellQuoted(folder / "b.jpg"));
    EXPECT_GE(changes.waitFor(folder.path(), 4), 4);
}

TEST(FNSubscribeFileObserver, TheWorkspaceNoticeGoesThroughTheSharedWatcher)
{
    TemporaryFolder folder;
    PostedChanges changes;
    NSWorkspaceChanges::noteFileSystemChanged(folder.path());
    EXPECT_EQ(changes.waitFor(folder.path()), 1);
    EXPECT_TRUE(changes.allOnMainThread);
}
