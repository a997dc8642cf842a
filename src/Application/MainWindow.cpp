/*
 * Builds the main window's controller and routes its work. create picks a screen from the stored
 * screen number and makes a Window. setUp installs the docking frame, asks every registered
 * factory for a mode, and sizes the window. Modes sit in a map keyed by controllerID, and current_
 * is a plain pointer into that map, so the destructor clears it before the map. Actions are
 * handled in a fixed order: mode selection first, then the Responder base, then the current mode.
 */
#include "Application/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

#include "Application/BasicModeController.h"
#include <QTabBar>

#include "Platform/Exception.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Window.h"
#include "Platform/Gui/WindowFrameAutosave.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Preferences/Preferences.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/ZovMainWindow.h"

namespace vistel {

namespace {

std::vector<MainWindow::ModeFactory>& modeFactories()
{
    // A function-local static exists on first use, whichever file's registration runs first.
    static std::vector<MainWindow::ModeFactory> factories;
    return factories;
}

} // namespace

void MainWindow::registerModeFactory(ModeFactory factory) { modeFactories().push_back(std::move(factory)); }
void MainWindow::clearModeFactories() { modeFactories().clear(); }

QScreen* MainWindow::screenForNumber(std::optional<std::int64_t> number)
{
    // A negative number, or one above 0xffffffff such as 2^32, cannot name a screen and goes
    // straight to the primary screen; so does a number with no matching screen.
    if (number && *number >= 0 && *number <= 0xffffffffLL)
        if (QScreen* screen = Window::screenWithNumber(static_cast<std::uint32_t>(*number)))
            return screen;
    return QGuiApplication::primaryScreen();
}

QRect MainWindow::defaultFrame(const QRect& visible, double fraction)
{
    // Sizes are truncated toward zero: a 1920x1080 area at (0,0) with 0.85 gives 1632x918, placed
    // at (144, 81).
    const int width = static_cast<int>(visible.width() * fraction);
    const int height = static_cast<int>(visible.height() * fraction);
    return QRect(visible.x() + (visible.width() - width) / 2, visible.y() + (visible.height() - height) / 2, width,
                 height);
}

std::unique_ptr<MainWindow> MainWindow::create(const std::string& lastOpenFilePath)
{
    const Value stored = Preferences::sharedPreferences().valueForKey(prefs::MainWindowScreenNumber);
    // A stored value that is not a number counts as no number.
    QScreen* screen = screenForNumber(stored.isNumber() ? std::optional<std::int64_t>(stored.toInt64()) : std::nullopt);
    auto* window = new Window;
    // primaryScreen can be null when no screen exists, so the window keeps its own screen then.
    if (screen)
        window->setScreen(screen);
    window->setWindowTitle(QGuiApplication::applicationDisplayName());
    std::unique_ptr<MainWindow> controller(new MainWindow(window));
    controller->setUp(lastOpenFilePath);
    return controller;
}

MainWindow::MainWindow(Window* window)
    : window_(window)
{
    window_->setWindowController(this);
}

void MainWindow::setUp(const std::string& lastOpenFilePath)
{
    frame_ = ZovMainWindow::create();
    window_->setContentView(frame_->parentView());

    // Factories that return null are skipped, and the first mode actually made becomes current.
    for (const ModeFactory& factory : modeFactories()) {
        std::unique_ptr<BasicModeController> mode = factory(*this);
        if (!mode)
            continue;
        // The raw pointer is taken before the move, since `mode` is empty afterwards.
        BasicModeController* made = mode.get();
        addController(std::move(mode));
        if (!current_)
            setCurrentModeController(made);
    }

    // The window object is passed as the filter, so only this window's closing calls
    // windowWillClose.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { windowWillClose(); }, NSWindowWillCloseNotification,
        View::viewObject(window_));

    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen)
        window_->setGeometry(defaultFrame(screen->availableGeometry()));
    // The centred default is applied before the autosave name is set.
    WindowFrameAutosave::setFrameAutosaveName(window_, FrameAutosaveName);

    // With a path, the view mode shows it. Otherwise browse mode selects its default item from a
    // one-shot 0.1 s timer, which showFolder may replace.
    if (!lastOpenFilePath.empty()) {
        showFileAtPath(lastOpenFilePath);
    } else if (BasicModeController* browse = browsingModeController()) {
        defaultItemTimer_ = RunLoop::main()->scheduleTimer(0.1, false, [browse](RunLoop::Timer&) {
            browse->selectDefaultItem();
        });
    }
}

MainWindow::~MainWindow()
{
    // The timer is invalidated first because its closure holds a raw browse-mode pointer that
    // controllers_.clear() would leave dangling.
    if (defaultItemTimer_)
        defaultItemTimer_->invalidate();
    // Passing an empty name and a null object removes every observation registered for this
    // controller.
    NotificationCenter::defaultCenter().removeObserver(this, {}, nullptr);
    // The screen number is read here, while the window still exists.
    storeScreenNumber();
    window_->setWindowController(nullptr);
    // The modes' containers are the window's children or hosts of their own.
    current_ = nullptr;
    // takeCentralWidget releases the widget from the window, so deleting the window below does not
    // delete it.
    if (QWidget* content = window_->takeCentralWidget())
        content->hide();
    controllers_.clear();
    delete window_;
}

