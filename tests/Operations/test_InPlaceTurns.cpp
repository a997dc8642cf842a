// A picture turned in place (the Rotate commands) keeps what its file holds: every sample at its
// own depth, its alpha, palette, colour profile and text. Each kind of file is made by an outside
// tool (ImageMagick, OpenJPEG, libheif's heif-enc), turned by the conversion engine as the Rotate
// command turns it, and read back by ImageMagick beside the original turned by ImageMagick.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>

#include <QColorSpace>

#include "ConversionTestSupport.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/PictureWork.h"
#include "Platform/ProcessorCount.h"

namespace vistel {
namespace {

using test::quoted;
using test::run;

constexpr double kClockwise = 1.5707963267948966;

// How the turned file shows its turn.
enum class Way {
    Shown,       // read as it is stored, it shows turned; the file stays what it was
    Orientation, // only the orientation it stores changes (a picture stored with a loss)
};

struct Kind {
    const char* what;
    const char* name;
    // Makes the picture at $OUT from $NOISE (16 x 12 random RGB pixels in 16 bits) or $NOISE8
    // (the same in 8 bits), with $ICC an Adobe RGB profile.
    std::string make;
    Way way;
    const char* read = "";   // ImageMagick's reading options (GIF frames coalesced)
    bool metadata = false;   // its EXIF and XMP, as exiv2 lists them, are compared too
};

// What ImageMagick reads of a picture, in one run: its facts (format, depth, channels, PNG
// layout and palette, comment), its ICC profile and the samples of every frame, 16 bits each,
// RGBA, after `operations`; and with `turned` the samples turned right by ImageMagick.
struct Look {
    std::string facts;
    std::string samples;
    std::string turned;
};

Look lookAt(const std::string& path, const std::string& operations = "", bool turned = false)
{
    const std::string facts = path + ".facts", profile = path + ".icc", samples = path + ".rgba";
    const std::string turnedSamples = path + ".turned.rgba";
    for (const std::string& file : {facts, profile, samples, turnedSamples})
        ::unlink(file.c_str());
    run("convert " + quoted(path) + " " + operations
        + " -format '%m %z %[channels] %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig] %c|' -write info:"
        + quoted(facts) + " -depth 16 -write rgba:" + quoted(samples)
        + (turned ? " -rotate 90 -write rgba:" + quoted(turnedSamples) : std::string()) + " icc:" + quoted(profile));
    Look look {test::readFile(facts) + " profile of " + std::to_string(test::readFile(profile).size()) + " bytes ",
               test::readFile(samples), test::readFile(turnedSamples)};
    if (const std::string icc = test::readFile(profile); !icc.empty())
        look.facts += std::to_string(std::hash<std::string> {}(icc));
    // What ImageMagick does not tell: the TIFF layout, the JPEG 2000 components, the GIF palette.
    if (path.ends_with(".tif"))
        look.facts += " " + run("tiffinfo " + quoted(path) + " | grep -E 'Bits/Sample|Samples/Pixel|Photometric|Compression"
                                "|Planar|Extra Samples|Color Map|Predictor|Tile Width' | sort | uniq -c");
    if (path.ends_with(".jp2"))
        look.facts += " " + run("opj_dump -i " + quoted(path) + " | grep -E 'numcomps|prec=|sgnd=' | tr -d ' \\t' | tr '\\n' ' '");
    if (path.ends_with(".gif")) {
        const std::string gif = test::readFile(path);
        const std::size_t table = gif.size() > 13 && (gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0;
        look.facts += " palette " + std::to_string(table) + ":" + gif.substr(13, table);
    }
    return look;
}

// A PNG chunk's CRC of its type and data, as the four bytes written after them.
std::string crcOf(const std::string& typeAndData)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : typeAndData) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
    return {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
}

// The PNG `png` made an animation (an animation control chunk after its header: one frame,
// played forever), which the turn does not write back.
std::string animatedPNG(const std::string& png)
{
    const std::size_t afterHeader = png.find("IHDR") + 4 + 13 + 4; // the header chunk's data and CRC
    const std::string control = std::string("acTL") + std::string("\0\0\0\1\0\0\0\0", 8);
    return png.substr(0, afterHeader) + std::string("\0\0\0\x08", 4) + control + crcOf(control) + png.substr(afterHeader);
}

// "N of M pixels differ", or "" when both hold the same pixels.
std::string pixelDifference(const std::string& actual, const std::string& expected)
{
    if (expected.empty())
        return "no reference pixels";
    if (actual.size() != expected.size())
        return std::to_string(actual.size() / 8) + " pixels against " + std::to_string(expected.size() / 8);
    std::size_t differing = 0;
    for (std::size_t at = 0; at < actual.size(); at += 8)
        differing += actual.compare(at, 8, expected, at, 8) != 0;
    return differing == 0 ? std::string()
                          : std::to_string(differing) + " of " + std::to_string(actual.size() / 8) + " pixels differ";
}

// The samples a file stores, as stored: libtiff's tiffcp writes a TIFF's uncompressed first (as
// ImageMagick reads a JPEG-compressed one through libtiff's reader, which applies the
// orientation itself).
std::string storedSamplesOf(const std::string& path)
{
    if (!path.ends_with(".tif"))
        return lookAt(path).samples;
    const std::string plain = path + ".plain.tif";
    run("tiffcp -c none " + quoted(path) + " " + quoted(plain));
    return lookAt(plain).samples;
}

class InPlaceTurns : public testing::Test {
protected:
    void SetUp() override
    {
        if (run("for t in convert identify tiffinfo opj_compress opj_dump heif-enc exiv2; do command -v $t; done | wc -l") != "7")
            VISTEL_SKIP_UNAVAILABLE() << "ImageMagick, libtiff's tools, OpenJPEG's, heif-enc or exiv2 missing";
        const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        test::writeFile(icc_, std::string(icc.constData(), std::size_t(icc.size())));
        run("convert -size 16x12 xc: -seed 7 +noise Random -depth 16 png48:" + test::quoted(noise_));
        run("convert " + test::quoted(noise_) + " -depth 8 png24:" + test::quoted(noise8_));
        ASSERT_EQ(run("identify -format '%wx%h %z' " + test::quoted(noise_)), "16x12 16");
    }

