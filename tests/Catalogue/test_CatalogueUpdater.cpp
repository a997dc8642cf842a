// Items refreshed through the updater threads on a fixture tree: listings applied to the
// catalogue, thumbnails and picture metadata, failures that leave nothing pending.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <set>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "CatalogueTestSupport.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/StatusCodes.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Imaging/PlatformImage.h"

namespace vistel::test {
namespace {

using namespace updater;

class FolderObserver : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO* item, bool reload) override
    {
        if (item == folder && reload)
            ++reloads;
    }
    FileSystemItemMO* folder = nullptr;
    int reloads = 0;
};

class CatalogueUpdaterTest : public CatalogueTreeTest {
protected:
    void TearDown() override
    {
        MDFolderUpdaterThread::setMaker({});
        CatalogueTreeTest::TearDown();
    }
};

TEST_F(CatalogueUpdaterTest, OneThreadPairPerVolumeStoppedAndJoinedOnRequest)
{
    ::mkdir(path("a").c_str(), 0755);
    Ref<MDFolderUpdaterThread> first = database_->folderUpdaterThreadForPath(path("a"));
    Ref<MDFolderUpdaterThread> second = database_->folderUpdaterThreadForPath(tree_->path());
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isExecuting());
    Ref<MediaDatabaseUpdaterThread> files = database_->fileUpdaterThreadForPath(path("x.jpg"));
    ASSERT_TRUE(files);
    EXPECT_NE(Ref<MediaDatabaseUpdaterThread>(first), files);
    // However often threads start, the catalogue listens to its results queue once.
    EXPECT_EQ(MediaDatabase::resultsQueue()->listeners().size(), 1u);

    database_->stopJobs();
    EXPECT_FALSE(first->isExecuting());
    EXPECT_FALSE(files->isExecuting());
    Ref<MDFolderUpdaterThread> fresh = database_->folderUpdaterThreadForPath(path("a"));
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(fresh->isExecuting());
    EXPECT_EQ(MediaDatabase::resultsQueue()->listeners().size(), 1u);
}

TEST_F(CatalogueUpdaterTest, ListingCreatesUpdatesAndInvalidatesChildren)
{
    writePicture(path("a.jpg"), "public.jpeg", 64, 48, false);
    std::ofstream(path("notes.txt")) << "text";
    ::mkdir(path("sub").c_str(), 0755);
    std::ofstream(path(".hidden")) << "";
    FolderObserver observer;
    observer.folder = folder_.get();
    database_->addItemUpdateObserver(&observer, folder_.get());

    refresh(*folder_);
    EXPECT_EQ(folder_->numberOfChildren(), 4);
    Ref<FileSystemItemMO> picture = folder_->childWithName("a.jpg");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->valid());
    EXPECT_TRUE(picture->decodable());
    EXPECT_EQ(picture->type(), std::optional<std::string>("public.jpeg"));
    EXPECT_EQ(picture->modificationDate(),
              FileSystemFunctions::fileAttributesAtPath(path("a.jpg"), true)["NSFileModificationDate"].toDate());
    EXPECT_TRUE(folder_->childWithName("sub")->isFolder());
    EXPECT_FALSE(folder_->childWithName(".hidden")->visible());
    EXPECT_FALSE(folder_->childWithName("notes.txt")->decodable());
    EXPECT_GE(observer.reloads, 1);

    // A deleted file turns invalid and keeps its tags; a file replaced by a folder becomes a
    // Folder item.
    picture->setDatabaseRating(Value("4"));
    ::unlink(path("a.jpg").c_str());
    ::unlink(path("notes.txt").c_str());
    ::mkdir(path("notes.txt").c_str(), 0755);
    refresh(*folder_);
    EXPECT_FALSE(picture->valid());
    EXPECT_FALSE(picture->isDeleted());
    EXPECT_EQ(picture->databaseRating().toString(), "4");
    EXPECT_EQ(folder_->numberOfChildrenWithMask(kMaskAll & ~kMaskInvalid), 3);
    Ref<FileSystemItemMO> replaced = folder_->childWithName("notes.txt");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->entityName(), MediaDatabase::EntityFolder);
    EXPECT_TRUE(replaced->valid());

    // The file comes back: the same item, valid again.
    writePicture(path("a.jpg"), "public.jpeg", 64, 48, false);
    refresh(*folder_);
    EXPECT_EQ(folder_->childWithName("a.jpg"), picture);
    EXPECT_TRUE(picture->valid());
    database_->removeItemUpdateObserver(&observer, folder_.get());
}

TEST_F(CatalogueUpdaterTest, AnEntryWithoutAttributesOnlyMarksItsChildSeen)
{
    Ref<FileSystemItemMO> kept = database_->createChildOf(folder_.get(), "gone.jpg", MediaDatabase::EntityFile);
    kept->setValid(true);
    kept->setDatabaseRating(Value("5"));
    folder_->setRefreshStatus(0);
    folder_->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
    const Value id = Value(ObjectIDReference::create(folder_->permanentObjectID()));
    auto result = [&](const char* status, Value objects) {
        Value r = Value::dictionary({{kID, id}, {kType, Value(kTypeFolder)}, {kPath, Value(folder_->fullPath())},
                                     {kExists, Value(kExistsYes)}, {kStatus, Value(status)}});
        if (!objects.isNull())
            r.set(kObjects, std::move(objects));
        return r;
    };
    // A dangling link or an entry that vanished between the names and their facts.
    const Value entry = Value::dictionary({{kName, Value("gone.jpg")}, {kVisible, Value(kVisibleYes)},
                                           {kIsWritable, Value(false)}, {kIsLocked, Value(false)}});
    const Value unknown = Value::dictionary({{kName, Value("new.jpg")}, {kVisible, Value(kVisibleYes)},
                                             {kIsWritable, Value(false)}, {kIsLocked, Value(false)}});
    database_->processResultFromThreads(result(kStatusStart, {}));
    database_->processResultFromThreads(result(kStatusInProgress, Value::array({entry, unknown})));
    database_->processResultFromThreads(result(kStatusFinished, {}));
    EXPECT_TRUE(kept->valid());
    EXPECT_EQ(kept->entityName(), MediaDatabase::EntityFile);
    EXPECT_EQ(kept->databaseRating().toString(), "5");
    EXPECT_FALSE(folder_->childWithName("new.jpg"));
    EXPECT_EQ(folder_->refreshStatus(), 0);
}

// A listing of one folder as its folder thread sends it, applied result by result.
class Listing {
public:
    Listing(MediaDatabase& database, FileSystemItemMO& folder) : database_(database), folder_(folder) { }
    static Value picture(const std::string& name, bool visible = true)
    {
        return Value::dictionary({{kName, Value(name)}, {kType, Value(kTypeFile)},
                                  {kVisible, Value(visible ? kVisibleYes : kVisibleNo)}, {kIsWritable, Value(true)},
                                  {kIsLocked, Value(false)}, {kSize, Value(1000LL)},
                                  {kModificationDate, Value(Date {1.7e9})}, {kContentKind, Value("public.jpeg")}});
    }
    void apply(const char* status, const std::vector<Value>& entries = {})
    {
        Value result = Value::dictionary({{kID, Value(ObjectIDReference::create(folder_.permanentObjectID()))},
                                          {kType, Value(kTypeFolder)}, {kPath, Value(folder_.fullPath())},
                                          {kExists, Value(kExistsYes)}, {kStatus, Value(status)}});
        if (!entries.empty())
            result.set(kObjects, Value(entries));
        folder_.appendRefreshStatus(FileSystemItemMO::RefreshQueued);
        database_.processResultFromThreads(result);
    }
    // Start, the entries in slices of `slice` (each followed by `afterSlice`), Finished.
    void run(const std::vector<Value>& entries, std::size_t slice, const std::function<void()>& afterSlice = {})
    {
        apply(kStatusStart);
        for (std::size_t i = 0; i < entries.size(); i += slice) {
            apply(kStatusInProgress, {entries.begin() + static_cast<std::ptrdiff_t>(i),
                                      entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + slice))});
            if (afterSlice)
                afterSlice();
        }
        apply(kStatusFinished);
    }

