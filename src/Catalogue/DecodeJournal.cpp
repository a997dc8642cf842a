#include "Catalogue/DecodeJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "Platform/Log.h"
#include "Platform/StatusCodes.h"

namespace vistel {

namespace {

Guarded<std::shared_ptr<DecodeJournal>> currentJournal;

template <class T>
T readAt(std::string_view bytes, std::size_t offset)
{
    T value {};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <class T>
void writeAt(std::vector<char>& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

DecodeJournal::DecodeJournal(FileDescriptor file)
    : file_(std::move(file))
{
}

std::shared_ptr<DecodeJournal> DecodeJournal::open(const std::string& path, std::vector<Record>* leftOver)
{
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat status {};
    const bool usable = file.get() >= 0 && ::fstat(file.get(), &status) == 0;
    if (!usable || !S_ISREG(status.st_mode)) {
        ZovLog("DecodeJournal::open " + path + ": " + (usable ? std::string("not a regular file") : statusText(statusFromErrno(errno)))
               + "; decodes are not recorded");
        return nullptr;
    }
    // It names pictures the user browsed: the user's alone, as the catalogue is.
    if ((status.st_mode & 077) != 0 && status.st_uid == ::geteuid() && ::fchmod(file.get(), status.st_mode & 07700) != 0)
        ZovLog("DecodeJournal::open " + path + ": cannot be made private (" + statusText(statusFromErrno(errno)) + ")");
    std::string bytes(std::min<std::size_t>(std::size_t(std::max<off_t>(status.st_size, 0)), MaximumSlots * SlotBytes), '\0');
    std::size_t read = 0;
    while (read < bytes.size()) {
        const ssize_t got = ::pread(file.get(), bytes.data() + read, bytes.size() - read, off_t(read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += std::size_t(got);
    }
    bytes.resize(read);
    if (leftOver)
        *leftOver = parse(bytes);
    if (::ftruncate(file.get(), 0) != 0)
        ZovLog("DecodeJournal::open " + path + ": cannot be emptied (" + statusText(statusFromErrno(errno)) + ")");
    return std::make_shared<DecodeJournal>(std::move(file));
}

std::vector<DecodeJournal::Record> DecodeJournal::parse(std::string_view bytes)
{
    std::vector<Record> records;
    for (std::size_t offset = 0; offset + HeadBytes <= bytes.size() && offset < MaximumSlots * SlotBytes; offset += SlotBytes) {
        if (readAt<std::uint32_t>(bytes, offset) != Magic)
            continue;
        const std::uint32_t length = readAt<std::uint32_t>(bytes, offset + 4);
        if (length == 0 || length > MaximumPathBytes || offset + HeadBytes + length > bytes.size())
            continue;
        Record record;
        record.size = readAt<std::int64_t>(bytes, offset + 8);
        record.modifiedSeconds = readAt<std::int64_t>(bytes, offset + 16);
        record.modifiedNanoseconds = readAt<std::int64_t>(bytes, offset + 24);
        record.path.assign(bytes.substr(offset + HeadBytes, length));
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<DecodeJournal::Record> DecodeJournal::recordForPath(const std::string& path)
{
    struct stat status {};
    if (path.empty() || path.size() > MaximumPathBytes || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Record {path, std::int64_t(status.st_size), std::int64_t(status.st_mtim.tv_sec), std::int64_t(status.st_mtim.tv_nsec)};
}

void DecodeJournal::setCurrent(std::shared_ptr<DecodeJournal> journal)
{
    currentJournal.set(std::move(journal));
}

std::shared_ptr<DecodeJournal> DecodeJournal::current() { return currentJournal.get(); }

std::size_t DecodeJournal::write(const Record& record)
{
    std::size_t slot = 0;
    {
        Locker guard(mutex_);
        while (slot < MaximumSlots && used_[slot])
            ++slot;
        if (slot == MaximumSlots)
            return MaximumSlots;
        used_[slot] = true;
    }
    std::vector<char> bytes(HeadBytes + record.path.size());
    writeAt(bytes, 0, Magic);
    writeAt(bytes, 4, std::uint32_t(record.path.size()));
    writeAt(bytes, 8, record.size);
    writeAt(bytes, 16, record.modifiedSeconds);
    writeAt(bytes, 24, record.modifiedNanoseconds);
    std::memcpy(bytes.data() + HeadBytes, record.path.data(), record.path.size());
    ssize_t written = 0;
    do
        written = ::pwrite(file_.get(), bytes.data(), bytes.size(), off_t(slot * SlotBytes));
    while (written < 0 && errno == EINTR);
    if (written != ssize_t(bytes.size())) {
        clear(slot);
        return MaximumSlots;
    }
    return slot;
}

void DecodeJournal::clear(std::size_t slot)
{
    const std::uint32_t free = 0;
    ssize_t written = 0;
    do
        written = ::pwrite(file_.get(), &free, sizeof free, off_t(slot * SlotBytes));
    while (written < 0 && errno == EINTR);
    Locker guard(mutex_);
    used_[slot] = false;
}

DecodeJournal::Entry::Entry(const std::string& path)
    : journal_(current())
{
    if (!journal_)
        return;
    const std::optional<Record> record = recordForPath(path);
    slot_ = record ? journal_->write(*record) : MaximumSlots;
    if (slot_ == MaximumSlots)
        journal_ = nullptr;
}

DecodeJournal::Entry::~Entry()
{
    if (journal_)
        journal_->clear(slot_);
}

} // namespace vistel
