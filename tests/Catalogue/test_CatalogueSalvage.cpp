// The user's ratings, captions, keywords and categories are kept twice, in the catalogue and in
// its record beside it: a damaged page of the catalogue costs none of them; each goes back to the
// picture at its own path, never to another one; the alert counts each picture once, and names
// those no longer where they were; what both the catalogue and its record lost is counted as
// lost. A catalogue that can only be read shows what it holds and keeps nothing of the session.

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
#include "Platform/Imaging/ImageProperties.h"

using namespace vistel;
using namespace vistel::test;

namespace catalogue_salvage_test {

// What the user gave a picture: its database fields, keywords and categories (by name).
struct UserData {
    std::map<std::string, std::string> fields;
    std::set<std::string> keywords;
    std::set<std::string> categories;
    friend bool operator==(const UserData&, const UserData&) = default;
};

std::ostream& operator<<(std::ostream& out, const UserData& data)
{
    for (const auto& [name, value] : data.fields)
        out << name << "=" << value << " ";
    out << data.keywords.size() << " keywords, " << data.categories.size() << " categories";
    return out;
}

std::string pictureName(int folder, int picture)
{
    return "picture " + std::to_string(folder) + "-" + std::to_string(picture) + ".jpg";
}

UserData userDataOf(FileSystemItemMO& item)
{
    UserData data;
    for (const std::string& name : item.attributeNamesForTag(kTagFileSystemItemDB))
        if (const Value value = item.attributeWithName(name, kTagFileSystemItemDB); value.isString())
            data.fields[name] = value.asString();
    data.keywords = item.attributeNamesForTag(kTagKeywords);
    for (const std::string& id : FileSystemItemMOCategory::categoryUniqueIDsForItem(&item))
        data.categories.insert(FileSystemItemMOCategory::nameOfCategoryWithID(id).value_or("(none: " + id + ")"));
    return data;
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

// The alert's counts after a salvage, read from its words: pictures kept, lost, and given back
// at a path where nothing is now (named after the counts).
struct Counts {
    std::size_t kept = 0, lost = 0, elsewhere = 0;
};
Counts countsOf(const std::string& text, const std::string& path)
{
    Counts counts;
    EXPECT_EQ(std::sscanf(text.c_str(), "What could be read of it was copied into the new one. Pictures with ratings, keywords or "
                                        "categories: %zu kept, %zu lost.", &counts.kept, &counts.lost), 2) << text;
    const std::string start = "What could be read of it was copied into the new one. Pictures with ratings, keywords or categories: "
        + std::to_string(counts.kept) + " kept, " + std::to_string(counts.lost) + " lost. The damaged file was kept as \"" + path
        + ".damaged\"; thumbnails that are missing are made again as you browse.";
    EXPECT_TRUE(text.starts_with(start)) << text;
    if (text.size() > start.size()) {
        const std::string rest = text.substr(start.size());
        EXPECT_EQ(std::sscanf(rest.c_str(), " %zu of them are no longer where they were: ", &counts.elsewhere), 1) << rest;
        EXPECT_TRUE(rest.starts_with(" " + std::to_string(counts.elsewhere) + " of them are no longer where they were: what they "
                                     "hold comes back when they are there again: \"")) << rest;
    }
    return counts;
}

class CatalogueSalvageTest : public CatalogueTest {
protected:
    static constexpr int Folders = 3, PicturesPerFolder = 100;

    Ref<FileSystemItemMO> root()
    {
        auto found = database_->searchObjectsBy("name==%@", {Value("/")}, 0, MediaDatabase::EntityFolder);
        return found && found->size() == 1 ? dynamicRefCast<FileSystemItemMO>(found->front()) : nullptr;
    }
    // The picture's item, found down from the root by its path as the browser finds it; null when
    // there is none.
    Ref<FileSystemItemMO> picture(int folder, int number)
    {
        Ref<FileSystemItemMO> top = root();
        Ref<FileSystemItemMO> parent = top ? database_->childOf(top.get(), "folder " + std::to_string(folder)) : nullptr;
        return parent ? database_->childOf(parent.get(), pictureName(folder, number)) : nullptr;
    }
    // A closed catalogue of 300 pictures in 3 folders (in the catalogue only), each rated,
    // captioned and keyworded (the first with 1000 more keywords), every third one in the
    // category "Places", each with a stored thumbnail; answers what each picture was given.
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
    // writeCatalogue(), the file (at `path`) with its log carried into it and a copy of it and of
    // its record at `pristine`.
    std::map<std::string, UserData> writeCatalogueAndCopy(std::string& path, std::string& pristine)
    {
        const std::map<std::string, UserData> given = writeCatalogue();
        path = openCatalogue().databaseURL();
        closeCatalogue();
        checkpointIntoFile(path);
        pristine = path + ".pristine";
        std::filesystem::copy_file(path, pristine);
        std::filesystem::copy_file(MediaDatabase::userDataRecordPath(path), pristine + ".record");
        return given;
    }
    // The catalogue and its record as they were at `pristine`, nothing else beside them.
    void restorePristine(const std::string& path, const std::string& pristine)
    {
        closeCatalogue();
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            if (!entry.path().string().starts_with(pristine))
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, path);
        std::filesystem::copy_file(pristine + ".record", MediaDatabase::userDataRecordPath(path));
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
    // How many pictures' items the salvage made again at their paths (rows past the highest of
    // `pristine`); each must show what it was given.
    std::size_t expectEveryPictureAsGiven(const std::map<std::string, UserData>& given, const std::string& pristine)
    {
        const long long highest = committedNumber(pristine, "SELECT max(Z_PK) FROM Element");
        std::size_t remade = 0;
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p) {
                const Ref<FileSystemItemMO> item = picture(f, p);
                EXPECT_TRUE(item) << pictureName(f, p);
                if (!item)
                    continue;
                EXPECT_EQ(userDataOf(*item), given.at(pictureName(f, p))) << pictureName(f, p);
                remade += item->rowID() > highest;
            }
        return remade;
    }
};

} // namespace catalogue_salvage_test

