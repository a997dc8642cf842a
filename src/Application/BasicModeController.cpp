/*
 * Gives each window mode its docking frame, status band, tool bar and action routing. The
 * constructor makes the frame and the band; setUp lays the mode out and sizes the window;
 * setActive(true) swaps the mode's container and tool bar into the main window. Actions go first
 * to the Responder table and then to the user-action handler.
 */
#include "Application/BasicModeController.h"

#include <QEvent>
#include <QWidget>

#include "Application/BrowseMode/WindowStatusBarPanel.h"
#include "Application/MainWindow.h"
#include <QTabBar>

#include "Platform/Exception.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Window.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/ZovMainWindow.h"
#include "UI/Views/ZovViewLayout.h"

namespace vistel {

namespace {

// Keeps the status band at the bottom of the host, as wide as the host, and the panel in it
// 100 pixels short of the band's width.
class StatusBandFollower : public QObject {
public:
    // Parented to the host, so it is deleted with the host.
    StatusBandFollower(QWidget* host, BasicModeController* mode)
        : QObject(host)
        , mode_(mode)
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            mode_->layoutStatusBand();
        // Returning false lets the resize go on to the host as usual.
        return false;
    }

private:
    BasicModeController* mode_;
};

} // namespace

BasicModeController::BasicModeController(MainWindow* mainWindowController)
    : mainWindowController_(mainWindowController)
{
    layoutController_ = ZovMainWindow::create();
    container_ = layoutController_->parentView();
    // The margins are set only when the frame's view has a layout.
    if (ZovLayout* layout = ZovViewLayout::findLayoutForView(container_))
        layout->setMargins(1.0f);

    // The band's first place comes from the container's size now, and StatusBandFollower moves it
    // on each later resize. Example: an 800 by 600 container gives a band at 0, 576, 800 wide and
    // 24 high.
    const QRect band = statusBarContainerSize();
    statusBarContainerView_ = new QWidget(container_);
    statusBarContainerView_->setGeometry(band);
    statusBarContainerView_->show();
    container_->installEventFilter(new StatusBandFollower(container_, this));
    setStatusPanel(WindowStatusBarPanel::statusBar());
}

void BasicModeController::layoutStatusBand()
{
    // A band view that was already deleted reads null through QPointer, and nothing is laid out.
    if (!statusBarContainerView_)
        return;
    statusBarContainerView_->setGeometry(statusBarContainerSize());
    // Raised above the frame's other children, so the docked panels do not cover it.
    statusBarContainerView_->raise();
    // Example: a band 800 wide gives the panel 700; a band under 100 wide gives 0 instead of a
    // negative width.
    if (statusPanel_)
        statusPanel_->setGeometry(0, 0, std::max(0, statusBarContainerView_->width() - 100),
                                  statusBarContainerView_->height());
}

BasicModeController::~BasicModeController()
{
    // Only a tool bar or container that no window took is deleted here; one with a parent goes
    // with its parent.
    if (toolbar_ && !toolbar_->parent())
        delete toolbar_.data();
    if (container_ && !container_->parent())
        delete container_.data(); // not in a window: the frame goes with its host
}

void BasicModeController::setUp()
{
    // The mode is laid out first, so the sizes below measure its panels.
    initWindowLayout();
    Window* window = parentWindow();
    ZovLayout* layout = ZovViewLayout::findLayoutForView(container_);
    // Without a window or a layout, the window's limits are left as they are.
    if (!window || !layout)
        return;
    LayoutSize minimum, maximum, preferred;
    layout->calculateSizes(&minimum, &maximum, &preferred);
    window->setContentMinSize(QSizeF(minimum.width, minimum.height));
    window->setContentMaxSize(QSizeF(maximum.width, maximum.height));
    window->setContentSize(QSizeF(preferred.width, preferred.height));
}

std::string BasicModeController::controllerID() const
{
    throw Exception("controllerID", "Please ovverride this method");
}

Window* BasicModeController::parentWindow() const
{
    return mainWindowController_ ? mainWindowController_->window() : nullptr;
}

QWidget* BasicModeController::containerView() const { return container_; }

QRect BasicModeController::statusBarContainerSize() const
{
    const QRect frame = container_ ? container_->rect() : QRect();
    return QRect(frame.x(), frame.height() - StatusBarHeight, frame.width(), StatusBarHeight);
}

