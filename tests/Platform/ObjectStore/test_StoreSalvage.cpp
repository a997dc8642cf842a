// What is kept of a damaged store: its salvage, page by page, against what reading every row by
// its row id finds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>

#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/RunLoop.h"
#include "SQLiteTestSupport.h"
#include "StoreTestModel.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::store;

namespace salvage_test {

// The tests' model, each of whose tables has an index naming each of its rows.
Ref<ObjectModel> model()
{
    auto model = test::makeStoreTestModel();
    model->addIndex("Word", {"text"});
    model->addIndex("Label", {"node"});
    model->addIndex("Label", {"up"});
    return model;
}

const char* const tables[] = {"Node", "Holder", "Word", "Label"};
// The entities whose rows each table holds.
const std::map<std::string, std::set<std::string>> entities = {
    {"Node", {"Leaf", "Branch"}}, {"Holder", {"Holder"}}, {"Word", {"Word"}}, {"Label", {"Label"}}};
// The indexed columns of each table.
const std::map<std::string, std::set<std::string>> indexedColumns = {
    {"Node", {"parent", "name"}}, {"Holder", {"owner"}}, {"Word", {"text"}}, {"Label", {"node", "up"}}};
// The links whose loss drops the row (their inverse cascades); Label.word is cleared instead.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> owningLinks = {
    {"Node", {{"parent", "Node"}}}, {"Holder", {{"owner", "Node"}}}, {"Word", {}}, {"Label", {{"node", "Node"}, {"up", "Label"}}}};

using Rows = std::map<std::int64_t, Value>; // row id -> column name -> value (data as text)

Value columnValue(sqlite3_stmt* row, int column)
{
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(row, column)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(row, column));
    case SQLITE_NULL: return Value();
    default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
        return Value(std::string(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(row, column))));
    }
    }
}

// A row's columns but its row id, null ones left out.
Value rowValue(sqlite3_stmt* row)
{
    Value values = Value::dictionary();
    for (int c = 1; c < sqlite3_column_count(row); ++c)
        if (Value value = columnValue(row, c); !value.isNull())
            values.set(sqlite3_column_name(row, c), std::move(value));
    return values;
}

struct Connection {
    explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READONLY)
    {
        sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    }
    ~Connection() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// Every row of every table, read whole.
std::map<std::string, Rows> allRows(const std::string& path)
{
    std::map<std::string, Rows> rows;
    Connection file(path);
    for (const char* table : tables) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(file.db, ("SELECT * FROM " + std::string(table)).c_str(), -1, &stmt, nullptr), SQLITE_OK);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            rows[table][sqlite3_column_int64(stmt, 0)] = rowValue(stmt);
        EXPECT_EQ(rc, SQLITE_DONE) << table;
        sqlite3_finalize(stmt);
    }
    return rows;
}

