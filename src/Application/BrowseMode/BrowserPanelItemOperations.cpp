// What the user does with the sidebar's rows: the context menu, the two bottom buttons,
// validation with tool tips, copy, paste, trash, new folder, rename, eject, picture frames,
// removing places, and drag and drop with the tree as source and destination.

#include "Application/BrowseMode/BrowserPanel.h"

#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>

#include "Application/ApplicationContinuousUserActionHandlersRegistry.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/BrowseMode/PlaceBrowserPanelItem.h"
#include "Application/BrowseMode/TrackableOutlineView.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Frames/ConfigurePhotoFrameDialog.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Gui/View.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"
#include "Preferences/Preferences.h"
#include "Preferences/ZovPlacesReader.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The menu item of the context menu: action, the panel as target, the item as represented
// object.
class PanelMenuItem : public ActionItem {
public:
    // The Ref holds the row's object for as long as the entry lives; the QAction itself belongs to
    // the parent menu.
    PanelMenuItem(const QString& title, std::string action, Responder* target, Ref<Object> item, QObject* parent)
        : ActionItem(title, std::move(action), parent), item_(std::move(item))
    {
        // The entry sends its action to the panel that built the menu.
        setTarget(target);
    }
    // The raw pointer stays valid while the entry exists, because item_ keeps a reference to the
    // object.
    Object* representedObject() const { return item_.get(); }

private:
    Ref<Object> item_;
};

} // namespace

// --- selected item -------------------------------------------------------------------------------------

Object* BrowserPanel::selectedItem() const
{
    // selectedRow is negative when nothing is selected, and then the result is nullptr.
    const int row = treeView_->selectedRow();
    return row >= 0 ? treeView_->itemAtRow(row) : nullptr;
}

// Returns nullptr both when no row is selected and when the selected row is not a folder row.
FileSystemItemMO* BrowserPanel::selectedCatalogueItem() const
{
    Object* item = selectedItem();
    return isFolderItem(item) ? managedObjectOf(item) : nullptr;
}

// A row as the handler's actions see it: a place stays a place (the handler never renames or
// deletes it as the folder it shows), any other row is its catalogue item.
Ref<Object> BrowserPanel::handlerItemOf(Object* item) const
{
    // A place row is passed on as the row object itself; any other row is replaced by its managed
    // object, which may be null.
    if (dynamic_cast<PlaceBrowserPanelItem*>(item))
        return Ref<Object>(item);
    return Ref<Object>(managedObjectOf(item));
}

// --- the context menu --------------------------------------------------------------------------------

QMenu* BrowserPanel::itemPopupMenu(Object* item)
{
    // Rows that are not folder rows get no menu, so the caller receives nullptr.
    if (!isFolderItem(item))
        return nullptr;
    // The menu has no parent, so whoever calls this owns it and must delete it.
    auto* menu = new QMenu(QString::fromStdString(translated("Title", "itemPopupMenu:")));
    // Each entry uses the translated title unless explicit text is given, and each holds a
    // reference to the clicked row.
    auto add = [&](const char* title, const char* action, std::optional<std::string> text = std::nullopt) {
        menu->addAction(new PanelMenuItem(QString::fromStdString(text ? *text : translated(title, "itemPopupMenu:")), action,
                                          this, Ref<Object>(item), menu));
    };
    auto* volume = dynamic_cast<FileSystemVolumeMO*>(item);
    const std::string newFolder = translated("Create New Folder", "itemPopupMenu:");
    // USB frames get Configure, Reset and Eject Frame. Other USB sticks get New Frame and Eject
    // Volume. Non-USB volumes get New Folder and Eject. Plain folders get only New Folder.
    if (volume && volume->deviceType() == DeviceType::USB) {
        // A stick that could become a frame (the set-up dialog validates its own entry), or a
        // frame already.
        if (volume->isDPFDevice()) {
            add("Configure Frame…", "editPictureFrame:");
            add("Reset Frame", "resetPictureFrame:");
            add("Eject Frame", "onUnmountVolumeAction:");
        } else {
            add("New Frame…", "newPictureFrame:");
            add("Eject Volume", "onUnmountVolumeAction:");
        }
    } else if (volume) {
        add("Create New Folder", "onCreateFolderAction:", newFolder);
        add("Eject Volume", "onUnmountVolumeAction:");
    } else {
        add("Create New Folder", "onCreateFolderAction:", newFolder);
    }
    // Entries validate as the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        // validateUserInterfaceItem reads the tree's selected row, not the row this menu was built
        // for, so enabling follows the current selection.
        for (QAction* entry : menu->actions())
            if (auto* control = dynamic_cast<ActionItem*>(entry))
                control->setEnabled(validateUserInterfaceItem(*control));
    });
    // Ownership of the menu passes to the caller.
    return menu;
}

