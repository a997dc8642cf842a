// MediaDatabase: the items a salvage kept without their folder, and the folder a listing finds
// to be theirs (see MediaDatabase.h, isFolderOfItemWithoutFolder).

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Stored under kTagWithoutFolder; its value is the lost folder's row number as a decimal string.
constexpr const char* LostFolderAttribute = "lostFolder";

// The nearest folder known up from a lost folder, through the parents the lost rows' index
// entries still tell (`known` answers a row's item when it is a folder whose path is known), and
// how deep below it the lost folder was.
template <class Known>
std::pair<Ref<FileSystemItemMO>, int> nearestKnownFolder(std::int64_t lostFolder, const store::SalvageReport& report, Known known)
{
    const auto lostElements = report.lost.find(MediaDatabase::EntityElement);
    // Starts at 1, the lost folder's own level. Example: lost folder 10 has parent 11, itself
    // lost, whose parent 5 is not lost: the walk passes 11, then answers known(5) at depth 2.
    int depth = 1;
    // At most 64 levels, so parent links that loop among lost rows end the walk.
    for (std::int64_t row = lostFolder; lostElements != report.lost.end() && depth < 64; ++depth) {
        const auto lost = lostElements->second.find(row);
        if (lost == lostElements->second.end() || !lost->second.get("parent").isNumber())
            break;
        row = lost->second.get("parent").toInt64();
        if (lostElements->second.contains(row))
            continue;
        // The first parent that is not a lost row is handed to `known`, which may still answer
        // null when that row is not a folder with a known path.
        return {known(row), depth};
    }
    return {nullptr, depth};
}

// The folders `depth` levels below `top`, on its file system (no other mount is read), a few
// thousand at most.
std::vector<std::filesystem::path> foldersBelow(const std::string& top, int depth)
{
    struct stat topInfo {};
    std::vector<std::filesystem::path> level;
    // A top that is not a directory gives an empty result.
    if (::stat(top.c_str(), &topInfo) == 0 && S_ISDIR(topInfo.st_mode))
        level.emplace_back(top);
    std::size_t read = 0;
    // The 4096 cap counts folders across all levels, so a wide tree stops early with a partial
    // level.
    for (int d = 0; d < depth && !level.empty() && read < 4096; ++d) {
        std::vector<std::filesystem::path> below;
        for (const std::filesystem::path& folder : level) {
            std::error_code error;
            for (std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error), end;
                 !error && it != end && read < 4096; it.increment(error)) {
                struct stat info {};
                // lstat keeps symbolic links from being followed, and the device check keeps other
                // mounts out. A read error only ends that one folder's listing.
                if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == topInfo.st_dev) {
                    below.push_back(it->path());
                    ++read;
                }
            }
        }
        // Only the deepest level reached is returned. With depth 2, that is the top's
        // sub-subfolders.
        level = std::move(below);
    }
    return level;
}

} // namespace

void MediaDatabase::markItemsWithoutFolder()
{
    // The marks are taken out first, so they are applied at most once, even when there is no
    // context.
    const std::map<std::int64_t, std::int64_t> marks = std::exchange(lostFoldersToMark_, {});
    const Ref<store::ManagedObjectContext> context = managedObjectContext_;
    if (!context)
        return;
    std::size_t marked = 0;
    // Only files and folders with no parent are candidates; each one whose row is among the marks
    // gets tagged.
    for (const char* entity : {EntityFile, EntityFolder})
        for (const Ref<store::ManagedObject>& object :
             context->executeFetchRequest({entity, {{"parent", store::Comparison::Operator::Equal, Value()}}, 0})
                 .value_or(std::vector<Ref<store::ManagedObject>> {}))
            if (const auto found = marks.find(object->rowID()); found != marks.end())
                if (const auto item = dynamicRefCast<FileSystemItemMO>(object)) {
                    item->setMediaDatabase(this);
                    // The lost folder's row becomes the attribute, so items of one lost folder
                    // share a group.
                    item->setAttribute(Value(std::to_string(found->second)), LostFolderAttribute, kTagWithoutFolder);
                    ++marked;
                }
    ErrorRecord error;
    // Saved only when something was marked; a failed save is only logged.
    if (marked > 0 && !context->save(&error))
        ZovLog("MediaDatabase::markItemsWithoutFolder " + error.description());
}

