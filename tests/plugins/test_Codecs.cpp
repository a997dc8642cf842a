// The decoders of the codec kit against the committed test pictures: pixels against Debian's
// reference decoders, reduced decodes, the EXIF thumbnail, metadata, pages, and damaged input.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>

#include "BMPCodec.h"
#include "CodecFixtures.h"
#include "GIFCodec.h"
#include "JPEG2000Codec.h"
#include "JPEGCodec.h"
#include "PNGCodec.h"
#include "Platform/Imaging/ExifLayout.h"
#include "Platform/Imaging/ImageProperties.h"
#include "QuadrantPicture.h"
#include "RAWCodec.h"
#include "RawPictures.h"
#include "TIFFCodec.h"
#include "WebPCodec.h"
#include "TestSupport.h"

namespace vistel::codec {
namespace {

using test::encoded;
using test::readFixture;

// Builds a fresh instance of every codec on each call, in a fixed order. openFixture takes the
// first codec that opens the bytes, and the sniffing and damaged-input tests walk this whole list.
// A codec left out here is therefore neither checked for claiming another format's bytes nor fed
// damaged input.
std::vector<std::unique_ptr<ImageCodec>> allCodecs()
{
    std::vector<std::unique_ptr<ImageCodec>> codecs;
    codecs.push_back(std::make_unique<JPEGCodec>());
    codecs.push_back(std::make_unique<PNGCodec>());
    codecs.push_back(std::make_unique<TIFFCodec>());
    codecs.push_back(std::make_unique<WebPCodec>());
    codecs.push_back(std::make_unique<GIFCodec>());
    codecs.push_back(std::make_unique<BMPCodec>());
    codecs.push_back(std::make_unique<RAWCodec>());
    codecs.push_back(std::make_unique<JPEG2000Codec>());
    return codecs;
}

// The one codec of allCodecs() that opens the fixture, by type identifier.
std::unique_ptr<ImageDecoder> openFixture(const std::string& name)
{
    // The bytes are read once and offered to each codec in turn. The first decoder returned wins,
    // so if two codecs both accepted a file, the one listed earlier in allCodecs would hide the
    // other.
    auto bytes = readFixture(name);
    for (auto& codec : allCodecs())
        if (auto decoder = codec->open(encoded(bytes)))
            return decoder;
    // Callers check for null themselves, usually with ASSERT_TRUE, before touching the decoder.
    return nullptr;
}

// Opens and decodes page 0 in one step. The default maxPixelSize of 0 means no size limit, in the
// same way that fitWithin(image, 0) hands back the picture unchanged in the FitWithin test. An
// open that fails becomes a failed DecodeResult, so every caller checks just result.image and
// reads result.error.
DecodeResult decodeFixture(const std::string& name, DecodeMode mode = DecodeMode::Full, std::uint32_t maxPixelSize = 0)
{
    auto decoder = openFixture(name);
    if (!decoder)
        return DecodeResult::failure("no codec opens " + name);
    DecodeOptions options;
    options.mode = mode;
    options.maxPixelSize = maxPixelSize;
    // Only page 0 is decoded here. Tests that need other pages, such as the multipage TIFF, call
    // decode on the decoder directly.
    return decoder->decode(0, options);
}

// ---- pixels against reference decoders --------------------------------------------------------

struct ReferenceCase {
    const char* fixture;
    const char* command; // %s: the fixture's path; prints a PNM or PAM on stdout
    const char* tool;    // must be installed for the case to run
    // Passed to samplesOf. It must agree with what the reference command writes: true only where
    // the command produces a PAM that includes alpha, such as pngtopam -alphapam.
    bool keepAlpha;
    int tolerance;       // in units of the picture's own maxval
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.fixture << " against " << c.tool; }

// The test body is parameterised over ReferenceCase, and each case in the Corpus list becomes its
// own test.
class ReferencePixels : public ::testing::TestWithParam<ReferenceCase> { };

TEST_P(ReferencePixels, matchReferenceDecoder)
{
    const ReferenceCase& c = GetParam();
    // A missing tool skips the case rather than failing it, so the suite still runs on machines
    // without the reference decoders.
    if (!test::toolAvailable(c.tool))
        VISTEL_SKIP_UNAVAILABLE() << c.tool << " is not installed";
    char command[1024];
    // Each case's command string holds exactly one %s, and it is used as the format string so the
    // fixture's full path lands there.
    std::snprintf(command, sizeof command, c.command, test::fixturePath(c.fixture).c_str());
    // Runs the shell command and parses the PNM or PAM it writes to stdout. An empty result means
    // the command or the parse failed, and the assertion prints the command for rerunning by hand.
    const auto reference = test::referenceFromCommand(command);
    ASSERT_TRUE(reference) << command;
    const DecodeResult result = decodeFixture(c.fixture);
    ASSERT_TRUE(result.image) << result.error;
    // Our decode is flattened into the same sample layout as the reference, with or without alpha
    // as the case says, so that the two can be compared sample by sample.
    const test::Samples ours = test::samplesOf(*result.image, c.keepAlpha);
    // maxDifference is the largest absolute gap over all samples. Lossless formats use tolerance
    // 0; lossy ones allow 1 or 2 levels, for example a sample of 117 against the reference's 118
    // passes with tolerance 1 but fails with 0.
    EXPECT_LE(test::maxDifference(ours, *reference), c.tolerance) << c.fixture;
}

// Commands that can only write to a file decode into a mktemp file and then cat or convert it to
// stdout. The trailing rm runs after the ";" whether or not the decode succeeded, so no temporary
// file is left behind.
INSTANTIATE_TEST_SUITE_P(Corpus, ReferencePixels,
    ::testing::Values(
        ReferenceCase { "baseline.jpg", "djpeg -pnm %s", "djpeg", false, 1 },
        ReferenceCase { "progressive.jpg", "djpeg -pnm %s", "djpeg", false, 1 },
        ReferenceCase { "grey.jpg", "djpeg -pnm %s", "djpeg", false, 1 },
        ReferenceCase { "icc.jpg", "djpeg -pnm %s", "djpeg", false, 1 },
        // djpeg also fills the rows a truncated stream lacks.
        ReferenceCase { "truncated.jpg", "djpeg -pnm %s", "djpeg", false, 1 },
        // ImageMagick writes the ink amounts of a CMYK picture as they are.
        ReferenceCase { "cmyk.jpg", "convert %s -depth 8 pam:-", "convert", false, 1 },
        ReferenceCase { "rgb8.png", "pngtopam %s", "pngtopam", false, 0 },
        ReferenceCase { "rgba16.png", "pngtopam -alphapam %s", "pngtopam", true, 0 },
        ReferenceCase { "grey.png", "pngtopam %s", "pngtopam", false, 0 },
        ReferenceCase { "palette.png", "pngtopam -alphapam %s", "pngtopam", true, 0 },
        ReferenceCase { "interlaced.png", "pngtopam %s", "pngtopam", false, 0 },
        ReferenceCase { "icc.png", "pngtopam %s", "pngtopam", false, 0 },
        ReferenceCase { "rgb16.tif", "tifftopnm %s", "tifftopnm", false, 0 },
        ReferenceCase { "grey.tif", "tifftopnm %s", "tifftopnm", false, 0 },
        ReferenceCase { "tiled.tif", "t=$(mktemp) && tiff2rgba %s $t && tifftopnm $t 2>/dev/null; rm -f $t", "tiff2rgba", false, 0 },
        ReferenceCase { "multipage.tif", "t=$(mktemp) && tiff2rgba %s $t && tifftopnm $t 2>/dev/null; rm -f $t", "tiff2rgba", false, 0 },
        ReferenceCase { "cmyk.tif", "convert %s -depth 8 pam:-", "convert", false, 0 },
        ReferenceCase { "lossy.webp", "convert %s -depth 8 ppm:-", "convert", false, 2 },
        ReferenceCase { "alpha.webp", "convert %s -depth 8 pam:-", "convert", true, 0 },
        ReferenceCase { "anim.gif", "giftopnm %s", "giftopnm", false, 0 },
        ReferenceCase { "rgb24.bmp", "bmptopnm %s", "bmptopnm", false, 0 },
        ReferenceCase { "palette4.bmp", "bmptopnm %s", "bmptopnm", false, 0 },
        ReferenceCase { "rle8.bmp", "bmptopnm %s", "bmptopnm", false, 0 },
        ReferenceCase { "rgb8.jp2", "t=$(mktemp --suffix=.ppm) && opj_decompress -i %s -o $t >/dev/null && cat $t; rm -f $t", "opj_decompress", false, 0 },
        ReferenceCase { "tiled.jp2", "t=$(mktemp --suffix=.ppm) && opj_decompress -i %s -o $t >/dev/null && cat $t; rm -f $t", "opj_decompress", false, 0 },
        ReferenceCase { "grey16.j2k", "t=$(mktemp --suffix=.pgm) && opj_decompress -i %s -o $t >/dev/null && cat $t; rm -f $t", "opj_decompress", false, 0 },
        ReferenceCase { "rgba8.jp2", "t=$(mktemp --suffix=.png) && opj_decompress -i %s -o $t >/dev/null && pngtopam -alphapam $t; rm -f $t", "opj_decompress", true, 0 },
        // OpenJPEG's tool turns YCbCr into RGB in integers.
        ReferenceCase { "ycc420.j2k", "t=$(mktemp --suffix=.ppm) && opj_decompress -i %s -o $t >/dev/null && cat $t; rm -f $t", "opj_decompress", false, 2 }),
    [](const auto& info) {
        // gtest test names may hold only letters, digits and underscores, so every other character
        // becomes an underscore, for example "rgb8.png" becomes "rgb8_png". Two fixtures that
        // differ only in punctuation would collide after this mapping.
        std::string name = info.param.fixture;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// ---- which codec opens what ----------------------------------------------------------------

TEST(CodecSniffing, eachFixtureIsOpenedByItsOwnCodecOnly)
{
    // Each pair maps a fixture to the type identifier its decoder must report. The list covers at
    // least one file per codec in allCodecs.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "baseline.jpg", "public.jpeg" }, { "cmyk.jpg", "public.jpeg" }, { "truncated.jpg", "public.jpeg" },
        { "rgba16.png", "public.png" }, { "palette.png", "public.png" }, { "rgb16.tif", "public.tiff" },
        { "multipage.tif", "public.tiff" }, { "lossy.webp", "org.webmproject.webp" }, { "anim.gif", "com.compuserve.gif" },
        { "rle8.bmp", "com.microsoft.bmp" }, { "raw.dng", "public.camera-raw-image" }, { "rgb8.jp2", "public.jpeg-2000" },
        { "grey16.j2k", "public.jpeg-2000" },
    };
    for (const auto& [fixture, type] : cases) {
        auto bytes = readFixture(fixture);
        // An empty read is caught here, so the failure names the file instead of showing up later
        // as zero codecs opening it.
        ASSERT_FALSE(bytes->empty()) << fixture;
        int opened = 0;
        // Every codec is tried, not just until the first match, so a second codec that wrongly
        // claims the same bytes is counted.
        for (auto& codec : allCodecs()) {
            if (auto decoder = codec->open(encoded(bytes))) {
                ++opened;
                EXPECT_EQ(decoder->typeIdentifier(), type) << fixture;
            }
        }
        // Exactly one opener per fixture, which is what lets openFixture stop at the first codec
        // that accepts.
        EXPECT_EQ(opened, 1) << fixture;
    }
}

TEST(CodecSniffing, formatListsNameTypesExtensionsAndMIMETypes)
{
    // Every codec must list at least one format, and every format must have a non-empty type
    // identifier and name.
    for (auto& codec : allCodecs()) {
        ASSERT_FALSE(codec->formats().empty());
        for (const CodecFormat& f : codec->formats()) {
            EXPECT_FALSE(f.typeIdentifier.empty());
            EXPECT_FALSE(f.name.empty());
        }
    }
    // Only the JPEG codec's first format is checked field by field. Extensions are one
    // comma-separated string without dots.
    const CodecFormat& jpeg = JPEGCodec().formats().front();
    EXPECT_EQ(jpeg.typeIdentifier, "public.jpeg");
    EXPECT_EQ(jpeg.extensions, "jpg,jpeg,jpe");
    EXPECT_EQ(jpeg.mimeType, "image/jpeg");
}

// ---- JPEG ------------------------------------------------------------------------------------

TEST(JPEGCodec, reducedDecodeScalesInTheDCTDomain)
{
    if (!test::toolAvailable("djpeg"))
        VISTEL_SKIP_UNAVAILABLE() << "djpeg is not installed";
    // 64x48 to at most 16: the decoder picks 2/8, which is djpeg's -scale 1/4 exactly.
    const DecodeResult result = decodeFixture("baseline.jpg", DecodeMode::ReducedImage, 16);
    // The 64x48 picture at 2/8 scale is 16x12, the size checked next. That is the same scale djpeg
    // gives with -scale 1/4, which makes djpeg a pixel-exact reference within one level.
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->width(), 16u);
    EXPECT_EQ(result.image->height(), 12u);
    const auto reference = test::referenceFromCommand("djpeg -scale 1/4 -pnm " + test::fixturePath("baseline.jpg"));
    ASSERT_TRUE(reference);
    EXPECT_LE(test::maxDifference(test::samplesOf(*result.image, false), *reference), 1);
}

TEST(JPEGCodec, reducedDecodeFitsSizesBetweenScales)
{
    // 20 px needs 3/8 (24x18), then an area reduction to 20x15.
    const DecodeResult result = decodeFixture("baseline.jpg", DecodeMode::ReducedImage, 20);
    // Width 20 on a 64x48 picture keeps the 4:3 aspect, so the height is 15, after the 3/8 DCT
    // scale gives 24x18 and the area reduction takes it the rest of the way.
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->width(), 20u);
    EXPECT_EQ(result.image->height(), 15u);
    // Never enlarged.
    const DecodeResult big = decodeFixture("baseline.jpg", DecodeMode::ReducedImage, 500);
    ASSERT_TRUE(big.image);
    EXPECT_EQ(big.image->width(), 64u);
}

// Averages every colour sample of the picture, alpha excluded, over all channels. The thumbnail
// test uses it to tell the picture from its negative: a picture whose mean is m has a negative
// with a mean of about 255 - m, for example 90 against 165.
double meanSample(const PlatformImage& image)
{
    const test::Samples s = test::samplesOf(image, false);
    double sum = 0;
    for (auto v : s.values)
        sum += v;
    return sum / double(s.values.size());
}

TEST(JPEGCodec, embeddedThumbnailFollowsTheDecodeMode)
{
    // The main picture reduced to 32 pixels sets the mean that each case below is compared
    // against.
    const DecodeResult main = decodeFixture("exif.jpg", DecodeMode::ReducedImage, 32);
    ASSERT_TRUE(main.image) << main.error;
    const double mainMean = meanSample(*main.image);

    // expectThumbnail says whether the result should be the EXIF thumbnail or the main picture,
    // and width is the expected result width.
    struct Case {
        DecodeMode mode;
        std::uint32_t size;
        bool expectThumbnail;
        std::uint32_t width;
    } cases[] = {
        { DecodeMode::EmbeddedThumbnail, 120, true, 32 }, // the thumbnail as it is, not enlarged
        { DecodeMode::EmbeddedThumbnail, 16, true, 16 },
        { DecodeMode::Thumbnail, 32, true, 32 },          // big enough
        { DecodeMode::Thumbnail, 48, false, 48 },         // too small: the main picture, reduced
        { DecodeMode::ReducedImage, 32, false, 32 },      // never the thumbnail
    };
    // EmbeddedThumbnail returns the 32-wide thumbnail even when 120 is asked for, and shrinks it
    // when 16 is asked for. Thumbnail mode uses it only while its 32 pixels reach the size asked
    // for, so a request of 48 falls back to reducing the main picture. ReducedImage always reduces
    // the main picture.
    for (const Case& c : cases) {
        const DecodeResult r = decodeFixture("exif.jpg", c.mode, c.size);
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(r.image->width(), c.width) << int(c.mode) << " " << c.size;
        // The fixture's EXIF thumbnail is the negative of the picture.
        const double mean = meanSample(*r.image);
        if (c.expectThumbnail)
            EXPECT_NEAR(mean, 255 - mainMean, 12) << int(c.mode) << " " << c.size;
        else
            EXPECT_NEAR(mean, mainMean, 4) << int(c.mode) << " " << c.size;
    }
}

TEST(JPEGCodec, embeddedModeWithoutThumbnailDecodesTheMainPicture)
{
    // baseline.jpg has no EXIF thumbnail, so EmbeddedThumbnail falls back to the main picture,
    // reduced from 64x48 to 32x24.
    const DecodeResult r = decodeFixture("baseline.jpg", DecodeMode::EmbeddedThumbnail, 32);
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(r.image->width(), 32u);
    EXPECT_EQ(r.image->height(), 24u);
}

TEST(JPEGCodec, findsTheExifThumbnailInsideItsBlock)
{
    auto bytes = readFixture("exif.jpg");
    // The result gives the embedded JPEG's offset and length within the whole file, which is why
    // the header is read at data() plus that offset.
    const auto thumbnail = findExifThumbnail(bytes->data(), bytes->size());
    ASSERT_TRUE(thumbnail && thumbnail->jpeg);
    const auto header = readJPEGHeader(bytes->data() + thumbnail->jpeg->offset, thumbnail->jpeg->length);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 32u);
    // A file without an EXIF block yields an empty result rather than a thumbnail of length zero.
    EXPECT_FALSE(findExifThumbnail(readFixture("baseline.jpg")->data(), readFixture("baseline.jpg")->size()));
    // A thumbnail length that runs past the EXIF block is not followed.
    auto damaged = *bytes;
    // Scans for the 12-byte TIFF directory entry whose tag is 0x0202 with field type 4, matching
    // either byte order. The entry holds 2 bytes of tag, 2 of type, 4 of count and 4 of value, so
    // the length value starts 8 bytes in. The i + 12 bound keeps the whole entry inside the
    // buffer.
    const std::size_t lengthAt = [&] {
        // IFD1's JPEGInterchangeFormatLength entry: tag 0x0202 in the TIFF block's byte order.
        for (std::size_t i = 0; i + 12 < damaged.size(); ++i)
            if ((damaged[i] == 0x02 && damaged[i + 1] == 0x02 && damaged[i + 2] == 0x00 && damaged[i + 3] == 0x04)
                || (damaged[i] == 0x02 && damaged[i + 1] == 0x02 && damaged[i + 2] == 0x04 && damaged[i + 3] == 0x00))
                return i + 8;
        // 0 stands for "not found". A real match always returns i + 8, which is at least 8.
        return std::size_t(0);
    }();
    ASSERT_NE(lengthAt, 0u);
    // Writing 0x7F into all four bytes gives 0x7F7F7F7F in either byte order, a length far beyond
    // the EXIF block, which findExifThumbnail must refuse.
    damaged[lengthAt] = damaged[lengthAt + 1] = damaged[lengthAt + 2] = damaged[lengthAt + 3] = 0x7F;
    EXPECT_FALSE(findExifThumbnail(damaged.data(), damaged.size()));
}