// --- bottom buttons ----------------------------------------------------------------------------------

QWidget* BrowserPanel::createControlWithID(std::uint32_t identifier, ZovButtonsStatusUpdater&)
{
    // Control 0 is the add button, bound to onCreateFolderAction:, and control 1 is the remove
    // button, bound to onDeleteFolderAction:. Any other identifier gets no control.
    if (identifier == 0) {
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(
            1, kImageNameAdd, QString::fromStdString(translated("Create new folder", "createControlWithID:statusUpdater:")));
        button->setAction("onCreateFolderAction:");
        return button;
    }
    if (identifier == 1) {
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(
            0, kImageNameRemove, QString::fromStdString(translated("Delete folder", "createControlWithID:statusUpdater:")));
        button->setAction("onDeleteFolderAction:");
        return button;
    }
    return nullptr;
}

// --- validation ----------------------------------------------------------------------------------------

void BrowserPanel::setToolTipForAction(const std::string& action, std::string toolTip)
{
    // The tool tip is stored even without a status updater, so toolTipForAction can still answer
    // later.
    toolTips_[action] = std::move(toolTip);
    if (!buttonsStatusUpdater_)
        return;
    // Only the bottom button whose action matches, and whose current tip differs, is updated, so
    // validating repeatedly does not reset an unchanged tip.
    for (std::uint32_t identifier : {0u, 1u})
        if (auto* button = dynamic_cast<ActionButton*>(buttonsStatusUpdater_->controlWithID(identifier));
            button && button->action() == action && button->toolTip().toStdString() != toolTips_[action])
            button->setToolTip(QString::fromStdString(toolTips_[action]));
}

// An action with no stored tip gives an empty string.
std::string BrowserPanel::toolTipForAction(const std::string& action) const
{
    auto found = toolTips_.find(action);
    return found == toolTips_.end() ? std::string() : found->second;
}

// Every action is disabled when the selected row is not a folder row. Some branches also refresh
// the bottom buttons' tool tips as a side effect.
bool BrowserPanel::validateUserInterfaceItem(const UserInterfaceItem& uiItem)
{
    Object* item = selectedItem();
    if (!isFolderItem(item))
        return false;
    const std::string action = uiItem.action();
    // volume stays null unless BasicUIHandler reports a volume and the cast succeeds.
    auto* volume = BasicUIHandler::isVolumeItem(item) ? dynamic_cast<FileSystemVolumeMO*>(item) : nullptr;
    const bool frame = volume && volume->isDPFDevice();
    // usb comes from the device info's type, so a volume without device info never counts as USB
    // here.
    Ref<ZovDeviceInfo> device = volume ? volume->getDeviceInfo() : nullptr;
    const bool usb = device && device->type() == DeviceType::USB;
    // Copy and device properties are enabled for any folder row.
    if (action == "copy:" || action == "showHideDeviceProperties:")
        return true;
    if (action == "newPictureFrame:")
        return usb && !frame;
    // A frame can be edited or reset only when it is writable and no running continuous action
    // writes into it.
    if (action == "editPictureFrame:" || action == "resetPictureFrame:")
        return frame && volume->isWritable() && !itemIsDestinationForAnUserAction(item);
    if (action == "ejectVolume:")
        return usb;
    // Besides answering, this refreshes the add button's tool tip.
    if (action == "onCreateFolderAction:") {
        setToolTipForAction(action, translated("Create new folder", "validateUserInterfaceItem:"));
        return BasicUIHandler::isItemCanCreateSubitems(managedObjectOf(item));
    }
    // Any selected row that is in the places list disables all three actions. Otherwise the
    // handler decides on the rows' managed objects.
    if (action == "onDeleteFolderAction:" || action == "delete:" || action == "moveToTrash:") {
        setToolTipForAction(action, translated("Move to trash", "validateUserInterfaceItem:"));
        BasicUIHandler::Items selected;
        for (const Ref<Object>& each : treeView_->selectedItemsArray()) {
            if (placesList()->contains(each.get()))
                return false;
            selected.emplace_back(managedObjectOf(each.get()));
        }
        // Without a handler, nothing can be trashed.
        return uiHandler() && uiHandler()->canMoveObjectsToTrash(selected);
    }
    if (action == "onUnmountVolumeAction:") {
        // The tip reads as the translated "Eject" followed by the row's display name in
        // guillemets.
        setToolTipForAction(action, vistel::format(translated("%@ «%@»", "validateUserInterfaceItem:"),
                                                   translated("Eject", "validateUserInterfaceItem:"),
                                                   managedObjectOf(item)->displayName()));
        return BasicUIHandler::isItemCanUnmount(item);
    }
    // Every other action is left to the handler; without one it is disabled.
    BrowsingUAHandler* handler = uiHandler();
    if (!handler)
        return false;
    BasicUIHandler::Items selection;
    for (const Ref<Object>& each : treeView_->selectedItemsArray())
        selection.push_back(handlerItemOf(each.get()));
    // Paste and move take their source from the clipboard, so the selection is not passed
    // (nullptr).
    const bool fromClipboard = action == "paste:" || action == "move:";
    return handler->validateUserAction(action, managedObjectOf(item), fromClipboard ? nullptr : &selection,
                                       Pasteboard::clipboardData(), nullptr);
}

