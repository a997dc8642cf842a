// The BMP turn: an uncompressed bitmap (1 to 32 bits a pixel, palette or bit fields, rows
// bottom-up or top-down) keeps its headers, palette and masks; its rows are turned and laid out
// in the same direction, and what follows them (a colour profile) follows them still. A
// compressed bitmap (RLE, embedded JPEG or PNG) is not this turn's.

#include <cstring>

#include "Platform/Imaging/LosslessTurn.h"

namespace vistel::losslessturn {

namespace bmpturn {

constexpr std::size_t kInfo = 14; // the bitmap header follows the file header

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
    if (!uncompressed)
        return notThisWay("BMP: compressed");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return damaged("BMP: unknown pixel size");
    const bool topDown = storedHeight < 0;
    const std::size_t width = std::size_t(storedWidth), height = std::size_t(topDown ? -storedHeight : storedHeight);
    if (storedWidth <= 0 || height == 0)
        return damaged("BMP: no pixels");
    if (std::uint64_t(width) * height > maxTurnedPixels())
        return Failure {status::MemoryFull, "BMP: too large"};
    const std::size_t stride = (width * bits + 31) / 32 * 4;
    if (pixelsAt < kInfo + headerSize || pixelsAt > file.size() || stride * height > file.size() - pixelsAt)
        return damaged("BMP: pixels cut short");

    // The rows top first, turned, and laid out again in the file's direction.
    const std::uint8_t* rows = b + pixelsAt;
    std::vector<std::uint8_t> topFirst(stride * height);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(topFirst.data() + y * stride, rows + (topDown ? y : height - 1 - y) * stride, stride);
    const std::vector<std::uint8_t> turned = uprightCells(topFirst.data(), stride, width, height, bits, orientation);
    topFirst = {};
    const bool swap = swapsSides(orientation);
    const std::size_t newWidth = swap ? height : width, newHeight = swap ? width : height;
    if (core && (newWidth > 0xFFFF || newHeight > 0xFFFF))
        return notThisWay("BMP: too large for its header");
    const std::size_t newStride = (newWidth * bits + 31) / 32 * 4;
    const std::size_t turnedRowBytes = (newWidth * bits + 7) / 8;
    const std::size_t tailAt = pixelsAt + stride * height;

    TurnBytes out(file.begin(), file.begin() + std::ptrdiff_t(pixelsAt));
    out.resize(pixelsAt + newStride * newHeight, 0);
    for (std::size_t y = 0; y < newHeight; ++y)
        std::memcpy(out.data() + pixelsAt + (topDown ? y : newHeight - 1 - y) * newStride,
                    turned.data() + y * turnedRowBytes, turnedRowBytes);
    out.insert(out.end(), file.begin() + std::ptrdiff_t(tailAt), file.end());

    std::uint8_t* info = out.data() + kInfo;
    if (core) {
        writeLittle(info + 4, std::uint32_t(newWidth), 2);
        writeLittle(info + 6, std::uint32_t(newHeight), 2);
    } else {
        writeLittle(info + 4, std::uint32_t(newWidth), 4);
        writeLittle(info + 8, std::uint32_t(topDown ? -std::int64_t(newHeight) : std::int64_t(newHeight)), 4);
        if (headerSize >= 24 && std::uint32_t(readLittle(info + 20, 4)) != 0)
            writeLittle(info + 20, std::uint32_t(newStride * newHeight), 4);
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
                writeLittle(info + 112, std::uint32_t(profileAt + newStride * newHeight - stride * height), 4);
        }
    }
    writeLittle(out.data() + 2, std::uint32_t(out.size()), 4);
    return out;
}

} // namespace vistel::losslessturn
