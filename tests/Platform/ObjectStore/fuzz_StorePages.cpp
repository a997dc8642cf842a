// Fuzzes the reading of a damaged store file page by page, as a salvage reads it: any bytes, as
// one page, give only cells that lie within it and records whose fields lie within their cell;
// as a store file, they are salvaged (or refused) without reading past a page or looping, into a
// store that then opens as any other.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzScratch.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/ObjectStore/StorePages.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "StoreTestModel.h"

namespace {

using namespace vistel;
using namespace vistel::store;

const std::string& folder()
{
    static const std::string path = test::makeFuzzScratchFolder("fuzz_StorePages");
    return path;
}

void readAsPage(std::string_view input, bool firstPage)
{
    BTreePage page;
    if (!readBTreePage(input, firstPage, input.size(), page))
        return;
    std::vector<RecordField> fields;
    std::size_t columns = 0;
    for (const PageCell& cell : page.cells) {
        if (cell.local.data() < input.data() || cell.local.data() + cell.local.size() > input.data() + input.size()
            || cell.local.size() > cell.payloadSize || (cell.overflow == 0) != (cell.local.size() == cell.payloadSize))
            std::abort();
        if (readRecord(cell.local, cell.payloadSize, fields, columns) && fields.size() > columns)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    readAsPage(input, false);
    readAsPage(input, true);

    const std::string damaged = folder() + "/damaged", salvaged = folder() + "/salvaged";
    for (const char* suffix : {"", "-wal", "-shm", ".ended"})
        ::unlink((salvaged + suffix).c_str());
    {
        std::ofstream file(damaged, std::ios::binary | std::ios::trunc);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    SalvageReport report;
    const Ref<ObjectModel> model = test::makeStoreTestModel();
    if (salvageStore(model, damaged, salvaged, report, nullptr, {{{"Node", "parent"}}, {"Label"}})) {
        if (!report.readable || !PersistentStoreCoordinator::create(model)->addSQLiteStore(salvaged))
            std::abort();
    }
    return 0;
}
