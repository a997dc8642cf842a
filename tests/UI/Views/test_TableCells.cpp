// Table cells: the check box with a title (tracking, states, hidden), cells per row and the
// delegate-drawn selection highlight.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "UI/Views/CustomTables/TableButtonCell.h"

using namespace vistel;

namespace {

// Options with a check box each; the "toggle:" action flips the clicked one (on from mixed).
struct Options : TableViewDataSource, TableViewDelegate, Responder {
    // One state per row, read by row index in both the toggle handler and willDisplayCell, so it
    // must hold an entry for each of the three rows: row 0 starts Off, row 1 On, row 2 Mixed.
    std::vector<int> states {TableButtonCell::Off, TableButtonCell::On, TableButtonCell::Mixed};
    // Per-row hidden flags, applied to the shared button cell in willDisplayCell just before that
    // row is drawn.
    std::vector<bool> hidden {false, false, false};
    // Returned unchanged from highlightSelectionInClipRect; it starts empty, and the highlight
    // test sets it to empty, false or true.
    std::optional<bool> highlight;
    // Owned here, so the pointer handed out for row 2 stays valid for as long as Options lives.
    std::unique_ptr<Cell> plainCell = std::make_unique<Cell>();
    bool plainForRowTwo = false;
    int toggles = 0;
    // Set by the fixture; the toggle handler reads clickedRow() through it, so it must be set
    // before any click reaches the table.
    TableView* table = nullptr;

    Options()
    {
        // The handler picks the clicked row's state and sets it to Off if it was On, otherwise to
        // On; for example Mixed in row 2 becomes On, never Off.
        setActionHandler("toggle:", [this](QObject*) {
            ++toggles;
            int& state = states[static_cast<std::size_t>(table->clickedRow())];
            state = state == TableButtonCell::On ? TableButtonCell::Off : TableButtonCell::On;
        });
    }
    std::optional<long> numberOfRowsInTableView(TableView&) override { return 3; }
    std::optional<Value> objectValue(TableView&, TableColumn*, long row) override { return Value("Option " + std::to_string(row)); }
    // Writes the row's state and hidden flag into the one prototype button cell before each use,
    // so no per-row state lives in the cell itself; a cell that is not a TableButtonCell, such as
    // plainCell, is left as it is.
    bool willDisplayCell(TableView&, Cell& cell, TableColumn*, long row) override
    {
        if (auto* button = dynamic_cast<TableButtonCell*>(&cell)) {
            button->setIntValue(states[static_cast<std::size_t>(row)]);
            button->setHidden(hidden[static_cast<std::size_t>(row)]);
        }
        return true;
    }
    // Returning nullopt keeps the column's own TableButtonCell for the row, as the first check in
    // the last test shows; only row 2 with the flag set gets plainCell.
    std::optional<Cell*> dataCellForRow(TableView&, TableColumn*, long row) override
    {
        if (plainForRowTwo && row == 2)
            return plainCell.get();
        return std::nullopt;
    }
    std::optional<bool> highlightSelectionInClipRect(TableView&, QPainter&, const QRect&) override { return highlight; }
};

// Builds one 200-wide column whose data cell is a TableButtonCell sending "toggle:" to the
// Options, wires Options as data source and delegate, then shows the table and waits for it to be
// exposed so clicks and grabs hit a laid-out viewport.
struct CellsFixture {
    Options options;
    TableView table;
    CellsFixture()
    {
        options.table = &table;
        auto column = std::make_unique<TableColumn>("option");
        column->setWidth(200);
        auto cell = std::make_unique<TableButtonCell>();
        cell->setAction("toggle:");
        cell->setTarget(&options);
        column->setDataCell(std::move(cell));
        table.addTableColumn(std::move(column));
        table.setTableDataSource(&options);
        table.setTableDelegate(&options);
        // Reloaded only after both data source and delegate are set, so the row count and cell
        // preparation come from Options.
        table.reloadData();
        table.resize(240, 120);
        table.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    QRectF frame(int row) { return QRectF(table.frameOfCellAtColumn(0, row)); }
    // The cast holds because the constructor installed a TableButtonCell as the column's data
    // cell.
    TableButtonCell& prototype() { return static_cast<TableButtonCell&>(table.tableColumns()[0]->dataCell()); }
    // The box's centre inside the row's cell frame, used directly as a viewport point for mouse
    // events.
    QPoint boxCentre(int row) { return prototype().imageRectForBounds(frame(row), &table).center().toPoint(); }
};

TEST(TableButtonCell, AClickInTheBoxSendsTheActionOnceAndLeavesTheStateToTheReceiver)
{
    CellsFixture f;
    // Row 0 is Off, so the handler turns it On and counts one toggle.
    QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.boxCentre(0));
    EXPECT_EQ(f.options.toggles, 1);
    EXPECT_EQ(f.options.states[0], TableButtonCell::On);
    EXPECT_TRUE(f.table.selectedRowIndexes().empty()); // the box took the press
    // The cell itself did not change: the next display shows the receiver's state.
    EXPECT_EQ(f.prototype().intValue(), TableButtonCell::Off);
    // preparedCellAtColumn runs willDisplayCell, so the prepared cell carries the receiver's new
    // state, On.
    EXPECT_EQ(static_cast<TableButtonCell&>(*f.table.preparedCellAtColumn(0, 0)).intValue(), TableButtonCell::On);

