/*
 * Shows one picture file read-only in its own window. Reading the file keeps only its identity and
 * upright size. makeWindowControllers asks for a first decode at the size the window will show,
 * then builds the window around the picture view. Each decode runs as an interactive DecodePool
 * task that shares a DecodeTicket with the document, and its result comes back on the main thread
 * through decodeDidEnd, which keeps only larger pictures. Zooming and best fit change the view's
 * scale; adjustFrame then sizes the view and calls ensureResolution, which asks for a larger
 * decode when the screen shows more pixels than were decoded or asked for. Printing uses the
 * full-size picture at hand, or decodes one on a worker first.
 */
#include "Application/RIDocument.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>

#include "Application/MainMenu.h"
#include "Application/Printing/PrintToFileDialog.h"
#include "Catalogue/DecodePool.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Imaging/DecodeCancellation.h"
#include "Imaging/ImageRepRegistry.h"
#include "Imaging/RIReperesentation.h"
#include "Application/ApplicationDocController.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Gui/View.h"
#include "Platform/Gui/Window.h"
#include "Platform/Gui/WindowFrameAutosave.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/ThreadSafety.h"
#include "Platform/UserDefaults.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Tool bar identifiers that the delegate methods list and toolbarItemForItemIdentifier matches by
// string content.
constexpr const char* ZoomInItem = "ZoomIn Item Identifier";
constexpr const char* ZoomOutItem = "ZoomOut Item Identifier";
constexpr const char* ZoomBestItem = "ZoomBest Item Identifier";
constexpr const char* SaveItem = "Save Document Item Identifier";

// The hook is set on the main thread and read on workers through Guarded. The counter spans all
// documents: it goes up at each submit and down in the main-thread reply, even when the document
// has gone.
Guarded<std::function<void(const std::function<bool()>&)>> decodeHook;
std::atomic<int> decodesRunning {0};

// The decoded pixels upright, in the layout the view paints fastest (opaque pictures without
// alpha); null when there are none.
QImage uprightPixels(RIReperesentation* rep)
{
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    if (!pixels)
        return {};
    const QImage stored = pixels->toQImage();
    // The conversion and orientation run on the worker, so the main thread only has to draw the
    // result.
    const QImage::Format format = stored.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return RIReperesentation::uprightImage(stored.convertToFormat(format), rep->imageOrientation());
}

// The picture of the file at `path` decoded to `side` pixels on its longer side (the whole
// picture when `side` is its longer side), upright; null when cancelled, or when the file is not
// `file` any more (logged as a file that changed). The file is opened for this decode only.
QImage decodedPicture(const std::string& path, const PictureFileIdentity& file, int side, QSize pictureSize,
                      DecodeCancellation& cancellation)
{
    // The bytes are checked against the file's identity, so a file that changed since it was
    // opened gives no picture.
    const RIReperesentation::Data bytes = RIReperesentation::dataAtPath(path, file);
    // A side at or above the longer side decodes the whole picture, and anything smaller takes the
    // reduced-decode thumbnail. For a 4000×3000 picture, side 4000 decodes it whole and side 1500
    // reduces it. A failure becomes a null representation, and uprightPixels turns that into a
    // null image.
    const Ref<RIReperesentation> rep = (side >= std::max(pictureSize.width(), pictureSize.height())
            ? RIReperesentation::imageRepWithData(bytes, true, path)
            : RIReperesentation::imageRepWithThumbnailForData(
                bytes, float(side), RIReperesentation::ThumbnailSource::ReducedDecode, path))
        .valueOr(nullptr);
    // The representation is registered with the cancellation only while its pixels are made, and
    // the cancel flag is checked after registering, so a cancel that came earlier still stops the
    // conversion.
    cancellation.setDecoding(rep);
    QImage picture = cancellation.isCancelled() ? QImage() : uprightPixels(rep.get());
    cancellation.setDecoding(nullptr);
    return picture;
}

} // namespace

// What the decodes and their document share: the document is cleared (on the main thread)
// when the document goes, and its decodes are cancelled: a queued one skips its work, a running
// one stops where its codec looks at the cancel flag, and the main thread drops the result.
struct RIDocument::DecodeTicket {
    // The shared_ptr keeps the ticket alive in queued tasks and replies after the document is
    // destroyed. Clearing this pointer is what makes the replies skip the document.
    RIDocument* document = nullptr; // main thread only
    DecodeCancellation cancellation;
};

