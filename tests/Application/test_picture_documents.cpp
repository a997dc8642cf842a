// Picture windows: one document per file, the window at once and the picture decoded on a
// worker at the window's size, upright whatever its orientation, best fit and zoom, printing
// the whole picture on one page, the open panel's types, and failures by kind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QListView>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "Application/ApplicationDocController.h"
#include "Application/RIDocument.h"
#include "Imaging/RIReperesentation.h"
#include "CustomizePalette.h"
#include "ExifFixtures.h"
#include "ResidentMemory.h"
#include "HeldDecodeAtExit.h"
#include "Platform/Gui/View.h"
#include "Platform/RunLoop.h"
#include "Platform/Gui/Window.h"
#include "Platform/Gui/WindowFrameAutosave.h"
#include "Platform/Gui/WindowToolbar.h"
#include "Platform/UserDefaults.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

const bool privateFolders = test::usePrivateShellFolders();

// A JPEG twice as wide as high (40 x 20 unless told), red on the left half and blue on the
// right, with an EXIF orientation.
std::string writePicture(const std::string& path, unsigned orientation, int height = 20)
{
    // With height h the image is 2h by h, filled blue, then its left h columns are painted red:
    // for the default 20 that is 40 by 20, with columns 0 to 19 red and columns 20 to 39 blue.
    QImage image(2 * height, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < height; ++x)
            image.setPixelColor(x, y, Qt::red);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is lossy, so the colours that come back are only close to pure red and blue; the tests
    // check them with the isReddish family of thresholds, never for exact values.
    image.save(&buffer, "JPEG", 95);
    const std::vector<std::uint8_t> jpeg(encoded.begin(), encoded.end());
    // A single TIFF field carries `orientation`, and withApp1 then wraps it in an APP1 segment
    // behind the EXIF header, so the decoder sees the stored pixels plus a rotation to apply.
    const auto exif = test::tiffBytes(false, {{test::TiffField {0x0112, 3, {orientation}, {}, {}}}});
    const std::vector<std::uint8_t> file = test::withApp1(jpeg, test::kExifHeader, exif);
    // Written in binary so that no byte is translated; the path is returned so that callers can
    // write and open in one expression.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
}

// The picture window's tool bar.
WindowToolbar* toolbarOf(Document* document)
{
    // Gives null when there is no document or it has no window yet, so a single
    // ASSERT_TRUE(toolbarOf(...)) catches both cases.
    return document && document->firstWindow() ? document->firstWindow()->findChild<WindowToolbar*>() : nullptr;
}

