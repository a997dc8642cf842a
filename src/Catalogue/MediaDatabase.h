#pragma once
// MediaDatabase: the catalogue of volumes, cameras, folders and files the user has visited.
//
// What it is. The one catalogue object of the process: the application object makes it at
// start-up, keeps it for the run and registers it (setDefaultMediaDatabase), so everybody else
// reaches it through defaultMediaDatabase(). It owns the object-store stack (model,
// coordinator, context; Platform/ObjectStore) over one SQLite file, finds items by uuid, by name
// under a parent and by identifier, creates child items and the Tag / TagName objects that hold
// tags, categories and database fields, and saves.
//
// The file. applicationSupportFolder() + "/Zov Systems/<bundle identifier>.mediaDatabase", in
// a folder of mode 0700, the file, its -wal and -shm and the journal 0600 (whatever the umask).
// A file of another model version is error 134100: the user chooses "Quit" (the application
// terminates) or "Recreate" (the file is deleted and made again). A damaged file (not a
// database, failing the check of its pages at open or later, or met damaged by any read or
// write of the session: see checkStoreInBackground and setStoreReplacedHandler) is moved with
// its log to "<file>.damaged" and a new store begins, holding every row of it that
// could still be read, and what the user entered given back from its record (the alert says
// how many pictures kept their ratings, keywords and categories, how many lost some, and names
// those no longer where they were). A file
// that can be read but not written (read-only, or in a folder that cannot be written), or beside
// which a folder holding anything took the name of one of the program's own files (its lock,
// the record of a clean end, the decode journal, the record of the user's data: an empty one
// gives way), is read
// in place and never written, whatever its size: what it holds shows, the session's changes stay
// in memory, and nothing of the session is kept (a damaged one is told as damaged and left as
// it is). A file that cannot be opened, or a store that cannot be made again, is left as it is: the
// session runs on an empty in-memory store, where the browser works as usual and nothing is
// kept. Each is shown once, at the main loop's next pass after the context exists (over the
// window being made), with what the session shows and how the user makes the file usable again.
// The user's file is never written over or deleted without the user's "Recreate".
// Beside the file, "<file>.decoding" is the decode journal (DecodeJournal): when the context is
// made, a file the program crashed decoding is held as one that stopped its decoder
// (FileSystemItemMO::decodeEnd), and any other file a dead
// run was decoding, unchanged since, becomes a suspect whose decodes go apart from the program
// (one two runs died handling stays a picture, its decode interrupted until the user asks).
// From then on "<file>.writing" records the folders where the process's writers make hidden
// items (Platform/AbandonedItems.h), which the start-up sweep sweeps, and "<file>.userdata" what
// the user enters, a second time (UserDataRecord.h).
//
// Saving. The context's one "objects did change" notification per main-loop pass schedules a
// save when more than 250 objects are inserted or updated; after every applied updater result,
// a pass of its own saves when more than 100 are. So the file is written in batches,
// each one transaction. Whatever is left unsaved is saved by the idle save (IdleSave.h): soon
// after the last change, at the next pass once the thumbnail work is idle, and never for changes
// that only listings of watched folders nobody looks at made (no view observes the folder
// itself). A save failure is shown once until a save succeeds; the changes stay for the next save.
// Meanwhile saveFailureText() says so, for the status bar, and each change of it is posted as
// "MediaDatabaseSaveFailureChanged".
// After each save, what it changed of what the user entered is appended to the record beside the
// store (see "the user's own data" below).
//
// Volumes. Every volume and camera seen is one Volume item (FileSystemVolumeMO) whose uuid is
// its device key. The volume mounted at "/" is the root item; it holds the hidden Folder
// "Volumes" (fixed uuid VolumesFolderUUID), the stored parent of every other volume item.
// A mounted volume's full path is its mount point: paths resolve from the volume item of the
// longest mount point above them (the volume manager's volumeInfoForPath), so a stick at
// /media/<user>/CARD is one item tree. volumes() lists the items of the devices present now,
// by display name; the list is dropped on every mount and unmount and built again on use.
// The volume manager's mount signals reach didMount / didUnmount on the main thread (the
// connection is made there); a volume that mounts again gets its item back, marked not
// verified, and "MountMedia" / "UnmountMedia" are posted when idle.
//
// Written folders. "FileIsWrittenToNotification" (the folder-change watcher, camera reloads,
// file services; any thread) is handled on the main thread: the item at the path gets its
// update request marked "File System Changed Notification" even while requests for it are
// pending, and the folder thread replaces or restarts a listing of it, so no write is lost.
// A notice that names the folder's changed entries (the watcher's) has only those looked at
// again (refreshWrittenEntries), at the cost of the names whatever the folder's size.
// A file or folder renamed or moved keeps its item (moveItem: the same row, with its thumbnails
// and what the user entered): a move the watcher saw once the file read under the new name is
// the item's own (its FileIdentity and birth time), and a rename made while the program did not
// run when the listing that finds the new name finds every fact of the file the same
// (MediaDatabaseMovedItems.cpp).
// A folder item is watched from its first refresh on; enqueueRefreshPath walks a path whose
// folders were never listed (MediaDatabaseRecursiveUpdater.h). A folder no view looks at that
// keeps changing is listed at a slower pace (WrittenFolderPace.h): at once for the first
// change after a quiet spell, then at most every WrittenFolderInterval, doubling up to
// WrittenFolderLongestInterval while the changes keep coming, unwatched meanwhile.
//
// Updater threads (UpdaterThreads.h). enqueueRefresh() routes an item's request to the folder
// or file updater thread of the item's volume. The threads answer into one process-wide
// results queue; its listener (registered once) schedules the application of results on the
// main run loop, ONE result per pass, in the default and event-tracking modes, so input and
// timers stay responsive while thousands of results arrive. A listing's slice, and its end
// (the children it did not see go, those that changed are filed again), go in parts of at most
// ApplyPassSeconds of work, one per pass, and a save due after a result takes the next pass.
// Applying a folder listing creates, updates and invalidates children (an invalid child keeps
// its tags; a child without attributes is only marked seen); applying a file result stores
// thumbnails and picture metadata. stopAll() stops, wakes and joins the threads.
//
// Notifications (posted ASAP on the default queue, coalesced by name and item, in the
// default and event-tracking modes): "MDFileChanged", "MDFolderChanged",
// "MDFolderChangedReload" ({"Reload": flag}) and "MDFileThumbnailChanged". Observers register
// per item with addItemUpdateObserver / addThumbnailUpdateObserver.
//
// Thread rules: main thread only (the thread that made it): every public call but the static
// ones and the inline accessors checks it on entry and raises an Exception elsewhere, as the
// context does. Updater threads never touch the context or the items; they name items by their
// ObjectIDs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZovClass.h"
#include "Platform/ErrorRecord.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Object.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "Platform/RunLoop.h"
#include "Catalogue/UserDataInStore.h"
#include "Catalogue/UserDataRecord.h"
#include "Common/Tools/Threads/SignalObject.h"

