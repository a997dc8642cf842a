// At start-up the folders where the program's writers wrote are swept of the partial copies and
// the safe save's temporary files that killed copies and conversions left there: an abandoned one
// goes, one a live writer holds stays, and so does a name that only looks like ours. A folder the
// catalogue only lists is no such folder: what is in it stays. What a writer killed mid-write
// leaves goes at the next start, however young it is, wherever it wrote, a home reached through a
// link included.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../Catalogue/CatalogueTestSupport.h"
#include "../Common/FileSystem/FileSystemFixtures.h"
#include "Application/PartialCopySweep.h"
#include "Platform/AbandonedItems.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

class PartialCopySweep : public test::CatalogueTest {
protected:
    // The catalogue (opened when it is not yet), listing the folders on the way to `folder`, the
    // way a visit leaves them: the item of `folder`.
    Ref<FileSystemItemMO> catalogueListing(const std::string& folder)
    {
        MediaDatabase& catalogue = database_ ? *database_ : openCatalogue();
        Ref<FileSystemItemMO> item = catalogue.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        item->setValid(true);
        for (const std::string& name : pathComponents(folder))
            if (name != "/")
                item = test::listedFolderItem(item, name);
        return item;
    }
};

TEST_F(PartialCopySweep, OnlyFoldersWhereWritersWroteAreSwept)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "written").c_str(), 0755);
    ::mkdir((scratch / "listed").c_str(), 0755);
    ASSERT_EQ(catalogueListing(scratch / "listed")->fullPath(), scratch / "listed");
    ASSERT_EQ(catalogueListing(scratch / "written")->fullPath(), scratch / "written");
    MediaDatabase& catalogue = *database_;
    ASSERT_TRUE(catalogue.managedObjectContext());
    // A conversion of this run writes into one folder, and the folder is noted.
    ASSERT_TRUE(writeFileAtomically(scratch / "written/converted.jpg", std::string_view("picture")));

    const std::string abandoned = uniqueHiddenName("partial");
    const std::string held = uniqueHiddenName("partial");
    const std::string abandonedTemporary = ".vistel-tmp-k3v9q0x1ab";
    const std::string heldTemporary = ".vistel-tmp-0000000000";
    const std::string lookalike = ".vistel-tmp-notours";
    for (const std::string& name : {abandoned, held, abandonedTemporary, heldTemporary, lookalike}) {
        test::writeFile(scratch / ("written/" + name), "half a picture");
        test::makeOld(scratch / ("written/" + name));
    }
    // In a folder only listed, files of the user's that happen to look like ours, hours old.
    for (const std::string& name : {abandoned, abandonedTemporary}) {
        test::writeFile(scratch / ("listed/" + name), "the user's own");
        test::makeOld(scratch / ("listed/" + name));
    }
    // A copy and a save still under way hold their items' locks.
    const FileDescriptor writer(::open((scratch / ("written/" + held)).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    const FileDescriptor saver(::open((scratch / ("written/" + heldTemporary)).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(saver.get(), LOCK_EX), 0);

    bool swept = false;
    sweepWhereEarlierRunsWrote(catalogue, [&] { swept = true; });
    ASSERT_TRUE(test::spinUntil([&] { return swept; }));
    EXPECT_EQ(test::namesIn(scratch / "written"), (std::set<std::string> {"converted.jpg", held, heldTemporary, lookalike}));
    EXPECT_EQ(test::namesIn(scratch / "listed"), (std::set<std::string> {abandoned, abandonedTemporary}));
}

// The names in `folder` that the safe save gives its temporary files.
std::set<std::string> temporariesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const std::string& name : test::namesIn(folder))
        if (isAtomicWriteTemporaryName(name))
            names.insert(name);
    return names;
}

// A writer of the program (a conversion) killed while it writes, into a folder the catalogue
// lists, into one it does not know, and into one of a home reached through a link (where the
// program names every folder through the link): what each left goes at the next start.
TEST_F(PartialCopySweep, WhatAWriterKilledMidWriteLeftGoesAtTheNextStart)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "listed").c_str(), 0755);
    ::mkdir((scratch / "elsewhere").c_str(), 0755);
    std::filesystem::create_directories(scratch / "var/home/out");
    std::filesystem::create_directory_symlink("var/home", scratch / "home");
    ASSERT_EQ(catalogueListing(scratch / "listed")->fullPath(), scratch / "listed");
    ASSERT_EQ(catalogueListing(scratch / "home/out")->fullPath(), scratch / "home/out");
    MediaDatabase& catalogue = *database_;
    ASSERT_TRUE(catalogue.managedObjectContext());

    for (const std::string folder : {"listed", "elsewhere", "home/out"}) {
        SCOPED_TRACE(folder);
        const std::string output = scratch / (lastPathComponent(folder) + "-writer.txt");
        const pid_t writer = test::spawnTestProcess("PartialCopySweep.DISABLED_WriterForKillTest", output, {},
                                                    {"VISTEL_TEST_CATALOGUE=" + catalogue.databaseURL(), "VISTEL_TEST_TARGET=" + scratch / (folder + "/out.tiff")});
        ASSERT_GT(writer, 0);
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             temporariesIn(scratch / folder).empty();) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << test::readFile(output);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_EQ(temporariesIn(scratch / folder).size(), 1u) << "the writer was not killed mid-write";
    }

    bool swept = false;
    sweepWhereEarlierRunsWrote(catalogue, [&] { swept = true; });
    ASSERT_TRUE(test::spinUntil([&] { return swept; }));
    for (const std::string folder : {"listed", "elsewhere", "home/out"})
        EXPECT_TRUE(test::namesIn(scratch / folder).empty()) << folder;
    // Swept, the folders of the earlier run are no longer in the record.
    EXPECT_TRUE(recordedItemFolders().empty());
}

