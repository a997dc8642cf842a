/*
 * Binds layout trees to Qt widgets and widgets to layout items through three process-wide
 * registries: destroy handlers per widget, layout bindings per host widget, and the item of each
 * widget. ZovViewDestroyHandler turns a widget's destroyed signal into one notification for all
 * handlers of that widget. A Binding uses such a handler to end itself when its host goes, and
 * follows the host's frame-change notification to size the layout to the host. attachLayout moves
 * the views of the whole tree into the host and places them. ZovViewLayoutItem is the shared
 * delegate through which items take size policies and baselines from their views and push frames,
 * visibility and superview changes back to them.
 */
#include "UI/Views/ZovViewLayout.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>

#include "Platform/Exception.h"
#include "Platform/NotificationCenter.h"

namespace vistel {

namespace {

// A context object for the destroyed hooks of this file; lives for the process, like widgets may.
QObject& hookContext()
{
    // Allocated once and never deleted in this file, so destroyed hooks connected at any point of
    // the process have a live context object.
    static QObject* context = new QObject;
    return *context;
}

// Whether the widget is a control: its size hint is its preferred size.
bool isControl(const QWidget* view)
{
    // Only these Qt control classes get a policy from their size hint; any other widget without a
    // size-policy source gets the null policy.
    return qobject_cast<const QAbstractButton*>(view) || qobject_cast<const QLineEdit*>(view)
        || qobject_cast<const QAbstractSlider*>(view) || qobject_cast<const QComboBox*>(view)
        || qobject_cast<const QAbstractSpinBox*>(view);
}

// Keeps the item's own policy but sets the preferred size to the hint, raised to the minimum and,
// for a bounded policy, cut to the maximum: with min 100 and max 200, a hint of 80 gives 100 and a
// hint of 250 gives 200.
ZovSizePolicy controlPolicy(const ZovSizePolicy& own, float hint)
{
    ZovSizePolicy policy = own;
    float preferred = std::max(hint, own.minSize);
    if (!own.isUnbounded())
        preferred = std::min(preferred, own.maxSize);
    policy.preferredSize = preferred;
    return policy;
}

} // namespace

// ---- ZovViewDestroyHandler ----

namespace {
// Maps each widget to the handlers watching it, in creation order; an entry exists only while it
// has handlers, and viewDestroyed removes it before notifying.
std::unordered_map<const QWidget*, std::vector<ZovViewDestroyHandler*>>& handlerRegistry()
{
    static std::unordered_map<const QWidget*, std::vector<ZovViewDestroyHandler*>> registry;
    return registry;
}
} // namespace

std::unique_ptr<ZovViewDestroyHandler> ZovViewDestroyHandler::create(QWidget* view, Callback callback)
{
    return std::unique_ptr<ZovViewDestroyHandler>(new ZovViewDestroyHandler(view, std::move(callback)));
}

ZovViewDestroyHandler::ZovViewDestroyHandler(QWidget* view, Callback callback)
    : viewObject_(View::viewObject(view))
    , key_(view)
    , callback_(std::move(callback))
{
    ZOV_ASSERT(view, "Must be");
    // The observer listens for the destroyed notification posted with this handler's view object,
    // so one post in viewDestroyed reaches every handler registered with that same object.
    NotificationCenter::defaultCenter().addObserver(this, [this](const Notification&) {
        // A copy: the callback may destroy this handler.
        Callback callback = callback_;
        if (callback)
            callback(*this);
    }, kZovViewDestroyHandlerDestroyedNotification, viewObject_.get());
    auto& list = handlerRegistry()[view];
    // The destroyed signal is connected only for the first handler of a widget; later handlers
    // join the list, and that one hook serves them all.
    if (list.empty()) {
        const QWidget* key = view;
        QObject::connect(view, &QObject::destroyed, &hookContext(), [key] { viewDestroyed(key); });
    }
    list.push_back(this);
}

ZovViewDestroyHandler::~ZovViewDestroyHandler()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    // Set when viewDestroyed has already taken this handler's list out of the registry, so there
    // is no entry left to edit.
    if (isAlreadyRemoved_)
        return;
    auto found = handlerRegistry().find(key_);
    ZOV_ASSERT(found != handlerRegistry().end() && !found->second.empty(),
               "NSView reference decrementing without previous increment");
    auto& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The destroyed hook stays connected; with no entry it finds nothing to do.
    if (list.empty())
        handlerRegistry().erase(found);
}

