#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <atomic>
#include <functional>
#include <thread>

#include "Platform/Exception.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/ObjectStore/TextFolding.h"
#include "Platform/RunLoop.h"
#include "SQLiteTestSupport.h"
#include "StoreTestModel.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::store;

namespace {


struct Store {
    Ref<PersistentStoreCoordinator> coordinator;
    Ref<ManagedObjectContext> context;
};

Store openStore(const std::string& path, int version = 1)
{
    Store store;
    store.coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel(version));
    ErrorRecord error;
    EXPECT_TRUE(store.coordinator->addSQLiteStore(path, &error)) << error.description();
    store.context = ManagedObjectContext::create(store.coordinator);
    return store;
}

void runOnePass()
{
    RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
}

std::vector<Ref<ManagedObject>> fetch(ManagedObjectContext& context, const std::string& entity,
                                      std::vector<Comparison> predicate, std::size_t limit = 0)
{
    auto result = context.executeFetchRequest({entity, std::move(predicate), limit});
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::vector<Ref<ManagedObject>> {});
}

} // namespace

TEST(ObjectStore, ValuesAndIdentifiersSurviveReopening)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    const std::string oddName("caf\xe9 \xff\xfe.jpg"); // not UTF-8
    const Date when = Date::now();
    std::string uri, uuid;
    {
        Store store = openStore(path);
        uuid = store.coordinator->storeUUID();
        auto folderNode = store.context->insertNewObject("Branch");
        auto leaf = store.context->insertNewObject("Leaf");
        leaf->setStringValue("name", oddName);
        leaf->setValueForKey(Value(when), "when");
        leaf->setValueForKey(Value(true), "flag");
        leaf->setIntegerValue("size", 1LL << 40);
        leaf->setToOne("parent", folderNode.get());
        auto holder = store.context->insertNewObject("Holder");
        holder->setValueForKey(Value(Value::Bytes {0, 1, 2, 255}), "data");
        leaf->setToOne("holder", holder.get());
        uri = leaf->objectID().uriRepresentation();
        // The identifier is permanent at once and its object is the one the context holds.
        EXPECT_EQ(store.context->objectRegisteredForID(*ObjectID::fromURIRepresentation(uri)), leaf);
        ErrorRecord error;
        ASSERT_TRUE(store.context->save(&error)) << error.description();
        EXPECT_FALSE(store.context->hasChanges());
    }
    Store store = openStore(path);
    EXPECT_EQ(store.coordinator->storeUUID(), uuid);
    auto id = store.coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_TRUE(id);
    EXPECT_FALSE(store.context->objectRegisteredForID(*id)); // nothing read yet
    auto leaf = store.context->objectWithID(*id);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->entityName(), "Leaf");
    EXPECT_EQ(leaf->stringValue("name"), oddName);
    EXPECT_EQ(leaf->valueForKey("when").toDate(), when);
    EXPECT_EQ(leaf->valueForKey("flag"), Value(true));
    EXPECT_EQ(leaf->integerValue("size"), 1LL << 40);
    EXPECT_EQ(leaf->objectID().uriRepresentation(), uri);
    auto parent = leaf->toOne("parent");
    ASSERT_TRUE(parent);
    ASSERT_EQ(parent->toMany("children").size(), 1u);
    EXPECT_EQ(parent->toMany("children")[0], leaf); // one object per row
    EXPECT_EQ(leaf->toOne("holder")->valueForKey("data"), Value(Value::Bytes {0, 1, 2, 255}));

    // An identifier of another store, or a damaged URI, names nothing.
    ObjectID foreign = *id;
    foreign.storeUUID = "00000000-0000-4000-8000-000000000000";
    EXPECT_FALSE(store.context->objectWithID(foreign));
    EXPECT_FALSE(store.coordinator->managedObjectIDForURIRepresentation(foreign.uriRepresentation()));
    for (const char* bad : {"", "x-vistel-objectstore://", "x-vistel-objectstore://u/Leaf/p", "x-vistel-objectstore://u/Leaf/1",
                            "x-vistel-objectstore://u/Leaf/p-1", "file:///u/Leaf/p1",
                            "x-vistel-objectstore://u/Leaf/p9999999999999999999", "x-vistel-objectstore://u//p1"})
        EXPECT_FALSE(ObjectID::fromURIRepresentation(bad)) << bad;
}

// Column values are kept in 16 bytes: text and data inline up to 15 bytes, on the heap beyond.
TEST(StoredValue, KeepsEveryKindOfValueAcrossTheInlineLimit)
{
    const std::string binary("a\0b\xff", 4);
    for (std::size_t size : {0u, 1u, 14u, 15u, 16u, 300u}) {
        const std::string bytes = std::string(size, 'x') + (size > 3 ? binary : std::string());
        const StoredValue value {std::string_view(bytes)};
        ASSERT_TRUE(value.bytes()) << size;
        EXPECT_EQ(*value.bytes(), bytes);
        EXPECT_FALSE(value.integer());
        StoredValue copy = value;
        EXPECT_EQ(copy, value);
        EXPECT_NE(copy.bytes()->data(), size > 15 ? value.bytes()->data() : nullptr); // its own bytes
        StoredValue moved = std::move(copy);
        EXPECT_EQ(*moved.bytes(), bytes);
        copy = moved; // assigned over a moved-from value
        EXPECT_EQ(copy, value);
        EXPECT_NE(value, StoredValue(std::string_view(bytes + "y")));
    }
    for (std::int64_t number : {std::int64_t(0), std::int64_t(-1), INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(StoredValue(number).integer(), number);
        EXPECT_FALSE(StoredValue(number).real());
    }
    EXPECT_EQ(StoredValue(0.25).real(), 0.25);
    EXPECT_NE(StoredValue(std::int64_t(1)), StoredValue(1.0)); // kinds differ
    EXPECT_NE(StoredValue(), StoredValue(std::string_view()));
    EXPECT_TRUE(StoredValue().isNone());

    // Through the store: texts on both sides of the limit and data with zero bytes.
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    const std::vector<std::string> names {"", std::string(15, 'n'), std::string(16, 'n'), std::string(1000, 'n')};
    const Value::Bytes data(70, 0);
    std::vector<std::string> uris;
    {
        Store store = openStore(path);
        for (const std::string& name : names) {
            auto leaf = store.context->insertNewObject("Leaf");
            leaf->setStringValue("name", name);
            uris.push_back(leaf->objectID().uriRepresentation());
        }
        store.context->insertNewObject("Holder")->setValueForKey(Value(data), "data");
        ASSERT_TRUE(store.context->save());
    }
    Store store = openStore(path);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto leaf = store.context->objectWithID(*store.coordinator->managedObjectIDForURIRepresentation(uris[i]));
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->stringValue("name"), names[i]);
    }
    ASSERT_EQ(fetch(*store.context, "Holder", {}).size(), 1u);
    EXPECT_EQ(fetch(*store.context, "Holder", {})[0]->valueForKey("data"), Value(data));
}

