// The alert dialog: answers, keys, layout, modal run-loop mode and scripted answers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "../../Common/Alert/AlertTestSupport.h"
#include "Platform/Exception.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Qt/QtRunLoopAdapter.h"
#include "Platform/RunLoop.h"

using namespace vistel;

namespace {

using test::ScopedResponder;
using test::spinEvents;
using test::spinUntil;

// QCoreApplication::sendEvent delivers the press synchronously, so the widget has handled the key
// before sendKey returns; no matching key release is sent.
void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
}

// Builds a four-button question: the three-title form gives Replace, Stop and Don't Replace, which
// answer 1, 0 and -1 as the logged-codes test checks, and the added Rename answers 1003. No button
// is titled Cancel, and the suppression checkbox is shown under a custom title.
std::unique_ptr<Alert> duplicateNameQuestion()
{
    auto alert = Alert::alertWithMessageText("An item named \"IMG_0042.JPG\" already exists in this location.",
                                             "Replace", "Stop", "Don't Replace",
                                             "Do you want to replace it with the one you're moving?");
    alert->addButtonWithTitle("Rename");
    alert->setShowsSuppressionButton(true);
    alert->suppressionButton()->setText("Apply to all");
    return alert;
}

} // namespace

// In both forms a button past the third answers 1000 plus its index: pressing index 3 gives 1003
// and index 4 gives 1004. Only the first three differ: Default, Alternate and Other in the
// three-title form, and First, Second and Third when buttons are added one by one.
TEST(Alert, ButtonsAnswerTheirCodesInBothForms)
{
    struct Case {
        bool legacy;
        int pressed;
        int expected;
    };
    const Case cases[] = {
        {true, 0, NSAlertDefaultReturn},  {true, 1, NSAlertAlternateReturn}, {true, 2, NSAlertOtherReturn},
        {true, 3, 1003},                  {true, 4, 1004},                   {false, 0, NSAlertFirstButtonReturn},
        {false, 1, NSAlertSecondButtonReturn}, {false, 2, NSAlertThirdButtonReturn}, {false, 3, 1003},
    };
    for (const Case& c : cases) {
        // std::to_string of a bool gives "1" or "0", so the trace reads like "1 button 3".
        SCOPED_TRACE(std::to_string(c.legacy) + " button " + std::to_string(c.pressed));
        std::unique_ptr<Alert> alert;
        if (c.legacy) {
            alert = Alert::alertWithMessageText("Message", "A", "B", "C", "");
        } else {
            alert = std::make_unique<Alert>();
            for (const char* title : {"A", "B", "C"})
                alert->addButtonWithTitle(title);
        }
        alert->addButtonWithTitle("D");
        alert->addButtonWithTitle("E");
        // The scripted answer presses a button by index instead of showing the window. The lambda
        // captures c by reference, which works because runModal returns before the loop moves on.
        ScopedResponder responder([&](const AlertRecord&) { return AlertResponse::pressButton(c.pressed); });
        EXPECT_EQ(alert->runModal(), c.expected);
    }
}

TEST(Alert, ThreeButtonFormWithoutTitlesHasOnlyAnOkButton)
{
    // With every title absent, a single OK button is made and the message text becomes empty, as
    // the record checks below show.
    auto alert = Alert::alertWithMessageText(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "info");
    ASSERT_EQ(alert->buttons().size(), 1u);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    ScopedResponder responder([](const AlertRecord& record) {
        EXPECT_EQ(record.messageText, "");
        EXPECT_EQ(record.informativeText, "info");
        return AlertResponse::pressKey(AlertResponse::Key::Return);
    });
    // Return reaches the sole OK button, which is the default, so the answer is
    // NSAlertDefaultReturn.
    EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
}

