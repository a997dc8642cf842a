// A store file read page by page without SQLite (see StorePages.h); the layout is SQLite's file
// format: the database header, b-tree pages, cells, varints, records, overflow pages, the list
// of free pages and the write-ahead log's frames.

#include "Platform/ObjectStore/StorePages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/RegularFile.h"

namespace vistel::store {

namespace {

// The first 16 bytes of every SQLite file.
constexpr char HeaderText[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr std::size_t HeaderSize = 100;
constexpr std::size_t LogHeaderSize = 32, FrameHeaderSize = 24;
constexpr std::uint32_t LogMagic = 0x377f0682; // the low bit tells the byte order of the checksums
constexpr std::uint32_t LogFormat = 3007000;

std::uint32_t be16(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}

std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A varint at `at`: 1 to 9 bytes, 7 bits each but the ninth's 8, most significant first. Answers
// how many bytes it took, 0 when it runs past the end.
std::size_t readVarint(std::string_view bytes, std::size_t at, std::uint64_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (at + i >= bytes.size())
            return 0;
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (i == 8) {
            value = (value << 8) | byte;
            return 9;
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return i + 1;
    }
    return 0;
}

bool isPageSize(std::size_t size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The header's page size (two bytes at 16; 1 stands for 65536).
std::size_t pageSizeField(const unsigned char* header)
{
    const std::uint32_t size = be16(header + 16);
    return size == 1 ? 65536 : size;
}

// How much of a payload of `size` bytes a cell keeps on its page; the rest goes to overflow pages.
std::uint64_t localPayload(std::uint64_t size, std::size_t usable, bool tableLeaf)
{
    const std::uint64_t u = usable;
    const std::uint64_t most = tableLeaf ? u - 35 : (u - 12) * 64 / 255 - 23;
    if (size <= most)
        return size;
    const std::uint64_t least = (u - 12) * 32 / 255 - 23;
    const std::uint64_t local = least + (size - least) % (u - 4);
    return local <= most ? local : least;
}

// The bytes a field of a record's serial type takes; nullopt for the two reserved types.
std::optional<std::uint64_t> fieldSize(std::uint64_t type)
{
    static constexpr std::uint64_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10)
        return sizes[type];
    if (type < 12)
        return std::nullopt;
    return (type - 12) / 2;
}

// The write-ahead log's running checksum over `size` bytes (a multiple of 8), its 32-bit words
// read in the byte order the log's magic number tells.
void addToLogChecksum(bool bigEndian, const unsigned char* data, std::size_t size, std::uint32_t& first,
                      std::uint32_t& second)
{
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        first += (bigEndian ? be32(data + i) : le32(data + i)) + second;
        second += (bigEndian ? be32(data + i + 4) : le32(data + i + 4)) + first;
    }
}

bool readFully(int fd, void* into, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

} // namespace

bool readBTreePage(std::string_view page, bool firstPage, std::size_t usableSize, BTreePage& out)
{
    out = {};
    // SQLite's least usable size; below it the payload sizes above do not hold.
    if (usableSize < 480 || usableSize > page.size())
        return false;
    const std::string_view used = page.substr(0, usableSize);
    const unsigned char* bytes = bytesOf(used);
    const std::size_t at = firstPage ? HeaderSize : 0;
    const std::uint8_t type = bytes[at];
    if (type != BTreePage::IndexInterior && type != BTreePage::TableInterior && type != BTreePage::IndexLeaf
        && type != BTreePage::TableLeaf)
        return false;
    const bool interior = type == BTreePage::IndexInterior || type == BTreePage::TableInterior;
    const std::size_t pointers = at + (interior ? 12 : 8);
    const std::size_t count = be16(bytes + at + 3);
    std::size_t content = be16(bytes + at + 5);
    if (content == 0)
        content = 65536;
    if (pointers + 2 * count > content || content > usableSize)
        return false;
    out.type = type;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t cell = be16(bytes + pointers + 2 * i);
        if (cell < content || cell >= usableSize)
            return false;
        if (interior) {
            if (cell + 4 > usableSize)
                return false;
            out.children.push_back(be32(bytes + cell));
            cell += 4;
        }
        std::uint64_t size = 0;
        std::size_t took = readVarint(used, cell, size);
        if (took == 0)
            return false;
        cell += took;
        if (type == BTreePage::TableInterior)
            continue; // a key only: a copy of a row id of the child
        PageCell read;
        if (type == BTreePage::TableLeaf) {
            std::uint64_t rowID = 0;
            if ((took = readVarint(used, cell, rowID)) == 0)
                return false;
            cell += took;
            read.rowID = static_cast<std::int64_t>(rowID);
        }
        const std::uint64_t local = localPayload(size, usableSize, type == BTreePage::TableLeaf);
        const std::uint64_t end = cell + local + (local < size ? 4 : 0);
        if (end > usableSize)
            return false;
        read.payloadSize = size;
        read.local = used.substr(cell, std::size_t(local));
        if (local < size && (read.overflow = be32(bytes + cell + local)) < 2)
            return false;
        out.cells.push_back(read);
    }
    if (interior)
        out.children.push_back(be32(bytes + at + 8));
    // No page leads to the first one, which holds the schema.
    return std::none_of(out.children.begin(), out.children.end(), [](std::uint32_t child) { return child < 2; });
}

bool readRecord(std::string_view bytes, std::uint64_t payloadSize, std::vector<RecordField>& fields, std::size_t& columns)
{
    fields.clear();
    columns = 0;
    std::uint64_t headerSize = 0;
    const std::size_t took = readVarint(bytes, 0, headerSize);
    if (took == 0 || headerSize < took || headerSize > bytes.size() || headerSize > payloadSize)
        return false;
    const std::string_view header = bytes.substr(0, std::size_t(headerSize));
    std::vector<std::uint64_t> types;
    std::uint64_t total = headerSize;
    for (std::size_t at = took; at < header.size();) {
        std::uint64_t type = 0;
        const std::size_t used = readVarint(header, at, type);
        const std::optional<std::uint64_t> size = fieldSize(type);
        if (used == 0 || !size || *size > payloadSize - total)
            return false;
        at += used;
        total += *size;
        types.push_back(type);
    }
    if (total != payloadSize)
        return false;
    columns = types.size();
    std::size_t at = header.size();
    for (const std::uint64_t type : types) {
        const auto size = std::size_t(*fieldSize(type));
        if (size > bytes.size() - at)
            break; // in the part of the payload not given
        const unsigned char* p = bytesOf(bytes) + at;
        RecordField field;
        if (type >= 1 && type <= 6) {
            std::uint64_t value = (p[0] & 0x80) ? ~std::uint64_t(0) : 0; // sign-extended
            for (std::size_t i = 0; i < size; ++i)
                value = (value << 8) | p[i];
            field.kind = RecordField::Kind::Integer;
            field.integer = static_cast<std::int64_t>(value);
        } else if (type == 7) {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < 8; ++i)
                value = (value << 8) | p[i];
            field.kind = RecordField::Kind::Real;
            std::memcpy(&field.real, &value, sizeof value);
        } else if (type == 8 || type == 9) {
            field.kind = RecordField::Kind::Integer;
            field.integer = type == 9 ? 1 : 0;
        } else if (type >= 12) {
            field.kind = type % 2 == 0 ? RecordField::Kind::Blob : RecordField::Kind::Text;
            field.bytes.assign(bytes.substr(at, size));
        }
        fields.push_back(std::move(field));
        at += size;
    }
    return true;
}

