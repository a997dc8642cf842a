#pragma once
// LosslessTurn: a picture file turned in its own format without losing a bit of it.
//
// A rotation of a picture in place must not cost the picture anything: decoded to 8-bit RGB and
// encoded again, a 16-bit PNG loses the low half of every sample, a palette PNG its palette, an
// animated GIF its frames. These turns work on what the file stores instead:
// - turnStoredPixels: PNG, TIFF, GIF, lossless WebP and BMP (uncompressed or RLE) have their stored
//   samples (at their own depth, palette pictures as their indexes) turned by whole pixels and
//   written again losslessly in the same layout; everything else the file holds (palette,
//   transparency, colour profile, text, EXIF and XMP, resolution with its sides swapped,
//   frames and pages, each turned) is kept. Files stored with a loss (lossy WebP, TIFF
//   compressed as JPEG), animated PNGs and WebPs and layouts the turn does not read answer
//   status::OperationNotSupported: the caller then takes the lossless way the format offers (the
//   orientation it stores) or refuses.
// - turnHEIF: a HEIF or AVIF picture is never encoded again; the turn is added to the image's
//   own transform (its "irot" property), so that the coded picture stays as it is.
//
// The turn is a Turn: the stored pixels are written as that turn shows them (and the file's own
// orientation, where it has one, becomes 1); a HEIF keeps its pixels and adds the turn to its
// transform.
//
// Untrusted input: every length and offset is checked; a damaged file fails (status::NoCodec
// and the reason, "PNG: CRC error"), never giving a partial picture. Pictures of more than
// maxTurnedPixels() pixels are refused. Memory: the stored samples twice (read and turned) and
// the new file. Pure functions of their bytes: any thread; a large PNG or TIFF is compressed (and
// a TIFF read) on as many threads as the calling thread's pictureThreads() (DecodeLanes.h),
// ended before the turn returns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Imaging/Turn/Turn.h"
#include "Imaging/Turn/TurnRefusal.h"
#include "Platform/Outcome.h"

