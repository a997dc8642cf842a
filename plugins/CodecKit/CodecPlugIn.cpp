/*
 * Connects the kit's ImageCodec and ImageDecoder classes to the C codec contract. One process-wide
 * HostServices record holds the host's object factory, allocator and names.
 * CodecCoreImp::initialize fills that record, and the destructor of the core that filled it clears
 * it. The createHost* helpers at the end build strings and dictionaries through that factory, so
 * they return null until a core is initialised. ImageCodecImp::open takes the provider's bytes and
 * opens a decoder, either in this process or through an IsolatedCodec in a decoder process. It
 * then wraps the decoder in a DecodeStateImp, whose table entries answer page, type and decode
 * requests.
 */
#include "CodecPlugIn.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "DecoderCodecs.h"
#include "Imaging/ComSupport.h"
#include "Platform/DecodeLanes.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/ThreadSafety.h"
#include "Platform/Value.h"

namespace vistel::codec {

namespace {

struct CodecCoreImp;

// Every field is read and written under `lock`. `owner` records which core stored the rest, so
// that only that core's destruction wipes them.
struct HostServices {
    Mutex lock;
    const CodecCoreImp* owner GUARDED_BY(lock) = nullptr; // the core whose initialisation is kept
    CreateHostObjectFunc factory GUARDED_BY(lock) = nullptr;
    AutoPtr<IAllocator> allocator GUARDED_BY(lock);
    AutoPtr<IUniCharString> companyName GUARDED_BY(lock);
    AutoPtr<IUniCharString> productName GUARDED_BY(lock);
};

// The record is allocated on first use and never deleted, so it stays valid even for calls made
// during static destruction. A function-local static is initialised once, even when several
// threads call this at the same time.
HostServices& services()
{
    static HostServices* s = new HostServices; // lives as long as the process: plug-ins are never unloaded
    return *s;
}

// Copies the factory pointer under the lock and returns it, so callers can then use the factory
// without holding the lock.
CreateHostObjectFunc hostFactory()
{
    HostServices& s = services();
    Locker guard(s.lock);
    return s.factory;
}

// Exceptions must not cross the C contract: a decoder that throws (for want of memory for a
// large picture, say) fails like a damaged file.
template <auto Function>
struct WithoutExceptions;
// The partial specialisation takes the argument types from the function pointer's own type, so one
// template covers each table entry that returns CodecResult. Any exception becomes
// kCodecDecodeFailed (-1), and the error is not recorded anywhere else.
template <class... Args, CodecResult (*Function)(Args...)>
struct WithoutExceptions<Function> {
    static CodecResult call(Args... args) noexcept
    {
        try {
            return Function(args...);
        } catch (...) {
            return kCodecDecodeFailed;
        }
    }
};

// ---- codec core ----------------------------------------------------------------------------

struct CodecCoreImp : ICodecCore {
    using Interface = ICodecCore;
    // Initialize is the only slot this code fills in the core's table.
    static void fillTable(ICodecCoreVtbl& t) { t.Initialize = &initialize; }

    CodecCoreImp() = default;
    // A host that lets its core go (a test host, before it unloads its plug-ins) takes the
    // host information with it: the references it holds belong to that host.
    ~CodecCoreImp()
    {
        HostServices& s = services();
        Locker guard(s.lock);
        // Only the core that made the latest initialisation clears the record. If core A
        // initialised and core B initialised after it, destroying A leaves B's information in
        // place.
        if (s.owner == this) {
            s.owner = nullptr;
            s.factory = nullptr;
            s.allocator = nullptr;
            s.companyName = nullptr;
            s.productName = nullptr;
        }
    }