private:
    MediaDatabase& database_;
    FileSystemItemMO& folder_;
};

// What the browse views ask for: every child, the visible valid ones, the pictures among them.
constexpr int kListedMasks[] = {kMaskAll, kMaskVisible | kMaskValid | kMaskFolders | kMaskFiles,
                                kMaskVisible | kMaskValid | kMaskFiles | kMaskDecodable};

// Each list of the folder, as kept, equals the list built from scratch; answers the kept lists.
void expectListsAsBuiltFromScratch(FileSystemItemMO& folder, const std::string& what)
{
    std::vector<FileSystemItemMO::ChildList> kept;
    for (int mask : kListedMasks)
        kept.push_back(folder.childrenWithMask(mask));
    EXPECT_TRUE(folder.checkCache()) << what;
    folder.resetCache();
    for (std::size_t i = 0; i < std::size(kListedMasks); ++i)
        EXPECT_EQ(kept[i], folder.childrenWithMask(kListedMasks[i])) << what << ", mask " << kListedMasks[i];
}

TEST_F(CatalogueUpdaterTest, AListingFilesItsNewChildrenAsEachSliceIsAppliedAndItsEndRefilesNone)
{
    FolderObserver observer;
    database_->addItemUpdateObserver(&observer, nullptr);
    for (const int added : {1, 100, scaled(3000, 50000)}) {
        const std::string what = std::to_string(added) + " new children";
        Ref<FileSystemItemMO> folder = listedFolderItem(folder_, "folder of " + std::to_string(added));
        observer.folder = folder.get();
        std::vector<Value> entries;
        for (int i = 0; i < 50; ++i)
            entries.push_back(Listing::picture("known " + std::to_string(i) + ".jpg"));
        Listing listing(*database_, *folder);
        listing.run(entries, 100);
        for (int mask : kListedMasks)
            folder->childrenWithMask(mask);
        for (int i = 0; i < added; ++i)
            entries.push_back(Listing::picture("IMG_" + std::to_string(added - i) + ".JPG", i % 7 != 0));

        // Applying a slice files its new children into the lists asked for, searching each
        // place from the one before, so a read of the lists (the selection's rebuild) files
        // nothing; the end of the listing files nothing again.
        std::uint64_t applying = 0, reading = 0;
        std::uint64_t last = FileSystemItemMO::childListComparisonCount();
        listing.apply(kStatusStart);
        for (std::size_t i = 0; i < entries.size(); i += 100) {
            listing.apply(kStatusInProgress, {entries.begin() + static_cast<std::ptrdiff_t>(i),
                                              entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + 100))});
            applying += FileSystemItemMO::childListComparisonCount() - last;
            last = FileSystemItemMO::childListComparisonCount();
            for (int mask : kListedMasks)
                folder->childrenWithMask(mask);
            reading += FileSystemItemMO::childListComparisonCount() - last;
            last = FileSystemItemMO::childListComparisonCount();
        }
        spinEvents(20);
        observer.reloads = 0;
        listing.apply(kStatusFinished);
        for (int mask : kListedMasks)
            folder->childrenWithMask(mask);
        EXPECT_EQ(reading, 0u) << what;
        EXPECT_EQ(FileSystemItemMO::childListComparisonCount() - last, 0u) << what;
        // Per child and list about 2 log2(n / k): never the log2(n) of a search over the list.
        const double perSearch = 2 * std::log2(double(entries.size()) / added + 1) + 3;
        EXPECT_LE(double(applying), double(std::size(kListedMasks)) * added * perSearch) << what;
        spinEvents(20);
        EXPECT_EQ(observer.reloads, 1) << what;
        EXPECT_EQ(folder->numberOfChildrenWithMask(kMaskAll), 50 + added) << what;
        expectListsAsBuiltFromScratch(*folder, what);
    }
    database_->removeItemUpdateObserver(&observer, nullptr);
}

// Whatever order a listing brings its entries in and however it slices them, with children
// coming, staying, changing and going, the lists end as if built from scratch.
TEST_F(CatalogueUpdaterTest, ListsAfterAListingAreTheListsBuiltFromScratch)
{
    std::vector<std::string> names = {"img2",  "img02", "img002", "IMG2", "img10", "img9.jpg", "a",    "B",
                                      "10",    "9a",    "_x",     "~",    "x1",    "x01",      "é.jpg", "z 3.JPG",
                                      std::string(300, '7') + ".jpg", "x" + std::string(12, '9')};
    for (int i = 0; i < 40; ++i)
        names.push_back("IMG_" + std::to_string(i * 37 % 101) + ".JPG");
    enum class Order { Ascending, Descending, Shuffled };
    struct Case {
        Order order;
        std::size_t slice;
    } cases[] = {{Order::Ascending, 100}, {Order::Descending, 7}, {Order::Shuffled, 1}, {Order::Shuffled, 13}};
    std::mt19937 random(56);
    int folderNumber = 0;
    for (const Case& c : cases) {
        const std::string what = "order " + std::to_string(int(c.order)) + ", slices of " + std::to_string(c.slice);
        Ref<FileSystemItemMO> folder = listedFolderItem(folder_, "folder " + std::to_string(folderNumber++));
        Listing listing(*database_, *folder);
        // Before: every other name, every third one hidden.
        std::vector<Value> before;
        for (std::size_t i = 0; i < names.size(); i += 2)
            before.push_back(Listing::picture(names[i], i % 3 != 0));
        listing.run(before, 10);
        for (int mask : kListedMasks)
            folder->childrenWithMask(mask);
        // After: every name but each fourth (gone), the hidden ones shown, the rest new.
        std::vector<Value> after;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (i % 4 != 0)
                after.push_back(Listing::picture(names[i], i % 5 != 0));
        if (c.order != Order::Shuffled) {
            std::sort(after.begin(), after.end(), [&](const Value& a, const Value& b) {
                const bool less = compareNamesNumerically(a[kName].asString(), b[kName].asString())
                    == FileSystemItemMO::ComparisonResult::Ascending;
                return c.order == Order::Ascending ? less : !less;
            });
        } else {
            std::shuffle(after.begin(), after.end(), random);
        }
        listing.run(after, c.slice, [&] {
            for (int mask : kListedMasks)
                folder->childrenWithMask(mask);
        });
        expectListsAsBuiltFromScratch(*folder, what);
        EXPECT_EQ(folder->numberOfChildrenWithMask(kMaskVisible | kMaskValid | kMaskFiles), int(std::count_if(
            after.begin(), after.end(), [](const Value& e) { return e[kVisible].asString() == kVisibleYes; })))
            << what;
    }
}

