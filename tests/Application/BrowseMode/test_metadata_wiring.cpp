// A metadata provider fed the browse window's selection: a rating and a category set through it
// reach the catalogue item, the grid redraws that cell with the marks, and both are still there
// when the catalogue is opened again.

#include <gtest/gtest.h>

#include <QTest>

#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/ItemsPanel.h"
#include "Application/BrowseMode/ThumbnailDecorations.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/MainWindow.h"
#include "BrowseTestSupport.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "ItemsTestSupport.h"
#include "Metadata/MetadataProvider.h"
#include "Platform/UserDefaults.h"

namespace vistel::test {
namespace {

// Evaluated once when the test binary starts. SetUp asserts it, so every test here stops at setup
// unless private shell folders are in use.
const bool privateFolders = usePrivateShellFolders();

// Pixels of `rect` that differ between two shots.
int changedPixels(const QImage& before, const QImage& after, const QRectF& rect)
{
    // Only interior pixels are compared: x and y start one past left and top and stop before right
    // and bottom. For example, a rect from x=10 with width 10 gives right 20 and checks columns 11
    // to 19, nine in all.
    int count = 0;
    for (int x = int(rect.left()) + 1; x < int(rect.right()); ++x)
        for (int y = int(rect.top()) + 1; y < int(rect.bottom()); ++y)
            count += before.pixelColor(x, y).rgb() != after.pixelColor(x, y).rgb();
    return count;
}

class MetadataWiringTest : public ItemsCatalogueTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        ItemsCatalogueTest::SetUp();
        // The rating and category overlays are switched on, and thumbnails are made the default
        // items mode, before the window opens. TearDown removes the mode key.
        for (const char* key : {"ThumbnailInfo.Overlays.Rating", "ThumbnailInfo.Overlays.Category"})
            UserDefaults::standard().setObject(Value(true), key);
        UserDefaults::standard().setObject(Value(std::string(ItemsPanelThumbnailsMode)), "ItemsView.DefaultMode");
    }
    void TearDown() override
    {
        // The window is closed before the base class tears the catalogue down.
        closeBrowseWindow(window_);
        UserDefaults::standard().removeObjectForKey("ItemsView.DefaultMode");
        ItemsCatalogueTest::TearDown();
    }
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MetadataWiringTest, RatingAndCategorySetThroughTheProviderRedrawTheCellAndSurviveARestart)
{
    Ref<FileSystemItemMO> pictures = folder(root_, "pictures", {"harbour.jpg"});
    const std::string path = pictures->fullPath() + "/harbour.jpg";
    // The folder and its picture are saved so the browse window's catalogue finds them.
    ASSERT_TRUE(database_->managedObjectContext()->save());

    BrowsingModeController* mode = openBrowseWindow(window_);
    ASSERT_TRUE(mode);
    BrowsingSelection* selection = mode->browsingSelection();
    ASSERT_TRUE(waitForStartLocation(*mode));
    selection->setSelectedFolders({pictures});
    ItemsPanel* panel = mode->itemsPanel();
    ASSERT_TRUE(panel);
    panel->setMode(ItemsPanelThumbnailsMode);
    auto* control = dynamic_cast<ThumbnailsViewControl*>(panel->currentViewControl());
    ASSERT_TRUE(control);
    ThumbnailsView* grid = control->thumbnailsView();
    auto showsThePicture = [&] {
        const ItemList shown = selection->foldersObjects();
        // Requires exactly harbour.jpg among the shown objects, one grid item, and a grid wider
        // than 100 pixels, meaning it has been laid out.
        return shown.size() == 1 && shown.front()->name() == "harbour.jpg" && grid->itemsCount() == 1
            && grid->width() > 100;
    };
    ASSERT_TRUE(spinUntil(showsThePicture, 10000));
    EXPECT_TRUE(grid->showRating());
    EXPECT_TRUE(grid->showCategory());

    // The folder's listing and the selection's next tick come first.
    spinUntil([&] { return pictures->refreshStatus() == 0 && !pictures->childrenRefreshStatusWithMask(kMaskAll); }, 10000);
    // The marks are placed on the picture's thumbnail, which replaces the file's icon (another
    // shape) once it is made.
    Ref<FileSystemItemMO> picture = pictures->childWithName("harbour.jpg");
    ASSERT_TRUE(picture);
    // The thumbnail must be cached and no refresh pending; the 1200 spin then gives the grid time
    // to draw the thumbnail in place of the icon.
    ASSERT_TRUE(spinUntil([&] { return picture->hasCachedThumbnailImage() && !picture->hasPendingRefreshStatusRequests(); }, 20000));
    spinEvents(1200);

    // The user clicks the picture.
    const QRectF cell = grid->itemRectForIndex(0);
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.center().toPoint());
    ASSERT_TRUE(spinUntil([&] { return selection->selectedItems().size() == 1; }, 5000));
    // The fast-update wait is not asserted. After a further spin, the assertions below check the
    // state directly instead.
    spinUntil([&] { return grid->isDoneItemsFastUpdating(); }, 3000);
    spinEvents(700);
    ASSERT_TRUE(showsThePicture());
    ASSERT_EQ(selection->selectedItems().size(), 1u);
    ASSERT_EQ(selection->selectedItems().front()->fullPath(), path);
    // The "before" shot is taken once the click has settled, so differences found later come from
    // the rating and category marks.
    const QImage before = grid->grab().toImage();

    // A provider fed the selection's selected items sets the rating and a category.
    auto provider = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    provider->updateWithItems(selection->selectedItems());
    Ref<MetadataValue> rating;
    // Looks up "Rating" among the General category's values; if several matched, the last would be
    // kept.
    if (auto general = provider->categoryItems("General"))
        for (const auto& value : general->children())
            if (value->key() == "Rating")
                rating = value;
    ASSERT_TRUE(rating);
    // The rating is set to 4 through the provider's value column; after reopening it is read back
    // as the string "4".
    provider->setObjectValue(Value(4), MetadataProvider::ColumnValue, rating.get());
    Ref<FileSystemItemMOCategory> places = FileSystemItemMOCategory::rootCategory()->childWithName("Places");
    ASSERT_TRUE(places);
    // Applying Places through the provider must leave its state for that category set.
    provider->applyCategory(places.get());
    EXPECT_TRUE(provider->stateForCategory(places.get()));

    // The cell is drawn again with four stars and the category mark.
    const QRectF stars = RartingThumbnailDecoration().drawRectFromItemRect(grid->itemRectForIndex(0));
    const QRectF mark = CategoriesThumbnailDecoration().drawRectFromItemRect(grid->itemRectForIndex(0));
    // The stars rect holds five squares side by side, each a fifth of its width. For example, a
    // width of 60 gives side 12, and star n starts at stars.x() + 12n.
    const double side = stars.width() / 5;
    QImage after;
    // The grid is grabbed again until both areas differ from the before shot, the category mark by
    // more than 20 pixels.
    ASSERT_TRUE(spinUntil(
        [&] {
            after = grid->grab().toImage();
            return changedPixels(before, after, stars) > 0 && changedPixels(before, after, mark) > 20;
        },
        10000));
    for (int star = 0; star < 4; ++star) {
        const QRectF place(stars.x() + star * side, stars.y(), side, side);
        EXPECT_GT(changedPixels(before, after, place), 10) << "star " << star + 1;
    }
    // The fifth place is the black backdrop only.
    const QRectF fifth(stars.x() + 4 * side + 2, stars.y() + side / 2, side - 4, 1);
    int black = 0;
    for (int x = int(fifth.left()); x < int(fifth.right()); ++x)
        black += after.pixelColor(x, int(fifth.top())).rgb() == QColor(Qt::black).rgb();
    EXPECT_EQ(black, int(fifth.right()) - int(fifth.left()));
    // If set, the variable names a directory to save both shots into.
    if (const char* keep = std::getenv("VISTEL_KEEP_SCREENSHOTS")) {
        before.save(QString::fromUtf8(keep) + "/metadata-wiring-before.png");
        after.save(QString::fromUtf8(keep) + "/metadata-wiring-after.png");
    }

    // Quitting saves; the next run finds both on the item.
    closeBrowseWindow(window_);
    // Every reference to catalogue objects is dropped after saving, so the reopened catalogue has
    // to load the item and category afresh.
    provider = nullptr;
    ASSERT_TRUE(database_->managedObjectContext()->save());
    const std::string placesID = places->uniqueIDString();
    pictures = root_ = nullptr;
    places = nullptr;
    openCatalogue();
    Ref<FileSystemItemMO> again;
    // All file entities are searched, and the item is matched by its full path.
    if (auto files = database_->searchObjectsBy("", {}, 0, MediaDatabase::EntityFile))
        for (const auto& object : *files)
            if (auto item = dynamicRefCast<FileSystemItemMO>(object); item && item->fullPath() == path)
                again = item;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->databaseRating(), Value("4"));
    // The item must carry exactly one category, Places, matched by its unique ID.
    EXPECT_EQ(FileSystemItemMOCategory::categoryUniqueIDsForItem(again.get()), std::set<std::string> {placesID});
}

} // namespace
} // namespace vistel::test
