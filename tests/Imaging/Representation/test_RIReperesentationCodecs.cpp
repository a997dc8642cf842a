// The image representation over the codec plug-ins of this build: the eight EXIF orientations
// drawn upright (pictures and thumbnails), and rotation of encoded pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include <QColorSpace>
#include <QImage>
#include <QPainter>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // exiv2 0.27 still uses std::auto_ptr
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/PictureTurn.h"
#include "ExifFixtures.h"
#include "OrientationFixtures.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Log.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::test;

namespace {

using Bytes = Value::Bytes;
using Data = RIReperesentation::Data;

// Wraps the bytes in the shared, immutable buffer that the representation and turnImageData take;
// the bytes are moved in, not copied.
Data shared(Bytes bytes)
{
    return std::make_shared<const Bytes>(std::move(bytes));
}

// The bytes of `data` turned (turnImageData); null when it cannot be.
Data turnedBytes(const Data& data, Turn turn, std::string_view formatType = {})
{
    // An empty formatType is passed through unchanged; the tests that name a type (an icon type,
    // JPEG from PNG) show it choosing the output type.
    const Outcome<TurnedPicture> turned = turnImageData(data, turn, formatType);
    // A failed Outcome becomes a null Data, so tests can assert on the result and chain turns
    // without inspecting a status.
    return turned ? shared(turned.value().bytes()) : Data();
}

// properties is taken by value, so the quality added below never reaches the caller's dictionary.
Bytes encode(const QImage& image, const char* type, Value properties = Value::dictionary())
{
    // Returns an empty buffer when the type has no destination or encoding fails; callers check
    // for empty data.
    const Ref<ImageDestination> destination = ImageDestination::createWithData(type);
    if (!destination)
        return {};
    // Added on every call whatever the type, so each lossy fixture is encoded at the same quality.
    properties.set(kImageDestinationLossyCompressionQuality, 0.95);
    if (!destination->addImage(PlatformImage::fromQImage(image), properties) || !destination->finalize())
        return {};
    return destination->data();
}

// Only the tag is set; the pixels are written as given, so callers pass the stored picture (as
// storedFor makes it), not the upright one.
Bytes jpegWithOrientation(const QImage& stored, int orientation)
{
    return encode(stored, "public.jpeg",
        Value::dictionary({{"{TIFF}", Value::dictionary({{"Orientation", orientation}, {"Make", "FixtureCam"}})}}));
}

// Opens the bytes in memory, and exiv2 reads them in place, so the buffer must outlive the
// returned image. The property mapping is initialised first on every call.
std::unique_ptr<Exiv2::Image> openExiv2(const Bytes& bytes)
{
    ImagePropertyMapping::initialize();
    auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// Reads the whole in-memory file, which after writeMetadata is the rewritten one; opening and
// seeking to the start first keeps the read from depending on where writing left the position.
Bytes contentsOf(Exiv2::Image& image)
{
    Exiv2::BasicIo& io = image.io();
    io.open();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(long(io.size()));
    io.close();
    return Bytes(buffer.pData_, buffer.pData_ + buffer.size_);
}

// A camera-like JPEG: orientation, maker notes, XMP and an ICC profile.
Bytes cameraJpeg(const QImage& upright, int orientation)
{
    // The orientation comes from the platform encoder; everything else is added afterwards through
    // exiv2.
    Bytes bytes = jpegWithOrientation(upright, orientation);
    auto image = openExiv2(bytes);
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Model"] = "Fixture One";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:21:33";
    Exiv2::DataValue makerNote(Exiv2::undefined);
    const Exiv2::byte note[] = {'F', 'I', 'X', 'N', 'O', 'T', 'E', 0, 1, 2, 3, 4, 5, 6, 7, 8};
    makerNote.read(note, sizeof note);
    // The maker note is an opaque undefined-type blob, so the turn tests can check that it is kept
    // byte for byte.
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &makerNote);
    image->xmpData()["Xmp.dc.title"] = "A fixture";
    image->xmpData()["Xmp.xmp.Rating"] = "4";
    // The sRGB profile comes from Qt, so the fixture holds a real ICC profile for iccOf to
    // compare.
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.constData()), long(icc.size()));
    image->setIccProfile(profile, false);
    // Nothing reaches the bytes until writeMetadata; contentsOf then returns the rewritten file.
    image->writeMetadata();
    return contentsOf(*image);
}

