/*
 * Keeps managed objects in an SQLite file or in memory. ObjectModel maps entities onto tables, and
 * a sub-entity shares its root's table, told apart by the Z_ENT column. PersistentStoreCoordinator
 * opens, checks, configures and closes the single connection. ManagedObjectContext turns rows into
 * objects and back, keeping one object per row in an identity map per table. Edits mark objects
 * dirty; flush writes them inside one open write transaction, which save commits. A context must
 * be used only from the run loop thread that made it, and damage met by any statement is passed to
 * the coordinator.
 */
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSQL.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Exception.h"
#include "Platform/Log.h"
#include "Platform/NotificationQueue.h"
#include "Platform/ObjectStore/InPlaceReading.h"
#include "Platform/ObjectStore/StoreCheckpointer.h"
#include "Platform/ObjectStore/StoreFileGuard.h"
#include "Platform/ObjectStore/StorePageCheck.h"
#include "Platform/ObjectStore/StoreSession.h"
#include "Platform/ObjectStore/TextFolding.h"
#include "Platform/RunLoop.h"

namespace vistel::store {

namespace {

// Every object URI starts with this prefix, followed by the store's identity, the entity's name
// and "p" with the row id; uriRepresentation writes this form and fromURIRepresentation reads it
// back.
constexpr const char* URIScheme = "x-vistel-objectstore://";
// SQLite accepts 32766 parameters; larger IN lists are fetched in slices.
constexpr std::size_t MaxParametersPerQuery = 30000;

// Gives the column type the store's CREATE TABLE and ALTER TABLE use: Boolean shares INTEGER with
// Integer, and Date shares REAL with Real. A value outside the enumeration falls through the
// switch to BLOB.
const char* sqlType(AttributeType type)
{
    switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Integer:
    case AttributeType::Boolean: return "INTEGER";
    case AttributeType::Real:
    case AttributeType::Date: return "REAL";
    case AttributeType::Data: return "BLOB";
    }
    return "BLOB";
}

// Makes a random identity for a new store, read from /dev/urandom and printed as upper-case hex in
// the usual 8-4-4-4-12 grouping.
std::string newUUID()
{
    unsigned char bytes[16] = {};
    // The loop keeps reading until all 16 bytes arrive, so a short read is retried. It stops at
    // end of file or on an error, and the assertion below then refuses a partial identity.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    if (fd >= 0) {
        while (got < sizeof bytes) {
            ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ZOV_ASSERT(got == sizeof bytes, "Cannot read /dev/urandom");
    // Sets the version nibble to 4 and the two top bits of byte 8 to 10, the layout of a random
    // version-4 UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 36 characters (32 hex digits and 4 dashes) plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The folder a store file is in.
std::string parentFolder(const std::string& path)
{
    // Examples: "/a/b.db" gives "/a", "/b.db" gives "/", and "b.db" (no slash) gives ".", the
    // current folder that failOpen tests for write access.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The LIKE of fetches: `pattern` with * (any run) and ? (one character), compared after
// folding case and diacritics.
void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // A NULL pattern or NULL text matches nothing, so a fetch's LIKE against an empty column is
    // false rather than NULL.
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // Both text and blob values are read as raw bytes with their byte count, so embedded zeros
    // survive. A zero-length value whose pointer is null becomes an empty view.
    auto text = [](sqlite3_value* value) {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
    };
    // The pattern is the first argument and the compared text the second; executeFetchRequest
    // writes vistel_like_cd(?, column) in that order.
    sqlite3_result_int(context, likeMatchesFolded(text(argv[0]), text(argv[1])) ? 1 : 0);
}

// Joins the quoted column names with commas, in the given order, and names the index with
// indexName, the name updateIndexes later compares against the names found in sqlite_master.
std::string createIndexSQL(const std::string& table, const std::vector<std::string>& columns)
{
    std::string list;
    for (const auto& column : columns)
        list += (list.empty() ? "" : ",") + quoted(column);
    return "CREATE INDEX " + quoted(indexName(table, columns)) + " ON " + quoted(table) + "(" + list + ");";
}

// A step that produced a row or finished counts as success; any other code is a failure that
// callers pass to noteFailure or turn into an error.
bool stepOK(int rc)
{
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

} // namespace

// --- stored values ----------------------------------------------------------------------------

StoredValue::StoredValue(std::int64_t value) noexcept : tag_(static_cast<std::uint8_t>(Kind::Integer))
{
    // The 64-bit integer is kept bit for bit in the inline buffer, and integer() copies it back
    // the same way.
    std::memcpy(raw_, &value, sizeof value);
}

StoredValue::StoredValue(double value) noexcept : tag_(static_cast<std::uint8_t>(Kind::Real))
{
    std::memcpy(raw_, &value, sizeof value);
}

// Bytes up to InlineBytes live in the value itself; longer ones are copied once to the heap and
// owned by this value.
StoredValue::StoredValue(std::string_view bytes)
{
    if (bytes.size() <= InlineBytes) {
        if (!bytes.empty())
            std::memcpy(raw_, bytes.data(), bytes.size());
        // The low bits name the kind and the high four bits hold the length, which bytes() reads
        // back with tag_ >> 4. A five-byte string, for example, keeps 5 in the top nibble.
        tag_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Kind::ShortBytes) | (bytes.size() << 4));
        return;
    }
    // The heap length is stored as 32 bits beside the pointer, so a larger value could not be
    // described.
    ZOV_ASSERT(bytes.size() <= std::numeric_limits<std::uint32_t>::max(), "Stored value too large");
    char* data = new char[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Layout of a long value: the heap pointer first, then the 32-bit length right after it;
    // bytes() and release() read it back in this order.
    std::memcpy(raw_, &data, sizeof data);
    std::memcpy(raw_ + sizeof data, &size, sizeof size);
    tag_ = static_cast<std::uint8_t>(Kind::LongBytes);
}

// The tag starts at 0 so that the assignment inside copyFrom finds nothing of its own to free.
StoredValue::StoredValue(const StoredValue& other) : tag_(0)
{
    copyFrom(other);
}

// Takes the raw buffer, heap pointer included, and clears the source's tag, so the heap bytes
// belong to this value alone and the source frees nothing.
StoredValue::StoredValue(StoredValue&& other) noexcept : tag_(other.tag_)
{
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.tag_ = 0;
}

// Copies into a temporary first and then moves it in, so a failing allocation for long bytes
// leaves this value as it was.
StoredValue& StoredValue::operator=(const StoredValue& other)
{
    if (this != &other) {
        StoredValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StoredValue& StoredValue::operator=(StoredValue&& other) noexcept
{
    if (this != &other) {
        // This value's own heap bytes are freed before the other's buffer overwrites the pointer
        // to them.
        release();
        std::memcpy(raw_, other.raw_, sizeof raw_);
        tag_ = other.tag_;
        other.tag_ = 0;
    }
    return *this;
}

// Only a long value owns memory; every kind ends with tag 0 after release.
void StoredValue::release() noexcept
{
    if (kind() == Kind::LongBytes) {
        char* data = nullptr;
        std::memcpy(&data, raw_, sizeof data);
        delete[] data;
    }
    tag_ = 0;
}

// Long bytes get their own heap copy, built through the bytes constructor. Any other kind is plain
// data and is copied with the buffer.
void StoredValue::copyFrom(const StoredValue& other)
{
    if (other.kind() == Kind::LongBytes) {
        *this = StoredValue(*other.bytes());
        return;
    }
    std::memcpy(raw_, other.raw_, sizeof raw_);
    tag_ = other.tag_;
}

std::optional<std::int64_t> StoredValue::integer() const noexcept
{
    if (kind() != Kind::Integer)
        return std::nullopt;
    std::int64_t value;
    std::memcpy(&value, raw_, sizeof value);
    return value;
}

std::optional<double> StoredValue::real() const noexcept
{
    if (kind() != Kind::Real)
        return std::nullopt;
    double value;
    std::memcpy(&value, raw_, sizeof value);
    return value;
}

std::optional<std::string_view> StoredValue::bytes() const noexcept
{
    // Short bytes need no heap: the view points into the inline buffer, with the length taken from
    // the tag.
    if (kind() == Kind::ShortBytes)
        return std::string_view(reinterpret_cast<const char*>(raw_), tag_ >> 4);
    if (kind() != Kind::LongBytes)
        return std::nullopt;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::memcpy(&data, raw_, sizeof data);
    std::memcpy(&size, raw_ + sizeof data, sizeof size);
    return std::string_view(data, size);
}

// Integer 1 and real 1.0 compare unequal because their kinds differ. Short and long bytes compare
// by content; a byte value against a non-byte one is unequal because the other's bytes() is empty.
bool operator==(const StoredValue& a, const StoredValue& b) noexcept
{
    using Kind = StoredValue::Kind;
    const Kind kind = a.kind();
    // The comparison uses a's kind alone: if a holds bytes and b does not, b.bytes() is empty and
    // the result is false.
    if (kind == Kind::ShortBytes || kind == Kind::LongBytes)
        return b.bytes() == a.bytes();
    if (kind != b.kind())
        return false;
    switch (kind) {
    case Kind::Integer: return a.integer() == b.integer();
    case Kind::Real: return a.real() == b.real();
    // Two values of the same kind with no payload, such as two empty fields, compare equal.
    default: return true;
    }
}

// --- model ----------------------------------------------------------------------------------

const ObjectModel::Property* ObjectModel::Entity::property(std::string_view name) const
{
    // Goes through the name-to-position map built at the end of addEntity, and answers null for an
    // unknown name.
    auto it = propertyIndex.find(name);
    return it == propertyIndex.end() ? nullptr : &properties[it->second];
}

// A linear search by name, answering -1 when the table has no such column; addEntity relies on
// that -1 to know a column must be added.
int ObjectModel::Table::column(std::string_view name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return static_cast<int>(i);
    return -1;
}

// Registers an entity after its parent. A sub-entity starts with its parent's properties and table
// and adds its own columns to that same table. Each ancestor lists it among its sub-entities,
// which fetches use to filter by Z_ENT.
void ObjectModel::addEntity(EntityDescription description, Factory factory)
{
    Entity entity;
    entity.name = description.name;
    entity.isAbstract = description.isAbstract;
    entity.table = description.name;
    if (!description.parent.empty()) {
        auto parent = entities_.find(description.parent);
        ZOV_ASSERT(parent != entities_.end(), "Super-entity must be added first");
        // A sub-entity writes into its root's table, so the table name is inherited down the whole
        // chain.
        entity.table = parent->second.table;
        entity.properties = parent->second.properties;
        if (!factory)
            factory = parent->second.factory;
    }
    // Without a factory of its own or from its parent, the entity makes plain ManagedObject
    // instances.
    entity.factory = factory ? std::move(factory) : Factory([] { return new ManagedObject; });
    Table& table = tables_[entity.table];
    table.name = entity.table;
    // Only the root entity decides whether its table's objects may be released while unused;
    // sub-entities cannot change it.
    if (description.parent.empty())
        table.keptWhileUsed = description.keptWhileUsed;
    // A column already present under the same name is reused, so two sibling sub-entities with one
    // attribute name share one column, and the first type given stays.
    auto addColumn = [&](const std::string& name, AttributeType type) {
        int column = table.column(name);
        if (column < 0) {
            table.columns.push_back(name);
            table.columnTypes.push_back(type);
            column = static_cast<int>(table.columns.size()) - 1;
        }
        return column;
    };
    for (const AttributeDescription& attribute : description.attributes) {
        Property p;
        p.name = attribute.name;
        p.type = attribute.type;
        p.column = addColumn(attribute.name, attribute.type);
        entity.properties.push_back(p);
    }
    for (RelationshipDescription& relationship : description.relationships) {
        // Each description is kept behind its own pointer, so the Property::relationship pointers
        // given out stay valid as the list grows.
        relationships_.push_back(std::make_unique<RelationshipDescription>(relationship));
        Property p;
        p.name = relationship.name;
        p.isAttribute = false;
        p.type = AttributeType::Integer;
        p.relationship = relationships_.back().get();
        // Only a to-one relationship that owns its column is stored in this table. A to-many, or a
        // to-one held on the other side, keeps column -1 and is found through the destination
        // table's inverse column.
        if (!relationship.toMany && relationship.ownsColumn)
            p.column = addColumn(relationship.name, AttributeType::Integer);
        entity.properties.push_back(p);
    }
    // rootColumns counts the columns of the root entity alone; addNewColumns refuses a table with
    // fewer columns as no earlier shape of this model.
    if (description.parent.empty())
        table.rootColumns = table.columns.size();
    // Every ancestor lists the new entity among its sub-entities.
    entity.parent = description.parent;
    entity.selfAndSubentities.push_back(entity.name);
    // For a chain A, B, C, adding C appends "C" to C's own list, then to B's, then to A's,
    // stopping at the root whose parent is empty.
    for (std::string ancestor = description.parent; !ancestor.empty();) {
        Entity& a = entities_.at(ancestor);
        a.selfAndSubentities.push_back(entity.name);
        ancestor = a.parent;
    }
    Entity& stored = entities_[entity.name] = std::move(entity);
    // The name index is rebuilt on the stored copy, after the move, so it maps names to positions
    // in the stored entity's own property list, including the inherited ones.
    stored.propertyIndex.clear();
    for (std::size_t i = 0; i < stored.properties.size(); ++i)
        stored.propertyIndex.emplace(stored.properties[i].name, i);
}

// An index asked for on a sub-entity lands on its root's table, since both share it.
void ObjectModel::addIndex(std::string_view entityName, std::vector<std::string> columns)
{
    const Entity* e = entity(entityName);
    ZOV_ASSERT(e != nullptr, "Unknown entity");
    tables_[e->table].indexes.push_back(std::move(columns));
}

const ObjectModel::Entity* ObjectModel::entity(std::string_view name) const
{
    auto it = entities_.find(name);
    return it == entities_.end() ? nullptr : &it->second;
}

const ObjectModel::Table* ObjectModel::table(std::string_view name) const
{
    auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : &it->second;
}

// --- identifiers ----------------------------------------------------------------------------

std::string ObjectID::uriRepresentation() const
{
    return std::string(URIScheme) + storeUUID + "/" + entityName + "/p" + std::to_string(rowID);
}

std::optional<ObjectID> ObjectID::fromURIRepresentation(std::string_view uri)
{
    // Parsing needs the prefix, a non-empty identity, a non-empty entity name, and then "p" with
    // digits. Any other shape answers nothing.
    if (uri.substr(0, std::string_view(URIScheme).size()) != URIScheme)
        return std::nullopt;
    uri.remove_prefix(std::string_view(URIScheme).size());
    const auto slash1 = uri.find('/');
    if (slash1 == std::string_view::npos || slash1 == 0)
        return std::nullopt;
    const auto slash2 = uri.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos || slash2 == slash1 + 1)
        return std::nullopt;
    std::string_view row = uri.substr(slash2 + 1);
    // At most 18 digits after the "p". The check inside the loop below also refuses any value that
    // would pass INT64_MAX.
    if (row.size() < 2 || row.size() > 19 || row[0] != 'p')
        return std::nullopt;
    std::int64_t rowID = 0;
    for (char c : row.substr(1)) {
        // Before each digit d, rowID must be at most (INT64_MAX - d) / 10, so rowID * 10 + d
        // cannot overflow.
        if (c < '0' || c > '9' || rowID > (INT64_MAX - (c - '0')) / 10)
            return std::nullopt;
        rowID = rowID * 10 + (c - '0');
    }
    // Row ids start at 1, so "p0" names no object.
    if (rowID <= 0)
        return std::nullopt;
    return ObjectID {std::string(uri.substr(0, slash1)), std::string(uri.substr(slash1 + 1, slash2 - slash1 - 1)), rowID};
}

// --- coordinator ----------------------------------------------------------------------------

Ref<PersistentStoreCoordinator> PersistentStoreCoordinator::create(Ref<ObjectModel> model)
{
    // SQLite counts the memory it uses under one lock that every connection of the process
    // takes at each allocation: the check of every page, on a thread of low priority,
    // would hold the store's thread up whenever it was put aside holding it. Nothing here reads
    // the count. (Refused, and so kept, once SQLite is in use.)
    static const int countless = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)countless;
    return Ref<PersistentStoreCoordinator>::adopt(new PersistentStoreCoordinator(std::move(model)));
}

PersistentStoreCoordinator::PersistentStoreCoordinator(Ref<ObjectModel> model) : model_(std::move(model)) { }

PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    close();
}

// Copies the whole log into the file and truncates it to zero length. Answers true only when
// SQLite reports success.
bool PersistentStoreCoordinator::checkpointAndTruncateLog()
{
    // A damaged store keeps its log beside it: it is kept aside as it is. One opened read-only
    // has nothing of the session's in the file's log.
    if (!damage_.empty() || readOnly_)
        return false;
    // Without a connection the checkpoint answers SQLITE_MISUSE, which counts as failure and as no
    // damage.
    auto truncate = [this] {
        return db_ ? sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) : SQLITE_MISUSE;
    };
    // With a background checkpointer, the truncating checkpoint goes through its whileIdle.
    // Otherwise it runs here, on the calling thread.
    const int code = checkpointer_ ? checkpointer_->whileIdle(truncate) : truncate();
    if (isDamage(code))
        noteDamage(sqlite3_errmsg(db_));
    return code == SQLITE_OK;
}