TEST(JPEGCodec, reportsMetadataThroughTheImagingVocabulary)
{
    // page(0) describes the picture from its headers without decoding pixels: its size plus a
    // nested properties dictionary indexed by the imaging key constants.
    auto decoder = openFixture("exif.jpg");
    ASSERT_TRUE(decoder);
    const auto page = decoder->page(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 64u);
    EXPECT_EQ(page->height, 48u);
    // Value is indexed by key, and a missing key still yields a Value whose toString, toInt64 and
    // toBool give a default, so each expectation below also checks that the key is present.
    const Value& p = page->properties;
    EXPECT_EQ(p[kImagePropertyPixelWidth].toInt64(), 64);
    EXPECT_EQ(p[kImagePropertyColorModel].toString(), "RGB");
    EXPECT_EQ(p[kImagePropertyTIFFDictionary][kImagePropertyTIFFMake].toString(), "Vistel");
    EXPECT_EQ(p[kImagePropertyTIFFDictionary][kImagePropertyTIFFOrientation].toInt64(), 6);
    EXPECT_DOUBLE_EQ(p[kImagePropertyExifDictionary][kImagePropertyExifFNumber].toDouble(), 2.8);
    // toBool(true) makes a missing key read as true, so this expectation fails unless the key is
    // both present and false.
    EXPECT_EQ(p[kImagePropertyJFIFDictionary][kImagePropertyJFIFIsProgressive].toBool(true), false);
    // A JPEG has one page, so asking for page 1 gives an empty result.
    EXPECT_FALSE(decoder->page(1));

    auto progressive = openFixture("progressive.jpg");
    ASSERT_TRUE(progressive);
    // The progressive fixture must set the same flag that baseline leaves false.
    EXPECT_TRUE(progressive->page(0)->properties[kImagePropertyJFIFDictionary][kImagePropertyJFIFIsProgressive].toBool());
}

