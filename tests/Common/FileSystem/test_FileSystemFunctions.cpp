// File services: records, starting operations, attributes and existence, the safe save
// (crash safety included) and the flat item list with permanent delete.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <thread>

#include "Common/FileSystem/FSObjectInfo.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "DefaultLevelLog.h"
#include "FileSystemFixtures.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/Log.h"
#include "TestSupport.h"

namespace vistel {
namespace {

using namespace std::chrono_literals;

// Installs fake camera services for the test's lifetime.
class ScopedCamera {
public:
    ScopedCamera()
    {
        CameraFileServices services;
        services.fileExists = [](const std::string& path) { return path == "ICA:/41/DSC0001.JPG"; };
        services.deviceAttached = [](const std::string& path) { return path == "ICA:/41"; };
        // This fake answers for every path. The paths the tests expect to have no attributes are
        // ones that fileExists rejects.
        services.fileAttributes = [](const std::string&) {
            return Value::dictionary({{"NSFileSize", Value(1234)}});
        };
        services.fileSize = [](const std::string& path) -> std::optional<std::uint64_t> {
            if (path == "ICA:/41/DSC0001.JPG")
                return 1234;
            return std::nullopt;
        };
        // Each deletion is recorded and reported as success (status 0), so the tests can check
        // which camera paths were deleted.
        services.deleteObject = [this](const std::string& path) {
            deleted.push_back(path);
            return StatusCode(0);
        };
        services.mountPoint = [](const std::string&) { return std::string("ICA:/41"); };
        // The fake only records the source and reports 0. The destination, name, record, callback,
        // interval and context are ignored, so no transfer really runs.
        services.startDownload = [this](const std::string& source, const std::string&,
                                        const std::optional<std::string>&, const Ref<FileOperationRecord>&,
                                        FSFileOperationStatusCallback, double, Ref<Object>) {
            downloads.push_back(source);
            return StatusCode(0);
        };
        setCameraFileServices(services);
    }
    // Installing empty services removes the fakes, so later tests see no camera.
    ~ScopedCamera() { setCameraFileServices({}); }