namespace vistel {

using TurnBytes = std::vector<std::uint8_t>;

// The largest picture (or page, or the frames together) a turn reads: 2^28 pixels, as the
// decoders refuse larger ones, unless changed (fuzzers make it smaller). Any thread.
std::uint64_t maxTurnedPixels() noexcept;
void setMaxTurnedPixels(std::uint64_t pixels) noexcept;

// The cells of a `width` x `height` picture (rows `rowBytes` apart, each cell `bitsPerCell`
// bits, cells of less than a byte packed from the high bit as PNG, TIFF and BMP pack them),
// shown in `orientation` and turned upright: the new rows, each starting on a byte and padded
// with zero bits to it. Sizes are the caller's to check (maxTurnedPixels); std::bad_alloc when
// memory runs out.
std::vector<std::uint8_t> uprightCells(const std::uint8_t* rows, std::size_t rowBytes, std::size_t width,
                                       std::size_t height, std::size_t bitsPerCell, std::uint32_t orientation);

// The picture file `file` of the type `typeIdentifier` ("public.png", "public.tiff",
// "com.compuserve.gif", "org.webmproject.webp", "com.microsoft.bmp") with its stored pixels
// turned by `turn` (a picture stored in orientation o is written upright by Turn::ofOrientation(o)).
// status::OperationNotSupported for another type or a file this turn cannot write without loss
// (see the header comment), its kind (TurnRefusal) in the failure.
Outcome<TurnBytes> turnStoredPixels(std::string_view typeIdentifier, std::span<const std::uint8_t> file, Turn turn);

// A HEIF (or AVIF) file turned by `turn`, which mirrors nothing (a quarter or half turn).
// The new file is `head` followed by the file's own bytes from `resume` on: only the metadata
// box and what comes before it are written anew (offsets into the rest moved by what the box
// grew). status::OperationNotSupported for a turn with a mirror and for a layout the turn does
// not rewrite (a picture sequence, 64-bit box sizes).
struct HEIFTurn {
    TurnBytes head;
    std::size_t resume = 0;
};
Outcome<HEIFTurn> turnHEIF(std::span<const std::uint8_t> file, Turn turn);

// Whether a JPEG 2000 file (JP2 boxes or a bare code stream) is coded with the irreversible
// wavelet, which no encoding can give back as it was: decoded and encoded again (JPEG 2000
// stores no orientation), it keeps its decoded pixels but not what it stored. False for a
// reversible code stream and for bytes that are none.
bool jpeg2000StoredWithLoss(std::span<const std::uint8_t> file);

// Internal to the turns: each format's own.
namespace losslessturn {
// Where the stored cell (x, y) of a `width` x `height` picture lies in it turned upright.
struct CellPosition {
    std::size_t x = 0, y = 0;
};
CellPosition uprightPosition(std::uint32_t orientation, std::size_t width, std::size_t height, std::size_t x,
                             std::size_t y);
Outcome<TurnBytes> turnPNG(std::span<const std::uint8_t> file, std::uint32_t orientation);
Outcome<TurnBytes> turnTIFF(std::span<const std::uint8_t> file, std::uint32_t orientation);
Outcome<TurnBytes> turnGIF(std::span<const std::uint8_t> file, std::uint32_t orientation);
Outcome<TurnBytes> turnWebP(std::span<const std::uint8_t> file, std::uint32_t orientation);
Outcome<TurnBytes> turnBMP(std::span<const std::uint8_t> file, std::uint32_t orientation);
// Asks for the memory of [start, start + size) to be given in large pages (2 MB) where the
// system gives them for the asking: a picture's buffer touched for the first time costs a page
// fault every 4 KB otherwise, which on a virtual machine costs as much as the work done in it.
void adviseLargePages(const void* start, std::size_t size);
// `bytes` with room for `size` bytes (its contents kept), in large pages where the system gives them.
void reserveLarge(TurnBytes& bytes, std::size_t size);
// Bytes made in a buffer that is not cleared first (a large buffer cleared costs as much as
// filling it).
struct MadeBytes {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    MadeBytes() = default;
    explicit MadeBytes(std::span<const std::uint8_t> from);
    std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};
// The zlib stream of a PNG picture that is not interlaced: `height` rows of `rowBytes` bytes,
// with pixels of `filterStep` bytes (1 for pixels of less than a byte), each row filtered as
// libpng filters it (when `adaptive`, by the filter whose bytes sum least; else not at all).
// Compressed in pieces of about `pieceBytes` (0: a piece a thread of pictureThreads()) on up to
// pictureThreads() threads, the pieces going on from one another (each starts with the end
// of the one before as its dictionary): its parts in order, to be written one after another;
// status::MemoryFull when memory ran out.
Outcome<std::vector<MadeBytes>> compressedPNGRows(const std::uint8_t* rows, std::size_t rowBytes, std::size_t height,
                                                  std::size_t filterStep, bool adaptive, std::size_t pieceBytes = 0);
// A damaged file: status::NoCodec with `reason`.
Failure damaged(std::string reason);
// A file this turn does not write without loss: status::OperationNotSupported of `kind`, with
// `reason` for logs.
Failure notThisWay(TurnRefusal kind, std::string reason);
// Numbers of `bytes` bytes in files, the highest byte first or last.
inline std::uint64_t readBig(const std::uint8_t* p, std::size_t bytes)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}
inline std::uint64_t readLittle(const std::uint8_t* p, std::size_t bytes)
{
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}
inline void writeBig(std::uint8_t* p, std::uint64_t v, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * (bytes - 1 - i)));
}
inline void writeLittle(std::uint8_t* p, std::uint64_t v, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
// Whether `orientation` swaps the picture's sides (5-8).
constexpr bool swapsSides(std::uint32_t orientation) { return Turn::ofOrientation(orientation).swapsSides(); }
} // namespace losslessturn

} // namespace vistel
