/*
 * Shared helpers behind every codec. `open` wraps each codec's `openData` and settles its failure
 * text and kind. The file also holds the common failure texts, the pixel limit and data-segment
 * probes, the size-fitting rule, two area-average reducers, orientation, and the colour space and
 * property helpers. `RowReducer` takes rows from the top and emits each reduced row as soon as its
 * source rows are in. `BlockReducer` takes pixels in any order and keeps sums for the whole
 * reduced picture until `finish` or `finishRows`. `fitWithin` picks the target through
 * `fittedSizeOfReduction` and `fittedSize`, then `reducedTo` feeds every row, 16-bit ones cut to
 * their high byte, through a `RowReducer`. The pixel limit is the one mutable global, read and
 * written atomically.
 */
#include "ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include <sys/resource.h>

#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/ImagePropertyMapping.h"

namespace vistel::codec {

// Only the size of the encoded bytes; codecs that keep file-level metadata override this and add
// to it.
Value ImageDecoder::imageProperties() const
{
    return Value::dictionary({ { kImagePropertyFileSize, static_cast<unsigned long long>(data_.size) } });
}

// `ended` starts as CODEC_DECODE_UNDECODABLE, so a codec that fails without touching it reports
// the file's own failure.
std::unique_ptr<ImageDecoder> ImageCodec::open(EncodedData data, std::string* failure, CodecDecodeKind* kind) const
{
    std::string why;
    CodecDecodeKind ended = CODEC_DECODE_UNDECODABLE;
    std::unique_ptr<ImageDecoder> decoder = openData(std::move(data), why, ended);
    if (failure)
        *failure = decoder ? std::string() : std::move(why);
    if (kind)
        *kind = decoder ? CODEC_DECODE_DECODED : ended;
    return decoder;
}

// The default accepts every byte string, so a codec without a cheap check leaves rejection to
// `openData`.
bool ImageCodec::recognises(const std::uint8_t*, std::size_t) const { return true; }

std::string tooLargeFailure(std::uint64_t width, std::uint64_t height)
{
    // A zero side gets its own wording, since `acceptableSize` also refuses it and callers may use
    // this text for either case.
    if (width == 0 || height == 0)
        return "empty picture: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return "too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string truncatedFailure(std::size_t byteCount) { return "truncated at byte " + std::to_string(byteCount); }

std::string unsupportedCompressionFailure(std::string_view what)
{
    return "unsupported compression: " + std::string(what);
}

namespace {
// 2^28 is 268,435,456 pixels. Relaxed ordering suffices because no other data is published through
// this value.
std::atomic<std::uint64_t> gMaxImagePixels { 1ull << 28 };
}

std::uint64_t maxImagePixels() noexcept { return gMaxImagePixels.load(std::memory_order_relaxed); }
void setMaxImagePixels(std::uint64_t pixels) noexcept { gMaxImagePixels.store(pixels, std::memory_order_relaxed); }

bool acceptableSize(std::uint64_t width, std::uint64_t height) noexcept
{
    // Capping each side at 0xFFFFFF (16,777,215) keeps the product below 2^48, so it cannot
    // overflow before the comparison. For example, 20000 x 20000 is 400,000,000 pixels and is
    // refused under the default limit.
    return width > 0 && height > 0 && width <= 0xFFFFFF && height <= 0xFFFFFF && width * height <= maxImagePixels();
}

std::uint64_t dataSegmentBytes()
{
    // Linux only. VmData is given in kB, hence the factor 1024, and a missing file or line yields
    // 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

std::optional<std::uint64_t> dataSegmentRoom()
{
    rlimit limit {};
    // Failing getrlimit is treated like having no limit at all.
    if (::getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const std::uint64_t held = dataSegmentBytes();
    // Once the process holds the whole limit, the room is 0 rather than a wrapped value. If VmData
    // is unknown (0), the room is the whole limit.
    return held < limit.rlim_cur ? std::uint64_t(limit.rlim_cur) - held : 0;
}

void fittedSize(std::uint32_t width, std::uint32_t height, std::uint32_t maxPixelSize, std::uint32_t& outWidth,
    std::uint32_t& outHeight) noexcept
{
    outWidth = width;
    outHeight = height;
    const std::uint32_t longest = std::max(width, height);
    if (maxPixelSize == 0 || longest <= maxPixelSize)
        return;
    // Example: 4000 x 3000 with a maximum of 256 gives a scale of 0.064 and a size of 256 x 192.
    // For 10000 x 10 with a maximum of 100, the short side rounds to 0 and is raised to 1. The
    // final min guards the long side against rounding past the maximum.
    const double scale = double(maxPixelSize) / double(longest);
    outWidth = std::max<std::uint32_t>(1, std::uint32_t(std::lround(width * scale)));
    outHeight = std::max<std::uint32_t>(1, std::uint32_t(std::lround(height * scale)));
    outWidth = std::min(outWidth, maxPixelSize);
    outHeight = std::min(outHeight, maxPixelSize);
}

RowReducer::RowReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t width,
    std::uint32_t height, std::size_t components)
    : sourceHeight_(sourceHeight), width_(width), height_(height), components_(components), columnStart_(width),
      columnEnd_(width), sums_(std::size_t(width) * components), out_(std::size_t(width) * components * height)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        // Column x spans the source columns from x*sw/w up to (x+1)*sw/w. With sw 10 and w 4 the
        // spans are [0,2), [2,5), [5,7) and [7,10). When enlarging, each span is at least one
        // column, so a source column repeats.
        const std::uint64_t begin = std::uint64_t(x) * sourceWidth / width;
        const std::uint64_t end = std::max(begin + 1, std::uint64_t(x + 1) * sourceWidth / width);
        columnStart_[x] = std::uint32_t(std::min<std::uint64_t>(begin, sourceWidth));
        columnEnd_[x] = std::uint32_t(std::min<std::uint64_t>(end, sourceWidth));
    }
    if (height_ > 0)
        rowEnd_ = std::uint32_t(std::max<std::uint64_t>(1, std::uint64_t(sourceHeight) / height));
}

namespace {

// A fixed C lets the inner loop unroll. Each destination column's sums take every pixel of its
// span in this row, and `sums` advances by C per column.
template <std::size_t C>
void addColumns(const std::uint8_t* row, const std::uint32_t* start, const std::uint32_t* end, std::uint32_t width,
    std::uint64_t* sums)
{
    for (std::uint32_t x = 0; x < width; ++x, sums += C) {
        const std::uint8_t* p = row + std::size_t(start[x]) * C;
        const std::uint8_t* last = row + std::size_t(end[x]) * C;
        for (; p < last; p += C)
            for (std::size_t c = 0; c < C; ++c)
                sums[c] += p[c];
    }
}

} // namespace

void RowReducer::addRow(const std::uint8_t* row)
{
    // Rows after the last source row, or after the last destination row was emitted, are dropped.
    if (rowsIn_ >= sourceHeight_ || rowsOut_ >= height_)
        return;
    const std::uint32_t* start = columnStart_.data();
    const std::uint32_t* end = columnEnd_.data();
    // The common layouts of 1, 3 and 4 components take the templated loop; any other count takes
    // the generic one with the same result.
    switch (components_) {
    case 1: addColumns<1>(row, start, end, width_, sums_.data()); break;
    case 3: addColumns<3>(row, start, end, width_, sums_.data()); break;
    case 4: addColumns<4>(row, start, end, width_, sums_.data()); break;
    default:
        for (std::uint32_t x = 0; x < width_; ++x)
            for (std::uint32_t sx = start[x]; sx < end[x]; ++sx)
                for (std::size_t c = 0; c < components_; ++c)
                    sums_[x * components_ + c] += row[sx * components_ + c];
        break;
    }
    ++rowsIn_;
    ++rowsSummed_;
    // The last source row always flushes the row being summed, whatever `rowEnd_` says.
    if (rowsIn_ >= rowEnd_ || rowsIn_ == sourceHeight_)
        emitRow();
}

std::uint8_t RowReducer::divided(std::uint64_t sum, std::uint64_t count) const noexcept
{
    // Adding count/2 rounds to nearest. For example, sum 766 over 3 pixels becomes 767 and gives
    // 255; the result never exceeds 255 for sums of 8-bit samples.
    const std::uint64_t rounded = sum + count / 2;
    if (count < reciprocals_.size()) // below 2^16 pixels: rounded * reciprocal stays below 2^64
        return std::uint8_t((rounded * reciprocals_[count]) >> 48);
    // Blocks beyond the reciprocal table divide exactly, only more slowly.
    return std::uint8_t(rounded / count);
}

void RowReducer::emitRow()
{
    // At least 1, so an emission with nothing summed divides by the column span alone.
    const std::uint64_t rows = std::max<std::uint32_t>(1, rowsSummed_);
    // The table is built on the first emission and sized to the largest block expected. That is
    // the widest column span times the larger of the rows summed and sh/h+1, capped at 2^16
    // entries. For 4000 x 3000 reduced to 256 x 192 this is 16 * 16 = 256, so 257 entries.
    if (reciprocals_.empty()) {
        // floor(v * (2^48 / n + 1) / 2^48) is floor(v / n) for every v below 256 n when 256 n^2 < 2^48.
        std::uint64_t largest = 1;
        for (std::uint32_t x = 0; x < width_; ++x)
            largest = std::max<std::uint64_t>(largest, columnEnd_[x] - columnStart_[x]);
        largest *= std::max<std::uint64_t>(rows, std::uint64_t(sourceHeight_) / std::max<std::uint32_t>(1, height_) + 1);
        reciprocals_.resize(std::min(largest, kExactReciprocals - 1) + 1);
        for (std::uint64_t n = 1; n < reciprocals_.size(); ++n)
            reciprocals_[n] = (std::uint64_t(1) << 48) / n + 1;
    }
    std::uint8_t* o = out_.data() + std::size_t(rowsOut_) * rowBytes();
    for (std::uint32_t x = 0; x < width_; ++x) {
        // The count uses the rows actually summed, so a block closed by `endWithZeroRows` divides
        // by its full area and averages in its zero rows.
        const std::uint64_t count = std::max<std::uint64_t>(1, columnEnd_[x] - columnStart_[x]) * rows;
        const std::uint64_t* sum = &sums_[std::size_t(x) * components_];
        for (std::size_t c = 0; c < components_; ++c)
            o[x * components_ + c] = divided(sum[c], count);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rowsSummed_ = 0;
    // With sh 10 and h 4, the row ends go 2, 5, 7, 10: the same spans of 2, 3, 2, 3 as the
    // columns. The max(rowsIn_ + 1, ...) keeps an enlarging reducer moving forward by one row each
    // time.
    ++rowsOut_;
    // The next destination row ends where the rule (y + 1) * sh / dh says, at least one row on.
    rowEnd_ = std::uint32_t(std::max<std::uint64_t>(std::uint64_t(rowsIn_) + 1,
        std::uint64_t(rowsOut_ + 1) * sourceHeight_ / std::max<std::uint32_t>(1, height_)));
}

void RowReducer::endWithZeroRows()
{
    // Nothing is pending when no row has been summed since the last emission, or when every
    // destination row is out.
    if (rowsSummed_ == 0 || rowsOut_ >= height_)
        return;
    const std::uint32_t end = std::min(rowEnd_, sourceHeight_);
    // The rows still missing up to the current row's end (capped at the source height) count as
    // summed zeros. For example, with rowEnd_ 5, rowsIn_ 3 and one row summed, three rows are
    // counted and rowsIn_ becomes 5. Only this one destination row is completed; later ones stay
    // 0.
    rowsSummed_ += end - std::min(end, rowsIn_);
    rowsIn_ = std::max(rowsIn_, end);
    emitRow();
}

std::vector<std::uint8_t> RowReducer::finish()
{
    // Destination rows no source row reached stay 0, as sums of nothing.
    return std::move(out_);
}

BlockReducer::BlockReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t width,
    std::uint32_t height, std::size_t components)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(std::min(width, sourceWidth)),
      height_(std::min(height, sourceHeight)), components_(components)
{
    // The spans RowReducer gives: destination column x averages the source columns from
    // x * sw / w up to (x + 1) * sw / w, and rows likewise.
    const auto spans = [](std::uint32_t source, std::uint32_t destination, std::vector<std::uint32_t>& of,
                           std::vector<std::uint32_t>& span) {
        of.resize(source);
        span.resize(destination);
        for (std::uint32_t d = 0; d < destination; ++d) {
            const std::uint32_t begin = std::uint32_t(std::uint64_t(d) * source / destination);
            const std::uint32_t end = std::uint32_t(std::uint64_t(d + 1) * source / destination);
            span[d] = end - begin;
            // `of` maps each source index to its destination. With sw 10 and w 4, `columnOf_` is
            // 0,0,1,1,1,2,2,3,3,3.
            std::fill(of.begin() + begin, of.begin() + end, d);
        }
    };
    spans(sourceWidth_, width_, columnOf_, columnSpan_);
    spans(sourceHeight_, height_, rowOf_, rowSpan_);
    const std::uint64_t widest = width_ ? *std::max_element(columnSpan_.begin(), columnSpan_.end()) : 0;
    const std::uint64_t tallest = height_ ? *std::max_element(rowSpan_.begin(), rowSpan_.end()) : 0;
    const std::size_t samples = std::size_t(width_) * height_ * components_;
    // 0xFFFF/255 is 257 and 0xFFFFFFFF/255 is 16,843,009: the largest block of 8-bit samples each
    // sum type can hold. For 4000 x 3000 reduced to 256 x 192 the largest block is 16 * 16 = 256,
    // so 16-bit sums are used. Only one of the three buffers is allocated; with no samples, none
    // is.
    if (widest * tallest <= 0xFFFFu / 255)
        sums16_.allocate(samples);
    else if (widest * tallest <= 0xFFFFFFFFu / 255)
        sums32_.allocate(samples);
    else
        sums64_.allocate(samples);
}

template <typename Sum>
void BlockReducer::Sums<Sum>::allocate(std::size_t count)
{
    // A size of 0 marks a buffer as unused; `addPixels` and `finishRows` pick the buffer whose
    // size is set.
    if (count == 0)
        return;
    // calloc returns zeroed memory without the constructor writing it, which is what `Sums` relies
    // on.
    data.reset(static_cast<Sum*>(std::calloc(count, sizeof(Sum))));
    if (!data)
        throw std::bad_alloc();
    size = count;
}

template <typename Sum>
void BlockReducer::add(Sums<Sum>& sums, std::uint32_t y, std::uint32_t x, std::uint32_t step,
    const std::uint8_t* pixels, std::uint32_t count)
{
    // `rowOf_` picks the destination row's sums. Pointer arithmetic counts Sum elements, so this
    // offset is in samples.
    Sum* row = sums.data.get() + std::size_t(rowOf_[y]) * width_ * components_;
    const std::uint32_t* columnOf = columnOf_.data();
    const std::size_t c = components_;
    for (std::uint32_t i = 0; i < count && x < sourceWidth_; ++i, x += step, pixels += c) {
        Sum* sum = row + std::size_t(columnOf[x]) * c;
        switch (c) {
        // Components are added from the highest down by falling through; counts above 4 take the
        // loop.
        case 4: sum[3] += pixels[3]; [[fallthrough]];
        case 3: sum[2] += pixels[2]; [[fallthrough]];
        case 2: sum[1] += pixels[1]; [[fallthrough]];
        case 1: sum[0] += pixels[0]; break;
        default:
            for (std::size_t k = 0; k < c; ++k)
                sum[k] += pixels[k];
        }
        // Stops before `x += step` could wrap past 2^32 when the next column would lie beyond the
        // width anyway.
        if (step > sourceWidth_ - x)
            break;
    }
}

void BlockReducer::addPixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, const std::uint8_t* pixels,
    std::uint32_t count)
{
    // A step of 0 would add the same pixel `count` times, so it is refused along with empty
    // reductions and rows past the height.
    if (y >= sourceHeight_ || width_ == 0 || height_ == 0 || step == 0)
        return;
    if (sums16_.size)
        add(sums16_, y, x, step, pixels, count);
    else if (sums32_.size)
        add(sums32_, y, x, step, pixels, count);
    else if (sums64_.size)
        add(sums64_, y, x, step, pixels, count);
}

