// Fuzzes the reading of the record of the user's data a salvage finds beside a damaged catalogue:
// any bytes (a record damaged with its catalogue, or written by someone else) read without a read
// past the input, and what they read as, written again as a snapshot, reads back the same and
// whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Catalogue/UserDataRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vistel::UserDataRecord;
    const UserDataRecord::Contents contents = UserDataRecord::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (contents.unreadBytes > size)
        std::abort();
    UserDataRecord::Entries again;
    again.header(contents.storeUUID, true, 0);
    for (const auto& [id, category] : contents.categories)
        again.category(id, category);
    for (const auto& [key, item] : contents.items)
        again.put(key, item);
    const UserDataRecord::Contents read = UserDataRecord::read(again.bytes());
    if (!read.whole() || read.categories != contents.categories || read.items.size() != contents.items.size())
        std::abort();
    for (const auto& [key, item] : contents.items) {
        const UserDataRecord::Item& back = read.items.at(key);
        if (back.fields != item.fields || back.keywords != item.keywords || back.categories != item.categories
            || back.kind != item.kind || back.row != item.row)
            std::abort();
    }
    return 0;
}
