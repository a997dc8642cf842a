/*
 * Turns an in-memory picture into the bytes of a JPEG, PNG, TIFF, WebP, GIF or BMP file; each
 * encoder returns true with the file in out, or false with a reason in error. Each first rejects
 * sizes its format or library cannot hold, then adapts what the format lacks: alpha is flattened
 * over the background for JPEG, grey is widened to RGB for WebP, and colours are reduced to an
 * indexed palette for GIF. The codec libraries write into a Bytes buffer through memory callbacks
 * or a memory destination, and their errors come back through setjmp/longjmp handlers as messages.
 * out is replaced only on success; BMP is written byte by byte without a library.
 */
#include "Platform/Imaging/ImageEncoders.h"
#include "Platform/Imaging/TIFFMemory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cmath>
#include <optional>
#include <unordered_map>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <gif_lib.h>

namespace vistel::encoders {

namespace {

// Composites unpremultiplied RGBA over an opaque background colour, giving RGB.
Bytes flattenOver(const Bitmap8& bitmap, const std::array<double, 3>& background)
{
    Bytes rgb(bitmap.width * bitmap.height * 3);
    // Background components are clamped to 0..1 and scaled, so 1.0 becomes 255 and out-of-range
    // values cannot wrap the byte.
    const int bg[3] = {int(std::lround(std::clamp(background[0], 0.0, 1.0) * 255)),
        int(std::lround(std::clamp(background[1], 0.0, 1.0) * 255)),
        int(std::lround(std::clamp(background[2], 0.0, 1.0) * 255))};
    const std::size_t count = bitmap.width * bitmap.height;
    for (std::size_t i = 0; i < count; ++i) {
        // Source pixels are four bytes with alpha last; only four-channel bitmaps are passed here.
        const std::uint8_t* p = bitmap.pixels.data() + i * 4;
        // Alpha 0 gives the background and 255 the pixel; the +127 rounds the division to nearest,
        // e.g. channel 200 at alpha 128 over 255 gives (25600 + 32385 + 127) / 255 = 227.
        const int a = p[3];
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + std::size_t(c)] = std::uint8_t((p[c] * a + bg[c] * (255 - a) + 127) / 255);
    }
    return rgb;
}

// Copies each grey byte into all three channels, for encoders that take no grey input.
Bytes expandGrey(const Bitmap8& bitmap)
{
    Bytes rgb(bitmap.width * bitmap.height * 3);
    for (std::size_t i = 0; i < bitmap.width * bitmap.height; ++i)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = bitmap.pixels[i];
    return rgb;
}

// Rejects empty pictures and any side above the format's limit; the INT_MAX default keeps sides
// cast to int valid.
bool fitsInt(const Bitmap8& bitmap, std::size_t limit = INT_MAX)
{
    return bitmap.width > 0 && bitmap.height > 0 && bitmap.width <= limit && bitmap.height <= limit;
}

// ---- JPEG ----

struct JPEGError {
    // manager must stay the first member: libjpeg hands back info->err, the address of manager,
    // and jpegErrorExit reinterprets it as the whole JPEGError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process: the message is formatted into
// JPEGError and control jumps back to the setjmp in encodeJPEG, which cleans up and returns false.
void jpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JPEGError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings and trace messages are dropped rather than printed.
void jpegSilence(j_common_ptr, int) { }

} // namespace

namespace {

// The libjpeg-turbo input colour space that reads pixels of this layout as they are.
std::optional<J_COLOR_SPACE> jpegInputSpace(const PixelRows8& rows)
{
    // red, green and blue are byte offsets of each channel within a pixel; the match picks the
    // libjpeg-turbo space with the same byte order, so rows need no copy. In the four-byte spaces
    // the remaining byte is padding: red at 1, green 2, blue 3 ignores the first byte (XRGB).
    const auto at = [&rows](int r, int g, int b) { return rows.red == r && rows.green == g && rows.blue == b; };
    switch (rows.bytesPerPixel) {
    // One byte a pixel is read as grey whatever the offsets say.
    case 1: return JCS_GRAYSCALE;
    case 3:
        if (at(0, 1, 2))
            return JCS_RGB;
        if (at(2, 1, 0))
            return JCS_EXT_BGR;
        break;
    case 4:
        if (at(0, 1, 2))
            return JCS_EXT_RGBX;
        if (at(2, 1, 0))
            return JCS_EXT_BGRX;
        if (at(1, 2, 3))
            return JCS_EXT_XRGB;
        if (at(3, 2, 1))
            return JCS_EXT_XBGR;
        break;
    default: break;
    }
    // Any other size or order, such as three bytes with green first, has no matching space and the
    // caller reports it.
    return std::nullopt;
}

} // namespace

bool encodeJPEG(const PixelRows8& rows, const Settings& settings, Bytes& out, std::string& error)
{
    // PixelRows8 is not a Bitmap8, so the size test of fitsInt is repeated here by hand.
    if (rows.width == 0 || rows.height == 0 || rows.width > JPEG_MAX_DIMENSION || rows.height > JPEG_MAX_DIMENSION) {
        error = "picture too large for JPEG";
        return false;
    }
    const std::optional<J_COLOR_SPACE> space = jpegInputSpace(rows);
    if (!space) {
        error = "pixel layout the JPEG encoder does not read";
        return false;
    }
    const bool grey = *space == JCS_GRAYSCALE;
    // Quality 0..1 becomes libjpeg's 0..100: the default 0.9 gives 90, 0.87 gives 87.
    const int quality = int(std::lround(std::clamp(settings.quality, 0.0, 1.0) * 100));

    jpeg_compress_struct info;
    JPEGError jerror;
    // The memory destination allocates buffer with malloc and sets size as compression proceeds,
    // so buffer is released with free on both the error and success paths.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&jerror.manager);
    jerror.manager.error_exit = jpegErrorExit;
    jerror.manager.emit_message = jpegSilence;
    // setjmp returns nonzero when jpegErrorExit jumps back from a failure in any later libjpeg
    // call; it is armed before jpeg_create_compress so even that call's errors land here.
    if (setjmp(jerror.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        error = jerror.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rows.width);
    info.image_height = JDIMENSION(rows.height);
    info.input_components = int(rows.bytesPerPixel);
    info.in_color_space = *space;
    // jpeg_set_defaults reads in_color_space and input_components, so both must be set before it.
    jpeg_set_defaults(&info);
    // TRUE forces baseline quantisation tables, keeping every table entry within 1..255 even at
    // very low quality.
    jpeg_set_quality(&info, quality, TRUE);
    // With luma sampled 1x1 like the chroma components, every component keeps full resolution
    // (4:4:4); below 90 the defaults subsample chroma, and grey has no chroma to subsample.
    if (quality >= 90 && !grey) {
        // Keep full colour resolution at high quality: chroma subsampling is the visible loss.
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    }
    if (settings.dpiX > 0 && settings.dpiY > 0) {
        info.write_JFIF_header = TRUE;
        // Density unit 1 means dots per inch; values are rounded and clamped to the 16-bit fields,
        // so 0.4 dpi is written as 1 and 70000 as 65535.
        info.density_unit = 1;
        info.X_density = UINT16(std::clamp(std::lround(settings.dpiX), 1L, 65535L));
        info.Y_density = UINT16(std::clamp(std::lround(settings.dpiY), 1L, 65535L));
    }
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    // libjpeg-turbo accepts the ICC profile only after jpeg_start_compress and before the first
    // scanline; it splits long profiles over several APP2 markers.
    if (!rows.iccProfile.empty())
        jpeg_write_icc_profile(&info, rows.iccProfile.data(), unsigned(rows.iccProfile.size()));
    while (info.next_scanline < info.image_height) {
        // Rows are read in place with the caller's stride; the const_cast only satisfies libjpeg's
        // non-const row type.
        JSAMPROW row = const_cast<JSAMPROW>(rows.bytes + std::size_t(info.next_scanline) * rows.bytesPerRow);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

bool encodeJPEG(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    if (!fitsInt(bitmap, JPEG_MAX_DIMENSION)) {
        error = "picture too large for JPEG";
        return false;
    }
    // JPEG has no alpha: a picture with alpha is composited over the background first.
    const Bytes flattened = bitmap.channels == 4 ? flattenOver(bitmap, settings.background) : Bytes();
    PixelRows8 rows;
    rows.width = bitmap.width;
    rows.height = bitmap.height;
    // Grey stays one byte a pixel; RGB and flattened RGBA become packed three-byte rows with
    // channels at offsets 0, 1, 2.
    rows.bytesPerPixel = bitmap.channels == 1 ? 1 : 3;
    rows.bytesPerRow = bitmap.width * rows.bytesPerPixel;
    rows.red = 0;
    rows.green = bitmap.channels == 1 ? 0 : 1;
    rows.blue = bitmap.channels == 1 ? 0 : 2;
    rows.bytes = bitmap.channels == 4 ? flattened.data() : bitmap.pixels.data();
    rows.iccProfile = bitmap.iccProfile;
    return encodeJPEG(rows, settings, out, error);
}

// ---- PNG ----

namespace {

// Shared with the libpng callbacks through the io and error pointers: out collects the written
// bytes, message holds the last error text.
struct PNGState {
    Bytes* out;
    char message[256];
};

// Appends each chunk libpng produces to the caller's buffer instead of a FILE.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PNGState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void pngFlush(png_structp) { }

// Copies libpng's message, truncated to fit, and jumps back to the setjmp in encodePNG; libpng
// does not allow an error handler to return.
void pngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PNGState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) { }

} // namespace

bool encodePNG(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    if (!fitsInt(bitmap, PNG_UINT_31_MAX)) {
        error = "picture too large for PNG";
        return false;
    }
    // Bytes collect in a local buffer so out stays untouched when encoding fails midway.
    Bytes result;
    PNGState state {&result, {}};
    const std::size_t rowBytes = bitmap.width * std::size_t(bitmap.channels);
    const int colorType = bitmap.channels == 1 ? PNG_COLOR_TYPE_GRAY
        : bitmap.channels == 3                 ? PNG_COLOR_TYPE_RGB
                                               : PNG_COLOR_TYPE_RGB_ALPHA;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // A longjmp from pngError lands in this branch; the generic text is used when no message was
    // recorded, as when info could not be created.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = state.message[0] ? state.message : "PNG encoding failed";
        return false;
    }
    png_set_write_fn(png, &state, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(bitmap.width), png_uint_32(bitmap.height), 8, colorType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs stores pixels per metre: 300 dpi / 0.0254 = 11811.02, written as 11811.
    if (settings.dpiX > 0 && settings.dpiY > 0)
        png_set_pHYs(png, info, png_uint_32(std::lround(settings.dpiX / 0.0254)),
            png_uint_32(std::lround(settings.dpiY / 0.0254)), PNG_RESOLUTION_METER);
    if (!bitmap.iccProfile.empty()) {
        // A profile libpng finds unfit is dropped (benign), not the whole picture.
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, bitmap.iccProfile.data(),
            png_uint_32(bitmap.iccProfile.size()));
    }
    png_write_info(png, info);
    // Bitmap8 rows are packed at width times channels bytes, written top to bottom.
    for (std::size_t y = 0; y < bitmap.height; ++y)
        png_write_row(png, bitmap.pixels.data() + y * rowBytes);
    // Only after png_write_end has emitted the closing chunk is result a whole file.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    out = std::move(result);
    return true;
}

// ---- TIFF ----

bool encodeTIFF(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    // Width and height go into 32-bit tags, so each side is limited to 0xFFFFFFFF.
    if (!fitsInt(bitmap, 0xFFFFFFFFu)) {
        error = "picture too large for TIFF";
        return false;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    // Only the listed codes are honoured; anything else, including 1, writes uncompressed. Both
    // Deflate codes are written as the Adobe code.
    switch (settings.tiffCompression) {
    case COMPRESSION_LZW: compression = COMPRESSION_LZW; break;
    case COMPRESSION_PACKBITS: compression = COMPRESSION_PACKBITS; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: compression = COMPRESSION_ADOBE_DEFLATE; break;
    // JPEG in TIFF: three channels as YCbCr (no alpha, no grey profile games).
    case COMPRESSION_JPEG: compression = bitmap.channels == 3 ? COMPRESSION_JPEG : COMPRESSION_ADOBE_DEFLATE; break;
    default: break;
    }

    // libtiff writes through tiffmemory into memory, whose written bytes become the file once
    // TIFFClose has run.
    tiffmemory::File memory;
    memory.writing = true;
    TIFF* tiff = tiffmemory::open(memory, "w");
    if (!tiff) {
        error = "cannot create TIFF";
        return false;
    }
    const auto width = std::uint32_t(bitmap.width);
    const auto height = std::uint32_t(bitmap.height);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, bitmap.channels);
    // Grey is min-is-black; RGB compressed as JPEG is tagged YCbCr because the codec converts it;
    // other colour pictures are RGB.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, bitmap.channels == 1       ? PHOTOMETRIC_MINISBLACK
                                            : compression == COMPRESSION_JPEG ? PHOTOMETRIC_YCBCR
                                                                             : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (bitmap.channels == 4) {
        // Unassociated alpha matches the unpremultiplied input, so readers do not divide colour by
        // alpha.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // The horizontal predictor stores each sample as a difference from its left neighbour, which
    // LZW and Deflate compress better.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_JPEG) {
        // Given RGB rows, the codec makes the YCbCr samples itself.
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, std::clamp(int(std::lround(settings.quality * 100)), 1, 100));
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Sixteen rows per strip is a whole number of the 8- or 16-row block rows JPEG compresses;
        // other compressions let libtiff choose the strip height.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(16));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    }
    if (settings.dpiX > 0 && settings.dpiY > 0) {
        // The resolution tags take a float here, and RESUNIT_INCH keeps the values as dots per
        // inch.
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(settings.dpiX));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(settings.dpiY));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!bitmap.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(bitmap.iccProfile.size()), bitmap.iccProfile.data());
    const std::size_t rowBytes = bitmap.width * std::size_t(bitmap.channels);
    Bytes row(rowBytes); // libtiff may change the buffer it is given (predictor)
    // Rows go in order from 0 to height-1, as scanline writing into contiguous strips requires.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), bitmap.pixels.data() + y * rowBytes, rowBytes);
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) {
            TIFFClose(tiff);
            error = "TIFF encoding failed";
            return false;
        }
    }
    // TIFFClose flushes the last strip and writes the directory, so memory.written is complete
    // only after it.
    TIFFClose(tiff);
    out = std::move(memory.written);
    return true;
}