void BasicModeController::setStatusPanel(QWidget* panel)
{
    if (statusPanel_ && statusPanel_ != panel)
        delete statusPanel_.data();
    statusPanel_ = panel;
    if (!panel || !statusBarContainerView_)
        return;
    panel->setParent(statusBarContainerView_);
    panel->show();
    layoutStatusBand();
}

void BasicModeController::setActive(bool active)
{
    Window* window = parentWindow();
    if (!active || !window)
        return;
    // When the container is already the window's content, it is not swapped again.
    if (window->centralWidget() != container_) {
        if (QWidget* previous = window->takeCentralWidget())
            previous->hide();
        window->setContentView(container_);
        container_->show();
    }
    WindowToolbar* toolbar = controllerToolBar();
    // Every other tool bar directly on the window is taken off and unparented, not deleted, so
    // another mode can put its own back.
    for (QToolBar* other : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (other != toolbar) {
            window->removeToolBar(other);
            other->setParent(nullptr);
        }
    if (toolbar->parent() != window) {
        window->addToolBar(toolbar);
        toolbar->setVisible(toolbar->isShown());
    }
}

WindowToolbar* BasicModeController::controllerToolBar()
{
    // Made on the first call and named by controllerID, so a mode that does not give its own
    // identifier throws here.
    if (!toolbar_) {
        toolbar_ = new WindowToolbar(controllerID());
        toolbar_->setDisplayMode(2);
        toolbar_->setSizeMode(2);
        toolbar_->setAllowsUserCustomization(true);
        toolbar_->setAutosavesConfiguration(true);
        toolbar_->setDelegate(this);
    }
    return toolbar_;
}

std::optional<std::vector<std::string>> BasicModeController::toolbarAllowedItemIdentifiers(WindowToolbar& toolbar)
{
    // A tool bar with another identifier gets no answer (nullopt), which is not the same as an
    // empty list.
    if (toolbar.identifier() != controllerID())
        return std::nullopt;
    return std::vector<std::string> {};
}

std::optional<std::vector<std::string>> BasicModeController::toolbarDefaultItemIdentifiers(WindowToolbar& toolbar)
{
    // The base's own list: a subclass's allowed list is not its default.
    return BasicModeController::toolbarAllowedItemIdentifiers(toolbar);
}

QAction* BasicModeController::toolbarItemForItemIdentifier(WindowToolbar& toolbar, const std::string& identifier, bool)
{
    if (toolbar.identifier() != controllerID())
        return nullptr;
    // operator[] adds an empty entry for a new identifier, and QPointer reads null once the tool
    // bar deleted the action, so either case makes the item anew.
    QPointer<QAction>& item = toolbarItemForIdentifier[identifier];
    if (!item)
        item = makeToolbarItem(identifier);
    return item;
}

QAction* BasicModeController::makeToolbarItem(const std::string&) { return nullptr; }

bool BasicModeController::respondsToAction(const std::string& action) const
{
    return Responder::respondsToAction(action) || (uiHandler_ && uiHandler_->respondsToUserActionSelector(action));
}

bool BasicModeController::performAction(const std::string& action, QObject* sender)
{
    if (Responder::performAction(action, sender))
        return true;
    if (!uiHandler_ || !uiHandler_->respondsToUserActionSelector(action))
        return false;
    // The handler gets no items and no location; the clipboard's data goes along.
    uiHandler_->processItems({}, nullptr, action, Pasteboard::clipboardData(), sender);
    return true;
}

bool BasicModeController::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    // Actions in the mode's own table are validated there; every other action depends on the
    // handler, and with no handler the item is disabled.
    if (Responder::respondsToAction(item.action()))
        return Responder::validateUserInterfaceItem(item);
    return uiHandler_ && uiHandler_->validateUserAction(item.action(), nullptr, nullptr,
                                                        Pasteboard::clipboardData(), nullptr);
}

void BasicModeController::keyDown(QObject* event)
{
    if (uiHandler_)
        uiHandler_->keyDown(event);
}

BasicModeController* BasicModeController::browsingModeController() const
{
    // Null when the mode has no main window controller.
    return mainWindowController_ ? mainWindowController_->browsingModeController() : nullptr;
}

BasicModeController* BasicModeController::viewModeController() const
{
    return mainWindowController_ ? mainWindowController_->viewModeController() : nullptr;
}

} // namespace vistel
