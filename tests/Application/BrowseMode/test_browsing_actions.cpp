// The browse handler's workers that change files, against the real file operations: the paste
// predicate, pasting and moving (clipboard, drops, another process's clipboard under Xvfb, a
// cancelled large copy, a move between two tmpfs volumes), renaming (files and a USB volume on
// the fake disk service), the Trash and permanent deletion on a tmpfs stick, new folders, and
// the export of metadata.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/FileOperationLauncher.h"
#include "BrowseTestSupport.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "CatalogueTestSupport.h"
#include "Common/Alert/FilteredInputFormatter.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/MountTable.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Volumes/VolumeSources.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "MountNamespace.h"
#include "Operations/FileOperation.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "PrivateSystemBus.h"

namespace vistel::test {
namespace {

const bool privateFolders = usePrivateShellFolders();
// gtest takes ownership of the environment and runs its SetUp before the first test; the pointer
// is kept only so the registration happens during static initialisation. The tmpfs mounts made
// below rely on the private namespace it sets up.
const auto* const mountNamespace = ::testing::AddGlobalTestEnvironment(new PrivateMountNamespace);

using Items = BasicUIHandler::Items;

// lstat rather than stat: a symbolic link counts as present even when its target is gone, and it
// is never followed, so the check sees the directory entry itself.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened yields an empty string rather than an error, so an absent file and
// an empty one read the same. Callers that need the difference use exists() or assert that the
// expected text is non-empty.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream truncates any existing file and is flushed and closed at the end of the
// statement, so the bytes are on disk when the next line runs.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// data/a.jpg: a 24 x 16 JPEG whose EXIF block names the make "Vistel Test", the model "Fixture
// One" and orientation 1; data/a.plist: what its export holds.
void copyPicture(const std::string& path)
{
    // copy_file with default options throws if the target already exists, so each destination name
    // must be fresh.
    std::filesystem::copy_file(std::string(VISTEL_TEST_DATA_DIR) + "/a.jpg", path);
}

// Mounts a tmpfs at `path` (inside the test's own mount namespace).
bool mountTmpfs(const std::string& path)
{
    ::mkdir(path.c_str(), 0755);
    // The size option caps each volume at 64 MiB; the largest file any test here puts on one is
    // 100000 bytes. mkdir's result is ignored so an existing folder is reused; only the mount's
    // result decides success.
    return ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m") == 0;
}

// The status records of every file operation, in order.
class OperationRecords {
public:
    // Registers for every file-operation status notification with this object as the observer key.
    // The lambda captures this, so the destructor's removal must run before the object goes away,
    // which ties each recorder's life to its test's scope.
    OperationRecords()
    {
        NotificationCenter::defaultCenter().addObserver(
            this,
            [this](const Notification& n) {
                // records and operations grow together, so index i in both belongs to the same
                // notification. onRecord runs after both are appended, so a hook that reads
                // records sees its own record.
                records.push_back(n.userInfo);
                operations.push_back(n.object);
                if (onRecord)
                    onRecord(n);
            },
            kFSOperationStatusNotification);
    }
    ~OperationRecords() { NotificationCenter::defaultCenter().removeObserver(this); }
    // The number of operations that posted their final record.
    int finished() const
    {
        // Counts records, not distinct operations, whose stage is 3 or more; the bool from the
        // comparison adds 0 or 1. A test waiting for finished() == 2 thus waits for a second final
        // record, possibly from an earlier action in the same test.
        int count = 0;
        for (const Value& record : records)
            count += fileOperationStage(record) >= 3;
        return count;
    }
    // The userInfo of each status notification, read by helpers such as fileOperationStage and
    // fileOperationStopText.
    std::vector<Value> records;
    std::vector<Ref<Object>> operations;
    // Optional hook called synchronously for each record, from inside the notification; the
    // cancellation test uses it to stop a copy midway.
    std::function<void(const Notification&)> onRecord;
};

// Each test gets an opened catalogue, file operations installed, a fresh handler and its own
// temporary tree; tmpfs volumes mounted through mount() are detached in TearDown.
class BrowsingActionsTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before the catalogue is opened, so no test runs when
        // the private folders could not be set up.
        ASSERT_TRUE(privateFolders);
        CatalogueTest::SetUp();
        openCatalogue();
        installFileOperations();
        // Created last, after file operations are installed, and released in TearDown before the
        // base class tears the catalogue down.
        handler_ = BrowsingUAHandler::create(nullptr);
    }
    void TearDown() override
    {
        // MNT_DETACH detaches even while files on the volume are still open, so an operation left
        // running cannot make the unmount fail. This happens before tree_, which holds the mount
        // points, is destroyed with the fixture.
        for (const std::string& mountPoint : mounts_)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        handler_ = nullptr;
        CatalogueTest::TearDown();
    }
    // The catalogue item of a path on disk, made with its folders as needed: writable.
    Ref<FileSystemItemMO> item(const std::string& path) { return catalogueItemAt(*database_, path, false); }
    // Each path becomes a catalogue item, made if needed, held as Object as the handler's item
    // lists take them.
    Items items(std::initializer_list<std::string> paths)
    {
        Items out;
        for (const std::string& path : paths)
            out.push_back(Ref<Object>(item(path)));
        return out;
    }
    bool mount(const std::string& path)
    {
        // A path is recorded only after a successful mount, so TearDown never detaches a folder
        // that was not mounted.
        if (!mountTmpfs(path))
            return false;
        mounts_.push_back(path);
        return true;
    }
    // The pointer belongs to Qt's clipboard and may be null when nothing is on it; it is passed to
    // the handler as the pasteboard data for clipboard-based actions.
    static const QMimeData* clipboard() { return QGuiApplication::clipboard()->mimeData(); }
    static void putOnClipboard(const std::vector<std::string>& paths)
    {
        // Paths go in exactly as given, unnormalised; PastePredicate relies on this to put a name
        // containing ".." on the clipboard.
        Value list = Value::array();
        for (const std::string& path : paths)
            list.append(Value(path));
        Ref<Pasteboard> general = Pasteboard::generalPasteboard();
        // The filenames type is declared first and the array is then set under it, which is the
        // type the handler's paste reads.
        general->declareTypes({NSFilenamesPboardType});
        general->setPropertyList(list, NSFilenamesPboardType);
    }

