#include "Catalogue/MediaDatabase.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "Catalogue/DecodeJournal.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/IdleSave.h"
#include "Catalogue/MediaDatabaseRecursiveUpdater.h"
#include "Catalogue/StoreFiles.h"
#include "Catalogue/ThumbnailWork.h"
#include "Catalogue/WrittenFolderPace.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/MountTable.h"
#include "Platform/NSStringDevices.h"
#include "Common/Volumes/VolumeSources.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Platform/AbandonedItems.h"
#include "Platform/Bundle.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Log.h"
#include "Platform/NotificationQueue.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/PrivateFolder.h"
#include "Platform/RegularFile.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "ZovTranslatorManager.h"

namespace vistel {

using store::Comparison;
using store::ManagedObject;
using Op = store::Comparison::Operator;

namespace {

MediaDatabase* theDefaultDatabase = nullptr; // main thread only

constexpr const char* MediaDatabasePathKey = "MediaDatabasePath";

// The catalogue's data model.
Ref<store::ObjectModel> makeCatalogueModel()
{
    using store::AttributeType;
    using store::DeleteRule;
    auto model = makeRef<store::ObjectModel>(MediaDatabase::ModelVersion);
    model->addEntity({MediaDatabase::EntityElement, "", true,
                      {{"name", AttributeType::String},
                       {"displayName", AttributeType::String},
                       {"uuid", AttributeType::String},
                       {"bundle", AttributeType::Boolean},
                       {"size", AttributeType::Integer},
                       {"creationDate", AttributeType::Date},
                       {"modificationDate", AttributeType::Date},
                       {"type", AttributeType::String},
                       {"userKind", AttributeType::String},
                       {"flags", AttributeType::Integer}},
                      {{"parent", MediaDatabase::EntityElement, false, "elements"},
                       {"elements", MediaDatabase::EntityElement, true, "parent", DeleteRule::Cascade},
                       {"icon", "ElementIcon", false, "parent", DeleteRule::Cascade, false},
                       {"thumbnail", "FileThumbnail", false, "parent", DeleteRule::Cascade, false},
                       {"thumbnailLarge", "FileThumbnailLarge", false, "parent", DeleteRule::Cascade, false},
                       {"tags", MediaDatabase::EntityTag, true, "parentElement", DeleteRule::Cascade}}},
                     FileSystemItemMO::factory());
    // A file's or folder's FileIdentity. Columns of the sub-entities, after the Element's: a file of
    // an earlier build gets them when it opens (ObjectStore.h), and keeps its model version.
    for (const char* entity : {MediaDatabase::EntityFile, MediaDatabase::EntityFolder})
        model->addEntity({entity, MediaDatabase::EntityElement, false,
                          {{"device", AttributeType::Integer}, {"inode", AttributeType::Integer}}, {}});
    model->addEntity({MediaDatabase::EntityVolume, MediaDatabase::EntityElement, false, {}, {}},
                     FileSystemVolumeMO::factory());
    for (const char* holder : {"ElementIcon", "FileThumbnail", "FileThumbnailLarge"}) {
        const char* inverse = std::string_view(holder) == "ElementIcon" ? "icon"
            : std::string_view(holder) == "FileThumbnail"               ? "thumbnail"
                                                                        : "thumbnailLarge";
        // Picture data is read when it is drawn or decoded, not kept for the session.
        store::EntityDescription description {holder, "", false, {{"imageData", AttributeType::Data}},
                                              {{"parent", MediaDatabase::EntityElement, false, inverse}}};
        description.keptWhileUsed = true;
        model->addEntity(std::move(description));
        model->addIndex(holder, {"parent"});
    }
    model->addEntity({MediaDatabase::EntityTagName, "", false, {{"value", AttributeType::String}},
                      {{"tags", MediaDatabase::EntityTag, true, "name", DeleteRule::Nullify}}});
    // Ten or so per picture (its metadata), read when the item is shown in a metadata table.
    store::EntityDescription tag {MediaDatabase::EntityTag, "", false, {{"value", AttributeType::String}},
                                  {{"name", MediaDatabase::EntityTagName, false, "tags"},
                                   {"parentElement", MediaDatabase::EntityElement, false, "tags"},
                                   {"parentTag", MediaDatabase::EntityTag, false, "tags"},
                                   {"tags", MediaDatabase::EntityTag, true, "parentTag", DeleteRule::Cascade}}};
    tag.keptWhileUsed = true;
    model->addEntity(std::move(tag));
    // Children are read by parent in row order; names are looked up in the parent's by-name
    // dictionary. An index on (parent) alone takes a listing's new rows at its end, where one
    // on (parent, name) took them all over the index (every save wrote ~100 index pages).
    model->addIndex(MediaDatabase::EntityElement, {"parent"});
    model->addIndex(MediaDatabase::EntityElement, {"uuid"});
    model->addIndex(MediaDatabase::EntityTag, {"parentElement"});
    model->addIndex(MediaDatabase::EntityTag, {"parentTag"});
    model->addIndex(MediaDatabase::EntityTag, {"name"});
    model->addIndex(MediaDatabase::EntityTagName, {"value"});
    return model;
}

// The user's login name, else the number of the user.
std::string currentUserName()
{
    const std::string name = volumeFactsSources().userName;
    return name.empty() ? std::to_string(::geteuid()) : name;
}

// What gives the user the file or folder at `path` to write again, ending "…and start again".
std::string wayToWrite(const std::string& path)
{
    const ZovClass& zovClass = MediaDatabase::staticZovClass();
    const char* selector = "persistentStoreCoordinator";
    struct stat info {};
    const int refused = ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    if (refused == EROFS)
        return ZOV_TRANSLATE_AS(zovClass,
                                "To keep what you change, mount the disk that holds it for writing, and start again.", selector);
    if (refused == EPERM) // the immutable attribute
        return vistel::format(ZOV_TRANSLATE_AS(zovClass,
                                               "To keep what you change, let it be changed (for example with: sudo chattr "
                                               "-i \"%@\"), and start again.",
                                               selector),
                              path);
    if (::stat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        return vistel::format(ZOV_TRANSLATE_AS(zovClass,
                                               "To keep what you change, make it yours (for example with: sudo chown "
                                               "%@%@ \"%@\"), and start again.",
                                               selector),
                              S_ISDIR(info.st_mode) ? "-R " : "", currentUserName(), path);
    return vistel::format(ZOV_TRANSLATE_AS(zovClass,
                                           "To keep what you change, make it writable (for example with: chmod u+w "
                                           "\"%@\"), and start again.",
                                           selector),
                          path);
}

// Why the catalogue's folder is not used, and how it becomes usable again, for the user.
MediaDatabase::Unusable refusedFolderReason(const std::string& folder, const FolderOwnership& ownership)
{
    const ZovClass& zovClass = MediaDatabase::staticZovClass();
    const char* selector = "persistentStoreCoordinator";
    switch (ownership.verdict) {
    case FolderOwnership::Verdict::AnotherUsers:
        // chown -R changes only a link named on its command line, never what it leads to.
        if (ownership.throughLink)
            return {vistel::format(ZOV_TRANSLATE_AS(zovClass, "The folder \"%@\" of the database belongs to another user.", selector),
                                   folder),
                    vistel::format(ZOV_TRANSLATE_AS(zovClass, "\"%@\" is a symbolic link to a folder that is not yours. To use your "
                                                              "catalogue again, remove the link (or replace it by a folder of yours), "
                                                              "and start again.",
                                                    selector),
                                   folder)};
        return {vistel::format(ZOV_TRANSLATE_AS(zovClass, "The folder \"%@\" of the database belongs to another user.", selector),
                               folder),
                vistel::format(ZOV_TRANSLATE_AS(zovClass, "To use your catalogue again, make the folder yours (for example with: "
                                                          "sudo chown -R %@ \"%@\"), and start again.",
                                                selector),
                               currentUserName(), folder)};
    case FolderOwnership::Verdict::OpenToOthers:
        return {vistel::format(ZOV_TRANSLATE_AS(zovClass, "The folder \"%@\" of the database can be written by other users.",
                                                selector),
                               folder),
                vistel::format(ZOV_TRANSLATE_AS(zovClass, "To use your catalogue again, let only yourself write the folder (for "
                                                          "example with: chmod go-w \"%@\"), and start again.",
                                                selector),
                               folder)};
    default:
        return {vistel::format(ZOV_TRANSLATE_AS(zovClass, "The folder \"%@\" of the database cannot be used (%@).", selector),
                               folder, ownership.why()),
                {}};
    }
}

// Why the catalogue at `path` is only read when a folder that cannot be removed (it holds
// anything) has the name of one of the files the program keeps beside it as its own that give
// way to files of ours whatever else is there (SideFileOpening::Replace: the lock, without which
// a second start would write the catalogue too, the record of a clean end, the decode journal,
// the record of the user's data; looked at in the table's order). An empty folder there is
// removed now, as their opening would.
std::optional<MediaDatabase::Unusable> ownFileNameTakenByFolder(const std::string& path)
{
    const char* selector = "persistentStoreCoordinator";
    for (const store::sideFile::Entry& entry : store::sideFile::All) {
        if (entry.opening != SideFileOpening::Replace)
            continue;
        const std::string side = path + entry.suffix;
        if (removeEmptyFolderAt(side) != EISDIR)
            continue;
        ZovLog("MediaDatabase::persistentStoreCoordinator " + side + " is a folder that holds something: the catalogue is only read");
        return MediaDatabase::Unusable {
            vistel::format(ZOV_TRANSLATE_AS(MediaDatabase::staticZovClass(),
                                            "\"%@\" beside the database is a folder, where the program keeps a file of its own.",
                                            selector),
                           side),
            vistel::format(ZOV_TRANSLATE_AS(MediaDatabase::staticZovClass(),
                                            "To keep what you change, move the folder away (for example with: mv \"%@\" "
                                            "\"%@.moved\"), and start again.",
                                            selector),
                           side, side)};
    }
    return std::nullopt;
}

// "MDFileChanged" without item, with reload, at once: every item observer reads again (the
// catalogue's items were all let go).
void tellEveryItemObserver()
{
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {"MDFileChanged", {}, Value::dictionary({{"Reload", true}})}, PostingStyle::NSPostNow,
        NSNotificationNoCoalescing, {NSEventTrackingRunLoopMode, NSDefaultRunLoopMode});
}

// The catalogue's predicate texts and the comparisons they stand for; %@ are filled in order.
struct PredicateForm {
    std::string_view text;
    std::vector<Comparison> (*make)(const std::vector<Value>& a);
};

const Value& argument(const std::vector<Value>& a, std::size_t i)
{
    static const Value none;
    return i < a.size() ? a[i] : none;
}

const PredicateForm predicateForms[] = {
    {"uuid==%@", [](const auto& a) { return std::vector<Comparison> {{"uuid", Op::Equal, argument(a, 0)}}; }},
    {"(name==%@) AND (parent==%@)",
     [](const auto& a) {
         return std::vector<Comparison> {{"name", Op::Equal, argument(a, 0)}, {"parent", Op::Equal, argument(a, 1)}};
     }},
    {"value==%@", [](const auto& a) { return std::vector<Comparison> {{"value", Op::Equal, argument(a, 0)}}; }},
    {"self IN %@", [](const auto& a) { return std::vector<Comparison> {{"self", Op::In, argument(a, 0)}}; }},
    {"name==%@", [](const auto& a) { return std::vector<Comparison> {{"name", Op::Equal, argument(a, 0)}}; }},
    {"value like[cd] %@", [](const auto& a) { return std::vector<Comparison> {{"value", Op::Like, argument(a, 0)}}; }},
    {"(parentTag==nil) AND (parentElement==nil) AND (name.value==%@)",
     [](const auto& a) {
         return std::vector<Comparison> {{"parentTag", Op::Equal, Value()},
                                         {"parentElement", Op::Equal, Value()},
                                         {"name.value", Op::Equal, argument(a, 0)}};
     }},
    {"NOT (parentTag==nil) AND (name.value==%@)",
     [](const auto& a) {
         return std::vector<Comparison> {{"parentTag", Op::Equal, Value(), true}, {"name.value", Op::Equal, argument(a, 0)}};
     }},
    {"(parentTag.name==%@) AND (name IN %@)",
     [](const auto& a) {
         return std::vector<Comparison> {{"parentTag.name", Op::Equal, argument(a, 0)}, {"name", Op::In, argument(a, 1)}};
     }},
};

} // namespace

Ref<MediaDatabase> MediaDatabase::create()
{
    installCatalogueIconSource();
    Ref<MediaDatabase> database = Ref<MediaDatabase>::adopt(new MediaDatabase());
    // The first use starts the volume manager; its signals reach the slots on this thread.
    ZovVolumeManager& manager = ZovVolumeManager::sharedVolumeManager();
    database->connectSignal(&manager, ZovVolumeManagerMountedNotification, "didMount:");
    database->connectSignal(&manager, ZovVolumeManagerUnmountedNotification, "didUnmount:");
    // Written files are announced on whatever thread wrote them (the watcher, camera threads,
    // the file services' workers); the catalogue takes them on the main thread only.
    MediaDatabase* self = database.get();
    std::shared_ptr<bool> alive = database->alive_;
    NotificationCenter::defaultCenter().addObserver(
        alive.get(),
        [self, alive](const Notification& n) {
            if (const Value& moves = n.userInfo.get(kFileObserverWriteNotificationMoves); moves.isArray()) {
                if (RunLoop::isMainThread())
                    self->receiveMovedEntries(moves);
                else if (RunLoop* main = RunLoop::main())
                    main->perform([self, alive, moves] {
                        if (*alive)
                            self->receiveMovedEntries(moves);
                    });
                return;
            }
            const std::string path = n.userInfo.get(kFileObserverWriteNotificationPath).toString();
            // The entries the kernel named; without them the folder is listed whole.
            std::optional<std::vector<std::string>> names;
            if (const Value& named = n.userInfo.get(kFileObserverWriteNotificationNames); named.isArray()) {
                names.emplace();
                for (const Value& name : named.asArray())
                    names->push_back(name.toString());
            }
            if (RunLoop::isMainThread()) {
                self->receiveFileSystemNotification(path, names);
                return;
            }
            if (RunLoop* main = RunLoop::main())
                main->perform([self, alive, path, names] {
                    if (*alive)
                        self->receiveFileSystemNotification(path, names);
                });
        },
        FileIsWrittenToNotification);
    return database;
}

MediaDatabase::MediaDatabase()
    : writtenFolderPace_(std::make_unique<WrittenFolderPace>(
          std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(WrittenFolderInterval)),
          std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(WrittenFolderLongestInterval))))
    , idleSave_(std::make_unique<IdleSave>([this, alive = std::weak_ptr<bool>(alive_)] {
        if (const auto living = alive.lock(); living && *living)
            commitAndSave();
    }))
{
    addSlot("didMount:", [this](const Notification& n) { didMount(n); });
    addSlot("didUnmount:", [this](const Notification& n) { didUnmount(n); });
}

