/*
 * Decodes WebP files through libwebp's demuxer. openData checks the RIFF/WEBP signature and parses
 * the container, accepting a partial parse once the headers are whole. It rejects canvases that
 * are too large and files with no frames, then hands the demuxer and the encoded bytes to a
 * WebPDecoder. The decoder reads the ICC profile, canvas size and alpha flag once, when it is
 * built, and always reports a single page. decode() renders only the first frame, either as the
 * whole picture or placed on a transparent canvas. Thumbnails are scaled inside libwebp or
 * block-reduced, and data that is cut short gives a partial image filled with grey.
 */
#include "WebPCodec.h"

#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Platform/Imaging/ImageProperties.h"

namespace vistel::codec {

namespace {


// Lets unique_ptr release the demuxer through WebPDemuxDelete, whether the parse was full or
// partial.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

class WebPDecoder final : public ImageDecoder {
public:
    WebPDecoder(EncodedData data, std::unique_ptr<WebPDemuxer, DemuxDeleter> demux)
        : ImageDecoder(std::move(data)), demux_(std::move(demux))
    {
        WebPChunkIterator chunk;
        // libwebp numbers chunks from 1, so only the first ICCP chunk is kept. Without one, icc_
        // stays empty.
        if (WebPDemuxGetChunk(demux_.get(), "ICCP", 1, &chunk)) {
            icc_.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        width_ = WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH);
        height_ = WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT);
        frames_ = WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT);
        const std::uint32_t flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
        // The flag comes from the container's header flags, so it reflects what the file declares
        // and not what the pixels hold.
        alpha_ = (flags & ALPHA_FLAG) != 0;
    }

