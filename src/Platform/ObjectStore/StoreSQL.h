#pragma once
// The SQL the object store's sources share: quoting, index names, errors, damage, a statement
// run or its first answer read in one call. One copy of each, so that the coordinator, the
// context, the page check and the salvage name an index, tell damage and fill an error alike.
// Not for use outside the object store.
//
// Thread rule: none of its own; a connection is used by the thread that may use it.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ErrorRecord.h"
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

// SQLite's answer for a file that is damaged rather than out of reach.
inline bool isDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

inline bool execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The statements in one transaction, rolled back when one fails; nothing to do succeeds.
inline bool executeInTransaction(sqlite3* db, const std::string& sql)
{
    if (sql.empty() || execute(db, ("BEGIN IMMEDIATE;" + sql + "COMMIT").c_str()))
        return true;
    execute(db, "ROLLBACK");
    return false;
}

// The first column of the first row of `sql` as text; nullopt when the statement fails or
// answers no row.
inline std::optional<std::string> firstText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::string> text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW
        && sqlite3_column_text(stmt, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return text;
}

} // namespace vistel::store
