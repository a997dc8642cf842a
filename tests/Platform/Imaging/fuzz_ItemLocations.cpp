// A HEIF's item location box is read from files of any origin: any bytes give items whose
// fields lie within them, of the sizes the format has, and the places the readers write anew
// (base and extent offsets) hold the numbers read from them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Imaging/ItemLocations.h"

using namespace vistel;

namespace {

std::uint64_t fieldAt(std::span<const std::uint8_t> bytes, std::size_t at, unsigned size)
{
    if (at > bytes.size() || size > bytes.size() - at)
        __builtin_trap();
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> payload(data, size);
    ItemLocationBox box(payload);
    const ItemLocationFields& fields = box.fields();
    const auto known = [](unsigned bytes) { return bytes == 0 || bytes == 4 || bytes == 8; };
    ItemLocation location;
    std::size_t items = 0;
    while (box.next(location)) {
        if (!known(fields.offsetSize) || !known(fields.lengthSize) || !known(fields.baseSize) || !known(fields.indexSize)
            || fields.version > 2 || ++items > size / 6)
            __builtin_trap();
        if (fieldAt(payload, location.baseAt, fields.baseSize) != location.base)
            __builtin_trap();
        for (const ItemExtent& extent : location.extents)
            if (fieldAt(payload, extent.offsetAt, fields.offsetSize) != extent.offset)
                __builtin_trap();
    }
    return 0;
}
