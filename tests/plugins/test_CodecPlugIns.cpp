// The codec plug-ins as the program uses them: loaded by the codec host from the plug-ins
// folder, the core initialised with the host information, the codecs asked for their formats,
// to open encoded bytes, describe them and decode them into host image objects.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <new>
#include <thread>

#include "CodecFixtures.h"
#include "CodecPlugIn.h"
#include "Imaging/CodecHostObjects.h"
#include "Imaging/CodecPlugInHost.h"
#include "Imaging/ComSupport.h"
#include "Platform/Bundle.h"
#include "Platform/DecodeLanes.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/ProcessorCount.h"

namespace vistel {
namespace {

class CodecPlugIns : public ::testing::Test {
protected:
    // Runs once for the whole suite. It loads the plug-ins from the built-in plug-ins folder,
    // brings up the codec core, and collects every image codec instance into `codecs_` for the
    // tests to share. Any failed assertion here ends the set-up early.
    static void SetUpTestSuite()
    {
        host_ = new CodecPlugInHost(Bundle::main()->builtInPlugInsPath());
        ASSERT_TRUE(host_->InitCodecPlugIns()) << "no codec core in " << host_->folder();
        Ref<IUnknownArray> array;
        // A negative result is a failure. The instances come back in an `IUnknownArray` held by
        // `array`, whose reference goes away at the end of this function.
        ASSERT_GE(host_->CreatePlugInInstances(ImageCodecPlugInTypeID, IImageCodecID, &array), 0);
        ASSERT_TRUE(array);
        for (std::size_t i = 0; i < array->count(); ++i) {
            auto* codec = static_cast<IImageCodec*>(array->at(i));
            // The extra reference is what `adopt` takes over. It keeps each codec alive in
            // `codecs_` after `array` releases its own hold on the instances.
            CodecAddRef(codec);
            codecs_->push_back(AutoPtr<IImageCodec>::adopt(codec));
            // As the program's start-up does: each codec keeps its format list from now on.
            CodecFormatList list {};
            codec->vtbl->GetFormats(codec, &list);
            releaseFields(list);
        }
    }
    // The codecs are released before the host is deleted. Only after both can the suite check that
    // no host object is still alive.
    static void TearDownTestSuite()
    {
        codecs_->clear();
        delete host_;
        host_ = nullptr;
        // The core gave back what the host handed it, the codecs their format strings.
        EXPECT_EQ(codecHostLiveObjectCount(), 0);
    }

    // Each test must leave the live host object count where it found it. Failing to release a
    // provider, image or progress object therefore shows up in `TearDown`.
    void SetUp() override { liveAtStart_ = codecHostLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(codecHostLiveObjectCount(), liveAtStart_) << "host objects left alive"; }

    // The first codec that accepts the fixture, with its decode state.
    static AutoPtr<IImageDecodeState> open(const std::string& fixture)
    {
        // The fixture is read from disk once. Every codec is then offered the same bytes.
        auto bytes = test::readFixture(fixture);
        for (auto& codec : *codecs_) {
            CodecOpenParams params {};
            // A fresh data provider is made for each codec, because `releaseFields(params)` below
            // gives up the one just used.
            params.dataProvider = createDataProvider(bytes);
            std::int32_t accepted = 0;
            IImageDecodeState* state = nullptr;
            // Each codec is tried in the order it was loaded, and the first that reports success
            // and sets `accepted` wins.
            const CodecResult result = codec->vtbl->Open(codec.get(), 0, &params, &accepted, &state);
            releaseFields(params);
            if (result >= 0 && accepted)
                return AutoPtr<IImageDecodeState>::adopt(state);
            // A codec that declines must not hand back a decode state. This check also keeps the
            // loop from dropping an object it would otherwise own.
            EXPECT_EQ(state, nullptr);
        }
        // An empty pointer means no codec accepted the fixture. Callers test it with
        // `ASSERT_TRUE`.
        return {};
    }

