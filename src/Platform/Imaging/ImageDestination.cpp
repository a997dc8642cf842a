/*
 * Maps a type identifier to an entry in a fixed table of encoders and holds one picture with its
 * properties. On finalize it merges the destination's properties with the picture's, derives
 * encoder settings, encodes, writes metadata and optionally writes a file. The create functions
 * refuse unknown types, so finalize can rely on formatFor finding a format. addImage accepts a
 * single picture before finalize, and finalize encodes once. Pixels are taken from the first
 * source that gives them: 16-bit samples for deep JPEG 2000, the picture's own rows where the
 * format has a row encoder, and otherwise a converted 8-bit bitmap.
 */
#include "Platform/Imaging/ImageDestination.h"

#include <algorithm>

#include "Platform/AtomicFileWriter.h"
#include "Platform/Imaging/ImageEncoders.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

using Encoder = bool (*)(const Bitmap8&, const encoders::Settings&, encoders::Bytes&, std::string&);
using RowsEncoder = bool (*)(const PixelRows8&, const encoders::Settings&, encoders::Bytes&, std::string&);

// One writable format. carriesProfile decides both whether pixels are requested with the picture's
// profile and whether ICC bytes reach the encoder.
struct Format {
    const char* type;
    Encoder encode;
    bool carriesMetadata;  // exiv2 can write metadata into it
    bool carriesAlpha;
    bool carriesProfile;
    RowsEncoder encodeRows = nullptr; // reads a picture's own rows where they need no conversion
};

// The RowsEncoder type selects the PixelRows8 overload of encodeJPEG; JPEG is the only table entry
// with a row encoder.
constexpr RowsEncoder kJPEGRows = encoders::encodeJPEG;

// typeIdentifiers reports the types in this order.
constexpr Format kFormats[] = {
    {"public.jpeg", encoders::encodeJPEG, true, false, true, kJPEGRows},
    {"public.png", encoders::encodePNG, true, true, true},
    {"public.tiff", encoders::encodeTIFF, true, true, true},
    {"org.webmproject.webp", encoders::encodeWebP, true, true, false},
    {"com.compuserve.gif", encoders::encodeGIF, false, true, false},
    {"com.microsoft.bmp", encoders::encodeBMP, false, true, false},
    {"public.jpeg-2000", encoders::encodeJPEG2000, true, true, true},
};

const Format* formatFor(std::string_view type)
{
    for (const auto& format : kFormats)
        if (type == format.type)
            return &format;
    return nullptr;
}

// Per-picture properties over the destination's: top-level keys replace, and sub-dictionaries
// merge key by key.
Value merged(const Value& base, const Value& over)
{
    // A base that is not a dictionary counts as empty. Merging goes one level deep: base {TIFF:
    // {A:1, B:2}} with over {TIFF: {B:3}} gives {TIFF: {A:1, B:3}}. A non-dictionary on either
    // side replaces the whole key.
    Value result = base.isDictionary() ? base : Value::dictionary();
    for (const auto& [key, value] : over.asDictionary()) {
        const Value& existing = result.get(key);
        if (value.isDictionary() && existing.isDictionary()) {
            Value group = existing;
            for (const auto& [innerKey, innerValue] : value.asDictionary())
                group.set(innerKey, innerValue);
            result.set(key, std::move(group));
        } else {
            result.set(key, value);
        }
    }
    return result;
}

} // namespace

const std::vector<std::string>& ImageDestination::typeIdentifiers()
{
    // A function-local static, so the list is built once, on the first call, even with concurrent
    // callers.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> list;
        for (const auto& format : kFormats)
            list.emplace_back(format.type);
        return list;
    }();
    return types;
}

Ref<ImageDestination> ImageDestination::createWithData(std::string_view typeIdentifier)
{
    // Since type_ is set only here and only after this check, formatFor never returns null in
    // finalize.
    if (!formatFor(typeIdentifier))
        return nullptr;
    Ref<ImageDestination> destination = Ref<ImageDestination>::adopt(new ImageDestination());
    destination->type_ = std::string(typeIdentifier);
    return destination;
}

Ref<ImageDestination> ImageDestination::createWithPath(std::string path, std::string_view typeIdentifier)
{
    Ref<ImageDestination> destination = createWithData(typeIdentifier);
    if (destination)
        destination->path_ = std::move(path);
    return destination;
}

void ImageDestination::setProperties(const Value& properties)
{
    properties_ = merged(properties_, properties);
}

bool ImageDestination::addImage(Ref<PlatformImage> image, const Value& properties)
{
    // Allows one picture per destination, and none once finalize has run.
    if (!image || image_ || finalized_)
        return false;
    image_ = std::move(image);
    imageProperties_ = properties;
    return true;
}

