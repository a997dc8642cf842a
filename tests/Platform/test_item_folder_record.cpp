// The record of the folders writers make hidden items in, beside the catalogue: whatever takes
// its name (a FIFO nobody reads or writes, a file of a gigabyte, a link) holds neither its reading
// at start nor a writer, costs no memory, and gives way to this run's record (a link's target
// left as it was).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Platform/AbandonedItems.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// The process's peak resident size in bytes (VmHWM).
std::uint64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

} // namespace

TEST(ItemFolderRecord, WhatTakesTheRecordsNameHoldsNothingAndGivesWay)
{
    test::TemporaryFolder folder;
    const std::string catalogue = folder / "catalogue";
    const std::string record = catalogue + store::sideFile::ItemFolderRecord;
    const std::string writtenInto = folder / "pictures";
    std::filesystem::create_directory(writtenInto);
    const std::string elsewhere = folder / "elsewhere.writing";
    std::ofstream(elsewhere) << std::string("/somewhere/else") + '\0';
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
        {"a file of a gigabyte",
         [&] {
             std::ofstream(record).flush();
             std::filesystem::resize_file(record, std::uintmax_t(1) << 30);
         }},
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, record); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        c.make();
        recordItemFoldersIn({record, store::sideFile::openingOf(store::sideFile::ItemFolderRecord)},
                            {catalogue + store::sideFile::ItemFolderRecordAnew,
                             store::sideFile::openingOf(store::sideFile::ItemFolderRecordAnew)});
        const std::uint64_t peakBefore = peakResidentBytes();
        ScopedLogCapture log;
        // As at start, the folders of earlier runs; then a writer makes an item, as any run does.
        auto earlier = std::make_shared<std::vector<std::string>>(std::vector<std::string> {"not read"});
        const bool ended = test::endsWithin(std::chrono::seconds(10), [earlier, writtenInto] {
            *earlier = recordedItemFolders();
            const FileDescriptor opened(::open(writtenInto.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const ItemMaking making(opened.get());
        });
        if (!ended) {
            stopRecordingItemFoldersIn(record);
            FAIL() << "held by what is at the record's name";
        }
        EXPECT_TRUE(earlier->empty());
        EXPECT_TRUE(log.contains("is no record of folders"));
        EXPECT_LT(peakResidentBytes() - peakBefore, std::uint64_t(64) << 20);
        // The record is this run's, in the thing's place.
        EXPECT_EQ(recordedItemFolders(), std::vector<std::string> {writtenInto});
        forgetItemFoldersOfEarlierRuns();
        EXPECT_EQ(recordedItemFolders(), std::vector<std::string> {writtenInto});
        stopRecordingItemFoldersIn(record);
    }
    EXPECT_EQ(test::commandOutput("tr '\\0' '\\n' < " + test::shellQuoted(elsewhere)), "/somewhere/else");
}
