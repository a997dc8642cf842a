#pragma once
// Camera RAW pictures for tests and benchmarks: a DNG as cameras write one (libtiff), its
// preview in the first directory, uncompressed 8-bit RGB or a JPEG stream that may carry an
// EXIF orientation of its own, and its 16-bit RGGB sensor picture (a grey ramp from left to
// right, the same on every photosite) in a sub-directory. libraw and exiv2 both find the
// preview (libraw's thumbnail, exiv2's first preview).

#include <cstdint>
#include <string>

#include <QImage>

namespace vistel::test {

struct DNGPicture {
    std::uint32_t width = 640, height = 480; // the sensor picture
    std::uint16_t orientation = 1;            // EXIF 1-8, of the picture
    QImage preview;                           // none when null
    bool jpegPreview = false;                 // a JPEG stream, else uncompressed RGB
    std::uint16_t previewOrientation = 0;     // the JPEG preview's own EXIF orientation; 0: none
};

// False when the file cannot be written.
bool writeDNG(const std::string& path, const DNGPicture& picture);

} // namespace vistel::test
