/*
 * Builds and runs the browse window's centre panel: a vertical box whose mode slot holds either an
 * empty expanding item or the layout item of one of two items-view controls, then an optional
 * progress strip, then the bottom tool bar. Layout items outside the box live in spareItems_,
 * while itemForMode_ keeps a raw pointer to each item wherever it is, and putInModeSlot swaps them
 * so one item sits in the slot. setMode drives the panel: it activates controls, syncs the switch
 * buttons, posts the change and moves items, and the switch buttons feed back into it. Actions and
 * validation are forwarded to whichever control the current mode names.
 */
#include "Application/BrowseMode/ItemsPanel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>

#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/DetailsViewControl.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Gui/View.h"
#include "Preferences/Preferences.h"
#include "UI/Layout/ZovBoxLayout.h"
#include "UI/Views/SliderWithButtons.h"
#include "UI/Views/ZovViewLayout.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Grows from zero without bound; used for the mode slot, the spacers, the tool bar's width and the
// progress strip's width.
ZovSizePolicy expanding() { return MakeExpandingSizePolicy(0, ZovSizeUnbounded); }

QIcon iconNamed(const char* name)
{
    const QImage image = NSImageNamedImageExtended::imageNamed(name, "images", QSize(10, 10));
    // A null image (name not found) becomes an empty QIcon, so the switch button shows no picture
    // instead of failing.
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

// --- the slider panel ---------------------------------------------------------------------------------

ScaleThumbnailsPanel* ScaleThumbnailsPanel::scaleThumbnailsPanel()
{
    // Starts at 50×20; the tool bar's fixed size policies then set its real size, and resizeEvent
    // refits the slider to it.
    return new ScaleThumbnailsPanel(QRect(0, 0, 50, 20));
}

ScaleThumbnailsPanel::ScaleThumbnailsPanel(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    // Built with no target or action: the slider gets and gives its value through the preference
    // binding below.
    slider_ = GTBottomToolbarStyle::newSliderWithWidth(frame.width(), nullptr, nullptr);
    slider_->setParent(this);
    slider_->setGeometry(0, 0, frame.width(), frame.height());
    // The range comes from Preferences, so every value the slider writes lies within the
    // preference's minimum and maximum.
    slider_->setRange(Preferences::MinimumThumbnailSize, Preferences::MaximumThumbnailSize);
    // Continuous updates make each step of a drag write the preference, so the grid resizes while
    // the slider moves rather than only on release.
    Value options = Value::dictionary({{NSContinuouslyUpdatesValueBindingOption, Value(true)}});
    Preferences::sharedPreferences().bind(*slider_->slider(), NSValueBinding, prefs::ThumbnailSize, options);
}

void ScaleThumbnailsPanel::setSliderHidden(bool hidden) { slider_->setHidden(hidden); }

bool ScaleThumbnailsPanel::isSliderHidden() const { return slider_->isHidden(); }

void ScaleThumbnailsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the slider covering the whole panel whenever the tool bar resizes it.
    slider_->setGeometry(0, 0, width(), height());
}

// --- the panel ------------------------------------------------------------------------------------------

ItemsPanel* ItemsPanel::itemsPanel() { return new ItemsPanel; }

ItemsPanel::ItemsPanel()
{
    // A 1×1 start frame; the owner's layout gives the real size.
    setGeometry(0, 0, 1, 1);
    // The box is owned by the view once attached; layout_ is only a borrowed pointer, cleared in
    // the destructor after detaching.
    auto box = ZovBoxLayout::createVertical();
    layout_ = box.get();
    // The empty expanding item fills the mode slot in the null mode and is filed under the "" key,
    // so putInModeSlot("") can bring it back.
    auto nullItem = ZovLayoutItem::create();
    nullItem->setHSizePolicy(expanding());
    nullItem->setVSizePolicy(expanding());
    modeLayoutItem_ = nullItem.get();
    itemForMode_[""] = nullItem.get();
    layout_->addItem(std::move(nullItem));
    // Attached before the tool bar is built, so the tool bar's item is appended below the mode
    // slot.
    ZovViewLayout::attachLayout(std::unique_ptr<ZovLayout>(std::move(box)), this);
    createBottomToolbar();
    relayout();
    FolderProgressStrip::Placement placement;
    // The strip reports when a progress panel should appear and disappear; show takes it into this
    // panel's layout.
    placement.show = [this](FolderProgressPanel* panel) { showProgressView(panel); };
    placement.close = [this](FolderProgressPanel* panel) {
        // A close for a panel that is not the one shown is ignored.
        if (progressView_ != panel)
            return;
        progressView_ = nullptr; // the strip deletes it
        // With progressView_ already cleared, showProgressView only removes the layout item and
        // does not delete the panel a second time.
        showProgressView(nullptr);
    };
    progressStrip_ = FolderProgressStrip::create(std::move(placement));
}