    // Decodes into a new host image object and returns the platform image behind it. The image is
    // null when the decode did not fill it, as happens on cancellation or on a refused request.
    // `size` gives both width and height.
    static Ref<PlatformImage> decode(IImageDecodeState* state, std::int32_t mode, std::int32_t size, CodecResult* result,
        IProgress* progress = nullptr)
    {
        IDP_DecodeParam params {};
        params.mode = mode;
        params.size = { size, size };
        params.image = createImageObject();
        params.progress = progress;
        // `releaseFields(params)` releases `progress` together with the image. Adding a reference
        // here leaves the caller's own reference to release.
        if (progress)
            CodecAddRef(progress);
        CodecDecodeResult out {};
        *result = state->vtbl->Decode(state, &params, &out);
        // The platform image is taken before the fields are released, so the returned `Ref` keeps
        // the picture after the image object goes away.
        Ref<PlatformImage> image = platformImageOf(params.image);
        releaseFields(params);
        return image;
    }

    static inline CodecPlugInHost* host_ = nullptr;
    // A heap-allocated vector that is shared by every test in the suite. It is emptied in
    // `TearDownTestSuite`.
    static inline std::vector<AutoPtr<IImageCodec>>* codecs_ = new std::vector<AutoPtr<IImageCodec>>;
    std::int64_t liveAtStart_ = 0;
};

TEST_F(CodecPlugIns, everyCodecListsItsFormats)
{
    // Keyed by type identifier. If two descriptors share a type, the later extension list replaces
    // the earlier one.
    std::map<std::string, std::string> extensionsByType;
    for (auto& codec : *codecs_) {
        CodecFormatList list {};
        ASSERT_GE(codec->vtbl->GetFormats(codec.get(), &list), 0);
        ASSERT_GT(list.count, 0u);
        for (std::uint32_t i = 0; i < list.count; ++i) {
            const CodecFormatDescriptor* d = list.descriptors[i];
            extensionsByType[utf8StringOf(d->typeIdentifier)] = utf8StringOf(d->extensionList);
            EXPECT_FALSE(utf8StringOf(d->name).empty());
        }
        releaseFields(list);
    }
#ifdef VISTEL_HAVE_HEIF
    // With HEIF support there is one more codec, and it covers both `public.heic` and
    // `public.avif`.
    EXPECT_EQ(codecs_->size(), 9u);
    EXPECT_EQ(extensionsByType["public.heic"], "heic,heif,hif");
    EXPECT_EQ(extensionsByType["public.avif"], "avif");
#else
    EXPECT_EQ(codecs_->size(), 8u);
#endif
    EXPECT_EQ(extensionsByType["public.jpeg-2000"], "jp2,jpf,jpx,j2k,j2c");
    EXPECT_EQ(extensionsByType["public.jpeg"], "jpg,jpeg,jpe");
    EXPECT_EQ(extensionsByType["public.png"], "png");
    EXPECT_EQ(extensionsByType["public.tiff"], "tiff,tif");
    EXPECT_EQ(extensionsByType["org.webmproject.webp"], "webp");
    EXPECT_EQ(extensionsByType["com.compuserve.gif"], "gif");
    EXPECT_EQ(extensionsByType["com.microsoft.bmp"], "bmp,dib");
    EXPECT_EQ(extensionsByType["com.adobe.raw-image"], "dng");
}

TEST_F(CodecPlugIns, describesAndDecodesAJPEG)
{
    AutoPtr<IImageDecodeState> state = open("exif.jpg");
    ASSERT_TRUE(state);

    ImageTypeInfo type {};
    ASSERT_GE(state->vtbl->GetTypeInfo(state.get(), &type), 0);
    EXPECT_EQ(utf8StringOf(type.formatType), "public.jpeg");
    // The file size appears in the image-level metadata rather than in the page metadata.
    EXPECT_GT(dictionaryOf(type.imageMetadata)[kImagePropertyFileSize].toInt64(), 0);
    releaseFields(type);

    PageInfo page {};
    ASSERT_GE(state->vtbl->GetPageInfo(state.get(), 0, &page), 0);
    EXPECT_EQ(page.width, 64u);
    EXPECT_EQ(page.height, 48u);
    EXPECT_EQ(page.bitsPerSample, 8u);
    const Value metadata = dictionaryOf(page.pageMetadata);
    // Orientation 6 is the EXIF value stored in the fixture. It is reported as metadata, and the
    // page size above stays at the stored 64x48.
    EXPECT_EQ(metadata[kImagePropertyTIFFDictionary][kImagePropertyTIFFOrientation].toInt64(), 6);
    EXPECT_EQ(metadata[kImagePropertyTIFFDictionary][kImagePropertyTIFFModel].toString(), "Fixture");
    releaseFields(page);

    std::uint32_t pages = 0;
    ASSERT_GE(state->vtbl->GetPageCount(state.get(), &pages), 0);
    EXPECT_EQ(pages, 1u);

    CodecResult result = 0;
    Ref<PlatformImage> full = decode(state.get(), CODEC_DECODE_MODE_FULL, 0, &result);
    ASSERT_GE(result, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), 64u);
    // Mode 0: the EXIF thumbnail (32x24) of the fixture.
    Ref<PlatformImage> embedded = decode(state.get(), CODEC_DECODE_MODE_EMBEDDED_THUMBNAIL, 120, &result);
    ASSERT_GE(result, 0);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->width(), 32u);
    // Mode 6: the main picture reduced to the size asked for.
    Ref<PlatformImage> reduced = decode(state.get(), CODEC_DECODE_MODE_THUMBNAIL_DECODED, 40, &result);
    ASSERT_GE(result, 0);
    ASSERT_TRUE(reduced);
    // The requested 40 bounds the larger side. For the 64x48 picture that gives width 40 and
    // height 48 × 40 / 64 = 30, so the aspect ratio is kept.
    EXPECT_EQ(reduced->width(), 40u);
    EXPECT_EQ(reduced->height(), 30u);
}

