// What a batch costs in memory: a renamed copy streams the file instead of holding it, a turn
// holds the picture's metadata, and a conversion holds a small multiple of the picture's pixels.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ConversionTestSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/PictureTurn.h"
#include "PaddedFiles.h"
#include "ResidentMemory.h"
#include "UnderSanitizer.h"
#include "OperationsTestSupport.h"
#include "Operations/ImageConversionRules.h"

namespace vistel {
namespace {

using test::resetPeakResidentSize;
using test::statusKilobytes;

// The figures are the normal build's to check. Not a missing privilege or tool: a plain skip,
// under CI=true as well.
#define SKIP_FIGURES_UNDER_A_SANITIZER()                                                                     \
    if (test::kUnderSanitizer)                                                                                   \
    GTEST_SKIP() << "resident sizes under a sanitizer say nothing of the program's; the normal build checks them"

TEST(ConversionMemory, RenamedCopyOfABigFileKeepsMemoryFlat)
{
    SKIP_FIGURES_UNDER_A_SANITIZER();
    test::ScratchFolder scratch;
    const std::string video = scratch / "clip.mov";
    const std::string out = scratch / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    constexpr off_t kSize = off_t(256) << 20;
    {
        // Sparse but for its last bytes, which the copy must carry.
        const int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
        ::close(fd);
    }
    auto engine = ImageConvertor::create(2);
    test::ScopedResponder responder {test::scriptedAnswers({})};
    const Value options = Value::dictionary({{"renameOperator", NameWithIndexRenameOperator::create("Trip", 1)}});

    ASSERT_TRUE(resetPeakResidentSize());
    const long before = statusKilobytes("VmRSS");
    ASSERT_EQ(fileOperationStage(test::runBatch(*engine, {video}, out, options)), 3u);
    const long peak = statusKilobytes("VmHWM");

    const auto names = test::namesIn(out);
    ASSERT_EQ(names.size(), 1u);
    const std::string copy = out + "/" + *names.begin();
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSize);
    char tail[5] = {};
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, tail, 4, kSize - 4), 4);
    ::close(fd);
    EXPECT_STREQ(tail, "tail");
    // Holding the file once would add 256 MiB.
    EXPECT_LT(peak - before, 32L * 1024) << "peak rose by " << (peak - before) / 1024 << " MiB";
    EXPECT_TRUE(test::alertMessages().empty());
}

// A picture padded with a hole to 256 MiB, turned in place without re-encoding, and copied
// unchanged through a link: neither holds the file. The turn writes the file with only its
// orientation changed (as the rewrite of the whole file in memory would), the copy the file.
TEST(ConversionMemory, APaddedPictureIsTurnedAndCopiedThroughALinkWithoutBeingHeld)
{
    SKIP_FIGURES_UNDER_A_SANITIZER();
    constexpr std::uint64_t kSize = 256ull << 20;
    test::ScratchFolder scratch;
    const std::string small = scratch / "small.jpg";
    ASSERT_TRUE(test::writeQuadrants(small, 64, 48, "public.jpeg", 1));
    std::ifstream in(small, std::ios::binary);
    const Value::Bytes original {std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(::mkdir((scratch / "in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((scratch / "out").c_str(), 0755), 0);
    const std::string picture = scratch / "in/padded.jpg";
    test::copyPadded(small, picture, kSize);
    const std::string link = scratch / "in/linked.jpg";
    ASSERT_EQ(::symlink("padded.jpg", link.c_str()), 0);
    auto engine = ImageConvertor::create(2);
    test::ScopedResponder responder {test::scriptedAnswers({})};

    const struct {
        const char* what;
        std::string input, folder;
        Value options;
        std::string output;
        Value::Bytes head; // what the output holds before its hole
    } cases[] = {
        {"copied through a link", link, scratch / "out",
         Value::dictionary({{"renameOperator", NameWithIndexRenameOperator::create("Copy", 1)}}), scratch / "out/Copy 1.jpg",
         original},
        {"turned in place", picture, scratch / "in", ImageConvertor::rotationOptions(Turn::quarterRight(), false), picture,
         [&] {
             Value::Bytes turned = original;
             EXPECT_TRUE(rewriteOrientationTag(turned, 6));
             return turned;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(resetPeakResidentSize());
        const long before = statusKilobytes("VmRSS");
        ASSERT_EQ(fileOperationStage(test::runBatch(*engine, {c.input}, c.folder, c.options)), 3u);
        const long peak = statusKilobytes("VmHWM");
        EXPECT_EQ(test::differenceFromPadded(c.output, c.head, kSize), "");
        // Holding the file once would add 256 MiB.
        EXPECT_LT(peak - before, 32L * 1024) << "peak rose by " << (peak - before) / 1024 << " MiB";
    }
    EXPECT_TRUE(test::alertMessages().empty());
}

TEST(ConversionMemory, JPEG2000ConversionHoldsASmallMultipleOfThePixels)
{
    SKIP_FIGURES_UNDER_A_SANITIZER();
    test::ScratchFolder scratch;
    const std::string picture = scratch / "wide.jpg";
    const std::string out = scratch / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    constexpr long kPixels = 3000L * 2000L;
    ASSERT_TRUE(test::writeQuadrants(picture, 3000, 2000));
    auto engine = ImageConvertor::create(1);
    test::ScopedResponder responder {test::scriptedAnswers({})};

    ASSERT_TRUE(resetPeakResidentSize());
    const long before = statusKilobytes("VmRSS");
    ASSERT_EQ(fileOperationStage(
                  test::runBatch(*engine, {picture}, out, Value::dictionary({{"format", "public.jpeg-2000"}}))),
              3u);
    const long peak = statusKilobytes("VmHWM");
    EXPECT_EQ(test::run("identify -format '%wx%h' " + test::quoted(out + "/wide.jp2")), "3000x2000");
    // The decoded and drawn pixels, their 8-bit copy and the code stream: about 16 bytes a
    // pixel. The picture held whole as the codec's 32-bit samples took more than twice that.
    EXPECT_LT((peak - before) * 1024, 24 * kPixels) << "peak rose by " << (peak - before) / 1024 << " MiB";
}

TEST(ConversionMemory, AnIdleEngineGivesTheMemoryOfItsBatchBack)
{
    SKIP_FIGURES_UNDER_A_SANITIZER();
    test::ScratchFolder scratch;
    const std::string out = scratch / "out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> pictures;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        pictures.push_back(scratch / name);
        ASSERT_TRUE(test::writeQuadrants(pictures.back(), 2000, 1500));
    }
    auto engine = ImageConvertor::create(4);
    test::ScopedResponder responder {test::scriptedAnswers({})};
    const long before = statusKilobytes("VmRSS");
    ASSERT_EQ(fileOperationStage(
                  test::runBatch(*engine, pictures, out, Value::dictionary({{"format", "public.jpeg-2000"}}))),
              3u);
    EXPECT_EQ(test::namesIn(out).size(), 4u);
    // The workers' allocator arenas keep what they freed unless it is handed back.
    const long after = statusKilobytes("VmRSS");
    EXPECT_LT(after - before, 24L * 1024) << "resident memory grew by " << (after - before) / 1024 << " MiB";
}

} // namespace
} // namespace vistel
