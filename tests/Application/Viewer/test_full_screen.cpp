// Full screen from the real browse window: the key table, leaving by Escape (on release) and
// by double click, the main menu's entries as the window's own (rotate turns the view only, zoom
// and Best Fit reach the view, Quit stays the application's, the rest is off), the screen it takes, and
// the grid brought to the picture shown when it ends.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sys/wait.h>

#include <QBackingStore>
#include <QBuffer>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/ItemsPanel.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/MainMenu.h"
#include "Application/MainWindow.h"
#include "Application/Viewer/FullScreenController.h"
#include "BrowseTestSupport.h"
#include "ItemsTestSupport.h"
#include "QuadrantPicture.h"
#include "TestSupport.h"
#include "ViewerTestSupport.h"

namespace vistel::test {
namespace {

const bool privateFolders = usePrivateShellFolders();

QByteArray checksum(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256);
}

// The application's responder, recording what reaches it.
class RecordingApplication : public Responder {
public:
    RecordingApplication()
    {
        for (const char* action : {"terminate:", "showPreferences:", "showAboutBox:"})
            setActionHandler(action, [this, action](QObject*) { performed.push_back(action); });
    }
    std::vector<std::string> performed;
};

class FullScreenTest : public ItemsCatalogueTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        ItemsCatalogueTest::SetUp();
        UserDefaults::standard().setObject(Value(std::string(ItemsPanelThumbnailsMode)), "ItemsView.DefaultMode");
        Responder::setApplicationResponder(&application_);
    }
    void TearDown() override
    {
        closeBrowseWindow(window_);
        Responder::setApplicationResponder(nullptr);
        UserDefaults::standard().removeObjectForKey("ItemsView.DefaultMode");
        ItemsCatalogueTest::TearDown();
    }

    // A folder whose `folders` subfolders list before its three pictures (the first in four
    // coloured quarters), shown in the browse window's grid.
    void showFolder(int folders)
    {
        pictures_ = folder(root_, "pictures", {});
        for (int i = 0; i < folders; ++i)
            listedFolderItem(pictures_, "dir" + std::to_string(100 + i));
        for (int i = 0; i < 3; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            writePicture(pictures_->fullPath() + "/" + name, i == 0 ? quadrantPicture(400, 200) : testPicture(300, 200));
            pictureItem(pictures_, name);
        }
        ASSERT_TRUE(database_->managedObjectContext()->save());
        mode_ = openBrowseWindow(window_);
        ASSERT_TRUE(mode_);
        window_->window()->resize(700, 500);
        ASSERT_TRUE(waitForStartLocation(*mode_));
        mode_->browsingSelection()->setSelectedFolders({pictures_});
        ASSERT_TRUE(spinUntil([&] { return mode_->browsingSelection()->foldersObjects().size() == std::size_t(folders + 3); },
                              10000));
    }
    FullScreenController& enter()
    {
        FullScreenController& fullScreen = *mode_->fullScreenController();
        EXPECT_TRUE(Responder::sendAction("goFullScreen:", nullptr, nullptr, window_->window()));
        EXPECT_TRUE(fullScreen.fullScreenIsActive());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(fullScreen.window()));
        return fullScreen;
    }
    CachedPicturesViewController& list() { return *mode_->browsingCachedPicturesViewController(); }
    // The full-screen view drawn once the current picture's bitmap fits it.
    QImage shot(FullScreenController& fullScreen)
    {
        FullScreenImageView* view = fullScreen.fullScreenView();
        auto fitted = [&] {
            view->grab();
            const Ref<CachedImage> image = list().currentImage();
            if (!image || list().currentUpdateTreadsCount() != 0)
                return false;
            Locker lock(image->mutex());
            const QSizeF shown = view->drawImageRect().size();
            const QSizeF wanted = list().currentImageInformation()->imageAngel() % 180 ? shown.transposed() : shown;
            // Never wider than the picture: a larger zoom draws it scaled.
            return std::abs(image->bitmap().width() - std::min(wanted.width(), image->size().width())) <= 2;
        };
        EXPECT_TRUE(QTest::qWaitFor(fitted, 10000));
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    RecordingApplication application_;
    std::unique_ptr<MainWindow> window_;
    BrowsingModeController* mode_ = nullptr;
    Ref<FileSystemItemMO> pictures_;
};

