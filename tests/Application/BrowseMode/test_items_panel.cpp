// The items panel: its modes and their notification, the switch and the size slider, the rotate
// buttons, the progress strip's place; and the panel in the browse window: the centre view, the
// preferred mode, "asList:" / "asThumbnails:" from the menu moving the "View" item; the screen
// showing the grid as it paints itself after each notch of the wheel (under Xvfb).

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include "../ShellTestSupport.h"
#include "BrowseTestSupport.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/DetailsViewControl.h"
#include "Application/BrowseMode/ItemsPanel.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/MainWindow.h"
#include "UI/Views/SliderWithButtons.h"
#include "UI/Views/ZovMainWindow.h"
#include "ItemsTestSupport.h"
#include "Operations/FileOperation.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Window.h"
#include "Platform/UserDefaults.h"

namespace vistel::test {
namespace {

// Checks the items panel alone in a 500×400 widget over a small catalogue, and inside a real
// browse window. ItemsPanelTest builds folder "a" with two pictures and creates and shows the
// panel. It records the currentMode of every ItemsPanelSelectionChangedNotification whose object
// is this panel into posted_, so each test can compare the modes announced with the modes set. A
// test must call setSelectionAndHandler before the panel has controls or lists anything.
// ItemsPanelInWindowTest opens a browse window only when a test calls open(), after that test has
// set any preference. On teardown it closes the window and removes ItemsView.DefaultMode, so a
// mode chosen in one test never seeds the next. privateFolders is computed once when the file
// loads, and each SetUp asserts it before building anything.
const bool privateFolders = usePrivateShellFolders();

class ItemsPanelTest : public ItemsCatalogueTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, and here it also comes before
        // the base catalogue is set up.
        ASSERT_TRUE(privateFolders);
        ItemsCatalogueTest::SetUp();
        a_ = folder(root_, "a", {"a1.jpg", "a2.jpg"});
        // The fixture owns the panel through a unique_ptr, so TearDown's reset destroys it before
        // the base catalogue is torn down.
        panel_.reset(ItemsPanel::itemsPanel());
        panel_->resize(500, 400);
        panel_->show();
        // The observer's filter is the panel's view object, so notifications from other panels are
        // not recorded; each entry is the mode string taken from userInfo, in posting order.
        NotificationCenter::defaultCenter().addObserver(
            this, [this](const Notification& n) { posted_.push_back(n.userInfo.get("currentMode").toString()); },
            ItemsPanelSelectionChangedNotification, View::viewObject(panel_.get()));
    }
    void TearDown() override
    {
        // The observer is removed before the panel is destroyed, so nothing posted while the panel
        // goes can reach a lambda that captures this fixture.
        NotificationCenter::defaultCenter().removeObserver(this);
        panel_.reset();
        ItemsCatalogueTest::TearDown();
    }
    // One character per switch segment, list first, '1' when checked; details mode reads "10",
    // thumbnails "01" and the null mode "00".
    std::string checkedSegments() const
    {
        return std::string(panel_->switcherButton(0)->isChecked() ? "1" : "0")
            + (panel_->switcherButton(1)->isChecked() ? "1" : "0");
    }

    // A 160×120 JPEG of one colour in `pictures`, listed in the catalogue as a valid picture.
    static void addPicture(const Ref<FileSystemItemMO>& pictures, const std::string& name, const QColor& colour)
    {
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(pictures->fullPath() + "/" + name), "JPEG"));
        // The JPEG is written to disk first; the catalogue item is then created for that name,
        // with true as the last argument.
        Ref<FileSystemItemMO> item = pictures->createChildWithName(name, MediaDatabase::EntityFile, true);
        item->setValid(true);
        item->setDecodable(true);
        // The size is read back from the saved file, so the listed size matches what is on disk.
        item->setSize(std::int64_t(QFileInfo(QString::fromStdString(item->fullPath())).size()));
        item->setUserKind("JPEG image");
        // A fixed modification time keeps listed dates the same from run to run.
        item->setModificationDate(Date {1'765'365'385});
        // Pushes the changed attributes into the object cache, so listings read the values set
        // above.
        pictures->updateObjectInCache(item.get());
    }

    Ref<FileSystemItemMO> a_;
    // Serves as the panel's user-actions handler; tests set its answers and read back, through
    // last(), what was asked of it.
    RecordingHandler handler_;
    std::unique_ptr<ItemsPanel> panel_;
    // Modes announced since the last clear, appended by the observer registered in SetUp.
    std::vector<std::string> posted_;
};

