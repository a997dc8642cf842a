// The HEIF/AVIF decoder against pictures made by libheif's encoder and decoded for reference
// by its converter.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#include <sched.h>

#include "../CodecFixtures.h"
#include "HEIFCodec.h"
#include "HEIFGrid.h"
#include "JPEGCodec.h"
#include "Platform/Imaging/ImageProperties.h"
#include "TestSupport.h"

namespace vistel::codec {
namespace {

std::unique_ptr<ImageDecoder> openFixture(const std::string& name) { return HEIFCodec().open(test::encoded(test::readFixture(name))); }

std::optional<test::Samples> reference(const std::string& path, bool alpha)
{
    if (!test::toolAvailable("heif-convert") || !test::toolAvailable("pngtopam"))
        return std::nullopt;
    return test::referenceFromCommand("t=$(mktemp --suffix=.png) && heif-convert " + path
        + " $t >/dev/null 2>&1 && pngtopam " + (alpha ? "-alphapam " : "") + "$t; rm -f $t");
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fixture's bytes with the brands of its type box changed: the main brand, and the compatible
// ones from the first on (four letters each).
std::vector<std::uint8_t> withBrands(const std::string& name, const char* main, const std::string& compatible = {})
{
    std::vector<std::uint8_t> bytes = *test::readFixture(name);
    EXPECT_GE(read32(bytes.data(), false), 16 + compatible.size()) << name;
    std::memcpy(bytes.data() + 8, main, 4);
    std::memcpy(bytes.data() + 16, compatible.data(), compatible.size());
    return bytes;
}

TEST(HEIFCodec, matchesLibheifsConverter)
{
    for (const auto& [name, alpha] :
        { std::pair { "photo.heic", false }, std::pair { "plain.heic", false }, std::pair { "grid.heic", false },
            std::pair { "alpha.avif", true } }) {
        const auto ref = reference(test::fixturePath(name), alpha);
        if (!ref)
            VISTEL_SKIP_UNAVAILABLE() << "heif-convert or pngtopam is not installed";
        auto decoder = openFixture(name);
        ASSERT_TRUE(decoder) << name;
        const DecodeResult r = decoder->decode(0, DecodeOptions {});
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(r.image->alphaInfo(), alpha ? kImageAlphaLast : kImageAlphaNone);
        EXPECT_LE(test::maxDifference(test::samplesOf(*r.image, alpha), *ref), 1) << name;
    }
}

TEST(HEIFCodec, typesAndProperties)
{
    EXPECT_EQ(openFixture("photo.heic")->typeIdentifier(), "public.heic");
    EXPECT_EQ(openFixture("alpha.avif")->typeIdentifier(), "public.avif");
    auto decoder = openFixture("exif.heic");
    ASSERT_TRUE(decoder);
    const auto page = decoder->page(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 64u);
    EXPECT_EQ(page->height, 48u);
    EXPECT_EQ(page->properties[kImagePropertyTIFFDictionary][kImagePropertyTIFFMake].toString(), "Vistel");
    // The EXIF block says 6, but HEIF pictures come out of libheif upright.
    EXPECT_EQ(page->properties[kImagePropertyTIFFDictionary][kImagePropertyTIFFOrientation].toInt64(), 1);
    EXPECT_EQ(page->properties[kImagePropertyOrientation].toInt64(), 1);
}

TEST(HEIFCodec, storedThumbnailServesThumbnailModes)
{
    auto decoder = openFixture("exif.heic");
    ASSERT_TRUE(decoder);
    struct Case {
        DecodeMode mode;
        std::uint32_t size, width;
    } cases[] = {
        { DecodeMode::EmbeddedThumbnail, 120, 32 }, // the stored 32x24 thumbnail
        { DecodeMode::Thumbnail, 48, 48 },          // too small: the picture, reduced
        { DecodeMode::ReducedImage, 40, 40 },
    };
    for (const Case& c : cases) {
        DecodeOptions options;
        options.mode = c.mode;
        options.maxPixelSize = c.size;
        const DecodeResult r = decoder->decode(0, options);
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(r.image->width(), c.width) << int(c.mode);
    }
}

TEST(HEIFCodec, reducedDecodesAreTheWholeDecodeFitted)
{
    struct Case {
        const char* name;
        DecodeMode mode;
        std::uint32_t size;
        int turns = -1; // the quarter turns a turned grid is said to be shown with instead of its own
        unsigned threads = 1;
    } cases[] = {
        { "plain.heic", DecodeMode::ReducedImage, 50 },
        { "plain.heic", DecodeMode::Thumbnail, 31 },
        { "grid.heic", DecodeMode::ReducedImage, 50 }, // across the tiles, the lower ones cropped
        { "grid.heic", DecodeMode::Thumbnail, 127 },
        { "grid-turned.heic", DecodeMode::ReducedImage, 50 }, // shown a quarter turn against the clock
        { "grid-turned.heic", DecodeMode::Thumbnail, 127 },
        { "grid-turned.heic", DecodeMode::ReducedImage, 50, 2 },
        { "grid-turned.heic", DecodeMode::Thumbnail, 127, 3 },
        { "grid.heic", DecodeMode::ReducedImage, 100, -1, 4 }, // tiles and rows on several threads
        { "grid-turned.heic", DecodeMode::ReducedImage, 100, 1, 4 },
        { "alpha.avif", DecodeMode::ReducedImage, 20 }, // AV1 with alpha: libheif's RGB, reduced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.size) + " turned " + std::to_string(c.turns) + " on "
            + std::to_string(c.threads) + " threads");
        auto bytes = test::readFixture(c.name);
        if (c.turns >= 0) {
            // The turn's angle, the one byte of the grid's "irot" property.
            const std::string text(bytes->begin(), bytes->end());
            const std::size_t at = text.rfind("irot");
            ASSERT_NE(at, std::string::npos);
            (*bytes)[at + 4] = std::uint8_t(c.turns);
        }
        auto decoder = HEIFCodec().open(test::encoded(bytes));
        ASSERT_TRUE(decoder);
        const DecodeResult whole = decoder->decode(0, DecodeOptions {});
        ASSERT_TRUE(whole.image) << whole.error;
        DecodeOptions options;
        options.mode = c.mode;
        options.maxPixelSize = c.size;
        options.threads = c.threads;
        const DecodeResult reduced = decoder->decode(0, options);
        ASSERT_TRUE(reduced.image) << reduced.error;
        const bool alpha = whole.image->alphaInfo() != kImageAlphaNone;
        const Ref<PlatformImage> fitted = fitWithin(whole.image, c.size, std::uint32_t(whole.image->width()), std::uint32_t(whole.image->height()));
        // Reduced before it is made RGB: libheif turns some saturated pixels of the whole picture
        // into RGB a few levels apart from the exact conversion, which averaging spreads.
        EXPECT_LE(test::maxDifference(test::samplesOf(*reduced.image, alpha), test::samplesOf(*fitted, alpha)), 5);
        if (!alpha) {
            // Opaque pictures come four bytes a pixel, blue first: the layout screens draw from.
            EXPECT_EQ(reduced.image->bitsPerPixel(), 32u);
            EXPECT_EQ(reduced.image->bitmapInfo(), kImageAlphaNoneSkipFirst | kImageBitmapByteOrder32Little);
        }
    }
}

// A HEIF file is known by what it holds, whatever its main brand: the format's brands among its
// compatible ones, and a primary picture coded as HEVC or AV1. A sequence shows its still picture.
TEST(HEIFCodec, readsEveryKindOfHEIFByWhatItHolds)
{
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* type;
        bool alpha = false;
    } cases[] = {
        { "the general image brand, HEIC among the compatible ones", withBrands("plain.heic", "mif1"), "public.heic" },
        { "a grid under the general image brand", withBrands("grid.heic", "mif1"), "public.heic" },
        { "an overlay under the general image brand", *test::readFixture("overlay.heic"), "public.heic" },
        { "AVIF with alpha under the general image brand", withBrands("alpha.avif", "mif1"), "public.avif", true },
        { "an image sequence holding a still picture", *test::readFixture("sequence.heic"), "public.heic" },
        { "HEIC of the extended brand", withBrands("plain.heic", "heix"), "public.heic" },
        { "AVIF of the sequences' brand", withBrands("alpha.avif", "avis"), "public.avif", true },
    };
    test::TemporaryFolder folder("vistel-heif-brands");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(HEIFCodec().recognises(c.bytes.data(), c.bytes.size()));
        std::string failure;
        auto decoder = HEIFCodec().open(test::encoded(std::make_shared<std::vector<std::uint8_t>>(c.bytes)), &failure);
        ASSERT_TRUE(decoder) << failure;
        EXPECT_EQ(decoder->typeIdentifier(), c.type);
        const DecodeResult r = decoder->decode(0, DecodeOptions {});
        ASSERT_TRUE(r.image) << r.error;

