// The metadata outline views over a provider of real catalogue items: the rows each list shows,
// the "Title:" rule, what can be selected, and a file view with nothing or one category.

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "../Catalogue/CatalogueTestSupport.h"
#include "Metadata/MetadataBaseView.h"
#include "Metadata/MetadataFileView.h"

namespace vistel::test {
namespace {

// A table of one "File Information" row (always present: the item's own name).
const MetadataProfileItemInfo oneCategoryRows[] = {
    {MetadataProfile::SourceFileSystemItem, "name", "Name", MetadataProfile::CategoryFileInformation, nullptr, 0},
    {},
};
// A table holding only the empty entry that also ends oneCategoryRows; the "no rows" case expects
// a profile made from it to give no categories at all.
const MetadataProfileItemInfo noRows[] = {{}};

// The texts of a list's rows in one column, as drawn.
std::vector<std::string> rowTexts(OutlineView& list, int column)
{
    // Each text comes from preparedCellAtColumn, so it is the string the cell would draw,
    // including the ":" added to value titles, not the raw key from the provider.
    std::vector<std::string> texts;
    for (int row = 0; row < list.numberOfRows(); ++row)
        texts.push_back(list.preparedCellAtColumn(column, row)->stringValue().toStdString());
    return texts;
}

// Each test starts with a freshly opened catalogue holding one picture, "beach.jpg", in the folder
// "album" under a root folder "/".
class MetadataViewsTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
        // The root has no parent; the album folder and the picture are then made beneath it.
        Ref<FileSystemItemMO> root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        picture_ = pictureItem(listedFolderItem(root, "album"), "beach.jpg");
    }
    void TearDown() override
    {
        // The picture reference is dropped before the base fixture tears the catalogue down, so
        // the test holds no item past that teardown.
        picture_ = nullptr;
        CatalogueTest::TearDown();
    }
    Ref<MetadataProvider> provider(Ref<MetadataProfile> profile)
    {
        // The provider is named "Test" and filled with the single picture, so its data cache holds
        // the categories and values of that one item under the given profile.
        auto made = MetadataProvider::providerWithName("Test", std::move(profile));
        made->updateWithItems({picture_});
        return made;
    }
    template <typename View>
    void show(View& view, Ref<MetadataProvider> provider)
    {
        // The order is kept as written: provider first, then reloadData so rows exist, then
        // expand; the tests count value rows right after this, so the categories must be open by
        // then.
        view.setDataProvider(std::move(provider));
        view.reloadData();
        view.expand();
    }

    Ref<FileSystemItemMO> picture_;
};

TEST_F(MetadataViewsTest, BaseViewShowsGroupsAndTitledValuesOfTheProvider)
{
    // A one-pixel starting frame; the resize that follows gives the list room to lay out its rows.
    MetadataBaseView view(QRect(0, 0, 1, 1), 140);
    view.resize(300, 400);
    auto made = provider(MetadataProfile::fileProfile());
    show(view, made);
    OutlineView& list = *view.metadataList();

    // Every category and every value of the provider, in its order.
    std::vector<std::string> names;
    // Builds the expected first column: each category row shows its key, and each value row under
    // it shows its key followed by ":" (the "Title:" rule), in cache order.
    for (const auto& category : made->dataCache()) {
        names.push_back(category->key());
        for (const auto& value : category->children())
            names.push_back(value->key() + ":");
    }
    // At least two categories, so the comparison covers more than one group and the values between
    // them.
    ASSERT_GE(made->dataCache().size(), 2u);
    EXPECT_EQ(rowTexts(list, 0), names);
    EXPECT_EQ(rowTexts(list, 0)[1], "Name:");
    // Row 1 is the first value of the first category; its second column is the picture's own file
    // name.
    EXPECT_EQ(rowTexts(list, 1)[1], "beach.jpg");

    // Group titles at the left, value titles at the right.
    EXPECT_EQ(list.preparedCellAtColumn(0, 0)->alignment(), Qt::AlignLeft);
    // Row 0 is a category and row 1 a value, so this pair checks both alignments.
    EXPECT_EQ(list.preparedCellAtColumn(0, 1)->alignment(), Qt::AlignRight);
    // The list keeps the focus where it is.
    EXPECT_EQ(list.focusPolicy(), Qt::NoFocus);

    // No provider: the list is detached and shows nothing.
    view.setDataProvider(nullptr);
    view.reloadData();
    // Removing the provider clears the view's data source and delegate, not only its rows.
    EXPECT_EQ(view.dataSource(), nullptr);
    EXPECT_EQ(view.delegate(), nullptr);
    EXPECT_EQ(list.numberOfRows(), 0);
}