TEST_F(FullScreenTest, KeysStepThroughThePicturesAndEscapeLeavesOnRelease)
{
    showFolder(2);
    FullScreenController& fullScreen = enter();
    FullScreenWindow* screenWindow = fullScreen.window();
    EXPECT_TRUE(screenWindow->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(screenWindow->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(screenWindow->menuBar()->isVisible());
    EXPECT_EQ(screenWindow->geometry(), window_->window()->screen()->geometry());
    ASSERT_EQ(list().imagesCount(), 3u);
    EXPECT_EQ(list().currentImageIndex(), 0u);

    // Page Down is X11's "Next" key too: it steps forward.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        unsigned expected;
    } steps[] = {
        {Qt::Key_Right, Qt::NoModifier, 1},    {Qt::Key_Right, Qt::ShiftModifier, 2},
        {Qt::Key_Space, Qt::NoModifier, 0},    {Qt::Key_Left, Qt::NoModifier, 2},
        {Qt::Key_PageDown, Qt::NoModifier, 0}, {Qt::Key_PageUp, Qt::NoModifier, 2},
        {Qt::Key_Home, Qt::NoModifier, 0},     {Qt::Key_End, Qt::NoModifier, 2},
        {Qt::Key_Up, Qt::NoModifier, 2},       {Qt::Key_Down, Qt::NoModifier, 2},
    };
    for (const Step& step : steps) {
        QTest::keyClick(fullScreen.fullScreenView(), step.key, step.modifiers);
        EXPECT_EQ(list().currentImageIndex(), step.expected) << step.key << " " << step.modifiers;
    }

    QTest::keyPress(fullScreen.fullScreenView(), Qt::Key_Escape);
    EXPECT_TRUE(fullScreen.fullScreenIsActive());
    QTest::keyRelease(fullScreen.fullScreenView(), Qt::Key_Escape);
    EXPECT_FALSE(fullScreen.fullScreenIsActive());
    EXPECT_FALSE(screenWindow->isVisible());
    EXPECT_FALSE(list().isStarted());

    // A single click stays, a double click leaves.
    enter();
    QTest::mouseClick(fullScreen.fullScreenView(), Qt::LeftButton);
    EXPECT_TRUE(fullScreen.fullScreenIsActive());
    QTest::mouseDClick(fullScreen.fullScreenView(), Qt::LeftButton);
    EXPECT_FALSE(fullScreen.fullScreenIsActive());
}

TEST_F(FullScreenTest, MenuShortcutsTurnAndZoomTheViewOnlyAndQuitStaysTheApplications)
{
    showFolder(0);
    const std::string path = pictures_->fullPath() + "/p0.jpg";
    const QByteArray before = checksum(path);
    // In the main window zoom has nothing to act on.
    ActionItem zoomIn("Zoom In", "zoomIn:");
    EXPECT_FALSE(zoomIn.validateFrom(window_->window()));

    FullScreenController& fullScreen = enter();
    FullScreenWindow* screenWindow = fullScreen.window();
    QImage drawn = shot(fullScreen);
    QRectF canvas = fullScreen.fullScreenView()->drawImageRect();
    auto at = [&](const QImage& image, double fx, double fy) {
        return image.pixelColor(int(canvas.x() + canvas.width() * fx), int(canvas.y() + canvas.height() * fy));
    };
    EXPECT_EQ(at(drawn, 0.25, 0.25).red() > 200 && at(drawn, 0.25, 0.25).green() < 60, true);

    // Ctrl+L: turned left, red now at the bottom left; the file is untouched.
    QTest::keyClick(screenWindow, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(list().currentImageInformation()->imageAngel(), 90u);
    drawn = shot(fullScreen);
    canvas = fullScreen.fullScreenView()->drawImageRect();
    EXPECT_GT(canvas.height(), canvas.width());
    const QColor bottomLeft = at(drawn, 0.25, 0.75), topLeft = at(drawn, 0.25, 0.25);
    EXPECT_TRUE(bottomLeft.red() > 200 && bottomLeft.green() < 60) << bottomLeft.name().toStdString();
    EXPECT_TRUE(topLeft.green() > 200 && topLeft.red() < 60) << topLeft.name().toStdString();
    EXPECT_EQ(checksum(path), before);

    // Ctrl++ zooms the view by a tenth, twice; Ctrl+0 (Best Fit) brings the fitted picture back.
    FullScreenImageView* view = fullScreen.fullScreenView();
    const double zoom = view->zoomValue();
    const QRectF fitted = view->drawImageRect();
    QTest::keyClick(screenWindow, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_NEAR(view->zoomValue(), zoom + 0.1, 1e-5);
    QTest::keyClick(screenWindow, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view->zoomMode(), ImageZoomMode::UserZoom);
    QTest::keyClick(screenWindow, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view->zoomMode(), ImageZoomMode::FitImage);
    EXPECT_NEAR(view->zoomValue(), zoom, 1e-5);
    EXPECT_EQ(view->drawImageRect(), fitted);

    // The window's own menu: rotate and zoom on, Quit the application's, the rest off.
    std::map<std::string, bool> enabled;
    validateWindowItems(screenWindow);
    for (QAction* action : screenWindow->actions())
        if (auto* item = dynamic_cast<ActionItem*>(action))
            enabled[item->action()] = item->isEnabled();
    for (const char* on : {"rotateLeft:", "rotateRight:", "zoomIn:", "zoomOut:", "bestFit:", "terminate:"})
        EXPECT_TRUE(enabled[on]) << on;
    for (const char* off : {"goFullScreen:", "showPreferences:", "copy:", "moveToTrash:", "asList:"})
        EXPECT_FALSE(enabled[off]) << off;
    QTest::keyClick(screenWindow, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(application_.performed, std::vector<std::string> {"terminate:"});
}

TEST_F(FullScreenTest, FullScreenEntryIsTheMainWindowsAndPictureWindowsKeepTheirOwn)
{
    auto fullScreenAction = [](MainMenu::WindowKind kind) {
        for (const MainMenu::Entry& entry : MainMenu::table(kind))
            if (!entry.shortcuts.isEmpty() && entry.shortcuts.front() == QKeySequence(Qt::Key_F11))
                return entry.action;
        return std::string();
    };
    EXPECT_EQ(fullScreenAction(MainMenu::WindowKind::Main), "goFullScreen:");
    EXPECT_EQ(fullScreenAction(MainMenu::WindowKind::Picture), "toggleFullScreen:");

    // F11 in the main window goes full screen; it is off in full screen itself (Escape leaves).
    showFolder(0);
    MainMenu::install(window_->window()->menuBar(), MainMenu::WindowKind::Main);
    ActionItem* entry = nullptr;
    for (QAction* action : window_->window()->findChildren<QAction*>())
        if (auto* item = dynamic_cast<ActionItem*>(action); item && item->action() == "goFullScreen:")
            entry = item;
    ASSERT_TRUE(entry);
    entry->trigger();
    FullScreenController& fullScreen = *mode_->fullScreenController();
    EXPECT_TRUE(fullScreen.fullScreenIsActive());
}

// The main thread never waits for a decode: with the first picture's decode held on its worker,
// full screen opens, keys step, and Escape leaves at once; the held decode ends on its own.
TEST_F(FullScreenTest, EnteringSteppingAndLeavingNeverWaitForADecode)
{
    showFolder(0);
    DecodeGate gate(pictures_->fullPath() + "/p0.jpg");
    FullScreenController& fullScreen = enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.arrived() == 1; }, 10000));
    EXPECT_FALSE(list().currentImage()) << "no picture while the decode is held";

    QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Right);
    EXPECT_EQ(list().currentImageIndex(), 1u);
    QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Escape);
    EXPECT_FALSE(fullScreen.fullScreenIsActive());
    EXPECT_FALSE(list().isStarted());
    // The held decode still runs (the next picture's may too, on a busy machine).
    EXPECT_GE(ImageDecoder::decodesRunning(), 1) << "Escape waited for the held decode";

    gate.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list().currentUpdateTreadsCount() == 0; }, 10000));
    EXPECT_EQ(ImageDecoder::decodesRunning(), 0);
}