TEST(JPEGCodec, keepsTheEmbeddedICCProfile)
{
    const DecodeResult r = decodeFixture("icc.jpg");
    ASSERT_TRUE(r.image);
    // The ICC profile from the JPEG travels with the decoded image's colour space.
    ASSERT_TRUE(r.image->colorSpace()->hasICCProfile());
    EXPECT_EQ(r.image->colorSpace()->profileName(), "Vistel fixture RGB");
    auto decoder = openFixture("icc.jpg");
    // The same profile name is reported in the page properties, without a decode.
    EXPECT_EQ(decoder->page(0)->properties[kImagePropertyProfileName].toString(), "Vistel fixture RGB");
}

TEST(JPEGCodec, cmykPicturesStayCMYK)
{
    const DecodeResult r = decodeFixture("cmyk.jpg");
    ASSERT_TRUE(r.image);
    // The decoded image stays in the CMYK model instead of being converted to RGB, with four 8-bit
    // inks making 32 bits per pixel.
    EXPECT_EQ(r.image->colorSpace()->model(), PlatformColorSpace::Model::CMYK);
    EXPECT_EQ(r.image->bitsPerPixel(), 32u);
    // Drawn through the generic CMYK profile: the white square stays near white.
    const QImage drawn = r.image->toQImage();
    ASSERT_FALSE(drawn.isNull());
    const QColor white = drawn.pixelColor(14, 14);
    EXPECT_GT(white.lightness(), 220);
}

TEST(JPEGCodec, truncatedStreamGivesItsFirstRows)
{
    // The truncated file still gives the full 64x48 size, with partial set; the reference test
    // compares its pixels against djpeg's filled rows.
    const DecodeResult r = decodeFixture("truncated.jpg");
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_TRUE(r.partial);
    EXPECT_EQ(r.image->width(), 64u);
    EXPECT_EQ(r.image->height(), 48u);
}

TEST(JPEGCodec, cancellationStopsTheDecode)
{
    auto decoder = openFixture("baseline.jpg");
    ASSERT_TRUE(decoder);
    DecodeOptions options;
    // The callback reports cancellation from its first call, so the decode must stop and give an
    // error instead of an image.
    options.cancelled = [] { return true; };
    const DecodeResult r = decoder->decode(0, options);
    EXPECT_FALSE(r.image);
    EXPECT_FALSE(r.error.empty());
}

// ---- PNG -----------------------------------------------------------------------------------

TEST(PNGCodec, layoutsOfTheDecodedPictures)
{
    // Although listed under PNG, these cases cover TIFF and WebP decodes too: each fixture's
    // decoded bit depths, alpha placement and colour model. The palette PNG expands to 8-bit RGBA,
    // 32 bits per pixel; rgba16 gives 4 x 16 = 64.
    struct Case {
        const char* fixture;
        std::size_t bitsPerComponent, bitsPerPixel;
        ImageAlphaInfo alpha;
        PlatformColorSpace::Model model;
    } cases[] = {
        { "rgb8.png", 8, 24, kImageAlphaNone, PlatformColorSpace::Model::RGB },
        { "rgba16.png", 16, 64, kImageAlphaLast, PlatformColorSpace::Model::RGB },
        { "grey.png", 8, 8, kImageAlphaNone, PlatformColorSpace::Model::Monochrome },
        { "palette.png", 8, 32, kImageAlphaLast, PlatformColorSpace::Model::RGB },
        { "rgb16.tif", 16, 48, kImageAlphaNone, PlatformColorSpace::Model::RGB },
        { "cmyk.tif", 8, 32, kImageAlphaNone, PlatformColorSpace::Model::CMYK },
        { "grey.tif", 8, 8, kImageAlphaNone, PlatformColorSpace::Model::Monochrome },
        { "alpha.webp", 8, 32, kImageAlphaLast, PlatformColorSpace::Model::RGB },
    };
    // Each fixture is decoded in full, and any failure prints its error next to the fixture name.
    for (const Case& c : cases) {
        const DecodeResult r = decodeFixture(c.fixture);
        ASSERT_TRUE(r.image) << c.fixture << ": " << r.error;
        EXPECT_EQ(r.image->bitsPerComponent(), c.bitsPerComponent) << c.fixture;
        EXPECT_EQ(r.image->bitsPerPixel(), c.bitsPerPixel) << c.fixture;
        EXPECT_EQ(r.image->alphaInfo(), c.alpha) << c.fixture;
        EXPECT_EQ(r.image->colorSpace()->model(), c.model) << c.fixture;
    }
}

TEST(PNGCodec, propertiesAndProfile)
{
    auto decoder = openFixture("icc.png");
    ASSERT_TRUE(decoder);
    // The page properties are copied into p, so they remain usable after this statement.
    const Value p = decoder->page(0)->properties;
    EXPECT_EQ(p[kImagePropertyProfileName].toString(), "Vistel fixture RGB");
    EXPECT_EQ(p[kImagePropertyDepth].toInt64(), 8);
    // The default of true means a missing key fails this check, just as an alpha flag set to true
    // would.
    EXPECT_FALSE(p[kImagePropertyHasAlpha].toBool(true));
    // A PNG dictionary is expected even for this file, whose checks otherwise concern only
    // top-level keys.
    EXPECT_TRUE(p.contains(kImagePropertyPNGDictionary));
    auto palette = openFixture("palette.png");
    EXPECT_TRUE(palette->page(0)->properties[kImagePropertyIsIndexed].toBool());
    EXPECT_TRUE(palette->page(0)->properties[kImagePropertyHasAlpha].toBool());
}

TEST(PNGCodec, chromaticitiesOfTheCHRMChunk)
{
    // cHRM gives the white point and the three primaries as x,y pairs, in the order listed beside
    // expected.
    const Value png = openFixture("rgb8.png")->page(0)->properties[kImagePropertyPNGDictionary];
    const Value& c = png[kImagePropertyPNGChromaticities];
    // The PNG cHRM chunk stores each coordinate as an integer in units of 1/100000, hence the 1e-5
    // tolerance below.
    const double expected[] = { 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06 }; // white, red, green, blue
    // Exactly 8 numbers. description() is printed so that a wrong shape shows the whole value.
    ASSERT_EQ(c.size(), 8u) << c.description();
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(c.at(i).toDouble(), expected[i], 1e-5) << i;
    // A picture without the chunk has no chromaticities.
    EXPECT_FALSE(openFixture("grey.png")->page(0)->properties[kImagePropertyPNGDictionary].contains(kImagePropertyPNGChromaticities));
}

TEST(PNGCodec, sixteenBitThumbnailsBecomeEightBit)
{
    // The 4:3 rgba16 picture reduced to 16 pixels is 16x12. The thumbnail drops to 8 bits per
    // component but keeps its alpha last.
    const DecodeResult r = decodeFixture("rgba16.png", DecodeMode::Thumbnail, 16);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->width(), 16u);
    EXPECT_EQ(r.image->height(), 12u);
    EXPECT_EQ(r.image->bitsPerComponent(), 8u);
    EXPECT_EQ(r.image->alphaInfo(), kImageAlphaLast);
}

TEST(PNGCodec, truncatedFileKeepsTheRowsRead)
{
    auto bytes = readFixture("rgb8.png");
    // Keeps the first two-thirds of the file, rounded down, for example 2000 of 3000 bytes. The
    // cut lands after the header, so open still succeeds.
    auto cut = std::make_shared<std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + bytes->size() * 2 / 3);
    // Only the PNG codec is tried here, since the test concerns how it handles a short file.
    auto decoder = PNGCodec().open(encoded(cut));
    ASSERT_TRUE(decoder);
    // The decode gives the rows it managed to read, marked partial, instead of failing outright.
    const DecodeResult r = decoder->decode(0, DecodeOptions {});
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_TRUE(r.partial);
    // The first row is the picture's.
    const DecodeResult whole = decodeFixture("rgb8.png");
    // 64 pixels of 3 bytes each, matching the 8-bit RGB layout the layouts test expects for
    // rgb8.png. The first row of a cut decode must be byte-identical to the whole file's.
    EXPECT_EQ(std::memcmp(r.image->rowAddress(0), whole.image->rowAddress(0), 64 * 3), 0);
}

