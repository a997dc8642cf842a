/*
 * Runs the single-picture view mode. Its parts are a central ImageScrollView (a scroll area
 * holding a ViewModeImageView above a bottom bar with rotate buttons and a zoom slider), a one-row
 * thumbnail strip docked at the bottom, and a metadata panel that can be docked on the right. The
 * picture list is not owned here: navigation, selection and the strip's data all go through the
 * browsing mode's CachedPicturesViewController, which may be null, so each method checks it.
 * setActive starts that list with the active view and observes it; on leaving, it copies the shown
 * picture back into the browsing selection and stops the list. initWindowLayout builds the views
 * and observers, and the destructor undoes each registration. Actions go to handlers installed
 * here first, then the UI handler, then the active picture view.
 */
#include "Application/ViewMode/ViewModeController.h"

#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/MetadataPanel.h"
#include "Application/BrowseMode/ThumbnailsView.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/MainWindow.h"
#include "Application/Viewer/CachedPicturesViewController.h"
#include "Application/Viewer/ImageInformation.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Gui/Window.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "UI/Layout/ZovMainWindowLayout.h"
#include "UI/Layout/ZovSizePolicy.h"
#include "UI/Views/SliderWithButtons.h"
#include "UI/Views/ZovMainWindow.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The numbers are both the IDs of the bottom bar's controls and the buttons' tags. zoomSlider
// looks the slider up by ZoomSliderControl.
enum ControlID : std::uint32_t { RotateLeftControl = 0, RotateRightControl = 1, ZoomSliderControl = 2 };

// The zoom slider's range, set in createControlWithID. It is applied to the view through
// TakeZoomAction.
constexpr double SliderMinimum = 0.1;
constexpr double SliderMaximum = 10.0;

struct ToolbarEntry {
    const char* identifier;
    const char* label;
    const char* image;
    const char* action;
};

// The order matters: toolbarDefaultItemIdentifiers takes the first four entries (the navigation
// items) by index. The vector is built on first use.
const std::vector<ToolbarEntry>& toolbarEntries()
{
    static const std::vector<ToolbarEntry> entries {
        {"ViewModeConstrollerFirstImageIdentifier", "First image", "GoFirst.icns", "firstImage:"},
        {"ViewModeControllerPreviousImageIdentifier", "Previous image", "GoLeft.icns", "previousImage:"},
        {"ViewModeControllerNextImageIdentifier", "Next image", "GoRight.icns", "nextImage:"},
        {"ViewModeControllerLastImageIdentifier", "Last image", "GoLast.icns", "lastImage:"},
        {"ViewModeControllerZoomInIdentifier", "Zoom in(+)", "ZoomIn.icns", "zoomIn:"},
        {"ViewModeControllerZoomOutIdentifier", "Zoom out(-)", kImageNameRemove, "zoomOut:"},
        {"ViewModeControllerFullScreenIdentifier", "Full screen", kImageNameEnterFullScreen, "goFullScreen:"},
    };
    return entries;
}

// Gives an empty icon when the image cannot be found, so a missing file leaves the item without an
// icon rather than failing.
QIcon iconNamed(const char* name)
{
    const QImage image = NSImageNamedImageExtended::imageNamed(name, "images");
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// The caller owns the new item. The identifier is kept as an "itemIdentifier" property, and the
// tooltip repeats the label.
ActionItem* toolbarItem(const std::string& identifier, const std::string& label, const char* image, const char* action)
{
    auto* item = new ActionItem(QString::fromStdString(label), action);
    item->setToolTip(QString::fromStdString(label));
    item->setIcon(iconNamed(image));
    item->setProperty("itemIdentifier", QString::fromStdString(identifier));
    return item;
}

} // namespace

// --- the picture view ---------------------------------------------------------------------------

ViewModeImageView::ViewModeImageView(ViewModeController& controller, QScrollArea& scrollArea)
    : CachedImageView(controller.browsingCachedPicturesViewController())
    , controller_(controller)
    , scrollArea_(scrollArea)
{
}

// Both sizes are the scroll area's maximum viewport (its room without scroll bars), so fitting the
// picture does not depend on which bars are currently shown.
QSizeF ViewModeImageView::enclosingScrollViewSize() const { return QSizeF(scrollArea_.maximumViewportSize()); }

QSizeF ViewModeImageView::superViewSize() const { return QSizeF(scrollArea_.maximumViewportSize()); }

