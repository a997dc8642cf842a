// Our own row controls in tables: the star row (the one star painter), the token field and the
// labelled container, watched by the notificator like Qt's controls.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "Platform/Gui/TokenField.h"
#include "UI/Views/CustomTables/NSControlContainer.h"
#include "UI/Views/CustomTables/TableViewNSViewContainerCell.h"
#include "UI/Views/RatingStars.h"

using namespace vistel;

namespace {

// An outline item whose name decides both the control `viewForRow` builds for it and the label
// `setObjectValue` records with each written value.
struct Row : Object {
    explicit Row(std::string name) : name(std::move(name)) { }
    std::string name;
};

// An outline of two rows, "rating" (a star row in a labelled container) and "keywords" (a
// token field), that records what reaches its data source.
struct Panel : OutlineViewDataSource, TableViewNSViewContainerDelegateProtocol {
    // Order matters: row 0 is "rating" and row 1 is "keywords", which is what `Fixture::view(0)`
    // and `view(1)` rely on.
    std::vector<Ref<Row>> rows {makeRef<Row>("rating"), makeRef<Row>("keywords")};
    // Built views keyed by item. A control is made only while the entry is empty or its QPointer
    // has gone null after the widget was deleted, so repeated requests for a row return one widget
    // and attach the notificator to it once.
    std::map<const Object*, QPointer<QWidget>> views;
    // One entry per `setObjectValue` call, in call order; the tests count entries to tell a
    // committed value from a mere reload.
    std::vector<std::pair<std::string, Value>> written;

    // The root (null item) has two children and each row has none, so the outline is flat.
    std::optional<long> numberOfChildrenOfItem(OutlineView&, Object* item) override { return item ? 0 : 2; }
    std::optional<Ref<Object>> child(OutlineView&, long index, Object*) override { return Ref<Object>(rows[static_cast<std::size_t>(index)]); }
    std::optional<bool> isItemExpandable(OutlineView&, Object*) override { return false; }
    std::optional<Value> objectValue(OutlineView&, TableColumn*, Object*) override { return Value(); }
    // The cast holds because `child` only ever hands out `Row` items.
    bool setObjectValue(OutlineView&, const Value& value, TableColumn*, Object* item) override
    {
        written.emplace_back(static_cast<Row*>(item)->name, value);
        return true;
    }
    QWidget* viewForRow(OutlineView& table, int row) override
    {
        Object* item = table.itemAtRow(row);
        QPointer<QWidget>& view = views[item];
        if (!view) {
            QWidget* control = nullptr;
            // Rating row: a 100x28 container with a label, and stars placed at x 68 with 20 px
            // width. That leaves a 12 px right margin (100 - 68 - 20), which the test expects kept
            // as the container widens.
            if (static_cast<Row*>(item)->name == "rating") {
                auto* container = new NSControlContainer(QRect(0, 0, 100, 28));
                container->addSubview(new QLabel("Rating:"), false);
                control = new RatingLevelIndicator;
                control->setGeometry(68, 4, 20, 20);
                container->addSubview(control, true);
                // Registers the stars as the container's control, which `nsControl()` and
                // `controlOfView` return later.
                container->setNSControl(control);
                view = container;
            } else {
                // The token field is both the row's view and the control the notificator watches.
                control = view = new TokenField;
                view->resize(100, 24);
            }
            // Attached to the control itself rather than its container, with the outline column
            // and this row's item, so a change made in the control arrives at `setObjectValue` for
            // this item.
            NSControlToCellAdapterNotificator::attach(control, table, *table.outlineTableColumn(), item);
        }
        return view;
    }
    std::optional<double> heightOfRowByItem(OutlineView&, Object*) override { return 30.0; }
};

// One 300-wide column whose data cell hosts views, wired through the adapter to `panel`.
// `elsewhere` sits at y 150, below both 30-high rows, and exists only to take focus away from the
// token field.
struct Fixture {
    Panel panel;
    std::unique_ptr<OutlineView> outline = std::make_unique<OutlineView>();
    std::unique_ptr<NSViewContainerCellAdapter> adapter;
    QLineEdit* elsewhere = new QLineEdit(outline.get());

