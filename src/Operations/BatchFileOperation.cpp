/*
 * Runs one copy, move, rename or move-to-trash over a list of source paths, handing the items one
 * at a time to an asynchronous engine and turning its callbacks into progress records. preflight
 * measures every source inside runPreflight, then preflightComplete stores the sizes and totals
 * and calls startNext. startNext checks links off the volume, locks, the destination device and
 * name clashes before startEngine. The engine's callback reaches status, which on completion
 * advances the counters and schedules the next item on the main run loop, while itemFailed and
 * skipNext end the batch or step past an item. index_, the done counters, destinationItem_,
 * targetObject_ and state_ are shared across these steps.
 */
#include "Operations/BatchFileOperation.h"

#include <sys/stat.h>

#include "Common/Alert/NSAlertFileError.h"
#include "Common/FileSystem/FSRef.h"
#include "Common/FileSystem/NSWorkspaceFolderCalculations.h"
#include "Common/Strings/NSStringExtensions.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/NSStringDevices.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace {

// Two stat records name the same object when both device and inode match; used to tell a taken
// name that is the source itself, and a destination folder that is the source's own folder.
bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Bytes of one source as the progress counts them: a folder's tree, a file's size, 0 when
// there is nothing to measure. Links are not followed.
std::uint64_t measuredSize(const std::string& path)
{
    const Value attributes = FileSystemFunctions::fileAttributesAtPath(path, false);
    // A path that cannot be read still counts as an item but adds no bytes.
    if (!attributes.isDictionary() || attributes.asDictionary().empty())
        return 0;
    if (attributes.get("NSFileType").toString() == "NSFileTypeDirectory") {
        FSRef ref;
        if (makeFSRef(path, ref) != 0)
            return 0;
        return NSWorkspaceCalculations::folderSizeForFSRef(ref, nullptr);
    }
    // An absent or negative size is taken as 0.
    const std::int64_t size = attributes.get("NSFileSize").toInt64(0);
    return size < 0 ? 0 : std::uint64_t(size);
}

} // namespace

// Passed between the preflight work and its completion. sizes holds one entry per measured path,
// in list order, and total is their sum; a cancelled preflight leaves sizes shorter than paths.
struct BatchFileOperation::Measure {
    Paths paths;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
};

// The new operation is adopted into a Ref.
Ref<BatchFileOperation> BatchFileOperation::create(Paths paths, Value options, int operationType)
{
    return Ref<BatchFileOperation>::adopt(new BatchFileOperation(std::move(paths), std::move(options), operationType));
}

BatchFileOperation::BatchFileOperation(Paths paths, Value options, int operationType)
    : FileOperation(std::move(options), operationType)
    , pathesList_(std::move(paths))
{
    pathesSizes_.reserve(pathesList_.size());
}

void BatchFileOperation::preflight()
{
    totalItems_ = int(pathesList_.size());
    // The destination device is recorded only for a copy or move to an absolute path; in every
    // other case destinationDevice_ keeps its default.
    if ((operationType_ == kFileOperationCopy || operationType_ == kFileOperationMove) && toPath_.starts_with('/')) {
        destinationDevice_ = DestinationDevice(toPath_);
        destinationVolumeName_ = destinationVolumeName(destinationDevice_);
    }
    // The measuring work gets its own copy of the paths. A shared_ptr lets both closures hold the
    // same results.
    auto measure = std::make_shared<Measure>();
    measure->paths = pathesList_;
    // Keeps the operation alive until the completion closure has run.
    Ref<BatchFileOperation> self(this);
    runPreflight(
        [measure] {
            for (const std::string& path : measure->paths) {
                // Checked before each path, so a cancel stops measuring between items rather than
                // inside one.
                if (preflightCancelled())
                    return false;
                measure->sizes.push_back(measuredSize(path));
                measure->total += measure->sizes.back();
            }
            return true;
        },
        [self, measure] { self->preflightComplete(measure); });
}

void BatchFileOperation::preflightComplete(const std::shared_ptr<Measure>& measure)
{
    // sizes may be shorter than the list after a cancel, so every later lookup checks index_
    // against pathesSizes_.size() and uses 0 past its end.
    pathesSizes_ = measure->sizes;
    totalBytes_ = measure->total;
    totalItems_ = int(pathesList_.size());
    // An empty list finishes at once, with no error and not marked as stopped.
    if (pathesList_.empty())
        finish(0, false);
    else
        startNext();
}

