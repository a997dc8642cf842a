// Pictures turned in place are untrusted files: whatever their bytes, a turn gives a whole file
// or a failure, never a crash or a read past them. The first byte chooses the format and the
// orientation, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Imaging/Turn/LosslessTurn.h"

using namespace vistel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // A few bytes may claim a picture of hundreds of megapixels, which a turn then decodes and
    // encodes whole, as it should: a small limit keeps each run short.
    setMaxTurnedPixels(1u << 20);
    static constexpr const char* kTypes[] = {"public.png", "public.tiff", "com.compuserve.gif", "org.webmproject.webp",
                                             "com.microsoft.bmp"};
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const std::uint8_t choice = data[0];
    const std::uint32_t orientation = 1 + (choice >> 3) % 8;
    if ((choice & 7) >= 5) {
        (void)turnHEIF(file, Turn::ofOrientation(orientation));
        (void)jpeg2000StoredWithLoss(file);
        return 0;
    }
    (void)turnStoredPixels(kTypes[choice & 7], file, Turn::ofOrientation(orientation));
    return 0;
}
