// What one conversion makes of a picture: turns, sizes, names, formats and their properties,
// checked with independent tools (ImageMagick, exiv2, libtiff's tiffinfo, OpenJPEG, poppler).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <QColorSpace>
#include <QImage>

#include "ConversionTestSupport.h"
#include "Operations/ImageConversionRules.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/FileOperations/FSFileOperation.h"

namespace vistel {
namespace {

using test::quoted;
using test::run;

class ConversionJob : public testing::Test {
protected:
    // Runs one batch through the shared engine and returns the batch's last reported value. The
    // tests read its stage with fileOperationStage, and 3 is what every successful batch here ends
    // on. An empty folder sends the outputs to the fixture's out folder.
    Value convert(const std::vector<std::string>& inputs, Value options, const std::string& folder = {})
    {
        return test::runBatch(*engine, inputs, folder.empty() ? out : folder, options);
    }
    // Gives the path of a source picture in the scratch folder's in subfolder; SetUp makes that
    // folder before any test writes into it.
    std::string in(const std::string& name) { return scratch / ("in/" + name); }

    // Makes the in and out folders for each test. A test that sends outputs to another folder must
    // make that folder itself, or leave it to the job, as the per-case folders below do.
    void SetUp() override
    {
        ::mkdir((scratch / "in").c_str(), 0755);
        ::mkdir(out.c_str(), 0755);
    }

