/*
 * Keeps a crash journal of fixed-size slots in a side file, one slot per decode in progress, so
 * that a decode that kills the process is found at the next start. An Entry claims a slot through
 * write(), stamps it Decoding or DecodingApart, and points the thread's crash mark at it;
 * markCrash turns that slot into Crashed with the signal number, and the Entry's destructor frees
 * it. open() reads what the last run left, empties the file, and sort() groups those records per
 * file into culprits, interrupted and suspects. suspect() keeps a file's record in its own slot,
 * and later Entries for that file run apart.
 */
#include "Catalogue/DecodeJournal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Log.h"
#include "Platform/MappedFile.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/RegularFile.h"
#include "Platform/StatusCodes.h"

namespace vistel {

namespace {

// The journal every Entry uses: setCurrent stores it and each Entry's constructor reads it through
// current().
Guarded<std::shared_ptr<DecodeJournal>> currentJournal;

// Copies through memcpy so fields at any offset are read without alignment rules; parse reads only
// slots that hold at least HeadBytes.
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

// Every kind that kindOf can recognise, in the order its magics are tried.
constexpr DecodeJournal::Kind kKinds[] = {DecodeJournal::Kind::Decoding, DecodeJournal::Kind::Suspect,
    DecodeJournal::Kind::DecodingApart, DecodeJournal::Kind::HandlingApart, DecodeJournal::Kind::Crashed};

// Decoding shares the switch's fall-out value, the plain Magic.
std::uint32_t magicOf(DecodeJournal::Kind kind)
{
    switch (kind) {
    case DecodeJournal::Kind::Suspect: return DecodeJournal::SuspectMagic;
    case DecodeJournal::Kind::DecodingApart: return DecodeJournal::ApartMagic;
    case DecodeJournal::Kind::HandlingApart: return DecodeJournal::HandlingMagic;
    case DecodeJournal::Kind::Crashed: return DecodeJournal::CrashedMagic;
    case DecodeJournal::Kind::Decoding: break;
    }
    return DecodeJournal::Magic;
}

// A word that is no kind's magic yields nullopt, and parse skips that slot.
std::optional<DecodeJournal::Kind> kindOf(std::uint32_t magic)
{
    for (DecodeJournal::Kind kind : kKinds)
        if (magicOf(kind) == magic)
            return kind;
    return std::nullopt;
}

// Repeats the pwrite only while a signal interrupts it; the count written is not passed back.
void writeWhole(int file, const void* bytes, std::size_t size, off_t offset)
{
    ssize_t written = 0;
    do
        written = ::pwrite(file, bytes, size, offset);
    while (written < 0 && errno == EINTR);
}

// ---- crash marks

// The slot of the decode this thread runs: where a crash on the thread is marked. Static TLS, so
// that the signal handler reads it without the dynamic loader.
struct CrashMark {
    int file = -1;
    std::int64_t offset = -1;
};
// The initial-exec model keeps the variable in static TLS, which the handler can read without
// calling into the loader.
__attribute__((tls_model("initial-exec"))) thread_local CrashMark tCrashMark;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed like kCrashSignals: the action each signal had before installCrashMarks replaced it.
struct sigaction gPreviousActions[std::size(kCrashSignals)];

// Marks the thread's decode as crashed (async-signal-safe: two pwrites), then lets the signal
// take the course it had before: a fault runs again under the handler before ours (the
// default one, a sanitizer's), a signal sent by a call is sent again to it.
void markCrash(int signal, siginfo_t* info, void*)
{
    // A read past the end of a mapped picture file that was cut meanwhile is no crash.
    if (signal == SIGBUS && MappedFile::recoverFromBusError(info))
        return;
    // Read once, so both writes go to the same slot.
    const CrashMark mark = tCrashMark;
    if (mark.file >= 0 && mark.offset >= 0) {
        // The signal number is written before the magic, so a slot already marked Crashed on disk
        // also carries its signal.
        const std::uint32_t magic = DecodeJournal::CrashedMagic, number = std::uint32_t(signal);
        (void)!::pwrite(mark.file, &number, sizeof number, off_t(mark.offset) + off_t(DecodeJournal::SignalOffset));
        (void)!::pwrite(mark.file, &magic, sizeof magic, off_t(mark.offset));
    }
    // Restores the earlier action, so the re-run fault or the re-raised signal goes to that
    // handler and not to this one.
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        if (kCrashSignals[i] == signal)
            ::sigaction(signal, &gPreviousActions[i], nullptr);
    // A si_code above zero is a fault raised by an instruction, which runs again on return; zero
    // or less means the signal was sent, so it is raised again by hand.
    if (!info || info->si_code <= 0)
        ::raise(signal);
}

void installCrashMarks()
{
    static std::once_flag once;
    // Once per process, so a second setCurrent cannot store this handler as the previous action
    // and loop into itself.
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
            struct sigaction action {};
            action.sa_sigaction = &markCrash;
            // SA_ONSTACK lets the handler run on an alternate signal stack when the thread has
            // one, as a stack overflow needs.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(kCrashSignals[i], &action, &gPreviousActions[i]);
        }
    });
}

} // namespace