void ZovViewDestroyHandler::viewDestroyed(const QWidget* view)
{
    auto found = handlerRegistry().find(view);
    if (found == handlerRegistry().end())
        return;
    // The list is moved out and the entry erased before anything is posted, so handlers destroyed
    // by the callbacks skip the registry (isAlreadyRemoved_), and a second destroyed call finds
    // nothing.
    const std::vector<ZovViewDestroyHandler*> handlers = std::move(found->second);
    handlerRegistry().erase(found);
    if (handlers.empty())
        return;
    for (ZovViewDestroyHandler* handler : handlers)
        handler->isAlreadyRemoved_ = true;
    // Held by a Ref across the post, because callbacks may destroy the handler whose view object
    // this is.
    Ref<Object> object(handlers.front()->viewObject_.get());
    NotificationCenter::defaultCenter().postNotificationName(kZovViewDestroyHandlerDestroyedNotification, object);
}

std::size_t ZovViewDestroyHandler::registeredViewCount()
{
    return handlerRegistry().size();
}

// ---- ZovViewLayout ----

class ZovViewLayout::Binding {
public:
    // Ties one layout to one host view; `owned` is non-null only when the binding owns the layout
    // and destroys it with itself.
    Binding(ZovLayout& layout, std::unique_ptr<ZovLayout> owned, QWidget* view)
        : layout_(&layout)
        , owned_(std::move(owned))
        , view_(view)
        , viewObject_(View::viewObject(view))
    {
        destroyHandler_ = ZovViewDestroyHandler::create(view, [view](ZovViewDestroyHandler&) {
            // Ends the binding (and this handler with it); an owned layout dies here.
            ZovViewLayout::detachLayoutFromView(view);
        });
        NotificationCenter::defaultCenter().addObserver(this, [this](const Notification&) { frameChanged(); },
            NSViewFrameDidChangeNotification, viewObject_.get());
    }

    ~Binding() { NotificationCenter::defaultCenter().removeObserver(this); }

    // Sizes the root layout to the host's full extent from its origin: a 300 × 200 host gives the
    // frame {0, 0, 300, 200}. Does nothing once the view object no longer has a widget.
    void frameChanged()
    {
        if (QWidget* view = viewObject_->widget())
            layout_->setFrame({0, 0, static_cast<float>(view->width()), static_cast<float>(view->height())});
    }

    ZovLayout* layout_;
    std::unique_ptr<ZovLayout> owned_;
    QWidget* view_;
    Ref<ViewObject> viewObject_;
    std::unique_ptr<ZovViewDestroyHandler> destroyHandler_;
};

namespace {

struct BindingRegistry {
    // One binding per host view; attaching a layout to a view replaces that view's earlier
    // binding.
    std::unordered_map<const QWidget*, std::unique_ptr<ZovViewLayout::Binding>> byView;
    std::unordered_map<const ZovLayout*, QWidget*> hostOfLayout; // the first binding's host
};

} // namespace

static BindingRegistry& bindings()
{
    // Bindings still alive at exit end after this registry's last use: the handler registry
    // their destroy handlers leave must be made first, so that it is destroyed last.
    handlerRegistry();
    static BindingRegistry registry;
    return registry;
}

namespace {

// Moves the views of the tree into the host; items that are layouts are walked in turn.
void moveViewsIntoHost(ZovLayout& layout, QWidget* host, std::vector<ZovLayoutItem*>& bound)
{
    // Walks a snapshot of the children. Every item with a view is collected, whether or not it had
    // to be moved, and an item with a view is not searched further.
    for (ZovLayoutItem* child : layout.layoutItems().toVector()) {
        if (QWidget* view = ZovViewLayoutItem::viewOfItem(*child)) {
            if (view->parentWidget() != host)
                View::addSubview(host, view);
            bound.push_back(child);
        } else if (ZovLayout* inner = child->asLayout()) {
            moveViewsIntoHost(*inner, host, bound);
        }
    }
}

} // namespace

void ZovViewLayout::attach(ZovLayout& layout, std::unique_ptr<ZovLayout> owned, QWidget* view)
{
    ZOV_ASSERT(view, "Must be");
    // Ends any earlier binding of this host first; the layout it owned comes back here.
    std::unique_ptr<ZovLayout> previous = detachLayoutFromView(view);
    // Reattaching the same layout without ownership keeps the earlier ownership; any other
    // previously owned layout is destroyed at the reset below, before the new binding exists.
    if (!owned && previous.get() == &layout)
        owned = std::move(previous); // attached again: still owned
    previous.reset();

    auto binding = std::make_unique<Binding>(layout, std::move(owned), view);
    Binding* raw = binding.get();
    bindings().byView[view] = std::move(binding);
    // emplace leaves an existing entry alone, so a layout bound to several hosts keeps reporting
    // its first host.
    bindings().hostOfLayout.emplace(&layout, view);
    // Sizes the layout to the host at once instead of waiting for the next frame-change
    // notification.
    raw->frameChanged();

    std::vector<ZovLayoutItem*> bound;
    moveViewsIntoHost(layout, view, bound);
    // Views that had no superview during the layout pass above are placed now.
    for (ZovLayoutItem* item : bound)
        ZovViewLayoutItem::applyFrame(*item);
}

