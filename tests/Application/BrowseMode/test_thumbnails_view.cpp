// The thumbnail grid over catalogue items in a temporary store: mouse (QTest), keys, drags,
// redraws, priority requests, the empty text and the four marks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include "Application/BrowseMode/ThumbnailDecorations.h"
#include "Application/BrowseMode/ThumbnailsView.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "CatalogueTestSupport.h"
#include "ThumbnailsViewTestSupport.h"

namespace vistel::test {
namespace {

// Each test gets a catalogue with a valid root folder "/" holding a valid "pictures" folder; every
// item made by file() is a child of that folder, and the grid, when a test builds one, reads
// source_ and reports user actions to delegate_.
class ThumbnailsViewTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first; openCatalogue() must come before createChildOf, which needs
        // database_.
        CatalogueTest::SetUp();
        // Qt resolves every later request for the Lucida Grande family to DejaVu Sans, so
        // DragImages' own font measurement, made with that family name, resolves to the same
        // substitute.
        QFont::insertSubstitution(QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans"));
        openCatalogue();
        root_ = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root_->setValid(true);
        folder_ = root_->createChildWithName("pictures", MediaDatabase::EntityFolder, true);
        folder_->setValid(true);
        // A refresh status of 0 is what the catalogue tests wait for after a listing, so the
        // folder counts as listed.
        folder_->setRefreshStatus(0);
        // The recording delegate reads the same data source as the grid, so selections it is asked
        // to process refer to source_'s indexes.
        delegate_.source = &source_;
    }
    void TearDown() override
    {
        // The grid goes first, so it stops reading items before they are released; the jobs are
        // stopped before the base tear-down closes the catalogue.
        grid_.reset();
        source_.items.clear();
        database_->stopJobs();
        CatalogueTest::TearDown();
    }
    // A file item holding a decoded 100 × 75 thumbnail; nothing is asked of the updaters.
    Ref<FileSystemItemMO> file(const std::string& name, bool withThumbnail = true)
    {
        // The item is made straight under the "pictures" folder, with no file on disk behind it.
        Ref<FileSystemItemMO> item = folder_->createChildWithName(name, MediaDatabase::EntityFile, true);
        item->setValid(true);
        // Status 0 marks the item as listed, like the folder in SetUp.
        item->setRefreshStatus(0);
        if (withThumbnail)
            item->setThumbnailImage(heldImage(thumbnailQuadrants(100, 75)));
        return item;
    }
    // `count` items in a grid four cells wide (cells of 128 points, names under them).
    ThumbnailsView& makeGrid(int count)
    {
        // Items are named img0.jpg, img1.jpg and so on, so index i holds "img<i>.jpg".
        for (int i = 0; i < count; ++i)
            source_.items.push_back(file("img" + std::to_string(i) + ".jpg"));
        grid_ = std::make_unique<ThumbnailsView>();
        grid_->resize(512, 400);
        grid_->setDataSource(&source_);
        grid_->setUserActionsDelegate(&delegate_);
        grid_->show();
        // 512 points across at 128 points a cell gives four columns; the click, keyboard and band
        // tests all rely on this row length.
        EXPECT_EQ(grid_->columns(), 4u);
        return *grid_;
    }
    // Rounded to an integer point, because QTest takes QPoint positions.
    QPoint centreOf(std::uint64_t index) const { return grid_->itemRectForIndex(index).center().toPoint(); }
    void move(QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event reports no button changing but the left button held, as moves during a real
        // drag do; the drag and band code look at the held buttons.
        QMouseEvent event(QEvent::MouseMove, QPointF(to), grid_->mapToGlobal(QPointF(to)), Qt::NoButton,
                          Qt::LeftButton, modifiers);
        QApplication::sendEvent(grid_.get(), &event);
    }

