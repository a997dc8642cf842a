#include "RAWCodec.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include <libraw/libraw.h>

#include "JPEGCodec.h"
#include "Platform/Imaging/ExifLayout.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyExiv2.h"
#include "TIFFCodec.h"

namespace vistel::codec {

namespace {

// libraw with its tone curve maker at hand: the reduced sensor decode makes the curve libraw's
// own output would use.
class RawProcessor final : public LibRaw {
public:
    using LibRaw::LibRaw;
    using LibRaw::gamma_curve;
    using LibRaw::is_phaseone_compressed;
};

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImage = std::unique_ptr<libraw_processed_image_t, MemImageDeleter>;

// libraw's flip word as an EXIF orientation.
int orientationOfFlip(int flip)
{
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

// Formats other codecs own; libraw also reads some of them, but they are no camera RAW.
bool otherFormat(const std::uint8_t* b, std::size_t size)
{
    if (size < 12)
        return true;
    return (b[0] == 0xFF && b[1] == 0xD8) || std::memcmp(b, "\x89PNG", 4) == 0 || std::memcmp(b, "GIF8", 4) == 0
        || (b[0] == 'B' && b[1] == 'M') || (std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0);
}

// Where a preview's JPEG stream lies: the whole preview, or the one strip of the TIFF exiv2 makes
// of a JPEG-compressed preview directory. Only a stream whose header reads.
std::optional<ByteSpan> jpegStreamIn(const std::vector<std::uint8_t>& preview)
{
    const auto readable = [&preview](std::size_t offset, std::size_t size) -> std::optional<ByteSpan> {
        if (size < 4 || offset > preview.size() || size > preview.size() - offset || preview[offset] != 0xFF
            || preview[offset + 1] != 0xD8 || !readJPEGHeader(preview.data() + offset, size))
            return std::nullopt;
        return ByteSpan { offset, size };
    };
    if (auto whole = readable(0, preview.size()))
        return whole;
    const auto tiff = TiffBlock::open(preview.data(), preview.size());
    const auto directory = tiff ? tiff->firstDirectory() : std::nullopt;
    const auto entries = directory ? tiff->entries(*directory) : std::nullopt;
    if (!entries)
        return std::nullopt;
    std::optional<std::vector<std::uint32_t>> offsets, counts;
    for (const TiffBlock::Entry& e : *entries) {
        if (e.tag == 0x0111)
            offsets = tiff->values(e, 2);
        else if (e.tag == 0x0117)
            counts = tiff->values(e, 2);
    }
    if (!offsets || !counts || offsets->size() != 1 || counts->size() != 1)
        return std::nullopt;
    return readable(offsets->front(), counts->front());
}

// The orientation a JPEG stream's EXIF block gives; none without one or outside 1-8.
std::optional<std::uint32_t> exifOrientation(const std::uint8_t* bytes, std::size_t size)
{
    const MetadataBlocks blocks = findMetadataBlocks(bytes, size);
    const auto tiff = blocks.exif ? TiffBlock::open(bytes + blocks.exif->offset, blocks.exif->size) : std::nullopt;
    const auto directory = tiff ? tiff->firstDirectory() : std::nullopt;
    const auto entries = directory ? tiff->entries(*directory) : std::nullopt;
    if (!entries)
        return std::nullopt;
    for (const TiffBlock::Entry& e : *entries)
        if (e.tag == 0x0112)
            if (const auto value = tiff->firstValue(e); value && *value >= 1 && *value <= 8)
                return value;
    return std::nullopt;
}

std::unique_ptr<RawProcessor> openRaw(const EncodedData& data)
{
    auto raw = std::make_unique<RawProcessor>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    // libraw's own allocation cap, from the pixel limit: the sensor data of the largest picture
    // allowed, in 16-bit samples of up to four colours.
    raw->imgdata.params.max_raw_memory_mb = unsigned(std::clamp<std::uint64_t>(maxImagePixels() * 8 >> 20, 64, 2048));
    if (raw->open_buffer(const_cast<std::uint8_t*>(data.bytes), data.size) != LIBRAW_SUCCESS)
        return nullptr;
    return raw;
}

Ref<PlatformImage> imageFromBitmap(const libraw_processed_image_t* p)
{
    if (!p || p->type != LIBRAW_IMAGE_BITMAP || (p->colors != 3 && p->colors != 1) || (p->bits != 8 && p->bits != 16))
        return nullptr;
    const std::size_t rowBytes = std::size_t(p->width) * p->colors * (p->bits / 8);
    if (!acceptableSize(p->width, p->height) || std::uint64_t(rowBytes) * p->height > p->data_size)
        return nullptr;
    std::vector<std::uint8_t> pixels(p->data, p->data + rowBytes * p->height);
    std::uint32_t info = kImageAlphaNone;
    if (p->bits == 16)
        info |= kImageBitmapByteOrder16Little; // libraw writes samples in the machine's order
    return PlatformImage::create(p->width, p->height, p->bits, std::size_t(p->bits) * p->colors, rowBytes, info,
        p->colors == 3 ? PlatformColorSpace::createDeviceRGB() : PlatformColorSpace::createDeviceGray(), std::move(pixels));
}

// The settings every decode of the sensor picture uses.
void setHalfSizeParameters(LibRaw& raw)
{
    auto& params = raw.imgdata.params;
    params.half_size = 1;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    params.user_flip = 0; // rows as stored: the orientation travels in the properties
}

// What libraw's half-size picture of a plain Bayer sensor is made of, read from an unpacked
// file: each 2 x 2 cell of the mosaic becomes one pixel of its four samples (black level taken
// off), scaled by the white balance to the white level, the two greens averaged, turned into
// sRGB by the camera matrix, and put through a tone curve whose white point is the level that
// the brightest 1 % of the pixels reach. nullopt for files whose picture takes more than that.
struct HalfSizeRecipe {
    const std::uint16_t* raw = nullptr;
    std::size_t pitch = 0;                     // samples a raw row
    std::uint32_t top = 0, left = 0;           // the picture within the raw rows
    std::uint32_t rows = 0, columns = 0;       // the samples read: the picture, within the raw data
    std::uint32_t width = 0, height = 0;       // the picture
    int colour[2][2] = {};                     // 0 red, 1 and 3 green, 2 blue, by row and column parity
    unsigned black[4] = {};                    // by colour
    unsigned maximum = 0;                      // the white level, black taken off
    bool adjustMaximum = true;                 // lowered to the brightest sample when close to it
    float multipliers[4] = {};                 // white balance, by colour
    bool matrix = true;                        // camera colours to sRGB, else as they are
    float cameraToRGB[3][3] = {};
};

std::optional<HalfSizeRecipe> halfSizeRecipe(RawProcessor& raw)
{
    const libraw_rawdata_t& data = raw.imgdata.rawdata;
    const libraw_iparams_t& ids = data.iparams;
    const libraw_image_sizes_t& sizes = data.sizes;
    const libraw_colordata_t& colour = data.color;
    const libraw_output_params_t& params = raw.imgdata.params;
    HalfSizeRecipe r;
    // A plain mosaic of 2 x 2 cells holding the three colours, the second green told apart as 3;
    // no X-Trans, no colour-per-pixel sensor, no rotated Fuji layout, no stretched pixels.
    const unsigned filters = ids.filters;
    if (!data.raw_image || data.color3_image || data.color4_image || data.float_image || data.float3_image
        || data.float4_image || ids.colors != 3 || filters < 1000 || filters != (filters & 0xFFu) * 0x01010101u
        || data.ioparams.fuji_width || data.ioparams.zero_is_bad || sizes.pixel_aspect != 1.0 || ids.is_foveon)
        return std::nullopt;
    bool seen[4] = {};
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 2; ++col) {
            r.colour[row][col] = int(filters >> (((row << 1 & 14) | (col & 1)) << 1) & 3);
            seen[r.colour[row][col]] = true;
        }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        return std::nullopt;
    // Decoders whose data libraw corrects as it makes the picture.
    const char* decoder = raw.unpack_function_name();
    if (raw.is_phaseone_compressed() || !decoder || std::strstr(decoder, "canon_600") || std::strstr(decoder, "phase_one"))
        return std::nullopt;
    // Settings other than the defaults the decoder leaves.
    if (params.user_black >= 0 || params.user_sat > 0 || params.user_mul[0] != 0 || params.highlight != 0
        || params.no_auto_bright || params.no_auto_scale || params.threshold != 0 || params.aber[0] != 1
        || params.aber[2] != 1 || params.output_color != 1 || params.med_passes > 0 || params.exp_correc
        || params.bad_pixels || params.dark_frame || (~params.cropbox[2] && ~params.cropbox[3]) || params.bright <= 0)
        return std::nullopt;
    for (int c = 0; c < 4; ++c)
        if (params.user_cblack[c] > -1000000)
            return std::nullopt;
    if (sizes.raw_pitch < 2u * sizes.raw_width || sizes.top_margin >= sizes.raw_height || sizes.left_margin >= sizes.raw_width)
        return std::nullopt;
    r.raw = data.raw_image;
    r.pitch = sizes.raw_pitch / 2;
    r.top = sizes.top_margin;
    r.left = sizes.left_margin;
    r.width = sizes.width;
    r.height = sizes.height;
    r.rows = std::min<std::uint32_t>(sizes.height, sizes.raw_height - sizes.top_margin);
    r.columns = std::min<std::uint32_t>(sizes.width, sizes.raw_width - sizes.left_margin);
    if (r.width == 0 || r.height == 0)
        return std::nullopt;

    // Black: the common level, one per colour, and a repeated pattern that, within one cell,
    // adds to the colours (a larger one libraw takes off otherwise).
    const unsigned patternRows = colour.cblack[4], patternColumns = colour.cblack[5];
    unsigned perColour[4] = { colour.cblack[0], colour.cblack[1], colour.cblack[2], colour.cblack[3] };
    unsigned common = colour.black;
    if (patternRows >= 1 && patternRows <= 2 && patternColumns >= 1 && patternColumns <= 2) {
        for (int c = 0; c < 4; ++c)
            perColour[r.colour[c / 2][c % 2]] += colour.cblack[6 + c / 2 % patternRows * patternColumns + c % 2 % patternColumns];
    } else if (patternRows && patternColumns) {
        if (std::uint64_t(patternRows) * patternColumns > LIBRAW_CBLACK_SIZE - 6)
            return std::nullopt;
        for (unsigned i = 1; i < patternRows * patternColumns; ++i)
            if (colour.cblack[6 + i] != colour.cblack[6])
                return std::nullopt;
        common += colour.cblack[6];
    }
    const unsigned least = *std::min_element(perColour, perColour + 4);
    for (int c = 0; c < 4; ++c) {
        if (std::uint64_t(perColour[c]) + common > 0xFFFF)
            return std::nullopt;
        r.black[c] = perColour[c] + common;
    }
    if (colour.maximum <= common + least)
        return std::nullopt;
    r.maximum = colour.maximum - (common + least);
    libraw_decoder_info_t info {};
    raw.get_decoder_info(&info);
    r.adjustMaximum = !(info.decoder_flags & LIBRAW_DECODER_FIXEDMAXC);

    // The camera's white balance; without one libraw measures the picture or falls back to
    // daylight, which is its own path.
    if (!(colour.cam_mul[0] > 0.00001f && colour.cam_mul[2] > 0.00001f) || colour.as_shot_wb_applied)
        return std::nullopt;
    for (const auto& row : colour.white)
        for (const ushort w : row)
            if (w)
                return std::nullopt;
    float pre[4] = { colour.cam_mul[0], colour.cam_mul[1], colour.cam_mul[2], colour.cam_mul[3] };
    if (pre[1] == 0)
        pre[1] = 1;
    if (pre[3] == 0)
        pre[3] = pre[1];
    if (*std::min_element(pre, pre + 4) <= 0)
        return std::nullopt;
    double smallest = DBL_MAX;
    for (const float p : pre)
        smallest = std::min(smallest, double(p));
    // Relative to the smallest, so that no colour clips before the white level; 0 leaves every
    // colour as it is.
    for (int c = 0; c < 4; ++c)
        r.multipliers[c] = smallest > 0.00001 ? float(pre[c] / smallest) : 0;
    r.matrix = !data.ioparams.raw_color;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.cameraToRGB[i][j] = colour.rgb_cam[i][j];
    return r;
}

// libraw's half-size pixels of one row of cells, 3 samples each, into `out`; `planes` holds 4 x
// cellColumns samples of scratch. Loops the compiler turns into vector code.
void halfSizeRow(const HalfSizeRecipe& r, std::uint32_t cy, const float scale[4], std::uint16_t* planes, std::uint16_t* out)
{
    const std::uint32_t cellColumns = (r.width + 1) / 2;
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) {
            const int c = r.colour[y][x];
            std::uint16_t* plane = planes + std::size_t(c) * cellColumns;
            // Samples past the picture's raw data stay 0, as in libraw's picture.
            const std::uint32_t present = 2 * cy + y < r.rows && r.columns > x ? (r.columns - x + 1) / 2 : 0;
            const std::uint16_t* in = present ? r.raw + (std::size_t(2 * cy + y) + r.top) * r.pitch + r.left + x : nullptr;
            const int black = int(r.black[c]);
            const float multiplier = scale[c];
            for (std::uint32_t cx = 0; cx < present; ++cx) {
                const int v = std::max(int(in[2 * cx]) - black, 0);
                plane[cx] = std::uint16_t(int(std::min(float(v) * multiplier, 65535.0f)));
            }
            std::fill(plane + present, plane + cellColumns, std::uint16_t(0));
        }
    const std::uint16_t* red = planes;
    const std::uint16_t* green = red + cellColumns;
    const std::uint16_t* blue = green + cellColumns;
    const std::uint16_t* green2 = blue + cellColumns;
    if (!r.matrix) {
        for (std::uint32_t cx = 0; cx < cellColumns; ++cx) {
            out[3 * cx] = red[cx];
            out[3 * cx + 1] = std::uint16_t((green[cx] + green2[cx]) >> 1);
            out[3 * cx + 2] = blue[cx];
        }
        return;
    }
    const auto& m = r.cameraToRGB;
    for (std::uint32_t cx = 0; cx < cellColumns; ++cx) {
        const float camera[3] = { float(red[cx]), float((green[cx] + green2[cx]) >> 1), float(blue[cx]) };
        for (int i = 0; i < 3; ++i) {
            float sum = m[i][0] * camera[0];
            sum += m[i][1] * camera[1];
            sum += m[i][2] * camera[2];
            out[3 * cx + i] = std::uint16_t(int(std::clamp(sum, 0.0f, 65535.0f)));
        }
    }
}

// The thumbnail of a file halfSizeRecipe reads, of at most maxPixelSize: libraw's half-size
// picture of it reduced as fitWithin reduces it, made a row of cells at a time and reduced as
// it is made, never held whole. The one difference: on a picture of more than kHistogramCells
// cells, the white point comes from the histogram of evenly spread rows of cells that hold as
// many, rather than of every cell (the bright 1 % it looks for is still thousands of pixels, as
// sure a white point).
DecodeResult reducedHalfSizePicture(RawProcessor& raw, const HalfSizeRecipe& r, std::uint32_t maxPixelSize,
    const std::function<bool()>& cancelled)
{
    constexpr std::uint64_t kHistogramCells = 1 << 18;
    const auto isCancelled = [&cancelled] { return cancelled && cancelled(); };
    const libraw_output_params_t& params = raw.imgdata.params;
    const std::uint32_t cellColumns = (r.width + 1) / 2, cellRows = (r.height + 1) / 2;
    std::uint32_t width = 0, height = 0;
    fittedSizeOfReduction(cellColumns, cellRows, maxPixelSize, r.width, r.height, width, height);

    // The brightest sample, black taken off, may lower the white level.
    unsigned maximum = r.maximum;
    if (r.adjustMaximum && params.adjust_maximum_thr >= 0.00001f) {
        const float threshold = params.adjust_maximum_thr > 0.99999f ? float(LIBRAW_DEFAULT_ADJUST_MAXIMUM_THRESHOLD)
                                                                     : params.adjust_maximum_thr;
        // Eight lanes at a time, even lanes the even columns: vector code.
        std::uint16_t brightest[2][8] = {};
        for (std::uint32_t row = 0; row < r.rows; ++row) {
            const std::uint16_t* in = r.raw + (std::size_t(row) + r.top) * r.pitch + r.left;
            std::uint16_t lanes[8];
            std::copy(brightest[row & 1], brightest[row & 1] + 8, lanes);
            std::uint32_t i = 0;
            for (; i + 8 <= r.columns; i += 8)
                for (std::uint32_t k = 0; k < 8; ++k)
                    lanes[k] = std::max(lanes[k], in[i + k]);
            for (; i < r.columns; ++i)
                lanes[i & 7] = std::max(lanes[i & 7], in[i]);
            std::copy(lanes, lanes + 8, brightest[row & 1]);
        }
        unsigned dataMaximum = 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const unsigned b = r.black[r.colour[y][x]];
                for (int k = x; k < 8; k += 2)
                    if (brightest[y][k] > b)
                        dataMaximum = std::max(dataMaximum, brightest[y][k] - b);
            }
        if (dataMaximum > 0 && dataMaximum < maximum && dataMaximum > maximum * threshold)
            maximum = dataMaximum;
    }
    // The white balance, to the white level.
    float scale[4];
    for (int c = 0; c < 4; ++c)
        scale[c] = r.multipliers[c] > 0 ? float(double(r.multipliers[c]) * 65535.0 / maximum) : 1.0f;
    if (isCancelled())
        return DecodeResult::failure("cancelled");

