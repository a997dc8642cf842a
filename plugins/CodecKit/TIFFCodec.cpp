/*
 * Decodes TIFF pages through libtiff, reading straight from the encoded bytes through a
 * tiffmemory::File. openData checks the byte-order header and leaves Canon CR2 and camera-RAW-like
 * files unclaimed. Otherwise it opens a handle, counts directories as pages and checks the first
 * page's size. TIFFDecoder keeps the stream and the handle; every page() or decode() call first
 * selects its directory on that shared handle, then reads a Layout of it. decode() takes plain 8-
 * or 16-bit grey, RGB or CMYK samples as they are, and sends everything else through libtiff's
 * RGBA reader, averaging thumbnails down row by row or tile by tile as the data comes.
 */
#include "TIFFCodec.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <tiffio.h>

#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/TIFFMemory.h"

namespace vistel::codec {

namespace {

// Caps pageCount: a file with more directories than this exposes only the first 4096 as pages.
constexpr tdir_t kMaxPages = 4096;

// A reduced decode holds one tile at a time (and its RGBA form), or one strip where rows cannot be
// read one by one: a file whose tiles or such strips are larger (a hostile one can make one tile
// the whole picture) is refused instead.
constexpr std::uint64_t kMaxReducedTileBytes = 64u << 20;

// The size a reduced decode averages the picture down to.
struct Reduction {
    // Zero until decode() fills it from fittedSize; decode() only makes one when the fitted size
    // differs from the page's size.
    std::uint32_t width = 0, height = 0;
};

// Shared by both readers when a tile, or its RGBA raster, exceeds kMaxReducedTileBytes.
std::string tooLargeTileFailure(std::uint32_t width, std::uint32_t height)
{
    return "tiles too large for a reduced decode: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string tooLargeStripFailure(std::uint32_t width, std::uint32_t rows)
{
    return "strips too large for a reduced decode: " + std::to_string(width) + " x " + std::to_string(rows) + " pixels";
}

// A decode's answer: the picture, partial unless `complete`.
DecodeResult pictureResult(Ref<PlatformImage> image, bool complete)
{
    // A null image becomes a failure; otherwise the partial flag is the inverse of `complete`,
    // with an empty error that decode() fills in afterwards.
    if (!image)
        return DecodeResult::failure("cannot make the picture");
    return DecodeResult { std::move(image), {}, !complete };
}

struct TIFFCloser {
    // Closing the handle is what the unique_ptr does on destruction; the tiffmemory::File it reads
    // from must outlive it.
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

TIFFHandle openTIFF(tiffmemory::File& file)
{
    // No single buffer (a strip, a tile, a tag's values) larger than the biggest picture the
    // pixel limit allows: a field claiming gigabytes fails instead of being allocated.
    return TIFFHandle(tiffmemory::open(file, "r", std::clamp<std::uint64_t>(maxImagePixels() * 8, 64u << 20, 1u << 30)));
}

std::uint16_t field16(TIFF* tif, ttag_t tag, std::uint16_t fallback)
{
    // TIFFGetFieldDefaulted supplies libtiff's own default for tags that have one; the fallback
    // covers tags with none, and stays in `v` if the call fails.
    std::uint16_t v = fallback;
    return TIFFGetFieldDefaulted(tif, tag, &v) ? v : fallback;
}

// Both values mark sensor data rather than a finished picture; looksLikeCameraRaw tests
// directories against them.
bool isRawPhotometric(std::uint16_t p) { return p == 32803 /* CFA */ || p == 34892 /* LinearRaw */; }

// Camera RAW files that are TIFF underneath: a DNG version, or sensor data in a sub-directory.
bool looksLikeCameraRaw(TIFF* tif)
{
    // Only the presence of the DNGVersion tag matters; its value is never read.
    void* dng = nullptr;
    if (TIFFGetField(tif, 50706 /* DNGVersion */, &dng))
        return true;
    // Fallback 0 matches neither raw value, so a directory without a photometric tag does not
    // count as raw.
    if (isRawPhotometric(field16(tif, TIFFTAG_PHOTOMETRIC, 0)))
        return true;
    std::uint16_t count = 0;
    toff_t* offsets = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) || count == 0 || !offsets)
        return false;
    // The offsets are copied, and at most 16 are looked at, because the array libtiff returns
    // belongs to the current directory, which each TIFFSetSubDirectory below replaces.
    std::vector<toff_t> subs(offsets, offsets + std::min<std::uint16_t>(count, 16));
    bool raw = false;
    for (toff_t off : subs) {
        if (TIFFSetSubDirectory(tif, off) && isRawPhotometric(field16(tif, TIFFTAG_PHOTOMETRIC, 0))) {
            raw = true;
            break;
        }
    }
    // The loop leaves the handle on a sub-directory; going back to directory 0 lets openData count
    // pages and read the first layout from the main chain.
    TIFFSetDirectory(tif, 0);
    return raw;
}

// One directory's tags, as readLayout finds them; the initial values follow TIFF's defaults for
// absent tags (one 1-bit sample, no compression, top-left orientation, inch units).
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 1, samples = 1, photometric = 0, planar = 1, sampleFormat = 1, inkSet = 1;
    std::uint16_t compression = 1, orientation = 1;
    std::uint16_t extraCount = 0, extraKind = 0;
    std::vector<std::uint8_t> icc;
    float xRes = 0, yRes = 0;
    std::uint16_t resUnit = 2;

