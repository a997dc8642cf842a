// Actions and the responder chain, item validation after input events, mouse tracking, the
// slider and its preference binding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cfloat>
#include <string>
#include <thread>
#include <vector>

#include "../../Common/Alert/AlertTestSupport.h"
#include "Platform/Gui/EventTracking.h"
#include "Platform/Gui/Responder.h"
#include "Platform/Gui/Slider.h"
#include "Platform/Gui/UserDefaultsController.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Window.h"
#include "Platform/NotificationCenter.h"
#include "Platform/RunLoop.h"

using namespace vistel;
using test::spinEvents;
using test::spinUntil;

namespace {

// A widget in the chain that records what it performed.
class ResponderEdit : public QLineEdit, public Responder {
public:
    using QLineEdit::QLineEdit;
};

// Records its name in the shared log whenever its action handler runs, and answers validation with
// `enabled`, so a test can switch one responder off without touching the chain.
struct Recorder : Responder {
    explicit Recorder(std::string name, std::vector<std::string>& log, std::string action = "act:")
    {
        // The handler holds `log` by reference, so the vector must outlive the recorder; the name
        // is copied into the lambda.
        setActionHandler(action, [&log, name](QObject*) { log.push_back(name); });
    }
    // Set to false by a test so that items whose action this responder would take validate as
    // disabled.
    bool enabled = true;
    bool validateUserInterfaceItem(const UserInterfaceItem&) override { return enabled; }
};

// Builds a window whose content holds a responder edit and a plain line edit, with the chain
// window, controller, mode and a process-wide application responder behind it.
struct ChainFixture : ::testing::Test {
    std::vector<std::string> log;
    Window window;
    QWidget* content = new QWidget;
    ResponderEdit* edit = new ResponderEdit(content);
    QLineEdit* plainEdit = new QLineEdit(content);
    // All three fixture recorders take "other:", so the log shows which one the chain reached
    // first.
    Recorder controller {"controller", log, "other:"};
    Recorder mode {"mode", log, "other:"};
    Recorder application {"application", log, "other:"};