TEST(Alert, ReturnAndEscapeFollowKeyEquivalentsAndSkipDisabledButtons)
{
    Alert alert;
    alert.setMessageText("Save changes?");
    alert.addButtonWithTitle("Save");
    alert.addButtonWithTitle("Cancel"); // answers Escape by its title
    alert.addButtonWithTitle("Don't Save");
    EXPECT_EQ(alert.buttons()[0]->keyEquivalent(), AlertReturnKey);
    EXPECT_EQ(alert.buttons()[1]->keyEquivalent(), AlertEscapeKey);
    EXPECT_EQ(alert.buttons()[2]->keyEquivalent(), "");

    {
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressKey(AlertResponse::Key::Escape); });
        // Escape goes to the button titled Cancel, index 1, so the answer is the second-button
        // code.
        EXPECT_EQ(alert.runModal(), NSAlertSecondButtonReturn);
    }
    {
        // A disabled default button ignores Return: the responder is asked again.
        alert.buttons()[0]->setEnabled(false);
        // record.attempt counts how many times the responder has been asked in this run. At
        // attempt 0, Return meets a disabled default button and ends nothing, so the responder is
        // asked again with attempt 1 and presses Don't Save, answering the third-button code.
        ScopedResponder responder([](const AlertRecord& record) {
            if (record.attempt == 0) {
                EXPECT_FALSE(record.buttons[0].enabled);
                return AlertResponse::pressKey(AlertResponse::Key::Return);
            }
            return AlertResponse::pressTitled("Don't Save");
        });
        EXPECT_EQ(alert.runModal(), NSAlertThirdButtonReturn);
    }
}

TEST(Alert, AChosenReturnButtonTakesReturnAndKeepsEscape)
{
    auto alert = Alert::alertWithMessageText("Delete for good?", "Delete", "Cancel", std::nullopt, "");
    // The default flag is checked only after layout(), so the checks below expect layout to apply
    // the chosen return button. Delete gives up its Return key equivalent, while Cancel gains
    // Return and keeps Escape through its title.
    alert->setReturnButton(alert->buttons()[1]);
    alert->layout();
    EXPECT_FALSE(alert->buttons()[0]->isDefault());
    EXPECT_TRUE(alert->buttons()[1]->isDefault());
    EXPECT_EQ(alert->buttons()[0]->keyEquivalent(), "");
    for (AlertResponse::Key key : {AlertResponse::Key::Return, AlertResponse::Key::Escape}) {
        ScopedResponder responder([key](const AlertRecord&) { return AlertResponse::pressKey(key); });
        // Both keys land on Cancel, index 1, whose code in the three-title form is
        // NSAlertAlternateReturn.
        EXPECT_EQ(alert->runModal(), NSAlertAlternateReturn);
    }
    ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressTitled("Delete"); });
    // Pressing by title still reaches Delete, which keeps its NSAlertDefaultReturn code after
    // losing Return.
    EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
}

TEST(Alert, EscapeWithoutAnEscapeButtonLeavesTheAlertOpen)
{
    // None of the four titles is Cancel, so the Escape at attempt 0 ends nothing. Attempt 1
    // presses Stop, index 1, which answers NSAlertAlternateReturn.
    auto alert = duplicateNameQuestion();
    ScopedResponder responder([](const AlertRecord& record) {
        return record.attempt == 0 ? AlertResponse::pressKey(AlertResponse::Key::Escape)
                                   : AlertResponse::pressTitled("Stop");
    });
    EXPECT_EQ(alert->runModal(), NSAlertAlternateReturn);
}

TEST(Alert, ScriptThatEndsNothingIsAnError)
{
    Alert alert;
    // The only button is disabled, so the scripted press ends nothing. runModal is expected to
    // throw Exception rather than ask the responder again.
    alert.addButtonWithTitle("OK")->setEnabled(false);
    ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    EXPECT_THROW(alert.runModal(), Exception);
}

TEST(Alert, ScriptedRunsAreLoggedWithTextsAnswerAndSuppression)
{
    auto alert = duplicateNameQuestion();
    ScopedResponder responder([](const AlertRecord& record) {
        EXPECT_TRUE(record.showsSuppressionButton);
        EXPECT_EQ(record.suppressionTitle, "Apply to all");
        EXPECT_EQ(record.suppressionState, 0);
        // The second argument is the suppression state the answer leaves: the record shows 0
        // before the press, while afterwards the checkbox is checked and the log holds 1.
        return AlertResponse::pressTitled("Rename", 1);
    });
    EXPECT_EQ(alert->runModal(), 1003);
    EXPECT_TRUE(alert->suppressionButton()->isChecked());

    const auto log = Alert::answeredAlerts();
    // A size of exactly 1 relies on the log holding only this test's run.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].messageText, "An item named \"IMG_0042.JPG\" already exists in this location.");
    EXPECT_EQ(log[0].informativeText, "Do you want to replace it with the one you're moving?");
    ASSERT_EQ(log[0].buttons.size(), 4u);
    const char* titles[] = {"Replace", "Stop", "Don't Replace", "Rename"};
    const int codes[] = {1, 0, -1, 1003};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[0].buttons[i].title, titles[i]);
        EXPECT_EQ(log[0].buttons[i].returnCode, codes[i]);
    }
    EXPECT_EQ(log[0].result, 1003);
    EXPECT_EQ(log[0].suppressionState, 1);
    // No accessory view was set, so no accessory text is logged.
    EXPECT_FALSE(log[0].accessoryText.has_value());
}

