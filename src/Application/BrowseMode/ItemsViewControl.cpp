/*
 * Ties an items view (list or thumbnails) to a BrowsingSelection and a user-actions delegate. The
 * control observes the selection and redraws or reloads according to what changed, answers
 * data-source questions by forwarding to the selection, and turns clicks, menu actions and
 * validation into delegate calls with the single selected folder as location. Drags of file names
 * are answered point by point: dropFolderIndex_ marks the highlighted item and springTimer_ waits
 * to open it as the selected folder if the mouse stays still. validation_ caches the selected
 * items for validation until the selection stamp changes, and dragData_ is set only while
 * copyItemsToDrag runs.
 */
#include "Application/BrowseMode/ItemsViewControl.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Log.h"
#include "Preferences/Preferences.h"

namespace vistel {

namespace {

std::function<QPoint()>& mouseLocation()
{
    // Shared by every control; setMouseLocationFunction can replace it, and the spring timer
    // compares two of its answers to tell whether the mouse has moved.
    static std::function<QPoint()> location = [] { return QCursor::pos(); };
    return location;
}

BasicUIHandler::Items asItems(const ItemList& list)
{
    // Copies the list's references into the handler's item container.
    return BasicUIHandler::Items(list.begin(), list.end());
}

std::vector<std::string> draggedPaths(const QMimeData& data)
{
    std::vector<std::string> paths;
    // Only a property list that is an array gives names; any other form yields no paths.
    Ref<Pasteboard> board = Pasteboard::pasteboardWithMimeData(const_cast<QMimeData*>(&data));
    if (std::optional<Value> names = board->propertyListForType(NSFilenamesPboardType); names && names->isArray())
        for (const Value& name : names->asArray())
            paths.push_back(name.toString());
    return paths;
}

bool offersType(const QMimeData& data, const char* type)
{
    return Pasteboard::pasteboardWithMimeData(const_cast<QMimeData*>(&data))->availableType(type);
}

Qt::DropAction qtAction(std::uint32_t operation)
{
    // NSDragOperationNone refuses and Copy copies; every other operation value, combined ones
    // included, becomes a move.
    switch (operation) {
    case NSDragOperationNone:
        return Qt::IgnoreAction;
    case NSDragOperationCopy:
        return Qt::CopyAction;
    default:
        return Qt::MoveAction;
    }
}

} // namespace

ItemsViewControl::ItemsViewControl(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    // A change of the items mask changes which children are listed, so the view reloads.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { reloadData(); }, ItemsViewPreferencesItemsMaskChanged);
}

ItemsViewControl::~ItemsViewControl()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // Stops a pending spring-loading timer, whose callback captures this, before the control goes
    // away.
    if (springTimer_)
        springTimer_->invalidate();
    if (browsingSelection_) {
        browsingSelection_->removeObserverForAllItems(this);
        browsingSelection_->removeNotificationObserver(this);
    }
}

// --- the selection ------------------------------------------------------------------------------------

void ItemsViewControl::setBrowsingSelection(BrowsingSelection* selection)
{
    // Setting the same selection again does nothing, not even a reload.
    if (selection == browsingSelection_.get())
        return;
    if (browsingSelection_) {
        browsingSelection_->removeObserverForAllItems(this);
        browsingSelection_->removeNotificationObserver(this);
    }
    // One reference: the old selection's is given up here.
    browsingSelection_ = Ref<BrowsingSelection>(selection);
    // Cached validation items belong to the old selection.
    forgetValidation();
    if (browsingSelection_) {
        browsingSelection_->addNotificationObserver(this);
        browsingSelection_->addFolderUpdateObserver(this);
    }
    // The view reloads even when the new selection is null, then showing an empty list.
    reloadData();
    update();
}

ItemList ItemsViewControl::selectedItems() const
{
    return browsingSelection_ ? browsingSelection_->selectedItems() : ItemList {};
}

