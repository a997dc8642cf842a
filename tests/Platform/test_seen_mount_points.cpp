// Folders a volume was mounted at: once bare, neither they nor anything below them is a
// destination, in whatever order the volume came and went; and a destination held since the
// choice tells whether its volume left or its folder left its path.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "MountNamespace.h"
#include "Platform/DestinationDevice.h"
#include "Platform/FileDescriptor.h"
#include "Platform/SeenMountPoints.h"
#include "TestSupport.h"

namespace vistel {
namespace {

// The mounts the tests make stay in this process's own mount namespace.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PrivateMountNamespace);

// A tmpfs mounted at a folder of `parent` named `name`, detached lazily on request (as a pulled
// stick is: its bare folder stays) or at the end.
class Stick {
public:
    Stick(const std::string& parent, const std::string& name)
        : path_(parent + "/" + name)
    {
        std::filesystem::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~Stick() { pull(); }
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;
    bool mounted() const { return mounted_; }
    void pull()
    {
        if (mounted_)
            mounted_ = ::umount2(path_.c_str(), MNT_DETACH) != 0;
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool mounted_ = false;
};

#define REQUIRE_MOUNTED(stick)                                                                                        \
    if (!(stick).mounted())                                                                                           \
    VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here (needs CAP_SYS_ADMIN)"

std::string leftOf(const std::string& path)
{
    const std::optional<LeftMountPoint> left = leftMountPointOf(path);
    return left ? left->mountPoint + " " + left->volumeName : "none";
}

TEST(SeenMountPoints, TheSystemsMountTableNamesItsMountPoints)
{
    const std::string fstab = "# <file system> <mount point> <type>\n"
                              "UUID=1234 / ext4 defaults 0 1\n"
                              "  # indented comment\n"
                              "/dev/sdb1\t/mnt/usb stick\tvfat noauto,user 0 0\n"
                              "/dev/sdc1 /media/My\\040Card// exfat noauto 0 0\n"
                              "/swapfile none swap sw 0 0\n"
                              "/dev/sdd1 /srv/x/../backup ext4 noauto 0 0\n"
                              "server:/export relative nfs defaults 0 0\n"
                              "lonely\n";
    EXPECT_EQ(mountPointsOfFstab(fstab), (std::vector<std::string> {"/mnt/usb", "/media/My Card", "/srv/backup"}));
    EXPECT_EQ(mountTableFieldUnescaped("a\\040b\\134c\\9"), "a b\\c\\9");
}

// A stick mounted and noted, then pulled: its bare folder and everything below it, named as it
// is or through a link, is the folder the stick left, with the stick's name; what lies beside
// it or on a volume mounted inside the bare folder since is not; another stick at the same
// place is mounted there.
TEST(SeenMountPoints, APulledSticksFolderAndAllBelowItAreLeft)
{
    test::TemporaryFolder media;
    Stick stick(media.path(), "STICK");
    REQUIRE_MOUNTED(stick);
    noteMountPoint(stick.path(), "My Stick");
    std::filesystem::create_directory_symlink(stick.path(), media / "link");
    std::filesystem::create_directory(stick / "out");
    EXPECT_EQ(leftOf(stick / "out"), "none") << "mounted";

    stick.pull();
    const std::string left = stick.path() + " My Stick";
    for (const std::string& path : {stick.path(), stick / "out", stick / "out/new/deeper", media / "link",
                                    media / "link/out", stick.path() + "/../STICK/out"})
        EXPECT_EQ(leftOf(path), left) << path;
    for (const std::string& path : {media.path(), media / "STICKS", media / "other"})
        EXPECT_EQ(leftOf(path), "none") << path;

    Stick inside(stick.path(), "inner");
    REQUIRE_MOUNTED(inside);
    EXPECT_EQ(leftOf(inside / "x"), "none") << "on a volume mounted inside the bare folder";
    EXPECT_EQ(leftOf(stick / "out"), left);
    inside.pull();

    Stick again(media.path(), "STICK");
    REQUIRE_MOUNTED(again);
    EXPECT_EQ(leftOf(again / "out"), "none") << "another stick mounted there";
}

// Only a folder that is the root of a mount when noted is noted (a mount table a test makes up
// names folders nothing is mounted at); the mounts on the way to a folder shown are noted
// without a name, and the system's table names folders never mounted this run.
TEST(SeenMountPoints, WhatIsNotedAndWhatTheSystemsTableNames)
{
    test::TemporaryFolder media;
    std::filesystem::create_directory(media / "never");
    noteMountPoint(media / "never", "Never");
    EXPECT_EQ(leftOf(media / "never/x"), "none");

    Stick shown(media.path(), "SHOWN");
    REQUIRE_MOUNTED(shown);
    noteMountPointsOnTheWay(shown / "DCIM/100");
    shown.pull();
    EXPECT_EQ(leftOf(shown / "DCIM"), shown.path() + " SHOWN");

    const ScopedSystemMountTable table("/dev/sdb1 " + (media / "usb") + " vfat noauto,user 0 0\n");
    std::filesystem::create_directory(media / "usb");
    EXPECT_EQ(leftOf(media / "usb/pictures"), media / "usb" + " usb");
    Stick mounted(media.path(), "usb");
    REQUIRE_MOUNTED(mounted);
    EXPECT_EQ(leftOf(media / "usb/pictures"), "none");
}

// A destination chosen in the folder a stick left is refused from the start and makes nothing;
// one held on a stick that is pulled afterwards is refused as its volume left; one whose folder
// is renamed or replaced by a link while its stick stays is refused as a folder that left its
// path, and never made again under its old name; the folders the user asked to be made are made.
TEST(DestinationDevice, TellsAVolumeThatLeftFromAFolderThatLeftItsPath)
{
    test::TemporaryFolder media;
    Stick stick(media.path(), "STICK");
    REQUIRE_MOUNTED(stick);
    noteMountPoint(stick.path(), "STICK");
    std::filesystem::create_directory(stick / "out");

    const DestinationDevice asked(stick / "out/new/deeper");
    FileDescriptor opened;
    EXPECT_EQ(asked.openFolder(opened), status::NoError);
    EXPECT_TRUE(std::filesystem::is_directory(stick / "out/new/deeper")) << "the folders asked for";

    const DestinationDevice renamed(stick / "out");
    std::filesystem::rename(stick / "out", stick / "renamed");
    EXPECT_EQ(renamed.check(), status::DestinationMoved);
    EXPECT_EQ(renamed.openFolder(opened), status::DestinationMoved);
    EXPECT_FALSE(std::filesystem::exists(stick / "out")) << "made again under its old name";

    std::filesystem::create_directory(stick / "linked");
    const DestinationDevice linked(stick / "linked");
    std::filesystem::remove(stick / "linked");
    std::filesystem::create_directory_symlink(media.path(), stick / "linked");
    EXPECT_EQ(linked.check(), status::DestinationMoved);

    const DestinationDevice held(stick / "renamed");
    stick.pull();
    EXPECT_EQ(held.check(), status::NoSuchVolume);
    EXPECT_EQ(held.openFolder(opened), status::NoSuchVolume);

    const DestinationDevice chosenBare(stick / "out");
    ASSERT_TRUE(chosenBare.leftMountPoint());
    EXPECT_EQ(chosenBare.leftMountPoint()->volumeName, "STICK");
    EXPECT_EQ(chosenBare.check(), status::NoSuchVolume);
    EXPECT_EQ(chosenBare.openFolder(opened), status::NoSuchVolume);
    EXPECT_TRUE(std::filesystem::is_empty(stick.path())) << "the bare folder";
}

} // namespace
} // namespace vistel
