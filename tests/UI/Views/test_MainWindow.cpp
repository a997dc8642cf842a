// The docking frame: geometry of a frame with docks, bar drags with the mouse, cursors, tabs,
// floating and re-docking, area splitting and collapsing, destruction.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>

#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Platform/Exception.h"
#include "Platform/Gui/Window.h"
#include "Platform/UserDefaults.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/ZovMainWindow.h"
#include "UI/Views/ZovViewLayout.h"

using namespace vistel;

namespace {

// Members initialise in order: the frame is created first and host is its parent view. The left
// dock prefers 200 px with a minimum of 200. The right side stacks "One" and "Two", each
// preferring 150 with a minimum of 100. The destructor deletes host, which takes the whole frame
// with it.
struct FrameFixture : ::testing::Test {
    ZovMainWindow* frame = ZovMainWindow::create();
    QWidget* host = frame->parentView();
    QWidget* central = new QWidget;
    QWidget* left = new QWidget;
    QWidget* right1 = new QWidget;
    QWidget* right2 = new QWidget;
    ZovDock* leftDock = nullptr;
    ZovDock* rightDock1 = nullptr;
    ZovDock* rightDock2 = nullptr;

    static std::unique_ptr<ZovDock> makeDock(QWidget* view, const char* caption, const ZovSizePolicy& h)
    {
        auto dock = ZovDock::create(view);
        dock->setCaption(caption);
        dock->dockItemLayout()->contentItem()->setHSizePolicy(h);
        return dock;
    }

    FrameFixture()
    {
        NSImageNameTemplatesLoader::load();
        frame->setCentralView(central);
        ZovDockArea* leftArea = frame->dockAreaForPosition(ZovDockAreaPositionLeft);
        leftArea->splitBy(ZovLayoutOrientationVertical, makeDock(left, "Left", MakePreferredSizePolicy(200, 200, -1)), false);
        leftDock = leftArea->areas().front()->docks().front();
        ZovDockArea* rightArea = frame->dockAreaForPosition(ZovDockAreaPositionRight);
        ZovDockArea* stack = rightArea->splitBy(ZovLayoutOrientationVertical, makeDock(right1, "One", MakePreferredSizePolicy(150, 100, -1)), false);
        auto second = makeDock(right2, "Two", MakePreferredSizePolicy(150, 100, -1));
        // The second dock is adopted before it is stacked, and rightDock1 is read only after
        // stacking, from the front of the stack.
        rightDock2 = frame->adoptDock(std::move(second));
        stack->addToStack(*rightDock2, 0);
        rightDock1 = stack->docks().front();
        host->resize(1000, 700);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host));
    }
    ~FrameFixture() override { delete host; }
};

TEST_F(FrameFixture, GeometriesOfTheFrame)
{
    // Left 200, bar 11, centre, bar 11, right 150; the status band keeps the bottom 26.
    EXPECT_EQ(left->geometry(), QRect(0, 0, 200, 674));
    // 700 − 26 leaves 674 px of height. The centre starts at 200 + 11 = 211 and is 1000 − 200 − 11
    // − 11 − 150 = 628 wide, which puts the right dock at 850.
    EXPECT_EQ(central->geometry(), QRect(211, 0, 628, 674));
    // The right dock is 26 px shorter again because its tab bar sits below it, at y 648. Only the
    // first dock of the stack is visible.
    EXPECT_EQ(right1->geometry(), QRect(850, 0, 150, 674 - 26));
    EXPECT_FALSE(right1->isHidden());
    EXPECT_TRUE(right2->isHidden());
    QTabBar* tabs = rightDock1->dockArea()->tabBar();
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(tabs->isHidden());
    EXPECT_EQ(tabs->geometry(), QRect(850, 674 - 26, 150, 26));
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "Two");
}