bool ItemsViewControl::isFolderSelected(const FileSystemItemMO* item) const
{
    if (!browsingSelection_ || !item)
        return false;
    for (const Ref<FileSystemItemMO>& folder : browsingSelection_->selectedFolders())
        if (folder.get() == item)
            return true;
    return false;
}

bool ItemsViewControl::isSelectedFoldersContainsObject(const FileSystemItemMO* item) const
{
    if (!browsingSelection_ || !item)
        return false;
    // Containment is checked with the current items mask, so a child hidden by the preferences
    // does not count.
    const int mask = int(ItemsViewPreferences::getItemsMask());
    for (const Ref<FileSystemItemMO>& folder : browsingSelection_->selectedFolders())
        if (folder->containsChild(item, mask))
            return true;
    return false;
}

bool ItemsViewControl::canSelectAll() const
{
    // Example: 5 items with 3 selected gives true; all 5 selected, or an empty listing, gives
    // false.
    const unsigned count = foldersObjectsCount();
    return count > 0 && selectedItemsIndexes().count() < count;
}

void ItemsViewControl::selectAll(QObject*)
{
    if (canSelectAll())
        setSelectedItemsIndexes(IndexSet::withRange(0, foldersObjectsCount()));
}

bool ItemsViewControl::canSelectNone() const
{
    return foldersObjectsCount() > 0 && !selectedItemsIndexes().empty();
}

void ItemsViewControl::selectNone(QObject*)
{
    if (browsingSelection_)
        browsingSelection_->removeSelection();
}

// --- data source ----------------------------------------------------------------------------------------

unsigned ItemsViewControl::foldersObjectsCount() const
{
    return browsingSelection_ ? browsingSelection_->foldersObjectsCount() : 0;
}

Ref<FileSystemItemMO> ItemsViewControl::foldersObjectAtIndex(unsigned index) const
{
    return browsingSelection_ ? browsingSelection_->foldersObjectAtIndex(index) : Ref<FileSystemItemMO> {};
}

unsigned ItemsViewControl::selectedFoldersCount() const
{
    return browsingSelection_ ? browsingSelection_->selectedFoldersCount() : 0;
}

Ref<FileSystemItemMO> ItemsViewControl::selectedFolderAtIndex(unsigned index) const
{
    // Covers a null selection too, since the count is then 0; the bad index is logged and null
    // returned.
    if (index >= selectedFoldersCount()) {
        ZovLog(vistel::format("ItemsViewControl::selectedFolderAtIndex invalid index %d", int(index)));
        return {};
    }
    return browsingSelection_->selectedFolderAtIndex(index);
}

Ref<FileSystemItemMO> ItemsViewControl::selectedFolderLocation() const
{
    // Null with no or several selected folders; processItems, validation and drops use this as
    // their location, so they get none then.
    return selectedFoldersCount() == 1 ? browsingSelection_->selectedFolderAtIndex(0) : Ref<FileSystemItemMO> {};
}

IndexSet ItemsViewControl::selectedItemsIndexes() const
{
    return browsingSelection_ ? browsingSelection_->selectedObjectsIndexes() : IndexSet {};
}

void ItemsViewControl::setSelectedItemsIndexes(const IndexSet& indexes)
{
    if (browsingSelection_)
        browsingSelection_->setSelectedObjectsIndexes(indexes);
}

std::optional<IndexSet> ItemsViewControl::highlightedItemsIndexes() const
{
    // Only the drop-target folder is highlighted, and only while a drag hovers over it.
    if (dropFolderIndex_ == ItemsViewNoDropFolder)
        return std::nullopt;
    return IndexSet(dropFolderIndex_);
}

// --- view state -----------------------------------------------------------------------------------------

void ItemsViewControl::setIsViewActive(bool active)
{
    // An inactive control ignores selection notifications, so becoming active or inactive reloads
    // to catch up.
    if (active == isViewActive_)
        return;
    isViewActive_ = active;
    reloadData();
}

