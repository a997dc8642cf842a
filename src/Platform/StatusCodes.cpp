/*
 * Maps errno values onto the program's status codes and status codes onto short English
 * descriptions; statusText joins a code's number and its description for messages and logs.
 */
#include "Platform/StatusCodes.h"

#include <cerrno>

namespace vistel {

StatusCode statusFromErrno(int error) noexcept
{
    // Several errno values share a status, e.g. ENOTEMPTY, EBUSY and ETXTBSY all give ObjectBusy;
    // an errno not listed gives IOError, so only 0 ever yields NoError.
    switch (error) {
    case 0: return status::NoError;
    case ENOENT: return status::NoSuchObject;
    // ENOTDIR means some component of the path is not a folder, hence FolderNotFound rather than
    // NoSuchObject.
    case ENOTDIR: return status::FolderNotFound;
    case EISDIR: return status::NotAFile;
    case EACCES:
    case EPERM: return status::AccessDenied;
    case EEXIST: return status::DuplicateName;
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return status::ObjectBusy;
    case ENOSPC:
    case EDQUOT: return status::DiskFull;
    case EIO: return status::IOError;
    // A read-only file system reports as a volume locked by software.
    case EROFS: return status::VolumeLockedBySoftware;
    case EXDEV: return status::DifferentVolumes;
    case ENAMETOOLONG:
    case EILSEQ: return status::BadName;
    case EMFILE:
    case ENFILE: return status::TooManyFilesOpen;
    case ENOMEM: return status::MemoryFull;
    case EINVAL: return status::ParameterError;
    case EBADF: return status::BadReference;
    case ENODEV:
    case ENXIO:
    // ENODEV, ENXIO and ENOMEDIUM all point to a device or medium that is absent, reported as
    // NoSuchVolume.
    case ENOMEDIUM: return status::NoSuchVolume;
    case ENOTSUP: return status::OperationNotSupported;
    case EMLINK: return status::DirectoryFull;
    default: return status::IOError;
    }
}

std::string_view statusDescription(StatusCode code) noexcept
{
    // Every status that statusFromErrno can return has an entry here; any code not listed, such as
    // one made elsewhere, reads "unknown status".
    switch (code) {
    case status::NoError: return "no error";
    case status::UserCanceled: return "cancelled by the user";
    case status::DirectoryFull: return "folder full";
    case status::DiskFull: return "disk full";
    case status::NoSuchVolume: return "no such volume";
    case status::IOError: return "I/O error";
    case status::BadName: return "bad file name";
    case status::EndOfFile: return "end of file";
    case status::MemoryFull: return "not enough memory";
    case status::TooManyFilesOpen: return "too many files open";
    case status::NoSuchObject: return "no such file or folder";
    case status::VolumeLockedByHardware: return "volume locked by hardware";
    case status::ObjectLocked: return "item locked";
    case status::VolumeLockedBySoftware: return "volume locked or read-only";
    case status::ObjectBusy: return "item busy or folder not empty";
    case status::DuplicateName: return "name already exists";
    case status::ParameterError: return "invalid parameter";
    case status::BadReference: return "bad file reference";
    case status::PermissionDenied: return "permission denied";
    case status::NoErrorObject: return "failed without an error";
    case status::FolderNotFound: return "folder not found";
    case status::NameAlreadyTaken: return "name already taken";
    case status::NotConnectedToInternet: return "not connected to the internet";
    case status::NotAFile: return "folder where a file was expected";
    case status::DifferentVolumes: return "items on different volumes";
    case status::LinkLeavesVolume: return "a symbolic link leads off the removable volume";
    case status::FolderIsLink: return "a folder on the way is a symbolic link";
    case status::TrashUnusable: return "the volume's Trash cannot be used";
    case status::DestinationMoved: return "the destination folder is no longer at its path";
    case status::NoMoreItems: return "no more items";
    case status::QuotaExceeded: return "quota exceeded";
    case status::OperationNotSupported: return "operation not supported";
    case status::NotEnoughSpaceForOperation: return "not enough space for the operation";
    case status::PathTooLong: return "path too long";
    case status::AccessDenied: return "access denied";
    case status::NoCodec: return "no codec for the picture";
    case status::DecoderStopped: return "the picture stopped its decoder";
    case status::DecoderKilledFromOutside: return "the picture's decoders were killed from outside";
    case status::PosixFileExists: return "file exists";
    case status::PosixNoSpace: return "no space left on device";
    case status::FileWriteNoPermission: return "no permission to write";
    case status::FileWriteInvalidName: return "invalid file name";
    case status::FileWriteOutOfSpace: return "out of space, or nothing to write";
    default: return "unknown status";
    }
}

std::string statusText(StatusCode code)
{
    // The number comes first and the description follows in parentheses, e.g. "<code> (disk full)"
    // for DiskFull.
    std::string text = std::to_string(code);
    text += " (";
    text += statusDescription(code);
    text += ')';
    return text;
}

} // namespace vistel
