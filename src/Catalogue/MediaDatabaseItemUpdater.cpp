// MediaDatabase: routing item requests to the updater threads, applying their results on the
// main thread (one per run-loop pass), and the item notifications.

#include "Catalogue/ChildEntry.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/IdleSave.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Exception.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Log.h"
#include "Platform/NotificationQueue.h"

namespace vistel {

using namespace updater;

namespace {

constexpr const char* kReload = "Reload";
const RunLoop::Modes kItemChangeModes = {NSEventTrackingRunLoopMode, NSDefaultRunLoopMode};
// Results are applied after the other performs of a pass.
constexpr unsigned kApplyOrder = 1000;

bool applyScheduled = false; // main thread only

// The identifier of the path's volume for the thread registry: a volume's reference number
// (negative), a camera's identifier read as a signed 16-bit number (1..32767).
std::optional<std::int16_t> updaterVolumeID(const std::string& path)
{
    Ref<ZovDeviceInfo> info = ZovVolumeManager::sharedVolumeManager().volumeInfoForPath(path);
    if (auto* volume = dynamic_cast<ZovVolumeInfo*>(info.get()))
        return volume->refNum();
    if (auto* camera = dynamic_cast<ZovImageCaptureDeviceInfo*>(info.get()))
        return static_cast<std::int16_t>(camera->icaObject() & 0xffffu);
    return std::nullopt;
}

// Starts a registered thread that is not running, on the catalogue's results queue; the
// queue's listener is registered once for the process.
void startUpdaterThread(MediaDatabaseUpdaterThread& thread)
{
    static const bool listening = [] {
        MediaDatabase::resultsQueue()->addDequeueNotificationListner(Ref<Object>(), [](const Value&) {
            if (MediaDatabase* database = MediaDatabase::defaultMediaDatabase())
                database->notifyResultsFromThreads();
        });
        return true;
    }();
    (void)listening;
    thread.setResultsQueue(MediaDatabase::resultsQueue());
    thread.startOnce();
}

// The refresh bit a result answers.
std::int32_t refreshBitOf(const Value& result)
{
    const std::string type = result[kType].toString();
    if (type == kTypeDecodeSmall)
        return FileSystemItemMO::RefreshDecodePending;
    if (type == kTypeFile && result[kNeedsHighQualityThumbnail].toBool())
        return FileSystemItemMO::RefreshHighQualityQueued;
    return FileSystemItemMO::RefreshQueued;
}

std::optional<std::string> optionalText(const Value& value)
{
    return value.isString() ? std::optional<std::string>(value.asString()) : std::nullopt;
}

// Whether a file name is decodable, asked once per run of one extension.
class DecodableByName {
public:
    bool operator()(std::string_view name)
    {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0)
            return RIReperesentation::isFileSystemItemDecodableByName(name, false);
        const std::string_view extension = name.substr(dot);
        if (!known_ || extension != extension_) {
            decodable_ = RIReperesentation::isFileSystemItemDecodableByName(name, false);
            extension_.assign(extension);
            known_ = true;
        }
        return decodable_;
    }

private:
    std::string extension_;
    bool known_ = false;
    bool decodable_ = false;
};

// Creates or updates the child of one entry of a listing slice.
void updateChildFromEntry(FileSystemItemMO* folder, const Value& dictionary, DecodableByName& decodableByName)
{
    using enum ChildEntry::Field;
    const ChildEntry entry(dictionary);
    const std::string name = entry[Name].toString();
    if (name.empty())
        return;
    const std::string type = entry[Type].toString();
    Ref<FileSystemItemMO> child = folder->childWithName(name);
    if (type.empty()) {
        // No attributes (the entry vanished or cannot be read): seen, and nothing more. It
        // is neither deleted (its tags and categories stay) nor created without a type.
        if (child)
            child->temporaryInvalidFlag = false;
        return;
    }
    if (child && child->entityName() != MediaDatabase::EntityVolume && child->entityName() != type) {
        folder->deleteChild(child.get(), true);
        child = nullptr;
    }
    const bool visible = entry[Visible].toString() == kVisibleYes;
    const bool isNew = !child;
    if (isNew)
        child = folder->createChildWithName(name, type, visible);
    if (!child)
        return;
    const bool isFolder = child->isFolder();
    child->temporaryInvalidFlag = false;
    // A new child waits to be filed into the parent's lists by what it is at the next read; an
    // existing one whose filed attributes change is filed again when the listing finishes.
    bool changed = false;

    const std::optional<std::string> displayName = optionalText(entry[DisplayName]);
    const std::string stored = child->displayName();
    if ((displayName || stored != child->name()) && displayName.value_or(child->name()) != stored) {
        child->setDisplayName(displayName);
        changed = true;
    }
    if (!child->valid()) {
        child->setValid(true);
        changed = true;
    }
    if (child->visible() != visible) {
        child->setVisible(visible);
        changed = true;
    }
    if (const bool writable = entry[IsWritable].toBool(); child->writable() != writable) {
        child->setWritable(writable);
        changed = true;
    }
    if (const bool locked = entry[IsLocked].toBool(); child->locked() != locked) {
        child->setLocked(locked);
        changed = true;
    }
    // The file's content may have changed: a file whose decode stopped the program is tried again.
    bool contentChanged = false;
    const auto creation = entry.date(CreationDate);
    if (creation && child->creationDate() != creation) {
        child->setCreationDate(creation);
        if (!isNew && !isFolder)
            child->resetAsChanged();
        contentChanged = true;
    }
    const auto modification = entry.date(ModificationDate);
    if (modification && child->modificationDate() != modification) {
        child->setModificationDate(modification);
        if (!isNew && !isFolder)
            child->resetAsChanged();
        contentChanged = true;
    }
    // Which file it is now (another one when it was saved by way of a new file renamed over it).
    if (const auto identity = entry.identity())
        child->setFileIdentity(identity);
    if (entry[IconData].isData() && child->iconData() != entry[IconData].asData()
        && (isFolder || (!child->hasCachedThumbnailData() && !child->hasCachedThumbnailLargeData()))) {
        child->setIconData(entry[IconData].asData());
        child->resetCachedIcon();
    }
    if (!isFolder) {
        if (entry[ThumbnailLargeData].isData() && child->thumbnailLargeData() != entry[ThumbnailLargeData].asData()) {
            child->setThumbnailLargeData(entry[ThumbnailLargeData].asData());
            child->resetCachedImage();
        }
        if (entry.contains(Size) && child->size() != entry[Size].toInt64()) {
            if (!isNew)
                child->resetAsChanged();
            child->setSize(entry[Size].toInt64());
            changed = true;
            contentChanged = true;
        }
        if (const auto kind = optionalText(entry[FileKind]); kind && child->userKind() != kind) {
            if (!isNew)
                child->resetAsChanged();
            child->setUserKind(kind);
        }
        if (const auto content = optionalText(entry[ContentKind]); content && child->type() != content) {
            if (!isNew)
                child->resetAsChanged();
            child->setType(content);
        }
        // A file that changed on disk is decoded again, whatever its decodes ended with (a
        // stored hold going is a change of the item).
        if (contentChanged) {
            changed = changed || child->decodeEnd() == CODEC_DECODE_STOPPED_DECODER;
            child->setDecodeEnd(CODEC_DECODE_DECODED);
        }
        if (isNew || changed || contentChanged) {
            // A FIFO, socket or device named like a picture is listed as a bare item (no
            // data), a link that leads off a removable volume as a link: neither is ever
            // decoded; nor is a file whose decode stopped the program. A file that changed on
            // disk is a picture again if its name says so, whatever its last decode found.
            const std::optional<std::string> type = child->type();
            const bool decodable = child->decodeEnd() != CODEC_DECODE_STOPPED_DECODER && decodableByName(name) && type != "public.item"
                && type != "public.symlink";
            if (child->decodable() != decodable) {
                child->setDecodable(decodable);
                changed = true;
            }
        }
    } else if (entry.contains(IsBundle) && entry[IsBundle].toBool() != child->bundle()) {
        child->setBundle(entry[IsBundle].toBool());
        changed = true;
    }
    if (changed && !isNew)
        child->temporaryCacheAttributesChangedFlag = true;
}

} // namespace