MediaDatabase::~MediaDatabase()
{
    *alive_ = false;
    NotificationCenter::defaultCenter().removeObserver(alive_.get());
    disconnectAll();
    MediaDatabaseRecursiveUpdater::stopAllForMediaDatabase(this);
    if (decodeJournal_ && DecodeJournal::current() == decodeJournal_)
        DecodeJournal::setCurrent(nullptr);
    if (!storePath_.empty())
        stopRecordingItemFoldersIn(storePath_ + store::sideFile::ItemFolderRecord);
    // Unregistered without stopping the jobs: this may run as the process ends, after the
    // results queue is gone. The next registration stops them.
    if (theDefaultDatabase == this) {
        theDefaultDatabase = nullptr;
        ThumbnailWork::setListener({});
    }
    releaseStack();
}

void MediaDatabase::checkThread() const
{
    ZOV_ASSERT(RunLoop::current() == ownerLoop_, "Catalogue used outside its thread");
}

MediaDatabase* MediaDatabase::defaultMediaDatabase()
{
    return theDefaultDatabase;
}

void MediaDatabase::setDefaultMediaDatabase(MediaDatabase* database)
{
    // The updater threads and the results queue serve the registered catalogue: what they
    // hold names rows of the one before (which a new store gives to other items), and results
    // queued while none was registered woke nobody, so a full queue would hold its threads
    // for good. They end with the registration.
    if (database == theDefaultDatabase)
        return;
    if (theDefaultDatabase) {
        theDefaultDatabase->applying_ = Value();
        theDefaultDatabase->finishingChildren_.clear();
        theDefaultDatabase->plannedMoves_.reset();
        theDefaultDatabase->pendingMoves_.clear();
        theDefaultDatabase->childrenByInode_.reset();
    }
    stopUpdaterThreads();
    theDefaultDatabase = database;
    // The end of a background walk tells the registered catalogue.
    std::function<void()> listener;
    if (database)
        listener = [database] {
            database->checkThread();
            database->idleSave_->thumbnailWorkMayHaveEnded();
        };
    ThumbnailWork::setListener(std::move(listener));
}

