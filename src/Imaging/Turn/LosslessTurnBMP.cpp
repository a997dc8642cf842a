// The BMP turn: an uncompressed bitmap (1 to 32 bits a pixel, palette or bit fields, rows
// bottom-up or top-down) keeps its headers, palette and masks; its rows are turned and laid out
// in the same direction, and what follows them (a colour profile) follows them still. A bitmap
// compressed with RLE (8 or 4 bits a pixel) is read whole, turned and compressed again the same
// way: every pixel keeps its palette index. One whose runs leave pixels unset (a jump, a row or
// the picture ended early), which readers fill each their own way, and one compressed otherwise
// (embedded JPEG or PNG, Huffman) are not this turn's.

#include <cstring>

#include "Imaging/Turn/LosslessTurn.h"

namespace vistel::losslessturn {

namespace bmpturn {

constexpr std::size_t kInfo = 14; // the bitmap header follows the file header
constexpr std::uint32_t kRLE8 = 1, kRLE4 = 2;

// The cells (one byte each, rows in the file's order: bottom first) of a `width` x `height`
// bitmap compressed with RLE (4 bits a cell when `four`) in `data`; sets `end` to one past the
// end-of-bitmap mark.
Outcome<std::vector<std::uint8_t>> readRunLengths(std::span<const std::uint8_t> data, std::size_t width,
                                                  std::size_t height, bool four, std::size_t& end)
{
    std::vector<std::uint8_t> cells(width * height);
    std::size_t x = 0, y = 0, at = 0;
    const Failure skips = notThisWay("BMP: RLE that leaves pixels unset");
    // Every row whole: the bitmap may end here.
    const auto whole = [&] { return (y == height && x == 0) || (y + 1 == height && x == width); };
    for (;;) {
        if (data.size() - at < 2) {
            // The file ends after the last row without the end-of-bitmap mark.
            if (!whole())
                return damaged("BMP: RLE cut short");
            end = at;
            return cells;
        }
        const std::uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            if (y >= height || count > width - x)
                return damaged("BMP: RLE runs past a row");
            for (std::size_t i = 0; i < count; ++i)
                cells[y * width + x + i] = four ? std::uint8_t(i % 2 == 0 ? value >> 4 : value & 15) : value;
            x += count;
            continue;
        }
        if (value == 0) { // end of the row
            if (x != width)
                return skips;
            x = 0;
            ++y;
            continue;
        }
        if (value == 1) { // end of the bitmap: after the last row, with or without its own end
            if (!whole())
                return skips;
            end = at;
            return cells;
        }
        if (value == 2)
            return skips; // a jump
        // Absolute: `value` cells as they are, padded to 16 bits.
        const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : value;
        if (y >= height || value > width - x)
            return damaged("BMP: RLE runs past a row");
        if (data.size() - at < bytes + bytes % 2)
            return damaged("BMP: RLE cut short");
        for (std::size_t i = 0; i < value; ++i)
            cells[y * width + x + i]
                = four ? std::uint8_t(i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 15) : data[at + i];
        x += value;
        at += bytes + bytes % 2;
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

} // namespace bmpturn

Outcome<TurnBytes> turnBMP(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace bmpturn;
    if (file.size() < kInfo + 16 || file[0] != 'B' || file[1] != 'M')
        return damaged("BMP: no bitmap header");
    const std::uint8_t* b = file.data();
    const std::size_t headerSize = std::uint32_t(readLittle(b + kInfo, 4));
    const std::size_t pixelsAt = std::uint32_t(readLittle(b + 10, 4));
    const bool core = headerSize == 12;
    if (headerSize < 12 || headerSize > file.size() - kInfo || (!core && headerSize < 16))
        return damaged("BMP: damaged bitmap header");
    const std::int64_t storedWidth = core ? std::uint16_t(readLittle(b + kInfo + 4, 2)) : std::int32_t(std::uint32_t(readLittle(b + kInfo + 4, 4)));
    const std::int64_t storedHeight = core ? std::uint16_t(readLittle(b + kInfo + 6, 2)) : std::int32_t(std::uint32_t(readLittle(b + kInfo + 8, 4)));
    const std::size_t bits = core ? std::uint16_t(readLittle(b + kInfo + 10, 2)) : std::uint16_t(readLittle(b + kInfo + 14, 2));
    const std::uint32_t compression = headerSize >= 20 ? std::uint32_t(readLittle(b + kInfo + 16, 4)) : 0;
    // Bit fields are uncompressed; for an OS/2 bitmap (a 64-byte header) 3 means Huffman coding.
    const bool uncompressed = compression == 0 || ((compression == 3 || compression == 6) && headerSize != 64);
    const bool rle = !core && ((compression == kRLE8 && bits == 8) || (compression == kRLE4 && bits == 4));
    if ((compression == kRLE8 || compression == kRLE4) && !rle && !uncompressed)
        return damaged("BMP: RLE of another pixel size");
    if (!uncompressed && !rle)
        return notThisWay(compression == 4   ? "BMP: compressed as an embedded JPEG"
                          : compression == 5 ? "BMP: compressed as an embedded PNG"
                                             : "BMP: compressed with Huffman coding or an unknown way");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return damaged("BMP: unknown pixel size");
    const bool topDown = storedHeight < 0;
    const std::size_t width = std::size_t(storedWidth), height = std::size_t(topDown ? -storedHeight : storedHeight);
    if (storedWidth <= 0 || height == 0 || (rle && topDown))
        return damaged("BMP: no pixels");
    if (std::uint64_t(width) * height > maxTurnedPixels())
        return Failure {status::MemoryFull, "BMP: too large"};
    if (pixelsAt < kInfo + headerSize || pixelsAt > file.size())
        return damaged("BMP: pixels cut short");
    const bool swap = swapsSides(orientation);
    const std::size_t newWidth = swap ? height : width, newHeight = swap ? width : height;
    if (core && (newWidth > 0xFFFF || newHeight > 0xFFFF))
        return notThisWay("BMP: too large for its header");

    // The pixels as the file stores them, and as it will store them turned.
    std::size_t storedBytes = 0;
    std::vector<std::uint8_t> pixels;
    if (rle) {
        // Two bytes give at most 255 cells: a file too short for its size is not read.
        if (std::uint64_t(width) * height > 128 * std::uint64_t(file.size() - pixelsAt))
            return damaged("BMP: RLE cut short");
        // One byte a cell, bottom row first, turned as the top row first.
        Outcome<std::vector<std::uint8_t>> cells
            = readRunLengths(file.subspan(pixelsAt), width, height, compression == kRLE4, storedBytes);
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
        pixels = bmpturn::runLengths(bottomFirst, newWidth, newHeight, compression == kRLE4);
        // The bitmap's stated size, where it holds what was read, ends the pixels.
        const std::size_t stated = headerSize >= 24 ? std::uint32_t(readLittle(b + kInfo + 20, 4)) : 0;
        if (stated >= storedBytes && stated <= file.size() - pixelsAt)
            storedBytes = stated;
    } else {
        const std::size_t stride = (width * bits + 31) / 32 * 4;
        if (stride * height > file.size() - pixelsAt)
            return damaged("BMP: pixels cut short");
        // The rows top first, turned, and laid out again in the file's direction.
        const std::uint8_t* rows = b + pixelsAt;
        std::vector<std::uint8_t> topFirst(stride * height);
        for (std::size_t y = 0; y < height; ++y)
            std::memcpy(topFirst.data() + y * stride, rows + (topDown ? y : height - 1 - y) * stride, stride);
        const std::vector<std::uint8_t> turned = uprightCells(topFirst.data(), stride, width, height, bits, orientation);
        topFirst = {};
        const std::size_t newStride = (newWidth * bits + 31) / 32 * 4;
        const std::size_t turnedRowBytes = (newWidth * bits + 7) / 8;
        pixels.assign(newStride * newHeight, 0);
        for (std::size_t y = 0; y < newHeight; ++y)
            std::memcpy(pixels.data() + (topDown ? y : newHeight - 1 - y) * newStride, turned.data() + y * turnedRowBytes,
                        turnedRowBytes);
        storedBytes = stride * height;
    }
    const std::size_t tailAt = pixelsAt + storedBytes;

    TurnBytes out(file.begin(), file.begin() + std::ptrdiff_t(pixelsAt));
    out.insert(out.end(), pixels.begin(), pixels.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(tailAt), file.end());

    std::uint8_t* info = out.data() + kInfo;
    if (core) {
        writeLittle(info + 4, std::uint32_t(newWidth), 2);
        writeLittle(info + 6, std::uint32_t(newHeight), 2);
    } else {
        writeLittle(info + 4, std::uint32_t(newWidth), 4);
        writeLittle(info + 8, std::uint32_t(topDown ? -std::int64_t(newHeight) : std::int64_t(newHeight)), 4);
        if (headerSize >= 24 && (rle || std::uint32_t(readLittle(info + 20, 4)) != 0))
            writeLittle(info + 20, std::uint32_t(pixels.size()), 4);
        if (headerSize >= 32 && swap) {
            const std::uint32_t x = std::uint32_t(readLittle(info + 24, 4)), y = std::uint32_t(readLittle(info + 28, 4));
            writeLittle(info + 24, y, 4);
            writeLittle(info + 28, x, 4);
        }
        // A profile stored after the rows (its offset counts from the bitmap header) moves with
        // them.
        if (headerSize >= 124) {
            const std::size_t profileAt = std::uint32_t(readLittle(info + 112, 4));
            if (profileAt != 0 && kInfo + profileAt >= tailAt)
                writeLittle(info + 112, std::uint32_t(profileAt + pixels.size() - storedBytes), 4);
        }
    }
    writeLittle(out.data() + 2, std::uint32_t(out.size()), 4);
    return out;
}

} // namespace vistel::losslessturn