void BatchFileOperation::addStatusStringsTo(Value& record) const
{
    FileOperation::addStatusStringsTo(record);
    // A record already holding byte counts from the base class is left as it is.
    if (record.contains(kFSOperationBytesCompleteKey))
        return;
    record.set(kFSOperationBytesCompleteKey, std::uint64_t(totalBytesDone_));
    record.set(kFSOperationTotalBytesKey, std::uint64_t(totalBytes_));
    // std::min stops the subtraction from going below zero: with 100 total and 130 done, 0 bytes
    // remain.
    record.set(kFSOperationBytesRemainingKey, std::uint64_t(totalBytes_ - std::min(totalBytes_, totalBytesDone_)));
    record.set(kFSOperationObjectsCompleteKey, totalItemsDone_);
    record.set(kFSOperationTotalObjectsKey, totalItems_);
    record.set(kFSOperationObjectsRemainingKey, totalItems_ - totalItemsDone_);
}

void BatchFileOperation::startNext()
{
    if (finished_)
        return;
    // Stopping by the user finishes with the stopped flag set; running past the last item finishes
    // with it clear.
    if (index_ >= pathesList_.size() || action_ == FileOperationActionStop) {
        finish(0, action_ == FileOperationActionStop);
        return;
    }
    const std::string source = pathesList_[index_];
    std::optional<std::string> name;
    // A destination name is given per index only where toNames_ reaches that far; otherwise the
    // source's own last component is used.
    if (index_ < toNames_.size())
        name = toNames_[index_];
    if (!mayReachItem(source, name))
        return;
    // Overwrite is cleared for every item, and only a Replace answer in chooseDestination sets it
    // again.
    std::uint32_t flags = flags_ & ~std::uint32_t(kFSFileOperationOverwrite);
    // The destination device is checked before any clash question is asked.
    if (refuseGoneDestination(source, joinPath(toPath_, name.value_or(lastPathComponent(source)))))
        return;
    // Moving to the trash has no destination name to clash with.
    if (operationType_ != kFileOperationMoveToTrash && !chooseDestination(source, name, flags))
        return;
    targetObject_ = source;
    startEngine(source, name, flags);
}

bool BatchFileOperation::mayReachItem(const std::string& source, const std::optional<std::string>& name)
{
    const bool volumePath = !source.empty() && source.front() == '/';
    const int type = operationType_;
    // Only these types change the source's folder, so only they need the source side checked for
    // links and locks.
    const bool changesSource = type == kFileOperationMoveToTrash || type == kFileOperationMove || type == kFileOperationRename;
    // On a removable volume nothing is reached off the volume, not even for a question: a link
    // on the way to the folder of an item that goes away, or to the destination, stops here.
    if ((changesSource && volumePath && !linkLeavingVolume(parentFolderPath(source)).empty())
        || (type != kFileOperationMoveToTrash && toPath_.starts_with('/') && !linkLeavingVolume(toPath_).empty())) {
        const std::string item = type == kFileOperationMoveToTrash ? std::string() : joinPath(toPath_, name.value_or(lastPathComponent(source)));
        NSAlertFileError::showFileError(status::LinkLeavesVolume, type, source, item);
        finish(status::LinkLeavesVolume, true);
        return false;
    }
    // The lock check runs only when an absolute source is about to change; checkLocked may ask the
    // user, and its answer decides whether the item goes ahead.
    return !(changesSource && volumePath) || checkLocked(source, &lockedFileAction_);
}

bool BatchFileOperation::chooseDestination(const std::string& source, std::optional<std::string>& name,
                                           std::uint32_t& flags)
{
    bool overwrite = false;
    // Set before the clash check so that alerts raised while asking already name the intended
    // destination.
    destinationItem_ = joinPath(toPath_, name.value_or(lastPathComponent(source)));
    const auto destination = checkDuplicate(source, name.value_or(lastPathComponent(source)), overwrite);
    if (!destination)
        return false;
    // The volume may have left while the question was up.
    if (refuseGoneDestination(source, *destination))
        return false;
    destinationItem_ = *destination;
    if (overwrite) {
        NSWorkspaceCalculations::unlockFolderContent(destinationItem_);
        flags |= kFSFileOperationOverwrite;
    }
    // The engine is given the last component of the chosen destination, which may differ from the
    // asked name after a unique name was made.
    name = lastPathComponent(destinationItem_);
    return true;
}