bool MediaDatabase::isFolderOfItemWithoutFolder(FileSystemItemMO& folder, FileSystemItemMO& item, bool sameFile)
{
    checkThread();
    // The groups, read once per store: what the items without a folder are is known by now.
    if (!lostFolderOfItem_) {
        // Emplaced before filling, so the groups are read once even when none are found.
        lostFolderOfItem_.emplace();
        // Called with an empty argument before withoutFolder_ is read below.
        itemsWithoutFolder({});
        const Ref<store::ManagedObjectContext> context = managedObjectContext();
        for (const auto& [name, id] : withoutFolder_.value_or(std::unordered_multimap<std::string, store::ObjectID> {}))
            if (const auto member = context ? dynamicRefCast<FileSystemItemMO>(context->objectWithID(id)) : nullptr) {
                member->setMediaDatabase(this);
                const Value lost = member->attributeWithName(LostFolderAttribute, kTagWithoutFolder);
                // Members without the attribute form no group and are skipped.
                if (lost.isNull())
                    continue;
                const std::int64_t group = lost.toInt64();
                (*lostFolderOfItem_)[id.rowID] = group;
                namesOfLostFolder_[group].push_back(name);
            }
    }
    const auto group = lostFolderOfItem_->find(item.rowID());
    const auto names = group == lostFolderOfItem_->end() ? namesOfLostFolder_.end() : namesOfLostFolder_.find(group->second);
    // An item in no group, or alone in its group, is decided by `sameFile` only.
    if (names == namesOfLostFolder_.end() || names->second.size() < 2)
        return sameFile;
    const store::ObjectID folderID = folder.objectID();
    // Once a group has a folder, only that folder accepts its items.
    if (const auto decided = folderOfLostFolder_.find(group->second); decided != folderOfLostFolder_.end())
        return decided->second == folderID;
    // Their names, looked for in the folder on disk: the listing comes in parts, the folder's
    // other files in later ones.
    const std::string path = folder.fullPath();
    if (!holdsNamesOfItemsWithoutFolder(path, names->second))
        return false;
    ZovLog("MediaDatabase: " + std::to_string(names->second.size()) + " items kept without their folder go back to " + path);
    // Stored per group, so the rest of the group is answered from the decision without reading the
    // disk again.
    folderOfLostFolder_[group->second] = folderID;
    return true;
}

bool MediaDatabase::holdsNamesOfItemsWithoutFolder(const std::string& path, const std::vector<std::string>& names)
{
    std::size_t found = 0;
    for (const std::string& name : names) {
        struct stat info {};
        found += ::lstat((path + "/" + name).c_str(), &info) == 0;
    }
    // At least two names must exist and more than half of them: with 5 names, 3 found passes (6 >
    // 5); with 4 names, 2 found fails (4 is not > 4).
    return found >= 2 && found * 2 > names.size();
}

std::map<std::int64_t, std::string> MediaDatabase::unplacedItemsWithoutFolder(const store::SalvageReport& report)
{
    std::map<std::int64_t, std::string> unplaced;
    // With no marks or no store coordinator, every item counts as placed.
    if (lostFoldersToMark_.empty() || !persistentStoreCoordinator_)
        return unplaced;
    // A fresh context on the coordinator, separate from the catalogue's own.
    const Ref<store::ManagedObjectContext> context = store::ManagedObjectContext::create(persistentStoreCoordinator_);
    const std::string storeUUID = persistentStoreCoordinator_->storeUUID();
    // Tries file, folder, then volume for the row, answering the first that exists.
    auto itemAt = [&](std::int64_t row) -> Ref<FileSystemItemMO> {
        for (const char* entity : {EntityFile, EntityFolder, EntityVolume})
            if (const auto item = dynamicRefCast<FileSystemItemMO>(context->objectWithID({storeUUID, entity, row})))
                return item;
        return nullptr;
    };
    // A folder whose path is known: up to a volume or to the root, through no item that is
    // itself without its folder.
    auto rooted = [&](Ref<FileSystemItemMO> item) {
        // The climb is capped at 256 levels. It succeeds at a volume or at a parentless item named
        // "/", and fails at any item that is itself waiting for its folder.
        for (int depth = 0; item && depth < 256; ++depth) {
            if (item->entityName() == EntityVolume)
                return true;
            if (lostFoldersToMark_.contains(item->rowID()))
                return false;
            const Ref<FileSystemItemMO> up = item->parent();
            if (!up)
                return item->name() == "/";
            item = up;
        }
        return false;
    };
    const auto knownFolder = [&](std::int64_t row) -> Ref<FileSystemItemMO> {
        const Ref<FileSystemItemMO> item = itemAt(row);
        return item && item->isFolder() && rooted(item) ? item : nullptr;
    };
    // Items are grouped by the lost folder they shared, since a folder is recognised by several
    // names at once.
    std::map<std::int64_t, std::vector<std::int64_t>> groups; // lost folder -> its items
    for (const auto& [row, lostFolder] : lostFoldersToMark_)
        groups[lostFolder].push_back(row);
    for (const auto& [lostFolder, rows] : groups) {
        const auto [nearest, depth] = nearestKnownFolder(lostFolder, report, knownFolder);
        std::vector<std::string> names;
        for (const std::int64_t row : rows)
            if (const Ref<FileSystemItemMO> item = itemAt(row))
                names.push_back(item->name());
        const std::string where = nearest ? nearest->fullPath() : std::string();
        // One name alone tells no folder: its item goes back only where its file is the same.
        // Else its folder is one as deep below the nearest known as the lost one was.
        bool placed = false;
        // A group of one name, or one with no known folder above it, is never searched for and
        // ends up unplaced.
        if (!where.empty() && names.size() >= 2) {
            // Only folders exactly as many levels below the nearest known folder as the lost one
            // was are tried.
            const std::vector<std::filesystem::path> level = foldersBelow(where, depth);
            placed = std::any_of(level.begin(), level.end(),
                                 [&](const std::filesystem::path& folder) { return holdsNamesOfItemsWithoutFolder(folder.string(), names); });
        }
        ZovLog("MediaDatabase::unplacedItemsWithoutFolder " + std::to_string(rows.size()) + " items that shared a lost folder of "
               + (where.empty() ? std::string("an unknown folder") : where) + (placed ? ": their folder is there" : ": their folder was not found"));
        if (!placed)
            for (const std::int64_t row : rows)
                unplaced[row] = where;
    }
    return unplaced;
}

