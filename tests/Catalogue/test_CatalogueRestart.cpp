// The catalogue across runs: what a quit and a restart keep, and what a killed process leaves.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "Catalogue/FileSystemItemMOCategory.h"
#include "CatalogueTestSupport.h"

using namespace vistel;
using namespace vistel::test;

namespace {

using CatalogueRestartTest = CatalogueTest;

struct Remembered {
    std::string uuid, name, rating, keywords;
    std::uint64_t flags = 0;
    std::optional<Date> created, modified;
    std::set<std::string> categories;
};

Remembered remember(FileSystemItemMO& item)
{
    return {item.uuid().value_or(""),  item.name(),  item.databaseRating().toString(),
            item.databaseKeywords().toString(), item.flags(), item.creationDate(), item.modificationDate(),
            FileSystemItemMOCategory::categoryUniqueIDsForItem(&item)};
}

bool operator==(const Remembered& a, const Remembered& b)
{
    return a.uuid == b.uuid && a.name == b.name && a.rating == b.rating && a.keywords == b.keywords
        && a.flags == b.flags && a.created == b.created && a.modified == b.modified && a.categories == b.categories;
}

} // namespace

TEST_F(CatalogueRestartTest, TenThousandItemsComeBackAsTheyWere)
{
    const int folders = 20, filesPerFolder = 500;
    std::map<std::string, Remembered> before; // identifier URI -> what the item held
    std::string friendsID, peopleID, albumsID;
    {
        MediaDatabase& database = openCatalogue();
        auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        auto categories = FileSystemItemMOCategory::rootCategory();
        auto people = categories->childWithName("People");
        auto friends = people->childWithName("Friends");
        auto albums = categories->childWithName("Albums");
        friendsID = friends->uniqueIDString();
        peopleID = people->uniqueIDString();
        albumsID = albums->uniqueIDString();
        const Date now = Date::now();
        for (int f = 0; f < folders; ++f) {
            auto folder = root->createChildWithName("folder " + std::to_string(f), MediaDatabase::EntityFolder, true);
            for (int i = 0; i < filesPerFolder; ++i) {
                const int n = f * filesPerFolder + i;
                auto item = folder->createChildWithName(i % 7 == 0 ? "caf\xe9-" + std::to_string(i) : "IMG_" + std::to_string(i),
                                                        MediaDatabase::EntityFile, i % 3 != 0);
                item->setUuid("uuid-" + std::to_string(n));
                item->setValid(true);
                item->setDecodable(i % 2 == 0);
                item->setCreationDate(Date {now.secondsSince1970 - n * 0.001});
                item->setModificationDate(now);
                item->setSize(n);
                item->setDatabaseRating(Value(n % 6));
                if (n % 5 == 0) {
                    item->setDatabaseKeywords(Value::array({"k", n}));
                    (n % 10 == 0 ? friends : albums)->setToItem(item.get());
                }
                database.noteAndSaveChanges();
            }
        }
        for (const auto& folder : root->childrenWithMask(kMaskAll))
            for (const auto& item : folder->childrenWithMask(kMaskAll))
                before[item->objectID().uriRepresentation()] = remember(*item);
        database.saveChanges();
        EXPECT_FALSE(database.managedObjectContext()->hasChanges());
    }
    ASSERT_EQ(before.size(), std::size_t(folders * filesPerFolder));

    // Quit and start again.
    MediaDatabase& database = openCatalogue();
    auto context = database.managedObjectContext();
    std::size_t compared = 0;
    for (const auto& [uri, remembered] : before) {
        auto id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uri);
        ASSERT_TRUE(id) << uri;
        auto object = context->objectWithID(*id);
        auto* item = dynamic_cast<FileSystemItemMO*>(object.get());
        ASSERT_TRUE(item) << uri;
        ASSERT_TRUE(remember(*item) == remembered) << uri << " " << item->debugInfoString();
        ASSERT_EQ(item->objectID().uriRepresentation(), uri);
        ++compared;
    }
    EXPECT_EQ(compared, before.size());
    auto friends = FileSystemItemMOCategory::existingCategoryForUniqueID(friendsID);
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->name(), "Friends");
    EXPECT_TRUE(FileSystemItemMOCategory::existingCategoryForUniqueID(albumsID));
    EXPECT_EQ(committed("SELECT count(*) FROM Tag WHERE name=(SELECT Z_PK FROM TagName WHERE value='" + friendsID + "')"),
              folders * filesPerFolder / 10);

    // Removing a category with sub-categories leaves no assignment of any of them.
    auto root = FileSystemItemMOCategory::rootCategory();
    root->removeChild(FileSystemItemMOCategory::existingCategoryForUniqueID(peopleID).get());
    database.saveChanges();
    EXPECT_EQ(committed("SELECT count(*) FROM Tag WHERE name IN (SELECT Z_PK FROM TagName WHERE value IN ('" + friendsID
                        + "','" + peopleID + "'))"),
              0);
    EXPECT_EQ(committed("SELECT count(*) FROM Tag WHERE name=(SELECT Z_PK FROM TagName WHERE value='" + albumsID + "')"),
              folders * filesPerFolder / 10);
}

