/*
 * PlatformImage describes pixels it does not own: width, height, sample depth, bitmap-info flags
 * (alpha kind and byte order), a colour space, and a pointer kept valid by a shared owner.
 * createWithBuffer checks that description against the buffer, and create and fromQImage wrap a
 * vector or a QImage in that owner. The readers turn it into an 8-bit Bitmap8, a 16-bit Bitmap16,
 * a copy-free PixelRows8 view or a QImage: SampleLayout finds each sample's place in a pixel, grey
 * and RGB samples that may travel as they are get rearranged, and the rest go to sRGB through
 * lcms2, premultiplied ones first unpremultiplied into 16 bits. toQImage wraps the buffer itself
 * when a Qt format describes it exactly, holding a reference until Qt lets go.
 */
#include "Platform/Imaging/PlatformImage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include <QColorSpace>
#include <QtEndian>

#include "Platform/Imaging/ColorManagement.h"

namespace vistel {

namespace {

// The 32-bit order flag that means the machine's own order: Qt's RGB32 and ARGB32 are 32-bit words
// stored natively, so kQtLayouts describes them with it.
constexpr std::uint32_t kNative32 =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? kImageBitmapByteOrder32Little : kImageBitmapByteOrder32Big;
constexpr std::uint32_t kNative16 =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? kImageBitmapByteOrder16Little : kImageBitmapByteOrder16Big;

bool alphaIsFirst(ImageAlphaInfo info)
{
    return info == kImageAlphaPremultipliedFirst || info == kImageAlphaFirst || info == kImageAlphaNoneSkipFirst;
}

bool alphaIsPremultiplied(ImageAlphaInfo info)
{
    return info == kImageAlphaPremultipliedFirst || info == kImageAlphaPremultipliedLast;
}

// False when a * b would not fit in size_t, leaving `result` untouched; a zero factor always fits.
bool multiplyChecked(std::size_t a, std::size_t b, std::size_t& result)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return false;
    result = a * b;
    return true;
}

// Where the samples of a pixel lie in memory. Logical order: the colour components, with the
// alpha or padding component before them when it comes first; memory order is the reverse of
// that for 8-bit four-component pixels in ByteOrder32Little.
struct SampleLayout {
    // From the colour space: 1 grey, 3 RGB or Lab, 4 CMYK.
    std::size_t colors = 0;
    std::size_t components = 0;  // with the alpha or padding component
    std::size_t sampleBytes = 1; // 1 or 2
    // Set only when an alpha or padding component exists and comes first.
    bool extraFirst = false;
    bool realAlpha = false;
    bool premultiplied = false;
    // Only for 8-bit samples in ByteOrder32Little, which createWithBuffer allows only for 4-byte
    // pixels.
    bool reversed = false;
    bool little16 = false;

    // Relies on createWithBuffer having checked that bitsPerPixel is bitsPerComponent times the
    // component count.
    explicit SampleLayout(const PlatformImage& image)
        : colors(image.colorSpace()->numberOfComponents())
        , components(image.bitsPerPixel() / image.bitsPerComponent())
        , sampleBytes(image.bitsPerComponent() / 8)
        , extraFirst(alphaIsFirst(image.alphaInfo()) && components > colors)
        , realAlpha(image.hasAlpha())
        , premultiplied(alphaIsPremultiplied(image.alphaInfo()))
        , reversed(sampleBytes == 1 && (image.bitmapInfo() & kImageBitmapByteOrderMask) == kImageBitmapByteOrder32Little)
        , little16((image.bitmapInfo() & kImageBitmapByteOrderMask) == kImageBitmapByteOrder16Little)
    {
    }

