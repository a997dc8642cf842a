#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "Catalogue/IdleSave.h"
#include "CatalogueTestSupport.h"
#include "Platform/Bundle.h"
#include "Platform/Exception.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"

using namespace vistel;
using namespace vistel::test;

namespace {

using MediaDatabaseTest = CatalogueTest;

Ref<FileSystemItemMO> makeRoot(MediaDatabase& database)
{
    return database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
}

// A file of another model version where the catalogue's file belongs.
void writeForeignStore(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(commandOutput("sqlite3 " + shellQuoted(path) + " 'CREATE TABLE old(a); PRAGMA user_version=7;' 2>&1"), "");
}

} // namespace

TEST_F(MediaDatabaseTest, TheFileAndItsJournal)
{
    MediaDatabase& database = openCatalogue();
    std::string identifier = Bundle::main()->bundleIdentifier();
    if (identifier.empty())
        identifier = UserDefaults::DefaultBundleIdentifier;
    EXPECT_EQ(database.databaseURL(), folder_.path() + "/Zov Systems/" + identifier + ".mediaDatabase");
    EXPECT_TRUE(std::filesystem::is_directory(folder_.path() + "/Zov Systems"));
    ASSERT_TRUE(database.managedObjectContext());
    EXPECT_EQ(commandOutput("sqlite3 " + shellQuoted(database.databaseURL()) + " 'pragma journal_mode'"), "wal");
    EXPECT_EQ(commandOutput("sqlite3 " + shellQuoted(database.databaseURL()) + " 'pragma user_version'"),
              std::to_string(MediaDatabase::ModelVersion));
    EXPECT_EQ(database.managedObjectContext()->undoManager(), nullptr);
}

TEST_F(MediaDatabaseTest, RefusesCallsFromAnotherThread)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    const std::function<void()> calls[] = {
        [&] { database.createChildOf(root.get(), "made elsewhere", MediaDatabase::EntityFile); },
        [&] { database.findExistingItemForPath("/"); },
        [&] { database.saveChanges(); },
    };
    for (const auto& call : calls) {
        bool refused = false;
        std::thread other([&] {
            try {
                call();
            } catch (const Exception& e) {
                refused = e.reason() == "Catalogue used outside its thread";
            }
        });
        other.join();
        EXPECT_TRUE(refused);
    }
    EXPECT_FALSE(database.childOf(root.get(), "made elsewhere"));
    EXPECT_TRUE(database.managedObjectContext()->hasChanges()) << "nothing was saved from the other thread";
}

TEST_F(MediaDatabaseTest, SavesInBatchesOfMoreThanAHundred)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    ASSERT_TRUE(database.managedObjectContext()->save());
    struct Case {
        int inserted;
        int updated;
        bool commits;
    } cases[] = {{99, 0, false}, {100, 0, false}, {101, 0, true}, {0, 100, false}, {0, 101, true}, {50, 51, true}};
    std::vector<Ref<FileSystemItemMO>> items;
    for (int i = 0; i < 200; ++i)
        items.push_back(root->createChildWithName("f" + std::to_string(i), MediaDatabase::EntityFile, true));
    ASSERT_TRUE(database.managedObjectContext()->save());
    int serial = 0;
    for (const Case& c : cases) {
        const long long before = committed("SELECT count(*) FROM Element");
        for (int i = 0; i < c.inserted; ++i)
            root->createChildWithName("n" + std::to_string(serial++), MediaDatabase::EntityFile, true);
        for (int i = 0; i < c.updated; ++i)
            items[static_cast<std::size_t>(i)]->setSize(serial++);
        database.noteAndSaveChanges();
        const bool committedNow = committed("SELECT count(*) FROM Element") != before
            || (c.updated > 0 && committed("SELECT count(*) FROM Element WHERE size IS NOT NULL") > 0);
        EXPECT_EQ(committedNow, c.commits) << c.inserted << " inserted, " << c.updated << " updated";
        EXPECT_EQ(database.managedObjectContext()->hasChanges(), !c.commits);
        database.saveChanges();
        for (auto& item : items)
            item->setSize(std::nullopt);
        database.saveChanges();
    }
}

