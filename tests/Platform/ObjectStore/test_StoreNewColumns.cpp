// A store file written before a sub-entity added columns to its table: it gets them, empty, when
// it opens (also when it may only be read, in memory), keeps every row, stays readable and
// writable by a build that does not know them, and a salvage reads its rows of both ages.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "Platform/RunLoop.h"
#include "SQLiteTestSupport.h"
#include "StoreTestModel.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::store;

namespace store_new_columns_test {

// The model of the later build: leaves have a colour.
Ref<ObjectModel> laterModel()
{
    return test::makeStoreTestModel(1, {{"colour", AttributeType::String}});
}

struct Store {
    Ref<PersistentStoreCoordinator> coordinator;
    Ref<ManagedObjectContext> context;
};

// Read-only stores go through addReadOnlySQLiteStore. A failed add is only an EXPECT failure, so
// the test goes on and a context is still made on the coordinator.
Store open(const std::string& path, Ref<ObjectModel> model, bool readOnly = false)
{
    Store store;
    store.coordinator = PersistentStoreCoordinator::create(std::move(model));
    ErrorRecord error;
    EXPECT_TRUE(readOnly ? store.coordinator->addReadOnlySQLiteStore(path, &error)
                         : store.coordinator->addSQLiteStore(path, &error))
        << error.description();
    store.context = ManagedObjectContext::create(store.coordinator);
    return store;
}

// Returns a null Ref unless exactly one Leaf has that name, so a missing or duplicated leaf both
// fail the callers' ASSERT_TRUE checks.
Ref<ManagedObject> leaf(ManagedObjectContext& context, const std::string& name)
{
    auto found = context.executeFetchRequest({"Leaf", {{"name", Comparison::Operator::Equal, Value(name)}}, 0});
    return found && found->size() == 1 ? found->front() : Ref<ManagedObject>();
}

// Each leaf is saved as soon as it is inserted. Its colour is set only when one is passed, which
// is how rows without a colour are made.
void addLeaf(ManagedObjectContext& context, const std::string& name, std::optional<std::string> colour = std::nullopt)
{
    auto made = context.insertNewObject("Leaf");
    made->setStringValue("name", name);
    if (colour)
        made->setStringValue("colour", *colour);
    EXPECT_TRUE(context.save());
}

// Runs the current run loop for 20 ms. The tests call this after a Store leaves scope, before they
// read or reopen the file.
void settle()
{
    RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
}

// A file of the earlier build, closed, holding the leaf "old".
void writeEarlierStore(const std::string& path)
{
    {
        Store earlier = open(path, test::makeStoreTestModel());
        addLeaf(*earlier.context, "old");
    }
    settle();
}

TEST(StoreNewColumns, AnOlderFileGetsTheColumnsAndBothBuildsKeepUsingIt)
{
    test::TemporaryFolder folder("vistel-new-columns");
    const std::string path = folder / "store.sqlite";
    writeEarlierStore(path);
    {
        // Opening the earlier file with the later model is where the colour column gets added.
        Store later = open(path, laterModel());
        Ref<ManagedObject> old = leaf(*later.context, "old");
        ASSERT_TRUE(old);
        // A row written before the column existed reads back with no colour, not an empty string.
        EXPECT_FALSE(old->stringValue("colour"));
        old->setStringValue("colour", "red");
        addLeaf(*later.context, "new", "blue");
    }
    settle();
    // Counts the colour column in the Node table itself, the table these queries read leaves from,
    // so this checks the file rather than the in-memory model.
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM pragma_table_info('Node') WHERE name='colour'"), 1);
    {
        // The earlier build reads and writes it as before.
        Store earlier = open(path, test::makeStoreTestModel());
        EXPECT_TRUE(leaf(*earlier.context, "new"));
        // This leaf is written by a build whose model has no colour, while the file now has that
        // column.
        addLeaf(*earlier.context, "earlier again");
    }
    settle();
    Store later = open(path, laterModel());
    EXPECT_EQ(leaf(*later.context, "old")->stringValue("colour"), std::optional<std::string>("red"));
    EXPECT_EQ(leaf(*later.context, "new")->stringValue("colour"), std::optional<std::string>("blue"));
    // The row from the earlier build must still have no colour when the later build reads it back.
    EXPECT_FALSE(leaf(*later.context, "earlier again")->stringValue("colour"));
}

TEST(StoreNewColumns, AnOlderFileThatMayOnlyBeReadGetsThemInMemory)
{
    test::TemporaryFolder folder("vistel-new-columns");
    const std::string path = folder / "store.sqlite";
    writeEarlierStore(path);
    // Moves the data into the main file before its write time is recorded and it is made
    // read-only. The checks at the end then compare against the file as it stands here.
    test::checkpointIntoFile(path);
    const auto before = std::filesystem::last_write_time(path);
    // Mode 0444 removes write permission for everyone, so nothing can add a column to the file.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        Store later = open(path, laterModel(), true);
        Ref<ManagedObject> old = leaf(*later.context, "old");
        ASSERT_TRUE(old);
        old->setStringValue("colour", "red");
        // The save succeeds and the next line reads "red" back, although the file cannot be
        // written.
        EXPECT_TRUE(later.context->save());
        EXPECT_EQ(leaf(*later.context, "old")->stringValue("colour"), std::optional<std::string>("red"));
    }
    // The unchanged write time and a count of 0 show that the colour column and the "red" value
    // stayed in memory.
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM pragma_table_info('Node') WHERE name='colour'"), 0);
}

TEST(StoreNewColumns, ASalvageReadsTheRowsWrittenBeforeTheColumnsCameAndAfter)
{
    test::TemporaryFolder folder("vistel-new-columns");
    const std::string path = folder / "store.sqlite";
    writeEarlierStore(path);
    {
        Store later = open(path, laterModel());
        addLeaf(*later.context, "new", "blue");
    }
    settle();
    // Puts both the old and the new rows into the main file itself before the salvage reads it.
    test::checkpointIntoFile(path);
    SalvageReport report;
    ErrorRecord error;
    // Salvages into a separate file using the later model.
    ASSERT_TRUE(salvageStore(laterModel(), path, folder / "salvaged.sqlite", report, &error)) << error.description();
    Store salvaged = open(folder / "salvaged.sqlite", laterModel());
    ASSERT_TRUE(leaf(*salvaged.context, "old"));
    // The row from the earlier build is recovered with its colour still unset.
    EXPECT_FALSE(leaf(*salvaged.context, "old")->stringValue("colour"));
    ASSERT_TRUE(leaf(*salvaged.context, "new"));
    EXPECT_EQ(leaf(*salvaged.context, "new")->stringValue("colour"), std::optional<std::string>("blue"));
}

} // namespace store_new_columns_test