void BatchFileOperation::startEngine(const std::string& source, const std::optional<std::string>& name,
                                     std::uint32_t flags)
{
    const int type = operationType_;
    // The lambda captures nothing. It recovers the operation from info, which is this, passed to
    // the engine as a Ref<Object>.
    auto callback = [](FSFileOperation*, const char* item, std::uint32_t stage, StatusCode error,
                       const Value& dictionary, Object* info) {
        static_cast<BatchFileOperation*>(info)->status(item, stage, error, dictionary);
    };
    state_ = FileSystemFunctions::FSPathObjectsOperationAsyncEx(
        source.c_str(), type == kFileOperationMoveToTrash ? nullptr : toPath_.c_str(), name, flags, callback, interval_,
        Ref<Object>(this), type, destinationDevice_);
    if (const StatusCode refused = state_->error()) {
        // Refused before it began (a camera item trashed or renamed): reported, then skipped.
        handleError(refused, FileOperationActionAsk, type, source, destinationItem_, source);
        relockUnlockedItem();
        // Clearing state_ makes status ignore any later callback from this run before the next
        // item is started.
        FileSystemFunctions::releaseFileOperation(state_);
        state_ = {};
        skipNext();
        return;
    }
    if (auto* operation = FileSystemFunctions::fsFileOperation(state_))
        operation->scheduleWithRunLoop(RunLoop::main(), NSDefaultRunLoopMode);
}

// Returns true when the destination volume or folder has changed: the user is told, the batch
// finishes with that status and the caller must stop.
bool BatchFileOperation::refuseGoneDestination(const std::string& source, const std::string& item)
{
    const StatusCode changed = destinationDevice_.check();
    if (changed == status::NoError)
        return false;
    if (changed == status::NoSuchVolume) // its bare mount-point folder is another volume's
        NSAlertFileError::showFileError(changed, operationType_, source, item,
                                        NSAlertFileError::goneDestinationLookup(destinationVolumeName_, item));
    else // the folder left its path, its volume still there
        NSAlertFileError::showFileError(changed, operationType_, source, destinationDevice_.folder());
    destinationDevice_ = DestinationDevice();
    finish(changed, true);
    return true;
}

// Returns the path the item should be written to, or nullopt when the item was skipped or the
// batch stopped, in which case that step has already been scheduled.
std::optional<std::string> BatchFileOperation::checkDuplicate(const std::string& source, const std::string& name,
                                                             bool& overwrite)
{
    static constexpr const char* Selector = "checkDuplicate:toPath:toName:action:";
    const std::string candidate = joinPath(toPath_, name);
    // Camera items cannot be examined with lstat, so for them existence alone is tested and the
    // source is never treated as known.
    const bool cameraCandidate = NSStringDevices::isICADevicePath(candidate);
    struct stat taken {};
    const bool isTaken = cameraCandidate ? FileSystemFunctions::fileExistsAtPath(candidate)
                                         : ::lstat(candidate.c_str(), &taken) == 0;
    if (!isTaken)
        return candidate;

    struct stat sourceInfo {};
    const bool sourceKnown = !cameraCandidate && ::lstat(source.c_str(), &sourceInfo) == 0;
    struct stat destinationFolder {};
    struct stat sourceFolder {};
    const bool sameFolder = ::stat(toPath_.c_str(), &destinationFolder) == 0 &&
                            ::stat(parentFolderPath(source).c_str(), &sourceFolder) == 0 &&
                            sameObject(destinationFolder, sourceFolder);
    // On a volume that ignores case, renaming "Photo.jpg" to "photo.jpg" finds the taken name
    // pointing at the source's own inode.
    if (sourceKnown && sameObject(taken, sourceInfo)) {
        // The name is the source's own.
        if (operationType_ == kFileOperationRename && candidate != source)
            return candidate; // the same item under another spelling: no clash
        if (operationType_ != kFileOperationCopy) {
            scheduleSkip(); // moving an item where it already is: done
            return std::nullopt;
        }
    }
    // Inside the source's own folder a copy gets a unique name without asking, while a rename is
    // refused with a notice and skipped.
    if (sameFolder) {
        if (operationType_ == kFileOperationRename) {
            auto alert = Alert::alertWithMessageText(
                vistel::format(translated("The name \"%@\" is already taken.", Selector), name),
                translated("OK", Selector), std::nullopt, std::nullopt,
                translated("Please choose a different name.", Selector));
            alert->runModal();
            scheduleSkip();
            return std::nullopt;
        }
        return NSStringExtensions::createUniqueFilePathFromPath(candidate, 0);
    }

    // action_ may already hold an answer the user chose to apply to all items; askQuestion is
    // handed &action_ so it can store one.
    int answer = action_;
    if (answer == FileOperationActionAsk) {
        auto alert = Alert::alertWithMessageText(
            vistel::format(translated("An item named \"%@\" already exists in this location.", Selector), name),
            translated("Replace", Selector), translated("Stop", Selector), translated("Don't Replace", Selector),
            translated("Do you want to replace it with the one you're moving?", Selector));
        alert->addButtonWithTitle(translated("Rename", Selector));
        answer = askQuestion(*alert, FileOperationActionReplace, FileOperationActionUniqueName, &action_, Selector);
    }
    switch (answer) {
    case FileOperationActionStop: scheduleCancel(); return std::nullopt;
    case FileOperationActionSkip: scheduleSkip(); return std::nullopt;
    case FileOperationActionUniqueName: return NSStringExtensions::createUniqueFilePathFromPath(candidate, 0);
    // Replace, and any answer not listed above, overwrites the existing item.
    default: overwrite = true; return candidate;
    }
}

