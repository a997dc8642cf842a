#pragma once
// DecodeJournal: what breaks a crash loop of thumbnailing without blaming a picture for a kill
// from outside. A picture whose decode kills the program would otherwise be decoded again at
// every start, and kill every start; but a program also dies while it decodes good pictures:
// the out-of-memory killer, a logout, a user's kill, a power cut.
//
// Before it decodes a file, a thumbnail worker records the file's path, size and modification
// time in a slot of its own of a small file beside the catalogue, and frees the slot when the
// decode ends: one pwrite each way, never synced (a program that dies leaves its writes in the
// page cache; only a lost system loses them, and with them nothing but this protection). At
// the next start the catalogue reads what is left (open(), sorted by sort()):
//  - a file a dead run was decoding, unchanged on disk since, is a suspect, not a culprit: it is
//    recorded again as one (suspect()) until its thumbnail decode ends, which goes apart from
//    the program, in a decoder process (RIReperesentation::DecodeApart), so that a real crasher
//    costs only that process. A suspect stays one across starts until it is decoded so.
//  - a file that was being decoded apart as a suspect when the run died, or left twice (left by
//    two runs), is a culprit: marked as one whose decode stopped the program
//    (FileSystemItemMO::decodeStopped), not decodable, and not decoded again until it changes on
//    disk or the user asks for it (FileSystemItemMO::retryDecoding). So is a suspect whose
//    decode apart stopped its decoder process (a crash or its limits), as the worker reports.
// Every decode of a file that is a suspect in this run goes apart, the ones after its verdict
// too: a file is not decoded in the program again in the run after one that died on it.
//
// The file is a run of fixed slots of SlotBytes: a 32-byte head (the slot's magic word, 0 when
// free; the path's length; the size; the modification time in seconds and nanoseconds, native
// byte order) and the path. Slots that do not read whole are skipped.
//
// Thread rules: open(), sort(), setCurrent() and suspect() on the catalogue's thread; Entry and
// current() from any thread.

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
    // The slots' magic words.
    static constexpr std::uint32_t Magic = 0x4e524a56;        // "VJRN": a decode under way
    static constexpr std::uint32_t SuspectMagic = 0x534a5256; // "VJRS": a suspect, not decoded since
    static constexpr std::uint32_t ApartMagic = 0x414a5256;   // "VJRA": a suspect's decode under way, apart
    static constexpr std::size_t HeadBytes = 32;
    static constexpr std::size_t MaximumPathBytes = 4096;
    static constexpr std::size_t SlotBytes = HeadBytes + MaximumPathBytes;
    static constexpr std::size_t MaximumSlots = 256;
    // Suspects carried into a new run at most; the slots beyond stay for the decodes.
    static constexpr std::size_t MaximumSuspects = MaximumSlots / 2;

    enum class Kind { Decoding, Suspect, DecodingApart };
    struct Record {
        std::string path;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        Kind kind = Kind::Decoding;
        bool operator==(const Record&) const = default;
        // The same file in the same state, whatever the slot's kind.
        bool sameFile(const Record& other) const;
    };

    // Opens the journal at `path` (made 0600 when missing), answers in `leftOver` what a run
    // began and never ended, and empties it. Null (logged) when it cannot be opened: decodes
    // then go unrecorded.
    static std::shared_ptr<DecodeJournal> open(const std::string& path, std::vector<Record>* leftOver);
    // The records held in a journal's bytes.
    static std::vector<Record> parse(std::string_view bytes);
    // The record of a file as it is on disk now; nothing when it cannot be read.
    static std::optional<Record> recordForPath(const std::string& path);

    // What a dead run left, by file (each once, as it was recorded): culprits, and suspects.
    struct Verdicts {
        std::vector<Record> culprits;
        std::vector<Record> suspects;
    };
    static Verdicts sort(const std::vector<Record>& leftOver);

    // Records `record` as a suspect of this run: its decodes go apart until one ends with a
    // verdict (Entry::settle). At most MaximumSuspects; false for one more.
    bool suspect(const Record& record);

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

        // Whether the file is a suspect of this run: its decode goes apart from the program.
        bool apart() const { return apart_; }
        // The decode ended with a verdict (a picture, a file the codecs refuse, or one that
        // stopped its decoder process): the file is no suspect at the next start. A decode
        // cancelled before its end settles nothing.
        void settle();

    private:
        std::shared_ptr<DecodeJournal> journal_;
        std::optional<Record> record_;
        std::size_t slot_ = 0;
        bool apart_ = false;
    };

    explicit DecodeJournal(FileDescriptor file);

private:
    struct Suspect {
        Record record;
        std::size_t slot; // of its Suspect record; MaximumSlots once settled
    };

    // The lowest free slot holding `record`, or MaximumSlots when none is free or the write fails.
    std::size_t write(const Record& record);
    void clear(std::size_t slot);
    std::vector<Suspect>::iterator findLocked(const Record& record) REQUIRES(mutex_);

    FileDescriptor file_;
    Mutex mutex_;
    std::vector<bool> used_ GUARDED_BY(mutex_) = std::vector<bool>(MaximumSlots, false);
    std::vector<Suspect> suspects_ GUARDED_BY(mutex_);
};

} // namespace vistel