TEST_F(ItemsPanelTest, ModeSwitchCases)
{
    EXPECT_EQ(panel_->mode(), ItemsPanelNullMode);
    EXPECT_EQ(panel_->currentViewControl(), nullptr);
    // Once a selection and handler are given, both view controls exist, but neither is active
    // until a mode picks it.
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    ItemsViewControl* list = panel_->viewControlForMode(ItemsPanelDetailsMode);
    ItemsViewControl* grid = panel_->viewControlForMode(ItemsPanelThumbnailsMode);
    ASSERT_TRUE(list && grid);
    EXPECT_FALSE(list->isViewActive());
    EXPECT_FALSE(grid->isViewActive());

    // Each row sets one mode and gives the mode afterwards, the posts that single call made, the
    // segments and whether the slider shows. Setting the current mode again posts nothing. An
    // unknown name falls back to the null mode without a post. For example, the third row leaves
    // details for "ItemsPanelNoSuchMode" and expects the null mode, "00" and an empty posted_.
    struct Case {
        const char* set;
        std::string mode;        // afterwards
        std::vector<std::string> posted; // by this step
        const char* segments;    // list, thumbnails checked
        bool sliderShown;
    } cases[] = {
        {ItemsPanelDetailsMode, ItemsPanelDetailsMode, {ItemsPanelDetailsMode}, "10", false},
        {ItemsPanelDetailsMode, ItemsPanelDetailsMode, {}, "10", false}, // the current mode again
        {"ItemsPanelNoSuchMode", ItemsPanelNullMode, {}, "00", false},
        {ItemsPanelNullMode, ItemsPanelNullMode, {}, "00", false},
        {ItemsPanelDetailsMode, ItemsPanelDetailsMode, {ItemsPanelDetailsMode}, "10", false},
        {ItemsPanelThumbnailsMode, ItemsPanelThumbnailsMode, {ItemsPanelThumbnailsMode}, "01", true},
        {ItemsPanelThumbnailsMode, ItemsPanelThumbnailsMode, {}, "01", true},
        {ItemsPanelDetailsMode, ItemsPanelDetailsMode, {ItemsPanelDetailsMode}, "10", false},
    };
    // The rows run in order on one panel, so each row's expectations depend on the mode the row
    // before left.
    for (const Case& c : cases) {
        // Cleared for each row, so posted_ holds only what this one setMode call announced.
        posted_.clear();
        panel_->setMode(c.set);
        EXPECT_EQ(panel_->mode(), c.mode) << c.set;
        EXPECT_EQ(panel_->browsingModeTag(), c.mode) << c.set;
        EXPECT_EQ(posted_, c.posted) << c.set;
        EXPECT_EQ(checkedSegments(), c.segments) << c.set;
        // The thumbnail size slider shows only in thumbnails mode.
        EXPECT_EQ(!panel_->scaleThumbnailsPanel()->isSliderHidden(), c.sliderShown) << c.set;
        // Exactly one control is active and visible for each real mode, and none in the null mode.
        EXPECT_EQ(list->isViewActive(), c.mode == ItemsPanelDetailsMode) << c.set;
        EXPECT_EQ(list->isVisible(), c.mode == ItemsPanelDetailsMode) << c.set;
        EXPECT_EQ(grid->isViewActive(), c.mode == ItemsPanelThumbnailsMode) << c.set;
        EXPECT_EQ(grid->isVisible(), c.mode == ItemsPanelThumbnailsMode) << c.set;
        EXPECT_EQ(panel_->currentViewControl(),
                  c.mode == ItemsPanelDetailsMode ? list : c.mode == ItemsPanelThumbnailsMode ? grid : nullptr)
            << c.set;
    }
}

