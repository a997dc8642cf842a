/*
 * Adapts the platform's ISO box reader to the codecs' view, turning each box it lists into its
 * type, a pointer to its payload inside the given bytes, and that payload's size.
 */
#include "Boxes.h"

#include <span>

namespace vistel::codec {

std::vector<Box> childBoxes(const std::uint8_t* bytes, std::size_t size, bool keepCutShort)
{
    IsoBoxRules rules;
    rules.keepCutShort = keepCutShort;
    std::vector<Box> boxes;
    for (const IsoBox& box : isoBoxes(std::span<const std::uint8_t>(bytes, bytes ? size : 0), rules).boxes)
        boxes.push_back(Box {box.type, bytes + box.payload(), box.payloadSize(), box.cutShort});
    return boxes;
}

} // namespace vistel::codec
