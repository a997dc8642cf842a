#pragma once
// YCbCr to RGB for the decoders that turn colours themselves: JPEG 2000's sYCC (and a code
// stream whose chroma is subsampled) and HEIF's reduced decodes, which reduce an HEVC picture in
// its own samples and turn only the reduced picture into RGB. Full range, with the BT.601
// matrix: the JPEG and sYCC one, and the one libheif applies to a picture without a colour
// profile. One conversion, so that the same samples give the same colours whichever codec reads
// them.
//
// The trap it closes: chroma is centred on (top + 1) / 2 (128 for 8 bits, 32768 for 16), not on
// 0 nor on top / 2, and the matrix overshoots the range: every result is rounded to nearest and
// clamped to 0 ... top.
//
// Threads: a pure function, called from any thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Platform/Imaging/PlatformImage.h"

namespace vistel::codec {

struct RGBSample {
    std::uint32_t red = 0, green = 0, blue = 0;
};

// The RGB of one pixel whose samples (luma, blue and red chroma) run from 0 to `top` (255, 65535,
// or the largest value of another depth), in the same range.
inline RGBSample rgbFromYCbCr(std::uint32_t luma, std::uint32_t cb, std::uint32_t cr, std::uint32_t top) noexcept
{
    const double y = luma, half = double(top + 1) / 2;
    const double blue = double(cb) - half, red = double(cr) - half;
    const auto clamped = [top](double v) { return std::uint32_t(std::clamp(std::lround(v), 0L, long(top))); };
    return RGBSample { clamped(y + 1.402 * red), clamped(y - 0.344136 * blue - 0.714136 * red), clamped(y + 1.772 * blue) };
}

// The reduced decodes' pictures: four bytes a pixel, blue first, the fourth unused.
inline constexpr std::uint32_t kBGRX = kImageAlphaNoneSkipFirst | kImageBitmapByteOrder32Little;

// `pixels` 8-bit YCbCr samples (three a pixel) made RGB in the layout kBGRX names.
inline void bgrxFromYCbCr(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) noexcept
{
    for (const std::uint8_t* end = in + pixels * 3; in != end; in += 3, out += 4) {
        const RGBSample rgb = rgbFromYCbCr(in[0], in[1], in[2], 0xFF);
        out[0] = std::uint8_t(rgb.blue);
        out[1] = std::uint8_t(rgb.green);
        out[2] = std::uint8_t(rgb.red);
        out[3] = 0xFF;
    }
}

} // namespace vistel::codec