// Example: a 1200×500 picture in a 1000×700 area is wide but not tall. The horizontal bar turns on
// and the vertical bar off. The view becomes 1200 wide and as tall as the viewport left under the
// bar. Returns whether the size changed.
bool ViewModeImageView::updateFrame()
{
    const QSizeF picture = drawImageSizeWithAngel();
    const QSize area = scrollArea_.maximumViewportSize();
    const bool wide = picture.width() > area.width(), tall = picture.height() > area.height();
    // A scroller on one axis takes room from the other.
    scrollArea_.setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scrollArea_.setVerticalScrollBarPolicy(tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Read after the bar policies are set, so it already excludes the room taken by any bar just
    // turned on.
    const QSize viewport = scrollArea_.viewport()->size();
    const QSize wanted(wide ? int(std::ceil(picture.width())) : viewport.width(),
                       tall ? int(std::ceil(picture.height())) : viewport.height());
    if (wanted == size())
        return false;
    resize(wanted);
    return true;
}

// True while the zoom slider is being dragged. The slider's release handler in ImageScrollView
// then asks for the full picture again.
bool ViewModeImageView::fastImageDraw() const
{
    ImageScrollView* scrollView = controller_.imageScrollView();
    SliderWithButtons* slider = scrollView ? scrollView->zoomSlider() : nullptr;
    return slider && slider->slider()->isSliderDown();
}

void ViewModeImageView::keyPressEvent(QKeyEvent* event)
{
    // Keys the controller does not map to navigation go to the base view.
    if (!controller_.keyDownEvent(*event))
        CachedImageView::keyPressEvent(event);
}

// A double click toggles full screen, through the same action as the toolbar.
void ViewModeImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    controller_.itemsViewPerformDoubleClick(this);
    event->accept();
}

// --- the central view ---------------------------------------------------------------------------

ImageScrollView::ImageScrollView(ViewModeController& controller)
{
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // Not resizable, so only updateFrame sets the view's size. Centring keeps a picture smaller
    // than the area in the middle.
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setAlignment(Qt::AlignCenter);
    scrollArea_->setBackgroundRole(QPalette::Shadow);
    imageView_ = new ViewModeImageView(controller, *scrollArea_);
    scrollArea_->setWidget(imageView_);
    // Both filters only watch for resizes: the area's refits the picture, and the toolbar's
    // repositions the slider.
    scrollArea_->installEventFilter(this);
    toolbar_ = GTBottomToolbarStyle::newToolbarViewWithFrame(QRect(0, 0, 300, GTBottomToolbarStyle::toolbarHeight()));
    toolbar_->setFixedHeight(GTBottomToolbarStyle::toolbarHeight());
    toolbar_->installEventFilter(this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(scrollArea_, 1);
    box->addWidget(toolbar_);
    // Created before the observer below, because zoomSlider returns null until this updater
    // exists.
    buttonsStatusUpdater_ = std::make_unique<ZovButtonsStatusUpdater>(controller, controller, toolbar_);
    // The slider and the view's zoom follow each other.
    zoomObserver_ = imageView_->addZoomValueObserver([this](double value) {
        if (SliderWithButtons* slider = zoomSlider())
            slider->setDoubleValue(value);
    });
    if (SliderWithButtons* slider = zoomSlider()) {
        // The initial sync, since the observer fires only on later changes.
        slider->setDoubleValue(imageView_->zoomValue());
        // Let go: the full picture again.
        QObject::connect(slider->slider(), &Slider::sliderReleased, imageView_, [this] { imageView_->updateContent(); });
    }
}

// The observer captures this, so it is removed before the view can call it again.
ImageScrollView::~ImageScrollView() { imageView_->removeZoomValueObserver(zoomObserver_); }

QWidget* ImageScrollView::controlPanelControlByID(std::uint32_t identifier) const
{
    return buttonsStatusUpdater_->controlWithID(identifier);
}

SliderWithButtons* ImageScrollView::zoomSlider() const
{
    // Null when no updater exists yet, or when the control with that ID is missing or is not a
    // slider.
    return buttonsStatusUpdater_ ? dynamic_cast<SliderWithButtons*>(controlPanelControlByID(ZoomSliderControl)) : nullptr;
}

// Example: in a 600-pixel-wide toolbar with a 200-pixel slider, the slider goes to x = 590 − 200 =
// 390, vertically centred. A toolbar under 10 pixels wide puts it at −200. Events are always
// passed on, never consumed.
bool ImageScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The picture is refitted only while the view is the active browser, not while full screen
        // shows it.
        if (watched == scrollArea_ && imageView_->isImageViewIsActive())
            imageView_->updateContent();
        // The slider keeps 10 pixels from the bar's right edge.
        if (watched == toolbar_)
            if (SliderWithButtons* slider = zoomSlider()) {
                const int width = GTBottomToolbarStyle::standardSliderWithButtonsWidth();
                slider->move(std::max(toolbar_->width() - 10, 0) - width,
                             (toolbar_->height() - slider->height()) / 2);
            }
    }
    return QWidget::eventFilter(watched, event);
}