// True when a running continuous action writes into the row's folder or below it. With path
// "/Volumes/F", the destination "/Volumes/F/DCIM" matches but "/Volumes/F2" does not, because "/"
// is appended before the prefix test; for root, "/" is not doubled.
bool BrowserPanel::itemIsDestinationForAnUserAction(const Object* item) const
{
    FileSystemItemMO* folder = managedObjectOf(item);
    if (!folder)
        return false;
    const std::string path = folder->fullPath();
    // If the registry does not return an array, the folder counts as free.
    const Value tasks = ApplicationContinuousUserActionHandlersRegistry::defaultRegistry().askForUserActionsList();
    if (!tasks.isArray())
        return false;
    for (const Value& task : tasks.asArray()) {
        // A task without a string destinationPath is treated as empty and skipped.
        const std::string destination = task["destinationPath"].isString() ? task["destinationPath"].toString() : "";
        if (!destination.empty() && (destination == path || destination.starts_with(path == "/" ? path : path + "/")))
            return true;
    }
    return false;
}

// --- actions ------------------------------------------------------------------------------------------------

bool BrowserPanel::respondsToAction(const std::string& action) const
{
    // These actions are always answered by the panel itself, whether or not they are enabled.
    static const char* const own[] = {"copy:", "paste:", "moveToTrash:", "delete:", "deletePermanently:",
                                      "onDeleteFolderAction:", "onCreateFolderAction:", "onUnmountVolumeAction:",
                                      "newPictureFrame:", "editPictureFrame:", "resetPictureFrame:"};
    for (const char* name : own)
        if (action == name)
            return true;
    // Next the base responder is asked, and only then the handler's own selectors.
    if (Responder::respondsToAction(action))
        return true;
    BrowsingUAHandler* handler = uiHandler();
    return handler && handler->respondsToUserActionSelector(action);
}

