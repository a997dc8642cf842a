/*
 * Keeps the browse window's chosen folders, the flat list of items they show and the selected
 * positions in that list, and batches every change into one notification. Writers
 * (setSelectedFolders, setSelectedObjectsIndexesWithSendNotification) and catalogue callbacks
 * (notifyFSItemChanged, notifyFSItemThumbnailChanged) record entries in notificationCache_.
 * notificationCacheTimerFunction, run by the repeating timer or called directly, or-s the entries'
 * bitmaps, rebuilds the list when List is set, then posts and empties the cache.
 * updateFoldersObjects rebuilds foldersObjects_ from the folders whose children are read, maps the
 * old selection onto it and hands it to the background thumbnails. Folders whose children were
 * never read are read part by part over run-loop passes.
 */
#include "Application/BrowseMode/BrowsingSelection.h"

#include <algorithm>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/UpdaterThreads.h"
#include "Platform/Exception.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Preferences/Preferences.h"

namespace vistel {

namespace {

// Wraps each Ref in a Value, in list order, for a notification's user info; an empty list gives an
// empty array.
Value itemArray(const ItemList& items)
{
    Value array = Value::array();
    for (const Ref<FileSystemItemMO>& item : items)
        array.append(Value(item));
    return array;
}

// Cache dictionaries are keyed by this URI string, so one item gets at most one record per cache
// entry.
std::string objectKey(const FileSystemItemMO* item) { return item->permanentObjectID().uriRepresentation(); }

} // namespace

// adopt takes over the new object's initial reference instead of adding one.
Ref<BrowsingSelection> BrowsingSelection::create() { return Ref<BrowsingSelection>::adopt(new BrowsingSelection()); }

BrowsingSelection::BrowsingSelection()
{
    // The timer starts even when there is no default catalogue; the selection then ticks but
    // receives no catalogue callbacks.
    startNotificationCacheTimer();
    database_ = Ref<MediaDatabase>(MediaDatabase::defaultMediaDatabase());
    if (database_) {
        database_->addItemUpdateObserver(this, nullptr);
        database_->addThumbnailUpdateObserver(this, nullptr);
    }
    // Showing or hiding files that are not pictures (folders, bundles) changes the list at once.
    NotificationCenter::defaultCenter().addObserver(
        this,
        [this](const Notification&) {
            // Holds a reference through the rebuild and send, because an observer of the
            // notification may release the last one.
            Ref<BrowsingSelection> keepAlive(this);
            // true keeps those selected items that the new mask still lists.
            updateFoldersObjects(true);
            notificationCacheTimerFunction();
        },
        ItemsViewPreferencesItemsMaskChanged);
    // What a volume is (writable, a picture frame) is part of the facts of the items on it.
    for (const char* name : {"MountMedia", "UnmountMedia"})
        NotificationCenter::defaultCenter().addObserver(
            this, [this](const Notification&) { factsCurrent_ = false; }, name, database_.get());
}

BrowsingSelection::~BrowsingSelection()
{
    // The timer goes first because its callback holds a raw this; cancelPerforms then drops any
    // queued children-reading pass, which was scheduled with this as its key.
    stopNotificationCacheTimer();
    RunLoop::current()->cancelPerforms(this);
    if (database_) {
        database_->removeItemUpdateObserver(this, nullptr);
        database_->removeThumbnailUpdateObserver(this, nullptr);
    }
    // Removes every registration of this with the default center: the mask observer and both
    // volume observers.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// --- the timer -----------------------------------------------------------------------------------------

void BrowsingSelection::startNotificationCacheTimer()
{
    // A second start keeps the running timer and its phase.
    if (notificationCacheTimer_)
        return;
    // The callback holds no reference: the destructor invalidates the timer first.
    notificationCacheTimer_ = RunLoop::current()->scheduleTimer(
        0.5, true, [this](RunLoop::Timer&) { notificationCacheTimerFunction(); },
        {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode});
}

void BrowsingSelection::stopNotificationCacheTimer()
{
    if (notificationCacheTimer_)
        notificationCacheTimer_->invalidate();
    // Cleared in every case, so a later start schedules a fresh timer.
    notificationCacheTimer_ = nullptr;
}

// Runs on every tick and after every rebuild; when it returns early the outdated flag stays set,
// so a later tick tries again.
void BrowsingSelection::startBackgroundThumbnailsWhenListed()
{
    // They wait for the folders' listings, so that they never slow them down.
    if (!backgroundItemsOutdated_
        || std::any_of(selectedFolders_.begin(), selectedFolders_.end(), [](const Ref<FileSystemItemMO>& f) {
               // A folder counts as still listing while it needs a refresh, has a refresh request
               // queued, or its children were never read.
               return f->needsRefresh() || f->hasPendingRefreshStatusRequests() || !f->areChildrenRead();
           }))
        return;
    // Cleared before handing over, so the same list is not handed over twice.
    backgroundItemsOutdated_ = false;
    backgroundThumbnails_.setItems(foldersObjects_);
}

void BrowsingSelection::notificationCacheTimerFunction()
{
    startBackgroundThumbnailsWhenListed();
    // With an empty cache nothing is posted, but the background thumbnails still got their check
    // above.
    if (notificationCache_.size() == 0)
        return;
    SelectionChange changes = SelectionChange::None;
    // Entries without a bitmap count as None here; the loop stops early once the union reaches
    // All.
    for (const auto& [key, entry] : notificationCache_.asDictionary()) {
        changes |= selectionChangesIn(entry, SelectionChange::None);
        if (changes == SelectionChange::All)
            break;
    }
    // One rebuild for the whole batch. Example: an entry with Selection|List (3) rebuilds once,
    // and 3 is posted as the union.
    if (hasAny(changes, SelectionChange::List))
        updateFoldersObjects(true);
    // The union goes in the top-level bitmap, which observers read through selectionChangesIn.
    notificationCache_.set(kObjectsChangesBitmap, selectionChangeValue(changes));
    Value userInfo = notificationCache_;
    // The cache is emptied before posting, so changes an observer makes during the post go into
    // the next notification.
    notificationCache_ = Value::dictionary();
    Ref<BrowsingSelection> keep(this); // an observer may let the selection go
    NotificationCenter::defaultCenter().postNotificationName(BrowsingSelectionNotification, Ref<Object>(keep),
                                                             std::move(userInfo));
}

// --- readers -------------------------------------------------------------------------------------------

bool BrowsingSelection::isFolderSelected(const FileSystemItemMO* item) const
{
    // A null item is never selected.
    if (!item)
        return false;
    // Compares identity by pointer, not by path.
    return std::any_of(selectedFolders_.begin(), selectedFolders_.end(),
                       [&](const Ref<FileSystemItemMO>& folder) { return folder.get() == item; });
}

bool BrowsingSelection::isSelectedFolderFromSingleVolume() const
{
    // No folders counts as one volume; selectedFoldersVolume still answers null through its first
    // test.
    if (selectedFolders_.empty())
        return true;
    FileSystemItemMO* volume = selectedFolders_.front()->volumeItem();
    // Compares volume item pointers, so folders whose volumeItem is null match only one another.
    return std::all_of(selectedFolders_.begin(), selectedFolders_.end(),
                       [&](const Ref<FileSystemItemMO>& folder) { return folder->volumeItem() == volume; });
}

FileSystemItemMO* BrowsingSelection::selectedFoldersVolume() const
{
    // Null when no folder is chosen or the folders span several volumes.
    if (selectedFolders_.empty() || !isSelectedFolderFromSingleVolume())
        return nullptr;
    return selectedFolders_.front()->volumeItem();
}

Ref<FileSystemItemMO> BrowsingSelection::selectedFolderAtIndex(unsigned index) const
{
    // An out-of-range index is logged and thrown, unlike foldersObjectAtIndex, which answers an
    // empty Ref.
    if (index >= selectedFolders_.size()) {
        const std::string text = vistel::format("BrowsinfSelection::selectedFolderAtIndex invalid index %d, total size %d",
                                                int(index), int(selectedFolders_.size()));
        ZovLog(text);
        throw Exception("Invalid index ", text);
    }
    return selectedFolders_[index];
}

// The answer is a position among the parent's masked children, not in the flat list. Example: with
// children [a, b, c], c gives 2; a missing item or an unselected parent also gives 0, the same as
// the first child.
unsigned BrowsingSelection::foldersObjectIndex(FileSystemItemMO* item) const
{
    if (!item)
        return 0;
    Ref<FileSystemItemMO> parent = item->parent();
    if (!parent || !isFolderSelected(parent.get()))
        return 0;
    const ItemList children = folderObjects(parent.get());
    auto it = std::find_if(children.begin(), children.end(), [&](const Ref<FileSystemItemMO>& c) { return c.get() == item; });
    return it == children.end() ? 0 : unsigned(it - children.begin());
}

Ref<FileSystemItemMO> BrowsingSelection::foldersObjectAtIndex(unsigned index) const
{
    // An out-of-range index gives an empty Ref rather than throwing.
    return index < foldersObjects_.size() ? foldersObjects_[index] : Ref<FileSystemItemMO>();
}

unsigned BrowsingSelection::selectedObjectsCount() const
{
    if (selectedObjectsIndexes_.count() == 1 && selectedObjectsIndexes_.firstIndex() == 0xFFFFFFFFu)
        return 0;
    return unsigned(selectedObjectsIndexes_.count());
}

ItemList BrowsingSelection::selectedItems() const
{
    ItemList items;
    // Indexes past the flat list are logged and skipped, and enumeration goes on, unlike
    // foldersObjectsAtIndexes, which stops.
    selectedObjectsIndexes_.enumerate([&](std::uint64_t index) {
        Ref<FileSystemItemMO> item = index < foldersObjects_.size() ? foldersObjects_[index] : Ref<FileSystemItemMO>();
        if (item)
            items.push_back(item);
        else
            ZovLog(vistel::format("BrowsingSelection::selectedItems can't find object with index %d", (long long)index));
        // Returning true continues the enumeration.
        return true;
    });
    return items;
}

SelectedItemsFacts& BrowsingSelection::selectedItemsFacts()
{
    // The first call turns on eager upkeep in selectedItemsChanged.
    factsInUse_ = true;
    if (!factsCurrent_) {
        // Built from selectedItems, so it follows the current flat list and selected indexes.
        selectedFacts_.assign(selectedItems());
        factsCurrent_ = true;
    }
    return selectedFacts_;
}

void BrowsingSelection::selectedItemsChanged()
{
    // The stamp rises on every call, even when the items turn out to be the same.
    ++selectionStamp_;
    factsCurrent_ = false;
    // Filled here, in the pass that changed the selection, rather than at the next input
    // event's validation.
    if (factsInUse_)
        selectedItemsFacts();
}

ItemList BrowsingSelection::foldersObjectsAtIndexes(const IndexSet& indexes) const
{
    ItemList items;
    indexes.enumerate([&](std::uint64_t index) {
        // Returning false ends the enumeration.
        if (index >= foldersObjects_.size())
            return false; // ascending: the rest is outside too
        items.push_back(foldersObjects_[index]);
        return true;
    });
    return items;
}

// Read from the preferences on each call, so a mask change is seen by the next rebuild.
std::uint32_t BrowsingSelection::objectsMask() const { return ItemsViewPreferences::getItemsMask(); }

ItemList BrowsingSelection::folderObjects(FileSystemItemMO* folder) const
{
    // A null item or a file gives an empty list.
    if (!folder || !folder->isFolder())
        return {};
    return folder->childrenWithMask(int(objectsMask()));
}

// --- observers -----------------------------------------------------------------------------------------

void BrowsingSelection::addFolderUpdateObserver(IFSItemChangedNotification* observer)
{
    if (!database_)
        return;
    // Registers only the folders chosen at the time of the call; folders chosen later are not
    // covered by it.
    for (const Ref<FileSystemItemMO>& folder : selectedFolders_)
        database_->addItemUpdateObserver(observer, folder.get());
}

void BrowsingSelection::removeObserverForAllItems(IFSItemChangedNotification* observer)
{
    // A null item removes the observer for every item, its per-folder registrations included.
    if (database_)
        database_->removeItemUpdateObserver(observer, nullptr);
}

void BrowsingSelection::addNotificationObserver(BrowsingSelectionNotificationObserver* observer)
{
    if (!observer) {
        ZovLog("BrowsingSelection::addNotificationObserver invalid argument");
        return;
    }
    // The closure holds the raw observer pointer, so it must be removed before it is destroyed;
    // the sender filter limits it to this selection's notifications.
    NotificationCenter::defaultCenter().addObserver(
        observer, [observer](const Notification& n) { observer->handleBrowsingSelectionNotifications(n); },
        BrowsingSelectionNotification, this);
}

void BrowsingSelection::removeNotificationObserver(BrowsingSelectionNotificationObserver* observer)
{
    if (!observer) {
        ZovLog("BrowsingSelection::removeNotificationObserver invalid argument");
        return;
    }
    // Matches the name and sender used when adding.
    NotificationCenter::defaultCenter().removeObserver(observer, BrowsingSelectionNotification, this);
}

void BrowsingSelection::startObserving()
{
    if (database_)
        database_->addItemUpdateObserver(this, nullptr);
}

void BrowsingSelection::stopObserving()
{
    if (database_)
        database_->removeItemUpdateObserver(this, nullptr);
}

// --- writers -------------------------------------------------------------------------------------------

void BrowsingSelection::setSelectedFolders(const ItemList& folders)
{
    // An identical list returns without work, and pending paths are kept.
    if (folders == selectedFolders_)
        return;
    // Paths waiting to be selected are dropped once the folder choice changes.
    pathsToSelect_.clear();
    // Catalogue callbacks are off while the folders change; both exits below turn them back on.
    stopObserving();
    const ItemList old = selectedFolders_;
    selectedFolders_.clear();
    // Null, invalid and repeated folders are dropped and order is kept. Example: [A, B, A, invalid
    // C] gives [A, B].
    for (const Ref<FileSystemItemMO>& folder : folders) {
        if (!folder || !folder->isValid() || isFolderSelected(folder.get()))
            continue;
        selectedFolders_.push_back(folder);
    }
    // If the filtered list equals the old one, nothing is recorded or sent.
    if (selectedFolders_ == old) {
        startObserving();
        return;
    }
    // Listings of folders no longer chosen are forgotten, so noteListingOf never reports their
    // end.
    std::erase_if(listingFolders_, [&](const Ref<FileSystemItemMO>& f) { return !isFolderSelected(f.get()); });
    // When no old folder stays chosen, none of their children can be listed, so matching the old
    // selection is skipped.
    const bool keep = std::any_of(old.begin(), old.end(), [&](const Ref<FileSystemItemMO>& f) { return isFolderSelected(f.get()); });
    backgroundThumbnails_.stop(); // what the old folders did not get yet is not asked for
    updateFoldersObjects(keep);
    // An entry already in the cache keeps the older folder list.
    if (!notificationCache_.contains(BrowsingSelectionFoldersSelectionChanged))
        notificationCache_.set(BrowsingSelectionFoldersSelectionChanged,
                               Value::dictionary({{kOldSelectedFolders, itemArray(old)}, {kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Folders)}}));
    Ref<BrowsingSelection> keepAlive(this);
    // Folder changes are sent at once rather than at the next tick.
    notificationCacheTimerFunction();
    startObserving();
    // Refresh requests for the new folders go out after the change is sent.
    askForFreshContents();
}

void BrowsingSelection::askForFreshContents()
{
    if (!database_)
        return;
    // A copy is iterated, so a change of selectedFolders_ during the loop cannot invalidate it.
    const ItemList folders = selectedFolders_;
    for (const Ref<FileSystemItemMO>& folder : folders) {
        // A never-verified folder is queued; one already pending is moved to the front of its
        // updater thread's queue.
        if (folder->refreshStatus() == kRefreshStatusNotVerified) {
            // Marked pending as it is queued, so a second choice of it raises its priority.
            folder->enqueueRefresh();
            continue;
        }
        if (!folder->hasPendingRefreshStatusRequests())
            continue;
        const std::string path = folder->fullPath();
        if (path.empty())
            continue;
        // Without an updater thread for the path, nothing is asked.
        if (Ref<MDFolderUpdaterThread> thread = database_->folderUpdaterThreadForPath(path))
            thread->addRequest(Value::dictionary({{"type", updater::kTypePutAtFront}, {"path", path}}));
    }
}

bool BrowsingSelection::readShownChildrenPart()
{
    // No short cut: every unread folder reads a part in the same call, even after an earlier one
    // returned false.
    bool read = true;
    for (const Ref<FileSystemItemMO>& folder : selectedFolders_)
        if (!folder->areChildrenRead() && !folder->readChildrenPart())
            read = false;
    return read;
}

void BrowsingSelection::readShownChildrenInLaterPasses()
{
    // At most one pass is queued at a time; readingChildren_ guards it.
    if (readingChildren_)
        return;
    readingChildren_ = true;
    RunLoop::current()->perform(
        [this] {
            // Cleared first, so the calls below can queue the next pass.
            readingChildren_ = false;
            // A pass that already ran as long as a part (a listing's applied part, a tick)
            // leaves the part to the next pass, which is then this one's (see mayRunPart).
            if (!RunLoop::current()->mayRunPart(&readingChildren_, MediaDatabase::applyPassDuration())) {
                // Nothing is read in this pass; the next pass tries again.
                readShownChildrenInLaterPasses();
                return;
            }
            // While any folder is unread, a part is read and another pass queued; the list is not
            // rebuilt yet.
            if (!std::all_of(selectedFolders_.begin(), selectedFolders_.end(),
                             [](const Ref<FileSystemItemMO>& folder) { return folder->areChildrenRead(); })) {
                // The pass after the last part makes the list.
                readShownChildrenPart();
                readShownChildrenInLaterPasses();
                return;
            }
            // Shown as a folder choice is: at once.
            Ref<BrowsingSelection> keepAlive(this);
            // Once every folder is read: rebuild, keeping the selection, and send at once.
            updateFoldersObjects(true);
            notificationCacheTimerFunction();
        },
        {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode}, 0, this);
}

void BrowsingSelection::updateFoldersObjects(bool keepSelection)
{
    // The old selection and list are kept for the remapping and for the notification entries.
    const IndexSet oldSelection = selectedObjectsIndexes_;
    ItemList oldList = std::move(foldersObjects_);
    selectedObjectsIndexes_.removeAllIndexes();
    foldersObjects_.clear();
    // A folder whose children were never read shows them once they are, read part by part
    // over the passes (a restart on a folder of 50,000 pictures): a part now, unless a later
    // pass is already set to read the next one.
    if (!readingChildren_ && !readShownChildrenPart())
        readShownChildrenInLaterPasses();
    for (const Ref<FileSystemItemMO>& folder : selectedFolders_) {
        // Unread folders add nothing yet; the pass that finishes reading them rebuilds again.
        if (!folder->areChildrenRead())
            continue;
        ItemList children = folderObjects(folder.get());
        // The first folder's list is moved in instead of copied.
        if (foldersObjects_.empty())
            foldersObjects_ = std::move(children);
        else
            foldersObjects_.insert(foldersObjects_.end(), children.begin(), children.end());
    }
    if (keepSelection) {
        // One forward pass: an item found before the previous match is not reselected.
        std::size_t from = 0;
        // Example: old list [a, b, c, d] with {1, 3} selected (b, d), new list [d, b, x]. b is
        // found at 1 and from becomes 2; d is searched from 2 and missed, so the result is {1}.
        oldSelection.enumerate([&](std::uint64_t oldIndex) {
            // Stops once an old index is past the old list or nothing is left to search.
            if (oldIndex >= oldList.size() || from >= foldersObjects_.size())
                return false;
            FileSystemItemMO* item = oldList[oldIndex].get();
            for (std::size_t i = from; i < foldersObjects_.size(); ++i) {
                if (foldersObjects_[i].get() == item) {
                    selectedObjectsIndexes_.addIndex(i);
                    from = i + 1;
                    break;
                }
            }
            return true;
        });
    }
    // The new list is handed over only once every shown folder is listed.
    backgroundItemsOutdated_ = true;
    startBackgroundThumbnailsWhenListed();
    // Items renamed here take their new places in the list: selected again by their new paths.
    if (!pathsToSelect_.empty()) {
        // Each path selects at most one item and is then erased; unmatched paths wait for later
        // rebuilds.
        for (std::size_t i = 0; i < foldersObjects_.size(); ++i) {
            auto wanted = std::find(pathsToSelect_.begin(), pathsToSelect_.end(), foldersObjects_[i]->fullPath());
            if (wanted == pathsToSelect_.end())
                continue;
            selectedObjectsIndexes_.addIndex(i);
            pathsToSelect_.erase(wanted);
        }
    }
    // The old list goes into both entries as one object (a listing rebuilds a long list often).
    const Value oldItems(ItemListObject::create(std::move(oldList)));
    // Called once the indexes are final, so eagerly kept facts are built from the new selection.
    selectedItemsChanged();
    // An entry already in the cache keeps its older state. Example: after two rebuilds between
    // ticks, the first rebuild's old selection and list are posted.
    if (!notificationCache_.contains(BrowsingSelectionObjectsSelectionChanged))
        notificationCache_.set(BrowsingSelectionObjectsSelectionChanged,
                               Value::dictionary({{kOldSelectedObjectsIndexes, Value(IndexSetObject::create(oldSelection))},
                                                  {kOldFoldersObjects, oldItems},
                                                  {kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection)}}));
    if (!notificationCache_.contains(BrowsingSelectionObjectsListChanged))
        notificationCache_.set(BrowsingSelectionObjectsListChanged,
                               Value::dictionary({{kOldFoldersObjects, oldItems},
                                                  {kObjectsChangesBitmap, selectionChangeValue(SelectionChange::List)}}));
}