    // The histogram of the pixels' levels.
    constexpr int kLevels = LIBRAW_HISTOGRAM_SIZE;
    std::vector<std::uint32_t> histogram(std::size_t(3) * kLevels);
    const std::uint32_t step = std::uint32_t(std::max<std::uint64_t>(1, std::uint64_t(cellColumns) * cellRows / kHistogramCells));
    std::vector<std::uint16_t> planes(std::size_t(cellColumns) * 4), cellRow(std::size_t(cellColumns) * 3);
    std::uint32_t counted = 0;
    for (std::uint32_t cy = step / 2; cy < cellRows; cy += step, ++counted) {
        halfSizeRow(r, cy, scale, planes.data(), cellRow.data());
        for (std::uint32_t i = 0; i < 3 * cellColumns; i += 3)
            for (std::uint32_t c = 0; c < 3; ++c)
                ++histogram[std::size_t(c) * kLevels + (cellRow[i + c] >> 3)];
    }

    // The white point: the level above which 1 % of the pixels lie, in the brightest colour.
    const int share = int(int(counted * cellColumns) * params.auto_bright_thr);
    int white = 0;
    for (int c = 0; c < 3; ++c) {
        int level = kLevels, total = 0;
        while (--level > 32)
            if ((total += int(histogram[std::size_t(c) * kLevels + level])) > share)
                break;
        white = std::max(white, level);
    }
    raw.gamma_curve(params.gamm[0], params.gamm[1], 2, int((white << 3) / params.bright));
    const ushort* curve = raw.imgdata.color.curve;

