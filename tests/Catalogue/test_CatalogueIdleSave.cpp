// When the catalogue's idle save comes: the thumbnails as soon as the thumbnail work is idle,
// whatever a watched folder nobody looks at keeps doing meanwhile; what someone changed on the
// idle save's beat, which that folder's listings do not move on; and that folder's own changes
// with the next save, never on their own. Such a folder that keeps changing is listed at a pace.
// The save's timing is read from the catalogue's plan (IdleSave::date) or forced by delays too long
// to come in a test, never measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <QImage>

#include "Catalogue/BackgroundThumbnails.h"
#include "Catalogue/IdleSave.h"
#include "Catalogue/ThumbnailWork.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "CatalogueTestSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/NotificationCenter.h"
#include "Platform/RunLoop.h"

namespace vistel::test {
namespace {

using Clock = RunLoop::Clock;

Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

class CatalogueIdleSaveTest : public CatalogueTreeTest {
protected:
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        for (const std::string& watched : FNSubscribeFileObserver::sharedFileObserver().watchedPaths())
            watchedBefore_.insert(watched);
        NotificationCenter::defaultCenter().addObserver(
            this, [this](const Notification&) { ++notes_; }, store::ObjectsDidChangeNotification,
            database_->managedObjectContext().get());
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        // The folders on the way stop being watched (/tmp among them), as they were before: the
        // program's watcher serves the whole process.
        database_->stopJobs();
        FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
        for (const std::string& watched : watcher.watchedPaths())
            if (!watchedBefore_.count(watched))
                watcher.removePath(watched);
        std::atomic<bool> removed {false};
        watcher.runLoop()->perform([&removed] { removed = true; });
        EXPECT_TRUE(spinUntil([&] { return removed.load(); }, 20000));
        // What the watcher heard before reaches this catalogue, not the next test's.
        spinEvents(int(FNSubscribeFileObserver::CoalesceSeconds * 2000));
        database_->stopJobs();
        CatalogueTreeTest::TearDown();
    }
    // A folder of the tree with the files named, listed, and the folders on the way to it from
    // the volume's root, as the program lists them: the folder-change watcher's notices find
    // their folders from there. Those folders are watched from then on, and nobody looks at them.
    Ref<FileSystemItemMO> listedFolder(const std::string& name, const std::vector<std::string>& files = {})
    {
        std::filesystem::create_directory(path(name));
        for (const std::string& file : files)
            std::ofstream(path(name + "/" + file)) << "x";
        Ref<FileSystemItemMO> item;
        EXPECT_TRUE(spinUntil([&] { return bool(item = database_->findExistingItemForPath(path(name))); }, 30000));
        if (item)
            refresh(*item);
        // The walk asked the folders on the way for listings of their own (someone's changes, not
        // a watch's): they land before the test goes on, however busy the machine.
        for (Ref<FileSystemItemMO> up = item ? item->parent() : nullptr; up; up = up->parent())
            EXPECT_TRUE(spinUntil([&] { return !up->hasPendingRefreshStatusRequests(); }, 20000)) << up->fullPath();
        return item;
    }
    // Runs `change` and waits until the catalogue noted what it changed (its change
    // notification, which plans the idle save).
    void noted(const std::function<void()>& change)
    {
        const int before = notes_;
        change();
        ASSERT_TRUE(spinUntil([&] { return notes_ > before; }, 20000));
    }
    // Another program adds a file to `folder` (or takes the one it added) and the folder-change
    // watcher tells the catalogue, which lists the folder again; answers once that listing was
    // applied and noted.
    void changeFromOutside(FileSystemItemMO& folder)
    {
        noted([&] {
            const std::filesystem::path file = std::filesystem::path(folder.fullPath()) / "churn.txt";
            if (std::filesystem::exists(file))
                std::filesystem::remove(file);
            else
                std::ofstream(file) << "x";
            database_->refreshWrittenItem(&folder);
            ASSERT_TRUE(spinUntil([&] { return !folder.hasPendingRefreshStatusRequests(); }, 20000));
        });
    }

private:
    int notes_ = 0;
    std::set<std::string> watchedBefore_;
};

// A view that shows a folder's contents observes that folder.
class FolderView : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO*, bool) override { }
};

