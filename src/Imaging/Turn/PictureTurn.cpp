// The way in of a turn: the picture's header read, its format's lossless way picked, the turn
// made (by its orientation tag, its stored pixels, a HEIF's rotation, or JPEG 2000 encoded
// again), or the picture converted into another format with the turn.

#include <algorithm>
#include <iterator>
#include <span>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // exiv2 0.27 still uses std::auto_ptr
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Imaging/Turn/LosslessTurn.h"
#include "Imaging/Turn/OrientationTagPatch.h"
#include "Imaging/Turn/PictureTurn.h"
#include "Platform/Imaging/ExifLayout.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

constexpr const char* kFailedText = "CGImageDestinationFinalize failed in [RIRepresentation turnImageData].";

bool isRefusedType(std::string_view type, const std::string& colorSpaceName)
{
    static constexpr std::string_view refused[] = {
        "public.tiff", "com.compuserve.gif", "com.kodak.flashpix-image", "public.xbitmap-image", "com.microsoft.ico"};
    for (std::string_view r : refused)
        if (type == r)
            return true;
    if (type == "com.microsoft.bmp" || type == "public.png")
        return colorSpaceName.starts_with("NSCalibrated");
    return false;
}

std::unique_ptr<Exiv2::Image> openExiv2(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return nullptr;
    auto image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
    return std::unique_ptr<Exiv2::Image>(image.release());
}

bool readBack(Exiv2::Image& image, Value::Bytes& out)
{
    Exiv2::BasicIo& io = image.io();
    if (io.open() != 0)
        return false;
    io.seek(0, Exiv2::BasicIo::beg);
    const long size = long(io.size());
    Exiv2::DataBuf buffer = io.read(size);
    io.close();
    if (buffer.size_ != size || size <= 0)
        return false;
    out.assign(buffer.pData_, buffer.pData_ + size);
    return true;
}

// Sets the orientation in EXIF, and in XMP only where the picture already says it there.
void setOrientation(Exiv2::Image& image, std::uint32_t orientation)
{
    image.exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
    Exiv2::XmpData& xmp = image.xmpData();
    const Exiv2::XmpKey key("Xmp.tiff.Orientation");
    if (xmp.findKey(key) != xmp.end()) {
        xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
        image.writeXmpFromPacket(false);
    } else {
        // Keep the XMP packet byte for byte.
        image.writeXmpFromPacket(true);
    }
}

// Copies every metadata block of `source` (EXIF with maker notes, IPTC, XMP, comment, ICC
// profile) into the freshly encoded `encoded`, with the new orientation. False when exiv2
// cannot write the encoded format; `encoded` is then unchanged.
bool copyAllMetadata(std::span<const std::uint8_t> source, Value::Bytes& encoded, std::uint32_t orientation)
{
    try {
        std::unique_ptr<Exiv2::Image> from = openExiv2(source);
        std::unique_ptr<Exiv2::Image> to = openExiv2(encoded);
        if (!from || !to)
            return false;
        from->readMetadata();
        to->readMetadata();
        const bool hadProfile = to->iccProfileDefined();
        to->setMetadata(*from);
        if (!hadProfile && from->iccProfileDefined())
            to->setIccProfile(*from->iccProfile(), false);
        to->exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
        to->writeMetadata();
        Value::Bytes out;
        if (!readBack(*to, out))
            return false;
        encoded = std::move(out);
        return true;
    } catch (const std::exception& error) {
        ZovLog(std::string("turnImageData: metadata not copied: ") + error.what());
        return false;
    }
}


