/*
 * Builds and runs the browse mode's sidebar tree, with five group rows whose items come from the
 * catalogue's root volumes and from the places reader, and answers a TrackableOutlineView as its
 * data source and delegate. create() constructs the panel and then calls setUpTree, which wires
 * the tree, toolbar, notification observers and catalogue observer; the destructor undoes each of
 * these. The panel copies tree selections into the BrowsingSelection, and it moves the tree when
 * that selection changes elsewhere. followingSelection_ and a re-entry guard stop the two
 * directions from feeding each other. Catalogue answers to refresh requests (notifyFSItemUpdated)
 * create place items and bring in folders asked for by showFolder or as the start location. Row
 * counts are read lazily in run-loop passes queued in countsToRead_.
 */
#include "Application/BrowseMode/BrowserPanel.h"

#include <sys/stat.h>

#include <QFont>
#include <QHeaderView>
#include <QResizeEvent>

#include <algorithm>

#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/BrowseMode/PlaceBrowserPanelItem.h"
#include "Application/BrowseMode/TrackableOutlineView.h"
#include "Application/BrowseMode/VolumeEjector.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/NSStringDevices.h"
#include "UI/Views/ImageAndTextCell.h"
#include "UI/Views/ZovViewLayout.h"
#include "UI/Layout/ZovBoxLayout.h"
#include "Common/Volumes/ZovDeviceInfo.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/View.h"
#include "Platform/Imaging/ImageRep.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"
#include "Preferences/Preferences.h"
#include "Preferences/ZovPlacesReader.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Returns a null QImage when there is no image, no representation for a side×side square, or no
// pixels. Callers test isNull to fall back to another icon.
QImage imageOf(const Ref<MultiImage>& image, int side)
{
    if (!image)
        return {};
    Ref<ImageRep> rep = image->bestRepresentationForSize(QSizeF(side, side));
    Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    return pixels ? pixels->toQImage() : QImage();
}

// True only for catalogue volumes whose device type is ImageCapture. Plain folders and null give
// false.
bool isCameraVolume(const FileSystemItemMO* item)
{
    const auto* volume = dynamic_cast<const FileSystemVolumeMO*>(item);
    return volume && volume->deviceType() == DeviceType::ImageCapture;
}

// The root of a path in the tree: a camera's own path, else the mount point of the volume
// that holds the path (the longest one above it).
std::string rootPathOf(const std::string& path)
{
    // Camera paths end their root at the first slash after the device number. For "ICA:/41/IMG
    // 1.JPG", ":/" is at 3, the search starts at 5 and finds the slash at 7, giving "ICA:/41".
    // Without that slash the whole path is the root.
    if (NSStringDevices::isICADevicePath(path)) {
        const std::size_t slash = path.find('/', path.find(":/") + 2);
        return slash == std::string::npos ? path : path.substr(0, slash);
    }
    // Any path with no known volume is rooted at "/".
    Ref<ZovDeviceInfo> volume = BasicUIHandler::volumeInfoForPath(path);
    return volume ? volume->mountPoint() : std::string("/");
}

// Splits a path the way the tree's levels run, so expandPath can count how deep a start item
// already is and walk the rest by name.
std::vector<std::string> componentsOf(const std::string& path)
{
    if (NSStringDevices::isICADevicePath(path)) {
        // "ICA:/41/IMG 1.JPG": "ICA:", "41", then the names.
        std::vector<std::string> parts;
        std::size_t start = 0;
        // The loop runs while start is at most the length, so the piece after the last slash is
        // still read before the npos break.
        while (start <= path.size()) {
            const std::size_t slash = path.find('/', start);
            const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // Empty pieces are dropped, so the ones from a doubled or trailing slash add no level.
            if (!part.empty())
                parts.push_back(part);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        return parts;
    }
    // Non-camera paths use the platform splitter unchanged.
    return pathComponents(path);
}

} // namespace

// --- groups ----------------------------------------------------------------------------------------

bool BrowserPanel::GroupList::contains(const Object* item) const
{
    // Membership is by pointer identity, the same object and not an equal one.
    return std::any_of(items.begin(), items.end(), [&](const Ref<Object>& element) { return element.get() == item; });
}

// Removes the first occurrence only and answers whether anything was removed. notifyMediaUnmounted
// and the folder-change handler act only on a true answer.
bool BrowserPanel::GroupList::remove(const Object* item)
{
    auto found = std::find_if(items.begin(), items.end(), [&](const Ref<Object>& element) { return element.get() == item; });
    if (found == items.end())
        return false;
    items.erase(found);
    return true;
}

// An empty path, any stat failure, or a non-directory counts as absent. stat follows links, so a
// link to a folder counts as existing.
bool BrowserPanel::folderExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Group rows are the GroupList objects themselves, so a type test is enough.
bool BrowserPanel::isCategoryItem(const Object* item) { return dynamic_cast<const GroupList*>(item) != nullptr; }

// Both catalogue items and place wrappers count as folder rows; group rows and null do not.
bool BrowserPanel::isFolderItem(const Object* item)
{
    return dynamic_cast<const FileSystemItemMO*>(item) || dynamic_cast<const PlaceBrowserPanelItem*>(item);
}

// Place rows resolve to the catalogue item they wrap. Anything that is neither yields null, which
// callers check before use.
FileSystemItemMO* BrowserPanel::managedObjectOf(const Object* item)
{
    if (auto* place = dynamic_cast<const PlaceBrowserPanelItem*>(item))
        return place->managedObject();
    return dynamic_cast<FileSystemItemMO*>(const_cast<Object*>(item));
}

// Out-of-range indexes, including any asked for before the groups exist, give null.
BrowserPanel::GroupList* BrowserPanel::groupAt(int group) const
{
    return group >= 0 && group < static_cast<int>(groups_.size()) ? groups_[static_cast<std::size_t>(group)].get() : nullptr;
}

// Picks a volume's group from its device type: USB goes to picture frames when it is a frame
// device and otherwise to removable volumes, Network goes to shared, and any other type goes to
// devices. Non-volumes give null, so root items that are folders are never listed, and no volume
// lands in Places.
BrowserPanel::GroupList* BrowserPanel::groupList(Object* item) const
{
    auto* volume = dynamic_cast<FileSystemVolumeMO*>(item);
    if (!volume)
        return nullptr;
    const std::string type = volume->deviceType();
    if (type == DeviceType::USB)
        return groupAt(volume->isDPFDevice() ? PictureFramesGroup : RemovableVolumesGroup);
    if (type == DeviceType::Network)
        return groupAt(SharedGroup);
    return groupAt(DevicesGroup);
}

// Searches the groups in index order and answers the first that holds the item.
BrowserPanel::GroupList* BrowserPanel::itemGroup(const Object* item) const
{
    for (const Ref<GroupList>& group : groups_)
        if (group->contains(item))
            return group.get();
    return nullptr;
}

