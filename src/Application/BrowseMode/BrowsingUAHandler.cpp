/*
 * Validates and performs the browse mode's user actions on catalogue items through one static
 * table of selector rows. validateUserAction and processItems each find the row with rowFor, wrap
 * the raw QMimeData with pasteboardFor, pack the arguments into a UserAction and call the row's
 * member-pointer predicate or worker; an unknown selector or a null member answers false.
 * validateUserActionForSelection answers some selectors from the aggregated SelectedItemsFacts
 * before any walk over the items. The context menu from menuForItems is made of
 * RepresentedItemsMenuItem entries that carry the items and are validated when built and again in
 * performMenuItem before going through processItems. Navigation and items-panel actions reach the
 * owner by dynamic_cast to BrowsingModeController and do nothing when the owner is another kind.
 */
#include "Application/BrowseMode/BrowsingUAHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>

#include <map>

#include "Application/BrowseMode/BrowserPanelHistory.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/ItemsPanel.h"
#include "Application/BrowseMode/ItemsViewControl.h"
#include "Application/NSApplicationWithLimitedOpenFiles.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/ErrorRecord.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/Document.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Gui/Workspace.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// One shared empty list, built on first call, so UserAction::items() can return a reference even
// when no selection was given.
const BasicUIHandler::Items& noItems()
{
    static const BasicUIHandler::Items empty;
    return empty;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
// stat'ed, such as one no longer on disk, counts as not a folder.
bool isFolderOnDisk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Null for a null item, and null when the item's volume item is not a FileSystemVolumeMO; callers
// treat both as "not on a picture frame".
FileSystemVolumeMO* volumeOf(FileSystemItemMO* item)
{
    return item ? dynamic_cast<FileSystemVolumeMO*>(item->volumeItem()) : nullptr;
}

} // namespace

// A null selection reads as the empty list, so workers can test empty() without a null check.
const BasicUIHandler::Items& BrowsingUAHandler::UserAction::items() const { return selection ? *selection : noItems(); }

Ref<BrowsingUAHandler> BrowsingUAHandler::create(BasicModeController* controller)
{
    return Ref<BrowsingUAHandler>::adopt(new BrowsingUAHandler(controller));
}

// One row per selector. A null predicate is an action whose worker is not built yet.
const std::vector<BrowsingUAHandler::ActionRow>& BrowsingUAHandler::actionTable()
{
    using H = BrowsingUAHandler;
    // Built once on first use; rowFor takes the first row with a matching selector, and every
    // selector here appears once. "rotateLeft:", "rotateRight:" and "rotate:" share performRotate,
    // and the three navigation selectors share performNavigation, which tells them apart by the
    // selector.
    static const std::vector<ActionRow> table {
        {"exportMetadata:", true, &H::validateExportMetadata, &H::performExportMetadata},
        {"copy:", true, &H::validateCopy, &H::performCopy},
        {"rename:", true, &H::validateRename, &H::performRename},
        {"paste:", true, &H::validatePaste, &H::performPaste},
        // Validated here, performed by the views' own drop handling.
        {"dropItems:", true, &H::validateDrop, nullptr},
        {"delete:", true, &H::validateDelete, &H::performDelete},
        {"deletePermanently:", true, &H::validateDeletePermanently, &H::performDeletePermanently},
        {"sendToFrame:", true, &H::validateSendToFrame, &H::performSendToFrame},
        // Nothing sends it and it would do nothing.
        {"sendToFrameDialog:", true, nullptr, nullptr},
        {"batchConvertFileFormat:", true, &H::validateBatch, &H::performBatchConvert},
        {"batchResize:", true, &H::validateBatch, &H::performBatchResize},
        {"batchRename:", true, &H::validateBatch, &H::performBatchRename},
        {"saveDocumentAs:", true, &H::validateSaveAs, &H::performSaveAs},
        {"printPictures:", true, &H::validatePrint, &H::performPrint},
        {"move:", true, &H::validateMove, &H::performMove},
        {"rotateLeft:", true, &H::validateRotate, &H::performRotate},
        {"rotateRight:", true, &H::validateRotate, &H::performRotate},
        {"moveToTrash:", true, &H::validateMoveToTrash, &H::performMoveToTrash},
        {"onCreateFolderAction:", true, &H::validateCreateFolder, &H::performCreateFolder},
        {"forward:", true, &H::validateForward, &H::performNavigation},
        {"enclosingFolder:", true, &H::validateEnclosingFolder, &H::performNavigation},
        {"backward:", true, &H::validateBackward, &H::performNavigation},
        {"asList:", true, &H::validateViewMode, &H::performAsList},
        {"asThumbnails:", true, &H::validateViewMode, &H::performAsThumbnails},
        {"selectAll:", true, &H::validateSelectAll, &H::performSelectAll},
        // The picture viewer's zoom (full screen is the mode's own).
        {"zoomIn:", true, nullptr, nullptr},
        {"zoomOut:", true, nullptr, nullptr},
        {"bestFit:", true, nullptr, nullptr},
        // The context menu's own actions: its entries are validated and performed through
        // this table like the main menu's, but no responder answers them.
        {"rotate:", false, &H::validateRotate, &H::performRotate},
        {"showInFinder:", false, &H::validateShowInFinder, &H::performShowInFinder},
        {"retryThumbnail:", false, &H::validateRetryThumbnail, &H::performRetryThumbnail},
    };
    return table;
}

