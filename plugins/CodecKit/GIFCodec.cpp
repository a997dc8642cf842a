/*
 * Opens GIF data through giflib, which reads from an EncodedStream, and decodes the first frame
 * onto the logical screen. openData checks the signature and opens the data once to get the screen
 * size and the properties read before the first frame (gifProperties), then closes that handle.
 * GIFDecoder::decode opens the data again with a new Reader on each call. It passes over
 * extensions, keeping the transparent index of the last graphics control block before the frame,
 * and decodeFrame draws that frame's rows as RGBA, either into the full screen or through a
 * BlockReducer. A frame cut short gives a partial picture, with failureOf's text as its error.
 */
#include "GIFCodec.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <gif_lib.h>

#include "EncodedStream.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel::codec {

namespace {

// Handed to giflib as UserData. It keeps the data's size beside the stream so that failureOf can
// tell whether reading reached the end.
struct Reader {
    explicit Reader(const EncodedData& data) : stream(data), size(data.size) { }
    EncodedStream stream;
    std::size_t size;
};

// giflib's input callback. It copies up to `length` bytes and answers how many it copied, which is
// fewer once the data ends; a length of zero or less reads nothing.
int readFunc(GifFileType* gif, GifByteType* out, int length)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    if (length <= 0)
        return 0;
    return int(r->stream.read(out, std::size_t(length)));
}

// The error code that DGifCloseFile writes is not used.
struct GifCloser {
    void operator()(GifFileType* g) const
    {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

GifHandle openGif(Reader& reader)
{
    int error = 0;
    return GifHandle(DGifOpen(&reader, readFunc, &error));
}

// Why giflib stopped: where the data ended when a read ran out, else giflib's own words.
std::string failureOf(GifFileType* gif)
{
    const auto* reader = static_cast<const Reader*>(gif->UserData);
    // A failed read, or a stream that has consumed every byte, is reported as truncation at the
    // data's size.
    if (gif->Error == D_GIF_ERR_READ_FAILED || reader->stream.position() >= reader->size)
        return truncatedFailure(reader->size);
    const char* text = GifErrorString(gif->Error);
    return text ? text : "damaged GIF data";
}

// 13 bytes hold the 6-byte signature and the 7-byte logical screen descriptor. openData uses this
// to report data that has the signature but is shorter than 13 bytes as truncated.
bool isGIF(const std::uint8_t* b, std::size_t size)
{
    return size >= 13 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0);
}

// What the blocks before the first frame say about the picture, as the {GIF} dictionary holds
// it: whether there is a global colour table, how often an animation repeats (the NETSCAPE2.0
// or ANIMEXTS1.0 application block; 0 = forever), how long the first frame shows (seconds),
// and the colour table the first frame is drawn with (its own, else the global one) as
// [r, g, b, r, g, b, ...].
Value gifProperties(GifFileType* gif)
{
    Value properties = Value::dictionary({ { kImagePropertyGIFHasGlobalColorMap, gif->SColorMap != nullptr } });
    GifRecordType type;
    while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
                break;
            // ext[0] is the sub-block's length and a graphics control block needs 4 bytes. Its
            // delay is in hundredths of a second, so 150 gives 1.5.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                    properties.set(kImagePropertyGIFDelayTime, gcb.DelayTime / 100.0);
            }
            // An application block's first sub-block holds an 11-byte identifier. The loop count
            // comes from the sub-block after it.
            const bool loopBlock = code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] >= 11
                && (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
            bool firstSubBlock = true;
            // Every sub-block must be drained, so that the next record type is read from the right
            // place; giflib sets ext to null after the last one.
            while (ext) {
                // A damaged sub-block ends the reading, and the properties gathered so far are
                // kept.
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
                    return properties;
                // The loop sub-block: 1, then the count, little-endian.
                if (loopBlock && firstSubBlock && ext && ext[0] >= 3 && ext[1] == 1)
                    properties.set(kImagePropertyGIFLoopCount, ext[2] | (ext[3] << 8));
                // For example, the sub-block 03 01 05 00 gives a count of 5, and 03 01 00 00 gives
                // 0, which means forever.
                firstSubBlock = false;
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                break;
            // A frame's local colour table takes precedence over the global one.
            const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
            if (map && map->Colors && map->ColorCount > 0) {
                Value colors = Value::array();
                colors.mutableArray().reserve(std::size_t(map->ColorCount) * 3);
                for (int i = 0; i < map->ColorCount; ++i) {
                    colors.append(map->Colors[i].Red);
                    colors.append(map->Colors[i].Green);
                    colors.append(map->Colors[i].Blue);
                }
                properties.set(kImagePropertyGIFImageColorMap, std::move(colors));
            }
        }
        // Reading stops at the first image descriptor or at any record other than an extension.
        // The handle is left part-way through, and openData then closes it.
        break; // the first frame ends what is read here
    }
    return properties;
}

