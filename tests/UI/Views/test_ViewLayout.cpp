// Layout trees bound to widgets: frames, policies from controls, visibility, re-rooting,
// bindings and their ends, destroy handlers and the registries.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <vector>

#include "Platform/Exception.h"
#include "UI/Layout/ZovBoxLayout.h"
#include "UI/Views/ZovViewLayout.h"

using namespace vistel;

namespace {

// Records that an item went away.
struct DeallocSpy : ZovLayoutItemDelegate {
    // Counts calls to dealloc, so a test can tell whether a layout it flagged was destroyed: 0
    // while a binding still owns it, 1 once its binding has ended.
    int deallocs = 0;
    void dealloc(ZovLayoutItem&) override { ++deallocs; }
};

// Snapshot of the three global registry counts, taken when constructed; a snapshot from before a
// test compared with a fresh one afterwards shows whether the test left any binding, bound view or
// destroy handler behind.
struct Registries {
    std::size_t bindings = ZovViewLayout::bindingCount();
    std::size_t views = ZovViewLayoutItem::boundViewCount();
    std::size_t handlers = ZovViewDestroyHandler::registeredViewCount();
    bool operator==(const Registries&) const = default;
};

// The host sits at (20, 30), but the root layout's frame starts at (0, 0) in the host's own
// coordinates; a later resize of the host reaches the frame without any relayout call.
TEST(ZovViewLayout, TheRootFollowsTheHostsSizeNotItsPosition)
{
    QWidget parent;
    auto* host = new QWidget(&parent);
    View::setFrame(host, {20, 30, 300, 200});
    auto box = ZovBoxLayout::createVertical();
    ZovBoxLayout* raw = box.get();
    ZovViewLayout::attachLayout(std::move(box), host);
    EXPECT_EQ(raw->frame(), (LayoutRect {0, 0, 300, 200}));
    EXPECT_EQ(ZovViewLayout::findLayoutForView(host), raw);
    EXPECT_EQ(ZovViewLayout::findViewForLayout(raw), host);
    View::setFrame(host, {20, 30, 320, 210});
    EXPECT_EQ(raw->frame(), (LayoutRect {0, 0, 320, 210}));
}

TEST(ZovViewLayout, ViewsGoToTheirItemsFramesAtOnceAndFollowVisibility)
{
    QWidget host;
    host.resize(200, 200);
    auto box = ZovBoxLayout::createVertical();
    box->setMargins(10);
    auto* label = new QWidget; // no superview yet: placed when the layout is attached
    auto owned = ZovViewLayoutItem::createLayoutItemForView(label, MakeFixedSizePolicy(50), MakeFixedSizePolicy(20));
    ZovLayoutItem* item = owned.get();
    box->addItem(std::move(owned));
    // The expanding spacer takes all the leftover height, so the fixed 20-high label stays at the
    // top margin.
    box->addItem(ZovLayoutItem::createVerticalSpacer(MakeExpandingSizePolicy(0, -1)));
    ZovViewLayout::attachLayout(std::move(box), &host);
    EXPECT_EQ(label->parentWidget(), &host);
    // Top-down as the layout has it (a fixed width is centred across the column).
    EXPECT_EQ(item->calculateAbsoluteFrame(), (LayoutRect {75, 10, 50, 20}));
    // The widget already has this geometry on attachment, before any explicit relayout.
    EXPECT_EQ(label->geometry(), QRect(75, 10, 50, 20));
    item->setVisible(false);
    EXPECT_TRUE(View::isHidden(label));
    item->setVisible(true);
    EXPECT_FALSE(View::isHidden(label));
}

TEST(ZovViewLayoutItem, ControlsAnswerTheirSizeHintInsideTheirOwnLimits)
{
    QPushButton button("A rather long button title");
    const float hint = static_cast<float>(button.sizeHint().width());
    struct Case { ZovSizePolicy own; float preferred; };
    // Each case sets the item's own policy, and the hint is clamped into it: no limits give the
    // hint; a max of 40 caps it at 40; a min of hint + 30 raises it to that; an expanding policy
    // without limits gives the hint. Min, max and policy pass through unchanged.
    const Case cases[] {
        {MakePreferredSizePolicy(0, 0, -1), hint},
        {MakePreferredSizePolicy(0, 0, 40), 40},
        {MakePreferredSizePolicy(0, hint + 30, -1), hint + 30},
        {MakeExpandingSizePolicy(0, -1), hint},
    };
    auto item = ZovViewLayoutItem::createLayoutItemForView(&button);
    for (const Case& c : cases) {
        item->setHSizePolicy(c.own);
        const ZovSizePolicy answer = item->hSizePolicy();
        EXPECT_EQ(answer.preferredSize, c.preferred);
        EXPECT_EQ(answer.minSize, c.own.minSize);
        EXPECT_EQ(answer.maxSize, c.own.maxSize);
        EXPECT_EQ(answer.policy, c.own.policy);
    }
    // A plain widget has no answer of its own.
    QWidget plain;
    // A plain QWidget's item returns exactly the policy it was given and reports ZovNoBaseLine.
    auto plainItem = ZovViewLayoutItem::createLayoutItemForView(&plain, MakeFixedSizePolicy(7), MakeFixedSizePolicy(8));
    EXPECT_EQ(plainItem->hSizePolicy(), MakeFixedSizePolicy(7));
    EXPECT_EQ(plainItem->hBaseLine(), ZovNoBaseLine);
}

TEST(ZovViewLayout, NestedBoxesKeepNeighboursOnSharedEdgesWhileResized)
{
    QWidget host;
    host.resize(400, 120);
    auto outer = ZovBoxLayout::createVertical();
    // A fractional spacing puts the row edges at non-integer positions, so the geometry check
    // below has to compare against the pixel-rounded frame.
    outer->setSpacing(3.3f);
    std::vector<QWidget*> widgets;
    for (int row = 0; row < 3; ++row) {
        auto line = ZovBoxLayout::createHorizontal();
        line->setSpacing(0);
        for (int column = 0; column < 3; ++column) {
            // Alternates line edits and buttons, so neighbouring cells have controls with
            // different size hints.
            QWidget* widget = (row + column) % 2 ? static_cast<QWidget*>(new QLineEdit) : new QPushButton("OK");
            widgets.push_back(widget);
            line->addItem(ZovViewLayoutItem::createLayoutItemForView(widget, MakeExpandingSizePolicy(0, -1),
                                                                     MakePreferredSizePolicy(0, 0, -1)));
        }
        outer->addItem(std::unique_ptr<ZovLayoutItem>(std::move(line)));
    }
    ZovViewLayout::attachLayout(std::move(outer), &host);
    // At 457, three equal columns would each be about 152.33 wide, so rounding must still leave no
    // gap or overlap between neighbours.
    for (int width : {400, 600, 457}) {
        SCOPED_TRACE(width);
        View::setFrame(&host, {0, 0, static_cast<double>(width), 120});
        for (QWidget* widget : widgets) {
            const ZovLayoutItem* item = ZovViewLayoutItem::findLayoutItemForView(widget);
            ASSERT_NE(item, nullptr);
            // Each widget's geometry is the pixel rounding of its item's absolute frame, read
            // through the view-to-item registry.
            EXPECT_EQ(widget->geometry(), View::pixelRect(toQRectF(item->calculateAbsoluteFrame())));
        }
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(widgets[row * 3]->geometry().left(), 0);
            EXPECT_EQ(widgets[row * 3]->geometry().right() + 1, widgets[row * 3 + 1]->geometry().left());
            EXPECT_EQ(widgets[row * 3 + 1]->geometry().right() + 1, widgets[row * 3 + 2]->geometry().left());
            // QRect::right() is left + width - 1, hence the + 1 on each edge that is compared.
            EXPECT_EQ(widgets[row * 3 + 2]->geometry().right() + 1, width);
        }
    }
}