    std::string typeIdentifier() const override { return "org.webmproject.webp"; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        // Animated files still expose only page 0, which is their first frame.
        if (index != 0)
            return std::nullopt;
        PageDescription d;
        d.width = width_;
        d.height = height_;
        d.bitsPerSample = 8;
        d.properties = basicPageProperties(width_, height_, 8, colorSpaceFor(PlatformColorSpace::Model::RGB, icc_), alpha_, 0, 0);
        mergeExiv2Properties(d.properties, data_.bytes, data_.size);
        resolutionFromTIFF(d);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        WebPIterator frame;
        // Frame numbers in the demux API start at 1, so this asks for the first frame.
        if (!WebPDemuxGetFrame(demux_.get(), 1, &frame))
            return DecodeResult::failure("no WebP frame");
        const std::uint8_t* bytes = frame.fragment.bytes;
        const std::size_t size = frame.fragment.size;
        const bool complete = frame.complete != 0;
        const int frameWidth = frame.width, frameHeight = frame.height;
        const int offsetX = frame.x_offset, offsetY = frame.y_offset;
        // The needed fields are copied out before the iterator is released. bytes points into the
        // file's data, not into the iterator.
        WebPDemuxReleaseIterator(&frame);

        WebPDecoderConfig config;
        // WebPGetFeatures reads width, height, has_alpha and format from the frame's bitstream
        // header without decoding any pixels.
        if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(bytes, size, &config.input) != VP8_STATUS_OK)
            return DecodeResult::failure("unreadable WebP frame");
        if (!acceptableSize(std::uint32_t(config.input.width), std::uint32_t(config.input.height)))
            return DecodeResult::failure(tooLargeFailure(std::uint32_t(config.input.width), std::uint32_t(config.input.height)));
        // A frame that covers the whole canvas is the picture; a smaller first frame of an
        // animation is placed on a transparent canvas.
        const bool wholeCanvas = offsetX == 0 && offsetY == 0 && std::uint32_t(frameWidth) == width_ && std::uint32_t(frameHeight) == height_;
        if (options.isThumbnail()) {
            // libwebp holds a lossless picture whole (4 bytes a pixel) and a lossy one's alpha
            // plane (1), whatever the size asked for; a frame on a larger canvas is decoded whole
            // too. A reduced decode that would hold more than kMaxReducedDecodeBytes is refused.
            const std::uint64_t pixels = std::uint64_t(config.input.width) * std::uint64_t(config.input.height);
            // In libwebp's features, format 2 means lossless. For example, a 4000 x 3000 lossless
            // frame on a larger canvas costs 12,000,000 x (4 + 4) = 96,000,000 bytes, and that
            // total is compared with the limit. A lossy frame with no alpha that covers the canvas
            // costs 0, so it is never refused.
            const std::uint64_t perPixel = (config.input.format == 2 ? 4 : config.input.has_alpha ? 1 : 0) + (wholeCanvas ? 0 : 4);
            if (pixels * perPixel > kMaxReducedDecodeBytes)
                return DecodeResult::failure("too large for a reduced decode: " + std::to_string(config.input.width) + " x "
                    + std::to_string(config.input.height) + " pixels held whole by the WebP decoder");
        }
        std::uint32_t outW = width_, outH = height_;
        // libwebp scales during decoding only when the frame is the whole canvas. An offset frame
        // is decoded at full size and reduced further down.
        if (options.isThumbnail() && wholeCanvas) {
            fittedSize(width_, height_, options.maxPixelSize, outW, outH);
            if (outW != width_ || outH != height_) {
                config.options.use_scaling = 1;
                config.options.scaled_width = int(outW);
                config.options.scaled_height = int(outH);
            }
        }
        // An offset frame always gets RGBA so that the canvas it does not cover can stay
        // transparent.
        const bool alpha = config.input.has_alpha || !wholeCanvas;
        config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
        const std::size_t channels = alpha ? 4 : 3;
        // A file cut short (a download or copy that stopped) gives the rows its data holds, the
        // rest grey, as the other decoders do.
        int decodedRows = 0;
        if (complete) {
            if (WebPDecode(bytes, size, &config) != VP8_STATUS_OK) {
                WebPFreeDecBuffer(&config.output);
                return DecodeResult::failure("WebP decoding failed");
            }
            decodedRows = config.output.height;
        } else {
            // The incremental decoder writes as many rows as the bytes allow.
            // WEBP_STATUS_SUSPENDED only means the data ran out, which is expected for a frame
            // marked incomplete.
            WebPIDecoder* incremental = WebPIDecode(nullptr, 0, &config);
            if (!incremental)
                return DecodeResult::failure("WebP decoding failed");
            const VP8StatusCode status = WebPIUpdate(incremental, bytes, size);
            // WebPIDecGetRGB reports how many rows are finished. Any other status or a failed
            // query counts as zero rows.
            if ((status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED)
                || !WebPIDecGetRGB(incremental, &decodedRows, nullptr, nullptr, nullptr))
                decodedRows = 0;
            WebPIDelete(incremental);
            if (decodedRows <= 0) {
                WebPFreeDecBuffer(&config.output);
                return DecodeResult::failure(truncatedFailure(data_.size));
            }
            // Missing rows become grey (128) and opaque when there is alpha. For example, with 100
            // output rows and 60 decoded, rows 60 to 99 are filled.
            for (int y = decodedRows; y < config.output.height; ++y) {
                std::uint8_t* row = config.output.u.RGBA.rgba + std::size_t(y) * config.output.u.RGBA.stride;
                std::memset(row, 128, std::size_t(config.output.width) * channels);
                if (alpha)
                    for (int x = 0; x < config.output.width; ++x)
                        row[std::size_t(x) * 4 + 3] = 255;
            }
        }
        const int w = config.output.width, h = config.output.height;
        std::vector<std::uint8_t> pixels;
        std::size_t rowBytes;
        std::uint32_t reducedWidth = width_, reducedHeight = height_;
        // For an offset frame, the reduced size is fitted from the canvas, not from the frame.
        if (!wholeCanvas && options.isThumbnail())
            fittedSize(width_, height_, options.maxPixelSize, reducedWidth, reducedHeight);
        if (!wholeCanvas && (reducedWidth != width_ || reducedHeight != height_)) {
            // A frame on a larger canvas, reduced: its rows are averaged into their blocks of the
            // canvas (clear where the frame does not reach), never onto a canvas of full size.
            BlockReducer reducer(width_, height_, reducedWidth, reducedHeight, 4);
            // cols clips the frame at the canvas's right edge. If offsetX reaches or passes
            // width_, cols is 0 or less and no row is added, so the reduced canvas stays clear.
            const int cols = std::min<int>(w, int(width_) - offsetX);
            for (int y = 0; y < h && std::uint32_t(offsetY + y) < height_ && cols > 0; ++y)
                reducer.addPixels(std::uint32_t(offsetY + y), std::uint32_t(offsetX), 1,
                    config.output.u.RGBA.rgba + std::size_t(y) * config.output.u.RGBA.stride, std::uint32_t(cols));
            WebPFreeDecBuffer(&config.output);
            auto image = PlatformImage::create(reducedWidth, reducedHeight, 8, 32, reducer.rowBytes(), kImageAlphaLast,
                colorSpaceFor(PlatformColorSpace::Model::RGB, icc_), reducer.finish());
            if (!image)
                return DecodeResult::failure("cannot make the picture");
            // The result is partial when fewer rows were decoded than the frame's output height.
            DecodeResult r { std::move(image), {}, decodedRows < h };
            if (r.partial)
                r.error = truncatedFailure(data_.size);
            return r;
        }
        if (wholeCanvas) {
            // Rows are packed tightly, which drops any padding in libwebp's stride.
            rowBytes = std::size_t(w) * channels;
            pixels.resize(rowBytes * std::size_t(h));
            for (int y = 0; y < h; ++y)
                std::memcpy(pixels.data() + y * rowBytes, config.output.u.RGBA.rgba + std::size_t(y) * config.output.u.RGBA.stride, rowBytes);
        } else {
            rowBytes = std::size_t(width_) * 4;
            // Zero-filled RGBA, so the canvas outside the frame is transparent black.
            pixels.assign(rowBytes * height_, 0);
            for (int y = 0; y < h && std::uint32_t(offsetY + y) < height_; ++y) {
                // The same right-edge clipping as in the reduced path. The loop condition already
                // stops at the canvas's bottom edge.
                const int cols = std::min<int>(w, int(width_) - offsetX);
                if (cols > 0)
                    std::memcpy(pixels.data() + std::size_t(offsetY + y) * rowBytes + std::size_t(offsetX) * 4,
                        config.output.u.RGBA.rgba + std::size_t(y) * config.output.u.RGBA.stride, std::size_t(cols) * 4);
            }
        }
        const std::size_t outWidth = wholeCanvas ? std::size_t(w) : width_;
        const std::size_t outHeight = wholeCanvas ? std::size_t(h) : height_;
        // The pixels were copied into the vector, so libwebp's output buffer can be freed before
        // the image is built.
        WebPFreeDecBuffer(&config.output);
        auto image = PlatformImage::create(outWidth, outHeight, 8, 8 * channels, rowBytes,
            alpha ? kImageAlphaLast : kImageAlphaNone, colorSpaceFor(PlatformColorSpace::Model::RGB, icc_), std::move(pixels));
        if (!image)
            return DecodeResult::failure("cannot make the picture");
        DecodeResult r;
        // For a whole-canvas thumbnail, libwebp has already scaled to the fitted size, and
        // fitWithin is applied to that result. For an offset frame that needed no reduction,
        // fitWithin works on the full canvas.
        r.image = options.isThumbnail() ? fitWithin(image, options.maxPixelSize) : image;
        r.partial = decodedRows < h;
        if (r.partial)
            r.error = truncatedFailure(data_.size);
        return r;
    }

