// The TIFF turn: every page read as stored (libtiff undoes the compression and the predictor
// only: the samples keep their depth, format and planes) and written again with the same
// layout, compression, byte order and tags, its sides (and resolutions) swapped where the turn
// swaps them. Tags libtiff knows are copied by their own types, any other tag as the bytes it
// holds; the EXIF and GPS directories, which libtiff does not write back, go through exiv2.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // exiv2 0.27 still uses std::auto_ptr
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Imaging/Turn/LosslessTurn.h"
#include "Platform/Imaging/TIFFMemory.h"
#include "Platform/Log.h"
#include "Platform/DecodeLanes.h"
#include "Platform/PictureWork.h"

namespace vistel::losslessturn {

namespace tiffturn {

struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Handle = std::unique_ptr<TIFF, Closer>;
// A handle whose file is taken from it as it is (its strips copied out of it), never closed.
struct Dropper {
    void operator()(TIFF* tiff) const { TIFFCleanup(tiff); }
};
using Writer = std::unique_ptr<TIFF, Dropper>;

// Compressions written again exactly as they were read. Any other is lossy (JPEG, WebP...) or
// cannot be encoded by libtiff: such a file is turned by its orientation tag instead.
bool rewritable(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        return TIFFIsCODECConfigured(compression) != 0;
    default:
        return false;
    }
}

// The orientation a page stored in `page` is written in, when the first page, stored in
// `first`, is written in `wanted`: the same turn for every page.
std::uint32_t pageOrientation(std::uint32_t page, std::uint32_t first, std::uint32_t wanted)
{
    const Turn turn = Turn::ofOrientation(first).inverse().then(Turn::ofOrientation(wanted));
    return Turn::ofOrientation(page).then(turn).orientation();
}

// The tags written from the page's layout, never copied, and the directories libtiff cannot
// write back (EXIF, GPS, interoperability: exiv2's) nor move (sub-pages).
const std::set<std::uint32_t>& laidOutTags()
{
    static const std::set<std::uint32_t> tags {
        TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC,
        TIFFTAG_FILLORDER, TIFFTAG_STRIPOFFSETS, TIFFTAG_ORIENTATION, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_ROWSPERSTRIP,
        TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_PLANARCONFIG, TIFFTAG_RESOLUTIONUNIT,
        TIFFTAG_PREDICTOR, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS,
        TIFFTAG_EXTRASAMPLES, TIFFTAG_SAMPLEFORMAT, TIFFTAG_COLORMAP, TIFFTAG_SUBIFD, TIFFTAG_JPEGTABLES,
        TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD, TIFFTAG_INTEROPERABILITYIFD, TIFFTAG_T4OPTIONS, TIFFTAG_T6OPTIONS,
        // libtiff answers its two values through two pointers, unlike every other custom tag.
        TIFFTAG_DOTRANGE,
    };
    return tags;
}

// A custom tag of one value, handed to TIFFSetField as the varargs promotion of its type.
void copyCustomValue(TIFF* in, TIFF* out, std::uint32_t tag, const TIFFField* field)
{
    union {
        std::uint8_t u8;
        std::uint16_t u16;
        std::uint32_t u32;
        std::uint64_t u64;
        float f;
        double d;
    } value {};
    if (!TIFFGetField(in, tag, &value))
        return;
    switch (TIFFFieldDataType(field)) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: TIFFSetField(out, tag, int(value.u8)); break;
    case TIFF_SHORT:
    case TIFF_SSHORT: TIFFSetField(out, tag, int(value.u16)); break;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_IFD: TIFFSetField(out, tag, value.u32); break;
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8: TIFFSetField(out, tag, value.u64); break;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE: TIFFSetField(out, tag, TIFFFieldSetGetSize(field) == 8 ? value.d : double(value.f)); break;
    default: break;
    }
}