StoreFilePages::StoreFilePages(const std::string& path, std::size_t knownPageSize)
{
    // The damaged file is followed through a link at its name: the store's open reached it so
    // (it follows one there), and a catalogue the user keeps elsewhere behind a link is theirs
    // to salvage. It is only read, and never unless it is a regular file.
    struct stat info {};
    if (const int error = openRegularFile(path, O_RDONLY, 0, AtLink::Follow, file_, &info); error != 0) {
        failure_ = regularFileFailureText(error);
        return;
    }
    fileSize_ = std::uint64_t(info.st_size);
    unsigned char header[HeaderSize] = {};
    const bool hasHeader = readFully(file_.get(), header, sizeof header, 0);
    std::size_t headerPageSize = hasHeader ? pageSizeField(header) : 0;

    std::size_t logPageSize = 0;
    std::uint32_t logPages = 0;
    readLog(path + sideFile::Log, logPageSize, logPages);

    const bool headerText = hasHeader && std::memcmp(header, HeaderText, sizeof HeaderText) == 0;
    if (logPageSize != 0)
        pageSize_ = logPageSize;
    else if (headerText && isPageSize(headerPageSize))
        pageSize_ = headerPageSize;
    else
        pageSize_ = choosePageSize(isPageSize(headerPageSize) ? headerPageSize : 0, knownPageSize);
    usableSize_ = pageSize_;
    pageCount_ = logPages != 0 ? logPages : std::uint32_t(std::min<std::uint64_t>(fileSize_ / pageSize_, UINT32_MAX));

    // The header as the last commit left it (the log may hold a later first page).
    std::string first;
    if (read(1, first)) {
        const unsigned char* bytes = bytesOf(first);
        headerIntact_ = std::memcmp(bytes, HeaderText, sizeof HeaderText) == 0;
        if (headerIntact_) {
            const std::size_t reserved = bytes[20];
            if (pageSize_ - reserved >= 480)
                usableSize_ = pageSize_ - reserved;
            userVersion_ = static_cast<std::int32_t>(be32(bytes + 60));
            // The database's size, when the header's count is valid (its change counter matches).
            const std::uint32_t pages = be32(bytes + 28);
            if (logPages == 0 && pages != 0 && be32(bytes + 24) == be32(bytes + 92) && pages < pageCount_)
                pageCount_ = pages;
        }
    }
    readFreeList();
}

