// The Properties panel over a real catalogue whose file thread listed and read the items: the
// views offered for each kind of selection, the view each kind keeps, which selection
// notifications refill the provider, and changes made elsewhere reloading only their rows.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "Application/BrowseMode/MetadataPanel.h"
#include "ItemsTestSupport.h"
#include "Metadata/MetadataBaseView.h"
#include "Metadata/MetadataDatabaseView.h"
#include "Metadata/MetadataFileView.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

using Names = std::vector<std::string>;

class MetadataPanelTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogueForUpdates();
        // Both preference values are saved for TearDown to restore. Turning both on puts
        // notes.txt, which is undecodable, and the folder sub among the shown objects, and the
        // count of four further down relies on that.
        previousShowFiles_ = ItemsViewPreferences::shared().showUndecodableFiles();
        previousShowFolders_ = ItemsViewPreferences::shared().showFolders();
        ItemsViewPreferences::shared().setShowUndecodableFiles(true);
        ItemsViewPreferences::shared().setShowFolders(true);

        writeJpeg(tree_ / "a.jpg");
        writeJpeg(tree_ / "b.jpg");
        std::ofstream(tree_ / "notes.txt") << "not a picture\n";
        ::mkdir((tree_ / "sub").c_str(), 0755);
        // Builds the chain of catalogue folders from "/" down to the temporary tree one path
        // component at a time, so folder_ ends as the catalogue item for tree_. The "/" component
        // is skipped because the root already exists.
        Ref<FileSystemItemMO> item = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (const std::string& component : pathComponents(tree_.path()))
            if (component != "/")
                item = database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
        folder_ = item;
        // Marking the folder not verified and enqueueing a refresh makes the file thread list it.
        // The wait needs a status of 0 and four children: two pictures, the text file and sub.
        folder_->setRefreshStatus(kRefreshStatusNotVerified);
        folder_->enqueueRefresh();
        ASSERT_TRUE(spinUntil([&] { return folder_->refreshStatus() == 0 && folder_->numberOfChildren() == 4; }, 20000));
        for (const char* name : {"a.jpg", "b.jpg", "notes.txt"}) {
            Ref<FileSystemItemMO> child = folder_->childWithName(name);
            ASSERT_TRUE(child) << name;
            // Each file is refreshed on its own and waited for until no refresh request is
            // pending, so decodability is known before the two asserts below.
            child->enqueueRefresh();
            ASSERT_TRUE(spinUntil([&] { return !child->hasPendingRefreshStatusRequests(); }, 30000)) << name;
        }
        ASSERT_TRUE(folder_->childWithName("a.jpg")->isDecodable());
        ASSERT_FALSE(folder_->childWithName("notes.txt")->isDecodable());

        folder_->setValid(true);
        selection_ = BrowsingSelection::create();
        selection_->setSelectedFolders({folder_});
        // The selection fills its shown objects asynchronously. On failure, the message gives how
        // many appeared against how many children the folder has.
        ASSERT_TRUE(spinUntil([&] { return selection_->foldersObjectsCount() == 4; }, 10000))
            << selection_->foldersObjectsCount() << " shown of " << folder_->numberOfChildren();
        panel_ = std::make_unique<MetadataPanel>();
        panel_->resize(280, 500);
        // The panel is attached only after the selection shows all four objects.
        panel_->setSelection(selection_.get());
    }
    void TearDown() override
    {
        // The panel is released first, then the selection and folder references, and then the
        // catalogue's jobs are stopped before the preferences are put back.
        panel_.reset();
        selection_ = nullptr;
        folder_ = nullptr;
        database_->stopJobs();
        ItemsViewPreferences::shared().setShowUndecodableFiles(previousShowFiles_);
        ItemsViewPreferences::shared().setShowFolders(previousShowFolders_);
        CatalogueTest::TearDown();
    }

    Ref<FileSystemItemMO> child(const std::string& name) { return folder_->childWithName(name); }
    // Selects the named items as a click would; the panel hears it from the selection.
    void select(const Names& names)
    {
        // Names become indexes in the selection's shown objects. An empty list gives an empty set,
        // which deselects everything. The short event spin afterwards lets the panel react to the
        // selection's notification.
        IndexSet indexes;
        for (const std::string& name : names)
            indexes.addIndex(selection_->foldersObjectIndex(child(name).get()));
        selection_->setSelectedObjectsIndexes(indexes);
        spinEvents(50);
    }
    Names offered() const
    {
        // Returns the pop-up's titles in their order, so tests compare both the set of views and
        // their sequence.
        Names titles;
        QComboBox* selector = panel_->metadataListSelector();
        for (int i = 0; i < selector->count(); ++i)
            titles.push_back(selector->itemText(i).toStdString());
        return titles;
    }
    // The user picks a view in the pop-up.
    void choose(const std::string& title)
    {
        QComboBox* selector = panel_->metadataListSelector();
        // findText gives -1 for an absent title, and the assertion stops there. setCurrentIndex
        // does not emit activated, which Qt sends only for user interaction, so the signal is
        // emitted by hand as a pick in the pop-up would.
        const int item = selector->findText(QString::fromStdString(title));
        ASSERT_GE(item, 0) << title;
        selector->setCurrentIndex(item);
        emit selector->activated(item);
    }
    MetadataProvider* provider() const { return panel_->currentViewsSet()->currentProvider(); }
    QWidget* hosted() const
    {
        // Only direct children of the container count. Anything other than exactly one hosted
        // widget gives nullptr, so the dynamic_cast checks fail instead of picking one of several.
        const auto children = panel_->metadataViewContainer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        return children.size() == 1 ? children.front() : nullptr;
    }
    std::string shownItem() const
    {
        MetadataProvider* current = provider();
        return current && !current->fileSystemItems().empty() ? current->fileSystemItems().front()->name() : "<none>";
    }

    TemporaryFolder tree_ {"vistel-properties"};
    Ref<FileSystemItemMO> folder_;
    Ref<BrowsingSelection> selection_;
    std::unique_ptr<MetadataPanel> panel_;
    bool previousShowFiles_ = false, previousShowFolders_ = false;
};