// Copies a tag libtiff keeps among a directory's custom values (text, profiles, XMP, IPTC,
// unknown tags) by what its field says of it. An unknown tag is made known to the new file
// first, as libtiff made it known when reading.
void copyCustomTag(TIFF* in, TIFF* out, std::uint32_t tag)
{
    const TIFFField* field = TIFFFieldWithTag(in, tag);
    if (!field)
        return;
    if (!TIFFFieldWithTag(out, tag)) {
        // libtiff keeps the name's pointer: the reading file's own name, which outlives `out`.
        const TIFFFieldInfo info {tag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFFFieldDataType(field), FIELD_CUSTOM, 1, 1,
                                  const_cast<char*>(TIFFFieldName(field))};
        if (TIFFMergeFieldInfo(out, &info, 1) != 0)
            return;
    }
    if (TIFFFieldPassCount(field)) {
        void* values = nullptr;
        if (TIFFFieldSetGetCountSize(field) == 4) {
            std::uint32_t count = 0;
            if (TIFFGetField(in, tag, &count, &values))
                TIFFSetField(out, tag, count, values);
        } else {
            std::uint16_t count = 0;
            if (TIFFGetField(in, tag, &count, &values))
                TIFFSetField(out, tag, int(count), values);
        }
        return;
    }
    const int count = TIFFFieldReadCount(field);
    if (TIFFFieldDataType(field) == TIFF_ASCII || count > 1 || count == TIFF_VARIABLE || count == TIFF_VARIABLE2
        || count == TIFF_SPP) {
        void* values = nullptr;
        if (TIFFGetField(in, tag, &values))
            TIFFSetField(out, tag, values);
        return;
    }
    copyCustomValue(in, out, tag, field);
}

template <class T>
void copyOne(TIFF* in, TIFF* out, std::uint32_t tag)
{
    T value {};
    if (TIFFGetField(in, tag, &value))
        TIFFSetField(out, tag, value);
}

void copyPair(TIFF* in, TIFF* out, std::uint32_t tag)
{
    std::uint16_t a = 0, b = 0;
    if (TIFFGetField(in, tag, &a, &b))
        TIFFSetField(out, tag, a, b);
}

// The page's tags that say what its samples mean (set before the samples are written).
void copyDescription(TIFF* in, TIFF* out, std::uint16_t colours)
{
    copyOne<std::uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    copyOne<std::uint16_t>(in, out, TIFFTAG_THRESHHOLDING);
    copyOne<std::uint16_t>(in, out, TIFFTAG_MINSAMPLEVALUE);
    copyOne<std::uint16_t>(in, out, TIFFTAG_MAXSAMPLEVALUE);
    copyOne<std::uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    copyOne<std::uint16_t>(in, out, TIFFTAG_INKSET);
    copyOne<std::uint16_t>(in, out, TIFFTAG_YCBCRPOSITIONING);
    copyPair(in, out, TIFFTAG_PAGENUMBER);
    copyPair(in, out, TIFFTAG_HALFTONEHINTS);
    copyPair(in, out, TIFFTAG_YCBCRSUBSAMPLING);
    float* reference = nullptr;
    if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference))
        TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, reference);
    std::uint16_t* curves[3] = {};
    if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &curves[0], &curves[1], &curves[2])) {
        if (colours > 1)
            TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, curves[0], curves[1], curves[2]);
        else
            TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, curves[0]);
    }
    std::uint16_t inks = 0;
    if (TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks))
        TIFFSetField(out, TIFFTAG_NUMBEROFINKS, inks);
    for (int i = 0, count = TIFFGetTagListCount(in); i < count; ++i) {
        const std::uint32_t tag = TIFFGetTagListEntry(in, i);
        if (!laidOutTags().count(tag))
            copyCustomTag(in, out, tag);
    }
}

