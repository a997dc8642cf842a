/*
 * Reads Windows bitmaps. parseHeader checks the "BM" signature, header size, dimensions,
 * compression and bit depth, and collects the palette and channel masks; openData hands that
 * header with the bytes to a BMPDecoder. The decoder describes a single page and decodes it into
 * 8-bit RGB, or RGBA when there are alpha masks or RLE. Uncompressed rows are read through
 * decodePlainRow and RLE8/RLE4 runs through decodeRLE, with bottom-up files flipped by rowOf. For
 * thumbnails, rows go to a RowReducer or BlockReducer instead of a full-size buffer, and a file
 * that ends early yields the rows read, marked partial, unless none was read.
 */
#include "BMPCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "Platform/Imaging/BMPRuns.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel::codec {

namespace {

// Compression codes of the info header; any other value is refused by parseHeader's switch.
enum : std::uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One colour channel of a 16- or 32-bit pixel: where its bits sit and their largest value.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // For mask 0x7C00: shift is 10 and max is 31; a zero mask leaves the channel absent.
    void set(std::uint32_t m)
    {
        mask = m;
        shift = m ? std::countr_zero(m) : 0;
        max = m ? (m >> shift) : 0;
    }
    // Scales the channel to 0..255 with rounding, e.g. v = 16 of max 31 gives (4080 + 15) / 31 =
    // 132; the 64-bit product keeps a full 32-bit mask from overflowing.
    std::uint8_t get(std::uint32_t px) const
    {
        if (!mask)
            return 0;
        const std::uint32_t v = (px & mask) >> shift;
        return std::uint8_t(max ? (std::uint64_t(v) * 255 + max / 2) / max : 0);
    }
};

// Width and height are 64-bit so that negating a height of INT32_MIN cannot overflow.
struct BMPHeader {
    std::uint32_t dataOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0, height = 0;
    bool topDown = false;
    std::uint16_t bpp = 0;
    std::uint32_t compression = kRGB;
    std::uint32_t xppm = 0, yppm = 0;
    std::vector<std::array<std::uint8_t, 3>> palette; // RGB
    Channel r, g, b, a;
};

