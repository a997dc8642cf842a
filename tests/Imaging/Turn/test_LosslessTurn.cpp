// Turns of stored pixels: the eight EXIF orientations made upright cell for cell, cells of any
// size, files keeping their depth, palette and compression, and files cut short anywhere
// failing cleanly (run under the sanitizers too); resolutions swapped with the sides; the turns
// a HEIF's rotation takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QTransform>

#include "OrientationFixtures.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Imaging/Turn/LosslessTurn.h"
#include "TestSupport.h"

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

// A BMP of `width` x `height` with the palette `colors` (0xRRGGBB) and the compression
// `compression` (1 RLE8, 2 RLE4) of its pixel data `data`.
std::string bitmapFile(int width, int height, int bits, int compression, const std::vector<std::uint32_t>& colors,
                       const std::string& data)
{
    const auto little = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += char(v >> (8 * i));
        return out;
    };
    const std::uint32_t pixelsAt = 14 + 40 + std::uint32_t(colors.size()) * 4;
    std::string file = "BM" + little(pixelsAt + std::uint32_t(data.size()), 4) + little(0, 4) + little(pixelsAt, 4);
    file += little(40, 4) + little(std::uint32_t(width), 4) + little(std::uint32_t(height), 4) + little(1, 2)
            + little(std::uint32_t(bits), 2) + little(std::uint32_t(compression), 4) + little(std::uint32_t(data.size()), 4)
            + little(2835, 4) + little(2835, 4) + little(std::uint32_t(colors.size()), 4) + little(0, 4);
    for (const std::uint32_t color : colors)
        file += little(color, 4);
    return file + data;
}

// The picture in `file` decoded by Qt, as 64-bit RGBA (16 bits a sample).
QImage decoded(const std::vector<std::uint8_t>& file)
{
    return QImage::fromData(file.data(), int(file.size())).convertToFormat(QImage::Format_RGBA64);
}

std::vector<std::uint8_t> bytesOf(const QByteArray& data) { return {data.begin(), data.end()}; }
std::vector<std::uint8_t> bytesOf(const std::string& data) { return {data.begin(), data.end()}; }

