/*
 * Provides the shared machinery of file operations: readers of status records, the main-thread
 * running set and quit-time registry hooks, posting of records, the single final record, per-item
 * cleanup, the locked-item question and the preflight worker. A factory calls launch(), which
 * keeps the operation in the running set, registers it and calls the subclass's preflight(). The
 * subclass measures on a worker through runPreflight() and then handles its items, using
 * schedule() to run skip or cancel steps after the current call returns. finish() ends the
 * operation exactly once; the state_, destinationItem_, targetObject_ and unlockedItem_ fields
 * describe the item under way and are cleared by completeItem().
 */
#include "Operations/FileOperation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include <QCheckBox>

#include "Common/Alert/NSAlertFileError.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FSRef.h"
#include "Common/FileSystem/FileManagerLock.h"
#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/ErrorRecord.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationQueue.h"
#include "Platform/RunLoop.h"
#include "ZovTranslatorManager.h"

namespace vistel {

// --- status record readers ----------------------------------------------------------------------

namespace {

// Byte counts may exceed the int64 range, so those are read through unsignedAboveInt64(); a
// negative number reads as 0 rather than wrapping (-5 gives 0).
std::uint64_t unsignedAt(const Value& record, const char* key)
{
    const Value& value = record.get(key);
    if (const auto big = value.unsignedAboveInt64())
        return *big;
    const std::int64_t number = value.toInt64(0);
    return number < 0 ? 0 : std::uint64_t(number);
}

// Missing or non-numeric values read as 0; larger numbers are truncated to int.
int intAt(const Value& record, const char* key) { return int(record.get(key).toInt64(0)); }

std::string stringAt(const Value& record, const char* key) { return record.get(key).toString(); }

} // namespace

std::uint32_t fileOperationStage(const Value& record) { return std::uint32_t(intAt(record, kFSOperationStageKey)); }
int fileOperationError(const Value& record) { return intAt(record, kFSOperationErrorKey); }
std::string fileOperationCurrentObject(const Value& record) { return stringAt(record, kFSOperationCurrentObjectKey); }
std::string fileOperationDestinationObject(const Value& record)
{
    return stringAt(record, kFSOperationDestinationObjectKey);
}
std::uint64_t fileOperationBytesComplete(const Value& record) { return unsignedAt(record, kFSOperationBytesCompleteKey); }
std::uint64_t fileOperationBytesTotal(const Value& record) { return unsignedAt(record, kFSOperationTotalBytesKey); }
std::uint64_t fileOperationBytesRemaining(const Value& record)
{
    return unsignedAt(record, kFSOperationBytesRemainingKey);
}
int fileOperationObjectsComplete(const Value& record) { return intAt(record, kFSOperationObjectsCompleteKey); }
int fileOperationObjectTotal(const Value& record) { return intAt(record, kFSOperationTotalObjectsKey); }
int fileOperationObjectsRemaining(const Value& record) { return intAt(record, kFSOperationObjectsRemainingKey); }
std::string fileOperationExplanationWithDestination(const Value& record)
{
    return stringAt(record, kFolderProgressKeyExplanationWithDestination);
}
std::string fileOperationExplanation(const Value& record)
{
    return stringAt(record, kFolderProgressKeyExplanationWithoutDestination);
}
std::string fileOperationStopText(const Value& record) { return stringAt(record, kFolderProgressKeyStopButtonText); }
int fileOperationOperationType(const Value& record) { return intAt(record, kFSOperationOperationType); }

// --- registry and running set -------------------------------------------------------------------

namespace {

// Created on first use, so hooks may be installed before any operation exists.
FileOperationRegistryHooks& registryHooks()
{
    static FileOperationRegistryHooks hooks;
    return hooks;
}

// Main thread only.
std::map<FileOperation*, Ref<FileOperation>>& runningOperations()
{
    // Each entry holds a Ref, so an operation stays alive until its entry is erased, even after
    // its creator lets go.
    static std::map<FileOperation*, Ref<FileOperation>> operations;
    return operations;
}

} // namespace

FileOperationRegistryHooks setFileOperationRegistryHooks(FileOperationRegistryHooks hooks)
{
    // The previous hooks are handed back so a caller can install them again later.
    FileOperationRegistryHooks previous = std::move(registryHooks());
    registryHooks() = std::move(hooks);
    return previous;
}

// Counts the entries of the set, which finish() erases only in a later main-loop pass.
std::size_t FileOperation::runningCount() { return runningOperations().size(); }

const ZovClass& FileOperation::zovClass()
{
    static const ZovClass descriptor("FileOperation", &ZovClass::nsObject());
    return descriptor;
}

std::string FileOperation::translated(const char* english, const char* selector) const
{
    return ZOV_TRANSLATE_AS(zovClass(), english, selector);
}

// --- lifetime -----------------------------------------------------------------------------------

FileOperation::FileOperation(Value options, int operationType)
    : options_(std::move(options))
    , operationType_(operationType)
{
    // Only a cancel posted with this operation as its object reaches it; the observer is removed
    // in finish() and in the destructor, so the captured `this` is not called after either.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { handleCancelOperation(); }, kFSOperationCancelNotification, this);
}

FileOperation::~FileOperation() { NotificationCenter::defaultCenter().removeObserver(this); }

void FileOperation::launch(const Ref<FileOperation>& operation)
{
    // Put in the set before registering and preflight, so the set already owns a reference while
    // they run.
    runningOperations().emplace(operation.get(), operation);
    if (registryHooks().registerHandler)
        registryHooks().registerHandler(*operation);
    operation->preflight();
}

void FileOperation::schedule(std::function<void(FileOperation&)> step)
{
    // The captured Ref keeps the operation alive until the step runs; a step queued before
    // finish() is dropped by the finished_ check.
    Ref<FileOperation> self(this);
    RunLoop::main()->perform(
        [self, step = std::move(step)] {
            if (!self->finished_)
                step(*self);
        },
        {NSRunLoopCommonModes});
}

void FileOperation::scheduleCancel()
{
    // Deferred, so the question's caller can return false and unwind before the operation stops.
    schedule([](FileOperation& operation) { operation.handleCancelOperation(); });
}

void FileOperation::scheduleSkip()
{
    schedule([](FileOperation& operation) { operation.skipNext(); });
}

// --- records ------------------------------------------------------------------------------------

void FileOperation::addStatusStringsTo(Value& record) const
{
    // Only string values among the options are copied; other values under these keys are ignored.
    for (const char* key : {kFolderProgressKeyStopButtonText, kFolderProgressKeyExplanationWithoutDestination,
                            kFolderProgressKeyExplanationWithDestination})
        if (options_.get(key).isString())
            record.set(key, options_.get(key));
}

void FileOperation::postStatus(Value record)
{
    // The subclass's strings are added first and the type is set last, so the record always
    // carries this operation's type.
    addStatusStringsTo(record);
    record.set(kFSOperationOperationType, operationType_);
    // Posted ASAP and not coalesced, in the default mode: records keep their order, none is
    // merged, and delivery waits while a modal question runs.
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {kFSOperationStatusNotification, Ref<Object>(this), std::move(record)},
        PostingStyle::NSPostASAP, NSNotificationNoCoalescing, {NSDefaultRunLoopMode});
}

