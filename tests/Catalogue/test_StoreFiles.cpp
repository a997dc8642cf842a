// A store file is removed, or kept aside when damaged, with the files beside it that go with it
// in each case, as the table of side files says of each, and with no other.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Catalogue/StoreFiles.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// What the file at `path` holds.
std::string heldBy(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A store file beside which lies one side file, each holding its own name.
void plantStoreWith(const std::string& path, const char* suffix)
{
    std::ofstream(path) << "store";
    std::ofstream(path + suffix) << suffix;
}

// Every side file in the table, alone beside a store: removing the store removes it when its
// entry says so and leaves it otherwise; keeping a damaged store aside takes it along when its
// entry says so (the store's new name plus the suffix, holding what it held) and leaves it in
// place otherwise.
TEST(StoreFilesTest, EachSideFileGoesWithTheStoreAsItsEntrySays)
{
    for (const store::sideFile::Entry& side : store::sideFile::All) {
        SCOPED_TRACE(side.suffix);
        test::TemporaryFolder folder("vistel-store-files");
        const std::string path = folder / "catalogue.db";

        plantStoreWith(path, side.suffix);
        EXPECT_TRUE(removeStoreFiles(path));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::exists(path + side.suffix), !side.removedWithStore);

        plantStoreWith(path, side.suffix);
        std::string why;
        const std::string aside = keepDamagedStoreAside(path, why);
        ASSERT_FALSE(aside.empty()) << why;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(heldBy(aside), "store");
        const bool moves = side.aside != store::sideFile::Aside::Stays;
        EXPECT_EQ(std::filesystem::exists(aside + side.suffix), moves);
        EXPECT_EQ(heldBy((moves ? aside : path) + side.suffix), side.suffix);
    }
}

// A name aside whose side files that move with a store are already there is taken: the next
// damaged store goes to the next name rather than mixing its log with another store's.
TEST(StoreFilesTest, ANameAsideIsTakenByAnySideFileThatMovesThere)
{
    for (const store::sideFile::Entry& side : store::sideFile::All) {
        if (side.aside == store::sideFile::Aside::Stays)
            continue;
        SCOPED_TRACE(side.suffix);
        test::TemporaryFolder folder("vistel-store-files");
        const std::string path = folder / "catalogue.db";
        std::ofstream(path + store::sideFile::Damaged + side.suffix) << "another store's";
        plantStoreWith(path, side.suffix);
        std::string why;
        EXPECT_EQ(keepDamagedStoreAside(path, why), path + store::sideFile::Damaged + " 2") << why;
    }
}

} // namespace