// --- routing ------------------------------------------------------------------------------------

Ref<ThreadSafeQueue> MediaDatabase::resultsQueue()
{
    static Ref<ThreadSafeQueue> queue = ThreadSafeQueue::create();
    return queue;
}

void MediaDatabase::enqueueRefresh(FileSystemItemMO* item, Value request)
{
    checkThread();
    if (!item)
        return;
    const std::string path = item->fullPath();
    Ref<MediaDatabaseUpdaterThread> thread = item->isFolder() ? Ref<MediaDatabaseUpdaterThread>(folderUpdaterThreadForPath(path))
                                                              : fileUpdaterThreadForPath(path);
    // A folder that was refreshed once is watched from then on (camera paths never are).
    if (item->isFolder())
        FNSubscribeFileObserver::sharedFileObserver().addPath(path);
    if (request.isNull())
        return;
    if (thread) {
        thread->addRequest(std::move(request));
        return;
    }
    // Nobody will answer: the bits the request set are cleared at once.
    ZovLog("MediaDatabase::enqueueRefresh no updater thread for " + path);
    item->removeRefreshStatus(refreshBitOf(request));
}

void MediaDatabase::refreshWrittenItem(FileSystemItemMO* item)
{
    checkThread();
    if (!item)
        return;
    Value request = item->createUpdateRequest();
    // Without a stored identifier no result could clear the bit again.
    if (!request.contains(kID))
        return;
    request.set(kFileSystemChanged, Value(true));
    item->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
    enqueueRefresh(item, std::move(request));
}