bool ImageDestination::finalize()
{
    // A repeated call does not encode again; it reports the first call's outcome through error_.
    if (finalized_)
        return error_.empty();
    finalized_ = true;
    if (!image_) {
        error_ = "no image added";
        return false;
    }
    const Format* format = formatFor(type_);
    const Value properties = merged(properties_, imageProperties_);

    encoders::Settings settings;
    settings.quality = properties.get(kImageDestinationLossyCompressionQuality).toDouble(settings.quality);
    const Value& background = properties.get(kImageDestinationBackgroundColor);
    // The colour is scaled toward white by its alpha. [1, 0, 0, 0.5] gives red 1 and green and
    // blue 0 × 0.5 + 0.5 = 0.5. An array of fewer than three components keeps the default.
    if (background.isArray() && background.size() >= 3) {
        // The colour is composited as an opaque one; its own alpha only scales it toward white.
        const double alpha = background.size() >= 4 ? std::clamp(background.at(3).toDouble(1), 0.0, 1.0) : 1.0;
        for (std::size_t c = 0; c < 3; ++c)
            settings.background[c] = background.at(c).toDouble(1) * alpha + (1 - alpha);
    }
    settings.dpiX = properties.get(kImagePropertyDPIWidth).toDouble(0);
    settings.dpiY = properties.get(kImagePropertyDPIHeight).toDouble(0);
    // One given resolution fills in the other, so a width of 300 alone yields 300 by 300.
    if (settings.dpiX > 0 && settings.dpiY <= 0)
        settings.dpiY = settings.dpiX;
    if (settings.dpiY > 0 && settings.dpiX <= 0)
        settings.dpiX = settings.dpiY;
    // A given resolution is the one the picture says everywhere: EXIF (and TIFF's own tags,
    // the same entries) agrees with the format's own field, whatever the old metadata said.
    Value metadata = properties;
    if (settings.dpiX > 0) {
        Value tiff = metadata.get(kImagePropertyTIFFDictionary);
        if (!tiff.isDictionary())
            tiff = Value::dictionary();
        tiff.set(kImagePropertyTIFFXResolution, settings.dpiX);
        tiff.set(kImagePropertyTIFFYResolution, settings.dpiY);
        tiff.set(kImagePropertyTIFFResolutionUnit, 2); // inches
        metadata.set(kImagePropertyTIFFDictionary, std::move(tiff));
    }
    // Without {TIFF} Compression, this is 1, no compression.
    settings.tiffCompression =
        int(properties.get(kImagePropertyTIFFDictionary).get(kImagePropertyTIFFCompression).toInt64(1));

    std::vector<std::uint8_t> encoded;
    bool written = false;
    // A deep JPEG 2000 keeps its samples' precision; any other picture is written in 8 bits.
    const auto precision = unsigned(std::clamp<std::int64_t>(properties.get(kImagePropertyDepth).toInt64(8), 1, 16));
    const std::optional<Bitmap16> deep = encoders::encodesDeep(type_) && precision > 8
        ? image_->bitmap16(format->carriesProfile)
        : std::nullopt;
    // Pixels the encoder reads as they are go to it untouched; the others are converted first.
    if (deep) {
        written = encoders::encodeJPEG2000(*deep, precision, settings, encoded, error_);
    } else if (auto rows = format->encodeRows ? image_->ownPixelRows8(format->carriesProfile) : std::nullopt) {
        written = format->encodeRows(*rows, settings, encoded, error_);
    } else {
        Bitmap8 bitmap = image_->bitmap8(format->carriesProfile);
        if (bitmap.pixels.empty()) {
            error_ = "cannot convert the picture's pixels";
            return false;
        }
        // Formats without profile support get no ICC bytes, whatever the conversion attached.
        if (!format->carriesProfile)
            bitmap.iccProfile.clear();
        written = format->encode(bitmap, settings, encoded, error_);
    }
    if (!written) {
        ZovLog("ImageDestination::finalize " + type_ + ": " + error_);
        return false;
    }
    // Metadata goes into the encoded bytes before any file is written. A refusal is only logged,
    // and the picture is kept without it.
    if (format->carriesMetadata && ImagePropertyMapping::hasWritableMetadata(metadata)
        && !ImagePropertyMapping::writeImageProperties(encoded, metadata))
        ZovLog("ImageDestination::finalize can't write metadata into " + type_);

    // With no path the bytes are only kept in data_. A failed write returns before data_ is set
    // and reports the writer's cause.
    if (!path_.empty()) {
        // A replaced picture keeps its mode, owner and group.
        if (const AtomicWriteResult written = writeFileAtomically(path_, encoded); !written) {
            error_ = written.cause;
            return false;
        }
    }
    data_ = std::move(encoded);
    // Clears any text an encoder left, so errorText is empty after success and the early-return
    // check in a later call reports true.
    error_.clear();
    return true;
}

} // namespace vistel
