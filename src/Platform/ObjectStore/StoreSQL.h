#pragma once
// The SQL the object store's sources share (ObjectStore.cpp, StoreSalvage.cpp): quoting,
// index names, errors, and opening a store file for reading only. Not for use outside the
// object store.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/ErrorRecord.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/Value.h"

namespace vistel::store {

// A name as an SQL identifier.
inline std::string quoted(std::string_view name)
{
    std::string text = "\"";
    for (char c : name) {
        if (c == '"')
            text += '"';
        text += c;
    }
    return text + "\"";
}

// An index of the model: named by its table and columns.
inline std::string indexName(const std::string& table, const std::vector<std::string>& columns)
{
    std::string name = table;
    for (const auto& column : columns)
        name += "_" + column;
    return name;
}

inline ErrorRecord makeError(long code, const std::string& description, const std::string& path,
                             const std::string& reason = {})
{
    ErrorRecord error;
    error.domain = NSCocoaErrorDomain;
    error.code = code;
    error.userInfo = Value::dictionary({{NSLocalizedDescriptionKey, description}, {"NSFilePath", path}});
    if (!reason.empty())
        error.userInfo.set(NSLocalizedFailureReasonErrorKey, reason);
    return error;
}

// The row of Z_METADATA that tells whether a store's last session ended cleanly: "open" from
// the open on, "ended" once the session ended cleanly.
inline constexpr const char* SessionKey = "session";
inline constexpr const char* SessionOpen = "open";
inline constexpr const char* SessionEnded = "ended";

// Records the store file at `path` as its session's clean end leaves it, beside it
// (sideFile::EndedRecord); whether the file is still as recorded.
bool writeEndedRecord(const std::string& path);
bool unchangedSinceEnded(const std::string& path);

// SQLite's answer for a file that is damaged rather than out of reach.
inline bool isDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

inline bool execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Writes the session's state (SessionOpen, SessionEnded) into the store's metadata.
inline bool markSession(sqlite3* db, const char* state)
{
    const std::string sql = std::string("INSERT OR REPLACE INTO Z_METADATA(key, value) VALUES('") + SessionKey + "','" + state + "')";
    return execute(db, sql.c_str());
}

// A read-only connection to the store file at `path` whose schema could be read; none (with
// SQLite's message in `why` and its code in `code`) when there is none. Nothing is written to
// the file or its log. A file without a log is read ignoring locks, as a file nobody changes,
// and nothing is made beside it; one with a log is read through the log's index, which SQLite
// makes when it is missing (a file whose log has no index in a folder that cannot be written
// is not read, as its last changes would be missed). SQLite gives what it makes the file's
// mode, so beside a read-only file an index nobody could write afterwards: closing the
// connection removes again what its open made beside the file, unless another process uses
// the store by then.
class StoreReading {
public:
    StoreReading(const std::string& path, std::string& why, int& code);
    ~StoreReading() { close(); }
    StoreReading(const StoreReading&) = delete;
    StoreReading& operator=(const StoreReading&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void close();

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    std::vector<std::string> made_; // side files that were not there before the open
};

// Whether a process (this one included) holds a lock on the store at `path` or its log's
// index: SQLite's connections do for as long as they are open.
bool storeInUse(const std::string& path);

} // namespace vistel::store
