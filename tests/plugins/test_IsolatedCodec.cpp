// The isolated codec: decoders in decoder processes answer what the codec answers in the
// program, and a decoder process that dies, hangs, runs out of memory or is abandoned costs one
// picture, never the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "CodecFixtures.h"
#include "Imaging/RIReperesentation.h"
#include "IsolatedCodec.h"
#include "JPEG2000Codec.h"
#include "Platform/DecodeLanes.h"
#include "Platform/RunLoop.h"
#include "BMPCodec.h"
#include "GIFCodec.h"
#include "JPEGCodec.h"
#include "PNGCodec.h"
#include "RAWCodec.h"
#include "TIFFCodec.h"
#include "WebPCodec.h"
#include "ResidentMemory.h"
#include "TestSupport.h"
#include "UnderSanitizer.h"
#ifdef VISTEL_HAVE_HEIF
#include "HEIFCodec.h"
#endif

using namespace vistel;
using namespace vistel::codec;
using namespace vistel::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class IsolatedCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DecoderProcessPool& pool = pool_();
        saved_ = pool.limits();
        savedPath_ = pool.helperPath();
        pool.stopAll();
        pool.setHelperPath(VISTEL_DECODER_PROGRAM);
        pool.setTestRequestsEnabled(true);
        DecoderProcessPool::Limits limits;
        limits.processes = 1; // every request goes to the same process unless it is replaced
        pool.setLimits(limits);
    }
    void TearDown() override
    {
        DecoderProcessPool& pool = pool_();
        pool.setRequestSentObserver({});
        pool.setTestRequestsEnabled(false);
        pool.setLimits(saved_);
        pool.setHelperPath(savedPath_);
        pool.stopAll();
    }
    static DecoderProcessPool& pool_() { return DecoderProcessPool::shared(); }

    static IsolatedCodec rawCodec() { return IsolatedCodec(std::make_unique<RAWCodec>(), isolation::CodecName::RAW, {}); }
    static IsolatedCodec jpeg2000Codec()
    {
        return IsolatedCodec(std::make_unique<JPEG2000Codec>(), isolation::CodecName::JPEG2000, {});
    }

    static DecodeOptions thumbnail(std::uint32_t size = 64)
    {
        DecodeOptions options;
        options.mode = DecodeMode::ReducedImage;
        options.maxPixelSize = size;
        return options;
    }

    // The process that answers the next request, by a request it answers.
    static pid_t servingProcess()
    {
        pid_t served = -1;
        pool_().setRequestSentObserver([&served](pid_t pid) { served = pid; });
        isolation::MessageHeader probe;
        probe.kind = std::uint32_t(isolation::Operation::Allocate);
        probe.page = 1;
        const auto outcome = pool_().request(probe, {}, -1);
        pool_().setRequestSentObserver({});
        EXPECT_EQ(outcome.kind, CODEC_DECODE_DECODED) << outcome.failure;
        return served;
    }

    DecoderProcessPool::Limits saved_;
    std::string savedPath_;
};

// The bytes that process `pid` maps of its memory files named `name` (a page at least each).
std::uint64_t mappedMemoryFileBytes(pid_t pid, const std::string& name)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::uint64_t bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/memfd:" + name + " ") == std::string::npos && !line.ends_with("/memfd:" + name))
            continue;
        std::uint64_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &start, &end) == 2)
            bytes += end - start;
    }
    return bytes;
}

// A process that has ended and let its descriptors go, waiting for the pool to collect it.
bool endedProcess(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'Z')
        return false;
    // Its other threads, which share the descriptors, have gone too.
    std::error_code error;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end; task != end;
         task.increment(error))
        ++threads;
    return threads == 1;
}

void expectSamePixels(const PlatformImage& a, const PlatformImage& b)
{
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.bitsPerPixel(), b.bitsPerPixel());
    EXPECT_EQ(a.bitmapInfo(), b.bitmapInfo());
    ASSERT_TRUE(a.colorSpace() && b.colorSpace());
    EXPECT_EQ(a.colorSpace()->model(), b.colorSpace()->model());
    EXPECT_EQ(a.colorSpace()->iccProfile(), b.colorSpace()->iccProfile());
    const std::size_t rowBytes = a.width() * a.bitsPerPixel() / 8;
    for (std::size_t y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.rowAddress(y), b.rowAddress(y), rowBytes), 0) << "row " << y;
}

