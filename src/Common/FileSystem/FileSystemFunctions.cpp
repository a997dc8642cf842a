/*
 * Implements FileSystemFunctions and FileOperationRecord. Attribute and existence queries dispatch
 * on the path's kind: camera paths go to the installed CameraFileServices, volume paths to stat,
 * lstat and statx, and anything else answers empty or false. The camera services and the icon
 * source live in guarded process-lifetime slots that can be replaced at any time; each use copies
 * the current value out and calls it outside the guard. FSPathObjectsOperationAsyncEx always
 * returns a record holding a new engine operation and the start status. Camera sources go to the
 * camera download, and others go to the engine's copy, Trash or move start. The safe save fixes
 * the atomic writer's options, runs the writer and maps the step that failed to a status code.
 */
#include "Common/FileSystem/FileSystemFunctions.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdio>
#include <vector>

#include "Common/FileSystem/FSRef.h"
#include "Common/FileSystem/ObjectLock.h"
#include "Common/Strings/NSStringExtensions.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

Guarded<CameraFileServices>& cameraSlot()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* services = new Guarded<CameraFileServices>();
    return *services;
}

// FIFOs and any other type bits fall to NSFileTypeUnknown.
const char* fileTypeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "NSFileTypeRegular";
    case S_IFDIR: return "NSFileTypeDirectory";
    case S_IFLNK: return "NSFileTypeSymbolicLink";
    case S_IFCHR: return "NSFileTypeCharacterSpecial";
    case S_IFBLK: return "NSFileTypeBlockSpecial";
    case S_IFSOCK: return "NSFileTypeSocket";
    default: return "NSFileTypeUnknown";
    }
}

std::string userName(uid_t uid)
{
    // An entry that needs more than 4096 bytes makes getpwuid_r fail, and the empty name then
    // leaves the name key out of the attributes, as for an unknown uid.
    std::vector<char> buffer(4096);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return {};
}

std::string groupName(gid_t gid)
{
    // As userName, for groups: an unknown gid or an oversized entry gives an empty name and no
    // key.
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return {};
}

} // namespace

// --- record ----------------------------------------------------------------------------------

Ref<FileOperationRecord> FileOperationRecord::create()
{
    return Ref<FileOperationRecord>::adopt(new FileOperationRecord());
}

Ref<FSFileOperation> FileOperationRecord::fileOperation() const
{
    // Returning the Ref by value keeps the operation alive after the lock is released.
    Locker lock(mutex_);
    return operation_;
}

void FileOperationRecord::setFileOperation(Ref<FSFileOperation> operation)
{
    Locker lock(mutex_);
    operation_ = std::move(operation);
}

void FileOperationRecord::cancel()
{
    // The flag is set before the operation is asked to stop, so isCancelled turns true even when
    // no operation is attached. The cancel call runs outside the mutex because fileOperation
    // returns a copy.
    cancelled_.store(true);
    if (Ref<FSFileOperation> operation = fileOperation())
        operation->cancel();
}

Value FileOperationRecord::dictionary() const
{
    // The error key is always present; the operation key is present only while one is attached,
    // and the cancel key only once cancelled.
    Value result = Value::dictionary();
    if (Ref<FSFileOperation> operation = fileOperation())
        result.set(fileOperationRefParamDictionary, Value(operation));
    result.set(errorCodeParamDictKey, Value(static_cast<int>(error())));
    if (isCancelled())
        result.set(fileOperationCancelFlag, Value(true));
    return result;
}

// --- camera seam -----------------------------------------------------------------------------

void setCameraFileServices(CameraFileServices services)
{
    // Replaces the whole set at once; a caller that already copied the old set keeps calling the
    // old functions.
    cameraSlot().set(std::move(services));
}

CameraFileServices cameraFileServices()
{
    return cameraSlot().get();
}

// --- icons -------------------------------------------------------------------------------------

namespace {

Guarded<FileSystemFunctions::IconSource>& iconSlot()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* source = new Guarded<FileSystemFunctions::IconSource>();
    return *source;
}

} // namespace

Ref<MultiImage> FileSystemFunctions::iconForFile(std::string_view path)
{
    // Other paths answer null without consulting the source; the copy of the source runs outside
    // the guard, unaffected by a concurrent setIconSource.
    if (!NSStringDevices::isVolumePath(path) && !NSStringDevices::isICADevicePath(path))
        return {};
    const IconSource source = iconSlot().get();
    return source ? source(std::string(path)) : Ref<MultiImage>();
}

