// Panel tool bars (metrics, buttons, the status updater, the frame's tool bar) and the small
// controls (slider with buttons, single-line text field).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <thread>

#include "../../Common/Alert/AlertTestSupport.h"
#include "Common/Alert/SingleLineTextField.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Gui/EventTracking.h"
#include "Platform/Gui/Window.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/SliderWithButtons.h"

using namespace vistel;
using test::spinUntil;

namespace {

// Frames step 28 pixels from x 4: index 0 sits at 4, index 2 at 60, and index 1 at 32 as the
// button below shows.
TEST(GTBottomToolbarStyle, ButtonFramesAndImageSizes)
{
    struct FrameCase { int index; QRect frame; };
    for (const FrameCase& c : {FrameCase {0, {4, 2, 24, 24}}, FrameCase {2, {60, 2, 24, 24}}})
        EXPECT_EQ(GTBottomToolbarStyle::bevelButtonFrameForIndex(c.index), c.frame);
    struct ImageCase { QSize image; QSize shown; };
    // Each side is capped at 16 on its own, without keeping the aspect ratio: 32 by 10 shows as 16
    // by 10, 10 by 40 as 10 by 16, and 8 by 8 is left as it is.
    for (const ImageCase& c : {ImageCase {{32, 10}, {16, 10}}, ImageCase {{10, 40}, {10, 16}}, ImageCase {{8, 8}, {8, 8}}}) {
        QImage image(c.image, QImage::Format_ARGB32);
        image.fill(Qt::red);
        NSImageNamedImageExtended::setImageName("test-bar-image", image);
        std::unique_ptr<ActionButton> button(GTBottomToolbarStyle::newBevelButton(1, "test-bar-image", "Tip"));
        EXPECT_EQ(button->iconSize(), c.shown);
        EXPECT_EQ(button->geometry(), QRect(32, 2, 24, 24));
        EXPECT_EQ(button->toolTip(), "Tip");
    }
    // The name is cleared so later tests do not see the red test image.
    NSImageNamedImageExtended::setImageName("test-bar-image", QImage());
}

// A panel with three controls, of which it makes two.
struct ButtonsPanel : ZovButtonsStatusUpdaterDataSource, Responder {
    bool addEnabled = true;
    // Three IDs are offered, but the panel makes no control for ID 2, so the updater holds only
    // two.
    std::vector<std::uint32_t> allowedControlsID(ZovButtonsStatusUpdater&) override { return {1, 2, 3}; }
    QWidget* createControlWithID(std::uint32_t identifier, ZovButtonsStatusUpdater&) override
    {
        if (identifier == 2)
            return nullptr;
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(static_cast<int>(identifier), kImageNameAdd, "");
        button->setAction(identifier == 1 ? "add:" : "remove:");
        button->setTarget(this); // the updater clears it: actions travel the chain
        return button;
    }
    // Only "add:" depends on addEnabled; "remove:" and any other action always validate.
    bool validateUserInterfaceItem(const UserInterfaceItem& item) override { return item.action() != "add:" || addEnabled; }
};

TEST(ZovButtonsStatusUpdater, ControlsFollowThePanelsValidationAfterInput)
{
    NSImageNameTemplatesLoader::load();
    Window window;
    auto* content = new QWidget;
    QWidget* bar = GTBottomToolbarStyle::newToolbarViewWithFrame({0, 0, 200, 28});
    bar->setParent(content);
    auto* field = new SingleLineTextField(content);
    window.setContentView(content);
    ButtonsPanel panel;
    // Builds the controls into the bar from the panel's IDs; the panel serves as both data source
    // and validating responder.
    ZovButtonsStatusUpdater updater(panel, panel, bar);
    EXPECT_EQ(updater.controlWithID(2), nullptr);
    auto* add = dynamic_cast<ActionButton*>(updater.controlWithID(1));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->parentWidget(), bar);
    // The target set at creation has been cleared, so actions travel the responder chain.
    EXPECT_EQ(add->target(), nullptr);
    window.show();
    field->setFocus();
    panel.addEnabled = false;
    // A key press in the window counts as input, after which the controls are validated again.
    QTest::keyClick(field, Qt::Key_X);
    QCoreApplication::processEvents(); // one pass of the main loop posts the window update
    EXPECT_FALSE(add->isEnabled());
    // Control 3 sends "remove:", which the panel always allows.
    EXPECT_TRUE(updater.controlWithID(3)->isEnabled());
    panel.addEnabled = true;
    QTest::keyClick(field, Qt::Key_Y);
    QCoreApplication::processEvents();
    EXPECT_TRUE(add->isEnabled());
}