struct SameAnswerCase {
    const char* name;
    const char* fixture;
    isolation::CodecName codec;
};

class IsolatedCodecAnswers : public IsolatedCodecTest, public ::testing::WithParamInterface<SameAnswerCase> { };

std::unique_ptr<ImageCodec> inProcessCodec(isolation::CodecName name)
{
    using isolation::CodecName;
    switch (name) {
    case CodecName::JPEG2000: return std::make_unique<JPEG2000Codec>();
#ifdef VISTEL_HAVE_HEIF
    case CodecName::HEIF: return std::make_unique<HEIFCodec>();
#endif
    case CodecName::JPEG: return std::make_unique<JPEGCodec>();
    case CodecName::PNG: return std::make_unique<PNGCodec>();
    case CodecName::TIFF: return std::make_unique<TIFFCodec>();
    case CodecName::WebP: return std::make_unique<WebPCodec>();
    case CodecName::GIF: return std::make_unique<GIFCodec>();
    case CodecName::BMP: return std::make_unique<BMPCodec>();
    default: break;
    }
    return std::make_unique<RAWCodec>();
}

} // namespace

TEST_P(IsolatedCodecAnswers, asTheCodecInTheProgram)
{
    const SameAnswerCase& c = GetParam();
    const auto bytes = readFixture(c.fixture);
    ASSERT_FALSE(bytes->empty());
    const std::unique_ptr<ImageCodec> local = inProcessCodec(c.codec);
    const IsolatedCodec isolated(inProcessCodec(c.codec), c.codec, {});
    auto expected = local->open(encoded(bytes));
    std::string failure;
    auto decoder = isolated.open(encoded(bytes), &failure);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(decoder) << failure;
    EXPECT_EQ(decoder->typeIdentifier(), expected->typeIdentifier());
    EXPECT_EQ(decoder->pageCount(), expected->pageCount());
    EXPECT_EQ(decoder->imageProperties(), expected->imageProperties());
    const auto page = decoder->page(0), expectedPage = expected->page(0);
    ASSERT_TRUE(page && expectedPage);
    EXPECT_EQ(page->width, expectedPage->width);
    EXPECT_EQ(page->height, expectedPage->height);
    EXPECT_EQ(page->bitsPerSample, expectedPage->bitsPerSample);
    EXPECT_EQ(page->properties, expectedPage->properties);
    EXPECT_FALSE(decoder->page(decoder->pageCount()));
    for (const DecodeOptions& options : { DecodeOptions {}, thumbnail(48) }) {
        const DecodeResult result = decoder->decode(0, options), reference = expected->decode(0, options);
        ASSERT_TRUE(reference.image);
        ASSERT_TRUE(result.image) << result.error;
        EXPECT_EQ(result.partial, reference.partial);
        expectSamePixels(*result.image, *reference.image);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IsolatedCodecAnswers,
    ::testing::Values(SameAnswerCase { "dng", "raw.dng", isolation::CodecName::RAW },
        SameAnswerCase { "jp2_with_exif", "exif.jp2", isolation::CodecName::JPEG2000 },
        SameAnswerCase { "jp2_with_alpha", "rgba8.jp2", isolation::CodecName::JPEG2000 },
        SameAnswerCase { "j2k_16_bit", "grey16.j2k", isolation::CodecName::JPEG2000 },
        // The program's own codecs, which a decoder process runs for a decode apart.
        SameAnswerCase { "jpeg_with_profile", "icc.jpg", isolation::CodecName::JPEG },
        SameAnswerCase { "cmyk_jpeg", "cmyk.jpg", isolation::CodecName::JPEG },
        SameAnswerCase { "png16_with_alpha", "rgba16.png", isolation::CodecName::PNG },
        SameAnswerCase { "multipage_tiff", "multipage.tif", isolation::CodecName::TIFF },
        SameAnswerCase { "webp_with_alpha", "alpha.webp", isolation::CodecName::WebP },
        SameAnswerCase { "animated_gif", "anim.gif", isolation::CodecName::GIF },
        SameAnswerCase { "bmp", "rle8.bmp", isolation::CodecName::BMP }
#ifdef VISTEL_HAVE_HEIF
        ,
        SameAnswerCase { "heic", "../heif/data/exif.heic", isolation::CodecName::HEIF },
        SameAnswerCase { "avif_with_alpha", "../heif/data/alpha.avif", isolation::CodecName::HEIF }
#endif
        ),
    test::CaseName());

TEST_F(IsolatedCodecTest, otherFormatsAreDeclinedWithoutAReason)
{
    std::string failure = "unset";
    EXPECT_FALSE(rawCodec().open(encoded(readFixture("baseline.jpg")), &failure)); // declined in the program
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(rawCodec().open(encoded(readFixture("grey.tif")), &failure)); // declined by the decoder process
    EXPECT_EQ(failure, "");
}

TEST_F(IsolatedCodecTest, aCrashingFileCostsOnlyItselfAndTheProcessIsReplaced)
{
    std::string failure;
    CodecDecodeKind kind = CODEC_DECODE_DECODED;
    EXPECT_FALSE(rawCodec().open(encoded(readFixture("crashers/libraw-parse-tiff-ifd.dng")), &failure, &kind));
    EXPECT_EQ(kind, CODEC_DECODE_STOPPED_DECODER) << failure;
    auto decoder = rawCodec().open(encoded(readFixture("raw.dng")), &failure);
    ASSERT_TRUE(decoder) << failure;
    EXPECT_TRUE(decoder->decode(0, thumbnail()).image);
}

// A process is reused until it ends. One that a signal ends mid-decode is replaced. A SIGKILL
// the pool did not send (the system's out-of-memory killer, a user's kill -9) or a termination
// signal (a user's kill, a logout) is no fault of the file: the decode ends as killed from
// outside, which its caller may try once more; the pool sends no request twice. The pool's own
// time limit is no such kill.
TEST_F(IsolatedCodecTest, aProcessKilledFromOutsideIsReplacedAndTheDecodeEndsAsKilled)
{
    struct Case {
        const char* what;
        int signal;
        CodecDecodeKind kind;  // how the decode ended
        const char* signalled; // the process's end as the words for the log name it
    };
    const Case cases[] = {
        {"a SIGKILL from outside", SIGKILL, CODEC_DECODE_KILLED_FROM_OUTSIDE, "(signal 9 SIGKILL)"},
        {"a SIGTERM", SIGTERM, CODEC_DECODE_KILLED_FROM_OUTSIDE, "(signal 15 SIGTERM)"},
        // The signal, or the exit status of a sanitizer's report of it.
        {"a crash", SIGSEGV, CODEC_DECODE_STOPPED_DECODER, "the decoder stopped on this file ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t first = servingProcess();
        EXPECT_EQ(servingProcess(), first);
        auto decoder = rawCodec().open(encoded(readFixture("raw.dng")));
        ASSERT_TRUE(decoder);
        std::vector<pid_t> served;
        pool_().setRequestSentObserver([&](pid_t pid) {
            served.push_back(pid);
            ::kill(pid, c.signal);
        });
        const DecodeResult result = decoder->decode(0, thumbnail());
        pool_().setRequestSentObserver({});
        EXPECT_EQ(served.size(), 1u);
        EXPECT_EQ(result.kind, c.kind) << result.error;
        EXPECT_FALSE(result.image);
        EXPECT_THAT(result.error, HasSubstr(c.signalled));
        const DecodeResult next = decoder->decode(0, thumbnail());
        ASSERT_TRUE(next.image) << next.error;
        EXPECT_NE(servingProcess(), first);
    }
}

TEST_F(IsolatedCodecTest, aProcessThatEndedWhileIdleIsNotBlamedOnTheNextFile)
{
    auto decoder = rawCodec().open(encoded(readFixture("raw.dng")));
    ASSERT_TRUE(decoder);
    const pid_t idle = servingProcess();
    ASSERT_EQ(::kill(idle, SIGKILL), 0);
    for (int i = 0; i < 500 && !endedProcess(idle); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(endedProcess(idle));
    const DecodeResult next = decoder->decode(0, thumbnail());
    EXPECT_TRUE(next.image) << next.error;
    EXPECT_NE(servingProcess(), idle);
}

// The program blocks its termination signals in every thread; its decoders do not inherit that.
TEST_F(IsolatedCodecTest, aProcessStartsWithNoSignalBlocked)
{
    sigset_t termination, previous;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &termination, &previous), 0);
    const pid_t started = servingProcess();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::ifstream status("/proc/" + std::to_string(started) + "/status");
    std::string line, blocked;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            blocked = line.substr(line.find_first_not_of(" \t", 7));
    EXPECT_EQ(blocked, "0000000000000000");
}

// Background requests (thumbnails) take at most `processes` decoder processes. With all of them
// held, interactive requests (the viewer's, a picture window's) get processes of their own at
// once; with those held too, the main thread (a header read) still gets one; a further
// background request waits.
TEST_F(IsolatedCodecTest, noLaneWaitsBehindTheOnesBelowIt)
{
    if (!RunLoop::main())
        RunLoop::recordMainThread(); // this thread is the process's main thread
    DecoderProcessPool::Limits limits = pool_().limits();
    limits.processes = 2;
    pool_().setLimits(limits);
    std::atomic<int> sent { 0 };
    std::atomic<bool> release { false };
    std::atomic<int> letGo { 0 };
    pool_().setRequestSentObserver([&sent](pid_t) { ++sent; });
    std::vector<std::thread> held;
    const auto hold = [&](bool interactive) {
        held.emplace_back([&release, &letGo, interactive] {
            std::optional<InteractiveDecodes> lane;
            if (interactive)
                lane.emplace();
            isolation::MessageHeader wait;
            wait.kind = std::uint32_t(isolation::Operation::AwaitCancel);
            pool_().request(wait, {}, -1, [&release] { return release.load(); });
            ++letGo;
        });
    };
    const auto sentReaches = [&sent](int count) {
        for (int i = 0; i < 5000 && sent < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return sent == count;
    };
    hold(false);
    hold(false);
    EXPECT_TRUE(sentReaches(2));
    hold(true);
    hold(true);
    EXPECT_TRUE(sentReaches(4)) << "an interactive request waited behind the background ones";
    std::atomic<bool> backgroundOpened { false };
    std::thread background([&backgroundOpened] { backgroundOpened = bool(rawCodec().open(encoded(readFixture("raw.dng")))); });
    {
        std::string failure;
        auto decoder = rawCodec().open(encoded(readFixture("raw.dng")), &failure); // on the main thread
        ASSERT_TRUE(decoder) << failure;
        EXPECT_TRUE(decoder->decode(0, thumbnail()).image);
    }
    EXPECT_EQ(letGo, 0) << "the main thread waited for a held request to end";
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // time to go wrong
    EXPECT_FALSE(backgroundOpened) << "a background request took a process kept for the other lanes";
    release = true;
    for (std::thread& thread : held)
        thread.join();
    background.join();
    EXPECT_TRUE(backgroundOpened);
}

TEST_F(IsolatedCodecTest, aHangingProcessIsStoppedAtTheTimeLimit)
{
    auto decoder = rawCodec().open(encoded(readFixture("raw.dng"))); // the process has started
    ASSERT_TRUE(decoder);
    DecoderProcessPool::Limits limits = pool_().limits();
    limits.time = std::chrono::milliseconds(300);
    pool_().setLimits(limits);
    int sent = 0;
    pool_().setRequestSentObserver([&sent](pid_t pid) {
        ++sent;
        ::kill(pid, SIGSTOP);
    });
    const DecodeResult hung = decoder->decode(0, thumbnail());
    EXPECT_FALSE(hung.image);
    EXPECT_EQ(hung.kind, CODEC_DECODE_STOPPED_DECODER);
    EXPECT_EQ(hung.error, "the decoder stopped on this file (time limit of 0.3 s)");
    EXPECT_EQ(sent, 1) << "the pool's own SIGKILL at its time limit was taken for a kill from outside";
    pool_().setRequestSentObserver({});
    limits.time = std::chrono::seconds(30); // room for a new process to start
    pool_().setLimits(limits);
    EXPECT_TRUE(decoder->decode(0, thumbnail()).image);
}

TEST_F(IsolatedCodecTest, aCancelledRequestThatEndsInTimeKeepsItsProcess)
{
    const pid_t serving = servingProcess();
    std::atomic<bool> cancel { false };
    pool_().setRequestSentObserver([&cancel](pid_t) { cancel = true; });
    isolation::MessageHeader wait;
    wait.kind = std::uint32_t(isolation::Operation::AwaitCancel);
    const auto outcome = pool_().request(wait, {}, -1, [&cancel] { return cancel.load(); });
    pool_().setRequestSentObserver({});
    EXPECT_EQ(outcome.kind, CODEC_DECODE_CANCELLED);
    EXPECT_EQ(servingProcess(), serving);
}

TEST_F(IsolatedCodecTest, aCancelledDecodeThatDoesNotEndAbandonsItsProcess)
{
    auto decoder = rawCodec().open(encoded(readFixture("raw.dng")));
    ASSERT_TRUE(decoder);
    std::atomic<bool> cancel { false };
    pool_().setRequestSentObserver([&cancel](pid_t pid) {
        ::kill(pid, SIGSTOP); // it would never answer
        cancel = true;
    });
    DecodeOptions options = thumbnail();
    options.cancelled = [&cancel] { return cancel.load(); };
    const DecodeResult cancelled = decoder->decode(0, options);
    EXPECT_FALSE(cancelled.image);
    EXPECT_EQ(cancelled.kind, CODEC_DECODE_CANCELLED);
    pool_().setRequestSentObserver({});
    EXPECT_TRUE(decoder->decode(0, thumbnail()).image);
}

TEST_F(IsolatedCodecTest, aProcessBeyondItsMemoryLimitIsReplaced)
{
    DecoderProcessPool::Limits limits = pool_().limits();
    limits.memoryBytes = 256u << 20;
    pool_().setLimits(limits);
    isolation::MessageHeader allocate;
    allocate.kind = std::uint32_t(isolation::Operation::Allocate);
    allocate.page = 8; // MiB: within the limit
    EXPECT_EQ(pool_().request(allocate, {}, -1).kind, CODEC_DECODE_DECODED);
    allocate.page = 1024;
    EXPECT_EQ(pool_().request(allocate, {}, -1).kind, CODEC_DECODE_STOPPED_DECODER);
    auto decoder = rawCodec().open(encoded(readFixture("raw.dng")));
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->decode(0, thumbnail()).image);
}

// A thumbnail request runs under the lower thumbnail limit, beyond what the process holds when
// it comes; the next request of another kind may take more again.
TEST_F(IsolatedCodecTest, aThumbnailRequestRunsUnderTheThumbnailMemoryLimit)
{
    DecoderProcessPool::Limits limits = pool_().limits();
    limits.memoryBytes = 1024u << 20;
    limits.thumbnailMemoryBytes = 64u << 20;
    pool_().setLimits(limits);
    isolation::MessageHeader allocate;
    allocate.kind = std::uint32_t(isolation::Operation::Allocate);
    allocate.page = 128; // MiB
    struct Case {
        DecodeMode mode;
        bool stops;
    } cases[] = {
        { DecodeMode::Full, false },
        { DecodeMode::Thumbnail, true },
        { DecodeMode::ReducedImage, false },
        { DecodeMode::EmbeddedThumbnail, true },
        { DecodeMode::Full, false },
    };
    for (const Case& c : cases) {
        allocate.mode = std::uint32_t(c.mode);
        const DecoderProcessPool::Outcome outcome = pool_().request(allocate, {}, -1);
        EXPECT_EQ(outcome.kind, c.stops ? CODEC_DECODE_STOPPED_DECODER : CODEC_DECODE_DECODED) << int(c.mode);
        // A sanitizer's allocator ends the process its own way; the decoder's own words name
        // the thumbnail's limit.
        if (outcome.failure.find("memory limit") != std::string::npos) {
            EXPECT_EQ(outcome.failure, "the decoder stopped on this file (memory limit of 64 MiB)");
        }
    }
    allocate.page = 16; // within the thumbnail's limit
    allocate.mode = std::uint32_t(DecodeMode::Thumbnail);
    EXPECT_EQ(pool_().request(allocate, {}, -1).kind, CODEC_DECODE_DECODED);
}

// The peak resident size of a process (VmHWM), in KiB.
long peakResidentKB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// JPEG 2000 files whose headers claim far more than they hold are refused by the decoder process
// before its library allocates for them: each request is answered, the process stays, and it
// never holds much.
TEST_F(IsolatedCodecTest, hostileJPEG2000FilesAreRefusedBeforeTheLibraryAllocates)
{
    const pid_t serving = servingProcess();
    const auto whole = readFixture("rgb8.jp2");
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* failure; // of the open, or of the whole decode when the open succeeds
    } cases[] = {
        { "16384 x 16384 in one tile", jpeg2000Claiming(16384, 16384, 16384, 16384), "too large to decode: 16384 x 16384 pixels" },
        { "60000 x 60000", jpeg2000Claiming(60000, 60000, 60000, 60000), "too large: 60000 x 60000 pixels" },
        { "65536 tiles of one pixel", jpeg2000Claiming(16384, 4, 1, 1), "too many tiles: 65536 tiles of 3 components" },
        { "cut in its header", std::vector<std::uint8_t>(whole->begin(), whole->begin() + 120), "truncated at byte 120" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        auto decoder = jpeg2000Codec().open(encoded(std::make_shared<std::vector<std::uint8_t>>(c.bytes)), &failure);
        if (decoder) {
            // A thumbnail comes from the lowest levels, within bounds; the whole picture is refused.
            const DecodeResult small = decoder->decode(0, thumbnail(320));
            EXPECT_NE(small.kind, CODEC_DECODE_STOPPED_DECODER) << small.error;
            failure = decoder->decode(0, DecodeOptions {}).error;
        }
        EXPECT_THAT(failure, StartsWith(c.failure));
    }
    EXPECT_EQ(servingProcess(), serving);
    if (!kUnderSanitizer) {
        EXPECT_LT(peakResidentKB(serving), 256 * 1024);
    }
}

TEST_F(IsolatedCodecTest, theSandboxRefusesWritingAndSockets)
{
    TemporaryFolder folder("vistel-sandbox");
    std::ofstream(folder / "readable") << "bytes";
    isolation::MessageHeader probe;
    probe.kind = std::uint32_t(isolation::Operation::ProbeSandbox);
    const auto outcome = pool_().request(probe, folder.path(), -1);
    ASSERT_EQ(outcome.kind, CODEC_DECODE_DECODED) << outcome.failure;
    const auto answer = Value::fromXmlPropertyList(outcome.answer.payload);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["OpenForReading"].toInt64(-1), 0);
    for (const char* attempt : { "OpenForWriting", "OpenForReadingAndWriting", "InternetSocket", "LocalSocket" })
        EXPECT_EQ((*answer)[attempt].toInt64(-1), EPERM) << attempt;
    struct stat status {};
    EXPECT_NE(::stat((folder / "written").c_str(), &status), 0);
}

