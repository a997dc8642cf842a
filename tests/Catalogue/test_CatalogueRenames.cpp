// Pictures renamed or moved by other programs keep their items: the same row, with its thumbnail
// and what the user entered, whether the watcher saw the rename or the program was not running,
// and nothing is decoded again; and an item never goes to a file that is not its own.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "CatalogueTestSupport.h"
#include "Catalogue/UpdaterThreads.h"
#include "Catalogue/UserDataInStore.h"
#include "Catalogue/UserDataRecord.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/ObjectStore/ObjectStore.h"

namespace vistel::test {
namespace {

using namespace updater;

// Counts the thumbnail decodes of files while it lives.
class DecodeCounter {
public:
    DecodeCounter()
    {
        MDItemUpdaterThread::setDecodeHookForTesting([this](const std::string&, bool, const std::function<bool()>&) { ++count; });
    }
    ~DecodeCounter() { MDItemUpdaterThread::setDecodeHookForTesting({}); }
    DecodeCounter(const DecodeCounter&) = delete;
    DecodeCounter& operator=(const DecodeCounter&) = delete;
    std::atomic<int> count {0};
};

void shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}


// Looks at folders, as a view that shows them does.
class FolderViews : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO*, bool) override { }
};

class CatalogueRenameTest : public CatalogueTreeTest {
protected:
    void TearDown() override
    {
        // The shared watcher lets the tree's folders go before they are deleted, and what it
        // told already reaches this test's catalogue: nothing of them reaches the next test's.
        FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
        for (const std::string& watched : watcher.watchedPaths())
            if (watched.starts_with(tree_->path() + "/"))
                watcher.removePath(watched);
        ThreadMessages::performSelector([] { }, watcher.runLoop(), true);
        spinEvents(2 * FNSubscribeFileObserver::CoalesceSeconds * 1000);
        CatalogueTreeTest::TearDown();
    }

    // The folder `name` of the tree made on disk, in the catalogue's own tree (where the watcher's
    // notices find it), listed and so watched, and looked at. The folders above the tree are
    // taken as listed: nothing lists or watches "/" or /tmp, which other programs keep changing.
    Ref<FileSystemItemMO> watchedFolder(const std::string& name)
    {
        std::filesystem::create_directories(path(name));
        Ref<FileSystemItemMO> item = database_->rootItem();
        for (const std::string& component : pathComponents(path(name))) {
            if (component == "/")
                continue;
            if (item->refreshStatus() == kRefreshStatusNotVerified)
                item->setRefreshStatus(0);
            Ref<FileSystemItemMO> child = database_->childOf(item.get(), component);
            if (!child)
                child = database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
            child->setValid(true);
            item = child;
        }
        database_->addItemUpdateObserver(&views_, item.get());
        refresh(*item);
        return item;
    }
    // A picture written in `folder` (`width` wide: pictures of several widths are told apart by
    // their size), listed, rated `rating` and with its thumbnail made.
    Ref<FileSystemItemMO> ratedPicture(FileSystemItemMO& folder, const std::string& name, const char* rating,
                                       int width = 64)
    {
        writePicture(folder.fullPath() + "/" + name, "public.jpeg", width, 48, false);
        refresh(folder);
        Ref<FileSystemItemMO> picture = folder.childWithName(name);
        EXPECT_TRUE(picture) << name;
        if (!picture)
            return picture;
        picture->setDatabaseRating(Value(rating));
        refreshFile(*picture);
        EXPECT_TRUE(spinUntil([&] { return !picture->hasPendingRefreshStatusRequests(); }, 20000));
        EXPECT_TRUE(picture->hasCachedThumbnailLargeData()) << name;
        return picture;
    }
    // Waits until `folder` holds a valid item named `name`, and none named `gone`, and nothing of
    // it is pending; answers that item.
    Ref<FileSystemItemMO> settledItem(FileSystemItemMO& folder, const std::string& name, const std::string& gone = {})
    {
        EXPECT_TRUE(spinUntil(
            [&] {
                const Ref<FileSystemItemMO> item = folder.childWithName(name);
                const Ref<FileSystemItemMO> old = gone.empty() ? nullptr : folder.childWithName(gone);
                return item && item->valid() && (!old || !old->valid()) && folder.refreshStatus() == 0;
            },
            20000))
            << name;
        return folder.childWithName(name);
    }
    std::string rating(FileSystemItemMO& item) { return item.databaseRating().toString(); }
    static int validChildrenNamed(FileSystemItemMO& folder, std::string_view start)
    {
        int count = 0;
        for (const Ref<FileSystemItemMO>& child : folder.elements())
            count += child->valid() && child->name().starts_with(start);
        return count;
    }