// A slice far longer than a main-loop pass should take is applied over several passes, and no
// pass both applies entries and saves (what a slice of the usual size leaves waits for the next).
TEST_F(CatalogueUpdaterTest, ALongSliceTakesSeveralPassesAndSavesTakePassesOfTheirOwn)
{
    Ref<FileSystemItemMO> folder = listedFolderItem(folder_, "many");
    const std::size_t count = scaled(10000, 50000);
    std::vector<Value> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(Listing::picture("IMG_" + std::to_string(i) + ".JPG"));
    const Value id = Value(ObjectIDReference::create(folder->permanentObjectID()));
    auto result = [&](const char* status) {
        return Value::dictionary({{kID, id}, {kType, Value(kTypeFolder)}, {kPath, Value(folder->fullPath())},
                                  {kExists, Value(kExistsYes)}, {kStatus, Value(status)}});
    };
    folder->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
    MediaDatabase::resultsQueue()->enqueue(result(kStatusStart));
    for (std::size_t from = 0, size = count - 600; from < count; from += size, size = 150) {
        Value slice = result(kStatusInProgress);
        slice.set(kObjects, Value(Value::ArrayType(entries.begin() + std::ptrdiff_t(from),
                                                   entries.begin() + std::ptrdiff_t(from + size))));
        MediaDatabase::resultsQueue()->enqueue(std::move(slice));
    }
    MediaDatabase::resultsQueue()->enqueue(result(kStatusFinished));
    database_->saveChanges();

    store::ManagedObjectContext& context = *database_->managedObjectContext();
    std::size_t children = 0, unsaved = 0;
    int applyingPasses = 0, savingPasses = 0, both = 0;
    const RunLoop::ObserverId observer = RunLoop::main()->addObserver([&](RunLoop::Activity activity, const std::string&) {
        if (activity != RunLoop::Activity::AfterPass)
            return;
        const std::size_t nowChildren = folder->toMany("elements").size();
        const std::size_t nowUnsaved = context.insertedObjectsCount() + context.updatedObjectsCount();
        // Each new child is one inserted object: fewer unsaved than that means a save.
        const bool applied = nowChildren > children, saved = nowUnsaved < unsaved + (nowChildren - children);
        applyingPasses += applied;
        savingPasses += saved;
        both += applied && saved;
        children = nowChildren;
        unsaved = nowUnsaved;
    });
    database_->notifyResultsFromThreads();
    ASSERT_TRUE(spinUntil([&] { return folder->refreshStatus() == 0; }, 120000));
    RunLoop::main()->removeObserver(observer);
    EXPECT_GT(applyingPasses, 1);
    EXPECT_GT(savingPasses, 0);
    EXPECT_EQ(both, 0);
    EXPECT_EQ(folder->numberOfChildrenWithMask(kMaskAll), int(count));
    expectListsAsBuiltFromScratch(*folder, "one long slice");
}

// The end of a listing that saw none of a large folder's children (the folder was emptied on
// disk) makes them not valid a bounded part per pass, never all in one; the folder's observers
// hear of it once, after the last part, and its lists are those built from scratch.
TEST_F(CatalogueUpdaterTest, AListingsEndOverManyChildrenIsAppliedInBoundedParts)
{
    Ref<FileSystemItemMO> folder = listedFolderItem(folder_, "emptied");
    const std::size_t count = 50000; // more than a part's work, whatever the machine
    for (std::size_t i = 0; i < count; ++i)
        folder->createChildWithName("IMG_" + std::to_string(i) + ".JPG", MediaDatabase::EntityFile, true)->setValid(true);
    database_->saveChanges();
    for (int mask : kListedMasks) // the lists views ask for
        folder->childrenWithMask(mask);
    FolderObserver observer;
    observer.folder = folder.get();
    database_->addItemUpdateObserver(&observer, folder.get());
    const Value id = Value(ObjectIDReference::create(folder->permanentObjectID()));
    for (const char* status : {kStatusStart, kStatusFinished})
        MediaDatabase::resultsQueue()->enqueue(Value::dictionary({{kID, id}, {kType, Value(kTypeFolder)},
                                                                  {kPath, Value(folder->fullPath())},
                                                                  {kExists, Value(kExistsYes)}, {kStatus, Value(status)}}));
    folder->appendRefreshStatus(FileSystemItemMO::RefreshQueued);

    const auto validChildren = [&] {
        const auto& children = folder->toMany("elements");
        return std::count_if(children.begin(), children.end(),
                             [](const Ref<store::ManagedObject>& child) { return static_cast<FileSystemItemMO&>(*child).valid(); });
    };
    std::ptrdiff_t valid = std::ptrdiff_t(count);
    int invalidatingPasses = 0, toldBeforeTheEnd = 0;
    const RunLoop::ObserverId passes = RunLoop::main()->addObserver([&](RunLoop::Activity activity, const std::string&) {
        if (activity != RunLoop::Activity::AfterPass)
            return;
        const std::ptrdiff_t now = validChildren();
        invalidatingPasses += now < valid;
        toldBeforeTheEnd += now > 0 && observer.reloads > 0;
        valid = now;
    });
    database_->notifyResultsFromThreads();
    ASSERT_TRUE(spinUntil([&] { return folder->refreshStatus() == 0 && observer.reloads > 0; }, 120000));
    RunLoop::main()->removeObserver(passes);
    database_->removeItemUpdateObserver(&observer, folder.get());
    EXPECT_EQ(validChildren(), 0);
    EXPECT_GT(invalidatingPasses, 1);
    EXPECT_EQ(toldBeforeTheEnd, 0);
    EXPECT_EQ(observer.reloads, 1);
    expectListsAsBuiltFromScratch(*folder, "emptied");
}

// A pass that already ran as long as a part when the listing's turn comes (another bounded part
// ran before it) leaves the part to the next pass, and only once, so that results are never
// starved by work that takes every pass; a pass that ran little applies at once.
TEST_F(CatalogueUpdaterTest, APartWaitsOnePassWhenThePassAlreadyRanAPart)
{
    struct Case {
        const char* what;
        bool busyBefore;  // a perform ahead of the apply in each pass runs as long as a part
        int appliedAfter; // passes until the slice's children are there
    };
    const Case cases[] = {{"a quiet pass", false, 1}, {"a pass that already ran a part, every pass", true, 2}};
    // Runs the case once on a folder of its own: the passes until its children are there.
    auto passesUntilApplied = [&](const Case& c, const std::string& name) {
        Ref<FileSystemItemMO> folder = listedFolderItem(folder_, name);
        std::vector<Value> entries;
        for (int i = 0; i < 4; ++i) // fewer than a part's clock reads: one part applies them all
            entries.push_back(Listing::picture("IMG_" + std::to_string(i) + ".JPG"));
        Value slice = Value::dictionary({{kID, Value(ObjectIDReference::create(folder->permanentObjectID()))},
                                         {kType, Value(kTypeFolder)}, {kPath, Value(folder->fullPath())},
                                         {kExists, Value(kExistsYes)}, {kStatus, Value(kStatusInProgress)},
                                         {kObjects, Value(entries)}});
        folder->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
        MediaDatabase::resultsQueue()->enqueue(std::move(slice));
        database_->notifyResultsFromThreads();
        int passes = 0;
        while (folder->numberOfChildrenWithMask(kMaskAll) == 0 && passes < 10) {
            if (c.busyBefore)
                RunLoop::main()->perform([] {
                    const auto end = std::chrono::steady_clock::now()
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(1.5 * MediaDatabase::ApplyPassSeconds));
                    while (std::chrono::steady_clock::now() < end) { }
                });
            RunLoop::main()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now());
            ++passes;
        }
        EXPECT_EQ(folder->numberOfChildrenWithMask(kMaskAll), 4) << name;
        return passes;
    };
    for (const Case& c : cases) {
        // A loaded machine can hold a quiet pass up for as long as a part (the pass then was not
        // quiet): a quiet pass is given three tries; the busy case holds every time.
        int passes = 0;
        for (int attempt = 0; attempt < (c.busyBefore ? 1 : 3) && passes != c.appliedAfter; ++attempt)
            passes = passesUntilApplied(c, std::string(c.what) + " " + std::to_string(attempt));
        EXPECT_EQ(passes, c.appliedAfter) << c.what;
    }
}

