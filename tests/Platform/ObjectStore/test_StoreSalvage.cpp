// What is kept of a damaged store: its salvage, page by page, against what reading every row by
// its row id finds.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StorePages.h"
#include "Platform/ObjectStore/StoreSalvage.h"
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
                // Labels that name a leaf by its identifier (as the catalogue names categories).
                if (serial % 40 == 0)
                    label->setStringValue("value", leaf->objectID().uriRepresentation());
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

// The rules of the tests' salvages: a node of a lost branch and a sub-label of a lost label are
// kept; a label that sub-labels lead to is made again from its indexes.
SalvageRules rules()
{
    return {{{"Node", "parent"}, {"Label", "up"}}, {"Label"}};
}

// The to-one links of the tests' model, in the order the salvage takes them: table, column,
// destination, whether the row goes with its destination, whether the rules keep it instead.
struct Link {
    std::string table, column, destination;
    bool cascades, kept;
};
const std::vector<Link> links = {{"Node", "parent", "Node", true, true},
                                 {"Holder", "owner", "Node", true, false},
                                 {"Label", "node", "Node", true, false},
                                 {"Label", "word", "Word", false, false},
                                 {"Label", "up", "Label", true, true}};

// The same rows, with the same values (the rows that differ told one by one).
void expectRows(const Rows& rows, const Rows& expected)
{
    std::set<std::int64_t> rowIDs, expectedRowIDs;
    for (const auto& [row, values] : rows)
        rowIDs.insert(row);
    for (const auto& [row, values] : expected)
        expectedRowIDs.insert(row);
    EXPECT_EQ(rowIDs, expectedRowIDs);
    for (const auto& [row, values] : rows) {
        if (expected.count(row)) {
            EXPECT_EQ(values, expected.at(row)) << row << ": " << values.description() << " for " << expected.at(row).description();
        }
    }
}

// The rows of `before` whose cells a damage of page `page` of `original` alone reaches: those
// that no longer read by their row id, or read as other values, once that page of a copy is
// damaged. None for a page of an index or above the leaves of a table.
std::map<std::string, std::set<std::int64_t>> rowsOnPage(const std::string& original, long long page,
                                                         const std::map<std::string, Rows>& before)
{
    static std::map<std::pair<std::string, long long>, std::map<std::string, std::set<std::int64_t>>> known;
    if (const auto found = known.find({original, page}); found != known.end())
        return found->second;
    std::map<std::string, std::set<std::int64_t>>& rows = known[{original, page}];
    const std::map<long long, std::string> owners = pageOwners(original);
    const std::string owner = owners.count(page) ? owners.at(page) : "";
    const std::vector<long long> interior = test::pagesOf(original, owner, "internal");
    if (!before.count(owner) || std::count(interior.begin(), interior.end(), page))
        return rows;
    const std::string copy = original + ".probe";
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(test::damagePage(copy, page));
    const Rows& all = before.at(owner);
    const Rows read = readByRowID(copy, {{owner, all}}).at(owner);
    for (const auto& [row, values] : all)
        if (!read.count(row) || read.at(row) != values)
            rows[owner].insert(row);
    std::filesystem::remove(copy);
    return rows;
}

// What a salvage of `original` with `pages` damaged should give, from what SQLite reads of
// the file and of copies with one of those pages damaged, by the rules the salvage states.
struct Expected {
    std::map<std::string, Rows> rows; // in the new store
    std::map<std::string, std::size_t> copied;
    std::map<std::string, std::set<std::int64_t>> rebuilt;
    std::map<std::string, Rows> lost, cleared;
    std::map<std::string, std::set<std::int64_t>> dropped; // rows that read, dropped with what they led to
};

