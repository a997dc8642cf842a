/*
 * Arranges a main window as a grid of three columns and three rows: a central content item
 * surrounded by four dock areas. Each dock area sits in a box next to its splitter bar, and each
 * corner cell is given to one of the two areas that touch it. The constructor builds the content
 * item and the four boxes once. Each box stays hidden until its area holds something;
 * dockAreaLayoutChanged tracks this and relays out at once. gridPolicy combines the box, side and
 * content policies into the window's own policies, while relayout cuts the frame into columns and
 * rows and gives each box its edge cell plus the corners it owns. Dragging a splitter (moveAt)
 * rewrites the preferred sizes of dock areas and relays out from the root.
 */
#include "UI/Layout/ZovMainWindowLayout.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Platform/Exception.h"

namespace vistel {

namespace {

void checkPosition(std::int32_t position)
{
    // A position indexes the four-entry dockAreas_ array, so only 0 to 3 are allowed.
    ZOV_ASSERT(position >= 0 && position <= 3, "Invalid dock area position");
}

ZovSizePolicy policyOnAxis(ZovLayoutItem& item, bool horizontal)
{
    return horizontal ? item.hSizePolicy() : item.vSizePolicy();
}

void setPolicyOnAxis(ZovLayoutItem& item, bool horizontal, const ZovSizePolicy& policy)
{
    if (horizontal)
        item.setHSizePolicy(policy);
    else
        item.setVSizePolicy(policy);
}

float sizeOnAxis(const ZovLayoutItem& item, bool horizontal)
{
    return horizontal ? item.frame().width : item.frame().height;
}

} // namespace

// ---- ZovMainWindowLayoutSplitter ----

Ref<ZovMainWindowLayoutSplitter> ZovMainWindowLayoutSplitter::create(ZovLayoutItem* item, ZovDockAreaLayout* dockArea)
{
    return Ref<ZovMainWindowLayoutSplitter>::adopt(new ZovMainWindowLayoutSplitter(item, dockArea));
}

ZovMainWindowLayoutSplitter* ZovMainWindowLayoutSplitter::splitterOfItem(const ZovLayoutItem& item)
{
    return item.customProperty(ZovLayoutItemMainWindowLayoutSplitterKey).toObject<ZovMainWindowLayoutSplitter>().get();
}

std::int32_t ZovMainWindowLayoutSplitter::orientation() const
{
    // MakeMainWindowSplitterItem gives a horizontal-orientation bar a fixed horizontal policy, so
    // that case answers 0. Any other policy, or a missing item, answers 1.
    return item_ && item_->ownHSizePolicy().policy == ZovSizePolicyFixed ? 0 : 1;
}

void ZovMainWindowLayoutSplitter::moveAt(LayoutPoint point)
{
    if (!item_ || !dockArea_)
        return;
    const bool horizontal = orientation() == 0;
    // The drag distance is taken from pressedPoint_ along the axis the bar moves on: x for
    // orientation 0, y otherwise.
    const float delta = horizontal ? point.x - pressedPoint_.x : point.y - pressedPoint_.y;

    if (dockArea_->isTopLevel()) {
        // A bar of the main window: the area beside it grows or shrinks, and the area across the
        // centre keeps its size.
        const ZovSizePolicy p = policyOnAxis(*dockArea_, horizontal);
        const float s = sizeOnAxis(*dockArea_, horizontal);
        const bool leadingArea = dockAreaPosition_ == ZovDockAreaPositionLeft || dockAreaPosition_ == ZovDockAreaPositionTop;
        // Example: for a left or top area of size 200, a delta of +30 grows it to 230, capped at
        // its maximum. The same delta on a right or bottom area shrinks it to 170, but not below
        // its minimum.
        const bool grows = (delta >= 0) == leadingArea;
        float n;
        if (grows) {
            n = s + std::abs(delta);
            if (!p.isUnbounded())
                n = std::min(n, p.maxSize);
        } else {
            n = std::max(p.minSize, s - std::abs(delta));
        }
        // The minimum and maximum are kept; only the preferred size changes, and the kind becomes
        // Preferred.
        setPolicyOnAxis(*dockArea_, horizontal, {p.minSize, p.maxSize, n, ZovSizePolicyPreferred});
        if (mainWindowLayout_ && dockAreaPosition_ >= 0 && dockAreaPosition_ <= 3) {
            // Flipping the low bit pairs position 0 with 1 and 2 with 3. That area gets its
            // current size as its preferred size, so it does not absorb the change.
            ZovDockAreaLayout* opposite = mainWindowLayout_->dockAreaForPosition(dockAreaPosition_ ^ 1);
            ZovSizePolicy q = policyOnAxis(*opposite, horizontal);
            q.preferredSize = sizeOnAxis(*opposite, horizontal);
            setPolicyOnAxis(*opposite, horizontal, q);
        }
    } else {
        // A bar between two areas of a boxed area: what one gains the other loses, within both
        // areas' bounds; every other area keeps its size.
        ZovDockAreaBoxedLayout* parent = dockArea_->parentDockAreaLayout();
        const std::int32_t index = parent->dockAreas().indexOfObject(dockArea_);
        // The bar belongs to dockArea_ and resizes it against the area before it, so the first
        // area (or one that is not found) has nothing to trade with.
        if (index == ZovArrayBase::NotFound || index < 1)
            return;
        ZovDockAreaLayout* a = parent->dockAreas().objectAtIndex(index - 1);
        ZovDockAreaLayout* b = dockArea_;
        const float sa = sizeOnAxis(*a, horizontal);
        const float sb = sizeOnAxis(*b, horizontal);
        ZovSizePolicy pa = policyOnAxis(*a, horizontal);
        ZovSizePolicy pb = policyOnAxis(*b, horizontal);
        // t is what `a` gains and `b` loses, so the total stays constant. Example: sizes 100 and
        // 100, a.min 60, b.max 120, delta -50: t = max(-40,-50) = -40, then b's cap of 120 gives t
        // = -20, so a becomes 80 and b 120. With delta +50, an unbounded a and b.min 70, t becomes
        // 30, so a becomes 130 and b 70.
        float t;
        if (delta < 0) {
            t = std::max(pa.minSize - sa, delta);
            if (!pb.isUnbounded())
                t = sb - std::min(sb - t, pb.maxSize);
        } else {
            t = delta;
            if (!pa.isUnbounded())
                t = std::min(sa + delta, pa.maxSize) - sa;
            t = sb - std::max(pb.minSize, sb - t);
        }
        pa.preferredSize = sa + t;
        pb.preferredSize = sb - t;
        setPolicyOnAxis(*a, horizontal, pa);
        setPolicyOnAxis(*b, horizontal, pb);
        // Every other area in the boxed area is pinned at its current size, so only `a` and `b`
        // move.
        for (ZovDockAreaLayout* other : parent->dockAreas().toVector()) {
            if (other == a || other == b)
                continue;
            ZovSizePolicy q = policyOnAxis(*other, horizontal);
            q.preferredSize = sizeOnAxis(*other, horizontal);
            setPolicyOnAxis(*other, horizontal, q);
        }
    }
    // The relayout runs at once from the root rather than waiting for a later performRelayout.
    if (ZovLayout* top = dockArea_->topLevelLayout())
        top->performRelayout();
}

std::unique_ptr<ZovLayoutItem> MakeMainWindowSplitterItem(std::int32_t orientation, ZovDockAreaLayout* dockArea)
{
    auto item = ZovLayoutItem::create();
    const ZovSizePolicy thick = MakeFixedSizePolicy(ZovMainWindowSplitterThickness);
    // The bar is fixed at ZovMainWindowSplitterThickness across its orientation and expands
    // without bound along it.
    const ZovSizePolicy stretch = MakeExpandingSizePolicy(0, -1);
    if (orientation == ZovLayoutOrientationHorizontal) {
        item->setHSizePolicy(thick);
        item->setVSizePolicy(stretch);
    } else {
        item->setHSizePolicy(stretch);
        item->setVSizePolicy(thick);
    }
    // The item's property keeps the splitter object, which holds the raw item pointer;
    // splitterOfItem reads it back through the same key.
    item->setCustomProperty(Value(ZovMainWindowLayoutSplitter::create(item.get(), dockArea)),
                            ZovLayoutItemMainWindowLayoutSplitterKey);
    return item;
}

// ---- ZovMainWindowLayout ----

std::size_t ZovMainWindowLayout::cornerSlot(std::int32_t corner)
{
    // This maps the four corner constants to array slots 0 to 3; any other value raises "No such
    // corner".
    switch (corner) {
    case ZovMainWindowCornerTopLeft: return 0;
    case ZovMainWindowCornerTopRight: return 1;
    case ZovMainWindowCornerBottomLeft: return 2;
    case ZovMainWindowCornerBottomRight: return 3;
    default: ZOV_RAISE("No such corner");
    }
}

std::array<std::int32_t, 4>& ZovMainWindowLayout::defaultCorners()
{
    // By default the top and bottom areas own the corners of their rows.
    static std::array<std::int32_t, 4> corners {ZovDockAreaPositionTop, ZovDockAreaPositionTop,
                                                ZovDockAreaPositionBottom, ZovDockAreaPositionBottom};
    return corners;
}

std::int32_t ZovMainWindowLayout::defaultAreaForCorner(std::int32_t corner)
{
    return defaultCorners()[cornerSlot(corner)];
}

void ZovMainWindowLayout::setDefaultArea(std::int32_t position, std::int32_t corner)
{
    const std::size_t slot = cornerSlot(corner);
    // Only the two areas that touch a corner can own it; the corner key has their bits set.
    ZOV_ASSERT(position >= 0 && position <= 3 && ((corner >> position) & 1) != 0, "Invalid dock area position");
    // The constructor copies this array, so the change reaches only main window layouts created
    // afterwards.
    defaultCorners()[slot] = position;
}

std::int32_t ZovMainWindowLayout::areaForCorner(std::int32_t corner) const
{
    return areaForCorner_[cornerSlot(corner)];
}

bool ZovMainWindowLayout::owns(std::int32_t position, std::int32_t corner) const
{
    return areaForCorner(corner) == position;
}

ZovMainWindowLayout::ZovMainWindowLayout()
{
    // Each layout gets its own copy of the default corner owners.
    areaForCorner_ = defaultCorners();
    auto content = ZovLayoutItem::create();
    content->setHSizePolicy(MakeExpandingSizePolicy(0, -1));
    content->setVSizePolicy(MakeExpandingSizePolicy(0, -1));
    // The content item is the first child, before the four boxes.
    contentItem_ = attach(std::move(content), *this);

    for (std::int32_t p = 0; p < 4; ++p) {
        // Positions up to ZovDockAreaPositionRight get a horizontal box, and the rest a vertical
        // one.
        const std::int32_t orientation = p <= ZovDockAreaPositionRight ? ZovLayoutOrientationHorizontal
                                                                      : ZovLayoutOrientationVertical;
        auto area = ZovDockAreaBoxedLayout::create();
        area->setChangedDelegate(this);
        ZovDockAreaBoxedLayout* areaRaw = area.get();
        auto splitter = MakeMainWindowSplitterItem(orientation, areaRaw);
        // The splitter object is fetched while `splitter` still holds the item, before ownership
        // moves into the box.
        ZovMainWindowLayoutSplitter* splitterObject = ZovMainWindowLayoutSplitter::splitterOfItem(*splitter);
        splitterObject->dockAreaPosition_ = p;
        splitterObject->mainWindowLayout_ = this;
        ZovLayoutItem* splitterRaw = splitter.get();

        ZovBoxLayout* box = ZovBoxLayout::createWithParentLayout(orientation, *this);
        // The bar always faces the centre.
        if (p == ZovDockAreaPositionLeft || p == ZovDockAreaPositionTop) {
            box->addItem(std::move(area));
            box->addItem(std::move(splitter));
        } else {
            box->addItem(std::move(splitter));
            box->addItem(std::move(area));
        }
        // Boxes start hidden; dockAreaLayoutChanged shows a box once its area reports that it is
        // not empty.
        box->setVisible(false);
        // These are raw pointers; the area, box and splitter are owned through the layout tree.
        dockAreas_[static_cast<std::size_t>(p)] = {areaRaw, box, splitterRaw};
    }
}

ZovMainWindowLayout::~ZovMainWindowLayout()
{
    // The areas go with their boxes; they must not call back into this layout meanwhile.
    for (DockArea& d : dockAreas_)
        d.dockArea->setChangedDelegate(nullptr);
}

std::unique_ptr<ZovMainWindowLayout> ZovMainWindowLayout::create()
{
    return std::unique_ptr<ZovMainWindowLayout>(new ZovMainWindowLayout());
}

ZovDockAreaBoxedLayout* ZovMainWindowLayout::dockAreaForPosition(std::int32_t position) const
{
    checkPosition(position);
    return dockAreas_[static_cast<std::size_t>(position)].dockArea;
}

ZovLayoutItem* ZovMainWindowLayout::splitterForPosition(std::int32_t position) const
{
    checkPosition(position);
    return dockAreas_[static_cast<std::size_t>(position)].splitter;
}

void ZovMainWindowLayout::dockAreaLayoutChanged(ZovDockAreaLayout& area)
{
    for (DockArea& d : dockAreas_)
        if (d.dockArea == &area)
            d.boxLayout->setVisible(!d.dockArea->isEmpty());
    performRelayout();
}

ZovSizePolicy ZovMainWindowLayout::shownPolicy(std::int32_t position, bool horizontal)
{
    ZovBoxLayout* box = dockAreas_[static_cast<std::size_t>(position)].boxLayout;
    // A hidden box contributes the hidden policy, while boxPolicy below always answers the box's
    // own policy.
    return box->isVisible() ? policyOnAxis(*box, horizontal) : MakeHiddenSizePolicy();
}

ZovSizePolicy ZovMainWindowLayout::boxPolicy(std::int32_t position, bool horizontal)
{
    return policyOnAxis(*dockAreas_[static_cast<std::size_t>(position)].boxLayout, horizontal);
}

// The grid's policy on one axis: the rows (or columns) that run along the axis, combined across.
ZovSizePolicy ZovMainWindowLayout::gridPolicy(bool horizontal)
{
    // Along the horizontal axis the side areas are the left and right ones and the bands are
    // the top and bottom rows; along the vertical axis the other way round.
    const std::int32_t startSide = horizontal ? ZovDockAreaPositionLeft : ZovDockAreaPositionTop;
    const std::int32_t endSide = horizontal ? ZovDockAreaPositionRight : ZovDockAreaPositionBottom;
    const std::int32_t firstBand = horizontal ? ZovDockAreaPositionTop : ZovDockAreaPositionLeft;
    const std::int32_t lastBand = horizontal ? ZovDockAreaPositionBottom : ZovDockAreaPositionRight;
    // Corners at the start and end of each band.
    const std::int32_t firstStart = ZovMainWindowCornerTopLeft;
    const std::int32_t firstEnd = horizontal ? ZovMainWindowCornerTopRight : ZovMainWindowCornerBottomLeft;
    const std::int32_t lastStart = horizontal ? ZovMainWindowCornerBottomLeft : ZovMainWindowCornerTopRight;
    const std::int32_t lastEnd = ZovMainWindowCornerBottomRight;

    const ZovSizePolicy start = shownPolicy(startSide, horizontal);
    const ZovSizePolicy end = shownPolicy(endSide, horizontal);
    const ZovSizePolicy content = policyOnAxis(*contentItem_, horizontal);

    // A side column joins a band only when that side owns the corner at that end of the band.
    // Otherwise the band's box covers the corner and stands alone.
    auto band = [&](std::int32_t position, std::int32_t startCorner, std::int32_t endCorner) {
        std::vector<ZovSizePolicy> parts;
        if (owns(startSide, startCorner))
            parts.push_back(start);
        parts.push_back(boxPolicy(position, horizontal));
        if (owns(endSide, endCorner))
            parts.push_back(end);
        return CombineSizePoliciesAlong(parts);
    };
    const ZovSizePolicy middleParts[] = {start, content, end};
    // The three bands stack across the axis; each band is a combination along the axis.
    const ZovSizePolicy rows[] = {band(firstBand, firstStart, firstEnd), CombineSizePoliciesAlong(middleParts),
                                  band(lastBand, lastStart, lastEnd)};
    return CombineSizePoliciesAcross(rows);
}

ZovSizePolicy ZovMainWindowLayout::hSizePolicy()
{
    return hSizePolicyWithMargins(gridPolicy(true));
}

ZovSizePolicy ZovMainWindowLayout::vSizePolicy()
{
    return vSizePolicyWithMargins(gridPolicy(false));
}

void ZovMainWindowLayout::relayout()
{
    const LayoutRect& f = frame();
    // h and v give the offset and length of the area inside the margins.
    const ZovSpacePair h = hSizeWithMargins(f.width, hSizePolicy());
    const ZovSpacePair v = vSizeWithMargins(f.height, vSizePolicy());

    // Columns: the top and bottom boxes without the side columns they span.
    const ZovSizePolicy left = shownPolicy(ZovDockAreaPositionLeft, true);
    const ZovSizePolicy right = shownPolicy(ZovDockAreaPositionRight, true);
    // When a band's box owns a corner, it also spans the side column there. Removing the side
    // policy leaves the part that shares the middle column with the content.
    auto reducedBand = [&](std::int32_t position, std::int32_t leftCorner, std::int32_t rightCorner, bool horizontal,
                           const ZovSizePolicy& startPolicy, const ZovSizePolicy& endPolicy) {
        ZovSizePolicy p = boxPolicy(position, horizontal);
        if (owns(position, leftCorner))
            p = SizePolicyWithoutMargins(p, startPolicy);
        if (owns(position, rightCorner))
            p = SizePolicyWithoutMargins(p, endPolicy);
        return p;
    };
    const ZovSizePolicy middleColumnParts[] = {
        reducedBand(ZovDockAreaPositionTop, ZovMainWindowCornerTopLeft, ZovMainWindowCornerTopRight, true, left, right),
        policyOnAxis(*contentItem_, true),
        reducedBand(ZovDockAreaPositionBottom, ZovMainWindowCornerBottomLeft, ZovMainWindowCornerBottomRight, true, left,
                    right)};
    const ZovSizePolicy columnPolicies[] = {left, CombineSizePoliciesAcross(middleColumnParts), right};
    ZovSpacePair c[3];
    // This splits the inner width into the left, middle and right columns.
    DistributeSpace(h.size, columnPolicies, c);

    // Rows: the left and right boxes without the top and bottom rows they span.
    const ZovSizePolicy top = shownPolicy(ZovDockAreaPositionTop, false);
    const ZovSizePolicy bottom = shownPolicy(ZovDockAreaPositionBottom, false);
    const ZovSizePolicy middleRowParts[] = {
        reducedBand(ZovDockAreaPositionLeft, ZovMainWindowCornerTopLeft, ZovMainWindowCornerBottomLeft, false, top, bottom),
        policyOnAxis(*contentItem_, false),
        reducedBand(ZovDockAreaPositionRight, ZovMainWindowCornerTopRight, ZovMainWindowCornerBottomRight, false, top,
                    bottom)};
    const ZovSizePolicy rowPolicies[] = {top, CombineSizePoliciesAcross(middleRowParts), bottom};
    ZovSpacePair r[3];
    DistributeSpace(v.size, rowPolicies, r);

    auto cell = [](const ZovSpacePair& column, const ZovSpacePair& row) {
        return LayoutRect {column.offset, row.offset, column.size, row.size};
    };
    std::array<LayoutRect, 4> rects;
    // Each box first gets only its edge cell; the middle cell of both axes goes to the content.
    rects[ZovDockAreaPositionLeft] = cell(c[0], r[1]);
    rects[ZovDockAreaPositionRight] = cell(c[2], r[1]);
    rects[ZovDockAreaPositionTop] = cell(c[1], r[0]);
    rects[ZovDockAreaPositionBottom] = cell(c[1], r[2]);
    const std::pair<std::int32_t, LayoutRect> corners[] = {
        {ZovMainWindowCornerTopLeft, cell(c[0], r[0])},
        {ZovMainWindowCornerBottomLeft, cell(c[0], r[2])},
        {ZovMainWindowCornerTopRight, cell(c[2], r[0])},
        {ZovMainWindowCornerBottomRight, cell(c[2], r[2])},
    };
    // Each corner cell is joined into its owner's rectangle. Example: if left owns the top-left
    // corner, the left box runs from row 0 through row 1 in column 0.
    for (const auto& [corner, rect] : corners) {
        const auto owner = static_cast<std::size_t>(areaForCorner(corner));
        rects[owner] = unionRect(rects[owner], rect);
    }

    for (std::size_t p = 0; p < 4; ++p)
        dockAreas_[p].boxLayout->setFrame(rects[p].offsetBy(h.offset, v.offset));
    contentItem_->setFrame({h.offset + c[1].offset, v.offset + r[1].offset, c[1].size, r[1].size});
}

} // namespace vistel
