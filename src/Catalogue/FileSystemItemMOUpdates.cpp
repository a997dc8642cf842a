// FileSystemItemMO: the refresh-status word, the requests an item sends to the updater
// threads, its stored pictures and its decoded thumbnails.

#include <atomic>
#include <unordered_set>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/ThumbnailWork.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/Icons/NSImageExtention.h"
#include "Platform/Log.h"

namespace vistel {

using namespace updater;

namespace {

// This is the process-wide major priority counter. newMajorPrioritySlice advances it, and requests
// take its current value as the major part of their priority.
std::atomic<std::int32_t> majorPrioritySlice {0};

} // namespace

// These are items whose refresh word has pending request bits. Set membership lets
// noteRequestsQueued begin or end thumbnail work only on a real change for that item.
std::unordered_set<FileSystemItemMO*>& FileSystemItemMO::itemsWithRequests()
{
    static std::unordered_set<FileSystemItemMO*> items; // main thread only
    return items;
}

// These are items whose decode was held after kills from outside and that may still retry;
// filesWithDecodeHeld reads this set.
std::unordered_set<FileSystemItemMO*>& FileSystemItemMO::itemsWithDecodeHeld()
{
    static std::unordered_set<FileSystemItemMO*> items; // main thread only
    return items;
}

FileSystemItemMO::~FileSystemItemMO()
{
    // The item leaves the held set, the request set (counting its thumbnail work out) and the
    // cache releaser before it goes, so none of them keeps a pointer to it.
    itemsWithDecodeHeld().erase(this);
    if (hasPendingRefreshStatusRequests())
        noteRequestsQueued(false);
    removeFromCacheReleaser();
}

void FileSystemItemMO::storeRefreshStatus(std::int32_t status)
{
    // Every write of the word goes through here, so a switch between having and not having pending
    // requests is reported exactly once. A write that keeps the pending state reports nothing.
    const bool was = hasPendingRefreshStatusRequests();
    refreshStatus_ = status;
    if (const bool is = hasPendingRefreshStatusRequests(); is != was)
        noteRequestsQueued(is);
}

void FileSystemItemMO::noteRequestsQueued(bool queued)
{
    // A file's requests are thumbnail work, counted as the set changes: an item its catalogue
    // forgot (forgetRequestsOf) is not counted out twice.
    const bool changed = queued ? itemsWithRequests().insert(this).second : itemsWithRequests().erase(this) > 0;
    // Folders are tracked in the set but are never counted as thumbnail work.
    if (!changed || isFolder())
        return;
    if (queued)
        ThumbnailWork::begin();
    else
        ThumbnailWork::end();
}

void FileSystemItemMO::forgetRequestsOf(const store::ManagedObjectContext& context)
{
    // Every item of the given context is dropped and each file's work is ended here. A later
    // noteRequestsQueued(false) or destructor for such an item then finds it absent and does not
    // end its work again.
    std::erase_if(itemsWithRequests(), [&context](FileSystemItemMO* item) {
        if (item->managedObjectContext() != &context)
            return false;
        if (!item->isFolder())
            ThumbnailWork::end();
        return true;
    });
}

// --- refresh status ------------------------------------------------------------------------------

void FileSystemItemMO::appendRefreshStatus(std::int32_t bits)
{
    // The not-verified value is a whole-word state, not a bit, so it is replaced by 0 before bits
    // are added. Queuing a refresh also clears the changed bit: a word holding only
    // kRefreshStatusChanged becomes just RefreshQueued.
    std::int32_t status = refreshStatus_ == kRefreshStatusNotVerified ? 0 : refreshStatus_;
    if (bits & RefreshQueued)
        status &= ~kRefreshStatusChanged;
    storeRefreshStatus(status | bits);
}

void FileSystemItemMO::removeRefreshStatus(std::int32_t bits)
{
    if (refreshStatus_ == kRefreshStatusNotVerified) {
        // Nothing was queued for an item that is not verified: clearing bits would turn the
        // word into "verified" with nothing known.
        ZovLog("FileSystemItemMO::removeRefreshStatus on an item that is not verified " + name());
        return;
    }
    storeRefreshStatus(refreshStatus_ & ~bits);
}

bool FileSystemItemMO::hasRefreshStatus(std::int32_t bits) const
{
    // 0 and the not-verified value are tested by equality. Any other mask is true when any one of
    // its bits is set.
    if (bits == 0 || bits == kRefreshStatusNotVerified)
        return refreshStatus_ == bits;
    return (refreshStatus_ & bits) != 0;
}

void FileSystemItemMO::resetAsChanged()
{
    // Both stored thumbnail holders are unlinked and deleted, and the decoded images dropped, so
    // the next refresh rebuilds them. The changed bit is then added without touching the other
    // bits.
    for (const char* holder : {"thumbnail", "thumbnailLarge"})
        if (Ref<store::ManagedObject> object = toOne(holder)) {
            setToOne(holder, nullptr);
            if (auto* context = managedObjectContext())
                context->deleteObject(object.get());
        }
    resetCachedImage();
    storeRefreshStatus(refreshStatus_ | kRefreshStatusChanged);
}

CodecDecodeKind FileSystemItemMO::decodeEnd() const
{
    // A stopped decoder takes precedence. A kill is reported only once the kill count has reached
    // DecodersKilledToHold.
    if (flagFor(FlagDecodeStopped))
        return CODEC_DECODE_STOPPED_DECODER;
    return decodersKilledFromOutside_ >= DecodersKilledToHold ? CODEC_DECODE_KILLED_FROM_OUTSIDE : CODEC_DECODE_DECODED;
}

void FileSystemItemMO::setDecodeEnd(CodecDecodeKind end)
{
    // Recording a kill jumps the count straight to the hold threshold, and any other end clears
    // it. A stopped decoder also marks the item not decodable, which sendStoredThumbnailRequest
    // checks.
    decodersKilledFromOutside_ = end == CODEC_DECODE_KILLED_FROM_OUTSIDE ? DecodersKilledToHold : 0;
    setFlag(end == CODEC_DECODE_STOPPED_DECODER, FlagDecodeStopped);
    if (end == CODEC_DECODE_STOPPED_DECODER)
        setDecodable(false);
}

void FileSystemItemMO::noteDecodeEnd(CodecDecodeKind end)
{
    // A cancelled decode leaves the recorded state as it was. A kill from outside adds one to the
    // count only while the item is not already held, then refreshes its place in the held set.
    if (end == CODEC_DECODE_CANCELLED)
        return;
    if (end != CODEC_DECODE_KILLED_FROM_OUTSIDE) {
        setDecodeEnd(end);
    } else if (!isDecodeHeld()) {
        ++decodersKilledFromOutside_;
        noteDecodeHeld();
    }
}

void FileSystemItemMO::noteDecodeHeld()
{
    // The held set keeps only items that may retry. The emptiness check just skips an erase that
    // could find nothing.
    if (mayRetryDecoding())
        itemsWithDecodeHeld().insert(this);
    else if (!itemsWithDecodeHeld().empty())
        itemsWithDecodeHeld().erase(this);
}

std::vector<Ref<FileSystemItemMO>> FileSystemItemMO::filesWithDecodeHeld()
{
    std::vector<Ref<FileSystemItemMO>> files;
    files.reserve(itemsWithDecodeHeld().size());
    // This is checked again at read time, because an item's flags can change after it was added.
    for (FileSystemItemMO* item : itemsWithDecodeHeld())
        if (item->mayRetryDecoding()) // a fault's flags were let go meanwhile
            files.emplace_back(item);
    return files;
}

void FileSystemItemMO::retryDecoding()
{
    // This clears the held state and marks the item decodable again. If the item belongs to a
    // catalogue, it is reported changed, and a thumbnail request is queued unless one is already
    // pending.
    if (!mayRetryDecoding())
        return;
    setDecodeEnd(CODEC_DECODE_DECODED);
    setDecodable(true);
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return;
    database->updateItemChanged(this);
    if (!hasPendingRefreshStatusRequests())
        enqueueThumbnailImageRequest(std::nullopt);
}

std::int32_t FileSystemItemMO::newMajorPrioritySlice()
{
    // Pre-increment returns the new value, so the first slice handed out is 1 while the counter
    // starts at 0.
    return ++majorPrioritySlice;
}

std::int32_t FileSystemItemMO::currentMajorPrioritySlice()
{
    return majorPrioritySlice.load();
}

// --- requests ----------------------------------------------------------------------------------------

Value FileSystemItemMO::createUpdateRequest()
{
    // Every request carries a type and path. The ID is added only once the item has a row (nonzero
    // rowID), dates only when known, and a byte size only for files.
    Value request = Value::dictionary({{kType, Value(isFolder() ? kTypeFolder : kTypeFile)}});
    request.set(kPath, Value(fullPath()));
    if (rowID() != 0)
        request.set(kID, Value(ObjectIDReference::create(permanentObjectID())));
    if (auto date = creationDate())
        request.set(kCreationDate, Value(*date));
    if (auto date = modificationDate())
        request.set(kModificationDate, Value(*date));
    if (!isFolder())
        if (auto bytes = size())
            request.set(kSize, Value(static_cast<long long>(*bytes)));
    return request;
}

void FileSystemItemMO::enqueueRefresh()
{
    if (hasPendingRefreshStatusRequests())
        return;
    // Nothing is sent while earlier requests are pending. The word is read before queuing, because
    // queuing changes it. A file whose word was 0 (verified with no bits) then also gets a
    // stored-thumbnail request.
    const std::int32_t status = refreshStatus_;
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return;
    // A folder gets a plain refresh request marked RefreshQueued, and only when it needs one.
    // Files go through the thumbnail requests below.
    if (isFolder()) {
        if (!needsRefresh())
            return;
        appendRefreshStatus(RefreshQueued);
        database->enqueueRefresh(this, createUpdateRequest());
        return;
    }
    if (needsRefresh())
        enqueueThumbnailImageRequest(std::nullopt);
    if (status == 0)
        enqueueStoredThumbnail();
}

void FileSystemItemMO::enqueueStoredThumbnail()
{
    // This is skipped while a high-quality request is already queued.
    if (!hasRefreshStatus(RefreshHighQualityQueued))
        sendStoredThumbnailRequest();
}

bool FileSystemItemMO::enqueueBackgroundThumbnail()
{
    // A not-verified word has no pending bit: its first request verifies the file too.
    return !hasPendingRefreshStatusRequests() && sendStoredThumbnailRequest();
}

std::vector<bool> FileSystemItemMO::haveCachedThumbnailLargeData(const std::vector<const FileSystemItemMO*>& items)
{
    // Files of the first context met are asked in one batch. Files of any other context are asked
    // one at a time, and folders and items without a context stay false. For items A (context 1),
    // B (folder) and C (context 2), A joins the batch, B stays false and C asks on its own.
    std::vector<bool> have(items.size(), false);
    // Asked per context: the items of one list belong to one catalogue.
    std::vector<const store::ManagedObject*> files;
    std::vector<std::size_t> at;
    store::ManagedObjectContext* context = nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->isFolder() || !items[i]->managedObjectContext())
            continue;
        if (context && items[i]->managedObjectContext() != context) {
            have[i] = items[i]->hasCachedThumbnailLargeData();
            continue;
        }
        context = items[i]->managedObjectContext();
        files.push_back(items[i]);
        at.push_back(i);
    }
    if (context) {
        // stored is indexed like files, and at maps each batch position back to its place in
        // items.
        const std::vector<bool> stored = context->haveToOne(files, "thumbnailLarge");
        for (std::size_t i = 0; i < at.size(); ++i)
            have[at[i]] = stored[i];
    }
    return have;
}

