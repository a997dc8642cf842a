// The PNG turn: the chunks of the file are kept as they are, byte for byte, but for the header
// (its sides swapped), the resolution (swapped likewise), the EXIF orientation (1) and the
// picture data, which libpng reads as stored (no transformation: packed samples, 16 bits big-
// endian, palette indexes) and which is written again from the turned rows: filtered as libpng
// filters them and compressed in pieces on several threads into one zlib stream (see
// pngturn::compressedRows); an interlaced picture is written by libpng.

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <png.h>
#include <zlib.h>

#include "Platform/Imaging/ExifLayout.h"
#include "Imaging/Turn/LosslessTurn.h"
#include "Platform/Imaging/PNGChunks.h"
#include "Platform/DecodeLanes.h"
#include "Platform/PictureWork.h"

namespace vistel::losslessturn {

namespace pngturn {

void put32(TurnBytes& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    writeBig(out.data() + out.size() - 4, v, 4);
}

// The chunks up to IEND, every one within the file; none when the structure is damaged.
std::optional<std::vector<PNGChunk>> chunksOf(std::span<const std::uint8_t> file)
{
    std::vector<PNGChunk> chunks;
    const PNGChunkWalk walk = walkPNGChunks(StructureSource(file.data(), file.size()),
                                            [&chunks](const PNGChunk& chunk) { chunks.push_back(chunk); });
    if (!walk.ended)
        return std::nullopt;
    return chunks;
}

// A chunk of `type` holding `data`, with its CRC.
void appendChunk(TurnBytes& out, std::uint32_t type, const std::uint8_t* data, std::size_t length)
{
    put32(out, std::uint32_t(length));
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
    if (length > reader->file.size() - reader->at)
        png_error(png, "truncated");
    std::memcpy(data, reader->file.data() + reader->at, length);
    reader->at += length;
}

void failed(png_structp png, png_const_charp message)
{
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(text, 256, "%s", message);
    png_longjmp(png, 1);
}

void ignored(png_structp, png_const_charp) { }

struct Writer {
    TurnBytes out;
    char message[256] = {};
};

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
    writer->out.insert(writer->out.end(), data, data + length);
}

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
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.message, failed, ignored);
    if (!png)
        return Failure {status::MemoryFull, "PNG: out of memory"};
    png_infop info = png_create_info_struct(png);
    Stored stored;
    std::vector<png_bytep> pointers;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return damaged(std::string("PNG: ") + (reader.message[0] ? reader.message : "cannot read"));
    }
    png_set_read_fn(png, &reader, readBytes);
    // The chunks are copied from the file as they are: libpng reads only the picture's own.
    static constexpr png_byte kCopiedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                                 "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kCopiedChunks, int(sizeof kCopiedChunks / 5));
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(png, info, &width, &height, &stored.bitDepth, &stored.colorType, &stored.interlace, nullptr, nullptr);
    if (std::uint64_t(width) * height > maxTurnedPixels()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Failure {status::MemoryFull, "PNG: too large"};
    }
    stored.width = width;
    stored.height = height;
    stored.channels = png_get_channels(png, info);
    if (stored.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    stored.rowBytes = png_get_rowbytes(png, info);
    reserveLarge(stored.rows, stored.rowBytes * height);
    stored.rows.resize(stored.rowBytes * height);
    pointers.resize(height);
    for (std::size_t y = 0; y < height; ++y)
        pointers[y] = stored.rows.data() + y * stored.rowBytes;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    if (stored.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colors, &count) && colors)
            stored.palette.assign(colors, colors + count);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return stored;
}