    RowReducer reducer(cellColumns, cellRows, width, height, 3);
    std::vector<std::uint8_t> line(std::size_t(cellColumns) * 3);
    for (std::uint32_t cy = 0; cy < cellRows; ++cy) {
        if ((cy & 63) == 0 && isCancelled())
            return DecodeResult::failure("cancelled");
        halfSizeRow(r, cy, scale, planes.data(), cellRow.data());
        for (std::size_t i = 0; i < line.size(); ++i)
            line[i] = std::uint8_t(curve[cellRow[i]] >> 8);
        reducer.addRow(line.data());
    }
    return DecodeResult { PlatformImage::create(width, height, 8, 24, reducer.rowBytes(), kImageAlphaNone,
                              PlatformColorSpace::createDeviceRGB(), reducer.finish()),
        {}, false };
}

// The reduced thumbnail of an unpacked file; nullopt when halfSizeRecipe does not read it.
std::optional<DecodeResult> reducedThumbnail(RawProcessor& raw, std::uint32_t maxPixelSize, const std::function<bool()>& cancelled)
{
    const auto recipe = halfSizeRecipe(raw);
    if (!recipe)
        return std::nullopt;
    return reducedHalfSizePicture(raw, *recipe, maxPixelSize, cancelled);
}

class RAWDecoder final : public ImageDecoder {
public:
    RAWDecoder(EncodedData data, std::unique_ptr<LibRaw> raw) : ImageDecoder(std::move(data))
    {
        const auto& d = raw->imgdata;
        width_ = d.sizes.width;
        height_ = d.sizes.height;
        orientation_ = orientationOfFlip(d.sizes.flip);
        make_ = d.idata.make;
        model_ = d.idata.model;
        iso_ = d.other.iso_speed;
        shutter_ = d.other.shutter;
        aperture_ = d.other.aperture;
        focal_ = d.other.focal_len;
    }