TEST(LosslessTurn, FilesKeepTheirDepthPaletteAndCompression)
{
    // Each file turned right shows its pixels turned, every sample at its own depth, and stays
    // the kind of file it was: a 16-bit PNG 16-bit, a palette PNG with its palette and
    // transparency, a BMP compressed with RLE (8 and 4 bits a pixel, runs, cells as they are,
    // rows ended with or without their own mark) compressed with RLE.
    QImage deep(7, 5, QImage::Format_RGBX64);
    std::mt19937 random(5);
    for (int y = 0; y < deep.height(); ++y)
        for (int x = 0; x < deep.width(); ++x)
            deep.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(random(), random(), random(), 0xFFFF)));
    QImage palette(6, 4, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(0, 0, 0, 0), qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200)});
    for (int y = 0; y < palette.height(); ++y)
        for (int x = 0; x < palette.width(); ++x)
            palette.setPixel(x, y, uint(random() % 4));
    const auto png = [](const QImage& image) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytesOf(data);
    };
    const std::vector<std::uint32_t> colors {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                                             0xFF00FF, 0x808080, 0xFFFFFF, 0x804000};
    // Bottom row first: a run, a run; cells as they are (padded); a run, a run and the end.
    const std::string rle8 = bitmapFile(5, 3, 8, 1, colors,
                                        std::string("\3\1\2\2\0\0" "\0\5\3\4\5\6\7\0\0\0" "\1\x08\4\x09\0\1", 22));
    const std::string rle4 = bitmapFile(6, 2, 4, 2, colors, std::string("\6\x12\0\0" "\0\3\x34\x50\3\x66\0\0\0\1", 14));
    const struct {
        const char* what;
        const char* type;
        std::vector<std::uint8_t> file;
        std::size_t kindAt; // the byte that says what kind the file is: PNG's depth, BMP's compression
        std::uint8_t kind;
    } cases[] = {
        {"16-bit PNG", "public.png", png(deep), 24, 16},
        {"palette PNG with transparency", "public.png", png(palette), 25, 3},
        {"BMP in RLE8", "com.microsoft.bmp", bytesOf(rle8), 30, 1},
        {"BMP in RLE4", "com.microsoft.bmp", bytesOf(rle4), 30, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage before = decoded(c.file);
        ASSERT_FALSE(before.isNull());
        const Outcome<TurnBytes> turned = turnStoredPixels(c.type, c.file, Turn::quarterRight());
        ASSERT_TRUE(turned) << turned.reason();
        ASSERT_EQ(c.file[c.kindAt], c.kind);
        EXPECT_EQ(turned.value()[c.kindAt], c.kind);
        EXPECT_TRUE(decoded(turned.value()) == before.transformed(QTransform().rotate(90))) << "pixels differ";
        const QImage original = QImage::fromData(c.file.data(), int(c.file.size()));
        const QImage written = QImage::fromData(turned.value().data(), int(turned.value().size()));
        EXPECT_EQ(written.format(), original.format());
        EXPECT_EQ(written.colorTable(), original.colorTable());
        // Three turns more give the picture back.
        TurnBytes again = turned.value();
        for (int turn = 0; turn < 3; ++turn)
            again = turnStoredPixels(c.type, again, Turn::quarterRight()).valueOr({});
        EXPECT_TRUE(decoded(again) == before) << "pixels differ after four turns";
    }

    // RLE that leaves pixels unset (a jump) is not turned; RLE cut short within a row is damaged.
    const std::string jump = bitmapFile(5, 3, 8, 1, colors, std::string("\5\1\0\0\0\2\1\0\4\1\0\0\5\2\0\1", 16));
    const Outcome<TurnBytes> jumped = turnStoredPixels("com.microsoft.bmp", bytesOf(jump), Turn::quarterRight());
    EXPECT_EQ(jumped.status(), status::OperationNotSupported);
    EXPECT_EQ(turnRefusalOf(jumped.failure()), TurnRefusal::RunsLeavePixelsUnset);
    EXPECT_EQ(turnStoredPixels("com.microsoft.bmp", bytesOf(rle8.substr(0, rle8.size() - 4)), Turn::quarterRight()).status(), status::NoCodec);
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
            const auto compressed = losslessturn::compressedPNGRows(rows.data(), rowBytes, height, 6, adaptive, pieceBytes);
            ASSERT_TRUE(compressed) << compressed.reason();
            const auto& parts = compressed.value();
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
        ASSERT_TRUE(turnStoredPixels(type, file, Turn::quarterRight())) << turnStoredPixels(type, file, Turn::quarterRight()).reason();
        std::size_t refused = 0;
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            const std::vector<std::uint8_t> shorter(file.begin(), file.begin() + std::ptrdiff_t(cut));
            refused += !turnStoredPixels(type, shorter, Turn::quarterRight());
        }
        EXPECT_GT(refused, file.size() / 2);
    }
}

// A picture's horizontal and vertical resolutions as its file says them (pixels a metre, or a
// unit of the file's); none when it says none.
std::optional<std::pair<double, double>> resolutionOf(const std::string& type, const TurnBytes& file)
{
    const std::uint8_t* b = file.data();
    if (type == "com.microsoft.bmp")
        return std::pair<double, double>(double(losslessturn::readLittle(b + 38, 4)), double(losslessturn::readLittle(b + 42, 4)));
    if (type == "public.png") {
        const std::string text(file.begin(), file.end());
        const std::size_t at = text.find("pHYs");
        if (at == std::string::npos)
            return std::nullopt;
        return std::pair<double, double>(double(losslessturn::readBig(b + at + 4, 4)), double(losslessturn::readBig(b + at + 8, 4)));
    }
    test::TemporaryFolder folder("vistel-turn-resolution");
    const std::string path = folder.path() + "/picture.tif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    float x = 0, y = 0;
    const bool said = tiff && TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
    if (tiff)
        TIFFClose(tiff);
    return said ? std::optional(std::pair<double, double>(x, y)) : std::nullopt;
}