    // The position in a pixel, in samples, of colour component `c`, or of the alpha or padding
    // component for c == colors.
    std::size_t position(std::size_t c) const
    {
        // For Qt's ARGB32 on a little-endian machine (8-bit, alpha first, 32Little): colors 3,
        // components 4; red has logical position 1, stored at 4 - 1 - 1 = 2, and alpha, logical 0,
        // at 3, so memory reads B, G, R, A.
        const std::size_t logical = c == colors ? (extraFirst ? 0 : colors) : c + (extraFirst ? 1 : 0);
        return reversed ? components - 1 - logical : logical;
    }
};

std::uint8_t to8(std::uint32_t v)
{
    // Divides by 257 with rounding, since 65535 = 255 × 257: 65535 gives 255, 32896 gives 128.
    return std::uint8_t((v + 128u) / 257u);
}

// A premultiplied sample divided by its 16-bit alpha, in 16 bits.
std::uint32_t unpremultiplied16(std::uint32_t v, std::uint32_t a)
{
    // 65535 × 65535 plus a / 2 still fits in 32 bits. A colour above its alpha is clamped to
    // 65535, and zero alpha gives 0. Example: v 16384 under a 32768 gives (16384 × 65535 + 16384)
    // / 32768 = 32768.
    return a == 0 ? 0 : std::min<std::uint32_t>(65535, (v * 65535u + a / 2) / a);
}

// The 8-bit samples of a grey or RGB picture that needs no colour conversion, rearranged into
// `channels` (1 grey, 3 RGB, 4 RGBA; grey is repeated into RGB) a whole row at a time.
template <std::size_t Step>
void rearrangeRows8(const PlatformImage& image, const SampleLayout& layout, int channels, std::uint8_t* out,
    std::size_t outStride)
{
    // Step is the pixel's size in bytes, equal to its component count for 8-bit samples.
    const std::size_t width = image.width();
    const bool grey = layout.colors == 1;
    // Grey takes r, g and b from its one sample, repeating it into RGB.
    const std::size_t r = layout.position(0), g = layout.position(grey ? 0 : 1), b = layout.position(grey ? 0 : 2);
    // Read only for 4 channels, which bitmapChannels chooses only for pictures with real alpha.
    const std::size_t a = layout.position(layout.colors);
    for (std::size_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = image.rowAddress(y);
        std::uint8_t* o = out + y * outStride;
        if (channels == 1) {
            for (std::size_t x = 0; x < width; ++x)
                o[x] = in[x * Step + r];
        } else if (channels == 3) {
            for (std::size_t x = 0; x < width; ++x) {
                o[3 * x] = in[x * Step + r];
                o[3 * x + 1] = in[x * Step + g];
                o[3 * x + 2] = in[x * Step + b];
            }
        } else if (!layout.premultiplied) {
            for (std::size_t x = 0; x < width; ++x) {
                o[4 * x] = in[x * Step + r];
                o[4 * x + 1] = in[x * Step + g];
                o[4 * x + 2] = in[x * Step + b];
                o[4 * x + 3] = in[x * Step + a];
            }
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                // 8-bit samples are widened by 257 so they share the 16-bit division and are
                // rounded once on the way back.
                const std::uint32_t alpha = in[x * Step + a] * 257u;
                o[4 * x] = to8(unpremultiplied16(in[x * Step + r] * 257u, alpha));
                o[4 * x + 1] = to8(unpremultiplied16(in[x * Step + g] * 257u, alpha));
                o[4 * x + 2] = to8(unpremultiplied16(in[x * Step + b] * 257u, alpha));
                o[4 * x + 3] = in[x * Step + a];
            }
        }
    }
}

// The same for 16-bit samples, rounded to 8 bits.
void rearrangeRows16(const PlatformImage& image, const SampleLayout& layout, int channels, std::uint8_t* out,
    std::size_t outStride)
{
    // Byte offsets in the pixel of red, green, blue and alpha; grey repeats its offset for all
    // three colours.
    const std::size_t width = image.width(), step = layout.components * 2;
    const bool grey = layout.colors == 1;
    const std::size_t at[4] = {2 * layout.position(0), 2 * layout.position(grey ? 0 : 1), 2 * layout.position(grey ? 0 : 2),
        2 * layout.position(layout.colors)};
    const bool little = layout.little16;
    const auto sample = [little](const std::uint8_t* p) {
        // Without a 16Little flag the samples are read big-endian, the default order for 16-bit
        // samples.
        return little ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    };
    for (std::size_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = image.rowAddress(y);
        std::uint8_t* o = out + y * outStride;
        for (std::size_t x = 0; x < width; ++x, in += step, o += channels) {
            // 65535 stands for an opaque pixel when the output has no alpha.
            const std::uint32_t alpha = channels == 4 ? sample(in + at[3]) : 65535;
            // One channel takes only the grey sample; three take red, green and blue.
            for (int c = 0; c < std::min(channels, 3); ++c) {
                const std::uint32_t v = sample(in + at[c]);
                o[c] = to8(layout.premultiplied && channels == 4 ? unpremultiplied16(v, alpha) : v);
            }
            if (channels == 4)
                o[3] = to8(alpha);
        }
    }
}