    FolderViews views_;
};

TEST_F(CatalogueRenameTest, APictureRenamedWhileTheProgramRunsKeepsItsItemAndIsNotDecodedAgain)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    Ref<FileSystemItemMO> picture = ratedPicture(*folder, "p1.jpg", "4");
    ASSERT_TRUE(picture);
    const std::int64_t row = picture->rowID();
    DecodeCounter decodes;

    ASSERT_EQ(std::rename(path("pictures/p1.jpg").c_str(), path("pictures/renamed1.jpg").c_str()), 0);
    Ref<FileSystemItemMO> renamed = settledItem(*folder, "renamed1.jpg", "p1.jpg");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed.get(), picture.get());
    EXPECT_EQ(rating(*renamed), "4");
    EXPECT_TRUE(renamed->hasCachedThumbnailLargeData());
    EXPECT_FALSE(folder->childWithName("p1.jpg"));
    EXPECT_EQ(database_->findExistingItemForPath(path("pictures/renamed1.jpg")), picture);
    // Drawn again, it has what it needs: nothing is asked of the file.
    EXPECT_TRUE(renamed->thumbnailImage());
    spinEvents(300);
    EXPECT_EQ(decodes.count, 0);
    // Kept so: the row has the new name.
    database_->saveChanges();
    EXPECT_EQ(committed("SELECT count(*) FROM Element WHERE Z_PK=" + std::to_string(row) + " AND name='renamed1.jpg'"), 1);
    EXPECT_EQ(committed("SELECT count(*) FROM Element WHERE name='p1.jpg'"), 0);
}

TEST_F(CatalogueRenameTest, APictureMovedBetweenTwoWatchedFoldersKeepsItsItem)
{
    Ref<FileSystemItemMO> from = watchedFolder("from");
    Ref<FileSystemItemMO> to = watchedFolder("to");
    Ref<FileSystemItemMO> picture = ratedPicture(*from, "p1.jpg", "3");
    ASSERT_TRUE(picture);
    DecodeCounter decodes;

    ASSERT_EQ(std::rename(path("from/p1.jpg").c_str(), path("to/moved.jpg").c_str()), 0);
    Ref<FileSystemItemMO> moved = settledItem(*to, "moved.jpg");
    ASSERT_TRUE(spinUntil([&] { return from->refreshStatus() == 0 && !from->childWithName("p1.jpg"); }, 20000));
    EXPECT_EQ(moved.get(), picture.get());
    EXPECT_EQ(moved->parent(), to);
    EXPECT_EQ(rating(*moved), "3");
    EXPECT_TRUE(moved->hasCachedThumbnailLargeData());
    EXPECT_EQ(decodes.count, 0);
}

// A rename whose "moved to" never comes (the file left every watched folder) is a removal, as
// ever: the item stays, not valid, with its rating. A rename beside it in the same burst keeps its
// item all the same.
TEST_F(CatalogueRenameTest, AMovedFromWithoutItsPairIsARemoval)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    std::filesystem::create_directories(path("elsewhere"));
    Ref<FileSystemItemMO> leaving = ratedPicture(*folder, "leaving.jpg", "2");
    Ref<FileSystemItemMO> staying = ratedPicture(*folder, "staying.jpg", "5", 80);
    ASSERT_TRUE(leaving && staying);

    shell("cd " + shellQuoted(tree_->path()) + " && mv pictures/leaving.jpg elsewhere/ && mv pictures/staying.jpg pictures/stayed.jpg");
    Ref<FileSystemItemMO> stayed = settledItem(*folder, "stayed.jpg", "staying.jpg");
    EXPECT_EQ(stayed.get(), staying.get());
    EXPECT_EQ(rating(*stayed), "5");
    ASSERT_TRUE(spinUntil([&] { return !leaving->valid(); }, 20000));
    EXPECT_FALSE(leaving->isDeleted());
    EXPECT_EQ(rating(*leaving), "2");
    EXPECT_EQ(folder->childWithName("leaving.jpg"), leaving);
}