// A picture of 300 by 100 dpi turned a quarter is one of 100 by 300 dpi; turned a half, the same.
TEST(LosslessTurn, ResolutionsSwapWithTheSides)
{
    const QImage picture = test::uprightPattern(12, 8).convertToFormat(QImage::Format_ARGB32);
    for (const std::string type : {"public.png", "public.tiff", "com.microsoft.bmp"}) {
        SCOPED_TRACE(type);
        const Ref<ImageDestination> destination = ImageDestination::createWithData(type);
        ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(picture),
                                          Value::dictionary({{kImagePropertyDPIWidth, 300}, {kImagePropertyDPIHeight, 100}}))
                    && destination->finalize());
        const TurnBytes file = destination->data();
        const auto stored = resolutionOf(type, file);
        ASSERT_TRUE(stored);
        ASSERT_NE(stored->first, stored->second);
        const TurnBytes quarter = turnStoredPixels(type, file, Turn::quarterLeft()).valueOr({});
        const TurnBytes half = turnStoredPixels(type, file, Turn::ofOrientation(3)).valueOr({});
        EXPECT_EQ(resolutionOf(type, quarter), std::pair(stored->second, stored->first));
        EXPECT_EQ(resolutionOf(type, half), stored);
    }
}

// A HEIF keeps its coded picture: a turn is written as a rotation, which says quarter and half
// turns (two quarter turns make the same file as one half turn) but no mirror.
TEST(LosslessTurn, AHEIFTakesQuarterAndHalfTurnsButNoMirror)
{
    std::ifstream in(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/heif/data/photo.heic", std::ios::binary);
    const TurnBytes photo {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(photo.empty());
    const auto turned = [](const TurnBytes& file, Turn turn) {
        const Outcome<HEIFTurn> made = turnHEIF(file, turn);
        if (!made)
            return TurnBytes();
        TurnBytes whole = made.value().head;
        whole.insert(whole.end(), file.begin() + std::ptrdiff_t(made.value().resume), file.end());
        return whole;
    };
    const TurnBytes half = turned(photo, Turn::quarterRight().then(Turn::quarterRight()));
    ASSERT_FALSE(half.empty());
    EXPECT_NE(half, photo);
    EXPECT_EQ(turned(turned(photo, Turn::quarterRight()), Turn::quarterRight()), half);
    EXPECT_EQ(turned(turned(photo, Turn::quarterLeft()), Turn::quarterLeft()), half);
    for (const std::uint32_t mirror : {2u, 4u, 5u, 7u}) {
        const Outcome<HEIFTurn> refused = turnHEIF(photo, Turn::ofOrientation(mirror));
        ASSERT_EQ(refused.status(), status::OperationNotSupported) << mirror;
        EXPECT_EQ(turnRefusalOf(refused.failure()), TurnRefusal::Mirror) << mirror;
    }
}

// A HEIF of one item whose associations are `transforms` ("irot" with its angle, "imir" with its
// axis, in that order), its coded picture four bytes in "mdat".
struct HEIFTransform {
    const char* type;
    std::uint8_t value;
};

TurnBytes heifBox(const char* type, const TurnBytes& payload, std::optional<std::uint8_t> version = std::nullopt)
{
    TurnBytes box(4, 0);
    box.insert(box.end(), type, type + 4);
    if (version)
        box.insert(box.end(), {*version, 0, 0, 0});
    box.insert(box.end(), payload.begin(), payload.end());
    losslessturn::writeBig(box.data(), box.size(), 4);
    return box;
}

TurnBytes heifWith(const std::vector<HEIFTransform>& transforms)
{
    const TurnBytes ftyp = heifBox("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    TurnBytes properties, associations {0, 0, 0, 1, 0, 1, std::uint8_t(transforms.size())};
    for (std::size_t i = 0; i < transforms.size(); ++i) {
        const TurnBytes property = heifBox(transforms[i].type, {transforms[i].value});
        properties.insert(properties.end(), property.begin(), property.end());
        associations.push_back(std::uint8_t(0x80 | (i + 1)));
    }
    TurnBytes iprp = heifBox("ipco", properties);
    const TurnBytes ipma = heifBox("ipma", associations, 0);
    iprp.insert(iprp.end(), ipma.begin(), ipma.end());
    iprp = heifBox("iprp", iprp);
    const auto metaWith = [&](std::uint32_t dataAt) {
        TurnBytes children = heifBox("pitm", {0, 1}, 0);
        TurnBytes location {0x44, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4};
        losslessturn::writeBig(location.data() + 10, dataAt, 4);
        const TurnBytes iloc = heifBox("iloc", location, 0);
        children.insert(children.end(), iloc.begin(), iloc.end());
        children.insert(children.end(), iprp.begin(), iprp.end());
        return heifBox("meta", children, 0);
    };
    TurnBytes file = ftyp;
    const TurnBytes meta = metaWith(std::uint32_t(ftyp.size() + metaWith(0).size() + 8));
    file.insert(file.end(), meta.begin(), meta.end());
    const TurnBytes mdat = heifBox("mdat", {1, 2, 3, 4});
    file.insert(file.end(), mdat.begin(), mdat.end());
    return file;
}

// How the item shows its coded picture: its transforms, each after the one before.
Turn shownBy(const std::vector<HEIFTransform>& transforms)
{
    static constexpr std::uint32_t kAnticlockwise[] = {1, 8, 3, 6}; // "irot" counts quarter turns anticlockwise
    Turn shown;
    for (const HEIFTransform& t : transforms)
        shown = shown.then(Turn::ofOrientation(std::string(t.type) == "irot" ? kAnticlockwise[t.value & 3]
                                                                              : t.value == 0 ? 2 : 4));
    return shown;
}

// A turn of a HEIF whose rotation comes before or after a mirror shows the picture as it was
// shown, then turned: its own rotation takes the angle that says so, the file keeping its length.
TEST(LosslessTurn, AHEIFRotationBesideAMirrorTurnsThePictureAsShown)
{
    const std::vector<std::vector<HEIFTransform>> cases = {
        {{"irot", 1}}, {{"irot", 1}, {"imir", 0}}, {{"imir", 1}, {"irot", 3}}, {{"irot", 2}, {"imir", 1}}};
    for (const auto& transforms : cases)
        for (const Turn turn : {Turn::quarterRight(), Turn::quarterLeft(), Turn::ofOrientation(3)}) {
            const Turn before = shownBy(transforms);
            SCOPED_TRACE("shown as " + std::to_string(before.orientation()) + ", turned by " + std::to_string(turn.orientation()));
            const TurnBytes file = heifWith(transforms);
            const Outcome<HEIFTurn> made = turnHEIF(file, turn);
            ASSERT_TRUE(made) << made.reason();
            TurnBytes turned = made.value().head;
            turned.insert(turned.end(), file.begin() + std::ptrdiff_t(made.value().resume), file.end());
            ASSERT_EQ(turned.size(), file.size());
            std::vector<HEIFTransform> after = transforms;
            const std::string text(turned.begin(), turned.end());
            for (HEIFTransform& t : after)
                if (std::string(t.type) == "irot")
                    t.value = turned[text.find("irot") + 4];
            EXPECT_EQ(shownBy(after), before.then(turn));
        }
}

// The transforms each item of a HEIF lists, in order: "irot <degrees anticlockwise>" ("irot
// without angle" for an empty one) and "imir", read from its "meta" box; the primary item's
// under 0. A file of another layout gives nothing.
std::map<std::uint32_t, std::vector<std::string>> heifTransforms(const std::string& file)
{
    struct Box {
        std::string type;
        std::size_t payload, end;
    };
    const auto number = [&file](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes && at + i < file.size(); ++i)
            value = value << 8 | std::uint8_t(file[at + i]);
        return value;
    };
    const auto boxesIn = [&](std::size_t at, std::size_t end) {
        std::vector<Box> boxes;
        while (at + 8 <= end) {
            const std::size_t size = number(at, 4);
            if (size < 8 || size > end - at)
                break;
            boxes.push_back({file.substr(at + 4, 4), at + 8, at + size});
            at += size;
        }
        return boxes;
    };
    const auto find = [](const std::vector<Box>& boxes, const std::string& type) {
        const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
        return found == boxes.end() ? std::optional<Box>() : std::optional<Box>(*found);
    };
    std::map<std::uint32_t, std::vector<std::string>> transforms;
    const auto meta = find(boxesIn(0, file.size()), "meta");
    if (!meta)
        return transforms;
    const std::vector<Box> children = boxesIn(meta->payload + 4, meta->end);
    const auto pitm = find(children, "pitm");
    const auto iprp = find(children, "iprp");
    if (!pitm || !iprp)
        return transforms;
    const std::uint32_t primary = number(pitm->payload + 4, file[pitm->payload] == 0 ? 2 : 4);
    const std::vector<Box> properties = boxesIn(iprp->payload, iprp->end);
    const auto ipco = find(properties, "ipco");
    if (!ipco)
        return transforms;
    const std::vector<Box> container = boxesIn(ipco->payload, ipco->end);
    for (const Box& ipma : properties) {
        if (ipma.type != "ipma")
            continue;
        const std::uint8_t version = std::uint8_t(file[ipma.payload]);
        const bool wide = number(ipma.payload + 1, 3) & 1;
        std::size_t at = ipma.payload + 8;
        for (std::uint32_t entry = number(ipma.payload + 4, 4); entry > 0 && at < ipma.end; --entry) {
            const std::uint32_t item = number(at, version < 1 ? 2 : 4);
            at += version < 1 ? 2 : 4;
            std::vector<std::string>& listed = transforms[item == primary ? 0 : item];
            for (std::uint32_t count = std::uint8_t(file[at++]) & 0x7F; count > 0; --count, at += wide ? 2 : 1) {
                const std::size_t index = number(at, wide ? 2 : 1) & (wide ? 0x7FFF : 0x7F);
                if (index < 1 || index > container.size())
                    continue;
                const Box& property = container[index - 1];
                if (property.type == "imir")
                    listed.push_back("imir");
                else if (property.type == "irot" && property.end == property.payload)
                    listed.push_back("irot without angle");
                else if (property.type == "irot")
                    listed.push_back("irot " + std::to_string((file[property.payload] & 3) * 90));
            }
        }
    }
    return transforms;
}

// A HEIF whose rotation a second picture of the file shares, or whose rotation holds no angle
// (made by scripts/make-heic-grid, tests/plugins/heif/data/make-fixtures.sh): the turn points the
// primary picture at a rotation of its own in place of the old one, so that it lists one
// rotation, of the angle turned, and every other item lists what it did.
TEST(LosslessTurn, AHEIFRotationSharedOrWithoutAngleIsReplaced)
{
    const struct {
        const char* name;
        const char* shown;  // the primary's transform
        std::size_t others; // items besides it that list a transform
        int degrees;        // its angle, anticlockwise
    } cases[] = {{"grid-turn-shared.heic", "irot 90", 1, 90}, {"grid-turn-without-angle.heic", "irot without angle", 0, 0}};
    // The transforms of the items besides the primary that list any.
    const auto others = [](std::map<std::uint32_t, std::vector<std::string>> transforms) {
        transforms.erase(0);
        std::erase_if(transforms, [](const auto& item) { return item.second.empty(); });
        return transforms;
    };
    for (const auto& c : cases)
        for (const Turn turn : {Turn::quarterRight(), Turn::quarterLeft(), Turn::ofOrientation(3)}) {
            SCOPED_TRACE(std::string(c.name) + " turned by " + std::to_string(turn.orientation()));
            std::ifstream in(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/heif/data/" + c.name, std::ios::binary);
            const std::string file {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const auto before = heifTransforms(file);
            ASSERT_EQ(before.count(0) ? before.at(0) : std::vector<std::string>(), std::vector<std::string> {c.shown});
            ASSERT_EQ(others(before).size(), c.others);

            const TurnBytes bytes(file.begin(), file.end());
            const Outcome<HEIFTurn> made = turnHEIF(bytes, turn);
            ASSERT_TRUE(made) << made.reason();
            std::string turned(made.value().head.begin(), made.value().head.end());
            turned += file.substr(made.value().resume);
            const auto after = heifTransforms(turned);
            const int degrees = (c.degrees + 90 * int(turn.quarterTurnsAnticlockwise())) % 360;
            EXPECT_EQ(after.count(0) ? after.at(0) : std::vector<std::string>(),
                      std::vector<std::string> {"irot " + std::to_string(degrees)});
            EXPECT_EQ(others(after), others(before));
        }
}

} // namespace
} // namespace vistel
