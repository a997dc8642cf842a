// The items view controls over a real catalogue: the base control's reactions to selection
// notifications, clicks and actions (through a list control), and the list itself: cell
// texts, the date style chosen by the column's width, selection both ways, Return, right
// clicks and drops.

#include <gtest/gtest.h>

#include <QDragEnterEvent>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "Application/BrowseMode/DetailsViewControl.h"
#include "ItemsTestSupport.h"
#include "UI/Views/ImageAndTextCell.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "TestSupport.h"

namespace vistel::test {
namespace {

// A view that counts its reloads, under a control that records what it redraws.
class CountingView : public QWidget, public ItemsViewProtocol {
public:
    // Checks the items view controls over a real catalogue fixture. ItemsViewControlTest turns
    // folder listing on and fills folder a with three pictures and folder b with one. It wires a
    // shown 640×300 DetailsViewControl to a RecordingHandler and the shared selection, and ends
    // setup with a selected. Most tests change one side, the selection or the table, and check the
    // other, or read what the handler recorded. CountingView and RecordingControl replace the
    // table with a view that only counts reloads and a control that records each index it is told
    // to redraw and reports a test-chosen set as visible, so notification handling can be checked
    // without any drawing.
    IndexSet selectedItemsIndexes() const override { return {}; }
    int clickedItem() const override { return -1; }
    int controlClickedItem() const override { return -1; }
    void setNeedsDisplay() override { }
    // Only reloads are counted; the other overrides answer empty or do nothing.
    void reloadData() override { ++reloads; }
    void updateLayoutAndFrame() override { }
    int reloads = 0;
};

class RecordingControl : public ItemsViewControl {
public:
    // The view is parented to the control, so Qt deletes it along with the control.
    RecordingControl() { view_ = new CountingView; view_->setParent(this); }
    ItemsViewProtocol* itemsView() const override { return view_; }
    QWidget* itemsViewWidget() const override { return view_; }
    // Records each index the base control asks to redraw, instead of drawing it.
    void updateItemWithIndex(unsigned index) override { redrawn.addIndex(index); }
    // Returns whatever the test put in visible, so a test decides which changed items count as on
    // screen.
    IndexSet visibleItemsIndexSet() const override { return visible; }
    int reloads() const { return view_->reloads; }

    IndexSet redrawn;
    IndexSet visible;

private:
    CountingView* view_;
};

class ItemsViewControlTest : public ItemsCatalogueTest {
protected:
    void SetUp() override
    {
        ItemsCatalogueTest::SetUp();
        // Folders are listed among the items (the user's setting), so that rows of folders exist.
        previousShowFolders_ = ItemsViewPreferences::shared().showFolders();
        ItemsViewPreferences::shared().setShowFolders(true);
        a_ = folder(root_, "a", {"a1.jpg", "a2.jpg", "a3.jpg"});
        b_ = folder(root_, "b", {"b1.jpg"});
        // The control is wired to the handler and selection and made active before a is selected,
        // so the listing of a reaches an active control.
        control_ = std::make_unique<DetailsViewControl>();
        control_->resize(640, 300);
        control_->setBrowsingControlUserActionsDelegate(&handler_);
        control_->setIsViewActive(true);
        control_->setBrowsingSelection(selection_.get());
        control_->show();
        selection_->setSelectedFolders({a_});
    }
    void TearDown() override
    {
        control_.reset();
        ItemsViewPreferences::shared().setShowFolders(previousShowFolders_);
        ItemsCatalogueTest::TearDown();
    }
    DetailViewControlTableView& table() { return *control_->tableView(); }
    std::vector<int> tableRows() { return table().selectedRowIndexes(); }
    // Sends a mouse context-menu event at the row's centre in viewport coordinates; any menu the
    // handler opened is closed and forgotten, so each right click starts clean.
    void rightClickRow(int row)
    {
        const QPoint point = table().rectOfRow(row).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, table().viewport()->mapToGlobal(point));
        QApplication::sendEvent(table().viewport(), &event);
        if (handler_.lastMenu)
            handler_.lastMenu->close();
        handler_.lastMenu = nullptr;
    }