// A store written by a build with other indexes gets the model's at the next opening, its
// rows untouched; indexes of tables the model does not know stay.
TEST(ObjectStore, IndexesFollowTheModel)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    {
        Store store = openStore(path);
        store.context->insertNewObject("Leaf")->setStringValue("name", "kept");
        ASSERT_TRUE(store.context->save());
    }
    auto index = [&](const std::string& name) {
        return test::committedNumber(path, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='" + name + "'");
    };
    ASSERT_EQ(index("Node_parent_name"), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP INDEX Node_parent_name; CREATE INDEX Node_size ON Node(size);"
                           "CREATE TABLE Other(x); CREATE INDEX Other_x ON Other(x);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    Store store = openStore(path);
    EXPECT_EQ(index("Node_parent_name"), 1);
    EXPECT_EQ(index("Node_size"), 0);
    EXPECT_EQ(index("Other_x"), 1);
    EXPECT_EQ(fetch(*store.context, "Node", {{"name", Comparison::Operator::Equal, Value("kept")}}).size(), 1u);
}

// Row ids are handed out before rows are written: one whose object was deleted before it was
// ever written, or whose transaction was lost, is still never handed out again.
TEST(ObjectStore, RowIdsAreNeverHandedOutTwice)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    std::int64_t highest = 0;
    {
        Store store = openStore(path);
        auto kept = store.context->insertNewObject("Holder");
        auto dropped = store.context->insertNewObject("Holder");
        EXPECT_GT(dropped->rowID(), kept->rowID());
        highest = dropped->rowID();
        store.context->deleteObject(dropped.get());
        ASSERT_TRUE(store.context->save());
        EXPECT_GT(store.context->insertNewObject("Holder")->rowID(), highest); // never saved
        store.context->deleteObject(store.context->insertNewObject("Holder").get());
    }
    runOnePass(); // the queued change notification lets the context go
    Store store = openStore(path);
    EXPECT_GT(store.context->insertNewObject("Holder")->rowID(), highest);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Holder"), 1);
}

TEST(ObjectStore, EqualValuesChangeNothingAndSaveIsOneCommit)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    Store store = openStore(path);
    auto node = store.context->insertNewObject("Leaf");
    node->setStringValue("name", "a");
    ASSERT_TRUE(store.context->save());

    node->setStringValue("name", "a");
    node->setToOne("parent", nullptr);
    EXPECT_FALSE(store.context->hasChanges());
    EXPECT_FALSE(node->isUpdated());

    for (int i = 0; i < 50; ++i)
        store.context->insertNewObject("Leaf")->setStringValue("name", "n" + std::to_string(i));
    node->setStringValue("name", "b");
    EXPECT_EQ(store.context->insertedObjectsCount(), 50u);
    EXPECT_EQ(store.context->updatedObjectsCount(), 1u);
    // Written into the open transaction (a fetch sees it) but not committed.
    EXPECT_EQ(fetch(*store.context, "Node", {{"name", Comparison::Operator::Equal, Value("b")}}).size(), 1u);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node"), 1);
    EXPECT_TRUE(store.context->commitEditing());
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node"), 1);
    ASSERT_TRUE(store.context->save());
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node"), 51);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node WHERE name='b'"), 1);
    EXPECT_EQ(store.context->undoManager(), nullptr);
}

TEST(ObjectStore, UnsavedChangesAreGoneAfterTheContextEnds)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    {
        Store store = openStore(path);
        store.context->insertNewObject("Leaf");
        ASSERT_TRUE(store.context->save());
        store.context->insertNewObject("Leaf");
    }
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node"), 1);
}

TEST(ObjectStore, DeleteRulesCascadeAndNullify)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    Store store = openStore(path);
    auto& context = *store.context;
    auto root = context.insertNewObject("Branch");
    auto sub = context.insertNewObject("Branch");
    sub->setToOne("parent", root.get());
    auto word = context.insertNewObject("Word");
    auto keep = context.insertNewObject("Leaf");
    auto keptLabel = context.insertNewObject("Label");
    keptLabel->setToOne("node", keep.get());
    keptLabel->setToOne("word", word.get());
    for (int i = 0; i < 5; ++i) {
        auto leaf = context.insertNewObject("Leaf");
        leaf->setToOne("parent", sub.get());
        auto label = context.insertNewObject("Label");
        label->setToOne("node", leaf.get());
        label->setToOne("word", word.get());
        auto subLabel = context.insertNewObject("Label");
        subLabel->setToOne("up", label.get());
        auto holder = context.insertNewObject("Holder");
        holder->setToOne("owner", leaf.get());
    }
    ASSERT_TRUE(context.save());
    ASSERT_EQ(root->toMany("children").size(), 1u);

    context.deleteObject(root.get());
    EXPECT_TRUE(root->isDeleted());
    EXPECT_TRUE(sub->isDeleted());
    EXPECT_EQ(context.deletedObjectsCount(), 2u + 5u * 4u);
    EXPECT_EQ(word->toMany("labels").size(), 1u);
    ASSERT_TRUE(context.save());
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Node"), 1);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Holder"), 0);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Label"), 1);

    // Deleting the word clears the link of the label that stays.
    context.deleteObject(word.get());
    EXPECT_FALSE(keptLabel->isDeleted());
    EXPECT_FALSE(keptLabel->toOne("word"));
    ASSERT_TRUE(context.save());
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Label WHERE word IS NULL"), 1);

    // Re-parenting keeps the loaded to-many of both parents true.
    auto a = context.insertNewObject("Branch");
    auto b = context.insertNewObject("Branch");
    keep->setToOne("parent", a.get());
    ASSERT_EQ(a->toMany("children").size(), 1u);
    EXPECT_EQ(b->toMany("children").size(), 0u);
    keep->setToOne("parent", b.get());
    EXPECT_EQ(a->toMany("children").size(), 0u);
    EXPECT_EQ(b->toMany("children").size(), 1u);
}

