// The salvage of a damaged store into a new one, from its pages read one by one (StorePages.h).

#include "Platform/ObjectStore/StoreSalvage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Platform/Log.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StorePages.h"
#include "Platform/ObjectStore/StoreSQL.h"
#include "Platform/ObjectStore/StoreSession.h"
#include "Platform/ObjectStore/StoreSideFiles.h"

namespace vistel::store {

namespace {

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

// A text as an SQL string literal.
std::string literal(std::string_view text)
{
    std::string quotedText = "'";
    for (const char c : text) {
        if (c == '\'')
            quotedText += '\'';
        quotedText += c;
    }
    return quotedText + "'";
}

// A field of a record as the value an SQLite statement takes.
void bindField(sqlite3_stmt* stmt, int index, const RecordField& field)
{
    switch (field.kind) {
    case RecordField::Kind::Integer: sqlite3_bind_int64(stmt, index, field.integer); break;
    case RecordField::Kind::Real: sqlite3_bind_double(stmt, index, field.real); break;
    case RecordField::Kind::Text:
        sqlite3_bind_text(stmt, index, field.bytes.data(), static_cast<int>(field.bytes.size()), SQLITE_TRANSIENT);
        break;
    case RecordField::Kind::Blob:
        sqlite3_bind_blob(stmt, index, field.bytes.data(), static_cast<int>(field.bytes.size()), SQLITE_TRANSIENT);
        break;
    case RecordField::Kind::Null: sqlite3_bind_null(stmt, index); break;
    }
}

// A field of a record as a value of a report (null for none).
Value fieldValue(const RecordField& field)
{
    switch (field.kind) {
    case RecordField::Kind::Integer: return Value(static_cast<long long>(field.integer));
    case RecordField::Kind::Real: return Value(field.real);
    case RecordField::Kind::Text:
    case RecordField::Kind::Blob: return Value(field.bytes);
    case RecordField::Kind::Null: break;
    }
    return Value();
}

// Whether a field of an index and the column of a row hold the same value (numbers by value).
bool sameValue(const RecordField& field, sqlite3_stmt* row, int column)
{
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return (field.kind == RecordField::Kind::Integer || field.kind == RecordField::Kind::Real)
            && (field.kind == RecordField::Kind::Integer ? double(field.integer) : field.real) == sqlite3_column_double(row, column)
            && (field.kind == RecordField::Kind::Real || field.integer == sqlite3_column_int64(row, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
        return (field.kind == RecordField::Kind::Text || field.kind == RecordField::Kind::Blob)
            && field.bytes == std::string_view(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(row, column)));
    }
    default: return field.isNull();
    }
}

// Copies what reads of a damaged store file's pages into a new store of the same model, within
// the new store's open transaction. The rows of a table are known by their shape: a record of as
// many fields as the table has columns (a row written before the columns its sub-entities add
// were added to the file lacks those: they are read as empty), the first (the row id's place)
// empty, the second an entity of the table; the store's metadata and SQLite's sequences and
// schema by theirs.
class Salvage {
public:
    Salvage(const ObjectModel& model, const StoreFilePages& pages, SalvageReport& report, const SalvageRules& rules)
        : pages_(pages), report_(report), rules_(rules)
    {
        for (const auto& [name, table] : model.tables()) {
            for (const auto& [entityName, entity] : model.entities())
                if (entity.table == name && !entity.isAbstract)
                    entityTable_[entityName] = tables_.size();
            tables_.push_back(&table);
        }
        metadata_ = tables_.size();
        sequence_ = metadata_ + 1;
        schema_ = metadata_ + 2;
        rows_.resize(tables_.size());
        for (std::size_t t = 0; t < tables_.size(); ++t)
            rows_[t].columnLinks.assign(tables_[t]->columns.size(), npos);
        for (const auto& [name, entity] : model.entities())
            for (const ObjectModel::Property& property : entity.properties) {
                if (property.isAttribute || property.column < 0 || property.relationship->toMany)
                    continue;
                const ObjectModel::Entity* destination = model.entity(property.relationship->destination);
                const std::size_t table = tableNumber(entity.table);
                if (!destination || table == npos)
                    continue;
                const std::string& column = tables_[table]->columns[std::size_t(property.column)];
                const bool kept = rules.keptWithoutDestination.contains(std::pair(name, property.name));
                const auto same = std::find_if(links_.begin(), links_.end(),
                                               [&](const Link& l) { return l.table == table && l.column == column; });
                if (same != links_.end()) {
                    same->kept = same->kept || kept;
                    continue;
                }
                const ObjectModel::Property* inverse = destination->property(property.relationship->inverse);
                links_.push_back({table, column, tableNumber(destination->table),
                                  inverse && inverse->relationship && inverse->relationship->deleteRule == DeleteRule::Cascade,
                                  kept});
                rows_[table].columnLinks[std::size_t(property.column)] = tableNumber(destination->table);
            }
    }

