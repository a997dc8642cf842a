/*
 * Checks how PlatformImage turns a described pixel buffer (size, bits per component and pixel, row
 * stride, bitmapInfo flags, colour space) into a QImage and back. A table of layouts drives the
 * round trip: some are wrapped so the QImage reads the image's own bytes, the rest are converted
 * and compared with expected colours within a tolerance. Further tests cover a QImage outliving
 * its source, layouts that need converting, descriptions refused at creation, colour spaces taken
 * from QImages and ICC profiles, profiles built with lcms2 up to a size bound, and conversion from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <QColorSpace>
#include <functional>
#include <thread>

#include "Bitmap8Cases.h"
#include "Platform/Imaging/PlatformImage.h"

using namespace vistel;

namespace {

// Six pixels in two rows of three; kColors and every non-empty expected list hold exactly kWidth *
// kHeight entries in row order.
constexpr int kWidth = 3, kHeight = 2;

struct RGBA {
    int r, g, b, a;
};

// The logical pixels every RGB layout below encodes (unpremultiplied).
const RGBA kColors[kWidth * kHeight] = {
    {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}, {128, 128, 128, 64}, {255, 255, 255, 255}};

// Scales a component by alpha, rounding to nearest: c = 255, a = 128 gives (32640 + 127) / 255 =
// 128; c = 128, a = 64 gives 8319 / 255 = 32.
std::uint8_t premultiply(int c, int a)
{
    return std::uint8_t((c * a + 127) / 255);
}

// sRGB primaries and white with a linear tone curve: grey 128 is linear 0.502, sRGB 188.
std::vector<std::uint8_t> linearRGBProfile()
{
    cmsCIExyY white;
    // White from a 6504 K colour temperature, used with the sRGB primaries below.
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // cmsCreateRGBProfile has written the curve into the profile by now, so the one curve shared
    // by all three channels is freed here.
    cmsFreeToneCurve(linear);
    return test::savedProfile(profile);
}

struct Layout {
    const char* name;
    std::size_t bitsPerComponent, bitsPerPixel;
    std::uint32_t bitmapInfo;
    std::function<Ref<PlatformColorSpace>()> space;
    std::function<std::vector<std::uint8_t>()> pixels; // tightly packed rows
    std::vector<RGBA> expected;                         // what the QImage shows
    // zeroCopy: the QImage must read the image's own bytes; tolerance: the allowed per-channel
    // difference when colours are compared.
    bool zeroCopy;
    int tolerance;
};

std::vector<Layout> layouts()
{
    const std::vector<int> grey = {0, 64, 128, 192, 255, 17};
    const std::vector<int> grey16 = {0, 1000, 32768, 50000, 65535, 12345};
    std::vector<Layout> list;
    list.push_back({"grey 8", 8, 8, kImageAlphaNone, PlatformColorSpace::createDeviceGray,
        [grey] { return std::vector<std::uint8_t>(grey.begin(), grey.end()); },
        {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, {192, 192, 192, 255}, {255, 255, 255, 255}, {17, 17, 17, 255}},
        true, 0});
    // ByteOrder16Little stores each 16-bit sample low byte first, so 1000 is written as 0xE8,
    // 0x03.
    list.push_back({"grey 16", 16, 16, kImageAlphaNone | kImageBitmapByteOrder16Little, PlatformColorSpace::createDeviceGray,
        [grey16] {
            std::vector<std::uint8_t> bytes;
            for (int v : grey16)
                bytes.push_back(std::uint8_t(v)), bytes.push_back(std::uint8_t(v >> 8));
            return bytes;
        },
        {}, true, 0});
    // Without alpha every expected pixel is opaque; with premultiplied loss a pixel of alpha 0 can
    // only come back as 0, 0, 0, 0, since multiplying by zero erased its colour.
    auto rgbExpected = [](bool alpha, bool premultipliedLoss) {
        std::vector<RGBA> out;
        for (const auto& c : kColors)
            out.push_back(alpha ? (premultipliedLoss && c.a == 0 ? RGBA {0, 0, 0, 0} : c) : RGBA {c.r, c.g, c.b, 255});
        return out;
    };
    list.push_back({"RGB", 8, 24, kImageAlphaNone, PlatformColorSpace::createDeviceRGB,
        [] {
            std::vector<std::uint8_t> bytes;
            for (const auto& c : kColors)
                bytes.insert(bytes.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
            return bytes;
        },
        rgbExpected(false, false), true, 0});
    list.push_back({"RGBX", 8, 32, kImageAlphaNoneSkipLast, PlatformColorSpace::createDeviceRGB,
        [] {
            std::vector<std::uint8_t> bytes;
            for (const auto& c : kColors)
                bytes.insert(bytes.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), 0xFF});
            return bytes;
        },
        rgbExpected(false, false), true, 0});
    // Tolerance 2 covers rounding when premultiplied components are divided back by alpha: 32 at
    // alpha 64 gives 127.5 again, not 128.
    list.push_back({"premultiplied alpha first", 8, 32, kImageAlphaPremultipliedFirst | kImageBitmapByteOrder32Little,
        PlatformColorSpace::createDeviceRGB,
        [] {
            std::vector<std::uint8_t> bytes; // B, G, R, A in memory
            for (const auto& c : kColors)
                bytes.insert(bytes.end(), {premultiply(c.b, c.a), premultiply(c.g, c.a), premultiply(c.r, c.a), std::uint8_t(c.a)});
            return bytes;
        },
        rgbExpected(true, true), true, 2});
    list.push_back({"premultiplied alpha last", 8, 32, kImageAlphaPremultipliedLast, PlatformColorSpace::createDeviceRGB,
        [] {
            std::vector<std::uint8_t> bytes;
            for (const auto& c : kColors)
                bytes.insert(bytes.end(), {premultiply(c.r, c.a), premultiply(c.g, c.a), premultiply(c.b, c.a), std::uint8_t(c.a)});
            return bytes;
        },
        rgbExpected(true, true), true, 2});
    list.push_back({"CMYK", 8, 32, kImageAlphaNone, PlatformColorSpace::createDeviceCMYK,
        [] {
            // C, M, Y, K per pixel: no ink, full black, then cyan, magenta and yellow alone, then
            // K = 128; they show as white, black, the three complements and mid grey, so the
            // picture is converted, within 3.
            return std::vector<std::uint8_t> {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 128};
        },
        {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {127, 127, 127, 255}},
        false, 3});
    // Through the linear profile, stored grey 128 (linear 0.502) shows as sRGB 188 and stored 64
    // (linear 0.251) as 137.
    list.push_back({"ICC-tagged RGB", 8, 24, kImageAlphaNone,
        [] { return PlatformColorSpace::createWithICCProfile(linearRGBProfile()); },
        [] { return std::vector<std::uint8_t> {0, 0, 0, 255, 255, 255, 128, 128, 128, 255, 0, 0, 64, 64, 64, 0, 0, 255}; },
        {{0, 0, 0, 255}, {255, 255, 255, 255}, {188, 188, 188, 255}, {255, 0, 0, 255}, {137, 137, 137, 255}, {0, 0, 255, 255}},
        false, 2});
    return list;
}

void expectNear(const QColor& actual, const RGBA& expected, int tolerance, const std::string& where)
{
    EXPECT_NEAR(actual.alpha(), expected.a, tolerance) << where;
    if (expected.a == 0)
        return; // colour under full transparency is not kept by premultiplied layouts
    EXPECT_NEAR(actual.red(), expected.r, tolerance) << where;
    EXPECT_NEAR(actual.green(), expected.g, tolerance) << where;
    EXPECT_NEAR(actual.blue(), expected.b, tolerance) << where;
}

} // namespace

TEST(PlatformImage, PixelLayoutsConvertToQImageAndBack)
{
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const auto pixels = layout.pixels();
        // Rows are tightly packed, so the stride is the buffer size over the row count: RGB gives
        // 18 / 2 = 9 bytes, three pixels of three.
        const std::size_t bytesPerRow = pixels.size() / kHeight;
        auto image = PlatformImage::create(kWidth, kHeight, layout.bitsPerComponent, layout.bitsPerPixel, bytesPerRow,
            layout.bitmapInfo, layout.space(), pixels);
        ASSERT_TRUE(image);
        const QImage qimage = image->toQImage();
        ASSERT_FALSE(qimage.isNull());
        EXPECT_EQ(qimage.size(), QSize(kWidth, kHeight));
        // Wrapped layouts must hand Qt the image's own buffer; converted ones must not.
        EXPECT_EQ(qimage.constBits() == image->bytes(), layout.zeroCopy);

        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::string where = std::to_string(x) + "," + std::to_string(y);
                if (layout.expected.empty()) { // 16-bit grey: exact 16-bit samples
                    // Rebuilds the little-endian sample from its two bytes and compares it with
                    // the QImage's 16-bit red, which equals the sample for grey.
                    const int value = pixels[std::size_t(y * kWidth + x) * 2] | (pixels[std::size_t(y * kWidth + x) * 2 + 1] << 8);
                    EXPECT_EQ(qimage.pixelColor(x, y).rgba64().red(), value) << where;
                    continue;
                }
                expectNear(qimage.pixelColor(x, y), layout.expected[std::size_t(y * kWidth + x)], layout.tolerance, where);
            }
        }

        auto back = PlatformImage::fromQImage(qimage);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width(), std::size_t(kWidth));
        EXPECT_EQ(back->height(), std::size_t(kHeight));
        if (layout.zeroCopy) {
            // Same layout, same bytes, same memory.
            EXPECT_EQ(back->bitsPerPixel(), layout.bitsPerPixel);
            // Wrapped there and back, the image must reuse the very same buffer, not a copy.
            EXPECT_EQ(back->bytes(), image->bytes());
            EXPECT_EQ(back->colorSpace()->model(), image->colorSpace()->model());
            continue;
        }
        // Converted pictures come back as sRGB pixels equal to what was shown.
        const QImage again = back->toQImage();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                EXPECT_EQ(again.pixel(x, y), qimage.pixel(x, y));
    }
}

TEST(PlatformImage, QImageKeepsThePixelsAliveAfterTheImageIsDropped)
{
    QImage qimage;
    {
        auto image = PlatformImage::create(2, 1, 8, 24, 6, kImageAlphaNone, PlatformColorSpace::createDeviceRGB(),
            {1, 2, 3, 4, 5, 6});
        // The PlatformImage is destroyed at the end of this block while qimage still refers to its
        // bytes.
        qimage = image->toQImage();
    }
    // Pixel (1, 0) is bytes 4, 5, 6, read after the image is gone.
    EXPECT_EQ(qimage.pixel(1, 0), qRgb(4, 5, 6));
    qimage.setPixel(0, 0, qRgb(9, 9, 9)); // detaches: the shared buffer is never written
    EXPECT_EQ(qimage.pixel(0, 0), qRgb(9, 9, 9));
}

TEST(PlatformImage, PaddingThatIsNotOpaqueIsNotHandedToQtAsIs)
{
    // Decoders may leave zero in the padding byte; Qt's RGBX and RGB32 formats would read it as
    // alpha when drawing, so such pictures are converted instead of wrapped.
    auto padded = PlatformImage::create(1, 1, 8, 32, 4, kImageAlphaNoneSkipLast, PlatformColorSpace::createDeviceRGB(), {10, 20, 30, 0});
    const QImage shown = padded->toQImage();
    // A different buffer shows the picture was converted rather than wrapped.
    EXPECT_NE(shown.constBits(), padded->bytes());
    EXPECT_FALSE(shown.hasAlphaChannel());
    EXPECT_EQ(shown.pixel(0, 0), qRgb(10, 20, 30));
}

TEST(PlatformImage, ConvertedLayoutsReadRight)
{
    // 16-bit big-endian RGB (the default byte order), alpha first in memory order, and Lab.
    auto rgb16 = PlatformImage::create(1, 1, 16, 48, 6, kImageAlphaNone, PlatformColorSpace::createDeviceRGB(),
        {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x10});
    ASSERT_TRUE(rgb16);
    // Big-endian samples 0xFFFF, 0x8000 and 0x0010 keep their high bytes: 255, 128, 0.
    EXPECT_EQ(rgb16->toQImage().pixel(0, 0), qRgb(255, 128, 0));

    auto argb = PlatformImage::create(1, 1, 8, 32, 4, kImageAlphaFirst, PlatformColorSpace::createDeviceRGB(), {128, 10, 20, 30});
    ASSERT_TRUE(argb);
    // Alpha first and not premultiplied: 128 leads, and the colour bytes 10, 20, 30 come back
    // unchanged.
    EXPECT_EQ(argb->toQImage().pixelColor(0, 0), QColor(10, 20, 30, 128));

    auto lab = PlatformImage::create(2, 1, 8, 24, 6, kImageAlphaNone, PlatformColorSpace::createLab(),
        {255, 128, 128, 0, 128, 128});
    ASSERT_TRUE(lab);
    const QImage shown = lab->toQImage();
    // An 8-bit L of 255 is lightness 100 and a, b of 128 are neutral, giving white; an L of 0 with
    // neutral a, b gives black.
    expectNear(shown.pixelColor(0, 0), {255, 255, 255, 255}, 2, "Lab white");
    expectNear(shown.pixelColor(1, 0), {0, 0, 0, 255}, 2, "Lab black");
}

TEST(PlatformImage, InconsistentDescriptionsAreRefused)
{
    struct Case {
        const char* name;
        std::size_t width, height, bpc, bpp, bytesPerRow;
        std::uint32_t info;
        std::size_t bufferSize;
    };
    // Each case breaks one rule: 8-bit RGB without alpha needs 24 bits per pixel, 4 RGB pixels
    // need a 12-byte row, 3 rows of 6 bytes need 18, and a width of 2^62 times 3 bytes overflows
    // size_t.
    const Case cases[] = {
        {"zero width", 0, 1, 8, 24, 0, kImageAlphaNone, 16},
        {"odd depth", 1, 1, 5, 15, 2, kImageAlphaNone, 16},
        {"bits per pixel do not match", 1, 1, 8, 32, 4, kImageAlphaNone, 16},
        {"row too short", 4, 1, 8, 24, 11, kImageAlphaNone, 16},
        {"buffer too small", 2, 3, 8, 24, 6, kImageAlphaNone, 17},
        {"float components", 1, 1, 8, 32, 4, kImageAlphaLast | kImageBitmapFloatComponents, 16},
        {"16-bit order on 8-bit pixels", 1, 1, 8, 32, 4, kImageAlphaLast | kImageBitmapByteOrder16Little, 16},
        {"alpha only", 1, 1, 8, 32, 4, kImageAlphaOnly, 16},
        {"size overflows", std::size_t(1) << 62, 4, 8, 24, 3, kImageAlphaNone, 16},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(PlatformImage::create(c.width, c.height, c.bpc, c.bpp, c.bytesPerRow, c.info,
            PlatformColorSpace::createDeviceRGB(), std::vector<std::uint8_t>(c.bufferSize)))
            << c.name;
    // A null colour space is refused even with a consistent description.
    EXPECT_FALSE(PlatformImage::create(1, 1, 8, 24, 3, kImageAlphaNone, nullptr, {1, 2, 3}));
}

TEST(PlatformImage, FromQImageKeepsTheColourSpaceAndConvertsOtherFormats)
{
    QImage indexed(2, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
    indexed.fill(1);
    auto fromIndexed = PlatformImage::fromQImage(indexed);
    ASSERT_TRUE(fromIndexed);
    // An indexed picture has no layout of its own, so it comes back at 32 bits per pixel with its
    // palette entry resolved.
    EXPECT_EQ(fromIndexed->bitsPerPixel(), 32u);
    EXPECT_EQ(fromIndexed->toQImage().pixel(1, 1), qRgb(200, 100, 50));

    QImage p3(2, 2, QImage::Format_RGB32);
    p3.fill(qRgb(0, 255, 0));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    auto tagged = PlatformImage::fromQImage(p3);
    ASSERT_TRUE(tagged);
    // The Display P3 tag survives as an ICC profile on an RGB colour space.
    ASSERT_TRUE(tagged->colorSpace()->hasICCProfile());
    EXPECT_EQ(tagged->colorSpace()->model(), PlatformColorSpace::Model::RGB);
    // P3 green lies outside sRGB: shown, it is clipped to full sRGB green, not left as it was.
    const QColor shown = tagged->toQImage().pixelColor(0, 0);
    EXPECT_LE(shown.red(), 10);
    EXPECT_GE(shown.green(), 250);

    // A null QImage gives no image.
    EXPECT_FALSE(PlatformImage::fromQImage(QImage()));
}

TEST(PlatformImage, ColourSpacesFromProfiles)
{
    auto cmyk = PlatformColorSpace::createWithICCProfile(PlatformColorSpace::genericCMYKProfile());
    ASSERT_TRUE(cmyk);
    EXPECT_EQ(cmyk->model(), PlatformColorSpace::Model::CMYK);
    EXPECT_EQ(cmyk->profileName(), "Generic CMYK");
    EXPECT_EQ(cmyk->fourCharModel(), 0x434D594Bu);
    EXPECT_EQ(PlatformColorSpace::createDeviceGray()->fourCharModel(), 0x47524559u);
    EXPECT_STREQ(PlatformColorSpace::createLab()->colorModelName(), "Lab");
    // Four bytes that are no profile, and no bytes at all, give no colour space.
    EXPECT_FALSE(PlatformColorSpace::createWithICCProfile({1, 2, 3, 4}));
    EXPECT_FALSE(PlatformColorSpace::createWithICCProfile({}));

    // A CMYK picture tagged with a profile shows through it like an untagged one with the
    // generic profile.
    auto tagged = PlatformImage::create(1, 1, 8, 32, 4, kImageAlphaNone, cmyk, {255, 0, 0, 0});
    // C = 255 with no other ink shows as cyan, 0, 255, 255, within 3.
    expectNear(tagged->toQImage().pixelColor(0, 0), {0, 255, 255, 255}, 3, "tagged cyan");
}

// A press-like CMYK profile of about 1.6 MB: three 17-point CMYK-to-Lab tables and three
// 33-point Lab-to-CMYK ones, each sampling the same ink model.
std::vector<std::uint8_t> largePressProfile()
{
    // An empty profile filled in by hand: version 4.3, output class, CMYK data with Lab as
    // connection space.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    // Builds a pipeline of identity curves, a 16-bit colour table sampled from the given function
    // at points per input, then identity curves again.
    const auto table = [](int inputs, int outputs, int points, cmsSAMPLER16 sampler) {
        cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
        cmsStage* clut = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points), cmsUInt32Number(inputs), cmsUInt32Number(outputs), nullptr);
        cmsStageSampleCLut16bit(clut, sampler, nullptr, 0);
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), nullptr));
        cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(outputs), nullptr));
        return pipeline;
    };
    // L from the ink's darkness, a and b from cyan against magenta and yellow.
    const cmsSAMPLER16 toLab = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        // No ink gives L 100 with a = b = 0, paper white; k = 1 gives L 0 whatever the other inks;
        // equal c, m and y leave a and b at 0.
        cmsCIELab lab {100.0 * (1 - k) * (1 - (c + m + y) / 3), 80.0 * (m - c), 80.0 * (y - (c + m) / 2)};
        cmsFloat2LabEncoded(out, &lab);
        return 1;
    };
    const cmsSAMPLER16 fromLab = [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        // The reverse direction puts the inverse of encoded L into all three colour inks and uses
        // no black; a and b are ignored.
        out[0] = out[1] = out[2] = cmsUInt16Number(65535 - in[0]);
        out[3] = 0;
        return 1;
    };
    // The same table goes into the tags of all three rendering intents; each samples 17^4 = 83,521
    // points with three outputs.
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) {
        cmsPipeline* pipeline = table(4, 3, 17, toLab);
        cmsWriteTag(profile, tag, pipeline);
        cmsPipelineFree(pipeline);
    }
    // The reverse tables sample 33^3 = 35,937 points with four outputs each.
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) {
        cmsPipeline* pipeline = table(3, 4, 33, fromLab);
        cmsWriteTag(profile, tag, pipeline);
        cmsPipelineFree(pipeline);
    }
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Large Press");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    // The media white point is D50, the white of the connection space.
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return test::savedProfile(profile);
}

// Profiles are outside input: one above 4 MB is not used, and what the colour library may
// allocate for one is bounded (the hostile cases are in the codecs' tests), with room for the
// largest ordinary ones.
TEST(PlatformImage, ProfilesAreUsedUpToTheirBounds)
{
    const std::vector<std::uint8_t> press = largePressProfile();
    // Large enough to stand for the largest ordinary profiles, yet below the 4 MB bound.
    ASSERT_GT(press.size(), 1500000u);
    auto space = PlatformColorSpace::createWithICCProfile(press);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->model(), PlatformColorSpace::Model::CMYK);
    EXPECT_EQ(space->profileName(), "Large Press");
    // Rows of 8 bytes hold two CMYK pixels: no ink, then K = 255 alone.
    auto image = PlatformImage::create(2, 1, 8, 32, 8, kImageAlphaNone, space, {0, 0, 0, 0, 0, 0, 0, 255});
    expectNear(image->toQImage().pixelColor(0, 0), {255, 255, 255, 255}, 8, "paper");
    expectNear(image->toQImage().pixelColor(1, 0), {0, 0, 0, 255}, 8, "black ink");

    // The sRGB profile padded past 4 MB (its header says the padded size) is too large to use.
    std::vector<std::uint8_t> padded = test::savedProfile(cmsCreate_sRGBProfile());
    ASSERT_TRUE(PlatformColorSpace::createWithICCProfile(padded));
    // 4 MB + 1 = 4,194,305 bytes, with zeros after the profile.
    padded.resize((std::size_t(4) << 20) + 1, 0);
    const std::uint32_t size = std::uint32_t(padded.size());
    // An ICC header starts with the profile's size as a big-endian 32-bit number, so the header
    // now claims the padded size.
    for (int i = 0; i < 4; ++i)
        padded[std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
    // The same profile, only made larger than 4 MB, is refused.
    EXPECT_FALSE(PlatformColorSpace::createWithICCProfile(padded));
}

TEST(PlatformImage, ReadsFromSeveralThreadsAtOnce)
{
    // A 64 x 64 CMYK picture with every byte 40 and rows of 64 * 4 = 256 bytes.
    auto image = PlatformImage::create(64, 64, 8, 32, 256, kImageAlphaNone, PlatformColorSpace::createDeviceCMYK(),
        std::vector<std::uint8_t>(64 * 64 * 4, 40));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own slot and no reallocation
    // can race them.
    std::vector<QRgb> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { seen[std::size_t(i)] = image->toQImage().pixel(31, 31); });
    for (auto& thread : threads)
        thread.join();
    // All four conversions must agree on the same pixel.
    for (QRgb value : seen)
        EXPECT_EQ(value, seen.front());
}
