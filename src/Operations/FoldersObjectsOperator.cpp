/*
 * Permanently deletes everything collected below the selected paths, one item at a time in
 * collected order. preflight collects the items on a worker, and preflightComplete stores them and
 * calls startNext. startNext passes kept folders and asks about locked items through mayDelete,
 * then startDeletionRun hands a run of unquestioned items to a worker thread. That worker posts
 * results back in batches to handleResults, which records each one through handleFileOperation.
 * When the run ends, deletionRunEnded calls startNext again. The worker and the main thread share
 * only a DeleteJob; every other member is touched on the main thread.
 */
#include "Operations/FoldersObjectsOperator.h"

#include <sys/stat.h>

#include <condition_variable>

#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/NSStringDevices.h"
#include "Platform/RunLoop.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {
// The most items the deletion worker is ahead of the recorded ones, and the most results it
// hands back at once.
constexpr std::size_t MaxAhead = 64;
constexpr std::size_t MaxBatch = 16;
} // namespace

// Shared through a shared_ptr by the worker and the main thread. The worker waits on `changed`
// until `recorded` catches up or `cancelled` is set.
struct FoldersObjectsOperator::DeleteJob {
    Mutex mutex;
    std::condition_variable changed;
    // Results the main thread has recorded; set there.
    std::size_t recorded GUARDED_BY(mutex) = 0;
    bool cancelled GUARDED_BY(mutex) = false;
};

// Filled by the preflight worker and read on the main thread in preflightComplete, so the worker
// closure never touches the operator itself.
struct FoldersObjectsOperator::Collect {
    Paths paths;
    int operationType = 0;
    std::vector<Ref<FSObjectInfo>> objects;
    std::uint64_t total = 0;
};

Ref<FoldersObjectsOperator> FoldersObjectsOperator::create(Paths paths, Value options, int operationType)
{
    return Ref<FoldersObjectsOperator>::adopt(new FoldersObjectsOperator(std::move(paths), std::move(options), operationType));
}

FoldersObjectsOperator::FoldersObjectsOperator(Paths paths, Value options, int operationType)
    : FileOperation(std::move(options), operationType)
    , selectedObjects_(std::move(paths))
{
}

void FoldersObjectsOperator::addStatusStringsTo(Value& record) const
{
    FileOperation::addStatusStringsTo(record);
    // Objects complete is the current index, so remaining is the total less that index.
    const std::int64_t total = std::int64_t(objectsToProcess_.size());
    record.set(kFSOperationBytesCompleteKey, std::int64_t(totalBytesDone_));
    record.set(kFSOperationTotalBytesKey, std::int64_t(totalBytes_));
    // The min keeps the remaining bytes from wrapping: a total of 100 with 120 done reports 0, not
    // a huge unsigned value.
    record.set(kFSOperationBytesRemainingKey, std::int64_t(totalBytes_ - std::min(totalBytes_, totalBytesDone_)));
    record.set(kFSOperationObjectsCompleteKey, std::int64_t(currentProcessIndex_));
    record.set(kFSOperationTotalObjectsKey, total);
    record.set(kFSOperationObjectsRemainingKey, total - std::int64_t(currentProcessIndex_));
    // A current object already set by the base class wins over the target's name.
    if (!record.contains(kFSOperationCurrentObjectKey) && !targetObject_.empty())
        record.set(kFSOperationCurrentObjectKey, lastPathComponent(targetObject_));
}

void FoldersObjectsOperator::preflight()
{
    // This holds the count of selected paths only until preflightComplete replaces it with the
    // count of collected items.
    totalItems_ = selectedObjects_.size();
    auto collect = std::make_shared<Collect>();
    collect->paths = selectedObjects_;
    collect->operationType = operationType_;
    // Holding a reference keeps the operator alive until the completion closure runs on the main
    // thread.
    Ref<FoldersObjectsOperator> self(this);
    runPreflight(
        [collect] {
            for (const std::string& path : collect->paths) {
                if (preflightCancelled())
                    return false;
                // Only deletion collects anything; any other type ends with an empty list, so
                // preflightComplete completes at once.
                if (collect->operationType == kFileOperationDelete)
                    FSObjectInfo::collectFolderItems(path, &collect->objects, collect->total);
            }
            return true;
        },
        [self, collect] { self->preflightComplete(collect); });
}

