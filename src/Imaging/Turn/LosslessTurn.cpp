#include "Imaging/Turn/LosslessTurn.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

#include "Platform/DecodeLanes.h"
#include "Platform/PictureWork.h"

namespace vistel {

namespace cells {

// Where the cell shown at (x, y) of the upright picture lies in the stored one: at
// (x0 + x * xx + y * xy, y0 + x * yx + y * yy), after the EXIF definitions of the orientations.
struct SourceMap {
    std::int64_t x0, xx, xy, y0, yx, yy;
};

SourceMap sourceMap(std::uint32_t orientation, std::int64_t w, std::int64_t h)
{
    switch (orientation) {
    case 2: return {w - 1, -1, 0, 0, 0, 1};
    case 3: return {w - 1, -1, 0, h - 1, 0, -1};
    case 4: return {0, 1, 0, h - 1, 0, -1};
    case 5: return {0, 0, 1, 0, 1, 0};
    case 6: return {0, 0, 1, h - 1, -1, 0};
    case 7: return {w - 1, 0, -1, h - 1, -1, 0};
    case 8: return {w - 1, 0, -1, 0, 1, 0};
    default: return {0, 1, 0, 0, 0, 1};
    }
}

// A picture of cells of whole bytes being turned: the stored rows, the map from upright to
// stored and the upright rows written, of which rows [first, end) are made here.
struct WholeCells {
    const std::uint8_t* rows;
    std::int64_t rowBytes;
    SourceMap m;
    std::uint8_t* out;
    std::size_t outRowBytes, outWidth, outHeight;
    std::size_t first = 0, end = 0;
};

// The side of the squares cells are copied in.
constexpr std::size_t kSquareSide = 64;

// The cells copied a square of the upright picture at a time: a turn that makes stored columns
// upright rows reads down the stored rows, and a square keeps the rows it reads in the cache
// while it crosses them. `Cell` bytes a cell (0: `cellBytes`, a size known only when running).
template <std::size_t Cell>
void turnWholeCells(const WholeCells& p, std::size_t cellBytes = Cell)
{
    constexpr std::size_t kSide = kSquareSide;
    const std::size_t cell = Cell ? Cell : cellBytes;
    const std::int64_t step = p.m.xx * std::int64_t(cell) + p.m.yx * p.rowBytes;
    for (std::size_t top = p.first; top < p.end; top += kSide) {
        const std::size_t bottom = std::min(p.end, top + kSide);
        for (std::size_t left = 0; left < p.outWidth; left += kSide) {
            const std::size_t right = std::min(p.outWidth, left + kSide);
            for (std::size_t y = top; y < bottom; ++y) {
                const std::int64_t sx = p.m.x0 + p.m.xx * std::int64_t(left) + p.m.xy * std::int64_t(y);
                const std::int64_t sy = p.m.y0 + p.m.yx * std::int64_t(left) + p.m.yy * std::int64_t(y);
                const std::uint8_t* from = p.rows + sy * p.rowBytes + sx * std::int64_t(cell);
                std::uint8_t* to = p.out + y * p.outRowBytes + left * cell;
                for (std::size_t x = left; x < right; ++x, from += step, to += cell)
                    std::memcpy(to, from, cell);
            }
        }
    }
}

} // namespace cells

namespace {
std::atomic<std::uint64_t> turnedPixelLimit {std::uint64_t(1) << 28};
} // namespace

std::uint64_t maxTurnedPixels() noexcept
{
    return turnedPixelLimit.load(std::memory_order_relaxed);
}

void setMaxTurnedPixels(std::uint64_t pixels) noexcept
{
    turnedPixelLimit.store(pixels, std::memory_order_relaxed);
}

namespace cells {

// The turned picture being made: `width` x `height` cells in rows of `rowBytes`.
struct Turned {
    std::uint8_t* bytes;
    std::size_t rowBytes, width, height;
};

// Cells of `cell` whole bytes, turned by `m`: a large picture in bands of whole squares, a band a
// thread the picture may keep busy.
void turnBytesInBands(const std::uint8_t* rows, std::size_t rowBytes, const SourceMap& m, const Turned& out,
                      std::size_t cell)
{
    const auto turnBand = [&](std::size_t first, std::size_t end) {
        const WholeCells picture {rows, std::int64_t(rowBytes), m, out.bytes, out.rowBytes, out.width, out.height,
                                  first, end};
        switch (cell) {
        case 1: turnWholeCells<1>(picture); break;
        case 2: turnWholeCells<2>(picture); break;
        case 3: turnWholeCells<3>(picture); break;
        case 4: turnWholeCells<4>(picture); break;
        case 6: turnWholeCells<6>(picture); break;
        case 8: turnWholeCells<8>(picture); break;
        case 16: turnWholeCells<16>(picture); break;
        default: turnWholeCells<0>(picture, cell); break;
        }
    };
    const std::size_t squares = (out.height + kSquareSide - 1) / kSquareSide;
    const std::size_t threads = out.rowBytes * out.height < (std::size_t(1) << 20)
        ? 1
        : std::min<std::size_t>(squares, pictureThreads());
    const auto bandEnd = [&](std::size_t t) { return std::min(out.height, squares * t / threads * kSquareSide); };
    const Outcome<> turned = PictureWork::spread(threads, unsigned(threads), [&](PictureWork& work, unsigned) {
        while (const std::optional<std::size_t> band = work.nextShare())
            turnBand(bandEnd(*band), bandEnd(*band + 1));
    });
    // A thread out of memory fails the turn as the rows' own allocation would.
    if (!turned)
        throw std::bad_alloc();
}

// Cells of any other size, turned by `m` a bit at a time, the highest bit first.
void turnBits(const std::uint8_t* rows, std::size_t rowBytes, const SourceMap& m, const Turned& out,
              std::size_t bitsPerCell)
{
    for (std::size_t y = 0; y < out.height; ++y) {
        std::uint8_t* to = out.bytes + y * out.rowBytes;
        for (std::size_t x = 0; x < out.width; ++x) {
            const std::int64_t sx = m.x0 + m.xx * std::int64_t(x) + m.xy * std::int64_t(y);
            const std::int64_t sy = m.y0 + m.yx * std::int64_t(x) + m.yy * std::int64_t(y);
            const std::uint8_t* from = rows + std::size_t(sy) * rowBytes;
            const std::size_t fromBit = std::size_t(sx) * bitsPerCell, toBit = x * bitsPerCell;
            for (std::size_t b = 0; b < bitsPerCell; ++b) {
                const std::size_t i = fromBit + b, o = toBit + b;
                if ((from[i / 8] >> (7 - i % 8)) & 1)
                    to[o / 8] |= std::uint8_t(0x80 >> (o % 8));
            }
        }
    }
}

} // namespace cells

std::vector<std::uint8_t> uprightCells(const std::uint8_t* rows, std::size_t rowBytes, std::size_t width,
                                       std::size_t height, std::size_t bitsPerCell, std::uint32_t orientation)
{
    using namespace cells;
    const bool swap = losslessturn::swapsSides(orientation);
    const std::size_t outWidth = swap ? height : width, outHeight = swap ? width : height;
    const std::size_t outRowBytes = (outWidth * bitsPerCell + 7) / 8;
    std::vector<std::uint8_t> out;
    losslessturn::reserveLarge(out, outRowBytes * outHeight);
    out.resize(outRowBytes * outHeight);
    if (out.empty() || bitsPerCell == 0)
        return out;
    const SourceMap m = sourceMap(orientation, std::int64_t(width), std::int64_t(height));
    const Turned turned {out.data(), outRowBytes, outWidth, outHeight};
    if (bitsPerCell % 8 != 0) {
        turnBits(rows, rowBytes, m, turned, bitsPerCell);
        return out;
    }
    const std::size_t cell = bitsPerCell / 8;
    if (m.xx != 1) {
        turnBytesInBands(rows, rowBytes, m, turned, cell);
        return out;
    }
    // Rows stay rows (upright, or upside down): a row at a time.
    for (std::size_t y = 0; y < outHeight; ++y) {
        const std::int64_t sy = m.y0 + m.yy * std::int64_t(y);
        std::memcpy(out.data() + y * outRowBytes, rows + sy * std::int64_t(rowBytes), outWidth * cell);
    }
    return out;
}

Outcome<TurnBytes> turnStoredPixels(std::string_view typeIdentifier, std::span<const std::uint8_t> file, Turn turn)
{
    const std::uint32_t orientation = turn.orientation();
    if (typeIdentifier == "public.png")
        return losslessturn::turnPNG(file, orientation);
    if (typeIdentifier == "public.tiff")
        return losslessturn::turnTIFF(file, orientation);
    if (typeIdentifier == "com.compuserve.gif")
        return losslessturn::turnGIF(file, orientation);
    if (typeIdentifier == "org.webmproject.webp")
        return losslessturn::turnWebP(file, orientation);
    if (typeIdentifier == "com.microsoft.bmp")
        return losslessturn::turnBMP(file, orientation);
    return losslessturn::notThisWay(TurnRefusal::Format, std::string(typeIdentifier) + " is not turned by its pixels");
}

bool jpeg2000StoredWithLoss(std::span<const std::uint8_t> file)
{
    using losslessturn::readBig;
    // The code stream: the file itself, or the payload of its "jp2c" box.
    std::size_t at = 0, end = file.size();
    if (!(end >= 4 && readBig(file.data(), 4) == 0xFF4FFF51)) {
        bool found = false;
        while (!found && end - at >= 8) {
            std::uint64_t size = readBig(file.data() + at, 4);
            const std::uint64_t type = readBig(file.data() + at + 4, 4);
            std::size_t header = 8;
            if (size == 1 && end - at >= 16) {
                size = readBig(file.data() + at + 8, 8);
                header = 16;
            } else if (size == 0) {
                size = end - at;
            }
            if (size < header || size > end - at)
                return false;
            found = type == 0x6A703263; // "jp2c"
            at += found ? header : std::size_t(size);
        }
        if (!found || end - at < 4 || readBig(file.data() + at, 4) != 0xFF4FFF51)
            return false;
    }
    // The main header's markers, up to the first tile: COD, and COC per component.
    std::size_t components = 0;
    for (at += 2; end - at >= 4;) {
        const std::uint64_t marker = readBig(file.data() + at, 2), length = readBig(file.data() + at + 2, 2);
        if (marker == 0xFF90 || marker == 0xFF93 || length < 2 || length > end - at - 2)
            return false;
        const std::uint8_t* segment = file.data() + at + 4;
        if (marker == 0xFF51 && length >= 38)
            components = std::size_t(readBig(segment + 34, 2));
        if (marker == 0xFF52 && length >= 12 && segment[9] == 0)
            return true;
        const std::size_t componentBytes = components < 257 ? 1 : 2;
        if (marker == 0xFF53 && length >= 2 + componentBytes + 6 && segment[componentBytes + 5] == 0)
            return true;
        at += 2 + std::size_t(length);
    }
    return false;
}

namespace losslessturn {

MadeBytes::MadeBytes(std::span<const std::uint8_t> from) : bytes(new std::uint8_t[from.size()]), size(from.size())
{
    adviseLargePages(bytes.get(), size);
    std::copy(from.begin(), from.end(), bytes.get());
}

void adviseLargePages(const void* start, std::size_t size)
{
    // Below a few large pages, there is little to gain.
    if (size < (std::size_t(8) << 20))
        return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(start) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(start) + size) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void reserveLarge(TurnBytes& bytes, std::size_t size)
{
    if (size <= bytes.capacity())
        return;
    bytes.reserve(size);
    adviseLargePages(bytes.data() + bytes.size(), size - bytes.size());
}

CellPosition uprightPosition(std::uint32_t orientation, std::size_t width, std::size_t height, std::size_t x,
                             std::size_t y)
{
    switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {height - 1 - y, x};
    case 7: return {height - 1 - y, width - 1 - x};
    case 8: return {y, width - 1 - x};
    default: return {x, y};
    }
}

Failure damaged(std::string reason)
{
    return Failure {status::NoCodec, std::move(reason)};
}

Failure notThisWay(TurnRefusal kind, std::string reason)
{
    return turnRefused(kind, std::move(reason));
}

} // namespace losslessturn

} // namespace vistel