    // Makes the kind's picture in a folder of its own; its path.
    std::string make(const Kind& kind)
    {
        const std::string folder = scratch / kind.what;
        ::mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/" + kind.name;
        const std::string script = scratch / "make.sh";
        test::writeFile(script, std::string("NOISE=") + test::quoted(noise_) + " NOISE8=" + test::quoted(noise8_)
                                    + " ICC=" + test::quoted(icc_) + " OUT=" + test::quoted(path) + "\n" + kind.make);
        bool made = false;
        run("sh " + test::quoted(script), &made);
        return made ? path : std::string();
    }

    // Turns the picture a quarter clockwise in place, as the Rotate Right command does.
    Value turnRight(const std::string& path)
    {
        return test::runBatch(*engine, {path}, parentFolder(path), ImageConvertor::rotationOptions(Turn::quarterRight(), false));
    }

    static std::string parentFolder(const std::string& path) { return path.substr(0, path.rfind('/')); }

    void checkTurns(const std::vector<Kind>& kinds);
    void checkAsksFirst(const Kind& lossy);

    test::ScratchFolder scratch;
    std::string icc_ = scratch / "adobe.icc";
    std::string noise_ = scratch / "noise.png";
    std::string noise8_ = scratch / "noise8.png";
    Ref<ImageConvertor> engine = ImageConvertor::create(1);
    std::vector<AlertRecord> alerts;
    test::ScopedResponder responder {[this](const AlertRecord& record) {
        alerts.push_back(record);
        return AlertResponse::pressButton(0);
    }};
};

// Each kind made, turned right once (read back beside the original turned by ImageMagick,
// what the file holds besides compared), then three times more (the original again).
void InPlaceTurns::checkTurns(const std::vector<Kind>& kinds)
{
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::string path = make(kind);
        ASSERT_FALSE(path.empty()) << "cannot make it";
        const std::string original = scratch / (std::string("original-") + kind.name);
        run("cp " + quoted(path) + " " + quoted(original));
        const Look before = lookAt(original, kind.read, true);
        ASSERT_FALSE(before.samples.empty());
        const auto metadataOf = [&kind](const std::string& file) {
            return kind.metadata ? run("exiv2 -q -pa " + quoted(file) + " | grep -v -E 'Orientation|PixelXDimension|PixelYDimension|Image(Width|Length)|RowsPerStrip|(Strip|Tile)(Offsets|ByteCounts)'")
                                 : std::string();
        };
        const std::string metadata = metadataOf(original);
        EXPECT_EQ(metadata.empty(), !kind.metadata);

        ASSERT_EQ(fileOperationStage(turnRight(path)), 3u);
        EXPECT_TRUE(alerts.empty()) << alerts.front().messageText;
        alerts.clear();
        if (kind.way == Way::Shown) {
            const Look after = lookAt(path, kind.read);
            EXPECT_EQ(pixelDifference(after.samples, before.turned), "");
            EXPECT_EQ(after.facts, before.facts);
        } else {
            // The stored pixels unchanged, the orientation turned.
            EXPECT_EQ(pixelDifference(storedSamplesOf(path), storedSamplesOf(original)), "");
            EXPECT_EQ(run("exiv2 -q -K Exif.Image.Orientation -Pv " + quoted(path)), "6");
        }
        EXPECT_EQ(metadataOf(path), metadata);

        // Four turns give the picture back.
        for (int turn = 1; turn < 4; ++turn)
            ASSERT_EQ(fileOperationStage(turnRight(path)), 3u) << "turn " << turn + 1;
        const Look back = lookAt(path, kind.read);
        EXPECT_EQ(pixelDifference(back.samples, before.samples), "") << "four turns";
        EXPECT_EQ(back.facts, before.facts) << "four turns";
    }
}

// EXIF and XMP written by exiv2.
constexpr const char* kTagged = "exiv2 -q -M'set Exif.Image.Make FixtureCam' -M'set Exif.Photo.UserComment Harbour' "
                                "-M'set Xmp.dc.title Dawn' \"$OUT\"";

TEST_F(InPlaceTurns, PNGTIFFGIFAndBMP)
{
    checkTurns({
        {"8-bit PNG", "rgb8.png", "cp \"$NOISE8\" \"$OUT\"", Way::Shown},
        {"16-bit PNG", "rgb16.png", "cp \"$NOISE\" \"$OUT\"", Way::Shown},
        // Megabytes of picture data: compressed in pieces on several threads, in several chunks.
        {"16-bit PNG of 800x500", "large16.png", "convert -size 800x500 xc: -seed 3 +noise Random -depth 16 png48:\"$OUT\"",
         Way::Shown},
        {"16-bit grey and alpha PNG", "ga16.png",
         "convert \"$NOISE\" -colorspace gray -alpha set -channel A -seed 9 +noise Random +channel -depth 16 "
         "-define png:color-type=4 \"$OUT\"",
         Way::Shown},
        {"palette PNG with a transparent colour", "palette.png",
         "convert \"$NOISE8\" -colors 13 -fill none -draw 'color 0,0 replace' png8:\"$OUT\"",
         Way::Shown},
        {"2-bit palette PNG", "palette2.png", "convert \"$NOISE8\" -colors 4 -define png:bit-depth=2 png8:\"$OUT\"",
         Way::Shown},
        {"interlaced PNG with a profile, text and EXIF", "profiled.png",
         std::string("convert \"$NOISE8\" -profile \"$ICC\" -interlace PNG -set comment 'Harbour at dawn' png24:\"$OUT\" && ")
             + kTagged,
         Way::Shown, "", true},
        {"8-bit TIFF, LZW", "rgb8.tif", "convert \"$NOISE8\" -compress lzw \"$OUT\"", Way::Shown},
        {"16-bit TIFF, big-endian, Deflate", "rgb16.tif",
         "convert \"$NOISE\" -depth 16 -endian MSB -compress zip \"$OUT\"", Way::Shown},
        {"palette TIFF in PackBits strips of three rows", "palette.tif",
         "convert \"$NOISE8\" -colors 20 -type palette -define tiff:rows-per-strip=3 -compress RLE \"$OUT\"", Way::Shown},
        // Megabytes of samples: read and compressed on several threads, a share of the strips each.
        {"16-bit TIFF of 800x500, big-endian, LZW in strips of 7 rows", "large16.tif",
         "convert -size 800x500 xc: -seed 3 +noise Random -depth 16 -endian MSB -compress lzw "
         "-define tiff:rows-per-strip=7 \"$OUT\"",
         Way::Shown},
        {"8-bit TIFF of 800x500 in planes, Deflate", "planes.tif",
         "convert -size 800x500 xc: -seed 5 +noise Random -depth 8 -interlace plane -compress zip \"$OUT\"", Way::Shown},
        {"tiled TIFF", "tiled.tif", "convert \"$NOISE8\" -define tiff:tile-geometry=16x16 -compress lzw \"$OUT\"",
         Way::Shown},
        {"16-bit TIFF with alpha, a profile, text and EXIF", "alpha16.tif",
         std::string("convert \"$NOISE\" -alpha set -channel A -seed 4 +noise Random +channel -profile \"$ICC\" "
                     "-depth 16 -set comment 'Harbour at dawn' \"$OUT\" && ")
             + kTagged,
         Way::Shown, "", true},
        {"two-page TIFF, its second page 16-bit and stored transposed", "pages.tif",
         "convert \"$NOISE8\" \"$NOISE\" -compress lzw \"$OUT\" && tiffset -d 1 -s 274 5 \"$OUT\"", Way::Shown,
         "-auto-orient"},
        {"JPEG-compressed TIFF", "jpeg.tif", "convert \"$NOISE8\" -compress jpeg -quality 80 \"$OUT\"",
         Way::Orientation},
        {"GIF with a transparent colour and a comment", "transparent.gif",
         "convert \"$NOISE8\" -colors 30 -fill none -draw 'color 3,2 replace' -set comment 'Harbour at dawn' \"$OUT\"",
         Way::Shown},
        {"animated GIF with a frame in a corner", "animated.gif",
         "convert -delay 20 \\( \"$NOISE8\" -colors 16 \\) \\( \"$NOISE8\" -colors 8 -crop 6x5+2+3 \\) -loop 0 \"$OUT\"",
         Way::Shown, "-coalesce"},
        {"4-bit palette BMP", "palette.bmp", "convert \"$NOISE8\" -colors 16 -type palette bmp3:\"$OUT\"", Way::Shown},
        // ImageMagick compresses each row padded to 32 bits: its last run covers cells past the width.
        {"8-bit RLE BMP of odd width", "rle8.bmp",
         "convert \"$NOISE8\" -crop 13x12+0+0 +repage -colors 200 -compress RLE bmp3:\"$OUT\"", Way::Shown},
        {"32-bit BMP with alpha", "alpha.bmp",
         "convert \"$NOISE8\" -alpha set -channel A -seed 6 +noise Random +channel bmp:\"$OUT\"", Way::Shown},
    });
}

TEST_F(InPlaceTurns, WebPHEICAndJPEG2000)
{
    checkTurns({
        {"lossless WebP with alpha, a profile and EXIF", "lossless.webp",
         std::string("convert \"$NOISE8\" -alpha set -channel A -seed 5 +noise Random +channel -profile \"$ICC\" "
                     "-define webp:lossless=true -define webp:exact=true \"$OUT\" && ")
             + kTagged,
         Way::Shown, "", true},
        {"lossy WebP", "lossy.webp", "convert \"$NOISE8\" -quality 80 \"$OUT\"", Way::Orientation},
        {"HEIC", "photo.heic", "heif-enc -L -p chroma=444 \"$NOISE8\" -o \"$OUT\" >/dev/null", Way::Shown},
        // Its rotation is a second picture's too (a file holding two pictures turned alike): the
        // primary is given a rotation of its own, the other keeps its.
        {"tiled HEIC whose rotation a second picture shares", "shared.heic",
         "cp " + quoted(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/heif/data/grid-turn-shared.heic") + " \"$OUT\"",
         Way::Shown},
        {"lossless JPEG 2000", "lossless.jp2", "opj_compress -n 2 -i \"$NOISE8\" -o \"$OUT\" >/dev/null", Way::Shown},
        {"16-bit lossless JPEG 2000", "deep.jp2", "opj_compress -n 2 -i \"$NOISE\" -o \"$OUT\" >/dev/null", Way::Shown},
    });
}

// JPEG 2000 keeps no orientation: a picture coded with a loss (by the irreversible wavelet, or
// by the reversible one with its stream cut by rate) can only be turned by encoding it again.
// The turn asks first; skipped, the file stays as it was; turned, it is encoded without further
// loss: the pixels shown, turned.
TEST_F(InPlaceTurns, AJPEG2000StoredWithALossAsksFirst)
{
    for (const Kind& lossy :
         {Kind {"irreversible JPEG 2000", "lossy.jp2", "opj_compress -n 2 -I -r 20 -i \"$NOISE8\" -o \"$OUT\" >/dev/null",
                Way::Shown},
          // A picture of some size (the noise cut to a thirtieth keeps little more than its boxes).
          Kind {"reversible JPEG 2000 cut by rate", "cut.jp2",
                "convert -size 160x120 -seed 3 plasma:fractal -depth 8 png24:\"$OUT.png\" && "
                "opj_compress -r 30 -i \"$OUT.png\" -o \"$OUT\" >/dev/null && rm \"$OUT.png\"",
                Way::Shown}}) {
        SCOPED_TRACE(lossy.what);
        checkAsksFirst(lossy);
    }
}

void InPlaceTurns::checkAsksFirst(const Kind& lossy)
{
    const std::string path = make(lossy);
    ASSERT_FALSE(path.empty());
    const std::string stored = test::readFile(path);
    const Look before = lookAt(path, "", true);
    std::string answer = "Skip";
    test::ScopedResponder asked {[&](const AlertRecord& record) {
        alerts.push_back(record);
        return AlertResponse::pressTitled(answer);
    }};

    alerts.clear();
    EXPECT_EQ(fileOperationStage(turnRight(path)), 3u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText,
              std::string("The item \"") + lossy.name + "\" can only be turned by encoding its picture again.");
    // It says what the turn costs: the file grows.
    EXPECT_EQ(alerts[0].informativeText,
              "Its picture was stored with a loss of detail, and its file cannot say which way up it is shown. Turned, "
              "it is stored without a further loss, and its file grows, often to several times its size. Do you want to "
              "turn it anyway?");
    EXPECT_EQ(test::readFile(path), stored);

    answer = "Turn";
    alerts.clear();
    EXPECT_EQ(fileOperationStage(turnRight(path)), 3u);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_GT(test::readFile(path).size(), stored.size());
    const Look after = lookAt(path);
    EXPECT_EQ(pixelDifference(after.samples, before.turned), "");
    EXPECT_EQ(after.facts, before.facts);

    // Encoded again without a loss, it turns without a question.
    alerts.clear();
    EXPECT_EQ(fileOperationStage(turnRight(path)), 3u);
    EXPECT_TRUE(alerts.empty());
}

// A picture damaged inside, or a form the turn does not write back (an animated PNG), is not
// turned: the file stays byte for byte as it was.
TEST_F(InPlaceTurns, DamagedAndUnwritablePicturesStayAsTheyWere)
{
    const std::string png = make({"PNG", "picture.png", "cp \"$NOISE8\" \"$OUT\"", Way::Shown});
    ASSERT_FALSE(png.empty());
    const std::string bytes = test::readFile(png);
    const std::size_t pictureData = bytes.find("IDAT");
    ASSERT_NE(pictureData, std::string::npos);
    std::string damaged = bytes;
    damaged[pictureData + 20] = char(damaged[pictureData + 20] ^ 0x55);
    const std::string isDamaged = "The picture \"picture.png\" was not turned: damaged.";
    const struct {
        const char* what;
        std::string contents;
        std::string alert;
    } cases[] = {
        {"picture data damaged", damaged, isDamaged},
        {"picture data cut short", bytes.substr(0, pictureData + 30), isDamaged},
        {"an animated PNG", animatedPNG(bytes), "The picture \"picture.png\" was not turned: animated."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(png, c.contents);
        alerts.clear();
        const Value last = turnRight(png);
        EXPECT_EQ(test::readFile(png), c.contents);
        EXPECT_EQ(alerts.size(), 1u);
        EXPECT_EQ(test::namesIn(parentFolder(png)), (std::set<std::string> {"picture.png"}));
        EXPECT_EQ(fileOperationStage(last), 4u);
        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts[0].messageText, c.alert);
        EXPECT_EQ(alerts[0].informativeText, "It was left as it was.");
    }
}

// A selection turned is every picture turned, each in itself: pictures of one name (as phones
// and cameras save them) and a picture of the user's own whose name such a pair would make up;
// a picture that cannot be turned among others, which stays as it was while the others turn,
// and one alert at the end says which and why; a HEIC turned again and again keeps its length.
TEST_F(InPlaceTurns, ASelectionIsEveryPictureTurnedInItself)
{
    const std::string noise8 = test::readFile(noise8_);
    std::string broken = noise8;
    const std::size_t pictureData = broken.find("IDAT") + 20;
    broken[pictureData] = char(broken[pictureData] ^ 0x55);
    const std::string jpeg = "convert \"$NOISE8\" -quality 90 \"$OUT\"";
    const std::string heic = "heif-enc -L -p chroma=444 \"$NOISE8\" -o \"$OUT\" >/dev/null";
    struct File {
        File(const char* name, std::string make, std::string contents = {}, bool turns = true)
            : name(name), make(std::move(make)), contents(std::move(contents)), turns(turns)
        {
        }
        const char* name;
        std::string make;     // the command that makes it ...
        std::string contents; // ... or its bytes
        bool turns;           // else it stays byte for byte
    };
    const struct {
        const char* what;
        std::vector<File> files;
        int turns;                        // Rotate Right, this many times
        std::string alert, told;          // the alert at the end of each turn; "": none
        bool keepsLength = false;         // each file's length after its first turn
    } selections[] = {
        {"pictures of one name",
         {{"pair.heic", heic}, {"pair.jpg", jpeg}, {"pair2.jpg", jpeg}, {"pair2.png", "cp \"$NOISE8\" \"$OUT\""}},
         2, "", "", false},
        {"a picture of its own under the name a pair would make up",
         {{"trip.jpg", jpeg},
          {"trip.png", "cp \"$NOISE8\" \"$OUT\""},
          {"trip_png.png",
           "convert \"$NOISE8\" -flop \"$OUT\" && exiv2 -q -M'set Xmp.xmp.Rating 5' -M'set Xmp.dc.creator Mine' \"$OUT\""}},
         1, "", "", false},
        {"pictures that cannot be turned among others",
         {{"a.png", "cp \"$NOISE8\" \"$OUT\""},
          {"anim.png", "", animatedPNG(noise8), false},
          {"b8.bmp", "convert \"$NOISE8\" -colors 200 -compress RLE bmp3:\"$OUT\""},
          {"broken.png", "", broken, false},
          {"c.jpg", jpeg},
          {"d.heic", heic}},
         1, "2 pictures were not turned.",
         "\"anim.png\": animated\n\"broken.png\": damaged\nThey were left as they were. The other 4 pictures were turned.", false},
        {"a HEIC turned nine times", {{"photo.heic", heic}}, 9, "", "", true},
    };
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection.what);
        const std::string folder = scratch / selection.what, originals = folder + " as they were";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(originals.c_str(), 0755), 0);
        std::vector<std::string> paths;
        std::set<std::string> names;
        for (const File& file : selection.files) {
            const std::string path = folder + "/" + file.name;
            if (file.make.empty()) {
                test::writeFile(path, file.contents);
            } else {
                ASSERT_EQ(make({selection.what, file.name, file.make, Way::Shown}), path) << file.name;
            }
            run("cp " + quoted(path) + " " + quoted(originals));
            paths.push_back(path);
            names.insert(file.name);
        }
        // The RLE bitmap is one.
        if (names.count("b8.bmp")) {
            ASSERT_EQ(test::readFile(folder + "/b8.bmp").substr(30, 4), std::string("\1\0\0\0", 4));
        }