// A linear scan of the table; null for an unknown selector, which every caller turns into NO.
const BrowsingUAHandler::ActionRow* BrowsingUAHandler::rowFor(const std::string& action) const
{
    for (const ActionRow& row : actionTable())
        if (action == row.selector)
            return &row;
    return nullptr;
}

// Null data gives an empty Ref, so predicates see a null Pasteboard*. The clipboard's own data
// maps to the general pasteboard, so a copy writes to the system clipboard; any other data, such
// as a drag's, gets its own wrapper.
Ref<Pasteboard> BrowsingUAHandler::pasteboardFor(const QMimeData* data)
{
    if (!data)
        return {};
    if (Pasteboard::clipboardData() == data)
        return Pasteboard::generalPasteboard();
    return Pasteboard::pasteboardWithMimeData(const_cast<QMimeData*>(data));
}

// --- the protocol ---------------------------------------------------------------------------------------

bool BrowsingUAHandler::respondsToUserActionSelector(const std::string& action) const
{
    // Rows with a null predicate, such as "zoomIn:", still count as answered here, while
    // validateUserAction answers NO for them.
    const ActionRow* row = rowFor(action);
    return row && row->answered;
}

// Selectors missing from the map give nullopt, and the caller then falls back to
// validateUserAction with the items. Example: "copy:" with three items selected answers true
// through `any`, and with none selected answers false.
std::optional<bool> BrowsingUAHandler::validateUserActionForSelection(const std::string& action,
                                                                   SelectedItemsFacts& selection, QObject* item)
{
    // Each as its row's predicate answers with the items: see the predicates.
    using F = SelectedItemsFacts;
    using Answer = bool (*)(const BrowsingUAHandler&, F&, QObject*);
    // Captureless lambdas convert to plain function pointers, which lets the different answers
    // share the Answer type in one map that is built once.
    static const Answer any = [](const BrowsingUAHandler&, F& s, QObject*) { return s.count() > 0; };
    // Shared by "delete:", "deletePermanently:" and "moveToTrash:", matching the three predicates
    // walked over the items.
    static const Answer deletable = [](const BrowsingUAHandler&, F& s, QObject*) { return canDeleteSelection(s); };
    static const Answer rotatable = [](const BrowsingUAHandler&, F& s, QObject*) {
        return s.count() > 0 && s.allHave(F::Rotatable);
    };
    static const std::unordered_map<std::string, Answer> answers {
        {"copy:", any},
        {"exportMetadata:", any},
        {"batchConvertFileFormat:", any},
        {"batchResize:", any},
        {"batchRename:", any},
        {"delete:", deletable},
        {"deletePermanently:", deletable},
        {"moveToTrash:", deletable},
        {"rotateLeft:", rotatable},
        {"rotateRight:", rotatable},
        {"rotate:", rotatable},
        {"printPictures:", [](const BrowsingUAHandler&, F& s, QObject*) { return s.count() > 0 && s.allHave(F::Printable); }},
        {"saveDocumentAs:", [](const BrowsingUAHandler&, F& s, QObject*) { return s.single() && notIsFolder(s.single()); }},
        {"rename:", [](const BrowsingUAHandler&, F& s, QObject*) { return s.single() && isItemCanBeRenamed(s.single()); }},
        {"sendToFrame:",
         [](const BrowsingUAHandler& h, F& s, QObject* item) { return h.canSendItemsToPictureFrame(s, item); }},
    };
    const auto answer = answers.find(action);
    if (answer == answers.end())
        return std::nullopt;
    return answer->second(*this, selection, item);
}