// The bytes from the start-of-scan marker on: the compressed picture itself.
Bytes scanData(const Bytes& jpeg)
{
    // Offset 2 skips the two-byte start-of-image marker. Each segment after it begins with 0xFF
    // and a marker byte.
    std::size_t at = 2;
    // Stops at anything that is not a marker, or when fewer than four bytes remain for a marker
    // and its length, returning empty rather than reading past the end.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA)
            return Bytes(jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
        // The big-endian length counts its own two bytes but not the marker's, hence 2 plus it. An
        // APP1 at offset 2 with length bytes 0x00 0x10 (16) puts the next marker at 2 + 2 + 16 =
        // 20.
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return {};
}

// withOrientation false drops only the IFD0 orientation tag, so a turned file can be compared tag
// for tag with its original while that one value differs.
std::map<std::string, std::string> exifTags(const Bytes& bytes, bool withOrientation)
{
    std::map<std::string, std::string> tags;
    auto image = openExiv2(bytes);
    for (const Exiv2::Exifdatum& d : image->exifData())
        if (withOrientation || d.key() != "Exif.Image.Orientation")
            tags[d.key()] = d.toString();
    return tags;
}

// Every XMP property as a string; used to check that a turn keeps them and rewrites only
// tiff:Orientation.
std::map<std::string, std::string> xmpTags(const Bytes& bytes)
{
    std::map<std::string, std::string> tags;
    auto image = openExiv2(bytes);
    for (const Exiv2::Xmpdatum& d : image->xmpData())
        tags[d.key()] = d.toString();
    return tags;
}

// Empty when the file has no ICC profile; the rotation test asserts that the original has one, so
// no comparison is between two empties.
Bytes iccOf(const Bytes& bytes)
{
    auto image = openExiv2(bytes);
    if (!image->iccProfileDefined())
        return {};
    const Exiv2::DataBuf* icc = image->iccProfile();
    return Bytes(icc->pData_, icc->pData_ + icc->size_);
}

// 0 when no representation is made. A stored 0 reads as 1, as
// StoredOrientationOutsideTheRangeCountsAsUpright checks.
std::uint32_t orientationOf(const Data& data)
{
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(data, true).valueOr(nullptr);
    return rep ? rep->imageOrientation() : 0;
}

// Draws the representation into a picture of its own size, as a view would.
QImage drawnAtOwnSize(RIReperesentation& rep)
{
    // The representation's size is its upright size (EightOrientationsDrawUpright checks this), so
    // the drawing fills the canvas at one pixel per unit.
    const QSize size = rep.size().toSize();
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // The black fill leaves any part the draw does not cover visible to the checks.
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    // A failed draw returns a null image, so it is not mistaken for a drawn black frame.
    if (!rep.drawInRect(painter, QRectF(QPointF(0, 0), rep.size())))
        return {};
    return canvas;
}

class RIReperesentationCodecs : public ::testing::Test {
protected:
    // Every test here needs a codec plug-in; with none registered, each test is skipped rather
    // than failed.
    void SetUp() override
    {
        if (RIReperesentation::imageUnfilteredTypes().empty())
            VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    }
};

} // namespace

