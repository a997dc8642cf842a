// The browse handler's picture-frame workers: Send to Frame (the one attached frame, from the
// File menu or the context menu) and the frame branch of paste, which every copy onto a frame
// takes, drops included. Pictures never reach a frame as they are: each is converted by the
// conversion engine to an upright JPEG within the frame's resolution, under a name the frame's
// file system takes; the originals are only read.

#include <QAction>
#include <QCheckBox>

#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/FileOperationLauncher.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Operations/ImageConvertor.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The catalogue's item of a frame's root.
Ref<FileSystemItemMO> frameVolumeItem(const ZovVolumeInfo& frame)
{
    // Null when there is no default database or the frame has no mount point; otherwise whatever
    // the database holds for the mount point.
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    return database && !frame.mountPoint().empty() ? database->volumeItemForPath(frame.mountPoint())
                                                   : Ref<FileSystemItemMO>();
}

} // namespace

// Filters the volume manager's devices down to volumes that report themselves as picture frames,
// in the manager's order.
std::vector<Ref<ZovVolumeInfo>> BrowsingUAHandler::getListOfPictureFrames()
{
    std::vector<Ref<ZovVolumeInfo>> frames;
    // The cast skips devices that are not volumes, so those never count as frames.
    for (const Ref<ZovDeviceInfo>& device : ZovVolumeManager::sharedVolumeManager().volumeInfos())
        if (auto* volume = dynamic_cast<ZovVolumeInfo*>(device.get()); volume && volume->isPictureFrame())
            frames.push_back(Ref<ZovVolumeInfo>(volume));
    return frames;
}

Ref<ZovVolumeInfo> BrowsingUAHandler::getDefaultPictureFrame()
{
    std::vector<Ref<ZovVolumeInfo>> frames = getListOfPictureFrames();
    // There is a default only when exactly one frame is attached. With none, or with two or more,
    // the result is null and Send to Frame has no target.
    return frames.size() == 1 ? frames.front() : Ref<ZovVolumeInfo>();
}

namespace {

// The frame's root when items may be pasted there.
Ref<FileSystemItemMO> writableRoot(const ZovVolumeInfo& frame)
{
    Ref<FileSystemItemMO> root = frameVolumeItem(frame);
    // A root the frame does not report as writable counts as no root, which disables sending in
    // both validation overloads.
    return root && root->isWritable() ? root : Ref<FileSystemItemMO>();
}

} // namespace

// Returns the default frame. As a side effect it retitles the menu entry, but only when the sender
// is both a QAction and a user interface item whose action is "sendToFrame:". Both validation
// overloads call it, so the title follows the attached frame each time the menu is validated.
Ref<ZovVolumeInfo> BrowsingUAHandler::defaultFrameTitling(QObject* uiItem) const
{
    const Ref<ZovVolumeInfo> frame = getDefaultPictureFrame();
    auto* ui = dynamic_cast<UserInterfaceItem*>(uiItem);
    if (auto* menuItem = qobject_cast<QAction*>(uiItem); menuItem && ui && ui->action() == "sendToFrame:") {
        const char* selector = "canSendItemsToPictureFrame:uiItem:";
        // With a frame the title names it, for example «Send to Frame «Kitchen»»; without one the
        // plain title stays.
        menuItem->setText(QString::fromStdString(
            frame ? vistel::format(ZOV_TRANSLATE("Send to Frame «%@»", selector), frame->displayName())
                  : ZOV_TRANSLATE("Send to Frame", selector)));
    }
    return frame;
}

bool BrowsingUAHandler::canSendItemTo(FileSystemItemMO& item, const std::string& path,
                                      const SelectedItemsFacts::Destination& destination)
{
    // Undecodable items and items already on a picture frame are refused before any paste check.
    if (!item.isDecodable() || isOnPictureFrame(&item))
        return false;
    // An item without a path is not handed to the paste.
    return path.empty() || checkPasteEntry(path, destination) == PasteEntry::Accepted;
}

// Every object must be a file system item that passes canSendItemTo, and at least one must have a
// path. For example, two pathless items give false even though each passes on its own.
bool BrowsingUAHandler::canSendItemsToPictureFrame(const Items& items, QObject* uiItem) const
{
    const Ref<ZovVolumeInfo> frame = defaultFrameTitling(uiItem);
    Ref<FileSystemItemMO> root = frame ? writableRoot(*frame) : Ref<FileSystemItemMO>();
    if (items.empty() || !root)
        return false;
    // The paste destination is worked out once, against the frame's root, and reused for every
    // item.
    const SelectedItemsFacts::Destination destination = pasteDestination(*root);
    bool anyPath = false;
    for (const Ref<Object>& object : items) {
        FileSystemItemMO* item = asFileSystemItem(object.get());
        const std::string path = item ? item->fullPath() : std::string();
        // One failing item rejects the whole selection.
        if (!item || !canSendItemTo(*item, path, destination))
            return false;
        anyPath = anyPath || !path.empty();
    }
    return anyPath;
}