TEST_F(ItemsPanelTest, TheListFillsTheSlotAboveTheToolBarAndTheSwitchSetsTheMode)
{
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    selection_->setSelectedFolders({a_});
    // Starting from the null mode makes the click below a real change, so it posts exactly once.
    panel_->setMode("ItemsPanelNoSuchMode");
    QTest::mouseClick(panel_->switcherButton(0), Qt::LeftButton);
    EXPECT_EQ(panel_->mode(), ItemsPanelDetailsMode);
    EXPECT_EQ(posted_, (std::vector<std::string> {ItemsPanelDetailsMode}));

    auto* list = dynamic_cast<DetailsViewControl*>(panel_->currentViewControl());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableView()->numberOfRows(), 2);
    // The bottom tool bar keeps its own height and the list takes the rest. With a tool bar b
    // high, the list is 500 by 400−b at the top and the bar fills the last b rows.
    const int bar = GTBottomToolbarStyle::toolbarHeight();
    EXPECT_EQ(list->geometry(), QRect(0, 0, 500, 400 - bar));
    EXPECT_EQ(panel_->toolBar()->geometry(), QRect(0, 400 - bar, 500, bar));
    // A window that isn't active may leave focus nowhere, so that case passes too.
    EXPECT_TRUE(list->tableView()->hasFocus() || QApplication::focusWidget() == nullptr);

    // A strip goes between the items and the tool bar, 50 high; hiding it gives the room back.
    auto* strip = new QWidget;
    // The QPointer turns null when the strip is deleted, which shows that
    // showProgressView(nullptr) destroys the strip it was given.
    QPointer<QWidget> watch(strip);
    panel_->showProgressView(strip);
    EXPECT_EQ(list->geometry(), QRect(0, 0, 500, 400 - bar - 50));
    EXPECT_EQ(strip->geometry(), QRect(0, 400 - bar - 50, 500, 50));
    panel_->showProgressView(nullptr);
    EXPECT_FALSE(watch);
    EXPECT_EQ(list->geometry(), QRect(0, 0, 500, 400 - bar));
}

// A file operation's status records put the panel's progress strip between the items and the
// tool bar; it goes a second after the operation completes.
TEST_F(ItemsPanelTest, AnOperationsStatusShowsTheStripUntilItEnds)
{
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    selection_->setSelectedFolders({a_});
    panel_->setMode(ItemsPanelDetailsMode);
    auto* list = panel_->currentViewControl();
    ASSERT_TRUE(list);
    const int bar = GTBottomToolbarStyle::toolbarHeight();
    // Posts a status notice with the operation as its object and the stage passed through
    // unchanged; in this test 1 brings the strip up and 3 starts its closing, as the checks after
    // each post show.
    auto post = [](const Ref<Object>& operation, int stage) {
        NotificationCenter::defaultCenter().postNotificationName(
            kFSOperationStatusNotification, operation,
            Value::dictionary({{kFSOperationStageKey, stage},
                               {kFSOperationCurrentObjectKey, "/tmp/a.jpg"},
                               {kFolderProgressKeyStopButtonText, "Stop"},
                               {kFolderProgressKeyExplanationWithoutDestination, "Copying %@"}}));
    };
    // Both posts carry this one object, so the end notice names the same operation as the start.
    const Ref<Object> copy = makeRef<Object>();
    post(copy, 1);
    QPointer<QWidget> strip = panel_->progressView();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip, panel_->progressStrip()->progressPanel());
    EXPECT_EQ(strip->geometry(), QRect(0, 400 - bar - 50, 500, 50));
    EXPECT_EQ(list->geometry(), QRect(0, 0, 500, 400 - bar - 50));
    post(copy, 3);
    EXPECT_TRUE(strip); // still there: it closes a second later
    // Waits up to five seconds for the delayed close; the QPointer goes null once the widget has
    // been deleted.
    EXPECT_TRUE(spinUntil([&] { return strip.isNull(); }, 5000));
    EXPECT_EQ(panel_->progressView(), nullptr);
    EXPECT_EQ(list->geometry(), QRect(0, 0, 500, 400 - bar));
}

TEST_F(ItemsPanelTest, RotateButtonsAndSlider)
{
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    panel_->setMode(ItemsPanelDetailsMode);
    // The updater keeps its controls by ID: rotate left at 0, rotate right at 1 and nothing at 2.
    ZovButtonsStatusUpdater* updater = panel_->buttonsUpdater();
    auto* left = dynamic_cast<ActionButton*>(updater->controlWithID(0));
    auto* right = dynamic_cast<ActionButton*>(updater->controlWithID(1));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->action(), "rotateLeft:");
    EXPECT_EQ(right->action(), "rotateRight:");
    EXPECT_EQ(left->toolTip().toStdString(), "Rotate Left");
    EXPECT_EQ(updater->controlWithID(2), nullptr);
    // Validated by the current control, which asks the handler.
    handler_.validateAnswer = false;
    updater->updateControls();
    EXPECT_FALSE(left->isEnabled());
    handler_.validateAnswer = true;
    updater->updateControls();
    EXPECT_TRUE(left->isEnabled());
    // This test selects no folder, so the handler is asked with a null location.
    EXPECT_EQ(handler_.last("validate:rotateLeft:")->location, nullptr);

    // The slider: 32 to 320, following "ThumbnailStyle.Size" both ways.
    Slider* slider = panel_->scaleThumbnailsPanel()->slider()->slider();
    EXPECT_EQ(slider->minValue(), 32);
    EXPECT_EQ(slider->maxValue(), 320);
    // The slider follows a preference set from outside on a later pass of the event loop, hence
    // the wait.
    UserDefaults::standard().setObject(Value(200.0), "ThumbnailStyle.Size");
    ASSERT_TRUE(spinUntil([&] { return slider->doubleValue() == 200; }, 5000));
    // A user change writes straight back to the preference, with no wait needed.
    slider->setUserValue(64);
    EXPECT_EQ(UserDefaults::standard().objectForKey("ThumbnailStyle.Size").toDouble(), 64);
}