    std::string typeIdentifier() const override { return "public.camera-raw-image"; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index != 0)
            return std::nullopt;
        PageDescription d;
        d.width = width_;
        d.height = height_;
        d.bitsPerSample = 16;
        d.properties = basicPageProperties(width_, height_, 16, PlatformColorSpace::createDeviceRGB(), false, 0, 0);
        mergeExiv2Properties(d.properties, data_.bytes, data_.size);
        // What exiv2 could not read, libraw knows.
        Value tiff = d.properties[kImagePropertyTIFFDictionary];
        if (!tiff.contains(kImagePropertyTIFFMake) && !make_.empty())
            tiff.set(kImagePropertyTIFFMake, make_);
        if (!tiff.contains(kImagePropertyTIFFModel) && !model_.empty())
            tiff.set(kImagePropertyTIFFModel, model_);
        tiff.set(kImagePropertyTIFFOrientation, orientation_);
        d.properties.set(kImagePropertyTIFFDictionary, tiff);
        d.properties.set(kImagePropertyOrientation, orientation_);
        Value exif = d.properties[kImagePropertyExifDictionary];
        if (!exif.contains(kImagePropertyExifISOSpeedRatings) && iso_ > 0)
            exif.set(kImagePropertyExifISOSpeedRatings, Value::array({ double(iso_) }));
        if (!exif.contains(kImagePropertyExifExposureTime) && shutter_ > 0)
            exif.set(kImagePropertyExifExposureTime, double(shutter_));
        if (!exif.contains(kImagePropertyExifFNumber) && aperture_ > 0)
            exif.set(kImagePropertyExifFNumber, double(aperture_));
        if (!exif.contains(kImagePropertyExifFocalLength) && focal_ > 0)
            exif.set(kImagePropertyExifFocalLength, double(focal_));
        if (exif.isDictionary())
            d.properties.set(kImagePropertyExifDictionary, exif);
        return d;
    }

    // A thumbnail comes from the camera's preview when one reaches the size asked for (in the
    // embedded thumbnail's mode, or the size of the sensor picture's reduced decode, half size,
    // where that is smaller); else from that decode, so that a caller who asked for the embedded
    // thumbnail at a size its previews fall short of never opens the file again for that size.
    // Only a sensor picture that cannot be decoded leaves the embedded thumbnail at a smaller
    // preview.
    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        const bool embedded = options.mode == DecodeMode::EmbeddedThumbnail;
        std::uint32_t atLeast = 0;
        if (embedded || options.mode == DecodeMode::Thumbnail) {
            atLeast = embedded ? std::min(options.maxPixelSize, (std::max(width_, height_) + 1) / 2) : options.maxPixelSize;
            DecodeResult preview = decodePreview(options, atLeast);
            if (preview.image)
                return preview;
        }
        DecodeResult sensor = decodeHalfSize(options);
        if (sensor.image || !embedded || atLeast == 0 || options.isCancelled())
            return sensor;
        DecodeResult preview = decodePreview(options, 0);
        return preview.image ? preview : sensor;
    }