// The binding owns the layout: detachLayoutFromView hands it back, and destruction of the host
// view destroys it.
void ZovViewLayout::attachLayout(std::unique_ptr<ZovLayout> layout, QWidget* view)
{
    ZovLayout& raw = *layout;
    attach(raw, std::move(layout), view);
}

// The caller keeps ownership; the binding holds only a pointer, so the layout must outlive the
// binding.
void ZovViewLayout::attachLayout(ZovLayout& layout, QWidget* view)
{
    attach(layout, nullptr, view);
}

// Answers the owned layout, or null when the view had no binding or the binding did not own its
// layout. The binding, with its destroy handler and frame observer, ends when this returns.
std::unique_ptr<ZovLayout> ZovViewLayout::detachLayoutFromView(QWidget* view)
{
    auto& registry = bindings();
    auto found = registry.byView.find(view);
    if (found == registry.byView.end())
        return nullptr;
    std::unique_ptr<Binding> binding = std::move(found->second);
    registry.byView.erase(found);
    const ZovLayout* layout = binding->layout_;
    // When this view was the layout's recorded host, another view still bound to the same layout
    // becomes the host, if there is one; which one depends on the map's iteration order.
    if (auto host = registry.hostOfLayout.find(layout); host != registry.hostOfLayout.end() && host->second == view) {
        registry.hostOfLayout.erase(host);
        for (const auto& [other, otherBinding] : registry.byView) {
            if (otherBinding->layout_ == layout) {
                registry.hostOfLayout.emplace(layout, otherBinding->view_);
                break;
            }
        }
    }
    return std::move(binding->owned_);
}

ZovLayout* ZovViewLayout::findLayoutForView(const QWidget* view)
{
    auto found = bindings().byView.find(view);
    return found == bindings().byView.end() ? nullptr : found->second->layout_;
}

QWidget* ZovViewLayout::findViewForLayout(const ZovLayout* layout)
{
    auto found = bindings().hostOfLayout.find(layout);
    return found == bindings().hostOfLayout.end() ? nullptr : found->second;
}

std::size_t ZovViewLayout::bindingCount()
{
    return bindings().byView.size();
}

// ---- ZovViewLayoutItem ----

namespace {

struct ItemRegistry {
    // One item per widget: attaching a widget to a second item moves this entry, while the first
    // item keeps its view property.
    std::unordered_map<const QWidget*, ZovLayoutItem*> itemOfView;
    std::unordered_set<const QWidget*> hooked; // widgets whose destroyed hook is connected
};

ItemRegistry& items()
{
    static ItemRegistry registry;
    return registry;
}

} // namespace

ZovViewLayoutItem& ZovViewLayoutItem::shared()
{
    static ZovViewLayoutItem* delegate = new ZovViewLayoutItem; // items may outlive any static order
    return *delegate;
}

std::unique_ptr<ZovLayoutItem> ZovViewLayoutItem::createLayoutItemForView(QWidget* view)
{
    auto item = ZovLayoutItem::create();
    attachView(view, *item);
    return item;
}

std::unique_ptr<ZovLayoutItem> ZovViewLayoutItem::createLayoutItemForView(QWidget* view, const ZovSizePolicy& hPolicy,
                                                                          const ZovSizePolicy& vPolicy)
{
    auto item = createLayoutItemForView(view);
    item->setHSizePolicy(hPolicy);
    item->setVSizePolicy(vPolicy);
    return item;
}

void ZovViewLayoutItem::attachView(QWidget* view, ZovLayoutItem& item)
{
    ZOV_ASSERT(view, "Must be");
    // The item refers to the widget through its view object in a custom property; viewOfItem reads
    // it back.
    item.setCustomProperty(Value(Ref<Object>(View::viewObject(view))), ZovLayoutItemViewKey);
    items().itemOfView[view] = &item;
    item.setDelegate(&shared());
    // The destroyed hook is connected once per widget and serves whichever item the widget is
    // bound to later.
    if (items().hooked.insert(view).second) {
        const QWidget* key = view;
        QObject::connect(view, &QObject::destroyed, &hookContext(), [key] {
            items().hooked.erase(key);
            auto found = items().itemOfView.find(key);
            if (found == items().itemOfView.end())
                return;
            // The item stays, without a view.
            ZovLayoutItem* item = found->second;
            items().itemOfView.erase(found);
            item->setCustomProperty(Value(), ZovLayoutItemViewKey);
            item->setDelegate(nullptr);
        });
    }
}

// Erases the widget's entry only when it still names this item, so detaching a stale item leaves a
// newer binding intact. The delegate is cleared only if it is the shared one.
void ZovViewLayoutItem::detachViewFromItem(ZovLayoutItem& item)
{
    if (QWidget* view = viewOfItem(item)) {
        auto found = items().itemOfView.find(view);
        if (found != items().itemOfView.end() && found->second == &item)
            items().itemOfView.erase(found);
    }
    item.setCustomProperty(Value(), ZovLayoutItemViewKey);
    if (item.delegate() == &shared())
        item.setDelegate(nullptr);
}

