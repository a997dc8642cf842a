/*
 * Describes one mounted file system as a catalogue device. volumeInfoWithMount builds it from a
 * mount table entry. collectInformation then uses udev facts to sort it into network, optical,
 * external removable, local disk or device-less, and fills in name, type, vendor, product, size,
 * writability and flags before the key is generated from a fixed parameter list. Free space comes
 * from a shared Probe whose worker threads may outlive a single call, with the last good value
 * kept as a fallback. Picture frames are recognised by an XML identity file on the mount point,
 * and leaving that category deletes the file.
 */
#include "Common/Volumes/ZovVolumeInfo.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>

#include "Common/FileSystem/FSRef.h"
#include "Platform/FilePaths.h"
#include "Common/FileSystem/ObjectLock.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Common/Volumes/VolumeSources.h"
#include "Common/XML/XMLDocumentID.h"
#include "Platform/ThreadSafety.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The parameters that make up the device key, in this order; both volumeInfoWithMount and
// keyWithMountPoint build from this list, so changing it changes every stored key.
const std::vector<std::string> volumeKeyParameters {
    DeviceParameter::CreationTime, DeviceParameter::SerialNumber, DeviceParameter::VendorID, DeviceParameter::ProductID,
    DeviceParameter::Type,         DeviceParameter::Size,         DeviceParameter::PartitionID,
};

// A missing property yields an empty string, so callers can compare with "1" or test for empty
// without checking presence.
std::string property(const BlockDeviceFacts& facts, const char* name)
{
    const auto found = facts.properties.find(name);
    return found == facts.properties.end() ? std::string() : found->second;
}

std::string usbAttribute(const BlockDeviceFacts& facts, const char* name)
{
    const auto found = facts.usbDevice.find(name);
    return found == facts.usbDevice.end() ? std::string() : found->second;
}

// A USB identifier ("05ac") as its number (1452); the text itself when it is not hexadecimal.
Value usbIdentifier(const std::string& text)
{
    // Parsing in base 16 turns "05ac" into 1452 with ptr at the end; "05xz" stops at 'x', so the
    // text is returned as it stands; empty text gives a null Value, which collectUSB treats as no
    // identifier.
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return text.empty() ? Value() : Value(text);
    return Value(value);
}

std::string readSysfsText(const std::string& file)
{
    // Reads only the first whitespace-separated word, which drops sysfs's trailing newline; a
    // missing file gives an empty string.
    std::ifstream in(file);
    std::string text;
    in >> text;
    return text;
}

// The sysfs folder of the whole disk holding the block device (a partition's folder sits inside
// its disk's).
std::string sysfsDiskFolder(dev_t device)
{
    const std::string folder = sysfsBlockDeviceFolder(device);
    // Only a partition's folder has a "partition" file; appending ".." reaches the enclosing
    // disk's folder without resolving the path.
    return ::access((folder + "/partition").c_str(), F_OK) == 0 ? folder + "/.." : folder;
}

// External removable storage, what the "USB" type stands for: a device on USB; a card on an
// MMC/SD host (a laptop's card reader) unless it is soldered-in eMMC; a card reader's slot on
// another bus; and what udisks shows as removable (its hint that a device is not the system's,
// or the disk's "removable" attribute).
bool isExternalRemovable(const BlockDeviceFacts& facts, dev_t device)
{
    // Order matters: USB evidence wins over udisks' hint, and the hint, when present, decides
    // before any sysfs file is read.
    if (!facts.usbDevice.empty() || property(facts, "ID_BUS") == "usb")
        return true;
    if (property(facts, "UDISKS_SYSTEM") == "1")
        return false;
    if (property(facts, "UDISKS_SYSTEM") == "0")
        return true;
    const std::string disk = sysfsDiskFolder(device);
    const bool mmc = property(facts, "ID_BUS") == "mmc" || property(facts, "DEVPATH").find("/mmc_host/") != std::string::npos
                     || property(facts, "DEVNAME").starts_with("/dev/mmcblk");
    // An MMC-bus device whose type is not "MMC" is taken as an SD card; a missing type file reads
    // as "" and so also counts as external.
    if (mmc && readSysfsText(disk + "/device/type") != "MMC")
        return true;
    for (const char* card : {"ID_DRIVE_FLASH_SD", "ID_DRIVE_FLASH_MMC", "ID_DRIVE_FLASH_MS", "ID_DRIVE_FLASH_CF",
                             "ID_DRIVE_FLASH_SM"})
        if (property(facts, card) == "1")
            return true;
    return readSysfsText(disk + "/removable") == "1";
}