// Captions are kept in a list parallel to groups_, so caption i belongs to group i. An unknown
// list gets an empty name.
std::string BrowserPanel::nameForItemsCategory(const GroupList* list) const
{
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].get() == list)
            return groupCaptions_[i];
    return {};
}

// Lists every place wrapper in the Places group, valid or not, and skips any other object found
// there.
std::vector<Ref<PlaceBrowserPanelItem>> BrowserPanel::placeItems() const
{
    std::vector<Ref<PlaceBrowserPanelItem>> items;
    if (GroupList* places = placesList())
        for (const Ref<Object>& item : places->items)
            if (auto place = dynamicRefCast<PlaceBrowserPanelItem>(item))
                items.push_back(place);
    return items;
}

// Only valid places are shown. numberOfChildrenOfItem and child both go through this, so the count
// and the indexes agree.
std::vector<Ref<PlaceBrowserPanelItem>> BrowserPanel::validPlaceItems() const
{
    std::vector<Ref<PlaceBrowserPanelItem>> items = placeItems();
    std::erase_if(items, [](const Ref<PlaceBrowserPanelItem>& item) { return !item->isValid(); });
    return items;
}

// --- creation ------------------------------------------------------------------------------------------

BrowserPanel* BrowserPanel::create(ZovPlacesReader* places)
{
    // A null reader falls back to the shared one. The tree is built only after the constructor has
    // finished.
    auto* panel = new BrowserPanel(places ? places : ZovPlacesReader::placesReader());
    panel->setUpTree();
    return panel;
}

BrowserPanel::BrowserPanel(ZovPlacesReader* places)
    : database_(MediaDatabase::defaultMediaDatabase())
    , places_(places)
{
    setGeometry(0, 0, 1, 1);
    ItemsViewPreferences::shared();
    // The captions are pushed in group-number order, because nameForItemsCategory pairs them with
    // groups_ by index.
    for (const char* caption : {"PICTURE FRAMES", "REMOVABLE VOLUMES", "PLACES", "DEVICES", "SHARED"})
        groupCaptions_.push_back(ZOV_TRANSLATE(caption, "new"));
    // What the eject needs is read here, on the main thread; the worker never sees the item.
    volumeEjector_ = [](FileSystemVolumeMO* volume) {
        // A volume for which no eject request can be made is left alone.
        if (std::optional<VolumeEjectRequest> request = ejectRequestForVolume(volume))
            startVolumeEject(std::move(*request));
    };
}

void BrowserPanel::setUpTree()
{
    treeView_ = new TrackableOutlineView(this);
    View::addSubview(this, treeView_);
    treeView_->setIndentation(10);
    treeView_->setHeaderHidden(true);
    treeView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    treeView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    treeView_->setRowHeight(20);
    // The single column is editable so rows can be renamed in place; shouldEditTableColumn decides
    // per row.
    auto column = std::make_unique<TableColumn>("tree");
    column->setResizable(false);
    column->setEditable(true);
    auto cell = std::make_unique<ImageAndTextCell>();
    QFont small = font();
    // The cell font is two points below the panel's, and never under one point.
    small.setPointSizeF(std::max(1.0, small.pointSizeF() - 2));
    cell->setFont(small);
    cell->setEditable(true);
    column->setDataCell(std::move(cell));
    treeView_->addTableColumn(std::move(column));
    treeView_->setTarget(this);
    treeView_->setAction("outlineViewClick:");
    treeView_->setDoubleAction("outlineViewDoubleClick:");
    // Clicks reach the panel through named action handlers, which call the methods below.
    setActionHandler("outlineViewClick:", [this](QObject*) { outlineViewClick(); });
    setActionHandler("outlineViewDoubleClick:", [this](QObject*) { outlineViewDoubleClick(); });
    treeView_->setDataSource(this);
    treeView_->setDelegate(this);

    // Groups are filled and the place requests sent before the first expansion, so groups that
    // already have rows open at once.
    initDeviceItemsAndNotify(true, true);
    expandAllGroups();

    toolbar_ = GTBottomToolbarStyle::newToolbarViewWithFrame(QRect(0, 0, 1, GTBottomToolbarStyle::toolbarHeight()));
    View::addSubview(this, toolbar_);
    buttonsStatusUpdater_ = std::make_unique<ZovButtonsStatusUpdater>(*this, *this, toolbar_);
    // The buttons act on the sidebar's selected row wherever the focus is: a new folder made
    // with "+" is selected and its name opened for editing, as from the row's menu.
    for (std::uint32_t identifier : {0u, 1u})
        if (auto* control = dynamic_cast<Control*>(buttonsStatusUpdater_->controlWithID(identifier)))
            control->setTarget(this);

    // Each observer captures this; the destructor removes them all by observer.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, [this](const Notification& n) { notifyMediaMounted(n); }, "MountMedia");
    center.addObserver(this, [this](const Notification& n) { notifyMediaUnmounted(n); }, "UnmountMedia");
    center.addObserver(this, [this](const Notification& n) { placesChangedNotification(n); },
                       kPlacesReaderPlaceListChangedNotification);
    center.addObserver(this, [this](const Notification& n) { itemsMaskChangedNotification(n); },
                       ItemsViewPreferencesItemsMaskChanged);

    // The tree takes all the height the toolbar, at its fixed height, leaves free.
    auto box = ZovBoxLayout::createVertical();
    box->setSpacing(0);
    box->addItem(ZovViewLayoutItem::createLayoutItemForView(treeView_, MakePreferredSizePolicy(200, 0, -1),
                                                            MakeExpandingSizePolicy(0, -1)));
    box->addItem(ZovViewLayoutItem::createLayoutItemForView(
        toolbar_, MakePreferredSizePolicy(200, 0, -1), MakeExpandingSizePolicy(0, GTBottomToolbarStyle::toolbarHeight())));
    ZovViewLayout::attachLayout(std::move(box), this);

    // This registration is undone in the destructor.
    if (database_)
        database_->addItemUpdateObserver(this, nullptr);
}

BrowserPanel::~BrowserPanel()
{
    // Pending count passes capture this and are keyed by &countsToRead_. Cancelling them first
    // keeps any from running on a destroyed panel.
    RunLoop::current()->cancelPerforms(&countsToRead_);
    NotificationCenter::defaultCenter().removeObserver(this);
    if (database_) {
        database_->removeItemUpdateObserver(this, nullptr);
        // Refresh requests registered this panel with each recursive updater, so each one is told
        // to forget it.
        for (const Ref<MediaDatabaseRecursiveUpdater>& updater : MediaDatabaseRecursiveUpdater::listForMDB(database_.get()))
            database_->removeRefreshPathObserver(this, updater.get());
    }
    setBrowsingSelection(nullptr);
    buttonsStatusUpdater_.reset();
    if (treeView_) {
        // Clearing the data source and delegate stops the tree from calling back into a panel that
        // is going away.
        treeView_->setDataSource(nullptr);
        treeView_->setDelegate(nullptr);
        treeView_->clear();
    }
}