ItemsPanel::~ItemsPanel()
{
    // An open progress panel is closed through the strip before the strip reference is dropped,
    // while this panel still exists for the close callback.
    if (FolderProgressPanel* panel = progressStrip_->progressPanel())
        progressStrip_->closeProgress(panel);
    progressStrip_ = nullptr;
    // Detaches both controls from the selection and handler; with both null no controls are
    // created here.
    setSelectionAndHandler(nullptr, nullptr);
    // The status updater goes before the layout, while rotateButtons_, given to it at creation,
    // still exists.
    buttonsUpdater_.reset();
    // The layout goes first; the spare items and the widgets after it.
    ZovViewLayout::detachLayoutFromView(this);
    layout_ = nullptr;
    spareItems_.clear();
}

void ItemsPanel::createBottomToolbar()
{
    toolBar_ = ZovToolBar::toolBar();
    // offset serves both as the tool bar spacing and as part of the rotate container's width.
    const float offset = GTBottomToolbarStyle::standardButtonOffset();
    toolBar_->toolBarLayout()->setSpacing(offset);
    // Buttons 24 high in a 28-point bar: 2 above and below.
    toolBar_->toolBarLayout()->setMargins((GTBottomToolbarStyle::toolbarHeight() - GTBottomToolbarStyle::standardButtonSize().height()) / 2.0f);

    rotateButtons_ = new QWidget;
    // Room for two standard buttons side by side, the offset between them, and 4 more points.
    rotateButtons_->setGeometry(0, 0, 2 * GTBottomToolbarStyle::standardButtonSize().width() + offset + 4,
                                GTBottomToolbarStyle::standardButtonSize().height());
    // The panel is the updater's data source: allowedControlsID names controls 0 and 1 and
    // createControlWithID builds them, for rotateButtons_.
    buttonsUpdater_ = std::make_unique<ZovButtonsStatusUpdater>(*this, *this, rotateButtons_);
    toolBar_->addView(rotateButtons_, MakeFixedSizePolicy(float(rotateButtons_->width())),
                      MakeFixedSizePolicy(float(rotateButtons_->height())));
    // Expanding spacers on both sides of the switch keep it centred between the rotate buttons and
    // the slider.
    toolBar_->toolBarLayout()->addItem(ZovLayoutItem::createHorizontalSpacer(expanding()));

    auto* switcher = new QWidget;
    auto* row = new QHBoxLayout(switcher);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    itemsViewSwitcher_ = new QButtonGroup(switcher);
    itemsViewSwitcher_->setExclusive(true);
    // Segment order fixes the button IDs: 0 is the list (details) mode, 1 the thumbnails mode;
    // switcherButton uses the same numbers.
    const std::pair<const char*, const char*> segments[] = {
        {ItemsPanelDetailsMode, "ListView.icns"},
        {ItemsPanelThumbnailsMode, "IconView.icns"},
    };
    const std::string tips[] = {ZOV_TRANSLATE("Show images in a list", "createBottomToolbar"),
                                ZOV_TRANSLATE("Show thumbnails", "createBottomToolbar")};
    for (int index = 0; index < 2; ++index) {
        auto* button = new QToolButton(switcher);
        button->setCheckable(true);
        button->setIcon(iconNamed(segments[index].second));
        button->setIconSize(QSize(10, 10));
        button->setToolTip(QString::fromStdString(tips[index]));
        // The mode string is stored on the button so syncSwitcher can check the button whose tag
        // equals the current mode.
        button->setProperty("modeTag", QString::fromLatin1(segments[index].first));
        // No focus, so clicking the switch leaves the keyboard focus on the items view that
        // setMode gave it.
        button->setFocusPolicy(Qt::NoFocus);
        itemsViewSwitcher_->addButton(button, index);
        row->addWidget(button);
        const std::string tag = segments[index].first;
        // The tag is copied into the lambda; a click goes through setMode, so clicking the mode
        // already shown changes nothing.
        QObject::connect(button, &QToolButton::clicked, this, [this, tag] { setBrowsingModeTag(tag); });
    }
    // Sized to its hint before the tool bar reads its width and height for the fixed size
    // policies.
    switcher->resize(switcher->sizeHint());
    toolBar_->addView(switcher, MakeFixedSizePolicy(float(switcher->width())),
                      MakeFixedSizePolicy(float(switcher->height())));
    toolBar_->toolBarLayout()->addItem(ZovLayoutItem::createHorizontalSpacer(expanding()));

    scaleThumbnailsPanel_ = ScaleThumbnailsPanel::scaleThumbnailsPanel();
    toolBar_->addView(scaleThumbnailsPanel_, MakeFixedSizePolicy(float(GTBottomToolbarStyle::standardSliderWithButtonsWidth())),
                      MakeFixedSizePolicy(float(GTBottomToolbarStyle::standardButtonSize().height())));
    // Hidden at start because the initial mode is the null mode; setMode shows it only for
    // thumbnails.
    scaleThumbnailsPanel_->setSliderHidden(true);

    // The tool bar joins the panel and the box with a fixed height, below the mode slot and any
    // later progress strip.
    View::addSubview(this, toolBar_);
    layout_->addItem(ZovViewLayoutItem::createLayoutItemForView(
        toolBar_, expanding(), MakeFixedSizePolicy(float(GTBottomToolbarStyle::toolbarHeight()))));
    // With mode_ still the null mode, both buttons start unchecked.
    syncSwitcher();
}