// The kind of disc in an optical drive, from udev's media properties.
std::string opticalMediaType(const BlockDeviceFacts& facts)
{
    // The first property set to "1" wins, so specific kinds come before generic ones: a disc with
    // both ID_CDROM_MEDIA_DVD and ID_CDROM_MEDIA_DVD_R reports "DVD-R".
    static constexpr std::array<std::pair<const char*, const char*>, 10> kinds {{
        {"ID_CDROM_MEDIA_BD", "BD-ROM"},
        {"ID_CDROM_MEDIA_DVD_PLUS_RW", "DVD+RW"},
        {"ID_CDROM_MEDIA_DVD_PLUS_R", "DVD+R"},
        {"ID_CDROM_MEDIA_DVD_RW", "DVD-RW"},
        {"ID_CDROM_MEDIA_DVD_R", "DVD-R"},
        {"ID_CDROM_MEDIA_DVD_RAM", "DVD-RAM"},
        {"ID_CDROM_MEDIA_DVD", "DVD-ROM"},
        {"ID_CDROM_MEDIA_CD_RW", "CD-RW"},
        {"ID_CDROM_MEDIA_CD_R", "CD-R"},
        {"ID_CDROM_MEDIA_CD", "CD-ROM"},
    }};
    for (const auto& [name, text] : kinds)
        if (property(facts, name) == "1")
            return text;
    return {};
}

bool isDVD(const BlockDeviceFacts& facts)
{
    // Blu-ray media also count here, so collectOptical gives a BD disc the DVD type.
    for (const auto& [name, value] : facts.properties)
        if ((name.starts_with("ID_CDROM_MEDIA_DVD") || name.starts_with("ID_CDROM_MEDIA_BD")) && value == "1")
            return true;
    return false;
}

std::string translatedUnknown()
{
    return ZOV_TRANSLATE_AS(ZovVolumeInfo::staticZovClass(), "Unknown", "collectInformation");
}

// The text of `value` as a number, grouped by thousands with "," and with `decimals` digits
// after a ".".
std::string groupedNumber(double value, int decimals)
{
    // Trace for 1234567.5 with 1 decimal: "1234567.5", point 7; a comma goes in at 4 and then at
    // 1, giving "1,234,567.5". For "-1234" start is 1, so the sign is skipped and the result is
    // "-1,234"; "123" gets no comma because 3 > 3 fails.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    const std::size_t start = text.starts_with('-') ? 1 : 0;
    std::size_t point = text.find('.');
    if (point == std::string::npos)
        point = text.size();
    for (std::size_t i = point; i > start + 3; i -= 3)
        text.insert(i - 3, ",");
    return text;
}