void MediaDatabase::refreshWrittenEntries(FileSystemItemMO* folder, const std::vector<std::string>& names)
{
    checkThread();
    if (!folder || !folder->isFolder())
        return;
    Value request = folder->createUpdateRequest();
    if (!request.contains(kID))
        return;
    Value::ArrayType list;
    list.reserve(names.size());
    for (const std::string& name : names)
        list.emplace_back(name);
    request.set(kType, Value(kTypeFolderEntries));
    request.set(kNames, Value(std::move(list)));
    request.set(kFileSystemChanged, Value(true));
    if (Value movedIn = movedInto(*folder, names); !movedIn.isNull())
        request.set(kMovedIn, std::move(movedIn));
    // Pending while its entries are looked at, as during a listing: a view that shows the folder
    // shows the change that ends it at once (a folder pending already keeps its mark's owner).
    if (folder->refreshStatus() != kRefreshStatusNotVerified && !folder->hasPendingRefreshStatusRequests()) {
        folder->appendRefreshStatus(FileSystemItemMO::RefreshQueued);
        request.set(kMarkedPending, Value(true));
    }
    enqueueRefresh(folder, std::move(request));
}

Ref<MDFolderUpdaterThread> MediaDatabase::folderUpdaterThreadForPath(const std::string& path)
{
    checkThread();
    const std::optional<std::int16_t> id = updaterVolumeID(path);
    if (!id)
        return {};
    Ref<MDFolderUpdaterThread> thread = MDFolderUpdaterThread::targetObjectWithID(*id);
    startUpdaterThread(*thread);
    return thread;
}

Ref<MediaDatabaseUpdaterThread> MediaDatabase::fileUpdaterThreadForPath(const std::string& path)
{
    checkThread();
    Ref<MDItemUpdaterThread> thread = MDItemUpdaterThread::targetObjectWithID(updaterVolumeID(path).value_or(0));
    startUpdaterThread(*thread);
    return thread;
}

void MediaDatabase::stopJobs()
{
    checkThread();
    stopUpdaterThreads();
    applying_ = Value();
    finishingChildren_.clear();
    plannedMoves_.reset();
    pendingMoves_.clear();
    childrenByInode_.reset();
}

void MediaDatabase::stopUpdaterThreads()
{
    MediaDatabaseUpdaterThread::stopAllThreads();
    resultsQueue()->clear();
}

// --- applying results ---------------------------------------------------------------------------------

void MediaDatabase::notifyResultsFromThreads()
{
    checkThread();
    if (applyScheduled)
        return;
    applyScheduled = true;
    RunLoop::main()->perform(
        [] {
            applyScheduled = false;
            if (MediaDatabase* database = MediaDatabase::defaultMediaDatabase())
                database->applyNextResult();
        },
        kItemChangeModes, kApplyOrder);
}