    TemporaryFolder tree_ {"vistel-actions"};
    Ref<BrowsingUAHandler> handler_;
    std::vector<std::string> mounts_;
};

TEST_F(BrowsingActionsTest, PastePredicate)
{
    // tree/src/sub/deeper, tree/src/a.jpg, tree/dest, tree/link -> tree/src, tree/src/sub/up -> tree/src.
    ::mkdir((tree_ / "src").c_str(), 0755);
    ::mkdir((tree_ / "src/sub").c_str(), 0755);
    ::mkdir((tree_ / "src/sub/deeper").c_str(), 0755);
    ::mkdir((tree_ / "dest").c_str(), 0755);
    ::mkdir((tree_ / "locked").c_str(), 0755);
    ::mkdir((tree_ / "nest").c_str(), 0755);
    ::mkdir((tree_ / "nest/nest").c_str(), 0755);
    writeFile(tree_ / "src/a.jpg", "a");
    writeFile(tree_ / "b.jpg", "b");
    // Two links to src, one beside it and one inside it: a target reached through a link must be
    // seen as src or its descendant, or a folder could be pasted into itself.
    ASSERT_EQ(::symlink((tree_ / "src").c_str(), (tree_ / "link").c_str()), 0);
    ASSERT_EQ(::symlink((tree_ / "src").c_str(), (tree_ / "src/sub/up").c_str()), 0);
    TemporaryFolder frameFolder("vistel-frame");
    // The frame's volume info is registered under the number passed here and removed under the
    // same number at the end, because the volume manager is shared by the whole process.
    Ref<FileSystemItemMO> frame = makePictureFrame(*database_, frameFolder.path(), 7401);
    ASSERT_TRUE(frame);
    Ref<FileSystemItemMO> locked = item(tree_ / "locked");
    // Only the catalogue item is marked read-only; the folder on disk stays writable, so the
    // refusal must come from the item's flag.
    locked->setWritable(false);
    // Made in the catalogue only; no file is written, which is the state the "missing file" case
    // needs.
    Ref<FileSystemItemMO> gone = item(tree_ / "gone.jpg"); // known to the catalogue, not on disk

    struct Case {
        const char* what;
        Items selection;
        Ref<FileSystemItemMO> folder;
        // The expected results of validating paste: and move:. In this table they differ only
        // where one item already sits in the target folder.
        bool paste, move;
    } cases[] = {
        {"a folder into itself", items({tree_ / "src"}), item(tree_ / "src"), false, false},
        {"a folder into its subfolder", items({tree_ / "src"}), item(tree_ / "src/sub/deeper"), false, false},
        {"through a link to an ancestor", items({tree_ / "src"}), item(tree_ / "link/sub"), false, false},
        {"into a link inside itself", items({tree_ / "src"}), item(tree_ / "src/sub/up"), false, false},
        // Its copy would take the place of the folder that holds it.
        {"into the ancestor holding a folder of its name", items({tree_ / "nest/nest"}), item(tree_.path()), false, false},
        {"a missing file", items({tree_ / "b.jpg", tree_ / "gone.jpg"}), item(tree_ / "dest"), false, false},
        {"a folder onto a frame", items({tree_ / "src"}), frame, false, false},
        {"a file onto a frame (converted when pasted)", items({tree_ / "b.jpg"}), frame, true, true},
        {"into a read-only folder", items({tree_ / "b.jpg"}), locked, false, false},
        {"files into a writable folder", items({tree_ / "b.jpg", tree_ / "src/a.jpg"}), item(tree_ / "dest"), true, true},
        {"a folder beside itself", items({tree_ / "src/sub"}), item(tree_ / "dest"), true, true},
        {"a file into the folder it is in", items({tree_ / "src/a.jpg", tree_ / "b.jpg"}), item(tree_ / "src"), true, false},
        {"no folder", items({tree_ / "b.jpg"}), nullptr, false, false},
    };
    for (const Case& c : cases) {
        // No pasteboard is given, so the selection alone is judged; the streamed c.what names the
        // failing case in the output.
        EXPECT_EQ(handler_->validateUserAction("paste:", c.folder.get(), &c.selection, nullptr, nullptr), c.paste) << c.what;
        EXPECT_EQ(handler_->validateUserAction("move:", c.folder.get(), &c.selection, nullptr, nullptr), c.move) << c.what;
    }

    // From the clipboard: a name that has gone since is not held against the paste ...
    putOnClipboard({tree_ / "b.jpg", tree_ / "gone.jpg"});
    // Unlike a selection whose item is missing on disk, a clipboard name that no longer exists
    // does not make validation fail; the paste itself refuses later, as the next test shows.
    EXPECT_TRUE(handler_->validateUserAction("paste:", item(tree_ / "dest").get(), nullptr, clipboard(), nullptr));
    putOnClipboard({tree_ / "src"});
    // The link check holds for clipboard names too: src cannot go into a folder reached through a
    // link to src.
    EXPECT_FALSE(handler_->validateUserAction("paste:", item(tree_ / "link/sub").get(), nullptr, clipboard(), nullptr));
    // ... and Move Here takes only names from another folder.
    EXPECT_TRUE(handler_->validateUserAction("move:", item(tree_ / "dest").get(), nullptr, clipboard(), nullptr));
    // putOnClipboard leaves the ".." in place; validation must see through it, since the move into
    // src below is refused as a move into the folder the file is already in.
    putOnClipboard({tree_ / "dest/../src/a.jpg"});
    EXPECT_TRUE(handler_->validateUserAction("paste:", item(tree_ / "src").get(), nullptr, clipboard(), nullptr));
    EXPECT_FALSE(handler_->validateUserAction("move:", item(tree_ / "src").get(), nullptr, clipboard(), nullptr));
    // With neither a selection nor pasteboard data there is nothing to paste.
    EXPECT_FALSE(handler_->validateUserAction("paste:", item(tree_ / "dest").get(), nullptr, nullptr, nullptr));
    // Removing the frame's volume info keeps it from reaching later tests through the shared
    // manager.
    ZovVolumeManager::sharedVolumeManager().removeVolumeInfo(7401);
}