void rearrangeRows(const PlatformImage& image, int channels, std::uint8_t* out, std::size_t outStride)
{
    const SampleLayout layout(image);
    if (layout.sampleBytes == 2) {
        rearrangeRows16(image, layout, channels, out, outStride);
        return;
    }
    // Rows are copied whole only when the stored order already is the output's: as many components
    // as channels, no reversed or leading component, no premultiplication, and RGB or grey kept as
    // one channel. Qt's RGBA8888 into 4 channels is copied; its ARGB32 goes to rearrangeRows8<4>.
    if (std::size_t(channels) == layout.components && !layout.reversed && !layout.extraFirst && !layout.premultiplied
        && (layout.colors == 3 || channels == 1)) {
        // Grey as grey, RGB as RGB, RGBA as RGBA: the rows as they are.
        const std::size_t rowBytes = image.width() * layout.components;
        // Only rowBytes of each input row are copied, so its padding is left behind.
        for (std::size_t y = 0; y < image.height(); ++y)
            std::memcpy(out + y * outStride, image.rowAddress(y), rowBytes);
        return;
    }
    // The pixel's size picks the template, so the inner loops step by a constant.
    switch (layout.components) {
    case 1: rearrangeRows8<1>(image, layout, channels, out, outStride); break;
    case 2: rearrangeRows8<2>(image, layout, channels, out, outStride); break;
    case 3: rearrangeRows8<3>(image, layout, channels, out, outStride); break;
    default: rearrangeRows8<4>(image, layout, channels, out, outStride); break;
    }
}

// The lcms2 input format of the picture's own samples; with `unpremultiplied`, of the rows
// unpremultiplyRow() makes of them.
cmsUInt32Number lcmsInputFormat(const PlatformImage& image, bool unpremultiplied)
{
    const SampleLayout layout(image);
    cmsUInt32Number colorSpace = PT_RGB;
    switch (image.colorSpace()->model()) {
    case PlatformColorSpace::Model::Monochrome: colorSpace = PT_GRAY; break;
    case PlatformColorSpace::Model::CMYK: colorSpace = PT_CMYK; break;
    case PlatformColorSpace::Model::Lab: colorSpace = PT_Lab; break;
    case PlatformColorSpace::Model::RGB: break;
    }
    // EXTRA_SH counts the alpha or padding component that lcms2 must step over or carry.
    const cmsUInt32Number common =
        COLORSPACE_SH(colorSpace) | CHANNELS_SH(cmsUInt32Number(layout.colors)) | EXTRA_SH(cmsUInt32Number(layout.components - layout.colors));
    if (unpremultiplied)
        return common | BYTES_SH(2);
    const bool swapped16 = layout.sampleBytes == 2 && layout.little16 != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // Qt's ARGB32 on a little-endian machine (extra first, reversed) gets SWAPFIRST and DOSWAP,
    // lcms2's BGRA; ENDIAN16 is set only when 16-bit samples are stored in the order opposite to
    // the machine's.
    return common | BYTES_SH(cmsUInt32Number(layout.sampleBytes)) | SWAPFIRST_SH(layout.extraFirst ? 1 : 0) | DOSWAP_SH(layout.reversed ? 1 : 0) | ENDIAN16_SH(swapped16 ? 1 : 0);
}

// One row of a premultiplied picture unpremultiplied into 16-bit samples in the machine's order,
// logical order with alpha last: colours under a low alpha keep their precision, which 8 bits
// (or lcms2's own premultiplied reading) would lose.
void unpremultiplyRow(const PlatformImage& image, const SampleLayout& layout, std::size_t y, std::vector<std::uint16_t>& out)
{
    const std::uint8_t* in = image.rowAddress(y);
    const std::size_t step = layout.components * layout.sampleBytes;
    // Byte offsets of each colour and of alpha; colours number at most 4, so five entries cover
    // CMYK with alpha.
    std::size_t at[5] = {};
    for (std::size_t c = 0; c <= layout.colors && c < 5; ++c)
        at[c] = layout.position(c) * layout.sampleBytes;
    const bool wide = layout.sampleBytes == 2, little = layout.little16;
    const auto sample = [wide, little](const std::uint8_t* p) {
        if (!wide)
            return p[0] * 257u;
        return little ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    };
    for (std::size_t x = 0; x < image.width(); ++x, in += step) {
        const std::uint32_t alpha = sample(in + at[layout.colors]);
        // `out` must hold width × components samples, as convertRows sizes it; a premultiplied
        // picture has exactly one component beyond its colours.
        std::uint16_t* o = out.data() + x * layout.components;
        for (std::size_t c = 0; c < layout.colors; ++c)
            o[c] = std::uint16_t(unpremultiplied16(sample(in + at[c]), alpha));
        // Alpha goes after the colours, as lcmsInputFormat(image, true) describes the row.
        o[layout.colors] = std::uint16_t(alpha);
    }
}

