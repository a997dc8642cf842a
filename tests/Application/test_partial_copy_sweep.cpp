// At start-up the folders the catalogue lists are swept of the partial copies and the safe
// save's temporary files that killed copies and conversions left there: an abandoned one goes,
// one a live writer holds stays, and so does one in a folder the catalogue does not list or a
// name that only looks like ours.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../Catalogue/CatalogueTestSupport.h"
#include "../Common/FileSystem/FileSystemFixtures.h"
#include "Application/PartialCopySweep.h"
#include "Platform/FileOperations/FileTree.h"

using namespace vistel;

namespace {

class PartialCopySweep : public test::CatalogueTest { };

TEST_F(PartialCopySweep, AbandonedPartialCopiesInCataloguedFoldersGo)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "listed").c_str(), 0755);
    ::mkdir((scratch / "unlisted").c_str(), 0755);
    MediaDatabase& catalogue = openCatalogue();
    // The catalogue lists the folders on the way to "listed", the way a visit leaves them.
    Ref<FileSystemItemMO> item = catalogue.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    item->setValid(true);
    for (const std::string& name : pathComponents(scratch / "listed"))
        if (name != "/")
            item = test::listedFolderItem(item, name);
    ASSERT_EQ(item->fullPath(), scratch / "listed");

    const std::string abandoned = uniqueHiddenName("partial");
    const std::string held = uniqueHiddenName("partial");
    const std::string abandonedTemporary = ".vistel-tmp-k3v9q0x1ab";
    const std::string heldTemporary = ".vistel-tmp-0000000000";
    const std::string lookalike = ".vistel-tmp-notours";
    for (const std::string& name : {abandoned, held, abandonedTemporary, heldTemporary, lookalike}) {
        test::writeFile(scratch / ("listed/" + name), "half a picture");
        test::makeOld(scratch / ("listed/" + name));
    }
    for (const std::string& name : {abandoned, abandonedTemporary}) {
        test::writeFile(scratch / ("unlisted/" + name), "half a picture");
        test::makeOld(scratch / ("unlisted/" + name));
    }
    // A copy and a save still under way hold their items' locks.
    const FileDescriptor writer(::open((scratch / ("listed/" + held)).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    const FileDescriptor saver(::open((scratch / ("listed/" + heldTemporary)).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(saver.get(), LOCK_EX), 0);

    bool swept = false;
    sweepPartialCopiesInCataloguedFolders(catalogue, [&] { swept = true; });
    ASSERT_TRUE(test::spinUntil([&] { return swept; }));
    EXPECT_EQ(test::namesIn(scratch / "listed"), (std::set<std::string> {held, heldTemporary, lookalike}));
    EXPECT_EQ(test::namesIn(scratch / "unlisted"), (std::set<std::string> {abandoned, abandonedTemporary}));
}

} // namespace