TEST_F(BrowsingActionsTest, PastingNamesOneOfWhichHasGoneCopiesNothing)
{
    ::mkdir((tree_ / "dest").c_str(), 0755);
    writeFile(tree_ / "b.jpg", "b");
    writeFile(tree_ / "c.jpg", "c");
    putOnClipboard({tree_ / "b.jpg", tree_ / "c.jpg"});
    ::unlink((tree_ / "c.jpg").c_str());
    Ref<FileSystemItemMO> dest = item(tree_ / "dest");
    ASSERT_TRUE(handler_->validateUserAction("paste:", dest.get(), nullptr, clipboard(), nullptr));

    ScriptedAlerts alerts;
    OperationRecords records;
    // processItems still returns true: the refusal is reported by the alert, not by the return
    // value.
    EXPECT_TRUE(handler_->processItems({}, dest.get(), "paste:", clipboard(), nullptr));
    ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
    EXPECT_EQ(Alert::answeredAlerts()[0].messageText, "The items on the Clipboard cannot be pasted to dest folder.");
    EXPECT_EQ(Alert::answeredAlerts()[0].informativeText,
              "One or more of the items may have been deleted or are no longer available.");
    // Gives any operation that had been started time to post a status record; the empty list then
    // shows none began, and b.jpg was not copied on its own.
    spinEvents(200);
    EXPECT_TRUE(records.records.empty());
    EXPECT_FALSE(exists(tree_ / "dest/b.jpg"));
}

TEST_F(BrowsingActionsTest, PasteCopiesAndADropWithMoveMovesIntoTheFolder)
{
    ::mkdir((tree_ / "dest").c_str(), 0755);
    ::mkdir((tree_ / "album").c_str(), 0755);
    writeFile(tree_ / "b.jpg", "bee");
    writeFile(tree_ / "c.jpg", "sea");
    Ref<FileSystemItemMO> dest = item(tree_ / "dest");
    OperationRecords records;

    // Copy and paste: the clipboard's names are copied, the sources stay.
    const Items both = items({tree_ / "b.jpg", tree_ / "c.jpg"});
    // copy: with no folder puts the two names on the general clipboard, which the paste then reads
    // through clipboard().
    ASSERT_TRUE(handler_->processItems(both, nullptr, "copy:", clipboard(), nullptr));
    ASSERT_TRUE(handler_->processItems({}, dest.get(), "paste:", clipboard(), nullptr));
    // Both files go in one operation, so one final record ends the paste.
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 1; }));
    EXPECT_EQ(fileOperationStage(records.records.back()), 3u);
    // The first record already carries the stop-button text, which names the kind of operation.
    EXPECT_EQ(fileOperationStopText(records.records.front()), "Stop Copying");
    EXPECT_EQ(contents(tree_ / "dest/b.jpg"), "bee");
    EXPECT_EQ(contents(tree_ / "dest/c.jpg"), "sea");
    EXPECT_TRUE(exists(tree_ / "b.jpg"));

    // A drop: the views validate and perform with the drag's own data.
    QMimeData drag;
    // Wraps the local QMimeData, so writing through the pasteboard fills the drag's own data as a
    // drop would carry it; the clipboard is not involved.
    Ref<Pasteboard> board = Pasteboard::pasteboardWithMimeData(&drag);
    board->declareTypes({NSFilenamesPboardType});
    board->setPropertyList(Value::array({Value(tree_ / "b.jpg"), Value(tree_ / "c.jpg")}), NSFilenamesPboardType);
    Ref<FileSystemItemMO> album = item(tree_ / "album");
    // The handler proposes a move for these paths into album; the last argument is passed as
    // false.
    EXPECT_EQ(handler_->dragOperationForPath(album->fullPath(), {tree_ / "b.jpg", tree_ / "c.jpg"}, false),
              NSDragOperationMove);
    ASSERT_TRUE(handler_->validateUserAction("move:", album.get(), nullptr, &drag, nullptr));
    ASSERT_TRUE(handler_->processItems({}, album.get(), "move:", &drag, nullptr));
    // The count is cumulative with the earlier paste, so 2 means the move has finished too.
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 2; }));
    EXPECT_EQ(fileOperationStopText(records.records.back()), "Stop Moving");
    EXPECT_EQ(contents(tree_ / "album/b.jpg"), "bee");
    EXPECT_EQ(contents(tree_ / "album/c.jpg"), "sea");
    // Sources gone and contents at the target is what makes this a move rather than a copy.
    EXPECT_FALSE(exists(tree_ / "b.jpg"));
    EXPECT_FALSE(exists(tree_ / "c.jpg"));
}

TEST_F(BrowsingActionsTest, AMoveBetweenTwoTmpfsVolumes)
{
    if (!mount(tree_ / "one") || !mount(tree_ / "two"))
        VISTEL_SKIP_UNAVAILABLE() << "tmpfs cannot be mounted here";
    ::mkdir((tree_ / "one/trip").c_str(), 0755);
    // Across two mounts rename(2) fails with EXDEV, so the results checked below, bytes present on
    // two and sources gone from one, take a copy followed by removal; the folder holding a
    // 100000-byte file checks that a folder's contents cross whole.
    writeFile(tree_ / "one/trip/a.jpg", std::string(100000, 'a'));
    writeFile(tree_ / "one/b.jpg", "b");
    OperationRecords records;
    const Items moved = items({tree_ / "one/trip", tree_ / "one/b.jpg"});
    Ref<FileSystemItemMO> two = item(tree_ / "two");
    ASSERT_TRUE(handler_->validateUserAction("move:", two.get(), &moved, nullptr, nullptr));
    ASSERT_TRUE(handler_->processItems(moved, two.get(), "move:", nullptr, nullptr));
    // Both items travel in one operation, and one final record covers them.
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 1; }));
    EXPECT_EQ(fileOperationStage(records.records.back()), 3u);
    EXPECT_EQ(contents(tree_ / "two/trip/a.jpg"), std::string(100000, 'a'));
    EXPECT_EQ(contents(tree_ / "two/b.jpg"), "b");
    EXPECT_FALSE(exists(tree_ / "one/trip"));
    EXPECT_FALSE(exists(tree_ / "one/b.jpg"));
}

