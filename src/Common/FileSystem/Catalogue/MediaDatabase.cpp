/*
 * Holds the catalogue's store: the object model, an SQLite store with a memory fallback, and one
 * context. The stack is built lazily by managedObjectContext() and torn down by releaseStack();
 * once stopAll() has run, nothing is rebuilt until clearAll(). Saves come from an idle timer
 * pushed back on each change, or sooner when many changes pile up. Lookups accept only the
 * predicate texts in a fixed table. Tag names are cached by value. File-written notifications from
 * any thread reach receiveFileSystemNotification() on the main thread, guarded by the shared
 * alive_ flag.
 */
#include "Common/FileSystem/Catalogue/MediaDatabase.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Common/FileSystem/Catalogue/DecodeJournal.h"
#include "Common/FileSystem/Catalogue/FileSystemItemMO.h"
#include "Common/FileSystem/Catalogue/FileSystemVolumeMO.h"
#include "Common/FileSystem/Catalogue/MediaDatabaseRecursiveUpdater.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Strings/NSStringDevices.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Platform/Bundle.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Log.h"
#include "Platform/NotificationQueue.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "ZovTranslatorManager.h"

namespace vistel {

using store::Comparison;
using store::ManagedObject;
using Op = store::Comparison::Operator;

namespace {

MediaDatabase* theDefaultDatabase = nullptr; // main thread only

// The store path rides in the error's userInfo under this key, so recovery removes exactly the
// store that failed to open.
constexpr const char* MediaDatabasePathKey = "MediaDatabasePath";

// The catalogue's data model.
Ref<store::ObjectModel> makeCatalogueModel()
{
    using store::AttributeType;
    using store::DeleteRule;
    auto model = makeRef<store::ObjectModel>(MediaDatabase::ModelVersion);
    // Element is the base entity: parent and elements are each other's inverse, and deleting an
    // element cascades to its children, icon, thumbnails and tags.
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
    // File and Folder add nothing of their own and name Element as their parent entity.
    for (const char* entity : {MediaDatabase::EntityFile, MediaDatabase::EntityFolder})
        model->addEntity({entity, MediaDatabase::EntityElement, false, {}, {}});
    // Volume is also an Element but gets its own object factory.
    model->addEntity({MediaDatabase::EntityVolume, MediaDatabase::EntityElement, false, {}, {}},
                     FileSystemVolumeMO::factory());
    for (const char* holder : {"ElementIcon", "FileThumbnail", "FileThumbnailLarge"}) {
        // Each picture holder's parent relationship names the Element relationship that points to
        // it as its inverse.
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
    // Deleting a tag name leaves its tags without a name (Nullify), whereas tags under a tag are
    // deleted with it (Cascade).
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
    // These indexes back the table's lookups by uuid, by tag parent or name, and by tag-name
    // value.
    model->addIndex(MediaDatabase::EntityElement, {"uuid"});
    model->addIndex(MediaDatabase::EntityTag, {"parentElement"});
    model->addIndex(MediaDatabase::EntityTag, {"parentTag"});
    model->addIndex(MediaDatabase::EntityTag, {"name"});
    model->addIndex(MediaDatabase::EntityTagName, {"value"});
    return model;
}

// The store file and the files SQLite keeps beside it; a store is removed with all three, so
// a new store never meets an old write-ahead log.
bool removeStoreFiles(const std::string& path)
{
    StatusCode status = 0;
    // Only the main file's removal is answered; the -wal and -shm removals may fail when those
    // files do not exist.
    const bool removed = NSFileManagerLeopardCompatibility::removeItemAtPathExt(path, &status);
    for (const char* suffix : {"-wal", "-shm"}) {
        StatusCode ignored = 0;
        NSFileManagerLeopardCompatibility::removeItemAtPathExt(path + suffix, &ignored);
    }
    return removed;
}

// The catalogue's predicate texts and the comparisons they stand for; %@ are filled in order.
struct PredicateForm {
    // The exact text a caller passes to searchObjectsBy().
    std::string_view text;
    // Builds the comparisons from the arguments, in the order the %@ appear in the text.
    std::vector<Comparison> (*make)(const std::vector<Value>& a);
};

const Value& argument(const std::vector<Value>& a, std::size_t i)
{
    // A missing argument reads as an empty Value rather than indexing past the end.
    static const Value none;
    return i < a.size() ? a[i] : none;
}

// searchObjectsBy() matches the text exactly, so a format differing even in spacing is not found.
const PredicateForm predicateForms[] = {
    {"uuid==%@", [](const auto& a) { return std::vector<Comparison> {{"uuid", Op::Equal, argument(a, 0)}}; }},
    {"(name==%@) AND (parent==%@)",
     [](const auto& a) {
         // Example: arguments {name, folder} give name == name and parent == folder, both of which
         // must hold.
         return std::vector<Comparison> {{"name", Op::Equal, argument(a, 0)}, {"parent", Op::Equal, argument(a, 1)}};
     }},
    {"value==%@", [](const auto& a) { return std::vector<Comparison> {{"value", Op::Equal, argument(a, 0)}}; }},
    {"self IN %@", [](const auto& a) { return std::vector<Comparison> {{"self", Op::In, argument(a, 0)}}; }},
    {"name==%@", [](const auto& a) { return std::vector<Comparison> {{"name", Op::Equal, argument(a, 0)}}; }},
    {"value like[cd] %@", [](const auto& a) { return std::vector<Comparison> {{"value", Op::Like, argument(a, 0)}}; }},
    {"(parentTag==nil) AND (parentElement==nil) AND (name.value==%@)",
     [](const auto& a) {
         // Comparing with an empty Value stands for the nil in the text.
         return std::vector<Comparison> {{"parentTag", Op::Equal, Value()},
                                         {"parentElement", Op::Equal, Value()},
                                         {"name.value", Op::Equal, argument(a, 0)}};
     }},
    {"NOT (parentTag==nil) AND (name.value==%@)",
     [](const auto& a) {
         // The true on the parentTag comparison stands for the NOT in the text.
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
    // The slots were added in the constructor, so they exist before these connections are made.
    database->connectSignal(&manager, ZovVolumeManagerMountedNotification, "didMount:");
    database->connectSignal(&manager, ZovVolumeManagerUnmountedNotification, "didUnmount:");
    // Written files are announced on whatever thread wrote them (the watcher, camera threads,
    // the file services' workers); the catalogue takes them on the main thread only.
    MediaDatabase* self = database.get();
    // The observer is keyed by the alive flag's address, which the destructor uses to remove it
    // again.
    std::shared_ptr<bool> alive = database->alive_;
    NotificationCenter::defaultCenter().addObserver(
        alive.get(),
        [self, alive](const Notification& n) {
            const std::string path = n.userInfo.get(kFileObserverWriteNotificationPath).toString();
            // On the main thread the path is handled at once; from elsewhere it is posted, and the
            // flag is checked when the post runs, because the database may be destroyed meanwhile.
            if (RunLoop::isMainThread()) {
                self->receiveFileSystemNotification(path);
                return;
            }
            if (RunLoop* main = RunLoop::main())
                main->perform([self, alive, path] {
                    if (*alive)
                        self->receiveFileSystemNotification(path);
                });
        },
        FileIsWrittenToNotification);
    return database;
}

MediaDatabase::MediaDatabase()
{
    // The slot names must match those connected in create().
    addSlot("didMount:", [this](const Notification& n) { didMount(n); });
    addSlot("didUnmount:", [this](const Notification& n) { didUnmount(n); });
}

MediaDatabase::~MediaDatabase()
{
    *alive_ = false;
    NotificationCenter::defaultCenter().removeObserver(alive_.get());
    disconnectAll();
    // Updaters are stopped before the stack is released, so none works on a context being
    // destroyed.
    MediaDatabaseRecursiveUpdater::stopAllForMediaDatabase(this);
    // The current journal is cleared only when it is this database's own.
    if (decodeJournal_ && DecodeJournal::current() == decodeJournal_)
        DecodeJournal::setCurrent(nullptr);
    if (theDefaultDatabase == this)
        theDefaultDatabase = nullptr;
    releaseStack();
}

MediaDatabase* MediaDatabase::defaultMediaDatabase()
{
    return theDefaultDatabase;
}

void MediaDatabase::setDefaultMediaDatabase(MediaDatabase* database)
{
    theDefaultDatabase = database;
}

// --- the store --------------------------------------------------------------------------------

std::string MediaDatabase::applicationSupportFolder() const
{
    std::string folder = vistel::applicationSupportFolder();
    if (folder.empty())
        folder = std::filesystem::temp_directory_path().string();
    return folder;
}

std::string MediaDatabase::databaseURL() const
{
    const std::string folder = applicationSupportFolder() + "/Zov Systems";
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) {
        StatusCode status = 0;
        NSFileManagerLeopardCompatibility::createDirectoryAtPathExt(folder, true, Value(), &status);
    }
    std::string identifier = Bundle::main()->bundleIdentifier();
    if (identifier.empty())
        identifier = UserDefaults::DefaultBundleIdentifier;
    // Example: the store becomes "<support>/Zov Systems/<identifier>.mediaDatabase". When the
    // folder cannot be made, the status is ignored and adding the store then fails.
    return folder + "/" + identifier + ".mediaDatabase";
}

Ref<store::ObjectModel> MediaDatabase::managedObjectModel()
{
    if (!managedObjectModel_)
        managedObjectModel_ = makeCatalogueModel();
    return managedObjectModel_;
}

Ref<store::PersistentStoreCoordinator> MediaDatabase::persistentStoreCoordinator()
{
    // A cached coordinator is answered even when it fell back to memory, so the file store is not
    // retried this session.
    if (persistentStoreCoordinator_)
        return persistentStoreCoordinator_;
    const std::string path = databaseURL();
    auto coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
    ErrorRecord error;
    if (coordinator->addSQLiteStore(path, &error)) {
        persistentStoreCoordinator_ = coordinator;
        // storePath_ is set only for a file store, and openDecodeJournal() depends on it.
        storePath_ = path;
        return coordinator;
    }
    ZovLog("MediaDatabase::persistentStoreCoordinator " + error.description());

    // The session goes on in memory after a failure that was shown once.
    auto runInMemory = [&](const ErrorRecord& shown) {
        PlatformApplication::presentError(shown);
        coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
        ErrorRecord memoryError;
        if (!coordinator->addInMemoryStore(&memoryError))
            ZovLog("MediaDatabase::persistentStoreCoordinator " + memoryError.description());
    };

    // Only the incompatible-version error offers recovery; every other failure goes straight to
    // memory.
    if (error.code != store::PersistentStoreIncompatibleVersionHashError) {
        runInMemory(error);
    } else {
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
        // Option 0 is Quit and option 1 is Recreate; attemptRecoveryFromError() compares the
        // chosen title with the translated Recreate.
        info.set(NSLocalizedRecoveryOptionsErrorKey,
                 Value::array({ZOV_TRANSLATE("Quit", "persistentStoreCoordinator"),
                               ZOV_TRANSLATE("Recreate", "persistentStoreCoordinator")}));
        info.set(MediaDatabasePathKey, path);
        ZovLog(info.logDescription());
        incompatible.userInfo = info;
        // The attempter holds a reference, so the database lives while the error is being
        // presented.
        Ref<MediaDatabase> self(this);
        incompatible.recoveryAttempter = [self](const ErrorRecord& e, int optionIndex) {
            return self->attemptRecoveryFromError(e, optionIndex);
        };
        // When presentError answers true, the store is added again at the same path; otherwise the
        // application terminates. A second failure falls back to memory.
        if (PlatformApplication::presentError(incompatible)) {
            coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
            ErrorRecord again;
            if (!coordinator->addSQLiteStore(path, &again)) {
                ZovLog("MediaDatabase::persistentStoreCoordinator " + again.description());
                runInMemory(again);
            } else {
                storePath_ = path;
            }
        } else {
            PlatformApplication::terminate();
        }
    }
    persistentStoreCoordinator_ = coordinator;
    return coordinator;
}

Ref<store::ManagedObjectContext> MediaDatabase::managedObjectContext()
{
    if (managedObjectContext_)
        return managedObjectContext_;
    // A stopped database answers no context, so every lookup and creation answers nothing until
    // clearAll() clears the flag.
    if (isStopped_)
        return {};
    auto coordinator = persistentStoreCoordinator();
    // No context is made when even the memory store could not be added.
    if (!coordinator || !coordinator->hasStore())
        return {};
    managedObjectContext_ = store::ManagedObjectContext::create(coordinator);
    // Only changes of this context are observed, and releaseStack() removes this observer.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification& n) { noteAndSaveChanges(n); }, store::ObjectsDidChangeNotification,
        managedObjectContext_.get());
    if (!storePath_.empty())
        openDecodeJournal();
    return managedObjectContext_;
}

void MediaDatabase::openDecodeJournal()
{
    std::vector<DecodeJournal::Record> leftOver;
    // The journal lies beside the store, named with ".decoding" appended.
    decodeJournal_ = DecodeJournal::open(storePath_ + ".decoding", &leftOver);
    DecodeJournal::setCurrent(decodeJournal_);
    for (const DecodeJournal::Record& record : leftOver) {
        // A record that no longer matches the file's current record is skipped, so the file is
        // decoded again as a changed one.
        if (DecodeJournal::recordForPath(record.path) != record)
            continue; // gone or changed since: decoded again as any changed file
        const Ref<FileSystemItemMO> item = findExistingItemForPath(record.path);
        if (!item || item->isFolder())
            continue;
        // The file is marked as stopped, so it is not decoded again on its own.
        item->setDecodeStopped(true);
        updateItemChanged(item.get());
        ZovLog("MediaDatabase: the program stopped while it decoded " + record.path
               + "; it is not decoded again until it changes or is tried again");
    }
}

bool MediaDatabase::attemptRecoveryFromError(const ErrorRecord& error, int optionIndex)
{
    const std::vector<std::string> options = error.localizedRecoveryOptions();
    // An index outside the options answers false, and only the Recreate option removes the files;
    // the answer is whether the main store file was removed.
    if (optionIndex < 0 || optionIndex >= static_cast<int>(options.size()))
        return false;
    if (options[static_cast<std::size_t>(optionIndex)] != ZOV_TRANSLATE("Recreate", "attemptRecoveryFromError:optionIndex:"))
        return false;
    return removeStoreFiles(error.userInfo.get(MediaDatabasePathKey).toString());
}

// --- saving -------------------------------------------------------------------------------------

void MediaDatabase::noteAndSaveChanges(const Notification& notification)
{
    auto* context = dynamic_cast<store::ManagedObjectContext*>(notification.object.get());
    // Changes of any other context are ignored.
    if (!context || context != managedObjectContext_.get())
        return;
    // Example: 200 inserted and 60 updated objects make 260, which is more than 250, so a save is
    // arranged without waiting for the idle timer.
    if (context->insertedObjectsCount() + context->updatedObjectsCount() > 250) {
        if (defaultMediaDatabase() == this) {
            // In a pass of its own, like the saves results make due.
            saveDue_ = true;
            notifyResultsFromThreads();
        } else {
            Ref<MediaDatabase> self(this);
            // Any other database posts the save to the main loop with its own reference, so it
            // lives until the post runs.
            RunLoop::main()->perform([self] { self->noteAndSaveChanges(); });
        }
    }
    // The idle save is pushed back on every change, even when an early save was arranged.
    scheduleIdleSave();
}

void MediaDatabase::scheduleIdleSave()
{
    const RunLoop::TimePoint when =
        RunLoop::Clock::now() + std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(IdleSaveDelay));
    // A valid timer is moved rather than replaced, so the save runs IdleSaveDelay seconds after
    // the last change.
    if (idleSaveTimer_ && idleSaveTimer_->isValid()) {
        idleSaveTimer_->setFireDate(when);
        return;
    }
    // Default mode only: not inside a modal alert or a drag.
    idleSaveTimer_ = RunLoop::main()->scheduleTimer(IdleSaveDelay, false, [this, alive = std::weak_ptr<bool>(alive_)](RunLoop::Timer&) {
        const auto living = alive.lock();
        if (!living || !*living)
            return;
        if (managedObjectContext_ && managedObjectContext_->hasChanges()) {
            ErrorRecord error;
            // Pending edits are committed first; a failed commit is shown and nothing is saved.
            if (managedObjectContext_->commitEditing(&error))
                saveChanges();
            else
                PlatformApplication::presentError(error);
        }
    });
}

bool MediaDatabase::manyChangesUnsaved() const
{
    // The posted save checks this lower bound of 100 again when it runs, so changes saved
    // meanwhile cause no second save.
    return managedObjectContext_
        && managedObjectContext_->insertedObjectsCount() + managedObjectContext_->updatedObjectsCount() > 100;
}

void MediaDatabase::noteAndSaveChanges()
{
    // A local reference keeps the context alive through commit and save, even if the stack is
    // released meanwhile.
    auto context = managedObjectContext_;
    if (!context || !manyChangesUnsaved())
        return;
    ErrorRecord error;
    if (context->commitEditing(&error))
        saveChanges();
    else
        PlatformApplication::presentError(error);
}

void MediaDatabase::saveChanges()
{
    auto context = managedObjectContext_;
    if (!context)
        return;
    ErrorRecord error;
    // On a failed save nothing is released, so the unsaved objects stay in memory.
    if (!context->save(&error)) {
        ZovLog("MediaDatabase::saveChanges " + error.description());
        PlatformApplication::presentError(error);
        return;
    }
    // Saved thumbnails and metadata leave memory once nothing uses them.
    context->releaseUnusedObjects();
}

// --- shutting down and wiping ---------------------------------------------------------------------

void MediaDatabase::releaseStack()
{
    // The timer is invalidated so no save fires on a stack that is being torn down.
    if (idleSaveTimer_) {
        idleSaveTimer_->invalidate();
        idleSaveTimer_ = nullptr;
    }
    // The context observer exists only once a context was made.
    if (managedObjectContext_)
        NotificationCenter::defaultCenter().removeObserver(this);
    tagNameCache_.clear();
    volumes_.reset();
    managedObjectContext_ = nullptr;
    persistentStoreCoordinator_ = nullptr;
    managedObjectModel_ = nullptr;
}

void MediaDatabase::stopAll()
{
    // The flag is set before the jobs stop, so nothing they call can rebuild the context.
    isStopped_ = true;
    stopJobs();
    releaseStack();
}

void MediaDatabase::clearAll()
{
    stopAll();
    // The path is computed again because releaseStack() has already dropped the coordinator.
    removeStoreFiles(databaseURL());
    // The flag is cleared so the next use builds a new store at the same path.
    isStopped_ = false;
    // Posted at once, with no coalescing, in both the event-tracking and default modes, so
    // listeners reload while a drag or menu is tracking.
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {"MDFileChanged", {}, Value::dictionary({{"Reload", true}})}, PostingStyle::NSPostNow,
        NSNotificationNoCoalescing, {NSEventTrackingRunLoopMode, NSDefaultRunLoopMode});
    ZovLog("Send notifyFSItemChanged");
}

// --- lookup -----------------------------------------------------------------------------------------

std::optional<std::vector<Ref<ManagedObject>>> MediaDatabase::searchObjectsBy(std::string_view format,
                                                                             const std::vector<Value>& arguments,
                                                                             std::size_t fetchLimit,
                                                                             std::string_view entityName)
{
    // The first lookup builds the stack; answering nullopt means there is no store, not that
    // nothing was found.
    auto context = managedObjectContext();
    if (!context)
        return std::nullopt;
    // An empty format fetches every object of the entity, up to the limit.
    store::FetchRequest request {std::string(entityName), {}, fetchLimit};
    if (!format.empty()) {
        const PredicateForm* form = nullptr;
        for (const PredicateForm& candidate : predicateForms)
            if (candidate.text == format)
                form = &candidate;
        // An unlisted text answers nullopt, as a missing store does.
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
    auto context = managedObjectContext();
    if (!context)
        return {};
    auto object = context->objectRegisteredForID(id);
    if (!object)
        return {};
    auto item = dynamicRefCast<FileSystemItemMO>(object);
    // An object of another type is logged and answered as null.
    if (!item)
        ZovLog("Unexpected error in objectExistingForID: object does not conform protocol IFileSystemItem.");
    return item;
}

Ref<FileSystemItemMO> MediaDatabase::objectExistingForUUID(std::string_view uuid)
{
    auto found = searchObjectsBy("uuid==%@", {Value(uuid)}, 1, EntityElement);
    if (!found || found->empty())
        return {};
    return dynamicRefCast<FileSystemItemMO>(found->front());
}

Ref<FileSystemItemMO> MediaDatabase::childOf(FileSystemItemMO* parent, std::string_view name)
{
    // The limit is high enough that duplicate names under one parent are all fetched and logged.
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
    // Zero or several matches both answer null.
    if (found->size() != 1)
        return {};
    return dynamicRefCast<FileSystemItemMO>(found->front());
}

// --- creation and change ---------------------------------------------------------------------------

Ref<FileSystemItemMO> MediaDatabase::createChildOf(FileSystemItemMO* parent, std::string_view name,
                                                  std::string_view type)
{
    auto context = managedObjectContext();
    if (!context)
        return {};
    // The parent's caches are reset before the child exists, so they are rebuilt with it included.
    if (parent) {
        parent->resetCache();
        parent->resetByNameCache();
    }
    auto object = context->insertNewObject(type);
    if (!object)
        return {};
    auto item = dynamicRefCast<FileSystemItemMO>(object);
    if (!item) {
        // The wrong-typed object is deleted before the throw so it is not left in the context.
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
    FNSubscribeFileObserver& watcher = FNSubscribeFileObserver::sharedFileObserver();
    // The watcher drops the old path before the name changes, since fullPath() is derived from the
    // name.
    watcher.removePath(item->fullPath());
    item->setName(name);
    watcher.addPath(item->fullPath());
    if (auto parent = item->parent()) {
        parent->resetCache();
        parent->resetByNameCache();
    }
}

// --- tags -------------------------------------------------------------------------------------------

Ref<ManagedObject> MediaDatabase::tagNameObject(std::string_view name, bool createIfNotExists)
{
    // A cached name deleted since is not answered; it is looked up again and its entry replaced.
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
    // Found and created names are both cached under the same string.
    if (tagName)
        tagNameCache_[std::string(name)] = tagName;
    return tagName;
}

void MediaDatabase::removeTagNameObject(std::string_view name)
{
    auto it = tagNameCache_.find(std::string(name));
    // Only cached names are deleted; an uncached name stays in the store.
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
    auto context = managedObjectContext();
    if (!context)
        return {};
    // The same name yields the same tag-name object, so tags with one name share it.
    auto tagName = tagNameObject(name, true);
    auto tag = context->insertNewObject(EntityTag);
    if (!tag)
        return {};
    tag->setToOne("name", tagName.get());
    // parentType names the relationship that holds the parent, such as "parentElement" or
    // "parentTag".
    if (parent && !parentType.empty())
        tag->setToOne(parentType, parent);
    return tag;
}

Ref<ManagedObject> MediaDatabase::tagOf(ManagedObject* parent, std::string_view parentType, std::string_view name,
                                       bool create)
{
    if (!parent)
        return {};
    auto tagName = tagNameObject(name, create);
    if (!tagName)
        return {};
    // Each of the parent's tags is checked by comparing its name object with the one found.
    for (const auto& tag : parent->toMany("tags"))
        if (tag->toOne("name") == tagName)
            return tag;
    if (!create)
        return {};
    // Creation looks the tag name up again, and the cache filled above answers it.
    return createTagWithName(name, parent, parentType);
}

std::optional<std::vector<Ref<ManagedObject>>> MediaDatabase::tagsOf(FileSystemItemMO* item, std::string_view name,
                                                                    bool create)
{
    // The item's tag called `name` groups the tags answered here; without it the answer is
    // nullopt.
    auto group = tagOf(item, "parentElement", name, create);
    if (!group)
        return std::nullopt;
    return group->toMany("tags");
}

void MediaDatabase::logObjects(const std::vector<Ref<ManagedObject>>& objects, std::string_view caption)
{
    bool first = true;
    for (const auto& object : objects) {
        auto item = dynamicRefCast<FileSystemItemMO>(object);
        if (!item)
            continue;
        // The caption is logged once, before the first item, and not at all when no object is an
        // item.
        if (first)
            ZovLog(vistel::format("-------%@------", std::string(caption)));
        first = false;
        ZovLog(item->name());
    }
}

} // namespace vistel