private:
    // The camera's preview, found by exiv2's preview reader rather than libraw's: libraw 0.20
    // writes past its buffer on some damaged previews. The smallest preview that covers the
    // requested size wins, else the largest; none when that one's longest side is below
    // `atLeast`. It comes out in the picture's stored orientation, so that the picture's
    // orientation shows it upright: a JPEG preview whose EXIF block gives an orientation of its
    // own is turned from that one.
    DecodeResult decodePreview(const DecodeOptions& options, std::uint32_t atLeast)
    {
        std::vector<std::uint8_t> preview;
        try {
            auto image = Exiv2::ImageFactory::open(data_.bytes, long(data_.size));
            if (image.get() == nullptr)
                return DecodeResult::failure("no embedded preview");
            image->readMetadata();
            Exiv2::PreviewManager manager(*image);
            const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
            if (list.empty())
                return DecodeResult::failure("no embedded preview");
            const Exiv2::PreviewProperties* chosen = &list.back();
            for (const auto& p : list) {
                if (options.maxPixelSize > 0 && std::max(p.width_, p.height_) >= options.maxPixelSize) {
                    chosen = &p;
                    break;
                }
            }
            if (std::max(chosen->width_, chosen->height_) < atLeast)
                return DecodeResult::failure("embedded preview too small");
            const Exiv2::PreviewImage image0 = manager.getPreviewImage(*chosen);
            preview.assign(image0.pData(), image0.pData() + image0.size());
        } catch (...) {
            return DecodeResult::failure("unreadable embedded preview");
        }
        if (const auto jpeg = jpegStreamIn(preview)) {
            const std::uint8_t* bytes = preview.data() + jpeg->offset;
            DecodeResult r = decodeJPEGStream(bytes, jpeg->size, options.maxPixelSize, options.cancelled);
            const std::uint32_t own = exifOrientation(bytes, jpeg->size).value_or(std::uint32_t(orientation_));
            if (r.image && own != std::uint32_t(orientation_))
                r.image = orientedImage(orientedImage(r.image, own), inverseOrientation(std::uint32_t(orientation_)));
            return r;
        }
        // Uncompressed previews come as a small TIFF.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(preview));
        auto decoder = TIFFCodec().open(EncodedData { bytes->data(), bytes->size(), bytes });
        if (!decoder)
            return DecodeResult::failure("unusable embedded preview");
        DecodeOptions full;
        full.cancelled = options.cancelled;
        DecodeResult r = decoder->decode(0, full);
        if (r.image)
            r.image = fitWithin(r.image, options.maxPixelSize);
        return r;
    }

    DecodeResult decodeHalfSize(const DecodeOptions& options)
    {
        auto raw = openRaw(data_);
        if (!raw)
            return DecodeResult::failure("unreadable RAW file");
        setHalfSizeParameters(*raw);
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        if (const int error = raw->unpack(); error != LIBRAW_SUCCESS)
            return DecodeResult::failure(libraw_strerror(error));
        // A thumbnail needs no whole half-size picture where the sensor allows.
        if ((options.mode == DecodeMode::Thumbnail || options.mode == DecodeMode::EmbeddedThumbnail) && options.maxPixelSize > 0)
            if (auto reduced = reducedThumbnail(*raw, options.maxPixelSize, options.cancelled))
                return std::move(*reduced);
        if (const int error = raw->dcraw_process(); error != LIBRAW_SUCCESS)
            return DecodeResult::failure(libraw_strerror(error));
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        int error = 0;
        MemImage out(raw->dcraw_make_mem_image(&error));
        auto image = imageFromBitmap(out.get());
        if (!image)
            return DecodeResult::failure("RAW decoding failed");
        // Half size rounds odd sides up: the thumbnail takes the shape of the full picture.
        return DecodeResult { options.isThumbnail() ? fitWithin(image, options.maxPixelSize, width_, height_) : image, {}, false };
    }

    std::uint32_t width_ = 0, height_ = 0;
    int orientation_ = 1;
    std::string make_, model_;
    float iso_ = 0, shutter_ = 0, aperture_ = 0, focal_ = 0;
};

} // namespace

