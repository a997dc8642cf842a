// The user's ratings, captions, keywords and categories live only in the catalogue: a damaged
// page costs only what it held, and the alert's counts are what the catalogue then holds; a
// catalogue that can only be read shows what it holds and keeps nothing of the session.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "Catalogue/FileSystemItemMOCategory.h"
#include "CatalogueTestSupport.h"

using namespace vistel;
using namespace vistel::test;

namespace catalogue_salvage_test {

// What the user gave a picture.
struct UserData {
    Value rating;
    Value caption;
    std::set<std::string> keywords;
    std::set<std::string> categories; // by name
    friend bool operator==(const UserData&, const UserData&) = default;
};

std::string pictureName(int folder, int picture)
{
    return "picture " + std::to_string(folder) + "-" + std::to_string(picture) + ".jpg";
}

// The leaf page of a table that holds the row `sql` names but not the row `otherSql` names (when
// given): the one whose damage in a copy of the file costs the first row and not the second; 0
// when none.
long long pageHoldingOnly(const std::string& path, const std::string& table, const std::string& sql,
                          const std::string& otherSql = {})
{
    const long long row = committedNumber(path, sql), other = otherSql.empty() ? 0 : committedNumber(path, otherSql);
    const std::string copy = path + ".probe";
    for (long long page : pagesOf(path, table, "leaf")) {
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        damagePage(copy, page);
        const std::string select = "SELECT count(*) FROM " + table + " WHERE Z_PK=";
        const bool holds = committedNumber(copy, select + std::to_string(row)) != 1
            && (otherSql.empty() || committedNumber(copy, select + std::to_string(other)) == 1);
        std::filesystem::remove(copy);
        if (holds)
            return page;
    }
    return 0;
}

// The leaf page of the names' index that holds the groups' names: the one whose damage in a copy
// of the file keeps the index from finding them; 0 when none.
long long groupNamesIndexLeaf(const std::string& path)
{
    const std::string copy = path + ".probe";
    for (long long page : pagesOf(path, "TagName_value", "leaf")) {
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        damagePage(copy, page);
        const bool holds = committedNumber(copy, "SELECT count(*) FROM TagName INDEXED BY TagName_value WHERE value='{FileSystemItem-DB}'") != 1;
        std::filesystem::remove(copy);
        if (holds)
            return page;
    }
    return 0;
}

// Opens the catalogue (`open`) and answers the one alert it shows. Closed without a clean end,
// its pages are checked once asked, as the program asks once its window shows.
template <class Open>
std::optional<AlertRecord> openCatalogueAndAnswer(Open&& open)
{
    ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    MediaDatabase& database = open();
    EXPECT_TRUE(database.managedObjectContext());
    database.checkStoreInBackground();
    // The check reads every page and the salvage copies what reads: seconds on a busy machine.
    if (!spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000))
        return std::nullopt;
    EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
    return Alert::answeredAlerts().front();
}

// The alert's words after a salvage: `kept` pictures that kept all they were given in a folder
// that shows them, `lost`, and `withoutFolder` that kept it all but whose folder was not found
// (named after the counts).
void expectCounts(const std::string& text, const std::string& path, std::size_t kept, std::size_t lost,
                  std::size_t withoutFolder)
{
    const std::string counts = "What could be read of it was copied into the new one. Pictures with ratings, keywords or "
                               "categories: "
        + std::to_string(kept) + " kept, " + std::to_string(lost) + " lost. The damaged file was kept as \"" + path
        + ".damaged\"; thumbnails that are missing are made again as you browse.";
    if (withoutFolder == 0)
        EXPECT_EQ(text, counts);
    else
        EXPECT_EQ(text.substr(0, text.find(": \"", counts.size())),
                  counts + " The folder of " + std::to_string(withoutFolder)
                      + " of them was not found: their ratings and keywords are kept, and come back when their folder is listed");
}

UserData userDataOf(FileSystemItemMO& item)
{
    UserData data {item.databaseRating(), item.databaseCaption(), item.attributeNamesForTag(kTagKeywords), {}};
    for (const std::string& id : FileSystemItemMOCategory::categoryUniqueIDsForItem(&item))
        data.categories.insert(FileSystemItemMOCategory::nameOfCategoryWithID(id).value_or("(none: " + id + ")"));
    return data;
}

class CatalogueSalvageTest : public CatalogueTest {
protected:
    static constexpr int Folders = 3, PicturesPerFolder = 100;

