// Fuzzes the reading of the decode journal the catalogue finds beside its file at start: any
// bytes (a journal damaged by a full disk, or written by someone else) give only records whose
// paths fit a slot, never more records than slots, and never a read past the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Catalogue/DecodeJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vistel::DecodeJournal;
    const std::vector<DecodeJournal::Record> records =
        DecodeJournal::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (records.size() > DecodeJournal::MaximumSlots)
        std::abort();
    for (const DecodeJournal::Record& record : records)
        if (record.path.empty() || record.path.size() > DecodeJournal::MaximumPathBytes)
            std::abort();
    return 0;
}
