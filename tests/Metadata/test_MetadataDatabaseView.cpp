// The database view over a real catalogue: row controls that edit the item (caption, date,
// rating, tagged mark, keywords), what a reload may and may not change, and the category tree
// (create, delete, rename, drag, tick).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <set>
#include <string>

#include "../Catalogue/CatalogueTestSupport.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "Metadata/MetadataDatabaseView.h"
#include "Platform/Gui/TokenField.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "UI/Views/CustomTables/TableButtonCell.h"
#include "UI/Views/RatingStars.h"

namespace vistel::test {
namespace {

// Records every item the catalogue reports as changed, in arrival order and with repeats. The bool
// argument is ignored.
class ChangeRecorder : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO* item, bool) override { changed.push_back(item); }
    std::vector<FileSystemItemMO*> changed;
};

class DatabaseViewTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // Preferences go to a file in the test's folder, so settings written during a test stay
        // there.
        UserDefaults::standard().setPath(folder_ / "preferences.plist");
        // The remove alert starts enabled, so deleting a category with children asks first.
        // CategoryTreeTest's delete test relies on this starting state.
        Preferences::sharedPreferences().setValue(Value(false), prefs::CategoriesDoNotShowRemoveAlert);
        openCatalogue();
        root_ = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        picture_ = pictureItem(root_, "harbour.jpg");
        other_ = pictureItem(root_, "other.jpg");
        // other_ carries the keywords Beach, beer and Boat, which the keyword field offers as
        // completions. picture_ starts with no keywords.
        ASSERT_TRUE(other_->setAttributesValues(std::nullopt, {"Beach", "beer", "Boat"}, kTagKeywords, false));
        database_->addItemUpdateObserver(&recorder_, nullptr);
    }
    void TearDown() override
    {
        // The view goes first: it is a Qt child of the window, and a window deleted first would
        // delete the view, which unique_ptr would then delete again.
        view_.reset();
        window_.reset();
        provider_ = nullptr;
        // The observer is removed while the catalogue still exists, before the base class tears it
        // down.
        database_->removeItemUpdateObserver(&recorder_, nullptr);
        root_ = picture_ = other_ = nullptr;
        CatalogueTest::TearDown();
    }

    // The view in a window, showing `item`.
    void show(const Ref<FileSystemItemMO>& item)
    {
        // Releasing the view before replacing the window avoids the same double delete as in
        // TearDown.
        view_.reset(); // a child of the window, owned here
        window_ = std::make_unique<QWidget>();
        window_->resize(320, 620);
        view_ = std::make_unique<MetadataDatabaseView>(QRect(0, 0, 320, 620), 140, window_.get());
        // The view takes the top 600 of the window's 620 pixels, leaving a 20-pixel strip at y 600
        // for elsewhere_.
        view_->setGeometry(0, 0, 320, 600);
        // elsewhere_ is a line edit outside the view, owned by the window. Tests move focus to it
        // to end an edit without touching another row.
        elsewhere_ = new QLineEdit(window_.get());
        elsewhere_->setGeometry(0, 600, 100, 20);
        provider_ = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
        provider_->updateWithItems({item});
        view_->setDataProvider(provider_);
        view_->reloadData();
        view_->expand();
        window_->show();
        window_->activateWindow();
        // Grabs and clicks need a mapped window, so the test stops here if the window was never
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        paint();
    }
    // Paints, letting the rows measured again take their place.
    void paint()
    {
        // The first grab lays rows out and may change their heights. The second pass paints with
        // those heights, and spinEvents(20) runs the events that queues.
        for (int pass = 0; pass < 2; ++pass) {
            view_->metadataList()->viewport()->grab();
            view_->categoriesList()->viewport()->grab();
            spinEvents(20);
        }
    }
    // Finds the category's group, then the child whose key matches. Either step missing gives
    // nullptr, and the pointer lives only as long as provider_'s tree.
    MetadataValue* value(const std::string& category, const std::string& key)
    {
        auto group = provider_->categoryItems(category);
        for (const auto& child : group ? group->children() : std::vector<Ref<MetadataValue>> {})
            if (child->key() == key)
                return child.get();
        return nullptr;
    }
    // Returns nullptr both when no row has that key and when the row's control is not a T, so a
    // non-null result proves the kind of control.
    template <class T>
    T* control(const std::string& category, const std::string& key)
    {
        MetadataValue* item = value(category, key);
        return item ? dynamic_cast<T*>(MetadataDatabaseView::controlOfView(view_->viewForItem(item))) : nullptr;
    }
    // A change from outside the view: the catalogue writes, the panel refreshes the rows.
    void outsideChange(const std::function<void()>& write)
    {
        write();
        for (const auto& changed : provider_->updateChangedItems({picture_}))
            view_->reloadItem(changed.get());
        paint();
    }
    // Polls for up to 5000 ms until picture_ appears among the recorded changes; entries for
    // other_ do not count.
    bool notified() { return spinUntil([&] { return std::count(recorder_.changed.begin(), recorder_.changed.end(), picture_.get()) > 0; }, 5000); }

    Ref<FileSystemItemMO> root_, picture_, other_;
    Ref<MetadataProvider> provider_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<MetadataDatabaseView> view_;
    QLineEdit* elsewhere_ = nullptr;
    ChangeRecorder recorder_;
};

