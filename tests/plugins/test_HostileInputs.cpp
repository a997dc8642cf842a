// Hostile inputs: files whose fields claim far more than they hold. Each is opened and decoded
// in every mode, in a child process whose peak memory is measured: it must be refused or
// decoded within 256 MB (in the normal build: a sanitizer's quarantine keeps the blocks of every
// decode), and the child must not crash.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "BMPCodec.h"
#include "CodecFixtures.h"
#include "GIFCodec.h"
#include "JPEG2000Codec.h"
#include "JPEGCodec.h"
#include "PNGCodec.h"
#include "RAWCodec.h"
#include "TIFFCodec.h"
#include "UnderSanitizer.h"
#include "WebPCodec.h"
#ifdef VISTEL_HAVE_HEIF
#include "HEIFCodec.h"
#endif

using namespace vistel;
using namespace vistel::codec;
using namespace vistel::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr long kPeakLimitKB = 256 * 1024;

void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A little-endian TIFF of grey 8-bit directories, each `width` x `height` with one strip of
// `height` zero rows (as far as the file holds them); directory i links to `next[i]` (an
// index into the directories, or -1 for the end of the chain).
Bytes tiffChain(std::uint32_t width, std::uint32_t height, const std::vector<int>& next)
{
    constexpr std::uint16_t kEntries = 9;
    constexpr std::size_t kDirectorySize = 2 + kEntries * 12 + 4;
    const std::size_t pixelsAt = 8 + next.size() * kDirectorySize;
    Bytes b(pixelsAt + 64, 0);
    b[0] = b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, 8);
    for (std::size_t d = 0; d < next.size(); ++d) {
        const std::size_t at = 8 + d * kDirectorySize;
        put16(b, at, kEntries);
        const std::uint32_t entries[kEntries][3] = {
            { 256, 4, width },          // ImageWidth
            { 257, 4, height },         // ImageLength
            { 258, 3, 8 },              // BitsPerSample
            { 259, 3, 1 },              // Compression: none
            { 262, 3, 1 },              // Photometric: black is zero
            { 273, 4, std::uint32_t(pixelsAt) }, // StripOffsets
            { 277, 3, 1 },              // SamplesPerPixel
            { 278, 4, height },         // RowsPerStrip
            { 279, 4, width * height }, // StripByteCounts
        };
        for (std::size_t e = 0; e < kEntries; ++e) {
            const std::size_t entry = at + 2 + e * 12;
            put16(b, entry, std::uint16_t(entries[e][0]));
            put16(b, entry + 2, std::uint16_t(entries[e][1]));
            put32(b, entry + 4, 1);
            if (entries[e][1] == 3)
                put16(b, entry + 8, std::uint16_t(entries[e][2]));
            else
                put32(b, entry + 8, entries[e][2]);
        }
        put32(b, at + 2 + kEntries * 12, next[d] < 0 ? 0 : std::uint32_t(8 + std::size_t(next[d]) * kDirectorySize));
    }
    return b;
}

// The committed baseline JPEG with its frame header claiming `width` x `height`.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height)
{
    Bytes b = *readFixture("baseline.jpg");
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = std::uint8_t(height >> 8);
            b[i + 6] = std::uint8_t(height);
            b[i + 7] = std::uint8_t(width >> 8);
            b[i + 8] = std::uint8_t(width);
            return b;
        }
    }
    ADD_FAILURE() << "no frame header in baseline.jpg";
    return b;
}

// A whole small PNG followed by a text chunk that claims 2^31 - 1 bytes: the header opens,
// and the metadata reader meets the chunk.
Bytes pngWithTrailingHugeText()
{
    Bytes b = *readFixture("grey.png");
    b.resize(b.size() - 12); // without IEND
    const std::uint8_t chunk[] = { 0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'k', 0, 'v' };
    b.insert(b.end(), std::begin(chunk), std::end(chunk));
    return b;
}

struct HostileCase {
    const char* name;
    std::function<Bytes()> bytes;
};