template <typename Sum>
void BlockReducer::divide(const Sums<Sum>& sums, std::uint32_t first, std::uint32_t end, std::uint8_t* out) const
{
    // `rowBytes()` counts samples, matching the Sum pointer, so `in` starts at destination row
    // `first`.
    const Sum* in = sums.data.get() + std::size_t(first) * rowBytes();
    for (std::uint32_t y = first; y < end; ++y)
        for (std::uint32_t x = 0; x < width_; ++x) {
            // The count is the full block area, so pixels never added average in as zeros. It is
            // never 0, because the destination never exceeds the source.
            const std::uint64_t count = std::uint64_t(columnSpan_[x]) * rowSpan_[y];
            for (std::size_t c = 0; c < components_; ++c)
                *out++ = std::uint8_t((*in++ + count / 2) / count);
        }
}

void BlockReducer::finishRows(std::uint32_t first, std::uint32_t end, std::uint8_t* out) const
{
    // `out` receives rows from `first` onward packed from its own start, not at an offset of
    // `first` rows. The method only reads the sums, so threads may split the rows.
    end = std::min(end, height_);
    if (first >= end)
        return;
    if (sums16_.size)
        divide(sums16_, first, end, out);
    else if (sums32_.size)
        divide(sums32_, first, end, out);
    else if (sums64_.size)
        divide(sums64_, first, end, out);
}