// The picture converted to sRGB by lcms2, into `channels` (3 RGB, 4 RGBA) a row at a time.
bool convertRows(const PlatformImage& image, int channels, std::uint8_t* out, std::size_t outStride)
{
    // lcms2 takes a row's pixel count as a 32-bit number.
    if (image.width() > std::numeric_limits<cmsUInt32Number>::max())
        return false;
    const SampleLayout layout(image);
    // With COPY_ALPHA lcms2 carries the extra component into the output's alpha; for 3 channels a
    // padding component is dropped.
    const colormanagement::Transform transform = colormanagement::Transform::toSRGB(*image.colorSpace(),
        lcmsInputFormat(image, layout.premultiplied), channels == 4 ? TYPE_RGBA_8 : TYPE_RGB_8, INTENT_PERCEPTUAL,
        channels == 4 ? cmsFLAGS_COPY_ALPHA : 0);
    // A failed transform gives false: bitmap8 then returns an empty bitmap and toQImage a null
    // image.
    if (!transform)
        return false;
    // Allocated only for premultiplied pictures and reused for every row.
    std::vector<std::uint16_t> row(layout.premultiplied ? image.width() * layout.components : 0);
    for (std::size_t y = 0; y < image.height(); ++y) {
        const void* in = image.rowAddress(y);
        if (layout.premultiplied) {
            unpremultiplyRow(image, layout, y, row);
            in = row.data();
        }
        // Each output row holds width pixels, rows outStride bytes apart.
        cmsDoTransform(transform.get(), in, out + y * outStride, cmsUInt32Number(image.width()));
    }
    return true;
}

// One Qt format and the PlatformImage description of its memory.
struct QtLayout {
    QImage::Format format;
    std::size_t bitsPerComponent;
    std::size_t bitsPerPixel;
    std::uint32_t bitmapInfo;
    bool grey;
};

// Read both ways: fromQImage looks up a Qt format, toQImage a row whose description matches its
// own after normalisedInfo.
constexpr QtLayout kQtLayouts[] = {
    {QImage::Format_Grayscale8, 8, 8, kImageAlphaNone, true},
    {QImage::Format_Grayscale16, 16, 16, kImageAlphaNone | kNative16, true},
    {QImage::Format_RGB888, 8, 24, kImageAlphaNone, false},
    {QImage::Format_RGBX8888, 8, 32, kImageAlphaNoneSkipLast, false},
    {QImage::Format_RGBA8888, 8, 32, kImageAlphaLast, false},
    {QImage::Format_RGBA8888_Premultiplied, 8, 32, kImageAlphaPremultipliedLast, false},
    {QImage::Format_RGB32, 8, 32, kImageAlphaNoneSkipFirst | kNative32, false},
    {QImage::Format_ARGB32, 8, 32, kImageAlphaFirst | kNative32, false},
    {QImage::Format_ARGB32_Premultiplied, 8, 32, kImageAlphaPremultipliedFirst | kNative32, false},
    {QImage::Format_RGBX64, 16, 64, kImageAlphaNoneSkipLast | kNative16, false},
    {QImage::Format_RGBA64, 16, 64, kImageAlphaLast | kNative16, false},
    {QImage::Format_RGBA64_Premultiplied, 16, 64, kImageAlphaPremultipliedLast | kNative16, false},
};