// Marks in the store that the session ended cleanly, then empties the log and records the end
// beside the file. The next open then checks only a few pages, unless the file changed since.
// Answers whether the log was emptied; a read-only or damaged store is never marked.
bool PersistentStoreCoordinator::endSessionCleanly()
{
    if (!db_)
        return false;
    if (path_ == ":memory:")
        return checkpointAndTruncateLog(); // nothing to mark
    // A check under way stops: its reader would keep the log from being emptied. The end is
    // marked only for a store whose every page was found sound in this session.
    pageChecker_.reset();
    if (readOnly_)
        return true; // the file is as the session found it
    if (!damage_.empty())
        return false;
    // Not all pages checked, an open transaction, or a failed mark without damage: each leaves the
    // store unmarked, and the code still falls through to the final checkpoint.
    if (pagesUnchecked_)
        ZovLog("PersistentStoreCoordinator: the pages of " + path_ + " were not all checked: the end of the session is not marked");
    else if (sqlite3_get_autocommit(db_) == 0)
        ZovLog("PersistentStoreCoordinator: " + path_ + " has changes not saved: the end of the session is not marked");
    else if (!markSession(db_, SessionEnded)) {
        ZovLog("PersistentStoreCoordinator: the end of the session could not be marked in " + path_ + ": "
               + sqlite3_errmsg(db_));
        if (isDamage(sqlite3_extended_errcode(db_))) {
            noteDamage(sqlite3_errmsg(db_));
            return false;
        }
    } else {
        // The log is emptied before the ended record is written beside the file, and the answer
        // reports the checkpoint only; a failed record is just logged.
        const bool emptied = checkpointAndTruncateLog();
        if (!writeEndedRecord(path_))
            ZovLog("PersistentStoreCoordinator: the end of the session could not be recorded beside " + path_);
        return emptied;
    }
    // Reached when the end could not be marked but no damage was met: the log is still emptied so
    // the file holds the saved data.
    return checkpointAndTruncateLog();
}