// --- the mode -----------------------------------------------------------------------------------

ViewModeController::ViewModeController(MainWindow* mainWindowController)
    : BasicModeController(mainWindowController)
{
}

ViewModeController::~ViewModeController()
{
    // Pending zoom-mode performs are cancelled just below. This removes the source so no new ones
    // are queued.
    if (zoomModeObserver_)
        UserDefaults::standard().removeObserver(zoomModeObserver_);
    // Drops every main-loop perform tagged with this object, so a queued zoom-mode or pending-file
    // lambda never runs on a destroyed controller.
    RunLoop::main()->cancelPerforms(this);
    fullScreenController_.reset();
    if (auto* panel = dynamic_cast<MetadataPanel*>(metadataPanel_.data()))
        panel->setSelection(nullptr);
    // A panel that was never docked has no owner but this controller. Once docked, the dock owns
    // it.
    if (metadataPanel_ && !metadataDock_)
        delete metadataPanel_.data(); // never docked: nothing else owns it
    if (CachedPicturesViewController* list = browsingCachedPicturesViewController()) {
        if (observingList_)
            list->removeGetSelectionObserver(this);
        // The list is stopped only if it is browsing this mode's picture view, so a list serving
        // another browser keeps running.
        if (imageScrollView_ && list->isBrowserIsActive(imageScrollView_->imageView()))
            list->stop();
    }
    // The strip's source, delegate and preference bindings all point back at this controller, so
    // they are detached first.
    if (thumbnailsView_) {
        thumbnailsView_->setDataSource(nullptr);
        thumbnailsView_->setUserActionsDelegate(nullptr);
        for (const auto& binding : ThumbnailsViewControl::preferenceBindings())
            UserDefaultsController::unbind(*thumbnailsView_, binding.binding);
    }
    // Items inserted into a toolbar get a parent that owns them. Only items never inserted are
    // deleted here, and null entries are skipped.
    for (auto& [identifier, item] : toolbarItemForIdentifier)
        if (item && !item->parent())
            delete item.data();
}

std::string ViewModeController::controllerUIName() const { return ZOV_TRANSLATE("View", "controllerUIName"); }

QAction* ViewModeController::controllerToolbarItem()
{
    const std::string view = ZOV_TRANSLATE_CLASS("View", "controllerToolbarItem");
    // The item that switches the window to this mode, tagged with this mode's ControllerID.
    return toolbarItem(ControllerID, view, kImageNameSlideshow, "selectController:");
}

CachedPicturesViewController* ViewModeController::browsingCachedPicturesViewController() const
{
    // Null while no browsing mode exists, or when it is not a BrowsingModeController. Every caller
    // checks for this.
    auto* browse = dynamic_cast<BrowsingModeController*>(browsingModeController());
    return browse ? browse->browsingCachedPicturesViewController() : nullptr;
}

QWidget* ViewModeController::fullScreenReferenceWindow() const { return parentWindow(); }

ViewModeImageView* ViewModeController::imageView() const
{
    return imageScrollView_ ? imageScrollView_->imageView() : nullptr;
}

CachedImageView* ViewModeController::activeView() const
{
    // The full-screen view while full screen is showing, otherwise the normal view, which is null
    // before initWindowLayout.
    if (fullScreenController_ && fullScreenController_->fullScreenIsActive())
        return fullScreenController_->fullScreenView();
    return imageView();
}

