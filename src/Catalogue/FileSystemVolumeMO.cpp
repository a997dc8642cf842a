/*
 * Gives a catalogue volume record its live view of the device. Paths, names and capabilities come
 * from the volume manager's info for the record's uuid when that device is known, falling back to
 * the stored record otherwise. Renaming goes through the picture-frame parameter file or a
 * filesystem label change, and on success updates the catalogue item. Options and picture-frame
 * settings are written to the live info when there is one and also to attributes in the
 * kTagPictureFrameOptions group, so they outlast detaching. Some readers prefer the live value and
 * fall back to the attribute.
 */
#include "Catalogue/FileSystemVolumeMO.h"

#include <cmath>

#include "Catalogue/MediaDatabase.h"
#include "Common/Alert/NSAlertFileError.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Volumes/UDisks2Client.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// These are attribute names within the picture-frame options group.
constexpr const char* CategoryAttribute = "Category";
constexpr const char* HandledByUserAttribute = "HandledByUser";
constexpr const char* ModelAttribute = "Model";
constexpr const char* FrameSizeAttribute = "PictureFrameSize";
constexpr const char* ResolutionXAttribute = "ResolutionX";
constexpr const char* ResolutionYAttribute = "ResolutionY";

// The integer value of a stored or device number ("800.000000", 800, "800"); 0 for anything else.
long integerOf(const Value& value)
{
    // Fractions are truncated toward zero, so "800.7" gives 800. A string with a leading number
    // keeps it, so "800px" gives 800. A string with no leading number, or an infinite or NaN
    // value, gives 0.
    if (value.isNumber())
        return static_cast<long>(value.toDouble());
    if (value.isString()) {
        const std::string text = value.toString();
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && std::isfinite(number))
            return static_cast<long>(number);
    }
    return 0;
}

} // namespace

store::ObjectModel::Factory FileSystemVolumeMO::factory()
{
    // This makes a blank record for the object model to fill.
    return [] { return static_cast<store::ManagedObject*>(new FileSystemVolumeMO); };
}

// --- names and paths ----------------------------------------------------------------------------

std::string FileSystemVolumeMO::fullPath() const
{
    // A camera's stored relative path serves as its path. Otherwise an attached device's mount
    // point wins over the stored path.
    if (isCamera())
        return relativePath();
    if (auto info = getDeviceInfo(); info && !info->mountPoint().empty())
        return info->mountPoint();
    return FileSystemItemMO::fullPath();
}

std::string FileSystemVolumeMO::volumeName() const
{
    if (auto info = getDeviceInfo())
        return info->displayName();
    return name();
}

std::string FileSystemVolumeMO::lastKnownName() const
{
    // Unlike volumeName, this consults the display name the volume manager kept for a departed
    // device with this uuid before using the stored name.
    if (auto info = getDeviceInfo())
        return info->displayName();
    if (const auto key = uuid())
        if (std::string departed = ZovVolumeManager::sharedVolumeManager().departedDisplayName(*key); !departed.empty())
            return departed;
    return name();
}

bool FileSystemVolumeMO::isCamera() const
{
    return NSStringDevices::isICADevicePath(name());
}

// --- the device ---------------------------------------------------------------------------------

Ref<ZovDeviceInfo> FileSystemVolumeMO::getDeviceInfo() const
{
    // A record without a uuid has no device, so every capability below reads false, 0 or empty.
    const auto key = uuid();
    if (!key)
        return {};
    return ZovVolumeManager::sharedVolumeManager().volumeInfoForKey(*key);
}

bool FileSystemVolumeMO::isAttached() const
{
    const Ref<ZovDeviceInfo> device = getDeviceInfo();
    if (!device)
        return false;
    // A known device that is not a volume info counts as attached. A volume info must also still
    // be mounted.
    const auto* mounted = dynamic_cast<const ZovVolumeInfo*>(device.get());
    return !mounted || mounted->isStillMounted();
}

Ref<ZovVolumeInfo> FileSystemVolumeMO::volumeInfo() const
{
    return dynamicRefCast<ZovVolumeInfo>(getDeviceInfo());
}

bool FileSystemVolumeMO::isWritable()
{
    auto info = getDeviceInfo();
    return info && info->isWritable();
}

