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
// removed. A save so costs what it changed, not what the catalogue holds. Once the file is more
// than twice the size of what it describes, a snapshot of the store takes its place (written
// beside it, then renamed over it). Appends are not synced (the store's own commits are not
// either): a system that dies may lose the last ones, as it loses the last commits.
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
// Thread rules: none of its own; the catalogue uses it on its thread.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace vistel {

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
        bool empty() const { return bytes_.empty(); }

    private:
        void entry(char kind, std::string_view head, std::string_view body = {});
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
    // A record is made again from its store once it is larger than twice its last snapshot and
    // this.
    static constexpr std::uint64_t GrowthAllowance = 256 * 1024;

    // Opens the record at `path` (made when missing, a file of ours: openSideFile) to describe the
    // store `storeUUID`, reading its header alone; null when it cannot be opened (logged). A
    // record of another store, or without a header, is begun anew: empty, describing the store
    // whole when `storeIsEmpty` (asked then only) says so, else only what changes from now on
    // (until a snapshot).
    static std::unique_ptr<UserDataRecord> open(const std::string& path, const std::string& storeUUID,
                                                const std::function<bool()>& storeIsEmpty);
    ~UserDataRecord();
    UserDataRecord(const UserDataRecord&) = delete;
    UserDataRecord& operator=(const UserDataRecord&) = delete;

    // It describes every item of its store (else only what changed since it was begun).
    bool complete() const { return complete_; }
    // A snapshot is due: the record outgrew what it describes, or an append failed (what it
    // missed is only in the store now).
    bool wantsSnapshot() const;
    // Appends `entries`; false when they could not be written whole (logged once; the file is cut
    // back to where it ended, and a snapshot is due).
    bool append(const Entries& entries);
    // Writes `snapshot` (every item and category of the store, without a header) in the record's
    // place, under a header of its store marked complete; false when it could not (logged, the
    // record left as it was).
    bool replace(const Entries& snapshot);
    std::uint64_t size() const { return end_; }

private:
    UserDataRecord(std::string path, std::string storeUUID) : path_(std::move(path)), storeUUID_(std::move(storeUUID)) { }
    bool writeFresh(bool complete);

    std::string path_;
    std::string storeUUID_;
    FileDescriptor file_;
    std::uint64_t end_ = 0;
    std::uint64_t snapshotBytes_ = 0;
    bool complete_ = false;
    bool behind_ = false;         // an append failed since the last snapshot
    bool failureLogged_ = false;
};

} // namespace vistel