    std::vector<std::string> deleted;
    std::vector<std::string> downloads;
};

// A fresh record holds an operation, has no error and is not canceled. The error and cancel flag
// set through the functions are read back from the record's dictionary. Release removes only the
// operation entry. A null Ref answers 0, false and nullptr instead of failing.
TEST(FileSystemFunctions, RecordCarriesOperationStatusAndCancelFlag)
{
    Ref<FileOperationRecord> record = FileSystemFunctions::createFileOperation();
    ASSERT_NE(FileSystemFunctions::fsFileOperation(record), nullptr);
    EXPECT_EQ(FileSystemFunctions::fileOperationError(record), 0);
    EXPECT_FALSE(FileSystemFunctions::isFileOperationIsCanceled(record));
    FileSystemFunctions::setFileOperationError(record, status::DiskFull);
    FileSystemFunctions::cancelFileOperation(record);
    const Value dictionary = record->dictionary();
    EXPECT_EQ(dictionary[errorCodeParamDictKey].toInt64(), status::DiskFull);
    EXPECT_TRUE(dictionary[fileOperationCancelFlag].toBool());
    EXPECT_TRUE(dictionary[fileOperationRefParamDictionary].isObject());
    FileSystemFunctions::releaseFileOperation(record);
    EXPECT_EQ(FileSystemFunctions::fsFileOperation(record), nullptr);
    EXPECT_FALSE(record->dictionary().contains(fileOperationRefParamDictionary));

    // A default Ref holds no record, so these calls exercise the null branch of each accessor.
    const Ref<FileOperationRecord> none;
    EXPECT_EQ(FileSystemFunctions::fileOperationError(none), 0);
    EXPECT_FALSE(FileSystemFunctions::isFileOperationIsCanceled(none));
    EXPECT_EQ(FileSystemFunctions::fsFileOperation(none), nullptr);
}

// The table covers every type tried on a local file (2, 3, 5 and the out-of-range -1) and types 1
// and 6 on the camera file, all refused with OperationNotSupported. Only types 0 and 4 on the
// camera file start, and each reaches the startDownload fake.
TEST(FileSystemFunctions, OnlyCopyTrashMoveAndRenameStart)
{
    test::ScratchFolder scratch;
    test::writeFile(scratch / "a.jpg", "a");
    ScopedCamera camera;
    struct Case {
        const char* source;
        std::int32_t type;
        StatusCode expected;
    };
    const std::string source = scratch / "a.jpg";
    for (const Case& c : {Case {source.c_str(), 2, status::OperationNotSupported},
                          Case {source.c_str(), 3, status::OperationNotSupported},
                          Case {source.c_str(), 5, status::OperationNotSupported},
                          Case {source.c_str(), -1, status::OperationNotSupported},
                          Case {"ICA:/41/DSC0001.JPG", 1, status::OperationNotSupported},
                          Case {"ICA:/41/DSC0001.JPG", 6, status::OperationNotSupported},
                          Case {"ICA:/41/DSC0001.JPG", 0, 0}, Case {"ICA:/41/DSC0001.JPG", 4, 0}}) {
        // The callback and context are null. The test reads nothing but the error stored in the
        // returned record, so refused and accepted starts are told apart by that error alone.
        Ref<FileOperationRecord> record = FileSystemFunctions::FSPathObjectsOperationAsyncEx(
            c.source, scratch.path().c_str(), std::nullopt, 0, nullptr, 0.1, nullptr, c.type);
        EXPECT_EQ(FileSystemFunctions::fileOperationError(record), c.expected) << c.source << " type " << c.type;
    }
    // There are two downloads, one for each accepted camera case, and both use the camera path as
    // their source.
    EXPECT_EQ(camera.downloads, (std::vector<std::string> {"ICA:/41/DSC0001.JPG", "ICA:/41/DSC0001.JPG"}));
    // The local file still holds its one byte "a", because no refused type reached the file
    // system.
    EXPECT_EQ(test::readFile(source), "a") << "refused operations touch nothing";
}

TEST(FileSystemFunctions, RenameRunsAndReportsOnTheSchedulingLoop)
{
    test::ScratchFolder scratch;
    test::writeFile(scratch / "a.jpg", "a");
    std::vector<std::uint32_t> stages;
    // finalError starts at 1 as a marker. The wait below ends once the completion stage stores any
    // other value, 0 for success, or after 30 s.
    StatusCode finalError = 1;
    Ref<FileOperationRecord> record = FileSystemFunctions::FSPathObjectsOperationAsyncEx(
        (scratch / "a.jpg").c_str(), scratch.path().c_str(), std::string("b.jpg"), 0,
        [&](FSFileOperation*, const char*, std::uint32_t stage, StatusCode error, const Value&, Object*) {
            stages.push_back(stage);
            if (stage == kFSOperationStageComplete)
                finalError = error;
        },
        0, nullptr, kFileOperationRename);
    ASSERT_EQ(FileSystemFunctions::fileOperationError(record), 0);
    // Reports are delivered on the loop the operation is scheduled with. Here that is this
    // thread's current loop, which the test turns itself below.
    FileSystemFunctions::fsFileOperation(record)->scheduleWithRunLoop(RunLoop::current());
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The loop turns in 10 ms slices so that finalError is rechecked between them. For example, a
    // rename that completes after 25 ms is seen after the third slice.
    while (finalError == 1 && std::chrono::steady_clock::now() < end)
        RunLoop::current()->runUntil(std::chrono::steady_clock::now() + 10ms);
    EXPECT_EQ(finalError, 0);
    // Only b.jpg remains, which shows the rename replaced the name and left no copy of a.jpg.
    EXPECT_EQ(test::namesIn(scratch.path()), std::set<std::string> {"b.jpg"});
}

TEST(FileSystemFunctions, AttributesAndExistenceOfVolumeAndCameraPaths)
{
    test::ScratchFolder scratch;
    // Mode 0640 is set explicitly so the NSFilePosixPermissions value can be compared exactly.
    test::writeFile(scratch / "photo.jpg", "12345", 0640);
    ::symlink("photo.jpg", (scratch / "link").c_str());
    ScopedCamera camera;

    const Value file = FileSystemFunctions::fileAttributesAtPath(scratch / "photo.jpg", false);
    EXPECT_EQ(file["NSFileType"].toString(), "NSFileTypeRegular");
    EXPECT_EQ(file["NSFileSize"].toInt64(), 5);
    EXPECT_EQ(file["NSFilePosixPermissions"].toInt64(), 0640);
    EXPECT_TRUE(file["NSFileModificationDate"].isDate());
    // With false the link itself is described. With true the link is followed to photo.jpg, a
    // regular file.
    EXPECT_EQ(FileSystemFunctions::fileAttributesAtPath(scratch / "link", false)["NSFileType"].toString(),
              "NSFileTypeSymbolicLink");
    EXPECT_EQ(FileSystemFunctions::fileAttributesAtPath(scratch / "link", true)["NSFileType"].toString(),
              "NSFileTypeRegular");
    EXPECT_EQ(FileSystemFunctions::fileAttributesAtPath("ICA:/41/DSC0001.JPG", false)["NSFileSize"].toInt64(), 1234);
    // A missing local file, a relative name and an unknown camera file all yield an empty
    // dictionary rather than an error.
    for (const std::string& none : {scratch / "missing", std::string("photo.jpg"), std::string("ICA:/41/X.JPG")})
        EXPECT_EQ(FileSystemFunctions::fileAttributesAtPath(none, false).size(), 0u) << none;

    struct Case {
        std::string path;
        bool exists;
        bool folder;
    };
    for (const Case& c : {Case {scratch / "photo.jpg", true, false}, Case {scratch.path(), true, true},
                          Case {scratch / "missing", false, false}, Case {"relative", false, false},
                          Case {"ICA:/41/DSC0001.JPG", true, false}, Case {"ICA:/41", true, true},
                          Case {"ICA:/42", false, true}, Case {"ICA:/41/GONE.JPG", false, false},
                          // A name without extension after the identifier is a file, not the root.
                          Case {"ICA:/41/README", false, false}}) {
        // folder is preset to the opposite of the expected answer. A match at the check below
        // therefore proves that fileExistsAtPath wrote it.
        bool folder = !c.folder;
        EXPECT_EQ(FileSystemFunctions::fileExistsAtPath(c.path, &folder), c.exists) << c.path;
        // For missing local paths the folder flag is not checked. Camera paths are checked even
        // when missing: ICA:/42 still reports a folder and ICA:/41/GONE.JPG a file, so for camera
        // paths the flag follows the path's shape.
        if (c.exists || c.path.rfind("ICA:", 0) == 0) {
            EXPECT_EQ(folder, c.folder) << c.path;
        }
    }
}

// Each character becomes one byte of the result, with no terminator added.
Value::Bytes bytesOf(const std::string& text) { return Value::Bytes(text.begin(), text.end()); }

// The safe-save tests count dot-named entries in the folder to detect temporary files left beside
// the target.
std::set<std::string> hiddenNames(const std::string& folder)
{
    std::set<std::string> hidden;
    for (const std::string& name : test::namesIn(folder))
        if (name[0] == '.')
            hidden.insert(name);
    return hidden;
}

TEST(FileSystemFunctions, SafeSaveReplacesContentsKeepsModeAndLeavesNoTemporaryFile)
{
    test::ScratchFolder scratch;
    const Value::Bytes data = bytesOf("new contents");
    // Null data and an empty path are both refused with FileWriteOutOfSpace, and neither creates
    // anything in the folder.
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "x", nullptr), status::FileWriteOutOfSpace);
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile("", &data), status::FileWriteOutOfSpace);
    EXPECT_TRUE(test::namesIn(scratch.path()).empty());

    // A save that works is nothing for the user's log (a batch writes thousands).
    test::DefaultLevelLog log;
    ASSERT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "new.xml", &data), 0);
    EXPECT_EQ(test::readFile(scratch / "new.xml"), "new contents");

    // The old file is longer and has mode 0604. The shorter new contents must replace it
    // completely rather than overwrite a prefix, and the mode must carry over to the new file.
    test::writeFile(scratch / "frame.xml", "old contents that are longer", 0604);
    ASSERT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "frame.xml", &data), 0);
    EXPECT_EQ(test::readFile(scratch / "frame.xml"), "new contents");
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits that the mode also holds.
    EXPECT_EQ(test::modeOf(scratch / "frame.xml") & 07777, 0604u);
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());

    const Value::Bytes empty;
    // Empty data is a valid save that truncates the file to zero bytes, unlike the null pointer
    // refused above.
    ASSERT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "frame.xml", &empty), 0);
    EXPECT_EQ(test::readFile(scratch / "frame.xml"), "");
    // None of the three successful saves wrote a line at the default log level.
    EXPECT_EQ(log.lines(), std::vector<std::string>());
}