TEST_F(MetadataPanelTest, OffersTheViewsOfTheKindOfSelection)
{
    // Before anything is selected.
    EXPECT_EQ(offered(), Names {"No Selection"});
    // With nothing selected, the only view offered is "No Selection", and it is hosted by a file
    // view.
    EXPECT_TRUE(dynamic_cast<MetadataFileView*>(hosted()));

    struct Case {
        Names selected;
        Names views;
        std::string shown;
    };
    // Each case gives the names selected, the expected titles in order, and the name of the
    // provider's first item. The two-picture case passes b.jpg first but expects a.jpg shown, so
    // the order of names passed to select does not decide the first item.
    const Case cases[] = {
        {{"a.jpg"}, {"Database", "File", "EXIF", "IPTC"}, "a.jpg"},
        {{"sub"}, {"Database", "File"}, "sub"},
        {{"notes.txt"}, {"Database", "File"}, "notes.txt"},
        {{"b.jpg", "a.jpg"}, {"Database", "File"}, "a.jpg"},
        {{}, {"No Selection"}, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.empty() ? "nothing" : c.selected.front());
        select(c.selected);
        EXPECT_EQ(offered(), c.views);
        // Every kind of selection met here for the first time opens on its first view.
        EXPECT_EQ(panel_->metadataListSelector()->currentIndex(), 0);
        EXPECT_EQ(shownItem(), c.shown);
        // The shown view has the provider of the first view.
        auto* view = dynamic_cast<MetadataPanelDataViewProtocol*>(hosted());
        ASSERT_TRUE(view);
        // The hosted view and the views set must agree on the provider, so the shown view is the
        // one that was filled.
        EXPECT_EQ(view->dataProvider(), provider());
    }
    // The database view edits the picture.
    select({"a.jpg"});
    // A single picture opens on its first view, Database, which is a database view.
    EXPECT_TRUE(dynamic_cast<MetadataDatabaseView*>(hosted()));
    // Several objects show the file list in a file view.
    select({"a.jpg", "b.jpg"});
    // With two objects, choosing "File" hosts a file view whose provider is named "File".
    choose("File");
    EXPECT_TRUE(dynamic_cast<MetadataFileView*>(hosted()));
    EXPECT_EQ(provider()->ufName(), "File");
}