// --- the store --------------------------------------------------------------------------------

namespace {

std::string supportFolder()
{
    std::string folder = vistel::applicationSupportFolder();
    if (folder.empty())
        folder = std::filesystem::temp_directory_path().string();
    return folder;
}

} // namespace

std::string MediaDatabase::applicationSupportFolder() const
{
    checkThread();
    return supportFolder();
}

std::string MediaDatabase::databaseURL() const
{
    checkThread();
    return defaultDatabasePath();
}

std::string MediaDatabase::defaultDatabasePath()
{
    const std::string folder = supportFolder() + "/Zov Systems";
    // Private whatever the umask: the catalogue names every folder and picture browsed. (Whether
    // the folder is the user's own is decided where it is used.)
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT)
        keepFolderPrivate(folder, MakeFolder::IfMissing);
    std::string identifier = Bundle::main()->bundleIdentifier();
    if (identifier.empty())
        identifier = UserDefaults::DefaultBundleIdentifier;
    return folder + "/" + identifier + ".mediaDatabase";
}

Ref<store::ObjectModel> MediaDatabase::managedObjectModel()
{
    checkThread();
    if (!managedObjectModel_)
        managedObjectModel_ = makeCatalogueModel();
    return managedObjectModel_;
}

Ref<store::PersistentStoreCoordinator> MediaDatabase::persistentStoreCoordinator()
{
    checkThread();
    if (persistentStoreCoordinator_)
        return persistentStoreCoordinator_;
    // Asked again while the store is being opened (from the main loop of an alert shown
    // meanwhile, a termination signal's handler among others): there is no store yet.
    if (openingStore_)
        return {};
    if (sessionInMemory_) {
        // Emptied: the session goes on in memory, as it was told.
        persistentStoreCoordinator_ = store::PersistentStoreCoordinator::create(managedObjectModel());
        persistentStoreCoordinator_->addInMemoryStore();
        return persistentStoreCoordinator_;
    }
    openingStore_ = true;
    struct Opened {
        bool& opening;
        ~Opened() { opening = false; }
    } opened {openingStore_};

    const std::string path = databaseURL();
    // The catalogue's folder is the user's alone (one an earlier run left open to others is
    // closed): another user who could write there could put a FIFO or a link where the
    // catalogue's files go, or hold its lock. Another user's folder is not used at all.
    const std::string folder = parentFolderPath(path);
    if (const FolderOwnership ownership = keepFolderPrivate(folder);
        !ownership && ownership.verdict != FolderOwnership::Verdict::Missing) {
        ZovLog("MediaDatabase::persistentStoreCoordinator " + folder + " is not used: " + ownership.why());
        return runInMemory(refusedFolderReason(folder, ownership));
    }
    if (std::optional<Unusable> taken = ownFileNameTakenByFolder(path))
        return runInMemory(std::move(*taken), path);
    auto coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
    ErrorRecord error;
    // Never every page before the window: see checkStoreInBackground.
    if (coordinator->addSQLiteStore(path, &error, store::PersistentStoreCoordinator::PageCheck::Later)) {
        persistentStoreCoordinator_ = coordinator;
        storePath_ = path;
        watchForDamage(*coordinator);
        return coordinator;
    }
    ZovLog("MediaDatabase::persistentStoreCoordinator " + error.description());

    if (error.code == store::FileReadCorruptFileError)
        return replaceDamagedStore(path);
    if (error.code == store::FileWriteNoPermissionError)
        return runInMemory(unopenedReason(error), path);
    if (error.code != store::PersistentStoreIncompatibleVersionHashError)
        return runInMemory(unopenedReason(error));

    ErrorRecord incompatible = error;
    Value info = error.userInfo;
    info.set(NSLocalizedDescriptionKey,
             ZOV_TRANSLATE("Version of the existing database is incompatible with the current application.",
                           "persistentStoreCoordinator"));
    info.set(NSLocalizedRecoverySuggestionErrorKey,
             vistel::format(ZOV_TRANSLATE("You can quit the application or recreate database. In the last case "
                                          "existing database at %@ will be deleted and created in compatible format.",
                                          "persistentStoreCoordinator"),
                            path));
    info.set(NSLocalizedRecoveryOptionsErrorKey,
             Value::array({ZOV_TRANSLATE("Quit", "persistentStoreCoordinator"),
                           ZOV_TRANSLATE("Recreate", "persistentStoreCoordinator")}));
    info.set(MediaDatabasePathKey, path);
    ZovLog("MediaDatabase: the user is asked \"" + info.get(NSLocalizedDescriptionKey).toString() + "\" about " + path);
    incompatible.userInfo = info;
    Ref<MediaDatabase> self(this);
    incompatible.recoveryAttempter = [self](const ErrorRecord& e, int optionIndex) {
        return self->attemptRecoveryFromError(e, optionIndex);
    };
    // The one question asked before there is a store: the answer decides whether there is one.
    if (!PlatformApplication::presentError(incompatible)) {
        PlatformApplication::terminate();
        persistentStoreCoordinator_ = coordinator; // without a store: the catalogue answers nothing
        return coordinator;
    }
    return openNewStore(path);
}