bool BrowsingSelection::setSelectedObjectsIndexesWithSendNotification(const IndexSet& indexes, bool sendNotification)
{
    // Pending paths are dropped even when the indexes turn out equal.
    pathsToSelect_.clear();
    // Equal indexes return false, and nothing is recorded.
    if (indexes == selectedObjectsIndexes_)
        return false;
    const IndexSet old = selectedObjectsIndexes_;
    selectedObjectsIndexes_ = indexes;
    selectedItemsChanged();
    if (!notificationCache_.contains(BrowsingSelectionObjectsSelectionChanged))
        notificationCache_.set(BrowsingSelectionObjectsSelectionChanged,
                               Value::dictionary({{kOldSelectedObjectsIndexes, Value(IndexSetObject::create(old))},
                                                  {kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection)}}));
    // With false, the entry waits for the next tick or the next direct send.
    if (sendNotification)
        notificationCacheTimerFunction();
    return true;
}

// --- catalogue changes ---------------------------------------------------------------------------------

void BrowsingSelection::notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren)
{
    // A null item with reloadChildren means the whole catalogue was cleared; without
    // reloadChildren it is ignored.
    if (!item) {
        if (!reloadChildren)
            return;
        selectedFolders_.clear();
        listingFolders_.clear();
        foldersObjects_.clear(); // nothing shown may outlive a cleared catalogue
        backgroundThumbnails_.stop();
        selectedObjectsIndexes_.removeAllIndexes();
        selectedItemsChanged();
        // The cache is replaced: earlier entries are dropped, leaving only the clear entry with
        // All.
        notificationCache_ = Value::dictionary();
        notificationCache_.set(kClearDatabaseNotification, Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::All)}}));
        // Sent at once.
        notificationCacheTimerFunction();
        return;
    }
    // A changed selected item is read again at once; the children of a shown folder that
    // changed are read again with the list, when the change is sent (below).
    if (factsCurrent_)
        selectedFacts_.itemChanged(item);
    // A non-folder is recorded only when its parent is a chosen folder.
    if (!item->isFolder()) {
        addObjectChangesToCache(item);
        return;
    }
    // A volume item's change marks the facts stale.
    if (item->entityName() == MediaDatabase::EntityVolume)
        factsCurrent_ = false;
    // The folder-changes entry already in the cache is extended with one record per folder.
    Value entry = notificationCache_[FSFolderChangedNotification];
    if (!entry.isDictionary())
        entry = Value::dictionary({{kChangedItems, Value::dictionary()}});
    Value changed = entry[kChangedItems].isDictionary() ? entry[kChangedItems] : Value::dictionary();
    const std::string key = objectKey(item);
    // The first record for a folder is kept, with the kReloadChildren it first reported.
    if (!changed.contains(key))
        changed.set(key, Value::dictionary({{kItemValue, Value(Ref<FileSystemItemMO>(item))}, {kReloadChildren, reloadChildren}}));
    SelectionChange changes = SelectionChange::None;
    bool listingEnded = false;
    if (reloadChildren) {
        // A chosen folder asks for Selection|List (3), so the tick rebuilds.
        if (isFolderSelected(item)) {
            // Rebuilt once, when the change is sent: a listing's many results cost one rebuild
            // per tick, not one each.
            changes = SelectionChange::Selection | SelectionChange::List;
            listingEnded = noteListingOf(item);
        } else {
            // For an unchosen folder, looks for a chosen folder among its children that turned
            // invalid; one such folder is removed per call.
            auto gone = std::find_if(selectedFolders_.begin(), selectedFolders_.end(), [&](const Ref<FileSystemItemMO>& f) {
                return f->parent().get() == item && !f->isValid();
            });
            if (gone != selectedFolders_.end()) {
                // Removed directly, with no Folders entry; its record and this change are marked
                // All.
                selectedFolders_.erase(gone);
                Value record = changed[key];
                record.set(kObjectsChangesBitmap, selectionChangeValue(SelectionChange::All));
                changed.set(key, std::move(record));
                changes = SelectionChange::All;
            }
        }
    }
    entry.set(kChangedItems, std::move(changed));
    // Or-ed: a later change of another folder keeps the rebuild an earlier one asked for.
    entry.set(kObjectsChangesBitmap, selectionChangeValue(selectionChangesIn(entry, SelectionChange::None) | changes));
    notificationCache_.set(FSFolderChangedNotification, std::move(entry));
    // The end of a shown folder's listing is sent at once (a picture another program renamed
    // shows under its new name without waiting for the tick); its results before came by tick.
    if (listingEnded)
        notificationCacheTimerFunction();
}

