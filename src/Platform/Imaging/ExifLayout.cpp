/*
 * Walks JPEG segment headers or WebP RIFF chunk headers to find the first EXIF and XMP payloads,
 * and records their offsets instead of copying bytes. TiffBlock then reads an EXIF payload as a
 * TIFF structure. findMetadataBlocks picks the walker from the file's signature, and each walker
 * stops at the first length that would run past the bytes. TiffBlock::open fixes the byte order
 * that read16 and read32 use. Directory offsets, entry tables and value offsets are each checked
 * against size_ before any read, with sums done in 64 bits so that a 32-bit offset plus a length
 * cannot wrap.
 */
#include "Platform/Imaging/ExifLayout.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <QtEndian>

namespace vistel {

namespace {

// The length 6 is given explicitly because the two NUL bytes would end a plain literal early.
constexpr std::string_view kExifHeader {"Exif\0\0", 6};
// The namespace string with its terminating NUL: 29 bytes, again given explicitly.
constexpr std::string_view kXmpHeader {"http://ns.adobe.com/xap/1.0/\0", 29};

bool startsWith(const std::uint8_t* p, std::size_t size, std::string_view prefix)
{
    return size >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// APP1 segments before the scan data.
MetadataBlocks jpegBlocks(const std::uint8_t* b, std::size_t size)
{
    MetadataBlocks blocks;
    // Position 2 skips the start-of-image marker that findMetadataBlocks has already matched.
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        // Anything but a marker byte here means the structure is damaged, so the blocks found so
        // far are returned.
        if (b[pos] != 0xFF)
            break;
        const std::uint8_t marker = b[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // scan data or end: no metadata follows
            if (marker == 0xDA)
                blocks.scan = pos;
            break;
        }
        // TEM and the restart markers RST0 to RST7 have no length field, so only their two marker
        // bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker, so a segment spans 2 + length
        // bytes from pos. The loop guarantees pos + 4 <= size, so size - pos - 2 cannot underflow.
        // For example, pos 2 and size 100 allow a length of at most 96.
        const std::size_t length = qFromBigEndian<std::uint16_t>(b + pos + 2);
        if (length < 2 || length > size - pos - 2)
            break;
        const std::size_t payload = pos + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE1) {
            // Only the first EXIF segment and the first XMP segment are taken. Later ones are
            // ignored, and the recognised header is left out of the span.
            if (!blocks.exif && startsWith(b + payload, payloadSize, kExifHeader))
                blocks.exif = ByteSpan {payload + kExifHeader.size(), payloadSize - kExifHeader.size()};
            else if (!blocks.xmp && startsWith(b + payload, payloadSize, kXmpHeader))
                blocks.xmp = ByteSpan {payload + kXmpHeader.size(), payloadSize - kXmpHeader.size()};
        }
        pos += 2 + length;
    }
    return blocks;
}

// RIFF chunks after the "WEBP" form type, up to the RIFF's end.
MetadataBlocks webpBlocks(const std::uint8_t* b, std::size_t size)
{
    MetadataBlocks blocks;
    // The walk is bounded by the RIFF size field plus its 8-byte header, so padding after the file
    // is never read. The caller's size >= 12 check keeps b + 4..b + 7 readable.
    size = std::min<std::size_t>(size, std::size_t(8) + qFromLittleEndian<std::uint32_t>(b + 4));
    blocks.riffEnd = size;
    // Chunks start after the 12-byte RIFF header and the form type.
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::size_t length = qFromLittleEndian<std::uint32_t>(b + pos + 4);
        // A chunk whose length runs past the RIFF end stops the walk.
        if (length > size - pos - 8)
            break;
        const std::size_t payload = pos + 8;
        if (!blocks.exif && std::memcmp(b + pos, "EXIF", 4) == 0) {
            // Some writers keep the JPEG-style "Exif\0\0" before the TIFF structure.
            const std::size_t skip = startsWith(b + payload, length, kExifHeader) ? kExifHeader.size() : 0;
            blocks.exif = ByteSpan {payload + skip, length - skip};
        } else if (!blocks.xmp && std::memcmp(b + pos, "XMP ", 4) == 0) {
            blocks.xmp = ByteSpan {payload, length};
        }
        // Odd payloads are padded to even length. A 5-byte chunk at 12 puts the next header at 12
        // + 8 + 5 + 1 = 26.
        pos = payload + length + (length & 1);
    }
    return blocks;
}

} // namespace