// ---- WebP ----

bool encodeWebP(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    if (!fitsInt(bitmap, WEBP_MAX_DIMENSION)) {
        error = "picture too large for WebP";
        return false;
    }
    // The simple WebP calls take only RGB or RGBA, so grey is widened first; expanded must live
    // until encoding ends.
    const Bytes expanded = bitmap.channels == 1 ? expandGrey(bitmap) : Bytes();
    const std::uint8_t* pixels = bitmap.channels == 1 ? expanded.data() : bitmap.pixels.data();
    const int channels = bitmap.channels == 1 ? 3 : bitmap.channels;
    const int stride = int(bitmap.width) * channels;
    const int width = int(bitmap.width), height = int(bitmap.height);
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    // Quality 1 or above selects lossless encoding; below it quality maps to WebP's 0..100 scale,
    // e.g. 0.75 to 75.
    if (settings.quality >= 1.0) {
        size = channels == 4 ? WebPEncodeLosslessRGBA(pixels, width, height, stride, &buffer)
                             : WebPEncodeLosslessRGB(pixels, width, height, stride, &buffer);
    } else {
        const float quality = float(std::clamp(settings.quality, 0.0, 1.0) * 100);
        size = channels == 4 ? WebPEncodeRGBA(pixels, width, height, stride, quality, &buffer)
                             : WebPEncodeRGB(pixels, width, height, stride, quality, &buffer);
    }
    // The simple WebP API reports failure as size 0; the buffer libwebp allocated is released with
    // WebPFree.
    if (size == 0 || !buffer) {
        WebPFree(buffer);
        error = "WebP encoding failed";
        return false;
    }
    out.assign(buffer, buffer + size);
    WebPFree(buffer);
    return true;
}

