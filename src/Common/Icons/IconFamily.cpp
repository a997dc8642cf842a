/*
 * Reads, edits and writes an icon family: a big-endian container of typed elements. Each element
 * is stored raw, run-length encoded or as PNG, according to its type's layout in a fixed table.
 * Parsing splits the container into opaque stored elements. iconFamilyData decodes one back to
 * plain bytes, and setIconFamilyData encodes plain bytes and replaces or appends the element. The
 * converters turn an IconBitmapSource, often built from a QImage whose converted pixels live in a
 * caller-held storage image, into the plain bytes a layout needs. iconFamilyWithThumbnailsOfImage
 * renders a 512-pixel master and resamples it for the smaller sizes; data() and writeToFile
 * serialize the elements in their stored order.
 */
#include "Common/Icons/IconFamily.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "Common/Icons/NSImageManualRescale.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/RegularFile.h"

namespace vistel {
namespace {

// The container's own type heads the whole byte stream. setIconFamilyData refuses both this type
// and the table of contents as element types.
constexpr OSType kIconFamilyType = makeOSType("icns");
constexpr OSType kTableOfContents = makeOSType("TOC ");

// How plain bytes relate to stored bytes. ARGB32 and PNG are plain as four bytes per pixel in A,
// R, G, B order. Mask8 and Index8 use one byte per pixel. Bits1 is a 1-bit image followed by a
// 1-bit mask of the same size.
enum class Layout { ARGB32, PNG, Mask8, Index8, Bits1 };

struct ElementInfo {
    // `size` is the side of the square element in pixels.
    OSType type;
    int size;
    Layout layout;
};

// Everything this family reads or writes in a layout of its own; other types are opaque.
constexpr ElementInfo kElements[] = {
    {makeOSType("ic10"), 1024, Layout::PNG},   {makeOSType("ic09"), 512, Layout::PNG},
    {makeOSType("ic08"), 256, Layout::PNG},    {makeOSType("ic07"), 128, Layout::PNG},
    {makeOSType("it32"), 128, Layout::ARGB32}, {makeOSType("t8mk"), 128, Layout::Mask8},
    {makeOSType("ih32"), 48, Layout::ARGB32},  {makeOSType("h8mk"), 48, Layout::Mask8},
    {makeOSType("ich8"), 48, Layout::Index8},  {makeOSType("ich#"), 48, Layout::Bits1},
    {makeOSType("il32"), 32, Layout::ARGB32},  {makeOSType("l8mk"), 32, Layout::Mask8},
    {makeOSType("icl8"), 32, Layout::Index8},  {makeOSType("ICN#"), 32, Layout::Bits1},
    {makeOSType("is32"), 16, Layout::ARGB32},  {makeOSType("s8mk"), 16, Layout::Mask8},
    {makeOSType("ics8"), 16, Layout::Index8},  {makeOSType("ics#"), 16, Layout::Bits1},
};

// A null result marks the type as opaque: iconFamilyData returns its stored bytes unchanged and
// setIconFamilyData stores whatever it is given.
const ElementInfo* elementInfo(OSType type)
{
    for (const ElementInfo& info : kElements)
        if (info.type == type)
            return &info;
    return nullptr;
}

std::size_t plainSize(const ElementInfo& info)
{
    // The byte count a plain element must have. A 32-pixel Bits1 element has 1024 pixels, so 1024
    // / 4 = 256 bytes: 128 bytes of image bits, then 128 of mask bits.
    const std::size_t pixels = std::size_t(info.size) * std::size_t(info.size);
    switch (info.layout) {
    case Layout::ARGB32:
    case Layout::PNG: return pixels * 4;
    case Layout::Mask8:
    case Layout::Index8: return pixels;
    case Layout::Bits1: return pixels / 4;
    }
    return 0;
}

// Appends the value most significant byte first, as the container's headers require.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

std::uint32_t bigEndianAt(const std::uint8_t* bytes)
{
    // The caller guarantees four readable bytes at `bytes`.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

// The run-length encoding of the 32-bit elements, one channel at a time: a control byte below
// 0x80 is followed by control + 1 literal bytes; one from 0x80 repeats the next byte
// control - 125 times (3 to 130).
void encodeChannel(const std::vector<std::uint8_t>& argb, int channel, std::vector<std::uint8_t>& out)
{
    // Pixel count; each pixel is four bytes, of which only the byte at `channel` is read.
    const std::size_t count = argb.size() / 4;
    auto at = [&](std::size_t i) { return argb[i * 4 + std::size_t(channel)]; };
    std::size_t i = 0;
    while (i < count) {
        std::size_t run = 1;
        // Runs stop at 130, the largest count a control byte can hold: 0x80 + 127 = 0xFF.
        while (i + run < count && run < 130 && at(i + run) == at(i))
            ++run;
        // Five equal bytes give control 0x82 and the value; the decoder reads 0x82 - 125 = 5.
        if (run >= 3) {
            out.push_back(std::uint8_t(0x80 + run - 3));
            out.push_back(at(i));
            i += run;
            continue;
        }
        // Literals up to the next run of three (or 128 bytes).
        std::size_t literal = 0;
        // Literals stop before three equal bytes so those can be sent as a run, and at 128, the
        // most a control byte below 0x80 can announce.
        while (i + literal < count && literal < 128) {
            const std::size_t j = i + literal;
            if (j + 2 < count && at(j) == at(j + 1) && at(j) == at(j + 2))
                break;
            ++literal;
        }
        // `literal` is at least 1 here: a run shorter than three at i means the three bytes from i
        // are not all equal, so the loop counts i itself.
        out.push_back(std::uint8_t(literal - 1));
        for (std::size_t k = 0; k < literal; ++k)
            out.push_back(at(i + k));
        i += literal;
    }
}

std::optional<std::vector<std::uint8_t>> decodeARGB32(const ElementInfo& info, const std::vector<std::uint8_t>& stored)
{
    const std::size_t pixels = std::size_t(info.size) * std::size_t(info.size);
    std::vector<std::uint8_t> argb(pixels * 4, 0);
    // Some writers store the pixels uncompressed.
    if (stored.size() == pixels * 4) {
        // An element whose length equals pixels × 4 is taken as raw, whatever its bytes; the alpha
        // byte of each pixel stays 0.
        for (std::size_t p = 0; p < pixels; ++p) {
            argb[p * 4 + 1] = stored[p * 4 + 1];
            argb[p * 4 + 2] = stored[p * 4 + 2];
            argb[p * 4 + 3] = stored[p * 4 + 3];
        }
        return argb;
    }
    std::size_t in = 0;
    // `it32` data starts with four bytes that are skipped; encodeARGB32 writes four zeros there.
    if (info.type == makeOSType("it32")) {
        if (stored.size() < 4)
            return std::nullopt;
        in = 4;
    }
    // Channels 1 to 3 are red, green and blue, each compressed on its own, one after another. The
    // alpha byte is left at 0.
    for (int channel = 1; channel <= 3; ++channel) {
        std::size_t filled = 0;
        while (filled < pixels) {
            if (in >= stored.size())
                return std::nullopt;
            const std::uint8_t control = stored[in++];
            if (control & 0x80) {
                // Control bytes 0x80 to 0xFF give run lengths 3 to 130.
                const std::size_t run = std::size_t(control) - 125;
                // Both the source byte and the room left in the channel are checked, so damaged
                // data ends in nullopt rather than a write past `argb`.
                if (in >= stored.size() || filled + run > pixels)
                    return std::nullopt;
                const std::uint8_t value = stored[in++];
                for (std::size_t k = 0; k < run; ++k)
                    argb[(filled++) * 4 + std::size_t(channel)] = value;
            } else {
                const std::size_t literal = std::size_t(control) + 1;
                if (in + literal > stored.size() || filled + literal > pixels)
                    return std::nullopt;
                for (std::size_t k = 0; k < literal; ++k)
                    argb[(filled++) * 4 + std::size_t(channel)] = stored[in++];
            }
        }
    }
    return argb;
}

std::vector<std::uint8_t> encodeARGB32(const ElementInfo& info, const std::vector<std::uint8_t>& argb)
{
    std::vector<std::uint8_t> out;
    // Only red, green and blue are encoded. Alpha belongs in the separate mask element.
    if (info.type == makeOSType("it32"))
        out.assign(4, 0);
    for (int channel = 1; channel <= 3; ++channel)
        encodeChannel(argb, channel, out);
    return out;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const ElementInfo& info, const std::vector<std::uint8_t>& argb)
{
    // Plain bytes are A, R, G, B per pixel, so qRgba takes bytes 1 to 3 as colour and byte 0 as
    // alpha.
    QImage image(info.size, info.size, QImage::Format_ARGB32);
    for (int y = 0; y < info.size; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* source = argb.data() + std::size_t(y) * std::size_t(info.size) * 4;
        for (int x = 0; x < info.size; ++x, source += 4)
            row[x] = qRgba(source[1], source[2], source[3], source[0]);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> decodePNG(const ElementInfo& info, const std::vector<std::uint8_t>& stored)
{
    // PNG as written here; JPEG 2000 too when an image reader for it is installed.
    // The size is checked before decoding, so a damaged header never makes a huge image.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(stored.data()),
                                               qsizetype(std::min<std::size_t>(stored.size(), INT32_MAX)));
    // `bytes` wraps `stored` without copying, so `stored` must outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // QImageReader::size() reads only the header. Any image not exactly size × size is refused
    // before pixels are decoded.
    if (reader.size() != QSize(info.size, info.size))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() != info.size || image.height() != info.size)
        return std::nullopt;
    // Converted so that each scan line can be read directly as QRgb values.
    image = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint8_t> argb(plainSize(info));
    std::uint8_t* out = argb.data();
    for (int y = 0; y < info.size; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < info.size; ++x) {
            *out++ = std::uint8_t(qAlpha(row[x]));
            *out++ = std::uint8_t(qRed(row[x]));
            *out++ = std::uint8_t(qGreen(row[x]));
            *out++ = std::uint8_t(qBlue(row[x]));
        }
    }
    return argb;
}

std::vector<std::uint32_t> makeSystemPalette()
{
    // The 6 × 6 × 6 colour cube from white down (black left for last), ramps of the other
    // levels of red, green, blue and grey, then black.
    static constexpr std::uint8_t cube[] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    // The 216 cube entries minus black give 215. The four ramps add 40, making 255, and black last
    // makes 256, so every index fits a byte. Index 0 is white and index 255 is black.
    static constexpr std::uint8_t ramp[] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    std::vector<std::uint32_t> palette;
    for (std::uint8_t r : cube)
        for (std::uint8_t g : cube)
            for (std::uint8_t b : cube)
                if (r || g || b)
                    palette.push_back((std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
    for (std::uint8_t v : ramp)
        palette.push_back(std::uint32_t(v) << 16);
    for (std::uint8_t v : ramp)
        palette.push_back(std::uint32_t(v) << 8);
    for (std::uint8_t v : ramp)
        palette.push_back(v);
    for (std::uint8_t v : ramp)
        palette.push_back((std::uint32_t(v) << 16) | (std::uint32_t(v) << 8) | v);
    palette.push_back(0);
    return palette;
}

std::uint8_t paletteIndex(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const std::vector<std::uint32_t>& palette = IconFamily::systemPalette();
    // Nearest entry by squared RGB distance. Ties keep the lowest index, and an exact match ends
    // the search. For (0x10, 0x10, 0x10), the grey 0x111111 at index 215 + 30 + 9 = 254 has
    // distance 3, against 768 for black.
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = long((palette[i] >> 16) & 0xFF) - r;
        const long dg = long((palette[i] >> 8) & 0xFF) - g;
        const long db = long(palette[i] & 0xFF) - b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return std::uint8_t(best);
}

enum class PixelKind { Gray, RGB, RGBA, Bits, Other };

PixelKind pixelKind(const IconBitmapSource& bitmap)
{
    // The order matters: a 1-bit single-sample bitmap is told apart first, and any other
    // single-sample 8-bit-per-pixel bitmap counts as grey.
    if (bitmap.samplesPerPixel == 1 && bitmap.bitsPerSample == 1 && bitmap.bitsPerPixel == 1)
        return PixelKind::Bits;
    if (bitmap.samplesPerPixel == 1 && bitmap.bitsPerPixel == 8)
        return PixelKind::Gray;
    if (bitmap.samplesPerPixel == 3 && bitmap.bitsPerPixel == 24)
        return PixelKind::RGB;
    if (bitmap.samplesPerPixel == 4 && bitmap.bitsPerPixel == 32)
        return PixelKind::RGBA;
    return PixelKind::Other;
}

// The size check answers silently; a bitmap without pixels or with rows too short for its
// width is refused too (reading it would run past its memory).
bool fitsRequiredSize(const IconBitmapSource& bitmap, int requiredPixelSize)
{
    // A non-positive required size is refused even when the bitmap's sides match it.
    if (bitmap.pixelsWide != requiredPixelSize || bitmap.pixelsHigh != requiredPixelSize || requiredPixelSize <= 0)
        return false;
    if (!bitmap.data || bitmap.bitsPerPixel <= 0)
        return false;
    // Row length in bits, rounded up to bytes. A 32-pixel RGB row needs 768 bits, so at least 96
    // bytes per row.
    const std::size_t rowBits = std::size_t(bitmap.pixelsWide) * std::size_t(bitmap.bitsPerPixel);
    return bitmap.bytesPerRow >= (rowBits + 7) / 8;
}

// The checks each converter starts with; a refusal other than the size is logged under the
// converter's name. `eightBitSamples`: the converter needs 8 bits per sample.
bool acceptsSource(const IconBitmapSource& bitmap, int requiredPixelSize, const char* converter, bool eightBitSamples)
{
    // A size mismatch is refused without logging, unlike the checks below.
    if (!fitsRequiredSize(bitmap, requiredPixelSize))
        return false;
    // Planar data keeps each channel in its own plane, which pixelAt cannot read.
    if (bitmap.planar) {
        ZovLog(vistel::format("%@:requiredPixelSize: returning NULL due to isPlanar == YES", converter));
        return false;
    }
    // The 1-bit converter passes false here, since a Bits source has 1-bit samples.
    if (eightBitSamples && bitmap.bitsPerSample != 8) {
        ZovLog(vistel::format("%@:requiredPixelSize: returning NULL due to bitsPerSample == %d", converter,
                              bitmap.bitsPerSample));
        return false;
    }
    return true;
}

void logUnusableLayout(const char* converter, const IconBitmapSource& bitmap)
{
    ZovLog(vistel::format("%@:requiredPixelSize: returning NULL due to samplesPerPixel == %d, bitsPerPixel == %d",
                          converter, bitmap.samplesPerPixel, bitmap.bitsPerPixel));
}

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel pixelAt(const IconBitmapSource& bitmap, PixelKind kind, int x, int y)
{
    // `bytesPerRow` may exceed the packed row length, so rows are located with it rather than with
    // the width.
    const std::uint8_t* row = bitmap.data + std::size_t(y) * bitmap.bytesPerRow;
    switch (kind) {
    // Grey is repeated into red, green and blue, and counts as fully opaque.
    case PixelKind::Gray: return {row[x], row[x], row[x], 255};
    case PixelKind::RGB: return {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255};
    case PixelKind::RGBA: {
        const std::uint8_t* p = row + std::size_t(x) * 4;
        // `alphaFirst` says whether the alpha byte leads or trails the colour bytes.
        return bitmap.alphaFirst ? Pixel{p[1], p[2], p[3], p[0]} : Pixel{p[0], p[1], p[2], p[3]};
    }
    // Bits and Other layouts yield transparent black; callers handle Bits themselves.
    default: return {0, 0, 0, 0};
    }
}

} // namespace

std::string osTypeString(OSType type)
{
    // The four characters of the type, most significant byte first.
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[std::size_t(i)] = char((type >> (24 - 8 * i)) & 0xFF);
    return text;
}

const std::vector<std::uint32_t>& IconFamily::systemPalette()
{
    // Built once on first use and shared by every later call.
    static const std::vector<std::uint32_t> palette = makeSystemPalette();
    return palette;
}

IconBitmapSource IconBitmapSource::fromQImage(const QImage& image, QImage& storage)
{
    IconBitmapSource bitmap;
    // A null image yields a default description with no pixel data.
    if (image.isNull())
        return bitmap;
    // 16-bit grey is narrowed to 8 bits, since the converters read only 8-bit samples.
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16) {
        storage = image.convertToFormat(QImage::Format_Grayscale8);
        bitmap.samplesPerPixel = 1;
        bitmap.bitsPerPixel = 8;
    } else if (!image.hasAlphaChannel()) {
        // Without alpha, the image becomes packed 3-byte RGB and its mask will be fully opaque.
        storage = image.convertToFormat(QImage::Format_RGB888);
        bitmap.samplesPerPixel = 3;
        bitmap.bitsPerPixel = 24;
    } else {
        // With alpha, the pixels are premultiplied, and the flag makes
        // get32BitDataFromBitmapImageRep divide the colour back out.
        storage = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        bitmap.samplesPerPixel = 4;
        bitmap.bitsPerPixel = 32;
        bitmap.premultiplied = true;
    }
    bitmap.pixelsWide = storage.width();
    bitmap.pixelsHigh = storage.height();
    bitmap.bitsPerSample = 8;
    // The stride as Qt stores it, possibly padded beyond width × 3 or width × 4.
    bitmap.bytesPerRow = std::size_t(storage.bytesPerLine());
    // The description points into `storage`, which must stay alive and unchanged while `bitmap` is
    // used.
    bitmap.data = storage.constBits();
    return bitmap;
}

Ref<IconFamily> IconFamily::iconFamily()
{
    return Ref<IconFamily>::adopt(new IconFamily());
}

Ref<IconFamily> IconFamily::iconFamilyWithIconFamilyHandle(std::vector<std::uint8_t> bytes)
{
    // Eight header bytes are needed: the family type and the total length.
    if (bytes.size() < 8 || bigEndianAt(bytes.data()) != kIconFamilyType)
        return nullptr;
    const std::uint32_t total = bigEndianAt(bytes.data() + 4);
    // The total may be shorter than the buffer; bytes past it are ignored.
    if (total < 8 || total > bytes.size())
        return nullptr;
    Ref<IconFamily> family = iconFamily();
    std::size_t offset = 8;
    // Each element has an 8-byte header: type and length, the length counting the header too.
    while (offset < total) {
        if (total - offset < 8)
            return nullptr;
        const OSType type = bigEndianAt(bytes.data() + offset);
        const std::uint32_t length = bigEndianAt(bytes.data() + offset + 4);
        // A length below 8 would not move past the element's own header. Lengths beyond the total
        // are refused, so an element never reads past `total`.
        if (length < 8 || length > total - offset)
            return nullptr;
        // Duplicates and unknown types are kept in file order; find() later returns the first of a
        // type.
        family->elements_.push_back({type, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(offset + 8),
                                                                     bytes.begin() + std::ptrdiff_t(offset + length))});
        offset += length;
    }
    return family;
}

Ref<IconFamily> IconFamily::iconFamilyWithContentsOfFile(const std::string& path)
{
    // Only a regular file: a device or FIFO could feed bytes without end, or hold the open. The
    // total length field is 32 bits, so nothing larger can be a family.
    std::vector<std::uint8_t> bytes;
    if (readRegularFile(path, bytes, 0xFFFFFFFFu) != 0)
        return nullptr;
    return iconFamilyWithIconFamilyHandle(std::move(bytes));
}

Ref<IconFamily> IconFamily::iconFamilyWithIconOfFile(const std::string& path)
{
    // No icon data for the path makes the whole call fail; otherwise the family is built as from
    // any image.
    Ref<NSImageManualRescale> icon = NSWorkspaceCustomIcons::iconDataForPath(path, false, 0);
    if (!icon)
        return nullptr;
    return iconFamilyWithThumbnailsOfImage(icon->image());
}

std::vector<std::uint8_t> IconFamily::data() const
{
    // One 100-byte element makes the total 8 + (8 + 100) = 116.
    std::size_t total = 8;
    for (const Element& element : elements_)
        total += 8 + element.stored.size();
    // writeToFile treats this empty result as failure.
    if (total > 0xFFFFFFFFu)
        return {}; // cannot be described by the format's 32-bit length
    std::vector<std::uint8_t> out;
    out.reserve(total);
    putBigEndian(out, kIconFamilyType);
    putBigEndian(out, std::uint32_t(total));
    for (const Element& element : elements_) {
        putBigEndian(out, element.type);
        putBigEndian(out, std::uint32_t(element.stored.size() + 8));
        out.insert(out.end(), element.stored.begin(), element.stored.end());
    }
    return out;
}

std::vector<OSType> IconFamily::elementTypes() const
{
    // Types come in stored order, including duplicates from parsing.
    std::vector<OSType> types;
    for (const Element& element : elements_)
        types.push_back(element.type);
    return types;
}

const IconFamily::Element* IconFamily::find(OSType type) const
{
    // The first element of the type wins.
    for (const Element& element : elements_)
        if (element.type == type)
            return &element;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> IconFamily::iconFamilyData(OSType type) const
{
    const Element* element = find(type);
    if (!element)
        return std::nullopt;
    const ElementInfo* info = elementInfo(type);
    // Unknown types come back as stored, without any size check.
    if (!info)
        return element->stored;
    // For the plain layouts, stored and plain bytes are identical, so only the length is checked.
    switch (info->layout) {
    case Layout::ARGB32: return decodeARGB32(*info, element->stored);
    case Layout::PNG: return decodePNG(*info, element->stored);
    default:
        if (element->stored.size() != plainSize(*info))
            return std::nullopt;
        return element->stored;
    }
}

StatusCode IconFamily::setIconFamilyData(OSType type, const std::vector<std::uint8_t>& plain)
{
    const ElementInfo* info = elementInfo(type);
    // A known type must arrive with exactly its plain size; opaque types may have any length.
    if (type == kIconFamilyType || type == kTableOfContents || (info && plain.size() != plainSize(*info)))
        return -50;
    if (plain.size() > 0x7FFFFFF0u)
        return -50;
    std::vector<std::uint8_t> stored;
    if (info && info->layout == Layout::ARGB32) {
        stored = encodeARGB32(*info, plain);
    } else if (info && info->layout == Layout::PNG) {
        auto png = encodePNG(*info, plain);
        if (!png)
            return -108; // the encoder could not allocate its image
        stored = std::move(*png);
    } else {
        stored = plain;
    }
    // Any table of contents is dropped, since it would no longer match the elements.
    elements_.erase(std::remove_if(elements_.begin(), elements_.end(),
                                   [](const Element& element) { return element.type == kTableOfContents; }),
                    elements_.end());
    // An existing element of the type is replaced in place, keeping its position in the file
    // order.
    for (Element& element : elements_) {
        if (element.type == type) {
            element.stored = std::move(stored);
            return 0;
        }
    }
    // New types go to the end, after every existing element.
    elements_.push_back({type, std::move(stored)});
    return 0;
}

Ref<BitmapImageRep> IconFamily::bitmapImageRepWithAlphaForIconFamilyElement(OSType type) const
{
    // The 32-bit compressed types take alpha from their mask elements. ic09 and ic08 are PNG and
    // carry their own alpha. Every other type gets no representation.
    OSType maskType = 0;
    if (type == makeOSType("it32"))
        maskType = makeOSType("t8mk");
    else if (type == makeOSType("ih32"))
        maskType = makeOSType("h8mk");
    else if (type == makeOSType("il32"))
        maskType = makeOSType("l8mk");
    else if (type == makeOSType("is32"))
        maskType = makeOSType("s8mk");
    else if (type != makeOSType("ic09") && type != makeOSType("ic08"))
        return nullptr;
    const ElementInfo* info = elementInfo(type);
    auto pixels = iconFamilyData(type);
    if (!info || !pixels)
        return nullptr;
    // decodeARGB32 leaves alpha at 0, so the mask bytes become the alpha. With no valid mask,
    // every pixel becomes opaque.
    if (maskType) {
        const auto mask = iconFamilyData(maskType);
        const std::size_t count = std::size_t(info->size) * std::size_t(info->size);
        // A mask returned by iconFamilyData already has exactly one byte per pixel, so
        // `(*mask)[p]` stays in range.
        for (std::size_t p = 0; p < count; ++p)
            (*pixels)[p * 4] = mask ? std::uint8_t((*pixels)[p * 4] | (*mask)[p]) : 255;
    }
    const std::size_t side = std::size_t(info->size);
    // Eight bits per component, 32 per pixel, rows of side × 4 bytes, alpha first, matching the A,
    // R, G, B plain bytes.
    Ref<PlatformImage> image = PlatformImage::create(side, side, 8, 32, side * 4, kImageAlphaFirst,
                                                     PlatformColorSpace::createDeviceRGB(), std::move(*pixels));
    return image ? BitmapImageRep::create(std::move(image)) : nullptr;
}

Ref<MultiImage> IconFamily::imageWithAllReps() const
{
    // Largest first, so the image's size comes from the largest representation present.
    static const OSType order[] = {makeOSType("ic09"), makeOSType("ic08"), makeOSType("it32"),
                                   makeOSType("ih32"), makeOSType("il32"), makeOSType("is32")};
    Ref<MultiImage> image;
    for (OSType type : order) {
        Ref<BitmapImageRep> rep = bitmapImageRepWithAlphaForIconFamilyElement(type);
        if (!rep)
            continue;
        // The image exists only once a representation is found; with none, a null image is
        // returned.
        if (!image)
            image = MultiImage::create(rep->size());
        image->addRepresentation(rep);
    }
    return image;
}

bool IconFamily::setIconFamilyElement(OSType type, const IconBitmapSource& bitmap)
{
    const ElementInfo* info = elementInfo(type);
    // Only these twelve types can be set from a bitmap. The 48-pixel types, ic10 and ic07 are
    // refused.
    static const OSType settable[] = {makeOSType("ic09"), makeOSType("ic08"), makeOSType("it32"), makeOSType("t8mk"),
                                      makeOSType("il32"), makeOSType("icl8"), makeOSType("l8mk"), makeOSType("ICN#"),
                                      makeOSType("is32"), makeOSType("ics8"), makeOSType("s8mk"), makeOSType("ics#")};
    if (!info || std::find(std::begin(settable), std::end(settable), type) == std::end(settable))
        return false;
    std::optional<std::vector<std::uint8_t>> converted;
    // PNG types take the same 32-bit pixels; setIconFamilyData then compresses them to PNG.
    switch (info->layout) {
    case Layout::ARGB32:
    case Layout::PNG: converted = get32BitDataFromBitmapImageRep(bitmap, info->size); break;
    case Layout::Index8: converted = get8BitDataFromBitmapImageRep(bitmap, info->size); break;
    case Layout::Mask8: converted = get8BitMaskFromBitmapImageRep(bitmap, info->size); break;
    case Layout::Bits1: converted = get1BitMaskFromBitmapImageRep(bitmap, info->size); break;
    }
    if (!converted) {
        ZovLog("Null data returned to setIconFamilyElement:fromBitmapImageRep:");
        return false;
    }
    if (const StatusCode status = setIconFamilyData(type, *converted); status != 0) {
        ZovLog(vistel::format("SetIconFamilyData() returned error %d", status));
        return false;
    }
    return true;
}

bool IconFamily::setIconFamilyElement(OSType type, const Ref<ImageRep>& bitmap)
{
    if (!bitmap)
        return false;
    // The representation's pixels are copied into a QImage. `storage` lives until the call
    // returns.
    const Ref<PlatformImage> image = bitmap->cgImage();
    QImage storage;
    const IconBitmapSource source = IconBitmapSource::fromQImage(image ? image->toQImage() : QImage(), storage);
    return setIconFamilyElement(type, source);
}

bool IconFamily::writeToFile(const std::string& path) const
{
    // An empty result means the family could not be serialized, and nothing is written.
    const std::vector<std::uint8_t> bytes = data();
    if (bytes.empty())
        return false;
    // The file is replaced as a whole through writeFileAtomically.
    if (const AtomicWriteResult result = writeFileAtomically(path, bytes); !result) {
        ZovLog("IconFamily::writeToFile " + result.cause + " (" + statusText(statusFromErrno(result.error)) + ")");
        return false;
    }
    return true;
}

// Converters -----------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> IconFamily::get32BitDataFromBitmapImageRep(const IconBitmapSource& bitmap,
                                                                                    int requiredPixelSize)
{
    // Output is four bytes per pixel, in A, R, G, B order.
    if (!acceptsSource(bitmap, requiredPixelSize, "get32BitDataFromBitmapImageRep", true))
        return std::nullopt;
    const PixelKind kind = pixelKind(bitmap);
    if (kind != PixelKind::RGB && kind != PixelKind::RGBA) {
        logUnusableLayout("get32BitDataFromBitmapImageRep", bitmap);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // Capacity for exactly side × side pixels of four bytes.
    out.reserve(std::size_t(requiredPixelSize) * std::size_t(requiredPixelSize) * 4);
    for (int y = 0; y < requiredPixelSize; ++y) {
        for (int x = 0; x < requiredPixelSize; ++x) {
            const Pixel p = pixelAt(bitmap, kind, x, y);
            // RGB sources are opaque. Fully transparent pixels are stored as all zeros, since
            // their colour cannot be recovered.
            if (kind == PixelKind::RGB) {
                out.insert(out.end(), {255, p.r, p.g, p.b});
            } else if (p.a == 0) {
                out.insert(out.end(), {0, 0, 0, 0});
            } else if (!bitmap.premultiplied) {
                out.insert(out.end(), {p.a, p.r, p.g, p.b});
            } else {
                // Premultiplied components never exceed alpha in a sound bitmap; clamp anyway,
                // since a component above alpha would wrap around.
                const float scale = 255.0f / float(p.a);
                // For alpha 128 and a premultiplied red of 64, the scale is 255 / 128 ≈ 1.99; 64 ×
                // 1.99 ≈ 127.5, which truncates to 127.
                auto unmultiply = [scale](std::uint8_t c) {
                    return std::uint8_t(std::min(255.0f, float(c) * scale));
                };
                out.insert(out.end(), {p.a, unmultiply(p.r), unmultiply(p.g), unmultiply(p.b)});
            }
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> IconFamily::get8BitDataFromBitmapImageRep(const IconBitmapSource& bitmap,
                                                                                   int requiredPixelSize)
{
    // Each pixel becomes the index of its nearest system palette colour.
    if (!acceptsSource(bitmap, requiredPixelSize, "get8BitDataFromBitmapImageRep", true))
        return std::nullopt;
    const PixelKind kind = pixelKind(bitmap);
    if (kind != PixelKind::RGB && kind != PixelKind::RGBA) {
        logUnusableLayout("get8BitDataFromBitmapImageRep", bitmap);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(requiredPixelSize) * std::size_t(requiredPixelSize));
    for (int y = 0; y < requiredPixelSize; ++y)
        for (int x = 0; x < requiredPixelSize; ++x) {
            // A 256-entry palette keeps every index within one byte.
            const Pixel p = pixelAt(bitmap, kind, x, y); // alpha is ignored
            out.push_back(paletteIndex(p.r, p.g, p.b));
        }
    return out;
}

std::optional<std::vector<std::uint8_t>> IconFamily::get8BitMaskFromBitmapImageRep(const IconBitmapSource& bitmap,
                                                                                   int requiredPixelSize)
{
    // Grey values are used directly as the mask. RGB masks are fully opaque, and RGBA masks take
    // the alpha byte.
    if (!acceptsSource(bitmap, requiredPixelSize, "get8BitMaskFromBitmapImageRep", true))
        return std::nullopt;
    const PixelKind kind = pixelKind(bitmap);
    if (kind != PixelKind::Gray && kind != PixelKind::RGB && kind != PixelKind::RGBA) {
        logUnusableLayout("get8BitMaskFromBitmapImageRep", bitmap);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(requiredPixelSize) * std::size_t(requiredPixelSize));
    for (int y = 0; y < requiredPixelSize; ++y)
        for (int x = 0; x < requiredPixelSize; ++x) {
            const Pixel p = pixelAt(bitmap, kind, x, y);
            out.push_back(kind == PixelKind::Gray ? p.r : kind == PixelKind::RGB ? 255 : p.a);
        }
    return out;
}

std::optional<std::vector<std::uint8_t>> IconFamily::get1BitMaskFromBitmapImageRep(const IconBitmapSource& bitmap,
                                                                                   int requiredPixelSize)
{
    // Samples of any width pass here. A Bits source is copied bit for bit, and the other kinds
    // need 8-bit samples.
    if (!acceptsSource(bitmap, requiredPixelSize, "get1BitMaskFromBitmapImageRep", false))
        return std::nullopt;
    const PixelKind kind = pixelKind(bitmap);
    // Grey, RGB and RGBA need 8-bit samples; only a Bits source may have other widths.
    const bool eightBit = bitmap.bitsPerSample == 8;
    if (kind == PixelKind::Other || (kind != PixelKind::Bits && !eightBit)) {
        ZovLog(vistel::format("get1BitMaskFromBitmapImageRep:requiredPixelSize: returning NULL due to bitsPerPixel == %d, "
                              "samplesPerPixel== %d, bitsPerSample == %d",
                              bitmap.bitsPerPixel, bitmap.samplesPerPixel, bitmap.bitsPerSample));
        return std::nullopt;
    }
    // Packed rows round up to whole bytes: 32 pixels take 4 bytes, and 16 take 2.
    const std::size_t rowBytes = (std::size_t(requiredPixelSize) + 7) / 8;
    std::vector<std::uint8_t> bits(rowBytes * std::size_t(requiredPixelSize), 0);
    for (int y = 0; y < requiredPixelSize; ++y) {
        std::uint8_t* outRow = bits.data() + std::size_t(y) * rowBytes;
        if (kind == PixelKind::Bits) {
            // fitsRequiredSize ensured each source row holds at least rowBytes bytes, so this copy
            // stays inside the bitmap.
            std::memcpy(outRow, bitmap.data + std::size_t(y) * bitmap.bytesPerRow, rowBytes);
            continue;
        }
        for (int x = 0; x < requiredPixelSize; ++x) {
            bool set = true; // RGB without alpha covers every pixel
            if (kind == PixelKind::Gray)
                set = pixelAt(bitmap, kind, x, y).r != 0;
            else if (kind == PixelKind::RGBA)
                set = pixelAt(bitmap, kind, x, y).a != 0; // the alpha byte, wherever it lies
            // Pixel 0 of each row is the most significant bit of the row's first byte.
            if (set)
                outRow[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        }
    }
    // Image and mask together give 2 × rowBytes × side bytes: 2 × 4 × 32 = 256 for 32 pixels,
    // which is what plainSize requires.
    std::vector<std::uint8_t> out = bits;
    out.insert(out.end(), bits.begin(), bits.end()); // the image, then the same bits as its mask
    return out;
}

// Resampling and the family from an image ---------------------------------------------------------

QImage IconFamily::resampleImage(const Ref<MultiImage>& image, int width, ImageInterpolation interpolation)
{
    // The result is a width × width square with the image fitted inside it and the rest left
    // transparent.
    if (!image || width <= 0)
        return {};
    // The best representation for the image's size; a bitmap whose pixel size differs from the
    // image's size is drawn at its pixel size.
    QSizeF size = image->size();
    Ref<ImageRep> rep = image->bestRepresentationForSize(size);
    if (!rep)
        return {};
    const Ref<PlatformImage> pixels = rep->cgImage();
    if (!pixels)
        return {};
    const QImage source = pixels->toQImage();
    if (source.isNull())
        return {};
    // The pixel size of the chosen representation is used, not the image's nominal size.
    size = QSizeF(double(pixels->width()), double(pixels->height()));
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    // The longer side fills the square. A 600 × 300 image at 512 gets a height of floor(300 × 512
    // / 600 + 0.5) = 256 and is drawn from y = 128.
    int newWidth = width;
    int newHeight = width;
    if (size.width() >= size.height())
        newHeight = int(std::floor(size.height() * width / size.width() + 0.5));
    else
        newWidth = int(std::floor(size.width() * width / size.height() + 0.5));
    // Null when the square cannot be allocated.
    QImage square(width, width, QImage::Format_ARGB32_Premultiplied);
    if (square.isNull())
        return {};
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Smooth scaling is used for every interpolation except None.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, interpolation != ImageInterpolation::None);
    painter.drawImage(QRectF((width - newWidth) * 0.5, (width - newHeight) * 0.5, newWidth, newHeight), source);
    painter.end();
    return square;
}

Ref<IconFamily> IconFamily::iconFamilyWithThumbnailsOfImage(const Ref<MultiImage>& image,
                                                            ImageInterpolation interpolation)
{
    // A 512 master is rendered first. Without it, or without its ic09 element, no family is made.
    const QImage master = resampleImage(image, 512, interpolation);
    if (master.isNull())
        return nullptr;
    Ref<IconFamily> family = iconFamily();
    QImage storage;
    // `storage` holds the master's converted pixels only until ic09 is set. Each later step reuses
    // it.
    if (!family->setIconFamilyElement(makeOSType("ic09"), IconBitmapSource::fromQImage(master, storage)))
        return nullptr;
    Ref<MultiImage> masterImage = MultiImage::createWithPlatformImage(PlatformImage::fromQImage(master));
    struct Step {
        int size;
        std::vector<OSType> elements;
    };
    // Every smaller size is resampled from the master, not from the original image. No 48-pixel
    // elements are made.
    const Step steps[] = {
        {256, {makeOSType("ic08")}},
        {128, {makeOSType("it32"), makeOSType("t8mk")}},
        {32, {makeOSType("il32"), makeOSType("icl8"), makeOSType("l8mk"), makeOSType("ICN#")}},
        {16, {makeOSType("is32"), makeOSType("ics8"), makeOSType("s8mk"), makeOSType("ics#")}},
    };
    // A size that fails to resample is skipped, and the family keeps whatever was set.
    for (const Step& step : steps) {
        const QImage resampled = resampleImage(masterImage, step.size, interpolation);
        if (resampled.isNull())
            continue;
        const IconBitmapSource bitmap = IconBitmapSource::fromQImage(resampled, storage);
        // Failures of individual elements are ignored, so the family may lack some of these types.
        for (OSType type : step.elements)
            family->setIconFamilyElement(type, bitmap);
    }
    return family;
}

} // namespace vistel