    ChainFixture()
    {
        window.setContentView(content);
        window.setWindowController(&controller);
        controller.setNextResponder(&mode);
        // The application responder is static; the destructor clears it so later tests never reach
        // a destroyed recorder.
        Responder::setApplicationResponder(&application);
        window.show();
        // The plain edit is no Responder, so with it focused the chain starts at the window
        // itself.
        plainEdit->setFocus();
        spinUntil([&] { return window.focusWidget() == plainEdit; }, 2000);
    }
    ~ChainFixture() override { Responder::setApplicationResponder(nullptr); }
};

// With the plain edit focused the chain is exactly window, controller, mode, application; focusing
// the responder edit puts it in front.
TEST_F(ChainFixture, TheChainRunsFromTheFocusToTheApplication)
{
    std::vector<Responder*> expected {&window, &controller, &mode, &application};
    EXPECT_EQ(Responder::responderChain(&window), expected);
    edit->setFocus();
    ASSERT_TRUE(spinUntil([&] { return window.focusWidget() == edit; }, 2000));
    expected.insert(expected.begin(), edit);
    EXPECT_EQ(Responder::responderChain(&window), expected);
}

TEST_F(ChainFixture, TheFirstResponderThatTakesTheActionPerformsIt)
{
    // The outsider is not in the chain: it can only be reached as an explicit target.
    Recorder outsider {"outsider", log, "act:"};
    // "late:" is taken only by the application, so sending it without a target has to walk the
    // whole chain to its end.
    application.setActionHandler("late:", [&](QObject*) { log.push_back("application"); });
    struct Case {
        const char* name;
        const char* action;
        Responder* target;
        bool sent;
        std::vector<std::string> performed;
    };
    // Each case gives the action, an explicit target or null for the chain, the expected result of
    // sendAction and the names logged; mode lacks "act:", so targeting it sends nothing.
    const Case cases[] {
        {"the controller before the mode", "other:", nullptr, true, {"controller"}},
        {"the application last", "late:", nullptr, true, {"application"}},
        {"an explicit target", "act:", &outsider, true, {"outsider"}},
        {"an explicit target without the action", "act:", &mode, false, {}},
        {"nobody", "nothing:", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The return value says whether some responder performed the action, checked together with
        // who logged.
        EXPECT_EQ(Responder::sendAction(c.action, c.target, nullptr, &window), c.sent);
        EXPECT_EQ(log, c.performed);
    }
    // The focused widget comes first.
    edit->setActionHandler("other:", [&](QObject*) { log.push_back("edit"); });
    // Once the edit takes "other:" and holds the focus, it comes before the controller, which then
    // logs nothing.
    edit->setFocus();
    ASSERT_TRUE(spinUntil([&] { return window.focusWidget() == edit; }, 2000));
    log.clear();
    EXPECT_TRUE(Responder::sendAction("other:", nullptr, nullptr, &window));
    EXPECT_EQ(log, std::vector<std::string> {"edit"});
}

TEST_F(ChainFixture, AGoneTargetSendsNothingAndDisablesItsItem)
{
    ActionItem item(QString("Go"), "other:", &window);
    {
        // The target lives only inside this block; the item is left pointing at a destroyed
        // responder.
        Recorder shortLived {"short", log, "other:"};
        item.setTarget(&shortLived);
        item.validate(&window);
        EXPECT_TRUE(item.isEnabled());
    }
    // Although the controller in the chain takes "other:", nothing is logged, so a gone target
    // does not fall back to the chain.
    EXPECT_FALSE(item.sendActionFrom(&item, &window));
    item.validate(&window);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(log.empty());
}

TEST_F(ChainFixture, ItemsFollowValidationAfterAKeyPress)
{
    // The item has no target, so validation walks the chain; the controller is the first to take
    // "other:".
    auto* toolBar = window.addToolBar("tools");
    auto* item = new ActionItem(QString("Act"), "other:", toolBar);
    toolBar->addAction(item);
    // The first validation pass after showing enables the item.
    ASSERT_TRUE(spinUntil([&] { return item->isEnabled(); }, 2000));
    // Mode also takes "other:", yet the item turns off, so validation asks only the first
    // responder that takes the action.
    controller.enabled = false;
    // A key press is an input event, and input events schedule the window update that revalidates
    // the items.
    QTest::keyClick(plainEdit, Qt::Key_A);
    // One pass of the main loop posts the coalesced window update.
    QCoreApplication::processEvents();
    EXPECT_FALSE(item->isEnabled());
    controller.enabled = true;
    QTest::keyClick(plainEdit, Qt::Key_B);
    QCoreApplication::processEvents();
    EXPECT_TRUE(item->isEnabled());
}

// A wheel scrolls: the items validate once it rests, not in the pass of each notch.
TEST_F(ChainFixture, ItemsFollowValidationOnceTheWheelRests)
{
    auto* toolBar = window.addToolBar("tools");
    auto* item = new ActionItem(QString("Act"), "other:", toolBar);
    toolBar->addAction(item);
    ASSERT_TRUE(spinUntil([&] { return item->isEnabled(); }, 2000));
    // Counts every window update notification, whatever window sends it.
    int updates = 0;
    NotificationCenter::defaultCenter().addObserver(&updates, [&](const Notification&) { ++updates; },
                                                    NSWindowDidUpdateNotification);
    // What the window's showing and activation asked for is over: no update for a while (a busy
    // machine can deliver the activation late).
    for (int quietSpells = 0, seen = -1; quietSpells < 50 && seen != updates; ++quietSpells) {
        // The loop ends once a 300 ms spin sees no new update, or after 50 spells, about 15
        // seconds.
        seen = updates;
        spinEvents(300);
    }
    // Only updates caused by the wheel count from here.
    updates = 0;
    controller.enabled = false;
    const QPointF at(plainEdit->rect().center());
    QElapsedTimer notches;
    notches.start();
    bool rested = false; // a machine too busy to send the notches within the rest
    for (int notch = 0; notch < 3; ++notch) {
        // One notch down: angle delta -120, no pixel delta, no scroll phase, not inverted.
        QWheelEvent wheel(at, plainEdit->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(plainEdit, &wheel);
        QCoreApplication::processEvents();
        // Once the elapsed time reaches the rest in milliseconds (0.25 s would give 250 ms), later
        // notches may already have had their update, so the per-notch checks stop.
        rested |= notches.elapsed() >= EventTracking::WheelRestSeconds * 1000;
        if (!rested) {
            EXPECT_EQ(updates, 0) << "notch " << notch;
            EXPECT_TRUE(item->isEnabled());
        }
    }
    // After the wheel rests, the update runs and validation turns the item off.
    EXPECT_TRUE(spinUntil([&] { return !item->isEnabled(); }, 5000));
    // Spinning for twice the rest gives any extra update time to show up before counting.
    spinEvents(int(EventTracking::WheelRestSeconds * 2000));
    if (!rested) {
        EXPECT_EQ(updates, 1) << "one update for the notches";
    }
    NotificationCenter::defaultCenter().removeObserver(&updates);
}

TEST_F(ChainFixture, ManyInputEventsGiveOneUpdatePerWindowAndPass)
{
    // Never shown, so no update is expected for it.
    QWidget hidden; // not visible: no updates
    Window other;
    other.show();
    QCoreApplication::processEvents();
    std::vector<QWidget*> updated;
    NotificationCenter::defaultCenter().addObserver(&updated, [&](const Notification& n) {
        // Maps the notification's object back to its widget so it can be compared with the
        // windows.
        updated.push_back(View::widgetOf(n.object.get()));
    }, NSWindowDidUpdateNotification);
    // Five key presses must still give one update for each visible window.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(plainEdit, Qt::Key_A);
    QCoreApplication::processEvents();
    NotificationCenter::defaultCenter().removeObserver(&updated);
    // Both lists are sorted because the order of updates across windows is not fixed.
    std::sort(updated.begin(), updated.end());
    std::vector<QWidget*> expected {&window, &other};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(updated, expected);
}

TEST_F(ChainFixture, AMenuItemValidatedOffIgnoresItsShortcut)
{
    QMenu* menu = window.menuBar()->addMenu("Edit");
    auto* item = new ActionItem(QString("Act"), "other:", menu);
    // An application-wide shortcut reaches the item even though the key goes to the plain edit.
    item->setShortcut(QKeySequence("Ctrl+K"));
    item->setShortcutContext(Qt::ApplicationShortcut);
    menu->addAction(item);
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    spinEvents(20);
    QTest::keyClick(plainEdit, Qt::Key_K, Qt::ControlModifier);
    spinEvents(20);
    // The shortcut performed through the chain, and the controller took it first.
    EXPECT_EQ(log, std::vector<std::string> {"controller"});
    // Validated off after the last update: the trigger validates once more and does not send.
    log.clear();
    controller.enabled = false;
    item->trigger();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(item->isEnabled());
    // The item stays disabled, so the shortcut is ignored too.
    QTest::keyClick(plainEdit, Qt::Key_K, Qt::ControlModifier);
    spinEvents(20);
    EXPECT_TRUE(log.empty());
}

TEST_F(ChainFixture, AMenuClosedWithEscapeLeavesTheChainAtTheFocusedView)
{
    // Copy is the focused view's: the chain has to start there to enable it.
    edit->setActionHandler("copy:", [&](QObject*) { log.push_back("edit"); });
    // The File menu is the one opened and closed with Escape; Copy in the Edit menu has the
    // shortcut.
    QMenu* menu = window.menuBar()->addMenu("&File");
    menu->addAction(new ActionItem(QString("Open"), "other:", menu));
    QMenu* editMenu = window.menuBar()->addMenu("&Edit");
    auto* copy = new ActionItem(QString("Copy"), "copy:", editMenu);
    copy->setShortcut(QKeySequence("Ctrl+C"));
    editMenu->addAction(copy);
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == edit; }, 2000));

