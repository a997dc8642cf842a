// The image representation over the fixture codec: probing, sizes and resolution, decode modes,
// lazy decoding, alpha layouts, cancellation from another thread, the camera thumbnail path and
// the image-representation registry.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QImage>
#include <QPainter>

#include "Imaging/ImageRepRegistry.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "RepresentationFixture.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// The class bootstraps its codecs once, at first use: point the bundle at the fixture
// plug-ins before any test runs.
class FixturePlugInsEnvironment : public ::testing::Environment {
    void SetUp() override { Bundle::setPlugInsPathOverride(REP_PLUGINS_FULL); }
};
// AddGlobalTestEnvironment runs while static objects are built, so the environment is registered
// before RUN_ALL_TESTS and gtest takes ownership of it. The variable exists only to make that call
// happen.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new FixturePlugInsEnvironment);

// Wraps the fixture codec's bytes in the shared, read-only form that every representation factory
// below accepts.
std::shared_ptr<const Value::Bytes> picture(const FixturePictureHeader& header)
{
    return std::make_shared<const Value::Bytes>(fixturePicture(header));
}

// Counts the decode states still alive inside the fixture codec plug-in. RTLD_NOLOAD returns a
// handle only if the plug-in is already loaded, so -1 means it is not loaded yet or lacks the
// counting symbol.
int liveDecodeStates()
{
    void* handle = dlopen((std::string(REP_PLUGINS_FULL) + "/RepresentationFixture.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto count = reinterpret_cast<FixtureLiveStatesFunc>(dlsym(handle, FIXTURE_LIVE_STATES_SYMBOL));
    const int live = count ? count() : -1;
    // Balances the reference taken by dlopen. The plug-in was already loaded, so this does not
    // unload it.
    dlclose(handle);
    return live;
}

// Sets the main screen scale for one scope and puts back 1.0 when the scope ends. A failing ASSERT
// inside a loop therefore leaves no scale behind for later tests.
struct ScreenScale {
    explicit ScreenScale(double factor) { RIReperesentation::setMainScreenScaleFactor(factor); }
    ~ScreenScale() { RIReperesentation::setMainScreenScaleFactor(1.0); }
};

} // namespace

// The first use may come from several updater threads at once: one bootstrap, same lists.
TEST(RIReperesentation, ClassBootstrapsOnFirstUse)
{
    // Four threads race for the first call. Each must see the full list of five types, never a
    // partly built one.
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(4);
    for (std::size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&counts, i] { counts[i] = RIReperesentation::imageUnfilteredTypes().size(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counts, std::vector<std::size_t>(4, 5u));
    EXPECT_EQ(RIReperesentation::imagePasteboardTypes(), RIReperesentation::imageUnfilteredTypes());
    EXPECT_TRUE(RIReperesentation::isFileSystemItemDecodableByName("Picture.VFX", false));
    EXPECT_FALSE(RIReperesentation::isFileSystemItemDecodableByName("Picture.txt", true));
    const std::vector<std::string> names = ImageRepRegistry::registeredImageRepClassNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "RIReperesentation"), names.end());
}

TEST(RIReperesentation, CanInitWithData)
{
    EXPECT_FALSE(RIReperesentation::canInitWithData(nullptr));
    EXPECT_FALSE(RIReperesentation::canInitWithData(std::make_shared<const Value::Bytes>(Value::Bytes {1, 2, 3})));

    // -1 would mean the plug-in is not loaded. The calls above have already made the class
    // bootstrap its codecs, so this fails only if that loading failed.
    const int before = liveDecodeStates();
    ASSERT_GE(before, 0);
    // Without an out pointer the decode state made for the question is released again.
    EXPECT_TRUE(RIReperesentation::canInitWithData(picture({})));
    EXPECT_EQ(liveDecodeStates(), before);

    // The out pointer takes ownership of the decode state made while probing. The count stays one
    // higher until the pointer is cleared.
    AutoPtr<IImageDecodeState> decoder;
    EXPECT_TRUE(RIReperesentation::canInitWithData(picture({}), &decoder));
    EXPECT_TRUE(decoder);
    EXPECT_EQ(liveDecodeStates(), before + 1);
    // Releasing the only holder frees the state, so the count falls back to where it started.
    decoder = nullptr;
    EXPECT_EQ(liveDecodeStates(), before);
}