std::vector<std::uint8_t> BlockReducer::finish()
{
    std::vector<std::uint8_t> out(std::size_t(width_) * height_ * components_);
    finishRows(0, height_, out.data());
    // Assigning empty sums frees the buffers and sets their sizes to 0, so any later `addPixels`
    // adds nothing.
    sums16_ = {};
    sums32_ = {};
    sums64_ = {};
    return out;
}

namespace {

// The picture averaged down (box filter) to dw x dh; unchanged when it has that size already or
// a layout the filter does not know.
Ref<PlatformImage> reducedTo(const Ref<PlatformImage>& image, std::uint32_t dw, std::uint32_t dh)
{
    const std::size_t sw = image->width(), sh = image->height();
    const std::size_t bpc = image->bitsPerComponent();
    // Any other bit depth (float or packed layouts), a zero target, or an unchanged size returns
    // the picture itself.
    if ((dw == sw && dh == sh) || dw == 0 || dh == 0 || (bpc != 8 && bpc != 16))
        return image;
    const std::size_t components = image->bitsPerPixel() / bpc;
    const std::uint32_t info = image->bitmapInfo();
    const bool little16 = (info & kImageBitmapByteOrderMask) == kImageBitmapByteOrder16Little;
    RowReducer reducer(std::uint32_t(sw), std::uint32_t(sh), dw, dh, components);
    // Sixteen-bit samples are cut to their high byte: the odd bytes of little-endian rows, else
    // the even ones. Empty for 8-bit rows.
    std::vector<std::uint8_t> highBytes(bpc == 16 ? sw * components : 0);
    for (std::size_t y = 0; y < sh; ++y) {
        const std::uint8_t* row = image->rowAddress(y);
        if (bpc == 16) {
            for (std::size_t i = 0; i < highBytes.size(); ++i)
                highBytes[i] = little16 ? row[2 * i + 1] : row[2 * i];
            row = highBytes.data();
        }
        reducer.addRow(row);
    }
    // The alpha layout is kept. The byte-order flag is kept only for 8-bit input, since a 16-bit
    // order no longer describes 8-bit output.
    std::uint32_t outInfo = info & kImageBitmapAlphaInfoMask;
    if (bpc == 8)
        outInfo |= info & kImageBitmapByteOrderMask;
    return PlatformImage::create(dw, dh, 8, 8 * components, reducer.rowBytes(), outInfo, image->colorSpace(), reducer.finish());
}

} // namespace