BrowsingUAHandler* BrowserPanel::uiHandler() const
{
    // Null until a mode controller is set.
    return browsingModeController_ ? browsingModeController_->browsingHandler() : nullptr;
}

void BrowserPanel::setBrowsingModeController(BrowsingModeController* controller)
{
    browsingModeController_ = controller;
    // The controller's selection comes with it, and a null controller detaches the current one.
    setBrowsingSelection(controller ? controller->browsingSelection() : nullptr);
}

void BrowserPanel::setBrowsingSelection(BrowsingSelection* selection)
{
    // Setting the same selection again changes nothing, so observers are never added twice.
    if (selection == browsingSelection_.get())
        return;
    // The old selection stops notifying this panel before the new one starts.
    if (browsingSelection_)
        browsingSelection_->removeNotificationObserver(this);
    browsingSelection_ = Ref<BrowsingSelection>(selection);
    if (!browsingSelection_)
        return;
    browsingSelection_->addNotificationObserver(this);
    // Rows selected before the mode handed its selection over (a start location the catalogue
    // already knew at start-up) are browsed now.
    if (browsingSelection_->selectedFoldersCount() == 0 && !browsingSelectedFoldersArray().empty())
        applySelectionToBrowsingSelection();
}

// Looks up the translation of the text in the context named by selector.
std::string BrowserPanel::translated(const char* text, const char* selector) const { return ZOV_TRANSLATE(text, selector); }

// --- filling the groups ------------------------------------------------------------------------------

void BrowserPanel::initDeviceItemsAndNotify(bool notify, bool isStartInit)
{
    // The groups are made once, each numbered by its index up to GroupCount; later calls reuse
    // them.
    while (static_cast<int>(groups_.size()) < GroupCount)
        groups_.push_back(Ref<GroupList>::adopt(new GroupList(static_cast<int>(groups_.size()))));
    // Every group but Places is emptied and refilled from the catalogue's root items. Place items
    // stay, because they are made only from catalogue answers.
    for (const Ref<GroupList>& group : groups_)
        if (group->group() != PlacesGroup)
            group->items.clear();
    if (database_)
        for (std::size_t i = 0; i < database_->rootItemsCount(); ++i) {
            Ref<FileSystemItemMO> item = database_->rootItem(i);
            if (GroupList* group = groupList(item.get()))
                group->items.emplace_back(item);
        }
    // Only the start-up fill asks the catalogue for each place's folder.
    if (isStartInit)
        reloadPlaces();
    if (notify)
        reloadTree(nullptr, true); // groups open again unless the user closed them
}

void BrowserPanel::expandAllGroups()
{
    // Groups in collapsedGroups_ stay closed, and groups already open are not expanded again.
    for (const Ref<GroupList>& group : groups_)
        if (!collapsedGroups_.count(group.get()) && !treeView_->isItemExpanded(group.get()))
            treeView_->expandItem(group.get());
}

void BrowserPanel::reloadTree(Object* item, bool reloadChildren)
{
    treeView_->reloadItem(item, reloadChildren);
    // A group that was empty could not open: it opens as soon as it has rows, unless the user
    // closed it.
    expandAllGroups();
}

bool BrowserPanel::itemDidExpand(const Notification& notification)
{
    // Only group rows are tracked, so expandAllGroups honours the user's choice per group.
    if (auto* group = dynamic_cast<GroupList*>(notification.userInfo.get("NSObject").toObject().get()))
        collapsedGroups_.erase(group);
    return true;
}

bool BrowserPanel::itemDidCollapse(const Notification& notification)
{
    // Recording the collapse keeps a reload from reopening this group.
    if (auto* group = dynamic_cast<GroupList*>(notification.userInfo.get("NSObject").toObject().get()))
        collapsedGroups_.insert(group);
    return true;
}

// --- data source ---------------------------------------------------------------------------------------

std::optional<long> BrowserPanel::numberOfChildrenOfItem(OutlineView&, Object* item)
{
    // At the root the answer is the group count, and the Places group counts only valid places.
    // Negative child counts are clamped to zero.
    if (!item)
        return static_cast<long>(groups_.size());
    if (auto* group = dynamic_cast<GroupList*>(item)) {
        if (group->group() == PlacesGroup)
            return static_cast<long>(validPlaceItems().size());
        return static_cast<long>(group->items.size());
    }
    const int mask = static_cast<int>(ItemsViewPreferences::getFoldersMask());
    if (auto* place = dynamic_cast<PlaceBrowserPanelItem*>(item))
        return std::max(0L, place->numberOfChildrenWithMask(mask));
    if (auto* folder = dynamic_cast<FileSystemItemMO*>(item))
        return std::max(0L, folder->numberOfChildrenWithMask(mask)) + static_cast<long>(shownHiddenChildren(*folder).size());
    return 0L;
}

ItemList BrowserPanel::shownHiddenChildren(const FileSystemItemMO& folder) const
{
    // A hidden folder is listed only while it is valid, still invisible, a folder, and a child of
    // this folder. Once it becomes visible, the mask counts it instead.
    ItemList children;
    for (const Ref<FileSystemItemMO>& hidden : shownHiddenFolders_)
        if (hidden->isValid() && !hidden->isVisible() && hidden->isFolder() && hidden->parent().get() == &folder)
            children.push_back(hidden);
    return children;
}

std::optional<Ref<Object>> BrowserPanel::child(OutlineView&, long index, Object* item)
{
    // Indexes out of range give an empty Ref, not nullopt.
    if (!item) {
        if (index >= 0 && index < static_cast<long>(groups_.size()))
            return Ref<Object>(groups_[static_cast<std::size_t>(index)]);
        return Ref<Object>();
    }
    if (auto* group = dynamic_cast<GroupList*>(item)) {
        if (group->group() == PlacesGroup) {
            const auto valid = validPlaceItems();
            if (index >= 0 && index < static_cast<long>(valid.size()))
                return Ref<Object>(valid[static_cast<std::size_t>(index)]);
            return Ref<Object>();
        }
        if (index >= 0 && index < static_cast<long>(group->items.size()))
            return group->items[static_cast<std::size_t>(index)];
        return Ref<Object>();
    }
    if (FileSystemItemMO* folder = managedObjectOf(item)) {
        // Shown hidden folders come first: a name beginning with "." sorts before most others.
        if (dynamic_cast<FileSystemItemMO*>(item)) {
            const ItemList hidden = shownHiddenChildren(*folder);
            if (index >= 0 && index < static_cast<long>(hidden.size()))
                return Ref<Object>(hidden[static_cast<std::size_t>(index)]);
            index -= static_cast<long>(hidden.size());
        }
        const int mask = static_cast<int>(ItemsViewPreferences::getFoldersMask());
        if (index < 0 || index >= folder->numberOfChildrenWithMask(mask))
            return Ref<Object>();
        return Ref<Object>(folder->childAtIndex(index, mask));
    }
    // Any row type not handled above is an error, raised as an exception.
    throw Exception("Unexpected item.", "");
}