std::string MediaDatabase::itemsWithoutFolderText(const std::vector<std::int64_t>& rows,
                                                  const std::map<std::int64_t, std::string>& unplaced)
{
    if (rows.empty() || !persistentStoreCoordinator_)
        return {};
    const Ref<store::ManagedObjectContext> context = store::ManagedObjectContext::create(persistentStoreCoordinator_);
    // At most 12 items are named; rows with no file or folder are skipped and do not use up a
    // slot.
    constexpr std::size_t Named = 12;
    std::string list;
    std::size_t named = 0;
    for (const std::int64_t row : rows) {
        if (named == Named)
            break;
        Ref<FileSystemItemMO> item;
        for (const char* entity : {EntityFile, EntityFolder})
            if (!item)
                item = dynamicRefCast<FileSystemItemMO>(context->objectWithID({persistentStoreCoordinator_->storeUUID(), entity, row}));
        if (!item)
            continue;
        // Its rating, read from its rows: the catalogue's context is not made yet.
        auto nameOfTag = [](const Ref<store::ManagedObject>& tag) {
            const Ref<store::ManagedObject> name = tag->toOne("name");
            return name ? name->stringValue("value").value_or(std::string()) : std::string();
        };
        // Read from the tag group named kTagFileSystemItemDB, field "databaseRating". A value
        // atoll cannot read counts as 0, and stars are capped at 5, with none for 0 or below.
        long long rating = 0;
        for (const Ref<store::ManagedObject>& group : item->toMany("tags"))
            if (nameOfTag(group) == kTagFileSystemItemDB)
                for (const Ref<store::ManagedObject>& field : group->toMany("tags"))
                    if (nameOfTag(field) == "databaseRating")
                        rating = std::atoll(field->stringValue("value").value_or("0").c_str());
        std::string stars;
        for (long long i = 0; i < rating && i < 5; ++i)
            stars += "\u2605";
        const auto where = unplaced.find(row);
        const std::string folder = where == unplaced.end() ? std::string() : where->second;
        // An item with no folder path from `unplaced` reads as "folder unknown"; otherwise the
        // nearest known folder is shown.
        std::string one = folder.empty()
            ? vistel::format(ZOV_TRANSLATE("\"%@\" (folder unknown)", "persistentStoreCoordinator"), item->name())
            : vistel::format(ZOV_TRANSLATE("\"%@\" (in a folder of \"%@\")", "persistentStoreCoordinator"), item->name(), folder);
        if (!stars.empty())
            one += " " + stars;
        list += (list.empty() ? "" : ", ") + one;
        ++named;
    }
    // The remainder counts every row not named, skipped ones included: 15 rows with 12 named add "
    // and 3 more".
    if (rows.size() > named)
        list += vistel::format(ZOV_TRANSLATE(" and %d more", "persistentStoreCoordinator"), static_cast<long long>(rows.size() - named));
    return vistel::format(ZOV_TRANSLATE("The folder of %d of them was not found: their ratings and keywords are kept, and come back "
                                        "when their folder is listed: %@.",
                                        "persistentStoreCoordinator"),
                          static_cast<long long>(rows.size()), list);
}

} // namespace vistel