TEST_F(MediaDatabaseTest, ManyChangesInOnePassScheduleOneSave)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    // The test's own rows: the file thread may list the real root meanwhile and add its folders.
    const auto ours = [&](const char* prefix) {
        return committed(std::string("SELECT count(*) FROM Element WHERE name GLOB '") + prefix + "[0-9]*'");
    };
    for (int i = 0; i < 300; ++i)
        root->createChildWithName("f" + std::to_string(i), MediaDatabase::EntityFile, true);
    EXPECT_EQ(ours("f"), 0);
    // Saved in one transaction, after the pass: never a part of them.
    ASSERT_TRUE(spinUntil([&] { return ours("f") > 0; }));
    EXPECT_EQ(ours("f"), 300);

    // Fewer than 250 changes wait for the idle save (200: the root's own listing may add a few).
    for (int i = 0; i < 200; ++i)
        root->createChildWithName("g" + std::to_string(i), MediaDatabase::EntityFile, true);
    spinEvents(100);
    EXPECT_EQ(ours("g"), 0);
}

// A change every half second for ten seconds (a watched folder that other programs keep
// writing is listed again and again): each change reaches the file within the idle save's
// longest wait, not only once the stream stops; the last one a second after it.
TEST_F(MediaDatabaseTest, ChangesThatKeepComingAreSavedWithinTheLongestWait)
{
    using Clock = std::chrono::steady_clock;
    MediaDatabase& database = openCatalogue();
    Ref<FileSystemItemMO> item = makeRoot(database)->createChildWithName("streamed", MediaDatabase::EntityFile, true);
    item->setSize(0);
    database.saveChanges();
    const auto committedSize = [&] { return committed("SELECT size FROM Element WHERE name='streamed'"); };

    constexpr int Changes = 20;
    std::vector<Clock::time_point> changedAt;  // value i + 1 set at changedAt[i]
    std::vector<Clock::time_point> committedAt(Changes, Clock::time_point::max());
    const auto noteCommitted = [&] {
        const long long size = committedSize();
        for (long long i = 0; i < std::min<long long>(size, Changes); ++i)
            committedAt[std::size_t(i)] = std::min(committedAt[std::size_t(i)], Clock::now());
    };
    const Ref<RunLoop::Timer> stream = RunLoop::main()->scheduleTimer(0.5, true, [&](RunLoop::Timer& timer) {
        if (changedAt.size() == Changes) {
            timer.invalidate();
            return;
        }
        changedAt.push_back(Clock::now());
        item->setSize(static_cast<std::int64_t>(changedAt.size()));
    });
    const Ref<RunLoop::Timer> watch = RunLoop::main()->scheduleTimer(0.1, true, [&](RunLoop::Timer&) { noteCommitted(); });
    EXPECT_TRUE(spinUntil([&] { return committedSize() == Changes; }, 30000));
    stream->invalidate();
    watch->invalidate();
    noteCommitted();
    ASSERT_EQ(changedAt.size(), std::size_t(Changes));

    // A few seconds at most after the first change a save holds, with slack for the watch's
    // period and a loaded machine's late passes; the stream lasts ten.
    constexpr double bound = 3.0 + 1.5;
    for (std::size_t i = 0; i < changedAt.size(); ++i) {
        ASSERT_NE(committedAt[i], Clock::time_point::max()) << "change " << i;
        EXPECT_LE(std::chrono::duration<double>(committedAt[i] - changedAt[i]).count(), bound) << "change " << i;
    }
    EXPECT_LE(std::chrono::duration<double>(committedAt.back() - changedAt.back()).count(), 1.0 + 1.5);
}