namespace vistel {

class DecodeJournal;
class IdleSave;

class FileSystemItemMO;
class ZovDeviceInfo;
class IMediaDatabaseRefreshPathObserver;
class MediaDatabaseRecursiveUpdater;
class MDFolderUpdaterThread;
class MediaDatabaseUpdaterThread;
class ThreadSafeQueue;
class WrittenFolderPace;

// Posted by the catalogue (its object) when saveFailureText() changes.
inline constexpr const char* MediaDatabaseSaveFailureChangedNotification = "MediaDatabaseSaveFailureChanged";

// What item observers implement. An observer that dies while registered is dropped: its
// registrations go with it, so nothing is ever delivered to a destroyed observer. (It still
// removes itself on its own thread first when another thread may be posting.)
class IFSItemChangedNotification {
public:
    virtual void notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren) = 0;

protected:
    IFSItemChangedNotification() = default;
    IFSItemChangedNotification(const IFSItemChangedNotification&) = default;
    IFSItemChangedNotification& operator=(const IFSItemChangedNotification&) = default;
    ~IFSItemChangedNotification() { NotificationCenter::defaultCenter().removeObserver(this); }
};
class IFSItemThumbnailChangedNotification {
public:
    virtual void notifyFSItemThumbnailChanged(FileSystemItemMO* item) = 0;

protected:
    IFSItemThumbnailChangedNotification() = default;
    IFSItemThumbnailChangedNotification(const IFSItemThumbnailChangedNotification&) = default;
    IFSItemThumbnailChangedNotification& operator=(const IFSItemThumbnailChangedNotification&) = default;
    ~IFSItemThumbnailChangedNotification() { NotificationCenter::defaultCenter().removeObserver(this); }
};

class MediaDatabase : public SignalObject {
public:
    ZOV_ROOT_CLASS(MediaDatabase)

    // Entity names of the catalogue.
    static constexpr const char* EntityElement = "Element";
    static constexpr const char* EntityFile = "File";
    static constexpr const char* EntityFolder = "Folder";
    static constexpr const char* EntityVolume = "Volume";
    static constexpr const char* EntityTag = "Tag";
    static constexpr const char* EntityTagName = "TagName";
    // The version of the catalogue's data model (PRAGMA user_version of the file).
    static constexpr int ModelVersion = 1;

    static Ref<MediaDatabase> create();
    // The application's catalogue; null before the application registered it.
    static MediaDatabase* defaultMediaDatabase();
    // Registers the catalogue the updater threads answer. Any change of it stops the jobs:
    // every updater thread ends and the queued results are dropped, as they name the rows of
    // the catalogue before. (A catalogue destroyed while registered only unregisters: the
    // next registration stops them.)
    static void setDefaultMediaDatabase(MediaDatabase* database);

