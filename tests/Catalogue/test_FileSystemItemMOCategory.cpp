/*
 * Tests the category tree kept as tags in the catalogue: the default tree a new store gets,
 * adding, renaming and moving categories, assigning them to items, removing them with their
 * assignments, and finding the root again when its tag is no longer the root. A fixture opens a
 * fresh catalogue for each test and adds helpers that list a category's child names, count Tag
 * objects and make parentless file items.
 */
#include <gtest/gtest.h>

#include "Catalogue/FileSystemItemMOCategory.h"
#include "CatalogueTestSupport.h"
#include "Platform/Log.h"

using namespace vistel;
using namespace vistel::test;

namespace {

class CategoryTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
    }
    // Lists children by index; an unnamed child shows as (null).
    std::vector<std::string> childNames(FileSystemItemMOCategory& node)
    {
        std::vector<std::string> names;
        for (long i = 0; i < node.numberOfChildren(); ++i)
            names.push_back(node.childAtIndex(i)->name().value_or("(null)"));
        return names;
    }
    long long tagCount()
    {
        // Counts every Tag entity through an empty search, to see whether adding a category made a
        // new tag.
        return static_cast<long long>(database_->searchObjectsBy("", {}, 0, MediaDatabase::EntityTag)->size());
    }
    Ref<FileSystemItemMO> newItem(const std::string& name)
    {
        return database_->createChildOf(nullptr, name, MediaDatabase::EntityFile);
    }
};

} // namespace

TEST_F(CategoryTest, DefaultsOfANewStore)
{
    // The first call creates the defaults; children list in name order, with Friends under People.
    auto root = FileSystemItemMOCategory::rootCategory();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), kRootCategoryName);
    EXPECT_EQ(childNames(*root), (std::vector<std::string> {"Albums", "People", "Places", "Various"}));
    EXPECT_EQ(childNames(*root->childWithName("People")), std::vector<std::string> {"Friends"});
    // Made in the order Albums, Places, People, Friends, Various.
    std::vector<std::int64_t> rows;
    // Names are given in creation order, so their rowIDs must rise, and Friends, made before
    // Various, has a lower row.
    for (const char* name : {"Albums", "Places", "People", "Various"})
        rows.push_back(root->childWithName(name)->uniqueID().rowID);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_LT(root->childWithName("People")->childWithName("Friends")->uniqueID().rowID, rows[3]);
    // The same root object comes back on each call, also after the save below.
    EXPECT_EQ(FileSystemItemMOCategory::rootCategory(), root);
    // A save lets go of the tags nothing holds: the tree stays the same, read again as needed.
    database_->saveChanges();
    EXPECT_EQ(FileSystemItemMOCategory::rootCategory(), root);
    EXPECT_EQ(root->name(), kRootCategoryName);
    EXPECT_EQ(childNames(*root), (std::vector<std::string> {"Albums", "People", "Places", "Various"}));
    EXPECT_EQ(root->childWithName("People")->childWithName("Friends")->name(), "Friends");

    // Removing every default brings them back with the next question for the root.
    while (root->numberOfChildren() > 0)
        root->removeChild(root->childAtIndex(0).get());
    // Only the four top-level names are counted.
    EXPECT_EQ(childNames(*FileSystemItemMOCategory::rootCategory()).size(), 4u);
}

TEST_F(CategoryTest, NamesOrderAndMoves)
{
    auto root = FileSystemItemMOCategory::rootCategory();
    const long long before = tagCount();
    // Adding an existing name returns that category and makes no tag; names are case sensitive, so
    // albums is new.
    auto albums = root->addChildWithName("Albums");
    EXPECT_TRUE(albums->isEqual(root->childWithName("Albums").get()));
    EXPECT_EQ(tagCount(), before);
    auto lower = root->addChildWithName("albums");
    // A new or renamed child takes its sorted place: lowercase albums after the capitalised names,
    // Zebra last, Aardvark first.
    EXPECT_EQ(childNames(*root).back(), "albums");
    lower->setName("Zebra");
    EXPECT_EQ(childNames(*root).back(), "Zebra");
    lower->setName("Aardvark");
    EXPECT_EQ(childNames(*root).front(), "Aardvark");
    EXPECT_FALSE(root->childWithName("aardvark"));

    // Moves: under another category, never under itself or its own descendant.
    auto people = root->childWithName("People");
    auto friends = people->childWithName("Friends");
    auto school = friends->addChildWithName("School");
    {
        ScopedLogCapture log;
        // Each refused move logs and leaves the tree as it was, People still under the root.
        EXPECT_FALSE(friends->addExistingChild(people.get()));
        EXPECT_FALSE(school->addExistingChild(people.get()));
        EXPECT_FALSE(people->addExistingChild(people.get()));
        EXPECT_TRUE(log.contains("cannot move under itself"));
    }
    EXPECT_EQ(people->parentCategory(), root.get());
    // A move under an unrelated category succeeds and takes School out of Friends.
    EXPECT_TRUE(albums->addExistingChild(school.get()));
    EXPECT_EQ(friends->numberOfChildren(), 0);
    EXPECT_EQ(childNames(*albums), std::vector<std::string> {"School"});
    EXPECT_EQ(school->parentCategory(), albums.get());
    // Lookup by the unique id string finds the moved category and its name.
    auto found = FileSystemItemMOCategory::existingCategoryForUniqueID(school->uniqueIDString());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isEqual(school.get()));
    EXPECT_EQ(FileSystemItemMOCategory::nameOfCategoryWithID(school->uniqueIDString()), "School");

    // Texts that name no category.
    auto item = newItem("p.jpg");
    // Garbage, an item's object URI and an empty text name no category.
    for (const std::string& text : {std::string("garbage"), item->objectID().uriRepresentation(), std::string()})
        EXPECT_FALSE(FileSystemItemMOCategory::existingCategoryForUniqueID(text)) << text;
}

