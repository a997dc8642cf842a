/*
 * A widget that previews a print layout filled with pictures and prints it. The pictures fill the
 * layout's slots in order, one page per `imagesCount()` pictures. On screen, each slot draws a
 * thumbnail chosen for its device size. Printing snapshots the layout, pictures, attributes and
 * sheet size into a Sheet, then decodes each page's pictures on decode workers at the size they
 * are drawn. A page is painted once all its pictures are back on the main thread, and only then
 * does the next page start. Each setter rounds sizes to floats and re-clamps the current page.
 */
#include "Application/Printing/PrintPreview.h"

#include <algorithm>
#include <cmath>

#include <malloc.h>

#include <QLineF>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>

#include "Application/Printing/PaperInfo.h"
#include "Application/Printing/PrintToFileDialog.h"
#include "Catalogue/DecodePool.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Imaging/DecodeCancellation.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/DecodeLanes.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Preferences/Preferences.h"

namespace vistel {

namespace {

constexpr const char* ThumbnailChangedNotification = "MDFileThumbnailChanged";
// Pictures are decoded for at most this many pixels per inch of paper: more shows nothing.
constexpr double MaximumPrintResolution = 300;

// How many device pixels one unit of the painter's coordinates covers.
double deviceScale(const QPainter& painter)
{
    // Measures how long one painter unit along x becomes in device pixels; a painter scaled by 2
    // gives 2.
    const QTransform transform = painter.deviceTransform();
    return QLineF(transform.map(QPointF(0, 0)), transform.map(QPointF(1, 0))).length();
}

} // namespace

PrintPreview::PrintPreview(QWidget* parent)
    : QWidget(parent)
{
    // A minimum size above twice the sheet margin usually leaves room for the sheet.
    setMinimumSize(200, 200);
    // A thumbnail that arrives for one of the pictures shows at once.
    NotificationCenter::defaultCenter().addObserver(
        this,
        [this](const Notification& n) {
            // Matching is by object identity over all pictures, not only the current page's, and
            // one repaint is enough however many match.
            for (const Ref<FileSystemItemMO>& picture : pictures_)
                if (picture.get() == n.object.get()) {
                    update();
                    return;
                }
        },
        ThumbnailChangedNotification);
}

// Removing the observer stops the lambda, which captures `this`, from being called after
// destruction.
PrintPreview::~PrintPreview() { NotificationCenter::defaultCenter().removeObserver(this); }

void PrintPreview::setPicturesArray(std::vector<Ref<FileSystemItemMO>> pictures)
{
    pictures_ = std::move(pictures);
    // changed() re-clamps the current page, since the new pictures may need fewer pages.
    changed();
}

void PrintPreview::setPrintLayout(ZOVPrintLayout* layout)
{
    layout_ = Ref<ZOVPrintLayout>(layout);
    changed();
}

void PrintPreview::setDocumentSize(QSizeF size)
{
    // Sizes are kept at the float precision the preferences and layouts use.
    documentSize_ = SizeExtensions::asFloats(size);
    changed();
}

void PrintPreview::setPrintSize(QSizeF size)
{
    printSize_ = SizeExtensions::asFloats(size);
    changed();
}

DrawAttributes PrintPreview::drawAttributes() const
{
    // Crop and autorotate are read from the preferences on each call, so the preview follows them
    // at its next paint.
    Preferences& preferences = Preferences::sharedPreferences();
    return DrawAttributes {preferences.boolForKey(prefs::PrintingCrop), preferences.boolForKey(prefs::PrintingAutorotate),
                           printSize_, documentSize_};
}

QSizeF PrintPreview::sheetSize() const
{
    // A sheet with a zero or negative side falls back to the layouts' reference page.
    return documentSize_.width() > 0 && documentSize_.height() > 0 ? documentSize_ : PrintCanvas::defaultPageSize();
}

int PrintPreview::pageCount() const
{
    // Pages round up: 7 pictures in 3 slots give (7 + 2) / 3 = 3 pages. With no slots or no
    // pictures there is still one blank page.
    const std::size_t slotList = layout_ ? layout_->imagesCount() : 0;
    if (slotList == 0 || pictures_.empty())
        return 1;
    return int((pictures_.size() + slotList - 1) / slotList);
}

void PrintPreview::setCurrentPage(int page)
{
    // pageCount() is at least 1, so the clamp range is always valid. The handler runs even when
    // the page did not change.
    currentPage_ = std::clamp(page, 0, pageCount() - 1);
    update();
    if (pageChanged_)
        pageChanged_();
}

void PrintPreview::previousPage() { setCurrentPage(currentPage_ - 1); }
void PrintPreview::nextPage() { setCurrentPage(currentPage_ + 1); }

void PrintPreview::changed() { setCurrentPage(currentPage_); }

QRectF PrintPreview::sheetRect() const
{
    // The sheet keeps 16 pixels from each widget edge and is centred. A widget 32 pixels or less
    // across gets an empty rectangle, and paintEvent draws only the background.
    constexpr double margin = 16;
    const QSizeF room = QSizeF(width(), height()) - QSizeF(2 * margin, 2 * margin);
    if (room.width() <= 0 || room.height() <= 0)
        return QRectF();
    const QSizeF sheet = sheetSize().scaled(room, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - sheet.width()) / 2, (height() - sheet.height()) / 2), sheet);
}

