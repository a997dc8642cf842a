#include "JPEG2000Codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <openjpeg.h>

#include "Boxes.h"
#include "Platform/Imaging/ImageProperties.h"
#include "YCbCr.h"

namespace vistel::codec {

// Named, so that its helpers meet no other codec's where the sources are compiled together.
namespace jpeg2000 {
namespace {

// ---- The file, read before libopenjp2 is given it.

constexpr std::uint8_t kSignatureBox[12] = { 0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A };
constexpr std::uint8_t kCodeStreamStart[4] = { 0xFF, 0x4F, 0xFF, 0x51 }; // SOC, then SIZ
constexpr std::uint32_t kCIELab = 14; // the enumerated colour space libopenjp2 does not turn into RGB

bool isBoxed(const std::uint8_t* bytes, std::size_t size)
{
    return size >= sizeof kSignatureBox && std::memcmp(bytes, kSignatureBox, sizeof kSignatureBox) == 0;
}

bool isCodeStream(const std::uint8_t* bytes, std::size_t size)
{
    return size >= sizeof kCodeStreamStart && std::memcmp(bytes, kCodeStreamStart, sizeof kCodeStreamStart) == 0;
}

struct Component {
    std::uint32_t dx = 1, dy = 1;
    std::uint32_t precision = 8;
};

// What the code stream's size marker (SIZ) says: the picture on the reference grid, its tiles and
// its components.
struct Geometry {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
    std::vector<Component> components;
    std::uint32_t paletteChannels = 0; // the channels a JP2 palette makes of one component