TEST(FileSystemFunctions, SafeSaveOfANewFileLeavesWhatIsAtItsName)
{
    test::ScratchFolder scratch;
    const Value::Bytes data = bytesOf("new");
    SafeSaveOptions newFileOnly;
    newFileOnly.newFileOnly = true;
    test::writeFile(scratch / "taken.jpg", "someone else's", 0644);
    // With newFileOnly an existing name is refused with DuplicateName whether it is a file or a
    // folder, and what is there stays untouched. A free name is written normally.
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "taken.jpg", &data, newFileOnly), status::DuplicateName);
    EXPECT_EQ(test::readFile(scratch / "taken.jpg"), "someone else's");
    ::mkdir((scratch / "folder").c_str(), 0755);
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "folder", &data, newFileOnly), status::DuplicateName);
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "free.jpg", &data, newFileOnly), 0);
    EXPECT_EQ(test::readFile(scratch / "free.jpg"), "new");
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST(FileSystemFunctions, SafeSaveToleratesFileSystemsWithoutPermissions)
{
    test::ScratchFolder scratch;
    test::writeFile(scratch / "frame.xml", "old", 0644);
    const Value::Bytes data = bytesOf("new");
    // vfat answers EPERM to chmod; injected here because no vfat volume can be made in CI.
    ScopedAtomicWriteChmodFailure noChmod(EPERM);
    // With chmod failing with EPERM the save still succeeds, holds the new contents and leaves no
    // temporary file behind.
    ASSERT_EQ(FileSystemFunctions::writeNSDataToFile(scratch / "frame.xml", &data), 0);
    EXPECT_EQ(test::readFile(scratch / "frame.xml"), "new");
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
}

