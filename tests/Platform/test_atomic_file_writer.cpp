// The one file writer: modes and owners kept, failures that leave the target alone, and the
// sweep of temporary files that killed writers left behind.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "Platform/AbandonedItems.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/FolderListing.h"

using namespace vistel;
using vistel::test::snapshot;

namespace {

// Keeps only the names isAtomicWriteTemporaryName accepts, so a test can prove no temporary file
// was left even when other files share the folder.
std::set<std::string> temporaryNamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const std::string& name : test::namesIn(folder))
        if (isAtomicWriteTemporaryName(name))
            names.insert(name);
    return names;
}

} // namespace

// The same checks run for both replacement strategies, so Rename and Exchange must agree: a new
// file gets 0666 less the umask, and a replaced one keeps whatever mode it had.
TEST(AtomicFileWriter, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode)
{
    EXPECT_EQ(processUmask(), test::currentUmask());
    test::ScratchFolder scratch;
    for (const FileReplacement replacement : {FileReplacement::Rename, FileReplacement::Exchange}) {
        AtomicWriteOptions options;
        options.replacement = replacement;
        const std::string path = scratch / "picture.jpg";
        ::unlink(path.c_str());
        // The unlink just above makes each pass start with no file, so this write creates one. The
        // result also reports the temporary name the bytes went through.
        const AtomicWriteResult created = writeFileAtomically(path, "first", options);
        ASSERT_TRUE(created) << created.cause;
        EXPECT_EQ(test::modeOf(path), 0666 & ~processUmask());
        EXPECT_TRUE(isAtomicWriteTemporaryName(created.temporaryName)) << created.temporaryName;

        // 02604 includes the setgid bit and an unusual permission set, so a replacement that
        // rebuilt the mode from the umask would fail the check below.
        ASSERT_EQ(::chmod(path.c_str(), 02604), 0);
        const AtomicWriteResult replaced = writeFileAtomically(path, "second, longer", options);
        ASSERT_TRUE(replaced) << replaced.cause;
        EXPECT_EQ(test::readFile(path), "second, longer");
        EXPECT_EQ(test::modeOf(path), 02604u);
        ASSERT_TRUE(writeFileAtomically(path, ""));
        EXPECT_EQ(test::readFile(path), "");
        // Three writes leave only the target, so neither strategy leaks a temporary file on
        // success.
        EXPECT_EQ(test::namesIn(scratch.path()), std::set<std::string> {"picture.jpg"});
    }
    AtomicWriteOptions privateFile;
    // newFileMode replaces 0666 as the base for new files; the umask is still applied to it.
    privateFile.newFileMode = 0600;
    ASSERT_TRUE(writeFileAtomically(scratch / "private.plist", "x", privateFile));
    EXPECT_EQ(test::modeOf(scratch / "private.plist"), 0600 & ~processUmask());
}

