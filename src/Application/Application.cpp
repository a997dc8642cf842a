/*
 * Runs the application singleton. The constructor registers the instance, creates the media
 * database and maps menu action names to handlers. applicationDidFinishLaunching then sets up
 * preference saving, exception logging, the add-on search, the main window and the background
 * check of the catalogue. Callbacks that can fire after destruction hold a weak_ptr to alive_ and
 * do nothing once it has expired. Quitting goes through terminate, applicationShouldTerminate
 * (which may cancel), saveCatalogueForQuit and finishTerminating, and terminating_ keeps these
 * from running twice at once.
 */
#include "Application/Application.h"
#include "Application/CameraLaunchSetting.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "Application/AboutBoxController.h"
#include "Application/AddOnSearch.h"
#include "Application/ApplicationContinuousUserActionHandlersRegistry.h"
#include "Application/ApplicationDocController.h"
#include "Application/MainMenu.h"
#include "Application/BasicModeController.h"
#include "Application/MainWindow.h"
#include "Application/PreferencesController.h"
#include "Application/ZOVUpdater.h"
#include "Platform/Gui/WindowToolbar.h"
#include "Catalogue/DecodePool.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Strings/NSStringApplicationInfoAddition.h"
#include "Common/Volumes/VolumeSources.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Bundle.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Gui/Window.h"
#include "Platform/Gui/Workspace.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Set by the constructor and cleared by the destructor, so instance() and mediaDatabase() return
// null both before construction and after destruction.
Application* theApplication = nullptr;