// The byte order that a layout means, with the defaults spelled out, so that equivalent
// descriptions compare equal (8-bit: default = 32Big; 16-bit: default = 16Big).
std::uint32_t normalisedInfo(std::size_t bitsPerComponent, std::size_t bitsPerPixel, std::uint32_t info)
{
    // createWithBuffer leaves 8-bit layouts only the 32-bit orders, with 32Little only at 32 bits
    // per pixel, so 32Big and any order at other pixel sizes mean the default. On a big-endian
    // machine kNative32 is 32Big, so Qt's RGB32 then matches a description with no order flag.
    std::uint32_t order = info & kImageBitmapByteOrderMask;
    if (bitsPerComponent == 8 && (order == kImageBitmapByteOrder32Big || bitsPerPixel != 32))
        order = kImageBitmapByteOrderDefault;
    // Likewise 16Big is the 16-bit default, so on a big-endian machine kNative16 adds nothing.
    if (bitsPerComponent == 16 && order == kImageBitmapByteOrder16Big)
        order = kImageBitmapByteOrderDefault;
    return (info & kImageBitmapAlphaInfoMask) | order;
}

// QImage's RGB32 and RGBX formats require the padding byte to be 255; pictures whose padding
// holds anything else must be converted, or Qt would blend them as translucent.
bool paddingIsOpaque(const PlatformImage& image)
{
    const auto info = image.alphaInfo();
    if (info != kImageAlphaNoneSkipFirst && info != kImageAlphaNoneSkipLast)
        return true;
    const SampleLayout layout(image);
    const std::size_t step = image.bitsPerPixel() / 8;
    // Byte offset of the padding sample within a pixel.
    const std::size_t offset = layout.position(layout.colors) * layout.sampleBytes;
    // Every pixel and'ed together, a row at a time in whole words where pixels are 4 or 8 bytes
    // (a loop the compiler vectorises); then the padding bytes of the result.
    const auto opaque = [&](auto word) {
        using Word = decltype(word);
        for (std::size_t y = 0; y < image.height(); ++y) {
            const std::uint8_t* row = image.rowAddress(y);
            Word all = ~Word(0);
            for (std::size_t x = 0; x < image.width(); ++x) {
                Word pixel;
                // memcpy reads each pixel whatever its alignment; the word is exactly one pixel,
                // so copying the AND back to bytes finds the padding at `offset` in either machine
                // order, and a byte of it is 0xFF only if that byte is 0xFF in every pixel of the
                // row.
                std::memcpy(&pixel, row + x * sizeof(Word), sizeof(Word));
                all &= pixel;
            }
            std::uint8_t bytes[sizeof(Word)];
            std::memcpy(bytes, &all, sizeof(Word));
            for (std::size_t b = 0; b < layout.sampleBytes; ++b)
                if (bytes[offset + b] != 0xFF)
                    return false;
        }
        return true;
    };
    if (step == 4)
        return opaque(std::uint32_t());
    if (step == 8)
        return opaque(std::uint64_t());
    // Other pixel sizes, such as 2-byte grey with padding, are checked byte by byte.
    for (std::size_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.rowAddress(y) + offset;
        for (std::size_t x = 0; x < image.width(); ++x)
            for (std::size_t b = 0; b < layout.sampleBytes; ++b)
                if (row[x * step + b] != 0xFF)
                    return false;
    }
    return true;
}

void releaseRetainedImage(void* image)
{
    // The cleanup function Qt calls for a QImage made in toQImage: it drops the reference taken
    // there.
    static_cast<const PlatformImage*>(image)->release();
}

} // namespace

bool PlatformImage::hasAlpha() const noexcept
{
    const ImageAlphaInfo info = alphaInfo();
    // Padding (NoneSkipFirst, NoneSkipLast) is not alpha.
    return info != kImageAlphaNone && info != kImageAlphaNoneSkipFirst && info != kImageAlphaNoneSkipLast;
}