// No single buffer libtiff allocates (a strip, a tile, a tag's values) larger than the largest
// page allows: a field claiming gigabytes fails instead of being allocated.
std::uint64_t allocationLimit()
{
    return std::clamp<std::uint64_t>(maxTurnedPixels() * 8, 64u << 20, 1u << 30);
}

// The threads `pieces` strips of `bytes` in all are read or compressed on: those the picture may
// keep busy for a large page, one for a small one (a thread costs more than it saves there).
std::size_t threadsFor(std::size_t pieces, std::size_t bytes)
{
    if (bytes < (std::size_t(1) << 20))
        return 1;
    return std::max<std::size_t>(1, std::min<std::size_t>(pieces, pictureThreads()));
}

// What the strips of the page being made in `from` are compressed by, set in `to`: their shape,
// samples and compression.
void copyLayout(TIFF* from, TIFF* to)
{
    copyOne<std::uint32_t>(from, to, TIFFTAG_IMAGEWIDTH);
    copyOne<std::uint32_t>(from, to, TIFFTAG_IMAGELENGTH);
    copyOne<std::uint32_t>(from, to, TIFFTAG_ROWSPERSTRIP);
    for (const std::uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG, TIFFTAG_PHOTOMETRIC,
                                    TIFFTAG_COMPRESSION, TIFFTAG_SAMPLEFORMAT, TIFFTAG_FILLORDER, TIFFTAG_PREDICTOR})
        copyOne<std::uint16_t>(from, to, tag);
    copyOne<std::uint32_t>(from, to, TIFFTAG_T4OPTIONS);
    copyOne<std::uint32_t>(from, to, TIFFTAG_T6OPTIONS);
}

// One page's samples as stored: a plane of rows per sample when the samples lie in planes,
// else one.
struct Samples {
    std::uint32_t width = 0, height = 0;
    std::size_t bitsPerCell = 0, rowBytes = 0;
    std::vector<std::vector<std::uint8_t>> planes;
};

// The page's samples laid out in memory (zeroed planes of the page's size), not yet read.
Outcome<Samples> sampleLayout(TIFF* in)
{
    Samples s;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &s.height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    if (s.width == 0 || s.height == 0 || bits == 0 || bits > 64 || samples == 0)
        return damaged("TIFF: a page without pixels");
    if (std::uint64_t(s.width) * s.height > maxTurnedPixels())
        return Failure {status::MemoryFull, "TIFF: page too large"};
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    s.bitsPerCell = std::size_t(bits) * (separate ? 1 : samples);
    // A pixel of a picture is at most four 32-bit samples (a colour and alpha in floating point).
    if (std::size_t(bits) * samples > 128)
        return notThisWay(TurnRefusal::Layout, "TIFF: pixels of " + std::to_string(std::size_t(bits) * samples) + " bits");
    if (std::uint64_t(s.width) * s.height * s.bitsPerCell / 8 > maxTurnedPixels() * 8)
        return Failure {status::MemoryFull, "TIFF: page too large"};
    s.rowBytes = (std::size_t(s.width) * s.bitsPerCell + 7) / 8;
    if (std::uint64_t(TIFFScanlineSize64(in)) != s.rowBytes)
        return notThisWay(TurnRefusal::Layout, "TIFF: rows of a layout the turn does not read");
    s.planes.resize(separate ? samples : 1);
    for (auto& plane : s.planes) {
        reserveLarge(plane, s.rowBytes * s.height);
        plane.resize(s.rowBytes * s.height);
    }
    return s;
}

// A failure to write the page made in `file`: the memory that ran out, else what libtiff said.
Failure cannotWrite(const tiffmemory::File& file)
{
    if (file.outOfMemory)
        return Failure {status::MemoryFull, "not enough memory"};
    return Failure {status::IOError, std::string("TIFF: ") + (file.message[0] ? file.message : "cannot write")};
}

// A failure to read the page: what libtiff said of `file`, else `what`.
Failure readFailure(const tiffmemory::File& file, const char* what)
{
    return damaged(std::string("TIFF: ") + (file.message[0] ? file.message : what));
}