bool FileSystemVolumeMO::canDeleteObjects() const
{
    auto info = getDeviceInfo();
    return info && info->isFileSystemObjectsCanBeDeleted();
}

bool FileSystemVolumeMO::isVolumeEjectable() const
{
    auto info = getDeviceInfo();
    return info && info->isEjectable();
}

bool FileSystemVolumeMO::isVolumeRemovable() const
{
    auto info = getDeviceInfo();
    return info && info->isRemovable();
}

bool FileSystemVolumeMO::isVolumeCanOpen() const
{
    auto info = getDeviceInfo();
    return info && info->canOpen();
}

std::uint64_t FileSystemVolumeMO::freeBytes() const
{
    auto info = getDeviceInfo();
    return info ? info->freeBytes() : 0;
}

std::string FileSystemVolumeMO::deviceType() const
{
    auto info = getDeviceInfo();
    return info ? info->type() : std::string();
}

bool FileSystemVolumeMO::supportsMoveToTrash() const
{
    const std::string type = deviceType();
    // Network devices, image-capture devices and camera paths are excluded. A detached device has
    // an empty type, so it is allowed unless its name is a camera path.
    return type != DeviceType::Network && type != DeviceType::ImageCapture && !isCamera();
}

bool FileSystemVolumeMO::setVolumeName(const std::string& newName)
{
    const Ref<ZovVolumeInfo> info = volumeInfo();
    if (!info)
        return false;
    // A picture frame's name lives in its saved device parameters, so renaming it touches neither
    // the filesystem label nor the catalogue item.
    if (info->isPictureFrame()) {
        info->setDisplayName(newName);
        info->saveDeviceParametersToXML();
        return true;
    }
    std::string failure;
    const StatusCode result = UDisks2Client::setFilesystemLabel(info->mount().device, newName, &failure);
    // On success the manager rereads the volume, and the catalogue item is renamed and announced
    // as changed. A bad name gets its own alert, and any other failure gets the generic file
    // error.
    if (result == status::NoError) {
        ZovVolumeManager::sharedVolumeManager().updateVolumeInfo(info);
        if (MediaDatabase* database = mediaDatabase()) {
            database->renameItem(this, newName);
            database->notifyFSItemChanged(this, false);
        }
        return true;
    }
    ZovLog(vistel::format("FileSystemVolumeMO::setVolumeName %@: %@", newName, failure));
    if (result == status::BadName) {
        Alert alert;
        alert.setMessageText(vistel::format(ZOV_TRANSLATE("The name \"%@\" cannot be used.", "setVolumeName:"), newName));
        alert.setInformativeText(
            ZOV_TRANSLATE("Try using another name, with fewer characters or no punctuation marks.", "setVolumeName:"));
        alert.addButtonWithTitle(ZOV_TRANSLATE("OK", "setVolumeName:"));
        alert.runModal();
    } else {
        NSAlertFileError::showFileError(result, kFileOperationRename, volumeName(), newName);
    }
    return false;
}

// --- options --------------------------------------------------------------------------------------

void FileSystemVolumeMO::setDeviceCategory(const std::optional<std::string>& category)
{
    if (auto info = getDeviceInfo())
        info->setDeviceCategory(category);
    // The attribute is written even with no device attached; a null category stores a null Value.
    setAttribute(category ? Value(*category) : Value(), CategoryAttribute, kTagPictureFrameOptions);
}

std::optional<std::string> FileSystemVolumeMO::deviceCategory()
{
    return attributeValueToString(attributeWithName(CategoryAttribute, kTagPictureFrameOptions));
}

void FileSystemVolumeMO::setDeviceHandledByUser(bool handled)
{
    if (auto info = getDeviceInfo())
        info->setDeviceHandledByUser(handled);
    setAttribute(Value(handled ? "YES" : "NO"), HandledByUserAttribute, kTagPictureFrameOptions);
}

bool FileSystemVolumeMO::deviceHandledByUser()
{
    // Only the exact text YES reads as true, so a missing attribute reads as false.
    return attributeValueToString(attributeWithName(HandledByUserAttribute, kTagPictureFrameOptions)) == "YES";
}