TEST_F(CodecPlugIns, eachFormatFindsItsCodec)
{
    const std::pair<const char*, const char*> cases[] = {
        { "rgba16.png", "public.png" }, { "multipage.tif", "public.tiff" }, { "alpha.webp", "org.webmproject.webp" },
        { "anim.gif", "com.compuserve.gif" }, { "rle8.bmp", "com.microsoft.bmp" }, { "cmyk.jpg", "public.jpeg" },
        { "rgba8.jp2", "public.jpeg-2000" },
    };
    for (const auto& [fixture, expected] : cases) {
        AutoPtr<IImageDecodeState> state = open(fixture);
        ASSERT_TRUE(state) << fixture;
        ImageTypeInfo type {};
        ASSERT_GE(state->vtbl->GetTypeInfo(state.get(), &type), 0);
        EXPECT_EQ(utf8StringOf(type.formatType), expected);
        releaseFields(type);
        CodecResult result = 0;
        Ref<PlatformImage> image = decode(state.get(), CODEC_DECODE_MODE_FULL, 0, &result);
        EXPECT_GE(result, 0) << fixture;
        EXPECT_TRUE(image) << fixture;
    }
    // The TIFF is opened again after the loop, because the loop's state went away with its
    // iteration. This checks that both of its pages are counted.
    AutoPtr<IImageDecodeState> multipage = open("multipage.tif");
    std::uint32_t pages = 0;
    ASSERT_GE(multipage->vtbl->GetPageCount(multipage.get(), &pages), 0);
    EXPECT_EQ(pages, 2u);
}

TEST_F(CodecPlugIns, refusesWhatNoCodecReads)
{
    // 256 bytes of the letter 'x', which no codec should recognise as its format.
    auto text = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(256, 'x'));
    for (auto& codec : *codecs_) {
        CodecOpenParams params {};
        params.dataProvider = createDataProvider(text);
        // `accepted` starts at 1, so the test shows that each codec actually writes 0 rather than
        // leaving it untouched.
        std::int32_t accepted = 1;
        IImageDecodeState* state = nullptr;
        // Declining is not an error: `Open` still returns a non-negative result.
        EXPECT_GE(codec->vtbl->Open(codec.get(), 0, &params, &accepted, &state), 0);
        EXPECT_EQ(accepted, 0);
        EXPECT_EQ(state, nullptr);
        releaseFields(params);
    }
}

TEST_F(CodecPlugIns, aCancelledProgressEndsTheDecode)
{
    AutoPtr<IImageDecodeState> state = open("baseline.jpg");
    ASSERT_TRUE(state);
    IProgress* progress = createProgressObject();
    // The progress object is cancelled before the decode begins, so the codec sees the
    // cancellation at its first check.
    progress->vtbl->SetCancelled(progress, 1);
    CodecResult result = 0;
    Ref<PlatformImage> image = decode(state.get(), CODEC_DECODE_MODE_FULL, 0, &result, progress);
    CodecRelease(progress);
    EXPECT_LT(result, 0);
    EXPECT_FALSE(image);
}

