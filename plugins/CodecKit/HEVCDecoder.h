#pragma once
// HEVC pictures of HEIF files through libde265, on as many threads as the decode may take.
//
// libheif's own HEVC decoder gives every picture one worker thread of libde265, whatever the
// picture: a large picture coded in rows that decode side by side (wavefront parallel
// processing, as encoders write them by default) still decodes on one processor. This decoder,
// registered with libheif at a higher priority, replaces it. A decoder made on the thread that
// decodes (a picture of one piece) starts as many workers as that decode may take threads (the
// thread only waits for them), or none for one thread; a decoder libheif makes on its own
// threads (the tiles of a grid, which libheif decodes side by side) decodes in the thread that
// asks, with no worker. libheif offers threads for a grid's tiles only, so a decoder of our own is
// the one way to spread a picture of one piece.
//
// A grid's tiles may also be decoded here without libheif (`decodePicture`), each on the thread
// that asks, with no worker: the codec then reduces every tile's samples where they come out,
// instead of libheif's whole picture put together in RGB.
//
// Threads: register it once, after heif_init, before any decode. `Workers` is set on the thread
// that decodes, for the decode's time; only the decoders libheif makes on that thread read it.
// `decodePicture` may be called from any thread, on many at once.
// Built where libde265's headers are installed (VISTEL_HAVE_LIBDE265); without them libheif's own
// decoder serves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vistel::codec::hevc {

// Registers the decoder with libheif.
void registerDecoder();

// The planes of a decoded picture, as libde265 holds them: luma, then the two chroma planes
// (none for a grey picture); `chroma` is 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4.
struct Planes {
    int chroma = 0;
    const std::uint8_t* plane[3] = {};
    int stride[3] = {}, width[3] = {}, height[3] = {}, bits[3] = {};
};

// Decodes one coded picture: `units` holds NAL units, each after its length in 4 big-endian
// bytes (the parameter sets first). `use` sees the planes before they go. Returns what went
// wrong, or nothing.
std::string decodePicture(const std::uint8_t* units, std::size_t size, const std::function<void(const Planes&)>& use);

// Sets the workers of the decoders made on this thread for the scope's time (0: none).
class Workers {
public:
    explicit Workers(int count);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    int previous_;
};

} // namespace vistel::codec::hevc