// Saved objects of a table kept only while used leave the context once nothing else holds them
// and come back as they were when next asked for; one still held stays the same object, and
// unsaved changes keep theirs.
TEST(ObjectStore, UnusedObjectsOfTablesKeptWhileUsedAreLetGo)
{
    test::TemporaryFolder folder("vistel-store");
    Store store = openStore(folder / "store.sqlite");
    auto& context = *store.context;
    auto node = context.insertNewObject("Leaf");
    context.insertNewObject("Branch"); // not kept while used: never let go
    for (int i = 0; i < 3; ++i) {
        auto label = context.insertNewObject("Label");
        label->setToOne("node", node.get());
        label->setStringValue("value", "v" + std::to_string(i));
        context.insertNewObject("Label")->setToOne("up", label.get());
    }
    const Value data(Value::Bytes(1000, 9));
    auto holder = context.insertNewObject("Holder");
    holder->setValueForKey(data, "data");
    holder->setToOne("owner", node.get());
    holder = nullptr;
    const Ref<ManagedObject> held = node->toMany("labels").at(0);
    EXPECT_EQ(context.releaseUnusedObjects(), 0u); // nothing saved yet
    ASSERT_TRUE(context.save());
    const std::size_t registered = context.registeredObjectsCount();
    EXPECT_EQ(context.releaseUnusedObjects(), 6u); // two labels, their three sub-labels, the holder
    EXPECT_EQ(context.registeredObjectsCount(), registered - 6);

    const std::vector<Ref<ManagedObject>> labels = node->toMany("labels");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], held);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(labels[i]->stringValue("value"), "v" + std::to_string(i));
        EXPECT_EQ(labels[i]->toMany("subs").size(), 1u);
    }
    EXPECT_EQ(node->toOne("holder")->valueForKey("data"), data);

    labels[1]->setStringValue("value", "changed");
    const ObjectID changed = labels[1]->toMany("subs").at(0)->objectID();
    labels[1]->toMany("subs").at(0)->setStringValue("value", "sub");
    ASSERT_TRUE(context.commitEditing());
    const std::size_t beforeChange = context.registeredObjectsCount();
    // The holder and the two sub-labels left unchanged go; the changed ones wait for the save.
    EXPECT_EQ(context.releaseUnusedObjects(), 3u);
    EXPECT_EQ(context.registeredObjectsCount(), beforeChange - 3);
    EXPECT_TRUE(context.objectRegisteredForID(changed));
    EXPECT_EQ(node->toMany("labels").at(1)->toMany("subs").at(0)->stringValue("value"), "sub");
}