    Ref<FileSystemItemMO> root()
    {
        auto found = database_->searchObjectsBy("name==%@", {Value("/")}, 0, MediaDatabase::EntityFolder);
        return found && found->size() == 1 ? dynamicRefCast<FileSystemItemMO>(found->front()) : nullptr;
    }
    // The picture's item, found down from the root by name as the browser finds it, or, when the
    // row of a folder on the way was lost, among the items without a folder, where the next
    // listing of its folder finds it (`unplaced` says so); null when it is gone.
    Ref<FileSystemItemMO> picture(int folder, int number, bool* unplaced = nullptr)
    {
        Ref<FileSystemItemMO> top = root();
        Ref<FileSystemItemMO> parent = top ? database_->childOf(top.get(), "folder " + std::to_string(folder)) : nullptr;
        if (unplaced)
            *unplaced = false;
        if (Ref<FileSystemItemMO> item = parent ? database_->childOf(parent.get(), pictureName(folder, number)) : nullptr)
            return item;
        if (unplaced)
            *unplaced = true;
        const auto withoutFolder = database_->itemsWithoutFolder(pictureName(folder, number));
        return withoutFolder.size() == 1 ? withoutFolder.front() : nullptr;
    }
    // A closed catalogue of 300 pictures in 3 folders, each rated, captioned and keyworded (the
    // first with 400 more keywords), every third one in the category "Places", each with a stored
    // thumbnail; answers what each picture was given.
    std::map<std::string, UserData> writeCatalogue()
    {
        std::map<std::string, UserData> given;
        MediaDatabase& database = openCatalogue();
        Ref<FileSystemItemMO> top = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        const Ref<FileSystemItemMOCategory> places = FileSystemItemMOCategory::rootCategory()->childWithName("Places");
        EXPECT_TRUE(places);
        for (int f = 0; f < Folders; ++f) {
            Ref<FileSystemItemMO> folder = database.createChildOf(top.get(), "folder " + std::to_string(f), MediaDatabase::EntityFolder);
            for (int p = 0; p < PicturesPerFolder; ++p) {
                Ref<FileSystemItemMO> item = database.createChildOf(folder.get(), pictureName(f, p), MediaDatabase::EntityFile);
                item->setDatabaseRating(Value(std::to_string(1 + (p % 5))));
                item->setDatabaseCaption(Value("A caption for " + pictureName(f, p)));
                std::vector<std::string> keywords {"holiday", "year " + std::to_string(2000 + p % 7)};
                // The first picture's keywords fill pages of their own.
                for (int k = 0; f == 0 && p == 0 && k < 1000; ++k)
                    keywords.push_back("keyword " + std::to_string(k));
                item->setAttributesValues(std::nullopt, keywords, kTagKeywords, false);
                if (p % 3 == 0)
                    places->setToItem(item.get());
                item->setThumbnailLargeData(Value::Bytes(600, std::uint8_t(p)));
                given[pictureName(f, p)] = userDataOf(*item);
            }
        }
        EXPECT_TRUE(database.managedObjectContext()->save());
        closeCatalogue();
        spinEvents(20); // the queued change notification lets the context, and so the file, go
        return given;
    }
    // writeCatalogue(), the file (at `path`) with its log carried into it and a copy of it at
    // `pristine`.
    std::map<std::string, UserData> writeCatalogueAndCopy(std::string& path, std::string& pristine)
    {
        const std::map<std::string, UserData> given = writeCatalogue();
        path = openCatalogue().databaseURL();
        closeCatalogue();
        checkpointIntoFile(path);
        pristine = path + ".pristine";
        std::filesystem::copy_file(path, pristine);
        return given;
    }
    // A session that checks every page and quits: the end of a session the catalogue trusts most.
    void endCleanly()
    {
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.checkStoreInBackground());
        const Ref<store::PersistentStoreCoordinator> coordinator = database.managedObjectContext()->persistentStoreCoordinator();
        ASSERT_TRUE(spinUntil([&] { return !coordinator->pagesUnchecked(); }, 120000));
        ASSERT_TRUE(coordinator->endSessionCleanly());
        closeCatalogue();
        spinEvents(20);
    }
    std::optional<AlertRecord> openAndAnswer()
    {
        return openCatalogueAndAnswer([this]() -> MediaDatabase& { return openCatalogue(); });
    }
};

} // namespace catalogue_salvage_test

using namespace catalogue_salvage_test;

