#pragma once
// HEIFGrid: the tiles of a HEIF picture laid out in a grid, as phones write their photos: the
// primary item is a "grid" whose derived-image references ("dimg") name its tiles row by row,
// each tile an HEVC picture of its own, all of one declared size, the last row and column
// cropped to the picture's size.
//
// Read here from the file's boxes (not through libheif, which puts a grid's tiles together in
// RGB before anything else can see them) so that a reduced decode can decode each tile itself
// and reduce its samples as they come out. Only plain grids are read: the picture at most turned
// (an "irot" property, as phones store a picture taken upright), neither mirrored nor cropped, its
// tiles none of the three, every tile HEVC whose data lies in this
// file (or the metadata box's own data), its NAL units after lengths of 4 bytes, its colours
// BT.601 in full range (libheif's own choice without a profile) and its sides even (its chroma
// rows and columns then line up with the picture's). Anything else is not read, and libheif
// decodes the picture as before.
//
// Pure reading of the bytes given: any thread. The grid copies what it keeps. Its reduced decode
// (with libde265) spreads over helper threads of its own (PictureWork).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ImageCodec.h"

namespace vistel::codec {

struct HEIFGrid {
    std::uint32_t width = 0, height = 0;         // the picture's size, as the grid says it
    std::uint32_t rows = 0, columns = 0;
    std::uint32_t tileWidth = 0, tileHeight = 0; // every tile's declared size
    unsigned turns = 0; // quarter turns against the clock the picture is shown with (0-3)
    // Each tile's HEVC NAL units, row by row: its configuration's parameter sets, then its
    // picture's units, each after its length in 4 big-endian bytes.
    std::vector<std::vector<std::uint8_t>> tiles;
};

// The grid of the file's primary item when it is a plain grid of HEVC tiles (above), else none.
std::optional<HEIFGrid> readHEIFGrid(const std::uint8_t* bytes, std::size_t size);

#if VISTEL_HAVE_LIBDE265
// A reduced decode of the grid to `fittedW` x `fittedH`, as shown: its tiles decoded here
// (hevc::decodePicture), each on one of the threads of hevcTileThreads (the calling one among
// them), turned as shown and reduced as they come out in their YCbCr samples, as the HEIF codec
// reduces libheif's: no picture of the whole grid is ever made, nor any tile made RGB. The
// reduced picture is made RGB on the same threads (four bytes a pixel, blue first; `icc` its
// profile). None when a tile comes out other than it says: libheif then decodes the picture.
std::optional<DecodeResult> decodeReducedGrid(const HEIFGrid& grid, const DecodeOptions& options, std::uint32_t fittedW,
    std::uint32_t fittedH, const std::vector<std::uint8_t>& icc);
#endif

// How the file's primary picture is coded, from the same item tables: the item type of its coded
// picture ("hvc1", "av01", ...), or for a picture made of others (a grid, an overlay, an identity)
// the type their coded pictures share, 0 where they differ. None where the tables cannot say: the
// file has no metadata box naming a primary item, its tables are damaged, or they name an item
// without its entry or a derived picture made of nothing.
std::optional<std::uint32_t> primaryCoding(const std::uint8_t* bytes, std::size_t size);

} // namespace vistel::codec