bool BrowserPanel::performAction(const std::string& action, QObject* sender)
{
    // The base responder gets the first chance; the panel's own dispatch runs only if it declines.
    if (Responder::performAction(action, sender))
        return true;
    if (action == "copy:")
        copy();
    else if (action == "paste:")
        paste();
    else if (action == "moveToTrash:" || action == "delete:" || action == "onDeleteFolderAction:")
        onDeleteFolderAction();
    else if (action == "deletePermanently:")
        deletePermanently();
    else if (action == "onCreateFolderAction:")
        onCreateFolderAction();
    else if (action == "onUnmountVolumeAction:") {
        // The eject button of a row acts on its own row, which a click on it does not select.
        if (sender == treeView_ && treeView_->clickedRow() >= 0) {
            // A clicked row that is not a volume falls through to ejecting the selected volume.
            // With no volumeEjector_ set, a clicked volume is consumed without effect.
            if (auto* volume = dynamic_cast<FileSystemVolumeMO*>(treeView_->itemAtRow(treeView_->clickedRow()))) {
                if (volumeEjector_)
                    volumeEjector_(volume);
                return true;
            }
        }
        onUnmountVolumeAction();
    } else if (action == "newPictureFrame:")
        configurePhotoFrame(nullptr);
    else if (action == "editPictureFrame:") {
        // The frame is taken from the browsing selection's volume, not from the tree row, and
        // nothing happens without a selection.
        if (FileSystemItemMO* volume = browsingSelection_ ? browsingSelection_->selectedFoldersVolume() : nullptr)
            configurePhotoFrame(dynamic_cast<FileSystemVolumeMO*>(volume));
    } else if (action == "resetPictureFrame:")
        resetPictureFrame();
    else {
        // Returning false lets the caller look for another responder when the handler does not
        // know the action.
        BrowsingUAHandler* handler = uiHandler();
        if (!handler || !handler->respondsToUserActionSelector(action))
            return false;
        Object* item = selectedItem();
        BasicUIHandler::Items items;
        // Move Here takes the clipboard's names into the row's folder.
        if (managedObjectOf(item) && action != "move:")
            items.push_back(handlerItemOf(item));
        // Validated once more: a key's shortcut may reach here for a row the handler refuses.
        if (!handler->validateUserAction(action, managedObjectOf(item), items.empty() ? nullptr : &items,
                                         Pasteboard::clipboardData(), nullptr))
            return false;
        // items may be empty, for example for move:, and then the handler works from the clipboard
        // alone.
        handler->processItems(items, managedObjectOf(item), action, Pasteboard::clipboardData(), this);
    }
    // True for every branch the panel dispatched, even when the called method did nothing.
    return true;
}

// Copies the browsing selection's folders, not the tree rows, with no destination.
void BrowserPanel::copy()
{
    BrowsingUAHandler* handler = uiHandler();
    if (!handler)
        return;
    BasicUIHandler::Items items;
    for (const Ref<FileSystemItemMO>& folder : browsingSelectedFoldersArray())
        items.emplace_back(folder);
    handler->processItems(items, nullptr, "copy:", Pasteboard::clipboardData(), this);
}

// Pastes from the clipboard into the selected folder; nothing happens without both a handler and a
// folder row.
void BrowserPanel::paste()
{
    BrowsingUAHandler* handler = uiHandler();
    FileSystemItemMO* item = selectedCatalogueItem();
    if (handler && item)
        handler->processItems({}, item, "paste:", Pasteboard::clipboardData(), this);
}

// A selected place is only removed from the list, through onDeleteFolderAction; otherwise only the
// single selected folder is deleted.
void BrowserPanel::deletePermanently()
{
    if (Object* item = selectedItem(); item && placesList()->contains(item)) {
        onDeleteFolderAction();
        return;
    }
    BrowsingUAHandler* handler = uiHandler();
    FileSystemItemMO* item = selectedCatalogueItem();
    if (!handler || !item)
        return;
    handler->processItems({Ref<Object>(item)}, item, "deletePermanently:", Pasteboard::clipboardData(), this);
}