// The item of a listed file by its name.
Ref<FileSystemItemMO> listedItem(BrowsingModeController& mode, const std::string& name)
{
    for (const Ref<FileSystemItemMO>& item : mode.browsingSelection()->foldersObjects())
        if (item->name() == name)
            return item;
    return nullptr;
}

// The colour at the centre of each quarter of the picture drawn fitted into `shot`, given the
// picture's size.
std::vector<QColor> quarters(const QImage& shot, QSizeF picture)
{
    const double scale = std::min(shot.width() / picture.width(), shot.height() / picture.height());
    const QSizeF shown = picture * scale;
    const QPointF origin((shot.width() - shown.width()) / 2, (shot.height() - shown.height()) / 2);
    std::vector<QColor> colours;
    for (const QPointF at : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)})
        colours.push_back(shot.pixelColor((origin + QPointF(at.x() * shown.width(), at.y() * shown.height())).toPoint()));
    return colours;
}

bool similar(QColor a, QColor b) { return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 90; }

// A slow decode (held here) shows the catalogue's stored large thumbnail, scaled to the screen,
// before it ends; its end swaps in the picture.
TEST_F(FullScreenTest, TheStoredThumbnailShowsUntilThePictureIsDecoded)
{
    showFolder(0);
    const Ref<FileSystemItemMO> first = listedItem(*mode_, "p0.jpg");
    ASSERT_TRUE(first);
    // The catalogue's own thumbnails made first, so that none replaces the stored one below.
    ASSERT_TRUE(spinUntil([&] { return first->hasCachedThumbnailLargeData(); }, 10000));
    // A stored (encoded, not held) thumbnail of its own colour: magenta.
    QImage thumbnail(200, 100, QImage::Format_RGB32);
    thumbnail.fill(QColor(255, 0, 255));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(thumbnail.save(&buffer, "JPEG", 95));
    first->setThumbnailLargeData(Value::Bytes(encoded.begin(), encoded.end()));
    first->setThumbnailImageLarge(nullptr);
    first->setThumbnailImage(nullptr);

    DecodeGate gate(first->fullPath());
    FullScreenController& fullScreen = enter();
    FullScreenImageView* view = fullScreen.fullScreenView();
    const QSizeF picture(400, 200);
    auto shows = [&](std::vector<QColor> wanted) {
        const std::vector<QColor> seen = quarters(view->grab().toImage(), picture);
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!similar(seen[i], wanted[i]))
                return false;
        return true;
    };
    const QColor magenta(255, 0, 255);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows({magenta, magenta, magenta, magenta}); }, 10000))
        << "the thumbnail while the picture's decode is held";
    EXPECT_EQ(gate.arrived(), 1);
    EXPECT_FALSE(list().currentImage());

    gate.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows({Qt::red, Qt::green, Qt::blue, Qt::yellow}); }, 10000))
        << "the decoded picture once its decode ends";
    EXPECT_TRUE(list().currentImage());
}