TEST_F(RIReperesentationCodecs, EightOrientationsDrawUpright)
{
    // One landscape and one portrait size, so orientations 5 to 8, which swap width and height,
    // are checked both ways round.
    for (const QSize size : {QSize(96, 64), QSize(64, 96)}) {
        const QImage upright = uprightPattern(size.width(), size.height());
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(size.width()) + "x"
                + std::to_string(size.height()));
            // storedFor gives the pixels a camera stores for orientation o; tagged with o, they
            // must come back upright.
            const Data jpeg = shared(jpegWithOrientation(storedFor(upright, std::uint32_t(o)), o));
            const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(jpeg, true).valueOr(nullptr);
            ASSERT_TRUE(rep);
            EXPECT_EQ(rep->imageOrientation(), std::uint32_t(o));
            EXPECT_EQ(rep->size(), QSizeF(size)); // upright before decoding
            EXPECT_EQ(uprightProblem(drawnAtOwnSize(*rep), 40), "");
            EXPECT_EQ(rep->size(), QSizeF(size)); // and after

            // Thumbnails, drawn and as the updater's scaled upright copy.
            const Ref<RIReperesentation> thumbnail = RIReperesentation::imageRepWithThumbnailForData(
                jpeg, 32, RIReperesentation::ThumbnailSource::Either).valueOr(nullptr);
            // The source is Either, embedded or decoded; 32 is checked below as the cap on the
            // longest side.
            ASSERT_TRUE(thumbnail);
            ASSERT_TRUE(thumbnail->cgImage());
            EXPECT_LE(std::max(thumbnail->pixelsWide(), thumbnail->pixelsHigh()), 32u);
            EXPECT_EQ(uprightProblem(drawnAtOwnSize(*thumbnail), 48), "");
            // Rebuilt from the thumbnail's pixels, size and page metadata with the last flag set.
            // The check below reads its pixels directly, without drawing, so they must already be
            // upright.
            const Ref<RIReperesentation> cached = RIReperesentation::createWithCGImage(
                thumbnail->cgImage(), thumbnail->size(), thumbnail->pageMetadata(), true);
            ASSERT_TRUE(cached);
            EXPECT_EQ(uprightProblem(cached->cgImage()->toQImage(), 48), "");
        }
    }
}

TEST_F(RIReperesentationCodecs, RotatingAJpegRewritesOnlyItsOrientation)
{
    // Orientation 1, so a turn right must give 6 and a turn left 8.
    const Bytes original = cameraJpeg(uprightPattern(96, 64), 1);
    const Data data = shared(original);
    // These preconditions make sure each compared part exists, so the equalities below are not
    // between empties.
    ASSERT_FALSE(scanData(original).empty());
    ASSERT_FALSE(iccOf(original).empty());
    ASSERT_EQ(exifTags(original, false).count("Exif.Photo.MakerNote"), 1u);

    const Data clockwise = turnedBytes(data, Turn::quarterRight());
    ASSERT_TRUE(clockwise);
    EXPECT_EQ(orientationOf(clockwise), 6u);
    EXPECT_EQ(scanData(clockwise.toBytes()), scanData(original)); // the compressed picture is untouched
    // Every EXIF tag except the orientation, maker note included, is unchanged.
    EXPECT_EQ(exifTags(clockwise.toBytes(), false), exifTags(original, false));
    EXPECT_EQ(xmpTags(clockwise.toBytes()), xmpTags(original));
    EXPECT_EQ(iccOf(clockwise.toBytes()), iccOf(original));
    EXPECT_EQ(exifTags(clockwise.toBytes(), true).at("Exif.Image.Orientation"), "6");

    // A left quarter gives 8; the identity turn leaves 1.
    EXPECT_EQ(orientationOf(turnedBytes(data, Turn::quarterLeft())), 8u);
    EXPECT_EQ(orientationOf(turnedBytes(data, Turn())), 1u);

    // Four quarter turns right compose back to orientation 1. The whole EXIF block, orientation
    // included, must then match the original, and the scan data never changes along the way.
    Data turned = data;
    for (int i = 0; i < 4; ++i) {
        turned = turnedBytes(turned, Turn::quarterRight());
        ASSERT_TRUE(turned);
    }
    EXPECT_EQ(orientationOf(turned), 1u);
    EXPECT_EQ(scanData(turned.toBytes()), scanData(original));
    EXPECT_EQ(exifTags(turned.toBytes(), true), exifTags(original, true));
}