// x 205 lies inside the 11 px bar from 200 to 211. A 30 px drag gives 230 and moves the centre's
// left edge to 241, while the right side stays put. The second press at 235 is inside the moved
// bar; an 80 px drag left would give 150 but stops at the 200 minimum.
TEST_F(FrameFixture, DraggingTheLeftBarWidensTheLeftDockDownToItsMinimum)
{
    const QRect rightBefore = right1->geometry();
    const QPoint bar(205, 300);
    QTest::mousePress(host, Qt::LeftButton, {}, bar);
    QTest::mouseMove(host, bar + QPoint(30, 0));
    QTest::mouseRelease(host, Qt::LeftButton, {}, bar + QPoint(30, 0));
    EXPECT_EQ(left->geometry(), QRect(0, 0, 230, 674));
    EXPECT_EQ(central->geometry().left(), 241);
    EXPECT_EQ(right1->geometry(), rightBefore);
    // Back past the minimum: it stops at 200.
    const QPoint moved(235, 300);
    QTest::mousePress(host, Qt::LeftButton, {}, moved);
    QTest::mouseMove(host, moved - QPoint(80, 0));
    QTest::mouseRelease(host, Qt::LeftButton, {}, moved - QPoint(80, 0));
    EXPECT_EQ(left->geometry().width(), 200);
    EXPECT_EQ(right1->geometry(), rightBefore);
}

// Only pixels on the ring are grey. x 210 is the last column before the centre at 211, 839 the
// first after its right edge at 838, and y 674 the first row below it. Points inside the centre
// and on the bar itself are not grey.
TEST_F(FrameFixture, OnlyARingIsPaintedAroundTheViews)
{
    const QImage image = host->grab().toImage();
    const QColor ring = QColor::fromRgbF(0.741f, 0.741f, 0.741f);
    struct Case { QPoint point; bool grey; };
    const Case cases[] {
        {{210, 300}, true},   // left of the central view
        {{839, 300}, true},   // right of it
        {{500, 674}, true},   // below it
        {{211, 300}, false},  // inside: the view is transparent and shows no grey
        {{500, 300}, false},
        {{205, 20}, false},   // the bar between two rings
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.pixel(c.point) == ring.rgb(), c.grey) << c.point.x() << "," << c.point.y();
}

// x 844 falls in the right bar (839 to 849). cursorAt and the cursor set by mouseMoved must agree
// at every point. Only the left and right bars count as visible.
TEST_F(FrameFixture, SplitCursorsOverVisibleBarsOnly)
{
    struct Case { QPoint point; Qt::CursorShape shape; };
    const Case cases[] {
        {{205, 300}, Qt::SplitHCursor},  // the left bar
        {{844, 10}, Qt::SplitHCursor},   // the right bar
        {{500, 300}, Qt::ArrowCursor},   // the central view
        {{500, 5}, Qt::ArrowCursor},     // where a top bar would be: the top area is empty
        {{500, 690}, Qt::ArrowCursor},   // the status band
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame->cursorAt(c.point), c.shape) << c.point.x() << "," << c.point.y();
        frame->mouseMoved(c.point);
        EXPECT_EQ(host->cursor().shape(), c.shape);
    }
    EXPECT_EQ(frame->visibleBars().size(), 2u);
}

// The click switches the stacked layout's current index to 1, hiding One and showing Two at the
// same rectangle. -1 stands in when the area has no layout.
TEST_F(FrameFixture, AClickOnTheSecondTabShowsThatDock)
{
    QTabBar* tabs = rightDock1->dockArea()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(rightDock1->dockArea()->layout() ? static_cast<ZovDockAreaStackedLayout*>(rightDock1->dockArea()->layout())->currentIndex() : -1, 1);
    EXPECT_TRUE(right1->isHidden());
    EXPECT_FALSE(right2->isHidden());
    EXPECT_EQ(right2->geometry(), QRect(850, 0, 150, 674 - 26));
}