void FoldersObjectsOperator::preflightComplete(const std::shared_ptr<Collect>& collect)
{
    objectsToProcess_ = std::move(collect->objects);
    totalBytes_ = collect->total;
    totalItems_ = objectsToProcess_.size();
    if (objectsToProcess_.empty())
        complete();
    else
        startNext();
}

void FoldersObjectsOperator::keepFoldersAbove(const std::string& path)
{
    // If several selected paths contain `path`, the last one in the list becomes the root.
    const std::string* root = nullptr;
    for (const std::string& selected : selectedObjects_)
        if (isPathUnder(path, selected))
            root = &selected;
    if (!root)
        return;
    // The walk goes from the parent of `path` up to the root itself. For root /a and path /a/b/c
    // it keeps /a/b, then /a. lstat does not follow a link, and a folder that fails lstat is
    // simply not kept.
    for (std::string folder = parentFolderPath(path); isPathUnder(folder, *root); folder = parentFolderPath(folder)) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0)
            keptFolders_.insert({info.st_dev, info.st_ino});
        // Stopping at the root or at "/" ends the walk even if parentFolderPath stops shrinking
        // the path.
        if (folder == *root || folder.size() <= 1)
            break;
    }
}

bool FoldersObjectsOperator::isKeptFolder(const FSObjectInfo& item) const
{
    // Matching is by device and inode, so an item matches no matter which path reached it; only
    // items with fsType 1 can match.
    return item.fsType() == 1 && keptFolders_.count({item.objectRef().device, item.objectRef().inode});
}

void FoldersObjectsOperator::startNext()
{
    if (finished_)
        return;
    if (currentProcessIndex_ >= objectsToProcess_.size()) {
        complete();
        return;
    }
    // Any type other than deletion starts nothing here and leaves the index where it is.
    if (operationType_ != kFileOperationDelete)
        return;
    passKeptFolders();
    // passKeptFolders may have consumed every remaining item, so the end is checked again.
    if (currentProcessIndex_ >= objectsToProcess_.size()) {
        complete();
        return;
    }
    const Ref<FSObjectInfo> item = objectsToProcess_[currentProcessIndex_];
    targetObject_ = item->objectPath();
    // When mayDelete refuses, no run starts from here.
    if (mayDelete(*item))
        startDeletionRun(item);
}

void FoldersObjectsOperator::passKeptFolders()
{
    // Folders that hold a kept item stay, without a question, counted done.
    while (currentProcessIndex_ < objectsToProcess_.size()) {
        const Ref<FSObjectInfo>& next = objectsToProcess_[currentProcessIndex_];
        if (!isKeptFolder(*next))
            break;
        // Adding this folder's own ancestors again is harmless, because the set ignores
        // duplicates.
        keepFoldersAbove(next->objectPath());
        // Kept folders count their bytes as done, so the byte progress still reaches the total.
        totalBytesDone_ += next->objectSize();
        ++currentProcessIndex_;
        postStatus(Value::dictionary({{kFSOperationErrorKey, 0},
                                      {kFSOperationStageKey, kFSOperationStageRunning},
                                      {kFSOperationCurrentObjectKey, lastPathComponent(next->objectPath())}}));
    }
}

