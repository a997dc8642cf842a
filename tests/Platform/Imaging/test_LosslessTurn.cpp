// Turns of stored pixels: the eight EXIF orientations made upright cell for cell, cells of any
// size, and files cut short anywhere failing cleanly (run under the sanitizers too).

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <QImage>

#include "../../Imaging/Representation/fixtures/OrientationFixtures.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/LosslessTurn.h"

namespace vistel {
namespace {

std::vector<std::uint8_t> rowsOf(const QImage& image)
{
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < image.height(); ++y)
        rows.insert(rows.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    return rows;
}

TEST(LosslessTurn, EveryOrientationTurnsUprightCellForCell)
{
    // The stored pixels a camera writes for each orientation (made from the EXIF definitions by
    // the fixtures), turned upright, are the upright pattern again, every cell of it.
    const QImage upright = test::uprightPattern(10, 6);
    for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const QImage stored = test::storedFor(upright, orientation).convertToFormat(QImage::Format_RGB32);
        const std::vector<std::uint8_t> turned = uprightCells(stored.constBits(), std::size_t(stored.bytesPerLine()),
                                                              std::size_t(stored.width()), std::size_t(stored.height()),
                                                              32, orientation);
        EXPECT_TRUE(turned == rowsOf(upright));
    }
}

TEST(LosslessTurn, CellsSmallerThanAByteOrOfOddSizesTurnAsWholeBytesDo)
{
    // Random cells packed at 1 to 20 bits (PNG's and TIFF's packing, the highest bit first),
    // turned: unpacked, they are the same cells turned one to a 32-bit word.
    std::mt19937 random(11);
    const std::size_t width = 7, height = 5;
    for (const std::size_t bits : {1u, 2u, 4u, 12u, 20u}) {
        std::vector<std::uint32_t> cells(width * height);
        for (auto& cell : cells)
            cell = random() & ((1u << bits) - 1);
        const std::size_t rowBytes = (width * bits + 7) / 8;
        std::vector<std::uint8_t> packed(rowBytes * height);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t b = 0; b < bits; ++b)
                    if ((cells[y * width + x] >> (bits - 1 - b)) & 1)
                        packed[y * rowBytes + (x * bits + b) / 8] |= std::uint8_t(0x80 >> ((x * bits + b) % 8));
        for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
            const std::vector<std::uint8_t> turned = uprightCells(packed.data(), rowBytes, width, height, bits, orientation);
            const std::vector<std::uint8_t> wide = uprightCells(reinterpret_cast<const std::uint8_t*>(cells.data()),
                                                                width * 4, width, height, 32, orientation);
            const bool swap = orientation > 4;
            const std::size_t turnedWidth = swap ? height : width, turnedRowBytes = (turnedWidth * bits + 7) / 8;
            ASSERT_EQ(turned.size(), turnedRowBytes * (swap ? width : height));
            for (std::size_t i = 0; i < width * height; ++i) {
                const std::size_t x = i % turnedWidth, y = i / turnedWidth;
                std::uint32_t value = 0;
                for (std::size_t b = 0; b < bits; ++b)
                    value = value << 1 | ((turned[y * turnedRowBytes + (x * bits + b) / 8] >> (7 - (x * bits + b) % 8)) & 1);
                std::uint32_t expected = 0;
                std::memcpy(&expected, wide.data() + i * 4, 4);
                ASSERT_EQ(value, expected) << "cell " << x << ", " << y;
            }
        }
    }
}

TEST(LosslessTurn, FilesCutShortAnywhereFailCleanly)
{
    // A file cut at any byte is refused or turned whole; nothing is read past what is there
    // (the sanitizer build runs this).
    const QImage picture = test::uprightPattern(12, 8).convertToFormat(QImage::Format_ARGB32);
    for (const char* type : {"public.png", "public.tiff", "com.compuserve.gif", "org.webmproject.webp", "com.microsoft.bmp"}) {
        SCOPED_TRACE(type);
        const Ref<ImageDestination> destination = ImageDestination::createWithData(type);
        ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(picture),
                                          Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}))
                    && destination->finalize());
        const std::vector<std::uint8_t> file = destination->data();
        ASSERT_TRUE(turnStoredPixels(type, file, 6)) << turnStoredPixels(type, file, 6).reason();
        std::size_t refused = 0;
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            const std::vector<std::uint8_t> shorter(file.begin(), file.begin() + std::ptrdiff_t(cut));
            refused += !turnStoredPixels(type, shorter, 6);
        }
        EXPECT_GT(refused, file.size() / 2);
    }
}

} // namespace
} // namespace vistel