class ThrowingFolderThread : public MDFolderUpdaterThread {
public:
    static Ref<MDFolderUpdaterThread> create() { return Ref<MDFolderUpdaterThread>::adopt(new ThrowingFolderThread()); }

protected:
    void continueJobs() override
    {
        if (jobsStack_.back()->request()[kPath].toString().ends_with("/bad")) {
            currentJob_ = jobsStack_.back();
            jobsStack_.pop_back();
            throw Exception("NSInternalInconsistencyException", "injected failure");
        }
        MDFolderUpdaterThread::continueJobs();
    }
};

TEST_F(CatalogueUpdaterTest, AFailingJobLeavesNothingPendingOrMissing)
{
    database_->stopJobs();
    MDFolderUpdaterThread::setMaker(&ThrowingFolderThread::create);
    ::mkdir(path("bad").c_str(), 0755);
    ::mkdir(path("good").c_str(), 0755);
    std::ofstream(path("bad/x")) << "";
    std::ofstream(path("good/y")) << "";
    refresh(*folder_);
    Ref<FileSystemItemMO> bad = folder_->childWithName("bad");
    Ref<FileSystemItemMO> good = folder_->childWithName("good");
    ASSERT_TRUE(bad && good);
    ScopedLogCapture log;
    bad->enqueueRefresh();
    good->enqueueRefresh();
    ASSERT_TRUE(spinUntil([&] { return !bad->hasPendingRefreshStatusRequests() && !good->hasPendingRefreshStatusRequests(); },
                          20000));
    EXPECT_TRUE(bad->valid());
    EXPECT_EQ(bad->numberOfChildren(), 0);
    EXPECT_TRUE(good->valid());
    EXPECT_EQ(good->numberOfChildren(), 1);
    EXPECT_TRUE(log.contains("injected failure"));
}

TEST_F(CatalogueUpdaterTest, FilesGetSmallThenLargeThumbnails)
{
    writePicture(path("photo.jpg"), "public.jpeg", 800, 600, false);
    writePicture(path("alpha.png"), "public.png", 200, 400, true);
    std::ofstream(path("doc.pdf")) << "%PDF-1.4\n%%EOF\n";
    refresh(*folder_);

    Ref<FileSystemItemMO> photo = folder_->childWithName("photo.jpg");
    // One request: the small thumbnail, then, without another request or a redraw, the stored
    // large one in the background.
    refreshFile(*photo);
    ASSERT_TRUE(photo->hasCachedThumbnailImage());
    const QSizeF small = photo->thumbnailImage()->size();
    EXPECT_EQ(small, QSizeF(120, 90));
    EXPECT_TRUE(photo->decodable());
    EXPECT_EQ(photo->userDimensions(), std::optional<std::string>("800 × 600"));
    const std::optional<Value::Bytes> large = photo->thumbnailLargeData();
    ASSERT_TRUE(large && large->size() > 2);
    EXPECT_EQ((*large)[0], 0xFF);
    EXPECT_EQ((*large)[1], 0xD8);
    Ref<RIReperesentation> decoded = RIReperesentation::imageRepWithData(*large).valueOr(nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelsWide(), 320u);
    EXPECT_EQ(decoded->pixelsHigh(), 240u);

    Ref<FileSystemItemMO> alpha = folder_->childWithName("alpha.png");
    refreshFile(*alpha);
    const std::optional<Value::Bytes> tiff = alpha->thumbnailLargeData();
    ASSERT_TRUE(tiff && tiff->size() > 4);
    EXPECT_TRUE(((*tiff)[0] == 'I' && (*tiff)[1] == 'I') || ((*tiff)[0] == 'M' && (*tiff)[1] == 'M'));
    const std::string tiffPath = path("large.tif");
    std::ofstream(tiffPath, std::ios::binary).write(reinterpret_cast<const char*>(tiff->data()), std::streamsize(tiff->size()));
    if (::access("/usr/bin/tiffinfo", X_OK) != 0) {
        VISTEL_SKIP_UNAVAILABLE() << "tiffinfo is not installed";
    }
    const std::string info = commandOutput("tiffinfo " + shellQuoted(tiffPath) + " 2>&1");
    EXPECT_NE(info.find("LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 160 Image Length: 320"), std::string::npos) << info;

    Ref<FileSystemItemMO> pdf = folder_->childWithName("doc.pdf");
    refreshFile(*pdf);
    EXPECT_FALSE(pdf->decodable());
    EXPECT_FALSE(pdf->hasCachedThumbnailImage());
}

TEST_F(CatalogueUpdaterTest, AFifoNamedLikeAPictureHoldsUpNoThumbnail)
{
    // Nothing ever writes into the FIFO: reading it would wait for ever.
    const std::string fifo = path("a-pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("photo" + std::to_string(i) + ".jpg");
        writePicture(path(names.back()), "public.jpeg", 64, 48, false);
    }
    refresh(*folder_);
    Ref<FileSystemItemMO> pipe = folder_->childWithName("a-pipe.jpg");
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe->isFolder());
    EXPECT_EQ(pipe->type(), std::optional<std::string>("public.item")) << "listed as what it is";
    EXPECT_FALSE(pipe->decodable());

    // Its request is served first, the pictures' after it.
    pipe->setRefreshingPriority(1000);
    pipe->enqueueRefresh();
    std::vector<Ref<FileSystemItemMO>> pictures;
    for (const std::string& name : names) {
        pictures.push_back(folder_->childWithName(name));
        ASSERT_TRUE(pictures.back()) << name;
        pictures.back()->enqueueRefresh();
    }
    const bool allThumbnails = spinUntil([&] {
        return std::all_of(pictures.begin(), pictures.end(), [](const Ref<FileSystemItemMO>& picture) {
            return !picture->hasPendingRefreshStatusRequests() && picture->hasCachedThumbnailImage();
        });
    }, 30000);
    // A file thread stuck on the FIFO is let go, so that the threads can stop.
    if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
        ::close(writer);
    EXPECT_TRUE(allThumbnails);
    EXPECT_TRUE(spinUntil([&] { return !pipe->hasPendingRefreshStatusRequests(); }, 20000));
    EXPECT_FALSE(pipe->hasCachedThumbnailImage());
}