// The samples of a tiled page, tile by tile.
Outcome<> readTiles(TIFF* in, const tiffmemory::File& file, Samples& s)
{
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0)
        return damaged("TIFF: tiles without a size");
    const std::size_t across = (s.width + tileWidth - 1) / tileWidth, down = (s.height + tileHeight - 1) / tileHeight;
    const std::size_t tileRowBytes = (std::size_t(tileWidth) * s.bitsPerCell + 7) / 8;
    const tmsize_t tileBytes = TIFFTileSize(in);
    if (tileBytes <= 0 || std::size_t(tileBytes) < tileRowBytes * tileHeight
        || TIFFNumberOfTiles(in) < across * down * s.planes.size())
        return damaged("TIFF: tiles of a damaged size");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::size_t plane = 0; plane < s.planes.size(); ++plane)
        for (std::size_t index = 0; index < across * down; ++index) {
            const std::uint32_t number = std::uint32_t(plane * across * down + index);
            if (TIFFReadEncodedTile(in, number, tile.data(), tileBytes) != tileBytes)
                return readFailure(file, "damaged tile");
            const std::size_t left = (index % across) * tileWidth, top = (index / across) * tileHeight;
            const std::size_t leftByte = left * s.bitsPerCell / 8;
            const std::size_t copied = std::min(tileRowBytes, s.rowBytes - leftByte);
            for (std::size_t y = 0; y < tileHeight && top + y < s.height; ++y)
                std::memcpy(s.planes[plane].data() + (top + y) * s.rowBytes + leftByte, tile.data() + y * tileRowBytes,
                            copied);
        }
    return {};
}

// The samples of a page in strips, the strips shared among threads, each reading through a
// handle of its own.
Outcome<> readStrips(TIFF* in, tiffmemory::File& file, Samples& s)
{
    std::uint32_t rowsPerStrip = s.height;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, s.height);
    const std::size_t strips = (s.height + rowsPerStrip - 1) / rowsPerStrip, planes = s.planes.size();
    if (TIFFNumberOfStrips(in) < strips * planes)
        return damaged("TIFF: strips missing");
    const auto readShare = [&](TIFF* reader, std::size_t first, std::size_t end) {
        for (std::size_t index = first; index < end; ++index) {
            const std::size_t plane = index / strips, strip = index % strips;
            const std::size_t top = strip * rowsPerStrip;
            const std::size_t rows = std::min<std::size_t>(rowsPerStrip, s.height - top);
            const tmsize_t bytes = tmsize_t(rows * s.rowBytes);
            if (TIFFReadEncodedStrip(reader, std::uint32_t(index), s.planes[plane].data() + top * s.rowBytes, bytes) != bytes)
                return false;
        }
        return true;
    };
    const std::size_t total = strips * planes;
    const std::size_t threads = threadsFor(total, s.rowBytes * s.height * planes);
    // A share of the strips a planned thread; each thread reads through a handle of its own (the
    // calling one through `in`), whichever shares it takes.
    std::vector<tiffmemory::File> copies(threads);
    std::vector<char> failed(threads, 0);
    const Outcome<> read = PictureWork::spread(threads, unsigned(threads), [&](PictureWork& work, unsigned t) {
        Handle own;
        if (t > 0) {
            copies[t].bytes = file.bytes;
            copies[t].size = file.size;
            own.reset(tiffmemory::open(copies[t], "r", allocationLimit()));
        }
        TIFF* reader = t > 0 ? own.get() : in;
        bool ok = t == 0 || (reader && TIFFSetDirectory(reader, TIFFCurrentDirectory(in)));
        for (std::optional<std::size_t> share; ok && (share = work.nextShare());)
            ok = readShare(reader, total * *share / threads, total * (*share + 1) / threads);
        if (!ok) {
            failed[t] = 1;
            work.stop();
        }
    });
    if (!read)
        return read.failure();
    for (std::size_t t = 1; t < threads; ++t)
        if (failed[t] && !file.message[0])
            std::snprintf(file.message, sizeof file.message, "%s", copies[t].message);
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        return readFailure(file, "damaged strip");
    return {};
}