    // A later call replaces every field, and AutoPtr assignment drops the references held for the
    // earlier call, so the last initialisation wins and becomes the owner. When info or its
    // factory is missing, nothing in the record changes.
    static CodecResult initialize(ICodecCore* self, const CodecHostInfo* info)
    {
        if (!info || !info->createHostObject)
            return CODEC_E_INVALIDARG;
        HostServices& s = services();
        Locker guard(s.lock);
        s.owner = static_cast<CodecCoreImp*>(self);
        s.factory = info->createHostObject;
        s.allocator = info->allocator; // AutoPtr assignment adds the core's own reference
        s.companyName = info->companyName;
        s.productName = info->productName;
        return CODEC_S_OK;
    }
};
using CodecCoreObject = TComObject<CodecCoreImp, &ICodecCoreID>;

// The decode state answers only IUnknown and this kit-private identifier: the host never asks
// a decode state for another interface.
const CodecUUIDBytes kImageDecodeStateID = CODEC_UUID(0x25, 0x31, 0x20, 0xA1, 0x24, 0x6C, 0x42, 0x53, 0xB8, 0xB6, 0x33, 0xDD, 0x3C, 0xD5, 0x37, 0xED);

// ---- decode state --------------------------------------------------------------------------

struct DecodeStateImp : IImageDecodeState {
    using Interface = IImageDecodeState;
    // The state owns its decoder, and the decoder lives exactly as long as the state.
    explicit DecodeStateImp(std::unique_ptr<ImageDecoder> d) : decoder(std::move(d)) { }
    std::unique_ptr<ImageDecoder> decoder;
    std::string failure; // why the last page description or decode failed or is incomplete

    static DecodeStateImp* self(IImageDecodeState* p) { return static_cast<DecodeStateImp*>(p); }

    // GetPageCount and CopyFailure are installed without the exception wrapper; copyFailure
    // catches exceptions itself.
    static void fillTable(IImageDecodeStateVtbl& t)
    {
        t.GetTypeInfo = &WithoutExceptions<&getTypeInfo>::call;
        t.GetPageInfo = &WithoutExceptions<&getPageInfo>::call;
        t.GetPageCount = &getPageCount;
        t.CopyFailure = &copyFailure;
        t.Decode = &WithoutExceptions<&decode>::call;
    }

    // Hands the caller a new host string that carries its own reference. It returns null both when
    // no failure is recorded and when building the string fails or throws.
    static IUniCharString* copyFailure(IImageDecodeState* p)
    {
        try {
            return self(p)->failure.empty() ? nullptr : createHostString(self(p)->failure);
        } catch (...) {
            return nullptr;
        }
    }

    // Both host objects are adopted so that, when either is null, the other is released on return.
    // Only on success does detach pass both references to `info`, which is otherwise left
    // untouched.
    static CodecResult getTypeInfo(IImageDecodeState* p, ImageTypeInfo* info)
    {
        if (!info)
            return CODEC_E_INVALIDARG;
        auto type = AutoPtr<IUniCharString>::adopt(createHostString(self(p)->decoder->typeIdentifier()));
        auto metadata = AutoPtr<ICFDictionary>::adopt(createHostDictionary(self(p)->decoder->imageProperties()));
        if (!type || !metadata)
            return CODEC_E_FAIL;
        info->formatType = type.detach();
        info->imageMetadata = metadata.detach();
        return CODEC_S_OK;
    }

    // A negative page returns CODEC_E_PARAM without a message. A page the decoder cannot describe
    // records a message such as "page 3 cannot be read" and returns kCodecDecodeFailed.
    static CodecResult getPageInfo(IImageDecodeState* p, std::int32_t page, PageInfo* info)
    {
        if (!info)
            return CODEC_E_INVALIDARG;
        if (page < 0)
            return CODEC_E_PARAM;
        const auto description = self(p)->decoder->page(std::size_t(page));
        if (!description) {
            self(p)->failure = "page " + std::to_string(page) + " cannot be read";
            return kCodecDecodeFailed;
        }
        auto metadata = AutoPtr<ICFDictionary>::adopt(createHostDictionary(description->properties));
        if (!metadata)
            return CODEC_E_FAIL;
        // The flags start at zero, so the resolution flag is set only when both DPI values lie
        // strictly between 0 and 1e6. For example, 72.4 × 72.6 gives 72 × 73 after rounding. With
        // a DPI of 0 the flag stays clear and the resolution fields are not written.
        info->flags = 0;
        info->width = description->width;
        info->height = description->height;
        info->bitsPerSample = description->bitsPerSample;
        if (description->dpiWidth > 0 && description->dpiHeight > 0 && description->dpiWidth < 1e6
            && description->dpiHeight < 1e6) {
            info->flags |= CODEC_PAGE_INFO_HAS_RESOLUTION;
            info->horizontalResolution = std::int32_t(std::lround(description->dpiWidth));
            info->verticalResolution = std::int32_t(std::lround(description->dpiHeight));
        }
        info->pageMetadata = metadata.detach();
        return CODEC_S_OK;
    }