// Floating moves Two into its own window at 250, 250 and leaves the stack with one dock, which
// hides the tab bar. Closing that window docks Two again at the back of the same stack, and the
// tabs return.
TEST_F(FrameFixture, AFloatingDockGoesBackWhereItWasWhenItsWindowCloses)
{
    ZovDockArea* stack = rightDock1->dockArea();
    rightDock2->setFloating();
    EXPECT_EQ(rightDock2->state(), ZovDockStateFloating);
    ASSERT_NE(rightDock2->window(), nullptr);
    EXPECT_EQ(right2->window(), rightDock2->window());
    EXPECT_EQ(rightDock2->window()->pos(), QPoint(250, 250));
    EXPECT_EQ(stack->docks().size(), 1u);
    EXPECT_TRUE(stack->tabBar()->isHidden());
    rightDock2->setFloating(); // already floating: nothing
    rightDock2->window()->close();
    EXPECT_EQ(rightDock2->state(), ZovDockStateDocked);
    EXPECT_EQ(rightDock2->dockArea(), stack);
    EXPECT_EQ(stack->docks().back(), rightDock2);
    EXPECT_EQ(right2->window(), host);
    EXPECT_FALSE(stack->tabBar()->isHidden());
    // Its only area went away meanwhile: it comes back at its side.
    leftDock->setFloating();
    EXPECT_TRUE(frame->dockAreaForPosition(ZovDockAreaPositionLeft)->areas().empty());
    leftDock->window()->close();
    EXPECT_EQ(leftDock->dockArea()->topLevelArea(), frame->dockAreaForPosition(ZovDockAreaPositionLeft));
    // Re-docking on its side restores the left dock's original 200 px width.
    EXPECT_EQ(left->geometry(), QRect(0, 0, 200, 674));
}

TEST(ZovDockArea, SplittingAndCollapsing)
{
    // A bare frame with no window, sized 800 × 600 and deleted at the end of the test.
    ZovMainWindow* frame = ZovMainWindow::create();
    QWidget* host = frame->parentView();
    host->resize(800, 600);
    ZovDockArea* top = frame->dockAreaForPosition(ZovDockAreaPositionLeft);
    // Reads the orientation of an area's boxed layout; it is only used on areas that are not
    // stacked.
    auto boxedOrientation = [](ZovDockArea* area) { return static_cast<ZovDockAreaBoxedLayout*>(area->layout())->orientation(); };
    QWidget* a = new QWidget;
    QWidget* b = new QWidget;
    QWidget* c = new QWidget;
    ZovDockArea* first = top->splitBy(ZovLayoutOrientationHorizontal, ZovDock::create(a), false);
    // One child and another orientation: adopted without wrapping.
    ZovDockArea* second = top->splitBy(ZovLayoutOrientationVertical, ZovDock::create(b), false);
    EXPECT_EQ(boxedOrientation(top), ZovLayoutOrientationVertical);
    EXPECT_EQ(top->areas(), (std::vector<ZovDockArea*> {first, second}));
    // Two children across: wrapped in a boxed area keeping the old orientation; prepend puts
    // the new one first.
    ZovDockArea* third = top->splitBy(ZovLayoutOrientationHorizontal, ZovDock::create(c), true);
    ASSERT_EQ(top->areas().size(), 2u);
    EXPECT_EQ(top->areas()[0], third);
    ZovDockArea* wrapper = top->areas()[1];
    EXPECT_FALSE(wrapper->isStacked());
    EXPECT_EQ(boxedOrientation(wrapper), ZovLayoutOrientationVertical);
    EXPECT_EQ(wrapper->areas(), (std::vector<ZovDockArea*> {first, second}));
    // Splitting a nested area keeps its views in the frame's host.
    QWidget* d = new QWidget;
    // Splitting this nested area returns null here, yet both the new view and the old one end up
    // with host as their parent.
    EXPECT_EQ(first->splitBy(ZovLayoutOrientationHorizontal, ZovDock::create(d), false), nullptr);
    EXPECT_EQ(d->parentWidget(), host);
    EXPECT_EQ(a->parentWidget(), host);
    // Removing the only dock of a stacked child removes the child; the wrapper collapses when emptied.
    EXPECT_NE(top->dump().find("\n\t[0]{ZovDockArea 0x"), std::string::npos);
    EXPECT_NE(top->dump().find("[0]{ZovDoc 0x"), std::string::npos);
    ZovDock* dockB = second->docks().front();
    second->removeDock(*dockB);
    EXPECT_FALSE(View::hasSuperview(b));
    EXPECT_EQ(dockB->state(), ZovDockStateNotPlaced);
    // Misuse throws: removing a dock that is no longer placed, stacking it at -1, or removing an
    // area that belongs to another side.
    EXPECT_THROW(top->removeDock(*dockB), Exception);
    EXPECT_THROW(top->addToStack(*dockB, -1), Exception);
    ZovDockArea* foreign = frame->dockAreaForPosition(ZovDockAreaPositionRight);
    EXPECT_THROW(top->removeDockArea(*foreign), Exception);
    // A top-level area never removes itself.
    top->removeDockArea(*top->areas()[1]);
    top->removeDockArea(*top->areas()[0]);
    // The side's top-level area becomes empty but stays in place, so the frame still returns it
    // for that position.
    EXPECT_TRUE(top->isEmpty());
    EXPECT_EQ(top->dump().rfind("{ZovDockArea 0x", 0), 0u);
    EXPECT_NE(frame->dockAreaForPosition(ZovDockAreaPositionLeft), nullptr);
    delete host;
}

