// An icon theme's index.theme: its folders with their sizes, and the bounds that keep sizes from
// a file out of overflowing arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "Common/Icons/IconThemeIndex.h"
#include "IconsTestSupport.h"

namespace vistel {
namespace {

std::string folderText(const ThemeDirectory& directory)
{
    static const char* const types[] = {"Fixed", "Scalable", "Threshold"};
    return directory.subdir + " " + std::to_string(directory.size) + "@" + std::to_string(directory.scale) + " "
        + types[int(directory.type)] + " " + std::to_string(directory.minSize) + "-" + std::to_string(directory.maxSize)
        + " ~" + std::to_string(directory.threshold);
}

TEST(IconThemeIndex, ReadsFoldersWithinTheirBoundsAndLeavesOutTheRest)
{
    const struct {
        const char* group; // the folder's lines
        const char* read;  // "" when the folder is left out
    } cases[] = {
        {"Size=16\nType=Fixed", "16@1 Fixed 16-16 ~2"},
        {"Size=64\nType=Scalable\nMinSize=8\nMaxSize=512", "64@1 Scalable 8-512 ~2"},
        {"Size=32\nThreshold=4", "32@1 Threshold 32-32 ~4"},
        {"Size=65535", "65535@1 Threshold 65535-65535 ~2"},
        {"Size=16\nScale=0", "16@1 Threshold 16-16 ~2"},     // a scale below 1 is 1
        {"Size=16\nMinSize=small", "16@1 Threshold 16-16 ~2"}, // not a number: as if missing
        {"Size=0", ""},
        {"Size=-16", ""},
        {"Size=big", ""},
        {"Size=65536", ""},
        {"Size=2147483647", ""},
        {"Size=16\nScale=64", "16@64 Threshold 16-16 ~2"},
        {"Size=16\nScale=65", ""},
        {"Size=16\nScale=1073741824", ""},
        {"Size=16\nThreshold=2147483647", ""},
        {"Size=16\nMinSize=-2147483648", ""},
        {"Size=16\nMaxSize=99999999999", ""},
    };
    std::string text = "[Icon Theme]\nInherits=hicolor, gnome\nDirectories=";
    for (std::size_t index = 0; index < std::size(cases); ++index)
        text += (index ? ",d" : "d") + std::to_string(index);
    text += "\n";
    for (std::size_t index = 0; index < std::size(cases); ++index)
        text += "\n[d" + std::to_string(index) + "]\n" + cases[index].group + "\n";
    test::TemporaryFolder folder("vistel-theme-index");
    const std::string path = folder.path() + "/index.theme";
    test::writeText(path, text);

    const std::optional<ThemeIndex> read = readThemeIndex(path);
    ASSERT_TRUE(read);
    const ThemeIndex& index = *read;
    EXPECT_EQ(index.inherits, (std::vector<std::string> {"hicolor", "gnome"}));
    std::vector<std::string> folders;
    for (const ThemeDirectory& directory : index.directories)
        folders.push_back(folderText(directory));
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < std::size(cases); ++index)
        if (*cases[index].read)
            expected.push_back("d" + std::to_string(index) + " " + cases[index].read);
    EXPECT_EQ(folders, expected);
}

// The text as index files are written: comments, line ends of either kind, spaces around "=",
// groups in any order, a folder listed twice; what lies outside the listed groups counts for
// nothing.
TEST(IconThemeIndex, ReadsTheTextAsThemesWriteIt)
{
    const ThemeIndex index = parseThemeIndex("Size=99\n# a comment\r\n[16x16/apps]\r\nSize = 16\r\nType=Fixed\r\n"
                                             "[Icon Theme]\nName=Mine\nDirectories= 16x16/apps , ,32x32/apps,16x16/apps\n"
                                             "Inherits=Adwaita\n\n[elsewhere]\nDirectories=other\n"
                                             "[32x32/apps]\n  Size=32\n[32x32/apps]\nScale=2\n[broken\nSize=8\n");
    std::vector<std::string> folders;
    for (const ThemeDirectory& directory : index.directories)
        folders.push_back(folderText(directory));
    EXPECT_EQ(folders, (std::vector<std::string> {"16x16/apps 16@1 Fixed 16-16 ~2", "32x32/apps 32@2 Threshold 32-32 ~2"}));
    EXPECT_EQ(index.inherits, (std::vector<std::string> {"Adwaita"}));
}

} // namespace
} // namespace vistel