// The user's folders for removable media are read once, when the volume is described.
std::string relativePathOf(const std::string& path, const std::string& name, const std::string& user)
{
    // Without a mount point the volume's name stands in.
    if (path.empty())
        return name;
    std::vector<std::string> prefixes;
    // The user's own folders are tried before the bare "/media/", so "/media/alice/USB" gives
    // "USB" rather than "alice/USB".
    if (!user.empty()) {
        prefixes.push_back("/run/media/" + user + "/");
        prefixes.push_back("/media/" + user + "/");
    }
    prefixes.insert(prefixes.end(), {"/media/", "/mnt/"});
    // The path must be longer than the prefix, so a mount exactly at "/media/" keeps its full
    // path.
    for (const std::string& prefix : prefixes)
        if (path.size() > prefix.size() && path.starts_with(prefix))
            return path.substr(prefix.size());
    static constexpr std::string_view volumes = "/Volumes/";
    // "/Volumes/" is matched without regard to case.
    if (path.size() > volumes.size() && ::strncasecmp(path.c_str(), volumes.data(), volumes.size()) == 0)
        return path.substr(volumes.size());
    return path;
}

} // namespace

// One statvfs at a time per volume, on a worker: a call that is still stuck on a dead share
// is waited for again by the next check instead of starting another.
struct ZovVolumeInfo::Probe {
    // running is true while a worker reads; succeeded and freeBytes hold the outcome of the last
    // finished read.
    Mutex mutex;
    std::condition_variable finished;
    bool running GUARDED_BY(mutex) = false;
    bool succeeded GUARDED_BY(mutex) = false;
    std::uint64_t freeBytes GUARDED_BY(mutex) = 0;
};

// The probe is shared so a worker still blocked on a dead share keeps it alive after the volume is
// released.
ZovVolumeInfo::ZovVolumeInfo(const MountTableEntry& mount, std::int16_t refNum)
    : mount_(mount)
    , refNum_(refNum)
    , probe_(std::make_shared<Probe>())
{
}

Ref<ZovVolumeInfo> ZovVolumeInfo::volumeInfoWithMount(const MountTableEntry& mount, std::int16_t refNum)
{
    // Only absolute mount points are accepted; anything else yields null.
    if (mount.mountPoint.empty() || !mount.mountPoint.starts_with('/'))
        return nullptr;
    Ref<ZovVolumeInfo> info = Ref<ZovVolumeInfo>::adopt(new ZovVolumeInfo(mount, refNum));
    // The mount point is set before collecting, and the key is generated last because it reads the
    // parameters collectInformation sets.
    info->setMountPoint(mount.mountPoint);
    info->collectInformation();
    info->setKey(info->generateDeviceKey(volumeKeyParameters));
    return info;
}

void ZovVolumeInfo::collectInformation()
{
    const VolumeFactsSources sources = volumeFactsSources();
    const bool network = isNetworkFileSystem(mount_.fileSystem);
    // Network file systems are never looked up as block devices, so they always take the
    // collectNetwork branch.
    const std::optional<BlockDeviceFacts> facts
        = network ? std::nullopt : sources.blockDevice(static_cast<dev_t>(mount_.device));

    std::string name = facts ? property(*facts, "ID_FS_LABEL") : std::string();
    if (name.empty()) {
        name = lastPathComponent(mount_.mountPoint);
        if (mount_.mountPoint == "/") {
            char host[256] = {};
            // The buffer size minus one leaves a zero terminator even if gethostname truncates; on
            // failure or an empty host name the root is named "/".
            name = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "/";
        }
    }
    setName(name);
    relativePath_ = relativePathOf(mount_.mountPoint, name, sources.userName);

    if (network) {
        collectNetwork();
    } else if (facts) {
        const bool cdrom = property(*facts, "ID_CDROM") == "1";
        if (cdrom)
            collectOptical(*facts);
        else if (isExternalRemovable(*facts, static_cast<dev_t>(mount_.device)))
            collectUSB(*facts);
        else
            collectLocalDisk(*facts);
        // This runs after the kind-specific step so that type() already reads USB when Ejectable
        // is decided.
        collectBlockDevice(*facts, cdrom);
    } else {
        collectWithoutDevice();
    }

    const StatusCode locked
        = CheckVolumeLocked(mount_.mountPoint, static_cast<dev_t>(mount_.device), mount_.hasOption("ro"));
    // Writable is true only when the lock check returns NoError; the "ro" mount option is passed
    // to that check.
    setParameter(DeviceParameter::Writable, locked == status::NoError);

    const std::string uuid = facts ? property(*facts, "ID_FS_UUID") : std::string();
    // The creation-time key part is the file system UUID, suffixed with the mounted root for a
    // partial mount ("ab12:/home"); without a UUID it is source and mount point, such as "tmpfs
    // /tmp".
    if (!uuid.empty())
        setParameter(DeviceParameter::CreationTime, mount_.root == "/" ? uuid : uuid + ":" + mount_.root);
    else
        setParameter(DeviceParameter::CreationTime, mount_.source + " " + mount_.mountPoint);
}

