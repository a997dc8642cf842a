// The record of the user's own data beside the catalogue (UserDataRecord.h).

#include "Catalogue/UserDataRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/RegularFile.h"

namespace vistel {

namespace {

// An entry: the magic, the head's and the body's lengths, the body's checksum, the head's (of the
// three numbers before it and the head), the head, the body.
constexpr char Magic[4] = {'V', 'U', 'D', '\xE1'};
constexpr std::size_t FrameBytes = 20;
constexpr std::uint32_t MaximumHeadBytes = 1u << 20;
constexpr std::uint32_t MaximumBodyBytes = 1u << 28;

// The kinds of entry (the head's first byte) and of group.
enum EntryKind : char { Header = 'H', Put = 'P', Moved = 'M', Removed = 'R', CategoryPut = 'C', CategoryRemoved = 'X' };
constexpr std::pair<UserDataRecord::Group, char> GroupLetters[] = {
    {UserDataRecord::Fields, 'F'}, {UserDataRecord::Keywords, 'K'}, {UserDataRecord::Categories, 'G'}};

std::uint32_t checksum(std::string_view first, std::string_view second = {})
{
    uLong sum = crc32(0, nullptr, 0);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(first.data()), uInt(first.size()));
    sum = crc32(sum, reinterpret_cast<const Bytef*>(second.data()), uInt(second.size()));
    return std::uint32_t(sum);
}

void putNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

void putText(std::string& out, std::string_view text)
{
    std::uint64_t length = text.size();
    do {
        out += char((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
        length >>= 7;
    } while (length > 0);
    out += text;
}

void putKey(std::string& out, const UserDataRecord::Key& key)
{
    putText(out, key.volume);
    putText(out, key.path);
}

// Reads what putNumber and putText wrote; once anything fails to read, everything after fails.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) { }
    std::uint64_t number(int bytes)
    {
        std::uint64_t value = 0;
        if (!ok_ || bytes_.size() - at_ < std::size_t(bytes)) {
            ok_ = false;
            return 0;
        }
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(static_cast<unsigned char>(bytes_[at_ + std::size_t(i)])) << (8 * i);
        at_ += std::size_t(bytes);
        return value;
    }
    std::string text()
    {
        std::uint64_t length = 0;
        for (int shift = 0; ok_; shift += 7) {
            if (at_ >= bytes_.size() || shift > 35) {
                ok_ = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            length |= std::uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        if (!ok_ || length > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::string text(bytes_.substr(at_, std::size_t(length)));
        at_ += std::size_t(length);
        return text;
    }
    UserDataRecord::Key key()
    {
        UserDataRecord::Key key;
        key.volume = text();
        key.path = text();
        return key;
    }
    // Everything was read, and nothing is left.
    bool done() const { return ok_ && at_ == bytes_.size(); }
    bool ok() const { return ok_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Whether `path` is `prefix` or lies below it on its volume.
bool pathIsAtOrBelow(std::string_view path, std::string_view prefix)
{
    if (prefix == "/")
        return path.starts_with('/');
    return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// `path` (at or below `from`) as it is below `to`.
std::string rebased(std::string_view path, std::string_view from, std::string_view to)
{
    if (path.size() == from.size())
        return std::string(to);
    const std::string_view rest = path.substr(from == "/" ? 1 : from.size() + 1);
    return (to == "/" ? std::string("/") : std::string(to) + "/") + std::string(rest);
}

// The items at or below `key`, taken out of `items`.
std::vector<std::pair<UserDataRecord::Key, UserDataRecord::Item>> takeAtOrBelow(std::map<UserDataRecord::Key, UserDataRecord::Item>& items,
                                                                                const UserDataRecord::Key& key)
{
    std::vector<std::pair<UserDataRecord::Key, UserDataRecord::Item>> taken;
    for (auto it = items.lower_bound(key); it != items.end() && it->first.volume == key.volume
         && it->first.path.starts_with(key.path == "/" ? std::string_view("/") : std::string_view(key.path));) {
        if (pathIsAtOrBelow(it->first.path, key.path)) {
            taken.emplace_back(it->first, std::move(it->second));
            it = items.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void encodeGroup(std::string& body, const UserDataRecord::Item& item, UserDataRecord::Group group)
{
    switch (group) {
    case UserDataRecord::Fields:
        putNumber(body, item.fields.size(), 4);
        for (const auto& [name, value] : item.fields) {
            putText(body, name);
            putText(body, value);
        }
        break;
    case UserDataRecord::Keywords:
    case UserDataRecord::Categories: {
        const std::set<std::string>& names = group == UserDataRecord::Keywords ? item.keywords : item.categories;
        putNumber(body, names.size(), 4);
        for (const std::string& name : names)
            putText(body, name);
        break;
    }
    default: break;
    }
}

// Reads a group's body into `item`; false when it does not read whole.
bool decodeGroup(std::string_view body, UserDataRecord::Item& item, UserDataRecord::Group group)
{
    Reader in(body);
    const std::uint64_t count = in.number(4);
    if (count > body.size())
        return false;
    std::map<std::string, std::string> fields;
    std::set<std::string> names;
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        std::string name = in.text();
        if (group == UserDataRecord::Fields)
            fields[name] = in.text();
        else
            names.insert(std::move(name));
    }
    if (!in.done())
        return false;
    if (group == UserDataRecord::Fields)
        item.fields = std::move(fields);
    else
        (group == UserDataRecord::Keywords ? item.keywords : item.categories) = std::move(names);
    return true;
}

void clearGroup(UserDataRecord::Item& item, UserDataRecord::Group group)
{
    if (group == UserDataRecord::Fields)
        item.fields.clear();
    else
        (group == UserDataRecord::Keywords ? item.keywords : item.categories).clear();
}

std::optional<UserDataRecord::Group> groupOfLetter(char letter)
{
    for (const auto& [group, l] : GroupLetters)
        if (l == letter)
            return group;
    return std::nullopt;
}

// A group of an item put again (`in`: the head after its kind).
bool applyPut(UserDataRecord::Contents& contents, Reader& in, const std::string_view* body)
{
    const auto group = groupOfLetter(char(in.number(1)));
    const char kind = char(in.number(1));
    const auto row = std::int64_t(in.number(8));
    UserDataRecord::Key key = in.key();
    if (!in.done() || !group || (kind != 'F' && kind != 'D' && kind != 'V'))
        return false;
    UserDataRecord::Item& item = contents.items[key];
    item.kind = UserDataRecord::Kind(kind);
    item.row = row;
    if (body && decodeGroup(*body, item, *group)) {
        item.told |= *group;
        item.unknown &= ~unsigned(*group);
    } else {
        clearGroup(item, *group); // what it held before is no longer what it holds
        item.unknown |= *group;
    }
    return true;
}

// A category put again; one whose body does not read is no longer known at all (nothing of it is
// taken from an earlier entry), and the record not whole.
bool applyCategory(UserDataRecord::Contents& contents, Reader& in, const std::string_view* body, std::size_t headBytes)
{
    std::string id = in.text();
    if (!in.done())
        return false;
    Reader values(body ? *body : std::string_view());
    UserDataRecord::Category category;
    category.parent = values.text();
    category.name = values.text();
    if (body && values.done()) {
        contents.categories[id] = std::move(category);
    } else {
        contents.categories.erase(id);
        contents.unreadBytes += headBytes;
    }
    return true;
}

// Applies one entry whose head read whole; `body` is null when the body did not. False when the
// head does not read as any entry (then it counts as unread).
bool apply(UserDataRecord::Contents& contents, std::string_view head, const std::string_view* body)
{
    Reader in(head.substr(1));
    switch (head.front()) {
    case Header: {
        std::string store = in.text();
        const bool complete = in.number(1) != 0;
        const std::uint64_t snapshot = in.number(8);
        if (!in.done())
            return false;
        contents.hasHeader = true;
        contents.storeUUID = std::move(store);
        contents.complete = complete;
        contents.snapshotBytes = snapshot;
        return true;
    }
    case Put: return applyPut(contents, in, body);
    case Moved: {
        const UserDataRecord::Key from = in.key(), to = in.key();
        if (!in.done())
            return false;
        for (auto& [key, item] : takeAtOrBelow(contents.items, from))
            contents.items[{to.volume, rebased(key.path, from.path, to.path)}] = std::move(item);
        return true;
    }
    case Removed: {
        const UserDataRecord::Key key = in.key();
        if (!in.done())
            return false;
        takeAtOrBelow(contents.items, key);
        return true;
    }
    case CategoryPut: return applyCategory(contents, in, body, head.size());
    case CategoryRemoved: {
        const std::string id = in.text();
        if (!in.done())
            return false;
        contents.categories.erase(id);
        return true;
    }
    default: return false;
    }
}

// The number at `at` of a frame (4 bytes, little-endian).
std::uint32_t frameNumber(std::string_view bytes, std::size_t at)
{
    Reader in(bytes.substr(at, 4));
    return std::uint32_t(in.number(4));
}

} // namespace

// --- entries ----------------------------------------------------------------------------------------

void UserDataRecord::Entries::entry(char kind, std::string_view head, std::string_view body)
{
    // Written in place: the head's checksum, once the head is there.
    const std::size_t at = bytes_.size();
    bytes_.append(Magic, sizeof Magic);
    putNumber(bytes_, head.size() + 1, 4);
    putNumber(bytes_, body.size(), 4);
    putNumber(bytes_, checksum(body), 4);
    bytes_.append(4, '\0');
    bytes_ += kind;
    bytes_ += head;
    bytes_ += body;
    const std::string_view written(bytes_);
    std::string sum;
    putNumber(sum, checksum(written.substr(at + 4, 12), written.substr(at + FrameBytes, head.size() + 1)), 4);
    bytes_.replace(at + 16, 4, sum);
}

void UserDataRecord::Entries::header(std::string_view storeUUID, bool complete, std::uint64_t snapshotBytes)
{
    std::string head;
    putText(head, storeUUID);
    putNumber(head, complete ? 1 : 0, 1);
    putNumber(head, snapshotBytes, 8);
    entry(Header, head);
}

void UserDataRecord::Entries::put(const Key& key, const Item& item, Group group)
{
    std::string head;
    for (const auto& [g, letter] : GroupLetters)
        if (g == group)
            head += letter;
    head += char(item.kind);
    putNumber(head, std::uint64_t(item.row), 8);
    putKey(head, key);
    std::string body;
    encodeGroup(body, item, group);
    entry(Put, head, body);
}

void UserDataRecord::Entries::put(const Key& key, const Item& item)
{
    for (const auto& [group, letter] : GroupLetters)
        put(key, item, group);
}

void UserDataRecord::Entries::moved(const Key& from, const Key& to)
{
    std::string head;
    putKey(head, from);
    putKey(head, to);
    entry(Moved, head);
}

void UserDataRecord::Entries::removed(const Key& key)
{
    std::string head;
    putKey(head, key);
    entry(Removed, head);
}

void UserDataRecord::Entries::category(std::string_view id, const Category& category)
{
    std::string head, body;
    putText(head, id);
    putText(body, category.parent);
    putText(body, category.name);
    entry(CategoryPut, head, body);
}

void UserDataRecord::Entries::categoryRemoved(std::string_view id)
{
    std::string head;
    putText(head, id);
    entry(CategoryRemoved, head);
}

// --- reading --------------------------------------------------------------------------------------

bool UserDataRecord::isAtOrBelow(const Key& key, const Key& place)
{
    return key.volume == place.volume && pathIsAtOrBelow(key.path, place.path);
}

UserDataRecord::Contents UserDataRecord::read(std::string_view bytes)
{
    Contents contents;
    std::size_t at = 0;
    // Bytes passed over before the next entry that reads: an entry whose key is unknown.
    auto skip = [&](std::size_t to) {
        contents.unreadBytes += to - at;
        at = to;
    };
    while (at < bytes.size()) {
        if (bytes.size() - at < FrameBytes || bytes.compare(at, sizeof Magic, std::string_view(Magic, sizeof Magic)) != 0) {
            const std::size_t next = bytes.find(std::string_view(Magic, sizeof Magic), at + 1);
            skip(next == std::string_view::npos ? bytes.size() : next);
            continue;
        }
        const std::uint32_t headBytes = frameNumber(bytes, at + 4), bodyBytes = frameNumber(bytes, at + 8);
        const std::uint32_t bodySum = frameNumber(bytes, at + 12), headSum = frameNumber(bytes, at + 16);
        const std::size_t headAt = at + FrameBytes;
        const bool headFits = headBytes > 0 && headBytes <= MaximumHeadBytes && bodyBytes <= MaximumBodyBytes
            && headBytes <= bytes.size() - headAt;
        const std::string_view head = headFits ? bytes.substr(headAt, headBytes) : std::string_view();
        if (!headFits || checksum(bytes.substr(at + 4, 12), head) != headSum) {
            const std::size_t next = bytes.find(std::string_view(Magic, sizeof Magic), at + 1);
            skip(next == std::string_view::npos ? bytes.size() : next);
            continue;
        }
        const std::size_t bodyAt = headAt + headBytes;
        const std::string_view body = bytes.substr(bodyAt, bodyBytes); // short when the file was cut
        const bool bodyWhole = body.size() == bodyBytes && checksum(body) == bodySum;
        if (!apply(contents, head, bodyWhole ? &body : nullptr))
            contents.unreadBytes += FrameBytes + headBytes + body.size();
        at = bodyAt + body.size();
    }
    return contents;
}

UserDataRecord::Contents UserDataRecord::readFile(const std::string& path)
{
    std::string bytes;
    if (readRegularFile(path, bytes, MaximumBytes, AtLink::Refuse) != 0) {
        const int error = errno;
        if (error != ENOENT)
            ZovLog("UserDataRecord: " + path + " cannot be read (" + regularFileFailureText(error) + ")");
        return {};
    }
    return read(bytes);
}

// --- the file -------------------------------------------------------------------------------------

namespace {

// The first entry of the record open as `file`, where its header is: a few bytes, whatever the
// record's size (empty when it is no header's).
std::string firstEntry(int file)
{
    std::string bytes(FrameBytes, '\0');
    if (::pread(file, bytes.data(), FrameBytes, 0) != ssize_t(FrameBytes))
        return {};
    const std::uint32_t headBytes = frameNumber(bytes, 4), bodyBytes = frameNumber(bytes, 8);
    if (headBytes == 0 || headBytes > 4096 || bodyBytes != 0)
        return {};
    bytes.resize(FrameBytes + headBytes);
    return ::pread(file, bytes.data() + FrameBytes, headBytes, FrameBytes) == ssize_t(headBytes) ? bytes : std::string();
}

} // namespace

std::unique_ptr<UserDataRecord> UserDataRecord::open(const std::string& path, const std::string& storeUUID,
                                                     const std::function<bool()>& storeIsEmpty)
{
    std::unique_ptr<UserDataRecord> record(new UserDataRecord(path, storeUUID));
    struct stat info {};
    // A file with another name (a backup made with hard links) gives the new one what it holds.
    if (const int error = openSideFile(path, store::sideFile::openingOf(store::sideFile::UserDataRecord), O_RDWR, record->file_,
                                       &info, MaximumBytes);
        error != 0) {
        ZovLog("UserDataRecord: " + path + " cannot be opened (" + regularFileFailureText(error) + ")");
        return nullptr;
    }
    record->end_ = std::uint64_t(info.st_size);
    const Contents header = read(firstEntry(record->file_.get()));
    if (header.hasHeader && header.storeUUID == storeUUID) {
        record->complete_ = header.complete;
        record->snapshotBytes_ = header.snapshotBytes;
        return record;
    }
    const bool empty = storeIsEmpty();
    if (header.hasHeader || record->end_ == 0 || empty) {
        // Another store's record tells nothing of this one.
        if (header.hasHeader)
            ZovLog("UserDataRecord: " + path + " described another catalogue; it is begun anew");
        if (!record->writeFresh(empty))
            return nullptr;
        return record;
    }
    // Its beginning does not read: what follows may, for a salvage. It goes on, describing only
    // what changes from now on until a snapshot.
    ZovLog("UserDataRecord: the beginning of " + path + " does not read; it goes on until it is made again from the catalogue");
    Entries restart;
    restart.header(storeUUID, false, 0);
    record->append(restart);
    return record;
}

UserDataRecord::~UserDataRecord() = default;

bool UserDataRecord::wantsSnapshot() const
{
    return behind_ || end_ > 2 * snapshotBytes_ + GrowthAllowance;
}

bool UserDataRecord::append(const Entries& entries)
{
    const std::string& bytes = entries.bytes();
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t wrote = ::pwrite(file_.get(), bytes.data() + written, bytes.size() - written, off_t(end_ + written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        written += std::size_t(wrote);
    }
    if (written == bytes.size()) {
        end_ += written;
        return true;
    }
    // A part of an entry would read as damage: the file is cut back, and what it missed waits
    // for a snapshot.
    const int error = errno;
    if (::ftruncate(file_.get(), off_t(end_)) != 0)
        ZovLog("UserDataRecord: " + path_ + " cannot be cut back: " + std::strerror(errno));
    if (!std::exchange(failureLogged_, true))
        ZovLog("UserDataRecord: " + path_ + " cannot be written (" + std::strerror(error) + "); it is made again from the catalogue "
               "at a later save");
    behind_ = true;
    return false;
}

bool UserDataRecord::replace(const Entries& snapshot)
{
    Entries whole;
    whole.header(storeUUID_, true, snapshot.bytes().size());
    const std::string bytes = whole.bytes() + snapshot.bytes();
    // Whole or not at all: the record stays as it was until the new one is on disk.
    const std::string next = path_ + store::sideFile::Rewrite;
    FileDescriptor file;
    int error = openSideFile(next, store::sideFile::openingOf(store::sideFile::UserDataRecordAnew), O_WRONLY, file);
    std::size_t written = 0;
    while (error == 0 && written < bytes.size()) {
        const ssize_t wrote = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            error = wrote < 0 ? errno : ENOSPC;
        else
            written += std::size_t(wrote);
    }
    if (error == 0 && (::fdatasync(file.get()) != 0 || ::rename(next.c_str(), path_.c_str()) != 0))
        error = errno;
    if (error != 0) {
        ::unlink(next.c_str());
        if (!std::exchange(failureLogged_, true))
            ZovLog("UserDataRecord: " + path_ + " cannot be made again (" + std::strerror(error) + ")");
        behind_ = true;
        return false;
    }
    file_ = std::move(file);
    end_ = bytes.size();
    snapshotBytes_ = snapshot.bytes().size();
    complete_ = true;
    behind_ = false;
    failureLogged_ = false;
    return true;
}

bool UserDataRecord::writeFresh(bool complete)
{
    if (complete)
        return replace(Entries());
    Entries header;
    header.header(storeUUID_, false, 0);
    if (::ftruncate(file_.get(), 0) != 0) {
        ZovLog("UserDataRecord: " + path_ + " cannot be begun anew: " + std::strerror(errno));
        return false;
    }
    end_ = 0;
    complete_ = false;
    snapshotBytes_ = 0;
    return append(header);
}

} // namespace vistel
