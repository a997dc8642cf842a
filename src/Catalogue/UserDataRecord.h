#pragma once
// UserDataRecord: what the user entered, kept a second time beside the catalogue.
//
// What it is. The catalogue keeps the user's own data in its store: the fields of an item's
// database group (rating, mark, date, caption, notes, author...), its keywords, its categories,
// and the category tree. A damaged page of the store can cost a row that many others need (the
// name of a group, the folder of a hundred pictures), and nothing in what remains tells it again
// for sure. So the same is kept in a small file of its own beside the store ("<file>.userdata",
// sideFile::UserDataRecord): for each item, where it is (its volume's key and its path on that
// volume, a Key) and what each of its groups holds; for each category, its parent and its name.
// A salvage of a damaged store gives each item back what the record says at its own path
// (UserDataInStore.h); it never looks for it anywhere else.
//
// How it is written. Each save of the store appends what that save changed: a group of an item
// put again whole, an item moved or removed (with whatever lies below it), a category put or
// removed. A save so costs what it changed, not what the catalogue holds. Appends are written on
// the catalogue's thread as the save ends, and not synced (the store's own commits are not
// either): a system that dies may lose the last ones, as it loses the last commits.
//
// How it is made again. Once the file is more than twice the size of what it describes, it is
// compacted from itself, on a thread of its own: its entries up to where the compaction began,
// folded to what they say now (it is the source of truth for what it describes), are written
// beside it ("<record>.new") and synced; what was appended meanwhile is carried after them; and
// the file takes the record's place by a rename, under the lock the appends take, so that none
// is lost or put out of order. A record that does not read whole (damaged, or another store's)
// is not compacted: the store must describe itself again. A snapshot of the store takes its
// place, through the same writer (read by the catalogue, written beside, synced, appends carried,
// renamed), when the record missed what the store holds: an append failed, it does not read
// whole, or it was begun beside a store that held data already. A crash at any moment leaves the
// old record or the new one whole.
//
// The file. Entries one after another, each checksummed by itself: a magic, the lengths, a
// checksum of the head (the entry's kind and its key: which item and group, which category) and
// one of the body (what it holds). Damage costs only the entries it touches: an entry whose body
// is damaged still tells its key, and that group is then unknown (never taken from an earlier
// entry); one whose head is damaged is skipped to the next magic, its key unknown, and the record
// is then not whole. The first entry is the header: the identity of the store it describes,
// whether it describes all of it (a record begun beside a store that held data already only
// describes what changed since, until a snapshot describes it all), and the size of its last
// snapshot. Integers are little-endian; texts are a length (7 bits a byte) and their bytes. A
// group's entry also names the item's row in the store.
//
// Thread rules: a record is used on one thread (the catalogue's), whose run loop hears when a
// compaction or snapshot written in the background took its place. The file's descriptor and end
// are shared with that writer (a worker of its own, one at a time) under the record's lock.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/FileDescriptor.h"
#include "Platform/Object.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class NSThreadExt;

class UserDataRecord {
public:
    // Where an item is: the key of its volume (its device key; empty for a tree of folders from
    // "/" below no volume item) and its path on that volume ("/" for the volume itself).
    struct Key {
        std::string volume;
        std::string path;
        friend auto operator<=>(const Key&, const Key&) = default;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // An item's groups, as bits.
    enum Group : unsigned { Fields = 1, Keywords = 2, Categories = 4, AllGroups = 7 };
    // What kind of item: a file, a folder, a volume.
    enum class Kind : char { File = 'F', Folder = 'D', Volume = 'V' };
    // What the record says of one item.
    struct Item {
        Kind kind = Kind::File;
        // Its row in the store the record describes (rows are never given to another item), which
        // places an item a salvage kept without its folder; 0 when unknown.
        std::int64_t row = 0;
        std::map<std::string, std::string> fields; // the database group's, with a text
        std::set<std::string> keywords;
        std::set<std::string> categories; // category identifiers
        unsigned told = 0;    // groups an entry told
        unsigned unknown = 0; // groups whose last entry was damaged: what they hold is unknown
        // It holds something of the user's, or may have (a group unknown).
        bool holdsUserData() const { return unknown != 0 || !fields.empty() || !keywords.empty() || !categories.empty(); }
    };
    struct Category {
        std::string parent; // empty for the root of the tree
        std::string name;
        friend bool operator==(const Category&, const Category&) = default;
    };

    // Entries, encoded one after another: what an append or a snapshot writes.
    class Entries {
    public:
        void header(std::string_view storeUUID, bool complete, std::uint64_t snapshotBytes);
        // The group `group` of the item at `key` is put again whole with what `item` holds in it.
        void put(const Key& key, const Item& item, Group group);
        // Every group of the item.
        void put(const Key& key, const Item& item);
        // The item at `from`, and what lies below it, is now at `to`.
        void moved(const Key& from, const Key& to);
        // The item at `key`, and what lies below it, is no longer in the catalogue.
        void removed(const Key& key);
        void category(std::string_view id, const Category& category);
        void categoryRemoved(std::string_view id);
        // The entries of `more` after these.
        void append(const Entries& more) { bytes_ += more.bytes_; }
        const std::string& bytes() const { return bytes_; }
        // The bytes, taken out (the entries are then empty).
        std::string takeBytes() { return std::exchange(bytes_, {}); }
        bool empty() const { return bytes_.empty(); }

    private:
        // An entry is written in place: its frame left to fill (begin), its head and its body
        // after it, then the frame filled (end, given where the body begins).
        std::size_t begin(char kind);
        void end(std::size_t at, std::size_t bodyAt);
        std::string bytes_;
    };