// --- the picture view ----------------------------------------------------------------------

NSImageViewWithGreyBack::NSImageViewWithGreyBack(QWidget* parent)
    : QWidget(parent)
{
}

void NSImageViewWithGreyBack::setImage(const QImage& image, QSize pictureSize)
{
    image_ = image;
    // With an empty size the image's own size is used, so a full-size image needs no separate
    // picture size.
    pictureSize_ = pictureSize.isEmpty() ? image.size() : pictureSize;
    update();
}

void NSImageViewWithGreyBack::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(GreyLevel, GreyLevel, GreyLevel));
    if (image_.isNull() || pictureSize_.isEmpty())
        return;
    // The scale applies to the picture's size, not to the image's. A 4000 px picture at 0.25 is
    // drawn 1000 px wide, whether the image is 1000 px or larger.
    const QSizeF scale = View::scale(this);
    const QSizeF shown(pictureSize_.width() * scale.width(), pictureSize_.height() * scale.height());
    // The picture is centred, and the offsets go negative when the view is smaller than the scaled
    // picture, so it is cropped evenly on both sides.
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

// Refits in best-fit mode whenever the visible area changes size.
class RIDocument::ViewportWatcher : public QObject {
public:
    ViewportWatcher(QWidget* viewport, RIDocument* document)
        : QObject(viewport)
        , document_(document)
    {
    }
    // Returns false, so the viewport still handles its own resize. The watcher is parented to the
    // viewport and goes away with it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            if (document_->isBestFit())
                document_->bestFit();
            else
                document_->adjustFrame();
        }
        return false;
    }

private:
    RIDocument* document_;
};

// --- the document --------------------------------------------------------------------------

RIDocument::RIDocument()
{
    // These action names match the action strings in the tool bar item table, so the tool bar
    // items run these handlers.
    setActionHandler("zoomIn:", [this](QObject*) { zoomIn(); });
    setActionHandler("zoomOut:", [this](QObject*) { zoomOut(); });
    setActionHandler("bestFit:", [this](QObject*) { bestFitAction(); });
    setActionHandler("printDocument:", [this](QObject*) { printDocument(); });
    setActionHandler("performClose:", [this](QObject*) { close(); });
}

// Unlinking the document drops replies still on their way. Cancelling makes queued tasks skip
// their work, and running decodes stop at the codec's next check.
RIDocument::~RIDocument()
{
    if (ticket_) {
        ticket_->document = nullptr;
        ticket_->cancellation.cancel();
    }
}

bool RIDocument::readFromFile(const std::string& path, const std::string&, ErrorRecord*)
{
    ApplicationDocController& controller = ApplicationDocController::shared();
    // The controller already holds the file identity and upright size. It is told to forget them
    // before they are validated, so the record is cleared even when reading fails.
    const ApplicationDocController::PictureFile file = controller.pictureFile(path);
    controller.forgetPictureFile(); // the document knows the file from now on
    // A non-positive size or a missing file identity fails the read without filling the error
    // record.
    if (file.pictureSize.width() <= 0 || file.pictureSize.height() <= 0 || !file.file)
        return false;
    file_ = file.file;
    pictureSize_ = file.pictureSize;
    return true;
}

void RIDocument::setDecodeHookForTesting(std::function<void(const std::function<bool()>& cancelled)> hook)
{
    decodeHook.set(std::move(hook));
}

int RIDocument::decodesInFlight() { return decodesRunning.load(); }

int RIDocument::shownSide(double scale) const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Before the view exists (the first decode), the primary screen's ratio is used, or 1 without
    // a screen.
    const double ratio = documentView_ ? documentView_->devicePixelRatioF() : screen ? screen->devicePixelRatio() : 1.0;
    // For example, longer side 4000, scale 0.25 and ratio 2 give 2000. The small subtraction keeps
    // floating-point noise such as 1000.0000001 from rounding up to 1001.
    return static_cast<int>(std::ceil(std::max(pictureSize_.width(), pictureSize_.height()) * scale * ratio - 1e-6));
}