// The tool bar of the active window, when it has one.
WindowToolbar* activeToolbar()
{
    QWidget* window = QApplication::activeWindow();
    // Only a toolbar that is a direct child of the active window counts; one nested deeper gives
    // null, which also disables the toolbar menu items.
    return window ? window->findChild<WindowToolbar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

Application* Application::instance() { return theApplication; }

// Null when no Application exists, as well as when the database has not been created yet.
MediaDatabase* Application::mediaDatabase() { return theApplication ? theApplication->mediaDatabase_.get() : nullptr; }

Application::Application()
{
    // A second construction while one instance is alive fails the assertion instead of silently
    // replacing the singleton.
    ZOV_ASSERT(theApplication == nullptr, "Double initialization of Application singleton");
    theApplication = this;
    ZovTranslatorManager::defaultTranslatorManager().setCurrentBackend(ZovTranslatorBackend_Cocoa);
    mediaDatabase_ = MediaDatabase::create();
    // The new database becomes the default one; the destructor clears the default only if it still
    // points here.
    MediaDatabase::setDefaultMediaDatabase(mediaDatabase_.get());
    // A catalogue found damaged at any moment is replaced by what could be salvaged of it: the
    // browser starts over from the start folder, as its items went with the damaged store.
    mediaDatabase_->setStoreReplacedHandler([this] {
        // The handler may run before the main window exists, so it checks for both the window and
        // its browsing controller.
        if (mainWindow_)
            if (BasicModeController* browse = mainWindow_->browsingModeController())
                browse->selectDefaultItem();
    });
    ApplicationDocController::shared();

    // Handlers are keyed by action name; validateUserInterfaceItem falls back to respondsToAction
    // for these names, so registering one also enables its menu item.
    setActionHandler("showBrowser:", [this](QObject*) { showBrowser(); });
    setActionHandler("saveAction:", [this](QObject*) { saveAction(); });
    setActionHandler("emptyDatabase:", [this](QObject*) { emptyDatabase(); });
    setActionHandler("terminate:", [this](QObject*) { terminate(); });
    setActionHandler("showReleaseNotes:", [this](QObject*) { showReleaseNotes(); });
    setActionHandler("checkForUpdateImmediately:", [](QObject*) { ZOVUpdater::checkImmediately(); });
    setActionHandler("showPreferences:", [this](QObject*) { showPreferences(); });
    setActionHandler("showAboutBox:", [](QObject*) { AboutBoxController::orderFrontAboutBox(); });
    setActionHandler("openDocument:", [](QObject*) { ApplicationDocController::shared().openDocument(); });
    // What every window does, for the active one.
    setActionHandler("performClose:", [](QObject*) {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    });
    setActionHandler("performMiniaturize:", [](QObject*) {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    });
    setActionHandler("toggleFullScreen:", [](QObject*) {
        // A window of the program's own Window type is toggled through it; any other top-level
        // widget has its full-screen bit flipped with XOR, leaving the other state bits as they
        // are.
        QWidget* window = QApplication::activeWindow();
        if (auto* ours = dynamic_cast<Window*>(window))
            ours->toggleFullScreen(); // Escape leaves it too
        else if (window)
            window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
    setActionHandler("toggleToolbarShown:", [](QObject*) {
        if (WindowToolbar* toolbar = activeToolbar())
            toolbar->setShown(!toolbar->isShown());
    });
    setActionHandler("runToolbarCustomizationPalette:", [](QObject*) {
        if (WindowToolbar* toolbar = activeToolbar())
            toolbar->runCustomizationPalette();
    });
    // Registered last, once every handler is in place, so no action arrives before its handler
    // exists.
    Responder::setApplicationResponder(this);
}

Application::~Application()
{
    // The responder is unregistered first, and only if it is still this object, so no action
    // reaches an object being destroyed.
    if (Responder::applicationResponder() == this)
        Responder::setApplicationResponder(nullptr);
    if (installedExceptionLog_)
        setCaughtExceptionHandler({});
    // Teardown order: camera setting, preferences window, add-on components, main window, and the
    // database last, after everything created while it existed.
    CameraLaunchSetting::stop();
    preferencesController_.reset();
    testBundles_.clear();
    mainWindow_.reset();
    if (MediaDatabase::defaultMediaDatabase() == mediaDatabase_.get())
        MediaDatabase::setDefaultMediaDatabase(nullptr);
    mediaDatabase_ = nullptr;
    theApplication = nullptr;
}

std::string Application::exceptionLogLine(const std::string& name, const std::string& reason, const Value& userInfo)
{
    // The three %@ fields are filled in order; a null userInfo prints as "(null)".
    return vistel::format("Unhandeld exception: %@ \nreason: %@ \nuser info: %@", name, reason,
                          userInfo.isNull() ? std::string("(null)") : userInfo.description());
}

void Application::applicationDidFinishLaunching()
{
    // From here on, preference changes are saved through the main run loop.
    Preferences::sharedPreferences().startSavingOnChanges(RunLoop::main());
    setCaughtExceptionHandler([](std::string_view, const std::string& name, const std::string& reason,
                                 const Value& userInfo) { ZovLog(exceptionLogLine(name, reason, userInfo)); });
    installedExceptionLog_ = true;
    // Add-ons are looked for on a worker; the main window does not wait for them.
    AddOnSearch::start([this, alive = std::weak_ptr<bool>(alive_)](const std::vector<std::string>& bundles) {
        if (!alive.expired())
            testBundles_ = AddOnSearch::loadComponents(bundles, *this);
    });
    RIReperesentation::tryToUpdateBundle(*Bundle::main(), RIReperesentation::imageUnfilteredFileTypesProperties());
    CameraLaunchSetting::keepInStep();
    // The camera question is modal and runs before the main window is created, so launch waits for
    // the answer.
    cameraQuestion();

    mainWindow_ = MainWindow::create(ApplicationDocController::shared().takeLastOpenFilePath());
    MainMenu::install(mainWindow_->window()->menuBar(), MainMenu::WindowKind::Main);
    mainWindow_->showWindow();
    // std::exchange empties folderToShow_, so a folder that showFolder queued before the window
    // existed is shown once.
    if (std::optional<std::string> folder = std::exchange(folderToShow_, std::nullopt))
        mainWindow_->showFolder(*folder);
    tellWhenPreferencesAreNotKept();
    // Every page of the catalogue is checked once the window shows, at every start (a disk that
    // fails damages a file that ended cleanly), off the main thread and never in its way; one
    // found damaged is replaced (setStoreReplacedHandler above).
    RunLoop::main()->perform(
        [this, alive = std::weak_ptr<bool>(alive_)] {
            // Also checks mediaDatabase_, which the destructor sets to null.
            if (!alive.expired() && mediaDatabase_)
                mediaDatabase_->checkStoreInBackground();
        },
        {NSDefaultRunLoopMode});
    // The update check runs on its own worker and never holds up the window.
    ZOVUpdater::checkAtLaunch(ZOVUpdater::currentAbsoluteTime());

    // The pictures opened come first (a folder named alone leaves the browser in front).
    if (filesOpenedAtLaunch_) {
        // Only the first visible Window other than the main window is raised and activated; the
        // main window is lowered beneath it.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget != mainWindow_->window() && widget->isWindow() && widget->isVisible() &&
                dynamic_cast<Window*>(widget)) {
                mainWindow_->window()->lower();
                widget->raise();
                widget->activateWindow();
                break;
            }
    }
}

void Application::tellWhenPreferencesAreNotKept()
{
    const std::optional<UserDefaults::RefusedFolder> refused = UserDefaults::standard().refusedFolder();
    // Nothing is shown when the preferences folder was accepted.
    if (!refused)
        return;
    const char* selector = "tellWhenPreferencesAreNotKept";
    const std::string& folder = refused->path;
    const FolderOwnership& ownership = refused->ownership;
    std::string message;
    std::string wayOut;
    // The message depends on the refusal: another user's folder, a folder open to others, or any
    // other verdict with its reason.
    switch (ownership.verdict) {
    case FolderOwnership::Verdict::AnotherUsers:
        message = vistel::format(ZOV_TRANSLATE("The folder \"%@\" of the preferences belongs to another user.", selector), folder);
        break;
    case FolderOwnership::Verdict::OpenToOthers:
        message = vistel::format(ZOV_TRANSLATE("The folder \"%@\" of the preferences can be written by other users.", selector),
                                 folder);
        // A folder reached through a link gets the link advice below instead of the chmod advice.
        if (!ownership.throughLink)
            wayOut = vistel::format(ZOV_TRANSLATE("To keep your preferences, let only yourself write the folder (for example "
                                                  "with: chmod go-w \"%@\"), and start again.",
                                                  selector),
                                    folder);
        break;
    default:
        message = vistel::format(ZOV_TRANSLATE("The folder \"%@\" of the preferences cannot be used (%@).", selector), folder,
                                 ownership.why());
        break;
    }
    // A chown of a link's name changes the link alone; the link itself has to go.
    if (ownership.throughLink)
        wayOut = vistel::format(ZOV_TRANSLATE("\"%@\" is a symbolic link. To keep your preferences, remove the link (or replace "
                                              "it by a folder of yours), and start again.",
                                              selector),
                                folder);
    else if (ownership.verdict == FolderOwnership::Verdict::AnotherUsers)
        wayOut = vistel::format(ZOV_TRANSLATE("To keep your preferences, make the folder yours (for example with: sudo chown -R "
                                              "%@ \"%@\"), and start again.",
                                              selector),
                                volumeFactsSources().userName, folder);
    // The parts are joined with single spaces, and the advice is appended only when one was set.
    const std::string information =
        message + " " + ZOV_TRANSLATE("Nothing in it was read: the window, the sidebar and every other setting start as they "
                                      "are set for a new user, and what you change is forgotten when you quit.",
                                      selector)
        + (wayOut.empty() ? std::string() : " " + wayOut);
    // Over the window, at the main loop's next pass.
    RunLoop::main()->perform(
        [title = ZOV_TRANSLATE("Your preferences are not kept.", selector), information, ok = ZOV_TRANSLATE("OK", selector)] {
            // The alert text is logged before the modal run, so the log records what the user was
            // shown even if the run never returns.
            Alert alert;
            alert.setAlertStyle(AlertStyle::Warning);
            alert.setMessageText(title);
            alert.setInformativeText(information);
            alert.addButtonWithTitle(ok);
            ZovLog("Application: the user is told \"" + alert.messageText() + " " + information + "\"");
            alert.runModal();
        },
        {NSDefaultRunLoopMode});
}

void Application::cameraQuestion()
{
    Preferences& preferences = Preferences::sharedPreferences();
    // Asked only while the check is enabled and launching on camera connection is still off.
    if (!preferences.boolForKey(prefs::CheckImageCapturePreferences) ||
        preferences.boolForKey(prefs::LaunchOnCameraConnection))
        return;
    // The question's text contains CFBundleName, which the call replaces by the bundle's name; an
    // unresolved result gives an empty message.
    const std::string message = NSStringApplicationInfoAddition::stringByResolvingInfoKey(
                                    "CFBundleName", ZOV_TRANSLATE("Do you want to use CFBundleName when you connect your "
                                                                  "digital camera?",
                                                                  "applicationDidFinishLaunching:"))
                                    .value_or("");
    Alert alert;
    alert.setAlertStyle(AlertStyle::Informational);
    alert.setMessageText(message);
    alert.setInformativeText(ZOV_TRANSLATE("You can change this option later in Preferences.", "applicationDidFinishLaunching:"));
    alert.addButtonWithTitle(ZOV_TRANSLATE("Yes", "applicationDidFinishLaunching:"));
    alert.addButtonWithTitle(ZOV_TRANSLATE("No", "applicationDidFinishLaunching:"));
    alert.addButtonWithTitle(ZOV_TRANSLATE("Decide Later", "applicationDidFinishLaunching:"));
    const int answer = alert.runModal();
    // Yes sets launching on connection and stops the checks. No turns it off and stops the checks.
    // Decide Later leaves the launch setting alone and keeps the check on, so the question returns
    // at the next start.
    if (answer != NSAlertThirdButtonReturn)
        preferences.setValue(Value(answer == NSAlertFirstButtonReturn), prefs::LaunchOnCameraConnection);
    preferences.setValue(Value(answer == NSAlertThirdButtonReturn), prefs::CheckImageCapturePreferences);
}

void Application::customizeMenu(QMenuBar* menuBar)
{
    if (!menuBar)
        return;
    for (QAction* top : menuBar->actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        for (QAction* item : menu->actions()) {
            // Only items of the ActionItem type carry tags and actions; plain QActions are left
            // untouched.
            auto* actionItem = dynamic_cast<ActionItem*>(item);
            if (!actionItem)
                continue;
            const int tag = actionItem->tag();
            if (tag == 1 || tag == 4 || tag == 7 || tag == 9999) {
                const std::string title = item->text().toStdString();
                // If the CFBundleName in the title cannot be resolved, the title is kept as it
                // was.
                item->setText(QString::fromStdString(
                    NSStringApplicationInfoAddition::stringByResolvingInfoKey("CFBundleName", title).value_or(title)));
            }
            if (tag == 100 && actionItem->action() == "deletePermanently:") {
                QList<QKeySequence> shortcuts = item->shortcuts();
                const QKeySequence shiftDelete(Qt::SHIFT | Qt::Key_Delete);
                // The contains test keeps Shift+Delete from being added twice when the menu is
                // customized again; existing shortcuts are kept.
                if (!shortcuts.contains(shiftDelete))
                    shortcuts.append(shiftDelete);
                item->setShortcuts(shortcuts);
            }
        }
    }
}

void Application::showBrowser()
{
    if (!mainWindow_)
        return;
    Window* window = mainWindow_->window();
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    mainWindow_->showWindow();
}

std::string Application::releaseNotesURL()
{
    std::string server = ZOVUpdater::serverURL();
    // Trailing slashes are stripped so the fixed path is joined with exactly one slash: "host//"
    // becomes "host" plus the suffix.
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    // An empty server gives an empty URL, which disables the release notes menu item.
    return server.empty() ? std::string() : server + "/client/en/301869";
}

bool Application::showReleaseNotes()
{
    const std::string url = releaseNotesURL();
    // False when there is no URL or the workspace fails to open it.
    return !url.empty() && Workspace::openURL(url);
}

void Application::saveAction()
{
    auto context = mediaDatabase_ ? mediaDatabase_->managedObjectContext() : nullptr;
    // Without a database or an open context there is nothing to save and no error to show.
    if (!context)
        return;
    ErrorRecord error;
    // A damaged catalogue is told by its damage path.
    if (!context->save(&error) && error.code != store::FileReadCorruptFileError)
        PlatformApplication::presentError(error);
}

void Application::emptyDatabase()
{
    auto alert = Alert::alertWithMessageText(
        ZOV_TRANSLATE("Do you want to empty the database?", "emptyDatabase:"),
        ZOV_TRANSLATE("Cancel", "emptyDatabase:"), ZOV_TRANSLATE("Empty Database", "emptyDatabase:"), std::nullopt,
        ZOV_TRANSLATE("Ratings, keywords and categories kept only in the database will be lost. This cannot be undone.",
                      "emptyDatabase:"));
    // Only the alternate button, "Empty Database", goes on; the database is checked after the
    // modal run as well.
    if (alert->runModal() != NSAlertAlternateReturn || !mediaDatabase_)
        return;
    mediaDatabase_->clearAll();
}

void Application::openFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        struct stat status {};
        // A path that is a folder is shown in the browser as a normalized absolute path; anything
        // else, a path that cannot be stat'ed included, goes to the document controller.
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            showFolder(normalizedPath(absolutePath(path)));
        else
            ApplicationDocController::shared().openDocumentWithContentsOfFile(path, true);
    }
}