using namespace catalogue_salvage_test;

// One damaged page of a catalogue file that was closed, whatever it held: every picture shows
// again, at its own path, every rating, caption, keyword and category it was given; thumbnails
// only are lost with their page. The alert counts each picture once: kept where the catalogue
// kept its item, and named (no file of it is on disk) where its item was made again.
TEST_F(CatalogueSalvageTest, ADamagedPageCostsNoneOfWhatTheUserEntered)
{
    std::string path, pristine;
    const std::map<std::string, UserData> given = writeCatalogueAndCopy(path, pristine);
    auto middle = [&](const std::string& btree, const char* kind) {
        const std::vector<long long> pages = pagesOf(pristine, btree, kind);
        return pages.empty() ? 0 : pages[pages.size() / 2];
    };
    const long long groupNames = pageHoldingOnly(pristine, "TagName", "SELECT Z_PK FROM TagName WHERE value='{FileSystemItem-DB}'",
                                                 "SELECT Z_PK FROM TagName WHERE value='keyword 700'");
    // The category "Places" lost for good: its row, and the index that would make it again.
    std::vector<long long> categoryAndIndex {pageHoldingOnly(pristine, "Tag", "SELECT T.Z_PK FROM Tag T JOIN TagName N ON T.name=N.Z_PK WHERE N.value='Places'")};
    for (const long long page : pagesOf(pristine, "Tag_parentElement"))
        categoryAndIndex.push_back(page);
    struct Case {
        const char* what;
        std::vector<long long> pages;
        bool losesThumbnails;
    } cases[] = {
        {"a page of tags", {middle("Tag", "leaf")}, false},
        {"a page of one picture's keywords", {pageHoldingOnly(pristine, "Tag", "SELECT T.Z_PK FROM Tag T JOIN TagName N ON T.name=N.Z_PK WHERE N.value='keyword 700'", "SELECT parentTag FROM Tag T JOIN TagName N ON T.name=N.Z_PK WHERE N.value='keyword 700'")}, false},
        {"a page of items", {middle("Element", "leaf")}, true},
        {"a page of tag names", {middle("TagName", "leaf")}, false},
        {"the page of the groups' names and their index's", {groupNames, groupNamesIndexLeaf(pristine)}, false},
        {"a page of an index of tags", {middle("Tag_parentElement", "leaf")}, false},
        {"a category's page and the index of tags by item", categoryAndIndex, false},
        {"a page of thumbnails", {middle("FileThumbnailLarge", "leaf")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const long long page : c.pages)
            ASSERT_GT(page, 1);
        restorePristine(path, pristine);
        for (const long long page : c.pages)
            ASSERT_TRUE(damagePage(path, page));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
        const std::size_t remade = expectEveryPictureAsGiven(given, pristine);
        // Every picture counted once: none lost, those whose item or folder was made again at
        // their paths named (their files are not on disk).
        const Counts counts = countsOf(alert->informativeText, path);
        EXPECT_EQ(counts.kept + counts.elsewhere, given.size());
        EXPECT_EQ(counts.lost, 0u);
        EXPECT_GE(counts.elsewhere, remade);
        EXPECT_EQ(counts.elsewhere > 0, c.losesThumbnails && std::string(c.what) == "a page of items");
        std::size_t thumbnails = 0;
        for (int f = 0; f < Folders; ++f)
            for (int p = 0; p < PicturesPerFolder; ++p)
                if (const Ref<FileSystemItemMO> item = picture(f, p); item && item->thumbnailLargeData()) {
                    EXPECT_TRUE(*item->thumbnailLargeData() == Value::Bytes(600, std::uint8_t(p))) << pictureName(f, p);
                    ++thumbnails;
                }
        EXPECT_EQ(thumbnails < std::size_t(Folders * PicturesPerFolder), c.losesThumbnails) << thumbnails << " thumbnails";
        // The damaged file and its record are kept as they were.
        EXPECT_TRUE(storeFileBytes(path + ".damaged") != storeFileBytes(pristine));
        EXPECT_EQ(storeFileBytes(path + ".damaged").size(), storeFileBytes(pristine).size());
        EXPECT_TRUE(storeFileBytes(MediaDatabase::userDataRecordPath(path + ".damaged")) == storeFileBytes(pristine + ".record"));
        EXPECT_FALSE(std::filesystem::exists(path + ".salvaging"));
        // What was given back stays: the next start finds the salvaged catalogue whole.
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
        EXPECT_EQ(expectEveryPictureAsGiven(given, pristine), remade);
    }
}

// Every name of a catalogue lost, its names' pages and their index's overwritten, in a catalogue
// whose pictures also hold groups of picture facts of small numbers (a JFIF group: a unit of 1, a
// progressive flag of 0, a version "1 1", densities of 72): each of the 30 rated pictures gets back
// its own rating, mark, caption, notes and author, the 9 keyworded ones their keywords, the
// categories their names (the tree shown is the salvaged catalogue's, whatever the damaged one
// showed first), and no picture anything it was not given.
TEST_F(CatalogueSalvageTest, EveryNameLostNoPictureGetsWhatItWasNotGiven)
{
    constexpr int Pictures = 40;
    std::map<int, UserData> given;
    {
        MediaDatabase& database = openCatalogue();
        Ref<FileSystemItemMO> top = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        Ref<FileSystemItemMO> folder = database.createChildOf(top.get(), "folder 0", MediaDatabase::EntityFolder);
        const Ref<FileSystemItemMOCategory> trips = FileSystemItemMOCategory::rootCategory()->childWithName("Albums")->addChildWithName("Trips");
        const Ref<FileSystemItemMOCategory> friends = FileSystemItemMOCategory::rootCategory()->childWithName("People")->childWithName("Friends");
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = database.createChildOf(folder.get(), pictureName(0, p), MediaDatabase::EntityFile);
            item->setAttributesValues(std::vector<Value> {Value(4000), Value(3000), Value(72)},
                                      {kImagePropertyPixelWidth, kImagePropertyPixelHeight, kImagePropertyDPIHeight},
                                      kTagRootPageMetadata, true);
            item->setAttributesValues(std::vector<Value> {Value(1), Value(0), Value("1 1"), Value(72), Value(72)},
                                      {"DensityUnit", "IsProgressive", "JFIFVersion", "XDensity", "YDensity"}, "{JFIF}", true);
            if (p < 30) {
                item->setDatabaseRating(Value(std::to_string(p % 6)));
                if (p % 4 == 0)
                    item->setDatabaseTagged(Value("1"));
                if (p % 3 == 0)
                    item->setDatabaseCaption(Value("Caption " + std::to_string(p)));
                if (p % 5 == 0)
                    item->setDatabaseNotes(Value("Notes " + std::to_string(p)));
                if (p % 7 == 0)
                    item->setDatabaseAuthor(Value("Author " + std::to_string(p)));
                if (p % 8 == 0)
                    (p % 16 == 0 ? trips : friends)->setToItem(item.get());
            }
            if (p < 9)
                item->setAttributesValues(std::nullopt, {"alpha", "keyword " + std::to_string(p)}, kTagKeywords, false);
            given[p] = userDataOf(*item);
        }
        database.saveChanges();
        closeCatalogue();
        spinEvents(20);
    }
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    checkpointIntoFile(path);
    for (const char* btree : {"TagName", "TagName_value"})
        for (const long long page : pagesOf(path, btree))
            ASSERT_TRUE(damagePage(path, page));

    // The category tree is shown before the damage is found: the damaged file has no root to
    // show, and the session makes one it never saves.
    const std::optional<AlertRecord> alert = openCatalogueAndAnswer([this]() -> MediaDatabase& {
        MediaDatabase& database = openCatalogue();
        FileSystemItemMOCategory::rootCategory();
        return database;
    });
    ASSERT_TRUE(alert);
    const Counts counts = countsOf(alert->informativeText, path);
    EXPECT_EQ(counts.kept, 30u);
    EXPECT_EQ(counts.lost, 0u);
    EXPECT_EQ(counts.elsewhere, 0u);
    for (int p = 0; p < Pictures; ++p) {
        const Ref<FileSystemItemMO> item = picture(0, p);
        ASSERT_TRUE(item) << pictureName(0, p);
        EXPECT_EQ(userDataOf(*item), given[p]) << pictureName(0, p);
    }
    // The tree shown is the salvaged catalogue's, named as it was.
    const Ref<FileSystemItemMOCategory> root = FileSystemItemMOCategory::rootCategory();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), std::optional<std::string>(kRootCategoryName));
    const Ref<FileSystemItemMOCategory> albums = root->childWithName("Albums");
    ASSERT_TRUE(albums);
    EXPECT_TRUE(albums->childWithName("Trips"));
}

