// Fuzzes the import of the desktop's GTK bookmarks file into the places list: any bytes give a
// list of places, each with a caption and an absolute path without NUL bytes, that the
// preferences can store (the list is an XML property list there) and read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Preferences/ZovPlacesReader.h"
#include "Platform/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vistel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Value places = ZovPlacesReader::placesFromBookmarks(input);
    if (!places.isArray())
        std::abort();
    for (std::size_t index = 0; index < places.size(); ++index) {
        const Value& place = places.at(index);
        const Value& name = place.get("Name");
        const Value& path = place.get("PlacePath");
        if (!name.isString() || !path.isString() || path.toString().empty() || path.toString().front() != '/')
            std::abort();
        // A path is handed to the system as a C string: no NUL byte may hide in it.
        if (path.toString().find('\0') != std::string::npos)
            std::abort();
    }
    const std::optional<std::string> stored = places.toXmlPropertyList();
    if (!stored)
        std::abort();
    const std::optional<Value> reread = Value::fromXmlPropertyList(*stored);
    if (!reread || reread->toXmlPropertyList() != stored)
        std::abort();
    return 0;
}