// The bytes are not copied: `owner` keeps them alive and the image reads them through `bytes` and
// bytesPerRow. Any description it cannot read gives null.
Ref<PlatformImage> PlatformImage::createWithBuffer(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, std::uint32_t bitmapInfo, Ref<PlatformColorSpace> colorSpace,
    std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::size_t size)
{
    if (!colorSpace || !bytes || width == 0 || height == 0)
        return nullptr;
    if (bitsPerComponent != 8 && bitsPerComponent != 16)
        return nullptr;
    if (bitmapInfo & ~(kImageBitmapAlphaInfoMask | kImageBitmapByteOrderMask))
        return nullptr; // float components and unknown flags
    const auto alpha = ImageAlphaInfo(bitmapInfo & kImageBitmapAlphaInfoMask);
    if (alpha > kImageAlphaNoneSkipFirst)
        return nullptr; // alpha-only masks are not pictures
    // Padding counts as a component too: 8-bit RGB with NoneSkipLast needs 32 bits per pixel,
    // 16-bit RGBA 64.
    const std::size_t components = colorSpace->numberOfComponents() + (alpha != kImageAlphaNone ? 1 : 0);
    if (bitsPerPixel != bitsPerComponent * components)
        return nullptr;
    const std::uint32_t order = bitmapInfo & kImageBitmapByteOrderMask;
    if (order > kImageBitmapByteOrder32Big)
        return nullptr;
    // Each depth takes only its own orders: 8 bits the 32-bit ones, with 32Little only for 4-byte
    // pixels, and 16 bits the 16-bit ones.
    if (bitsPerComponent == 8 && (order == kImageBitmapByteOrder16Little || order == kImageBitmapByteOrder16Big))
        return nullptr;
    if (bitsPerComponent == 8 && order == kImageBitmapByteOrder32Little && bitsPerPixel != 32)
        return nullptr;
    if (bitsPerComponent == 16 && (order == kImageBitmapByteOrder32Little || order == kImageBitmapByteOrder32Big))
        return nullptr;
    std::size_t rowBits = 0, total = 0;
    // A row must hold width pixels; bitsPerPixel is a multiple of 8 here, so rowBits / 8 is exact:
    // 100 pixels of 24 bits need at least 300 bytes.
    if (!multiplyChecked(width, bitsPerPixel, rowBits) || bytesPerRow < rowBits / 8)
        return nullptr;
    // The buffer must hold height whole strides, the last row's padding included: 300 bytes × 10
    // rows need 3000.
    if (!multiplyChecked(bytesPerRow, height, total) || size < total)
        return nullptr;

    Ref<PlatformImage> image = Ref<PlatformImage>::adopt(new PlatformImage());
    image->width_ = width;
    image->height_ = height;
    image->bitsPerComponent_ = bitsPerComponent;
    image->bitsPerPixel_ = bitsPerPixel;
    image->bytesPerRow_ = bytesPerRow;
    image->bitmapInfo_ = bitmapInfo;
    image->colorSpace_ = std::move(colorSpace);
    image->owner_ = std::move(owner);
    image->bytes_ = bytes;
    return image;
}

Ref<PlatformImage> PlatformImage::create(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
    std::size_t bitsPerPixel, std::size_t bytesPerRow, std::uint32_t bitmapInfo, Ref<PlatformColorSpace> colorSpace,
    std::vector<std::uint8_t> pixels)
{
    // The vector moves into the shared owner, so the data pointer taken from it stays valid as
    // long as the image holds that owner.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
    const std::uint8_t* bytes = buffer->data();
    const std::size_t size = buffer->size();
    return createWithBuffer(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, bitmapInfo,
        std::move(colorSpace), std::move(buffer), bytes, size);
}

Ref<PlatformImage> PlatformImage::fromQImage(const QImage& source)
{
    if (source.isNull())
        return nullptr;
    // The QImage copy shares the source's pixels; convertToFormat replaces it only for formats the
    // table lacks.
    QImage image = source;
    const QtLayout* layout = nullptr;
    for (const auto& candidate : kQtLayouts)
        if (candidate.format == image.format())
            layout = &candidate;
    // Any other format becomes ARGB32 or RGB32, both in the table, so layout is set after this.
    if (!layout) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (const auto& candidate : kQtLayouts)
            if (candidate.format == image.format())
                layout = &candidate;
    }
    Ref<PlatformColorSpace> space;
    const QColorSpace qtSpace = image.colorSpace();
    // Invalid and sRGB spaces give device spaces. Another profile is kept only if it describes the
    // pixels: a grey format needs a grey profile, a colour one an RGB profile.
    if (qtSpace.isValid() && qtSpace != QColorSpace(QColorSpace::SRgb)) {
        const QByteArray icc = qtSpace.iccProfile();
        space = PlatformColorSpace::createWithICCProfile(std::vector<std::uint8_t>(icc.begin(), icc.end()));
        const auto wanted = layout->grey ? PlatformColorSpace::Model::Monochrome : PlatformColorSpace::Model::RGB;
        if (space && space->model() != wanted)
            space = nullptr;
    }
    if (!space)
        space = layout->grey ? PlatformColorSpace::createDeviceGray() : PlatformColorSpace::createDeviceRGB();
    // The shared QImage owns the pixels, and `bytes` points into that copy.
    auto owner = std::make_shared<const QImage>(image);
    const std::uint8_t* bytes = owner->constBits();
    return createWithBuffer(std::size_t(owner->width()), std::size_t(owner->height()), layout->bitsPerComponent,
        layout->bitsPerPixel, std::size_t(owner->bytesPerLine()), layout->bitmapInfo, std::move(space), owner, bytes,
        std::size_t(owner->sizeInBytes()));
}