    // Reads every page once: which are pages of rows, of which table, and which are pages of
    // indexes, in which trees. Answers whether rows of the model or its metadata were found.
    bool readPages()
    {
        const std::uint32_t count = pages_.pageCount();
        pageTable_.assign(std::size_t(count) + 1, npos);
        indexPage_.assign(std::size_t(count) + 1, false);
        tree_.resize(std::size_t(count) + 1);
        for (std::uint32_t page = 0; page <= count; ++page)
            tree_[page] = page;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> below; // index pages and the pages under them
        std::string page;
        BTreePage read;
        std::vector<RecordField> fields;
        std::size_t columns = 0;
        bool found = false;
        std::vector<bool> tablePage(std::size_t(count) + 1, false);
        std::map<std::uint32_t, std::vector<std::uint32_t>> tableInterior; // page -> the pages under it
        std::map<std::string, std::uint32_t> tableRoots;                   // the schema's rows read: table -> top page
        for (std::uint32_t number = 1; number <= count; ++number) {
            if (pages_.isFree(number) || !pages_.read(number, page) || !readBTreePage(page, number == 1, pages_.usableSize(), read))
                continue;
            if (read.isIndex()) {
                indexPage_[number] = true;
                for (const std::uint32_t child : read.children)
                    below.emplace_back(number, child);
                continue;
            }
            tablePage[number] = true;
            if (!read.isTableLeaf()) {
                tableInterior[number] = read.children;
                continue;
            }
            for (const PageCell& cell : read.cells)
                if (readRecord(cell.local, cell.payloadSize, fields, columns))
                    if (const std::size_t table = shapeOf(fields, columns); table != npos) {
                        pageTable_[number] = table;
                        found = found || table <= metadata_;
                        if (table != schema_)
                            break;
                        if (fields[0].bytes == "table" && fields[1].kind == RecordField::Kind::Text && fields[3].integer > 0)
                            tableRoots[fields[1].bytes] = std::uint32_t(std::min<std::int64_t>(fields[3].integer, count + 1));
                    }
        }
        for (const auto& [parent, child] : below)
            if (child <= count && indexPage_[child])
                tree_[treeOf(child)] = treeOf(parent);
        setAsideUnreachedLeaves(tablePage, tableInterior, tableRoots);
        return found;
    }

    // A page freed by the store keeps the rows it held (unless the store wrote over it), and,
    // when the file's header with its list of free pages is lost, reads as a live leaf: a row
    // deleted would come back, an older copy of a row could stand for the row. A table's tree
    // tells which of its leaves are live: those its top page (the schema's, else the one page
    // above its leaves no other page leads to) reaches. Where every page above its leaves reads,
    // a leaf of the table it does not reach is not read; where one does not, the leaves it
    // reaches are read first, so that of a row found twice the copy the tree holds is kept.
    void setAsideUnreachedLeaves(const std::vector<bool>& tablePage,
                                 const std::map<std::uint32_t, std::vector<std::uint32_t>>& interior,
                                 const std::map<std::string, std::uint32_t>& roots)
    {
        const std::uint32_t count = pages_.pageCount();
        reached_.assign(std::size_t(count) + 1, false);
        std::vector<bool> below(std::size_t(count) + 1, false);
        for (const auto& [parent, children] : interior)
            for (const std::uint32_t child : children)
                if (child <= count)
                    below[child] = true;
        for (std::size_t t = 0; t < tables_.size(); ++t) {
            // The tree's pages, down from its top; whether each page it leads to reads.
            std::uint32_t top = 0;
            if (const auto root = roots.find(tables_[t]->name); root != roots.end() && root->second <= count)
                top = root->second;
            std::vector<std::uint32_t> tops;
            if (top == 0) {
                for (const auto& [number, children] : interior)
                    if (!below[number] && std::any_of(children.begin(), children.end(), [&](std::uint32_t child) {
                            return child <= count && pageTable_[child] == t;
                        }))
                        tops.push_back(number);
                if (tops.size() != 1)
                    continue;
                top = tops.front();
            }
            if (!tablePage[top])
                continue;
            // Every leaf of a tree is as deep as the others: a page of it that does not read
            // where its leaves are was a leaf, and led nowhere; one above them may have led anywhere.
            std::vector<std::pair<std::uint32_t, std::size_t>> pending {{top, 0}}; // page, depth
            std::vector<bool> seen(std::size_t(count) + 1, false);
            std::vector<std::uint32_t> reached;
            std::optional<std::size_t> leafDepth;
            std::vector<std::size_t> unread; // the depths of the pages that do not read
            while (!pending.empty()) {
                const auto [number, depth] = pending.back();
                pending.pop_back();
                if (number > count || !tablePage[number]) {
                    unread.push_back(depth);
                    continue;
                }
                if (seen[number])
                    continue;
                seen[number] = true;
                reached.push_back(number);
                if (const auto children = interior.find(number); children != interior.end()) {
                    for (const std::uint32_t child : children->second)
                        pending.emplace_back(child, depth + 1);
                } else if (!leafDepth) {
                    leafDepth = depth;
                }
            }
            for (const std::uint32_t number : reached)
                reached_[number] = true;
            if (!leafDepth || std::any_of(unread.begin(), unread.end(), [&](std::size_t depth) { return depth != *leafDepth; }))
                continue;
            for (std::uint32_t number = 1; number <= count; ++number)
                if (pageTable_[number] == t && !seen[number])
                    pageTable_[number] = npos;
        }
    }