namespace {

constexpr int BatchSize = 150;
constexpr long KeptBatches = 20; // the file stays small however many rounds run

std::string batchFileName(long batch, int i)
{
    return "b" + std::to_string(batch) + "-" + std::to_string(i);
}

} // namespace

// Run by the kill test in a child process until killed: each save adds a batch of BatchSize
// files, removes the batch KeptBatches before it and counts the batch in the root's size.
TEST_F(CatalogueRestartTest, DISABLED_WriterForKillTest)
{
    ::setenv("XDG_DATA_HOME", std::getenv("VISTEL_KILL_TEST_DATA"), 1);
    MediaDatabase& database = openCatalogue();
    auto root = database.objectExistingForUUID("root");
    if (!root) {
        root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root->setUuid("root");
        root->setSize(0);
        database.saveChanges();
    }
    for (long batch = root->integerValue("size").value_or(0) + 1;; ++batch) {
        for (int i = 0; i < BatchSize; ++i)
            root->createChildWithName(batchFileName(batch, i), MediaDatabase::EntityFile, true);
        if (batch > KeptBatches)
            for (int i = 0; i < BatchSize; ++i)
                if (auto old = root->childWithName(batchFileName(batch - KeptBatches, i)))
                    root->deleteChild(old.get(), true);
        root->setIntegerValue("size", batch);
        database.noteAndSaveChanges();
    }
}