void FileSystemVolumeMO::loadValuesFromVolumeInfo()
{
    auto info = volumeInfo();
    // Values are copied only for an attached picture frame the user has taken charge of, and the
    // frame size only when the device has one. The category goes straight to the attribute,
    // because setDeviceCategory would also write it back to the same info.
    if (!info || !info->deviceHandledByUser() || !info->isPictureFrame())
        return;
    if (!info->parameter(DeviceParameter::FrameSize).isNull())
        setPictureFrameSize(info->pictureFrameSize());
    setPictureFrameModel(info->deviceModel());
    setPictureFrameResolution({static_cast<float>(info->pictureFrameWidth().toDouble()),
                               static_cast<float>(info->pictureFrameHeight().toDouble())});
    setDeviceHandledByUser(true);
    const auto category = info->deviceCategory();
    setAttribute(category ? Value(*category) : Value(), CategoryAttribute, kTagPictureFrameOptions);
}

// --- picture frames ---------------------------------------------------------------------------------

bool FileSystemVolumeMO::isDPFDevice() const
{
    auto info = volumeInfo();
    return info && info->isPictureFrame();
}

void FileSystemVolumeMO::savePictureFrameOptions()
{
    if (auto info = volumeInfo())
        info->saveDeviceParametersToXML();
}

void FileSystemVolumeMO::setPictureFrameModel(const std::string& model)
{
    if (auto info = getDeviceInfo())
        info->setDeviceModel(model);
    setAttribute(Value(model), ModelAttribute, kTagPictureFrameOptions);
}

std::string FileSystemVolumeMO::pictureFrameModel()
{
    // The live model wins only when it is non-empty; otherwise the stored attribute is used, or an
    // empty string.
    if (auto info = volumeInfo(); info && !info->deviceModel().empty())
        return info->deviceModel();
    return attributeValueToString(attributeWithName(ModelAttribute, kTagPictureFrameOptions)).value_or("");
}

void FileSystemVolumeMO::setPictureFrameSize(const std::optional<std::string>& size)
{
    // A null size updates only the stored attribute and leaves the device's size as it was.
    if (auto info = volumeInfo(); info && size)
        info->setPictureFrameSize(Value(*size));
    setAttribute(size ? Value(*size) : Value(), FrameSizeAttribute, kTagPictureFrameOptions);
}

std::string FileSystemVolumeMO::pictureFrameSize()
{
    if (auto info = volumeInfo(); info && !info->parameter(DeviceParameter::FrameSize).isNull())
        return info->pictureFrameSize();
    return attributeValueToString(attributeWithName(FrameSizeAttribute, kTagPictureFrameOptions)).value_or("");
}

void FileSystemVolumeMO::setPictureFrameResolution(ItemSize resolution)
{
    // Nothing is stored when no device is known. A known device that is not a volume info still
    // gets the attributes. Values are stored as %f text, so 800 becomes "800.000000", which
    // integerOf reads back.
    auto device = getDeviceInfo();
    if (!device)
        return;
    if (auto info = dynamicRefCast<ZovVolumeInfo>(device)) {
        info->setPictureFrameWidth(Value(static_cast<double>(resolution.width)));
        info->setPictureFrameHeight(Value(static_cast<double>(resolution.height)));
    }
    setAttribute(Value(vistel::format("%f", static_cast<double>(resolution.width))), ResolutionXAttribute,
                 kTagPictureFrameOptions);
    setAttribute(Value(vistel::format("%f", static_cast<double>(resolution.height))), ResolutionYAttribute,
                 kTagPictureFrameOptions);
}

ItemSize FileSystemVolumeMO::pictureFrameResolution()
{
    long width = 0;
    long height = 0;
    if (auto info = volumeInfo()) {
        width = integerOf(info->pictureFrameWidth());
        height = integerOf(info->pictureFrameHeight());
    }
    // Device values are used only when both are nonzero; otherwise both stored attributes, and
    // failing that DefaultFrameResolution. A device reporting 800x0 with attributes "1024.000000"
    // and "768.000000" gives 1024x768.
    if (width == 0 || height == 0) {
        width = integerOf(attributeWithName(ResolutionXAttribute, kTagPictureFrameOptions));
        height = integerOf(attributeWithName(ResolutionYAttribute, kTagPictureFrameOptions));
    }
    if (width == 0 || height == 0)
        return DefaultFrameResolution;
    return {static_cast<float>(width), static_cast<float>(height)};
}

} // namespace vistel