std::vector<std::unique_ptr<ImageCodec>> allCodecs()
{
    std::vector<std::unique_ptr<ImageCodec>> codecs;
    codecs.push_back(std::make_unique<JPEGCodec>());
    codecs.push_back(std::make_unique<PNGCodec>());
    codecs.push_back(std::make_unique<TIFFCodec>());
    codecs.push_back(std::make_unique<WebPCodec>());
    codecs.push_back(std::make_unique<GIFCodec>());
    codecs.push_back(std::make_unique<BMPCodec>());
#ifdef VISTEL_HAVE_HEIF
    codecs.push_back(std::make_unique<HEIFCodec>());
#endif
    codecs.push_back(std::make_unique<RAWCodec>());
    codecs.push_back(std::make_unique<JPEG2000Codec>());
    return codecs;
}

// What the program does with a file: the first codec that opens it describes and decodes it in
// every mode. Answers the open failure of the codec that knew the format, or "" when one opened it.
std::string openAndDecode(const Bytes& input)
{
    auto bytes = std::make_shared<Bytes>(input);
    std::string firstFailure;
    for (const auto& codec : allCodecs()) {
        std::string failure;
        auto decoder = codec->open(encoded(bytes), &failure);
        if (!decoder) {
            if (firstFailure.empty())
                firstFailure = failure;
            continue;
        }
        decoder->imageProperties();
        decoder->page(0);
        for (DecodeMode mode : { DecodeMode::Full, DecodeMode::EmbeddedThumbnail, DecodeMode::Thumbnail, DecodeMode::ReducedImage }) {
            DecodeOptions options;
            options.mode = mode;
            options.maxPixelSize = 160;
            decoder->decode(0, options);
        }
        return {};
    }
    return firstFailure.empty() ? "not a picture" : firstFailure;
}

struct ChildOutcome {
    int status = -1;
    long peakKB = 0;
    std::string failure;
};

// Runs openAndDecode in a child process: its exit status, peak resident size and open failure.
ChildOutcome inChild(const Bytes& input)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const std::string failure = openAndDecode(input);
        (void)!write(pipeFds[1], failure.data(), failure.size());
        _exit(0);
    }
    close(pipeFds[1]);
    ChildOutcome outcome;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        outcome.failure.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    rusage usage {};
    wait4(pid, &outcome.status, 0, &usage);
    outcome.peakKB = usage.ru_maxrss;
    return outcome;
}

} // namespace

TEST(HostileInputs, refusedOrDecodedWithinBoundedMemory)
{
    const std::vector<HostileCase> cases = {
        { "PNG text chunk of 2 GiB", [] { return *readFixture("hostile/png-text-chunk-2GiB.png"); } },
        { "PNG compressed text chunk of 2 GiB", [] { return *readFixture("hostile/png-ztxt-chunk-2GiB.png"); } },
        { "PNG international text chunk of 2 GiB", [] { return *readFixture("hostile/png-itxt-chunk-2GiB.png"); } },
        { "PNG picture, then a text chunk of 2 GiB", pngWithTrailingHugeText },
        { "HEIF whose tile codes a far larger picture", [] { return *readFixture("hostile/heif-memory-blowup.heic"); } },
        { "damaged AVIF", [] { return *readFixture("hostile/heif-leak-in-av1-decoder.heif"); } },
        { "HEIF made of an item that is no picture", [] { return *readFixture("hostile/heif-assert-imginfo.heic"); } },
        { "JPEG claiming 65535 x 65535", [] { return jpegClaiming(65535, 65535); } },
        { "TIFF claiming 65535 x 65535", [] { return tiffChain(65535, 65535, { -1 }); } },
        { "TIFF whose directories loop", [] { return tiffChain(4, 4, { 1, 2, 0 }); } },
        { "TIFF whose directory links to itself", [] { return tiffChain(4, 4, { 0 }); } },
        { "JPEG 2000 claiming 16384 x 16384 in one tile", [] { return jpeg2000Claiming(16384, 16384, 16384, 16384); } },
        { "JPEG 2000 claiming 60000 x 60000", [] { return jpeg2000Claiming(60000, 60000, 60000, 60000); } },
        { "JPEG 2000 in 65536 tiles of one pixel", [] { return jpeg2000Claiming(16384, 4, 1, 1); } },
        { "JPEG 2000 in 3072 tiles of one pixel", [] { return jpeg2000Claiming(64, 48, 1, 1); } },
        // 226 bytes for which the library asks 2 GiB before reading a code block (found by fuzz_jp2).
        { "JPEG 2000 whose code block claims 2 GiB", [] { return *readFixture("hostile/jp2-codeblock-2GiB.jp2"); } },
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = inChild(c.bytes());
        ASSERT_TRUE(WIFEXITED(outcome.status)) << "the child died, status " << outcome.status;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
        if (!kUnderSanitizer) {
            EXPECT_LT(outcome.peakKB, kPeakLimitKB);
        }
        std::printf("%-45s peak %6ld KB  %s\n", c.name, outcome.peakKB,
            outcome.failure.empty() ? "opened" : ("refused: " + outcome.failure).c_str());
    }
}