    std::uint32_t width() const { return x1 - x0; }
    std::uint32_t height() const { return y1 - y0; }
    std::uint64_t tiles() const
    {
        return ((std::uint64_t(x1) - tileX0 + tileWidth - 1) / tileWidth) * ((std::uint64_t(y1) - tileY0 + tileHeight - 1) / tileHeight);
    }
};

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The size along one axis of a component sampled every `step` on the grid, at `reduction`
// resolution levels below the full one, as libopenjp2 computes it.
std::uint64_t reducedSpan(std::uint32_t from, std::uint32_t to, std::uint32_t step, unsigned reduction)
{
    const std::uint64_t scale = std::uint64_t(1) << reduction;
    return ceilDiv(ceilDiv(to, step), scale) - ceilDiv(ceilDiv(from, step), scale);
}

// The code stream of the file: the file itself, or a JP2 file's contiguous code stream box; and
// what the JP2 header box says of the colours: the number of channels of its palette, and its
// first colour specification (an enumerated colour space, or an ICC profile). Empty with
// `failure` set when there is none.
struct CodeStream {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::uint32_t paletteChannels = 0;
    std::uint32_t enumeratedSpace = 0; // 0: none given
    std::vector<std::uint8_t> icc;
};

CodeStream findCodeStream(const std::uint8_t* bytes, std::size_t size, std::string& failure)
{
    if (!isBoxed(bytes, size))
        return CodeStream { bytes, size, 0, 0, {} };
    CodeStream found;
    const std::vector<Box> boxes = childBoxes(bytes, size, true);
    for (const Box& box : boxes) {
        if (box.type == fourcc("jp2h")) {
            bool specified = false;
            for (const Box& inner : childBoxes(box.payload, box.size, true)) {
                if (inner.type == fourcc("pclr") && inner.size >= 3) {
                    found.paletteChannels = inner.payload[2];
                } else if (inner.type == fourcc("colr") && inner.size >= 3 && !specified) {
                    // Method 1: an enumerated space; 2 (restricted) and 3 (any): an ICC profile.
                    specified = true;
                    const std::uint8_t method = inner.payload[0];
                    if (method == 1 && inner.size >= 7)
                        found.enumeratedSpace = read32(inner.payload + 3, false);
                    else if (method == 2 || method == 3)
                        found.icc.assign(inner.payload + 3, inner.payload + inner.size);
                }
            }
        } else if (box.type == fourcc("jp2c")) {
            found.bytes = box.payload;
            found.size = box.size;
            return found;
        }
    }
    failure = boxes.empty() || boxes.back().cutShort ? truncatedFailure(size) : "no JPEG 2000 code stream";
    return CodeStream {};
}

// Reads the size marker at the start of a code stream; false with `failure` set when it is cut
// short or says something no code stream may say.
bool readGeometry(const CodeStream& stream, std::size_t fileSize, Geometry& g, std::string& failure)
{
    const std::uint8_t* p = stream.bytes;
    if (stream.size < 6 || !isCodeStream(p, stream.size)) {
        failure = stream.size < 6 ? truncatedFailure(fileSize) : "no JPEG 2000 code stream";
        return false;
    }
    const std::size_t length = read16(p + 4, false);
    if (length < 41 || (length - 38) % 3 != 0) {
        failure = "damaged JPEG 2000 size marker";
        return false;
    }
    if (stream.size < 4 + length) {
        failure = truncatedFailure(fileSize);
        return false;
    }
    g.x1 = read32(p + 8, false);
    g.y1 = read32(p + 12, false);
    g.x0 = read32(p + 16, false);
    g.y0 = read32(p + 20, false);
    g.tileWidth = read32(p + 24, false);
    g.tileHeight = read32(p + 28, false);
    g.tileX0 = read32(p + 32, false);
    g.tileY0 = read32(p + 36, false);
    const std::size_t count = read16(p + 40, false);
    g.paletteChannels = stream.paletteChannels;
    if (count == 0 || count > 16384 || length != 38 + 3 * count || g.x1 <= g.x0 || g.y1 <= g.y0 || g.tileWidth == 0
        || g.tileHeight == 0 || g.tileX0 > g.x0 || g.tileY0 > g.y0 || std::uint64_t(g.tileX0) + g.tileWidth <= g.x0
        || std::uint64_t(g.tileY0) + g.tileHeight <= g.y0) {
        failure = "damaged JPEG 2000 size marker";
        return false;
    }
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint8_t* s = p + 42 + 3 * c;
        Component component { s[1], s[2], std::uint32_t(s[0] & 0x7F) + 1 };
        if (component.dx == 0 || component.dy == 0 || component.precision > 31) {
            failure = "damaged JPEG 2000 size marker";
            return false;
        }
        g.components.push_back(component);
    }
    return true;
}

// ---- What a decode will hold.

// What libopenjp2 keeps for every tile once it has read the main header (the tile's coding
// parameters), and for every component of every tile (the component's); measured with 2.5.
constexpr std::uint64_t kTileHeaderBytes = 9 << 10;
constexpr std::uint64_t kComponentHeaderBytes = 1 << 10;
// What a code block of the tile being decoded costs the library beside its samples, at every
// resolution level whichever are decoded (its structure, its share of its precinct's tag trees
// and of the decoded data); measured with 2.5.
constexpr std::uint64_t kCodeBlockBytes = 512;
// Left beside a reckoned decode under a data-segment limit, for what the reckoning leaves out.
constexpr std::uint64_t kRoomMargin = 32u << 20;

std::uint64_t headerBytes(const Geometry& g)
{
    return g.tiles() * (kTileHeaderBytes + g.components.size() * kComponentHeaderBytes);
}

// The bytes a decode at `reduction` levels below the full resolution holds at its peak: the
// picture in 32-bit samples (every component, and the channels a palette adds), one tile of them
// being decoded (libopenjp2 decodes a picture of one tile in place) with the code-block
// bookkeeping of its full resolution, the encoded bytes, and the result in up to five channels of
// `bytesPerSample`.
std::uint64_t decodeBytes(const Geometry& g, unsigned reduction, std::uint64_t codeBlockArea, std::size_t encodedSize,
    unsigned bytesPerSample)
{
    const std::uint64_t tileWidth = std::min(g.tileWidth, g.width()), tileHeight = std::min(g.tileHeight, g.height());
    std::uint64_t samples = 0, tileSamples = 0, fullTileSamples = 0;
    for (const Component& c : g.components) {
        samples += reducedSpan(g.x0, g.x1, c.dx, reduction) * reducedSpan(g.y0, g.y1, c.dy, reduction);
        tileSamples += (ceilDiv(ceilDiv(tileWidth, c.dx), std::uint64_t(1) << reduction) + 1)
            * (ceilDiv(ceilDiv(tileHeight, c.dy), std::uint64_t(1) << reduction) + 1);
        fullTileSamples += (ceilDiv(tileWidth, c.dx) + 1) * (ceilDiv(tileHeight, c.dy) + 1);
    }
    const std::uint64_t pixels = reducedSpan(g.x0, g.x1, g.components[0].dx, reduction)
        * reducedSpan(g.y0, g.y1, g.components[0].dy, reduction);
    samples += pixels * g.paletteChannels;
    const std::uint64_t channels = std::min<std::uint64_t>(g.components.size() + g.paletteChannels, 5);
    return samples * 4 + (g.tiles() > 1 ? tileSamples * 4 : 0)
        + fullTileSamples * kCodeBlockBytes / std::max<std::uint64_t>(codeBlockArea, 1) + encodedSize
        + pixels * channels * bytesPerSample;
}

// What a whole decode may hold at most: what a decoder process may take beyond what it holds
// (DecoderProcessPool::Limits), also where the codec runs in the program's own process.
constexpr std::uint64_t kMaxWholeDecodeBytes = 2ull << 30;

// What a decode may hold: a reduced one kMaxReducedDecodeBytes, a whole one kMaxWholeDecodeBytes;
// either no more than the room left under the process's data-segment limit.
std::uint64_t decodeBudget(bool reduced)
{
    std::uint64_t budget = reduced ? kMaxReducedDecodeBytes : kMaxWholeDecodeBytes;
    if (const auto room = dataSegmentRoom())
        budget = std::min(budget, *room > kRoomMargin ? *room - kRoomMargin : 0);
    return budget;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; }

// ---- libopenjp2 over the bytes in memory.

struct Reader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* r = static_cast<Reader*>(user);
    if (r->position >= r->size)
        return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, r->size - r->position);
    std::memcpy(buffer, r->bytes + r->position, n);
    r->position += n;
    return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user)
{
    auto* r = static_cast<Reader*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), r->position);
        r->position -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t ahead = std::min<std::size_t>(std::size_t(count), r->size - std::min(r->position, r->size));
    r->position += ahead;
    return OPJ_OFF_T(ahead);
}