TEST(ZovViewLayout, OneLiveBindingPerViewAndDetachingEndsIt)
{
    const Registries before;
    QWidget host;
    host.resize(100, 100);
    DeallocSpy spy;
    auto box = ZovBoxLayout::createVertical();
    ZovBoxLayout* raw = box.get();
    raw->setDelegate(&spy);
    ZovViewLayout::attachLayout(std::move(box), &host);
    // Attached again: still one binding, still owned.
    ZovViewLayout::attachLayout(*raw, &host);
    EXPECT_EQ(ZovViewLayout::bindingCount(), before.bindings + 1);
    EXPECT_EQ(spy.deallocs, 0);
    // Detaching ends frame-following and hands the owned layout back.
    std::unique_ptr<ZovLayout> back = ZovViewLayout::detachLayoutFromView(&host);
    EXPECT_EQ(back.get(), raw);
    EXPECT_EQ(ZovViewLayout::findLayoutForView(&host), nullptr);
    EXPECT_EQ(ZovViewLayout::findViewForLayout(raw), nullptr);
    host.resize(150, 150);
    EXPECT_EQ(raw->frame().width, 100);
    // A flagged layout dies with its binding when another one takes the view.
    ZovViewLayout::attachLayout(std::move(back), &host);
    ZovViewLayout::attachLayout(ZovBoxLayout::createHorizontal(), &host);
    EXPECT_EQ(spy.deallocs, 1);
    EXPECT_EQ(ZovViewLayout::bindingCount(), before.bindings + 1);
}

