/*
 * Decides what a catalogue's file-system item allows (rename, delete, Trash, new folder, unmount,
 * show), and carries out deletes, moves to the Trash and new folders through the installed
 * FileOperationLauncher. Volume questions go through volumeInfoForPath, which uses the lookup set
 * with setVolumeLookup when there is one and the shared volume manager otherwise. The base answers
 * false to every user action. Alerts run modally and report refused paths, lost devices and
 * permanent deletes.
 */
#include "Application/BasicUIHandler.h"


#include <QGuiApplication>

#include "Application/FileOperationLauncher.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Alert/NSAlertFileError.h"
#include "Common/Strings/NSStringExtensions.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Frames/ConfigurePhotoFrameDialog.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/NSStringDevices.h"
#include "Platform/ThreadSafety.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Shared by every handler; setting and reading it both go through the guard.
Guarded<BasicUIHandler::VolumeLookup> volumeLookup;

std::string mountPointOf(const std::string& path)
{
    Ref<ZovDeviceInfo> volume = BasicUIHandler::volumeInfoForPath(path);
    // An unknown volume gives an empty mount point, so two paths with no known volume count as one
    // volume in dragOperationForPath.
    return volume ? volume->mountPoint() : std::string();
}

} // namespace

// --- the volume lookup ----------------------------------------------------------------------

BasicUIHandler::VolumeLookup BasicUIHandler::setVolumeLookup(VolumeLookup lookup)
{
    // Returns the lookup it replaces, so a caller can put that lookup back.
    return volumeLookup.exchange(std::move(lookup));
}

Ref<ZovDeviceInfo> BasicUIHandler::volumeInfoForPath(const std::string& path)
{
    // The call runs on a local copy of the lookup; an empty lookup falls back to the shared volume
    // manager.
    const VolumeLookup lookup = volumeLookup.get();
    if (lookup)
        return lookup(path);
    return ZovVolumeManager::sharedVolumeManager().volumeInfoForPath(path);
}

// --- what concrete handlers override -------------------------------------------------------

bool BasicUIHandler::validateUserAction(const std::string&, Object*, const Items*, const QMimeData*, QObject*)
{
    // The base allows no user action; respondsToUserActionSelector and processItems below also
    // answer false.
    return false;
}

bool BasicUIHandler::respondsToUserActionSelector(const std::string&) const { return false; }

bool BasicUIHandler::processItems(const Items&, Object*, const std::string&, const QMimeData*, QObject*)
{
    return false;
}

// --- predicates ----------------------------------------------------------------------------

bool BasicUIHandler::isFolderItem(const Object* item) { return asFileSystemItem(item) != nullptr; }

bool BasicUIHandler::isVolumeItem(const Object* item)
{
    FileSystemItemMO* object = asFileSystemItem(item);
    // Only a file-system item whose entity is the volume entity counts; folders and files do not.
    return object && object->entityName() == MediaDatabase::EntityVolume;
}

bool BasicUIHandler::isItemCanBeRenamed(const Object* item)
{
    FileSystemItemMO* object = asFileSystemItem(item);
    if (!object)
        return false;
    // A folder or file follows its own writable flag; a volume is renamed only when its device is
    // of type "USB" and writable.
    if (!isVolumeItem(object))
        return object->writable();
    Ref<ZovDeviceInfo> volume = volumeInfoForPath(object->fullPath());
    return volume && volume->type() == "USB" && volume->isWritable();
}

bool BasicUIHandler::isItemCanBeDeletedInt(const Object* item, bool)
{
    // The permanently flag does not change the answer: any file-system item except a volume
    // qualifies.
    return isFolderItem(item) && !isVolumeItem(item);
}

bool BasicUIHandler::isItemCanBeDeleted(const Object* item, bool permanently)
{
    FileSystemItemMO* object = asFileSystemItem(item);
    if (!object)
        return false;
    Ref<FileSystemItemMO> parent = object->parent();
    // An item with no parent is refused, as is one whose parent cannot be written.
    return parent && parent->writable() && isItemCanBeDeletedInt(item, permanently);
}