OPJ_BOOL seekBytes(OPJ_OFF_T offset, void* user)
{
    auto* r = static_cast<Reader*>(user);
    if (offset < 0 || std::uint64_t(offset) > r->size)
        return OPJ_FALSE;
    r->position = std::size_t(offset);
    return OPJ_TRUE;
}

void keepFirstError(const char* message, void* user)
{
    auto* text = static_cast<std::string*>(user);
    if (!text->empty() || !message)
        return;
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
}

// One decoder of libopenjp2 over the whole file, its header read.
class Session {
public:
    // `threads`: those libopenjp2 may decode on (its code blocks and wavelet levels).
    Session(const EncodedData& data, bool boxed, unsigned threads = 1) : reader_ { data.bytes, data.size, 0 }
    {
        codec_ = opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        if (!codec_)
            return;
        opj_set_error_handler(codec_, keepFirstError, &message_);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        // A file cut short decodes what it holds (the missing data as zero), as other formats do.
        if (!opj_setup_decoder(codec_, &parameters) || !opj_decoder_set_strict_mode(codec_, OPJ_FALSE))
            return;
        if (threads > 1 && opj_has_thread_support())
            opj_codec_set_threads(codec_, int(std::min(threads, 64u)));
        // Small reads: the bytes are in memory already.
        stream_ = opj_stream_create(64 << 10, OPJ_TRUE);
        if (!stream_)
            return;
        opj_stream_set_user_data(stream_, &reader_, nullptr);
        opj_stream_set_user_data_length(stream_, reader_.size);
        opj_stream_set_read_function(stream_, readBytes);
        opj_stream_set_skip_function(stream_, skipBytes);
        opj_stream_set_seek_function(stream_, seekBytes);
        headerRead_ = opj_read_header(stream_, codec_, &image_) && image_;
    }
    ~Session()
    {
        if (image_)
            opj_image_destroy(image_);
        if (stream_)
            opj_stream_destroy(stream_);
        if (codec_)
            opj_destroy_codec(codec_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool headerRead() const { return headerRead_; }
    opj_codec_t* codec() const { return codec_; }
    const opj_image_t* image() const { return image_; }
    // The library's first error, or `otherwise`.
    std::string failure(const std::string& otherwise) const { return message_.empty() ? otherwise : message_; }

    bool decode(unsigned reduction)
    {
        if (reduction > 0 && !opj_set_decoded_resolution_factor(codec_, reduction))
            return false;
        return opj_decode(codec_, stream_, image_) && opj_end_decompress(codec_, stream_);
    }

private:
    Reader reader_;
    opj_codec_t* codec_ = nullptr;
    opj_stream_t* stream_ = nullptr;
    opj_image_t* image_ = nullptr;
    bool headerRead_ = false;
    std::string message_;
};

// ---- Decoded samples to a picture.

enum class Colour { Grey, RGB, YCC, CMYK };

struct Layout {
    Colour colour = Colour::RGB;
    std::uint32_t colourChannels = 3;
    bool alpha = false;
};

// How components are read: grey, RGB (or YCbCr: sYCC, e-sYCC, or three components of which the
// last two are subsampled), CMYK; the component after the colour ones is the alpha.
Layout layoutOf(OPJ_COLOR_SPACE space, std::uint32_t components, bool subsampledChroma)
{
    Layout l;
    if (space == OPJ_CLRSPC_CMYK && components >= 4) {
        l.colour = Colour::CMYK;
        l.colourChannels = 4;
    } else if (components >= 3) {
        l.colour = space == OPJ_CLRSPC_SYCC || space == OPJ_CLRSPC_EYCC || (space != OPJ_CLRSPC_SRGB && subsampledChroma)
            ? Colour::YCC
            : Colour::RGB;
        l.colourChannels = 3;
    } else {
        l.colour = Colour::Grey;
        l.colourChannels = 1;
    }
    l.alpha = components > l.colourChannels;
    return l;
}

// The colour space a JP2 file's enumerated one names (libopenjp2 tells it only once decoded), or
// what the library says.
OPJ_COLOR_SPACE colorSpaceOf(std::uint32_t enumerated, OPJ_COLOR_SPACE otherwise)
{
    switch (enumerated) {
    case 12:
        return OPJ_CLRSPC_CMYK;
    case 16:
        return OPJ_CLRSPC_SRGB;
    case 17:
        return OPJ_CLRSPC_GRAY;
    case 18:
        return OPJ_CLRSPC_SYCC;
    case 24:
        return OPJ_CLRSPC_EYCC;
    default:
        return otherwise;
    }
}

PlatformColorSpace::Model modelOf(Colour colour)
{
    switch (colour) {
    case Colour::Grey:
        return PlatformColorSpace::Model::Monochrome;
    case Colour::CMYK:
        return PlatformColorSpace::Model::CMYK;
    case Colour::RGB:
    case Colour::YCC:
        break;
    }
    return PlatformColorSpace::Model::RGB;
}

bool subsampledChroma(const opj_image_t& image)
{
    return image.numcomps == 3 && image.comps[0].dx == 1 && image.comps[0].dy == 1
        && (image.comps[1].dx > 1 || image.comps[1].dy > 1);
}

// One component's samples scaled to 0 ... `top`, on the picture's pixel grid.
class ComponentReader {
public:
    ComponentReader(const opj_image_comp_t& c, std::uint32_t width, std::uint32_t height, std::uint32_t top)
        : c_(c), top_(top), columns_(width)
    {
        const std::uint32_t precision = std::clamp<std::uint32_t>(c.prec, 1, 31);
        max_ = (std::uint64_t(1) << precision) - 1;
        offset_ = c.sgnd ? std::int64_t(1) << (precision - 1) : 0;
        for (std::uint32_t x = 0; x < width; ++x)
            columns_[x] = std::uint32_t(std::uint64_t(x) * c.w / width);
        height_ = height;
    }
    // The row of the component that lies on picture row y.
    const OPJ_INT32* row(std::uint32_t y) const { return c_.data + std::size_t(std::uint64_t(y) * c_.h / height_) * c_.w; }
    std::uint32_t at(const OPJ_INT32* row, std::uint32_t x) const
    {
        const std::int64_t v = std::clamp<std::int64_t>(std::int64_t(row[columns_[x]]) + offset_, 0, std::int64_t(max_));
        return max_ == top_ ? std::uint32_t(v) : std::uint32_t((std::uint64_t(v) * top_ + max_ / 2) / max_);
    }

private:
    const opj_image_comp_t& c_;
    std::uint64_t max_ = 255;
    std::int64_t offset_ = 0;
    std::uint32_t top_;
    std::uint32_t height_ = 1;
    std::vector<std::uint32_t> columns_;
};

void store(std::uint8_t* at, std::uint32_t value, bool deep)
{
    if (deep) {
        at[0] = std::uint8_t(value >> 8);
        at[1] = std::uint8_t(value);
    } else {
        at[0] = std::uint8_t(value);
    }
}

// The decoded picture as 8-bit samples, or 16-bit ones for `deep` components of more than 8 bits.
Ref<PlatformImage> pictureOf(const opj_image_t& image, bool keepDeepSamples, const std::vector<std::uint8_t>& icc,
    std::string& failure)
{
    if (image.numcomps == 0 || !image.comps) {
        failure = "no JPEG 2000 components decoded";
        return nullptr;
    }
    const Layout layout = layoutOf(image.color_space, image.numcomps, subsampledChroma(image));
    const std::uint32_t channels = layout.colourChannels + (layout.alpha ? 1 : 0);
    const std::uint32_t width = image.comps[0].w, height = image.comps[0].h;
    if (!acceptableSize(width, height)) {
        failure = tooLargeFailure(width, height);
        return nullptr;
    }
    bool deep = false;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const opj_image_comp_t& component = image.comps[c];
        if (!component.data || component.w == 0 || component.h == 0) {
            failure = "JPEG 2000 component " + std::to_string(c) + " not decoded";
            return nullptr;
        }
        deep = deep || component.prec > 8;
    }
    deep = deep && keepDeepSamples;
    const std::uint32_t top = deep ? 0xFFFF : 0xFF;
    const std::size_t sampleBytes = deep ? 2 : 1;
    const std::size_t rowBytes = std::size_t(width) * channels * sampleBytes;
    std::vector<ComponentReader> readers;
    readers.reserve(channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        readers.emplace_back(image.comps[c], width, height, top);
    std::vector<std::uint8_t> pixels(rowBytes * height);
    std::vector<const OPJ_INT32*> rows(channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t c = 0; c < channels; ++c)
            rows[c] = readers[c].row(y);
        std::uint8_t* out = pixels.data() + std::size_t(y) * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t value[5];
            for (std::uint32_t c = 0; c < channels; ++c)
                value[c] = readers[c].at(rows[c], x);
            if (layout.colour == Colour::YCC) {
                const RGBSample rgb = rgbFromYCbCr(value[0], value[1], value[2], top);
                value[0] = rgb.red;
                value[1] = rgb.green;
                value[2] = rgb.blue;
            }
            for (std::uint32_t c = 0; c < channels; ++c, out += sampleBytes)
                store(out, value[c], deep);
        }
    }
    const bool premultiplied = layout.alpha && image.comps[layout.colourChannels].alpha == 2;
    const std::uint32_t info = !layout.alpha ? kImageAlphaNone : premultiplied ? kImageAlphaPremultipliedLast : kImageAlphaLast;
    auto picture = PlatformImage::create(width, height, 8 * sampleBytes, 8 * sampleBytes * channels, rowBytes, info,
        colorSpaceFor(modelOf(layout.colour), icc), std::move(pixels));
    if (!picture)
        failure = "cannot make the picture";
    return picture;
}

