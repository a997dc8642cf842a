// Reading a store file without writing it: the read-only connection the salvage of a damaged
// store reads it through, and the salvage into a new one.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "Platform/Log.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSQL.h"
#include "Platform/ProcessesUsingPath.h"

namespace vistel::store {

namespace {

// A path as the path of an SQLite URI.
std::string uriPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || std::string_view("/._~-").find(c) != std::string_view::npos) {
            text += c;
        } else {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
    }
    return text;
}

// A read-only connection by `uri` whose schema could be read; null with SQLite's message and
// code.
sqlite3* openReadingSchema(const std::string& uri, std::string& why, int& code)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr)
        == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_stmt* stmt = nullptr;
        const bool read = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        if (read)
            return db;
    }
    why = db ? sqlite3_errmsg(db) : "out of memory";
    code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    sqlite3_close_v2(db);
    return nullptr;
}

// A prepared statement, finalised when it goes; `ok` tells whether it could be prepared.
class Query {
public:
    Query(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Query() { sqlite3_finalize(stmt_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    void reset()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Runs `query` (bound already) and hands each row to `onRow`; true when it ran to its end,
// false at the first row that could not be read.
template <class OnRow>
bool eachRow(Query& query, OnRow&& onRow)
{
    if (!query.ok())
        return false;
    for (;;) {
        const int rc = sqlite3_step(query.get());
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            return false;
        onRow(query.get());
    }
}

// A column of the row as a value (null for none).
Value columnValue(sqlite3_stmt* row, int column)
{
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(row, column)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(row, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
        return Value(std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, column))));
    }
    default: return Value();
    }
}

// Copies what reads of a damaged store's rows into a new store (both of one model), within the
// new store's open transaction.
class Salvage {
public:
    Salvage(const ObjectModel& model, sqlite3* from, sqlite3* to, SalvageReport& report)
        : model_(model), from_(from), to_(to), report_(report)
    {
    }

    // A write to the new store failed: nothing of it may be kept.
    bool failed() const { return failed_; }

    // The store's identity and whatever else its metadata holds.
    void copyMetadata()
    {
        Query read(from_, "SELECT key, value FROM Z_METADATA");
        Query write(to_, "INSERT OR REPLACE INTO Z_METADATA(key, value) VALUES(?1, ?2)");
        eachRow(read, [&](sqlite3_stmt* row) {
            if (sqlite3_column_type(row, 0) == SQLITE_NULL)
                return;
            sqlite3_bind_value(write.get(), 1, sqlite3_column_value(row, 0));
            sqlite3_bind_value(write.get(), 2, sqlite3_column_value(row, 1));
            failed_ = failed_ || sqlite3_step(write.get()) != SQLITE_DONE;
            write.reset();
        });
    }

    void copyTable(const ObjectModel::Table& table)
    {
        std::string columns = "Z_PK, Z_ENT", values = "?1, ?2";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            columns += ", " + quoted(table.columns[i]);
            values += ", ?" + std::to_string(i + 3);
        }
        const std::string select = "SELECT " + columns + " FROM " + quoted(table.name);
        Query insert(to_, "INSERT OR IGNORE INTO " + quoted(table.name) + "(" + columns + ") VALUES(" + values + ")");
        if (!insert.ok()) {
            failed_ = true;
            return;
        }
        std::set<std::string, std::less<>> entities;
        for (const auto& [name, entity] : model_.entities())
            if (entity.table == table.name && !entity.isAbstract)
                entities.insert(name);
        const int columnCount = static_cast<int>(table.columns.size()) + 2;
        std::size_t& copied = report_.copied[table.name];
        std::int64_t& highest = highestRow_[table.name];