// Adds or rewrites the orientation through exiv2 (and rewrites what it serialises); false with
// `encoded` unchanged when exiv2 cannot write the format or fails.
bool rewriteOrientationWithExiv2(Value::Bytes& encoded, std::uint32_t orientation)
{
    ImagePropertyMapping::initialize();
    try {
        std::unique_ptr<Exiv2::Image> image = openExiv2(encoded);
        if (!image || !image->good())
            return false;
        if (Exiv2::ImageFactory::checkMode(image->imageType(), Exiv2::mdExif) != Exiv2::amReadWrite)
            return false;
        image->readMetadata();
        setOrientation(*image, orientation);
        image->writeMetadata();
        Value::Bytes out;
        if (!readBack(*image, out))
            return false;
        encoded = std::move(out);
        return true;
    } catch (const std::exception& error) {
        ZovLog(std::string("turnImageData: orientation tag not rewritten: ") + error.what());
        return false;
    }
}

// An empty scan and the end of the picture: what a JPEG's metadata segments are given to exiv2
// with in place of the file's picture data. exiv2 copies everything from the scan on as it is.
constexpr std::uint8_t kStandInScan[] = {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};

// The file with only its orientation changed, where the format allows: its bytes patched in
// place, else (no entry to patch) the metadata rewritten through exiv2. None otherwise. Of a
// JPEG only the segments before its picture data go through exiv2, of a WebP only what its
// RIFF size covers (exiv2 writes nothing past it): never the bytes that follow, however many.
TurnedPicture turnedInPlace(const PictureData& data, std::uint32_t orientation)
{
    if (auto edits = orientationEdits(data.data(), data.size(), orientation))
        return data.readFailed() ? TurnedPicture() : TurnedPicture::edited(data, std::move(*edits));
    const MetadataBlocks blocks = findMetadataBlocks(data.data(), data.size());
    const bool jpeg = data.size() >= 2 && data.data()[0] == 0xFF && data.data()[1] == 0xD8;
    if (jpeg) {
        if (!blocks.scan)
            return {};
        Value::Bytes head(data.data(), data.data() + *blocks.scan);
        head.insert(head.end(), std::begin(kStandInScan), std::end(kStandInScan));
        if (data.readFailed() || !rewriteOrientationWithExiv2(head, orientation) || head.size() < sizeof kStandInScan
            || !std::equal(std::begin(kStandInScan), std::end(kStandInScan), head.end() - sizeof kStandInScan))
            return {};
        head.resize(head.size() - sizeof kStandInScan);
        return TurnedPicture::withHead(std::move(head), data, *blocks.scan);
    }
    Value::Bytes bytes(data.data(), data.data() + (blocks.riffEnd ? *blocks.riffEnd : data.size()));
    if (data.readFailed() || !rewriteOrientationWithExiv2(bytes, orientation))
        return {};
    return TurnedPicture::encoded(std::move(bytes));
}

// Formats whose refusal depends on the colour space, which shows once decoded.
bool refusalNeedsPixels(std::string_view type)
{
    return type == "com.microsoft.bmp" || type == "public.png";
}

// The picture decoded with the file's own orientation and encoded again in `type` at full
// quality with the new orientation and all its metadata; none when either fails.
TurnedPicture encodedAgain(const PictureData& data, RIReperesentation& rep, const std::string& type,
                           std::uint32_t orientation)
{
    const Ref<PlatformImage> image = rep.cgImage();
    rep.setImageOrientation(orientation);
    const Ref<ImageDestination> destination = ImageDestination::createWithData(type);
    if (!image || !destination) {
        ZovLog(kFailedText);
        return {};
    }
    Value properties = rep.pageMetadata();
    properties.set(kImageDestinationLossyCompressionQuality, 1.0);
    if (!destination->addImage(image, properties) || !destination->finalize()) {
        ZovLog(kFailedText);
        return {};
    }
    Value::Bytes encoded = destination->data();
    copyAllMetadata(data.bytes(), encoded, orientation);
    return TurnedPicture::encoded(std::move(encoded));
}

// The bytes a turn that reads the pixels may hold: the stored samples twice (up to 16-bit RGBA)
// and the file written.
std::uint64_t pixelTurnWorkingBytes(const RIReperesentation& rep, const PictureData& data)
{
    return std::uint64_t(rep.pixelsWide()) * std::uint64_t(rep.pixelsHigh()) * 16 + data.size();
}