Outcome<Samples> readSamples(TIFF* in, tiffmemory::File& file)
{
    Outcome<Samples> s = sampleLayout(in);
    if (!s)
        return s;
    if (Outcome<> read = TIFFIsTiled(in) ? readTiles(in, file, s.value()) : readStrips(in, file, s.value()); !read)
        return read.failure();
    return s;
}

// The turned planes of a `width` x `height` page, rows of `rowBytes`, as they are written.
struct TurnedPlanes {
    const std::vector<std::vector<std::uint8_t>>& planes;
    std::uint32_t width = 0, height = 0;
    std::size_t bitsPerCell = 0, rowBytes = 0;
};

// Writes the planes in tiles of the stored tiles' turned shape.
bool writeTiles(TIFF* in, TIFF* out, const TurnedPlanes& p, bool swap)
{
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &tileHeight);
    if (swap)
        std::swap(tileWidth, tileHeight);
    TIFFSetField(out, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(out, TIFFTAG_TILELENGTH, tileHeight);
    const std::size_t across = (p.width + tileWidth - 1) / tileWidth, down = (p.height + tileHeight - 1) / tileHeight;
    const std::size_t tileRowBytes = (std::size_t(tileWidth) * p.bitsPerCell + 7) / 8;
    std::vector<std::uint8_t> tile(tileRowBytes * tileHeight);
    for (std::size_t plane = 0; plane < p.planes.size(); ++plane)
        for (std::size_t index = 0; index < across * down; ++index) {
            std::fill(tile.begin(), tile.end(), 0);
            const std::size_t left = (index % across) * tileWidth, top = (index / across) * tileHeight;
            const std::size_t leftByte = left * p.bitsPerCell / 8;
            const std::size_t copied = std::min(tileRowBytes, p.rowBytes - leftByte);
            for (std::size_t y = 0; y < tileHeight && top + y < p.height; ++y)
                std::memcpy(tile.data() + y * tileRowBytes, p.planes[plane].data() + (top + y) * p.rowBytes + leftByte,
                            copied);
            if (TIFFWriteEncodedTile(out, std::uint32_t(plane * across * down + index), tile.data(), tmsize_t(tile.size()))
                < 0)
                return false;
        }
    return true;
}

// The rows a strip of the turned page holds: about as many bytes a strip as the stored strips
// held; one strip stays one strip.
std::uint32_t turnedRowsPerStrip(TIFF* in, const TurnedPlanes& p)
{
    std::uint32_t storedRows = 0, storedHeight = 0, storedWidth = 0;
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &storedHeight);
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &storedWidth);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &storedRows);
    if (storedRows >= storedHeight)
        return p.height;
    const std::size_t storedRowBytes = (std::size_t(storedWidth) * p.bitsPerCell + 7) / 8;
    return std::uint32_t(std::clamp<std::size_t>(std::size_t(storedRows) * storedRowBytes / p.rowBytes, 1, p.height));
}

// Writes the strips [first, end) of the planes (`strips` strips a plane of `rowsPerStrip` rows)
// through `writer`.
bool writeStripRange(TIFF* writer, const TurnedPlanes& p, std::uint32_t rowsPerStrip, std::size_t strips,
                     std::size_t first, std::size_t end)
{
    for (std::size_t index = first; index < end; ++index) {
        const std::size_t plane = index / strips, strip = index % strips;
        const std::size_t top = strip * rowsPerStrip;
        const std::size_t rows = std::min<std::size_t>(rowsPerStrip, p.height - top);
        if (TIFFWriteEncodedStrip(writer, std::uint32_t(index), const_cast<std::uint8_t*>(p.planes[plane].data() + top * p.rowBytes),
                                  tmsize_t(rows * p.rowBytes))
            < 0)
            return false;
    }
    return true;
}