void ZovVolumeInfo::collectNetwork()
{
    const std::string& source = mount_.source;
    const bool smb = mount_.fileSystem == "cifs" || mount_.fileSystem == "smb3" || mount_.fileSystem == "smbfs";
    if (smb && source.starts_with("//") && source.size() > 2) {
        url_ = "smb:" + source;
        setParameter(DeviceParameter::URL, url_);
    } else {
        setParameter(DeviceParameter::MountPoint, mount_.mountPoint);
    }
    setType(DeviceType::Network);
    setProductID(translatedUnknown());
    setVendorID(mount_.mountPoint);
}

void ZovVolumeInfo::collectOptical(const BlockDeviceFacts& facts)
{
    setType(isDVD(facts) ? DeviceType::DVD : DeviceType::CD);
    setParameter(DeviceParameter::MediaType, opticalMediaType(facts));
    setProductID(translatedUnknown());
    setVendorID(translatedUnknown());
}

void ZovVolumeInfo::collectUSB(const BlockDeviceFacts& facts)
{
    setType(DeviceType::USB);
    // The names first; the identifiers below replace them when the USB device has them.
    auto textOrNothing = [](std::string text) { return text.empty() ? Value() : Value(std::move(text)); };
    setProductID(textOrNothing(property(facts, "ID_MODEL")));
    setVendorID(textOrNothing(property(facts, "ID_VENDOR")));

    // An identity file on the mount point makes the volume a picture frame that the user handles.
    if (const auto identity = XMLDocumentID::createWithXMLFile(mount_.mountPoint)) {
        setParameter(DeviceParameter::CategoryName, pictureFrameCategory());
        setDeviceHandledByUser(true);
        setDisplayName(identity->getDisplayname());
        // 0 (not set or refused) or a whole number of pixels from 1 to 65535.
        const XMLDocumentID::Resolution resolution = identity->getResolution();
        setParameter(DeviceParameter::FrameWidth, static_cast<unsigned>(resolution.width));
        setParameter(DeviceParameter::FrameHeight, static_cast<unsigned>(resolution.height));
        if (const auto size = identity->getFrameSize())
            setParameter(DeviceParameter::FrameSize, *size);
        if (const auto id = identity->getDeviceUUID())
            setParameter(DeviceParameter::DeviceUUID, *id);
    }

    // The USB device's sysfs serial is preferred; udev's short serial is the fallback.
    std::string serial = usbAttribute(facts, "serial");
    if (serial.empty())
        serial = property(facts, "ID_SERIAL_SHORT");
    if (!serial.empty())
        setDeviceSerialNumber(serial);
    const Value vendor = usbIdentifier(usbAttribute(facts, "idVendor"));
    const Value product = usbIdentifier(usbAttribute(facts, "idProduct"));
    // A non-null identifier replaces the name set above, including a non-hexadecimal text kept as
    // it stands.
    if (!vendor.isNull())
        setVendorID(vendor);
    if (!product.isNull())
        setProductID(product);
    if (const std::string model = usbAttribute(facts, "product"); !model.empty())
        setDeviceModel(model);
}