std::optional<bool> BrowserPanel::isItemExpandable(OutlineView&, Object* item)
{
    // The invisible root is expandable, place rows never are, and group rows always are.
    if (!item)
        return true;
    if (dynamic_cast<PlaceBrowserPanelItem*>(item))
        return false;
    if (!isFolderItem(item))
        return true;
    return managedObjectOf(item)->isFolder();
}

ZovPlaceInfo* BrowserPanel::itemPlaceInfo(const Object* item) const
{
    // A place name applies only to items inside the Places group, looked up by the folder's full
    // path. Null is the answer without a reader.
    GroupList* places = placesList();
    if (!places_ || !places || !places->contains(item))
        return nullptr;
    FileSystemItemMO* folder = managedObjectOf(item);
    return folder ? places_->placeByPath(folder->fullPath()) : nullptr;
}

std::optional<Value> BrowserPanel::objectValue(OutlineView&, TableColumn*, Object* item)
{
    // The label precedence is the reader's place name, then the place item's own name, then the
    // catalogue name. Groups show their caption.
    if (!item)
        return Value("?");
    if (isFolderItem(item)) {
        if (ZovPlaceInfo* place = itemPlaceInfo(item))
            return Value(place->placeName());
        if (auto* placeItem = dynamic_cast<PlaceBrowserPanelItem*>(item))
            return Value(placeItem->displayName());
        return Value(managedObjectOf(item)->displayName());
    }
    if (auto* group = dynamic_cast<GroupList*>(item))
        return Value(nameForItemsCategory(group));
    return Value("<Volumes>");
}

// --- delegate ------------------------------------------------------------------------------------------

bool BrowserPanel::willDisplayCell(OutlineView&, Cell& cell, TableColumn*, Object* item)
{
    // A cell of a type other than ImageAndTextCell is left untouched.
    if (!item)
        return true;
    auto* source = dynamic_cast<ImageAndTextCell*>(&cell);
    if (!source)
        return true;
    // Group rows clear every decoration a previous folder row left on the cell.
    if (!isFolderItem(item)) {
        source->setImage(QImage());
        source->clearCount();
        source->setHasEjectButton(false);
        source->setDrawProgress(false);
        source->setShowPadlock(false);
        return true;
    }
    FileSystemItemMO* folder = managedObjectOf(item);
    auto* catalogueItem = dynamic_cast<FileSystemItemMO*>(item);
    auto* volume = dynamic_cast<FileSystemVolumeMO*>(item);
    QImage icon;
    // The icon precedence is the place icon, then the frame icon for frame devices, then the
    // item's own icon at 32 pixels.
    if (ZovPlaceInfo* place = itemPlaceInfo(item))
        icon = place->placeIcon();
    if (icon.isNull() && volume && volume->isDPFDevice())
        icon = NSImageNamedImageExtended::imageNamed("frame-tree.icns", "images");
    if (icon.isNull())
        icon = imageOf(folder->iconImage(), 32);
    if (!icon.isNull())
        source->setImage(icon);
    // A removable volume shows the padlock when it is not writable. Other rows show it only for a
    // locked catalogue item, so place rows never show it.
    if (volume && volume->isVolumeRemovable())
        source->setShowPadlock(!volume->isWritable());
    else
        source->setShowPadlock(catalogueItem && catalogueItem->isLocked());
    source->clearCount();
    // A count is shown only once the refresh status is verified. Unread children are queued and
    // the cell shows no count until a pass has read them; a negative count is never shown.
    if (folder->refreshStatus() != kRefreshStatusNotVerified) {
        if (!folder->areChildrenRead()) {
            readChildrenForCount(folder);
        } else {
            const long count = folder->numberOfChildrenWithMask(static_cast<int>(ItemsViewPreferences::getItemsMask()));
            if (count >= 0)
                source->setCountValue(static_cast<int>(count));
        }
    }
    source->setDrawProgress(treeView_->isItemInProgress(item));
    // The eject button appears only on items the handler says can unmount, and it sends to this
    // panel.
    source->setHasEjectButton(BasicUIHandler::isItemCanUnmount(item));
    source->setEjectButtonAction("onUnmountVolumeAction:");
    source->setTarget(this);
    return true;
}

void BrowserPanel::readChildrenForCount(FileSystemItemMO* folder)
{
    // A folder already queued is not queued twice.
    if (std::find(countsToRead_.begin(), countsToRead_.end(), folder) != countsToRead_.end())
        return;
    countsToRead_.emplace_back(folder);
    // A chain of passes reschedules itself until the queue is empty. A new chain starts only when
    // the queue goes from empty to one entry.
    if (countsToRead_.size() == 1)
        readCountsPart();
}

void BrowserPanel::readCountsPart()
{
    // The perform is keyed by &countsToRead_ so the destructor can cancel it.
    RunLoop::current()->perform(
        [this] {
            // A pass that already ran as long as a part leaves it to the next (see mayRunPart).
            if (RunLoop::current()->mayRunPart(&countsToRead_, MediaDatabase::applyPassDuration())) {
                FileSystemItemMO* folder = countsToRead_.front().get();
                // The front folder leaves the queue once it has no context, its children are read,
                // or readChildrenPart answers true. Otherwise it stays in front for the next pass.
                if (!folder->managedObjectContext() || folder->areChildrenRead() || folder->readChildrenPart()) {
                    countsToRead_.erase(countsToRead_.begin());
                    if (treeView_)
                        treeView_->viewport()->update(); // the count shows
                }
            }
            if (!countsToRead_.empty())
                readCountsPart();
        },
        {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode}, 0, &countsToRead_);
}

// Group rows cannot be selected.
std::optional<bool> BrowserPanel::shouldSelectItem(OutlineView&, Object* item) { return isFolderItem(item); }

std::optional<bool> BrowserPanel::shouldEditTableColumn(OutlineView&, TableColumn*, Object* item)
{
    // Only rows the handler allows renaming become editable.
    return BasicUIHandler::isItemCanBeRenamed(item);
}

std::optional<bool> BrowserPanel::isGroupItem(OutlineView&, Object* item) { return isCategoryItem(item); }

std::optional<QMenu*> BrowserPanel::menuForItem(OutlineView&, Object* item) { return itemPopupMenu(item); }

bool BrowserPanel::didEndEditing(OutlineView&, TableColumn*, Object* item, const Value& text, int movement)
{
    // Only the Return, Tab, Backtab and Other text movements commit a rename; any other movement
    // is ignored.
    if (movement != NSReturnTextMovement && movement != NSTabTextMovement && movement != NSBacktabTextMovement
        && movement != NSOtherTextMovement)
        return true;
    if (!item || !isFolderItem(item) || treeView_->isReloading())
        return true; // an edit the tree's own reload ends goes on after it
    // A non-string value becomes an empty name. A rename is sent only when the name differs from
    // the shown one.
    const std::string name = text.isString() ? text.toString() : std::string();
    const std::string current = dynamic_cast<PlaceBrowserPanelItem*>(item)
                                    ? static_cast<PlaceBrowserPanelItem*>(item)->displayName()
                                    : managedObjectOf(item)->displayName();
    if (name != current)
        renameItem(item, name);
    treeView_->setFocus();
    return true;
}