// Closes the document and waits for its window to go.
void closeAndWait(Document* document)
{
    // The QPointer turns null once the window is destroyed, and that ends the loop below; the
    // two-second deadline keeps a window that never goes from hanging the test.
    QPointer<Window> window = document->firstWindow();
    document->close();
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(2);
    while (window && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A channel above 180 with both others below 90 counts as the colour; the margins absorb JPEG loss
// and the blending at edges.
bool isReddish(QColor c) { return c.red() > 180 && c.blue() < 90 && c.green() < 90; }
bool isBluish(QColor c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; }
bool isGreenish(QColor c) { return c.green() > 180 && c.red() < 90 && c.blue() < 90; }

// Runs the main loop until the document's decodes have arrived (at most 10 s).
bool waitForPicture(RIDocument* document)
{
    // isDecoding stays true until every requested decode has been delivered on the main loop; the
    // result is false on timeout, so callers ASSERT on it.
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(10);
    while (document->isDecoding() && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !document->isDecoding();
}

// A JPEG of 2h x h stored pixels: red on the left half, blue on the right, and a green square in
// the top-left corner, with orientation 6: upright it is h x 2h, red above blue, the green square
// top right (a mirrored picture would have it top left).
std::string writeCornerPicture(const std::string& path, int height)
{
    // For h = 1600 the stored image is 3200 by 1600, red for x below 1600, with green where both x
    // and y are below 800; orientation 6 turns it a quarter clockwise, which maps the stored (x,
    // y) to upright (1599 − y, x), so green lands at upright x 800 to 1599 and y 0 to 799.
    QImage image(2 * height, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < height; ++x)
            image.setPixelColor(x, y, x < height / 2 && y < height / 2 ? Qt::green : Qt::red);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // A quality of 90 is enough for the colour thresholds; the orientation here is always 6,
    // whatever the caller.
    image.save(&buffer, "JPEG", 90);
    const std::vector<std::uint8_t> jpeg(encoded.begin(), encoded.end());
    const auto exif = test::tiffBytes(false, {{test::TiffField {0x0112, 3, {6}, {}, {}}}});
    const std::vector<std::uint8_t> file = test::withApp1(jpeg, test::kExifHeader, exif);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
}

// Holds every picture decode until released (or the gate goes).
class DecodeGate {
public:
    // The hook is installed for every picture decode in the process, so only one gate may exist at
    // a time; the destructor removes the hook.
    DecodeGate()
    {
        // The hook runs on the decoding worker and ignores the cancellation function it is given;
        // it blocks the worker until release().
        RIDocument::setDecodeHookForTesting([this](const std::function<bool()>&) {
            std::unique_lock lock(mutex_);
            // waiting_ only ever rises, so decodeWaits() stays true after the first decode has
            // arrived; inside_ counts the decodes blocked right now.
            ++waiting_;
            ++inside_;
            // Wakes both decodeWaits() and a destructor that is waiting for inside_ to fall.
            changed_.notify_all();
            // Once open_ is set it stays set, so decodes that arrive after release() pass straight
            // through.
            changed_.wait(lock, [this] { return open_; });
            --inside_;
            changed_.notify_all();
        });
    }
    // No new decode enters; those inside have left before the gate goes (a decode woken by the
    // release would otherwise look at the gate after it went).
    ~DecodeGate()
    {
        // The hook is cleared first so that no new decode can enter; then the release lets the
        // held ones out, and the wait for inside_ == 0 keeps mutex_ and changed_ alive until the
        // last of them has stopped touching them.
        RIDocument::setDecodeHookForTesting({});
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inside_ == 0; });
    }
    void release()
    {
        // Taken under the lock so that a waiter cannot check open_ and then miss the notification.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether a decode reached the gate within two seconds.
    bool decodeWaits()
    {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns the predicate's value at the timeout, so this is false
        // only if no decode arrived within two seconds.
        return changed_.wait_for(lock, std::chrono::seconds(2), [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // The total number of decodes that have reached the gate.
    int waiting_ = 0;
    // The number of decodes currently blocked in the hook.
    int inside_ = 0;
    // Set once by release() and never reset.
    bool open_ = false;
};

} // namespace

TEST(PictureDocumentTest, OrientationSixOpensUprightAndTheSameFileOpensOnce)
{
    // privateFolders is computed at static initialisation, before any test body runs; tests that
    // depend on it check that it held.
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    // Stored at 40 by 20 with orientation 6.
    const std::string path = writePicture(folder / "IMG_0001.JPG", 6);
    ApplicationDocController& controller = ApplicationDocController::shared();
    ErrorRecord error;
    Document* document = controller.openDocumentWithContentsOfFile(path, true, &error);
    ASSERT_NE(document, nullptr) << error.description();
    // The controller hands back the general Document; the cast confirms that a JPEG opens as the
    // picture document type.
    auto* picture = dynamic_cast<RIDocument*>(document);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(waitForPicture(picture));
    // Turned a quarter clockwise: 20 wide, 40 high, the left half now on top.
    ASSERT_EQ(picture->image().size(), QSize(20, 40));
    // Upright the picture is 20 by 40; stored red columns 0 to 19 become rows 0 to 19, so (10, 8)
    // lies in the red and (10, 32) in the blue.
    EXPECT_TRUE(isReddish(picture->image().pixelColor(10, 8)));
    EXPECT_TRUE(isBluish(picture->image().pixelColor(10, 32)));

    // The "./" spelling names the same file, so the controller returns the document already open
    // instead of opening a second one.
    EXPECT_EQ(controller.openDocumentWithContentsOfFile(folder / "./IMG_0001.JPG", true), document);
    EXPECT_EQ(controller.documents().size(), 1u);

    // Closing its window closes the document.
    document->firstWindow()->close();
    // Closing the window removes the document asynchronously, so the main loop is run until the
    // list empties or two seconds pass.
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(2);
    while (!controller.documents().empty() && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(controller.documents().empty());
}

TEST(PictureDocumentTest, BestFitNeverEnlargesAndFollowsTheWindowUntilAZoom)
{
    test::TemporaryFolder folder;
    auto* document = dynamic_cast<RIDocument*>(
        ApplicationDocController::shared().openDocumentWithContentsOfFile(writePicture(folder / "small.jpg", 1, 200), true));
    ASSERT_NE(document, nullptr);
    Window* window = document->firstWindow();
    window->resize(500, 400);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitForPicture(document));
    NSImageViewWithGreyBack* view = document->documentView();
    EXPECT_TRUE(document->isBestFit());
    // Best fit never enlarges, so a picture smaller than the view stays at 100 % and is centred.
    EXPECT_DOUBLE_EQ(View::scalePercent(view), 100.0); // smaller than the window: 100 %, centred
    EXPECT_EQ(view->size(), view->parentWidget()->size());
    // Light grey around the picture.
    const QImage shown = view->grab().toImage();
    // The picture is centred in a view larger than it, so the pixel at (2, 2) falls in the grey
    // margin.
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(170, 170, 170));

    document->zoomIn();
    EXPECT_FALSE(document->isBestFit());
    // One zoom-in step takes 100 % to 110 %, and it turns best fit off.
    EXPECT_NEAR(View::scalePercent(view), 110.0, 1e-9);
    document->zoomOut();
    EXPECT_NEAR(View::scalePercent(view), 100.0, 1e-9);
    // At 250 by 250 the window is smaller than the 400-pixel picture, yet the scale stays at 100 %
    // because a zoom has ended best fit.
    window->resize(250, 250); // smaller than the picture: no refit after a zoom
    QCoreApplication::processEvents();
    EXPECT_NEAR(View::scalePercent(view), 100.0, 1e-9);
    // Asking for best fit again refits to the smaller window, now below 100 %.
    document->bestFitAction();
    EXPECT_LT(View::scalePercent(view), 100.0);
    document->close();
}

TEST(PictureDocumentTest, PrintingGivesOnePageOfTheWholePicture)
{
    // The test checks the PDF with poppler's command-line tools, so it is skipped where they are
    // missing.
    if (test::commandOutput("command -v pdfinfo").empty() || test::commandOutput("command -v pdfimages").empty())
        VISTEL_SKIP_UNAVAILABLE() << "pdfinfo and pdfimages (poppler-utils) are not installed";
    test::TemporaryFolder folder;
    // Larger than the screen: the window shows a reduced decode.
    auto* document = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(
        writeCornerPicture(folder / "print.jpg", 1200), true));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(waitForPicture(document));
    ASSERT_LT(document->image().height(), 2400);
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(folder / "out.pdf"));
    // The count of decodes on this (the main) thread before printing; it must not change, so the
    // full-size decode for printing has to happen elsewhere.
    const std::uint64_t decodes = RIReperesentation::decodeCountOnCurrentThread();
    std::optional<bool> printed;
    // printToPrinter returns whether printing started; the callback later reports whether it
    // succeeded, and the main loop is run until then.
    ASSERT_TRUE(document->printToPrinter(printer, [&](bool ok) { printed = ok; }));
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(30);
    while (!printed && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(printed, std::optional<bool>(true));
    EXPECT_EQ(RIReperesentation::decodeCountOnCurrentThread(), decodes) << "printing decoded on the main thread";
    const std::string info = test::commandOutput("pdfinfo " + test::shellQuoted(folder / "out.pdf"));
    const std::size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    // "Pages:" is six characters long, so the substring begins at the number (after spaces, which
    // stoi skips).
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1) << info;
    // The page holds the picture at its own upright size: "page num type width height ...".
    const std::string images = test::commandOutput("pdfimages -list " + test::shellQuoted(folder / "out.pdf"));
    std::istringstream lines(images);
    std::vector<QSize> sizes;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string page, number, type;
        int width = 0, height = 0;
        // Header and separator lines fail to parse as integers, and rows of other types such as
        // masks fail the type check, so only image rows are counted.
        if (fields >> page >> number >> type >> width >> height && type == "image")
            sizes.emplace_back(width, height);
    }
    // Exactly one image at the full upright size 1200 by 2400: printing used the whole picture,
    // not the window's reduced decode.
    EXPECT_EQ(sizes, std::vector<QSize> {QSize(1200, 2400)}) << images;
    closeAndWait(document);
}