// Only the first damage is kept and reported; later calls return at once. Checkpoints stop, and
// the handler is called on a later loop pass in the default mode, never inside the failing call.
void PersistentStoreCoordinator::noteDamage(const std::string& damage)
{
    if (!damage_.empty())
        return;
    ZovLog("PersistentStoreCoordinator: " + path_ + " is damaged: " + damage);
    damage_ = damage.empty() ? "damaged" : damage;
    // From now on nothing copies the log into the damaged file.
    if (db_) {
        // Removing the WAL hook and forbidding the checkpoint at close together keep every log
        // page out of the damaged file.
        sqlite3_wal_hook(db_, nullptr, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    checkpointer_.reset();
    // Met in the middle of a read or a write of whoever uses the store: told at a pass of its own.
    if (loop_)
        loop_->perform(
            [this, alive = std::weak_ptr<bool>(alive_), damage = damage_] {
                if (alive.expired() || !damageHandler_)
                    return;
                const DamageHandler handler = damageHandler_; // it may let the coordinator go
                handler(damage);
            },
            {NSDefaultRunLoopMode});
}

// The page checker and the checkpointer are dropped before the connection they work beside is
// closed. Calling close twice is harmless because db_ becomes null.
void PersistentStoreCoordinator::close()
{
    pageChecker_.reset();
    checkpointer_.reset();
    // sqlite3_close_v2 leaves the connection as a zombie while prepared statements, such as those
    // a context caches, are still open, and closes it once the last one is finalized.
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::size_t PersistentStoreCoordinator::backgroundCheckpointCount() const
{
    return checkpointer_ ? checkpointer_->completed() : 0;
}

PersistentStoreCoordinator::PageCheckCounts PersistentStoreCoordinator::pageCheckCounts()
{
    return {pageChecksAtOpen(), pageChecksInBackground()};
}

// Starts the page check that setUp postponed. Answers false when there is no store, every page is
// already checked, or a check is already running.
bool PersistentStoreCoordinator::checkPagesInBackground(std::function<void(const std::string& damage)> answer)
{
    if (!db_ || !pagesUnchecked_ || pageChecker_)
        return false;
    ZovLog("PersistentStoreCoordinator: the pages of " + path_ + " are checked in the background");
    RunLoop* loop = RunLoop::current();
    pageChecker_ = std::make_unique<StorePageChecker>(
        path_, readOnly_, [this, loop, alive = std::weak_ptr<bool>(alive_), answer = std::move(answer)](bool ran, const std::string& damage) {
            loop->perform(
                [this, alive, answer, ran, damage] {
                    if (alive.expired())
                        return;
                    pageChecker_.reset(); // ended: only its thread is joined
                    // A check that did not run to its end answers no damage and leaves
                    // pagesUnchecked_ set, so endSessionCleanly still refuses to mark the end.
                    if (!ran)
                        return answer({});
                    pagesChecked(damage);
                    answer(damage);
                },
                {NSRunLoopCommonModes});
        });
    return true;
}

void PersistentStoreCoordinator::pagesChecked(const std::string& damage)
{
    pagesUnchecked_ = false;
    if (damage.empty())
        ZovLog("PersistentStoreCoordinator: every page of " + path_ + " is sound");
    else
        noteDamage(damage);
}

bool PersistentStoreCoordinator::addSQLiteStore(const std::string& path, ErrorRecord* error, PageCheck pageCheck)
{
    return open(path, error, pageCheck);
}

bool PersistentStoreCoordinator::addInMemoryStore(ErrorRecord* error)
{
    return open(":memory:", error);
}

// Builds the error from SQLite's last code, closes the connection and always answers false, so
// callers can write return fail(...).
bool PersistentStoreCoordinator::failOpen(long code, const std::string& what, const std::string& path,
                                          ErrorRecord* error)
{
    std::string text = what;
    std::string reason;
    const int last = db_ ? sqlite3_errcode(db_) : SQLITE_OK;
    if (last != SQLITE_OK && last != SQLITE_ROW && last != SQLITE_DONE) {
        reason = sqlite3_errmsg(db_);
        text += ": " + reason;
        // The generic open error is made more precise: damage becomes a corrupt-file error. A file
        // that can be read but that SQLite calls read-only, or that sits in a folder that cannot
        // be written, becomes a permission error.
        if (code == PersistentStoreOpenError && isDamage(sqlite3_extended_errcode(db_)))
            code = FileReadCorruptFileError;
        // A file SQLite can only read: read-only, or in a folder where it cannot make the log's
        // index (SQLite says it cannot write or open it).
        if (code == PersistentStoreOpenError && ::access(path.c_str(), R_OK) == 0
            && (last == SQLITE_READONLY || ::access(parentFolder(path).c_str(), W_OK) != 0))
            code = FileWriteNoPermissionError;
    }
    if (error)
        *error = makeError(code, text, path, reason);
    close();
    return false;
}

// Opens or creates a writable store at path, or an in-memory store for ":memory:". The file checks
// come first, so a refused path leaves nothing changed on disk.
bool PersistentStoreCoordinator::open(const std::string& path, ErrorRecord* error, PageCheck pageCheck)
{
    ZOV_ASSERT(db_ == nullptr, "The coordinator already has a store");
    const bool inMemory = path == ":memory:";
    if (!inMemory) {
        // SQLite would wait for good on a FIFO (a folder it refuses itself).
        struct stat info {};
        // A path that does not exist yet passes this check, so SQLite can create the store;
        // folders pass too, and the schema read in setUp refuses them.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            if (error)
                *error = makeError(PersistentStoreOpenError, "The store could not be opened: it is not a regular file", path,
                                   "not a regular file");
            return false;
        }
        // Refused before SQLite sees it, and before anything beside it is readied: a store that
        // cannot be written is read in place, and nothing on disk changes (no log or index of
        // its made writable, none removed); nor is anything made beside it.
        std::string reason;
        // The writability check runs once before keepPrivate touches the path and again after it,
        // and both failures report FileWriteNoPermissionError.
        if (const std::string file = unwritableStore(path, reason); !file.empty()) {
            if (error)
                *error = makeError(FileWriteNoPermissionError, "The store cannot be written", path, reason);
            return false;
        }
        keepPrivate(path);
        if (!unwritableStoreFile(path, reason).empty()) {
            if (error)
                *error = makeError(FileWriteNoPermissionError, "The store cannot be written", path, reason);
            return false;
        }
    }
    // NOMUTEX: the connection serializes nothing itself, and the context's thread check is what
    // keeps it to one thread.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK)
        return failOpen(PersistentStoreOpenError, "The store could not be opened", path, error);
    return setUp(path, inMemory ? Opened::Memory : Opened::File, pageCheck, error);
}

bool PersistentStoreCoordinator::addReadOnlySQLiteStore(const std::string& path, ErrorRecord* error, PageCheck pageCheck)
{
    ZOV_ASSERT(db_ == nullptr, "The coordinator already has a store");
    // Opened writable through the in-place layer, so the session writes as usual while nothing
    // reaches the file on disk.
    if (openInPlace(path, true, &db_) != SQLITE_OK)
        return failOpen(PersistentStoreOpenError, "The store could not be opened", path, error);
    return setUp(path, Opened::ReadOnlyFile, pageCheck, error);
}

// Common set-up for the three kinds of opening: reads the schema to tell a new store from an
// existing one, checks an existing one before writing anything, configures the file, creates or
// updates the tables, and installs the LIKE function and the background checkpointer. Every
// refusal goes through failOpen and closes the connection.
bool PersistentStoreCoordinator::setUp(const std::string& path, Opened opened, PageCheck pageCheck, ErrorRecord* error)
{
    const bool inMemory = opened == Opened::Memory, readOnly = opened == Opened::ReadOnlyFile;
    auto fail = [&](long code, const std::string& what) { return failOpen(code, what, path, error); };
    loop_ = RunLoop::current();
    sqlite3_extended_result_codes(db_, 1);
    // SQLite retries a locked database for up to 5000 milliseconds before reporting it busy.
    sqlite3_busy_timeout(db_, 5000);
    // Until the store is taken, closing it must not carry a log a crashed run left into the
    // file (a refused file stays as it was, its log beside it).
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // Reading the schema is what finds a file that is not a database, or a folder.
    sqlite3_stmt* stmt = nullptr;
    // Stays -1 when the schema cannot be read, which refuses the file; 0 means a new, empty store.
    int tables = -1;
    bool markOpen = true;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        tables = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    if (tables < 0)
        return fail(PersistentStoreOpenError, "The store could not be read");

    if (tables > 0) {
        // An existing store is checked and refused before anything is written to it.
        if (!inMemory) {
            // Every page is read once, at open or later (the check stops at the first fault), so
            // that a damaged page anywhere is found whatever the last session did: a disk that
            // fails, or a copy that keeps times, damages a file under a record of a clean end.
            // Before the store is used: the schema (read above) and the metadata table, a few
            // pages whatever the store's size, when every page is checked later.
            const bool metadata = firstText(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name='Z_METADATA'")
                                      .has_value();
            const bool markedEnded = metadata
                && firstText(db_, (std::string("SELECT value FROM Z_METADATA WHERE key='") + SessionKey + "'").c_str())
                    == SessionEnded;
            // Both conditions are needed: the store's own marker says the last session ended, and
            // the record beside the file (unchangedSinceEnded) agrees that nothing changed since.
            const bool endedCleanly = markedEnded && unchangedSinceEnded(path);
            if (markedEnded && !endedCleanly)
                ZovLog("PersistentStoreCoordinator: " + path + " changed after its last session ended");
            else if (!endedCleanly)
                ZovLog("PersistentStoreCoordinator: the last session of " + path + " did not end cleanly");
            // Every page is checked now only after an unclean end and when the caller asked for
            // the check at open. Otherwise only the metadata pages are checked now, and the full
            // check waits for checkPagesInBackground.
            const bool checkAll = !endedCleanly && pageCheck == PageCheck::AtOpen;
            const std::string verdict = checkAll ? checkPagesAtOpen(db_, PagesToCheck::Every)
                : metadata                       ? checkPagesAtOpen(db_, PagesToCheck::Metadata)
                                                 : "ok";
            // An empty verdict means the check itself could not run; any text other than "ok"
            // describes the damage found, and both refuse the store.
            if (verdict.empty())
                return fail(PersistentStoreOpenError, "The store could not be checked");
            if (verdict != "ok") {
                if (error)
                    *error = makeError(FileReadCorruptFileError, "The store is damaged: " + verdict, path, verdict);
                close();
                return false;
            }
            // pagesUnchecked_ records that the full check is still owed; endSessionCleanly will
            // not mark the end while it is set.
            pagesUnchecked_ = !checkAll;
            // Only a store that tells of a clean end is told that a session runs again: any
            // other already says so, and one not checked yet is not written before it is. One
            // opened read-only is never told.
            markOpen = endedCleanly && !readOnly;
        }
        int version = -1;
        if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            version = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        // The user_version a store was created with must equal the model's version exactly; there
        // is no migration between versions.
        if (version != model_->version())
            return fail(PersistentStoreIncompatibleVersionHashError,
                        "The model used to open the store is incompatible with the one used to create the store");
        if (sqlite3_prepare_v2(db_, "SELECT value FROM Z_METADATA WHERE key='uuid'", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            uuid_ = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        // A store without the uuid row has no identity, so its object URIs could not be told from
        // another store's; it is refused.
        if (uuid_.empty())
            return fail(PersistentStoreIncompatibleVersionHashError, "The store has no identity");
    }
    // SQLite opens a file it may not write read-only without a word; every save would fail.
    if (!inMemory && sqlite3_db_readonly(db_, "main") == 1)
        return fail(FileWriteNoPermissionError, "The store cannot be written");

    if (!inMemory) {
        // The pages a salvage reads a file by when its header is gone; freed pages written over,
        // so that none keeps rows a salvage, reading every page, could take for live ones.
        if (tables == 0 && !execute(db_, ("PRAGMA page_size=" + std::to_string(PageSize)).c_str()))
            return fail(PersistentStoreOpenError, "The store could not be configured");
        // secure_delete makes SQLite overwrite deleted content with zeros.
        if (!execute(db_, "PRAGMA secure_delete=ON"))
            return fail(PersistentStoreOpenError, "The store could not be configured");
        std::string mode;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (mode != "wal")
            return fail(PersistentStoreOpenError, "The store could not use write-ahead logging");
        // In WAL mode, NORMAL synchronous skips the sync at each commit and syncs at checkpoints.
        if (!execute(db_, "PRAGMA synchronous=NORMAL"))
            return fail(PersistentStoreOpenError, "The store could not be configured");
    }

    // The schema, the identity and the model version are written in one transaction, so a failed
    // creation leaves an empty file that the next open treats as new again.
    if (tables == 0) {
        // A new store: the schema, the store's identity and the model version in one transaction.
        std::string sql = "BEGIN IMMEDIATE;CREATE TABLE Z_METADATA(key TEXT PRIMARY KEY, value TEXT);";
        for (const auto& [name, table] : model_->tables()) {
            // AUTOINCREMENT makes SQLite keep each table's highest row id in sqlite_sequence,
            // which reserveRow and advanceSequences read and raise.
            sql += "CREATE TABLE " + quoted(name) + "(Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, Z_ENT TEXT NOT NULL";
            for (std::size_t i = 0; i < table.columns.size(); ++i)
                sql += ", " + quoted(table.columns[i]) + " " + sqlType(table.columnTypes[i]);
            sql += ");";
            for (const auto& index : table.indexes)
                sql += createIndexSQL(name, index);
        }
        // The identity is written into the SQL text directly; newUUID only produces hex digits and
        // dashes.
        uuid_ = newUUID();
        sql += "INSERT INTO Z_METADATA VALUES('uuid','" + uuid_ + "');";
        sql += "PRAGMA user_version=" + std::to_string(model_->version()) + ";COMMIT;";
        // The explicit ROLLBACK ends the transaction that BEGIN IMMEDIATE opened when a statement
        // after it failed.
        if (!execute(db_, sql.c_str())) {
            execute(db_, "ROLLBACK");
            return fail(PersistentStoreOpenError, "The store could not be created");
        }
    } else {
        // Columns come before anything reads the tables: a store opened read-only gets them in
        // memory (a change of the schema alone, nothing read).
        if (!addNewColumns())
            return fail(PersistentStoreOpenError, "The store's tables could not be given the model's new columns");
        // Old indexes only cost time: a store that cannot be changed is used as it is (one
        // opened read-only would build the model's in memory, reading whole tables).
        if (!readOnly && !updateIndexes())
            ZovLog("PersistentStoreCoordinator: the indexes of " + path
                   + " could not be updated: " + sqlite3_errmsg(db_));
    }
    // A session is under way until endSessionCleanly.
    if (!inMemory && markOpen && !markSession(db_, SessionOpen))
        ZovLog("PersistentStoreCoordinator: the session could not be marked in " + path + ": " + sqlite3_errmsg(db_));
    // A store opened read-only keeps the log's pages in memory to the end: copying them into
    // the file's pages in memory at close would only cost time.
    if (!readOnly)
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Registers the folded LIKE that fetches use as vistel_like_cd(pattern, text); DETERMINISTIC
    // lets SQLite treat equal arguments as giving equal results.
    sqlite3_create_function(db_, "vistel_like_cd", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction,
                            nullptr, nullptr);
    // Only a writable file gets the background checkpointer: an in-memory store has no file to
    // copy into, and a read-only one keeps its log in memory.
    if (opened == Opened::File) {
        // A checkpoint (with its syncs) every 4096 log pages rather than 1000, as a listing saves
        // every hundred changes, each save logging the index pages it touched again; on the
        // checkpoint thread, not in the commit (this hook replaces SQLite's own checkpoints).
        checkpointer_ = std::make_unique<StoreCheckpointer>(path, CheckpointPages, [this, alive = std::weak_ptr<bool>(alive_)](const std::string& damage) {
            loop_->perform(
                [this, alive, damage] {
                    if (!alive.expired())
                        noteDamage(damage);
                },
                {NSRunLoopCommonModes});
        });
        // SQLite calls the checkpointer after each commit with the log's page count, which lets it
        // decide when to checkpoint.
        sqlite3_wal_hook(db_, StoreCheckpointer::afterCommit, checkpointer_.get());
    }
    // path_ and readOnly_ are set only once everything succeeded, so a failed open leaves the
    // coordinator's previous values.
    path_ = inMemory ? ":memory:" : path;
    readOnly_ = readOnly;
    return true;
}

// Adds the columns that the model has and that an older store lacks, with the whole change applied
// in one transaction.
bool PersistentStoreCoordinator::addNewColumns()
{
    std::string sql;
    for (const auto& [name, table] : model_->tables()) {
        std::vector<std::string> present;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?1)", -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        // Z_PK, Z_ENT and the columns of the model up to a sub-entity's: another shape is not
        // the model's older one, and is left as it is.
        const std::size_t known = present.size() < 2 ? 0 : present.size() - 2;
        // A table is changed only when its columns beyond Z_PK and Z_ENT are a strict prefix of
        // the model's columns, starting with all the root's columns. For example, model columns a,
        // b, c, d with two root columns and a stored a, b: known is 2, and c and d are added.
        if (known >= table.columns.size() || known < table.rootColumns
            || !std::equal(present.begin() + 2, present.end(), table.columns.begin()))
            continue;
        // New columns are appended in model order, so the stored order keeps matching the model's
        // for the next check.
        for (std::size_t i = known; i < table.columns.size(); ++i)
            sql += "ALTER TABLE " + quoted(name) + " ADD COLUMN " + quoted(table.columns[i]) + " "
                + sqlType(table.columnTypes[i]) + ";";
    }
    // With nothing to add, the SQL is empty and this just runs an empty transaction.
    return executeInTransaction(db_, sql);
}

// A store written by an earlier build gets the model's indexes and loses those of its tables
// that the model no longer has (they would only slow every write down).
bool PersistentStoreCoordinator::updateIndexes()
{
    std::vector<std::pair<std::string, std::string>> present; // index, table
    sqlite3_stmt* stmt = nullptr;
    // Indexes SQLite makes itself for keys have no SQL text, so this query never lists them and
    // they are never dropped.
    if (sqlite3_prepare_v2(db_, "SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL", -1,
                           &stmt, nullptr)
        != SQLITE_OK)
        return false;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    std::string sql;
    for (const auto& entry : present) {
        const std::string& index = entry.first;
        const std::string& table = entry.second;
        const ObjectModel::Table* modelTable = model_->table(table);
        // Only indexes on tables the model knows are dropped; tables outside the model keep
        // theirs.
        if (modelTable
            && std::none_of(modelTable->indexes.begin(), modelTable->indexes.end(),
                            [&](const auto& columns) { return indexName(table, columns) == index; }))
            sql += "DROP INDEX " + quoted(index) + ";";
    }
    // Each model index missing by name is created; one present under the same name is left
    // unchanged.
    for (const auto& entry : model_->tables()) {
        const std::string& name = entry.first;
        for (const auto& columns : entry.second.indexes)
            if (std::none_of(present.begin(), present.end(),
                             [&](const auto& p) { return p.first == indexName(name, columns); }))
                sql += createIndexSQL(name, columns);
    }
    return executeInTransaction(db_, sql);
}

std::optional<ObjectID> PersistentStoreCoordinator::managedObjectIDForURIRepresentation(std::string_view uri) const
{
    // Besides parsing, the URI must name this coordinator's store and an entity of its model; the
    // row itself is not looked up.
    auto id = ObjectID::fromURIRepresentation(uri);
    if (!id || id->storeUUID != uuid_ || !model_->entity(id->entityName))
        return std::nullopt;
    return id;
}

// --- statements -----------------------------------------------------------------------------

struct ManagedObjectContext::Statement {
    // Owns one prepared statement and finalizes it when the cache entry is destroyed.
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Binds and runs a cached statement; resets it when done. A step that meets damage tells the
// context's coordinator.
class BoundStatement {
public:
    BoundStatement(const ManagedObjectContext& context, sqlite3_stmt* stmt) : context_(context), stmt_(stmt) { }
    // Reset and cleared on every exit path, so the cached statement is ready for its next use and
    // holds no pointer into bytes bound with SQLITE_STATIC.
    ~BoundStatement()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // Strings bound here are copied by SQLite (SQLITE_TRANSIENT), so temporaries built during a
    // fetch may go before the step.
    void bind(int index, const std::variant<std::monostate, std::int64_t, double, std::string>& field)
    {
        if (std::holds_alternative<std::int64_t>(field))
            sqlite3_bind_int64(stmt_, index, std::get<std::int64_t>(field));
        else if (std::holds_alternative<double>(field))
            sqlite3_bind_double(stmt_, index, std::get<double>(field));
        else if (std::holds_alternative<std::string>(field)) {
            const std::string& s = std::get<std::string>(field);
            sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else
            sqlite3_bind_null(stmt_, index);
    }
    // The value must stay as it is until the statement was run (it is not copied).
    void bind(int index, const StoredValue& value)
    {
        if (const auto bytes = value.bytes())
            sqlite3_bind_text(stmt_, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_STATIC);
        else if (const auto integer = value.integer())
            sqlite3_bind_int64(stmt_, index, *integer);
        else if (const auto real = value.real())
            sqlite3_bind_double(stmt_, index, *real);
        else
            sqlite3_bind_null(stmt_, index);
    }
    // Failures are passed to the context here, so a damaged page met by any statement reaches the
    // coordinator even when the caller ignores the code.
    int step()
    {
        const int code = sqlite3_step(stmt_);
        if (!stepOK(code))
            context_.noteFailure(code);
        return code;
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    const ManagedObjectContext& context_;
    sqlite3_stmt* stmt_;
};

// Statements are cached by their SQL text for the context's lifetime, so each distinct query is
// prepared once.
ManagedObjectContext::Statement& ManagedObjectContext::statement(const std::string& sql)
{
    auto& slot = statements_[sql];
    if (!slot) {
        slot = std::make_unique<Statement>();
        // The empty slot is removed before raising, so a later call prepares the statement again
        // instead of finding a null one.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &slot->stmt, nullptr) != SQLITE_OK) {
            noteFailure(sqlite3_extended_errcode(db_)); // a damaged schema
            std::string message = sqlite3_errmsg(db_);
            statements_.erase(sql);
            ZOV_RAISE(("Object store statement: " + message).c_str());
        }
    }
    return *slot;
}

static std::string selectColumns(const ObjectModel::Table& table);

// Builds a table's insert, update, delete and select statements the first time the table is used,
// along with its row map in the identity map.
ManagedObjectContext::TableState& ManagedObjectContext::tableState(const std::string& tableName)
{
    TableState& state = tableStates_[tableName];
    if (!state.table) {
        state.table = model_->table(tableName);
        ZOV_ASSERT(state.table != nullptr, "Unknown table");
        state.rows = &registered_[tableName];
        const ObjectModel::Table& table = *state.table;
        std::string columns = "Z_PK, Z_ENT", values = "?,?", assignments;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            columns += ", " + quoted(table.columns[i]);
            values += ",?";
            assignments += (i ? ", " : "") + quoted(table.columns[i]) + "=?";
        }
        state.insert = &statement("INSERT INTO " + quoted(table.name) + "(" + columns + ") VALUES(" + values + ")");
        // A table with no columns beyond Z_PK and Z_ENT has no UPDATE, since SET would have
        // nothing to assign; writeObject then has nothing to do.
        if (!table.columns.empty())
            state.update = &statement("UPDATE " + quoted(table.name) + " SET " + assignments + " WHERE Z_PK=?");
        state.remove = &statement("DELETE FROM " + quoted(table.name) + " WHERE Z_PK=?");
        state.select = &statement(selectColumns(table) + " WHERE T.Z_PK=?");
    }
    return state;
}

// The next row id of the table: past every row id the table's sequence handed out (also those
// of rows deleted since) and past every id this context reserved. Answers 0 on failure.
std::int64_t ManagedObjectContext::reserveRow(TableState& state, ErrorRecord* error)
{
    // The sequence is read once per transaction; beginTransaction clears sequenceRead, since
    // another connection may have added rows.
    if (!state.sequenceRead) {
        BoundStatement s(*this, statement("SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name=?), 0), "
                                          "ifnull((SELECT max(Z_PK) FROM "
                                          + quoted(state.table->name) + "), 0))")
                                    .stmt);
        s.bind(1, state.table->name);
        if (s.step() != SQLITE_ROW) {
            if (error)
                *error = databaseError(PersistentStoreSaveError, "The store could not be read");
            return 0;
        }
        // For example, a sequence of 10 and a highest Z_PK of 12 give 13, and the following
        // reservations give 14 and 15; the max keeps ids this context already reserved.
        state.nextRow = std::max(state.nextRow, static_cast<std::int64_t>(sqlite3_column_int64(s.get(), 0)) + 1);
        state.sequenceRead = true;
    }
    return state.nextRow++;
}

// A row id reserved but never written (its object was deleted first) is still used up: the
// table's sequence is moved past it before the commit.
bool ManagedObjectContext::advanceSequences(ErrorRecord* error)
{
    // Reserved ids are used up even when their objects were deleted before being written. For
    // example, with 13 written and 14 dropped, the sequence is raised to 14, so 14 is never handed
    // out again.
    for (auto& [name, state] : tableStates_) {
        if (!state.rowDropped)
            continue;
        // The UPDATE only raises an existing sequence, and the INSERT creates one only when the
        // table has none; between them the sequence reaches nextRow - 1 either way.
        for (const char* sql : {"UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq<?2",
                                "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                "(SELECT 1 FROM sqlite_sequence WHERE name=?1)"}) {
            BoundStatement s(*this, statement(sql).stmt);
            s.bind(1, name);
            s.bind(2, state.nextRow - 1);
            if (s.step() != SQLITE_DONE) {
                if (error)
                    *error = databaseError(PersistentStoreSaveError, "The store could not be written");
                return false;
            }
        }
    }
    return true;
}

// --- context --------------------------------------------------------------------------------

Ref<ManagedObjectContext> ManagedObjectContext::create(Ref<PersistentStoreCoordinator> coordinator)
{
    // A context reads the coordinator's database handle at construction, so the store must already
    // be open.
    ZOV_ASSERT(coordinator && coordinator->hasStore(), "A context needs a coordinator with a store");
    return Ref<ManagedObjectContext>::adopt(new ManagedObjectContext(std::move(coordinator)));
}

ManagedObjectContext::ManagedObjectContext(Ref<PersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator)), model_(coordinator_->managedObjectModel()), db_(coordinator_->database()),
      ownerLoop_(RunLoop::current())
{
    // Registered before anybody else can observe the context: clears the flag first thing
    // when the queued notification is posted, so the next change queues the next one.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { notificationQueued_ = false; }, ObjectsDidChangeNotification, this);
}

// Registered objects are detached so they outlive the context safely: they become faults, lose
// their context and drop their loaded lists.
ManagedObjectContext::~ManagedObjectContext()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    for (auto& [table, rows] : registered_)
        for (auto& [row, object] : rows) {
            // With context_ null, the objects' accessors answer empty and their setters change
            // nothing.
            object->willTurnIntoFault();
            object->context_ = nullptr;
            object->toMany_.reset();
        }
    partialToMany_.clear();
    statements_.clear();
    // Unsaved changes are discarded with the context.
    if (inTransaction_)
        execute("ROLLBACK");
}

bool ManagedObjectContext::checkThread() const
{
    ZOV_ASSERT(RunLoop::current() == ownerLoop_, "Object store used outside its thread");
    return true;
}

// Turns SQLite's last extended code into an error: damage becomes a corrupt-file error, a full
// disk (primary code SQLITE_FULL in the low byte) becomes out of space, and anything else keeps
// the caller's code.
ErrorRecord ManagedObjectContext::databaseError(long code, const std::string& what) const
{
    const int failure = sqlite3_extended_errcode(db_);
    const long kind = isDamage(failure) ? FileReadCorruptFileError
        : (failure & 0xff) == SQLITE_FULL ? FileWriteOutOfSpaceError
                                          : code;
    return makeError(kind, what + ": " + sqlite3_errmsg(db_), coordinator_->storePath());
}

void ManagedObjectContext::noteFailure(int code) const
{
    if (isDamage(code))
        coordinator_->noteDamage(sqlite3_errmsg(db_));
}

bool ManagedObjectContext::execute(const char* sql) const
{
    if (store::execute(db_, sql))
        return true;
    noteFailure(sqlite3_extended_errcode(db_));
    return false;
}

// A context holds one write transaction from its first change until save; calling this again while
// one is open does nothing.
bool ManagedObjectContext::beginTransaction(ErrorRecord* error)
{
    if (inTransaction_)
        return true;
    // IMMEDIATE takes the write lock at once, so reserving row ids and writing cannot later meet
    // another writer halfway through.
    if (!execute("BEGIN IMMEDIATE")) {
        if (error)
            *error = databaseError(PersistentStoreSaveError, "The store could not be written");
        return false;
    }
    inTransaction_ = true;
    // Another connection may have added rows since: the sequences are read again.
    for (auto& [name, state] : tableStates_)
        state.sequenceRead = false;
    return true;
}

std::size_t ManagedObjectContext::registeredObjectsCount() const
{
    std::size_t count = 0;
    for (const auto& [table, rows] : registered_)
        count += rows.size();
    return count;
}

// Records a change to a live object: it joins updated_ unless it is newly inserted, joins the
// dirty list for the next flush, and one change notification is queued for the next loop pass.
void ManagedObjectContext::noteChanged(ManagedObject& object)
{
    if (object.deleted_)
        return;
    ++changeCount_;
    // An inserted object is already in inserted_, and save writes it as an insert, so it never
    // also counts as updated.
    if (!object.inserted_ && !object.updated_) {
        object.updated_ = true;
        updated_.insert(&object);
    }
    // The dirty list holds a reference, so an object changed and then let go by the caller is
    // still written by the next flush.
    if (!object.dirty_) {
        object.dirty_ = true;
        dirty_.push_back(Ref<ManagedObject>(&object));
    }
    // The flag keeps one notification in the queue however many changes come; the observer
    // installed in the constructor clears it when the notification is posted.
    if (!notificationQueued_) {
        notificationQueued_ = true;
        NotificationQueue::defaultQueue().enqueueNotification(
            Notification {ObjectsDidChangeNotification, Ref<Object>(this), {}}, PostingStyle::NSPostASAP,
            NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender, {NSRunLoopCommonModes});
    }
}

// Makes a new object with a reserved row id, registered at once in the identity map. The row is
// written by the next flush; the answer is empty when no transaction or row id could be had.
Ref<ManagedObject> ManagedObjectContext::insertNewObject(std::string_view entityName)
{
    checkThread();
    const ObjectModel::Entity* entity = model_->entity(entityName);
    ZOV_ASSERT(entity && !entity->isAbstract, "Cannot insert an object of this entity");
    ErrorRecord error;
    // The transaction comes first so that reserveRow reads the sequence under the write lock.
    if (!beginTransaction(&error)) {
        ZovLog("ManagedObjectContext::insertNewObject " + error.description());
        return {};
    }
    TableState& state = tableState(entity->table);
    // Row ids start at 1, so 0 is reserveRow's failure answer.
    const std::int64_t row = reserveRow(state, &error);
    if (row == 0) {
        ZovLog("ManagedObjectContext::insertNewObject " + error.description());
        return {};
    }
    Ref<ManagedObject> object = Ref<ManagedObject>::adopt(entity->factory());
    object->context_ = this;
    object->entity_ = entity;
    object->rowID_ = row;
    object->fields_.resize(state.table->columns.size());
    object->inserted_ = true;
    (*state.rows)[row] = object;
    // The object is registered and counted as inserted before awakeFromInsert, so code run there
    // already finds it in the context.
    inserted_.insert(object.get());
    object->awakeFromInsert();
    noteChanged(*object);
    return object;
}

// Turns a selected row (Z_PK, Z_ENT, then the table's columns) into its object, or answers the
// object already registered for that row.
Ref<ManagedObject> ManagedObjectContext::materialise(const ObjectModel::Entity& tableEntity, std::int64_t rowID,
                                                     sqlite3_stmt* row)
{
    auto& rows = registered_[tableEntity.table];
    // An object already registered wins over the row just read, so its unsaved changes are not
    // overwritten and each row keeps one object.
    if (auto it = rows.find(rowID); it != rows.end())
        return it->second;
    const auto* entityText = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
    const ObjectModel::Entity* entity = model_->entity(entityText ? entityText : "");
    // Z_ENT must name an entity stored in this same table; a row naming anything else is logged
    // and skipped.
    if (!entity || entity->table != tableEntity.table) {
        ZovLog("ManagedObjectContext row of unknown entity in " + tableEntity.table);
        return {};
    }
    Ref<ManagedObject> object = Ref<ManagedObject>::adopt(entity->factory());
    object->context_ = this;
    object->entity_ = entity;
    object->rowID_ = rowID;
    object->written_ = true;
    const std::size_t columns = model_->table(entity->table)->columns.size();
    object->fields_.resize(columns);
    // Columns 0 and 1 of the row are Z_PK and Z_ENT, so model column i is result column i + 2.
    for (std::size_t i = 0; i < columns; ++i) {
        const int c = static_cast<int>(i) + 2;
        switch (sqlite3_column_type(row, c)) {
        case SQLITE_INTEGER:
            object->fields_[i] = StoredValue(static_cast<std::int64_t>(sqlite3_column_int64(row, c)));
            break;
        case SQLITE_FLOAT: object->fields_[i] = StoredValue(sqlite3_column_double(row, c)); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, c));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, c));
            object->fields_[i] = StoredValue(std::string_view(bytes ? bytes : "", size));
            break;
        }
        // NULL leaves the field empty.
        default: break;
        }
    }
    rows[rowID] = object;
    object->awakeFromFetch();
    return object;
}

