/*
 * The constructor reads the header in order (version, flags, four 4-bit field sizes, item count)
 * through take(). take() moves the cursor at_ forward and sets ok_ to false for good on the first
 * short read. next() goes on from at_, one item per call, so items come only in order. It records
 * where each base and extent offset field lies, so a writer can patch them in place.
 */
#include "Platform/Imaging/ItemLocations.h"

#include <algorithm>

namespace vistel {

ItemLocationBox::ItemLocationBox(std::span<const std::uint8_t> payload) : payload_(payload)
{
    fields_.version = unsigned(take(1));
    take(3); // flags
    const unsigned sizes = unsigned(take(2));
    // For example, 0x4400 gives offsetSize 4, lengthSize 4, baseSize 0 and indexSize 0.
    fields_.offsetSize = sizes >> 12;
    fields_.lengthSize = sizes >> 8 & 15;
    fields_.baseSize = sizes >> 4 & 15;
    // In version 0 the low nibble is reserved, so no index field is read.
    fields_.indexSize = fields_.version == 0 ? 0 : sizes & 15;
    const auto known = [](unsigned size) { return size == 0 || size == 4 || size == 8; };
    if (fields_.version > 2 || !known(fields_.offsetSize) || !known(fields_.lengthSize) || !known(fields_.baseSize)
        || !known(fields_.indexSize))
        ok_ = false;
    // When the header is damaged, take() returns 0 here, so items_ is 0.
    items_ = take(fields_.version < 2 ? 2 : 4);
}

std::uint64_t ItemLocationBox::take(unsigned size)
{
    // Once ok_ is false, every later take returns 0. at_ never passes the payload's size, so the
    // subtraction cannot wrap.
    if (!ok_ || payload_.size() - at_ < size) {
        ok_ = false;
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | payload_[at_++];
    return value;
}

bool ItemLocationBox::next(ItemLocation& location)
{
    if (!ok_ || read_ == items_)
        return false;
    ++read_;
    location.item = std::uint32_t(take(fields_.version < 2 ? 2 : 4));
    // Versions 1 and 2 hold the construction method in the low 4 bits of a 16-bit field; version 0
    // has no such field and counts as method 0.
    location.construction = fields_.version == 0 ? 0 : unsigned(take(2) & 15);
    location.reference = std::uint16_t(take(2));
    // The position is taken before the read, so it points at the base field, or where it would lie
    // when baseSize is 0.
    location.baseAt = at_;
    location.base = take(fields_.baseSize);
    const std::uint64_t extents = take(2);
    location.extents.clear();
    const bool sized = fields_.indexSize + fields_.offsetSize + fields_.lengthSize > 0;
    // When every field size is 0, an extent takes no bytes, so at most one is kept: a count of
    // 65535 yields a single extent with offset 0 and length 0.
    for (std::uint64_t e = 0; ok_ && e < (sized ? extents : std::min<std::uint64_t>(extents, 1)); ++e) {
        take(fields_.indexSize);
        ItemExtent extent;
        extent.offsetAt = at_;
        extent.offset = take(fields_.offsetSize);
        extent.length = take(fields_.lengthSize);
        location.extents.push_back(extent);
    }
    // Damage partway leaves location partly filled.
    return ok_;
}

} // namespace vistel