        // libheif's converter refuses some brands (a sequence's): the same bytes branded HEIC.
        const std::string path = folder / "file.heif", asHEIC = folder / "as-heic.heif";
        writeBytes(path, c.bytes);
        std::vector<std::uint8_t> heic = c.bytes;
        std::memcpy(heic.data() + 8, "heic", 4);
        writeBytes(asHEIC, heic);
        auto ref = reference(path, c.alpha);
        if (!ref)
            ref = reference(asHEIC, c.alpha);
        if (!ref)
            VISTEL_SKIP_UNAVAILABLE() << "heif-convert or pngtopam is not installed";
        EXPECT_LE(test::maxDifference(test::samplesOf(*r.image, c.alpha), *ref), 1);
    }
}

// The file's item of the `index`th entry named as coded in `type`.
std::vector<std::uint8_t> withItemOfType(const std::string& name, int index, const char* type)
{
    std::vector<std::uint8_t> bytes = *test::readFixture(name);
    const std::string text(bytes.begin(), bytes.end());
    std::size_t entry = text.find("infe"); // version 2: flags, the item, its protection, its type
    for (int i = 0; i < index && entry != std::string::npos; ++i)
        entry = text.find("infe", entry + 4);
    EXPECT_NE(entry, std::string::npos) << name;
    if (entry != std::string::npos)
        std::memcpy(bytes.data() + entry + 12, type, 4);
    return bytes;
}

