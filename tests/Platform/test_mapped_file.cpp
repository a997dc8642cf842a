// A mapped file reads in place, and a file cut shorter under its mapping (or a volume that fails
// under a read) gives zeros and a failure to tell, never a SIGBUS that ends the process; a bus
// error anywhere else ends it as before.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/FolderListing.h"
#include "Platform/MappedFile.h"
#include "TestSupport.h"
#include "UnderSanitizer.h"

namespace vistel {
namespace {

const std::size_t kPage = std::size_t(::sysconf(_SC_PAGESIZE));

// A file of `pages` pages, each filled with its own letter ('a', 'b', ...).
void writePages(const std::string& path, std::size_t pages)
{
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < pages; ++i)
        out << std::string(kPage, char('a' + i));
}

std::shared_ptr<const MappedFile> mapPath(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
        return nullptr;
    return MappedFile::map(file.get(), std::uint64_t(status.st_size));
}

TEST(MappedFile, ReadsTheFileInPlace)
{
    test::TemporaryFolder folder;
    writePages(folder / "three", 3);
    const auto mapped = mapPath(folder / "three");
    ASSERT_TRUE(mapped) << std::strerror(errno);
    ASSERT_EQ(mapped->size(), 3 * kPage);
    EXPECT_EQ(mapped->data()[0], 'a');
    EXPECT_EQ(mapped->data()[3 * kPage - 1], 'c');
    EXPECT_FALSE(mapped->readFailed());

    std::ofstream(folder / "empty");
    const auto empty = mapPath(folder / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_FALSE(MappedFile::map(-1, 10));
}

TEST(MappedFile, AFileCutUnderItsMappingReadsAsZerosAndSaysSo)
{
    test::TemporaryFolder folder;
    writePages(folder / "cut", 4);
    writePages(folder / "kept", 4);
    const auto cut = mapPath(folder / "cut");
    const auto kept = mapPath(folder / "kept");
    ASSERT_TRUE(cut && kept);
    EXPECT_EQ(cut->data()[0], 'a');
    // Another program rewrites the file: it is one page and a bit long now.
    ASSERT_EQ(::truncate((folder / "cut").c_str(), off_t(kPage + 10)), 0);
    EXPECT_EQ(cut->data()[2 * kPage], 0);
    EXPECT_EQ(cut->data()[4 * kPage - 1], 0);
    EXPECT_TRUE(cut->readFailed());
    // What the file still holds before the faulting page is read as it is.
    EXPECT_EQ(cut->data()[kPage], 'b');
    // Another mapping knows nothing of it.
    EXPECT_EQ(kept->data()[4 * kPage - 1], 'd');
    EXPECT_FALSE(kept->readFailed());
}

// The child of the test below: a bus error outside every mapping, after a mapping was made,
// with VISTEL_TEST_HANDLER set a handler of its own installed before that (which exits 42).
TEST(MappedFileRun, DISABLED_FaultsOutsideTheMappings)
{
    const char* folder = std::getenv("VISTEL_TEST_FOLDER");
    ASSERT_TRUE(folder);
    if (std::getenv("VISTEL_TEST_HANDLER")) {
        struct sigaction action {};
        action.sa_handler = [](int) { std::_Exit(42); };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    }
    const std::string path = std::string(folder) + "/child";
    writePages(path, 2);
    const auto mapped = mapPath(path);
    ASSERT_TRUE(mapped);
    // A mapping of the same file that is not a MappedFile: its fault is none of the handler's.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto* raw = static_cast<const volatile char*>(::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, file.get(), 0));
    ASSERT_NE(raw, MAP_FAILED);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    (void)raw[kPage];
    std::_Exit(0);
}

TEST(MappedFile, ABusErrorOutsideTheMappingsGoesOnAsBefore)
{
    test::TemporaryFolder folder;
    struct Case {
        const char* name;
        bool ownHandler;
    };
    for (const Case& c : {Case {"default action", false}, Case {"a handler installed before", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment {"VISTEL_TEST_FOLDER=" + folder.path()};
        if (c.ownHandler)
            environment.push_back("VISTEL_TEST_HANDLER=1");
        const test::TestProcessRun run
            = test::runTestProcess("MappedFileRun.DISABLED_FaultsOutsideTheMappings", folder / "child.log", environment);
        if (c.ownHandler)
            EXPECT_EQ(run.ending, "exit status 42") << run.output;
        else if (test::kUnderSanitizer) // the sanitizer's report of the signal
            EXPECT_FALSE(run.exitedZero) << run.ending << "\n" << run.output;
        else
            EXPECT_EQ(run.ending, "killed by signal " + std::to_string(SIGBUS)) << run.output;
    }
}

} // namespace
} // namespace vistel