    Ref<FileSystemItemMO> a_, b_;
    RecordingHandler handler_;
    std::unique_ptr<DetailsViewControl> control_;
    bool previousShowFolders_ = true;
};

TEST_F(ItemsViewControlTest, ListsTheSelectedFoldersItems)
{
    // Folder a's three pictures.
    EXPECT_EQ(table().numberOfRows(), 3);
    selection_->setSelectedFolders({a_, b_});
    // Both folders together: a's three items, then b1.
    EXPECT_EQ(table().numberOfRows(), 4);
    // Name cells begin with one space; row 3 is b1 because a's items come first.
    EXPECT_EQ(control_->cellText("name", 3), " b1.jpg");
    EXPECT_EQ(control_->selectedFolderLocation(), nullptr); // two folders: no location
    selection_->setSelectedFolders({b_});
    EXPECT_EQ(control_->selectedFolderLocation(), b_);
}

TEST_F(ItemsViewControlTest, CellTexts)
{
    // A subfolder of a, listed among the items because folder listing is on.
    Ref<FileSystemItemMO> sub = folder(a_, "sub", {});
    Ref<FileSystemItemMO> a1 = selection_->foldersObjectAtIndex(0);
    a1->setSize(10000);
    a1->setUserKind("JPEG image");
    a1->setModificationDate(Date {1'700'000'000});
    sub->setSize(4096);
    sub->setModificationDate(Date {1'700'000'000});
    selection_->setSelectedFolders({sub, a_});
    // Selecting a again after a different selection relists it, now with sub among its items.
    selection_->setSelectedFolders({a_});
    ASSERT_EQ(selection_->foldersObjectAtIndex(0), a1);

    // Each column gives its own text for row 0, and an unknown column gives an empty string. A
    // size of 10000 bytes spans 10000/4096 ≈ 2.44 blocks, rounded up to 3, so it shows as 12 KB.
    struct Case {
        const char* column;
        std::string text;
    } cases[] = {
        {"name", " a1.jpg"},
        {"size", "  12 KB"}, // rounded up to whole 4 KB blocks
        {"itemtype", "  JPEG image"},
        {"unknown", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control_->cellText(c.column, 0), c.text) << c.column;
    // The date text depends on the locale and the column width, so only its two-space lead and the
    // presence of some content are checked.
    const std::string date = control_->cellText("mdate", 0);
    EXPECT_EQ(date.rfind("  ", 0), 0u);
    EXPECT_GT(date.size(), 4u);

    // A folder: "Folder", no size.
    ItemList shown = selection_->foldersObjects();
    const auto at = std::find(shown.begin(), shown.end(), sub);
    ASSERT_NE(at, shown.end()) << "a folder is not listed though folders are shown";
    const long row = long(at - shown.begin());
    EXPECT_EQ(control_->cellText("name", row), " sub");
    EXPECT_EQ(control_->cellText("size", row), "");
    EXPECT_EQ(control_->cellText("itemtype", row), "  Folder");

    // An inactive control shows nothing.
    control_->setIsViewActive(false);
    EXPECT_EQ(control_->cellText("name", 0), "");
}

TEST_F(ItemsViewControlTest, DateStyleStepsDownAsTheColumnNarrowsAndBackUp)
{
    // A fixed font, locale and time zone make the measured text widths the same on each run.
    QFont font = QFontDatabase::font("DejaVu Sans", "Book", 10);
    ASSERT_EQ(QFontInfo(font).family(), "DejaVu Sans");
    QApplication::setFont(font);
    DetailsViewControl::setDateFormatLocale("en_US", "UTC");
    Ref<FileSystemItemMO> a1 = selection_->foldersObjectAtIndex(0);
    const Date date {1'765'365'385}; // 2025-12-10 11:16:25 UTC
    a1->setModificationDate(date);

    TableColumn* column = table().tableColumnWithIdentifier("mdate");
    ASSERT_TRUE(column);
    const QFontMetricsF metrics(column->dataCell().font(&table()));
    std::vector<int> fits; // the width each style needs, longest first
    for (int index = 0; index < DetailsViewControl::DateFormatCount; ++index)
        fits.push_back(int(std::ceil(
            metrics.horizontalAdvance(QString::fromStdString("  " + DetailsViewControl::formattedDate(date, index))))));
    EXPECT_EQ(DetailsViewControl::formattedDate(date, 4), "12/10/25");
    // The styles must get strictly shorter, or the width steps below could not each pick a new
    // style.
    for (int index = 1; index < DetailsViewControl::DateFormatCount; ++index)
        ASSERT_LT(fits[index], fits[index - 1]) << "styles must get shorter";

    // Sets the column width, asks for the cell text (which makes the control choose a style) and
    // returns the index it cached.
    auto indexAt = [&](int width) {
        column->setWidth(width);
        control_->cellText("mdate", 0);
        return control_->cachedDateFormatIndex();
    };
    std::vector<int> sequence;
    // Narrowing: at and above the widest width style 0 holds, one pixel less drops to 1, and so
    // on; at 5 pixels nothing fits and the shortest, 4, stays.
    for (int width : {fits[0] + 40, fits[0], fits[0] - 1, fits[1] - 1, fits[2] - 1, fits[3] - 1, 5})
        sequence.push_back(indexAt(width));
    // Widening back: exactly each style's width restores that style, so the control picks the
    // longest style whose width is at most the column's.
    for (int width : {fits[3], fits[2], fits[1], fits[0]})
        sequence.push_back(indexAt(width));
    EXPECT_EQ(sequence, (std::vector<int> {0, 0, 1, 2, 3, 4, 4, 3, 2, 1, 0}));
    // The shown text is the chosen style's.
    column->setWidth(fits[2]);
    EXPECT_EQ(control_->cellText("mdate", 0), "  " + DetailsViewControl::formattedDate(date, 2));
    DetailsViewControl::setDateFormatLocale("", "");
}

TEST_F(ItemsViewControlTest, SelectionFollowsBothWays)
{
    // From the selection to the table.
    selection_->setSelectedObjectsIndexes(IndexSet {1, 2});
    EXPECT_EQ(tableRows(), (std::vector<int> {1, 2}));

    table().selectRowIndexes({0}, false);
    EXPECT_EQ(selection_->selectedObjectsIndexes(), IndexSet {0});

    // Selecting all (validated only while something is left to select).
    ActionItem item("Select All", "selectAll:");
    EXPECT_TRUE(control_->validateUserInterfaceItem(static_cast<QObject*>(&item)));
    EXPECT_TRUE(control_->performAction("selectAll:", &item));
    EXPECT_EQ(tableRows(), (std::vector<int> {0, 1, 2}));
    // With every row already selected, Select All no longer validates.
    EXPECT_FALSE(control_->validateUserInterfaceItem(static_cast<QObject*>(&item)));
}

TEST_F(ItemsViewControlTest, ReturnOpensAndDoubleClickOnOneFolderGoesInside)
{
    // The key clicks go to the widget with focus, so the table takes it first.
    table().setFocus();
    selection_->setSelectedObjectsIndexes(IndexSet {1});
    // Ctrl+Return does not open anything.
    QTest::keyClick(&table(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(handler_.last("doubleClick"), nullptr);
    // Plain Return sends the selected a2 to the handler as a double click.
    QTest::keyClick(&table(), Qt::Key_Return);
    ASSERT_TRUE(handler_.last("doubleClick"));
    EXPECT_EQ(handler_.last("doubleClick")->names, (std::vector<std::string> {"a2.jpg"}));
    // Keypad Enter acts like Return, which makes two double clicks in all.
    QTest::keyClick(&table(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(handler_.whats(), (std::vector<std::string> {"doubleClick", "doubleClick"}));

    // One selected folder opens in place; two go to the handler.
    Ref<FileSystemItemMO> inner = folder(b_, "inner", {"i.jpg"});
    // Listing root shows folders a and b among its items.
    selection_->setSelectedFolders({root_});
    const ItemList shown = selection_->foldersObjects();
    ASSERT_NE(std::find(shown.begin(), shown.end(), a_), shown.end()) << "a folder is not listed though folders are shown";
    IndexSet both;
    // Collects the rows of a and b, wherever the listing puts the folders.
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == a_ || shown[i] == b_)
            both.addIndex(i);
    selection_->setSelectedObjectsIndexes(both);
    // Two folders selected: the double click goes to the handler with both names.
    control_->itemsViewPerformDoubleClick(control_.get());
    EXPECT_EQ(handler_.last("doubleClick")->names, (std::vector<std::string> {"a", "b"}));
    // Only b is selected: the control opens it in place, so the selected folder becomes b and the
    // handler gets no third call.
    selection_->setSelectedObjectsIndexes(IndexSet(both.lastIndex()));
    control_->itemsViewPerformDoubleClick(&table());
    EXPECT_EQ(names(selection_->selectedFolders()), (std::vector<std::string> {"b"}));
    EXPECT_EQ(handler_.whats().size(), 3u);
}

TEST_F(ItemsViewControlTest, RightClickSelectsAnUnselectedRowAloneThenAsksForTheMenu)
{
    selection_->setSelectedObjectsIndexes(IndexSet {0, 1});
    rightClickRow(1); // selected: the selection stays
    EXPECT_EQ(selection_->selectedObjectsIndexes(), (IndexSet {0, 1}));
    // For the menu, the handler gets the whole selection, not only the clicked row.
    EXPECT_EQ(handler_.last("controlClick")->names, (std::vector<std::string> {"a1.jpg", "a2.jpg"}));

    // An unselected row replaces the selection with itself alone.
    rightClickRow(2);
    EXPECT_EQ(selection_->selectedObjectsIndexes(), IndexSet {2});
    EXPECT_EQ(tableRows(), (std::vector<int> {2}));
    EXPECT_EQ(handler_.last("controlClick")->names, (std::vector<std::string> {"a3.jpg"}));

    // Below the rows: the selection is cleared and no menu is asked for.
    handler_.calls.clear();
    // A point 30 pixels below the last row, in the empty space under the rows.
    QPoint below(10, table().rectOfRow(2).bottom() + 30);
    QContextMenuEvent event(QContextMenuEvent::Mouse, below, table().viewport()->mapToGlobal(below));
    QApplication::sendEvent(table().viewport(), &event);
    EXPECT_TRUE(selection_->selectedObjectsIndexes().empty());
    EXPECT_EQ(handler_.last("controlClick"), nullptr);
}

TEST_F(ItemsViewControlTest, SelectionNotificationsRedrawReloadOrAreIgnored)
{
    // Inactive: the view shows no data and selection changes do not reach it.
    table().selectRowIndexes({0}, false);
    control_->setIsViewActive(false);
    selection_->setSelectedFolders({b_});
    // While the control is inactive, objectValue gives an empty Value even though b is selected.
    EXPECT_EQ(control_->objectValue(table(), table().tableColumnWithIdentifier("name"), 0), Value());
    // Clearing the selection while inactive leaves row 0 selected in the table.
    selection_->setSelectedObjectsIndexes(IndexSet {});
    EXPECT_EQ(tableRows(), (std::vector<int> {0}));
    // Active again: reloaded.
    control_->setIsViewActive(true);
    EXPECT_EQ(table().numberOfRows(), 1);
    EXPECT_EQ(control_->cellText("name", 0), " b1.jpg");
    // The reload on activation takes up b and the cleared selection together.
    EXPECT_TRUE(tableRows().empty());

    // A notification without a bitmap counts as every kind of change: a reload.
    selection_->setSelectedFolders({a_});
    table().selectRowIndexes({}, false);
    control_->setIsViewActive(false);
    selection_->setSelectedObjectsIndexes(IndexSet {2});
    control_->setIsViewActive(true); // reload selects the selection's rows
    EXPECT_EQ(tableRows(), (std::vector<int> {2}));
    // An empty dictionary carries no bitmap, so this is a reload, and the reload keeps the
    // selection's rows selected.
    control_->handleBrowsingSelectionNotifications(
        {BrowsingSelectionNotification, Ref<Object>(selection_.get()), Value::dictionary()});
    EXPECT_EQ(tableRows(), (std::vector<int> {2}));
}

TEST_F(ItemsViewControlTest, NotificationsRedrawOldAndNewSelectionReloadOrRedrawChangedVisibleItems)
{
    // A RecordingControl is used, so redraws and reloads are counted instead of drawn.
    RecordingControl control;
    control.setIsViewActive(true);
    control.setBrowsingSelection(selection_.get());
    // Reloads made while wiring the control up are the baseline.
    const int base = control.reloads();
    auto notify = [&](Value info) {
        // Each notice starts with no recorded redraws.
        control.redrawn = IndexSet();
        control.handleBrowsingSelectionNotifications(
            {BrowsingSelectionNotification, Ref<Object>(selection_.get()), std::move(info)});
    };
    // The new selection is {1}, and the notice below gives {2} as the old one, so both rows
    // redraw: {1, 2}.
    selection_->setSelectedObjectsIndexes(IndexSet {1});
    // Only the selection: old and new redrawn, nothing reloaded.
    notify(Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection)},
                              {BrowsingSelectionObjectsSelectionChanged,
                               Value::dictionary({{kOldSelectedObjectsIndexes,
                                                   Value(Ref<Object>(IndexSetObject::create(IndexSet {2})))}})}}));
    EXPECT_EQ(control.redrawn, (IndexSet {1, 2}));
    EXPECT_EQ(control.reloads(), base);
    // The list changed, or no bitmap at all: a reload.
    notify(Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection | SelectionChange::List)}}));
    EXPECT_EQ(control.reloads(), base + 1);
    notify(Value::dictionary());
    EXPECT_EQ(control.reloads(), base + 2);
    // A reload redraws nothing item by item.
    EXPECT_TRUE(control.redrawn.empty());
    // Item changes: the visible items that changed are redrawn.
    Ref<FileSystemItemMO> a2 = selection_->foldersObjectAtIndex(1), a3 = selection_->foldersObjectAtIndex(2);
    // Only rows 0 and 1 count as visible, so of the changed a2 (row 1) and a3 (row 2) only row 1
    // redraws; the changes are keyed by each item's permanent ID in URI form.
    control.visible = IndexSet {0, 1};
    notify(Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::None)},
                              {FSItemChangeNotification,
                               Value::dictionary({{a2->permanentObjectID().uriRepresentation(), Value(true)},
                                                  {a3->permanentObjectID().uriRepresentation(), Value(true)}})}}));
    EXPECT_EQ(control.redrawn, IndexSet {1});
    EXPECT_EQ(control.reloads(), base + 2);
    // Inactive: nothing at all.
    control.setIsViewActive(false);
    const int inactive = control.reloads();
    notify(Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection | SelectionChange::List)}}));
    EXPECT_EQ(control.reloads(), inactive);
    // Detached before the local control is destroyed at the end of the test.
    control.setBrowsingSelection(nullptr);
}

