#pragma once
// Camera RAW pictures for tests and benchmarks: a DNG as cameras write one (libtiff), its
// preview in the first directory, uncompressed 8-bit RGB or a JPEG stream that may carry an
// EXIF orientation of its own, and its 16-bit sensor picture in a sub-directory: by default an
// RGGB mosaic with a grey ramp from left to right, the same on every photosite, no black level,
// white at 65535, neutral colours; or a picture seen through a colour filter pattern with the
// camera's own black and white levels, colour matrix and white balance. libraw and exiv2 both
// find the preview (libraw's thumbnail, exiv2's first preview).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QImage>

namespace vistel::test {

struct DNGPicture {
    std::uint32_t width = 640, height = 480; // the sensor picture
    std::uint16_t orientation = 1;            // EXIF 1-8, of the picture
    QImage preview;                           // none when null
    bool jpegPreview = false;                 // a JPEG stream, else uncompressed RGB
    std::uint16_t previewOrientation = 0;     // the JPEG preview's own EXIF orientation; 0: none
    // The scene on the sensor, stretched to it: each photosite records its filter's channel,
    // from the black level of its place in the 2 x 2 cell (0) up to the white level (255).
    // Null: the grey ramp.
    QImage scene;
    std::array<std::uint8_t, 4> cfaPattern {0, 1, 1, 2}; // the 2 x 2 cell, rows first: 0 red, 1 green, 2 blue
    std::array<std::uint16_t, 4> blackLevel {};          // by place in the cell
    std::uint32_t whiteLevel = 65535;
    std::array<float, 9> colorMatrix {1, 0, 0, 0, 1, 0, 0, 0, 1}; // XYZ to camera, D65
    std::optional<std::array<float, 3>> asShotNeutral = std::array<float, 3> {1, 1, 1}; // none: no camera white balance
    std::array<std::uint32_t, 4> activeArea {};          // top, left, bottom, right; all 0: the whole sensor
    std::array<float, 2> defaultScale {1, 1};            // horizontal, vertical: a pixel's shape
};

// False when the file cannot be written.
bool writeDNG(const std::string& path, const DNGPicture& picture);

} // namespace vistel::test