// A save that fails for any reason, not a full disk alone (here another program holds the
// catalogue's write lock), is tried again on its own once it can succeed, with no further change
// to call for it; the failure is told once.
TEST_F(MediaDatabaseTest, AFailedSaveIsTriedAgainOnItsOwnWhateverFailed)
{
    MediaDatabase& database = openCatalogue();
    const Ref<FileSystemItemMO> item = makeRoot(database)->createChildWithName("waiting", MediaDatabase::EntityFile, true);
    database.saveChanges();
    IdleSave::Delays delays;
    delays.firstRetryWait = 0.5;
    delays.delay = delays.longestWait = 3600; // only the retry saves
    database.idleSave().setDelaysForTesting(delays);
    int told = 0;
    ScopedResponder responder([&](const AlertRecord&) {
        ++told;
        return AlertResponse::pressButton(0);
    });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.databaseURL().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    item->setSize(42);
    database.saveChanges(); // waits for the lock as long as the store waits, then fails
    EXPECT_TRUE(database.idleSave().retrying());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_NE(committed("SELECT size FROM Element WHERE name='waiting'"), 42);
    EXPECT_TRUE(spinUntil([&] { return committed("SELECT size FROM Element WHERE name='waiting'") == 42; }, 20000))
        << "the save waits for another change";
    EXPECT_FALSE(database.idleSave().retrying());
    EXPECT_EQ(told, 1);
}

TEST_F(MediaDatabaseTest, IncompatibleStoreRecreatedOrQuit)
{
    struct Case {
        std::string answer;
        bool works;
        int terminations;
    } cases[] = {{"Recreate", true, 0}, {"Quit", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        terminations_ = 0;
        closeCatalogue();
        MediaDatabase& database = openCatalogue();
        const std::string path = database.databaseURL();
        std::filesystem::remove(path);
        writeForeignStore(path);
        bool storeWhileAsked = true;
        ScopedResponder responder([&](const AlertRecord&) {
            // The question comes before there is a store: asked meanwhile, the catalogue has
            // none, and opens nothing.
            storeWhileAsked = bool(database.managedObjectContext());
            return AlertResponse::pressTitled(c.answer);
        });
        ScopedLogCapture log;
        auto context = database.managedObjectContext();
        EXPECT_FALSE(storeWhileAsked);
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
        const AlertRecord alert = Alert::answeredAlerts()[0];
        EXPECT_EQ(alert.messageText, "Version of the existing database is incompatible with the current application.");
        EXPECT_EQ(alert.informativeText, "You can quit the application or recreate database. In the last case existing "
                                         "database at " + path + " will be deleted and created in compatible format.");
        ASSERT_EQ(alert.buttons.size(), 2u);
        EXPECT_EQ(alert.buttons[0].title, "Quit");
        EXPECT_EQ(alert.buttons[1].title, "Recreate");
        EXPECT_EQ(terminations_, c.terminations);
        EXPECT_EQ(bool(context), c.works);
        if (c.works) {
            EXPECT_EQ(commandOutput("sqlite3 " + shellQuoted(path) + " 'SELECT count(*) FROM Element'"), "0");
            makeRoot(database);
            EXPECT_TRUE(context->save());
            EXPECT_EQ(committed("SELECT count(*) FROM Element"), 1);
        } else {
            EXPECT_FALSE(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement));
        }
    }
}

