// The PNG turn: the chunks of the file are kept as they are, byte for byte, but for the header
// (its sides swapped), the resolution (swapped likewise), the EXIF orientation (1) and the
// picture data, which libpng reads as stored (no transformation: packed samples, 16 bits big-
// endian, palette indexes) and writes again from the turned rows, interlaced when it was.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <png.h>
#include <zlib.h>

#include "Platform/Imaging/ExifLayout.h"
#include "Platform/Imaging/LosslessTurn.h"

namespace vistel::losslessturn {

namespace pngturn {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Grows the buffer by four bytes and writes `v` there, big-endian.
void put32(TurnBytes& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    writeBig(out.data() + out.size() - 4, v, 4);
}

struct Chunk {
    std::uint32_t type = 0;
    std::size_t at = 0; // the chunk's first byte (its length)
    std::size_t length = 0; // of the data
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes plus the
    // data.
    std::size_t end() const { return at + 12 + length; }
    const std::uint8_t* data(std::span<const std::uint8_t> file) const { return file.data() + at + 8; }
};

constexpr std::uint32_t tag(const char (&c)[5])
{
    return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16
        | std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3]);
}

// The chunks up to IEND, every one within the file; none when the structure is damaged.
std::optional<std::vector<Chunk>> chunksOf(std::span<const std::uint8_t> file)
{
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
        return std::nullopt;
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (true) {
        // Running out before IEND, with fewer than 12 bytes left, counts as damage.
        if (file.size() - at < 12)
            return std::nullopt;
        Chunk chunk {std::uint32_t(readBig(file.data() + at + 4, 4)), at, std::size_t(readBig(file.data() + at, 4))};
        // PNG chunk lengths stop at 2^31−1, and no chunk may run past the file. CRCs are not
        // checked here.
        if (chunk.length > 0x7FFFFFFF || chunk.length > file.size() - at - 12)
            return std::nullopt;
        chunks.push_back(chunk);
        at = chunk.end();
        // Bytes after IEND are not listed, so turnPNG, which copies only listed chunks, leaves
        // them out.
        if (chunk.type == tag("IEND"))
            return chunks;
    }
}

// A chunk of `type` holding `data`, with its CRC.
void appendChunk(TurnBytes& out, std::uint32_t type, const std::uint8_t* data, std::size_t length)
{
    put32(out, std::uint32_t(length));
    // The CRC covers the type and data but not the length, so it starts where the type does.
    const std::size_t typeAt = out.size();
    put32(out, type);
    out.insert(out.end(), data, data + length);
    put32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(4 + length))));
}

// ---- libpng in memory

struct Reader {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
    char message[256] = {};
};

void readBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error calls the handler `failed`, which never returns.
    if (length > reader->file.size() - reader->at)
        png_error(png, "truncated");
    std::memcpy(data, reader->file.data() + reader->at, length);
    reader->at += length;
}

void failed(png_structp png, png_const_charp message)
{
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    // The error pointer is the Reader's or Writer's 256-byte message buffer; snprintf cuts longer
    // messages short.
    std::snprintf(text, 256, "%s", message);
    // Jumps back to the setjmp in readStored or encodedPicture, which frees libpng's structures.
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a read or write.
void ignored(png_structp, png_const_charp) { }

struct Writer {
    TurnBytes out;
    char message[256] = {};
};

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
    // libpng's whole output, signature to IEND, collects in `out`.
    writer->out.insert(writer->out.end(), data, data + length);
}

// Nothing is buffered, so a flush has nothing to do.
void flushed(png_structp) { }

struct Stored {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, channels = 0;
    std::size_t rowBytes = 0;
    std::vector<std::uint8_t> rows;
    std::vector<png_color> palette;
};