void ViewModeController::initWindowLayout()
{
    // Created before any action can run, because the goFullScreen handler dereferences it without
    // a check.
    fullScreenController_ = std::make_unique<FullScreenController>(*this);
    setUIHandler(Ref<BasicUIHandler>::adopt(new ViewUIHandler(this)));
    installActions();
    imageScrollView_ = new ImageScrollView(*this);
    // The scroll view must already exist, because applyZoomModePreference reaches the picture view
    // through it.
    applyZoomModePreference();
    // Changes may come from any thread; the view changes on the main thread.
    zoomModeObserver_ = UserDefaults::standard().addObserver(prefs::DefaultZoomMode, [this](const std::string&, const Value&) {
        // Tagged with this, so the destructor's cancelPerforms can drop it.
        RunLoop::main()->perform([this] { applyZoomModePreference(); }, {NSRunLoopCommonModes}, 0, this);
    });

    // The strip: one row of the same pictures.
    auto* strip = new QScrollArea;
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(false);
    // No vertical scrolling, so the strip stays one row and scrolls sideways only.
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* thumbnails = new ThumbnailsView;
    strip->setWidget(thumbnails);
    thumbnails->setItemsVerticalSpacing(1.0f);
    thumbnails->setDataSource(this);
    thumbnails->setUserActionsDelegate(this);
    // The thumbnail bindings update the preference as the control changes, not only when editing
    // ends.
    const Value continuous = Value::dictionary({{NSContinuouslyUpdatesValueBindingOption, Value(true)}});
    // Only bindings whose key starts with prefs::ThumbnailInfo followed by "." are bound here. The
    // destructor unbinds the whole list.
    for (const auto& binding : ThumbnailsViewControl::preferenceBindings())
        if (std::string_view(binding.key).rfind(std::string(prefs::ThumbnailInfo) + ".", 0) == 0)
            Preferences::sharedPreferences().bind(*thumbnails, binding.binding, binding.key, continuous);
    thumbnailsView_ = thumbnails;
    strip_ = strip;
    // Starts hidden and is not docked until showHidePropertiesPanel first inserts it.
    setMetadataPanel(new MetadataPanel);

    // Without a layout frame, the views are built but placed nowhere.
    if (ZovMainWindow* frame = layoutController()) {
        frame->setCentralView(imageScrollView_);
        std::unique_ptr<ZovDock> dock = ZovDock::create(strip);
        dock->setCaption(ZOV_TRANSLATE("View", "initWindowLayout"));
        dock->setCaptionTextAlignment(2);
        dock->dockItemLayout()->contentItem()->setHSizePolicy(MakePreferredSizePolicy(200, 80, -1));
        dock->dockItemLayout()->contentItem()->setVSizePolicy(MakePreferredSizePolicy(145, 80, -1));
        dock->dockItemLayout()->captionItem()->setVSizePolicy(MakeFixedSizePolicy(0));
        // Records the strip under this mode's ControllerID, as insertMetadataPanel does for the
        // panel.
        dockForPanel[ControllerID] = strip;
        frame->dockAreaForPosition(ZovDockAreaPositionBottom)->splitBy(ZovLayoutOrientationVertical, std::move(dock), false);
        frame->relayout();
    }
}

// The stored value is clamped to 0…4 before the cast, so 7 gives 4 and −1 gives 0.
void ViewModeController::applyZoomModePreference()
{
    if (ViewModeImageView* view = imageView())
        view->setZoomMode(static_cast<ImageZoomMode>(
            std::clamp<std::int64_t>(Preferences::sharedPreferences().integerForKey(prefs::DefaultZoomMode), 0, 4)));
}

void ViewModeController::installActions()
{
    // Each handler asks for the list anew when it runs, since the browsing controller may come and
    // go after installation.
    auto list = [this] { return browsingCachedPicturesViewController(); };
    setActionHandler("firstImage:", [list](QObject*) {
        // First and last need at least one picture. Next, previous and rotate only need the list
        // to exist.
        if (list() && list()->imagesCount() > 0)
            list()->firstImage();
    });
    setActionHandler("lastImage:", [list](QObject*) {
        if (list() && list()->imagesCount() > 0)
            list()->lastImage();
    });
    setActionHandler("nextImage:", [list](QObject*) {
        if (list())
            list()->nextImage();
    });
    setActionHandler("previousImage:", [list](QObject*) {
        if (list())
            list()->previousImage();
    });
    setActionHandler("rotateLeft:", [list](QObject*) {
        if (list())
            list()->rotateImageLeft(list()->currentImageInformation());
    });
    setActionHandler("rotateRight:", [list](QObject*) {
        if (list())
            list()->rotateImageRight(list()->currentImageInformation());
    });
    setActionHandler("goFullScreen:", [this](QObject*) {
        setFullScreenModeState(*fullScreenController_, !fullScreenController_->fullScreenIsActive());
    });
    setActionHandler("showHidePropertiesPanel:", [this](QObject*) { showHidePropertiesPanel(); });
    // The zoom action comes from the bottom-bar slider. Any sender that is not a Slider is
    // ignored.
    setActionHandler(TakeZoomAction, [this](QObject* sender) {
        auto* slider = dynamic_cast<Slider*>(sender);
        if (slider && imageView())
            imageView()->setZoomValue(slider->doubleValue());
    });
}