TEST_F(CategoryTest, AssignmentsAndRemoval)
{
    auto root = FileSystemItemMOCategory::rootCategory();
    auto people = root->childWithName("People");
    auto friends = people->childWithName("Friends");
    auto a = newItem("a.jpg");
    auto b = newItem("b.jpg");
    // Setting the same category twice on one item records it once; b holds both Friends and
    // People.
    friends->setToItem(a.get());
    friends->setToItem(a.get());
    friends->setToItem(b.get());
    people->setToItem(b.get());
    EXPECT_EQ(FileSystemItemMOCategory::categoryUniqueIDsForItem(a.get()), std::set<std::string> {friends->uniqueIDString()});
    EXPECT_EQ(FileSystemItemMOCategory::categoryUniqueIDsForItem(b.get()).size(), 2u);
    EXPECT_TRUE(friends->isAssignedToTheItem(a.get()));
    EXPECT_TRUE(friends->isAssignedToAnItem());
    EXPECT_FALSE(root->childWithName("Places")->isAssignedToAnItem());
    friends->removeFromItem(a.get());
    EXPECT_FALSE(friends->isAssignedToTheItem(a.get()));
    EXPECT_TRUE(friends->isAssignedToTheItem(b.get()));

    friends->setToItem(a.get());
    // Removing People removes Friends with it and every assignment of either; the removed Friends
    // keeps no children or name and is no longer found.
    root->removeChild(people.get());
    EXPECT_FALSE(root->childWithName("People"));
    EXPECT_TRUE(FileSystemItemMOCategory::categoryUniqueIDsForItem(a.get()).empty());
    EXPECT_TRUE(FileSystemItemMOCategory::categoryUniqueIDsForItem(b.get()).empty());
    EXPECT_FALSE(FileSystemItemMOCategory::existingCategoryForUniqueID(friends->uniqueIDString()));
    EXPECT_EQ(friends->numberOfChildren(), 0);
    EXPECT_FALSE(friends->name());
    ASSERT_TRUE(database_->managedObjectContext()->save());
    // After the save no Tag row is named by either removed id.
    EXPECT_EQ(committed("SELECT count(*) FROM Tag WHERE name IN (SELECT Z_PK FROM TagName WHERE value IN ('"
                        + friends->uniqueIDString() + "','" + people->uniqueIDString() + "'))"),
              0);
}

// The root of the tree is known by its tag's identifier; a tag that is no longer the root under
// that identifier (a store made again after damage gave its row to an item's group) is never
// answered as the root: the root is looked for again.
TEST_F(CategoryTest, ARootWhoseRowIsAnotherTagsNowIsLookedForAgain)
{
    const Ref<FileSystemItemMOCategory> root = FileSystemItemMOCategory::rootCategory();
    ASSERT_TRUE(root);
    // The root tag is given the item-property group's name and an item as parent, so it no longer
    // qualifies as root; rootCategory must make a new root with the default children.
    const Ref<store::ManagedObject> tag = root->item();
    tag->setToOne("name", database_->tagNameObject(kTagFileSystemItemDB, true).get());
    tag->setToOne("parentElement", newItem("a picture").get());
    const Ref<FileSystemItemMOCategory> again = FileSystemItemMOCategory::rootCategory();
    ASSERT_TRUE(again);
    EXPECT_NE(again->uniqueIDString(), root->uniqueIDString());
    EXPECT_EQ(again->name(), kRootCategoryName);
    EXPECT_EQ(childNames(*again), (std::vector<std::string> {"Albums", "People", "Places", "Various"}));
}