std::optional<std::string> BatchFileOperation::nameRefusedByVolume(StatusCode error, const std::string& item) const
{
    // FUSE exFAT answers a name it refuses as a missing file; FAT drivers as a bad name or
    // argument.
    if (error != status::NoSuchObject && error != status::BadName && error != status::ParameterError)
        return std::nullopt;
    if (operationType_ != kFileOperationCopy && operationType_ != kFileOperationMove)
        return std::nullopt;
    if (toPath_.empty() || !folderNeedsFatSafeNames(toPath_))
        return std::nullopt;
    // The chosen destination is tried first, then the item the engine reported; the first one that
    // fatSafeFileName would alter is returned as the refused name.
    for (const std::string& path : {destinationItem_, item}) {
        const std::string name = lastPathComponent(path);
        if (!path.empty() && fatSafeFileName(name) != name)
            return name;
    }
    return std::nullopt;
}

bool BatchFileOperation::askSkipRefusedName(const std::string& name)
{
    static constexpr const char* Selector = "askSkipRefusedName:";
    // A remembered answer in refusedNameAction_ skips the alert; the alert offers only Skip and
    // Stop, so true means Skip.
    int answer = refusedNameAction_;
    if (answer == FileOperationActionAsk) {
        const auto volume = NSAlertFileError::volumeLookup()(toPath_);
        auto alert = Alert::alertWithMessageText(
            vistel::format(translated("The name \"%@\" is not allowed on the volume \"%@\".", Selector), name,
                           volume ? volume->displayName : lastPathComponent(toPath_)),
            translated("Skip", Selector), translated("Stop", Selector), std::nullopt,
            translated("Its file system does not accept names holding any of the characters \" * / : < > ? \\ | "
                       "or control characters, nor names ending with a dot or a space. Rename the item to copy it "
                       "there.",
                       Selector));
        answer = askQuestion(*alert, FileOperationActionSkip, FileOperationActionSkip, &refusedNameAction_, Selector);
    }
    return answer == FileOperationActionSkip;
}

// Steps past the current item without running it, posting a running record for it and starting the
// next.
void BatchFileOperation::skipNext()
{
    if (finished_ || index_ >= pathesList_.size())
        return;
    // A skipped item's measured bytes still count as done, so the byte count can still reach the
    // total.
    const std::uint64_t size = index_ < pathesSizes_.size() ? pathesSizes_[index_] : 0;
    Value record = Value::dictionary({{kFSOperationStageKey, kFSOperationStageRunning}, {kFSOperationErrorKey, 0}});
    record.set(kFSOperationCurrentObjectKey, pathesList_[index_]);
    destinationItem_.clear();
    targetObject_.clear();
    advance(size);
    postStatus(std::move(record));
    // finished_ is checked again because posting the status may end the operation.
    if (!finished_)
        startNext();
}

void BatchFileOperation::advance(std::uint64_t bytes)
{
    ++index_;
    ++totalItemsDone_;
    totalBytesDone_ += bytes;
}

// Returns whether an engine run was there to cancel.
bool BatchFileOperation::cancelRunningItem()
{
    if (!state_)
        return false;
    FileSystemFunctions::cancelFileOperation(state_);
    return true;
}