// Adds the folder to listingFolders_ while a refresh is pending. Returns true once, when a folder
// noted earlier has no request pending any more; a folder never noted gives false.
bool BrowsingSelection::noteListingOf(FileSystemItemMO* folder)
{
    const auto listed = std::find_if(listingFolders_.begin(), listingFolders_.end(),
                                     [&](const Ref<FileSystemItemMO>& f) { return f.get() == folder; });
    if (folder->hasPendingRefreshStatusRequests()) {
        if (listed == listingFolders_.end())
            listingFolders_.emplace_back(folder);
        return false;
    }
    if (listed == listingFolders_.end())
        return false;
    listingFolders_.erase(listed);
    return true;
}

void BrowsingSelection::addObjectChangesToCache(FileSystemItemMO* item)
{
    if (!item)
        return;
    // A folder stands for itself; other items go by their parent. Either must be a chosen folder.
    Ref<FileSystemItemMO> folder = item->isFolder() ? Ref<FileSystemItemMO>(item) : item->parent();
    if (!folder || !isFolderSelected(folder.get()))
        return;
    Value entry = notificationCache_[FSItemChangeNotification];
    if (!entry.isDictionary())
        entry = Value::dictionary();
    const std::string key = objectKey(item);
    // An item already recorded keeps its first record.
    if (entry.contains(key))
        return;
    entry.set(key, Value::dictionary({{kItemValue, Value(Ref<FileSystemItemMO>(item))}}));
    notificationCache_.set(FSItemChangeNotification, std::move(entry));
}

} // namespace vistel