// Selects Z_PK, Z_ENT and every column of the table, in the order that materialise reads them.
static std::string selectColumns(const ObjectModel::Table& table)
{
    std::string sql = "SELECT T.Z_PK, T.Z_ENT";
    for (const auto& column : table.columns)
        sql += ", T." + quoted(column);
    return sql + " FROM " + quoted(table.name) + " AS T";
}

// The identity map is tried first, and SQL is read only for a row no object stands for yet. A row
// that does not exist answers empty.
Ref<ManagedObject> ManagedObjectContext::objectForRow(const std::string& tableName, std::int64_t rowID)
{
    TableState& state = tableState(tableName);
    if (auto it = state.rows->find(rowID); it != state.rows->end())
        return it->second;
    BoundStatement s(*this, state.select->stmt);
    s.bind(1, rowID);
    if (s.step() != SQLITE_ROW)
        return {};
    return materialise(*model_->entity(tableName), rowID, s.get());
}

// Rewrites every column of an already-written row, not only the changed ones.
bool ManagedObjectContext::writeObject(ManagedObject& object, ErrorRecord* error)
{
    TableState& state = tableState(object.entity_->table);
    if (!state.update)
        return true;
    BoundStatement s(*this, state.update->stmt);
    for (std::size_t i = 0; i < object.fields_.size(); ++i)
        s.bind(static_cast<int>(i) + 1, object.fields_[i]);
    // The UPDATE ends with WHERE Z_PK=?, so the row id goes in the place after the last column.
    s.bind(static_cast<int>(object.fields_.size()) + 1, object.rowID_);
    if (s.step() != SQLITE_DONE) {
        if (error)
            *error = databaseError(PersistentStoreSaveError, "The store could not be written");
        return false;
    }
    return true;
}