    // The decoder's page count is narrowed to 32 bits.
    static CodecResult getPageCount(IImageDecodeState* p, std::uint32_t* count)
    {
        if (!count)
            return CODEC_E_INVALIDARG;
        *count = std::uint32_t(self(p)->decoder->pageCount());
        return CODEC_S_OK;
    }

    // The request's first integer names the page (0 for the first); its size is the thumbnail
    // box, of which the longer side bounds the result. The rectangle is not used.
    static CodecResult decode(IImageDecodeState* p, IDP_DecodeParam* params, CodecDecodeResult* result)
    {
        // The result is reset first, so that every return leaves it defined, including the early
        // argument errors.
        if (result)
            *result = CodecDecodeResult {};
        if (!params || !params->image)
            return CODEC_E_INVALIDARG;
        DecodeOptions options;
        // Each contract mode maps to one kit mode. Any other value is rejected before the decoder
        // is touched.
        switch (params->mode) {
        case CODEC_DECODE_MODE_FULL:
            options.mode = DecodeMode::Full;
            break;
        case CODEC_DECODE_MODE_EMBEDDED_THUMBNAIL:
            options.mode = DecodeMode::EmbeddedThumbnail;
            break;
        case CODEC_DECODE_MODE_THUMBNAIL:
            options.mode = DecodeMode::Thumbnail;
            break;
        case CODEC_DECODE_MODE_THUMBNAIL_DECODED:
            options.mode = DecodeMode::ReducedImage;
            break;
        default:
            return CODEC_E_PARAM;
        }
        // Only the thumbnail modes get a size bound, taken from the longer side of the box, with
        // negative values lifted to 0. A 160 × 120 box gives 160; a box of −5 × −5 gives 0.
        if (options.isThumbnail())
            options.maxPixelSize = std::uint32_t(std::max({ params->size.width, params->size.height, 0 }));
        // A picture someone waits for may take every processor; background decodes run side by
        // side, one thread each, unless their worker gave the picture more.
        options.threads = pictureThreads();
        // The cancellation check holds the raw progress pointer. That is valid only because
        // `options` lives no longer than this call.
        if (IProgress* progress = params->progress)
            options.cancelled = [progress] { return progress->vtbl->IsCancelled(progress) != 0; };
        // The page index is checked after the options are built. A negative index returns
        // CODEC_E_PARAM and leaves the recorded failure unchanged.
        if (params->field0 < 0)
            return CODEC_E_PARAM;
        DecodeResult decoded;
        // Running out of memory becomes an ordinary failure result, so the state records a
        // message. Any other exception passes up to the wrapper, which returns −1 without touching
        // `failure`.
        try {
            decoded = self(p)->decoder->decode(std::size_t(params->field0), options);
        } catch (const std::bad_alloc&) {
            decoded = DecodeResult::failure("not enough memory");
        }
        // The decoder's error is kept when there is no image, and also when the image is only
        // partial. A partial image is still returned, with its message available through
        // CopyFailure. A complete success clears any older message.
        self(p)->failure = decoded.image && !decoded.partial ? std::string() : decoded.error;
        if (!decoded.image) {
            if (self(p)->failure.empty())
                self(p)->failure = "decoding failed";
            if (result)
                result->kind = decoded.kind;
            return kCodecDecodeFailed;
        }
        // Progress reaches 1.0 only when an image exists, and it is reported before the image is
        // handed to the host.
        if (params->progress)
            params->progress->vtbl->ReportProgress(params->progress, 1.0);
        // `decoded` still owns its image and releases it on return, so the host has to take its
        // own reference inside SetImage. A negative SetImage result becomes CODEC_E_IMAGE.
        return params->image->vtbl->SetImage(params->image, decoded.image.get()) < 0 ? CODEC_E_IMAGE : CODEC_S_OK;
    }
};
using DecodeStateObject = TComObject<DecodeStateImp, &kImageDecodeStateID>;

// ---- codec -----------------------------------------------------------------------------------

// A codec's format list and first look, for an IsolatedCodec that runs its class in a decoder
// process.
class FormatsOf final : public ImageCodec {
public:
    // FormatsOf keeps only a reference, so the wrapped codec must outlive it. openData always
    // returns null, so this wrapper never decodes anything by itself.
    explicit FormatsOf(const ImageCodec& codec) : codec_(codec) { }
    const std::vector<CodecFormat>& formats() const override { return codec_.formats(); }
    bool recognises(const std::uint8_t* bytes, std::size_t size) const override { return codec_.recognises(bytes, size); }

protected:
    std::unique_ptr<ImageDecoder> openData(EncodedData, std::string&, CodecDecodeKind&) const override { return nullptr; }

private:
    const ImageCodec& codec_;
};

// The codec as a decoder process runs it, for an open with CODEC_OPEN_IN_DECODER_PROCESS; null
// for a codec that decodes there anyway (an IsolatedCodec) or that no decoder process runs.
std::unique_ptr<ImageCodec> apartCodecOf(const ImageCodec& codec)
{
    // When the codec has no name among the decoder-process codecs, there is nothing to run apart.
    const std::optional<isolation::CodecName> name = isolation::nameOfCodec(codec);
    if (!name)
        return nullptr;
    // The IsolatedCodec answers formats and first looks through FormatsOf and does its decoding
    // elsewhere. Here it gets an empty string where the plug-in macro passes the folder of the
    // loaded code.
    return std::make_unique<IsolatedCodec>(std::make_unique<FormatsOf>(codec), *name, std::string());
}

struct ImageCodecImp : IImageCodec {
    using Interface = IImageCodec;
    // `apart` is built from `*codec` in the member initialisers. This is valid because members are
    // initialised in declaration order.
    explicit ImageCodecImp(std::unique_ptr<ImageCodec> c) : codec(std::move(c)), apart(apartCodecOf(*codec)) { }