    // What a record holds, read.
    struct Contents {
        bool hasHeader = false;
        std::string storeUUID;
        bool complete = false;
        std::uint64_t snapshotBytes = 0;
        std::map<Key, Item> items;
        std::map<std::string, Category> categories;
        // Bytes of entries that could not be read at all (their keys are unknown).
        std::uint64_t unreadBytes = 0;
        // It describes every item of its store, and nothing of it was lost without a trace.
        bool whole() const { return hasHeader && complete && unreadBytes == 0; }
    };
    // Whether `key` is `place` or lies below it (on the same volume).
    static bool isAtOrBelow(const Key& key, const Key& place);
    // Reads any bytes as a record: what reads whole, and what did not.
    static Contents read(std::string_view bytes);
    // The record at `path` (a regular file of ours, never through a link); nothing when there is
    // none or it cannot be read (logged).
    static Contents readFile(const std::string& path);
    // A record's size at most: a few hundred bytes per item, for a million items, twice over.
    static constexpr std::size_t MaximumBytes = std::size_t(1) << 30;
    // A record is compacted once it is larger than twice what its last compaction or snapshot
    // described and this.
    static constexpr std::uint64_t GrowthAllowance = 256 * 1024;

    // Opens the record at `path` (made when missing, a file of ours: openSideFile) to describe the
    // store `storeUUID`, reading its header alone; null when it cannot be opened (logged). A
    // record of another store, or without a header, is begun anew: empty, describing the store
    // whole when `storeIsEmpty` (asked then only) says so, else only what changes from now on
    // (until a snapshot).
    static std::unique_ptr<UserDataRecord> open(const std::string& path, const std::string& storeUUID,
                                                const std::function<bool()>& storeIsEmpty);
    // A compaction or snapshot being written in the background is stopped and waited for (what
    // it wrote beside is removed; the record stays as it was).
    ~UserDataRecord();
    UserDataRecord(const UserDataRecord&) = delete;
    UserDataRecord& operator=(const UserDataRecord&) = delete;

    // It describes every item of its store (else only what changed since it was begun).
    bool complete() const { return complete_; }
    // It missed what the store holds: an append failed, or it does not read whole (what it
    // missed is only in the store now). A snapshot of the store is due.
    bool behind() const { return behind_; }
    // Appends `entries`; false when they could not be written whole (logged once; the file is cut
    // back to where it ended, and it is behind). A record that outgrew what it describes then
    // begins its compaction in the background.
    bool append(const Entries& entries);
    // Writes `snapshot` (every item and category of the store, without a header) in the record's
    // place, under a header of its store marked complete, before it returns; false when it could
    // not (logged, the record left as it was, and behind). Not while one is made in the background.
    bool replace(const Entries& snapshot);
    // The same in the background: the snapshot is written beside the record while appends go on
    // to it, and they are carried after it as it takes the record's place. False (nothing done)
    // while a compaction or snapshot is under way.
    bool replaceInBackground(Entries snapshot);
    // A compaction or snapshot is being written in the background.
    bool remaking() const { return bool(job_); }
    std::uint64_t size() const;

    // The steps of a compaction or snapshot written in the background, for tests: a hook set for
    // testing is told each on the writer's thread, and answering false ends the writer there as
    // a crash would (nothing cleaned, nothing renamed after it).
    enum class Step {
        Read,    // a compaction read the record up to where it began
        Written, // the new record is written beside and synced
        Carried, // what was appended meanwhile is carried after it (under the lock, before the rename)
        Renamed, // it took the record's name (under the lock, before appends go to it)
    };
    static void setStepHookForTesting(std::function<bool(Step)> hook);

private:
    // The file, shared with a writer in the background.
    struct File {
        Mutex mutex;
        FileDescriptor descriptor GUARDED_BY(mutex);
        std::uint64_t end GUARDED_BY(mutex) = 0;
    };
    // What a writer in the background did.
    struct Remade {
        enum class Outcome { Replaced, Damaged, Failed, Stopped } outcome = Outcome::Failed;
        bool compaction = false;
        bool complete = false;
        std::uint64_t before = 0;        // the record's size when it began
        std::uint64_t after = 0;         // its size once replaced
        std::uint64_t snapshotBytes = 0; // of what the new record describes (without its header)
        std::uint64_t carried = 0;       // bytes appended meanwhile, carried after it
        double seconds = 0;
        std::string why; // of a failure
    };
    struct Job;

    // Out of line: job_'s thread type is complete only there.
    UserDataRecord(std::string path, std::string storeUUID);
    bool writeFresh(bool complete);
    // Begins a writer in the background: of `head` and `snapshot`, or (both empty) of a
    // compaction of the record itself.
    void beginRemaking(std::string head, std::string snapshot);
    void remade(const Remade& outcome);
    // The writer's work, on its thread.
    static Remade remake(Job& job);

    std::string path_;
    std::string storeUUID_;
    std::shared_ptr<File> file_;
    std::uint64_t snapshotBytes_ = 0;
    bool complete_ = false;
    bool behind_ = false;         // an append failed since the last snapshot, or the record does not read whole
    bool failureLogged_ = false;
    std::uint64_t failedAppends_ = 0; // this session: a snapshot begun before one is still behind
    std::uint64_t failedAppendsAtJob_ = 0;
    // No compaction before the record reaches this size (one failed) or at all (it did not read
    // whole: the store must describe itself again).
    std::uint64_t compactFrom_ = 0;
    bool compactionRefused_ = false;
    Ref<NSThreadExt> job_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vistel
