// The program's reading of a decoder process's answer (DecoderChannel.h): a process that a file
// took over may pass any pixels file with any layout, and a picture is made of it only when the
// file holds every row the layout says and can no longer change.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "DecoderChannel.h"

using namespace vistel;
using namespace vistel::codec::isolation;

namespace {

// 3 x 4 RGB pixels of 4 bytes, rows of 16 bytes (a gap of 4 after each): 64 bytes in all.
constexpr std::uint64_t kWidth = 3, kHeight = 4, kBytesPerRow = 16;

Value layout()
{
    return Value::dictionary({
        {"Width", static_cast<unsigned long long>(kWidth)},
        {"Height", static_cast<unsigned long long>(kHeight)},
        {"BitsPerComponent", 8ull},
        {"BitsPerPixel", 32ull},
        {"BytesPerRow", static_cast<unsigned long long>(kBytesPerRow)},
        {"BitmapInfo", static_cast<unsigned long long>(kImageAlphaNoneSkipLast)},
        {"Model", static_cast<long long>(PlatformColorSpace::Model::RGB)},
    });
}

// `size` bytes numbered 0, 1, 2..., in a memory file sealed as decoder processes seal their
// pixels, or left open to writes.
FileDescriptor pixelsFileOf(std::size_t size, bool sealed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i);
    if (sealed)
        return sealedMemoryFile("test-pixels", bytes.data(), bytes.size());
    FileDescriptor file(::memfd_create("test-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file || ::write(file.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return {};
    return file;
}

TEST(DecoderAnswer, PixelsComeOnlyFromASealedFileThatHoldsEveryRow)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool sealed;
        bool taken;
    };
    const std::size_t whole = kBytesPerRow * kHeight;
    for (const Case& c : {Case {"every row", whole, true, true}, Case {"more than every row", whole + 100, true, true},
             Case {"one byte short", whole - 1, true, false}, Case {"a row short", whole - kBytesPerRow, true, false},
             Case {"the last row without its gap", whole - 4, true, false}, Case {"empty", 0, true, false},
             Case {"every row, not sealed", whole, false, false}}) {
        SCOPED_TRACE(c.name);
        const FileDescriptor pixels = pixelsFileOf(c.size, c.sealed);
        ASSERT_TRUE(pixels);
        const Ref<PlatformImage> image = imageFromLayout(layout(), pixels.get());
        ASSERT_EQ(bool(image), c.taken);
        if (!image)
            continue;
        EXPECT_EQ(image->width(), kWidth);
        EXPECT_EQ(image->height(), kHeight);
        EXPECT_EQ(image->bytesPerRow(), kBytesPerRow);
        // The rows are the file's, where the layout puts them.
        EXPECT_EQ(image->rowAddress(2)[0], 2 * kBytesPerRow);
        EXPECT_EQ(image->rowAddress(kHeight - 1)[kWidth * 4 - 1], (kHeight - 1) * kBytesPerRow + kWidth * 4 - 1);
    }
    EXPECT_FALSE(imageFromLayout(layout(), -1));
}

} // namespace