    // Pressed, then released outside the cell: nothing.
    QTest::mousePress(f.table.viewport(), Qt::LeftButton, {}, f.boxCentre(1));
    // Two pixels above the viewport's bottom edge, below the three rows, so the release lands
    // outside row 1's cell.
    QTest::mouseMove(f.table.viewport(), QPoint(f.boxCentre(1).x(), f.table.viewport()->height() - 2));
    QTest::mouseRelease(f.table.viewport(), Qt::LeftButton, {}, QPoint(f.boxCentre(1).x(), f.table.viewport()->height() - 2));
    EXPECT_EQ(f.options.toggles, 1);

    // Without an action nothing is sent.
    f.prototype().setAction("");
    // Row 2's state stays Mixed, which proves the handler never ran for this click.
    QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.boxCentre(2));
    EXPECT_EQ(f.options.toggles, 1);
    EXPECT_EQ(f.options.states[2], TableButtonCell::Mixed);
}

// The cell is taken by value, so setting its title here leaves the caller's cell unchanged; each
// call draws on a fresh white 120 by 20 image.
QImage render(TableButtonCell cell, OutlineView& view)
{
    QImage image(120, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    cell.setStringValue("Label");
    cell.drawWithFrame(painter, QRectF(0, 0, 120, 20), view);
    return image;
}

TEST(TableButtonCell, OffOnAndMixedLookApartAndAHiddenCellDrawsNothing)
{
    CellsFixture f;
    TableButtonCell cell;
    std::vector<QImage> looks;
    // The same cell object is rendered once per state, so any difference between the images comes
    // from the state alone.
    for (int state : {TableButtonCell::Off, TableButtonCell::On, TableButtonCell::Mixed}) {
        cell.setIntValue(state);
        looks.push_back(render(cell, f.table));
    }
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[0], looks[2]);
    EXPECT_NE(looks[1], looks[2]);
    cell.setHidden(true);
    // A hidden cell must leave every pixel white, which is compared against a blank image of the
    // same size and format.
    QImage blank(120, 20, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(render(cell, f.table), blank);
}

TEST(TableButtonCell, TitleAndBoxAreasAnswerTheirHits)
{
    CellsFixture f;
    TableButtonCell cell;
    cell.setStringValue("Label");
    const QRectF frame(0, 0, 200, 20);
    const QRectF title = cell.titleRectForBounds(frame, &f.table);
    const QRectF box = cell.imageRectForBounds(frame, &f.table);
    // The title is the text's advance plus 5 pixels; a title that advances 30 pixels gives a title
    // rect 35 wide.
    EXPECT_DOUBLE_EQ(title.width(), QFontMetricsF(cell.font(&f.table)).horizontalAdvance("Label") + 5);
    EXPECT_GE(title.left(), box.right());
    struct HitCase { QPointF point; unsigned hit; };
    // Title centre, box centre, and x 195 near the frame's right edge, past the title, where only
    // the content area answers.
    for (const HitCase& c : {HitCase {title.center(), NSCellHitContentArea | NSCellHitEditableTextArea},
                             HitCase {box.center(), NSCellHitContentArea | NSCellHitTrackableArea},
                             HitCase {QPointF(195, 10), NSCellHitContentArea}})
        EXPECT_EQ(cell.hitTest(c.point, frame, f.table), c.hit) << c.point.x();
    // The editing rect drops the 5 pixels of padding that the title rect adds.
    EXPECT_EQ(cell.editingRect(frame, f.table).width(), title.width() - 5);
}

TEST(TableButtonCell, BoxesInRowsOneUnderTheOtherNeverTouch)
{
    CellsFixture f;
    TableButtonCell cell;
    cell.setStringValue("Label");
    // Row heights 12, 14 and 20 are each checked, so the box layout must leave a gap at small
    // heights too.
    for (int rowHeight : {12, 14, 20}) {
        SCOPED_TRACE(rowHeight);
        // Two rows, the upper one ticked; the column through the boxes' middle.
        QImage image(120, 2 * rowHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int row = 0; row < 2; ++row) {
            cell.setIntValue(row == 0 ? TableButtonCell::On : TableButtonCell::Off);
            painter.save();
            const QRectF frame(0, row * rowHeight, 120, rowHeight);
            // Each row is clipped to its own frame, so a box that overflowed its row would lose
            // its edge and fail the ink checks below.
            painter.setClipRect(frame);
            cell.drawWithFrame(painter, frame, f.table);
            painter.restore();
        }
        painter.end();
        // Computed for a row at y 0; the second row's box sits rowHeight lower, so with rowHeight
        // 14 and a box top at 3 the lower box starts at 17.
        const QRectF box = cell.imageRectForBounds(QRectF(0, 0, 120, rowHeight), &f.table);
        const int x = int(box.center().x());
        // Each box is drawn whole in its row: some ink at its top and bottom edge.
        auto ink = [&](int y) { return image.pixelColor(x, y).lightness() < 250; };
        EXPECT_TRUE(ink(int(box.top()))) << box.top();
        EXPECT_TRUE(ink(rowHeight + int(box.top())));
        // Between the lower edge of the first box and the upper edge of the second, white.
        int gap = 0;
        // Counts white pixels on the box's centre column from the upper box's bottom down to the
        // lower box's top; at least one means the boxes do not touch.
        for (int y = int(box.bottom()); y < rowHeight + int(box.top()); ++y)
            gap += !ink(y);
        EXPECT_GE(gap, 1);
    }
}

TEST(TableCells, ARowMayUseItsOwnCellAndTheDelegateMayDrawTheHighlight)
{
    CellsFixture f;
    EXPECT_NE(dynamic_cast<TableButtonCell*>(f.table.preparedCellAtColumn(0, 2).get()), nullptr);
    // With the flag set, dataCellForRow hands row 2 the plain Cell, so the prepared cell is no
    // longer a button cell.
    f.options.plainForRowTwo = true;
    EXPECT_EQ(dynamic_cast<TableButtonCell*>(f.table.preparedCellAtColumn(0, 2).get()), nullptr);

    f.table.selectRowIndexes({1}, false);
    // Four pixels inside the right edge of row 1's cell, at its vertical centre, clear of the
    // title text, so the pixel shows the row background.
    const QPoint probe(f.table.frameOfCellAtColumn(0, 1).right() - 4, f.table.frameOfCellAtColumn(0, 1).center().y());
    const QColor highlight = f.table.palette().color(QPalette::Active, QPalette::Highlight);
    // The style shades its highlight a little: near the colour is the highlight.
    auto highlighted = [&] {
        const QColor shown = f.table.viewport()->grab().toImage().pixelColor(probe);
        // Sums the absolute channel differences; under 12 counts as the palette's highlight
        // colour.
        return std::abs(shown.red() - highlight.red()) + std::abs(shown.green() - highlight.green()) + std::abs(shown.blue() - highlight.blue()) < 12;
    };
    // Both an empty answer and false leave the table to draw its own highlight.
    for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
        f.options.highlight = answer;
        EXPECT_TRUE(highlighted());
    }
    // True tells the table the delegate drew the highlight; this delegate draws nothing, so the
    // probe no longer finds the highlight colour.
    f.options.highlight = true;
    EXPECT_FALSE(highlighted());
}

} // namespace
