#pragma once
// The pictures test_Bitmap8 converts: one small picture in each layout and colour space a
// decoder or QImage hands over (8 and 16 bits, either byte order, alpha first or last,
// premultiplied or not, padding, grey, RGB, CMYK, Lab, untagged and ICC-tagged), its samples a
// fixed pattern that reaches 0 and 255 and every alpha from transparent to opaque.
// data/bitmap8-expected.txt holds what each of them gave before the conversion was rewritten
// row by row: the encoders' pixels (with and without the picture's own colour space) and the
// pixels drawn.

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Imaging/PlatformImage.h"

namespace vistel::test {

inline constexpr std::size_t kBitmap8Width = 19, kBitmap8Height = 7;

struct Bitmap8Case {
    std::string name;
    Ref<PlatformImage> image;
};

inline std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Wide primaries and a gamma of 1.8, as a camera's "wide gamut" profile: far from sRGB.
inline std::vector<std::uint8_t> wideRGBProfile()
{
    const cmsCIExyY white = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return savedProfile(profile);
}

inline std::vector<std::uint8_t> greyProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 5000);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.5);
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, gamma);
    cmsFreeToneCurve(gamma);
    return savedProfile(profile);
}

// The pattern: sample c of pixel (x, y), 8 or 16 bits; alpha is 0 in the first column, full in
// the second, and varies elsewhere.
inline unsigned patternSample(std::size_t x, std::size_t y, std::size_t c, unsigned bits)
{
    const unsigned v = unsigned(x * 29 + y * 71 + c * 113 + 7);
    return bits == 8 ? v & 0xFF : (v * 2654435761u >> 7) & 0xFFFF;
}

inline unsigned patternAlpha(std::size_t x, std::size_t y, unsigned bits)
{
    const unsigned full = bits == 8 ? 0xFF : 0xFFFF;
    if (x == 0)
        return 0;
    if (x == 1)
        return full;
    return bits == 8 ? unsigned(x * 53 + y * 31) & 0xFF : unsigned(x * 13907 + y * 7919) & 0xFFFF;
}

struct PatternLayout {
    std::size_t colors;
    unsigned bits;
    ImageAlphaInfo alpha;
    std::uint32_t order; // kImageBitmapByteOrder...
};

// One picture of the pattern in `layout`: the samples in component order, alpha where the
// layout puts it (premultiplied where it says so), padding 255, then the byte order applied.
inline Ref<PlatformImage> patternImage(const PatternLayout& layout, Ref<PlatformColorSpace> space)
{
    const bool extra = layout.alpha != kImageAlphaNone;
    const bool first = layout.alpha == kImageAlphaFirst || layout.alpha == kImageAlphaPremultipliedFirst
        || layout.alpha == kImageAlphaNoneSkipFirst;
    const bool padding = layout.alpha == kImageAlphaNoneSkipFirst || layout.alpha == kImageAlphaNoneSkipLast;
    const bool premultiplied = layout.alpha == kImageAlphaPremultipliedFirst || layout.alpha == kImageAlphaPremultipliedLast;
    const std::size_t components = layout.colors + (extra ? 1 : 0);
    const std::size_t sampleBytes = layout.bits / 8;
    // Rows with a tail, 32-bit aligned as Qt reads the pictures it wraps.
    const std::size_t rowBytes = (kBitmap8Width * components * sampleBytes + 3) / 4 * 4 + 4;
    const unsigned full = layout.bits == 8 ? 0xFF : 0xFFFF;
    std::vector<std::uint8_t> bytes(rowBytes * kBitmap8Height, 0xA5);
    for (std::size_t y = 0; y < kBitmap8Height; ++y) {
        for (std::size_t x = 0; x < kBitmap8Width; ++x) {
            std::vector<unsigned> samples;
            const unsigned a = padding ? full : patternAlpha(x, y, layout.bits);
            for (std::size_t c = 0; c < layout.colors; ++c) {
                unsigned v = patternSample(x, y, c, layout.bits);
                if (premultiplied)
                    v = unsigned((std::uint64_t(v) * a + full / 2) / full);
                samples.push_back(v);
            }
            if (extra)
                samples.insert(first ? samples.begin() : samples.end(), a);
            if (layout.order == kImageBitmapByteOrder32Little && layout.bits == 8)
                samples = std::vector<unsigned>(samples.rbegin(), samples.rend());
            std::uint8_t* p = bytes.data() + y * rowBytes + x * components * sampleBytes;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (sampleBytes == 1) {
                    p[i] = std::uint8_t(samples[i]);
                } else if (layout.order == kImageBitmapByteOrder16Little) {
                    p[2 * i] = std::uint8_t(samples[i]);
                    p[2 * i + 1] = std::uint8_t(samples[i] >> 8);
                } else {
                    p[2 * i] = std::uint8_t(samples[i] >> 8);
                    p[2 * i + 1] = std::uint8_t(samples[i]);
                }
            }
        }
    }
    return PlatformImage::create(kBitmap8Width, kBitmap8Height, layout.bits, layout.bits * components, rowBytes,
        std::uint32_t(layout.alpha) | layout.order, std::move(space), std::move(bytes));
}