TEST_F(CatalogueIdleSaveTest, TheThumbnailsAreStoredOnceTheWorkIsIdleWhileAFolderNobodyLooksAtKeepsChanging)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    // Too few changes for a batch to save them.
    std::filesystem::create_directory(path("shown"));
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    constexpr int Pictures = 4;
    for (int i = 0; i < Pictures; ++i) {
        Ref<ImageDestination> destination = ImageDestination::createWithPath(path("shown/p" + std::to_string(i) + ".jpg"), "public.jpeg");
        ASSERT_TRUE(destination);
        ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(picture)));
        ASSERT_TRUE(destination->finalize());
    }
    Ref<FileSystemItemMO> shown = listedFolder("shown");
    Ref<FileSystemItemMO> neighbour = listedFolder("neighbour");
    ASSERT_TRUE(shown && neighbour);
    database_->saveChanges();
    // Only a save that waits for no delay can come in this test.
    database_->idleSave().setDelaysForTesting({3600, 3600});

    const Ref<RunLoop::Timer> churn = RunLoop::main()->scheduleTimer(0.1, true, [&](RunLoop::Timer&) {
        const std::filesystem::path file = path("neighbour/churn.txt");
        if (std::filesystem::exists(file))
            std::filesystem::remove(file);
        else
            std::ofstream(file) << "x";
        database_->refreshWrittenItem(neighbour.get());
    });
    const auto stored = [&] { return committed("SELECT count(*) FROM FileThumbnailLarge WHERE length(imageData) > 0"); };
    const FileSystemItemMO::ChildList files = shown->childrenWithMask(kMaskAll);
    ASSERT_EQ(files.size(), std::size_t(Pictures));
    BackgroundThumbnails background;
    background.setItems(files);
    ASSERT_TRUE(spinUntil([&] {
        return ThumbnailWork::isIdle()
            && std::all_of(files.begin(), files.end(), [](const auto& file) { return file->hasCachedThumbnailLargeData(); });
    }, 30000));
    // The work is idle: the save is due now (or done), whatever the neighbour does.
    const std::optional<Clock::time_point> due = database_->idleSave().date();
    EXPECT_TRUE(stored() == Pictures || (due && *due <= Clock::now())) << stored() << " of " << Pictures << " stored";
    EXPECT_TRUE(spinUntil([&] { return stored() == Pictures; }, 30000)) << stored() << " of " << Pictures << " stored";
    churn->invalidate();
    background.stop();
}

// The end of a walk that had nothing more to ask for is the work going idle too.
TEST_F(CatalogueIdleSaveTest, TheEndOfABackgroundWalkSavesWhatWaits)
{
    Ref<FileSystemItemMO> root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    BackgroundThumbnails::Items items;
    for (std::size_t i = 0; i < 3 * BackgroundThumbnails::ConsideredPerTick; ++i) {
        Ref<FileSystemItemMO> item = database_->createChildOf(root.get(), "p" + std::to_string(i) + ".jpg", MediaDatabase::EntityFile);
        item->setValid(true);
        item->setDecodable(true);
        item->setRefreshStatus(0);
        item->setThumbnailLargeData(Value::Bytes {0xFF, 0xD8});
        items.push_back(item);
    }
    database_->saveChanges();
    database_->idleSave().setDelaysForTesting({3600, 3600});
    noted([&] { items.front()->setDatabaseRating(Value(5)); });
    const auto ratingSaved = [&] {
        return committed("SELECT count(*) FROM Tag WHERE value = '5'") > 0;
    };
    BackgroundThumbnails background;
    background.setItems(items);
    EXPECT_FALSE(ThumbnailWork::isIdle());
    bool savedWhileWalking = false;
    EXPECT_TRUE(spinUntil([&] {
        savedWhileWalking |= background.walkedCount() < items.size() && ratingSaved();
        return ratingSaved();
    }, 30000));
    EXPECT_FALSE(savedWhileWalking);
    EXPECT_EQ(background.askedCount(), 0u);
    EXPECT_TRUE(ThumbnailWork::isIdle());
}

// Each file with a request queued is thumbnail work until the request is answered or its store
// is let go, and is counted out once whatever comes after; a folder's listing is no such work.
// Only the end of the last of it saves at once what someone changed meanwhile.
TEST_F(CatalogueIdleSaveTest, EachFileWithARequestQueuedIsThumbnailWorkUntilAnsweredOrItsStoreIsLetGo)
{
    using Item = FileSystemItemMO;
    ASSERT_TRUE(ThumbnailWork::isIdle());
    database_->idleSave().setDelaysForTesting({3600, 3600});
    folder_->setRefreshStatus(Item::RefreshQueued);
    std::vector<Ref<Item>> files;
    for (const char* name : {"answered.jpg", "held.jpg", "decoding.jpg"}) {
        files.push_back(database_->createChildOf(folder_.get(), name, MediaDatabase::EntityFile));
        files.back()->setRefreshStatus(Item::RefreshHighQualityQueued);
    }
    files.back()->appendRefreshStatus(Item::RefreshDecodePending); // still one piece
    EXPECT_EQ(ThumbnailWork::count(), 3u);
    noted([&] { files[0]->setDatabaseRating(Value(4)); });

    files[0]->removeRefreshStatus(Item::RefreshHighQualityQueued);
    database_->idleSave().thumbnailWorkMayHaveEnded();
    EXPECT_EQ(ThumbnailWork::count(), 2u);
    ASSERT_TRUE(database_->idleSave().date());
    EXPECT_GT(*database_->idleSave().date(), Clock::now() + seconds(60)) << "saved before the work ended";
    files[1]->removeRefreshStatus(Item::RefreshHighQualityQueued);
    files[2]->removeRefreshStatus(Item::RefreshHighQualityQueued | Item::RefreshDecodePending);
    database_->idleSave().thumbnailWorkMayHaveEnded();
    EXPECT_TRUE(ThumbnailWork::isIdle()) << ThumbnailWork::count();
    ASSERT_TRUE(database_->idleSave().date());
    EXPECT_LE(*database_->idleSave().date(), Clock::now());

    files[1]->appendRefreshStatus(Item::RefreshHighQualityQueued);
    EXPECT_FALSE(ThumbnailWork::isIdle());
    database_->stopAll();
    EXPECT_TRUE(ThumbnailWork::isIdle()) << ThumbnailWork::count();
    // Answered after its store went (a result already on its way).
    files[1]->removeRefreshStatus(Item::RefreshHighQualityQueued);
    EXPECT_TRUE(ThumbnailWork::isIdle()) << ThumbnailWork::count();
}