// The picture data (the zlib stream the IDAT chunks hold) of `rows`, encoded by libpng in the
// layout of `stored` at the new size: an interlaced picture's.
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
    png_set_IHDR(png, info, width, height, stored.bitDepth, stored.colorType, stored.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (stored.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, stored.palette.data(), int(stored.palette.size()));
    png_write_info(png, info);
    if (stored.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    const std::size_t rowBytes = (std::size_t(width) * std::size_t(stored.bitDepth) * std::size_t(stored.channels) + 7) / 8;
    for (std::size_t y = 0; y < height; ++y)
        pointers[y] = const_cast<png_bytep>(rows.data() + y * rowBytes);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    TurnBytes picture;
    const auto chunks = chunksOf(writer.out);
    if (!chunks)
        return Failure {status::IOError, "PNG: libpng wrote no PNG"};
    for (const PNGChunk& chunk : *chunks)
        if (chunk.type == pngChunkType("IDAT"))
            picture.insert(picture.end(), writer.out.begin() + std::ptrdiff_t(chunk.dataAt()),
                           writer.out.begin() + std::ptrdiff_t(chunk.end() - 4));
    return picture;
}

// ---- The picture data compressed on several threads

// How far a filter looks back: the bytes of a whole pixel, or one byte for smaller pixels.
struct RowFilter {
    std::size_t rowBytes, step;
    bool adaptive;
};

std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// `row` filtered into `to` (its filter type first, then the bytes), from the row above it
// (`above`, zeros for the first row): libpng's choice, the filter whose bytes, taken as signed,
// sum least in size, the first of equals.
void filterRow(const RowFilter& f, const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* to,
               std::vector<std::uint8_t>& scratch)
{
    const std::size_t n = f.rowBytes, step = f.step;
    if (!f.adaptive) {
        to[0] = 0;
        std::memcpy(to + 1, row, n);
        return;
    }
    scratch.resize(4 * n);
    std::uint8_t* sub = scratch.data();
    std::uint8_t* up = sub + n;
    std::uint8_t* average = up + n;
    std::uint8_t* nearest = average + n;
    for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= step ? row[i - step] : 0, upper = above[i], corner = i >= step ? above[i - step] : 0;
        sub[i] = std::uint8_t(row[i] - left);
        up[i] = std::uint8_t(row[i] - upper);
        average[i] = std::uint8_t(row[i] - ((left + upper) >> 1));
        nearest[i] = std::uint8_t(row[i] - paeth(left, upper, corner));
    }
    const auto cost = [n](const std::uint8_t* bytes) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
        return sum;
    };
    const std::uint8_t* candidates[5] = {row, sub, up, average, nearest};
    std::size_t best = 0;
    std::uint64_t least = cost(row);
    for (std::size_t type = 1; type < 5 && least > 0; ++type) {
        const std::uint64_t c = cost(candidates[type]);
        if (c < least) {
            least = c;
            best = type;
        }
    }
    to[0] = std::uint8_t(best);
    std::memcpy(to + 1, candidates[best], n);
}

// One piece of the stream: the rows it filters and compresses, and what it made of them.
struct Piece {
    std::size_t firstRow = 0, rows = 0;
    MadeBytes compressed;
    uLong adler = 1; // of the filtered bytes
    bool done = false;
};

constexpr std::size_t kWindowBytes = 32768;

// The rows before `firstRow`, filtered again, given to `z` as its dictionary (the last window of
// them): a piece compresses as if the stream were made in one go.
bool setPieceDictionary(z_stream& z, const std::uint8_t* rows, const RowFilter& f, std::size_t firstRow)
{
    const std::size_t filtered = f.rowBytes + 1;
    const std::vector<std::uint8_t> zeros(f.rowBytes, 0);
    std::vector<std::uint8_t> scratch;
    const std::size_t before = std::min(firstRow, (kWindowBytes + filtered - 1) / filtered);
    std::vector<std::uint8_t> dictionary(before * filtered);
    for (std::size_t i = 0; i < before; ++i) {
        const std::size_t y = firstRow - before + i;
        filterRow(f, rows + y * f.rowBytes, y == 0 ? zeros.data() : rows + (y - 1) * f.rowBytes,
                  dictionary.data() + i * filtered, scratch);
    }
    const std::size_t kept = std::min(dictionary.size(), kWindowBytes);
    return deflateSetDictionary(&z, dictionary.data() + dictionary.size() - kept, uInt(kept)) == Z_OK;
}