void FileOperation::finish(StatusCode error, bool cancelled)
{
    if (finished_)
        return;
    finished_ = true;
    // Marks the action as Stop, so code that reads action() sees the operation as stopped.
    action_ = FileOperationActionStop;
    // Example: cancelled with error 0 posts stage 4 and error 0; error -48 posts stage 4 and -48;
    // no cancel and error 0 posts stage 3.
    const std::uint32_t stage = (cancelled || error != 0) ? kFSOperationStageCancelled : kFSOperationStageComplete;
    postStatus(Value::dictionary({{kFSOperationStageKey, stage}, {kFSOperationErrorKey, error}}));
    // Cancel notifications arriving after this point are ignored.
    NotificationCenter::defaultCenter().removeObserver(this);
    stopPreflight();
    if (registryHooks().unregisterHandler)
        registryHooks().unregisterHandler(*this);
    // Let go in a later pass: this may run inside the operation's own callback.
    Ref<FileOperation> self(this);
    // Erased in a later pass, because releasing the last Ref here could destroy the operation
    // while its own callback is still running.
    RunLoop::main()->perform([self] { runningOperations().erase(self.get()); }, {NSRunLoopCommonModes});
}

void FileOperation::handleCancelOperation()
{
    if (finished_)
        return;
    action_ = FileOperationActionStop;
    // When the subclass has asked the running item to stop, that item's own end calls finish(), so
    // it is not called here as well.
    if (cancelRunningItem())
        return; // the item's own end finishes the operation
    finish(0, true);
}