        // A row read: copied when it is one of the table's, else lost.
        auto take = [&](sqlite3_stmt* row) {
            const std::int64_t rowID = sqlite3_column_int64(row, 0);
            highest = std::max(highest, rowID);
            const auto* entity = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
            if (sqlite3_column_type(row, 0) != SQLITE_INTEGER || !entity || !entities.contains(std::string_view(entity))) {
                report_.lost[table.name][rowID] = knownColumns(table, row);
                return;
            }
            for (int c = 0; c < columnCount; ++c)
                sqlite3_bind_value(insert.get(), c + 1, sqlite3_column_value(row, c));
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                failed_ = true;
            else if (sqlite3_changes(to_) > 0)
                ++copied;
            insert.reset();
        };

        // In row-id order from the first row up to the damage, then from the last one down to it.
        std::int64_t low = 0;
        Query ascending(from_, select + " WHERE Z_PK > ?1 ORDER BY Z_PK");
        sqlite3_bind_int64(ascending.get(), 1, low);
        if (eachRow(ascending, [&](sqlite3_stmt* row) {
                take(row);
                low = sqlite3_column_int64(row, 0);
            }))
            return;
        std::int64_t high = std::numeric_limits<std::int64_t>::max();
        Query descending(from_, select + " WHERE Z_PK > ?1 ORDER BY Z_PK DESC");
        sqlite3_bind_int64(descending.get(), 1, low);
        eachRow(descending, [&](sqlite3_stmt* row) {
            take(row);
            high = sqlite3_column_int64(row, 0);
        });
        // The rows between, one by one, by the row ids the indexes still hold.
        Query one(from_, select + " WHERE Z_PK = ?1");
        for (auto& [rowID, known] : indexedRowsBetween(table, low, high)) {
            highest = std::max(highest, rowID);
            sqlite3_bind_int64(one.get(), 1, rowID);
            if (one.ok() && sqlite3_step(one.get()) == SQLITE_ROW)
                take(one.get());
            else
                report_.lost[table.name][rowID] = std::move(known);
            one.reset();
        }
    }

    // Drops the rows whose to-one leads to a row that is not there when the relationship's
    // inverse cascades, until none is left; clears the other such links.
    void dropRowsLeadingNowhere()
    {
        struct Link {
            const ObjectModel::Table* table;
            std::string column;
            std::string destination; // table
            bool cascades;
        };
        std::vector<Link> links;
        for (const auto& [name, entity] : model_.entities())
            for (const ObjectModel::Property& property : entity.properties) {
                if (property.isAttribute || property.column < 0 || property.relationship->toMany)
                    continue;
                const ObjectModel::Table* table = model_.table(entity.table);
                const ObjectModel::Entity* destination = model_.entity(property.relationship->destination);
                if (!table || !destination)
                    continue;
                const ObjectModel::Property* inverse = destination->property(property.relationship->inverse);
                const std::string& column = table->columns[static_cast<std::size_t>(property.column)];
                if (std::any_of(links.begin(), links.end(), [&](const Link& l) { return l.table == table && l.column == column; }))
                    continue;
                links.push_back({table, column, destination->table,
                                 inverse && inverse->relationship && inverse->relationship->deleteRule == DeleteRule::Cascade});
            }
        for (bool dropped = true; dropped && !failed_;) {
            dropped = false;
            for (const Link& link : links) {
                const std::string where = " WHERE " + quoted(link.column) + " IS NOT NULL AND " + quoted(link.column)
                    + " NOT IN (SELECT Z_PK FROM " + quoted(link.destination) + ")";
                if (!link.cascades) {
                    Query leading(to_, "SELECT Z_PK, " + quoted(link.column) + " FROM " + quoted(link.table->name) + where);
                    auto& cleared = report_.cleared[link.table->name];
                    if (!eachRow(leading,
                                 [&](sqlite3_stmt* row) {
                                     cleared[sqlite3_column_int64(row, 0)].set(link.column, columnValue(row, 1));
                                 })
                        || !execute(to_, ("UPDATE " + quoted(link.table->name) + " SET " + quoted(link.column) + "=NULL"
                                          + where)
                                             .c_str()))
                        failed_ = true;
                    continue;
                }
                std::string columns = "Z_PK, Z_ENT";
                for (const std::string& column : link.table->columns)
                    columns += ", " + quoted(column);
                Query leading(to_, "SELECT " + columns + " FROM " + quoted(link.table->name) + where);
                auto& lost = report_.lost[link.table->name];
                if (!eachRow(leading, [&](sqlite3_stmt* row) { lost[sqlite3_column_int64(row, 0)] = knownColumns(*link.table, row); })
                    || !execute(to_, ("DELETE FROM " + quoted(link.table->name) + where).c_str())) {
                    failed_ = true;
                    return;
                }
                const auto removed = static_cast<std::size_t>(sqlite3_changes(to_));
                report_.copied[link.table->name] -= std::min(removed, report_.copied[link.table->name]);
                dropped = dropped || removed > 0;
            }
        }
    }

    // Each table's sequence goes past every row id the damaged store handed out, so that no
    // identifier of a lost row names a new object.
    void keepSequences()
    {
        Query read(from_, "SELECT seq FROM sqlite_sequence WHERE name=?1");
        for (auto& [name, highest] : highestRow_) {
            sqlite3_bind_text(read.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (read.ok() && sqlite3_step(read.get()) == SQLITE_ROW)
                highest = std::max(highest, static_cast<std::int64_t>(sqlite3_column_int64(read.get(), 0)));
            read.reset();
            for (const char* sql : {"UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq<?2",
                                    "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                    "(SELECT 1 FROM sqlite_sequence WHERE name=?1)"}) {
                Query write(to_, sql);
                sqlite3_bind_text(write.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(write.get(), 2, highest);
                failed_ = failed_ || !write.ok() || sqlite3_step(write.get()) != SQLITE_DONE;
            }
        }
    }

private:
    // The columns of a row read whole, data left out.
    static Value knownColumns(const ObjectModel::Table& table, sqlite3_stmt* row)
    {
        Value known = Value::dictionary();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            Value value = columnValue(row, static_cast<int>(i) + 2);
            if (table.columnTypes[i] != AttributeType::Data && !value.isNull())
                known.set(table.columns[i], std::move(value));
        }
        return known;
    }

    // The row ids strictly between `low` and `high` the table's indexes hold, with the indexed
    // columns of each. Each index is read from both ends up to its own damage.
    std::map<std::int64_t, Value> indexedRowsBetween(const ObjectModel::Table& table, std::int64_t low, std::int64_t high)
    {
        std::map<std::int64_t, Value> rows;
        for (const std::vector<std::string>& columns : table.indexes) {
            std::string list, ascending, descending;
            for (const std::string& column : columns) {
                list += quoted(column) + ", ";
                ascending += quoted(column) + ", ";
                descending += quoted(column) + " DESC, ";
            }
            const std::string select = "SELECT " + list + "Z_PK FROM " + quoted(table.name) + " INDEXED BY "
                + quoted(indexName(table.name, columns)) + " ORDER BY ";
            const int rowColumn = static_cast<int>(columns.size());
            auto note = [&](sqlite3_stmt* row) {
                const std::int64_t rowID = sqlite3_column_int64(row, rowColumn);
                if (rowID <= low || rowID >= high)
                    return;
                Value& known = rows[rowID];
                if (known.isNull())
                    known = Value::dictionary();
                for (int i = 0; i < rowColumn; ++i)
                    if (Value value = columnValue(row, i); !value.isNull())
                        known.set(columns[static_cast<std::size_t>(i)], std::move(value));
            };
            Query forward(from_, select + ascending + "Z_PK");
            if (!eachRow(forward, note)) {
                Query backward(from_, select + descending + "Z_PK DESC");
                eachRow(backward, note);
            }
        }
        return rows;
    }

    const ObjectModel& model_;
    sqlite3* from_;
    sqlite3* to_;
    SalvageReport& report_;
    std::map<std::string, std::int64_t> highestRow_; // by table: the highest row id met
    bool failed_ = false;
};

} // namespace