bool FoldersObjectsOperator::mayDelete(FSObjectInfo& item)
{
    const std::string path = item.objectPath();
    // On a removable volume nothing is reached off the volume, not even for a question about a
    // locked item: an item whose folder is reached through a link that leads off stops here (a
    // link itself is deleted as itself).
    if (path.starts_with('/') && !linkLeavingVolume(parentFolderPath(path)).empty()) {
        handleError(status::LinkLeavesVolume, FileOperationActionAsk, operationType_, path, {}, path);
        finish(status::LinkLeavesVolume, true);
        return false;
    }
    if (item.isParentLocked()) {
        const FSRef parent = item.parentRef();
        if (!handleLockedObject(parent.path, &lockedFileAction_))
            return false;
        // After one answer about the locked parent, later items in the same parent lose their
        // parent-locked flag so they are not asked again. The parent's own lock flag is cleared
        // when the scan reaches it, and the scan stops there.
        for (std::size_t later = currentProcessIndex_ + 1; later < objectsToProcess_.size(); ++later) {
            FSObjectInfo& other = *objectsToProcess_[later];
            if (other.objectRef().sameObject(parent)) {
                other.setIsLocked(false);
                break;
            }
            if (other.parentRef().sameObject(parent))
                other.setIsParentLocked(false);
        }
    }
    // The item's own lock is asked about only after its parent's.
    return !item.isLocked() || handleLockedObject(path, &lockedFileAction_);
}

void FoldersObjectsOperator::startDeletionRun(const Ref<FSObjectInfo>& item)
{
    // This item and the items after it that need no question and are not kept are deleted in
    // order by one worker; it stops at the first failure or once cancelled. It hands the results
    // back in batches, and never gets more than MaxAhead items ahead of the ones recorded, so
    // that the records never trail the deletions far.
    std::vector<Ref<FSObjectInfo>> run {item};
    // The run ends before the first item that needs a question or is kept. For items 5 to 9 with 8
    // locked, the run is 5, 6 and 7.
    for (std::size_t next = currentProcessIndex_ + 1; next < objectsToProcess_.size(); ++next) {
        const Ref<FSObjectInfo>& other = objectsToProcess_[next];
        if (other->isLocked() || other->isParentLocked() || isKeptFolder(*other))
            break;
        run.push_back(other);
    }
    // Created per run and released in deletionRunEnded.
    state_ = FileSystemFunctions::createFileOperation();
    auto job = std::make_shared<DeleteJob>();
    deleteJob_ = job;
    Ref<FoldersObjectsOperator> self(this);
    deleteThread_ = NSThreadExt::create([self, job, run = std::move(run)] {
        std::vector<StatusCode> batch;
        // The batch is reassigned after the move, because a moved-from vector has no guaranteed
        // contents.
        auto handBack = [&] {
            if (batch.empty())
                return;
            RunLoop::main()->perform([self, job, results = std::move(batch)] { self->handleResults(*job, results); },
                                     {NSDefaultRunLoopMode});
            batch = {};
        };
        for (std::size_t index = 0; index < run.size(); ++index) {
            UniqueLock lock(job->mutex);
            // With recorded at 0, items 0 to 63 may proceed; item 64 hands back and waits until at
            // least one result is recorded. A batch of 16 is handed back even without a wait. The
            // lock is dropped around handBack so the main thread can take it in handleResults.
            if (index >= job->recorded + MaxAhead || batch.size() >= MaxBatch) {
                lock.unlock();
                handBack(); // before any wait: the wait is for these to be recorded
                lock.lock();
            }
            // The wait ends on a cancel as well as on progress.
            lock.wait(job->changed,
                      [&]() REQUIRES(job->mutex) { return job->cancelled || index < job->recorded + MaxAhead; });
            if (job->cancelled)
                break;
            // Unlocked during the deletion so the main thread can record results or cancel
            // meanwhile.
            lock.unlock();
            const StatusCode error = StatusCode(std::int16_t(run[index]->deletePermanentlyFSObject()));
            batch.push_back(error);
            // The failing result stays in the batch, so the main thread reports it before the run
            // ends.
            if (error != 0)
                break;
        }
        handBack();
        // Posted after the last batch, so deletionRunEnded follows the last handleResults.
        RunLoop::main()->perform([self] { self->deletionRunEnded(); }, {NSDefaultRunLoopMode});
    });
    deleteThread_->start();
}

void FoldersObjectsOperator::handleResults(DeleteJob& job, const std::vector<StatusCode>& results)
{
    // Each result belongs to the item at the current index, because a success advances the index;
    // after a failure finished_ is set, so any later results are ignored.
    for (const StatusCode error : results)
        handleFileOperation(error);
    const Locker lock(job.mutex);
    // Advanced only after the results are handled, so the worker's lead is measured against what
    // the main thread has really recorded.
    job.recorded += results.size();
    job.changed.notify_one();
}

