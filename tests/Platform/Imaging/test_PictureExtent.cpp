// Where a picture file's structure ends: the committed test pictures followed by what another
// program may have put after them (garbage, a hole), read from files as a copy for a decoder
// reads them, and where a JPEG's header ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "ExifFixtures.h"
#include "Platform/FolderListing.h"
#include "Platform/Imaging/PictureExtent.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readPicture(const std::string& name)
{
    std::ifstream in(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes such as another program appends: random, but for 0xFF (no JPEG marker among them).
Bytes garbage(std::size_t size)
{
    Bytes bytes(size);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = std::uint8_t((state >> 16) % 255);
    }
    return bytes;
}

// The extent of a file holding `head`, then `tail`, then a hole up to `size` bytes in all.
std::optional<std::uint64_t> extentOfFile(const Bytes& head, const Bytes& tail, std::uint64_t size)
{
    test::TemporaryFolder folder;
    const std::string path = folder / "picture";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        out.write(reinterpret_cast<const char*>(tail.data()), std::streamsize(tail.size()));
    }
    std::filesystem::resize_file(path, std::max<std::uint64_t>(size, head.size() + tail.size()));
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(file) << path;
    return pictureExtent(StructureSource(file.get(), std::filesystem::file_size(path)));
}

struct ExtentCase {
    const char* name;
    const char* picture;
    bool known; // the structure tells where the picture ends
};

class PictureExtentOfFiles : public ::testing::TestWithParam<ExtentCase> { };

} // namespace

// What follows a picture whose structure tells its end is left out, whatever it is; a picture
// whose structure does not tell is kept whole.
TEST_P(PictureExtentOfFiles, endsWithThePictureWhereItsStructureTells)
{
    const ExtentCase& c = GetParam();
    const Bytes picture = readPicture(c.picture);
    ASSERT_FALSE(picture.empty()) << c.picture;
    const std::optional<std::uint64_t> expected = c.known ? std::optional<std::uint64_t>(picture.size()) : std::nullopt;
    EXPECT_EQ(extentOfFile(picture, {}, 0), expected) << "alone";
    EXPECT_EQ(extentOfFile(picture, garbage(256 * 1024), 0), expected) << "garbage after it";
    EXPECT_EQ(extentOfFile(picture, {}, 64ull << 20), expected) << "a hole after it";
    EXPECT_EQ(extentOfFile(picture, Bytes(4096, 0), 64ull << 20), expected) << "zeros and a hole after it";
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureExtentOfFiles,
    ::testing::Values(ExtentCase {"baseline_jpeg", "data/baseline.jpg", true},
        ExtentCase {"progressive_jpeg", "data/progressive.jpg", true},
        ExtentCase {"jpeg_with_exif_thumbnail", "data/exif.jpg", true},
        ExtentCase {"png", "data/rgb8.png", true},
        ExtentCase {"interlaced_png", "data/interlaced.png", true},
        ExtentCase {"webp", "data/alpha.webp", true},
        ExtentCase {"tiled_tiff", "data/tiled.tif", true},
        ExtentCase {"tiff_of_several_pages", "data/multipage.tif", true},
        ExtentCase {"jp2", "data/exif.jp2", true},
        ExtentCase {"heic", "heif/data/exif.heic", true},
        ExtentCase {"heic_grid", "heif/data/grid.heic", true},
        ExtentCase {"avif", "heif/data/alpha.avif", true},
        ExtentCase {"dng", "data/raw.dng", true},
        ExtentCase {"jpeg_cut_short", "data/truncated.jpg", false},
        ExtentCase {"gif", "data/anim.gif", false},
        ExtentCase {"bare_jpeg2000_code_stream", "data/ycc420.j2k", false}),
    test::CaseName());