TEST(Alert, ScriptedTextIsTypedKeyByKeyIntoTheAccessoryField)
{
    Alert alert;
    alert.addButtonWithTitle("OK");
    auto* field = new QLineEdit("old name");
    // setMaxLength also truncates the existing text, so the record sees "old " and not "old name".
    field->setMaxLength(4); // a filter that sees each key: the fifth character is refused
    alert.setAccessoryView(field);
    int edits = 0;
    QObject::connect(field, &QLineEdit::textEdited, [&edits] { ++edits; });
    ScopedResponder responder([](const AlertRecord& record) {
        EXPECT_EQ(record.accessoryText, "old ");
        AlertResponse response = AlertResponse::pressButton(0);
        response.text = "näme1";
        return response;
    });
    EXPECT_EQ(alert.runModal(), NSAlertFirstButtonReturn);
    EXPECT_EQ(field->text(), "näme");
    // Worked count: one edit for the erase, then n, ä, m and e for four more. The fifth character,
    // 1, is refused by the length limit and emits no textEdited, so the total is 5 and the field
    // ends as "näme".
    EXPECT_EQ(edits, 5); // the erase and four accepted keys
}

TEST(Alert, ScriptedRunPassesThroughTheModalPanelMode)
{
    ASSERT_NE(PlatformApplication::runLoopAdapter(), nullptr);
    bool defaultRan = false;
    bool modalRan = false;
    // One block is queued per mode. A scripted run switches the main loop to the modal panel mode,
    // so only the modal block may run during it. The default block must wait until runModal has
    // restored the default mode, and then it runs on a later pass that spinUntil drives.
    RunLoop::main()->perform([&] { defaultRan = true; }, {NSDefaultRunLoopMode});
    RunLoop::main()->perform([&] { modalRan = true; }, {NSModalPanelRunLoopMode});
    std::string modeSeen;
    Alert alert;
    alert.addButtonWithTitle("OK");
    ScopedResponder responder([&](const AlertRecord&) {
        modeSeen = PlatformApplication::runLoopAdapter()->currentMode();
        return AlertResponse::pressButton(0);
    });
    alert.runModal();
    EXPECT_EQ(modeSeen, NSModalPanelRunLoopMode);
    EXPECT_TRUE(modalRan);
    EXPECT_FALSE(defaultRan);
    EXPECT_EQ(PlatformApplication::runLoopAdapter()->currentMode(), NSDefaultRunLoopMode);
    EXPECT_TRUE(spinUntil([&] { return defaultRan; }));
}

// An alert asked from a main-loop timer runs inside a pass that Qt's adapter made for its own
// timer. The alert's pass must not leave the adapter blind: the loop's timers keep firing while
// the responder (the user) takes its time.
TEST(Alert, LoopTimersKeepFiringWhileAnAlertAskedFromATimerWaits)
{
    int ticks = 0;
    // The ticker repeats every 0.02 s in the common modes, so it may fire in the default mode and
    // in the modal panel mode alike.
    auto ticker = RunLoop::main()->scheduleTimer(0.02, true, [&](RunLoop::Timer&) { ++ticks; }, {NSRunLoopCommonModes});
    bool asked = false;
    bool tickedDuringAlert = false;
    // The opener fires once, after 1 ms and in the default mode, so runModal starts inside a pass
    // the adapter made for this timer.
    auto opener = RunLoop::main()->scheduleTimer(0.001, false, [&](RunLoop::Timer&) {
        Alert alert;
        alert.addButtonWithTitle("OK");
        ScopedResponder responder([&](const AlertRecord&) {
            const int before = ticks;
            // The wait succeeds only if the ticker fires at least twice more, within 5000 ms,
            // while the modal run is nested inside the opener's callback.
            tickedDuringAlert = spinUntil([&] { return ticks >= before + 2; }, 5000);
            return AlertResponse::pressButton(0);
        });
        alert.runModal();
        asked = true;
    }, {NSDefaultRunLoopMode});
    EXPECT_TRUE(spinUntil([&] { return asked; }));
    // Both timers capture locals by reference, so they are invalidated before those locals go out
    // of scope.
    ticker->invalidate();
    opener->invalidate();
    EXPECT_TRUE(tickedDuringAlert);
}

