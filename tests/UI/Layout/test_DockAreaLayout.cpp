/*
 * Tests for the dock-area layouts: a boxed area that puts splitter bars between its child areas, a
 * dock item with a caption and a content item, and a stacked area that shows one dock at a time
 * above a tab bar. Each test builds areas with factory functions and moves ownership into the
 * container as unique_ptr, keeping raw pointers to check identity afterwards. Change notifications
 * are counted through a delegate, and broken preconditions are checked through assertionText,
 * which returns the assertion message raised inside the lambda.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LayoutTestSupport.h"
#include "UI/Layout/ZovDockAreaLayout.h"
#include "UI/Layout/ZovMainWindowLayout.h"

using namespace vistel;
using vistel::test::assertionText;
using vistel::test::expectPolicy;
using vistel::test::expectRect;

namespace {

// Counts dockAreaLayoutChanged calls, so a test can check how many insertions or removals reported
// a change.
struct ChangeCounter : ZovDockAreaLayoutChangedDelegate {
    void dockAreaLayoutChanged(ZovDockAreaLayout&) override { ++count; }
    int count = 0;
};

// Three empty boxed areas, kept as raw pointers while a boxed area owns them.
std::vector<std::unique_ptr<ZovDockAreaLayout>> makeAreas(int n, std::vector<ZovDockAreaLayout*>& raw)
{
    // The raw pointers are taken before ownership leaves this function, so they stay valid only as
    // long as the owner of the returned unique_ptrs keeps the areas.
    std::vector<std::unique_ptr<ZovDockAreaLayout>> areas;
    for (int i = 0; i < n; ++i) {
        areas.push_back(ZovDockAreaBoxedLayout::create());
        raw.push_back(areas.back().get());
    }
    return areas;
}

// The box's children as letters: A for an area, | for a bar.
std::string shape(const ZovDockAreaBoxedLayout& boxed)
{
    std::string text;
    for (ZovLayoutItem* item : boxed.boxLayout()->items())
        text += ZovMainWindowLayoutSplitter::splitterOfItem(*item) ? "|" : "A";
    return text;
}

ZovDockAreaLayout* splitterArea(ZovLayoutItem* bar)
{
    // Each bar belongs to the area that follows it in the box: the first bar of "A|A|A" reports
    // the second area.
    return ZovMainWindowLayoutSplitter::splitterOfItem(*bar)->dockArea();
}

} // namespace

TEST(DockAreaBoxedLayout, MadeFromThreeAreas)
{
    std::vector<ZovDockAreaLayout*> areas;
    auto boxed = ZovDockAreaBoxedLayout::create(makeAreas(3, areas));
    // n areas give n - 1 bars, so the box holds five items, but count() counts only the three
    // areas.
    EXPECT_EQ(shape(*boxed), "A|A|A");
    EXPECT_EQ(boxed->count(), 3);
    EXPECT_EQ(boxed->splitters().count(), 2);
    EXPECT_EQ(boxed->dockAreas().toVector(), areas);
    for (ZovDockAreaLayout* area : areas)
        EXPECT_EQ(area->parentDockAreaLayout(), boxed.get());
    EXPECT_EQ(splitterArea(boxed->splitters()[0]), areas[1]);
    EXPECT_EQ(splitterArea(boxed->splitters()[1]), areas[2]);
    // Horizontal box: bars 11 wide, stretching in height.
    expectPolicy(boxed->splitters()[0]->hSizePolicy(), MakeFixedSizePolicy(11));
    expectPolicy(boxed->splitters()[0]->vSizePolicy(), MakeExpandingSizePolicy(0, -1));

    // Worked numbers: 222 wide minus two 11-wide bars leaves 200, and 200 split over three areas
    // gives 66.6667 each.
    boxed->setFrame({0, 0, 222, 50});
    EXPECT_FLOAT_EQ(boxed->splitters()[0]->frame().width, 11);
    EXPECT_FLOAT_EQ(boxed->splitters()[1]->frame().width, 11);
    expectRect(areas[0]->frame(), {0, 0, 66.6667f, 50});
}

TEST(DockAreaBoxedLayout, InsertingAtTheFrontGivesTheBarToTheOldArea)
{
    ChangeCounter changes;
    std::vector<ZovDockAreaLayout*> areas;
    auto boxed = ZovDockAreaBoxedLayout::create(makeAreas(1, areas));
    boxed->setChangedDelegate(&changes);
    auto added = ZovDockAreaBoxedLayout::create();
    ZovDockAreaLayout* newArea = added.get();
    // Index -1 puts the area in front of all others. The returned 0 is the area's position in the
    // box item list, which counts bars too.
    EXPECT_EQ(boxed->insertDockArea(std::move(added), -1), 0);
    EXPECT_EQ(shape(*boxed), "A|A");
    EXPECT_EQ(boxed->boxLayout()->itemAtIndex(0), newArea);
    // The old area now has an area before it, so the new bar goes in front of it and belongs to
    // it.
    EXPECT_EQ(splitterArea(boxed->splitters()[0]), areas[0]);
    // One notification per insertion.
    EXPECT_EQ(changes.count, 1);

    auto middle = ZovDockAreaBoxedLayout::create();
    ZovDockAreaLayout* middleArea = middle.get();
    // Index 0 puts the area after area 0. The returned 2 is its box position, after "A|".
    EXPECT_EQ(boxed->insertDockArea(std::move(middle), 0), 2);
    EXPECT_EQ(boxed->dockAreas().toVector(), (std::vector<ZovDockAreaLayout*> {newArea, middleArea, areas[0]}));
    EXPECT_EQ(splitterArea(boxed->splitters()[0]), middleArea);
    EXPECT_EQ(splitterArea(boxed->splitters()[1]), areas[0]);
    // Bars sit at the odd box positions 1 and 3, between the areas.
    EXPECT_EQ(boxed->boxLayout()->itemAtIndex(1), boxed->splitters()[0]);
    EXPECT_EQ(boxed->boxLayout()->itemAtIndex(3), boxed->splitters()[1]);
    // With three areas, 3 is past the last valid index.
    EXPECT_EQ(assertionText([&] { boxed->insertDockArea(ZovDockAreaBoxedLayout::create(), 3); }), "Index out of range");
}

TEST(DockAreaBoxedLayout, RemovingTakesTheRightBar)
{
    {
        std::vector<ZovDockAreaLayout*> areas;
        auto boxed = ZovDockAreaBoxedLayout::create(makeAreas(3, areas));
        ZovLayoutItem* secondBar = boxed->splitters()[1];
        // The removed area takes a bar with it. Area 0 has no bar of its own, so it takes the bar
        // of the next area, which is now first and needs none.
        std::unique_ptr<ZovDockAreaLayout> removed = boxed->removeDockArea(0); // the first bar goes
        EXPECT_EQ(removed.get(), areas[0]);
        // The area is handed back unparented and stands as a top-level layout.
        EXPECT_TRUE(removed->isTopLevel());
        EXPECT_EQ(removed->parentLayout(), nullptr);
        EXPECT_EQ(shape(*boxed), "A|A");
        EXPECT_EQ(boxed->splitters().toVector(), std::vector<ZovLayoutItem*> {secondBar});
    }
    {
        std::vector<ZovDockAreaLayout*> areas;
        auto boxed = ZovDockAreaBoxedLayout::create(makeAreas(3, areas));
        ZovLayoutItem* firstBar = boxed->splitters()[0];
        ChangeCounter changes;
        boxed->setChangedDelegate(&changes);
        // The last area has a bar of its own, and that bar is the one that goes.
        boxed->removeDockArea(2); // the bar before it goes
        EXPECT_EQ(shape(*boxed), "A|A");
        EXPECT_EQ(boxed->splitters().toVector(), std::vector<ZovLayoutItem*> {firstBar});
        boxed->removeDockArea(1);
        boxed->removeDockArea(0);
        EXPECT_TRUE(boxed->isEmpty());
        EXPECT_EQ(shape(*boxed), "");
        // Three removals give three notifications, and a fourth removal on the empty box asserts.
        EXPECT_EQ(changes.count, 3);
        EXPECT_EQ(assertionText([&] { boxed->removeDockArea(0); }), "Index out of range");
    }
}

TEST(DockAreaBoxedLayout, TurningTurnsEveryBar)
{
    std::vector<ZovDockAreaLayout*> areas;
    auto boxed = ZovDockAreaBoxedLayout::create(makeAreas(2, areas));
    // Turning the box swaps each bar's policies: the fixed 11 moves from the horizontal axis to
    // the vertical one.
    boxed->setOrientation(ZovLayoutOrientationVertical);
    EXPECT_EQ(boxed->orientation(), ZovLayoutOrientationVertical);
    ZovLayoutItem* bar = boxed->splitters()[0];
    expectPolicy(bar->hSizePolicy(), MakeExpandingSizePolicy(0, -1));
    expectPolicy(bar->vSizePolicy(), MakeFixedSizePolicy(11));
    // The splitter's orientation reads 1 once the box is vertical.
    EXPECT_EQ(ZovMainWindowLayoutSplitter::splitterOfItem(*bar)->orientation(), 1);
    // Setting the same orientation again leaves the existing bars as they are.
    boxed->setOrientation(ZovLayoutOrientationVertical); // no change: the bars stay
    expectPolicy(bar->vSizePolicy(), MakeFixedSizePolicy(11));

    // A bar inserted afterwards is made for the new orientation.
    boxed->insertDockArea(ZovDockAreaBoxedLayout::create(), 1);
    expectPolicy(boxed->splitters()[1]->vSizePolicy(), MakeFixedSizePolicy(11));
}

TEST(DockAreaLayout, ACustomPolicyOverridesTheComputedOne)
{
    auto boxed = ZovDockAreaBoxedLayout::create();
    // Without a custom policy the area reports the computed Preferred(0, 0, -1). The custom flag
    // is kept per axis.
    expectPolicy(boxed->hSizePolicy(), MakePreferredSizePolicy(0, 0, -1));
    EXPECT_FALSE(boxed->hasCustomHSizePolicy());
    boxed->setHSizePolicy(MakeFixedSizePolicy(33));
    EXPECT_TRUE(boxed->hasCustomHSizePolicy());
    EXPECT_FALSE(boxed->hasCustomVSizePolicy());
    expectPolicy(boxed->hSizePolicy(), MakeFixedSizePolicy(33));
}

TEST(DockItemLayout, ContentFillsTheDock)
{
    auto dock = ZovDockItemLayout::create();
    // Both the content item and the caption item are parented to the dock itself.
    EXPECT_EQ(dock->contentItem()->parentLayout(), dock.get());
    EXPECT_EQ(dock->captionItem()->parentLayout(), dock.get());
    // This edition shows no caption bar.
    expectPolicy(dock->captionItem()->vSizePolicy(), MakeFixedSizePolicy(0));
    dock->setFrame({0, 0, 300, 200});
    // The caption is 0 high, so the content takes the whole 300 by 200 frame.
    expectRect(dock->contentItem()->frame(), {0, 0, 300, 200});

    dock->contentItem()->setHSizePolicy(MakePreferredSizePolicy(120, 40, 400));
    dock->contentItem()->setVSizePolicy(MakeFixedSizePolicy(90));
    // The content's Preferred(120, 40, 400) shows on the dock as minimum 40 and preferred 120,
    // with the maximum unbounded (-1). The fixed vertical 90 passes through unchanged.
    expectPolicy(dock->hSizePolicy(), {40, -1, 120, ZovSizePolicyPreferred});
    expectPolicy(dock->vSizePolicy(), MakeFixedSizePolicy(90));

    dock->setCaption("Folders");
    EXPECT_EQ(dock->caption(), "Folders");
}

TEST(DockAreaStackedLayout, TwoDocksTwoHundredHigh)
{
    std::vector<std::unique_ptr<ZovDockItemLayout>> docks;
    docks.push_back(ZovDockItemLayout::create());
    docks.push_back(ZovDockItemLayout::create());
    ZovDockItemLayout* first = docks[0].get();
    ZovDockItemLayout* second = docks[1].get();
    auto stacked = ZovDockAreaStackedLayout::createWithDockItems(std::move(docks));
    // In a stacked area, the dock's caption item is reparented to the area and the dock reports
    // the area as parentArea.
    EXPECT_EQ(first->captionItem()->parentLayout(), stacked.get());
    EXPECT_EQ(first->parentArea(), stacked.get());
    EXPECT_TRUE(stacked->tabItem()->isVisible());
    EXPECT_EQ(stacked->currentIndex(), 0);

    // Worked numbers: the 26-high tab bar sits at the bottom (y 174), and the box and the current
    // dock take the remaining 200 - 26 = 174.
    stacked->setFrame({0, 0, 150, 200});
    expectRect(first->captionItem()->frame(), {0, 0, 150, 0}, "caption");
    expectRect(stacked->boxLayout()->frame(), {0, 0, 150, 174}, "box");
    expectRect(stacked->tabItem()->frame(), {0, 174, 150, 26}, "tab bar");
    expectRect(first->frame(), {0, 0, 150, 174}, "current dock");
    EXPECT_TRUE(first->isVisible());
    // Only the current dock is visible.
    EXPECT_FALSE(second->isVisible());
    // The vertical policy has minimum and preferred 26, the tab bar's height, and no maximum.
    expectPolicy(stacked->vSizePolicy(), {26, -1, 26, ZovSizePolicyPreferred});

    stacked->setCurrentIndex(1);
    // Dock visibility is checked after this relayout, which applies the new current index.
    stacked->performRelayout();
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    expectRect(second->frame(), {0, 0, 150, 174});
}

TEST(DockAreaStackedLayout, TheTabBarShowsWithTwoOrMoreDocks)
{
    auto stacked = ZovDockAreaStackedLayout::createWithDockItem(ZovDockItemLayout::create());
    // A single dock leaves the tab bar hidden.
    EXPECT_FALSE(stacked->tabItem()->isVisible()); // the first dock hides it
    stacked->insertDockItem(ZovDockItemLayout::create(), 0);
    EXPECT_TRUE(stacked->tabItem()->isVisible());
    // -1 appends here, giving three docks.
    stacked->insertDockItem(ZovDockItemLayout::create(), -1);
    EXPECT_EQ(stacked->count(), 3);

    stacked->removeDockItem(2);
    EXPECT_TRUE(stacked->tabItem()->isVisible()); // two remain
    stacked->removeDockItem(1);
    EXPECT_FALSE(stacked->tabItem()->isVisible()); // one remains: no tab bar over a single dock
    stacked->setFrame({0, 0, 100, 200});
    // With the tab bar hidden, the box takes the full 200 height.
    expectRect(stacked->boxLayout()->frame(), {0, 0, 100, 200});
    // Only index 0 is left, so 1 is out of range.
    EXPECT_EQ(assertionText([&] { stacked->removeDockItem(1); }), "Index out of range");
}

// When the current dock is the first one and leaves, a neighbour becomes current: the area
// neither raises when asked for its policy nor shows nothing.
TEST(DockAreaStackedLayout, RemovingTheCurrentDockMakesANeighbourCurrent)
{
    std::vector<std::unique_ptr<ZovDockItemLayout>> docks;
    for (int i = 0; i < 3; ++i)
        docks.push_back(ZovDockItemLayout::create());
    ZovDockItemLayout* second = docks[1].get();
    auto stacked = ZovDockAreaStackedLayout::createWithDockItems(std::move(docks));
    ASSERT_EQ(stacked->currentIndex(), 0);

    std::unique_ptr<ZovDockItemLayout> removed = stacked->removeDockItem(0);
    // After the current dock 0 is removed, index 0 still names the current dock, which is now the
    // former second dock.
    EXPECT_EQ(stacked->currentIndex(), 0);
    EXPECT_EQ(stacked->dockItemAtIndex(0), second);
    EXPECT_EQ(removed->parentArea(), nullptr);
    // The removed dock loses its area, and its caption item loses its parent.
    EXPECT_EQ(removed->captionItem()->parentLayout(), nullptr);
    expectPolicy(stacked->vSizePolicy(), {26, -1, 26, ZovSizePolicyPreferred});
    stacked->setFrame({0, 0, 100, 100});
    EXPECT_TRUE(second->isVisible());
    // Worked numbers: 100 high minus the 26 tab bar leaves 74.
    expectRect(second->frame(), {0, 0, 100, 74});

    // The last dock leaving leaves an empty area that still lays out.
    stacked->removeDockItem(0);
    stacked->removeDockItem(0);
    // With no docks left the current index is -1 and the policy falls back to the default.
    EXPECT_EQ(stacked->currentIndex(), -1);
    expectPolicy(stacked->vSizePolicy(), MakePreferredSizePolicy(0, 0, -1));
    stacked->setFrame({0, 0, 100, 50});
    expectRect(stacked->boxLayout()->frame(), {0, 0, 100, 50});

    // A removed dock can go into another area, caption and all.
    auto other = ZovDockAreaStackedLayout::createWithDockItem(std::move(removed));
    // Inserting the dock into another area reparents its caption to that area.
    EXPECT_EQ(other->dockItemAtIndex(0)->captionItem()->parentLayout(), other.get());
}
