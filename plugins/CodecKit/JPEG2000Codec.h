#pragma once
// JPEG 2000 through libopenjp2: JP2 files and bare code streams (.j2k, .j2c), grey, RGB (sYCC
// turned into RGB), CMYK, with alpha, a palette, subsampled components and samples of up to 16
// bits; the ICC profile of a JP2 file and its EXIF, XMP and IPTC (exiv2). Thumbnails and other
// reduced decodes take the code stream's lower resolution levels, so that only the levels
// needed are decoded.
//
// Memory: before libopenjp2 reads a byte, the code stream's size marker is read here, and a file
// whose header alone would make the library allocate too much (tiles times components) is
// refused; before each decode, what the library and this decoder will hold (the picture in
// 32-bit samples, a tile, its code-block bookkeeping, the result) is reckoned and the decode is
// refused when it exceeds kMaxReducedDecodeBytes (reduced decodes) or the room the process has
// left under its data-segment limit (decoder processes set one).

#include <cstdint>

#include "ImageCodec.h"

namespace vistel::codec {

class JPEG2000Codec final : public ImageCodec {
public:
    const std::vector<CodecFormat>& formats() const override;
    bool recognises(const std::uint8_t* bytes, std::size_t size) const override;
    std::unique_ptr<ImageDecoder> openData(EncodedData data, std::string& failure, CodecDecodeKind&) const override;
};

} // namespace vistel::codec
