/*
 * big() reads unsigned big-endian integers of up to 8 bytes, and readIsoBoxHeader decodes one box
 * header with it. isoBoxes walks a range header by header, moving the cursor on by each box's
 * length. It stops at the first header it cannot read, a 64-bit header the rules refuse, the box
 * limit, or a box that runs past the end, and marks the list not whole. findIsoBox searches a list
 * from its start.
 */
#include "Platform/Imaging/IsoBoxes.h"

#include <algorithm>

namespace vistel {

namespace {

// Bytes 00 00 01 00 read with size 4 give 256. A size above 8 would shift the first bytes out.
std::uint64_t big(const std::uint8_t* p, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

} // namespace

std::optional<IsoBoxHeader> readIsoBoxHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    // Bytes 0–3 hold the 32-bit length and bytes 4–7 the type.
    IsoBoxHeader header {std::uint32_t(big(bytes.data() + 4, 4)), 8, big(bytes.data(), 4)};
    if (header.length == 1) {
        if (bytes.size() < 16)
            return std::nullopt;
        header.size = 16;
        header.length = big(bytes.data() + 8, 8);
    }
    // A 32-bit length of 0 passes as "to the end". A 32-bit length of 5 fails (less than 8), and a
    // 64-bit length of 0 fails (less than 16).
    if ((header.length != 0 || header.size == 16) && header.length < header.size)
        return std::nullopt; // (only the 32-bit length says "up to the end" with 0)
    return header;
}

IsoBoxList isoBoxes(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end, const IsoBoxRules& rules)
{
    IsoBoxList list;
    // Clamping keeps every subspan inside bytes; a begin at or past the end lists nothing.
    end = std::min(end, bytes.size());
    for (std::size_t at = begin; at < end; ) {
        // At most 16 bytes are passed, enough for a 64-bit header. Reaching maxBoxes with bytes
        // left counts as a header that cannot be read.
        const auto header = list.boxes.size() < rules.maxBoxes
            ? readIsoBoxHeader(bytes.subspan(at, std::min<std::size_t>(end - at, 16))) : std::nullopt;
        if (!header || (header->size == 16 && !rules.wide)) {
            list.whole = false;
            break;
        }
        // For a box at 100 in a range ending at 300, "to the end" means a length of 200.
        const std::uint64_t length = header->toEnd() ? end - at : header->length;
        // A box of length 500 at 100 with the end at 300 does not fit. With keepCutShort it is
        // listed as ending at 300, marked cutShort.
        const bool fits = length <= end - at;
        if (!fits) {
            list.whole = false;
            if (rules.keepCutShort)
                list.boxes.push_back(IsoBox {header->type, at, header->size, end, true});
            break;
        }
        list.boxes.push_back(IsoBox {header->type, at, header->size, at + std::size_t(length)});
        // The length is at least the header size, and a header needs 8 bytes left, so the cursor
        // always moves forward.
        at += std::size_t(length);
    }
    return list;
}

const IsoBox* findIsoBox(const std::vector<IsoBox>& boxes, std::uint32_t type)
{
    // The pointer is valid only while the vector is left unchanged.
    const auto found = std::find_if(boxes.begin(), boxes.end(), [type](const IsoBox& box) { return box.type == type; });
    return found == boxes.end() ? nullptr : &*found;
}

} // namespace vistel