void ItemsViewControl::reloadData()
{
    // The drop index refers to the old list, so it and its timer are cleared before the view
    // reloads.
    resetDropFolderIndex();
    if (ItemsViewProtocol* view = itemsView())
        view->reloadData();
}

void ItemsViewControl::updateItemWithIndexes(const IndexSet& indexes)
{
    // Returning true keeps enumerating, so every index is redrawn.
    indexes.enumerate([this](std::uint64_t index) {
        updateItemWithIndex(unsigned(index));
        return true;
    });
}

void ItemsViewControl::resetDropFolderIndex()
{
    dropFolderIndex_ = ItemsViewNoDropFolder;
    if (springTimer_) {
        springTimer_->invalidate();
        springTimer_ = nullptr;
    }
}

// --- selection notifications ---------------------------------------------------------------------------

void ItemsViewControl::handleBrowsingSelectionNotifications(const Notification& notification)
{
    // Nothing shown may outlive a cleared catalogue, not even here.
    if (!browsingSelection_ || validation_.stamp != browsingSelection_->selectionStamp())
        forgetValidation();
    // Inactive controls and controls without a selection stop here, after the cache check above.
    if (!isViewActive_ || !browsingSelection_)
        return;
    const Value& info = notification.userInfo;
    const SelectionChange changes = selectionChangesIn(info);
    // A pure selection change redraws rather than reloads: the new selection, the previous one
    // from the user info and a former drop target; selected {2} to {5} with drop 7 redraws
    // {2,5,7}.
    if (changes == SelectionChange::Selection) {
        const std::uint64_t oldDrop = dropFolderIndex_;
        resetDropFolderIndex();
        IndexSet redraw = selectedItemsIndexes();
        if (info.contains(BrowsingSelectionObjectsSelectionChanged)) {
            const Value& change = info[BrowsingSelectionObjectsSelectionChanged];
            if (change.contains(kOldSelectedObjectsIndexes))
                if (auto old = change[kOldSelectedObjectsIndexes].toObject<IndexSetObject>())
                    redraw.addIndexes(old->indexSet());
        }
        if (oldDrop != ItemsViewNoDropFolder)
            redraw.addIndex(oldDrop);
        updateItemWithIndexes(redraw);
        return;
    }
    // Changed folders: the folder observers are re-registered for the new folders and the list
    // reloads.
    if (hasAny(changes, SelectionChange::Folders)) {
        browsingSelection_->removeObserverForAllItems(this);
        browsingSelection_->addFolderUpdateObserver(this);
        reloadData();
        return;
    }
    if (hasAny(changes, SelectionChange::List)) {
        reloadData();
        return;
    }
    // Otherwise only changed items are redrawn, matched by the URI of their permanent object ID
    // against the keys of the change.
    if (!info.contains(FSItemChangeNotification))
        return;
    const Value& changed = info[FSItemChangeNotification];
    const IndexSet visible = visibleItemsIndexSet();
    const ItemList objects = browsingSelection_->foldersObjectsAtIndexes(visible);
    // When the selection gives more objects than visible indexes, the two cannot be paired and
    // nothing is redrawn.
    if (visible.count() < objects.size())
        return;
    IndexSet redraw;
    std::size_t position = 0;
    // Pairs visible indexes with objects in order: visible {3,4,5} with objects a, b, c and only b
    // changed redraws {4}.
    visible.enumerate([&](std::uint64_t index) {
        if (position >= objects.size())
            return false;
        const Ref<FileSystemItemMO>& object = objects[position++];
        if (object && changed.contains(object->permanentObjectID().uriRepresentation()))
            redraw.addIndex(index);
        return true;
    });
    updateItemWithIndexes(redraw);
}

// --- user actions ---------------------------------------------------------------------------------------