    // --- the store ------------------------------------------------------------------------
    std::string applicationSupportFolder() const;
    // The store path; makes the "Zov Systems" folder (0700) when it is missing.
    std::string databaseURL() const;
    // The same, from any thread, before a catalogue exists (the program's start checks the
    // catalogue's lock, CatalogueLock.h, with it).
    static std::string defaultDatabasePath();
    Ref<store::ObjectModel> managedObjectModel();
    // Opens the store once. A damaged file (not a database, or failing the quick check) is
    // kept as "<file>.damaged" and a new store begins with what could be read of it; a file
    // that cannot be opened or written is left as it is and the session runs on a store in
    // memory (a copy of the file when it can be read). Either is told by one alert at the main
    // loop's next pass after the context exists. Null while the opening runs (asked again from
    // the version question's main loop).
    Ref<store::PersistentStoreCoordinator> persistentStoreCoordinator();
    // Null while stopped, or when no store could be opened at all.
    Ref<store::ManagedObjectContext> managedObjectContext();
    // The context when the store is open already; never opens it (quitting has nothing to save
    // in a store it never opened, and must not stop at the opening's alert).
    const Ref<store::ManagedObjectContext>& openedManagedObjectContext() const { return managedObjectContext_; }
    // The recovery attempter of the incompatible-store error: "Recreate" deletes the file.
    bool attemptRecoveryFromError(const ErrorRecord& error, int optionIndex);
    // The file opens without reading every page of it (a few pages are checked); every page
    // is checked here, later, once asked (the program asks at every start, once its window
    // shows): on a thread of its own that never holds the main thread up, while the session
    // uses the store as usual. Answers whether a check started (not for a store already
    // checked, nor while one runs).
    bool checkStoreInBackground();
    // Damage in the store in use, found by that check or met by any read or write of it (a
    // listing, an item read, a save, the log's checkpoint): the damaged file is kept aside and
    // salvaged into a new store as at open (the same alert), the session goes on with the new
    // store, every observer is told as by clearAll (items of the old store are no longer valid),
    // and `replaced` is called (the browser starts over). Until then the store's failures are
    // not shown: the damage path tells.
    void setStoreReplacedHandler(std::function<void()> replaced) { storeReplaced_ = std::move(replaced); }
    // The store in use met damage that the damage path has not handled yet.
    bool storeFoundDamaged() const;
    // Why the catalogue file cannot be used, and what the user can do so that a later start
    // uses it (empty when there is nothing to tell), translated: the session's alert says both.
    struct Unusable {
        std::string why;
        std::string wayBack;
    };

    // --- saving ---------------------------------------------------------------------------
    // Why the catalogue's changes are not saved, for the user ("The catalogue cannot be saved:
    // the disk "Home" is full."), from a failed save until one succeeds; empty while saves
    // succeed, and while a damaged store waits for the damage path, which tells.
    const std::string& saveFailureText() const { return saveFailureText_; }
    void noteAndSaveChanges(const Notification& notification);
    void noteAndSaveChanges();
    // Saves what the context holds. A failure is shown once until a save succeeds again (saves
    // come every second while changes come: the alert would come back as soon as it went, and
    // keep a user from quitting), and never when the store met damage (the damage path tells);
    // the log says it once while it stays the same, and says when a save succeeds again. A full
    // disk is told with the catalogue's folder and disk (storeDisk): the changes wait in memory
    // and are saved by themselves once the user made room (the failed save is tried again on
    // its own: IdleSave::noteSaveFailed), or at the next change.
    void saveChanges();
    // Where the catalogue file lies, for the user: its folder, and the disk that holds it (the
    // mount point of its file system and the name the sidebar gives the volume mounted there,
    // else the mount point's last component).
    struct StoreDisk {
        std::string folder;
        std::string name;
        std::string mountPoint;
    };
    StoreDisk storeDisk() const;
    // What is left between the batches: its plan, and its delays for tests.
    IdleSave& idleSave() { return *idleSave_; }

    // --- shutting down and wiping -----------------------------------------------------------
    void stopAll();
    void clearAll();
    bool isStopped() const { return isStopped_; }

    // --- lookup ---------------------------------------------------------------------------
    // `format` is one of the catalogue's predicate texts ("uuid==%@", "(name==%@) AND
    // (parent==%@)", "value==%@", "self IN %@", "name==%@", "value like[cd] %@",
    // "(parentTag==nil) AND (parentElement==nil) AND (name.value==%@)",
    // "NOT (parentTag==nil) AND (name.value==%@)", "(parentTag.name==%@) AND (name IN %@)")
    // or empty; `arguments` fill its %@ in order (objects as Values holding them). nullopt on a
    // fetch error or an unknown text.
    std::optional<std::vector<Ref<store::ManagedObject>>> searchObjectsBy(std::string_view format,
                                                                          const std::vector<Value>& arguments,
                                                                          std::size_t fetchLimit,
                                                                          std::string_view entityName);
    // The item the context holds for the identifier (nothing is read from the file).
    Ref<FileSystemItemMO> objectExistingForID(const store::ObjectID& id);
    Ref<FileSystemItemMO> objectExistingForUUID(std::string_view uuid);
    // The one child of that name; null when there is none or more than one (logged).
    Ref<FileSystemItemMO> childOf(FileSystemItemMO* parent, std::string_view name);