void BrowserPanel::outlineViewClick()
{
    // A click anywhere on a group row toggles it. A press on the disclosure control is left to the
    // tree, so the group is not toggled twice.
    Object* item = treeView_->itemAtRow(treeView_->clickedRow());
    if (!isCategoryItem(item) || treeView_->lastPressWasOnDisclosure())
        return;
    if (treeView_->isItemExpanded(item))
        treeView_->collapseItem(item);
    else
        treeView_->expandItem(item);
}

void BrowserPanel::outlineViewDoubleClick()
{
    Object* item = treeView_->itemAtRow(treeView_->clickedRow());
    if (!item)
        return;
    // Double-clicking a place locates its folder under its volume, not in Places, and replaces the
    // selection.
    if (auto* place = dynamic_cast<PlaceBrowserPanelItem*>(item)) {
        locateToPath(place->fullPath(), false, false);
        return;
    }
    if (treeView_->isExpandable(item)) {
        if (treeView_->isItemExpanded(item))
            treeView_->collapseItem(item);
        else
            treeView_->expandItem(item);
    }
}

// --- the selection, from the tree to the browse mode ----------------------------------------------------

bool BrowserPanel::selectionDidChange(const Notification&)
{
    // Tree selection notifications all go to one handler.
    outlineViewSelectionDidChange();
    return true;
}

void BrowserPanel::outlineViewSelectionDidChange()
{
    // The guard is a function-level static, shared by every panel. It stops the reselection below
    // from re-entering this method.
    static bool inside = false;
    if (inside)
        return;
    inside = true;
    // A renamed folder's row goes before its new one comes: that change keeps the new name
    // pending.
    if (!pendingIsRename_)
        newFolderPath_.reset();
    ItemList collected;
    std::vector<int> kept;
    bool duplicates = false;
    // The same folder may be selected twice, once as a place and once in the tree. Only the first
    // row for each folder is kept, and the tree is reselected to that set.
    for (int row : treeView_->selectedRowIndexes()) {
        Object* item = treeView_->itemAtRow(row);
        if (!isFolderItem(item))
            continue;
        Ref<FileSystemItemMO> folder(managedObjectOf(item));
        if (std::find(collected.begin(), collected.end(), folder) != collected.end()) {
            duplicates = true;
            continue;
        }
        collected.push_back(folder);
        kept.push_back(row);
    }
    if (duplicates)
        treeView_->selectRowIndexes(kept, false);
    // The guard is lowered before the selection is handed on, so changes that come back from it
    // are processed.
    inside = false;
    // While the tree is following the browsing selection, it is not written back.
    if (browsingSelection_ && !followingSelection_)
        browsingSelection_->setSelectedFolders(collected);
    NotificationCenter::defaultCenter().postNotificationName(BrowserPanelSelectionChangedNotification,
                                                             Ref<Object>(View::viewObject(this)));
    reloadWindowCaption();
}

ItemList BrowserPanel::browsingSelectedFoldersArray() const
{
    // Lists folders in selected-row order without removing duplicates. Place rows resolve to their
    // catalogue item.
    ItemList folders;
    for (int row : treeView_->selectedRowIndexes())
        if (Object* item = treeView_->itemAtRow(row); isFolderItem(item))
            folders.emplace_back(managedObjectOf(item));
    return folders;
}

void BrowserPanel::applySelectionToBrowsingSelection()
{
    reloadWindowCaption();
    if (!browsingSelection_)
        return;
    const ItemList folders = browsingSelectedFoldersArray();
    // The selection is written only when it differs, which avoids a change that echoes back.
    if (folders != browsingSelection_->selectedFolders())
        browsingSelection_->setSelectedFolders(folders);
}

// --- the window caption ---------------------------------------------------------------------------------

std::string BrowserPanel::windowCaptionForNames(const std::vector<std::string>& names) const
{
    // For names A to E the caption is "[5 folders: A, B … D or E]" followed by " - " and the
    // application name. No names give the application name alone.
    const std::string application = translated("Vistel", "reloadWindowCaption");
    const int count = static_cast<int>(names.size());
    switch (names.size()) {
    case 0: return application;
    case 1: return vistel::format(translated("%@ - %@", "reloadWindowCaption"), names[0], application);
    case 2:
        return vistel::format(translated("[%d folders: %@ or %@] - %@", "reloadWindowCaption"), count, names[0], names[1],
                              application);
    case 3:
        return vistel::format(translated("[%d folders: %@, %@ or %@] - %@", "reloadWindowCaption"), count, names[0],
                              names[1], names[2], application);
    default:
        return vistel::format(translated("[%d folders: %@, %@ … %@ or %@] - %@", "reloadWindowCaption"), count, names[0],
                              names[1], names[names.size() - 2], names.back(), application);
    }
}

void BrowserPanel::reloadWindowCaption()
{
    const ItemList folders = browsingSelectedFoldersArray();
    std::vector<std::string> names;
    for (const Ref<FileSystemItemMO>& folder : folders)
        names.push_back(folder->displayName());
    QWidget* target = window();
    // The caption is set only when the panel sits in a window other than itself. The window's file
    // path is set for a single folder and cleared otherwise.
    if (!target || target == this)
        return;
    target->setWindowTitle(QString::fromStdString(windowCaptionForNames(names)));
    target->setWindowFilePath(folders.size() == 1 ? QString::fromStdString(folders.front()->fullPath()) : QString());
}

// --- paths ------------------------------------------------------------------------------------------------

