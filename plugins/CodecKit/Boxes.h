#pragma once
// Boxes: what HEIF files (the ISO base media file format) and JP2 files are made of. A box is a
// 32-bit big-endian length (1: a 64-bit one follows the type; 0: up to the end), a four-letter
// type, and its payload, which may hold more boxes. Their headers are read by the imaging
// platform's one reader (IsoBoxes.h); here as the codecs take them, by their payloads' bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Imaging/IsoBoxes.h"

namespace vistel::codec {

struct Box {
    std::uint32_t type = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    bool cutShort = false; // the bytes end before the box does (listed with `keepCutShort` only)
};

constexpr std::uint32_t fourcc(const char (&c)[5]) { return boxType(c); }

// The boxes inside [bytes, bytes + size), in order (at most 100000). The first box that does not
// fit ends the list; with `keepCutShort` it is its last entry, holding what the bytes hold of its
// payload: a file cut short still shows the start of its last box.
std::vector<Box> childBoxes(const std::uint8_t* bytes, std::size_t size, bool keepCutShort = false);

} // namespace vistel::codec