bool FileSystemItemMO::sendStoredThumbnailRequest()
{
    MediaDatabase* database = mediaDatabase();
    // Nothing is sent for folders, for undecodable or held files, or when a large thumbnail is
    // already stored. When sent, the high-quality bit is set and the request asks for both
    // thumbnail kinds with a major priority of -1.
    if (!database || isFolder() || !decodable() || isDecodeHeld() || hasCachedThumbnailLargeData())
        return false;
    appendRefreshStatus(RefreshHighQualityQueued);
    Value request = createUpdateRequest();
    request.set(kNeedsThumbnail, Value(true));
    request.set(kNeedsHighQualityThumbnail, Value(true));
    priority::setToRequest(priority::valueFromMinorAndMajor(refreshingPriority(), -1), request);
    database->enqueueRefresh(this, std::move(request));
    return true;
}

void FileSystemItemMO::enqueueThumbnailImageRequest(std::optional<float> size)
{
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return;
    appendRefreshStatus(RefreshQueued);
    Value request = createUpdateRequest();
    // When a large thumbnail is stored and no small image is decoded yet, its bytes go as the
    // small-thumbnail data instead of asking for a new thumbnail. A held or symlink item asks for
    // neither, so the file is only checked.
    std::optional<Value::Bytes> large = hasCachedThumbnailLargeData() && !cachedSmallImage_ ? thumbnailLargeData()
                                                                                            : std::nullopt;
    if (large && !large->empty())
        request.set(kThumbnailSmallData, Value(std::move(*large)));
    else if (!isDecodeHeld() && type() != "public.symlink") // else the file is only checked
        request.set(kNeedsThumbnail, Value(true));
    // The size, when given, is the longer display side passed by optimizeSmallThumbnailForSize.
    if (size)
        request.set(kImageSize, Value(static_cast<double>(*size)));
    priority::setToRequest(priority::valueFromMinorAndMajor(refreshingPriority(), currentMajorPrioritySlice()), request);
    database->enqueueRefresh(this, std::move(request));
}

