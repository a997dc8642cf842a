/*
 * Checks the main-window layout: four dock areas, each held in a box with a splitter bar, placed
 * around a central content item. Tests fill the areas through putDock, set a frame, and compare
 * the frames of boxes, areas, bars and content. Each side box with one 100-wide dock measures 111,
 * which is the dock plus an 11-wide bar. The corner-to-area defaults are class-wide statics that a
 * layout reads when it is created, so a test that changes them restores them through
 * CornerDefaults. Splitter tests press at one point and move to another; the distance from the
 * press point becomes the size change, clamped by the areas' limits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LayoutTestSupport.h"
#include "UI/Layout/ZovDockAreaLayout.h"
#include "UI/Layout/ZovMainWindowLayout.h"

using namespace vistel;
using vistel::test::assertionText;
using vistel::test::expectPolicy;
using vistel::test::expectRect;

namespace {

ZovBoxLayout* boxOf(ZovMainWindowLayout& layout, std::int32_t position)
{
    // Each area's parent layout is the box that also holds its bar; the cast relies on that, and
    // the first test checks the box and bar together.
    return static_cast<ZovBoxLayout*>(layout.dockAreaForPosition(position)->parentLayout());
}

// Puts a stacked area holding one dock with the given content policies into an area.
ZovDockAreaStackedLayout* putDock(ZovMainWindowLayout& layout, std::int32_t position, ZovSizePolicy h, ZovSizePolicy v)
{
    auto dock = ZovDockItemLayout::create();
    dock->contentItem()->setHSizePolicy(h);
    dock->contentItem()->setVSizePolicy(v);
    auto stacked = ZovDockAreaStackedLayout::createWithDockItem(std::move(dock));
    // Taken before the move, since ownership passes into the area; the pointer stays valid only
    // while the layout keeps that area.
    ZovDockAreaStackedLayout* raw = stacked.get();
    ZovDockAreaBoxedLayout* area = layout.dockAreaForPosition(position);
    area->insertDockArea(std::move(stacked), area->count() - 1);
    return raw;
}

// Restores the class-wide corner defaults when a test has changed them.
struct CornerDefaults {
    // Puts back the defaults that CornersAndPositionsAreChecked expects: the top area for both top
    // corners and the bottom area for both bottom corners. It runs on scope exit even when an
    // ASSERT returns early, so later tests still see those defaults.
    ~CornerDefaults()
    {
        ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionTop, ZovMainWindowCornerTopLeft);
        ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionTop, ZovMainWindowCornerTopRight);
        ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionBottom, ZovMainWindowCornerBottomLeft);
        ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionBottom, ZovMainWindowCornerBottomRight);
    }
};

} // namespace

TEST(MainWindowLayout, MadeWithFourHiddenAreasAroundTheContent)
{
    auto layout = ZovMainWindowLayout::create();
    // Positions 0 to 3 are the left, right, top and bottom areas.
    for (std::int32_t p = 0; p < 4; ++p) {
        ZovBoxLayout* box = boxOf(*layout, p);
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(box->parentLayout(), layout.get());
        EXPECT_TRUE(layout->dockAreaForPosition(p)->isTopLevel());
        // The area reports its changes to the main layout, which is how filling or emptying an
        // area shows or hides its box and relays out at once.
        EXPECT_EQ(layout->dockAreaForPosition(p)->changedDelegate(), layout.get());
        ZovMainWindowLayoutSplitter* splitter = ZovMainWindowLayoutSplitter::splitterOfItem(*layout->splitterForPosition(p));
        ASSERT_NE(splitter, nullptr);
        EXPECT_EQ(splitter->dockAreaPosition(), p);
        EXPECT_EQ(splitter->mainWindowLayout(), layout.get());
        EXPECT_EQ(splitter->dockArea(), layout->dockAreaForPosition(p));
        EXPECT_EQ(splitter->layoutItem(), layout->splitterForPosition(p));
        // The bar faces the centre: after the area on the left and top, before it otherwise.
        const bool barLast = p == ZovDockAreaPositionLeft || p == ZovDockAreaPositionTop;
        EXPECT_EQ(box->itemAtIndex(barLast ? 1 : 0), layout->splitterForPosition(p)) << p;
        // Positions 0 and 1 (left and right) lay the area and bar side by side; 2 and 3 stack
        // them.
        EXPECT_EQ(box->orientation(), p <= 1 ? ZovLayoutOrientationHorizontal : ZovLayoutOrientationVertical);
    }
    expectPolicy(layout->contentItem()->hSizePolicy(), MakeExpandingSizePolicy(0, -1));

    // No area holds a dock, so the hidden boxes take no room.
    layout->setFrame({0, 0, 800, 600});
    expectRect(layout->contentItem()->frame(), {0, 0, 800, 600}, "content fills the layout");
}

TEST(MainWindowLayout, DefaultCornersLetTopAndBottomSpanTheWidth)
{
    auto layout = ZovMainWindowLayout::create();
    const ZovSizePolicy hundred = MakePreferredSizePolicy(100, 0, -1);
    for (std::int32_t p = 0; p < 4; ++p)
        putDock(*layout, p, hundred, hundred);
    layout->setFrame({0, 0, 800, 600});

    // Each side box is 100 for the dock plus 11 for its bar; top and bottom span the full 800, so
    // left and right start at y 111 with 600 - 2 * 111 = 378 of height.
    expectRect(boxOf(*layout, ZovDockAreaPositionLeft)->frame(), {0, 111, 111, 378}, "left");
    expectRect(boxOf(*layout, ZovDockAreaPositionRight)->frame(), {689, 111, 111, 378}, "right");
    expectRect(boxOf(*layout, ZovDockAreaPositionTop)->frame(), {0, 0, 800, 111}, "top");
    expectRect(boxOf(*layout, ZovDockAreaPositionBottom)->frame(), {0, 489, 800, 111}, "bottom");
    // The content gets 800 - 2 * 111 = 578 by 378.
    expectRect(layout->contentItem()->frame(), {111, 111, 578, 378}, "content");
    // Inside the left box: the area, then its bar.
    expectRect(layout->dockAreaForPosition(ZovDockAreaPositionLeft)->frame(), {0, 0, 100, 378}, "left area");
    expectRect(layout->splitterForPosition(ZovDockAreaPositionLeft)->frame(), {100, 0, 11, 378}, "left bar");
    // Frames inside a box are relative to that box: the right bar sits at x 0 because on the right
    // the bar comes before the area.
    expectRect(layout->splitterForPosition(ZovDockAreaPositionRight)->frame(), {0, 0, 11, 378}, "right bar");
    expectRect(layout->splitterForPosition(ZovDockAreaPositionBottom)->frame(), {0, 0, 800, 11}, "bottom bar");

    // The grid's policy: three rows of side, centre and side combined across.
    expectPolicy(layout->hSizePolicy(), {22, -1, 222, ZovSizePolicyExpanding});
}

TEST(MainWindowLayout, TheTopLeftCornerGivenToTheLeftArea)
{
    CornerDefaults restore;
    // Set before create, so the new layout copies this assignment.
    ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionLeft, ZovMainWindowCornerTopLeft);
    auto layout = ZovMainWindowLayout::create();
    // Changed after create to show that the existing layout keeps its copy; CornerDefaults undoes
    // both changes.
    ZovMainWindowLayout::setDefaultArea(ZovDockAreaPositionTop, ZovMainWindowCornerTopLeft);
    EXPECT_EQ(layout->areaForCorner(ZovMainWindowCornerTopLeft), ZovDockAreaPositionLeft); // copied at creation

    const ZovSizePolicy hundred = MakePreferredSizePolicy(100, 0, -1);
    for (std::int32_t p = 0; p < 4; ++p)
        putDock(*layout, p, hundred, hundred);
    layout->setFrame({0, 0, 800, 600});
    // The left box now runs from y 0 down to the bottom box, 600 - 111 = 489 tall, and the top box
    // starts after it at x 111 with 800 - 111 = 689.
    expectRect(boxOf(*layout, ZovDockAreaPositionLeft)->frame(), {0, 0, 111, 489}, "left runs up to the top");
    expectRect(boxOf(*layout, ZovDockAreaPositionTop)->frame(), {111, 0, 689, 111}, "top shortened");
    expectRect(boxOf(*layout, ZovDockAreaPositionBottom)->frame(), {0, 489, 800, 111}, "bottom unchanged");
}

TEST(MainWindowLayout, CornersAndPositionsAreChecked)
{
    // Corners 5 and 6 default to area 2 and corners 9 and 10 to area 3; any other value fails an
    // assertion, which assertionText returns as its message.
    EXPECT_EQ(ZovMainWindowLayout::defaultAreaForCorner(5), 2);
    EXPECT_EQ(ZovMainWindowLayout::defaultAreaForCorner(6), 2);
    EXPECT_EQ(ZovMainWindowLayout::defaultAreaForCorner(9), 3);
    EXPECT_EQ(ZovMainWindowLayout::defaultAreaForCorner(10), 3);
    EXPECT_EQ(assertionText([] { ZovMainWindowLayout::defaultAreaForCorner(7); }), "No such corner");
    EXPECT_EQ(assertionText([] { ZovMainWindowLayout::setDefaultArea(2, 12); }), "No such corner");
    // Only the two areas touching a corner can own it.
    EXPECT_EQ(assertionText([] { ZovMainWindowLayout::setDefaultArea(1, 5); }), "Invalid dock area position");
    EXPECT_EQ(assertionText([] { ZovMainWindowLayout::setDefaultArea(4, 5); }), "Invalid dock area position");
    EXPECT_EQ(assertionText([] { ZovMainWindowLayout::setDefaultArea(-1, 10); }), "Invalid dock area position");
    EXPECT_EQ(ZovMainWindowLayout::defaultAreaForCorner(5), 2); // refused changes left nothing behind

    auto layout = ZovMainWindowLayout::create();
    // The per-layout lookups reject positions outside 0..3 with the same message.
    EXPECT_EQ(assertionText([&] { layout->dockAreaForPosition(4); }), "Invalid dock area position");
    EXPECT_EQ(assertionText([&] { layout->splitterForPosition(-1); }), "Invalid dock area position");
}

TEST(MainWindowLayout, AnAreaBoxIsShownExactlyWhileTheAreaHoldsSomething)
{
    auto layout = ZovMainWindowLayout::create();
    layout->setFrame({0, 0, 800, 600});
    putDock(*layout, ZovDockAreaPositionRight, MakePreferredSizePolicy(100, 0, -1), MakePreferredSizePolicy(0, 0, -1));
    EXPECT_TRUE(boxOf(*layout, ZovDockAreaPositionRight)->isVisible());
    // No second setFrame: the insertion alone relaid out the layout, and the content lost 111 to
    // the right box.
    expectRect(layout->contentItem()->frame(), {0, 0, 689, 600}, "laid out at once");

    // Removing the only stacked area empties the area, so its box is hidden and the content gets
    // the full width back.
    layout->dockAreaForPosition(ZovDockAreaPositionRight)->removeDockArea(0);
    EXPECT_FALSE(boxOf(*layout, ZovDockAreaPositionRight)->isVisible());
    expectRect(layout->contentItem()->frame(), {0, 0, 800, 600});
}

TEST(MainWindowLayoutSplitter, DraggingTheLeftBar)
{
    auto layout = ZovMainWindowLayout::create();
    putDock(*layout, ZovDockAreaPositionLeft, MakePreferredSizePolicy(100, 50, 300), MakePreferredSizePolicy(0, 0, -1));
    putDock(*layout, ZovDockAreaPositionRight, MakePreferredSizePolicy(80, 40, -1), MakePreferredSizePolicy(0, 0, -1));
    // Left gets its preferred 100 and right its 80; the Expanding content takes the rest.
    layout->setFrame({0, 0, 800, 600});
    ZovDockAreaBoxedLayout* left = layout->dockAreaForPosition(ZovDockAreaPositionLeft);
    ZovDockAreaBoxedLayout* right = layout->dockAreaForPosition(ZovDockAreaPositionRight);
    ASSERT_FLOAT_EQ(left->frame().width, 100);
    ASSERT_FLOAT_EQ(right->frame().width, 80);

    ZovMainWindowLayoutSplitter* bar = ZovMainWindowLayoutSplitter::splitterOfItem(*layout->splitterForPosition(0));
    // Orientation 0 is a bar dragged sideways.
    EXPECT_EQ(bar->orientation(), 0);
    // The move is measured from the press point: 35 - 5 = 30 is added to the left area's 100.
    bar->pressAt({5, 10});
    bar->moveAt({35, 10});
    EXPECT_FLOAT_EQ(left->frame().width, 130);
    EXPECT_FLOAT_EQ(right->frame().width, 80); // frozen at its width
    // The drag rewrites the left policy as Preferred at the new width, keeps minimum 50 and drops
    // the maximum, so the 300 maximum is put back before the next drag.
    expectPolicy(left->hSizePolicy(), {50, -1, 130, ZovSizePolicyPreferred});
    EXPECT_TRUE(right->hasCustomHSizePolicy());

    // Growing stops at the area's maximum.
    left->setHSizePolicy(MakePreferredSizePolicy(130, 50, 300));
    bar->pressAt({5, 10});
    // A 500 move asks for 630, which is clamped to the 300 maximum.
    bar->moveAt({505, 10});
    EXPECT_FLOAT_EQ(left->frame().width, 300);

    // Dragging the right bar to the right narrows the right area, down to its minimum.
    ZovMainWindowLayoutSplitter* rightBar = ZovMainWindowLayoutSplitter::splitterOfItem(*layout->splitterForPosition(1));
    rightBar->pressAt({5, 10});
    // For the right bar a positive move shrinks the area: 80 - 20 = 60.
    rightBar->moveAt({25, 10});
    EXPECT_FLOAT_EQ(right->frame().width, 60);
    // Still measured from the press at 5: a 995 move would go below zero, so the width stops at
    // the 40 minimum, and the left area is untouched.
    rightBar->moveAt({1000, 10});
    EXPECT_FLOAT_EQ(right->frame().width, 40);
    EXPECT_FLOAT_EQ(left->frame().width, 300);
}

TEST(MainWindowLayoutSplitter, DraggingABarBetweenBoxedAreas)
{
    // Each case moves the bar by delta from a 100/200 split; the two widths always add to 300
    // because the bar only shifts space between its two neighbours.
    const struct {
        float delta;
        float first;
        float second;
    } cases[] = {
        {-80, 50, 250}, // the first area stops at its minimum of 50
        {30, 130, 170},
        {400, 250, 50}, // the second area stops at its minimum
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<ZovDockAreaLayout>> areas;
        areas.push_back(ZovDockAreaStackedLayout::createWithDockItem(ZovDockItemLayout::create()));
        areas.push_back(ZovDockAreaStackedLayout::createWithDockItem(ZovDockItemLayout::create()));
        areas[0]->setHSizePolicy(MakePreferredSizePolicy(100, 50, -1));
        areas[1]->setHSizePolicy(MakePreferredSizePolicy(200, 50, -1));
        ZovDockAreaLayout* a = areas[0].get();
        ZovDockAreaLayout* b = areas[1].get();
        auto boxed = ZovDockAreaBoxedLayout::create(std::move(areas));
        // 311 = 100 + 11 for the bar + 200, so both areas get their preferred widths.
        boxed->setFrame({0, 0, 311, 100});
        ASSERT_FLOAT_EQ(a->frame().width, 100);
        ASSERT_FLOAT_EQ(b->frame().width, 200);

        ZovMainWindowLayoutSplitter* bar = ZovMainWindowLayoutSplitter::splitterOfItem(*boxed->splitters()[0]);
        // A bar inside a boxed area has no main-window position, hence -1.
        EXPECT_EQ(bar->dockAreaPosition(), -1);
        bar->pressAt({5, 5});
        bar->moveAt({5 + c.delta, 5});
        EXPECT_FLOAT_EQ(a->frame().width, c.first) << c.delta;
        EXPECT_FLOAT_EQ(b->frame().width, c.second) << c.delta;
        // The bar starts exactly where the first area ends.
        EXPECT_FLOAT_EQ(boxed->splitters()[0]->frame().x, c.first) << c.delta;
    }
}

TEST(MainWindowLayoutSplitter, OtherAreasKeepTheirSizes)
{
    std::vector<std::unique_ptr<ZovDockAreaLayout>> areas;
    for (int i = 0; i < 3; ++i)
        areas.push_back(ZovDockAreaBoxedLayout::create());
    ZovDockAreaLayout* third = areas[2].get();
    auto boxed = ZovDockAreaBoxedLayout::create(std::move(areas));
    boxed->setOrientation(ZovLayoutOrientationVertical);
    // 322 leaves 300 for the three areas after two 11-high bars.
    boxed->setFrame({0, 0, 50, 322});
    const float thirdHeight = third->frame().height;
    ZovMainWindowLayoutSplitter* bar = ZovMainWindowLayoutSplitter::splitterOfItem(*boxed->splitters()[0]);
    // Orientation 1 is a bar in a vertical box, dragged up and down.
    EXPECT_EQ(bar->orientation(), 1);
    bar->pressAt({5, 5});
    // A 20 move of the first bar only shifts space between the first two areas.
    bar->moveAt({5, 25});
    EXPECT_FLOAT_EQ(third->frame().height, thirdHeight);
    // The third area's policy is pinned to its current height, which is what keeps it from moving.
    EXPECT_FLOAT_EQ(third->vSizePolicy().preferredSize, thirdHeight);
}