inline std::vector<Bitmap8Case> bitmap8Cases()
{
    const auto rgb = [] { return PlatformColorSpace::createDeviceRGB(); };
    const auto grey = [] { return PlatformColorSpace::createDeviceGray(); };
    const auto wide = [] { return PlatformColorSpace::createWithICCProfile(wideRGBProfile()); };
    const auto taggedGrey = [] { return PlatformColorSpace::createWithICCProfile(greyProfile()); };
    const auto cmyk = [] { return PlatformColorSpace::createDeviceCMYK(); };
    const auto lab = [] { return PlatformColorSpace::createLab(); };
    constexpr std::uint32_t little32 = kImageBitmapByteOrder32Little, little16 = kImageBitmapByteOrder16Little;
    constexpr std::uint32_t big16 = kImageBitmapByteOrder16Big, plain = kImageBitmapByteOrderDefault;
    std::vector<Bitmap8Case> cases;
    const auto add = [&cases](std::string name, const PatternLayout& layout, Ref<PlatformColorSpace> space) {
        cases.push_back({std::move(name), patternImage(layout, std::move(space))});
    };
    add("rgb8", {3, 8, kImageAlphaNone, plain}, rgb());
    add("rgbx8", {3, 8, kImageAlphaNoneSkipLast, plain}, rgb());
    add("xrgb8", {3, 8, kImageAlphaNoneSkipFirst, plain}, rgb());
    add("bgrx8", {3, 8, kImageAlphaNoneSkipFirst, little32}, rgb());
    add("rgba8", {3, 8, kImageAlphaLast, plain}, rgb());
    add("argb8", {3, 8, kImageAlphaFirst, plain}, rgb());
    add("bgra8", {3, 8, kImageAlphaFirst, little32}, rgb());
    add("rgba8-premultiplied", {3, 8, kImageAlphaPremultipliedLast, plain}, rgb());
    add("bgra8-premultiplied", {3, 8, kImageAlphaPremultipliedFirst, little32}, rgb());
    add("grey8", {1, 8, kImageAlphaNone, plain}, grey());
    add("greya8", {1, 8, kImageAlphaLast, plain}, grey());
    add("agrey8-premultiplied", {1, 8, kImageAlphaPremultipliedFirst, plain}, grey());
    add("rgb16-big", {3, 16, kImageAlphaNone, big16}, rgb());
    add("rgb16-default", {3, 16, kImageAlphaNone, plain}, rgb());
    add("rgba16-little", {3, 16, kImageAlphaLast, little16}, rgb());
    add("rgba16-premultiplied-little", {3, 16, kImageAlphaPremultipliedLast, little16}, rgb());
    add("rgbx16-little", {3, 16, kImageAlphaNoneSkipLast, little16}, rgb());
    add("grey16-little", {1, 16, kImageAlphaNone, little16}, grey());
    add("greya16-big", {1, 16, kImageAlphaLast, big16}, grey());
    add("tagged-rgb8", {3, 8, kImageAlphaNone, plain}, wide());
    add("tagged-bgrx8", {3, 8, kImageAlphaNoneSkipFirst, little32}, wide());
    add("tagged-rgba8", {3, 8, kImageAlphaLast, plain}, wide());
    add("tagged-bgra8-premultiplied", {3, 8, kImageAlphaPremultipliedFirst, little32}, wide());
    add("tagged-rgb16-big", {3, 16, kImageAlphaNone, big16}, wide());
    add("tagged-rgba16-little", {3, 16, kImageAlphaLast, little16}, wide());
    add("tagged-grey8", {1, 8, kImageAlphaNone, plain}, taggedGrey());
    add("tagged-greya8", {1, 8, kImageAlphaLast, plain}, taggedGrey());
    add("tagged-grey16-little", {1, 16, kImageAlphaNone, little16}, taggedGrey());
    add("cmyk8", {4, 8, kImageAlphaNone, plain}, cmyk());
    add("cmyka8", {4, 8, kImageAlphaLast, plain}, cmyk());
    add("cmyk16-big", {4, 16, kImageAlphaNone, big16}, cmyk());
    add("lab8", {3, 8, kImageAlphaNone, plain}, lab());
    add("lab16-little", {3, 16, kImageAlphaNone, little16}, lab());
    return cases;
}

} // namespace vistel::test