    // A menu opened, then closed with Escape.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }, 2000));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !menu->isVisible(); }, 2000));
    // The menu bar, used from the keyboard, holds the focus then.
    window.menuBar()->setFocus(Qt::MenuBarFocusReason);
    ASSERT_TRUE(spinUntil([&] { return window.focusWidget() == window.menuBar(); }, 2000));
    ASSERT_EQ(window.focusWidget(), window.menuBar());

    // The menu bar holds the focus, yet the chain still begins at the edit, so the copy handler is
    // reachable.
    EXPECT_EQ(Responder::responderChain(&window).front(), edit);
    // Validated with no window given; it still finds the edit through the active window's chain.
    copy->validate();
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(log, std::vector<std::string> {"edit"});
}

// A held button makes event tracking report the pressed widget and gives it focus until release.
TEST(EventTracking, DefaultModeWorkWaitsWhileAButtonIsHeld)
{
    QWidget widget;
    widget.resize(100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTest::mousePress(&widget, Qt::LeftButton, {}, {10, 10});
    EXPECT_TRUE(EventTracking::isTracking());
    EXPECT_EQ(EventTracking::pressedWidget(), &widget);
    EXPECT_TRUE(hasFocus(&widget));
    bool ran = false;
    bool commonRan = false;
    // Default-mode work waits while tracking, and common-modes work still runs.
    RunLoop::main()->perform([&] { ran = true; }, {NSDefaultRunLoopMode});
    RunLoop::main()->perform([&] { commonRan = true; }, {NSRunLoopCommonModes});
    EXPECT_TRUE(spinUntil([&] { return commonRan; }, 2000));
    // An extra spin gives the default-mode block a chance to run wrongly before the check.
    spinEvents(30);
    EXPECT_FALSE(ran);
    // The release ends tracking and takes the focus state away, and the deferred block then runs.
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, {10, 10});
    EXPECT_FALSE(EventTracking::isTracking());
    EXPECT_FALSE(hasFocus(&widget));
    EXPECT_TRUE(spinUntil([&] { return ran; }, 2000));
}