    // Copies the rows into `to` (whose transaction is open), then what the indexes hold of the
    // rows that could not be read, the rows made again from it, the links to lost rows, the
    // sequences.
    void copy(sqlite3* to)
    {
        to_ = to;
        copyRows();
        readIndexes();
        rebuildFromIndexes();
        reportUnread();
        dropRowsLeadingNowhere();
        keepSequences();
    }

    // A write to the new store failed: nothing of it may be kept.
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t npos = std::size_t(-1);

    // A to-one column and the table it leads to.
    struct Link {
        std::size_t table;
        std::string column;
        std::size_t destination;
        bool cascades; // the relationship back deletes the row with its destination
        bool kept;     // the rules keep the row when its destination could not be read
    };
    // What the indexes hold of a row that could not be read: each column an index holds.
    struct Unread {
        std::vector<std::optional<RecordField>> columns;
    };
    struct Rows {
        std::vector<std::int64_t> copied; // sorted once the copy ended
        std::map<std::int64_t, Unread> unread;
        std::int64_t highest = 0;                  // the highest row id met, read or named
        std::vector<std::size_t> columnLinks;      // by column: the table a to-one column leads to, or npos
    };

    std::size_t tableNumber(std::string_view name) const
    {
        for (std::size_t t = 0; t < tables_.size(); ++t)
            if (tables_[t]->name == name)
                return t;
        return npos;
    }

    std::uint32_t treeOf(std::uint32_t page)
    {
        while (tree_[page] != page)
            page = tree_[page] = tree_[tree_[page]];
        return page;
    }

    // The table whose rows have the shape of a record (of which `fields` are the first fields,
    // `columns` its number of fields); npos when it is none.
    std::size_t shapeOf(const std::vector<RecordField>& fields, std::size_t columns) const
    {
        using Kind = RecordField::Kind;
        if (fields.size() >= 2 && fields[0].isNull() && fields[1].kind == Kind::Text)
            if (const auto entity = entityTable_.find(fields[1].bytes); entity != entityTable_.end()) {
                const ObjectModel::Table& table = *tables_[entity->second];
                if (columns >= table.rootColumns + 2 && columns <= table.columns.size() + 2)
                    return entity->second;
            }
        if (columns == 5 && fields.size() >= 4 && fields[0].kind == Kind::Text && fields[2].kind == Kind::Text
            && fields[3].kind == Kind::Integer && (fields[0].bytes == "table" || fields[0].bytes == "index"))
            return schema_;
        if (columns == 2 && fields.size() == 2 && fields[0].kind == Kind::Text) {
            if (fields[1].kind == Kind::Integer && tableNumber(fields[0].bytes) != npos)
                return sequence_;
            if (fields[1].kind == Kind::Text || fields[1].kind == Kind::Null)
                return metadata_;
        }
        return npos;
    }

    // Whether a whole record of the table's shape holds values its columns can hold: row ids in
    // its to-one and integer columns, numbers in its real ones.
    bool fitsTable(std::size_t table, const std::vector<RecordField>& fields) const
    {
        using Kind = RecordField::Kind;
        const ObjectModel::Table& t = *tables_[table];
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            const Kind kind = fields[i + 2].kind;
            switch (t.columnTypes[i]) {
            case AttributeType::Integer:
            case AttributeType::Boolean:
                if (kind != Kind::Integer && kind != Kind::Null)
                    return false;
                break;
            case AttributeType::Real:
            case AttributeType::Date:
                if (kind != Kind::Integer && kind != Kind::Real && kind != Kind::Null)
                    return false;
                break;
            default: break;
            }
        }
        return true;
    }