// One damaged page of a catalogue file that was closed: the pictures whose ratings, captions,
// keywords and categories it did not hold keep them all, each found by its path as before,
// and the alert counts those that kept and those that lost what they were given.
TEST_F(CatalogueSalvageTest, ADamagedPageCostsOnlyWhatItHeld)
{
    std::string path, pristine;
    const std::map<std::string, UserData> given = writeCatalogueAndCopy(path, pristine);
    auto middle = [&](const std::string& btree, const char* kind) {
        const std::vector<long long> pages = pagesOf(pristine, btree, kind);
        return pages.empty() ? 0 : pages[pages.size() / 2];
    };
    const long long groupNamesEntries = groupNamesIndexLeaf(pristine);
    const long long groupNames = pageHoldingOnly(pristine, "TagName", "SELECT Z_PK FROM TagName WHERE value='{FileSystemItem-DB}'",
                                                 "SELECT Z_PK FROM TagName WHERE value='keyword 700'");
    struct Case {
        const char* what;
        std::vector<long long> pages;
        bool losesUserData;
        bool losesThumbnails;
    } cases[] = {
        {"a page of tags", {middle("Tag", "leaf")}, true, false},
        {"a page of one picture's keywords", {pageHoldingOnly(pristine, "Tag", "SELECT T.Z_PK FROM Tag T JOIN TagName N ON T.name=N.Z_PK WHERE N.value='keyword 700'", "SELECT parentTag FROM Tag T JOIN TagName N ON T.name=N.Z_PK WHERE N.value='keyword 700'")}, true, false},
        {"a page of items", {middle("Element", "leaf")}, true, true},
        // Names are made again from their index.
        {"a page of tag names", {middle("TagName", "leaf")}, false, false},
        {"the page of the groups' names", {groupNames}, false, false},
        // The catalogue's own names (its groups, the fields of an item's database group, the
        // categories' root) are told again by the tags' shape; the keywords whose texts the
        // page held are lost.
        {"the page of the groups' names and their index's", {groupNames, groupNamesEntries}, true, false},
        {"a page of an index of tags", {middle("Tag_parentElement", "leaf")}, false, false},
        {"a page of thumbnails", {middle("FileThumbnailLarge", "leaf")}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const long long page : c.pages)
            ASSERT_GT(page, 1);
        closeCatalogue();
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            if (entry.path() != pristine)
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, path);
        for (const long long page : c.pages)
            ASSERT_TRUE(damagePage(path, page));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
        // The folders are not on disk: a picture whose folder's row was lost is not shown.
        std::size_t kept = 0, lost = 0, withoutFolder = 0, thumbnails = 0;
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p) {
                bool unplaced = false;
                const Ref<FileSystemItemMO> item = picture(f, p, &unplaced);
                const bool whole = item && userDataOf(*item) == given.at(pictureName(f, p));
                ++(!whole ? lost : unplaced ? withoutFolder : kept);
                if (const auto thumbnail = item ? item->thumbnailLargeData() : std::nullopt) {
                    EXPECT_TRUE(*thumbnail == Value::Bytes(600, std::uint8_t(p))) << pictureName(f, p);
                    ++thumbnails;
                }
            }
        EXPECT_EQ(thumbnails < std::size_t(Folders * PicturesPerFolder), c.losesThumbnails) << thumbnails << " thumbnails";
        EXPECT_EQ(lost > 0, c.losesUserData) << lost << " lost";
        expectCounts(alert->informativeText, path, kept, lost, withoutFolder);
        // The damaged file is kept as it was.
        EXPECT_TRUE(storeFileBytes(path + ".damaged") != storeFileBytes(pristine));
        EXPECT_EQ(storeFileBytes(path + ".damaged").size(), storeFileBytes(pristine).size());
        EXPECT_FALSE(std::filesystem::exists(path + ".salvaging"));
        // What was kept stays: the next start finds the salvaged catalogue whole.
        closeCatalogue();
        std::size_t alerts = 0;
        ScopedResponder responder([&](const AlertRecord&) {
            ++alerts;
            return AlertResponse::pressButton(0);
        });
        openCatalogue();
        ASSERT_TRUE(database_->managedObjectContext());
        spinEvents(20);
        EXPECT_EQ(alerts, 0u);
        std::size_t keptAgain = 0;
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p)
                if (const Ref<FileSystemItemMO> item = picture(f, p))
                    keptAgain += userDataOf(*item) == given.at(pictureName(f, p));
        EXPECT_EQ(keptAgain, kept + withoutFolder);
    }
}

// Every name of the catalogue lost, its names' pages and their index's overwritten: the fields
// of each picture's database group (a rating, a mark, a date, a caption) are known again by
// their values and come back; the keywords, whose texts are gone, are counted as lost.
TEST_F(CatalogueSalvageTest, TheCatalogueOwnNamesComeBackWhenEveryNameIsLost)
{
    constexpr int Pictures = 20;
    std::map<int, std::array<Value, 4>> given; // rating, mark, date, caption
    {
        MediaDatabase& database = openCatalogue();
        Ref<FileSystemItemMO> top = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        Ref<FileSystemItemMO> folder = database.createChildOf(top.get(), "folder 0", MediaDatabase::EntityFolder);
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = database.createChildOf(folder.get(), pictureName(0, p), MediaDatabase::EntityFile);
            given[p] = {Value(std::to_string(1 + p % 5)), Value(std::to_string(p % 2)),
                        Value("2026-12-" + std::to_string(10 + p) + " 08:00:00 +0000"), Value("Caption " + std::to_string(p))};
            item->setDatabaseRating(given[p][0]);
            item->setDatabaseTagged(given[p][1]);
            item->setDatabaseDatetime(given[p][2]);
            item->setDatabaseCaption(given[p][3]);
            if (p % 2 == 0)
                item->setAttributesValues(std::nullopt, {"keyword " + std::to_string(p)}, kTagKeywords, false);
        }
        ASSERT_TRUE(database.managedObjectContext()->save());
        closeCatalogue();
        spinEvents(20);
    }
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    checkpointIntoFile(path);
    for (const char* btree : {"TagName", "TagName_value"})
        for (const long long page : pagesOf(path, btree))
            ASSERT_TRUE(damagePage(path, page));

    const std::optional<AlertRecord> alert = openAndAnswer();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText,
              "What could be read of it was copied into the new one. Pictures with ratings, keywords or categories: "
                  + std::to_string(Pictures / 2) + " kept, " + std::to_string(Pictures / 2) + " lost. The damaged file was kept as \""
                  + path + ".damaged\"; thumbnails that are missing are made again as you browse.");
    for (int p = 0; p < Pictures; ++p) {
        const Ref<FileSystemItemMO> item = picture(0, p);
        ASSERT_TRUE(item) << pictureName(0, p);
        EXPECT_EQ(item->databaseRating(), given[p][0]) << pictureName(0, p);
        EXPECT_EQ(item->databaseTagged(), given[p][1]) << pictureName(0, p);
        EXPECT_EQ(item->databaseDatetime(), given[p][2]) << pictureName(0, p);
        EXPECT_EQ(item->databaseCaption(), given[p][3]) << pictureName(0, p);
        // The keywords whose texts were lost are not shown as keywords without a text.
        EXPECT_EQ(item->attributeNamesForTag(kTagKeywords), std::set<std::string>()) << pictureName(0, p);
    }
}