// The picture's samples as stored, every row of it (an interlaced picture put together).
Outcome<Stored> readStored(std::span<const std::uint8_t> file)
{
    Reader reader {file};
    // The message buffer doubles as libpng's error pointer, so failed() writes into
    // reader.message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.message, failed, ignored);
    if (!png)
        return Failure {status::MemoryFull, "PNG: out of memory"};
    png_infop info = png_create_info_struct(png);
    Stored stored;
    std::vector<png_bytep> pointers;
    // After a longjmp, setjmp returns nonzero and control lands here with the structures still
    // allocated.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return damaged(std::string("PNG: ") + (reader.message[0] ? reader.message : "cannot read"));
    }
    png_set_read_fn(png, &reader, readBytes);
    // The chunks are copied from the file as they are: libpng reads only the picture's own.
    static constexpr png_byte kCopiedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                                 "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // These ancillary chunks are copied byte for byte by turnPNG, so libpng is told not to keep
    // them. Each name takes 5 bytes with its NUL, so the 91-byte array gives 91/5 = 18 names.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kCopiedChunks, int(sizeof kCopiedChunks / 5));
    // libpng's own size limits are raised to the format's maximum, leaving the check against
    // maxTurnedPixels to bound memory.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(png, info, &width, &height, &stored.bitDepth, &stored.colorType, &stored.interlace, nullptr, nullptr);
    // The 64-bit product cannot overflow for any pair of 32-bit sides.
    if (std::uint64_t(width) * height > maxTurnedPixels()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Failure {status::MemoryFull, "PNG: too large"};
    }
    stored.width = width;
    stored.height = height;
    stored.channels = png_get_channels(png, info);
    // With interlace handling, png_read_image delivers every pass merged into full rows.
    if (stored.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // No transformations are set, so rows stay packed as stored: a 1-bit grey row 10 pixels wide
    // takes 2 bytes.
    stored.rowBytes = png_get_rowbytes(png, info);
    stored.rows.resize(stored.rowBytes * height);
    pointers.resize(height);
    for (std::size_t y = 0; y < height; ++y)
        pointers[y] = stored.rows.data() + y * stored.rowBytes;
    png_read_image(png, pointers.data());
    // Reads through IEND, so damage after the image data fails the turn as well.
    png_read_end(png, nullptr);
    if (stored.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int count = 0;
        // The palette is copied before the destroy, since `colors` points into libpng's info.
        if (png_get_PLTE(png, info, &colors, &count) && colors)
            stored.palette.assign(colors, colors + count);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return stored;
}

// The picture data (the IDAT chunks' contents, with their chunk headers) of `rows`, encoded by
// libpng in the layout of `stored` at the new size.
Outcome<TurnBytes> encodedPicture(const Stored& stored, std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint8_t>& rows)
{
    Writer writer;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer.message, failed, ignored);
    if (!png)
        return Failure {status::MemoryFull, "PNG: out of memory"};
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers(height);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Failure {status::IOError, std::string("PNG: ") + (writer.message[0] ? writer.message : "cannot write")};
    }
    png_set_write_fn(png, &writer, writeBytes, flushed);
    // Bit depth, colour type and interlace match the original. Compression and filtering are
    // libpng's defaults, so the new IDAT bytes differ from the old ones.
    png_set_IHDR(png, info, width, height, stored.bitDepth, stored.colorType, stored.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (stored.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, stored.palette.data(), int(stored.palette.size()));
    png_write_info(png, info);
    if (stored.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    // Turned rows are taken as packed, with no padding: width 10 at 4 bits with 1 channel gives
    // (40+7)/8 = 5 bytes.
    const std::size_t rowBytes = (std::size_t(width) * std::size_t(stored.bitDepth) * std::size_t(stored.channels) + 7) / 8;
    for (std::size_t y = 0; y < height; ++y)
        pointers[y] = const_cast<png_bytep>(rows.data() + y * rowBytes);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    TurnBytes picture;
    // The written file is split with the same parser. Only its IDAT chunks, with headers and CRCs,
    // are kept, because turnPNG supplies the original header, palette and IEND itself.
    const auto chunks = chunksOf(writer.out);
    if (!chunks)
        return Failure {status::IOError, "PNG: libpng wrote no PNG"};
    for (const Chunk& chunk : *chunks)
        if (chunk.type == tag("IDAT"))
            picture.insert(picture.end(), writer.out.begin() + std::ptrdiff_t(chunk.at),
                           writer.out.begin() + std::ptrdiff_t(chunk.end()));
    return picture;
}

// An eXIf chunk's data with its orientation, when it has one of one SHORT, set to 1.
std::optional<TurnBytes> uprightExif(const std::uint8_t* data, std::size_t length)
{
    const auto tiff = TiffBlock::open(data, length);
    const auto ifd0 = tiff ? tiff->firstDirectory() : std::nullopt;
    // A missing TIFF header, first directory or entry list each give none, and the chunk is then
    // copied unchanged.
    const auto entries = ifd0 ? tiff->entries(*ifd0) : std::nullopt;
    if (!entries)
        return std::nullopt;
    for (const TiffBlock::Entry& entry : *entries) {
        // 0x0112 is the EXIF orientation tag; only a single SHORT value is rewritten.
        if (entry.tag != 0x0112 || entry.type != TiffBlock::kShort || entry.count != 1)
            continue;
        TurnBytes exif(data, data + length);
        // The value 1 is written in the block's byte order: 01 00 little-endian, 00 01 big-endian.
        exif[entry.valueAt] = tiff->littleEndian() ? 1 : 0;
        exif[entry.valueAt + 1] = tiff->littleEndian() ? 0 : 1;
        return exif;
    }
    return std::nullopt;
}

} // namespace pngturn

