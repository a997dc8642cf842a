// MediaDatabase: items whose files took another name or folder keep their rows. A rename or move
// the watcher saw (a "moved from" and a "moved to" with one cookie) names the item for the name
// taken, and the look at that name applies it; a listing that finds a file no item has takes the
// item it has not seen whose file it is (a rename made while the program did not run). Either
// way the file read under the new name must be the item's own (FileIdentity, birth time), so
// that no item, with what the user entered, ever goes to another picture.

#include <algorithm>
#include <set>
#include <unordered_map>

#include "Catalogue/ChildEntry.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/FilePaths.h"

namespace vistel {

using namespace updater;

namespace {

// Whether the entry's file is the item's: its device and inode, and its birth time (both
// unknown, on a file system that keeps none, or the same). When `unseen`, the item's file was
// not seen leave its name: every fact the listing reads must be the same, a birth time among them.
bool isFileOf(const FileSystemItemMO& item, const ChildEntry& entry, bool unseen)
{
    using enum ChildEntry::Field;
    const std::optional<FileIdentity> identity = item.fileIdentity();
    if (!identity || identity != entry.identity() || item.entityName() != entry[Type].toString())
        return false;
    const std::optional<Date> creation = entry.date(CreationDate);
    if (item.creationDate() != creation)
        return false;
    if (!unseen)
        return true;
    const std::optional<Date> modification = entry.date(ModificationDate);
    const bool sameSize = item.isFolder() || (entry.contains(Size) && item.size() == entry[Size].toInt64());
    return creation && modification && item.modificationDate() == modification && sameSize;
}

bool isAtOrAbove(const FileSystemItemMO& item, FileSystemItemMO* folder)
{
    for (Ref<FileSystemItemMO> step(folder); step; step = step->parent())
        if (step.get() == &item)
            return true;
    return false;
}

} // namespace

void MediaDatabase::moveItem(FileSystemItemMO* item, FileSystemItemMO* folder, std::string_view name)
{
    checkThread();
    if (item && folder)
        moveItems({{Ref<FileSystemItemMO>(item), std::string(name)}}, *folder);
}

void MediaDatabase::moveItems(const std::vector<PlannedMoves::Move>& moves, FileSystemItemMO& folder)
{
    // Out of the lists by the names they filed them by, one pass over each list of each folder
    // left (a burst's thousands would cost a pass each), into the folder's by the new ones.
    std::vector<std::pair<Ref<FileSystemItemMO>, std::vector<FileSystemItemMO*>>> leaving; // a few folders
    std::vector<std::string> oldPaths;
    for (const PlannedMoves::Move& move : moves) {
        if (const Ref<FileSystemItemMO> parent = move.item->parent()) {
            auto left = std::find_if(leaving.begin(), leaving.end(), [&](const auto& l) { return l.first == parent; });
            if (left == leaving.end())
                left = leaving.insert(leaving.end(), {parent, {}});
            left->second.push_back(move.item.get());
        }
        oldPaths.push_back(move.item->isFolder() ? move.item->fullPath() : std::string());
    }
    for (const auto& [parent, children] : leaving) {
        parent->removeObjectsFromCache(children);
        for (FileSystemItemMO* child : children)
            parent->removeObjectFromNamedCache(child);
    }
    FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
    for (std::size_t i = 0; i < moves.size(); ++i) {
        FileSystemItemMO& item = *moves[i].item;
        item.setNameAndParent(moves[i].name, &folder);
        folder.insertObjectInNamedCache(&item);
        folder.updateObjectInCache(&item);
        if (item.isFolder()) {
            watcher.removePath(oldPaths[i]);
            watcher.addPath(item.fullPath());
        }
    }
    for (const auto& [parent, children] : leaving)
        if (parent.get() != &folder)
            notifyFSItemChanged(parent.get(), true);
}

// --- moves the watcher saw --------------------------------------------------------------------

void MediaDatabase::receiveMovedEntries(const Value& moves)
{
    checkThread();
    // A burst's moves come from a few folders: each is looked for once, until a folder moves.
    std::unordered_map<std::string, Ref<FileSystemItemMO>> folders;
    auto folderOf = [this, &folders](const Value& spellings) -> Ref<FileSystemItemMO> {
        for (const Value& path : spellings.asArray()) {
            auto [known, made] = folders.try_emplace(path.asString());
            if (made)
                known->second = itemAfterPendingMoves(path.asString());
            if (known->second && known->second->isFolder())
                return known->second;
        }
        return {};
    };
    // The item of an entry, taking it from a move not yet applied: the item of an entry that moves
    // on before its move was applied is its item still.
    auto itemAt = [this](const Ref<FileSystemItemMO>& folder, const std::string& name) -> Ref<FileSystemItemMO> {
        if (!folder)
            return {};
        Ref<FileSystemItemMO> item;
        if (const auto pending = pendingMoves_.find({folder->rowID(), name}); pending != pendingMoves_.end()) {
            item = objectExistingForID(pending->second);
            pendingMoves_.erase(pending);
        } else {
            item = folder->childWithName(name);
        }
        return item && item->entityName() != EntityVolume ? item : nullptr;
    };
    for (const Value& move : moves.asArray()) {
        const Ref<FileSystemItemMO> to = folderOf(move[kFileObserverMoveToFolders]);
        if (!to)
            continue;
        const auto taken = std::pair(to->rowID(), move[kFileObserverMoveToName].toString());
        const Ref<FileSystemItemMO> from = folderOf(move[kFileObserverMoveFromFolders]);
        const Ref<FileSystemItemMO> item = itemAt(from, move[kFileObserverMoveFromName].toString());
        if (move[kFileObserverMoveExchanged].toBool()) {
            // Entries that traded places take their items with them, as any move. But a hidden
            // file that traded places with one in view is a save (a new file put in place of the
            // old, kept aside a moment under a hidden name, as the program's own turns save):
            // the item in view stays at its name, read again there.
            const Ref<FileSystemItemMO> there = itemAt(to, taken.second);
            const std::string leftName = move[kFileObserverMoveFromName].toString();
            const auto left = std::pair(from ? from->rowID() : 0, leftName);
            const bool save = leftName.starts_with('.') != taken.second.starts_with('.');
            if (item && !save)
                pendingMoves_[taken] = item->objectID();
            else
                pendingMoves_.erase(taken);
            if (there && from && !save)
                pendingMoves_[left] = there->objectID();
            else if (from)
                pendingMoves_.erase(left);
            if ((item && item->isFolder()) || (there && there->isFolder()))
                folders.clear();
            continue;
        }
        if (item)
            pendingMoves_[taken] = item->objectID();
        else
            pendingMoves_.erase(taken);
        if (item && item->isFolder())
            folders.clear();
    }
}

Ref<FileSystemItemMO> MediaDatabase::itemAfterPendingMoves(const std::string& path)
{
    if (Ref<FileSystemItemMO> item = findExistingItemForPath(path); item || pendingMoves_.empty())
        return item;
    const std::string parentPath = parentFolderPath(path);
    if (parentPath.empty() || parentPath == path)
        return {};
    const Ref<FileSystemItemMO> parent = itemAfterPendingMoves(parentPath);
    if (!parent)
        return {};
    const auto pending = pendingMoves_.find({parent->rowID(), lastPathComponent(path)});
    return pending == pendingMoves_.end() ? Ref<FileSystemItemMO>() : objectExistingForID(pending->second);
}

Value MediaDatabase::movedInto(FileSystemItemMO& folder, const std::vector<std::string>& names) const
{
    Value movedIn;
    for (const std::string& name : names)
        if (const auto pending = pendingMoves_.find({folder.rowID(), name}); pending != pendingMoves_.end())
            movedIn.set(name, Value(ObjectIDReference::create(pending->second)));
    return movedIn;
}

bool MediaDatabase::applyMovesInto(FileSystemItemMO& folder, const Value& result, RunLoop::TimePoint deadline)
{
    if (!plannedMoves_)
        plannedMoves_.emplace(PlannedMoves {planMovesInto(folder, result), 0});
    std::vector<PlannedMoves::Move>& moves = plannedMoves_->moves;
    // A share at a time: each costs a pass over the lists of the folders it leaves, and some
    // microseconds a move.
    constexpr std::size_t MovesPerShare = 256;
    for (std::size_t& next = plannedMoves_->next; next < moves.size();) {
        std::vector<PlannedMoves::Move> share;
        for (const std::size_t end = std::min(moves.size(), next + MovesPerShare); next < end; ++next)
            if (!moves[next].item->isDeleted())
                share.push_back(moves[next]);
        moveItems(share, folder);
        if (next < moves.size() && RunLoop::Clock::now() >= deadline)
            return false;
    }
    plannedMoves_.reset();
    return true;
}

std::vector<MediaDatabase::PlannedMoves::Move> MediaDatabase::planMovesInto(FileSystemItemMO& folder, const Value& result)
{
    std::vector<PlannedMoves::Move> moves;
    const Value& movedIn = result[kMovedIn];
    if (movedIn.asDictionary().empty())
        return moves;
    std::unordered_map<std::string_view, const Value*> read;
    for (const Value& entry : result[kObjects].asArray())
        read.emplace(entry[kName].asString(), &entry);
    std::vector<ChildEntry> entries;
    std::set<const FileSystemItemMO*> moving;
    for (const auto& [name, reference] : movedIn.asDictionary()) {
        const Ref<ObjectIDReference> id = reference.toObject<ObjectIDReference>();
        const auto found = read.find(name);
        // Read there, the move is settled; not read (the entry moved on before the look), it may
        // be where the next move of the entry comes from.
        if (const auto pending = pendingMoves_.find({folder.rowID(), name});
            found != read.end() && pending != pendingMoves_.end() && id && pending->second == id->objectID())
            pendingMoves_.erase(pending);
        Ref<FileSystemItemMO> item = id ? objectExistingForID(id->objectID()) : nullptr;
        if (found == read.end() || !item || item->isDeleted() || isAtOrAbove(*item, &folder)
            || (item->parent().get() == &folder && item->name() == name))
            continue;
        ChildEntry entry(*found->second);
        if (!isFileOf(*item, entry, false))
            continue;
        moving.insert(item.get());
        moves.push_back({std::move(item), name});
        entries.push_back(entry);
    }
    // Items that trade names are moved one after the other: none is in another's way. An item
    // already there whose file it is (another name of the file) keeps it.
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (const Ref<FileSystemItemMO> there = folder.childWithName(moves[i].name); there && !moving.contains(there.get())
            && (isFileOf(*there, entries[i], false) || !makeRoomFor(*moves[i].item, *there)))
            moves[i].item = nullptr;
    std::erase_if(moves, [](const PlannedMoves::Move& move) { return !move.item; });
    return moves;
}

bool MediaDatabase::isOnItsWay(const FileSystemItemMO& item) const
{
    for (const auto& [taken, pending] : pendingMoves_)
        if (pending == item.objectID())
            return true;
    return false;
}

bool MediaDatabase::entryAwaitsMove(FileSystemItemMO& folder, const Value& dictionary)
{
    const ChildEntry entry(dictionary);
    const Ref<FileSystemItemMO> child = folder.childWithName(entry[ChildEntry::Name].asString());
    if (!child)
        return false;
    const std::optional<FileIdentity> known = child->fileIdentity();
    const std::optional<FileIdentity> read = entry.identity();
    if (!known || !read || known == read || !isOnItsWay(*child))
        return false;
    child->temporaryInvalidFlag = false; // seen, on its way
    return true;
}

bool MediaDatabase::makeRoomFor(FileSystemItemMO& item, FileSystemItemMO& there)
{
    if (there.entityName() == EntityVolume || isOnItsWay(there))
        return false;
    FileSystemItemMO& gone = !item.holdsWhatTheUserEntered() && there.holdsWhatTheUserEntered() ? item : there;
    const Ref<FileSystemItemMO> parent = gone.parent();
    if (!parent)
        return false;
    if (gone.isFolder())
        FNSubscribeFileObserver::sharedFileObserver().removePath(gone.fullPath());
    parent->deleteChild(&gone, true);
    notifyFSItemChanged(parent.get(), true);
    return &gone == &there;
}

// --- listings --------------------------------------------------------------------------------------

Ref<FileSystemItemMO> MediaDatabase::itemOfListedFile(FileSystemItemMO& folder, const Value& dictionary)
{
    const ChildEntry entry(dictionary);
    const std::optional<FileIdentity> identity = entry.identity();
    if (!identity)
        return {};
    // A move the watcher saw that no look at the folder's named entries applied (the folder,
    // which nobody looks at, waited for its pace).
    if (const auto pending = pendingMoves_.find({folder.rowID(), entry[ChildEntry::Name].asString()});
        pending != pendingMoves_.end()) {
        const Ref<FileSystemItemMO> item = objectExistingForID(pending->second);
        pendingMoves_.erase(pending);
        if (item && !item->isDeleted() && isFileOf(*item, entry, false) && !isAtOrAbove(*item, &folder))
            return item;
    }
    if (!childrenByInode_ || childrenByInode_->folder != folder.rowID()) {
        childrenByInode_.emplace(ChildrenByInode {folder.rowID(), {}});
        for (const Ref<FileSystemItemMO>& child : folder.elements())
            if (const std::optional<FileIdentity> known = child->fileIdentity())
                childrenByInode_->children.emplace(known->inode, child);
    }
    const auto [first, last] = childrenByInode_->children.equal_range(identity->inode);
    for (auto it = first; it != last; ++it) {
        FileSystemItemMO& child = *it->second;
        if (child.parent().get() == &folder && (child.temporaryInvalidFlag || !child.valid()) && isFileOf(child, entry, true))
            return it->second;
    }
    return {};
}

} // namespace vistel