    Unread& noteUnread(std::size_t table, std::int64_t rowID)
    {
        Rows& rows = rows_[table];
        rows.highest = std::max(rows.highest, rowID);
        Unread& unread = rows.unread[rowID];
        unread.columns.resize(tables_[table]->columns.size());
        return unread;
    }

    // A statement per table that inserts a row as read, unless its id is there already.
    std::vector<std::unique_ptr<Query>> rowInserts()
    {
        std::vector<std::unique_ptr<Query>> inserts;
        for (const ObjectModel::Table* table : tables_) {
            std::string columns = "Z_PK, Z_ENT", values = "?1, ?2";
            for (std::size_t i = 0; i < table->columns.size(); ++i) {
                columns += ", " + quoted(table->columns[i]);
                values += ", ?" + std::to_string(i + 3);
            }
            inserts.push_back(
                std::make_unique<Query>(to_, "INSERT OR IGNORE INTO " + quoted(table->name) + "(" + columns + ") VALUES(" + values + ")"));
            failed_ = failed_ || !inserts.back()->ok();
        }
        return inserts;
    }

    // The pages in the order their rows are copied: the leaves a table's tree reaches first, so
    // that of a row found twice, theirs is kept.
    std::vector<std::uint32_t> copyOrder() const
    {
        std::vector<std::uint32_t> order;
        for (const bool reached : {true, false})
            for (std::uint32_t number = 1; number <= pages_.pageCount(); ++number)
                if (reached_[number] == reached)
                    order.push_back(number);
        return order;
    }

    void copyRows()
    {
        const std::vector<std::unique_ptr<Query>> inserts = rowInserts();
        Query metadata(to_, "INSERT OR REPLACE INTO Z_METADATA(key, value) VALUES(?1, ?2)");
        failed_ = failed_ || !metadata.ok();
        std::string page, payload;
        BTreePage read;
        std::vector<RecordField> fields;
        std::size_t columns = 0;
        for (const std::uint32_t number : copyOrder()) {
            if (failed_)
                break;
            const std::size_t table = pageTable_[number];
            if (table == npos || !pages_.read(number, page) || !readBTreePage(page, number == 1, pages_.usableSize(), read))
                continue;
            for (const PageCell& cell : read.cells) {
                if (!readRecord(cell.local, cell.payloadSize, fields, columns) || shapeOf(fields, columns) != table
                    || (table < tables_.size() && cell.rowID <= 0))
                    continue; // not a row of the page's table (whose row ids start at 1)
                // A row whose overflow pages were written over is lost.
                if (!pages_.payload(cell, payload) || !readRecord(payload, cell.payloadSize, fields, columns)
                    || fields.size() != columns) {
                    if (table < tables_.size())
                        noteUnread(table, cell.rowID);
                    continue;
                }
                if (table < tables_.size()) {
                    // The columns added after the row was written are empty.
                    fields.resize(tables_[table]->columns.size() + 2);
                    if (!fitsTable(table, fields)) {
                        noteUnread(table, cell.rowID);
                        continue;
                    }
                }
                if (table < tables_.size()) {
                    copyRow(table, cell.rowID, fields, *inserts[table]);
                } else if (table == metadata_) {
                    identityRead_ = identityRead_ || fields[0].bytes == "uuid";
                    bindField(metadata.get(), 1, fields[0]);
                    bindField(metadata.get(), 2, fields[1]);
                    failed_ = failed_ || sqlite3_step(metadata.get()) != SQLITE_DONE;
                    metadata.reset();
                } else if (table == sequence_) {
                    std::int64_t& seq = sequenceRows_[fields[0].bytes];
                    seq = std::max(seq, fields[1].integer);
                } else if (table == schema_ && fields[0].bytes == "index" && fields[1].kind == RecordField::Kind::Text) {
                    indexRoots_[fields[1].bytes] = fields[3].integer;
                }
            }
        }
        keepIdentityNamedByRows();
        forgetUnreadCopiesOfCopiedRows();
    }

    // A row copied from one page and unread on another was kept.
    void forgetUnreadCopiesOfCopiedRows()
    {
        for (Rows& rows : rows_) {
            std::sort(rows.copied.begin(), rows.copied.end());
            rows.copied.erase(std::unique(rows.copied.begin(), rows.copied.end()), rows.copied.end());
            std::erase_if(rows.unread, [&](const auto& entry) {
                return std::binary_search(rows.copied.begin(), rows.copied.end(), entry.first);
            });
        }
    }