        std::map<std::string, std::size_t> lengths;
        for (int turn = 1; turn <= selection.turns; ++turn) {
            SCOPED_TRACE("turn " + std::to_string(turn));
            alerts.clear();
            const Value last = test::runBatch(*engine, paths, folder, ImageConvertor::rotationOptions(Turn::quarterRight(), false));
            EXPECT_EQ(fileOperationStage(last), selection.alert.empty() ? 3u : 4u);
            EXPECT_EQ(test::namesIn(folder), names);
            ASSERT_EQ(alerts.size(), selection.alert.empty() ? 0u : 1u)
                << (alerts.empty() ? std::string() : alerts.front().messageText);
            if (!alerts.empty()) {
                EXPECT_EQ(alerts[0].messageText, selection.alert);
                EXPECT_EQ(alerts[0].informativeText, selection.told);
            }
            for (const std::string& path : paths) {
                if (selection.keepsLength && !lengths.emplace(path, test::readFile(path).size()).second) {
                    EXPECT_EQ(test::readFile(path).size(), lengths[path]) << path;
                }
            }
        }
        // Each picture shows its own pixels turned, or is byte for byte what it was.
        const std::string turned = "-auto-orient -rotate " + std::to_string(90 * (selection.turns % 4));
        for (const File& file : selection.files) {
            SCOPED_TRACE(file.name);
            const std::string path = folder + "/" + file.name, original = originals + "/" + file.name;
            if (!file.turns) {
                EXPECT_EQ(test::readFile(path), test::readFile(original));
                continue;
            }
            const std::string expected = lookAt(original, turned).samples;
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(pixelDifference(lookAt(path, "-auto-orient").samples, expected), "");
        }
        // The rating and the author stay on the picture they were given to.
        if (names.count("trip_png.png")) {
            const std::string own = quoted(folder + "/trip_png.png");
            EXPECT_EQ(run("exiv2 -q -K Xmp.xmp.Rating -Pv " + own), "5");
            EXPECT_EQ(run("exiv2 -q -K Xmp.dc.creator -Pv " + own), "Mine");
        }
    }
}