TEST_F(CatalogueUpdaterTest, PictureMetadataIsStoredUpright)
{
    const Value properties = Value::dictionary(
        {{kImagePropertyOrientation, Value(6)},
         {kImagePropertyExifDictionary, Value::dictionary({{kImagePropertyExifFNumber, Value(2.8)}})},
         {kImagePropertyIPTCDictionary, Value::dictionary({{kImagePropertyIPTCKeywords, Value::array({Value("harbour")})}})}});
    writePicture(path("turned.jpg"), "public.jpeg", 4000, 3000, false, properties);
    refresh(*folder_);
    Ref<FileSystemItemMO> turned = folder_->childWithName("turned.jpg");
    refreshFile(*turned);
    EXPECT_EQ(turned->attributeWithName(kImagePropertyPixelWidth, kTagRootPageMetadata).toString(), "3000");
    EXPECT_EQ(turned->attributeWithName(kImagePropertyPixelHeight, kTagRootPageMetadata).toString(), "4000");
    EXPECT_EQ(turned->attributeWithName(kImagePropertyExifFNumber, kImagePropertyExifDictionary).toString(), "2.8");
    EXPECT_NE(turned->attributeWithName(kImagePropertyIPTCKeywords, kImagePropertyIPTCDictionary).toString().find("harbour"),
              std::string::npos);
    EXPECT_EQ(turned->userDimensions(), std::optional<std::string>("3000 × 4000"));
}

// Once saved, the stored thumbnails and metadata of the pictures a folder got leave memory
// (the catalogue holds its items, not one holder and ten tags per picture), and reading them
// again gives what was stored.
TEST_F(CatalogueUpdaterTest, SavedThumbnailsAndMetadataAreNotKeptPerPicture)
{
    Ref<FileSystemItemMO> folder = listedFolderItem(folder_, "pictures");
    std::vector<Value> entries;
    const int count = 200;
    for (int i = 0; i < count; ++i)
        entries.push_back(Listing::picture("IMG_" + std::to_string(i) + ".JPG"));
    Listing(*database_, *folder).run(entries, 100);
    database_->saveChanges();
    store::ManagedObjectContext& context = *database_->managedObjectContext();
    const std::size_t listed = context.registeredObjectsCount();

    auto thumbnail = [](int i) { return Value::Bytes(3000, std::uint8_t(i)); };
    const Value metadata = Value::dictionary(
        {{kImagePropertyPixelWidth, Value(240LL)}, {kImagePropertyPixelHeight, Value(180LL)},
         {kImagePropertyExifDictionary, Value::dictionary({{kImagePropertyExifFNumber, Value(2.8)},
                                                           {"ExposureTime", Value(0.01)}, {"ISOSpeedRatings", Value(100LL)}})},
         {kImagePropertyTIFFDictionary, Value::dictionary({{"Make", Value("Maker")}, {"Model", Value("Camera 2")}})}});
    const FileSystemItemMO::ChildList pictures = folder->childrenWithMask(kMaskAll);
    ASSERT_EQ(pictures.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        pictures[i]->appendRefreshStatus(FileSystemItemMO::RefreshHighQualityQueued);
        database_->processResultFromThreads(Value::dictionary(
            {{kID, Value(ObjectIDReference::create(pictures[i]->permanentObjectID()))}, {kType, Value(kTypeFile)},
             {kExists, Value(kExistsYes)}, {kStatus, Value(kStatusFinished)}, {kNeedsHighQualityThumbnail, Value(true)},
             {kIsDecodable, Value(true)}, {kThumbnailLargeData, Value(thumbnail(i))}, {kPageMetadata, metadata}}));
    }
    database_->saveChanges();
    // What stays is shared (the names of the metadata), not per picture.
    EXPECT_LT(context.registeredObjectsCount(), listed + 20);

    for (int i : {0, count / 2, count - 1}) {
        EXPECT_TRUE(pictures[i]->hasCachedThumbnailLargeData());
        EXPECT_EQ(pictures[i]->thumbnailLargeData(), thumbnail(i));
        EXPECT_EQ(pictures[i]->userDimensions(), std::optional<std::string>("240 × 180"));
        EXPECT_EQ(pictures[i]->attributeWithName(kImagePropertyExifFNumber, kImagePropertyExifDictionary).toString(), "2.8");
        EXPECT_EQ(pictures[i]->attributeNamesForTag(kImagePropertyTIFFDictionary), (std::set<std::string> {"Make", "Model"}));
    }
}

TEST_F(CatalogueUpdaterTest, RefreshStatusWord)
{
    using Item = FileSystemItemMO;
    struct Case {
        std::int32_t before;
        std::int32_t append;
        std::int32_t remove;
        std::int32_t after;
    };
    for (const Case& c : {Case {kRefreshStatusNotVerified, 4, 0, 4}, Case {kRefreshStatusChanged, Item::RefreshQueued, 0, 1},
                          Case {kRefreshStatusChanged, 4, 0, kRefreshStatusChanged | 4},
                          Case {kRefreshStatusNotVerified, 0, 1, kRefreshStatusNotVerified}, Case {7, 0, 2, 5}}) {
        folder_->setRefreshStatus(c.before);
        if (c.append)
            folder_->appendRefreshStatus(c.append);
        if (c.remove)
            folder_->removeRefreshStatus(c.remove);
        EXPECT_EQ(folder_->refreshStatus(), c.after) << c.before << " + " << c.append << " - " << c.remove;
    }
    folder_->setRefreshStatus(kRefreshStatusNotVerified);
    EXPECT_TRUE(folder_->hasRefreshStatus(1));
    EXPECT_FALSE(folder_->hasRefreshStatus(0));
    folder_->setRefreshStatus(0);
    EXPECT_TRUE(folder_->hasRefreshStatus(0));
    EXPECT_FALSE(folder_->hasRefreshStatus(1));
    // A verified, idle folder asks for nothing; a not-verified one once.
    folder_->enqueueRefresh();
    EXPECT_EQ(folder_->refreshStatus(), 0);
    folder_->setRefreshStatus(kRefreshStatusNotVerified);
    folder_->enqueueRefresh();
    EXPECT_EQ(folder_->refreshStatus(), Item::RefreshQueued);
    ASSERT_TRUE(spinUntil([&] { return folder_->refreshStatus() == 0; }, 20000));
}

TEST_F(CatalogueUpdaterTest, DrawingLargerDecodesFromTheStoredLargeThumbnail)
{
    writePicture(path("photo.jpg"), "public.jpeg", 800, 600, false);
    refresh(*folder_);
    Ref<FileSystemItemMO> photo = folder_->childWithName("photo.jpg");
    refreshFile(*photo);
    ASSERT_TRUE(photo->hasCachedThumbnailLargeData());
    photo->optimizeSmallThumbnailForSize({200, 150});
    EXPECT_TRUE(photo->hasRefreshStatus(FileSystemItemMO::RefreshDecodePending));
    ASSERT_TRUE(spinUntil([&] { return photo->refreshStatus() == 0; }, 20000));
    EXPECT_EQ(photo->thumbnailImage()->size(), QSizeF(200, 150));
    // The file changes: the listing drops its thumbnails and it asks for new ones.
    writePicture(path("photo.jpg"), "public.jpeg", 400, 300, false);
    struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
    ::utimensat(AT_FDCWD, path("photo.jpg").c_str(), later, 0);
    refresh(*folder_);
    EXPECT_FALSE(photo->hasCachedThumbnailLargeData());
    EXPECT_TRUE(photo->needsRefresh());
    refreshFile(*photo);
    EXPECT_EQ(photo->userDimensions(), std::optional<std::string>("400 × 300"));
}