private:
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux_;
    std::vector<std::uint8_t> icc_;
    std::uint32_t width_ = 0, height_ = 0, frames_ = 0;
    bool alpha_ = false;
};

} // namespace

const std::vector<CodecFormat>& WebPCodec::formats() const
{
    // Built once, on the first call, and shared by every later call.
    static const std::vector<CodecFormat> list {
        { "org.webmproject.webp", "WebP image", "WebP", "webp", "webp", "image/webp" },
    };
    return list;
}

std::unique_ptr<ImageDecoder> WebPCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    // 16 bytes cover the RIFF tag, the size field, the WEBP tag and the first chunk's tag. A
    // signature mismatch returns null without setting failure.
    if (!data.bytes || data.size < 16 || std::memcmp(data.bytes, "RIFF", 4) != 0 || std::memcmp(data.bytes + 8, "WEBP", 4) != 0)
        return nullptr;
    WebPData webp { data.bytes, data.size };
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&webp));
    // A full parse fails when the data ends early, so the partial parser is tried next.
    if (!demux) {
        // A file cut short opens when its headers are whole; decode() gives the rows it holds.
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        demux.reset(WebPDemuxPartial(&webp, &state));
        // A state below PARSED_HEADER means the headers were not read. If parsing was still inside
        // the headers, the failure is reported as truncation; anything else, such as a parse
        // error, is reported as damage.
        if (!demux || state < WEBP_DEMUX_PARSED_HEADER) {
            failure = state == WEBP_DEMUX_PARSING_HEADER ? truncatedFailure(data.size) : "damaged WebP container";
            return nullptr;
        }
    }
    const std::uint32_t w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!acceptableSize(w, h)) {
        failure = tooLargeFailure(w, h);
        return nullptr;
    }
    // A partial parse can stop before any frame is complete, leaving nothing to decode. This is
    // reported as truncation.
    if (WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT) == 0) {
        failure = truncatedFailure(data.size);
        return nullptr;
    }
    return std::make_unique<WebPDecoder>(std::move(data), std::move(demux));
}

} // namespace vistel::codec