    // --- the user's own data, kept twice (UserDataRecord.h) ------------------------------------
    // What the user enters (an item's database fields, keywords and categories, the category
    // tree) is also written, with each save, to the record beside the store, and a salvage
    // restores from it (UserDataInStore.h). The item and category calls below tell the record what
    // changed; they cost nothing while the catalogue keeps no record (a session in memory).
    // The group `group` of `item` changed (one that is not the user's is not recorded).
    void noteUserDataChanged(FileSystemItemMO& item, std::string_view group);
    // The item at `from`, with what lies below it, is now at `to` (renamed, moved, its volume's
    // key changed: FileSystemItemMO tells each).
    void noteItemMoved(const UserDataRecord::Key& from, const UserDataRecord::Key& to);
    // `item`, with what lies below it, leaves the catalogue.
    void noteItemRemoved(FileSystemItemMO& item);
    // A category's tag was made, renamed or moved; one was removed (with its assignments, each
    // told as a change of its item).
    void noteCategoryChanged(store::ManagedObject& tag);
    void noteCategoryRemoved(const std::string& id);
    // Whether the catalogue keeps a record now.
    bool recordsUserData() const { return bool(userDataRecord_); }
    // Whether its record is being made again in the background (compacted, or written from the
    // catalogue), as the record says once the catalogue's thread hears it took the record's place.
    bool remakingUserDataRecord() const { return userDataRecord_ && userDataRecord_->remaking(); }
    // The record beside the store at `storePath`.
    static std::string userDataRecordPath(const std::string& storePath);

    // --- creation and change ----------------------------------------------------------------
    // A new item of entity "File" or "Folder" (or "Volume") under `parent`.
    Ref<FileSystemItemMO> createChildOf(FileSystemItemMO* parent, std::string_view name, std::string_view type);
    // Stores the new name and moves the folder-change watcher's watch to the new path; the
    // file itself is renamed by the caller.
    void renameItem(FileSystemItemMO* item, std::string_view name);
    // The item takes `name` in `folder` (its own folder or another): the same row, with its
    // thumbnails and all the user entered, filed again in both folders' lists; a folder's watch
    // follows it (the watches below it follow in the watcher). The file itself was moved by the
    // caller, or by whoever the watcher heard.
    void moveItem(FileSystemItemMO* item, FileSystemItemMO* folder, std::string_view name);

    // --- tags -----------------------------------------------------------------------------
    Ref<store::ManagedObject> tagNameObject(std::string_view name, bool createIfNotExists);
    void removeTagNameObject(std::string_view name);
    // `parentType` is "parentElement" or "parentTag"; with no parent the tag stands alone.
    Ref<store::ManagedObject> createTagWithName(std::string_view name, store::ManagedObject* parent,
                                                std::string_view parentType);
    Ref<store::ManagedObject> tagOf(store::ManagedObject* parent, std::string_view parentType, std::string_view name,
                                    bool create);
    // The "tags" of the item's group `name`; nullopt when there is no such group.
    std::optional<std::vector<Ref<store::ManagedObject>>> tagsOf(FileSystemItemMO* item, std::string_view name,
                                                                 bool create);

    // --- volumes and paths ----------------------------------------------------------------
    static constexpr const char* VolumesFolderUUID = "8D8C8343-A16D-40AA-960B-7FB1E4D953CA";
    // The item at `path` (a volume path or a camera path), walking from the volume item of the
    // path; null when any step is missing. Never creates anything.
    Ref<FileSystemItemMO> findExistingItemForPath(std::string_view path);
    // The item of the volume (or camera) the path lies on; null when there is none.
    Ref<FileSystemItemMO> volumeItemForPath(std::string_view path);
    // The valid volume items sorted by display name; built when missing.
    const std::vector<Ref<FileSystemItemMO>>& volumes();
    // The hidden "Volumes" folder, made when missing; marked verified.
    Ref<FileSystemItemMO> volumesFolder();
    std::size_t rootItemsCount() { return volumes().size(); }
    Ref<FileSystemItemMO> rootItem(std::size_t index);
    // The volume item whose full path is "/".
    Ref<FileSystemItemMO> rootItem();
    void resetVolumes();

