// The BMP turn: an uncompressed bitmap (1 to 32 bits a pixel, palette or bit fields, rows
// bottom-up or top-down) keeps its headers, palette and masks; its rows are turned and laid out
// in the same direction, and what follows them (a colour profile) follows them still. A bitmap
// compressed with RLE (8 or 4 bits a pixel) is read whole, turned and compressed again the same
// way: every pixel keeps its palette index. One whose runs leave pixels unset (a jump, a row or
// the picture ended early), which readers fill each their own way, and one compressed otherwise
// (embedded JPEG or PNG, Huffman) are not this turn's.

#include <cstring>

#include "Imaging/Turn/LosslessTurn.h"
#include "Platform/Imaging/BMPRuns.h"

namespace vistel::losslessturn {

namespace bmpturn {

constexpr std::size_t kInfo = 14; // the bitmap header follows the file header
constexpr std::uint32_t kRLE8 = 1, kRLE4 = 2;

// The cells (one byte each, rows in the file's order: bottom first) of a `width` x `height`
// bitmap compressed with RLE (4 bits a cell when `four`) in `data`; sets `end` to one past the
// end-of-bitmap mark. A row's runs may go on past its width up to where the row would end
// uncompressed, on 32 bits (as writers that compress the padded rows write them): those cells
// are padding, and dropped.
Outcome<std::vector<std::uint8_t>> readRunLengths(std::span<const std::uint8_t> data, std::size_t width,
                                                  std::size_t height, bool four, std::size_t& end)
{
    std::vector<std::uint8_t> cells(width * height);
    const std::size_t padded = four ? (width + 7) / 8 * 8 : (width + 3) / 4 * 4;
    std::size_t x = 0, y = 0;
    BMPRunReader runs(data, four);
    const Failure skips = notThisWay(TurnRefusal::RunsLeavePixelsUnset, "BMP: RLE that leaves pixels unset");
    // Every row whole: the bitmap may end here.
    const auto whole = [&] { return (y == height && x == 0) || (y + 1 == height && x >= width); };
    for (;;) {
        const std::size_t at = runs.position();
        const BMPRunStep step = runs.next();
        switch (step.kind) {
        case BMPRunStep::DataEnd:
            // The file ends after the last row without the end-of-bitmap mark.
            if (!whole())
                return damaged("BMP: RLE cut short");
            end = at;
            return cells;
        case BMPRunStep::Cells:
            if (y >= height || step.count > padded - x)
                return damaged("BMP: RLE runs past a row");
            if (!step.padded)
                return damaged("BMP: RLE cut short");
            // The cells past the width left out.
            for (std::size_t i = 0; i < step.count && x + i < width; ++i)
                cells[y * width + x + i] = step.cell(unsigned(i), four);
            x += step.count;
            break;
        case BMPRunStep::EndOfRow:
            if (x < width)
                return skips;
            x = 0;
            ++y;
            break;
        case BMPRunStep::EndOfBitmap: // after the last row, with or without its own end
            if (!whole())
                return skips;
            end = runs.position();
            return cells;
        case BMPRunStep::Jump:
            return skips;
        }
    }
}

// `rows` (`width` cells each, one byte a cell, in the file's order) compressed with RLE, each row
// ended and the bitmap too: a run of two or more equal cells as a run, other cells three or more
// together as they are.
std::vector<std::uint8_t> runLengths(const std::vector<std::uint8_t>& rows, std::size_t width, std::size_t height,
                                     bool four)
{
    std::vector<std::uint8_t> out;
    const auto runByte = [four](std::uint8_t cell) { return four ? std::uint8_t(cell << 4 | cell) : cell; };
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + y * width;
        for (std::size_t x = 0; x < width;) {
            std::size_t run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 2) {
                out.push_back(std::uint8_t(run));
                out.push_back(runByte(row[x]));
                x += run;
                continue;
            }
            // Up to where two equal cells follow.
            std::size_t end = x + 1;
            while (end < width && end - x < 255 && !(end + 1 < width && row[end] == row[end + 1]))
                ++end;
            const std::size_t n = end - x;
            if (n < 3) {
                for (std::size_t i = x; i < end; ++i) {
                    out.push_back(1);
                    out.push_back(runByte(row[i]));
                }
            } else {
                out.push_back(0);
                out.push_back(std::uint8_t(n));
                const std::size_t start = out.size();
                for (std::size_t i = 0; i < n; ++i) {
                    if (!four)
                        out.push_back(row[x + i]);
                    else if (i % 2 == 0)
                        out.push_back(std::uint8_t(row[x + i] << 4));
                    else
                        out.back() = std::uint8_t(out.back() | row[x + i]);
                }
                if ((out.size() - start) % 2)
                    out.push_back(0);
            }
            x = end;
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

// What the turn reads of the bitmap's headers.
struct Header {
    std::size_t headerSize = 0, pixelsAt = 0;
    bool core = false; // the 12-byte header of 16-bit sizes
    std::size_t width = 0, height = 0, bits = 0;
    std::uint32_t compression = 0;
    bool rle = false, topDown = false;
};

Outcome<Header> readHeader(std::span<const std::uint8_t> file)
{
    if (file.size() < kInfo + 16 || file[0] != 'B' || file[1] != 'M')
        return damaged("BMP: no bitmap header");
    const std::uint8_t* b = file.data();
    Header h;
    h.headerSize = std::uint32_t(readLittle(b + kInfo, 4));
    h.pixelsAt = std::uint32_t(readLittle(b + 10, 4));
    h.core = h.headerSize == 12;
    if (h.headerSize < 12 || h.headerSize > file.size() - kInfo || (!h.core && h.headerSize < 16))
        return damaged("BMP: damaged bitmap header");
    const std::int64_t storedWidth = h.core ? std::uint16_t(readLittle(b + kInfo + 4, 2)) : std::int32_t(std::uint32_t(readLittle(b + kInfo + 4, 4)));
    const std::int64_t storedHeight = h.core ? std::uint16_t(readLittle(b + kInfo + 6, 2)) : std::int32_t(std::uint32_t(readLittle(b + kInfo + 8, 4)));
    h.bits = h.core ? std::uint16_t(readLittle(b + kInfo + 10, 2)) : std::uint16_t(readLittle(b + kInfo + 14, 2));
    h.compression = h.headerSize >= 20 ? std::uint32_t(readLittle(b + kInfo + 16, 4)) : 0;
    // Bit fields are uncompressed; for an OS/2 bitmap (a 64-byte header) 3 means Huffman coding.
    const bool uncompressed = h.compression == 0 || ((h.compression == 3 || h.compression == 6) && h.headerSize != 64);
    h.rle = !h.core && ((h.compression == kRLE8 && h.bits == 8) || (h.compression == kRLE4 && h.bits == 4));
    if ((h.compression == kRLE8 || h.compression == kRLE4) && !h.rle && !uncompressed)
        return damaged("BMP: RLE of another pixel size");
    if (!uncompressed && !h.rle)
        return notThisWay(TurnRefusal::Compression,
                          h.compression == 4   ? "BMP: compressed as an embedded JPEG"
                          : h.compression == 5 ? "BMP: compressed as an embedded PNG"
                                               : "BMP: compressed with Huffman coding or an unknown way");
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return damaged("BMP: unknown pixel size");
    h.topDown = storedHeight < 0;
    h.width = std::size_t(storedWidth);
    h.height = std::size_t(h.topDown ? -storedHeight : storedHeight);
    if (storedWidth <= 0 || h.height == 0 || (h.rle && h.topDown))
        return damaged("BMP: no pixels");
    if (std::uint64_t(h.width) * h.height > maxTurnedPixels())
        return Failure {status::MemoryFull, "BMP: too large"};
    if (h.pixelsAt < kInfo + h.headerSize || h.pixelsAt > file.size())
        return damaged("BMP: pixels cut short");
    return h;
}

// The pixels as the file will store them turned (`newWidth` x `newHeight`), and how many bytes
// of the file the stored ones took.
struct TurnedPixels {
    std::vector<std::uint8_t> pixels;
    std::size_t storedBytes = 0;
};

// A bitmap compressed with RLE, read whole, turned and compressed again.
Outcome<TurnedPixels> turnedRunLengths(std::span<const std::uint8_t> file, const Header& h, std::uint32_t orientation,
                                       std::size_t newWidth, std::size_t newHeight)
{
    const std::size_t width = h.width, height = h.height;
    // Two bytes give at most 255 cells: a file too short for its size is not read.
    if (std::uint64_t(width) * height > 128 * std::uint64_t(file.size() - h.pixelsAt))
        return damaged("BMP: RLE cut short");
    TurnedPixels t;
    // One byte a cell, bottom row first, turned as the top row first.
    Outcome<std::vector<std::uint8_t>> cells
        = readRunLengths(file.subspan(h.pixelsAt), width, height, h.compression == kRLE4, t.storedBytes);
    if (!cells)
        return cells.failure();
    std::vector<std::uint8_t> topFirst(width * height);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(topFirst.data() + y * width, cells.value().data() + (height - 1 - y) * width, width);
    cells = std::vector<std::uint8_t>();
    const std::vector<std::uint8_t> turned = uprightCells(topFirst.data(), width, width, height, 8, orientation);
    topFirst = {};
    std::vector<std::uint8_t> bottomFirst(turned.size());
    for (std::size_t y = 0; y < newHeight; ++y)
        std::memcpy(bottomFirst.data() + y * newWidth, turned.data() + (newHeight - 1 - y) * newWidth, newWidth);
    t.pixels = runLengths(bottomFirst, newWidth, newHeight, h.compression == kRLE4);
    // The bitmap's stated size, where it holds what was read, ends the pixels.
    const std::size_t stated = h.headerSize >= 24 ? std::uint32_t(readLittle(file.data() + kInfo + 20, 4)) : 0;
    if (stated >= t.storedBytes && stated <= file.size() - h.pixelsAt)
        t.storedBytes = stated;
    return t;
}

// An uncompressed bitmap: the rows top first, turned, and laid out again in the file's direction.
Outcome<TurnedPixels> turnedRows(std::span<const std::uint8_t> file, const Header& h, std::uint32_t orientation,
                                 std::size_t newWidth, std::size_t newHeight)
{
    const std::size_t width = h.width, height = h.height, bits = h.bits;
    const std::size_t stride = (width * bits + 31) / 32 * 4;
    if (stride * height > file.size() - h.pixelsAt)
        return damaged("BMP: pixels cut short");
    const std::uint8_t* rows = file.data() + h.pixelsAt;
    std::vector<std::uint8_t> topFirst(stride * height);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(topFirst.data() + y * stride, rows + (h.topDown ? y : height - 1 - y) * stride, stride);
    const std::vector<std::uint8_t> turned = uprightCells(topFirst.data(), stride, width, height, bits, orientation);
    topFirst = {};
    const std::size_t newStride = (newWidth * bits + 31) / 32 * 4;
    const std::size_t turnedRowBytes = (newWidth * bits + 7) / 8;
    TurnedPixels t;
    t.pixels.assign(newStride * newHeight, 0);
    for (std::size_t y = 0; y < newHeight; ++y)
        std::memcpy(t.pixels.data() + (h.topDown ? y : newHeight - 1 - y) * newStride, turned.data() + y * turnedRowBytes,
                    turnedRowBytes);
    t.storedBytes = stride * height;
    return t;
}

// The headers of the turned file `out` made to say its new size: the sides (`newWidth` x
// `newHeight`), the pixels' size, the resolutions swapped with the sides, and where a profile
// stored after the rows (its offset counts from the bitmap header) has moved.
void writeHeaders(TurnBytes& out, const Header& h, const TurnedPixels& t, std::size_t newWidth, std::size_t newHeight,
                  bool swap)
{
    std::uint8_t* info = out.data() + kInfo;
    if (h.core) {
        writeLittle(info + 4, std::uint32_t(newWidth), 2);
        writeLittle(info + 6, std::uint32_t(newHeight), 2);
    } else {
        writeLittle(info + 4, std::uint32_t(newWidth), 4);
        writeLittle(info + 8, std::uint32_t(h.topDown ? -std::int64_t(newHeight) : std::int64_t(newHeight)), 4);
        if (h.headerSize >= 24 && (h.rle || std::uint32_t(readLittle(info + 20, 4)) != 0))
            writeLittle(info + 20, std::uint32_t(t.pixels.size()), 4);
        if (h.headerSize >= 32 && swap) {
            const std::uint32_t x = std::uint32_t(readLittle(info + 24, 4)), y = std::uint32_t(readLittle(info + 28, 4));
            writeLittle(info + 24, y, 4);
            writeLittle(info + 28, x, 4);
        }
        if (h.headerSize >= 124) {
            const std::size_t profileAt = std::uint32_t(readLittle(info + 112, 4));
            if (profileAt != 0 && kInfo + profileAt >= h.pixelsAt + t.storedBytes)
                writeLittle(info + 112, std::uint32_t(profileAt + t.pixels.size() - t.storedBytes), 4);
        }
    }
    writeLittle(out.data() + 2, std::uint32_t(out.size()), 4);
}

} // namespace bmpturn

Outcome<TurnBytes> turnBMP(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace bmpturn;
    const Outcome<Header> header = readHeader(file);
    if (!header)
        return header.failure();
    const Header& h = header.value();
    const bool swap = swapsSides(orientation);
    const std::size_t newWidth = swap ? h.height : h.width, newHeight = swap ? h.width : h.height;
    if (h.core && (newWidth > 0xFFFF || newHeight > 0xFFFF))
        return notThisWay(TurnRefusal::Layout, "BMP: too large for its header");
    // The pixels as the file stores them, and as it will store them turned.
    const Outcome<TurnedPixels> turned = h.rle ? turnedRunLengths(file, h, orientation, newWidth, newHeight)
                                               : turnedRows(file, h, orientation, newWidth, newHeight);
    if (!turned)
        return turned.failure();
    const TurnedPixels& t = turned.value();
    const std::size_t tailAt = h.pixelsAt + t.storedBytes;
    TurnBytes out(file.begin(), file.begin() + std::ptrdiff_t(h.pixelsAt));
    out.insert(out.end(), t.pixels.begin(), t.pixels.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(tailAt), file.end());
    writeHeaders(out, h, t, newWidth, newHeight, swap);
    return out;
}

} // namespace vistel::losslessturn