QImage PrintPreview::screenImage(FileSystemItemMO* item, QSizeF deviceSize)
{
    // The large thumbnail is preferred; the small one is used when the large one is missing or has
    // no representations.
    Ref<MultiImage> image = item->thumbnailImageLarge();
    if (!image || image->representations().empty())
        image = item->thumbnailImage();
    const Ref<ImageRep> rep = image ? image->bestRepresentationForSize(deviceSize) : nullptr;
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    return pixels ? pixels->toQImage() : QImage();
}

// Decodes the file at `path` no larger than it will be drawn. It reads the header representation,
// asks drawnSizeFor for the pixel size the upright picture needs, and decodes full size only when
// that is at least as large as the picture. Otherwise it decodes a reduced thumbnail whose longest
// side is that size. The result is turned upright by the file's orientation.
QImage PrintPreview::decodedPicture(const std::string& path, const std::function<QSizeF(QSizeF)>& drawnSizeFor,
                                    DecodeCancellation* cancellation)
{
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(path);
    if (!data) {
        ZovLog("PrintPreview " + path + ": cannot be read");
        return {};
    }
    const RIReperesentation::Made header = RIReperesentation::imageRepWithData(data, true, path);
    if (!header) {
        ZovLog("PrintPreview " + path + ": " + header.reason());
        return {};
    }
    // The representation's pixel size is the picture's upright size.
    const QSizeF upright(double(header->pixelsWide()), double(header->pixelsHigh()));
    // drawnSizeFor receives the upright pixel size and returns the pixels the drawing needs.
    const QSizeF drawn = drawnSizeFor(upright);
    const double side = std::ceil(std::max(drawn.width(), drawn.height()));
    // A zero drawn size (an empty slot or an empty picture) decodes nothing.
    if (side <= 0)
        return {};
    // Example: a 6000 x 4000 picture drawn 1500 x 1000 gives side 1500 < 6000, so a reduced decode
    // of side 1500 is used.
    const RIReperesentation::Made rep = side >= std::max(upright.width(), upright.height())
        ? header
        : RIReperesentation::imageRepWithThumbnailForData(
            data, float(side), RIReperesentation::ThumbnailSource::ReducedDecode, path);
    Ref<PlatformImage> pixels;
    // The representation is registered with the cancellation while it decodes and cleared
    // afterwards.
    if (rep && cancellation)
        cancellation->setDecoding(rep.value());
    if (rep && !(cancellation && cancellation->isCancelled()))
        pixels = rep->cgImage();
    if (cancellation) {
        cancellation->setDecoding(nullptr);
        // A cancelled decode returns nothing even if pixels were produced.
        if (cancellation->isCancelled())
            return {};
    }
    if (!pixels) {
        ZovLog("PrintPreview " + path + ": " + (rep ? rep->lastFailure() : rep.reason()));
        return {};
    }
    return RIReperesentation::uprightImage(pixels->toQImage(), rep->imageOrientation());
}

