// The background walk over a shown list: a list whose pictures nearly all have their stored
// thumbnails is walked a bounded slice per tick, also when it is given again, and the few
// without one are still reached.

#include <gtest/gtest.h>

#include "Catalogue/BackgroundThumbnails.h"
#include "CatalogueTestSupport.h"
#include "TestSupport.h"

namespace vistel::test {
namespace {

class BackgroundThumbnailsTest : public CatalogueTest { };

TEST_F(BackgroundThumbnailsTest, ATickConsidersABoundedSliceAndEveryPictureWithoutAStoredThumbnailIsReached)
{
    openCatalogueForUpdates();
    ASSERT_TRUE(BackgroundThumbnails::isWanted());
    Ref<FileSystemItemMO> root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    const std::size_t count = scaled<std::size_t>(5000, 50000);
    // Fewer than a request window, so that none waits for an answer: at the start, the middle
    // and the end of the list.
    const std::set<std::size_t> missing {0, count / 2, count - 1};
    BackgroundThumbnails::Items items;
    for (std::size_t i = 0; i < count; ++i) {
        Ref<FileSystemItemMO> item = database_->createChildOf(root.get(), "p" + std::to_string(i) + ".jpg", MediaDatabase::EntityFile);
        item->setValid(true);
        item->setDecodable(true);
        item->setRefreshStatus(0);
        if (!missing.count(i))
            item->setThumbnailLargeData(Value::Bytes {0xFF, 0xD8});
        items.push_back(item);
    }
    ASSERT_LT(missing.size(), BackgroundThumbnails::window());

    BackgroundThumbnails background;
    background.setItems(items);
    background.tick();
    EXPECT_GT(background.consideredCount(), 0u);
    EXPECT_LE(background.consideredCount(), BackgroundThumbnails::ConsideredPerTick);

    // Successive ticks walk on from where the last one stopped, each within the bound.
    std::size_t ticks = 1;
    while (background.consideredCount() < count && ticks < count) {
        const std::size_t before = background.consideredCount();
        background.tick();
        ++ticks;
        ASSERT_GT(background.consideredCount(), before);
        ASSERT_LE(background.consideredCount() - before, BackgroundThumbnails::ConsideredPerTick);
    }
    EXPECT_EQ(background.consideredCount(), count);
    EXPECT_EQ(background.askedCount(), missing.size());
    for (std::size_t i : missing)
        EXPECT_TRUE(items[i]->refreshStatus() & FileSystemItemMO::RefreshHighQualityQueued) << i;
    EXPECT_FALSE(items[1]->refreshStatus() & FileSystemItemMO::RefreshHighQualityQueued);

    // The list given again (a listing goes on): what was considered is skipped, a bounded
    // number of items per tick, until the end.
    background.setItems(items);
    ticks = 0;
    while (background.walkedCount() < count && ticks < count) {
        const std::size_t before = background.walkedCount();
        background.tick();
        ++ticks;
        ASSERT_GT(background.walkedCount(), before);
        ASSERT_LE(background.walkedCount() - before, BackgroundThumbnails::LookedAtPerTick);
    }
    EXPECT_EQ(background.walkedCount(), count);
    EXPECT_EQ(ticks, (count + BackgroundThumbnails::LookedAtPerTick - 1) / BackgroundThumbnails::LookedAtPerTick);
    EXPECT_EQ(background.askedCount(), missing.size()) << "nothing is asked twice";
    background.stop();
}

} // namespace
} // namespace vistel::test
