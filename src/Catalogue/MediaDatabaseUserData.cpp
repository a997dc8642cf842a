// MediaDatabase: the record of what the user entered, kept beside the store and written with each
// save (see MediaDatabase.h, UserDataRecord.h).

#include <chrono>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UserDataInStore.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"

namespace vistel {

std::string MediaDatabase::userDataRecordPath(const std::string& storePath)
{
    return storePath + store::sideFile::UserDataRecord;
}

void MediaDatabase::openUserDataRecord()
{
    if (storePath_.empty() || !persistentStoreCoordinator_ || persistentStoreCoordinator_->isReadOnly())
        return;
    // A store without a tag holds nothing of the user's: its record describes it whole from the
    // start. Any other store without a record of its own (one of an earlier version) gets it
    // once every page of it is found sound.
    userDataRecord_ = UserDataRecord::open(userDataRecordPath(storePath_), persistentStoreCoordinator_->storeUUID(), [this] {
        const auto tags = managedObjectContext_->executeFetchRequest({EntityTag, {}, 1});
        return tags && tags->empty();
    });
    storeFoundSound_ = false;
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { recordUserData(); }, store::DidSaveNotification, managedObjectContext_.get());
}

void MediaDatabase::noteUserDataChanged(FileSystemItemMO& item, std::string_view group)
{
    const std::optional<UserDataRecord::Group> which = userdata::userGroupNamed(group);
    if (userDataRecord_ && which) {
        auto& [kept, groups] = userDataChanges_.items[&item];
        kept = Ref<FileSystemItemMO>(&item);
        groups |= *which;
    }
}

void MediaDatabase::noteItemMoved(const UserDataRecord::Key& from, const UserDataRecord::Key& to)
{
    if (userDataRecord_)
        userDataChanges_.placesChanged.moved(from, to);
}

void MediaDatabase::noteItemRemoved(FileSystemItemMO& item)
{
    if (!userDataRecord_)
        return;
    if (const std::optional<UserDataRecord::Key> key = userdata::recordKeyOf(item))
        userDataChanges_.placesChanged.removed(*key);
    userDataChanges_.items.erase(&item);
}

void MediaDatabase::noteCategoryChanged(store::ManagedObject& tag)
{
    if (userDataRecord_)
        userDataChanges_.categories[tag.objectID().uriRepresentation()] = Ref<store::ManagedObject>(&tag);
}

void MediaDatabase::noteCategoryRemoved(const std::string& id)
{
    if (!userDataRecord_)
        return;
    userDataChanges_.categories.erase(id);
    userDataChanges_.categoriesRemoved.insert(id);
}

void MediaDatabase::recordUserData()
{
    checkThread();
    if (!userDataRecord_)
        return;
    UserDataChanges changes = std::exchange(userDataChanges_, {});
    // The whole store in its place: the record missed an append or does not read whole, or it
    // describes only what changed since it was begun and the store was found sound since. Once a
    // compaction or snapshot under way took its place: until then what changed is appended.
    if ((userDataRecord_->complete() ? userDataRecord_->behind() : storeFoundSound_) && !userDataRecord_->remaking()) {
        snapshotUserData();
        return;
    }
    UserDataRecord::Entries entries = std::move(changes.placesChanged);
    for (const auto& [address, change] : changes.items) {
        const auto& [item, groups] = change;
        if (item->isDeleted() || item->managedObjectContext() != managedObjectContext_.get())
            continue;
        if (const std::optional<UserDataRecord::Key> key = userdata::recordKeyOf(*item)) {
            const UserDataRecord::Item recorded = userdata::recordedItemOf(*item, groups);
            for (const UserDataRecord::Group group : {UserDataRecord::Fields, UserDataRecord::Keywords, UserDataRecord::Categories})
                if (groups & group)
                    entries.put(*key, recorded, group);
        }
    }
    for (const std::string& id : changes.categoriesRemoved)
        entries.categoryRemoved(id);
    for (const auto& [id, tag] : changes.categories) {
        const auto category = tag->isDeleted() ? decltype(userdata::recordedCategoryOf(*tag))() : userdata::recordedCategoryOf(*tag);
        if (category)
            entries.category(category->first, category->second);
        else
            entries.categoryRemoved(id);
    }
    if (!entries.empty())
        userDataRecord_->append(entries);
}

void MediaDatabase::snapshotUserData()
{
    // Read here, through a context of its own (what it reads goes with it); written beside the
    // record and put in its place in the background, with what is appended meanwhile.
    const auto start = std::chrono::steady_clock::now();
    const Ref<store::ManagedObjectContext> context = store::ManagedObjectContext::create(persistentStoreCoordinator_);
    UserDataRecord::Entries snapshot = userdata::storeSnapshot(*context);
    const std::size_t bytes = snapshot.bytes().size();
    if (userDataRecord_->replaceInBackground(std::move(snapshot)))
        ZovLog("MediaDatabase: the record of the user's data beside " + storePath_ + " is made again from the catalogue ("
               + std::to_string(bytes) + " bytes, read in "
               + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count())
               + " ms; written in the background)");
}

} // namespace vistel