// ---- TIFF ------------------------------------------------------------------------------------

TEST(TIFFCodec, everyDirectoryIsAPage)
{
    // Each TIFF directory is a page. The second directory here is 32x24, while the first is 64
    // pixels wide.
    auto decoder = openFixture("multipage.tif");
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->pageCount(), 2u);
    const auto second = decoder->page(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width, 32u);
    EXPECT_EQ(second->height, 24u);
    // Page 1 is decoded before page 0, and the test then expects page 0 to decode again from the
    // same decoder.
    const DecodeResult r = decoder->decode(1, DecodeOptions {});
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(r.image->width(), 32u);
    // Page 0 again after page 1.
    const DecodeResult first = decoder->decode(0, DecodeOptions {});
    ASSERT_TRUE(first.image);
    EXPECT_EQ(first.image->width(), 64u);
    // Page 2 is past the last directory: both its description and its decode come back empty.
    EXPECT_FALSE(decoder->page(2));
    EXPECT_FALSE(decoder->decode(2, DecodeOptions {}).image);
}

TEST(TIFFCodec, sixteenBitSamplesKeepTheirPrecision)
{
    // bitsPerSample on the page reports the stored 16 bits, before any decode.
    auto decoder = openFixture("rgb16.tif");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->page(0)->bitsPerSample, 16u);
    // The TIFF Compression tag is reported under the TIFF dictionary as its stored number.
    EXPECT_EQ(decoder->page(0)->properties[kImagePropertyTIFFDictionary][kImagePropertyTIFFCompression].toInt64(), 5);
}

// ---- WebP ------------------------------------------------------------------------------------

// Lossy and lossless files cut short: the rows their data holds are the whole file's rows, the
// rest grey and opaque; a cut inside the headers opens nothing.
TEST(WebPCodec, truncatedFileKeepsTheRowsItHolds)
{
    // Each file is checked in two ways: cuts between half its size and its end must keep the rows
    // their data holds, and a 20-byte prefix must not open at all.
    for (const char* name : { "lossy.webp", "alpha.webp" }) {
        const auto bytes = readFixture(name);
        const DecodeResult whole = decodeFixture(name);
        ASSERT_TRUE(whole.image) << whole.error;
        EXPECT_FALSE(whole.partial);
        const test::Samples full = test::samplesOf(*whole.image, true);
        int partialSeen = 0;
        // Cuts begin at half the file and step by 16 bytes, for example 500, 516, …, 996 for a
        // 1000-byte file. Every cut keeps the headers, so opening must succeed.
        for (std::size_t keep = bytes->size() / 2; keep < bytes->size(); keep += 16) {
            auto cut = std::make_shared<std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + keep);
            auto decoder = WebPCodec().open(encoded(cut));
            ASSERT_TRUE(decoder) << name << " cut at " << keep;
            const DecodeResult r = decoder->decode(0, DecodeOptions {});
            // Some cuts leave too little pixel data for any row, and then the only requirement is
            // an error message.
            if (!r.image) {
                EXPECT_FALSE(r.error.empty());
                continue; // not even the first rows are there
            }
            // Any image produced from a cut file must be marked partial, and it keeps the full
            // width, height and channel count.
            ASSERT_TRUE(r.partial) << name << " cut at " << keep;
            ++partialSeen;
            const test::Samples ours = test::samplesOf(*r.image, true);
            ASSERT_EQ(ours.width, full.width);
            ASSERT_EQ(ours.height, full.height);
            ASSERT_EQ(ours.channels, full.channels);
            // y counts the leading rows that match the whole decode exactly, sample for sample. At
            // least one row must match.
            std::size_t y = 0;
            for (; y < ours.height && std::equal(&ours.values[y * ours.width * ours.channels],
                                                 &ours.values[(y + 1) * ours.width * ours.channels],
                                                 &full.values[y * full.width * full.channels]); ++y) { }
            EXPECT_GT(y, 0u) << name << " cut at " << keep;
            // The bottom row lies past the data of every cut tried here. Its first channel must be
            // grey 128, and its alpha, where there is one, must be opaque 255.
            const std::size_t last = ours.height - 1;
            for (std::size_t x = 0; x < ours.width; ++x) {
                EXPECT_EQ(ours.at(x, last, 0), 128) << name << " cut at " << keep;
                if (ours.channels == 4) {
                    EXPECT_EQ(ours.at(x, last, 3), 255) << name << " cut at " << keep;
                }
            }
        }
        // Across all the cuts, at least one must give a partial picture; otherwise the loop would
        // have checked nothing.
        EXPECT_GT(partialSeen, 0) << name;
        // A WebP file opens with a 12-byte RIFF header followed by an 8-byte chunk header, so 20
        // bytes hold no chunk data and open must refuse.
        auto header = std::make_shared<std::vector<std::uint8_t>>(bytes->begin(), bytes->begin() + 20);
        EXPECT_FALSE(WebPCodec().open(encoded(header)));
    }
}

// ---- GIF, BMP ------------------------------------------------------------------------------

TEST(GIFCodec, decodesTheFirstFrameOnly)
{
    // The animated GIF shows up as a single page.
    auto decoder = openFixture("anim.gif");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->pageCount(), 1u);
    const DecodeResult r = decoder->decode(0, DecodeOptions {});
    ASSERT_TRUE(r.image);
    // The first frame has the white square; the second is the negative.
    const test::Samples s = test::samplesOf(*r.image, true);
    EXPECT_GT(s.at(14, 14, 0), 240);
    EXPECT_EQ(s.at(14, 14, 3), 255);
}

// A 1 x 1 GIF with a black and white global table; optionally a loop block, a graphic control
// block and a red and green table of the frame's own.
std::vector<std::uint8_t> tinyGIF(bool loopBlock, bool controlBlock, bool localMap)
{
    // The file starts with the 13-byte header and the 6-byte global table. The cut-short test
    // counts from the end of these 19 bytes.
    std::vector<std::uint8_t> b = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255 };
    // The application block follows the global table, ahead of the graphic control block and the
    // frame, so the blocks come in the order the cut-short test counts them.
    if (loopBlock) {
        const std::uint8_t block[] = { 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0 };
        b.insert(b.end(), std::begin(block), std::end(block)); // loops 3 times
    }
    if (controlBlock) {
        const std::uint8_t block[] = { 0x21, 0xF9, 4, 0, 25, 0, 0, 0 }; // 25 hundredths of a second
        b.insert(b.end(), std::begin(block), std::end(block));
    }
    // The descriptor's last byte is 0x80 when a table of the frame's own follows, and 0 when the
    // frame uses the global table.
    const std::uint8_t descriptor[] = { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, std::uint8_t(localMap ? 0x80 : 0) };
    b.insert(b.end(), std::begin(descriptor), std::end(descriptor));
    if (localMap) {
        const std::uint8_t colors[] = { 255, 0, 0, 0, 255, 0 };
        b.insert(b.end(), std::begin(colors), std::end(colors));
    }
    // The frame's data and the file's trailer close every variant; the cut-short test expects a
    // decode only once a cut keeps all but the last four of these bytes.
    const std::uint8_t pixels[] = { 2, 2, 0x44, 0x01, 0, 0x3B };
    b.insert(b.end(), std::begin(pixels), std::end(pixels));
    return b;
}

TEST(GIFCodec, theBlocksBeforeTheFirstFrame)
{
    // These properties come from the committed animation; the tiny GIFs below check the same keys
    // under controlled input.
    const Value anim = openFixture("anim.gif")->page(0)->properties[kImagePropertyGIFDictionary];
    EXPECT_EQ(anim[kImagePropertyGIFLoopCount], Value(0)); // forever
    EXPECT_DOUBLE_EQ(anim[kImagePropertyGIFDelayTime].toDouble(), 0.1);
    EXPECT_TRUE(anim[kImagePropertyGIFHasGlobalColorMap].toBool());
    // The colour map is a flat list of RGB triples, so its length is a multiple of 3, holding at
    // least two colours.
    EXPECT_EQ(anim[kImagePropertyGIFImageColorMap].size() % 3, 0u);
    EXPECT_GE(anim[kImagePropertyGIFImageColorMap].size(), 6u);

    // The expected text is the GIF dictionary's description(). The frame's own table replaces the
    // global one under ImageColorMap, and a delay of 25 hundredths becomes 0.25 seconds.
    struct Case {
        bool loopBlock, controlBlock, localMap;
        const char* gif;
    } cases[] = {
        { true, true, true, "{DelayTime = 0.25; HasGlobalColorMap = 1; ImageColorMap = (255, 0, 0, 0, 255, 0); LoopCount = 3;}" },
        { false, false, false, "{HasGlobalColorMap = 1; ImageColorMap = (0, 0, 0, 255, 255, 255);}" },
    };
    // Each case builds a GIF in memory and opens it with the GIF codec alone.
    for (const Case& c : cases) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(tinyGIF(c.loopBlock, c.controlBlock, c.localMap));
        auto decoder = GIFCodec().open(encoded(bytes));
        ASSERT_TRUE(decoder) << c.gif;
        // page(0) reads the blocks ahead of the frame. The decode that follows must still find the
        // frame after them.
        EXPECT_EQ(decoder->page(0)->properties[kImagePropertyGIFDictionary].description(), c.gif);
        // Reading the blocks leaves the frame to decode.
        const DecodeResult r = decoder->decode(0, DecodeOptions {});
        ASSERT_TRUE(r.image) << r.error;
        // The red channel comes out 255 with the frame's table and 0 with the global one, so the
        // frame's own table must win whenever it is present.
        EXPECT_EQ(test::samplesOf(*r.image, true).at(0, 0, 0), c.localMap ? 255 : 0);
    }
}