TEST_F(DatabaseViewTest, RowsHostTheControlOfTheirKind)
{
    show(picture_);
    EXPECT_NE(control<QPlainTextEdit>("Caption", "Caption"), nullptr);
    EXPECT_NE(control<QLineEdit>("General", "Author"), nullptr);
    EXPECT_NE(control<QDateTimeEdit>("General", "Date"), nullptr);
    EXPECT_NE(control<RatingLevelIndicator>("General", "Rating"), nullptr);
    EXPECT_NE(control<QCheckBox>("General", "Tagged"), nullptr);
    EXPECT_NE(control<QPlainTextEdit>("Notes", "Notes"), nullptr);
    EXPECT_NE(control<TokenField>("Keywords", "Keywords"), nullptr);
    // Every value row is as high as its control, placed over its row.
    OutlineView* list = view_->metadataList();
    // Every row except group headers must host a visible control whose height and top match the
    // row's rectangle.
    for (int row = 0; row < list->numberOfRows(); ++row) {
        auto* item = dynamic_cast<MetadataValue*>(list->itemAtRow(row));
        ASSERT_NE(item, nullptr);
        if (provider_->isGroupItem(item))
            continue;
        QWidget* hosted = view_->viewForItem(item);
        EXPECT_EQ(list->rectOfRow(row).height(), hosted->height()) << item->key();
        EXPECT_EQ(hosted->geometry().top(), list->rectOfRow(row).top()) << item->key();
        EXPECT_TRUE(hosted->isVisible()) << item->key();
    }
    // The tree starts under the last value row; the bar is at the bottom, delete left of create.
    EXPECT_EQ(view_->categoriesList()->geometry().top(), list->geometry().bottom() + 1);
    // For the same reason, a bottom of height - 1 puts the toolbar flush with the document view's
    // lower edge.
    EXPECT_EQ(view_->toolbarView()->geometry().bottom(), view_->documentView()->height() - 1);
    QWidget* create = view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::CreateCategoryControl);
    QWidget* remove = view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::DeleteCategoryControl);
    ASSERT_TRUE(create && remove);
    EXPECT_LT(remove->x(), create->x());
}

TEST_F(DatabaseViewTest, CaptionTypedThenTabIsStoredAndNotified)
{
    show(picture_);
    auto* caption = control<QPlainTextEdit>("Caption", "Caption");
    ASSERT_NE(caption, nullptr);
    caption->setFocus();
    QTest::keyClicks(caption, "Harbour at dusk");
    // Keystrokes alone do not store anything; the value is written only when the edit ends.
    EXPECT_TRUE(picture_->databaseCaption().toString().empty()); // not before the edit ends
    QTest::keyClick(caption, Qt::Key_Tab);
    // Tab moves the focus out of the caption, which ends the edit and stores the text.
    EXPECT_FALSE(caption->hasFocus());
    EXPECT_EQ(picture_->databaseCaption(), Value("Harbour at dusk"));
    EXPECT_TRUE(notified());
}

TEST_F(DatabaseViewTest, TypingWhileAnOutsideChangeArrivesKeepsTheText)
{
    picture_->setDatabaseAuthor(Value("Ann"));
    show(picture_);
    auto* caption = control<QPlainTextEdit>("Caption", "Caption");
    auto* author = control<QLineEdit>("General", "Author");
    ASSERT_TRUE(caption && author);
    EXPECT_EQ(author->text(), "Ann");
    caption->setFocus();
    QTest::keyClicks(caption, "mine");
    outsideChange([&] {
        picture_->setDatabaseCaption(Value("theirs"));
        picture_->setDatabaseAuthor(Value("Bob"));
    });
    EXPECT_EQ(caption->toPlainText(), "mine"); // the edit in progress is left alone
    EXPECT_EQ(author->text(), "Bob");          // the others follow
    QTest::keyClick(caption, Qt::Key_Tab);
    // Once the edit ends, the typed text replaces the outside value "theirs".
    EXPECT_EQ(picture_->databaseCaption(), Value("mine"));
    // Once the edit ended, the next outside change shows.
    outsideChange([&] { picture_->setDatabaseCaption(Value("theirs again")); });
    EXPECT_EQ(caption->toPlainText(), "theirs again");
}