    Ref<FileSystemItemMO> root_, folder_;
    ListDataSource source_;
    RecordingDelegate delegate_;
    std::unique_ptr<ThumbnailsView> grid_;
};

// Each case sets a selection, clicks the centre of one item and checks the new selection, the
// clicked index and one more click reported to the delegate. Shift works from the highest selected
// index: with {5, 9}, Shift on 2 gives 2 to 9 (withRange(2, 8)), and Shift on 12 keeps 5 and adds
// 10 to 12.
TEST_F(ThumbnailsViewTest, ClickTable)
{
    makeGrid(20);
    struct Case {
        const char* what;
        IndexSet before;
        std::uint64_t index;
        Qt::KeyboardModifiers modifiers;
        IndexSet after;
    };
    // Ctrl toggles only the clicked index; Ctrl with Shift acts like Ctrl and makes no range.
    const Case cases[] = {
        {"shift reaches the highest selected", {5, 9}, 2, Qt::ShiftModifier, IndexSet::withRange(2, 8)},
        {"shift past the highest", {5, 9}, 12, Qt::ShiftModifier, IndexSet({5, 9, 10, 11, 12})},
        {"shift on nothing", {}, 7, Qt::ShiftModifier, IndexSet(7)},
        {"ctrl adds", {5, 9}, 7, Qt::ControlModifier, IndexSet({5, 7, 9})},
        {"ctrl removes", {5, 9}, 5, Qt::ControlModifier, IndexSet(9)},
        {"ctrl+shift toggles, no range", {5, 9}, 12, Qt::ControlModifier | Qt::ShiftModifier, IndexSet({5, 9, 12})},
        {"plain click on one of several selected selects it alone", {5, 9}, 9, Qt::NoModifier, IndexSet(9)},
        {"plain press elsewhere", {5, 9}, 3, Qt::NoModifier, IndexSet(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source_.selection = c.before;
        // Taken before each click, so every case checks exactly one reported click.
        const int clicks = delegate_.clicks;
        QTest::mouseClick(grid_.get(), Qt::LeftButton, c.modifiers, centreOf(c.index));
        EXPECT_EQ(source_.selection, c.after) << source_.selection.description();
        EXPECT_EQ(grid_->clickedItem(), int(c.index));
        EXPECT_EQ(delegate_.clicks, clicks + 1);
    }
    EXPECT_EQ(delegate_.controlClicks, 0); // Ctrl+click never opens the menu

    // The press on a selected item keeps the whole selection: a drag from it carries all and
    // leaves all selected; only a release without a drag narrows it.
    source_.selection = IndexSet::withRange(0, 4);
    // A press on an item already inside the selection leaves all four items, 0 to 3, selected.
    QTest::mousePress(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(source_.selection, IndexSet::withRange(0, 4));
    // The release with no motion narrows the selection to the pressed item.
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(source_.selection, IndexSet(2));
    source_.selection = IndexSet::withRange(0, 4);
    delegate_.processed.clear();
    // This time the pointer moves 20 points, past the drag threshold, so the release ends a drag
    // instead of narrowing.
    QTest::mousePress(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    move(centreOf(2) + QPoint(20, 0));
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, centreOf(2) + QPoint(20, 0));
    ASSERT_EQ(delegate_.processed.size(), 1u);
    // The one drag carries every selected item, not just the pressed one.
    EXPECT_EQ(delegate_.processed[0].second, IndexSet::withRange(0, 4));
    EXPECT_EQ(source_.selection, IndexSet::withRange(0, 4));

    // The name under a thumbnail belongs to the item; the spacing between cells does not.
    source_.selection = {};
    // The text rect for item 6's name lies below its picture but inside its grid cell.
    const ThumbnailTextRect name = grid_->textRectForItemRect(grid_->itemRectForIndex(6), grid_->gridRectForItemIndex(6), "img6.jpg");
    QTest::mouseClick(grid_.get(), Qt::LeftButton, {}, name.rect.center().toPoint());
    EXPECT_EQ(source_.selection, IndexSet(6));
    const QRectF cell = grid_->gridRectForItemIndex(6);
    // Two points in from the cell's corner lie in the spacing around the thumbnail, outside the
    // item: a plain click there clears the selection.
    QTest::mouseClick(grid_.get(), Qt::LeftButton, {}, QPoint(int(cell.x()) + 2, int(cell.y()) + 2));
    EXPECT_TRUE(source_.selection.empty());
    // Shift on the spacing has no item to reach, so the selection stays empty.
    QTest::mouseClick(grid_.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(int(cell.x()) + 2, int(cell.y()) + 2));
    EXPECT_TRUE(source_.selection.empty());
}

TEST_F(ThumbnailsViewTest, DoubleClickAndKeysOpen)
{
    // Eight items fit on two rows of the four-column grid.
    makeGrid(8);
    // What a double click delivers: press, release, the second press as a double click, release.
    QTest::mouseClick(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    QTest::mouseDClick(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, centreOf(2));
    // The double click's own press and release add no second reported click.
    EXPECT_EQ(delegate_.clicks, 1);
    EXPECT_EQ(delegate_.doubleClicks, 1);
    EXPECT_EQ(source_.selection, IndexSet(2));
    // Return and keypad Enter each count as one double click, taking the count from 1 to 3.
    QTest::keyClick(grid_.get(), Qt::Key_Return);
    QTest::keyClick(grid_.get(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(delegate_.doubleClicks, 3);
    // With Ctrl held Return opens nothing, so the count stays 3.
    QTest::keyClick(grid_.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(delegate_.doubleClicks, 3);
}

// A press on item 1 followed by a move of 5 or 6 points: only 6 points reach the drag threshold.
// The list of processed actions is cleared each pass, so it holds just that pass's drag.
TEST_F(ThumbnailsViewTest, MotionBelowSixPointsNeitherDragsNorBands)
{
    makeGrid(20);
    const QPoint start = centreOf(1);
    for (int distance : {5, 6}) {
        SCOPED_TRACE(distance);
        delegate_.processed.clear();
        source_.selection = {};
        QTest::mousePress(grid_.get(), Qt::LeftButton, {}, start);
        move(start + QPoint(distance, 0));
        QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, start + QPoint(distance, 0));
        // Exactly one drag for 6 points, none for 5.
        EXPECT_EQ(delegate_.processed.size(), distance == 6 ? 1u : 0u);
    }
    ASSERT_EQ(delegate_.processed.size(), 1u);
    // The drag is handed to the delegate under the action name "copyToDrag:" with the pressed item
    // as its selection.
    EXPECT_EQ(delegate_.processed[0].first, "copyToDrag:");
    EXPECT_EQ(delegate_.processed[0].second, IndexSet(1));
    // The drag carries the file as a URI list, through the drag pasteboard.
    ASSERT_NE(grid_->lastDragMimeData(), nullptr);
    EXPECT_TRUE(grid_->lastDragMimeData()->hasFormat("text/uri-list"));
    EXPECT_NE(grid_->lastDragMimeData()->data("text/uri-list").indexOf("img1.jpg"), -1);

    // A band from the spacing: 5 points select nothing, a longer one adds what it meets.
    const QRectF cell = grid_->gridRectForItemIndex(5);
    // Two points in from cell 5's corner is spacing, so a press there starts a band, not a drag.
    const QPoint corner(int(cell.x()) + 2, int(cell.y()) + 2);
    // Each band starts from an empty selection; the longer one reaches 170 points to the right,
    // from the second column into the third, so it meets items 5 and 6.
    for (QPoint to : {corner + QPoint(5, 5), corner + QPoint(170, 60)}) {
        source_.selection = {};
        QTest::mousePress(grid_.get(), Qt::LeftButton, {}, corner);
        move(to);
        QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, to);
    }
    EXPECT_EQ(source_.selection, IndexSet({5, 6}));
    // With Ctrl the band adds to what was selected.
    source_.selection = IndexSet(0);
    // A band of 40 points across stays inside item 5's column; with Ctrl it adds 5 to the item 0
    // already selected.
    QTest::mousePress(grid_.get(), Qt::LeftButton, Qt::ControlModifier, corner);
    move(corner + QPoint(40, 60), Qt::ControlModifier);
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, Qt::ControlModifier, corner + QPoint(40, 60));
    EXPECT_EQ(source_.selection, IndexSet({0, 5}));
}

TEST_F(ThumbnailsViewTest, NoDragWithoutDragTypes)
{
    makeGrid(4);
    // Without drag types the delegate accepts no drag, so a move of 20 points past the threshold
    // starts none.
    delegate_.dragTypes.clear();
    QTest::mousePress(grid_.get(), Qt::LeftButton, {}, centreOf(0));
    move(centreOf(0) + QPoint(20, 0));
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, centreOf(0) + QPoint(20, 0));
    EXPECT_TRUE(delegate_.processed.empty());
}

// Clicking the tag mark of item 2 twice sets its database flag to "1" and back to "0", while item
// 0 stays selected and no selection change is counted.
TEST_F(ThumbnailsViewTest, TagMarkTogglesWithoutTouchingTheSelection)
{
    makeGrid(4);
    source_.selection = IndexSet(0);
    // The mark's rect is computed from the item rect the same way the view places it.
    const QRectF tag = TagThumbnailDecoration().drawRectFromItemRect(grid_->itemRectForIndex(2));
    for (const char* expected : {"1", "0"}) {
        const int changes = source_.selectionChanges;
        QTest::mouseClick(grid_.get(), Qt::LeftButton, {}, tag.center().toPoint());
        EXPECT_EQ(source_.items[2]->databaseTagged().toString(), expected);
        EXPECT_EQ(source_.selection, IndexSet(0));
        EXPECT_EQ(source_.selectionChanges, changes);
    }
    // No drag follows a press the mark took.
    QTest::mousePress(grid_.get(), Qt::LeftButton, {}, tag.center().toPoint());
    move(tag.center().toPoint() + QPoint(30, 0));
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, tag.center().toPoint() + QPoint(30, 0));
    EXPECT_TRUE(delegate_.processed.empty());
    // Folders have no tag mark.
    Ref<FileSystemItemMO> folder = folder_->createChildWithName("sub", MediaDatabase::EntityFolder, true);
    // Checked on a fresh folder item; the decoration decides visibility by item kind.
    EXPECT_FALSE(TagThumbnailDecoration().isVisibleForItem(*folder));
}

TEST_F(ThumbnailsViewTest, RightClickAsksTheDelegateForItsMenu)
{
    // Six items fill one row and half of the next.
    makeGrid(6);
    delegate_.menu.addAction("Open");
    source_.selection = IndexSet(1);
    // The right click records item 4 as the control-clicked item and asks the delegate once for
    // its menu, which the delegate shows.
    QTest::mouseClick(grid_.get(), Qt::RightButton, {}, centreOf(4));
    EXPECT_EQ(grid_->controlClickedItem(), 4);
    EXPECT_EQ(delegate_.controlClicks, 1);
    EXPECT_TRUE(delegate_.menu.isVisible());
    EXPECT_EQ(source_.selection, IndexSet(1)); // the control decides what the menu is for
    delegate_.menu.hide();
    // Past the last item the index is out of range and the delegate answers no menu.
    delegate_.answerMenu = false;
    const QRectF last = grid_->gridRectForItemIndex(7);
    QTest::mouseClick(grid_.get(), Qt::RightButton, {}, last.center().toPoint());
    EXPECT_EQ(grid_->controlClickedItem(), 7);
    EXPECT_EQ(delegate_.controlClicks, 2);
    EXPECT_FALSE(delegate_.menu.isVisible());
}

TEST_F(ThumbnailsViewTest, KeyboardTable)
{
    // Each case runs one named key action from a preset selection; every action must report itself
    // handled.
    makeGrid(10); // 4 columns: rows 0-3, 4-7, 8-9
    struct Case {
        const char* action;
        IndexSet before;
        IndexSet after;
    };
    // Up and down move four places, one row: moveUp from 9 gives 5. Left starts from the lowest
    // selected index, right from the highest: with {2, 7} left gives 1 and right gives 8. On an
    // empty selection left and up pick the last item, right and down the first. Moves past an edge
    // leave the selection unchanged.
    const Case cases[] = {
        {"moveDown:", IndexSet(9), IndexSet(9)},
        {"moveRight:", IndexSet(9), IndexSet(9)},
        {"moveUp:", IndexSet(9), IndexSet(5)},
        {"moveLeft:", IndexSet({2, 7}), IndexSet(1)},
        {"moveRight:", IndexSet({2, 7}), IndexSet(8)},
        {"moveLeft:", IndexSet(), IndexSet(9)},
        {"moveUp:", IndexSet(), IndexSet(9)},
        {"moveRight:", IndexSet(), IndexSet(0)},
        {"moveDown:", IndexSet(), IndexSet(0)},
        {"moveLeft:", IndexSet(0), IndexSet(0)},
        {"moveToEndOfLine:", IndexSet(9), IndexSet(9)},
        {"moveToBeginningOfLine:", IndexSet(9), IndexSet(8)},
        {"moveUpAndModifySelection:", IndexSet(6), IndexSet::withRange(2, 5)},
        {"moveDownAndModifySelection:", IndexSet(1), IndexSet::withRange(1, 5)},
        {"moveLeftAndModifySelection:", IndexSet({4, 6}), IndexSet({3, 4, 6})},
        {"moveToEndOfLineAndModifySelection:", IndexSet(5), IndexSet::withRange(5, 3)},
        {"moveToBeginningOfLineAndModifySelection:", IndexSet(6), IndexSet::withRange(4, 3)},
        {"moveToBeginningOfDocument:", IndexSet(6), IndexSet(std::uint64_t(0))},
        {"moveToEndOfDocument:", IndexSet(2), IndexSet(9)},
        {"moveToBeginningOfDocumentAndModifySelection:", IndexSet(3), IndexSet::withRange(0, 4)},
        {"moveToEndOfDocumentAndModifySelection:", IndexSet(7), IndexSet::withRange(7, 3)},
        {"scrollToEndOfDocument:", IndexSet(2), IndexSet(2)},
    };
    // The ModifySelection forms extend from the selected index to where the move lands: moveUp
    // from 6 reaches 2 and selects 2 to 6; moveToEndOfLine from 5 selects 5 to 7, the end of the
    // row 4 to 7.
    for (const Case& c : cases) {
        source_.selection = c.before;
        EXPECT_TRUE(grid_->performKeyAction(c.action));
        EXPECT_EQ(source_.selection, c.after) << c.action << " from " << c.before.description() << " gave "
                                              << source_.selection.description();
    }
    // Keys: Shift with a plain arrow extends; Shift+End reaches the last item.
    source_.selection = IndexSet(5);
    // Shift with the right arrow extends 5 to {5, 6}; Shift with End then reaches 5 to 9,
    // withRange(5, 5).
    QTest::keyClick(grid_.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(source_.selection, IndexSet({5, 6}));
    QTest::keyClick(grid_.get(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(source_.selection, IndexSet::withRange(5, 5));
    // Home without Shift selects only the first item, and PageDown leaves that selection as it is.
    QTest::keyClick(grid_.get(), Qt::Key_Home);
    EXPECT_EQ(source_.selection, IndexSet(std::uint64_t(0)));
    QTest::keyClick(grid_.get(), Qt::Key_PageDown);
    EXPECT_EQ(source_.selection, IndexSet(std::uint64_t(0)));

    // An empty grid stays empty.
    source_.items.clear();
    source_.selection = {};
    grid_->reloadData();
    for (const char* action : {"moveLeft:", "moveDown:", "moveToEndOfDocument:", "scrollToEndOfDocument:",
                               "moveToBeginningOfLine:"}) {
        // The return value is not checked here; only the selection, which must stay empty.
        grid_->performKeyAction(action);
        EXPECT_TRUE(source_.selection.empty()) << action;
    }
}

TEST_F(ThumbnailsViewTest, DragImages)
{
    // Three items, each holding the 100 × 75 quadrant thumbnail.
    makeGrid(3);
    auto isBadge = [](QColor c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120 && c.alpha() > 150; };
    // Three items: a red badge at the picture's lower right, the picture half transparent.
    int shift = -1;
    // The drag image for three items keeps the picture's own size and needs no shift.
    const QImage three = grid_->dragImageForItem(0, 3, &shift);
    EXPECT_EQ(shift, 0);
    ASSERT_EQ(three.size(), QSize(100, 75));
    // The badge diameter is the height of 12-point Lucida Grande (at least 1) plus 5, and the
    // circle ends 5 points from the picture's right and bottom edges: a font height of 15 gives
    // diameter 20 and centre (85, 60).
    const int d = std::max(QFontMetrics([] {
                               QFont f(QStringLiteral("Lucida Grande"));
                               f.setPointSizeF(12);
                               return f;
                           }())
                               .height(),
                           1);
    const int diameter = d + 5;
    const QPoint badgeCentre(95 - diameter / 2, 75 - 5 - diameter / 2);
    // Four points down and right of the centre still lies inside the circle.
    const QColor inBadge = three.pixelColor(badgeCentre.x() + 4, badgeCentre.y() + 4);
    EXPECT_TRUE(isBadge(inBadge)) << inBadge.name(QColor::HexArgb).toStdString();
    EXPECT_FALSE(isBadge(three.pixelColor(badgeCentre.x(), 75 - 2)));   // below the circle
    EXPECT_FALSE(isBadge(three.pixelColor(96, badgeCentre.y())));       // right of it
    // The red upper-left quarter is drawn at half opacity, so alpha is about 128.
    EXPECT_NEAR(three.pixelColor(10, 10).alpha(), 128, 3);              // the red quarter at 0.5
    // One item: no badge.
    const QImage one = grid_->dragImageForItem(0, 1);
    EXPECT_FALSE(isBadge(one.pixelColor(badgeCentre.x() + 4, badgeCentre.y() + 4)));
    EXPECT_EQ(one.pixelColor(90, 70).rgb(), QColor(Qt::yellow).rgb());
    // No image: an orange square of the item size.
    const QImage none = grid_->dragImageForItem(50, 1);
    ASSERT_EQ(none.size(), QSize(100, 100));
    const QColor orange = none.pixelColor(50, 50);
    EXPECT_EQ(orange.red(), 255);
    EXPECT_NEAR(orange.green(), 128, 2);
    EXPECT_EQ(orange.blue(), 0);
    // A tiny picture makes room for the badge: it moves right and the image grows upwards.
    grid_->setItemSize(12);
    const QImage small = grid_->dragImageForItem(0, 12, &shift);
    EXPECT_GT(shift, 0);
    EXPECT_GT(small.height(), 9);
}

TEST_F(ThumbnailsViewTest, RedrawsOnlyTheCellsAsked)
{
    // Processing events first flushes the paints from showing the grid, so the last paint holds
    // only what is asked next.
    makeGrid(12);
    QApplication::processEvents();
    // Only the two cells asked for are drawn.
    grid_->updateItemWithIndexes(IndexSet({2, 7}));
    QApplication::processEvents();
    EXPECT_EQ(grid_->lastPaint().drawnItems, IndexSet({2, 7}));
    // From old selection {1, 2} to new {2, 9} only the cells whose state changed, 1 and 9, are
    // redrawn; 2 stays selected and is not drawn.
    grid_->invalidateRectsForNewSelection(IndexSet({1, 2}), IndexSet({2, 9}));
    QApplication::processEvents();
    EXPECT_EQ(grid_->lastPaint().drawnItems, IndexSet({1, 9}));
}

// Forty items in a scroll area showing a 4 × 3 grid; item 6 is selected before the first paint.
TEST_F(ThumbnailsViewTest, VisibleItemsGetPrioritiesSelectedFirst)
{
    for (int i = 0; i < 40; ++i)
        source_.items.push_back(file("img" + std::to_string(i) + ".jpg"));
    source_.selection = IndexSet(6);
    QScrollArea area;
    ThumbnailsView* grid = gridInScrollArea(area, source_, 4, 3);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    // The paint sets the refreshing priority of every visible item.
    grid->repaint();
    const IndexSet visible = grid->visibleItemsIndexSet();
    EXPECT_EQ(visible, IndexSet::withRange(0, 12)) << visible.description();
    const std::int32_t n = 40;
    for (std::uint64_t index : visible.indexes()) {
        // The priority is the item count minus the index, plus the count again when selected:
        // index 0 gets 40, index 11 gets 29, and the selected index 6 gets 34 + 40 = 74.
        const std::int32_t expected = (n - std::int32_t(index)) + (index == 6 ? n : 0);
        EXPECT_EQ(source_.items[index]->refreshingPriority(), expected) << index;
    }
    // Index 30 is below the 12 visible cells, so painting leaves its priority at 0.
    EXPECT_EQ(source_.items[30]->refreshingPriority(), 0); // off screen: untouched
    grid->setDataSource(nullptr);
}

TEST_F(ThumbnailsViewTest, EmptyGridTellsWhyWhenDropsAreWelcome)
{
    // An empty grid with no delegate draws only its background; the pixel at (250, 95) is sampled
    // for comparison.
    grid_ = std::make_unique<ThumbnailsView>();
    grid_->resize(500, 300);
    grid_->setDataSource(&source_);
    const QColor background = grid_->grab().toImage().pixelColor(250, 95);
    grid_->setUserActionsDelegate(&delegate_);
    // With a delegate that accepts drops, text appears in the band from y 80 to 110: more than 50
    // pixels there are light.
    const QImage withText = grid_->grab().toImage();
    int lit = 0;
    for (int x = 0; x < 500; ++x)
        for (int y = 80; y < 110; ++y)
            lit += withText.pixelColor(x, y).lightness() > 150;
    EXPECT_GT(lit, 50);
    // The plain background is 0.3 grey.
    EXPECT_EQ(background.rgb(), QColor::fromRgbF(0.3f, 0.3f, 0.3f).rgb());
    // Once the delegate stops accepting drops the text goes and the sampled pixel shows the
    // background again.
    delegate_.validates = false;
    EXPECT_EQ(grid_->grab().toImage().pixelColor(250, 95).rgb(), background.rgb());
}

TEST_F(ThumbnailsViewTest, DropTargetIsRingedInGrey)
{
    makeGrid(3);
    // The data source marks item 1 as the drop target.
    source_.highlight = IndexSet(1);
    const QImage shot = grid_->grab().toImage();
    // Between the slide's edge (2 points around the picture and name) and 2 + 3 points out.
    const QRectF thumb = grid_->itemRectForIndex(1);
    // Four points left of the thumbnail lies inside the ring, which runs from 2 to 5 points out
    // from the picture.
    const QPoint ring(int(thumb.x()) - 4, int(thumb.center().y()));
    EXPECT_EQ(shot.pixelColor(ring).rgb(), QColor(Qt::gray).rgb());
    const QRectF other = grid_->itemRectForIndex(2);
    // Item 2 is not highlighted, so the same spot beside it is not grey.
    EXPECT_NE(shot.pixelColor(int(other.x()) - 4, int(other.center().y())).rgb(), QColor(Qt::gray).rgb());
}

TEST_F(ThumbnailsViewTest, BackgroundDecidesTheSoftFrame)
{
    ThumbnailsView grid;
    // The colour is changed from dark to light and back, so each direction of the choice is
    // checked.
    grid.setBackgroundColor(QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    grid.setBackgroundColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    // A light background gets a black frame at half opacity; a dark one gets a white frame at half
    // opacity.
    EXPECT_EQ(grid.shadowFrameColor(), QColor::fromRgbF(0, 0, 0, 0.5f));
    grid.setBackgroundColor(QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    EXPECT_EQ(grid.shadowFrameColor(), QColor::fromRgbF(1, 1, 1, 0.5f));
}

TEST_F(ThumbnailsViewTest, BindingsReachTheProperties)
{
    ThumbnailsView grid;
    // A binding value of 160.4 ends up as an item size of 160, and reading the binding back gives
    // 160.
    grid.setBindingValue("itemSize", Value(160.4));
    EXPECT_EQ(grid.itemSize(), 160);
    EXPECT_EQ(grid.bindingValue("itemSize").toDouble(), 160);
    // Turning off showRating hides exactly one rating decoration among the grid's decorations.
    grid.setBindingValue("showRating", Value(false));
    EXPECT_FALSE(grid.showRating());
    int hiddenRatings = 0;
    for (const auto& decoration : grid.decorations())
        hiddenRatings += dynamic_cast<RartingThumbnailDecoration*>(decoration.get()) && decoration->isHidden();
    EXPECT_EQ(hiddenRatings, 1);
    EXPECT_FALSE(grid.bindingValue("showRating").toBool());
    // The tagged mark is shown by default.
    EXPECT_TRUE(grid.bindingValue("showTagged").toBool());
    grid.setBindingValue("useShadowBorder", Value(true));
    EXPECT_TRUE(grid.useShadowBorder());
    EXPECT_FALSE(grid.isDoneItemsFastUpdating()); // a new size draws small until it settles
}

TEST_F(ThumbnailsViewTest, AllFourMarks)
{
    // Item 0 gets all four marks; item 1 is selected so that item 0 is drawn unselected.
    makeGrid(2);
    Ref<FileSystemItemMO> item = source_.items[0];
    item->setDatabaseTagged(Value("1"));
    item->setDatabaseRating(Value("3"));
    item->setLocked(true);
    Ref<FileSystemItemMOCategory> root = FileSystemItemMOCategory::rootCategory();
    ASSERT_GT(root->numberOfChildren(), 0);
    // The first child of the category root is applied to the item; the assertion above makes sure
    // such a child exists.
    root->childAtIndex(0)->setToItem(item.get());
    source_.selection = IndexSet(1);
    // Drawn with the shadow border, as set through the property.
    grid_->setUseShadowBorder(true);
    const QImage shot = grid_->grab().toImage();
    if (const char* keep = std::getenv("VISTEL_KEEP_SCREENSHOTS"))
        shot.save(QString::fromUtf8(keep) + "/thumbnails-marks.png");
    const QRectF thumb = grid_->itemRectForIndex(0);
    // Counts the pixels strictly inside a mark's rect whose colour differs from the quarter under
    // it; the border pixels are skipped.
    auto differs = [&](const QRectF& mark, QColor under) {
        int count = 0;
        for (int x = int(mark.left()) + 1; x < int(mark.right()); ++x)
            for (int y = int(mark.top()) + 1; y < int(mark.bottom()); ++y)
                count += shot.pixelColor(x, y).rgb() != under.rgb();
        return count;
    };
    // Each mark covers part of the quarter under it.
    EXPECT_GT(differs(TagThumbnailDecoration().drawRectFromItemRect(thumb), Qt::yellow), 20);
    EXPECT_GT(differs(CategoriesThumbnailDecoration().drawRectFromItemRect(thumb), Qt::yellow), 20);
    const QRectF stars = RartingThumbnailDecoration().drawRectFromItemRect(thumb);
    // The last 24 points of the star rect are left out of this count.
    EXPECT_GT(differs(stars.adjusted(0, 0, -24, 0), Qt::blue), 20);
    // Three stars on black: the fourth and fifth places are backdrop only.
    const QRectF fourth(stars.x() + 37, stars.y() + 1, 22, 10);
    int black = 0;
    for (int x = int(fourth.left()); x < int(fourth.right()); ++x)
        black += shot.pixelColor(x, int(fourth.center().y())).rgb() == QColor(Qt::black).rgb();
    // Every pixel across the middle row of the fourth place is black: with a rating of 3 only the
    // backdrop is drawn there.
    EXPECT_EQ(black, int(fourth.width()));
    EXPECT_GT(differs(LockedThumbnailDecoration().drawRectFromItemRect(thumb).adjusted(4, 0, 0, -8), Qt::blue), 10);
    // Hiding the ratings leaves the other marks.
    grid_->setShowRating(false);
    const QImage hidden = grid_->grab().toImage();
    // Without ratings the fourth place shows the blue quarter, while the tag mark's centre pixel
    // is the same as before.
    EXPECT_EQ(hidden.pixelColor(int(fourth.center().x()), int(fourth.center().y())).rgb(), QColor(Qt::blue).rgb());
    const QRectF tag = TagThumbnailDecoration().drawRectFromItemRect(thumb);
    EXPECT_EQ(hidden.pixelColor(tag.center().toPoint()), shot.pixelColor(tag.center().toPoint()));
}

// Slow to answer: painting a few cells takes well over 0.1 s.
class SlowSource : public ListDataSource {
public:
    // Each lookup sleeps 3 ms while slow is set, so a paint that looks up the grid's items takes
    // longer than 0.1 s.
    Ref<FileSystemItemMO> foldersObjectAtIndex(unsigned index) const override
    {
        if (slow)
            QThread::msleep(3);
        return ListDataSource::foldersObjectAtIndex(index);
    }
    bool slow = false;
};

TEST_F(ThumbnailsViewTest, SlowPaintsWhileTrackingDrawSmallUntilThingsSettle)
{
    // The view reads this slow source, not the fixture's source_.
    SlowSource source;
    for (int i = 0; i < 12; ++i)
        source.items.push_back(file("s" + std::to_string(i) + ".jpg"));
    grid_ = std::make_unique<ThumbnailsView>();
    grid_->resize(512, 500);
    grid_->setDataSource(&source);
    grid_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid_.get()));
    // Slowness is switched on only after the window is exposed, so showing the grid is not slowed.
    source.slow = true;
    // Outside a press a slow paint changes nothing.
    grid_->repaint();
    // The paint took over 0.1 s, but without a held button the view stays in its settled state.
    ASSERT_GT(grid_->lastPaint().seconds, 0.1);
    EXPECT_TRUE(grid_->isDoneItemsFastUpdating());
    // While the mouse is held the main loop tracks it: a slow paint starts fast updating.
    const QRectF gap = grid_->gridRectForItemIndex(0);
    // A press in the spacing of cell 0 selects no item; the repaint while it is held is the slow
    // paint that starts fast updating.
    QTest::mousePress(grid_.get(), Qt::LeftButton, {}, QPoint(int(gap.x()) + 2, int(gap.y()) + 2));
    grid_->repaint();
    QTest::mouseRelease(grid_.get(), Qt::LeftButton, {}, QPoint(int(gap.x()) + 2, int(gap.y()) + 2));
    EXPECT_FALSE(grid_->isDoneItemsFastUpdating());
    // Fast updating shows as a live resize until it settles.
    EXPECT_TRUE(grid_->inLiveResize());
    source.slow = false;
    // 0.5 s after the last trigger it ends with a full redraw.
    EXPECT_TRUE(spinUntil([&] { return grid_->isDoneItemsFastUpdating(); }, 3000));
    EXPECT_TRUE(spinUntil([&] { return grid_->lastPaint().drawnItems.count() == 12; }, 3000));
    grid_->setDataSource(nullptr);
}

TEST_F(ThumbnailsViewTest, BandBelowTheViewScrollsWhileHeld)
{
    // Forty items in a scroll area about 2.1 rows tall, so most rows start off screen.
    for (int i = 0; i < 40; ++i)
        source_.items.push_back(file("b" + std::to_string(i) + ".jpg"));
    QScrollArea area;
    ThumbnailsView* grid = gridInScrollArea(area, source_, 4, 2.1);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const QRectF cell = grid->gridRectForItemIndex(0);
    const QPoint start(int(cell.x()) + 2, int(cell.y()) + 2);
    // The press lands in cell 0's spacing, so dragging from it draws a band.
    QTest::mousePress(grid, Qt::LeftButton, {}, start);
    // The move is sent by hand with the left button held, so the band follows it below the
    // viewport.
    const QPoint below(60, 320); // under the viewport's bottom edge
    QMouseEvent move(QEvent::MouseMove, QPointF(below), grid->mapToGlobal(QPointF(below)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    // While the band's end stays below the view, it keeps scrolling; the wait ends once it has
    // scrolled 100 points.
    EXPECT_TRUE(spinUntil([&] { return area.verticalScrollBar()->value() >= 100; }, 3000));
    const int scrolled = area.verticalScrollBar()->value();
    QTest::mouseRelease(grid, Qt::LeftButton, {}, grid->mapFromGlobal(grid->mapToGlobal(QPointF(below))).toPoint());
    spinEvents(300);
    // After the release 300 event passes go by without the scroll bar moving.
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled); // the release stopped it
    // The band reached as far down as the view scrolled: its first column's items are selected.
    EXPECT_TRUE(source_.selection.containsIndex(0));
    EXPECT_TRUE(source_.selection.containsIndex(4));
    EXPECT_FALSE(source_.selection.containsIndex(1));
    // The grid is detached before the source it reads is destroyed.
    grid->setDataSource(nullptr);
}

TEST(RatingStar, FivePointsFilledToTheCentre)
{
    // A 24 × 24 white star at rotation 0.
    const QImage star = makeRatingStarImage(QSize(24, 24), 0, Qt::white);
    // The filled centre shows the path is filled by the non-zero rule, which does not leave the
    // inner pentagon empty.
    EXPECT_GT(star.pixelColor(12, 12).alpha(), 200); // the centre is filled (non-zero rule)
    EXPECT_GT(star.pixelColor(12, 2).alpha(), 100);  // the top point, rotation 0
    EXPECT_EQ(star.pixelColor(1, 1).alpha(), 0);     // corners stay clear
    EXPECT_EQ(star.pixelColor(12, 23).alpha(), 0);   // between the two lower points
    // Turned 180 degrees, the point is at the bottom and the top edge is clear.
    const QImage turned = makeRatingStarImage(QSize(24, 24), 180, Qt::white);
    EXPECT_GT(turned.pixelColor(12, 21).alpha(), 100);
    EXPECT_EQ(turned.pixelColor(12, 0).alpha(), 0);
}

} // namespace
} // namespace vistel::test