TEST_F(CatalogueIdleSaveTest, AFolderNobodyLooksAtCallsForNoSaveAndGoesWithTheNextOne)
{
    Ref<FileSystemItemMO> busy = listedFolder("busy", {"rated.jpg"});
    ASSERT_TRUE(busy);
    Ref<FileSystemItemMO> rated = busy->childWithName("rated.jpg");
    ASSERT_TRUE(rated);
    database_->saveChanges();
    const IdleSave::Delays delays;
    const auto churnStored = [&] { return committed("SELECT count(*) FROM Element WHERE name = 'churn.txt'"); };

    // Alone, its listings (and those of the other folders on the way, which the machine's other
    // programs may change meanwhile) call for no save: an idle program beside it writes nothing.
    changeFromOutside(*busy);
    changeFromOutside(*busy);
    changeFromOutside(*busy);
    EXPECT_TRUE(database_->managedObjectContext()->hasChanges());
    EXPECT_FALSE(database_->idleSave().date());
    EXPECT_EQ(churnStored(), 0);

    // A rating among them: saved on the idle save's beat, which they do not move on, and what
    // they changed goes with it.
    noted([&] { rated->setDatabaseRating(Value(3)); });
    ASSERT_TRUE(database_->idleSave().date());
    const Clock::time_point rating = *database_->idleSave().date();
    EXPECT_LE(rating, Clock::now() + seconds(delays.delay));
    for (int i = 0; i < 2; ++i) {
        changeFromOutside(*busy);
        ASSERT_TRUE(database_->idleSave().date());
        EXPECT_EQ(*database_->idleSave().date(), rating);
    }
    EXPECT_TRUE(spinUntil([&] { return committed("SELECT count(*) FROM Tag WHERE value = '3'") > 0; }, 20000));
    EXPECT_EQ(churnStored(), 1);

    // Looked at, the folder's changes are someone's.
    FolderView view;
    database_->addItemUpdateObserver(&view, busy.get());
    changeFromOutside(*busy);
    ASSERT_TRUE(database_->idleSave().date());
    EXPECT_LE(*database_->idleSave().date(), Clock::now() + seconds(delays.delay));
    database_->removeItemUpdateObserver(&view, busy.get());
}

// The watcher's notices of a folder nobody looks at: the first at once, those that keep coming
// once at the interval's end; of a folder someone looks at, every one at once.
TEST_F(CatalogueIdleSaveTest, AFolderNobodyLooksAtIsListedAtAPaceWhileItKeepsChanging)
{
    Ref<FileSystemItemMO> busy = listedFolder("busy");
    ASSERT_TRUE(busy);
    // Only this test's notices count (the real watcher may hear the folder too).
    database_->setWrittenFolderIntervalForTesting(3600);
    int listings = 0;
    database_->setWrittenItemRefresher([&](FileSystemItemMO* item) { listings += item == busy.get(); });
    const auto heard = [&] { database_->receiveFileSystemNotification(busy->fullPath()); };

    heard();
    EXPECT_EQ(listings, 1);
    for (int i = 0; i < 5; ++i)
        heard();
    spinEvents(100);
    EXPECT_EQ(listings, 1) << "the changes that keep coming wait for the interval";

    // Looked at: at once, every time.
    FolderView view;
    database_->addItemUpdateObserver(&view, busy.get());
    heard();
    heard();
    EXPECT_EQ(listings, 3);
    database_->removeItemUpdateObserver(&view, busy.get());

    // While it waits, nobody watches it: the kernel's reports would wake the program for nothing.
    FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
    const auto watched = [&] {
        std::atomic<bool> done {false};
        watcher.runLoop()->perform([&done] { done = true; });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }, 20000));
        const std::vector<std::string> paths = watcher.watchedPaths();
        return std::find(paths.begin(), paths.end(), busy->fullPath()) != paths.end();
    };
    EXPECT_FALSE(watched());

    // At the interval's end, the changes that waited are one listing, and nothing more comes.
    database_->setWrittenFolderIntervalForTesting(0.2);
    heard();
    EXPECT_TRUE(spinUntil([&] { return listings == 4; }, 20000)) << listings;
    spinEvents(600);
    EXPECT_EQ(listings, 4);

    // The listing itself watches the folder again.
    database_->setWrittenItemRefresher({});
    heard();
    heard();
    EXPECT_TRUE(spinUntil([&] { return !busy->hasPendingRefreshStatusRequests() && watched(); }, 20000));
}

} // namespace
} // namespace vistel::test