TEST(Alert, ShownDialogHoldsDefaultModeWorkAndEndsOnReturn)
{
    // An empty Responder leaves no scripted answer, so hasResponder is false, as the assert
    // checks, and runModal shows and runs the real window.
    ScopedResponder shown {Alert::Responder()}; // the dialog itself, not the tests' default answer
    ASSERT_FALSE(Alert::hasResponder());
    auto alert = Alert::alertWithMessageText("Message", "First", "Second", std::nullopt, "Informative");
    bool defaultRan = false;
    bool commonRan = false;
    // This starts true, so if the single-shot never runs the later EXPECT_FALSE fails instead of
    // passing silently.
    bool defaultRanDuringAlert = true;
    bool commonRanDuringAlert = false;
    bool wasVisible = false;
    bool wasModal = false;
    RunLoop::main()->perform([&] { defaultRan = true; }, {NSDefaultRunLoopMode});
    RunLoop::main()->perform([&] { commonRan = true; }, {NSRunLoopCommonModes});
    // The zero-delay single-shot runs from inside runModal's own loop once the dialog is up. It
    // must end the dialog itself, or runModal would not return.
    QTimer::singleShot(0, [&] {
        // The common-mode work runs while the dialog is up; default-mode work must not.
        spinUntil([&] { return commonRan && alert->window()->isVisible(); });
        spinEvents(50); // more passes in which held default-mode work would wrongly run
        wasVisible = alert->window()->isVisible();
        wasModal = alert->window()->isModal();
        defaultRanDuringAlert = defaultRan;
        commonRanDuringAlert = commonRan;
        // Return reaches the default First button, so runModal answers NSAlertDefaultReturn.
        sendKey(alert->window(), Qt::Key_Return, "\r");
    });
    EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
    EXPECT_TRUE(wasVisible);
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(defaultRanDuringAlert);
    EXPECT_TRUE(commonRanDuringAlert);
    EXPECT_FALSE(alert->window()->isVisible());
    EXPECT_TRUE(spinUntil([&] { return defaultRan; }));
}

// An alert that comes up by itself (from the program's own work, here a run-loop timer) as the
// user types into a field: the keys of that typing, its Return among them, do not answer it; a
// key after the keyboard was still a moment does. One the user's own action opened (run from
// outside the loop's work) answers the typing's Return at once.
TEST(Alert, KeysTypedAsAnAlertComesUpByItselfDoNotAnswerIt)
{
    ScopedResponder shown {Alert::Responder()};
    for (const bool byItself : {true, false}) {
        SCOPED_TRACE(byItself ? "came up by itself" : "opened by the user's action");
        Alert alert;
        alert.addButtonWithTitle("OK");
        alert.addButtonWithTitle("Cancel");
        bool openAfterTyping = false;
        // The typing runs on the dialog's loop. It sends "Full" and then a space, 200 ms apart,
        // and then Return 50 ms after the space.
        const auto type = [&] {
            ASSERT_TRUE(spinUntil([&] { return alert.window()->isVisible(); }));
            // "Full" and Return, a key every fifth of a second; a space would press a button too.
            for (const char* key : {"F", "u", "l", "l", " "}) {
                // Letters are sent as their upper-case code, which matches Qt's Key_A to Key_Z
                // values, while the space uses Key_Space.
                sendKey(alert.window(), key[0] == ' ' ? int(Qt::Key_Space) : int(QChar(key[0]).toUpper().unicode()),
                        QString::fromLatin1(key));
                spinEvents(200);
            }
            sendKey(alert.window(), Qt::Key_Return, "\r");
            spinEvents(50);
            // If the dialog is still visible here, the typed Return was ignored.
            openAfterTyping = alert.window()->isVisible();
            if (openAfterTyping) {
                // After KeysStillSeconds plus 300 ms of quiet, Escape answers Cancel. Worked
                // cases: when the alert came up by itself, Return is ignored and Escape gives the
                // second-button code; when the user's action opened it, Return answers OK at once,
                // giving the first-button code, and this branch never runs.
                spinEvents(int(Alert::KeysStillSeconds * 1000) + 300);
                sendKey(alert.window(), Qt::Key_Escape, "\033");
            }
        };
        int answer = 0;
        if (byItself) {
            bool ran = false;
            // Opened from a default-mode timer, runModal runs within the loop's own work, which is
            // the "came up by itself" case.
            const auto opener = RunLoop::main()->scheduleTimer(0.001, false, [&](RunLoop::Timer&) {
                QTimer::singleShot(0, type);
                answer = alert.runModal();
                ran = true;
            }, {NSDefaultRunLoopMode});
            ASSERT_TRUE(spinUntil([&] { return ran; }));
        } else {
            // Called directly rather than from a loop callback, this is the case of an alert
            // opened by the user's action.
            QTimer::singleShot(0, type);
            answer = alert.runModal();
        }
        EXPECT_EQ(openAfterTyping, byItself);
        EXPECT_EQ(answer, byItself ? NSAlertSecondButtonReturn : NSAlertFirstButtonReturn);
    }
}