TEST(FileSystemFunctions, SafeSaveFailuresAnswerNonZeroAndKeepTheTarget)
{
    test::ScratchFolder scratch;
    const Value::Bytes data = bytesOf("new");
    {
        ScopedLogCapture log;
        // A missing parent folder makes the save fail and produces the FSPathMakeRef log line.
        EXPECT_NE(FileSystemFunctions::writeNSDataToFile(scratch / "missing/frame.xml", &data), 0);
        EXPECT_TRUE(log.contains("Can't create directory reference FSPathMakeRef for dir"));
    }
    ::mkdir((scratch / "folder").c_str(), 0755);
    // A folder at the target name is not replaced by a file, so the save answers nonzero.
    EXPECT_NE(FileSystemFunctions::writeNSDataToFile(scratch / "folder", &data), 0);

    test::ScopedTmpfs small; // 4 MiB
    if (!small.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    test::writeFile(small.path() + "/frame.xml", "old");
    // 8u << 20 is 8 MiB, twice the size of the 4 MiB volume, so the write must run out of space.
    // It answers DiskFull, keeps "old", and leaves frame.xml as the only entry.
    const Value::Bytes huge(8u << 20, 'x');
    EXPECT_EQ(FileSystemFunctions::writeNSDataToFile(small.path() + "/frame.xml", &huge), status::DiskFull);
    EXPECT_EQ(test::readFile(small.path() + "/frame.xml"), "old");
    EXPECT_EQ(test::namesIn(small.path()), std::set<std::string> {"frame.xml"});
}

// The contents of save number `counter`: the number first, then a filling tied to it, large
// enough that a save takes a while.
std::string savedContents(std::uint64_t counter)
{
    // For example, counter 27 gives "save 27\n" padded with 'b' (27 % 26 = 1) up to 256 << 10 =
    // 262144 bytes. resize fills only the added characters, so the header survives.
    std::string contents = "save " + std::to_string(counter) + "\n";
    contents.resize(256u << 10, static_cast<char>('a' + counter % 26));
    return contents;
}

// Saves run in a child that is killed at a random moment. After every kill the file must be
// exactly one whole save, and that save must be the last completed one or the one in flight.
TEST(FileSystemFunctions, SafeSaveSurvivesKillAtAnyPoint)
{
    test::ScratchFolder scratch;
    const std::string path = scratch / "frame.xml";
    test::writeFile(path, savedContents(0));
    // Shared with the children: the save in flight and the last one that completed.
    struct Progress {
        std::atomic<std::uint64_t> inFlight {0};
        std::atomic<std::uint64_t> completed {0};
    };
    // An anonymous MAP_SHARED mapping lets the counters written by each child stay visible to the
    // parent after the kill. A heap object would be a separate copy in each child.
    void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    // Placement new builds the two atomics inside the mapping, both starting at 0.
    Progress* progress = new (shared) Progress;
    // The fixed seed 7 makes the sequence of kill delays repeat from run to run.
    std::mt19937 random(7);
    const int rounds = test::scaled(40, 1000);
    std::size_t mostLeftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(test::killWhileWriting(
            [&] {
                // Each child starts one past the last completed save, so counters keep rising
                // across rounds and the number read back identifies a single save.
                for (std::uint64_t counter = progress->completed + 1;; ++counter) {
                    const std::string text = savedContents(counter);
                    const Value::Bytes data(text.begin(), text.end());
                    // inFlight is set before the write and completed after it succeeds, so a kill
                    // at any point leaves the file as one of those two saves.
                    progress->inFlight = counter;
                    if (FileSystemFunctions::writeNSDataToFile(path, &data) != 0)
                        ::_exit(3);
                    progress->completed = counter;
                }
            },
            // Kills come within 20 ms; on a busy machine, where no save may finish that fast,
            // the second half of the rounds waits longer until one has.
            std::chrono::microseconds(random() % (progress->completed == 0 && round >= rounds / 2 ? 500000 : 20000))));
        const std::string now = test::readFile(path);
        // The number is parsed after the 5 characters "save ", and strtoull stops at the newline.
        // Torn or mixed contents then fail the comparison with savedContents of that number.
        const std::uint64_t counter = std::strtoull(now.c_str() + 5, nullptr, 10);
        ASSERT_TRUE(now == savedContents(counter)) << "round " << round << ": " << now.size() << " bytes";
        ASSERT_TRUE(counter == progress->completed || counter == progress->inFlight)
            << "round " << round << ": save " << counter << " read back, last completed " << progress->completed
            << ", in flight " << progress->inFlight;
        // A killed save may leave its temporary file; the next save removes it, since no live
        // process holds it.
        mostLeftovers = std::max(mostLeftovers, hiddenNames(scratch.path()).size());
    }
    // At most one leftover existed at any time, so each save clears what the previous killed save
    // left.
    EXPECT_LE(mostLeftovers, 1u);
    EXPECT_GT(progress->completed.load(), 0u) << "no save completed";
    ::munmap(shared, sizeof(Progress));

    const Value::Bytes last = bytesOf("last");
    // A final save in the parent, with no child alive, removes the last leftover.
    ASSERT_EQ(FileSystemFunctions::writeNSDataToFile(path, &last), 0);
    EXPECT_TRUE(hiddenNames(scratch.path()).empty());
    EXPECT_EQ(test::readFile(path), "last");
}