void Application::showFolder(const std::string& path)
{
    ZovLog("Application::showFolder " + path);
    // Before the window exists the path is only remembered; a later call replaces an earlier one,
    // so only the last folder is shown at launch.
    if (!mainWindow_) {
        folderToShow_ = path;
        return;
    }
    showBrowser();
    mainWindow_->showFolder(path);
}

bool Application::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    if (item.action() == "showBrowser:")
        return !mainWindow_ || !mainWindow_->window()->isVisible() || mainWindow_->window()->isMinimized();
    if (item.action() == "showReleaseNotes:")
        return !releaseNotesURL().empty();
    if (item.action() == "toggleToolbarShown:")
        return activeToolbar() != nullptr;
    // activeToolbar() is looked up twice; both calls see the same active window.
    if (item.action() == "runToolbarCustomizationPalette:")
        return activeToolbar() && activeToolbar()->allowsUserCustomization();
    return respondsToAction(item.action());
}

// --- quitting --------------------------------------------------------------------------------

Ref<store::ManagedObjectContext> Application::catalogueChangesForQuit()
{
    // Null means there is nothing to save: no database, no opened context, or no changes.
    if (!mediaDatabase_ || !mediaDatabase_->openedManagedObjectContext())
        return {};
    // What the updater threads made and queued (thumbnails of the last moments) is kept too.
    mediaDatabase_->applyQueuedResults();
    const Ref<store::ManagedObjectContext>& context = mediaDatabase_->openedManagedObjectContext();
    // hasChanges is read after the queued results are applied, so results that were only queued
    // still count as changes.
    return context->hasChanges() ? context : nullptr;
}

