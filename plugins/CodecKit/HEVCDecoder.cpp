/*
 * Decodes HEVC pictures with libde265 in two ways. As a decoder plugin registered with libheif,
 * libheif pushes a picture's length-prefixed units (pushData) and then asks for the image
 * (decodeImage), which copies the decoded planes into a heif_image. Directly, decodePicture hands
 * libde265's own planes to a callback without copying them. The plugin's decoders start worker
 * threads only when a Workers object is alive on the thread that makes them, and decodePicture
 * starts none whatever that count is.
 */
#include "HEVCDecoder.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include "ImageCodec.h"

namespace vistel::codec::hevc {

namespace {

// The workers of the decoders made on this thread (Workers sets it around a decode).
thread_local int tWorkers = 0;

struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// Owns the libde265 context, so an early return from newDecoder or decodePicture frees it through
// this destructor.
struct Decoder {
    de265_decoder_context* context = nullptr;
    // Set by libheif through setStrictDecoding; when true, decodeImage refuses a picture that
    // decoded with a warning.
    bool strict = false;
    ~Decoder()
    {
        if (context)
            de265_free_decoder(context);
    }
};

heif_error succeeded() { return { heif_error_Ok, heif_suberror_Unspecified, "Success" }; }
heif_error failed(const char* why) { return { heif_error_Decoder_plugin_error, heif_suberror_Unspecified, why }; }

const char* name() { return "libde265 HEVC decoder, threaded"; }

// libheif prefers the plugin that reports the highest priority for a format; other formats get 0,
// so they are left to other plugins.
int supports(heif_compression_format format) { return format == heif_compression_HEVC ? 110 : 0; }

heif_error newDecoder(void** out)
{
    auto decoder = std::make_unique<Decoder>();
    decoder->context = de265_new_decoder();
    if (!decoder->context)
        return { heif_error_Memory_allocation_error, heif_suberror_Unspecified, "cannot make an HEVC decoder" };
    // A count of 0 or less starts no workers and decodes on the calling thread. If starting them
    // fails, the unique_ptr frees the context.
    if (tWorkers > 0 && !de265_isOK(de265_start_worker_threads(decoder->context, tWorkers)))
        return failed("cannot start the HEVC decoder's threads");
    *out = decoder.release();
    return succeeded();
}

void freeDecoder(void* decoder) { delete static_cast<Decoder*>(decoder); }

void setStrictDecoding(void* decoder, int strict) { static_cast<Decoder*>(decoder)->strict = strict != 0; }

// libheif hands the stream as NAL units, each after its length in 4 big-endian bytes.
heif_error pushData(void* decoder, const void* data, std::size_t size)
{
    auto* context = static_cast<Decoder*>(decoder)->context;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // For example, the bytes 00 00 00 05 followed by five unit bytes move `at` from 0 to 4, then
    // to 9, ending the loop for a 9-byte buffer.
    for (std::size_t at = 0; at < size;) {
        if (size - at < 4)
            return failed("an HEVC unit's length is cut short");
        const std::uint32_t length = read32(bytes + at, false);
        at += 4;
        // The INT32_MAX bound is needed because de265_push_NAL takes the unit's length as an int.
        if (length > size - at || length > std::uint32_t(INT32_MAX))
            return failed("an HEVC unit is cut short");
        if (!de265_isOK(de265_push_NAL(context, bytes + at, int(length), 0, nullptr)))
            return failed("an HEVC unit is damaged");
        at += length;
    }
    return succeeded();
}

// The picture's planes, as libde265 decoded them, in an image of libheif's.
heif_error pictureAsImage(const de265_image* picture, heif_image** out)
{
    heif_colorspace space = heif_colorspace_YCbCr;
    heif_chroma chroma = heif_chroma_420;
    switch (de265_get_chroma_format(picture)) {
    case de265_chroma_mono:
        space = heif_colorspace_monochrome;
        chroma = heif_chroma_monochrome;
        break;
    case de265_chroma_420:
        break;
    case de265_chroma_422:
        chroma = heif_chroma_422;
        break;
    case de265_chroma_444:
        chroma = heif_chroma_444;
        break;
    default:
        return failed("an HEVC picture of unknown chroma");
    }
    heif_image* made = nullptr;
    heif_error error = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0), space, chroma, &made);
    // Until release() below, every early return frees the half-built image.
    Image image(made); // released on every road but success
    if (error.code != heif_error_Ok)
        return error;
    const heif_channel channels[] = { heif_channel_Y, heif_channel_Cb, heif_channel_Cr };
    // A monochrome picture has only its Y plane.
    for (int c = 0; c < (space == heif_colorspace_monochrome ? 1 : 3); ++c) {
        const int width = de265_get_image_width(picture, c), height = de265_get_image_height(picture, c);
        const int bits = de265_get_bits_per_pixel(picture, c);
        if (width <= 0 || height <= 0 || bits <= 0 || bits > 16)
            return failed("an HEVC picture of unusable planes");
        error = heif_image_add_plane(image.get(), channels[c], width, height, bits);
        if (error.code != heif_error_Ok)
            return error;
        int fromStride = 0, toStride = 0;
        const std::uint8_t* from = de265_get_image_plane(picture, c, &fromStride);
        std::uint8_t* to = heif_image_get_plane(image.get(), channels[c], &toStride);
        // Samples deeper than 8 bits take two bytes each: a plane 100 samples wide at 10 bits
        // copies 200 bytes a row.
        const std::size_t rowBytes = std::size_t(width) * (bits > 8 ? 2 : 1);
        if (!from || !to || fromStride < 0 || toStride < 0 || std::size_t(fromStride) < rowBytes || std::size_t(toStride) < rowBytes)
            return failed("an HEVC picture of unusable planes");
        for (int y = 0; y < height; ++y)
            std::memcpy(to + std::size_t(y) * std::size_t(toStride), from + std::size_t(y) * std::size_t(fromStride), rowBytes);
    }
    *out = image.release();
    return succeeded();
}