TEST_F(MetadataPanelTest, EachKindOfSelectionKeepsTheViewLastChosen)
{
    select({"a.jpg"});
    // EXIF is chosen for one picture. The list must have rows, which shows the EXIF data read by
    // the file thread reached the view.
    choose("EXIF");
    auto* exif = dynamic_cast<MetadataBaseView*>(hosted());
    ASSERT_TRUE(exif);
    EXPECT_EQ(exif->dataProvider()->ufName(), "EXIF");
    EXPECT_GT(exif->metadataList()->numberOfRows(), 0);

    // A folder is another kind of selection, so it opens on its own first view instead of taking
    // the EXIF choice.
    select({"sub"});
    EXPECT_EQ(panel_->metadataListSelector()->currentText(), "Database");
    // Going back to a single picture restores the EXIF choice, with the very same widget, now
    // filled for b.jpg.
    select({"b.jpg"});
    EXPECT_EQ(panel_->metadataListSelector()->currentText(), "EXIF");
    EXPECT_EQ(hosted(), exif);
    EXPECT_EQ(shownItem(), "b.jpg");
    // The views not shown hold no provider.
    for (QWidget* view : panel_->viewsSetForType(MetadataPanel::SelectionOneOther).allViews())
        EXPECT_EQ(MetadataPanelViewsSet::findDataSubviewOfView(view)->dataProvider(), nullptr);
}

TEST_F(MetadataPanelTest, OnlyAMovedSelectionRefillsTheProvider)
{
    select({"a.jpg"});
    // The cache must be filled, because a refill is detected by its first value becoming a
    // different object.
    ASSERT_FALSE(provider()->dataCache().empty());
    const IndexSet current = selection_->selectedObjectsIndexes();
    // Builds a selection notification from selection_ carrying the given info, so the handler is
    // called without the selection actually changing.
    auto notification = [&](Value info) { return Notification {BrowsingSelectionNotification, selection_, std::move(info)}; };
    auto selectionChange = [&](const IndexSet& old) {
        // Wraps old indexes as the kOldSelectedObjectsIndexes entry of a selection change.
        return Value::dictionary({{kOldSelectedObjectsIndexes, Value(IndexSetObject::create(old))}});
    };
    struct Case {
        const char* name;
        Value info;
        bool refills;
    };
    // Only a Selection change whose old indexes differ from the current ones refills the provider.
    // List or folder changes, and a selection change reporting the current indexes as old, keep
    // the cache.
    const Case cases[] = {
        {"list changed", Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::List)}}), false},
        {"folders changed", Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Folders)}}), false},
        {"same indexes",
         Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection)}, {BrowsingSelectionObjectsSelectionChanged, selectionChange(current)}}),
         false},
        {"other indexes",
         Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::Selection)}, {BrowsingSelectionObjectsSelectionChanged, selectionChange(IndexSet())}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer is taken afresh before each case, so each case is judged against the cache
        // as the previous one left it.
        const MetadataValue* before = provider()->dataCache().front().get();
        panel_->handleBrowsingSelectionNotifications(notification(c.info));
        ASSERT_FALSE(provider()->dataCache().empty());
        EXPECT_EQ(provider()->dataCache().front().get() != before, c.refills);
    }
}

// Rows the shown view repainted and whether it reloaded everything.
struct Repaints {
    explicit Repaints(OutlineView& list)
    {
        // guard is the connections' context object: the connections are cut when the struct is
        // destroyed, so the lambdas capturing this never run afterwards. Only the first index of
        // each dataChanged is recorded, as a row.
        QObject::connect(list.model(), &QAbstractItemModel::dataChanged, &guard,
                         [this, &list](const QModelIndex& first) { rows.push_back(list.rowOfIndex(first)); });
        QObject::connect(list.model(), &QAbstractItemModel::modelReset, &guard, [this] { ++resets; });
    }
    QObject guard;
    std::vector<int> rows;
    int resets = 0;
};

