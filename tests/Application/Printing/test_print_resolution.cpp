// Printing decodes a picture for at most 300 pixels per inch of the paper it covers, however
// fine the printer: a 4000 × 3000 photo in one slot of the 4-up layout, printed through a
// 1200-dpi PDF writer, is embedded at the slot's size at 300 pixels per inch.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <cmath>
#include <optional>
#include <regex>
#include <sstream>

#include "Application/Printing/PrintLayoutList.h"
#include "Application/Printing/PrintPreview.h"
#include "BrowseTestSupport.h"
#include "PrintTestSupport.h"
#include "TestSupport.h"

namespace vistel::test {
namespace print_resolution_test {

// The pixel size and horizontal resolution of each image pdfimages lists in a PDF.
struct EmbeddedImage {
    int width = 0;
    int height = 0;
    int ppi = 0;
};

std::vector<EmbeddedImage> embeddedImages(const std::string& pdf)
{
    std::vector<EmbeddedImage> images;
    std::istringstream lines(commandOutput("pdfimages -list " + shellQuoted(pdf)));
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    const std::regex row(R"(^\s*\d+\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+\d+)");
    for (std::string line; std::getline(lines, line);)
        if (std::smatch match; std::regex_search(line, match, row))
            images.push_back({std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])});
    return images;
}

} // namespace print_resolution_test

using namespace print_resolution_test;

using PrintResolutionTest = PrintTest;

TEST_F(PrintResolutionTest, AFinePrinterGetsAtMostThreeHundredPixelsPerInch)
{
    if (std::system("command -v pdfimages >/dev/null") != 0)
        VISTEL_SKIP_UNAVAILABLE() << "pdfimages (poppler-utils) is not installed";
    const QSize pictureSize(4000, 3000);
    const std::string path = folder_.path() + "/large.jpg";
    {
        QImage picture(pictureSize, QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.fillRect(0, 0, 2000, 1500, Qt::red);
        painter.fillRect(2000, 0, 2000, 1500, Qt::green);
        painter.fillRect(0, 1500, 2000, 1500, Qt::blue);
        painter.fillRect(2000, 1500, 2000, 1500, Qt::yellow);
        painter.end();
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPEG", 90));
    }
    PrintLayoutList list;
    ASSERT_EQ(list.loadLayoutsFromXML(), 0);
    Ref<ZOVPrintLayout> fourUp;
    for (const Ref<ZOVPrintLayout>& layout : list.allLayouts())
        if (layout->layoutCaption() == "4-up")
            fourUp = layout;
    ASSERT_TRUE(fourUp);
    PrintPreview preview;
    preview.setPicturesArray({catalogueItemAt(*database_, path, true)});
    preview.setPrintLayout(fourUp.get());
    const QSizeF paper(8.3, 11.7); // inches
    preview.setDocumentSize(paper);

    const std::string pdf = folder_.path() + "/fine.pdf";
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setResolution(1200);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(pdf));
    ASSERT_EQ(printer->resolution(), 1200);
    std::optional<bool> printed;
    ASSERT_TRUE(preview.printToPrinter(printer, [&](bool ok) { printed = ok; }));
    ASSERT_TRUE(spinUntil([&] { return printed.has_value(); }, 120000));
    EXPECT_EQ(printed, std::optional<bool>(true));

    // The slot's picture on paper, in inches; at 1200 dpi it covers more device pixels than the
    // picture has.
    const QSizeF drawn = fourUp->imageAtIndex(0)->drawnSize(QRectF(QPointF(), paper), QRectF(QPointF(), preview.sheetSize()),
                                                            preview.drawAttributes(), QSizeF(pictureSize));
    ASSERT_GT(drawn.width() * 1200, pictureSize.width());
    const std::vector<EmbeddedImage> images = embeddedImages(pdf);
    ASSERT_EQ(images.size(), 1u) << commandOutput("pdfimages -list " + shellQuoted(pdf));
    const EmbeddedImage& image = images.front();
    EXPECT_LE(image.width, std::ceil(drawn.width() * 300) + 1);
    EXPECT_GE(image.width, std::floor(drawn.width() * 300 * 0.98));
    EXPECT_NEAR(double(image.height) / image.width, 0.75, 0.01);
    EXPECT_LE(image.ppi, 301);
}

} // namespace vistel::test
