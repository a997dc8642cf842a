#pragma once
// DecodeJournal: what breaks a crash loop of thumbnailing without blaming a picture for a kill
// from outside. A picture whose decode crashes the program would otherwise be decoded again at
// every start, and crash every start; but a program also dies while it decodes good pictures:
// the out-of-memory killer, a logout, a user's kill, a power cut.
//
// Before it decodes a file, a thumbnail worker records the file's path, size and modification
// time in a slot of its own of a small file beside the catalogue, and frees the slot when the
// decode ends: one pwrite each way, never synced (a program that dies leaves its writes in the
// page cache; only a lost system loses them, and with them nothing but this protection). A
// crash of the program on the thread of a decode (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// marks that decode's slot as crashed before the program ends as it would have; a kill (SIGKILL)
// or a power cut marks nothing. At the next start the catalogue reads what is left (open(),
// sorted by sort()):
//  - a decode marked crashed: its file is a culprit, marked as one whose decode stopped the
//    program (FileSystemItemMO::decodeEnd), not decodable, and not decoded again until it
//    changes on disk or the user asks for it (FileSystemItemMO::retryDecoding);
//  - any other file a dead run was decoding, unchanged on disk since, is a suspect, not a
//    culprit: it is recorded again as one (suspect()) until a decode of it ends with a verdict.
//    Every decode of a suspect in the run goes apart from the program, in a decoder process
//    (RIReperesentation::DecodeApart), so that a real crasher costs only that process; one
//    that stops its decoder process (a crash, a time-out), as the worker reports, makes it a
//    culprit. While a decoder process decodes it, the program's death says nothing of it; once
//    the program handles the answer (Entry::handling), a death counts. A suspect left so by two
//    runs (MaximumHandlingDeaths) may be a crash that could not be marked, or twice a kill from
//    outside (the out-of-memory killer, a user's kill), which says nothing of the file: it is
//    interrupted, not a culprit. It stays decodable and listed as a picture, but is not decoded
//    by itself until it changes on disk or the user asks for it
//    (FileSystemItemMO::decodeEnd, as killed from outside); it is recorded again as a suspect, so that the
//    next start holds it too, until a decode of it ends with a verdict.
// The decodes of a suspect after its verdict go apart too, for the rest of the run.
//
// The file is a run of fixed slots of SlotBytes: a 40-byte head (the slot's magic word, 0 when
// free; the path's length; the size; the modification time in seconds and nanoseconds; the
// deaths counted against a suspect; the signal that crashed the program; native byte order) and
// the path. Slots that do not read whole are skipped.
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
    // The slots' magic words: "VJR" and the slot's kind.
    static constexpr std::uint32_t Magic = 0x4e524a56;         // "VJRN": a decode under way
    static constexpr std::uint32_t SuspectMagic = 0x534a5256;  // "VJRS": a suspect, not decoded since
    static constexpr std::uint32_t ApartMagic = 0x414a5256;    // "VJRA": a suspect's decode apart, in its decoder process
    static constexpr std::uint32_t HandlingMagic = 0x484a5256; // "VJRH": the same, its answer handled in the program
    static constexpr std::uint32_t CrashedMagic = 0x434a5256;  // "VJRC": a decode the program crashed in
    static constexpr std::size_t HeadBytes = 40;
    static constexpr std::size_t DeathsOffset = 32;
    static constexpr std::size_t SignalOffset = 36;
    static constexpr std::size_t MaximumPathBytes = 4096;
    static constexpr std::size_t SlotBytes = HeadBytes + MaximumPathBytes;
    static constexpr std::size_t MaximumSlots = 256;
    // Suspects carried into a new run at most; the slots beyond stay for the decodes.
    static constexpr std::size_t MaximumSuspects = MaximumSlots / 2;
    // Runs that may die while the program handles a suspect's decode apart before it is
    // interrupted.
    static constexpr std::uint32_t MaximumHandlingDeaths = 2;

    enum class Kind { Decoding, Suspect, DecodingApart, HandlingApart, Crashed };
    struct Record {
        std::string path;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        Kind kind = Kind::Decoding;
        std::uint32_t deaths = 0; // a suspect's: runs that died as the program handled its decode
        std::uint32_t signal = 0; // a crashed decode's
        bool operator==(const Record&) const = default;
        // The same file in the same state, whatever the slot says of it.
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

    // What a dead run left, by file (each once, its kind Crashed for one it crashed in, else
    // Decoding): culprits (a crash marked in their decode), suspects with their deaths, and the
    // interrupted: suspects the program died handling MaximumHandlingDeaths times.
    struct Verdicts {
        std::vector<Record> culprits;
        std::vector<Record> suspects;
        std::vector<Record> interrupted;
    };
    static Verdicts sort(const std::vector<Record>& leftOver);

    // Records `record` (with its deaths) as a suspect of this run: its decodes go apart until
    // one ends with a verdict (Entry::settle). At most MaximumSuspects; false for one more.
    bool suspect(const Record& record);

    // The journal decodes are recorded in; null for none. The first journal set installs the
    // handlers that mark a crashed decode.
    static void setCurrent(std::shared_ptr<DecodeJournal> journal);
    static std::shared_ptr<DecodeJournal> current();

    // A decode under way on this thread, recorded in the current journal while it lives
    // (nothing without one, for a path too long or a file that cannot be read).
    class Entry {
    public:
        explicit Entry(const std::string& path);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // Whether the file is a suspect of this run: its decode goes apart from the program.
        bool apart() const { return apart_; }
        // A decode apart answered: what follows (the answer's pixels scaled, encoded) is the
        // program's own work on the file.
        void handling();
        // The decode ended with a verdict (a picture, a file the codecs refuse, or one that
        // stopped its decoder process): the file is no suspect at the next start. A decode
        // cancelled before its end settles nothing.
        void settle();

    private:
        std::shared_ptr<DecodeJournal> journal_;
        std::optional<Record> record_;
        std::size_t slot_ = 0;
        bool apart_ = false;
        // The decode this thread ran before (a crash marks the innermost).
        int previousMarkFile_ = -1;
        std::int64_t previousMarkOffset_ = -1;
    };

    explicit DecodeJournal(FileDescriptor file);

private:
    struct Suspect {
        Record record;
        std::size_t slot; // of its Suspect record; MaximumSlots once settled
    };

    // The lowest free slot holding `record`, or MaximumSlots when none is free or the write fails.
    std::size_t write(const Record& record);
    void rewrite(std::size_t slot, Kind kind);
    void clear(std::size_t slot);
    std::vector<Suspect>::iterator findLocked(const Record& record) REQUIRES(mutex_);

    FileDescriptor file_;
    Mutex mutex_;
    std::vector<bool> used_ GUARDED_BY(mutex_) = std::vector<bool>(MaximumSlots, false);
    std::vector<Suspect> suspects_ GUARDED_BY(mutex_);
};

} // namespace vistel