void ItemsViewControl::itemsViewPerformClick(QWidget* view)
{
    // Only clicks from this control's own items view are handled; a negative clicked item means
    // the click hit no item.
    if (view != itemsViewWidget() || !userActionsDelegate_ || !itemsView())
        return;
    const int clicked = itemsView()->clickedItem();
    if (clicked < 0)
        return;
    Ref<FileSystemItemMO> object = foldersObjectAtIndex(unsigned(clicked));
    if (!object)
        return;
    // The delegate receives the whole selection, not just the clicked item.
    userActionsDelegate_->browsingControlPerformClick(this, asItems(selectedItems()), this);
}

void ItemsViewControl::itemsViewPerformDoubleClick(QWidget* view)
{
    // Also accepted when sent from the control itself.
    if ((view != itemsViewWidget() && view != this) || !userActionsDelegate_)
        return;
    const ItemList selected = selectedItems();
    if (selected.size() == 1 && selected.front() && selected.front()->isFolder()) {
        // The folder opens in place.
        browsingSelection_->setSelectedFolders(selected);
        return;
    }
    // Anything else, several folders or a mix included, goes to the delegate.
    userActionsDelegate_->browsingControlPerformDoubleClick(nullptr, asItems(selected), this);
}

QMenu* ItemsViewControl::itemsViewPerformControlClick(QWidget* view)
{
    if (view != itemsViewWidget() || !userActionsDelegate_ || !itemsView())
        return nullptr;
    const int clicked = itemsView()->controlClickedItem();
    // A right-click outside the selection selects only the clicked item, or clears the selection
    // if it hit nothing or lies past the end; with {1,2} selected, clicking 5 gives {5} and
    // clicking 2 keeps {1,2}.
    if (clicked < 0 || !selectedItemsIndexes().containsIndex(std::uint64_t(clicked))) {
        if (clicked >= 0 && unsigned(clicked) < foldersObjectsCount())
            setSelectedItemsIndexes(IndexSet(std::uint64_t(clicked)));
        else
            setSelectedItemsIndexes(IndexSet());
    }
    if (clicked < 0)
        return nullptr;
    Ref<FileSystemItemMO> object = foldersObjectAtIndex(unsigned(clicked));
    if (!object)
        return nullptr;
    // The menu is built for the selection as it stands after the adjustment above.
    return userActionsDelegate_->browsingControlPerformControlClick(this, asItems(selectedItems()), this);
}

bool ItemsViewControl::processSelectedItems(const std::string& selector, QObject* sender)
{
    return processItems(selectedItemsIndexes(), selector, sender);
}

bool ItemsViewControl::processItems(const IndexSet& indexes, const std::string& selector, QObject* sender)
{
    if (!userActionsDelegate_)
        return false;
    // The location is the single selected folder, or null.
    Ref<FileSystemItemMO> location = selectedFolderLocation();
    ItemList items = browsingSelection_ ? browsingSelection_->foldersObjectsAtIndexes(indexes) : ItemList {};
    std::string action = selector;
    BasicUIHandler::Items passed = asItems(items);
    // By default the clipboard supplies the data, such as the names for paste.
    const QMimeData* pasteboard = Pasteboard::clipboardData();
    if (selector == "copyToDrag:") {
        // The drag's data (the shared drag pasteboard unless given), never the clipboard.
        action = "copy:";
        pasteboard = dragData_ ? dragData_ : Pasteboard::dragPasteboard()->mimeData();
    } else if (selector == "paste:" || selector == "move:") {
        // Paste and Move Here take the clipboard's names, never the selection.
        passed.clear();
    }
    const bool done = userActionsDelegate_->processItems(passed, location.get(), action, pasteboard, sender);
    // After a successful cut or delete the removed items are no longer selected.
    if (done && (selector == "cut:" || selector == "delete:"))
        selectNone(sender);
    return done;
}

