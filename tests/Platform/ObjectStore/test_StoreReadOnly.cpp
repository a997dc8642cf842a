// A store the session may read but not write is opened in place: what the file and its log hold
// is there and the session writes as usual, while nothing reaches the file or appears beside
// it, and the open reads no more of the file than a writable one; a damaged one is told as
// damaged, and nothing beside it that is no regular file is followed or waited on.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/RunLoop.h"
#include "ResidentMemory.h"
#include "SQLiteTestSupport.h"
#include "StoreTestModel.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::store;

namespace store_read_only_test {

constexpr int Leaves = 200;

// A closed store of `Leaves` leaves under a branch, the first holding `bytes` of data, its log
// carried into the file; answers its identity.
std::string writeStore(const std::string& path, std::size_t bytes = 100)
{
    std::string uuid;
    {
        auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
        EXPECT_TRUE(coordinator->addSQLiteStore(path));
        uuid = coordinator->storeUUID();
        auto context = ManagedObjectContext::create(coordinator);
        auto branch = context->insertNewObject("Branch");
        for (int l = 0; l < Leaves; ++l) {
            auto leaf = context->insertNewObject("Leaf");
            leaf->setStringValue("name", "leaf " + std::to_string(l));
            leaf->setToOne("parent", branch.get());
            if (l == 0)
                context->insertNewObject("Holder")->setToOne("owner", leaf.get());
        }
        EXPECT_TRUE(context->save());
        auto holders = context->executeFetchRequest({"Holder", {}, 0});
        EXPECT_TRUE(holders && holders->size() == 1);
        if (holders && !holders->empty())
            holders->front()->setValueForKey(Value(Value::Bytes(bytes, 7)), "data");
        EXPECT_TRUE(context->save());
    }
    RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
    test::checkpointIntoFile(path);
    return uuid;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

std::vector<Ref<ManagedObject>> leavesNamed(ManagedObjectContext& context, const std::string& name)
{
    return context.executeFetchRequest({"Leaf", {{"name", Comparison::Operator::Equal, Value(name)}}, 0})
        .value_or(std::vector<Ref<ManagedObject>> {});
}

std::size_t wordsFromTheLog(ManagedObjectContext& context)
{
    return context.executeFetchRequest({"Word", {{"text", Comparison::Operator::Equal, Value("from the log")}}, 0})
        .value_or(std::vector<Ref<ManagedObject>> {})
        .size();
}

std::size_t leafCount(ManagedObjectContext& context)
{
    const auto leaves = context.executeFetchRequest({"Leaf", {}, 0});
    EXPECT_TRUE(leaves.has_value());
    return leaves ? leaves->size() : 0;
}

// The answer of a check of every page in the background; nullopt when none came.
std::optional<std::string> checkInBackground(PersistentStoreCoordinator& coordinator)
{
    std::optional<std::string> answer;
    if (!coordinator.checkPagesInBackground([&](const std::string& damage) { answer = damage; }))
        return std::nullopt;
    for (int waited = 0; !answer && waited < 3000; ++waited)
        RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
    return answer;
}

// What SQLite's check of every page and row says of the store as a connection sees it.
std::string integrityCheck(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    std::string verdict;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return verdict;
}

// What this process read from files so far, in bytes (/proc/self/io); -1 when it is not told.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}


// A read-only file beside the log a killed session left, the same in a read-only folder with no
// index beside the log (where SQLite itself would have to make one), and a file in a read-only
// folder: each opens in place with what its log holds, takes the session's changes and checks
// its pages, and neither the file, its log nor the folder changes, while open or after.
TEST(StoreReadOnly, AStoreThatCanOnlyBeReadIsOpenedInPlace)
{
    test::TemporaryFolder folder("vistel-read-only");
    struct Case {
        const char* what;
        bool logged;
        bool readOnlyFolder;
    } cases[] = {
        {"a read-only file beside its log", true, false},
        {"a read-only file in a read-only folder, its log without its index", true, true},
        {"a file in a read-only folder", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string place = folder / c.what, path = place + "/store";
        std::filesystem::create_directories(place);
        const std::string uuid = writeStore(path);
        if (c.logged) {
            // Rows of a table the session never writes: their pages are read from the log to the end.
            ASSERT_TRUE(test::leaveInLog(path, "INSERT INTO Word(Z_ENT, text) VALUES('Word', 'from the log')"));
            std::filesystem::remove(path + "-shm");
        }
        std::optional<test::ReadOnlyFile> readOnlyFile, readOnlyFolder;
        if (c.readOnlyFolder)
            readOnlyFolder.emplace(place);
        if (c.logged)
            readOnlyFile.emplace(path);
        if ((readOnlyFile && readOnlyFile->writable()) || (readOnlyFolder && readOnlyFolder->writable()))
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";
        const std::string bytes = test::storeFileBytes(path), log = test::storeFileBytes(path + "-wal");
        const std::set<std::string> names = namesIn(place);
        const std::size_t words = c.logged ? 1 : 0;

        ErrorRecord error;
        EXPECT_FALSE(PersistentStoreCoordinator::create(test::makeStoreTestModel())->addSQLiteStore(path, &error));
        EXPECT_EQ(error.code, FileWriteNoPermissionError) << error.description();
        {
            auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
            ASSERT_TRUE(coordinator->addReadOnlySQLiteStore(path, &error, PersistentStoreCoordinator::PageCheck::Later))
                << error.description();
            EXPECT_TRUE(coordinator->isReadOnly());
            EXPECT_EQ(coordinator->storePath(), path);
            EXPECT_EQ(coordinator->storeUUID(), uuid);
            auto context = ManagedObjectContext::create(coordinator);
            EXPECT_EQ(leafCount(*context), std::size_t(Leaves));
            EXPECT_EQ(wordsFromTheLog(*context), words);
            const auto holders = context->executeFetchRequest({"Holder", {}, 0});
            ASSERT_TRUE(holders && holders->size() == 1u);
            EXPECT_EQ(holders->front()->valueForKey("data"), Value(Value::Bytes(100, 7)));

            // The session changes what it reads, a save at a time, beyond what one log holds.
            leavesNamed(*context, "leaf 3").at(0)->setStringValue("name", "renamed");
            for (int i = 0; i < 3000; ++i)
                context->insertNewObject("Leaf")->setStringValue("name", "this session's " + std::to_string(i));
            ASSERT_TRUE(context->save(&error)) << error.description();
            holders->front()->setValueForKey(Value(Value::Bytes(300'000, 9)), "data");
            ASSERT_TRUE(context->save(&error)) << error.description();
            // Read again, not from the connection's cache: the file's pages and its log's, under
            // what the session wrote.
            sqlite3_db_release_memory(coordinator->database());
            EXPECT_EQ(integrityCheck(coordinator->database()), "ok");
            EXPECT_EQ(leafCount(*context), Leaves + 3000u);
            EXPECT_EQ(leavesNamed(*context, "renamed").size(), 1u);
            EXPECT_EQ(wordsFromTheLog(*context), words);

            const std::optional<std::string> damage = checkInBackground(*coordinator);
            ASSERT_TRUE(damage);
            EXPECT_EQ(*damage, "");
            EXPECT_EQ(namesIn(place), names) << "something was made beside the store";
            EXPECT_TRUE(coordinator->endSessionCleanly());
        }
        EXPECT_TRUE(test::storeFileBytes(path) == bytes) << "the file was written";
        EXPECT_TRUE(test::storeFileBytes(path + "-wal") == log) << "the file's log was written";
        EXPECT_EQ(namesIn(place), names) << "something was left beside the store";

        // Nothing of that session is in the next.
        auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
        ASSERT_TRUE(coordinator->addReadOnlySQLiteStore(path, &error)) << error.description();
        auto context = ManagedObjectContext::create(coordinator);
        EXPECT_EQ(leafCount(*context), std::size_t(Leaves));
        EXPECT_EQ(leavesNamed(*context, "leaf 3").size(), 1u);
        EXPECT_EQ(wordsFromTheLog(*context), words);
    }
}

// Opening a large store that can only be read reads a few of its pages, as a writable open
// does, and copies none of it into memory; what it holds is read when asked for.
TEST(StoreReadOnly, OpeningReadsNoMoreOfTheFileThanAWritableOpen)
{
    test::TemporaryFolder folder("vistel-read-only");
    const std::string path = folder / "store";
    const std::size_t bytes = test::scaled<std::size_t>(16u << 20, 1u << 30);
    writeStore(path, bytes);
    const test::ReadOnlyFile readOnly(path);
    const long long fileSize = static_cast<long long>(std::filesystem::file_size(path));
    ASSERT_GT(fileSize, static_cast<long long>(bytes));
    if (bytesRead() < 0 || test::statusKilobytes("VmRSS") < 0)
        VISTEL_SKIP_UNAVAILABLE() << "/proc/self/io or /proc/self/status tells nothing";

    // The memory the store's writing let go goes back to the system: what the open takes is then
    // seen in the resident size.
    ::malloc_trim(0);
    const long long readBefore = bytesRead(), residentBefore = test::statusKilobytes("VmRSS") * 1024;
    auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
    ErrorRecord error;
    ASSERT_TRUE(coordinator->addReadOnlySQLiteStore(path, &error, PersistentStoreCoordinator::PageCheck::Later))
        << error.description();
    auto context = ManagedObjectContext::create(coordinator);
    EXPECT_EQ(leafCount(*context), std::size_t(Leaves));
    EXPECT_LT(bytesRead() - readBefore, fileSize / 4);
    EXPECT_LT(test::statusKilobytes("VmRSS") * 1024 - residentBefore, fileSize / 4);

    const auto holders = context->executeFetchRequest({"Holder", {}, 0});
    ASSERT_TRUE(holders && holders->size() == 1u);
    const Value data = holders->front()->valueForKey("data");
    EXPECT_EQ(std::size_t(std::count(data.asData().begin(), data.asData().end(), 7)), bytes);
}

// A damaged store that can only be read: one that is no store is refused as damaged; one with a
// damaged page is refused as damaged when every page is checked at open, and opens when they are
// checked later, whose check then finds the damage and hands it on. The file stays as it is.
// None at all, or a FIFO in its place, is refused at once.
TEST(StoreReadOnly, ADamagedStoreThatCanOnlyBeReadIsToldAsDamaged)
{
    test::TemporaryFolder folder("vistel-read-only");
    const std::string garbage = folder / "garbage", damaged = folder / "damaged";
    std::ofstream(garbage) << std::string(8192, 'x');
    writeStore(damaged);
    const std::vector<long long> pages = test::pagesOf(damaged, "Node", "leaf");
    ASSERT_GE(pages.size(), 2u);
    ASSERT_TRUE(test::damagePage(damaged, pages[pages.size() / 2]));
    const test::ReadOnlyFile readOnlyGarbage(garbage), readOnlyDamaged(damaged);
    const std::string damagedBytes = test::storeFileBytes(damaged);
    using PageCheck = PersistentStoreCoordinator::PageCheck;

    struct Case {
        std::string path;
        PageCheck pageCheck;
        bool opens;
    } cases[] = {
        {garbage, PageCheck::AtOpen, false},
        {garbage, PageCheck::Later, false},
        {damaged, PageCheck::AtOpen, false},
        {damaged, PageCheck::Later, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.pageCheck == PageCheck::AtOpen ? ", checked at open" : ", checked later"));
        auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
        ErrorRecord error;
        ASSERT_EQ(coordinator->addReadOnlySQLiteStore(c.path, &error, c.pageCheck), c.opens) << error.description();
        if (!c.opens) {
            EXPECT_EQ(error.code, FileReadCorruptFileError) << error.description();
            EXPECT_FALSE(coordinator->hasStore());
            continue;
        }
        std::optional<std::string> handed;
        coordinator->setDamageHandler([&](const std::string& damage) { handed = damage; });
        const std::optional<std::string> damage = checkInBackground(*coordinator);
        ASSERT_TRUE(damage);
        EXPECT_NE(*damage, "");
        for (int waited = 0; !handed && waited < 100; ++waited)
            RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
        EXPECT_EQ(handed, damage);
    }
    EXPECT_TRUE(test::storeFileBytes(damaged) == damagedBytes) << "the damaged file was written";

    const std::string none = folder / "none", fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {none, fifo}) {
        SCOPED_TRACE(path);
        auto refused = std::make_shared<std::atomic<long>>(0);
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [refused, path] {
            ErrorRecord error;
            if (!PersistentStoreCoordinator::create(test::makeStoreTestModel())->addReadOnlySQLiteStore(path, &error))
                *refused = error.code;
        }));
        EXPECT_EQ(refused->load(), PersistentStoreOpenError);
    }
    EXPECT_FALSE(std::filesystem::exists(none));
}

// What is beside a read-only store and is no regular file is never read through nor waited on:
// a link at its log's place, to the log of another store, is not followed (the store reads as
// its file alone, and the other log stays as it is); a FIFO where a rollback journal would be
// holds nothing up.
TEST(StoreReadOnly, WhatIsBesideItAndIsNoRegularFileIsNeverFollowed)
{
    test::TemporaryFolder folder("vistel-read-only");
    const std::string path = folder / "store", other = folder / "other";
    writeStore(path);
    writeStore(other);
    ASSERT_TRUE(test::leaveInLog(other, "INSERT INTO Node(Z_ENT, name) VALUES('Leaf', 'from the log')"));
    const std::string otherLog = test::storeFileBytes(other + "-wal");
    std::filesystem::create_symlink(other + "-wal", path + "-wal");
    ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);
    const test::ReadOnlyFile readOnly(path);
    if (readOnly.writable())
        VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";

    auto leaves = std::make_shared<std::atomic<long>>(-1);
    ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [leaves, path] {
        auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
        if (!coordinator->addReadOnlySQLiteStore(path))
            return;
        auto context = ManagedObjectContext::create(coordinator);
        context->insertNewObject("Leaf")->setStringValue("name", "this session's");
        if (context->save())
            *leaves = long(leafCount(*context));
    }));
    EXPECT_EQ(leaves->load(), Leaves + 1);
    EXPECT_TRUE(test::storeFileBytes(other + "-wal") == otherLog) << "the other store's log was written";
    EXPECT_TRUE(std::filesystem::is_symlink(path + "-wal"));
}

} // namespace store_read_only_test
