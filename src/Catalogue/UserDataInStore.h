#pragma once
// What the catalogue's store holds of the user's own data, for its record (UserDataRecord.h):
// where an item is (its key), what its groups hold, the whole store as a record's snapshot, and
// what a salvage of a damaged store gives back from the record.
//
// The restore. A salvage copies what can be read of a damaged store into a new one; a damaged page
// may have cost the name of a group that thousands of tags share, or the folder of a hundred
// pictures. Nothing in what remains tells either again for sure, so nothing is guessed from it:
// the record says where each item was and what it held, and that goes back to the item at that
// path, in that new store, before it takes the file's place (UserDataRestore):
//  - an item the salvage kept without its folder (its folder's row was lost) goes back where the
//    record says it was, with what lies below it, when the record names it or an item below it by
//    its row (rows are the store's for good); one the record does not place is dropped, as is a
//    tag whose name or place was lost (no row's meaning is taken from its shape);
//  - each item the record names gets back what it held at its own path, the item made there when
//    the store has none (a file, or a folder, as the record says; a listing then finds it as its
//    file's item): a file changed since keeps it, and a path that no longer exists keeps it in
//    the catalogue as the listing of a vanished file does, until the path is there again. A group
//    of the store that kept a value keeps it (it is at least as new as the record, which is
//    written after each save); the record adds what the store lost;
//  - the category tree goes back as the record describes it: a category whose name was lost gets
//    it again, one that was lost is made again, and the items' categories follow.
// The account counts, per picture, what the user sees again on it: kept, lost (what both the
// store and the record lost), not where it was (named in the alert with what it held), and, when
// the record is not whole, the groups lost with nothing to tell their picture.
//
// Thread rules: main thread only, as the catalogue; the restore on a context of its own over the
// salvaged store before the catalogue opens it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue/UserDataRecord.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSalvage.h"

