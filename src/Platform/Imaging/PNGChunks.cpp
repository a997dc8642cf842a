/*
 * Checks the eight-byte PNG signature, then reads each chunk's length and type, rejects a bad one,
 * hands a whole chunk to visit and seeks past its data and CRC, until IEND or the first bad or
 * cut-short chunk.
 */
#include "Platform/Imaging/PNGChunks.h"

#include <algorithm>
#include <cstring>

namespace vistel {

PNGChunkWalk walkPNGChunks(const StructureSource& bytes, const std::function<void(const PNGChunk&)>& visit)
{
    StructureCursor cursor(bytes);
    std::uint8_t header[8];
    if (cursor.take(header, 8) < 8 || std::memcmp(header, kPNGSignature, 8) != 0)
        return {};
    for (;;) {
        const std::uint64_t at = cursor.position();
        const std::size_t got = cursor.take(header, 8);
        // Data ending exactly between chunks stops at that boundary; a header cut short counts its
        // stray bytes as part of the extent.
        if (got < 8)
            return {got == 0 ? at : bytes.size()};
        const PNGChunk chunk {bigEndian32(header + 4), at, bigEndian32(header)};
        const bool letters = std::all_of(header + 4, header + 8, [](std::uint8_t c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
        // Ending at the chunk's start leaves the bad chunk out.
        if (chunk.length > 0x7FFFFFFFu || !letters)
            return {at};
        if (chunk.end() > bytes.size())
            return {bytes.size()};
        if (visit)
            visit(chunk);
        if (chunk.type == pngChunkType("IEND"))
            return {chunk.end(), true};
        cursor.seek(chunk.end());
    }
}

} // namespace vistel