// A camera JPEG (maker note blob, ICC profile) whose XMP packet, laid out by another tool than
// exiv2 and padded, also holds tiff:Orientation; its EXIF in the given byte order.
Bytes cameraJpegWithXmpOrientation(const QImage& upright, Exiv2::ByteOrder order)
{
    // A hand-written packet with tiff:Orientation 1 and trailing spaces as padding, so the XMP is
    // not laid out as exiv2 would write it; a turn must change its digit in place.
    const std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"FixtureCam XMP 1.0\">\n"
                               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                               "  <rdf:Description rdf:about=\"\"\n"
                               "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                               "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                               "   xmp:Rating=\"4\"\n"
                               "   tiff:Orientation=\"1\"/>\n"
                               " </rdf:RDF>\n"
                               "</x:xmpmeta>\n"
        + std::string(400, ' ') + "\n<?xpacket end=\"w\"?>";
    // exiv2 keeps the byte order of EXIF it finds: the block is dropped and written anew.
    const Bytes camera = cameraJpeg(upright, 1); // exiv2 reads the bytes in place: kept alive
    auto image = openExiv2(camera);
    // The EXIF is copied out before it is cleared, to be written back on the second pass in the
    // requested byte order.
    const Exiv2::ExifData exif = image->exifData();
    image->clearExifData();
    // writeXmpFromPacket(true) makes exiv2 write the packet string as given instead of
    // reserialising the parsed XMP, which keeps the layout and padding.
    image->setXmpPacket(packet);
    image->writeXmpFromPacket(true);
    image->writeMetadata();
    // The first pass writes a file with no EXIF, so the second open finds no byte order to keep.
    const Bytes withoutExif = contentsOf(*image);
    auto again = openExiv2(withoutExif);
    // With no EXIF read, this byte order applies to the copied tags written next.
    again->setByteOrder(order);
    again->setExifData(exif);
    again->writeXmpFromPacket(true);
    again->writeMetadata();
    return contentsOf(*again);
}

// The offsets at which two files differ, as `cmp -l` lists them; every offset when the lengths
// differ.
std::vector<std::size_t> differingBytes(const Bytes& a, const Bytes& b)
{
    // Example: "abc" against "abxde" gives offsets 2, 3 and 4. Offset 2 differs, and 3 and 4 lie
    // past the end of the shorter file.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            at.push_back(i);
    return at;
}

// A turn changes the orientation value of IFD0 and the XMP digit, nothing else: the maker note
// and every offset stay put, and four turns give the original file back.
TEST_F(RIReperesentationCodecs, RotationChangesOnlyTheOrientationBytes)
{
    // Both TIFF byte orders, since the low byte of the orientation SHORT sits at a different
    // offset in each.
    for (const Exiv2::ByteOrder order : {Exiv2::littleEndian, Exiv2::bigEndian}) {
        const Bytes original = cameraJpegWithXmpOrientation(uprightPattern(48, 32), order);
        // "Exif\0\0" followed by II or MM; the search below proves the requested order reached the
        // file.
        const std::string tiffHeader = order == Exiv2::littleEndian ? std::string("Exif\0\0II", 8)
                                                                    : std::string("Exif\0\0MM", 8);
        ASSERT_NE(std::search(original.begin(), original.end(), tiffHeader.begin(), tiffHeader.end()), original.end());
        ASSERT_EQ(xmpTags(original).at("Xmp.tiff.Orientation"), "1");
        ASSERT_EQ(exifTags(original, false).count("Exif.Photo.MakerNote"), 1u);
        const Data data = shared(original);
        for (const Turn turn : {Turn::quarterRight(), Turn::quarterLeft()}) {
            // From orientation 1, quarterRight gives 6 and quarterLeft gives 8.
            const std::uint32_t expected = turn == Turn::quarterRight() ? 6 : 8;
            const Data turned = turnedBytes(data, turn);
            ASSERT_TRUE(turned);
            const std::vector<std::size_t> changed = differingBytes(original, turned.toBytes());
            // Exactly two bytes change, one in the EXIF value and one in the XMP digit, so the
            // length and every other offset stay the same. The EXIF byte is expected first in the
            // file.
            ASSERT_EQ(changed.size(), 2u) << "byte order " << int(order) << ", turn " << turn.orientation();
            EXPECT_EQ(turned.toBytes()[changed[0]], expected); // the SHORT's low byte in the EXIF block
            // '0' + 6 is the character '6', the digit the packet holds.
            EXPECT_EQ(turned.toBytes()[changed[1]], '0' + expected); // the XMP digit
            EXPECT_EQ(orientationOf(turned), expected);
            EXPECT_EQ(xmpTags(turned.toBytes()).at("Xmp.tiff.Orientation"), std::to_string(expected));
            EXPECT_EQ(exifTags(turned.toBytes(), false), exifTags(original, false));

            // Four equal quarter turns in one direction must reproduce the original bytes exactly,
            // in both byte orders.
            Data back = data;
            for (int i = 0; i < 4; ++i)
                back = turnedBytes(back, turn);
            ASSERT_TRUE(back);
            EXPECT_EQ(back.toBytes(), original);
        }
    }
}