    std::unique_ptr<ImageCodec> codec;
    std::unique_ptr<ImageCodec> apart; // declared after `codec`, whose formats it answers
    Mutex lock;
    bool listed GUARDED_BY(lock) = false;
    // The descriptors hold raw string pointers. These references keep the strings alive for as
    // long as the codec object lives.
    std::vector<AutoPtr<IUniCharString>> strings GUARDED_BY(lock); // keeps the descriptors' strings alive
    std::vector<CodecFormatDescriptor> descriptors GUARDED_BY(lock);
    std::vector<const CodecFormatDescriptor*> pointers GUARDED_BY(lock);

    static ImageCodecImp* self(IImageCodec* p) { return static_cast<ImageCodecImp*>(p); }

    static void fillTable(IImageCodecVtbl& t)
    {
        t.Open = &WithoutExceptions<&open>::call;
        t.GetFormats = &getFormats;
    }

    // The out-parameters are zeroed first. Data the codec does not take returns CODEC_S_OK with
    // `accepted` still 0, because being unrecognised is not an error.
    static CodecResult open(IImageCodec* p, std::int32_t options, const CodecOpenParams* params, std::int32_t* accepted,
        IImageDecodeState** outState)
    {
        if (accepted)
            *accepted = 0;
        if (outState)
            *outState = nullptr;
        if (!params || !params->dataProvider)
            return CODEC_E_INVALIDARG;
        IDataProvider* provider = params->dataProvider;
        // A missing or empty buffer is treated as data no codec takes.
        const CodecBytes* bytes = provider->vtbl->GetData(provider);
        if (!bytes || !bytes->bytes || bytes->size == 0)
            return CODEC_S_OK;
        // The decoder keeps the provider, and so the bytes, alive.
        provider->vtbl->AddRef(provider);
        // Both file accessors are optional table slots, and −1 stands for "no such file".
        EncodedData data { bytes->bytes, std::size_t(bytes->size),
            std::shared_ptr<const void>(provider, [](const void* q) { CodecRelease(const_cast<void*>(q)); }),
            provider->vtbl->GetSealedFile ? provider->vtbl->GetSealedFile(provider) : -1,
            provider->vtbl->GetMappedFile ? provider->vtbl->GetMappedFile(provider) : -1 };
        // Apart from the program where asked, and where a decoder program was found.
        const bool apart = (options & CODEC_OPEN_IN_DECODER_PROCESS) && self(p)->apart
            && !DecoderProcessPool::shared().helperPath().empty();
        // The open goes to a decoder process only when the caller asked for it, an apart codec
        // exists, and the pool found a helper program. Otherwise the codec opens in this process.
        std::string failure;
        CodecDecodeKind kind = CODEC_DECODE_UNDECODABLE;
        std::unique_ptr<ImageDecoder> decoder = (apart ? self(p)->apart : self(p)->codec)->open(std::move(data), &failure, &kind);
        if (!decoder) {
            // The message is stored only when the caller's slot is still empty, so a failure
            // already recorded by another codec is kept. The failure kind is set only together
            // with a message.
            if (!failure.empty() && params->failure && !*params->failure)
                *params->failure = createHostString(failure);
            if (!failure.empty() && params->failureKind)
                *params->failureKind = kind;
            return CODEC_S_OK;
        }
        if (accepted)
            *accepted = 1;
        // The new state's single reference goes to the caller. The cast works because TComObject
        // derives from the implementation, which starts with the interface.
        if (outState)
            *outState = reinterpret_cast<IImageDecodeState*>(DecodeStateObject::create(std::move(decoder)));
        return CODEC_S_OK;
    }