TEST(ObjectStore, FetchConditions)
{
    test::TemporaryFolder folder("vistel-store");
    Store store = openStore(folder / "store.sqlite");
    auto& context = *store.context;
    auto parent = context.insertNewObject("Branch");
    std::vector<Ref<ManagedObject>> leaves;
    for (const char* name : {"Élan", "elan2", "other", "ELAN"}) {
        auto leaf = context.insertNewObject("Leaf");
        leaf->setStringValue("name", name);
        leaf->setToOne("parent", parent.get());
        leaves.push_back(leaf);
    }
    auto word = context.insertNewObject("Word");
    word->setStringValue("text", "key");
    auto label = context.insertNewObject("Label");
    label->setToOne("word", word.get());
    label->setToOne("node", leaves[0].get());
    auto top = context.insertNewObject("Label");
    top->setToOne("word", word.get());

    using Op = Comparison::Operator;
    struct Case {
        std::string entity;
        std::vector<Comparison> predicate;
        std::size_t limit;
        std::size_t expected;
    } cases[] = {
        {"Node", {{"name", Op::Equal, Value("other")}}, 0, 1},
        {"Leaf", {}, 0, 4},
        {"Branch", {}, 0, 1},
        {"Node", {{"parent", Op::Equal, Value()}}, 0, 1},
        {"Node", {{"parent", Op::Equal, Value(Ref<Object>(parent))}, {"name", Op::Equal, Value("ELAN")}}, 0, 1},
        {"Node", {{"parent", Op::Equal, Value(Ref<Object>(parent))}}, 2, 2},
        {"Node", {{"self", Op::In, Value::array({Value(Ref<Object>(leaves[1])), Value(Ref<Object>(parent))})}}, 0, 2},
        {"Node", {{"name", Op::Like, Value("elan*")}}, 0, 3},
        {"Node", {{"name", Op::Like, Value("e?an")}}, 0, 2},
        {"Label", {{"word.text", Op::Equal, Value("key")}, {"up", Op::Equal, Value()}}, 0, 2},
        {"Label", {{"node", Op::Equal, Value()}, {"word", Op::In, Value::array({Value(Ref<Object>(word))})}}, 0, 1},
        {"Label", {{"node", Op::Equal, Value()}, {"node.parent", Op::Equal, Value(Ref<Object>(parent))}}, 0, 0},
        {"Label", {{"node", Op::Equal, Value(), true}}, 0, 1},
        {"Node", {{"name", Op::In, Value::array({"other", "ELAN", "none"})}}, 0, 2},
        {"Node", {{"name", Op::In, Value::array({})}}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetch(context, c.entity, c.predicate, c.limit).size(), c.expected)
            << c.entity << " " << c.predicate.size() << " conditions, first " << c.predicate.front().keyPath;

    // An object deleted, or of another context, names nothing.
    Store other = openStore(folder / "other.sqlite");
    auto stranger = other.context->insertNewObject("Branch");
    EXPECT_TRUE(fetch(context, "Node", {{"parent", Op::Equal, Value(Ref<Object>(stranger))}}).empty());
}

TEST(ObjectStore, LongMembershipListsAreFetchedInSlices)
{
    test::TemporaryFolder folder("vistel-store");
    Store store = openStore(folder / "store.sqlite");
    Value all = Value::array();
    for (int i = 0; i < 31000; ++i)
        all.append(Value(Ref<Object>(store.context->insertNewObject("Leaf"))));
    auto found = fetch(*store.context, "Node", {{"self", Comparison::Operator::In, all}});
    ASSERT_EQ(found.size(), 31000u);
    for (std::size_t i = 1; i < found.size(); ++i)
        ASSERT_LT(found[i - 1]->rowID(), found[i]->rowID());
    EXPECT_EQ(fetch(*store.context, "Node", {{"self", Comparison::Operator::In, all}}, 30500).size(), 30500u);
}

TEST(ObjectStore, OneChangeNotificationPerPass)
{
    test::TemporaryFolder folder("vistel-store");
    Store store = openStore(folder / "store.sqlite");
    int heard = 0;
    NotificationCenter::defaultCenter().addObserver(
        &heard, [&](const Notification&) { ++heard; }, ObjectsDidChangeNotification, store.context.get());
    for (int i = 0; i < 300; ++i)
        store.context->insertNewObject("Leaf")->setStringValue("name", std::to_string(i));
    runOnePass();
    EXPECT_EQ(heard, 1);
    runOnePass();
    EXPECT_EQ(heard, 1);
    store.context->insertNewObject("Leaf");
    runOnePass();
    EXPECT_EQ(heard, 2);
    NotificationCenter::defaultCenter().removeObserver(&heard);
}

// A store of `count` nodes, closed (its log checkpointed into the file).
void writeStoreOfNodes(const std::string& path, int count)
{
    {
        Store store = openStore(path);
        for (int i = 0; i < count; ++i)
            store.context->insertNewObject("Leaf")->setStringValue("name", "node " + std::to_string(i));
        ASSERT_TRUE(store.context->save());
    }
    runOnePass(); // the queued change notification lets the context, and so the file, go
}

// Saves that fill the log leave its checkpoint to the coordinator's thread, and everything
// reads back.
TEST(ObjectStore, TheLogIsCheckpointedOnAThreadOfItsOwn)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    const Value::Bytes data(60000, 7);
    const int holders = 500; // about twice the pages a checkpoint is asked for at
    {
        Store store = openStore(path);
        for (int i = 0; i < holders; ++i) {
            store.context->insertNewObject("Holder")->setValueForKey(Value(data), "data");
            if (i % 10 == 9) {
                ErrorRecord error;
                ASSERT_TRUE(store.context->save(&error)) << error.description();
            }
        }
        for (int waited = 0; store.coordinator->backgroundCheckpointCount() == 0 && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(store.coordinator->backgroundCheckpointCount(), 0u);
        // The pages went into the file while the store was in use (a new store's file holds
        // nothing until a checkpoint copies the log into it).
        EXPECT_GE(std::filesystem::file_size(path), std::uintmax_t(PersistentStoreCoordinator::CheckpointPages / 2) * PersistentStoreCoordinator::PageSize);
    }
    Store store = openStore(path);
    const auto read = fetch(*store.context, "Holder", {});
    ASSERT_EQ(read.size(), std::size_t(holders));
    EXPECT_EQ(read.back()->valueForKey("data"), Value(data));
}

// The file cut short behind the store's back: the log now holds fewer pages than the store has,
// and the checkpoint that would copy it into the file is the first to meet it.
TEST(ObjectStore, DamageACheckpointMeetsIsHandedOn)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    const Value::Bytes data(60000, 7);
    {
        Store store = openStore(path);
        for (int i = 0; i < 5; ++i)
            store.context->insertNewObject("Holder")->setValueForKey(Value(data), "data");
        ASSERT_TRUE(store.context->save());
        ASSERT_TRUE(store.coordinator->endSessionCleanly());
    }
    Store store = openStore(path);
    std::vector<std::string> told;
    store.coordinator->setDamageHandler([&](const std::string& damage) { told.push_back(damage); });
    // What the next save changes of the store's own pages is read now, before the file is cut.
    store.context->insertNewObject("Holder");
    ASSERT_TRUE(store.context->save());
    std::filesystem::resize_file(path, PersistentStoreCoordinator::PageSize); // the first page alone
    for (int i = 0; i < 300; ++i) // more pages than a checkpoint is asked for at, in one save
        store.context->insertNewObject("Holder")->setValueForKey(Value(data), "data");
    ErrorRecord error;
    ASSERT_TRUE(store.context->save(&error)) << error.description();
    for (int waited = 0; told.empty() && waited < 1500; ++waited)
        runOnePass();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), store.coordinator->damageFound());
    EXPECT_FALSE(store.coordinator->endSessionCleanly());
    store = {};
    EXPECT_TRUE(std::filesystem::exists(path + sideFile::Log)) << "the damaged store's log was not kept";
}

TEST(ObjectStore, OpenFailures)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    openStore(path, 1);
    runOnePass();
    std::ofstream(folder / "garbage") << std::string(8192, 'x');
    writeStoreOfNodes(folder / "damaged", 3000);
    ASSERT_GT(test::damageMiddlePage(folder / "damaged"), 0);
    writeStoreOfNodes(folder / "read-only", 10);
    // Each store as a run that ended without closing it leaves it: its last changes in the log.
    for (const std::string& store : {path, folder / "damaged", folder / "read-only"})
        ASSERT_TRUE(test::leaveInLog(store, "INSERT INTO Z_METADATA VALUES('note', 'in the log')")) << store;
    const test::ReadOnlyFile readOnly(folder / "read-only");
    if (readOnly.writable())
        VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";

    struct Case {
        std::string path;
        int version;
        long code;
    } cases[] = {
        {path, 2, PersistentStoreIncompatibleVersionHashError},
        {folder.path(), 1, PersistentStoreOpenError},
        {folder / "garbage", 1, FileReadCorruptFileError},
        {folder / "damaged", 1, FileReadCorruptFileError}, // found by the check of every page
        {folder / "read-only", 1, FileWriteNoPermissionError},
        {folder / "missing/store.sqlite", 1, PersistentStoreOpenError},
    };
    for (const Case& c : cases) {
        const std::string before = test::storeFileBytes(c.path);
        const std::string logBefore = test::storeFileBytes(c.path + "-wal");
        auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel(c.version));
        ErrorRecord error;
        EXPECT_FALSE(coordinator->addSQLiteStore(c.path, &error)) << c.path;
        EXPECT_FALSE(coordinator->hasStore());
        EXPECT_EQ(error.code, c.code) << c.path << ": " << error.description();
        EXPECT_EQ(error.domain, NSCocoaErrorDomain);
        // Neither the file nor its log: a refused store is left as it was found.
        EXPECT_TRUE(test::storeFileBytes(c.path) == before) << c.path << " was written by a failed open";
        EXPECT_TRUE(test::storeFileBytes(c.path + "-wal") == logBefore) << c.path << "'s log was changed by a failed open";
    }
    auto memory = PersistentStoreCoordinator::create(test::makeStoreTestModel());
    ASSERT_TRUE(memory->addInMemoryStore());
    auto context = ManagedObjectContext::create(memory);
    context->insertNewObject("Leaf");
    EXPECT_TRUE(context->save());
}