// A page damaged after a clean end, as a failing disk or a copy that keeps times leaves it (the
// record of that end still matches the file): the first read that meets it, before any check of
// the pages, hands the catalogue to the damage path at once. One alert, with its counts, and the
// browser told to start over; never an empty listing without a word, nor a bare "malformed".
// Every picture shows what it was given.
TEST_F(CatalogueSalvageTest, DamageTheSessionMeetsIsHandedToTheDamagePathAtOnce)
{
    std::string path, pristine;
    const std::map<std::string, UserData> given = writeCatalogueAndCopy(path, pristine);
    for (const char* btree : {"Element", "Tag"}) {
        SCOPED_TRACE(std::string("a page of ") + btree);
        restorePristine(path, pristine);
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
        // The salvage runs before the alert: a minute for it under a sanitizer on two busy cores.
        ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000)) << "the damage went unsaid";
        spinEvents(20);
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u) << Alert::answeredAlerts().back().messageText;
        const AlertRecord alert = Alert::answeredAlerts().front();
        EXPECT_EQ(alert.messageText, "The database was damaged and a new one was started.");
        EXPECT_EQ(replaced, 1);
        EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().inBackground, checks.inBackground); // found by the read
        const std::size_t remade = expectEveryPictureAsGiven(given, pristine);
        const Counts counts = countsOf(alert.informativeText, path);
        EXPECT_EQ(counts.kept + counts.elsewhere, given.size());
        EXPECT_EQ(counts.lost, 0u);
        EXPECT_GE(counts.elsewhere, remade);
    }
}

