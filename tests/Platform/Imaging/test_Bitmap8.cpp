// The eight-bit pixels the encoders and the screen get from every picture layout, against what
// they were before the conversion worked a row at a time (data/bitmap8-expected.txt): grey and
// RGB samples pass through exactly; colour conversions (ICC-tagged, CMYK, Lab, grey to RGB)
// stay within a step or two of the old ones.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <QImage>

#include "Bitmap8Cases.h"

using namespace vistel;

namespace {

struct Expected {
    std::size_t width = 0, height = 0;
    int channels = 0;
    bool hasProfile = false;
    std::vector<std::uint8_t> pixels;
};

// "name purpose" -> what it gave.
std::map<std::string, Expected> readExpected()
{
    std::map<std::string, Expected> table;
    std::ifstream in(std::string(VISTEL_TEST_DATA_DIR) + "/bitmap8-expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream header(line);
        std::string name, purpose;
        Expected e;
        int profile = 0;
        header >> name >> purpose >> e.width >> e.height >> e.channels >> profile;
        e.hasProfile = profile != 0;
        std::string hex;
        std::getline(in, hex);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            e.pixels.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        table[name + " " + purpose] = std::move(e);
    }
    return table;
}

// Grey and RGB without a conversion are exact. lcms2's transforms of 8-bit samples round up to
// three steps differently in deep shadows from the 16-bit ones the old conversion used (nearer
// to its floating-point result: within one step). Drawn, premultiplied rows with a gap after
// them are now unpremultiplied by us rather than by Qt, which rounds a step differently.
int toleranceFor(bool converted, bool premultipliedDrawn = false)
{
    return converted ? 3 : premultipliedDrawn ? 1 : 0;
}

bool isConverted(const PlatformImage& image, bool keepColorSpace)
{
    const auto model = image.colorSpace()->model();
    if (model != PlatformColorSpace::Model::RGB && model != PlatformColorSpace::Model::Monochrome)
        return true;
    if (!image.colorSpace()->hasICCProfile())
        return false;
    return !keepColorSpace || (model == PlatformColorSpace::Model::Monochrome && image.hasAlpha());
}

void expectPixels(const std::vector<std::uint8_t>& actual, const Expected& expected, int channels, int tolerance,
    const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.pixels.size()) << what;
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Colour under full transparency is no colour: only its alpha counts.
        if (channels == 4 && expected.pixels[i - i % 4 + 3] == 0 && i % 4 != 3)
            continue;
        const int difference = std::abs(int(actual[i]) - int(expected.pixels[i]));
        if (difference > worst) {
            worst = difference;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": sample " << worstAt << " is " << int(actual[worstAt]) << ", was "
                                << int(expected.pixels[worstAt]);
}

} // namespace

TEST(Bitmap8, EveryLayoutGivesThePixelsItGaveBefore)
{
    const auto expected = readExpected();
    ASSERT_FALSE(expected.empty());
    for (const auto& c : test::bitmap8Cases()) {
        ASSERT_TRUE(c.image) << c.name;
        for (const bool keep : {false, true}) {
            const std::string what = c.name + (keep ? " own" : " srgb");
            const auto found = expected.find(what);
            ASSERT_NE(found, expected.end()) << what;
            const Expected& e = found->second;
            const Bitmap8 bitmap = c.image->bitmap8(keep);
            EXPECT_EQ(bitmap.width, e.width) << what;
            EXPECT_EQ(bitmap.height, e.height) << what;
            EXPECT_EQ(bitmap.channels, e.channels) << what;
            EXPECT_EQ(!bitmap.iccProfile.empty(), e.hasProfile) << what;
            expectPixels(bitmap.pixels, e, bitmap.channels, toleranceFor(isConverted(*c.image, keep)), what);
        }
        const std::string what = c.name + " drawn";
        const Expected& e = expected.at(what);
        const QImage drawn = c.image->toQImage().convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(drawn.size(), QSize(int(e.width), int(e.height))) << what;
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < drawn.height(); ++y)
            pixels.insert(pixels.end(), drawn.constScanLine(y), drawn.constScanLine(y) + drawn.width() * 4);
        const ImageAlphaInfo alpha = c.image->alphaInfo();
        const bool premultiplied = alpha == kImageAlphaPremultipliedFirst || alpha == kImageAlphaPremultipliedLast;
        expectPixels(pixels, e, 4, toleranceFor(isConverted(*c.image, false), premultiplied), what);
    }
}

TEST(Bitmap8, OwnRowsAreOfferedOnlyWhereNothingIsConverted)
{
    struct Case {
        const char* name;
        bool keep;
        std::size_t bytesPerPixel; // 0: no rows of its own
        int red, green, blue;
    };
    const Case cases[] = {
        {"rgb8", false, 3, 0, 1, 2},
        {"rgbx8", false, 4, 0, 1, 2},
        {"xrgb8", false, 4, 1, 2, 3},
        {"bgrx8", false, 4, 2, 1, 0},
        {"grey8", false, 1, 0, 0, 0},
        {"tagged-bgrx8", true, 4, 2, 1, 0},
        {"tagged-grey8", true, 1, 0, 0, 0},
        {"tagged-bgrx8", false, 0, 0, 0, 0}, // to sRGB: converted
        {"rgba8", false, 0, 0, 0, 0},        // alpha is flattened by the encoder
        {"rgb16-big", false, 0, 0, 0, 0},
        {"cmyk8", true, 0, 0, 0, 0},
    };
    std::map<std::string, Ref<PlatformImage>> images;
    for (const auto& c : test::bitmap8Cases())
        images[c.name] = c.image;
    for (const Case& c : cases) {
        const auto& image = images.at(c.name);
        const auto rows = image->ownPixelRows8(c.keep);
        ASSERT_EQ(rows.has_value(), c.bytesPerPixel != 0) << c.name;
        if (!rows)
            continue;
        EXPECT_EQ(rows->bytes, image->bytes()) << c.name;
        EXPECT_EQ(rows->bytesPerRow, image->bytesPerRow()) << c.name;
        EXPECT_EQ(rows->bytesPerPixel, c.bytesPerPixel) << c.name;
        EXPECT_EQ(rows->red, c.red) << c.name;
        EXPECT_EQ(rows->green, c.green) << c.name;
        EXPECT_EQ(rows->blue, c.blue) << c.name;
        EXPECT_EQ(!rows->iccProfile.empty(), image->colorSpace()->hasICCProfile()) << c.name;
        // The same pixels bitmap8 gives.
        const Bitmap8 bitmap = image->bitmap8(c.keep);
        for (std::size_t y = 0; y < rows->height; ++y)
            for (std::size_t x = 0; x < rows->width; ++x) {
                const std::uint8_t* pixel = rows->bytes + y * rows->bytesPerRow + x * rows->bytesPerPixel;
                const std::uint8_t* same = bitmap.pixels.data() + (y * bitmap.width + x) * std::size_t(bitmap.channels);
                ASSERT_EQ(pixel[rows->red], same[0]) << c.name;
                ASSERT_EQ(pixel[rows->blue], same[bitmap.channels - 1]) << c.name;
            }
    }
}