// A page damaged after a clean end, as a failing disk or a copy that keeps times leaves it (the
// record of that end still matches the file): the first read that meets it, before any check of
// the pages, hands the catalogue to the damage path at once. One alert, with its counts, and the
// browser told to start over; never an empty listing without a word, nor a bare "malformed".
TEST_F(CatalogueSalvageTest, DamageTheSessionMeetsIsHandedToTheDamagePathAtOnce)
{
    std::string path, pristine;
    const std::map<std::string, UserData> given = writeCatalogueAndCopy(path, pristine);
    for (const char* btree : {"Element", "Tag"}) {
        SCOPED_TRACE(std::string("a page of ") + btree);
        closeCatalogue();
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            if (entry.path() != pristine)
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, path);
        endCleanly();
        const std::vector<long long> leaves = pagesOf(path, btree, "leaf");
        ASSERT_GT(leaves.size(), 2u);
        ASSERT_TRUE(damagePageUnseen(path, leaves[leaves.size() / 2]));

        const auto checks = store::PersistentStoreCoordinator::pageCheckCounts();
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        MediaDatabase& database = openCatalogue();
        int replaced = 0;
        database.setStoreReplacedHandler([&] { ++replaced; });
        // The browser reads the pictures of each folder, their ratings and keywords.
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p)
                if (const Ref<FileSystemItemMO> item = picture(f, p))
                    userDataOf(*item);
        ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 20000)) << "the damage went unsaid";
        spinEvents(20);
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u) << Alert::answeredAlerts().back().messageText;
        const AlertRecord alert = Alert::answeredAlerts().front();
        EXPECT_EQ(alert.messageText, "The database was damaged and a new one was started.");
        EXPECT_EQ(replaced, 1);
        EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().inBackground, checks.inBackground); // found by the read
        std::size_t kept = 0, withoutFolder = 0;
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p) {
                bool unplaced = false;
                if (const Ref<FileSystemItemMO> item = picture(f, p, &unplaced); item && userDataOf(*item) == given.at(pictureName(f, p)))
                    ++(unplaced ? withoutFolder : kept);
            }
        EXPECT_LT(kept + withoutFolder, given.size());
        expectCounts(alert.informativeText, path, kept, given.size() - kept - withoutFolder, withoutFolder);
    }
}

// A catalogue that can only be read, the file or its folder: the session shows the ratings,
// keywords and thumbnails it holds, says that nothing of it will be kept, and keeps nothing.
TEST_F(CatalogueSalvageTest, ACatalogueThatCanOnlyBeReadShowsWhatItHolds)
{
    const std::map<std::string, UserData> given = writeCatalogue();
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    const std::string folder = std::filesystem::path(path).parent_path();
    checkpointIntoFile(path);
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "read-only folder" : "read-only file");
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        const ReadOnlyFile readOnly(wholeFolder ? folder : path);
        if (readOnly.writable())
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
        const std::string bytes = storeFileBytes(path);

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "Nothing of this session will be kept.");
        EXPECT_EQ(alert->informativeText,
                  (wholeFolder ? "The folder \"" + folder + "\" of the database cannot be written."
                               : "The database file \"" + path + "\" is read-only.")
                      + " You can browse as usual with the thumbnails, ratings and keywords it holds, but what changes "
                        "is forgotten when you quit. To keep what you change, "
                      + (::geteuid() == 0 ? "let it be changed (for example with: sudo chattr -i \""
                                          : "make it writable (for example with: chmod u+w \"")
                      + (wholeFolder ? folder : path) + "\"), and start again.");
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; p += 7) {
                const Ref<FileSystemItemMO> item = picture(f, p);
                ASSERT_TRUE(item) << pictureName(f, p);
                EXPECT_TRUE(userDataOf(*item) == given.at(pictureName(f, p))) << pictureName(f, p);
                EXPECT_EQ(item->thumbnailLargeData(), Value::Bytes(600, std::uint8_t(p)));
            }
        // The session changes what it shows, and nothing reaches the file.
        const Ref<FileSystemItemMO> first = picture(0, 0);
        first->setDatabaseRating(Value("5"));
        database_->saveChanges();
        EXPECT_EQ(first->databaseRating(), Value("5"));
        closeCatalogue();
        spinEvents(20);
        EXPECT_TRUE(storeFileBytes(path) == bytes) << "the file was written";
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
    }
}

namespace catalogue_salvage_test {

// A catalogue of pictures on disk, listed as the browser lists them, every one rated and given
// keywords (every third one more), closed; its file is damaged in turn.
class CatalogueSalvageListingTest : public CatalogueTreeTest {
protected:
    static constexpr int Pictures = 60;