// Keeps the screen size and the properties that openData read, and serves page 0 only.
class GIFDecoder final : public ImageDecoder {
public:
    GIFDecoder(EncodedData data, std::uint32_t width, std::uint32_t height, Value gifProperties)
        : ImageDecoder(std::move(data)), width_(width), height_(height), gifProperties_(std::move(gifProperties))
    {
    }

    std::string typeIdentifier() const override { return "com.compuserve.gif"; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        if (index != 0)
            return std::nullopt;
        PageDescription d;
        d.width = width_;
        d.height = height_;
        d.bitsPerSample = 8;
        d.properties = basicPageProperties(width_, height_, 8, PlatformColorSpace::createDeviceRGB(), true, 0, 0);
        // GIF pixels are palette indexes, so the page is reported as indexed with 8 bits per
        // sample.
        d.properties.set(kImagePropertyIsIndexed, true);
        d.properties.set(kImagePropertyGIFDictionary, gifProperties_);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        // giflib reads from start to end, so each decode opens the data again with its own Reader
        // and handle.
        Reader reader(data_);
        GifHandle gif = openGif(reader);
        if (!gif)
            return DecodeResult::failure("unreadable GIF header");
        // -1 means that no pixel is transparent. A later graphics control block before the frame
        // replaces an earlier one.
        int transparent = -1;
        GifRecordType type;
        while (DGifGetRecordType(gif.get(), &type) == GIF_OK) {
            if (type == TERMINATE_RECORD_TYPE)
                break;
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR)
                    break;
                if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                        transparent = gcb.TransparentColor;
                }
                while (ext) {
                    if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR)
                        return DecodeResult::failure("damaged GIF extension");
                }
                continue;
            }
            // Only the first image descriptor is decoded; any later frames are never read.
            if (type == IMAGE_DESC_RECORD_TYPE)
                return decodeFrame(gif.get(), transparent, options);
        }
        // Reached at the terminator, or when reading a record type fails before any frame.
        return DecodeResult::failure("no GIF frame");
    }