Expected expectedSalvage(const std::string& original, const std::vector<long long>& pages,
                         const std::map<std::string, Rows>& before)
{
    Expected expected;
    std::map<std::string, std::set<std::int64_t>> unread;
    for (long long page : pages)
        for (const auto& [table, rows] : rowsOnPage(original, page, before))
            unread[table].insert(rows.begin(), rows.end());
    for (const auto& [table, rows] : before)
        for (const auto& [row, values] : rows)
            if (!unread[table].contains(row)) {
                expected.rows[table][row] = values;
                ++expected.copied[table];
            }
    // What the indexes whose pages are all whole hold of the rows not read (nulls included).
    auto knownOf = [&](const std::string& table, std::int64_t row) {
        Value known = Value::dictionary();
        for (const std::string& column : indexedColumns.at(table)) {
            const std::string index = table == "Node" ? "Node_parent_name" : table + "_" + column;
            static std::map<std::string, std::vector<long long>> pagesOfIndexes;
            if (!pagesOfIndexes.count(original + index))
                pagesOfIndexes[original + index] = test::pagesOf(original, index);
            const std::vector<long long>& indexPages = pagesOfIndexes[original + index];
            if (std::none_of(indexPages.begin(), indexPages.end(), [&](long long p) { return std::count(pages.begin(), pages.end(), p); }))
                known.set(column, before.at(table).at(row).get(column)); // null when the row has none
        }
        return known;
    };
    // Made again: words (every column is indexed), and labels other rows lead to (the rules).
    for (bool more = true; more;) {
        more = false;
        for (const char* table : {"Word", "Label"})
            for (auto it = unread[table].begin(); it != unread[table].end();) {
                const Value known = knownOf(table, *it);
                bool ledTo = std::string(table) == "Word";
                for (const auto& [row, values] : expected.rows["Label"])
                    ledTo = ledTo || values.get("up") == Value(static_cast<long long>(*it));
                if (known.asDictionary().size() != indexedColumns.at(table).size() || !ledTo) {
                    ++it;
                    continue;
                }
                Value values = Value::dictionary({{"Z_ENT", Value(table)}});
                for (const auto& [column, value] : known.asDictionary())
                    if (!value.isNull())
                        values.set(column, value);
                expected.rows[table][*it] = values;
                expected.rebuilt[table].insert(*it);
                it = unread[table].erase(it);
                more = true;
            }
    }
    // Lost: the rows that could not be read that an index still names, or whose cell read and
    // not the overflow pages of its data.
    std::set<std::int64_t> overflowing;
    for (long long page : pages)
        if (const std::vector<long long> overflow = test::pagesOf(original, "Holder", "overflow");
            std::count(overflow.begin(), overflow.end(), page))
            for (const auto& [table, rows] : rowsOnPage(original, page, before))
                overflowing.insert(rows.begin(), rows.end());
    for (const auto& [table, rows] : unread)
        for (std::int64_t row : rows) {
            Value known = Value::dictionary();
            const Value indexed = knownOf(table, row);
            if (indexed.asDictionary().empty() && !(table == "Holder" && overflowing.contains(row)))
                continue;
            for (const auto& [column, value] : indexed.asDictionary())
                if (!value.isNull())
                    known.set(column, value);
            expected.lost[table][row] = known;
        }
    // Rows leading to a row that is not there: dropped, kept with the link cleared, as the links say.
    std::map<std::string, std::set<std::int64_t>>& dropped = expected.dropped;
    for (bool more = true; more;) {
        more = false;
        for (const Link& link : links) {
            Rows& rows = expected.rows[link.table];
            for (auto it = rows.begin(); it != rows.end();) {
                const Value destination = it->second.get(link.column);
                if (destination.isNull() || expected.rows[link.destination].count(destination.toInt64())) {
                    ++it;
                    continue;
                }
                if (!link.cascades || (link.kept && !dropped[link.destination].contains(destination.toInt64()))) {
                    expected.cleared[link.table][it->first].set(link.column, destination);
                    it->second.mutableDictionary().erase(link.column);
                    ++it;
                    continue;
                }
                Value known = it->second;
                known.mutableDictionary().erase("Z_ENT");
                known.mutableDictionary().erase("data");
                expected.lost[link.table][it->first] = known;
                dropped[link.table].insert(it->first);
                if (!expected.rebuilt[link.table].erase(it->first))
                    --expected.copied[link.table];
                it = rows.erase(it);
                more = true;
            }
        }
    }
    return expected;
}

} // namespace salvage_test