void ZovVolumeInfo::collectLocalDisk(const BlockDeviceFacts& facts)
{
    setType(DeviceType::HD);
    if (const std::string uuid = property(facts, "ID_FS_UUID"); !uuid.empty())
        setParameter(DeviceParameter::UUID, uuid);
    setProductID(translatedUnknown());
    setVendorID(translatedUnknown());
}

void ZovVolumeInfo::collectBlockDevice(const BlockDeviceFacts& facts, bool cdrom)
{
    const std::string folder = sysfsBlockDeviceFolder(static_cast<dev_t>(mount_.device));
    std::uint64_t sectors = 0;
    const std::string sizeText = readSysfsText(folder + "/size");
    // sysfs size counts 512-byte units; unreadable text leaves 0. For example, 1953525168 sectors
    // gives 1,000,204,886,016 bytes.
    std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), sectors);
    setParameter(DeviceParameter::Size, static_cast<unsigned long long>(sectors * 512));

    long long partition = 0;
    const std::string partitionText = property(facts, "ID_PART_ENTRY_NUMBER");
    // Stays 0 when the property is missing or not a number.
    std::from_chars(partitionText.data(), partitionText.data() + partitionText.size(), partition);
    setParameter(DeviceParameter::PartitionID, partition);

    // "removable" belongs to the whole disk.
    const bool removable = readSysfsText(sysfsDiskFolder(static_cast<dev_t>(mount_.device)) + "/removable") == "1";
    setParameter(DeviceParameter::Removable, removable);
    setParameter(DeviceParameter::Ejectable, removable || cdrom || type() == DeviceType::USB);
    setParameter(DeviceParameter::CanOpen, true);
}

void ZovVolumeInfo::collectWithoutDevice()
{
    // tmpfs, overlay, btrfs subvolumes, FUSE file systems: local, without a block device.
    setType(DeviceType::HD);
    setProductID(translatedUnknown());
    setVendorID(translatedUnknown());
}

std::string ZovVolumeInfo::relativePath() const
{
    return relativePath_;
}

bool ZovVolumeInfo::probeFileSystem(std::uint64_t& freeBytes) const
{
    // The local copy is what the worker lambda captures, so the probe lives as long as either side
    // needs it.
    std::shared_ptr<Probe> probe = probe_;
    UniqueLock lock(probe->mutex);
    if (!probe->running) {
        probe->running = true;
        // The lock is released while the thread is created and started so the worker can take the
        // mutex, then retaken before waiting.
        lock.unlock();
        NSThreadExt::create([probe, path = mountPoint(), read = volumeFactsSources().freeBytes] {
            const std::optional<std::uint64_t> bytes = read(path);
            Locker done(probe->mutex);
            probe->succeeded = bytes.has_value();
            probe->freeBytes = bytes.value_or(0);
            probe->running = false;
            probe->finished.notify_all();
        })->start();
        lock.lock();
    }
    // Waits at most VerifyTimeoutSeconds; after a timeout the worker keeps running, and the next
    // call waits on that same read.
    const bool answered = lock.waitFor(probe->finished, std::chrono::duration<double>(VerifyTimeoutSeconds),
                                       [&]() REQUIRES(probe->mutex) { return !probe->running; });
    if (!answered || !probe->succeeded)
        return false;
    freeBytes = probe->freeBytes;
    // The last good value is what freeBytes falls back on; it is 0 until a probe has succeeded.
    lastFreeBytes_.store(freeBytes, std::memory_order_relaxed);
    return true;
}

std::uint64_t ZovVolumeInfo::freeBytes() const
{
    std::uint64_t bytes = 0;
    return probeFileSystem(bytes) ? bytes : lastFreeBytes_.load(std::memory_order_relaxed);
}

bool ZovVolumeInfo::verifySynchronously() const
{
    std::uint64_t bytes = 0;
    return probeFileSystem(bytes);
}