TEST_F(ItemsViewControlTest, ActionsGoToTheHandlerAndCutOrDeleteClearTheSelection)
{
    // Each row sets the handler's answer; the control returns that answer, and only a successful
    // delete or cut clears the selection, so a refused delete keeps it.
    struct Case {
        const char* action;
        bool answer;
        bool clears;
    } cases[] = {
        {"copy:", true, false},
        {"delete:", false, false},
        {"delete:", true, true},
        {"cut:", true, true},
    };
    for (const Case& c : cases) {
        selection_->setSelectedObjectsIndexes(IndexSet {0, 2});
        handler_.processAnswer = c.answer;
        // Rows 0 and 2 reach the handler as a1 and a3, with a as the location.
        EXPECT_EQ(control_->processItems(selection_->selectedObjectsIndexes(), c.action, nullptr), c.answer) << c.action;
        const RecordingHandler::Call* call = handler_.last(std::string("process:") + c.action);
        ASSERT_TRUE(call) << c.action;
        EXPECT_EQ(call->names, (std::vector<std::string> {"a1.jpg", "a3.jpg"}));
        EXPECT_EQ(call->location, a_.get());
        EXPECT_EQ(selection_->selectedObjectsIndexes().empty(), c.clears) << c.action;
    }

    // Paste and Move Here pass no items, validating or performing: they take the clipboard's
    // names, never the selected pictures. Forwarding answers the handler's selectors only.
    selection_->setSelectedObjectsIndexes(IndexSet {1});
    // For paste and move, the handler gets no names even though row 1 is selected.
    for (const std::string action : {"paste:", "move:"}) {
        control_->processItems(IndexSet {1}, action, nullptr);
        EXPECT_TRUE(handler_.last("process:" + action)->names.empty()) << action;
        ActionItem item("Paste", action);
        control_->validateUserInterfaceItem(static_cast<QObject*>(&item));
        ASSERT_TRUE(handler_.last("validate:" + action));
        EXPECT_TRUE(handler_.last("validate:" + action)->names.empty()) << action;
    }
    // The handler answers rotateLeft:, so it is forwarded; an unknown selector is not.
    EXPECT_TRUE(control_->respondsToAction("rotateLeft:"));
    EXPECT_FALSE(control_->respondsToAction("frobnicate:"));
    // Performed on the current selection, which is a2.
    EXPECT_TRUE(control_->performAction("rotateLeft:", nullptr));
    EXPECT_EQ(handler_.last("process:rotateLeft:")->names, (std::vector<std::string> {"a2.jpg"}));

    // Without a handler nothing runs.
    control_->setBrowsingControlUserActionsDelegate(nullptr);
    EXPECT_FALSE(control_->processItems(IndexSet {1}, "copy:", nullptr));
    ActionItem item("Copy", "copy:");
    EXPECT_FALSE(control_->validateUserInterfaceItem(static_cast<QObject*>(&item)));
}