    static std::string pictureName(int picture) { return "IMG_" + std::to_string(100 + picture) + ".jpg"; }
    static UserData given(int picture)
    {
        UserData data {Value(std::to_string(1 + picture % 5)), Value(), {}, {}};
        data.keywords = {"holiday", "picture " + std::to_string(picture)};
        if (picture % 3 == 0)
            data.keywords.insert({"family", "summer", "year " + std::to_string(2000 + picture)});
        return data;
    }

    // The items down to the tree's folder (found, or made where the catalogue has none), its
    // "Pictures" (or `folder`) and the pictures in it, each folder listed as the browser lists it
    // (the tree's folder `listedFirst`, when given, before that one).
    Ref<FileSystemItemMO> listPictures(const char* listedFirst = nullptr, const std::string& folder = "Pictures")
    {
        auto found = database_->searchObjectsBy("name==%@", {Value("/")}, 0, MediaDatabase::EntityFolder);
        Ref<FileSystemItemMO> item;
        for (const Ref<store::ManagedObject>& object : found.value_or(std::vector<Ref<store::ManagedObject>> {}))
            if (!object->hasToOne("parent"))
                item = dynamicRefCast<FileSystemItemMO>(object);
        if (!item)
            item = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (const std::string& component : pathComponents(tree_->path()))
            if (component != "/") {
                Ref<FileSystemItemMO> child = database_->childOf(item.get(), component);
                item = child ? child : database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
            }
        refresh(*item);
        if (listedFirst) {
            Ref<FileSystemItemMO> first = item->childWithName(listedFirst);
            EXPECT_TRUE(first) << listedFirst;
            if (first)
                refresh(*first);
        }
        Ref<FileSystemItemMO> pictures = item->childWithName(folder);
        EXPECT_TRUE(pictures) << folder;
        if (pictures)
            refresh(*pictures);
        return pictures;
    }

    // The rows of the pictures' item and of their ratings and keywords (not of the groups that
    // hold those, nor of the picture facts), by picture.
    std::map<int, std::vector<std::pair<std::string, long long>>> rowsOfPictures(const std::string& path)
    {
        std::map<int, std::vector<std::pair<std::string, long long>>> rows;
        for (int p = 0; p < Pictures; ++p) {
            const std::string item = "(SELECT Z_PK FROM Element WHERE name='" + pictureName(p) + "')";
            rows[p].emplace_back("Element", committedNumber(path, "SELECT " + item));
            for (long long row : numbersRead(path, "SELECT V.Z_PK FROM Tag V JOIN Tag G ON V.parentTag=G.Z_PK WHERE G.parentElement=" + item
                                                       + " AND G.name IN (SELECT Z_PK FROM TagName WHERE value IN ('"
                                                       + kTagFileSystemItemDB + "', '" + kTagKeywords + "'))"))
                rows[p].emplace_back("Tag", row);
        }
        return rows;
    }

    // The groups of each picture's ratings and keywords: their row, their item's, their name's.
    std::map<int, std::vector<std::array<long long, 3>>> groupsOfPictures(const std::string& path)
    {
        std::map<int, std::vector<std::array<long long, 3>>> groups;
        for (int p = 0; p < Pictures; ++p) {
            const long long item = committedNumber(path, "SELECT Z_PK FROM Element WHERE name='" + pictureName(p) + "'");
            for (const char* group : {kTagFileSystemItemDB, kTagKeywords}) {
                const std::string where = " FROM Tag WHERE parentElement=" + std::to_string(item)
                    + " AND name=(SELECT Z_PK FROM TagName WHERE value='" + group + "')";
                groups[p].push_back({committedNumber(path, "SELECT Z_PK" + where), item, committedNumber(path, "SELECT name" + where)});
            }
        }
        return groups;
    }