namespace vistel {

class FileSystemItemMO;

namespace userdata {

// The group of the user's data an item's group of that name is; nullopt for any other.
std::optional<UserDataRecord::Group> userGroupNamed(std::string_view groupName);
// The name of the item's group of the user's data `group`.
const char* groupName(UserDataRecord::Group group);

// Where `item` is for the record: the uuid of the nearest volume item up its folders (the item
// itself included) and its path below it, or below the root folder "/" of a tree without volume
// item; nullopt for an item whose folders lead to neither (one a salvage kept without its folder).
std::optional<UserDataRecord::Key> recordKeyOf(const FileSystemItemMO& item);
// What the item's groups of the user's data hold (`groups`: their bits), as the record keeps it.
UserDataRecord::Item recordedItemOf(const FileSystemItemMO& item, unsigned groups = UserDataRecord::AllGroups);
// The category tag `tag` as the record keeps it (its identifier, its parent's, its name); nullopt
// for a tag that is no category (one of an item) or without a name.
std::optional<std::pair<std::string, UserDataRecord::Category>> recordedCategoryOf(const store::ManagedObject& tag);

// Every item of the store that holds something of the user's, and the category tree: what a
// snapshot of the record holds. `context`: a context of its own on the store (the objects it reads
// go with it).
UserDataRecord::Entries storeSnapshot(store::ManagedObjectContext& context);

// What a salvage gave back and what it could not, per picture.
struct SalvageAccount {
    std::size_t kept = 0;
    std::size_t lost = 0;
    // Groups lost whose picture nothing tells (counted only when the record does not make up for
    // them): at least this many pictures.
    std::size_t lostPictureUnknown = 0;
    // Pictures given back at a path where nothing is now, with what they hold (their files were
    // moved or removed since): kept in the catalogue for when they are there again.
    struct NotFound {
        std::string path;
        UserDataRecord::Item item;
    };
    std::vector<NotFound> notFound;
    // The record: whole; damaged (what it lost is not known); or none, or one begun beside a store
    // that held data already and not made whole since.
    enum class Record { Whole, NotWhole, Missing } record = Record::Missing;
};

// Gives a salvaged store back what the damaged store's record holds (see above).
class UserDataRestore {
public:
    // `context`: a context of its own on the salvaged store; `report`: the salvage's; `record`:
    // the damaged store's record.
    UserDataRestore(Ref<store::ManagedObjectContext> context, const store::SalvageReport& report, UserDataRecord::Contents record);
    ~UserDataRestore();
    // Restores, saves (a failure is logged), and answers the account.
    SalvageAccount run();

private:
    struct StorePicture {
        std::optional<UserDataRecord::Key> key;
        bool damaged = false;
        unsigned groups = 0;
    };
    // The rows of the names of the user's groups, and of the database group's fields, kept or lost.
    struct Names {
        std::map<std::int64_t, unsigned> groups; // name row -> group
        std::set<std::int64_t> fields;
    };
    // Group row -> its item's row and which group it is (0: unknown).
    using Groups = std::map<std::int64_t, std::pair<std::int64_t, unsigned>>;
    Names namesOfUserData();
    void readStorePictures();
    // The lost groups the report tells of the user's: their items, damaged; or, with nothing to
    // tell their item, counted by group. And the kept groups that lost their names.
    void readLostGroups(const Names& names, Groups& groups, std::set<std::int64_t>& damaged);
    const std::map<std::int64_t, Value>& lostOf(std::string_view table) const;
    void placeItemsWithoutFolder();
    void dropWhatHasNoPlaceOrName();
    void restoreCategories();
    void restoreItems();
    SalvageAccount account();
    // The item at `key`: found, else made (with the folders up to it) when `make`; null when a
    // file stands where a folder is needed.
    Ref<FileSystemItemMO> itemAt(const UserDataRecord::Key& key, UserDataRecord::Kind kind, bool make);
    Ref<FileSystemItemMO> volumeRoot(const std::string& volume, bool make);
    Ref<FileSystemItemMO> childNamed(FileSystemItemMO& folder, const std::string& name);
    Ref<FileSystemItemMO> makeItem(const char* entity, const std::string& name, FileSystemItemMO* parent);
    void mergeGroup(FileSystemItemMO& item, const UserDataRecord::Item& recorded, UserDataRecord::Group group);
    Ref<store::ManagedObject> tagName(const std::string& text);
    Ref<store::ManagedObject> makeTag(const std::string& name, store::ManagedObject* parent, const char* parentKey);
    Ref<FileSystemItemMO> itemOfRow(std::int64_t row);
    std::vector<Ref<store::ManagedObject>> fetch(std::string_view entity, std::vector<store::Comparison> predicate);
    // Where the picture at `key` is on disk now; nothing for a volume that is not here.
    std::optional<std::string> diskPath(const UserDataRecord::Key& key);
    // The name of a volume that is not here, as its item keeps it (where it was mounted).
    std::string awayVolumeName(const std::string& volume);

    Ref<store::ManagedObjectContext> context_;
    const store::SalvageReport& report_;
    UserDataRecord::Contents record_;
    std::string storeUUID_;
    bool rowsValid_ = false; // the record describes this very store: the rows it names are its
    std::map<std::int64_t, StorePicture> storePictures_; // by item row
    // Groups lost whose item is unknown, by the group they were (0 when that is unknown too).
    std::map<unsigned, std::size_t> unplacedGroups_;
    std::map<std::string, Ref<store::ManagedObject>> tagNames_;
    std::map<std::int64_t, std::map<std::string, Ref<FileSystemItemMO>>> childrenByName_;
    std::map<std::string, std::string> categoryIDs_; // recorded identifier -> the store's
    std::set<UserDataRecord::Key> restoredToPath_; // not at their key in the salvaged store
    std::set<UserDataRecord::Key> unrestored_;     // a file stands where a folder of theirs is needed
    std::optional<std::map<std::string, std::string>> mountPoints_; // of the volumes here, by key
};

} // namespace userdata
} // namespace vistel