void MediaDatabase::applyNextResult()
{
    Ref<MediaDatabase> keep(this);
    // A pass that already ran as long as a part (another bounded part before it: a part of a
    // folder's first read, a tick) leaves the part, or the save, to the next pass, which is
    // then this one's: parts of several kinds take turns instead of piling up in one pass.
    if (!RunLoop::current()->mayRunPart(&applyScheduled, applyPassDuration())) {
        notifyResultsFromThreads();
        return;
    }
    if (saveDue_) {
        // The save a result made due has a pass of its own.
        saveDue_ = false;
        noteAndSaveChanges();
    } else {
        if (applying_.isNull()) {
            applying_ = resultsQueue()->tryDequeue(true);
            applyingFrom_ = 0;
        }
        if (!applying_.isNull()) {
            const auto deadline = RunLoop::Clock::now() + applyPassDuration();
            if (const std::optional<std::size_t> next = applyResult(applying_, applyingFrom_, deadline)) {
                applyingFrom_ = *next;
            } else {
                applying_ = Value();
                finishingChildren_.clear();
                plannedMoves_.reset();
                saveDue_ = manyChangesUnsaved();
            }
        }
    }
    if (saveDue_ || !applying_.isNull() || resultsQueue()->count() > 0)
        notifyResultsFromThreads();
}

void MediaDatabase::processResultFromThreads(const Value& result)
{
    checkThread();
    for (std::optional<std::size_t> next = 0; next;)
        next = applyResult(result, *next, RunLoop::TimePoint::max());
    noteAndSaveChanges();
}

void MediaDatabase::applyQueuedResults()
{
    checkThread();
    const auto applyWhole = [this](const Value& result, std::size_t from) {
        for (std::optional<std::size_t> next = from; next;)
            next = applyResult(result, *next, RunLoop::TimePoint::max());
    };
    if (!applying_.isNull())
        applyWhole(std::exchange(applying_, Value()), applyingFrom_);
    // Those queued now: results the threads add meanwhile wait, as they would for the next pass.
    for (std::size_t queued = resultsQueue()->count(); queued > 0; --queued) {
        const Value result = resultsQueue()->tryDequeue(true);
        if (result.isNull())
            break;
        applyWhole(result, 0);
    }
}

std::optional<std::size_t> MediaDatabase::applyResult(const Value& result, std::size_t from, RunLoop::TimePoint deadline)
{
    try {
        const std::optional<store::ObjectID> id = ObjectIDReference::from(result);
        if (!id)
            return std::nullopt;
        Ref<FileSystemItemMO> item = objectExistingForID(*id);
        if (!item)
            return std::nullopt;
        const std::string type = result[kType].toString();
        if (type != kTypeDecodeSmall && result.contains(kPath) && result[kPath].asString() != item->fullPath()) {
            dropResultOfMovedItem(*item, result);
            return std::nullopt;
        }
        // What a listing of a watched folder nobody looks at changes calls for no save.
        const IdleSave::ListingNobodyLooksAt apart(*idleSave_, isListingNobodyLooksAt(result, *item));
        if (result[kFailed].toBool()) {
            // The job failed: nothing is known, only the pending bit goes.
            item->removeRefreshStatus(refreshBitOf(result));
        } else if (result[kStatus].toString() == kStatusFinished && result[kExists].toString() != kExistsYes) {
            updateItemDoesNotExist(item.get());
            if (item->refreshStatus() != kRefreshStatusNotVerified)
                item->removeRefreshStatus(refreshBitOf(result));
        } else if (type == kTypeFile) {
            updateFileItem(item.get(), result);
        } else if (type == kTypeFolder) {
            if (result[kStatus].toString() == kStatusFinished)
                item->setReadFailure(static_cast<std::int32_t>(result[kReadFailure].toInt64()));
            return updateFolderItem(item.get(), result[kObjects], result[kStatus].toString(), from, deadline);
        } else if (type == kTypeFolderEntries) {
            return updateFolderEntries(item.get(), result, from, deadline);
        } else if (type == kTypeDecodeSmall) {
            if (Ref<MultiImage> image = result[kThumbnailSmallImage].toObject<MultiImage>()) {
                item->setThumbnailImage(std::move(image));
                notifyFSItemThumbnailChanged(item.get());
            }
            item->removeRefreshStatus(FileSystemItemMO::RefreshDecodePending);
        } else {
            ZovLog("MediaDatabase::processResultFromThreads unknown result " + result.logDescription());
        }
        if (type != kTypeFolder)
            idleSave_->thumbnailWorkMayHaveEnded();
    } catch (const Exception& exception) {
        ErrorRecord error {"NSPOSIXErrorDomain", 0,
                           Value::dictionary({{"NSLocalizedFailureReason", Value(exception.reason())}}), {}};
        // A store that met damage fails its statements: the damage path tells.
        if (storeFoundDamaged())
            ZovLog("MediaDatabase::processResultFromThreads " + exception.reason());
        else
            PlatformApplication::presentError(error);
    }
    return std::nullopt;
}

