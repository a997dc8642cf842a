#pragma once
// The SQL the object store's sources share (ObjectStore.cpp, StoreSalvage.cpp): quoting, index
// names, errors, the session's mark, and whether a store is in use. Not for use outside the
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

// Whether a process (this one included) holds a lock on the store at `path` or its log's
// index: SQLite's connections do for as long as they are open.
bool storeInUse(const std::string& path);

} // namespace vistel::store