// The base class is updated first. Without a list nothing else changes, including the observer
// flag.
void ViewModeController::setActive(bool active)
{
    BasicModeController::setActive(active);
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    if (!list)
        return;
    if (active) {
        // The flag keeps the observer from being added twice when the mode is activated again.
        if (!observingList_) {
            list->addGetSelectionObserver(this);
            observingList_ = true;
        }
        // The list browses the full-screen view instead if full screen is showing.
        list->startWithBrowser(activeView());
        // Picks up a file that showFileAtPath asked for before this mode became active.
        selectPendingFile();
        return;
    }
    // A file still pending when the mode is left is forgotten.
    pendingFileName_.clear();
    // The picture shown becomes the browsing selection, by its place among the listed items.
    if (ImageInformation* current = list->currentImageInformation())
        if (auto* browse = dynamic_cast<BrowsingModeController*>(browsingModeController()))
            if (BrowsingSelection* selection = browse->browsingSelection()) {
                // The item is found by pointer identity among the listed objects. If it is not
                // there, the browsing selection is left unchanged.
                const ItemList& listed = selection->foldersObjects();
                for (std::size_t i = 0; i < listed.size(); ++i)
                    if (listed[i].get() == current->imageItem()) {
                        selection->setSelectedObjectsIndexes(IndexSet(i));
                        break;
                    }
            }
    // Stopped only after the current picture has been copied back, because it is read from the
    // list.
    list->stop();
    if (observingList_) {
        list->removeGetSelectionObserver(this);
        observingList_ = false;
    }
}

// --- the metadata dock --------------------------------------------------------------------------

void ViewModeController::setMetadataPanel(QWidget* panel)
{
    // The old panel leaves its area and the dock is emptied. The dock itself is kept, so
    // insertMetadataPanel can reuse it.
    if (metadataDock_) {
        if (metadataDock_->dockArea())
            metadataDock_->dockArea()->removeDock(*metadataDock_);
        metadataDock_->setView(nullptr);
    }
    metadataPanel_ = panel;
    // A new panel stays hidden until it is inserted.
    if (panel)
        panel->hide();
}

bool ViewModeController::isMetadataPanelVisible() const
{
    // Visible means docked, not merely shown.
    return metadataPanel_ && metadataDock_ && metadataDock_->state() == ZovDockStateDocked;
}

void ViewModeController::insertMetadataPanel()
{
    ZovMainWindow* frame = layoutController();
    if (!metadataPanel_ || !frame)
        return;
    ZovDockArea* right = frame->dockAreaForPosition(ZovDockAreaPositionRight);
    // The first time, the dock is created and split into the right area. Later calls reuse it and
    // reattach the panel if setMetadataPanel swapped it.
    if (!metadataDock_) {
        std::unique_ptr<ZovDock> dock = ZovDock::create(metadataPanel_);
        dock->setCaption(ZOV_TRANSLATE("Metadata", "insertMetadataPanel"));
        dock->setCaptionTextAlignment(2);
        dock->dockItemLayout()->contentItem()->setHSizePolicy(MakePreferredSizePolicy(280, 80, -1));
        dock->dockItemLayout()->contentItem()->setVSizePolicy(MakeExpandingSizePolicy(0, -1));
        // The pointer is kept before ownership moves into the dock area.
        metadataDock_ = dock.get();
        right->splitBy(ZovLayoutOrientationVertical, std::move(dock), true);
    } else {
        if (metadataDock_->view() != metadataPanel_)
            metadataDock_->setView(metadataPanel_);
        right->splitBy(ZovLayoutOrientationVertical, *metadataDock_, true);
    }
    dockForPanel["MetadataPanel"] = metadataPanel_;
    // The panel follows the list's selection and is refreshed once so it shows the current picture
    // at once.
    if (auto* panel = dynamic_cast<MetadataPanel*>(metadataPanel_.data())) {
        panel->setSelection(browsingCachedPicturesViewController());
        panel->selectionChanged();
    }
    metadataPanel_->show();
    frame->relayout();
}

void ViewModeController::metadataPanelChanged()
{
    auto* panel = dynamic_cast<MetadataPanel*>(metadataPanel_.data());
    // Refreshed only while docked. A hidden panel is refreshed on its next insertion.
    if (panel && isMetadataPanelVisible())
        panel->selectionChanged();
}