// printToPrinter takes this once per job, so every page of a job uses the same layout, pictures,
// attributes and size.
PrintPreview::Sheet PrintPreview::sheet() const { return Sheet {layout_, pictures_, drawAttributes(), sheetSize()}; }

void PrintPreview::paintSheet(QPainter& painter, const QRectF& pageRect, int page, const Sheet& sheet,
                              const std::function<QImage(std::size_t, ZOVLayoutImage&, FileSystemItemMO&)>& pictureFor)
{
    painter.save();
    // The page is white even when it has no slots, or when the page number is negative.
    painter.fillRect(pageRect, Qt::white);
    const std::size_t slotsPerPage = sheet.layout ? sheet.layout->imagesCount() : 0;
    if (slotsPerPage == 0 || page < 0) {
        painter.restore();
        return;
    }
    const QRectF canvas(QPointF(), sheet.size);
    // Page p starts at picture p × slotsPerPage. The loop ends at whichever runs out first, the
    // slots or the pictures, and null picture entries leave their slot empty.
    const std::size_t first = std::size_t(page) * slotsPerPage;
    const Ref<ZOVLayoutObjectsEnumerator> slotList = sheet.layout->objectsEnumerator();
    for (std::size_t index = first; const Ref<ZOVLayoutImage> slot = slotList->nextObject(); ++index) {
        if (index >= sheet.pictures.size())
            break;
        if (FileSystemItemMO* item = sheet.pictures[index].get())
            slot->draw(painter, pageRect, canvas, sheet.attributes, pictureFor(index - first, *slot, *item));
    }
    painter.restore();
}

void PrintPreview::paintPage(QPainter& painter, const QRectF& pageRect, int page)
{
    const Sheet shown = sheet();
    // Thumbnails are chosen for device pixels, not widget units, so a scaled painter gets sharper
    // ones.
    const double scale = deviceScale(painter);
    const QRectF canvas(QPointF(), shown.size);
    paintSheet(painter, pageRect, page, shown, [&](std::size_t, ZOVLayoutImage& slot, FileSystemItemMO& item) {
        // The thumbnail is stored in the slot and returned to draw; a thumbnail that arrives later
        // triggers a repaint through the notification observer.
        slot.setCurrentImage(&item, screenImage(&item, slot.deviceRect(pageRect, canvas, shown.attributes).size() * scale));
        return slot.currentImage();
    });
}

void PrintPreview::paintPrintedPage(const std::shared_ptr<QPainter>& painter, const QRectF& pageRect, int page,
                                    std::function<void()> painted) const
{
    // This convenience overload snapshots the current state as the sheet.
    paintPrintedPage(std::make_shared<const Sheet>(sheet()), painter, pageRect, page, std::move(painted));
}

namespace {

// How many of a page's pictures decode at once: as many as the decode workers kept for the
// decodes someone waits for, so that printing holds few files and decoders at a time.
constexpr std::size_t DecodesAtOnce = InteractiveDecodeWorkers;

// The pictures of a page on their way from the workers (main thread).
struct PrintedPage {
    // Each picture's position on the page indexes this vector, and each entry is empty until its
    // decode returns.
    std::vector<QImage> pictures; // by index on the page
    std::vector<std::function<void(const std::shared_ptr<PrintedPage>&)>> decodes; // not begun yet, the last first
    // waiting counts decodes that are queued or running and not yet delivered.
    std::size_t waiting = 0;
    std::function<void()> paint;

    // Begins the next decode; paints the page once none is left.
    static void next(const std::shared_ptr<PrintedPage>& page)
    {
        // Decodes are inserted at the front, so the back is the page's first slot and decodes
        // begin in slot order. next runs once for each of the first DecodesAtOnce decodes and once
        // per delivered result, so at most DecodesAtOnce run together. The page paints once no
        // decode is queued and none is pending.
        if (!page->decodes.empty()) {
            const auto decode = std::move(page->decodes.back());
            page->decodes.pop_back();
            decode(page);
        } else if (page->waiting == 0) {
            page->paint();
        }
    }
};

} // namespace