    test::ScratchFolder scratch;
    std::string out = scratch / "out";
    // One engine serves every batch of a test, so successive convert calls share it.
    Ref<ImageConvertor> engine = ImageConvertor::create(2);
    // Answers every alert raised during a batch by pressing its first button, so no batch waits
    // for a person.
    test::ScopedResponder responder {[](const AlertRecord&) { return AlertResponse::pressButton(0); }};
};

// The source pictures are written once per orientation. Each turn then writes into its own folder,
// so the outputs of one orientation never meet those of another turn.
TEST_F(ConversionJob, OrientationsAndTurnsMatchTheReference)
{
    // Every stored orientation, kept upright, turned a quarter either way or mirrored: the
    // pixels match ImageMagick's upright picture turned the same way, and the written tag says 1.
    // The left turn is given as the older options gave it, an angle in radians.
    const struct {
        const char* name;
        const char* key;
        Value turn;
        // The ImageMagick arguments applied after -auto-orient to make the reference; empty for
        // the picture kept upright.
        const char* magick;
    } turns[] = {{"none", nullptr, Value(), ""},
                 {"right", kImageConvertorTurnKey, Value(6), "-rotate 90"},
                 {"left", kImageConvertorRotateKey, Value(-1.5707963267948966), "-rotate -90"},
                 {"mirrored", kImageConvertorTurnKey, Value(2), "-flop"}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Each orientation gets its own source file, named by its number, so the output name below
        // can be rebuilt from the orientation alone.
        const std::string source = in(std::to_string(orientation) + ".jpg");
        ASSERT_TRUE(test::writeQuadrants(source, 64, 40, "public.jpeg", orientation));
        for (const auto& turn : turns) {
            SCOPED_TRACE(std::to_string(orientation) + " " + turn.name);
            const std::string folder = scratch / (std::string("out-") + turn.name);
            Value options = Value::dictionary({{"format", "public.jpeg"}, {"quality", 0.95}});
            // The upright case sets no turn key at all, so it checks the default of no turn rather
            // than an explicit zero.
            if (turn.key)
                options.set(turn.key, turn.turn);
            const Value last = convert({source}, options, folder);
            ASSERT_EQ(fileOperationStage(last), 3u);
            const std::string written = folder + "/" + std::to_string(orientation) + ".jpg";
            // The reference file is overwritten on every pass; it is read at once below, so only
            // the current pair is compared.
            const std::string reference = scratch / "reference.png";
            run("convert " + quoted(source) + " -auto-orient " + turn.magick + " " + quoted(reference));
            const QImage mine(QString::fromStdString(written));
            const QImage theirs(QString::fromStdString(reference));
            ASSERT_FALSE(mine.isNull());
            ASSERT_EQ(mine.size(), theirs.size());
            // Pixels are compared by the colour of each quadrant, with a tolerance, since JPEG at
            // quality 0.95 does not give exact values.
            const auto a = test::quadrantColors(mine), b = test::quadrantColors(theirs);
            for (int q = 0; q < 4; ++q)
                EXPECT_TRUE(test::near(a[std::size_t(q)], b[std::size_t(q)])) << "quadrant " << q;
            // The pixels are already upright, so the stored orientation must be 1; any other value
            // would make viewers turn them a second time.
            const std::string tag = run("exiv2 -q -K Exif.Image.Orientation -Pv " + quoted(written));
            EXPECT_EQ(tag, "1");
        }
    }
}

// Checks the written size when a picture is fitted into a box, keeping its proportions.
TEST_F(ConversionJob, BoxSizesTable)
{
    const struct {
        const char* what;
        // The stored width, height and orientation of the source; 0 means no orientation is
        // written.
        int w, h, orientation;
        std::vector<double> box;
        int expectedW, expectedH;
    } cases[] = {
        {"portrait into a landscape box", 750, 1000, 0, {1024, 768}, 576, 768},
        {"box larger than the picture", 750, 1000, 0, {4000, 4000}, 750, 1000},
        {"empty box", 750, 1000, 0, {0, 0}, 750, 1000},
        {"stored landscape shown as a portrait", 1000, 750, 6, {1024, 768}, 576, 768},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own name, so one case's output is never taken for another's in the
        // shared out folder.
        const std::string name = "box" + std::to_string(index++) + ".jpg";
        ASSERT_TRUE(test::writeQuadrants(in(name), c.w, c.h, "public.jpeg", c.orientation));
        const Value last = convert(
            {in(name)}, Value::dictionary({{"format", "public.jpeg"}, {"size", Value::array({c.box[0], c.box[1]})}}));
        ASSERT_EQ(fileOperationStage(last), 3u);
        EXPECT_EQ(run("identify -format '%wx%h' " + quoted(out + "/" + name)),
                  std::to_string(c.expectedW) + "x" + std::to_string(c.expectedH));
    }
}

// Checks how output names are chosen when the source formats differ and their names meet.
TEST_F(ConversionJob, NamesOfConvertedFiles)
{
    ASSERT_TRUE(test::writeQuadrants(in("a.png"), 20, 20, "public.png"));
    ASSERT_TRUE(test::writeQuadrants(in("a.gif"), 20, 20, "com.compuserve.gif"));
    ASSERT_TRUE(test::writeQuadrants(in("photo.PNG"), 20, 20, "public.png"));
    // a.png and a.gif would both become a.jpg. The picture whose name already ends in the output's
    // extension keeps it, and the other gets its old extension folded in (a_gif.jpg). photo.PNG is
    // written as photo.jpg, with the output's own lower-case extension.
    ASSERT_EQ(fileOperationStage(convert({in("a.png"), in("a.gif"), in("photo.PNG")},
                                         Value::dictionary({{"format", "public.jpeg"}}))),
              3u);
    EXPECT_EQ(test::namesIn(out), (std::set<std::string> {"a.jpg", "a_gif.jpg", "photo.jpg"}));
    // A plain copy batch keeps names.
    const std::string copies = scratch / "copies";
    // An empty options dictionary converts nothing, so the files are copied under their own names.
    ASSERT_EQ(fileOperationStage(convert({in("a.png"), in("a.gif")}, Value::dictionary(), copies)), 3u);
    EXPECT_EQ(test::namesIn(copies), (std::set<std::string> {"a.png", "a.gif"}));

    // Replace answers for the names the user gave, never for a made-up one: the user's own
    // file under it stays, the converted picture takes a unique name.
    const std::string again = scratch / "again";
    ::mkdir(again.c_str(), 0755);
    // a.jpg is the name the user asked for, so the Replace answer overwrites it. a_gif.jpg is a
    // name the batch made up, so the file already there is kept and the converted picture becomes
    // "a_gif copy.jpg".
    test::writeFile(again + "/a.jpg", "old");
    test::writeFile(again + "/a_gif.jpg", "mine");
    ASSERT_EQ(fileOperationStage(convert({in("a.png"), in("a.gif")},
                                         Value::dictionary({{"format", "public.jpeg"},
                                                            {kFileOperationDuplicateActionKey,
                                                             int(FileOperationActionReplace)}}),
                                         again)),
              3u);
    EXPECT_EQ(test::namesIn(again), (std::set<std::string> {"a.jpg", "a_gif.jpg", "a_gif copy.jpg"}));
    EXPECT_NE(test::readFile(again + "/a.jpg"), "old");
    EXPECT_EQ(test::readFile(again + "/a_gif.jpg"), "mine");
}

// Each name below is refused before anything is written, so the batch ends at stage 4 with
// BadName.
TEST_F(ConversionJob, ARenameRuleNameThatLeavesTheFolderIsRefused)
{
    // Whatever a rule answers, the job writes only into its planned folder: names that climb
    // out of it, start at the root or make a subfolder end the batch with nothing written.
    const std::string deep = scratch / "a/b/c/d/e";
    // The deep folder lets "../../escaped" climb to a real folder, so a name that climbed would
    // leave a file to be found.
    ASSERT_EQ(::system(("mkdir -p " + quoted(deep)).c_str()), 0);
    ASSERT_TRUE(test::writeQuadrants(in("r.jpg"), 16, 16));
    // The names climb out, start at the root, make a subfolder, or name the parent.
    for (const std::string name : {"../../escaped", "/../../../../tmp/x", "Trip 2024/05", ".."}) {
        SCOPED_TRACE(name);
        const std::string folder = deep + "/out";
        const Value last = convert({in("r.jpg")}, Value::dictionary({{"renameOperator", NameFromNamesArray::create({name})}}),
                                   folder);
        EXPECT_EQ(fileOperationStage(last), 4u);
        EXPECT_EQ(fileOperationError(last), status::BadName);
        // No file anywhere under scratch/a, not even in the planned out folder.
        EXPECT_EQ(run("find " + quoted(scratch / "a") + " -type f | wc -l"), "0");
        // Only a, b, c, d and e exist as folders (five of them); a rule name that made a subfolder
        // would add one more.
        EXPECT_EQ(run("find " + quoted(scratch / "a") + " -type d -not -name out | wc -l"), "5");
    }
}

// Checks the planned output paths directly, without writing anything.
TEST_F(ConversionJob, PlannedNamesOfABatch)
{
    // Only files that would be written under one name get names of their own, and those names
    // are never one another file keeps; a turn in place writes every picture to itself.
    using Planned = ImageConvertorPreflightJob::PlannedOutput;
    const Value toPNG = Value::dictionary({{"format", "public.png"}});
    const Value resize = Value::dictionary({{"size", Value::array({100, 100})}});
    // The false argument is the keepCopy flag that EveryTurnCrossesTheOptionsAsItself passes both
    // ways.
    const Value turn = ImageConvertor::rotationOptions(Turn::quarterRight(), false);
    const struct {
        const char* what;
        Value options;
        std::vector<std::string> names;
        std::vector<Planned> planned;
    } cases[] = {
        {"to PNG", toPNG, {"a.png", "a.gif", "b.tif"}, {{"/o/a.png"}, {"/o/a_gif.gif", true}, {"/o/b.tif"}}},
        {"to PNG, the made-up name taken by a file", toPNG, {"a.png", "a.gif", "a_gif.png"},
         {{"/o/a.png"}, {"/o/a_gif_2.gif", true}, {"/o/a_gif.png"}}},
        {"resized, a HEIC written as JPEG", resize, {"pair.heic", "pair.jpg"}, {{"/o/pair.heic"}, {"/o/pair_jpg.jpg", true}}},
        {"resized in their own formats", resize, {"a.gif", "a.png"}, {{"/o/a.gif"}, {"/o/a.png"}}},
        {"turned", turn, {"pair.heic", "pair.jpg", "trip.jpg", "trip.png", "trip_png.png"},
         {{"/o/pair.heic"}, {"/o/pair.jpg"}, {"/o/trip.jpg"}, {"/o/trip.png"}, {"/o/trip_png.png"}}},
        {"copied", Value::dictionary(), {"a.png", "a.gif"}, {{"/o/a.png"}, {"/o/a.gif"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> files, destinations;
        // Sources and destinations share their names and differ only in folder, so any difference
        // in the plan comes from the options.
        for (const std::string& name : c.names) {
            files.push_back("/i/" + name);
            destinations.push_back("/o/" + name);
        }
        EXPECT_EQ(ImageConvertorPreflightJob::plannedOutputPaths(files, destinations, c.options), c.planned);
    }
}

// Checks a print-size resize into JPEG: the quality, the resolution, and that the EXIF thumbnail
// is dropped.
TEST_F(ConversionJob, JPEGQualityResolutionAndNoThumbnail)
{
    // A picture with an EXIF thumbnail (made by exiv2) loses it once its pixels change; the
    // quality and a print-size rule's resolution are written.
    ASSERT_TRUE(test::writeQuadrants(in("t.jpg"), 400, 300, "public.jpeg", 1,
                                     Value::dictionary({{"{Exif}", Value::dictionary({{"UserComment", "x"}})}})));
    ASSERT_TRUE(test::writeQuadrants(scratch / "thumb.jpg", 40, 30));
    // exiv2's -it inserts the thumbnail from the file named t-thumb.jpg beside t.jpg, so the small
    // picture is copied to that name first.
    run("cp " + quoted(scratch / "thumb.jpg") + " " + quoted(scratch / "in/t-thumb.jpg") + " && exiv2 -q -it "
        + quoted(in("t.jpg")));
    // Confirms the source really carries a thumbnail, so the last check is not passing for want of
    // one.
    ASSERT_NE(run("exiv2 -q -pt " + quoted(in("t.jpg")) + " | grep -c Exif.Thumbnail"), "0");
    const Value options = Value::dictionary({
        {"format", "public.jpeg"},
        {"quality", 0.8},
        {"resizeOperator", UnitsResizeOperator::create({50.8f, 50.8f}, 300, true, ImageResizeFitInside)},
    });
    ASSERT_EQ(fileOperationStage(convert({in("t.jpg")}, options)), 3u);
    const std::string written = out + "/t.jpg";
    EXPECT_EQ(run("identify -format '%Q' " + quoted(written)), "80");
    EXPECT_EQ(run("identify -format '%wx%h' " + quoted(written)), "600x450");
    // The resolution is compared only by its first three characters, so both "300" and "300.00"
    // pass.
    EXPECT_EQ(run("identify -format '%x' -units PixelsPerInch " + quoted(written)).substr(0, 3), "300");
    EXPECT_EQ(run("exiv2 -q -pt " + quoted(written) + " | grep -c Exif.Thumbnail"), "0");
}

// The EXIF pixel dimensions must be rewritten to match the pixels, not copied from the source.
TEST_F(ConversionJob, TheWrittenExifTellsThePixelsWritten)
{
    // The source's EXIF says 640 x 480; read back with exiv2, each output's says its own pixels.
    const Value exif = Value::dictionary({{"{Exif}", Value::dictionary({{"PixelXDimension", 640},
                                                                          {"PixelYDimension", 480},
                                                                          {"UserComment", "x"}})}});
    ASSERT_TRUE(test::writeQuadrants(in("flat.jpg"), 640, 480, "public.jpeg", 1, exif));
    // The same 640 x 480 stored pixels with orientation 6, which are shown as 480 x 640.
    ASSERT_TRUE(test::writeQuadrants(in("turned.jpg"), 640, 480, "public.jpeg", 6, exif));
    // Confirms the source's EXIF says 640 x 480 to begin with.
    ASSERT_EQ(run("exiv2 -q -K Exif.Photo.PixelXDimension -K Exif.Photo.PixelYDimension -Pv " + quoted(in("flat.jpg"))),
              "640\n480");
    const struct {
        const char* what;
        const char* source;
        Value options;
        const char* pixels;
    } cases[] = {
        {"4 x 3 in at 150 ppi", "flat.jpg",
         Value::dictionary({{"resizeOperator", UnitsResizeOperator::create({101.6f, 76.2f}, 150, true, ImageResizeFitInside)}}),
         "600x450"},
        {"half the size as PNG", "flat.jpg",
         Value::dictionary({{"format", "public.png"}, {"resizeOperator", PercentageResizeOperator::create(50, 0)}}), "320x240"},
        {"stored turned, written upright", "turned.jpg", Value::dictionary({{"format", "public.jpeg"}}), "480x640"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = scratch / (std::string("out-") + c.what);
        ASSERT_EQ(fileOperationStage(convert({in(c.source)}, c.options, folder)), 3u);
        // Each case has its own folder holding a single output, so ls finds it whatever extension
        // the format gave it.
        const std::string written = run("ls -d " + quoted(folder) + "/*");
        const std::string pixels = run("identify -format '%wx%h' " + quoted(written));
        EXPECT_EQ(pixels, c.pixels);
        std::string dimensions = run("exiv2 -q -K Exif.Photo.PixelXDimension -K Exif.Photo.PixelYDimension -Pv " + quoted(written));
        // exiv2 prints the two values on separate lines, so joining them with x makes them
        // comparable with identify's WxH.
        std::replace(dimensions.begin(), dimensions.end(), '\n', 'x');
        EXPECT_EQ(dimensions, pixels);
    }
}

// Checks that a TIFF output gets the box, the angle given in radians, LZW compression and its
// alpha channel.
TEST_F(ConversionJob, TIFFGetsTheBoxTheTurnAndKeepsAlpha)
{
    // The true argument asks for an alpha channel; as the later comment says, the top-left
    // quadrant is transparent.
    ASSERT_TRUE(test::writeQuadrants(in("alpha.png"), 200, 100, "public.png", 0, Value::dictionary(), true));
    const Value options = Value::dictionary({
        {"format", "public.tiff"},
        {"compression", 5},
        {"size", Value::array({100, 100})},
        {"rotate", 1.5707963267948966},
    });
    // 200 x 100 turned a quarter right is 100 x 200, and fitted into 100 x 100 it becomes 50 x
    // 100.
    ASSERT_EQ(fileOperationStage(convert({in("alpha.png")}, options)), 3u);
    const std::string written = out + "/alpha.tiff";
    const std::string info = run("tiffinfo " + quoted(written));
    EXPECT_NE(info.find("Image Width: 50 Image Length: 100"), std::string::npos) << info;
    EXPECT_NE(info.find("LZW"), std::string::npos) << info;
    // One extra sample is the alpha channel beside the colour samples.
    EXPECT_NE(info.find("Extra Samples: 1"), std::string::npos) << info;
    // Turned right, the transparent top-left quadrant is now top right.
    const QImage image(QString::fromStdString(written));
    // In the 50 x 100 output, (37, 25) lies in the top-right quadrant and (12, 25) in the
    // top-left.
    EXPECT_EQ(image.pixelColor(37, 25).alpha(), 0);
    EXPECT_EQ(image.pixelColor(12, 25).alpha(), 255);
}

TEST_F(ConversionJob, PNGKeepsResolutionAndAlpha)
{
    // The 150 DPI is written into the source, so the test checks that it is carried over and not
    // recomputed.
    ASSERT_TRUE(test::writeQuadrants(in("p.png"), 64, 64, "public.png", 0,
                                     Value::dictionary({{"DPIWidth", 150.0}, {"DPIHeight", 150.0}}), true));
    ASSERT_EQ(fileOperationStage(convert({in("p.png")}, Value::dictionary({{"format", "public.png"}}))), 3u);
    const std::string written = out + "/p.png";
    EXPECT_EQ(run("identify -units PixelsPerInch -format '%x' " + quoted(written)).substr(0, 3), "150");
    // (5, 5) lies in the transparent top-left quadrant of the 64 x 64 picture.
    EXPECT_EQ(QImage(QString::fromStdString(written)).pixelColor(5, 5).alpha(), 0);
}

// Quality 1.0 is lossless JPEG 2000. OpenJPEG's decoder decodes the output, and the result must
// equal the source pixel for pixel.
TEST_F(ConversionJob, LosslessJPEG2000IsBitExact)
{
    ASSERT_TRUE(test::writeQuadrants(in("q.png"), 48, 32, "public.png"));
    ASSERT_EQ(fileOperationStage(convert({in("q.png")}, Value::dictionary({{"format", "public.jpeg-2000"}, {"quality", 1.0}}))),
              3u);
    const std::string written = out + "/q.jp2";
    const std::string decoded = scratch / "decoded.png";
    bool ok = false;
    // run sets ok to report whether the tool succeeded.
    run("opj_decompress -i " + quoted(written) + " -o " + quoted(decoded), &ok);
    ASSERT_TRUE(ok);
    // Both sides are converted to the same pixel format, so QImage's == compares pixel values
    // only.
    const QImage source = QImage(QString::fromStdString(in("q.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage back = QImage(QString::fromStdString(decoded)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), source.size());
    EXPECT_TRUE(back == source);
    // Below 1.0 the file is smaller than the lossless one.
    ASSERT_EQ(fileOperationStage(convert({in("q.png")}, Value::dictionary({{"format", "public.jpeg-2000"}, {"quality", 0.5}}),
                                         scratch / "lossy")),
              3u);
    // The lossy file is compared with the lossless one from the same source, so quality 0.5 must
    // actually change the encoding.
    EXPECT_LT(test::readFile(scratch / "lossy/q.jp2").size(), test::readFile(written).size());
}

// Checks that the metadata carried into JPEG 2000 matches what is carried into PNG.
TEST_F(ConversionJob, AJPEG2000CarriesTheTagsAPNGOfTheSameSourceCarries)
{
    // A camera's picture with EXIF, GPS and IPTC: what exiv2 lists of its JPEG 2000 output is
    // what it lists of its PNG output, tag for tag.
    const Value camera = Value::dictionary({
        {"{TIFF}", Value::dictionary({{"Make", "Vistel"}, {"Model", "TC-2"}, {"Artist", "A. Photographer"},
                                      {"DateTime", "2024:05:17 10:21:33"}})},
        {"{Exif}", Value::dictionary({{"ExposureTime", 0.008}, {"FNumber", 5.6}, {"ISOSpeedRatings", Value::array({800})},
                                      {"DateTimeOriginal", "2024:05:17 10:21:33"}, {"FocalLength", 35.0},
                                      {"LensModel", "Fixture 35mm"}})},
        {"{GPS}", Value::dictionary({{"Latitude", 38.7}, {"LatitudeRef", "N"}, {"Longitude", 9.1}, {"LongitudeRef", "W"}})},
        {"{IPTC}", Value::dictionary({{"Keywords", Value::array({"harbour", "boats"})}, {"City", "Lisbon"}})},
    });
    // The camera metadata is written into the source JPEG, so both outputs start from the same
    // tags.
    ASSERT_TRUE(test::writeQuadrants(in("camera.jpg"), 120, 80, "public.jpeg", 0, camera));
    std::map<std::string, std::string> listings;
    // Both outputs go into the shared out folder under the same stem, so only the extension tells
    // them apart.
    for (const auto& [format, extension] : {std::pair {"public.png", "png"}, std::pair {"public.jpeg-2000", "jp2"}}) {
        ASSERT_EQ(fileOperationStage(convert({in("camera.jpg")}, Value::dictionary({{"format", format}}))), 3u);
        listings[extension] = run("exiv2 -q -pa " + quoted(out + "/camera." + extension));
    }
    // At least 15 lines from the PNG output, so the equality check below cannot pass on two empty
    // listings.
    EXPECT_GE(std::count(listings["png"].begin(), listings["png"].end(), '\n'), 15) << listings["png"];
    EXPECT_EQ(listings["jp2"], listings["png"]);
}

// Checks that a PDF page holds the picture upright, at the size of the box.
TEST_F(ConversionJob, PDFPageHoldsTheUprightPicture)
{
    // 400 x 200 stored with orientation 6 is shown as 200 x 400, so the 100 x 100 box gives 50 x
    // 100.
    ASSERT_TRUE(test::writeQuadrants(in("d.jpg"), 400, 200, "public.jpeg", 6));
    const Value options = Value::dictionary({{"format", "com.adobe.pdf"}, {"size", Value::array({100, 100})}});
    ASSERT_EQ(fileOperationStage(convert({in("d.jpg")}, options)), 3u);
    const std::string written = out + "/d.pdf";
    // The page is one point per pixel, so 50 x 100 pixels make a 50 x 100 point page.
    EXPECT_NE(run("pdfinfo " + quoted(written)).find("50 x 100 pts"), std::string::npos)
        << run("pdfinfo " + quoted(written));
    // Rendered at 72 dpi, a point is one pixel, so the page image is 50 x 100 like the reference.
    run("pdftoppm -r 72 -png -singlefile " + quoted(written) + " " + quoted(scratch / "page"));
    // ImageMagick's ! forces exactly 50 x 100, matching the page without any rounding of its own.
    run("convert " + quoted(in("d.jpg")) + " -auto-orient -resize 50x100! " + quoted(scratch / "reference.png"));
    const auto page = test::quadrantColors(QImage(QString::fromStdString(scratch / "page.png")));
    const auto reference = test::quadrantColors(QImage(QString::fromStdString(scratch / "reference.png")));
    for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(test::near(page[std::size_t(q)], reference[std::size_t(q)])) << "quadrant " << q;
}

// Checks that an encrypted PDF opens only with the password, and that the password is ignored
// without encrypt.
TEST_F(ConversionJob, EncryptedPDFNeedsItsPassword)
{
    ASSERT_TRUE(test::writeQuadrants(in("e.jpg"), 40, 40));
    const Value options = Value::dictionary(
        {{"format", "com.adobe.pdf"}, {"encrypt", true}, {"password", "s3cret"}});
    ASSERT_EQ(fileOperationStage(convert({in("e.jpg")}, options)), 3u);
    const std::string written = out + "/e.pdf";
    bool opened = true;
    // run clears opened when pdftoppm fails, which it must do here for lack of a password.
    run("pdftoppm -png -singlefile " + quoted(written) + " " + quoted(scratch / "nopw"), &opened);
    EXPECT_FALSE(opened);
    run("pdftoppm -upw s3cret -png -singlefile " + quoted(written) + " " + quoted(scratch / "user"), &opened);
    EXPECT_TRUE(opened);
    // The same password also opens the file as the owner password.
    run("pdfinfo -opw s3cret " + quoted(written), &opened);
    EXPECT_TRUE(opened);
    // Without "encrypt" the password is not used.
    const std::string plain = scratch / "plain";
    // A password without the encrypt key leaves the PDF open to anyone.
    ASSERT_EQ(fileOperationStage(convert({in("e.jpg")}, Value::dictionary({{"format", "com.adobe.pdf"}, {"password", "x"}}), plain)),
              3u);
    run("pdfinfo " + quoted(plain + "/e.pdf"), &opened);
    EXPECT_TRUE(opened);
}

// A resize rule of the test's own: answers a fixed size, or raises a cancel flag when asked.
class TestResizeRule final : public ImageResizeOperatorProtocol {
public:
    // With no answer, the rule returns the size it is asked about unchanged. With a cancel flag,
    // every call raises it, so a cancel happens exactly when the job asks for a size.
    TestResizeRule(std::optional<ImageSize> answer, std::shared_ptr<std::atomic<bool>> cancel = nullptr)
        : answer_(answer), cancel_(std::move(cancel))
    {
    }
    ImageSize sizeFromSize(ImageSize source) const override
    {
        if (cancel_)
            cancel_->store(true);
        return answer_.value_or(source);
    }

private:
    std::optional<ImageSize> answer_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

// Checks the plan for a conversion: the output size, resolution, orientation and decode size, or
// the status that stops it.
TEST(ConversionHelpers, TargetPlansTable)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        FloatSize pixels;
        std::uint32_t orientation;
        // The source resolution, kept as given unless a rule or a turn changes it.
        FloatSize dpi;
        Turn turn;
        std::optional<ImageSize> rule;
        std::optional<FloatSize> box;
        // 0 means the plan succeeded; any other status ends the case before the sizes are
        // compared.
        std::int32_t status;
        FloatSize size, resolution;
        std::uint32_t orientationAfter;
        // The side to decode at when reducing, or 0 when the picture is decoded whole.
        float decodeSide;
    } cases[] = {
        {"whole picture", {4000, 3000}, 1, {300, 300}, Turn(), {}, {}, 0, {4000, 3000}, {300, 300}, 1, 0},
        {"into a box: reduced decode", {4000, 3000}, 1, {72, 72}, Turn(), {}, FloatSize {1000, 1000}, 0, {1000, 750}, {72, 72}, 1, 1000},
        {"a box larger than the picture", {400, 300}, 1, {72, 72}, Turn(), {}, FloatSize {1000, 1000}, 0, {400, 300}, {72, 72}, 1, 0},
        {"turned right into a box", {4000, 3000}, 1, {300, 200}, Turn::quarterRight(), {}, FloatSize {1000, 1000}, 0, {750, 1000}, {200, 300}, 6, 1000},
        {"shown portrait, stored landscape", {750, 1000}, 6, {72, 72}, Turn(), {}, FloatSize {1024, 768}, 0, {576, 768}, {72, 72}, 6, 768},
        {"a rule wins over the box", {4000, 3000}, 1, {72, 72}, Turn(), ImageSize {{1200.7f, 900.2f}, {300, 300}}, FloatSize {10, 10}, 0, {1200, 900}, {300, 300}, 1, 1200},
        {"a sliver keeps one pixel", {4000, 3000}, 1, {72, 72}, Turn(), {}, FloatSize {1, 0.1f}, 0, {1, 1}, {72, 72}, 1, 2},
        {"above the largest picture", {4000, 3000}, 1, {72, 72}, Turn(), ImageSize {{40000, 40000}, {72, 72}}, {}, status::MemoryFull, {}, {}, 1, 0},
        {"a rule answering no number", {4000, 3000}, 1, {72, 72}, Turn(), ImageSize {{inf, 10}, {72, 72}}, {}, status::MemoryFull, {}, {}, 1, 0},
        {"no pixels", {0, 0}, 1, {72, 72}, Turn(), {}, {}, status::NoCodec, {}, {}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A rule is built only for cases that give one; otherwise a null rule is passed.
        const auto rule = c.rule ? makeRef<TestResizeRule>(c.rule) : nullptr;
        const ConversionTarget plan = planConversionTarget(c.pixels, c.orientation, c.dpi, c.turn, rule.get(), c.box);
        EXPECT_EQ(plan.status, c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(plan.size.width, c.size.width);
        EXPECT_EQ(plan.size.height, c.size.height);
        EXPECT_EQ(plan.resolution.width, c.resolution.width);
        EXPECT_EQ(plan.resolution.height, c.resolution.height);
        EXPECT_EQ(plan.orientation, c.orientationAfter);
        EXPECT_EQ(plan.decodeSide, c.decodeSide);
    }
}

// Runs the job directly, without a batch runner, so its error code and its batch's claimed names
// can be checked.
TEST_F(ConversionJob, ACancelMidwayAnswersTheCancelStatusAndWritesNothing)
{
    // The group is cancelled while the job plans its picture: the job answers the cancel, not
    // success, writes nothing and lets its name go.
    ASSERT_TRUE(test::writeQuadrants(in("c.jpg"), 64, 48));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const Value options = Value::dictionary(
        {{"format", "public.png"}, {"resizeOperator", makeRef<TestResizeRule>(std::nullopt, cancel)}});
    const auto batch = ImageConvertorBatch::create(FileOperationActionAsk, FileOperationActionAsk);
    // The destination name is claimed in the batch during the job; the empty claimedPaths below
    // shows it was given up again.
    const auto job = ImageConvertorJob::create(1, 1, in("c.jpg"), out + "/c.jpg", options, batch, true);
    job->setCancelFlag(cancel);
    FileErrorInfo info;
    job->processWithErrorInfo(info);
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(info.errorCode, status::UserCanceled);
    EXPECT_TRUE(test::namesIn(out).empty());
    // claimedPaths is read under the batch's lock.
    Locker lock(batch->lock());
    EXPECT_TRUE(batch->claimedPaths.empty());
}

// A 1 MiB .mov is not a picture, so with empty options it is copied. The hook sees every chunk,
// and the stop is raised when the count of bytes done reaches the full size.
TEST_F(ConversionJob, AStopAfterACopyEndedWholeCountsTheCopy)
{
    // The stop comes as the copy's last bytes are written: a copy that still ended whole is the
    // job's success (its group counts it); one the stop reached first left nothing. What the job
    // answers is what is on disk.
    const std::string bytes(1 << 20, 'x');
    test::writeFile(in("clip.mov"), bytes);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto batch = ImageConvertorBatch::create(FileOperationActionAsk, FileOperationActionAsk, out);
    const auto job = ImageConvertorJob::create(1, 1, in("clip.mov"), out + "/clip.mov", Value::dictionary(), batch, true);
    job->setCancelFlag(cancel);
    const ScopedFSFileOperationChunkHook lastChunk([&](FSFileOperation&, std::uint64_t done) {
        if (done == bytes.size())
            cancel->store(true);
    });
    FileErrorInfo info;
    job->processWithErrorInfo(info);
    ASSERT_TRUE(cancel->load());
    // Either outcome is accepted, but the answer must agree with the disk: success means a whole
    // copy and no stop recorded, and a cancel means no file at all.
    if (info.errorCode == status::NoError) {
        EXPECT_FALSE(job->stoppedForCancel());
        EXPECT_EQ(test::namesIn(out), (std::set<std::string> {"clip.mov"}));
        EXPECT_EQ(test::readFile(out + "/clip.mov"), bytes);
    } else {
        EXPECT_EQ(info.errorCode, status::UserCanceled);
        EXPECT_TRUE(test::namesIn(out).empty());
    }
}

// The number of colour and alpha channels stored in a PNG, TIFF or JPEG 2000 file, read by
// ImageMagick, libtiff's tiffinfo and OpenJPEG's opj_dump; 0 when the tool says nothing.
int storedChannels(const std::string& path)
{
    // The extension after the last dot picks the tool; a path with any other extension reads
    // nothing and gives 0.
    const std::string extension = path.substr(path.rfind('.') + 1);
    std::string text;
    if (extension == "png") {
        // The IHDR colour type: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
        const std::string type = run("identify -format '%[png:IHDR.color-type-orig]' " + quoted(path));
        // Palette PNGs (type 3) are not in the map, so they count as 0 channels.
        const std::map<std::string, int> channels {{"0", 1}, {"2", 3}, {"4", 2}, {"6", 4}};
        return channels.count(type) ? channels.at(type) : 0;
    }
    if (extension == "tiff" || extension == "tif")
        text = run("tiffinfo " + quoted(path) + " | sed -n 's/.*Samples\\/Pixel: \\([0-9]*\\).*/\\1/p'");
    else if (extension == "jp2")
        text = run("opj_dump -i " + quoted(path) + " | sed -n 's/.*numcomps=\\([0-9]*\\).*/\\1/p' | head -1");
    // An empty answer gives 0, and std::stoi is only called on text the sed patterns extracted.
    return text.empty() ? 0 : std::stoi(text);
}

// Checks that the new resolution is written into EXIF and into each format's own field.
TEST_F(ConversionJob, PrintSizeResolutionIsWrittenWhereverItIsRead)
{
    // The source says 300 dpi in EXIF and JFIF; printed 50.8 mm wide at 254 dpi, every output
    // says 254 pixels per inch in EXIF and in the format's own field, so that every program
    // prints it at the same size.
    const Value dpi300 = Value::dictionary({{"DPIWidth", 300.0},
                                            {"DPIHeight", 300.0},
                                            {"{TIFF}", Value::dictionary({{"XResolution", 300.0},
                                                                          {"YResolution", 300.0},
                                                                          {"ResolutionUnit", 2}})}});
    ASSERT_TRUE(test::writeQuadrants(in("print.jpg"), 400, 300, "public.jpeg", 0, dpi300));
    // Confirms the source's EXIF really says 300, so 254 in the outputs cannot be a copied value.
    ASSERT_EQ(run("exiv2 -q -K Exif.Image.XResolution -Pt " + quoted(in("print.jpg"))), "300");
    const struct {
        const char* format;
        const char* extension;
    } outputs[] = {{"public.jpeg", "jpg"}, {"public.tiff", "tiff"}, {"public.png", "png"}};
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.format);
        const std::string folder = scratch / output.extension;
        const Value options = Value::dictionary({
            {"format", output.format},
            {"resizeOperator", UnitsResizeOperator::create({50.8f, 50.8f}, 254, true, ImageResizeFitInside)},
        });
        ASSERT_EQ(fileOperationStage(convert({in("print.jpg")}, options, folder)), 3u);
        const std::string written = folder + "/print." + output.extension;
        EXPECT_EQ(run("identify -format '%wx%h' " + quoted(written)), "508x381");
        // identify reads the format's own resolution field, while exiv2 below reads the EXIF one.
        EXPECT_EQ(run("identify -units PixelsPerInch -format '%x %y' " + quoted(written)), "254 254");
        EXPECT_EQ(run("exiv2 -q -K Exif.Image.XResolution -K Exif.Image.YResolution -K Exif.Image.ResolutionUnit -Pt "
                      + quoted(written)),
                  "254\n254\ninch");
    }
}

// Checks that outputs keep the source's channel count, both when converted and when turned in
// place.
TEST_F(ConversionJob, OutputsKeepTheSourcesChannels)
{
    // Opaque pictures stay opaque (RGB or grey), transparent ones keep their alpha, through a
    // conversion and through a turn in place.
    ASSERT_TRUE(test::writeQuadrants(in("opaque.png"), 64, 40, "public.png"));
    ASSERT_TRUE(test::writeQuadrants(in("alpha.png"), 64, 40, "public.png", 0, Value::dictionary(), true));
    ASSERT_TRUE(test::writeQuadrants(in("photo.jpg"), 64, 40));
    // A grey copy with PNG colour type 0, so a one-channel source exists.
    run("convert " + quoted(in("opaque.png")) + " -colorspace Gray -define png:color-type=0 " + quoted(in("grey.png")));
    // Confirms the counts of the sources themselves: 3 for RGB, 4 for RGBA and 1 for grey.
    ASSERT_EQ(storedChannels(in("opaque.png")), 3);
    ASSERT_EQ(storedChannels(in("alpha.png")), 4);
    ASSERT_EQ(storedChannels(in("grey.png")), 1);
    const struct {
        const char* source;
        int channels;
    } sources[] = {{"opaque.png", 3}, {"alpha.png", 4}, {"grey.png", 1}, {"photo.jpg", 3}};
    const struct {
        const char* format;
        const char* extension;
    } outputs[] = {{"public.png", "png"}, {"public.tiff", "tiff"}, {"public.jpeg-2000", "jp2"}};
    for (const auto& output : outputs) {
        const std::string folder = scratch / output.extension;
        for (const auto& source : sources) {
            SCOPED_TRACE(std::string(source.source) + " to " + output.format);
            ASSERT_EQ(fileOperationStage(convert({in(source.source)}, Value::dictionary({{"format", output.format}}), folder)),
                      3u);
            const std::string name = source.source;
            // The output name is the source name up to its first dot, plus the format's extension.
            const std::string written = folder + "/" + name.substr(0, name.find('.')) + "." + output.extension;
            EXPECT_EQ(storedChannels(written), source.channels);
        }
    }
    for (const auto& source : sources) {
        // The JPEG is skipped for the turn in place; only the PNG sources are turned here.
        if (std::string(source.source).ends_with(".jpg"))
            continue;
        SCOPED_TRACE(std::string("turning ") + source.source);
        const std::string folder = scratch / "turned";
        ::mkdir(folder.c_str(), 0755);
        const std::string picture = folder + "/" + source.source;
        // The picture is copied into the folder it will be written to, so the turn replaces it
        // with itself.
        run("cp " + quoted(in(source.source)) + " " + quoted(picture));
        ASSERT_EQ(fileOperationStage(convert({picture}, ImageConvertor::rotationOptions(Turn::quarterRight(), false), folder)), 3u);
        EXPECT_EQ(storedChannels(picture), source.channels);
        // The 64 x 40 picture turned a quarter right is 40 x 64.
        EXPECT_EQ(run("identify -format '%wx%h' " + quoted(picture)), "40x64");
    }
}

// Checks that turning a compressed TIFF in place keeps its compression and its ICC profile.
TEST_F(ConversionJob, TurningATIFFKeepsItsCompressionAndProfile)
{
    // A TIFF in Adobe RGB, compressed by libtiff's tiffcp: turned in place, it keeps its
    // compression, its profile and its stored values, only turned; compressed as JPEG, only its
    // orientation turns.
    QImage picture(64, 40, QImage::Format_RGB32);
    // Quadrant index: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixelColor(x, y, test::kQuadrants[(y < 20 ? 0 : 2) + (x < 32 ? 0 : 1)]);
    // Adobe RGB gives the file an ICC profile to check after the turn.
    picture.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const std::string plain = scratch / "plain.tif";
    auto destination = ImageDestination::createWithPath(plain, "public.tiff");
    // The plain TIFF is written once; tiffcp makes each compressed copy from it.
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(picture)) && destination->finalize());
    const struct {
        const char* scheme; // tiffcp's name
        const char* shown;  // tiffinfo's
        int tolerance;
    } compressions[] = {{"lzw", "LZW", 0}, {"zip", "AdobeDeflate", 0}, {"packbits", "PackBits", 0}, {"jpeg", "JPEG", 0}};
    for (const auto& c : compressions) {
        SCOPED_TRACE(c.scheme);
        const std::string tiff = in(std::string(c.scheme) + ".tif");
        run("tiffcp -c " + std::string(c.scheme) + " " + quoted(plain) + " " + quoted(tiff));
        const std::string before = run("tiffinfo " + quoted(tiff));
        ASSERT_NE(before.find(c.shown), std::string::npos) << before;
        // Confirms the compressed copy still has its profile, so the comparison after the turn
        // means something.
        const std::string profileBefore = run("tiffinfo " + quoted(tiff) + " | grep 'ICC Profile'");
        ASSERT_FALSE(profileBefore.empty()) << before;

        // Writing into scratch/in, the source's own folder, turns the file in place.
        ASSERT_EQ(fileOperationStage(convert({tiff}, ImageConvertor::rotationOptions(Turn::quarterRight(), false), scratch / "in")), 3u);
        const std::string after = run("tiffinfo " + quoted(tiff));
        // A JPEG-compressed TIFF keeps its 64 x 40 pixels; only its orientation tag turns, to a
        // quarter right, and its profile stays.
        if (std::string(c.scheme) == "jpeg") {
            EXPECT_NE(after.find("Image Width: 64 Image Length: 40"), std::string::npos) << after;
            EXPECT_NE(after.find("Orientation: row 0 rhs, col 0 top"), std::string::npos) << after;
            EXPECT_EQ(run("tiffinfo " + quoted(tiff) + " | grep 'ICC Profile'"), profileBefore);
            continue;
        }
        EXPECT_NE(after.find("Image Width: 40 Image Length: 64"), std::string::npos) << after;
        EXPECT_NE(after.find(std::string("Compression Scheme: ") + c.shown), std::string::npos) << after;
        EXPECT_EQ(run("tiffinfo " + quoted(tiff) + " | grep 'ICC Profile'"), profileBefore);
        // Turned right, the stored values unchanged: the bottom-left quadrant is now top left.
        const QImage turned(QString::fromStdString(tiff));
        ASSERT_EQ(turned.size(), QSize(40, 64));
        const auto colors = test::quadrantColors(turned);
        // Turned right: the new top left is the old bottom left (2), the new top right the old top
        // left (0), the new bottom left the old bottom right (3) and the new bottom right the old
        // top right (1).
        const QColor expected[4] = {test::kQuadrants[2], test::kQuadrants[0], test::kQuadrants[3], test::kQuadrants[1]};
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(test::near(colors[std::size_t(q)], expected[q], c.tolerance)) << "quadrant " << q;
    }
}

// Checks that a resized HEIC is written as JPEG or PNG, and that a HEIC turned in place stays
// HEIC.
TEST_F(ConversionJob, HEICResizesIntoJPEGAndTurnsInPlace)
{
    ASSERT_TRUE(test::writeQuadrants(scratch / "source.png", 64, 40, "public.png"));
    bool made = false;
    run("heif-enc -q 90 " + quoted(scratch / "source.png") + " -o " + quoted(in("photo.heic")), &made);
    // Without a HEIC encoder the test is skipped rather than failed.
    if (!made)
        VISTEL_SKIP_UNAVAILABLE() << "heif-enc cannot make a HEIC picture here";
    std::vector<AlertRecord> alerts;
    // This responder records every alert; the alerts list must stay empty, so none may be raised.
    test::ScopedResponder recorder {[&](const AlertRecord& record) {
        alerts.push_back(record);
        return AlertResponse::pressButton(0);
    }};

    // Resized in its own format: written as JPEG, the one lossy photograph format we write.
    const Value resize = Value::dictionary(
        {{"resizeOperator", PixelsResizeOperator::create({32, 20}, 0, true, ImageResizeFitInside)}});
    // With no format given, the resized HEIC is written as JPEG, photo.jpg, at 32 x 20 from 64 x
    // 40.
    ASSERT_EQ(fileOperationStage(convert({in("photo.heic")}, resize)), 3u);
    EXPECT_EQ(test::namesIn(out), (std::set<std::string> {"photo.jpg"}));
    EXPECT_EQ(run("identify -format '%m %wx%h' " + quoted(out + "/photo.jpg")), "JPEG 32x20");
    // Resized to another format.
    Value toPNG = resize;
    toPNG.set("format", "public.png");
    ASSERT_EQ(fileOperationStage(convert({in("photo.heic")}, toPNG, scratch / "png")), 3u);
    EXPECT_EQ(run("identify -format '%m %wx%h' " + quoted(scratch / "png/photo.png")), "PNG 32x20");

    // Turned in place, it stays HEIC: its coded picture as it was, shown turned.
    const auto codedPicture = [&] {
        const std::string file = test::readFile(in("photo.heic"));
        // The file from its "mdat" box to the end holds the coded picture, and it must survive the
        // turn byte for byte; if there is no mdat, the result is empty and fails the size check.
        return file.substr(std::min(file.find("mdat"), file.size()));
    };
    const std::string coded = codedPicture();
    ASSERT_GT(coded.size(), 100u);
    ASSERT_EQ(fileOperationStage(convert({in("photo.heic")}, ImageConvertor::rotationOptions(Turn::quarterRight(), false), scratch / "in")),
              3u);
    EXPECT_EQ(codedPicture(), coded);
    // The coded picture is unchanged, but it is shown turned, as 40 x 64.
    EXPECT_EQ(run("identify -format '%m %wx%h' " + quoted(in("photo.heic"))), "HEIC 40x64");
    // Only the one file is in the folder, so the turn wrote in place and left no copy beside it.
    EXPECT_EQ(test::namesIn(scratch / "in"), (std::set<std::string> {"photo.heic"}));
    EXPECT_TRUE(alerts.empty());
}

// Checks how names are made fit for FAT file systems.
TEST(ConversionHelpers, FatSafeNamesTable)
{
    const struct {
        std::string name, expected;
    } cases[] = {
        {"12:30:05 shot.jpg", "12_30_05 shot.jpg"},
        {"a\"b*c<d>e?f\\g|h.png", "a_b_c_d_e_f_g_h.png"},
        {std::string("tab\there.jpg"), "tab_here.jpg"},
        {"name. .jpg", "name. .jpg"},
        {"ends in dots...", "ends in dots"},
        {"CON.jpg", "CON_.jpg"},
        {"com7.txt", "com7_.txt"},
        {"lpt1", "lpt1_"},
        {"console.jpg", "console.jpg"},
        {std::string(300, 'x') + ".jpg", std::string(251, 'x') + ".jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fatSafeFileName(c.name), c.expected) << c.name;
    // Cut at a character boundary by UTF-16 units: 200 "é" (one unit, two bytes each) fit.
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\xC3\xA9";
    const std::string cut = fatSafeFileName(accents + ".jpg");
    // The limit counts UTF-16 units: each é is one unit but two bytes, so 251 of them are kept,
    // which is 502 bytes plus 4 for ".jpg".
    EXPECT_EQ(cut.size(), 251u * 2 + 4);
}

// Checks that the words for a refused turn come from its kind alone, never from the reason text.
TEST(ConversionHelpers, ARefusedTurnIsToldByItsKindNotItsReason)
{
    const std::string general = "in a form that cannot be turned without a loss";
    const struct {
        TurnRefusal kind;
        std::string words;
    } cases[] = {
        {TurnRefusal::Animated, "animated"},
        {TurnRefusal::RunsLeavePixelsUnset, "compressed with RLE"},
        {TurnRefusal::PictureSequence, "a sequence of pictures"},
        {TurnRefusal::Compression, "compressed in a way that cannot be written again"},
        {TurnRefusal::Unsaid, general},
        {TurnRefusal::StoredWithLoss, general},
        {TurnRefusal::Layout, general},
        {TurnRefusal::Mirror, general},
        {TurnRefusal::Format, general},
        {TurnRefusal::OrientationUnwritable, general},
    };
    // Reasons that name other kinds' words, or none: the kind alone decides.
    const char* const reasons[] = {"", "an animated RLE sequence, compressed", "PNG: an animated picture",
                                   "BMP: RLE that leaves pixels unset"};
    for (const auto& c : cases) {
        for (const char* reason : reasons) {
            SCOPED_TRACE(c.words + " / " + reason);
            const Failure refused = turnRefused(c.kind, reason);
            EXPECT_EQ(refused.status, status::OperationNotSupported);
            // The kind is read back from the Failure, so the check also proves the kind survives
            // being wrapped.
            EXPECT_EQ(notTurnedInWords(refused.status, turnRefusalOf(refused)), c.words);
        }
    }
    // Another status has its own words whatever the kind.
    EXPECT_EQ(notTurnedInWords(status::NoCodec, TurnRefusal::Animated), "damaged");
}

// Checks that every orientation written into the options by rotationOptions reads back as the same
// turn.
TEST(ConversionHelpers, EveryTurnCrossesTheOptionsAsItself)
{
    for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
        const Turn turn = Turn::ofOrientation(orientation);
        for (const bool keepCopy : {false, true})
            EXPECT_EQ(turnOfOptions(ImageConvertor::rotationOptions(turn, keepCopy)), turn) << orientation;
    }
    // A dictionary with no turn keys gives no turn at all, not the identity turn.
    EXPECT_EQ(turnOfOptions(Value::dictionary()), std::nullopt);
    const struct {
        const char* what;
        const char* key;
        Value value;
        Turn turn;
    } cases[] = {
        {"no orientation", kImageConvertorTurnKey, Value(0), Turn()},
        {"past the last orientation", kImageConvertorTurnKey, Value(9), Turn()},
        {"radians: a quarter right", kImageConvertorRotateKey, Value(1.5707963267948966), Turn::quarterRight()},
        {"radians: a quarter left", kImageConvertorRotateKey, Value(-1.5707963267948966), Turn::quarterLeft()},
        {"radians: a half turn", kImageConvertorRotateKey, Value(3.141592653589793), Turn::ofOrientation(3)},
        {"radians: three quarters left", kImageConvertorRotateKey, Value(-4.71238898038469), Turn::quarterRight()},
        {"radians: a whole turn", kImageConvertorRotateKey, Value(6.283185307179586), Turn()},
        {"radians: no quarter turn", kImageConvertorRotateKey, Value(0.3), Turn()},
        {"radians: not a number", kImageConvertorRotateKey, Value(std::nan("")), Turn()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(turnOfOptions(Value::dictionary({{c.key, c.value}})), c.turn) << c.what;
    // The orientation wins over an angle given beside it.
    EXPECT_EQ(turnOfOptions(Value::dictionary({{kImageConvertorTurnKey, 2}, {kImageConvertorRotateKey, -1.5707963267948966}})),
              Turn::ofOrientation(2));
}

// Each output type gets the short extension used for the output names in the tests above.
TEST(ConversionHelpers, OutputExtensions)
{
    EXPECT_EQ(outputExtensionForType("public.jpeg"), "jpg");
    EXPECT_EQ(outputExtensionForType("public.png"), "png");
    EXPECT_EQ(outputExtensionForType("public.jpeg-2000"), "jp2");
    EXPECT_EQ(outputExtensionForType("com.adobe.pdf"), "pdf");
}

} // namespace
} // namespace vistel