bool asked(const std::function<bool(std::uint64_t)>& question, std::uint64_t bytes)
{
    return !question || question(bytes);
}

bool asked(const std::function<bool()>& question)
{
    return !question || question();
}

const Failure kDeclined {status::UserCanceled, {}};

// Turned pixels written upright: the orientation the file still says (EXIF in a PNG or WebP, or
// anywhere else exiv2 finds one) becomes 1.
TurnedPicture uprightFile(Value::Bytes bytes)
{
    auto file = std::make_shared<Value::Bytes>(std::move(bytes));
    const std::uint32_t said = [&file] {
        const Ref<RIReperesentation> turned = RIReperesentation::imageRepWithData(file, true).valueOr(nullptr);
        return turned ? turned->imageOrientation() : 1;
    }();
    if (said != 1 && !rewriteOrientationTag(*file, 1))
        ZovLog("turnImageData: the turned picture's orientation stays");
    return TurnedPicture::encoded(std::move(*file));
}

// A JPEG 2000 picture decoded whole, turned upright by whole pixels and encoded losslessly at
// its own precision, with its metadata and orientation 1: the new file's bytes.
Outcome<Value::Bytes> turnedJPEG2000(const PictureData& data, RIReperesentation& rep, std::uint32_t orientation)
{
    const Ref<PlatformImage> stored = rep.cgImage();
    if (!stored)
        return Failure {status::NoCodec, rep.lastFailure()};
    const std::vector<std::uint8_t> rows = uprightCells(stored->bytes(), stored->bytesPerRow(), stored->width(),
                                                        stored->height(), stored->bitsPerPixel(), orientation);
    const bool swap = losslessturn::swapsSides(orientation);
    const std::size_t width = swap ? stored->height() : stored->width();
    const Ref<PlatformImage> upright = PlatformImage::create(
        width, swap ? stored->width() : stored->height(), stored->bitsPerComponent(), stored->bitsPerPixel(),
        (width * stored->bitsPerPixel() + 7) / 8, stored->bitmapInfo(), stored->colorSpace(), rows);
    const Ref<ImageDestination> destination = ImageDestination::createWithData("public.jpeg-2000");
    Value properties = rep.pageMetadata();
    properties.set(kImageDestinationLossyCompressionQuality, 1.0);
    if (!upright || !destination || !destination->addImage(upright, properties) || !destination->finalize())
        return Failure {status::NoErrorObject, destination ? destination->errorText() : std::string()};
    Value::Bytes encoded = destination->takeData();
    copyAllMetadata(data.bytes(), encoded, 1);
    return encoded;
}

// Whether a file of `encoded` bytes is much larger than the `stored` one: a picture encoded again
// without a loss grows so only when it had been stored with one (a few hundred bytes are boxes
// and metadata another encoder lays out its own way).
bool growsMuch(std::size_t encoded, std::size_t stored)
{
    return encoded > stored + stored / 8 + 512;
}

// Whether a JPEG 2000 picture of the reversible wavelet, whose turned file is `turned`, was stored
// with a loss all the same (its stream cut by rate or by its layers): its pixels encoded without
// a loss as they are stored, not turned, take much more than its file. The turned file alone
// does not tell: the same pixels turned may take half as much again.
bool jpeg2000CutShort(const PictureData& data, RIReperesentation& rep, const Value::Bytes& turned)
{
    if (!growsMuch(turned.size(), data.size()))
        return false;
    const Outcome<Value::Bytes> asStored = turnedJPEG2000(data, rep, 1);
    return asStored && growsMuch(asStored.value().size(), data.size());
}