int RIDocument::decodeSideFor(int needed) const
{
    const int longest = std::max(pictureSize_.width(), pictureSize_.height());
    // For a longer side of 4000 and 1100 pixels needed: 500, then 1000, then 1500, which is
    // returned. The +7 rounds each eighth up (4001 gives 501). A need above seven eighths decodes
    // the whole side.
    for (int eighths = 1; eighths < 8; ++eighths) {
        const int side = (longest * eighths + 7) / 8;
        if (side >= needed)
            return side;
    }
    return longest;
}

void RIDocument::ensureResolution()
{
    if (pictureSize_.isEmpty() || !documentView_)
        return;
    requestDecode(decodeSideFor(shownSide(View::scale(documentView_).width())));
}

void RIDocument::requestDecode(int side)
{
    // Only sizes larger than anything already asked for are decoded, so repeated resizes and zooms
    // submit nothing new.
    if (side <= requestedSide_ || !file_)
        return;
    requestedSide_ = side;
    ++pendingDecodes_;
    // One ticket serves every decode of this document, so one cancel in the destructor reaches
    // them all.
    if (!ticket_) {
        ticket_ = std::make_shared<DecodeTicket>();
        ticket_->document = this;
    }
    ++decodesRunning;
    DecodePool::shared().submitInteractive(
        ticket_.get(),
        [ticket = ticket_, file = *file_, side, size = pictureSize_, name = filePath()] {
            const std::function<void(const std::function<bool()>&)> hook = decodeHook.get();
            if (hook)
                hook([&ticket] { return ticket->cancellation.isCancelled(); });
            QImage picture;
            try {
                if (!ticket->cancellation.isCancelled())
                    picture = decodedPicture(name, file, side, size, ticket->cancellation);
            } catch (const std::exception& e) { // the result still goes back: the window waits for it
                ZovLog("RIDocument decode " + name + ": " + e.what());
            }
            ThreadMessages::performSelectorOnMainThread(
                [ticket, side, picture = std::move(picture)]() mutable {
                    --decodesRunning;
                    if (ticket->document)
                        ticket->document->decodeDidEnd(side, std::move(picture));
                },
                false);
        },
        [ticket = ticket_] { ticket->cancellation.cancel(); });
}

void RIDocument::decodeDidEnd(int side, QImage picture)
{
    // Results can arrive out of order. If 1000 and 2000 were asked and 2000 arrives first,
    // decodedSide_ becomes 2000 and the later 1000 is dropped.
    --pendingDecodes_;
    if (picture.isNull()) {
        if (!image_.isNull())
            return; // a larger decode failed: the smaller picture stays (and is not asked again)
        // The document is unlinked before readDidFail, because that call may destroy the document
        // and any later reply must not reach it.
        ticket_->document = nullptr; // later results are dropped
        readDidFail(ErrorRecord()); // may end the document: nothing follows
        return;
    }
    if (side <= decodedSide_)
        return; // a larger one arrived first
    decodedSide_ = side;
    image_ = std::move(picture);
    if (documentView_)
        documentView_->setImage(image_, pictureSize_);
}

void RIDocument::makeWindowControllers()
{
    // The decode starts before the window is made, at the size the window will show: the
    // stored frame or the screen's available area bounds it (a window never covers more).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QSize box = screen->availableGeometry().marginsRemoved(Window::decorationMargins(nullptr)).size();
        const std::string stored = UserDefaults::standard().stringForKey(WindowFrameAutosave::defaultsKey(FrameAutosaveName));
        if (const std::optional<SavedWindowFrame> frame = parseWindowFrame(stored))
            box = box.boundedTo(frame->frame.size());
        // For a 4000×3000 picture in a 1900×1000 box, fit = min(1, 0.475, 0.333) = 0.333, so about
        // 1334 pixels are shown and decodeSideFor asks for 1500.
        const double fit = std::min({1.0, double(box.width()) / pictureSize_.width(),
                                     double(box.height()) / pictureSize_.height()});
        requestDecode(decodeSideFor(shownSide(fit)));
    }
    auto* window = new Window;
    window->setWindowTitle(QString::fromStdString(lastPathComponent(filePath())));
    scrollArea_ = new QScrollArea;
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setAlignment(Qt::AlignCenter);
    documentView_ = new NSImageViewWithGreyBack;
    // The view gets the current image, null until a decode arrives, and the picture size, so it
    // paints grey at the right scale until then.
    documentView_->setImage(image_, pictureSize_);
    scrollArea_->setWidget(documentView_);
    // The watcher keeps the picture fitted, or the view's frame adjusted, as the window resizes.
    scrollArea_->viewport()->installEventFilter(new ViewportWatcher(scrollArea_->viewport(), this));
    window->setContentView(scrollArea_);

    auto* toolbar = new WindowToolbar(ToolbarIdentifier);
    toolbar->setAllowsUserCustomization(true);
    toolbar->setAutosavesConfiguration(true);
    toolbar->setDisplayMode(2);
    toolbar->setDelegate(this);
    window->addToolBar(toolbar);
    MainMenu::install(window->menuBar(), MainMenu::WindowKind::Picture);
    window->resize(firstWindowSize(*window));
    WindowFrameAutosave::setFrameAutosaveName(window, FrameAutosaveName);
    addWindow(window);
    // adjustFrame asks for more resolution only while the view is visible, so fitting here adds no
    // second decode before the window shows.
    bestFitAction();
}