    // The store's identity, when the row that held it was lost, is the one the identifiers its
    // own rows keep name (the catalogue names categories so): the most of them.
    void keepIdentityNamedByRows()
    {
        const auto named = std::max_element(identities_.begin(), identities_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        if (identityRead_ || named == identities_.end())
            return;
        Query write(to_, "INSERT OR REPLACE INTO Z_METADATA(key, value) VALUES('uuid', ?1)");
        sqlite3_bind_text(write.get(), 1, named->first.c_str(), -1, SQLITE_TRANSIENT);
        failed_ = failed_ || !write.ok() || sqlite3_step(write.get()) != SQLITE_DONE;
    }

    void copyRow(std::size_t table, std::int64_t rowID, const std::vector<RecordField>& fields, Query& insert)
    {
        Rows& rows = rows_[table];
        rows.highest = std::max(rows.highest, rowID);
        for (const RecordField& field : fields)
            if (field.kind == RecordField::Kind::Text)
                if (const auto id = ObjectID::fromURIRepresentation(field.bytes); id && entityTable_.contains(id->entityName))
                    ++identities_[id->storeUUID];
        sqlite3_bind_int64(insert.get(), 1, rowID);
        for (std::size_t i = 1; i < fields.size(); ++i)
            bindField(insert.get(), int(i) + 1, fields[i]);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            failed_ = true;
        } else if (sqlite3_changes(to_) > 0) {
            ++report_.copied[tables_[table]->name];
            rows.copied.push_back(rowID);
        }
        insert.reset();
        // A row a link names was handed out, read or not.
        for (std::size_t i = 0; i < rows.columnLinks.size(); ++i)
            if (const std::size_t destination = rows.columnLinks[i];
                destination != npos && fields[i + 2].kind == RecordField::Kind::Integer)
                rows_[destination].highest = std::max(rows_[destination].highest, fields[i + 2].integer);
    }

    // Calls `entry` with the fields of each entry of the index pages given, until it answers false.
    template <class OnEntry>
    void eachEntry(const std::vector<std::uint32_t>& pages, OnEntry&& entry) const
    {
        std::string page, payload;
        BTreePage read;
        std::vector<RecordField> fields;
        std::size_t columns = 0;
        for (const std::uint32_t number : pages) {
            if (!pages_.read(number, page) || !readBTreePage(page, number == 1, pages_.usableSize(), read))
                continue;
            for (const PageCell& cell : read.cells)
                if (pages_.payload(cell, payload) && readRecord(payload, cell.payloadSize, fields, columns)
                    && fields.size() == columns && columns >= 2 && fields.back().kind == RecordField::Kind::Integer
                    && fields.back().integer > 0 && !entry(fields))
                    return;
        }
    }

    // The model's index of a table (by number) and its columns (by number).
    struct ModelIndex {
        std::size_t table;
        std::vector<std::size_t> columns;
        std::string name;
    };

    // The index a tree of index pages belongs to: the one the schema names at its top page, else
    // the one whose table's rows agree with the entries of the tree that name rows read.
    const ModelIndex* indexOfTree(std::uint32_t tree, const std::vector<std::uint32_t>& pages,
                                  const std::vector<ModelIndex>& indexes)
    {
        for (const ModelIndex& index : indexes)
            if (const auto root = indexRoots_.find(index.name); root != indexRoots_.end() && root->second > 0
                && root->second <= std::int64_t(pages_.pageCount()) && indexPage_[std::size_t(root->second)]
                && treeOf(std::uint32_t(root->second)) == tree)
                return &index;
        // Entries that hold a value (most rows of a table may hold none in an indexed column).
        constexpr std::size_t Sample = 64;
        std::vector<std::vector<RecordField>> sample;
        eachEntry(pages, [&](const std::vector<RecordField>& fields) {
            if (!std::all_of(fields.begin(), fields.end() - 1, [](const RecordField& field) { return field.isNull(); }))
                sample.push_back(fields);
            return sample.size() < Sample;
        });
        const ModelIndex* best = nullptr;
        std::size_t bestAgreeing = 0;
        for (const ModelIndex& index : indexes) {
            const ObjectModel::Table& table = *tables_[index.table];
            std::string select;
            for (const std::size_t column : index.columns)
                select += (select.empty() ? "" : ", ") + quoted(table.columns[column]);
            Query row(to_, "SELECT " + select + " FROM " + quoted(table.name) + " WHERE Z_PK=?1");
            std::size_t agreeing = 0, disagreeing = 0;
            for (const std::vector<RecordField>& fields : sample) {
                if (fields.size() != index.columns.size() + 1 || !row.ok())
                    continue;
                sqlite3_bind_int64(row.get(), 1, fields.back().integer);
                if (sqlite3_step(row.get()) == SQLITE_ROW)
                    for (std::size_t i = 0; i < index.columns.size(); ++i)
                        if (!fields[i].isNull() || sqlite3_column_type(row.get(), int(i)) != SQLITE_NULL)
                            ++(sameValue(fields[i], row.get(), int(i)) ? agreeing : disagreeing);
                row.reset();
            }
            if (agreeing > bestAgreeing && disagreeing * 10 <= agreeing) {
                best = &index;
                bestAgreeing = agreeing;
            }
        }
        return best;
    }

