// The folders the program keeps the user's files in: what counts as the user's own, what is
// made private, and what is refused.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/PrivateFolder.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

} // namespace

TEST(PrivateFolderTest, TheUsersFoldersAreMadePrivateAndOthersRefused)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "folders of another user need root";
    using Verdict = FolderOwnership::Verdict;
    test::TemporaryFolder folder;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        Verdict verdict;
        mode_t after; // the mode keepFolderPrivate leaves
    } cases[] = {
        {"open to all", 0777, ::geteuid(), Verdict::Own, 0700},
        {"readable by all", 0755, ::geteuid(), Verdict::Own, 0700},
        {"private", 0700, ::geteuid(), Verdict::Own, 0700},
        {"another user's", 0777, 65534, Verdict::AnotherUsers, 0777},
        {"another user's, private", 0700, 65534, Verdict::AnotherUsers, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        const FolderOwnership looked = folderOwnership(path);
        EXPECT_EQ(modeOf(path), c.mode); // only looked at
        const FolderOwnership kept = keepFolderPrivate(path);
        EXPECT_EQ(kept.verdict, c.verdict) << kept.why();
        EXPECT_EQ(bool(kept), c.verdict == Verdict::Own);
        EXPECT_EQ(kept.owner, c.owner);
        EXPECT_EQ(modeOf(path), c.after);
        EXPECT_EQ(looked.verdict, (c.mode & 022) != 0 && c.owner == ::geteuid() ? Verdict::OpenToOthers : c.verdict);
    }
    // A link to a folder of the user's is the folder; a file or nothing is no folder of its own.
    std::filesystem::create_directory_symlink(folder / "private", folder / "linked");
    EXPECT_TRUE(keepFolderPrivate(folder / "linked"));
    std::filesystem::create_directory_symlink(folder / "another user's", folder / "linked elsewhere");
    EXPECT_EQ(keepFolderPrivate(folder / "linked elsewhere").verdict, Verdict::AnotherUsers);
    std::ofstream(folder / "file") << "x";
    EXPECT_EQ(keepFolderPrivate(folder / "file").verdict, Verdict::NotAFolder);
    EXPECT_EQ(keepFolderPrivate(folder / "missing").verdict, Verdict::Missing);
    // A link another user made (in a shared temporary folder, say) leads nowhere of ours, even to
    // a private folder of the user's.
    std::filesystem::create_directory_symlink(folder / "private", folder / "another user's link");
    ASSERT_EQ(::lchown((folder / "another user's link").c_str(), 65534, 65534), 0);
    const FolderOwnership planted = keepFolderPrivate(folder / "another user's link");
    EXPECT_EQ(planted.verdict, Verdict::AnotherUsers);
    EXPECT_TRUE(planted.throughLink);
    EXPECT_EQ(planted.owner, 65534u);
}

// A folder reached through a link of the user's is the folder where the link leads: used when it
// is the user's own, but never changed, since the link may lead to any folder of the user's (the
// user's documents, which nobody asked to make private).
TEST(PrivateFolderTest, AFolderReachedThroughALinkIsNeverChanged)
{
    using Verdict = FolderOwnership::Verdict;
    test::TemporaryFolder folder;
    const struct {
        const char* name;
        mode_t mode;
        Verdict verdict;
    } cases[] = {
        {"readable by all", 0755, Verdict::Own},
        {"open to all", 0777, Verdict::OpenToOthers},
        {"private", 0700, Verdict::Own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = folder / c.name;
        const std::string link = folder / (std::string("link to ") + c.name);
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        std::filesystem::create_directory_symlink(target, link);
        const FolderOwnership kept = keepFolderPrivate(link);
        EXPECT_EQ(kept.verdict, c.verdict) << kept.why();
        EXPECT_TRUE(kept.throughLink);
        EXPECT_EQ(kept.mode, c.mode);
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(kept.closedToOthers(), c.mode == 0700);
    }
    std::filesystem::create_directory_symlink(folder / "gone", folder / "link to nothing");
    EXPECT_EQ(keepFolderPrivate(folder / "link to nothing").verdict, Verdict::NotAFolder);
}

// A folder the program keeps its files in is made when missing, with each missing one above it,
// private whatever the umask; without asking, nothing is made.
TEST(PrivateFolderTest, MissingFoldersAreMadePrivate)
{
    test::TemporaryFolder folder;
    const std::string deep = folder / "data/Zov Systems/Vistel";
    EXPECT_EQ(keepFolderPrivate(deep).verdict, FolderOwnership::Verdict::Missing);
    EXPECT_FALSE(std::filesystem::exists(folder / "data"));
    const mode_t umask = ::umask(0);
    const FolderOwnership made = keepFolderPrivate(deep, MakeFolder::IfMissing);
    ::umask(umask);
    EXPECT_TRUE(made.closedToOthers()) << made.why();
    for (const std::string& level : {folder / "data", folder / "data/Zov Systems", deep})
        EXPECT_EQ(modeOf(level), 0700) << level;
    EXPECT_TRUE(folderOwnership(folder / "config", MakeFolder::IfMissing));
    EXPECT_EQ(modeOf(folder / "config"), 0700);
}
