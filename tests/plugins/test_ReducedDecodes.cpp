// Reduced decodes average rows down as they are decoded: the result is the whole picture's
// decode fitted afterwards, byte for byte, for every layout the decoders know (16-bit, palette,
// grey with alpha, CMYK, interlaced, tiled, bottom-up, run-length coded, frames on a canvas).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BMPCodec.h"
#include "CodecFixtures.h"
#include "GIFCodec.h"
#include "JPEGCodec.h"
#include "LargePictures.h"
#include "PNGCodec.h"
#include "TIFFCodec.h"
#include "TestSupport.h"
#include "WebPCodec.h"

namespace vistel::codec {
namespace {

std::unique_ptr<ImageDecoder> openWithAnyCodec(const std::shared_ptr<std::vector<std::uint8_t>>& bytes)
{
    const std::unique_ptr<ImageCodec> codecs[] = { std::make_unique<PNGCodec>(), std::make_unique<TIFFCodec>(),
        std::make_unique<WebPCodec>(), std::make_unique<GIFCodec>(), std::make_unique<BMPCodec>() };
    for (const auto& codec : codecs)
        if (auto decoder = codec->open(test::encoded(bytes)))
            return decoder;
    return nullptr;
}

std::shared_ptr<std::vector<std::uint8_t>> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(bytes->size()));
    return bytes;
}

DecodeResult reducedDecode(ImageDecoder& decoder, std::uint32_t maxPixelSize)
{
    DecodeOptions options;
    options.mode = DecodeMode::ReducedImage;
    options.maxPixelSize = maxPixelSize;
    return decoder.decode(0, options);
}

// The mean absolute difference of two sample sets of the same shape.
double meanDifference(const test::Samples& a, const test::Samples& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        sum += std::abs(int(a.values[i]) - int(b.values[i]));
    return sum / double(std::max<std::size_t>(1, a.values.size()));
}

// The reduced decode against the whole decode fitted, for each page and size: same size,
// layout and colour model, and the same pixels (within a mean difference of `tolerance` where
// the library scales with a filter of its own).
void expectReducedEqualsWholeFitted(const std::string& name, const std::shared_ptr<std::vector<std::uint8_t>>& bytes,
    double tolerance = 0)
{
    auto decoder = openWithAnyCodec(bytes);
    ASSERT_TRUE(decoder) << name;
    for (std::size_t page = 0; page < decoder->pageCount(); ++page) {
        const DecodeResult whole = decoder->decode(page, DecodeOptions {});
        ASSERT_TRUE(whole.image) << name << ": " << whole.error;
        for (const std::uint32_t size : { 37u, 20u, 7u, 1u }) {
            SCOPED_TRACE(name + " page " + std::to_string(page) + " at " + std::to_string(size));
            DecodeOptions options;
            options.mode = DecodeMode::ReducedImage;
            options.maxPixelSize = size;
            const DecodeResult reduced = decoder->decode(page, options);
            ASSERT_TRUE(reduced.image) << reduced.error;
            const Ref<PlatformImage> expected = fitWithin(whole.image, size);
            const PlatformImage& ours = *reduced.image;
            ASSERT_EQ(ours.width(), expected->width());
            ASSERT_EQ(ours.height(), expected->height());
            EXPECT_EQ(ours.bitsPerComponent(), expected->bitsPerComponent());
            EXPECT_EQ(ours.bitsPerPixel(), expected->bitsPerPixel());
            EXPECT_EQ(ours.alphaInfo(), expected->alphaInfo());
            EXPECT_EQ(ours.colorSpace()->model(), expected->colorSpace()->model());
            EXPECT_EQ(ours.colorSpace()->hasICCProfile(), expected->colorSpace()->hasICCProfile());
            EXPECT_EQ(reduced.partial, whole.partial);
            if (tolerance > 0) {
                EXPECT_LE(meanDifference(test::samplesOf(ours, true), test::samplesOf(*expected, true)), tolerance);
                continue;
            }
            const std::size_t rowBytes = ours.width() * ours.bitsPerPixel() / 8;
            for (std::size_t y = 0; y < ours.height(); ++y)
                ASSERT_EQ(std::memcmp(ours.rowAddress(y), expected->rowAddress(y), rowBytes), 0) << "row " << y;
        }
    }
}