TEST_F(DatabaseViewTest, ADateIsShownInLocalTimeAndWrittenBackAsADate)
{
    picture_->setDatabaseDatetime(Value(Date {1781303344})); // stored as the catalogue's text
    // The date given as seconds is stored as text ending in +0000.
    ASSERT_EQ(picture_->databaseDatetime(), Value("2026-06-12 22:29:04 +0000"));
    show(picture_);
    auto* date = control<QDateTimeEdit>("General", "Date");
    ASSERT_NE(date, nullptr);
    // The control shows the same instant converted to local time.
    EXPECT_EQ(date->dateTime(), QDateTime::fromSecsSinceEpoch(1781303344).toLocalTime());

    const QDateTime chosen(QDate(2026, 12, 9), QTime(23, 9, 4), QTimeZone::utc());
    // The value is set in local time, the way a user's calendar pick arrives.
    date->setDateTime(chosen.toLocalTime()); // as the calendar sets it
    // It is written back as text in UTC with a +0000 offset.
    EXPECT_EQ(picture_->databaseDatetime(), Value("2026-12-09 23:09:04 +0000"));
    // Read back by a fresh view.
    show(picture_);
    date = control<QDateTimeEdit>("General", "Date");
    ASSERT_NE(date, nullptr);
    // Comparing in UTC makes the check independent of the machine's time zone.
    EXPECT_EQ(date->dateTime().toUTC(), chosen);
}

TEST_F(DatabaseViewTest, StoredValuesAControlCannotShowAreNeverWrittenBack)
{
    struct Case {
        const char* date;
        const char* rating;
    } cases[] = {{"2026-02-31 10:00:00 +0000", "7"}, {"yesterday", "-2"}, {"2026-13-01 10:00:00 +0000", "many"}};
    for (const Case& c : cases) {
        // Shown first with values it can show; then changed outside to ones it cannot.
        picture_->setDatabaseDatetime(Value("2026-12-09 23:09:04 +0000"));
        picture_->setDatabaseRating(Value("3"));
        show(picture_);
        auto* date = control<QDateTimeEdit>("General", "Date");
        auto* stars = control<RatingLevelIndicator>("General", "Rating");
        ASSERT_TRUE(date && stars);
        EXPECT_FALSE(date->text().trimmed().isEmpty());
        outsideChange([&] {
            picture_->setDatabaseDatetime(Value(c.date));
            picture_->setDatabaseRating(Value(c.rating));
        });
        EXPECT_TRUE(date->text().trimmed().isEmpty()) << c.date;
        // "7" shows five stars; "-2" and "many" show none.
        EXPECT_EQ(stars->value(), std::string(c.rating) == "7" ? 5 : 0) << c.rating;
        // Passing through the controls and reloading writes nothing.
        date->setFocus();
        stars->setFocus();
        elsewhere_->setFocus();
        view_->reloadData();
        paint();
        EXPECT_EQ(picture_->databaseDatetime(), Value(c.date));
        EXPECT_EQ(picture_->databaseRating(), Value(c.rating));
    }
}

TEST_F(DatabaseViewTest, StarsAndTheTaggedBoxAreStoredAtOnce)
{
    show(picture_);
    auto* stars = control<RatingLevelIndicator>("General", "Rating");
    auto* tagged = control<QCheckBox>("General", "Tagged");
    ASSERT_TRUE(stars && tagged);
    // An x of 3.5 star widths falls inside the fourth star, so the stored rating is "4".
    QTest::mouseClick(stars, Qt::LeftButton, {}, QPoint(static_cast<int>(3.5 * stars->starSide()), stars->height() / 2));
    EXPECT_EQ(picture_->databaseRating(), Value("4"));
    // The click lands at the centre of a square at the box's left edge, where the indicator sits.
    QTest::mouseClick(tagged, Qt::LeftButton, {}, QPoint(tagged->height() / 2, tagged->height() / 2));
    EXPECT_EQ(picture_->databaseTagged(), Value("1"));
    EXPECT_TRUE(notified());
    // An outside change shows in both once the keyboard focus is elsewhere.
    elsewhere_->setFocus();
    outsideChange([&] {
        picture_->setDatabaseRating(Value("2"));
        picture_->setDatabaseTagged(Value("0"));
    });
    EXPECT_EQ(stars->value(), 2);
    EXPECT_FALSE(tagged->isChecked());
}