// Places 1 and 2 take the row id and the entity's name for Z_ENT; model column i goes in place i +
// 3.
bool ManagedObjectContext::insertRow(ManagedObject& object, ErrorRecord* error)
{
    BoundStatement s(*this, tableState(object.entity_->table).insert->stmt);
    s.bind(1, object.rowID_);
    s.bind(2, object.entity_->name);
    for (std::size_t i = 0; i < object.fields_.size(); ++i)
        s.bind(static_cast<int>(i) + 3, object.fields_[i]);
    if (s.step() != SQLITE_DONE) {
        if (error)
            *error = databaseError(PersistentStoreSaveError, "The store could not be written");
        return false;
    }
    // From now on the object's row exists, so later flushes use UPDATE instead of INSERT.
    object.written_ = true;
    return true;
}

// Writes every dirty object into the open transaction, so that SQL reads by fetches and
// relationship lookups see the unsaved changes.
bool ManagedObjectContext::flush(ErrorRecord* error)
{
    if (dirty_.empty())
        return true;
    if (!beginTransaction(error))
        return false;
    std::size_t done = 0;
    for (; done < dirty_.size(); ++done) {
        ManagedObject& object = *dirty_[done];
        // Objects deleted after being marked dirty stay in the list and are skipped here.
        if (object.deleted_ || !object.dirty_)
            continue;
        if (!(object.written_ ? writeObject(object, error) : insertRow(object, error))) {
            // On failure only the objects already written leave the list; the failed one and those
            // after it stay dirty for the next flush.
            dirty_.erase(dirty_.begin(), dirty_.begin() + static_cast<std::ptrdiff_t>(done));
            return false;
        }
        object.dirty_ = false;
    }
    dirty_.clear();
    return true;
}

bool ManagedObjectContext::commitEditing(ErrorRecord* error)
{
    checkThread();
    return flush(error);
}

// Runs after SQLite rolled back a failed COMMIT: opens a new transaction and writes every pending
// insert, update and delete again, so that the next save carries them.
bool ManagedObjectContext::replayAfterRollback(ErrorRecord* error)
{
    // SQLite already ended the transaction, so the flag is cleared for beginTransaction to open a
    // new one.
    inTransaction_ = false;
    if (!beginTransaction(error))
        return false;
    // The inserted rows are gone with the transaction: they are written again in full.
    for (ManagedObject* object : inserted_)
        object->written_ = false;
    // Rows deleted earlier in the session are deleted again; step results are not checked here,
    // since those rows may already be gone.
    for (const auto& [table, row] : deletedRows_) {
        BoundStatement s(*this, tableState(table).remove->stmt);
        s.bind(1, row);
        s.step();
    }
    auto markDirty = [&](ManagedObject* object) {
        if (!object->dirty_) {
            object->dirty_ = true;
            dirty_.push_back(Ref<ManagedObject>(object));
        }
    };
    for (ManagedObject* object : inserted_)
        markDirty(object);
    for (ManagedObject* object : updated_)
        markDirty(object);
    return flush(error);
}

