/*
 * Provides the base behaviour every layout shares: children in layoutItems_ with a separate list
 * of the visible ones, four margins, a spacing and a dirty flag that climbs toward the root.
 * setFrame stores the frame and relays out at once. The margin helpers wrap an axis policy, or
 * split an axis length, with the two margins of that axis. replaceItemFrom swaps a child in place
 * and hands the old one back, calling a hook every subclass must implement.
 */
#include "UI/Layout/ZovLayout.h"

#include <vector>

#include "Platform/Exception.h"

namespace vistel {

ZovLayout::ZovLayout() = default;

ZovLayout::~ZovLayout()
{
    sendDealloc();
    // The children go without notifications: their parent field is cleared first, so their
    // own destruction does not reach back into this half-destroyed layout.
    const std::vector<ZovLayoutItem*> children = layoutItems_.toVector();
    layoutItems_.clear();
    visibleLayoutItems_.clear();
    for (ZovLayoutItem* child : children)
        child->parentLayout_ = nullptr;
    for (ZovLayoutItem* child : children)
        delete child;
}

namespace {
void checkDirection(std::int32_t direction)
{
    // The four directions 0 to 3 index margins_; anything else raises before the array is touched.
    ZOV_ASSERT(direction >= 0 && direction <= 3, "Invalid direction");
}
} // namespace

float ZovLayout::marginForDirection(std::int32_t direction) const
{
    checkDirection(direction);
    return margins_[static_cast<std::size_t>(direction)].margin;
}

bool ZovLayout::isMarginFixedForDirection(std::int32_t direction) const
{
    checkDirection(direction);
    return margins_[static_cast<std::size_t>(direction)].isFixed;
}

void ZovLayout::updateHasMargins() noexcept
{
    // hasMargins_ records whether any margin is non-zero, which lets the margin helpers return
    // their inputs unchanged. setMarginFixed leaves it alone because it depends only on the
    // values.
    hasMargins_ = false;
    for (const ZovLayoutMargin& m : margins_)
        hasMargins_ = hasMargins_ || m.margin != 0;
}

void ZovLayout::setMargin(float margin, std::int32_t direction)
{
    checkDirection(direction);
    margins_[static_cast<std::size_t>(direction)].margin = margin;
    updateHasMargins();
    setNeedsRelayout();
}

void ZovLayout::setMarginFixed(bool fixed, std::int32_t direction)
{
    checkDirection(direction);
    margins_[static_cast<std::size_t>(direction)].isFixed = fixed;
    setNeedsRelayout();
}

void ZovLayout::setMarginsFixed(bool fixed)
{
    for (ZovLayoutMargin& m : margins_)
        m.isFixed = fixed;
    setNeedsRelayout();
}

void ZovLayout::setMargins(float margin)
{
    for (ZovLayoutMargin& m : margins_)
        m.margin = margin;
    updateHasMargins();
    setNeedsRelayout();
}

void ZovLayout::setSpacing(float spacing)
{
    spacing_ = spacing;
    setNeedsRelayout();
}

void ZovLayout::setNeedsRelayout()
{
    // Stopping at an already marked layout keeps repeated calls cheap. It relies on a marked
    // layout's ancestors having been marked along with it.
    if (needsRelayout_)
        return;
    needsRelayout_ = true;
    if (ZovLayout* parent = parentLayout())
        parent->setNeedsRelayout();
}

void ZovLayout::performRelayout()
{
    if (!needsRelayout_)
        return;
    // The mark is cleared before relayout runs. An invisible layout loses its mark without placing
    // its children, and the delegate hears of it either way.
    needsRelayout_ = false;
    if (isVisible())
        relayout();
    if (relayoutDelegate_)
        relayoutDelegate_->relayouted(*this);
}

void ZovLayout::setFrame(const LayoutRect& frame)
{
    ZovLayoutItem::setFrame(frame);
    frameChanged();
    // Marking first forces performRelayout past its early return, so each setFrame on a visible
    // layout places its children at once.
    setNeedsRelayout();
    performRelayout();
}

ZovLayoutItem* ZovLayout::itemAtPoint(LayoutPoint point)
{
    // The point is in this layout's coordinates, and children are tested in layoutItems_ order, so
    // the first visible hit wins. Frames are half-open: a child at x 10, width 20, takes x 10 but
    // not x 30.
    for (ZovLayoutItem* child : layoutItems_) {
        if (!child->isVisible())
            continue;
        const LayoutRect& f = child->frame();
        if (point.x < f.x || point.x >= f.x + f.width || point.y < f.y || point.y >= f.y + f.height)
            continue;
        if (ZovLayout* layout = child->asLayout())
            return layout->itemAtPoint({point.x - f.x, point.y - f.y});
        return child;
    }
    return nullptr;
}

std::unique_ptr<ZovLayoutItem> ZovLayout::replaceItemFrom(ZovLayoutItem* oldItem, std::unique_ptr<ZovLayoutItem> newItem)
{
    const std::int32_t index = layoutItems_.indexOfObject(oldItem);
    ZOV_ASSERT(oldItem && index != ZovArrayBase::NotFound, "No such item in layout");
    ZOV_ASSERT(newItem && !newItem->parentLayout(), "No such item in layout");

    if (oldItem->isVisible())
        visibleLayoutItems_.removeObject(oldItem);
    oldItem->parentLayout_ = nullptr;
    if (oldItem->delegate())
        oldItem->delegate()->reparented(*oldItem);
    oldItem->sendRootChange();

    ZovLayoutItem* added = newItem.release();
    if (added->isVisible())
        visibleLayoutItems_.addObject(added);
    layoutItems_.replaceObject(added, index);
    added->parentLayout_ = this;
    if (added->delegate())
        added->delegate()->reparented(*added);
    added->sendRootChange();

    // The caller owns the old item from here on. The subclass hook runs after both items are in
    // their final state.
    std::unique_ptr<ZovLayoutItem> old(oldItem);
    childItemReplacedFrom(*oldItem, *added);
    setNeedsRelayout();
    return old;
}

void ZovLayout::childItemAdded(ZovLayoutItem&) { }

void ZovLayout::childItemRemoved(ZovLayoutItem&) { }

void ZovLayout::childItemReplacedFrom(ZovLayoutItem&, ZovLayoutItem&)
{
    ZOV_RAISE("Must be reimplemented by all subclasses");
}

ZovSizePolicy ZovLayout::sizePolicyWithMargins(const ZovSizePolicy& inner, std::int32_t start) const
{
    if (!hasMargins_)
        return inner;
    auto marginPolicy = [](const ZovLayoutMargin& m) {
        // start and start + 1 are the two margins of one axis, placed before and after the inner
        // policy.
        return m.isFixed ? MakeFixedSizePolicy(m.margin) : MakePreferredSizePolicy(m.margin, 0, -1);
    };
    const ZovSizePolicy parts[] = {marginPolicy(margins_[static_cast<std::size_t>(start)]), inner,
                                   marginPolicy(margins_[static_cast<std::size_t>(start + 1)])};
    return CombineSizePoliciesAlong(parts);
}

ZovSpacePair ZovLayout::sizeWithMargins(float length, const ZovSizePolicy& inner, std::int32_t start) const
{
    // Without margins, the inner part starts at 0 and takes the whole length.
    if (!hasMargins_)
        return {0, length};
    // A margin that is not fixed never grows beyond its value but yields when space is short.
    auto marginPolicy = [](const ZovLayoutMargin& m) {
        return m.isFixed ? MakeFixedSizePolicy(m.margin) : MakePreferredSizePolicy(m.margin, 0, m.margin);
    };
    const ZovSizePolicy parts[] = {marginPolicy(margins_[static_cast<std::size_t>(start)]), inner,
                                   marginPolicy(margins_[static_cast<std::size_t>(start + 1)])};
    ZovSpacePair pairs[3];
    DistributeSpace(length, parts, pairs);
    // Only the inner slot is returned. With both margins fixed at 5 and a length of 100, the inner
    // part starts at 5 and is sized within the remaining 90 by its policy.
    return pairs[1];
}

ZovSizePolicy ZovLayout::hSizePolicyWithMargins(const ZovSizePolicy& inner) const
{
    return sizePolicyWithMargins(inner, ZovLayoutDirectionLeft);
}

ZovSizePolicy ZovLayout::vSizePolicyWithMargins(const ZovSizePolicy& inner) const
{
    return sizePolicyWithMargins(inner, ZovLayoutDirectionTop);
}

ZovSpacePair ZovLayout::hSizeWithMargins(float length, const ZovSizePolicy& inner) const
{
    return sizeWithMargins(length, inner, ZovLayoutDirectionLeft);
}

ZovSpacePair ZovLayout::vSizeWithMargins(float length, const ZovSizePolicy& inner) const
{
    return sizeWithMargins(length, inner, ZovLayoutDirectionTop);
}

std::string ZovLayout::description() const
{
    std::string text = ZovLayoutItem::description();
    text += " SPACING(" + LayoutFloatText(spacing_) + ")";
    text += " SUB_ITEMS[" + std::to_string(layoutItems_.count()) + "](";
    // Each child adds its own description on a new line, so nested layouts print their children in
    // turn.
    for (const ZovLayoutItem* child : layoutItems_)
        text += "\n" + child->description();
    text += "\n)";
    return text;
}

} // namespace vistel