void MainWindow::showWindow()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MainWindow::addController(std::unique_ptr<BasicModeController> controller)
{
    if (!controller)
        return;
    std::string identifier = controller->controllerID();
    // A controller whose identifier is already present replaces the earlier entry.
    controllers_[identifier] = std::move(controller);
}

void MainWindow::setCurrentModeController(BasicModeController* controller)
{
    // A null controller is logged and ignored, so this method never sets current_ to null.
    if (!controller) {
        ZovLog("MainWindow::setCurrentModeController invalid argument");
        return;
    }
    if (controller == current_)
        return;
    // The old mode is deactivated before the new one is activated, and the window's next responder
    // is cleared between them.
    if (current_)
        current_->setActive(false);
    current_ = controller;
    window_->setNextResponder(nullptr);
    current_->setActive(true);
}

void MainWindow::selectController(const std::string& identifier)
{
    BasicModeController* selected = nullptr;
    // Any other identifier leaves `selected` null, which setCurrentModeController logs and ignores
    // while a mode is current.
    if (identifier == kViewModeControllerID)
        selected = viewModeController();
    else if (identifier == kBrowsingModeControllerID)
        selected = browsingModeController();
    if (selected != current_)
        setCurrentModeController(selected);
}

BasicModeController* MainWindow::browsingModeController() const
{
    auto it = controllers_.find(kBrowsingModeControllerID);
    return it == controllers_.end() ? nullptr : it->second.get();
}

BasicModeController* MainWindow::viewModeController() const
{
    auto it = controllers_.find(kViewModeControllerID);
    return it == controllers_.end() ? nullptr : it->second.get();
}

void MainWindow::showFileAtPath(const std::string& path)
{
    ZovLog("showFileAtPath " + path);
    if (BasicModeController* view = viewModeController())
        view->showFileAtPath(path);
}

void MainWindow::showFolder(const std::string& path)
{
    BasicModeController* browse = browsingModeController();
    if (!browse)
        return;
    setCurrentModeController(browse);
    // The start folder is asked for once the mode is laid out; the folder takes its turn.
    if (defaultItemTimer_ && defaultItemTimer_->isValid()) {
        defaultItemTimer_->invalidate();
        defaultItemTimer_ = RunLoop::main()->scheduleTimer(0.1, false,
                                                           [browse, path](RunLoop::Timer&) { browse->showFolder(path); });
        return;
    }
    // Once the timer has fired or was never scheduled, the folder is shown at once.
    browse->showFolder(path);
}

void MainWindow::setBrowsingSelectedFolders(const std::vector<Ref<Object>>& folders)
{
    // Lists are compared by object identity, not contents; an identical list leaves the stored
    // vector untouched.
    if (folders.size() == browsingSelectedFolders_.size() &&
        std::equal(folders.begin(), folders.end(), browsingSelectedFolders_.begin(),
                   [](const Ref<Object>& a, const Ref<Object>& b) { return a.get() == b.get(); }))
        return;
    browsingSelectedFolders_ = folders;
}

bool MainWindow::respondsToAction(const std::string& action) const
{
    // "selectController:" is claimed here, so the current mode never receives it.
    if (action == "selectController:" || Responder::respondsToAction(action))
        return true;
    return current_ && current_->respondsToAction(action);
}

bool MainWindow::performAction(const std::string& action, QObject* sender)
{
    if (action == "selectController:") {
        // A null sender, or one without an "itemIdentifier" property, gives an empty identifier,
        // which matches no mode.
        const QVariant identifier = sender ? sender->property("itemIdentifier") : QVariant();
        selectController(identifier.isValid() ? identifier.toString().toStdString() : std::string());
        return true;
    }
    if (Responder::performAction(action, sender))
        return true;
    return current_ && current_->performAction(action, sender);
}

bool MainWindow::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    const std::string action = item.action();
    if (action == "selectController:" || action == "openDocument:")
        return true;
    // Actions the base responder handles are validated by it; the rest go to the current mode and
    // are disabled when there is none.
    if (Responder::respondsToAction(action))
        return Responder::validateUserInterfaceItem(item);
    return current_ && current_->validateUserInterfaceItem(item);
}

void MainWindow::storeScreenNumber()
{
    // A window reporting no screen number leaves the stored value as it was; the number is stored
    // as an integer, which create reads back with toInt64.
    if (std::optional<std::uint32_t> number = window_->screenNumber())
        Preferences::sharedPreferences().setValue(Value(static_cast<long long>(*number)), prefs::MainWindowScreenNumber);
}

void MainWindow::windowWillClose()
{
    // The number is stored when the window closes as well as when the controller is destroyed.
    storeScreenNumber();
    for (auto& [identifier, mode] : controllers_)
        mode->windowWillClose();
}

} // namespace vistel
