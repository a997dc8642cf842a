/*
 * Fetches a camera file's bytes once and keeps them in a shared immutable buffer, handing them
 * back for as long as the object cache lets them stay. generateCacheData() holds readerMutex_ and
 * answers the held bytes if there are any. Otherwise it runs fetch(), stores the result under
 * cacheMutex_ and registers with the releaser. The releaser may later call releaseCache(), which
 * drops the bytes only when it gets cacheMutex_ at once; readers already holding the buffer keep
 * it alive. CameraThumbnailLock counts running downloads, so thumbnail readers inside fetch() wait
 * between steps.
 */
#include "Common/Volumes/FileSystemObjectDataCache.h"

#include <algorithm>
#include <new>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"

namespace vistel {

// --- CameraThumbnailLock -----------------------------------------------------------------------

void CameraThumbnailLock::beginDownload()
{
    Locker lock(mutex_);
    ++downloads_;
}

void CameraThumbnailLock::endDownload()
{
    {
        Locker lock(mutex_);
        --downloads_;
    }
    // Each waiter checks the count again after waking, and it may still be above 0 while other
    // downloads run.
    idle_.notify_all();
}

void CameraThumbnailLock::waitUntilNoDownload()
{
    UniqueLock lock(mutex_);
    // The predicate lets a wakeup count only when no download is running.
    lock.wait(idle_, [this]() REQUIRES(mutex_) { return downloads_ == 0; });
}

int CameraThumbnailLock::downloads() const
{
    Locker lock(mutex_);
    return downloads_;
}

// --- FileSystemObjectDataCache -----------------------------------------------------------------

FileSystemObjectDataCache::FileSystemObjectDataCache(Ref<CameraFileObject> object,
                                                     std::shared_ptr<ImageCaptureCamera> camera,
                                                     ObjectsCacheReleaser* releaser)
    : object_(std::move(object)), camera_(std::move(camera)),
      releaser_(releaser ? releaser : &ObjectsCacheReleaser::sharedCacheReleaser())
{
}

Ref<FileSystemObjectDataCache> FileSystemObjectDataCache::create(Ref<CameraFileObject> object,
                                                                 std::shared_ptr<ImageCaptureCamera> camera,
                                                                 ObjectsCacheReleaser* releaser)
{
    return Ref<FileSystemObjectDataCache>::adopt(
        new FileSystemObjectDataCache(std::move(object), std::move(camera), releaser));
}

FileSystemObjectDataCache::~FileSystemObjectDataCache()
{
    Ref<ObjectWithCacheInfo> entry;
    {
        Locker lock(entryMutex_);
        // Taken out under the lock and handed to the releaser after the lock is released, since
        // entryMutex_ is never held while calling the releaser.
        entry = std::move(entry_);
    }
    if (entry)
        releaser_->removeObject(entry.get());
}

Ref<ObjectWithCacheInfo> FileSystemObjectDataCache::cacheInformation() const
{
    Locker lock(entryMutex_);
    return entry_;
}

void FileSystemObjectDataCache::addToCacheReleaser()
{
    // Called on each use; the releaser is asked before entryMutex_ is taken, and its answer
    // replaces entry_.
    Ref<ObjectWithCacheInfo> entry = releaser_->addObject(this);
    Locker lock(entryMutex_);
    entry_ = std::move(entry);
}

bool FileSystemObjectDataCache::releaseCache()
{
    // Called by the trim pass under the releaser's lock: never wait for a fill.
    if (!cacheMutex_.try_lock())
        return false;
    // Only this cache's reference goes away: a reader holding the Data keeps the bytes until it
    // lets go, while cacheSize() reports 0 at once.
    bytes_.reset();
    length_.store(0);
    {
        Locker entryLock(entryMutex_);
        entry_ = nullptr;
    }
    cacheMutex_.unlock();
    return true;
}

FileSystemObjectDataCache::Data FileSystemObjectDataCache::bytes()
{
    Data held;
    {
        Locker lock(cacheMutex_);
        // Only the copy is taken under cacheMutex_; the releaser is called after the lock is
        // released.
        held = bytes_;
    }
    if (held)
        addToCacheReleaser();
    return held;
}

FileSystemObjectDataCache::Data FileSystemObjectDataCache::generateCacheData(const Ref<FileOperationRecord>& record,
                                                                            std::uint64_t step, bool thumbnailReader,
                                                                            CameraThumbnailLock& lock,
                                                                            StatusCode* error,
                                                                            const ProgressFunction& progress)
{
    // A second caller waits here. It then finds the first caller's bytes, unless that fetch failed
    // or the bytes were released in between.
    Locker reader(readerMutex_);
    if (Data held = bytes()) {
        if (error)
            *error = status::NoError;
        return held;
    }
    if (!object_ || object_->identifier() == 0) {
        if (error)
            *error = status::ParameterError;
        return nullptr;
    }
    if (!thumbnailReader)
        lock.beginDownload();
    Bytes buffer;
    // Stays MemoryFull when fetch() throws bad_alloc, so the out-of-memory case is the one
    // reported.
    StatusCode result = status::MemoryFull;
    try {
        result = fetch(record, step, thumbnailReader, lock, progress, buffer);
    } catch (const std::bad_alloc&) {
        buffer = Bytes(); // a file larger than memory can hold
    }
    // The download's count also ends after a failed fetch, so thumbnail readers are not kept
    // waiting.
    if (!thumbnailReader)
        lock.endDownload();
    if (error)
        *error = result;
    if (result != status::NoError)
        return nullptr;
    // Immutable and shared: the cache and every caller point at the same bytes.
    Data filled = std::make_shared<const Bytes>(std::move(buffer));
    {
        Locker fill(cacheMutex_);
        bytes_ = filled;
        length_.store(filled->size());
    }
    addToCacheReleaser();
    return filled;
}

StatusCode FileSystemObjectDataCache::fetch(const Ref<FileOperationRecord>& record, std::uint64_t step,
                                            bool thumbnailReader, CameraThumbnailLock& lock,
                                            const ProgressFunction& progress, Bytes& buffer)
{
    // The listed size drives range reads; a whole get replaces it with the size actually read.
    const CameraFileEntry& entry = object_->entry();
    std::uint64_t size = entry.size;
    bool whole = !camera_->canReadRanges();
    std::uint64_t offset = 0;
    if (!whole)
        buffer.assign(size, 0);
    const bool oneStep = step == 0;
    // A file the camera lists as empty may still hold bytes: one whole get finds out.
    if (size == 0)
        whole = true;
    bool fetchedWhole = false;
    // For a whole get the loop reads once, then only advances offset in steps to report progress.
    // With size 100 and step 30, everything is read in the first pass, progress reports 30, 60 and
    // 90, and the loop ends at 100. A range read of the same file asks for 30, 30, 30 and 10
    // bytes.
    while (offset < size || (whole && !fetchedWhole)) {
        if (thumbnailReader)
            lock.waitUntilNoDownload();
        StatusCode result = status::NoError;
        // A step of 0 means one step that covers everything left.
        const std::uint64_t count = oneStep ? size - offset : std::min(step, size - offset);
        if (whole && !fetchedWhole) {
            result = camera_->readWhole(entry, buffer);
            fetchedWhole = true;
            size = buffer.size();
        } else if (!whole) {
            std::uint64_t done = 0;
            result = camera_->readRange(entry, offset, std::span(buffer.data() + offset, count), done);
            // Only a refusal of the first range switches to a whole get; continue re-enters the
            // loop at the same offset.
            if (result == status::OperationNotSupported && offset == 0) {
                whole = true; // the driver reads whole files only
                continue;
            }
            // A short read is an error, because the buffer was sized to the listed size.
            if (result == status::NoError && done != count)
                result = status::EndOfFile;
        }
        // Cancellation is checked after every step and takes precedence over that step's status.
        if (record && record->isCancelled())
            return status::UserCanceled;
        if (result != status::NoError)
            return result;
        offset += whole ? (oneStep ? size : std::min(step, size - offset)) : count;
        // No progress is reported after the last step, where offset has reached size.
        if (offset < size && progress)
            progress(offset, size);
    }
    if (record && record->isCancelled())
        return status::UserCanceled;
    return status::NoError;
}

} // namespace vistel