TEST(GIFCodec, cutShortAnywhereInTheBlocksBeforeTheFirstFrame)
{
    const std::vector<std::uint8_t> whole = tinyGIF(true, true, true);
    // Sizes run from 19, the end of the global table, up to one byte short of the whole file, so
    // every cut falls in or after the blocks before the frame.
    for (std::size_t size = 13 + 6; size < whole.size(); ++size) { // from the end of the global table on
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(whole.begin(), whole.begin() + std::ptrdiff_t(size));
        // With the header and global table whole, open must succeed however little of the later
        // blocks remains.
        auto decoder = GIFCodec().open(encoded(bytes));
        ASSERT_TRUE(decoder) << size; // the header is whole: the blocks are read as far as they go
        // A cut block must not take away what the header already gave, such as the global colour
        // map flag.
        const Value gif = decoder->page(0)->properties[kImagePropertyGIFDictionary];
        EXPECT_TRUE(gif[kImagePropertyGIFHasGlobalColorMap].toBool()) << size;
        // A loop count only once its sub-block is whole (the header, the global table and the
        // block's first 18 bytes).
        EXPECT_EQ(gif.contains(kImagePropertyGIFLoopCount), size >= 13 + 6 + 18) << size;
        // Reads as an implication: a picture is allowed only when at most the last four bytes are
        // missing, for example cut sizes of whole.size() - 4 and larger.
        EXPECT_FALSE(decoder->decode(0, DecodeOptions {}).image && size < whole.size() - 4) << size;
    }
}

TEST(BMPCodec, rejectsHeadersThatLie)
{
    // A copy of the bytes; each case damages its own fresh copy of them.
    auto bytes = *readFixture("rgb24.bmp");
    // Each case overwrites the 4-byte little-endian field at a BMP header offset with a value the
    // header cannot honour: a huge width, zero height, 7 bits per pixel, compression 4, or pixel
    // data starting beyond the file.
    struct Case {
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        { 18, 0x7FFFFFFF }, // width
        { 22, 0 },          // height
        { 28, 7 },          // bits per pixel
        { 30, 4 },          // embedded JPEG
        { 10, 0x10000 },    // pixel data beyond the file
    };
    for (const Case& c : cases) {
        auto damaged = std::make_shared<std::vector<std::uint8_t>>(bytes);
        // BMP fields are little-endian, so the lowest byte of the value goes first.
        for (int i = 0; i < 4; ++i)
            (*damaged)[c.offset + i] = std::uint8_t(c.value >> (8 * i));
        if (c.offset == 28)
            (*damaged)[30] = 0, (*damaged)[29] = 0;
        // Every one of these lies must be caught at open, before any decode is attempted.
        EXPECT_FALSE(BMPCodec().open(encoded(damaged))) << c.offset;
    }
}

// ---- JPEG 2000 -------------------------------------------------------------------------------

TEST(JPEG2000Codec, metadataProfileAndDepth)
{
    // The JP2 file carries EXIF metadata, reported like the JPEG's: the TIFF Make, and orientation
    // 6 under the top-level key.
    auto exif = openFixture("exif.jp2");
    ASSERT_TRUE(exif);
    const auto page = exif->page(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 64u);
    EXPECT_EQ(page->height, 48u);
    EXPECT_EQ(page->properties[kImagePropertyTIFFDictionary][kImagePropertyTIFFMake].toString(), "Vistel");
    EXPECT_EQ(page->properties[kImagePropertyOrientation].toInt64(), 6);
    // The page also carries 300 as its horizontal resolution.
    EXPECT_DOUBLE_EQ(page->dpiWidth, 300);

    // An ICC profile in the JP2 header is named in the properties and carried on the decoded
    // colour space.
    auto icc = openFixture("icc.jp2");
    ASSERT_TRUE(icc);
    EXPECT_EQ(icc->page(0)->properties[kImagePropertyProfileName].toString(), "Vistel fixture RGB");
    const DecodeResult colour = icc->decode(0, DecodeOptions {});
    ASSERT_TRUE(colour.image) << colour.error;
    EXPECT_EQ(colour.image->colorSpace()->profileName(), "Vistel fixture RGB");

    // Sixteen-bit samples stay so in a whole decode, and become eight-bit in a thumbnail.
    auto grey = openFixture("grey16.j2k");
    // The whole decode keeps 16 bits per sample, while a 32-pixel thumbnail of the 4:3 picture is
    // 32x24 in 8 bits.
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->page(0)->bitsPerSample, 16u);
    EXPECT_EQ(grey->decode(0, DecodeOptions {}).image->bitsPerComponent(), 16u);
    DecodeOptions thumbnail;
    thumbnail.mode = DecodeMode::Thumbnail;
    thumbnail.maxPixelSize = 32;
    const DecodeResult small = grey->decode(0, thumbnail);
    ASSERT_TRUE(small.image) << small.error;
    EXPECT_EQ(small.image->bitsPerComponent(), 8u);
    EXPECT_EQ(small.image->width(), 32u);
    EXPECT_EQ(small.image->height(), 24u);
}

// A thumbnail is the code stream's resolution level that covers the size asked for: what
// OpenJPEG's tool decodes with as many levels left out.
TEST(JPEG2000Codec, thumbnailsAreTheLowerResolutionLevels)
{
    // Two tools are needed: opj_decompress for the reduced decode and pngtopam to turn its PNG
    // into PAM.
    if (!test::toolAvailable("opj_decompress") || !test::toolAvailable("pngtopam"))
        VISTEL_SKIP_UNAVAILABLE() << "opj_decompress or pngtopam is not installed";
    // levelsLeftOut is passed to opj_decompress -r. Each level left out halves both sides, so 2
    // levels give a quarter of the width and 4 levels a sixteenth.
    const struct {
        const char* fixture;
        std::uint32_t size;
        int levelsLeftOut;
        std::size_t width;
        bool alpha;
    } cases[] = {
        { "rgb8.jp2", 32, 1, 32, false }, { "rgb8.jp2", 16, 2, 16, false }, { "tiled.jp2", 8, 3, 8, false },
        { "rgba8.jp2", 16, 2, 16, true }, { "grey16.j2k", 4, 4, 4, false },
    };
    // SCOPED_TRACE adds the fixture and size to every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.size));
        auto decoder = openFixture(c.fixture);
        ASSERT_TRUE(decoder);
        DecodeOptions options;
        // EmbeddedThumbnail mode here asks for the code stream's own reduced resolution rather
        // than a scaled full decode.
        options.mode = DecodeMode::EmbeddedThumbnail;
        options.maxPixelSize = c.size;
        const DecodeResult thumbnail = decoder->decode(0, options);
        ASSERT_TRUE(thumbnail.image) << thumbnail.error;
        EXPECT_EQ(thumbnail.image->width(), c.width);
        // pamdepth 255 brings 16-bit output down to 8 bits, matching the 8-bit thumbnail.
        // -alphapam is added only for the case with alpha, so the reference's channels match
        // samplesOf with alpha kept.
        const auto reference = test::referenceFromCommand("t=$(mktemp --suffix=.png) && opj_decompress -r " + std::to_string(c.levelsLeftOut)
            + " -i " + test::fixturePath(c.fixture) + " -o $t >/dev/null && pngtopam " + (c.alpha ? "-alphapam " : "") + "$t | pamdepth 255; rm -f $t");
        ASSERT_TRUE(reference);
        // The match must be exact: the thumbnail is the reference's resolution level itself.
        EXPECT_EQ(test::maxDifference(test::samplesOf(*thumbnail.image, true), *reference), 0);
    }
}

TEST(JPEG2000Codec, aFileCutShort)
{
    // Cut in its tile data: the header opens, and the decode gives what the file holds.
    auto cut = openFixture("truncated.jp2");
    // The truncated fixture still opens, because only its tile data is cut.
    ASSERT_TRUE(cut);
    // The decode gives a picture marked partial, and its error names the byte count at which the
    // data ran out: the file's size.
    const DecodeResult r = cut->decode(0, DecodeOptions {});
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_TRUE(r.partial);
    EXPECT_EQ(r.error, "truncated at byte " + std::to_string(readFixture("truncated.jp2")->size()));
    EXPECT_EQ(r.image->width(), 64u);
    // Cut in its header: refused, and why.
    const auto whole = readFixture("rgb8.jp2");
    // Prefixes of 20, 60 and 120 bytes of rgb8.jp2 end inside its header. The open fails and
    // writes a reason into the string it is passed.
    for (std::size_t keep : { std::size_t(20), std::size_t(60), std::size_t(120) }) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(whole->begin(), whole->begin() + std::ptrdiff_t(keep));
        std::string failure;
        EXPECT_FALSE(JPEG2000Codec().open(encoded(bytes), &failure)) << keep;
        EXPECT_EQ(failure, "truncated at byte " + std::to_string(keep));
    }
    // Whole boxes, none of them a code stream.
    const std::string type = "jp2c";
    // A JP2 box starts with a 4-byte length ahead of its 4-byte type, so stepping back 4 from
    // "jp2c" finds where the code stream box begins.
    const auto codeStream = std::search(whole->begin(), whole->end(), type.begin(), type.end()) - 4;
    // Keeps every box before the code stream, each of them whole, so the failure can come only
    // from the missing code stream.
    auto header = std::make_shared<std::vector<std::uint8_t>>(whole->begin(), codeStream);
    std::string failure;
    EXPECT_FALSE(JPEG2000Codec().open(encoded(header), &failure));
    EXPECT_EQ(failure, "no JPEG 2000 code stream");
}