// The session goes on whatever the file: a new store beside a damaged one with what could be
// read of it, else one in memory (a copy of a file that can only be read);
// one alert tells what happened, once the catalogue works (its main loop finds the catalogue
// ready and never opens the file again), and the user's file keeps its bytes.
TEST_F(MediaDatabaseTest, AStoreThatCannotBeUsedIsLeftAsItIsAndTheSessionGoesOn)
{
    const std::string path = openCatalogue().databaseURL();
    const std::string folder = std::filesystem::path(path).parent_path();
    // A catalogue of `count` items, closed.
    auto writeCatalogue = [&](int count) {
        {
            MediaDatabase& database = openCatalogue();
            auto root = makeRoot(database);
            for (int i = 0; i < count; ++i)
                root->createChildWithName("item " + std::to_string(i), MediaDatabase::EntityFile, true);
            ASSERT_TRUE(database.managedObjectContext()->save());
        }
        closeCatalogue();
        spinEvents(20); // the queued change notification lets the context, and so the file, go
    };
    std::optional<ReadOnlyFile> readOnly;
    const std::string inMemory = "Nothing of this session will be kept.";
    const std::string replaced = "The database was damaged and a new one was started.";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string message;
        std::string why; // in the informative text
    } cases[] = {
        {"read-only",
         [&] {
             writeCatalogue(20);
             ASSERT_TRUE(leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
             readOnly.emplace(path);
         },
         inMemory, "The database file \"" + path + "\" is read-only."},
        {"not a database", [&] { std::ofstream(path) << std::string(8192, 'x'); }, replaced,
         "The damaged file was kept as \"" + path + ".damaged\"."},
        {"a damaged page in the middle",
         [&] {
             writeCatalogue(3000);
             ASSERT_GT(damageMiddlePage(path), 0);
             ASSERT_TRUE(leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
         },
         replaced, "What could be read of it was copied into the new one."},
        {"a folder in the file's place", [&] { std::filesystem::create_directories(path); }, inMemory,
         "The database file \"" + path + "\" could not be opened ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeCatalogue();
        readOnly.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.prepare();
        if (readOnly && readOnly->writable())
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
        const std::string before = storeFileBytes(path);
        const std::string logBefore = storeFileBytes(path + "-wal");

        MediaDatabase& database = openCatalogue();
        Ref<store::ManagedObjectContext> fromTheAlert;
        ScopedResponder responder([&](const AlertRecord&) {
            fromTheAlert = database.managedObjectContext();
            return AlertResponse::pressButton(0);
        });
        ASSERT_TRUE(database.managedObjectContext());
        // As the program does once its window shows: a page damaged in the middle is found then.
        database.checkStoreInBackground();
        ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000));
        auto context = database.managedObjectContext();
        ASSERT_TRUE(context);
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
        const AlertRecord alert = Alert::answeredAlerts()[0];
        EXPECT_EQ(alert.messageText, c.message);
        EXPECT_NE(alert.informativeText.find(c.why), std::string::npos) << alert.informativeText;
        EXPECT_EQ(fromTheAlert, context);
        // What the file holds that could be read is there (kept, or read in place).
        const long long fromTheFile = database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size();
        if (c.message == replaced && c.why.find("copied") != std::string::npos)
            EXPECT_GT(fromTheFile, 2500);
        else if (c.what == std::string("read-only"))
            EXPECT_EQ(fromTheFile, 21);
        else
            EXPECT_EQ(fromTheFile, 0);

        // The catalogue works as usual.
        auto root = makeRoot(database);
        for (int i = 0; i < 300; ++i)
            root->createChildWithName("f" + std::to_string(i), MediaDatabase::EntityFile, true);
        database.noteAndSaveChanges();
        spinEvents(50);
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(root->numberOfChildren(), 300);
        EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
        EXPECT_EQ(terminations_, 0);

        if (c.message == replaced) {
            // The damaged file is kept as it was; the new store keeps this session.
            EXPECT_TRUE(storeFileBytes(path + ".damaged") == before) << "the damaged file was changed";
            EXPECT_TRUE(storeFileBytes(path + ".damaged-wal") == logBefore) << "the damaged file's log was not kept with it";
            EXPECT_EQ(committed("SELECT count(*) FROM Element"), fromTheFile + 301);
        } else {
            EXPECT_TRUE(storeFileBytes(path) == before) << "the user's file was changed";
            EXPECT_TRUE(storeFileBytes(path + "-wal") == logBefore) << "the user's file's log was changed";
            EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
        }
    }
    closeCatalogue();
    readOnly.reset();
}

// A second damaged store does not take the place of the first one kept.
TEST_F(MediaDatabaseTest, DamagedStoresAreKeptSideBySide)
{
    const std::string path = openCatalogue().databaseURL();
    for (char fill : {'x', 'y'}) {
        closeCatalogue();
        std::filesystem::remove(path);
        std::ofstream(path) << std::string(8192, fill);
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        ASSERT_TRUE(openCatalogue().managedObjectContext());
        ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000));
    }
    EXPECT_TRUE(storeFileBytes(path + ".damaged") == std::string(8192, 'x'));
    EXPECT_TRUE(storeFileBytes(path + ".damaged 2") == std::string(8192, 'y'));
}