// A turn of the picture in its own format, by the lossless way the format has: `turn` added to
// the picture's own orientation gives `orientation`.
Outcome<TurnedPicture> turnedInOwnFormat(const PictureData& data, RIReperesentation& rep, Turn turn,
                                         std::uint32_t orientation, const TurnQuestions& questions)
{
    const std::string type = rep.type();
    if (type == "public.jpeg") {
        if (TurnedPicture turned = turnedInPlace(data, orientation))
            return turned;
        if (!asked(questions.mayEncodeAgain))
            return kDeclined;
        if (TurnedPicture turned = encodedAgain(data, rep, type, orientation))
            return turned;
        return Failure {status::NoErrorObject, "cannot encode the picture again"};
    }
    if (type == "public.heic" || type == "public.avif") {
        Outcome<HEIFTurn> turned = turnHEIF(data.bytes(), turn);
        if (!turned)
            return turned.failure();
        if (data.readFailed())
            return Failure {status::IOError, "the file changed while it was read"};
        return TurnedPicture::withHead(std::move(turned.value().head), data, turned.value().resume);
    }
    if (type == "public.jpeg-2000") {
        // Coded with the irreversible wavelet: asked before anything is decoded.
        const bool lossy = jpeg2000StoredWithLoss(data.bytes());
        if (lossy && !asked(questions.mayEncodeAgain))
            return kDeclined;
        if (!asked(questions.mayHoldPixels, pixelTurnWorkingBytes(rep, data)))
            return kDeclined;
        Outcome<Value::Bytes> turned = turnedJPEG2000(data, rep, orientation);
        if (!turned)
            return turned.failure();
        if (!lossy && jpeg2000CutShort(data, rep, turned.value()) && !asked(questions.mayEncodeAgain))
            return kDeclined;
        return TurnedPicture::encoded(std::move(turned.value()));
    }
    if (!asked(questions.mayHoldPixels, pixelTurnWorkingBytes(rep, data)))
        return kDeclined;
    Outcome<TurnBytes> turned = turnStoredPixels(type, data.bytes(), Turn::ofOrientation(orientation));
    if (turned) {
        if (data.readFailed())
            return Failure {status::IOError, "the file changed while it was read"};
        return uprightFile(std::move(turned.value()));
    }
    if (turned.status() != status::OperationNotSupported || (type != "public.tiff" && type != "org.webmproject.webp"))
        return turned.failure();
    // Stored with a loss (or laid out as the pixel turn does not write): the orientation tag.
    if (TurnedPicture tagged = turnedInPlace(data, orientation))
        return tagged;
    return turnRefused(TurnRefusal::OrientationUnwritable, "the orientation cannot be written");
}

} // namespace

bool rewriteOrientationTag(Value::Bytes& encoded, std::uint32_t orientation)
{
    return patchOrientationInPlace(encoded, orientation) || rewriteOrientationWithExiv2(encoded, orientation);
}

Outcome<TurnedPicture> turnImageData(const RIReperesentation::Data& data, Turn turn, std::string_view formatType,
                                     const TurnQuestions& questions)
{
    // The header only: a turn that rewrites the orientation decodes nothing.
    const RIReperesentation::Made made = RIReperesentation::imageRepWithData(data, true);
    if (!made)
        return made.failure();
    const Ref<RIReperesentation>& rep = made.value();
    const std::string ownType = rep->type();
    const std::string type = formatType.empty() ? ownType : std::string(formatType);
    // The representation's orientation is always 1-8 (anything else was read as 1).
    const std::uint32_t orientation = turn.appliedTo(rep->imageOrientation());
    if (type == ownType && !turn.isNone())
        return turnedInOwnFormat(data, *rep, turn, orientation, questions);

    const Failure refused = turnRefused(TurnRefusal::Format, "not written by this turn");
    if (refusalNeedsPixels(type) && !rep->cgImage())
        return refused;
    if (isRefusedType(type, rep->colorSpaceName()))
        return refused;
    if (type == ownType) {
        if (TurnedPicture turned = turnedInPlace(data, orientation))
            return turned;
    }
    // No lossless way: encode again, at full quality, with all the metadata.
    if (TurnedPicture turned = encodedAgain(data, *rep, type, orientation))
        return turned;
    return refused;
}

} // namespace vistel