    // --- mounts -----------------------------------------------------------------------------
    // Slots of the volume manager's signals "ZovVolumeManagerMountedNotification" and
    // "ZovVolumeManagerUnmountedNotification".
    void didMount(const Notification& notification);
    void didUnmount(const Notification& notification);
    void handleMount(bool mount, ZovDeviceInfo* info);
    // Marks the item and, for a folder, everything below it as not verified.
    void markItemAsNotVerified(FileSystemItemMO* item);
    static void applyVolumeInfo(ZovDeviceInfo* info, FileSystemItemMO* item);
    void simulateMount(ZovDeviceInfo* info) { handleMount(true, info); }
    // Posts "MountMedia" or "UnmountMedia" (object: the catalogue) when idle, with the device's
    // "ProductName" and "VendorName" and the item under "FileSystemItemMO". The device is the
    // item's attached one, or `gone`, the information of a device that was just detached.
    void handleMountedMedia(FileSystemItemMO* volumeItem, bool mount, ZovDeviceInfo* gone = nullptr);

    // --- written files ---------------------------------------------------------------------
    // "FileIsWrittenToNotification" of `path`, on the main thread (the catalogue observes the
    // notification on every thread and brings it here): the item at the path, unless it is
    // unknown or the hidden "Volumes" folder, is refreshed by refreshWrittenItem.
    // A folder no view looks at is paced (WrittenFolderPace.h): listed at once for the first
    // change after a quiet spell, then at most every WrittenFolderInterval seconds.
    // With `names` (the entries of the folder the watcher was told changed: made, deleted,
    // moved in or out, written, their attributes changed), a folder is not listed again:
    // refreshWrittenEntries looks at those entries only.
    void receiveFileSystemNotification(const std::string& path,
                                       const std::optional<std::vector<std::string>>& names = std::nullopt);
    // The entries the watcher saw renamed or moved between watched folders (the notification's
    // kFileObserverWriteNotificationMoves), in order, before the notices of their folders: each
    // move names the item the entry had (through the moves before it not applied yet) for the
    // name it took, and that folder's next look at its named entries (refreshWrittenEntries)
    // carries it. There the item takes the name when the file read there is its file (same
    // device, inode and birth time): nothing of it is read or decoded again.
    void receiveMovedEntries(const Value& moves);
    // Of the names, those an entry took by a move still to apply, with the item it had
    // (updater::kMovedIn, what the folder's look at its named entries carries); null when none.
    Value movedInto(FileSystemItemMO& folder, const std::vector<std::string>& names) const;
    static constexpr double WrittenFolderInterval = 5.0;
    // The longest that pace comes to while the changes keep coming (it doubles at each listing).
    static constexpr double WrittenFolderLongestInterval = 60.0;
    // Tests set one interval that never grows.
    void setWrittenFolderIntervalForTesting(double seconds);
    // Sends the item's update request marked "File System Changed Notification", also while
    // requests for it are pending: the folder thread replaces a queued listing of it, or lists
    // it again from the start when its listing is under way, so no write is lost.
    void refreshWrittenItem(FileSystemItemMO* item);
    // The folder's named entries looked at again, each alone: an entry there is a child made or
    // brought up to date (and filed again when that changes what it is filed by), a name no
    // longer there a child gone (kept, not valid, as a listing leaves it). Whatever the
    // folder's size, the cost is that of the names. The folder's pending listings are left as
    // they are: both come back through the one results queue in the order they were read.
    void refreshWrittenEntries(FileSystemItemMO* folder, const std::vector<std::string>& names);
    // Tests watch the written items instead (empty: refreshWrittenItem or refreshWrittenEntries
    // again).
    using WrittenItemRefresher = std::function<void(FileSystemItemMO* item)>;
    void setWrittenItemRefresher(WrittenItemRefresher refresher) { writtenItemRefresher_ = std::move(refresher); }

    // --- path refreshes ----------------------------------------------------------------------
    // Starts a path updater (MediaDatabaseRecursiveUpdater.h) for `path`; `observer` (optional)
    // hears its end once through notifyFSItemUpdated and is then let go. Null for a path that
    // cannot be walked.
    Ref<MediaDatabaseRecursiveUpdater> enqueueRefreshPath(std::string_view path,
                                                          IMediaDatabaseRefreshPathObserver* observer);
    void removeRefreshPathObserver(IMediaDatabaseRefreshPathObserver* observer, MediaDatabaseRecursiveUpdater* updater);