TEST_F(CatalogueRestartTest, KilledWhileSavingReopensWhole)
{
    ::setenv("VISTEL_KILL_TEST_DATA", folder_.path().c_str(), 1);
    std::mt19937 random(77);
    const int rounds = scaled(3, 300);
    long long previous = 0;
    const std::string path = MediaDatabase::create()->databaseURL();
    auto savedBatches = [&] { return committedNumber(path, "SELECT size FROM Element WHERE uuid='root'"); };
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = spawnTestProcess("CatalogueRestartTest.DISABLED_WriterForKillTest", "/dev/null");
        ASSERT_GT(child, 0);
        // Wait for the writer's first save, however long its start takes (a sanitizer's build on a
        // busy machine can take many seconds to open the catalogue). A writer with no save after
        // five minutes hangs: said here, before the test's own time limit ends it unexplained.
        const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        int status = 0;
        pid_t ended = 0;
        while (savedBatches() <= previous && (ended = ::waitpid(child, &status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() < hung)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool saved = savedBatches() > previous;
        // Once it has saved, let it go on for a random while, then kill it.
        if (saved && ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(saved) << "the writer never saved, round " << round
                           << (ended != 0 ? ": it ended by itself" : ": still running after five minutes");
        ASSERT_TRUE(ended == 0 && WIFSIGNALED(status)) << "the writer ended by itself in round " << round;

        EXPECT_EQ(commandOutput("sqlite3 " + shellQuoted(path) + " 'pragma integrity_check'"), "ok") << "round " << round;
        const long long batches = savedBatches();
        const long long files = committedNumber(path, "SELECT count(*) FROM Element WHERE Z_ENT='File'");
        EXPECT_EQ(files, std::min<long long>(batches, KeptBatches) * BatchSize) << "a save was written in part, round " << round;
        ASSERT_GT(batches, previous) << "a saved batch was lost, round " << round;
        previous = batches;
    }
    // The catalogue opens the file without a question and sees every saved file.
    ScopedResponder responder([](const AlertRecord& alert) {
        ADD_FAILURE() << "unexpected alert: " << alert.messageText;
        return AlertResponse::pressButton(0);
    });
    MediaDatabase& database = openCatalogue();
    auto root = database.objectExistingForUUID("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->numberOfChildren(), std::min<long long>(previous, KeptBatches) * BatchSize);
    EXPECT_TRUE(root->childWithName(batchFileName(previous, BatchSize - 1)));
    EXPECT_TRUE(Alert::answeredAlerts().empty());
}

namespace {

constexpr int IdleFiles = 75;

} // namespace

// Run by the idle-save test in a child process: fewer changes than a batch (files, a rating, a
// keyword, a category), then the main loop runs until the process is killed.
TEST_F(CatalogueRestartTest, DISABLED_FewChangesThenIdle)
{
    ::setenv("XDG_DATA_HOME", std::getenv("VISTEL_KILL_TEST_DATA"), 1);
    MediaDatabase& database = openCatalogue();
    auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    root->setUuid("root");
    // Held from its creation: asking the folder for it by name would list the real "/".
    Ref<FileSystemItemMO> rated;
    for (int i = 0; i < IdleFiles; ++i) {
        auto file = root->createChildWithName("f" + std::to_string(i), MediaDatabase::EntityFile, true);
        if (i == 7)
            rated = file;
    }
    rated->setDatabaseRating(Value(4));
    rated->setDatabaseKeywords(Value::array({"harbour"}));
    FileSystemItemMOCategory::rootCategory()->childWithName("Albums")->setToItem(rated.get());
    database.noteAndSaveChanges(); // too few for a batch
    spinUntil([] { return false; }, 600000);
}

TEST_F(CatalogueRestartTest, FewChangesAreSavedWhenIdleAndSurviveAKill)
{
    ::setenv("VISTEL_KILL_TEST_DATA", folder_.path().c_str(), 1);
    const std::string path = MediaDatabase::create()->databaseURL();
    const pid_t child = spawnTestProcess("CatalogueRestartTest.DISABLED_FewChangesThenIdle", "/dev/null");
    ASSERT_GT(child, 0);
    // Read through a connection of our own, as after a crash.
    auto savedFiles = [&] { return committedNumber(path, "SELECT count(*) FROM Element WHERE Z_ENT='File'"); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (savedFiles() < IdleFiles && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(savedFiles(), IdleFiles) << "the changes were not saved while the writer was idle";

    MediaDatabase& database = openCatalogue();
    auto root = database.objectExistingForUUID("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->numberOfChildren(), std::size_t(IdleFiles));
    auto rated = root->childWithName("f7");
    ASSERT_TRUE(rated);
    EXPECT_EQ(rated->databaseRating().toString(), "4");
    EXPECT_EQ(rated->databaseKeywords().toString(), "harbour");
    const std::set<std::string> categories = FileSystemItemMOCategory::categoryUniqueIDsForItem(rated.get());
    EXPECT_EQ(categories,
              std::set<std::string> {FileSystemItemMOCategory::rootCategory()->childWithName("Albums")->uniqueIDString()});
}

namespace {

// Names whose extensions the type table does not know, a different one from each name to the
// next: listing them looks each one up in Qt's type database.
std::string unknownTypeName(int i) { return "item" + std::to_string(100000 + i) + ".x" + std::to_string(i % 97); }

} // namespace

// Run by the exit test in a child process: a large folder is being listed when the process
// exits through exit(), with no test teardown to stop the catalogue's threads first. A step of
// its own, registered at exit once the catalogue's threads exist (so it runs before they are
// stopped) and before anything was listed (so it runs after what listing made for itself is
// gone), takes and drops the listing's next slices.
TEST_F(CatalogueRestartTest, DISABLED_ExitsDuringALargeListing)
{
    const std::string listed = std::getenv("VISTEL_LISTED_FOLDER");
    MediaDatabase& database = openCatalogueForUpdates();
    ASSERT_TRUE(database.folderUpdaterThreadForPath(listed));
    std::atexit([] {
        const Ref<ThreadSafeQueue> results = MediaDatabase::resultsQueue();
        while (!results->tryDequeue(true).isNull()) { } // those made before
        int slices = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (slices < 3 && std::chrono::steady_clock::now() < deadline)
            if (results->tryDequeue(true).isNull())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                ++slices;
        std::printf("%s\n", slices == 3 ? "listed on at exit" : "nothing listed at exit");
        std::fflush(nullptr);
    });
    PathUpdaterEnds ends;
    ASSERT_TRUE(database.enqueueRefreshPath(listed, &ends));
    ASSERT_TRUE(spinUntil([&] {
        Ref<FileSystemItemMO> folder = database.findExistingItemForPath(listed);
        return folder && folder->numberOfChildren() > 0;
    }, 120000));
    std::fflush(nullptr);
    std::exit(EXIT_SUCCESS);
}

TEST_F(CatalogueRestartTest, ExitingWhileAFolderIsListedEndsCleanly)
{
    const std::string listed = folder_.path() + "/many";
    ASSERT_EQ(::mkdir(listed.c_str(), 0755), 0);
    for (int i = 0; i < 30000; ++i)
        ASSERT_TRUE(std::ofstream(listed + "/" + unknownTypeName(i))) << i;
    const std::string output = folder_.path() + "/child-output.txt";
    const TestProcessRun run = runTestProcess("CatalogueRestartTest.DISABLED_ExitsDuringALargeListing", output,
                                              {"VISTEL_LISTED_FOLDER=" + listed});
    EXPECT_TRUE(run.exitedZero) << run.ending << "\n" << run.output;
    EXPECT_NE(run.output.find("DISABLED_ExitsDuringALargeListing"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("listed on at exit"), std::string::npos) << run.output;
}

namespace {

std::vector<std::string> namesOf(const FileSystemItemMO::ChildList& items)
{
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item->name());
    return names;
}

} // namespace

// After a restart, the first read of a large folder's children takes a bounded number of rows
// from the file per part, and the list is the one a single read of the saved catalogue gives,
// also when children moved in and out, were deleted or made between the parts. A child
// question asked midway reads the rest at once.
TEST_F(CatalogueRestartTest, AFolderOfManyChildrenIsReadInBoundedParts)
{
    const std::size_t count = scaled<std::size_t>(5000, 50000);
    auto nameOf = [&](std::size_t i) { return "IMG_" + std::to_string(i * 7919 % count) + ".jpg"; };
    struct Round {
        const char* name;
        bool changes;
        bool askMidway;
    };
    const std::vector<Round> rounds {
        {"read part by part", false, false}, {"changes between the parts", true, false}, {"a child question midway", true, true}};
    {
        MediaDatabase& database = openCatalogue();
        auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (std::size_t round = 0; round < rounds.size(); ++round) {
            auto other = root->createChildWithName("other " + std::to_string(round), MediaDatabase::EntityFolder, true);
            other->createChildWithName("moved in.jpg", MediaDatabase::EntityFile, true); // a row before the folder's
            auto folder = root->createChildWithName("many " + std::to_string(round), MediaDatabase::EntityFolder, true);
            for (std::size_t i = 0; i < count; ++i)
                folder->createChildWithName(nameOf(i), MediaDatabase::EntityFile, true);
        }
        database.saveChanges();
    }
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        SCOPED_TRACE(rounds[round].name);
        MediaDatabase& database = openCatalogue();
        auto context = database.managedObjectContext();
        auto root = database.childOf(nullptr, "/");
        ASSERT_TRUE(root);
        auto folder = database.childOf(root.get(), "many " + std::to_string(round));
        auto other = database.childOf(root.get(), "other " + std::to_string(round));
        ASSERT_TRUE(folder && other);
        ASSERT_FALSE(folder->areChildrenRead());

        std::size_t before = context->registeredObjectsCount();
        ASSERT_FALSE(folder->readChildrenPart());
        EXPECT_LE(context->registeredObjectsCount() - before, FileSystemItemMO::ChildrenReadPerPart);
        // The first child made has the lowest row (read by the first part), the last the highest.
        const std::vector<std::string> gone {nameOf(0), nameOf(1), nameOf(count - 1)};
        if (rounds[round].changes) {
            database.childOf(folder.get(), gone[0])->setParent(other.get());
            database.childOf(folder.get(), gone[2])->setParent(other.get());
            database.childOf(other.get(), "moved in.jpg")->setParent(folder.get());
            folder->deleteChild(database.childOf(folder.get(), gone[1]).get(), true);
            folder->createChildWithName("made.jpg", MediaDatabase::EntityFile, true);
        }
        const std::size_t expected = rounds[round].changes ? count - 1 : count; // three gone, two came
        if (rounds[round].askMidway) {
            EXPECT_TRUE(folder->childWithName(nameOf(count / 2)));
            EXPECT_TRUE(folder->areChildrenRead());
        } else {
            std::size_t parts = 1;
            for (bool read = false; !read; ++parts) {
                before = context->registeredObjectsCount();
                read = folder->readChildrenPart();
                ASSERT_LE(context->registeredObjectsCount() - before, FileSystemItemMO::ChildrenReadPerPart);
                ASSERT_LE(parts, count) << "the read never ends";
            }
            EXPECT_GE(parts, count / FileSystemItemMO::ChildrenReadPerPart);
            // Read: the child questions read nothing more.
            before = context->registeredObjectsCount();
            EXPECT_EQ(folder->numberOfChildren(), long(expected));
            EXPECT_EQ(context->registeredObjectsCount(), before);
        }
        const std::vector<std::string> partly = namesOf(folder->childrenWithMask(kMaskAll));
        EXPECT_EQ(partly.size(), expected);
        if (rounds[round].changes) {
            for (const char* name : {"moved in.jpg", "made.jpg"})
                EXPECT_NE(std::find(partly.begin(), partly.end(), name), partly.end()) << name;
            for (const std::string& name : gone)
                EXPECT_EQ(std::find(partly.begin(), partly.end(), name), partly.end()) << name;
        }

        // The same as one read of the saved catalogue.
        database.saveChanges();
        MediaDatabase& again = openCatalogue();
        auto reread = again.childOf(again.childOf(nullptr, "/").get(), "many " + std::to_string(round));
        ASSERT_TRUE(reread);
        EXPECT_EQ(namesOf(reread->childrenWithMask(kMaskAll)), partly);
    }
}