// A single "W" in a 200 px caption must follow each of the three alignments.
TEST(ZovDockCaptionView, EvenOneCharacterTakesTheAlignment)
{
    auto dock = ZovDock::create(new QWidget);
    dock->setCaption("W");
    ZovDockCaptionView* caption = dock->captionView();
    caption->resize(200, 22);
    // The columns where the caption's text has dark pixels, for each alignment.
    auto inkColumns = [&](unsigned alignment) {
        dock->setCaptionTextAlignment(alignment);
        const QImage image = caption->grab().toImage();
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                // A pixel counts as ink when its grey level is below 60. The first and last such
                // columns bound the text.
                if (qGray(image.pixel(x, y)) < 60) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
        }
        return std::pair {first, last};
    };
    const auto left = inkColumns(NSLeftTextAlignment);
    const auto centre = inkColumns(NSCenterTextAlignment);
    const auto right = inkColumns(NSRightTextAlignment);
    ASSERT_GE(left.first, 0);
    EXPECT_LT(left.first, 10);
    // Left text starts within 10 px, centred text has its midpoint within 3 px of 100, and right
    // text ends past 190.
    EXPECT_NEAR((centre.first + centre.second) / 2.0, 100, 3);
    EXPECT_GT(right.second, 190);
    // No caption: plain light grey.
    dock->setCaption("");
    const QImage empty = caption->grab().toImage();
    // With no caption, a point near the corner and one in the middle share one colour, so nothing
    // is drawn over the background.
    EXPECT_EQ(empty.pixel(5, 5), empty.pixel(100, 11));
}

TEST(ZovMainWindow, DestroyingTheHostEmptiesEverything)
{
    // Global counts taken before the frame exists. After the host is deleted they must be back to
    // these values, which shows every layout binding and bound view was released.
    const std::size_t bindings = ZovViewLayout::bindingCount();
    const std::size_t views = ZovViewLayoutItem::boundViewCount();
    ZovMainWindow* frame = ZovMainWindow::create();
    QWidget* host = frame->parentView();
    host->resize(640, 480);
    QPointer<QWidget> central = new QWidget;
    frame->setCentralView(central);
    QPointer<QWidget> replaced = central.data();
    frame->setCentralView(new QWidget);
    EXPECT_TRUE(replaced.isNull()); // the replaced central view is deleted
    QPointer<QWidget> panel = new QWidget;
    ZovDockArea* area = frame->dockAreaForPosition(ZovDockAreaPositionBottom)->splitBy(0, ZovDock::create(panel), false);
    // The panel is made to float in its own window, yet deleting the host must still delete it.
    area->docks().front()->setFloating();
    frame->toolBar()->addView(GTBottomToolbarStyle::newBevelButton(0, kImageNameAdd, "Add"));
    delete host;
    EXPECT_TRUE(panel.isNull());
    EXPECT_EQ(ZovViewLayout::bindingCount(), bindings);
    EXPECT_EQ(ZovViewLayoutItem::boundViewCount(), views);
}

// Closing the window must store the number of the screen it was on under
// "MainWindow.ScreenNumber", matching what Window reports for that screen.
TEST(ZovMainWindow, ClosingTheWindowStoresItsScreenNumber)
{
    UserDefaults::standard().setPath(""); // in memory: the test writes no preferences file
    Window window;
    ZovMainWindow* frame = ZovMainWindow::create();
    window.setContentView(frame->parentView());
    window.show();
    window.close();
    const auto number = Window::screenNumber(window.screen());
    ASSERT_TRUE(number);
    EXPECT_EQ(UserDefaults::standard().integerForKey("MainWindow.ScreenNumber"), static_cast<std::int64_t>(*number));
}

} // namespace
