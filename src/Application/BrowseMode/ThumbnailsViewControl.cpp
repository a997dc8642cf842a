#include "Application/BrowseMode/ThumbnailsViewControl.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Preferences/Preferences.h"

namespace vistel {

const std::vector<ThumbnailsViewControl::PreferenceBinding>& ThumbnailsViewControl::preferenceBindings()
{
    static const std::vector<PreferenceBinding> bindings {
        {prefs::HighQualityScaling, "useHighQualityScaling"},
        {prefs::ShowDropShadow, "useShadowBorder"},
        {prefs::ShowFrame, "useOutlineBorder"},
        {prefs::ShowSlideBackground, "useSlideBackGround"},
        {prefs::ShowSlideBorder, "useSlideBorder"},
        {prefs::ThumbnailSize, "itemSize"},
        {prefs::ShowFileName, "showFileName"},
        {prefs::ShowRatingOverlay, "showRating"},
        {prefs::ShowTaggedOverlay, "showTagged"},
        {prefs::ShowLockedOverlay, "showLocked"},
        {prefs::ShowCategoryOverlay, "showCategory"},
        {prefs::ShowIconOverlay, "showIcon"},
        {prefs::ShowAutoRotateOverlay, "showAutoRotate"},
    };
    return bindings;
}

ThumbnailsViewControl::ThumbnailsViewControl(QWidget* parent) : ItemsViewControl(parent)
{
    grid_ = new ThumbnailsView;
    grid_->setDataSource(this);
    grid_->setUserActionsDelegate(this);
    scrollView_ = new QScrollArea(this);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setWidgetResizable(false);
    scrollView_->setWidget(grid_);
    // The grid is painted whole at each notch of the wheel, never scrolled by copying its pixels
    // on the display server, which a scroll area does for an opaque widget (one it fills, or
    // one that paints all of itself): the strip a copied scroll uncovers lies where the last one
    // was sent, and the backing store waits for the server before painting over it, at every
    // notch. Painted whole, with that wait made once the last frame is out
    // (DisplayServer::prepareNextPaint), a notch goes straight from the wheel to its frame.
    grid_->setAutoFillBackground(false);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(scrollView_);

    Preferences& preferences = Preferences::sharedPreferences();
    const Value continuous = Value::dictionary({{NSContinuouslyUpdatesValueBindingOption, Value(true)}});
    for (const PreferenceBinding& binding : preferenceBindings())
        preferences.bind(*grid_, binding.binding, binding.key, continuous);
    applySpacingPreference();
    // Changes may come from any thread; the grid changes on the main thread.
    spacingObserver_ = UserDefaults::standard().addObserver(SpacingKey, [this](const std::string&, const Value&) {
        RunLoop::main()->perform([this] { applySpacingPreference(); }, {NSRunLoopCommonModes}, 0, this);
    });
}

ThumbnailsViewControl::~ThumbnailsViewControl()
{
    UserDefaults::standard().removeObserver(spacingObserver_);
    RunLoop::main()->cancelPerforms(this);
    for (const PreferenceBinding& binding : preferenceBindings())
        UserDefaultsController::unbind(*grid_, binding.binding);
    // The grid refers to this control: it forgets it before the control goes.
    grid_->setDataSource(nullptr);
    grid_->setUserActionsDelegate(nullptr);
}

void ThumbnailsViewControl::applySpacingPreference()
{
    const float spacing = UserDefaults::standard().floatForKey(SpacingKey);
    if (spacing == grid_->itemsVerticalSpacing())
        return;
    grid_->setItemsVerticalSpacing(spacing);
    grid_->setItemsHorizontalSpacing(spacing);
}

void ThumbnailsViewControl::reloadData() { grid_->reloadData(); }

void ThumbnailsViewControl::updateItemWithIndex(unsigned index)
{
    grid_->updateLayoutAndFrame();
    grid_->updateItemWithIndex(index);
}

void ThumbnailsViewControl::updateItemWithIndexes(const IndexSet& indexes)
{
    grid_->updateLayoutAndFrame();
    grid_->updateItemWithIndexes(indexes);
}

IndexSet ThumbnailsViewControl::visibleItemsIndexSet() const { return grid_->visibleItemsIndexSet(); }

void ThumbnailsViewControl::scrollToItemWithIndex(unsigned index) { grid_->scrollToItemWithIndex(index); }

Ref<FileSystemItemMO> ThumbnailsViewControl::dropFolderForDrop(QPoint point) const
{
    const std::uint64_t index = grid_->itemIndexForPoint(QPointF(grid_->mapFrom(this, point)));
    if (index < grid_->itemsCount())
        if (Ref<FileSystemItemMO> item = grid_->itemAtIndex(index); item && item->isFolder())
            return item;
    return ItemsViewControl::dropFolderForDrop(point);
}

bool ThumbnailsViewControl::event(QEvent* event)
{
    // Back in a window (after being taken out): the grid makes its images again.
    if (event->type() == QEvent::ParentChange && parentWidget() && grid_)
        grid_->resetImageCaches();
    return ItemsViewControl::event(event);
}

} // namespace vistel