TEST(RIReperesentation, SizeAndResolutionBeforeDecoding)
{
    const struct {
        std::uint32_t width, height, flags;
        std::int32_t hdpi, vdpi;
        std::uint32_t orientation;
        double scale;
        QSizeF size, dpi;
    } cases[] = {
        {3000, 2000, 0x40, 300, 300, 1, 1.0, {720, 480}, {300, 300}},
        {3000, 2000, 0x40, 300, 300, 1, 2.0, {1440, 960}, {300, 300}},
        {3000, 2000, 0x40, 0, 0, 1, 1.0, {3000, 2000}, {72, 72}},     // no usable dpi
        {3000, 2000, 0x40, -300, 300, 1, 1.0, {3000, 2000}, {72, 72}},
        {3000, 2000, 0, 300, 300, 1, 1.0, {3000, 2000}, {72, 72}},    // resolution not given
        {3000, 2000, 0x40, 300, 300, 6, 1.0, {480, 720}, {300, 300}},
        // Each stored side goes with its own resolution: 10 x 13.3 inches stored, turned.
        {3000, 2000, 0x40, 300, 150, 6, 1.0, {960, 720}, {150, 300}},
        {400, 300, 0, 0, 0, 4, 1.0, {400, 300}, {72, 72}},
    };
    // Sizes are in points, computed as pixels / dpi × 72 per side. For example, 3000 / 300 × 72 =
    // 720 and 2000 / 300 × 72 = 480. A scale of 2 doubles this to 1440×960, and orientation 6
    // swaps it to 480×720. With 150 vertical dpi, 2000 / 150 × 72 = 960, so the turned size is
    // 960×720 and the dpi pair swaps to 150, 300.
    for (const auto& c : cases) {
        // Built inside the loop, so each case gets its own scale and it is undone before the next
        // case.
        ScreenScale scale(c.scale);
        FixturePictureHeader h;
        h.width = c.width;
        h.height = c.height;
        h.pageFlags = c.flags;
        h.horizontalDpi = c.hdpi;
        h.verticalDpi = c.vdpi;
        h.orientation = c.orientation;
        // true asks for a lazy representation: only the header is probed, and isDecoded stays
        // false until pixels are asked for.
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), true).valueOr(nullptr);
        ASSERT_TRUE(rep);
        EXPECT_FALSE(rep->isDecoded());
        EXPECT_EQ(rep->size(), c.size) << c.hdpi << " dpi, orientation " << c.orientation;
        EXPECT_EQ(rep->dpi(), c.dpi);
        // Orientation 6 swaps 3000×2000 to 2000×3000, while orientations 1 and 4 keep the stored
        // order. pixelsWide and pixelsHigh must follow the turned size.
        const QSizeF pixels = RIReperesentation::convertSizeWithOrientation(c.orientation, QSizeF(c.width, c.height));
        EXPECT_EQ(rep->pixelsWide(), std::size_t(pixels.width()));
        EXPECT_EQ(rep->pixelsHigh(), std::size_t(pixels.height()));
        EXPECT_EQ(rep->imageOrientation(), c.orientation);
        EXPECT_EQ(rep->type(), kFixtureType);
    }
}

TEST(RIReperesentation, DecodingGivesThePixelSize)
{
    FixturePictureHeader h;
    h.width = 30;
    h.height = 20;
    h.pageFlags = 0x40;
    h.horizontalDpi = h.verticalDpi = 300;
    h.orientation = 8;
    // false decodes at once, so the representation comes back already holding its pixels.
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), false).valueOr(nullptr);
    ASSERT_TRUE(rep);
    EXPECT_TRUE(rep->isDecoded());
    EXPECT_EQ(rep->pendingDecodeMode(), -1); // request and decode state are gone
    // Once decoded, size is the turned pixel count, 30×20 turned by orientation 8 into 20×30. It
    // is not the 300 dpi point size, which would be 4.8×7.2.
    EXPECT_EQ(rep->size(), QSizeF(20, 30));
    EXPECT_EQ(rep->colorSpaceName(), kCalibratedRGBColorSpace);
    ASSERT_TRUE(rep->cgImage());
    // The decoded image keeps its stored, unturned width. Only size and the pixel counts are
    // turned.
    EXPECT_EQ(rep->cgImage()->width(), 30u);
    EXPECT_EQ(rep->imageMetadata().get("FileSize").toInt64(), 48);
    EXPECT_EQ(rep->pageMetadata().get("{TIFF}").get("Orientation").toInt64(), 8);
}