// ---- The decoder.

struct Header {
    Geometry geometry;
    bool boxed = false;
    bool complete = false;          // the code stream ends with its end marker
    unsigned reductions = 0;        // resolution levels below the full one every component has
    std::uint64_t codeBlockArea = 4096;
    OPJ_COLOR_SPACE colorSpace = OPJ_CLRSPC_UNSPECIFIED;
    std::vector<std::uint8_t> icc;
};

class JPEG2000Decoder final : public ImageDecoder {
public:
    JPEG2000Decoder(EncodedData data, Header header) : ImageDecoder(std::move(data)), header_(std::move(header)) { }

    std::string typeIdentifier() const override { return "public.jpeg-2000"; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index != 0)
            return std::nullopt;
        const Geometry& g = header_.geometry;
        const std::uint32_t components = std::uint32_t(g.components.size()) + (g.paletteChannels ? g.paletteChannels - 1 : 0);
        const bool subsampled = g.components.size() == 3 && g.components[0].dx == 1 && g.components[0].dy == 1
            && (g.components[1].dx > 1 || g.components[1].dy > 1);
        const Layout layout = layoutOf(header_.colorSpace, components, subsampled);
        PageDescription d;
        d.width = g.width();
        d.height = g.height();
        d.bitsPerSample = g.paletteChannels ? 8 : g.components[0].precision;
        d.properties = basicPageProperties(d.width, d.height, d.bitsPerSample, colorSpaceFor(modelOf(layout.colour), header_.icc),
            layout.alpha, 0, 0);
        // exiv2 reads the metadata boxes of JP2 files; a bare code stream has none.
        if (header_.boxed)
            mergeExiv2Properties(d.properties, data_.bytes, data_.size);
        resolutionFromTIFF(d);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        const Geometry& g = header_.geometry;
        const bool reduced = options.isThumbnail() && options.maxPixelSize > 0;
        const unsigned reduction = reduced ? reductionFor(options.maxPixelSize) : 0;
        const bool deep = !options.isThumbnail()
            && std::any_of(g.components.begin(), g.components.end(), [](const Component& c) { return c.precision > 8; });
        const std::uint64_t needed = decodeBytes(g, reduction, header_.codeBlockArea, data_.size, deep ? 2 : 1);
        const std::uint64_t budget = decodeBudget(reduced);
        if (needed > budget)
            return DecodeResult::failure(std::string(reduced ? "too large for a reduced decode: " : "too large to decode: ")
                + std::to_string(g.width()) + " x " + std::to_string(g.height()) + " pixels in "
                + std::to_string(g.components.size()) + " components need about " + mebibytes(needed) + ", over the "
                + mebibytes(budget) + " allowed");
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        Session session(data_, header_.boxed, options.threads);
        if (!session.headerRead())
            return DecodeResult::failure(session.failure("unreadable JPEG 2000 header"));
        if (!session.decode(reduction))
            return DecodeResult::failure(header_.complete ? session.failure("JPEG 2000 decoding failed") : truncatedFailure(data_.size));
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        std::string failure;
        Ref<PlatformImage> picture = pictureOf(*session.image(), !options.isThumbnail(), header_.icc, failure);
        if (!picture)
            return DecodeResult::failure(failure);
        if (reduced)
            picture = fitWithin(picture, options.maxPixelSize, g.width(), g.height());
        DecodeResult result { picture, {}, false };
        if (!header_.complete) {
            result.partial = true;
            result.error = truncatedFailure(data_.size);
        }
        return result;
    }