// Rows given in any order, in pieces, average to what RowReducer makes of them from the top, for
// blocks small and large (the sums' width changes with the block's size).
TEST(BlockReducer, averagesLikeTheRowReducerInAnyOrder)
{
    const struct {
        std::uint32_t sourceWidth, sourceHeight, width, height;
        std::size_t components;
    } cases[] = {
        { 301, 203, 100, 67, 4 },  // blocks of 3 x 3
        { 301, 203, 37, 25, 3 },   // 8 x 8
        { 301, 203, 1, 1, 1 },     // the whole picture in one pixel
        { 4200, 4200, 1, 1, 1 },   // a block of more than 2^32 / 255 pixels
        { 64, 48, 64, 48, 2 },     // no reduction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + " x " + std::to_string(c.sourceHeight) + " to " + std::to_string(c.width));
        const std::size_t rowSamples = std::size_t(c.sourceWidth) * c.components;
        const auto row = [&](std::uint32_t y) {
            std::vector<std::uint8_t> samples(rowSamples);
            for (std::size_t i = 0; i < rowSamples; ++i)
                samples[i] = std::uint8_t(c.sourceWidth > 1000 ? 255 - (y & 1) : (i * 7 + y * 13 + (i * y) % 11) & 0xFF);
            return samples;
        };
        RowReducer byRows(c.sourceWidth, c.sourceHeight, c.width, c.height, c.components);
        BlockReducer byBlocks(c.sourceWidth, c.sourceHeight, c.width, c.height, c.components);
        std::vector<std::uint8_t> samples, everyOther(rowSamples);
        for (std::uint32_t y = 0; y < c.sourceHeight; ++y) {
            if ((y & 1) == 0 || c.sourceWidth <= 1000)
                samples = row(y);
            byRows.addRow(samples.data());
        }
        for (std::uint32_t y = c.sourceHeight; y-- > 0;) {
            if ((y & 1) == 0 || c.sourceWidth <= 1000)
                samples = row(y);
            // The even columns, then the odd ones, as an interlaced pass gives them.
            for (int first = 0; first < 2; ++first) {
                std::size_t n = 0;
                for (std::uint32_t x = std::uint32_t(first); x < c.sourceWidth; x += 2, ++n)
                    std::memcpy(everyOther.data() + n * c.components, samples.data() + x * c.components, c.components);
                byBlocks.addPixels(y, std::uint32_t(first), 2, everyOther.data(), std::uint32_t(n));
            }
        }
        // Rows taken a band at a time, the last band short, are the same rows.
        std::vector<std::uint8_t> inBands(byBlocks.rowBytes() * byBlocks.height());
        for (std::uint32_t y = 0; y < byBlocks.height(); y += 7)
            byBlocks.finishRows(y, y + 7, inBands.data() + y * byBlocks.rowBytes());
        const std::vector<std::uint8_t> expected = byRows.finish();
        EXPECT_EQ(inBands, expected);
        EXPECT_EQ(byBlocks.finish(), expected);
    }
}

TEST(ReducedDecodes, equalTheWholePictureFitted)
{
    for (const char* fixture : { "rgb8.png", "rgba16.png", "grey.png", "palette.png", "interlaced.png", "icc.png",
             "rgb16.tif", "grey.tif", "cmyk.tif", "tiled.tif", "multipage.tif", "anim.gif", "rgb24.bmp",
             "palette4.bmp", "rle8.bmp" })
        expectReducedEqualsWholeFitted(fixture, test::readFixture(fixture));
    for (const char* fixture : { "rgb8.png", "interlaced.png", "rgb24.bmp", "palette4.bmp", "rle8.bmp", "anim.gif" }) {
        const auto whole = test::readFixture(fixture);
        expectReducedEqualsWholeFitted(std::string(fixture) + ", cut short",
            std::make_shared<std::vector<std::uint8_t>>(whole->begin(), whole->begin() + std::ptrdiff_t(whole->size() * 3 / 5)));
    }
    // The same rows stored from the top (a negative height), cut short.
    auto topDown = std::make_shared<std::vector<std::uint8_t>>(*test::readFixture("rgb24.bmp"));
    const std::int32_t height = -std::int32_t(read32(topDown->data() + 22, true));
    std::memcpy(topDown->data() + 22, &height, 4);
    expectReducedEqualsWholeFitted("rgb24.bmp top-down", topDown);
    topDown->resize(topDown->size() * 3 / 5);
    expectReducedEqualsWholeFitted("rgb24.bmp top-down, cut short", topDown);
    // libwebp scales as it decodes, with a filter of its own.
    for (const char* fixture : { "lossy.webp", "alpha.webp" })
        expectReducedEqualsWholeFitted(fixture, test::readFixture(fixture), 8);
}