// A camera that stores its EXIF thumbnail uncompressed: the embedded thumbnail is that one, and
// it is shown upright like the picture.
TEST_F(RIReperesentationCodecs, UncompressedExifThumbnailIsShownUpright)
{
    const QImage upright = uprightPattern(24, 16);
    // Orientation 6 swaps the sides, so the stored thumbnail is 16 wide and 24 high.
    const QImage stored = storedFor(upright, 6).convertToFormat(QImage::Format_RGB888);
    Bytes pixels;
    // Copies width * 3 bytes per row rather than whole scan lines, so no row padding QImage keeps
    // gets into the strip.
    for (int y = 0; y < stored.height(); ++y)
        pixels.insert(pixels.end(), stored.constScanLine(y), stored.constScanLine(y) + stored.width() * 3);
    // The main picture is plain grey and 80x120, so a thumbnail made from it would fail both the
    // size check and the pattern check below.
    QImage grey(80, 120, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    // The strip holds the packed pixels, and its byte count field is the buffer's size.
    const Bytes exif = tiffBytes(true, {{{0x0112, 3, {6}}},
        thumbnailStripFields(std::uint32_t(stored.width()), std::uint32_t(stored.height()), 3, 2,
            std::uint32_t(stored.height()), {std::uint32_t(pixels.size())})},
        {pixels});
    // The TIFF block goes into an APP1 segment of the grey JPEG.
    const Data data = shared(withApp1(encode(grey, "public.jpeg"), kExifHeader, exif));

    // Asks for the embedded thumbnail; any other source would show the grey main picture.
    const Ref<RIReperesentation> thumbnail = RIReperesentation::imageRepWithThumbnailForData(
        data, 160, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
    ASSERT_TRUE(thumbnail && thumbnail->cgImage());
    const QImage drawn = drawnAtOwnSize(*thumbnail);
    EXPECT_EQ(drawn.size(), upright.size()); // the thumbnail's size, not the picture's
    EXPECT_EQ(uprightProblem(drawn, 8), "");
}

// Formats whose orientation tag is rewritten in place are never encoded again: the rotated
// bytes decode to exactly the same pixels.
TEST_F(RIReperesentationCodecs, LosslessFormatsKeepTheirPixels)
{
    // Both formats carry an orientation tag that the turn rewrites in place.
    for (const char* type : {"public.jpeg", "org.webmproject.webp"}) {
        const Data data = shared(encode(uprightPattern(40, 24), type));
        ASSERT_FALSE(data.empty()) << type;
        const Data rotated = turnedBytes(data, Turn::quarterRight());
        ASSERT_TRUE(rotated) << type;
        Bytes rewritten = data.toBytes();
        // rewriteOrientationTag builds the expected bytes on its own: the same file with its
        // orientation set to 6.
        ASSERT_TRUE(rewriteOrientationTag(rewritten, 6)) << type;
        EXPECT_EQ(rotated.toBytes(), rewritten) << type; // the in-place rewrite, not a new encoding
        const Ref<RIReperesentation> before = RIReperesentation::imageRepWithData(data).valueOr(nullptr);
        const Ref<RIReperesentation> after = RIReperesentation::imageRepWithData(rotated).valueOr(nullptr);
        ASSERT_TRUE(before && after) << type;
        EXPECT_EQ(after->type(), type);
        EXPECT_EQ(after->imageOrientation(), 6u) << type;
        const Ref<PlatformImage> a = before->cgImage();
        const Ref<PlatformImage> b = after->cgImage();
        ASSERT_TRUE(a && b);
        // Equal sizes are asserted first, so the memcmp that follows stays within both buffers.
        ASSERT_EQ(a->byteSize(), b->byteSize());
        EXPECT_EQ(std::memcmp(a->bytes(), b->bytes(), a->byteSize()), 0) << type;
    }
}

TEST_F(RIReperesentationCodecs, StoredOrientationOutsideTheRangeCountsAsUpright)
{
    // Start from orientation 1, then overwrite it with 0 through exiv2, a value outside 1 to 8.
    Bytes bytes = jpegWithOrientation(uprightPattern(32, 16), 1);
    auto image = openExiv2(bytes);
    image->exifData()["Exif.Image.Orientation"] = std::uint16_t(0);
    image->writeMetadata();
    const Data zero = shared(contentsOf(*image));
    // The 0 reads as 1, and turning right from it gives 6, as it would from 1.
    EXPECT_EQ(orientationOf(zero), 1u);
    EXPECT_EQ(orientationOf(turnedBytes(zero, Turn::quarterRight())), 6u);
}

TEST_F(RIReperesentationCodecs, FormatsWithoutAnOrientationTurnTheirPixels)
{
    const QImage picture = uprightPattern(32, 16);
    // Formats with no orientation tag are turned by encoding rotated pixels: the orientation stays
    // 1 while the size swaps.
    for (const char* type : {"public.png", "public.tiff", "com.compuserve.gif", "com.microsoft.bmp"}) {
        const Data data = shared(encode(picture, type));
        ASSERT_FALSE(data.empty()) << type;
        const Data turned = turnedBytes(data, Turn::quarterRight());
        ASSERT_TRUE(turned) << type;
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(turned).valueOr(nullptr);
        ASSERT_TRUE(rep) << type;
        EXPECT_EQ(rep->type(), type);
        EXPECT_EQ(rep->imageOrientation(), 1u) << type;
        // 32x16 turned a quarter becomes 16 wide and 32 high.
        EXPECT_EQ(rep->size(), QSizeF(16, 32)) << type;
        // Turning the drawing anticlockwise undoes the clockwise turn, so it must show the upright
        // pattern.
        EXPECT_EQ(uprightProblem(turnedAnticlockwise(drawnAtOwnSize(*rep)), 8), "") << type;
    }
}

TEST_F(RIReperesentationCodecs, RefusedTurns)
{
    // Refused by the type asked for, whatever the bytes are.
    const Data jpeg = shared(jpegWithOrientation(uprightPattern(32, 16), 1));
    // The JPEG bytes are valid; the refusal comes from the icon type asked for.
    EXPECT_EQ(turnImageData(jpeg, Turn::quarterRight(), "com.microsoft.ico").status(), status::OperationNotSupported);
    // Four bytes that are no picture, and null data, both give a null result.
    EXPECT_FALSE(turnedBytes(shared(Bytes {1, 2, 3, 4}), Turn::quarterRight()));
    EXPECT_FALSE(turnedBytes(nullptr, Turn::quarterRight()));
}

// A HEIC picture turns by its rotation property: shown turned, its embedded thumbnail too,
// the coded pictures (everything from the media data on) as they were.
TEST_F(RIReperesentationCodecs, AHEICTurnsWithItsThumbnail)
{
    test::TemporaryFolder folder("vistel-heic-turn");
    const std::string png = folder / "pattern.png", heic = folder / "pattern.heic";
    const Bytes pattern = encode(uprightPattern(64, 48), "public.png");
    std::FILE* out = std::fopen(png.c_str(), "wb");
    ASSERT_TRUE(out);
    std::fwrite(pattern.data(), 1, pattern.size(), out);
    std::fclose(out);
    // Lossless with 4:4:4 chroma so the decoded pattern stays close to the source; -t 32 asks for
    // a 32-pixel thumbnail, matching the 32x24 expected below. A non-zero exit skips the test.
    const std::string command = "heif-enc -L -p chroma=444 -t 32 '" + png + "' -o '" + heic + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "heif-enc cannot make a HEIC picture with a thumbnail here";
    std::ifstream in(heic, std::ios::binary);
    const Bytes original {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Everything from the first "mdat" on, which is the coded pictures. With no "mdat", find
    // returns npos, min clamps it to the size, and the result is empty.
    const auto coded = [](const Bytes& file) {
        const std::string text(file.begin(), file.end());
        return text.substr(std::min(text.find("mdat"), text.size()));
    };

    Data turned = shared(original);
    // Four turns right: odd counts show portrait, even ones landscape, and the fourth returns to
    // the original orientation.
    for (int turn = 1; turn <= 4; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        turned = turnedBytes(turned, Turn::quarterRight());
        ASSERT_TRUE(turned);
        EXPECT_EQ(coded(turned.toBytes()), coded(original));
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(turned).valueOr(nullptr);
        const Ref<RIReperesentation> thumbnail = RIReperesentation::imageRepWithThumbnailForData(
            turned, 32, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
        ASSERT_TRUE(rep && thumbnail);
        // 64x48 turned an odd number of quarters is 48x64.
        EXPECT_EQ(rep->size(), turn % 2 ? QSizeF(48, 64) : QSizeF(64, 48));
        const Ref<PlatformImage> thumbnailPixels = thumbnail->cgImage();
        ASSERT_TRUE(thumbnailPixels);
        // 32x24 is the 64x48 shape scaled to 32 wide; odd turns swap it.
        EXPECT_EQ(QSize(int(thumbnailPixels->width()), int(thumbnailPixels->height())),
                  turn % 2 ? QSize(24, 32) : QSize(32, 24)); // the thumbnail's own, upright from libheif
        for (const Ref<RIReperesentation>& shown : {rep, thumbnail}) {
            QImage drawn = drawnAtOwnSize(*shown);
            // One anticlockwise turn for each quarter applied restores the upright view.
            for (int back = 0; back < turn; ++back)
                drawn = turnedAnticlockwise(drawn);
            EXPECT_EQ(uprightProblem(drawn, 4), "");
        }
    }
}

// HEIF files of the format's other brands (the general image brand, an image sequence's) show and
// turn as HEIC does: each turned right once and read back by libheif's converter is the
// original's picture turned by ImageMagick, not a sample apart. An image sequence shows its
// still picture; its frames are no picture the turn turns, so the turn refuses it.
TEST_F(RIReperesentationCodecs, HEIFOfEveryBrandShowsAndTurns)
{
    // The output of command -v is empty when neither tool is found, and the test is then skipped.
    if (commandOutput("command -v heif-convert compare").empty())
        VISTEL_SKIP_UNAVAILABLE() << "heif-convert or ImageMagick is not installed";
    const struct {
        const char* what;
        const char* fixture;
        // Null leaves the fixture's own main brand unchanged.
        const char* mainBrand; // the fixture's own when null
        const char* type;
        // False for the sequence, whose turn is expected to be refused with OperationNotSupported.
        bool turns = true;
    } cases[] = {
        {"the general image brand, HEIC among the compatible ones", "plain.heic", "mif1", "public.heic"},
        {"a grid under the general image brand", "grid.heic", "mif1", "public.heic"},
        {"an overlay under the general image brand", "overlay.heic", nullptr, "public.heic"},
        {"AVIF with alpha under the general image brand", "alpha.avif", "mif1", "public.avif"},
        {"an image sequence holding a still picture", "sequence.heic", nullptr, "public.heic", false},
    };
    test::TemporaryFolder folder("vistel-heif-brands");
    const std::string original = folder / "original.heif", turned = folder / "turned.heif";
    const auto write = [](const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ifstream in(std::string(VISTEL_HEIF_TEST_DATA) + "/" + c.fixture, std::ios::binary);
        Bytes bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // More than 12 bytes, so bytes 8 to 11 exist: the ftyp box's major brand, after its 4-byte
        // size and 4-byte type.
        ASSERT_GT(bytes.size(), 12u);
        if (c.mainBrand)
            std::memcpy(bytes.data() + 8, c.mainBrand, 4);
        const Data data = shared(bytes);
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(data).valueOr(nullptr);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->type(), c.type);
        EXPECT_TRUE(rep->cgImage());

        const Outcome<TurnedPicture> turn = turnImageData(data, Turn::quarterRight());
        if (!c.turns) {
            EXPECT_EQ(turn.status(), status::OperationNotSupported);
            // The still picture was shown above; only the turn is refused.
            continue;
        }
        ASSERT_TRUE(turn) << turn.reason();
        // Both files go to disk because heif-convert and compare work on paths.
        write(original, bytes);
        write(turned, turn.value().bytes());
        const std::string png = folder / "original.png", turnedPNG = folder / "turned.png";
        // compare -metric AE prints the count of differing pixels on stderr, hence 2>&1, and null:
        // discards the difference image. "0" means the decoded turned file equals the original
        // rotated 90 degrees, pixel for pixel.
        EXPECT_EQ(commandOutput("heif-convert " + original + " " + png + " >/dev/null && heif-convert " + turned + " "
                                + turnedPNG + " >/dev/null && compare -metric AE " + turnedPNG + " \\( " + png
                                + " -rotate 90 \\) null: 2>&1"),
                  "0");
    }
}

// No lossless way from PNG bytes to a JPEG: the picture is encoded again, at full quality,
// with its metadata and the new orientation.
TEST_F(RIReperesentationCodecs, ReencodingKeepsMetadata)
{
    const QImage upright = uprightPattern(64, 48);
    // The PNG carries Make and Model in its TIFF dictionary, and both must reach the JPEG's EXIF.
    const Data png = shared(encode(upright, "public.png",
        Value::dictionary({{"{TIFF}", Value::dictionary({{"Make", "FixtureCam"}, {"Model", "Fixture One"}})}})));
    // JPEG from PNG bytes needs a new encoding. The result must carry orientation 6 and an upright
    // size of 48x64, the 64x48 picture turned.
    const Data jpeg = turnedBytes(png, Turn::quarterRight(), "public.jpeg");
    ASSERT_TRUE(jpeg);
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(jpeg).valueOr(nullptr);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->type(), "public.jpeg");
    EXPECT_EQ(rep->imageOrientation(), 6u);
    EXPECT_EQ(rep->size(), QSizeF(48, 64));
    const std::map<std::string, std::string> tags = exifTags(jpeg.toBytes(), true);
    EXPECT_EQ(tags.at("Exif.Image.Make"), "FixtureCam");
    EXPECT_EQ(tags.at("Exif.Image.Model"), "Fixture One");
    // Shown turned clockwise: turning the view back gives the upright pattern.
    EXPECT_EQ(uprightProblem(turnedAnticlockwise(drawnAtOwnSize(*rep)), 24), "");
}