TEST(ZovToolBar, LaysItsViewsOutLeftToRight)
{
    std::unique_ptr<ZovToolBar> toolBar(ZovToolBar::toolBar());
    auto* first = new QWidget;
    auto* second = new QWidget;
    toolBar->addView(first, MakeFixedSizePolicy(40), MakeFixedSizePolicy(24));
    // The first view keeps its fixed 40; the expanding one takes what remains, 300 minus 40 = 260.
    toolBar->addView(second, MakeExpandingSizePolicy(10, -1), MakeFixedSizePolicy(24));
    View::setFrame(toolBar.get(), {0, 0, 300, 24});
    EXPECT_EQ(first->geometry(), QRect(0, 0, 40, 24));
    EXPECT_EQ(second->geometry(), QRect(40, 0, 260, 24));
    // The bar's vertical minimum is the 24 of its views.
    EXPECT_EQ(toolBar->vSizePolicyForZovViewLayoutItem(*ZovLayoutItem::create()).minSize, 24);
}

TEST(SliderWithButtons, ButtonsFlankTheSliderAndMoveItToItsEnds)
{
    NSImageNameTemplatesLoader::load();
    std::unique_ptr<SliderWithButtons> control(GTBottomToolbarStyle::newSliderWithWidth(120, nullptr, nullptr));
    // The slider's height is used as the side of both square buttons.
    const int s = control->slider()->height();
    ASSERT_GT(s, 0);
    // The maximum button sits at the right edge, centred vertically in the 24-pixel height.
    EXPECT_EQ(control->maximumButton()->geometry(), View::pixelRect({120.0 - s, (24.0 - s) / 2, double(s), double(s)}));
    // The slider fills the width left between the two buttons.
    EXPECT_EQ(control->slider()->geometry().width(), 120 - 2 * s);
    EXPECT_EQ(control->minimumButton()->geometry().left(), 0);
    EXPECT_FALSE(control->minimumButton()->icon().isNull());
    control->setRange(0, 10);
    int actions = 0;
    Responder target;
    target.setActionHandler("size:", [&](QObject*) { ++actions; });
    control->setAction("size:");
    control->setTarget(&target);
    QTest::mouseClick(control->maximumButton(), Qt::LeftButton);
    EXPECT_EQ(control->doubleValue(), 10);
    EXPECT_EQ(actions, 1);
    // The value is already 10, so no action is sent a second time.
    QTest::mouseClick(control->maximumButton(), Qt::LeftButton); // already there
    EXPECT_EQ(actions, 1);
    // toMin moves the value and sends the action, like a click on the minimum button.
    control->toMin();
    EXPECT_EQ(control->doubleValue(), 0);
    EXPECT_EQ(actions, 2);
}

TEST(SliderWithButtons, BoundToAPreference)
{
    UserDefaults defaults("");
    UserDefaultsController controller(defaults);
    defaults.setDouble(64, "ThumbnailStyle.Size");
    SliderWithButtons control({0, 0, 120, 24}, nullptr, nullptr);
    control.setRange(32, 256);
    // With continuous updates the binding writes the preference on every change, not only when a
    // drag ends.
    control.bind(controller, NSValueBinding, "values.ThumbnailStyle.Size",
                 Value(Value::DictionaryType {{NSContinuouslyUpdatesValueBindingOption, Value(true)}}));
    EXPECT_EQ(control.doubleValue(), 64);
    // The preference changes on another thread; spinUntil waits up to 5000 for the change to reach
    // the control.
    std::thread worker([&] { defaults.setDouble(96, "ThumbnailStyle.Size"); });
    worker.join();
    EXPECT_TRUE(spinUntil([&] { return control.doubleValue() == 96; }, 5000));
    control.toMax();
    // toMax writes the new value back through the binding.
    EXPECT_EQ(defaults.doubleForKey("ThumbnailStyle.Size"), 256);
    // A drag writes on every step.
    std::vector<double> written;
    const auto token = defaults.addObserver("ThumbnailStyle.Size", [&](const std::string&, const Value& v) { written.push_back(v.toDouble()); });
    Slider* slider = control.slider();
    slider->setSliderDown(true);
    slider->setSliderPosition(250);
    slider->setSliderPosition(500);
    slider->setSliderDown(false);
    defaults.removeObserver(token);
    // The positions map onto the range as fractions of 1000: 250 gives 32 + 224 × 0.25 = 88 and
    // 500 gives 144; each step wrote once.
    EXPECT_EQ(written, (std::vector<double> {32 + 224 * 0.25, 32 + 224 * 0.5}));
}

TEST(SingleLineTextField, KeepsItsTextOnOneLine)
{
    SingleLineTextField field;
    struct Case { QString in; QString out; };
    // Each line or paragraph break becomes one space, so CR LF turns into two spaces.
    const Case cases[] {
        {"plain", "plain"},
        {"two\nlines", "two lines"},
        {"crlf\r\nend", "crlf  end"},
        {QString("sep") + QChar(0x2028) + "ara" + QChar(0x2029) + "tors", "sep ara tors"},
    };
    for (const Case& c : cases) {
        field.setText(c.in);
        EXPECT_EQ(field.text(), c.out);
    }
    field.clear();
    QApplication::clipboard()->setText("pasted\ntext");
    field.paste();
    // Pasted text is flattened the same way as set text.
    EXPECT_EQ(field.text(), "pasted text");
    field.show();
    field.setFocus();
    // The field must still be able to take focus once it is shown.
    EXPECT_TRUE(spinUntil([&] { return hasFocus(&field); }, 2000));
}

} // namespace