// The same JPEG without its APP2 segments (its ICC profile).
Bytes withoutColourProfile(const Bytes& jpeg)
{
    Bytes kept(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xE2)
            kept.insert(kept.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    kept.insert(kept.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return kept;
}

// A 1.2 KB JPEG whose profile's description declares 16 million records in 64 bytes: the colour
// library would allocate about 200 MB for them. The picture opens and decodes as well as without
// the profile, and at the same cost within a few megabytes.
TEST(HostileInputs, aColourProfileCostsNoMoreThanItsBound)
{
    const Bytes hostile = *readFixture("hostile/icc-profile-slow.jpg");
    const Bytes plain = withoutColourProfile(hostile);
    ASSERT_LT(plain.size(), hostile.size());
    const ChildOutcome withProfile = inChild(hostile), without = inChild(plain);
    for (const ChildOutcome* outcome : { &withProfile, &without }) {
        ASSERT_TRUE(WIFEXITED(outcome->status) && WEXITSTATUS(outcome->status) == 0) << outcome->status;
        EXPECT_EQ(outcome->failure, "");
    }
    EXPECT_LT(withProfile.peakKB - without.peakKB, 16 * 1024) << withProfile.peakKB << " KB against " << without.peakKB;
    auto decoder = JPEGCodec().open(encoded(std::make_shared<Bytes>(hostile)));
    ASSERT_TRUE(decoder);
    DecodeOptions options;
    options.mode = DecodeMode::Full;
    const DecodeResult decoded = decoder->decode(0, options);
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width(), 64u);
    EXPECT_EQ(decoded.image->colorSpace()->model(), PlatformColorSpace::Model::RGB);
}

TEST(HostileInputs, sizeClaimsAreRefusedWithTheClaimedSize)
{
    std::string failure;
    auto jpeg = std::make_shared<Bytes>(jpegClaiming(40000, 30000));
    EXPECT_FALSE(JPEGCodec().open(encoded(jpeg), &failure));
    EXPECT_EQ(failure, "too large: 40000 x 30000 pixels");
    auto tiff = std::make_shared<Bytes>(tiffChain(65535, 65535, { -1 }));
    EXPECT_FALSE(TIFFCodec().open(encoded(tiff), &failure));
    EXPECT_EQ(failure, "too large: 65535 x 65535 pixels");
    auto jpeg2000 = std::make_shared<Bytes>(jpeg2000Claiming(60000, 60000, 60000, 60000));
    EXPECT_FALSE(JPEG2000Codec().open(encoded(jpeg2000), &failure));
    EXPECT_EQ(failure, "too large: 60000 x 60000 pixels");
}

TEST(HostileInputs, aLoopingDirectoryChainCountsEachDirectoryOnce)
{
    auto tiff = std::make_shared<Bytes>(tiffChain(4, 4, { 1, 2, 0 }));
    auto decoder = TIFFCodec().open(encoded(tiff));
    ASSERT_TRUE(decoder);
    EXPECT_LE(decoder->pageCount(), 3u);
    EXPECT_TRUE(decoder->decode(0, DecodeOptions {}).image);
}

namespace {

// A picture's first bytes followed by zeros up to 256 MiB, in memory that tells which of its
// pages were read: an anonymous mapping, whose pages exist only once touched (read, they are the
// shared zero page), in small pages only.
class PaddedInMemory {
public:
    static constexpr std::size_t kSize = 256u << 20;

    explicit PaddedInMemory(const Bytes& head)
    {
        void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        bytes_ = static_cast<std::uint8_t*>(mapped);
        ::madvise(bytes_, kSize, MADV_NOHUGEPAGE);
        std::memcpy(bytes_, head.data(), head.size());
        headPages_ = (head.size() + kPage - 1) / kPage;
    }
    ~PaddedInMemory() { ::munmap(bytes_, kSize); }
    PaddedInMemory(const PaddedInMemory&) = delete;
    PaddedInMemory& operator=(const PaddedInMemory&) = delete;

    EncodedData data() const { return EncodedData {bytes_, kSize, nullptr, -1, -1}; }
    // The bytes of the pages past the head that were read.
    std::size_t bytesRead() const
    {
        std::vector<unsigned char> resident(kSize / kPage);
        ::mincore(bytes_, kSize, resident.data());
        std::size_t pages = 0;
        for (std::size_t i = headPages_; i < resident.size(); ++i)
            pages += resident[i] & 1;
        return pages * kPage;
    }

private:
    static constexpr std::size_t kPage = 4096;
    std::uint8_t* bytes_ = nullptr;
    std::size_t headPages_ = 0;
};

// The bytes of a committed picture up to the first place `marker` occurs in it (the whole
// picture when it does not), and the first `fraction` of them.
Bytes pictureUpTo(const std::string& name, const Bytes& marker)
{
    const auto file = readFixture(name);
    return Bytes(file->begin(), std::search(file->begin(), file->end(), marker.begin(), marker.end()));
}
Bytes pictureHead(const std::string& name, double fraction)
{
    const auto file = readFixture(name);
    return Bytes(file->begin(), file->begin() + std::ptrdiff_t(double(file->size()) * fraction));
}

struct HeaderBoundCase {
    const char* name;
    std::function<Bytes()> head;
    const ImageCodec& codec;
    const char* failure; // how the open fails ("" when it opens)
};

} // namespace

// A picture's header followed by a hole of 256 MiB (a file padded so, or a damaged one): opening
// it and describing its page reads the header and its metadata, never the hole.
TEST(HostileInputs, aHeaderIsReadWithinItsBoundWhateverFollowsIt)
{
    static const JPEGCodec jpeg;
    static const PNGCodec png;
    static const GIFCodec gif;
    static const WebPCodec webp;
    static const BMPCodec bmp;
    static const TIFFCodec tiff;
    static const JPEG2000Codec jpeg2000;
    static const RAWCodec raw;
    const Bytes scan {0xFF, 0xDA};
    const Bytes pictureData {'I', 'D', 'A', 'T'};
    std::vector<HeaderBoundCase> cases {
        {"JPEG header without its scan", [&] { return pictureUpTo("baseline.jpg", scan); }, jpeg, "damaged JPEG header at byte 319"},
        {"JPEG header with its EXIF, without its scan", [&] { return pictureUpTo("exif.jpg", scan); }, jpeg, "damaged JPEG header at byte"},
        {"JPEG header and the first of its scan", [] { return pictureHead("baseline.jpg", 0.6); }, jpeg, ""},
        {"PNG header without its picture data", [&] { return pictureUpTo("rgb8.png", pictureData); }, png, "invalid chunk type"},
        {"PNG cut in its picture data", [] { return pictureHead("rgb8.png", 0.5); }, png, ""},
        {"interlaced PNG cut in its picture data", [] { return pictureHead("interlaced.png", 0.2); }, png, ""},
        {"GIF cut in its first frame", [] { return pictureHead("anim.gif", 0.2); }, gif, ""},
        {"WebP cut in its picture data", [] { return pictureHead("alpha.webp", 0.2); }, webp, ""},
        {"BMP cut in its pixels", [] { return pictureHead("rgb24.bmp", 0.5); }, bmp, ""},
        {"TIFF", [] { return *readFixture("tiled.tif"); }, tiff, ""},
        {"JPEG 2000 cut in its code stream", [] { return pictureHead("rgb8.jp2", 0.5); }, jpeg2000, ""},
        {"camera RAW", [] { return *readFixture("raw.dng"); }, raw, ""},
    };
#ifdef VISTEL_HAVE_HEIF
    static const HEIFCodec heif;
    cases.push_back({"HEIF cut in its picture data", [] { return pictureHead("../heif/data/exif.heic", 0.5); }, heif, ""});
#endif
    for (const HeaderBoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PaddedInMemory padded(c.head());
        std::string failure;
        const std::unique_ptr<ImageDecoder> decoder = c.codec.open(padded.data(), &failure);
        if (*c.failure) {
            EXPECT_FALSE(decoder);
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        } else {
            ASSERT_TRUE(decoder) << failure;
            EXPECT_TRUE(decoder->page(0));
        }
        EXPECT_LT(padded.bytesRead(), 1u << 20);
    }
}