std::vector<std::string> pathsOf(const std::vector<Ref<FSObjectInfo>>& items)
{
    std::vector<std::string> paths;
    // Paths are kept in list order, so comparing them checks the collection order as well as its
    // contents.
    for (const auto& item : items)
        paths.push_back(item->objectPath());
    return paths;
}

TEST(FSObjectInfo, CollectsContentsBeforeFoldersAndNeverFollowsLinks)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "outside").c_str(), 0755);
    test::writeFile(scratch / "outside/keep.jpg", "keep me");
    ::mkdir((scratch / "A").c_str(), 0755);
    test::writeFile(scratch / "A/f", std::string(10, 'f'));
    ::mkdir((scratch / "A/B").c_str(), 0755);
    test::writeFile(scratch / "A/B/g", std::string(20, 'g'));
    ::symlink("../outside", (scratch / "A/link").c_str());

    std::vector<Ref<FSObjectInfo>> items;
    // total starts at 5 and only file sizes are added: 5 + 10 (f) + 20 (g) = 35. Folders and the
    // link add nothing.
    std::uint64_t total = 5;
    FSObjectInfo::collectFolderItems(scratch / "A", &items, total);
    EXPECT_EQ(total, 35u);
    // Each folder comes after everything inside it, and the link appears as an item of its own
    // instead of being descended into.
    EXPECT_EQ(pathsOf(items), (std::vector<std::string> {scratch / "A/B/g", scratch / "A/B", scratch / "A/f",
                                                          scratch / "A/link", scratch / "A"}));
    // parentRef is the folder that holds the item. For the collected root A it is the scratch
    // folder above it.
    EXPECT_EQ(items[0]->parentRef().path, scratch / "A/B");
    EXPECT_EQ(items[1]->parentRef().path, scratch / "A");
    EXPECT_EQ(items[4]->parentRef().path, scratch.path());
    EXPECT_TRUE(items[1]->isFolder());
    EXPECT_EQ(items[1]->objectSize(), 0u);
    EXPECT_EQ(items[0]->objectSize(), 20u);
    EXPECT_EQ(items[0]->fsType(), 1);

    // Deleting in list order works because each folder is already empty when its turn comes.
    // Because the link itself is removed, outside/keep.jpg survives.
    for (const auto& item : items)
        ASSERT_EQ(item->deletePermanentlyFSObject(), 0) << item->objectPath();
    EXPECT_EQ(::access((scratch / "A").c_str(), F_OK), -1);
    EXPECT_EQ(test::readFile(scratch / "outside/keep.jpg"), "keep me");

    std::uint64_t unchanged = 7;
    ScopedLogCapture log;
    // A string that is not a path is only logged. The total stays at 7, and items still holds the
    // old entries, which are not checked.
    FSObjectInfo::collectFolderItems("not a path", &items, unchanged);
    EXPECT_EQ(unchanged, 7u);
    EXPECT_TRUE(log.contains("Unknown device path not a path"));
}