// Under a umask that leaves files readable by all, the catalogue's folder, file, log, index and
// decode journal are the user's alone; those an earlier run left open are closed.
TEST_F(MediaDatabaseTest, TheCatalogueIsPrivateWhateverTheUmask)
{
    const mode_t previous = ::umask(022);
    auto modeOf = [](const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    for (const bool earlierRunLeftThemOpen : {false, true}) {
        SCOPED_TRACE(earlierRunLeftThemOpen ? "opened again" : "made");
        MediaDatabase& database = openCatalogue();
        const std::string path = database.databaseURL();
        const std::string folder = std::filesystem::path(path).parent_path();
        if (earlierRunLeftThemOpen) {
            for (const std::string& file : {path, path + ".decoding"})
                ::chmod(file.c_str(), 0644);
            ::chmod(folder.c_str(), 0755);
        }
        auto root = makeRoot(database);
        ASSERT_TRUE(database.managedObjectContext()->save()); // the log and the index exist now
        EXPECT_EQ(modeOf(folder), 0700);
        for (const std::string& file : {path, path + "-wal", path + "-shm", path + ".decoding"})
            EXPECT_EQ(modeOf(file), 0600) << file;
        root = nullptr;
        closeCatalogue();
    }
    ::umask(previous);
}

TEST_F(MediaDatabaseTest, ClearAllWipesTheStoreAndTellsEveryObserver)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    const std::string uri = root->objectID().uriRepresentation();
    ASSERT_TRUE(database.managedObjectContext()->save());
    int reloads = 0;
    NotificationCenter::defaultCenter().addObserver(
        &reloads, [&](const Notification& n) { reloads += !n.object && n.userInfo.get("Reload").toBool(); },
        "MDFileChanged");
    database.stopAll();
    EXPECT_FALSE(database.managedObjectContext());
    database.clearAll();
    EXPECT_EQ(reloads, 1);
    NotificationCenter::defaultCenter().removeObserver(&reloads);
    auto context = database.managedObjectContext();
    ASSERT_TRUE(context);
    EXPECT_TRUE(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->empty());
    // An identifier from before the wipe names nothing in the new store.
    auto old = store::ObjectID::fromURIRepresentation(uri);
    ASSERT_TRUE(old);
    EXPECT_FALSE(context->objectWithID(*old));
    EXPECT_FALSE(database.objectExistingForID(*old));
}