    PlatformColorSpace::Model model() const
    {
        // Only these photometric values pick a special model; palette, YCbCr, separated with a
        // non-CMYK ink set and anything unknown all count as RGB, which is what the RGBA reader
        // outputs for them.
        if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
            return PlatformColorSpace::Model::Monochrome;
        if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK)
            return PlatformColorSpace::Model::CMYK;
        if (photometric == PHOTOMETRIC_CIELAB)
            return PlatformColorSpace::Model::Lab;
        return PlatformColorSpace::Model::RGB;
    }
    std::size_t colorSamples() const
    {
        // Colour samples per pixel for the model, before extra samples: 1 for grey, 4 for CMYK, 3
        // otherwise.
        switch (model()) {
        case PlatformColorSpace::Model::Monochrome:
            return 1;
        case PlatformColorSpace::Model::CMYK:
            return 4;
        default:
            return 3;
        }
    }
    // Samples that the direct reader hands on unchanged.
    bool direct() const
    {
        // Example: 8-bit contiguous RGBA has samples 4 = 3 colour + 1 extra, so it qualifies; RGB
        // with two extra samples, 4-bit grey or float data go to the RGBA reader instead.
        if (sampleFormat != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG || (bitsPerSample != 8 && bitsPerSample != 16))
            return false;
        if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_RGB
            && !(photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK))
            return false;
        return samples == colorSamples() + extraCount && extraCount <= 1;
    }
    // An extra sample of unspecified kind is treated as padding rather than alpha.
    bool hasAlpha() const { return extraCount > 0 && extraKind != EXTRASAMPLE_UNSPECIFIED; }
};