TEST_F(ItemsViewControlTest, RowDragsCarryTheFileNamesAndNeverDelete)
{
    handler_.processAnswer = true;
    QMimeData data;
    // copyItemsToDrag hands the given rows to the handler as a copy.
    EXPECT_TRUE(control_->copyItemsToDrag(IndexSet {0, 1}, data));
    const RecordingHandler::Call* call = handler_.last("process:copy:");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->names, (std::vector<std::string> {"a1.jpg", "a2.jpg"}));

    // A real drag of the selected rows (it ends at once offscreen): the names are copied into
    // the drag, and nothing is deleted whatever the drag's end.
    handler_.calls.clear();
    selection_->setSelectedObjectsIndexes(IndexSet {1, 2});
    const QPoint start = table().rectOfRow(1).center();
    // Press, move 40 pixels in four steps, then release: a movement that starts the table's drag
    // of the selected rows.
    QTest::mousePress(table().viewport(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(table().viewport(), start + QPoint(0, 10 * step));
    QTest::mouseRelease(table().viewport(), Qt::LeftButton, {}, start + QPoint(0, 40));
    ASSERT_TRUE(handler_.last("process:copy:"));
    EXPECT_EQ(handler_.last("process:copy:")->names, (std::vector<std::string> {"a2.jpg", "a3.jpg"}));
    // However the drag ends, no delete or move is asked for.
    EXPECT_EQ(handler_.last("process:delete:"), nullptr);
    EXPECT_EQ(handler_.last("process:move:"), nullptr);
}

TEST_F(ItemsViewControlTest, DropsGoToTheFolderUnderThePointerOrTheSelectedFolder)
{
    Ref<FileSystemItemMO> sub = folder(a_, "sub", {});
    selection_->setSelectedFolders({b_});
    // Selecting a again after b relists it with the new sub.
    selection_->setSelectedFolders({a_});
    QMimeData files;
    // A local file URL and a web URL; only the file URL is ever taken for a drop.
    files.setUrls({QUrl::fromLocalFile("/tmp/x.jpg")});
    QMimeData urlsOnly;
    urlsOnly.setUrls({QUrl("https://example.org/x.jpg")});

    // Over an empty part of the list: the selected folder, copy as the handler says.
    const QPoint empty = table().viewport()->mapTo(control_.get(), QPoint(10, table().viewport()->height() - 3));
    // The point three pixels above the viewport's bottom, in control coordinates, lies below the
    // rows, so the drop goes to the selected folder a.
    EXPECT_EQ(control_->dropFolderForDrop(empty), a_);
    EXPECT_EQ(control_->draggingEntered(files, empty), Qt::CopyAction);
    // With this drag answer from the handler, the control offers a move, as the next check shows.
    handler_.dragOperation = 16;
    EXPECT_EQ(control_->draggingEntered(files, empty), Qt::MoveAction);
    // A web URL alone is refused whatever the handler answers.
    EXPECT_EQ(control_->draggingEntered(urlsOnly, empty), Qt::IgnoreAction);
    handler_.validateAnswer = false;
    // A handler that refuses validation refuses the drop.
    EXPECT_EQ(control_->draggingEntered(files, empty), Qt::IgnoreAction);
    // Qt sends a drag's moves only to a widget that took its entry: a drag of file names entering
    // where it cannot drop (over the dragged pictures themselves) is still taken, so that it can
    // drop once it reaches a folder; anything else is refused at once.
    for (auto [data, taken] : {std::pair {&files, true}, {&urlsOnly, false}}) {
        // Even with validation refused, an entry of file names is accepted and an entry of web
        // URLs is not.
        QDragEnterEvent enter(empty, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control_.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), taken);
    }
    handler_.validateAnswer = true;

    // The drop onto sub is checked only when sub appears in the listing.
    const ItemList shown = selection_->foldersObjects();
    const auto at = std::find(shown.begin(), shown.end(), sub);
    if (at != shown.end()) {
        const int row = int(at - shown.begin());
        const QPoint over = table().viewport()->mapTo(control_.get(), table().rectOfRow(row).center());
        EXPECT_EQ(control_->dropFolderForDrop(over), sub);
        // A drop over sub's row moves into sub.
        EXPECT_TRUE(control_->performDragOperation(files, over, Qt::MoveAction, nullptr));
        EXPECT_EQ(handler_.last("process:move:")->location, sub.get());
    }
    // A copy drop on empty space pastes into a.
    EXPECT_TRUE(control_->performDragOperation(files, empty, Qt::CopyAction, nullptr));
    EXPECT_EQ(handler_.last("process:paste:")->location, a_.get());
    // An IgnoreAction drop performs nothing.
    EXPECT_FALSE(control_->performDragOperation(files, empty, Qt::IgnoreAction, nullptr));

    // What the drag's source allows bounds the operation: a move becomes a copy when only Copy
    // is offered, and a drag offering only Link drops nothing.
    handler_.dragOperation = 16;
    // Each row lists the actions the source offers, the action the move event should answer and
    // the single process call expected from the drop, if any.
    struct Case {
        Qt::DropActions offered;
        Qt::DropAction answered;
        const char* performed;
    } cases[] = {
        {Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction, "process:move:"},
        {Qt::CopyAction | Qt::LinkAction, Qt::CopyAction, "process:paste:"},
        {Qt::LinkAction, Qt::IgnoreAction, nullptr},
    };
    for (const Case& c : cases) {
        handler_.calls.clear();
        QDragEnterEvent enter(empty, c.offered, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control_.get(), &enter);
        QDragMoveEvent move(empty, c.offered, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control_.get(), &move);
        // A refused move event counts as IgnoreAction, so refused and ignored read the same.
        EXPECT_EQ(move.isAccepted() ? move.dropAction() : Qt::IgnoreAction, c.answered) << int(c.offered);
        QDropEvent drop(empty, c.offered, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control_.get(), &drop);
        // Only the expected call, if there is one, is recorded; the other must be absent.
        for (const char* what : {"process:move:", "process:paste:"})
            EXPECT_EQ(handler_.last(what) != nullptr, c.performed && std::string(what) == c.performed)
                << int(c.offered) << " " << what;
    }
}