void ViewModeController::showHidePropertiesPanel()
{
    if (!metadataPanel_)
        return;
    // Hiding detaches the panel from the list and undocks it, but keeps metadataDock_ for the next
    // insertion. Being visible guarantees the dock exists.
    if (isMetadataPanelVisible()) {
        if (auto* panel = dynamic_cast<MetadataPanel*>(metadataPanel_.data()))
            panel->setSelection(nullptr);
        metadataPanel_->hide();
        metadataDock_->dockArea()->removeDock(*metadataDock_);
        if (ZovMainWindow* frame = layoutController())
            frame->relayout();
        return;
    }
    insertMetadataPanel();
}

// --- full screen --------------------------------------------------------------------------------

void ViewModeController::setFullScreenModeState(FullScreenController& controller, bool isStarted)
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    // With no list, the request is ignored and full screen is neither entered nor left.
    if (!list)
        return;
    if (isStarted) {
        // The screen first: the picture is asked for at the screen's size.
        controller.startFullScreen();
        list->startWithBrowser(controller.fullScreenView());
        return;
    }
    // The strip is scrolled to the picture reached in full screen before the list goes back to the
    // normal view.
    controller.stopFullScreen();
    scrollStripToCurrent();
    list->startWithBrowser(imageView());
}

// --- one file -----------------------------------------------------------------------------------

void ViewModeController::showFileAtPath(const std::string& path)
{
    // An empty path is ignored. A path set here stays awaited until the database reports on it.
    if (path.empty())
        return;
    showFilePath_ = path;
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    // The answer may come before the request returns.
    if (!database || !database->enqueueRefreshPath(path, this))
        showFilePath_.clear();
}

void ViewModeController::notifyFSItemUpdated(FileSystemItemMO* item, const std::string& path, bool status)
{
    // Only the report for the awaited path counts. It is consumed whether or not it succeeds, so
    // later reports are ignored.
    if (showFilePath_.empty() || path != showFilePath_)
        return;
    showFilePath_.clear();
    if (!status || !item || item->fullPath() != path) {
        ZovLog("ViewModeController::notifyFSItemUpdated " + path + " is not in the catalogue");
        return;
    }
    Ref<FileSystemItemMO> parent = item->parent();
    auto* browse = dynamic_cast<BrowsingModeController*>(browsingModeController());
    BrowsingSelection* selection = browse ? browse->browsingSelection() : nullptr;
    if (!parent || !selection)
        return;
    // Set before the folder changes, because the list's content change or this mode's activation
    // is what selects it.
    pendingFileName_ = item->name();
    // Selecting the parent folder reloads the list. The file is chosen when the new contents
    // arrive.
    selection->setSelectedFolders({parent});
    // Already in this mode: the selection is tried at once. If the list does not hold the file
    // yet, the name stays pending for the next contents change.
    if (MainWindow* window = mainWindowController(); window && window->currentModeController() != this)
        window->setCurrentModeController(this); // selects the file when the list already holds it
    else
        selectPendingFile();
}

void ViewModeController::selectPendingFile()
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    // The name stays pending while the list is not started or lacks the file. It is cleared only
    // once the file is selected.
    if (pendingFileName_.empty() || !list || !list->isStarted())
        return;
    if (list->setSelectedImageWithFileName(pendingFileName_))
        pendingFileName_.clear();
}

void ViewModeController::scrollStripToCurrent()
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    // Does nothing while no picture is current.
    if (thumbnailsView_ && list && list->currentImageIndex() != NSNotFound)
        thumbnailsView_->scrollToItemWithIndex(list->currentImageIndex());
}

// --- routing ------------------------------------------------------------------------------------

bool ViewModeController::respondsToAction(const std::string& action) const
{
    // True if the base class or the active picture view (full screen or normal) handles the
    // action.
    if (BasicModeController::respondsToAction(action))
        return true;
    CachedImageView* view = activeView();
    return view && view->respondsToAction(action);
}

bool ViewModeController::performAction(const std::string& action, QObject* sender)
{
    // Handlers installed here come first, then the UI handler, then the active view. False when
    // none of them takes the action.
    if (Responder::respondsToAction(action))
        return Responder::performAction(action, sender);
    if (uiHandler() && uiHandler()->respondsToUserActionSelector(action))
        return BasicModeController::performAction(action, sender);
    CachedImageView* view = activeView();
    return view && view->performAction(action, sender);
}