// The rows of `rows` that read by their row id alone in the file, as they read there (a page
// overwritten past a row's first part reads as other values), the others left out.
std::map<std::string, Rows> readByRowID(const std::string& path, const std::map<std::string, Rows>& rows)
{
    std::map<std::string, Rows> read;
    Connection file(path);
    for (const auto& [table, tableRows] : rows) {
        read[table];
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(file.db, ("SELECT * FROM " + table + " WHERE Z_PK=?1").c_str(), -1, &stmt, nullptr);
        for (const auto& [row, values] : tableRows) {
            sqlite3_bind_int64(stmt, 1, row);
            if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                read[table][row] = rowValue(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }
    return read;
}

long long number(const std::string& path, const std::string& sql)
{
    return test::committedNumber(path, sql);
}

std::string text(const std::string& path, const std::string& sql)
{
    Connection file(path);
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(file.db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW
        && sqlite3_column_text(stmt, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
}

// The b-tree (table or index name) each page of the file belongs to.
std::map<long long, std::string> pageOwners(const std::string& path)
{
    std::map<long long, std::string> owners;
    Connection file(path);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(file.db, "SELECT pageno, name FROM dbstat", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        owners[sqlite3_column_int64(stmt, 0)] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    sqlite3_finalize(stmt);
    return owners;
}

// The store of the tests: 8 branches of 40 leaves, each leaf with a label of one of 6 words and
// a sub-label, every 13th leaf with a picture holder of 5000 bytes; the last leaves deleted,
// so that the sequences run past the rows. Closed, its log carried into the file. Answers the
// store's identity.
std::string writeStore(const std::string& path)
{
    std::string uuid;
    {
        auto coordinator = PersistentStoreCoordinator::create(model());
        EXPECT_TRUE(coordinator->addSQLiteStore(path));
        uuid = coordinator->storeUUID();
        auto context = ManagedObjectContext::create(coordinator);
        std::vector<Ref<ManagedObject>> words;
        for (int w = 0; w < 6; ++w) {
            words.push_back(context->insertNewObject("Word"));
            words.back()->setStringValue("text", "word " + std::to_string(w));
        }
        int serial = 0;
        std::vector<Ref<ManagedObject>> last;
        for (int b = 0; b < 8; ++b) {
            auto branch = context->insertNewObject("Branch");
            branch->setStringValue("name", "branch " + std::to_string(b));
            for (int l = 0; l < 40; ++l, ++serial) {
                auto leaf = context->insertNewObject("Leaf");
                leaf->setStringValue("name", "leaf " + std::to_string(serial));
                leaf->setIntegerValue("size", serial * 1000);
                leaf->setToOne("parent", branch.get());
                auto label = context->insertNewObject("Label");
                label->setStringValue("value", "label of " + std::to_string(serial));
                label->setToOne("node", leaf.get());
                label->setToOne("word", words[std::size_t(serial % 6)].get());
                auto sub = context->insertNewObject("Label");
                sub->setStringValue("value", "sub-label of " + std::to_string(serial));
                sub->setToOne("up", label.get());
                sub->setToOne("word", words[std::size_t((serial + 1) % 6)].get());
                if (serial % 13 == 0) {
                    auto holder = context->insertNewObject("Holder");
                    holder->setValueForKey(Value(Value::Bytes(5000, std::uint8_t(serial))), "data");
                    holder->setToOne("owner", leaf.get());
                }
                last.push_back(leaf);
            }
        }
        EXPECT_TRUE(context->save());
        for (std::size_t i = last.size() - 3; i < last.size(); ++i)
            context->deleteObject(last[i].get());
        EXPECT_TRUE(context->save());
    }
    RunLoop::current()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(20));
    test::checkpointIntoFile(path);
    return uuid;
}

} // namespace salvage_test

using namespace salvage_test;

// Pages of every table and index damaged in turn, and two leaves of a table with a good one
// between:
// the new store holds exactly the rows that read by their row id, less those that belonged to a
// lost row, with their values; each lost row is reported with what its indexes knew of it; the
// identifiers and sequences go on; the damaged file is not written.
TEST(StoreSalvage, KeepsEveryRowThatReadsAndReportsTheRest)
{
    test::TemporaryFolder folder("vistel-salvage");
    const std::string original = folder / "original";
    const std::string uuid = writeStore(original);
    const std::map<std::string, Rows> before = allRows(original);
    ASSERT_EQ(before.at("Node").size(), 8u + 320u - 3u);
    const std::map<long long, std::string> owners = pageOwners(original);
    const std::vector<long long> labelLeaves = test::pagesOf(original, "Label", "leaf");
    const std::vector<long long> nodeLeaves = test::pagesOf(original, "Node", "leaf");
    ASSERT_GE(labelLeaves.size(), 3u);
    ASSERT_GE(nodeLeaves.size(), 3u);
    ASSERT_FALSE(test::pagesOf(original, "Holder", "overflow").empty());

    // Of each table and index, its first, middle and last page of each kind.
    std::map<std::pair<std::string, std::string>, std::vector<long long>> kinds;
    for (const auto& [page, owner] : owners)
        if (page > 1)
            for (const char* kind : {"internal", "leaf", "overflow"})
                if (const auto of = test::pagesOf(original, owner, kind); std::count(of.begin(), of.end(), page))
                    kinds[{owner, kind}].push_back(page);
    std::vector<std::vector<long long>> damages;
    for (const auto& [kind, pages] : kinds)
        for (long long page : std::set<long long> {pages.front(), pages[pages.size() / 2], pages.back()})
            damages.push_back({page});
    damages.push_back({labelLeaves[0], labelLeaves[2]});
    damages.push_back({nodeLeaves[0], nodeLeaves[2]});
    // A leaf of a table whose indexes are lost too: the rows past it are found from the end.
    std::vector<long long> leafAndIndexes {labelLeaves[1]};
    for (const char* index : {"Label_node", "Label_up"})
        for (long long page : test::pagesOf(original, index))
            leafAndIndexes.push_back(page);
    damages.push_back(leafAndIndexes);
    std::size_t lossy = 0, dropping = 0;
    for (const std::vector<long long>& pages : damages) {
        std::string what;
        for (long long page : pages)
            what += " page " + std::to_string(page) + " (" + owners.at(page) + ")";
        SCOPED_TRACE(what);
        const std::string damaged = folder / "damaged";
        const std::string salvaged = folder / "salvaged";
        for (const std::string& file : {salvaged, damaged + "-wal", damaged + "-shm"})
            std::filesystem::remove(file);
        std::filesystem::copy_file(original, damaged, std::filesystem::copy_options::overwrite_existing);
        for (long long page : pages)
            ASSERT_TRUE(test::damagePage(damaged, page));
        const std::string damagedBytes = test::storeFileBytes(damaged);

        SalvageReport report;
        ErrorRecord error;
        ASSERT_TRUE(PersistentStoreCoordinator::salvageStore(model(), damaged, salvaged, report, &error)) << error.description();
        EXPECT_TRUE(report.readable);
        EXPECT_TRUE(test::storeFileBytes(damaged) == damagedBytes) << "the damaged file was written";
        EXPECT_FALSE(std::filesystem::exists(damaged + "-wal") || std::filesystem::exists(damaged + "-shm"))
            << "files were made beside the damaged one";
        EXPECT_FALSE(std::filesystem::exists(salvaged + "-wal"));

        // What should be kept: the rows that read as rows of their table, less those whose
        // owner is not kept.
        const std::map<std::string, Rows> read = readByRowID(damaged, before);
        std::map<std::string, std::set<std::int64_t>> kept;
        for (const auto& [table, rows] : read)
            for (const auto& [row, values] : rows)
                if (entities.at(table).contains(values.get("Z_ENT").toString()))
                    kept[table].insert(row);
        for (bool dropped = true; dropped;) {
            dropped = false;
            for (const char* table : tables)
                std::erase_if(kept[table], [&](std::int64_t row) {
                    for (const auto& [column, destination] : owningLinks.at(table)) {
                        const Value link = read.at(table).at(row).get(column);
                        if (!link.isNull() && !kept[destination].contains(link.toInt64()))
                            return dropped = true;
                    }
                    return false;
                });
        }
        const std::map<std::string, Rows> after = allRows(salvaged);
        for (const char* table : tables) {
            SCOPED_TRACE(table);
            const Rows& rows = after.count(table) ? after.at(table) : Rows();
            std::set<std::int64_t> afterRows;
            for (const auto& [row, values] : rows)
                afterRows.insert(row);
            EXPECT_EQ(afterRows, kept[table]);
            EXPECT_EQ(report.copied[table], kept[table].size());
            Rows cleared;
            for (const auto& [row, values] : rows) {
                if (!kept[table].contains(row))
                    continue;
                Value expected = read.at(table).at(row);
                // A label whose word was lost keeps no word, and the word it had is told.
                if (std::string(table) == "Label" && expected.contains("word")
                    && !kept["Word"].contains(expected.get("word").toInt64())) {
                    cleared[row] = Value::dictionary({{"word", expected.get("word")}});
                    expected.mutableDictionary().erase("word");
                }
                EXPECT_EQ(values, expected) << row << ": " << values.description() << " for " << expected.description();
            }
            EXPECT_EQ(report.cleared.count(table) ? report.cleared.at(table) : Rows(), cleared);
            // Every row not kept is reported: one that did not read with its indexed columns,
            // one dropped with all its columns as read. Of a table whose indexes were damaged
            // too, a row that did not read may be unknown.
            const bool indexesDamaged = std::any_of(pages.begin(), pages.end(), [&](long long page) {
                return owners.at(page).rfind(std::string(table) + "_", 0) == 0;
            });
            const Rows& lost = report.lost.count(table) ? report.lost.at(table) : Rows();
            std::set<std::int64_t> lostRows, expectedLost;
            for (const auto& [row, known] : lost)
                lostRows.insert(row);
            for (const auto& [row, values] : before.at(table))
                if (!kept[table].contains(row) && (!indexesDamaged || read.at(table).count(row) || lostRows.count(row)))
                    expectedLost.insert(row);
            EXPECT_EQ(lostRows, expectedLost);
            for (const auto& [row, known] : lost) {
                const bool wasRead = read.at(table).count(row) > 0;
                const Value& whole = wasRead ? read.at(table).at(row) : before.at(table).at(row);
                Value expected = Value::dictionary();
                for (const auto& [column, value] : whole.asDictionary())
                    if (column != "Z_ENT" && column != "data"
                        && (wasRead || (indexedColumns.at(table).contains(column) && (!indexesDamaged || known.contains(column)))))
                        expected.set(column, value);
                EXPECT_EQ(known, expected) << row << ": " << known.description() << " for " << expected.description();
            }
            lossy += !lost.empty();
            dropping += std::any_of(lost.begin(), lost.end(), [&](const auto& entry) { return read.at(table).count(entry.first) > 0; });
        }
        // Damage to an index costs no row.
        if (pages.size() == 1 && !std::count(std::begin(tables), std::end(tables), owners.at(pages[0]))
            && owners.at(pages[0]) != "Z_METADATA" && owners.at(pages[0]) != "sqlite_sequence") {
            for (const auto& [table, lost] : report.lost)
                EXPECT_TRUE(lost.empty()) << table;
        }
        // The store's identity, unless its page was lost; sequences past every row id handed out.
        if (owners.at(pages[0]) != "Z_METADATA") {
            EXPECT_EQ(text(salvaged, "SELECT value FROM Z_METADATA WHERE key='uuid'"), uuid);
        }
        for (const char* table : tables) {
            const std::string sequence = std::string("SELECT seq FROM sqlite_sequence WHERE name='") + table + "'";
            if (owners.at(pages[0]) == "sqlite_sequence")
                EXPECT_GE(number(salvaged, sequence), before.at(table).rbegin()->first) << table;
            else
                EXPECT_GE(number(salvaged, sequence), number(original, sequence)) << table;
        }
        // The new store opens as any store, and its objects answer to their old identifiers.
        auto coordinator = PersistentStoreCoordinator::create(model());
        ASSERT_TRUE(coordinator->addSQLiteStore(salvaged, &error)) << error.description();
        auto context = ManagedObjectContext::create(coordinator);
        for (std::int64_t row : kept["Node"]) {
            const std::string uri = ObjectID {uuid, "Leaf", row}.uriRepresentation();
            if (before.at("Node").at(row).get("Z_ENT") != Value("Leaf") || owners.at(pages[0]) == "Z_METADATA")
                continue;
            const auto id = coordinator->managedObjectIDForURIRepresentation(uri);
            ASSERT_TRUE(id) << uri;
            const auto leaf = context->objectWithID(*id);
            ASSERT_TRUE(leaf) << uri;
            EXPECT_EQ(Value(leaf->stringValue("name").value_or("")), before.at("Node").at(row).get("name"));
            break;
        }
    }
    EXPECT_GT(lossy, 10u);
    EXPECT_GT(dropping, 0u) << "no damage ever dropped a row that read";
}