    // The pictures on disk in the tree's "Pictures", listed, each rated and given keywords
    // (given()), the session ended cleanly: the catalogue at `file`, a copy of it at `pristine`.
    // With `filler` files listed in the tree's folder first, the rows of the folders above
    // "Pictures" are on pages of their own.
    void writeRatedPictures(std::string& file, std::string& pristine, int filler = 0)
    {
        for (int f = 0; f < filler; ++f)
            std::ofstream(path("filler " + std::to_string(f) + ".txt")) << f;
        if (filler > 0) {
            Ref<FileSystemItemMO> top = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
            for (const std::string& component : pathComponents(tree_->path()))
                if (component != "/")
                    top = database_->createChildOf(top.get(), component, MediaDatabase::EntityFolder);
            refresh(*top);
        }
        std::filesystem::create_directory(path("Pictures"));
        for (int p = 0; p < Pictures; ++p)
            std::ofstream(path("Pictures/" + pictureName(p))) << std::string(std::size_t(1000 + p), char('a' + p % 26));
        Ref<FileSystemItemMO> pictures = listPictures();
        ASSERT_TRUE(pictures);
        // The groups first (as a first rating or keyword makes them), what they hold later: on
        // other pages.
        for (int p = 0; p < Pictures; ++p)
            for (const char* group : {kTagFileSystemItemDB, kTagKeywords})
                ASSERT_TRUE(pictures->childWithName(pictureName(p))->subTagObjectByName(group, true));
        // The ratings, then facts of a picture that fill a page of names, then the keywords: the
        // catalogue's own names on a page the keywords' are not on.
        for (int p = 0; p < Pictures; ++p)
            pictures->childWithName(pictureName(p))->setDatabaseRating(given(p).rating);
        std::vector<std::string> factNames;
        std::vector<Value> facts;
        for (int n = 0; n < 150; ++n) {
            factNames.push_back("Picture fact number " + std::to_string(n));
            facts.emplace_back(std::to_string(n));
        }
        pictures->childWithName(pictureName(0))->setAttributesValues(facts, factNames, kTagRootPageMetadata, true);
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = pictures->childWithName(pictureName(p));
            ASSERT_TRUE(item) << pictureName(p);
            const UserData data = given(p);
            item->setAttributesValues(std::nullopt, {data.keywords.begin(), data.keywords.end()}, kTagKeywords, false);
        }
        ASSERT_TRUE(database_->managedObjectContext()->save());
        database_->checkStoreInBackground(); // none for the store this session made
        const Ref<store::PersistentStoreCoordinator> coordinator = database_->managedObjectContext()->persistentStoreCoordinator();
        ASSERT_TRUE(spinUntil([&] { return !coordinator->pagesUnchecked(); }, 60000));
        ASSERT_TRUE(coordinator->endSessionCleanly());
        file = database_->databaseURL();
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
        pristine = file + ".pristine";
        std::filesystem::copy_file(file, pristine);
    }

    // The pictures whose rows (rowsOfPictures) the page holds: each row that no longer reads by
    // its row id in a copy of `pristine` with that page damaged.
    std::set<int> picturesHeldBy(const std::string& pristine, long long page,
                                 const std::map<int, std::vector<std::pair<std::string, long long>>>& rows)
    {
        std::set<int> held;
        const std::string copy = pristine + ".probe";
        std::filesystem::copy_file(pristine, copy, std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(damagePage(copy, page));
        for (const auto& [p, pictureRows] : rows)
            for (const auto& [table, row] : pictureRows)
                if (committedNumber(copy, "SELECT count(*) FROM " + table + " WHERE Z_PK=" + std::to_string(row)) != 1)
                    held.insert(p);
        std::filesystem::remove(copy);
        return held;
    }

    // The alert's words for the pictures not `held` (those that kept what they were given),
    // kept without their folder, which was not found: a dozen named by their item's row, each
    // with `folder` (the nearest folder known, empty when none) and its rating.
    std::string withoutFolderText(const std::string& pristine, const std::set<int>& held, const std::string& folder)
    {
        std::map<long long, int> whole;
        for (int p = 0; p < Pictures; ++p)
            if (!held.contains(p))
                whole[committedNumber(pristine, "SELECT Z_PK FROM Element WHERE name='" + pictureName(p) + "'")] = p;
        if (whole.empty())
            return {};
        std::string named;
        for (auto it = whole.begin(); it != whole.end() && std::distance(whole.begin(), it) < 12; ++it) {
            named += std::string(named.empty() ? "" : ", ") + "\"" + pictureName(it->second) + "\" ("
                + (folder.empty() ? std::string("folder unknown") : "in a folder of \"" + folder + "\"") + ") ";
            for (int star = 0; star < 1 + it->second % 5; ++star)
                named += "\u2605";
        }
        return " The folder of " + std::to_string(whole.size())
            + " of them was not found: their ratings and keywords are kept, and come back when their folder is listed: " + named
            + (whole.size() > 12 ? " and " + std::to_string(whole.size() - 12) + " more" : "") + ".";
    }

    std::optional<AlertRecord> openAndAnswer()
    {
        return openCatalogueAndAnswer([this]() -> MediaDatabase& { return openCatalogueForUpdates(); });
    }
};

} // namespace catalogue_salvage_test

