// main() of GUI tests: the test runner's thread is the main thread, with the program's
// application object, so Qt's event loop pumps the main run loop as in the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"

namespace {

// An alert no test asked for fails the test that shows it, naming its texts, and is answered
// at once with its default button (Return; the first enabled button when Return ends nothing),
// instead of waiting for a click until the test's time runs out. A test that expects alerts
// installs its own responder (ScopedResponder, ScriptedAlerts); one that wants the real dialog
// sets an empty one for its run.
vistel::AlertResponse unexpectedAlert(const vistel::AlertRecord& alert)
{
    using vistel::AlertResponse;
    if (alert.attempt == 0) {
        ADD_FAILURE() << "An alert no test expected: \"" << alert.messageText << "\" \"" << alert.informativeText << "\"";
        return AlertResponse::pressKey(AlertResponse::Key::Return);
    }
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i].enabled)
            return AlertResponse::pressButton(int(i));
    return AlertResponse::pressKey(AlertResponse::Key::Escape);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery, which runs without the tests' environment) needs
    // no application, and no display.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Run by hand without a display, the tests use the offscreen platform as under ctest.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vistel::PlatformApplication application(argc, argv);
    vistel::Alert::setResponder(&unexpectedAlert);
    return RUN_ALL_TESTS();
}
