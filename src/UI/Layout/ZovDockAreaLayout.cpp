/*
 * Implements the dock-area geometry. A boxed area keeps its child areas and splitter bars in two
 * parallel lists, alongside the inner ZovBoxLayout that places them; the box interleaves them so
 * that area k sits at box index 2k. A stacked area gives its docks to a stacked box, then places
 * the current dock's caption, the box and the tab bar from top to bottom. Once a policy has been
 * set on an axis, both kinds answer that stored policy for it; until then they compute one from
 * their box. Every insert or removal changes the lists and the box together, which keeps the
 * computed box indices valid.
 */
#include "UI/Layout/ZovDockAreaLayout.h"

#include "Platform/Exception.h"
#include "Platform/FeatureSwitches.h"
#include "UI/Layout/ZovMainWindowLayout.h"

namespace vistel {

// ---- ZovDockAreaLayout ----

void ZovDockAreaLayout::setHSizePolicy(const ZovSizePolicy& policy)
{
    // The flag is set before the base call, so from now on hSizePolicy answers the stored policy.
    // Nothing here ever clears it again.
    hasCustomHSizePolicy_ = true;
    ZovLayout::setHSizePolicy(policy);
}

void ZovDockAreaLayout::setVSizePolicy(const ZovSizePolicy& policy)
{
    hasCustomVSizePolicy_ = true;
    ZovLayout::setVSizePolicy(policy);
}

ZovSizePolicy ZovDockAreaLayout::hSizePolicy()
{
    // Until a policy is set on this axis, the answer comes from the subclass, so it follows the
    // children as they change.
    return hasCustomHSizePolicy_ ? ZovLayout::hSizePolicy() : computedHSizePolicy();
}

ZovSizePolicy ZovDockAreaLayout::vSizePolicy()
{
    return hasCustomVSizePolicy_ ? ZovLayout::vSizePolicy() : computedVSizePolicy();
}

// ---- ZovDockAreaBoxedLayout ----

ZovDockAreaBoxedLayout::ZovDockAreaBoxedLayout()
{
    // The box starts horizontal; setOrientation turns it later, together with the bars.
    boxLayout_ = attach(ZovBoxLayout::create(ZovLayoutOrientationHorizontal), *this);
}

ZovDockAreaBoxedLayout::~ZovDockAreaBoxedLayout()
{
    // The areas and bars belong to the box, which ZovLayout destroys.
    for (ZovDockAreaLayout* area : items_)
        area->parentDockAreaLayout_ = nullptr;
    items_.clear();
    splitters_.clear();
}

std::unique_ptr<ZovDockAreaBoxedLayout> ZovDockAreaBoxedLayout::create(std::vector<std::unique_ptr<ZovDockAreaLayout>> areas)
{
    std::unique_ptr<ZovDockAreaBoxedLayout> boxed(new ZovDockAreaBoxedLayout());
    for (auto& area : areas) {
        ZOV_ASSERT(area != nullptr, "No such item");
        ZovDockAreaLayout* raw = area.get();
        raw->parentDockAreaLayout_ = boxed.get();
        if (!boxed->items_.isEmpty()) {
            // Every area after the first gets a bar made for it and placed just before it, so
            // three areas read A0, bar, A1, bar, A2 in the box.
            auto splitter = MakeMainWindowSplitterItem(boxed->orientation(), raw);
            boxed->splitters_.addObject(splitter.get());
            boxed->boxLayout_->addItem(std::move(splitter));
        }
        boxed->boxLayout_->addItem(std::move(area));
        boxed->items_.addObject(raw);
    }
    return boxed;
}

void ZovDockAreaBoxedLayout::setOrientation(std::int32_t orientation)
{
    // Without this check, a repeat call would exchange the bars' policies while the box kept its
    // orientation.
    if (orientation == boxLayout_->orientation())
        return;
    for (ZovLayoutItem* splitter : splitters_)
        splitter->exchangeSizePolicies();
    boxLayout_->setOrientation(orientation);
}

std::int32_t ZovDockAreaBoxedLayout::insertDockArea(std::unique_ptr<ZovDockAreaLayout> area, std::int32_t index)
{
    ZOV_ASSERT(area != nullptr, "No such item");
    // -1 inserts at the front and i inserts after area i, so count - 1 appends. An empty area
    // accepts only -1, which also adds no bar.
    ZOV_ASSERT(index >= -1 && index <= items_.count() - 1, "Index out of range");
    ZovDockAreaLayout* raw = area.get();
    raw->parentDockAreaLayout_ = this;
    const bool front = index == -1;
    if (!items_.isEmpty()) {
        // The bar belongs to the area that will follow it.
        ZovDockAreaLayout* follower = front ? items_.firstObject() : raw;
        auto splitter = MakeMainWindowSplitterItem(orientation(), follower);
        ZovLayoutItem* bar = splitter.get();
        // At the front, the bar goes to box 0 and the area inserted next pushes it to 1. After
        // area i (box 2i), the bar lands at 2i + 1 and the area at 2i + 2. Example: inserting
        // after 0 into A0, bar, A1 gives A0, bar, new, bar, A1 and answers 2.
        boxLayout_->insertItem(std::move(splitter), front ? -1 : 2 * index);
        // Bar j always stands before area j + 1, so the new bar takes slot 0 at the front and slot
        // index otherwise.
        splitters_.insertObject(bar, front ? 0 : index);
    }
    items_.insertObject(raw, index + 1);
    const std::int32_t boxIndex = boxLayout_->insertItem(std::move(area), front ? -1 : 2 * index + 1);
    notifyChanged();
    return boxIndex;
}

std::unique_ptr<ZovDockAreaLayout> ZovDockAreaBoxedLayout::removeDockArea(std::int32_t index)
{
    ZovDockAreaLayout* raw = items_.objectAtIndex(index); // "Index out of range"
    raw->parentDockAreaLayout_ = nullptr;
    items_.removeObjectAtIndex(index);
    std::unique_ptr<ZovLayoutItem> area = boxLayout_->removeItemAtIndex(2 * index);
    // Removing area 0 shifts the bar after it from box 1 to box 0. For a later area, the bar
    // before it stays at 2 * index - 1 because the removal happened after it. Example: removing A1
    // from A0, bar, A1 takes box 2, then the bar at 1.
    if (index == 0) {
        if (!items_.isEmpty()) {
            splitters_.removeObjectAtIndex(0);
            boxLayout_->removeItemAtIndex(0).reset();
        }
    } else {
        splitters_.removeObjectAtIndex(index - 1);
        boxLayout_->removeItemAtIndex(2 * index - 1).reset();
    }
    notifyChanged();
    // The cast holds because the even box indices carry only areas.
    return std::unique_ptr<ZovDockAreaLayout>(static_cast<ZovDockAreaLayout*>(area.release()));
}

void ZovDockAreaBoxedLayout::notifyChanged()
{
    if (ZovDockAreaLayoutChangedDelegate* delegate = changedDelegate())
        delegate->dockAreaLayoutChanged(*this);
}

ZovSizePolicy ZovDockAreaBoxedLayout::computedHSizePolicy()
{
    return boxLayout_->hSizePolicy();
}

ZovSizePolicy ZovDockAreaBoxedLayout::computedVSizePolicy()
{
    return boxLayout_->vSizePolicy();
}

void ZovDockAreaBoxedLayout::relayout()
{
    // Child frames are relative to this area, so the box starts at the origin and takes the area's
    // size.
    boxLayout_->setFrame({0, 0, frame().width, frame().height});
}

// ---- ZovDockAreaStackedLayout ----

ZovDockAreaStackedLayout::ZovDockAreaStackedLayout()
{
    auto box = ZovBoxLayout::create(ZovLayoutOrientationHorizontal);
    box->setStacked(true);
    boxLayout_ = attach(std::move(box), *this);
    auto tab = ZovLayoutItem::create();
    tab->setHSizePolicy(MakePreferredSizePolicy(0, 0, -1));
    tab->setVSizePolicy(MakeFixedSizePolicy(TabHeight));
    // The tab item is a direct child of this area, not of the box, so the box never counts it
    // among the docks.
    tabItem_ = attach(std::move(tab), *this);
}

ZovDockAreaStackedLayout::~ZovDockAreaStackedLayout()
{
    // The docks go with the box; their caption items are children of this area and go with it.
    for (ZovLayoutItem* item : boxLayout_->items())
        static_cast<ZovDockItemLayout*>(item)->parentArea_ = nullptr;
}

std::unique_ptr<ZovDockAreaStackedLayout> ZovDockAreaStackedLayout::createWithDockItem(std::unique_ptr<ZovDockItemLayout> dock)
{
    std::vector<std::unique_ptr<ZovDockItemLayout>> docks;
    docks.push_back(std::move(dock));
    return createWithDockItems(std::move(docks));
}

std::unique_ptr<ZovDockAreaStackedLayout> ZovDockAreaStackedLayout::createWithDockItems(std::vector<std::unique_ptr<ZovDockItemLayout>> docks)
{
    std::unique_ptr<ZovDockAreaStackedLayout> stacked(new ZovDockAreaStackedLayout());
    for (auto& dock : docks)
        stacked->insertDockItem(std::move(dock), stacked->count() - 1);
    return stacked;
}

ZovDockItemLayout* ZovDockAreaStackedLayout::dockItemAtIndex(std::int32_t index) const
{
    return static_cast<ZovDockItemLayout*>(boxLayout_->itemAtIndex(index));
}

ZovDockItemLayout* ZovDockAreaStackedLayout::currentDock() const
{
    const std::int32_t c = boxLayout_->currentIndex();
    // Guards the -1 the box uses when it has no current dock.
    return c >= 0 && c < boxLayout_->count() ? dockItemAtIndex(c) : nullptr;
}

std::int32_t ZovDockAreaStackedLayout::insertDockItem(std::unique_ptr<ZovDockItemLayout> dock, std::int32_t index)
{
    ZOV_ASSERT(dock != nullptr, "No such item");
    ZOV_ASSERT(index >= -1 && index <= count() - 1, "Index out of range");
    // The count is taken before the insertion: one dock already present means two after it, the
    // point at which the tab bar appears.
    tabItem_->setVisible(count() >= 1);
    ZovLayoutItem* caption = dock->captionItem_;
    // A dock that has left an area holds its caption itself and hands it over. Otherwise the
    // caption is still the dock's child and is moved here.
    if (dock->detachedCaption_)
        attach(std::move(dock->detachedCaption_), *this);
    else
        caption->setParentLayout(this);
    dock->parentArea_ = this;
    return boxLayout_->insertItem(std::move(dock), index);
}

std::unique_ptr<ZovDockItemLayout> ZovDockAreaStackedLayout::removeDockItem(std::int32_t index)
{
    ZovDockItemLayout* dock = dockItemAtIndex(index); // "Index out of range"
    // The caption goes back into the dock's own storage, so the dock owns it once it leaves.
    if (dock->captionItem_->parentLayout() == this)
        dock->detachedCaption_ = dock->captionItem_->detach();
    std::unique_ptr<ZovLayoutItem> removed = boxLayout_->removeItemAtIndex(index);
    dock->parentArea_ = nullptr;
    const std::int32_t remaining = count();
    tabItem_->setVisible(remaining >= 2);
    // The box leaves no current dock when the current one was first; an area that still holds
    // docks always shows one, so its neighbour takes over.
    if (remaining > 0 && boxLayout_->currentIndex() < 0)
        boxLayout_->setCurrentIndex(std::min(index, remaining - 1));
    setNeedsRelayout();
    return std::unique_ptr<ZovDockItemLayout>(static_cast<ZovDockItemLayout*>(removed.release()));
}

ZovSizePolicy ZovDockAreaStackedLayout::computedHSizePolicy()
{
    return boxLayout_->hSizePolicy();
}

ZovSizePolicy ZovDockAreaStackedLayout::computedVSizePolicy()
{
    std::vector<ZovSizePolicy> parts;
    if (ZovDockItemLayout* dock = currentDock())
        parts.push_back(dock->captionItem()->vSizePolicy());
    parts.push_back(boxLayout_->vSizePolicy());
    if (count() >= 2)
        parts.push_back(tabItem_->vSizePolicy());
    // relayout builds this same list in the same order and maps DistributeSpace's pairs by
    // position, so the two must change together.
    return CombineSizePoliciesAlong(parts);
}

void ZovDockAreaStackedLayout::relayout()
{
    const std::int32_t n = count();
    const std::int32_t c = boxLayout_->currentIndex();
    for (std::int32_t i = 0; i < n; ++i)
        dockItemAtIndex(i)->setVisible(i == c);
    ZovDockItemLayout* current = currentDock();

    const LayoutRect& f = frame();
    std::vector<ZovSizePolicy> parts;
    if (current)
        parts.push_back(current->captionItem()->vSizePolicy());
    parts.push_back(boxLayout_->vSizePolicy());
    if (n >= 2)
        parts.push_back(tabItem_->vSizePolicy());
    const std::vector<ZovSpacePair> pairs = DistributeSpace(f.height, parts);

    // next walks pairs in step with parts: the box's slot is 0 without a current dock and 1 with
    // one.
    std::size_t next = 0;
    if (current) {
        current->captionItem()->setFrame({0, pairs[next].offset, f.width, pairs[next].size});
        ++next;
    }
    boxLayout_->setFrame({0, pairs[next].offset, f.width, pairs[next].size});
    ++next;
    if (n >= 2)
        tabItem_->setFrame({0, pairs[next].offset, f.width, pairs[next].size});
}

// ---- ZovDockItemLayout ----

ZovDockItemLayout::ZovDockItemLayout()
{
    contentItem_ = ZovLayoutItem::createWithParentLayout(*this);
    captionItem_ = ZovLayoutItem::createWithParentLayout(*this);
    captionItem_->setHSizePolicy(MakePreferredSizePolicy(0, 0, -1));
    // This edition shows no caption bars in its docks.
    captionItem_->setVSizePolicy(MakeFixedSizePolicy(IsPhotoFrameBuild() ? 0 : 22));
}

ZovDockItemLayout::~ZovDockItemLayout() = default;

std::unique_ptr<ZovDockItemLayout> ZovDockItemLayout::create()
{
    return std::unique_ptr<ZovDockItemLayout>(new ZovDockItemLayout());
}

ZovSizePolicy ZovDockItemLayout::hSizePolicy()
{
    // Caption and content both span the dock's width, so their policies combine across rather than
    // along.
    const ZovSizePolicy parts[] = {captionItem_->hSizePolicy(), contentItem_->hSizePolicy()};
    return CombineSizePoliciesAcross(parts);
}

ZovSizePolicy ZovDockItemLayout::vSizePolicy()
{
    return contentItem_->vSizePolicy();
}

void ZovDockItemLayout::relayout()
{
    // The caption item is not placed here, even while it is still this dock's child.
    contentItem_->setFrame({0, 0, frame().width, frame().height});
}

} // namespace vistel
