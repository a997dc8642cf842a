// The icon theme lookup and the desktop's file icons.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Common/Icons/IconTheme.h"
#include "Common/Icons/WorkspaceIcons.h"
#include "IconsTestSupport.h"
#include "ResidentMemory.h"

namespace vistel {
namespace {

// The size check comes first, so the subtraction cannot wrap below zero. Found paths are compared
// by their tail because the leading folders depend on where the theme lives.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each case gives a name, a size and the tail of the expected path. 20 goes to the 16 file because
// 16 is nearer than 48. 32 is 16 away from both files, and the tie goes to the larger one.
// "inherited" exists only in hicolor, which is reached through the fixture's Inherits chain. A
// name that climbs out with "..", and a size of 0, both find nothing.
TEST(IconTheme, LooksUpTheNearestSizeThroughTheInheritanceChain)
{
    test::FixtureTheme theme;
    struct Case {
        const char* name;
        int size;
        const char* expected; // suffix of the file, empty for none
    } cases[] = {
        {"both", 16, "/Fixture/16x16/apps/both.png"},
        {"both", 48, "/Fixture/48x48/apps/both.png"},
        {"both", 20, "/Fixture/16x16/apps/both.png"},
        {"both", 32, "/Fixture/48x48/apps/both.png"}, // a tie scales down from the larger file
        {"large-only", 256, "/Fixture/32x32/apps/large-only.png"},
        {"inherited", 64, "/hicolor/64x64/apps/inherited.png"},
        {"inherited", 16, "/hicolor/64x64/apps/inherited.png"},
        {"missing", 16, ""},
        {"../Fixture/16x16/apps/both", 16, ""},
        {"both", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string found = IconTheme::lookupIcon(c.name, c.size);
        // An empty expected literal has '\0' as its first character, which selects the branch
        // requiring an empty result.
        if (*c.expected)
            EXPECT_TRUE(endsWith(found, c.expected)) << c.name << " at " << c.size << ": " << found;
        else
            EXPECT_EQ(found, "") << c.name << " at " << c.size;
    }
    // The sizes come back in ascending order, one for each file found, including files found
    // through inheritance. A name with no file gives an empty vector rather than a failure.
    EXPECT_EQ(IconTheme::availableSizes("both"), (std::vector<int>{16, 48}));
    EXPECT_EQ(IconTheme::availableSizes("inherited"), (std::vector<int>{64}));
    EXPECT_TRUE(IconTheme::availableSizes("missing").empty());
}

TEST(IconTheme, LoadsAnIconIntoASquareOfTheSize)
{
    test::FixtureTheme theme;
    // No 32-pixel file exists, so the load takes the same tie as the lookup table and scales the
    // 48 file into a 32×32 square.
    const QImage icon = IconTheme::loadIcon("both", 32);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(QColor(icon.pixel(16, 16)), QColor(Qt::blue)); // drawn from the 48-pixel file
    // A missing name yields a null image, not a placeholder.
    EXPECT_TRUE(IconTheme::loadIcon("missing", 32).isNull());
}

// The user's icon folder comes first and may hold anything: an index or an icon that is a FIFO
// nobody writes or a gigabyte's hole is passed over at once, at no cost in memory; the theme's
// next folder answers.
TEST(IconTheme, WhatLiesInTheUsersFolderNeverHoldsALookUp)
{
    test::FixtureTheme theme;
    test::TemporaryFolder user;
    // The user's tree mirrors the theme's layout, so each bad entry sits exactly where the lookup
    // looks first.
    for (const char* folder : {"Fixture/48x48/apps", "hicolor/64x64/apps"})
        std::filesystem::create_directories(user / folder);
    // Opening a FIFO for reading blocks until a writer appears, and nothing ever writes this one.
    // A lookup that plainly opened it would hang.
    ASSERT_EQ(::mkfifo((user / "hicolor/index.theme").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((user / "Fixture/48x48/apps/both.png").c_str(), 0600), 0);
    // Each hole is created empty and then grown to 1 GiB without writing any data. Reading one
    // whole file would raise the peak resident size by about a gigabyte.
    for (const char* hole : {"Fixture/index.theme", "hicolor/64x64/apps/inherited.png"}) {
        std::ofstream(user / hole).flush();
        std::filesystem::resize_file(user / hole, 1ull << 30);
    }
    // The user's folder is listed first, so every bad entry is met before the theme's own files.
    IconTheme::setSearchPaths({user.path(), theme.iconsFolder()});
    // The peak is reset here so that VmHWM, read afterwards, measures only what the lookups and
    // loads add.
    ASSERT_TRUE(test::resetPeakResidentSize());
    const long before = test::statusKilobytes("VmRSS");
    // The results are held by shared_ptr and captured by value. Their storage then lives as long
    // as the callable does, even if the callable outlives this scope.
    auto found = std::make_shared<std::vector<std::string>>();
    auto drawn = std::make_shared<std::vector<bool>>();
    ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [found, drawn] {
        *found = {IconTheme::lookupIcon("both", 48), IconTheme::lookupIcon("inherited", 64)};
        *drawn = {!IconTheme::loadIcon("both", 48).isNull(), !IconTheme::loadIcon("inherited", 64).isNull()};
    }));
    // The limit is 64 × 1024 kB, which is 64 MiB. That is far below the 1,048,576 kB a full read
    // of either hole would add.
    EXPECT_LT(test::statusKilobytes("VmHWM") - before, 64 * 1024) << "kB more at the peak";
    ASSERT_EQ(found->size(), 2u);
    // The FIFO standing in for both.png is passed over, and the theme's own 48 file answers.
    EXPECT_EQ((*found)[0], theme.iconsFolder() + "/Fixture/48x48/apps/both.png");
    // The hole is the user's own icon, in the first folder: found, but not drawn.
    EXPECT_EQ((*found)[1], user / "hicolor/64x64/apps/inherited.png");
    EXPECT_EQ(*drawn, (std::vector<bool> {true, false}));
}

class DesktopIcons : public testing::Test {
protected:
    void SetUp() override
    {
        // When "folder" cannot be found at 32, the Adwaita theme is taken to be absent and every
        // test in the fixture is skipped.
        if (IconTheme::lookupIcon("folder", 32).empty())
            VISTEL_SKIP_UNAVAILABLE() << "the Adwaita icon theme is not installed";
        // The contents are not JPEG data, so any image icon must come from the file's name.
        test::writeText(folder_ / "photo.jpg", "not really a JPEG, named as one");
        ::mkdir((folder_ / "album").c_str(), 0755);
    }
    test::TemporaryFolder folder_;
};

TEST_F(DesktopIcons, FileAndFolderIconsAreDrawnOffscreen)
{
    const auto jpegIcon = WorkspaceIcons::iconRefForFile(folder_ / "photo.jpg");
    ASSERT_TRUE(jpegIcon);
    EXPECT_TRUE(jpegIcon->themeName == "image-jpeg" || jpegIcon->themeName == "image-x-generic") << jpegIcon->themeName;
    EXPECT_EQ(WorkspaceIcons::iconRefForFile(folder_ / "album")->themeName, "folder");
    // A path that does not exist gives an empty optional.
    EXPECT_FALSE(WorkspaceIcons::iconRefForFile(folder_ / "nothing here"));

    // Each icon's best representation at 32×32 is turned into pixels. A fully transparent centre
    // pixel marks a blank icon.
    for (const std::string& path : {folder_ / "photo.jpg", folder_ / "album"}) {
        Ref<MultiImage> icon = WorkspaceIcons::iconForFile(path);
        ASSERT_TRUE(icon) << path;
        ASSERT_FALSE(icon->representations().empty());
        const QImage drawn = icon->bestRepresentationForSize(QSizeF(32, 32))->cgImage()->toQImage();
        EXPECT_EQ(drawn.size(), QSize(32, 32));
        EXPECT_GT(qAlpha(drawn.pixel(16, 16)), 0) << path << " has a blank icon";
    }
}

TEST_F(DesktopIcons, IconsAreMadeOnWorkerThreads)
{
    Ref<MultiImage> icon;
    // The icon is made on a thread other than the test's own. Joining before reading `icon` orders
    // the worker's write before the checks.
    std::thread worker([&] { icon = WorkspaceIcons::iconForFile(folder_ / "photo.jpg"); });
    worker.join();
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->representations().empty());
}

TEST_F(DesktopIcons, FileTypesAndSpecialFolders)
{
    // A quoted four-character code, extensions in either case and a "public.jpeg" type all
    // resolve. An unknown extension still gets some icon.
    EXPECT_EQ(WorkspaceIcons::iconRefForFileType("'fldr'")->themeName, "folder");
    for (const char* type : {"jpg", "JPG", "public.jpeg"}) {
        const auto icon = WorkspaceIcons::iconRefForFileType(type);
        ASSERT_TRUE(icon) << type;
        EXPECT_TRUE(icon->themeName == "image-jpeg" || icon->themeName == "image-x-generic") << type;
    }
    EXPECT_TRUE(WorkspaceIcons::iconRefForFileType("an-extension-nobody-has"));

    // The pictures folder of a home without user-dirs configuration is ~/Pictures.
    const std::string home = folder_ / "home";
    ::mkdir(home.c_str(), 0755);
    ::mkdir((home + "/Pictures").c_str(), 0755);
    // HOME and XDG_CONFIG_HOME are saved first. A null XDG_CONFIG_HOME means it was unset, and it
    // is unset again afterwards rather than set to "".
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigValue = savedConfig ? savedConfig : "";
    setenv("HOME", home.c_str(), 1);
    // The config folder is never created, so no user-dirs.dirs exists and the default ~/Pictures
    // applies.
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    const auto pictures = WorkspaceIcons::iconRefForFile(home + "/Pictures");
    const auto homeIcon = WorkspaceIcons::iconRefForFile(home);
    // The environment is restored before any ASSERT. A failing ASSERT returns from the test and
    // would otherwise leave HOME pointing into the temporary folder.
    setenv("HOME", savedHome.c_str(), 1);
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(pictures && homeIcon);
    EXPECT_EQ(pictures->themeName, "folder-pictures");
    EXPECT_EQ(homeIcon->themeName, "user-home");
}

// A folder's icon never waits on user-dirs.dirs: the special folders come from the program's own
// reading of it (here a FIFO nobody writes: the default folders).
TEST_F(DesktopIcons, UserDirsNeverHoldsAFolderIcon)
{
    const std::string home = folder_ / "home";
    std::filesystem::create_directories(home + "/Pictures");
    std::filesystem::create_directories(folder_ / "config");
    // Reading this FIFO would block forever. The expected "folder-pictures" shows that the default
    // folders are used when nothing can be read from it.
    ASSERT_EQ(::mkfifo((folder_ / "config/user-dirs.dirs").c_str(), 0600), 0);
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigValue = savedConfig ? savedConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    auto icon = std::make_shared<std::optional<IconRef>>();
    // The result lives in a shared_ptr captured by value, for the same reason as in the
    // user-folder test. `ended` is checked only after the environment is restored.
    const bool ended = test::endsWithin(std::chrono::seconds(10), [icon, home] {
        *icon = WorkspaceIcons::iconRefForFile(home + "/Pictures");
    });
    setenv("HOME", savedHome.c_str(), 1);
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(ended);
    ASSERT_TRUE(*icon);
    EXPECT_EQ((*icon)->themeName, "folder-pictures");
}

} // namespace
} // namespace vistel