// With dragged data, the targets are the dropped file names that the catalogue already knows, and
// unknown paths are skipped. Without it, the tree selection is split into places to remove and
// folders to trash.
void BrowserPanel::onDeleteFolderAction(const QMimeData* dragged)
{
    std::vector<Ref<PlaceBrowserPanelItem>> placesToRemove;
    BasicUIHandler::Items toTrash;
    if (dragged) {
        // pasteboardWithMimeData takes a non-const pointer, hence the cast.
        Ref<Pasteboard> board = Pasteboard::pasteboardWithMimeData(const_cast<QMimeData*>(dragged));
        std::optional<Value> names = board->propertyListForType(NSFilenamesPboardType);
        if (names && names->isArray() && database_)
            for (const Value& name : names->asArray())
                if (Ref<FileSystemItemMO> item = database_->findExistingItemForPath(name.toString()))
                    toTrash.emplace_back(item);
    } else {
        for (const Ref<Object>& item : treeView_->selectedItemsArray()) {
            if (auto place = dynamicRefCast<PlaceBrowserPanelItem>(item); place && placesList()->contains(place.get()))
                placesToRemove.push_back(place);
            else if (FileSystemItemMO* folder = managedObjectOf(item.get()))
                toTrash.emplace_back(folder);
        }
    }
    BrowsingUAHandler* handler = uiHandler();
    // The trash check runs before any place is removed, so a refusal leaves the places untouched
    // as well.
    if (!toTrash.empty() && (!handler || !handler->canMoveObjectsToTrash(toTrash)))
        return;
    for (const Ref<PlaceBrowserPanelItem>& place : placesToRemove) {
        // The row's rectangle is read before the reload, because the row no longer exists
        // afterwards.
        const QRect row = treeView_->rectOfRow(treeView_->rowForItem(place.get()));
        ZovPlaceInfo* info = places_ ? places_->placeByPath(place->fullPath()) : nullptr;
        // A place that is not in the stored list, or whose removal fails, is skipped without a
        // poof.
        if (!info || !places_->removePlace(info))
            continue;
        showPoofAtPoint(treeView_->viewport()->mapToGlobal(row.center()));
        placesList()->remove(place.get());
        // The places subtree is reloaded, and selection observers are told, once for each removed
        // place.
        reloadTree(placesList(), true);
        outlineViewSelectionDidChange();
    }
    // handler is non-null here, because a non-empty toTrash already passed the check above.
    if (!toTrash.empty())
        handler->moveToTrash(toTrash);
}

// Creates a subfolder under the selected row's folder, then expands that row and marks the new
// folder for editing.
void BrowserPanel::onCreateFolderAction()
{
    Object* item = selectedItem();
    FileSystemItemMO* folder = managedObjectOf(item);
    BrowsingUAHandler* handler = uiHandler();
    if (!handler || !BasicUIHandler::isItemCanCreateSubitems(folder))
        return;
    // The handler receives the parent under the key "keyParentItem" and returns nothing when
    // creation fails.
    Ref<FileSystemItemMO> created = handler->createSubfolder(Value::dictionary({{"keyParentItem", Value(Ref<FileSystemItemMO>(folder))}}));
    if (!created)
        return;
    // For a place row, the tree is moved to the real folder row, and item is re-read so that row
    // is expanded instead.
    if (dynamic_cast<PlaceBrowserPanelItem*>(item) && locateToPath(folder->fullPath(), false, false))
        item = selectedItem();
    treeView_->expandItem(item);
    // Records the new folder's path, flags that editing should start for it, and marks that edit
    // as a creation rather than a rename.
    newFolderPath_ = created->fullPath();
    startEditNewFolder_ = true;
    pendingIsRename_ = false;
}

// Ejects only through volumeEjector_, and only when the selected row is a volume.
void BrowserPanel::onUnmountVolumeAction()
{
    auto* volume = dynamic_cast<FileSystemVolumeMO*>(selectedItem());
    if (volume && volumeEjector_)
        volumeEjector_(volume);
}

// --- rename ------------------------------------------------------------------------------------------------

bool BrowserPanel::isAcceptableItemName(const std::string& name)
{
    // Accepts 1 to 255 bytes with no ':', '/' or NUL. The explicit length 3 keeps the NUL in the
    // search set, because a plain literal would end at it. "a/b" and "" are refused.
    return !name.empty() && name.size() <= 255 && name.find_first_of(std::string(":/\0", 3)) == std::string::npos;
}

// A place row only changes its caption in the places list and returns true, whether or not
// renamePlace succeeded. A folder row is renamed here and returns false in every case, with the
// selection following by path.
bool BrowserPanel::renameItem(Object* item, const std::string& newName)
{
    if (!isAcceptableItemName(newName))
        return false;
    if (placesList()->contains(item)) {
        FileSystemItemMO* folder = managedObjectOf(item);
        ZovPlaceInfo* place = places_ && folder ? places_->placeByPath(folder->fullPath()) : nullptr;
        if (place && places_->renamePlace(place, newName))
            reloadTree(placesList(), true);
        return true;
    }
    auto* folder = dynamic_cast<FileSystemItemMO*>(item);
    if (!folder || !BasicUIHandler::isItemCanBeRenamed(folder))
        return false;
    const std::string parent = parentFolderPath(folder->fullPath());
    BrowsingUAHandler* handler = uiHandler();
    // An installed itemRenamer_ takes priority over the handler.
    const bool renamed = itemRenamer_ ? itemRenamer_(folder, newName) : handler && handler->renameItem(folder, newName);
    // A name beginning with '.' hides the folder, so the parent is browsed instead of the renamed
    // folder.
    if (renamed && newName.starts_with('.')) {
        locateToPath(parent, false, false); // hidden: its parent stays browsed
    } else if (renamed) {
        selectFolderWhenListed(joinPath(parent, newName));
    } else {
        // When the rename fails, the pending-edit state is cleared so no edit starts for the old
        // path.
        startEditNewFolder_ = false;
        newFolderPath_.reset();
        pendingIsRename_ = false;
    }
    return false;
}