void FileSystemFunctions::setIconSource(IconSource source)
{
    iconSlot().set(std::move(source));
}

// --- attributes and existence -----------------------------------------------------------------

Date FileSystemFunctions::dateOfFileTime(std::int64_t seconds, std::uint32_t nanoseconds)
{
    using namespace std::chrono;
    // Example: 1 second and 500000000 nanoseconds give 1.5 s after the epoch, truncated to the
    // clock's tick by duration_cast.
    return Date::fromTimePoint(system_clock::time_point(
        duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds))));
}

Value FileSystemFunctions::fileAttributesAtPath(std::string_view path, bool traverseLink)
{
    if (NSStringDevices::isICADevicePath(path)) {
        const CameraFileServices camera = cameraFileServices();
        const std::string text(path);
        // A missing service answers like a missing file: an empty dictionary.
        if (camera.fileExists && camera.fileAttributes && camera.fileExists(text))
            return camera.fileAttributes(text);
        return Value::dictionary();
    }
    if (!NSStringDevices::isVolumePath(path))
        return Value::dictionary();
    const std::string text(path);
    struct stat info {};
    // A failed stat or lstat, including a dangling link when following, gives an empty dictionary.
    if ((traverseLink ? ::stat(text.c_str(), &info) : ::lstat(text.c_str(), &info)) != 0)
        return Value::dictionary();
    Value attributes = Value::dictionary({
        {"NSFileType", Value(fileTypeName(info.st_mode))},
        {"NSFileSize", Value(static_cast<unsigned long long>(info.st_size))},
        {"NSFileModificationDate", Value(dateOfFileTime(info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec)))},
        {"NSFilePosixPermissions", Value(static_cast<int>(info.st_mode & 07777))},
        {"NSFileOwnerAccountID", Value(static_cast<unsigned long long>(info.st_uid))},
        {"NSFileGroupOwnerAccountID", Value(static_cast<unsigned long long>(info.st_gid))},
        {"NSFileReferenceCount", Value(static_cast<unsigned long long>(info.st_nlink))},
        {"NSFileSystemNumber", Value(static_cast<unsigned long long>(info.st_dev))},
        {"NSFileSystemFileNumber", Value(static_cast<unsigned long long>(info.st_ino))},
    });
    struct statx extended {};
    const int flags = traverseLink ? 0 : AT_SYMLINK_NOFOLLOW;
    // The creation date is set only when statx succeeds and reports a birth time in its mask;
    // otherwise the key is absent.
    if (::statx(AT_FDCWD, text.c_str(), flags, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME)) {
        attributes.set("NSFileCreationDate",
                       Value(dateOfFileTime(extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec)));
    }
    if (const std::string owner = userName(info.st_uid); !owner.empty())
        attributes.set("NSFileOwnerAccountName", Value(owner));
    if (const std::string group = groupName(info.st_gid); !group.empty())
        attributes.set("NSFileGroupOwnerAccountName", Value(group));
    // Links get no NSFileImmutable key, matching the lock rule in the listing, and neither does a
    // path makeFSRef cannot resolve.
    if (!S_ISLNK(info.st_mode)) {
        FSRef ref;
        if (makeFSRef(text, ref) == 0)
            attributes.set("NSFileImmutable", Value(CheckObjectLocked(ref) == status::ObjectLocked));
    }
    return attributes;
}