namespace {

// Whether a picture's grey or RGB samples are written as they are (only rearranged): untagged,
// or tagged with a profile that travels with them. Grey with alpha cannot keep its profile: its
// pixels become RGB, which a grey profile does not describe.
bool passesThrough(const PlatformImage& image, bool keepColorSpace)
{
    // CMYK and Lab are always converted.
    const auto model = image.colorSpace()->model();
    const bool tagged = image.colorSpace()->hasICCProfile();
    if (model == PlatformColorSpace::Model::RGB)
        return !tagged || keepColorSpace;
    if (model == PlatformColorSpace::Model::Monochrome)
        return !tagged || (keepColorSpace && !image.hasAlpha());
    return false;
}

// The channels of what bitmap8() gives: 4 with alpha, else 1 for grey kept grey, else 3.
int bitmapChannels(const PlatformImage& image, bool passThrough)
{
    // Grey with alpha also gives 4: its grey is repeated into RGBA.
    if (image.hasAlpha())
        return 4;
    return image.colorSpace()->model() == PlatformColorSpace::Model::Monochrome && passThrough ? 1 : 3;
}

} // namespace

// Either the stored samples rearranged, with their profile when kept, or a conversion to sRGB with
// no profile attached. Overflow or a failed transform gives an empty Bitmap8.
Bitmap8 PlatformImage::bitmap8(bool keepColorSpace) const
{
    Bitmap8 result;
    result.width = width_;
    result.height = height_;
    const bool passThrough = passesThrough(*this, keepColorSpace);
    result.channels = bitmapChannels(*this, passThrough);
    if (passThrough && colorSpace_->hasICCProfile())
        result.iccProfile = colorSpace_->iccProfile();

    std::size_t count = 0, total = 0;
    if (!multiplyChecked(width_, height_, count) || !multiplyChecked(count, std::size_t(result.channels), total))
        return {};
    result.pixels.resize(total);
    // Cannot overflow: total, which is this times height, did not.
    const std::size_t stride = width_ * std::size_t(result.channels);
    if (passThrough)
        rearrangeRows(*this, result.channels, result.pixels.data(), stride);
    else if (!convertRows(*this, result.channels, result.pixels.data(), stride))
        return {};
    return result;
}

// Only 16-bit grey or RGB, and a tagged one only with keepColorSpace: samples are never
// colour-converted here, only put in order and unpremultiplied; anything else gives nullopt.
std::optional<Bitmap16> PlatformImage::bitmap16(bool keepColorSpace) const
{
    const auto model = colorSpace_->model();
    const bool tagged = colorSpace_->hasICCProfile();
    if (bitsPerComponent_ != 16 || (tagged && !keepColorSpace)
        || (model != PlatformColorSpace::Model::RGB && model != PlatformColorSpace::Model::Monochrome))
        return std::nullopt;
    const SampleLayout layout(*this);
    Bitmap16 result;
    result.width = width_;
    result.height = height_;
    // Padding is dropped: Qt's RGBX64 gives 3 channels, its RGBA64 4.
    result.channels = int(layout.colors) + (layout.realAlpha ? 1 : 0);
    if (tagged)
        result.iccProfile = colorSpace_->iccProfile();
    std::size_t count = 0, total = 0;
    if (!multiplyChecked(width_, height_, count) || !multiplyChecked(count, std::size_t(result.channels), total))
        return std::nullopt;
    result.samples.resize(total);
    const std::size_t step = layout.components * 2, colors = layout.colors;
    std::size_t at[5] = {};
    for (std::size_t c = 0; c <= colors; ++c)
        at[c] = 2 * layout.position(c);
    const bool little = layout.little16;
    const auto sample = [little](const std::uint8_t* p) {
        return little ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
    };
    std::uint16_t* out = result.samples.data();
    for (std::size_t y = 0; y < height_; ++y) {
        const std::uint8_t* in = rowAddress(y);
        for (std::size_t x = 0; x < width_; ++x, in += step) {
            const std::uint32_t alpha = layout.realAlpha ? sample(in + at[colors]) : 65535;
            // Premultiplied samples are divided by their alpha; others are taken as stored.
            for (std::size_t c = 0; c < colors; ++c) {
                const std::uint32_t v = sample(in + at[c]);
                *out++ = std::uint16_t(layout.premultiplied ? unpremultiplied16(v, alpha) : v);
            }
            if (layout.realAlpha)
                *out++ = std::uint16_t(alpha);
        }
    }
    return result;
}