// --- picture frames ----------------------------------------------------------------------------------------

void BrowserPanel::configurePhotoFrame(FileSystemVolumeMO* volume)
{
    // volume is nullptr for a new frame; the dialog may also decline to open.
    std::unique_ptr<ConfigurePhotoFrameDialog> dialog = ConfigurePhotoFrameDialog::create(volume, browsingSelection_.get());
    // A run result of 0, or no configured volume, means there is nothing to select.
    if (!dialog || dialog->run() == 0 || !dialog->configuredVolume())
        return;
    // The frame is selected again once it is listed under PICTURE FRAMES; its row goes first
    // (announced unmounted), which keeps the path pending as for a renamed folder.
    selectFolderWhenListed(dialog->configuredVolume()->fullPath());
}

// Turns a frame back into plain USB storage after an optional confirmation, then has the catalogue
// process the volume again.
void BrowserPanel::resetPictureFrame()
{
    auto* volume = BasicUIHandler::isVolumeItem(selectedItem()) ? dynamic_cast<FileSystemVolumeMO*>(selectedItem()) : nullptr;
    if (!volume)
        return;
    Preferences& preferences = Preferences::sharedPreferences();
    // The suppression box turns the alert off for later resets, whatever the answer was.
    if (preferences.boolForKey(prefs::ShowResetFrameAlert)) {
        const ItemSize resolution = volume->pictureFrameResolution();
        auto alert = Alert::alertWithMessageText(
            vistel::format(translated("Are you sure you want to stop treating \"%@\" as a Picture Frame?", "resetPictureFrame:"),
                           volume->volumeName()),
            translated("OK", "resetPictureFrame:"), translated("Cancel", "resetPictureFrame:"), std::nullopt,
            vistel::format(translated("Images will not be automatically converted to JPEG and resized to %dx%d pixels.",
                                      "resetPictureFrame:"),
                           static_cast<int>(resolution.width), static_cast<int>(resolution.height)));
        alert->setShowsSuppressionButton(true);
        const int answer = alert->runModal();
        if (alert->suppressionButton()->isChecked())
            preferences.setValue(Value(false), prefs::ShowResetFrameAlert);
        // Only the default (OK) button goes on with the reset.
        if (answer != NSAlertDefaultReturn)
            return;
    }
    startEditNewFolder_ = false;
    // Looked up again after the question: the identity file of a frame pulled meanwhile is not
    // looked for in the bare folder it left.
    Ref<ZovDeviceInfo> device = volume->getDeviceInfo();
    // If the stick is gone, the message is shown once after 0.5 seconds. The Ref keeps the volume
    // alive until the timer fires.
    if (!device || !volume->isAttached()) {
        Ref<FileSystemVolumeMO> gone(volume);
        RunLoop::main()->scheduleTimer(0.5, false, [gone](RunLoop::Timer&) {
            ConfigurePhotoFrameDialog::showNoDeviceAvailable(gone->volumeName());
        });
        return;
    }
    // The volume's path becomes the pending path, as after a folder creation.
    newFolderPath_ = volume->fullPath();
    pendingIsRename_ = false;
    // The device takes the volume's name and the general USB storage category before the catalogue
    // sees it again.
    device->setDisplayName(volume->name());
    volume->setDeviceCategory(ZovDeviceInfo::generalUSBFileStorageCategory());
    if (database_) {
        // handleMountedMedia is called with false and then with true, in that order.
        database_->handleMountedMedia(volume, false);
        database_->handleMountedMedia(volume, true);
    }
}