TEST_F(ItemsPanelTest, ListAndGridShowTheSameFolder)
{
    // Pictures of four colours and a folder.
    Ref<FileSystemItemMO> pictures = folder(root_, "pictures", {});
    // A distinct colour for each picture lets the grid check tell the cells apart by sampling one
    // pixel.
    const std::vector<std::pair<std::string, QColor>> colours {
        {"blue.jpg", QColor(40, 60, 220)}, {"green.jpg", QColor(40, 180, 60)},
        {"orange.jpg", QColor(240, 150, 30)}, {"red.jpg", QColor(220, 40, 40)}};
    for (const auto& [name, colour] : colours)
        addPicture(pictures, name, colour);
    // The subfolder makes five listed items: four pictures and one folder.
    folder(pictures, "Holidays", {});
    panel_->resize(640, 360);
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    selection_->setSelectedFolders({pictures});
    const std::size_t shown = selection_->foldersObjectsCount();
    EXPECT_EQ(shown, 5u);

    panel_->setMode(ItemsPanelDetailsMode);
    auto* list = dynamic_cast<DetailsViewControl*>(panel_->currentViewControl());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableView()->numberOfRows(), int(shown));
    // Taken in details mode before the switch and kept for the optional screenshots at the end.
    const QImage listShot = panel_->grab().toImage();

    panel_->setMode(ItemsPanelThumbnailsMode);
    auto* grid = dynamic_cast<ThumbnailsViewControl*>(panel_->currentViewControl());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->thumbnailsView()->itemsCount(), unsigned(shown));
    // The thumbnails arrive from the catalogue's workers: the centre of each picture's cell
    // turns its colour.
    auto colourAt = [&](std::uint64_t index) {
        const QPointF centre = grid->thumbnailsView()->itemRectForIndex(index).center();
        const QImage shot = grid->thumbnailsView()->grab().toImage();
        return shot.rect().contains(centre.toPoint()) ? shot.pixelColor(centre.toPoint()) : QColor();
    };
    // Allows each channel to differ by up to 39, so JPEG compression and thumbnail scaling still
    // match. For example, blue (40,60,220) matches a sampled (50,70,200).
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    };
    for (const auto& entry : colours) {
        const std::string& name = entry.first;
        const QColor& colour = entry.second;
        // The index is looked up by name in the selection's own order, because the folder and the
        // sorting decide where each picture sits in the grid.
        const ItemList items = selection_->foldersObjects();
        const auto at = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item->name() == name; });
        ASSERT_NE(at, items.end()) << name;
        const std::uint64_t index = std::uint64_t(at - items.begin());
        // Thumbnails are made in the background, so each cell gets up to 20 seconds to turn its
        // colour.
        EXPECT_TRUE(spinUntil([&] { return near(colourAt(index), colour); }, 20000)) << name;
    }
    const QImage gridShot = panel_->grab().toImage();
    // Screenshots are written only when VISTEL_SCREENSHOT_DIR is set, and the results of save are
    // not checked.
    if (const char* folder = std::getenv("VISTEL_SCREENSHOT_DIR")) {
        listShot.save(QString::fromLocal8Bit(folder) + "/items-list.png");
        gridShot.save(QString::fromLocal8Bit(folder) + "/items-grid.png");
    }
}

// --- the panel in the browse window ------------------------------------------------------------------