TEST(RIReperesentation, ThumbnailModes)
{
    using Source = RIReperesentation::ThumbnailSource;
    const struct {
        Source source;
        int mode;
    } cases[] = {{Source::EmbeddedThumbnail, CODEC_DECODE_MODE_EMBEDDED_THUMBNAIL},
        {Source::ReducedDecode, CODEC_DECODE_MODE_THUMBNAIL_DECODED}, {Source::Either, CODEC_DECODE_MODE_THUMBNAIL}};
    FixturePictureHeader h;
    h.width = 400;
    h.height = 300;
    h.orientation = 6;
    for (const auto& c : cases) {
        // The fractional request 64.9 becomes a 64×64 pending decode size, as the expectation
        // below shows.
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithThumbnailForData(picture(h), 64.9f, c.source).valueOr(nullptr);
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->pendingDecodeMode(), c.mode) << "source " << int(c.source);
        EXPECT_EQ(rep->pendingDecodeSize(), QSize(64, 64));
        // Orientation 6 turns the 400×300 picture, so the size before decoding is 300×400.
        EXPECT_EQ(rep->size(), QSizeF(300, 400)); // before decoding: the picture's
    }
    // After decoding: the thumbnail's own size, oriented.
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithThumbnailForData(picture(h), 64, Source::Either).valueOr(nullptr);
    ASSERT_TRUE(rep->cgImage());
    // Fitting 400×300 into 64 gives 64×48, and orientation 6 turns that into 48×64.
    EXPECT_EQ(rep->size(), QSizeF(48, 64));
    EXPECT_EQ(rep->pixelsWide(), 48u);
    EXPECT_EQ(rep->pixelsHigh(), 64u);
}

TEST(RIReperesentation, OpaqueLayoutsReportNoAlpha)
{
    const struct {
        std::uint32_t alphaInfo;
        bool alpha;
    } cases[] = {{0, false}, {5, false}, {6, false}, {1, true}, {2, true}, {3, true}, {4, true}};
    // Alpha info 0, 5 and 6 must report no alpha, and 1 to 4 must report alpha.
    for (const auto& c : cases) {
        FixturePictureHeader h;
        h.alphaInfo = c.alphaInfo;
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h)).valueOr(nullptr);
        ASSERT_TRUE(rep) << c.alphaInfo;
        EXPECT_EQ(rep->hasAlpha(), c.alpha) << "alpha info " << c.alphaInfo;

        // The scaled upright copy decides by the source's layout too.
        const Ref<RIReperesentation> scaled = RIReperesentation::createWithCGImage(rep->cgImage(), {8, 4}, {}, true);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->hasAlpha(), c.alpha);
        EXPECT_EQ(scaled->colorSpaceName(), kDeviceRGBColorSpace);
    }
}

