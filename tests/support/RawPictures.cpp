/*
 * Writes a DNG for tests through libtiff. When a preview is set, the first directory holds it,
 * either as a JPEG stream from jpegOf or as 8-bit RGB scanlines, and names one sub-directory. The
 * next directory written, the 16-bit CFA sensor picture, fills that sub-directory. The tags the
 * two share go only into whichever directory comes first.
 */
#include "RawPictures.h"

#include <tiffio.h>

#include <vector>

#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/PlatformImage.h"

namespace vistel::test {

namespace {

// Encodes at quality 0.9 and adds a TIFF orientation only when `orientation` is not 0. Any failure
// answers an empty vector.
std::vector<std::uint8_t> jpegOf(const QImage& picture, std::uint16_t orientation)
{
    Ref<ImageDestination> destination = ImageDestination::createWithData("public.jpeg");
    Value properties = Value::dictionary({{kImageDestinationLossyCompressionQuality, Value(0.9)}});
    if (orientation)
        properties.set(kImagePropertyTIFFDictionary,
            Value::dictionary({{kImagePropertyTIFFOrientation, Value(static_cast<long long>(orientation))}}));
    if (!destination || !destination->addImage(PlatformImage::fromQImage(picture), properties) || !destination->finalize())
        return {};
    return destination->data();
}

} // namespace

bool writeDNG(const std::string& path, const DNGPicture& picture)
{
    std::vector<std::uint8_t> jpeg;
    // The JPEG is encoded before TIFFOpen, so a failed encoding returns false without creating or
    // truncating the file.
    if (!picture.preview.isNull() && picture.jpegPreview) {
        jpeg = jpegOf(picture.preview, picture.previewOrientation);
        if (jpeg.empty())
            return false;
    }
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    // A placeholder offset for the one sub-directory, which libtiff fills in as it writes the next
    // directory.
    std::uint64_t sub[1] = {0};
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    std::array<float, 9> matrix = picture.colorMatrix;
    std::array<float, 3> neutral = picture.asShotNeutral.value_or(std::array<float, 3> {1, 1, 1});
    // Called once, into the first directory: the preview's here, or the sensor's below when there
    // is no preview.
    const auto common = [&] {
        TIFFSetField(t, TIFFTAG_MAKE, "Vistel");
        TIFFSetField(t, TIFFTAG_MODEL, "Test");
        TIFFSetField(t, TIFFTAG_ORIENTATION, picture.orientation);
        TIFFSetField(t, TIFFTAG_DNGVERSION, version);
        TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Vistel Test");
        TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix.data());
        TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
        if (picture.asShotNeutral)
            TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral.data());
    };
    bool written = true;
    if (!picture.preview.isNull()) {
        const QImage rgb = picture.preview.convertToFormat(QImage::Format_RGB888);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(rgb.width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(rgb.height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One strip for the whole preview, which lets the JPEG stream go in as strip 0.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rgb.height()));
        TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
        common();
        if (picture.jpegPreview) {
            // The whole JPEG stream as the one strip, as cameras store their previews.
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RAW);
            // Written raw, so libtiff stores the stream unchanged rather than encoding pixels
            // itself.
            written = TIFFWriteRawStrip(t, 0, jpeg.data(), tmsize_t(jpeg.size())) >= 0;
        } else {
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            for (int y = 0; y < rgb.height() && written; ++y)
                written = TIFFWriteScanline(t, const_cast<uchar*>(rgb.constScanLine(y)), std::uint32_t(y), 0) >= 0;
        }
        // Closes the preview directory. Fields set from here on belong to the sensor directory
        // that libtiff writes as the sub-directory.
        written = written && TIFFWriteDirectory(t);
    }
    std::uint16_t patternDimensions[2] = {2, 2};
    std::array<std::uint8_t, 4> pattern = picture.cfaPattern;
    std::uint32_t white = picture.whiteLevel;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, patternDimensions);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern.data());
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    // Black levels are written only when some place is non-zero, one value per place of the 2 x 2
    // cell.
    if (picture.blackLevel != std::array<std::uint16_t, 4> {}) {
        std::uint16_t repeat[2] = {2, 2};
        float black[4];
        for (int i = 0; i < 4; ++i)
            black[i] = picture.blackLevel[std::size_t(i)];
        TIFFSetField(t, TIFFTAG_BLACKLEVELREPEATDIM, repeat);
        TIFFSetField(t, TIFFTAG_BLACKLEVEL, 4, black);
    }
    if (picture.activeArea != std::array<std::uint32_t, 4> {}) {
        std::array<std::uint32_t, 4> area = picture.activeArea;
        TIFFSetField(t, TIFFTAG_ACTIVEAREA, area.data());
    }
    if (picture.defaultScale != std::array<float, 2> {1, 1}) {
        std::array<float, 2> scale = picture.defaultScale;
        TIFFSetField(t, TIFFTAG_DEFAULTSCALE, scale.data());
    }
    // Without a preview, the sensor directory is the first one and needs the shared tags.
    if (picture.preview.isNull())
        common();
    std::vector<std::uint16_t> row(picture.width);
    // Stretched to the sensor, ignoring aspect, and held as RGB888, so photosite x reads byte x*3
    // plus its channel.
    const QImage scene = picture.scene.isNull()
        ? QImage()
        : picture.scene.scaled(int(picture.width), int(picture.height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGB888);
    for (std::uint32_t y = 0; y < picture.height && written; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (scene.isNull()) {
                // Grey ramp, the same on every row: width 640, x 320 gives 30000. The 64-bit
                // product cannot overflow.
                row[x] = std::uint16_t(std::uint64_t(x) * 60000 / std::max<std::uint32_t>(1, picture.width));
                continue;
            }
            // Place in the 2 x 2 cell, row parity first. For example, x 3 and y 0 give place 1,
            // and pattern[place] picks the red, green or blue byte.
            const std::size_t place = (y & 1) * 2 + (x & 1);
            const std::uint32_t black = picture.blackLevel[place];
            const std::uint32_t value = scene.constScanLine(int(y))[x * 3 + pattern[place]];
            // Maps 0..255 onto black..white. With black 512 and white 4095, a value of 255 gives
            // 512 + 255*3583/255 = 4095, and 0 gives 512. max keeps the span non-negative when
            // white is below black.
            row[x] = std::uint16_t(black + std::uint64_t(value) * (std::max(white, black) - black) / 255);
        }
        written = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    written = written && TIFFWriteDirectory(t);
    // The file is closed on every path past TIFFOpen. `written` reports whether each strip,
    // scanline and directory write succeeded.
    TIFFClose(t);
    return written;
}

} // namespace vistel::test