bool BasicUIHandler::isItemCanCreateSubitems(const Object* item)
{
    FileSystemItemMO* object = asFileSystemItem(item);
    // Only a writable folder that belongs to a volume item qualifies, and its volume must be known
    // to the lookup.
    if (!object || !object->isFolder() || !object->writable() || !object->volumeItem())
        return false;
    Ref<ZovDeviceInfo> volume = volumeInfoForPath(object->fullPath());
    auto* volumeInfo = dynamic_cast<ZovVolumeInfo*>(volume.get());
    // Picture frames refuse new folders; device information that is not a ZovVolumeInfo is not
    // asked about frames.
    return volume && !(volumeInfo && volumeInfo->isPictureFrame());
}

bool BasicUIHandler::isItemCanUnmount(const Object* item)
{
    if (!isVolumeItem(item))
        return false;
    Ref<ZovDeviceInfo> volume = volumeInfoForPath(asFileSystemItem(item)->fullPath());
    // Ejectable devices and devices of type "Nework" may be unmounted.
    return volume && (volume->isEjectable() || volume->type() == "Nework");
}

bool BasicUIHandler::isItemCanBeMovedToTrash(const Object* item)
{
    FileSystemItemMO* object = asFileSystemItem(item);
    if (!object || isVolumeItem(object))
        return false;
    const std::string path = object->fullPath();
    // A path that NSStringDevices does not place on a volume has no Trash here.
    if (!NSStringDevices::isVolumePath(path))
        return false;
    Ref<ZovDeviceInfo> volume = volumeInfoForPath(path);
    return volume && volume->isWritable();
}

std::set<FileSystemItemMO*> BasicUIHandler::parentsForItems(const Items& items)
{
    // A set: items that share a parent give it once, and items that are not file-system items or
    // have no parent add nothing.
    std::set<FileSystemItemMO*> parents;
    for (const Ref<Object>& item : items)
        if (FileSystemItemMO* object = asFileSystemItem(item.get()))
            if (Ref<FileSystemItemMO> parent = object->parent())
                parents.insert(parent.get());
    return parents;
}

bool BasicUIHandler::refuseItemsLeavingTheirVolume(const std::vector<std::string>& paths, int operationType)
{
    // Stops at the first path with a link that leaves its volume: one alert is shown, and the
    // later paths go unchecked.
    for (const std::string& path : paths)
        if (!linkLeavingVolume(path).empty()) {
            NSAlertFileError::showFileError(status::LinkLeavesVolume, operationType, path, std::string());
            return true;
        }
    return false;
}

bool BasicUIHandler::canShowInFinder(const Items& items) const
{
    if (items.empty())
        return false;
    // Items that are not file-system items do not count against it; any file-system item off a
    // volume path refuses it.
    for (const Ref<Object>& item : items)
        if (FileSystemItemMO* object = asFileSystemItem(item.get()))
            if (!NSStringDevices::isVolumePath(object->fullPath()))
                return false;
    return true;
}

std::optional<std::string> BasicUIHandler::pathForWriteOrAlert(FileSystemItemMO& item)
{
    if (std::optional<std::string> path = item.pathForWrite())
        return path;
    // Only a volume item that is away refuses a path (FileSystemItemMO::pathForWrite).
    const auto* volume = dynamic_cast<const FileSystemVolumeMO*>(item.volumeItem());
    // The name shown is the volume's last known name, or the item's own name when it has no volume
    // item.
    ConfigurePhotoFrameDialog::showNoDeviceAvailable(volume ? volume->lastKnownName() : item.name());
    return std::nullopt;
}

bool BasicUIHandler::refuseVolumeLeft(const AttachedVolumes& before, const std::string& path)
{
    // A volume attached in `before` and gone for this path is named in the alert, and true tells
    // the caller to stop.
    const std::optional<std::string> left = before.nameOfVolumeLeft(path);
    if (left)
        ConfigurePhotoFrameDialog::showNoDeviceAvailable(*left);
    return bool(left);
}