TEST(HEIFCodec, saysWhatItDoesNotShow)
{
    std::vector<std::uint8_t> moving = *test::readFixture("sequence.heic");
    const std::string text(moving.begin(), moving.end());
    ASSERT_NE(text.find("meta"), std::string::npos);
    std::memcpy(moving.data() + text.find("meta"), "free", 4);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool recognised;
        const char* failure = "";
    } cases[] = {
        { "an image sequence with its still picture's metadata made free space", moving, true,
            "an image sequence with no still picture" },
        { "a picture coded as JPEG", withItemOfType("plain.heic", 0, "jpeg"), false },
        { "a grid whose first tile is coded as JPEG", withItemOfType("grid.heic", 0, "jpeg"), false },
        { "a grid whose last tile is coded as JPEG", withItemOfType("grid.heic", 3, "jpeg"), false },
        { "a movie's brands", withBrands("plain.heic", "isom", "mp42isomavc1"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HEIFCodec().recognises(c.bytes.data(), c.bytes.size()), c.recognised);
        std::string failure;
        EXPECT_FALSE(HEIFCodec().open(test::encoded(std::make_shared<std::vector<std::uint8_t>>(c.bytes)), &failure));
        EXPECT_EQ(failure, c.failure);
    }
}

// A reduced decode decodes a plain grid's tiles itself (the grid read from the file's boxes), and
// turns the reduced picture as the grid says; any other layout is left to libheif, which mirrors
// and crops as the properties say.
TEST(HEIFGrid, readsPlainGridsOfHEVCTilesOnly)
{
    struct Case {
        const char* what;
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        bool read;
        unsigned turns = 0;
    } cases[] = {
        { "a grid of 2 x 2 tiles", "grid.heic", nullptr, true },
        { "a grid shown turned", "grid-turned.heic", nullptr, true, 1 },
        { "a picture of one piece", "plain.heic", nullptr, false },
        // The turn, the grid's last property, said to be a mirror instead.
        { "a mirrored grid", "grid-turned.heic",
            [](std::vector<std::uint8_t>& bytes) {
                const std::string text(bytes.begin(), bytes.end());
                const std::size_t at = text.rfind("irot");
                ASSERT_NE(at, std::string::npos);
                std::memcpy(bytes.data() + at, "imir", 4);
            },
            false },
        // The grid's description ends the file: three rows for the four tiles its references name.
        { "a grid that names fewer tiles than its rows hold", "grid.heic", [](std::vector<std::uint8_t>& bytes) { bytes[bytes.size() - 6] = 2; },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = *test::readFixture(c.name);
        if (c.edit)
            c.edit(bytes);
        const std::optional<HEIFGrid> grid = readHEIFGrid(bytes.data(), bytes.size());
        ASSERT_EQ(grid.has_value(), c.read);
        if (!grid)
            continue;
        EXPECT_EQ(grid->width, 128u);
        EXPECT_EQ(grid->height, 96u);
        EXPECT_EQ(grid->rows, 2u);
        EXPECT_EQ(grid->columns, 2u);
        EXPECT_EQ(grid->tileWidth, 64u);
        EXPECT_EQ(grid->tileHeight, 64u);
        EXPECT_EQ(grid->turns, c.turns);
        ASSERT_EQ(grid->tiles.size(), 4u);
        for (const auto& units : grid->tiles) {
            // The parameter sets first (a video parameter set: NAL unit type 32), each after its length.
            ASSERT_GT(units.size(), 6u);
            EXPECT_EQ((units[4] >> 1) & 0x3F, 32);
            EXPECT_LT(read32(units.data(), false) + 4u, units.size());
        }
    }
}

// The processor time the process's other threads took while `work` ran on this one. The
// process's clock counts this thread's time up to its last pass through the scheduler (a
// yield), its own clock up to now.
double otherThreadsSeconds(const std::function<void()>& work)
{
    const auto seconds = [](clockid_t clock) {
        timespec t {};
        clock_gettime(clock, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const auto othersSoFar = [&] {
        sched_yield();
        const double process = seconds(CLOCK_PROCESS_CPUTIME_ID);
        return process - seconds(CLOCK_THREAD_CPUTIME_ID);
    };
    const double before = othersSoFar();
    work();
    return othersSoFar() - before;
}

TEST(HEIFCodec, aDecodeOfSeveralThreadsSpreadsOverThem)
{
    // A picture of one piece goes to libde265's workers, a grid's tiles to libheif's threads;
    // a decode of one thread, as background work runs beside others, starts none. Decoded many
    // times over, so that the workers' share stands well above the clocks' granularity (a
    // scheduler tick).
    for (const char* name : { "plain.heic", "grid.heic" }) {
        for (const DecodeMode mode : { DecodeMode::Full, DecodeMode::ReducedImage }) {
            for (const unsigned threads : { 1u, 4u }) {
                SCOPED_TRACE(std::string(name) + (mode == DecodeMode::Full ? " whole" : " reduced") + " on "
                    + std::to_string(threads) + " threads");
                auto decoder = openFixture(name);
                ASSERT_TRUE(decoder);
                DecodeOptions options;
                options.threads = threads;
                options.mode = mode;
                options.maxPixelSize = mode == DecodeMode::Full ? 0 : 50;
                const double elsewhere = otherThreadsSeconds([&] {
                    for (int i = 0; i < 100; ++i)
                        ASSERT_TRUE(decoder->decode(0, options).image);
                });
                if (threads == 1)
                    EXPECT_LT(std::abs(elsewhere), 0.001);
                else
                    EXPECT_GT(elsewhere, 0.005);
            }
        }
    }
}

TEST(HEIFCodec, aPictureSomeoneWaitsForIsDecodedOnMoreThreadsThanItsOwn)
{
    // A background decode keeps to its one thread; a picture waited for spreads its rows over
    // twice the decode's threads and four at least, a grid's tiles over twice the decode's
    // threads and sixteen at least.
    const struct {
        unsigned decodeThreads, rowThreads, tileThreads;
    } cases[] = { { 0, 1, 1 }, { 1, 1, 1 }, { 2, 4, 16 }, { 3, 6, 16 }, { 8, 16, 16 }, { 12, 24, 24 }, { 1000, 512, 512 } };
    for (const auto& c : cases) {
        EXPECT_EQ(hevcRowThreads(c.decodeThreads), c.rowThreads) << c.decodeThreads << " threads";
        EXPECT_EQ(hevcTileThreads(c.decodeThreads), c.tileThreads) << c.decodeThreads << " threads";
    }
}

TEST(HEIFCodec, refusesOtherFilesAndDamagedOnes)
{
    auto jpeg = test::readFixture("../../data/baseline.jpg");
    EXPECT_FALSE(HEIFCodec().open(test::encoded(jpeg)));
    auto whole = test::readFixture("photo.heic");
    for (std::size_t keep : { std::size_t(12), whole->size() / 3, whole->size() - 10 }) {
        auto cut = std::make_shared<std::vector<std::uint8_t>>(whole->begin(), whole->begin() + keep);
        auto decoder = HEIFCodec().open(test::encoded(cut));
        if (!decoder)
            continue;
        const DecodeResult r = decoder->decode(0, DecodeOptions {});
        if (!r.image) {
            EXPECT_FALSE(r.error.empty());
        }
    }
    EXPECT_FALSE(JPEGCodec().open(test::encoded(whole)));
}

// Bits written most significant first, as HEVC and AV1 headers are.
class BitWriter {
public:
    void bits(std::uint32_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            bytes_.back() |= std::uint8_t(((value >> i) & 1) << (7 - used_ % 8));
            ++used_;
        }
    }
    void expGolomb(std::uint32_t value)
    {
        const std::uint64_t coded = std::uint64_t(value) + 1;
        unsigned length = 0;
        while ((coded >> length) > 1)
            ++length;
        bits(0, length);
        bits(std::uint32_t(coded), length + 1);
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    unsigned used_ = 0;
};

void appendBox(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& payload)
{
    const std::uint32_t size = std::uint32_t(payload.size() + 8);
    out.insert(out.end(), { std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size) });
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

// An HEVC sequence parameter set NAL unit (header included) for a `width` x `height` picture.
std::vector<std::uint8_t> hevcSequenceParameterSet(std::uint32_t width, std::uint32_t height)
{
    BitWriter w;
    w.bits(0x4201, 16); // NAL header: type 33
    w.bits(0, 4);       // video parameter set 0
    w.bits(0, 3);       // one sub-layer
    w.bits(1, 1);
    w.bits(0, 32);      // profile, tier and flags: 88 bits
    w.bits(0, 32);
    w.bits(0, 24);
    w.bits(93, 8);      // level 3.1
    w.expGolomb(0);     // sequence parameter set 0
    w.expGolomb(1);     // 4:2:0
    w.expGolomb(width);
    w.expGolomb(height);
    w.bits(1, 1);
    return w.bytes();
}

// An AV1 sequence header OBU (reduced still-picture form) allowing `width` x `height` frames.
std::vector<std::uint8_t> av1SequenceHeader(std::uint32_t width, std::uint32_t height)
{
    BitWriter w;
    w.bits(0, 3);  // profile
    w.bits(1, 1);  // still picture
    w.bits(1, 1);  // reduced still-picture header
    w.bits(8, 5);  // level
    w.bits(15, 4); // 16 bits of width
    w.bits(15, 4); // 16 bits of height
    w.bits(width - 1, 16);
    w.bits(height - 1, 16);
    const std::vector<std::uint8_t> payload = w.bytes();
    std::vector<std::uint8_t> obu;
    obu.push_back(0x0A); // type 1, with a size
    obu.push_back(std::uint8_t(payload.size()));
    for (std::uint8_t b : payload)
        obu.push_back(b);
    return obu;
}

// meta > iprp > ipco holding an "ispe" of the declared size and the given configuration.
std::vector<std::uint8_t> fileWithProperties(std::uint32_t declaredWidth, std::uint32_t declaredHeight,
    const char* configurationType, const std::vector<std::uint8_t>& configuration)
{
    std::vector<std::uint8_t> ispe(4, 0);
    for (std::uint32_t v : { declaredWidth, declaredHeight })
        ispe.insert(ispe.end(), { std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v) });
    std::vector<std::uint8_t> ipco;
    appendBox(ipco, "ispe", ispe);
    appendBox(ipco, configurationType, configuration);
    std::vector<std::uint8_t> iprp, meta(4, 0), file;
    appendBox(iprp, "ipco", ipco);
    appendBox(meta, "iprp", iprp);
    appendBox(file, "meta", meta);
    return file;
}

std::vector<std::uint8_t> hvcCWith(const std::vector<std::uint8_t>& sequenceParameterSet)
{
    std::vector<std::uint8_t> hvcC(22, 0);
    hvcC.push_back(1);    // one array
    hvcC.push_back(33);   // of sequence parameter sets
    hvcC.insert(hvcC.end(), { 0, 1, std::uint8_t(sequenceParameterSet.size() >> 8), std::uint8_t(sequenceParameterSet.size()) });
    hvcC.insert(hvcC.end(), sequenceParameterSet.begin(), sequenceParameterSet.end());
    return hvcC;
}

TEST(HEIFCodec, codedPicturesLargerThanTheDeclaredOnesAreRefused)
{
    struct Case {
        const char* what;
        const char* type;
        std::vector<std::uint8_t> configuration;
        bool refused;
    };
    auto av1 = [](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> c { 0x81, 0, 0, 0 };
        for (std::uint8_t b : av1SequenceHeader(w, h))
            c.push_back(b);
        return c;
    };
    const std::vector<Case> cases = {
        { "HEVC of the declared size, padded to its coding blocks", "hvcC", hvcCWith(hevcSequenceParameterSet(704, 512)), false },
        { "HEVC of 22000 x 22000 in a 640 x 480 picture", "hvcC", hvcCWith(hevcSequenceParameterSet(22000, 22000)), true },
        { "HEVC whose size cannot be read", "hvcC", hvcCWith({ 0x42, 0x01, 0x01 }), true },
        { "AV1 of the declared size", "av1C", av1(640, 480), false },
        { "AV1 of 30000 x 30000 in a 640 x 480 picture", "av1C", av1(30000, 30000), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = fileWithProperties(640, 480, c.type, c.configuration);
        const std::string failure = heifCodedSizeFailure(file.data(), file.size(), 640, 480);
        EXPECT_EQ(!failure.empty(), c.refused) << failure;
        if (c.refused) {
            EXPECT_EQ(failure.rfind("too large: a coded picture of ", 0), 0u) << failure;
        }
    }
}

TEST(HEIFCodec, libheifsPlanesStayWithinThePixelLimit)
{
    // The tile of this 64 x 49 picture codes 17509 x 28788 samples in its stream.
    std::string failure;
    auto decoder = HEIFCodec().open(test::encoded(test::readFixture("../../data/hostile/heif-memory-blowup.heic")), &failure);
    ASSERT_TRUE(decoder) << failure;
    const DecodeResult r = decoder->decode(0, DecodeOptions {});
    EXPECT_FALSE(r.image);
    EXPECT_NE(r.error.find("exceeds the maximum image size"), std::string::npos) << r.error;
}

} // namespace
} // namespace vistel::codec