    // What the indexes hold of the rows that could not be read: each tree of index pages (whole,
    // or each part a damaged page above cut off) is known as one of the model's indexes, and its
    // entries that name a row not read tell that row's indexed columns.
    void readIndexes()
    {
        std::vector<ModelIndex> indexes;
        for (std::size_t t = 0; t < tables_.size(); ++t)
            for (const std::vector<std::string>& columns : tables_[t]->indexes) {
                ModelIndex index {t, {}, indexName(tables_[t]->name, columns)};
                for (const std::string& column : columns)
                    index.columns.push_back(std::size_t(tables_[t]->column(column)));
                indexes.push_back(std::move(index));
            }
        std::map<std::uint32_t, std::vector<std::uint32_t>> trees;
        for (std::uint32_t page = 1; page < indexPage_.size(); ++page)
            if (indexPage_[page])
                trees[treeOf(page)].push_back(page);
        for (const auto& [tree, pages] : trees) {
            const ModelIndex* index = indexOfTree(tree, pages, indexes);
            if (!index)
                continue; // the metadata's, or one of no table read
            Rows& rows = rows_[index->table];
            eachEntry(pages, [&](const std::vector<RecordField>& fields) {
                const std::int64_t rowID = fields.back().integer;
                if (fields.size() == index->columns.size() + 1
                    && !std::binary_search(rows.copied.begin(), rows.copied.end(), rowID)) {
                    Unread& unread = noteUnread(index->table, rowID);
                    for (std::size_t i = 0; i < index->columns.size(); ++i)
                        unread.columns[index->columns[i]] = fields[i];
                }
                return true;
            });
        }
    }

    // Whether a row of the new store leads to row `rowID` of table `table`.
    bool isLedTo(std::size_t table, std::int64_t rowID)
    {
        for (const Link& link : links_) {
            if (link.destination != table)
                continue;
            Query leading(to_, "SELECT 1 FROM " + quoted(tables_[link.table]->name) + " WHERE " + quoted(link.column) + "=?1 LIMIT 1");
            sqlite3_bind_int64(leading.get(), 1, rowID);
            if (leading.ok() && sqlite3_step(leading.get()) == SQLITE_ROW)
                return true;
        }
        return false;
    }