// Flushes, moves the sequences past dropped ids and commits. On success it clears the change
// records and posts DidSaveNotification at once. A context with no changes and no transaction
// answers true without touching the store.
bool ManagedObjectContext::save(ErrorRecord* error)
{
    checkThread();
    if (!hasChanges() && !inTransaction_)
        return true;
    // Both steps need the open transaction, so they come before COMMIT.
    if (!flush(error) || !advanceSequences(error))
        return false;
    if (!execute("COMMIT")) {
        ErrorRecord failure = databaseError(PersistentStoreSaveError, "The store could not be saved");
        // A nonzero autocommit after a failed COMMIT means SQLite rolled the transaction back
        // rather than leaving it open.
        if (sqlite3_get_autocommit(db_)) {
            // The database rolled the transaction back: write the changes again so that the
            // next save has them.
            ErrorRecord replayError;
            if (!replayAfterRollback(&replayError))
                ZovLog("ManagedObjectContext::save " + replayError.description());
        }
        if (error)
            *error = failure;
        return false;
    }
    inTransaction_ = false;
    // The sequences are committed, so no table still has dropped ids to account for.
    for (auto& [name, state] : tableStates_)
        state.rowDropped = false;
    for (ManagedObject* object : inserted_)
        object->inserted_ = false;
    for (ManagedObject* object : updated_)
        object->updated_ = false;
    inserted_.clear();
    updated_.clear();
    deletedRows_.clear();
    deletedCount_ = 0;
    // Posted synchronously, after every flag is reset, so observers see a context with no changes.
    NotificationCenter::defaultCenter().postNotification(Notification {DidSaveNotification, Ref<Object>(this), {}});
    return true;
}

// Reads the next members of a to-many after part.lastRow, in row-id order, and adds them to part.
// Answers how many rows SQL returned, counting rows that materialise skipped, so the caller can
// compare that count with its limit.
std::size_t ManagedObjectContext::readToManyRows(const ManagedObject& object, const ObjectModel::Property& property,
                                                 PartialToMany& part, std::optional<std::size_t> limit)
{
    ErrorRecord error;
    // Unsaved objects and links must be in the table before they are selected; a failed flush is
    // logged and the read goes on.
    if (!flush(&error))
        ZovLog("ManagedObjectContext::loadToMany " + error.description());
    const RelationshipDescription& relationship = *property.relationship;
    const ObjectModel::Entity& destination = *model_->entity(relationship.destination);
    const ObjectModel::Table& table = *model_->table(destination.table);
    // Paging by Z_PK > lastRow, ordered by Z_PK, resumes exactly after the last row read, even
    // when rows were added below it meanwhile.
    const std::string where = selectColumns(table) + " WHERE T." + quoted(relationship.inverse) + "=? AND T.Z_PK>? ORDER BY T.Z_PK";
    auto& select = statement(limit ? where + " LIMIT ?" : where);
    std::size_t read = 0;
    BoundStatement s(*this, select.stmt);
    s.bind(1, object.rowID_);
    s.bind(2, part.lastRow);
    if (limit)
        s.bind(3, static_cast<std::int64_t>(*limit));
    while (s.step() == SQLITE_ROW) {
        // lastRow advances for every row returned, skipped ones included, so a skipped row is not
        // read again.
        ++read;
        part.lastRow = sqlite3_column_int64(s.get(), 0);
        if (auto member = materialise(*model_->entity(destination.table), part.lastRow, s.get()))
            part.members.push_back(std::move(member));
    }
    return read;
}

// Installs a complete list on its owner. Lists whose destination table is kept only while used are
// noted, so releaseUnusedObjects can drop them later.
void ManagedObjectContext::installToMany(const ManagedObject& object, const ObjectModel::Property& property,
                                         std::vector<Ref<ManagedObject>> members)
{
    if (!object.toMany_)
        object.toMany_ = std::make_unique<std::map<std::string, std::vector<Ref<ManagedObject>>, std::less<>>>();
    (*object.toMany_)[property.name] = std::move(members);
    const ObjectModel::Table& table = *model_->table(model_->entity(property.relationship->destination)->table);
    // The owner is held by reference until the next releaseUnusedObjects, which then drops the
    // list.
    if (table.keptWhileUsed)
        releasableListOwners_.emplace_back(const_cast<ManagedObject*>(&object));
}

// Reads a whole to-many; a list partly read by loadToManyPart is resumed from where it stopped
// instead of read again.
void ManagedObjectContext::loadToMany(const ManagedObject& object, const ObjectModel::Property& property) const
{
    auto* self = const_cast<ManagedObjectContext*>(this);
    // A list read in parts so far is read to its end.
    PartialToMany part;
    if (auto it = self->partialToMany_.find({&object, property.name}); it != self->partialToMany_.end()) {
        part = std::move(it->second);
        self->partialToMany_.erase(it);
    }
    self->readToManyRows(object, property, part, std::nullopt);
    self->installToMany(object, property, std::move(part.members));
}

// Reads up to rows more members of a to-many and appends only the new ones to read. Answers true
// once the list is complete and installed, false while more rows may remain.
bool ManagedObjectContext::loadToManyPart(const ManagedObject& object, const ObjectModel::Property& property,
                                          std::size_t rows, std::vector<Ref<ManagedObject>>* read)
{
    auto [it, made] = partialToMany_.try_emplace({&object, property.name});
    // The entry is keyed by the owner's address, so holding the owner keeps that address valid
    // while the entry lives.
    if (made)
        it->second.owner = Ref<ManagedObject>(const_cast<ManagedObject*>(&object));
    auto& members = it->second.members;
    const std::size_t before = members.size();
    // A full page means more rows may remain. If exactly rows were left, the next call reads none
    // and then completes the list.
    const bool more = readToManyRows(object, property, it->second, rows) == rows;
    if (read)
        read->insert(read->end(), members.begin() + static_cast<std::ptrdiff_t>(before), members.end());
    if (more)
        return false;
    installToMany(object, property, std::move(it->second.members));
    partialToMany_.erase(it);
    return true;
}

// Drops loaded lists and objects of tables kept only while used, when nothing but the context
// holds them and they have nothing left to write. Answers the number of objects let go.
std::size_t ManagedObjectContext::releaseUnusedObjects()
{
    checkThread();
    // The lists are dropped first, so their members lose those references and can pass the
    // single-owner test below.
    for (const Ref<ManagedObject>& owner : releasableListOwners_) {
        if (!owner->toMany_)
            continue;
        std::erase_if(*owner->toMany_, [&](const auto& list) {
            const ObjectModel::Property* p = owner->entity_->property(list.first);
            return p && model_->table(model_->entity(p->relationship->destination)->table)->keptWhileUsed;
        });
        if (owner->toMany_->empty())
            owner->toMany_.reset();
    }
    releasableListOwners_.clear();
    std::size_t released = 0;
    for (auto& [table, rows] : registered_) {
        if (!model_->table(table)->keptWhileUsed)
            continue;
        // Held by the identity map alone, with nothing left to write.
        for (auto it = rows.begin(); it != rows.end();) {
            const ManagedObject& object = *it->second;
            // A count of 1 means only the identity map holds the object; an object with unsaved
            // changes stays whatever its count.
            if (object.retainCount() == 1 && !object.inserted_ && !object.updated_ && !object.dirty_) {
                it = rows.erase(it);
                ++released;
            } else {
                ++it;
            }
        }
    }
    return released;
}

// Keeps an owner's loaded or partly read to-many list in step with a change to a member's to-one
// link. A list that is not loaded is left alone; the next read finds the change in SQL.
void ManagedObjectContext::fileInToMany(ManagedObject& owner, std::string_view key, ManagedObject& member, bool add)
{
    std::vector<Ref<ManagedObject>>* list = nullptr;
    if (owner.toMany_) {
        if (auto it = owner.toMany_->find(key); it != owner.toMany_->end())
            list = &it->second;
    }
    if (!list && !partialToMany_.empty()) {
        // A list read in part: a member past what was read is found (or not) by the next part.
        auto it = partialToMany_.find({&owner, std::string(key)});
        // A member after the last row read is not added now: the next part reads it from the
        // table, after a flush.
        if (it != partialToMany_.end() && member.rowID_ <= it->second.lastRow)
            list = &it->second.members;
    }
    if (!list)
        return;
    auto& members = *list;
    // Lists stay sorted by row id, as reads produce them, so lower_bound finds the member's place
    // in logarithmic time.
    auto pos = std::lower_bound(members.begin(), members.end(), member.rowID_,
                                [](const Ref<ManagedObject>& m, std::int64_t row) { return m->rowID_ < row; });
    const bool present = pos != members.end() && pos->get() == &member;
    if (add && !present)
        members.insert(pos, Ref<ManagedObject>(&member));
    else if (!add && present)
        members.erase(pos);
}

// Collects the object and, depth first, everything its cascading relationships reach.
void ManagedObjectContext::collectCascade(ManagedObject& object, std::vector<Ref<ManagedObject>>& out,
                                          std::unordered_set<const ManagedObject*>& seen)
{
    // An object met a second time, through a cycle or a shared target, is collected once.
    if (!seen.insert(&object).second)
        return;
    out.push_back(Ref<ManagedObject>(&object));
    for (const auto& p : object.entity_->properties) {
        if (p.isAttribute || p.relationship->deleteRule != DeleteRule::Cascade)
            continue;
        if (p.relationship->toMany) {
            const auto members = object.toMany(p.name); // a copy: collecting may load more
            for (const auto& member : members)
                collectCascade(*member, out, seen);
        } else if (auto target = object.toOne(p.name)) {
            collectCascade(*target, out, seen);
        }
    }
}

// Deletes the object and everything its cascade rules reach. Links pointing at the deleted objects
// are cleared or taken out of lists, their written rows are deleted in the transaction, and they
// leave the identity map and the context.
void ManagedObjectContext::deleteObject(ManagedObject* object)
{
    checkThread();
    if (!object || object->deleted_ || object->context_ != this)
        return;
    std::vector<Ref<ManagedObject>> doomed;
    std::unordered_set<const ManagedObject*> isDoomed;
    collectCascade(*object, doomed, isDoomed);
    ErrorRecord error;
    if (!beginTransaction(&error)) {
        ZovLog("ManagedObjectContext::deleteObject " + error.description());
        return;
    }
    // First pass: links are undone while every victim is still attached, since setToOne and toMany
    // answer nothing for a detached object.
    for (const auto& victim : doomed) {
        for (const auto& p : victim->entity_->properties) {
            if (p.isAttribute)
                continue;
            const RelationshipDescription& r = *p.relationship;
            // A member that is itself deleted is skipped, so no change is recorded for an object
            // about to go.
            if (r.toMany && r.deleteRule == DeleteRule::Nullify) {
                // Links pointing at the victim are cleared.
                const auto members = victim->toMany(p.name);
                for (const auto& member : members)
                    if (!isDoomed.count(member.get()))
                        member->setToOne(r.inverse, nullptr);
            } else if (!r.toMany && p.column >= 0) {
                // The victim leaves its owner's loaded to-many.
                if (auto row = victim->toOneRow(p); row && !r.inverse.empty()) {
                    const auto& table = model_->entity(r.destination)->table;
                    auto& rows = registered_[table];
                    if (auto it = rows.find(*row); it != rows.end())
                        fileInToMany(*it->second, r.inverse, *victim, false);
                }
            }
        }
    }
    // Second pass: rows and bookkeeping. A row is deleted only when it was written; an object only
    // inserted leaves nothing in SQL.
    for (const auto& victim : doomed) {
        const std::string& table = victim->entity_->table;
        TableState& state = tableState(table);
        if (victim->written_) {
            BoundStatement s(*this, state.remove->stmt);
            s.bind(1, victim->rowID_);
            if (s.step() != SQLITE_DONE)
                ZovLog("ManagedObjectContext::deleteObject " + databaseError(PersistentStoreSaveError, "delete").description());
        }
        // The deleted object's reserved row id stays used; advanceSequences moves the table's
        // sequence past it at save.
        if (victim->inserted_)
            state.rowDropped = true;
        victim->willTurnIntoFault();
        victim->deleted_ = true;
        ++changeCount_;
        // A stored row's deletion is remembered so that replayAfterRollback can delete it again.
        if (victim->inserted_) {
            inserted_.erase(victim.get());
        } else {
            updated_.erase(victim.get());
            deletedRows_.emplace_back(table, victim->rowID_);
            ++deletedCount_;
        }
        victim->inserted_ = victim->updated_ = false;
        victim->toMany_.reset();
        std::erase_if(partialToMany_, [&](const auto& part) { return part.first.first == victim.get(); });
        // The object leaves the identity map, so a later read of the same row id would make a new
        // object.
        registered_[table].erase(victim->rowID_);
    }
    // Contexts are cleared last, once every victim is out of the context's maps.
    for (const auto& victim : doomed)
        victim->context_ = nullptr;
    // A deletion queues the change notification itself, since noteChanged ignores deleted objects.
    if (!notificationQueued_) {
        notificationQueued_ = true;
        NotificationQueue::defaultQueue().enqueueNotification(
            Notification {ObjectsDidChangeNotification, Ref<Object>(this), {}}, PostingStyle::NSPostASAP,
            NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender, {NSRunLoopCommonModes});
    }
}