// nullopt with `failure` empty when the bytes are no BMP, set when a BMP cannot be read.
std::optional<BMPHeader> parseHeader(const std::uint8_t* d, std::size_t size, std::string& failure)
{
    // No signature: failure stays empty, so the bytes count as no BMP at all.
    if (size < 2 || d[0] != 'B' || d[1] != 'M')
        return std::nullopt;
    // 26 bytes reach the end of the core header's bit-depth field at offset 24.
    if (size < 26) {
        failure = truncatedFailure(size);
        return std::nullopt;
    }
    BMPHeader h;
    // Offset 10 holds where the pixel rows begin, offset 14 the size of the bitmap header that
    // follows.
    h.dataOffset = read32(d + 10, true);
    h.headerSize = read32(d + 14, true);
    if (h.headerSize < 12 || h.headerSize > 1024)
        return std::nullopt; // "BM" and no bitmap header: another format, or none
    if (14ull + h.headerSize > size) {
        failure = truncatedFailure(size);
        return std::nullopt;
    }
    std::size_t paletteEntrySize = 4;
    std::uint32_t colorsUsed = 0;
    if (h.headerSize == 12) { // OS/2 core header
        h.width = read16(d + 18, true);
        // Core headers store a signed 16-bit height, so a negative one still marks top-down rows.
        h.height = std::int16_t(read16(d + 20, true));
        h.bpp = read16(d + 24, true);
        paletteEntrySize = 3;
    } else {
        // Header sizes between 13 and 39 bytes match no known layout.
        if (h.headerSize < 40) {
            failure = "unsupported BMP header of " + std::to_string(h.headerSize) + " bytes";
            return std::nullopt;
        }
        h.width = std::int32_t(read32(d + 18, true));
        h.height = std::int32_t(read32(d + 22, true));
        h.bpp = read16(d + 28, true);
        h.compression = read32(d + 30, true);
        h.xppm = read32(d + 38, true);
        h.yppm = read32(d + 42, true);
        colorsUsed = read32(d + 46, true);
    }
    // A negative height marks rows stored top row first.
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    // Zero or negative sizes fail here too; the failure reports a negative width as 0.
    if (h.width <= 0 || h.height <= 0 || !acceptableSize(std::uint64_t(h.width), std::uint64_t(h.height))) {
        failure = tooLargeFailure(std::uint64_t(std::max<std::int64_t>(h.width, 0)), std::uint64_t(h.height));
        return std::nullopt;
    }
    const auto unsupportedLayout = [&]() -> std::optional<BMPHeader> {
        failure = "unsupported BMP layout: " + std::to_string(h.bpp) + " bits, compression " + std::to_string(h.compression);
        return std::nullopt;
    };
    // RLE is accepted only bottom-up and only at its own bit depth; bitfields only at 16 or 32
    // bits.
    switch (h.compression) {
    case kRGB:
        if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
            return unsupportedLayout();
        break;
    case kRLE8:
        if (h.bpp != 8 || h.topDown)
            return unsupportedLayout();
        break;
    case kRLE4:
        if (h.bpp != 4 || h.topDown)
            return unsupportedLayout();
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (h.bpp != 16 && h.bpp != 32)
            return unsupportedLayout();
        break;
    default: // embedded JPEG or PNG, or unknown
        failure = unsupportedCompressionFailure(std::to_string(h.compression));
        return std::nullopt;
    }
    // Where the palette or masks start unless the header holds them.
    std::size_t afterHeader = 14 + h.headerSize;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        // Masks live in the larger headers, or follow a 40-byte one.
        const std::size_t masksAt = h.headerSize >= 52 ? 54 : afterHeader;
        // Example: a 40-byte header with compression 3 has three masks at 54, and the palette
        // would start at 66.
        const std::size_t maskCount = h.compression == kAlphaBitFields || h.headerSize >= 56 ? 4 : 3;
        if (masksAt + 4 * maskCount > size) {
            failure = truncatedFailure(size);
            return std::nullopt;
        }
        h.r.set(read32(d + masksAt, true));
        h.g.set(read32(d + masksAt + 4, true));
        h.b.set(read32(d + masksAt + 8, true));
        if (maskCount == 4)
            h.a.set(read32(d + masksAt + 12, true));
        // Masks inside a header of 52 bytes or more take no room after it.
        if (h.headerSize < 52)
            afterHeader += 4 * maskCount;
    } else if (h.bpp == 16) {
        // Uncompressed 16-bit pixels default to 5-5-5 with the top bit unused.
        h.r.set(0x7C00);
        h.g.set(0x03E0);
        h.b.set(0x001F);
    } else if (h.bpp == 32) {
        // No alpha mask is set, so uncompressed 32-bit pictures decode as opaque RGB.
        h.r.set(0x00FF0000);
        h.g.set(0x0000FF00);
        h.b.set(0x000000FF);
    }
    if (h.bpp <= 8) {
        // An 8-bit file with colorsUsed 0 gets 256 entries; a larger colorsUsed is capped at
        // 2^bpp.
        std::size_t count = colorsUsed ? colorsUsed : (1u << h.bpp);
        count = std::min<std::size_t>(count, 1u << h.bpp);
        // A palette cut off by the file's end keeps the whole entries that fit; none at all is a
        // failure.
        if (afterHeader + count * paletteEntrySize > size)
            count = afterHeader < size ? (size - afterHeader) / paletteEntrySize : 0;
        if (count == 0) {
            failure = truncatedFailure(size);
            return std::nullopt;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = d + afterHeader + i * paletteEntrySize;
            // Entries are stored blue first and become RGB here.
            h.palette.push_back({ e[2], e[1], e[0] });
        }
    }
    // Guarantees decodePlainRow's size minus dataOffset cannot wrap; rows past the end are found
    // while decoding.
    if (h.dataOffset >= size) {
        failure = truncatedFailure(size);
        return std::nullopt;
    }
    return h;
}