std::optional<ErrorRecord> Application::saveCatalogueAtQuit(const char* where)
{
    ErrorRecord error;
    try {
        const Ref<store::ManagedObjectContext> context = catalogueChangesForQuit();
        // nullopt on success or when nothing needed saving; a failed save falls through with the
        // error that save filled in.
        if (!context || context->save(&error))
            return std::nullopt;
    } catch (const std::exception& exception) { // a statement a damaged catalogue refused
        logCaughtException(where);
        error.userInfo = Value::dictionary({{NSLocalizedDescriptionKey, std::string(exception.what())}});
    }
    // Every failure is logged with the caller's label before it is returned.
    ZovLog(std::string(where) + " " + error.description());
    return error;
}

void Application::saveCatalogueForQuit()
{
    const char* selector = "applicationShouldTerminate:";
    // The quit goes on whatever the user answers, unless the save can still succeed and the user
    // asks to try it again (room made on a full disk, a file made writable again).
    for (;;) {
        const std::optional<ErrorRecord> failure = saveCatalogueAtQuit("Application::saveCatalogueForQuit");
        if (!failure)
            return;
        const ErrorRecord& error = *failure;
        // The catalogue counts as damaged either from the error code or from what the database
        // found during its checks.
        const bool damaged = error.code == store::FileReadCorruptFileError
            || (mediaDatabase_ && mediaDatabase_->storeFoundDamaged());
        Alert alert;
        alert.setAlertStyle(AlertStyle::Critical);
        alert.setMessageText(
            ZOV_TRANSLATE("The catalogue could not be saved: what changed since its last save is not kept.", selector));
        if (damaged) {
            alert.setInformativeText(ZOV_TRANSLATE("The catalogue file is damaged. At the next start it is kept aside, and what "
                                                   "can still be read of it is copied into a new catalogue.",
                                                   selector));
        } else if (error.code == store::FileWriteOutOfSpaceError && mediaDatabase_) {
            // On a full disk the message names the disk, its mount point and the catalogue's
            // folder.
            const MediaDatabase::StoreDisk disk = mediaDatabase_->storeDisk();
            alert.setInformativeText(vistel::format(
                ZOV_TRANSLATE("The disk \"%@\" (mounted at %@), which holds the catalogue's folder \"%@\", is full. Free some "
                              "space on it, then choose Try Again. If you quit now, the ratings, keywords, categories and "
                              "thumbnails changed since then are lost.",
                              selector),
                disk.name, disk.mountPoint, disk.folder));
        } else {
            alert.setInformativeText(vistel::format(
                ZOV_TRANSLATE("%@. Ratings, keywords, categories and thumbnails changed since then are lost.", selector),
                error.localizedDescription()));
        }
        alert.addButtonWithTitle(ZOV_TRANSLATE("Quit", selector));
        // A damaged file is never written again: trying would only fail again. Return tries
        // again: a quit loses the changes for good.
        if (!damaged)
            alert.setReturnButton(alert.addButtonWithTitle(ZOV_TRANSLATE("Try Again", selector)));
        ZovLog("Application: the user is told \"" + alert.messageText() + "\"");
        // With Try Again present, Quit is the first button and Try Again the second, so only Try
        // Again loops. A damaged catalogue has only Quit, and the damaged test ends the loop
        // whatever the answer.
        if (alert.runModal() != NSAlertSecondButtonReturn || damaged)
            return;
        ZovLog("Application: the catalogue's save is tried again");
    }
}