std::optional<DecodeResult> reducedSensorThumbnail(const EncodedData& data, std::uint32_t maxPixelSize,
    const std::function<bool()>& cancelled)
{
    auto raw = maxPixelSize > 0 && RAWCodec().recognises(data.bytes, data.size) ? openRaw(data) : nullptr;
    if (!raw)
        return std::nullopt;
    setHalfSizeParameters(*raw);
    if (raw->unpack() != LIBRAW_SUCCESS)
        return std::nullopt;
    return reducedThumbnail(*raw, maxPixelSize, cancelled);
}

const std::vector<CodecFormat>& RAWCodec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "public.camera-raw-image", "Camera RAW image", "RAW", "", "", "" },
        { "com.adobe.raw-image", "Digital negative", "DNG", "dng", "dng", "image/x-adobe-dng" },
        { "com.canon.cr2-raw-image", "Canon RAW image", "CR2", "cr2", "cr2", "image/x-canon-cr2" },
        { "com.canon.crw-raw-image", "Canon RAW image", "CRW", "crw", "crw", "image/x-canon-crw" },
        { "com.nikon.raw-image", "Nikon RAW image", "NEF", "nef,nrw", "nef", "image/x-nikon-nef" },
        { "com.sony.arw-raw-image", "Sony RAW image", "ARW", "arw,srf,sr2", "arw", "image/x-sony-arw" },
        { "com.olympus.raw-image", "Olympus RAW image", "ORF", "orf", "orf", "image/x-olympus-orf" },
        { "com.panasonic.raw-image", "Panasonic RAW image", "RW2", "rw2,raw", "rw2", "image/x-panasonic-rw2" },
        { "com.pentax.raw-image", "Pentax RAW image", "PEF", "pef", "pef", "image/x-pentax-pef" },
        { "com.fuji.raw-image", "Fujifilm RAW image", "RAF", "raf", "raf", "image/x-fuji-raf" },
    };
    return list;
}

bool RAWCodec::recognises(const std::uint8_t* bytes, std::size_t size) const
{
    return bytes && !otherFormat(bytes, size);
}

std::unique_ptr<ImageDecoder> RAWCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    if (!recognises(data.bytes, data.size))
        return nullptr;
    auto raw = openRaw(data);
    if (!raw)
        return nullptr;
    const auto& d = raw->imgdata;
    // Only sensor data: libraw also opens plain pictures that carry no camera make.
    if (d.idata.make[0] == 0 || d.sizes.raw_width == 0)
        return nullptr;
    // The sensor area is what libraw allocates for the half-size decode.
    if (!acceptableSize(d.sizes.width, d.sizes.height) || !acceptableSize(d.sizes.raw_width, d.sizes.raw_height)) {
        failure = tooLargeFailure(d.sizes.raw_width, d.sizes.raw_height);
        return nullptr;
    }
    return std::make_unique<RAWDecoder>(std::move(data), std::move(raw));
}

} // namespace vistel::codec