StoreReading::StoreReading(const std::string& path, std::string& why, int& code) : path_(path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        why = "not a regular file"; // SQLite would wait for good on a FIFO
        code = SQLITE_CANTOPEN;
        return;
    }
    for (const char* suffix : sideFile::SQLite) {
        struct stat side {};
        if (::lstat((path + suffix).c_str(), &side) != 0 && errno == ENOENT)
            made_.push_back(path + suffix);
    }
    // Without a log there is nothing but the file to read: it is read as a file nobody
    // changes, so that SQLite makes no log or index beside it (in a folder that may not allow
    // it). A log is read through its index, which SQLite may have to make.
    const std::string uri = "file:" + uriPath(path);
    struct stat log {};
    const bool logged = ::lstat((path + sideFile::Log).c_str(), &log) == 0 && S_ISREG(log.st_mode) && log.st_size > 0;
    db_ = openReadingSchema(uri + (logged ? "?mode=ro" : "?immutable=1"), why, code);
    if (!db_)
        close();
}

void StoreReading::close()
{
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (made_.empty())
        return;
    const bool inUse = storeInUse(path_);
    for (const std::string& side : made_) {
        struct stat info {};
        if (::lstat(side.c_str(), &info) != 0)
            continue;
        if (inUse || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            ZovLog("StoreReading: " + side + " was made while the store was read, and stays: "
                   + (inUse ? "the store is in use" : "it is no file of this user's"));
        else if (::unlink(side.c_str()) != 0)
            ZovLog("StoreReading: " + side + " was made while the store was read, and cannot be removed: "
                   + std::strerror(errno));
    }
    made_.clear();
}

bool storeInUse(const std::string& path)
{
    for (const std::string& file : {path, path + sideFile::LogIndex}) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && !lockHolders(info).empty())
            return true;
    }
    return false;
}

