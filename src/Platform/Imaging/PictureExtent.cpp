#include "Platform/Imaging/PictureExtent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "Platform/Imaging/IsoBoxes.h"
#include "Platform/Imaging/ItemLocations.h"
#include "Platform/Imaging/PNGChunks.h"

namespace vistel {

namespace {

std::uint16_t big16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The next marker's code, found as libjpeg finds it: bytes that are no marker passed over
// (counted in `junk`; at most `maxJunk` in all) and fill bytes (0xFF) too. The cursor is then
// past the code. -1 when the data ends first, none lies before `limit` or the junk is too much.
int nextMarker(StructureCursor& cursor, std::uint64_t& junk, std::uint64_t maxJunk, std::uint64_t limit)
{
    for (;;) {
        const std::uint64_t from = cursor.position();
        const std::uint64_t searched = maxJunk == kUnlimited ? limit : std::min(limit, from + (maxJunk - junk) + 1);
        if (!cursor.find(0xFF, searched))
            return -1;
        junk += cursor.position() - from;
        cursor.next();
        int code = cursor.next();
        while (code == 0xFF && (maxJunk == kUnlimited || junk < maxJunk)) {
            ++junk;
            code = cursor.next();
        }
        if (code < 0 || code == 0xFF)
            return -1;
        if (code != 0x00)
            return code;
        junk += 2; // a stuffed zero: no marker
        if (maxJunk != kUnlimited && junk > maxJunk)
            return -1;
    }
}

bool standaloneMarker(int code) { return code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7); }

struct JPEGHeader {
    std::uint64_t end = 0;
    bool scan = false; // `end` is past the first start-of-scan segment
};

JPEGHeader walkJPEGHeader(StructureCursor& cursor, std::uint64_t size)
{
    if (cursor.next() != 0xFF || cursor.next() != 0xD8)
        return {};
    std::uint64_t junk = 0;
    const std::uint64_t limit = std::min(size, kMaxJPEGHeaderBytes);
    for (;;) {
        const std::uint64_t before = cursor.position();
        const int code = nextMarker(cursor, junk, kMaxJPEGHeaderJunkBytes, limit);
        if (code < 0)
            return {cursor.position() >= size ? size : before};
        const std::uint64_t marker = cursor.position() - 2;
        if (code == 0xD9)
            return {cursor.position()}; // the end of the picture before any scan
        if (standaloneMarker(code))
            continue;
        const int high = cursor.next(), low = cursor.next();
        if (low < 0)
            return {size};
        const std::uint64_t end = marker + 2 + std::uint64_t(high << 8 | low);
        if (end < marker + 4)
            return {marker}; // a length that cannot be: damaged
        if (end >= size)
            return {size, code == 0xDA && end == size};
        if (code == 0xDA)
            return {end, true};
        if (end > limit)
            return {marker};
        cursor.seek(end);
    }
}

// A JPEG up to its first end-of-image marker: the header, then each scan's data searched for
// the markers between scans and the end.
std::optional<std::uint64_t> jpegExtent(const StructureSource& bytes)
{
    StructureCursor cursor(bytes);
    const JPEGHeader header = walkJPEGHeader(cursor, bytes.size());
    if (!header.scan)
        return std::nullopt;
    cursor.seek(header.end);
    std::uint64_t junk = 0;
    for (;;) {
        const int code = nextMarker(cursor, junk, kUnlimited, bytes.size());
        if (code < 0)
            return std::nullopt; // no end: a truncated picture, read to the file's end
        if (code == 0xD9)
            return cursor.position();
        if (standaloneMarker(code))
            continue; // restart markers within the scan data
        const std::uint64_t marker = cursor.position() - 2;
        const int high = cursor.next(), low = cursor.next();
        if (low < 0 || (high << 8 | low) < 2)
            return std::nullopt;
        cursor.seek(marker + 2 + std::uint64_t(high << 8 | low));
    }
}

std::optional<std::uint64_t> webpExtent(const StructureSource& bytes)
{
    std::uint8_t header[12];
    if (bytes.read(0, header, 12) < 12)
        return std::nullopt;
    const std::uint64_t riff = std::uint64_t(header[4]) | std::uint64_t(header[5]) << 8 | std::uint64_t(header[6]) << 16
        | std::uint64_t(header[7]) << 24;
    const std::uint64_t end = 8 + riff + (riff & 1);
    if (riff < 4 || end > bytes.size())
        return std::nullopt;
    return end;
}

// The end of the last byte of this file the items of a HEIF's item location box (`iloc`, the
// payload of `size` bytes at `at`) point to: the pictures' data, wherever it lies (a damaged
// file may keep it after its last box). None where an item runs to the file's end or the box
// cannot be read.
std::optional<std::uint64_t> itemDataEnd(const StructureSource& bytes, std::uint64_t at, std::uint64_t size)
{
    constexpr std::uint64_t kMaxLocationBytes = 16u << 20;
    if (size > kMaxLocationBytes)
        return std::nullopt;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
    if (bytes.read(at, payload.data(), payload.size()) < payload.size())
        return std::nullopt;
    ItemLocationBox box(payload);
    ItemLocation location;
    std::uint64_t end = 0;
    while (box.next(location)) {
        if (!location.inThisFile())
            continue; // in the meta box's own data, in another item, or in another file
        const std::uint64_t base = location.base;
        for (const ItemExtent& extent : location.extents) {
            const std::uint64_t offset = extent.offset, length = extent.length;
            if (length == 0 || base > bytes.size() || offset > bytes.size() - base || length > bytes.size() - base - offset)
                return std::nullopt; // up to the end, or past it
            end = std::max(end, base + offset + length);
        }
    }
    if (!box.ok())
        return std::nullopt;
    return end;
}

// Where the boxes inside a HEIF's `meta` box (a full box: its payload of `size` bytes at `at`
// starts with a version and flags) keep their item location box; none when they have none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> itemLocationBox(const StructureSource& source, std::uint64_t at,
    std::uint64_t size)
{
    const std::uint64_t end = at + size;
    for (at += 4; at + 8 <= end;) {
        std::uint8_t bytes[16];
        const std::size_t got = source.read(at, bytes, std::size_t(std::min<std::uint64_t>(sizeof bytes, end - at)));
        const std::optional<IsoBoxHeader> header = readIsoBoxHeader({bytes, got});
        if (!header || header->toEnd() || header->size != 8 || header->length > end - at)
            return std::nullopt;
        if (header->type == boxType("iloc"))
            return std::pair(at + 8, header->length - 8);
        at += header->length;
    }
    return std::nullopt;
}