bool MediaDatabase::checkStoreInBackground()
{
    checkThread();
    const Ref<store::ManagedObjectContext> context = managedObjectContext();
    const Ref<store::PersistentStoreCoordinator> coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator || coordinator != persistentStoreCoordinator_)
        return false;
    // Damage found goes the way of any damage met (watchForDamage). A store found sound gets a
    // record of the user's data that describes it whole, if it has none (at once, or with the next
    // save while changes wait for it).
    return coordinator->checkPagesInBackground(
        [this, alive = std::weak_ptr<bool>(alive_), checked = coordinator.get()](const std::string& damage) {
            const auto living = alive.lock();
            if (!living || !*living || !damage.empty() || checked != persistentStoreCoordinator_.get() || !userDataRecord_)
                return;
            storeFoundSound_ = true;
            if (!userDataRecord_->complete() && !managedObjectContext_->hasChanges() && !userDataRecord_->remaking())
                snapshotUserData();
        });
}

void MediaDatabase::watchForDamage(store::PersistentStoreCoordinator& coordinator)
{
    coordinator.setDamageHandler(
        [this, alive = std::weak_ptr<bool>(alive_), damaged = &coordinator](const std::string& damage) {
            const auto living = alive.lock();
            // Told by the store in use (a store let go since says nothing more).
            if (living && *living && damaged == persistentStoreCoordinator_.get())
                replaceStoreFoundDamaged(damage);
        });
}

bool MediaDatabase::storeFoundDamaged() const
{
    return persistentStoreCoordinator_ && !persistentStoreCoordinator_->damageFound().empty();
}

void MediaDatabase::replaceStoreFoundDamaged(const std::string& damage)
{
    checkThread();
    // A file this session may only read is read in place, and never replaced.
    const bool readOnly = persistentStoreCoordinator_ && persistentStoreCoordinator_->isReadOnly();
    const std::string path = readOnly ? persistentStoreCoordinator_->storePath() : storePath_;
    if (path.empty() || isStopped_)
        return;
    ZovLog("MediaDatabase: " + path + " was found damaged while in use (" + damage + "); "
           + (readOnly ? "it can only be read, and is left as it is" : "it is replaced"));
    // Nothing more is written into the damaged file: what this session did not save is lost, as
    // in a crash, and what it saved is salvaged with the rest (of a file read in place, the
    // session's changes are lost with it).
    stopJobs();
    saveDue_ = false;
    releaseStack();
    storePath_.clear();
    if (readOnly)
        runInMemory({damagedReadOnlyReason(path), wayToWrite(path)});
    else
        replaceDamagedStore(path);
    // The new context; its alert comes at the next pass.
    managedObjectContext();
    tellEveryItemObserver();
    if (storeReplaced_)
        storeReplaced_();
}