TEST_F(MetadataPanelTest, AChangeMadeElsewhereReloadsOnlyItsRow)
{
    select({"a.jpg"});
    auto* view = dynamic_cast<MetadataBaseView*>(hosted());
    ASSERT_TRUE(view);
    OutlineView& list = *view->metadataList();
    Repaints repaints(list);

    // Another editor of the same item (the grid's, a second window) sets the caption.
    auto elsewhere = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    elsewhere->updateWithItems({child("a.jpg")});
    Ref<MetadataValue> caption = elsewhere->categoryItems("Caption")->children().front();
    elsewhere->setObjectValue(Value(std::string("Low tide")), MetadataProvider::ColumnValue, caption.get());

    // The panel provider's caption value is a different object from the one edited, so the row and
    // the value are looked up on the panel's side.
    Ref<MetadataValue> shownCaption = provider()->categoryItems("Caption")->children().front();
    // The first repaint is waited for, then events spin on so that any later repaints or a reset
    // would also be counted.
    ASSERT_TRUE(spinUntil([&] { return !repaints.rows.empty(); }, 5000));
    spinEvents(100);
    // Exactly one dataChanged, for the caption's row, and no reset: the change reloaded only that
    // row.
    EXPECT_EQ(repaints.rows, std::vector<int> {list.rowForItem(shownCaption.get())});
    EXPECT_EQ(repaints.resets, 0);
    EXPECT_EQ(provider()->objectValueForColumnID(MetadataProvider::ColumnValue, shownCaption.get()).toString(), "Low tide");
}

TEST_F(MetadataPanelTest, AChangeListIsWalkedUntilAnEntryWithoutItem)
{
    Ref<FileSystemItemMO> a = child("a.jpg");
    // Values set before selecting differ from those set after, so once the panel has loaded, the
    // caption and author rows both have a pending change.
    a->setDatabaseCaption(Value(std::string("High tide")));
    a->setDatabaseAuthor(Value(std::string("A. Roe")));
    select({"a.jpg"});
    auto* view = dynamic_cast<MetadataBaseView*>(hosted());
    ASSERT_TRUE(view);
    Repaints repaints(*view->metadataList());
    a->setDatabaseCaption(Value(std::string("Low tide")));
    a->setDatabaseAuthor(Value(std::string("J. Doe")));
    // One change-list entry: a dictionary whose kItemValue holds the item.
    auto entry = [](Ref<FileSystemItemMO> item) { return Value::dictionary({{kItemValue, Value(item)}}); };
    auto changes = [&](Value list) {
        // The notification reports no selection change bits and carries only the list of changed
        // items under FSItemChangeNotification.
        return Notification {BrowsingSelectionNotification, selection_,
                             Value::dictionary({{kObjectsChangesBitmap, selectionChangeValue(SelectionChange::None)}, {FSItemChangeNotification, std::move(list)}})};
    };

    // An entry with no item ends the walk: the picture after it is not looked at.
    panel_->handleBrowsingSelectionNotifications(changes(Value::dictionary({{"1", Value::dictionary()}, {"2", entry(a)}})));
    EXPECT_TRUE(repaints.rows.empty());
    // A sibling that is not shown, then the shown picture: its two changed rows, once each.
    panel_->handleBrowsingSelectionNotifications(changes(Value::dictionary({{"1", entry(child("b.jpg"))}, {"2", entry(a)}})));
    EXPECT_EQ(repaints.rows.size(), 2u);
    // Again: nothing changed since.
    panel_->handleBrowsingSelectionNotifications(changes(Value::dictionary({{"1", entry(a)}})));
    EXPECT_EQ(repaints.rows.size(), 2u);
    EXPECT_EQ(repaints.resets, 0);
}

} // namespace
} // namespace vistel::test