TEST(PictureDocumentTest, TheWindowShowsAtOnceAndThePictureArrivesUprightAtTheWindowsSize)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    // Without a stored frame the window is sized from the picture, which is what the later size
    // checks rely on.
    UserDefaults::standard().removeObjectForKey(WindowFrameAutosave::defaultsKey(RIDocument::FrameAutosaveName));
    const std::string path = writeCornerPicture(folder / "IMG_0002.JPG", 1600);
    // The gate must be in place before the open, so that the first decode is held at once.
    DecodeGate gate;
    auto* document = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(path, true));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(gate.decodeWaits());
    // Shown, sized for the upright picture, grey while the decode is held.
    Window* window = document->firstWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    // The upright size, 1600 by 3200, is known before any pixel has been decoded, so the window
    // can be sized while the decode is held.
    EXPECT_EQ(document->pictureSize(), QSize(1600, 3200));
    EXPECT_TRUE(document->isDecoding());
    EXPECT_TRUE(document->image().isNull());
    NSImageViewWithGreyBack* view = document->documentView();
    const QImage waiting = view->grab().toImage();
    // While nothing has been decoded, the middle of the view is the grey background.
    EXPECT_EQ(waiting.pixelColor(waiting.width() / 2, waiting.height() / 2), QColor(170, 170, 170));

    gate.release();
    ASSERT_TRUE(waitForPicture(document));
    // Reduced to the eighth of the picture that covers what the window shows.
    const QImage& image = document->image();
    // The height the picture takes on screen at the current scale: at 25 % that would be 800
    // pixels.
    const double shown = 3200 * View::scalePercent(view) / 100;
    EXPECT_LT(image.height(), 3200);
    EXPECT_GE(image.height(), shown);
    // Decodes are reduced in eighths, and 3200 / 8 = 400, so the height is a multiple of 400 that
    // is still at least the height shown; at 25 % that gives 800, two eighths.
    EXPECT_EQ(image.height() % 400, 0) << image.height();
    EXPECT_EQ(image.width() * 2, image.height());
    struct Probe {
        double x, y;
        bool (*colour)(QColor);
    } probes[] = {{0.75, 0.1, isGreenish}, {0.25, 0.1, isReddish}, {0.25, 0.4, isReddish}, {0.5, 0.75, isBluish}};
    QCoreApplication::processEvents();
    const QImage drawn = view->grab().toImage();
    const double scale = View::scalePercent(view) / 100;
    // The picture is centred in the view, so its top-left corner is offset by half of the slack on
    // each axis.
    const QPointF origin((view->width() - 1600 * scale) / 2, (view->height() - 3200 * scale) / 2);
    for (const Probe& probe : probes) {
        SCOPED_TRACE(testing::Message() << probe.x << ", " << probe.y);
        EXPECT_TRUE(probe.colour(image.pixelColor(int(probe.x * image.width()), int(probe.y * image.height()))));
        // The probe's point in view pixels, used to check what was drawn rather than the decoded
        // image.
        const QPointF at = origin + QPointF(probe.x * 1600 * scale, probe.y * 3200 * scale);
        EXPECT_TRUE(probe.colour(drawn.pixelColor(at.toPoint())));
    }

    // Zoomed past the decoded pixels: more are decoded, the whole picture from 100 % on.
    const int reduced = image.height();
    // Zooms until the displayed height passes the reduced decode, which forces a larger decode.
    while (3200 * View::scalePercent(view) / 100 <= reduced)
        document->zoomIn();
    ASSERT_TRUE(waitForPicture(document));
    EXPECT_GE(document->image().height(), 3200 * View::scalePercent(view) / 100);
    // From 100 % on, the whole 1600 by 3200 picture is decoded.
    while (View::scalePercent(view) < 100)
        document->zoomIn();
    ASSERT_TRUE(waitForPicture(document));
    EXPECT_EQ(document->image().size(), QSize(1600, 3200));
    // (1200, 300) is x 0.75 and y about 0.09, inside the green square.
    EXPECT_TRUE(isGreenish(document->image().pixelColor(1200, 300)));
    closeAndWait(document);
}

