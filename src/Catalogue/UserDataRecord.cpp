// The record of the user's own data beside the catalogue (UserDataRecord.h).

#include "Catalogue/UserDataRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/Exception.h"
#include "Platform/FileDataCopy.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/RegularFile.h"
#include "Platform/RunLoop.h"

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

std::size_t UserDataRecord::Entries::begin(char kind)
{
    const std::size_t at = bytes_.size();
    bytes_.append(Magic, sizeof Magic);
    bytes_.append(FrameBytes - sizeof Magic, '\0');
    bytes_ += kind;
    return at;
}

void UserDataRecord::Entries::end(std::size_t at, std::size_t bodyAt)
{
    // The frame, once the head and body are in place: their lengths, the body's checksum, then the
    // head's (of the three numbers and the head).
    const std::string_view written(bytes_);
    const std::size_t headAt = at + FrameBytes;
    auto set = [&](std::size_t where, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes_[where + i] = char((value >> (8 * i)) & 0xff);
    };
    set(at + 4, std::uint32_t(bodyAt - headAt));
    set(at + 8, std::uint32_t(written.size() - bodyAt));
    set(at + 12, checksum(written.substr(bodyAt)));
    set(at + 16, checksum(written.substr(at + 4, 12), written.substr(headAt, bodyAt - headAt)));
}

void UserDataRecord::Entries::header(std::string_view storeUUID, bool complete, std::uint64_t snapshotBytes)
{
    const std::size_t at = begin(Header);
    putText(bytes_, storeUUID);
    putNumber(bytes_, complete ? 1 : 0, 1);
    putNumber(bytes_, snapshotBytes, 8);
    end(at, bytes_.size());
}

void UserDataRecord::Entries::put(const Key& key, const Item& item, Group group)
{
    const std::size_t at = begin(Put);
    for (const auto& [g, letter] : GroupLetters)
        if (g == group)
            bytes_ += letter;
    bytes_ += char(item.kind);
    putNumber(bytes_, std::uint64_t(item.row), 8);
    putKey(bytes_, key);
    const std::size_t bodyAt = bytes_.size();
    encodeGroup(bytes_, item, group);
    end(at, bodyAt);
}

void UserDataRecord::Entries::put(const Key& key, const Item& item)
{
    for (const auto& [group, letter] : GroupLetters)
        put(key, item, group);
}

void UserDataRecord::Entries::moved(const Key& from, const Key& to)
{
    const std::size_t at = begin(Moved);
    putKey(bytes_, from);
    putKey(bytes_, to);
    end(at, bytes_.size());
}

void UserDataRecord::Entries::removed(const Key& key)
{
    const std::size_t at = begin(Removed);
    putKey(bytes_, key);
    end(at, bytes_.size());
}

void UserDataRecord::Entries::category(std::string_view id, const Category& category)
{
    const std::size_t at = begin(CategoryPut);
    putText(bytes_, id);
    const std::size_t bodyAt = bytes_.size();
    putText(bytes_, category.parent);
    putText(bytes_, category.name);
    end(at, bodyAt);
}