Store openStore(const std::string& path, PersistentStoreCoordinator::PageCheck pageCheck)
{
    Store store;
    store.coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
    ErrorRecord error;
    EXPECT_TRUE(store.coordinator->addSQLiteStore(path, &error, pageCheck)) << error.description();
    store.context = ManagedObjectContext::create(store.coordinator);
    return store;
}

// The answer of a check of every page in the background; nullopt when none came.
std::optional<std::string> checkInBackground(PersistentStoreCoordinator& coordinator)
{
    std::optional<std::string> answer;
    if (!coordinator.checkPagesInBackground([&](const std::string& damage) { answer = damage; }))
        return std::nullopt;
    for (int waited = 0; !answer && waited < 3000; ++waited)
        runOnePass();
    return answer;
}

// Every page of a store is checked at every open, whatever its last session did: at open, or
// left to the check in the background. A store whose last session ended cleanly, and is as that
// end left it, may wait for the background check (PageCheck::AtOpen reads only a few pages of
// it then), and so does every store opened with PageCheck::Later; a page damaged under a record
// of a clean end that still matches (the file's time put back) is found all the same.
TEST(ObjectStore, EveryPageIsCheckedAtEveryOpen)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    using PageCheck = PersistentStoreCoordinator::PageCheck;
    // How a session on the store ends, then whether the next open with PageCheck::AtOpen reads
    // every page before the store is used.
    struct Case {
        const char* what;
        std::function<void(Store&)> end;
        bool checkedAtOpen;
        bool damaged = false;
    } cases[] = {
        {"closed without a clean end", [](Store&) {}, true},
        {"ended cleanly", [](Store& store) { EXPECT_TRUE(store.coordinator->endSessionCleanly()); }, false},
        {"ended cleanly, then a session that did not",
         [&](Store& store) {
             EXPECT_TRUE(store.coordinator->endSessionCleanly());
             store = {};
             runOnePass();
             store = openStore(path, PageCheck::AtOpen);
         },
         true},
        {"ended cleanly, then a page damaged and the file's time put back",
         [&](Store& store) {
             EXPECT_TRUE(store.coordinator->endSessionCleanly());
             store = {};
             const std::vector<long long> leaves = test::pagesOf(path, "Node", "leaf");
             ASSERT_GT(leaves.size(), 4u);
             ASSERT_TRUE(test::damagePageUnseen(path, leaves[leaves.size() / 2]));
         },
         false, true},
        {"ended cleanly, then the file written as it was",
         [&](Store& store) {
             EXPECT_TRUE(store.coordinator->endSessionCleanly());
             store = {};
             const std::string bytes = test::storeFileBytes(path);
             std::ofstream(path, std::ios::binary | std::ios::in) << bytes;
         },
         true},
        // Only a store whose every page this session found sound is marked as ended cleanly.
        {"ended before its pages were checked",
         [&](Store& store) {
             store = {};
             runOnePass();
             store = openStore(path, PageCheck::Later);
             ASSERT_TRUE(store.coordinator->pagesUnchecked());
             store.coordinator->endSessionCleanly();
         },
         true},
        {"ended while the check of its pages ran",
         [&](Store& store) {
             store = {};
             runOnePass();
             store = openStore(path, PageCheck::Later);
             ASSERT_TRUE(store.coordinator->checkPagesInBackground([](const std::string&) { }));
             store.coordinator->endSessionCleanly();
         },
         true},
        {"ended with changes not saved",
         [](Store& store) {
             store.context->insertNewObject("Leaf")->setStringValue("name", "unsaved");
             fetch(*store.context, "Leaf", {}); // written into the open transaction
             store.coordinator->endSessionCleanly();
         },
         true},
    };
    for (const Case& c : cases)
        for (const PageCheck pageCheck : {PageCheck::AtOpen, PageCheck::Later}) {
            SCOPED_TRACE(std::string(c.what) + (pageCheck == PageCheck::Later ? ", checked later" : ""));
            std::filesystem::remove_all(folder.path());
            std::filesystem::create_directories(folder.path());
            writeStoreOfNodes(path, 3000);
            {
                Store store = openStore(path, PageCheck::AtOpen);
                c.end(store);
            }
            runOnePass();
            const auto before = PersistentStoreCoordinator::pageCheckCounts();
            {
                Store store = openStore(path, pageCheck);
                const bool atOpen = c.checkedAtOpen && pageCheck == PageCheck::AtOpen;
                EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().atOpen - before.atOpen, atOpen ? 1u : 0u);
                EXPECT_EQ(store.coordinator->pagesUnchecked(), !atOpen);
                if (!atOpen) {
                    const std::optional<std::string> damage = checkInBackground(*store.coordinator);
                    ASSERT_TRUE(damage);
                    EXPECT_EQ(damage->empty(), !c.damaged) << *damage;
                    EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().inBackground - before.inBackground, 1u);
                }
            }
            runOnePass();
        }
}