TEST_F(CatalogueUpdaterTest, ResultsAreAppliedOnePerPassBesideATimer)
{
    const int count = scaled(2000, 10000);
    std::vector<Ref<FileSystemItemMO>> files;
    for (int i = 0; i < count; ++i)
        files.push_back(database_->createChildOf(folder_.get(), "f" + std::to_string(i) + ".jpg", MediaDatabase::EntityFile));
    database_->saveChanges();
    Ref<ThreadSafeQueue> queue = MediaDatabase::resultsQueue();
    for (const auto& file : files) {
        file->setRefreshStatus(FileSystemItemMO::RefreshQueued);
        queue->enqueue(Value::dictionary({{kID, Value(ObjectIDReference::create(file->permanentObjectID()))},
                                          {kType, Value(kTypeFile)}, {kPath, Value(file->fullPath())},
                                          {kExists, Value(kExistsYes)}, {kStatus, Value(kStatusFinished)},
                                          {kIsDecodable, Value(true)}}));
    }
    std::size_t previous = queue->count();
    std::size_t mostPerPass = 0;
    const RunLoop::ObserverId observer = RunLoop::main()->addObserver([&](RunLoop::Activity activity, const std::string&) {
        if (activity != RunLoop::Activity::AfterPass)
            return;
        const std::size_t now = queue->count();
        if (now < previous)
            mostPerPass = std::max(mostPerPass, previous - now);
        previous = now;
    });
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    double latestMs = 0;
    int ticks = 0;
    Ref<RunLoop::Timer> timer = RunLoop::main()->scheduleTimer(
        0.01, true,
        [&](RunLoop::Timer&) {
            const Clock::time_point now = Clock::now();
            latestMs = std::max(latestMs, std::chrono::duration<double, std::milli>(now - last).count() - 10);
            last = now;
            ++ticks;
        },
        {NSRunLoopCommonModes});
    database_->notifyResultsFromThreads();
    ASSERT_TRUE(spinUntil([&] { return queue->count() == 0 && !files.back()->hasPendingRefreshStatusRequests(); }, 120000));
    timer->invalidate();
    RunLoop::main()->removeObserver(observer);
    EXPECT_EQ(mostPerPass, 1u);
    EXPECT_GT(ticks, 0);
    for (const auto& file : files)
        ASSERT_TRUE(file->decodable() && !file->hasPendingRefreshStatusRequests()) << file->name();
    RecordProperty("mostTimerLatenessMs", std::to_string(latestMs));
    std::printf("%d results: the 10 ms timer was at most %.1f ms late (%d ticks)\n", count, latestMs, ticks);
}

TEST_F(CatalogueUpdaterTest, ChangesOfOneItemWithinAPassReachAnObserverOnce)
{
    FolderObserver observer;
    observer.folder = folder_.get();
    database_->addItemUpdateObserver(&observer, folder_.get());
    for (int i = 0; i < 10; ++i)
        database_->notifyFSItemChanged(folder_.get(), true);
    spinEvents(50);
    EXPECT_EQ(observer.reloads, 1);
    database_->removeItemUpdateObserver(&observer, folder_.get());
}

// Counts every call of each observer kind into a counter that outlives it; never removes itself.
class CountingObserver : public IFSItemChangedNotification,
                         public IFSItemThumbnailChangedNotification,
                         public IMediaDatabaseRefreshPathObserver {
public:
    explicit CountingObserver(int& calls)
        : calls_(calls)
    {
    }
    void notifyFSItemChanged(FileSystemItemMO*, bool) override { ++calls_; }
    void notifyFSItemThumbnailChanged(FileSystemItemMO*) override { ++calls_; }
    void notifyFSItemUpdated(FileSystemItemMO*, const std::string&, bool) override { ++calls_; }

private:
    int& calls_;
};

TEST_F(CatalogueUpdaterTest, AnObserverDestroyedWhileRegisteredIsNeverCalled)
{
    ASSERT_EQ(::mkdir(path("a").c_str(), 0755), 0);
    int livingCalls = 0;
    int deadCalls = 0;
    CountingObserver living(livingCalls);
    auto dead = std::make_unique<CountingObserver>(deadCalls);
    for (CountingObserver* observer : {&living, dead.get()}) {
        database_->addItemUpdateObserver(observer, folder_.get());
        database_->addThumbnailUpdateObserver(observer, folder_.get());
    }
    PathUpdaterEnds livingEnds;
    ASSERT_TRUE(database_->enqueueRefreshPath(path("a"), &livingEnds));
    ASSERT_TRUE(database_->enqueueRefreshPath(path("a"), dead.get()));
    dead.reset();

    database_->notifyFSItemChanged(folder_.get(), true);
    database_->notifyFSItemChanged(folder_.get(), false);
    database_->notifyFSItemChanged(nullptr, false);
    database_->notifyFSItemThumbnailChanged(folder_.get());
    ASSERT_TRUE(spinUntil([&] { return livingCalls >= 4 && !livingEnds.calls.empty(); }, 30000)) << livingCalls;
    spinEvents(50);
    EXPECT_EQ(deadCalls, 0);
    database_->removeItemUpdateObserver(&living, folder_.get());
    database_->removeThumbnailUpdateObserver(&living, folder_.get());
}

// Items of the catalogue's own volume tree (from its root item), as paths resolve.
Ref<FileSystemItemMO> storedFolder(MediaDatabase& database, const std::string& path)
{
    Ref<FileSystemItemMO> item = database.rootItem();
    for (const std::string& component : pathComponents(path)) {
        if (component == "/")
            continue;
        Ref<FileSystemItemMO> child = item->childWithName(component);
        if (!child) {
            child = database.createChildOf(item.get(), component, MediaDatabase::EntityFolder);
            child->setValid(true);
        }
        item = child;
    }
    return item;
}

int validChildren(FileSystemItemMO& folder)
{
    int count = 0;
    for (const auto& child : folder.elements())
        count += child->valid();
    return count;
}

TEST_F(CatalogueUpdaterTest, AskingANeverListedFolderAboutItsChildrenListsIt)
{
    // Each question, on a folder of its own that nothing listed yet: the folder asks for its
    // listing at once, and the child on disk is there once it was applied.
    const std::vector<std::pair<std::string, std::function<void(FileSystemItemMO&)>>> questions {
        {"numberOfChildrenWithMask", [](FileSystemItemMO& f) { f.numberOfChildrenWithMask(kMaskAll); }},
        {"childAtIndex", [](FileSystemItemMO& f) { f.childAtIndex(0, kMaskAll); }},
        {"containsChild", [](FileSystemItemMO& f) { f.containsChild(nullptr, kMaskAll); }},
        {"childWithName", [](FileSystemItemMO& f) { f.childWithName("x.jpg"); }},
    };
    for (const auto& [name, ask] : questions) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0);
        std::ofstream(path(name + "/x.jpg")) << "x";
        Ref<FileSystemItemMO> folder = storedFolder(*database_, path(name));
        ASSERT_EQ(folder->refreshStatus(), kRefreshStatusNotVerified);
        ask(*folder);
        EXPECT_TRUE(folder->hasPendingRefreshStatusRequests());
        EXPECT_TRUE(spinUntil([&] { return folder->refreshStatus() == 0 && validChildren(*folder) == 1; }, 20000));
    }
    // What the lists are made of, and the question of pending requests, ask for nothing.
    ASSERT_EQ(::mkdir(path("quiet").c_str(), 0755), 0);
    Ref<FileSystemItemMO> quiet = storedFolder(*database_, path("quiet"));
    quiet->childrenWithMask(kMaskAll);
    quiet->childrenRefreshStatusWithMask(kMaskAll);
    quiet->batchLoadItemsSortedByName({});
    EXPECT_EQ(quiet->refreshStatus(), kRefreshStatusNotVerified);
}

