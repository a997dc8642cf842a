// The codecs that read a mapped file through its descriptor (EncodedStream: JPEG, PNG, GIF) give
// what they give from the same bytes in memory, a piece at a time; and a file cut shorter since
// it was mapped reads as a truncated file, never past its end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CodecFixtures.h"
#include "GIFCodec.h"
#include "JPEGCodec.h"
#include "Imaging/RIReperesentation.h"
#include "PNGCodec.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::codec;

namespace {

// The file at `path` as the program hands it to a codec: mapped, with its descriptor.
EncodedData mappedFile(const std::string& path)
{
    // The pointer, size, owner and mapped descriptor all come from one PictureData, so the codec
    // gets the mapped bytes together with the file they were mapped from.
    const PictureData data = RIReperesentation::dataAtPath(path);
    return EncodedData {data.data(), data.size(), data.owner(), -1, data.mappedFileDescriptor()};
}

// The codec is chosen by file name suffix alone: .png and .gif get their own codecs, and every
// other name, including each .jpg fixture, falls to JPEG.
std::unique_ptr<ImageCodec> codecFor(const std::string& name)
{
    if (name.ends_with(".png"))
        return std::make_unique<PNGCodec>();
    if (name.ends_with(".gif"))
        return std::make_unique<GIFCodec>();
    return std::make_unique<JPEGCodec>();
}

// Opens the data and decodes frame 0 in one step. A failure to open becomes a failed DecodeResult
// whose error starts with "open: ", so both sources can be compared on the same fields either way.
DecodeResult decoded(const ImageCodec& codec, EncodedData data, DecodeMode mode, std::uint32_t size)
{
    std::string failure;
    const std::unique_ptr<ImageDecoder> decoder = codec.open(std::move(data), &failure);
    if (!decoder)
        return DecodeResult::failure("open: " + failure);
    DecodeOptions options;
    options.mode = mode;
    options.maxPixelSize = size;
    return decoder->decode(0, options);
}

// Noise of 400 x 300 encoded as `type`: files of a few hundred kilobytes, read in several
// pieces. The JPEG gets an application segment of 100 KB after its start, which the decoder
// skips across pieces.
std::string writeNoise(const std::string& path, const char* type)
{
    // 400 x 300 pixels of 3 bytes make rows of 1200 bytes, which matches the bytes per row passed
    // to create below.
    std::vector<std::uint8_t> pixels(400 * 300 * 3);
    std::uint32_t state = 12345;
    // A linear congruential sequence from a fixed seed, keeping the top byte of each state. Every
    // run writes the same noise, and noise compresses poorly, which keeps the encoded files large.
    for (std::uint8_t& p : pixels)
        p = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    const Ref<PlatformImage> image
        = PlatformImage::create(400, 300, 8, 24, 1200, kImageAlphaNone, PlatformColorSpace::createDeviceRGB(), std::move(pixels));
    const Ref<ImageDestination> destination = ImageDestination::createWithData(type);
    if (!destination || !destination->addImage(image, Value::dictionary({{kImageDestinationLossyCompressionQuality, 1.0}}))
        || !destination->finalize())
        return {};
    std::vector<std::uint8_t> bytes = destination->data();
    if (std::string_view(type) == "public.jpeg") {
        // An APP3 marker (0xFF 0xE3) whose length is 0xFFFF, the largest a segment can declare.
        // The length counts its own two bytes, so with the marker the segment is 2 + 0xFFFF =
        // 65537 bytes.
        std::vector<std::uint8_t> segment {0xFF, 0xE3, 0xFF, 0xFF};
        segment.resize(2 + 0xFFFF, 'x');
        // Inserting at offset 2 puts the segment right after the start-of-image marker. Doing it
        // twice leaves 131074 bytes of padding before the encoder's own segments.
        bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
        bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

TEST(EncodedStream, ReadingTheFileGivesThePixelsOfTheBytesInMemory)
{
    test::TemporaryFolder folder;
    std::vector<std::string> paths;
    for (const char* name : {"baseline.jpg", "progressive.jpg", "exif.jpg", "cmyk.jpg", "truncated.jpg", "rgb8.png",
             "interlaced.png", "rgba16.png", "palette.png", "anim.gif"})
        paths.push_back(test::fixturePath(name));
    for (const auto& [name, type] : {std::pair {"noise.jpg", "public.jpeg"}, {"noise.png", "public.png"}, {"noise.gif", "com.compuserve.gif"}}) {
        paths.push_back(writeNoise(folder / name, type));
        // The check holds the premise that each file spans several read pieces: 128u << 10 is
        // 131072 bytes.
        ASSERT_GT(std::filesystem::file_size(paths.back()), 128u << 10) << name;
    }
    for (const std::string& path : paths) {
        // Each file is decoded twice: once whole, and once reduced to a maximum pixel size of 16.
        for (const auto& [mode, size] : {std::pair {DecodeMode::Full, 0u}, {DecodeMode::ReducedImage, 16u}}) {
            SCOPED_TRACE(path + (mode == DecodeMode::Full ? " whole" : " reduced"));
            const std::unique_ptr<ImageCodec> codec = codecFor(path);
            const EncodedData mapped = mappedFile(path);
            // A negative descriptor would mean the file was not mapped, and the test would then
            // compare memory against memory.
            ASSERT_GE(mapped.mappedFile, 0);
            std::ifstream in(path, std::ios::binary);
            const auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            const DecodeResult fromMemory = decoded(*codec, test::encoded(bytes), mode, size);
            const DecodeResult fromFile = decoded(*codec, mapped, mode, size);
            ASSERT_TRUE(fromMemory.image) << fromMemory.error;
            ASSERT_TRUE(fromFile.image) << fromFile.error;
            // Truncated fixtures must also give the same partial flag and error text from both
            // sources, not only the same pixels.
            EXPECT_EQ(fromFile.partial, fromMemory.partial);
            EXPECT_EQ(fromFile.error, fromMemory.error);
            const PlatformImage& a = *fromFile.image;
            const PlatformImage& b = *fromMemory.image;
            ASSERT_EQ(a.width(), b.width());
            ASSERT_EQ(a.height(), b.height());
            ASSERT_EQ(a.bitsPerPixel(), b.bitsPerPixel());
            for (std::size_t y = 0; y < a.height(); ++y)
                ASSERT_EQ(std::memcmp(a.rowAddress(y), b.rowAddress(y), a.width() * a.bitsPerPixel() / 8), 0) << "row " << y;
        }
    }
}

TEST(EncodedStream, AFileCutSinceItWasMappedReadsAsATruncatedOne)
{
    test::TemporaryFolder folder;
    for (const char* name : {"progressive.jpg", "interlaced.png", "anim.gif"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        std::filesystem::copy_file(test::fixturePath(name), path);
        const std::size_t whole = std::filesystem::file_size(path);
        const std::unique_ptr<ImageCodec> codec = codecFor(name);
        std::string failure;
        const std::unique_ptr<ImageDecoder> decoder = codec->open(mappedFile(path), &failure);
        ASSERT_TRUE(decoder) << failure;
        // The file is cut to half its length after the decoder has opened its mapping but before
        // it decodes. The decoder therefore has to see the shorter file rather than read to the
        // length it was mapped with.
        ASSERT_EQ(::truncate(path.c_str(), off_t(whole / 2)), 0);
        DecodeOptions options;
        options.mode = DecodeMode::Full;
        const DecodeResult result = decoder->decode(0, options);
        // Either no image or a partial one passes, since how much of half a file decodes depends
        // on the format. In both cases the error must mention truncation.
        EXPECT_TRUE(!result.image || result.partial);
        EXPECT_NE(result.error.find("truncated"), std::string::npos) << result.error;
    }
}

} // namespace
