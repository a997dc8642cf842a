// File operations where permissions, volumes and links matter: as the unprivileged user 65534
// (locked items, unwritable and unreadable folders), on a tmpfs the test mounts (moves across
// volumes, the volume's own Trash, long names), links inside deleted folders, and a camera
// served by the directory driver.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "../Common/Volumes/CameraTestSupport.h"
#include "ConversionTestSupport.h"
#include "OperationsTestSupport.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/FilePaths.h"

namespace vistel {
namespace {

using test::modeOf;
using test::namesIn;
using test::readFile;
using test::writeFile;

// Names the environment variable that carries the shared folder's path to the child run;
// OperationsAsUser skips when it is unset.
constexpr const char* FolderVariable = "VISTEL_OPERATIONS_USER_FOLDER";

// Runs `start` to its end with the scripted answers; answers the observer.
std::unique_ptr<test::RecordObserver> runToEnd(const std::function<Ref<FileOperation>()>& start)
{
    // Returned by unique_ptr so the caller keeps the observer and its records; every caller gets
    // the check for exactly one final record.
    auto records = std::make_unique<test::RecordObserver>(start());
    EXPECT_TRUE(records->waitForEnd());
    EXPECT_EQ(records->finalCount(), 1);
    return records;
}

// The question asked about a locked item.
std::string locked(const char* name) { return "Item named \"" + std::string(name) + "\" is locked."; }

// --- as uid 65534 ---------------------------------------------------------------------------------

struct UserCase {
    const char* child; // the DISABLED_ test run as the user
};

class AsUnprivilegedUser : public testing::TestWithParam<UserCase> { };

// Prepares the shared folder as the current user, then runs one DISABLED_ test as uid 65534 and
// passes when that run does; the run's log is printed on failure.
TEST_P(AsUnprivilegedUser, Runs)
{
    std::string why;
    if (!test::canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    // 0777 lets the unprivileged user make its own folder inside.
    test::ScratchFolder folder(0777);
    // Root's own folder, which the user may read but not write, with a file the user cannot
    // remove (though it is not locked: its owner may write it); another with a picture anyone
    // may write.
    ::mkdir((folder / "root's").c_str(), 0755);
    writeFile(folder / "root's/root.jpg", "root's");
    ::mkdir((folder / "root's pictures").c_str(), 0755);
    // A 16 by 12 PNG, given mode 0666 just below so anyone may write it, in a folder only its
    // owner may write.
    ASSERT_TRUE(test::writeQuadrants(folder / "root's pictures/anyone's.png", 16, 12, "public.png"));
    ::chmod((folder / "root's pictures/anyone's.png").c_str(), 0666);
    std::string log;
    // The child test's full name is the fixture, the DISABLED_ prefix and the case's name; its
    // output goes to output.txt.
    EXPECT_TRUE(test::runAsNobody(std::string("OperationsAsUser.DISABLED_") + GetParam().child, FolderVariable,
                                  folder.path(), folder / "output.txt", log))
        << log;
}

// Each case is named after its child test.
INSTANTIATE_TEST_SUITE_P(Operations, AsUnprivilegedUser,
                         testing::Values(UserCase {"TrashLockedFileAfterUnlock"}, UserCase {"RelockWhenNoTrash"},
                                         UserCase {"DeleteLockedFolderAfterUnlock"}, UserCase {"SkipLockedFileInFolder"},
                                         UserCase {"ApplyToAllSkip"}, UserCase {"StopIsRemembered"},
                                         UserCase {"CopyIntoUnwritableFolder"}, UserCase {"UnreadableFileLeftOut"},
                                         UserCase {"CreateFolderInUnwritableParent"},
                                         UserCase {"FailedDeleteStopsItsRun"}, UserCase {"TurnInFolderNotOurs"}),
                         [](const auto& info) { return std::string(info.param.child); });

// The user's own folder inside the shared scratch folder, with the Trash under it.
class OperationsAsUser : public testing::Test {
protected:
    // Runs only in the child: without the variable the test is skipped, and a run as root fails,
    // since root passes the permission checks these tests rely on.
    void SetUp() override
    {
        const char* shared = std::getenv(FolderVariable);
        if (!shared)
            GTEST_SKIP() << "started by AsUnprivilegedUser only";
        ASSERT_NE(::geteuid(), 0u);
        // scratch is the shared folder; data beneath it becomes XDG_DATA_HOME, so the home Trash
        // lies at data/Trash.
        scratch = shared;
        mine = scratch + "/mine";
        // The user's own folder, readable by all and writable only by the user.
        ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
        ::mkdir((scratch + "/data").c_str(), 0755);
        ::setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    }
    std::string scratch;
    std::string mine;
};

TEST_F(OperationsAsUser, DISABLED_TrashLockedFileAfterUnlock)
{
    // 0444 leaves the owner no write permission, so the file counts as locked.
    writeFile(mine + "/x.jpg", "x", 0444);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Unlock")}));
    // Unlock lets the trash go on: the file leaves mine for data/Trash/files after exactly one
    // question.
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({mine + "/x.jpg"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_EQ(test::alertMessages(), std::vector<std::string> {locked("x.jpg")});
    EXPECT_FALSE(namesIn(mine).count("x.jpg"));
    EXPECT_TRUE(namesIn(scratch + "/data/Trash/files").count("x.jpg"));
}

TEST_F(OperationsAsUser, DISABLED_RelockWhenNoTrash)
{
    // The home Trash's folder cannot be made: the user cannot write where it would go.
    ::chmod((scratch + "/data").c_str(), 0555);
    writeFile(mine + "/x.jpg", "x", 0444);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Unlock")}));
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({mine + "/x.jpg"}); });
    ::chmod((scratch + "/data").c_str(), 0755);
    // With no Trash to go to, the move fails after Unlock: cancelled stage, a nonzero error, and a
    // second alert for the failure.
    EXPECT_EQ(fileOperationStage(records->last()), kFSOperationStageCancelled);
    EXPECT_NE(fileOperationError(records->last()), 0);
    EXPECT_EQ(test::alertMessages().size(), 2u); // the question, then the failure
    EXPECT_TRUE(namesIn(mine).count("x.jpg"));
    // The file stays and is locked again: no write bit is left for anyone.
    EXPECT_EQ(modeOf(mine + "/x.jpg") & 0222, 0u);
}

TEST_F(OperationsAsUser, DISABLED_DeleteLockedFolderAfterUnlock)
{
    ::mkdir((mine + "/album").c_str(), 0755);
    // The folder itself is made 0555 just below, which counts as locked; after Unlock it goes with
    // its contents.
    writeFile(mine + "/album/a.jpg", "a");
    writeFile(mine + "/album/b.jpg", "b");
    ::chmod((mine + "/album").c_str(), 0555);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Unlock")}));
    const auto records = runToEnd([&] { return FileOperation::deleteObjects({mine + "/album"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_EQ(test::alertMessages(), std::vector<std::string> {locked("album")});
    EXPECT_TRUE(namesIn(mine).empty());
}

TEST_F(OperationsAsUser, DISABLED_SkipLockedFileInFolder)
{
    // a.jpg and b.jpg are deleted; Skip keeps dir, because locked.jpg stays inside it, and the
    // error stays 0.
    writeFile(mine + "/a.jpg", "a");
    writeFile(mine + "/b.jpg", "b");
    ::mkdir((mine + "/dir").c_str(), 0755);
    writeFile(mine + "/dir/locked.jpg", "l", 0444);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Skip")}));
    const auto records =
        runToEnd([&] { return FileOperation::deleteObjects({mine + "/a.jpg", mine + "/b.jpg", mine + "/dir"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_EQ(fileOperationError(records->last()), 0);
    EXPECT_EQ(test::alertMessages(), std::vector<std::string> {locked("locked.jpg")});
    EXPECT_EQ(namesIn(mine), std::set<std::string> {"dir"});
    EXPECT_EQ(namesIn(mine + "/dir"), std::set<std::string> {"locked.jpg"});
}

TEST_F(OperationsAsUser, DISABLED_ApplyToAllSkip)
{
    // x and y are locked; the 1 passed with Skip answers y as well, so only x is asked about, and
    // z, not locked, is deleted.
    writeFile(mine + "/x.jpg", "x", 0444);
    writeFile(mine + "/y.jpg", "y", 0444);
    writeFile(mine + "/z.jpg", "z");
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Skip", 1)}));
    const auto records =
        runToEnd([&] { return FileOperation::deleteObjects({mine + "/x.jpg", mine + "/y.jpg", mine + "/z.jpg"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_EQ(test::alertMessages(), std::vector<std::string> {locked("x.jpg")});
    EXPECT_EQ(namesIn(mine), (std::set<std::string> {"x.jpg", "y.jpg"}));
}

TEST_F(OperationsAsUser, DISABLED_StopIsRemembered)
{
    // Stop on the first question ends the trash without error, and y, locked as well, is neither
    // asked about nor moved.
    writeFile(mine + "/x.jpg", "x", 0444);
    writeFile(mine + "/y.jpg", "y", 0444);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Stop")}));
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({mine + "/x.jpg", mine + "/y.jpg"}); });
    EXPECT_EQ(fileOperationStage(records->last()), kFSOperationStageCancelled);
    EXPECT_EQ(fileOperationError(records->last()), 0);
    EXPECT_EQ(test::alertMessages(), std::vector<std::string> {locked("x.jpg")});
    EXPECT_EQ(namesIn(mine), (std::set<std::string> {"x.jpg", "y.jpg"}));
}

TEST_F(OperationsAsUser, DISABLED_CopyIntoUnwritableFolder)
{
    // root's folder is readable but not writable for the user, so the copy fails with a single
    // alert naming the full source path.
    writeFile(mine + "/a.jpg", "a");
    test::ScopedResponder responder(test::scriptedAnswers({}));
    const auto records = runToEnd(
        [&] { return FileOperation::copyObjects({mine + "/a.jpg"}, scratch + "/root's", 2, 0.1, Value::dictionary()); });
    EXPECT_EQ(fileOperationStage(records->last()), kFSOperationStageCancelled);
    const auto asked = test::alertMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "The item \"" + mine + "/a.jpg\" could not be copied because you do not have sufficient access "
                                                "privileges.");
}

// A picture the user may write, turned where it is in a folder the user may not write: the
// folder refuses the turned file, and the alert says so.
TEST_F(OperationsAsUser, DISABLED_TurnInFolderNotOurs)
{
    const std::string picture = scratch + "/root's pictures/anyone's.png";
    // Read before the run, so the test can show the picture unchanged afterwards.
    const std::string stored = test::readFile(picture);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressButton(0)}));
    const Ref<ImageConvertor> engine = ImageConvertor::create(1);
    // Turns the picture a quarter right within its own folder, which belongs to root, so the
    // turned file cannot be written there.
    const Value last = test::runBatch(*engine, {picture}, scratch + "/root's pictures",
                                      ImageConvertor::rotationOptions(Turn::quarterRight(), false));
    // The batch ends at the cancelled stage and the picture keeps its stored bytes.
    EXPECT_EQ(fileOperationStage(last), kFSOperationStageCancelled);
    EXPECT_EQ(test::readFile(picture), stored);
    const std::vector<AlertRecord> shown = Alert::answeredAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText,
              "The picture \"anyone's.png\" was not turned: its folder \"root's pictures\" is locked, or not yours to "
              "change.");
}

TEST_F(OperationsAsUser, DISABLED_UnreadableFileLeftOut)
{
    ::mkdir((mine + "/tree").c_str(), 0755);
    ::mkdir((mine + "/dst").c_str(), 0755);
    // secret.jpg, mode 0000, cannot be read even by its owner; the copy still ends done without an
    // alert and leaves it out of dst/tree.
    writeFile(mine + "/tree/r.jpg", "r");
    writeFile(mine + "/tree/secret.jpg", "s", 0000);
    test::ScopedResponder responder(test::scriptedAnswers({}));
    const auto records = runToEnd(
        [&] { return FileOperation::copyObjects({mine + "/tree"}, mine + "/dst", 2, 0.1, Value::dictionary()); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_TRUE(test::alertMessages().empty());
    EXPECT_EQ(namesIn(mine + "/dst/tree"), std::set<std::string> {"r.jpg"});
}

TEST_F(OperationsAsUser, DISABLED_FailedDeleteStopsItsRun)
{
    // Three items that need no question, so one worker takes them as one run; the middle one
    // cannot be removed.
    writeFile(mine + "/a.jpg", "a");
    writeFile(mine + "/z.jpg", "z");
    test::ScopedResponder responder(test::scriptedAnswers({}));
    const Ref<FileOperation> operation
        = FileOperation::deleteObjects({mine + "/a.jpg", scratch + "/root's/root.jpg", mine + "/z.jpg"});
    test::RecordObserver records(operation);
    ASSERT_TRUE(records.waitForEnd());
    // The worker holds the operation until its run has ended: anything it deleted after the
    // failure is gone once it lets go.
    ASSERT_TRUE(test::spinUntil([&] { return operation->retainCount() == 2; })) << operation->retainCount();

    // The run ends at the cancelled stage with AccessDenied and a single alert.
    EXPECT_EQ(fileOperationStage(records.last()), kFSOperationStageCancelled);
    EXPECT_EQ(fileOperationError(records.last()), status::AccessDenied);
    EXPECT_EQ(test::alertMessages().size(), 1u); // the failure's alert
    EXPECT_EQ(namesIn(mine), std::set<std::string> {"z.jpg"});
    EXPECT_EQ(namesIn(scratch + "/root's"), std::set<std::string> {"root.jpg"});
}

TEST_F(OperationsAsUser, DISABLED_CreateFolderInUnwritableParent)
{
    test::ScopedResponder responder(test::scriptedAnswers({}));
    // root's folder is not writable by the user, so createFolder returns AccessDenied with one
    // alert.
    EXPECT_EQ(FileOperation::createFolder(scratch + "/root's/new"), status::AccessDenied);
    const auto asked = test::alertMessages();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("could not be created because you do not have sufficient access privileges"),
              std::string::npos)
        << asked[0];
}

// --- a second volume --------------------------------------------------------------------------

class OnTmpfs : public testing::Test {
protected:
    // Every test in this fixture is skipped when the tmpfs could not be mounted.
    void SetUp() override
    {
        if (!volume.mounted())
            VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs: " << std::strerror(volume.error);
    }
    void detachMidway(const std::function<Ref<FileOperation>(const FileOperation::Paths&, const std::string&)>& start);

    // An 8m tmpfs; the scratch folder stays where it is, so operations between the two cross
    // volumes.
    test::ScopedTmpfs volume {0, "8m"};
    test::ScratchFolder scratch;
    // An empty script for every test in this fixture.
    test::ScopedResponder responder {test::scriptedAnswers({})};
};

TEST_F(OnTmpfs, MovedTreeLeavesTheSourceOnlyOnceWhole)
{
    ::mkdir((scratch / "tree").c_str(), 0755);
    // Four files of 300000 bytes each, filled with 'a' to 'd' in turn.
    for (int i = 0; i < 4; ++i)
        writeFile(scratch / ("tree/" + std::to_string(i) + ".jpg"), std::string(300000, char('a' + i)));
    std::atomic<bool> sourceGoneEarly {false};
    std::atomic<int> chunks {0};
    // Runs on each copied chunk and notes if the last file's source is already gone.
    ScopedFSFileOperationChunkHook hook([&](FSFileOperation&, std::uint64_t) {
        ++chunks;
        if (::access((scratch / "tree/3.jpg").c_str(), F_OK) != 0)
            sourceGoneEarly = true;
    });
    const auto records = runToEnd(
        [&] { return FileOperation::moveObjects({scratch / "tree"}, volume.path(), 2, 0.1, Value::dictionary()); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_GT(chunks.load(), 0);
    // No chunk saw tree/3.jpg removed, yet by the end the whole source tree is gone.
    EXPECT_FALSE(sourceGoneEarly.load());
    EXPECT_TRUE(namesIn(scratch.path()).empty());
    EXPECT_EQ(readFile(volume.path() + "/tree/3.jpg"), std::string(300000, 'd'));
}

// A destination volume unmounted mid-way (lazily: its folder stays, bare, on the disk above):
// the batch stops with an alert naming the volume and writes nothing into the bare folder.
// Runs the operation `start` makes over a.jpg, b.jpg, c.jpg and album/d.jpg onto the volume,
// which is detached once the first item is done: the batch stops with an alert naming the
// volume, nothing lands in the bare folder, and the last item is still where it was.
void OnTmpfs::detachMidway(const std::function<Ref<FileOperation>(const FileOperation::Paths&, const std::string&)>& start)
{
    // Three files, then a folder holding d.jpg as the fourth item.
    std::vector<std::string> sources;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        writeFile(scratch / name, name);
        sources.push_back(scratch / name);
    }
    ::mkdir((scratch / "album").c_str(), 0755);
    writeFile(scratch / "album/d.jpg", "d");
    sources.push_back(scratch / "album");
    bool detached = false;
    // The first record with at least one object complete detaches the volume; detached keeps later
    // records from trying again.
    NotificationCenter::defaultCenter().addObserver(
        this,
        [&](const Notification& notification) {
            if (!detached && fileOperationObjectsComplete(notification.userInfo) >= 1)
                detached = ::umount2(volume.path().c_str(), MNT_DETACH) == 0;
        },
        kFSOperationStatusNotification);
    const auto records = runToEnd([&] { return start(sources, volume.path()); });
    // The observer was keyed by this fixture, so it is removed before the checks.
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_TRUE(detached);
    EXPECT_EQ(fileOperationStage(records->last()), 4u);
    EXPECT_EQ(fileOperationError(records->last()), -35);
    // Nothing is left in the bare folder, and album/d.jpg stays in place.
    EXPECT_TRUE(namesIn(volume.path()).empty());
    EXPECT_EQ(readFile(scratch / "album/d.jpg"), "d");
    const auto asked = test::alertMessages();
    ASSERT_EQ(asked.size(), 1u);
    // The alert names the volume by its folder's last path component.
    EXPECT_EQ(asked[0], "Destination volume \"" + lastPathComponent(volume.path()) + "\" no longer available.");
}

TEST_F(OnTmpfs, ADestinationUnmountedMidwayStopsTheBatch)
{
    detachMidway([](const FileOperation::Paths& paths, const std::string& to) {
        return FileOperation::copyObjects(paths, to, 2, 0.1, Value::dictionary());
    });
}

// A move across volumes copies each item, then removes its source: a source not yet copied
// whole is never removed.
TEST_F(OnTmpfs, ADestinationUnmountedMidwayStopsAMoveAndKeepsWhatWasNotMoved)
{
    detachMidway([](const FileOperation::Paths& paths, const std::string& to) {
        return FileOperation::moveObjects(paths, to, 2, 0.1, Value::dictionary());
    });
}

TEST_F(OnTmpfs, TrashedFileLandsInTheVolumesTrash)
{
    writeFile(volume.path() + "/a.jpg", "a");
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({volume.path() + "/a.jpg"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    // On the tmpfs the trashed file goes under files in .Trash- plus the user id, at the volume's
    // root.
    const std::string trash = volume.path() + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(readFile(trash + "/files/a.jpg"), "a");
    EXPECT_FALSE(namesIn(volume.path()).count("a.jpg"));
}

TEST_F(OnTmpfs, LongNameIsTrashedWhole)
{
    // 246 + 4 = 250 bytes.
    const std::string name = std::string(246, 'n') + ".jpg"; // 250 bytes
    writeFile(volume.path() + "/" + name, "long");
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({volume.path() + "/" + name}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_TRUE(Alert::answeredAlerts().empty());
    const std::string trash = volume.path() + "/.Trash-" + std::to_string(::getuid());
    // Exactly one info entry, whose Path line carries the 250-byte name whole.
    const auto infos = namesIn(trash + "/info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(readFile(trash + "/info/" + *infos.begin()).find("Path=" + name + "\n"), std::string::npos);
    EXPECT_FALSE(namesIn(volume.path()).count(name));
}

// --- an exFAT volume -------------------------------------------------------------------------------

// An exFAT file system image on a loop device, mounted by the FUSE driver on "EXSTICK".
class OnExfat : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipped unless both tools are installed.
        if (::access("/usr/sbin/mkfs.exfat", X_OK) != 0 || ::access("/usr/sbin/mount.exfat-fuse", X_OK) != 0)
            VISTEL_SKIP_UNAVAILABLE() << "exfatprogs and exfat-fuse are not installed";
        const std::string image = scratch / "exfat.img";
        ::mkdir(root.c_str(), 0755);
        // truncate makes a 16M image, mkfs.exfat formats it, and losetup -f --show attaches it to
        // a free loop device and prints that device's path.
        const std::string made = test::commandOutput("truncate -s 16M " + test::shellQuoted(image) + " && mkfs.exfat "
                                                     + test::shellQuoted(image) + " >/dev/null 2>&1 && losetup -f --show "
                                                     + test::shellQuoted(image) + " 2>/dev/null");
        // rfind with position 0 only tests that the output begins with /dev/loop.
        if (made.rfind("/dev/loop", 0) != 0)
            VISTEL_SKIP_UNAVAILABLE() << "no loop device";
        // Keeps only the first line of the output.
        const std::string loop = made.substr(0, made.find('\n'));
        mounted = std::system(("mount.exfat-fuse " + loop + " " + test::shellQuoted(root) + " >/dev/null 2>&1").c_str()) == 0;
        // The loop device goes by itself when the driver lets it go.
        std::system(("losetup -d " + loop + " 2>/dev/null").c_str());
        if (!mounted)
            VISTEL_SKIP_UNAVAILABLE() << "an exFAT image cannot be mounted here (FUSE)";
    }
    void TearDown() override
    {
        // Detaches only what SetUp mounted.
        if (mounted)
            ::umount2(root.c_str(), MNT_DETACH);
    }
    test::ScratchFolder scratch;
    // Members are built in declaration order, so scratch exists before root takes a path under it.
    std::string root = scratch / "EXSTICK";
    bool mounted = false;
};

// A name the volume refuses is told as such, naming it and the volume, with Skip (the other
// items go on) or Stop.
TEST_F(OnExfat, ANameTheVolumeRefusesIsToldAndCanBeSkipped)
{
    ::mkdir((scratch / "in").c_str(), 0755);
    std::vector<std::string> sources;
    // The middle name holds a colon and a question mark, which the test expects the volume to
    // refuse.
    for (const char* name : {"a.jpg", "a:b?.jpg", "c.jpg"}) {
        writeFile(scratch / ("in/" + std::string(name)), name);
        sources.push_back(scratch / ("in/" + std::string(name)));
    }
    struct Case {
        int button; // 0 Skip, 1 Stop
        std::uint32_t stage;
        std::set<std::string> written;
    };
    // Button 0, Skip, lets the batch end at stage 3 with a.jpg and c.jpg written; button 1, Stop,
    // ends it at stage 4 after a.jpg alone.
    for (const Case& c : {Case {0, 3, {"a.jpg", "c.jpg"}}, Case {1, 4, {"a.jpg"}}}) {
        SCOPED_TRACE(c.button);
        // Empties the volume before each run, so namesIn shows only that run's writes.
        for (const std::string& name : namesIn(root))
            ::unlink((root + "/" + name).c_str());
        test::ScopedResponder responder {test::scriptedAnswers({AlertResponse::pressButton(c.button)})};
        const auto records = runToEnd([&] { return FileOperation::copyObjects(sources, root, 2, 0.1, Value::dictionary()); });
        EXPECT_EQ(fileOperationStage(records->last()), c.stage);
        EXPECT_EQ(fileOperationError(records->last()), 0);
        EXPECT_EQ(namesIn(root), c.written);
        const std::vector<AlertRecord> asked = Alert::answeredAlerts();
        ASSERT_EQ(asked.size(), 1u);
        // One alert names the refused file and the volume, its informative text says the volume
        // does not accept it, and Skip is its first button.
        EXPECT_EQ(asked[0].messageText, "The name \"a:b?.jpg\" is not allowed on the volume \"EXSTICK\".");
        EXPECT_NE(asked[0].informativeText.find("does not accept"), std::string::npos) << asked[0].informativeText;
        ASSERT_GE(asked[0].buttons.size(), 2u);
        EXPECT_EQ(asked[0].buttons[0].title, "Skip");
    }
}

// --- links ------------------------------------------------------------------------------------------

TEST(FileOperationLinks, DeletedFolderLeavesTheTargetsOfItsLinks)
{
    test::ScratchFolder scratch;
    writeFile(scratch / "outside.jpg", "keep");
    ::mkdir((scratch / "outside").c_str(), 0755);
    writeFile(scratch / "outside/inner.jpg", "keep too");
    ::mkdir((scratch / "dir").c_str(), 0755);
    // One link to a file and one to a folder, both outside dir.
    ASSERT_EQ(::symlink((scratch / "outside.jpg").c_str(), (scratch / "dir/file link").c_str()), 0);
    ASSERT_EQ(::symlink((scratch / "outside").c_str(), (scratch / "dir/folder link").c_str()), 0);
    test::ScopedResponder responder(test::scriptedAnswers({}));
    const auto records = runToEnd([&] { return FileOperation::deleteObjects({scratch / "dir"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    // dir goes, links included, while neither target nor the file inside the linked folder is
    // touched.
    EXPECT_FALSE(namesIn(scratch.path()).count("dir"));
    EXPECT_EQ(readFile(scratch / "outside.jpg"), "keep");
    EXPECT_EQ(readFile(scratch / "outside/inner.jpg"), "keep too");
}

// --- a camera -------------------------------------------------------------------------------------

class CameraOperations : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir((card / "DCIM").c_str(), 0755);
        ::mkdir((card / "DCIM/100MEDIA").c_str(), 0755);
        // Two pictures on the card, of 5000 and 10 bytes.
        writeFile(card / "DCIM/100MEDIA/IMG_0001.JPG", std::string(5000, 'p'));
        writeFile(card / "DCIM/100MEDIA/IMG_0002.JPG", std::string(10, 'q'));
        // The Directory Browse driver serves the card folder as a camera; its mount point is where
        // the operations address the files.
        camera = registry.manager->handleDeviceAdded("Directory Browse", "disk:" + card.path());
        ASSERT_TRUE(camera) << "the Directory Browse driver did not open " << card.path();
        root = camera->mountPoint();
    }

    test::TemporaryFolder card {"vistel-camera"};
    test::ScratchFolder scratch;
    test::CameraRegistry registry;
    Ref<ZovImageCaptureDeviceInfo> camera;
    std::string root;
};

TEST_F(CameraOperations, CopyAndDeleteACameraFileRenameIsRefused)
{
    test::ScopedResponder responder(test::scriptedAnswers({}));
    auto records = runToEnd(
        [&] { return FileOperation::copyObjects({root + "/IMG_0001.JPG"}, scratch.path(), 2, 0.1, Value::dictionary()); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    // The copy from the camera arrives whole.
    EXPECT_EQ(readFile(scratch / "IMG_0001.JPG"), std::string(5000, 'p'));

    records = runToEnd([&] { return FileOperation::deleteObjects({root + "/IMG_0002.JPG"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_FALSE(FileSystemFunctions::fileExistsAtPath(root + "/IMG_0002.JPG"));
    // The delete reaches the card folder itself.
    EXPECT_FALSE(namesIn(card / "DCIM/100MEDIA").count("IMG_0002.JPG"));

    // The engine refuses to rename on a camera: reported once, skipped, the batch ends done.
    records = runToEnd([&] { return FileOperation::rename(root + "/IMG_0001.JPG", "other.jpg"); });
    // A rename on the camera is refused with one alert, yet the batch ends at stage 3 and the file
    // keeps its name.
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    EXPECT_EQ(test::alertMessages().size(), 1u);
    EXPECT_TRUE(FileSystemFunctions::fileExistsAtPath(root + "/IMG_0001.JPG"));
}

TEST_F(CameraOperations, RefusedTrashOfACameraFileLetsTheRestGoOn)
{
    // XDG_DATA_HOME is saved and pointed at scratch/data, so the home Trash is made there; at the
    // end the old value is put back, or the variable removed.
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::mkdir((scratch / "data").c_str(), 0700);
    writeFile(scratch / "a.jpg", "a");
    test::ScopedResponder responder(test::scriptedAnswers({}));
    const auto records = runToEnd([&] { return FileOperation::moveToTrash({root + "/IMG_0001.JPG", scratch / "a.jpg"}); });
    EXPECT_EQ(fileOperationStage(records->last()), 3u);
    // The camera file's trash is refused with one alert, yet both items count as done and a.jpg
    // reaches the home Trash.
    EXPECT_EQ(fileOperationObjectsComplete(records->last()), 2);
    EXPECT_EQ(test::alertMessages().size(), 1u);
    EXPECT_TRUE(FileSystemFunctions::fileExistsAtPath(root + "/IMG_0001.JPG"));
    EXPECT_EQ(readFile(scratch / "data/Trash/files/a.jpg"), "a");
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace vistel