TEST(AtomicFileWriter, ReplacedFileKeepsItsOwnerWherePermitted)
{
    // Giving a file to uid and gid 65534 needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "needs root to give a file another owner";
    test::ScratchFolder scratch;
    test::writeFile(scratch / "shared.xml", "old", 0640);
    ASSERT_EQ(::chown((scratch / "shared.xml").c_str(), 65534, 65534), 0);
    // The new bytes arrive through a fresh file, so owner, group and mode must be carried over for
    // the checks below to pass.
    ASSERT_TRUE(writeFileAtomically(scratch / "shared.xml", "new"));
    struct stat info {};
    ASSERT_EQ(::stat((scratch / "shared.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// By default a symbolic link at the path is written through: the link stays a link, and its target
// gets the new bytes with its mode kept.
TEST(AtomicFileWriter, ALinkIsWrittenThroughAndStays)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "real").c_str(), 0755);
    test::writeFile(scratch / "real/prefs.plist", "old", 0600);
    ASSERT_EQ(::symlink("real/prefs.plist", (scratch / "prefs.plist").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(scratch / "prefs.plist", "new"));
    EXPECT_EQ(snapshot(scratch / "prefs.plist"), "link to real/prefs.plist");
    EXPECT_EQ(test::readFile(scratch / "real/prefs.plist"), "new");
    EXPECT_EQ(test::modeOf(scratch / "real/prefs.plist"), 0600u);
    // The temporary file is made beside the link's target, and none may remain there.
    EXPECT_TRUE(temporaryNamesIn(scratch / "real").empty());
}

TEST(AtomicFileWriter, ALinkAtANameTheWriterChoseIsReplacedAndItsTargetKept)
{
    // What the link points to: a file, a folder, nothing. Each stays as it was; the name then
    // holds a regular file with the new bytes, and no temporary file is left beside the
    // target (it was made beside the name).
    test::ScratchFolder scratch;
    ::mkdir((scratch / "volume").c_str(), 0755);
    ::mkdir((scratch / "outside").c_str(), 0755);
    test::writeFile(scratch / "outside/sentinel", "precious", 0600);
    // Each case points the same name at a different kind of target; the file target is tried with
    // both replacement strategies.
    const struct {
        const char* name;
        const char* target;
        bool newFileOnly;
        FileReplacement replacement;
    } cases[] = {
        {"to a file", "../outside/sentinel", false, FileReplacement::Rename},
        {"to a file, exchanged", "../outside/sentinel", false, FileReplacement::Exchange},
        {"to a folder", "../outside", false, FileReplacement::Rename},
        {"to nothing", "../outside/missing", false, FileReplacement::Rename},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = scratch / "volume/out.jpg";
        ::unlink(name.c_str());
        ASSERT_EQ(::symlink(c.target, name.c_str()), 0);
        const std::string outsideBefore = snapshot(scratch / "outside");
        AtomicWriteOptions options;
        // Replace makes the link itself the item replaced, instead of a path to follow.
        options.linkAtPath = LinkAtPath::Replace;
        options.replacement = c.replacement;
        // The link existed before the write began, so keepItemCreatedMeanwhile must not stop its
        // replacement.
        options.keepItemCreatedMeanwhile = true;
        const AtomicWriteResult result = writeFileAtomically(name, "new", options);
        ASSERT_TRUE(result) << result.cause;
        // snapshot prints the mode in decimal. A new file gets 0666 less the umask, and the
        // sentinel's 0600 appears as 384 below.
        EXPECT_EQ(snapshot(name), "file " + std::to_string(0666 & ~processUmask()) + ": new");
        EXPECT_EQ(snapshot(scratch / "outside"), outsideBefore);
        EXPECT_EQ(snapshot(scratch / "outside/sentinel"), "file 384: precious");
        EXPECT_TRUE(temporaryNamesIn(scratch / "outside").empty());
    }
    // A new file only: the link is an item like any other, left as it is.
    const std::string name = scratch / "volume/new.jpg";
    ASSERT_EQ(::symlink("../outside/sentinel", name.c_str()), 0);
    AtomicWriteOptions newOnly;
    newOnly.linkAtPath = LinkAtPath::Replace;
    newOnly.newFileOnly = true;
    // With newFileOnly, any item already at the name, a link included, fails the write with
    // EEXIST.
    EXPECT_EQ(writeFileAtomically(name, "new", newOnly).error, EEXIST);
    EXPECT_EQ(snapshot(name), "link to ../outside/sentinel");
    EXPECT_EQ(test::readFile(scratch / "outside/sentinel"), "precious");
}

// confinedTo bounds every folder on the path. A link below the root gives ELOOP, and leaving the
// root through ".." or an outside path gives EXDEV. Each refusal is reported at the Folder step.
TEST(AtomicFileWriter, AConfinedWriteFollowsNoLinkBelowItsFolder)
{
    test::ScratchFolder scratch;
    const std::string root = scratch / "volume";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/album").c_str(), 0755);
    ::mkdir((scratch / "outside").c_str(), 0755);
    ASSERT_EQ(::symlink("../outside", (root + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside", (root + "/album/deeper").c_str()), 0);
    test::writeFile(root + "/file", "a file, not a folder");
    const struct {
        const char* path;
        int error; // 0: written
    } cases[] = {
        {"/volume/a.jpg", 0},
        {"/volume/album/./b.jpg", 0},
        {"/volume/linked/c.jpg", ELOOP},
        {"/volume/album/deeper/d.jpg", ELOOP},
        {"/volume/album/../../outside/e.jpg", EXDEV},
        {"/outside/f.jpg", EXDEV},
        {"/volume/file/g.jpg", ENOTDIR},
        {"/volume/missing/h.jpg", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AtomicWriteOptions options;
        options.linkAtPath = LinkAtPath::Replace;
        options.confinedTo = root;
        // The path is joined as written, so "./" and ".." components reach the writer unresolved.
        const AtomicWriteResult result = writeFileAtomically(scratch.path() + c.path, "new", options);
        EXPECT_EQ(result.error, c.error) << result.cause;
        if (c.error != 0) {
            EXPECT_EQ(result.step, AtomicWriteStep::Folder);
        }
    }
    EXPECT_TRUE(test::namesIn(scratch / "outside").empty());
    // album holds only the one write that succeeded plus its own link, so refused writes left
    // nothing inside the root either.
    EXPECT_EQ(test::namesIn(root + "/album"), (std::set<std::string> {"b.jpg", "deeper"}));
}

// A name of NAME_MAX bytes must still be writable, so the temporary name cannot be built by
// appending to it and stays under 32 bytes. One byte more gives ENAMETOOLONG.
TEST(AtomicFileWriter, NamesUpToTheLimitFitWithTheirTemporaryFile)
{
    test::ScratchFolder scratch;
    const std::string longest = scratch / std::string(NAME_MAX, 'n');
    test::writeFile(longest, "old");
    const AtomicWriteResult result = writeFileAtomically(longest, "new");
    ASSERT_TRUE(result) << result.cause;
    EXPECT_EQ(test::readFile(longest), "new");
    EXPECT_LT(result.temporaryName.size(), 32u);
    const AtomicWriteResult tooLong = writeFileAtomically(longest + "x", "new");
    EXPECT_EQ(tooLong.error, ENAMETOOLONG) << tooLong.cause;
}

// Each failure leaves what was at the path as it was, leaves no temporary file, keeps errno
// for the caller and says what went wrong.
void expectRefused(const std::string& folder, const std::string& path, std::size_t bytes, int error,
                   const std::string& cause)
{
    // The path's state and the folder's names are taken before the attempt, so afterwards both can
    // be compared exactly.
    const std::string before = snapshot(path);
    const std::set<std::string> namesBefore = test::namesIn(folder);
    // errno is cleared so the check below proves the writer itself set it.
    errno = 0;
    const AtomicWriteResult result = writeFileAtomically(path, std::string(bytes, 'x'));
    EXPECT_EQ(errno, error) << path;
    EXPECT_EQ(result.error, error) << result.cause;
    EXPECT_NE(result.cause.find(cause), std::string::npos) << result.cause;
    EXPECT_NE(result.cause.find(path), std::string::npos) << result.cause;
    EXPECT_EQ(snapshot(path), before);
    EXPECT_EQ(test::namesIn(folder), namesBefore);
}

TEST(AtomicFileWriter, RefusalsLeaveTheTargetAndNoTemporaryFile)
{
    test::ScratchFolder scratch;
    struct Case {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> setUp;
        int error;
        const char* cause;
    };
    // Each case builds a different obstacle at its path before writing: a non-empty folder, a
    // FIFO, a link to nothing and a missing parent folder.
    const Case cases[] = {
        {"folder", scratch / "folder.jpg",
         [](const std::string& path) {
             ::mkdir(path.c_str(), 0755);
             test::writeFile(path + "/inside.jpg", "kept");
         },
         EISDIR, "it is a folder"},
        {"fifo", scratch / "fifo.jpg", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, EINVAL, "it is a FIFO"},
        {"dangling", scratch / "dangling.jpg", [](const std::string& path) { ::symlink("missing/target.jpg", path.c_str()); }, ENOENT,
         "symbolic link to nothing"},
        {"no folder", scratch / "missing/picture.jpg", [](const std::string&) {}, ENOENT, "cannot open its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(c.path);
        expectRefused(scratch.path(), c.path, 10, c.error, c.cause);
    }

    {
        SCOPED_TRACE("mode change fails");
        test::writeFile(scratch / "old.jpg", "old");
        // While this object lives, the writer's mode change fails with EIO, and that failure must
        // leave the old file in place.
        ScopedAtomicWriteChmodFailure failingMode(EIO);
        expectRefused(scratch.path(), scratch / "old.jpg", 10, EIO, "cannot set its mode");
    }
    {
        SCOPED_TRACE("file system without permissions");
        // An EPERM from the mode change is not a failure: the write still succeeds.
        ScopedAtomicWriteChmodFailure vfat(EPERM); // what vfat answers; no such volume in CI
        ASSERT_TRUE(writeFileAtomically(scratch / "old.jpg", "new"));
        EXPECT_EQ(test::readFile(scratch / "old.jpg"), "new");
    }

    // The tmpfs holds 1 MiB, so writing 2 MiB must fail with ENOSPC and leave the old file whole.
    test::ScopedTmpfs small(0, "1m");
    if (!small.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here: " << std::strerror(small.error);
    SCOPED_TRACE("full disk");
    test::writeFile(small.path() + "/picture.jpg", "old");
    expectRefused(small.path(), small.path() + "/picture.jpg", 2u << 20, ENOSPC, "No space left on device");
}

constexpr const char* ReadOnlyFolderVariable = "VISTEL_WRITER_READ_ONLY_FOLDER";

TEST(AtomicFileWriter, ReadOnlyFolderRefusesAnUnprivilegedWriter)
{
    std::string why;
    if (!test::canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    // Others may read but not write this folder, while the file inside is writable by all. Only
    // the folder's permission can therefore block the replacement.
    test::ScratchFolder folder(0755); // root's: others may look, not write
    test::writeFile(folder / "picture.jpg", "old", 0666);
    test::ScratchFolder output(0777);
    std::string log;
    // The refusal check runs in a child process as an unprivileged user. It selects the disabled
    // UnprivilegedWriter tests and receives the folder through ReadOnlyFolderVariable, and its
    // output is shown on failure.
    EXPECT_TRUE(test::runAsNobody("UnprivilegedWriter.*", ReadOnlyFolderVariable, folder.path(), output / "log.txt", log))
        << log;
    EXPECT_EQ(test::readFile(folder / "picture.jpg"), "old");
}

// Disabled so a normal run skips it; it is meant to run only under runAsNobody, which supplies the
// folder.
TEST(UnprivilegedWriter, DISABLED_ReadOnlyFolder)
{
    const char* folder = std::getenv(ReadOnlyFolderVariable);
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(::geteuid(), 0u);
    expectRefused(folder, std::string(folder) + "/picture.jpg", 10, EACCES, "Permission denied");
}

TEST(AtomicFileWriter, OnlyUnheldTemporaryFilesAreSweptWhateverTheirAge)
{
    test::ScratchFolder scratch;
    // The sweep below shows the first three names count as temporary files; the .jpg name and the
    // hidden user file are left alone.
    const std::string killedLongAgo = ".vistel-tmp-0123456789";
    const std::string killedJustNow = ".vistel-tmp-abcdefghij";
    const std::string held = ".vistel-tmp-heldbyaliv";
    const std::string unrelated = ".vistel-tmp-notours.jpg";
    const std::string userFile = ".hidden-notes";
    for (const std::string& name : {killedLongAgo, killedJustNow, held, unrelated, userFile})
        test::writeFile(scratch / name, "leftover", 0400);
    // Only some files are aged, yet the fresh killedJustNow is swept as well, so age does not
    // decide.
    for (const std::string& name : {killedLongAgo, unrelated, userFile})
        test::makeOld(scratch / name);
    // A live writer holds its file's lock through its own open file.
    const int holder = ::open((scratch / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An exclusive flock marks the file as held by a live writer, so the sweep must skip it.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // A write into the folder sweeps it: both unheld temporary files go, while the held one and
    // the unrelated names stay.
    ASSERT_TRUE(writeFileAtomically(scratch / "picture.jpg", "new"));
    EXPECT_EQ(test::namesIn(scratch.path()), (std::set<std::string> {held, unrelated, userFile, "picture.jpg"}));
    ::close(holder);
    // Once the lock is released, the same file counts as abandoned and the next write removes it.
    ASSERT_TRUE(writeFileAtomically(scratch / "picture.jpg", "newer"));
    EXPECT_EQ(test::namesIn(scratch.path()), (std::set<std::string> {unrelated, userFile, "picture.jpg"}));
}

// A temporary file being made (its writer holds the folder between making the file and taking
// its lock) is never taken for abandoned; the sweep waits, then goes by age alone.
TEST(AtomicFileWriter, ATemporaryFileBeingMadeIsLeftAlone)
{
    test::ScratchFolder scratch;
    const FileDescriptor folder(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // While this ItemMaking on the folder's descriptor exists, the sweep removes nothing and
    // returns 0.
    std::optional<ItemMaking> making(std::in_place, folder.get());
    const std::string made = ".vistel-tmp-beingmade0";
    test::writeFile(scratch / made, "", 0600);
    EXPECT_EQ(sweepAbandonedItems(folder.get(), isAtomicWriteTemporaryName), 0);
    EXPECT_EQ(test::namesIn(scratch.path()), (std::set<std::string> {made}));
    // Made, but never locked: its writer is gone.
    making.reset();
    // After reset the unlocked file is swept and the count is 1.
    EXPECT_EQ(sweepAbandonedItems(folder.get(), isAtomicWriteTemporaryName), 1);
    EXPECT_TRUE(test::namesIn(scratch.path()).empty());
}
