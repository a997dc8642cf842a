/*
 * The application object keeps a main-thread pointer to itself, so static members can reach its
 * run-loop adapter. beep and terminate call replaceable handlers before falling back to the real
 * action. notify wraps each delivery in EventTracking calls and catches whatever a handler throws.
 */
#include "Platform/Gui/PlatformApplication.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "Platform/Exception.h"
#include "Platform/Gui/EventTracking.h"
#include "Platform/Gui/PlatformStyle.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Log.h"
#include "Platform/Qt/QtRunLoopAdapter.h"
#include "Platform/RunLoop.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Null before construction and after destruction; runLoopAdapter() answers null then.
PlatformApplication* theApplication = nullptr; // main thread only

Guarded<PlatformApplication::BeepHandler> beepHandler;
Guarded<PlatformApplication::TerminateHandler> terminateHandler;

} // namespace

PlatformApplication::PlatformApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Recorded before RunLoop::main() is handed to the adapter.
    RunLoop::recordMainThread();
    setStyle(new PlatformStyle(style()->name()));
    ZOV_ASSERT(!theApplication, "Double initialization of the application object");
    adapter_ = std::make_unique<QtRunLoopAdapter>(RunLoop::main());
    theApplication = this;
}

PlatformApplication::~PlatformApplication()
{
    // Tracking ends first, while runLoopAdapter() still finds the adapter, so a pushed tracking
    // mode is popped.
    EventTracking::endTracking();
    View::releaseDetachedViews();
    // Cleared before the adapter goes, so later calls to runLoopAdapter() get null and not an
    // adapter being destroyed.
    theApplication = nullptr;
    adapter_.reset();
}

QtRunLoopAdapter* PlatformApplication::runLoopAdapter()
{
    return theApplication ? theApplication->adapter_.get() : nullptr;
}

void PlatformApplication::beep()
{
    // A copy is called, so the handler may be replaced while it runs.
    const BeepHandler handler = beepHandler.get();
    if (handler) {
        handler();
        return;
    }
    // Off the main thread the beep is sent to the main loop; with no main loop it sounds right
    // here.
    if (RunLoop::isMainThread() || !RunLoop::main()) {
        QApplication::beep();
        return;
    }
    RunLoop::main()->perform([] { QApplication::beep(); });
}

PlatformApplication::BeepHandler PlatformApplication::setBeepHandler(BeepHandler handler)
{
    return beepHandler.exchange(std::move(handler));
}

bool PlatformApplication::presentError(const ErrorRecord& error)
{
    ZOV_ASSERT(RunLoop::isMainThread(), "presentError outside the main thread");
    Alert alert;
    alert.setAlertStyle(AlertStyle::Critical);
    alert.setMessageText(error.localizedDescription());
    alert.setInformativeText(error.localizedRecoverySuggestion());
    std::vector<std::string> options = error.localizedRecoveryOptions();
    // There is always at least one button.
    if (options.empty())
        options.push_back("OK");
    for (const std::string& option : options)
        alert.addButtonWithTitle(option);
    const int answer = alert.runModal();
    // The first button maps to option 0; an answer outside the options, or no attempter, answers
    // false.
    const int optionIndex = answer - NSAlertFirstButtonReturn;
    if (!error.recoveryAttempter || optionIndex < 0 || optionIndex >= static_cast<int>(options.size()))
        return false;
    return error.recoveryAttempter(error, optionIndex);
}

void PlatformApplication::terminate()
{
    const TerminateHandler handler = terminateHandler.get();
    if (handler) {
        handler();
        return;
    }
    ZovLog("PlatformApplication::terminate");
    std::exit(EXIT_SUCCESS);
}

PlatformApplication::TerminateHandler PlatformApplication::setTerminateHandler(TerminateHandler handler)
{
    return terminateHandler.exchange(std::move(handler));
}

bool PlatformApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        // The receiver may be gone afterwards (a window closed by a click): only the event is read then.
        const bool watched = EventTracking::willDeliver(receiver, event);
        const bool result = QApplication::notify(receiver, event);
        if (watched)
            EventTracking::didDeliver(event);
        return result;
    } catch (...) {
        logCaughtException("PlatformApplication::notify");
    }
    // After a caught exception the event counts as not handled.
    return false;
}

} // namespace vistel