TEST_F(DatabaseViewTest, KeywordsCompleteGrowAndClear)
{
    show(picture_);
    auto* keywords = control<TokenField>("Keywords", "Keywords");
    ASSERT_NE(keywords, nullptr);
    keywords->setFocus();
    QTest::keyClicks(keywords->editor(), "be");
    // The prefix "be" is matched against other_'s keywords without regard to case: Beach and beer
    // match, Boat does not.
    EXPECT_EQ(keywords->offeredCompletions(), (QStringList {"Beach", "beer"}));
    // The comma turns "beer" into a token; the next "be" starts a new one.
    QTest::keyClicks(keywords->editor(), "er,");
    QTest::keyClicks(keywords->editor(), "be");
    EXPECT_EQ(keywords->offeredCompletions(), (QStringList {"Beach"})); // not what the field holds
    EXPECT_TRUE(keywords->editor()->hasFocus());
    // Two backspaces remove the typed "be" and nothing more.
    QTest::keyClick(keywords->editor(), Qt::Key_Backspace);
    QTest::keyClick(keywords->editor(), Qt::Key_Backspace);
    EXPECT_TRUE(keywords->editor()->text().isEmpty());

    OutlineView* list = view_->metadataList();
    const int row = list->rowForItem(value("Keywords", "Keywords"));
    const int before = list->rectOfRow(row).height();
    // keyword0 to keyword13 are 14 tokens; with beer that makes the 15 checked after Tab.
    for (int i = 0; i < 14; ++i)
        QTest::keyClicks(keywords->editor(), QString("keyword%1,").arg(i).toUtf8().constData());
    paint();
    // The row grows with its tokens, and the field must stay exactly as tall as the row.
    EXPECT_GT(list->rectOfRow(row).height(), 2 * before);
    EXPECT_EQ(keywords->height(), list->rectOfRow(row).height());
    QTest::keyClick(keywords->editor(), Qt::Key_Tab);
    EXPECT_EQ(picture_->attributeNamesForTag(kTagKeywords).size(), 15u);

    keywords->setFocus();
    // Ctrl+A selects every token, Backspace removes them all, and Tab stores the empty list.
    QTest::keyClick(keywords->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(keywords->editor(), Qt::Key_Backspace);
    QTest::keyClick(keywords->editor(), Qt::Key_Tab);
    EXPECT_TRUE(picture_->attributeNamesForTag(kTagKeywords).empty());
    paint();
    // With no tokens left, the row shrinks back to its first height.
    EXPECT_EQ(list->rectOfRow(row).height(), before);
}

TEST_F(DatabaseViewTest, FieldsAndTheBoxKeepTheFieldColourOverTheGreyRows)
{
    show(picture_);
    const QColor field = QApplication::palette().color(QPalette::Base);
    const QColor rows = view_->metadataList()->palette().color(QPalette::Base);
    // If the grey rows had the field colour, the pixel checks below could not tell a field from
    // the row behind it.
    ASSERT_NE(field.rgb(), rows.rgb());
    QStyleOptionButton option;
    auto* tagged = control<QCheckBox>("General", "Tagged");
    ASSERT_TRUE(tagged);
    // The option is filled from the checkbox so the style can report where it draws the indicator.
    option.initFrom(tagged);
    // A point inside each empty field, and inside the unticked box.
    const struct {
        const char* name;
        QWidget* widget;
        QPoint inside;
    } cases[] = {
        {"caption", control<QPlainTextEdit>("Caption", "Caption"), {10, 10}},
        {"author", control<QLineEdit>("General", "Author"), {30, 10}},
        {"date", control<QDateTimeEdit>("General", "Date"), {30, 10}},
        {"tagged", tagged, tagged->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, tagged).center()},
        {"keywords", control<TokenField>("Keywords", "Keywords"), {30, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.widget);
        // A field that took the row's grey would fail here.
        EXPECT_EQ(c.widget->grab().toImage().pixelColor(c.inside).rgb(), field.rgb());
    }
}
// The keyword field shows as a field on the panel's white (a line edit's frame, as the author
// field has), and a click into it, as the window delivers one, lets the user type there.
TEST_F(DatabaseViewTest, TheKeywordFieldShowsAsAFieldAndAClickFocusesIt)
{
    show(picture_);
    auto* keywords = control<TokenField>("Keywords", "Keywords");
    auto* author = control<QLineEdit>("General", "Author");
    ASSERT_TRUE(keywords && author);
    const QColor field = QApplication::palette().color(QPalette::Base);
    for (QWidget* widget : {static_cast<QWidget*>(author), static_cast<QWidget*>(keywords)}) {
        const QImage picture = widget->grab().toImage();
        const int middle = picture.height() / 2;
        // An edge pixel that differs from the field colour shows that a frame is drawn there.
        EXPECT_NE(picture.pixelColor(0, middle).rgb(), field.rgb()) << widget->metaObject()->className() << ": no left edge";
        EXPECT_NE(picture.pixelColor(picture.width() - 1, middle).rgb(), field.rgb())
            << widget->metaObject()->className() << ": no right edge";
        EXPECT_EQ(picture.pixelColor(picture.width() / 2, middle).rgb(), field.rgb());
    }

    elsewhere_->setFocus();
    ASSERT_FALSE(keywords->editor()->hasFocus());
    // A point near the bottom-right inside the keyword field, in window coordinates. The click
    // goes to the window handle, so it passes through the window's normal delivery.
    const QPoint inside = keywords->mapTo(window_.get(), QPoint(keywords->width() - 6, keywords->height() - 3));
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(keywords->editor()->hasFocus());
    // The text goes to whatever holds the focus, so the token shows that the click focused the
    // editor.
    QTest::keyClicks(QApplication::focusWidget(), "harbour,");
    EXPECT_EQ(keywords->tokens(), QStringList {"harbour"});
}

// Not run by default: under a real X server (xvfb-run, QT_QPA_PLATFORM=xcb) it saves the view with
// a rating, keywords and a three-level category tree to $VISTEL_SCREENSHOT for a person to look at.
TEST_F(DatabaseViewTest, DISABLED_Screenshot)
{
    const char* path = std::getenv("VISTEL_SCREENSHOT");
    // The test stops unless the target path is given.
    ASSERT_NE(path, nullptr);
    NSImageNameTemplatesLoader::load();
    picture_->setDatabaseCaption(Value("Harbour at dusk"));
    picture_->setDatabaseAuthor(Value("Ann Example"));
    picture_->setDatabaseRating(Value("4"));
    picture_->setDatabaseTagged(Value("1"));
    picture_->setDatabaseDatetime(Value("2026-12-09 23:09:04 +0000"));
    ASSERT_TRUE(picture_->setAttributesValues(std::nullopt, {"harbour", "boats", "dusk"}, kTagKeywords, false));
    // The category tree has three levels: People, Friends and the new School.
    auto school = FileSystemItemMOCategory::rootCategory()->childWithName("People")->childWithName("Friends")->addChildWithName("School");
    ASSERT_TRUE(school);
    school->setToItem(picture_.get());
    show(picture_);
    window_->resize(300, 640);
    view_->setGeometry(0, 0, 300, 600);
    // The extra event spins and the paint let the resized layout settle before the grab.
    spinEvents(300);
    paint();
    spinEvents(300);
    EXPECT_TRUE(window_->grab().save(QString::fromLocal8Bit(path)));
}

// ---- the category tree ----------------------------------------------------------------------

class CategoryTreeTest : public DatabaseViewTest {
protected:
    void SetUp() override
    {
        DatabaseViewTest::SetUp();
        // Every tree test starts with picture_ shown in the view.
        show(picture_);
        tree_ = view_->categoriesList();
    }
    // Walks the names down from the root; once a name is missing, every later step stays nullptr.
    Ref<FileSystemItemMOCategory> category(std::initializer_list<const char*> path)
    {
        Ref<FileSystemItemMOCategory> node = FileSystemItemMOCategory::rootCategory();
        for (const char* name : path)
            node = node ? node->childWithName(name) : nullptr;
        return node;
    }
    int rowOf(FileSystemItemMOCategory* node)
    {
        // The count is thrown away; the call is made before rowForItem looks up the row.
        tree_->numberOfRows();
        return tree_->rowForItem(node);
    }
    void select(FileSystemItemMOCategory* node)
    {
        tree_->selectRowIndexes({rowOf(node)}, false);
        // Button enabling is recomputed only here, and click() then asserts it.
        view_->buttonsStatusUpdater()->updateControls();
    }
    void click(MetadataDatabaseView::ControlID identifier)
    {
        QWidget* button = view_->buttonsStatusUpdater()->controlWithID(identifier);
        // A failed ASSERT returns only from this helper; the test itself goes on.
        ASSERT_TRUE(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Ends the edit with Return (the editor closes on the next pass of the loop).
    void pressReturn()
    {
        QTest::keyClick(editor(), Qt::Key_Return);
        spinEvents(20);
    }
    QLineEdit* editor()
    {
        const QModelIndex index = tree_->currentIndex();
        // The editor is the line edit set on the current index while the tree edits. Otherwise the
        // result is nullptr.
        return tree_->isEditing() ? qobject_cast<QLineEdit*>(tree_->indexWidget(index)) : nullptr;
    }
    std::set<std::string> childNames(FileSystemItemMOCategory* node)
    {
        std::set<std::string> names;
        for (long i = 0; i < node->numberOfChildren(); ++i)
            names.insert(node->childAtIndex(i)->name().value_or(""));
        return names;
    }
    QMimeData* drag(FileSystemItemMOCategory* node)
    {
        // dragged_ owns the data and deletes the previous drag's data. The returned pointer stays
        // valid until the next drag().
        auto* data = new QMimeData;
        dragged_.reset(data);
        EXPECT_TRUE(view_->writeItems(*tree_, {Ref<Object>(node)}, *data).value_or(false));
        return data;
    }
    OutlineView* tree_ = nullptr;
    std::unique_ptr<QMimeData> dragged_;
};

TEST_F(CategoryTreeTest, TheRootRowIsAPlainUnselectableGroup)
{
    ASSERT_EQ(rowOf(FileSystemItemMOCategory::rootCategory().get()), 0);
    // Row 0 is drawn as plain text, not as a button cell, so it has no tick box.
    auto cell = tree_->preparedCellAtColumn(0, 0);
    EXPECT_EQ(cell->objectValue(), Value("Category"));
    EXPECT_EQ(dynamic_cast<TableButtonCell*>(cell.get()), nullptr);
    tree_->selectRowIndexes({0}, false);
    // Selecting the root selects no category, so both buttons stay disabled.
    EXPECT_EQ(view_->selectedCategory(), nullptr);
    view_->buttonsStatusUpdater()->updateControls();
    EXPECT_FALSE(view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::CreateCategoryControl)->isEnabled());
    EXPECT_FALSE(view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::DeleteCategoryControl)->isEnabled());
    select(category({"Albums"}).get());
    EXPECT_TRUE(view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::CreateCategoryControl)->isEnabled());
    EXPECT_EQ(view_->buttonsStatusUpdater()->controlWithID(MetadataDatabaseView::CreateCategoryControl)->toolTip(), "Cretae New Category");
}