bool ItemsViewControl::copyItemsToDrag(const IndexSet& indexes, QMimeData& data)
{
    // Set only for this call, so processItems uses the given data instead of the shared drag
    // pasteboard.
    dragData_ = &data;
    const bool done = processItems(indexes, "copyToDrag:", this);
    dragData_ = nullptr;
    return done;
}

std::vector<std::string> ItemsViewControl::pasteboardDragTypesForItemsView(QWidget*)
{
    return {NSFilenamesPboardType, NSURLPboardType};
}

bool ItemsViewControl::validateUserInterfaceItem(QObject* item)
{
    auto* ui = dynamic_cast<UserInterfaceItem*>(item);
    if (!ui)
        return false;
    const std::string action = ui->action();
    // Select All and Select None are answered here without the delegate.
    if (action == "selectAll:")
        return canSelectAll();
    if (action == "selectNone:")
        return canSelectNone();
    if (!userActionsDelegate_)
        return false;
    // The delegate may decide from the selection's facts alone; only when it gives no answer is
    // the full check below made.
    if (browsingSelection_)
        if (std::optional<bool> answer = userActionsDelegate_->validateUserActionForSelection(
                action, browsingSelection_->selectedItemsFacts(), item))
            return *answer;
    // Paste and Move Here work on the clipboard's names, so no items are passed.
    const bool fromClipboard = action == "paste:" || action == "move:";
    Ref<FileSystemItemMO> location = selectedFolderLocation();
    return userActionsDelegate_->validateUserAction(action, location.get(), fromClipboard ? nullptr : &itemsForValidation(),
                                                    Pasteboard::clipboardData(), item);
}

const BasicUIHandler::Items& ItemsViewControl::itemsForValidation()
{
    // Without a selection the stamp is 0.
    const std::uint64_t stamp = browsingSelection_ ? browsingSelection_->selectionStamp() : 0;
    // Refilled when empty or when the selection stamp has changed, so repeated validation of menu
    // items does not rebuild the list each time.
    if (!validation_.filled || validation_.stamp != stamp) {
        validation_.items = asItems(selectedItems());
        validation_.stamp = stamp;
        validation_.filled = true;
    }
    return validation_.items;
}

bool ItemsViewControl::respondsToAction(const std::string& action) const
{
    if (action == "selectAll:" || action == "selectNone:")
        return true;
    return userActionsDelegate_ && userActionsDelegate_->respondsToUserActionSelector(action);
}

bool ItemsViewControl::performAction(const std::string& action, QObject* sender)
{
    if (action == "selectAll:") {
        selectAll(sender);
        return true;
    }
    if (action == "selectNone:") {
        selectNone(sender);
        return true;
    }
    // Actions the delegate does not respond to are refused here.
    if (!userActionsDelegate_ || !userActionsDelegate_->respondsToUserActionSelector(action))
        return false;
    // Returns true once the delegate responds, whatever processItems reports; the sender defaults
    // to this control.
    processItems(selectedItemsIndexes(), action, sender ? sender : this);
    return true;
}

bool ItemsViewControl::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    // Items that are QObjects validate with themselves (a drop proxy learns its location type).
    if (auto* object = dynamic_cast<QObject*>(const_cast<UserInterfaceItem*>(&item)))
        return validateUserInterfaceItem(object);
    // Other items are validated through a proxy carrying their action and tag.
    ValidatedUserInterfaceItemProxy proxy(item.action(), item.tag());
    return validateUserInterfaceItem(static_cast<QObject*>(&proxy));
}

// --- drops ------------------------------------------------------------------------------------------------

void ItemsViewControl::setMouseLocationFunction(std::function<QPoint()> function)
{
    // Null restores the cursor position as the source.
    mouseLocation() = function ? std::move(function) : [] { return QCursor::pos(); };
}

// The point is not used: the drop folder is always the single selected folder.
Ref<FileSystemItemMO> ItemsViewControl::dropFolderForDrop(QPoint) const { return selectedFolderLocation(); }