Ref<store::PersistentStoreCoordinator> MediaDatabase::openNewStore(const std::string& path)
{
    auto coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
    ErrorRecord error;
    if (!coordinator->addSQLiteStore(path, &error, store::PersistentStoreCoordinator::PageCheck::Later)) {
        ZovLog("MediaDatabase::persistentStoreCoordinator " + error.description());
        return runInMemory(unopenedReason(error));
    }
    persistentStoreCoordinator_ = coordinator;
    storePath_ = path;
    watchForDamage(*coordinator);
    return coordinator;
}

MediaDatabase::Unusable MediaDatabase::unopenedReason(const ErrorRecord& error) const
{
    const std::string path = error.userInfo.get("NSFilePath").toString();
    if (error.code == store::FileWriteNoPermissionError && ::access(path.c_str(), W_OK) != 0)
        return {vistel::format(ZOV_TRANSLATE("The database file \"%@\" is read-only.", "persistentStoreCoordinator"), path),
                wayToWrite(path)};
    // SQLite says "attempt to write a readonly database" of a file it cannot keep its log beside.
    const std::string folder = parentFolderPath(path);
    if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0)
        return {vistel::format(ZOV_TRANSLATE("The folder \"%@\" of the database cannot be written.",
                                             "persistentStoreCoordinator"),
                               folder),
                wayToWrite(folder)};
    // The file itself, its log or the log's index, which another user's session left beside it,
    // or which is also another file (a hard link), which the program never writes through.
    for (const char* suffix : {"", store::sideFile::Log, store::sideFile::LogIndex}) {
        const std::string file = path + suffix;
        struct stat info {};
        if (error.code != store::FileWriteNoPermissionError || ::lstat(file.c_str(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode) && info.st_nlink > 1)
            return {vistel::format(file == path ? ZOV_TRANSLATE("The database file \"%@\" is also another file (a hard link).",
                                                                "persistentStoreCoordinator")
                                                : ZOV_TRANSLATE("The file \"%@\" beside the database is also another file (a hard "
                                                                "link).",
                                                                "persistentStoreCoordinator"),
                                   file),
                    vistel::format(ZOV_TRANSLATE("To keep what you change, give it a copy of its own (for example with: cp "
                                                 "\"%@\" \"%@.own\" && mv \"%@.own\" \"%@\"), and start again.",
                                                 "persistentStoreCoordinator"),
                                   file, file, file, file)};
        if (file != path && ::access(file.c_str(), W_OK) != 0)
            return {vistel::format(ZOV_TRANSLATE("The file \"%@\" beside the database cannot be written.",
                                                 "persistentStoreCoordinator"),
                                   file),
                    wayToWrite(file)};
    }
    if (error.code == store::FileWriteNoPermissionError)
        return {vistel::format(ZOV_TRANSLATE("The database file \"%@\" is read-only.", "persistentStoreCoordinator"), path),
                wayToWrite(path)};
    std::string reason = error.userInfo.get(NSLocalizedFailureReasonErrorKey).toString();
    if (reason.empty())
        reason = error.localizedDescription();
    return {vistel::format(ZOV_TRANSLATE("The database file \"%@\" could not be opened (%@).", "persistentStoreCoordinator"),
                           path, reason),
            {}};
}

std::string MediaDatabase::damagedReadOnlyReason(const std::string& path) const
{
    return vistel::format(ZOV_TRANSLATE("The database file \"%@\" is damaged, and it is read-only: it was left as it is. "
                                        "Once it can be written, the next start repairs it.",
                                        "persistentStoreCoordinator"),
                          path);
}

Ref<store::PersistentStoreCoordinator> MediaDatabase::runInMemory(Unusable reason, const std::string& readOnlyFile)
{
    auto coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
    ErrorRecord memoryError;
    bool opened = false;
    if (!readOnlyFile.empty()) {
        // Read in place, never written, whatever its size: its pages are checked once the
        // window shows, as any catalogue's (checkStoreInBackground).
        opened = coordinator->addReadOnlySQLiteStore(readOnlyFile, &memoryError,
                                                      store::PersistentStoreCoordinator::PageCheck::Later);
        if (!opened) {
            ZovLog("MediaDatabase::persistentStoreCoordinator the file cannot be read either: " + memoryError.description());
            if (memoryError.code == store::FileReadCorruptFileError)
                reason.why = damagedReadOnlyReason(readOnlyFile); // the way to write it stays: then it is repaired
        }
    }
    if (!opened && !coordinator->addInMemoryStore(&memoryError))
        ZovLog("MediaDatabase::persistentStoreCoordinator " + memoryError.description());
    ZovLog(opened ? "MediaDatabase::persistentStoreCoordinator this session's changes are in memory only, the file read in "
                    "place: "
                        + reason.why
                  : "MediaDatabase::persistentStoreCoordinator this session's catalogue is in memory only: " + reason.why);
    persistentStoreCoordinator_ = coordinator;
    sessionInMemory_ = true;
    // Damage found in the file read in place is told, and the session goes on in memory.
    if (opened)
        watchForDamage(*coordinator);
    // Without the file, the user's ratings and keywords do not show this session, which would
    // read as lost: the alert says they are kept where they are.
    std::string told = reason.why + " "
        + (opened ? ZOV_TRANSLATE("You can browse as usual with the thumbnails, ratings and keywords it holds, but what "
                                  "changes is forgotten when you quit.",
                                  "persistentStoreCoordinator")
                  : ZOV_TRANSLATE("The catalogue is not opened in this session: the thumbnails, ratings and keywords it "
                                  "holds are not shown, and stay as they are. You can browse as usual, but what changes is "
                                  "forgotten when you quit.",
                                  "persistentStoreCoordinator"));
    if (!reason.wayBack.empty())
        told += " " + reason.wayBack;
    ErrorRecord shown;
    shown.domain = NSCocoaErrorDomain;
    shown.code = store::PersistentStoreOpenError;
    shown.userInfo = Value::dictionary(
        {{NSLocalizedDescriptionKey, ZOV_TRANSLATE("Nothing of this session will be kept.", "persistentStoreCoordinator")},
         {NSLocalizedRecoverySuggestionErrorKey, told}});
    storeAlert_ = shown;
    return coordinator;
}