void FileSystemItemMO::optimizeSmallThumbnailForSize(ItemSize size)
{
    // Nothing is done for folders, unverified items, or while a refresh is queued. Without a
    // stored large thumbnail, a full request goes out sized by the longer side, so 200x150 asks
    // for 200.
    if (isFolder() || refreshStatus_ == kRefreshStatusNotVerified || hasRefreshStatus(RefreshQueued))
        return;
    if (!hasCachedThumbnailLargeData()) {
        enqueueThumbnailImageRequest(size.width >= size.height ? size.width : size.height);
        return;
    }
    // One decode at a time: a further call waits for the answer to the pending one.
    if (hasRefreshStatus(RefreshDecodePending) || rowID() == 0)
        return;
    MediaDatabase* database = mediaDatabase();
    const std::optional<Value::Bytes> large = thumbnailLargeData();
    if (!database || !large || large->empty())
        return;
    // The pending-decode bit set here is what blocks further decode requests until it is removed.
    appendRefreshStatus(RefreshDecodePending);
    Value request = Value::dictionary({{kType, Value(kTypeDecodeSmall)},
                                       {kID, Value(ObjectIDReference::create(permanentObjectID()))},
                                       {kSize, Value::array({Value(double(size.width)), Value(double(size.height))})},
                                       {kThumbnailLargeData, Value(*large)},
                                       {kPath, Value(fullPath())}});
    priority::setToRequest(priority::valueFromMinorAndMajor(refreshingPriority(), currentMajorPrioritySlice()), request);
    database->enqueueRefresh(this, std::move(request));
}

