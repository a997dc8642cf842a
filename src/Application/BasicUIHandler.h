#pragma once
// BasicUIHandler: the base of every mode's user-action handler.
//
// A mode passes the actions it does not implement to its handler: respondsToUserActionSelector
// says whether the handler takes an action, validateUserAction whether it is enabled now, and
// processItems performs it on the selected items. The base takes none; the concrete handlers
// (browse mode) override the three.
//
// The base supplies what the concrete handlers share: predicates on catalogue items (can an
// item be renamed, deleted, unmounted, given subfolders), moving to the Trash and deleting,
// creating a subfolder, and the drag operation for a drop folder.
//
// Items are catalogue items (FileSystemItemMO; a volume is an item of entity "Volume"). Facts
// about volumes (kind, writable, ejectable, picture frame, mount point) come from the volume
// manager's lookup by path (volumeInfoForPath), which tests replace.
//
// Thread rules: main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Object.h"
#include "Platform/Value.h"
#include "ZovClass.h"

class QMimeData;
class QObject;

namespace vistel {

class AttachedVolumes;
class BasicModeController;
class FileSystemItemMO;
class ZovDeviceInfo;

// Drag operations.
enum : std::uint32_t {
    NSDragOperationNone = 0,
    NSDragOperationCopy = 1,
    NSDragOperationMove = 16,
};

class BasicUIHandler : public Object {
public:
    ZOV_ROOT_CLASS(BasicUIHandler)

    using Items = std::vector<Ref<Object>>;

    explicit BasicUIHandler(BasicModeController* owner)
        : ownerController_(owner)
    {
    }
    BasicModeController* ownerController() const { return ownerController_; }

    // --- what concrete handlers override -----------------------------------------------------
    virtual bool validateUserAction(const std::string& action, Object* location, const Items* selection,
                                    const QMimeData* pasteboard, QObject* item);
    virtual bool respondsToUserActionSelector(const std::string& action) const;
    // Answers whether the action was carried out.
    virtual bool processItems(const Items& items, Object* location, const std::string& action,
                              const QMimeData* pasteboard, QObject* sender);
    virtual void keyDown(QObject*) { }

    // --- predicates --------------------------------------------------------------------------
    static bool isFolderItem(const Object* item);
    static bool isVolumeItem(const Object* item);
    static bool isItemCanBeRenamed(const Object* item);
    static bool isItemCanBeDeletedInt(const Object* item, bool permanently);
    static bool isItemCanBeDeleted(const Object* item, bool permanently);
    static bool isItemCanCreateSubitems(const Object* item);
    static bool isItemCanUnmount(const Object* item);
    // Whether the item may go to the Trash: a file or folder (no volume) on a writable volume.
    static bool isItemCanBeMovedToTrash(const Object* item);
    static std::set<FileSystemItemMO*> parentsForItems(const Items& items);
    // An edit (rename, rotation, metadata) of items on a removable volume never reaches off the
    // volume: when the path of one leads off it through a link (the item itself, or a folder on
    // its way), the file-error alert names that link and the edit is refused. Answers whether
    // one was refused. `operationType` is the alert's (5 convert, 6 rename).
    static bool refuseItemsLeavingTheirVolume(const std::vector<std::string>& paths, int operationType);
    // Whether items may be deleted from the folder: a writable folder, or a volume whose file
    // system allows deleting.
    static bool isParentAcceptingDeletes(FileSystemItemMO* parent);

    // --- writes after a question ------------------------------------------------------------------
    // A volume may leave while a question is up (an alert, a panel), and a path of it then names
    // a folder on the disk below: the stored path of a volume that is away ("/Volumes/<name>")
    // or its bare mount point. The writes the user starts here (paste, Send to Frame, New
    // Folder, rename, the batch panels, Save As) take their destination through these, after
    // their last question; a refused one shows "USB Volume "…" no longer available." with the
    // volume's own name, as the sidebar showed it (not its mount point's).
    //
    // The path for a write into or at `item` (FileSystemItemMO::pathForWrite); nothing, after
    // the alert, while its volume is away or has left.
    static std::optional<std::string> pathForWriteOrAlert(FileSystemItemMO& item);
    // Whether the volume `path` lay on when `before` was taken (before the question) has left
    // since, or `path` lies in a folder a volume was mounted at and is bare now (a stick
    // plugged in while the question was up and pulled before its answer); then the alert names
    // the volume.
    static bool refuseVolumeLeft(const AttachedVolumes& before, const std::string& path);

    bool canShowInFinder(const Items& items) const;
    bool canDeleteItems(const Items& items, bool permanently) const;
    bool canMoveObjectsToTrash(const Items& items) const { return canDeleteItems(items, false); }

    // --- operations (through the installed FileOperation) --------------------------------------
    // Moves the items to the Trash; when one cannot go there, asks whether to delete all of
    // them permanently instead. An item whose volume's Trash cannot be used (its Trash folder a
    // link the volume carries, a file, another user's folder) makes the question name that
    // volume: "The Trash of the volume \"%@\" cannot be used.".
    void moveToTrash(const Items& items);
    // The name of the volume of the first item whose Trash cannot be used; nullopt when every
    // item's Trash can be.
    static std::optional<std::string> volumeWithUnusableTrash(const Items& items);
    void deleteItems(const Items& items, bool permanently);
    // Asks once, before anything is deleted for good: "Are you sure you want to permanently
    // delete %@?" with the item's name (or "%d items"), "Delete" and "Cancel". True for Delete.
    bool confirmPermanentDeletion(const Items& items) const;
    // `arguments`: {"keyFolderName": name (optional), "keyParentItem": the folder item}. The new
    // catalogue item, or null (also for a name that is not one plain file name).
    Ref<FileSystemItemMO> createSubfolder(const Value& arguments);

    // The operation for dropping `draggedPaths` into the folder `path`; `copyModifier` is the
    // Ctrl key (the current keyboard state in the overload without it).
    std::uint32_t dragOperationForPath(const std::string& path, const std::vector<std::string>& draggedPaths,
                                       bool copyModifier) const;
    std::uint32_t dragOperationForPath(const std::string& path, const std::vector<std::string>& draggedPaths) const;

    // --- the volume lookup ----------------------------------------------------------------------
    using VolumeLookup = std::function<Ref<ZovDeviceInfo>(const std::string& path)>;
    // An empty lookup restores the volume manager's. Answers the previous one.
    static VolumeLookup setVolumeLookup(VolumeLookup lookup);
    static Ref<ZovDeviceInfo> volumeInfoForPath(const std::string& path);

private:
    BasicModeController* ownerController_;
};

} // namespace vistel