// ---- GIF ----

namespace {

// UserData is the Bytes passed to EGifOpen; returning the full length tells giflib every byte was
// written.
int gifWrite(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

} // namespace

bool encodeGIF(const Bitmap8& bitmap, const Settings&, Bytes& out, std::string& error)
{
    if (!fitsInt(bitmap, 65535)) {
        error = "picture too large for GIF";
        return false;
    }
    const std::size_t count = bitmap.width * bitmap.height;
    const int channels = bitmap.channels;
    // Grey pixels index their one byte and return it for every channel; RGB and RGBA read channel
    // c at i times channels.
    auto rgbAt = [&](std::size_t i, int c) { return channels == 1 ? bitmap.pixels[i] : bitmap.pixels[i * std::size_t(channels) + std::size_t(c)]; };
    // Alpha below 128 counts as transparent and anything else is drawn opaque, since GIF
    // transparency is on or off.
    auto transparentAt = [&](std::size_t i) { return channels == 4 && bitmap.pixels[i * 4 + 3] < 128; };
    bool hasTransparency = false;
    for (std::size_t i = 0; i < count && !hasTransparency; ++i)
        hasTransparency = transparentAt(i);
    // With transparency one index is held back for the transparent entry, leaving 255 for colours.
    const int maxColors = hasTransparency ? 255 : 256;

    // Pictures with few colours keep them exactly; others are quantised (median cut).
    Bytes indexes(count);
    std::vector<GifColorType> palette;
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    bool fits = true;
    // Exact pass: distinct colours of opaque pixels go into the palette, keyed by 24-bit RGB, and
    // the pass stops at the first colour beyond maxColors. Transparent pixels get their index
    // later.
    for (std::size_t i = 0; i < count && fits; ++i) {
        if (transparentAt(i))
            continue;
        const std::uint32_t key = (std::uint32_t(rgbAt(i, 0)) << 16) | (std::uint32_t(rgbAt(i, 1)) << 8) | rgbAt(i, 2);
        auto it = exact.find(key);
        if (it == exact.end()) {
            if (int(palette.size()) == maxColors) {
                fits = false;
                break;
            }
            it = exact.emplace(key, std::uint8_t(palette.size())).first;
            palette.push_back({GifByteType(rgbAt(i, 0)), GifByteType(rgbAt(i, 1)), GifByteType(rgbAt(i, 2))});
        }
        indexes[i] = it->second;
    }
    // Too many colours: giflib's quantiser builds a palette of at most maxColors entries and an
    // index for every pixel, replacing the exact pass's partial indexes.
    if (!fits) {
        Bytes red(count), green(count), blue(count);
        for (std::size_t i = 0; i < count; ++i)
            red[i] = rgbAt(i, 0), green[i] = rgbAt(i, 1), blue[i] = rgbAt(i, 2);
        int size = maxColors;
        // size goes in as the wanted colour count and comes back as the count produced; the
        // 256-entry buffer holds the output and is cut to size, clamped to 1..maxColors.
        palette.assign(256, GifColorType {0, 0, 0});
        if (GifQuantizeBuffer(unsigned(bitmap.width), unsigned(bitmap.height), &size, red.data(), green.data(),
                blue.data(), indexes.data(), palette.data())
            == GIF_ERROR) {
            error = "GIF colour quantisation failed";
            return false;
        }
        palette.resize(std::size_t(std::clamp(size, 1, maxColors)));
    }
    // The transparent entry follows the colours, so its index is palette.size(): 40 colours give
    // index 40.
    const int transparentIndex = hasTransparency ? int(palette.size()) : -1;
    if (hasTransparency) {
        palette.push_back({0, 0, 0});
        for (std::size_t i = 0; i < count; ++i)
            if (transparentAt(i))
                indexes[i] = std::uint8_t(transparentIndex);
    }
    // GIF colour maps have a power-of-two size of at least 2: 41 entries round up to 64, padded
    // with black.
    int mapSize = 2;
    while (mapSize < int(palette.size()))
        mapSize *= 2;
    palette.resize(std::size_t(mapSize), GifColorType {0, 0, 0});

    Bytes result;
    int status = 0;
    GifFileType* gif = EGifOpen(&result, gifWrite, &status);
    if (!gif) {
        error = GifErrorString(status) ? GifErrorString(status) : "GIF encoding failed";
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(mapSize, palette.data());
    bool ok = map != nullptr;
    if (ok) {
        // The graphics control extension that carries transparency needs the GIF89a version;
        // without transparency the older version is written.
        EGifSetGifVersion(gif, hasTransparency);
        // Colour resolution 8 and background index 0; the global map serves the single image.
        ok = EGifPutScreenDesc(gif, int(bitmap.width), int(bitmap.height), 8, 0, map) != GIF_ERROR;
    }
    if (ok && hasTransparency) {
        GraphicsControlBlock control {};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = transparentIndex;
        GifByteType extension[4];
        // EGifGCBToExtension packs the control block into the four-byte extension body and returns
        // its length.
        const size_t length = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_ERROR;
    }
    if (ok)
        ok = EGifPutImageDesc(gif, 0, 0, int(bitmap.width), int(bitmap.height), false, nullptr) != GIF_ERROR;
    for (std::size_t y = 0; ok && y < bitmap.height; ++y)
        ok = EGifPutLine(gif, indexes.data() + y * bitmap.width, int(bitmap.width)) != GIF_ERROR;
    // error records the first failure; later steps are skipped through ok, but the map and the
    // file are still released.
    if (!ok)
        error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "GIF encoding failed";
    GifFreeMapObject(map);
    int closeError = 0;
    // EGifCloseFile writes the trailer and frees gif; its error is reported only when nothing
    // failed before.
    if (EGifCloseFile(gif, &closeError) == GIF_ERROR && ok) {
        ok = false;
        error = GifErrorString(closeError) ? GifErrorString(closeError) : "GIF encoding failed";
    }
    if (ok)
        out = std::move(result);
    return ok;
}

// ---- BMP ----

namespace {

// BMP fields are little-endian, low byte first.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

bool encodeBMP(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    const bool alpha = bitmap.channels == 4;
    const std::size_t bytesPerPixel = alpha ? 4 : 3;
    // Each row is padded to a multiple of four bytes: width 5 at 3 bytes gives 15, rounded up to
    // 16.
    const std::size_t rowBytes = (bitmap.width * bytesPerPixel + 3) & ~std::size_t(3);
    const std::size_t headerSize = alpha ? 124 : 40; // BITMAPV5HEADER carries the alpha mask
    const std::size_t offset = 14 + headerSize;
    // The file-size field is 32 bits, so rowBytes times height plus the headers must not pass
    // 0xFFFFFFFF; testing by division keeps the product from overflowing.
    if (!fitsInt(bitmap) || rowBytes > (0xFFFFFFFFu - offset) / bitmap.height) {
        error = "picture too large for BMP";
        return false;
    }
    const std::size_t imageSize = rowBytes * bitmap.height;
    Bytes result;
    result.reserve(offset + imageSize);
    result.push_back('B');
    result.push_back('M');
    // File header: signature, total size, two reserved words, then the offset of the pixel data.
    put32(result, std::uint32_t(offset + imageSize));
    put32(result, 0);
    put32(result, std::uint32_t(offset));
    // The info header begins with its own size, which tells readers whether it is the 40-byte form
    // or the 124-byte V5 form.
    put32(result, std::uint32_t(headerSize));
    put32(result, std::uint32_t(bitmap.width));
    put32(result, std::uint32_t(bitmap.height)); // positive: bottom-up rows
    put16(result, 1);
    // 32 or 24 bits a pixel; grey is written as 24-bit BGR.
    put16(result, std::uint32_t(bytesPerPixel * 8));
    put32(result, alpha ? 3 : 0); // BI_BITFIELDS : BI_RGB
    put32(result, std::uint32_t(imageSize));
    // Pixels per metre; without a dpi, 2835 is what 72 dpi gives (72 / 0.0254 = 2834.6).
    put32(result, settings.dpiX > 0 ? std::uint32_t(std::lround(settings.dpiX / 0.0254)) : 2835);
    put32(result, settings.dpiY > 0 ? std::uint32_t(std::lround(settings.dpiY / 0.0254)) : 2835);
    put32(result, 0);
    put32(result, 0);
    // V5 fields: four channel masks that place B, G, R, A in the little-endian pixel as written
    // below, then the colour space, end points and gamma left zero, intent, and an empty profile
    // offset, size and reserved word, for 124 bytes in all.
    if (alpha) {
        put32(result, 0x00FF0000); // red mask
        put32(result, 0x0000FF00);
        put32(result, 0x000000FF);
        put32(result, 0xFF000000);
        put32(result, 0x73524742); // 'sRGB'
        result.insert(result.end(), 36 + 12, 0); // end points, gamma
        put32(result, 4); // intent: perceptual
        put32(result, 0);
        put32(result, 0);
        put32(result, 0);
    }
    // Rows run bottom to top to match the positive height; y counts down from height-1 to 0
    // without wrapping the unsigned index.
    for (std::size_t y = bitmap.height; y-- > 0;) {
        const std::uint8_t* row = bitmap.pixels.data() + y * bitmap.width * std::size_t(bitmap.channels);
        std::size_t written = 0;
        for (std::size_t x = 0; x < bitmap.width; ++x) {
            const std::uint8_t* p = row + x * std::size_t(bitmap.channels);
            // Grey pixels repeat their one byte for all three channels; each pixel is stored as B,
            // G, R, then A when there is alpha.
            const std::uint8_t r = p[0], g = bitmap.channels == 1 ? p[0] : p[1], b = bitmap.channels == 1 ? p[0] : p[2];
            result.push_back(b);
            result.push_back(g);
            result.push_back(r);
            if (alpha)
                result.push_back(p[3]);
            written += bytesPerPixel;
        }
        // Zero bytes pad the row out to rowBytes.
        result.insert(result.end(), rowBytes - written, 0);
    }
    out = std::move(result);
    return true;
}

} // namespace vistel::encoders