int BrowserPanel::expandPath(const std::string& path, bool includePlaces, bool showHidden)
{
    // Answers the deepest reached row, or NSNotFound when there is no start item or no components.
    const std::vector<std::string> components = componentsOf(path);
    if (path.empty() || components.empty())
        return NSNotFound;
    Ref<Object> start;
    // With places included, a valid place whose path equals the whole path is used as the start.
    if (includePlaces)
        for (const Ref<PlaceBrowserPanelItem>& place : validPlaceItems())
            if (place->fullPath() == path)
                start = place;
    if (!start) {
        // Otherwise the start is the first group item, in group order, whose path is the path's
        // root. Places are skipped unless included, and invalid places are always skipped.
        const std::string root = rootPathOf(path);
        for (const Ref<GroupList>& group : groups_) {
            if (group->group() == PlacesGroup && !includePlaces)
                continue;
            for (const Ref<Object>& item : group->items)
                if (FileSystemItemMO* folder = managedObjectOf(item.get()); folder && folder->fullPath() == root) {
                    if (auto* place = dynamic_cast<PlaceBrowserPanelItem*>(item.get()); place && !place->isValid())
                        continue;
                    start = item;
                    break;
                }
            if (start)
                break;
        }
    }
    if (!start)
        return NSNotFound;
    for (const Ref<GroupList>& group : groups_)
        if (group->contains(start.get()))
            treeView_->expandItem(group.get());
    Ref<Object> current = start;
    // The walk starts one level below the start's depth. A start 3 components deep and a path 5
    // deep takes two steps.
    for (std::size_t i = componentsOf(managedObjectOf(start.get())->fullPath()).size(); i < components.size(); ++i) {
        if (dynamic_cast<PlaceBrowserPanelItem*>(current.get()))
            break; // places do not expand
        treeView_->expandItem(current.get());
        Ref<FileSystemItemMO> next = managedObjectOf(current.get())->childWithName(components[i]);
        // A child the catalogue knows but the tree has no row for makes the tree reload and reopen
        // the current folder. Hidden folders are shown first when asked.
        if (next && treeView_->rowForItem(next.get()) < 0) {
            if (showHidden && next->isFolder() && !next->isVisible()
                && std::find(shownHiddenFolders_.begin(), shownHiddenFolders_.end(), next) == shownHiddenFolders_.end())
                shownHiddenFolders_.push_back(next);
            // Listed (or shown) since the tree last asked: the tree asks again.
            treeView_->reloadItem(current.get(), true);
            treeView_->expandItem(current.get());
        }
        // The walk stops at a missing child or a child still without a row. The row returned is
        // then an ancestor's, not NSNotFound.
        if (!next || treeView_->rowForItem(next.get()) < 0)
            break;
        current = next;
    }
    const int row = treeView_->rowForItem(current.get());
    return row < 0 ? NSNotFound : row;
}

bool BrowserPanel::locateToPath(const std::string& path, bool includePlaces, bool byExtendingSelection, bool showHidden)
{
    // Whatever row expandPath reaches, possibly a folder above the path, is selected and scrolled
    // to.
    const int row = expandPath(path, includePlaces, showHidden);
    if (row == NSNotFound)
        return false;
    treeView_->selectRow(row, byExtendingSelection);
    treeView_->scrollTo(treeView_->indexOfRow(row));
    return true;
}

// --- the start location -------------------------------------------------------------------------------------

void BrowserPanel::selectDefaultItem()
{
    // Nothing happens without a catalogue.
    if (!database_)
        return;
    // The answer can come before the request returns.
    if (!startLocationFrom_)
        startLocationFrom_ = browsingSelectedFoldersArray();
    // A request that is not enqueued gets no answer, so the snapshot is dropped.
    if (!database_->enqueueRefreshPath(Preferences::defaultBrowserPanelSelectedLoaction(), this))
        startLocationFrom_.reset();
}

void BrowserPanel::showFolder(const std::string& path)
{
    // Asked for by name: the start folder no longer takes its place.
    startLocationFrom_.reset();
    // The normalized path is the one compared with the catalogue's answer.
    folderToShow_ = normalizedPath(path);
    // Without a catalogue, or when the request is refused, the method answers itself with a
    // failure, and the alert follows.
    if (!database_ || !database_->enqueueRefreshPath(*folderToShow_, this))
        notifyFSItemUpdated(nullptr, *folderToShow_, false);
}

void BrowserPanel::notifyFSItemUpdated(FileSystemItemMO* item, const std::string& path, bool status)
{
    // Called with the catalogue's answer for a requested path. Item may be a folder above the
    // path, and status tells whether the path was reached.
    Ref<PlaceBrowserPanelItem> placeItem;
    for (const Ref<PlaceBrowserPanelItem>& candidate : placeItems())
        if (candidate->fullPath() == path)
            placeItem = candidate;
    ZovPlaceInfo* place = places_ ? places_->placeByPath(path) : nullptr;
    // Only the folder of the path itself becomes a place item: a walk that ended early names
    // a folder above it.
    if (!placeItem && place && item && status && item->fullPath() == path) {
        placeItem = PlaceBrowserPanelItem::create(item, place);
        placesList()->items.emplace_back(placeItem);
        sortPlacesArray();
    }
    if (placeItem) {
        // A place is valid only when the answer succeeded and the folder still exists on disk.
        placeItem->setValid(status && folderExists(path));
        reloadTree(placesList(), true);
    }
    if (folderToShow_ && *folderToShow_ == path) {
        folderToShow_.reset();
        // The folder is shown with hidden folders allowed. Failure logs and queues the alert on
        // the main run loop, then returns before the start-location step.
        if (status && item && locateToPath(path, false, false, true))
            return;
        ZovLog("BrowserPanel::showFolder " + path + " cannot be shown: the catalogue did not reach it");
        // Told at the next pass, outside the catalogue's notice.
        const std::string message = vistel::format(translated("The folder \"%@\" cannot be shown.", "showFolder:"), path);
        const std::string information =
            translated("It is no longer there, or a folder on the way to it cannot be read.", "showFolder:");
        const std::string ok = translated("OK", "showFolder:");
        RunLoop::main()->perform(
            [message, information, ok] {
                Alert alert;
                alert.setMessageText(message);
                alert.setInformativeText(information);
                alert.addButtonWithTitle(ok);
                alert.runModal();
            },
            {NSDefaultRunLoopMode});
        return;
    }
    // The start-location step runs only for a successful answer while a snapshot is pending.
    if (!status || !startLocationFrom_)
        return;
    std::string start = Preferences::defaultBrowserPanelSelectedLoaction();
    // The preferred start folder is replaced by the user's Pictures folder when it no longer
    // exists. Answers for other paths are ignored.
    if (!folderExists(start))
        start = Preferences::userPicturesFolderPath();
    if (start != path)
        return;
    const ItemList selected = browsingSelectedFoldersArray();
    const bool chosenMeanwhile = selected != *startLocationFrom_;
    startLocationFrom_.reset();
    // The start location is not selected when the selection changed since the snapshot, or when a
    // single camera is being browsed.
    if (chosenMeanwhile || (selected.size() == 1 && isCameraVolume(selected.front()->volumeItem())))
        return;
    locateToPath(path, false, false, true);
}

// --- places ----------------------------------------------------------------------------------------------------

void BrowserPanel::reloadPlaces()
{
    // Each place's folder is requested, and the answers create the place items in
    // notifyFSItemUpdated.
    if (!places_ || !database_)
        return;
    for (std::size_t i = 0; i < places_->count(); ++i)
        if (ZovPlaceInfo* place = places_->placeAtIndex(i))
            database_->enqueueRefreshPath(place->placePath(), this);
}

void BrowserPanel::sortPlacesArray()
{
    GroupList* list = placesList();
    if (!list)
        return;
    // The Places group is rebuilt in reader order with one item per place. Items whose path
    // matches no place are dropped, and for a repeated path only the first item is kept.
    std::vector<Ref<Object>> sorted;
    const std::vector<Ref<PlaceBrowserPanelItem>> items = placeItems();
    if (places_)
        for (std::size_t i = 0; i < places_->count(); ++i) {
            ZovPlaceInfo* place = places_->placeAtIndex(i);
            for (const Ref<PlaceBrowserPanelItem>& item : items)
                if (place && item->fullPath() == place->placePath()
                    && std::find(sorted.begin(), sorted.end(), Ref<Object>(item)) == sorted.end()) {
                    sorted.emplace_back(item);
                    break;
                }
        }
    list->items = std::move(sorted);
    reloadTree(list, true);
}