// Validation never has a sender: the UserAction's sender is null and `item` is the validating menu
// item or drop proxy.
bool BrowsingUAHandler::validateUserAction(const std::string& action, Object* location, const Items* selection,
                                           const QMimeData* pasteboard, QObject* item)
{
    const ActionRow* row = rowFor(action);
    if (!row || !row->validate)
        return false;
    // The Ref keeps the wrapper alive while the predicate uses its raw pointer.
    Ref<Pasteboard> board = pasteboardFor(pasteboard);
    return (this->*(row->validate))(UserAction {action, location, selection, board.get(), item, nullptr});
}

// The selection pointer is always &items here, even for an empty list, so workers that fall back
// on the pasteboard only when the selection pointer is null never do so through this path.
bool BrowsingUAHandler::processItems(const Items& items, Object* location, const std::string& action,
                                     const QMimeData* pasteboard, QObject* sender)
{
    const ActionRow* row = rowFor(action);
    if (!row || !row->perform)
        return false;
    Ref<Pasteboard> board = pasteboardFor(pasteboard);
    return (this->*(row->perform))(UserAction {action, location, &items, board.get(), nullptr, sender});
}

// Objects that are not a UserInterfaceItem validate NO. For a UserInterfaceItem that is not a menu
// item, both the selection and the validating item are null.
bool BrowsingUAHandler::validateUserInterfaceItem(QObject* item)
{
    auto* ui = dynamic_cast<UserInterfaceItem*>(item);
    if (!ui)
        return false;
    const Items* selection = nullptr;
    auto* menuItem = dynamic_cast<RepresentedItemsMenuItem*>(item);
    if (menuItem)
        selection = &menuItem->representedObject();
    // A context-menu entry validates with itself: "Send to Frame" takes the frame's name.
    return validateUserAction(ui->action(), nullptr, selection, Pasteboard::clipboardData(), menuItem);
}

// --- class operations ---------------------------------------------------------------------------------