// ---- camera RAW ------------------------------------------------------------------------------

TEST(RAWCodec, previewForThumbnailsHalfSizeOtherwise)
{
    // The page size, 64x48, comes from the DNG's metadata, not from a decode.
    auto decoder = openFixture("raw.dng");
    ASSERT_TRUE(decoder);
    const auto page = decoder->page(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 64u);
    EXPECT_EQ(page->height, 48u);
    EXPECT_EQ(page->properties[kImagePropertyTIFFDictionary][kImagePropertyTIFFMake].toString(), "Vistel");

    // The fixture's preview is plain red; its sensor data a grey ramp from left to right.
    DecodeOptions thumbnail;
    // EmbeddedThumbnail with a limit of 120 gives the 32-wide preview as stored rather than
    // enlarging it.
    thumbnail.mode = DecodeMode::EmbeddedThumbnail;
    thumbnail.maxPixelSize = 120;
    const DecodeResult preview = decoder->decode(0, thumbnail);
    ASSERT_TRUE(preview.image) << preview.error;
    EXPECT_EQ(preview.image->width(), 32u);
    const test::Samples p = test::samplesOf(*preview.image, false);
    // Red 200 and green 40, the preview's flat colour; grey sensor data would show equal channels
    // instead.
    EXPECT_EQ(p.at(5, 5, 0), 200);
    EXPECT_EQ(p.at(5, 5, 1), 40);

    // A decode with default options gives the half-size picture from the sensor data, 32x24 for
    // the 64x48 page.
    const DecodeResult full = decoder->decode(0, DecodeOptions {});
    ASSERT_TRUE(full.image) << full.error;
    EXPECT_EQ(full.image->width(), 32u);
    EXPECT_EQ(full.image->height(), 24u);
    const test::Samples f = test::samplesOf(*full.image, false);
    // Green rises across row 12 at x = 1, 16 and 30, following the sensor's left-to-right ramp.
    EXPECT_LT(f.at(1, 12, 1), f.at(16, 12, 1));
    EXPECT_LT(f.at(16, 12, 1), f.at(30, 12, 1));
}

TEST(RAWCodec, PreviewsBigEnoughComeUprightOtherwiseTheSensorPicture)
{
    // A 640 x 480 sensor; the preview shows the quadrant picture. Each result is shown as the
    // program does, turned by the picture's orientation.
    const auto turned = [](const QImage& upright, int degrees) { return upright.transformed(QTransform().rotate(degrees)); };
    // Each case builds a DNG with the given file orientation and preview, decodes it in a mode,
    // turns the result by the file's orientation, and checks the size shown and whether the
    // preview was used. shown is the upright size for a limit of 320: 240x320 for the portrait
    // scenes.
    struct Case {
        const char* what;
        std::uint16_t orientation;
        QImage preview;
        bool jpeg;
        std::uint16_t previewOrientation;
        DecodeMode mode;
        QSize shown;    // upright
        bool quadrants; // from the preview, upright
    };
    // A 300x400 preview turned by -90 is stored 400x300, like the sensor. With orientation 6 it
    // shows upright as 240x320 within 320. The 120x160 previews fall short of 320, so the sensor
    // picture is used instead even when the embedded thumbnail is asked for.
    const Case cases[] = {
        {"stored as the sensor", 6, turned(test::quadrantPicture(300, 400), -90), false, 0, DecodeMode::EmbeddedThumbnail,
         {240, 320}, true},
        {"a JPEG stored as the sensor", 6, turned(test::quadrantPicture(300, 400), -90), true, 0, DecodeMode::Thumbnail,
         {240, 320}, true},
        {"a JPEG that says it is turned as the sensor", 6, turned(test::quadrantPicture(300, 400), -90), true, 6,
         DecodeMode::Thumbnail, {240, 320}, true},
        {"a JPEG stored upright that says so", 6, test::quadrantPicture(300, 400), true, 1, DecodeMode::Thumbnail, {240, 320},
         true},
        {"a JPEG turned on its own", 1, turned(test::quadrantPicture(400, 300), 90), true, 8, DecodeMode::EmbeddedThumbnail,
         {320, 240}, true},
        {"too small for the size", 6, turned(test::quadrantPicture(120, 160), -90), false, 0, DecodeMode::Thumbnail,
         {240, 320}, false},
        {"too small for the size, though asked for", 6, turned(test::quadrantPicture(120, 160), -90), false, 0,
         DecodeMode::EmbeddedThumbnail, {240, 320}, false},
        {"the whole picture is never the preview", 6, turned(test::quadrantPicture(300, 400), -90), true, 0, DecodeMode::Full,
         {240, 320}, false},
        {"nor a reduced one", 6, turned(test::quadrantPicture(300, 400), -90), true, 0, DecodeMode::ReducedImage,
         {240, 320}, false},
    };
    // All cases reuse the same temporary path; each writes its DNG and reads it back before the
    // next case overwrites it.
    test::TemporaryFolder folder("vistel-raw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::DNGPicture picture;
        picture.orientation = c.orientation;
        picture.preview = c.preview;
        picture.jpegPreview = c.jpeg;
        picture.previewOrientation = c.previewOrientation;
        const std::string path = folder / "picture.dng";
        ASSERT_TRUE(test::writeDNG(path, picture));
        std::ifstream in(path, std::ios::binary);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto decoder = RAWCodec().open(encoded(bytes));
        ASSERT_TRUE(decoder);
        const auto page = decoder->page(0);
        ASSERT_TRUE(page);
        // The page must report the file's orientation; the expected sizes and the orientedImage
        // call below both rely on it.
        const auto orientation = std::uint32_t(page->properties[kImagePropertyOrientation].toInt64());
        EXPECT_EQ(orientation, c.orientation);
        DecodeOptions options;
        options.mode = c.mode;
        // Full mode is given no limit. The 640x480 sensor then decodes at half size, 320x240,
        // which orientation 6 shows as 240x320.
        options.maxPixelSize = c.mode == DecodeMode::Full ? 0 : 320;
        const DecodeResult r = decoder->decode(0, options);
        ASSERT_TRUE(r.image) << r.error;
        // Turns the result the way the program displays it, so the expected upright sizes hold
        // whether the preview or the sensor picture was used.
        const QImage shown = orientedImage(r.image, orientation)->toQImage();
        EXPECT_EQ(shown.size(), c.shown);
        EXPECT_EQ(test::showsQuadrantPicture(shown), c.quadrants);
    }
}

// A DNG whose sensor data cannot be decoded (its directory says deflate, its strips are not):
// asked for its embedded thumbnail at a size its preview falls short of, it gives the preview.
TEST(RAWCodec, TheSmallPreviewWhereTheSensorPictureCannotBeDecoded)
{
    test::TemporaryFolder folder("vistel-raw");
    test::DNGPicture picture;
    // A 120x160 preview is too small for a limit of 320, a size at which, with a decodable sensor,
    // the sensor picture would be used.
    picture.preview = test::quadrantPicture(120, 160);
    const std::string path = folder / "picture.dng";
    ASSERT_TRUE(test::writeDNG(path, picture));
    std::ifstream in(path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Parses the written DNG as a TIFF block to find the sensor directory.
    const auto tiff = TiffBlock::open(bytes->data(), bytes->size());
    ASSERT_TRUE(tiff);
    std::optional<std::size_t> sensor;
    const std::vector<TiffBlock::Entry> first = tiff->entries(tiff->firstDirectory().value()).value();
    // With a count of 1, the SubIFDs entry holds the sensor directory's offset in its own value
    // field, read at valueAt.
    for (const TiffBlock::Entry& e : first)
        if (e.tag == 0x014A && e.count == 1) // SubIFDs: the one offset in place
            sensor = tiff->read32(e.valueAt);
    ASSERT_TRUE(sensor);
    bool patched = false;
    const std::vector<TiffBlock::Entry> sensorEntries = tiff->entries(*sensor).value();
    // Compression is a 2-byte value placed at the start of the entry's value field, so 8 is
    // written in the file's byte order: 8,0 when little-endian and 0,8 when big-endian.
    for (const TiffBlock::Entry& e : sensorEntries)
        if (e.tag == 0x0103) { // Compression: deflate
            (*bytes)[e.valueAt] = tiff->littleEndian() ? 8 : 0;
            (*bytes)[e.valueAt + 1] = tiff->littleEndian() ? 0 : 8;
            patched = true;
        }
    // Without the patch, the sensor data would still decode and the test would prove nothing.
    ASSERT_TRUE(patched);
    auto decoder = RAWCodec().open(encoded(bytes));
    ASSERT_TRUE(decoder);
    DecodeOptions options;
    options.maxPixelSize = 320;
    options.mode = DecodeMode::ReducedImage;
    // A reduced decode must use the sensor data, so with that data undecodable it gives no image.
    EXPECT_FALSE(decoder->decode(0, options).image);
    // The same size asked for as an embedded thumbnail falls back to the small preview, since the
    // sensor picture is not available.
    options.mode = DecodeMode::EmbeddedThumbnail;
    const DecodeResult thumbnail = decoder->decode(0, options);
    ASSERT_TRUE(thumbnail.image) << thumbnail.error;
    EXPECT_EQ(thumbnail.image->toQImage().size(), QSize(120, 160));
    EXPECT_TRUE(test::showsQuadrantPicture(thumbnail.image->toQImage()));
}

// Every hue from left to right, dark to bright from top to bottom, a white patch beyond the
// white level's reach and some grain: a scene as a camera sees one.
QImage colourfulScene(int width, int height)
{
    // Pixels are written as packed 3-byte RGB rows through scanLine.
    QImage scene(width, height, QImage::Format_RGB888);
    // A fixed seed makes the grain the same on every run, so generated files and their references
    // repeat exactly.
    std::uint32_t seed = 7;
    for (int y = 0; y < height; ++y) {
        uchar* row = scene.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Hue runs from 0 at the left towards 359, and brightness from 30 at the top to just
            // under 255 at the bottom; for example, the middle row of a 240-row scene has value 30
            // + 120 * 225 / 240 = 142.
            QColor colour = QColor::fromHsv(x * 359 / width, 170, 30 + y * 225 / height);
            // The top-right patch (x past three quarters of the width, y within the first fifth of
            // the height) is pure white.
            if (x > width * 3 / 4 && y < height / 5)
                colour = Qt::white;
            const int rgb[3] = {colour.red(), colour.green(), colour.blue()};
            for (int c = 0; c < 3; ++c) {
                // A linear congruential step for each sample. Its top 4 bits give 0 to 15, minus 8
                // a grain of -8 to +7, clamped into 0 to 255.
                seed = seed * 1664525u + 1013904223u;
                row[x * 3 + c] = uchar(std::clamp(rgb[c] + int(seed >> 28) - 8, 0, 255));
            }
        }
    }
    return scene;
}