void BrowserPanel::placesChangedNotification(const Notification&)
{
    GroupList* list = placesList();
    if (!list)
        return;
    // Items whose place is gone from the reader are removed, along with any non-place object; all
    // of them are removed when there is no reader.
    std::erase_if(list->items, [&](const Ref<Object>& item) {
        auto* place = dynamic_cast<PlaceBrowserPanelItem*>(item.get());
        return !place || !places_ || !places_->placeByPath(place->fullPath());
    });
    sortPlacesArray();
    // A place that has no item yet shows once the catalogue has found its folder.
    if (places_ && database_)
        for (std::size_t i = 0; i < places_->count(); ++i) {
            ZovPlaceInfo* place = places_->placeAtIndex(i);
            const auto items = placeItems();
            // Places that still have no item are requested again. Items are re-listed each time
            // because answers may add items.
            if (place && std::none_of(items.begin(), items.end(), [&](const Ref<PlaceBrowserPanelItem>& item) {
                    return item->fullPath() == place->placePath();
                }))
                database_->enqueueRefreshPath(place->placePath(), this);
        }
}

void BrowserPanel::validatePlaces(FileSystemItemMO* folder)
{
    // A null folder checks every place; otherwise only places whose parent is that folder are
    // checked. The group is reloaded only when a validity changed.
    bool changed = false;
    for (const Ref<PlaceBrowserPanelItem>& place : placeItems()) {
        if (folder && place->parent().get() != folder)
            continue;
        const bool valid = folderExists(place->fullPath());
        if (valid != place->isValid()) {
            place->setValid(valid);
            changed = true;
        }
    }
    if (changed)
        reloadTree(placesList(), true);
}

PlaceBrowserPanelItem* BrowserPanel::placeItemForFSItem(const FileSystemItemMO* folder) const
{
    // Answers the first place wrapping exactly this catalogue item, or null.
    for (const Ref<PlaceBrowserPanelItem>& place : placeItems())
        if (place->managedObject() == folder)
            return place.get();
    return nullptr;
}

// --- mounts --------------------------------------------------------------------------------------------------------

void BrowserPanel::notifyMediaMounted(const Notification& notification)
{
    // Mount notices for anything but a volume are ignored.
    Ref<FileSystemItemMO> item = notification.userInfo.get("FileSystemItemMO").toObject<FileSystemItemMO>();
    if (!BasicUIHandler::isVolumeItem(item.get()))
        return;
    GroupList* group = groupList(item.get());
    if (group && !group->contains(item.get())) {
        // The volume goes before the first listed volume it sorts before by display name. With
        // "Alpha" and "Gamma" listed, "Beta" is inserted before "Gamma".
        auto position = std::find_if(group->items.begin(), group->items.end(), [&](const Ref<Object>& element) {
            auto* other = dynamic_cast<FileSystemItemMO*>(element.get());
            return other && item->compareDisplayName(other) == FileSystemItemMO::ComparisonResult::Ascending;
        });
        group->items.insert(position, Ref<Object>(item));
        reloadTree(group, true);
        if (!treeView_->isItemExpanded(group))
            treeView_->expandItem(group);
        validatePlaces(nullptr);
        // A newly listed volume becomes the selection only when nothing is selected.
        if (treeView_->selectedRowIndexes().empty()) {
            const int row = treeView_->rowForItem(item.get());
            if (row >= 0)
                treeView_->selectRowIndexes({row}, false);
        }
    }
    // A volume waited for (a frame just set up) is selected as soon as it is listed again.
    if (group && newFolderPath_ && item->fullPath() == *newFolderPath_)
        if (const int row = treeView_->rowForItem(item.get()); row >= 0)
            selectPendingRow(row, item.get());
    if (isCameraVolume(item.get())) {
        // A new camera becomes the selection, unless a camera is being browsed already.
        const ItemList selected = browsingSelectedFoldersArray();
        const bool onCamera = selected.size() == 1 && isCameraVolume(selected.front()->volumeItem());
        const int row = treeView_->rowForItem(item.get());
        if (!onCamera && row >= 0)
            treeView_->selectRowIndexes({row}, false);
    }
    // The browsing selection is synced after the changes, even when the volume was already listed.
    applySelectionToBrowsingSelection();
}

void BrowserPanel::notifyMediaUnmounted(const Notification& notification)
{
    Ref<FileSystemItemMO> item = notification.userInfo.get("FileSystemItemMO").toObject<FileSystemItemMO>();
    if (!item)
        return;
    // The group is looked up before removal, since itemGroup cannot find the item afterwards.
    GroupList* group = itemGroup(item.get());
    for (const Ref<GroupList>& list : groups_)
        if (list->remove(item.get()))
            validatePlaces(nullptr);
    if (group)
        reloadTree(group, true);
    applySelectionToBrowsingSelection();
}

// The masks decide both children and counts, so the whole tree reloads.
void BrowserPanel::itemsMaskChangedNotification(const Notification&) { reloadTree(nullptr, true); }

void BrowserPanel::scrollViewFrameResized()
{
    const int width = treeView_->viewport()->width();
    if (TableColumn* column = treeView_->outlineTableColumn()) {
        // The column and header fill the viewport less 3 pixels, never below zero.
        column->setWidth(std::max(0, width - 3));
        treeView_->header()->resizeSection(0, std::max(0, width - 3));
    }
}

// --- the selection, from the browse mode to the tree ---------------------------------------------------------

void BrowserPanel::selectPendingRow(int row, FileSystemItemMO* folder)
{
    // Scrolls to the row and makes it the only selection, opening its name for editing when
    // startEditNewFolder_ is set.
    treeView_->scrollTo(treeView_->indexOfRow(row));
    treeView_->selectRowIndexes({row}, false);
    if (startEditNewFolder_)
        treeView_->editColumn(0, row);
    // The browsing selection is set directly to the folder, then the pending path and rename flag
    // are cleared.
    if (browsingSelection_)
        browsingSelection_->setSelectedFolders({Ref<FileSystemItemMO>(folder)});
    newFolderPath_.reset();
    pendingIsRename_ = false;
}

void BrowserPanel::startProgressIndicatorWithItems(const std::vector<Ref<FileSystemItemMO>>& items)
{
    // Each row is marked at most once per call: the folder, or a file's parent, plus the place
    // that wraps it.
    std::vector<Object*> marked;
    auto mark = [&](Object* object) {
        if (object && std::find(marked.begin(), marked.end(), object) == marked.end()) {
            marked.push_back(object);
            treeView_->insertItemInProgress(object);
        }
    };
    for (const Ref<FileSystemItemMO>& item : items) {
        if (!item)
            continue;
        Ref<FileSystemItemMO> folder = item->isFolder() ? item : item->parent();
        if (!folder)
            continue;
        mark(folder.get());
        mark(placeItemForFSItem(folder.get()));
    }
}