void FileSystemItemMO::enqueueReorderRequest()
{
    // Only a file with pending requests and a stored row is reprioritised. The request carries the
    // largest minor and major values as its own priority, and kNewPriority carries the item's
    // current priority.
    if (isFolder() || !hasPendingRefreshStatusRequests() || rowID() == 0)
        return;
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return;
    Value request = Value::dictionary({{kType, Value(kTypeChangePriority)},
                                       {kPath, Value(fullPath())},
                                       {kID, Value(ObjectIDReference::create(permanentObjectID()))}});
    priority::setToRequest(priority::valueFromMinorAndMajor(0x7fffffff, 0x7fffffff), request);
    request.set(kNewPriority, Value(static_cast<long long>(
                                  priority::valueFromMinorAndMajor(refreshingPriority(), currentMajorPrioritySlice()))));
    database->enqueueRefresh(this, std::move(request));
}

// --- stored pictures -----------------------------------------------------------------------------------

std::optional<Value::Bytes> FileSystemItemMO::holderData(std::string_view relationship) const
{
    Ref<store::ManagedObject> holder = toOne(relationship);
    // A missing holder, or one whose imageData is not data, reads as no data.
    if (!holder)
        return std::nullopt;
    const Value data = holder->valueForKey("imageData");
    if (!data.isData())
        return std::nullopt;
    return data.asData();
}