TEST_F(CategoryTreeTest, CreationsAreNumberedAndStartEditing)
{
    auto albums = category({"Albums"});
    // The first new name is plain; later ones get " 1", " 2" while the earlier names exist.
    for (const char* expected : {"New Category", "New Category 1", "New Category 2"}) {
        select(albums.get());
        click(MetadataDatabaseView::CreateCategoryControl);
        ASSERT_NE(editor(), nullptr) << expected;
        EXPECT_TRUE(view_->isCategoryEditing());
        EXPECT_EQ(editor()->text(), expected);
        // The whole name starts selected, so typing replaces it.
        EXPECT_EQ(editor()->selectedText(), expected);
        EXPECT_EQ(view_->selectedCategory(), albums->childWithName(expected));
        pressReturn(); // unchanged: the edit simply ends
        EXPECT_FALSE(tree_->isEditing());
        EXPECT_FALSE(view_->isCategoryEditing());
    }
    EXPECT_EQ(childNames(albums.get()), (std::set<std::string> {"New Category", "New Category 1", "New Category 2"}));
}

TEST_F(CategoryTreeTest, RenameRules)
{
    auto people = category({"People"});
    auto friends = category({"People", "Friends"});
    ASSERT_TRUE(people->addChildWithName("Family"));
    // Reloading and expanding People makes Family a visible sibling of Friends.
    tree_->reloadItem(people.get(), true);
    tree_->expandItem(people.get());
    // Every alert is answered with its first button.
    ScopedResponder answers([](const AlertRecord&) { return AlertResponse::pressButton(0); });

    // A sibling's name: the alert, and the edit goes on with the typed text.
    select(friends.get());
    tree_->editColumn(0, rowOf(friends.get()));
    ASSERT_NE(editor(), nullptr);
    editor()->setText("Family");
    pressReturn();
    ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
    EXPECT_EQ(Alert::answeredAlerts()[0].messageText, "A category with name \"Family\" already exists.");
    EXPECT_EQ(Alert::answeredAlerts()[0].informativeText, "Specify a different name.");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), "Family");
    EXPECT_TRUE(view_->isCategoryEditing());
    EXPECT_EQ(friends->name(), "Friends");

    // Empty or blank keeps the old name.
    editor()->setText("   ");
    pressReturn();
    EXPECT_FALSE(tree_->isEditing());
    EXPECT_EQ(friends->name(), "Friends");
    // A new name is stored, and sorted among its siblings.
    tree_->editColumn(0, rowOf(friends.get()));
    editor()->setText("Colleagues");
    pressReturn();
    EXPECT_EQ(friends->name(), "Colleagues");
    // "Colleagues" sorts before "Family", so the renamed category moves to index 0.
    EXPECT_EQ(people->childAtIndex(0), friends);
    EXPECT_EQ(view_->selectedCategory(), friends);
    // A valid rename raises no alert.
    EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
}