// The boxes of an ISO media file at the top level: each says its size. The file ends with its
// last box that is not free space, or with the last byte its items' data takes (a HEIF's item
// locations, which a damaged file may keep past its boxes): bytes after that which are no box
// (a hole, garbage) are no part of it. Once a HEIF's item locations are known, a box that runs
// past the file's end (up to its end, or text that reads as a box's size and name) holds
// nothing its pictures need beyond what they name.
std::optional<std::uint64_t> boxesExtent(const StructureSource& bytes)
{
    constexpr int kMaxBoxes = 4096;
    std::uint64_t at = 0, needed = 0;
    bool itemsLocated = false;
    for (int count = 0; at < bytes.size(); ++count) {
        if (count == kMaxBoxes)
            return std::nullopt;
        std::uint8_t head[16];
        const std::size_t got = bytes.read(at, head, sizeof head);
        const bool named = got >= 8 && std::all_of(head + 4, head + 8, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
        if (!named)
            break; // no box: the boxes have ended
        const std::optional<IsoBoxHeader> header = readIsoBoxHeader({head, got});
        if (!header) {
            // A 64-bit length cut off by the file's end, or of zero, is a box that runs on
            // unmeasured; a length shorter than its header is no box.
            if (bigEndian32(head) == 1 && (got < 16 || (bigEndian32(head + 8) | bigEndian32(head + 12)) == 0))
                return std::nullopt;
            break;
        }
        const std::uint64_t length = header->length, headerLength = header->size;
        if (header->toEnd() || length > bytes.size() - at) {
            if (itemsLocated)
                break;
            return std::nullopt; // up to the file's end, or past it
        }
        if (!itemsLocated && header->type == boxType("meta") && length >= headerLength + 4) {
            if (const auto location = itemLocationBox(bytes, at + headerLength, length - headerLength)) {
                const std::optional<std::uint64_t> data = itemDataEnd(bytes, location->first, location->second);
                if (!data)
                    return std::nullopt;
                needed = std::max(needed, *data);
                itemsLocated = true;
            }
        }
        at += length;
        if (header->type != boxType("free") && header->type != boxType("skip"))
            needed = std::max(needed, at);
    }
    if (at == 0)
        return std::nullopt;
    return needed;
}

// A TIFF up to the last byte its directories, their values, strips, tiles and JPEG
// thumbnail take. None for a camera's file (a maker note or private data, whose offsets only
// the camera's format knows; old-style JPEG tables), for a field type or a pairing of offsets
// and lengths this reader cannot size, and for anything that points past the file's end.
class TIFFExtent {
public:
    explicit TIFFExtent(const StructureSource& bytes) : bytes_(bytes) { }

    std::optional<std::uint64_t> measure()
    {
        std::uint8_t header[8];
        if (bytes_.read(0, header, 8) < 8)
            return std::nullopt;
        if (std::memcmp(header, "II*\0", 4) == 0)
            little_ = true;
        else if (std::memcmp(header, "MM\0*", 4) != 0)
            return std::nullopt;
        std::vector<std::uint64_t> pending {read32(header + 4)};
        std::set<std::uint64_t> seen;
        while (!pending.empty()) {
            const std::uint64_t at = pending.back();
            pending.pop_back();
            if (at == 0 || !seen.insert(at).second)
                continue;
            if (seen.size() > kMaxDirectories || !directory(at, pending))
                return std::nullopt;
        }
        return extent_;
    }

private:
    static constexpr std::size_t kMaxDirectories = 1024;
    // Offsets and lengths read in all: a file whose directories name more is kept whole.
    static constexpr std::uint64_t kMaxValues = 1u << 22;

    struct Entry {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0;
        std::uint8_t value[4] = {};
    };

    std::uint16_t read16(const std::uint8_t* p) const { return little_ ? std::uint16_t(p[0] | p[1] << 8) : big16(p); }
    std::uint32_t read32(const std::uint8_t* p) const
    {
        return little_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                       : bigEndian32(p);
    }
    static std::uint64_t typeSize(std::uint16_t type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1; // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                 // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;       // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
        }
    }
    // Takes in `length` bytes from `offset`; false when they run past the file's end.
    bool reach(std::uint64_t offset, std::uint64_t length)
    {
        if (length == 0)
            return true;
        if (offset > bytes_.size() || length > bytes_.size() - offset)
            return false;
        extent_ = std::max(extent_, offset + length);
        return true;
    }
    // The values of a SHORT, LONG or IFD entry; none for other types or too many.
    std::optional<std::vector<std::uint64_t>> values(const Entry& e)
    {
        const std::uint64_t unit = e.type == 3 ? 2 : (e.type == 4 || e.type == 13) ? 4 : 0;
        if (unit == 0 || e.count > kMaxValues - valuesRead_)
            return std::nullopt;
        valuesRead_ += e.count;
        std::vector<std::uint8_t> raw(std::size_t(unit * e.count));
        if (raw.size() <= 4)
            std::memcpy(raw.data(), e.value, raw.size());
        else if (bytes_.read(read32(e.value), raw.data(), raw.size()) < raw.size())
            return std::nullopt;
        std::vector<std::uint64_t> out(e.count);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = unit == 2 ? read16(raw.data() + 2 * i) : read32(raw.data() + 4 * i);
        return out;
    }
    // Data at each offset of `offsets`, as long as the same place of `lengths` says.
    bool reachPairs(const std::optional<Entry>& offsets, const std::optional<Entry>& lengths)
    {
        if (!offsets && !lengths)
            return true;
        const auto at = offsets ? values(*offsets) : std::nullopt;
        const auto length = lengths ? values(*lengths) : std::nullopt;
        if (!at || !length || at->size() != length->size())
            return false;
        for (std::size_t i = 0; i < at->size(); ++i)
            if (!reach((*at)[i], (*length)[i]))
                return false;
        return true;
    }

    bool directory(std::uint64_t at, std::vector<std::uint64_t>& pending)
    {
        std::uint8_t countBytes[2];
        if (bytes_.read(at, countBytes, 2) < 2)
            return false;
        const std::size_t count = read16(countBytes);
        std::vector<std::uint8_t> raw(2 + 12 * count + 4);
        if (bytes_.read(at, raw.data(), raw.size()) < raw.size() || !reach(at, raw.size()))
            return false;
        std::optional<Entry> strips, stripLengths, tiles, tileLengths, jpeg, jpegLength;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = raw.data() + 2 + 12 * i;
            Entry e;
            e.tag = read16(p);
            e.type = read16(p + 2);
            e.count = read32(p + 4);
            std::memcpy(e.value, p + 8, 4);
            const std::uint64_t size = typeSize(e.type) * e.count;
            if (typeSize(e.type) == 0 || (size > 4 && !reach(read32(e.value), size)))
                return false;
            switch (e.tag) {
            case 273: strips = e; break;
            case 279: stripLengths = e; break;
            case 324: tiles = e; break;
            case 325: tileLengths = e; break;
            case 513: jpeg = e; break;
            case 514: jpegLength = e; break;
            case 330:   // SubIFDs
            case 34665: // EXIF
            case 34853: // GPS
            case 40965: // interoperability
                if (const auto offsets = values(e); offsets && offsets->size() <= kMaxDirectories)
                    pending.insert(pending.end(), offsets->begin(), offsets->end());
                else
                    return false;
                break;
            case 519: case 520: case 521: // old-style JPEG tables, at offsets
            case 37500:                   // a maker note
            case 50740:                   // a camera's private data
                return false;
            default:
                break;
            }
        }
        if (!reachPairs(strips, stripLengths) || !reachPairs(tiles, tileLengths) || !reachPairs(jpeg, jpegLength))
            return false;
        pending.push_back(read32(raw.data() + raw.size() - 4));
        return true;
    }

    const StructureSource& bytes_;
    bool little_ = false;
    std::uint64_t extent_ = 8;
    std::uint64_t valuesRead_ = 0;
};

} // namespace

std::uint64_t jpegHeaderEnd(const StructureSource& bytes)
{
    StructureCursor cursor(bytes);
    return walkJPEGHeader(cursor, bytes.size()).end;
}

std::uint64_t pngChunksEnd(const StructureSource& bytes)
{
    return walkPNGChunks(bytes).end;
}

std::optional<std::uint64_t> pictureExtent(const StructureSource& bytes)
{
    std::uint8_t head[12] = {};
    if (bytes.read(0, head, sizeof head) < sizeof head)
        return std::nullopt;
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return jpegExtent(bytes);
    if (std::memcmp(head, kPNGSignature, 8) == 0) {
        const PNGChunkWalk chunks = walkPNGChunks(bytes);
        return chunks.ended ? std::optional(chunks.end) : std::nullopt;
    }
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return webpExtent(bytes);
    if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)
        return TIFFExtent(bytes).measure();
    static constexpr std::uint8_t kJPEG2000Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head, kJPEG2000Signature, 12) == 0)
        return boxesExtent(bytes);
    return std::nullopt;
}

} // namespace vistel
