// The lossless WebP turn: the picture (a VP8L bitstream, alpha within it) decoded to its exact
// RGBA samples, turned, and encoded losslessly again keeping every sample, those under
// transparent pixels too ("exact"); the container's other chunks (ICC profile, EXIF, XMP,
// unknown ones) stay as they were, the extended header's canvas turned. A lossy picture or an
// animation is not this turn's: the orientation its EXIF stores turns those.

#include <cstring>
#include <optional>

#include <webp/decode.h>
#include <webp/encode.h>

#include "Imaging/Turn/LosslessTurn.h"

namespace vistel::losslessturn {

namespace webpturn {

struct Chunk {
    std::uint32_t type = 0;
    std::size_t at = 0;     // the chunk header
    std::size_t length = 0; // of the data, without the padding byte
    std::size_t end() const { return at + 8 + length + (length & 1); }
};

constexpr std::uint32_t tag(const char (&c)[5])
{
    return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8
        | std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

// The chunks of a RIFF WebP file, every one within what its RIFF header covers.
std::optional<std::vector<Chunk>> chunksOf(std::span<const std::uint8_t> file)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    const std::size_t end = std::min<std::size_t>(file.size(), std::size_t(readLittle(file.data() + 4, 4)) + 8);
    std::vector<Chunk> chunks;
    for (std::size_t at = 12; at + 8 <= end;) {
        const Chunk chunk {std::uint32_t(readLittle(file.data() + at, 4)), at, std::size_t(readLittle(file.data() + at + 4, 4))};
        if (chunk.length > end - at - 8)
            return std::nullopt;
        chunks.push_back(chunk);
        at = chunk.end();
    }
    return chunks;
}

// The chunk's bytes as the file holds them, with the padding byte a file may lack at its end.
void appendChunk(TurnBytes& out, std::span<const std::uint8_t> file, const Chunk& chunk)
{
    const std::size_t end = std::min(chunk.end(), file.size());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(chunk.at), file.begin() + std::ptrdiff_t(end));
    out.resize(out.size() + (chunk.end() - end), 0);
}

// Whether the file is one still picture stored without loss: an animation or a picture stored
// with a loss is not this turn's.
Outcome<> losslessStill(const std::vector<Chunk>& chunks)
{
    bool lossless = false;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == tag("ANIM") || chunk.type == tag("ANMF"))
            return notThisWay(TurnRefusal::Animated, "WebP: an animation");
        if (chunk.type == tag("VP8 "))
            return notThisWay(TurnRefusal::StoredWithLoss, "WebP: stored with a loss");
        lossless = lossless || chunk.type == tag("VP8L");
    }
    if (!lossless)
        return damaged("WebP: no picture");
    return {};
}

// The "VP8L" chunk of `rgba` (`width` x `height`, its alpha kept when `alpha`, else dropped)
// encoded losslessly and exactly.
Outcome<TurnBytes> losslessChunk(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t height, bool alpha)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return Failure {status::IOError, "WebP: library version mismatch"};
    config.lossless = 1;
    config.exact = 1;
    picture.use_argb = 1;
    picture.width = int(width);
    picture.height = int(height);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = (alpha ? WebPPictureImportRGBA(&picture, rgba.data(), int(width * 4))
                                : WebPPictureImportRGBX(&picture, rgba.data(), int(width * 4)))
        && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    const TurnBytes made(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    const auto madeChunks = chunksOf(made);
    if (!encoded || !madeChunks || madeChunks->empty() || madeChunks->front().type != tag("VP8L"))
        return Failure {status::IOError, "WebP: cannot encode"};
    const Chunk& bitstream = madeChunks->front();
    return TurnBytes(made.begin() + std::ptrdiff_t(bitstream.at), made.begin() + std::ptrdiff_t(bitstream.end()));
}

// The file again, its picture chunk replaced by `bitstream` and its canvas made `width` x
// `height`.
TurnBytes withPicture(std::span<const std::uint8_t> file, const std::vector<Chunk>& chunks, const TurnBytes& bitstream,
                      std::size_t width, std::size_t height)
{
    TurnBytes out(file.begin(), file.begin() + 12);
    for (const Chunk& chunk : chunks) {
        if (chunk.type == tag("VP8L")) {
            out.insert(out.end(), bitstream.begin(), bitstream.end());
        } else if (chunk.type == tag("VP8X") && chunk.length >= 10) {
            // Flags, then the canvas's width and height less one, 24 bits each.
            const std::size_t header = out.size();
            appendChunk(out, file, chunk);
            for (int i = 0; i < 3; ++i) {
                out[header + 12 + std::size_t(i)] = std::uint8_t((width - 1) >> (8 * i));
                out[header + 15 + std::size_t(i)] = std::uint8_t((height - 1) >> (8 * i));
            }
        } else {
            appendChunk(out, file, chunk);
        }
    }
    const std::uint32_t riffSize = std::uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + std::size_t(i)] = std::uint8_t(riffSize >> (8 * i));
    return out;
}

} // namespace webpturn

Outcome<TurnBytes> turnWebP(std::span<const std::uint8_t> file, std::uint32_t orientation)
{
    using namespace webpturn;
    const auto chunks = chunksOf(file);
    if (!chunks || chunks->empty())
        return damaged("WebP: damaged chunk structure");
    if (Outcome<> still = losslessStill(*chunks); !still)
        return still.failure();
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
        return damaged("WebP: damaged header");
    if (std::uint64_t(features.width) * std::uint64_t(features.height) > maxTurnedPixels())
        return Failure {status::MemoryFull, "WebP: too large"};
    const std::size_t width = std::size_t(features.width), height = std::size_t(features.height);
    std::vector<std::uint8_t> rgba(width * height * 4);
    if (!WebPDecodeRGBAInto(file.data(), file.size(), rgba.data(), rgba.size(), int(width * 4)))
        return damaged("WebP: damaged picture");
    const std::vector<std::uint8_t> turned = uprightCells(rgba.data(), width * 4, width, height, 32, orientation);
    rgba = {};
    const bool swap = swapsSides(orientation);
    const std::size_t turnedWidth = swap ? height : width, turnedHeight = swap ? width : height;
    const Outcome<TurnBytes> bitstream = losslessChunk(turned, turnedWidth, turnedHeight, features.has_alpha);
    if (!bitstream)
        return bitstream.failure();
    return withPicture(file, *chunks, bitstream.value(), turnedWidth, turnedHeight);
}

} // namespace vistel::losslessturn
