// Readying a store for opening sweeps what lies beside it as the table of side files says of
// each: a file at a swept name that is not the store's own and holds nothing of it goes; the
// other names are left to their owners.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/ObjectStore/StoreFileGuard.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// Every side file in the table, planted as a second name of an empty file of the user's beside a
// closed store: readying the store removes that name when its entry sweeps it, and leaves it
// otherwise; the user's file is never touched.
TEST(StoreSideFilesTest, ASecondNameHoldingNothingIsSweptWhereTheEntrySays)
{
    for (const store::sideFile::Entry& side : store::sideFile::All) {
        SCOPED_TRACE(side.suffix);
        test::TemporaryFolder folder("vistel-side-files");
        const std::string path = folder / "store.db", users = folder / "notes";
        std::ofstream(path).flush();
        std::ofstream(users).flush();
        ASSERT_EQ(::link(users.c_str(), (path + side.suffix).c_str()), 0);
        store::keepPrivate(path);
        EXPECT_EQ(std::filesystem::exists(path + side.suffix), side.sweep == store::sideFile::Sweep::Never);
        EXPECT_TRUE(std::filesystem::exists(users));
    }
}

} // namespace