// --- drag and drop ---------------------------------------------------------------------------------------------

bool BrowserPanel::isDraggedItemPlace(const QMimeData& data)
{
    // A places drag is recognized only by its text being exactly PlacesListDragString.
    return data.hasText() && data.text() == PlacesListDragString;
}

// Reads the places type for a places drag and file names otherwise. Non-string entries are
// dropped, and a missing list gives an empty vector.
std::vector<std::string> BrowserPanel::draggedPaths(const QMimeData& data)
{
    Ref<Pasteboard> board = Pasteboard::pasteboardWithMimeData(const_cast<QMimeData*>(&data));
    std::optional<Value> list = isDraggedItemPlace(data) ? board->propertyListForType(ZovPlacesListType)
                                                         : board->propertyListForType(NSFilenamesPboardType);
    std::vector<std::string> paths;
    if (list && list->isArray())
        for (const Value& path : list->asArray())
            if (path.isString())
                paths.push_back(path.toString());
    return paths;
}

// Rows that are not folders are skipped, and when none remain the drag is refused. If every
// written row is a place, the data also carries the places type and the marker string, so it still
// works as file names elsewhere. A mixed drag carries file names only.
std::optional<bool> BrowserPanel::writeItems(OutlineView&, const std::vector<Ref<Object>>& items, QMimeData& data)
{
    Value paths = Value::array();
    bool allPlaces = true;
    for (const Ref<Object>& item : items) {
        if (!isFolderItem(item.get()))
            continue;
        paths.append(Value(managedObjectOf(item.get())->fullPath()));
        allPlaces = allPlaces && dynamic_cast<PlaceBrowserPanelItem*>(item.get());
    }
    if (paths.size() == 0)
        return false;
    Ref<Pasteboard> board = Pasteboard::pasteboardWithMimeData(&data);
    if (allPlaces) {
        board->declareTypes({ZovPlacesListType, NSFilenamesPboardType, NSStringPboardType});
        board->setString(PlacesListDragString, NSStringPboardType);
        board->setPropertyList(paths, ZovPlacesListType);
        board->setPropertyList(paths, NSFilenamesPboardType);
    } else {
        board->declareTypes({NSFilenamesPboardType});
        board->setPropertyList(paths, NSFilenamesPboardType);
    }
    return true;
}

// Returns none for a non-folder row or when there is no handler. Otherwise the handler judges the
// dragged paths against the row's path.
std::uint32_t BrowserPanel::dragOperationForInfo(const QMimeData& data, Object* item) const
{
    FileSystemItemMO* folder = isFolderItem(item) ? managedObjectOf(item) : nullptr;
    BrowsingUAHandler* handler = uiHandler();
    if (!folder || !handler)
        return NSDragOperationNone;
    return handler->dragOperationForPath(folder->fullPath(), draggedPaths(data));
}

// Move maps to MoveAction and copy to CopyAction; any other operation is ignored. The result is
// then limited to what the drag source allows.
Qt::DropAction BrowserPanel::sidebarDropAction(const QMimeData& data, Object* item) const
{
    const std::uint32_t operation = dragOperationForInfo(data, item);
    const Qt::DropAction wanted = operation == NSDragOperationMove ? Qt::MoveAction
        : operation == NSDragOperationCopy                         ? Qt::CopyAction
                                                                   : Qt::IgnoreAction;
    return dropActionAllowedBySource(wanted, treeView_->draggingSourceOperationMask());
}