// A catalogue that can only be read, the file or its folder: the session shows the ratings,
// keywords and thumbnails it holds, says that nothing of it will be kept, and keeps nothing,
// its record included.
TEST_F(CatalogueSalvageTest, ACatalogueThatCanOnlyBeReadShowsWhatItHolds)
{
    const std::map<std::string, UserData> given = writeCatalogue();
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    const std::string folder = std::filesystem::path(path).parent_path();
    const std::string record = MediaDatabase::userDataRecordPath(path);
    checkpointIntoFile(path);
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "read-only folder" : "read-only file");
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        const ReadOnlyFile readOnly(wholeFolder ? folder : path);
        if (readOnly.writable())
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
        const std::string bytes = storeFileBytes(path), recorded = storeFileBytes(record);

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
        // The session changes what it shows, and nothing reaches the files.
        const Ref<FileSystemItemMO> first = picture(0, 0);
        first->setDatabaseRating(Value("5"));
        database_->saveChanges();
        EXPECT_EQ(first->databaseRating(), Value("5"));
        closeCatalogue();
        spinEvents(20);
        EXPECT_TRUE(storeFileBytes(path) == bytes) << "the file was written";
        EXPECT_TRUE(storeFileBytes(record) == recorded) << "the record was written";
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
        UserData data {{{"databaseRating", std::to_string(1 + picture % 5)}}, {}, {}};
        data.keywords = {"holiday", "picture " + std::to_string(picture)};
        if (picture % 3 == 0)
            data.keywords.insert({"family", "summer", "year " + std::to_string(2000 + picture)});
        return data;
    }

    // The items down to the tree's folder (found, or made where the catalogue has none), its
    // "Pictures" (or `folder`) and the pictures in it, each folder listed as the browser lists it
    // (the tree's folders `listedFirst` before that one).
    Ref<FileSystemItemMO> listPictures(const std::vector<std::string>& listedFirst = {}, const std::string& folder = "Pictures")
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
        for (const std::string& first : listedFirst) {
            Ref<FileSystemItemMO> listed = item->childWithName(first);
            EXPECT_TRUE(listed) << first;
            if (listed)
                refresh(*listed);
        }
        Ref<FileSystemItemMO> pictures = item->childWithName(folder);
        EXPECT_TRUE(pictures) << folder;
        if (pictures)
            refresh(*pictures);
        return pictures;
    }

    // The item of the tree's folder `name`, its row among a hundred rows of other items before it
    // and after it: on a page none of the rows of its pictures, listed later, is on.
    void makeFolderAmongOthers(const std::string& name)
    {
        const std::string longName(100, 'x'); // rows of a few dozen to a page
        for (int f = 0; f < 100; ++f)
            database_->createChildOf(folder_.get(), "before " + std::to_string(f) + longName, MediaDatabase::EntityFile);
        database_->createChildOf(folder_.get(), name, MediaDatabase::EntityFolder);
        for (int f = 0; f < 100; ++f)
            database_->createChildOf(folder_.get(), "after " + std::to_string(f) + longName, MediaDatabase::EntityFile);
    }
    // The pictures on disk in the tree's `folder`, listed, each rated and given keywords
    // (given()), the session ended cleanly: the catalogue at `file`, a copy of it and its record
    // at `pristine`; `apart`: the folder's row on a page of its own (makeFolderAmongOthers).
    void writeRatedPictures(std::string& file, std::string& pristine, bool apart = false, const std::string& folder = "Pictures")
    {
        if (apart)
            makeFolderAmongOthers(folder);
        std::filesystem::create_directory(path(folder));
        for (int p = 0; p < Pictures; ++p)
            std::ofstream(path(folder + "/" + pictureName(p))) << std::string(std::size_t(1000 + p), char('a' + p % 26));
        Ref<FileSystemItemMO> pictures = listPictures({}, folder);
        ASSERT_TRUE(pictures);
        // The groups first (as a first rating or keyword makes them), what they hold later: on
        // other pages.
        for (int p = 0; p < Pictures; ++p)
            for (const char* group : {kTagFileSystemItemDB, kTagKeywords})
                ASSERT_TRUE(pictures->childWithName(pictureName(p))->subTagObjectByName(group, true));
        // The ratings, then facts of a picture that fill a page of names, then the keywords: the
        // catalogue's own names on a page the keywords' are not on.
        for (int p = 0; p < Pictures; ++p)
            pictures->childWithName(pictureName(p))->setDatabaseRating(Value(given(p).fields.at("databaseRating")));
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
        endSession(file, pristine);
    }
    // Saves, checks every page, ends the session cleanly and closes: the catalogue at `file`, a
    // copy of it and its record at `pristine`.
    void endSession(std::string& file, std::string& pristine)
    {
        database_->saveChanges();
        database_->checkStoreInBackground(); // none for the store this session made
        const Ref<store::PersistentStoreCoordinator> coordinator = database_->managedObjectContext()->persistentStoreCoordinator();
        ASSERT_TRUE(spinUntil([&] { return !coordinator->pagesUnchecked(); }, 60000));
        ASSERT_TRUE(coordinator->endSessionCleanly());
        file = database_->databaseURL();
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
        pristine = file + ".pristine";
        std::filesystem::copy_file(file, pristine, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(MediaDatabase::userDataRecordPath(file), pristine + ".record",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The catalogue and its record as they were at `pristine`, nothing else beside them.
    void restorePristine(const std::string& file, const std::string& pristine)
    {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
            if (!entry.path().string().starts_with(pristine))
                std::filesystem::remove(entry.path());
        std::filesystem::copy_file(pristine, file);
        std::filesystem::copy_file(pristine + ".record", MediaDatabase::userDataRecordPath(file));
    }
    // The alert's counts of `kept` pictures and `lost` ones, with `unknown` lost with nothing to
    // tell their picture; `told` what follows.
    std::string countedText(const std::string& file, std::size_t kept, std::size_t lost, std::size_t unknown = 0,
                            const std::string& told = {})
    {
        return "What could be read of it was copied into the new one. Pictures with ratings, keywords or categories: "
            + std::to_string(kept) + " kept, " + std::to_string(lost) + " lost"
            + (unknown ? ", " + std::to_string(unknown) + " lost, picture unknown" : "") + ". The damaged file was kept as \""
            + file + ".damaged\"; thumbnails that are missing are made again as you browse." + told;
    }
    // The alert's words for the pictures `named` given back at a path where nothing is now, in
    // `folder` of the tree: a dozen named with what they hold.
    std::string notWhereTheyWereText(const std::vector<int>& named, const std::string& folder)
    {
        std::string list;
        for (std::size_t i = 0; i < named.size() && i < 12; ++i) {
            const UserData data = given(named[i]);
            std::string keywords;
            for (const std::string& keyword : data.keywords)
                keywords += (keywords.empty() ? "" : ", ") + keyword;
            list += std::string(list.empty() ? "" : "; ") + "\"" + path(folder + "/" + pictureName(named[i])) + "\" ";
            for (int star = 0; star < 1 + named[i] % 5; ++star)
                list += "\u2605";
            list += " (" + keywords + ")";
        }
        return " " + std::to_string(named.size()) + " of them are no longer where they were: what they hold comes back when they "
            "are there again: " + list + (named.size() > 12 ? " and " + std::to_string(named.size() - 12) + " more" : "") + ".";
    }
    std::optional<AlertRecord> openAndAnswer()
    {
        return openCatalogueAndAnswer([this]() -> MediaDatabase& { return openCatalogueForUpdates(); });
    }
    // Lists "Pictures" as the browser lists it: each picture shows what it was given.
    void expectPicturesAsGiven()
    {
        Ref<FileSystemItemMO> pictures = listPictures();
        ASSERT_TRUE(pictures);
        for (int p = 0; p < Pictures; ++p) {
            Ref<FileSystemItemMO> item = pictures->childWithName(pictureName(p));
            ASSERT_TRUE(item) << pictureName(p);
            EXPECT_EQ(userDataOf(*item), given(p)) << pictureName(p);
        }
    }
    void closeSession()
    {
        database_->stopJobs();
        closeCatalogue();
        spinEvents(20);
    }
};

} // namespace catalogue_salvage_test

// Each kind of damage of a catalogue that ended cleanly, as a failing disk leaves it: the file's
// header, its first page (the schema), the page of the pictures' folder, the groups' names with
// their index, a page of groups with the index that ties them to their pictures, a page of
// ratings and keywords. Every picture shows again, when its folder is listed, every rating and
// keyword it was given, and the alert counts each once, as kept.
TEST_F(CatalogueSalvageListingTest, EveryRatingAndKeywordComesBackWithItsPictureWhateverPageWasDamaged)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine);
    const long long groupNames = pageHoldingOnly(pristine, "TagName", "SELECT Z_PK FROM TagName WHERE value='{FileSystemItem-DB}'",
                                                 "SELECT Z_PK FROM TagName WHERE value='holiday'");
    const std::vector<long long> tagLeaves = pagesOf(pristine, "Tag", "leaf");
    std::vector<long long> groupsAndTheirIndex {tagLeaves.front()};
    for (const long long page : pagesOf(pristine, "Tag_parentElement"))
        groupsAndTheirIndex.push_back(page);
    struct Case {
        const char* what;
        std::vector<long long> pages; // -1: the header's first 16 bytes
    } cases[] = {
        {"the header's first 16 bytes", {-1}},
        {"the first page", {1}},
        {"the page of the pictures' folder", {pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'")}},
        {"the page of the groups' names and their index's", {groupNames, groupNamesIndexLeaf(pristine)}},
        {"a page of groups and the index that ties them to their pictures", groupsAndTheirIndex},
        {"a page of tags", {tagLeaves.at(tagLeaves.size() / 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(std::find(c.pages.begin(), c.pages.end(), 0) == c.pages.end());
        restorePristine(file, pristine);
        for (const long long page : c.pages)
            ASSERT_TRUE(page < 0 ? overwriteBytes(file, 0, std::string(16, '\xA5')) : damagePageUnseen(file, page));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText, "The database was damaged and a new one was started.");
        EXPECT_EQ(alert->informativeText, countedText(file, Pictures, 0));
        expectPicturesAsGiven();
        closeSession();
    }
}

// A folder whose row was lost: its pictures' ratings and keywords go back to its pictures, at
// their own paths, and to no other folder, whatever another folder holds and whichever is listed
// first: one of other pictures with the same camera names ("Trip 2023" beside "Trip"), a backup
// copy of the folder, one holding 21 of its 40 names. A folder of one rated picture gets its
// rating back too. The items the record names come back whole, their thumbnails with them. This
// session and the next.
TEST_F(CatalogueSalvageListingTest, PicturesOfALostFolderGetTheirOwnBackAndNoOtherFolderDoes)
{
    struct Case {
        const char* what;
        const char* folder; // the folder whose row is lost
        int pictures;       // in it: every other one rated, the first five keyworded
        const char* other;  // listed first
        int otherPictures;  // named as the folder's first ones
        bool copies;        // the other folder holds copies of the folder's files
    } cases[] = {
        {"another folder of other pictures of the same names", "Trip", 40, "Trip 2023", 40, false},
        {"a backup copy of the folder", "Trip", 40, "Trip backup", 40, true},
        {"a folder holding 21 of its 40 names", "Trip", 40, "Some", 21, false},
        {"a folder of one rated picture", "One", 1, "Also one", 1, false},
    };
    auto name = [](int p) { return "DSC_" + std::to_string(1000 + p) + ".JPG"; };
    auto givenTo = [](int p) {
        UserData data;
        if (p % 2 == 0)
            data.fields["databaseRating"] = std::to_string(1 + p % 5);
        if (p < 5)
            data.keywords = {"alpha", "trip " + std::to_string(p)};
        return data;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folderPath = path(c.folder), otherPath = path(c.other);
        std::filesystem::create_directory(folderPath);
        std::size_t withUserData = 0;
        for (int p = 0; p < c.pictures; ++p) {
            std::ofstream(folderPath + "/" + name(p)) << std::string(std::size_t(2000 + p), 'i');
            withUserData += givenTo(p) != UserData {};
        }
        std::string file, pristine;
        {
            makeFolderAmongOthers(c.folder);
            Ref<FileSystemItemMO> folder = listPictures({}, c.folder);
            ASSERT_TRUE(folder);
            for (int p = 0; p < c.pictures; ++p) {
                const UserData data = givenTo(p);
                Ref<FileSystemItemMO> item = folder->childWithName(name(p));
                ASSERT_TRUE(item);
                if (data.fields.contains("databaseRating"))
                    item->setDatabaseRating(Value(data.fields.at("databaseRating")));
                if (!data.keywords.empty())
                    item->setAttributesValues(std::nullopt, {data.keywords.begin(), data.keywords.end()}, kTagKeywords, false);
                item->setThumbnailLargeData(Value::Bytes(100, std::uint8_t(p)));
            }
            endSession(file, pristine);
        }
        // Made after: the catalogue never listed it.
        std::filesystem::create_directory(otherPath);
        for (int p = 0; p < c.otherPictures; ++p)
            if (c.copies)
                std::filesystem::copy_file(folderPath + "/" + name(p), otherPath + "/" + name(p));
            else
                std::ofstream(otherPath + "/" + name(p)) << "another picture " << p;
        const long long page = pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='" + std::string(c.folder) + "'",
                                               "SELECT Z_PK FROM Element WHERE name='" + name(0) + "'");
        ASSERT_GT(page, 1);
        ASSERT_TRUE(damagePageUnseen(file, page));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->informativeText, countedText(file, withUserData, 0));
        for (const bool nextSession : {false, true}) {
            SCOPED_TRACE(nextSession ? "the next session" : "the session of the salvage");
            const Ref<FileSystemItemMO> folder = listPictures({c.other}, c.folder);
            ASSERT_TRUE(folder);
            const Ref<FileSystemItemMO> other = folder->parent()->childWithName(c.other);
            ASSERT_TRUE(other);
            for (int p = 0; p < c.otherPictures; ++p) {
                const Ref<FileSystemItemMO> item = other->childWithName(name(p));
                ASSERT_TRUE(item) << name(p);
                EXPECT_EQ(userDataOf(*item), UserData {}) << c.other << "/" << name(p) << " took what another picture was given";
            }
            for (int p = 0; p < c.pictures; ++p) {
                const Ref<FileSystemItemMO> item = folder->childWithName(name(p));
                ASSERT_TRUE(item) << name(p);
                EXPECT_EQ(userDataOf(*item), givenTo(p)) << name(p);
                // The record placed the items it names back: their thumbnails with them.
                if (givenTo(p) != UserData {}) {
                    EXPECT_TRUE(item->thumbnailLargeData() == Value::Bytes(100, std::uint8_t(p))) << name(p);
                }
            }
            database_->saveChanges();
            closeSession();
            openCatalogueForUpdates();
        }
        // A new catalogue for the next case, without this one's folders.
        closeSession();
        std::filesystem::remove_all(std::filesystem::path(file).parent_path());
        std::filesystem::remove_all(folderPath);
        std::filesystem::remove_all(otherPath);
        openCatalogueForUpdates();
        folder_ = itemForFolder(tree_->path());
    }
}

// Pictures whose folder's row was lost get back what they were given at their paths, whatever
// became of their files since (restored from a copy: every file new, with other times, one also
// saved again with other bytes), this session and the next.
TEST_F(CatalogueSalvageListingTest, PicturesChangedOnDiskKeepWhatTheyWereGiven)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine);
    const long long page = pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'");
    ASSERT_NE(page, 0);
    ASSERT_TRUE(damagePageUnseen(file, page));
    const auto restored = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (int p = 0; p < Pictures; ++p) {
        const std::string picture = path("Pictures/" + pictureName(p));
        std::filesystem::remove(picture);
        std::ofstream(picture) << std::string(std::size_t(1000 + p + (p == 1 ? 10 : 0)), char('a' + p % 26));
        std::filesystem::last_write_time(picture, restored);
    }

    const std::optional<AlertRecord> alert = openAndAnswer();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText, countedText(file, Pictures, 0));
    for (const bool nextSession : {false, true}) {
        SCOPED_TRACE(nextSession ? "the next session" : "the session of the salvage");
        expectPicturesAsGiven();
        database_->saveChanges();
        closeSession();
        openCatalogueForUpdates();
    }
}