// Owns the encoded bytes and the parsed header; decode reads only through them.
class BMPDecoder final : public ImageDecoder {
public:
    BMPDecoder(EncodedData data, BMPHeader header) : ImageDecoder(std::move(data)), h_(std::move(header)) { }

    std::string typeIdentifier() const override { return "com.microsoft.bmp"; }

    std::optional<PageDescription> page(std::size_t index) override
    {
        // A bitmap holds exactly one picture.
        if (index != 0)
            return std::nullopt;
        PageDescription d;
        d.width = std::uint32_t(h_.width);
        d.height = std::uint32_t(h_.height);
        d.bitsPerSample = 8;
        if (h_.xppm > 0 && h_.yppm > 0) {
            // Pixels per metre to dots per inch: 2835 ppm × 0.0254 gives 72.0.
            d.dpiWidth = h_.xppm * 0.0254;
            d.dpiHeight = h_.yppm * 0.0254;
        }
        d.properties = basicPageProperties(d.width, d.height, h_.bpp, PlatformColorSpace::createDeviceRGB(), hasAlpha(),
            d.dpiWidth, d.dpiHeight);
        if (h_.bpp <= 8)
            d.properties.set(kImagePropertyIsIndexed, true);
        return d;
    }

    DecodeResult decode(std::size_t index, const DecodeOptions& options) override
    {
        if (index != 0)
            return DecodeResult::failure("no such page");
        // Output rows are top-down RGB(A), rowBytes each, whatever order the file stores them in.
        const std::uint32_t w = std::uint32_t(h_.width), ht = std::uint32_t(h_.height);
        const std::size_t channels = hasAlpha() ? 4 : 3;
        const std::size_t rowBytes = std::size_t(w) * channels;
        std::uint32_t reducedWidth = w, reducedHeight = ht;
        if (options.isThumbnail())
            fittedSize(w, ht, options.maxPixelSize, reducedWidth, reducedHeight);
        const bool reduced = reducedWidth != w || reducedHeight != ht;
        bool complete = true;
        std::size_t rowsDone = 0;
        std::vector<std::uint8_t> pixels;
        if (h_.compression == kRLE8 || h_.compression == kRLE4) {
            if (reduced) {
                // Codes reach rows bottom-up and may skip some: each row is averaged into its
                // block once the codes leave it.
                BlockReducer reducer(w, ht, reducedWidth, reducedHeight, 4);
                std::vector<std::uint8_t> row(rowBytes, 0);
                // SIZE_MAX means no row is held yet, so the first flush sends nothing.
                std::size_t current = SIZE_MAX;
                const auto flush = [&] {
                    if (current != SIZE_MAX)
                        reducer.addPixels(std::uint32_t(rowOf(current)), 0, 1, row.data(), w);
                };
                complete = decodeRLE(
                    [&](std::size_t fy) {
                        // When the codes move to another file row, the held row goes to the
                        // reducer and a cleared one takes its place.
                        if (fy != current) {
                            flush();
                            std::fill(row.begin(), row.end(), 0);
                            current = fy;
                        }
                        return row.data();
                    },
                    rowsDone);
                // Sends the row the codes were in when they stopped.
                flush();
                pixels = reducer.finish();
            } else {
                // Zeroed first so pixels the codes skip stay transparent black.
                pixels.assign(rowBytes * ht, 0);
                complete = decodeRLE([&](std::size_t fy) { return pixels.data() + rowOf(fy) * rowBytes; }, rowsDone);
            }
        } else if (reduced) {
            // Rows from the top, wherever the file keeps them, averaged down one at a time.
            RowReducer reducer(w, ht, reducedWidth, reducedHeight, channels);
            std::vector<std::uint8_t> row(rowBytes);
            for (std::uint32_t y = 0; y < ht; ++y) {
                // Cancellation is checked every 64 rows to keep the check cheap.
                if ((y & 63) == 0 && options.isCancelled())
                    return DecodeResult::failure("cancelled");
                // rowOf also maps a row from the top back to its file row, so rows reach the
                // reducer in top-down order.
                if (decodePlainRow(rowOf(y), row.data(), channels)) {
                    ++rowsDone;
                } else {
                    complete = false;
                    // A top-down file's later rows lie further in, past the end; bottom-up files
                    // may still hold later top rows, which get zero rows for the missing ones.
                    if (h_.topDown)
                        break; // the file ends here: no later row is in it
                    std::fill(row.begin(), row.end(), 0);
                }
                reducer.addRow(row.data());
            }
            reducer.endWithZeroRows();
            pixels = reducer.finish();
        } else {
            pixels.assign(rowBytes * ht, 0);
            for (std::uint32_t fy = 0; fy < ht; ++fy) {
                if ((fy & 63) == 0 && options.isCancelled())
                    return DecodeResult::failure("cancelled");
                // File order here, so the first missing row ends the loop and every row after it
                // stays zero.
                if (!decodePlainRow(fy, pixels.data() + rowOf(fy) * rowBytes, channels)) {
                    complete = false;
                    break;
                }
                rowsDone = fy + 1;
            }
        }
        if (options.isCancelled())
            return DecodeResult::failure("cancelled");
        // Nothing read at all is a failure rather than a blank partial picture.
        if (rowsDone == 0)
            return DecodeResult::failure(truncatedFailure(data_.size));
        const std::uint32_t outWidth = reduced ? reducedWidth : w, outHeight = reduced ? reducedHeight : ht;
        auto image = PlatformImage::create(outWidth, outHeight, 8, 8 * channels, std::size_t(outWidth) * channels,
            channels == 4 ? kImageAlphaLast : kImageAlphaNone, PlatformColorSpace::createDeviceRGB(), std::move(pixels));
        if (!image)
            return DecodeResult::failure("cannot make the picture");
        DecodeResult r;
        // fitWithin still bounds a thumbnail by maxPixelSize after any reduction.
        r.image = options.isThumbnail() ? fitWithin(image, options.maxPixelSize) : image;
        r.partial = !complete;
        if (r.partial)
            r.error = truncatedFailure(data_.size);
        return r;
    }

private:
    // RLE pictures leave skipped pixels clear, so they carry alpha too.
    bool hasAlpha() const { return h_.a.mask != 0 || h_.compression == kRLE8 || h_.compression == kRLE4; }

