// The JPEG 2000 encoder of ImageDestination (libopenjp2), writing the JP2 file format with the
// picture's ICC profile.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <openjpeg.h>

#include "Platform/DecodeLanes.h"
#include "Platform/Imaging/ImageEncoders.h"

namespace vistel::encoders {

namespace {

struct MemoryStream {
    Bytes* out;
    std::size_t position = 0;
};

OPJ_SIZE_T writeBytes(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (stream->position + size > stream->out->size())
        stream->out->resize(stream->position + size);
    std::memcpy(stream->out->data() + stream->position, buffer, size);
    stream->position += size;
    return size;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (count < 0 && OPJ_OFF_T(stream->position) < -count)
        return -1;
    stream->position = std::size_t(OPJ_OFF_T(stream->position) + count);
    if (stream->position > stream->out->size())
        stream->out->resize(stream->position);
    return count;
}

OPJ_BOOL seekBytes(OPJ_OFF_T offset, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (offset < 0)
        return OPJ_FALSE;
    stream->position = std::size_t(offset);
    if (stream->position > stream->out->size())
        stream->out->resize(stream->position);
    return OPJ_TRUE;
}

// The side of the square tiles the picture is encoded in.
constexpr std::size_t kJPEG2000TileSide = 1024;

void collectMessage(const char* message, void* user)
{
    auto* text = static_cast<std::string*>(user);
    if (text->empty())
        *text = message;
    while (!text->empty() && text->back() == '\n')
        text->pop_back();
}

std::uint32_t readBig32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void appendBig32(Bytes& b, std::uint32_t v)
{
    b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

constexpr std::uint32_t kHeaderBox = 0x6A703268;        // "jp2h"
constexpr std::uint32_t kColourSpecification = 0x636F6C72; // "colr"

// Puts `icc` into the JP2 file libopenjp2 wrote, as its colour specification (method 2, an ICC
// profile, in place of the enumerated space): the library writes enumerated spaces only. False
// when the file has no header box to put it in.
bool putICCProfile(Bytes& file, const std::vector<std::uint8_t>& icc)
{
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        const std::size_t length = readBig32(file, at);
        if (length < 8 || length > file.size() - at)
            return false;
        if (readBig32(file, at + 4) != kHeaderBox) {
            at += length;
            continue;
        }
        Bytes inner;
        for (std::size_t box = at + 8; box + 8 <= at + length;) {
            const std::size_t boxLength = readBig32(file, box);
            if (boxLength < 8 || boxLength > at + length - box)
                return false;
            if (readBig32(file, box + 4) == kColourSpecification) {
                appendBig32(inner, std::uint32_t(8 + 3 + icc.size()));
                appendBig32(inner, kColourSpecification);
                inner.insert(inner.end(), {2, 0, 0}); // method, precedence, approximation
                inner.insert(inner.end(), icc.begin(), icc.end());
            } else {
                inner.insert(inner.end(), file.begin() + std::ptrdiff_t(box), file.begin() + std::ptrdiff_t(box + boxLength));
            }
            box += boxLength;
        }
        Bytes header;
        appendBig32(header, std::uint32_t(8 + inner.size()));
        appendBig32(header, kHeaderBox);
        header.insert(header.end(), inner.begin(), inner.end());
        file.erase(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
        file.insert(file.begin() + std::ptrdiff_t(at), header.begin(), header.end());
        return true;
    }
    return false;
}

} // namespace

double jpeg2000CompressionRatio(double quality)
{
    // Monotonic: quality 1 is lossless (no ratio), lower qualities compress more, from about
    // 2:1 just below 1 to 100:1 at 0.
    const double q = std::clamp(quality, 0.0, 1.0);
    return 1.0 + 99.0 * std::pow(1.0 - q, 1.5);
}

namespace {

// A picture as the encoder reads it: interleaved 8-bit samples, or 16-bit ones written with
// `precision` bits.
struct Samples {
    std::size_t width = 0, height = 0, channels = 0;
    unsigned precision = 8;
    const std::uint8_t* bytes = nullptr;
    const std::uint16_t* wide = nullptr;
    const std::vector<std::uint8_t>* iccProfile = nullptr;
};

bool encodeSamples(const Samples& picture, const Settings& settings, Bytes& out, std::string& error)
{
    if (picture.width == 0 || picture.height == 0 || picture.width > 0x7FFFFFFF || picture.height > 0x7FFFFFFF
        || picture.precision < 1 || picture.precision > 16) {
        error = "picture size unfit for JPEG 2000";
        return false;
    }
    const std::size_t channels = picture.channels;
    const std::size_t sampleBytes = picture.precision > 8 ? 2 : 1;
    std::vector<opj_image_cmptparm_t> parameters(channels);
    for (auto& component : parameters) {
        std::memset(&component, 0, sizeof component);
        component.dx = component.dy = 1;
        component.w = OPJ_UINT32(picture.width);
        component.h = OPJ_UINT32(picture.height);
        component.prec = picture.precision;
        component.sgnd = 0;
    }
    const OPJ_COLOR_SPACE space = channels <= 2 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB;
    // The picture is handed over tile by tile: the codec never holds the whole picture as
    // 32-bit samples (four times the pixels, twice over), only the tile it encodes.
    const auto closeImage = [](opj_image_t* image) { opj_image_destroy(image); };
    const std::unique_ptr<opj_image_t, decltype(closeImage)> image(
        opj_image_tile_create(OPJ_UINT32(channels), parameters.data(), space), closeImage);
    if (!image) {
        error = "out of memory";
        return false;
    }
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(picture.width);
    image->y1 = OPJ_UINT32(picture.height);
    if (channels == 4 || channels == 2)
        image->comps[channels - 1].alpha = 1;

    opj_cparameters_t options;
    opj_set_default_encoder_parameters(&options);
    options.tcp_numlayers = 1;
    options.cp_disto_alloc = 1;
    const bool lossless = settings.quality >= 1.0;
    options.irreversible = lossless ? 0 : 1;
    options.tcp_rates[0] = lossless ? 0.0f : float(jpeg2000CompressionRatio(settings.quality));
    options.tcp_mct = channels >= 3 ? 1 : 0;
    options.tile_size_on = OPJ_TRUE;
    options.cp_tx0 = options.cp_ty0 = 0;
    options.cp_tdx = options.cp_tdy = int(kJPEG2000TileSide);
    // Fewer resolution levels for small pictures: each level halves the smallest side.
    const auto smallest = std::min(picture.width, picture.height);
    int levels = 1;
    while (levels < 6 && (smallest >> levels) >= 1)
        ++levels;
    options.numresolution = std::max(1, std::min(options.numresolution, levels));

    std::string message;
    const auto closeCodec = [](opj_codec_t* codec) { opj_destroy_codec(codec); };
    const std::unique_ptr<opj_codec_t, decltype(closeCodec)> codec(opj_create_compress(OPJ_CODEC_JP2), closeCodec);
    opj_set_error_handler(codec.get(), collectMessage, &message);
    // Room for the whole code stream from the start: growing it would hold the old and the new
    // buffer at once, and room never written is never resident.
    Bytes result;
    result.reserve(picture.width * picture.height * channels * sampleBytes + (1 << 20));
    MemoryStream memory {&result};
    const auto closeStream = [](opj_stream_t* stream) { opj_stream_destroy(stream); };
    const std::unique_ptr<opj_stream_t, decltype(closeStream)> stream(opj_stream_default_create(OPJ_FALSE),
                                                                      closeStream);
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_write_function(stream.get(), writeBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekBytes);
    bool done = opj_setup_encoder(codec.get(), &options, image.get());
    // The code blocks of a tile compressed on the threads the picture may keep busy.
    if (const unsigned threads = pictureThreads(); done && threads > 1 && opj_has_thread_support())
        opj_codec_set_threads(codec.get(), int(std::min(threads, 64u)));
    done = done && opj_start_compress(codec.get(), image.get(), stream.get());
    // Tiles in order, each as planes of its samples (one byte each, or two in the machine's
    // order above eight bits).
    const std::size_t across = (picture.width + kJPEG2000TileSide - 1) / kJPEG2000TileSide;
    const std::size_t down = (picture.height + kJPEG2000TileSide - 1) / kJPEG2000TileSide;
    const std::uint32_t top = (1u << picture.precision) - 1;
    std::vector<OPJ_BYTE> planes;
    for (std::size_t index = 0; done && index < across * down; ++index) {
        const std::size_t left = (index % across) * kJPEG2000TileSide, topRow = (index / across) * kJPEG2000TileSide;
        const std::size_t w = std::min(kJPEG2000TileSide, picture.width - left);
        const std::size_t h = std::min(kJPEG2000TileSide, picture.height - topRow);
        planes.resize(w * h * channels * sampleBytes);
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t first = ((topRow + y) * picture.width + left) * channels;
            for (std::size_t c = 0; c < channels; ++c) {
                if (picture.wide) {
                    auto* plane = reinterpret_cast<std::uint16_t*>(planes.data()) + c * w * h + y * w;
                    for (std::size_t x = 0; x < w; ++x)
                        plane[x] = std::uint16_t((std::uint32_t(picture.wide[first + x * channels + c]) * top + 32767) / 65535);
                } else {
                    OPJ_BYTE* plane = planes.data() + c * w * h + y * w;
                    for (std::size_t x = 0; x < w; ++x)
                        plane[x] = picture.bytes[first + x * channels + c];
                }
            }
        }
        done = opj_write_tile(codec.get(), OPJ_UINT32(index), planes.data(), OPJ_UINT32(planes.size()), stream.get());
    }
    done = done && opj_end_compress(codec.get(), stream.get());
    if (!done || result.empty()) {
        error = message.empty() ? "JPEG 2000 encoding failed" : message;
        return false;
    }
    if (!picture.iccProfile->empty() && !putICCProfile(result, *picture.iccProfile)) {
        error = "no JP2 header box for the ICC profile";
        return false;
    }
    out = std::move(result);
    return true;
}

} // namespace

bool encodeJPEG2000(const Bitmap8& bitmap, const Settings& settings, Bytes& out, std::string& error)
{
    return encodeSamples({bitmap.width, bitmap.height, std::size_t(bitmap.channels), 8, bitmap.pixels.data(), nullptr,
                          &bitmap.iccProfile},
                         settings, out, error);
}

bool encodeJPEG2000(const Bitmap16& bitmap, unsigned precision, const Settings& settings, Bytes& out,
                    std::string& error)
{
    return encodeSamples({bitmap.width, bitmap.height, std::size_t(bitmap.channels), std::clamp(precision, 9u, 16u),
                          nullptr, bitmap.samples.data(), &bitmap.iccProfile},
                         settings, out, error);
}

} // namespace vistel::encoders
