#pragma once
// The codec kit: the decoders behind every codec plug-in, as plain C++ classes.
//
// An ImageCodec describes the formats it reads and opens encoded bytes as an ImageDecoder: the
// decode state of one picture, which answers the picture's type, its pages with their sizes and
// properties, and decodes a page in one of the decode modes below. The plug-in glue
// (CodecPlugIn.h) puts these behind the codec contract; tests use them directly.
//
// Every decoder takes untrusted bytes: sizes and offsets are checked before use, and a damaged
// file decodes what it can or fails with an error text, never crashes.
//
// Threads: a codec object is immutable and may be used from any thread; one decoder is used by
// one thread at a time; only the flag behind `DecodeOptions::cancelled` may change from another.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Imaging/CodecPlugInContract.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Value.h"

namespace vistel::codec {

// One row of a codec's format list.
struct CodecFormat {
    std::string typeIdentifier;  // "public.jpeg"
    std::string name;            // "JPEG image"
    std::string alternativeName; // "JPEG"
    std::string extensions;      // "jpg,jpeg,jpe" (every extension, comma-separated)
    std::string extension;       // the preferred one; empty for formats not offered as documents
    std::string mimeType;        // "image/jpeg"
};

// The decode modes of a decode request.
enum class DecodeMode : std::int32_t {
    EmbeddedThumbnail = 0, // the picture's own thumbnail when it has one, else a reduced decode
    Full = 1,              // every pixel
    Thumbnail = 4,         // the embedded thumbnail when it is at least the target size, else reduced
    ReducedImage = 6,      // a reduced decode of the main picture, never the embedded thumbnail
};

struct DecodeOptions {
    DecodeMode mode = DecodeMode::Full;
    // Thumbnail modes: the longest side of the result (it is never enlarged). 0: no limit.
    std::uint32_t maxPixelSize = 0;
    // Polled between rows or blocks; answering true ends the decode with a failure. It may
    // read a flag that another thread sets.
    std::function<bool()> cancelled;
    // The threads the decode may keep busy: one for work that goes on beside other decodes
    // (thumbnails, conversions), the machine's for a picture someone waits to see. Codecs whose
    // library can spread a picture over threads use them (HEIF).
    unsigned threads = 1;

    bool isCancelled() const { return cancelled && cancelled(); }
    bool isThumbnail() const noexcept { return mode != DecodeMode::Full; }
};

// The encoded bytes of one picture. `owner` keeps them alive for as long as the decoder lives,
// and with them `sealedFile` when given: a sealed memory file holding exactly these bytes (a
// file the host read), which a codec may hand to another process instead of a copy; and
// `mappedFile` when given: the file `bytes` is a mapping of, which EncodedStream reads instead
// of the mapping.
struct EncodedData {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> owner;
    int sealedFile = -1;
    int mappedFile = -1;
};

struct PageDescription {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerSample = 8;
    double dpiWidth = 0;  // 0: the file does not say
    double dpiHeight = 0;
    Value properties;     // the page's property dictionary (ImageProperties.h vocabulary)
};

struct DecodeResult {
    Ref<PlatformImage> image; // null on failure
    std::string error;        // why it failed, or why a partial result is incomplete; empty otherwise
    bool partial = false;     // a damaged or truncated file: what could be decoded
    // How a failure ended: the file's own (undecodable) unless the decode lost its decoder
    // process or was cancelled there (IsolatedCodec). The host takes a decode that failed once
    // its cancel flag rose as cancelled whatever it says.
    CodecDecodeKind kind = CODEC_DECODE_DECODED;

    static DecodeResult failure(std::string why, CodecDecodeKind kind = CODEC_DECODE_UNDECODABLE)
    {
        return DecodeResult { nullptr, std::move(why), false, kind };
    }
};

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    virtual std::string typeIdentifier() const = 0;
    virtual std::size_t pageCount() const { return 1; }
    // nullopt for a page that does not exist or cannot be read.
    virtual std::optional<PageDescription> page(std::size_t index) = 0;
    // Picture-level properties: "FileSize" and what the format keeps for the whole file.
    virtual Value imageProperties() const;
    virtual DecodeResult decode(std::size_t page, const DecodeOptions& options) = 0;

protected:
    explicit ImageDecoder(EncodedData data) : data_(std::move(data)) { }
    EncodedData data_;
};

class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    virtual const std::vector<CodecFormat>& formats() const = 0;
    // A decoder when the bytes are of this codec's format and their header can be read. Null
    // otherwise: `failure` (when given) stays empty for bytes of another format (the host then
    // asks the next codec) and says why for a file of this format that cannot be opened
    // ("truncated at byte 812", "too large: 65535 x 65535 pixels"); `kind` (when given) says how
    // such an open ended: CODEC_DECODE_UNDECODABLE, unless it lost its decoder process or was
    // cancelled there (IsolatedCodec).
    std::unique_ptr<ImageDecoder> open(EncodedData data, std::string* failure = nullptr,
        CodecDecodeKind* kind = nullptr) const;
    // A cheap look at the first bytes, without the format's library: false only for bytes
    // that are surely of another format.
    virtual bool recognises(const std::uint8_t* bytes, std::size_t size) const;