void FileOperation::completeItem()
{
    // Without an engine record there is no item under way, and nothing is reported.
    if (!state_)
        return;
    // Taken off the main loop first, so the engine delivers no further callbacks for this item.
    if (auto* operation = FileSystemFunctions::fsFileOperation(state_))
        operation->unscheduleFromRunLoop(RunLoop::main(), NSDefaultRunLoopMode);
    FNSubscribeFileObserver& observer = FNSubscribeFileObserver::sharedFileObserver();
    // Move and rename tell the watcher about the new item and then fall through to note the
    // source's folder as changed; Trash and delete only note that folder; a copy adds its
    // destination unless the item was written under a unique name.
    switch (operationType_) {
    case kFileOperationMove:
    case kFileOperationRename:
        if (!destinationItem_.empty())
            observer.forceAddPath(destinationItem_);
        [[fallthrough]];
    case kFileOperationMoveToTrash:
    case kFileOperationDelete:
        // Only an absolute target gets its parent folder noted.
        if (!targetObject_.empty() && targetObject_.front() == '/')
            NSWorkspaceChanges::noteFileSystemChanged(parentFolderPath(targetObject_));
        break;
    default:
        if (!destinationItem_.empty() && action_ != FileOperationActionUniqueName)
            observer.forceAddPath(destinationItem_);
        break;
    }
    destinationItem_.clear();
    targetObject_.clear();
    // The engine record is released and cleared last, after its paths have been used above.
    FileSystemFunctions::releaseFileOperation(state_);
    state_ = {};
}

// --- locked items -------------------------------------------------------------------------------

bool FileOperation::checkLocked(const std::string& path, int* action)
{
    // Cleared first, so relockUnlockedItem() only ever locks again an item unlocked for the
    // current item.
    unlockedItem_.clear();
    StatusCode error = 0;
    // A false answer, whatever error it set, lets the item go on without a question.
    if (!NSFileManagerLeopardCompatibility::isPathLockedExt(path, error))
        return true;
    return handleLockedObject(path, action);
}

bool FileOperation::handleLockedObject(const std::string& path, int* action)
{
    static constexpr const char* Selector = "handleLockedObject:action:";
    // A remembered answer from "Apply to all" is used without showing the alert.
    int answer = *action;
    if (answer == FileOperationActionAsk) {
        auto alert = Alert::alertWithMessageText(
            vistel::format(translated("Item named \"%@\" is locked.", Selector), lastPathComponent(path)),
            translated("Unlock", Selector), translated("Stop", Selector), translated("Skip", Selector),
            translated("Do you want to unlock this item to continue?", Selector));
        // The buttons are Unlock first, Stop as the alternate and Skip as the other; askQuestion()
        // maps the alternate, like any unlisted result, to Stop.
        answer = askQuestion(*alert, FileOperationActionUnlock, FileOperationActionStop, action, Selector);
    }
    switch (answer) {
    // The stop or skip is only scheduled; returning false tells the caller not to process the item
    // now.
    case FileOperationActionStop: scheduleCancel(); return false;
    case FileOperationActionSkip: scheduleSkip(); return false;
    case FileOperationActionUnlock: {
        StatusCode error = 0;
        // A failed unlock is shown as an OSStatus error, yet true is still returned, so the item
        // goes on while still locked.
        if (NSFileManagerLeopardCompatibility::unlockFileAtPath(path, &error)) {
            unlockedItem_ = path;
        } else {
            ErrorRecord record;
            record.domain = "NSOSStatusErrorDomain";
            record.code = error;
            record.userInfo = Value::dictionary({{"NSLocalizedDescription", statusText(error)}});
            PlatformApplication::presentError(record);
        }
        return true;
    }
    // Any other remembered answer lets the item go on unchanged.
    default: return true;
    }
}