Layout readLayout(TIFF* tif)
{
    // Reads whatever directory the handle currently points at, so callers select it with
    // TIFFSetDirectory first; tags that fail to read keep the defaults.
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    l.bitsPerSample = field16(tif, TIFFTAG_BITSPERSAMPLE, 1);
    l.samples = field16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without a photometric tag, three or more samples are taken as RGB and fewer as grey.
    l.photometric = field16(tif, TIFFTAG_PHOTOMETRIC, l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    l.planar = field16(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    l.sampleFormat = field16(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    l.inkSet = field16(tif, TIFFTAG_INKSET, INKSET_CMYK);
    l.compression = field16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    l.orientation = field16(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::uint16_t* kinds = nullptr;
    // Only the first extra sample's kind is kept; a count without its kinds array is reset to zero
    // so direct() and hasAlpha() see no extra samples.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &kinds) && l.extraCount > 0 && kinds)
        l.extraKind = kinds[0];
    else
        l.extraCount = 0;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        l.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLength);
    // Resolutions stay 0 when absent, which page() takes as no DPI.
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &l.xRes);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &l.yRes);
    l.resUnit = field16(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    return l;
}

class TIFFDecoder final : public ImageDecoder {
public:
    // `tif` must be the handle opened on `stream`; `pages` comes from openData and is already
    // capped at kMaxPages.
    TIFFDecoder(EncodedData data, std::unique_ptr<tiffmemory::File> stream, TIFFHandle tif, std::size_t pages)
        : ImageDecoder(std::move(data)), stream_(std::move(stream)), tif_(std::move(tif)), pages_(pages)
    {
    }

    std::string typeIdentifier() const override { return "public.tiff"; }
    std::size_t pageCount() const override { return pages_; }

    // Returns nullopt, not a failure, for an index past the page count, an unreadable directory or
    // a size acceptableSize refuses.
    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index >= pages_ || !TIFFSetDirectory(tif_.get(), tdir_t(index)))
            return std::nullopt;
        const Layout l = readLayout(tif_.get());
        if (!acceptableSize(l.width, l.height))
            return std::nullopt;
        PageDescription d;
        d.width = l.width;
        d.height = l.height;
        d.bitsPerSample = l.bitsPerSample;
        if (l.xRes > 0 && l.yRes > 0 && (l.resUnit == RESUNIT_INCH || l.resUnit == RESUNIT_CENTIMETER)) {
            // Centimetre resolutions are turned into per-inch values: 118.11 pixels per centimetre
            // times 2.54 gives 300 dpi. Other units leave DPI unset.
            const double perInch = l.resUnit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            d.dpiWidth = l.xRes * perInch;
            d.dpiHeight = l.yRes * perInch;
        }
        d.properties = basicPageProperties(d.width, d.height, d.bitsPerSample, colorSpaceFor(l.model(), l.icc),
            l.hasAlpha(), d.dpiWidth, d.dpiHeight);
        if (l.photometric == PHOTOMETRIC_PALETTE)
            d.properties.set(kImagePropertyIsIndexed, true);
        if (l.sampleFormat == SAMPLEFORMAT_IEEEFP)
            d.properties.set(kImagePropertyIsFloat, true);
        if (index == 0)
            mergeExiv2Properties(d.properties, data_.bytes, data_.size); // exiv2 reads the first directory
        // The TIFF dictionary already filled in, by exiv2 on page 0, is read back and updated, so
        // its other entries survive while compression, photometric and orientation take this
        // directory's values.
        Value tiff = d.properties[kImagePropertyTIFFDictionary];
        tiff.set(kImagePropertyTIFFCompression, l.compression);
        tiff.set(kImagePropertyTIFFPhotometricInterpretation, l.photometric);
        tiff.set(kImagePropertyTIFFOrientation, l.orientation);
        d.properties.set(kImagePropertyTIFFDictionary, tiff);
        d.properties.set(kImagePropertyOrientation, l.orientation);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index >= pages_ || !TIFFSetDirectory(tif_.get(), tdir_t(index)))
            return DecodeResult::failure("no such page");
        const Layout l = readLayout(tif_.get());
        if (!acceptableSize(l.width, l.height))
            return DecodeResult::failure(tooLargeFailure(l.width, l.height));
        // An unbuilt compression scheme fails with libtiff's name for it when libtiff knows one,
        // else with the tag's number.
        if (!TIFFIsCODECConfigured(l.compression)) {
            const ::TIFFCodec* codec = TIFFFindCODEC(l.compression);
            return DecodeResult::failure(unsupportedCompressionFailure(codec ? codec->name : std::to_string(l.compression)));
        }
        // Clears the message that libtiff calls leave in the stream, so the checks after decoding
        // see only text from this decode.
        stream_->message[0] = 0;
        std::optional<Reduction> reduction;
        if (options.isThumbnail()) {
            Reduction fitted;
            fittedSize(l.width, l.height, options.maxPixelSize, fitted.width, fitted.height);
            // A thumbnail whose fitted size equals the page's size is decoded in full, as if no
            // thumbnail were asked for.
            if (fitted.width != l.width || fitted.height != l.height)
                reduction = fitted;
        }
        DecodeResult r = l.direct() ? decodeDirect(l, options, reduction) : decodeRGBA(l, options, reduction);
        // A partial picture with no error gets libtiff's last message or a generic one; a failure
        // whose text starts with "unreadable" (as decodeRGBA and decodeRGBARows produce) is
        // replaced by libtiff's message when there is one.
        if (r.error.empty() && r.partial)
            r.error = stream_->message[0] ? stream_->message : "damaged TIFF data";
        else if (!r.image && stream_->message[0] && r.error.rfind("unreadable", 0) == 0)
            r.error = stream_->message;
        // A reduced decode already has the fitted size; fitWithin still runs on every thumbnail
        // result, including one decoded at full size.
        if (r.image && options.isThumbnail())
            r.image = fitWithin(r.image, options.maxPixelSize);
        return r;
    }

