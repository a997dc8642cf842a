// Fuzzes the picture-frame device list as a user's copy may hold it: any bytes are read or
// refused without crashing; what is read keeps no diagonal or pixel size outside 1...65535; and
// every question the set-up dialogs ask of it (the diagonals, their resolutions, a typed
// diagonal matched to resolutions, the default size, the device types) is answered.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Frames/XMLDocumentDL.h"
#include "Platform/Log.h"

namespace {

void requireFrameDimension(const std::optional<std::string>& text, bool zeroAllowed)
{
    if (!text)
        return;
    const std::optional<double> value = vistel::leadingNumber(*text);
    if (!value || !(vistel::isFrameDimension(*value) || (zeroAllowed && *value == 0)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const vistel::ScopedLogCapture quiet; // refusals are logged; not wanted on the console
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vistel::XMLDocumentDL list;
    if (list.ReadXMLData(input, "fuzz") != vistel::XMLResult::Done)
        return 0;

    auto entries = list.getDeviceResolutionEnumerator();
    while (entries) {
        const vistel::Ref<vistel::XMLNode> node = entries->nextObject();
        if (!node)
            break;
        const auto* entry = dynamic_cast<const vistel::XMLDeviceResolution*>(node.get());
        if (!entry)
            std::abort();
        requireFrameDimension(entry->minDeviceSize(), false);
        requireFrameDimension(entry->maxDeviceSize(), true);
        requireFrameDimension(entry->getParameterByName("width"), false);
        requireFrameDimension(entry->getParameterByName("height"), false);
    }
    auto profiles = list.getDeviceProfileEnumerator();
    while (profiles) {
        const vistel::Ref<vistel::XMLNode> node = profiles->nextObject();
        if (!node)
            break;
        const auto* profile = dynamic_cast<const vistel::XMLDeviceProfile*>(node.get());
        if (!profile || profile->width() > 65535 || profile->height() > 65535)
            std::abort();
        (void)profile->getDeviceMode();
    }

    const auto sizes = list.getDeviceSizesArray();
    if (!sizes)
        std::abort();
    for (const std::string& key : *sizes) {
        (void)list.getResolutionsForSize(key);
        (void)list.matchResolutionsForSize(key);
    }
    // Typed diagonals, the hostile ones included.
    for (const char* diagonal : {"", "0", "7.5", "-1", "1e300", "-1e300", "nan", "inf", "65536"})
        (void)list.matchResolutionsForSize(diagonal);
    if (const auto fallback = list.defaultFrameSize())
        (void)list.matchResolutionsForSize(*fallback);
    (void)list.isDeviceDPF("d1", "v1");
    return 0;
}