TEST_F(BrowsingActionsTest, ALargePasteStoppedMidwayLeavesTheSourceWholeAndNoPartialFile)
{
    ::mkdir((tree_ / "dest").c_str(), 0755);
    // The source lives in the tree, outside any tmpfs, so its size is not bound by the 64 MiB
    // mounts.
    const std::string big = tree_ / "big.raw";
    // 300 << 20 is 300 MiB, 314572800 bytes, written as 300 blocks of 1 MiB by the loop below.
    const std::size_t size = std::size_t(300) << 20;
    {
        // Real bytes (not a hole), so the copy takes its time.
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        // size is an exact multiple of the block, so the file ends at exactly size bytes, which
        // the check after the cancel compares against.
        for (std::size_t written = 0; written < size; written += block.size())
            out.write(block.data(), block.size());
    }
    // The copy is slowed (a few milliseconds a MiB), so that it is surely under way when the
    // first progress record comes.
    ScopedFSFileOperationChunkHook slow([](FSFileOperation&, std::uint64_t) { ::usleep(3000); });
    OperationRecords records;
    // Guards against posting a second cancel for later progress records of the same operation.
    bool cancelled = false;
    records.onRecord = [&](const Notification& n) {
        const std::uint64_t done = fileOperationBytesComplete(n.userInfo);
        // Only a record with some bytes done but not all shows the copy under way: 0 or size would
        // mean not started or already complete, and a cancel then would prove nothing.
        if (!cancelled && fileOperationStage(n.userInfo) == 2 && done > 0 && done < size) {
            cancelled = true;
            // What the progress strip's stop button posts.
            NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, n.object);
        }
    };
    Ref<FileSystemItemMO> dest = item(tree_ / "dest");
    ASSERT_TRUE(handler_->processItems(items({big}), dest.get(), "paste:", nullptr, nullptr));
    // The cancelled record must count as final, or this wait would run out; the second argument
    // lengthens the wait for a large copy.
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 1; }, 120000));
    // If the copy ended before any midway progress record, the hook never cancelled; this reports
    // that case apart from a wrong result.
    ASSERT_TRUE(cancelled) << "the copy ended before it could be stopped";
    EXPECT_EQ(fileOperationStage(records.records.back()), kFSOperationStageCancelled);
    // A cancel ends the operation with error 0, not as a failure.
    EXPECT_EQ(fileOperationError(records.records.back()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    // The source keeps every byte after the cancelled copy.
    EXPECT_EQ(std::size_t(st.st_size), size);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tree_ / "dest"))
        left.push_back(entry.path().filename().string());
    // No file, partial or whole, is left in dest; the streamed front() is evaluated only when the
    // check fails, so the empty vector is never indexed.
    EXPECT_TRUE(left.empty()) << left.front();
}

// Run under Xvfb by the test below: another process (xclip) owns the clipboard; its names are
// pasted into a folder.
TEST_F(BrowsingActionsTest, DISABLED_PasteFromAnotherProcessesClipboard)
{
    // Only on the X11 platform can another process own the clipboard selection that this test
    // reads.
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ::mkdir((tree_ / "dest").c_str(), 0755);
    writeFile(tree_ / "x 1.jpg", "one");
    writeFile(tree_ / "x#2.jpg", "two");
    // text/uri-list lines end with CRLF; a space and a '#' in the names must survive the trip
    // through file URLs, which the exact names checked at the end confirm.
    const std::string list = fileURLForPath(tree_ / "x 1.jpg") + "\r\n" + fileURLForPath(tree_ / "x#2.jpg") + "\r\n";
    // printf '%s' prints the quoted list without interpreting escapes, and xclip keeps serving it
    // as the clipboard's owner from another process.
    ASSERT_EQ(std::system(("printf '%s' " + shellQuoted(list) + " | xclip -i -selection clipboard -t text/uri-list").c_str()), 0);
    // The selection reaches this process asynchronously, so the test waits until Qt reports the
    // uri-list format before validating.
    ASSERT_TRUE(spinUntil([&] {
        const QMimeData* data = clipboard();
        return data && data->hasFormat("text/uri-list");
    }, 20000));
    Ref<FileSystemItemMO> dest = item(tree_ / "dest");
    OperationRecords records;
    ASSERT_TRUE(handler_->validateUserAction("paste:", dest.get(), nullptr, clipboard(), nullptr));
    ASSERT_TRUE(handler_->processItems({}, dest.get(), "paste:", clipboard(), nullptr));
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 1; }));
    EXPECT_EQ(contents(tree_ / "dest/x 1.jpg"), "one");
    EXPECT_EQ(contents(tree_ / "dest/x#2.jpg"), "two");
}