// Writes the picture to sensor.dng in the folder and reads it back whole. Each call overwrites the
// previous file, which is harmless because the bytes are already in memory. Gives null if writing
// fails.
std::shared_ptr<std::vector<std::uint8_t>> dngBytes(const test::TemporaryFolder& folder, const test::DNGPicture& picture)
{
    const std::string path = folder / "sensor.dng";
    if (!test::writeDNG(path, picture))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libraw's half-size picture of the file reduced to a thumbnail, as the decoder made every RAW
// thumbnail the preview was too small for: the reference the reduced sensor decode keeps to.
Ref<PlatformImage> halfSizeThumbnail(ImageDecoder& decoder, std::uint32_t maxPixelSize)
{
    // The reference is the decoder's default decode, the sensor picture at half size, fitted
    // within the limit against the page's full width and height.
    const auto page = decoder.page(0);
    const DecodeResult full = decoder.decode(0, DecodeOptions {});
    if (!page || !full.image)
        return nullptr;
    // Passing the page's sizes lets fitWithin size the thumbnail from the full picture rather than
    // from the half-size decode it is given.
    return fitWithin(full.image, maxPixelSize, page->width, page->height);
}

TEST(RAWCodec, ThumbnailsFromTheSensorMosaicKeepToTheHalfSizePicture)
{
    // Sensors of either orientation and odd sides, each colour filter layout, a camera's
    // levels, matrix and white balance, margins outside the picture, sizes from a few pixels
    // to more than the half-size picture has.
    const auto camera = [](std::uint32_t width, std::uint32_t height) {
        // A simulated camera: 12-bit white level 4095, a black level for each cell of the 2x2
        // colour filter, a colour matrix and an as-shot white balance.
        test::DNGPicture p;
        p.width = width;
        p.height = height;
        p.scene = colourfulScene(int(width), int(height));
        p.whiteLevel = 4095;
        p.blackLevel = {256, 250, 262, 255};
        p.colorMatrix = {0.69f, -0.21f, -0.06f, -0.45f, 1.28f, 0.18f, -0.09f, 0.2f, 0.62f};
        p.asShotNeutral = std::array<float, 3> {0.48f, 1.0f, 0.71f};
        return p;
    };
    // A non-empty fixture names a committed file; otherwise the picture is written to a temporary
    // DNG.
    struct Case {
        const char* what;
        std::string fixture; // else the picture
        test::DNGPicture picture;
        std::uint32_t maxPixelSize;
    };
    std::vector<Case> cases;
    // The committed fixture is fitted within 20 pixels, smaller than its 32-wide preview, so the
    // Thumbnail-mode check at the end skips it: Thumbnail mode would return that preview.
    cases.push_back({"the committed fixture", "raw.dng", {}, 20});
    cases.push_back({"the grey ramp", "", test::DNGPicture {}, 120});
    cases.push_back({"a camera's picture", "", camera(800, 600), 320});
    cases.push_back({"a camera's picture to a few pixels", "", camera(800, 600), 7});
    cases.push_back({"more than the half-size picture has", "", camera(400, 300), 320});
    // The 1600x1400 case is where the reduced decode takes its white point from a sample of rows,
    // as the tolerance comment below describes.
    cases.push_back({"a large picture, its white point from some of its rows", "", camera(1600, 1400), 320});
    Case upright {"turned by its orientation", "", camera(600, 800), 160};
    // Orientation 6 is written to the file, but both decodes are compared in stored rows.
    upright.picture.orientation = 6;
    cases.push_back(upright);
    // Three 2x2 colour filter layouts besides the default one, each on a sensor with odd sides:
    // 643x481.
    const std::array<std::uint8_t, 4> layouts[] = {{1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    for (const auto& layout : layouts) {
        Case c {"another colour filter layout, odd sides", "", camera(643, 481), 100};
        c.picture.cfaPattern = layout;
        cases.push_back(c);
    }
    Case margins {"margins outside the picture", "", camera(648, 488), 200};
    // Read as top, left, bottom, right, the order DNG uses for the active area, this leaves
    // 640x480 of the 648x488 sensor with margins on every side.
    margins.picture.activeArea = {5, 3, 485, 643};
    cases.push_back(margins);
    // Scenes whose brightest sample falls short of the white level: close to it (the white
    // level comes down to it), and far (the brightness is stretched).
    for (const int percent : {90, 25}) {
        // Both dim cases raise the white level to 16383 and scale every sample of the scene by the
        // percentage, for example 200 becomes 180 at 90% and 50 at 25%.
        Case dim {percent == 90 ? "the brightest sample close to the white level" : "a dim picture", "", camera(500, 300), 150};
        dim.picture.whiteLevel = 16383;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 500 * 3; ++x)
                dim.picture.scene.scanLine(y)[x] = uchar(dim.picture.scene.scanLine(y)[x] * percent / 100);
        cases.push_back(dim);
    }

    test::TemporaryFolder folder("vistel-raw-reduced");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Generated pictures go through dngBytes; a committed fixture is read as it is.
        const auto bytes = c.fixture.empty() ? dngBytes(folder, c.picture) : readFixture(c.fixture);
        ASSERT_TRUE(bytes && !bytes->empty());
        auto decoder = RAWCodec().open(encoded(bytes));
        ASSERT_TRUE(decoder);
        const Ref<PlatformImage> reference = halfSizeThumbnail(*decoder, c.maxPixelSize);
        ASSERT_TRUE(reference);
        // An empty result means the reduced decode declined the file, which the libraw test below
        // expects for some inputs. Otherwise the result holds either an image or an error.
        const auto reduced = reducedSensorThumbnail(encoded(bytes), c.maxPixelSize);
        ASSERT_TRUE(reduced) << "not taken by the reduced decode";
        ASSERT_TRUE(reduced->image) << reduced->error;
        // Sizes must match exactly before any samples are compared.
        ASSERT_EQ(reduced->image->width(), reference->width());
        ASSERT_EQ(reduced->image->height(), reference->height());
        // Both in the rows as stored: the orientation is the page's to apply.
        const test::Samples got = test::samplesOf(*reduced->image, false), want = test::samplesOf(*reference, false);
        // Both are compared as 3-channel samples with no alpha.
        ASSERT_EQ(got.channels, 3u);
        ASSERT_EQ(want.channels, 3u);
        // The reduced decode repeats libraw's arithmetic cell by cell, in the same order and
        // precision, and reduces the same 8-bit pixels with the same filter; on a large picture
        // its white point comes from a sample of rows, a fraction of a percent from libraw's.
        // So a level now and then (a product rounded the other way by another build of
        // libraw, a white point a histogram step apart), never a region: half a level on
        // average, a level and a half over any 8 x 8 block.
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // The mean absolute gap over the whole channel must stay within half a level, for
            // example 600 levels of total difference over 1200 pixels.
            double total = 0;
            for (std::size_t y = 0; y < got.height; ++y)
                for (std::size_t x = 0; x < got.width; ++x)
                    total += std::abs(int(got.at(x, y, ch)) - int(want.at(x, y, ch)));
            EXPECT_LE(total / double(got.width * got.height), 0.5) << "channel " << ch;
            // Blocks at the right and bottom edges are cut to the picture's size, so n counts only
            // the pixels that exist.
            for (std::size_t by = 0; by < got.height; by += 8)
                for (std::size_t bx = 0; bx < got.width; bx += 8) {
                    // The sum is signed, so scattered +1 and -1 cancel out, while a whole block
                    // shifted by 2 fails: 64 differences summing to 96 average 1.5 and pass, 97
                    // fail.
                    double difference = 0;
                    std::size_t n = 0;
                    for (std::size_t y = by; y < std::min(by + 8, got.height); ++y)
                        for (std::size_t x = bx; x < std::min(bx + 8, got.width); ++x, ++n)
                            difference += int(got.at(x, y, ch)) - int(want.at(x, y, ch));
                    ASSERT_LE(std::abs(difference / double(n)), 1.5) << "channel " << ch << ", block at " << bx << "," << by;
                }
        }
        // It is what the decoder gives for a thumbnail the file has no preview for.
        DecodeOptions thumbnail;
        // Thumbnail mode on the decoder must give exactly the reduced decode's samples, down to
        // the last value.
        thumbnail.mode = DecodeMode::Thumbnail;
        thumbnail.maxPixelSize = c.maxPixelSize;
        // Only generated files are checked this way. The committed fixture's 32-wide preview
        // covers 20 pixels, so Thumbnail mode would return that preview instead.
        if (c.fixture.empty()) {
            const DecodeResult decoded = decoder->decode(0, thumbnail);
            ASSERT_TRUE(decoded.image) << decoded.error;
            EXPECT_EQ(test::samplesOf(*decoded.image, false).values, got.values);
        }
    }
}

