// The memory a folder of very large pictures takes to thumbnail: four PNGs of 16384 x 16384
// (at full size, scripts/stress; 4096 x 4096 otherwise), thumbnailed at once through the
// representation and the codec plug-ins, the way the file threads' decode workers do, in a
// child process whose peak resident size is printed.

#include <gtest/gtest.h>

#include <thread>

#include "Imaging/RIReperesentation.h"
#include "LargePictures.h"
#include "TestSupport.h"
#include "UnderSanitizer.h"

using namespace vistel;

namespace {

constexpr long kProgramPeakLimitKB = 600 * 1024;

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
    const std::string small = folder.path() + "/small.png";
    ASSERT_TRUE(test::writeLargePNG(small, 64, 48, PNG_COLOR_TYPE_RGB, 8, false));
    const auto growth = test::residentGrowthInChild(
        [&] {
            // The program has its codecs loaded before it meets the folder.
            const Ref<RIReperesentation> rep = RIReperesentation::createWithSmallThumbnailForPath(
                small, 120, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
            return std::string(rep && rep->cgImage() ? "" : "(no codecs) ");
        },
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