bool FileSystemFunctions::fileExistsAtPath(std::string_view path, bool* isDirectory)
{
    if (NSStringDevices::isICADevicePath(path)) {
        const CameraFileServices camera = cameraFileServices();
        const std::string text(path);
        // "ICA:/<id>" alone is the camera's root; anything after the identifier names a file
        // ("ICA:/41/README" is no folder, whatever its extension).
        const std::optional<std::string> root = NSStringDevices::icaDevicePath(path);
        // A path whose root cannot be worked out is treated as a camera file, never as a root.
        if (!root || text != *root) {
            if (isDirectory)
                *isDirectory = false;
            // Without the matching service a camera path never exists.
            return camera.fileExists && camera.fileExists(text);
        }
        if (isDirectory)
            *isDirectory = true;
        return camera.deviceAttached && camera.deviceAttached(text);
    }
    if (!NSStringDevices::isVolumePath(path))
        return false;
    struct stat info {};
    // stat follows links, so a dangling link answers false and a link to a folder reports a
    // directory.
    if (::stat(std::string(path).c_str(), &info) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

// --- records and operations --------------------------------------------------------------------

Ref<FileOperationRecord> FileSystemFunctions::createFileOperation()
{
    // A record from here has an operation until releaseFileOperation, so fsFileOperation answers
    // non-null up to then.
    Ref<FileOperationRecord> record = FileOperationRecord::create();
    record->setFileOperation(FSFileOperation::create());
    return record;
}

void FileSystemFunctions::releaseFileOperation(const Ref<FileOperationRecord>& record)
{
    // Afterwards fsFileOperation answers null, cancel only sets the flag, and dictionary omits the
    // operation.
    if (record)
        record->setFileOperation(nullptr);
}

FSFileOperation* FileSystemFunctions::fsFileOperation(const Ref<FileOperationRecord>& record)
{
    // The record keeps the operation alive; the pointer is valid while the caller holds it.
    return record ? record->fileOperation().get() : nullptr;
}

StatusCode FileSystemFunctions::fileOperationError(const Ref<FileOperationRecord>& record)
{
    // A null record reads as status 0; isFileOperationIsCanceled likewise answers false for it.
    return record ? record->error() : 0;
}

void FileSystemFunctions::setFileOperationError(const Ref<FileOperationRecord>& record, StatusCode errorCode)
{
    if (record)
        record->setError(errorCode);
}

void FileSystemFunctions::cancelFileOperation(const Ref<FileOperationRecord>& record)
{
    if (record)
        record->cancel();
}

bool FileSystemFunctions::isFileOperationIsCanceled(const Ref<FileOperationRecord>& record)
{
    return record && record->isCancelled();
}

Ref<FileOperationRecord> FileSystemFunctions::FSPathObjectsOperationAsyncEx(
    const char* source, const char* destDirPath, const std::optional<std::string>& destName, std::uint32_t flags,
    FSFileOperationStatusCallback callback, double statusChangeInterval, Ref<Object> clientContext,
    std::int32_t operationType, const DestinationDevice& held)
{
    // The record exists before any check, so every path out of this function returns a record with
    // its status set, never null.
    Ref<FileOperationRecord> record = createFileOperation();
    // Null pointers become empty strings, leaving the engine or camera code to reject them.
    const std::string sourcePath = source ? source : "";
    const std::string destination = destDirPath ? destDirPath : "";

    if (NSStringDevices::isICADevicePath(sourcePath)) {
        // Only copy and move reach the camera; the record goes along so the camera code reports
        // and cancels through it. NoSuchVolume is the answer when no download service is
        // installed.
        if (operationType != kFileOperationCopy && operationType != kFileOperationMove) {
            record->setError(status::OperationNotSupported);
            return record;
        }
        const CameraFileServices camera = cameraFileServices();
        record->setError(camera.startDownload ? camera.startDownload(sourcePath, destination, destName, record,
                                                                     std::move(callback), statusChangeInterval,
                                                                     std::move(clientContext))
                                              : status::NoSuchVolume);
        return record;
    }

    // Dereferencing is sound here because createFileOperation always attaches an operation.
    FSFileOperation& operation = *record->fileOperation();
    // Only copy and move get the destination hold; move to Trash and rename do not.
    if (operationType == kFileOperationCopy || operationType == kFileOperationMove)
        operation.holdDestination(held);
    StatusCode result = 0;
    switch (operationType) {
    case kFileOperationCopy:
        result = operation.startCopy(sourcePath, destination, destName, flags, std::move(callback),
                                     statusChangeInterval, std::move(clientContext));
        break;
    case kFileOperationMoveToTrash:
        result = operation.startMoveToTrash(sourcePath, flags, std::move(callback), statusChangeInterval,
                                            std::move(clientContext));
        break;
    case kFileOperationMove:
    // A rename goes through startMove, with the new name in destName.
    case kFileOperationRename:
        result = operation.startMove(sourcePath, destination, destName, flags, std::move(callback),
                                     statusChangeInterval, std::move(clientContext));
        break;
    default: result = status::OperationNotSupported; break;
    }
    // 0 means started; scheduling the operation on a run loop is left to the caller.
    record->setError(result);
    return record;
}

// --- safe save ---------------------------------------------------------------------------------

namespace {

// The safe save of what `write` writes with the options it is given.
StatusCode safeSave(std::string_view path, const SafeSaveOptions& save, std::string* reason,
                    const std::function<AtomicWriteResult(const AtomicWriteOptions&)>& write)
{
    AtomicWriteOptions options;
    // The target keeps its name and place and gets the new contents in one exchange; a new
    // file never replaces an item that took its name meanwhile. Owner read-only while written.
    options.replacement = FileReplacement::Exchange;
    options.keepItemCreatedMeanwhile = true;
    options.writingMode = 0400;
    options.newFileOnly = save.newFileOnly;
    options.linkAtPath = save.linkAtPath;
    options.confinedTo = save.confinedTo;
    options.heldConfinement = save.heldConfinement;
    const AtomicWriteResult result = write(options);
    if (reason) {
        // The cause without its "cannot write <path>: ".
        const std::string prefix = "cannot write " + std::string(path) + ": ";
        *reason = result.cause.starts_with(prefix) ? result.cause.substr(prefix.size()) : result.cause;
    }
    if (!result.temporaryName.empty())
        ZovDebugLog("FileSystemFunctions::writeNSDataToFile temporary file " + result.temporaryName);
    // Computed once for the steps that break out of the switch and return the errno's status.
    const StatusCode status = statusFromErrno(result.error);
    switch (result.step) {
    case AtomicWriteStep::None: return 0;
    // Path, Volume, duplicate-name and success return at once. Every other step breaks out, logs
    // the cause once more and returns the errno's status.
    case AtomicWriteStep::Path: return status::BadName;
    case AtomicWriteStep::Volume:
        ZovLog("FileSystemFunctions::writeNSDataToFile " + result.cause);
        return status::LinkLeavesVolume;
    case AtomicWriteStep::Folder:
        ZovLog(vistel::format("Can't create directory reference FSPathMakeRef for dir %@", parentFolderPath(path)));
        break;
    case AtomicWriteStep::Link: break;
    case AtomicWriteStep::Target:
        // EEXIST at the target means a duplicate only with newFileOnly; otherwise it is returned
        // as its errno status.
        if (save.newFileOnly && result.error == EEXIST)
            return status::DuplicateName;
        break;
    case AtomicWriteStep::Create:
    case AtomicWriteStep::Write:
    case AtomicWriteStep::Sync:
    case AtomicWriteStep::Mode:
        ZovLog(vistel::format("FSCreateFileAndOpenForkUnicode returned %ld\n file name %@.", long(status),
                              result.temporaryName));
        break;
    case AtomicWriteStep::Replace:
        // The exchange reports EEXIST when an item took the name meanwhile, and
        // keepItemCreatedMeanwhile leaves that item in place.
        if (result.error == EEXIST)
            return status::DuplicateName;
        ZovLog(vistel::format("FSExchangeObjectsCompat error error code %ld\n file name %@", long(status),
                              result.temporaryName));
        ZovLog(vistel::format("Can't exchange temporary file returned %ld\n file name %@.", long(status),
                              result.temporaryName));
        break;
    }
    ZovLog("FileSystemFunctions::writeNSDataToFile " + result.cause);
    return status;
}

} // namespace

StatusCode FileSystemFunctions::writeNSDataToFile(std::string_view path, const Value::Bytes* data,
                                                  const SafeSaveOptions& save, std::string* reason)
{
    // Null data or an empty path fail before any file is touched, with FileWriteOutOfSpace (640 in
    // the header).
    if (!data || path.empty())
        return status::FileWriteOutOfSpace;
    // The lambda captures by reference, which holds because safeSave calls it before returning.
    return safeSave(path, save, reason,
                    [&](const AtomicWriteOptions& options) { return writeFileAtomically(path, *data, options); });
}

StatusCode FileSystemFunctions::writeContentsToFile(std::string_view path, const AtomicFileContents& contents,
                                                    const SafeSaveOptions& save, std::string* reason)
{
    // The test uses AtomicFileContents' conversion to bool to refuse empty contents the same way
    // as null data.
    if (!contents || path.empty())
        return status::FileWriteOutOfSpace;
    return safeSave(path, save, reason,
                    [&](const AtomicWriteOptions& options) { return writeFileAtomically(path, contents, options); });
}

} // namespace vistel
