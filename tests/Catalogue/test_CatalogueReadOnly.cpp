// A catalogue the user may only read is read in place: the session shows what the file and its
// log hold, nothing appears beside it while the session runs, and its pages are checked as any
// catalogue's; a damaged one, found at open or by that check, is told as damaged and left as it
// is.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "CatalogueTestSupport.h"

using namespace vistel;
using namespace vistel::test;

namespace catalogue_read_only_test {

constexpr int Items = 300;

class CatalogueReadOnlyTest : public CatalogueTest {
protected:
    // A closed catalogue of `Items` files under "/", its log carried into the file; answers its
    // path.
    std::string writeCatalogue()
    {
        MediaDatabase& database = openCatalogue();
        auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (int i = 0; i < Items; ++i)
            root->createChildWithName("item " + std::to_string(i), MediaDatabase::EntityFile, true);
        EXPECT_TRUE(database.managedObjectContext()->save());
        const std::string path = database.databaseURL();
        closeCatalogue();
        spinEvents(20); // the queued change notification lets the context, and so the file, go
        checkpointIntoFile(path);
        return path;
    }
    // Opens the catalogue with every alert answered, asks for the check of every page as the
    // program does once its window shows, and waits until it has answered.
    MediaDatabase& openAndCheck()
    {
        MediaDatabase& database = openCatalogue();
        EXPECT_TRUE(database.managedObjectContext());
        database.checkStoreInBackground();
        EXPECT_TRUE(spinUntil(
            [&] {
                const auto context = database.managedObjectContext();
                return context && !context->persistentStoreCoordinator()->pagesUnchecked();
            },
            60000));
        return database;
    }
    std::set<std::string> namesInFolder(const std::string& path) const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            names.insert(entry.path().filename());
        return names;
    }
};

} // namespace catalogue_read_only_test

using namespace catalogue_read_only_test;

// A read-only catalogue beside the log of a session that was killed: the session reads the file
// in place with what the log holds, takes changes, checks every page, and while it runs and
// after, nothing is made or changed beside the file.
TEST_F(CatalogueReadOnlyTest, ACatalogueThatCanOnlyBeReadIsReadInPlace)
{
    const std::string path = writeCatalogue();
    ASSERT_TRUE(leaveInLog(path, "UPDATE Element SET name='renamed by a killed session' WHERE name='item 7'"));
    const ReadOnlyFile readOnly(path);
    if (readOnly.writable())
        VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
    const std::string bytes = storeFileBytes(path), log = storeFileBytes(path + "-wal");
    const std::set<std::string> names = namesInFolder(path);
    {
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        MediaDatabase& database = openAndCheck();
        const auto coordinator = database.managedObjectContext()->persistentStoreCoordinator();
        EXPECT_TRUE(coordinator->isReadOnly());
        EXPECT_EQ(coordinator->storePath(), path);
        EXPECT_EQ(coordinator->damageFound(), "");
        ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 10000));
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
        EXPECT_EQ(Alert::answeredAlerts()[0].messageText, "Nothing of this session will be kept.");
        EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), std::size_t(Items + 1));
        EXPECT_EQ(database.searchObjectsBy("name==%@", {Value("renamed by a killed session")}, 0, MediaDatabase::EntityFile)->size(), 1u);

        auto root = database.searchObjectsBy("name==%@", {Value("/")}, 0, MediaDatabase::EntityFolder)->at(0);
        dynamicRefCast<FileSystemItemMO>(root)->createChildWithName("this session's", MediaDatabase::EntityFile, true);
        EXPECT_TRUE(database.managedObjectContext()->save());
        EXPECT_EQ(database.searchObjectsBy("name==%@", {Value("this session's")}, 0, MediaDatabase::EntityFile)->size(), 1u);
        EXPECT_EQ(namesInFolder(path), names) << "something was made beside the catalogue";
        closeCatalogue();
        spinEvents(20);
    }
    EXPECT_TRUE(storeFileBytes(path) == bytes) << "the file was written";
    EXPECT_TRUE(storeFileBytes(path + "-wal") == log) << "its log was written";
    EXPECT_EQ(namesInFolder(path), names) << "something was left beside the catalogue";
}

// A read-only catalogue that is damaged, found so at open (its first page overwritten) or by the
// check of every page once the window shows (a page of items): the alert says it is damaged and
// read-only, the session runs on an empty catalogue in memory, and the file is left as it is,
// where it is.
TEST_F(CatalogueReadOnlyTest, ADamagedCatalogueThatCanOnlyBeReadIsToldAsDamaged)
{
    const std::string path = writeCatalogue();
    const std::string pristine = path + ".pristine";
    std::filesystem::copy_file(path, pristine);
    const std::vector<long long> items = pagesOf(pristine, "Element", "leaf");
    ASSERT_GE(items.size(), 2u);
    struct Case {
        const char* what;
        long long page;
    } cases[] = {
        {"found at open", 1},
        {"found by the check of every page", items[items.size() / 2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeCatalogue();
        std::filesystem::remove(path);
        std::filesystem::copy_file(pristine, path);
        ASSERT_TRUE(damagePage(path, c.page));
        const ReadOnlyFile readOnly(path);
        if (readOnly.writable())
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
        const std::string bytes = storeFileBytes(path);
        const std::set<std::string> names = namesInFolder(path);

        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        MediaDatabase& database = openAndCheck();
        // Damage the check found is handed on, and told, at passes of their own.
        ASSERT_TRUE(spinUntil(
            [] {
                const auto& alerts = Alert::answeredAlerts();
                return !alerts.empty() && alerts.back().informativeText.find(" is damaged") != std::string::npos;
            },
            30000));
        const AlertRecord told = Alert::answeredAlerts().back();
        EXPECT_EQ(told.messageText, "Nothing of this session will be kept.");
        // What the session shows, and the way to make the file writable (here: immutable), after it.
        EXPECT_EQ(told.informativeText,
                  "The database file \"" + path
                      + "\" is damaged, and it is read-only: it was left as it is. Once it can be written, the next start "
                        "repairs it. The catalogue is not opened in this session: the thumbnails, ratings and keywords it "
                        "holds are not shown, and stay as they are. You can browse as usual, but what changes is forgotten "
                        "when you quit. To keep what you change, let it be changed (for example with: sudo chattr -i \""
                      + path + "\"), and start again.");
        const auto coordinator = database.managedObjectContext()->persistentStoreCoordinator();
        EXPECT_EQ(coordinator->storePath(), ":memory:");
        EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), 0u);
        database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        EXPECT_TRUE(database.managedObjectContext()->save());
        closeCatalogue();
        spinEvents(20);
        EXPECT_TRUE(storeFileBytes(path) == bytes) << "the damaged file was written";
        EXPECT_EQ(namesInFolder(path), names) << "something was made or moved beside the catalogue";
    }
}
