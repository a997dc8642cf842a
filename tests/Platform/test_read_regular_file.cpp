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
        if (file)
            EXPECT_EQ(info.st_size, off_t(std::strlen(c.left)));
        EXPECT_EQ(contents(folder / c.name), c.left);
    }
    EXPECT_EQ(regularFileFailureText(EMLINK), "a file with another name (a hard link)");
}