private:
    // Samples the direct reader hands on unchanged; a reduced decode averages them down (their
    // high bytes, grey turned around where white is zero) row by row, or tile by tile.
    DecodeResult decodeDirect(const Layout& l, const DecodeOptions& options, const std::optional<Reduction>& reduction)
    {
        TIFF* tif = tif_.get();
        // direct() allows only 8 or 16 bits, so this is 1 or 2.
        const std::size_t bytesPerSample = l.bitsPerSample / 8;
        const std::size_t rowBytes = std::size_t(l.width) * l.samples * bytesPerSample;
        const bool whiteIsZero = l.photometric == PHOTOMETRIC_MINISWHITE;
        // A full decode fills `pixels` in the file's own sample layout; a reduced one allocates
        // nothing for it and uses `eightBitRow` as scratch for one row converted to 8 bits.
        std::vector<std::uint8_t> pixels(reduction ? 0 : rowBytes * l.height, 0);
        std::vector<std::uint8_t> eightBitRow(reduction ? std::size_t(l.width) * l.samples : 0);
        // Returns the samples unchanged when they are already 8-bit and need no inverting.
        // Otherwise it takes the high byte of each 16-bit sample (read in machine order) and
        // inverts the first sample of each pixel when white is zero: 0x1234 becomes 0x12 = 18, and
        // inverted 237. Alpha is never inverted.
        const auto eightBit = [&](const std::uint8_t* samples, std::size_t count) -> const std::uint8_t* {
            if (bytesPerSample == 1 && !whiteIsZero)
                return samples;
            for (std::size_t i = 0; i < count * l.samples; ++i) {
                std::uint16_t value = samples[i];
                if (bytesPerSample == 2) {
                    std::memcpy(&value, samples + 2 * i, 2);
                    value >>= 8;
                }
                eightBitRow[i] = std::uint8_t(whiteIsZero && i % l.samples == 0 ? 255 - value : value);
            }
            return eightBitRow.data();
        };
        std::optional<RowReducer> rowReducer;
        std::optional<BlockReducer> blockReducer;
        std::uint32_t rowsDone = 0;
        bool complete = true;
        // Tiled directories are read a tile at a time. Strip directories are read a scanline at a
        // time, in the else branch.
        if (TIFFIsTiled(tif)) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileSize = TIFFTileSize(tif);
            const std::size_t tileRow = std::size_t(tw) * l.samples * bytesPerSample;
            // Each tile row is `tileRow` bytes, so th such rows must fit in the tile buffer that
            // libtiff fills; otherwise the row offsets used below would run past it.
            if (tw == 0 || th == 0 || tileSize <= 0 || std::uint64_t(tileRow) * th > std::uint64_t(tileSize))
                return DecodeResult::failure("bad tile layout");
            // Only reduced decodes are refused for large tiles; a full decode already holds the
            // whole picture anyway.
            if (reduction && std::uint64_t(tileSize) > kMaxReducedTileBytes)
                return DecodeResult::failure(tooLargeTileFailure(tw, th));
            if (reduction)
                blockReducer.emplace(l.width, l.height, reduction->width, reduction->height, l.samples);
            std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
            // Cancellation is checked once per row of tiles. A failed read ends both loops through
            // `complete`.
            for (std::uint32_t y = 0; y < l.height && complete; y += th) {
                if (options.isCancelled())
                    return DecodeResult::failure("cancelled");
                for (std::uint32_t x = 0; x < l.width; x += tw) {
                    if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) {
                        complete = false;
                        break;
                    }
                    // Edge tiles are clipped to the picture: with width 1000 and 256-wide tiles
                    // the last tile starts at x = 768 and contributes 232 columns.
                    const std::uint32_t rows = std::min(th, l.height - y), columns = std::min(tw, l.width - x);
                    const std::size_t bytes = std::size_t(columns) * l.samples * bytesPerSample;
                    for (std::uint32_t ty = 0; ty < rows; ++ty) {
                        const std::uint8_t* source = tile.data() + ty * tileRow;
                        if (blockReducer)
                            blockReducer->addPixels(y + ty, x, 1, eightBit(source, columns), columns);
                        else
                            std::memcpy(pixels.data() + (y + ty) * rowBytes + std::size_t(x) * l.samples * bytesPerSample,
                                source, bytes);
                    }
                }
                // `rowsDone` advances only when every tile in the row was read, so a failure
                // partway through a tile row does not count that row.
                if (complete)
                    rowsDone = std::min(l.height, y + th);
            }
        } else {
            // The scanline size must equal the row size computed here, since full decodes read
            // each scanline straight into its place in `pixels`.
            if (TIFFScanlineSize64(tif) != rowBytes)
                return DecodeResult::failure("bad strip layout");
            std::vector<std::uint8_t> scanline(reduction ? rowBytes : 0);
            if (reduction)
                rowReducer.emplace(l.width, l.height, reduction->width, reduction->height, l.samples);
            for (std::uint32_t y = 0; y < l.height; ++y) {
                // Cancellation is checked every 64 rows, when the low six bits of y are zero.
                if ((y & 63) == 0 && options.isCancelled())
                    return DecodeResult::failure("cancelled");
                std::uint8_t* row = reduction ? scanline.data() : pixels.data() + std::size_t(y) * rowBytes;
                if (TIFFReadScanline(tif, row, y, 0) < 0) {
                    complete = false;
                    break;
                }
                rowsDone = y + 1;
                if (rowReducer)
                    rowReducer->addRow(eightBit(row, l.width));
            }
            // Called even when a read failed partway, before finish() is taken below.
            if (rowReducer)
                rowReducer->endWithZeroRows();
        }
        // A page that yields no rows at all fails outright rather than giving an empty partial
        // picture.
        if (rowsDone == 0)
            return DecodeResult::failure("no TIFF rows decoded");
        // The reduced path has already inverted the grey samples in eightBit; here `i` counts
        // samples and steps one pixel at a time. With 8-bit grey plus alpha (2 samples) it inverts
        // indices 0, 2, 4… and leaves alpha alone.
        if (whiteIsZero && !reduction) {
            // White is zero in the file: turn the grey samples (not alpha) around.
            for (std::size_t i = 0; i < pixels.size() / bytesPerSample; i += l.samples) {
                if (bytesPerSample == 1) {
                    pixels[i] = std::uint8_t(255 - pixels[i]);
                } else {
                    auto* p = reinterpret_cast<std::uint16_t*>(pixels.data()) + i;
                    *p = std::uint16_t(65535 - *p);
                }
            }
        }
        std::uint32_t info = kImageAlphaNone;
        // direct() allows at most one extra sample; associated alpha is premultiplied,
        // unassociated is straight, and an unspecified one is skipped as padding.
        if (l.extraCount == 1)
            info = l.extraKind == EXTRASAMPLE_ASSOCALPHA ? kImageAlphaPremultipliedLast
                : l.extraKind == EXTRASAMPLE_UNASSALPHA  ? kImageAlphaLast
                                                         : kImageAlphaNoneSkipLast;
        Ref<PlatformImage> image;
        if (reduction) {
            // The reduced picture is always 8 bits a sample, with the file's sample count per
            // pixel, packed with no row padding.
            image = PlatformImage::create(reduction->width, reduction->height, 8, 8 * std::size_t(l.samples),
                std::size_t(reduction->width) * l.samples, info, colorSpaceFor(l.model(), l.icc),
                rowReducer ? rowReducer->finish() : blockReducer->finish());
        } else {
            if (bytesPerSample == 2)
                info |= kImageBitmapByteOrder16Little; // libtiff hands samples over in the machine's order
            image = PlatformImage::create(l.width, l.height, l.bitsPerSample, std::size_t(l.bitsPerSample) * l.samples,
                rowBytes, info, colorSpaceFor(l.model(), l.icc), std::move(pixels));
        }
        return pictureResult(std::move(image), complete);
    }

    // Everything else through libtiff's RGBA reader (8-bit RGBA, alpha premultiplied).
    DecodeResult decodeRGBA(const Layout& l, const DecodeOptions& options, const std::optional<Reduction>& reduction)
    {
        TIFF* tif = tif_.get();
        char message[1024] = {};
        // libtiff fills `message` (sized as its API requires) when the reader cannot take this
        // layout; that text becomes the failure.
        if (!TIFFRGBAImageOK(tif, message))
            return DecodeResult::failure(message);
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        TIFFRGBAImage img {};
        if (!TIFFRGBAImageBegin(&img, tif, 0, message))
            return DecodeResult::failure(message);
        // Rows as stored: the orientation is reported in the properties and applied by the viewer.
        // The reader only flips, from the file's orientation to the one asked for, and counts
        // 5-8 as 1-4 (5 as 1, 6 as 2, 7 as 3, 8 as 4): asking for the file's own flips nothing.
        img.req_orientation = l.orientation >= 1 && l.orientation <= 8 ? l.orientation : ORIENTATION_TOPLEFT;
        // Alpha is reported as premultiplied; without alpha the fourth byte is skipped.
        const std::uint32_t info = l.hasAlpha() ? kImageAlphaPremultipliedLast : kImageAlphaNoneSkipLast;
        // The ICC profile is kept only when the file is RGB already: the reader's output is RGB,
        // so a grey, CMYK or Lab profile would not describe it.
        const auto space = colorSpaceFor(PlatformColorSpace::Model::RGB,
            l.model() == PlatformColorSpace::Model::RGB ? l.icc : std::vector<std::uint8_t> {});
        if (reduction) {
            // The reader is ended on both paths once its put routine is no longer needed.
            DecodeResult r = decodeRGBARows(img, l, options, *reduction, info, space);
            TIFFRGBAImageEnd(&img);
            return r;
        }
        // A full decode holds the whole picture as packed 32-bit values, then copies it out as R,
        // G, B, A bytes.
        std::vector<std::uint32_t> raster(std::size_t(l.width) * l.height, 0);
        const int ok = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
        TIFFRGBAImageEnd(&img);
        // A failed read gives no partial picture; the "unreadable" text lets decode() swap in
        // libtiff's own message.
        if (!ok)
            return DecodeResult::failure("unreadable TIFF data");
        std::vector<std::uint8_t> pixels(raster.size() * 4);
        for (std::size_t i = 0; i < raster.size(); ++i) {
            const std::uint32_t v = raster[i];
            pixels[4 * i] = std::uint8_t(TIFFGetR(v));
            pixels[4 * i + 1] = std::uint8_t(TIFFGetG(v));
            pixels[4 * i + 2] = std::uint8_t(TIFFGetB(v));
            pixels[4 * i + 3] = std::uint8_t(TIFFGetA(v));
        }
        // The RGBA reader associates alpha (premultiplies) and gives opaque pixels without it.
        auto image = PlatformImage::create(l.width, l.height, 8, 32, std::size_t(l.width) * 4, info, space, std::move(pixels));
        if (!image)
            return DecodeResult::failure("cannot make the picture");
        return DecodeResult { std::move(image), {}, false };
    }

    // The RGBA reader's conversion (its "put" routine) applied to one decoded row, strip or tile
    // at a time, the result averaged down as it comes. Rows are read one by one where they can
    // be (samples packed, no subsampling); subsampled YCbCr (converted in blocks of rows) and
    // separate planes are read a strip at a time, tiles a tile at a time: strips or tiles over
    // kMaxReducedTileBytes are refused.
    DecodeResult decodeRGBARows(TIFFRGBAImage& img, const Layout& l, const DecodeOptions& options,
        const Reduction& reduction, std::uint32_t info, const Ref<PlatformColorSpace>& space)
    {
        TIFF* tif = tif_.get();
        // Unpacks libtiff's packed 32-bit pixels into R, G, B, A bytes, four bytes per pixel in
        // `out`.
        const auto toBytes = [](const std::uint32_t* raster, std::size_t count, std::uint8_t* out) {
            for (std::size_t i = 0; i < count; ++i, out += 4) {
                const std::uint32_t v = raster[i];
                out[0] = std::uint8_t(TIFFGetR(v));
                out[1] = std::uint8_t(TIFFGetG(v));
                out[2] = std::uint8_t(TIFFGetB(v));
                out[3] = std::uint8_t(TIFFGetA(v));
            }
        };
        // Separate planes as the RGBA reader takes them: one colour plane stands for all three,
        // and the plane after the colours is alpha (or CMYK's black).
        const std::size_t planes = img.isContig ? 1 : img.samplesperpixel;
        const bool oneColour = img.photometric == PHOTOMETRIC_MINISWHITE || img.photometric == PHOTOMETRIC_MINISBLACK
            || img.photometric == PHOTOMETRIC_PALETTE;
        const std::size_t colourPlanes = oneColour ? 1 : 3;
        // Example: separate-plane RGB with alpha needs at least four planes, and grey with alpha
        // needs two; fewer fails before any buffer is passed to the put routine.
        if (!img.isContig && planes < colourPlanes + (img.alpha ? 1 : 0))
            return DecodeResult::failure("bad plane layout");
        std::vector<std::vector<std::uint8_t>> buffers(planes);
        // Calls the reader's put routine with skews of 0, so the raster is read as w-wide rows
        // laid end to end. For a single-colour picture plane 0 is passed as all three colour
        // planes.
        const auto put = [&](std::uint32_t* raster, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
            if (img.isContig) {
                img.put.contig(&img, raster, x, y, w, h, 0, 0, buffers[0].data());
                return;
            }
            img.put.separate(&img, raster, x, y, w, h, 0, 0, buffers[0].data(), buffers[oneColour ? 0 : 1].data(),
                buffers[oneColour ? 0 : 2].data(), img.alpha ? buffers[colourPlanes].data() : nullptr);
        };
        bool complete = true;
        std::uint32_t rowsDone = 0;
        std::vector<std::uint8_t> pixels;
        if (TIFFIsTiled(tif)) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileSize = TIFFTileSize(tif);
            if (tw == 0 || th == 0 || tileSize <= 0)
                return DecodeResult::failure("bad tile layout");
            // Both the raw tile buffers (one per plane) and the converted raster must fit the
            // limit: a 4096 x 4096 tile's raster is exactly 64 MiB and passes, while a 4096 x 4097
            // tile is refused.
            if (std::uint64_t(tileSize) * planes > kMaxReducedTileBytes || std::uint64_t(tw) * th * 4 > kMaxReducedTileBytes)
                return DecodeResult::failure(tooLargeTileFailure(tw, th));
            BlockReducer reducer(l.width, l.height, reduction.width, reduction.height, 4);
            for (auto& buffer : buffers)
                buffer.resize(static_cast<std::size_t>(tileSize));
            std::vector<std::uint32_t> raster(std::size_t(tw) * th);
            std::vector<std::uint8_t> row(std::size_t(tw) * 4);
            for (std::uint32_t y = 0; y < l.height && complete; y += th) {
                if (options.isCancelled())
                    return DecodeResult::failure("cancelled");
                // Every plane of a tile must read, or the tile and the rest of the picture are
                // dropped.
                for (std::uint32_t x = 0; x < l.width && complete; x += tw) {
                    for (std::size_t p = 0; p < planes && complete; ++p)
                        complete = TIFFReadTile(tif, buffers[p].data(), x, y, 0, std::uint16_t(p)) >= 0;
                    if (!complete)
                        break;
                    // The whole tile, tw by th, is converted, since every buffer holds a full
                    // tile; only the part inside the picture is handed to the reducer.
                    put(raster.data(), x, y, tw, th);
                    const std::uint32_t rows = std::min(th, l.height - y), columns = std::min(tw, l.width - x);
                    for (std::uint32_t ty = 0; ty < rows; ++ty) {
                        toBytes(raster.data() + std::size_t(ty) * tw, columns, row.data());
                        reducer.addPixels(y + ty, x, 1, row.data(), columns);
                    }
                }
                if (complete)
                    rowsDone = std::min(l.height, y + th);
            }
            pixels = reducer.finish();
        } else {
            RowReducer reducer(l.width, l.height, reduction.width, reduction.height, 4);
            std::vector<std::uint8_t> row(std::size_t(l.width) * 4);
            // Packed data other than YCbCr is converted one scanline at a time, with put given a
            // height of 1.
            if (img.isContig && img.photometric != PHOTOMETRIC_YCBCR) {
                const tmsize_t scanlineSize = TIFFScanlineSize(tif);
                if (scanlineSize <= 0)
                    return DecodeResult::failure("bad strip layout");
                buffers[0].resize(static_cast<std::size_t>(scanlineSize));
                std::vector<std::uint32_t> raster(l.width);
                for (std::uint32_t y = 0; y < l.height; ++y) {
                    if ((y & 63) == 0 && options.isCancelled())
                        return DecodeResult::failure("cancelled");
                    if (TIFFReadScanline(tif, buffers[0].data(), y, 0) < 0) {
                        complete = false;
                        break;
                    }
                    put(raster.data(), 0, y, l.width, 1);
                    toBytes(raster.data(), l.width, row.data());
                    reducer.addRow(row.data());
                    rowsDone = y + 1;
                }
            } else {
                // Other layouts (YCbCr, separate planes) are read a strip at a time. A missing or
                // oversized rows-per-strip value becomes the picture's height and 0 becomes 1, so
                // each strip has between 1 and `height` rows.
                std::uint32_t rowsPerStrip = l.height;
                TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, l.height);
                const tmsize_t stripSize = TIFFStripSize(tif);
                if (stripSize <= 0)
                    return DecodeResult::failure("bad strip layout");
                // As with tiles, both the raw strip buffers and the strip's RGBA raster must stay
                // within kMaxReducedTileBytes.
                if (std::uint64_t(stripSize) * planes > kMaxReducedTileBytes
                    || std::uint64_t(l.width) * rowsPerStrip * 4 > kMaxReducedTileBytes)
                    return DecodeResult::failure(tooLargeStripFailure(l.width, rowsPerStrip));
                for (auto& buffer : buffers)
                    buffer.resize(static_cast<std::size_t>(stripSize));
                std::vector<std::uint32_t> raster(std::size_t(l.width) * rowsPerStrip);
                for (std::uint32_t y = 0; y < l.height; y += rowsPerStrip) {
                    if (options.isCancelled())
                        return DecodeResult::failure("cancelled");
                    // TIFFComputeStrip finds the strip holding row y in plane p. Every plane's
                    // strip must read for the rows to be converted.
                    for (std::size_t p = 0; p < planes && complete; ++p)
                        complete = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, std::uint16_t(p)), buffers[p].data(),
                                       stripSize) >= 0;
                    if (!complete)
                        break;
                    // The last strip is clipped: with height 1000 and 64 rows per strip it starts
                    // at y = 960 and holds 40 rows.
                    const std::uint32_t rows = std::min(rowsPerStrip, l.height - y);
                    put(raster.data(), 0, y, l.width, rows);
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        toBytes(raster.data() + std::size_t(r) * l.width, l.width, row.data());
                        reducer.addRow(row.data());
                    }
                    rowsDone = y + rows;
                }
            }
            reducer.endWithZeroRows();
            pixels = reducer.finish();
        }
        // With no rows, a read that failed reports "unreadable TIFF data", which decode() may
        // replace with libtiff's message; otherwise "no TIFF rows decoded".
        if (rowsDone == 0)
            return DecodeResult::failure(complete ? "no TIFF rows decoded" : "unreadable TIFF data");
        auto image = PlatformImage::create(reduction.width, reduction.height, 8, 32, std::size_t(reduction.width) * 4,
            info, space, std::move(pixels));
        return pictureResult(std::move(image), complete);
    }

    // Declared before `tif_`, so the handle is closed before the stream it reads from is
    // destroyed; decode() and openData read libtiff's messages from its `message`.
    std::unique_ptr<tiffmemory::File> stream_;
    TIFFHandle tif_;
    std::size_t pages_;
};

} // namespace