TEST_F(IsolatedCodecTest, testRequestsAreRefusedUnlessEnabled)
{
    pool_().setTestRequestsEnabled(false);
    pool_().stopAll();
    isolation::MessageHeader probe;
    probe.kind = std::uint32_t(isolation::Operation::ProbeSandbox);
    const auto outcome = pool_().request(probe, "/tmp", -1);
    ASSERT_EQ(outcome.kind, CODEC_DECODE_DECODED) << outcome.failure;
    EXPECT_EQ(outcome.answer.header.kind, isolation::kAnswerFailed);
}

// A picture file the program mapped (a JPEG followed by a hole of 256 MiB) goes to a decoder
// process as the kernel's sealed copy of the picture: its hole is never read into the program,
// nor copied.
TEST_F(IsolatedCodecTest, aMappedFileGoesToTheDecoderWithoutItsPagesBeingRead)
{
    TemporaryFolder folder;
    const std::string path = folder / "padded.jpg";
    std::filesystem::copy_file(fixturePath("baseline.jpg"), path);
    std::filesystem::resize_file(path, 256ull << 20);
    if (!resetPeakResidentSize())
        VISTEL_SKIP_UNAVAILABLE() << "the kernel cannot reset a process's peak resident size";
    const long before = statusKilobytes("VmRSS");
    const PictureData mapped = RIReperesentation::dataAtPath(path);
    ASSERT_GE(mapped.mappedFileDescriptor(), 0);
    std::string failure;
    pid_t served = -1;
    pool_().setRequestSentObserver([&served](pid_t pid) { served = pid; });
    const IsolatedCodec codec(std::make_unique<JPEGCodec>(), isolation::CodecName::JPEG, {});
    const auto decoder = codec.open(EncodedData {mapped.data(), mapped.size(), mapped.owner(), -1, mapped.mappedFileDescriptor()}, &failure);
    ASSERT_TRUE(decoder) << failure;
    const DecodeResult result = decoder->decode(0, thumbnail(32));
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->width(), 32u);
    EXPECT_LT(statusKilobytes("VmHWM") - before, 64 * 1024) << "KB";
    // The copy is the picture, up to its end: not the hole after it.
    EXPECT_EQ(mappedMemoryFileBytes(served, "vistel-file"), (std::filesystem::file_size(fixturePath("baseline.jpg")) + 4095) / 4096 * 4096);
}