constexpr const char* UnreadableFolderVariable = "VISTEL_TEST_UNREADABLE_FOLDER";

TEST_F(CatalogueUpdaterTest, AFolderThatCannotBeReadIsListedAsEmpty)
{
    std::string why;
    if (!canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    std::string log;
    EXPECT_TRUE(runAsNobody("CatalogueUpdaterTest.DISABLED_AFolderThatCannotBeReadAsUser", UnreadableFolderVariable,
                            "1", *tree_ / "output.txt", log))
        << log;
}

// Runs only in the child that AFolderThatCannotBeReadIsListedAsEmpty starts (hence disabled).
TEST_F(CatalogueUpdaterTest, DISABLED_AFolderThatCannotBeReadAsUser)
{
    if (!std::getenv(UnreadableFolderVariable))
        GTEST_SKIP() << "started by AFolderThatCannotBeReadIsListedAsEmpty only";
    ASSERT_NE(::geteuid(), 0u);
    const std::string closed = path("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    for (const char* name : {"a.jpg", "b.jpg", "notes.txt"})
        std::ofstream(closed + "/" + name) << "x";
    Ref<FileSystemItemMO> folder = storedFolder(*database_, closed);
    refresh(*folder);
    ASSERT_EQ(validChildren(*folder), 3);

    // Closed: the folder stays, empty for every view, and the log says why. (The watch hears
    // each change of the folder's mode and asks for a listing too; one asked for earlier can
    // answer the refresh first, so the folder's state is waited for.)
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> reopen(
        &closed, [](const std::string* folder) { ::chmod(folder->c_str(), 0755); });
    ScopedLogCapture log;
    refresh(*folder);
    ASSERT_TRUE(spinUntil([&] { return folder->readFailure() == status::AccessDenied; }, 20000));
    EXPECT_TRUE(folder->valid());
    EXPECT_EQ(validChildren(*folder), 0);
    EXPECT_EQ(folder->numberOfChildrenWithMask(kMaskValid | kMaskVisible | kMaskInvisible | kMaskFiles | kMaskFolders |
                                               kMaskDecodable | kMaskNotDecodable | kMaskBundles | kMaskPlainFolders),
              0);
    EXPECT_TRUE(log.contains("cannot read the folder " + closed)) << testing::PrintToString(log.lines());
    // The folder knows why, until a listing reads it again.
    EXPECT_EQ(folder->readFailure(), status::AccessDenied);
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    refresh(*folder);
    EXPECT_TRUE(spinUntil([&] { return folder->readFailure() == 0 && validChildren(*folder) == 3; }, 20000))
        << folder->readFailure() << ", " << validChildren(*folder) << " children";
}

TEST_F(CatalogueUpdaterTest, FilesCopiedIntoARefreshedFolderAppearWithoutAnyOtherAction)
{
    ::mkdir(path("target").c_str(), 0755);
    Ref<FileSystemItemMO> target = storedFolder(*database_, path("target"));
    refresh(*target);
    ASSERT_EQ(validChildren(*target), 0);

    TemporaryFolder source("vistel-copy-source");
    for (int i = 0; i < 500; ++i)
        std::ofstream(source / ("IMG_" + std::to_string(1000 + i) + ".jpg")) << "picture " << i;
    // Another process writes; the catalogue hears of it through the folder watch only.
    ASSERT_EQ(std::system(("cp " + shellQuoted(source.path()) + "/*.jpg " + shellQuoted(path("target"))).c_str()), 0);
    const auto copied = std::chrono::steady_clock::now();
    EXPECT_TRUE(spinUntil([&] { return validChildren(*target) == 500 && target->refreshStatus() == 0; }, 20000))
        << validChildren(*target) << " of 500";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - copied).count();
    RecordProperty("secondsAfterCopy", std::to_string(seconds));
    std::printf("500 copied files were children %.2f s after the copy ended\n", seconds);
    EXPECT_TRUE(target->childWithName("IMG_1499.jpg"));
}

// The watcher's thread may run late on a busy machine: a folder is watched before its listing
// reads it, so a file written once that listing was applied is heard of all the same.
TEST_F(CatalogueUpdaterTest, AFileWrittenRightAfterAListingIsHeardOfHoweverLateTheWatcherRuns)
{
    ::mkdir(path("target").c_str(), 0755);
    Ref<FileSystemItemMO> target = storedFolder(*database_, path("target"));
    std::atomic<bool> held {false}, released {false};
    FNSubscribeFileObserver::sharedFileObserver().runLoop()->perform([&] {
        held = true;
        while (!released)
            ::usleep(1000);
    });
    struct Release {
        std::atomic<bool>& released;
        ~Release() { released = true; }
    } release {released};
    ASSERT_TRUE(spinUntil([&] { return held.load(); }, 20000));
    refresh(*target);
    ASSERT_EQ(validChildren(*target), 0);
    std::ofstream(path("target/IMG_2000.jpg")) << "written after the listing";
    released = true;
    EXPECT_TRUE(spinUntil([&] { return validChildren(*target) == 1 && target->refreshStatus() == 0; }, 20000))
        << validChildren(*target);
}

TEST_F(CatalogueUpdaterTest, AWriteDuringAListingIsNotLost)
{
    // A write noticed while the folder's first listing is queued or under way: the file is in
    // the folder once everything settled.
    for (int i = 0; i < 300; ++i)
        std::ofstream(path("f" + std::to_string(i))) << "";
    Ref<FileSystemItemMO> folder = storedFolder(*database_, tree_->path());
    folder->setRefreshStatus(kRefreshStatusNotVerified);
    folder->enqueueRefresh();
    std::ofstream(path("late.jpg")) << "written during the listing";
    database_->receiveFileSystemNotification(tree_->path());
    EXPECT_TRUE(spinUntil([&] { return validChildren(*folder) == 301 && folder->refreshStatus() == 0; }, 20000))
        << validChildren(*folder);
    EXPECT_TRUE(folder->childWithName("late.jpg"));
}

// Counts the whole listings of one folder the folder thread begins, and the looks at named
// entries of it it makes.
class ListingCountingFolderThread : public MDFolderUpdaterThread {
public:
    static Ref<MDFolderUpdaterThread> create() { return Ref<MDFolderUpdaterThread>::adopt(new ListingCountingFolderThread()); }
    static inline std::string counted; // set before the thread starts
    static inline std::atomic<int> listings {0};
    static inline std::atomic<int> namedLooks {0};

protected:
    void continueJobs() override
    {
        const MDUpdaterThreadJob& job = *jobsStack_.back();
        const std::string type = job.request()[kType].toString();
        if (job.request()[kPath].toString() == counted) {
            if (type == kTypeFolder && !job.isStarted())
                ++listings;
            else if (type == kTypeFolderEntries)
                ++namedLooks;
        }
        MDFolderUpdaterThread::continueJobs();
    }
};

// Whether the folder was pending at each of its reloads: a view shows at once the change that
// ends a pending spell, and the rest at its tick.
class PendingAtReloads : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO* item, bool reload) override
    {
        if (item == folder && reload)
            pending.push_back(item->hasPendingRefreshStatusRequests());
    }
    // Told while pending, and last once no longer.
    bool spellEnded() const { return pending.size() >= 2 && !pending.back() && pending.front(); }
    FileSystemItemMO* folder = nullptr;
    std::vector<bool> pending;
};

