// Fuzzes the reading and rewriting of the desktop's mimeapps.list (which program is offered and
// started when a camera is connected): any text is read without crashing, and what is written
// back reads as what was chosen, whatever else the file holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Common/Volumes/ImageCapturePreferences.h"

namespace {

using vistel::ImageCapturePreferences;
using vistel::Ref;

// The choices written into `text` read back the same.
void requireRoundTrip(const ImageCapturePreferences& written)
{
    const Ref<ImageCapturePreferences> read = ImageCapturePreferences::withText(written.text());
    if (read->offeredApplications() != written.offeredApplications()
        || read->defaultApplication() != written.defaultApplication())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::withText(input);
    requireRoundTrip(*preferences);
    preferences->setVistelADefault(true);
    if (!preferences->isVistelADefault())
        std::abort();
    requireRoundTrip(*preferences);
    preferences->setVistelADefault(false);
    if (preferences->isVistelADefault() || preferences->isVistelPresent())
        std::abort(); // off: the desktop does not name it at all
    requireRoundTrip(*preferences);
    return 0;
}
