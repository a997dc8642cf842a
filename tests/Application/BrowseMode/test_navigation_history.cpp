// The navigation history over a sidebar stand-in: recording, back, forward and up, the 20-entry
// limit, the three segments' tool tips and states, a cleared catalogue, and entries whose items
// left the sidebar.

#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "HistoryTestSupport.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/Log.h"
#include "DefaultLevelLog.h"

namespace vistel::test {
namespace {

// The sidebar holds a group row, Pictures under it, and F0 to F24 under Pictures, which is five
// more folders than the history keeps. The history watches that sidebar and reports to a recording
// cell.
class NavigationHistoryTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
        Ref<FileSystemItemMO> root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        group_ = makeRef<FakeSidebar::Sender>(); // a group row: not a file-system item
        sidebar_.rows.push_back(group_);
        pictures_ = folder(root, "Pictures", group_);
        for (int i = 0; i < 25; ++i)
            folders_.push_back(folder(pictures_, "F" + std::to_string(i), pictures_));
        history_ = BrowserPanelHistory::create(&sidebar_);
        cell_ = makeRef<RecordingCell>();
        // The cell records a tool tip and an enabled state per segment; the tests read 0 as back,
        // 1 as forward and 2 as up.
        history_->setNavigationToolbarCell(cell_);
    }
    void TearDown() override
    {
        history_ = nullptr;
        CatalogueTest::TearDown();
    }
    Ref<FileSystemItemMO> folder(const Ref<FileSystemItemMO>& parent, const std::string& name, const Ref<Object>& rowParent)
    {
        // Creates the catalogue child, marks it valid and appends its row. The row's parent is
        // recorded separately, so it can differ from the catalogue parent: Pictures' row parent is
        // the group.
        Ref<FileSystemItemMO> item = parent->createChildWithName(name, MediaDatabase::EntityFolder, true);
        item->setValid(true);
        sidebar_.rows.push_back(item);
        sidebar_.parents[item.get()] = rowParent;
        return item;
    }
    std::vector<std::string> entries() const
    {
        // Each entry becomes its items' names joined by "+", so a two-item entry reads like
        // "F1+F2".
        std::vector<std::string> out;
        for (const auto& entry : history_->historyArray()) {
            std::string names;
            for (const auto& item : entry)
                names += (names.empty() ? "" : "+") + sidebar_.historyItemName(*item);
            out.push_back(names);
        }
        return out;
    }
    std::vector<std::string> selectedNames() const
    {
        std::vector<std::string> out;
        for (const auto& item : sidebar_.historySelectedItems())
            out.push_back(sidebar_.historyItemName(*item));
        return out;
    }
    // Index into the 25 folders made in SetUp, 0 to 24.
    const Ref<FileSystemItemMO>& f(int i) const { return folders_[std::size_t(i)]; }

    FakeSidebar sidebar_;
    Ref<Object> group_;
    Ref<FileSystemItemMO> pictures_;
    std::vector<Ref<FileSystemItemMO>> folders_;
    Ref<BrowserPanelHistory> history_;
    Ref<RecordingCell> cell_;
};

TEST_F(NavigationHistoryTest, BackTwiceThenANewSelectionDropsTheForwardEntries)
{
    for (int i : {0, 1, 2})
        sidebar_.selectItems({f(i)});
    // Each selection appends an entry; at the newest entry, forward is disabled.
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F1", "F2"}));
    EXPECT_EQ(cell_->toolTips[0], "Back to \"F1\"");
    EXPECT_FALSE(cell_->enabled[1]);

    // Back selects the previous entry's items in the sidebar and moves the current index.
    history_->navigatePrevious();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F1"}));
    EXPECT_EQ(cell_->toolTips[1], "Forward to \"F2\"");
    history_->navigatePrevious();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F0"}));
    // Going back records nothing.
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F1", "F2"}));
    EXPECT_EQ(history_->currentItemIndex(), 0u);
    EXPECT_FALSE(cell_->enabled[0]);
    EXPECT_TRUE(cell_->enabled[1]);

    // A new selection made at index 0 drops F1 and F2 and appends F3 after F0, leaving the index
    // at 1 with nothing forward.
    sidebar_.selectItems({f(3)});
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F3"}));
    EXPECT_EQ(history_->currentItemIndex(), 1u);
    EXPECT_FALSE(history_->canNavigateNext());
    EXPECT_FALSE(cell_->enabled[1]);
    EXPECT_EQ(cell_->toolTips[1], "");
    EXPECT_TRUE(cell_->enabled[0]);

    // The last entry chosen again adds nothing.
    sidebar_.selectItems({f(3)});
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F3"}));
}