Ref<store::ManagedObjectContext> MediaDatabase::managedObjectContext()
{
    checkThread();
    if (managedObjectContext_)
        return managedObjectContext_;
    if (isStopped_)
        return {};
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator || !coordinator->hasStore())
        return {};
    managedObjectContext_ = store::ManagedObjectContext::create(coordinator);
    idleSave_->start(managedObjectContext_);
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification& n) { noteAndSaveChanges(n); }, store::ObjectsDidChangeNotification,
        managedObjectContext_.get());
    // Once per session: a store made again (emptied, or replaced after damage) keeps the journal.
    if (!storePath_.empty() && !decodeJournal_)
        openDecodeJournal();
    if (!storePath_.empty())
        recordItemFoldersIn({storePath_ + store::sideFile::ItemFolderRecord, store::sideFile::openingOf(store::sideFile::ItemFolderRecord)},
                            {storePath_ + store::sideFile::ItemFolderRecordAnew,
                             store::sideFile::openingOf(store::sideFile::ItemFolderRecordAnew)});
    openUserDataRecord();
    // What happened to the store is told once the catalogue works, at the main loop's next
    // pass: over the window that was being made, and whatever the alert's loop runs meanwhile
    // (the browser, a termination signal's handler) finds the catalogue ready.
    if (std::optional<ErrorRecord> alert = std::exchange(storeAlert_, std::nullopt))
        RunLoop::main()->perform(
            [alert = *alert] {
                ZovLog("MediaDatabase: the user is told \"" + alert.localizedDescription() + "\"");
                PlatformApplication::presentError(alert);
            },
            {NSDefaultRunLoopMode});
    return managedObjectContext_;
}

void MediaDatabase::openDecodeJournal()
{
    std::vector<DecodeJournal::Record> leftOver;
    decodeJournal_ = DecodeJournal::open(storePath_ + store::sideFile::DecodeJournal, &leftOver);
    DecodeJournal::setCurrent(decodeJournal_);
    const DecodeJournal::Verdicts verdicts = DecodeJournal::sort(leftOver);
    // Gone or changed since: decoded again as any changed file.
    const auto unchanged = [](const DecodeJournal::Record& record) {
        const std::optional<DecodeJournal::Record> now = DecodeJournal::recordForPath(record.path);
        return now && now->sameFile(record);
    };
    for (const DecodeJournal::Record& record : verdicts.suspects) {
        if (!unchanged(record))
            continue;
        // A kill from outside, or a crash: its next decode, apart from the program, tells.
        if (decodeJournal_ && decodeJournal_->suspect(record))
            ZovLog("MediaDatabase: the program stopped while it decoded " + record.path
                   + "; it is decoded once more, apart from the program");
    }
    for (const DecodeJournal::Record& record : verdicts.culprits) {
        if (!unchanged(record))
            continue;
        const Ref<FileSystemItemMO> item = findExistingItemForPath(record.path);
        if (!item || item->isFolder())
            continue;
        item->setDecodeEnd(CODEC_DECODE_STOPPED_DECODER);
        updateItemChanged(item.get());
        const char* name = ::sigabbrev_np(int(record.signal));
        ZovLog("MediaDatabase: the program crashed (signal " + std::to_string(record.signal)
               + (name ? std::string(" SIG") + name : "") + ") while it decoded " + record.path
               + "; it is not decoded again until it changes or is tried again");
    }
    // Two runs died as the program handled its decode: a crash that could not be marked, or
    // kills from outside. It stays a picture, held until the user asks or it changes, and stays
    // a suspect, so that the next start holds it too.
    for (const DecodeJournal::Record& record : verdicts.interrupted) {
        if (!unchanged(record))
            continue;
        if (decodeJournal_)
            decodeJournal_->suspect(record);
        const Ref<FileSystemItemMO> item = findExistingItemForPath(record.path);
        if (!item || item->isFolder())
            continue;
        item->setDecodeEnd(CODEC_DECODE_KILLED_FROM_OUTSIDE);
        ZovLog("MediaDatabase: the program stopped twice while it handled a decode apart of " + record.path
               + "; it is shown, and decoded again when it changes or is tried again");
    }
}

bool MediaDatabase::attemptRecoveryFromError(const ErrorRecord& error, int optionIndex)
{
    checkThread();
    const std::vector<std::string> options = error.localizedRecoveryOptions();
    if (optionIndex < 0 || optionIndex >= static_cast<int>(options.size()))
        return false;
    if (options[static_cast<std::size_t>(optionIndex)] != ZOV_TRANSLATE("Recreate", "attemptRecoveryFromError:optionIndex:"))
        return false;
    return removeStoreFiles(error.userInfo.get(MediaDatabasePathKey).toString());
}

// --- saving -------------------------------------------------------------------------------------

void MediaDatabase::noteAndSaveChanges(const Notification& notification)
{
    checkThread();
    auto* context = dynamic_cast<store::ManagedObjectContext*>(notification.object.get());
    if (!context || context != managedObjectContext_.get())
        return;
    if (context->insertedObjectsCount() + context->updatedObjectsCount() > 250) {
        if (defaultMediaDatabase() == this) {
            // In a pass of its own, like the saves results make due.
            saveDue_ = true;
            notifyResultsFromThreads();
        } else {
            Ref<MediaDatabase> self(this);
            RunLoop::main()->perform([self] { self->noteAndSaveChanges(); });
        }
    }
    idleSave_->noteChange();
}

bool MediaDatabase::manyChangesUnsaved() const
{
    return managedObjectContext_
        && managedObjectContext_->insertedObjectsCount() + managedObjectContext_->updatedObjectsCount() > 100;
}

void MediaDatabase::noteAndSaveChanges()
{
    checkThread();
    if (manyChangesUnsaved())
        commitAndSave();
}

void MediaDatabase::commitAndSave()
{
    const Ref<store::ManagedObjectContext> context = managedObjectContext_;
    ErrorRecord error;
    if (context->commitEditing(&error))
        saveChanges();
    else
        tellSaveFailure(error);
}

void MediaDatabase::saveChanges()
{
    checkThread();
    auto context = managedObjectContext_;
    if (!context)
        return;
    ErrorRecord error;
    if (!context->save(&error)) {
        tellSaveFailure(error);
        retrySave(error);
        return;
    }
    idleSave_->noteSaved();
    noteSaveSucceeded();
    // Saved thumbnails and metadata leave memory once nothing uses them.
    context->releaseUnusedObjects();
}