void PrintPreview::paintPrintedPage(const std::shared_ptr<const Sheet>& sheet, const std::shared_ptr<QPainter>& painter,
                                    const QRectF& pageRect, int page, std::function<void()> painted)
{
    auto printed = std::make_shared<PrintedPage>();
    // The paint lambda holds only a pointer to the pictures vector, not `printed`, which would
    // keep the page alive through its own member; paint runs only through a live page.
    printed->paint = [sheet, painter, pageRect, page, painted = std::move(painted), pictures = &printed->pictures] {
        paintSheet(*painter, pageRect, page, *sheet, [pictures](std::size_t index, ZOVLayoutImage& slot, FileSystemItemMO& item) {
            // Printing passes the decoded image directly, so the slot keeps only the item and a
            // null screen image.
            slot.setCurrentImage(&item);
            return index < pictures->size() ? (*pictures)[index] : QImage();
        });
        if (painted)
            painted();
    };
    const std::size_t slotsPerPage = sheet->layout ? sheet->layout->imagesCount() : 0;
    if (slotsPerPage > 0 && page >= 0) {
        // Printing decodes no more pixels than the device shows, and at most 300 per inch.
        const double scale = deviceScale(*painter);
        const double dpi = painter->device() ? painter->device()->logicalDpiX() : 0;
        // A painter in device pixels (scale 1) on a 1200 dpi printer gets min(1, 300 / 1200) =
        // 0.25 pixels per unit, i.e. 300 per inch. At 150 dpi it stays 1.
        const double pixelsPerUnit = dpi > 0 ? std::min(scale, MaximumPrintResolution / dpi * scale) : scale;
        const QRectF canvas(QPointF(), sheet->size);
        const DrawAttributes attributes = sheet->attributes;
        // One entry per slot, so a position can be stored without resizing, and slots without a
        // result read as empty.
        printed->pictures.resize(slotsPerPage);
        const std::size_t first = std::size_t(page) * slotsPerPage;
        const Ref<ZOVLayoutObjectsEnumerator> slotList = sheet->layout->objectsEnumerator();
        // The same walk as paintSheet, so each position here matches the position passed to
        // pictureFor when painting.
        for (std::size_t index = first; const Ref<ZOVLayoutImage> slot = slotList->nextObject(); ++index) {
            if (index >= sheet->pictures.size())
                break;
            FileSystemItemMO* item = sheet->pictures[index].get();
            if (!item)
                continue;
            // Counting at queue time keeps next from painting while any picture is still pending.
            ++printed->waiting;
            // The device rectangle and path are taken now, on the main thread; the worker uses
            // only these copies.
            printed->decodes.insert(printed->decodes.begin(),
                [path = item->fullPath(), device = slot->deviceRect(pageRect, canvas, attributes), attributes, pixelsPerUnit,
                 position = index - first](std::shared_ptr<PrintedPage> printed) {
                    // The same cancellation is seen by the task and by the pool's cancel callback.
                    auto cancellation = std::make_shared<DecodeCancellation>();
                    // What the task holds goes back with its result, so that the page is let go
                    // on the main thread.
                    DecodePool::shared().submitInteractive(
                        printed.get(),
                        [printed = std::move(printed), cancellation, path, device, attributes, pixelsPerUnit, position]() mutable {
                            // A cancelled task still sends back an empty picture, so waiting
                            // reaches 0 and the page paints with that slot empty.
                            QImage picture;
                            if (!cancellation->isCancelled())
                                picture = decodedPicture(
                                    path,
                                    [&](QSizeF size) {
                                        // The size from drawnSizeInDevice is in painter units;
                                        // pixelsPerUnit turns it into the pixels to decode.
                                        return ZOVLayoutImage::drawnSizeInDevice(device, attributes, size) * pixelsPerUnit;
                                    },
                                    cancellation.get());
                            // Any worker may take the next picture, and the allocator keeps
                            // what a thread freed for that thread: given back now, a page's
                            // decodes do not leave each worker holding a file's worth.
                            ::malloc_trim(0);
                            // Results come back on the main thread, so the PrintedPage fields are
                            // only changed there.
                            ThreadMessages::performSelectorOnMainThread(
                                [printed = std::move(printed), position, picture = std::move(picture)]() mutable {
                                    printed->pictures[position] = std::move(picture);
                                    --printed->waiting;
                                    PrintedPage::next(printed);
                                },
                                false);
                        },
                        [cancellation] { cancellation->cancel(); });
                });
        }
    }
    // A page with no pictures to decode paints at once.
    if (printed->decodes.empty())
        printed->paint();
    // Starts up to DecodesAtOnce decodes; each result then starts the next.
    for (std::size_t begun = 0; begun < DecodesAtOnce && !printed->decodes.empty(); ++begun)
        PrintedPage::next(printed);
}