TEST_F(NavigationHistoryTest, TwentyEntriesAreKept)
{
    // Twenty-one selections exceed the limit by one, so F0 is dropped and the newest entry sits at
    // index 19.
    for (int i = 0; i < 21; ++i)
        sidebar_.selectItems({f(i)});
    ASSERT_EQ(history_->historyArray().size(), 20u);
    EXPECT_EQ(entries().front(), "F1");
    EXPECT_EQ(history_->currentItemIndex(), 19u);
    int steps = 0;
    // Going back from index 19 takes 19 steps to reach index 0, F1; navigating never changes the
    // count of entries.
    while (history_->canNavigatePrevious()) {
        history_->navigatePrevious();
        ++steps;
    }
    EXPECT_EQ(steps, 19);
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F1"}));
    EXPECT_EQ(history_->historyArray().size(), 20u);
}

TEST_F(NavigationHistoryTest, UpNeedsOneItemWhoseParentIsAFolder)
{
    struct Case {
        std::vector<int> selection;
        std::string upTip;
    } cases[] = {
        {{0}, "Up to \"Pictures\""},
        {{0, 1}, ""},    // two items: nowhere to go up
        {{-1}, ""},      // Pictures itself: its parent is a group row
    };
    for (const Case& c : cases) {
        std::vector<int> rows;
        for (int i : c.selection)
            rows.push_back(i < 0 ? sidebar_.rowOf(pictures_.get()) : sidebar_.rowOf(f(i).get()));
        // Rows are selected directly here, and each case records an entry: {F0}, {F0,F1}, then
        // Pictures.
        sidebar_.select(rows);
        EXPECT_EQ(cell_->toolTips[2], c.upTip) << rows.size();
        EXPECT_EQ(cell_->enabled[2], !c.upTip.empty());
        EXPECT_EQ(history_->canNavigateParent(), !c.upTip.empty());
    }
    // Two folders in one entry name both in the tool tip.
    sidebar_.selectItems({f(4)});
    EXPECT_EQ(cell_->toolTips[0], "Back to \"Pictures\"");
    history_->navigatePrevious();
    history_->navigatePrevious();
    EXPECT_EQ(cell_->toolTips[1], "Forward to \"Pictures\"");
    EXPECT_EQ(history_->nextFolderName(), "Forward to \"Pictures\"");
    history_->navigatePrevious();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F0"}));
    EXPECT_EQ(cell_->toolTips[1], "Forward to \"F0/F1\"");

    // Up selects the parent's row, which is recorded like a user's choice.
    sidebar_.selectItems({f(5)});
    // Up selects Pictures, the parent's row, and appends it to the history.
    history_->navigateParent();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"Pictures"}));
    EXPECT_EQ(entries().back(), "Pictures");
}