TEST_F(ItemsViewControlTest, HoveringAFolderTwoSecondsWithoutMovingOpensIt)
{
    Ref<FileSystemItemMO> sub = folder(a_, "sub", {"s.jpg"});
    selection_->setSelectedFolders({b_});
    selection_->setSelectedFolders({a_});
    // The catalogue changes of the new folder come first (a reload ends any hover).
    spinEvents(1200);
    const ItemList shown = selection_->foldersObjects();
    const auto at = std::find(shown.begin(), shown.end(), sub);
    ASSERT_NE(at, shown.end());
    const std::uint64_t index = std::uint64_t(at - shown.begin());
    QPoint mouse(100, 100);
    // The control reads the pointer through this function, so the test moves the pointer by
    // changing mouse.
    ItemsViewControl::setMouseLocationFunction([&] { return mouse; });

    // The pointer moves in between: nothing opens.
    control_->setDropFolderIndex(index);
    EXPECT_EQ(control_->highlightedItemsIndexes(), IndexSet(index));
    // A one-pixel move before the two seconds are up.
    mouse = QPoint(101, 100);
    // 2.3 seconds, past the two-second hover, and a is still the selected folder.
    spinEvents(2300);
    EXPECT_EQ(names(selection_->selectedFolders()), (std::vector<std::string> {"a"}));

    // Still: the folder opens.
    control_->setDropFolderIndex(ItemsViewNoDropFolder);
    control_->setDropFolderIndex(index);
    // sub gets up to five seconds to open.
    ASSERT_TRUE(spinUntil([&] { return selection_->selectedFolders().size() == 1 && selection_->selectedFolders()[0] == sub; },
                          5000));
    // Opening the folder ends the highlight.
    EXPECT_EQ(control_->highlightedItemsIndexes(), std::nullopt);
    // Cleared so the lambda, which captures the local mouse, is not called after this test.
    ItemsViewControl::setMouseLocationFunction(nullptr);
}