// Run under Xvfb by the test below: the grid of forty pictures scrolled notch by notch; after
// each notch the screen shows the grid as it paints itself there (never pixels left from an
// earlier frame).
TEST_F(ItemsPanelTest, DISABLED_TheScreenShowsTheGridAsItPaintsItselfAfterEachNotch)
{
    // Grabbing a window from the screen needs the X platform; on any other platform the test stops
    // here.
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    Ref<FileSystemItemMO> pictures = folder(root_, "pictures", {});
    // Hues step by 37 modulo 360, so neighbouring cells differ; i=10 gives 370 mod 360 = 10.
    for (int i = 0; i < 40; ++i)
        addPicture(pictures, "p" + std::to_string(100 + i) + ".jpg", QColor::fromHsv(i * 37 % 360, 200, 220));
    panel_->resize(640, 360);
    panel_->setSelectionAndHandler(selection_.get(), &handler_);
    selection_->setSelectedFolders({pictures});
    panel_->setMode(ItemsPanelThumbnailsMode);
    auto* grid = dynamic_cast<ThumbnailsViewControl*>(panel_->currentViewControl());
    ASSERT_TRUE(grid);
    QScrollArea* area = grid->scrollView();
    QWidget* view = grid->thumbnailsView();
    // The view counts as settled when two grabs 300 ms apart are equal, meaning thumbnails and
    // repaints have stopped changing it.
    auto settled = [&] {
        const QImage before = view->grab().toImage();
        spinEvents(300);
        return view->grab().toImage() == before;
    };
    ASSERT_TRUE(spinUntil(settled, 30000));
    for (int notch = 1; notch <= 6; ++notch) {
        // Each notch moves the vertical scroll bar 40 units down from where it stands.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + 40);
        ASSERT_TRUE(spinUntil(settled, 20000));
        // The viewport's rectangle in window coordinates: the part of the window that the screen
        // grab reads.
        const QRect shown(area->viewport()->mapTo(panel_->window(), QPoint()), area->viewport()->size());
        const QImage screen = panel_->screen()
                                  ->grabWindow(panel_->window()->winId(), shown.x(), shown.y(), shown.width(), shown.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        // The same region as the view paints it, measured from the viewport's origin in view
        // coordinates; both images are converted to RGB32 so that a pixel format difference alone
        // can't fail the comparison.
        const QImage painted
            = view->grab(QRect(view->mapFrom(area->viewport(), QPoint()), shown.size())).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), painted.size());
        EXPECT_TRUE(screen == painted) << "notch " << notch << ": the screen differs from the grid";
    }
}

TEST_F(ItemsPanelTest, TheScreenShowsTheGridAsItPaintsItselfAfterEachNotchUnderX)
{
    // Without xvfb-run the test is reported as unavailable instead of failing.
    if (commandOutput("test -x /usr/bin/xvfb-run && echo yes") != "yes")
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    // gtest skips tests named DISABLED_ in ordinary runs, so the check above runs only when called
    // here by its full name.
    const auto run = runTestUnderXvfb("ItemsPanelTest.DISABLED_TheScreenShowsTheGridAsItPaintsItselfAfterEachNotch",
                                      tree_ / "child.txt", 90000);
    ASSERT_TRUE(run.exitedZero) << run.output;
    // A filter that matched no test would also exit zero, so the output must also report exactly
    // one test passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

class ItemsPanelInWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
    }
    // Opens a browse window into window_ and keeps its mode controller; tests set any preference
    // before calling it, because the panel takes its starting mode as the window opens.
    void open()
    {
        mode_ = openBrowseWindow(window_);
        ASSERT_TRUE(mode_);
    }
    void TearDown() override
    {
        closeBrowseWindow(window_);
        // Removed so the next test opens with no preferred mode.
        UserDefaults::standard().removeObjectForKey("ItemsView.DefaultMode");
    }
    // Reads the window's view switch the way checkedSegments reads the panel's: one character per
    // tool button, in findChildren order.
    std::string viewSegments()
    {
        auto* item = dynamic_cast<QWidgetAction*>(
            mode_->toolbarItemForItemIdentifier(*mode_->controllerToolBar(), "thumbViewMode", false));
        std::string out;
        for (QToolButton* button : item->defaultWidget()->findChildren<QToolButton*>())
            out += button->isChecked() ? "1" : "0";
        return out;
    }
    std::unique_ptr<MainWindow> window_;
    BrowsingModeController* mode_ = nullptr;
};

