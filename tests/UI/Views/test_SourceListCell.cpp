// The source-list cell (geometry, badge, eject button, padlock, progress area) and the progress
// mark it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QTest>

#include <cmath>

#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "UI/Views/ImageAndTextCell.h"
#include "UI/Views/ZOVProgressIndicator.h"

using namespace vistel;
namespace G = ImageAndTextCellGeometry;

namespace {

// Bounds narrower than 18 yield no button. At 18 the button is a 17x17 square flush right (x 1).
// For x 4.4 and width 100 the right edge is 104.4, so the square starts at 87.4, shown as 87, and
// keeps the bounds' top of 3. Without a button the rect is empty.
TEST(ImageAndTextCellGeometry, EjectButtonAndIcon)
{
    struct EjectCase { QRectF bounds; bool has; QRectF rect; };
    for (const EjectCase& c : {EjectCase {{0, 0, 17, 20}, true, {}}, EjectCase {{0, 0, 10, 20}, true, {}},
                               EjectCase {{0, 0, 18, 20}, true, {1, 0, 17, 17}}, EjectCase {{4.4, 3, 100, 20}, true, {87, 3, 17, 17}},
                               EjectCase {{0, 0, 100, 20}, false, {}}})
        EXPECT_EQ(G::ejectButtonRect(c.bounds, c.has), c.rect) << c.bounds.width();

    // Row (10, 40, 200, 20). A 32x32 image shrinks to 20x20 at x 15, 5 past the row's left. A
    // 16x16 image keeps its size, 2 further in at x 17. A 40x20 image keeps its aspect as 20x10 at
    // y 45. An empty size yields an empty rect.
    struct IconCase { QSizeF image; QRectF rect; };
    const QRectF row(10, 40, 200, 20);
    for (const IconCase& c : {IconCase {{32, 32}, {15, 40, 20, 20}}, IconCase {{16, 16}, {17, 40, 16, 16}},
                              IconCase {{40, 20}, {15, 45, 20, 10}}, IconCase {{20, 20}, {15, 38, 20, 20}}, IconCase {{}, {}}})
        EXPECT_EQ(G::imageRect(row, c.image), c.rect) << c.image.width();
}

TEST(ImageAndTextCellGeometry, BadgeProgressTitleAndSubtitle)
{
    const QRectF row(0, 0, 200, 20);
    const QSizeF number(8, 15);
    const QRectF eject = G::ejectButtonRect(row, true);
    // With a 17-wide eject button, the 20-wide progress area ends 19 short of 200 (eject plus a 2
    // px gap), so it starts at 161.
    const QRectF progress = G::progressRect(row, true, eject.width());
    EXPECT_EQ(progress, QRectF(161, 0, 20, 20));
    const QRectF badge = G::countRect(row, number, eject.width(), 0);
    const QRectF badgeBeforeProgress = G::countRect(row, number, eject.width(), progress.width());
    // Badge x 150 is 200 - 17 - 2 - 31; the width is trunc(max(16, 14) + 15) = 31.
    EXPECT_EQ(badge, QRectF(150, 0, 31, 20)); // width trunc(max(15 + 1, 8 + 6) + 15)
    // Before a progress area, the badge moves left by that area's width plus a 4 px gap; without a
    // number there is no badge.
    EXPECT_EQ(badgeBeforeProgress.x(), badge.x() - progress.width() - 4);
    EXPECT_EQ(G::countRect(row, std::nullopt, 17, 0), QRectF());

    // The title stops short of everything on its right: eject, badge and the progress area.
    struct TitleCase { double count; double progress; double right; };
    // Right edges: 179 with nothing else present, 31 less with a badge (148), 20 less with
    // progress (159), and 31 + 20 + 4 less with both (124), the 4 being the badge-to-progress gap.
    for (const TitleCase& c : {TitleCase {0, 0, 179}, TitleCase {31, 0, 148}, TitleCase {0, 20, 159}, TitleCase {31, 20, 124}}) {
        const QRectF title = G::titleRect(row, 16, 17, c.count, c.progress);
        EXPECT_EQ(title.left(), 27);
        EXPECT_EQ(title.top(), 2);
        EXPECT_EQ(title.right(), c.right) << c.count << " " << c.progress;
    }
    EXPECT_LT(G::titleRect(row, 16, 17, 0, progress.width()).right(), progress.left());
    EXPECT_LT(G::titleRect(row, 16, 17, 31, progress.width()).right(), badgeBeforeProgress.left());

    const QRectF title(27, 2, 100, 30);
    // The subtitle starts at y 15 and runs to the title's bottom at 32, with the asked width.
    // Asking for 500 is cut at the cell's right edge, and no width gives no subtitle.
    EXPECT_EQ(G::subTitleRect(title, row, 50.0), QRectF(27, 15, 50, 17));
    EXPECT_EQ(G::subTitleRect(title, row, 500.0).right(), 200); // cut at the cell's right edge
    EXPECT_EQ(G::subTitleRect(title, row, std::nullopt), QRectF());
    // Width is 60 + 50 = 110 but never more than the bounds' width, hence 80 in a cell 80 wide.
    // Height is 20 even in a 30-high frame.
    EXPECT_EQ(G::cellSize(row, 60), QSizeF(110, 20));
    EXPECT_EQ(G::cellSize(QRectF(0, 0, 80, 30), 60), QSizeF(80, 20));
}

// Badge sizes come from DejaVu Sans, what fontconfig gives for "Lucida Grande" here.
class Badge : public testing::Test {
protected:
    // The substitution is process-wide in Qt. The assert stops the test where DejaVu Sans is
    // missing, since the expected badge widths are computed from its metrics.
    void SetUp() override
    {
        QFont::insertSubstitution(QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans"));
        ASSERT_EQ(QFontInfo(ImageAndTextCell::badgeFont(13)).family(), QStringLiteral("DejaVu Sans"));
    }
};

// No count means no badge, but zero is a count and shows one until cleared. Each width follows the
// formula at 455 from this font's metrics. With no eject button the badge ends 2 px from the right
// edge, its x truncated.
TEST_F(Badge, SizedFromTheNumberInTheBadgeFontAndShownForZeroUntilCleared)
{
    QWidget view;
    ImageAndTextCell cell;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(13);
    cell.setFont(font);
    const QRectF row(0, 0, 200, 20);
    EXPECT_EQ(cell.countRectForBounds(row, &view), QRectF());
    cell.setCountValue(0);
    EXPECT_TRUE(cell.hasCount());
    for (int value : {0, 7, 1234}) {
        cell.setCountValue(value);
        const QFontMetricsF metrics(font);
        const double width = std::trunc(std::max(metrics.height() + 1, metrics.horizontalAdvance(QString::number(value)) + 6) + 15);
        EXPECT_EQ(cell.countRectForBounds(row, &view), QRectF(std::trunc(200 - width - 2), 0, width, 20)) << value;
    }
    cell.clearCount();
    EXPECT_FALSE(cell.hasCount());
    EXPECT_EQ(cell.countRectForBounds(row, &view), QRectF());
}

// Highlight picks "normal" or "selected" and the mouse being inside adds "-hovered"; leaving drops
// only the hover part.
TEST(ImageAndTextCell, EjectImageFollowsHighlightPressAndHover)
{
    ImageAndTextCell cell;
    cell.setHasEjectButton(true);
    EXPECT_EQ(cell.ejectButtonImageName(), "eject-normal.PNG");
    cell.mouseEntered();
    EXPECT_EQ(cell.ejectButtonImageName(), "eject-normal-hovered.PNG");
    cell.setHighlighted(true);
    EXPECT_EQ(cell.ejectButtonImageName(), "eject-selected-hovered.PNG");
    cell.mouseExited();
    EXPECT_EQ(cell.ejectButtonImageName(), "eject-selected.PNG");
    // All six eject images, including the pressed "-mouse" ones, must load from the "images" set.
    for (const char* name : {"eject-normal.PNG", "eject-normal-hovered.PNG", "eject-normal-mouse.PNG", "eject-selected.PNG",
                             "eject-selected-hovered.PNG", "eject-selected-mouse.PNG"})
        EXPECT_FALSE(NSImageNamedImageExtended::imageNamed(name, "images").isNull()) << name;
}

// Title: content plus editable text. Icon: content only. Eject: content plus trackable. The badge
// and the left margin at (2, 10) hit nothing.
TEST(ImageAndTextCell, HitsTitleIconSubtitleAndEjectInThatOrder)
{
    OutlineView view;
    ImageAndTextCell cell;
    QImage icon(16, 16, QImage::Format_ARGB32);
    cell.setImage(icon);
    cell.setStringValue("Camera");
    cell.setHasEjectButton(true);
    cell.setCountValue(5);
    const QRectF frame(0, 0, 200, 20);
    const QRectF badge = cell.countRectForBounds(frame, &view);
    struct HitCase { QPointF point; unsigned hit; };
    for (const HitCase& c : {HitCase {cell.titleRectForBounds(frame, &view).center(), NSCellHitContentArea | NSCellHitEditableTextArea},
                             HitCase {cell.imageRectForBounds(frame).center(), NSCellHitContentArea},
                             HitCase {cell.ejectButtonRectForBounds(frame).center(), NSCellHitContentArea | NSCellHitTrackableArea},
                             HitCase {badge.center(), NSCellHitNone}, HitCase {QPointF(2, 10), NSCellHitNone}})
        EXPECT_EQ(cell.hitTest(c.point, frame, view), c.hit) << c.point.x();
    // The editing rect is the title moved 2 px left with 3 px taken off its bottom.
    EXPECT_EQ(cell.editingRect(frame, view), cell.titleRectForBounds(frame, &view).adjusted(-2, 0, -2, -3));
}

// A source list of volumes whose eject button sends "eject:".
struct Volumes : OutlineViewDataSource, OutlineViewDelegate, Responder {
    // Two volume rows. The action handler counts ejects and reads `clickedRow` while the action
    // runs, so `view` must be set first, which `SourceList` does.
    std::vector<Ref<Object>> items {makeRef<Object>(), makeRef<Object>()};
    int ejects = 0;
    int ejectedRow = -1;
    OutlineView* view = nullptr;
    bool withAction = true;
    Volumes()
    {
        setActionHandler("eject:", [this](QObject*) {
            ++ejects;
            ejectedRow = view->clickedRow();
        });
    }
    std::optional<long> numberOfChildrenOfItem(OutlineView&, Object* item) override { return item ? 0 : 2; }
    std::optional<Ref<Object>> child(OutlineView&, long index, Object*) override { return items[static_cast<std::size_t>(index)]; }
    std::optional<Value> objectValue(OutlineView&, TableColumn*, Object*) override { return Value("Camera"); }
    // Applied to each cell prepared for display; `withAction` false sets an empty action, and the
    // last click in the hover test shows this sends nothing.
    bool willDisplayCell(OutlineView&, Cell& cell, TableColumn*, Object*) override
    {
        auto& source = static_cast<ImageAndTextCell&>(cell);
        source.setHasEjectButton(true);
        source.setEjectButtonAction(withAction ? "eject:" : "");
        source.setTarget(this);
        return true;
    }
};

// An outline that owns a progress mark.
class MarkedOutline : public OutlineView {
public:
    // The view offers a mark only after `mark` is emplaced; until then the cell draws nothing in
    // its progress area.
    const ProgressMarkDrawing* progressIndicator() const override { return mark ? &*mark : nullptr; }
    std::optional<ZOVProgressIndicator> mark;
};

struct SourceList {
    Volumes volumes;
    MarkedOutline outline;
    SourceList()
    {
        volumes.view = &outline;
        auto column = std::make_unique<TableColumn>("tree");
        column->setWidth(200);
        column->setDataCell(std::make_unique<ImageAndTextCell>());
        outline.addTableColumn(std::move(column));
        outline.setDataSource(&volumes);
        outline.setDelegate(&volumes);
        outline.setRowHeight(20);
        outline.resize(240, 100);
        outline.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&outline));
    }
    // Centre of the row's eject button as a viewport point, taken from a freshly prepared cell in
    // that row's cell frame.
    QPoint ejectCentre(int row)
    {
        std::unique_ptr<Cell> cell = outline.preparedCellAtColumn(0, row);
        return static_cast<ImageAndTextCell&>(*cell).ejectButtonRectForBounds(QRectF(outline.frameOfCellAtColumn(0, row))).center().toPoint();
    }
    std::string ejectImage(int row)
    {
        // The name reflects whatever hover or press state the outline gives the row's cell while
        // preparing it.
        std::unique_ptr<Cell> cell = outline.preparedCellAtColumn(0, row);
        return static_cast<ImageAndTextCell&>(*cell).ejectButtonImageName();
    }
};