// A picture large enough for its turn to be spread over threads: helpers that cannot start
// leave their shares to the threads that run, and the picture turns; a helper out of memory
// leaves it as it was, the small picture after it turns all the same, and the alert at the end
// says why. The program goes on either way.
TEST_F(InPlaceTurns, HelperThreadsThatCannotStartOrAllocate)
{
    // Four processors for each of the two pictures, on any machine: the large one's turn is
    // spread over threads.
    setUsableProcessorCountForTesting(8);
    struct Restore {
        ~Restore()
        {
            PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::None);
            setUsableProcessorCountForTesting(0);
        }
    } restore;
    const Kind kinds[] = {
        {"16-bit PNG of 800x500", "large16.png",
         "convert -size 800x500 xc: -seed 3 +noise Random -depth 16 png48:\"$OUT\"", Way::Shown},
        {"16-bit TIFF of 800x500 in LZW strips", "large16.tif",
         "convert -size 800x500 xc: -seed 3 +noise Random -depth 16 -compress lzw -define tiff:rows-per-strip=7 \"$OUT\"",
         Way::Shown},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::string path = make(kind);
        ASSERT_FALSE(path.empty());
        const std::string small = make({kind.what, "small.png", "cp \"$NOISE8\" \"$OUT\"", Way::Shown});
        const std::string stored = test::readFile(path), smallStored = test::readFile(small);
        const Look before = lookAt(path, "", true);
        const auto turnBoth = [&] {
            alerts.clear();
            return fileOperationStage(test::runBatch(*engine, {path, small}, parentFolder(path),
                                                     ImageConvertor::rotationOptions(Turn::quarterRight(), false)));
        };

        PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::OutOfMemory);
        EXPECT_EQ(turnBoth(), 4u);
        EXPECT_EQ(test::readFile(path), stored);
        EXPECT_NE(test::readFile(small), smallStored);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].messageText, std::string("The picture \"") + kind.name + "\" was not turned: not enough memory.");
        EXPECT_EQ(alerts[0].informativeText, "It was left as it was. The other picture was turned.");

        PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::CannotStart);
        EXPECT_EQ(turnBoth(), 3u);
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(pixelDifference(lookAt(path).samples, before.turned), "");
        PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::None);
    }
}