    // The list is built once, on the first call after a core is initialised. A call made before
    // that returns CODEC_E_FAIL and leaves `listed` false, so a later call can still build the
    // list.
    static CodecResult getFormats(IImageCodec* p, CodecFormatList* list)
    {
        if (!list)
            return CODEC_E_INVALIDARG;
        ImageCodecImp* s = self(p);
        Locker guard(s->lock);
        if (!s->listed) {
            if (!hostServicesAvailable())
                return CODEC_E_FAIL;
            const auto& formats = s->codec->formats();
            // Empty text becomes a null field. Each created string is kept in `strings`, and a
            // failed creation yields null.
            auto string = [s](const std::string& text) REQUIRES(s->lock) -> IUniCharString* {
                if (text.empty())
                    return nullptr;
                auto object = AutoPtr<IUniCharString>::adopt(createHostString(text));
                IUniCharString* raw = object.get();
                s->strings.push_back(std::move(object));
                return raw;
            };
            // All descriptors are added before any address is taken (see the loop below), so
            // growing the vector cannot invalidate the pointers.
            s->descriptors.reserve(formats.size());
            for (const CodecFormat& f : formats) {
                CodecFormatDescriptor d {};
                d.typeIdentifier = string(f.typeIdentifier);
                d.name = string(f.name);
                d.alternativeName = string(f.alternativeName);
                d.extensionList = string(f.extensions);
                d.extension = string(f.extension);
                d.mimeType = string(f.mimeType);
                s->descriptors.push_back(d);
            }
            for (const auto& d : s->descriptors)
                s->pointers.push_back(&d);
            s->listed = true;
        }
        // The list points into the object's own storage. It stays valid for the codec object's
        // lifetime and is never rebuilt.
        list->count = std::uint32_t(s->pointers.size());
        list->descriptors = s->pointers.data();
        return CODEC_S_OK;
    }
};
using ImageCodecObject = TComObject<ImageCodecImp, &IImageCodecID>;

} // namespace

// The caller receives the single reference.
ICodecCore* createCodecCoreObject() { return CodecCoreObject::create(); }

IImageCodec* createImageCodecObject(std::unique_ptr<ImageCodec> codec)
{
    return ImageCodecObject::create(std::move(codec));
}

// True between a core's initialisation and that core's destruction.
bool hostServicesAvailable() { return hostFactory() != nullptr; }

void* createHostObject(const CodecUUIDBytes& iid)
{
    CreateHostObjectFunc factory = hostFactory();
    // The factory is called outside the lock, with a null first argument.
    return factory ? factory(nullptr, &iid) : nullptr;
}

IUniCharString* createHostString(const std::string& text)
{
    auto* string = static_cast<IUniCharString*>(createHostObject(IUniCharStringID));
    if (!string)
        return nullptr;
    // If the text cannot be set, the new object is released, so a failure leaks no reference.
    if (string->vtbl->SetCString(string, text.c_str(), CODEC_ENCODING_UTF8) < 0) {
        CodecRelease(string);
        return nullptr;
    }
    return string;
}

ICFDictionary* createHostDictionary(const Value& dictionary)
{
    auto* object = static_cast<ICFDictionary*>(createHostObject(ICFDictionaryID));
    if (!object)
        return nullptr;
    // Any non-dictionary value is replaced by an empty dictionary, so the host always receives a
    // dictionary.
    const Value value = dictionary.isDictionary() ? dictionary : Value::dictionary();
    if (object->vtbl->SetDictionary(object, &value) < 0) {
        CodecRelease(object);
        return nullptr;
    }
    return object;
}

} // namespace vistel::codec