TEST_F(CodecPlugIns, badRequestsAreRefused)
{
    AutoPtr<IImageDecodeState> state = open("baseline.jpg");
    ASSERT_TRUE(state);
    CodecResult result = 0;
    EXPECT_FALSE(decode(state.get(), 3, 0, &result)); // no such mode
    EXPECT_LT(result, 0);
    // Null parameters and a null result are turned down with a negative result rather than
    // dereferenced.
    EXPECT_LT(state->vtbl->Decode(state.get(), nullptr, nullptr), 0);
    PageInfo page {};
    // The JPEG has one page, so index 1 is out of range. The call fails and leaves `pageMetadata`
    // at null.
    EXPECT_LT(state->vtbl->GetPageInfo(state.get(), 1, &page), 0);
    EXPECT_EQ(page.pageMetadata, nullptr);
}

// A codec whose every answer throws, as a decoder does when a picture's buffer cannot be had.
class ThrowingCodec final : public codec::ImageCodec {
    // Every query and decode throws `std::bad_alloc`. This checks that the codec glue turns C++
    // exceptions into negative results at the plug-in boundary.
    class Decoder final : public codec::ImageDecoder {
    public:
        explicit Decoder(codec::EncodedData data) : ImageDecoder(std::move(data)) { }
        std::string typeIdentifier() const override { throw std::bad_alloc(); }
        std::optional<codec::PageDescription> page(std::size_t) override { throw std::bad_alloc(); }
        codec::DecodeResult decode(std::size_t, const codec::DecodeOptions&) override { throw std::bad_alloc(); }
    };

public:
    const std::vector<codec::CodecFormat>& formats() const override
    {
        // A static empty list: the codec declares no formats, and the reference it returns stays
        // valid.
        static const std::vector<codec::CodecFormat> none;
        return none;
    }
    // Bytes starting with '!' make the opening itself throw.
    std::unique_ptr<codec::ImageDecoder> openData(codec::EncodedData data, std::string&, CodecDecodeKind&) const override
    {
        // Only the first byte is looked at. The test's providers hold 4 bytes, so the index is in
        // range.
        if (data.bytes[0] == '!')
            throw std::bad_alloc();
        return std::make_unique<Decoder>(std::move(data));
    }
};

TEST(CodecGlue, aThrowingDecoderFailsWithoutLettingTheExceptionOut)
{
    // Taken before the inner scope, so that the codec, its state and the providers have all been
    // released by the final check.
    const std::int64_t liveAtStart = codecHostLiveObjectCount();
    {
        // The glue object takes ownership of the `ThrowingCodec`. `adopt` takes the reference that
        // `createImageCodecObject` returns.
        auto codec = AutoPtr<IImageCodec>::adopt(codec::createImageCodecObject(std::make_unique<ThrowingCodec>()));
        ASSERT_TRUE(codec);
        auto openWith = [&](char first, IImageDecodeState** state) {
            CodecOpenParams params {};
            params.dataProvider = createDataProvider(std::make_shared<const std::vector<std::uint8_t>>(4, std::uint8_t(first)));
            std::int32_t accepted = 0;
            CodecResult result = 0;
            EXPECT_NO_THROW(result = codec->vtbl->Open(codec.get(), 0, &params, &accepted, state));
            releaseFields(params);
            return result;
        };
        IImageDecodeState* refused = nullptr;
        // A throw inside `openData` comes out as a negative result with no decode state.
        EXPECT_LT(openWith('!', &refused), 0);
        EXPECT_EQ(refused, nullptr);

        IImageDecodeState* raw = nullptr;
        ASSERT_GE(openWith('x', &raw), 0);
        auto state = AutoPtr<IImageDecodeState>::adopt(raw);
        ASSERT_TRUE(state);
        CodecResult result = 0;
        PageInfo page {};
        // Each entry point is called directly through the vtable. The test expects no exception to
        // cross it and a negative result in its place.
        EXPECT_NO_THROW(result = state->vtbl->GetPageInfo(state.get(), 0, &page));
        EXPECT_LT(result, 0);
        ImageTypeInfo type {};
        EXPECT_NO_THROW(result = state->vtbl->GetTypeInfo(state.get(), &type));
        EXPECT_LT(result, 0);
        EXPECT_EQ(type.formatType, nullptr);
        IDP_DecodeParam params {};
        params.mode = CODEC_DECODE_MODE_FULL;
        params.image = createImageObject();
        CodecDecodeResult out {};
        EXPECT_NO_THROW(result = state->vtbl->Decode(state.get(), &params, &out));
        EXPECT_LT(result, 0);
        // Because the decoder threw, the image object was never filled.
        EXPECT_FALSE(platformImageOf(params.image));
        releaseFields(params);
    }
    EXPECT_EQ(codecHostLiveObjectCount(), liveAtStart);
}