// The IDs must match the cases of createControlWithID.
std::vector<std::uint32_t> ItemsPanel::allowedControlsID(ZovButtonsStatusUpdater&) { return {0, 1}; }

QWidget* ItemsPanel::createControlWithID(std::uint32_t identifier, ZovButtonsStatusUpdater&)
{
    switch (identifier) {
    // Each bevel button carries its ID as tag and an action name; that name is what this panel's
    // Responder methods pass on to the current control.
    case 0: {
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(
            0, "RotateLeft.icns", QString::fromStdString(ZOV_TRANSLATE("Rotate Left", "createControlWithID:")));
        button->setAction("rotateLeft:");
        return button;
    }
    case 1: {
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(
            1, "RotateRight.icns", QString::fromStdString(ZOV_TRANSLATE("Rotate Right", "createControlWithID:")));
        button->setAction("rotateRight:");
        return button;
    }
    // Any other ID yields no control.
    default:
        return nullptr;
    }
}

QToolButton* ItemsPanel::switcherButton(int segment) const
{
    // Every button in the group is a QToolButton made in createBottomToolbar; an ID other than 0
    // or 1 gives null.
    return static_cast<QToolButton*>(itemsViewSwitcher_->button(segment));
}

void ItemsPanel::createViewControls()
{
    // Runs once: after the first call the map is non-empty and later calls return here.
    if (!viewForMode_.empty())
        return;
    // Each control starts hidden with its layout item parked in spareItems_; itemForMode_ keeps a
    // raw pointer to the item so putInModeSlot can find it wherever it lives.
    auto add = [this](const std::string& mode, ItemsViewControl* control) {
        control->hide();
        auto item = ZovViewLayoutItem::createLayoutItemForView(control, expanding(), expanding());
        itemForMode_[mode] = item.get();
        spareItems_[mode] = std::move(item);
        viewForMode_[mode] = control;
    };
    add(ItemsPanelDetailsMode, new DetailsViewControl(this));
    add(ItemsPanelThumbnailsMode, new ThumbnailsViewControl(this));
}

void ItemsPanel::setBrowsingModeController(BrowsingModeController* controller)
{
    // The controller is stored even when null, and null clears the controls' selection and
    // handler.
    browsingModeController_ = controller;
    if (!controller) {
        setSelectionAndHandler(nullptr, nullptr);
        return;
    }
    setSelectionAndHandler(controller->browsingSelection(), controller->browsingHandler());
}

void ItemsPanel::setSelectionAndHandler(BrowsingSelection* selection, BrowsingControlUserActionsProtocol* handler)
{
    // Controls are made only when there is something to give them; clearing before any exist makes
    // none.
    if (selection || handler)
        createViewControls();
    for (auto& [mode, control] : viewForMode_)
        if (control) {
            control->setBrowsingControlUserActionsDelegate(handler);
            control->setBrowsingSelection(selection);
        }
    syncSwitcher();
}

ItemsViewControl* ItemsPanel::viewControlForMode(const std::string& mode) const
{
    auto found = viewForMode_.find(mode);
    // A mode with no control, or whose control was destroyed, gives null.
    return found == viewForMode_.end() ? nullptr : found->second.data();
}

ItemsViewControl* ItemsPanel::currentViewControl() const { return viewControlForMode(mode_); }

std::string ItemsPanel::browsingModeTag() const
{
    if (mode_ == ItemsPanelThumbnailsMode || mode_ == ItemsPanelDetailsMode)
        return mode_;
    return ItemsPanelNullMode;
}