void FileSystemItemMO::setHolderData(std::string_view relationship, std::string_view entity,
                                     const std::optional<Value::Bytes>& data)
{
    Ref<store::ManagedObject> holder = toOne(relationship);
    // Clearing data on an item without a holder creates nothing. A holder is made only for real
    // data in a context, and clearing keeps the holder with a null imageData.
    if (!holder) {
        auto* context = managedObjectContext();
        if (!data || !context)
            return;
        holder = context->insertNewObject(entity);
        holder->setToOne("parent", this);
    }
    holder->setValueForKey(data ? Value(*data) : Value(), "imageData");
}

// --- decoded thumbnails and the object cache -------------------------------------------------------------

Ref<MultiImage> FileSystemItemMO::heldImage(Ref<MultiImage> FileSystemItemMO::*field, bool used)
{
    // Reading a file's image for use also asks for a refresh; enqueueRefresh skips it while
    // requests are pending. The setters pass false, so storing an image never queues one. A
    // non-null image registers the item with the shared cache releaser.
    if (!isFolder() && used)
        enqueueRefresh();
    if (this->*field)
        addToCacheReleaser();
    return this->*field;
}

Ref<MultiImage> FileSystemItemMO::thumbnailImage()
{
    return heldImage(&FileSystemItemMO::cachedSmallImage_, true);
}

Ref<MultiImage> FileSystemItemMO::thumbnailImageLarge()
{
    return heldImage(&FileSystemItemMO::cachedLargeImage_, true);
}

void FileSystemItemMO::setThumbnailImage(Ref<MultiImage> image)
{
    cachedSmallImage_ = std::move(image);
    heldImage(&FileSystemItemMO::cachedSmallImage_, false);
}

void FileSystemItemMO::setThumbnailImageLarge(Ref<MultiImage> image)
{
    cachedLargeImage_ = std::move(image);
    heldImage(&FileSystemItemMO::cachedLargeImage_, false);
}

void FileSystemItemMO::resetCachedImage()
{
    cachedSmallImage_ = nullptr;
    cachedLargeImage_ = nullptr;
}

void FileSystemItemMO::resetCachedIcon()
{
    cachedIcon_ = nullptr;
}

bool FileSystemItemMO::releaseCache()
{
    // Clearing cacheInfo_ leaves removeFromCacheReleaser, called by the destructor, with nothing
    // to remove.
    cacheInfo_ = nullptr;
    resetCachedImage();
    resetCachedIcon();
    return true;
}

std::int64_t FileSystemItemMO::cacheSize() const
{
    std::int64_t bytes = 0;
    for (const MultiImage* image : {cachedSmallImage_.get(), cachedLargeImage_.get()})
        if (image)
            bytes += static_cast<std::int64_t>(NSImageExtention::imageMemoryUsageInBytes(*image));
    // The icon is counted only when it was made for this item. A shared per-type icon is charged
    // to no single item.
    if (cachedIcon_ && iconIsOwnImage_)
        bytes += static_cast<std::int64_t>(NSImageExtention::imageMemoryUsageInBytes(*cachedIcon_));
    return bytes;
}

void FileSystemItemMO::addToCacheReleaser()
{
    // Each call replaces cacheInfo_ with what addObject returns.
    cacheInfo_ = ObjectsCacheReleaser::sharedCacheReleaser().addObject(this);
}

void FileSystemItemMO::removeFromCacheReleaser()
{
    if (!cacheInfo_)
        return;
    // cacheInfo_ is moved out first, so it is already null during the removeObject call.
    Ref<ObjectWithCacheInfo> info = std::move(cacheInfo_);
    ObjectsCacheReleaser::sharedCacheReleaser().removeObject(info.get());
}

} // namespace vistel