// Leaving the inner scope destroys the host together with its four child buttons; every registry
// must return to its starting count, and the owned box is deallocated exactly once.
TEST(ZovViewLayout, DeletingTheHostEmptiesTheRegistries)
{
    const Registries before;
    DeallocSpy spy;
    {
        QWidget host;
        host.resize(300, 100);
        auto box = ZovBoxLayout::createHorizontal();
        box->setDelegate(&spy);
        for (int i = 0; i < 4; ++i)
            box->addItem(ZovViewLayoutItem::createLayoutItemForView(new QPushButton("x")));
        ZovViewLayout::attachLayout(std::move(box), &host);
        // While the host lives, at least one of the three counts differs from the snapshot.
        EXPECT_NE(Registries(), before);
    }
    EXPECT_EQ(spy.deallocs, 1);
    EXPECT_EQ(Registries(), before);
}

// The view dies before the item; the item then has no view and no delegate, and setting its frame
// afterwards does not throw.
TEST(ZovViewLayoutItem, ADestroyedViewLeavesItsItemWithoutView)
{
    auto item = ZovLayoutItem::create();
    {
        QWidget view;
        ZovViewLayoutItem::attachView(&view, *item);
        EXPECT_EQ(ZovViewLayoutItem::findLayoutItemForView(&view), item.get());
    }
    EXPECT_EQ(ZovViewLayoutItem::viewOfItem(*item), nullptr);
    EXPECT_EQ(item->delegate(), nullptr);
    item->setFrame({0, 0, 10, 10}); // nothing to place, no assertion
}

TEST(ZovViewLayoutItem, ItemsJoiningABoundTreeBringTheirViewsAlong)
{
    QWidget host;
    host.resize(200, 100);
    auto box = ZovBoxLayout::createHorizontal();
    ZovBoxLayout* raw = box.get();
    ZovViewLayout::attachLayout(std::move(box), &host);
    QWidget* view = new QWidget;
    // Adding an item to a tree that is already bound reparents its view to the host at once.
    raw->addItem(ZovViewLayoutItem::createLayoutItemForView(view));
    EXPECT_EQ(view->parentWidget(), &host);
    // The only item in the horizontal box fills the whole 200 x 100 host.
    raw->performRelayout();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 200, 100));
    // Taken out of the tree: the view leaves the host and is not left as a window.
    std::unique_ptr<ZovLayoutItem> item = raw->removeItemAtIndex(0);
    EXPECT_FALSE(View::hasSuperview(view));
    EXPECT_FALSE(view->isWindow());
    // Deleting the view after it was removed still clears the link from the removed item.
    delete view;
    EXPECT_EQ(ZovViewLayoutItem::viewOfItem(*item), nullptr);
}

// Three handlers watch one view: the first is reset inside its own callback, and the third is
// reset before the view dies, so only two callbacks run.
TEST(ZovViewDestroyHandler, BothObserversHearOfTheEndOnce)
{
    const Registries before;
    int calls = 0;
    std::unique_ptr<ZovViewDestroyHandler> first;
    std::unique_ptr<ZovViewDestroyHandler> second;
    std::unique_ptr<ZovViewDestroyHandler> dropped;
    {
        QWidget view;
        first = ZovViewDestroyHandler::create(&view, [&](ZovViewDestroyHandler& h) {
            ++calls;
            EXPECT_EQ(&h, first.get());
            // Resetting the handler from inside its own callback must neither crash nor stop the
            // second handler from being called.
            first.reset(); // dropped in its own callback
        });
        second = ZovViewDestroyHandler::create(&view, [&](ZovViewDestroyHandler&) { ++calls; });
        dropped = ZovViewDestroyHandler::create(&view, [&](ZovViewDestroyHandler&) { ADD_FAILURE(); });
        dropped.reset();
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(first, nullptr);
    // A handler that outlives its view reports no view; the registries are back at the start only
    // once it is reset too.
    EXPECT_EQ(second->view(), nullptr);
    second.reset();
    EXPECT_EQ(Registries(), before);
}

TEST(ZovViewLayoutItem, ViewOperationsOnAnItemWithoutViewAssert)
{
    auto item = ZovLayoutItem::create();
    item->setDelegate(&ZovViewLayoutItem::shared());
    // With the shared view delegate but no attached view, frameChanged throws Exception instead of
    // placing anything.
    EXPECT_THROW(ZovViewLayoutItem::shared().frameChanged(*item), Exception);
    item->setDelegate(nullptr);
}

} // namespace