void ItemsPanel::syncSwitcher()
{
    const std::string tag = browsingModeTag();
    // An exclusive group cannot be left with nothing checked: it is lifted for the null mode.
    itemsViewSwitcher_->setExclusive(false);
    for (QAbstractButton* button : itemsViewSwitcher_->buttons())
        button->setChecked(button->property("modeTag").toString().toStdString() == tag);
    itemsViewSwitcher_->setExclusive(true);
}

void ItemsPanel::setMode(const std::string& mode)
{
    // Setting the current mode again returns here: no notification and no focus change.
    if (mode == mode_)
        return;
    // The old control is read before mode_ changes, since currentViewControl reads mode_.
    ItemsViewControl* old = currentViewControl();
    mode_ = mode;
    ItemsViewControl* control = viewControlForMode(mode);
    if (old && old != control)
        old->setIsViewActive(false);
    if (control)
        control->setIsViewActive(true);
    // Checked against the requested mode: only thumbnails shows the slider, any other mode hides
    // it.
    scaleThumbnailsPanel_->setSliderHidden(mode_ != ItemsPanelThumbnailsMode);
    // Unknown mode: setMode("foo") deactivates the old control, hides the slider, records
    // ItemsPanelNullMode and puts the empty item back, without posting the notification.
    if (!control) {
        mode_ = ItemsPanelNullMode;
        syncSwitcher();
        putInModeSlot("");
        return;
    }
    syncSwitcher();
    // Posted only for modes that have a control.
    NotificationCenter::defaultCenter().postNotification(
        {ItemsPanelSelectionChangedNotification, Ref<Object>(View::viewObject(this)),
         Value::dictionary({{"currentMode", Value(mode_)}})});
    // The item goes into the slot before show(), and focus then goes to the shown control's view.
    putInModeSlot(mode_);
    control->show();
    control->itemsViewWidget()->setFocus(Qt::OtherFocusReason);
}

void ItemsPanel::putInModeSlot(const std::string& key)
{
    // The "" key is the empty item; a key with no item gives null and nothing changes.
    ZovLayoutItem* wanted = itemForMode_[key];
    if (!wanted || wanted == modeLayoutItem_)
        return;
    std::string current;
    // Finds the key of the item now in the slot by searching the pointers.
    for (const auto& [mode, item] : itemForMode_)
        if (item == modeLayoutItem_)
            current = mode;
    // The item in the slot goes back to the spares; the wanted one leaves them.
    spareItems_[current] = layout_->removeItem(modeLayoutItem_);
    // Example: slot holds the empty item and key is the details mode: the empty item is filed
    // under "", the details item leaves spareItems_ and goes to the front.
    std::unique_ptr<ZovLayoutItem> owned = std::move(spareItems_[key]);
    spareItems_.erase(key);
    layout_->insertItem(std::move(owned), -1); // the front
    modeLayoutItem_ = wanted;
    // Every other control is hidden; the wanted one is shown by setMode.
    for (auto& [mode, control] : viewForMode_)
        if (control && mode != key)
            control->hide();
    relayout();
}

void ItemsPanel::showProgressView(QWidget* strip)
{
    // A strip already shown has its layout item removed and destroyed first.
    if (progressLayoutItem_) {
        std::unique_ptr<ZovLayoutItem> item = layout_->removeItem(progressLayoutItem_);
        progressLayoutItem_ = nullptr;
        item.reset();
        // The old strip is deleted unless it is the one being shown again, in which case it is
        // only re-inserted.
        if (progressView_ && progressView_ != strip)
            delete progressView_.data();
        progressView_ = nullptr;
    }
    if (strip) {
        // The panel becomes the strip's parent view.
        View::addSubview(this, strip);
        auto item = ZovViewLayoutItem::createLayoutItemForView(strip, expanding(), MakeFixedSizePolicy(50));
        progressLayoutItem_ = item.get();
        layout_->insertItem(std::move(item), 0); // after the mode slot
        progressView_ = strip;
        strip->show();
    }
    relayout();
}

void ItemsPanel::relayout()
{
    // layout_ is null once the destructor has detached it.
    if (layout_)
        layout_->performRelayout();
}

// --- actions ---------------------------------------------------------------------------------------------

bool ItemsPanel::respondsToAction(const std::string& action) const
{
    // In the null mode there is no current control, so this and the two methods below answer
    // false.
    ItemsViewControl* control = currentViewControl();
    return control && control->respondsToAction(action);
}

bool ItemsPanel::performAction(const std::string& action, QObject* sender)
{
    ItemsViewControl* control = currentViewControl();
    return control && control->performAction(action, sender);
}

bool ItemsPanel::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    ItemsViewControl* control = currentViewControl();
    return control && control->validateUserInterfaceItem(item);
}

} // namespace vistel