// One page of a catalogue that ended cleanly overwritten, the file's header and its first page
// (the schema) among them, as a failing disk leaves it: the pictures get back, when their folder
// is listed, every rating and keyword whose own rows were whole (also those whose folder's row
// was lost: their items are put back in the folder listed again), and the alert counts as lost
// exactly the pictures whose item, rating or keyword rows were on that page.
TEST_F(CatalogueSalvageListingTest, EveryRatingAndKeywordWhoseRowsAreWholeComesBackWithItsFolder)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine);
    const auto rows = rowsOfPictures(pristine);
    const auto groups = groupsOfPictures(pristine);
    const long long groupNamesEntries = groupNamesIndexLeaf(pristine);
    const long long groupNames = pageHoldingOnly(pristine, "TagName", "SELECT Z_PK FROM TagName WHERE value='{FileSystemItem-DB}'",
                                                 "SELECT Z_PK FROM TagName WHERE value='holiday'");
    ASSERT_EQ(groupNames, pageHoldingOnly(pristine, "TagName", "SELECT Z_PK FROM TagName WHERE value='databaseRating'",
                                          "SELECT Z_PK FROM TagName WHERE value='picture 0'"));
    struct Case {
        const char* what;
        std::vector<long long> pages; // -1: the header's first 16 bytes
        bool orphans;                 // the folder's row is lost: its pictures are found again
    } cases[] = {
        {"the header's first 16 bytes", {-1}, false},
        {"the first page", {1}, false},
        {"the page of the pictures' folder", {pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'")}, true},
        {"the page of the groups' names", {groupNames}, false},
        // Nothing tells the names again but the tags' shape.
        {"the page of the groups' names and their index's", {groupNames, groupNamesEntries}, false},
        {"a page of groups", {pagesOf(pristine, "Tag", "leaf").front()}, false},
        // Lost, and nothing tells their pictures.
        {"a page of groups and the index that ties them to their pictures",
         [&] {
             std::vector<long long> pages {pagesOf(pristine, "Tag", "leaf").front()};
             for (const long long page : pagesOf(pristine, "Tag_parentElement"))
                 pages.push_back(page);
             return pages;
         }(),
         false},
        {"a page of tags", {pagesOf(pristine, "Tag", "leaf").at(pagesOf(pristine, "Tag", "leaf").size() / 2)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(std::find(c.pages.begin(), c.pages.end(), 0) == c.pages.end());
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
            if (entry.path() != pristine)
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, file);
        // The pictures whose rows the pages held: each row that no longer reads by its row id in
        // a copy with those pages damaged (the header and the first page hold none). A group
        // whose row was lost is made again when every index of its table still names it; else
        // its picture loses what it held, and the picture is unknown when the index by item no
        // longer names the group.
        std::set<int> held, heldPlaced;
        std::size_t unplaced = 0;
        if (c.pages.front() > 1) {
            const std::string copy = pristine + ".probe";
            std::filesystem::copy_file(pristine, copy, std::filesystem::copy_options::overwrite_existing);
            for (const long long page : c.pages)
                ASSERT_TRUE(damagePage(copy, page));
            std::set<long long> unplacedGroups;
            for (const auto& [p, pictureGroups] : groups)
                for (const auto& [group, item, name] : pictureGroups) {
                    const std::string row = " AND Z_PK=" + std::to_string(group);
                    if (committedNumber(copy, "SELECT count(*) FROM Tag WHERE Z_PK=" + std::to_string(group)) == 1)
                        continue;
                    const bool placed = committedNumber(copy, "SELECT count(*) FROM Tag INDEXED BY Tag_parentElement WHERE parentElement="
                                                                  + std::to_string(item) + row) == 1;
                    if (placed && committedNumber(copy, "SELECT count(*) FROM Tag INDEXED BY Tag_name WHERE name=" + std::to_string(name) + row) == 1
                        && committedNumber(copy, "SELECT count(*) FROM Tag INDEXED BY Tag_parentTag WHERE parentTag IS NULL" + row) == 1)
                        continue;
                    held.insert(p);
                    if (placed) {
                        heldPlaced.insert(p);
                    } else {
                        unplacedGroups.insert(group);
                        ++unplaced;
                    }
                }
            // A row lost of a group whose picture is unknown is the group's loss.
            for (const auto& [p, pictureRows] : rows)
                for (const auto& [table, row] : pictureRows)
                    if (committedNumber(copy, "SELECT count(*) FROM " + table + " WHERE Z_PK=" + std::to_string(row)) != 1) {
                        held.insert(p);
                        if (table != "Tag" || !unplacedGroups.contains(committedNumber(pristine, "SELECT parentTag FROM Tag WHERE Z_PK=" + std::to_string(row))))
                            heldPlaced.insert(p);
                    }
            std::filesystem::remove(copy);
        }
        held.insert(heldPlaced.begin(), heldPlaced.end());
        for (const long long page : c.pages)
            ASSERT_TRUE(page < 0 ? overwriteBytes(file, 0, std::string(16, '\xA5')) : damagePageUnseen(file, page));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
        // The folder's row lost with every folder's above it: nothing tells where it was, and the
        // pictures that kept what they were given are named, not counted as kept, until a listing
        // of their folder finds them.
        EXPECT_EQ(alert->informativeText,
                  "What could be read of it was copied into the new one. Pictures with ratings, keywords or categories: "
                      + std::to_string(c.orphans ? 0 : Pictures - int(held.size())) + " kept, " + std::to_string(heldPlaced.size()) + " lost"
                      + (unplaced ? ", " + std::to_string(unplaced) + " lost, picture unknown" : "")
                      + ". The damaged file was kept as \"" + file + ".damaged\"; thumbnails that are missing are made "
                      "again as you browse."
                      + (c.orphans ? withoutFolderText(pristine, held, {}) : std::string()));
        if (std::string(c.what).find("index that ties") != std::string::npos)
            EXPECT_GT(unplaced, 0u);
        Ref<FileSystemItemMO> pictures = listPictures();
        ASSERT_TRUE(pictures);
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = pictures->childWithName(pictureName(p));
            ASSERT_TRUE(item) << pictureName(p);
            const UserData data = userDataOf(*item);
            if (held.contains(p))
                EXPECT_NE(data, given(p)) << pictureName(p);
            else
                EXPECT_EQ(data, given(p)) << pictureName(p) << ": " << data.rating.description() << ", "
                                          << data.keywords.size() << " keywords";
        }
        // The folder's item is new: the pictures that kept what they were given were found again.
        if (c.orphans) {
            EXPECT_GT(held.size(), 0u);
            EXPECT_LT(held.size(), std::size_t(Pictures));
        }
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
    }
}

// Pictures whose folder's row was lost go back to their folder when it is listed, by their names,
// whatever became of their files since (restored from a copy: every file new, with other times,
// one also saved again with other bytes): every rating and keyword counted as kept shows on its
// picture, this session and the next. A file of the same name in another folder, listed first,
// never takes another picture's rating.
TEST_F(CatalogueSalvageListingTest, PicturesWithoutTheirFolderGoBackToItByNameWhateverTheirFilesTimes)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine);
    const long long page = pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'");
    ASSERT_NE(page, 0);
    const std::set<int> held = picturesHeldBy(pristine, page, rowsOfPictures(pristine));
    ASSERT_LT(held.size(), std::size_t(Pictures) - 2);
    ASSERT_TRUE(damagePageUnseen(file, page));
    const auto restored = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (int p = 0; p < Pictures; ++p) {
        const std::string picture = path("Pictures/" + pictureName(p));
        std::filesystem::remove(picture);
        std::ofstream(picture) << std::string(std::size_t(1000 + p + (p == 1 ? 10 : 0)), char('a' + p % 26));
        std::filesystem::last_write_time(picture, restored);
    }
    int named = 0; // a picture kept without its folder, whose name another folder's file has
    while (held.contains(named))
        ++named;
    std::filesystem::create_directory(path("Elsewhere"));
    std::ofstream(path("Elsewhere/" + pictureName(named))) << "another picture";

    const std::optional<AlertRecord> alert = openAndAnswer();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
    for (const bool nextSession : {false, true}) {
        SCOPED_TRACE(nextSession ? "the next session" : "the session of the salvage");
        Ref<FileSystemItemMO> pictures = listPictures("Elsewhere");
        ASSERT_TRUE(pictures);
        const Ref<FileSystemItemMO> elsewhere = pictures->parent()->childWithName("Elsewhere");
        ASSERT_TRUE(elsewhere);
        const Ref<FileSystemItemMO> other = elsewhere->childWithName(pictureName(named));
        ASSERT_TRUE(other);
        EXPECT_EQ(userDataOf(*other), UserData {}) << "another folder's file took the rating of " << pictureName(named);
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = pictures->childWithName(pictureName(p));
            ASSERT_TRUE(item) << pictureName(p);
            if (!held.contains(p))
                EXPECT_EQ(userDataOf(*item), given(p)) << pictureName(p);
        }
        database_->saveChanges();
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
        openCatalogueForUpdates();
    }
}