private:
    DecodeResult decodeFrame(GifFileType* gif, int transparent, const DecodeOptions& options)
    {
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            return DecodeResult::failure("damaged GIF frame");
        const GifImageDesc& desc = gif->Image;
        const int fw = desc.Width, fh = desc.Height;
        // std::max keeps a negative side out of the unsigned values in the failure text.
        if (fw <= 0 || fh <= 0 || !acceptableSize(std::uint32_t(fw), std::uint32_t(fh)))
            return DecodeResult::failure(tooLargeFailure(std::uint32_t(std::max(fw, 0)), std::uint32_t(std::max(fh, 0))));
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const int colors = map ? map->ColorCount : 0;
        // Rows go straight onto the logical screen: the frame's own size (which a damaged
        // file may make far larger than the screen) costs one row, not a second picture.
        // Uncovered or transparent pixels stay clear. A reduced decode averages each screen row
        // down as it is made (in any order: interlaced frames come in four passes).
        const std::size_t rowBytes = std::size_t(width_) * 4;
        std::uint32_t reducedWidth = width_, reducedHeight = height_;
        if (options.isThumbnail())
            fittedSize(width_, height_, options.maxPixelSize, reducedWidth, reducedHeight);
        std::optional<BlockReducer> reducer;
        std::vector<std::uint8_t> pixels, screenRow;
        // The reducer is used only when the reduced size differs from the screen. Otherwise the
        // whole screen is allocated as zeros, which is clear black.
        if (reducedWidth != width_ || reducedHeight != height_) {
            reducer.emplace(width_, height_, reducedWidth, reducedHeight, 4);
            screenRow.resize(rowBytes);
        } else {
            pixels.assign(rowBytes * height_, 0);
        }
        std::vector<std::uint8_t> row(std::size_t(fw), 0);
        bool complete = true;
        std::size_t rowsRead = 0;
        // An interlaced frame arrives in four passes: rows 0, 8, 16…, then 4, 12…, then 2, 6, 10…,
        // then 1, 3, 5…. For example, with fh = 5 the passes give row 0, then 4, then 2, then 1
        // and 3.
        static const int kStart[4] = { 0, 4, 2, 1 }, kStep[4] = { 8, 8, 4, 2 };
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes && complete; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
            for (int y = start; y < fh; y += step) {
                // Cancellation is checked when rowsRead is 0, 64, 128 and so on, so a row costs
                // only a mask test.
                if ((rowsRead & 63) == 0 && options.isCancelled())
                    return DecodeResult::failure("cancelled");
                if (DGifGetLine(gif, row.data(), fw) == GIF_ERROR) {
                    // A line that cannot be read ends this pass, and `complete` stops the
                    // remaining passes as well.
                    complete = false;
                    break;
                }
                ++rowsRead;
                const long sy = long(desc.Top) + y;
                // Rows outside the screen have still been read, which keeps giflib's position
                // right, but they are not drawn.
                if (sy < 0 || sy >= long(height_))
                    continue;
                // screenRow is reused for every row, so it is cleared so that nothing from the
                // previous row remains under uncovered or transparent pixels.
                if (reducer)
                    std::fill(screenRow.begin(), screenRow.end(), 0);
                std::uint8_t* out = reducer ? screenRow.data() : pixels.data() + std::size_t(sy) * rowBytes;
                for (int x = 0; x < fw; ++x) {
                    const long sx = long(desc.Left) + x;
                    if (sx < 0 || sx >= long(width_))
                        continue;
                    const int index = row[std::size_t(x)];
                    if (index == transparent)
                        continue;
                    std::uint8_t* p = out + std::size_t(sx) * 4;
                    // An index without a colour table, or at or beyond the table's colour count,
                    // becomes a grey level equal to the index.
                    if (map && map->Colors && index < colors) {
                        p[0] = map->Colors[index].Red;
                        p[1] = map->Colors[index].Green;
                        p[2] = map->Colors[index].Blue;
                    } else {
                        p[0] = p[1] = p[2] = std::uint8_t(index); // no colour table: grey levels
                    }
                    p[3] = 255;
                }
                if (reducer)
                    reducer->addPixels(std::uint32_t(sy), 0, 1, screenRow.data(), width_);
            }
        }
        // A frame with no readable row at all is a failure rather than an empty picture.
        if (rowsRead == 0)
            return DecodeResult::failure(failureOf(gif));
        auto image = reducer ? PlatformImage::create(reducer->width(), reducer->height(), 8, 32, reducer->rowBytes(),
                                   kImageAlphaLast, PlatformColorSpace::createDeviceRGB(), reducer->finish())
                             : PlatformImage::create(width_, height_, 8, 32, rowBytes, kImageAlphaLast,
                                   PlatformColorSpace::createDeviceRGB(), std::move(pixels));
        if (!image)
            return DecodeResult::failure("cannot make the picture");
        DecodeResult r;
        // A thumbnail also goes through fitWithin with maxPixelSize, whether or not the reducer
        // produced it.
        r.image = options.isThumbnail() ? fitWithin(image, options.maxPixelSize) : image;
        // Rows read before the failure are kept, and the rest of the picture stays clear.
        r.partial = !complete;
        if (r.partial)
            r.error = failureOf(gif);
        return r;
    }

    std::uint32_t width_, height_;
    Value gifProperties_;
};

} // namespace

const std::vector<CodecFormat>& GIFCodec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "com.compuserve.gif", "GIF image", "GIF", "gif", "gif", "image/gif" },
    };
    return list;
}

std::unique_ptr<ImageDecoder> GIFCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    // Data without either signature gets no failure text; it is simply not this codec's data.
    if (!data.bytes || data.size < 6 || (std::memcmp(data.bytes, "GIF87a", 6) != 0 && std::memcmp(data.bytes, "GIF89a", 6) != 0))
        return nullptr;
    if (!isGIF(data.bytes, data.size)) {
        failure = truncatedFailure(data.size);
        return nullptr;
    }
    std::uint32_t w = 0, h = 0;
    Value properties;
    {
        Reader reader(data);
        int error = 0;
        GifHandle gif(DGifOpen(&reader, readFunc, &error));
        if (!gif) {
            const char* text = GifErrorString(error);
            // A read failure in the header is reported as truncation; any other failure uses
            // giflib's text, or a fallback when giflib has none.
            failure = error == D_GIF_ERR_READ_FAILED ? truncatedFailure(data.size) : text ? text : "unreadable GIF header";
            return nullptr;
        }
        // Negative screen sides are clamped to 0 before the size check and in the failure text.
        if (!acceptableSize(std::uint32_t(std::max(gif->SWidth, 0)), std::uint32_t(std::max(gif->SHeight, 0)))) {
            failure = tooLargeFailure(std::uint32_t(std::max(gif->SWidth, 0)), std::uint32_t(std::max(gif->SHeight, 0)));
            return nullptr;
        }
        w = std::uint32_t(gif->SWidth);
        h = std::uint32_t(gif->SHeight);
        // The properties are read while this handle is open, and the handle closes at the end of
        // the block; the decoder keeps only the data and the values read here.
        properties = gifProperties(gif.get());
    }
    return std::make_unique<GIFDecoder>(std::move(data), w, h, std::move(properties));
}

} // namespace vistel::codec