    // A file row's place from the top, and the file row of a row from the top (the same turn).
    std::size_t rowOf(std::size_t fileRow) const { return h_.topDown ? fileRow : std::size_t(h_.height) - 1 - fileRow; }

    // File row `fy` of an uncompressed picture into `out`; false when the file ends before it.
    bool decodePlainRow(std::size_t fy, std::uint8_t* out, std::size_t channels) const
    {
        const std::size_t w = std::size_t(h_.width);
        // Rows are padded to 4 bytes: 3 pixels at 24 bits take (72 + 31) / 32 × 4 = 12 bytes.
        const std::size_t stride = ((w * h_.bpp + 31) / 32) * 4;
        const std::size_t available = data_.size - h_.dataOffset;
        if ((fy + 1) * stride > available)
            return false;
        const std::uint8_t* src = data_.bytes + h_.dataOffset + fy * stride;
        const std::size_t paletteSize = h_.palette.size();
        for (std::size_t x = 0; x < w; ++x, out += channels) {
            if (h_.bpp <= 8) {
                const std::size_t bit = x * h_.bpp;
                // Indexes are packed from the high bits: at 4 bits, x = 1 shifts by 8 − 4 − 4 = 0
                // and takes the low nibble.
                const unsigned index = (src[bit / 8] >> (8 - h_.bpp - bit % 8)) & ((1u << h_.bpp) - 1);
                // An index beyond the palette leaves the output bytes untouched.
                if (index < paletteSize)
                    std::memcpy(out, h_.palette[index].data(), 3);
            } else if (h_.bpp == 24) {
                out[0] = src[3 * x + 2];
                out[1] = src[3 * x + 1];
                out[2] = src[3 * x];
            } else {
                const std::uint32_t px = h_.bpp == 16 ? read16(src + 2 * x, true) : read32(src + 4 * x, true);
                out[0] = h_.r.get(px);
                out[1] = h_.g.get(px);
                out[2] = h_.b.get(px);
                if (channels == 4)
                    out[3] = h_.a.get(px);
            }
            // Palette and 24-bit pixels carry no alpha, so they are opaque when a fourth channel
            // exists.
            if (channels == 4 && h_.bpp != 16 && h_.bpp != 32)
                out[3] = 255;
        }
        return true;
    }