    // Rows that could not be read, made again from their indexes where the rules say that is
    // all they held, or where every column of their table is indexed.
    void rebuildFromIndexes()
    {
        for (std::size_t t = 0; t < tables_.size() && !failed_; ++t) {
            const ObjectModel::Table& table = *tables_[t];
            // Made again only where the row's entity is known: a table of one entity.
            std::vector<std::string> entities;
            for (const auto& [name, number] : entityTable_)
                if (number == t)
                    entities.push_back(name);
            std::vector<bool> indexed(table.columns.size(), false);
            for (const std::vector<std::string>& columns : table.indexes)
                for (const std::string& column : columns)
                    indexed[std::size_t(table.column(column))] = true;
            const bool everyColumn = std::all_of(indexed.begin(), indexed.end(), [](bool i) { return i; });
            const bool ledTo = rules_.rebuiltWhenLedTo.contains(table.name);
            if (entities.size() != 1 || (!everyColumn && !ledTo))
                continue;
            const std::string& entity = entities.front();
            std::string columns = "Z_PK, Z_ENT", values = "?1, ?2";
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                columns += ", " + quoted(table.columns[i]);
                values += ", ?" + std::to_string(i + 3);
            }
            Query insert(to_, "INSERT OR IGNORE INTO " + quoted(table.name) + "(" + columns + ") VALUES(" + values + ")");
            Rows& rows = rows_[t];
            // Made again, a row may lead to another that is then led to.
            for (bool more = true; more && !failed_;) {
                more = false;
                for (auto it = rows.unread.begin(); it != rows.unread.end() && !failed_;) {
                    const auto& known = it->second.columns;
                    bool whole = true;
                    for (std::size_t i = 0; i < known.size(); ++i)
                        whole = whole && (!indexed[i] || known[i].has_value());
                    if (!whole || (!everyColumn && !isLedTo(t, it->first))) {
                        ++it;
                        continue;
                    }
                    sqlite3_bind_int64(insert.get(), 1, it->first);
                    sqlite3_bind_text(insert.get(), 2, entity.c_str(), -1, SQLITE_TRANSIENT);
                    for (std::size_t i = 0; i < known.size(); ++i)
                        bindField(insert.get(), int(i) + 3, known[i].value_or(RecordField()));
                    failed_ = insert.ok() ? sqlite3_step(insert.get()) != SQLITE_DONE : true;
                    insert.reset();
                    report_.rebuilt[table.name].insert(it->first);
                    rows.copied.insert(std::lower_bound(rows.copied.begin(), rows.copied.end(), it->first), it->first);
                    it = rows.unread.erase(it);
                    more = true;
                }
            }
        }
    }

    // The rows that could not be read, with what the indexes hold of them, data left out.
    void reportUnread()
    {
        for (std::size_t t = 0; t < tables_.size(); ++t) {
            const ObjectModel::Table& table = *tables_[t];
            for (const auto& [rowID, unread] : rows_[t].unread) {
                Value known = Value::dictionary();
                for (std::size_t i = 0; i < unread.columns.size(); ++i)
                    if (unread.columns[i] && !unread.columns[i]->isNull() && table.columnTypes[i] != AttributeType::Data)
                        known.set(table.columns[i], fieldValue(*unread.columns[i]));
                report_.lost[table.name][rowID] = std::move(known);
            }
        }
    }

    // Drops the rows whose to-one leads to a row that is not there when the relationship's
    // inverse cascades, until none is left, but keeps those the rules keep whose destination
    // could not be read; clears the other such links.
    void dropRowsLeadingNowhere()
    {
        // The rows dropped so far, by table: a row the rules keep still goes with its destination
        // when the salvage dropped it.
        if (!execute(to_, "CREATE TEMP TABLE salvage_dropped(name TEXT, row INTEGER)")) {
            failed_ = true;
            return;
        }
        auto clear = [&](const Link& link, const std::string& where) {
            const ObjectModel::Table& table = *tables_[link.table];
            Query leading(to_, "SELECT Z_PK, " + quoted(link.column) + " FROM " + quoted(table.name) + where);
            auto& cleared = report_.cleared[table.name];
            if (!eachRow(leading,
                         [&](sqlite3_stmt* row) { cleared[sqlite3_column_int64(row, 0)].set(link.column, columnValue(row, 1)); })
                || !execute(to_, ("UPDATE " + quoted(table.name) + " SET " + quoted(link.column) + "=NULL" + where).c_str()))
                failed_ = true;
        };
        // Answers how many rows went.
        auto drop = [&](const Link& link, const std::string& where) -> std::size_t {
            const ObjectModel::Table& table = *tables_[link.table];
            std::string columns = "Z_PK, Z_ENT";
            for (const std::string& column : table.columns)
                columns += ", " + quoted(column);
            Query leading(to_, "SELECT " + columns + " FROM " + quoted(table.name) + where);
            auto& lost = report_.lost[table.name];
            const auto rebuilt = report_.rebuilt.find(table.name);
            std::size_t removed = 0, copied = 0;
            if (!eachRow(leading,
                         [&](sqlite3_stmt* row) {
                             const std::int64_t rowID = sqlite3_column_int64(row, 0);
                             lost[rowID] = knownColumns(table, row);
                             ++removed;
                             copied += rebuilt == report_.rebuilt.end() || rebuilt->second.erase(rowID) == 0;
                         })
                || !execute(to_, ("INSERT INTO salvage_dropped SELECT " + literal(table.name) + ", Z_PK FROM " + quoted(table.name) + where)
                                     .c_str())
                || !execute(to_, ("DELETE FROM " + quoted(table.name) + where).c_str())) {
                failed_ = true;
                return 0;
            }
            report_.copied[table.name] -= std::min(copied, report_.copied[table.name]);
            return removed;
        };
        for (bool dropped = true; dropped && !failed_;) {
            dropped = false;
            for (const Link& link : links_) {
                const std::string destination = quoted(tables_[link.destination]->name);
                const std::string where = " WHERE " + quoted(link.column) + " IS NOT NULL AND " + quoted(link.column)
                    + " NOT IN (SELECT Z_PK FROM " + destination + ")";
                if (!link.cascades) {
                    clear(link, where);
                } else if (!link.kept) {
                    dropped = drop(link, where) > 0 || dropped;
                } else {
                    const std::string droppedThere = quoted(link.column) + " IN (SELECT row FROM salvage_dropped WHERE name="
                        + literal(tables_[link.destination]->name) + ")";
                    dropped = drop(link, where + " AND " + droppedThere) > 0 || dropped;
                    clear(link, where + " AND NOT " + droppedThere);
                }
                if (failed_)
                    return;
            }
        }
        execute(to_, "DROP TABLE salvage_dropped");
    }

    // Each table's sequence goes past every row id the damaged store handed out, so that no
    // identifier of a lost row names a new object.
    void keepSequences()
    {
        for (std::size_t t = 0; t < tables_.size() && !failed_; ++t) {
            std::int64_t highest = rows_[t].highest;
            if (const auto sequence = sequenceRows_.find(tables_[t]->name); sequence != sequenceRows_.end())
                highest = std::max(highest, sequence->second);
            if (highest == 0)
                continue;
            for (const char* sql : {"UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq<?2",
                                    "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                    "(SELECT 1 FROM sqlite_sequence WHERE name=?1)"}) {
                Query write(to_, sql);
                sqlite3_bind_text(write.get(), 1, tables_[t]->name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(write.get(), 2, highest);
                failed_ = failed_ || !write.ok() || sqlite3_step(write.get()) != SQLITE_DONE;
            }
        }
    }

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

    const StoreFilePages& pages_;
    SalvageReport& report_;
    const SalvageRules& rules_;
    sqlite3* to_ = nullptr;
    std::vector<const ObjectModel::Table*> tables_;                // the model's, by number
    std::map<std::string, std::size_t, std::less<>> entityTable_;  // concrete entity -> table number
    std::size_t metadata_ = 0, sequence_ = 0, schema_ = 0;         // the store's own tables' numbers
    std::vector<Link> links_;
    std::vector<Rows> rows_;                                        // by table number
    std::vector<std::size_t> pageTable_;                            // by page: the table of its rows, or npos
    std::vector<bool> indexPage_;                                   // by page
    std::vector<bool> reached_;                                     // by page: a table's tree reaches it
    std::vector<std::uint32_t> tree_;                               // by page: a page above it in its index's tree
    std::map<std::string, std::int64_t, std::less<>> sequenceRows_; // SQLite's sequences read: table -> highest
    std::map<std::string, std::int64_t, std::less<>> indexRoots_;   // the schema's rows read: index -> top page
    bool identityRead_ = false;                                    // the metadata's row of the store's identity
    std::map<std::string, std::size_t> identities_;                // store identities the rows' identifiers name
    bool failed_ = false;
};

} // namespace