ZovLayoutItem* ZovViewLayoutItem::findLayoutItemForView(const QWidget* view)
{
    auto found = items().itemOfView.find(view);
    return found == items().itemOfView.end() ? nullptr : found->second;
}

QWidget* ZovViewLayoutItem::viewOfItem(const ZovLayoutItem& item)
{
    return View::widgetOf(item.customProperty(ZovLayoutItemViewKey).toObject().get());
}

std::size_t ZovViewLayoutItem::boundViewCount()
{
    return items().itemOfView.size();
}

// A widget that implements ZovViewLayoutItemSizePolicySource decides for itself, and a control
// gets its size-hint policy. Anything else, including an item whose view is gone, gets the null
// policy.
ZovSizePolicy ZovViewLayoutItem::hSizePolicyRequested(ZovLayoutItem& item)
{
    QWidget* view = viewOfItem(item);
    if (auto* source = dynamic_cast<ZovViewLayoutItemSizePolicySource*>(view))
        return source->hSizePolicyForZovViewLayoutItem(item);
    if (view && isControl(view))
        return controlPolicy(item.ownHSizePolicy(), static_cast<float>(view->sizeHint().width()));
    return MakeNullSizePolicy();
}

ZovSizePolicy ZovViewLayoutItem::vSizePolicyRequested(ZovLayoutItem& item)
{
    QWidget* view = viewOfItem(item);
    if (auto* source = dynamic_cast<ZovViewLayoutItemSizePolicySource*>(view))
        return source->vSizePolicyForZovViewLayoutItem(item);
    if (view && isControl(view))
        return controlPolicy(item.ownVSizePolicy(), static_cast<float>(view->sizeHint().height()));
    return MakeNullSizePolicy();
}

// Baselines come only from a size-policy source; other views report ZovNoBaseLine.
float ZovViewLayoutItem::hBaseLineRequested(ZovLayoutItem& item)
{
    auto* source = dynamic_cast<ZovViewLayoutItemSizePolicySource*>(viewOfItem(item));
    return source ? source->ZovViewLayoutItem_hBaseLine() : ZovNoBaseLine;
}

float ZovViewLayoutItem::vBaseLineRequested(ZovLayoutItem& item)
{
    auto* source = dynamic_cast<ZovViewLayoutItemSizePolicySource*>(viewOfItem(item));
    return source ? source->ZovViewLayoutItem_vBaseLine() : ZovNoBaseLine;
}

void ZovViewLayoutItem::applyFrame(ZovLayoutItem& item)
{
    QWidget* view = viewOfItem(item);
    ZOV_ASSERT(view, "No view for item");
    // The absolute frame is used because the views are direct subviews of the top-level layout's
    // host. A view without a superview keeps its frame; attach places such views once they are in
    // the host.
    if (View::hasSuperview(view))
        View::setFrame(view, toQRectF(item.calculateAbsoluteFrame()));
}

void ZovViewLayoutItem::frameChanged(ZovLayoutItem& item)
{
    applyFrame(item);
}

void ZovViewLayoutItem::visibilityChanged(ZovLayoutItem& item)
{
    QWidget* view = viewOfItem(item);
    ZOV_ASSERT(view, "No view for item");
    View::setHidden(view, !item.isVisible());
}

void ZovViewLayoutItem::rootLayoutReparented(ZovLayoutItem& item)
{
    QWidget* view = viewOfItem(item);
    ZOV_ASSERT(view, "No view for item");
    // An item in a layout follows the host of its top-level layout. An item with no parent layout,
    // or whose top-level layout has no host, leaves its superview.
    QWidget* target = item.parentLayout() ? ZovViewLayout::findViewForLayout(item.topLevelLayout()) : nullptr;
    if (target) {
        // The frame is applied only after a move; a view already in the target keeps its frame
        // until the next frameChanged.
        if (view->parentWidget() != target) {
            View::addSubview(target, view);
            applyFrame(item);
        }
    } else if (View::hasSuperview(view)) {
        View::removeFromSuperview(view);
    }
}

void ZovViewLayoutItem::dealloc(ZovLayoutItem& item)
{
    const Value& property = item.customProperty(ZovLayoutItemViewKey);
    const QWidget* view = View::widgetOf(property.toObject().get());
    if (!view)
        return;
    // Drops the widget's mapping only when it names this item; the destroyed hook stays connected
    // and later finds no entry.
    auto found = items().itemOfView.find(view);
    if (found != items().itemOfView.end() && found->second == &item)
        items().itemOfView.erase(found);
}

} // namespace vistel
