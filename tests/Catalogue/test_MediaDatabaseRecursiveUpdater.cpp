// The path updater over catalogue items: walks that end at once, waits for a folder's listing
// (told the way the result application tells item observers), and every road to its end.

#include <gtest/gtest.h>

#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/MediaDatabaseRecursiveUpdater.h"
#include "CatalogueTestSupport.h"
#include "Platform/Log.h"

using namespace vistel;
using vistel::test::CatalogueTest;
using vistel::test::spinEvents;
using vistel::test::spinUntil;

namespace {

// The bit of an item whose refresh is queued.
constexpr std::int32_t RefreshQueued = 1;

// Each test opens a fresh catalogue with its root marked listed. folder() builds the tree a walk
// goes through, listingArrived() plays the end of a folder's listing, and ends records each end
// the updater reports, as status, item and path.
class RecursiveUpdaterTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        database = &openCatalogue();
        root = database->rootItem();
        ASSERT_TRUE(root);
        // A root listed before: only the folders the tests make are walked.
        root->setRefreshStatus(0);
    }
    // A valid Folder child of parent. Status 0 means its listing is done, so a walk passes through
    // it at once; RefreshQueued makes a walk stop and wait there.
    Ref<FileSystemItemMO> folder(FileSystemItemMO* parent, const std::string& name, std::int32_t status = 0)
    {
        auto item = database->createChildOf(parent, name, "Folder");
        item->setValid(true);
        item->setRefreshStatus(status);
        return item;
    }
    // What the result application does when a folder's listing arrives.
    void listingArrived(FileSystemItemMO* item)
    {
        // The status is cleared before the notice is posted, so an observer reading it while
        // handling the notice already sees the listing done.
        item->setRefreshStatus(0);
        NotificationCenter::defaultCenter().postNotificationName("MDFolderChangedReload", Ref<Object>(item),
                                                                 Value::dictionary({{"Reload", true}}));
    }

    MediaDatabase* database = nullptr;
    Ref<FileSystemItemMO> root;
    test::PathUpdaterEnds ends;
};

} // namespace

// Each path whose components all exist ends inside enqueueRefreshPath, before it returns. "/"
// gives the root, and "/walk-a//./b/" still reaches b despite its empty component, "." and
// trailing slash.
TEST_F(RecursiveUpdaterTest, KnownPathsEndInsideStart)
{
    auto a = folder(root.get(), "walk-a");
    auto b = folder(a.get(), "b");
    auto file = database->createChildOf(b.get(), "x.jpg", "File");
    const std::pair<std::string, Ref<FileSystemItemMO>> cases[] = {
        {"/", root}, {"/walk-a/b/x.jpg", file}, {"/walk-a//./b/", b}};
    for (const auto& [path, item] : cases) {
        SCOPED_TRACE(path);
        // ends is shared by all the cases, so each case starts with no calls.
        ends.calls.clear();
        auto updater = database->enqueueRefreshPath(path, &ends);
        ASSERT_TRUE(updater);
        ASSERT_EQ(ends.calls.size(), 1u);
        EXPECT_TRUE(ends.calls[0].status);
        EXPECT_EQ(ends.calls[0].item, item);
        // The path told back is the one asked for, not a tidied form of it.
        EXPECT_EQ(ends.calls[0].path, path);
        // A finished walk leaves the database's list of updaters even while the test still holds a
        // reference to it.
        EXPECT_TRUE(MediaDatabaseRecursiveUpdater::listForMDB(database).empty());
    }
}

TEST_F(RecursiveUpdaterTest, AMissingLastComponentEndsWithTheFolder)
{
    auto a = folder(root.get(), "walk-a");
    // walk-a exists but missing.jpg does not: the walk ends at once with no, on the deepest item
    // it reached.
    database->enqueueRefreshPath("/walk-a/missing.jpg", &ends);
    ASSERT_EQ(ends.calls.size(), 1u);
    EXPECT_FALSE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, a);
}

TEST_F(RecursiveUpdaterTest, EachFolderWhoseListingIsOnItsWayIsWaitedFor)
{
    auto a = folder(root.get(), "walk-a", RefreshQueued);
    // walk-a's listing is still queued, so the walk stops there and nothing is told yet.
    auto updater = database->enqueueRefreshPath("/walk-a/b/c.jpg", &ends);
    ASSERT_TRUE(updater);
    EXPECT_TRUE(updater->isWaiting());
    EXPECT_TRUE(ends.calls.empty());

    // Other items' changes do not move it.
    auto other = folder(root.get(), "other", 0);
    listingArrived(other.get());
    EXPECT_TRUE(ends.calls.empty());

    // b is made as walk-a's listing would make it, with a listing of its own queued. When walk-a's
    // notice comes, the walk goes one step down and waits again, at b.
    auto b = folder(a.get(), "b", RefreshQueued);
    listingArrived(a.get());
    EXPECT_TRUE(updater->isWaiting());
    EXPECT_TRUE(ends.calls.empty());

    // Once b is listed and holds c.jpg, the walk reaches the end of the path and tells yes, with
    // c.
    auto c = database->createChildOf(b.get(), "c.jpg", "File");
    listingArrived(b.get());
    ASSERT_EQ(ends.calls.size(), 1u);
    EXPECT_TRUE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, c);
    EXPECT_FALSE(updater->isWaiting());
    EXPECT_TRUE(MediaDatabaseRecursiveUpdater::listForMDB(database).empty());
}