// The log's header is checked, so its page size is the file's; its frames count up to the last
// commit of the unbroken run from its start whose salts and checksums hold.
void StoreFilePages::readLog(const std::string& logPath, std::size_t& pageSize, std::uint32_t& pages)
{
    // A log behind a link is none: the store's open takes such a log for no file of the store's
    // (and removes it), and SQLite's changes are never read from another file than its own.
    if (openRegularFile(logPath, O_RDONLY, 0, AtLink::Refuse, log_) != 0)
        return;
    unsigned char header[LogHeaderSize] = {};
    std::uint32_t first = 0, second = 0;
    bool bigEndian = false;
    if (readFully(log_.get(), header, sizeof header, 0) && (be32(header) & ~1u) == LogMagic && be32(header + 4) == LogFormat
        && isPageSize(be32(header + 8))) {
        bigEndian = header[3] & 1;
        addToLogChecksum(bigEndian, header, 24, first, second);
        if (first == be32(header + 24) && second == be32(header + 28))
            pageSize = be32(header + 8);
    }
    struct stat info {};
    if (pageSize != 0 && ::fstat(log_.get(), &info) == 0) {
        std::map<std::uint32_t, std::uint64_t> pending;
        std::vector<unsigned char> frame(FrameHeaderSize + pageSize);
        for (std::uint64_t offset = LogHeaderSize; offset + frame.size() <= std::uint64_t(info.st_size); offset += frame.size()) {
            if (!readFully(log_.get(), frame.data(), frame.size(), offset) || be32(frame.data() + 8) != be32(header + 16)
                || be32(frame.data() + 12) != be32(header + 20))
                break;
            addToLogChecksum(bigEndian, frame.data(), 8, first, second);
            addToLogChecksum(bigEndian, frame.data() + FrameHeaderSize, pageSize, first, second);
            const std::uint32_t page = be32(frame.data());
            if (page == 0 || first != be32(frame.data() + 16) || second != be32(frame.data() + 20))
                break;
            pending[page] = offset + FrameHeaderSize;
            if (const std::uint32_t commit = be32(frame.data() + 4); commit != 0) {
                for (const auto& [number, data] : pending)
                    logged_[number] = data;
                pending.clear();
                pages = commit;
            }
        }
    }
    if (logged_.empty())
        log_ = FileDescriptor();
}