unsigned Application::applicationShouldTerminate()
{
    // Only a registry answer of 0 cancels the quit; any other value lets it proceed.
    if (ApplicationContinuousUserActionHandlersRegistry::defaultRegistry().applicationShouldTerminate() == 0)
        return NSTerminateCancel;
    // Only the user's tasks may keep the program from quitting: never the catalogue.
    saveCatalogueForQuit();
    return NSTerminateNow;
}

// Dropping the main window here means it is destroyed before the catalogue's session is ended in
// finishTerminating.
void Application::applicationWillTerminate() { mainWindow_.reset(); }

void Application::terminate()
{
    if (terminating_)
        return;
    // The flag blocks re-entry while the modal alerts of the quit are up; it is cleared again if
    // the quit is cancelled.
    terminating_ = true;
    if (applicationShouldTerminate() != NSTerminateNow) {
        terminating_ = false;
        // A cancelled quit brings the browser back to the front.
        showBrowser();
        return;
    }
    finishTerminating();
}

void Application::terminateWithoutQuestions()
{
    if (terminating_)
        return;
    terminating_ = true;
    // The result is ignored: a failed save is only logged and the quit goes on.
    saveCatalogueAtQuit("Application::terminateWithoutQuestions");
    finishTerminating();
}

PreferencesController& Application::preferencesController()
{
    // Created on first use and kept until the destructor resets it.
    if (!preferencesController_)
        preferencesController_ = std::make_unique<PreferencesController>();
    return *preferencesController_;
}