TEST(FSObjectInfo, DeleteRefusesAnObjectThatReplacedTheListedOne)
{
    test::ScratchFolder scratch;
    test::writeFile(scratch / "photo.jpg", "listed");
    std::vector<Ref<FSObjectInfo>> items;
    std::uint64_t total = 0;
    // The item records the object found at the path when it was collected.
    FSObjectInfo::collectFolderItems(scratch / "photo.jpg", &items, total);
    ASSERT_EQ(items.size(), 1u);
    test::writeFile(scratch / "other.jpg", "someone else's");
    ::rename((scratch / "other.jpg").c_str(), (scratch / "photo.jpg").c_str());
    // After another file is renamed over the listed one, deletion refuses with NoSuchObject and
    // the newcomer keeps its contents.
    EXPECT_EQ(items[0]->deletePermanentlyFSObject(), status::NoSuchObject);
    EXPECT_EQ(test::readFile(scratch / "photo.jpg"), "someone else's");
}

TEST(FSObjectInfo, CameraItemsAddToTheTotalAndDeleteOnTheDevice)
{
    ScopedCamera camera;
    std::vector<Ref<FSObjectInfo>> items;
    std::uint64_t total = 1000;
    FSObjectInfo::collectFolderItems("ICA:/41/DSC0001.JPG", &items, total);
    // 1000 + 1234 from the fake fileSize gives 2234.
    EXPECT_EQ(total, 2234u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->fsType(), 2);
    EXPECT_EQ(items[0]->objectPath(), "ICA:/41/DSC0001.JPG");
    // Deletion goes through the fake deleteObject, which records the camera path.
    EXPECT_EQ(items[0]->deletePermanentlyFSObject(), 0);
    EXPECT_EQ(camera.deleted, std::vector<std::string> {"ICA:/41/DSC0001.JPG"});
    // An unknown camera file and a non-camera path both yield an empty result.
    EXPECT_FALSE(FSObjectInfo::createWithICAStringPath("ICA:/41/GONE.JPG"));
    EXPECT_FALSE(FSObjectInfo::createWithICAStringPath("/not/camera"));
}

