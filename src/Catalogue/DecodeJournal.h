#pragma once
// DecodeJournal: what breaks a crash loop of thumbnailing. A picture whose decode kills the
// program would otherwise be decoded again at every start, and kill every start.
//
// Before it decodes a file, a thumbnail worker records the file's path, size and modification
// time in a slot of its own of a small file beside the catalogue, and frees the slot when the
// decode ends: one pwrite each way, never synced (a program that dies leaves its writes in the
// page cache; only a lost system loses them, and with them nothing but this protection). At
// the next start the catalogue reads what is left (open()): each file still recorded, and
// unchanged on disk since, is marked as one whose decode stopped the program
// (FileSystemItemMO::decodeStopped), not decodable, and is not decoded again until it changes
// on disk or the user asks for it (FileSystemItemMO::retryDecoding).
//
// The file is a run of fixed slots of SlotBytes: a 32-byte head (the magic word while the slot
// holds a decode, 0 when free; the path's length; the size; the modification time in seconds
// and nanoseconds, native byte order) and the path. Slots that do not read whole are skipped.
//
// Thread rules: open(), setCurrent() on the catalogue's thread; Entry and current() from any
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FolderListing.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class DecodeJournal {
public:
    static constexpr std::uint32_t Magic = 0x4e524a56; // "VJRN"
    static constexpr std::size_t HeadBytes = 32;
    static constexpr std::size_t MaximumPathBytes = 4096;
    static constexpr std::size_t SlotBytes = HeadBytes + MaximumPathBytes;
    static constexpr std::size_t MaximumSlots = 256;

    struct Record {
        std::string path;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const Record&) const = default;
    };

    // Opens the journal at `path` (made 0600 when missing), answers in `leftOver` the decodes
    // a run began and never ended, and empties it. Null (logged) when it cannot be opened:
    // decodes then go unrecorded.
    static std::shared_ptr<DecodeJournal> open(const std::string& path, std::vector<Record>* leftOver);
    // The records held in a journal's bytes.
    static std::vector<Record> parse(std::string_view bytes);
    // The record of a file as it is on disk now; nothing when it cannot be read.
    static std::optional<Record> recordForPath(const std::string& path);

    // The journal decodes are recorded in; null for none.
    static void setCurrent(std::shared_ptr<DecodeJournal> journal);
    static std::shared_ptr<DecodeJournal> current();

    // A decode under way, recorded in the current journal while it lives (nothing without
    // one, for a path too long or a file that cannot be read).
    class Entry {
    public:
        explicit Entry(const std::string& path);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::shared_ptr<DecodeJournal> journal_;
        std::size_t slot_ = 0;
    };

    explicit DecodeJournal(FileDescriptor file);

private:
    // The lowest free slot holding `record`, or MaximumSlots when none is free or the write fails.
    std::size_t write(const Record& record);
    void clear(std::size_t slot);

    FileDescriptor file_;
    Mutex mutex_;
    std::vector<bool> used_ GUARDED_BY(mutex_) = std::vector<bool>(MaximumSlots, false);
};

} // namespace vistel