// A button without a focus policy still reports focus from within its own click's action, and
// loses it afterwards.
TEST(EventTracking, AControlAskedFromItsOwnClickHasFocus)
{
    Window window;
    auto* button = new ActionButton;
    button->setFocusPolicy(Qt::NoFocus);
    window.setContentView(button);
    bool focusedDuringAction = false;
    // The sender is the button; the window takes "press:" as the button has no target.
    window.setActionHandler("press:", [&](QObject* sender) { focusedDuringAction = hasFocus(qobject_cast<QWidget*>(sender)); });
    button->setAction("press:");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(focusedDuringAction);
    EXPECT_FALSE(hasFocus(button));
}

TEST(Window, ContentLimitsScreenNumbersAndClosing)
{
    Window window;
    window.setContentView(new QWidget);
    // 200.4 becomes 200 in whole pixels.
    window.setContentMinSize({200.4, 100});
    // Sizes beyond what a widget can hold come out as QWIDGETSIZE_MAX.
    window.setContentMaxSize({FLT_MAX, 3.4028235e38f});
    EXPECT_EQ(window.contentView()->minimumSize(), QSize(200, 100));
    EXPECT_EQ(window.contentView()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QScreen* screen = QGuiApplication::primaryScreen();
    // The number is optional; a null screen gives none.
    const auto number = Window::screenNumber(screen);
    ASSERT_TRUE(number);
    EXPECT_EQ(Window::screenWithNumber(*number), screen);
    EXPECT_EQ(Window::screenNumber(nullptr), std::nullopt);
    int closes = 0;
    // Observes only this window's close, filtered by its view object.
    NotificationCenter::defaultCenter().addObserver(&closes, [&](const Notification&) { ++closes; },
        NSWindowWillCloseNotification, View::viewObject(&window));
    window.show();
    window.close();
    NotificationCenter::defaultCenter().removeObserver(&closes);
    EXPECT_EQ(closes, 1);
}

TEST(Slider, ActionsOnRealChangesOnly)
{
    Slider slider;
    slider.setRange(0, 10);
    int actions = 0;
    Responder target;
    target.setActionHandler("moved:", [&](QObject*) { ++actions; });
    slider.setAction("moved:");
    slider.setTarget(&target);
    // The set step, the total actions so far and the slider value after it.
    struct Case { std::function<void()> set; int actions; double value; };
    // Setting the same value by double or string sends nothing, 40 is clamped to 10 and sends, the
    // following 10 does not, and a user value sends again.
    const std::vector<Case> cases {
        {[&] { slider.setDoubleValue(2.5); }, 1, 2.5},
        {[&] { slider.setDoubleValue(2.5); }, 1, 2.5},
        {[&] { slider.setStringValue("2.5"); }, 1, 2.5},
        {[&] { slider.setIntValue(3); }, 2, 3},
        {[&] { slider.setObjectValue(Value(3.0)); }, 2, 3},
        {[&] { slider.setDoubleValue(40); }, 3, 10},
        {[&] { slider.setDoubleValue(10); }, 3, 10},
        {[&] { slider.setUserValue(0.125); }, 4, 0.125},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(actions, c.actions);
        EXPECT_DOUBLE_EQ(slider.doubleValue(), c.value);
    }
    // 0.125 of a range of 10 is 12.5 of 1000 steps, which rounds to 13.
    EXPECT_EQ(slider.value(), 13); // the knob's step: 0.125 of 10 over 1000 steps
}

struct BindingFixture : ::testing::Test {
    UserDefaults defaults {""};
    UserDefaultsController controller {defaults};
    Slider slider;
    BindingFixture()
    {
        // The range is 32 to 256, 224 wide.
        slider.setRange(32, 256);
        defaults.setDouble(64, "ThumbnailStyle.Size");
        slider.resize(200, 24);
    }
};

TEST_F(BindingFixture, PreferenceChangesMoveTheSliderAlsoFromAWorker)
{
    // Binding pulls the stored 64 into the slider at once.
    controller.bind(slider, NSValueBinding, "values.ThumbnailStyle.Size",
        Value(Value::DictionaryType {{NSContinuouslyUpdatesValueBindingOption, Value(true)}}));
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 64);
    defaults.setDouble(128, "ThumbnailStyle.Size");
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 128);
    // A write from another thread reaches the slider only through the main loop, so the check
    // spins for it.
    std::thread worker([&] { defaults.setDouble(200, "ThumbnailStyle.Size"); });
    worker.join();
    EXPECT_TRUE(spinUntil([&] { return slider.doubleValue() == 200; }, 5000));
    EXPECT_EQ(controller.valueForKeyPath("values.ThumbnailStyle.Size"), Value(200.0));
}