TEST_F(ItemsViewControlTest, SelectedFolderIndexOutOfRangeIsLoggedAndNull)
{
    // Captures the log output for the check below.
    ScopedLogCapture log;
    // Index 5, with only one folder selected.
    EXPECT_EQ(control_->selectedFolderAtIndex(5), nullptr);
    EXPECT_TRUE(log.contains("ItemsViewControl::selectedFolderAtIndex invalid index 5"));
}

TEST_F(ItemsViewControlTest, NameCellsShowAnImageAndAPadlockForLockedItems)
{
    Ref<FileSystemItemMO> a2 = selection_->foldersObjectAtIndex(1);
    // Locks a2, which is row 1.
    a2->setLocked(true);
    TableColumn* name = table().tableColumnWithIdentifier("name");
    for (long row : {0L, 1L}) {
        ImageAndTextCell cell;
        EXPECT_TRUE(control_->willDisplayCell(table(), cell, name, row));
        EXPECT_EQ(cell.showPadlock(), row == 1) << row;
        EXPECT_FALSE(cell.image().isNull()) << row; // the thumbnail, else the icon
        // The image fits in 32 pixels on its longer side.
        EXPECT_LE(std::max(cell.image().width(), cell.image().height()), 32) << row;
        EXPECT_EQ(cell.font(&table()), DetailsViewControl::cellFont());
    }
}