TEST(Alert, ClosingTheWindowCountsAsEscape)
{
    ScopedResponder shown {Alert::Responder()};
    Alert alert;
    alert.addButtonWithTitle("OK");
    alert.addButtonWithTitle("Cancel");
    // Closing the window during runModal counts as Escape, and Escape answers the Cancel button
    // with the second-button code.
    QTimer::singleShot(0, [&] { alert.window()->close(); });
    EXPECT_EQ(alert.runModal(), NSAlertSecondButtonReturn);
}

TEST(Alert, LayoutPutsTheFirstButtonRightmostAndShowsTextsAsPlainText)
{
    auto alert = duplicateNameQuestion();
    // The markup must appear literally, which the search for the raw string below relies on.
    alert->setMessageText("<b>not bold</b> & <i>x</i>");
    alert->layout();
    alert->window()->show();
    QCoreApplication::processEvents();

    const auto& buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 4u);
    // Each button's right edge lies left of the previous button's left edge, so the buttons run
    // from right to left in order.
    for (std::size_t i = 1; i < buttons.size(); ++i)
        EXPECT_LT(buttons[i]->geometry().right(), buttons[i - 1]->geometry().left());
    EXPECT_TRUE(buttons[0]->isDefault());
    const int windowWidth = alert->window()->width();
    // The first button's right edge, mapped into window coordinates, must lie within 40 px of the
    // window's right side.
    EXPECT_GT(buttons[0]->mapTo(alert->window(), QPoint(buttons[0]->width(), 0)).x(), windowWidth - 40);

    bool messageFound = false;
    for (QLabel* label : alert->window()->findChildren<QLabel*>()) {
        if (label->text() == "<b>not bold</b> & <i>x</i>") {
            messageFound = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->font().bold());
        }
    }
    EXPECT_TRUE(messageFound);
    EXPECT_TRUE(alert->suppressionButton()->isVisible());
    alert->window()->hide();
}

// Shows the duplicate-name question as a user sees it. With VISTEL_SCREENSHOT_DIR set the
// dialog (and, on a real display, the whole screen) is saved there as PNG for a look.
TEST(Alert, DuplicateNameQuestionRendersAsADialog)
{
    ScopedResponder shown {Alert::Responder()};
    auto alert = duplicateNameQuestion();
    QImage dialogImage;
    QPixmap screenImage;
    // The single-shot lets 300 ms of events settle the dialog, grabs it (and the whole screen only
    // on xcb), then clicks Rename, so runModal answers 1003.
    QTimer::singleShot(0, [&] {
        spinEvents(300);
        dialogImage = alert->window()->grab().toImage();
        if (QGuiApplication::platformName() == "xcb")
            screenImage = QGuiApplication::primaryScreen()->grabWindow(0);
        alert->buttons()[3]->click();
    });
    EXPECT_EQ(alert->runModal(), 1003);
    ASSERT_FALSE(dialogImage.isNull());
    EXPECT_GE(dialogImage.width(), 400);
    EXPECT_GE(dialogImage.height(), 120);
    // Images are written only when the environment variable names a folder; without it the test
    // checks only the dialog's answer and size.
    if (const char* dir = std::getenv("VISTEL_SCREENSHOT_DIR")) {
        dialogImage.save(QString::fromUtf8(dir) + "/duplicate-name-dialog.png");
        if (!screenImage.isNull())
            screenImage.save(QString::fromUtf8(dir) + "/duplicate-name-screen.png");
    }
}