// Looks only in the identity map, so it never reads the store; an unregistered row answers empty.
Ref<ManagedObject> ManagedObjectContext::objectRegisteredForID(const ObjectID& id) const
{
    if (id.storeUUID != coordinator_->storeUUID())
        return {};
    const ObjectModel::Entity* entity = model_->entity(id.entityName);
    if (!entity)
        return {};
    auto table = registered_.find(entity->table);
    if (table == registered_.end())
        return {};
    auto it = table->second.find(id.rowID);
    // The entity must match exactly: an ID naming the root entity does not find a registered
    // sub-entity's object in the same row.
    if (it == table->second.end() || it->second->entityName() != id.entityName)
        return {};
    return it->second;
}

// Like objectRegisteredForID, but reads the row when no object is registered for it yet.
Ref<ManagedObject> ManagedObjectContext::objectWithID(const ObjectID& id)
{
    checkThread();
    if (id.storeUUID != coordinator_->storeUUID())
        return {};
    const ObjectModel::Entity* entity = model_->entity(id.entityName);
    if (!entity)
        return {};
    Ref<ManagedObject> object = objectForRow(entity->table, id.rowID);
    if (!object || object->entityName() != id.entityName)
        return {};
    return object;
}

// Builds a SELECT from the request's AND-ed comparisons and answers the matching objects in row-id
// order, up to the fetch limit. Unsaved changes are flushed first so they take part. An IN list
// longer than MaxParametersPerQuery is fetched in slices.
std::optional<std::vector<Ref<ManagedObject>>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                        ErrorRecord* error)
{
    checkThread();
    const ObjectModel::Entity* entity = model_->entity(request.entityName);
    ZOV_ASSERT(entity != nullptr, "Fetch of an unknown entity");
    // The fetch reads SQL, so pending changes are written first; if that fails, the fetch fails
    // too.
    if (!flush(error))
        return std::nullopt;
    const ObjectModel::Table& table = *model_->table(entity->table);
    using Field = std::variant<std::monostate, std::int64_t, double, std::string>;

    // Converts an argument to what its column stores: dates as seconds since 1970, data as raw
    // bytes, and an object as its row id.
    auto toField = [&](const Value& value) -> Field {
        switch (value.type()) {
        case Value::Type::Null: return std::monostate {};
        case Value::Type::Boolean:
        case Value::Type::Integer: return value.toInt64();
        case Value::Type::Real: return value.toDouble();
        case Value::Type::Date: return value.toDate().secondsSince1970;
        case Value::Type::String: return value.asString();
        case Value::Type::Data: return std::string(value.asData().begin(), value.asData().end());
        case Value::Type::Object: {
            auto object = value.toObject<ManagedObject>();
            if (object && object->context_ == this && !object->deleted_)
                return object->rowID_;
            return std::int64_t(-1); // names no row
        }
        default: return std::int64_t(-1);
        }
    };

    // The one IN list that may be too long for one statement is fetched in slices.
    std::size_t sliced = request.predicate.size();
    // Only one IN list is sliced, the longest one above the limit; every other list is bound whole
    // in each statement.
    for (std::size_t i = 0; i < request.predicate.size(); ++i)
        if (request.predicate[i].op == Comparison::Operator::In
            && request.predicate[i].argument.size() > MaxParametersPerQuery
            && (sliced == request.predicate.size()
                || request.predicate[i].argument.size() > request.predicate[sliced].argument.size()))
            sliced = i;
    // total is 0 when nothing needs slicing, and the loop then runs once.
    const std::size_t total = sliced < request.predicate.size() ? request.predicate[sliced].argument.size() : 0;

    std::vector<Ref<ManagedObject>> results;
    // For example, an IN list of 70000 items runs three statements, over items 0–29999,
    // 30000–59999 and 60000–69999.
    for (std::size_t offset = 0;; offset += MaxParametersPerQuery) {
        std::string sql = selectColumns(table) + " WHERE 1";
        std::vector<Field> binds;
        // A sub-entity's fetch keeps only rows whose Z_ENT is the entity or one of its
        // sub-entities; the root entity's fetch needs no filter.
        if (entity->name != entity->table) {
            sql += " AND T.Z_ENT IN (";
            for (std::size_t i = 0; i < entity->selfAndSubentities.size(); ++i) {
                sql += i ? ",?" : "?";
                binds.push_back(entity->selfAndSubentities[i]);
            }
            sql += ")";
        }
        for (std::size_t i = 0; i < request.predicate.size(); ++i) {
            const Comparison& c = request.predicate[i];
            // The expression of the key path.
            std::string expression;
            const auto dot = c.keyPath.find('.');
            const std::string first = c.keyPath.substr(0, dot);
            // "self" compares the row id, which is how an object argument matches.
            if (first == "self") {
                expression = "T.Z_PK";
            } else {
                const ObjectModel::Property* p = entity->property(first);
                ZOV_ASSERT(p && p->column >= 0, "Unsupported key path in fetch");
                expression = "T." + quoted(first);
                // A key path "a.b" follows the to-one column a to its destination row and compares
                // that row's column b through a subquery; one step is the only depth supported.
                if (dot != std::string::npos) {
                    ZOV_ASSERT(!p->isAttribute, "Unsupported key path in fetch");
                    const ObjectModel::Entity& destination = *model_->entity(p->relationship->destination);
                    const std::string second = c.keyPath.substr(dot + 1);
                    const ObjectModel::Property* q = destination.property(second);
                    ZOV_ASSERT(q && q->column >= 0, "Unsupported key path in fetch");
                    expression = "(SELECT D." + quoted(second) + " FROM " + quoted(destination.table)
                        + " AS D WHERE D.Z_PK=" + expression + ")";
                }
            }
            std::string condition;
            switch (c.op) {
            case Comparison::Operator::Equal:
                // IS rather than = so that a null argument matches empty columns.
                condition = expression + " IS ?";
                binds.push_back(toField(c.argument));
                break;
            case Comparison::Operator::Like:
                // The pattern is bound first and the column second, as likeFunction expects.
                condition = "vistel_like_cd(?, " + expression + ")";
                binds.push_back(toField(c.argument));
                break;
            case Comparison::Operator::In: {
                const auto& items = c.argument.asArray();
                std::size_t begin = 0, end = items.size();
                // Only the sliced list is cut to the current slice's range.
                if (i == sliced) {
                    begin = offset;
                    end = std::min(items.size(), offset + MaxParametersPerQuery);
                }
                // An empty list, or an exhausted slice, becomes the always-false condition "0",
                // since IN () is not valid SQL.
                if (begin >= end) {
                    condition = "0";
                    break;
                }
                condition = expression + " IN (";
                for (std::size_t k = begin; k < end; ++k) {
                    condition += k == begin ? "?" : ",?";
                    binds.push_back(toField(items[k]));
                }
                condition += ")";
                break;
            }
            }
            sql += c.negated ? " AND NOT (" + condition + ")" : " AND (" + condition + ")";
        }
        sql += " ORDER BY T.Z_PK";
        // With slicing, the limit applies to each statement, and the merged results are cut again
        // below.
        if (request.fetchLimit > 0)
            sql += " LIMIT " + std::to_string(request.fetchLimit);

        sqlite3_stmt* stmt = nullptr;
        // Fetch statements are prepared each time and never cached, since their SQL varies with
        // the arguments.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            noteFailure(sqlite3_extended_errcode(db_));
            if (error)
                *error = databaseError(PersistentStoreOpenError, "The fetch failed");
            return std::nullopt;
        }
        int rc;
        {
            BoundStatement s(*this, stmt);
            for (std::size_t b = 0; b < binds.size(); ++b)
                s.bind(static_cast<int>(b) + 1, binds[b]);
            while ((rc = s.step()) == SQLITE_ROW)
                if (auto object = materialise(*model_->entity(entity->table), sqlite3_column_int64(stmt, 0), stmt))
                    results.push_back(std::move(object));
            if (!stepOK(rc) && error)
                *error = databaseError(PersistentStoreOpenError, "The fetch failed");
        }
        // After the bound statement's reset, never before it.
        sqlite3_finalize(stmt);
        if (!stepOK(rc))
            return std::nullopt;
        // Stops once the current slice reached the list's end: with a total of 70000, offset 60000
        // plus 30000 passes 70000 and the loop ends.
        if (offset + MaxParametersPerQuery >= total)
            break;
    }
    // The slices each come back ordered, but one after another, so the merged results are sorted
    // by row id and cut to the limit.
    if (total > MaxParametersPerQuery) {
        std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a->rowID_ < b->rowID_; });
        if (request.fetchLimit > 0 && results.size() > request.fetchLimit)
            results.resize(request.fetchLimit);
    }
    return results;
}

// --- objects --------------------------------------------------------------------------------

ObjectID ManagedObject::objectID() const
{
    // A detached object answers an ID with an empty store identity.
    return ObjectID {context_ ? context_->coordinator_->storeUUID() : std::string(), entity_->name, rowID_};
}

// An unknown key raises NSUnknownKeyException naming the entity and the key.
const ObjectModel::Property& ManagedObject::property(std::string_view key) const
{
    const ObjectModel::Property* p = entity_->property(key);
    if (!p)
        throw Exception("NSUnknownKeyException", "the entity " + entity_->name + " is not key value coding-compliant for the key "
                                                     + std::string(key));
    return *p;
}

// Setting a column to its current value records no change, so it neither marks the object dirty
// nor queues a notification.
void ManagedObject::setField(int column, Field value)
{
    if (deleted_ || fields_[static_cast<std::size_t>(column)] == value)
        return;
    fields_[static_cast<std::size_t>(column)] = std::move(value);
    if (context_)
        context_->noteChanged(*this);
}

// Answers the row id stored in a to-one's own column, or nothing when the field holds no integer.
std::optional<std::int64_t> ManagedObject::toOneRow(const ObjectModel::Property& p) const
{
    return fields_[static_cast<std::size_t>(p.column)].integer();
}

// Converts a stored field to a Value of the attribute's type. A field holding another kind than
// the type expects answers a null Value, except that Real and Date also accept integers.
Value ManagedObject::valueForKey(std::string_view key) const
{
    const ObjectModel::Property& p = property(key);
    if (!p.isAttribute) {
        ZOV_ASSERT(!p.relationship->toMany, "valueForKey of a to-many");
        return Value(Ref<Object>(toOne(key)));
    }
    const Field& f = fields_[static_cast<std::size_t>(p.column)];
    if (f.isNone())
        return Value();
    // A real or an integer both serve where a number is expected; an integer 5 reads as 5.0.
    const auto number = [&f]() -> std::optional<double> {
        if (const auto d = f.real())
            return d;
        if (const auto i = f.integer())
            return static_cast<double>(*i);
        return std::nullopt;
    };
    switch (p.type) {
    case AttributeType::String:
        if (const auto s = f.bytes())
            return Value(*s);
        break;
    case AttributeType::Data:
        if (const auto s = f.bytes())
            return Value(Value::Bytes(s->begin(), s->end()));
        break;
    case AttributeType::Integer:
        if (const auto i = f.integer())
            return Value(static_cast<long long>(*i));
        break;
    case AttributeType::Boolean:
        if (const auto i = f.integer())
            return Value(*i != 0);
        break;
    case AttributeType::Real:
        if (const auto d = number())
            return Value(*d);
        break;
    case AttributeType::Date:
        if (const auto d = number())
            return Value(Date {*d});
        break;
    }
    return Value();
}

