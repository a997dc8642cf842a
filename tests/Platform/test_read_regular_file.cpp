// Reading a whole regular file: what is refused without being read, and the size limit.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include "Platform/RegularFile.h"
#include "Platform/StatusCodes.h"
#include "TestSupport.h"

using namespace vistel;

TEST(ReadRegularFileTest, ReadsFilesAndRefusesEverythingElseUnread)
{
    test::TemporaryFolder folder;
    std::ofstream(folder / "file", std::ios::binary) << std::string("a\0b", 3);
    std::filesystem::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0); // nobody writes: reading would block
    std::filesystem::create_symlink(folder / "file", folder / "link");

    std::string bytes = "old";
    EXPECT_EQ(readRegularFile(folder / "file", bytes, 100), 0);
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_EQ(readRegularFile(folder / "link", bytes, 100), 0);
    EXPECT_EQ(bytes.size(), 3u);

    struct Case {
        const char* name;
        std::size_t limit;
        int error;
    };
    for (const Case& c : {Case {"folder", 100, EISDIR}, Case {"fifo", 100, EINVAL}, Case {"missing", 100, ENOENT},
                          Case {"file", 2, EFBIG}}) {
        bytes = "old";
        EXPECT_EQ(readRegularFile(folder / c.name, bytes, c.limit), statusFromErrno(c.error)) << c.name;
        EXPECT_TRUE(bytes.empty()) << c.name;
    }
}

TEST(ReadRegularFileTest, ReadsIntoBytesUpToTheLimit)
{
    test::TemporaryFolder folder;
    const std::string contents(100000, 'x'); // more than one read's worth
    std::ofstream(folder / "file", std::ios::binary) << contents;
    std::vector<std::uint8_t> bytes {1, 2};
    EXPECT_EQ(readRegularFile(folder / "file", bytes, contents.size()), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), contents);
    bytes = {1, 2};
    EXPECT_EQ(readRegularFile(folder / "file", bytes, contents.size() - 1), statusFromErrno(EFBIG));
    EXPECT_TRUE(bytes.empty());
    std::ofstream(folder / "empty", std::ios::binary).flush();
    EXPECT_EQ(readRegularFile(folder / "empty", bytes, 10), 0);
    EXPECT_TRUE(bytes.empty());
}