// Pictures whose folder's row was lost, and whose folder is no longer where it was (renamed or
// removed meanwhile): nothing goes to the renamed folder; the alert names them, a dozen at most,
// each with its path, rating and keywords, counted apart from the kept ones; and once the folder
// is back at its path, its pictures show what they were given.
TEST_F(CatalogueSalvageListingTest, PicturesNoLongerWhereTheyWereAreNamedAndComeBackThere)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine, true);
    const long long page = pageHoldingOnly(pristine, "Element", "SELECT Z_PK FROM Element WHERE name='Pictures'",
                                           "SELECT Z_PK FROM Element WHERE name='" + pictureName(0) + "'");
    ASSERT_NE(page, 0);
    std::vector<int> all;
    for (int p = 0; p < Pictures; ++p)
        all.push_back(p);
    for (const char* renamed : {"Pictures of a summer", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(renamed ? "the folder renamed" : "the folder removed");
        restorePristine(file, pristine);
        ASSERT_TRUE(damagePageUnseen(file, page));
        std::filesystem::rename(path("Pictures"), path(renamed ? renamed : "Removed"));

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->informativeText, countedText(file, 0, 0, 0, notWhereTheyWereText(all, "Pictures")));
        if (renamed) {
            Ref<FileSystemItemMO> moved = listPictures({}, renamed);
            ASSERT_TRUE(moved);
            for (int p = 0; p < Pictures; ++p) {
                if (const Ref<FileSystemItemMO> item = moved->childWithName(pictureName(p))) {
                    EXPECT_EQ(userDataOf(*item), UserData {}) << pictureName(p) << " went to another folder";
                }
            }
        }
        database_->saveChanges();
        closeSession();
        // Back where it was, the next session.
        std::filesystem::rename(path(renamed ? renamed : "Removed"), path("Pictures"));
        openCatalogueForUpdates();
        expectPicturesAsGiven();
        closeSession();
    }
}