TEST(RIReperesentation, Failures)
{
    FixturePictureHeader failingInfo;
    failingInfo.failPageInfo = 1;
    // A page-info failure fails even a lazy probe, so no representation is made.
    EXPECT_FALSE(RIReperesentation::imageRepWithData(picture(failingInfo), true));
    EXPECT_FALSE(RIReperesentation::imageRepWithData(RIReperesentation::Data(), true));

    FixturePictureHeader failingDecode;
    failingDecode.failDecode = 1;
    EXPECT_FALSE(RIReperesentation::imageRepWithData(picture(failingDecode), false));
    // Decoding is deferred, so the decode failure shows only when pixels are asked for. The eager
    // call above fails outright.
    const Ref<RIReperesentation> lazy = RIReperesentation::imageRepWithData(picture(failingDecode), true).valueOr(nullptr);
    ASSERT_TRUE(lazy);
    EXPECT_FALSE(lazy->cgImage());
    QImage canvas(16, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    // Drawing needs the pixels, and both draw calls return false when the decode behind them
    // fails.
    EXPECT_FALSE(lazy->drawInRect(painter, QRectF(0, 0, 16, 8)));
    EXPECT_FALSE(lazy->draw(painter));
    EXPECT_FALSE(lazy->isDecoded()); // still probed
}

// A failed open or decode is taken by the kind the codec says it ended with, never by its words:
// words that tell of another kind change nothing, and a kind the codec leaves unsaid, or one the
// contract does not know, is a file it cannot read.
TEST(RIReperesentation, AFailureIsTakenByItsKindNotItsWords)
{
    const std::string killed = "the decoder was killed from outside on this file (signal 9 SIGKILL)";
    const std::string stopped = "the decoder stopped on this file (signal 11 SIGSEGV)";
    const struct {
        const char* what;
        bool atOpen;
        std::int32_t kind;
        std::string words;
        StatusCode status;
    } cases[] = {
        {"undecodable in a kill's words", false, CODEC_DECODE_UNDECODABLE, killed, status::NoCodec},
        {"unsaid in a stop's words", false, CODEC_DECODE_DECODED, stopped, status::NoCodec},
        {"unknown in a kill's words", false, 77, killed, status::NoCodec},
        {"killed in plain words", false, CODEC_DECODE_KILLED_FROM_OUTSIDE, "not a picture", status::DecoderKilledFromOutside},
        {"stopped in a kill's words", false, CODEC_DECODE_STOPPED_DECODER, killed, status::DecoderStopped},
        {"cancelled by the codec", false, CODEC_DECODE_CANCELLED, "cancelled", status::UserCanceled},
        {"open undecodable in a kill's words", true, CODEC_DECODE_UNDECODABLE, killed, status::NoCodec},
        {"open killed in plain words", true, CODEC_DECODE_KILLED_FROM_OUTSIDE, "truncated at byte 9", status::DecoderKilledFromOutside},
        {"open stopped", true, CODEC_DECODE_STOPPED_DECODER, stopped, status::DecoderStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixturePictureHeader h;
        (c.atOpen ? h.failOpen : h.failDecode) = 1;
        h.failKind = c.kind;
        // snprintf cuts the words to the header's buffer and always ends them with a NUL.
        std::snprintf(h.failWords, sizeof h.failWords, "%s", c.words.c_str());
        const RIReperesentation::Made made = RIReperesentation::imageRepWithData(picture(h), true);
        ASSERT_EQ(bool(made), !c.atOpen);
        // A failed open has no representation, so its failure is wrapped in the same Outcome type.
        // Both stages are then checked by the same two expectations.
        const Outcome<Ref<PlatformImage>> decoded
            = made ? made.value()->decoded() : Outcome<Ref<PlatformImage>>(made.failure());
        EXPECT_EQ(decoded.status(), c.status);
        // The codec's words pass through unchanged as the reason, whatever status was chosen.
        EXPECT_EQ(decoded.reason(), c.words);
    }
}

TEST(RIReperesentation, LazyDecodeAndCopy)
{
    FixturePictureHeader h;
    h.width = 12;
    h.height = 10;
    h.orientation = 3;
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), true).valueOr(nullptr);
    ASSERT_TRUE(rep);
    // A lazy representation keeps a pending full decode until something needs pixels.
    EXPECT_EQ(rep->pendingDecodeMode(), CODEC_DECODE_MODE_FULL);
    const Ref<RIReperesentation> copy = rep->copy(); // decodes the source
    EXPECT_TRUE(rep->isDecoded());
    ASSERT_TRUE(copy->cgImage());
    // Both share the pixels decoded for the source, so the bytes are equal without a second
    // decode.
    EXPECT_EQ(copy->cgImage()->bytes(), rep->cgImage()->bytes()); // the same pixels, not decoded again
    EXPECT_EQ(copy->imageOrientation(), 3u);
    EXPECT_EQ(copy->type(), kFixtureType);
    EXPECT_EQ(copy->pageMetadata(), rep->pageMetadata());
    EXPECT_EQ(copy->size(), rep->size());
}

TEST(RIReperesentation, SetImageOrientationWritesTheTIFFDictionary)
{
    FixturePictureHeader h;
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), true).valueOr(nullptr);
    ASSERT_TRUE(rep);
    // The fixture's default page metadata has no TIFF dictionary, so setting the orientation has
    // to create one.
    ASSERT_FALSE(rep->pageMetadata().contains("{TIFF}"));
    rep->setImageOrientation(6);
    EXPECT_EQ(rep->imageOrientation(), 6u);
    EXPECT_EQ(RIReperesentation::imageOrientationFromMetadata(rep->pageMetadata()), 6u);
    // The member form uses the representation's own orientation, 6, which swaps 400×300 to
    // 300×400.
    EXPECT_EQ(rep->convertSizeWithOrientation(QSizeF(400, 300)), QSizeF(300, 400));
    EXPECT_TRUE(rep->pageMetadata().contains("{Exif}")); // the rest is kept
}