bool PersistentStoreCoordinator::salvageStore(Ref<ObjectModel> model, const std::string& damagedPath,
                                              const std::string& path, SalvageReport& report, ErrorRecord* error)
{
    report = {};
    std::string why;
    int code = 0;
    StoreReading from(damagedPath, why, code);
    int version = -1;
    if (from) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(from.get(), "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            version = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        if (version != model->version())
            why = "no store of version " + std::to_string(model->version());
    }
    if (version != model->version()) {
        if (error)
            *error = makeError(FileReadCorruptFileError, "The damaged store cannot be read: " + why, damagedPath, why);
        return false;
    }
    // Damage is found where a cell does not fit its page, before it is read as a row.
    execute(from.get(), "PRAGMA cell_size_check=ON");
    report.readable = true;

    Ref<PersistentStoreCoordinator> coordinator = create(model);
    if (!coordinator->addSQLiteStore(path, error))
        return false;
    sqlite3* to = coordinator->db_;
    Salvage salvage(*model, from.get(), to, report);
    if (execute(to, "BEGIN IMMEDIATE")) {
        salvage.copyMetadata();
        for (const auto& [name, table] : model->tables())
            salvage.copyTable(table);
        salvage.dropRowsLeadingNowhere();
        salvage.keepSequences();
        // Written whole and closed here: its first open need not read every page.
        if (!salvage.failed() && markSession(to, SessionEnded) && execute(to, "COMMIT")) {
            // The last connection's close copies the log into the file and removes it.
            coordinator->close();
            struct stat log {};
            if (::stat((path + sideFile::Log).c_str(), &log) != 0) {
                if (!writeEndedRecord(path)) // its first open then checks every page
                    ZovLog("salvageStore: the end of the salvage could not be recorded beside " + path);
                return true;
            }
            if (error)
                *error = makeError(PersistentStoreSaveError, "The salvaged store kept its log", path);
            return false;
        }
    }
    if (error)
        *error = makeError(PersistentStoreSaveError, std::string("The salvaged store could not be written: ") + sqlite3_errmsg(to),
                           path, sqlite3_errmsg(to));
    execute(to, "ROLLBACK");
    coordinator->close();
    return false;
}

} // namespace vistel::store
