// Paths on a removable volume resolve only on the volume: links that stay on it are followed
// (an absolute one too, when it names the volume by its mount point), those that lead off it
// (elsewhere by an absolute path, ".." above its mount point, into another file system mounted
// inside it) are not, and the part that does is named. A volume that went away leaves its bare
// mount-point folder, where nothing is made in its name. Off the registry, links resolve as
// usual.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "MountNamespace.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FolderListing.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PrivateMountNamespace);

} // namespace

TEST(ConfinedVolumes, LinksAreFollowedOnlyWhileTheyStayOnTheVolume)
{
    test::TemporaryFolder folder;
    const std::string volume = folder / "STICK";
    const std::string outside = folder / "home";
    std::filesystem::create_directories(volume + "/DCIM/100");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(folder / "STICK2");
    std::ofstream(volume + "/DCIM/100/a.jpg") << "stick";
    std::ofstream(outside + "/p.jpg") << "home";
    std::ofstream(folder / "STICK2/b.jpg") << "other stick";
    std::filesystem::create_symlink("DCIM/100", volume + "/latest");
    std::filesystem::create_symlink("../../DCIM/100/a.jpg", volume + "/DCIM/100/again.jpg");
    std::filesystem::create_symlink(outside, volume + "/absolute");
    std::filesystem::create_symlink("../home", volume + "/up");
    std::filesystem::create_symlink(outside + "/p.jpg", volume + "/IMG_0001.JPG");
    // Back onto the volume by its mount point, as a folder, a picture, and from inside.
    std::filesystem::create_symlink(volume + "/DCIM/100", volume + "/BACK");
    std::filesystem::create_symlink(volume + "/DCIM/100/a.jpg", volume + "/back.jpg");
    std::filesystem::create_symlink(volume + "/DCIM", volume + "/DCIM/100/self");
    std::filesystem::create_symlink(volume + "/", volume + "/top");
    // Names that only look like it: above the mount point again, another volume whose name
    // begins alike, a link back that then leads off.
    std::filesystem::create_symlink(volume + "/../home", volume + "/escape");
    std::filesystem::create_symlink(folder / "STICK2", volume + "/twin");
    std::filesystem::create_symlink(volume + "/up", volume + "/hop");
    std::filesystem::create_symlink(volume + "/loop", volume + "/loop");

    const struct {
        std::string path;
        int error;           // what an open answers on the volume
        std::string leaving; // the part that leads off
    } cases[] = {
        {volume + "/DCIM/100/a.jpg", 0, ""},
        {volume + "/latest/a.jpg", 0, ""},
        {volume + "/DCIM/100/again.jpg", 0, ""},
        {volume + "/absolute/p.jpg", EXDEV, volume + "/absolute"},
        {volume + "/up/p.jpg", EXDEV, volume + "/up"},
        {volume + "/IMG_0001.JPG", EXDEV, volume + "/IMG_0001.JPG"},
        {volume + "/../home/p.jpg", EXDEV, volume + "/.."},
        {volume + "/BACK/a.jpg", 0, ""},
        {volume + "/back.jpg", 0, ""},
        {volume + "/DCIM/100/self/100/a.jpg", 0, ""},
        {volume + "/top/DCIM/100/a.jpg", 0, ""},
        // ".." from a folder reached by a link is the folder's own parent.
        {volume + "/BACK/../100/a.jpg", 0, ""},
        {volume + "/escape/p.jpg", EXDEV, volume + "/escape"},
        {volume + "/twin/b.jpg", EXDEV, volume + "/twin"},
        {volume + "/hop/p.jpg", EXDEV, volume + "/hop"},
        {volume + "/loop", ELOOP, ""},
    };

    {
        ScopedConfinedVolume registered(volume);
        EXPECT_EQ(confiningVolumeOf(volume + "/DCIM"), volume);
        EXPECT_EQ(confiningVolumeOf(volume), volume);
        EXPECT_EQ(confiningVolumeOf(volume + "2/DCIM"), "") << "another volume whose name begins alike";
        EXPECT_EQ(confiningVolumeOf(outside + "/p.jpg"), "");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(linkLeavingVolume(c.path), c.leaving);
            const std::optional<VolumeExit> exit = wayOffItsVolume(c.path);
            EXPECT_EQ(exit.has_value(), !c.leaving.empty());
            if (exit) {
                EXPECT_EQ(exit->volume, volume);
                EXPECT_EQ(exit->mountedAt, "");
            }
            FileDescriptor opened;
            EXPECT_EQ(openOnItsVolume(c.path, O_RDONLY, opened), c.error);
            EXPECT_EQ(bool(opened), c.error == 0);
        }
        // What stays on the volume is the volume's own.
        FileDescriptor back;
        ASSERT_EQ(openOnItsVolume(volume + "/BACK/a.jpg", O_RDONLY, back), 0);
        char read[8] {};
        EXPECT_EQ(::read(back.get(), read, sizeof read), 5);
        EXPECT_STREQ(read, "stick");
        // A missing item stays on the volume as far as it is reached, and is made there.
        EXPECT_EQ(linkLeavingVolume(volume + "/DCIM/missing/x.jpg"), "");
        FileDescriptor missing;
        EXPECT_EQ(openOnItsVolume(volume + "/DCIM/missing", O_RDONLY | O_DIRECTORY, missing), ENOENT);
        FileDescriptor made;
        EXPECT_EQ(openOnItsVolume(volume + "/BACK/new.jpg", O_WRONLY | O_CREAT | O_EXCL, made), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(volume + "/DCIM/100/new.jpg"));
        EXPECT_EQ(openOnItsVolume(volume + "/escape/new.jpg", O_WRONLY | O_CREAT, made), EXDEV);
        EXPECT_FALSE(std::filesystem::exists(outside + "/new.jpg"));
    }

    // Once the volume is gone from the registry, its paths resolve like any other.
    EXPECT_EQ(confiningVolumeOf(volume + "/DCIM"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(linkLeavingVolume(c.path), "");
        FileDescriptor opened;
        EXPECT_EQ(openOnItsVolume(c.path, O_RDONLY, opened), c.error == ELOOP ? ELOOP : 0);
    }
}