// A catalogue opens without its pages read, and the session uses it; the check of every page,
// once asked, runs off the main thread. A damaged page found then: the file is kept aside with
// its log and salvaged into a new store, which the session goes on with, every observer is told
// as after clearAll, and the program hears of it. The salvaged catalogue is checked too.
TEST_F(MediaDatabaseTest, ADamagedPageFoundAfterTheCatalogueOpenedHandsItToTheDamagePath)
{
    const std::string path = openCatalogue().databaseURL();
    {
        MediaDatabase& database = openCatalogue();
        auto root = makeRoot(database);
        for (int i = 0; i < 3000; ++i)
            root->createChildWithName("item " + std::to_string(i), MediaDatabase::EntityFile, true);
        ASSERT_TRUE(database.managedObjectContext()->save());
    }
    closeCatalogue();
    spinEvents(20); // the queued change notification lets the context, and so the file, go
    checkpointIntoFile(path);
    const std::vector<long long> leaves = pagesOf(path, MediaDatabase::EntityElement, "leaf");
    ASSERT_GT(leaves.size(), 4u);
    ASSERT_TRUE(damagePage(path, leaves[leaves.size() / 2]));
    const std::string before = storeFileBytes(path);

    const auto counts = store::PersistentStoreCoordinator::pageCheckCounts();
    ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    MediaDatabase& database = openCatalogue();
    ASSERT_TRUE(database.managedObjectContext());
    Ref<FileSystemItemMO> root = database.childOf(nullptr, "/");
    ASSERT_TRUE(root); // the session uses the store: nothing was found at open
    root->setRefreshStatus(0);
    root->appendRefreshStatus(FileSystemItemMO::RefreshQueued); // a listing asked, still held
    spinEvents(20);
    EXPECT_TRUE(Alert::answeredAlerts().empty());
    EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);

    int reloads = 0, replaced = 0;
    NotificationCenter::defaultCenter().addObserver(
        &reloads, [&](const Notification& n) { reloads += !n.object && n.userInfo.get("Reload").toBool(); },
        "MDFileChanged");
    database.setStoreReplacedHandler([&] { ++replaced; });
    ASSERT_TRUE(database.checkStoreInBackground());
    EXPECT_FALSE(database.checkStoreInBackground()); // one check at a time
    ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000));
    NotificationCenter::defaultCenter().removeObserver(&reloads);
    EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().inBackground, counts.inBackground + 1);
    EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);
    EXPECT_EQ(Alert::answeredAlerts().front().messageText, "The database was damaged and a new one was started.");
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(root->managedObjectContext()); // the old store went, and its items with it
    // An item of the old store, held with its request queued, is never read again.
    if (const Ref<FileSystemItemMO> newRoot = database.childOf(nullptr, "/")) {
        newRoot->setRefreshStatus(0);
        EXPECT_EQ(newRoot->childrenRefreshStatusWithMask(kMaskAll), 0);
    }
    EXPECT_TRUE(storeFileBytes(path + ".damaged") == before) << "the damaged file was written";
    const Ref<store::ManagedObjectContext> context = database.managedObjectContext();
    ASSERT_TRUE(context);
    const std::size_t salvaged = database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size();
    EXPECT_GT(salvaged, 2000u);
    EXPECT_LT(salvaged, 3001u);
    // The salvaged store is checked as any other, and found sound.
    EXPECT_TRUE(database.checkStoreInBackground());
    EXPECT_TRUE(spinUntil([&] { return !context->persistentStoreCoordinator()->pagesUnchecked(); }, 120000));
    EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);
    EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
    EXPECT_EQ(replaced, 1);
}

TEST_F(MediaDatabaseTest, LookupsAndTags)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    auto a = database.createChildOf(root.get(), "same", MediaDatabase::EntityFile);
    auto b = database.createChildOf(root.get(), "other", MediaDatabase::EntityFolder);
    b->setUuid("UUID-B");
    EXPECT_EQ(database.childOf(root.get(), "other"), b);
    EXPECT_EQ(database.objectExistingForUUID("UUID-B"), b);
    EXPECT_FALSE(database.objectExistingForUUID("UUID-C"));
    EXPECT_EQ(database.objectExistingForID(a->objectID()), a);
    {
        database.createChildOf(root.get(), "same", MediaDatabase::EntityFile);
        ScopedLogCapture log;
        EXPECT_FALSE(database.childOf(root.get(), "same"));
        EXPECT_TRUE(log.contains("Error in childOf:More than one item is found."));
        EXPECT_EQ(log.lines().size(), 3u);
    }
    EXPECT_THROW(database.createChildOf(root.get(), "tag", MediaDatabase::EntityTag), Exception);

    // Tags: no TagName is made when creating is off.
    EXPECT_FALSE(database.tagOf(a.get(), "parentElement", "unknown", false));
    EXPECT_TRUE(database.searchObjectsBy("value==%@", {Value("unknown")}, 0, MediaDatabase::EntityTagName)->empty());
    auto group = database.tagOf(a.get(), "parentElement", "group", true);
    ASSERT_TRUE(group);
    EXPECT_EQ(database.tagOf(a.get(), "parentElement", "group", false), group);
    EXPECT_EQ(database.tagNameObject("group", false), group->toOne("name"));
    EXPECT_EQ(database.tagsOf(a.get(), "group", false)->size(), 0u);
    database.createTagWithName("member", group.get(), "parentTag");
    EXPECT_EQ(database.tagsOf(a.get(), "group", false)->size(), 1u);
    EXPECT_FALSE(database.searchObjectsBy("no such predicate", {}, 0, MediaDatabase::EntityTag));

    database.renameItem(a.get(), "renamed");
    EXPECT_EQ(root->childWithName("renamed"), a);
    EXPECT_EQ(a->fullPath(), "/renamed");
}