// The program's own files are never reached through a link, and nothing at their names blocks
// an open: a FIFO nobody reads is refused to a writer as to a reader, at once, and untouched.
TEST(ReadRegularFileTest, OwnFilesRefuseLinksAndNeverBlock)
{
    test::TemporaryFolder folder;
    std::ofstream(folder / "file") << "mine";
    std::filesystem::create_symlink(folder / "file", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    std::string bytes;
    EXPECT_EQ(readRegularFile(folder / "link", bytes, 100, AtLink::Refuse), statusFromErrno(ELOOP));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(readRegularFile(folder / "file", bytes, 3, AtLink::Refuse), statusFromErrno(EFBIG));
    EXPECT_EQ(errno, EFBIG); // its status is that of any input/output error

    struct Case {
        const char* name;
        int flags;
        int error;
    };
    for (const Case& c : {Case {"fifo", O_RDONLY, EINVAL}, Case {"fifo", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
                          Case {"link", O_WRONLY | O_CREAT | O_TRUNC, ELOOP}, Case {"new", O_RDWR | O_CREAT, 0}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        FileDescriptor file;
        struct stat info {};
        EXPECT_EQ(openRegularFile(folder / c.name, c.flags, 0600, AtLink::Refuse, file, &info), c.error);
        EXPECT_EQ(bool(file), c.error == 0);
        if (file) {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0); // reads and writes as usual
        }
    }
    EXPECT_EQ(test::commandOutput("cat " + test::shellQuoted(folder / "file")), "mine");
}

// Nor is one of them written through another name of the file: a hard link at its name to a file
// of the user's is refused to a writer, before anything of it is cut, while a reader reads it and
// a file of the name's alone is cut as asked.
TEST(ReadRegularFileTest, OwnFilesAreNeverWrittenThroughAnotherName)
{
    test::TemporaryFolder folder;
    std::ofstream(folder / "users") << "the user's own";
    ASSERT_EQ(::link((folder / "users").c_str(), (folder / "linked").c_str()), 0);
    std::ofstream(folder / "alone") << "ours";
    const auto contents = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };

    struct Case {
        const char* name;
        int flags;
        AtLink atLink;
        int error;
        const char* left; // what the file holds afterwards
    } cases[] = {
        {"linked", O_WRONLY | O_CREAT | O_TRUNC, AtLink::Refuse, EMLINK, "the user's own"},
        {"linked", O_RDWR | O_CREAT, AtLink::Refuse, EMLINK, "the user's own"},
        {"linked", O_WRONLY | O_APPEND, AtLink::Refuse, EMLINK, "the user's own"},
        {"linked", O_RDONLY, AtLink::Refuse, 0, "the user's own"},
        {"linked", O_WRONLY | O_TRUNC, AtLink::Follow, 0, ""}, // a file the user chose
        {"alone", O_WRONLY | O_CREAT | O_TRUNC, AtLink::Refuse, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags) + (c.atLink == AtLink::Refuse ? " refusing" : ""));
        if (c.atLink == AtLink::Follow)
            std::ofstream(folder / "users") << "the user's own";
        FileDescriptor file;
        struct stat info {};
        EXPECT_EQ(openRegularFile(folder / c.name, c.flags, 0600, c.atLink, file, &info), c.error);
        EXPECT_EQ(bool(file), c.error == 0);
        if (file) {
            EXPECT_EQ(info.st_size, off_t(std::strlen(c.left)));
        }
        EXPECT_EQ(contents(folder / c.name), c.left);
    }
    EXPECT_EQ(regularFileFailureText(EMLINK), "a file with another name (a hard link)");
}

// A folder made at the name of one of the program's own files: an empty one gives way to a file
// of ours as a link does; one that holds anything stays, with what it holds, and the open fails.
TEST(ReadRegularFileTest, AnOwnFilesNameTakenByAFolderIsFreedOnlyWhenItIsEmpty)
{
    test::TemporaryFolder folder;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> plant;
        int error;
    } cases[] = {
        {"an empty folder", [](const std::string& path) { std::filesystem::create_directory(path); }, 0},
        {"a folder holding a file",
         [](const std::string& path) {
             std::filesystem::create_directory(path);
             std::ofstream(path + "/notes") << "someone's";
         },
         EISDIR},
        {"a folder holding an empty folder",
         [](const std::string& path) { std::filesystem::create_directories(path + "/inner"); }, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / c.what;
        c.plant(path);
        const auto before = test::commandOutput("find " + test::shellQuoted(path) + " | sort");
        FileDescriptor file;
        struct stat info {};
        bool replaced = false;
        EXPECT_EQ(openSideFile(path, SideFileOpening::Replace, O_RDWR, file, &info, 64, &replaced), c.error);
        EXPECT_EQ(bool(file), c.error == 0);
        EXPECT_EQ(replaced, c.error == 0);
        struct stat now {};
        ASSERT_EQ(::lstat(path.c_str(), &now), 0);
        if (c.error == 0) {
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_mode & 07777, 0600);
            EXPECT_EQ(now.st_ino, info.st_ino);
        } else {
            EXPECT_EQ(test::commandOutput("find " + test::shellQuoted(path) + " | sort"), before) << "left as it was";
            EXPECT_EQ(removeEmptyFolderAt(path), EISDIR);
        }
    }
    std::ofstream(folder / "file") << "kept";
    for (const char* name : {"file", "missing"})
        EXPECT_EQ(removeEmptyFolderAt(folder / name), 0) << name;
    EXPECT_EQ(test::commandOutput("cat " + test::shellQuoted(folder / "file")), "kept");
}