// Pictures of each layout written here (and the same cut short), against their whole decode.
TEST(ReducedDecodes, everyLayoutEqualsTheWholePictureFitted)
{
    constexpr std::uint32_t width = 300, height = 190;
    using Layout = test::LargeTIFFLayout;
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
        bool opensCutShort = true; // not TIFF (written with its directory last) nor an animation
    };
    const auto tiff = [](Layout layout) {
        return [layout](const std::string& path) { return test::writeLargeTIFF(path, width, height, layout); };
    };
    const auto tiffCase = [&](const char* name, Layout layout) {
        return Case { name, tiff(layout), false };
    };
    const auto png = [](int colorType, int bitDepth, bool interlaced) {
        return [=](const std::string& path) {
            return test::writeLargePNG(path, width, height, colorType, bitDepth, interlaced);
        };
    };
    const Case cases[] = {
        { "PNG RGB", png(PNG_COLOR_TYPE_RGB, 8, false) },
        { "PNG grey and alpha 16-bit, interlaced", png(PNG_COLOR_TYPE_GRAY_ALPHA, 16, true) },
        { "PNG palette with alpha, interlaced", png(PNG_COLOR_TYPE_PALETTE, 8, true) },
        tiffCase("TIFF RGB 16-bit with alpha", { PHOTOMETRIC_RGB, 4, 16, false, true }),
        tiffCase("TIFF RGB tiled", { PHOTOMETRIC_RGB, 3, 8, true }),
        tiffCase("TIFF grey 16-bit tiled", { PHOTOMETRIC_MINISBLACK, 1, 16, true }),
        tiffCase("TIFF white is zero", { PHOTOMETRIC_MINISWHITE, 1, 8, false }),
        tiffCase("TIFF CMYK", { PHOTOMETRIC_SEPARATED, 4, 8, false }),
        tiffCase("TIFF palette", { PHOTOMETRIC_PALETTE, 1, 8, false }),
        tiffCase("TIFF palette tiled", { PHOTOMETRIC_PALETTE, 1, 8, true }),
        tiffCase("TIFF JPEG YCbCr", { PHOTOMETRIC_YCBCR, 3, 8, false }),
        tiffCase("TIFF JPEG YCbCr tiled", { PHOTOMETRIC_YCBCR, 3, 8, true }),
        tiffCase("TIFF RGB with alpha in separate planes", { PHOTOMETRIC_RGB, 4, 8, false, true, true }),
        tiffCase("TIFF RGB in separate planes, tiled", { PHOTOMETRIC_RGB, 3, 8, true, false, true }),
        tiffCase("TIFF YCbCr subsampled", { PHOTOMETRIC_YCBCR, 3, 8, false, false, false, true }),
        { "GIF", [](const std::string& path) { return test::writeLargeGIF(path, width, height, false); } },
        { "GIF interlaced", [](const std::string& path) { return test::writeLargeGIF(path, width, height, true); } },
        { "BMP run-length coded", [](const std::string& path) { return test::writeLargeRLE8BMP(path, width, height); } },
        { "WebP frame on a larger canvas",
            [](const std::string& path) { return test::writeWebPFrameOnCanvas(path, width, height, 160, 100, 40, 30); },
            false },
    };
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/picture";
    for (const Case& c : cases) {
        ASSERT_TRUE(c.write(path)) << c.name;
        const auto bytes = readFile(path);
        const std::vector<std::uint8_t>& whole = *bytes;
        expectReducedEqualsWholeFitted(c.name, bytes);
        if (!c.opensCutShort)
            continue;
        // Cut short: the rows the data holds, the rest as the whole decode leaves them.
        expectReducedEqualsWholeFitted(std::string(c.name) + ", cut short",
            std::make_shared<std::vector<std::uint8_t>>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 5)));
    }
}