TEST_F(ItemsViewControlTest, TheColumnLayoutIsKeptUnderTheControlsName)
{
    // The column layout is kept under this autosave name.
    EXPECT_EQ(table().autosaveName(), "DetailsViewControl");
    std::vector<std::string> identifiers;
    for (const auto& column : table().tableColumns())
        identifiers.push_back(column->identifier());
    // The columns come in this order: name, size, kind, date.
    EXPECT_EQ(identifiers, (std::vector<std::string> {"name", "size", "itemtype", "mdate"}));
    EXPECT_EQ(table().tableColumns()[3]->title().toStdString(), "Modification Date");
    EXPECT_TRUE(dynamic_cast<ImageAndTextCell*>(&table().tableColumns()[0]->dataCell()));
}

// With no widths kept, the name takes the width the other columns leave (and follows the
// window until the user sizes a column); the date column at its own width shows the medium
// style. Kept widths are used as they are.
TEST_F(ItemsViewControlTest, TheNameColumnTakesTheFreeWidthUntilTheUserSizesAColumn)
{
    QFont font = QFontDatabase::font("DejaVu Sans", "Book", 10);
    ASSERT_EQ(QFontInfo(font).family(), "DejaVu Sans");
    QApplication::setFont(font);
    DetailsViewControl::setDateFormatLocale("en_US", "UTC");
    // The key the widths are kept under; removed first so the test starts with none kept.
    const std::string kept = "NSOutlineView Columns DetailsViewControl";
    UserDefaults::standard().removeObjectForKey(kept);
    selection_->foldersObjectAtIndex(0)->setModificationDate(Date {1'765'365'385});
    auto list = std::make_unique<DetailsViewControl>();
    list->setBrowsingControlUserActionsDelegate(&handler_);
    list->setIsViewActive(true);
    list->setBrowsingSelection(selection_.get());
    list->resize(900, 300);
    list->show();
    // Waiting for exposure lets the header lay out its sections.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    QHeaderView& header = *list->tableView()->header();
    auto widths = [&] {
        std::vector<int> out;
        for (int i = 0; i < header.count(); ++i)
            out.push_back(header.sectionSize(i));
        return out;
    };
    // The date column's own width, left as the control set it.
    const int date = header.sectionSize(3);
    EXPECT_GE(date, 160);
    // The name gets what the viewport leaves after size 70, kind 140 and the date; a viewport of
    // 880 with a date of 180 gives 880−70−140−180 = 490.
    auto freeWidth = [&] { return list->tableView()->viewport()->width() - 70 - 140 - date; };
    EXPECT_EQ(widths(), (std::vector<int> {freeWidth(), 70, 140, date}));
    EXPECT_GT(freeWidth(), 400);
    list->cellText("mdate", 0);
    EXPECT_EQ(list->cachedDateFormatIndex(), 2); // medium date and time

    // Widening the window grows only the name column.
    list->resize(1100, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), (std::vector<int> {freeWidth(), 70, 140, date}));

    header.resizeSection(2, 100); // the user's
    const std::vector<int> chosen = widths();
    // Once the user has sized a column, narrowing the window keeps every width.
    list->resize(700, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), chosen);
    list.reset();

    // A new control with no selection or handler still takes the widths the previous one kept.
    DetailsViewControl again;
    again.resize(900, 300);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.tableView()->header()->sectionSize(0), chosen[0]);
    EXPECT_EQ(again.tableView()->header()->sectionSize(2), 100);
    UserDefaults::standard().removeObjectForKey(kept);
    DetailsViewControl::setDateFormatLocale("", "");
}

// Wide, tall and square pictures are drawn in one square, so every name starts at one place.
TEST_F(ItemsViewControlTest, NameCellPicturesOfEveryShapeTakeOneSquare)
{
    // Wide, tall and square picture sizes, for rows 0 to 2 in that order.
    const QSize shapes[] = {{64, 16}, {10, 40}, {32, 32}};
    for (long row = 0; row < 3; ++row) {
        QImage picture(shapes[row], QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::blue);
        selection_->foldersObjectAtIndex(unsigned(row))
            ->setThumbnailImage(MultiImage::createWithPlatformImage(PlatformImage::fromQImage(picture)));
    }
    TableColumn* name = table().tableColumnWithIdentifier("name");
    const QRectF bounds(0, 0, 300, 20);
    std::vector<double> titleStarts;
    for (long row = 0; row < 3; ++row) {
        ImageAndTextCell cell;
        control_->willDisplayCell(table(), cell, name, row);
        // Every shape becomes a 32×32 image.
        EXPECT_EQ(cell.image().size(), QSize(32, 32)) << row;
        // The picture keeps its shape inside the square.
        const QImage& square = cell.image();
        const bool wide = shapes[row].width() > shapes[row].height();
        const bool tall = shapes[row].width() < shapes[row].height();
        // Pixel (16,1) near the top is empty only for a wide picture, which is letterboxed; (1,16)
        // near the left is empty only for a tall one.
        EXPECT_EQ(qAlpha(square.pixel(16, 1)) == 0, wide) << row;
        EXPECT_EQ(qAlpha(square.pixel(1, 16)) == 0, tall) << row;
        titleStarts.push_back(cell.titleRectForBounds(bounds, &table()).x());
    }
    EXPECT_EQ(titleStarts[0], titleStarts[1]);
    EXPECT_EQ(titleStarts[0], titleStarts[2]);
}

