// The keyboard after an alert, on an X server without a window manager to hand it back: the
// window that had it has it again, and a window shown without it (an alert over a window being
// made) gets it, so that Ctrl+Q and the rest reach the program without a click first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <string>

#include "../../Common/Alert/AlertTestSupport.h"
#include "Platform/Gui/Alert.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

using test::ScopedResponder;
using test::spinUntil;

} // namespace

// Runs under Xvfb only (below).
TEST(AlertKeyboard, DISABLED_TheKeyboardComesBackToAWindowOfTheProgram)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ScopedResponder shown {Alert::Responder()}; // the dialog itself
    for (const bool hadIt : {true, false}) {
        SCOPED_TRACE(hadIt ? "the window had the keyboard" : "the window was shown without it");
        QWidget window;
        window.resize(200, 100);
        window.setAttribute(Qt::WA_ShowWithoutActivating, !hadIt);
        window.show();
        if (hadIt) {
            window.activateWindow();
            ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }, 5000));
        }
        Alert alert;
        alert.setMessageText("Something happened.");
        alert.addButtonWithTitle("OK");
        bool alertHadIt = false;
        QTimer::singleShot(0, [&] {
            // Once the alert has the keyboard, it is answered.
            alertHadIt = spinUntil([&] { return alert.window()->isActiveWindow(); }, 5000);
            alert.buttons().front()->click();
        });
        alert.runModal();
        EXPECT_TRUE(alertHadIt);
        EXPECT_TRUE(spinUntil([&] { return window.isActiveWindow(); }, 5000))
            << "the keyboard reaches " << (QApplication::activeWindow() ? "another window" : "no window");
    }
}

TEST(AlertKeyboard, ComesBackUnderAnXServerWithoutWindowManager)
{
    if (!std::filesystem::exists("/usr/bin/xvfb-run"))
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    test::TemporaryFolder folder("vistel-alert-keyboard");
    const auto run = test::runTestUnderXvfb("AlertKeyboard.DISABLED_TheKeyboardComesBackToAWindowOfTheProgram",
                                            folder / "child.txt");
    ASSERT_TRUE(run.exitedZero) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}