TEST_F(MetadataViewsTest, GroupRowsAreNeverSelected)
{
    MetadataBaseView view(QRect(0, 0, 1, 1), 140);
    view.resize(300, 400);
    show(view, provider(MetadataProfile::fileProfile()));
    // The view is shown and exposed because the clicks below land by viewport position and need a
    // real layout.
    view.show();
    OutlineView& list = *view.metadataList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Row 0 is a category; clicking its centre must leave the selection empty, while the value in
    // row 1 becomes selected.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rectOfRow(0).center());
    EXPECT_TRUE(list.selectedRowIndexes().empty());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rectOfRow(1).center());
    EXPECT_EQ(list.selectedRowIndexes(), std::vector<int> {1});
}

// The categories (top-level rows) a list shows, by title.
std::vector<std::string> groupTitles(OutlineView& list)
{
    std::vector<std::string> titles;
    // Only rows at level 0 are categories; value rows sit one level deeper and are skipped.
    for (int row = 0; row < list.numberOfRows(); ++row)
        if (list.levelForRow(row) == 0)
            titles.push_back(list.preparedCellAtColumn(0, row)->stringValue().toStdString());
    return titles;
}

TEST_F(MetadataViewsTest, FileViewShowsTheFirstCategoryAboveAndTheOthersBelow)
{
    using Titles = std::vector<std::string>;
    struct Case {
        const char* name;
        Ref<MetadataProfile> profile;
        Titles first, second;
    };
    // Three tables: empty, a single category, and the full file profile. The first category goes
    // to the upper list and any later one to the lower, so "no rows" leaves both lists empty.
    const Case cases[] = {
        {"no rows", MetadataProfile::profileWithInfo(noRows), {}, {}},
        {"one category", MetadataProfile::profileWithInfo(oneCategoryRows), {"File Information"}, {}},
        {"file table", MetadataProfile::fileProfile(), {"File Information"}, {"Image Attributes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataFileView view(QRect(0, 0, 1, 1), 80);
        view.resize(300, 600);
        // Each case gets its own provider and a new view, so no rows carry over between cases.
        show(view, provider(c.profile));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        OutlineView& first = *view.metadataList();
        OutlineView& second = *view.extendedAttributesList();
        EXPECT_EQ(groupTitles(first), c.first);
        EXPECT_EQ(groupTitles(second), c.second);

        // Each list is as tall as its rows; the second starts right under the first.
        EXPECT_EQ(first.height(), first.numberOfRows() * 14);
        EXPECT_EQ(second.height(), second.numberOfRows() * 14);
        EXPECT_EQ(second.geometry().top(), first.geometry().top() + first.height());
    }
}

TEST_F(MetadataViewsTest, FileViewSelectsOnlyValuesOfItsSecondList)
{
    MetadataFileView view(QRect(0, 0, 1, 1), 80);
    view.resize(300, 600);
    show(view, provider(MetadataProfile::fileProfile()));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    OutlineView& first = *view.metadataList();
    OutlineView& second = *view.extendedAttributesList();
    // The lower list needs a category row and at least one value row under it for the clicks
    // below.
    ASSERT_GE(second.numberOfRows(), 2);

    // Row 1 of the upper list is a value, yet it stays unselected: the upper list takes no
    // selection at all.
    QTest::mouseClick(first.viewport(), Qt::LeftButton, {}, first.rectOfRow(1).center());
    EXPECT_TRUE(first.selectedRowIndexes().empty());
    // In the lower list the category at row 0 is refused, while the value at row 1 is selected.
    QTest::mouseClick(second.viewport(), Qt::LeftButton, {}, second.rectOfRow(0).center());
    EXPECT_TRUE(second.selectedRowIndexes().empty());
    QTest::mouseClick(second.viewport(), Qt::LeftButton, {}, second.rectOfRow(1).center());
    EXPECT_EQ(second.selectedRowIndexes(), std::vector<int> {1});
}

TEST_F(MetadataViewsTest, ViewOutsideAWindowReloadsWithoutHarm)
{
    // The view is never resized or shown, so these calls run with no window behind the lists.
    MetadataFileView view(QRect(0, 0, 1, 1), 80);
    auto made = provider(MetadataProfile::fileProfile());
    show(view, made);
    // Reloading one value of the first category, and then a null item, must not change what the
    // upper list holds.
    view.reloadItem(made->dataCache()[0]->children()[0].get());
    view.reloadItem(nullptr);
    // The upper list holds exactly the first category's row plus one row per value in it.
    EXPECT_EQ(view.metadataList()->numberOfRows(), static_cast<int>(1 + made->dataCache()[0]->children().size()));
    view.setDataProvider(nullptr);
    view.reloadData();
    view.expand();
    EXPECT_EQ(view.extendedAttributesList()->numberOfRows(), 0);
}

} // namespace
} // namespace vistel::test