// Example: with 5 pictures and the first current, first and previous are disabled while next and
// last are enabled; with the fifth current, it is the other way round. The count > 0 test comes
// before count − 1 is used.
bool ViewModeController::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    const std::string action = item.action();
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    const unsigned count = list ? list->imagesCount() : 0;
    const unsigned current = list ? list->currentImageIndex() : unsigned(NSNotFound);
    if (action == "showHidePropertiesPanel:") {
        // Only an item inside a menu has its title switched between Show and Hide; a toolbar item
        // keeps its own.
        if (auto* menuItem = dynamic_cast<const ActionItem*>(&item); menuItem && qobject_cast<QMenu*>(menuItem->parent()))
            const_cast<ActionItem*>(menuItem)->setText(QString::fromStdString(ZOV_TRANSLATE(
                isMetadataPanelVisible() ? "Hide Metadata" : "Show Metadata", "validateUserInterfaceItem:")));
        return metadataPanel_ != nullptr;
    }
    if (action == "firstImage:" || action == "previousImage:")
        return count > 0 && current != NSNotFound && current != 0;
    if (action == "lastImage:" || action == "nextImage:")
        return count > 0 && current != NSNotFound && current != count - 1;
    if (action == "rotateLeft:" || action == "rotateRight:" || action == TakeZoomAction)
        return list && list->currentImageInformation();
    // Full screen and items without an action are always enabled. Other actions are validated by
    // the active view if it handles them, else by the base class.
    if (action.empty() || action == "goFullScreen:")
        return true;
    if (CachedImageView* view = activeView(); view && view->respondsToAction(action))
        return view->validateUserInterfaceItem(item);
    return BasicModeController::validateUserInterfaceItem(item);
}

bool ViewModeController::keyDownEvent(const QKeyEvent& event)
{
    ZovDebugLog("ViewModeController::keyDown " + event.text().toStdString());
    // Uses the same key mapping as full screen. Unmapped keys return false, so ViewModeImageView
    // passes them to its base class.
    switch (FullScreenController::actionForKey(event.key())) {
    case FullScreenController::KeyAction::Next:
        return performAction("nextImage:", nullptr);
    case FullScreenController::KeyAction::Previous:
        return performAction("previousImage:", nullptr);
    case FullScreenController::KeyAction::First:
        return performAction("firstImage:", nullptr);
    case FullScreenController::KeyAction::Last:
        return performAction("lastImage:", nullptr);
    case FullScreenController::KeyAction::None:
        break;
    }
    return false;
}

// --- tool bar -----------------------------------------------------------------------------------

std::optional<std::vector<std::string>> ViewModeController::toolbarAllowedItemIdentifiers(WindowToolbar& toolbar)
{
    // A nullopt from the base class passes through. Otherwise this mode's seven items come first,
    // then a flexible space and the base class's items when there are any.
    std::optional<std::vector<std::string>> base = BasicModeController::toolbarAllowedItemIdentifiers(toolbar);
    if (!base)
        return std::nullopt;
    std::vector<std::string> allowed;
    for (const ToolbarEntry& entry : toolbarEntries())
        allowed.push_back(entry.identifier);
    if (!base->empty()) {
        allowed.push_back(NSToolbarFlexibleSpaceItemIdentifier);
        allowed.insert(allowed.end(), base->begin(), base->end());
    }
    return allowed;
}

std::optional<std::vector<std::string>> ViewModeController::toolbarDefaultItemIdentifiers(WindowToolbar& toolbar)
{
    std::optional<std::vector<std::string>> base = BasicModeController::toolbarDefaultItemIdentifiers(toolbar);
    if (!base)
        return std::nullopt;
    std::vector<std::string> defaults;
    // The first four entries are the navigation items, followed by a separator.
    for (std::size_t i = 0; i < 4; ++i)
        defaults.push_back(toolbarEntries()[i].identifier);
    defaults.push_back(NSToolbarSeparatorItemIdentifier);
    if (!base->empty()) {
        defaults.push_back(NSToolbarFlexibleSpaceItemIdentifier);
        defaults.insert(defaults.end(), base->begin(), base->end());
    }
    return defaults;
}

// The label is translated at creation. An unknown identifier gives null, and each new item targets
// this controller.
QAction* ViewModeController::makeToolbarItem(const std::string& identifier)
{
    for (const ToolbarEntry& entry : toolbarEntries())
        if (identifier == entry.identifier) {
            ActionItem* item = toolbarItem(entry.identifier,
                                           ZOV_TRANSLATE(entry.label, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:"),
                                           entry.image, entry.action);
            item->setTarget(this);
            return item;
        }
    return nullptr;
}

// --- the strip ----------------------------------------------------------------------------------

unsigned ViewModeController::foldersObjectsCount() const
{
    // The strip's data come straight from the list, and are empty when there is no list.
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    return list ? list->imagesCount() : 0;
}

Ref<FileSystemItemMO> ViewModeController::foldersObjectAtIndex(unsigned index) const
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    return list ? list->imageItemAtIndex(index) : nullptr;
}