TEST_F(RecursiveUpdaterTest, AFolderThatVanishesOrWhoseListingFailsSilentlyEndsTheWalkWithNo)
{
    // Its parent reports a change and the folder is no longer valid.
    auto a = folder(root.get(), "walk-a");
    auto gone = folder(a.get(), "gone", RefreshQueued);
    database->enqueueRefreshPath("/walk-a/gone/x.jpg", &ends);
    ASSERT_TRUE(ends.calls.empty());
    // gone is invalidated while the walk waits at it. The notice that follows is about its parent
    // walk-a, not about gone, and it still ends the walk with no, on gone.
    gone->setValid(false);
    NotificationCenter::defaultCenter().postNotificationName("MDFolderChangedReload", Ref<Object>(a),
                                                             Value::dictionary({{"Reload", true}}));
    ASSERT_EQ(ends.calls.size(), 1u);
    EXPECT_FALSE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, gone);

    // The pending request goes away without any notification.
    ends.calls.clear();
    auto silent = folder(a.get(), "silent", RefreshQueued);
    auto updater = database->enqueueRefreshPath("/walk-a/silent/x.jpg", &ends);
    // Nothing ends on its own while silent's listing stays queued.
    spinEvents(100);
    EXPECT_TRUE(ends.calls.empty());
    // The status changes but no notice is posted. The end comes later from the event loop, so the
    // test spins the loop until a call is recorded.
    silent->setRefreshStatus(0);
    ASSERT_TRUE(spinUntil([&] { return !ends.calls.empty(); }, 5000));
    EXPECT_FALSE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, silent);
}

TEST_F(RecursiveUpdaterTest, ACameraPathWalksFromTheVolumesFolder)
{
    // A camera volume sits under the hidden volumes folder, not under the root. Its name is the
    // path's first component, and below it a name holding spaces and "#" is found as written.
    auto camera = database->createChildOf(database->volumesFolder().get(), "ICA:/41", "Volume");
    auto dcim = folder(camera.get(), "DCIM");
    auto picture = database->createChildOf(dcim.get(), "My Photo #1.JPG", "File");
    database->enqueueRefreshPath("ICA:/41/DCIM/My Photo #1.JPG", &ends);
    ASSERT_EQ(ends.calls.size(), 1u);
    EXPECT_TRUE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, picture);
    EXPECT_EQ(picture->fullPath(), "ICA:/41/DCIM/My Photo #1.JPG");

    ends.calls.clear();
    // No volume item is named ICA:/42, so the walk ends with no, on the volumes folder.
    database->enqueueRefreshPath("ICA:/42/DCIM", &ends);
    ASSERT_EQ(ends.calls.size(), 1u);
    EXPECT_FALSE(ends.calls[0].status);
    EXPECT_EQ(ends.calls[0].item, database->volumesFolder());
}

TEST_F(RecursiveUpdaterTest, UnknownPathFormsMakeNoUpdaterAndStoppedOnesTellNothing)
{
    ScopedLogCapture log;
    // A relative path gives no updater, and the log line names the path.
    EXPECT_FALSE(database->enqueueRefreshPath("relative/path", &ends));
    EXPECT_TRUE(log.contains("MediaDatabaseRecursiveUpdater::initWithPath unknown path relative/path"));

    folder(root.get(), "walk-a", RefreshQueued);
    auto updater = database->enqueueRefreshPath("/walk-a/x", &ends);
    ASSERT_EQ(MediaDatabaseRecursiveUpdater::listForMDB(database).size(), 1u);
    // Stopping every updater of the database empties its list and ends the wait. Spinning the
    // event loop afterwards shows that the stopped walk tells no end, although its folder's
    // listing is still queued.
    MediaDatabaseRecursiveUpdater::stopAllForMediaDatabase(database);
    EXPECT_TRUE(MediaDatabaseRecursiveUpdater::listForMDB(database).empty());
    EXPECT_FALSE(updater->isWaiting());
    spinEvents(700);
    EXPECT_TRUE(ends.calls.empty());
}