TEST_F(CategoryTreeTest, DeletingAskSOnlyForCategoriesWithChildren)
{
    auto places = category({"Places"});
    auto people = category({"People"});
    {
        ScopedResponder answers([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        select(places.get()); // a leaf: no question
        click(MetadataDatabaseView::DeleteCategoryControl);
        EXPECT_TRUE(Alert::answeredAlerts().empty());
        // A leaf is removed at once, without a question.
        EXPECT_FALSE(category({"Places"}));
    }
    {
        ScopedResponder answers([](const AlertRecord&) { return AlertResponse::pressTitled("Cancel"); });
        select(people.get());
        click(MetadataDatabaseView::DeleteCategoryControl);
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
        const AlertRecord asked = Alert::answeredAlerts()[0];
        EXPECT_EQ(asked.messageText, "You are attempting to delete category \"People\" that has existing sub-categories. Items "
                                     "assigned to any of this categories will lose their assignments.");
        EXPECT_EQ(asked.informativeText, "Do you wish to proceed?");
        EXPECT_TRUE(asked.showsSuppressionButton);
        EXPECT_TRUE(category({"People", "Friends"}));
        // Cancel keeps the category and leaves the preference unset.
        EXPECT_FALSE(Preferences::sharedPreferences().boolForKey(prefs::CategoriesDoNotShowRemoveAlert));
    }
    {
        ScopedResponder answers([](const AlertRecord&) { return AlertResponse::pressTitled("OK", 1); });
        select(people.get());
        click(MetadataDatabaseView::DeleteCategoryControl);
        EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
        EXPECT_FALSE(category({"People"}));
        // Answering OK this way deletes People and also sets the preference, so later deletes do
        // not ask.
        EXPECT_TRUE(Preferences::sharedPreferences().boolForKey(prefs::CategoriesDoNotShowRemoveAlert));
    }
    // Edit > Delete reaches the tree only while it has the keyboard focus.
    auto various = category({"Various"});
    select(various.get());
    auto* caption = control<QPlainTextEdit>("Caption", "Caption");
    caption->setFocus();
    // While the caption holds the focus, delete: resolves to some responder other than the view.
    EXPECT_NE(Responder::targetForAction("delete:", nullptr, window_.get()), static_cast<Responder*>(view_.get()));
    tree_->setFocus();
    ASSERT_EQ(Responder::targetForAction("delete:", nullptr, window_.get()), static_cast<Responder*>(view_.get()));
    EXPECT_TRUE(Responder::sendAction("delete:", nullptr, nullptr, window_.get()));
    EXPECT_FALSE(category({"Various"}));
    // From now on nothing is asked.
    ScopedResponder answers([](const AlertRecord&) { return AlertResponse::pressTitled("Cancel"); });
    auto albums = category({"Albums"});
    ASSERT_TRUE(albums->addChildWithName("2026"));
    tree_->reloadItem(albums.get(), true);
    select(albums.get());
    click(MetadataDatabaseView::DeleteCategoryControl);
    // A Cancel answer would have kept Albums; the empty record shows that no alert came.
    EXPECT_TRUE(Alert::answeredAlerts().empty());
    // (The last category gone, the catalogue puts the default ones back.)
    EXPECT_FALSE(category({"Albums", "2026"}));
}

TEST_F(CategoryTreeTest, DropsThatWouldBreakTheTreeAreRefusedOthersMoveAndLast)
{
    auto people = category({"People"});
    auto friends = category({"People", "Friends"});
    auto albums = category({"Albums"});
    // Albums also gets a child named Friends, so People's Friends cannot be dropped onto it.
    ASSERT_TRUE(albums->addChildWithName("Friends")); // a name People's child also has
    auto school = friends->addChildWithName("School");
    ASSERT_TRUE(school);
    view_->reloadData();
    view_->expand();

    struct Case {
        const char* what;
        Ref<FileSystemItemMOCategory> dragged, target;
    } refused[] = {
        {"onto itself", people, people},
        {"onto a descendant", people, school},
        {"onto its own parent", friends, people},
        {"onto a category holding its name", friends, albums},
    };
    for (const Case& c : refused) {
        QMimeData* data = drag(c.dragged.get());
        EXPECT_EQ(view_->validateDrop(*tree_, *data, c.target.get(), -1), Qt::IgnoreAction) << c.what;
        // value_or(true) makes a missing result count as accepted, so only an explicit refusal
        // passes.
        EXPECT_FALSE(view_->acceptDrop(*tree_, *data, c.target.get(), -1).value_or(true)) << c.what;
        // The dragged category keeps its parent: the root for People, People for the others.
        EXPECT_EQ(c.dragged->parentCategory() ? c.dragged->parentCategory()->name() : std::nullopt,
                  c.dragged == people ? std::optional<std::string>(kRootCategoryName) : std::optional<std::string>("People"))
            << c.what;
    }
    // The drag carries one identifier in a property list.
    QMimeData* data = drag(school.get());
    EXPECT_TRUE(data->hasFormat(kCategoriesPboardType));
    // The payload is an XML property list array holding the category's uniqueIDString.
    EXPECT_EQ(Value::fromXmlPropertyList(data->data(kCategoriesPboardType).toStdString()), Value(Value::ArrayType {Value(school->uniqueIDString())}));
    // Elsewhere: moved, shown there, and kept across a restart.
    EXPECT_EQ(view_->validateDrop(*tree_, *data, albums.get(), -1), Qt::MoveAction);
    EXPECT_TRUE(view_->acceptDrop(*tree_, *data, albums.get(), -1).value_or(false));
    EXPECT_EQ(tree_->parentForItem(school.get()), albums.get());
    EXPECT_EQ(view_->selectedCategory(), school);
    EXPECT_EQ(childNames(friends.get()), std::set<std::string> {});
    // Every view reference and Ref is dropped before the context is saved and reopened, so the
    // checks below read stored data.
    view_.reset();
    provider_ = nullptr;
    people = friends = albums = school = nullptr;
    ASSERT_TRUE(database_->managedObjectContext()->save());
    openCatalogue();
    EXPECT_TRUE(category({"Albums", "School"}));
    EXPECT_FALSE(category({"People", "Friends", "School"}));
}

TEST_F(CategoryTreeTest, ATickAssignsAndASecondUnassigns)
{
    auto places = category({"Places"});
    const int row = rowOf(places.get());
    // The box's state as the row shows it (-2: no box).
    auto state = [&] {
        // A fresh prepared cell is read each time, so the state reflects the latest assignment.
        std::unique_ptr<Cell> cell = tree_->preparedCellAtColumn(0, row);
        auto* box = dynamic_cast<TableButtonCell*>(cell.get());
        return box ? box->intValue() : -2;
    };
    EXPECT_EQ(state(), TableButtonCell::Off);
    std::unique_ptr<Cell> cell = tree_->preparedCellAtColumn(0, row);
    auto* box = dynamic_cast<TableButtonCell*>(cell.get());
    ASSERT_NE(box, nullptr);
    // The click goes to the centre of the box image inside the cell's frame.
    const QPoint inBox = box->imageRectForBounds(QRectF(tree_->frameOfCellAtColumn(0, row)), tree_).center().toPoint();
    QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, inBox);
    EXPECT_TRUE(places->isAssignedToTheItem(picture_.get()));
    EXPECT_EQ(state(), TableButtonCell::On);
    EXPECT_TRUE(notified());
    QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, inBox);
    EXPECT_FALSE(places->isAssignedToTheItem(picture_.get()));
    EXPECT_EQ(state(), TableButtonCell::Off);
    // The tick assigns only the shown item; other_ stays unassigned.
    EXPECT_FALSE(places->isAssignedToTheItem(other_.get()));
}

} // namespace
} // namespace vistel::test