// Converts a Value to the field kind its attribute's type stores; a null Value empties the field,
// and a relationship key goes through setToOne.
void ManagedObject::setValueForKey(const Value& value, std::string_view key)
{
    const ObjectModel::Property& p = property(key);
    if (!p.isAttribute) {
        setToOne(key, value.toObject<ManagedObject>().get());
        return;
    }
    Field f;
    if (!value.isNull()) {
        switch (p.type) {
        case AttributeType::String: f = Field(std::string_view(value.asString())); break;
        case AttributeType::Data: {
            const Value::Bytes& data = value.asData();
            f = Field(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            break;
        }
        case AttributeType::Integer:
        case AttributeType::Boolean: f = Field(value.toInt64()); break;
        case AttributeType::Real: f = Field(value.toDouble()); break;
        // A date is stored as seconds since 1970; a plain number is taken as that count already.
        case AttributeType::Date: f = Field(value.isDate() ? value.toDate().secondsSince1970 : value.toDouble()); break;
        }
    }
    setField(p.column, std::move(f));
}

std::optional<std::string_view> ManagedObject::stringAtColumn(int column) const
{
    return fields_[static_cast<std::size_t>(column)].bytes();
}

// A real field answers its value truncated toward zero: 2.9 gives 2.
std::optional<std::int64_t> ManagedObject::integerAtColumn(int column) const
{
    const Field& f = fields_[static_cast<std::size_t>(column)];
    if (const auto i = f.integer())
        return i;
    if (const auto d = f.real())
        return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// An integer field is widened to double: 7 gives 7.0.
std::optional<double> ManagedObject::realAtColumn(int column) const
{
    const Field& f = fields_[static_cast<std::size_t>(column)];
    if (const auto d = f.real())
        return d;
    if (const auto i = f.integer())
        return static_cast<double>(*i);
    return std::nullopt;
}

void ManagedObject::setStringAtColumn(int column, std::optional<std::string> value)
{
    setField(column, value ? Field(std::string_view(*value)) : Field());
}

void ManagedObject::setIntegerAtColumn(int column, std::optional<std::int64_t> value)
{
    setField(column, value ? Field(*value) : Field());
}

void ManagedObject::setRealAtColumn(int column, std::optional<double> value)
{
    setField(column, value ? Field(*value) : Field());
}

std::optional<std::string> ManagedObject::stringValue(std::string_view key) const
{
    if (const auto s = stringAtColumn(property(key).column))
        return std::string(*s);
    return std::nullopt;
}

std::optional<std::int64_t> ManagedObject::integerValue(std::string_view key) const
{
    return integerAtColumn(property(key).column);
}

std::optional<double> ManagedObject::realValue(std::string_view key) const
{
    return realAtColumn(property(key).column);
}

void ManagedObject::setStringValue(std::string_view key, const std::optional<std::string>& value)
{
    setStringAtColumn(property(key).column, value);
}

void ManagedObject::setIntegerValue(std::string_view key, std::optional<std::int64_t> value)
{
    setIntegerAtColumn(property(key).column, value);
}

void ManagedObject::setRealValue(std::string_view key, std::optional<double> value)
{
    setRealAtColumn(property(key).column, value);
}

// Answers the object a to-one points at, or empty for a detached or deleted object and an unset
// link.
Ref<ManagedObject> ManagedObject::toOne(std::string_view key) const
{
    const ObjectModel::Property& p = property(key);
    ZOV_ASSERT(!p.isAttribute && !p.relationship->toMany, "Not a to-one relationship");
    if (!context_ || deleted_)
        return {};
    const auto& destination = *context_->model_->entity(p.relationship->destination);
    // The relationship is held on the destination side: the holder is the destination row whose
    // inverse column names this row, and the lowest such row id is taken. A flush comes first so
    // unsaved links count.
    if (p.column < 0) {
        // The column is on the destination: look the holder up.
        auto* context = context_;
        ErrorRecord error;
        context->flush(&error);
        const auto& table = *context->model_->table(destination.table);
        BoundStatement s(*context, context->statement(selectColumns(table) + " WHERE T." + quoted(p.relationship->inverse)
                                                      + "=? ORDER BY T.Z_PK LIMIT 1")
                                       .stmt);
        s.bind(1, rowID_);
        if (s.step() != SQLITE_ROW)
            return {};
        return context->materialise(*context->model_->entity(destination.table), sqlite3_column_int64(s.get(), 0), s.get());
    }
    // With its own column, the stored row id is looked up through the identity map first.
    auto row = toOneRow(p);
    if (!row)
        return {};
    return context_->objectForRow(destination.table, *row);
}

// Answers, for each object, whether its to-one is set, reading the destination table in runs of up
// to 64 objects instead of one query per object. All the objects must share the entity of the
// first, whose property is used for all.
std::vector<bool> ManagedObjectContext::haveToOne(const std::vector<const ManagedObject*>& objects, std::string_view key)
{
    checkThread();
    std::vector<bool> have(objects.size(), false);
    if (objects.empty())
        return have;
    const ObjectModel::Property& p = objects.front()->property(key);
    ZOV_ASSERT(!p.isAttribute && !p.relationship->toMany, "Not a to-one relationship");
    // With the column on this side, each object answers from its own field, with no SQL.
    if (p.column >= 0) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            have[i] = objects[i]->hasToOne(key);
        return have;
    }
    ErrorRecord error;
    flush(&error); // an object made or deleted since the last write counts
    // One statement of a fixed number of places, unused ones naming no row (row ids start at 1).
    constexpr std::size_t Slice = 64;
    const auto& table = *model_->table(model_->entity(p.relationship->destination)->table);
    // Builds Slice placeholders, "?,?,…,?", so one cached statement serves every run.
    std::string places = "?";
    for (std::size_t i = 1; i < Slice; ++i)
        places += ",?";
    Statement& select = statement("SELECT DISTINCT " + quoted(p.relationship->inverse) + " FROM " + quoted(table.name)
                                  + " WHERE " + quoted(p.relationship->inverse) + " IN (" + places + ")");
    std::unordered_set<std::int64_t> found;
    // For example, 100 objects make two runs: one binding 64 row ids, then one binding 36 row ids
    // and 28 zeros.
    for (std::size_t from = 0; from < objects.size(); from += Slice) {
        BoundStatement s(*this, select.stmt);
        for (std::size_t i = 0; i < Slice; ++i) {
            const ManagedObject* object = from + i < objects.size() ? objects[from + i] : nullptr;
            // Unused places, and objects that are deleted or belong to another context, are bound
            // to 0, which names no row since row ids start at 1.
            s.bind(static_cast<int>(i) + 1, object && object->context_ == this && !object->deleted_ ? object->rowID_ : 0);
        }
        while (s.step() == SQLITE_ROW)
            found.insert(sqlite3_column_int64(s.get(), 0));
    }
    // An object of another context or a deleted one answers false, whatever row id it shares with
    // a found row.
    for (std::size_t i = 0; i < objects.size(); ++i)
        have[i] = objects[i]->context_ == this && !objects[i]->deleted_ && found.count(objects[i]->rowID_) > 0;
    return have;
}

// Like toOne, but only tells whether the link exists: a held-on-the-other-side link is looked up
// with SELECT 1 … LIMIT 1 instead of reading the holder.
bool ManagedObject::hasToOne(std::string_view key) const
{
    const ObjectModel::Property& p = property(key);
    ZOV_ASSERT(!p.isAttribute && !p.relationship->toMany, "Not a to-one relationship");
    if (!context_ || deleted_)
        return false;
    if (p.column >= 0)
        return toOneRow(p).has_value();
    auto* context = context_;
    ErrorRecord error;
    context->flush(&error); // an object made or deleted since the last write counts
    const auto& table = *context->model_->table(context->model_->entity(p.relationship->destination)->table);
    BoundStatement s(
        *context,
        context->statement("SELECT 1 FROM " + quoted(table.name) + " WHERE " + quoted(p.relationship->inverse) + "=? LIMIT 1").stmt);
    s.bind(1, rowID_);
    return s.step() == SQLITE_ROW;
}

// Points the to-one at object, or clears it with null. Loaded inverse to-many lists on both the
// old and the new target are kept in step.
void ManagedObject::setToOne(std::string_view key, ManagedObject* object)
{
    const ObjectModel::Property& p = property(key);
    ZOV_ASSERT(!p.isAttribute && !p.relationship->toMany, "Not a to-one relationship");
    if (deleted_ || !context_)
        return;
    ZOV_ASSERT(!object || object->context_ == context_, "Relationship across contexts");
    const RelationshipDescription& r = *p.relationship;
    // Without a column here, the link lives on the other side: the previous holder is cleared and
    // the new one is pointed at this object, through their own setToOne.
    if (p.column < 0) {
        Ref<ManagedObject> previous = toOne(key);
        if (previous.get() == object)
            return;
        if (previous)
            previous->setToOne(r.inverse, nullptr);
        if (object)
            object->setToOne(r.inverse, this);
        return;
    }
    auto oldRow = toOneRow(p);
    const std::optional<std::int64_t> newRow = object ? std::optional(object->rowID_) : std::nullopt;
    if (oldRow == newRow)
        return;
    // Inverse lists need upkeep only when the destination entity declares the inverse and it is a
    // to-many.
    const bool inverseToMany = !r.inverse.empty() && context_->model_->entity(r.destination)->property(r.inverse)
        && context_->model_->entity(r.destination)->property(r.inverse)->relationship->toMany;
    // The object leaves the old target's loaded list before the field changes, and joins the new
    // target's after it.
    if (inverseToMany && oldRow) {
        const auto& table = context_->model_->entity(r.destination)->table;
        auto& rows = context_->registered_[table];
        if (auto it = rows.find(*oldRow); it != rows.end())
            context_->fileInToMany(*it->second, r.inverse, *this, false);
    }
    // setField records the change, so the object is written at the next flush.
    setField(p.column, newRow ? Field(*newRow) : Field());
    if (inverseToMany && object)
        context_->fileInToMany(*object, r.inverse, *this, true);
}

// Answers the members in row-id order, read in full on first use. The reference stays valid until
// the list is replaced or dropped, as releaseUnusedObjects and deletion do.
const std::vector<Ref<ManagedObject>>& ManagedObject::toMany(std::string_view key) const
{
    static const std::vector<Ref<ManagedObject>> none;
    const ObjectModel::Property& p = property(key);
    ZOV_ASSERT(!p.isAttribute && p.relationship->toMany, "Not a to-many relationship");
    if (!context_ || deleted_)
        return none;
    // A missing list is loaded here, resuming any part read so far, so that the find after it
    // always has an entry.
    if (!toMany_ || toMany_->find(key) == toMany_->end())
        context_->loadToMany(*this, p);
    return toMany_->find(key)->second;
}

// Reads a to-many in parts of rows members; answers true once it is complete, including when it
// was already loaded.
bool ManagedObject::loadToManyPart(std::string_view key, std::size_t rows, std::vector<Ref<ManagedObject>>* read) const
{
    const ObjectModel::Property& p = property(key);
    ZOV_ASSERT(!p.isAttribute && p.relationship->toMany, "Not a to-many relationship");
    if (isToManyLoaded(key))
        return true;
    // At least one row per part: with a part of 0 every read would return 0 rows, equal to the
    // part size, and the list would never complete.
    return context_->loadToManyPart(*this, p, std::max<std::size_t>(rows, 1), read);
}

} // namespace vistel::store