private:
    // The most resolution levels that may be left out while the picture's longer side stays at
    // least `maxPixelSize`.
    unsigned reductionFor(std::uint32_t maxPixelSize) const
    {
        const std::uint64_t longest = std::max(header_.geometry.width(), header_.geometry.height());
        unsigned reduction = 0;
        while (reduction < header_.reductions && ceilDiv(longest, std::uint64_t(1) << (reduction + 1)) >= maxPixelSize)
            ++reduction;
        return reduction;
    }

    Header header_;
};

// Whether the code stream ends with its end marker (EOC); a JP2 file may have boxes after it.
bool endsWhole(const CodeStream& stream)
{
    return stream.size >= 2 && stream.bytes[stream.size - 2] == 0xFF && stream.bytes[stream.size - 1] == 0xD9;
}

} // namespace

// A decoder for the bytes of a JP2 file or code stream; null with `failure` set when they cannot be
// decoded.
std::unique_ptr<ImageDecoder> openFile(EncodedData data, std::string& failure)
{
    Header header;
    header.boxed = isBoxed(data.bytes, data.size);
    const CodeStream stream = findCodeStream(data.bytes, data.size, failure);
    if (!stream.bytes || !readGeometry(stream, data.size, header.geometry, failure))
        return nullptr;
    if (stream.enumeratedSpace == kCIELab) {
        failure = "unsupported colour space: CIELab";
        return nullptr;
    }
    const Geometry& g = header.geometry;
    if (!acceptableSize(g.width(), g.height())) {
        failure = tooLargeFailure(g.width(), g.height());
        return nullptr;
    }
    // libopenjp2 sets up every tile's coding parameters while it reads the main header.
    if (const std::uint64_t bytes = headerBytes(g), budget = decodeBudget(true); bytes > budget) {
        failure = "too many tiles: " + std::to_string(g.tiles()) + " tiles of " + std::to_string(g.components.size())
            + " components need about " + mebibytes(bytes) + " before decoding, over the " + mebibytes(budget) + " allowed";
        return nullptr;
    }
    header.complete = endsWhole(stream);
    Session session(data, header.boxed);
    if (!session.headerRead()) {
        failure = header.complete ? session.failure("unreadable JPEG 2000 header") : truncatedFailure(data.size);
        return nullptr;
    }
    header.colorSpace = colorSpaceOf(stream.enumeratedSpace, session.image()->color_space);
    header.icc = stream.icc;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(session.codec())) {
        header.reductions = 32;
        for (std::uint32_t c = 0; c < info->nbcomps && info->m_default_tile_info.tccp_info; ++c) {
            const opj_tccp_info_t& component = info->m_default_tile_info.tccp_info[c];
            header.reductions = std::min<unsigned>(header.reductions, component.numresolutions > 0 ? component.numresolutions - 1 : 0);
            header.codeBlockArea = std::min<std::uint64_t>(header.codeBlockArea, std::uint64_t(1) << std::min(component.cblkw + component.cblkh, 20u));
        }
        if (header.reductions == 32)
            header.reductions = 0;
        opj_destroy_cstr_info(&info);
    }
    return std::make_unique<JPEG2000Decoder>(std::move(data), std::move(header));
}

} // namespace jpeg2000

const std::vector<CodecFormat>& JPEG2000Codec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "public.jpeg-2000", "JPEG 2000 image", "JPEG 2000", "jp2,jpf,jpx,j2k,j2c", "jp2", "image/jp2" },
    };
    return list;
}

bool JPEG2000Codec::recognises(const std::uint8_t* bytes, std::size_t size) const
{
    return bytes && (jpeg2000::isBoxed(bytes, size) || jpeg2000::isCodeStream(bytes, size));
}

std::unique_ptr<ImageDecoder> JPEG2000Codec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    if (!recognises(data.bytes, data.size))
        return nullptr;
    return jpeg2000::openFile(std::move(data), failure);
}

} // namespace vistel::codec