Qt::DropAction ItemsViewControl::dragOperation(const QMimeData& data, QPoint point) const
{
    // Refused without a delegate, without file names, without a single selected folder, or when
    // pasting the drag's data there does not validate; otherwise the delegate picks the operation
    // from the folder's path and the dragged paths.
    if (!userActionsDelegate_ || !offersType(data, NSFilenamesPboardType))
        return Qt::IgnoreAction;
    Ref<FileSystemItemMO> folder = dropFolderForDrop(point);
    if (!folder)
        return Qt::IgnoreAction;
    ValidatedUserInterfaceItemProxy proxy("paste:", 0);
    if (!userActionsDelegate_->validateUserAction("paste:", folder.get(), nullptr, &data, &proxy))
        return Qt::IgnoreAction;
    return qtAction(userActionsDelegate_->dragOperationForPath(folder->fullPath(), draggedPaths(data)));
}

Qt::DropAction ItemsViewControl::draggingEntered(const QMimeData& data, QPoint point)
{
    return dragOperation(data, point);
}

Qt::DropAction ItemsViewControl::draggingUpdated(const QMimeData& data, QPoint point)
{
    const Qt::DropAction operation = dragOperation(data, point);
    if (operation == Qt::IgnoreAction) {
        setDropFolderIndex(ItemsViewNoDropFolder);
        return operation;
    }
    Ref<FileSystemItemMO> folder = dropFolderForDrop(point);
    const std::uint64_t index = indexOfVisibleItem(folder.get());
    const IndexSet selected = selectedItemsIndexes();
    // No highlight when the drop folder is the one selected item or is not visible; a highlight on
    // its visible index otherwise.
    if (index != ItemsViewNoDropFolder && selected.count() == 1 && selected.firstIndex() == index) {
        setDropFolderIndex(ItemsViewNoDropFolder);
    } else if (index != ItemsViewNoDropFolder) {
        // Every update starts a new spring-loading check.
        setDropFolderIndex(ItemsViewNoDropFolder);
        setDropFolderIndex(index);
    } else {
        setDropFolderIndex(ItemsViewNoDropFolder);
    }
    return operation;
}

void ItemsViewControl::draggingExited() { setDropFolderIndex(ItemsViewNoDropFolder); }

bool ItemsViewControl::performDragOperation(const QMimeData& data, QPoint point, Qt::DropAction operation,
                                            QObject* sender)
{
    setDropFolderIndex(ItemsViewNoDropFolder);
    // The highlight is cleared first, whatever the outcome.
    if (!userActionsDelegate_ || operation == Qt::IgnoreAction)
        return false;
    if (!offersType(data, NSFilenamesPboardType) && !offersType(data, NSURLPboardType))
        return false;
    Ref<FileSystemItemMO> folder = dropFolderForDrop(point);
    if (!folder)
        return false;
    // No items are passed: the names come from the drag data. Copy pastes; any other accepted
    // operation moves.
    return userActionsDelegate_->processItems({}, folder.get(), operation == Qt::CopyAction ? "paste:" : "move:", &data,
                                              sender);
}

std::uint64_t ItemsViewControl::indexOfVisibleItem(const FileSystemItemMO* folder) const
{
    if (!folder)
        return ItemsViewNoDropFolder;
    // Stops at the first match, or at the first visible index past the listing's end.
    std::uint64_t found = ItemsViewNoDropFolder;
    const unsigned count = foldersObjectsCount();
    visibleItemsIndexSet().enumerate([&](std::uint64_t index) {
        if (index >= count)
            return false;
        if (foldersObjectAtIndex(unsigned(index)).get() == folder) {
            found = index;
            return false;
        }
        return true;
    });
    return found;
}