// A reduced decode holds one tile at a time: a file whose one tile is the whole picture (as a
// hostile one can say) is refused for it rather than held whole.
TEST(ReducedDecodes, tilesTooLargeToHoldAreRefused)
{
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/one-tile.tif";
    test::LargeTIFFLayout layout { PHOTOMETRIC_RGB, 3, 8, true };
    layout.tileSide = 4800; // 66 MiB of samples
    ASSERT_TRUE(test::writeLargeTIFF(path, 4800, 4800, layout));
    auto decoder = TIFFCodec().open(test::encoded(readFile(path)));
    ASSERT_TRUE(decoder);
    const DecodeResult r = reducedDecode(*decoder, 256);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.error, "tiles too large for a reduced decode: 4800 x 4800 pixels");
}

// libwebp holds a lossless picture whole whatever size is asked for: one that claims more than
// a reduced decode may hold is refused for it before anything is decoded.
TEST(ReducedDecodes, losslessWebPTooLargeToHoldIsRefused)
{
    std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 16, 16, 16 * 4, &encoded);
    ASSERT_GT(size, 30u);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(encoded, encoded + size);
    WebPFree(encoded);
    // The VP8L header after its signature byte: 14 bits of width - 1, 14 of height - 1.
    ASSERT_EQ(std::memcmp(bytes->data() + 12, "VP8L", 4), 0);
    std::uint32_t header = read32(bytes->data() + 21, true);
    header = (header & ~0x0FFFFFFFu) | 8191u | 8191u << 14;
    for (int i = 0; i < 4; ++i)
        (*bytes)[21 + std::size_t(i)] = std::uint8_t(header >> (8 * i));
    auto decoder = WebPCodec().open(test::encoded(bytes));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->page(0)->width, 8192u);
    const DecodeResult r = reducedDecode(*decoder, 256);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.error, "too large for a reduced decode: 8192 x 8192 pixels held whole by the WebP decoder");
}

// A large picture of every layout the decoders read row by row (or tile by tile) is reduced
// without ever being held whole: the decoding child grows by a small part of the picture.
TEST(ReducedDecodes, largePicturesAreNeverHeldWhole)
{
    const std::uint32_t side = test::scaled(4096u, 16384u);
    constexpr long kGrowthLimitKB = 16 * 1024;
    struct Case {
        const char* name;
        std::size_t bytesPerPixel; // of a whole decode
        std::function<bool(const std::string&)> write;
        std::uint32_t side = 0; // 0: the side above
    };
    // libwebp encodes from a whole picture, and up to 16383 pixels a side.
    const std::uint32_t webpSide = std::min(side, 4096u);
    const Case cases[] = {
        { "PNG RGB", 3, [&](const std::string& p) { return test::writeLargePNG(p, side, side, PNG_COLOR_TYPE_RGB, 8, false); } },
        { "PNG RGBA 16-bit interlaced", 8,
            [&](const std::string& p) { return test::writeLargePNG(p, side, side, PNG_COLOR_TYPE_RGBA, 16, true); } },
        { "PNG palette with alpha, interlaced", 4,
            [&](const std::string& p) { return test::writeLargePNG(p, side, side, PNG_COLOR_TYPE_PALETTE, 8, true); } },
        { "PNG grey and alpha 16-bit", 4,
            [&](const std::string& p) { return test::writeLargePNG(p, side, side, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false); } },
        { "TIFF RGB 16-bit", 6, [&](const std::string& p) { return test::writeLargeTIFF(p, side, side, { PHOTOMETRIC_RGB, 3, 16 }); } },
        { "TIFF CMYK tiled", 4,
            [&](const std::string& p) { return test::writeLargeTIFF(p, side, side, { PHOTOMETRIC_SEPARATED, 4, 8, true }); } },
        { "TIFF palette", 4, [&](const std::string& p) { return test::writeLargeTIFF(p, side, side, { PHOTOMETRIC_PALETTE, 1, 8 }); } },
        { "TIFF JPEG YCbCr tiled", 4,
            [&](const std::string& p) { return test::writeLargeTIFF(p, side, side, { PHOTOMETRIC_YCBCR, 3, 8, true }); } },
        { "TIFF RGB with alpha in separate planes", 4, [&](const std::string& p) {
             return test::writeLargeTIFF(p, side, side, { PHOTOMETRIC_RGB, 4, 8, false, true, true });
         } },
        { "GIF interlaced", 4, [&](const std::string& p) { return test::writeLargeGIF(p, side, side, true); } },
        { "BMP run-length coded", 4, [&](const std::string& p) { return test::writeLargeRLE8BMP(p, side, side); } },
        { "WebP", 3, [&](const std::string& p) { return test::writeLargeWebP(p, webpSide, webpSide); }, webpSide },
    };
    test::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path() + "/large";
        ASSERT_TRUE(c.write(path));
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        const auto growth = test::residentGrowthInChild(
            [&] {
                bytes = readFile(path);
                return std::string();
            },
            [&] {
                auto decoder = openWithAnyCodec(bytes);
                if (!decoder)
                    return std::string("not opened");
                decoder->page(0);
                const DecodeResult r = reducedDecode(*decoder, 256);
                if (!r.image)
                    return "failed: " + r.error;
                return std::to_string(r.image->width()) + " x " + std::to_string(r.image->height());
            });
        if (!growth)
            VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
        const std::uint32_t caseSide = c.side ? c.side : side;
        const long wholeKB = long(std::uint64_t(caseSide) * caseSide * c.bytesPerPixel / 1024);
        std::printf("%-40s %u x %u (%6zu KB file, %7ld KB whole): grew %6ld KB, decoded %s\n", c.name, caseSide, caseSide,
            std::size_t(std::filesystem::file_size(path) / 1024), wholeKB, growth->growthKB, growth->note.c_str());
        EXPECT_EQ(growth->note, "256 x 256");
        EXPECT_LT(growth->growthKB, kGrowthLimitKB);
        std::remove(path.c_str());
    }
}