std::optional<std::size_t> MediaDatabase::updateFolderItem(FileSystemItemMO* folder, const Value& children,
                                                           std::string_view status, std::size_t from,
                                                           RunLoop::TimePoint deadline)
{
    // A folder whose children were never read (a restart on a folder of 50,000 pictures)
    // reads them a part per pass first.
    if (!folder->areChildrenRead() && !folder->readChildrenPart())
        return from;
    // The children as stored (unsorted): a listing never builds the sorted child lists, it
    // only keeps those that views asked for up to date.
    if (status == kStatusStart) {
        for (const auto& child : folder->elements())
            child->temporaryInvalidFlag = true;
        childrenByInode_.reset();
        return std::nullopt;
    }
    if (status == kStatusFinished)
        return finishListing(folder, from, deadline);
    std::size_t next = from;
    if (children.isArray()) {
        // The clock is read every few entries: an entry costs some microseconds.
        constexpr std::size_t EntriesBetweenClockReads = 8;
        DecodableByName decodable;
        const Value::ArrayType& entries = children.asArray();
        while (next < entries.size()) {
            const Value& entry = entries[next++];
            // A file no item has may be one renamed: its item takes the name.
            if (!folder->childWithName(entry[kName].asString()))
                if (const Ref<FileSystemItemMO> renamed = itemOfListedFile(*folder, entry))
                    moveItem(renamed.get(), folder, entry[kName].asString());
            if (!entryAwaitsMove(*folder, entry))
                updateChildFromEntry(folder, entry, decodable);
            if ((next - from) % EntriesBetweenClockReads == 0 && next < entries.size() && RunLoop::Clock::now() >= deadline)
                break;
        }
        // Into the lists views asked for, a part's children at a time (not all of a tick's at
        // its rebuild).
        folder->fileWaitingChildren();
    }
    notifyFSItemChanged(folder, true);
    if (children.isArray() && next < children.asArray().size())
        return next;
    return std::nullopt;
}

std::optional<std::size_t> MediaDatabase::finishListing(FileSystemItemMO* folder, std::size_t from,
                                                        RunLoop::TimePoint deadline)
{
    // The children gone or changed are filed again, the children as they were when the end came
    // walked a part per pass (a folder of 50,000 emptied on disk loses them all); the folder's
    // one notice below tells about all of them.
    if (from == 0)
        finishingChildren_ = folder->elements();
    constexpr std::size_t ChildrenBetweenClockReads = 64;
    for (std::size_t next = from; next < finishingChildren_.size();) {
        const Ref<FileSystemItemMO>& child = finishingChildren_[next++];
        if (child->temporaryInvalidFlag) {
            child->temporaryInvalidFlag = false;
            if (child->valid() && child->parent().get() == folder)
                fileItemChange(*folder, child.get(), true);
        } else if (child->temporaryCacheAttributesChangedFlag) {
            child->temporaryCacheAttributesChangedFlag = false;
            if (child->parent().get() == folder)
                fileItemChange(*folder, child.get(), false);
        }
        if ((next - from) % ChildrenBetweenClockReads == 0 && next < finishingChildren_.size()
            && RunLoop::Clock::now() >= deadline)
            return next;
    }
    finishingChildren_.clear();
    childrenByInode_.reset();
    // What it read settles the moves into the folder it did not apply: they wait no more.
    std::erase_if(pendingMoves_, [folder](const auto& pending) { return pending.first.first == folder->rowID(); });
    notifyFSItemChanged(folder, true);
    if (folder->refreshStatus() != kRefreshStatusNotVerified)
        folder->removeRefreshStatus(FileSystemItemMO::RefreshQueued);
    return std::nullopt;
}