// A picture that lost both its ratings' and its keywords' group, with the index that tells their
// picture, counts once. With its record beside it, every picture gets both back and counts as
// kept; without it (a catalogue whose record was lost too), the groups lost with nothing to tell
// their picture count as many pictures as the kind lost most (each picture has one group of each
// kind), never once per group; a record damaged too is said so.
TEST_F(CatalogueSalvageListingTest, APictureThatLostBothGroupsCountsOnce)
{
    std::string file, pristine;
    writeRatedPictures(file, pristine);
    std::vector<long long> pages {pagesOf(pristine, "Tag", "leaf").front()};
    for (const long long page : pagesOf(pristine, "Tag_parentElement"))
        pages.push_back(page);
    // The groups of each kind the pages held (the first groups made: pictures' both groups).
    std::map<std::string, std::size_t> lostOfKind;
    {
        const std::string copy = pristine + ".probe";
        std::filesystem::copy_file(pristine, copy, std::filesystem::copy_options::overwrite_existing);
        for (const long long page : pages)
            ASSERT_TRUE(damagePage(copy, page));
        for (const char* group : {kTagFileSystemItemDB, kTagKeywords})
            for (const long long row : numbersRead(pristine, "SELECT Z_PK FROM Tag WHERE name=(SELECT Z_PK FROM TagName WHERE value='"
                                                             + std::string(group) + "')"))
                lostOfKind[group] += committedNumber(copy, "SELECT count(*) FROM Tag WHERE Z_PK=" + std::to_string(row)) != 1;
        std::filesystem::remove(copy);
    }
    const std::size_t lostDatabase = lostOfKind[kTagFileSystemItemDB], lostKeywords = lostOfKind[kTagKeywords];
    ASSERT_GT(lostDatabase, 0u);
    ASSERT_GT(lostKeywords, 0u);
    enum class Record { Beside, Removed, Damaged };
    for (const Record record : {Record::Beside, Record::Removed, Record::Damaged}) {
        SCOPED_TRACE(record == Record::Beside ? "the record beside it" : record == Record::Removed ? "no record" : "the record damaged");
        restorePristine(file, pristine);
        for (const long long page : pages)
            ASSERT_TRUE(damagePageUnseen(file, page));
        const std::string recordPath = MediaDatabase::userDataRecordPath(file);
        if (record == Record::Removed)
            std::filesystem::remove(recordPath);
        if (record == Record::Damaged) {
            ASSERT_TRUE(overwriteBytes(recordPath, off_t(std::filesystem::file_size(recordPath) / 2), std::string(64, '\xA5')));
        }

        const std::optional<AlertRecord> alert = openAndAnswer();
        ASSERT_TRUE(alert);
        const std::string& text = alert->informativeText;
        if (record == Record::Beside) {
            EXPECT_EQ(text, countedText(file, Pictures, 0));
            expectPicturesAsGiven();
        } else {
            const std::size_t unknown = std::max(lostDatabase, lostKeywords);
            std::size_t kept = 0, lost = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "What could be read of it was copied into the new one. Pictures with ratings, "
                                                "keywords or categories: %zu kept, %zu lost", &kept, &lost), 2) << text;
            EXPECT_NE(text.find(" lost, " + std::to_string(unknown) + " lost, picture unknown."), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(record == Record::Removed
                                           ? " There was no whole copy of the ratings, keywords and categories beside it: what it "
                                             "lost is counted as lost."
                                           : " The copy of the ratings, keywords and categories kept beside it was damaged too: what "
                                             "both lost is counted as lost."))
                << text;
            // Without the record, each picture counts once, the one whose groups the page's edge
            // parted (kept for the one, picture unknown for the other) apart.
            if (record == Record::Removed) {
                const std::size_t parted = lostDatabase > lostKeywords ? lostDatabase - lostKeywords : lostKeywords - lostDatabase;
                EXPECT_EQ(kept + lost + unknown, std::size_t(Pictures) + parted) << text;
            }
        }
        closeSession();
        openCatalogueForUpdates();
    }
}