// Counts the paints of the widgets `counted` names, seen by the whole application.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::function<bool(QObject*)> counted) : counted_(std::move(counted)) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    std::atomic<int> paints {0};

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counted_(object))
            ++paints;
        return false;
    }

private:
    std::function<bool(QObject*)> counted_;
};

// The thumbnail the grid holds is on the screen before the picture's own decode starts: that
// decode's threads would take the processor from the stand-in's frame. The picture follows.
TEST_F(FullScreenTest, TheStandInIsDrawnBeforeThePicturesDecodeStarts)
{
    showFolder(0);
    const Ref<FileSystemItemMO> first = listedItem(*mode_, "p0.jpg");
    ASSERT_TRUE(first);
    ASSERT_TRUE(spinUntil([&] { return first->heldThumbnailImage() || first->heldThumbnailImageLarge(); }, 10000))
        << "the grid holds the picture's thumbnail";
    FullScreenController& fullScreen = *mode_->fullScreenController();
    // The full-screen view's frames, and the stand-in's over the browse window.
    auto counter = std::make_unique<PaintCounter>(
        [&](QObject* object) { return object == fullScreen.fullScreenView() || (object && object == fullScreen.standInShield()); });
    std::atomic<int> paintsAtDecode {-1};
    ImageDecoder::setDecodeHookForTesting([&, path = first->fullPath()](const std::string& decoded) {
        if (decoded == path && paintsAtDecode < 0)
            paintsAtDecode = counter->paints.load();
    });

    enter();
    shot(fullScreen);
    ImageDecoder::setDecodeHookForTesting({});
    counter.reset();
    EXPECT_GE(paintsAtDecode.load(), 1) << "the picture's decode started before the stand-in was drawn";
    const std::vector<QColor> seen = quarters(fullScreen.fullScreenView()->grab().toImage(), QSizeF(400, 200));
    const std::vector<QColor> wanted {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_TRUE(similar(seen[i], wanted[i])) << i;
}

// Until the full-screen window's first frame, what it will show is drawn over the browse
// window, in place: the browse window is on the screen already, the full-screen window waits
// for the window manager. It goes with that frame, and at every start.
TEST_F(FullScreenTest, TheBrowseWindowShowsThePictureInPlaceUntilTheFullScreenWindowsFirstFrame)
{
    showFolder(0);
    const Ref<FileSystemItemMO> first = listedItem(*mode_, "p0.jpg");
    ASSERT_TRUE(first);
    ASSERT_TRUE(spinUntil([&] { return first->heldThumbnailImage() || first->heldThumbnailImageLarge(); }, 10000));
    FullScreenController& fullScreen = *mode_->fullScreenController();
    QWidget* browse = window_->window();
    for (int start = 0; start < 2; ++start) {
        EXPECT_TRUE(Responder::sendAction("goFullScreen:", nullptr, nullptr, browse));
        QPointer<QWidget> shield = fullScreen.standInShield();
        ASSERT_TRUE(shield) << start;
        // The full-screen window is shown once the shield is drawn, not before.
        QWidget* window = fullScreen.fullScreenView()->window();
        EXPECT_FALSE(window->isVisible()) << start;
        EXPECT_EQ(shield->parentWidget(), browse);
        EXPECT_EQ(shield->geometry(), browse->rect());
        // The part of the screen both cover shows the same pixels in both.
        const QPoint screenOrigin = browse->screen()->geometry().topLeft();
        const QRect shared = QRect(shield->mapToGlobal(QPoint(0, 0)), shield->size()) & browse->screen()->geometry();
        ASSERT_FALSE(shared.isEmpty());
        const QImage over = shield->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(
            shared.translated(-shield->mapToGlobal(QPoint(0, 0))));
        const QImage full = fullScreen.fullScreenView()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(
            shared.translated(-screenOrigin));
        // (Where the picture's scaling puts a seam between two pixels, they may blend apart.)
        ASSERT_EQ(over.size(), full.size());
        int apart = 0;
        for (int y = 0; y < over.height(); ++y)
            for (int x = 0; x < over.width(); ++x)
                apart += !similar(over.pixelColor(x, y), full.pixelColor(x, y));
        EXPECT_LE(apart, over.width() * over.height() / 100) << "start " << start;
        EXPECT_NE(over.pixelColor(over.width() / 2, over.height() / 2), QColor(Qt::black)) << "the picture is in it";

        ASSERT_TRUE(QTest::qWaitFor([&] { return !shield; }, 5000)) << "the shield stayed after the window's frame";
        EXPECT_FALSE(fullScreen.standInShield());
        EXPECT_TRUE(window->isVisible()) << start;
        QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Escape);
        ASSERT_FALSE(fullScreen.fullScreenIsActive());
    }
}