std::optional<std::size_t> MediaDatabase::updateFolderEntries(FileSystemItemMO* folder, const Value& result,
                                                              std::size_t from, RunLoop::TimePoint deadline)
{
    if (!folder->isFolder())
        return std::nullopt;
    if (!folder->areChildrenRead() && !folder->readChildrenPart())
        return from;
    // Parts as a listing's: a first one that tells of the change while the folder is pending,
    // the entries (`from` 1 ... n), then the end. Each entry is a child made or brought up to
    // date and, when what it is filed by changed, filed again at once: no listing's end comes
    // to do it.
    const Value::ArrayType& entries = result[kObjects].asArray();
    if (from == 0) {
        // The entries the watcher saw take their names, with their items, before anything else,
        // in passes of their own.
        if (!applyMovesInto(*folder, result, deadline))
            return 0;
        notifyFSItemChanged(folder, true);
        return 1;
    }
    if (from <= entries.size()) {
        constexpr std::size_t EntriesBetweenClockReads = 8;
        DecodableByName decodable;
        std::size_t next = from - 1;
        while (next < entries.size()) {
            const Value& entry = entries[next++];
            if (entryAwaitsMove(*folder, entry))
                continue;
            updateChildFromEntry(folder, entry, decodable);
            if (Ref<FileSystemItemMO> child = folder->childWithName(entry[kName].toString());
                child && child->temporaryCacheAttributesChangedFlag && child->parent().get() == folder) {
                child->temporaryCacheAttributesChangedFlag = false;
                fileItemChange(*folder, child.get(), false);
            }
            if ((next + 1 - from) % EntriesBetweenClockReads == 0 && RunLoop::Clock::now() >= deadline)
                break;
        }
        folder->fileWaitingChildren();
        notifyFSItemChanged(folder, true);
        return next + 1;
    }
    // Gone: kept, not valid, with its tags, as a listing that no longer finds it leaves it.
    for (const Value& name : result[kGone].asArray())
        if (Ref<FileSystemItemMO> child = folder->childWithName(name.toString());
            child && child->valid() && child->parent().get() == folder)
            fileItemChange(*folder, child.get(), true);
    if (result[kMarkedPending].toBool() && folder->refreshStatus() != kRefreshStatusNotVerified)
        folder->removeRefreshStatus(FileSystemItemMO::RefreshQueued);
    notifyFSItemChanged(folder, true);
    return std::nullopt;
}

void MediaDatabase::dropResultOfMovedItem(FileSystemItemMO& item, const Value& result)
{
    const std::string type = result[kType].toString();
    const bool jobEnds = type == kTypeFile || result[kStatus].toString() == kStatusFinished || result[kFailed].toBool()
        || (type == kTypeFolderEntries && result[kMarkedPending].toBool());
    if (!jobEnds)
        return;
    if (item.refreshStatus() != kRefreshStatusNotVerified)
        item.removeRefreshStatus(refreshBitOf(result));
    // A folder is listed again where it is now when it is next looked at; a file asks again for
    // what it lacks when it is next drawn.
    if (item.isFolder())
        item.resetAsChanged();
}

bool MediaDatabase::isLookedAt(FileSystemItemMO& folder)
{
    // The views that show a folder's contents observe that folder (and so does a path updater
    // waiting for its listing); the sidebar observes every item, none in particular.
    return NotificationCenter::defaultCenter().hasObserverOf("MDFolderChangedReload", &folder);
}

bool MediaDatabase::isListingNobodyLooksAt(const Value& result, FileSystemItemMO& item)
{
    const std::string type = result[kType].toString();
    return result[kFileSystemChanged].toBool() && (type == kTypeFolder || type == kTypeFolderEntries) && item.isFolder()
        && !isLookedAt(item);
}