// stopProgress from a second thread while the decoding thread runs a slow decode: the decode
// either finishes or ends early, never touches a released request, and the sanitizers stay
// quiet.
TEST(RIReperesentation, StopProgressFromAnotherThread)
{
    FixturePictureHeader h;
    h.width = 8;
    h.height = 16;
    // 20 µs per row over 16 rows stretches the decode to about 320 µs, leaving room for a stop to
    // land during it.
    h.rowDelayMicros = 20;
    const int rounds = test::scaled(1000, 10000);
    int cancelled = 0;
    for (int i = 0; i < rounds; ++i) {
        const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), true).valueOr(nullptr);
        ASSERT_TRUE(rep);
        std::atomic<bool> started {false};
        Ref<PlatformImage> image;
        std::thread decoding([&] {
            started = true;
            image = rep->cgImage();
        });
        // Waits until the thread is running, so stopProgress is sent near the start of the decode
        // rather than before the thread exists.
        while (!started)
            std::this_thread::yield();
        // Odd rounds wait 1 to 199 µs, spreading the stop over the whole decode. Even rounds stop
        // at once.
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::microseconds(i % 200));
        rep->stopProgress();
        decoding.join();
        // An image comes back exactly when the representation counts as decoded. A cancelled round
        // leaves it undecoded.
        EXPECT_EQ(bool(image), rep->isDecoded());
        if (!image)
            ++cancelled;
        rep->stopProgress(); // after the decode: nothing pending, nothing happens
    }
    // At least one round must end early, or the test never exercised cancellation.
    EXPECT_GT(cancelled, 0);
}

TEST(RIReperesentation, StopProgressBeforeDecodingCancelsIt)
{
    FixturePictureHeader h;
    h.rowDelayMicros = 1000;
    const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(picture(h), true).valueOr(nullptr);
    ASSERT_TRUE(rep);
    // The stop is recorded before any decode starts, so the first decode ends as cancelled.
    rep->stopProgress();
    ScopedLogCapture log;
    EXPECT_EQ(rep->decoded().status(), status::UserCanceled);
    EXPECT_EQ(rep->lastFailure(), "cancelled");
    EXPECT_TRUE(log.lines().empty()) << "a cancelled decode is no failure of the file";
}

namespace {

class FakeCamera : public ICADeviceThumbnailSource {
public:
    std::shared_ptr<const Value::Bytes> thumbnail;
    QSizeF resolution;
    std::string askedPath;
    Ref<Object> icaFileSystemObjectAtPath(std::string_view path) override
    {
        askedPath = path;
        return path.ends_with("/missing") ? nullptr : makeRef<Object>();
    }
    std::shared_ptr<const Value::Bytes> fileSystemObjectThumbnailData(const Ref<Object>&) override { return thumbnail; }
    QSizeF fileSystemObjectResolution(const Ref<Object>&) override { return resolution; }
};

} // namespace