int FileOperation::askQuestion(Alert& alert, int firstAnswer, int fourthAnswer, int* remembered, const char* selector)
{
    alert.setShowsSuppressionButton(true);
    alert.suppressionButton()->setText(QString::fromStdString(translated("Apply to all", selector)));
    const int result = alert.runModal();
    int answer = FileOperationActionStop;
    // Both the older default and other return codes and the newer button-order codes are accepted.
    if (result == NSAlertDefaultReturn || result == NSAlertFirstButtonReturn)
        answer = firstAnswer;
    else if (result == NSAlertOtherReturn || result == NSAlertThirdButtonReturn)
        answer = FileOperationActionSkip;
    else if (result == NSAlertThirdButtonReturn + 1)
        answer = fourthAnswer;
    // A Stop is always remembered, so later questions of the same kind stop without asking, even
    // when "Apply to all" was not ticked.
    if (alert.suppressionButton()->isChecked() || answer == FileOperationActionStop)
        *remembered = answer;
    return answer;
}

void FileOperation::runPreflight(std::function<bool()> work, std::function<void()> done)
{
    // The stage-1 record is posted before the worker starts, so it reaches observers ahead of any
    // record the worker's results lead to.
    postStatus(Value::dictionary({{kFSOperationErrorKey, 0}, {kFSOperationStageKey, kFSOperationStagePreflighting}}));
    Ref<FileOperation> self(this);
    preflightThread_ = NSThreadExt::create([self, work = std::move(work), done = std::move(done)] {
        // When work answers false, which it does once cancelled, nothing is sent to the main
        // thread.
        if (!work())
            return;
        RunLoop::main()->perform(
            [self, done] {
                // Cleared before done(), so a later stopPreflight() finds no worker to cancel.
                self->preflightThread_ = {};
                if (!self->finished_)
                    done(); // once stopped while measuring or collecting, nothing starts
            },
            {NSDefaultRunLoopMode});
    });
    preflightThread_->start();
}

// Reads the calling thread's flag, so it is meaningful only on the preflight worker.
bool FileOperation::preflightCancelled() { return NSThreadExt::currentThreadExt()->isCancelled(); }

void FileOperation::stopPreflight()
{
    if (!preflightThread_)
        return;
    preflightThread_->cancel();
    // Cancel sets the flag that work polls; abort waits for the worker, as the header states.
    preflightThread_->abort();
    preflightThread_ = {};
}

void FileOperation::relockUnlockedItem()
{
    if (unlockedItem_.empty())
        return;
    StatusCode error = 0;
    // A failure to lock again is only logged; the operation goes on ending as before.
    if (!NSFileManagerLeopardCompatibility::lockFileAtPath(unlockedItem_, &error))
        ZovLog("FileOperation::relockUnlockedItem " + unlockedItem_ + " " + statusText(error));
    unlockedItem_.clear();
}

// --- errors, folders, quitting ------------------------------------------------------------------

void FileOperation::handleError(StatusCode error, int operationAction, int operationType, const std::string& source,
                                const std::string& destination, const std::string& targetObject)
{
    // With the unique-name action the alert reports a rename onto targetObject instead of the
    // operation's own destination.
    if (operationAction == FileOperationActionUniqueName)
        NSAlertFileError::showFileError(error, kFileOperationRename, source, targetObject);
    else
        NSAlertFileError::showFileError(error, operationType, source, destination);
}

StatusCode FileOperation::showDestinationVolumeLeft(const std::string& path, const std::string& volumeName)
{
    // The create-folder alert, with the path as both source and destination and the volume named
    // through goneDestinationLookup().
    NSAlertFileError::showFileError(status::NoSuchVolume, kFileOperationCreateFolder, path, path,
                                    NSAlertFileError::goneDestinationLookup(volumeName, path));
    return status::NoSuchVolume;
}

