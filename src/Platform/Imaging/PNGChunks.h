#pragma once
// PNGChunks: the one walk over a PNG's chunks (after the signature, each a length, a type, the
// data and a CRC), for every reader of PNG structure: where a PNG's chunks end (PictureExtent)
// and which chunks a file has (the lossless turn). A chunk counts only where its type is four
// ASCII letters, its length at most 2^31-1 and its bytes all there; the walk stops at the first
// that is none, and past IEND. CRCs are not checked here: a reader that copies a chunk copies
// its CRC as stored, one that rewrites a chunk computes its CRC anew.
//
// Pure functions over the bytes given: any thread.

#include <cstdint>
#include <functional>

#include "Platform/Imaging/StructureSource.h"

namespace vistel {

inline constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk's type as a number: its first letter in the high byte.
constexpr std::uint32_t pngChunkType(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

struct PNGChunk {
    std::uint32_t type = 0;
    std::uint64_t at = 0; // the chunk's first byte (its length)
    std::uint32_t length = 0; // of its data
    std::uint64_t dataAt() const noexcept { return at + 8; }
    std::uint64_t end() const noexcept { return at + 12 + length; } // past its CRC
};

struct PNGChunkWalk {
    // Past IEND; else where the next chunk is none (a hole, garbage, an impossible length or
    // type), or the data's end where a chunk runs past it. Zero without a PNG signature.
    std::uint64_t end = 0;
    bool ended = false; // `end` is past IEND
};

// Walks the chunks of `bytes` from the first to IEND, handing each whole one (IEND included)
// to `visit`, if given.
PNGChunkWalk walkPNGChunks(const StructureSource& bytes, const std::function<void(const PNGChunk&)>& visit = {});

} // namespace vistel