// The end of a turn stopped at the question names what was turned and what was not, as the end
// of a finished one does; a picture skipped there is not counted among those turned. Pictures
// are turned one after another (one worker), in the order given.
TEST_F(InPlaceTurns, TheEndOfAStoppedTurnNamesWhatWasNotTurned)
{
    const std::string lossy = "opj_compress -n 2 -I -r 20 -i \"$NOISE8\" -o \"$OUT\" >/dev/null";
    const std::string png = "cp \"$NOISE8\" \"$OUT\"";
    const struct {
        const char* what;
        std::vector<const char*> answers; // to the questions, in turn
        std::set<std::string> turned;     // the others stay byte for byte
        std::string alert, told;          // at the end; "": none
    } cases[] = {
        {"stopped at the second picture",
         {"Stop"},
         {"a.png"},
         "3 pictures were not turned.",
         "\"b.jp2\": the turn was stopped\n\"c.png\": the turn was stopped\n\"d.jp2\": the turn was stopped\nThey were left as "
         "they were. The other picture was turned."},
        {"skipped, then stopped",
         {"Skip", "Stop"},
         {"a.png", "c.png"},
         "2 pictures were not turned.",
         "\"b.jp2\": skipped\n\"d.jp2\": the turn was stopped\nThey were left as they were. The other 2 pictures were turned."},
        {"skipped, each by its own answer", {"Skip", "Skip"}, {"a.png", "c.png"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = scratch / c.what;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::vector<std::string> paths;
        std::map<std::string, std::string> stored;
        for (const auto& [name, command] : {std::pair {"a.png", png}, {"b.jp2", lossy}, {"c.png", png}, {"d.jp2", lossy}}) {
            paths.push_back(make({c.what, name, command, Way::Shown}));
            ASSERT_EQ(paths.back(), folder + "/" + name);
            stored[name] = test::readFile(paths.back());
        }
        std::size_t asked = 0;
        std::vector<AlertRecord> ends;
        test::ScopedResponder answers {[&](const AlertRecord& record) {
            if (record.buttons.size() > 1)
                return AlertResponse::pressTitled(c.answers.at(asked++));
            ends.push_back(record);
            return AlertResponse::pressButton(0);
        }};
        const Value last = test::runBatch(*engine, paths, folder, ImageConvertor::rotationOptions(Turn::quarterRight(), false));
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_EQ(fileOperationStage(last), c.alert.empty() ? 3u : 4u);
        ASSERT_EQ(ends.size(), c.alert.empty() ? 0u : 1u);
        if (!ends.empty()) {
            EXPECT_EQ(ends[0].messageText, c.alert);
            EXPECT_EQ(ends[0].informativeText, c.told);
        }
        for (const auto& [name, bytes] : stored)
            EXPECT_EQ(test::readFile(folder + "/" + name) != bytes, c.turned.count(name) == 1) << name;
    }
}

// A Rotate pressed while the one before is still being written is a turn too, of the picture as
// the one before left it. Rotate on two pictures, then on the second alone: the second's two
// turns land on two workers. The first turn to read it holds on, before it writes, until the
// other has read the picture too or waits for it, so that the two would overlap whenever they
// can; the second picture ends a half turn round, the first a quarter.
TEST_F(InPlaceTurns, APressDuringATurnTurnsThePictureAgain)
{
    const std::string png = "cp \"$NOISE8\" \"$OUT\"";
    const std::string a = make({"a press during a turn", "a.png", png, Way::Shown});
    const std::string b = make({"a press during a turn", "b.png", png, Way::Shown});
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string expectedA = lookAt(a, "", true).turned, expectedB = lookAt(b, "-rotate 180").samples;
    ASSERT_NE(expectedB, lookAt(b).samples);

    struct Meeting {
        Mutex lock;
        std::condition_variable changed;
        int reads GUARDED_BY(lock) = 0;
        bool secondCame GUARDED_BY(lock) = false;
        bool firstHeldOn GUARDED_BY(lock) = false;
    } meeting;
    struct Restore {
        ~Restore() { ImageConvertorJob::setRewriteHookForTesting({}); }
    } restore;
    ImageConvertorJob::setRewriteHookForTesting([&](ImageConvertorJob::RewriteMoment moment, const std::string& input) {
        if (input != b)
            return;
        UniqueLock lock(meeting.lock);
        const bool read = moment == ImageConvertorJob::RewriteMoment::PictureRead;
        if (read && ++meeting.reads == 1) {
            // A safety net only: the other job reads or waits at once, whatever the code does.
            meeting.firstHeldOn = lock.waitFor(meeting.changed, std::chrono::seconds(30),
                                               [&]() REQUIRES(meeting.lock) { return meeting.secondCame; });
            return;
        }
        meeting.secondCame = true;
        meeting.changed.notify_all();
    });

    const Ref<ImageConvertor> twoWorkers = ImageConvertor::create(2);
    test::GroupRecords records;
    const Value options = ImageConvertor::rotationOptions(Turn::quarterRight(), false);
    twoWorkers->addJobWithInputFiles({a, b}, parentFolder(a), options);
    twoWorkers->addJobWithInputFiles({b}, parentFolder(b), options);
    ASSERT_TRUE(test::spinUntil([&] { return twoWorkers->runningGroups().empty(); }, 60000));
    {
        Locker lock(meeting.lock);
        EXPECT_TRUE(meeting.firstHeldOn);
        EXPECT_EQ(meeting.reads, 2);
    }
    EXPECT_TRUE(alerts.empty());
    ASSERT_EQ(records.finals().size(), 4u);
    for (const Value& final : records.finals())
        EXPECT_EQ(fileOperationStage(final), 3u);
    EXPECT_EQ(pixelDifference(lookAt(a).samples, expectedA), "");
    EXPECT_EQ(pixelDifference(lookAt(b).samples, expectedB), "") << "the second turn of b.png was lost";
}

} // namespace
} // namespace vistel