bool salvageStore(Ref<ObjectModel> model, const std::string& damagedPath, const std::string& path, SalvageReport& report,
                  ErrorRecord* error, const SalvageRules& rules)
{
    report = {};
    auto refuse = [&](const std::string& why) {
        if (error)
            *error = makeError(FileReadCorruptFileError, "The damaged store cannot be read: " + why, damagedPath, why);
        return false;
    };
    const StoreFilePages pages(damagedPath, PersistentStoreCoordinator::PageSize);
    if (!pages.isOpen())
        return refuse(pages.failure());
    const std::string otherVersion = "no store of version " + std::to_string(model->version());
    if (pages.headerIntact() && pages.userVersion() != model->version())
        return refuse(otherVersion);
    Salvage salvage(*model, pages, report, rules);
    // A file whose header is gone holds a store of the model when rows of the model read in it.
    if (!salvage.readPages() && !pages.headerIntact())
        return refuse(otherVersion);
    report.readable = true;

    Ref<PersistentStoreCoordinator> coordinator = PersistentStoreCoordinator::create(model);
    if (!coordinator->addSQLiteStore(path, error))
        return false;
    sqlite3* to = coordinator->database();
    if (execute(to, "BEGIN IMMEDIATE")) {
        salvage.copy(to);
        // Written whole and closed here: its first open need not read every page.
        if (!salvage.failed() && markSession(to, SessionEnded) && execute(to, "COMMIT")) {
            // The last connection's close (the coordinator's, with it) copies the log into the
            // file and removes it.
            coordinator = nullptr;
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
    return false;
}

} // namespace vistel::store
