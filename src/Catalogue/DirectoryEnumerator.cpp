/*
 * Lists a folder's entries for the catalogue. enumeratorWithPath() picks a camera enumerator for
 * device paths and a volume enumerator for volume paths. The volume enumerator reads names with
 * getdents64 (or takes a given list of names) in batches of the cache size. For each entry it asks
 * statx for the fields that the wanted information bits need, drops registered volumes mounted
 * below the folder, and then answers nextObject() and every question about the entry it returned
 * last (current()). The camera enumerator walks the camera's flat object list with the same batch
 * counters. Static helpers read and change the attributes of a single path.
 */
#include "Catalogue/DirectoryEnumerator.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <mutex>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"

namespace vistel {

namespace {

// The layout getdents64 writes.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    // d_reclen is the length of the whole record, padding included. fetchBatch() steps by it, not
    // by the name's length.
    unsigned short d_reclen;
    unsigned char d_type;
    // The name is NUL-terminated and runs on past this one declared byte into the rest of the
    // record.
    char d_name[1];
};

// Only the name's characters are lowercased, so the suffix must be given in lowercase. Example:
// "Foo.App" ends with ".app".
bool endsWithNoCase(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Date dateOf(const struct statx_timestamp& time)
{
    return FileSystemFunctions::dateOfFileTime(time.tv_sec, time.tv_nsec);
}

Value dateValue(const struct statx_timestamp& time)
{
    return Value(dateOf(time));
}

// The statx fields the information bits need.
unsigned statxMaskFor(std::uint32_t bits)
{
    // Example: kDirInfoDataSizes | kDirInfoNodeID asks for STATX_SIZE | STATX_BLOCKS | STATX_INO.
    // Finder info needs only the file type.
    unsigned mask = 0;
    if (bits & (kDirInfoNodeFlags | kDirInfoFinderInfo))
        mask |= STATX_TYPE;
    if (bits & kDirInfoCreateDate)
        mask |= STATX_BTIME;
    if (bits & kDirInfoContentModDate)
        mask |= STATX_MTIME;
    if (bits & kDirInfoAttrModDate)
        mask |= STATX_CTIME;
    if (bits & kDirInfoAccessDate)
        mask |= STATX_ATIME;
    if (bits & kDirInfoPermissions)
        mask |= STATX_MODE | STATX_UID | STATX_GID;
    if (bits & kDirInfoDataSizes)
        mask |= STATX_SIZE | STATX_BLOCKS;
    if (bits & kDirInfoNodeID)
        mask |= STATX_INO;
    return mask;
}

// What an entry is, from its mode (links are described as what they point to).
const char* fileTypeNameOf(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFDIR: return "NSFileTypeDirectory";
    case S_IFREG: return "NSFileTypeRegular";
    case S_IFCHR: return "NSFileTypeCharacterSpecial";
    case S_IFBLK: return "NSFileTypeBlockSpecial";
    case S_IFSOCK: return "NSFileTypeSocket";
    case S_IFLNK: return "NSFileTypeSymbolicLink"; // a link that leads off a removable volume
    default: return "NSFileTypeUnknown"; // a FIFO
    }
}

// The device and inode, when the information bits ask for them.
std::optional<FileIdentity> identityOf(const struct statx& info, std::uint32_t bits)
{
    // The node ID is given only when it was asked for and the kernel filled stx_ino. The device
    // number is rebuilt from its major and minor parts.
    if (!(bits & kDirInfoNodeID) || !(info.stx_mask & STATX_INO))
        return std::nullopt;
    return FileIdentity {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
}

// The attribute dictionary of statx facts, for the wanted information bits.
Value attributesOf(const struct statx& info, std::uint32_t bits)
{
    Value attributes = Value::dictionary();
    // Each group checks both the wanted bit and stx_mask, because a file system may leave out a
    // field it does not keep, such as the birth time.
    if ((bits & kDirInfoNodeFlags) && (info.stx_mask & STATX_TYPE)) {
        attributes.set(DEItemIsLocked, Value(bool(info.stx_attributes & STATX_ATTR_IMMUTABLE)));
        attributes.set("NSFileType", Value(fileTypeNameOf(info.stx_mode)));
    }
    if ((bits & kDirInfoDataSizes) && (info.stx_mask & STATX_SIZE)) {
        attributes.set("NSFileSize", Value(static_cast<unsigned long long>(info.stx_size)));
        // stx_blocks counts 512-byte units whatever the file system's block size; 8 blocks gives
        // 4096 bytes.
        attributes.set(DEPhysicalFileSize, Value(static_cast<unsigned long long>(info.stx_blocks) * 512ULL));
    }
    if ((bits & kDirInfoPermissions) && (info.stx_mask & STATX_MODE)) {
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
        attributes.set("NSFilePosixPermissions", Value(static_cast<int>(info.stx_mode & 07777)));
        attributes.set("NSFileOwnerAccountID", Value(static_cast<unsigned long long>(info.stx_uid)));
        attributes.set("NSFileGroupOwnerAccountID", Value(static_cast<unsigned long long>(info.stx_gid)));
    }
    if (const std::optional<FileIdentity> identity = identityOf(info, bits)) {
        attributes.set("NSFileSystemNumber", Value(static_cast<unsigned long long>(identity->device)));
        attributes.set("NSFileSystemFileNumber", Value(static_cast<unsigned long long>(identity->inode)));
    }
    if ((bits & kDirInfoCreateDate) && (info.stx_mask & STATX_BTIME))
        attributes.set("NSFileCreationDate", dateValue(info.stx_btime));
    if ((bits & kDirInfoContentModDate) && (info.stx_mask & STATX_MTIME))
        attributes.set("NSFileModificationDate", dateValue(info.stx_mtime));
    if ((bits & kDirInfoAttrModDate) && (info.stx_mask & STATX_CTIME))
        attributes.set(DEFileAttrModificationDate, dateValue(info.stx_ctime));
    if ((bits & kDirInfoAccessDate) && (info.stx_mask & STATX_ATIME))
        attributes.set(DEFileAccessDate, dateValue(info.stx_atime));
    return attributes;
}

} // namespace

// --- base -------------------------------------------------------------------------------------

std::optional<DirectoryEnumerator::ListingFacts> DirectoryEnumerator::listingFacts()
{
    // Each fact is taken only when its key has the right type. Without a dictionary (no current
    // entry, or its facts could not be read) there are no facts at all.
    const Value attributes = fileAttributes();
    if (!attributes.isDictionary())
        return std::nullopt;
    ListingFacts facts;
    if (attributes["NSFileCreationDate"].isDate())
        facts.creationDate = attributes["NSFileCreationDate"].toDate();
    if (attributes["NSFileModificationDate"].isDate())
        facts.modificationDate = attributes["NSFileModificationDate"].toDate();
    if (attributes["NSFileSize"].isNumber())
        facts.size = static_cast<std::uint64_t>(attributes["NSFileSize"].toInt64());
    if (attributes["NSFileSystemNumber"].isNumber() && attributes["NSFileSystemFileNumber"].isNumber())
        facts.identity = FileIdentity {static_cast<std::uint64_t>(attributes["NSFileSystemNumber"].toInt64()),
                                       static_cast<std::uint64_t>(attributes["NSFileSystemFileNumber"].toInt64())};
    return facts;
}

Ref<DirectoryEnumerator> DirectoryEnumerator::enumeratorWithPath(const std::string& path)
{
    return enumeratorWithPath(path, DefaultCacheSize);
}

Ref<DirectoryEnumerator> DirectoryEnumerator::enumeratorWithPath(const std::string& path, std::uint32_t cacheSize)
{
    // Device paths are checked before volume paths. A path that is neither gets a null enumerator
    // and a log line.
    if (NSStringDevices::isICADevicePath(path))
        return CameraDirectoryEnumerator::create(path, cacheSize);
    if (NSStringDevices::isVolumePath(path))
        return VolumeDirectoryEnumerator::create(path, cacheSize);
    ZovLog("DirectoryEnumerator::enumeratorWithPath invalid path " + path);
    return {};
}

DirectoryEnumerator::TypeFacts DirectoryEnumerator::typeFactsOfExtension(const std::string& extension)
{
    // A type is kept only when it conforms to public.data; otherwise type and kind stay empty
    // while the facts are still valid for this extension. The kind is set only when the
    // description is not empty.
    TypeFacts facts {true, extension, std::nullopt, std::nullopt};
    const std::string type = TypeIdentifiers::typeForExtension(extension);
    if (!type.empty() && TypeIdentifiers::conformsTo(type, "public.data")) {
        facts.type = type;
        if (std::string kind = TypeIdentifiers::description(type); !kind.empty())
            facts.kind = std::move(kind);
    }
    return facts;
}

std::optional<Value::Bytes> DirectoryEnumerator::iconDataOnlyCustom(bool, std::uint32_t)
{
    return std::nullopt;
}

std::optional<Value::Bytes> DirectoryEnumerator::imageDataWithQuality(float)
{
    return std::nullopt;
}

bool DirectoryEnumerator::isBundleName(std::string_view name)
{
    // Each suffix needs at least two characters before it: "ab.app" is a bundle and "a.app" is
    // not.
    return (name.size() >= 6 && endsWithNoCase(name, ".app")) || (name.size() >= 9 && endsWithNoCase(name, ".bundle"))
        || (name.size() >= 9 && endsWithNoCase(name, ".plugin")) || (name.size() >= 7 && endsWithNoCase(name, ".kext"));
}

// --- volume enumerator ---------------------------------------------------------------------------

Ref<VolumeDirectoryEnumerator> VolumeDirectoryEnumerator::create(const std::string& path, std::uint32_t cacheSize)
{
    // On a removable volume the folder is reached from the volume's mount point, and never
    // through a link that leads off the volume.
    FileDescriptor folder;
    // A non-zero answer is an errno value. EXDEV means the path passes through a link that leaves
    // its volume; every failure gives a null enumerator.
    if (const int error = openOnItsVolume(path, O_RDONLY | O_DIRECTORY, folder)) {
        ZovLog("VolumeDirectoryEnumerator cannot read the folder " + path + ": "
               + (error == EXDEV ? std::string("it is reached through a link that leads off its volume")
                                 : statusText(statusFromErrno(error))));
        return {};
    }
    auto enumerator = Ref<VolumeDirectoryEnumerator>::adopt(new VolumeDirectoryEnumerator(path, std::move(folder)));
    enumerator->setCacheSize(cacheSize);
    return enumerator;
}

Ref<VolumeDirectoryEnumerator> VolumeDirectoryEnumerator::createForNames(const std::string& path,
                                                                         std::vector<std::string> names,
                                                                         std::uint32_t cacheSize)
{
    Ref<VolumeDirectoryEnumerator> enumerator = create(path, cacheSize);
    if (enumerator) {
        // Sorting and unique() remove duplicates. Empty names, dot entries and names with a slash
        // are dropped, so each given name is one entry directly in the folder. Example:
        // {"b","a","b","x/y",".."} gives {"a","b"}.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::erase_if(names, [](const std::string& name) {
            return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
        });
        enumerator->givenNames_ = std::move(names);
    }
    return enumerator;
}

