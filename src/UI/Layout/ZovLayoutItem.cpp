/*
 * Implements the node of the layout tree. attach, detach and setParentLayout move an item between
 * owners and keep the parent's two child lists in step: layoutItems_ holds every child, and
 * visibleLayoutItems_ holds exactly the visible ones. Policy and baseline queries let the delegate
 * answer first and fall back to the item's own values. Coordinate conversions add up frame origins
 * along the parent chain. Changes only mark the parent for relayout, and destruction tells the
 * delegate once and unhooks the item from a parent that is still set.
 */
#include "UI/Layout/ZovLayoutItem.h"

#include <cinttypes>
#include <cstdio>

#include "Platform/Exception.h"
#include "UI/Layout/ZovLayout.h"

namespace vistel {

std::string LayoutPointerText(const void* pointer)
{
    char text[32];
    // The pointer is zero-padded to 16 hex digits after "0x", so descriptions line up.
    std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

std::string LayoutFloatText(float value)
{
    char text[64];
    // Rounds to a whole number with no decimals, so 12.6 prints as "13" and -0.4 as "-0".
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    return text;
}

// The arguments of MakePreferredSizePolicy are preferred, minimum and maximum (compare
// vSizePolicy), so both axes start with preferred 0, minimum 0 and maximum -1.
ZovLayoutItem::ZovLayoutItem()
    : hpolicy_(MakePreferredSizePolicy(0, 0, -1))
    , vpolicy_(MakePreferredSizePolicy(0, 0, -1))
{
}

std::unique_ptr<ZovLayoutItem> ZovLayoutItem::create()
{
    return std::unique_ptr<ZovLayoutItem>(new ZovLayoutItem());
}

ZovLayoutItem* ZovLayoutItem::createWithParentLayout(ZovLayout& parent)
{
    // attach releases the unique_ptr before setting the parent, so from then on the parent layout
    // is the only owner.
    return attach(create(), parent);
}

std::unique_ptr<ZovLayoutItem> ZovLayoutItem::createHorizontalSpacer(const ZovSizePolicy& policy)
{
    auto item = create();
    item->hpolicy_ = policy;
    item->vpolicy_ = MakeFixedSizePolicy(0);
    return item;
}

std::unique_ptr<ZovLayoutItem> ZovLayoutItem::createVerticalSpacer(const ZovSizePolicy& policy)
{
    auto item = create();
    item->vpolicy_ = policy;
    item->hpolicy_ = MakeFixedSizePolicy(0);
    return item;
}

std::unique_ptr<ZovLayoutItem> ZovLayoutItem::detach()
{
    // A parentless item already belongs to a unique_ptr somewhere: a second one would free it twice.
    ZOV_ASSERT(parentLayout_ != nullptr, "No such item in layout");
    // This removes the item from both parent lists and marks the old parent before the caller
    // receives ownership.
    setParentLayout(nullptr);
    return std::unique_ptr<ZovLayoutItem>(this);
}

ZovLayoutItem::~ZovLayoutItem()
{
    // The delegate hears about the destruction before the item leaves its parent, while
    // parentLayout() still answers it.
    sendDealloc();
    // Only an item deleted while it still has a parent gets here with one (a layout clears
    // the parent of each child before destroying it): leave the parent consistent.
    if (ZovLayout* parent = parentLayout_) {
        parentLayout_ = nullptr;
        parent->childItemRemoved(*this);
        // Both removals are guarded because an invisible child is in layoutItems_ only.
        if (parent->layoutItems_.containsObject(this))
            parent->layoutItems_.removeObject(this);
        if (parent->visibleLayoutItems_.containsObject(this))
            parent->visibleLayoutItems_.removeObject(this);
    }
}

void ZovLayoutItem::sendDealloc()
{
    // Layouts call this at the start of their own destruction and the base destructor calls it
    // again; the flag makes the delegate hear it only once.
    if (deallocSent_)
        return;
    deallocSent_ = true;
    if (delegate_)
        delegate_->dealloc(*this);
}

ZovSizePolicy ZovLayoutItem::hSizePolicy()
{
    if (delegate_) {
        const ZovSizePolicy answer = delegate_->hSizePolicyRequested(*this);
        // A kind-0 answer means the delegate has no opinion, so the own policy is used.
        if (answer.policy != ZovSizePolicyNull)
            return answer;
    }
    return hpolicy_;
}

ZovSizePolicy ZovLayoutItem::vSizePolicy()
{
    if (delegate_) {
        const ZovSizePolicy answer = delegate_->vSizePolicyRequested(*this);
        if (answer.policy != ZovSizePolicyNull)
            return answer;
    }
    if (heightForWidthFactor_ == -1)
        return vpolicy_;
    // Height for width follows the own horizontal policy, not the delegate's.
    const float f = heightForWidthFactor_;
    // Example: factor 0.5, width 200, own horizontal minimum 100 and maximum 400 give preferred
    // 100, minimum 50 and maximum 200. An unbounded horizontal maximum stays unbounded.
    const float maxSize = hpolicy_.isUnbounded() ? ZovSizeUnbounded : f * hpolicy_.maxSize;
    return MakePreferredSizePolicy(f * frame_.width, f * hpolicy_.minSize, maxSize);
}

void ZovLayoutItem::setHSizePolicy(const ZovSizePolicy& policy)
{
    hpolicy_ = policy;
    // Only the parent is marked; the new policy takes effect when the root's owner runs
    // performRelayout.
    if (parentLayout_)
        parentLayout_->setNeedsRelayout();
}

void ZovLayoutItem::setVSizePolicy(const ZovSizePolicy& policy)
{
    vpolicy_ = policy;
    if (parentLayout_)
        parentLayout_->setNeedsRelayout();
}

void ZovLayoutItem::exchangeSizePolicies() noexcept
{
    // Nothing is marked here; a caller that needs a new layout must mark the parent itself.
    std::swap(hpolicy_, vpolicy_);
}

float ZovLayoutItem::hBaseLine()
{
    return delegate_ ? delegate_->hBaseLineRequested(*this) : ZovNoBaseLine;
}

float ZovLayoutItem::vBaseLine()
{
    return delegate_ ? delegate_->vBaseLineRequested(*this) : ZovNoBaseLine;
}

void ZovLayoutItem::setFrame(const LayoutRect& frame)
{
    // There is no equality check, so the delegate is told on every call.
    frame_ = frame;
    if (delegate_)
        delegate_->frameChanged(*this);
}

LayoutRect ZovLayoutItem::calculateAbsoluteFrame() const noexcept
{
    LayoutRect result = frame_;
    // Example: an item at (10,5) in a parent at (100,50) whose parent, the root, is at (0,0) gets
    // an absolute origin of (110,55) and keeps its own width and height.
    for (const ZovLayoutItem* ancestor = parentLayout_; ancestor; ancestor = ancestor->parentLayout_) {
        result.x += ancestor->frame_.x;
        result.y += ancestor->frame_.y;
    }
    return result;
}

void ZovLayoutItem::setVisible(bool visible)
{
    // The early return keeps a repeated call from adding the item to visibleLayoutItems_ twice.
    if (visible == isVisible_)
        return;
    isVisible_ = visible;
    if (ZovLayout* parent = parentLayout_) {
        parent->setNeedsRelayout();
        // The item is appended, so visibleLayoutItems_ is ordered by when children became visible,
        // not by layoutItems_ order.
        if (visible)
            parent->visibleLayoutItems_.addObject(this);
        else
            parent->visibleLayoutItems_.removeObject(this);
    }
    if (delegate_)
        delegate_->visibilityChanged(*this);
}

bool ZovLayoutItem::isVisibleTo(const ZovLayout* layout) const
{
    bool visible = true;
    // The walk checks for `layout` before reading a flag, so the flag of `layout` itself is never
    // counted. Example: a visible item whose parent is hidden and whose grandparent is `layout`
    // answers false.
    for (const ZovLayoutItem* item = this; item; item = item->parentLayout_) {
        if (item == layout)
            return visible;
        visible = visible && item->isVisible_;
    }
    // This is reached only when the walk passes the root without meeting `layout`.
    ZOV_RAISE("Given layout is not in layout chain");
}

namespace {
// The sum of the frame origins of `item` and of its ancestors below `stop` (up to and including
// the root when `stop` is not an ancestor).
LayoutPoint originsBelow(const ZovLayoutItem* item, const ZovLayoutItem* stop) noexcept
{
    LayoutPoint sum;
    // With a null or unrelated `stop`, the sum runs up to and including the root.
    for (; item && item != stop; item = item->parentLayout()) {
        sum.x += item->frame().x;
        sum.y += item->frame().y;
    }
    return sum;
}
} // namespace

LayoutPoint ZovLayoutItem::convertPointTo(LayoutPoint point, const ZovLayoutItem* item) const noexcept
{
    // Example: an item at (10,5) inside a child at (100,50) of `item` maps the point (1,1) to
    // (111,56); convertPointFrom subtracts the same sum.
    const LayoutPoint d = originsBelow(this, item);
    return {point.x + d.x, point.y + d.y};
}

LayoutRect ZovLayoutItem::convertRectTo(LayoutRect rect, const ZovLayoutItem* item) const noexcept
{
    const LayoutPoint d = originsBelow(this, item);
    return rect.offsetBy(d.x, d.y);
}

LayoutPoint ZovLayoutItem::convertPointFrom(LayoutPoint point, const ZovLayoutItem* item) const noexcept
{
    const LayoutPoint d = originsBelow(this, item);
    return {point.x - d.x, point.y - d.y};
}

LayoutRect ZovLayoutItem::convertRectFrom(LayoutRect rect, const ZovLayoutItem* item) const noexcept
{
    const LayoutPoint d = originsBelow(this, item);
    return rect.offsetBy(-d.x, -d.y);
}

void ZovLayoutItem::calculateSizes(LayoutSize* minSize, LayoutSize* maxSize, LayoutSize* preferredSize)
{
    const ZovSizePolicy h = hSizePolicy();
    const ZovSizePolicy v = vSizePolicy();
    // An unbounded maximum is reported as ZovNoBaseLine, which is the largest float.
    auto reportedMax = [](const ZovSizePolicy& p) { return p.isUnbounded() ? ZovNoBaseLine : p.maxSize; };
    if (minSize)
        *minSize = {h.minSize, v.minSize};
    if (maxSize)
        *maxSize = {reportedMax(h), reportedMax(v)};
    if (preferredSize)
        *preferredSize = {h.preferredSize, v.preferredSize};
}

const Value& ZovLayoutItem::customProperty(std::string_view key) const noexcept
{
    return customProperties_.get(key);
}

void ZovLayoutItem::setCustomProperty(Value value, const std::string& key)
{
    if (value.isNull()) {
        customProperties_.remove(key);
        return;
    }
    customProperties_.set(key, std::move(value));
}

void ZovLayoutItem::setParentLayout(ZovLayout* parent)
{
    // A layout inside itself would make every walk to the root endless.
    for (const ZovLayoutItem* ancestor = parent; ancestor; ancestor = ancestor->parentLayout_)
        ZOV_ASSERT(ancestor != this, "Layout cannot contain itself");
    if (ZovLayout* old = parentLayout_) {
        old->setNeedsRelayout();
        old->childItemRemoved(*this);
        old->layoutItems_.removeObject(this);
        // The item is removed from the visible list only when it is visible, matching the rule
        // that the visible list holds exactly the visible children.
        if (isVisible_)
            old->visibleLayoutItems_.removeObject(this);
    }
    parentLayout_ = parent;
    if (parent) {
        parent->layoutItems_.addObject(this);
        if (isVisible_)
            parent->visibleLayoutItems_.addObject(this);
        // The hook runs after both lists hold the item, so the subclass sees it as a child.
        parent->childItemAdded(*this);
        parent->setNeedsRelayout();
    }
    if (delegate_)
        delegate_->reparented(*this);
    // The whole subtree hears about the root change, because the root of every descendant may have
    // changed too.
    sendRootChange();
}

void ZovLayoutItem::sendRootChange()
{
    if (delegate_)
        delegate_->rootLayoutReparented(*this);
    if (ZovLayout* layout = asLayout())
        for (ZovLayoutItem* child : layout->layoutItems_.toVector())
            child->sendRootChange();
}

ZovLayout* ZovLayoutItem::topLevelLayout() noexcept
{
    // A parentless plain item answers null through asLayout().
    if (!parentLayout_)
        return asLayout();
    ZovLayout* top = parentLayout_;
    while (top->parentLayout_)
        top = top->parentLayout_;
    return top;
}

std::string ZovLayoutItem::description() const
{
    auto policyText = [](const ZovSizePolicy& p) {
        return LayoutFloatText(p.minSize) + "," + LayoutFloatText(p.maxSize) + ","
            + LayoutFloatText(p.preferredSize) + "," + std::string(SizePolicyKindName(p.policy));
    };
    std::string text = "[" + std::string(className()) + " " + LayoutPointerText(this) + "]";
    // The vertical policy is printed before the horizontal one.
    text += "V(" + policyText(vpolicy_) + ")";
    text += " H(" + policyText(hpolicy_) + ")";
    text += " HV=" + LayoutFloatText(heightForWidthFactor_);
    text += isVisible_ ? " VISIBLE" : " INVISIBLE";
    text += " FRAME(" + LayoutFloatText(frame_.x) + "," + LayoutFloatText(frame_.y) + ","
        + LayoutFloatText(frame_.width) + "," + LayoutFloatText(frame_.height) + ")";
    text += " CUSTOM(" + customProperties_.description() + ")";
    text += " PARENT(" + LayoutPointerText(parentLayout_) + ")";
    return text;
}

} // namespace vistel