// Another file system mounted in a folder of the volume is not the volume: nothing reaches it
// from the volume, whether by its path or by a link on the volume, and what leads there is
// named with the folder where it is mounted.
TEST(ConfinedVolumes, AFileSystemMountedInsideTheVolumeIsNotEntered)
{
    test::TemporaryFolder folder;
    const std::string volume = folder / "STICK";
    std::filesystem::create_directories(volume + "/DCIM/inner");
    test::ScopedTmpfs inner;
    if (!inner.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    ASSERT_EQ(::mount(inner.path().c_str(), (volume + "/DCIM/inner").c_str(), nullptr, MS_MOVE, nullptr), 0);
    inner.movedTo(volume + "/DCIM/inner");
    std::filesystem::create_directories(volume + "/DCIM/inner/sub");
    std::filesystem::create_symlink("DCIM/inner/sub", volume + "/into");
    std::filesystem::create_symlink(volume + "/DCIM/inner", volume + "/back");
    ScopedConfinedVolume registered(volume);

    const struct {
        std::string path;
        std::string part;
    } cases[] = {
        {volume + "/DCIM/inner", volume + "/DCIM/inner"},
        {volume + "/DCIM/inner/sub/new.jpg", volume + "/DCIM/inner"},
        {volume + "/into/new.jpg", volume + "/into"},
        {volume + "/back/new.jpg", volume + "/back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<VolumeExit> exit = wayOffItsVolume(c.path);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->part, c.part);
        EXPECT_EQ(exit->volume, volume);
        EXPECT_EQ(exit->mountedAt, volume + "/DCIM/inner");
        FileDescriptor opened;
        EXPECT_EQ(openOnItsVolume(c.path, O_RDONLY, opened), EXDEV);
        EXPECT_EQ(openOnItsVolume(c.path, O_WRONLY | O_CREAT, opened), EXDEV);
        EXPECT_FALSE(opened);
    }
    EXPECT_FALSE(writeFileAtomically(volume + "/DCIM/inner/sub/saved.jpg", std::string_view("picture")));
    EXPECT_TRUE(test::namesIn(volume + "/DCIM/inner/sub").empty());
    // The volume's own folders are reached as ever.
    FileDescriptor dcim;
    EXPECT_EQ(openOnItsVolume(volume + "/DCIM", O_RDONLY | O_DIRECTORY, dcim), 0);
    EXPECT_FALSE(wayOffItsVolume(volume + "/DCIM/new.jpg"));
}

// A volume pulled while registered (detached: the manager has not heard of it yet) leaves its
// bare mount-point folder on the file system below: nothing is opened or made there.
TEST(ConfinedVolumes, TheBareFolderOfAVolumeThatWentAwayIsNotWrittenIn)
{
    test::ScopedTmpfs card;
    if (!card.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string volume = card.path();
    std::filesystem::create_directories(volume + "/DCIM");
    ScopedConfinedVolume registered(volume);
    FileDescriptor opened;
    ASSERT_EQ(openOnItsVolume(volume + "/DCIM", O_RDONLY | O_DIRECTORY, opened), 0);
    ASSERT_EQ(::umount2(volume.c_str(), MNT_DETACH), 0);

    for (const std::string& path : {volume + "/new.jpg", volume + "/DCIM"}) {
        SCOPED_TRACE(path);
        FileDescriptor made;
        EXPECT_EQ(openOnItsVolume(path, O_WRONLY | O_CREAT, made), ENODEV);
        EXPECT_FALSE(made);
    }
    FileDescriptor root;
    EXPECT_EQ(openOnItsVolume(volume, O_RDONLY | O_DIRECTORY, root), ENODEV);
    EXPECT_FALSE(writeFileAtomically(volume + "/saved.jpg", std::string_view("picture")));
    EXPECT_TRUE(test::namesIn(volume).empty());
}

TEST(ConfinedVolumes, RegistrationsAreCountedAndTheLongestMountPointHoldsAPath)
{
    const std::string outer = "/media/user/CARD";
    const std::string inner = "/media/user/CARD/inner";
    confineVolume(outer);
    confineVolume(outer + "/");
    confineVolume(inner);
    EXPECT_EQ(confiningVolumeOf(inner + "/DCIM/a.jpg"), inner);
    EXPECT_EQ(confiningVolumeOf(outer + "/./DCIM"), outer);
    releaseConfinedVolume(outer);
    EXPECT_EQ(confiningVolumeOf(outer + "/DCIM"), outer) << "registered twice, released once";
    releaseConfinedVolume(outer);
    releaseConfinedVolume(inner);
    EXPECT_EQ(confiningVolumeOf(outer + "/DCIM"), "");
    EXPECT_EQ(confiningVolumeOf(inner), "");
    // The root and relative paths are never confined.
    confineVolume("/");
    confineVolume("media");
    EXPECT_EQ(confiningVolumeOf("/usr"), "");
    EXPECT_EQ(confiningVolumeOf("media/x"), "");
}

// Run by the exit test in a child process. The volume manager's thread registers and releases
// volumes until the process is gone: a step registered at exit before the first registration
// (so it runs after anything made by that registration would be destroyed) registers another
// volume, opens a folder on it and releases both.
TEST(ConfinedVolumes, DISABLED_RegisteredAtExit)
{
    std::atexit([] {
        const std::string volume = std::getenv("VISTEL_CONFINED_VOLUME");
        confineVolume(volume + "/other");
        FileDescriptor opened;
        const int error = openOnItsVolume(volume + "/DCIM", O_PATH | O_DIRECTORY, opened);
        releaseConfinedVolume(volume + "/other");
        releaseConfinedVolume(volume);
        std::printf("%s\n", error == 0 && confiningVolumeOf(volume + "/DCIM").empty() ? "registered at exit" : "nothing at exit");
        std::fflush(nullptr);
    });
    confineVolume(std::getenv("VISTEL_CONFINED_VOLUME"));
    std::fflush(nullptr);
    std::exit(EXIT_SUCCESS);
}

TEST(ConfinedVolumes, RegistrationsOutliveTheStaticObjectsDestroyedAtExit)
{
    test::TemporaryFolder folder;
    const std::string volume = folder / "STICK";
    std::filesystem::create_directories(volume + "/DCIM");
    const std::string output = folder / "child-output.txt";
    const test::TestProcessRun run = test::runTestProcess("ConfinedVolumes.DISABLED_RegisteredAtExit", output,
                                                          {"VISTEL_CONFINED_VOLUME=" + volume});
    EXPECT_TRUE(run.exitedZero) << run.ending << "\n" << run.output;
    EXPECT_NE(run.output.find("registered at exit"), std::string::npos) << run.output;
}