void MediaDatabase::updateFileItem(FileSystemItemMO* file, const Value& result)
{
    checkThread();
    const std::int32_t bit = refreshBitOf(result);
    bool changed = false;
    // How the decode ended may hold the file back (FileSystemItemMO::noteDecodeEnd): a decode
    // apart that stopped its decoder, or decoders killed from outside, which tell nothing of the
    // file: it stays a picture. A result that decoded nothing tells nothing, as a cancel.
    const CodecDecodeKind end =
        result.contains(kDecodeEnd) ? CodecDecodeKind(result[kDecodeEnd].toInt64()) : CODEC_DECODE_CANCELLED;
    const CodecDecodeKind heldBefore = file->decodeEnd();
    file->noteDecodeEnd(end);
    if (const CodecDecodeKind held = file->decodeEnd(); held != heldBefore) {
        changed = true;
        if (held == CODEC_DECODE_STOPPED_DECODER) {
            updateItemChanged(file); // no longer decodable
            ZovLog("MediaDatabase: the program stopped while it decoded " + file->fullPath() + ", and decoded apart "
                   + result[kDecodeFailure].toString() + "; it is not decoded again until it changes or is tried again");
        } else if (held == CODEC_DECODE_KILLED_FROM_OUTSIDE) {
            ZovLog("MediaDatabase: the decoders of " + file->fullPath() + " were killed from outside again ("
                   + result[kDecodeFailure].toString() + "); it is shown, and decoded when it changes, is tried again, or at the next start");
        }
    }
    if (result.contains(kIsDecodable) && result[kIsDecodable].toBool() != file->decodable()) {
        file->setDecodable(result[kIsDecodable].toBool());
        updateItemChanged(file);
        changed = true;
    }
    // A session in memory keeps no stored thumbnails: each would stay in memory to the end of the
    // session (some 8 KB a picture). The pictures held while shown are kept as in any session,
    // and one shown again is decoded again.
    if (result[kThumbnailLargeData].isData() && !sessionInMemory_) {
        file->setThumbnailLargeData(result[kThumbnailLargeData].asData());
        if (file->hasCachedIconData())
            file->setIconData(std::nullopt);
        file->resetCachedIcon();
        changed = true;
    }
    if (Ref<MultiImage> image = result[kThumbnailLargeImage].toObject<MultiImage>()) {
        file->setThumbnailImageLarge(std::move(image));
        changed = true;
    }
    if (Ref<MultiImage> image = result[kThumbnailSmallImage].toObject<MultiImage>()) {
        file->setThumbnailImage(std::move(image));
        notifyFSItemThumbnailChanged(file);
        changed = true;
    }
    const Value& metadata = result[kPageMetadata];
    if (metadata.isDictionary()) {
        // Top-level facts into "{RootPageMetadata}", each dictionary into the group of its name.
        std::vector<std::string> rootNames;
        std::vector<Value> rootValues;
        for (const auto& [key, value] : metadata.asDictionary()) {
            if (value.isDictionary()) {
                std::vector<std::string> names;
                std::vector<Value> values;
                for (const auto& [name, item] : value.asDictionary()) {
                    names.push_back(name);
                    values.push_back(item);
                }
                file->setAttributesValues(values, names, key, true);
            } else {
                rootNames.push_back(key);
                rootValues.push_back(value);
            }
        }
        file->setAttributesValues(rootValues, rootNames, kTagRootPageMetadata, true);
        changed = true;
    }
    if (file->refreshStatus() != kRefreshStatusNotVerified)
        file->removeRefreshStatus(bit);
    // A picture that got its first thumbnail gets its stored one next, in the background,
    // whether or not it is drawn again.
    if (bit == FileSystemItemMO::RefreshQueued && result[kThumbnailSmallImage].isObject() && file->refreshStatus() == 0)
        file->enqueueStoredThumbnail();
    // The one place that asks again for a file whose decoder was killed from outside: once, in
    // the background, unless it is held now or another decode of it is under way (whose end
    // counts as that once more).
    else if (end == CODEC_DECODE_KILLED_FROM_OUTSIDE && !file->isDecodeHeld() && !file->hasPendingRefreshStatusRequests())
        file->enqueueStoredThumbnail();
    if (changed)
        notifyFSItemChanged(file, false);
}

