#pragma once
// Big-endian numbers of 0 to 8 bytes appended to bytes, for the tests that lay out the boxes of
// ISO media files by hand.
#include <cstdint>
#include <vector>

namespace vistel::test {

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned size)
{
    for (unsigned i = size; i-- > 0;)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

} // namespace vistel::test