VolumeDirectoryEnumerator::VolumeDirectoryEnumerator(std::string path, FileDescriptor folder)
    : containerPath_(std::move(path)), folder_(std::move(folder)), volume_(confiningVolumeOf(containerPath_))
{
}

bool VolumeDirectoryEnumerator::leadsOffVolume(const std::string& name) const
{
    // An empty volume_ means the folder is not on a confined volume, so links are always followed.
    if (volume_.empty())
        return false;
    struct stat item {};
    // Only an entry that is itself a link, seen without following it, is asked about. A non-empty
    // answer from linkLeavingVolume() means it leaves the volume.
    if (::fstatat(folder_.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(item.st_mode))
        return false;
    return !linkLeavingVolume(joinPath(containerPath_, name)).empty();
}

void VolumeDirectoryEnumerator::setCacheSize(std::uint32_t size)
{
    // A batch holds at least one entry, so that fetchBatch() can take something each time it is
    // called.
    DirectoryEnumerator::setCacheSize(std::max<std::uint32_t>(size, 1));
    cache_.clear();
    cache_.reserve(cacheSize_);
    foundItems_ = currIndex_ = 0;
}

bool VolumeDirectoryEnumerator::readNames()
{
    // The 64 KiB buffer is allocated once and reused. getdents64 fills it with whole records only
    // and answers 0 at the end of the folder.
    if (buffer_.empty())
        buffer_.resize(64 * 1024);
    const long read = ::syscall(SYS_getdents64, folder_.get(), buffer_.data(), buffer_.size());
    if (read < 0) {
        ZovLog("VolumeDirectoryEnumerator::nextObject cannot read " + containerPath_ + ": " + statusText(statusFromErrno(errno)));
        endOfFolder_ = true;
        return false;
    }
    if (read == 0) {
        endOfFolder_ = true;
        return false;
    }
    bufferOffset_ = 0;
    bufferLength_ = static_cast<std::size_t>(read);
    return true;
}

void VolumeDirectoryEnumerator::takeGivenNames()
{
    // Example: with 300 names and a cache of 256, the first batch takes names 0 to 255 and leaves
    // endOfFolder_ false; the second takes 256 to 299 and sets it.
    while (cache_.size() < cacheSize_ && nextGivenName_ < givenNames_->size()) {
        cache_.push_back(Entry {(*givenNames_)[nextGivenName_++]});
        cache_.back().mayBeLink = true; // the type is not known without a look
    }
    endOfFolder_ = nextGivenName_ >= givenNames_->size();
}

bool VolumeDirectoryEnumerator::fetchBatch()
{
    cache_.clear();
    foundItems_ = currIndex_ = 0;
    if (givenNames_)
        takeGivenNames();
    while (!givenNames_ && cache_.size() < cacheSize_) {
        // The buffer is refilled only once it is used up. The loop ends when the folder is done or
        // the read fails.
        if (bufferOffset_ >= bufferLength_ && (endOfFolder_ || !readNames()))
            break;
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer_.data() + bufferOffset_);
        bufferOffset_ += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        cache_.push_back(Entry {name});
        // DT_UNKNOWN means the file system did not report the type, so the entry may be a link and
        // is checked later.
        cache_.back().mayBeLink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    }
    const unsigned mask = statxMaskFor(whichInfo_);
    const bool wantInfo = whichInfo_ != 0;
    // The statx pass runs inside the filter. With no information bits, nothing is stat-ed and
    // nothing is removed, mount points included.
    std::erase_if(cache_, [&](Entry& entry) {
        if (!wantInfo)
            return false;
        // Links are described as what they point to; on a removable volume, one that leads
        // off the volume as itself.
        const bool itself = entry.mayBeLink && leadsOffVolume(entry.name);
        // Links are followed unless they lead off the volume. AT_NO_AUTOMOUNT stops the look from
        // triggering an automount.
        entry.hasInfo = ::statx(folder_.get(), entry.name.c_str(), AT_NO_AUTOMOUNT | (itself ? AT_SYMLINK_NOFOLLOW : 0),
                                mask | STATX_TYPE, &entry.info) == 0;
        if (!entry.hasInfo) {
            const int error = errno;
            // For given names only: ENOENT while following could mean a dangling link. A second
            // look without following tells an absent entry (missing) from the link. A missing
            // entry stays in the batch for isMissing() and is not logged.
            if (givenNames_ && error == ENOENT) {
                // Not there at all, or a link to nothing (which a listing shows as one).
                struct statx itself {};
                entry.missing = ::statx(folder_.get(), entry.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                        STATX_TYPE, &itself) != 0 && errno == ENOENT;
            }
            if (!entry.missing)
                logUnfollowedLink(entry.name, error);
        }
        // An entry is kept unless statx both supports the mount-root attribute and reports it set.
        if (!entry.hasInfo || !(entry.info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
            || !(entry.info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
            return false;
        // A mount point below the folder: left out when it is a registered volume.
        return bool(ZovVolumeManager::sharedVolumeManager().volumeInfoForMountPoint(joinPath(containerPath_, entry.name)));
    });
    ++batches_;
    foundItems_ = static_cast<std::uint32_t>(cache_.size());
    return foundItems_ > 0;
}

std::optional<std::string> VolumeDirectoryEnumerator::nextObject()
{
    while (cacheExhausted()) {
        // fetchBatch() can find nothing while the folder goes on, for example when every entry of
        // a batch was a registered mount point. So the loop ends only at the end of the folder
        // with the buffer used up. For given names the buffer stays empty, so the end of the list
        // ends it.
        if (!fetchBatch() && (endOfFolder_ && bufferOffset_ >= bufferLength_))
            return std::nullopt;
    }
    return cache_[currIndex_++].name;
}

bool VolumeDirectoryEnumerator::isMissing()
{
    const Entry* entry = current();
    return entry && entry->missing;
}

std::optional<std::string> VolumeDirectoryEnumerator::nextObjectFullPath()
{
    const std::optional<std::string> name = nextObject();
    if (!name)
        return std::nullopt;
    return joinPath(containerPath_, *name);
}

const VolumeDirectoryEnumerator::Entry* VolumeDirectoryEnumerator::current() const
{
    // currIndex_ is one past the entry handed out last. Zero means none has been handed out since
    // the batch began.
    if (currIndex_ == 0 || currIndex_ > foundItems_)
        return nullptr;
    return &cache_[currIndex_ - 1];
}

Value VolumeDirectoryEnumerator::fileAttributes()
{
    const Entry* entry = current();
    if (!entry)
        return {};
    // With no information bits the answer is an empty dictionary. When statx failed for the entry,
    // the answer is null.
    if (whichInfo_ == 0)
        return Value::dictionary();
    if (!entry->hasInfo)
        return {};
    return attributesOf(entry->info, whichInfo_);
}

std::optional<DirectoryEnumerator::ListingFacts> VolumeDirectoryEnumerator::listingFacts()
{
    const Entry* entry = current();
    if (!entry || !entry->hasInfo)
        return whichInfo_ == 0 && entry ? std::optional<ListingFacts>(ListingFacts {}) : std::nullopt;
    // What attributesOf() would answer for these.
    const struct statx& info = entry->info;
    ListingFacts facts;
    facts.identity = identityOf(info, whichInfo_);
    if ((whichInfo_ & kDirInfoCreateDate) && (info.stx_mask & STATX_BTIME))
        facts.creationDate = dateOf(info.stx_btime);
    if ((whichInfo_ & kDirInfoContentModDate) && (info.stx_mask & STATX_MTIME))
        facts.modificationDate = dateOf(info.stx_mtime);
    if ((whichInfo_ & kDirInfoDataSizes) && (info.stx_mask & STATX_SIZE))
        facts.size = info.stx_size;
    return facts;
}

bool VolumeDirectoryEnumerator::isInvisible()
{
    const Entry* entry = current();
    return entry && !entry->name.empty() && entry->name[0] == '.';
}

bool VolumeDirectoryEnumerator::isDirectory()
{
    const Entry* entry = current();
    // The node flags must have been asked for, even though statx always fetches the type.
    return entry && entry->hasInfo && (whichInfo_ & kDirInfoNodeFlags) && S_ISDIR(entry->info.stx_mode);
}

bool VolumeDirectoryEnumerator::isLocked()
{
    const Entry* entry = current();
    return entry && entry->hasInfo && (whichInfo_ & kDirInfoNodeFlags) && (entry->info.stx_attributes & STATX_ATTR_IMMUTABLE);
}

bool VolumeDirectoryEnumerator::isWritable()
{
    const Entry* entry = current();
    // A locked (immutable) entry is never writable, whatever its permissions.
    if (!entry || !entry->hasInfo || isLocked())
        return false;
    // A link that leads off its volume is never written through: it is as writable as its folder.
    if (S_ISLNK(entry->info.stx_mode))
        return ::faccessat(folder_.get(), ".", W_OK, AT_EACCESS) == 0;
    // What the kernel decides for this process: owner, groups, ACLs and capabilities.
    return ::faccessat(folder_.get(), entry->name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool VolumeDirectoryEnumerator::isBundle()
{
    const Entry* entry = current();
    return entry && isBundleName(entry->name);
}

void VolumeDirectoryEnumerator::logUnfollowedLink(const std::string& name, int error) const
{
    // A link that leads nowhere (dangling, or a loop) is left out of the listing with one line;
    // an entry removed since the names were read is not worth one.
    struct statx link {};
    // A second look without following the link: an entry that is no longer there, or is not a
    // link, gets no log line.
    if (::statx(folder_.get(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &link) != 0
        || !S_ISLNK(link.stx_mode))
        return;
    // Loops and dangling links are named; any other error is described from its errno.
    const char* cause = error == ELOOP ? "symbolic link loop" : error == ENOENT ? "dangling symbolic link" : nullptr;
    ZovLog("VolumeDirectoryEnumerator leaves out " + joinPath(containerPath_, name) + ": "
           + (cause ? std::string(cause) : statusText(statusFromErrno(error))));
}

const VolumeDirectoryEnumerator::TypeFacts& VolumeDirectoryEnumerator::typeFacts()
{
    const Entry* entry = current();
    // A mode that says link appears only for a link stat-ed without following, that is, one
    // leading off a removable volume. This static and the one below leave the per-extension cache
    // untouched.
    if (entry && entry->hasInfo && S_ISLNK(entry->info.stx_mode)) {
        // A link that leads off a removable volume: shown as a link, never as what it points to.
        static const TypeFacts link {true, {}, std::string("public.symlink"), TypeIdentifiers::description("public.symlink")};
        return link;
    }
    if (entry && entry->hasInfo && !S_ISREG(entry->info.stx_mode) && !S_ISDIR(entry->info.stx_mode)) {
        // A FIFO, socket or device is an item whatever its name says, never a picture.
        static const TypeFacts special {true, {}, std::string("public.item"), TypeIdentifiers::description("public.item")};
        return special;
    }
    // Example: for "a.jpg" then "b.jpg" the lookup is made once, and "c.png" makes a new one.
    // Without an entry, the extension is empty.
    const std::string extension = entry ? pathExtension(entry->name) : std::string();
    // Folders hold runs of one extension: the lookups are made once per run.
    if (typeFacts_.valid && typeFacts_.extension == extension)
        return typeFacts_;
    // Without an entry, the facts are valid but have no type or kind.
    typeFacts_ = entry ? typeFactsOfExtension(extension) : TypeFacts {true, extension, std::nullopt, std::nullopt};
    return typeFacts_;
}

std::optional<std::string> VolumeDirectoryEnumerator::contentTypeFromType()
{
    return current() ? typeFacts().type : std::nullopt;
}

std::optional<std::string> VolumeDirectoryEnumerator::kindStringFromType()
{
    return current() ? typeFacts().kind : std::nullopt;
}

// --- single items -------------------------------------------------------------------------------------

std::vector<std::string> DirectoryEnumerator::visibleDirectoryContentsAtPath(const std::string& path)
{
    std::vector<std::string> names;
    Ref<VolumeDirectoryEnumerator> enumerator = VolumeDirectoryEnumerator::create(path, 256);
    if (!enumerator)
        return names;
    std::set<std::string> hidden; // hidden by name: no facts to fetch
    // Only the root folder reads /.hidden, one name per line; stripping the slashes of "/" gives
    // an empty path.
    if (stripTrailingSlashes(path).empty() || path == "/") {
        std::ifstream list("/.hidden");
        for (std::string line; std::getline(list, line);)
            hidden.insert(line);
    }
    while (std::optional<std::string> name = enumerator->nextObject())
        if (!enumerator->isInvisible() && !hidden.count(*name))
            names.push_back(*name);
    return names;
}

Value DirectoryEnumerator::carbonFileAttributesAtPath(const std::string& path, std::uint32_t bits)
{
    struct statx info {};
    // Volume paths only. Links are followed, so a link is described as what it points to.
    if (!NSStringDevices::isVolumePath(path)
        || ::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, statxMaskFor(bits) | STATX_TYPE, &info) != 0)
        return {};
    return attributesOf(info, bits);
}

bool DirectoryEnumerator::changeCarbonFileAttributes(const Value& attributes, const std::string& path)
{
    if (!NSStringDevices::isVolumePath(path) || !attributes.isDictionary())
        return false;
    const char* file = path.c_str();
    // Changes stop at the first failure and earlier ones stay applied: a chmod that succeeded
    // followed by a failed chown answers false with the permissions already changed.
    if (attributes.contains("NSFilePosixPermissions")
        && ::chmod(file, static_cast<mode_t>(attributes["NSFilePosixPermissions"].toInt64() & 07777)) != 0)
        return false;
    if (attributes.contains("NSFileOwnerAccountID") || attributes.contains("NSFileGroupOwnerAccountID")) {
        const uid_t owner = attributes.contains("NSFileOwnerAccountID")
            ? static_cast<uid_t>(attributes["NSFileOwnerAccountID"].toInt64()) : static_cast<uid_t>(-1);
        const gid_t group = attributes.contains("NSFileGroupOwnerAccountID")
            ? static_cast<gid_t>(attributes["NSFileGroupOwnerAccountID"].toInt64()) : static_cast<gid_t>(-1);
        if (::chown(file, owner, group) != 0)
            return false;
    }
    if (attributes.contains(DEItemIsLocked)) {
        // Locked is the file system's immutable flag.
        FileDescriptor item(::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        int flags = 0;
        if (!item || ::ioctl(item.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        const int wanted = attributes[DEItemIsLocked].toBool() ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The flags are written only when the immutable bit actually changes.
        if (wanted != flags && ::ioctl(item.get(), FS_IOC_SETFLAGS, &wanted) != 0)
            return false;
    }
    return true;
}

// --- cameras ------------------------------------------------------------------------------------------

CameraDirectoryEnumerator::CameraDirectoryEnumerator(std::string root, std::vector<Ref<CameraFileObject>> objects)
    : root_(std::move(root)), objects_(std::move(objects))
{
}

Ref<CameraDirectoryEnumerator> CameraDirectoryEnumerator::create(const std::string& path, std::uint32_t cacheSize)
{
    const Ref<ZovImageCaptureDeviceInfo> camera = ZovVolumeManager::cameraOfPath(path);
    // A camera's files are one flat list: only its root is a folder.
    if (!camera || stripTrailingSlashes(path) != camera->mountPoint())
        return {};
    auto enumerator = Ref<CameraDirectoryEnumerator>::adopt(
        new CameraDirectoryEnumerator(camera->mountPoint(), camera->fileSystemObjectsArray()));
    enumerator->setCacheSize(cacheSize);
    return enumerator;
}

CameraDirectoryEnumerator::~CameraDirectoryEnumerator() = default;

const CameraFileObject* CameraDirectoryEnumerator::current() const
{
    // next_ is the index of the next object, so the last one returned is at next_ - 1. Once the
    // list is done, next_ is past its end and there is no current object.
    return next_ > 0 && next_ <= objects_.size() ? objects_[next_ - 1].get() : nullptr;
}

std::optional<std::string> CameraDirectoryEnumerator::nextObject()
{
    // At the end, next_ is moved past the last object so that current() answers null, and the
    // batch counters are reset.
    if (next_ >= objects_.size()) {
        next_ = objects_.size() + 1;
        currIndex_ = foundItems_ = 0;
        return std::nullopt;
    }
    // Batches of cacheSize() names, as the volume enumerator hands them out.
    if (cacheExhausted()) {
        // Example: with 600 objects and a cache size of 256, the batches hold 256, 256 and 88
        // names.
        foundItems_ = static_cast<std::uint32_t>(std::min<std::size_t>(cacheSize(), objects_.size() - next_));
        currIndex_ = 0;
    }
    ++currIndex_;
    return objects_[next_++]->name();
}

std::optional<std::string> CameraDirectoryEnumerator::nextObjectFullPath()
{
    std::optional<std::string> name = nextObject();
    return name ? std::optional<std::string>(root_ + "/" + *name) : std::nullopt;
}

Value CameraDirectoryEnumerator::fileAttributes()
{
    if (!current())
        return {};
    Value attributes = ZovImageCaptureDeviceInfo::fileSytemAttributesForObject(objects_[next_ - 1]);
    // A camera object is always reported as unlocked.
    attributes.set(DEItemIsLocked, Value(false));
    return attributes;
}

bool CameraDirectoryEnumerator::isInvisible()
{
    const CameraFileObject* object = current();
    return object && object->name().starts_with('.');
}

const DirectoryEnumerator::TypeFacts& CameraDirectoryEnumerator::typeFacts()
{
    const std::string extension = pathExtension(current()->name());
    // The type lookup is cached by extension, as in the volume enumerator.
    if (!typeFacts_.valid || typeFacts_.extension != extension)
        typeFacts_ = typeFactsOfExtension(extension);
    return typeFacts_;
}

std::optional<std::string> CameraDirectoryEnumerator::kindStringFromType()
{
    return current() ? typeFacts().kind : std::nullopt;
}

std::optional<std::string> CameraDirectoryEnumerator::contentTypeFromType()
{
    return current() ? typeFacts().type : std::nullopt;
}

} // namespace vistel