// Deflates the piece's filtered rows as raw deflate, ending on a byte (a sync flush) unless it
// is the last piece, whose end ends the stream. The rows before the piece, filtered again, are
// its dictionary (setPieceDictionary).
void compressPiece(const std::uint8_t* rows, const RowFilter& f, Piece& piece, bool last)
{
    const int strategy = f.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    z_stream z {};
    // The default level with zlib's largest hash (memory level 9): a file a few tenths of a
    // percent smaller than libpng's memory level 8 gives, in no more time.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, strategy) != Z_OK)
        return;
    const std::size_t filtered = f.rowBytes + 1;
    std::vector<std::uint8_t> line(filtered), scratch;
    const std::vector<std::uint8_t> zeros(f.rowBytes, 0);
    const auto rowAt = [&](std::size_t y) { return rows + y * f.rowBytes; };
    const auto aboveOf = [&](std::size_t y) { return y == 0 ? zeros.data() : rowAt(y - 1); };
    bool ok = piece.firstRow == 0 || setPieceDictionary(z, rows, f, piece.firstRow);
    MadeBytes& out = piece.compressed;
    std::size_t capacity = deflateBound(&z, uLong(piece.rows * filtered)) + 64;
    out.bytes.reset(new std::uint8_t[capacity]);
    adviseLargePages(out.bytes.get(), capacity);
    z.next_out = out.bytes.get();
    z.avail_out = uInt(std::min<std::size_t>(capacity, 0x7FFFFFFF));
    // Room for more output when it is all taken: the bound is only exceeded by the flush marks.
    const auto roomMade = [&] {
        if (z.avail_out > 0)
            return;
        const std::size_t written = std::size_t(z.next_out - out.bytes.get());
        capacity = written + written / 4 + 4096;
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[capacity]);
        adviseLargePages(larger.get(), capacity);
        std::memcpy(larger.get(), out.bytes.get(), written);
        out.bytes = std::move(larger);
        z.next_out = out.bytes.get() + written;
        z.avail_out = uInt(std::min<std::size_t>(capacity - written, 0x7FFFFFFF));
    };
    for (std::size_t y = piece.firstRow; ok && y < piece.firstRow + piece.rows; ++y) {
        filterRow(f, rowAt(y), aboveOf(y), line.data(), scratch);
        piece.adler = adler32(piece.adler, line.data(), uInt(filtered));
        z.next_in = line.data();
        z.avail_in = uInt(filtered);
        while (ok && z.avail_in > 0) {
            roomMade();
            ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
        }
    }
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        roomMade();
        const int result = deflate(&z, flush);
        if (result == Z_STREAM_END || (!last && result == Z_OK && z.avail_out > 0))
            break;
        ok = result == Z_OK;
    }
    out.size = std::size_t(z.next_out - out.bytes.get());
    deflateEnd(&z);
    piece.done = ok;
}

} // namespace pngturn