bool FoldersObjectsOperator::cancelRunningItem()
{
    if (!deleteThread_)
        return false;
    {
        // The item under way ends; nothing more is deleted.
        const Locker lock(deleteJob_->mutex);
        // Set under the lock so the worker's wait predicate sees it and wakes.
        deleteJob_->cancelled = true;
        deleteJob_->changed.notify_one();
    }
    deleteThread_->cancel();
    return true;
}

void FoldersObjectsOperator::handleFileOperation(StatusCode error)
{
    if (finished_ || currentProcessIndex_ >= objectsToProcess_.size())
        return;
    const Ref<FSObjectInfo> item = objectsToProcess_[currentProcessIndex_];
    targetObject_ = item->objectPath();
    // A failure reports the item, always notes its folder and ends the operation.
    if (error != 0) {
        handleError(error, FileOperationActionAsk, operationType_, targetObject_, {}, targetObject_);
        noteParentChanged(true);
        finish(error, true);
        return;
    }
    totalBytesDone_ += item->objectSize();
    ++currentProcessIndex_;
    noteParentChanged(false);
    postStatus(Value::dictionary({{kFSOperationErrorKey, 0},
                                  {kFSOperationStageKey, kFSOperationStageRunning},
                                  {kFSOperationCurrentObjectKey, lastPathComponent(targetObject_)}}));
}

void FoldersObjectsOperator::noteParentChanged(bool always)
{
    // Relative paths are never noted.
    if (targetObject_.empty() || targetObject_.front() != '/')
        return;
    const std::string parent = parentFolderPath(targetObject_);
    // Deleting /a/x and then /a/y sends one notice for /a, unless `always` is set.
    if (always || parent != lastNotedFolder_)
        NSWorkspaceChanges::noteFileSystemChanged(parent);
    lastNotedFolder_ = parent;
}

void FoldersObjectsOperator::deletionRunEnded()
{
    // Clearing these first makes cancelRunningItem return false from here on.
    deleteThread_ = {};
    deleteJob_ = {};
    FileSystemFunctions::releaseFileOperation(state_);
    state_ = {};
    if (finished_)
        return;
    noteParentChanged(true);
    targetObject_.clear();
    if (action_ == FileOperationActionStop)
        finish(0, true); // cancelled while deleting: what was deleted stays deleted, nothing more is
    else if (currentProcessIndex_ >= objectsToProcess_.size())
        finish(0, false);
    else
        startNext();
}

void FoldersObjectsOperator::skipNext()
{
    if (finished_ || currentProcessIndex_ >= objectsToProcess_.size())
        return;
    const Ref<FSObjectInfo> item = objectsToProcess_[currentProcessIndex_];
    targetObject_ = item->objectPath();
    // Skipping an item with fsType 1 keeps every folder above it up to its selected root.
    if (item->fsType() == 1)
        keepFoldersAbove(targetObject_);
    complete();
}

void FoldersObjectsOperator::complete()
{
    if (finished_)
        return;
    // The name is taken before targetObject_ is cleared, so the status record can still carry it.
    const std::string name = lastPathComponent(targetObject_);
    completeItem();
    targetObject_.clear();
    // Counts the item at the current index as done; with an empty list nothing is counted and the
    // operation finishes.
    if (currentProcessIndex_ < objectsToProcess_.size()) {
        totalBytesDone_ += objectsToProcess_[currentProcessIndex_]->objectSize();
        ++currentProcessIndex_;
        postStatus(Value::dictionary({{kFSOperationErrorKey, 0},
                                      {kFSOperationStageKey, kFSOperationStageRunning},
                                      {kFSOperationCurrentObjectKey, name}}));
    }
    if (currentProcessIndex_ < objectsToProcess_.size() && action_ != FileOperationActionStop) {
        startNext();
        return;
    }
    // The second argument is true only when the user chose stop.
    finish(0, action_ == FileOperationActionStop);
}

} // namespace vistel