// Kind, deaths and signal are left out: slots of one file in different states still count as the
// same file.
bool DecodeJournal::Record::sameFile(const Record& other) const
{
    return path == other.path && size == other.size && modifiedSeconds == other.modifiedSeconds
        && modifiedNanoseconds == other.modifiedNanoseconds;
}

DecodeJournal::DecodeJournal(FileDescriptor file)
    : file_(std::move(file))
{
}

// Reads at most MaximumSlots * SlotBytes of the old file, gives the parsed records to leftOver if
// asked, then truncates the file so this run starts with every slot free.
std::shared_ptr<DecodeJournal> DecodeJournal::open(const std::string& path, std::vector<Record>* leftOver)
{
    FileDescriptor file;
    struct stat status {};
    // Anything but a file of ours at the name (a link, another name of a file, as a backup made
    // with hard links leaves) gives way to one, with what a regular file there held.
    bool replaced = false;
    if (const int error = openSideFile(path, store::sideFile::openingOf(store::sideFile::DecodeJournal), O_RDWR, file, &status,
                                       MaximumSlots * SlotBytes, &replaced);
        error != 0) {
        ZovLog("DecodeJournal::open " + path + ": "
               + (error == EINVAL || error == EISDIR || error == ELOOP || error == EMLINK ? regularFileFailureText(error)
                                                                                         : statusText(statusFromErrno(error)))
               + "; decodes are not recorded");
        return nullptr;
    }
    // It names pictures the user browsed: the user's alone (openSideFile), as the catalogue is.
    if (replaced)
        ZovLog("DecodeJournal::open " + path + ": it was not a file of ours; a journal of ours took its place");
    // A negative size reads as zero; a file larger than all slots is read only up to the last
    // slot.
    std::string bytes(std::min<std::size_t>(std::size_t(std::max<off_t>(status.st_size, 0)), MaximumSlots * SlotBytes), '\0');
    std::size_t read = 0;
    // Reads until the end or an error other than EINTR; whatever was read so far is parsed.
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

// Looks at each slot start; with bytes.size() = 2 * SlotBytes + HeadBytes three slots are looked
// at, but the third's record is kept only if its path also lies inside the bytes.
std::vector<DecodeJournal::Record> DecodeJournal::parse(std::string_view bytes)
{
    std::vector<Record> records;
    for (std::size_t offset = 0; offset + HeadBytes <= bytes.size() && offset < MaximumSlots * SlotBytes; offset += SlotBytes) {
        const std::optional<Kind> kind = kindOf(readAt<std::uint32_t>(bytes, offset));
        if (!kind)
            continue;
        const std::uint32_t length = readAt<std::uint32_t>(bytes, offset + 4);
        // A zero or oversized length, or a path cut short by the end of the file, drops the slot.
        if (length == 0 || length > MaximumPathBytes || offset + HeadBytes + length > bytes.size())
            continue;
        Record record;
        record.kind = *kind;
        record.size = readAt<std::int64_t>(bytes, offset + 8);
        record.modifiedSeconds = readAt<std::int64_t>(bytes, offset + 16);
        record.modifiedNanoseconds = readAt<std::int64_t>(bytes, offset + 24);
        record.deaths = readAt<std::uint32_t>(bytes, offset + DeathsOffset);
        record.signal = readAt<std::uint32_t>(bytes, offset + SignalOffset);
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

// Merges every record of one file, taking the highest death count; for example a Suspect slot with
// 1 death and a HandlingApart slot of the same file give 1 + 1 = 2. A Crashed slot makes the file
// a culprit whatever its deaths.
DecodeJournal::Verdicts DecodeJournal::sort(const std::vector<Record>& leftOver)
{
    Verdicts verdicts;
    std::vector<bool> done(leftOver.size(), false);
    for (std::size_t i = 0; i < leftOver.size(); ++i) {
        if (done[i])
            continue;
        Record file = leftOver[i];
        file.kind = Kind::Decoding;
        file.deaths = 0;
        file.signal = 0;
        bool crashed = false, handled = false;
        // Starting at i includes the first record of the group itself.
        for (std::size_t j = i; j < leftOver.size(); ++j) {
            const Record& slot = leftOver[j];
            if (done[j] || !slot.sameFile(file))
                continue;
            done[j] = true;
            file.deaths = std::max(file.deaths, slot.deaths);
            handled |= slot.kind == Kind::HandlingApart;
            if (slot.kind == Kind::Crashed) {
                crashed = true;
                file.signal = slot.signal;
            }
        }
        // The program died handling its decode apart: one more death counted against it.
        if (handled)
            ++file.deaths;
        if (crashed) {
            file.kind = Kind::Crashed;
            verdicts.culprits.push_back(std::move(file));
        } else if (file.deaths >= MaximumHandlingDeaths) {
            verdicts.interrupted.push_back(std::move(file));
        } else {
            verdicts.suspects.push_back(std::move(file));
        }
    }
    return verdicts;
}

// The caller holds mutex_.
std::vector<DecodeJournal::Suspect>::iterator DecodeJournal::findLocked(const Record& record)
{
    return std::find_if(suspects_.begin(), suspects_.end(), [&record](const Suspect& s) { return s.record.sameFile(record); });
}

// A file already suspected returns true without another slot; at MaximumSuspects new files are
// refused with false.
bool DecodeJournal::suspect(const Record& record)
{
    {
        Locker guard(mutex_);
        if (findLocked(record) != suspects_.end())
            return true;
        if (suspects_.size() >= MaximumSuspects)
            return false;
    }
    Record kept = record;
    kept.kind = Kind::Suspect;
    // A full or failed journal gives MaximumSlots; the suspect is still listed, with no slot on
    // disk.
    const std::size_t slot = write(kept);
    Locker guard(mutex_);
    suspects_.push_back(Suspect {std::move(kept), slot});
    return true;
}

// The handlers are in place before any Entry can read the new journal and set a crash mark.
void DecodeJournal::setCurrent(std::shared_ptr<DecodeJournal> journal)
{
    if (journal)
        installCrashMarks();
    currentJournal.set(std::move(journal));
}

std::shared_ptr<DecodeJournal> DecodeJournal::current() { return currentJournal.get(); }

// Claims the first free slot under the lock, then writes outside it; the slot is freed again if
// the write comes up short.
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
    writeAt(bytes, 0, magicOf(record.kind));
    writeAt(bytes, 4, std::uint32_t(record.path.size()));
    writeAt(bytes, 8, record.size);
    writeAt(bytes, 16, record.modifiedSeconds);
    writeAt(bytes, 24, record.modifiedNanoseconds);
    writeAt(bytes, DeathsOffset, record.deaths);
    writeAt(bytes, SignalOffset, record.signal);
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

// Changes only the magic, leaving the rest of the slot as it was.
void DecodeJournal::rewrite(std::size_t slot, Kind kind)
{
    const std::uint32_t magic = magicOf(kind);
    writeWhole(file_.get(), &magic, sizeof magic, off_t(slot * SlotBytes));
}

// The magic is zeroed on disk before the slot is marked free, so a reused slot never holds a stale
// record.
void DecodeJournal::clear(std::size_t slot)
{
    const std::uint32_t free = 0;
    writeWhole(file_.get(), &free, sizeof free, off_t(slot * SlotBytes));
    Locker guard(mutex_);
    used_[slot] = false;
}

// Without a journal, or for a path that stat cannot read or that is empty or too long, the Entry
// stays inert.
DecodeJournal::Entry::Entry(const std::string& path)
    : journal_(current())
{
    if (!journal_)
        return;
    record_ = recordForPath(path);
    if (!record_) {
        journal_ = nullptr;
        return;
    }
    Record recorded = *record_;
    {
        Locker guard(journal_->mutex_);
        const auto suspect = journal_->findLocked(*record_);
        apart_ = suspect != journal_->suspects_.end();
        if (apart_)
            recorded.deaths = suspect->record.deaths; // counted on, whether or not its slot stays
    }
    recorded.kind = apart_ ? Kind::DecodingApart : Kind::Decoding;
    slot_ = journal_->write(recorded);
    if (slot_ == MaximumSlots)
        return;
    // Saved so that an Entry made inside another one's decode gives the outer slot back its mark
    // when it ends.
    previousMarkFile_ = tCrashMark.file;
    previousMarkOffset_ = tCrashMark.offset;
    tCrashMark = CrashMark {journal_->file_.get(), std::int64_t(slot_ * SlotBytes)};
}

DecodeJournal::Entry::~Entry()
{
    // Inert Entries and those without a slot never set a mark, so they restore and clear nothing.
    if (!journal_ || slot_ == MaximumSlots)
        return;
    tCrashMark = CrashMark {previousMarkFile_, previousMarkOffset_};
    journal_->clear(slot_);
}

// Only Entries running apart with a slot mark their slot HandlingApart.
void DecodeJournal::Entry::handling()
{
    if (journal_ && apart_ && slot_ != MaximumSlots)
        journal_->rewrite(slot_, Kind::HandlingApart);
}

// Exchanging the slot for MaximumSlots lets only one settle clear it; the suspect stays listed, so
// later Entries for that file still run apart.
void DecodeJournal::Entry::settle()
{
    if (!journal_ || !apart_)
        return;
    std::size_t slot = MaximumSlots;
    {
        Locker guard(journal_->mutex_);
        const auto found = journal_->findLocked(*record_);
        if (found != journal_->suspects_.end())
            slot = std::exchange(found->slot, MaximumSlots);
    }
    if (slot != MaximumSlots)
        journal_->clear(slot);
}

} // namespace vistel
