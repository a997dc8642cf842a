// The program: the single-instance check, then the application object and the main loop.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include "Application/Application.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/FileOperationLauncher.h"
#include "Application/NSApplicationWithLimitedOpenFiles.h"
#include "Application/PartialCopySweep.h"
#include "Catalogue/CatalogueLock.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Bundle.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Log.h"
#include "Platform/Qt/QtUserFiles.h"
#include "Platform/SingleInstance.h"
#include "Platform/TerminationSignals.h"
#include "Platform/UserDefaults.h"
#include "ZovTranslatorManager.h"

using namespace vistel;

namespace {

// The files named on the command line (options left out). One that does not exist is said so
// on stderr and left out: the start goes on as without it.
std::vector<std::string> fileArguments(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        struct stat status {};
        if (::stat(argv[i], &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            const std::string said =
                vistel::format(ZOV_TRANSLATE_AS(Application::staticZovClass(), "\"%@\" does not exist.", "main"), argv[i]);
            std::fprintf(stderr, "%s\n", said.c_str());
            continue;
        }
        files.emplace_back(argv[i]);
    }
    return files;
}

// A start that finds the catalogue in use by a program it could not reach (a channel that does
// not answer, or none they share) says so on stderr and in an alert, and ends without opening
// anything. A termination signal while the alert is up ends it too.
int tellTheRunningProgramIsOutOfReach(const std::string& name)
{
    const std::string message = vistel::format(ZOV_TRANSLATE_AS(Application::staticZovClass(), "%@ is already running.", "main"), name);
    const std::string information = vistel::format(
        ZOV_TRANSLATE_AS(Application::staticZovClass(), "This start could not reach the %@ that is running, which uses the catalogue, and opens "
                      "nothing. Switch to its window, or quit it and start %@ again.",
                      "main"),
        name, name);
    std::fprintf(stderr, "%s %s\n", message.c_str(), information.c_str());
    ZovLog("main: the user is told \"" + message + "\"");
    TerminationSignals::setExitStatusOfTheStart(EXIT_FAILURE);
    TerminationSignals terminationSignals;
    terminationSignals.watch(RunLoop::main(), [](int) {
        std::fflush(nullptr);
        std::quick_exit(EXIT_FAILURE);
    });
    Alert alert;
    alert.setAlertStyle(AlertStyle::Critical);
    alert.setMessageText(message);
    alert.setInformativeText(information);
    alert.addButtonWithTitle(ZOV_TRANSLATE_AS(Application::staticZovClass(), "OK", "main"))->setKeyEquivalent(AlertReturnKey);
    alert.runModal();
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits the blocked signals.
    TerminationSignals::block();
    // The C library reads the time zone once, at its first local-time call, and that first read
    // is not safe against a second thread's: read it here, while this is the only thread.
    ::tzset();
    // Before Qt's first MIME look-up.
    QtUserFiles::keepMimeDatabaseOffUnsoundFiles();
    // Until the main loop serves them, a termination signal ends the start at once: there is
    // nothing to save yet.
    TerminationSignals::watchTheStart();

    const std::string identifier = Bundle::main()->bundleIdentifier();
    const std::vector<std::string> files = fileArguments(argc, argv);
    SingleInstance instance(SingleInstance::runtimeFolder(), identifier.empty() ? UserDefaults::DefaultBundleIdentifier : identifier);
    if (!instance.becomeServer()) {
        // Another start serves: hand it the files (or ask it to show itself) and leave.
        if (instance.anotherServes() && instance.sendToServer(files))
            return EXIT_SUCCESS;
        if (instance.anotherServes())
            ZovLog("main the running program does not answer; this start runs alone unless another program holds the catalogue");
        else // no usable folder for the channel (another user's, say)
            ZovLog("main no single-instance channel; this start runs alone and later starts open their own windows");
    }
    // Whatever the channel said, the catalogue's lock decides: one program writes it.
    const CatalogueLock catalogueLock(MediaDatabase::defaultDatabasePath());

    if (!identifier.empty())
        UserDefaults::setStandardBundleIdentifier(identifier);
    ImagePropertyMapping::initialize();

    std::optional<QtUserFiles::LoggingRulesGuard> loggingRulesGuard(std::in_place);
    NSApplicationWithLimitedOpenFiles platformApplication(argc, argv);
    loggingRulesGuard.reset();
    // The MIME database loads off the main thread, while the window is made (once the
    // application object has made this thread Qt's main thread).
    QtUserFiles::loadMimeDatabaseInBackground();
    const Value name = Bundle::main()->objectForInfoDictionaryKey("CFBundleName");
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(name.toString("Vistel")));
    if (catalogueLock.heldByAnother())
        return tellTheRunningProgramIsOutOfReach(name.toString("Vistel"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    NSImageNameTemplatesLoader::load();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        RIReperesentation::setMainScreenScaleFactor(screen->devicePixelRatio());

    // After the application's last words (defaults saved), end without running destructors of
    // objects other threads may still use.
    PlatformApplication::setTerminateHandler([] {
        UserDefaults::standard().synchronize();
        std::fflush(nullptr);
        std::quick_exit(EXIT_SUCCESS);
    });

    Application application;
    installFileOperations();
    BrowsingModeController::registerMode();
    instance.serve(RunLoop::main(), [&application, &platformApplication](const std::vector<std::string>& paths) {
        if (paths.empty())
            application.showBrowser();
        else
            platformApplication.doOpenFiles(paths);
    });
    TerminationSignals terminationSignals;
    terminationSignals.watch(RunLoop::main(), [&application](int) { application.terminateWithoutQuestions(); });
    QObject::connect(&platformApplication, &QGuiApplication::lastWindowClosed, &platformApplication,
                     [&application] { application.terminate(); });

    if (!files.empty())
        platformApplication.doOpenFiles(files);
    application.applicationDidFinishLaunching();
    // What writers killed mid-way left where earlier runs wrote goes once the window is up.
    RunLoop::main()->perform(
        [] {
            if (MediaDatabase* catalogue = Application::mediaDatabase())
                sweepWhereEarlierRunsWrote(*catalogue);
        },
        {NSDefaultRunLoopMode});
    return platformApplication.exec();
}
