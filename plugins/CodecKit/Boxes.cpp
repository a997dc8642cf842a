#include "Boxes.h"

#include <algorithm>

#include "ImageCodec.h"

namespace vistel::codec {

std::vector<Box> childBoxes(const std::uint8_t* bytes, std::size_t size, bool keepCutShort)
{
    std::vector<Box> boxes;
    std::size_t at = 0;
    while (size - at >= 8 && boxes.size() < 100000) {
        std::uint64_t length = read32(bytes + at, false);
        std::size_t header = 8;
        if (length == 1) {
            if (size - at < 16)
                break;
            length = std::uint64_t(read32(bytes + at + 8, false)) << 32 | read32(bytes + at + 12, false);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header)
            break;
        const bool fits = length <= size - at;
        if (!fits && !keepCutShort)
            break;
        const std::size_t held = fits ? std::size_t(length) : size - at;
        boxes.push_back(Box { read32(bytes + at + 4, false), bytes + at + header, held - header, !fits });
        if (!fits)
            break;
        at += held;
    }
    return boxes;
}

} // namespace vistel::codec