protected:
    // The codec's own open: null with `failure` empty for another format, null with `failure`
    // set for a damaged or refused file of this format. `kind` comes as CODEC_DECODE_UNDECODABLE;
    // only a codec that opens in decoder processes has another to say.
    virtual std::unique_ptr<ImageDecoder> openData(EncodedData data, std::string& failure, CodecDecodeKind& kind) const = 0;
};

// The failure texts shared by every codec, so that the log reads the same for every format.
std::string tooLargeFailure(std::uint64_t width, std::uint64_t height);
std::string truncatedFailure(std::size_t byteCount); // "truncated at byte N": the data ends at N
std::string unsupportedCompressionFailure(std::string_view what);

// What the libraries may hold at once for a reduced decode (a thumbnail, a picture at screen
// size), whatever the picture's size: a decode that would hold more is refused ("too large for
// a reduced decode"), so that no file, however large it says it is, takes more than 256 MB to
// reduce. Whole decodes are bounded by the pixel limit below.
inline constexpr std::uint64_t kMaxReducedDecodeBytes = 192u << 20;

// Pictures larger than maxImagePixels() (2^28 unless changed) are refused: a damaged header
// must not make a decoder ask for gigabytes. Fuzzers lower the limit.
std::uint64_t maxImagePixels() noexcept;
void setMaxImagePixels(std::uint64_t pixels) noexcept;
bool acceptableSize(std::uint64_t width, std::uint64_t height) noexcept;

// The data segment the process holds now (VmData), in bytes; 0 when unknown.
std::uint64_t dataSegmentBytes();
// What the process may still allocate under its data-segment limit (RLIMIT_DATA, which decoder
// processes set for each request), or nullopt when it has no such limit.
std::optional<std::uint64_t> dataSegmentRoom();

// An integer stored in a file, little- or big-endian; the caller has checked that its bytes exist.
inline std::uint16_t read16(const std::uint8_t* p, bool little) noexcept
{
    return little ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}
inline std::uint32_t read32(const std::uint8_t* p, bool little) noexcept
{
    return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                  : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// The thumbnail rule shared by every codec: the picture scaled down (area average) so that its
// longest side is at most `maxPixelSize`; unchanged when it already fits or `maxPixelSize` is 0.
// Sixteen-bit and float-free layouts of any model are reduced to 8 bits per component.
Ref<PlatformImage> fitWithin(const Ref<PlatformImage>& image, std::uint32_t maxPixelSize);
// The same for a picture decoded already reduced (DCT scaling, half-size RAW) from one of
// fullWidth x fullHeight: the result has the size fittedSize gives for the full picture, so
// its shape is the picture's, not that of the rounded reduction.
Ref<PlatformImage> fitWithin(const Ref<PlatformImage>& image, std::uint32_t maxPixelSize, std::uint32_t fullWidth,
    std::uint32_t fullHeight);

// The size `fitWithin(image, maxPixelSize, fullWidth, fullHeight)` gives an image of
// width x height pixels.
void fittedSizeOfReduction(std::uint32_t width, std::uint32_t height, std::uint32_t maxPixelSize,
    std::uint32_t fullWidth, std::uint32_t fullHeight, std::uint32_t& outWidth, std::uint32_t& outHeight) noexcept;

// The area average (box filter) of fitWithin, fed one row of 8-bit pixels at a time from the
// top, so that a decoder reduces rows as it makes them and never holds the whole picture. Each
// destination pixel averages the source block that maps onto it, rounded to nearest.
class RowReducer {
public:
    RowReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t width, std::uint32_t height,
        std::size_t components);
    // The next source row: sourceWidth pixels of `components` bytes. Rows past the source's
    // height are ignored.
    void addRow(const std::uint8_t* row);
    // Takes the source rows not given, up to the end of the reduced row being summed, as rows
    // of zeros: a picture cut short then averages its last rows as the whole decode of it (whose
    // missing rows are 0) would.
    void endWithZeroRows();
    // The reduced pixels, width * components bytes a row; rows no source row reached are 0.
    std::vector<std::uint8_t> finish();
    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::size_t rowBytes() const noexcept { return std::size_t(width_) * components_; }

private:
    void emitRow();
    std::uint8_t divided(std::uint64_t sum, std::uint64_t count) const noexcept;

    std::uint32_t sourceHeight_, width_, height_;
    std::size_t components_;
    std::vector<std::uint32_t> columnStart_, columnEnd_; // each destination column's source span
    std::vector<std::uint64_t> sums_;                   // the destination row being summed
    std::vector<std::uint8_t> out_;
    std::uint32_t rowsIn_ = 0, rowsOut_ = 0, rowsSummed_ = 0;
    std::uint32_t rowEnd_ = 0; // the source row that ends the destination row being summed
    // Division by multiplication for the block sizes up to kExactReciprocals: the quotient of
    // every sum a block of n pixels can have is exact.
    static constexpr std::uint64_t kExactReciprocals = 1u << 16;
    std::vector<std::uint64_t> reciprocals_;
};