// The record of a clean end is written beside the store, never through a link found at its name,
// symbolic or hard: the user's file the link leads to is left as it was, a record of ours (one
// name, 0600) takes the link's place, and the next open takes the clean end. A store whose
// folder went away before the end ends without one.
TEST(ObjectStore, TheRecordOfACleanEndIsNeverWrittenThroughALinkNorWithoutItsFolder)
{
    test::TemporaryFolder folder("vistel-store");
    using PageCheck = PersistentStoreCoordinator::PageCheck;
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a hard link" : "a symbolic link");
        const std::string path = folder / (hard ? "hard.sqlite" : "linked.sqlite");
        const std::string outside = folder / (hard ? "outside hard.txt" : "outside.txt");
        std::ofstream(outside) << "mine";
        writeStoreOfNodes(path, 10);
        if (hard)
            ASSERT_EQ(::link(outside.c_str(), (path + sideFile::EndedRecord).c_str()), 0);
        else
            std::filesystem::create_symlink(outside, path + sideFile::EndedRecord);
        {
            Store store = openStore(path, PageCheck::AtOpen);
            EXPECT_TRUE(store.coordinator->endSessionCleanly());
        }
        runOnePass();
        EXPECT_EQ(test::storeFileBytes(outside), "mine");
        struct stat record {};
        ASSERT_EQ(::lstat((path + sideFile::EndedRecord).c_str(), &record), 0);
        EXPECT_TRUE(S_ISREG(record.st_mode));
        EXPECT_EQ(record.st_nlink, 1u);
        EXPECT_EQ(record.st_mode & 07777, 0600u);
        const auto before = PersistentStoreCoordinator::pageCheckCounts();
        {
            Store store = openStore(path, PageCheck::AtOpen);
        }
        EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().atOpen - before.atOpen, 0u);
        runOnePass();
    }
    {
        const std::string gone = folder / "gone";
        std::filesystem::create_directories(gone);
        const std::string path = gone + "/store.sqlite";
        writeStoreOfNodes(path, 10);
        Store store = openStore(path, PageCheck::AtOpen);
        std::filesystem::remove_all(gone);
        store.coordinator->endSessionCleanly();
        EXPECT_FALSE(std::filesystem::exists(gone));
    }
    runOnePass();
}

// A hard link at the store's log or index to a file of the user's: SQLite would write its log or
// its index into the user's file. One that holds nothing of the store (an index, a log without a
// log's header) goes, its other name keeping what it held, and the store is written as usual; a
// log with another name that holds the store's changes stays as it is, and the store is not
// opened for writing.
TEST(ObjectStore, ALogOrIndexWithAnotherNameIsNeverWrittenThrough)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    const std::string users = folder / "notes.txt";
    const struct {
        const char* what;
        const char* suffix;
        bool holdsChanges;
    } cases[] = {
        {"the log", sideFile::Log, false},
        {"the index", sideFile::LogIndex, false},
        {"a log holding changes", sideFile::Log, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& file : {path, path + sideFile::Log, path + sideFile::LogIndex, users})
            std::filesystem::remove(file);
        writeStoreOfNodes(path, 10);
        if (c.holdsChanges) {
            ASSERT_TRUE(test::leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
            ASSERT_EQ(::link((path + c.suffix).c_str(), users.c_str()), 0);
        } else {
            std::ofstream(users) << std::string(4000, 'n');
            ASSERT_EQ(::link(users.c_str(), (path + c.suffix).c_str()), 0);
        }
        const std::string before = test::storeFileBytes(users);
        {
            const auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
            ErrorRecord error;
            const bool opened = coordinator->addSQLiteStore(path, &error);
            EXPECT_EQ(opened, !c.holdsChanges) << error.description();
            if (opened) {
                const auto context = ManagedObjectContext::create(coordinator);
                context->insertNewObject("Leaf")->setStringValue("name", "written");
                EXPECT_TRUE(context->save());
                EXPECT_EQ(fetch(*context, "Leaf", {}).size(), 11u);
            } else {
                EXPECT_EQ(error.code, FileWriteNoPermissionError);
                const std::string reason = error.userInfo.get(NSLocalizedFailureReasonErrorKey).toString();
                EXPECT_EQ(reason, path + c.suffix + " is a file with another name");
            }
        }
        runOnePass();
        EXPECT_TRUE(test::storeFileBytes(users) == before) << "the user's file was written";
    }
}

// Anything else at the record's name of a store that ended cleanly (a FIFO nobody writes or
// reads, a folder, a file of a gigabyte) is no record: the open goes on at once and checks every
// page, and the end goes on at once, with a record in the FIFO's, the oversized file's or an
// empty folder's place, and without one where a folder that holds something stays as it was.
TEST(ObjectStore, SomethingElseInTheRecordsPlaceHoldsNeitherTheOpenNorTheEnd)
{
    test::TemporaryFolder folder("vistel-store");
    using PageCheck = PersistentStoreCoordinator::PageCheck;
    struct Case {
        const char* what;
        std::function<void(const std::string& record)> make;
        std::function<bool(const std::string& record)> after;
    } cases[] = {
        {"a FIFO", [](const std::string& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
         [](const std::string& record) {
             return std::filesystem::is_regular_file(record) && std::filesystem::file_size(record) < 128;
         }},
        {"an empty folder", [](const std::string& record) { std::filesystem::create_directory(record); },
         [](const std::string& record) {
             return std::filesystem::is_regular_file(record) && std::filesystem::file_size(record) < 128;
         }},
        {"a folder that holds a file",
         [](const std::string& record) {
             std::filesystem::create_directory(record);
             std::ofstream(record + "/notes") << "someone's";
         },
         [](const std::string& record) { return std::filesystem::is_regular_file(record + "/notes"); }},
        {"a file of a gigabyte",
         [](const std::string& record) {
             std::ofstream(record).flush();
             std::filesystem::resize_file(record, std::uintmax_t(1) << 30);
         },
         [](const std::string& record) { return std::filesystem::file_size(record) < 128; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / (std::string(c.what) + ".sqlite");
        const std::string record = path + sideFile::EndedRecord;
        writeStoreOfNodes(path, 10);
        {
            Store store = openStore(path, PageCheck::AtOpen);
            ASSERT_TRUE(store.coordinator->endSessionCleanly());
        }
        runOnePass();
        std::filesystem::remove(record);
        c.make(record);
        const auto before = PersistentStoreCoordinator::pageCheckCounts();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [path, ended] {
            const auto coordinator = PersistentStoreCoordinator::create(test::makeStoreTestModel());
            *ended = coordinator->addSQLiteStore(path, nullptr, PageCheck::AtOpen) && coordinator->endSessionCleanly();
        })) << "the session was held by what is at " << record;
        EXPECT_TRUE(*ended);
        EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().atOpen - before.atOpen, 1u);
        EXPECT_TRUE(c.after(record));
    }
}