using namespace salvage_test;

// Pages of every table and index damaged in turn (the first page, which holds the schema, and
// the file's header among them), two leaves of a table with a good one between, a leaf with
// every page of its table's indexes, a leaf with the first page: the new store holds exactly the
// rows whose cells are whole, with their values, and those made again from their indexes,
// less those that belonged to a lost row; each lost row is reported with what its indexes knew
// of it; the identifiers and sequences go on; the damaged file is not written.
TEST(StoreSalvage, KeepsEveryRowWhosePageIsWholeAndReportsTheRest)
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
    ASSERT_FALSE(test::pagesOf(original, "Label", "internal").empty());

    // Of each table and index, its first, middle and last page of each kind.
    std::map<std::pair<std::string, std::string>, std::vector<long long>> kinds;
    for (const auto& [page, owner] : owners)
        for (const char* kind : {"internal", "leaf", "overflow"})
            if (const auto of = test::pagesOf(original, owner, kind); std::count(of.begin(), of.end(), page))
                kinds[{owner, kind}].push_back(page);
    struct Damage {
        std::vector<long long> pages;
        bool headerOnly = false; // the first 16 bytes of the file
    };
    std::vector<Damage> damages {{{1}, true}};
    for (const auto& [kind, pages] : kinds)
        for (long long page : std::set<long long> {pages.front(), pages[pages.size() / 2], pages.back()})
            damages.push_back({{page}});
    damages.push_back({{labelLeaves[0], labelLeaves[2]}});
    damages.push_back({{nodeLeaves[0], nodeLeaves[2]}});
    // A leaf of a table whose indexes are lost too: its rows are lost unknown.
    Damage leafAndIndexes {{labelLeaves[1]}};
    for (const char* index : {"Label_node", "Label_up"})
        for (long long page : test::pagesOf(original, index))
            leafAndIndexes.pages.push_back(page);
    damages.push_back(leafAndIndexes);
    // A leaf and the schema: the indexes are known by the rows their entries agree with.
    damages.push_back({{1, labelLeaves[1]}});
    std::size_t lossy = 0, dropping = 0, rebuilding = 0, orphaned = 0;
    for (const Damage& damage : damages) {
        std::string what = damage.headerOnly ? " the header's first 16 bytes" : "";
        for (long long page : damage.pages)
            what += damage.headerOnly ? "" : " page " + std::to_string(page) + " (" + owners.at(page) + ")";
        SCOPED_TRACE(what);
        const std::string damaged = folder / "damaged";
        const std::string salvaged = folder / "salvaged";
        for (const std::string& file : {salvaged, damaged + "-wal", damaged + "-shm"})
            std::filesystem::remove(file);
        std::filesystem::copy_file(original, damaged, std::filesystem::copy_options::overwrite_existing);
        if (damage.headerOnly)
            ASSERT_TRUE(test::overwriteBytes(damaged, 0, std::string(16, '\xA5')));
        else // the first page last: its header tells the others' size
            for (long long page : std::set<long long, std::greater<>>(damage.pages.begin(), damage.pages.end()))
                ASSERT_TRUE(test::damagePage(damaged, page));
        const std::string damagedBytes = test::storeFileBytes(damaged);

        SalvageReport report;
        ErrorRecord error;
        ASSERT_TRUE(salvageStore(model(), damaged, salvaged, report, &error, rules()))
            << error.description();
        EXPECT_TRUE(report.readable);
        EXPECT_TRUE(test::storeFileBytes(damaged) == damagedBytes) << "the damaged file was written";
        EXPECT_FALSE(std::filesystem::exists(damaged + "-wal") || std::filesystem::exists(damaged + "-shm"))
            << "files were made beside the damaged one";
        EXPECT_FALSE(std::filesystem::exists(salvaged + "-wal"));

        const Expected expected = expectedSalvage(original, damage.headerOnly ? std::vector<long long> {} : damage.pages, before);
        const std::map<std::string, Rows> after = allRows(salvaged);
        for (const char* table : tables) {
            SCOPED_TRACE(table);
            auto of = [&](const auto& map) { return map.count(table) ? map.at(table) : typename std::decay_t<decltype(map)>::mapped_type {}; };
            expectRows(of(after), of(expected.rows));
            EXPECT_EQ(report.copied[table], of(expected.copied));
            EXPECT_EQ(of(report.rebuilt), of(expected.rebuilt));
            EXPECT_EQ(of(report.cleared), of(expected.cleared));
            // Each lost row with what is known of it.
            const Rows lost = of(report.lost);
            expectRows(lost, of(expected.lost));
            lossy += !lost.empty();
            dropping += of(expected.dropped).size();
            rebuilding += of(report.rebuilt).size();
            for (const auto& [row, cleared] : of(report.cleared))
                orphaned += cleared.contains("parent") || cleared.contains("up");
        }
        // Damage to an index costs no row.
        if (damage.pages.size() == 1 && !damage.headerOnly && !before.count(owners.at(damage.pages[0]))) {
            for (const auto& [table, lost] : report.lost)
                EXPECT_TRUE(lost.empty()) << table;
        }
        // The store's identity (when its page was lost, the one the identifiers its rows keep
        // name); sequences past every row id handed out.
        EXPECT_EQ(text(salvaged, "SELECT value FROM Z_METADATA WHERE key='uuid'"), uuid);
        for (const char* table : tables) {
            const std::string sequence = std::string("SELECT seq FROM sqlite_sequence WHERE name='") + table + "'";
            if (!damage.headerOnly && owners.at(damage.pages[0]) == "sqlite_sequence")
                EXPECT_GE(number(salvaged, sequence), before.at(table).rbegin()->first) << table;
            else
                EXPECT_GE(number(salvaged, sequence), number(original, sequence)) << table;
        }
        // The new store opens as any store, and its objects answer to their old identifiers.
        auto coordinator = PersistentStoreCoordinator::create(model());
        ASSERT_TRUE(coordinator->addSQLiteStore(salvaged, &error)) << error.description();
        auto context = ManagedObjectContext::create(coordinator);
        for (const auto& [row, values] : expected.rows.count("Node") ? expected.rows.at("Node") : Rows()) {
            if (values.get("Z_ENT") != Value("Leaf"))
                continue;
            const std::string uri = ObjectID {uuid, "Leaf", row}.uriRepresentation();
            const auto id = coordinator->managedObjectIDForURIRepresentation(uri);
            ASSERT_TRUE(id) << uri;
            const auto leaf = context->objectWithID(*id);
            ASSERT_TRUE(leaf) << uri;
            EXPECT_EQ(Value(leaf->stringValue("name").value_or("")), values.get("name"));
            break;
        }
    }
    EXPECT_GT(lossy, 10u);
    EXPECT_GT(dropping, 0u) << "no damage ever dropped a row that read";
    EXPECT_GT(rebuilding, 0u) << "no row was ever made again";
    EXPECT_GT(orphaned, 0u) << "no row was ever kept without its destination";
}

