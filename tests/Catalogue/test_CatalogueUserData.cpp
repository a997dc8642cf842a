// The record of what the user entered, beside the catalogue: each save appends what it changed,
// so that the record always says what the catalogue holds, item by item at its path, whatever
// moved it (a rename, a move to another folder, another volume key) or removed it; it is made
// again from the catalogue once it outgrows what it describes; and a catalogue that had none gets
// one that describes it whole once its pages are found sound.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Catalogue/FileSystemItemMOCategory.h"
#include "Catalogue/IdleSave.h"
#include "Catalogue/UserDataInStore.h"
#include "CatalogueTestSupport.h"
#include "Platform/Log.h"

using namespace vistel;
using namespace vistel::test;

namespace {

class CatalogueUserDataTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        MediaDatabase& database = openCatalogue();
        root_ = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (const char* name : {"Trips", "Family"}) {
            Ref<FileSystemItemMO> folder = database.createChildOf(root_.get(), name, MediaDatabase::EntityFolder);
            for (int p = 0; p < 5; ++p)
                database.createChildOf(folder.get(), "IMG_" + std::to_string(p) + ".jpg", MediaDatabase::EntityFile);
        }
        database.saveChanges();
    }
    void TearDown() override
    {
        root_ = nullptr;
        CatalogueTest::TearDown();
    }
    Ref<FileSystemItemMO> item(const std::string& folder, const std::string& name = {})
    {
        Ref<FileSystemItemMO> found = database_->childOf(root_.get(), folder);
        return found && !name.empty() ? database_->childOf(found.get(), name) : found;
    }
    std::string recordPath() const { return MediaDatabase::userDataRecordPath(database_->databaseURL()); }
    // What the record says, and what the catalogue holds, as a record reads it.
    UserDataRecord::Contents recorded() const { return UserDataRecord::readFile(recordPath()); }
    UserDataRecord::Contents heldByTheCatalogue() const
    {
        const Ref<store::ManagedObjectContext> context =
            store::ManagedObjectContext::create(database_->managedObjectContext()->persistentStoreCoordinator());
        return UserDataRecord::read(userdata::storeSnapshot(*context).bytes());
    }
    static std::string describe(const UserDataRecord::Contents& contents)
    {
        std::string text;
        for (const auto& [key, item] : contents.items) {
            if (!item.holdsUserData())
                continue;
            text += key.volume + ":" + key.path + " [" + char(item.kind) + std::to_string(item.row) + "]";
            for (const auto& [name, value] : item.fields)
                text += " " + name + "=" + value;
            for (const std::string& keyword : item.keywords)
                text += " #" + keyword;
            for (const std::string& category : item.categories)
                text += " @" + category.substr(category.rfind('/') + 1);
            text += "\n";
        }
        for (const auto& [id, category] : contents.categories)
            text += id.substr(id.rfind('/') + 1) + " in " + category.parent.substr(category.parent.rfind('/') + 1) + ": " + category.name + "\n";
        return text;
    }

    Ref<FileSystemItemMO> root_;
};

} // namespace

// After each change the user or the catalogue makes, and its save, the record says what the
// catalogue holds, and it got there by appending what changed (never a whole new record).
TEST_F(CatalogueUserDataTest, TheRecordSaysWhatTheCatalogueHoldsAfterEachSave)
{
    ScopedLogCapture log;
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a rating and a caption", [&] {
             item("Trips", "IMG_0.jpg")->setDatabaseRating(Value("4"));
             item("Trips", "IMG_1.jpg")->setDatabaseCaption(Value("The harbour"));
             item("Family", "IMG_2.jpg")->setDatabaseTagged(Value("1"));
         }},
        {"keywords", [&] { item("Trips", "IMG_0.jpg")->setAttributesValues(std::nullopt, {"sea", "boat"}, kTagKeywords, false); }},
        {"a keyword removed", [&] { item("Trips", "IMG_0.jpg")->removeAttributes({"boat"}, kTagKeywords); }},
        {"a rating on a folder", [&] { item("Family")->setDatabaseRating(Value("2")); }},
        {"a new category, given", [&] {
             const Ref<FileSystemItemMOCategory> holidays = FileSystemItemMOCategory::rootCategory()->addChildWithName("Holidays");
             holidays->setToItem(item("Family", "IMG_2.jpg").get());
             holidays->setToItem(item("Trips", "IMG_0.jpg").get());
         }},
        {"a category renamed", [&] { FileSystemItemMOCategory::rootCategory()->childWithName("Holidays")->setName("Summers"); }},
        {"a category moved", [&] {
             const Ref<FileSystemItemMOCategory> summers = FileSystemItemMOCategory::rootCategory()->childWithName("Summers");
             FileSystemItemMOCategory::rootCategory()->childWithName("Albums")->addExistingChild(summers.get());
         }},
        {"a picture renamed", [&] { database_->renameItem(item("Trips", "IMG_1.jpg").get(), "Harbour.jpg"); }},
        {"a folder renamed", [&] { database_->renameItem(item("Trips").get(), "Trips 2024"); }},
        {"a folder moved into another", [&] { item("Family")->setParent(item("Trips 2024").get()); }},
        {"a picture moved out", [&] {
             const Ref<FileSystemItemMO> picture = database_->childOf(item("Trips 2024", "Family").get(), "IMG_2.jpg");
             picture->setParent(root_.get());
         }},
        {"a category removed with its assignments", [&] {
             const Ref<FileSystemItemMOCategory> albums = FileSystemItemMOCategory::rootCategory()->childWithName("Albums");
             albums->removeChild(albums->childWithName("Summers").get());
         }},
        {"a picture deleted", [&] {
             const Ref<FileSystemItemMO> folder = item("Trips 2024");
             folder->deleteChild(database_->childOf(folder.get(), "IMG_0.jpg").get(), true);
         }},
        {"a folder deleted with what it holds", [&] {
             const Ref<FileSystemItemMO> folder = item("Trips 2024");
             database_->childOf(folder.get(), "Family")->setDatabaseCaption(Value("gone soon"));
             folder->deleteChild(database_->childOf(folder.get(), "Family").get(), true);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        database_->saveChanges();
        EXPECT_EQ(describe(recorded()), describe(heldByTheCatalogue()));
        EXPECT_TRUE(recorded().whole());
    }
    EXPECT_NE(describe(recorded()).find(":/IMG_2.jpg [F"), std::string::npos); // moved out of what was deleted
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("made again from the catalogue"), std::string::npos) << line;
}