Ref<PlatformImage> fitWithin(const Ref<PlatformImage>& image, std::uint32_t maxPixelSize)
{
    // Null passes through; otherwise the picture's own size serves as the full size.
    return image ? fitWithin(image, maxPixelSize, std::uint32_t(image->width()), std::uint32_t(image->height())) : image;
}

Ref<PlatformImage> fitWithin(const Ref<PlatformImage>& image, std::uint32_t maxPixelSize, std::uint32_t fullWidth,
    std::uint32_t fullHeight)
{
    if (!image)
        return image;
    std::uint32_t dw = 0, dh = 0;
    fittedSizeOfReduction(std::uint32_t(image->width()), std::uint32_t(image->height()), maxPixelSize, fullWidth,
        fullHeight, dw, dh);
    // When the fitted size equals the picture's size, `reducedTo` returns the same image.
    return reducedTo(image, dw, dh);
}

Ref<PlatformImage> orientedImage(const Ref<PlatformImage>& image, std::uint32_t orientation)
{
    if (!image || orientation < 2 || orientation > 8)
        return image;
    // Each pixel is copied whole as bitsPerPixel / 8 bytes. Orientations 5-8 swap width and
    // height, and the result's rows are packed without padding.
    const std::size_t w = image->width(), h = image->height(), pixel = image->bitsPerPixel() / 8;
    const bool turned = orientation >= 5;
    const std::size_t ow = turned ? h : w, oh = turned ? w : h, rowBytes = ow * pixel;
    std::vector<std::uint8_t> pixels(rowBytes * oh);
    for (std::size_t y = 0; y < oh; ++y) {
        std::uint8_t* out = pixels.data() + y * rowBytes;
        for (std::size_t x = 0; x < ow; ++x, out += pixel) {
            // The stored pixel shown at (x, y) upright.
            std::size_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            // Orientation 6 takes the upright top-left pixel from the stored bottom-left one,
            // which turns the picture a quarter clockwise.
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            default: sx = w - 1 - y, sy = x; break; // 8
            }
            std::memcpy(out, image->rowAddress(sy) + sx * pixel, pixel);
        }
    }
    return PlatformImage::create(ow, oh, image->bitsPerComponent(), image->bitsPerPixel(), rowBytes, image->bitmapInfo(),
        image->colorSpace(), std::move(pixels));
}