std::vector<std::string> BrowsingUAHandler::pathesListFromItemsList(const Items& items, bool (*filter)(const Object*))
{
    // Keeps the items' order. Objects that are not file-system items are dropped before the filter
    // runs, and so are empty paths. Example: [folder A, file b.jpg, a non-catalogue object] with
    // notIsFolder gives only b.jpg's path.
    std::vector<std::string> paths;
    for (const Ref<Object>& object : items) {
        FileSystemItemMO* item = asFileSystemItem(object.get());
        if (!item)
            continue;
        if (filter && !filter(object.get()))
            continue;
        const std::string path = item->fullPath();
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

// Also false for objects that are not file-system items, so as a filter it keeps catalogue files
// only.
bool BrowsingUAHandler::notIsFolder(const Object* object)
{
    FileSystemItemMO* item = asFileSystemItem(object);
    return item && !item->isFolder();
}

// all_of answers true for an empty list; callers that need at least one item check the count
// themselves.
bool BrowsingUAHandler::isItemsCanRotate(const Items& items)
{
    return std::all_of(items.begin(), items.end(), [](const Ref<Object>& object) {
        FileSystemItemMO* item = asFileSystemItem(object.get());
        return item && canRotateItem(*item);
    });
}

// An item with no type reads as "" and passes the format exclusions; only decodability,
// writability and the RAW test then decide.
bool BrowsingUAHandler::canRotateItem(FileSystemItemMO& item)
{
    if (!item.isDecodable() || !item.isWritable() || item.isRAWFile())
        return false;
    const std::string type = item.type().value_or("");
    return type != "com.microsoft.ico" && type != "public.xbitmap-image" && type != "com.kodak.flashpix-image";
}

// Entries with a null address in parents() are skipped. At least one real parent is required, and
// every real parent must accept deletes. Example: when every parent entry has a null address,
// anyParent stays false and the answer is NO.
bool BrowsingUAHandler::canDeleteSelection(const SelectedItemsFacts& selection)
{
    if (selection.count() == 0 || !selection.allHave(SelectedItemsFacts::Deletable))
        return false;
    bool anyParent = false;
    for (const auto& [address, parent] : selection.parents()) {
        if (!address)
            continue;
        anyParent = true;
        if (!isParentAcceptingDeletes(parent.item.get()))
            return false;
    }
    return anyParent;
}

// --- copy ---------------------------------------------------------------------------------------------

bool BrowsingUAHandler::canCopyItems(const Items* items, Pasteboard* pasteboard) const
{
    // When a list is given it decides alone, even an empty one; the pasteboard is consulted only
    // when no list pointer is given.
    if (items)
        return !items->empty();
    if (!pasteboard)
        return false;
    std::optional<Value> names = pasteboard->propertyListForType(NSFilenamesPboardType);
    return names && names->isArray() && names->size() > 0;
}

void BrowsingUAHandler::copyItems(const Items* items, Pasteboard* pasteboard)
{
    // Without a pasteboard the general one is used; the Ref keeps it alive through the writes.
    Ref<Pasteboard> board(pasteboard ? pasteboard : Pasteboard::generalPasteboard().get());
    Value paths = Value::array();
    if (items) {
        for (const std::string& path : pathesListFromItemsList(*items))
            paths.append(path);
    } else if (std::optional<Value> names = board->propertyListForType(NSFilenamesPboardType)) {
        // Copy without items: the names already there are put back in every form.
        paths = *names;
    }
    // Nothing to write leaves the pasteboard as it was, so an empty copy does not clear the
    // clipboard.
    if (paths.size() == 0)
        return;
    // The paths are written as a property list under the file-names type, which is declared first.
    board->declareTypes({NSFilenamesPboardType});
    board->setPropertyList(paths, NSFilenamesPboardType);
}

bool BrowsingUAHandler::validateCopy(const UserAction& a) { return canCopyItems(a.selection, a.pasteboard); }

bool BrowsingUAHandler::performCopy(const UserAction& a)
{
    // From a menu or key the mode passes no items: the selection's are not known here.
    copyItems(a.selection && !a.selection->empty() ? a.selection : nullptr, a.pasteboard);
    // Answers YES even when there was nothing to write.
    return true;
}

// --- drop ---------------------------------------------------------------------------------------------

bool BrowsingUAHandler::canDropItems(const Items* items, Object* location, Pasteboard* pasteboard) const
{
    // The location must be a writable catalogue item. Off a picture frame, including when no
    // volume is found, any items may drop without being looked at.
    FileSystemItemMO* folder = asFileSystemItem(location);
    if (!folder || !folder->isWritable())
        return false;
    FileSystemVolumeMO* volume = volumeOf(folder);
    if (!volume || !volume->isDPFDevice())
        return true;
    // A picture frame takes files only.
    if (items) {
        for (const Ref<Object>& object : *items)
            if (FileSystemItemMO* item = asFileSystemItem(object.get()); item && item->isFolder())
                return false;
        return true;
    }
    // Pasteboard names are only paths, so they are checked on disk; a name no longer on disk is
    // not a folder and passes.
    if (pasteboard)
        if (std::optional<Value> names = pasteboard->propertyListForType(NSFilenamesPboardType))
            for (const Value& name : names->asArray())
                if (isFolderOnDisk(name.toString()))
                    return false;
    return true;
}

bool BrowsingUAHandler::validateDrop(const UserAction& a)
{
    // The location type is reported only to items that implement
    // SpecialDropLocationValidatedUserInterfaceItem, such as ValidatedUserInterfaceItemProxy: 1 on
    // a picture frame, else 0.
    if (!canDropItems(a.selection, a.location, a.pasteboard))
        return false;
    auto* special = dynamic_cast<SpecialDropLocationValidatedUserInterfaceItem*>(a.item);
    FileSystemItemMO* folder = asFileSystemItem(a.location);
    if (special && folder) {
        FileSystemVolumeMO* volume = volumeOf(folder);
        special->setDropLocationType(volume && volume->isDPFDevice() ? 1 : 0);
    }
    return true;
}

// --- the base's actions ---------------------------------------------------------------------------------

bool BrowsingUAHandler::validateShowInFinder(const UserAction& a) { return canShowInFinder(a.items()); }
bool BrowsingUAHandler::validateDelete(const UserAction& a) { return canDeleteItems(a.items(), false); }
bool BrowsingUAHandler::validateDeletePermanently(const UserAction& a) { return canDeleteItems(a.items(), true); }
bool BrowsingUAHandler::validateMoveToTrash(const UserAction& a) { return canMoveObjectsToTrash(a.items()); }
bool BrowsingUAHandler::validateCreateFolder(const UserAction& a)
{
    // A null location answers NO without asking the base.
    return a.location && isItemCanCreateSubitems(a.location);
}

bool BrowsingUAHandler::performDelete(const UserAction& a)
{
    // An empty list answers NO without calling the base.
    if (a.items().empty())
        return false;
    deleteItems(a.items(), false);
    return true;
}

bool BrowsingUAHandler::performDeletePermanently(const UserAction& a)
{
    // Nothing comes back from a permanent delete: it is asked for once per action.
    if (a.items().empty() || !confirmPermanentDeletion(a.items()))
        return false;
    deleteItems(a.items(), true);
    return true;
}

bool BrowsingUAHandler::performMoveToTrash(const UserAction& a)
{
    if (!a.items().empty())
        moveToTrash(a.items());
    return false;
}

bool BrowsingUAHandler::performCreateFolder(const UserAction& a)
{
    // Checked again when performed. The base receives the location as a Ref inside a dictionary
    // under "keyParentItem".
    if (a.location && isItemCanCreateSubitems(a.location))
        createSubfolder(Value::dictionary({{"keyParentItem", Value(Ref<Object>(a.location))}}));
    return false;
}

// --- navigation ---------------------------------------------------------------------------------------

BrowserPanelHistory* BrowsingUAHandler::navigationHistory() const
{
    // Null when the owner is not a BrowsingModeController, so the navigation workers do nothing
    // and their predicates answer NO.
    auto* controller = dynamic_cast<BrowsingModeController*>(ownerController());
    return controller ? controller->navigationHistory() : nullptr;
}

void BrowsingUAHandler::backward(QObject*)
{
    if (BrowserPanelHistory* history = navigationHistory())
        history->navigatePrevious();
}

void BrowsingUAHandler::forward(QObject*)
{
    if (BrowserPanelHistory* history = navigationHistory())
        history->navigateNext();
}

void BrowsingUAHandler::enclosingFolder(QObject*)
{
    if (BrowserPanelHistory* history = navigationHistory())
        history->navigateParent();
}

bool BrowsingUAHandler::canNavigatePrevious() const
{
    BrowserPanelHistory* history = navigationHistory();
    return history && history->canNavigatePrevious();
}

bool BrowsingUAHandler::canNavigateNext() const
{
    BrowserPanelHistory* history = navigationHistory();
    return history && history->canNavigateNext();
}

bool BrowsingUAHandler::canNavigateParent() const
{
    BrowserPanelHistory* history = navigationHistory();
    return history && history->canNavigateParent();
}

// A control without a "selectedSegment" property gives an invalid QVariant, whose toInt() is 0, so
// it goes back; values other than 0, 1 or 2 do nothing.
void BrowsingUAHandler::actionBrowse(QObject* control)
{
    if (!control)
        return;
    switch (control->property("selectedSegment").toInt()) {
    case 0: backward(control); break;
    case 1: forward(control); break;
    case 2: enclosingFolder(control); break;
    default: break;
    }
}

// Only the "backward:", "forward:" and "enclosingFolder:" rows point here, so every other selector
// reaching this worker means going up.
bool BrowsingUAHandler::performNavigation(const UserAction& a)
{
    if (a.action == "backward:")
        backward(nullptr);
    else if (a.action == "forward:")
        forward(nullptr);
    else
        enclosingFolder(nullptr);
    return false;
}

// --- the items panel ---------------------------------------------------------------------------------

namespace {

ItemsPanel* itemsPanelOf(BasicModeController* controller)
{
    auto* browsing = dynamic_cast<BrowsingModeController*>(controller);
    return browsing ? browsing->itemsPanel() : nullptr;
}

// NO only when the owner has no items panel; otherwise the mode is set and the answer is YES.
bool setItemsPanelMode(BasicModeController* controller, const char* mode)
{
    ItemsPanel* panel = itemsPanelOf(controller);
    if (!panel)
        return false;
    panel->setMode(mode);
    return true;
}

} // namespace

bool BrowsingUAHandler::validateViewMode(const UserAction&) { return itemsPanelOf(ownerController()) != nullptr; }

// The same checks performSelectAll makes again before it acts.
bool BrowsingUAHandler::validateSelectAll(const UserAction&)
{
    ItemsPanel* panel = itemsPanelOf(ownerController());
    ItemsViewControl* control = panel ? panel->currentViewControl() : nullptr;
    return control && control->canSelectAll();
}

bool BrowsingUAHandler::performAsList(const UserAction&)
{
    return setItemsPanelMode(ownerController(), ItemsPanelDetailsMode);
}

bool BrowsingUAHandler::performAsThumbnails(const UserAction&)
{
    return setItemsPanelMode(ownerController(), ItemsPanelThumbnailsMode);
}

bool BrowsingUAHandler::performSelectAll(const UserAction& a)
{
    ItemsPanel* panel = itemsPanelOf(ownerController());
    ItemsViewControl* control = panel ? panel->currentViewControl() : nullptr;
    if (!control || !control->canSelectAll())
        return false;
    control->selectAll(a.sender);
    return true;
}

// --- opening ------------------------------------------------------------------------------------------

void BrowsingUAHandler::browsingControlPerformDoubleClick(QObject*, const Items& selection, QObject*)
{
    // Folders are filtered out, so double-clicking only folders opens nothing here.
    // shouldOpenFiles sees the whole list at once and may refuse all of it.
    const std::vector<std::string> paths = pathesListFromItemsList(selection, &BrowsingUAHandler::notIsFolder);
    if (paths.empty() || !NSApplicationWithLimitedOpenFiles::shouldOpenFiles(paths))
        return;
    DocumentController* documents = DocumentController::sharedDocumentController();
    for (const std::string& path : paths) {
        // Files the program does not show itself go to the desktop's application.
        if (!documents || documents->typeForContentsOfFile(path).empty()) {
            Workspace::openFile(path);
            continue;
        }
        ErrorRecord error;
        // An open that fails with a nonzero error code shows the error; a failure with code 0
        // falls back to the desktop's application.
        if (documents->openDocumentWithContentsOfFile(path, true, &error))
            continue;
        if (error.code != 0)
            DocumentController::presentError(error);
        else
            Workspace::openFile(path);
    }
}

// --- the context menu -------------------------------------------------------------------------------

QMenu* BrowsingUAHandler::menuForItems(const Items& items, QObject* sender)
{
    // Returns null for no items; otherwise the caller owns the menu and its entries, which are its
    // children.
    if (items.empty())
        return nullptr;
    auto* menu = new QMenu;
    // Each entry copies the items and is enabled by validating itself when built. The triggered
    // connection uses the menu as context, so it goes away with the menu, and the captured Ref
    // keeps the handler alive as long as the connection lasts.
    auto add = [&](const char* title, const char* selector, const char* action, int tag, const char* image) {
        auto* item = new RepresentedItemsMenuItem(QString::fromStdString(ZOV_TRANSLATE(title, selector)), action, tag,
                                                  items, menu);
        if (image) {
            QImage picture = NSImageNamedImageExtended::imageNamed(image, "images");
            if (!picture.isNull())
                item->setIcon(QIcon(QPixmap::fromImage(picture)));
        }
        item->setEnabled(validateUserInterfaceItem(item));
        Ref<BrowsingUAHandler> self(this);
        QObject::connect(item, &QAction::triggered, menu, [self, item] { self->performMenuItem(item); });
        menu->addAction(item);
        return item;
    };
    add("Send to Frame", "menuForItems:sender:", "sendToFrame:", 1, "frame-tree.icns");
    menu->addSeparator();
    add("Show in File Manager", "menuForItems:sender:", "showInFinder:", 0, nullptr);
    add("Rename…", "menuForItems:sender:", "rename:", 0, nullptr);
    menu->addSeparator();
    // The rotate entries are added only when no item is a folder.
    const bool anyFolder = std::any_of(items.begin(), items.end(), [](const Ref<Object>& object) {
        FileSystemItemMO* item = asFileSystemItem(object.get());
        return item && item->isFolder();
    });
    if (!anyFolder) {
        add("Rotate Right", "menuForItems:sender:", "rotate:", 1, "RotateRight.icns");
        add("Rotate Left", "menuForItems:sender:", "rotate:", 0, "RotateLeft.icns");
        menu->addSeparator();
    }
    // Pictures whose decode once stopped the program, or was interrupted, are decoded again only
    // when asked.
    if (std::any_of(items.begin(), items.end(), mayRetryDecoding)) {
        add("Try Again to Make the Thumbnail", "menuForItems:sender:", "retryThumbnail:", 0, nullptr);
        menu->addSeparator();
    }
    // The sender's "tag" property is passed to the Move to Trash entry; with no sender, or no such
    // property, the tag is 0.
    const int senderTag = sender ? sender->property("tag").toInt() : 0;
    add("Move to Trash", "menuForItems:sender:", "moveToTrash:", senderTag, nullptr);
    return menu;
}

void BrowsingUAHandler::performMenuItem(RepresentedItemsMenuItem* item)
{
    // Validated once more: a row may have changed since the menu was made. Then performed by
    // its row of the table, as a main-menu action, with the entry as sender.
    if (!item || !validateUserInterfaceItem(item))
        return;
    // Performed like a main-menu action: no location, the clipboard as pasteboard, and the entry's
    // represented items.
    processItems(item->representedObject(), nullptr, item->action(), Pasteboard::clipboardData(), item);
}

bool BrowsingUAHandler::mayRetryDecoding(const Ref<Object>& object)
{
    FileSystemItemMO* item = asFileSystemItem(object.get());
    return item && item->mayRetryDecoding();
}

bool BrowsingUAHandler::validateRetryThumbnail(const UserAction& a)
{
    return std::any_of(a.items().begin(), a.items().end(), mayRetryDecoding);
}

// Answers whether any item was asked to decode again; mayRetryDecoding has already confirmed that
// the cast gives a file-system item.
bool BrowsingUAHandler::performRetryThumbnail(const UserAction& a)
{
    bool asked = false;
    for (const Ref<Object>& object : a.items())
        if (mayRetryDecoding(object)) {
            asFileSystemItem(object.get())->retryDecoding();
            asked = true;
        }
    return asked;
}

// Answers YES for any non-empty list, even when none of the items had a path to show.
bool BrowsingUAHandler::performShowInFinder(const UserAction& a)
{
    showInFinder(a.items());
    return !a.items().empty();
}

// Items without a path are dropped, and with none left nothing is shown. The first path is copied
// into the callback because `paths` is local. When nothing could show the items, the alert names
// the first path's last component in its message and that path's parent folder in its detail.
void BrowsingUAHandler::showInFinder(const Items& items)
{
    const std::vector<std::string> paths = pathesListFromItemsList(items);
    if (paths.empty())
        return;
    const std::string first = paths.front();
    Workspace::selectFiles(paths, [first](bool shown) {
        if (shown)
            return;
        // No file manager answered and the desktop has no way to open a folder.
        auto alert = Alert::alertWithMessageText(
            vistel::format(ZOV_TRANSLATE_AS(BrowsingUAHandler::staticZovClass(), "No file manager could show \"%@\".",
                                            "showInFinder:"),
                           lastPathComponent(first)),
            ZOV_TRANSLATE_AS(BrowsingUAHandler::staticZovClass(), "OK", "showInFinder:"), std::nullopt, std::nullopt,
            vistel::format(ZOV_TRANSLATE_AS(BrowsingUAHandler::staticZovClass(),
                                            "Install a file manager, or open the folder %@ yourself.", "showInFinder:"),
                           parentFolderPath(first)));
        alert->runModal();
    });
}

} // namespace vistel
