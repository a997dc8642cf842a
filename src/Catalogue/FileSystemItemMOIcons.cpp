// FileSystemItemMO: item icons, and the drive icons of mount points.

#include "Catalogue/FileSystemItemMO.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/Icons/IconTheme.h"
#include "Common/Icons/NSImageIconRef.h"
#include "Common/Icons/WorkspaceIcons.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/FilePaths.h"

#include <map>
#include <tuple>

namespace vistel {

namespace {

// Theme names of a device type's icon, preferred first.
std::vector<const char*> driveIconNames(const std::string& type)
{
    // Each list is tried front to back by catalogueIconForFile, so later names cover themes that
    // lack the earlier ones. Any type not matched here, including an empty one, gets the hard-disk
    // list at the end.
    if (type == DeviceType::USB)
        return {"drive-removable-media-usb", "drive-removable-media", "drive-harddisk"};
    if (type == DeviceType::CD)
        return {"media-optical-cd", "media-optical"};
    if (type == DeviceType::DVD)
        return {"media-optical-dvd", "media-optical"};
    if (type == DeviceType::Network)
        return {"folder-remote", "network-server", "folder"};
    if (type == DeviceType::ImageCapture)
        return {"camera-photo", "drive-removable-media"};
    return {"drive-harddisk", "drive-removable-media"};
}

// What FileSystemFunctions::iconForFile answers: a registered volume's mount point shows its
// device's icon, anything else the workspace's icon of the file.
Ref<MultiImage> catalogueIconForFile(const std::string& path)
{
    // A registered volume whose names are all missing from the theme falls through to the
    // workspace icon, as does any path that is not a registered mount point.
    if (Ref<ZovDeviceInfo> volume = ZovVolumeManager::sharedVolumeManager().volumeInfoForMountPoint(path))
        for (const char* name : driveIconNames(volume->type()))
            if (IconTheme::hasIcon(name))
                return NSImageIconRef::initWithIconRefExt(IconRef::named(name));
    return WorkspaceIcons::iconForFile(path);
}

Ref<MultiImage> defaultIcon()
{
    // A missing resource gives a null image, and so a null icon, rather than an error.
    const QImage image = NSImageNamedImageExtended::imageNamed("FSIconImage-Default.png", "images");
    if (image.isNull())
        return {};
    // The image is converted to 32-bit ARGB before wrapping, so the platform image always gets one
    // pixel format whatever the file held.
    return MultiImage::createWithPlatformImage(PlatformImage::fromQImage(image.convertToFormat(QImage::Format_ARGB32)));
}

// The icon of a file type ("'fldr'" for folders, else an extension) at a size: made once per
// type and size, then shared by every item of the type (main thread, like the items).
Ref<MultiImage> sharedTypeIcon(const std::string& type, ItemSize size)
{
    // The key is the type plus both dimensions, so one type at 32x32 and at 64x64 makes two
    // entries. Entries are never removed, and a null result is cached too, so a type with no icon
    // is not looked up again.
    static std::map<std::tuple<std::string, float, float>, Ref<MultiImage>> icons;
    const auto key = std::make_tuple(type, size.width, size.height);
    if (auto found = icons.find(key); found != icons.end())
        return found->second;
    Ref<MultiImage> image = WorkspaceIcons::iconForFileType(type);
    if (!image)
        image = defaultIcon();
    // A zero or negative dimension leaves the image at its own size. Because the cached object is
    // shared, every item of the type sees the same sizing.
    if (image && size.width > 0 && size.height > 0) {
        image->setDataRetained(true);
        image->setScalesWhenResized(false);
        image->setSize(QSizeF(size.width, size.height));
    }
    icons.emplace(key, image);
    return image;
}

} // namespace

void installCatalogueIconSource()
{
    // The function-local static runs the lambda only on the first call, so repeated calls register
    // the source only once.
    static const bool installed = [] {
        FileSystemFunctions::setIconSource(&catalogueIconForFile);
        return true;
    }();
    (void)installed;
}

// --- FileSystemItemMOImage -------------------------------------------------------------------------

Ref<FileSystemItemMOImage> FileSystemItemMOImage::create(QSizeF size)
{
    auto image = Ref<FileSystemItemMOImage>::adopt(new FileSystemItemMOImage());
    // An empty size (a width or height of zero or less) keeps the image's natural size.
    if (!size.isEmpty())
        image->setSize(size);
    return image;
}

Ref<FileSystemItemMOImage> FileSystemItemMOImage::createWithData(const Value::Bytes& data)
{
    Ref<RIReperesentation> representation = RIReperesentation::imageRepWithData(data, false).valueOr(nullptr);
    // Data that does not decode, or decodes without a bitmap, gives a null image, so callers fall
    // back to other icons.
    if (!representation || !representation->cgImage())
        return {};
    Ref<FileSystemItemMOImage> image = create();
    image->addRepresentation(Ref<ImageRep>(representation));
    return image;
}

ItemSize FileSystemItemMOImage::lastDrawnSize() const { return lastDrawnSize_.get(); }

void FileSystemItemMOImage::setLastDrawnSize(ItemSize size) { lastDrawnSize_.set(size); }

// --- item icons --------------------------------------------------------------------------------------

Ref<MultiImage> FileSystemItemMO::iconImage()
{
    if (!cachedIcon_) {
        // The icon is made once at 32x32 and kept until resetCachedIcon or releaseCache clears it.
        // iconIsOwnImage_ records whether it was decoded from the item's own data, which is the
        // only case cacheSize charges to the item.
        cachedIcon_ = iconImageOfSize({32, 32});
        iconIsOwnImage_ = dynamic_cast<FileSystemItemMOImage*>(cachedIcon_.get()) != nullptr;
    }
    return cachedIcon_;
}

Ref<MultiImage> FileSystemItemMO::iconImageOfSize(ItemSize size)
{
    Ref<MultiImage> image;
    // Sources are tried in order: the item's stored icon bytes, then the device icon for a folder
    // that is a registered mount point, then the shared per-type icon.
    if (const std::optional<Value::Bytes> data = iconData(); data && !data->empty())
        image = FileSystemItemMOImage::createWithData(*data);
    const std::string path = fullPath();
    if (!image && isFolder() && ZovVolumeManager::sharedVolumeManager().volumeInfoForMountPoint(path))
        image = FileSystemFunctions::iconForFile(path);
    if (!image) {
        // A link that leads off a removable volume shows as a link, whatever its name says.
        const bool link = type() == "public.symlink";
        // A folder is keyed as 'fldr', a symlink by its type, and anything else by its path
        // extension, so /a/b.jpg and /c/d.jpg share one icon object. This path returns early and
        // skips the sizing below.
        return sharedTypeIcon(isFolder() ? std::string("'fldr'") : link ? std::string("public.symlink") : pathExtension(path),
                              size);
    }
    // This is the same sizing rule as sharedTypeIcon, applied to the item's own or device image. A
    // size of zero or less keeps the natural size.
    if (size.width > 0 && size.height > 0) {
        image->setDataRetained(true);
        image->setScalesWhenResized(false);
        image->setSize(QSizeF(size.width, size.height));
    }
    return image;
}

Ref<MultiImage> FileSystemItemMO::iconImageForExtension()
{
    // This bypasses the stored icon, the device icon and both caches: it is the unsized workspace
    // icon of the extension.
    return WorkspaceIcons::iconForFileType(pathExtension(fullPath()));
}

} // namespace vistel