std::uint32_t inverseOrientation(std::uint32_t orientation) noexcept
{
    // 5 and 7 mirror about a diagonal and 2 to 4 mirror or half-turn, so each undoes itself; only
    // 6 and 8 trade.
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

void fittedSizeOfReduction(std::uint32_t width, std::uint32_t height, std::uint32_t maxPixelSize,
    std::uint32_t fullWidth, std::uint32_t fullHeight, std::uint32_t& outWidth, std::uint32_t& outHeight) noexcept
{
    // Example: a full 4000 x 3000 fitted to 256 gives 256 x 192, which a 1/8 decode of 500 x 375
    // can reach. If the decoder gave only 200 x 150, it is fitted by its own shape and left at
    // that size.
    fittedSize(fullWidth, fullHeight, maxPixelSize, outWidth, outHeight);
    // Never enlarged: a reduced decode smaller than the fitted size (a decoder whose output is
    // not the shape it reported) is fitted by its own shape.
    if (outWidth > width || outHeight > height)
        fittedSize(width, height, maxPixelSize, outWidth, outHeight);
}

Ref<PlatformColorSpace> colorSpaceFor(PlatformColorSpace::Model model, const std::vector<std::uint8_t>& icc)
{
    if (!icc.empty()) {
        // A profile that fails to open, or describes another model, falls back to the model's
        // device space.
        if (auto space = PlatformColorSpace::createWithICCProfile(icc); space && space->model() == model)
            return space;
    }
    switch (model) {
    case PlatformColorSpace::Model::Monochrome:
        return PlatformColorSpace::createDeviceGray();
    case PlatformColorSpace::Model::CMYK:
        return PlatformColorSpace::createDeviceCMYK();
    case PlatformColorSpace::Model::Lab:
        return PlatformColorSpace::createLab();
    case PlatformColorSpace::Model::RGB:
        break;
    }
    // RGB and any model the switch does not list get device RGB.
    return PlatformColorSpace::createDeviceRGB();
}

Value basicPageProperties(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    const Ref<PlatformColorSpace>& space, bool hasAlpha, double dpiWidth, double dpiHeight)
{
    Value props = Value::dictionary({
        { kImagePropertyPixelWidth, width },
        { kImagePropertyPixelHeight, height },
        { kImagePropertyDepth, depth },
        { kImagePropertyHasAlpha, hasAlpha },
    });
    // The colour model and profile name appear only with a space; the profile name only when it is
    // not empty. DPI appears only when both axes are positive.
    if (space) {
        props.set(kImagePropertyColorModel, space->colorModelName());
        if (!space->profileName().empty())
            props.set(kImagePropertyProfileName, space->profileName());
    }
    if (dpiWidth > 0 && dpiHeight > 0) {
        props.set(kImagePropertyDPIWidth, dpiWidth);
        props.set(kImagePropertyDPIHeight, dpiHeight);
    }
    return props;
}

void mergeExiv2Properties(Value& properties, const std::uint8_t* bytes, std::size_t size)
{
    const Value found = ImagePropertyMapping::readImageProperties(bytes, size);
    for (const auto& [key, value] : found.asDictionary()) {
        // The codec's own measurements (pixel sizes, depth) win over what the tags claim.
        if (!properties.contains(key) || value.isDictionary())
            properties.set(key, value);
    }
}

void resolutionFromTIFF(PageDescription& d)
{
    // Only the width is tested: a header that gave a horizontal resolution keeps its values.
    if (d.dpiWidth > 0)
        return;
    const Value& tiff = d.properties[kImagePropertyTIFFDictionary];
    const double x = tiff[kImagePropertyTIFFXResolution].toDouble();
    // The vertical resolution falls back to the horizontal one, and the unit to 2 (inches).
    const double y = tiff[kImagePropertyTIFFYResolution].toDouble(x);
    const std::int64_t unit = tiff[kImagePropertyTIFFResolutionUnit].toInt64(2);
    if (x <= 0 || y <= 0 || (unit != 2 && unit != 3))
        return;
    // Unit 3 is centimetres, so 118.11 per centimetre gives 300 dpi. Other units, such as 1
    // (none), were already refused above.
    const double perInch = unit == 3 ? 2.54 : 1.0;
    d.dpiWidth = x * perInch;
    d.dpiHeight = y * perInch;
    d.properties.set(kImagePropertyDPIWidth, d.dpiWidth);
    d.properties.set(kImagePropertyDPIHeight, d.dpiHeight);
}

} // namespace vistel::codec