// A picture followed by a hole of hundreds of megabytes (it takes no disk) opens as any picture
// does, and the program holds what the picture holds, not what the file's size says.
TEST(PictureDocumentTest, APicturePaddedToHundredsOfMegabytesIsNotReadWhole)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    const std::string path = writeCornerPicture(folder / "padded.jpg", 200);
    // Extends the file to 512 MiB after the JPEG data; the added tail is a hole.
    std::filesystem::resize_file(path, 512ull << 20);
    // The peak must be reset so that VmHWM measures only this open; where the kernel cannot reset
    // it, the test is skipped.
    if (!test::resetPeakResidentSize())
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    const long before = test::statusKilobytes("VmRSS");
    auto* document = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(path, true));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(waitForPicture(document));
    // The growth of the peak resident size during the open and the decode, in kilobytes.
    const long grown = test::statusKilobytes("VmHWM") - before;
    EXPECT_EQ(document->pictureSize(), QSize(200, 400));
    const QImage& image = document->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(isGreenish(image.pixelColor(int(0.75 * image.width()), int(0.1 * image.height()))));
    closeAndWait(document);
    // 128 * 1024 KB is 128 MiB, a quarter of the file's size, so the file cannot have been held
    // whole in memory.
    EXPECT_LT(grown, 128 * 1024) << "KB";
}