// A codec that notes the threads each decode is offered.
class ThreadsNotingCodec final : public codec::ImageCodec {
    class Decoder final : public codec::ImageDecoder {
    public:
        // `noted_` refers to the codec's counter, so every decoder the codec opens writes into the
        // same place.
        Decoder(codec::EncodedData data, std::atomic<unsigned>& noted) : ImageDecoder(std::move(data)), noted_(noted) { }
        std::string typeIdentifier() const override { return "public.noted"; }
        std::optional<codec::PageDescription> page(std::size_t) override { return std::nullopt; }
        codec::DecodeResult decode(std::size_t, const codec::DecodeOptions& options) override
        {
            // Records how many threads the glue offered this decode. The value is written before
            // the failure is returned, so the test can read it even though no picture is made.
            noted_ = options.threads;
            return codec::DecodeResult::failure("noted");
        }

    private:
        std::atomic<unsigned>& noted_;
    };

public:
    const std::vector<codec::CodecFormat>& formats() const override
    {
        static const std::vector<codec::CodecFormat> none;
        return none;
    }
    std::unique_ptr<codec::ImageDecoder> openData(codec::EncodedData data, std::string&, CodecDecodeKind&) const override
    {
        return std::make_unique<Decoder>(std::move(data), noted);
    }
    // Mutable so that `openData`, which is `const`, can hand out a reference to it. Atomic because
    // decodes run on other threads.
    mutable std::atomic<unsigned> noted {0};
};

TEST(CodecGlue, aDecodeSomeoneWaitsForMayTakeEveryProcessor)
{
    auto owned = std::make_unique<ThreadsNotingCodec>();
    // A reference kept before `owned` is moved into the glue. It stays valid for as long as
    // `codec` holds the object.
    ThreadsNotingCodec& noting = *owned;
    auto codec = AutoPtr<IImageCodec>::adopt(codec::createImageCodecObject(std::move(owned)));
    ASSERT_TRUE(codec);
    // A decode on a thread of the given lane (with `given` threads for its picture: none
    // given when 0): the threads the codec was offered.
    const auto offered = [&](bool interactive, unsigned given = 0) {
        // Reset before each case, so that a value left over from the previous case cannot make
        // this one pass.
        noting.noted = 0;
        // Each case runs on a thread of its own and is joined before `noted` is read. The lane and
        // thread-share objects live in that thread's function and end with it.
        std::thread([&] {
            std::optional<InteractiveDecodes> lane;
            if (interactive)
                lane.emplace();
            std::optional<PictureThreads> share;
            // A `given` of 0 means no `PictureThreads` object is made, which leaves the decode to
            // the lane's default.
            if (given > 0)
                share.emplace(given);
            CodecOpenParams params {};
            params.dataProvider = createDataProvider(std::make_shared<const std::vector<std::uint8_t>>(4, std::uint8_t('x')));
            std::int32_t accepted = 0;
            IImageDecodeState* raw = nullptr;
            codec->vtbl->Open(codec.get(), 0, &params, &accepted, &raw);
            releaseFields(params);
            auto state = AutoPtr<IImageDecodeState>::adopt(raw);
            ASSERT_TRUE(state);
            IDP_DecodeParam decode {};
            decode.mode = CODEC_DECODE_MODE_THUMBNAIL_DECODED;
            decode.size = { 1600, 1000 };
            decode.image = createImageObject();
            CodecDecodeResult out {};
            state->vtbl->Decode(state.get(), &decode, &out);
            releaseFields(decode);
        }).join();
        return noting.noted.load();
    };
    // Three cases: a decode outside the interactive lane is offered 1 thread, one inside it every
    // usable processor, and an explicit share of 3 is offered exactly 3.
    EXPECT_EQ(offered(false), 1u) << "thumbnails, conversions: side by side, one thread each";
    EXPECT_EQ(offered(true), usableProcessorCount()) << "a picture someone opened";
    EXPECT_EQ(offered(false, 3), 3u) << "the one picture of a conversion, given three";
}

} // namespace
} // namespace vistel