// Writes the planes in strips compressed on `threads` threads into `out` (writing `made`):
// strips are compressed each on its own, so a share of them is compressed into a page of the
// same layout of a file of its own, and the strips are taken from there as they are.
Outcome<> writeStripsInShares(TIFF* out, const tiffmemory::File& made, const TurnedPlanes& p, std::uint32_t rowsPerStrip,
                              std::size_t strips, std::size_t threads)
{
    struct Share {
        tiffmemory::File file;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> strips; // offset, bytes
        bool done = false;
    };
    const std::size_t total = strips * p.planes.size();
    std::vector<Share> shares(threads);
    const std::string mode = TIFFIsBigEndian(out) ? (TIFFIsBigTIFF(out) ? "wb8" : "wb") : (TIFFIsBigTIFF(out) ? "wl8" : "wl");
    const auto compressShare = [&](std::size_t t) {
        Share& share = shares[t];
        share.file.writing = true;
        const std::size_t first = total * t / threads, end = total * (t + 1) / threads;
        reserveLarge(share.file.written, (end - first) * rowsPerStrip * p.rowBytes * 9 / 8 + 4096);
        const Writer writer(tiffmemory::open(share.file, mode.c_str(), allocationLimit()));
        if (!writer)
            return false;
        copyLayout(out, writer.get());
        share.done = writeStripRange(writer.get(), p, rowsPerStrip, strips, first, end);
        for (std::size_t index = first; share.done && index < end; ++index)
            share.strips.emplace_back(TIFFGetStrileOffset(writer.get(), std::uint32_t(index)),
                                      TIFFGetStrileByteCount(writer.get(), std::uint32_t(index)));
        return share.done;
    };
    const Outcome<> compressed = PictureWork::spread(threads, unsigned(threads), [&](PictureWork& work, unsigned) {
        while (const std::optional<std::size_t> share = work.nextShare())
            if (!compressShare(*share))
                work.stop();
    });
    if (!compressed)
        return compressed.failure();
    std::size_t index = 0;
    for (Share& share : shares) {
        if (!share.done)
            return cannotWrite(share.file);
        for (const auto& [offset, bytes] : share.strips) {
            if (offset > share.file.written.size() || bytes > share.file.written.size() - offset
                || TIFFWriteRawStrip(out, std::uint32_t(index++), share.file.written.data() + offset, tmsize_t(bytes)) < 0)
                return cannotWrite(made);
        }
        share.file.written = {};
    }
    return {};
}

// Writes the turned planes into the page being made in `out` (writing `made`), in tiles of the
// stored tiles' turned shape, or in strips of about the stored strips' size.
Outcome<> writeSamples(TIFF* in, TIFF* out, const tiffmemory::File& made, const TurnedPlanes& p, bool swap)
{
    if (TIFFIsTiled(in))
        return writeTiles(in, out, p, swap) ? Outcome<>() : cannotWrite(made);
    const std::uint32_t rowsPerStrip = turnedRowsPerStrip(in, p);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::size_t strips = (p.height + rowsPerStrip - 1) / rowsPerStrip;
    const std::size_t total = strips * p.planes.size();
    const std::size_t threads = threadsFor(total, p.rowBytes * p.height * p.planes.size());
    if (threads == 1)
        return writeStripRange(out, p, rowsPerStrip, strips, 0, total) ? Outcome<>() : cannotWrite(made);
    return writeStripsInShares(out, made, p, rowsPerStrip, strips, threads);
}

// Whether any page of the file has an EXIF or GPS directory, which only exiv2 writes back.
bool hasExifDirectories(TIFF* in)
{
    std::uint64_t offset = 0;
    return TIFFGetField(in, TIFFTAG_EXIFIFD, &offset) || TIFFGetField(in, TIFFTAG_GPSIFD, &offset);
}