TEST(ImageAndTextCell, HoverShowsTheHoveredEjectAndAReleaseInsideEjectsOnce)
{
    SourceList list;
    // Hovering the button in row 1 shows the hovered image there only; moving to x 30 on the same
    // row restores the normal one.
    QTest::mouseMove(list.outline.viewport(), list.ejectCentre(1));
    EXPECT_EQ(list.ejectImage(1), "eject-normal-hovered.PNG");
    EXPECT_EQ(list.ejectImage(0), "eject-normal.PNG");
    QTest::mouseMove(list.outline.viewport(), QPoint(30, list.ejectCentre(1).y()));
    EXPECT_EQ(list.ejectImage(1), "eject-normal.PNG");

    // A press and release inside the button sends one eject, with row 1 as the clicked row.
    QTest::mouseClick(list.outline.viewport(), Qt::LeftButton, {}, list.ejectCentre(1));
    EXPECT_EQ(list.volumes.ejects, 1);
    EXPECT_EQ(list.volumes.ejectedRow, 1);

    // Pressed, then released outside the button: nothing.
    QTest::mousePress(list.outline.viewport(), Qt::LeftButton, {}, list.ejectCentre(0));
    // Pressed inside, then dragged and released 40 px to the left: the action is not sent.
    QTest::mouseMove(list.outline.viewport(), list.ejectCentre(0) - QPoint(40, 0));
    QTest::mouseRelease(list.outline.viewport(), Qt::LeftButton, {}, list.ejectCentre(0) - QPoint(40, 0));
    EXPECT_EQ(list.volumes.ejects, 1);

    list.volumes.withAction = false;
    QTest::mouseClick(list.outline.viewport(), Qt::LeftButton, {}, list.ejectCentre(0));
    EXPECT_EQ(list.volumes.ejects, 1);
}

