#pragma once
// A store file read page by page, as SQLite's file format lays it out, without SQLite and without
// trusting the file's header or its first page: what the salvage of a damaged store reads
// (StoreSalvage.cpp). Not for use outside the object store.
//
// The trap it closes. SQLite refuses a whole file whose first 16 bytes or whose first page (the
// schema) are damaged, and reaches a table's rows only down from the table's first page through
// its interior pages: one damaged page could cost every row. Here each page is read by itself:
// a b-tree page by its layout (page type, cell pointers, cells), each cell checked against its
// page before it is read, a record's bytes followed through its overflow pages and its fields
// checked against its header. The write-ahead log beside the file, when there is one, is read
// as SQLite reads it: the last committed copy of a page in the log is the page.
//
// Thread rule: none of its own; an object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/FileDescriptor.h"

namespace vistel::store {

// One field of a record.
struct RecordField {
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // text or blob

    bool isNull() const { return kind == Kind::Null; }
    friend bool operator==(const RecordField&, const RecordField&) = default;
};

// A cell of a b-tree page: its row id (table leaves), its payload's size, the part of the payload
// on the page and the first overflow page of the rest (0 when all of it is on the page).
struct PageCell {
    std::int64_t rowID = 0;
    std::uint64_t payloadSize = 0;
    std::string_view local; // into the page it was read from
    std::uint32_t overflow = 0;
};

// A b-tree page as read: its type (SQLite's: 2 index interior, 5 table interior, 10 index leaf,
// 13 table leaf), the pages below it (interior pages: each cell's left child, then the right-most)
// and its cells (none of a table interior page, whose keys are copies).
struct BTreePage {
    static constexpr std::uint8_t IndexInterior = 2, TableInterior = 5, IndexLeaf = 10, TableLeaf = 13;
    std::uint8_t type = 0;
    std::vector<std::uint32_t> children;
    std::vector<PageCell> cells;
    bool isIndex() const { return type == IndexInterior || type == IndexLeaf; }
    bool isTableLeaf() const { return type == TableLeaf; }
};

// Reads `page` (its bytes, `usableSize` of them used; the first page of a file keeps the file's
// header in its first 100 bytes) as a b-tree page; false when it is none, or any of its cells
// does not fit the page.
bool readBTreePage(std::string_view page, bool firstPage, std::size_t usableSize, BTreePage& out);

// The fields of a record whose whole payload is `payloadSize` bytes, of which `bytes` holds the
// first ones. The fields that lie whole within `bytes` are decoded, in order, the others left out;
// `columns` tells how many the record has. False when the record's header is not one, or its
// fields do not add up to its payload.
bool readRecord(std::string_view bytes, std::uint64_t payloadSize, std::vector<RecordField>& fields,
                std::size_t& columns);

// A store file and its write-ahead log, as pages.
class StoreFilePages {
public:
    // Opens the file at `path` (a regular file, never waited on, reached through a link at its
    // name too) and the log beside it (a regular file at its own name, never a link) for
    // reading. Its page size is the header's, or the log's, or, when neither tells one that
    // reads, `knownPageSize`. A log whose header or frames do not check is read up to its last
    // commit that does.
    StoreFilePages(const std::string& path, std::size_t knownPageSize);
    StoreFilePages(const StoreFilePages&) = delete;
    StoreFilePages& operator=(const StoreFilePages&) = delete;

    // The file could be opened (it may still hold nothing that reads).
    bool isOpen() const { return bool(file_); }
    // Why it could not be.
    const std::string& failure() const { return failure_; }
    std::size_t pageSize() const { return pageSize_; }
    std::size_t usableSize() const { return usableSize_; }
    std::uint32_t pageCount() const { return pageCount_; }
    // The first 16 bytes say what the file is (SQLite's header text).
    bool headerIntact() const { return headerIntact_; }
    // The header's user version, when the header is intact.
    std::optional<std::int32_t> userVersion() const { return userVersion_; }
    // Pages the header's list of free pages names (none when the header is not intact).
    bool isFree(std::uint32_t page) const;

    // Page `number` (1 up to pageCount()) as the last commit left it; false when it cannot be read.
    bool read(std::uint32_t number, std::string& into) const;
    // The whole payload of a cell of a page read with readBTreePage, its overflow pages followed;
    // false when an overflow page is missing or the chain does not end where the payload does.
    bool payload(const PageCell& cell, std::string& into) const;

private:
    void readLog(const std::string& logPath, std::size_t& pageSize, std::uint32_t& pages);
    void readFreeList();
    std::size_t choosePageSize(std::size_t headerSize, std::size_t knownPageSize) const;
    std::size_t countBTreePages(std::size_t pageSize) const;

    FileDescriptor file_;
    FileDescriptor log_; // open while pages are read from it
    std::string failure_;
    std::uint64_t fileSize_ = 0;
    std::size_t pageSize_ = 0;
    std::size_t usableSize_ = 0;
    std::uint32_t pageCount_ = 0;
    bool headerIntact_ = false;
    std::optional<std::int32_t> userVersion_;
    std::unordered_map<std::uint32_t, std::uint64_t> logged_; // page -> offset of its data in the log
    std::vector<bool> free_;
};

} // namespace vistel::store