void MediaDatabase::tellSaveFailure(const ErrorRecord& error)
{
    // The idle save comes back every second while changes come: a disk that stays full is
    // told once, not once a second (whichever statement meets it).
    if (std::exchange(saveFailureLogged_, error.code) != error.code)
        ZovLog("MediaDatabase::saveChanges " + error.description() + "; the changes are kept in memory for the next save");
    if (error.code == store::FileReadCorruptFileError || storeFoundDamaged())
        return;
    // Until a save succeeds, the status bar says so: the alert comes once.
    setSaveFailureText(saveFailureMessage(error));
    if (std::exchange(saveFailureShown_, true))
        return;
    if (error.code != store::FileWriteOutOfSpaceError) {
        PlatformApplication::presentError(error);
        return;
    }
    // The status bar shows the free space of the pictures' disk, which may be another one: the
    // alert names the catalogue's, and says that making room there keeps everything.
    const StoreDisk disk = storeDisk();
    ErrorRecord full = error;
    full.userInfo.set(NSLocalizedDescriptionKey, saveFailureText_);
    full.userInfo.set(NSLocalizedRecoverySuggestionErrorKey,
                      vistel::format(ZOV_TRANSLATE("The catalogue is in the folder \"%@\" on the disk \"%@\" (mounted at %@). "
                                                   "What changed since it was last saved, and what you change from now on, "
                                                   "is not kept until there is room on that disk: ratings, keywords, "
                                                   "categories and thumbnails. Free some space there and everything is "
                                                   "saved by itself. If you quit first, it is lost.",
                                                   "saveChanges"),
                                     disk.folder, disk.name, disk.mountPoint));
    ZovLog("MediaDatabase: the user is told \"" + full.localizedDescription() + "\"");
    PlatformApplication::presentError(full);
}

std::string MediaDatabase::saveFailureMessage(const ErrorRecord& error) const
{
    if (error.code != store::FileWriteOutOfSpaceError)
        return error.localizedDescription();
    return vistel::format(ZOV_TRANSLATE("The catalogue cannot be saved: the disk \"%@\" is full.", "saveChanges"),
                          storeDisk().name);
}

void MediaDatabase::setSaveFailureText(std::string text)
{
    if (text == saveFailureText_)
        return;
    saveFailureText_ = std::move(text);
    NotificationCenter::defaultCenter().postNotificationName(MediaDatabaseSaveFailureChangedNotification, Ref<Object>(this));
}

void MediaDatabase::retrySave(const ErrorRecord& error)
{
    // A damaged store is never written again (the damage path replaces it).
    if (error.code == store::FileReadCorruptFileError || storeFoundDamaged() || storePath_.empty())
        return;
    std::function<bool()> worthTrying;
    // A full disk: tried again as soon as it has more room than at the failure (a look at the
    // file system's free space, no write).
    if (error.code == store::FileWriteOutOfSpaceError) {
        const std::string folder = parentFolderPath(storePath_);
        if (const std::optional<std::uint64_t> free = statvfsFreeBytes(folder))
            worthTrying = [folder, free = *free] { return statvfsFreeBytes(folder).value_or(0) > free; };
    }
    idleSave_->noteSaveFailed(std::move(worthTrying));
}

void MediaDatabase::noteSaveSucceeded()
{
    saveFailureShown_ = false;
    setSaveFailureText({});
    if (std::exchange(saveFailureLogged_, std::nullopt))
        ZovLog("MediaDatabase::saveChanges the catalogue is saved again, with every change kept meanwhile");
}

MediaDatabase::StoreDisk MediaDatabase::storeDisk() const
{
    StoreDisk disk;
    disk.folder = parentFolderPath(storePath_.empty() ? defaultDatabasePath() : storePath_);
    // The mount of the folder's own file system nearest to it (a bind mount of the same file
    // system higher up is not its disk's).
    struct stat folder {};
    if (::stat(disk.folder.c_str(), &folder) == 0)
        for (const MountTableEntry& mount : readMountTable())
            if (mount.device == folder.st_dev && mount.mountPoint.size() >= disk.mountPoint.size()
                && isPathUnder(disk.folder, mount.mountPoint))
                disk.mountPoint = mount.mountPoint;
    if (disk.mountPoint.empty())
        disk.mountPoint = "/";
    if (const Ref<ZovDeviceInfo> volume = ZovVolumeManager::sharedVolumeManager().volumeInfoForMountPoint(disk.mountPoint))
        disk.name = volume->displayName();
    if (disk.name.empty())
        disk.name = disk.mountPoint == "/" ? disk.mountPoint : lastPathComponent(disk.mountPoint);
    return disk;
}

// --- shutting down and wiping ---------------------------------------------------------------------

void MediaDatabase::releaseStack()
{
    idleSave_->stop();
    saveFailureShown_ = false;
    // Quietly: what would be told of it is going too (a view reads it at its next update).
    saveFailureText_.clear();
    if (writtenFolderTimer_) {
        writtenFolderTimer_->invalidate();
        writtenFolderTimer_ = nullptr;
    }
    writtenFolderPace_->clear();
    saveFailureLogged_.reset();
    if (managedObjectContext_)
        NotificationCenter::defaultCenter().removeObserver(this);
    tagNameCache_.clear();
    volumes_.reset();
    userDataRecord_.reset();
    userDataChanges_ = {};
    storeFoundSound_ = false;
    // Items of the store let go may outlive it (the views hold them until told); none is asked
    // whether it has a request queued any more.
    if (managedObjectContext_)
        FileSystemItemMO::forgetRequestsOf(*managedObjectContext_);
    managedObjectContext_ = nullptr;
    persistentStoreCoordinator_ = nullptr;
    managedObjectModel_ = nullptr;
}

void MediaDatabase::stopAll()
{
    checkThread();
    isStopped_ = true;
    stopJobs();
    releaseStack();
}

void MediaDatabase::clearAll()
{
    checkThread();
    stopAll();
    // A session in memory empties its store in memory: the file it could not use stays.
    if (!sessionInMemory_)
        removeStoreFiles(databaseURL());
    isStopped_ = false;
    tellEveryItemObserver();
    ZovLog("Send notifyFSItemChanged");
}

// --- lookup -----------------------------------------------------------------------------------------

