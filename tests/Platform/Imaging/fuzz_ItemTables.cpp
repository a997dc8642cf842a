// A HEIF's item tables are read from files of any origin: any bytes give a primary item, the
// references and the property associations read within them; associations written anew are
// the very bytes they were read from, up to where their items end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Imaging/ItemTables.h"

using namespace vistel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> payload(data, size);
    if (readPrimaryItem(payload) && size < 6)
        __builtin_trap();
    const ItemReferences references = readItemReferences(payload);
    std::size_t items = 0;
    for (const ItemReference& reference : references.references)
        items += 1 + reference.to.size();
    if (items > size / 2)
        __builtin_trap();
    if (const auto associations = readPropertyAssociations(payload)) {
        const std::vector<std::uint8_t> written = writePropertyAssociations(*associations);
        if (written.size() > size || !std::equal(written.begin(), written.end(), payload.begin())
            || associations->exact != (written.size() == size))
            __builtin_trap();
    }
    return 0;
}