std::size_t StoreFilePages::countBTreePages(std::size_t pageSize) const
{
    constexpr std::uint64_t Sample = 64;
    std::string page(pageSize, '\0');
    std::size_t found = 0;
    BTreePage read;
    for (std::uint64_t number = 1; number <= std::min(Sample, fileSize_ / pageSize); ++number)
        if (readFully(file_.get(), page.data(), pageSize, (number - 1) * pageSize)
            && readBTreePage(page, number == 1, pageSize, read))
            ++found;
    return found;
}

// A header that is not one may still hold the page size; the one of the two that reads more
// pages as b-tree pages is taken.
std::size_t StoreFilePages::choosePageSize(std::size_t headerSize, std::size_t knownPageSize) const
{
    if (headerSize == 0 || headerSize == knownPageSize)
        return knownPageSize;
    return countBTreePages(headerSize) > countBTreePages(knownPageSize) ? headerSize : knownPageSize;
}

void StoreFilePages::readFreeList()
{
    free_.assign(std::size_t(pageCount_) + 1, false);
    std::string page;
    if (!headerIntact_ || !read(1, page))
        return;
    std::uint32_t trunk = be32(bytesOf(page) + 32);
    // Each trunk page: the next one, how many pages it lists, and those pages.
    for (std::uint32_t walked = 0; trunk >= 2 && trunk <= pageCount_ && walked < pageCount_ && !free_[trunk]; ++walked) {
        if (!read(trunk, page))
            return;
        const unsigned char* bytes = bytesOf(page);
        const std::uint32_t listed = be32(bytes + 4);
        if (listed > usableSize_ / 4 - 2)
            return;
        free_[trunk] = true;
        for (std::uint32_t i = 0; i < listed; ++i)
            if (const std::uint32_t leaf = be32(bytes + 8 + 4 * i); leaf >= 2 && leaf <= pageCount_)
                free_[leaf] = true;
        trunk = be32(bytes);
    }
}

bool StoreFilePages::isFree(std::uint32_t page) const
{
    return page < free_.size() && free_[page];
}

bool StoreFilePages::read(std::uint32_t number, std::string& into) const
{
    if (!file_ || number == 0 || number > pageCount_)
        return false;
    into.resize(pageSize_);
    if (const auto logged = logged_.find(number); logged != logged_.end())
        return readFully(log_.get(), into.data(), pageSize_, logged->second);
    return readFully(file_.get(), into.data(), pageSize_, std::uint64_t(number - 1) * pageSize_);
}

bool StoreFilePages::payload(const PageCell& cell, std::string& into) const
{
    into.assign(cell.local);
    if (cell.overflow == 0)
        return cell.payloadSize == cell.local.size();
    const std::size_t chunk = usableSize_ - 4;
    std::uint64_t rest = cell.payloadSize - cell.local.size();
    if (rest > std::uint64_t(pageCount_) * chunk)
        return false; // more than the file holds
    into.reserve(std::size_t(cell.payloadSize));
    std::string page;
    std::uint32_t next = cell.overflow;
    while (rest > 0) {
        if (next < 2 || !read(next, page))
            return false;
        const auto take = std::size_t(std::min<std::uint64_t>(rest, chunk));
        into.append(page, 4, take);
        rest -= take;
        next = be32(bytesOf(page));
    }
    // The last overflow page leads nowhere: one that does was written over.
    return next == 0;
}

} // namespace vistel::store