TEST_F(IsolatedCodecTest, withoutTheDecoderProgramNothingIsDecoded)
{
    pool_().setHelperPath("/nonexistent/vistel-decoder");
    std::string failure;
    EXPECT_FALSE(rawCodec().open(encoded(readFixture("raw.dng")), &failure));
    EXPECT_THAT(failure, HasSubstr("cannot start /nonexistent/vistel-decoder"));
}


// A camera's file with 4 MiB of data after its picture (another program's, appended) goes to a
// decoder process as the picture alone, and the process holds it only while the program's
// decoder of it lives: once that ends, the idle process maps nothing of it, and is kept.
TEST_F(IsolatedCodecTest, aDecoderProcessHoldsThePictureOnlyWhileTheProgramsDecoderLives)
{
    TemporaryFolder folder;
    const std::string path = folder / "appended.jp2";
    const auto picture = readFixture("exif.jp2");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture->data()), std::streamsize(picture->size()));
        const std::vector<char> appended(4u << 20, 0);
        out.write(appended.data(), std::streamsize(appended.size()));
    }
    pid_t served = -1;
    pool_().setRequestSentObserver([&served](pid_t pid) { served = pid; });
    const std::uint64_t pictureInPages = (picture->size() + 4095) / 4096 * 4096;
    {
        const PictureData data = RIReperesentation::dataAtPath(path);
        ASSERT_GE(data.sealedDescriptor(), 0);
        EXPECT_EQ(data.size(), picture->size());
        std::string failure;
        const auto decoder = jpeg2000Codec().open(
            EncodedData {data.data(), data.size(), data.owner(), data.sealedDescriptor(), -1}, &failure);
        ASSERT_TRUE(decoder) << failure;
        ASSERT_TRUE(decoder->decode(0, thumbnail(32)).image);
        ASSERT_GT(served, 0);
        EXPECT_EQ(mappedMemoryFileBytes(served, "vistel-file"), pictureInPages);
    }
    // Let go without an answer: the process reads it when it comes.
    for (int i = 0; i < 500 && mappedMemoryFileBytes(served, "vistel-file") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mappedMemoryFileBytes(served, "vistel-file"), 0u);
    EXPECT_EQ(servingProcess(), served);
}