// There are two kinds of target: a folder row, which receives files, and the places list itself,
// which receives one folder as a place.
std::optional<Qt::DropAction> BrowserPanel::validateDrop(OutlineView&, const QMimeData& data, Object* item, long)
{
    const bool places = isDraggedItemPlace(data);
    if (item != placesList()) {
        // A place cannot be dropped onto another place.
        if (places && dynamic_cast<PlaceBrowserPanelItem*>(item))
            return Qt::IgnoreAction;
        // A folder row takes only URLs or file names.
        if (!data.hasUrls() && !data.hasFormat(Pasteboard::FilenamesMimeType))
            return Qt::IgnoreAction;
        const Qt::DropAction operation = sidebarDropAction(data, item);
        if (operation == Qt::IgnoreAction)
            return Qt::IgnoreAction;
        BrowsingUAHandler* handler = uiHandler();
        // A copy is validated as paste: and a move as move:, both with the dragged data as the
        // source.
        const std::string action = operation == Qt::CopyAction ? "paste:" : "move:";
        if (!handler || !handler->validateUserAction(action, managedObjectOf(item), nullptr, &data, nullptr))
            return Qt::IgnoreAction;
        return operation;
    }
    // On the places list, the drop must be exactly one existing folder. Reordering a place is
    // always a link, and a new folder is a link only if it is not a place already.
    const std::vector<std::string> paths = draggedPaths(data);
    if (paths.size() != 1 || !folderExists(paths.front()))
        return Qt::IgnoreAction;
    if (places || !places_ || !places_->placeByPath(paths.front()))
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// The operation is worked out again on drop. A move that no longer validates falls back to paste:.
std::optional<bool> BrowserPanel::acceptDrop(OutlineView&, const QMimeData& data, Object* item, long childIndex)
{
    if (item != placesList()) {
        BrowsingUAHandler* handler = uiHandler();
        if (!handler)
            return false;
        const bool move = sidebarDropAction(data, item) == Qt::MoveAction
                          && handler->validateUserAction("move:", managedObjectOf(item), nullptr, &data, nullptr);
        return handler->processItems({}, managedObjectOf(item), move ? "move:" : "paste:", &data, this);
    }
    const std::vector<std::string> paths = draggedPaths(data);
    if (paths.size() != 1 || !folderExists(paths.front()) || !places_)
        return false;
    const std::string& path = paths.front();
    // The caption is the catalogue's display name when the folder is known, or else the last path
    // component.
    Ref<FileSystemItemMO> known = database_ ? database_->findExistingItemForPath(path) : nullptr;
    const std::string caption = known ? known->displayName() : lastPathComponent(path);
    // Dropped among the valid (shown) places: the index in the whole list is that of the shown
    // place it lands before.
    std::size_t index = places_->count();
    // Example: the full list is [A, B, C] with B invalid, so shown is [A, C]. A drop at childIndex
    // 1 lands before C, giving index 2; childIndex 2 or more appends at 3.
    const auto shown = validPlaceItems();
    if (childIndex >= 0 && childIndex < static_cast<long>(shown.size()))
        if (ZovPlaceInfo* before = places_->placeByPath(shown[static_cast<std::size_t>(childIndex)]->fullPath()))
            index = places_->placeIndex(before);
    if (isDraggedItemPlace(data)) {
        // Reordering: the place moves to the new position.
        if (ZovPlaceInfo* moving = places_->placeByPath(path)) {
            const std::string name = moving->placeName();
            const std::size_t from = places_->placeIndex(moving);
            // Removing the place first shifts later entries down by one. Moving from 0 with index
            // 2 therefore inserts at 1, just before the same neighbour.
            if (from < index)
                --index;
            places_->removePlace(moving);
            places_->insertPlace(path, name, index);
            return true;
        }
    }
    // The list's change notice asks the catalogue for the new place's folder.
    places_->insertPlace(path, caption, index);
    return true;
}

// --- the poof -----------------------------------------------------------------------------------------------------

namespace {

// A frameless, 48 by 48, translucent top-level window that does not take focus and deletes itself
// when closed.
class PoofWindow : public QWidget {
public:
    PoofWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(230, 230, 230, 220));
        // Three overlapping light-grey ellipses with alpha 220 make up the cloud.
        for (const QRectF& puff : {QRectF(4, 14, 22, 22), QRectF(20, 8, 24, 24), QRectF(14, 22, 26, 22)})
            painter.drawEllipse(puff);
    }
};

} // namespace

// Shows the cloud centred on the point and fades it out over 400 ms.
void BrowserPanel::showPoofAtPoint(QPoint globalPoint)
{
    auto* poof = new PoofWindow;
    // Offsetting by 24, half of the 48-pixel size, centres the window on the point.
    poof->move(globalPoint - QPoint(24, 24));
    poof->show();
    // The animation is a child of the window, and the finished signal closes it. With
    // WA_DeleteOnClose set, closing frees both the window and the animation.
    auto* fade = new QPropertyAnimation(poof, "windowOpacity", poof);
    fade->setDuration(400);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, poof, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace vistel
