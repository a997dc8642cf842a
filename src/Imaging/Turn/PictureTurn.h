#pragma once
// PictureTurn: a picture file turned in its own format, each format by its own lossless way, or
// converted into another format with the turn; the way in of every turn the program writes.
// The turn reads the picture's header through an RIReperesentation (decoding its pixels only
// where a format's way needs them), picks the way and hands back a TurnedPicture to be written
// out.
//
// Pure functions of their bytes: any thread (a turn that decodes does so in the calling
// thread's decoder, as the representation does).

#include <cstdint>
#include <functional>
#include <string_view>

#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/Turn.h"
#include "Imaging/Turn/TurnRefusal.h"
#include "Imaging/Turn/TurnedPicture.h"
#include "Platform/Outcome.h"
#include "Platform/Value.h"

namespace vistel {

// What a turn asks its caller on the way; an empty question is answered yes.
struct TurnQuestions {
    // Before the turn reads the picture's pixels: the bytes it will hold at most. No stops
    // the turn (status::UserCanceled).
    std::function<bool(std::uint64_t workingBytes)> mayHoldPixels;
    // Before a picture stored with a loss, whose format stores no orientation the turn can
    // write, is decoded and encoded again. No leaves it as it is (status::UserCanceled).
    std::function<bool()> mayEncodeAgain;
};
// Encoded bytes turned by `turn` (none: only converted), to be written out
// (TurnedPicture::writeTo).
//
// In the picture's own format (`formatType` empty or its own) nothing it stores is lost:
// - JPEG, lossy WebP, WebP animations and TIFF compressed as JPEG turn by their orientation
//   tag: only that tag changes; pixels, maker notes, XMP and ICC profile stay as they were,
//   and a file that has the tag keeps its length, every other byte unchanged. The turn then
//   reads only the file's header and metadata (a JPEG's segments before its picture data, a
//   WebP's chunks within its RIFF size), and writing it copies the rest from the file, so
//   what the turn holds follows the header, not the file's size.
// - PNG, other TIFF, GIF, lossless WebP and BMP (uncompressed or RLE) turn their stored pixels,
//   keeping depth, palette, alpha, profile and metadata (LosslessTurn.h), and say
//   orientation 1 afterwards.
// - HEIF and AVIF turn by their image's rotation property; the coded picture is copied.
// - JPEG 2000, which stores no orientation, is decoded and encoded again losslessly at its
//   own precision with its metadata; a picture coded with a loss (or a JPEG whose tag
//   cannot be written) asks mayEncodeAgain first: one coded with the irreversible wavelet
//   before it is decoded; one of the reversible wavelet whose stream was cut (by rate or by
//   its layers), which its pixels encoded without a loss show by taking much more (an eighth
//   more, and some) than its file, before it is written.
// - Anything else (an animated PNG, a BMP holding a JPEG, camera RAW, FlashPix, XBM, ICO)
//   fails with status::OperationNotSupported, the failure's kind saying what was refused
//   (TurnRefusal).
// Into another format the picture is decoded and encoded again at full quality with all its
// metadata; none for TIFF, GIF, FlashPix, XBM and ICO outputs, for calibrated BMP and PNG
// ones (decoded to tell), and when decoding or encoding fails (status::OperationNotSupported:
// the caller converts the picture its own way).
// Fails with the representation's failure for bytes no codec opens.
Outcome<TurnedPicture> turnImageData(const RIReperesentation::Data& data, Turn turn, std::string_view formatType = {},
                                     const TurnQuestions& questions = {});
// Rewrites only the orientation of encoded bytes: in place (the EXIF IFD0 entry, and the
// XMP tiff:Orientation digit when the packet has one) when the file has the entry, else
// through exiv2, which adds it; false (bytes unchanged) when exiv2 cannot write the format
// or fails.
bool rewriteOrientationTag(Value::Bytes& encoded, std::uint32_t orientation);

} // namespace vistel