// The printer and painter are shared so they outlive the asynchronous pages. `last` is the 1-based
// last page to print.
struct PrintPreview::PrintJob {
    std::shared_ptr<QPrinter> printer;
    std::shared_ptr<QPainter> painter;
    std::shared_ptr<const Sheet> sheet;
    int last = 0;
    std::function<void(bool)> done;
};

void PrintPreview::printPages(const std::shared_ptr<PrintJob>& job, int page)
{
    // Past the last page the job ends, and done learns whether QPainter::end succeeded.
    if (page > job->last) {
        const bool printed = job->painter->end();
        if (job->done)
            job->done(printed);
        return;
    }
    // Pages are 1-based here and 0-based for painting. Each page's painted callback starts the
    // next, so pages print one at a time, in order, with newPage only between them.
    paintPrintedPage(job->sheet, job->painter, job->printer->paperRect(QPrinter::DevicePixel), page - 1, [job, page] {
        if (page < job->last)
            job->printer->newPage();
        printPages(job, page + 1);
    });
}

void PrintPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Grey background, then a darker copy of the sheet offset by 3 pixels as a shadow under the
    // page.
    painter.fillRect(rect(), QColor(128, 128, 128));
    const QRectF sheet = sheetRect();
    if (sheet.isEmpty())
        return;
    painter.fillRect(sheet.translated(3, 3), QColor(60, 60, 60));
    paintPage(painter, sheet, currentPage_);
}

bool PrintPreview::printToPrinter(const std::shared_ptr<QPrinter>& printer, std::function<void(bool printed)> done)
{
    // With the full page, painter coordinates start at the paper's corner, matching paperRect used
    // per page.
    printer->setFullPage(true);
    if (!printer->setPageLayout(pageLayoutForDocumentSize(documentSize_)))
        ZovLog("PrintPreview::printToPrinter the printer refused the page");
    const int pages = pageCount();
    int first = 1;
    int last = pages;
    // A range applies only with a positive fromPage; a toPage of 0 means to the end, and both are
    // clamped to the pages there are. For example, 5 pages and the range 2 to 9 print pages 2 to
    // 5.
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = std::max(1, printer->fromPage());
        last = std::min(pages, printer->toPage() > 0 ? printer->toPage() : pages);
    }
    auto painter = std::make_shared<QPainter>();
    // When the painter cannot begin, the job does not start, done is never called, and false is
    // returned.
    if (!painter->begin(printer.get()))
        return false;
    // The return comes as soon as the first page is under way; done reports the end.
    printPages(std::make_shared<PrintJob>(PrintJob {printer, std::move(painter), std::make_shared<const Sheet>(sheet()), last,
                                                    std::move(done)}),
               first);
    return true;
}

void PrintPreview::print(QWidget* sender)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // The page layout is set before the dialog is shown, and the dialog's page range is limited to
    // 1 through pageCount().
    printer->setPageLayout(pageLayoutForDocumentSize(documentSize_));
    PrintToFileDialog dialog(printer.get(), sender ? sender->window() : window());
    dialog.setMinMax(1, pageCount());
    if (dialog.run())
        printToPrinter(printer);
}

} // namespace vistel