TEST_F(CatalogueRenameTest, PicturesTradingNamesThroughAThirdEachKeepTheirItems)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    Ref<FileSystemItemMO> a = ratedPicture(*folder, "a.jpg", "1");
    Ref<FileSystemItemMO> b = ratedPicture(*folder, "b.jpg", "2", 80);
    ASSERT_TRUE(a && b);

    // In one burst, read by the watcher at once.
    whileHeld(FNSubscribeFileObserver::sharedFileObserver(),
              [&] { shell("cd " + shellQuoted(path("pictures")) + " && mv a.jpg t.jpg && mv b.jpg a.jpg && mv t.jpg b.jpg"); });
    ASSERT_TRUE(spinUntil([&] { return folder->childWithName("a.jpg") == b && folder->childWithName("b.jpg") == a; }, 20000))
        << "a.jpg: " << rating(*folder->childWithName("a.jpg"));
    EXPECT_EQ(rating(*folder->childWithName("a.jpg")), "2");
    EXPECT_EQ(rating(*folder->childWithName("b.jpg")), "1");
    EXPECT_FALSE(folder->childWithName("t.jpg") && folder->childWithName("t.jpg")->valid());
}

// A file renamed over another takes the name with its item, and the other item goes: the
// picture under the name is the moved one. But a file saved again by way of a new one renamed
// over it (as editors save: the new file may have been listed meanwhile) keeps the item that
// holds the rating.
TEST_F(CatalogueRenameTest, AFileRenamedOverAnotherTakesTheNameWithItsItem)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    Ref<FileSystemItemMO> moving = ratedPicture(*folder, "moving.jpg", "1");
    Ref<FileSystemItemMO> replaced = ratedPicture(*folder, "replaced.jpg", "2", 80);
    ASSERT_TRUE(moving && replaced);
    ASSERT_EQ(std::rename(path("pictures/moving.jpg").c_str(), path("pictures/replaced.jpg").c_str()), 0);
    ASSERT_TRUE(spinUntil([&] { return folder->childWithName("replaced.jpg") == moving && folder->refreshStatus() == 0; }, 20000));
    EXPECT_EQ(rating(*moving), "1");
    EXPECT_TRUE(replaced->isDeleted());

    Ref<FileSystemItemMO> saved = ratedPicture(*folder, "saved.jpg", "4");
    ASSERT_TRUE(saved);
    writePicture(path("pictures/saved.jpg.new"), "public.jpeg", 96, 48, false);
    Ref<FileSystemItemMO> newFile = settledItem(*folder, "saved.jpg.new");
    ASSERT_EQ(std::rename(path("pictures/saved.jpg.new").c_str(), path("pictures/saved.jpg").c_str()), 0);
    ASSERT_TRUE(spinUntil([&] { return newFile->isDeleted() && folder->refreshStatus() == 0; }, 20000));
    EXPECT_EQ(folder->childWithName("saved.jpg"), saved);
    EXPECT_EQ(rating(*saved), "4");
    EXPECT_EQ(saved->size(), std::optional<std::int64_t>(std::filesystem::file_size(path("pictures/saved.jpg"))));
}