TEST(PictureDocumentTest, AWindowClosedBeforeItsPictureArrivesGoesQuietly)
{
    test::TemporaryFolder folder;
    ApplicationDocController& controller = ApplicationDocController::shared();
    {
        // The gate is scoped to this block; leaving the block releases the held decode after the
        // document has already gone.
        DecodeGate gate;
        Document* document = controller.openDocumentWithContentsOfFile(writeCornerPicture(folder / "c.jpg", 800), true);
        ASSERT_NE(document, nullptr);
        ASSERT_TRUE(gate.decodeWaits());
        document->firstWindow()->close();
        const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(2);
        while (!controller.documents().empty() && RunLoop::Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The document list empties even though its decode is still blocked in the gate.
        ASSERT_TRUE(controller.documents().empty());
    } // the decode goes on after the document has gone
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(10);
    // Once released, the orphaned decode must still finish and be counted out, without reviving
    // any document.
    while (RIDocument::decodesInFlight() > 0 && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(RIDocument::decodesInFlight(), 0);
    EXPECT_TRUE(controller.documents().empty());
}

TEST(PictureDocumentTest, APictureThatFailsToDecodeClosesItsWindowAsAFailedOpenDid)
{
    test::TemporaryFolder folder;
    // A readable header whose picture names a quantisation table the file lacks: the decoder
    // gives up at the first row.
    std::string bytes;
    {
        std::ifstream in(writePicture(folder / "good.jpg", 1, 40), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The SOF0 marker; after it come 2 bytes of length, 1 of precision, 2 of height, 2 of width
    // and 1 of component count, then per component an id, a sampling byte and a table selector.
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Offset 12 from the marker is 2 + 1 + 2 + 2 + 1 + 1 + 1 + 2 past the FF C0, which is the
    // first component's quantisation table selector.
    bytes[sof + 12] = 3; // the first component's table
    std::ofstream(folder / "bad.jpg", std::ios::binary) << bytes;
    ApplicationDocController& controller = ApplicationDocController::shared();
    // The header still reads as a JPEG, so the open gets past the type check and the failure
    // appears only when the worker decodes.
    ASSERT_EQ(controller.typeForContentsOfFile(folder / "bad.jpg"), "public.jpeg");

    test::ScriptedAlerts alerts;
    ErrorRecord error;
    // The open succeeds because the window is shown before decoding; the failed decode then has to
    // close it.
    auto* document = dynamic_cast<RIDocument*>(controller.openDocumentWithContentsOfFile(folder / "bad.jpg", true, &error));
    ASSERT_NE(document, nullptr);
    QPointer<Window> window = document->firstWindow();
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(10);
    // Waits for both the window and the document to go, since they are removed separately.
    while ((window || !controller.documents().empty()) && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(window);
    EXPECT_TRUE(controller.documents().empty());
    // A readable file that is no picture is not told, as before the window showed.
    EXPECT_TRUE(alerts.messages.empty());
}

TEST(PictureDocumentTest, FailuresAreSilentForNonPicturesAndToldForUnreadableFiles)
{
    test::TemporaryFolder folder;
    std::ofstream(folder / "notes.txt") << "not a picture";
    ErrorRecord error;
    EXPECT_EQ(ApplicationDocController::shared().openDocumentWithContentsOfFile(folder / "notes.txt", true, &error),
              nullptr);
    // A non-picture is reported with the cancelled code, which presentError shows no alert for.
    EXPECT_EQ(error.code, NSUserCancelledError);
    // A folder or a FIFO is no picture either; nothing blocks on the FIFO.
    std::filesystem::create_directory(folder / "folder.jpg");
    // Opening a FIFO for reading with no writer would block, so the loop returning at all shows
    // that the FIFO is never read.
    ASSERT_EQ(::mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
    for (const char* name : {"folder.jpg", "fifo.jpg"}) {
        EXPECT_EQ(ApplicationDocController::shared().openDocumentWithContentsOfFile(folder / name, true, &error), nullptr);
        EXPECT_EQ(error.code, NSUserCancelledError) << name;
    }
    {
        test::ScriptedAlerts alerts;
        // For the cancelled code, presentError returns false and shows nothing.
        EXPECT_FALSE(DocumentController::presentError(error));
        EXPECT_TRUE(alerts.messages.empty());
    }
    EXPECT_EQ(ApplicationDocController::shared().openDocumentWithContentsOfFile(folder / "missing.jpg", true, &error),
              nullptr);
    // A missing file gets a real read error, which is presented as exactly one alert.
    EXPECT_EQ(error.code, NSFileReadNoPermissionError);
    test::ScriptedAlerts alerts;
    DocumentController::presentError(error);
    EXPECT_EQ(alerts.messages.size(), 1u);
}

TEST(PictureDocumentTest, TheOpenPanelListsPicturesOfEitherCase)
{
    test::TemporaryFolder folder;
    writePicture(folder / "IMG_0001.JPG", 1);
    writePicture(folder / "img_0002.jpg", 1);
    std::ofstream(folder / "notes.txt") << "text";
    const std::vector<std::string> extensions = ApplicationDocController::openPanelExtensions();
    ASSERT_NE(std::find(extensions.begin(), extensions.end(), "jpg"), extensions.end());
    // The panel is built from the same extension list the controller reports, so upper-case names
    // must also pass its filter.
    std::unique_ptr<QFileDialog> panel = DocumentController::makeOpenPanel(extensions);
    panel->setDirectory(QString::fromStdString(folder.path()));
    // The dialog's own file model, read directly so the check does not depend on how the listing
    // is drawn.
    auto* model = panel->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex root = model->index(QString::fromStdString(folder.path()));
    // Files the filter refuses are left out of the listing.
    std::set<std::string> shown;
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(5);
    // The model fills in the background, so it is re-read on each turn of the loop until both
    // pictures appear or five seconds pass.
    while (shown.size() < 2 && RunLoop::Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shown.clear();
        for (int row = 0; row < model->rowCount(root); ++row)
            shown.insert(model->fileName(model->index(row, 0, root)).toStdString());
    }
    EXPECT_TRUE(shown.count("IMG_0001.JPG"));
    EXPECT_TRUE(shown.count("img_0002.jpg"));
    EXPECT_FALSE(shown.count("notes.txt"));

    EXPECT_EQ(ApplicationDocController::typeFromFileExtension("jpg"), "public.jpeg");
    const std::vector<std::string> jpegExtensions = ApplicationDocController::fileExtensionsFromType("public.jpeg");
    EXPECT_NE(std::find(jpegExtensions.begin(), jpegExtensions.end(), "jpg"), jpegExtensions.end());
}

// The child of QuittingWaitsForTheDecodeInFlight: the process ends while a window's decode is
// held; the decode holds until it is cancelled.
TEST(PictureDocumentTest, DISABLED_ExitsWithADecodeHeld)
{
    test::markStaticObjectsDestruction();
    // Static because the capture-less hook runs on a worker and must reach it; it is atomic
    // because that worker and this thread share it.
    static std::atomic<bool> held {false};
    RIDocument::setDecodeHookForTesting([](const std::function<bool()>& cancelled) {
        held = true;
        // The decode blocks here until its cancellation function reports true, so only a cancel
        // from the exit can free it.
        test::holdUntilCancelled(cancelled);
    });
    test::TemporaryFolder folder;
    Document* document =
        ApplicationDocController::shared().openDocumentWithContentsOfFile(writeCornerPicture(folder / "held.jpg", 800), true);
    ASSERT_NE(document, nullptr);
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(10);
    // Polls without running the main loop; the decode runs on a worker and reaches the hook by
    // itself.
    while (!held && RunLoop::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(held);
    // std::exit runs the static destructors while the decode is still blocked; the parent test
    // judges what happens then.
    std::exit(0);
}

// Quitting while a picture decodes: the exit cancels the decode and waits for it before the
// static objects it may read are destroyed. (The thumbnails' lane: FileUpdaterThread.)
TEST(PictureDocumentTest, QuittingWaitsForTheDecodeInFlight)
{
    // Runs the disabled test above as a child process and checks how that child's exit treats the
    // held decode.
    test::expectTheExitCancelsTheDecodeFirst("PictureDocumentTest.DISABLED_ExitsWithADecodeHeld");
}

TEST(PictureDocumentTest, WithoutAStoredFrameTheWindowTakesThePicturesUprightSizeWithinTheScreen)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    // The screen area left for windows, which is the bound the window sizes are checked against.
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    struct Case {
        const char* what;
        unsigned orientation;
        int height; // the file is twice as wide
        QSize upright;
    } cases[] = {
        {"a small picture", 1, 120, QSize(240, 120)},
        {"turned a quarter: upright is taller than wide", 6, 150, QSize(150, 300)},
        {"larger than the screen", 1, 1600, QSize(3200, 1600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case, so every window is sized from its own picture rather than from
        // the previous window's stored frame.
        UserDefaults::standard().removeObjectForKey(WindowFrameAutosave::defaultsKey(RIDocument::FrameAutosaveName));
        const std::string path = writePicture(folder / (std::to_string(c.height) + ".jpg"), c.orientation, c.height);
        auto* document = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(path, true));
        ASSERT_NE(document, nullptr);
        Window* window = document->firstWindow();
        QCoreApplication::processEvents();
        const QSize viewport = window->findChild<QScrollArea*>()->viewport()->size();
        // A picture that fits in half the available area on both axes, such as 240 by 120, is
        // shown whole at 100 % and the viewport matches it exactly; larger ones make the window
        // fill most of the screen without leaving it.
        if (c.upright.width() <= available.width() / 2 && c.upright.height() <= available.height() / 2) {
            // The whole picture at 100 %, nothing around it.
            EXPECT_EQ(viewport, c.upright);
            EXPECT_DOUBLE_EQ(View::scalePercent(document->documentView()), 100.0);
        } else {
            EXPECT_LE(window->width(), available.width());
            EXPECT_LE(window->height(), available.height());
            EXPECT_GE(window->width(), available.width() * 3 / 4);
        }
        closeAndWait(document);
    }
}

// F11 fills the screen with a picture window and Escape leaves full screen (the window stays);
// windows opened afterwards lie wholly on their screen, the window manager's frame included.
TEST(PictureDocumentTest, EscapeLeavesFullScreenAndLaterWindowsLieWhollyOnTheScreen)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    UserDefaults::standard().removeObjectForKey(WindowFrameAutosave::defaultsKey(RIDocument::FrameAutosaveName));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    // Larger than the screen: the window takes as much of it as it may.
    const std::string first = writePicture(folder / "first.jpg", 1, 1600);
    auto* document = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(first, true));
    ASSERT_NE(document, nullptr);
    Window* window = document->firstWindow();
    // The window must be exposed before the window manager's frame is known, so that frameGeometry
    // includes that frame.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(available.contains(window->frameGeometry())) << "frame " << window->frameGeometry().y() << "+"
                                                              << window->frameGeometry().height();

    window->toggleFullScreen();
    // Waits until the window is full screen and covers the screen's whole geometry, not only the
    // available area.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen() && window->geometry() == screen->geometry(); }, 5000));
    // The key goes to the focused widget, or to the window when nothing has focus, as a real key
    // press would.
    QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 5000)) << "Escape leaves full screen";
    EXPECT_TRUE(window->isVisible()) << "and keeps the window";
    QCoreApplication::processEvents();
    closeAndWait(document);

    // Both windows opened after full screen was left must still fit wholly within the available
    // area.
    for (const char* name : {"second.jpg", "third.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = writePicture(folder / name, 1, 1600);
        auto* next = dynamic_cast<RIDocument*>(ApplicationDocController::shared().openDocumentWithContentsOfFile(path, true));
        ASSERT_NE(next, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(next->firstWindow()));
        const QRect frame = next->firstWindow()->frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height() << " on " << available.width() << "x" << available.height();
        closeAndWait(next);
    }
}

TEST(PictureDocumentTest, EveryPictureWindowShowsTheStoredToolbarOrTheDefaults)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    const std::string key = WindowToolbar::configurationKey(RIDocument::ToolbarIdentifier);
    // Cleared so that the first window starts from the default items.
    UserDefaults::standard().removeObjectForKey(key);
    const std::vector<std::string> defaults {"ZoomIn Item Identifier", "ZoomOut Item Identifier",
                                             "ZoomBest Item Identifier", NSToolbarFlexibleSpaceItemIdentifier};
    ApplicationDocController& controller = ApplicationDocController::shared();
    Document* first = controller.openDocumentWithContentsOfFile(writePicture(folder / "first.jpg", 1), true);
    ASSERT_TRUE(toolbarOf(first));
    EXPECT_EQ(toolbarOf(first)->itemIdentifiers(), defaults);
    closeAndWait(first);
    // A stored configuration may not exist yet; when one does, it holds as many items as the
    // defaults.
    const Value stored = UserDefaults::standard().dictionaryForKey(key);
    if (!stored.isNull()) {
        EXPECT_EQ(stored.get("TB Item Identifiers").asArray().size(), defaults.size());
    }

    // Edited in one window, the next one shows the edit.
    Document* second = controller.openDocumentWithContentsOfFile(writePicture(folder / "second.jpg", 1), true);
    ASSERT_TRUE(toolbarOf(second));
    EXPECT_EQ(toolbarOf(second)->itemIdentifiers(), defaults);
    // The removal is stored when this window closes and is shown by the third window.
    toolbarOf(second)->removeItemAtIndex(0);
    closeAndWait(second);
    Document* third = controller.openDocumentWithContentsOfFile(writePicture(folder / "third.jpg", 1), true);
    ASSERT_TRUE(toolbarOf(third));
    EXPECT_EQ(toolbarOf(third)->itemIdentifiers(), std::vector<std::string>(defaults.begin() + 1, defaults.end()));
    // Restores the defaults so that later tests start from them.
    toolbarOf(third)->resetToDefaults();
    closeAndWait(third);
}

TEST(PictureDocumentTest, ThePaletteEditsThePictureWindowsToolbar)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder folder;
    UserDefaults::standard().removeObjectForKey(WindowToolbar::configurationKey(RIDocument::ToolbarIdentifier));
    Document* document = ApplicationDocController::shared().openDocumentWithContentsOfFile(writePicture(folder / "p.jpg", 1), true);
    WindowToolbar* toolbar = toolbarOf(document);
    ASSERT_TRUE(toolbar);
    const std::string zoomIn = "ZoomIn Item Identifier", zoomOut = "ZoomOut Item Identifier",
                      best = "ZoomBest Item Identifier", flexible = NSToolbarFlexibleSpaceItemIdentifier,
                      space = NSToolbarSpaceItemIdentifier;
    // The palette steps from {zoomIn, zoomOut, best, flexible}: Add after row 0 inserts the space
    // as the second item, Remove of row 0 and Up on row 1 give {zoomOut, space, best, flexible},
    // and Default Set followed by Down on row 2 gives {zoomIn, zoomOut, flexible, best}.
    const bool ran = test::runCustomizePalette(*toolbar, [&](test::CustomizePalette& palette) {
        ASSERT_TRUE(palette.selectAvailable("Space"));
        ASSERT_TRUE(palette.selectCurrent(0));
        ASSERT_TRUE(palette.press("Add"));
        EXPECT_EQ(toolbar->itemIdentifiers(), (std::vector<std::string> {zoomIn, space, zoomOut, best, flexible}));
        ASSERT_TRUE(palette.selectCurrent(0));
        ASSERT_TRUE(palette.press("Remove"));
        ASSERT_TRUE(palette.selectCurrent(1));
        ASSERT_TRUE(palette.press("Up"));
        EXPECT_EQ(toolbar->itemIdentifiers(), (std::vector<std::string> {zoomOut, space, best, flexible}));
        ASSERT_TRUE(palette.press("Default Set"));
        ASSERT_TRUE(palette.selectCurrent(2));
        ASSERT_TRUE(palette.press("Down"));
    });
    ASSERT_TRUE(ran);
    // Runs the deferred deletions so that the palette is gone before the toolbar is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(toolbar->itemIdentifiers(), (std::vector<std::string> {zoomIn, zoomOut, flexible, best}));
    // The widget's actions must match the identifiers one for one, so no item is left behind.
    EXPECT_EQ(toolbar->actions().size(), 4);
    toolbar->resetToDefaults();
    closeAndWait(document);
}