// Items on a volume are where they are on it: a volume item whose key changes takes what lies on
// it along.
TEST_F(CatalogueUserDataTest, AVolumeKeyThatChangesTakesWhatLiesOnItAlong)
{
    const Ref<FileSystemItemMO> volume = database_->createChildOf(nullptr, "CARD", MediaDatabase::EntityVolume);
    volume->setUuid(std::string("CARD-KEY-1"));
    const Ref<FileSystemItemMO> folder = database_->createChildOf(volume.get(), "DCIM", MediaDatabase::EntityFolder);
    database_->createChildOf(folder.get(), "P1.JPG", MediaDatabase::EntityFile)->setDatabaseRating(Value("3"));
    database_->saveChanges();
    EXPECT_TRUE(recorded().items.contains({"CARD-KEY-1", "/DCIM/P1.JPG"}));
    volume->setUuid(std::string("CARD-KEY-2"));
    database_->saveChanges();
    EXPECT_EQ(describe(recorded()), describe(heldByTheCatalogue()));
    EXPECT_TRUE(recorded().items.contains({"CARD-KEY-2", "/DCIM/P1.JPG"}));
}

// A record that grows with every save (long captions written again and again) is compacted in
// the background once it is more than twice what it describes: it stays small, and says the same.
TEST_F(CatalogueUserDataTest, TheRecordIsCompactedOnceItOutgrowsWhatItDescribes)
{
    ScopedLogCapture log;
    const Ref<FileSystemItemMO> picture = item("Trips", "IMG_0.jpg");
    std::uintmax_t largest = 0;
    for (int save = 0; save < 60; ++save) {
        picture->setDatabaseCaption(Value(std::string(10000, char('a' + save % 26))));
        database_->saveChanges();
        largest = std::max(largest, std::filesystem::file_size(recordPath()));
        ASSERT_TRUE(spinUntil([&] { return !database_->remakingUserDataRecord(); }));
    }
    EXPECT_LT(largest, 2 * 10000 + UserDataRecord::GrowthAllowance + 20000);
    EXPECT_LT(std::filesystem::file_size(recordPath()), largest);
    EXPECT_EQ(describe(recorded()), describe(heldByTheCatalogue()));
    EXPECT_TRUE(recorded().whole());
    // From itself: the catalogue was never read for it.
    const std::vector<std::string> lines = log.lines();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("made again from the catalogue"), std::string::npos) << line;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("was compacted in the background") != std::string::npos; }));
}

// A catalogue that holds ratings and keywords but no record (one of an earlier version) gets one
// at its start, which says only what changes until every page of the catalogue is found sound;
// from then on (at once, or with the save of what changed meanwhile) it describes all of it.
TEST_F(CatalogueUserDataTest, ACatalogueWithoutRecordGetsAWholeOneOnceFoundSound)
{
    item("Trips", "IMG_3.jpg")->setDatabaseRating(Value("5"));
    item("Family", "IMG_4.jpg")->setAttributesValues(std::nullopt, {"cousins"}, kTagKeywords, false);
    database_->saveChanges();
    const std::string record = recordPath();
    root_ = nullptr;
    closeCatalogue();
    spinEvents(20);
    std::filesystem::remove(record);

    MediaDatabase& database = openCatalogue();
    ASSERT_TRUE(database.managedObjectContext());
    root_ = dynamicRefCast<FileSystemItemMO>(database.searchObjectsBy("name==%@", {Value("/")}, 1, MediaDatabase::EntityFolder)->front());
    EXPECT_TRUE(recorded().hasHeader);
    EXPECT_FALSE(recorded().complete);
    item("Trips", "IMG_0.jpg")->setDatabaseRating(Value("1"));
    database.saveChanges();
    EXPECT_EQ(recorded().items.size(), 1u);

    // Found sound while a change waits for its save: made whole with that save.
    IdleSave::Delays delays;
    delays.delay = delays.longestWait = 3600;
    database.idleSave().setDelaysForTesting(delays);
    item("Family", "IMG_1.jpg")->setDatabaseCaption(Value("found sound meanwhile"));
    ASSERT_TRUE(database.checkStoreInBackground());
    const Ref<store::PersistentStoreCoordinator> coordinator = database.managedObjectContext()->persistentStoreCoordinator();
    ASSERT_TRUE(spinUntil([&] { return !coordinator->pagesUnchecked(); }, 60000));
    EXPECT_FALSE(recorded().complete);
    database.saveChanges();
    ASSERT_TRUE(spinUntil([&] { return !database.remakingUserDataRecord(); }));
    EXPECT_TRUE(recorded().whole());
    EXPECT_EQ(describe(recorded()), describe(heldByTheCatalogue()));
    EXPECT_EQ(recorded().items.size(), 4u);
}