unsigned ViewModeController::selectedFoldersCount() const
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    return list ? list->selectedFoldersCount() : 0;
}

Ref<FileSystemItemMO> ViewModeController::selectedFolderAtIndex(unsigned index) const
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    return list ? list->selectedFolderAtIndex(index) : nullptr;
}

IndexSet ViewModeController::selectedItemsIndexes() const
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    return list ? list->selectedImagesIndexes() : IndexSet();
}

void ViewModeController::setSelectedItemsIndexes(const IndexSet& indexes)
{
    if (CachedPicturesViewController* list = browsingCachedPicturesViewController())
        list->setSelectedImagesIndexes(indexes);
}

bool ViewModeController::isViewActive() const
{
    // Also true before fullScreenController_ exists.
    return !fullScreenController_ || !fullScreenController_->fullScreenIsActive();
}

// A double click anywhere, in the strip or the picture, toggles full screen.
void ViewModeController::itemsViewPerformDoubleClick(QWidget*) { performAction("goFullScreen:", nullptr); }

// --- the bottom bar -----------------------------------------------------------------------------

std::vector<std::uint32_t> ViewModeController::allowedControlsID(ZovButtonsStatusUpdater&)
{
    // The bottom bar's controls, in this order.
    return {RotateLeftControl, RotateRightControl, ZoomSliderControl};
}

QWidget* ViewModeController::createControlWithID(std::uint32_t identifier, ZovButtonsStatusUpdater& updater)
{
    auto tr = [this](const char* text) {
        return QString::fromStdString(ZOV_TRANSLATE(text, "createControlWithID:statusUpdater:"));
    };
    switch (identifier) {
    case RotateLeftControl:
    case RotateRightControl: {
        const bool left = identifier == RotateLeftControl;
        // The control ID is also the button's tag.
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(int(identifier), left ? "RotateLeft.icns" : "RotateRight.icns",
                                                                    tr(left ? "Rotate Left" : "Rotate Right"));
        button->setAction(left ? "rotateLeft:" : "rotateRight:");
        button->setTarget(this);
        return button;
    }
    case ZoomSliderControl: {
        const int width = GTBottomToolbarStyle::standardSliderWithButtonsWidth();
        SliderWithButtons* slider = GTBottomToolbarStyle::newSliderWithWidth(width, nullptr, nullptr);
        QWidget* parent = updater.parentView();
        // Placed 10 pixels from the right edge of the updater's parent, as in
        // ImageScrollView::eventFilter, which repositions it on each toolbar resize. Unknown IDs
        // give null.
        slider->move(std::max(parent ? parent->width() - 10 : 0, 0) - width, 0);
        slider->setRange(SliderMinimum, SliderMaximum);
        slider->setToolTip(tr("Image Zoom"));
        slider->setAction(TakeZoomAction);
        slider->setTarget(this);
        return slider;
    }
    default:
        return nullptr;
    }
}

// --- the list -----------------------------------------------------------------------------------

void ViewModeController::observeValueForKeyPath(const std::string& keyPath, ImageInformationArrayController& controller,
                                                const ArrayControllerChange&)
{
    CachedPicturesViewController* list = browsingCachedPicturesViewController();
    // Notices from other array controllers are ignored, as is anything arriving before the strip
    // exists.
    if (!list || !list->isValidArrayController(&controller) || !thumbnailsView_)
        return;
    // New contents mean the strip is relaid out, reloaded and scrolled. Any pending file is
    // selected later through the main loop.
    if (keyPath == ArrangedObjectsKeyPath) {
        thumbnailsView_->updateLayoutAndFrame();
        thumbnailsView_->reloadData();
        scrollStripToCurrent();
        // After the list has chosen its current picture for the new contents.
        if (!pendingFileName_.empty())
            RunLoop::main()->perform([this] { selectPendingFile(); }, {NSRunLoopCommonModes}, 0, this);
        metadataPanelChanged();
    } else if (keyPath == SelectionKeyPath) {
        if (list->oldSelectedIndex() != NSNotFound)
            thumbnailsView_->updateItemWithIndex(list->oldSelectedIndex());
        if (list->currentImageIndex() != NSNotFound) {
            thumbnailsView_->updateItemWithIndex(list->currentImageIndex());
            scrollStripToCurrent();
        }
        metadataPanelChanged();
    }
}

} // namespace vistel