// A store opened with its pages unchecked is used as usual; the check of every page runs on a
// thread of its own and tells the store's loop what it found. From a damage on (here met first
// by a fetch), nothing carries the log into the damaged file: it closes as it was, its log
// beside it.
TEST(ObjectStore, ThePagesAreCheckedInTheBackgroundWhileTheStoreIsUsed)
{
    test::TemporaryFolder folder("vistel-store");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged page" : "sound");
        const std::string path = folder / (damaged ? "damaged.sqlite" : "sound.sqlite");
        writeStoreOfNodes(path, 3000);
        test::checkpointIntoFile(path);
        if (damaged) {
            const std::vector<long long> leaves = test::pagesOf(path, "Node", "leaf");
            ASSERT_GT(leaves.size(), 4u);
            ASSERT_TRUE(test::damagePage(path, leaves[leaves.size() / 2]));
        }
        ASSERT_TRUE(test::leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
        const std::string before = test::storeFileBytes(path);
        const auto counts = PersistentStoreCoordinator::pageCheckCounts();
        {
            Store store = openStore(path, PersistentStoreCoordinator::PageCheck::Later);
            ASSERT_TRUE(store.coordinator->pagesUnchecked());
            ErrorRecord error;
            const auto leaves = store.context->executeFetchRequest({"Leaf", {}, 0}, &error);
            EXPECT_EQ(leaves.has_value(), !damaged) << error.description();
            EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);

            std::optional<std::string> answer;
            const std::thread::id storeThread = std::this_thread::get_id();
            store.coordinator->checkPagesInBackground([&](const std::string& damage) {
                EXPECT_EQ(std::this_thread::get_id(), storeThread);
                answer = damage;
            });
            for (int waited = 0; !answer && waited < 3000; ++waited)
                runOnePass();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->empty(), !damaged) << *answer;
            EXPECT_EQ(store.coordinator->damageFound().empty(), !damaged);
            EXPECT_FALSE(store.coordinator->pagesUnchecked());
            EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().inBackground, counts.inBackground + 1);
            EXPECT_EQ(PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);
            EXPECT_EQ(store.coordinator->checkpointAndTruncateLog(), !damaged);
            EXPECT_EQ(store.coordinator->endSessionCleanly(), !damaged);
        }
        runOnePass();
        if (damaged) {
            EXPECT_TRUE(test::storeFileBytes(path) == before) << "the damaged file was written";
            EXPECT_GT(test::storeFileBytes(path + "-wal").size(), 0u) << "the damaged file lost its log";
        }
    }
}