std::optional<std::vector<Ref<ManagedObject>>> MediaDatabase::searchObjectsBy(std::string_view format,
                                                                             const std::vector<Value>& arguments,
                                                                             std::size_t fetchLimit,
                                                                             std::string_view entityName)
{
    checkThread();
    auto context = managedObjectContext();
    if (!context)
        return std::nullopt;
    store::FetchRequest request {std::string(entityName), {}, fetchLimit};
    if (!format.empty()) {
        const PredicateForm* form = nullptr;
        for (const PredicateForm& candidate : predicateForms)
            if (candidate.text == format)
                form = &candidate;
        if (!form) {
            ZovLog("MediaDatabase::searchObjectsBy unknown predicate " + std::string(format));
            return std::nullopt;
        }
        request.predicate = form->make(arguments);
    }
    return context->executeFetchRequest(request);
}

Ref<FileSystemItemMO> MediaDatabase::objectExistingForID(const store::ObjectID& id)
{
    checkThread();
    auto context = managedObjectContext();
    if (!context)
        return {};
    auto object = context->objectRegisteredForID(id);
    if (!object)
        return {};
    auto item = dynamicRefCast<FileSystemItemMO>(object);
    if (!item)
        ZovLog("Unexpected error in objectExistingForID: object does not conform protocol IFileSystemItem.");
    return item;
}

Ref<FileSystemItemMO> MediaDatabase::objectExistingForUUID(std::string_view uuid)
{
    checkThread();
    auto found = searchObjectsBy("uuid==%@", {Value(uuid)}, 1, EntityElement);
    if (!found || found->empty())
        return {};
    return dynamicRefCast<FileSystemItemMO>(found->front());
}

Ref<FileSystemItemMO> MediaDatabase::childOf(FileSystemItemMO* parent, std::string_view name)
{
    checkThread();
    auto found = searchObjectsBy("(name==%@) AND (parent==%@)", {Value(name), Value(Ref<Object>(parent))}, 1000000,
                                 EntityElement);
    if (!found)
        return {};
    if (found->size() > 1) {
        ZovLog("Error in childOf:More than one item is found.");
        for (const auto& object : *found)
            if (auto item = dynamicRefCast<FileSystemItemMO>(object))
                ZovLog(item->debugInfoString());
    }
    if (found->size() != 1)
        return {};
    return dynamicRefCast<FileSystemItemMO>(found->front());
}

// --- creation and change ---------------------------------------------------------------------------

Ref<FileSystemItemMO> MediaDatabase::createChildOf(FileSystemItemMO* parent, std::string_view name,
                                                  std::string_view type)
{
    checkThread();
    auto context = managedObjectContext();
    if (!context)
        return {};
    if (parent) {
        parent->resetCache();
        parent->resetByNameCache();
    }
    auto object = context->insertNewObject(type);
    if (!object)
        return {};
    auto item = dynamicRefCast<FileSystemItemMO>(object);
    if (!item) {
        context->deleteObject(object.get());
        throw Exception("WrongObjectType", "Object does not conform to IFileSystemItem protocol");
    }
    item->setName(name);
    item->setParent(parent);
    item->setMediaDatabase(this);
    return item;
}

void MediaDatabase::renameItem(FileSystemItemMO* item, std::string_view name)
{
    checkThread();
    if (const Ref<FileSystemItemMO> parent = item->parent()) {
        moveItem(item, parent.get(), name);
        return;
    }
    FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
    watcher.removePath(item->fullPath());
    item->setName(name);
    watcher.addPath(item->fullPath());
}

// --- tags -------------------------------------------------------------------------------------------

Ref<ManagedObject> MediaDatabase::tagNameObject(std::string_view name, bool createIfNotExists)
{
    checkThread();
    if (auto it = tagNameCache_.find(std::string(name)); it != tagNameCache_.end() && !it->second->isDeleted())
        return it->second;
    auto found = searchObjectsBy("value==%@", {Value(name)}, 1, EntityTagName);
    Ref<ManagedObject> tagName;
    if (found && !found->empty()) {
        tagName = found->front();
    } else if (createIfNotExists) {
        if (auto context = managedObjectContext()) {
            tagName = context->insertNewObject(EntityTagName);
            if (tagName)
                tagName->setStringValue("value", std::string(name));
        }
    }
    if (tagName)
        tagNameCache_[std::string(name)] = tagName;
    return tagName;
}

void MediaDatabase::removeTagNameObject(std::string_view name)
{
    checkThread();
    auto it = tagNameCache_.find(std::string(name));
    if (it == tagNameCache_.end())
        return;
    Ref<ManagedObject> tagName = it->second;
    tagNameCache_.erase(it);
    if (auto context = managedObjectContext())
        context->deleteObject(tagName.get());
}

Ref<ManagedObject> MediaDatabase::createTagWithName(std::string_view name, ManagedObject* parent,
                                                   std::string_view parentType)
{
    checkThread();
    auto context = managedObjectContext();
    if (!context)
        return {};
    auto tagName = tagNameObject(name, true);
    auto tag = context->insertNewObject(EntityTag);
    if (!tag)
        return {};
    tag->setToOne("name", tagName.get());
    if (parent && !parentType.empty())
        tag->setToOne(parentType, parent);
    return tag;
}

Ref<ManagedObject> MediaDatabase::tagOf(ManagedObject* parent, std::string_view parentType, std::string_view name,
                                       bool create)
{
    checkThread();
    if (!parent)
        return {};
    auto tagName = tagNameObject(name, create);
    if (!tagName)
        return {};
    for (const auto& tag : parent->toMany("tags"))
        if (tag->toOne("name") == tagName)
            return tag;
    if (!create)
        return {};
    return createTagWithName(name, parent, parentType);
}

std::optional<std::vector<Ref<ManagedObject>>> MediaDatabase::tagsOf(FileSystemItemMO* item, std::string_view name,
                                                                    bool create)
{
    checkThread();
    auto group = tagOf(item, "parentElement", name, create);
    if (!group)
        return std::nullopt;
    return group->toMany("tags");
}

void MediaDatabase::logObjects(const std::vector<Ref<ManagedObject>>& objects, std::string_view caption)
{
    checkThread();
    bool first = true;
    for (const auto& object : objects) {
        auto item = dynamicRefCast<FileSystemItemMO>(object);
        if (!item)
            continue;
        if (first)
            ZovLog(vistel::format("-------%@------", std::string(caption)));
        first = false;
        ZovLog(item->name());
    }
}

} // namespace vistel