// A stand-in gone before its frame (its window closed with it) leaves the full-screen window to
// come alone.
TEST_F(FullScreenTest, TheWindowComesWhenTheStandInIsGoneBeforeItsFrame)
{
    showFolder(0);
    FullScreenController& fullScreen = *mode_->fullScreenController();
    EXPECT_TRUE(Responder::sendAction("goFullScreen:", nullptr, nullptr, window_->window()));
    ASSERT_TRUE(fullScreen.standInShield());
    delete fullScreen.standInShield();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(fullScreen.window()));
    EXPECT_TRUE(fullScreen.fullScreenIsActive());
}

// The picture shown when full screen ended is kept: full screen again on it draws it at once,
// without decoding it again.
TEST_F(FullScreenTest, ASecondFullScreenOnThePictureNeedsNoDecode)
{
    showFolder(0);
    const std::string path = pictures_->fullPath() + "/p0.jpg";
    std::mutex lock;
    std::map<std::string, int> decodes;
    ImageDecoder::setDecodeHookForTesting([&](const std::string& decoded) {
        std::lock_guard guard(lock);
        ++decodes[decoded];
    });
    auto decodesOf = [&] {
        std::lock_guard guard(lock);
        return decodes[path];
    };
    FullScreenController& fullScreen = enter();
    shot(fullScreen);
    QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Escape);
    ASSERT_FALSE(fullScreen.fullScreenIsActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().currentUpdateTreadsCount() == 0; }, 10000));
    const int before = decodesOf();
    EXPECT_GE(before, 1);

    EXPECT_TRUE(Responder::sendAction("goFullScreen:", nullptr, nullptr, window_->window()));
    EXPECT_TRUE(list().currentImage()) << "the picture is there before any decode could run";
    const std::vector<QColor> seen = quarters(fullScreen.fullScreenView()->grab().toImage(), QSizeF(400, 200));
    const std::vector<QColor> wanted {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_TRUE(similar(seen[i], wanted[i])) << i;
    shot(fullScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().currentUpdateTreadsCount() == 0; }, 10000));
    EXPECT_EQ(decodesOf(), before);
    ImageDecoder::setDecodeHookForTesting({});
}