// A folder where the program wrote is noted; later a folder on its path (or the folder itself)
// is replaced by a link to one of the user's folders, holding a file of the user's whose name
// only looks like a safe save's temporary. The sweep at the next start never reaches the
// user's folder through the link: off the removable volumes it follows no link at all, on one
// it follows only links that stay on the volume, as the writers do.
TEST_F(PartialCopySweep, AFolderReplacedByALinkIsNotSweptThroughIt)
{
    test::ScratchFolder scratch;
    MediaDatabase& catalogue = openCatalogue();
    ASSERT_TRUE(catalogue.managedObjectContext());
    const std::string home = scratch / "home";
    const std::string stick = scratch / "STICK";
    const std::string lookalike = ".vistel-tmp-k3v9q0x1ab";
    ScopedConfinedVolume registered(stick);

    const struct {
        const char* what;
        std::string noted;    // where a conversion wrote
        std::string replaced; // the folder on its path that gives way to a link
        std::string link;     // the link's target
        bool swept;
        const char* told;     // why it is not, as the log says
    } cases[] = {
        {"the folder itself", scratch / "out", scratch / "out", home + "/a", false, "a symbolic link is on its path now"},
        {"a folder on the way", scratch / "conv/out", scratch / "conv", home + "/b", false, "a symbolic link is on its path now"},
        {"a folder on the way on a stick", stick + "/conv/out", stick + "/conv", home + "/c", false,
         "its path leads off its volume now"},
        {"a folder on the way on a stick, by a link on the stick", stick + "/DCIM/out", stick + "/DCIM", "100", true, ""},
    };
    std::vector<std::string> planted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(c.noted);
        ASSERT_TRUE(writeFileAtomically(c.noted + "/converted.jpg", std::string_view("picture")));
        std::filesystem::remove_all(c.replaced);
        const std::string target = c.link.starts_with('/') ? c.link : parentFolderPath(c.replaced) + "/" + c.link;
        const std::string leadsTo = target + c.noted.substr(c.replaced.size());
        std::filesystem::create_directories(leadsTo);
        test::writeFile(leadsTo + "/" + lookalike, "the user's own");
        test::makeOld(leadsTo + "/" + lookalike);
        std::filesystem::create_symlink(c.link, c.replaced);
        planted.push_back(leadsTo + "/" + lookalike);
    }
    ASSERT_EQ(recordedItemFolders().size(), std::size(cases));

    bool swept = false;
    {
        ScopedLogCapture log;
        sweepWhereEarlierRunsWrote(catalogue, [&] { swept = true; });
        ASSERT_TRUE(test::spinUntil([&] { return swept; }));
        // Each folder left is told.
        for (const auto& c : cases) {
            if (!c.swept) {
                EXPECT_TRUE(log.contains(c.noted.substr(scratch.path().size()) + " is not swept: " + c.told)) << c.noted;
            }
        }
    }
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        SCOPED_TRACE(cases[at].what);
        EXPECT_EQ(std::filesystem::exists(planted[at]), !cases[at].swept);
    }
}

// The writer of the kill test above: writes half a gigabyte (of pages never touched: no memory) to
// $VISTEL_TEST_TARGET through the safe save, recording its folder beside the catalogue
// $VISTEL_TEST_CATALOGUE, as the program does; it is killed before it ends.
TEST_F(PartialCopySweep, DISABLED_WriterForKillTest)
{
    const char* catalogue = std::getenv("VISTEL_TEST_CATALOGUE");
    const char* target = std::getenv("VISTEL_TEST_TARGET");
    ASSERT_TRUE(catalogue && target);
    recordItemFoldersIn({catalogue + std::string(store::sideFile::ItemFolderRecord),
                         store::sideFile::openingOf(store::sideFile::ItemFolderRecord)},
                        {catalogue + std::string(store::sideFile::ItemFolderRecordAnew),
                         store::sideFile::openingOf(store::sideFile::ItemFolderRecordAnew)});
    constexpr std::size_t size = 512u << 20;
    void* zeros = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    for (;;)
        writeFileAtomically(target, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(zeros), size));
}

} // namespace