TEST_F(ItemsPanelInWindowTest, ThePanelIsTheCentreAndStartsInThePreferredMode)
{
    // Set before open, so the panel starts in details mode rather than in thumbnails.
    UserDefaults::standard().setObject(Value(std::string(ItemsPanelDetailsMode)), "ItemsView.DefaultMode");
    open();
    ItemsPanel* panel = mode_->itemsPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(mode_->layoutController()->centralView(), panel);
    EXPECT_EQ(panel->mode(), ItemsPanelDetailsMode);
    EXPECT_EQ(panel->browsingModeController(), mode_);
    ItemsViewControl* list = panel->currentViewControl();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->browsingSelection(), mode_->browsingSelection());
    EXPECT_EQ(list->userActionsDelegate(), mode_->browsingHandler());
    // The window's layout has given the panel real width.
    EXPECT_GT(panel->width(), 100);

    // Activating the mode gives the list the keyboard focus.
    window_->window()->activateWindow();
    // Focus can only be checked in an active window, so the test waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_->window()));
    // Focus is cleared first, so the check below shows that setActive(true) gives it back.
    list->itemsViewWidget()->clearFocus();
    mode_->setActive(true);
    EXPECT_TRUE(list->itemsViewWidget()->hasFocus());
}

TEST_F(ItemsPanelInWindowTest, AsListFromTheMenuMovesTheViewItem)
{
    open();
    ItemsPanel* panel = mode_->itemsPanel();
    EXPECT_EQ(panel->mode(), ItemsPanelThumbnailsMode); // no preference: thumbnails
    EXPECT_EQ(viewSegments(), "01");

    ActionItem asList("as List", "asList:");
    // The menu item validates before it is sent.
    EXPECT_TRUE(mode_->validateUserInterfaceItem(asList));
    // Sent with no target from the window through the responder chain, as a menu would send it.
    EXPECT_TRUE(Responder::sendAction("asList:", nullptr, &asList, window_->window()));
    EXPECT_EQ(panel->mode(), ItemsPanelDetailsMode);
    EXPECT_EQ(viewSegments(), "10");

    // Select All reaches the list's control (the focus may be anywhere in the window).
    ActionItem selectAll("Select All", "selectAll:");
    EXPECT_FALSE(mode_->validateUserInterfaceItem(selectAll)); // nothing listed

    // A click on a segment sends its action; the state comes back to the panel's mode.
    auto* item = dynamic_cast<QWidgetAction*>(
        mode_->toolbarItemForItemIdentifier(*mode_->controllerToolBar(), "thumbViewMode", false));
    // The first button is the list segment; clicking it while already in list mode leaves both the
    // panel and the segments unchanged.
    QToolButton* list = item->defaultWidget()->findChildren<QToolButton*>()[0];
    list->click();
    EXPECT_EQ(viewSegments(), "10");
    ActionItem asThumbnails("as Thumbnails", "asThumbnails:");
    EXPECT_TRUE(Responder::sendAction("asThumbnails:", nullptr, &asThumbnails, window_->window()));
    EXPECT_EQ(panel->mode(), ItemsPanelThumbnailsMode);
    EXPECT_EQ(viewSegments(), "01");
}

// The mode chosen in one window is the mode of the next: kept as the window closes, and when
// the window goes without closing.
TEST_F(ItemsPanelInWindowTest, TheNextWindowStartsInTheModeTheLastOneClosedIn)
{
    open();
    ActionItem asList("as List", "asList:");
    ASSERT_TRUE(Responder::sendAction("asList:", nullptr, &asList, window_->window()));
    // Closing the window is enough to store its mode as the default.
    window_->window()->close();
    EXPECT_EQ(UserDefaults::standard().stringForKey("ItemsView.DefaultMode"), ItemsPanelDetailsMode);
    closeBrowseWindow(window_);

    open();
    EXPECT_EQ(mode_->itemsPanel()->mode(), ItemsPanelDetailsMode);
    EXPECT_EQ(viewSegments(), "10");
    ActionItem asThumbnails("as Thumbnails", "asThumbnails:");
    ASSERT_TRUE(Responder::sendAction("asThumbnails:", nullptr, &asThumbnails, window_->window()));
    closeBrowseWindow(window_); // never closed: the controller goes
    EXPECT_EQ(UserDefaults::standard().stringForKey("ItemsView.DefaultMode"), ItemsPanelThumbnailsMode);

    open();
    EXPECT_EQ(mode_->itemsPanel()->mode(), ItemsPanelThumbnailsMode);
}

} // namespace
} // namespace vistel::test