    std::string className() const override { return "MediaDatabase"; }
    // --- updater threads and their results ----------------------------------------------------
    // A folder item's request goes to the folder thread of its path's volume (dropped when the
    // path has no volume), any other item's to the file thread (identifier 0 without volume).
    // A folder's path is added to the folder-change watcher, also without request.
    void enqueueRefresh(FileSystemItemMO* item, Value request);
    // The volume's thread, started (and given the results queue) when it is not running; null
    // for a path without volume.
    Ref<MDFolderUpdaterThread> folderUpdaterThreadForPath(const std::string& path);
    Ref<MediaDatabaseUpdaterThread> fileUpdaterThreadForPath(const std::string& path);
    // Cancels, wakes and joins every updater thread and drops the queued results (and the
    // result being applied).
    void stopJobs();
    // The one queue all updater threads answer into.
    static Ref<ThreadSafeQueue> resultsQueue();
    // Makes sure results are applied from the main loop's next pass on: one result per pass,
    // or as much of a listing's slice as ApplyPassSeconds allow (the rest in the next passes);
    // a save that a result made due gets a pass of its own.
    void notifyResultsFromThreads();
    static constexpr double ApplyPassSeconds = 0.008;
    // ApplyPassSeconds as the main loop's clock counts: the budget of every bounded part on it.
    static RunLoop::Clock::duration applyPassDuration()
    {
        return std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(ApplyPassSeconds));
    }
    // Applies a whole result at once, then saves when many changes wait.
    void processResultFromThreads(const Value& result);
    // Applies at once, each whole, the result being applied and those queued so far: at quit,
    // before the last save, so that thumbnails made in the last moments are kept.
    void applyQueuedResults();
    void updateFileItem(FileSystemItemMO* file, const Value& result);
    void updateItemDoesNotExist(FileSystemItemMO* item);
    void updateItemChanged(FileSystemItemMO* item);
    // Files a child gone (kept, not valid) or changed again in `parent`'s lists; answers whether
    // the parent's observers are to be told (not for a volume item: the volume list was dropped
    // and told instead).
    bool fileItemChange(FileSystemItemMO& parent, FileSystemItemMO* item, bool gone);

    // --- notifications -------------------------------------------------------------------------
    // A folder posts "MDFolderChangedReload" or "MDFolderChanged", anything else (or null)
    // "MDFileChanged"; user info {"Reload": reload}.
    void notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren);
    void notifyFSItemThumbnailChanged(FileSystemItemMO* item);
    // The observer gets "MDFileChanged" of ANY item and the folder changes of `item`.
    void addItemUpdateObserver(IFSItemChangedNotification* observer, FileSystemItemMO* item);
    void removeItemUpdateObserver(IFSItemChangedNotification* observer, FileSystemItemMO* item);
    void addThumbnailUpdateObserver(IFSItemThumbnailChangedNotification* observer, FileSystemItemMO* item);
    void removeThumbnailUpdateObserver(IFSItemThumbnailChangedNotification* observer, FileSystemItemMO* item);

    // Diagnostics: logs "-------<caption>------" and then the name of each item.
    void logObjects(const std::vector<Ref<store::ManagedObject>>& objects, std::string_view caption);

