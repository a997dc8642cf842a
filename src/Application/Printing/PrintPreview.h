#pragma once
// PrintPreview: the print window's page view, and the printing itself.
//
// One function paints page n of the pictures on the current layout (paintPage): the white
// sheet, and in each slot its picture, drawn by the slot (PrintLayout.h) with the draw
// attributes of the preferences (crop, autoRotate) and the window's paper and print sizes. The
// view paints it into the sheet it shows; printing paints it into each page of the printer, so
// the print is what the preview shows. Pages = ceil(pictures / slots).
//
// On screen each slot shows its item's large thumbnail (else its small one; the view repaints
// when a thumbnail arrives). Printing decodes each picture from its file, upright and reduced to
// the pixels its slot takes at the printer's resolution. A picture that cannot be read or
// decoded leaves its slot empty; the cause is logged ("PrintPreview <file>: <cause>") and the
// rest prints.
//
// Printing never decodes on the main thread, nor waits there for a decode: it goes a page at a
// time. The pictures of a page are decoded on the decode pool's workers (interactive tasks, two
// at a time, so that few files and decoders are held at once); when the last has arrived, the
// main thread paints the page, and the next page's decodes begin. So the main thread goes on serving the windows between pages, nothing of
// the printing runs inside a nested event loop (where a closed window or another print could
// come in under it), and only one page of pictures sits in memory at a time. What a printing
// paints from (the layout, the pictures, the sizes, crop and autoRotate) is taken when it
// starts, so a window closed or changed meanwhile changes nothing of it. Quitting cancels the
// decodes (DecodePool::stopAll) and the printing ends there.
//
// Thread rules: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "Application/Printing/PrintLayout.h"
#include "Catalogue/FileSystemItemMO.h"

class QPrinter;

namespace vistel {

class DecodeCancellation;

class PrintPreview : public QWidget {
public:
    explicit PrintPreview(QWidget* parent = nullptr);
    ~PrintPreview() override;

    const std::vector<Ref<FileSystemItemMO>>& picturesArray() const { return pictures_; }
    void setPicturesArray(std::vector<Ref<FileSystemItemMO>> pictures);
    ZOVPrintLayout* printLayout() const { return layout_.get(); }
    void setPrintLayout(ZOVPrintLayout* layout);
    // Inches; 0 x 0 for the print size means "best for layout", for the document size the
    // layouts' reference page.
    QSizeF documentSize() const { return documentSize_; }
    void setDocumentSize(QSizeF size);
    QSizeF printSize() const { return printSize_; }
    void setPrintSize(QSizeF size);
    // The attributes the slots draw with: the sizes above, crop and autoRotate from the
    // preferences.
    DrawAttributes drawAttributes() const;
    // The sheet in inches: the document size, else the reference page.
    QSizeF sheetSize() const;

    int pageCount() const;
    int currentPage() const { return currentPage_; } // 0-based
    void setCurrentPage(int page);
    bool canGoToPreviousPage() const { return currentPage_ > 0; }
    bool canGoToNextPage() const { return currentPage_ + 1 < pageCount(); }
    void previousPage();
    void nextPage();
    // Called after the page, the page count or the layout changed (the window's buttons follow).
    void setPageChangedHandler(std::function<void()> handler) { pageChanged_ = std::move(handler); }

    // Paints page `page` into `pageRect` of `painter` with the thumbnails: the whole sheet maps
    // onto the rectangle.
    void paintPage(QPainter& painter, const QRectF& pageRect, int page);
    // Paints page `page` as printing does, its pictures decoded from their files on the decode
    // pool's workers; `painted` is called on the main thread once the page is painted (the
    // painter must live until then).
    void paintPrintedPage(const std::shared_ptr<QPainter>& painter, const QRectF& pageRect, int page,
                          std::function<void()> painted) const;
    // Where the view shows the sheet.
    QRectF sheetRect() const;

    // Starts printing every page on `printer` (its page set from the document size), a page at a
    // time as above; false when the printer cannot be painted on. `done` is called on the main
    // thread after the last page, with whether the printer took the pages.
    bool printToPrinter(const std::shared_ptr<QPrinter>& printer, std::function<void(bool printed)> done = {});
    // The print dialog over `sender`'s window, then printToPrinter.
    void print(QWidget* sender);

    // The picture of `path` upright, reduced to cover `drawnSizeFor(upright size)` device pixels;
    // null (with the cause logged) when it cannot be read or decoded, or `cancellation` ended
    // the decode (may be null). Any thread.
    static QImage decodedPicture(const std::string& path, const std::function<QSizeF(QSizeF)>& drawnSizeFor,
                                 DecodeCancellation* cancellation = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What a page is painted from, taken when painting or printing starts.
    struct Sheet {
        Ref<ZOVPrintLayout> layout;
        std::vector<Ref<FileSystemItemMO>> pictures;
        DrawAttributes attributes;
        QSizeF size;
    };
    Sheet sheet() const;
    struct PrintJob;
    // Prints page `page` of the job, then the next.
    static void printPages(const std::shared_ptr<PrintJob>& job, int page);
    // Paints page `page` of `sheet`, each slot's picture from `pictureFor(index on the page, slot,
    // item)`.
    static void paintSheet(QPainter& painter, const QRectF& pageRect, int page, const Sheet& sheet,
                           const std::function<QImage(std::size_t, ZOVLayoutImage&, FileSystemItemMO&)>& pictureFor);
    static void paintPrintedPage(const std::shared_ptr<const Sheet>& sheet, const std::shared_ptr<QPainter>& painter,
                                 const QRectF& pageRect, int page, std::function<void()> painted);
    void changed();
    static QImage screenImage(FileSystemItemMO* item, QSizeF deviceSize);

    std::vector<Ref<FileSystemItemMO>> pictures_;
    Ref<ZOVPrintLayout> layout_;
    QSizeF documentSize_ {0, 0};
    QSizeF printSize_ {0, 0};
    int currentPage_ = 0;
    std::function<void()> pageChanged_;
};

} // namespace vistel