bool BasicUIHandler::isParentAcceptingDeletes(FileSystemItemMO* parent)
{
    // A plain folder parent follows its writable flag; a volume parent asks its device whether its
    // objects can be deleted.
    if (!isVolumeItem(parent))
        return parent->writable();
    Ref<ZovDeviceInfo> volume = volumeInfoForPath(parent->fullPath());
    return volume && volume->isFileSystemObjectsCanBeDeleted();
}

bool BasicUIHandler::canDeleteItems(const Items& items, bool permanently) const
{
    if (items.empty())
        return false;
    // Example: three photos in one folder check that folder once and then each photo; items
    // without a parent leave the set empty and refuse the delete.
    const std::set<FileSystemItemMO*> parents = parentsForItems(items);
    if (parents.empty())
        return false;
    for (FileSystemItemMO* parent : parents)
        if (!isParentAcceptingDeletes(parent))
            return false;
    for (const Ref<Object>& item : items)
        if (!isItemCanBeDeletedInt(item.get(), permanently))
            return false;
    return true;
}

// --- operations ----------------------------------------------------------------------------

void BasicUIHandler::moveToTrash(const Items& items)
{
    bool all = true;
    // Once one item cannot be moved to the Trash, the rest are not asked and the Trash check is
    // skipped.
    for (const Ref<Object>& item : items)
        all = all && isItemCanBeMovedToTrash(item.get());
    std::optional<std::string> unusableTrash;
    if (all)
        unusableTrash = volumeWithUnusableTrash(items);
    if (all && !unusableTrash) {
        deleteItems(items, false);
        return;
    }
    // The message names the volume when its Trash is unusable, and otherwise says that some items
    // cannot go to the Trash.
    const std::string message =
        unusableTrash ? vistel::format(ZOV_TRANSLATE("The Trash of the volume \"%@\" cannot be used.", "moveToTrash:"),
                                       *unusableTrash)
                      : ZOV_TRANSLATE("Some items can not be moved to Trash.", "moveToTrash:");
    auto alert = Alert::alertWithMessageText(message,
                                             ZOV_TRANSLATE("Delete Permanently", "moveToTrash:"),
                                             ZOV_TRANSLATE("Cancel", "moveToTrash:"), std::nullopt,
                                             ZOV_TRANSLATE("Do you want to delete all items permanently?", "moveToTrash:"));
    // Nothing comes back from a permanent delete: Return cancels, only a click deletes.
    alert->setReturnButton(alert->buttons().back());
    // The first button, Delete Permanently, deletes every item permanently, including the ones
    // that could have gone to the Trash.
    if (alert->runModal() == NSAlertDefaultReturn)
        deleteItems(items, true);
}

std::optional<std::string> BasicUIHandler::volumeWithUnusableTrash(const Items& items)
{
    // Items of one folder share their Trash: each folder is asked once.
    std::set<std::string> asked;
    for (const Ref<Object>& item : items) {
        FileSystemItemMO* object = asFileSystemItem(item.get());
        if (!object)
            continue;
        const std::string path = object->fullPath();
        // Example: a.jpg and b.jpg in one folder ask about the Trash once, through a.jpg's path.
        // The first folder whose Trash is unusable ends the search.
        if (!asked.insert(parentFolderPath(path)).second || checkTrashForPath(path) != status::TrashUnusable)
            continue;
        Ref<ZovDeviceInfo> volume = volumeInfoForPath(path);
        // Named by the device's display name, or by the folder's own name when no volume is known.
        return volume ? volume->displayName() : lastPathComponent(parentFolderPath(path));
    }
    return std::nullopt;
}

bool BasicUIHandler::confirmPermanentDeletion(const Items& items) const
{
    std::vector<FileSystemItemMO*> named;
    for (const Ref<Object>& item : items)
        if (FileSystemItemMO* object = asFileSystemItem(item.get()))
            named.push_back(object);
    // With no file-system item among the items, nothing is asked and the answer is no.
    if (named.empty())
        return false;
    const char* selector = "confirmPermanentDeletion:";
    // One item is named; several are counted, as "3 items" for three.
    const std::string what = named.size() == 1
        ? named.front()->displayName()
        : vistel::format(ZOV_TRANSLATE("%d items", selector), static_cast<int>(named.size()));
    auto alert = Alert::alertWithMessageText(
        vistel::format(ZOV_TRANSLATE("Are you sure you want to permanently delete %@?", selector), what),
        ZOV_TRANSLATE("Delete", selector), ZOV_TRANSLATE("Cancel", selector), std::nullopt, std::string());
    // As the desktop's file managers ask: Return cancels, only a click deletes.
    alert->setReturnButton(alert->buttons().back());
    return alert->runModal() == NSAlertDefaultReturn;
}

