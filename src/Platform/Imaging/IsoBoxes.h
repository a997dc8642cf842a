#pragma once
// IsoBoxes: the one reader of box headers in ISO media files (HEIF, AVIF) and JPEG 2000 files. A
// box is a 32-bit big-endian length (1: a 64-bit one follows the type; 0: up to the end of what
// holds it), a four-letter type, and its payload, which may hold more boxes. The codecs, the HEIF
// turn and the measure of a picture's extent all read box headers here, each with its own
// policy for what ends a list of boxes.
//
// Pure reading of the bytes given: any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vistel {

constexpr std::uint32_t boxType(const char (&c)[5])
{
    return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16
        | std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3]);
}

struct IsoBoxHeader {
    std::uint32_t type = 0;
    unsigned size = 8;        // of the header: 16 where a 64-bit length follows the type
    std::uint64_t length = 0; // of the whole box, header included; 0: up to the end of what holds it
    bool toEnd() const noexcept { return length == 0; }
};

// The header at the start of `bytes`: none where they end before it does (fewer than 8 bytes,
// or than 16 for a 64-bit length) or where its length is shorter than the header itself (a
// 64-bit length of 0 among them: only the 32-bit one means "up to the end").
std::optional<IsoBoxHeader> readIsoBoxHeader(std::span<const std::uint8_t> bytes);

struct IsoBox {
    std::uint32_t type = 0;
    std::size_t at = 0;     // its first byte
    std::size_t header = 8; // bytes before its payload
    std::size_t end = 0;    // one past its last byte (the list's end for one cut short)
    bool cutShort = false;  // the bytes end before the box does (listed with `keepCutShort` only)
    std::size_t payload() const noexcept { return at + header; }
    std::size_t payloadSize() const noexcept { return end - payload(); }
};

struct IsoBoxRules {
    bool wide = true;          // boxes of 64-bit length are boxes (else one ends the list)
    bool keepCutShort = false; // the box that runs past the end is listed, cut short, as the last
    std::size_t maxBoxes = 100000;
};

struct IsoBoxList {
    std::vector<IsoBox> boxes;
    // Every byte of the range lies in a whole box: no header cut off, no box past the range's
    // end, none left over past `maxBoxes`.
    bool whole = true;
};

// The boxes in [begin, end) of `bytes`, in order, their places counted from the start of
// `bytes`. The first that does not fit ends the list.
IsoBoxList isoBoxes(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end, const IsoBoxRules& rules = {});

inline IsoBoxList isoBoxes(std::span<const std::uint8_t> bytes, const IsoBoxRules& rules = {})
{
    return isoBoxes(bytes, 0, bytes.size(), rules);
}

// The first box of `type` in `boxes`; none without one.
const IsoBox* findIsoBox(const std::vector<IsoBox>& boxes, std::uint32_t type);

} // namespace vistel