Outcome<std::vector<MadeBytes>> compressedPNGRows(const std::uint8_t* rows, std::size_t rowBytes, std::size_t height,
                                                  std::size_t filterStep, bool adaptive, std::size_t pieceBytes)
{
    using namespace pngturn;
    const RowFilter filter {rowBytes, std::max<std::size_t>(1, filterStep), adaptive};
    const std::size_t total = (rowBytes + 1) * height;
    const std::size_t processors = pictureThreads();
    // A piece of less than a megabyte is not worth its thread.
    if (pieceBytes == 0)
        pieceBytes = std::max<std::size_t>(std::size_t(1) << 20, (total + processors - 1) / processors);
    const std::size_t rowsAPiece = std::max<std::size_t>(1, pieceBytes / (rowBytes + 1));
    std::vector<Piece> pieces((height + rowsAPiece - 1) / rowsAPiece);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].firstRow = i * rowsAPiece;
        pieces[i].rows = std::min(rowsAPiece, height - pieces[i].firstRow);
    }
    // The pieces dealt to threads in turn; this thread takes its share too.
    const Outcome<> compressed
        = PictureWork::spread(pieces.size(), unsigned(processors), [&](PictureWork& work, unsigned) {
              while (const std::optional<std::size_t> i = work.nextShare())
                  compressPiece(rows, filter, pieces[*i], *i + 1 == pieces.size());
          });
    if (!compressed)
        return compressed.failure();

    std::vector<MadeBytes> parts;
    if (pieces.empty())
        return parts;
    // The zlib header (deflate, a 32 KB window, the default level), the pieces, the checksum.
    constexpr std::uint8_t kHeader[2] = {0x78, 0x9C};
    parts.emplace_back(kHeader);
    uLong adler = 1;
    for (Piece& piece : pieces) {
        if (!piece.done)
            return Failure {status::IOError, "PNG: cannot compress the picture"};
        adler = adler32_combine(adler, piece.adler, z_off_t((rowBytes + 1) * piece.rows));
        parts.push_back(std::move(piece.compressed));
    }
    std::uint8_t checksum[4];
    writeBig(checksum, adler, 4);
    parts.emplace_back(checksum);
    return parts;
}

namespace pngturn {

// The stream `parts` as IDAT chunks of at most `kIDATBytes`.
void appendIDATs(TurnBytes& out, const std::vector<MadeBytes>& parts)
{
    constexpr std::size_t kIDATBytes = std::size_t(1) << 20;
    std::size_t left = 0;
    for (const MadeBytes& part : parts)
        left += part.size;
    std::size_t part = 0, at = 0;
    while (left > 0) {
        const std::size_t length = std::min(left, kIDATBytes);
        put32(out, std::uint32_t(length));
        const std::size_t typeAt = out.size();
        put32(out, pngChunkType("IDAT"));
        for (std::size_t wanted = length; wanted > 0;) {
            const std::span<const std::uint8_t> bytes = parts[part].view();
            if (at == bytes.size()) {
                ++part;
                at = 0;
                continue;
            }
            const std::size_t taken = std::min(wanted, bytes.size() - at);
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + taken));
            at += taken;
            wanted -= taken;
        }
        put32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(4 + length))));
        left -= length;
    }
}

// An eXIf chunk's data with its orientation, when it has one of one SHORT, set to 1.
std::optional<TurnBytes> uprightExif(const std::uint8_t* data, std::size_t length)
{
    const auto tiff = TiffBlock::open(data, length);
    const auto ifd0 = tiff ? tiff->firstDirectory() : std::nullopt;
    const auto entries = ifd0 ? tiff->entries(*ifd0) : std::nullopt;
    if (!entries)
        return std::nullopt;
    for (const TiffBlock::Entry& entry : *entries) {
        if (entry.tag != 0x0112 || entry.type != TiffBlock::kShort || entry.count != 1)
            continue;
        TurnBytes exif(data, data + length);
        exif[entry.valueAt] = tiff->littleEndian() ? 1 : 0;
        exif[entry.valueAt + 1] = tiff->littleEndian() ? 0 : 1;
        return exif;
    }
    return std::nullopt;
}

} // namespace pngturn