// Counts the pixels of an image region darker than mid grey.
int darkPixels(const QImage& image, const QRect& region)
{
    // Both region bounds are inclusive, as QRect's bottom and right are.
    int dark = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

TEST(ImageAndTextCell, DrawsTheViewsProgressMarkAndAHighlightColouredBadge)
{
    SourceList list;
    ImageAndTextCell cell;
    cell.setDrawProgress(true);
    cell.setCountValue(3);
    const QRectF frame(0, 0, 200, 20);
    auto render = [&] {
        QImage image(200, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        cell.drawWithFrame(painter, frame, list.outline);
        return image;
    };
    const QRect progress = cell.progressRectForBounds(frame).toAlignedRect();
    // With no mark on the view the progress area stays white; a mark at step 1 puts more than 3
    // dark pixels there.
    EXPECT_EQ(darkPixels(render(), progress), 0); // the view has no mark
    list.outline.mark.emplace();
    list.outline.mark->setProgressStep(1);
    EXPECT_GT(darkPixels(render(), progress), 3);

    const QRectF badge = cell.countRectForBounds(frame, &list.outline);
    EXPECT_LT(badge.right(), progress.left());
    // The badge sits left of the progress area, and 4 px into it on the centre line it is filled
    // with the view's highlight colour.
    EXPECT_EQ(render().pixelColor(QPointF(badge.left() + 4, badge.center().y()).toPoint()), list.outline.palette().color(QPalette::Highlight));
}

TEST(ImageAndTextCell, ThePadlockSitsOverTheIcon)
{
    SourceList list;
    ImageAndTextCell cell;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    cell.setImage(icon);
    auto render = [&] {
        QImage image(100, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        cell.drawWithFrame(painter, QRectF(0, 0, 100, 20), list.outline);
        return image;
    };
    const QImage bare = render();
    cell.setShowPadlock(true);
    const QImage locked = render();
    const QRectF icons = cell.imageRectForBounds(QRectF(0, 0, 100, 20));
    // The padlock covers 0.8 of the icon's size, set 0.3 of its width left and 0.2 of its height
    // down. With a transparent icon only the padlock changes pixels there, and x 40 to 100 stays
    // identical.
    const QRect padlock = QRectF(icons.x() - 0.3 * icons.width(), icons.y() + 0.2 * icons.height(), 0.8 * icons.width(), 0.8 * icons.height()).toAlignedRect();
    EXPECT_NE(bare.copy(padlock), locked.copy(padlock));
    EXPECT_EQ(bare.copy(QRect(40, 0, 60, 20)), locked.copy(QRect(40, 0, 60, 20)));
}

TEST(ZOVProgressIndicator, TheMarksSpokesRadiiAndWidth)
{
    struct SizeCase { QRectF frame; double width; double inner; double outer; };
    // Size follows the smaller side: 16x30 gives the same mark as 16x16. Each spoke spans from the
    // inner to the outer radius, 3.36 at 16 px.
    for (const SizeCase& c : {SizeCase {{0, 0, 16, 16}, 1.28, 4.32, 7.68}, SizeCase {{0, 0, 40, 32}, 2.56, 7.36, 12.16},
                              SizeCase {{0, 0, 16, 30}, 1.28, 4.32, 7.68}}) {
        const ZOVProgressIndicator::Mark mark = ZOVProgressIndicator::mark(c.frame, 1);
        EXPECT_NEAR(mark.lineWidth, c.width, 1e-9);
        EXPECT_NEAR(mark.innerRadius, c.inner, 1e-9);
        EXPECT_NEAR(mark.outerRadius, c.outer, 1e-9);
        EXPECT_NEAR(mark.spokes[0].line.length(), c.outer - c.inner, 1e-9);
    }
    const ZOVProgressIndicator::Mark mark = ZOVProgressIndicator::mark({0, 0, 16, 16}, 1);
    // Spoke 0 is black, and later spokes get lighter: 0.5 at spoke 4 and 0.8 at the last.
    EXPECT_EQ(mark.spokes[0].greyLevel, 0.0);
    EXPECT_EQ(mark.spokes[4].greyLevel, 0.5);
    EXPECT_EQ(mark.spokes[11].greyLevel, 0.8);
    // Phase 1, top-down: the black spoke points at 300 degrees (up and to the right).
    const QPointF direction = mark.spokes[0].line.p2() - mark.spokes[0].line.p1();
    // A 3.36-long spoke at 300 degrees in top-down coordinates: x is +3.36 cos 60 and y is -3.36
    // sin 60. It starts 4.32 cos 60 right of the centre at 8.
    EXPECT_NEAR(direction.x(), 3.36 * 0.5, 1e-9);
    EXPECT_NEAR(direction.y(), -3.36 * std::sqrt(3.0) / 2, 1e-9);
    EXPECT_NEAR(mark.spokes[0].line.p1().x() - 8, 4.32 * 0.5, 1e-9);
    // A bottom-up view mirrors it.
    const ZOVProgressIndicator::Mark mirrored = ZOVProgressIndicator::mark({0, 0, 16, 16}, 1, false);
    // Bottom-up flips y, so the black spoke's outer end lies 7.68 sin 60 below the centre.
    EXPECT_NEAR(mirrored.spokes[0].line.p2().y() - 8, 7.68 * std::sqrt(3.0) / 2, 1e-9);
}

TEST(ZOVProgressIndicator, TwelveStepsBringThePatternBack)
{
    // The step starts at 0, steps run 1 to 12, and advancing from 12 wraps to 1, not 0.
    ZOVProgressIndicator indicator;
    EXPECT_EQ(indicator.progressStep(), 0u);
    indicator.advanceProgressStep();
    EXPECT_EQ(indicator.progressStep(), 1u);
    const ZOVProgressIndicator::Mark first = ZOVProgressIndicator::mark({0, 0, 16, 16}, indicator.progressStep());
    for (int tick = 0; tick < 11; ++tick)
        indicator.advanceProgressStep();
    EXPECT_EQ(indicator.progressStep(), 12u);
    const ZOVProgressIndicator::Mark turned = ZOVProgressIndicator::mark({0, 0, 16, 16}, indicator.progressStep());
    // One step before the start: the black spoke sits where the last step of the circle was.
    EXPECT_NEAR(turned.spokes[0].line.p2().x(), first.spokes[1].line.p2().x(), 1e-9);
    indicator.advanceProgressStep();
    EXPECT_EQ(indicator.progressStep(), 1u);
    const ZOVProgressIndicator::Mark back = ZOVProgressIndicator::mark({0, 0, 16, 16}, indicator.progressStep());
    // Back at step 1, every spoke's outer end matches the first pattern.
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(back.spokes[i].line.p2().x(), first.spokes[i].line.p2().x(), 1e-9);
        EXPECT_NEAR(back.spokes[i].line.p2().y(), first.spokes[i].line.p2().y(), 1e-9);
    }
}

} // namespace
