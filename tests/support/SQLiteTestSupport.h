#pragma once
// Reading a SQLite file through a connection of its own, as another process would: only what
// was committed is seen. Store files damaged in the middle, made read-only, or left with their
// changes in the log.

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vistel::test {

// The first column of the first row of `sql`; -1 when the file or the query fails.
inline long long committedNumber(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    long long number = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            number = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return number;
}

// The bytes of a store file (or its -wal); "" for anything that is not a regular file.
inline std::string storeFileBytes(const std::string& path)
{
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `sql` on the file and leaves it as a program that ended without closing it does: the
// changes only in its log (-wal), not yet carried into the file. False when that failed.
inline bool leaveInLog(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    const bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// Carries the file's log into it, so that its pages hold what was committed.
inline void checkpointIntoFile(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The page numbers (1-based) of a table's or index's b-tree in a SQLite file, of one kind
// ("internal", "leaf" or "overflow"; any when empty), in page order, as SQLite's dbstat table
// lists them.
inline std::vector<long long> pagesOf(const std::string& path, const std::string& name, const std::string& kind = {})
{
    std::vector<long long> pages;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name=?1 AND (?2='' OR pagetype=?2) ORDER BY pageno", -1,
                               &stmt, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                pages.push_back(sqlite3_column_int64(stmt, 0));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return pages;
}

// Writes garbage over page `page` (1-based) of a SQLite file whose log was carried into it.
// False when the file cannot be written or has no such page.
inline bool damagePage(const std::string& path, long long page)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[100] = {};
    struct stat info {};
    bool damaged = false;
    if (page >= 1 && ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header) && ::fstat(fd, &info) == 0) {
        const long long pageSize = header[16] * 256 + header[17] == 1 ? 65536 : header[16] * 256 + header[17];
        if (pageSize > 0 && page * pageSize <= info.st_size) {
            const std::vector<unsigned char> garbage(std::size_t(pageSize), 0xA5);
            damaged = ::pwrite(fd, garbage.data(), garbage.size(), off_t((page - 1) * pageSize)) == ssize_t(garbage.size());
        }
    }
    ::close(fd);
    return damaged;
}

// Writes `bytes` over a file at `offset` (the file's first 16 bytes: the text that says it is
// a SQLite file). False when it cannot be written.
inline bool overwriteBytes(const std::string& path, off_t offset, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes.data(), bytes.size(), offset) == ssize_t(bytes.size());
    ::close(fd);
    return written;
}

// Writes garbage over page `page` (1-based) as a failing disk, or a copy that keeps times, leaves
// it: the file keeps its identity, size and time of change, so that a record of its last clean
// end still matches it. False as damagePage.
inline bool damagePageUnseen(const std::string& path, long long page)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !damagePage(path, page))
        return false;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The first column of each row `sql` answers in a SQLite file, as numbers, until it ends or fails.
inline std::vector<long long> numbersRead(const std::string& path, const std::string& sql)
{
    std::vector<long long> numbers;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                numbers.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return numbers;
}

// The first row id `sql` (row ids in a fixed order) answers of a file whose log was carried into
// it that it no longer reaches once page `page` of a copy is damaged: a row that only a read through that page reaches (its
// own row, or its entry of an index); 0 when none.
inline long long firstRowBehindPage(const std::string& path, long long page, const std::string& sql)
{
    const std::string copy = path + ".probe";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    const std::vector<long long> whole = numbersRead(path, sql);
    const std::vector<long long> damaged = damagePage(copy, page) ? numbersRead(copy, sql) : whole;
    std::filesystem::remove(copy);
    return damaged.size() < whole.size() ? whole[damaged.size()] : 0;
}

// Writes over the page in the middle of a SQLite file, once its log is checkpointed into it:
// damage that reading the schema never meets. Answers the page's number (1-based), 0 when the
// file has fewer than 8 pages or cannot be written.
inline long long damageMiddlePage(const std::string& path)
{
    checkpointIntoFile(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    sqlite3* db = nullptr;
    long long pageSize = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            pageSize = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    if (pageSize <= 0)
        return 0;
    const long long count = info.st_size / pageSize;
    if (count < 8)
        return 0;
    const long long page = count / 2 + 1;
    return damagePage(path, page) ? page : 0;
}

// A file or folder made read-only for the test's life: no write bits and, for root (whom modes
// do not stop), the immutable attribute; its mode comes back after. writable() tells whether
// the process can still write it (the attribute needs CAP_LINUX_IMMUTABLE and a file system
// that has it).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : path_(std::move(path))
    {
        struct stat info {};
        if (::stat(path_.c_str(), &info) == 0)
            mode_ = info.st_mode & 07777;
        ::chmod(path_.c_str(), mode_ & ~0222);
        if (::geteuid() == 0)
            setImmutable(true);
    }
    ~ReadOnlyFile()
    {
        setImmutable(false);
        ::chmod(path_.c_str(), mode_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool writable() const { return ::access(path_.c_str(), W_OK) == 0; }

private:
    void setImmutable(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && bool(flags & FS_IMMUTABLE_FL) != on) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    std::string path_;
    mode_t mode_ = 0600;
};

} // namespace vistel::test