TEST_F(BrowsingActionsTest, PasteFromAnotherProcessesClipboardUnderXvfb)
{
    // Prints yes only when xclip is on the PATH and xvfb-run is executable; anything else skips
    // the test.
    if (commandOutput("command -v xclip >/dev/null && test -x /usr/bin/xvfb-run && echo yes") != "yes")
        VISTEL_SKIP_UNAVAILABLE() << "xclip or xvfb-run is not installed";
    // Runs the DISABLED_ test by name in a child process under a virtual X server, its output
    // going to child.txt in the tree.
    const auto run = runTestUnderXvfb("BrowsingActionsTest.DISABLED_PasteFromAnotherProcessesClipboard", tree_ / "child.txt",
                                      90000);
    ASSERT_TRUE(run.exitedZero) << run.output;
    // A zero exit alone would also follow a filter that matched nothing, so the summary must
    // report exactly one passed test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// A response that fills the dialog's text field and then presses the key: Return by default,
// Escape to cancel.
AlertResponse typing(const std::string& text, AlertResponse::Key key = AlertResponse::Key::Return)
{
    AlertResponse response = AlertResponse::pressKey(key);
    response.text = text;
    return response;
}

// A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST_F(BrowsingActionsTest, RenameKeepsTheExtensionAndRefusesWhatNoNameMayHold)
{
    writeFile(tree_ / "photo.jpg", "p");
    ::mkdir((tree_ / "album").c_str(), 0755);
    OperationRecords records;
    // A refused or cancelled rename starts no operation: a short wait shows that none ran.
    auto rename = [&](const std::string& path, const AlertResponse& response, bool runs = true) {
        std::vector<AlertRecord> asked;
        ScopedResponder responder([&](const AlertRecord& record) {
            asked.push_back(record);
            return asked.size() == 1 ? response : AlertResponse::pressButton(0);
        });
        // Taken before the action, so finishes from earlier calls are not counted.
        const int before = records.finished();
        const Items one = items({path});
        EXPECT_TRUE(handler_->validateUserAction("rename:", nullptr, &one, nullptr, nullptr));
        EXPECT_TRUE(handler_->processItems(one, nullptr, "rename:", nullptr, nullptr));
        // runs picks both the expectation and the wait: up to 5000 for a rename that must finish,
        // a short 300 to show that none does.
        EXPECT_EQ(spinUntil([&] { return records.finished() > before; }, runs ? 5000 : 300), runs) << path;
        return asked;
    };

    // "trip" for photo.jpg: the extension stays.
    std::vector<AlertRecord> asked = rename(tree_ / "photo.jpg", typing("trip"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].messageText, "Please enter a new name:");
    // The proposed name leaves out the extension, which the rename adds back.
    EXPECT_EQ(asked[0].accessoryText, "photo");
    EXPECT_EQ(asked[0].buttons[0].title, "Rename");
    EXPECT_EQ(asked[0].buttons[1].title, "Cancel");
    EXPECT_TRUE(exists(tree_ / "trip.jpg"));
    EXPECT_FALSE(exists(tree_ / "photo.jpg"));

    // A name no file may take is refused as a whole, never changed into another one.
    for (const auto& [path, typed, refused] : {std::tuple<std::string, std::string, std::string> {"trip.jpg", "a:b", "a:b.jpg"},
                                              {"trip.jpg", "../escaped", "../escaped.jpg"},
                                              {"album", "..", ".."}}) {
        // The typed name is judged with the extension added, as the refusal message shows: "a:b"
        // becomes "a:b.jpg", while the folder's ".." gets none.
        asked = rename(tree_ / path, typing(typed), false);
        ASSERT_EQ(asked.size(), 2u) << typed;
        EXPECT_EQ(asked[1].messageText, "The name \"" + refused + "\" cannot be used.");
        EXPECT_EQ(asked[1].informativeText, "Try using another name, with fewer characters or no punctuation marks.");
        EXPECT_TRUE(exists(tree_ / path)) << typed;
    }
    // No stripped or altered variant was made instead: a colon removed, ".." or "/" dropped, or
    // the name cut short.
    for (const char* changed : {"ab.jpg", "..escaped.jpg", "escaped.jpg", "a"})
        EXPECT_FALSE(exists(tree_ / changed)) << changed;
    rename(tree_ / "trip.jpg", typing("abc"));
    EXPECT_TRUE(exists(tree_ / "abc.jpg"));
    // 251 bytes of two-byte characters (and one more byte) fit beside ".jpg"; a 252nd byte
    // does not.
    const std::string longest = repeated("\xc3\xa9", 125) + "x";
    rename(tree_ / "abc.jpg", typing(longest));
    EXPECT_TRUE(exists(tree_ / (longest + ".jpg")));
    // 126 two-byte characters are 252 bytes, one over; the name that arrives is cut back to 125 of
    // them, 250 bytes, and the file becomes those plus ".jpg".
    rename(tree_ / (longest + ".jpg"), typing(repeated("\xc3\xa9", 126)));
    EXPECT_TRUE(exists(tree_ / (repeated("\xc3\xa9", 125) + ".jpg")));
    // A folder's name is taken as typed.
    rename(tree_ / "album", typing("2024.summer"));
    EXPECT_TRUE(exists(tree_ / "2024.summer"));
    // Cancelled: nothing changes.
    rename(tree_ / "2024.summer", typing("other", AlertResponse::Key::Escape), false);
    EXPECT_TRUE(exists(tree_ / "2024.summer"));

    // What the field would let through is refused again by the rename itself.
    writeFile(tree_ / "keep.jpg", "k");
    Ref<FileSystemItemMO> keep = item(tree_ / "keep.jpg");
    // Each is refused without an operation: a colon, a slash, an embedded NUL (the length 7 keeps
    // the bytes after it), an empty name, "..", 252 + 4 = 256 bytes, and the name the file already
    // has.
    for (const std::string& bad : {std::string("a:b.jpg"), std::string("a/b.jpg"), std::string("a\0b.jpg", 7),
                                   std::string(), std::string(".."), repeated("\xc3\xa9", 126) + ".jpg",
                                   std::string("keep.jpg")})
        EXPECT_FALSE(handler_->renameItem(keep.get(), bad)) << bad;
    const int before = records.finished();
    // 250 bytes plus "y.jpg" is exactly 255 bytes, the largest name accepted.
    EXPECT_TRUE(handler_->renameItem(keep.get(), repeated("\xc3\xa9", 125) + "y.jpg"));
    // A true return does not mean the rename is done; the disk is checked only after the
    // operation's final record.
    ASSERT_TRUE(spinUntil([&] { return records.finished() == before + 1; }));
    EXPECT_TRUE(exists(tree_ / (repeated("\xc3\xa9", 125) + "y.jpg")));
}

// A name beginning with "." hides the item (no list here shows it, nor do file managers unless
// they show hidden files): the rename asks first, saying so, and renames only when told to, by
// the name dialog or the sidebar's in-place edit (a new folder named there); a name that was
// hidden already asks nothing.
TEST_F(BrowsingActionsTest, ANameThatHidesTheItemIsAskedFirst)
{
    writeFile(tree_ / "secret.jpg", "s");
    ::mkdir((tree_ / "untitled folder").c_str(), 0755);
    writeFile(tree_ / ".hidden.jpg", "h");
    OperationRecords records;
    const std::string file = "A name that begins with a dot hides the file: it is no longer shown here, nor in file "
                             "managers unless they show hidden files.";
    const std::string folder = "A name that begins with a dot hides the folder: it is no longer shown here, nor in file "
                               "managers unless they show hidden files.";
    struct Case {
        const char* from;
        const char* to;
        bool throughTheDialog; // else as the sidebar's edit renames
        const char* answer;    // to the question ("Return": that key); none: not asked
        // The expected informative text; the file and folder wording differ only in the noun.
        std::string told;
    } cases[] = {
        {"secret.jpg", ".secret.jpg", true, "Cancel", file},
        {"secret.jpg", ".secret.jpg", true, "Return", file},
        {"secret.jpg", ".secret.jpg", true, "Rename and Hide", file},
        {"untitled folder", ".dotted", false, "Rename and Hide", folder},
        {".hidden.jpg", ".other.jpg", false, nullptr, {}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure inside the loop.
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + (c.answer ? std::string(", ") + c.answer : ""));
        std::vector<AlertRecord> asked;
        ScopedResponder responder([&](const AlertRecord& record) {
            asked.push_back(record);
            // The name dialog is told apart by its accessory text; it gets the stem of the new
            // name, ".secret" for ".secret.jpg", and the dialog adds the extension back.
            if (record.accessoryText) // the name dialog: the name without its extension
                return typing(std::filesystem::path(c.to).stem().string());
            if (c.answer && std::string(c.answer) == "Return")
                return AlertResponse::pressKey(AlertResponse::Key::Return);
            // With no answer the question is never expected, so the empty title only gives the
            // responder something to return.
            return AlertResponse::pressTitled(c.answer ? c.answer : "");
        });
        const int before = records.finished();
        // The rename goes ahead when nothing is asked or "Rename and Hide" is clicked; Cancel and
        // Return both stop it.
        const bool renames = !c.answer || (std::string(c.answer) != "Cancel" && std::string(c.answer) != "Return");
        if (c.throughTheDialog) {
            const Items one = items({tree_ / c.from});
            EXPECT_TRUE(handler_->processItems(one, nullptr, "rename:", nullptr, nullptr));
        } else {
            // The sidebar route passes the full name to renameItem, whose result says whether the
            // rename was started.
            EXPECT_EQ(handler_->renameItem(item(tree_ / c.from).get(), c.to), renames);
        }
        EXPECT_EQ(spinUntil([&] { return records.finished() > before; }, renames ? 5000 : 300), renames);
        EXPECT_EQ(exists(tree_ / c.to), renames);
        EXPECT_EQ(exists(tree_ / c.from), !renames);
        // The dialog route always asks for the name once, and that alert is not counted as a
        // question.
        const std::size_t questions = asked.size() - (c.throughTheDialog ? 1 : 0);
        // Exactly one question when an answer is scripted; none for a name that was hidden
        // already.
        ASSERT_EQ(questions, c.answer ? 1u : 0u);
        if (!c.answer)
            continue;
        const AlertRecord& question = asked.back();
        EXPECT_EQ(question.messageText, std::string("Rename \"") + c.from + "\" to \"" + c.to + "\" and hide it?");
        EXPECT_EQ(question.informativeText, c.told);
        ASSERT_EQ(question.buttons.size(), 2u);
        EXPECT_EQ(question.buttons[0].title, "Rename and Hide");
        EXPECT_EQ(question.buttons[1].title, "Cancel");
    }
}

TEST(RenameFilter, CountsBytesWithTheExtension)
{
    FilteredInputFormatter filter;
    // The limit leaves room for the dot and the extension: 255 - 4 = 251 for "jpg".
    filter.setMaxByteLength(BrowsingUAHandler::renameByteLimit("jpg"));
    EXPECT_EQ(BrowsingUAHandler::renameByteLimit("jpg"), 251);
    // With no extension nothing is reserved, so the whole 255 bytes are available.
    EXPECT_EQ(BrowsingUAHandler::renameByteLimit(""), 255);
    // The filter counts encoded bytes, not characters: 125 two-byte characters and an "x" are 251
    // bytes, while 126 are 252.
    EXPECT_TRUE(filter.isPartialStringValid(QString::fromStdString(repeated("\xc3\xa9", 125) + "x")));
    EXPECT_FALSE(filter.isPartialStringValid(QString::fromStdString(repeated("\xc3\xa9", 126))));
    // Single-byte characters meet the same limit at 251 and 252.
    EXPECT_TRUE(filter.isPartialStringValid(QString(251, u'x')));
    EXPECT_FALSE(filter.isPartialStringValid(QString(252, u'x')));
}

TEST_F(BrowsingActionsTest, AWritableUSBVolumeIsRelabelledThroughTheDiskService)
{
    TemporaryFolder busFolder {"vistel-bus"};
    // A private message bus in a temporary folder, on which the fake disk service is started.
    PrivateSystemBus bus(busFolder.path());
    if (!bus.running())
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon cannot be started here";
    const std::string image = tree_ / "stick.img";
    // A 1024-block ext2 image labelled STICK; -F lets mke2fs work on a plain file, and the label
    // is read back later with e2label.
    if (std::system(("mke2fs -q -F -t ext2 -L STICK " + shellQuoted(image) + " 1024 >/dev/null 2>&1").c_str()) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "mke2fs is not installed";

    // A USB stick's volume at a folder of its own.
    TemporaryFolder stick("vistel-stick");
    // The volume sits at its own folder; the entry's device numbers are later given to the fake
    // service.
    const MountTableEntry mount = mountEntryAt(stick.path(), "ext2");
    Ref<ZovVolumeInfo> info;
    {
        VolumeFactsSources sources = volumeFactsSources();
        // Overrides the block-device facts so the volume reports a USB bus and a fixed filesystem
        // UUID; the override is scoped to this block, so only this volume info is built from it.
        sources.blockDevice = [](dev_t) {
            return std::optional<BlockDeviceFacts>(BlockDeviceFacts {{{"ID_BUS", "usb"}, {"ID_FS_UUID", "ACTIONS-STICK"}}, {}});
        };
        ScopedVolumeFactsSources facts(sources);
        info = ZovVolumeInfo::volumeInfoWithMount(mount, 7402);
    }
    ASSERT_TRUE(info);
    // The faked bus property must already have become the USB device type before the rename is
    // tried.
    ASSERT_EQ(info->type(), DeviceType::USB);
    ASSERT_TRUE(ZovVolumeManager::sharedVolumeManager().addVolumeInfo(info));
    Ref<FileSystemItemMO> volume = database_->createChildOf(database_->volumesFolder().get(), "STICK", MediaDatabase::EntityVolume);
    // Ties the catalogue volume to the registered volume info through its key.
    volume->setUuid(info->key());
    // The device as major:minor, given to the fake service together with the image, so its label
    // changes land in the image file.
    const std::string device = std::to_string(major(mount.device)) + ":" + std::to_string(minor(mount.device));
    ASSERT_TRUE(bus.startFakeUDisks2(VISTEL_FAKE_UDISKS2_PATH, device, "ext2", image));

    std::vector<std::optional<std::string>> proposed;
    // Records the text proposed in every alert and answers each with "Holiday".
    ScopedResponder responder([&](const AlertRecord& record) {
        proposed.push_back(record.accessoryText);
        return typing("Holiday");
    });
    const Items one {Ref<Object>(volume)};
    ASSERT_TRUE(handler_->validateUserAction("rename:", nullptr, &one, nullptr, nullptr));
    EXPECT_TRUE(handler_->processItems(one, nullptr, "rename:", nullptr, nullptr));
    // The volume's whole name is proposed: a volume has no extension.
    EXPECT_EQ(proposed, (std::vector<std::optional<std::string>> {volume->displayName()}));
    // The label is read from the image itself, so the new name reached the filesystem through the
    // service.
    EXPECT_EQ(commandOutput("e2label " + shellQuoted(image) + " 2>&1"), "Holiday");
    // The last call the fake service saw was the label change with the typed name.
    EXPECT_EQ(bus.calls().back(), "SetLabel Holiday");
    // Removed so the shared manager does not keep the volume for later tests.
    ZovVolumeManager::sharedVolumeManager().removeVolumeInfo(7402);
}

TEST_F(BrowsingActionsTest, TrashOnAStickDeletePermanentlyAndNewFolders)
{
    if (!mount(tree_ / "stick"))
        VISTEL_SKIP_UNAVAILABLE() << "tmpfs cannot be mounted here";
    writeFile(tree_ / "stick/a.jpg", "a");
    writeFile(tree_ / "stick/b.jpg", "b");
    OperationRecords records;
    ScriptedAlerts alerts;

    const Items a = items({tree_ / "stick/a.jpg"});
    ASSERT_TRUE(handler_->validateUserAction("moveToTrash:", nullptr, &a, nullptr, nullptr));
    // The return value is not checked; completion is shown by the operation's final record.
    handler_->processItems(a, nullptr, "moveToTrash:", nullptr, nullptr);
    ASSERT_TRUE(spinUntil([&] { return records.finished() == 1; }));
    // On a volume other than home, the freedesktop Trash layout keeps items in .Trash-<uid> at the
    // volume's top: files/ holds the item and info/ a .trashinfo record for it.
    const std::string trash = tree_ / ("stick/.Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(contents(trash + "/files/a.jpg"), "a");
    EXPECT_TRUE(exists(trash + "/info/a.jpg.trashinfo"));
    EXPECT_FALSE(exists(tree_ / "stick/a.jpg"));

    // Only catalogue items go to the Trash: anything else in the list (a sidebar place) makes
    // the whole list refused.
    const Items withPlace {Ref<Object>(item(tree_ / "stick/b.jpg")), makeRef<Object>()};
    EXPECT_FALSE(handler_->validateUserAction("moveToTrash:", nullptr, &withPlace, nullptr, nullptr));

    // Deleting for good asks once per action, naming the one item or counting them; Cancel
    // deletes nothing, and so do Return and Escape: only a click on Delete deletes.
    ::mkdir((tree_ / "stick/album").c_str(), 0755);
    writeFile(tree_ / "stick/album/c.jpg", "c");
    const Items b = items({tree_ / "stick/b.jpg"});
    const Items both = items({tree_ / "stick/b.jpg", tree_ / "stick/album"});
    using Key = AlertResponse::Key;
    struct Case {
        // A reference to b or both, which outlive the case array.
        const Items& items;
        AlertResponse answer;
        const char* question;
        bool deleted;
    } cases[] = {
        {b, AlertResponse::pressTitled("Cancel"), "Are you sure you want to permanently delete b.jpg?", false},
        {b, AlertResponse::pressKey(Key::Return), "Are you sure you want to permanently delete b.jpg?", false},
        {both, AlertResponse::pressKey(Key::Escape), "Are you sure you want to permanently delete 2 items?", false},
        {both, AlertResponse::pressTitled("Delete"), "Are you sure you want to permanently delete 2 items?", true},
    };
    for (const Case& c : cases) {
        std::vector<AlertRecord> asked;
        // A fresh responder per case, so each action's alerts are counted on their own.
        ScopedResponder responder([&](const AlertRecord& record) {
            asked.push_back(record);
            return c.answer;
        });
        ASSERT_TRUE(handler_->validateUserAction("deletePermanently:", nullptr, &c.items, nullptr, nullptr));
        // processItems returns true only when the deletion was confirmed.
        EXPECT_EQ(handler_->processItems(c.items, nullptr, "deletePermanently:", nullptr, nullptr), c.deleted);
        ASSERT_EQ(asked.size(), 1u) << c.question;
        EXPECT_EQ(asked[0].messageText, c.question);
        ASSERT_EQ(asked[0].buttons.size(), 2u);
        EXPECT_EQ(asked[0].buttons[0].title, "Delete");
        EXPECT_EQ(asked[0].buttons[1].title, "Cancel");
        // The trash move finished first, so the confirmed delete brings the count to two; refused
        // cases only spin briefly to show nothing ran.
        if (c.deleted)
            ASSERT_TRUE(spinUntil([&] { return records.finished() == 2; }));
        else
            spinEvents(100);
        EXPECT_EQ(exists(tree_ / "stick/b.jpg"), !c.deleted) << c.question;
        // album goes with its contents in the confirmed case.
        EXPECT_EQ(exists(tree_ / "stick/album/c.jpg"), !c.deleted) << c.question;
    }
    // Only the trash move and the one confirmed delete ran.
    EXPECT_EQ(records.finished(), 2);
    // b.jpg did not pass through the Trash on its way out.
    EXPECT_FALSE(exists(trash + "/files/b.jpg"));

    // New folders: "untitled folder", then a numbered one; the catalogue knows both under the
    // folder they were made in.
    Ref<FileSystemItemMO> stick = item(tree_ / "stick");
    ASSERT_TRUE(handler_->validateUserAction("onCreateFolderAction:", stick.get(), nullptr, nullptr, nullptr));
    // The menu action makes "untitled folder" in the stick.
    handler_->processItems({}, stick.get(), "onCreateFolderAction:", nullptr, nullptr);
    // Called directly with the parent in a dictionary; with "untitled folder" taken, this one gets
    // the suffix 1.
    Ref<FileSystemItemMO> second =
        handler_->createSubfolder(Value::dictionary({{"keyParentItem", Value(Ref<Object>(stick))}}));
    ASSERT_TRUE(second);
    EXPECT_TRUE(exists(tree_ / "stick/untitled folder"));
    EXPECT_TRUE(exists(tree_ / "stick/untitled folder 1"));
    EXPECT_EQ(second->name(), "untitled folder 1");
    EXPECT_EQ(second->parent().get(), stick.get());
    EXPECT_TRUE(stick->childWithName("untitled folder"));
    // The ScriptedAlerts gathered no message during this test.
    EXPECT_TRUE(alerts.messages.empty());
}

TEST_F(BrowsingActionsTest, ExportWritesEachPicturesMetadataBesideItAndOverwritesNothing)
{
    // The codecs read metadata on the worker; the metadata table is set up first, as at start-up.
    ImagePropertyMapping::initialize();
    copyPicture(tree_ / "a.jpg");
    copyPicture(tree_ / "b.jpg");
    // A TIFF of the same name.
    QImage tiff(8, 8, QImage::Format_RGB32);
    tiff.fill(Qt::white);
    ASSERT_TRUE(tiff.save(QString::fromStdString(tree_ / "b.tif"), "TIFF"));
    // An unrelated list where c.jpg's would go.
    copyPicture(tree_ / "c.jpg");
    writeFile(tree_ / "c.plist", "mine");
    writeFile(tree_ / "notes.txt", "no picture");
    // Opening a FIFO for reading blocks until a writer appears, so the export finishing at all
    // shows it never opened this ".jpg" that holds no picture.
    ASSERT_EQ(::mkfifo((tree_ / "pipe.jpg").c_str(), 0644), 0); // never opened

    // b.jpg comes before b.tif in the list, and it is b.jpg that takes the plain b.plist.
    const Items all =
        items({tree_ / "a.jpg", tree_ / "pipe.jpg", tree_ / "b.jpg", tree_ / "b.tif", tree_ / "c.jpg", tree_ / "notes.txt"});
    ASSERT_TRUE(handler_->validateUserAction("exportMetadata:", nullptr, &all, nullptr, nullptr));
    const Items none;
    // An empty list cannot be exported.
    EXPECT_FALSE(handler_->validateUserAction("exportMetadata:", nullptr, &none, nullptr, nullptr));
    // Captures the log so the message about the foreign c.plist can be checked.
    ScopedLogCapture log;
    // Each written list is announced, so the catalogue refreshes the folder.
    std::vector<std::string> written;
    // &written serves only as the observer key for the removal below; the lambda captures the
    // vector by reference, so it is removed while the vector still exists.
    NotificationCenter::defaultCenter().addObserver(
        &written,
        [&](const Notification& n) { written.push_back(n.userInfo.get(kFileObserverWriteNotificationPath).toString()); },
        FileIsWrittenToNotification);
    // The returned flag is set once the worker is done; a null pointer would mean nothing was
    // started.
    std::shared_ptr<const std::atomic<bool>> finished = handler_->exportMetadata(all);
    ASSERT_TRUE(finished);
    // The written notification names the folder, not the list file, and may arrive after the flag
    // is set, so the test waits for both.
    ASSERT_TRUE(spinUntil([&] {
        return *finished && std::find(written.begin(), written.end(), tree_.path()) != written.end();
    }));
    NotificationCenter::defaultCenter().removeObserver(&written);

    // An empty fixture would match missing files, which read as empty, hence the check.
    const std::string expected = contents(std::string(VISTEL_TEST_DATA_DIR) + "/a.plist");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(contents(tree_ / "a.plist"), expected);
    // b.jpg and b.tif: both lists, neither over the other.
    EXPECT_EQ(contents(tree_ / "b.plist"), expected);
    // The TIFF's list gets " 1" before the extension; its PixelWidth of 8 shows it is the TIFF's,
    // not a second copy of the JPEG's.
    ASSERT_TRUE(exists(tree_ / "b 1.plist"));
    std::optional<Value> tiffList = Value::fromXmlPropertyList(contents(tree_ / "b 1.plist"));
    ASSERT_TRUE(tiffList);
    EXPECT_EQ(tiffList->get("PixelWidth").toInt64(), 8);
    // c.plist was not the program's: untouched, the list went beside it.
    EXPECT_EQ(contents(tree_ / "c.plist"), "mine");
    EXPECT_EQ(contents(tree_ / "c 1.plist"), expected);
    EXPECT_FALSE(exists(tree_ / "notes.plist"));
    EXPECT_FALSE(exists(tree_ / "pipe.plist"));
    // The log names the existing file that was kept.
    EXPECT_TRUE(log.contains(tree_ / "c.plist exists"));

    // Exported again: each earlier export (the same keys) is replaced where it is; another
    // property list, or any other file, never is.
    copyPicture(tree_ / "d.jpg");
    // A different property list, with a key the export does not write, sits where d.jpg's list
    // would go.
    writeFile(tree_ / "d.plist", *Value::dictionary({{"Kept", Value(1)}}).toXmlPropertyList());
    const std::string keptList = contents(tree_ / "d.plist");
    // The same body as the first export from the DOCTYPE on but a different XML declaration, so
    // the bytes differ while the keys match; the export must rewrite it back to its exact form.
    writeFile(tree_ / "a.plist", "<?xml version=\"1.0\"?>" + expected.substr(expected.find("<!DOCTYPE")));
    // The five pictures again; the FIFO and notes.txt are left out this time.
    finished = handler_->exportMetadata(items({tree_ / "a.jpg", tree_ / "b.jpg", tree_ / "b.tif", tree_ / "c.jpg", tree_ / "d.jpg"}));
    ASSERT_TRUE(finished);
    // Only the flag is awaited here, with no written notification.
    ASSERT_TRUE(spinUntil([&] { return finished->load(); }));
    EXPECT_EQ(contents(tree_ / "a.plist"), expected);
    EXPECT_EQ(contents(tree_ / "b.plist"), expected);
    EXPECT_EQ(contents(tree_ / "c.plist"), "mine");
    EXPECT_EQ(contents(tree_ / "c 1.plist"), expected);
    EXPECT_EQ(contents(tree_ / "d.plist"), keptList);
    EXPECT_EQ(contents(tree_ / "d 1.plist"), expected);
    // No new numbered list appears where an earlier export already stands: a, b and c reuse
    // theirs, and d gets only " 1".
    for (const char* numbered : {"a 1.plist", "b 2.plist", "c 2.plist", "d 2.plist"})
        EXPECT_FALSE(exists(tree_ / numbered)) << numbered;
}

} // namespace
} // namespace vistel::test
