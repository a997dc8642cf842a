#pragma once
// Camera RAW through libraw: the camera's embedded preview for thumbnails, a half-size
// demosaiced decode otherwise; a thumbnail the preview is too small for is made from the sensor
// data without libraw processing the whole picture, where the sensor allows.

#include "ImageCodec.h"

namespace vistel::codec {

class RAWCodec final : public ImageCodec {
public:
    const std::vector<CodecFormat>& formats() const override;
    bool recognises(const std::uint8_t* bytes, std::size_t size) const override;
    std::unique_ptr<ImageDecoder> openData(EncodedData data, std::string& failure, CodecDecodeKind&) const override;
};

// The thumbnail of at most `maxPixelSize` (> 0) that libraw's half-size picture of the file,
// reduced by fitWithin to the shape of the whole picture, gives, made from the sensor mosaic
// with libraw's arithmetic for that picture a row at a time, without its whole-picture buffers
// and passes (on a picture of more than a quarter million cells the white point comes from a
// sample of rows). Rows as stored (no orientation applied). nullopt when the file is no sensor
// mosaic it makes that picture of (no plain 2 x 2 three-colour pattern, no camera white balance,
// special processing...): the decoder then lets libraw make the picture.
std::optional<DecodeResult> reducedSensorThumbnail(const EncodedData& data, std::uint32_t maxPixelSize,
    const std::function<bool()>& cancelled = {});

} // namespace vistel::codec