TEST(RAWCodec, ASensorThumbnailStopsWhenCancelled)
{
    // The scene is 640x480; the picture's other fields keep their defaults.
    test::DNGPicture picture;
    picture.scene = colourfulScene(640, 480);
    test::TemporaryFolder folder("vistel-raw-cancel");
    const auto bytes = dngBytes(folder, picture);
    ASSERT_TRUE(bytes);
    // Cancelled once the decode is under way: after the flag was first read as false.
    int polls = 0;
    // The first poll returns false and every later one true, so cancellation arrives only after
    // the decode has begun.
    const auto reduced = reducedSensorThumbnail(encoded(bytes), 100, [&polls] { return ++polls > 1; });
    ASSERT_TRUE(reduced);
    EXPECT_FALSE(reduced->image);
    // Cancellation gives an empty image with the error text "cancelled", rather than an empty
    // result meaning the file was declined.
    EXPECT_EQ(reduced->error, "cancelled");
}

TEST(RAWCodec, SensorsTheReducedDecodeLeavesToLibrawGiveTodaysThumbnail)
{
    struct Case {
        const char* what;
        test::DNGPicture picture;
    };
    // Without an as-shot white balance, the reduced decode is expected to decline.
    test::DNGPicture noBalance;
    noBalance.scene = colourfulScene(320, 240);
    noBalance.asShotNeutral.reset();
    test::DNGPicture stretched;
    stretched.scene = colourfulScene(320, 240);
    // Pixels twice as wide as high, given by the default scale, must also be declined by the
    // reduced decode.
    stretched.defaultScale = {2, 1};
    const Case cases[] = {
        {"no camera white balance", noBalance},
        {"pixels twice as wide as high", stretched},
    };
    test::TemporaryFolder folder("vistel-raw-libraw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = dngBytes(folder, c.picture);
        ASSERT_TRUE(bytes);
        // An empty result means the file is declined, as opposed to a result that carries an
        // error.
        EXPECT_FALSE(reducedSensorThumbnail(encoded(bytes), 100));
        auto decoder = RAWCodec().open(encoded(bytes));
        ASSERT_TRUE(decoder);
        // The half-size reference is built from the same decoder's full decode.
        const Ref<PlatformImage> reference = halfSizeThumbnail(*decoder, 100);
        ASSERT_TRUE(reference);
        DecodeOptions thumbnail;
        thumbnail.mode = DecodeMode::Thumbnail;
        thumbnail.maxPixelSize = 100;
        const DecodeResult decoded = decoder->decode(0, thumbnail);
        ASSERT_TRUE(decoded.image) << decoded.error;
        EXPECT_EQ(decoded.image->width(), reference->width());
        EXPECT_EQ(decoded.image->height(), reference->height());
        // When the reduced decode declines, Thumbnail mode must give exactly the fitted half-size
        // picture, sample for sample.
        EXPECT_EQ(test::samplesOf(*decoded.image, false).values, test::samplesOf(*reference, false).values);
    }
}

// ---- damaged input, every codec --------------------------------------------------------------

// Prefixes and byte flips of every fixture: each decode fails with a reason, or gives a picture
// no larger than the page it describes.
TEST(DamagedInput, neverCrashesAndAnswersConsistently)
{
    // The fixtures cover every codec, each with several variants where it has them.
    const char* fixtures[] = { "baseline.jpg", "progressive.jpg", "cmyk.jpg", "exif.jpg", "rgba16.png", "palette.png",
        "interlaced.png", "rgb16.tif", "tiled.tif", "multipage.tif", "cmyk.tif", "lossy.webp", "alpha.webp", "anim.gif",
        "rgb24.bmp", "palette4.bmp", "rle8.bmp", "raw.dng", "tiled.jp2", "rgba8.jp2", "ycc420.j2k" };
    // One seed is shared across all fixtures, so the flips depend on the list's order: inserting a
    // fixture changes the flips of every fixture after it, while the same list always gives the
    // same flips.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const char* name : fixtures) {
        const auto original = readFixture(name);
        // Variants 0 to 7 cut the file to (variant + 1) ninths of its size, for example 1000,
        // 2000, …, 8000 bytes of a 9000-byte file. Variants 8 to 23 flip four random bits in a
        // full-length copy.
        for (int variant = 0; variant < 24; ++variant) {
            auto bytes = std::make_shared<std::vector<std::uint8_t>>(*original);
            if (variant < 8) {
                bytes->resize(bytes->size() * std::size_t(variant + 1) / 9);
            } else {
                // For each flip, one call to next picks the byte and another picks the bit within
                // it.
                for (int flips = 0; flips < 4; ++flips)
                    (*bytes)[next() % bytes->size()] ^= std::uint8_t(1u << (next() % 8));
            }
            // Every codec is offered the damaged bytes, since a flip can make a file look like
            // another format.
            for (auto& codec : allCodecs()) {
                auto decoder = codec->open(encoded(bytes));
                if (!decoder)
                    continue;
                // At most three pages are tried, even if a damaged header claims many more.
                for (std::size_t page = 0; page < std::min<std::size_t>(decoder->pageCount(), 3); ++page) {
                    const auto description = decoder->page(page);
                    for (DecodeMode mode : { DecodeMode::Full, DecodeMode::EmbeddedThumbnail }) {
                        DecodeOptions options;
                        options.mode = mode;
                        // EmbeddedThumbnail with a limit of 24 also runs the thumbnail and preview
                        // paths on the damaged bytes.
                        options.maxPixelSize = 24;
                        const DecodeResult r = decoder->decode(page, options);
                        // A failed decode must still give a reason.
                        if (!r.image) {
                            EXPECT_FALSE(r.error.empty()) << name << " variant " << variant;
                        } else if (description && mode == DecodeMode::Full) {
                            // A Full decode may come back smaller than its page, for a partial or
                            // half-size picture, but never with more pixels than the page
                            // describes.
                            EXPECT_LE(r.image->width() * r.image->height(), std::size_t(description->width) * description->height)
                                << name << " variant " << variant;
                        }
                    }
                }
            }
        }
    }
}

// ---- the thumbnail rule ------------------------------------------------------------------------

TEST(FitWithin, averagesBlocksAndKeepsTheLayout)
{
    // A 4x2 16-bit grey picture (little-endian) with two flat halves, reduced to 2x1.
    std::vector<std::uint8_t> px;
    // Each row holds 0x1000, 0x3000 and then two 0xF000, and both rows are the same. Every 2x2
    // block therefore averages to a single value: 0x2000 on the left and 0xF000 on the right.
    const std::uint16_t values[8] = { 0x1000, 0x3000, 0xF000, 0xF000, 0x1000, 0x3000, 0xF000, 0xF000 };
    for (auto v : values) {
        px.push_back(std::uint8_t(v & 0xFF));
        px.push_back(std::uint8_t(v >> 8));
    }
    // Four pixels of 2 bytes make 8 bytes per row; the data is a 16-bit little-endian grey
    // picture.
    auto image = PlatformImage::create(4, 2, 16, 16, 8, kImageBitmapByteOrder16Little, PlatformColorSpace::createDeviceGray(), px);
    ASSERT_TRUE(image);
    // A limit of 2 on a 4x2 picture halves both sides, giving 2x1.
    auto small = fitWithin(image, 2);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 2u);
    EXPECT_EQ(small->height(), 1u);
    EXPECT_EQ(small->bitsPerComponent(), 8u);
    // The left average, 0x2000, becomes 0x20 in 8 bits, and the right one, 0xF000, becomes 0xF0.
    EXPECT_EQ(small->rowAddress(0)[0], 0x20);
    EXPECT_EQ(small->rowAddress(0)[1], 0xF0);
    // When the limit covers the largest side, or is 0, the same image object is returned rather
    // than a copy.
    EXPECT_EQ(fitWithin(image, 4).get(), image.get());
    EXPECT_EQ(fitWithin(image, 0).get(), image.get());
}

TEST(FitWithin, averagesBlocksLargerThanSixteenMillionPixels)
{
    // 255 times a block of more than 2^32 / 255 pixels does not fit 32 bits.
    const std::size_t side = 4200;
    // 4200 x 4200 is 17,640,000 white pixels in a single block, and 255 times that is
    // 4,498,200,000, more than 2^32 = 4,294,967,296.
    auto image = PlatformImage::create(side, side, 8, 8, side, kImageAlphaNone, PlatformColorSpace::createDeviceGray(),
        std::vector<std::uint8_t>(side * side, 0xFF));
    ASSERT_TRUE(image);
    // Reducing to 1 pixel sums all of them into one block.
    auto dot = fitWithin(image, 1);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->width(), 1u);
    EXPECT_EQ(dot->height(), 1u);
    // The one averaged pixel must still be white, 0xFF.
    EXPECT_EQ(dot->rowAddress(0)[0], 0xFF);
}

} // namespace
} // namespace vistel::codec