TEST_F(NavigationHistoryTest, AnEmptiedSelectionKeepsTheEntriesAndBackGoesToTheLast)
{
    sidebar_.selectItems({f(0)});
    sidebar_.selectItems({f(1)});
    // The log records lines at the default level; the repeated queries below must add none.
    DefaultLevelLog log;
    sidebar_.select({});
    // An empty selection leaves no current entry but keeps both entries. The back tip then names
    // the last entry, and back selects it at index 1.
    EXPECT_EQ(history_->currentItemIndex(), BrowserPanelHistory::NoIndex);
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F1"}));
    EXPECT_EQ(cell_->toolTips[0], "Back to \"F1\"");
    history_->navigatePrevious();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F1"}));
    EXPECT_EQ(history_->currentItemIndex(), 1u);
    // Without a current entry (an eject empties the selection) the segments are asked again
    // after every event: nothing of it for the user's log.
    sidebar_.select({});
    for (int i = 0; i < 5; ++i) {
        // With no current entry, both back and forward report possible.
        EXPECT_TRUE(history_->canNavigatePrevious());
        EXPECT_TRUE(history_->canNavigateNext());
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>());
}

TEST_F(NavigationHistoryTest, AClearedCatalogueDisablesAllThreeSegments)
{
    sidebar_.selectItems({f(0)});
    sidebar_.selectItems({f(1)});
    history_->navigatePrevious();
    // At F0 after going back: forward leads to F1, and up leads to Pictures.
    ASSERT_TRUE(cell_->enabled[1] && cell_->enabled[2]);
    // A change of one item leaves the history alone; the catalogue's "cleared" empties it.
    database_->notifyFSItemChanged(f(0).get(), true);
    spinEvents(50);
    EXPECT_EQ(history_->historyArray().size(), 2u);
    database_->notifyFSItemChanged(nullptr, true);
    ASSERT_TRUE(spinUntil([&] { return history_->historyArray().empty(); }, 5000));
    EXPECT_EQ(history_->currentItemIndex(), BrowserPanelHistory::NoIndex);
    for (int segment = 0; segment < 3; ++segment) {
        EXPECT_FALSE(cell_->enabled[segment]) << segment;
        EXPECT_EQ(cell_->toolTips[segment], "") << segment;
    }
}

TEST_F(NavigationHistoryTest, AnEntryWhoseItemsLeftTheSidebarSelectsNothing)
{
    sidebar_.selectItems({f(0)});
    sidebar_.selectItems({f(1), f(2)});
    // The entries are now F0, F1+F2 and F3.
    sidebar_.selectItems({f(3)});
    // F0 and F2 go (their volume was unmounted): the entries still hold them.
    for (int gone : {0, 2})
        sidebar_.rows.erase(sidebar_.rows.begin() + sidebar_.rowOf(f(gone).get()));
    history_->navigatePrevious();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F1"})); // the row still shown
    // F0's entry finds no row, yet the index still moves to 0 and the entry is kept.
    history_->navigatePrevious();
    EXPECT_EQ(history_->currentItemIndex(), 0u);
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F1"})); // nothing found: selection unchanged
    EXPECT_EQ(entries(), (std::vector<std::string> {"F0", "F1+F2", "F3"}));
    history_->navigateNext();
    history_->navigateNext();
    EXPECT_EQ(selectedNames(), (std::vector<std::string> {"F3"}));
}

TEST_F(NavigationHistoryTest, EntriesCompareItemByItem)
{
    // Equality goes item by item in order, so a different order or a different length is unequal.
    const BrowserPanelHistory::Entry ab {f(0), f(1)}, ba {f(1), f(0)}, a {f(0)};
    EXPECT_TRUE(BrowserPanelHistory::isItemsEqual(ab, BrowserPanelHistory::Entry {f(0), f(1)}));
    EXPECT_FALSE(BrowserPanelHistory::isItemsEqual(ab, ba));
    EXPECT_FALSE(BrowserPanelHistory::isItemsEqual(ab, a));
    sidebar_.selectItems({f(0)});
    sidebar_.selectItems({f(1)});
    sidebar_.selectItems({f(0)});
    // With true, the first matching entry is found (0), and with false the last (2); an entry not
    // recorded gives NoIndex.
    EXPECT_EQ(history_->getItemIndex(a, true), 0u);
    EXPECT_EQ(history_->getItemIndex(a, false), 2u);
    EXPECT_EQ(history_->getItemIndex(ab, true), BrowserPanelHistory::NoIndex);
}

} // namespace
} // namespace vistel::test