TEST(RIReperesentation, SmallThumbnailForPath)
{
    FixturePictureHeader h;
    h.width = 160;
    h.height = 120;
    auto camera = std::make_shared<FakeCamera>();
    camera->thumbnail = picture(h);
    // The reported resolution sets the pixel counts, truncated from 4000.7×3000.2 to 4000×3000,
    // while the thumbnail keeps 160×120 pixels.
    camera->resolution = QSizeF(4000.7, 3000.2);
    RIReperesentation::setCameraThumbnailSource(camera);

    const Ref<RIReperesentation> fromCamera = RIReperesentation::createWithSmallThumbnailForPath(
        "ICA:/42/IMG_1.vfx", 64, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
    ASSERT_TRUE(fromCamera);
    EXPECT_EQ(camera->askedPath, "ICA:/42/IMG_1.vfx");
    EXPECT_TRUE(fromCamera->isDecoded()); // the camera's thumbnail is decoded as it is
    EXPECT_EQ(fromCamera->pixelsWide(), 4000u);
    EXPECT_EQ(fromCamera->pixelsHigh(), 3000u);

    // An empty resolution makes the pixel counts fall back to the thumbnail's own 160 wide.
    camera->resolution = QSizeF();
    const Ref<RIReperesentation> noResolution = RIReperesentation::createWithSmallThumbnailForPath(
        "ICA:/42/IMG_1.vfx", 64, RIReperesentation::ThumbnailSource::EmbeddedThumbnail).valueOr(nullptr);
    ASSERT_TRUE(noResolution);
    EXPECT_EQ(noResolution->pixelsWide(), 160u);

    const auto smallThumbnailStatus = [](std::string_view path) {
        return RIReperesentation::createWithSmallThumbnailForPath(
            path, 64, RIReperesentation::ThumbnailSource::EmbeddedThumbnail)
            .status();
    };
    // A missing object, a missing thumbnail and a missing camera source each end as NoSuchObject.
    EXPECT_EQ(smallThumbnailStatus("ICA:/42/missing"), status::NoSuchObject);
    camera->thumbnail = nullptr;
    EXPECT_EQ(smallThumbnailStatus("ICA:/42/IMG_1.vfx"), status::NoSuchObject);
    RIReperesentation::setCameraThumbnailSource(nullptr);
    EXPECT_EQ(smallThumbnailStatus("ICA:/42/IMG_1.vfx"), status::NoSuchObject);
    // A relative path is neither a camera path nor a volume path.
    EXPECT_EQ(smallThumbnailStatus("relative/path.vfx"), status::ParameterError);

    // A volume path reads the file and asks for a thumbnail of the size.
    // Named per process: the normal and the sanitizer build may run this test at the same time.
    const std::string file = (std::filesystem::temp_directory_path()
                              / ("vistel-rep-thumbnail-" + std::to_string(::getpid()) + ".vfx")).string();
    const Value::Bytes bytes = fixturePicture(h);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const Ref<RIReperesentation> fromFile = RIReperesentation::createWithSmallThumbnailForPath(
        file, 40, RIReperesentation::ThumbnailSource::ReducedDecode).valueOr(nullptr);
    // Removed before the asserts, so a failing assert still leaves no file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->pendingDecodeMode(), CODEC_DECODE_MODE_THUMBNAIL_DECODED);
    ASSERT_TRUE(fromFile->cgImage());
    // A reduced decode of 160×120 at 40 gives 40×30.
    EXPECT_EQ(fromFile->size(), QSizeF(40, 30));
    // The same call after the file is removed ends as NoCodec.
    EXPECT_EQ(RIReperesentation::createWithSmallThumbnailForPath(
        file, 40, RIReperesentation::ThumbnailSource::ReducedDecode).status(),
              status::NoCodec); // gone
}

TEST(ImageRepRegistry, ImageWithDataGoesThroughTheRegisteredClass)
{
    // Registers the class with the registry before the registry is asked to pick a class for data.
    RIReperesentation::initialize();
    FixturePictureHeader h;
    h.width = 30;
    h.height = 20;
    h.orientation = 6;
    const Ref<MultiImage> image = ImageRepRegistry::imageWithData(picture(h));
    ASSERT_TRUE(image);
    // The 30×20 picture at orientation 6 gives an image sized 20×30 with one representation of
    // this class.
    EXPECT_EQ(image->size(), QSizeF(20, 30));
    ASSERT_EQ(image->representations().size(), 1u);
    EXPECT_TRUE(dynamicRefCast<RIReperesentation>(image->representations().front()));
    // Two bytes match no registered class, so no image is made.
    EXPECT_FALSE(ImageRepRegistry::imageWithData(std::make_shared<const Value::Bytes>(Value::Bytes {0, 1})));

    ImageRepRegistry::ImageRepClass found;
    // The file-type lookup fills the out parameter with the matching class's entry.
    EXPECT_TRUE(ImageRepRegistry::imageRepClassForFileType("VFX", &found));
    EXPECT_EQ(found.name, "RIReperesentation");
    EXPECT_TRUE(ImageRepRegistry::imageRepClassForType(kFixtureType));
    EXPECT_FALSE(ImageRepRegistry::imageRepClassForType("public.plain-text"));
}