    // Run-length coded pixels, written (4 bytes each) into the file row `rowAt(fileRow)` answers.
    template <typename RowAt>
    bool decodeRLE(RowAt&& rowAt, std::size_t& rowsDone) const
    {
        const std::size_t w = std::size_t(h_.width), ht = std::size_t(h_.height);
        const bool four = h_.compression == kRLE4;
        // The runs are read from the pixel data offset to the end of the bytes.
        BMPRunReader runs(std::span<const std::uint8_t>(data_.bytes + h_.dataOffset, data_.size - h_.dataOffset), four);
        std::size_t x = 0, fy = 0;
        // Pixels outside the picture or the palette are dropped, but x still advances so later
        // pixels stay in place.
        auto put = [&](unsigned index) {
            if (x < w && fy < ht && index < h_.palette.size()) {
                std::uint8_t* out = rowAt(fy) + x * 4;
                std::memcpy(out, h_.palette[index].data(), 3);
                out[3] = 255;
            }
            ++x;
        };
        while (fy < ht) {
            const BMPRunStep step = runs.next();
            // A step cut off by the file's end means the picture is incomplete.
            if (!step.complete)
                return false;
            switch (step.kind) {
            case BMPRunStep::DataEnd:
                return false;
            case BMPRunStep::Cells:
                for (unsigned i = 0; i < step.count; ++i)
                    put(step.cell(i, four));
                // Counts rows that received pixels, even when they arrive after jumps.
                rowsDone = std::max(rowsDone, fy + 1);
                break;
            case BMPRunStep::EndOfRow:
                x = 0;
                ++fy;
                break;
            case BMPRunStep::EndOfBitmap:
                return true;
            // Up means later file rows, which lie higher in a bottom-up picture.
            case BMPRunStep::Jump:
                x += step.right;
                fy += step.up;
                break;
            }
        }
        // Rows ran out before an end-of-bitmap code; the picture is still treated as complete.
        return true;
    }

    BMPHeader h_;
};

} // namespace

const std::vector<CodecFormat>& BMPCodec::formats() const
{
    static const std::vector<CodecFormat> list {
        { "com.microsoft.bmp", "Windows bitmap image", "BMP", "bmp,dib", "bmp", "image/bmp" },
    };
    return list;
}

// Bytes without a BMP signature return null with failure untouched, leaving them to other codecs.
std::unique_ptr<ImageDecoder> BMPCodec::openData(EncodedData data, std::string& failure, CodecDecodeKind&) const
{
    if (!data.bytes)
        return nullptr;
    auto header = parseHeader(data.bytes, data.size, failure);
    if (!header)
        return nullptr;
    return std::make_unique<BMPDecoder>(std::move(data), std::move(*header));
}

} // namespace vistel::codec