Outcome<TurnBytes> turnPNG(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace pngturn;
    const auto chunks = chunksOf(file);
    // The header must be the first chunk and exactly 13 bytes long.
    if (!chunks || chunks->front().type != tag("IHDR") || chunks->front().length != 13)
        return damaged("PNG: damaged chunk structure");
    for (const Chunk& chunk : *chunks)
        if (chunk.type == tag("acTL"))
            return notThisWay("PNG: an animated picture");
    Outcome<Stored> stored = readStored(file);
    if (!stored)
        return stored.failure();
    Stored& s = stored.value();
    const bool swap = swapsSides(orientation);
    // A 640×480 picture under an orientation that swaps sides comes out 480×640.
    const std::uint32_t width = swap ? s.height : s.width, height = swap ? s.width : s.height;
    // Each cell takes depth × channels bits: 32 for 8-bit RGBA, 1 for a 1-bit palette.
    std::vector<std::uint8_t> turned = uprightCells(s.rows.data(), s.rowBytes, s.width, s.height,
                                                    std::size_t(s.bitDepth) * std::size_t(s.channels), orientation);
    // Freeing the stored and turned rows as soon as they are used lowers peak memory.
    s.rows = {};
    Outcome<TurnBytes> picture = encodedPicture(s, width, height, turned);
    turned = {};
    if (!picture)
        return picture.failure();

    // The output keeps the original chunk order behind a fresh signature.
    TurnBytes out(std::begin(kSignature), std::end(kSignature));
    out.reserve(file.size() + picture.value().size());
    bool pictureWritten = false;
    for (const Chunk& chunk : *chunks) {
        const std::uint8_t* data = chunk.data(file);
        if (chunk.type == tag("IHDR")) {
            std::uint8_t header[13];
            std::memcpy(header, data, 13);
            // Bytes 0–7 of the header are the width and height, big-endian. Depth, colour type and
            // interlace keep their original bytes.
            for (int i = 0; i < 4; ++i) {
                header[i] = std::uint8_t(width >> (24 - 8 * i));
                header[4 + i] = std::uint8_t(height >> (24 - 8 * i));
            }
            appendChunk(out, chunk.type, header, 13);
        } else if (chunk.type == tag("IDAT")) {
            // Every new IDAT chunk takes the place of the first original one, and later original
            // IDATs are dropped.
            if (!pictureWritten)
                out.insert(out.end(), picture.value().begin(), picture.value().end());
            pictureWritten = true;
        } else if (chunk.type == tag("pHYs") && chunk.length == 9 && swap) {
            std::uint8_t resolution[9];
            std::memcpy(resolution, data + 4, 4);
            std::memcpy(resolution + 4, data, 4);
            resolution[8] = data[8];
            appendChunk(out, chunk.type, resolution, 9);
        } else if (chunk.type == tag("eXIf")) {
            const std::optional<TurnBytes> exif = uprightExif(data, chunk.length);
            // A rewritten eXIf gets a new CRC. One without a suitable orientation is copied
            // unchanged, CRC and all.
            if (exif)
                appendChunk(out, chunk.type, exif->data(), exif->size());
            else
                out.insert(out.end(), file.begin() + std::ptrdiff_t(chunk.at), file.begin() + std::ptrdiff_t(chunk.end()));
        } else {
            // Every other chunk, PLTE and the ones libpng was told not to keep among them, is
            // copied whole with its original CRC.
            out.insert(out.end(), file.begin() + std::ptrdiff_t(chunk.at), file.begin() + std::ptrdiff_t(chunk.end()));
        }
    }
    return out;
}

} // namespace vistel::losslessturn