heif_error decodeImage(void* opaque, heif_image** out)
{
    auto* decoder = static_cast<Decoder*>(opaque);
    de265_decoder_context* context = decoder->context;
    // Flushing marks the end of the stream, so libde265 puts out the last picture instead of
    // waiting for more units.
    if (!de265_isOK(de265_flush_data(context)))
        return failed("the HEVC stream is damaged");
    // One picture: decoded until it is out, or nothing more comes.
    const de265_image* picture = nullptr;
    // A decode error counts only when no picture came out of that call, so a picture decoded
    // alongside an error is still used.
    for (;;) {
        int more = 0;
        const de265_error error = de265_decode(context, &more);
        picture = de265_peek_next_picture(context);
        if (picture)
            break;
        if (!de265_isOK(error))
            return failed(de265_get_error_text(error));
        if (!more)
            return failed("the HEVC stream holds no picture");
    }
    // The picture is released before refusing it, so the context holds no picture when libheif
    // frees the decoder.
    if (decoder->strict) {
        if (const de265_error warning = de265_get_warning(context); warning != DE265_OK) {
            de265_release_next_picture(context);
            return failed(de265_get_error_text(warning));
        }
    }
    const heif_error made = pictureAsImage(picture, out);
    // The heif_image holds its own copy of the planes, so libde265's picture can go.
    de265_release_next_picture(context);
    return made;
}

// Plugin table version 3; the two null entries are the plugin's init and deinit, which it does not
// need.
const heif_decoder_plugin kPlugin {
    3, name, nullptr, nullptr, supports, newDecoder, freeDecoder, pushData, decodeImage, setStrictDecoding, "libde265-threaded",
};

} // namespace

// Only decodes that libheif starts after this call can use the plugin.
void registerDecoder() { heif_register_decoder_plugin(&kPlugin); }

// Returns "" on success, otherwise the reason. The planes passed to `use` point into libde265's
// picture and are valid only during the call.
std::string decodePicture(const std::uint8_t* units, std::size_t size, const std::function<void(const Planes&)>& use)
{
    Decoder decoder;
    decoder.context = de265_new_decoder();
    if (!decoder.context)
        return "cannot make an HEVC decoder";
    if (const heif_error pushed = pushData(&decoder, units, size); pushed.code != heif_error_Ok)
        return pushed.message;
    if (!de265_isOK(de265_flush_data(decoder.context)))
        return "the HEVC stream is damaged";
    const de265_image* picture = nullptr;
    for (;;) {
        int more = 0;
        const de265_error error = de265_decode(decoder.context, &more);
        picture = de265_peek_next_picture(decoder.context);
        if (picture)
            break;
        if (!de265_isOK(error))
            return de265_get_error_text(error);
        if (!more)
            return "the HEVC stream holds no picture";
    }
    Planes planes;
    switch (de265_get_chroma_format(picture)) {
    // HEIFGrid's planesCover accepts only 1 (4:2:0) at 8 bits; other values make the grid fall
    // back to libheif.
    case de265_chroma_mono: planes.chroma = 0; break;
    case de265_chroma_420: planes.chroma = 1; break;
    case de265_chroma_422: planes.chroma = 2; break;
    case de265_chroma_444: planes.chroma = 3; break;
    default:
        de265_release_next_picture(decoder.context);
        return "an HEVC picture of unknown chroma";
    }
    // A monochrome picture fills only plane 0; the chroma entries keep Planes' defaults.
    for (int c = 0; c < (planes.chroma == 0 ? 1 : 3); ++c) {
        planes.plane[c] = de265_get_image_plane(picture, c, &planes.stride[c]);
        planes.width[c] = de265_get_image_width(picture, c);
        planes.height[c] = de265_get_image_height(picture, c);
        planes.bits[c] = de265_get_bits_per_pixel(picture, c);
    }
    use(planes);
    de265_release_next_picture(decoder.context);
    return {};
}

// Saving the previous count lets nested Workers restore the outer one when they end.
Workers::Workers(int count) : previous_(tWorkers) { tWorkers = count; }

Workers::~Workers() { tWorkers = previous_; }

} // namespace vistel::codec::hevc