    Fixture()
    {
        auto column = std::make_unique<TableColumn>("Value");
        column->setWidth(300);
        column->setDataCell(std::make_unique<TableViewNSViewContainerCell>());
        outline->addTableColumn(std::move(column));
        adapter = std::make_unique<NSViewContainerCellAdapter>(*outline);
        adapter->setDataSource(&panel);
        adapter->setDelegate(&panel);
        adapter->reloadData();
        outline->resize(320, 200);
        elsewhere->setGeometry(0, 150, 50, 20);
        outline->show();
        outline->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(outline.get()));
        // Grabbing paints the viewport; the tests read `panel.views` right after construction and
        // need the row views to exist by then.
        outline->viewport()->grab();
    }
    // Looks the view up by item pointer; it is null for a row whose view was never built.
    QWidget* view(int row) { return panel.views[panel.rows[static_cast<std::size_t>(row)].get()]; }
};

// With 16 px stars across a 100-wide widget there are five stars in x 0 to 80. x 56 falls in the
// fourth star (48 to 64), x 88 and x 90 lie past the last star, and a point left of the stars
// gives 0.
TEST(OwnRowControls, StarRowSetsClearsAndStepsTheRating)
{
    RatingLevelIndicator stars;
    stars.resize(100, 16);
    QObject context;
    std::vector<int> reported;
    // The observer records the value after each change that reaches it; the final checks show
    // `setValue` from code sends nothing.
    stars.addObserver(&context, [&] { reported.push_back(stars.value()); }, {});
    EXPECT_EQ(stars.starAtPoint(QPointF(-1, 8)), 0);
    EXPECT_EQ(stars.starAtPoint(QPointF(3.5 * 16, 8)), 4);
    EXPECT_EQ(stars.starAtPoint(QPointF(5.5 * 16, 8)), -1);
    QTest::mouseClick(&stars, Qt::LeftButton, {}, QPoint(3 * 16 + 8, 8));
    EXPECT_EQ(stars.value(), 4);
    QTest::mouseClick(&stars, Qt::LeftButton, {}, QPoint(3 * 16 + 8, 8)); // the same star clears
    EXPECT_EQ(stars.value(), 0);
    QTest::mouseClick(&stars, Qt::LeftButton, {}, QPoint(90, 8)); // past the last star: nothing
    QTest::keyClick(&stars, Qt::Key_Left); // already 0: nothing
    QTest::keyClick(&stars, Qt::Key_5);
    QTest::keyClick(&stars, Qt::Key_Right); // already 5: nothing
    QTest::keyClick(&stars, Qt::Key_Left);
    // Only real changes are reported: the click past the stars and the Left and Right presses at 0
    // and 5 add nothing.
    EXPECT_EQ(reported, (std::vector<int> {4, 0, 5, 4}));
    stars.setValue(9); // shown clamped, not reported
    EXPECT_EQ(stars.value(), 5);
    EXPECT_EQ(reported.size(), 4u);
}

TEST(OwnRowControls, TheNotificatorWatchesTheStarRowAndTheTokenField)
{
    Fixture f;
    auto* container = dynamic_cast<NSControlContainer*>(f.view(0));
    ASSERT_NE(container, nullptr);
    auto* stars = dynamic_cast<RatingLevelIndicator*>(container->nsControl());
    ASSERT_NE(stars, nullptr);
    EXPECT_EQ(NSControlContainer::controlOfView(container), stars);
    // The container takes the cell's width; the stars keep their margins in it.
    EXPECT_EQ(container->width(), f.outline->frameOfCellAtColumn(0, 0).width());
    // After resizing, the stars keep the 68 left and 12 right margins: width is the container's
    // width minus 80.
    EXPECT_EQ(stars->geometry(), QRect(68, 4, container->width() - 80, 20));
    // 3.5 star sides lands in the fourth star, so exactly one value, 4, is written for the
    // "rating" item through the notificator.
    QTest::mouseClick(stars, Qt::LeftButton, {}, QPoint(static_cast<int>(3.5 * stars->starSide()), 10));
    ASSERT_EQ(f.panel.written.size(), 1u);
    EXPECT_EQ(f.panel.written[0], (std::pair<std::string, Value> {"rating", Value(4)}));

    auto* keywords = dynamic_cast<TokenField*>(f.view(1));
    ASSERT_NE(keywords, nullptr);
    keywords->setFocus();
    // Typing writes nothing; the count stays at one.
    QTest::keyClicks(keywords->editor(), "sea,sand");
    EXPECT_EQ(f.panel.written.size(), 1u); // typing only reloads the row
    // Moving focus to `elsewhere` commits the field, writing its whole text as one string.
    f.elsewhere->setFocus();
    ASSERT_EQ(f.panel.written.size(), 2u);
    EXPECT_EQ(f.panel.written[1], (std::pair<std::string, Value> {"keywords", Value("sea,sand")}));
}

} // namespace
