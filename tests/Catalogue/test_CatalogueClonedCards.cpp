// Two cards cloned from one another (the same file system UUID, label and serial number, the
// same size) in the machine at once, seen by the catalogue: both are listed, each its own item,
// and each keeps it across mounts. The cards are tmpfs mounts described as USB sticks
// (TestVolumes.h).

#include <gtest/gtest.h>

#include <algorithm>

#include "CatalogueTestSupport.h"
#include "TestVolumes.h"

namespace vistel::test {
namespace {

const bool privateMedia = usePrivateMediaFolder();
const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

class CatalogueClonedCardsTest : public CatalogueTest {
protected:
    bool listed(const Ref<FileSystemVolumeMO>& volume)
    {
        const auto& volumes = database_->volumes();
        return std::find(volumes.begin(), volumes.end(), Ref<FileSystemItemMO>(volume)) != volumes.end();
    }
};

TEST_F(CatalogueClonedCardsTest, ClonedCardsAreListedEachAsItsOwnVolume)
{
    openCatalogue();
    database_->volumes();
    TestVolumes cards;
    const Ref<FileSystemVolumeMO> card = cards.mount("CARD");
    if (!card)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    const Ref<FileSystemVolumeMO> clone = cards.mount("CARD1", TestVolumes::Kind::Stick, {}, false, "CARD");
    ASSERT_TRUE(clone) << "the clone was never listed";
    EXPECT_NE(clone, card);
    EXPECT_NE(clone->uuid(), card->uuid());
    EXPECT_EQ(card->fullPath(), cards.mountPoint("CARD"));
    EXPECT_EQ(clone->fullPath(), cards.mountPoint("CARD1"));
    EXPECT_EQ(database_->volumeItemForPath(cards.mountPoint("CARD1") + "/DCIM"), clone);
    EXPECT_EQ(database_->volumeItemForPath(cards.mountPoint("CARD") + "/DCIM"), card);
    EXPECT_TRUE(listed(card));
    EXPECT_TRUE(listed(clone));

    // The clone goes and comes back: the card stays as it was, the clone gets its own item again.
    ASSERT_TRUE(cards.unmount("CARD1"));
    EXPECT_TRUE(listed(card));
    EXPECT_FALSE(listed(clone));
    EXPECT_EQ(cards.mount("CARD1", TestVolumes::Kind::Stick, {}, false, "CARD"), clone);
    EXPECT_TRUE(listed(card));
    EXPECT_TRUE(listed(clone));
}

} // namespace
} // namespace vistel::test