void BatchFileOperation::status(const char* item, std::uint32_t stage, StatusCode error, const Value& dictionary)
{
    if (finished_ || !state_)
        return;
    const std::string itemPath = item ? item : "";
    if (error != 0) {
        itemFailed(error, itemPath);
        return;
    }
    // Progress reported on the destination's parent folder is dropped until the item is complete.
    if (stage != kFSOperationStageComplete && !destinationItem_.empty() &&
        itemPath == parentFolderPath(destinationItem_))
        return;

    const std::uint64_t size = index_ < pathesSizes_.size() ? pathesSizes_[index_] : 0;
    postProgress(stage, itemPath, dictionary, size);
    if (stage != kFSOperationStageComplete)
        return;
    unlockedItem_.clear();
    completeItem();
    advance(size);
    // A Stop chosen during the item ends the batch after it, marked as stopped.
    if (action_ == FileOperationActionStop) {
        finish(0, true);
        return;
    }
    // The next item starts in a later pass, outside the engine's callback.
    Ref<BatchFileOperation> self(this);
    RunLoop::main()->perform([self] { self->startNext(); }, {NSDefaultRunLoopMode});
}

void BatchFileOperation::itemFailed(StatusCode error, const std::string& itemPath)
{
    relockUnlockedItem();
    const bool usersCancel = error == status::UserCanceled;
    // A cancel by the user is never read as a name the volume refused.
    if (const auto refused = usersCancel ? std::nullopt : nameRefusedByVolume(error, itemPath)) {
        // The engine removed what it had made of the item; the batch goes on when skipped.
        const bool skip = askSkipRefusedName(*refused);
        const std::uint64_t size = index_ < pathesSizes_.size() ? pathesSizes_[index_] : 0;
        completeItem();
        // Choosing Stop ends the batch as stopped; Skip counts the item's bytes as done and starts
        // the next one.
        if (!skip) {
            finish(0, true);
            return;
        }
        advance(size);
        Ref<BatchFileOperation> self(this);
        RunLoop::main()->perform([self] { self->startNext(); }, {NSDefaultRunLoopMode});
        return;
    }
    // Applies only when the recorded destination device no longer matches.
    if ((error == status::NoSuchVolume || error == status::DestinationMoved) && !destinationDevice_.isUnchanged()) {
        // The volume or the folder left while the item was written: the engine kept it off
        // the disk below and out of what took the folder's path.
        completeItem();
        refuseGoneDestination(targetObject_, destinationItem_);
        return;
    }
    // A cancel by the user is not reported and finishes with status 0; any other error is shown
    // and then ends the batch with that error.
    if (!usersCancel)
        handleError(error, FileOperationActionAsk, operationType_, targetObject_, destinationItem_, targetObject_);
    completeItem();
    finish(usersCancel ? 0 : error, true);
}

void BatchFileOperation::postProgress(std::uint32_t stage, const std::string& itemPath, const Value& dictionary,
                                      std::uint64_t size)
{
    // The current item's bytes: 0 while preflighting, its whole measured size when complete,
    // otherwise what the engine reports.
    const std::uint64_t bytes =
        stage == kFSOperationStagePreflighting ? 0
        : stage == kFSOperationStageComplete   ? size
                                               : fileOperationBytesComplete(dictionary);
    const int done = stage == kFSOperationStageComplete ? 1 : 0;
    Value record = dictionary.isDictionary() ? dictionary : Value::dictionary();
    // Capped at the total: with 1000 total, 600 done and 500 from the engine, complete is 1000 and
    // remaining 0.
    const std::uint64_t complete = std::min(totalBytes_, totalBytesDone_ + bytes);
    record.set(kFSOperationBytesCompleteKey, complete);
    record.set(kFSOperationTotalBytesKey, std::uint64_t(totalBytes_));
    record.set(kFSOperationBytesRemainingKey, std::uint64_t(totalBytes_ - complete));
    // On completion the item is counted here as done, because advance has not yet run for it.
    record.set(kFSOperationObjectsCompleteKey, totalItemsDone_ + done);
    record.set(kFSOperationTotalObjectsKey, totalItems_);
    record.set(kFSOperationObjectsRemainingKey, totalItems_ - (totalItemsDone_ + done));
    // Stage 3 reaches readers once, in the final record.
    record.set(kFSOperationStageKey, kFSOperationStageRunning);
    record.set(kFSOperationErrorKey, 0);
    // For the trash the source path is reported, not the item the engine names.
    record.set(kFSOperationCurrentObjectKey,
               operationType_ == kFileOperationMoveToTrash ? targetObject_ : itemPath);
    if (!destinationItem_.empty())
        record.set(kFSOperationDestinationObjectKey, destinationItem_);
    postStatus(std::move(record));
}

} // namespace vistel