// A TIFF ends with the last byte its directories point to, in either byte order; a camera's
// (a maker note, whose offsets only the camera's format knows) and one whose strip runs past
// the file's end are kept whole.
TEST(PictureExtent, aTIFFEndsWithTheLastByteItsDirectoriesPointTo)
{
    using test::TiffField;
    const auto grey = [](std::vector<TiffField> more, std::uint32_t stripBytes) {
        std::vector<TiffField> fields {{256, 3, {4}}, {257, 3, {2}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
            {273, 4, {}, {}, {0}}, {277, 3, {1}}, {278, 3, {2}}, {279, 4, {stripBytes}}};
        fields.insert(fields.end(), more.begin(), more.end());
        return fields;
    };
    const Bytes strip(8, 0x80);
    for (const bool little : {true, false}) {
        const Bytes plain = test::tiffBytes(little, {grey({}, 8)}, {strip});
        EXPECT_EQ(extentOfFile(plain, garbage(4096), 0), plain.size()) << little;
        const Bytes camera = test::tiffBytes(little, {grey({{37500, 7, {}, Bytes(16, 1)}}, 8)}, {strip});
        EXPECT_EQ(extentOfFile(camera, garbage(4096), 0), std::nullopt) << little;
        const Bytes cut = test::tiffBytes(little, {grey({}, 1u << 20)}, {strip});
        EXPECT_EQ(extentOfFile(cut, garbage(4096), 0), std::nullopt) << little;
    }
}

// A HEIF whose boxes end in damage before its pictures' data: the data its item locations name
// is kept, wherever it lies.
TEST(PictureExtent, aHEIFKeepsTheDataItsItemsNamePastItsLastBox)
{
    const Bytes file = readPicture("data/hostile/heif-assert-imginfo.heic");
    ASSERT_EQ(file.size(), 2807u);
    const std::optional<std::uint64_t> extent = extentOfFile(file, {}, 0);
    ASSERT_TRUE(extent);
    EXPECT_GT(*extent, 820u); // past its meta box, after which no box follows
}

// Text after a HEIF reads as a box that runs past the file's end (" app" of 1952807028 bytes,
// "text" read as its length): its pictures' data, which its item locations name, ends before it.
TEST(PictureExtent, aHEIFEndsWithItsPicturesWhateverFollowsReadsAs)
{
    const Bytes heic = readPicture("heif/data/photo.heic");
    const std::string text = "text appended by another program";
    EXPECT_EQ(extentOfFile(heic, Bytes(text.begin(), text.end()), 0), heic.size());
}

// A JPEG header ends with its first scan's segment, or where the markers stop: a header
// followed by a hole, or by more bytes that are no marker than a damaged file has, ends there.
TEST(PictureExtent, aJPEGHeaderEndsWithItsMarkers)
{
    const Bytes jpeg = readPicture("data/baseline.jpg");
    std::size_t sos = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    const std::size_t sosEnd = sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    const auto headerEnd = [](const Bytes& bytes) { return jpegHeaderEnd(StructureSource(bytes.data(), bytes.size())); };

    EXPECT_EQ(headerEnd(jpeg), sosEnd);
    // The header alone, then a hole (zeros in memory): the markers stop where it stops.
    Bytes header(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sos));
    header.resize(header.size() + (8u << 20));
    EXPECT_EQ(headerEnd(header), sos);
    // A few bytes that are no marker between two segments, as damaged files have: passed over.
    Bytes strayed(jpeg);
    const Bytes stray(100, 0x00);
    strayed.insert(strayed.begin() + 20, stray.begin(), stray.end()); // after the JFIF segment
    EXPECT_EQ(headerEnd(strayed), sosEnd + stray.size());
    // More than a header can hold of them: the header ends before them.
    Bytes buried(jpeg);
    const Bytes junk = garbage(std::size_t(kMaxJPEGHeaderJunkBytes) + 1);
    buried.insert(buried.begin() + 20, junk.begin(), junk.end());
    EXPECT_EQ(headerEnd(buried), 20u);
    // Cut short: the data's end.
    EXPECT_EQ(headerEnd(Bytes(jpeg.begin(), jpeg.begin() + 100)), 100u);
}