private:
    // stopJobs() but for the result being applied: what a change of registration stops.
    static void stopUpdaterThreads();
    MediaDatabase();
    ~MediaDatabase() override;
    // Raises an Exception (ZOV_ASSERT) when called off the catalogue's thread.
    void checkThread() const;
    void releaseStack();
    void buildVolumes();
    // One pass of the results' application (see notifyResultsFromThreads), then schedules the
    // next pass's.
    void applyNextResult();
    // Applies `result`, a listing's slice from its entry `from` on until `deadline` (or its end
    // from the child `from` on); answers where to go on from in a later pass, or nullopt once
    // the result was applied. A folder's result waits while the folder's children are read, a
    // part per pass.
    std::optional<std::size_t> applyResult(const Value& result, std::size_t from, RunLoop::TimePoint deadline);
    std::optional<std::size_t> updateFolderItem(FileSystemItemMO* folder, const Value& children, std::string_view status,
                                                std::size_t from, RunLoop::TimePoint deadline);
    // The end of a listing, from the child `from` on until `deadline`: the children it did not
    // see go, those that changed are filed again.
    std::optional<std::size_t> finishListing(FileSystemItemMO* folder, std::size_t from, RunLoop::TimePoint deadline);
    // The result of refreshWrittenEntries, from its entry `from` on until `deadline`.
    std::optional<std::size_t> updateFolderEntries(FileSystemItemMO* folder, const Value& result, std::size_t from,
                                                   RunLoop::TimePoint deadline);
    // A result read at the path the item had when it was asked for, which it no longer has (it
    // moved meanwhile): it tells nothing of the item, and only the end of its job counts.
    void dropResultOfMovedItem(FileSystemItemMO& item, const Value& result);

    // --- moved entries (MediaDatabaseMovedItems.cpp) ----------------------------------------
    // The item at `path` once the moves received and not applied yet are (a folder moved just
    // before a move out of it); null when there is none.
    Ref<FileSystemItemMO> itemAfterPendingMoves(const std::string& path);
    // The moves into `folder` a result of its named entries carries whose entries it read as the
    // items' files: each item takes its entry's name (names traded within the folder each find
    // theirs free), as many as `deadline` leaves room for; true once all are made. The moves it
    // carried are then no longer pending.
    bool applyMovesInto(FileSystemItemMO& folder, const Value& result, RunLoop::TimePoint deadline);
    // The moves of applyMovesInto, those in the way of one out of it (makeRoomFor).
    struct PlannedMoves {
        struct Move {
            Ref<FileSystemItemMO> item;
            std::string name;
        };
        std::vector<Move> moves;
        std::size_t next;
    };
    std::vector<PlannedMoves::Move> planMovesInto(FileSystemItemMO& folder, const Value& result);
    // Each item takes its name in `folder` (moveItem), out of the lists of the folders they leave
    // in one pass over each.
    void moveItems(const std::vector<PlannedMoves::Move>& moves, FileSystemItemMO& folder);
    // Whether the item is the one of an entry the watcher saw move, the move not applied yet.
    bool isOnItsWay(const FileSystemItemMO& item) const;
    // Whether `entry` (a child dictionary of `folder`'s result) names a file that is not its
    // name's item's, whose own file is on its way elsewhere (isOnItsWay): read between the moves
    // of a burst, it is left for them (the item is only marked seen), so that the item keeps what
    // it knows of its own file until its move applies, and the file read here comes with its item.
    bool entryAwaitsMove(FileSystemItemMO& folder, const Value& entry);
    // Room for `item` at the name `there` holds: `there` goes for good, unless it is on its way
    // elsewhere, or only it holds what the user entered (a picture saved again by way of a new
    // file renamed over it, as editors save), when `item` goes instead. Answers whether `item` may
    // take the name.
    bool makeRoomFor(FileSystemItemMO& item, FileSystemItemMO& there);
    // The item whose file a listing of `folder` found under a name no item has (`entry`, a child
    // dictionary): the item of a move the watcher saw into that name, when the file is its own;
    // else one of the folder's children the listing has not seen (or that is not valid) whose file
    // it is by every fact the listing reads - device, inode, birth time (which the file system
    // must keep), modification time and size: a rename made while the program did not run, or
    // did not watch the folder.
    Ref<FileSystemItemMO> itemOfListedFile(FileSystemItemMO& folder, const Value& entry);
    // More changes wait than a result's application leaves unsaved.
    bool manyChangesUnsaved() const;
    // Commits the editing and saves what the context (there is one) holds; a failure is told.
    void commitAndSave();
    // Whether a view observes the folder (the views that show a folder's contents do, and so
    // does a path updater waiting for its listing).
    static bool isLookedAt(FileSystemItemMO& folder);
    // Whether a result is a listing a watch asked for of a folder no view observes.
    static bool isListingNobodyLooksAt(const Value& result, FileSystemItemMO& item);
    // The written item's refresh (or the tests' refresher), by the names when they are known.
    void passOnWrittenItem(FileSystemItemMO* item, const std::optional<std::vector<std::string>>& names = std::nullopt);
    // The paced folders' timer: lists those whose changes waited for their interval's end.
    void listPacedFolders();
    void schedulePacedFolders();
    // Opens the decode journal beside the file, marks the files a dead run was decoding and
    // makes the journal the one decodes record in.
    void openDecodeJournal();

    // A new store at `path` (the old one moved aside or deleted); failing, the session's
    // store in memory.
    Ref<store::PersistentStoreCoordinator> openNewStore(const std::string& path);
    // Salvages the damaged store at `path` into a new one that takes its place, the file kept
    // aside; the alert tells how many rated or tagged pictures kept what they held.
    Ref<store::PersistentStoreCoordinator> replaceDamagedStore(const std::string& path);
    // The store in use was found damaged (`damage`, SQLite's words): it is let go without
    // saving and replaced by replaceDamagedStore (one opened read-only, by an empty store in
    // memory); see setStoreReplacedHandler.
    void replaceStoreFoundDamaged(const std::string& damage);
    // The store just opened at storePath_ hands damage found in it to replaceStoreFoundDamaged.
    void watchForDamage(store::PersistentStoreCoordinator& coordinator);
    // A save's failure, logged and shown as saveChanges says.
    void tellSaveFailure(const ErrorRecord& error);
    // The failure's words for the user: its description, or, for a full disk, the disk's name.
    std::string saveFailureMessage(const ErrorRecord& error) const;
    // Sets saveFailureText(), and posts its change.
    void setSaveFailureText(std::string text);
    // A failed save (not of a damaged store) is tried again on its own; after a full disk, as
    // soon as the catalogue's file system has more room.
    void retrySave(const ErrorRecord& error);
    // A save that succeeded after failures says so in the log.
    void noteSaveSucceeded();
    // What the user entered goes back from the damaged store's record (beside `path`) into the
    // salvaged store at `salvagePath` (made empty when `salvaged` is false), which gets a record of
    // its own: what was kept, lost or not found where it was. Nothing when there is nothing to
    // restore into nothing (logged when the store cannot be opened).
    std::optional<userdata::SalvageAccount> restoreUserData(const std::string& path, const std::string& salvagePath,
                                                            const store::SalvageReport& report, bool salvaged);
    // The alert's words after a salvage, the damaged file kept as `aside`.
    std::string salvageText(const std::string& aside, const std::optional<userdata::SalvageAccount>& account) const;
    // What the catalogue knows of its rows beyond the model, for the salvage.
    static store::SalvageRules salvageRules();
    // The session's changes in memory, with the alert that tells why, what the session shows and
    // keeps, and the way back: over the store at `readOnlyFile`, read in place and never written,
    // when given and it can be read; else on an empty store (the catalogue is not opened, and
    // what it holds is not shown). A damaged file is told as damaged.
    Ref<store::PersistentStoreCoordinator> runInMemory(Unusable reason, const std::string& readOnlyFile = {});
    // Why a damaged file that may only be read is not replaced, for the user.
    std::string damagedReadOnlyReason(const std::string& path) const;
    // Why a store could not be opened, for the user.
    Unusable unopenedReason(const ErrorRecord& error) const;

    RunLoop* const ownerLoop_ = RunLoop::current(); // the thread that made the catalogue
    Ref<store::PersistentStoreCoordinator> persistentStoreCoordinator_;
    bool openingStore_ = false;
    bool sessionInMemory_ = false; // the file cannot be written: the session's changes are in memory
    // What the opening has to tell, shown once the context exists.
    std::optional<ErrorRecord> storeAlert_;
    std::string storePath_; // the catalogue file, once open; empty in memory
    std::shared_ptr<DecodeJournal> decodeJournal_;
    Ref<store::ObjectModel> managedObjectModel_;
    Ref<store::ManagedObjectContext> managedObjectContext_;
    bool isStopped_ = false;
    std::function<void()> storeReplaced_;
    bool saveFailureShown_ = false; // since the last save that succeeded
    std::optional<long> saveFailureLogged_; // the failure the log told since then (its code)
    std::string saveFailureText_;
    // The result being applied over several passes and its next entry; a save due next pass
    // (after a result, or when the context holds many changes).
    Value applying_;
    std::size_t applyingFrom_ = 0;
    // The children of the folder whose listing's end is being applied, as they were at its
    // first part.
    std::vector<Ref<FileSystemItemMO>> finishingChildren_;
    // The moves of the result being applied still to make (applyMovesInto).
    std::optional<PlannedMoves> plannedMoves_;
    // The moves received and not applied yet: (folder's row, name taken) -> the item the entry had.
    std::map<std::pair<std::int64_t, std::string>, store::ObjectID> pendingMoves_;
    // The children of the folder being listed by inode, read once for the listing when an entry
    // no item has comes (itemOfListedFile).
    struct ChildrenByInode {
        std::int64_t folder;
        std::unordered_multimap<std::uint64_t, Ref<FileSystemItemMO>> children;
    };
    std::optional<ChildrenByInode> childrenByInode_;
    bool saveDue_ = false;
    // Tag-name text -> its TagName object; released by stopAll().
    std::unordered_map<std::string, Ref<store::ManagedObject>> tagNameCache_;
    // The record of the user's data beside the store (none in memory), and what the next save
    // writes to it: the moves and removals in their order, the groups of items changed, the
    // categories changed or removed.
    std::unique_ptr<UserDataRecord> userDataRecord_;
    struct UserDataChanges {
        UserDataRecord::Entries placesChanged;
        std::map<FileSystemItemMO*, std::pair<Ref<FileSystemItemMO>, unsigned>> items;
        std::map<std::string, Ref<store::ManagedObject>> categories;
        std::set<std::string> categoriesRemoved;
    };
    UserDataChanges userDataChanges_;
    // Every page of the store was found sound this session: a record that describes only what
    // changed since it was begun may be made whole from it.
    bool storeFoundSound_ = false;
    // Opens the store's record (once the context exists); a store whose record does not describe
    // it whole gets one once its pages are found sound (checkStoreInBackground).
    void openUserDataRecord();
    // After each save: what it changed, appended; or the whole store, when the record is due for it.
    void recordUserData();
    // The record made again from what the store holds: read here, written in the background.
    void snapshotUserData();
    // The valid volume items by display name; nullopt: built again on next use.
    std::optional<std::vector<Ref<FileSystemItemMO>>> volumes_;
    WrittenItemRefresher writtenItemRefresher_;
    std::unique_ptr<WrittenFolderPace> writtenFolderPace_;
    Ref<RunLoop::Timer> writtenFolderTimer_;
    // False from the start of the destructor on; main thread only. Written-file notices posted
    // on other threads reach the catalogue only while it is true.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // After alive_, which its save reads.
    std::unique_ptr<IdleSave> idleSave_;
};

} // namespace vistel