void UserDataRecord::Entries::categoryRemoved(std::string_view id)
{
    const std::size_t at = begin(CategoryRemoved);
    putText(bytes_, id);
    end(at, bytes_.size());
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

int writeAt(int file, std::string_view bytes, std::uint64_t offset)
{
    return writeAllAt(file, bytes.data(), bytes.size(), off_t(offset));
}

// Reads `length` bytes at `offset` into `bytes`; 0, or the error (EIO when the file is shorter).
int readAt(int file, std::string& bytes, std::uint64_t offset, std::size_t length)
{
    bytes.resize(length);
    for (std::size_t read = 0; read < length;) {
        const ssize_t got = ::pread(file, bytes.data() + read, length - read, off_t(offset + read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        read += std::size_t(got);
    }
    return 0;
}

// Copies the bytes [from, to) of `source` to `target`, at `at` there; 0, or the error.
int copyRange(int source, std::uint64_t from, std::uint64_t to, int target, std::uint64_t at)
{
    const off_t reached = copyFileData(source, off_t(from), off_t(to), target, off_t(at));
    return reached < 0 ? errno : reached < off_t(to) ? EIO : 0;
}

// Makes `next` anew (never through a link) with `head` and `body`, synced, open for reading and
// writing as `file`; 0, or the error (nothing is left at `next` then).
int writeBeside(const std::string& next, std::string_view head, std::string_view body, FileDescriptor& file)
{
    int error = openSideFile(next, store::sideFile::openingOf(store::sideFile::UserDataRecordAnew), O_RDWR, file);
    if (error == 0)
        error = writeAt(file.get(), head, 0);
    if (error == 0)
        error = writeAt(file.get(), body, head.size());
    if (error == 0 && ::fdatasync(file.get()) != 0)
        error = errno;
    if (error != 0) {
        file = FileDescriptor();
        ::unlink(next.c_str());
    }
    return error;
}

// What `contents` says now, as entries: each category, and each item that holds anything with an
// entry for each group told of it.
UserDataRecord::Entries folded(const UserDataRecord::Contents& contents)
{
    UserDataRecord::Entries entries;
    for (const auto& [id, category] : contents.categories)
        entries.category(id, category);
    for (const auto& [key, item] : contents.items)
        if (item.holdsUserData())
            for (const auto& [group, letter] : GroupLetters)
                if (item.told & group)
                    entries.put(key, item, group);
    return entries;
}

// A record that reads whole as far as it goes: every entry read, none of its groups unknown.
bool readsWhole(const UserDataRecord::Contents& contents, const std::string& storeUUID)
{
    if (!contents.hasHeader || contents.storeUUID != storeUUID || contents.unreadBytes != 0)
        return false;
    return std::none_of(contents.items.begin(), contents.items.end(), [](const auto& item) { return item.second.unknown != 0; });
}

Guarded<std::function<bool(UserDataRecord::Step)>>& stepHook()
{
    static auto* hook = new Guarded<std::function<bool(UserDataRecord::Step)>>; // never destroyed: writers may outlive statics
    return *hook;
}

// Whether the writer goes on past `step` (a test's hook may end it there, as a crash would).
bool goesOnAfter(UserDataRecord::Step step)
{
    const std::function<bool(UserDataRecord::Step)> hook = stepHook().get();
    return !hook || hook(step);
}

bool cancelled()
{
    const NSThreadExt* self = NSThreadExt::currentThreadExt();
    return self && self->isCancelled();
}

} // namespace

// What a writer in the background is given.
struct UserDataRecord::Job {
    std::string path;
    std::string storeUUID;
    std::shared_ptr<File> file;
    // The record as the job found it: what a compaction folds, and what was appended since.
    FileDescriptor reader;
    std::uint64_t from = 0; // the record's end as it began: what lies after it is carried
    // The new record, header and entries (a snapshot); none for a compaction.
    std::string head;
    std::string snapshot;
};

void UserDataRecord::setStepHookForTesting(std::function<bool(Step)> hook)
{
    stepHook().set(std::move(hook));
}

std::unique_ptr<UserDataRecord> UserDataRecord::open(const std::string& path, const std::string& storeUUID,
                                                     const std::function<bool()>& storeIsEmpty)
{
    std::unique_ptr<UserDataRecord> record(new UserDataRecord(path, storeUUID));
    struct stat info {};
    std::string first;
    {
        File& file = *record->file_;
        Locker lock(file.mutex);
        // A file with another name (a backup made with hard links) gives the new one what it holds.
        if (const int error = openSideFile(path, store::sideFile::openingOf(store::sideFile::UserDataRecord), O_RDWR,
                                           file.descriptor, &info, MaximumBytes);
            error != 0) {
            ZovLog("UserDataRecord: " + path + " cannot be opened (" + regularFileFailureText(error) + ")");
            return nullptr;
        }
        file.end = std::uint64_t(info.st_size);
        first = firstEntry(file.descriptor.get());
    }
    const Contents header = read(first);
    if (header.hasHeader && header.storeUUID == storeUUID) {
        record->complete_ = header.complete;
        record->snapshotBytes_ = header.snapshotBytes;
        return record;
    }
    const bool empty = storeIsEmpty();
    if (header.hasHeader || info.st_size == 0 || empty) {
        // Another store's record tells nothing of this one.
        if (header.hasHeader)
            ZovLog("UserDataRecord: " + path + " described another catalogue; it is begun anew");
        if (!record->writeFresh(empty))
            return nullptr;
        return record;
    }
    // Its beginning does not read: what follows may, for a salvage. It goes on, describing only
    // what changes from now on until a snapshot (never compacted: it does not read whole).
    ZovLog("UserDataRecord: the beginning of " + path + " does not read; it goes on until it is made again from the catalogue");
    record->compactionRefused_ = true;
    Entries restart;
    restart.header(storeUUID, false, 0);
    record->append(restart);
    return record;
}

UserDataRecord::UserDataRecord(std::string path, std::string storeUUID)
    : path_(std::move(path)), storeUUID_(std::move(storeUUID)), file_(std::make_shared<File>())
{
}

UserDataRecord::~UserDataRecord()
{
    alive_.reset();
    // The writer removes what it wrote beside once it sees it is cancelled.
    if (job_)
        job_->abort();
}

std::uint64_t UserDataRecord::size() const
{
    Locker lock(file_->mutex);
    return file_->end;
}

bool UserDataRecord::append(const Entries& entries)
{
    const std::string& bytes = entries.bytes();
    int error = 0, cutError = 0;
    std::uint64_t end = 0;
    {
        Locker lock(file_->mutex);
        error = writeAt(file_->descriptor.get(), bytes, file_->end);
        // A part of an entry would read as damage: the file is cut back to where it ended.
        if (error == 0)
            file_->end += bytes.size();
        else if (::ftruncate(file_->descriptor.get(), off_t(file_->end)) != 0)
            cutError = errno;
        end = file_->end;
    }
    if (error != 0) {
        if (cutError != 0)
            ZovLog("UserDataRecord: " + path_ + " cannot be cut back: " + std::strerror(cutError));
        if (!std::exchange(failureLogged_, true))
            ZovLog("UserDataRecord: " + path_ + " cannot be written (" + std::strerror(error) + "); it is made again from the "
                   "catalogue at a later save");
        // What it missed waits for a snapshot.
        behind_ = true;
        ++failedAppends_;
        return false;
    }
    if (!job_ && !behind_ && !compactionRefused_ && end > 2 * snapshotBytes_ + GrowthAllowance && end >= compactFrom_)
        beginRemaking({}, {});
    return true;
}

bool UserDataRecord::replace(const Entries& snapshot)
{
    ZOV_ASSERT(!job_, "The record is being made again in the background");
    Entries whole;
    whole.header(storeUUID_, true, snapshot.bytes().size());
    // Whole or not at all: the record stays as it was until the new one is on disk.
    const std::string next = path_ + store::sideFile::Rewrite;
    FileDescriptor written;
    int error = writeBeside(next, whole.bytes(), snapshot.bytes(), written);
    if (error == 0) {
        Locker lock(file_->mutex);
        if (::rename(next.c_str(), path_.c_str()) != 0) {
            error = errno;
        } else {
            file_->descriptor = std::move(written);
            file_->end = whole.bytes().size() + snapshot.bytes().size();
        }
    }
    if (error != 0) {
        ::unlink(next.c_str());
        if (!std::exchange(failureLogged_, true))
            ZovLog("UserDataRecord: " + path_ + " cannot be made again (" + std::strerror(error) + ")");
        behind_ = true;
        return false;
    }
    snapshotBytes_ = snapshot.bytes().size();
    complete_ = true;
    behind_ = false;
    failureLogged_ = false;
    compactionRefused_ = false;
    compactFrom_ = 0;
    return true;
}

bool UserDataRecord::replaceInBackground(Entries snapshot)
{
    if (job_)
        return false;
    Entries head;
    head.header(storeUUID_, true, snapshot.bytes().size());
    beginRemaking(head.bytes(), snapshot.takeBytes());
    return true;
}

void UserDataRecord::beginRemaking(std::string head, std::string snapshot)
{
    auto job = std::make_shared<Job>();
    job->path = path_;
    job->storeUUID = storeUUID_;
    job->file = file_;
    job->head = std::move(head);
    job->snapshot = std::move(snapshot);
    {
        Locker lock(file_->mutex);
        job->from = file_->end;
        job->reader = FileDescriptor(::fcntl(file_->descriptor.get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!job->reader) {
        ZovLog("UserDataRecord: " + path_ + " cannot be made again: " + std::strerror(errno));
        return;
    }
    failedAppendsAtJob_ = failedAppends_;
    RunLoop* loop = RunLoop::current();
    job_ = NSThreadExt::create([this, job, loop, alive = std::weak_ptr<bool>(alive_)] {
        const Remade outcome = remake(*job);
        loop->perform(
            [this, alive, outcome] {
                if (!alive.expired())
                    remade(outcome);
            },
            {NSRunLoopCommonModes});
    });
    job_->setName("UserDataRecord");
    job_->start();
}

UserDataRecord::Remade UserDataRecord::remake(Job& job)
{
    const auto start = std::chrono::steady_clock::now();
    Remade outcome;
    outcome.compaction = job.head.empty();
    outcome.before = job.from;
    const std::string next = job.path + store::sideFile::Rewrite;
    auto stop = [&](bool madeBeside) {
        // Cancelled: what was written beside goes. Ended by a test's hook: left as a crash leaves it.
        if (madeBeside && cancelled())
            ::unlink(next.c_str());
        outcome.outcome = Remade::Outcome::Stopped;
        return outcome;
    };
    auto fail = [&](int error, bool madeBeside) {
        if (madeBeside)
            ::unlink(next.c_str());
        outcome.why = std::strerror(error);
        return outcome;
    };
    if (outcome.compaction) {
        // Its own entries, up to where it stood as the compaction began, folded: what they say.
        std::string bytes;
        if (const int error = readAt(job.reader.get(), bytes, 0, std::size_t(job.from)); error != 0)
            return fail(error, false);
        if (!goesOnAfter(Step::Read) || cancelled())
            return stop(false);
        const Contents contents = read(bytes);
        if (!readsWhole(contents, job.storeUUID)) {
            outcome.outcome = Remade::Outcome::Damaged;
            return outcome;
        }
        Entries entries = folded(contents);
        Entries head;
        head.header(job.storeUUID, contents.complete, entries.bytes().size());
        job.head = head.takeBytes();
        job.snapshot = entries.takeBytes();
        outcome.complete = contents.complete;
    } else {
        outcome.complete = true;
    }
    outcome.snapshotBytes = job.snapshot.size();
    if (cancelled())
        return stop(false);
    FileDescriptor written;
    if (const int error = writeBeside(next, job.head, job.snapshot, written); error != 0)
        return fail(error, false);
    if (!goesOnAfter(Step::Written) || cancelled())
        return stop(true);
    const std::uint64_t base = job.head.size() + job.snapshot.size();
    job.snapshot = {};
    // What was appended meanwhile, carried after it: what is there now without the lock (what lies
    // before the record's end never changes), the rest under it, with the rename.
    std::uint64_t carried = job.from;
    for (;;) {
        std::uint64_t end = 0;
        {
            Locker lock(job.file->mutex);
            end = job.file->end;
        }
        if (end - carried <= 64 * 1024)
            break;
        if (const int error = copyRange(job.reader.get(), carried, end, written.get(), base + (carried - job.from)); error != 0)
            return fail(error, true);
        carried = end;
        if (cancelled())
            return stop(true);
    }
    {
        Locker lock(job.file->mutex);
        if (cancelled())
            return stop(true);
        const std::uint64_t end = job.file->end;
        if (const int error = copyRange(job.reader.get(), carried, end, written.get(), base + (carried - job.from)); error != 0)
            return fail(error, true);
        outcome.carried = end - job.from;
        if (!goesOnAfter(Step::Carried))
            return stop(true);
        if (::rename(next.c_str(), job.path.c_str()) != 0)
            return fail(errno, true);
        if (!goesOnAfter(Step::Renamed))
            return stop(false);
        job.file->descriptor = std::move(written);
        job.file->end = base + outcome.carried;
        outcome.after = job.file->end;
    }
    outcome.outcome = Remade::Outcome::Replaced;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

void UserDataRecord::remade(const Remade& outcome)
{
    job_ = nullptr;
    const std::string what = outcome.compaction ? "compacted" : "made again from its catalogue";
    switch (outcome.outcome) {
    case Remade::Outcome::Replaced:
        ZovLog("UserDataRecord: " + path_ + " was " + what + " in the background (" + std::to_string(outcome.before) + " bytes, now "
               + std::to_string(outcome.after) + ", of which " + std::to_string(outcome.carried) + " appended meanwhile; "
               + std::to_string(std::lround(outcome.seconds * 1000)) + " ms)");
        snapshotBytes_ = outcome.snapshotBytes;
        compactFrom_ = 0;
        if (!outcome.compaction) {
            complete_ = true;
            compactionRefused_ = false;
            // An append that failed since the snapshot was taken is still missing.
            if (failedAppends_ == failedAppendsAtJob_) {
                behind_ = false;
                failureLogged_ = false;
            }
        }
        break;
    case Remade::Outcome::Damaged:
        ZovLog("UserDataRecord: " + path_ + " does not read whole; it is made again from the catalogue");
        behind_ = true;
        compactionRefused_ = true;
        break;
    case Remade::Outcome::Failed:
        if (!std::exchange(failureLogged_, true))
            ZovLog("UserDataRecord: " + path_ + " cannot be " + what + " (" + outcome.why + ")");
        if (outcome.compaction)
            compactFrom_ = size() + GrowthAllowance; // tried again once it grew as much again
        else
            behind_ = true;
        break;
    case Remade::Outcome::Stopped: break;
    }
}

bool UserDataRecord::writeFresh(bool complete)
{
    if (complete)
        return replace(Entries());
    Entries header;
    header.header(storeUUID_, false, 0);
    {
        Locker lock(file_->mutex);
        if (::ftruncate(file_->descriptor.get(), 0) != 0) {
            ZovLog("UserDataRecord: " + path_ + " cannot be begun anew: " + std::strerror(errno));
            return false;
        }
        file_->end = 0;
    }
    complete_ = false;
    snapshotBytes_ = 0;
    return append(header);
}

} // namespace vistel