// A view of the picture's own rows, nothing copied, for 8-bit grey or RGB without alpha whose
// samples may be written as they are; rows.bytes points into this image's buffer.
std::optional<PixelRows8> PlatformImage::ownPixelRows8(bool keepColorSpace) const
{
    if (bitsPerComponent_ != 8 || hasAlpha() || !passesThrough(*this, keepColorSpace))
        return std::nullopt;
    const SampleLayout layout(*this);
    if (layout.colors == 1 && layout.components != 1)
        return std::nullopt; // grey with padding: no encoder reads that
    PixelRows8 rows;
    rows.width = width_;
    rows.height = height_;
    rows.bytesPerRow = bytesPerRow_;
    rows.bytesPerPixel = layout.components;
    const bool grey = layout.colors == 1;
    // Positions are byte offsets within a pixel, since samples are one byte; grey gives 0 for all
    // three.
    rows.red = int(layout.position(0));
    rows.green = int(layout.position(grey ? 0 : 1));
    rows.blue = int(layout.position(grey ? 0 : 2));
    rows.bytes = bytes_;
    if (colorSpace_->hasICCProfile())
        rows.iccProfile = colorSpace_->iccProfile();
    return rows;
}

QImage PlatformImage::toQImage() const
{
    // QImage's sizes are ints.
    if (width_ > std::size_t(INT_MAX) || height_ > std::size_t(INT_MAX))
        return {};
    const auto model = colorSpace_->model();
    // Qt converts wrapped rows of four- and eight-byte pixels with a gap after them as if they
    // had none, reading and writing past the buffers' ends: such rows are copied.
    const bool wrappable = bitsPerPixel_ < 32
        || (bytesPerRow_ == width_ * (bitsPerPixel_ / 8) && reinterpret_cast<std::uintptr_t>(bytes_) % 4 == 0);
    // The buffer is wrapped only for an untagged grey or RGB picture with opaque padding whose
    // description, normalised, matches a table row; anything else is converted below.
    if (wrappable && !colorSpace_->hasICCProfile()
        && (model == PlatformColorSpace::Model::RGB || model == PlatformColorSpace::Model::Monochrome)
        && paddingIsOpaque(*this)) {
        const std::uint32_t info = normalisedInfo(bitsPerComponent_, bitsPerPixel_, bitmapInfo_);
        for (const auto& layout : kQtLayouts) {
            if (layout.grey != (model == PlatformColorSpace::Model::Monochrome)
                || layout.bitsPerComponent != bitsPerComponent_ || layout.bitsPerPixel != bitsPerPixel_
                || normalisedInfo(layout.bitsPerComponent, layout.bitsPerPixel, layout.bitmapInfo) != info)
                continue;
            retain(); // released by the QImage's cleanup function
            // A QImage made from const data copies it before any write; Qt calls the cleanup
            // function once the last QImage sharing the buffer is gone.
            QImage image(bytes_, int(width_), int(height_), qsizetype(bytesPerRow_), layout.format,
                releaseRetainedImage, const_cast<PlatformImage*>(this));
            // Untagged pixels are shown as sRGB.
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
            return image;
        }
    }
    // Converted straight into the QImage's rows.
    const bool passThrough = passesThrough(*this, false);
    const int channels = bitmapChannels(*this, passThrough);
    const QImage::Format format = channels == 1 ? QImage::Format_Grayscale8
        : channels == 3                         ? QImage::Format_RGB888
                                                : QImage::Format_RGBA8888;
    // Qt pads each row to a multiple of 4 bytes, so its bytesPerLine, not the pixel width, is the
    // stride below.
    QImage image(int(width_), int(height_), format);
    // A null QImage here means Qt could not allocate the rows.
    if (image.isNull())
        return {};
    const std::size_t stride = std::size_t(image.bytesPerLine());
    if (passThrough)
        rearrangeRows(*this, channels, image.bits(), stride);
    else if (!convertRows(*this, channels, image.bits(), stride))
        return {};
    // Both paths leave sRGB samples.
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

} // namespace vistel