std::string FileOperation::destinationVolumeName(const DestinationDevice& held)
{
    // A volume that left the chosen folder is named first, since a lookup at the folder would now
    // find whatever is mounted there.
    if (held.leftMountPoint())
        return held.leftMountPoint()->volumeName;
    const auto volume = NSAlertFileError::volumeLookup()(held.folder());
    return volume ? volume->displayName : lastPathComponent(held.folder());
}

StatusCode FileOperation::createHeldFolder(const DestinationDevice& held, const std::string& volumeName)
{
    FileDescriptor made;
    // A volume that has left gets its own alert; any other failure gets the usual create-folder
    // alert naming the folder.
    const StatusCode error = held.openFolder(made);
    if (error == status::NoSuchVolume)
        return showDestinationVolumeLeft(held.folder(), volumeName);
    if (error != 0) {
        handleError(error, FileOperationActionAsk, kFileOperationCreateFolder, held.folder(), held.folder(),
                    held.folder());
        return error;
    }
    // Notes the folder held since the choice as changed, or the target's parent when no folder is
    // held.
    NSWorkspaceChanges::noteFileSystemChanged(held.heldFolder().empty() ? parentFolderPath(held.folder())
                                                                        : held.heldFolder());
    return 0;
}

StatusCode FileOperation::createFolder(const std::string& path)
{
    const std::string parent = parentFolderPath(path);
    FSRef parentRef;
    bool isDirectory = false;
    StatusCode error = makeFSRef(parent, parentRef, &isDirectory);
    // A parent that exists but is not a folder is reported as FolderNotFound.
    if (error == 0 && !isDirectory)
        error = status::FolderNotFound;
    // Made in its parent as the program reaches it: on a removable volume never through a link
    // that leads off the volume (a stick's "DCIM" that is a link into the home).
    FileDescriptor folder;
    if (error == 0) {
        // The parent is opened with O_PATH as a directory and the new folder is made relative to
        // that descriptor, so the path is not resolved a second time; the mode 0777 is further
        // limited by the umask.
        if (const int opened = openOnItsVolume(parent, O_PATH | O_DIRECTORY, folder))
            error = statusOfOpenOnItsVolume(opened);
        else if (::mkdirat(folder.get(), lastPathComponent(path).c_str(), 0777) != 0)
            error = statusFromErrno(errno);
    }
    if (error != 0) {
        // The alert names the folder that could not be made (its destination is the new item).
        handleError(error, FileOperationActionAsk, kFileOperationCreateFolder, path, path, path);
        return error;
    }
    NSWorkspaceChanges::noteFileSystemChanged(parent);
    return 0;
}

int FileOperation::applicationShouldTerminate(std::string* source, std::string* destination,
                                              std::string* description) const
{
    static constexpr const char* Selector = "applicationShouldTerminate:source:destination:description:";
    if (source)
        *source = targetObject_;
    if (destination)
        *destination = destinationItem_;
    if (description) {
        std::string folderName;
        if (!destinationItem_.empty())
            folderName = ZovVolumeManager::sharedVolumeManager().displayNameFromPath(parentFolderPath(destinationItem_));
        if (folderName.empty())
            folderName = "???";
        switch (operationType_) {
        case kFileOperationCopy:
            *description = vistel::format(translated("Copying %d files to \"%@\"", Selector), filesCount(), folderName);
            break;
        case kFileOperationMoveToTrash:
            *description = vistel::format(translated("Moving %d files to Trash", Selector), filesCount());
            break;
        case kFileOperationDelete:
            *description = vistel::format(translated("Deleting %d files", Selector), filesCount());
            break;
        case kFileOperationMove:
            *description = vistel::format(translated("Moving %d files to \"%@\"", Selector), filesCount(), folderName);
            break;
        case kFileOperationRename:
            *description = vistel::format(translated("Renaming %d files to \"%@\"", Selector), filesCount(), folderName);
            break;
        // Other types, such as create folder and convert, return an empty description.
        default: description->clear(); break;
        }
    }
    // Always 0: a running operation always objects to quitting.
    return 0;
}

} // namespace vistel
