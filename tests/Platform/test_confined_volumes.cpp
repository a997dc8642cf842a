// Paths on a removable volume resolve only on the volume: links that stay on it are followed,
// those that lead off it (absolute, ".." above its mount point) are not, and the one that does
// is named. Off the registry, links resolve as usual.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/ConfinedVolumes.h"
#include "Platform/FolderListing.h"
#include "TestSupport.h"

using namespace vistel;

TEST(ConfinedVolumes, LinksAreFollowedOnlyWhileTheyStayOnTheVolume)
{
    test::TemporaryFolder folder;
    const std::string volume = folder / "STICK";
    const std::string outside = folder / "home";
    std::filesystem::create_directories(volume + "/DCIM/100");
    std::filesystem::create_directories(outside);
    std::ofstream(volume + "/DCIM/100/a.jpg") << "stick";
    std::ofstream(outside + "/p.jpg") << "home";
    std::filesystem::create_symlink("DCIM/100", volume + "/latest");
    std::filesystem::create_symlink("../../DCIM/100/a.jpg", volume + "/DCIM/100/again.jpg");
    std::filesystem::create_symlink(outside, volume + "/absolute");
    std::filesystem::create_symlink("../home", volume + "/up");
    std::filesystem::create_symlink(outside + "/p.jpg", volume + "/IMG_0001.JPG");
    std::filesystem::create_symlink(volume + "/DCIM", volume + "/DCIM/100/self");

    const struct {
        std::string path;
        std::string leaving; // empty: the path stays on the volume
    } cases[] = {
        {volume + "/DCIM/100/a.jpg", ""},
        {volume + "/latest/a.jpg", ""},
        {volume + "/DCIM/100/again.jpg", ""},
        {volume + "/absolute/p.jpg", volume + "/absolute"},
        {volume + "/up/p.jpg", volume + "/up"},
        {volume + "/IMG_0001.JPG", volume + "/IMG_0001.JPG"},
        // A link back onto the volume by its absolute path leaves it as well: only where the
        // volume happens to be mounted would it name the volume again.
        {volume + "/DCIM/100/self/100/a.jpg", volume + "/DCIM/100/self"},
        {volume + "/../home/p.jpg", volume + "/.."},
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
            FileDescriptor opened;
            const int error = openOnItsVolume(c.path, O_RDONLY, opened);
            EXPECT_EQ(error, c.leaving.empty() ? 0 : EXDEV);
            EXPECT_EQ(bool(opened), c.leaving.empty());
        }
        // A missing item stays on the volume as far as it is reached.
        EXPECT_EQ(linkLeavingVolume(volume + "/DCIM/missing/x.jpg"), "");
        FileDescriptor missing;
        EXPECT_EQ(openOnItsVolume(volume + "/DCIM/missing", O_RDONLY | O_DIRECTORY, missing), ENOENT);
    }

    // Once the volume is gone from the registry, its paths resolve like any other.
    EXPECT_EQ(confiningVolumeOf(volume + "/DCIM"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(linkLeavingVolume(c.path), "");
        FileDescriptor opened;
        EXPECT_EQ(openOnItsVolume(c.path, O_RDONLY, opened), 0);
    }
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