// Another program changes a folder someone looks at: each change reaches the catalogue by the
// names the kernel gave, and only a change of the folder itself has it listed again.
TEST_F(CatalogueUpdaterTest, AnOutsideChangeIsAppliedByTheNamesItTouchedWithoutListingTheFolder)
{
    database_->stopJobs();
    const std::string folderPath = path("shown");
    ListingCountingFolderThread::counted = folderPath;
    ListingCountingFolderThread::listings = 0;
    ListingCountingFolderThread::namedLooks = 0;
    MDFolderUpdaterThread::setMaker(&ListingCountingFolderThread::create);
    ASSERT_EQ(::mkdir(folderPath.c_str(), 0755), 0);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "kept.jpg"})
        std::ofstream(folderPath + "/" + name) << "picture";
    std::ofstream(path("elsewhere.jpg")) << "from elsewhere";
    Ref<FileSystemItemMO> folder = storedFolder(*database_, folderPath);
    refresh(*folder);
    ASSERT_EQ(validChildren(*folder), 4);
    ASSERT_EQ(ListingCountingFolderThread::listings, 1);
    PendingAtReloads view; // a view shows the folder: its changes are never paced
    view.folder = folder.get();
    database_->addItemUpdateObserver(&view, folder.get());
    const Ref<FileSystemItemMO> kept = folder->childWithName("kept.jpg");
    const auto child = [&](const char* name) { return folder->childWithName(name); };
    const auto isValid = [&](const char* name) {
        const Ref<FileSystemItemMO> item = child(name);
        return item && item->valid();
    };

    struct Case {
        const char* what;
        const char* command; // run in the folder by another process
        std::function<bool()> applied;
        int listings; // whole listings begun so far
    };
    const Case cases[] = {
        {"made", "echo new > new.jpg", [&] { return isValid("new.jpg"); }, 1},
        {"written", "echo more >> a.jpg", [&] { return child("a.jpg")->size() == std::optional<std::int64_t>(12); }, 1},
        {"removed", "rm b.jpg", [&] { return !isValid("b.jpg") && child("b.jpg"); }, 1},
        {"renamed", "mv c.jpg d.jpg", [&] { return !isValid("c.jpg") && isValid("d.jpg"); }, 1},
        {"moved in", "mv ../elsewhere.jpg in.jpg", [&] { return isValid("in.jpg"); }, 1},
        {"a folder made", "mkdir sub", [&] { return isValid("sub") && child("sub")->isFolder(); }, 1},
        {"the folder itself", "echo late > late.jpg && chmod 700 .", [&] { return isValid("late.jpg"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.pending.clear();
        ASSERT_EQ(std::system(("cd " + shellQuoted(folderPath) + " && " + c.command).c_str()), 0);
        EXPECT_TRUE(spinUntil(c.applied, 20000));
        EXPECT_TRUE(spinUntil([&] { return view.spellEnded(); }, 20000)) << testing::PrintToString(view.pending);
        EXPECT_TRUE(spinUntil([&] { return ListingCountingFolderThread::listings == c.listings; }, 20000))
            << ListingCountingFolderThread::listings << " listings";
    }
    spinEvents(500); // a listing asked for late would show now
    EXPECT_EQ(ListingCountingFolderThread::listings, 2);
    EXPECT_GE(ListingCountingFolderThread::namedLooks, 6);
    // The entries no change named are the same items all along.
    EXPECT_EQ(child("kept.jpg"), kept);
    EXPECT_TRUE(kept->valid());
    EXPECT_EQ(validChildren(*folder), 7) << "a, kept, new, d, in, sub, late";
    database_->removeItemUpdateObserver(&view, folder.get());
}

// Results queued while no catalogue was registered woke nobody: a folder thread that then
// waited for room in the full queue would hold every later listing of its volume. A catalogue
// registered next starts with no thread and no result of the time before.
TEST_F(CatalogueUpdaterTest, ACatalogueRegisteredAfterResultsNobodyAppliedListsAtOnce)
{
    std::ofstream(path("a.jpg")) << "a";
    Ref<FileSystemItemMO> folder = storedFolder(*database_, tree_->path());
    ASSERT_TRUE(database_->managedObjectContext()->save());
    // Any pass that applies results was run: nobody drains the queue below.
    bool settled = false;
    RunLoop::main()->perform([&] { settled = true; }, {NSDefaultRunLoopMode}, 2000);
    ASSERT_TRUE(spinUntil([&] { return settled && MediaDatabase::resultsQueue()->count() == 0; }, 20000));
    MediaDatabase::setDefaultMediaDatabase(nullptr);
    for (std::size_t i = 0; i < MDFolderUpdaterThread::MaxQueuedResults; ++i)
        MediaDatabase::resultsQueue()->enqueue(
            Value::dictionary({{kType, Value(kTypeFolder)}, {kPath, Value(path("gone"))}, {kStatus, Value(kStatusInProgress)}}));
    folder->setRefreshStatus(kRefreshStatusNotVerified);
    // Its first result fills the queue past the limit: the thread waits. (On a loaded machine a
    // request the thread took before, a late notice of the folder's watch, may be the one that
    // waits for room, with the queue as full: the thread waits all the same.)
    folder->enqueueRefresh();
    spinUntil([] { return MediaDatabase::resultsQueue()->count() > MDFolderUpdaterThread::MaxQueuedResults; }, 5000);
    ASSERT_GE(MediaDatabase::resultsQueue()->count(), MDFolderUpdaterThread::MaxQueuedResults);
    folder = nullptr;

    openCatalogueForUpdates();
    EXPECT_EQ(MediaDatabase::resultsQueue()->count(), 0u);
    Ref<FileSystemItemMO> again = database_->findExistingItemForPath(tree_->path());
    ASSERT_TRUE(again);
    refresh(*again);
    EXPECT_TRUE(again->childWithName("a.jpg"));
}

TEST_F(CatalogueUpdaterTest, ADeepPathOnAFreshStoreIsListedDownToItsItem)
{
    ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(path("a/b/c"))).c_str()), 0);
    std::ofstream(path("a/b/c/x.jpg")) << "x";
    PathUpdaterEnds observer;
    ASSERT_TRUE(database_->enqueueRefreshPath(path("a/b/c/x.jpg"), &observer));
    ASSERT_TRUE(spinUntil([&] { return !observer.calls.empty(); }, 30000));
    ASSERT_EQ(observer.calls.size(), 1u);
    EXPECT_TRUE(observer.calls[0].status);
    ASSERT_TRUE(observer.calls[0].item);
    EXPECT_EQ(observer.calls[0].item->fullPath(), path("a/b/c/x.jpg"));
    EXPECT_FALSE(observer.calls[0].item->isFolder());

    // A missing last component ends NO with its folder, after that folder was listed.
    observer.calls.clear();
    ASSERT_TRUE(database_->enqueueRefreshPath(path("a/b/gone.jpg"), &observer));
    ASSERT_TRUE(spinUntil([&] { return !observer.calls.empty(); }, 30000));
    EXPECT_FALSE(observer.calls[0].status);
    ASSERT_TRUE(observer.calls[0].item);
    EXPECT_EQ(observer.calls[0].item->fullPath(), path("a/b"));
}

} // namespace
} // namespace vistel::test