// Pictures whose folder's row was lost, and whose folder is no longer where it was: counted as
// kept only when a folder beside the lost one's place holds their names (renamed: they show when
// it is listed); else the alert counts them apart and names them, with the folder they were in
// and their rating, a dozen at most.
TEST_F(CatalogueSalvageListingTest, PicturesWhoseFolderIsNotFoundAreNamedNotCountedAsKept)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine, 200);
    const long long page = pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'");
    ASSERT_NE(page, 0);
    // The row of the folder above is not on it: the catalogue knows where the lost folder was.
    ASSERT_EQ(page, pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'",
                                    "SELECT parent FROM Element WHERE name='Pictures'"));
    const std::set<int> held = picturesHeldBy(pristine, page, rowsOfPictures(pristine));
    ASSERT_LT(held.size(), std::size_t(Pictures) - 2);
    const std::string counted = "What could be read of it was copied into the new one. Pictures with ratings, keywords or "
                                "categories: %1 kept, "
        + std::to_string(held.size()) + " lost. The damaged file was kept as \"" + file
        + ".damaged\"; thumbnails that are missing are made again as you browse.";
    auto countedKept = [&](std::size_t kept) {
        std::string text = counted;
        return text.replace(text.find("%1"), 2, std::to_string(kept));
    };
    struct Case {
        const char* what;
        const char* renamed; // the folder's new name; null: removed
    } cases[] = {{"the folder renamed", "Pictures of a summer"}, {"the folder removed", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
            if (entry.path() != pristine)
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, file);
        ASSERT_TRUE(damagePageUnseen(file, page));
        if (std::filesystem::exists(path("Pictures")))
            std::filesystem::rename(path("Pictures"), path(c.renamed ? c.renamed : "Removed"));
        std::filesystem::remove_all(path("Removed"));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
        if (c.renamed) {
            EXPECT_EQ(alert->informativeText, countedKept(Pictures - held.size()));
            Ref<FileSystemItemMO> pictures = listPictures(nullptr, c.renamed);
            ASSERT_TRUE(pictures);
            for (int p = 0; p < Pictures; ++p) {
                Ref<FileSystemItemMO> item = pictures->childWithName(pictureName(p));
                ASSERT_TRUE(item) << pictureName(p);
                if (!held.contains(p)) {
                    EXPECT_EQ(userDataOf(*item), given(p)) << pictureName(p);
                }
            }
        } else {
            EXPECT_EQ(alert->informativeText, countedKept(0) + withoutFolderText(pristine, held, tree_->path()));
        }
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
        if (c.renamed) // back, for the next case
            std::filesystem::rename(path(c.renamed), path("Pictures"));
    }
}