void Application::showPreferences()
{
    preferencesController().showPreferences();
}

void Application::finishTerminating()
{
    // Pending requests are cancelled before the wait for decodes and before the save that follows.
    UpdateRequest::cancelAll();
    // The thumbnails being made as the quit comes are kept: the decodes under way may end (for a
    // second at most), and what they and the updater threads made is saved with the rest.
    DecodePool::shared().waitForRunning(QuitWaitForDecodes);
    // This second save keeps what the decodes made during the wait; it must come before the
    // session is ended below.
    saveCatalogueAtQuit("Application::finishTerminating");
    applicationWillTerminate();
    // The catalogue is marked as ended cleanly, what was saved goes from the write-ahead log
    // into the catalogue file, and the log is emptied: no log of many megabytes stays beside
    // the catalogue until the next start.
    if (const Ref<store::ManagedObjectContext> context = mediaDatabase_ ? mediaDatabase_->openedManagedObjectContext() : nullptr)
        if (!context->persistentStoreCoordinator()->endSessionCleanly())
            ZovLog("Application::finishTerminating: the catalogue's log was not emptied");
    // Preferences are written out before the platform quit, and terminating_ is cleared just
    // before it.
    Preferences::sharedPreferences().synchronize();
    terminating_ = false;
    PlatformApplication::terminate();
}

} // namespace vistel
