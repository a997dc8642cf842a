#pragma once
// HEIF (HEIC) and AVIF through libheif: the primary picture with its alpha, 8-bit or deeper
// samples, ICC profile and EXIF block, and its stored thumbnail for thumbnails. libheif applies
// the file's rotation and mirroring itself, so the reported orientation is always upright.
// A file is known by what it holds, not by its main brand alone: one of the format's brands
// (main or compatible: the general image brand "mif1", an image sequence's "msf1", "heic",
// "avif"...) and a primary picture coded as HEVC or AV1 (its own, or that of the pictures a
// grid or an overlay is made of). The primary item of an image sequence is its still picture,
// which is what it shows; a sequence without one is refused in those words. The type is AVIF
// for an AV1 picture, else HEIC. Built only where libheif is installed (VISTEL_HAVE_HEIF).

#include "ImageCodec.h"

namespace vistel::codec {

class HEIFCodec final : public ImageCodec {
public:
    const std::vector<CodecFormat>& formats() const override;
    bool recognises(const std::uint8_t* bytes, std::size_t size) const override;
    std::unique_ptr<ImageDecoder> openData(EncodedData data, std::string& failure, CodecDecodeKind&) const override;
};

// Why the coded pictures of a HEIF file may not be decoded, or "" when they may: every HEVC
// ("hvcC") and AV1 ("av1C") configuration among the item properties is read, and a coded
// size beyond the pixel limit, or well beyond the largest size the file declares (its "ispe"
// properties and the primary picture), refuses the file before libheif decodes anything.
std::string heifCodedSizeFailure(const std::uint8_t* bytes, std::size_t size, std::uint32_t primaryWidth,
    std::uint32_t primaryHeight);

// The threads an HEVC picture is decoded on, for a decode that may take `threads` threads
// (DecodeOptions::threads): one for a decode that goes on beside others. For a picture someone
// waits to see, more threads than that: on a machine whose processors are busy with other
// programs the decode's share of them grows with its threads, and on an idle one the threads
// beyond the processors cost little. The libde265 workers of a picture of one piece (its rows,
// which wait on one another) are twice the decode's threads and never fewer than four; a grid's
// tiles (independent pieces of a few milliseconds each) go to twice the decode's threads and
// never fewer than sixteen, as many as there are tiles at most.
unsigned hevcRowThreads(unsigned threads);
unsigned hevcTileThreads(unsigned threads);

} // namespace vistel::codec