// The first full screen of a run finds its window made ahead, a few seconds after the browse
// window: hidden all along, its drawing memory at the screen's size; entering then draws the
// picture as any entry does.
TEST_F(FullScreenTest, TheWindowIsMadeAheadHiddenAndServesTheFirstEntry)
{
    showFolder(0);
    FullScreenController& fullScreen = *mode_->fullScreenController();
    bool shown = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = shown || fullScreen.window()->isVisible();
            return fullScreen.isWindowMadeAhead();
        },
        int(FullScreenController::MakeAheadDelay * 1000) + 10000));
    EXPECT_FALSE(shown || fullScreen.window()->isVisible()) << "made ahead, the window showed";
    ASSERT_TRUE(fullScreen.window()->backingStore());
    EXPECT_EQ(fullScreen.window()->backingStore()->size(), QGuiApplication::primaryScreen()->geometry().size());

    enter();
    shot(fullScreen);
    const std::vector<QColor> seen = quarters(fullScreen.fullScreenView()->grab().toImage(), QSizeF(400, 200));
    const std::vector<QColor> wanted {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_TRUE(similar(seen[i], wanted[i])) << i;
}

// Leaving full screen scrolls the grid to the picture shown: its place among the listed items,
// after the subfolders, not its place among the pictures.
TEST_F(FullScreenTest, LeavingBringsThePictureShownIntoTheGrid)
{
    showFolder(40);
    auto* control = dynamic_cast<ThumbnailsViewControl*>(mode_->itemsPanel()->currentViewControl());
    ASSERT_TRUE(control);
    ThumbnailsView* grid = control->thumbnailsView();
    ASSERT_TRUE(spinUntil([&] { return grid->itemsCount() == 43 && grid->width() > 100; }, 10000));
    EXPECT_TRUE(grid->visibleItemsIndexSet().containsIndex(0));
    ASSERT_FALSE(grid->visibleItemsIndexSet().containsIndex(41));

    FullScreenController& fullScreen = enter();
    QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Right);
    ASSERT_EQ(list().currentImageIndex(), 1u);
    QTest::keyClick(fullScreen.fullScreenView(), Qt::Key_Escape);
    EXPECT_FALSE(fullScreen.fullScreenIsActive());
    spinEvents(100);
    EXPECT_TRUE(grid->visibleItemsIndexSet().containsIndex(41));
    EXPECT_FALSE(grid->visibleItemsIndexSet().containsIndex(0));
}

// Two screens: full screen takes the main window's, here the second. Runs in a child with its
// own offscreen platform configuration (VISTEL_TEST_RUNS_ALONE).
TEST_F(FullScreenTest, DISABLED_TakesTheMainWindowsScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    showFolder(0);
    window_->window()->setScreen(screens[1]);
    window_->window()->move(screens[1]->geometry().topLeft() + QPoint(50, 50));
    ASSERT_TRUE(spinUntil([&] { return window_->window()->screen() == screens[1]; }, 5000));
    FullScreenController& fullScreen = enter();
    EXPECT_EQ(fullScreen.window()->screen(), screens[1]);
    EXPECT_EQ(fullScreen.window()->geometry(), screens[1]->geometry());
}

TEST(FullScreenScreens, TakesTheMainWindowsScreen)
{
    TemporaryFolder folder("vistel-screens");
    const std::string config = folder / "two-screens.json";
    std::ofstream(config) << R"({"screens": [)"
                             R"({"name": "left", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},)"
                             R"({"name": "right", "x": 800, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96}]})";
    const std::string output = folder / "child.log";
    std::string error;
    const pid_t child = spawnTestProcess("FullScreenTest.DISABLED_TakesTheMainWindowsScreen", output, {},
                                         {"QT_QPA_PLATFORM=offscreen:configfile=" + config}, &error);
    ASSERT_GT(child, 0) << error;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::ifstream log(output);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

} // namespace
} // namespace vistel::test
