/*
 * Finds the few bytes to change so an encoded picture states a new orientation without anything
 * moving. orientationEdits finds the metadata blocks. It then takes the IFD0 orientation value's
 * file offset and byte order from the EXIF block, and the tiff:Orientation digit's offset from the
 * XMP text. patchOrientationInPlace writes those edits into a buffer, or leaves it alone when
 * there are none.
 */
#include "Imaging/Turn/OrientationTagPatch.h"

#include <optional>
#include <string_view>

#include "Platform/Imaging/ExifLayout.h"

namespace vistel {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::string_view kXmpName = "tiff:Orientation";

// The file offset of the orientation value in IFD0 when it is one SHORT, with its byte order.
std::optional<std::pair<std::size_t, bool>> exifOrientationValue(const std::uint8_t* b, ByteSpan exif)
{
    const auto tiff = TiffBlock::open(b + exif.offset, exif.size);
    if (!tiff)
        return std::nullopt;
    const auto ifd0 = tiff->firstDirectory();
    const auto entries = ifd0 ? tiff->entries(*ifd0) : std::nullopt;
    if (!entries)
        return std::nullopt;
    for (const TiffBlock::Entry& e : *entries) {
        if (e.tag != kOrientationTag)
            continue;
        // The first orientation entry decides: one of another type or count gives null rather than
        // searching on.
        if (e.type != TiffBlock::kShort || e.count != 1)
            return std::nullopt;
        // valueAt is counted from the TIFF block, so adding exif.offset makes it a file offset.
        return std::make_pair(exif.offset + e.valueAt, tiff->littleEndian());
    }
    return std::nullopt;
}

// What the XMP packet says about the orientation.
struct XmpOrientation {
    bool present = false;
    std::optional<std::size_t> digitAt; // the file offset of the one digit, when usable
};

// tiff:Orientation as an attribute (tiff:Orientation="6") or an element
// (<tiff:Orientation>6</tiff:Orientation>); usable when its value is exactly one digit 1-8.
XmpOrientation xmpOrientation(const std::uint8_t* b, ByteSpan packet)
{
    XmpOrientation result;
    const std::string_view text(reinterpret_cast<const char*>(b + packet.offset), packet.size);
    // Only the first occurrence of the name is considered.
    const std::size_t name = text.find(kXmpName);
    if (name == std::string_view::npos)
        return result;
    result.present = true;
    std::size_t at = name + kXmpName.size();
    const auto skipSpace = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
    };
    skipSpace();
    if (at >= text.size())
        return result;
    char close;
    if (text[at] == '=') {
        ++at;
        skipSpace();
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return result;
        close = text[at++];
    } else if (text[at] == '>') {
        ++at;
        // In the element form the digit must be followed by the '<' of the closing tag, as in
        // ">6<".
        close = '<';
    } else {
        return result;
    }
    // Checking at + 1 first keeps the close-character read in range; values such as "10" or "6 "
    // are not usable.
    if (at + 1 < text.size() && text[at] >= '1' && text[at] <= '8' && text[at + 1] == close)
        result.digitAt = packet.offset + at;
    return result;
}

} // namespace

std::optional<std::vector<ByteEdit>> orientationEdits(const std::uint8_t* bytes, std::size_t size,
                                                      std::uint32_t orientation)
{
    if (orientation < 1 || orientation > 8)
        return std::nullopt;
    const MetadataBlocks blocks = findMetadataBlocks(bytes, size);
    if (!blocks.exif)
        return std::nullopt;
    const auto value = exifOrientationValue(bytes, *blocks.exif);
    if (!value)
        return std::nullopt;
    const XmpOrientation xmp = blocks.xmp ? xmpOrientation(bytes, *blocks.xmp) : XmpOrientation {};
    // An XMP orientation that cannot be patched gives null, so EXIF is never rewritten alone to
    // disagree with it.
    if (xmp.present && !xmp.digitAt)
        return std::nullopt;

    const auto [at, little] = *value;
    // For orientation 6 stored big-endian, at becomes 0 and at + 1 becomes 6; little-endian puts 6
    // at at and 0 at at + 1.
    std::vector<ByteEdit> edits {{at + (little ? 0 : 1), std::uint8_t(orientation)}, {at + (little ? 1 : 0), 0}};
    if (xmp.digitAt)
        edits.push_back({*xmp.digitAt, std::uint8_t('0' + orientation)});
    return edits;
}

bool patchOrientationInPlace(Value::Bytes& bytes, std::uint32_t orientation)
{
    const auto edits = orientationEdits(bytes.data(), bytes.size(), orientation);
    if (!edits)
        return false;
    // Every check ran before this loop, so on false no byte was written.
    for (const ByteEdit& edit : *edits)
        bytes[edit.offset] = edit.value;
    return true;
}

} // namespace vistel