// Damage met by any read or write of a store whose pages were not checked yet (its last session
// ended cleanly, so its open read a few pages) is handed on at once: the damage handler hears of
// it once, at a pass of its own (not in the middle of the read), the failed call's error says
// the store is damaged, and the damaged file is never written.
TEST(ObjectStore, DamageMetByAnyReadOrWriteIsHandedOn)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string pristine = folder / "pristine.sqlite";
    const std::string path = folder / "store.sqlite";
    {
        Store store = openStore(pristine);
        Ref<ManagedObject> root = store.context->insertNewObject("Branch");
        for (int i = 0; i < 3000; ++i) {
            Ref<ManagedObject> node = store.context->insertNewObject("Leaf");
            node->setStringValue("name", "node " + std::to_string(i));
            node->setToOne("parent", root.get());
            // Every node holds a picture, found by the holder's index on its owner.
            store.context->insertNewObject("Holder")->setToOne("owner", node.get());
        }
        ASSERT_TRUE(store.context->save());
        ASSERT_TRUE(store.coordinator->endSessionCleanly());
    }
    runOnePass();
    ASSERT_EQ(test::committedNumber(pristine, "SELECT Z_PK FROM Node WHERE Z_ENT='Branch'"), 1);
    auto id = [](Store& store, const char* entity, std::int64_t row) { return ObjectID {store.coordinator->storeUUID(), entity, row}; };
    struct Case {
        const char* what;
        const char* btree; // whose middle leaf page is damaged
        const char* rows;  // the row ids in the order reads reach them, for a row behind that page
        // Answers whether it read or wrote everything.
        std::function<bool(Store&, std::int64_t row, ErrorRecord&)> use;
    } cases[] = {
        {"a fetch", "Node", "",
         [](Store& store, std::int64_t, ErrorRecord& error) {
             return store.context->executeFetchRequest({"Leaf", {}, 0}, &error).has_value();
         }},
        {"a to-many read", "Node", "",
         [&](Store& store, std::int64_t, ErrorRecord&) {
             const Ref<ManagedObject> root = store.context->objectWithID(id(store, "Branch", 1));
             return root && root->toMany("children").size() == 3000;
         }},
        {"an object read from its row", "Node", "SELECT Z_PK FROM Node ORDER BY Z_PK",
         [&](Store& store, std::int64_t row, ErrorRecord&) { return bool(store.context->objectWithID(id(store, "Leaf", row))); }},
        {"a save", "Node_parent_name", "SELECT Z_PK FROM Node INDEXED BY Node_parent_name WHERE parent=1 ORDER BY parent, name",
         [&](Store& store, std::int64_t row, ErrorRecord& error) {
             // Its row reads; its entry in the index of names is on the damaged page.
             const Ref<ManagedObject> node = store.context->objectWithID(id(store, "Leaf", row));
             EXPECT_TRUE(node);
             if (node)
                 node->setStringValue("name", "renamed " + std::to_string(row));
             return !node || store.context->save(&error);
         }},
        // The node's row reads; the entry of its holder in the holders' index is on the damaged page.
        {"a to-one check", "Holder_owner", "SELECT owner FROM Holder INDEXED BY Holder_owner ORDER BY owner",
         [&](Store& store, std::int64_t row, ErrorRecord&) {
             const Ref<ManagedObject> node = store.context->objectWithID(id(store, "Leaf", row));
             EXPECT_TRUE(node);
             return node && node->hasToOne("holder");
         }},
        {"to-one checks of many objects", "Holder_owner", "SELECT owner FROM Holder INDEXED BY Holder_owner ORDER BY owner",
         [&](Store& store, std::int64_t row, ErrorRecord&) {
             const Ref<ManagedObject> node = store.context->objectWithID(id(store, "Leaf", row));
             EXPECT_TRUE(node);
             return node && store.context->haveToOne({node.get()}, "holder") == std::vector<bool> {true};
         }},
        // The page of the tables' sequences, read to reserve the row number of a new object.
        {"a row number reserved", "sqlite_sequence", "",
         [](Store& store, std::int64_t, ErrorRecord&) { return bool(store.context->insertNewObject("Leaf")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<long long> leaves = test::pagesOf(pristine, c.btree, "leaf");
        ASSERT_FALSE(leaves.empty());
        ASSERT_TRUE(leaves.size() > 4u || !*c.rows);
        const long long page = leaves[leaves.size() / 2];
        const std::int64_t row = *c.rows ? test::firstRowBehindPage(pristine, page, c.rows) : 0;
        ASSERT_TRUE(!*c.rows || row > 1);
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        std::filesystem::copy_file(pristine, path);
        ASSERT_TRUE(test::damagePage(path, page));
        const std::string before = test::storeFileBytes(path);
        {
            Store store = openStore(path, PersistentStoreCoordinator::PageCheck::Later);
            std::vector<std::string> told;
            store.coordinator->setDamageHandler([&](const std::string& damage) { told.push_back(damage); });
            ErrorRecord error;
            EXPECT_FALSE(c.use(store, row, error));
            if (error.code != 0) {
                EXPECT_EQ(error.code, FileReadCorruptFileError) << error.description();
            }
            EXPECT_FALSE(store.coordinator->damageFound().empty());
            EXPECT_TRUE(told.empty()) << "told in the middle of the read";
            runOnePass();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told.front(), store.coordinator->damageFound());
            // Met again: told once.
            c.use(store, row, error);
            runOnePass();
            EXPECT_EQ(told.size(), 1u);
            EXPECT_FALSE(store.coordinator->endSessionCleanly());
        }
        runOnePass();
        EXPECT_TRUE(test::storeFileBytes(path) == before) << "the damaged file was written";
    }
}

// The header of a store in use overwritten (its first 16 bytes, the text that says what the file
// is): SQLite reads it again once another connection changed the store, says the file is no
// database, and that is damage handed on as any other.
TEST(ObjectStore, DamageToTheHeaderOfAStoreInUseIsHandedOn)
{
    test::TemporaryFolder folder("vistel-store");
    const std::string path = folder / "store.sqlite";
    writeStoreOfNodes(path, 300);
    Store store = openStore(path, PersistentStoreCoordinator::PageCheck::Later);
    std::vector<std::string> told;
    store.coordinator->setDamageHandler([&](const std::string& damage) { told.push_back(damage); });
    ASSERT_EQ(fetch(*store.context, "Leaf", {}).size(), 300u);
    // Another connection's change, carried into the file, then the header overwritten.
    ASSERT_TRUE(test::leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'from elsewhere')"));
    test::checkpointIntoFile(path);
    ASSERT_TRUE(test::overwriteBytes(path, 0, std::string(16, '\xA5')));
    ErrorRecord error;
    EXPECT_FALSE(store.context->executeFetchRequest({"Leaf", {}, 0}, &error));
    EXPECT_EQ(error.code, FileReadCorruptFileError) << error.description();
    EXPECT_FALSE(store.coordinator->damageFound().empty());
    runOnePass();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(store.coordinator->endSessionCleanly());
}

TEST(ObjectStore, BelongsToTheThreadOfItsContext)
{
    test::TemporaryFolder folder("vistel-store");
    Store store = openStore(folder / "store.sqlite");
    bool refused = false;
    std::thread other([&] {
        try {
            store.context->insertNewObject("Leaf");
        } catch (const Exception& e) {
            refused = e.reason() == "Object store used outside its thread";
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(store.context->hasChanges());
}

TEST(TextFolding, CaseAndDiacritics)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"cafe*", "Café au lait", true}, {"CAFÉ", "cafe", true}, {"c?fe", "cafe", true}, {"*ŁÓDŹ", "in lodz", true},
        {"ca", "cafe", false},          {"*x*", "cafe", false}, {"", "", true},          {"*", "\xff", true},
        {"\xff", "\xfe", false},        {"*", "*x", true}, {"a*", "a*b", true},        {"e\xcc\x81", "e", true}, // combining accent dropped
        // Beyond Latin: simple case folding and canonical decomposition over all of Unicode.
        {"ё*", "Ёлка", true}, {"ω*", "Ωmega", true}, {"\u2126", "ω", true}, // the ohm sign decomposes to omega
        {"ΆΘΗΝΑ", "αθηνα", true}, {"ς", "Σ", true}, {"ẞ", "ß", true}, {"\U00010400", "\U00010428", true},
        {"한*", "한글", true}, {"日本*", "日本語", true}, {"Ａ", "a", false}, // compatibility forms stay apart
        {"е", "ё", true}, {"ǻ", "A", true}, {"Ǿ", "o", true}, {"ё", "е", true}, {"л", "Ёлка", false},
        // \ makes the next character plain; % and _ are plain already.
        {"a\\*", "a*", true}, {"a\\*", "ab", false}, {"a\\**", "a*b", true}, {"a\\**", "ab", false},
        {"5\\?", "5?", true}, {"5\\?", "5x", false}, {"\\\\", "\\", true}, {"x\\", "x\\", true},
        {"5%*", "50%off", false}, {"5%*", "5%", true}, {"5_*", "5_0", true}, {"5_*", "50", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(likeMatchesFolded(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

TEST(TextFolding, EscapedTextMatchesItselfOnly)
{
    for (const char* text : {"a*b", "5?", "back\\slash", "*", "?x", "\\", "Étang"}) {
        EXPECT_TRUE(likeMatchesFolded(likeEscaped(text), text)) << text;
        EXPECT_TRUE(likeMatchesFolded(likeEscaped(text) + "*", std::string(text) + "tail")) << text;
    }
    EXPECT_FALSE(likeMatchesFolded(likeEscaped("a*"), "abc"));
    EXPECT_FALSE(likeMatchesFolded(likeEscaped("a?c"), "abc"));
    EXPECT_EQ(likeEscaped("a*b?c\\"), "a\\*b\\?c\\\\");
}