// The first page's EXIF and GPS directories (and the maker note) of `source` put into the turned
// file; the new file's own first directory (its layout and the tags copied with it) stays.
void copyExifDirectories(std::span<const std::uint8_t> source, TurnBytes& turned)
{
    ImagePropertyMapping::initialize();
    try {
        auto from = Exiv2::ImageFactory::open(source.data(), long(source.size()));
        auto to = Exiv2::ImageFactory::open(turned.data(), long(turned.size()));
        if (!from.get() || !to.get())
            return;
        from->readMetadata();
        to->readMetadata();
        Exiv2::ExifData& exif = to->exifData();
        for (const Exiv2::Exifdatum& datum : from->exifData()) {
            const std::string group = datum.groupName();
            if (group.starts_with("Image") || group.starts_with("SubImage") || group == "Thumbnail")
                continue;
            exif.add(datum);
        }
        to->writeMetadata();
        Exiv2::BasicIo& io = to->io();
        if (io.open() != 0)
            return;
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = long(io.size());
        Exiv2::DataBuf buffer = io.read(size);
        io.close();
        if (buffer.size_ == size && size > 0)
            turned.assign(buffer.pData_, buffer.pData_ + size);
    } catch (const std::exception& error) {
        ZovLog(std::string("TIFF turn: EXIF directories not copied: ") + error.what());
    }
}

// The number of pages of the file, each one this turn writes back as it was; the first page
// made current again.
Outcome<std::uint16_t> rewritablePages(TIFF* in, const tiffmemory::File& source)
{
    std::uint16_t pages = 0;
    do {
        std::uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
        TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(in, TIFFTAG_PHOTOMETRIC, &photometric);
        if (!rewritable(compression))
            return notThisWay(TurnRefusal::Compression, "TIFF: compression " + std::to_string(compression));
        std::uint16_t count = 0;
        void* subpages = nullptr;
        if (TIFFGetField(in, TIFFTAG_SUBIFD, &count, &subpages))
            return notThisWay(TurnRefusal::Layout, "TIFF: sub-pages");
        std::uint16_t across = 1, down = 1;
        if (photometric == PHOTOMETRIC_YCBCR && TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &across, &down)
            && (across != 1 || down != 1))
            return notThisWay(TurnRefusal::Layout, "TIFF: subsampled colour");
        if (++pages == 0xFFFF)
            return damaged("TIFF: too many pages");
    } while (TIFFReadDirectory(in));
    // The directories chained after the last page are damaged, not a page fewer.
    if (source.message[0] || !TIFFSetDirectory(in, 0))
        return damaged(std::string("TIFF: ") + (source.message[0] ? source.message : "no first page"));
    return pages;
}

