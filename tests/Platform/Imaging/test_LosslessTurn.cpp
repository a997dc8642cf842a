// Turns of stored pixels: the eight EXIF orientations made upright cell for cell, cells of any
// size, and files cut short anywhere failing cleanly (run under the sanitizers too).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include <zlib.h>

#include <QImage>

#include "../../Imaging/Representation/fixtures/OrientationFixtures.h"
#include "Platform/Imaging/ImageDestination.h"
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

TEST(LosslessTurn, CellsOfWholeBytesLandWhereTheOrientationSaysOnPicturesOfManySquares)
{
    // Pictures larger than the squares the turn copies, of sides that are not multiples of
    // them, with cells of the sizes pictures store (and an odd one): each cell where
    // uprightPosition puts it.
    struct Case {
        std::size_t width, height, cellBytes;
    };
    for (const Case c : {Case {130, 70, 6}, Case {67, 200, 1}, Case {129, 65, 8}, Case {70, 66, 5}, Case {65, 129, 3}}) {
        const std::size_t rowBytes = c.width * c.cellBytes + 3; // rows a little apart, as in files
        std::vector<std::uint8_t> stored(rowBytes * c.height);
        std::mt19937 random(std::uint32_t(c.width * c.cellBytes));
        for (auto& byte : stored)
            byte = std::uint8_t(random());
        for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.cellBytes)
                         + " bytes, orientation " + std::to_string(orientation));
            const std::vector<std::uint8_t> turned
                = uprightCells(stored.data(), rowBytes, c.width, c.height, c.cellBytes * 8, orientation);
            const std::size_t turnedWidth = orientation > 4 ? c.height : c.width;
            ASSERT_EQ(turned.size(), turnedWidth * c.cellBytes * (orientation > 4 ? c.width : c.height));
            for (std::size_t y = 0; y < c.height; ++y)
                for (std::size_t x = 0; x < c.width; ++x) {
                    const auto at = losslessturn::uprightPosition(orientation, c.width, c.height, x, y);
                    ASSERT_EQ(0, std::memcmp(turned.data() + (at.y * turnedWidth + at.x) * c.cellBytes,
                                             stored.data() + y * rowBytes + x * c.cellBytes, c.cellBytes))
                        << "cell " << x << ", " << y;
                }
        }
    }
}

// The rows a PNG stream holds: inflated, and each row's filter undone.
std::vector<std::uint8_t> unfilteredRows(const std::vector<losslessturn::MadeBytes>& parts, std::size_t rowBytes,
                                         std::size_t height, std::size_t step, std::vector<int>& filters)
{
    std::vector<std::uint8_t> stream;
    for (const auto& part : parts)
        stream.insert(stream.end(), part.view().begin(), part.view().end());
    std::vector<std::uint8_t> filtered((rowBytes + 1) * height + 1);
    uLongf length = uLongf(filtered.size());
    if (uncompress(filtered.data(), &length, stream.data(), uLong(stream.size())) != Z_OK
        || length != (rowBytes + 1) * height)
        return {};
    std::vector<std::uint8_t> rows(rowBytes * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = filtered.data() + y * (rowBytes + 1);
        filters.push_back(in[0]);
        std::uint8_t* row = rows.data() + y * rowBytes;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= step ? row[i - step] : 0, b = y > 0 ? row[i - rowBytes] : 0;
            const int c = i >= step && y > 0 ? row[i - rowBytes - step] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            row[i] = std::uint8_t(in[1 + i] + predicted[in[0] % 5]);
        }
    }
    return rows;
}

TEST(LosslessTurn, PNGRowsCompressedInPiecesAreOneStreamOfTheRows)
{
    // 16-bit RGB rows (a gradient under noise, and repeats a piece's window reaches back to),
    // compressed in one piece and in pieces of a few rows: each inflates to the same rows, the
    // pieces no larger than one stream, as each starts with what came before it.
    const std::size_t width = 90, height = 120, rowBytes = width * 6;
    std::vector<std::uint8_t> rows(rowBytes * height);
    std::mt19937 random(3);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            rows[y * rowBytes + i] = y % 8 >= 4 ? rows[(y - 4) * rowBytes + i]
                                                : std::uint8_t(i % 2 ? random() % 8 : (i + y) / 16);
    for (const bool adaptive : {true, false}) {
        SCOPED_TRACE(adaptive ? "filtered" : "unfiltered");
        std::size_t whole = 0;
        for (const std::size_t pieceBytes : {std::size_t(1) << 30, rowBytes * 5, rowBytes}) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceBytes) + " bytes");
            const auto parts = losslessturn::compressedPNGRows(rows.data(), rowBytes, height, 6, adaptive, pieceBytes);
            std::vector<int> filters;
            EXPECT_TRUE(unfilteredRows(parts, rowBytes, height, 6, filters) == rows);
            const bool everyFilter = std::set<int>(filters.begin(), filters.end()).size() > 2;
            EXPECT_EQ(everyFilter, adaptive);
            std::size_t size = 0;
            for (const auto& part : parts)
                size += part.size;
            if (whole == 0)
                whole = size;
            // A piece's end and new block cost some bytes; a piece without its dictionary would
            // lose the rows it repeats.
            const std::size_t pieces = (height + pieceBytes / rowBytes - 1) / std::max<std::size_t>(1, pieceBytes / rowBytes);
            EXPECT_LE(size, whole + 40 * (pieces - 1)) << size << " bytes in " << pieces << " pieces";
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
