/*
 * Colour-space objects that pair a colour model (grey, RGB, CMYK or Lab) with, optionally, an ICC
 * profile's bytes and its description. The device variants carry no profile. createWithICCProfile
 * opens the given bytes with lcms2 through colormanagement::openProfile, takes the model from the
 * profile's colour-space signature and the name from its description tag, and keeps the bytes as
 * given. createSRGB serialises lcms2's built-in sRGB profile and goes the same way, while
 * genericCMYKProfile samples a CMYK input profile once per process and hands out its bytes.
 */
#include "Platform/Imaging/PlatformColorSpace.h"


#include "Platform/Imaging/ColorManagement.h"

namespace vistel {

namespace {

// The profile's description, its one tag read here (within the profile's memory bound).
std::string describe(cmsHPROFILE profile)
{
    // A profile with no description tag gets an empty name.
    const auto* text = static_cast<const cmsMLU*>(cmsReadTag(profile, cmsSigProfileDescriptionTag));
    if (!text)
        return {};
    // The zeroed 256-byte buffer bounds the name: lcms2 cuts a longer description to fit and ends
    // it with a zero, and a result of 0 means it gave no text.
    char buffer[256] = {};
    const cmsUInt32Number n = cmsMLUgetASCII(text, "en", "US", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer) : std::string();
}

std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile)
{
    // Asked first with no buffer, lcms2 reports the size the profile needs; the second call fills
    // a vector of that size. Any failure gives an empty vector.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    // Trimmed to the size the second call reports.
    bytes.resize(size);
    return bytes;
}

// Press-neutral CMYK: ink is subtractive on an sRGB paper white, R = (1 - C)(1 - K) and so on,
// sampled into a 9-point CLUT from CMYK to Lab. It is an input profile (A2B0 only): the
// program reads CMYK pictures but never separates into CMYK.
std::vector<std::uint8_t> buildGenericCMYKProfile()
{
    // sRGB doubles to Lab doubles: the sampler below hands each grid node's RGB to this transform
    // through its cargo pointer.
    colormanagement::ProfileHandle srgb(cmsCreate_sRGBProfile());
    colormanagement::ProfileHandle lab(cmsCreateLab4Profile(nullptr));
    colormanagement::TransformHandle toLab(
        cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!toLab)
        return {};

    colormanagement::ProfileHandle profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigInputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);

    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points on each of the four inputs: 9^4 = 6561 nodes, each holding three 16-bit Lab
    // outputs.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        // For example C = 1 and M = Y = K = 0 give RGB (0, 1, 1), sRGB cyan; K = 0.5 with no other
        // ink gives (0.5, 0.5, 0.5).
        double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
        cmsCIELab value;
        cmsDoTransform(cargo, rgb, &value, 1);
        cmsFloat2LabEncoded(out, &value);
        return 1;
    };
    // Calls the sampler for every node in turn; flags 0 let it write each node's output.
    cmsStageSampleCLut16bit(clut, sampler, toLab.get(), 0);
    // lutAtoBType wants curves on both sides of the CLUT: identity ones.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The tag holds its own copy of the pipeline, so the pipeline is freed once written.
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);

    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Generic CMYK");
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    // The media white point is D50, the white of the Lab connection space.
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // Empty if saving fails, and genericCMYKProfile then keeps that empty vector.
    return saveProfile(profile.get());
}

} // namespace

PlatformColorSpace::PlatformColorSpace(Model model, std::vector<std::uint8_t> profile, std::string name)
    : model_(model), profile_(std::move(profile)), profileName_(std::move(name))
{
}

Ref<PlatformColorSpace> PlatformColorSpace::createDeviceGray()
{
    // Device spaces have no profile bytes and an empty name.
    return Ref<PlatformColorSpace>::adopt(new PlatformColorSpace(Model::Monochrome, {}, {}));
}

Ref<PlatformColorSpace> PlatformColorSpace::createDeviceRGB()
{
    return Ref<PlatformColorSpace>::adopt(new PlatformColorSpace(Model::RGB, {}, {}));
}

Ref<PlatformColorSpace> PlatformColorSpace::createDeviceCMYK()
{
    return Ref<PlatformColorSpace>::adopt(new PlatformColorSpace(Model::CMYK, {}, {}));
}

Ref<PlatformColorSpace> PlatformColorSpace::createLab()
{
    return Ref<PlatformColorSpace>::adopt(new PlatformColorSpace(Model::Lab, {}, {}));
}

Ref<PlatformColorSpace> PlatformColorSpace::createSRGB()
{
    colormanagement::ProfileHandle srgb(cmsCreate_sRGBProfile());
    // Unlike createDeviceRGB, the result carries profile bytes and the profile's description as
    // its name.
    return createWithICCProfile(saveProfile(srgb.get()));
}

Ref<PlatformColorSpace> PlatformColorSpace::createWithICCProfile(std::vector<std::uint8_t> profile)
{
    // In a bounded context of its own, and not at all above MaximumProfileBytes (ColorManagement.h).
    colormanagement::ProfileHandle handle = colormanagement::openProfile(profile.data(), profile.size());
    if (!handle)
        return nullptr;
    Model model;
    // Any other colour-space signature gives null, as does a profile that fails to open.
    switch (cmsGetColorSpace(handle.get())) {
    case cmsSigGrayData: model = Model::Monochrome; break;
    case cmsSigRgbData: model = Model::RGB; break;
    case cmsSigCmykData: model = Model::CMYK; break;
    case cmsSigLabData: model = Model::Lab; break;
    default: return nullptr;
    }
    std::string name = describe(handle.get());
    return Ref<PlatformColorSpace>::adopt(new PlatformColorSpace(model, std::move(profile), std::move(name)));
}

std::size_t PlatformColorSpace::numberOfComponents() const noexcept
{
    // RGB and Lab fall through to 3.
    switch (model_) {
    case Model::Monochrome: return 1;
    case Model::CMYK: return 4;
    case Model::RGB:
    case Model::Lab: break;
    }
    return 3;
}

std::uint32_t PlatformColorSpace::fourCharModel() const noexcept
{
    // Each value packs four ASCII characters, the first in the highest byte, as the trailing
    // comments spell them.
    switch (model_) {
    case Model::Monochrome: return 0x47524559; // "GREY"
    case Model::CMYK: return 0x434D594B;       // "CMYK"
    case Model::Lab: return 0x204C6162;        // " Lab"
    case Model::RGB: break;
    }
    return 0x20524742; // " RGB"
}

const char* PlatformColorSpace::colorModelName() const noexcept
{
    switch (model_) {
    case Model::Monochrome: return "Gray";
    case Model::CMYK: return "CMYK";
    case Model::Lab: return "Lab";
    case Model::RGB: break;
    }
    return "RGB";
}

const std::vector<std::uint8_t>& PlatformColorSpace::genericCMYKProfile()
{
    // Built on the first call only, under the language's rule for function-local statics; later
    // calls, from any thread, get the same vector.
    static const std::vector<std::uint8_t> profile = buildGenericCMYKProfile();
    return profile;
}


} // namespace vistel