// A store whose last changes are only in its log, as a run that ended without closing it
// leaves it: the salvage reads each page as the log's last whole commit left it (a page whose
// copy in the file is damaged is whole there), its last commit too when that is whole, and
// leaves out a commit the log lost the end of, or whose frame was written over, as SQLite does.
TEST(StoreSalvage, ReadsThePagesAsTheLogsLastCommitLeftThem)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& log)> damage; // of the log's last commit
    } cases[] = {
        {"the log whole", nullptr},
        {"the last frame lost",
         [](const std::string& log) { std::filesystem::resize_file(log, std::filesystem::file_size(log) - (24 + 4096)); }},
        {"a frame written over",
         [](const std::string& log) { ASSERT_TRUE(test::overwriteBytes(log, off_t(std::filesystem::file_size(log)) - 2000, "x")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder folder("vistel-salvage");
        const std::string damaged = folder / "damaged";
        writeStore(damaged);
        ASSERT_TRUE(test::leaveInLog(damaged, "INSERT INTO Word(Z_ENT, text) VALUES('Word', 'from the log');"
                                              "UPDATE Node SET name='renamed in the log' WHERE Z_PK=5; DELETE FROM Label WHERE Z_PK=2"));
        ASSERT_TRUE(test::leaveInLog(damaged, "INSERT INTO Word(Z_ENT, text) VALUES('Word', 'lost with its commit')"));
        if (c.damage)
            c.damage(damaged + "-wal");
        // What SQLite reads of the file and its log; the same, carried into a copy of the file.
        const std::string whole = folder / "whole";
        std::filesystem::copy_file(damaged, whole);
        std::filesystem::copy_file(damaged + "-wal", whole + "-wal");
        const std::map<std::string, Rows> before = allRows(whole);
        ASSERT_EQ(before.at("Word").size(), c.damage ? 7u : 8u);
        ASSERT_EQ(before.at("Node").at(5).get("name"), Value("renamed in the log"));
        test::checkpointIntoFile(whole);
        std::filesystem::remove(whole + "-wal");

        // In the file: the word page, whose later copy is in the log, and a page of labels the
        // log does not hold.
        const std::vector<long long> wordPages = test::pagesOf(whole, "Word");
        const long long labels = test::pagesOf(whole, "Label", "leaf").back();
        ASSERT_EQ(wordPages.size(), 1u);
        ASSERT_TRUE(test::damagePage(damaged, wordPages[0]));
        ASSERT_TRUE(test::damagePage(damaged, labels));
        const std::string log = test::storeFileBytes(damaged + "-wal");

        SalvageReport report;
        ErrorRecord error;
        const std::string salvaged = folder / "salvaged";
        ASSERT_TRUE(salvageStore(model(), damaged, salvaged, report, &error, rules()))
            << error.description();
        EXPECT_TRUE(test::storeFileBytes(damaged + "-wal") == log) << "the log was written";
        const Expected expected = expectedSalvage(whole, {labels}, before);
        ASSERT_FALSE(expected.lost.empty());
        const std::map<std::string, Rows> after = allRows(salvaged);
        for (const char* table : tables) {
            SCOPED_TRACE(table);
            EXPECT_EQ(after.count(table) ? after.at(table) : Rows(), expected.rows.count(table) ? expected.rows.at(table) : Rows());
            EXPECT_EQ(report.lost.count(table) ? report.lost.at(table) : Rows(),
                      expected.lost.count(table) ? expected.lost.at(table) : Rows());
        }
    }
}

// A store written by a program that left freed pages as they were (no secure delete), whose
// header with its list of free pages is lost: the rows deleted, whose pages were freed, do not
// come back, nor old copies of rows written again elsewhere, also with a leaf of the table
// damaged.
TEST(StoreSalvage, AFreedPageIsNotALiveOne)
{
    for (const bool leafDamaged : {false, true}) {
        SCOPED_TRACE(leafDamaged ? "a leaf of the table damaged too" : "the header alone");
        test::TemporaryFolder folder("vistel-salvage");
        const std::string damaged = folder / "damaged";
        writeStore(damaged);
        {
            Connection file(damaged, SQLITE_OPEN_READWRITE);
            ASSERT_EQ(sqlite3_exec(file.db,
                                   "PRAGMA secure_delete=OFF;"
                                   // The labels of half the leaves and their sub-labels: whole pages freed.
                                   "DELETE FROM Label WHERE up IN (SELECT Z_PK FROM Label WHERE node BETWEEN 100 AND 250);"
                                   "DELETE FROM Label WHERE node BETWEEN 100 AND 250;"
                                   // Rows written again elsewhere: their old copies stay on freed pages.
                                   "UPDATE Label SET value = 'changed ' || value || printf('%.300c', '.') WHERE node = 1 OR node = 3;",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        test::checkpointIntoFile(damaged);
        ASSERT_GT(number(damaged, "PRAGMA freelist_count"), 3);
        std::map<std::string, Rows> before = allRows(damaged);
        ASSERT_TRUE(test::overwriteBytes(damaged, 0, std::string(16, '\xA5')));
        if (leafDamaged) {
            const std::string copy = folder / "copy";
            std::filesystem::copy_file(damaged, copy);
            ASSERT_TRUE(test::overwriteBytes(copy, 0, std::string("SQLite format 3", 16)));
            const std::vector<long long> leaves = test::pagesOf(copy, "Label", "leaf");
            ASSERT_GT(leaves.size(), 2u);
            ASSERT_TRUE(test::damagePage(damaged, leaves.back()));
            // What SQLite still reads of the labels by their row id, the damaged page written over.
            ASSERT_TRUE(test::damagePage(copy, leaves.back()));
            before["Label"] = readByRowID(copy, before)["Label"];
        }

        SalvageReport report;
        ErrorRecord error;
        const std::string salvaged = folder / "salvaged";
        ASSERT_TRUE(salvageStore(model(), damaged, salvaged, report, &error, rules()))
            << error.description();
        const std::map<std::string, Rows> after = allRows(salvaged);
        const Rows& labels = after.count("Label") ? after.at("Label") : Rows();
        for (const auto& [row, values] : labels) {
            if (report.rebuilt["Label"].contains(row))
                continue; // made again from its indexes
            EXPECT_TRUE(before.at("Label").count(row)) << "label " << row << " came back: " << values.description();
            if (before.at("Label").count(row)) {
                EXPECT_EQ(values, before.at("Label").at(row)) << "label " << row;
            }
        }
        if (!leafDamaged) {
            EXPECT_EQ(labels.size(), before.at("Label").size());
        }
        EXPECT_EQ(after.at("Node"), before.at("Node"));
    }
}

// What the store deletes it writes over: nothing of a deleted row stays in the file for a salvage
// to take for a live one.
TEST(StoreSalvage, WhatTheStoreDeletesIsWrittenOver)
{
    test::TemporaryFolder folder("vistel-salvage");
    const std::string path = folder / "store";
    writeStore(path); // deletes the last three leaves, and their labels
    ASSERT_EQ(number(path, "SELECT count(*) FROM Node WHERE name='leaf 319'"), 0);
    const std::string bytes = test::storeFileBytes(path);
    for (const char* deleted : {"leaf 319", "sub-label of 318", "label of 317"})
        EXPECT_EQ(bytes.find(deleted), std::string::npos) << deleted;
    EXPECT_NE(bytes.find("leaf 316"), std::string::npos);
}

// A store kept elsewhere behind a link at its name is salvaged through the link, as its open
// reached it; its log is read only when it is a regular file at its own name: a log behind a link
// is no log of the store's. Neither file behind the links is written. Something at the name that
// is no regular file (a FIFO) is refused without being waited on.
TEST(StoreSalvage, FollowsALinkToTheStoreButNotToItsLog)
{
    struct Case {
        const char* what;
        bool logBehindLink;
        bool logRead;
    } cases[] = {
        {"the store behind a link, its log at its own name", false, true},
        {"the store and its log behind links", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder folder("vistel-salvage");
        std::filesystem::create_directory(folder / "elsewhere");
        const std::string real = folder / "elsewhere/store";
        writeStore(real);
        const std::map<std::string, Rows> inFile = allRows(real);
        ASSERT_TRUE(test::leaveInLog(real, "INSERT INTO Word(Z_ENT, text) VALUES('Word', 'from the log')"));
        // What SQLite reads of the file with its log, in a copy of both.
        const std::string whole = folder / "whole";
        std::filesystem::copy_file(real, whole);
        std::filesystem::copy_file(real + "-wal", whole + "-wal");
        const std::map<std::string, Rows> withLog = allRows(whole);
        ASSERT_NE(withLog.at("Word"), inFile.at("Word"));
        const std::string fileBytes = test::storeFileBytes(real), logBytes = test::storeFileBytes(real + "-wal");

        const std::string damaged = folder / "damaged";
        std::filesystem::create_symlink(real, damaged);
        if (c.logBehindLink)
            std::filesystem::create_symlink(real + "-wal", damaged + "-wal");
        else
            std::filesystem::copy_file(real + "-wal", damaged + "-wal");
        SalvageReport report;
        ErrorRecord error;
        const std::string salvaged = folder / "salvaged";
        ASSERT_TRUE(salvageStore(model(), damaged, salvaged, report, &error, rules())) << error.description();
        const std::map<std::string, Rows> after = allRows(salvaged);
        for (const char* table : tables) {
            SCOPED_TRACE(table);
            EXPECT_EQ(after.count(table) ? after.at(table) : Rows(), (c.logRead ? withLog : inFile).at(table));
        }
        EXPECT_TRUE(test::storeFileBytes(real) == fileBytes) << "the file behind the link was written";
        EXPECT_TRUE(test::storeFileBytes(real + "-wal") == logBytes) << "the log behind the link was written";
    }

    test::TemporaryFolder folder("vistel-salvage");
    const std::string fifo = folder / "damaged";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SalvageReport report;
    ErrorRecord error;
    EXPECT_FALSE(salvageStore(model(), fifo, folder / "salvaged", report, &error, rules()));
    EXPECT_EQ(error.code, FileReadCorruptFileError);
    EXPECT_FALSE(report.readable);
    EXPECT_FALSE(std::filesystem::exists(folder / "salvaged"));
}

// A page whose cell pointer leads into the page's own header, its list of cell pointers, or the
// file's header on the first page is no b-tree page; the same page with the pointer at its cell
// is.
TEST(StorePages, ACellPointerIntoThePagesHeaderIsRefused)
{
    constexpr std::size_t Size = 4096;
    struct Case {
        const char* what;
        bool firstPage;
        std::size_t pointer; // where the cell pointer leads, from the page's start
        bool reads;
    } cases[] = {
        {"the cell", false, Size - 16, true},
        {"the page's header", false, 2, false},
        {"the list of cell pointers", false, 8, false},
        {"the cell, on the first page", true, Size - 16, true},
        {"the file's header", true, 40, false},
        {"the first page's own header", true, 102, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string page(Size, '\0');
        const std::size_t at = c.firstPage ? 100 : 0;
        auto put16 = [&](std::size_t offset, std::size_t value) {
            page[offset] = char(value >> 8);
            page[offset + 1] = char(value & 0xff);
        };
        page[at] = char(BTreePage::TableLeaf);
        put16(at + 3, 1);         // one cell
        put16(at + 5, Size - 16); // where the cells start
        put16(at + 8, c.pointer);
        // The cell: a payload of 3 bytes, row id 7, a record of one text field of one byte.
        const char cell[] = {3, 7, 2, 15, 'x'};
        page.replace(Size - 16, sizeof cell, cell, sizeof cell);
        BTreePage read;
        EXPECT_EQ(readBTreePage(page, c.firstPage, Size, read), c.reads);
        if (c.reads) {
            ASSERT_EQ(read.cells.size(), 1u);
            EXPECT_EQ(read.cells[0].rowID, 7);
        }
    }
}
