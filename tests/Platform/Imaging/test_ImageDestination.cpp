/*
 * Encodes synthetic pictures into each supported format and reads the bytes back through a decoder
 * outside the encoder: libtiff, libwebp, the opj_decompress tool, or Qt. The tests then compare
 * pixels by PSNR or by sampled colours, and check metadata through exiv2, tiffinfo and
 * ImagePropertyMapping. The helpers above the first test build pictures, decode bytes and run
 * shell commands. encodeToFile and writePicture go through createWithPath; the rest use
 * createWithData; each adds its image before finalize. The tests after the "pictures on disk" mark
 * write into scratch folders and check file modes, groups, replacement under kills, PATH_MAX and
 * NAME_MAX paths, and that no temporary file stays.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <QColorSpace>
#include <QDir>
#include <QTemporaryDir>
#include <tiffio.h>
#include <webp/decode.h>

#include "../../Common/FileSystem/FileSystemFixtures.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// The 16 by 16 transparent corner of fixture, and the points later tests sample, such as (5,5),
// (30,30) and (40,40), all fall inside this size.
constexpr int kPictureWidth = 64, kPictureHeight = 48;

// A smooth colour picture, like a photograph, with a transparent top-left corner when asked.
Ref<PlatformImage> fixture(bool withAlpha)
{
    // Four bytes per pixel, RGBA in memory order, with no padding at the row ends: bytesPerRow is
    // passed as kPictureWidth * 4.
    std::vector<std::uint8_t> pixels(std::size_t(kPictureWidth * kPictureHeight * 4));
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            std::uint8_t* p = pixels.data() + (y * kPictureWidth + x) * 4;
            // None of the three channels wraps over the whole picture: red reaches 40 + 63 * 3 =
            // 229, green 30 + 47 * 4 = 218, and blue falls to 200 - 63 - 47 = 90. At (40,40) red
            // is 160, the value JPEGCompositesAlphaOverTheBackgroundColour expects.
            p[0] = std::uint8_t(40 + x * 3);
            p[1] = std::uint8_t(30 + y * 4);
            p[2] = std::uint8_t(200 - x - y);
            // Without alpha the picture is declared kImageAlphaNoneSkipLast, so this 255 is only a
            // padding byte that encoders must ignore.
            p[3] = withAlpha && x < 16 && y < 16 ? 0 : 255;
        }
    }
    return PlatformImage::create(kPictureWidth, kPictureHeight, 8, 32, kPictureWidth * 4, withAlpha ? kImageAlphaLast : kImageAlphaNoneSkipLast,
        PlatformColorSpace::createDeviceRGB(), std::move(pixels));
}

// Reads the stored rows as they are (eight-bit RGB or RGBA), without applying the Orientation
// tag, so the pixels can be compared with what was written.
QImage decodeTIFF(const std::vector<std::uint8_t>& bytes, QTemporaryDir& dir)
{
    // TIFFOpen takes a path, so the bytes go through a file in the caller's temporary folder; each
    // call overwrites decode.tif.
    const std::string path = dir.filePath("decode.tif").toStdString();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return {};
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getter answers the TIFF default when a file leaves out SamplesPerPixel or
    // BitsPerSample, so a valid file without those tags still decodes.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    QImage image;
    // Only 8-bit RGB and RGBA are read; any other layout leaves a null QImage, which the callers'
    // isNull and size checks report as a failure.
    if (bits == 8 && (samples == 3 || samples == 4)) {
        image = QImage(int(width), int(height), samples == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
        for (std::uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff, image.scanLine(int(y)), y, 0) < 0)
                image = QImage();
    }
    TIFFClose(tiff);
    return image;
}

QImage decodeWebP(const std::vector<std::uint8_t>& bytes)
{
    int width = 0, height = 0;
    // libwebp allocates the decoded RGBA buffer itself, and WebPFree must release it.
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    if (!rgba)
        return {};
    // This QImage constructor only wraps the buffer, so copy() takes the pixels before WebPFree
    // releases them.
    QImage image = QImage(rgba, width, height, width * 4, QImage::Format_RGBA8888).copy();
    WebPFree(rgba);
    return image;
}

// Decoded by OpenJPEG's tool.
QImage decodeJPEG2000(const std::vector<std::uint8_t>& bytes, QTemporaryDir& dir)
{
    const std::string path = dir.filePath("decode.jp2").toStdString(), png = dir.filePath("decode.png").toStdString();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The tool writes a PNG that Qt can read. A non-zero exit status, such as a missing tool or an
    // undecodable file, gives a null image.
    if (std::system(("opj_decompress -i '" + path + "' -o '" + png + "' >/dev/null 2>&1").c_str()) != 0)
        return {};
    return QImage(QString::fromStdString(png));
}

// Chooses the decoder by type identifier. JPEG, PNG, GIF and BMP fall through to QImage::fromData,
// which recognises the format from the bytes.
QImage decode(const std::string& type, const std::vector<std::uint8_t>& bytes, QTemporaryDir& dir)
{
    if (type == "public.tiff")
        return decodeTIFF(bytes, dir);
    if (type == "public.jpeg-2000")
        return decodeJPEG2000(bytes, dir);
    if (type == "org.webmproject.webp")
        return decodeWebP(bytes);
    return QImage::fromData(bytes.data(), int(bytes.size()));
}

// Compares the RGB channels only, so alpha does not count. Unequal sizes give 0, so every minimum
// fails. Identical pictures give exactly 99, the value the lossless cases demand. A mean squared
// error of 1 gives 10 * log10(65025) ≈ 48.1.
double psnr(const PlatformImage& source, const QImage& decoded)
{
    const QImage expected = source.toQImage().convertToFormat(QImage::Format_RGB888);
    const QImage actual = decoded.convertToFormat(QImage::Format_RGB888);
    if (expected.size() != actual.size())
        return 0;
    double sum = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width() * 3; ++x) {
            const double d = double(expected.constScanLine(y)[x]) - double(actual.constScanLine(y)[x]);
            sum += d * d;
        }
    const double mse = sum / (expected.width() * expected.height() * 3.0);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Returns the command's standard output only. Commands that need errors in the text append 2>&1.
// If popen fails, the answer is an empty string.
std::string run(const std::string& command)
{
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// Failures are recorded with EXPECT rather than ASSERT, and the path is returned anyway, so the
// caller's own checks of the file still run and show what went wrong.
std::string encodeToFile(QTemporaryDir& dir, const char* name, const char* type, Ref<PlatformImage> image, const Value& properties)
{
    const std::string path = dir.filePath(name).toStdString();
    auto destination = ImageDestination::createWithPath(path, type);
    EXPECT_TRUE(destination);
    if (!destination)
        return path;
    EXPECT_TRUE(destination->addImage(image, properties));
    EXPECT_TRUE(destination->finalize()) << destination->errorText();
    return path;
}

} // namespace

TEST(ImageDestination, EncodesEachFormatAndDecodesBackClose)
{
    struct Case {
        const char* type;
        Value properties;
        // Because psnr answers 99 only for identical pixels, a minimum of 99 means the format must
        // be lossless for this picture.
        double minimumPSNR;
    };
    // GIF has the lowest bar because its palette holds at most 256 colours, while the smooth
    // gradient holds more. TIFF is asked for Compression 5, which TIFFCompressionIsTheOneAskedFor
    // expects to show as LZW.
    const Case cases[] = {
        {"public.jpeg", Value::dictionary({{kImageDestinationLossyCompressionQuality, 0.75}}), 32},
        {"public.png", Value::dictionary(), 99},
        {"public.tiff", Value::dictionary({{"{TIFF}", Value::dictionary({{"Compression", 5}})}}), 99},
        {"org.webmproject.webp", Value::dictionary({{kImageDestinationLossyCompressionQuality, 0.9}}), 32},
        {"org.webmproject.webp", Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}), 99}, // lossless
        {"com.compuserve.gif", Value::dictionary(), 28},
        {"com.microsoft.bmp", Value::dictionary(), 99},
    };
    // Holds the files that decodeTIFF and decodeJPEG2000 need. It is shared by all cases, which
    // overwrite the same names.
    QTemporaryDir dir;
    const auto image = fixture(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto destination = ImageDestination::createWithData(c.type);
        ASSERT_TRUE(destination);
        ASSERT_TRUE(destination->addImage(image, c.properties));
        ASSERT_TRUE(destination->finalize()) << destination->errorText();
        const QImage decoded = decode(c.type, destination->data(), dir);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_GE(psnr(*image, decoded), c.minimumPSNR);
    }
}

// Quality 1.0 is used so that each quadrant's colour comes back within 3 steps. A colour read from
// the wrong byte would be off by far more.
TEST(ImageDestination, JPEGReadsEveryPaddedLayoutAsItLies)
{
    // The layouts decoders and thumbnails hand over, the encoder reading them in place: each
    // comes back as the colours it holds.
    struct Case {
        const char* name;
        std::uint32_t bitmapInfo;
        int red, green, blue; // byte of each colour in a pixel's memory
    };
    // The little-endian flag reverses the bytes of each 32-bit word. BGRX is a word X,R,G,B stored
    // low byte first, so blue sits at byte 0 and red at byte 2. XBGR is the word R,G,B,X reversed,
    // putting red at byte 3.
    const Case cases[] = {
        {"RGBX", kImageAlphaNoneSkipLast, 0, 1, 2},
        {"XRGB", kImageAlphaNoneSkipFirst, 1, 2, 3},
        {"BGRX", kImageAlphaNoneSkipFirst | kImageBitmapByteOrder32Little, 2, 1, 0},
        {"XBGR", kImageAlphaNoneSkipLast | kImageBitmapByteOrder32Little, 3, 2, 1},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // Filled with 0xFF beforehand so the padding byte, which the loop never writes, holds 255.
        // An encoder that read it as a colour would shift the result.
        std::vector<std::uint8_t> pixels(std::size_t(kPictureWidth * kPictureHeight * 4), 0xFF);
        for (int y = 0; y < kPictureHeight; ++y)
            for (int x = 0; x < kPictureWidth; ++x) {
                std::uint8_t* p = pixels.data() + (y * kPictureWidth + x) * 4;
                // The values differ per quadrant and per channel: red depends on x, green on y,
                // and blue is fixed. Any channel swap or misplaced column therefore shows at some
                // sampled point.
                p[c.red] = std::uint8_t(x < 32 ? 220 : 20);
                p[c.green] = std::uint8_t(y < 24 ? 200 : 40);
                p[c.blue] = std::uint8_t(60);
            }
        auto image = PlatformImage::create(kPictureWidth, kPictureHeight, 8, 32, kPictureWidth * 4, c.bitmapInfo,
            PlatformColorSpace::createDeviceRGB(), std::move(pixels));
        ASSERT_TRUE(image) << c.name;
        auto destination = ImageDestination::createWithData("public.jpeg");
        destination->addImage(image, Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}));
        ASSERT_TRUE(destination->finalize()) << c.name;
        const QImage decoded = decode("public.jpeg", destination->data(), dir);
        ASSERT_EQ(decoded.size(), QSize(kPictureWidth, kPictureHeight)) << c.name;
        // Each point lies well inside its quadrant, away from the edges at x 32 and y 24 where
        // compression mixes neighbouring colours.
        for (const QPoint point : {QPoint(8, 8), QPoint(50, 8), QPoint(8, 40), QPoint(50, 40)}) {
            const QColor shown = decoded.pixelColor(point);
            EXPECT_NEAR(shown.red(), point.x() < 32 ? 220 : 20, 3) << c.name;
            EXPECT_NEAR(shown.green(), point.y() < 24 ? 200 : 40, 3) << c.name;
            EXPECT_NEAR(shown.blue(), 60, 3) << c.name;
        }
    }
}

TEST(ImageDestination, JPEG2000OfSeveralTilesDecodesBackWhole)
{
    // Wider and taller than one tile, with narrow tiles at the right and bottom edges; every
    // pixel its own, so that a sample put in the wrong tile or plane shows.
    constexpr int w = 2100, h = 1100;
    // Seed 7 makes the noise, and so the picture, the same on every run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = pixels.data() + (std::size_t(y) * w + x) * 4;
            // The noise, from 0 to 15, makes neighbouring pixels differ. The casts to uint8_t
            // wrap: at x 2099, y 1099 the blue base is 3198 / 13 = 246, and 246 + 15 = 261 becomes
            // 5.
            const auto noise = std::uint8_t(random() % 16);
            p[0] = std::uint8_t(x / 9 + noise);
            p[1] = std::uint8_t(y / 5 + noise);
            p[2] = std::uint8_t((x + y) / 13 + noise);
            // Columns from 1500 on get partial alpha that changes per row, including 0 on rows 0,
            // 256, 512 and so on. The right-hand tiles therefore carry alpha values that a plane
            // mix-up would change.
            p[3] = std::uint8_t(x < 1500 ? 255 : (y * 7) % 256);
        }
    const struct {
        bool alpha;
        double quality;
        double minimumPSNR;
    } cases[] = {{false, 1.0, 99}, {true, 1.0, 99}, {false, 0.8, 30}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alpha ? "RGBA" : "RGB") + " at quality " + std::to_string(c.quality));
        const auto image = PlatformImage::create(w, h, 8, 32, w * 4, c.alpha ? kImageAlphaLast : kImageAlphaNoneSkipLast,
                                                 PlatformColorSpace::createDeviceRGB(), pixels);
        ASSERT_TRUE(image);
        const std::string path = encodeToFile(dir, "tiles.jp2", "public.jpeg-2000", image,
                                              Value::dictionary({{kImageDestinationLossyCompressionQuality, c.quality}}));
        const std::string decodedPath = dir.filePath("tiles.png").toStdString();
        // Removing the previous case's PNG makes sure a failed decode cannot leave an older
        // picture for QImage to read.
        std::remove(decodedPath.c_str());
        run("opj_decompress -i '" + path + "' -o '" + decodedPath + "' >/dev/null 2>&1");
        const QImage decoded(QString::fromStdString(decodedPath));
        ASSERT_EQ(decoded.size(), QSize(w, h));
        EXPECT_GE(psnr(*image, decoded), c.minimumPSNR);
        if (!c.alpha)
            continue;
        // Converting to RGBA8888 gives straight, not premultiplied, samples. memcmp then checks
        // every byte of every row, including the colour of fully transparent pixels. The count is
        // of rows that differ, not of pixels.
        const QImage unpremultiplied = decoded.convertToFormat(QImage::Format_RGBA8888);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            wrong += std::memcmp(unpremultiplied.constScanLine(y), pixels.data() + std::size_t(y) * w * 4, std::size_t(w) * 4) != 0;
        EXPECT_EQ(wrong, 0) << "rows differing";
    }
}

// Half grey composited over the transparent corner gives 0.5 * 255 = 127.5, so each channel of
// (5,5) must lie within 3 of 128. The opaque point (40,40) keeps its own red of 160, with a wider
// margin for quality 0.75.
TEST(ImageDestination, JPEGCompositesAlphaOverTheBackgroundColour)
{
    auto destination = ImageDestination::createWithData("public.jpeg");
    destination->addImage(fixture(true), Value::dictionary({{kImageDestinationLossyCompressionQuality, 0.75},
                                             {kImageDestinationBackgroundColor, Value::array({0.5, 0.5, 0.5, 1.0})}}));
    ASSERT_TRUE(destination->finalize());
    const QImage decoded = QImage::fromData(destination->data().data(), int(destination->data().size()));
    const QColor corner = decoded.pixelColor(5, 5);
    EXPECT_NEAR(corner.red(), 128, 3);
    EXPECT_NEAR(corner.green(), 128, 3);
    EXPECT_NEAR(corner.blue(), 128, 3);
    const QColor opaque = decoded.pixelColor(40, 40);
    EXPECT_NEAR(opaque.red(), 40 + 40 * 3, 8);
}

// JPEG and JPEG 2000 are left out of this list. (2,2) lies in the transparent 16 by 16 corner and
// (30,30) outside it.
TEST(ImageDestination, FormatsWithAlphaKeepIt)
{
    QTemporaryDir dir;
    for (const char* type : {"public.png", "public.tiff", "org.webmproject.webp", "com.compuserve.gif", "com.microsoft.bmp"}) {
        SCOPED_TRACE(type);
        auto destination = ImageDestination::createWithData(type);
        destination->addImage(fixture(true), Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}));
        ASSERT_TRUE(destination->finalize());
        const QImage decoded = decode(type, destination->data(), dir);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.pixelColor(2, 2).alpha(), 0);
        EXPECT_EQ(decoded.pixelColor(30, 30).alpha(), 255);
    }
}

// Each expected text is matched against exiv2's own rendering of the values given. ExposureTime
// 0.008 must show as 1/125 s. Latitude 45.5 must show as 45deg 30' 0". Orientation 6 must show as
// "right, top".
TEST(ImageDestination, MetadataIsVisibleToExiv2)
{
    QTemporaryDir dir;
    const Value properties = Value::dictionary({
        {kImageDestinationLossyCompressionQuality, 0.75},
        {kImageDestinationBackgroundColor, Value::array({0.5, 0.5, 0.5, 1.0})},
        {"{TIFF}", Value::dictionary({{"Make", "Vistel Test"}, {"Model", "TC-2"}, {"Orientation", 6}, {"Compression", 5}})},
        {"{Exif}", Value::dictionary({{"ExposureTime", 0.008}, {"FNumber", 5.6}, {"ISOSpeedRatings", Value::array({800})},
                       {"DateTimeOriginal", "2024:05:17 10:21:33"}})},
        {"{GPS}", Value::dictionary({{"Latitude", 45.5}, {"LatitudeRef", "S"}})},
        {"{IPTC}", Value::dictionary({{"Keywords", Value::array({"harbour", "boats"})}, {"City", "Lisbon"}})},
    });
    for (const auto& [name, type] : {std::pair {"meta.jpg", "public.jpeg"}, std::pair {"meta.tif", "public.tiff"},
             std::pair {"meta.jp2", "public.jpeg-2000"}}) {
        SCOPED_TRACE(type);
        const std::string path = encodeToFile(dir, name, type, fixture(false), properties);
        // -pa lists every Exif, IPTC and XMP entry. Errors are merged into the listing so a failed
        // read shows in the failure message.
        const std::string listing = run("exiv2 -pa '" + path + "' 2>&1");
        // The texts include exiv2's column spacing, so they also check each entry's type and
        // count. "Vistel Test" is 11 characters plus the terminating NUL, giving Ascii 12, and "S"
        // gives 2. The IPTC counts 7, 5 and 6 are the lengths of the strings, which have no
        // terminator.
        for (const char* expected : {"Exif.Image.Make                              Ascii      12  Vistel Test",
                 "Exif.Image.Model", "TC-2", "Exif.Image.Orientation                       Short       1  right, top",
                 "Exif.Photo.ExposureTime                      Rational    1  1/125 s", "Exif.Photo.FNumber", "F5.6",
                 "Exif.Photo.ISOSpeedRatings                   Short       1  800", "2024:05:17 10:21:33",
                 "Exif.GPSInfo.GPSLatitudeRef                  Ascii       2  South", "45deg 30' 0\"",
                 "Iptc.Application2.Keywords                   String      7  harbour",
                 "Iptc.Application2.Keywords                   String      5  boats",
                 "Iptc.Application2.City                       String      6  Lisbon"})
            EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
    }
}

// Orientation is given at the top level of the dictionary, not under {TIFF}, and must read back
// there from all five formats.
TEST(ImageDestination, MetadataReadsBackFromEveryFormatThatCarriesIt)
{
    const Value properties = Value::dictionary({{"{TIFF}", Value::dictionary({{"Make", "Vistel Test"}})},
        {"{Exif}", Value::dictionary({{"FNumber", 4.0}})}, {"Orientation", 8}});
    QTemporaryDir dir;
    for (const char* type : {"public.jpeg", "public.png", "public.tiff", "org.webmproject.webp", "public.jpeg-2000"}) {
        auto destination = ImageDestination::createWithData(type);
        destination->addImage(fixture(false), properties);
        ASSERT_TRUE(destination->finalize()) << type;
        const auto& data = destination->data();
        // Writing the metadata rewrites the file: the pixels must survive it.
        EXPECT_GE(psnr(*fixture(false), decode(type, data, dir)), 30) << type;
        // Reads from the encoded bytes directly, with no file and no pixel decoding.
        const Value read = ImagePropertyMapping::readImageProperties(data.data(), data.size());
        EXPECT_EQ(read["{TIFF}"]["Make"], Value("Vistel Test")) << type;
        EXPECT_EQ(read["{Exif}"]["FNumber"], Value(4.0)) << type;
        EXPECT_EQ(read["Orientation"], Value(8)) << type;
    }
}

// Each TIFF Compression code is paired with the scheme name tiffinfo must print. Codes 8 and 32946
// both expect AdobeDeflate, and 34712 expects None.
TEST(ImageDestination, TIFFCompressionIsTheOneAskedFor)
{
    QTemporaryDir dir;
    const std::pair<int, const char*> cases[] = {
        {1, "None"}, {5, "LZW"}, {32773, "PackBits"}, {8, "AdobeDeflate"}, {32946, "AdobeDeflate"}, {7, "JPEG"}, {34712, "None"}};
    for (const auto& [code, scheme] : cases) {
        // A separate file per code means each tiffinfo run reads the file of its own case.
        const std::string name = "c" + std::to_string(code) + ".tif";
        const std::string path = encodeToFile(dir, name.c_str(), "public.tiff", fixture(false),
            Value::dictionary({{"{TIFF}", Value::dictionary({{"Compression", code}})}}));
        const std::string info = run("tiffinfo '" + path + "' 2>&1");
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + scheme), std::string::npos) << code << "\n" << info;
    }
}

TEST(ImageDestination, ResolutionIsWritten)
{
    // 300 dots per inch is 300 / 0.0254 ≈ 11811.02 dots per metre, rounded to 11811. The tolerance
    // of 1 allows for rounding wherever resolution is stored in other units.
    const int dotsPerMeter = int(std::lround(300 / 0.0254));
    for (const char* type : {"public.jpeg", "public.png", "com.microsoft.bmp"}) {
        auto destination = ImageDestination::createWithData(type);
        destination->addImage(fixture(false), Value::dictionary({{kImagePropertyDPIWidth, 300}, {kImagePropertyDPIHeight, 300}}));
        ASSERT_TRUE(destination->finalize());
        const QImage decoded = QImage::fromData(destination->data().data(), int(destination->data().size()));
        EXPECT_NEAR(decoded.dotsPerMeterX(), dotsPerMeter, 1) << type;
        EXPECT_NEAR(decoded.dotsPerMeterY(), dotsPerMeter, 1) << type;
    }
}

TEST(ImageDestination, GreyStaysGreyAndProfilesTravel)
{
    // Four by two 8-bit grey samples, four bytes per row, so pixel (2,0) holds 100.
    auto grey = PlatformImage::create(4, 2, 8, 8, 4, kImageAlphaNone, PlatformColorSpace::createDeviceGray(),
        {0, 50, 100, 150, 200, 250, 255, 10});
    for (const char* type : {"public.jpeg", "public.png"}) {
        auto destination = ImageDestination::createWithData(type);
        destination->addImage(grey, Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}));
        ASSERT_TRUE(destination->finalize());
        const QImage decoded = QImage::fromData(destination->data().data(), int(destination->data().size()));
        EXPECT_TRUE(decoded.isGrayscale()) << type;
        EXPECT_NEAR(qGray(decoded.pixel(2, 0)), 100, 2) << type;
    }

    // A one-pixel sRGB picture whose profile must come back byte for byte through Qt's reading of
    // the JPEG and PNG.
    auto tagged = PlatformImage::create(1, 1, 8, 24, 3, kImageAlphaNone, PlatformColorSpace::createSRGB(), {1, 2, 3});
    for (const char* type : {"public.jpeg", "public.png"}) {
        auto destination = ImageDestination::createWithData(type);
        destination->addImage(tagged);
        ASSERT_TRUE(destination->finalize());
        const QImage decoded = QImage::fromData(destination->data().data(), int(destination->data().size()));
        const QByteArray icc = decoded.colorSpace().iccProfile();
        EXPECT_EQ(std::vector<std::uint8_t>(icc.begin(), icc.end()), tagged->colorSpace()->iccProfile()) << type;
    }
    // JPEG 2000 keeps it in its header box, where exiv2 finds it, and keeps it when metadata is
    // written too.
    QTemporaryDir dir;
    // Once without metadata and once with a TIFF Make, because writing metadata rewrites the file
    // and the profile must survive that rewrite.
    for (const Value& metadata : {Value::dictionary(), Value::dictionary({{"{TIFF}", Value::dictionary({{"Make", "Vistel"}})}})}) {
        const std::string path = encodeToFile(dir, "tagged.jp2", "public.jpeg-2000", tagged, metadata);
        // -eC extracts the ICC profile into the -l folder as tagged.icc, after the picture's name.
        // -f lets the second case overwrite the file the first one left.
        run("exiv2 -q -f -eC -l '" + dir.path().toStdString() + "' '" + path + "'");
        std::ifstream in(dir.filePath("tagged.icc").toStdString(), std::ios::binary);
        const std::vector<std::uint8_t> icc {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(icc, tagged->colorSpace()->iccProfile()) << metadata.description();
    }
}

TEST(ImageDestination, RefusesWhatItCannotDo)
{
    // PDF pages are made by the conversion job, not by an image destination.
    EXPECT_FALSE(ImageDestination::createWithData("com.adobe.pdf"));
    EXPECT_FALSE(ImageDestination::createWithData("public.plain-text"));

    // A destination that never received an image refuses to finalize and says why.
    auto empty = ImageDestination::createWithData("public.png");
    EXPECT_FALSE(empty->finalize());
    EXPECT_EQ(empty->errorText(), "no image added");

    auto twice = ImageDestination::createWithData("public.png");
    EXPECT_TRUE(twice->addImage(fixture(false)));
    // Only one image per destination: once one is accepted, a second one, or nullptr, is refused.
    EXPECT_FALSE(twice->addImage(fixture(false)));
    EXPECT_FALSE(twice->addImage(nullptr));

    ScopedLogCapture log;
    auto unwritable = ImageDestination::createWithPath("/nonexistent-folder/x.png", "public.png");
    unwritable->addImage(fixture(false));
    EXPECT_FALSE(unwritable->finalize());
    // The error text must name the path that could not be written. A destination created with a
    // path keeps no bytes in data().
    EXPECT_NE(unwritable->errorText().find("/nonexistent-folder/x.png"), std::string::npos);
    EXPECT_TRUE(unwritable->data().empty());
}

TEST(ImageDestination, WritingAFileReplacesItWhole)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("picture.png").toStdString();
    // A text file stands at the picture's path beforehand, so a write that patched it in place
    // rather than replacing it would fail to decode.
    std::ofstream(path) << "an older, different file";
    encodeToFile(dir, "picture.png", "public.png", fixture(false), Value::dictionary());
    const QImage written(QString::fromStdString(path));
    EXPECT_EQ(written.size(), QSize(kPictureWidth, kPictureHeight));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList {"picture.png"}); // no temporary left behind
}

TEST(ImageDestination, TypesAreListed)
{
    // Only the six listed identifiers are required; the list may hold others too.
    const auto& types = ImageDestination::typeIdentifiers();
    for (const char* type : {"public.jpeg", "public.png", "public.tiff", "org.webmproject.webp", "com.compuserve.gif", "com.microsoft.bmp"})
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
}

// ---- pictures on disk ----------------------------------------------------------------------

namespace {

// A picture of `width` by `height` pixels whose bytes depend on `seed`.
Ref<PlatformImage> noisePicture(int width, int height, unsigned seed)
{
    // Each byte comes from the seeded generator. Different seeds give different pictures, and so
    // different encodings, for tests that must tell old bytes from new.
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    std::mt19937 random(seed);
    for (std::uint8_t& byte : pixels)
        byte = std::uint8_t(random());
    return PlatformImage::create(width, height, 8, 32, width * 4, kImageAlphaNoneSkipLast,
                                 PlatformColorSpace::createDeviceRGB(), std::move(pixels));
}

// Answers an empty string on any failure. The result serves as the exact bytes a file written from
// the same picture must hold.
std::string encoded(const Ref<PlatformImage>& image, const char* type)
{
    auto destination = ImageDestination::createWithData(type);
    if (!destination || !destination->addImage(image) || !destination->finalize())
        return {};
    return std::string(destination->data().begin(), destination->data().end());
}

// True only if creating the destination, adding the image and finalizing all succeed.
bool writePicture(const std::string& path, const Ref<PlatformImage>& image, const char* type = "public.png")
{
    auto destination = ImageDestination::createWithPath(path, type);
    return destination && destination->addImage(image) && destination->finalize();
}

// Makes folders below `root` so that a name of `nameLength` bytes in the deepest one gives a
// path of exactly `length` bytes; answers that folder.
std::string folderForPathOfLength(const std::string& root, std::size_t length, std::size_t nameLength)
{
    std::string folder = root;
    // The bytes the folders must add. Each level takes one byte for "/" plus its name, and a level
    // needs at least two bytes, so a single byte can never be used alone. When length equals root
    // plus "/" plus the name, no folder is made and root is answered.
    std::size_t remaining = length - root.size() - 1 - nameLength; // each level adds "/name"
    for (char letter = 'a'; remaining > 0; ++letter) {
        // The names use letters a, b, c and so on, one letter per level. Each name is at most
        // NAME_MAX bytes.
        std::size_t component = std::min<std::size_t>(NAME_MAX, remaining - 1);
        // Example: with 257 left, a 255-byte name would leave 1, so it becomes 254. That leaves 2
        // bytes for a last "/a".
        if (remaining - (component + 1) == 1)
            --component; // leaves room for one more "/x"
        folder += "/" + std::string(component, letter);
        remaining -= component + 1;
        // On failure the empty answer leaves errno from mkdir for the caller to print.
        if (::mkdir(folder.c_str(), 0700) != 0)
            return {};
    }
    return folder;
}

// The file `name` of `folder`, read relative to the folder: the full path may be too long.
std::string readFileIn(const std::string& folder, const std::string& name)
{
    // Opening the folder and then the name relative to it means no single call is given the whole
    // path, which may exceed what open accepts. If either open fails, the read loop never runs and
    // the answer is empty.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    std::string contents;
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        contents.append(buffer, std::size_t(got));
    ::close(fd);
    ::close(folderFd);
    return contents;
}

} // namespace

TEST(ImageDestinationFiles, WritingPicturesNeverChangesTheModeOfFilesCreatedMeanwhile)
{
    test::ScratchFolder scratch;
    // The mode every file created with 0666 must have under the current umask: 0644 under 022.
    const mode_t expected = 0666 & ~test::currentUmask();
    const Ref<PlatformImage> picture = fixture(false);
    const int pictures = test::scaled(300, 5000);
    std::atomic<bool> writing {true};
    std::atomic<int> created {0};
    std::atomic<int> wrongMode {0};
    std::vector<std::thread> creators;
    for (int thread = 0; thread < 4; ++thread) {
        creators.emplace_back([&, thread] {
            // Each thread uses its own name, so the O_EXCL creations of different threads never
            // collide.
            const std::string path = scratch / ("created-" + std::to_string(thread));
            // The umask is shared by every thread of a process. A change to it while pictures are
            // being written would therefore show in the mode of these files.
            do {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                struct stat info {};
                // Masking with 07777 keeps the permission and special bits and drops the file type
                // bits.
                if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & 07777) != expected)
                    ++wrongMode;
                if (fd >= 0)
                    ::close(fd);
                ::unlink(path.c_str());
                // Counts rounds, including rounds whose open failed.
                ++created;
            } while (writing);
        });
    }
    int written = 0;
    for (int i = 0; i < pictures; ++i)
        written += writePicture(scratch / "picture.png", picture);
    // The do-while gives each thread at least one round, so more than 4 rounds proves at least one
    // thread ran again while pictures were written.
    writing = false;
    for (std::thread& creator : creators)
        creator.join();
    EXPECT_EQ(written, pictures);
    EXPECT_GT(created.load(), 4);
    EXPECT_EQ(wrongMode.load(), 0) << "of " << created.load() << " files";
    // The picture itself must also get the umask's mode.
    EXPECT_EQ(test::modeOf(scratch / "picture.png"), expected);
}

TEST(ImageDestinationFiles, AReplacedPictureKeepsItsModeAndGroup)
{
    gid_t group = 65534;
    if (::geteuid() != 0) {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        // getgroups answers -1 on error, which max(count, 0) turns into an empty list.
        const auto other = std::find_if(groups, groups + std::max(count, 0), [](gid_t g) { return g != ::getegid(); });
        if (other == groups + std::max(count, 0))
            GTEST_SKIP() << "the user is in no second group to give the picture";
        group = *other;
    }
    test::ScratchFolder scratch;
    const std::string path = scratch / "picture.jpg";
    ASSERT_TRUE(writePicture(path, fixture(false), "public.jpeg"));
    // An owner of -1 leaves the owner unchanged and sets only the group.
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
    // 0640 differs from the 0644 a new file gets under a umask of 022, so the check below can see
    // whether the mode was kept.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // A different size and content from the first picture, so comparing bytes shows whether the
    // replacement was written.
    const Ref<PlatformImage> replacement = noisePicture(40, 30, 3);
    ASSERT_TRUE(writePicture(path, replacement, "public.jpeg"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(test::readFile(path), encoded(replacement, "public.jpeg"));
}

TEST(ImageDestinationFiles, KilledWhileWritingLeavesTheOldOrTheNewPicture)
{
    test::ScratchFolder scratch;
    const std::string path = scratch / "picture.bmp";
    // Two pictures of 1024 by 768 random pixels, whose encodings are the only two contents the
    // file may hold.
    const Ref<PlatformImage> first = noisePicture(1024, 768, 1);
    const Ref<PlatformImage> second = noisePicture(1024, 768, 2);
    const std::string firstBytes = encoded(first, "com.microsoft.bmp");
    const std::string secondBytes = encoded(second, "com.microsoft.bmp");
    // The file exists before the rounds start, so there is always an old picture to keep.
    ASSERT_TRUE(writePicture(path, first, "com.microsoft.bmp"));
    const std::string failure = test::killRoundsLeaveOneOf(
        path, test::scaled(30, 1000), 5, [&](unsigned i) { writePicture(path, i % 2 ? first : second, "com.microsoft.bmp"); },
        {firstBytes, secondBytes}, std::chrono::milliseconds(30));
    EXPECT_EQ(failure, "");
}

TEST(ImageDestinationFiles, PathsAndNamesAtTheLimitSavePreferencesAndPicturesAlike)
{
    struct Case {
        const char* what;
        std::size_t pathLength; // 0: as short as the scratch folder allows
        std::size_t nameLength;
    };
    // PATH_MAX counts the terminating NUL, so PATH_MAX - 1 is the longest path.
    const Case cases[] = {
        {"path of PATH_MAX - 1 bytes", PATH_MAX - 1, 24},
        {"name of NAME_MAX bytes", 0, NAME_MAX},
        {"both at the limit", PATH_MAX - 1, NAME_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchFolder scratch;
        // With no path length given, the path is the scratch folder, "/" and the name, so no
        // folders are added.
        const std::size_t length = c.pathLength ? c.pathLength : scratch.path().size() + 1 + c.nameLength;
        const std::string folder = folderForPathOfLength(scratch.path(), length, c.nameLength);
        ASSERT_FALSE(folder.empty()) << std::strerror(errno);

        // ".plist" takes 6 bytes of the name and ".png" takes 4, so both files' names are exactly
        // nameLength bytes and their paths exactly length.
        const std::string preferencesName = std::string(c.nameLength - 6, 'p') + ".plist";
        const std::string preferences = folder + "/" + preferencesName;
        ASSERT_EQ(preferences.size(), length);
        std::ofstream(preferences) << "<plist><dict><key>cut short"; // damaged: kept aside first
        for (std::int64_t value : {1, 2}) { // then created, then replaced
            ScopedLogCapture log;
            UserDefaults defaults(preferences);
            defaults.setInteger(value, "Saved");
            EXPECT_TRUE(defaults.synchronize()) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(UserDefaults(preferences).integerForKey("Saved"), value);
        }
        // Keeps at most NAME_MAX - 8 bytes so that ".damaged", 8 bytes, still fits in one name. A
        // 255-byte name keeps 247.
        const std::string aside = preferencesName.substr(0, std::min<std::size_t>(preferencesName.size(), NAME_MAX - 8));
        // Read relative to the folder because the damaged copy's path can be longer than the
        // preferences' path. With a 24-byte name at PATH_MAX - 1, ".damaged" takes it 8 bytes over
        // the limit.
        EXPECT_EQ(readFileIn(folder, aside + ".damaged"), "<plist><dict><key>cut short");

        const std::string picture = folder + "/" + std::string(c.nameLength - 4, 'i') + ".png";
        ASSERT_EQ(picture.size(), length);
        for (unsigned seed : {1u, 2u}) {
            const Ref<PlatformImage> image = noisePicture(16, 16, seed);
            ASSERT_TRUE(writePicture(picture, image));
            EXPECT_EQ(test::readFile(picture), encoded(image, "public.png"));
        }
        // The three names are the preferences, their damaged copy and the picture.
        EXPECT_EQ(test::namesIn(folder).size(), 3u) << "no temporary file stays";
    }
}