// The list is built once, on first call, and a reference to it is returned every time.
const std::vector<CodecFormat>& TIFFCodec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "public.tiff", "TIFF image", "TIFF", "tiff,tif", "tiff", "image/tiff" },
    };
    return list;
}

std::unique_ptr<ImageDecoder> TIFFCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    // Data shorter than the 8-byte header, or not starting with a TIFF byte-order mark and version
    // 42 (classic) or 43 (BigTIFF) in that byte order, is left unclaimed without a failure
    // message.
    if (!data.bytes || data.size < 8)
        return nullptr;
    const bool little = data.bytes[0] == 'I' && data.bytes[1] == 'I' && (data.bytes[2] == 42 || data.bytes[2] == 43) && data.bytes[3] == 0;
    const bool big = data.bytes[0] == 'M' && data.bytes[1] == 'M' && data.bytes[2] == 0 && (data.bytes[3] == 42 || data.bytes[3] == 43);
    if (!little && !big)
        return nullptr;
    // Little-endian files with "CR" at bytes 8 and 9 are left unclaimed.
    if (little && data.size > 10 && data.bytes[8] == 'C' && data.bytes[9] == 'R') // Canon CR2
        return nullptr;
    // The File lives on the heap, so moving its owner into the decoder leaves the object that
    // openTIFF was given in place.
    auto stream = std::make_unique<tiffmemory::File>();
    stream->bytes = data.bytes;
    stream->size = std::size_t(data.size);
    TIFFHandle tif = openTIFF(*stream);
    const auto fail = [&](std::string why) -> std::unique_ptr<ImageDecoder> {
        failure = std::move(why);
        return nullptr;
    };
    if (!tif) {
        // The header, and in a classic TIFF the first directory's entry count, lie inside the
        // data unless the file was cut.
        const bool bigTIFF = data.bytes[2] == 43 || data.bytes[3] == 43;
        const std::uint64_t firstDirectory = bigTIFF ? 16 : read32(data.bytes + 4, little);
        if (firstDirectory > data.size || data.size - firstDirectory < (bigTIFF ? 0u : 2u))
            return fail(truncatedFailure(data.size));
        return fail(stream->message[0] ? stream->message : "unreadable TIFF header");
    }
    // TIFF-based camera RAW is left unclaimed rather than failed.
    if (looksLikeCameraRaw(tif.get()))
        return nullptr;
    std::size_t pages = std::min<tdir_t>(TIFFNumberOfDirectories(tif.get()), kMaxPages);
    // Zero directories, or a first directory that cannot be selected, fail with libtiff's message
    // when it left one.
    if (pages == 0 || !TIFFSetDirectory(tif.get(), 0))
        return fail(stream->message[0] ? stream->message : "no readable TIFF directory");
    const Layout first = readLayout(tif.get());
    // Only the first page's size is checked here; other pages are checked when page() or decode()
    // selects them.
    if (!acceptableSize(first.width, first.height))
        return fail(tooLargeFailure(first.width, first.height));
    return std::make_unique<TIFFDecoder>(std::move(data), std::move(stream), std::move(tif), pages);
}

} // namespace vistel::codec