// The tags of the page being made in `o` that say how its samples are laid out, from the page
// read in `i`, turned to `width` x `height` (its resolutions swapped with its sides when
// `swap`), and what they mean.
void writeLayoutTags(TIFF* i, TIFF* o, std::uint32_t width, std::uint32_t height, bool swap)
{
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(i, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(i, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(i, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(i, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(i, TIFFTAG_COMPRESSION, &compression);
    TIFFSetField(o, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(o, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(o, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(o, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(o, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(o, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(o, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(o, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(i, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        TIFFSetField(o, TIFFTAG_EXTRASAMPLES, extraCount, extra);
    copyOne<std::uint16_t>(i, o, TIFFTAG_SAMPLEFORMAT);
    copyOne<std::uint16_t>(i, o, TIFFTAG_FILLORDER);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE
        || compression == COMPRESSION_LZMA || compression == COMPRESSION_ZSTD)
        copyOne<std::uint16_t>(i, o, TIFFTAG_PREDICTOR);
    if (compression == COMPRESSION_CCITTFAX3)
        copyOne<std::uint32_t>(i, o, TIFFTAG_T4OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4)
        copyOne<std::uint32_t>(i, o, TIFFTAG_T6OPTIONS);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(i, TIFFTAG_COLORMAP, &red, &green, &blue))
        TIFFSetField(o, TIFFTAG_COLORMAP, red, green, blue);
    float x = 0, y = 0;
    if (TIFFGetField(i, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(i, TIFFTAG_YRESOLUTION, &y)) {
        TIFFSetField(o, TIFFTAG_XRESOLUTION, double(swap ? y : x));
        TIFFSetField(o, TIFFTAG_YRESOLUTION, double(swap ? x : y));
    }
    copyDescription(i, o, std::uint16_t(samples - std::min(samples, extraCount)));
}

// The current page of `in` read, turned upright from `orientation` and written as a new page
// of `out`.
Outcome<> turnPage(TIFF* in, tiffmemory::File& source, TIFF* out, const tiffmemory::File& made,
                   std::uint32_t orientation)
{
    Outcome<Samples> read = readSamples(in, source);
    if (!read)
        return read.failure();
    Samples& stored = read.value();
    const bool swap = swapsSides(orientation);
    for (auto& plane : stored.planes)
        plane = uprightCells(plane.data(), stored.rowBytes, stored.width, stored.height, stored.bitsPerCell, orientation);
    const std::uint32_t width = swap ? stored.height : stored.width, height = swap ? stored.width : stored.height;
    writeLayoutTags(in, out, width, height, swap);
    const TurnedPlanes turned {stored.planes, width, height, stored.bitsPerCell,
                               (std::size_t(width) * stored.bitsPerCell + 7) / 8};
    if (Outcome<> written = writeSamples(in, out, made, turned, swap); !written)
        return written.failure();
    if (!TIFFWriteDirectory(out))
        return cannotWrite(made);
    return {};
}

} // namespace tiffturn

Outcome<TurnBytes> turnTIFF(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace tiffturn;
    tiffmemory::File source;
    source.bytes = file.data();
    source.size = file.size();
    const std::uint64_t largestAllocation = allocationLimit();
    const Handle in(tiffmemory::open(source, "r", largestAllocation));
    if (!in)
        return damaged(std::string("TIFF: ") + (source.message[0] ? source.message : "cannot read"));
    const Outcome<std::uint16_t> pages = rewritablePages(in.get(), source);
    if (!pages)
        return pages.failure();

    std::string mode = TIFFIsBigEndian(in.get()) ? "wb" : "wl";
    if (TIFFIsBigTIFF(in.get()))
        mode += "8";
    tiffmemory::File made;
    made.writing = true;
    // Room for the file made as large as the one read and some: the same samples in the same
    // compression, their strips laid out again.
    reserveLarge(made.written, file.size() + file.size() / 8 + (std::size_t(1) << 20));
    Handle out(tiffmemory::open(made, mode.c_str(), largestAllocation));
    if (!out)
        return Failure {status::IOError, std::string("TIFF: ") + made.message};
    std::uint16_t firstOrientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_ORIENTATION, &firstOrientation);
    const bool exifDirectories = hasExifDirectories(in.get());
    for (std::uint16_t page = 0; page < pages.value(); ++page) {
        if (!TIFFSetDirectory(in.get(), page))
            return damaged(std::string("TIFF: ") + source.message);
        std::uint16_t pageOwn = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_ORIENTATION, &pageOwn);
        const Outcome<> turned
            = turnPage(in.get(), source, out.get(), made, pageOrientation(pageOwn, firstOrientation, orientation));
        if (!turned)
            return turned.failure();
    }
    out.reset(); // written whole
    TurnBytes turned = std::move(made.written);
    if (exifDirectories)
        copyExifDirectories(file, turned);
    return turned;
}

} // namespace vistel::losslessturn