QSize RIDocument::firstWindowSize(QMainWindow& window) const
{
    // The menu bar and tool bar above the picture, and the scroll area's frame around it.
    window.ensurePolished();
    const int frame = scrollArea_ ? 2 * scrollArea_->frameWidth() : 0;
    int above = 0;
    if (QWidget* bar = window.menuWidget())
        above += bar->sizeHint().height();
    for (QToolBar* toolbar : window.findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
        above += toolbar->sizeHint().height();
    // Example: an 800×600 picture, a 1 px frame, a 24 px menu bar and a 40 px tool bar give
    // 802×666. expandedTo keeps the size non-zero.
    const QSize wanted = pictureSize_.expandedTo(QSize(1, 1)) + QSize(frame, frame + above);
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // The window manager's frame goes around it: the whole window within the screen.
    return screen ? wanted.boundedTo(screen->availableGeometry().marginsRemoved(Window::decorationMargins(&window)).size())
                  : wanted;
}

std::optional<std::vector<std::string>> RIDocument::toolbarAllowedItemIdentifiers(WindowToolbar&)
{
    return std::vector<std::string> {ZoomInItem,
                                     ZoomOutItem,
                                     ZoomBestItem,
                                     NSToolbarCustomizeToolbarItemIdentifier,
                                     NSToolbarFlexibleSpaceItemIdentifier,
                                     NSToolbarSpaceItemIdentifier,
                                     NSToolbarSeparatorItemIdentifier};
}

std::optional<std::vector<std::string>> RIDocument::toolbarDefaultItemIdentifiers(WindowToolbar&)
{
    return std::vector<std::string> {ZoomInItem, ZoomOutItem, ZoomBestItem, NSToolbarFlexibleSpaceItemIdentifier};
}

QAction* RIDocument::toolbarItemForItemIdentifier(WindowToolbar&, const std::string& identifier, bool)
{
    struct Item {
        const char* identifier;
        const char* label;
        const char* tip;
        const char* image;
        const char* action;
    };
    static const Item items[] = {
        {SaveItem, "Save", "Save Your Document", "SaveDocument.tiff", "saveDocument:"},
        {ZoomInItem, "Zoom In", "Zoom in", "TBZoomIn.png", "zoomIn:"},
        {ZoomOutItem, "Zoom Out", "Zoom out", "TBZoomOut.png", "zoomOut:"},
        {ZoomBestItem, "Best Fit", "Scale image for best fit", "TBBestFit.png", "bestFit:"},
    };
    for (const Item& item : items) {
        if (identifier != item.identifier)
            continue;
        // Labels and tips are translated under the delegate method's name as their context.
        auto* action = new ActionItem(QString::fromStdString(ZOV_TRANSLATE(item.label, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:")),
                                      item.action);
        action->setToolTip(QString::fromStdString(
            ZOV_TRANSLATE(item.tip, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:")));
        const QImage icon = NSImageNamedImageExtended::imageNamed(item.image, "images");
        if (!icon.isNull())
            action->setIcon(QIcon(QPixmap::fromImage(icon)));
        // Every item but Save gets this document as its target, so it runs the handlers set in the
        // constructor.
        if (identifier != SaveItem)
            action->setTarget(this);
        return action;
    }
    // An unknown identifier gets no item.
    return nullptr;
}

void RIDocument::zoomIn()
{
    bestFit_ = false;
    if (documentView_)
        View::setScalePercent(documentView_, View::scalePercent(documentView_) * 1.1);
    adjustFrame();
}

void RIDocument::zoomOut()
{
    bestFit_ = false;
    if (documentView_)
        View::setScalePercent(documentView_, View::scalePercent(documentView_) / 1.1);
    adjustFrame();
}

void RIDocument::bestFitAction()
{
    bestFit_ = true;
    bestFit();
}

void RIDocument::bestFit()
{
    if (pictureSize_.isEmpty() || !documentView_ || !scrollArea_)
        return;
    const QSize visible = scrollArea_->viewport()->size();
    // A 1000×700 visible area and a 4000×3000 picture give min(0.25, 0.233), so about 23.3%.
    // Ratios above 1 are held at 100%, so the picture is never enlarged.
    const double ratio = std::min(double(visible.width()) / pictureSize_.width(),
                                  double(visible.height()) / pictureSize_.height());
    View::setScalePercent(documentView_, ratio > 1 ? 100.0 : ratio * 100.0);
    adjustFrame();
}

void RIDocument::adjustFrame()
{
    if (pictureSize_.isEmpty() || !documentView_ || !scrollArea_)
        return;
    const QSizeF scale = View::scale(documentView_);
    const QSizeF scaled(pictureSize_.width() * scale.width(), pictureSize_.height() * scale.height());
    const QSize visible = scrollArea_->viewport()->size();
    // In best fit the view fills exactly the visible area, so there are no scroll bars. Otherwise
    // each dimension grows to the scaled picture when it is larger, which makes it scroll, and
    // stays at the visible size when it is smaller, which keeps the picture centred.
    const double width = scaled.width() >= visible.width() && !bestFit_ ? scaled.width() : visible.width();
    const double height = scaled.height() >= visible.height() && !bestFit_ ? scaled.height() : visible.height();
    documentView_->setGeometry(0, 0, static_cast<int>(width), static_cast<int>(height));
    documentView_->update();
    if (documentView_->isVisible())
        ensureResolution();
}

bool RIDocument::printToPrinter(const std::shared_ptr<QPrinter>& printer, std::function<void(bool printed)> done)
{
    // Only a full-size picture counts as at hand; a reduced decode is decoded again at full size
    // for printing.
    const bool atHand = !image_.isNull() && image_.size() == pictureSize_;
    if (!atHand && !file_)
        return false;
    // The page range is fixed to page 1, because the picture goes on one page.
    printer->setFromTo(1, 1);
    auto print = [printer, done = std::move(done)](const QImage& picture) {
        bool printed = false;
        QPainter painter;
        if (!picture.isNull() && painter.begin(printer.get())) {
            const QRectF page = printer->pageRect(QPrinter::DevicePixel);
            // The picture is fitted to the page, keeping its aspect ratio, and centred, in device
            // pixels.
            const QSizeF fitted = QSizeF(picture.size()).scaled(page.size(), Qt::KeepAspectRatio);
            const QRectF target((page.width() - fitted.width()) / 2, (page.height() - fitted.height()) / 2,
                                fitted.width(), fitted.height());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, picture);
            // Counts as printed only when there was a picture and painting both began and ended.
            printed = painter.end();
        }
        if (done)
            done(printed);
    };
    if (atHand) {
        print(image_);
        return true;
    }
    // What the task holds goes back with the picture, so that the printer is let go on the
    // main thread.
    auto cancellation = std::make_shared<DecodeCancellation>();
    DecodePool::shared().submitInteractive(
        cancellation.get(),
        [print = std::move(print), cancellation, file = *file_, size = pictureSize_, name = filePath()]() mutable {
            QImage picture;
            try {
                // Asking for the full longer side takes the whole-picture branch of
                // decodedPicture.
                picture = decodedPicture(name, file, std::max(size.width(), size.height()), size, *cancellation);
            } catch (const std::exception& e) { // the printing still ends
                ZovLog("RIDocument print " + name + ": " + e.what());
            }
            ThreadMessages::performSelectorOnMainThread(
                [print = std::move(print), picture = std::move(picture)] { print(picture); }, false);
        },
        [cancellation] { cancellation->cancel(); });
    return true;
}

void RIDocument::printDocument()
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    PrintToFileDialog dialog(printer.get(), firstWindow());
    // The dialog allows only page 1, matching the single page printToPrinter prints.
    dialog.setMinMax(1, 1);
    if (dialog.run())
        printToPrinter(printer);
}

} // namespace vistel
