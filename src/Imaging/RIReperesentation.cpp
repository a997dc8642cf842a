#include "Imaging/RIReperesentation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <QColorSpace>
#include <QImage>
#include <QPainter>

#include "Imaging/CodecHostObjects.h"
#include "Imaging/CodecPlugInHost.h"
#include "Imaging/ImageRepRegistry.h"
#include "Platform/Formatter.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/PictureExtent.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/MappedFile.h"
#include "Platform/RegularFile.h"
#include "Platform/SealedFileCopy.h"

namespace vistel {

namespace {

struct ClassState {
    std::once_flag once;
    Ref<RICodecRegistry> registry;
    std::atomic<double> screenScale {1.0};
    Mutex cameraLock;
    std::shared_ptr<ICADeviceThumbnailSource> camera GUARDED_BY(cameraLock);
};

ClassState& classState()
{
    static ClassState* state = new ClassState; // lives until the process ends, like the codecs
    return *state;
}

// Alpha that carries information; none, skip-first and skip-last are padding.
bool alphaInfoHasAlpha(std::uint32_t bitmapInfo)
{
    switch (bitmapInfo & kImageBitmapAlphaInfoMask) {
    case kImageAlphaPremultipliedLast:
    case kImageAlphaPremultipliedFirst:
    case kImageAlphaLast:
    case kImageAlphaFirst:
    case kImageAlphaOnly:
        return true;
    default:
        return false;
    }
}

const char* colorSpaceNameForModel(std::uint32_t model)
{
    switch (model) {
    case CODEC_COLOR_MODEL_RGB:
        return kCalibratedRGBColorSpace;
    case CODEC_COLOR_MODEL_GREY:
        return kCalibratedWhiteColorSpace;
    default:
        return kCustomColorSpace;
    }
}

Value dictionaryOrEmpty(ICFDictionary* dictionary)
{
    Value value = dictionary ? dictionaryOf(dictionary) : Value();
    return value.isDictionary() ? value : Value::dictionary();
}

std::int32_t clampedSide(float size)
{
    if (!(size > 0))
        return 0;
    if (size >= float(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(size); // truncated
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Codec bootstrap

void RIReperesentation::initialize()
{
    ClassState& state = classState();
    std::call_once(state.once, [&state] {
        state.registry = RICodecRegistry::create(CodecPlugInHost::shared());
        if (!state.registry->hasCodecCore()) {
            ZovLog("RIReperesentation::initialize no codec core; pictures cannot be decoded");
            return;
        }
        ImageRepRegistry::registerImageRepClass({
            "RIReperesentation",
            [](const ImageRepRegistry::Data& data) { return canInitWithData(data); },
            [](const ImageRepRegistry::Data& data) -> Ref<ImageRep> { return imageRepWithData(data, true).valueOr(nullptr); },
            [] { return imageUnfilteredFileTypes(); },
            [] { return imageUnfilteredTypes(); },
        });
    });
}

Ref<RICodecRegistry> RIReperesentation::codecRegistry()
{
    initialize();
    return classState().registry;
}

Value RIReperesentation::imageUnfilteredFileTypesProperties()
{
    return codecRegistry()->fileTypesProperties();
}

std::vector<std::string> RIReperesentation::imageUnfilteredFileTypes()
{
    return codecRegistry()->fileTypes();
}

std::vector<std::string> RIReperesentation::imageUnfilteredTypes()
{
    return codecRegistry()->types();
}

std::vector<std::string> RIReperesentation::imageUnfilteredPasteboardTypes()
{
    return imageUnfilteredTypes();
}

std::vector<std::string> RIReperesentation::imagePasteboardTypes()
{
    return imageUnfilteredTypes();
}

bool RIReperesentation::isFileSystemItemDecodableByName(std::string_view name, bool)
{
    return codecRegistry()->isDecodableByName(name);
}

// ---------------------------------------------------------------------------------------------
// Screen and camera

void RIReperesentation::setMainScreenScaleFactor(double factor)
{
    classState().screenScale.store(factor > 0 && std::isfinite(factor) ? factor : 1.0);
}

double RIReperesentation::mainScreenScaleFactor()
{
    return classState().screenScale.load();
}

void RIReperesentation::setCameraThumbnailSource(std::shared_ptr<ICADeviceThumbnailSource> source)
{
    ClassState& state = classState();
    Locker guard(state.cameraLock);
    state.camera = std::move(source);
}

// ---------------------------------------------------------------------------------------------
// Making representations

RIReperesentation::RIReperesentation() = default;

RIReperesentation::~RIReperesentation()
{
    if (decodeParam_)
        releaseFields(*decodeParam_);
}

bool RIReperesentation::canInitWithData(const Data& data)
{
    return data && canInitWithData(data, nullptr);
}

bool RIReperesentation::canInitWithData(const Data& data, AutoPtr<IImageDecodeState>* outDecoder)
{
    std::string failure;
    CodecDecodeKind kind = CODEC_DECODE_DECODED;
    AutoPtr<IImageDecodeState> decoder = openWithCodecs(data, failure, kind);
    if (!decoder)
        return false;
    // Without an out pointer the decode state made for the question is released here.
    if (outDecoder)
        *outDecoder = std::move(decoder);
    return true;
}

namespace {
thread_local bool tDecodeApart = false; // a DecodeApart lives on the thread
// The failure of a file whose bytes could not all be read while a codec read them.
constexpr std::string_view kReadFailedText = "the file changed or could not be read while it was decoded";

// The kind a codec gave a failure (CodecOpenParams.failureKind, CodecDecodeResult.kind): what it
// says nothing of, or nothing the contract knows, is a file it cannot read.
CodecDecodeKind decodeKindOfFailure(std::int32_t said)
{
    switch (said) {
    case CODEC_DECODE_CANCELLED:
    case CODEC_DECODE_STOPPED_DECODER:
    case CODEC_DECODE_KILLED_FROM_OUTSIDE:
        return CodecDecodeKind(said);
    default:
        return CODEC_DECODE_UNDECODABLE;
    }
}
}

AutoPtr<IImageDecodeState> RIReperesentation::openWithCodecs(const Data& data, std::string& failure,
    CodecDecodeKind& kind)
{
    failure.clear();
    kind = CODEC_DECODE_UNDECODABLE;
    if (data.tooLargeFileSize() > 0) {
        failure = "too large a file: " + std::to_string(data.tooLargeFileSize()) + " bytes";
        return {};
    }
    if (!data || data.empty()) {
        failure = data ? "empty file" : "no data (the file could not be read)";
        return {};
    }
    const Ref<RICodecRegistry> registry = codecRegistry();
    for (const AutoPtr<IImageCodec>& codec : registry->codecs()) {
        if (!codec->vtbl->Open)
            continue;
        // A fresh provider for each codec, so every codec starts at position 0.
        CodecOpenParams params {};
        params.dataProvider = createDataProvider(data);
        if (!params.dataProvider) {
            failure = "not enough memory";
            return {};
        }
        IUniCharString* why = nullptr;
        params.failure = &why;
        std::int32_t ended = CODEC_DECODE_UNDECODABLE;
        params.failureKind = &ended;
        std::int32_t accepted = 0;
        IImageDecodeState* state = nullptr;
        const CodecResult result =
            codec->vtbl->Open(codec.get(), tDecodeApart ? CODEC_OPEN_IN_DECODER_PROCESS : 0, &params, &accepted, &state);
        releaseFields(params);
        AutoPtr<IImageDecodeState> decoder = AutoPtr<IImageDecodeState>::adopt(state);
        AutoPtr<IUniCharString> whyObject = AutoPtr<IUniCharString>::adopt(why);
        if (result >= 0 && accepted && decoder) {
            failure.clear();
            kind = CODEC_DECODE_DECODED;
            return decoder;
        }
        // The first codec that knew the format says why it could not read it, and how. One
        // that was cancelled, or whose decoder processes were killed from outside, ends the
        // search: the file has no verdict, and another codec's look would cost one more process.
        const CodecDecodeKind said = decodeKindOfFailure(ended);
        const bool noVerdict = said == CODEC_DECODE_CANCELLED || said == CODEC_DECODE_KILLED_FROM_OUTSIDE;
        if (whyObject && (failure.empty() || noVerdict)) {
            failure = utf8StringOf(whyObject.get());
            kind = said;
        }
        if (whyObject && noVerdict)
            break;
    }
    if (failure.empty())
        failure = registry->hasCodecCore() ? "not a picture" : "no codecs installed";
    return {};
}

bool RIReperesentation::openLocked(const Data& data)
{
    std::string failure;
    CodecDecodeKind kind = CODEC_DECODE_DECODED;
    dataSize_ = data.tooLargeFileSize() > 0 ? std::size_t(data.tooLargeFileSize()) : data.size();
    decoder_ = openWithCodecs(data, failure, kind);
    if (!decoder_) {
        if (data.readFailed())
            noteFailureLocked("open", CODEC_DECODE_UNDECODABLE, std::string(kReadFailedText));
        else
            noteFailureLocked("open", kind, std::move(failure));
        return false;
    }
    if (!loadInformation() || data.readFailed()) {
        noteFailureLocked("open", CODEC_DECODE_UNDECODABLE,
                          data.readFailed() ? std::string(kReadFailedText) : decoderFailureLocked("unreadable picture information"));
        decoder_ = nullptr;
        return false;
    }
    data_ = data;
    return true;
}

namespace {
thread_local std::uint64_t tDecodeCount = 0;
thread_local bool tQuietFailures = false;
}

RIReperesentation::QuietFailures::QuietFailures()
    : previous_(std::exchange(tQuietFailures, true))
{
}

RIReperesentation::QuietFailures::~QuietFailures() { tQuietFailures = previous_; }

RIReperesentation::DecodeApart::DecodeApart()
    : previous_(std::exchange(tDecodeApart, true))
{
}

RIReperesentation::DecodeApart::~DecodeApart() { tDecodeApart = previous_; }

StatusCode RIReperesentation::statusOfDecodeKind(CodecDecodeKind kind)
{
    switch (kind) {
    case CODEC_DECODE_DECODED: return status::NoError;
    case CODEC_DECODE_CANCELLED: return status::UserCanceled;
    case CODEC_DECODE_UNDECODABLE: break;
    case CODEC_DECODE_STOPPED_DECODER: return status::DecoderStopped;
    case CODEC_DECODE_KILLED_FROM_OUTSIDE: return status::DecoderKilledFromOutside;
    }
    return status::NoCodec;
}

CodecDecodeKind RIReperesentation::decodeKindOfStatus(StatusCode code)
{
    switch (code) {
    case status::NoError: return CODEC_DECODE_DECODED;
    case status::UserCanceled: return CODEC_DECODE_CANCELLED;
    case status::DecoderStopped: return CODEC_DECODE_STOPPED_DECODER;
    case status::DecoderKilledFromOutside: return CODEC_DECODE_KILLED_FROM_OUTSIDE;
    default: return CODEC_DECODE_UNDECODABLE;
    }
}

std::uint64_t RIReperesentation::decodeCountOnCurrentThread()
{
    return tDecodeCount;
}

namespace {

// Whether a failure line about a named file is new: a file that cannot be read is asked for
// again by every redraw of a view showing it, and the log tells of it once. The memory is
// bounded: past 10,000 lines it starts again.
bool firstFailureReport(const std::string& line)
{
    // Never destroyed: threads may use it until the process is gone.
    static auto& reported = *new Guarded<std::unordered_set<std::string>>();
    return reported.withLock([&](std::unordered_set<std::string>& lines) {
        if (lines.size() >= 10000)
            lines.clear();
        return lines.insert(line).second;
    });
}

} // namespace

void RIReperesentation::noteFailureLocked(std::string_view action, CodecDecodeKind kind, std::string cause)
{
    lastKind_ = kind;
    // A cancel is the caller's choice, not the file's fault.
    if (kind != CODEC_DECODE_CANCELLED) {
        const std::string name = fileName_.empty() ? "(" + std::to_string(dataSize_) + " bytes)" : fileName_;
        const std::string line = "RIReperesentation::" + std::string(action) + " " + name + ": " + cause;
        if (!tQuietFailures && (fileName_.empty() || firstFailureReport(line)))
            ZovLog(line);
    }
    lastFailure_ = std::move(cause);
}

std::string RIReperesentation::decoderFailureLocked(std::string_view fallback) const
{
    if (decoder_ && decoder_->vtbl->CopyFailure) {
        if (auto text = AutoPtr<IUniCharString>::adopt(decoder_->vtbl->CopyFailure(decoder_.get())))
            return utf8StringOf(text.get());
    }
    return std::string(fallback);
}

std::string RIReperesentation::lastFailure() const
{
    Locker guard(decodeLock_);
    return lastFailure_;
}

Failure RIReperesentation::failureLocked() const
{
    // Without pixels, and without a word of why: no codec gave them.
    const CodecDecodeKind kind = lastKind_ == CODEC_DECODE_DECODED ? CODEC_DECODE_UNDECODABLE : lastKind_;
    return Failure {statusOfDecodeKind(kind), lastFailure_};
}

RIReperesentation::Made RIReperesentation::madeOrFailure(Ref<RIReperesentation> rep, bool made)
{
    if (!made) {
        Locker guard(rep->decodeLock_);
        return rep->failureLocked();
    }
    return rep;
}

RIReperesentation::Made RIReperesentation::imageRepWithData(const Data& data, bool lazy, std::string_view fileName)
{
    Ref<RIReperesentation> rep = Ref<RIReperesentation>::adopt(new RIReperesentation);
    rep->fileName_ = fileName;
    const bool made = rep->initImageWithData(data, lazy);
    return madeOrFailure(std::move(rep), made);
}

RIReperesentation::Made RIReperesentation::imageRepWithData(Value::Bytes data, bool lazy, std::string_view fileName)
{
    return imageRepWithData(std::make_shared<const Value::Bytes>(std::move(data)), lazy, fileName);
}

RIReperesentation::Made RIReperesentation::imageRepWithThumbnailForData(const Data& data, float size,
    ThumbnailSource source, std::string_view fileName)
{
    Ref<RIReperesentation> rep = Ref<RIReperesentation>::adopt(new RIReperesentation);
    rep->fileName_ = fileName;
    const bool made = rep->initImageWithThumbnailForData(data, size, source);
    return madeOrFailure(std::move(rep), made);
}

bool RIReperesentation::initImageWithData(const Data& data, bool lazy)
{
    Locker guard(decodeLock_);
    if (!openLocked(data))
        return false;
    decodeParam_ = std::make_unique<IDP_DecodeParam>();
    decodeParam_->mode = CODEC_DECODE_MODE_FULL;
    decodeParam_->image = createImageObject();
    decodeParam_->progress = createProgressObject();
    {
        Locker progressGuard(progressLock_);
        pendingProgress_ = decodeParam_->progress;
    }
    if (lazy)
        return true;
    return decodePendingLocked(false);
}

bool RIReperesentation::initImageWithThumbnailForData(const Data& data, float size, ThumbnailSource source)
{
    Locker guard(decodeLock_);
    if (!openLocked(data))
        return false;
    decodeParam_ = std::make_unique<IDP_DecodeParam>();
    decodeParam_->mode = source == ThumbnailSource::EmbeddedThumbnail ? CODEC_DECODE_MODE_EMBEDDED_THUMBNAIL
        : source == ThumbnailSource::ReducedDecode                    ? CODEC_DECODE_MODE_THUMBNAIL_DECODED
                                                                      : CODEC_DECODE_MODE_THUMBNAIL;
    decodeParam_->size.width = decodeParam_->size.height = clampedSide(size);
    decodeParam_->image = createImageObject();
    return true;
}

bool RIReperesentation::loadInformation()
{
    if (!decoder_)
        return false;
    PageInfo page {};
    ImageTypeInfo typeInfo {};
    struct Release {
        PageInfo& page;
        ImageTypeInfo& typeInfo;
        ~Release()
        {
            releaseFields(page);
            releaseFields(typeInfo);
        }
    } release {page, typeInfo};
    if (decoder_->vtbl->GetPageInfo(decoder_.get(), 0, &page) < 0)
        return false;
    if (decoder_->vtbl->GetTypeInfo(decoder_.get(), &typeInfo) < 0)
        return false;

    imageMetadata_ = dictionaryOrEmpty(typeInfo.imageMetadata);
    pageMetadata_ = dictionaryOrEmpty(page.pageMetadata);
    imageOrientation_ = imageOrientationFromMetadata(pageMetadata_);

    const QSizeF pixels(page.width, page.height);
    const QSizeF orientedPixels = convertSizeWithOrientation(imageOrientation_, pixels);
    // A codec that reports no usable resolution (0 or negative dpi) is treated as giving none.
    if ((page.flags & CODEC_PAGE_INFO_HAS_RESOLUTION) && page.horizontalResolution > 0
        && page.verticalResolution > 0) {
        const double k = 72.0 * mainScreenScaleFactor();
        const QSizeF resolution(page.horizontalResolution, page.verticalResolution);
        dpi_ = convertSizeWithOrientation(imageOrientation_, resolution);
        // Each stored side is divided by its own resolution, then the result is oriented.
        const QSizeF points(pixels.width() * k / resolution.width(), pixels.height() * k / resolution.height());
        originalSize_ = convertSizeWithOrientation(imageOrientation_, points);
    } else {
        originalSize_ = orientedPixels;
    }
    ImageRep::setSize(originalSize_);
    setPixelsWide(std::size_t(orientedPixels.width()));
    ImageRep::setPixelsHigh(std::size_t(orientedPixels.height()));
    setBitsPerSample(int(page.bitsPerSample));
    dataType_ = typeInfo.formatType ? utf8StringOf(typeInfo.formatType) : std::string();
    return true;
}

bool RIReperesentation::decodePendingLocked(bool refreshType)
{
    if (zovImage_)
        return true;
    if (!decoder_ || !decodeParam_)
        return false;
    CodecDecodeResult result {};
    ++tDecodeCount;
    if (decoder_->vtbl->Decode(decoder_.get(), decodeParam_.get(), &result) < 0) {
        IProgress* progress = decodeParam_->progress;
        if (progress && progress->vtbl->IsCancelled(progress)) {
            noteFailureLocked("decode", CODEC_DECODE_CANCELLED, "cancelled"); // whatever the codec said
            return false;
        }
        if (data_.readFailed())
            noteFailureLocked("decode", CODEC_DECODE_UNDECODABLE, std::string(kReadFailedText));
        else
            noteFailureLocked("decode", decodeKindOfFailure(result.kind), decoderFailureLocked("decoding failed"));
        return false;
    }
    // Pixels decoded from zeros where the file's bytes could not be read are not the picture.
    if (data_.readFailed()) {
        noteFailureLocked("decode", CODEC_DECODE_UNDECODABLE, std::string(kReadFailedText));
        return false;
    }
    IZOVImage* image = decodeParam_->image;
    if (!image || !platformImageOf(image)) {
        // "Success" without pixels is a failed decode.
        noteFailureLocked("decode", CODEC_DECODE_UNDECODABLE, "the codec gave no pixels");
        return false;
    }
    // An incomplete picture (a truncated file decoded as far as it goes) says why too.
    if (std::string incomplete = decoderFailureLocked({}); !incomplete.empty())
        noteFailureLocked("decode", CODEC_DECODE_DECODED, "incomplete picture: " + incomplete);
    if (refreshType) {
        ImageTypeInfo typeInfo {};
        if (decoder_->vtbl->GetTypeInfo(decoder_.get(), &typeInfo) >= 0 && typeInfo.formatType)
            dataType_ = utf8StringOf(typeInfo.formatType);
        releaseFields(typeInfo);
    }
    takeBitmapLocked(image);
    clearRequestLocked();
    return true;
}

void RIReperesentation::takeBitmapLocked(IZOVImage* image)
{
    zovImage_ = image;
    const ImageFormat* format = image->vtbl->Format(image);
    const QSizeF oriented = convertSizeWithOrientation(imageOrientation_, QSizeF(format->width, format->height));
    originalSize_ = oriented;
    ImageRep::setSize(oriented);
    setBitsPerSample(int(format->bitsPerComponent));
    setPixelsWide(std::size_t(oriented.width()));
    ImageRep::setPixelsHigh(std::size_t(oriented.height()));
    setAlpha(alphaInfoHasAlpha(format->bitmapInfo));
    setColorSpaceName(colorSpaceNameForModel(format->colorModel));
}

void RIReperesentation::clearRequestLocked()
{
    {
        Locker progressGuard(progressLock_);
        pendingProgress_ = nullptr;
    }
    decoder_ = nullptr;
    data_ = Data();
    if (decodeParam_) {
        releaseFields(*decodeParam_);
        decodeParam_.reset();
    }
}

namespace {

// The stored pixels of `image` as a QImage: in their own colour space, tagged with its profile,
// when `keepColorSpace` and the picture is grey or RGB with a profile; else sRGB.
QImage storedPixels(const PlatformImage& image, bool keepColorSpace)
{
    if (!keepColorSpace || !image.colorSpace()->hasICCProfile())
        return image.toQImage();
    auto bitmap = std::make_unique<Bitmap8>(image.bitmap8(true));
    if (bitmap->pixels.empty() || bitmap->width > std::size_t(INT_MAX) || bitmap->height > std::size_t(INT_MAX))
        return {};
    const QImage::Format format = bitmap->channels == 1 ? QImage::Format_Grayscale8
        : bitmap->channels == 3                         ? QImage::Format_RGB888
                                                        : QImage::Format_RGBA8888;
    const QByteArray profile(reinterpret_cast<const char*>(bitmap->iccProfile.data()), qsizetype(bitmap->iccProfile.size()));
    // The QImage takes the bitmap's buffer and frees it with itself.
    Bitmap8* owner = bitmap.get();
    QImage pixels(owner->pixels.data(), int(owner->width), int(owner->height),
        qsizetype(owner->width) * owner->channels, format, [](void* info) { delete static_cast<Bitmap8*>(info); },
        bitmap.release());
    if (!profile.isEmpty())
        pixels.setColorSpace(QColorSpace::fromIccProfile(profile));
    return pixels;
}

} // namespace

Ref<RIReperesentation> RIReperesentation::createWithCGImage(const Ref<PlatformImage>& image, QSizeF targetSize,
    const Value& metadata, bool highQuality, CopyPurpose purpose)
{
    if (!image || image->width() == 0 || image->height() == 0)
        return nullptr;
    const int width = clampedSide(float(targetSize.width()));
    const int height = clampedSide(float(targetSize.height()));
    if (width == 0 || height == 0)
        return nullptr;
    const std::uint32_t orientation = imageOrientationFromMetadata(metadata);
    // Alpha only where the picture has it; for an encoder, grey stays grey (drawn, grey pixels
    // would be converted at every paint).
    const bool alpha = image->hasAlpha();
    const bool grey = purpose != CopyPurpose::Drawing && !alpha
        && image->colorSpace()->model() == PlatformColorSpace::Model::Monochrome;
    const QImage::Format format = alpha ? QImage::Format_ARGB32_Premultiplied
        : grey                          ? QImage::Format_Grayscale8
                                        : QImage::Format_RGB32;
    // Scaled as stored to the target's stored shape, then turned by whole pixels: exact for
    // every size and orientation, and the full-size picture is never turned.
    const QSize storedTarget = convertSizeWithOrientation(orientation, QSizeF(width, height)).toSize();
    QImage source = storedPixels(*image, purpose == CopyPurpose::EncodingInOwnColorSpace);
    if (source.isNull())
        return nullptr;
    const QColorSpace space = source.colorSpace();
    if (source.size() != storedTarget)
        source = source.scaled(storedTarget, Qt::IgnoreAspectRatio,
            highQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    QImage canvas = uprightImage(source.convertToFormat(format), orientation);
    if (canvas.isNull() || canvas.size() != QSize(width, height))
        return nullptr;
    canvas.setColorSpace(space);
    Ref<PlatformImage> scaled = PlatformImage::fromQImage(canvas);
    if (!scaled)
        return nullptr;

    Ref<RIReperesentation> rep = Ref<RIReperesentation>::adopt(new RIReperesentation);
    Locker guard(rep->decodeLock_);
    AutoPtr<IZOVImage> object = AutoPtr<IZOVImage>::adopt(createImageObject());
    if (!object || object->vtbl->SetImage(object.get(), scaled.get()) < 0)
        return nullptr;
    rep->zovImage_ = object;
    rep->originalSize_ = targetSize;
    rep->ImageRep::setSize(targetSize);
    rep->setAlpha(alphaInfoHasAlpha(image->bitmapInfo()));
    rep->setColorSpaceName(grey ? kDeviceWhiteColorSpace : kDeviceRGBColorSpace);
    rep->setBitsPerSample(8);
    rep->setPixelsWide(std::size_t(width));
    rep->ImageRep::setPixelsHigh(std::size_t(height));
    return rep;
}

namespace {

// Whether the first bytes of a file are of a format the program's own codecs decode in the
// program (JPEG, PNG, GIF, BMP, WebP): the file is then mapped, and they read it in place. Any
// other file (camera RAW, HEIF, TIFF, which may be a camera's, or unknown) becomes a sealed
// memory file, which goes to a decoder process as it is. Every codec reads either kind: the
// choice is one of speed only.
bool decodedInTheProgram(const std::uint8_t* head, std::size_t size)
{
    if (size < 12)
        return true; // a few bytes: no picture of any kind, read at once
    return (head[0] == 0xFF && head[1] == 0xD8) || std::memcmp(head, "\x89PNG", 4) == 0
        || std::memcmp(head, "GIF8", 4) == 0 || (head[0] == 'B' && head[1] == 'M')
        || (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0);
}

} // namespace

RIReperesentation::Data RIReperesentation::dataAtPath(std::string_view path)
{
    return dataOfFileAtPath(path, nullptr);
}

RIReperesentation::Data RIReperesentation::dataAtPath(std::string_view path, const PictureFileIdentity& file)
{
    return dataOfFileAtPath(path, &file);
}

RIReperesentation::Data RIReperesentation::wholeFileAtPath(std::string_view path)
{
    return dataOfFileAtPath(path, nullptr, true);
}

RIReperesentation::Data RIReperesentation::dataOfFileAtPath(std::string_view path, const PictureFileIdentity* expected,
    bool wholeFile)
{
    if (NSStringDevices::isICADevicePath(path)) {
        std::shared_ptr<ICADeviceThumbnailSource> camera;
        {
            ClassState& state = classState();
            Locker guard(state.cameraLock);
            camera = state.camera;
        }
        return camera ? camera->dataAtPath(path) : nullptr;
    }
    if (!NSStringDevices::isVolumePath(path))
        return nullptr;
    // Only a regular file is read: a FIFO, socket or device named like a picture is refused
    // unopened, and the open never waits (a FIFO without writer would block the file thread for
    // ever).
    FileDescriptor file;
    struct stat info {};
    if (const int error = openRegularFile(std::string(path), O_RDONLY, 0, AtLink::Follow, file, &info); error != 0) {
        errno = error;
        return nullptr;
    }
    const PictureFileIdentity identity = PictureFileIdentity::of(info);
    if (expected && identity != *expected)
        return Data::changedFile();
    // Answered with the file it was read from.
    const auto fromFile = [&identity](Data data) {
        data.setFile(identity);
        return data;
    };
    if (std::uint64_t(info.st_size) > kMaxPictureFileBytes)
        return fromFile(Data::tooLargeFile(std::uint64_t(info.st_size)));
    // The size the file has now; a file that grows meanwhile is read as it was.
    std::uint8_t head[12] = {};
    const ssize_t headSize = ::pread(file.get(), head, sizeof head, 0);
    if (headSize < 0)
        return nullptr;
    // A decode apart from the program hands the file to a decoder process as it is.
    if (decodedInTheProgram(head, std::size_t(headSize)) && !tDecodeApart) {
        if (std::shared_ptr<const MappedFile> mapped = MappedFile::map(file.get(), std::uint64_t(info.st_size)))
            return fromFile(Data(std::move(mapped)));
        // A file system that cannot map files: a copy, which costs what the file holds.
    }
    // A picture's copy ends where its structure does: data appended after it (hundreds of
    // megabytes, say) would cost its size here and in every decoder process that maps it.
    std::uint64_t copied = std::uint64_t(info.st_size);
    if (!wholeFile)
        copied = std::min(copied, pictureExtent(StructureSource(file.get(), copied)).value_or(copied));
    std::shared_ptr<const SealedFileCopy> copy = SealedFileCopy::copyOf(file.get(), copied);
    if (!copy)
        return nullptr;
    return fromFile(Data(std::move(copy)));
}

RIReperesentation::Made RIReperesentation::createWithSmallThumbnailForPath(std::string_view path,
    float targetThumbnailSize, ThumbnailSource source)
{
    if (NSStringDevices::isVolumePath(path))
        return imageRepWithThumbnailForData(dataAtPath(path), targetThumbnailSize, source, path);
    if (!NSStringDevices::isICADevicePath(path))
        return Failure {status::ParameterError, {}};

    std::shared_ptr<ICADeviceThumbnailSource> camera;
    {
        ClassState& state = classState();
        Locker guard(state.cameraLock);
        camera = state.camera;
    }
    const Failure unknown {status::NoSuchObject, {}};
    if (!camera)
        return unknown;
    const Ref<Object> object = camera->icaFileSystemObjectAtPath(path);
    if (!object)
        return unknown;
    const Data data = camera->fileSystemObjectThumbnailData(object);
    if (!data || data.empty())
        return unknown;
    Made made = imageRepWithData(data, false, path);
    if (!made)
        return made;
    // The camera's thumbnail is small; the picture's own pixel size is what the views show.
    const QSizeF resolution = camera->fileSystemObjectResolution(object);
    if (resolution.width() >= 1 && resolution.height() >= 1) {
        const Ref<RIReperesentation>& rep = made.value();
        rep->setPixelsHigh(std::size_t(resolution.height()));
        rep->setPixelsWide(std::size_t(resolution.width()));
    }
    return made;
}

// ---------------------------------------------------------------------------------------------
// Accessors

void RIReperesentation::setSize(QSizeF size)
{
    {
        Locker guard(decodeLock_);
        originalSize_ = size;
    }
    ImageRep::setSize(size);
}

void RIReperesentation::setPixelsHigh(std::size_t pixels)
{
    ImageRep::setPixelsHigh(pixels);
}

QSizeF RIReperesentation::dpi() const
{
    Locker guard(decodeLock_);
    return dpi_;
}

std::string RIReperesentation::type() const
{
    Locker guard(decodeLock_);
    return dataType_;
}

Value RIReperesentation::imageMetadata() const
{
    Locker guard(decodeLock_);
    return imageMetadata_;
}

Value RIReperesentation::pageMetadata() const
{
    Locker guard(decodeLock_);
    return pageMetadata_;
}

std::uint32_t RIReperesentation::imageOrientation() const
{
    Locker guard(decodeLock_);
    return imageOrientation_;
}

void RIReperesentation::setImageOrientation(std::uint32_t orientation)
{
    Locker guard(decodeLock_);
    imageOrientation_ = orientation;
    Value tiff = pageMetadata_.get(kImagePropertyTIFFDictionary);
    if (!tiff.isDictionary())
        tiff = Value::dictionary();
    tiff.set(kImagePropertyTIFFOrientation, Value(orientation));
    pageMetadata_.set(kImagePropertyTIFFDictionary, std::move(tiff));
}

QSizeF RIReperesentation::convertSizeWithOrientation(QSizeF size) const
{
    return convertSizeWithOrientation(imageOrientation(), size);
}

// ---------------------------------------------------------------------------------------------
// Decoding and drawing

Outcome<Ref<PlatformImage>> RIReperesentation::decoded()
{
    Locker guard(decodeLock_);
    if (!zovImage_ && !decodePendingLocked(true))
        return failureLocked();
    return platformImageOf(zovImage_.get());
}

Ref<PlatformImage> RIReperesentation::cgImage()
{
    return decoded().valueOr(nullptr);
}

bool RIReperesentation::drawInRect(QPainter& painter, const QRectF& rect)
{
    const Ref<PlatformImage> image = cgImage();
    if (!image)
        return false;
    const std::uint32_t orientation = imageOrientation();
    QSizeF drawn = rect.size();
    if (orientation > 4)
        drawn.transpose();
    painter.save();
    painter.translate(rect.center());
    applyContectTransformForOrientation(orientation, painter);
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), image->toQImage());
    painter.restore();
    return true;
}

bool RIReperesentation::draw(QPainter& painter)
{
    return drawAtPoint(painter, QPointF(0, 0));
}

bool RIReperesentation::drawAtPoint(QPainter& painter, QPointF point)
{
    if (!cgImage())
        return false;
    return drawInRect(painter, QRectF(point, QSizeF(double(pixelsWide()), double(pixelsHigh()))));
}

void RIReperesentation::stopProgress()
{
    AutoPtr<IProgress> progress;
    {
        Locker guard(progressLock_);
        progress = pendingProgress_;
    }
    // Our own reference keeps the object alive even if the decode finishes meanwhile.
    if (progress)
        progress->vtbl->SetCancelled(progress.get(), 1);
}

Ref<RIReperesentation> RIReperesentation::copy()
{
    const Ref<PlatformImage> image = cgImage();
    Ref<RIReperesentation> rep = Ref<RIReperesentation>::adopt(new RIReperesentation);
    Locker guard(decodeLock_);
    Locker copyGuard(rep->decodeLock_); // no other thread knows the copy yet: the order cannot deadlock
    if (image) {
        AutoPtr<IZOVImage> object = AutoPtr<IZOVImage>::adopt(createImageObject());
        if (object && object->vtbl->SetImage(object.get(), image.get()) >= 0)
            rep->zovImage_ = object;
    }
    rep->originalSize_ = originalSize_;
    rep->ImageRep::setSize(ImageRep::size());
    rep->setPixelsWide(pixelsWide());
    rep->ImageRep::setPixelsHigh(pixelsHigh());
    rep->setBitsPerSample(bitsPerSample());
    rep->setAlpha(hasAlpha());
    rep->setColorSpaceName(colorSpaceName());
    rep->dpi_ = dpi_;
    rep->imageOrientation_ = imageOrientation_;
    rep->dataType_ = dataType_;
    rep->imageMetadata_ = imageMetadata_;
    rep->pageMetadata_ = pageMetadata_;
    return rep;
}

void RIReperesentation::logMetadata()
{
    Locker guard(decodeLock_);
    if (imageMetadata_.size())
        ZovLog(imageMetadata_.logDescription());
    else
        ZovLog("Can't load image metadata");
    if (!decoder_ || !decoder_->vtbl->GetPageCount)
        return;
    std::uint32_t count = 0;
    if (decoder_->vtbl->GetPageCount(decoder_.get(), &count) < 0)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        PageInfo page {};
        if (decoder_->vtbl->GetPageInfo(decoder_.get(), std::int32_t(i), &page) >= 0 && page.pageMetadata) {
            ZovLog(vistel::format("Metadata for page №%d", i));
            ZovLog(dictionaryOf(page.pageMetadata).logDescription());
        } else {
            ZovLog(vistel::format("Can't load page metadata for page №%d", i));
        }
        releaseFields(page);
    }
}

int RIReperesentation::pendingDecodeMode() const
{
    Locker guard(decodeLock_);
    return decodeParam_ ? decodeParam_->mode : -1;
}

QSize RIReperesentation::pendingDecodeSize() const
{
    Locker guard(decodeLock_);
    return decodeParam_ ? QSize(decodeParam_->size.width, decodeParam_->size.height) : QSize();
}

bool RIReperesentation::isDecoded() const
{
    Locker guard(decodeLock_);
    return bool(zovImage_);
}

} // namespace vistel