bool MediaDatabase::fileItemChange(FileSystemItemMO& parent, FileSystemItemMO* item, bool gone)
{
    checkThread();
    // Gone: not valid, but kept with its tags, ratings and categories.
    if (gone)
        parent.deleteChild(item, false);
    else
        parent.updateObjectInCache(item);
    if (parent.uuid() == VolumesFolderUUID) {
        // A volume item: the volume list changes, nobody watches the hidden folder.
        resetVolumes();
        notifyFSItemChanged(nullptr, false);
        return false;
    }
    if (gone && item->isFolder())
        FNSubscribeFileObserver::sharedFileObserver().removePath(item->fullPath());
    return true;
}

void MediaDatabase::updateItemDoesNotExist(FileSystemItemMO* item)
{
    checkThread();
    if (Ref<FileSystemItemMO> parent = item->parent(); parent && fileItemChange(*parent, item, true))
        notifyFSItemChanged(parent.get(), true);
}

void MediaDatabase::updateItemChanged(FileSystemItemMO* item)
{
    checkThread();
    if (Ref<FileSystemItemMO> parent = item->parent(); parent && fileItemChange(*parent, item, false))
        notifyFSItemChanged(parent.get(), true);
}

// --- notifications -------------------------------------------------------------------------------------

void MediaDatabase::notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren)
{
    checkThread();
    std::string name = "MDFileChanged";
    if (item && item->isFolder())
        name = reloadChildren ? "MDFolderChangedReload" : "MDFolderChanged";
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {std::move(name), Ref<Object>(item), Value::dictionary({{kReload, Value(reloadChildren)}})},
        PostingStyle::NSPostASAP, NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender, kItemChangeModes);
}

void MediaDatabase::notifyFSItemThumbnailChanged(FileSystemItemMO* item)
{
    checkThread();
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {"MDFileThumbnailChanged", Ref<Object>(item), Value::dictionary({{kReload, Value(false)}})},
        PostingStyle::NSPostASAP, NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender, kItemChangeModes);
}

namespace {

void dispatchItemChange(IFSItemChangedNotification* observer, const Notification& notification)
{
    observer->notifyFSItemChanged(dynamic_cast<FileSystemItemMO*>(notification.object.get()),
                                  notification.userInfo[kReload].toBool(false));
}

} // namespace

void MediaDatabase::addItemUpdateObserver(IFSItemChangedNotification* observer, FileSystemItemMO* item)
{
    checkThread();
    if (!observer)
        throw Exception("WrongObjectType", "Object does not conform to IFSItemChangedNotification protocol");
    NotificationCenter& center = NotificationCenter::defaultCenter();
    auto callback = [observer](const Notification& n) { dispatchItemChange(observer, n); };
    center.addObserver(observer, callback, "MDFileChanged", nullptr);
    center.addObserver(observer, callback, "MDFolderChanged", item);
    center.addObserver(observer, callback, "MDFolderChangedReload", item);
}

void MediaDatabase::removeItemUpdateObserver(IFSItemChangedNotification* observer, FileSystemItemMO* item)
{
    checkThread();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(observer, "MDFileChanged", nullptr);
    center.removeObserver(observer, "MDFolderChanged", item);
    center.removeObserver(observer, "MDFolderChangedReload", item);
}

void MediaDatabase::addThumbnailUpdateObserver(IFSItemThumbnailChangedNotification* observer, FileSystemItemMO* item)
{
    checkThread();
    if (!observer)
        throw Exception("WrongObjectType", "Object does not conform to IFSItemChangedNotification protocol");
    NotificationCenter::defaultCenter().addObserver(
        observer,
        [observer](const Notification& n) {
            observer->notifyFSItemThumbnailChanged(dynamic_cast<FileSystemItemMO*>(n.object.get()));
        },
        "MDFileThumbnailChanged", item);
}

void MediaDatabase::removeThumbnailUpdateObserver(IFSItemThumbnailChangedNotification* observer, FileSystemItemMO* item)
{
    checkThread();
    NotificationCenter::defaultCenter().removeObserver(observer, "MDFileThumbnailChanged", item);
}

} // namespace vistel