namespace pngturn {

// The turned rows (`width` x `height`) compressed into the picture's stream, in parts to be
// written one after another: in pieces on threads, or (an interlaced picture) by libpng.
Outcome<std::vector<MadeBytes>> pictureStream(const Stored& s, std::uint32_t width, std::uint32_t height,
                                              const std::vector<std::uint8_t>& turned)
{
    const std::size_t bitsPerPixel = std::size_t(s.bitDepth) * std::size_t(s.channels);
    if (s.interlace == PNG_INTERLACE_NONE) {
        // libpng's filters: none for palette pictures and samples below 8 bits, else each row's best.
        const bool adaptive = s.colorType != PNG_COLOR_TYPE_PALETTE && s.bitDepth >= 8;
        return compressedPNGRows(turned.data(), (std::size_t(width) * bitsPerPixel + 7) / 8, height,
                                 std::max<std::size_t>(1, bitsPerPixel / 8), adaptive);
    }
    Outcome<TurnBytes> picture = encodedPicture(s, width, height, turned);
    if (!picture)
        return picture.failure();
    std::vector<MadeBytes> stream;
    stream.emplace_back(picture.value());
    return stream;
}

// The file again with the turned picture: its header saying the new size, the picture's stream
// in place of its first IDAT (the others left out), its resolutions swapped with the sides, its
// EXIF orientation upright; every other chunk as it was.
TurnBytes withPicture(std::span<const std::uint8_t> file, const std::vector<PNGChunk>& chunks,
                      const std::vector<MadeBytes>& stream, std::uint32_t width, std::uint32_t height, bool swap)
{
    std::size_t streamBytes = 0;
    for (const MadeBytes& part : stream)
        streamBytes += part.size;
    TurnBytes out(std::begin(kPNGSignature), std::end(kPNGSignature));
    reserveLarge(out, file.size() + streamBytes + streamBytes / 4096 + 4096);
    const auto copy = [&out, &file](const PNGChunk& chunk) {
        out.insert(out.end(), file.begin() + std::ptrdiff_t(chunk.at), file.begin() + std::ptrdiff_t(chunk.end()));
    };
    bool pictureWritten = false;
    for (const PNGChunk& chunk : chunks) {
        const std::uint8_t* data = file.data() + chunk.dataAt();
        if (chunk.type == pngChunkType("IHDR")) {
            std::uint8_t header[13];
            std::memcpy(header, data, 13);
            for (int i = 0; i < 4; ++i) {
                header[i] = std::uint8_t(width >> (24 - 8 * i));
                header[4 + i] = std::uint8_t(height >> (24 - 8 * i));
            }
            appendChunk(out, chunk.type, header, 13);
        } else if (chunk.type == pngChunkType("IDAT")) {
            if (!pictureWritten)
                appendIDATs(out, stream);
            pictureWritten = true;
        } else if (chunk.type == pngChunkType("pHYs") && chunk.length == 9 && swap) {
            std::uint8_t resolution[9];
            std::memcpy(resolution, data + 4, 4);
            std::memcpy(resolution + 4, data, 4);
            resolution[8] = data[8];
            appendChunk(out, chunk.type, resolution, 9);
        } else if (chunk.type == pngChunkType("eXIf")) {
            const std::optional<TurnBytes> exif = uprightExif(data, chunk.length);
            if (exif)
                appendChunk(out, chunk.type, exif->data(), exif->size());
            else
                copy(chunk);
        } else {
            copy(chunk);
        }
    }
    return out;
}

} // namespace pngturn

Outcome<TurnBytes> turnPNG(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace pngturn;
    const auto chunks = chunksOf(file);
    if (!chunks || chunks->front().type != pngChunkType("IHDR") || chunks->front().length != 13)
        return damaged("PNG: damaged chunk structure");
    for (const PNGChunk& chunk : *chunks)
        if (chunk.type == pngChunkType("acTL"))
            return notThisWay(TurnRefusal::Animated, "PNG: an animated picture");
    Outcome<Stored> stored = readStored(file);
    if (!stored)
        return stored.failure();
    Stored& s = stored.value();
    const bool swap = swapsSides(orientation);
    const std::uint32_t width = swap ? s.height : s.width, height = swap ? s.width : s.height;
    const std::size_t bitsPerPixel = std::size_t(s.bitDepth) * std::size_t(s.channels);
    std::vector<std::uint8_t> turned = uprightCells(s.rows.data(), s.rowBytes, s.width, s.height, bitsPerPixel,
                                                    orientation);
    s.rows = {};
    const Outcome<std::vector<MadeBytes>> stream = pictureStream(s, width, height, turned);
    if (!stream)
        return stream.failure();
    turned = {};
    return withPicture(file, *chunks, stream.value(), width, height, swap);
}

} // namespace vistel::losslessturn