bool ZovVolumeInfo::isStillMounted() const
{
    // The root is always treated as mounted, without reading the table.
    if (mount_.mountPoint == "/")
        return true;
    // Of mounts stacked on one mount point the last listed is on top.
    const std::vector<MountTableEntry> table = parseMountTable(volumeFactsSources().mountTableText());
    const MountTableEntry* top = nullptr;
    for (const MountTableEntry& entry : table)
        if (entry.mountPoint == mount_.mountPoint)
            top = &entry;
    // False when the mount is gone, or when another mount or a remount with a different id or
    // device sits on top.
    return top && top->mountId == mount_.mountId && top->device == mount_.device;
}

std::string ZovVolumeInfo::frameSizeText(double value)
{
    if (!std::isfinite(value))
        return {};
    // Tenths are shown only when the value is not whole: 12.5 gives 125 against 120, so "12.5";
    // 12.0 gives "12"; 12.34 truncates to "12.3".
    const bool hasTenths = static_cast<long long>(value * 10) != 10 * static_cast<long long>(value);
    return groupedNumber(value, hasTenths ? 1 : 0);
}

std::string ZovVolumeInfo::pictureFrameSize() const
{
    const Value size = parameter(DeviceParameter::FrameSize);
    double value = 0;
    if (size.isNumber()) {
        value = size.toDouble();
    } else if (size.isString()) {
        const std::string& text = size.asString();
        // Leading spaces and tabs are skipped; all-blank or unparseable text leaves 0, which shows
        // as "0".
        const std::size_t start = std::min(text.find_first_not_of(" \t"), text.size());
        std::from_chars(text.data() + start, text.data() + text.size(), value);
    } else {
        return {};
    }
    return frameSizeText(value);
}

bool ZovVolumeInfo::isPictureFrame() const
{
    return deviceCategory() == pictureFrameCategory();
}

std::string ZovVolumeInfo::deviceUUID() const
{
    const Value id = parameter(DeviceParameter::DeviceUUID);
    // Without a UUID string the device key serves as the identity.
    return id.isString() ? id.asString() : key();
}

void ZovVolumeInfo::setDeviceCategory(const std::optional<std::string>& category)
{
    // Leaving the frame category deletes the identity file; while the volume is a frame, every
    // call rewrites it.
    const bool wasFrame = isPictureFrame();
    ZovDeviceInfo::setDeviceCategory(category);
    if (wasFrame && !isPictureFrame())
        XMLDocumentID::removeFile(mountPoint());
    if (isPictureFrame())
        saveDeviceParametersToXML();
}

std::string ZovVolumeInfo::keyWithMountPoint() const
{
    // The plain key with the mount point appended, such as "...MountPoint=/media/x;";
    // hasKeyWithMountPoint compares the current key with this.
    return generateDeviceKey(volumeKeyParameters) + "MountPoint=" + mountPoint() + ";";
}

void ZovVolumeInfo::setKeyWithMountPoint()
{
    setKey(keyWithMountPoint());
}

bool ZovVolumeInfo::hasKeyWithMountPoint() const
{
    return key() == keyWithMountPoint();
}

std::int32_t ZovVolumeInfo::saveDeviceParametersToXML() const
{
    // Only numeric width and height reach the document; any other value is passed as absent.
    auto numberOrNothing = [](const Value& value) -> std::optional<double> {
        if (value.isNumber())
            return value.toDouble();
        return std::nullopt;
    };
    const Value size = parameter(DeviceParameter::FrameSize);
    std::optional<std::string> sizeText;
    // The frame size is passed as its description text, whatever type it holds.
    if (!size.isNull())
        sizeText = size.description();
    const auto document = XMLDocumentID::createWithParameters(deviceUUID(), displayName(),
                                                              numberOrNothing(pictureFrameWidth()),
                                                              numberOrNothing(pictureFrameHeight()), sizeText);
    // Returns 2 when no document can be built; otherwise the result of saveToFile.
    if (!document)
        return 2;
    return document->saveToFile(mountPoint());
}

} // namespace vistel