// What each way of opening a side file does with what else is at its name: Replace gives a file
// of ours its place at once (with what a regular file there held), Refuse fails and leaves it,
// Anew removes it and makes the file afresh. A file of ours is opened as it is but by Anew, and
// the user's file behind a link or a second name is never touched.
TEST(ReadRegularFileTest, EachSideFileOpeningMeetsWhatElseIsAtTheName)
{
    using Plant = void (*)(const std::string& path, const std::string& users);
    const Plant link = [](const std::string& path, const std::string& users) { std::filesystem::create_symlink(users, path); };
    const Plant fifo = [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const Plant secondName = [](const std::string& path, const std::string& users) {
        ASSERT_EQ(::link(users.c_str(), path.c_str()), 0);
    };
    const Plant ours = [](const std::string& path, const std::string&) { std::ofstream(path) << "ours"; };
    struct Case {
        const char* what;
        Plant plant;
        SideFileOpening opening;
        int error;
        bool replaced;
        const char* holds; // after an open that succeeded
    } cases[] = {
        {"a link, replaced", link, SideFileOpening::Replace, 0, true, ""},
        {"a link, refused", link, SideFileOpening::Refuse, ELOOP, false, nullptr},
        {"a link, anew", link, SideFileOpening::Anew, 0, true, ""},
        {"a FIFO, replaced", fifo, SideFileOpening::Replace, 0, true, ""},
        {"a FIFO, refused", fifo, SideFileOpening::Refuse, EINVAL, false, nullptr},
        {"a FIFO, anew", fifo, SideFileOpening::Anew, 0, true, ""},
        {"a second name, replaced", secondName, SideFileOpening::Replace, 0, true, "the user's"},
        {"a second name, refused", secondName, SideFileOpening::Refuse, EMLINK, false, nullptr},
        {"a second name, anew", secondName, SideFileOpening::Anew, 0, true, ""},
        {"ours, replaced", ours, SideFileOpening::Replace, 0, false, "ours"},
        {"ours, refused", ours, SideFileOpening::Refuse, 0, false, "ours"},
        {"ours, anew", ours, SideFileOpening::Anew, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder folder;
        const std::string path = folder / "catalogue.side", users = folder / "notes";
        std::ofstream(users) << "the user's";
        c.plant(path, users);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        // Held, so that a file made at the name cannot be given the inode of what it replaced.
        const FileDescriptor planted(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(planted);
        FileDescriptor file;
        struct stat info {};
        bool replaced = !c.replaced;
        EXPECT_EQ(openSideFile(path, c.opening, O_RDWR, file, &info, 64, &replaced), c.error);
        EXPECT_EQ(bool(file), c.error == 0);
        EXPECT_EQ(replaced, c.replaced);
        struct stat now {};
        ASSERT_EQ(::lstat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino == before.st_ino, !c.replaced);
        if (c.error == 0) {
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_nlink, 1u);
            EXPECT_EQ(now.st_ino, info.st_ino);
            EXPECT_EQ(test::commandOutput("cat " + test::shellQuoted(path)), c.holds);
        }
        EXPECT_EQ(test::commandOutput("cat " + test::shellQuoted(users)), "the user's");
    }
}

namespace {

// user-dirs.dirs and mimeapps.list as a dotfile manager leaves them: links of the user's into a
// folder of the user's, or of the system's. Read through such links, and only such: another
// user's link, or one into a folder others can write, is refused; what is at the end is still a
// regular file within the limit. In `root`, a folder of the running user's.
void expectOnlyTheUsersOwnLinksFollowed(const std::string& root)
{
    namespace fs = std::filesystem;
    const bool privileged = ::geteuid() == 0; // can give a link or a folder to another user
    fs::create_directories(root + "/dotfiles");
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/open");
    ASSERT_EQ(::chmod((root + "/open").c_str(), 0777), 0);
    std::ofstream(root + "/dotfiles/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    std::ofstream(root + "/open/user-dirs.dirs") << "planted";
    ASSERT_EQ(::mkfifo((root + "/dotfiles/fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(root + "/dotfiles", root + "/linked-dotfiles");

    struct Case {
        const char* what;
        const char* target; // of the link config/<what>
        int error;
        bool needsPrivilege = false;
        std::function<void(const std::string& link)> after = {};
    } cases[] = {
        {"relative into dotfiles", "../dotfiles/user-dirs.dirs", 0},
        {"through a linked folder", "../linked-dotfiles/user-dirs.dirs", 0},
        {"a chain of links", "relative into dotfiles", 0},
        {"a file of the system's", "/etc/passwd", 0},
        {"into a folder others can write", "../open/user-dirs.dirs", EPERM},
        {"to a FIFO", "../dotfiles/fifo", EINVAL},
        {"to a device", "/dev/zero", EINVAL},
        {"to nothing", "../dotfiles/missing", ENOENT},
        {"to itself", "to itself", ELOOP},
        {"too large", "../dotfiles/user-dirs.dirs", EFBIG},
        {"another user's link", "../dotfiles/user-dirs.dirs", EPERM, true,
         [](const std::string& link) { ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0); }},
        {"into another user's folder", "../theirs/user-dirs.dirs", EPERM, true,
         [root](const std::string&) {
             fs::create_directories(root + "/theirs");
             std::ofstream(root + "/theirs/user-dirs.dirs") << "theirs";
             ASSERT_EQ(::chown((root + "/theirs").c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        if (c.needsPrivilege && !privileged)
            continue;
        SCOPED_TRACE(c.what);
        const std::string link = root + "/config/" + c.what;
        fs::create_symlink(c.target, link);
        if (c.after)
            c.after(link);
        std::string bytes = "old";
        const std::size_t limit = std::string_view(c.what) == "too large" ? 8 : 1 << 20;
        EXPECT_EQ(readRegularFile(link, bytes, limit, AtLink::FollowOwn), statusFromErrno(c.error));
        if (c.error == 0)
            EXPECT_FALSE(bytes.empty());
        else
            EXPECT_TRUE(bytes.empty());
        if (c.error == 0 && c.target[0] != '/') {
            EXPECT_EQ(bytes, "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
        }
        // The program's own files keep refusing every link.
        EXPECT_EQ(readRegularFile(link, bytes, limit, AtLink::Refuse), statusFromErrno(ELOOP));
    }
    // A plain file is read as ever.
    std::string bytes;
    EXPECT_EQ(readRegularFile(root + "/dotfiles/user-dirs.dirs", bytes, 100, AtLink::FollowOwn), 0);
    EXPECT_EQ(regularFileFailureText(EPERM), "another user's symbolic link, or one into a folder others can write");
}

} // namespace

TEST(ReadRegularFileTest, TheUsersOwnLinksAreFollowedAnotherUsersRefused)
{
    test::TemporaryFolder folder;
    expectOnlyTheUsersOwnLinksFollowed(folder.path());
}

// The same for a user who is not root, whose links and folders are not the system's.
TEST(ReadRegularFileTest, DISABLED_AsAnotherUserOwnLinksAreFollowed)
{
    const char* root = std::getenv("VISTEL_LINKS_FOLDER");
    ASSERT_TRUE(root);
    ASSERT_NE(::geteuid(), 0u);
    expectOnlyTheUsersOwnLinksFollowed(root);
}

TEST(ReadRegularFileTest, AUserWhoIsNotRootFollowsOnlyOwnLinks)
{
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "starting a test as another user needs root and setpriv";
    test::TemporaryFolder folder; // in the test's temporary folder, which every user can reach
    const std::string root = folder.path();
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    test::TemporaryFolder output;
    ::chmod(output.path().c_str(), 0755);
    std::string log;
    const pid_t child = test::spawnTestProcess("ReadRegularFileTest.DISABLED_AsAnotherUserOwnLinksAreFollowed",
                                               output / "log", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                               "--clear-groups", "--"},
                                               {"VISTEL_LINKS_FOLDER=" + root}, &log);
    ASSERT_GT(child, 0) << log;
    const test::TestProcessRun run = test::waitForTestProcess(child, output / "log", 60000);
    EXPECT_TRUE(run.exitedZero && run.output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << run.ending << "\n" << run.output;
}
