#pragma once
// PictureExtent: how far a picture file's own structure reaches, read from the structure alone
// (a JPEG's markers, PNG chunks, a WebP's RIFF size, the boxes of an ISO media file: HEIF, AVIF,
// JPEG 2000; a TIFF's directories and the data they point to), and where a JPEG's header ends.
//
// A file may hold far more than its picture: data another program appended, a hole, garbage.
// A header read that searched it for the next marker, or a copy of it made for a decoder,
// would cost what the file's size says, not what the picture needs. These readers look only at
// segment, chunk, box and directory headers (a JPEG's scan data is searched for its end, a
// piece at a time, for a copy only), and answer nothing where the format is not one they know
// or its structure does not tell: the caller then keeps the whole file. A camera's TIFF-based
// RAW (a maker note or private data of the camera's, whose offsets only the camera's format
// knows) is such a file.
//
// Pure functions over the bytes given: any thread.

#include <cstdint>
#include <optional>

#include "Platform/Imaging/StructureSource.h"

namespace vistel {

// A JPEG header's markers are all read within these: the segments up to the first scan (ICC
// profiles and extended XMP of many megabytes included) within kMaxJPEGHeaderBytes, and no more
// than kMaxJPEGHeaderJunkBytes that are no marker between them (libjpeg skips a few such bytes
// of a damaged file, but would search a hole of a gigabyte byte by byte).
inline constexpr std::uint64_t kMaxJPEGHeaderBytes = 64u << 20;
inline constexpr std::uint64_t kMaxJPEGHeaderJunkBytes = 64u << 10;

// The end of a JPEG's header: just past its first start-of-scan segment; else where its markers
// stop (the data's end, an end-of-image marker, a damaged segment, too many bytes that are no
// marker, or the header's size bound). A header reader given only the bytes before it reads
// every marker it needs and stops there, whatever follows.
std::uint64_t jpegHeaderEnd(const StructureSource& bytes);

// The end of a PNG's chunks: past its IEND chunk, or where the next one is no chunk (a hole,
// garbage) or runs past the data. A metadata reader given only the bytes before it walks no
// further.
std::uint64_t pngChunksEnd(const StructureSource& bytes);

// How many of the first bytes of a picture file its structure covers: a JPEG up to its first
// end-of-image marker, a PNG up to IEND, a WebP as its RIFF header says, an ISO media file up to
// its last box (boxes of free space at its end left out), a TIFF up to the last byte its
// directories point to. None for other formats, for a structure that runs up to the file's end
// or past it (a truncated file), and where the structure does not tell.
std::optional<std::uint64_t> pictureExtent(const StructureSource& bytes);

} // namespace vistel