void BrowserPanel::handleBrowsingSelectionNotifications(const Notification& notification)
{
    const Value& info = notification.userInfo;
    const SelectionChange changes = selectionChangesIn(info);
    // Clearing the database drops pending names, shown hidden folders and all rows, then refills
    // the groups and asks for the places again.
    if (info.contains(kClearDatabaseNotification)) {
        newFolderPath_.reset();
        pendingIsRename_ = false;
        shownHiddenFolders_.clear();
        treeView_->clear();
        for (const Ref<GroupList>& group : groups_)
            group->items.clear();
        reloadTree(nullptr, true);
        initDeviceItemsAndNotify(true, true);
        return;
    }
    if (info.contains(FSFolderChangedNotification)) {
        // The pending path is copied first, because selectPendingRow clears newFolderPath_ partway
        // through the loop.
        const std::optional<std::string> pending = newFolderPath_;
        std::vector<Ref<FileSystemItemMO>> changedItems;
        const Value& changed = info[FSFolderChangedNotification][kChangedItems];
        if (changed.isDictionary())
            for (const auto& [key, entry] : changed.asDictionary()) {
                if (!entry.contains(kItemValue))
                    break;
                Ref<FileSystemItemMO> item = entry[kItemValue].toObject<FileSystemItemMO>();
                if (!item)
                    continue;
                changedItems.push_back(item);
                const bool reload = entry.contains(kReloadChildren) && entry[kReloadChildren].toBool();
                // A volume is removed from any group that is no longer its own, and it is reloaded
                // only where its own group lists it.
                if (BasicUIHandler::isVolumeItem(item.get())) {
                    GroupList* own = groupList(item.get());
                    for (const Ref<GroupList>& group : groups_)
                        if (group.get() != own && group->remove(item.get()))
                            reloadTree(group.get(), true);
                    if (own && own->contains(item.get()))
                        reloadTree(item.get(), reload);
                    // A pending volume is selected once its own group lists it.
                    if (pending && item->fullPath() == *pending && own) {
                        treeView_->expandItem(own);
                        const int row = treeView_->rowForItem(item.get());
                        if (row >= 0)
                            selectPendingRow(row, item.get());
                    }
                } else if (item->isFolder()) {
                    reloadTree(item.get(), reload);
                    validatePlaces(item.get());
                }
                // newFolderPath_ is still set only if nothing has taken the pending path yet. The
                // row is accepted only when expandPath reached the new child itself, not a folder
                // above it.
                if (reload && pending && newFolderPath_ && parentFolderPath(*pending) == item->fullPath()) {
                    Ref<FileSystemItemMO> child = item->childWithName(lastPathComponent(*pending));
                    if (child) {
                        const int row = expandPath(*pending, false);
                        if (row != NSNotFound && treeView_->itemAtRow(row) == child.get())
                            selectPendingRow(row, child.get());
                    }
                }
            }
        // Every changed item gets a progress mark on its folder row.
        startProgressIndicatorWithItems(changedItems);
    }
    // Item changes mark their folders as in progress too.
    if (info.contains(FSItemChangeNotification) && info[FSItemChangeNotification].isDictionary()) {
        std::vector<Ref<FileSystemItemMO>> items;
        for (const auto& [key, entry] : info[FSItemChangeNotification].asDictionary())
            if (Ref<FileSystemItemMO> item = entry[kItemValue].toObject<FileSystemItemMO>())
                items.push_back(item);
        startProgressIndicatorWithItems(items);
    }
    if (hasAny(changes, SelectionChange::Folders)) {
        reloadWindowCaption();
        if (!browsingSelection_)
            return;
        const ItemList& folders = browsingSelection_->selectedFolders();
        std::vector<Ref<FileSystemItemMO>> working;
        for (const Ref<FileSystemItemMO>& folder : folders)
            if (folder->hasPendingRefreshStatusRequests() || folder->needsRefresh())
                working.push_back(folder);
        startProgressIndicatorWithItems(working);
        const ItemList tree = browsingSelectedFoldersArray();
        if (tree != folders) {
            const ItemList wanted = folders;
            // The first wanted folder replaces the tree selection and the others extend it.
            // followingSelection_ keeps these selections out of the browsing selection.
            followingSelection_ = true;
            for (std::size_t i = 0; i < wanted.size(); ++i)
                if (isFolderItem(wanted[i].get()))
                    locateToPath(wanted[i]->fullPath(), false, i > 0);
            followingSelection_ = false;
            // An empty browsing selection is filled back from the tree's rows when any are
            // selected.
            if (wanted.empty() && !tree.empty())
                browsingSelection_->setSelectedFolders(tree);
        }
    }
}

// --- the navigation history's view of the tree ------------------------------------------------

const Object* BrowserPanel::historyNotificationSender() const
{
    // History notifications are sent from the panel's view object.
    return View::viewObject(const_cast<BrowserPanel*>(this));
}

std::vector<Ref<Object>> BrowserPanel::historySelectedItems() const
{
    // The tree's selected row items, in the form the history records them.
    return treeView_->selectedItemsArray();
}

bool BrowserPanel::historyIsFileSystemItem(const Object& item) const
{
    // The tree decides what counts as a file-system row.
    return TrackableOutlineView::isFileSystemItem(&item);
}

std::string BrowserPanel::historyItemName(const Object& item) const
{
    // Place rows use their own name, and other rows the catalogue name; non-folders get an empty
    // string.
    if (auto* place = dynamic_cast<const PlaceBrowserPanelItem*>(&item))
        return place->name();
    const FileSystemItemMO* folder = managedObjectOf(&item);
    return folder ? folder->name() : std::string();
}

Ref<Object> BrowserPanel::historyParentForItem(const Object& item) const
{
    // The tree's parent for the item.
    return Ref<Object>(treeView_->parentForItem(&item));
}

int BrowserPanel::historyRevealItem(const Object& item)
{
    // Items held directly by a group (volumes and places) need only their group opened. Other
    // folders are opened by path, without places. The answer is the item's row, negative when it
    // has none.
    Object* target = const_cast<Object*>(&item);
    if (GroupList* group = itemGroup(target))
        treeView_->expandItem(group);
    else if (FileSystemItemMO* folder = managedObjectOf(target))
        expandPath(folder->fullPath(), false);
    return treeView_->rowForItem(target);
}

void BrowserPanel::historySelectRows(const std::vector<int>& rows)
{
    // The given rows replace the selection, and the view scrolls to the first of them.
    treeView_->selectRowIndexes(rows, false);
    if (!rows.empty())
        treeView_->scrollTo(treeView_->indexOfRow(rows.front()));
}

} // namespace vistel