// Two files that trade places at once (renameat2 with RENAME_EXCHANGE) take their items with
// them; a new file put in place of a picture so, its old file kept aside for a moment under a
// hidden name, as the program's own turns save, leaves the picture's item at its name, read
// again.
TEST_F(CatalogueRenameTest, FilesThatTradePlacesAtOnceTradeItemsAndASaveKeepsItsItem)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    Ref<FileSystemItemMO> a = ratedPicture(*folder, "a.jpg", "1");
    Ref<FileSystemItemMO> b = ratedPicture(*folder, "b.jpg", "2", 80);
    Ref<FileSystemItemMO> saved = ratedPicture(*folder, "saved.jpg", "4");
    ASSERT_TRUE(a && b && saved);
    const auto exchange = [this](const std::string& from, const std::string& to) {
        ASSERT_EQ(::renameat2(AT_FDCWD, path(from).c_str(), AT_FDCWD, path(to).c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
    };

    // Each in one burst, read by the watcher at once.
    whileHeld(FNSubscribeFileObserver::sharedFileObserver(), [&] { exchange("pictures/a.jpg", "pictures/b.jpg"); });
    ASSERT_TRUE(spinUntil([&] { return folder->childWithName("a.jpg") == b && folder->childWithName("b.jpg") == a; }, 20000));
    EXPECT_EQ(rating(*folder->childWithName("a.jpg")), "2");
    EXPECT_EQ(rating(*folder->childWithName("b.jpg")), "1");

    writePicture(path("pictures/.saved.jpg.new"), "public.jpeg", 96, 48, false);
    whileHeld(FNSubscribeFileObserver::sharedFileObserver(), [&] {
        exchange("pictures/.saved.jpg.new", "pictures/saved.jpg");
        std::filesystem::remove(path("pictures/.saved.jpg.new"));
    });
    const auto savedSize = std::optional<std::int64_t>(std::filesystem::file_size(path("pictures/saved.jpg")));
    ASSERT_TRUE(spinUntil([&] { return saved->size() == savedSize && folder->refreshStatus() == 0; }, 20000));
    EXPECT_EQ(folder->childWithName("saved.jpg"), saved);
    EXPECT_EQ(rating(*saved), "4");
    EXPECT_FALSE(saved->isDeleted());
}

TEST_F(CatalogueRenameTest, AFolderRenamedKeepsItsItemsAndItsWatch)
{
    // Listed in its folder, as the folders one browses are: the folder's listing reads its file.
    std::filesystem::create_directories(path("albums/june"));
    Ref<FileSystemItemMO> parent = watchedFolder("albums");
    Ref<FileSystemItemMO> album = watchedFolder("albums/june");
    ASSERT_EQ(parent->childWithName("june"), album);
    Ref<FileSystemItemMO> picture = ratedPicture(*album, "p1.jpg", "5");
    ASSERT_TRUE(picture);
    DecodeCounter decodes;

    ASSERT_EQ(std::rename(path("albums/june").c_str(), path("albums/june 2024").c_str()), 0);
    EXPECT_EQ(settledItem(*parent, "june 2024", "june"), album);
    EXPECT_EQ(album->childWithName("p1.jpg"), picture);
    EXPECT_EQ(picture->fullPath(), path("albums/june 2024/p1.jpg"));
    EXPECT_EQ(rating(*picture), "5");
    // Its watch followed it: a file written there now is heard of.
    writePicture(path("albums/june 2024/p2.jpg"), "public.jpeg", 64, 48, false);
    EXPECT_TRUE(settledItem(*album, "p2.jpg"));
    EXPECT_EQ(decodes.count, 0);
}

// The record of what the user entered beside the catalogue says what the catalogue holds: a
// picture renamed, and one moved into another folder under the name of a picture of the folder
// it left, take their entries along, and the picture whose name the second took keeps its own.
TEST_F(CatalogueRenameTest, ARenameOrAMoveTakesThePicturesEntryInTheRecordAlong)
{
    Ref<FileSystemItemMO> from = watchedFolder("from");
    Ref<FileSystemItemMO> to = watchedFolder("to");
    Ref<FileSystemItemMO> renamed = ratedPicture(*from, "p1.jpg", "3");
    Ref<FileSystemItemMO> moved = ratedPicture(*from, "p2.jpg", "4", 80);
    Ref<FileSystemItemMO> staying = ratedPicture(*from, "q.jpg", "5", 96);
    ASSERT_TRUE(renamed && moved && staying);
    database_->saveChanges();
    auto recorded = [&] { return UserDataRecord::readFile(MediaDatabase::userDataRecordPath(database_->databaseURL())); };
    auto ratingAt = [&](const UserDataRecord::Contents& contents, const FileSystemItemMO& item) {
        const std::optional<UserDataRecord::Key> key = userdata::recordKeyOf(item);
        const auto entry = key ? contents.items.find(*key) : contents.items.end();
        return entry == contents.items.end() ? std::string("none") : entry->second.fields.at("databaseRating");
    };
    const std::optional<UserDataRecord::Key> before = userdata::recordKeyOf(*renamed);

    ASSERT_EQ(std::rename(path("from/p1.jpg").c_str(), path("from/r1.jpg").c_str()), 0);
    ASSERT_EQ(std::rename(path("from/p2.jpg").c_str(), path("to/q.jpg").c_str()), 0);
    ASSERT_TRUE(spinUntil([&] { return to->childWithName("q.jpg") == moved && from->childWithName("r1.jpg") == renamed; }, 20000));
    database_->saveChanges();
    const UserDataRecord::Contents contents = recorded();
    EXPECT_EQ(ratingAt(contents, *renamed), "3");
    EXPECT_EQ(ratingAt(contents, *moved), "4");
    EXPECT_EQ(ratingAt(contents, *staying), "5");
    EXPECT_FALSE(before && contents.items.contains(*before)) << "the old name keeps an entry";
}

// A burst of a thousand renames, read at once: its moves reach the catalogue in shares, and are
// made over several passes; every item keeps its row under its new name.
TEST_F(CatalogueRenameTest, EveryItemOfABurstOfRenamesKeepsItsRow)
{
    constexpr int Files = 1000;
    std::filesystem::create_directories(path("burst"));
    for (int i = 0; i < Files; ++i)
        std::ofstream(path("burst/IMG_" + std::to_string(i) + ".txt")) << i;
    Ref<FileSystemItemMO> folder = watchedFolder("burst");
    std::map<std::string, std::int64_t> rows;
    for (const Ref<FileSystemItemMO>& child : folder->elements())
        rows[child->name()] = child->rowID();
    ASSERT_EQ(rows.size(), std::size_t(Files));

    whileHeld(FNSubscribeFileObserver::sharedFileObserver(), [&] {
        for (int i = 0; i < Files; ++i)
            ASSERT_EQ(std::rename(path("burst/IMG_" + std::to_string(i) + ".txt").c_str(),
                                  path("burst/Album_" + std::to_string(i) + ".txt").c_str()),
                      0);
    });
    EXPECT_TRUE(spinUntil([&] { return validChildrenNamed(*folder, "Album_") == Files && folder->refreshStatus() == 0; }, 60000))
        << validChildrenNamed(*folder, "Album_");
    int kept = 0;
    for (int i = 0; i < Files; ++i)
        if (const Ref<FileSystemItemMO> child = folder->childWithName("Album_" + std::to_string(i) + ".txt"))
            kept += child->rowID() == rows["IMG_" + std::to_string(i) + ".txt"];
    EXPECT_EQ(kept, Files);
    EXPECT_EQ(folder->elements().size(), std::size_t(Files));
}

// A result read at an item's old path, answered once it moved, tells nothing of it: the item is
// not taken for gone.
TEST_F(CatalogueRenameTest, AnAnswerForTheOldPathOfAMovedItemLeavesItAsItIs)
{
    Ref<FileSystemItemMO> folder = watchedFolder("pictures");
    for (const char* type : {MediaDatabase::EntityFile, MediaDatabase::EntityFolder}) {
        SCOPED_TRACE(type);
        Ref<FileSystemItemMO> item = folder->createChildWithName(std::string(type) + " before", type, true);
        item->setValid(true);
        item->setRefreshStatus(0);
        const std::string oldPath = item->fullPath();
        item->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
        database_->moveItem(item.get(), folder.get(), std::string(type) + " after");
        Value gone = Value::dictionary({{kID, Value(ObjectIDReference::create(item->objectID()))},
                                        {kPath, Value(oldPath)},
                                        {kExists, Value(kExistsNo)},
                                        {kStatus, Value(kStatusFinished)}});
        if (std::string(type) == MediaDatabase::EntityFile)
            gone.set(kType, Value(kTypeFile));
        database_->processResultFromThreads(gone);
        EXPECT_TRUE(item->valid());
        EXPECT_FALSE(item->hasPendingRefreshStatusRequests());
        EXPECT_EQ(folder->childWithName(std::string(type) + " after"), item);
    }
}

// The moves of a burst and the looks at the named entries they cause, applied in the order a
// busy machine may bring them: a look that reads the folder only once later moves of the burst
// were made, and before the watcher told of them.
class CatalogueRenameOrderTest : public CatalogueRenameTest {
protected:
    void SetUp() override
    {
        CatalogueRenameTest::SetUp();
        folder = watchedFolder("pictures");
    }
    // A picture of the folder known to the catalogue alone, whose file is `inode`.
    Ref<FileSystemItemMO> picture(const std::string& name, std::uint64_t inode)
    {
        Ref<FileSystemItemMO> item = pictureItem(folder, name);
        item->setFileIdentity(FileIdentity {Device, inode});
        item->setCreationDate(Date {1000.0 + double(inode)});
        item->setModificationDate(Date {2000.0});
        item->setSize(100);
        item->setRefreshStatus(0);
        return item;
    }
    // The watcher's moves within the folder.
    void moved(std::initializer_list<std::pair<const char*, const char*>> names)
    {
        Value::ArrayType moves;
        for (const auto& [from, to] : names)
            moves.push_back(Value::dictionary({{kFileObserverMoveFromFolders, Value::array({Value(folder->fullPath())})},
                                               {kFileObserverMoveFromName, Value(from)},
                                               {kFileObserverMoveToFolders, Value::array({Value(folder->fullPath())})},
                                               {kFileObserverMoveToName, Value(to)}}));
        database_->receiveMovedEntries(Value(std::move(moves)));
    }
    // What a look at named entries reads under a name: the file's inode, and how much later than
    // the picture of that inode its file was born (a freed inode handed to a new file; the birth
    // of the picture of another inode, with the difference of the inodes).
    struct Read {
        const char* name;
        std::uint64_t inode;
        double bornLater = 0;
    };
    // A look at the named entries that found `read` and not `gone`, carrying the moves into them
    // the catalogue gives such a look.
    void looked(std::initializer_list<Read> read, std::initializer_list<const char*> gone)
    {
        Value::ArrayType objects, goneNames;
        std::vector<std::string> names;
        for (const Read& entry : read) {
            objects.push_back(Value::dictionary(
                {{kName, Value(entry.name)}, {kType, Value(kTypeFile)}, {kVisible, Value(kVisibleYes)},
                 {kDevice, Value(static_cast<long long>(Device))}, {kInode, Value(static_cast<long long>(entry.inode))},
                 {kCreationDate, Value(Date {1000.0 + double(entry.inode) + entry.bornLater})},
                 {kModificationDate, Value(Date {2000.0})}, {kSize, Value(100)}, {kIsWritable, Value(true)},
                 {kIsLocked, Value(false)}}));
            names.emplace_back(entry.name);
        }
        for (const char* name : gone) {
            goneNames.emplace_back(name);
            names.emplace_back(name);
        }
        database_->processResultFromThreads(Value::dictionary({{kID, Value(ObjectIDReference::create(folder->objectID()))},
                                                               {kType, Value(kTypeFolderEntries)},
                                                               {kPath, Value(folder->fullPath())},
                                                               {kObjects, Value(std::move(objects))},
                                                               {kGone, Value(std::move(goneNames))},
                                                               {kMovedIn, database_->movedInto(*folder, names)}}));
    }
    static constexpr std::uint64_t Device = 77;
    Ref<FileSystemItemMO> folder;
};

// p1 -> r1 -> s1 in two bursts, the first looked at once both were made: the item is still known
// to have gone to r1 when the second burst names its move on.
TEST_F(CatalogueRenameOrderTest, AnEntryRenamedOnBeforeItsLookKeepsItsItem)
{
    Ref<FileSystemItemMO> item = picture("p1.jpg", 1);
    item->setDatabaseRating(Value("3"));
    moved({{"p1.jpg", "r1.jpg"}});
    looked({}, {"p1.jpg", "r1.jpg"});
    moved({{"r1.jpg", "s1.jpg"}});
    looked({{"s1.jpg", 1}}, {"r1.jpg"});
    EXPECT_EQ(folder->childWithName("s1.jpg"), item);
    EXPECT_TRUE(item->valid());
    EXPECT_EQ(rating(*item), "3");
}

// a and b trade names through t in two bursts (a -> t, then b -> a and t -> b), the first looked
// at once all were made: what it read under "a", b's file, does not become a's item's.
TEST_F(CatalogueRenameOrderTest, AnEntryReadBetweenTheMovesOfABurstLeavesTheItemOnItsWayAsItIs)
{
    Ref<FileSystemItemMO> a = picture("a.jpg", 1);
    Ref<FileSystemItemMO> b = picture("b.jpg", 2);
    moved({{"a.jpg", "t.jpg"}});
    looked({{"a.jpg", 2}}, {"t.jpg"});
    EXPECT_EQ(a->fileIdentity(), std::optional(FileIdentity {Device, 1}));
    moved({{"b.jpg", "a.jpg"}, {"t.jpg", "b.jpg"}});
    looked({{"a.jpg", 2}, {"b.jpg", 1}}, {"t.jpg"});
    EXPECT_EQ(folder->childWithName("a.jpg"), b);
    EXPECT_EQ(folder->childWithName("b.jpg"), a);
    EXPECT_FALSE(a->isDeleted() || b->isDeleted());
}

// The entry a move names keeps its item only when the file read there is its own: the same inode,
// and the same birth (a freed inode may go to a new file).
TEST_F(CatalogueRenameOrderTest, AMoveTakesTheItemOnlyToItsOwnFile)
{
    struct Case {
        const char* what;
        Read read;
        bool kept;
    };
    const Case cases[] = {
        {"its own file", {"r1.jpg", 1}, true},
        {"another file", {"r1.jpg", 5}, false},
        {"another file born at the same moment", {"r1.jpg", 5, -4}, false},
        {"a new file given its freed inode", {"r1.jpg", 1, 30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<FileSystemItemMO> item = picture("p1.jpg", 1);
        moved({{"p1.jpg", "r1.jpg"}});
        looked({c.read}, {"p1.jpg"});
        const Ref<FileSystemItemMO> there = folder->childWithName("r1.jpg");
        ASSERT_TRUE(there);
        EXPECT_EQ(there == item, c.kept);
        EXPECT_EQ(item->valid(), c.kept);
        folder->deleteChild(there.get(), true);
        if (!c.kept)
            folder->deleteChild(item.get(), true);
    }
}

// Renames made while the program did not run: the listing that finds a file no item has takes
// the item it no longer finds whose file it is - the same device, inode, birth time, modification
// time and size - and nothing less certain.
TEST_F(CatalogueRenameTest, ARenameMadeWhileTheProgramWasNotRunningKeepsTheItem)
{
    struct Case {
        const char* what;
        const char* command; // run in the folder, which holds p1.jpg
        bool kept;
    };
    const Case cases[] = {
        {"renamed", "mv p1.jpg renamed1.jpg", true},
        {"copied with its times, the original removed", "cp -p p1.jpg renamed1.jpg && rm p1.jpg", false},
        {"renamed and written", "mv p1.jpg renamed1.jpg && echo x >> renamed1.jpg", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(++number);
        Ref<FileSystemItemMO> folder = watchedFolder(name);
        Ref<FileSystemItemMO> picture = ratedPicture(*folder, "p1.jpg", "4");
        ASSERT_TRUE(picture);
        const std::int64_t row = picture->rowID();
        database_->stopJobs();
        database_->saveChanges();
        folder = picture = nullptr;
        closeCatalogue();
        // Nobody watches either while the program does not run.
        FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
        watcher.removePath(path(name));
        ThreadMessages::performSelector([] { }, watcher.runLoop(), true);

        shell("cd " + shellQuoted(path(name)) + " && " + c.command);
        openCatalogueForUpdates();
        folder = watchedFolder(name);
        Ref<FileSystemItemMO> renamed = folder->childWithName("renamed1.jpg");
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->rowID() == row, c.kept);
        EXPECT_EQ(rating(*renamed), c.kept ? "4" : "");
        const Ref<FileSystemItemMO> old = folder->childWithName("p1.jpg");
        EXPECT_EQ(!old, c.kept);
        if (old) { // a file gone: not valid, with its rating
            EXPECT_FALSE(old->valid());
            EXPECT_EQ(rating(*old), "4");
        }
    }
}

} // namespace
} // namespace vistel::test