TEST_F(ItemsViewControlTest, ValidatingAfterAnInputEventVisitsNoSelectedItemAndAChangedOneIsSeen)
{
    // Every folder from root upwards is made writable, so actions that need writable folders can
    // validate.
    for (Ref<FileSystemItemMO> up = root_; up; up = up->parent())
        up->setWritable(true);
    // What drawing and the background thumbnails read of the items is not counted here (their
    // files are not on the disk).
    control_->hide();
    const bool background = UserDefaults::standard().boolForKey("ThumbnailStyle.GenerateHighQualityThumbnails");
    // High-quality thumbnails are off for this test; the previous setting is restored at the end.
    UserDefaults::standard().setBool(false, "ThumbnailStyle.GenerateHighQualityThumbnails");
    // A real handler replaces the recording one, so validation runs its own checks on the items.
    Ref<BrowsingUAHandler> handler = BrowsingUAHandler::create(nullptr);
    control_->setBrowsingControlUserActionsDelegate(handler.get());
    // What the main menu and the rotate buttons validate after each input event.
    const std::vector<std::string> actions {"copy:",          "paste:",         "move:",          "delete:",
                                            "deletePermanently:", "moveToTrash:", "rename:",        "sendToFrame:",
                                            "printPictures:", "saveDocumentAs:", "batchResize:",   "exportMetadata:",
                                            "rotateLeft:",    "rotateRight:",   "selectAll:",     "onCreateFolderAction:",
                                            "asList:",        "backward:"};
    // Validates each action through the control and maps the action to its answer.
    auto validateAll = [&] {
        std::map<std::string, bool> answers;
        for (const std::string& action : actions) {
            ActionItem item("Entry", action);
            answers[action] = control_->validateUserInterfaceItem(static_cast<QObject*>(&item));
        }
        return answers;
    };
    // A change notice, delivered.
    std::size_t delivered = 0;
    // Counts file and folder change notices, so announce can wait until they are delivered.
    for (const char* name : {"MDFileChanged", "MDFolderChanged"})
        NotificationCenter::defaultCenter().addObserver(this, [&](const Notification&) { ++delivered; }, name);
    // Posts a change for item and waits up to five seconds for a new notice to arrive.
    auto announce = [&](FileSystemItemMO* item) {
        const std::size_t before = delivered;
        database_->notifyFSItemChanged(item, false);
        ASSERT_TRUE(spinUntil([&] { return delivered > before; }, 5000));
    };
    // b1, an item outside every selection made below.
    Ref<FileSystemItemMO> outside = b_->childrenWithMask(kMaskAll).front();

    CountingItems counting;
    // Sizes 1, 1000 and a larger one chosen by scaled, each in a fresh folder.
    for (const std::size_t count : {std::size_t(1), std::size_t(1000), scaled<std::size_t>(10000, 50000)}) {
        SCOPED_TRACE(count);
        Ref<FileSystemItemMO> many = folder(root_, "many" + std::to_string(count), {});
        many->setWritable(true);
        char name[32];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "p%06zu.jpg", i); // in order: each joins the end
            pictureItem(many, name)->setWritable(true);
        }
        selection_->setSelectedFolders({many});
        // Shown once its children are read (a part per pass).
        ASSERT_TRUE(spinUntil([&] { return selection_->foldersObjectsCount() == count; }, 20000));
        control_->selectAll(nullptr);
        const ItemList selected = selection_->selectedItems();
        ASSERT_EQ(selected.size(), count);

        const std::map<std::string, bool> first = validateAll();
        EXPECT_TRUE(first.at("rotateLeft:")) << "all writable pictures turn";
        EXPECT_TRUE(first.at("printPictures:"));
        // Save As validates only when a single picture is selected.
        EXPECT_EQ(first.at("saveDocumentAs:"), count == 1);
        EXPECT_EQ(CountingItems::takeVisited(selected), count) << "the selection was read once";

        // Another input event, nothing changed: the same answers, no item asked anything.
        EXPECT_EQ(validateAll(), first);
        EXPECT_EQ(CountingItems::takeVisited(selected), 0u);
        // An item outside the selection changed.
        announce(outside.get());
        EXPECT_EQ(validateAll(), first);
        EXPECT_EQ(CountingItems::takeVisited(selected), 0u);

        // A selected picture turns read-only: its notice has it (and only it) read again.
        Ref<FileSystemItemMO> last = selected.back();
        last->setWritable(false);
        announce(last.get());
        std::map<std::string, bool> expected = first;
        expected["rotateLeft:"] = expected["rotateRight:"] = false;
        expected["rename:"] = false; // only ever with one
        EXPECT_EQ(validateAll(), expected);
        EXPECT_EQ(CountingItems::takeVisited(selected), 1u);
        // A selection without it turns again.
        if (count > 1) {
            selection_->setSelectedObjectsIndexes(IndexSet {0});
            EXPECT_TRUE(validateAll().at("rotateLeft:"));
        }
        // Writable again and announced, so the next size starts from the same state.
        last->setWritable(true);
        announce(last.get());
    }
    // The observers are removed before the delivered counter they capture goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(this);
    UserDefaults::standard().setBool(background, "ThumbnailStyle.GenerateHighQualityThumbnails");
}

} // namespace
} // namespace vistel::test