MetadataBlocks findMetadataBlocks(const std::uint8_t* bytes, std::size_t size)
{
    // Twelve bytes cover both signatures and the RIFF size field, which webpBlocks reads without a
    // check of its own.
    if (!bytes || size < 12)
        return {};
    if (bytes[0] == 0xFF && bytes[1] == 0xD8)
        return jpegBlocks(bytes, size);
    if (std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
        return webpBlocks(bytes, size);
    return {};
}

std::optional<TiffBlock> TiffBlock::open(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes || size < 8)
        return std::nullopt;
    bool little;
    if (bytes[0] == 'I' && bytes[1] == 'I')
        little = true;
    else if (bytes[0] == 'M' && bytes[1] == 'M')
        little = false;
    else
        return std::nullopt;
    // The magic 42 can only be checked after the byte order is known, because read16 depends on
    // it.
    const TiffBlock block(bytes, size, little);
    if (block.read16(2) != 42)
        return std::nullopt;
    return block;
}

std::uint16_t TiffBlock::read16(std::size_t at) const
{
    return little_ ? qFromLittleEndian<std::uint16_t>(bytes_ + at) : qFromBigEndian<std::uint16_t>(bytes_ + at);
}

std::uint32_t TiffBlock::read32(std::size_t at) const
{
    return little_ ? qFromLittleEndian<std::uint32_t>(bytes_ + at) : qFromBigEndian<std::uint32_t>(bytes_ + at);
}

std::optional<std::size_t> TiffBlock::directoryAt(std::uint64_t offset) const
{
    // An offset below 8 would overlap the header, and the directory's 2-byte entry count must lie
    // in range.
    if (offset < 8 || offset + 2 > size_)
        return std::nullopt;
    return std::size_t(offset);
}

std::optional<std::size_t> TiffBlock::firstDirectory() const
{
    return directoryAt(read32(4));
}

std::optional<std::size_t> TiffBlock::nextDirectory(std::size_t directory) const
{
    if (directory + 2 > size_)
        return std::nullopt;
    // The next-directory offset follows the count and 12 bytes per entry. The 64-bit arithmetic
    // keeps a count of 65535 from wrapping.
    const std::uint64_t nextAt = directory + 2 + std::uint64_t(read16(directory)) * 12;
    if (nextAt + 4 > size_)
        return std::nullopt;
    const std::uint32_t next = read32(std::size_t(nextAt));
    // Only a directory that points straight at itself is refused here.
    if (next == directory) // a directory that names itself
        return std::nullopt;
    return directoryAt(next);
}

std::optional<std::vector<TiffBlock::Entry>> TiffBlock::entries(std::size_t directory) const
{
    if (directory + 2 > size_)
        return std::nullopt;
    const std::uint64_t count = read16(directory);
    // All entries must fit before any is read, so the reads in the loop need no further checks.
    if (directory + 2 + count * 12 > size_)
        return std::nullopt;
    std::vector<Entry> list;
    list.reserve(std::size_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = directory + 2 + i * 12;
        // The recorded offset is that of the 4-byte value field. valuesAt uses it either as the
        // values themselves or as a pointer to them.
        list.push_back(Entry {read16(at), read16(at + 2), read32(at + 4), at + 8});
    }
    return list;
}

std::optional<std::size_t> TiffBlock::valuesAt(const Entry& entry) const
{
    if ((entry.type != kShort && entry.type != kLong) || entry.count == 0)
        return std::nullopt;
    // Values of four bytes or fewer sit inline in the value field, and larger ones lie at the
    // offset stored there. For example, 2 SHORTs (4 bytes) are read inline, while 3 SHORTs (6
    // bytes) are read from the offset.
    const std::uint64_t total = std::uint64_t(entry.count) * (entry.type == kShort ? 2 : 4);
    const std::uint64_t at = total <= 4 ? entry.valueAt : read32(entry.valueAt);
    if (at + total > size_)
        return std::nullopt;
    return std::size_t(at);
}

std::uint32_t TiffBlock::valueAt(const Entry& entry, std::size_t first, std::uint32_t index) const
{
    // first comes from valuesAt, so every index below entry.count reads within the checked range.
    return entry.type == kShort ? read16(first + std::size_t(index) * 2) : read32(first + std::size_t(index) * 4);
}

std::optional<std::uint32_t> TiffBlock::firstValue(const Entry& entry) const
{
    const auto first = valuesAt(entry);
    if (!first)
        return std::nullopt;
    return valueAt(entry, *first, 0);
}

std::optional<std::vector<std::uint32_t>> TiffBlock::values(const Entry& entry, std::uint32_t maxCount) const
{
    const auto first = valuesAt(entry);
    // maxCount caps the allocation, because entry.count comes straight from the file.
    if (!first || entry.count > maxCount)
        return std::nullopt;
    std::vector<std::uint32_t> list(entry.count);
    for (std::uint32_t i = 0; i < entry.count; ++i)
        list[i] = valueAt(entry, *first, i);
    return list;
}

} // namespace vistel