void ItemsViewControl::setDropFolderIndex(std::uint64_t index)
{
    // The same index does nothing, which is why draggingUpdated clears before setting.
    if (index == dropFolderIndex_)
        return;
    // An index past the end of the listing is ignored and the old one stays.
    if (index != ItemsViewNoDropFolder && index >= foldersObjectsCount())
        return;
    IndexSet redraw;
    if (dropFolderIndex_ != ItemsViewNoDropFolder)
        redraw.addIndex(dropFolderIndex_);
    // Also invalidates any earlier timer, so only one spring timer is pending.
    resetDropFolderIndex();
    dropFolderIndex_ = index;
    if (index != ItemsViewNoDropFolder) {
        redraw.addIndex(index);
        Ref<FileSystemItemMO> folder = foldersObjectAtIndex(unsigned(index));
        // The folder and mouse position are captured now; the one-shot timer also runs while the
        // run loop tracks a drag.
        const QPoint position = mouseLocation()();
        springTimer_ = RunLoop::main()->scheduleTimer(
            SpringLoadingDelay, false, [this, folder, position](RunLoop::Timer&) { enterToDropFolder(folder, position); },
            {NSDefaultRunLoopMode, NSEventTrackingRunLoopMode});
    }
    updateItemWithIndexes(redraw);
}

void ItemsViewControl::enterToDropFolder(const Ref<FileSystemItemMO>& folder, QPoint mousePosition)
{
    const std::uint64_t index = dropFolderIndex_;
    // Acts only if the same folder is still highlighted at the same index and the mouse has not
    // moved since the timer was set; one pixel of movement cancels it.
    if (index == ItemsViewNoDropFolder || index >= foldersObjectsCount() || !folder)
        return;
    if (foldersObjectAtIndex(unsigned(index)).get() != folder.get() || mouseLocation()() != mousePosition)
        return;
    if (!folder->isFolder())
        return;
    // The timer has fired, so it is only dropped; the highlight is cleared and redrawn before the
    // folder opens as the selected folder.
    springTimer_ = nullptr;
    dropFolderIndex_ = ItemsViewNoDropFolder;
    updateItemWithIndex(unsigned(index));
    browsingSelection_->setSelectedFolders({folder});
}

namespace {

// A drag event takes the operation, or is refused for none.
void answerDrag(QDragMoveEvent* event, Qt::DropAction operation)
{
    if (operation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(operation);
    event->accept();
}

} // namespace

void ItemsViewControl::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the moves of a drag only to a widget that took its entry: a drag of file names is
    // taken wherever it enters (over the dragged pictures themselves, say) and answered point by
    // point as it moves; the drop asks again.
    if (!userActionsDelegate_ || !offersType(*event->mimeData(), NSFilenamesPboardType)) {
        event->ignore();
        return;
    }
    // The entry is accepted even when no operation applies at this point, so moves still arrive;
    // the drop action is set only when there is one.
    const Qt::DropAction operation = dropActionAllowedBySource(
        draggingEntered(*event->mimeData(), event->position().toPoint()), event->possibleActions());
    if (operation != Qt::IgnoreAction)
        event->setDropAction(operation);
    event->accept();
}

void ItemsViewControl::dragMoveEvent(QDragMoveEvent* event)
{
    // Each move is answered anew and may be refused at this point.
    answerDrag(event, dropActionAllowedBySource(draggingUpdated(*event->mimeData(), event->position().toPoint()),
                                                event->possibleActions()));
}

void ItemsViewControl::dragLeaveEvent(QDragLeaveEvent*) { draggingExited(); }

void ItemsViewControl::dropEvent(QDropEvent* event)
{
    // The drop recomputes its operation instead of trusting the last move's answer.
    const QPoint point = event->position().toPoint();
    // A source that allows no move (a copy from another program) never has its files moved.
    const Qt::DropAction operation =
        dropActionAllowedBySource(dragOperation(*event->mimeData(), point), event->possibleActions());
    if (performDragOperation(*event->mimeData(), point, operation, nullptr)) {
        event->setDropAction(operation);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace vistel