// Applies the same rule as the Items overload, but to precomputed facts. useDestination changes
// the selection so that its Sendable facts are judged against this frame's root.
bool BrowsingUAHandler::canSendItemsToPictureFrame(SelectedItemsFacts& selection, QObject* uiItem) const
{
    const Ref<ZovVolumeInfo> frame = defaultFrameTitling(uiItem);
    Ref<FileSystemItemMO> root = frame ? writableRoot(*frame) : Ref<FileSystemItemMO>();
    if (selection.count() == 0 || !root)
        return false;
    selection.useDestination(pasteDestination(*root));
    return selection.allHave(SelectedItemsFacts::Sendable) && selection.countWith(SelectedItemsFacts::HasPath) > 0;
}

// Only the default-frame route is handled; false asks for nothing. The items are pasted as a copy
// (no pasteboard, move false) onto the frame's root, and that paste's frame branch does the
// conversion.
bool BrowsingUAHandler::sendItems(const Items& items, bool toDefaultFrame)
{
    if (!toDefaultFrame)
        return false;
    const Ref<ZovVolumeInfo> frame = getDefaultPictureFrame();
    Ref<FileSystemItemMO> root = frame ? frameVolumeItem(*frame) : Ref<FileSystemItemMO>();
    if (!root || items.empty())
        return false;
    return pasteItems(&items, root.get(), nullptr, false);
}

// Builds the engine options for a frame: progress texts, JPEG output and a size of width by
// height.
Value BrowsingUAHandler::pictureFrameOptions(int width, int height)
{
    const char* selector = "pasteItems:toFolder:pasteboard:move:";
    // The "%@" is substituted back in for the file placeholders, so the engine still fills in the
    // names while the dimensions are fixed now. For example, 800 × 600 gives "Adding "%@" with
    // dimensions 800 × 600".
    const std::string file = "%@";
    Value options = progressTexts(
        ZOV_TRANSLATE_AS(staticZovClass(), "Stop Adding", selector),
        vistel::format(ZOV_TRANSLATE_AS(staticZovClass(), "Adding \"%@\" with dimensions %d × %d", selector), file, width, height),
        vistel::format(ZOV_TRANSLATE_AS(staticZovClass(), "Adding \"%@\" to \"%@\" with dimensions %d × %d", selector), file, file, width,
                       height));
    options.set(kImageConvertorFormatKey, "public.jpeg");
    // The size is a two-element array, width first.
    options.set(kImageConvertorSizeKey, Value::array({Value(width), Value(height)}));
    return options;
}

bool BrowsingUAHandler::addPicturesToFrame(const std::vector<std::string>& paths, FileSystemItemMO* folder)
{
    // The folder's volume must be a FileSystemVolumeMO, because the resolution is read from it
    // below.
    const Ref<FileSystemVolumeMO> volume(folder ? dynamic_cast<FileSystemVolumeMO*>(folder->volumeItem()) : nullptr);
    FileOperationLauncher* launcher = FileOperationLauncher::installed();
    if (!volume || !launcher || paths.empty())
        return false;
    Preferences& preferences = Preferences::sharedPreferences();
    // The question is asked only while the preference allows it.
    if (preferences.boolForKey(prefs::ShowConvertImagesAlert)) {
        const char* selector = "pasteItems:toFolder:pasteboard:move:";
        auto alert = Alert::alertWithMessageText(
            ZOV_TRANSLATE("Images will be optimized and added to the picture frame.", selector),
            ZOV_TRANSLATE("Add", selector), ZOV_TRANSLATE("Cancel", selector), std::nullopt,
            ZOV_TRANSLATE("Choose \"Configure Frame\" from the File menu to change the resolution.", selector));
        alert->setShowsSuppressionButton(true);
        const int answer = alert->runModal();
        // The suppression box is read whatever the answer, so ticking it and then cancelling still
        // turns the question off for later.
        if (alert->suppressionButton()->isChecked())
            preferences.setValue(Value(false), prefs::ShowConvertImagesAlert);
        // Only the default button goes on; any other answer adds nothing.
        if (answer != NSAlertDefaultReturn)
            return false;
    }
    // The frame looked up again after the question: one pulled meanwhile gets nothing.
    const std::optional<std::string> destination = pathForWriteOrAlert(*folder);
    if (!destination)
        return false;
    // The resolution is cut to whole pixels by the casts below.
    const ItemSize resolution = volume->pictureFrameResolution();
    launcher->convertImages(paths, *destination,
                            pictureFrameOptions(static_cast<int>(resolution.width), static_cast<int>(resolution.height)));
    return true;
}

bool BrowsingUAHandler::validateSendToFrame(const UserAction& a) { return canSendItemsToPictureFrame(a.items(), a.item); }

bool BrowsingUAHandler::performSendToFrame(const UserAction& a)
{
    // The menu action reports handled even when nothing was sent.
    sendItems(a.items(), true);
    return true;
}

} // namespace vistel