// Run as an unprivileged user by DeletesLockedItemsAfterUnlocking.
TEST(FSObjectInfo, DISABLED_LockedItemsAsUser)
{
    // The folder comes from the environment set by the parent test. Two items are expected: the
    // read-only photo first, then its read-only folder.
    const std::string root = std::getenv("VISTEL_FSOBJECT_FOLDER");
    std::vector<Ref<FSObjectInfo>> items;
    std::uint64_t total = 0;
    FSObjectInfo::collectFolderItems(root + "/locked", &items, total);
    ASSERT_EQ(items.size(), 2u);
    // The photo is locked and so is its folder, because the parent made them 0444 and 0555.
    EXPECT_TRUE(items[0]->isLocked());
    EXPECT_TRUE(items[0]->isParentLocked());
    EXPECT_TRUE(items[1]->isLocked());
    // Both deletions must succeed, and afterwards the locked folder is gone.
    for (const auto& item : items)
        ASSERT_EQ(item->deletePermanentlyFSObject(), 0) << item->objectPath();
    EXPECT_EQ(::access((root + "/locked").c_str(), F_OK), -1);
}

TEST(FSObjectInfo, DeletesLockedItemsAfterUnlocking)
{
    std::string why;
    if (!test::canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    // Mode 0755 lets the child traverse the scratch folder.
    test::ScratchFolder scratch(0755);
    ::chown(scratch.path().c_str(), 65534, 65534);
    ::mkdir((scratch / "locked").c_str(), 0755);
    test::writeFile(scratch / "locked/photo.jpg", "x", 0444);
    ::chown((scratch / "locked").c_str(), 65534, 65534);
    ::chown((scratch / "locked/photo.jpg").c_str(), 65534, 65534);
    ::chmod((scratch / "locked").c_str(), 0555);
    std::string log;
    test::TemporaryFolder logFolder("vistel-log");
    // The child runs the disabled test by name with VISTEL_FSOBJECT_FOLDER set to the scratch
    // path. Its output goes to nobody.log, and log is printed if it fails.
    EXPECT_TRUE(test::runAsNobody("FSObjectInfo.DISABLED_LockedItemsAsUser", "VISTEL_FSOBJECT_FOLDER", scratch.path(),
                                  logFolder / "nobody.log", log))
        << log;
}

} // namespace
} // namespace vistel