TEST_F(BindingFixture, DraggingWritesContinuouslyOrAtTheEnd)
{
    // The same drag is run once with continuous writes and once without.
    for (bool continuous : {true, false}) {
        SCOPED_TRACE(continuous);
        defaults.setDouble(64, "ThumbnailStyle.Size");
        controller.bind(slider, NSValueBinding, "values.ThumbnailStyle.Size",
            Value(Value::DictionaryType {{NSContinuouslyUpdatesValueBindingOption, Value(continuous)}}));
        std::vector<double> written;
        // Collects every value written to the key, to count writes and catch echoes.
        const auto token = defaults.addObserver("ThumbnailStyle.Size", [&](const std::string&, const Value& v) { written.push_back(v.toDouble()); });
        slider.setSliderDown(true);
        // With 1000 knob steps, 500 and then 750 are half and three quarters of the range; 750
        // gives 32 + 224 × 0.75 = 200.
        slider.setSliderPosition(500);
        slider.setSliderPosition(750);
        // Continuous mode writes on each move; otherwise nothing is written while the knob is
        // down.
        EXPECT_EQ(written.size(), continuous ? 2u : 0u);
        // Releasing the knob writes the final value in the non-continuous mode.
        slider.setSliderDown(false);
        defaults.removeObserver(token);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("ThumbnailStyle.Size"), 32 + 224 * 0.75);
        EXPECT_EQ(written.back(), 32 + 224 * 0.75);
        // No echo: the write did not set the slider again or write twice.
        EXPECT_EQ(written.size(), continuous ? 2u : 1u);
    }
    // After unbinding, preference changes no longer reach the slider.
    UserDefaultsController::unbind(slider, NSValueBinding);
    EXPECT_FALSE(slider.isBound(NSValueBinding));
    defaults.setDouble(100, "ThumbnailStyle.Size");
    // The slider keeps the 200 from the last drag.
    EXPECT_NE(slider.doubleValue(), 100);
}

} // namespace