// A small file whose header says 16384 x 16384: reducing it takes at most 256 MB, whatever the
// decoder would keep of the whole picture. A progressive JPEG keeps every coefficient of the
// picture (3 bytes a pixel in 4:2:0, 768 MB here): its reduced decode is refused.
TEST(ReducedDecodes, aHostileHeaderTakesAtMost256MB)
{
    constexpr long kBoundKB = 256 * 1024;
    constexpr std::uint16_t kSide = 16384;
    // The fixture with its frame header's size set to kSide x kSide.
    const auto jpegSaying = [](const char* fixture, std::uint8_t frameMarker) {
        auto bytes = test::readFixture(fixture);
        for (std::size_t i = 0; i + 9 < bytes->size(); ++i)
            if ((*bytes)[i] == 0xFF && (*bytes)[i + 1] == frameMarker) {
                for (std::size_t at : { i + 5, i + 7 }) {
                    (*bytes)[at] = std::uint8_t(kSide >> 8);
                    (*bytes)[at + 1] = std::uint8_t(kSide & 0xFF);
                }
                break;
            }
        return bytes;
    };
    struct Case {
        const char* name;
        std::shared_ptr<std::vector<std::uint8_t>> bytes;
        const char* failure; // the start of the failure, or empty when it decodes (partly)
    } cases[] = {
        { "progressive JPEG", jpegSaying("progressive.jpg", 0xC2), "too large for a reduced decode: 16384 x 16384 pixels" },
        { "baseline JPEG", jpegSaying("baseline.jpg", 0xC0), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto growth = test::residentGrowthInChild([] { return std::string(); },
            [&] {
                const JPEGCodec codec;
                auto decoder = codec.open(test::encoded(c.bytes));
                if (!decoder)
                    return std::string("not opened");
                const DecodeResult r = reducedDecode(*decoder, 256);
                return r.image ? std::to_string(r.image->width()) + " x " + std::to_string(r.image->height()) : r.error;
            });
        if (!growth)
            VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
        std::printf("%-20s %5zu bytes saying %u x %u: grew %6ld KB, %s\n", c.name, c.bytes->size(), kSide, kSide,
            growth->growthKB, growth->note.c_str());
        EXPECT_LT(growth->growthKB, kBoundKB);
        if (*c.failure)
            EXPECT_EQ(growth->note.rfind(c.failure, 0), 0u) << growth->note;
        else
            EXPECT_EQ(growth->note, "256 x 256");
    }
}

} // namespace
} // namespace vistel::codec