void BasicUIHandler::deleteItems(const Items& items, bool permanently)
{
    std::vector<std::string> paths;
    for (const Ref<Object>& item : items)
        if (FileSystemItemMO* object = asFileSystemItem(item.get()))
            paths.push_back(object->fullPath());
    FileOperationLauncher* operations = FileOperationLauncher::installed();
    // Items that are not file-system items are skipped; with no paths or no installed launcher,
    // nothing happens.
    if (paths.empty() || !operations)
        return;
    if (permanently)
        operations->deleteObjects(paths);
    else
        operations->moveToTrash(paths);
}

Ref<FileSystemItemMO> BasicUIHandler::createSubfolder(const Value& arguments)
{
    // Expects a dictionary with "keyParentItem" and, optionally, "keyFolderName"; anything else
    // makes nothing.
    if (!arguments.isDictionary())
        return nullptr;
    Ref<FileSystemItemMO> parent = arguments.get("keyParentItem").toObject<FileSystemItemMO>();
    FileOperationLauncher* operations = FileOperationLauncher::installed();
    if (!parent || !isItemCanCreateSubitems(parent.get()) || !operations)
        return nullptr;
    const Value& name = arguments.get("keyFolderName");
    const bool named = name.isString() && !name.asString().empty();
    // One name inside the parent: "..", "." or a path would make the folder elsewhere.
    if (named && !isPlainFileName(name.asString()))
        return nullptr;
    const std::optional<std::string> folder = pathForWriteOrAlert(*parent);
    if (!folder)
        return nullptr;
    // Without a name the folder is called "untitled folder", translated, and made unique within
    // the parent by createUniqueFilePathFromPath.
    const std::string path = named ? joinPath(*folder, name.asString())
                                   : NSStringExtensions::createUniqueFilePathFromPath(
                                         joinPath(*folder, ZOV_TRANSLATE("untitled folder", "createSubfolder:")), 1);
    // A nonzero result from createFolder means no folder was made, and nothing is added to the
    // catalogue.
    if (operations->createFolder(path) != 0)
        return nullptr;
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    if (!database)
        return nullptr;
    // The catalogue's child takes the last component of the path that was made, so a name made
    // unique is the one recorded.
    return database->createChildOf(parent.get(), lastPathComponent(path), MediaDatabase::EntityFolder);
}

std::uint32_t BasicUIHandler::dragOperationForPath(const std::string& path, const std::vector<std::string>& draggedPaths,
                                                   bool copyModifier) const
{
    const std::string folder = normalizedPath(path);
    // A drop onto the folder a dragged item already sits in moves nothing: it copies with the
    // modifier and does nothing otherwise.
    for (const std::string& dragged : draggedPaths)
        if (normalizedPath(parentFolderPath(dragged)) == folder)
            return copyModifier ? NSDragOperationCopy : NSDragOperationNone;
    const std::string mountPoint = mountPointOf(path);
    // Example: one item from another volume makes the whole drop a copy; items all on the target's
    // volume give a move, or a copy with the modifier.
    for (const std::string& dragged : draggedPaths)
        if (mountPointOf(dragged) != mountPoint)
            return NSDragOperationCopy;
    return copyModifier ? NSDragOperationCopy : NSDragOperationMove;
}

std::uint32_t BasicUIHandler::dragOperationForPath(const std::string& path,
                                                   const std::vector<std::string>& draggedPaths) const
{
    // The modifier is Control, read from the keyboard at the time of the call.
    return dragOperationForPath(path, draggedPaths,
                                QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
}

} // namespace vistel