TEST_F(MediaDatabaseTest, EachPredicateForm)
{
    MediaDatabase& database = openCatalogue();
    auto root = makeRoot(database);
    auto a = database.createChildOf(root.get(), "a", MediaDatabase::EntityFile);
    auto b = database.createChildOf(root.get(), "b", MediaDatabase::EntityFile);
    a->setUuid("U-A");
    // Keywords of two items, a category tree root and an assignment of a category.
    auto keywordsA = database.tagOf(a.get(), "parentElement", "Keywords", true);
    auto keywordsB = database.tagOf(b.get(), "parentElement", "Keywords", true);
    for (const char* word : {"Köln", "koala", "Berlin"})
        database.createTagWithName(word, keywordsA.get(), "parentTag");
    database.createTagWithName("KOALA", keywordsB.get(), "parentTag");
    auto categoryRoot = database.createTagWithName("{{{ROOT_CATEGORY_NAME}}}", nullptr, "");
    auto category = database.createTagWithName("Albums", categoryRoot.get(), "parentTag");
    auto assignments = database.tagOf(b.get(), "parentElement", "{FSICategories}", true);
    database.createTagWithName("cat-1", assignments.get(), "parentTag");

    auto like = database.searchObjectsBy("value like[cd] %@", {Value("ko*")}, 1000000, MediaDatabase::EntityTagName);
    ASSERT_TRUE(like);
    ASSERT_EQ(like->size(), 3u); // Köln, koala, KOALA
    Value likeArray = Value::array();
    for (const auto& name : *like)
        likeArray.append(Value(Ref<Object>(name)));
    const Value keywordsName(Ref<Object>(database.tagNameObject("Keywords", false)));

    struct Case {
        std::string form;
        std::vector<Value> arguments;
        std::size_t limit;
        std::string entity;
        std::size_t expected;
    } cases[] = {
        {"", {}, 0, MediaDatabase::EntityElement, 3},
        {"uuid==%@", {Value("U-A")}, 1, MediaDatabase::EntityElement, 1},
        {"(name==%@) AND (parent==%@)", {Value("b"), Value(Ref<Object>(root))}, 1000000, MediaDatabase::EntityElement, 1},
        {"(name==%@) AND (parent==%@)", {Value("/"), Value()}, 1000000, MediaDatabase::EntityElement, 1},
        {"value==%@", {Value("koala")}, 1, MediaDatabase::EntityTagName, 1},
        {"self IN %@", {Value::array({Value(Ref<Object>(a)), Value(Ref<Object>(b))})}, 0, MediaDatabase::EntityElement, 2},
        {"name==%@", {Value(Ref<Object>(database.tagNameObject("Berlin", false)))}, 1000000, MediaDatabase::EntityTag, 1},
        {"value like[cd] %@", {Value("*LN")}, 1000000, MediaDatabase::EntityTagName, 1},
        {"(parentTag==nil) AND (parentElement==nil) AND (name.value==%@)", {Value("{{{ROOT_CATEGORY_NAME}}}")}, 1,
         MediaDatabase::EntityTag, 1},
        {"NOT (parentTag==nil) AND (name.value==%@)", {Value("cat-1")}, 1, MediaDatabase::EntityTag, 1},
        {"NOT (parentTag==nil) AND (name.value==%@)", {Value("Keywords")}, 1, MediaDatabase::EntityTag, 0},
        {"(parentTag.name==%@) AND (name IN %@)", {keywordsName, likeArray}, 1000000, MediaDatabase::EntityTag, 3},
    };
    for (const Case& c : cases) {
        auto found = database.searchObjectsBy(c.form, c.arguments, c.limit, c.entity);
        ASSERT_TRUE(found) << c.form;
        EXPECT_EQ(found->size(), c.expected) << c.form << " on " << c.entity;
    }
    EXPECT_EQ(category->toOne("parentTag"), categoryRoot);
}
