// The YCbCr to RGB conversion that JPEG 2000's sYCC and HEIF's reduced decodes share, against
// values worked out by hand from the full-range BT.601 matrix (grey, primaries as JPEG's forward
// conversion codes them, an overshoot, a rounding), at the two depths the decoders hand it.

#include <gtest/gtest.h>

#include "YCbCr.h"

namespace vistel::codec {
namespace {

TEST(YCbCr, fullRangeBT601AtEightAndSixteenBits)
{
    const struct {
        const char* what;
        std::uint32_t top, luma, cb, cr;
        std::uint32_t red, green, blue;
    } cases[] = {
        { "grey stays grey", 255, 128, 128, 128, 128, 128, 128 },
        { "red", 255, 76, 85, 255, 254, 0, 0 },
        { "blue", 255, 29, 255, 107, 0, 0, 254 },
        { "an overshoot is clamped, not wrapped", 255, 255, 128, 255, 255, 164, 255 },
        { "rounded to nearest (99.66 and 101.77)", 255, 100, 129, 128, 100, 100, 102 },
        { "16-bit grey: chroma centred on 32768", 65535, 30000, 32768, 32768, 30000, 30000, 30000 },
        { "16-bit red", 65535, 19595, 21710, 65535, 65534, 0, 0 },
        { "16-bit mid colour", 65535, 40000, 40000, 20000, 22099, 46629, 52815 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RGBSample rgb = rgbFromYCbCr(c.luma, c.cb, c.cr, c.top);
        EXPECT_EQ(rgb.red, c.red);
        EXPECT_EQ(rgb.green, c.green);
        EXPECT_EQ(rgb.blue, c.blue);
    }
}

} // namespace
} // namespace vistel::codec
