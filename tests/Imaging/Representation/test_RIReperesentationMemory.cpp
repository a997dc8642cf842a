// The memory a folder of very large pictures takes to thumbnail: four PNGs of 16384 x 16384
// (at full size, scripts/stress; 4096 x 4096 otherwise), thumbnailed at once through the
// representation and the codec plug-ins, the way the file threads' decode workers do, in a
// child process whose peak resident size is printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/PictureTurn.h"
#include "LargePictures.h"
#include "PaddedFiles.h"
#include "Platform/AtomicFileWriter.h"
#include "TestSupport.h"
#include "UnderSanitizer.h"

using namespace vistel;

namespace {

constexpr long kProgramPeakLimitKB = 600 * 1024;

// The program has its codecs loaded before it meets a folder: a thumbnail of the small picture
// at `path`. A note of what went wrong, "" when nothing did.
std::string loadCodecs(const std::string& path)
{
    const Ref<RIReperesentation> rep = RIReperesentation::createWithSmallThumbnailForPath(
        path, 120, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
    return rep && rep->cgImage() ? "" : "(no codecs) ";
}

// How the memory of a child process grows while it runs `work`, its codecs loaded before (a
// thumbnail of a small PNG written in `folder`); see residentGrowthInChild.
std::optional<test::ResidentGrowth> growthWithCodecsLoaded(const test::TemporaryFolder& folder,
    const std::function<std::string()>& work)
{
    const std::string small = folder / "small.png";
    EXPECT_TRUE(test::writeLargePNG(small, 64, 48, PNG_COLOR_TYPE_RGB, 8, false));
    return test::residentGrowthInChild([&] { return loadCodecs(small); }, work);
}

} // namespace

TEST(RIReperesentationMemory, fourHugePNGsThumbnailTogetherWithinBoundedMemory)
{
    const std::uint32_t side = test::scaled(4096u, 16384u);
    test::TemporaryFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(folder.path() + "/large-" + std::to_string(i) + ".png");
        ASSERT_TRUE(test::writeLargePNG(paths.back(), side, side, PNG_COLOR_TYPE_RGB, 8, i % 2 == 1));
    }
    const auto growth = growthWithCodecsLoaded(folder,
        [&] {
            std::vector<std::string> sizes(paths.size());
            std::vector<std::thread> workers;
            for (std::size_t i = 0; i < paths.size(); ++i)
                workers.emplace_back([&, i] {
                    const Ref<RIReperesentation> rep = RIReperesentation::createWithSmallThumbnailForPath(
                        paths[i], 120, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
                    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
                    sizes[i] = pixels ? std::to_string(pixels->width()) + "x" + std::to_string(pixels->height()) : "none";
                });
            for (std::thread& worker : workers)
                worker.join();
            std::string note;
            for (const std::string& size : sizes)
                note += (note.empty() ? "" : " ") + size;
            return note;
        });
    if (!growth)
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    std::printf("four %u x %u PNGs thumbnailed at once: peak %ld KB (grew %ld KB); thumbnails %s\n", side, side,
        growth->peakKB, growth->growthKB, growth->note.c_str());
    EXPECT_EQ(growth->note, "120x120 120x120 120x120 120x120");
    if (test::kUnderSanitizer)
        return; // the decodes ran; their figures are the normal build's to check
    EXPECT_LT(growth->peakKB, kProgramPeakLimitKB);
    // Each picture takes a small part of its whole size (3 bytes a pixel) at any time.
    EXPECT_LT(growth->growthKB, long(std::uint64_t(side) * side * 3 / 1024 / 4));
}

// Camera files of 2 GiB (a RAW and a HEIC whose header is a real picture's, the rest a hole:
// no disk is used) are refused unread as too large to be pictures, and files just within the
// limit reach the decoder processes without passing through the program's memory: the
// program's peak stays flat whatever the files' size.
TEST(RIReperesentationMemory, sparseCameraFilesOfGibibytesKeepTheProgramFlat)
{
    struct Case {
        std::string fixture, name;
        std::uint64_t size;
    };
    const std::string source = VISTEL_SOURCE_DIR;
    std::vector<Case> cases {
        {source + "/tests/plugins/data/raw.dng", "huge.cr2", 2ull << 30},
        {source + "/tests/plugins/data/raw.dng", "limit.cr2", RIReperesentation::kMaxPictureFileBytes},
    };
#if VISTEL_HAVE_HEIF
    cases.push_back({source + "/tests/plugins/heif/data/photo.heic", "huge.heic", 2ull << 30});
    cases.push_back({source + "/tests/plugins/heif/data/photo.heic", "limit.heic", RIReperesentation::kMaxPictureFileBytes});
#endif
    test::TemporaryFolder folder;
    for (const Case& c : cases)
        test::copyPadded(c.fixture, folder / c.name, c.size);
    const auto growth = growthWithCodecsLoaded(folder,
        [&] {
            std::string note;
            for (const Case& c : cases) {
                const RIReperesentation::Made made = RIReperesentation::createWithSmallThumbnailForPath(
                    folder / c.name, 120, RIReperesentation::ThumbnailSource::Either);
                const Ref<PlatformImage> pixels = made ? made.value()->cgImage() : nullptr;
                note += c.name + ": " + (pixels ? "thumbnail" : made ? made.value()->lastFailure() : made.reason()) + "; ";
            }
            return note;
        });
    if (!growth)
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    std::printf("sparse camera files of up to 2 GiB thumbnailed: peak %ld KB (grew %ld KB); %s\n", growth->peakKB,
        growth->growthKB, growth->note.c_str());
    for (const Case& c : cases) {
        const std::string expected = c.size > RIReperesentation::kMaxPictureFileBytes
            ? c.name + ": too large a file: " + std::to_string(c.size) + " bytes; "
            : c.name + ": thumbnail; ";
        EXPECT_NE(growth->note.find(expected), std::string::npos) << expected;
    }
    // A file's bytes would be hundreds of megabytes; the sanitizers' own memory is a few dozen.
    EXPECT_LT(growth->growthKB, test::kUnderSanitizer ? 256 * 1024 : 64 * 1024);
}

// Pictures of the formats the program decodes itself, each a small real picture followed by a
// hole up to hundreds of megabytes (it still decodes, and takes no disk): every way the program
// reads a picture (the catalogue's thumbnail; the viewer's header and reduced decode; the whole
// picture) costs what the picture holds, not what the file's size says.
TEST(RIReperesentationMemory, paddedPicturesCostThePictureNotTheFileSize)
{
    constexpr std::uint64_t kPaddedSize = 256ull << 20;
    const std::string data = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/";
    const std::vector<std::string> fixtures {"baseline.jpg", "exif.jpg", "progressive.jpg", "rgb8.png", "interlaced.png",
        "anim.gif", "rgb24.bmp", "rle8.bmp", "lossy.webp", "tiled.tif"};
    test::TemporaryFolder folder;
    for (const std::string& name : fixtures)
        test::copyPadded(data + name, folder / name, kPaddedSize);
    const auto growth = growthWithCodecsLoaded(folder,
        [&] {
            std::string note;
            for (const std::string& name : fixtures) {
                const std::string path = folder / name;
                const auto size = [](const RIReperesentation::Made& made) -> std::string {
                    const Ref<PlatformImage> pixels = made ? made.value()->cgImage() : nullptr;
                    return pixels ? std::to_string(pixels->width()) + "x" + std::to_string(pixels->height())
                                  : "none (" + (made ? made.value()->lastFailure() : made.reason()) + ")";
                };
                const RIReperesentation::Made thumbnail = RIReperesentation::createWithSmallThumbnailForPath(
                    path, 32, RIReperesentation::ThumbnailSource::Either);
                const RIReperesentation::Data bytes = RIReperesentation::dataAtPath(path);
                const RIReperesentation::Made header = RIReperesentation::imageRepWithData(bytes, true, name);
                const RIReperesentation::Made reduced = RIReperesentation::imageRepWithThumbnailForData(
                    bytes, 16, RIReperesentation::ThumbnailSource::ReducedDecode, name);
                note += name + ": " + size(thumbnail) + " " + size(reduced) + " " + size(header) + "; ";
            }
            return note;
        });
    if (!growth)
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    std::printf("pictures padded to %llu MiB decoded every way: peak %ld KB (grew %ld KB); %s\n",
        static_cast<unsigned long long>(kPaddedSize >> 20), growth->peakKB, growth->growthKB, growth->note.c_str());
    for (const std::string& name : fixtures)
        EXPECT_NE(growth->note.find(name + ": "), std::string::npos);
    EXPECT_EQ(growth->note.find("none"), std::string::npos);
    // One file read whole would be the padded size; the sanitizers' own memory is a few dozen.
    EXPECT_LT(growth->growthKB, test::kUnderSanitizer ? 64 * 1024 : 32 * 1024);
}

// A quarter turn of pictures padded with a hole to hundreds of megabytes, written out as a
// conversion writes it: the turn reads the picture's metadata, the file's rest is copied by the
// kernel. The program holds what the metadata holds, and the output is what the orientation
// rewrite makes of the whole file in memory.
TEST(RIReperesentationMemory, aTurnOfAPaddedPictureCostsItsMetadata)
{
    constexpr std::uint64_t kPaddedSize = 256ull << 20;
    const std::string data = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/";
    const struct {
        const char* fixture;
        const char* how;
        bool keepsWhatFollows; // the format's rewrite keeps the bytes after the picture
    } cases[] = {
        {"exif.jpg", "its orientation entry patched", true},
        {"baseline.jpg", "an EXIF block added before the picture data", true},
        {"lossy.webp", "rewritten within its RIFF size", false},
    };
    test::TemporaryFolder folder;
    for (const auto& c : cases)
        test::copyPadded(data + c.fixture, folder / c.fixture, kPaddedSize);
    const auto growth = growthWithCodecsLoaded(folder,
        [&] {
            std::string note;
            for (const auto& c : cases) {
                const RIReperesentation::Data bytes = RIReperesentation::dataAtPath(folder / c.fixture);
                const TurnedPicture turned = turnImageData(bytes, Turn::quarterRight()).valueOr(TurnedPicture());
                const AtomicWriteResult written = turned
                    ? writeFileAtomically(folder / ("turned-" + std::string(c.fixture)),
                          [&](int file) { return turned.writeTo(file); })
                    : AtomicWriteResult {EINVAL, AtomicWriteStep::None, "not turned", {}};
                note += std::string(c.fixture) + ": " + (written ? "turned" : written.cause) + "; ";
            }
            return note;
        });
    if (!growth)
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    std::printf("pictures padded to %llu MiB turned: peak %ld KB (grew %ld KB); %s\n",
        static_cast<unsigned long long>(kPaddedSize >> 20), growth->peakKB, growth->growthKB, growth->note.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ", " + c.how);
        ASSERT_NE(growth->note.find(std::string(c.fixture) + ": turned;"), std::string::npos) << growth->note;
        // What the rewrite in memory makes of the picture, and of the hole after it.
        std::ifstream in(data + c.fixture, std::ios::binary);
        const Value::Bytes original {std::istreambuf_iterator<char>(in), {}};
        Value::Bytes expected = original;
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(expected, true).valueOr(nullptr);
        ASSERT_TRUE(rep);
        ASSERT_TRUE(rewriteOrientationTag(expected,
            Turn::quarterRight().appliedTo(rep->imageOrientation())));
        const std::uint64_t size = c.keepsWhatFollows ? expected.size() + (kPaddedSize - original.size()) : expected.size();
        EXPECT_EQ(test::differenceFromPadded(folder / ("turned-" + std::string(c.fixture)), expected, size), "");
    }
    // One file read whole would be the padded size; the sanitizers' own memory is a few dozen.
    EXPECT_LT(growth->growthKB, test::kUnderSanitizer ? 64 * 1024 : 32 * 1024);
}