// The same area average for pixels that come in any order: the rows of an interlaced pass
// (every step-th pixel of a row, from a first column), tiles, rows bottom-up or skipped. It keeps
// the sums of the whole reduced picture (two bytes a sample for reductions to a large size, up to
// eight for a few pixels), never a source row.
// Source pixels never added count as 0, as undecoded rows of a whole decode do. Reduces only:
// the size must not exceed the source's.
class BlockReducer {
public:
    BlockReducer(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t width, std::uint32_t height,
        std::size_t components);
    // `count` pixels of source row `y` (8-bit samples, `components` a pixel) at the columns
    // x, x + step, x + 2 step ...; those past the source's width and rows past its height are
    // ignored.
    void addPixels(std::uint32_t y, std::uint32_t x, std::uint32_t step, const std::uint8_t* pixels, std::uint32_t count);
    // The reduced pixels, width * components bytes a row, each the rounded average of its block.
    std::vector<std::uint8_t> finish();
    // The reduced rows from `first` up to `end` (past the last row: none), rowBytes() each, into
    // `out`: once every pixel is added, several threads may take rows of their own at once.
    void finishRows(std::uint32_t first, std::uint32_t end, std::uint8_t* out) const;
    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::size_t rowBytes() const noexcept { return std::size_t(width_) * components_; }

private:
    // Sums that start at 0, made so by the system (fresh pages are zero), not written first: the
    // threads that add pixels are the first to touch them.
    template <typename Sum>
    struct Sums {
        struct Free {
            void operator()(Sum* sums) const noexcept { std::free(sums); }
        };
        std::unique_ptr<Sum[], Free> data;
        std::size_t size = 0;
        void allocate(std::size_t count);
    };
    template <typename Sum>
    void add(Sums<Sum>& sums, std::uint32_t y, std::uint32_t x, std::uint32_t step, const std::uint8_t* pixels,
        std::uint32_t count);

    std::uint32_t sourceWidth_, sourceHeight_, width_, height_;
    std::size_t components_;
    std::vector<std::uint32_t> columnOf_, rowOf_;       // each source column's and row's destination
    std::vector<std::uint32_t> columnSpan_, rowSpan_;   // each destination column's and row's source span
    template <typename Sum>
    void divide(const Sums<Sum>& sums, std::uint32_t first, std::uint32_t end, std::uint8_t* out) const;

    // Blocks of up to 257 pixels (every reduction to a large size) are summed in 16 bits, up to
    // 2^32 / 255 in 32, larger ones (a picture reduced to a few pixels) in 64.
    Sums<std::uint16_t> sums16_;
    Sums<std::uint32_t> sums32_;
    Sums<std::uint64_t> sums64_;
};

// The size `fitWithin` gives: the longer side becomes `maxPixelSize`, the shorter one is
// rounded to nearest and never 0.
void fittedSize(std::uint32_t width, std::uint32_t height, std::uint32_t maxPixelSize, std::uint32_t& outWidth,
    std::uint32_t& outHeight) noexcept;

// The picture turned and mirrored as the EXIF orientation `orientation` (1-8) says it is shown
// upright: every pixel is one of the source's, in the same layout. The picture itself for 1 and
// for values outside 1-8.
Ref<PlatformImage> orientedImage(const Ref<PlatformImage>& image, std::uint32_t orientation);
// The orientation that undoes `orientation` (the two quarter turns undo each other; the others
// undo themselves).
std::uint32_t inverseOrientation(std::uint32_t orientation) noexcept;

// The colour space for decoded pixels of `model`: the embedded ICC profile when it opens and
// describes that model, else the untagged space of the model.
Ref<PlatformColorSpace> colorSpaceFor(PlatformColorSpace::Model model, const std::vector<std::uint8_t>& icc);

// Top-level page properties every codec reports, merged with the metadata exiv2 finds in the
// file ({TIFF}, {Exif}, {GPS}, {IPTC}, Orientation) when `withExiv2` is set.
Value basicPageProperties(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
    const Ref<PlatformColorSpace>& space, bool hasAlpha, double dpiWidth, double dpiHeight);
void mergeExiv2Properties(Value& properties, const std::uint8_t* bytes, std::size_t size);
// Takes the resolution from {TIFF} XResolution/YResolution/ResolutionUnit when the format's
// own header gave none.
void resolutionFromTIFF(PageDescription& page);

} // namespace vistel::codec
