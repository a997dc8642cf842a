/*
 * Checks the catalogue's file-system items through a fixture that opens a fresh catalogue and
 * makes a parentless folder "/" as the root of each test. The tests cover the numeric name
 * comparison, the masks that filter children, stored attributes and their text forms, the per-mask
 * child lists and name map the folder keeps, and the refresh status of items and their children.
 * Two tests run random edits with fixed seeds and compare the incrementally kept lists with lists
 * built from scratch or from a plain model. Several tests capture the log to check what is
 * written, or that nothing is.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "Catalogue/FileSystemItemMOCategory.h"
#include "CatalogueTestSupport.h"
#include "Platform/Log.h"

using namespace vistel;
using namespace vistel::test;
using Result = FileSystemItemMO::ComparisonResult;

namespace {

// Fixture giving each test an opened catalogue and a root folder; file() adds visible, valid files
// directly under that root.
class ItemTest : public CatalogueTest {
protected:
    // The base setup runs first so openCatalogue works on a prepared catalogue; the root has no
    // parent, and StoredAttributesAndWhatFoldersAnswer shows its fullPath is "/".
    void SetUp() override
    {
        CatalogueTest::SetUp();
        MediaDatabase& database = openCatalogue();
        root_ = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    }
    Ref<FileSystemItemMO> file(const std::string& name)
    {
        // The true argument makes the file visible, and it is then marked valid, so it passes
        // masks that need both, such as the 1 + 16 + 8 used in ChildListEdges.
        auto item = root_->createChildWithName(name, MediaDatabase::EntityFile, true);
        item->setValid(true);
        return item;
    }
    // Held for the whole test; AChildsQueuedRequestIsFoundWithoutReadingTheChildren clears it
    // before reopening the catalogue.
    Ref<FileSystemItemMO> root_;
};

} // namespace

// Digit runs compare by value, so img2 precedes img10 and img02 equals img2; other bytes compare
// by code point, so B (0x42) precedes a (0x61) and the two-byte é follows z; the last case holds
// runs too long for a 64-bit integer and still orders them by value.
TEST(CompareNames, DigitRunsByValueOtherwiseCodePoints)
{
    struct Case {
        const char* a;
        const char* b;
        Result expected;
    } cases[] = {
        {"img2", "img10", Result::Ascending},   {"img02", "img2", Result::Same},      {"B", "a", Result::Ascending},
        {"a", "B", Result::Descending},         {"img", "img1", Result::Ascending},   {"10", "9a", Result::Descending},
        {"file 2.jpg", "file 10.jpg", Result::Ascending}, {"x007y", "x7z", Result::Ascending}, {"", "", Result::Same},
        {"z", "\xc3\xa9", Result::Ascending},  {"img0", "img00", Result::Same},     {"a\xff", "a\xfe", Result::Descending},
        {"99999999999999999999", "100000000000000000000", Result::Ascending},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareNamesNumerically(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST_F(ItemTest, FilterMasks)
{
    // make builds one child under root_ with the given flags; folders are all named d and files f,
    // since the masks ignore names.
    auto make = [&](bool folder, bool visible, bool valid, bool decodable, bool bundle) {
        auto item = root_->createChildWithName(folder ? "d" : "f", folder ? "Folder" : "File", visible);
        item->setValid(valid);
        item->setDecodable(decodable);
        item->setBundle(bundle);
        return item;
    };
    auto visibleFile = make(false, true, true, true, false);
    auto hiddenBadFile = make(false, false, true, false, false);
    auto invalidFile = make(false, true, false, true, false);
    auto plainFolder = make(true, true, true, false, false);
    auto bundleFolder = make(true, true, true, false, true);
    // A zero mask passes nothing and kMaskAll passes every item whatever its flags; in the other
    // cases single added bits decide, e.g. adding 128 rejects the decodable visible file but keeps
    // the non-decodable hidden one, and 512 and 256 split plain folders from bundle folders.
    struct Case {
        FileSystemItemMO* item;
        int mask;
        bool passes;
    } cases[] = {
        {visibleFile.get(), 0, false},
        {plainFolder.get(), 0, false},
        {visibleFile.get(), kMaskAll, true},
        {hiddenBadFile.get(), kMaskAll, true},
        {bundleFolder.get(), kMaskAll, true},
        {visibleFile.get(), 1 + 16 + 8, true},
        {visibleFile.get(), 1 + 16 + 8 + 128, false},
        {hiddenBadFile.get(), 2 + 16 + 8 + 128, true},
        {hiddenBadFile.get(), 1 + 16 + 8, false},
        {invalidFile.get(), 1 + 16 + 8, false},
        {invalidFile.get(), 1 + 32 + 8, true},
        {plainFolder.get(), 1 + 16 + 4, false},
        {plainFolder.get(), 1 + 16 + 4 + 512, true},
        {bundleFolder.get(), 1 + 16 + 4 + 512, false},
        {bundleFolder.get(), 1 + 16 + 4 + 256, true},
        {plainFolder.get(), 1 + 16 + 8 + 512, false},
        {visibleFile.get(), 1 + 16 + 4 + 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.item->isMatchingToMask(c.mask), c.passes) << c.item->debugInfoString() << " mask " << c.mask;
}

TEST_F(ItemTest, StoredAttributesAndWhatFoldersAnswer)
{
    auto folder = root_->createChildWithName("a", MediaDatabase::EntityFolder, true);
    // A folder ignores a stored size and type: size reads empty and both type and userKind read
    // Folder whatever was set.
    folder->setSize(4096);
    folder->setType("public.folder");
    EXPECT_EQ(folder->size(), std::nullopt);
    EXPECT_EQ(folder->type(), "Folder");
    EXPECT_EQ(folder->userKind(), "Folder");
    EXPECT_EQ(root_->fullPath(), "/");
    // The full path joins the names below the root, and the root's own "/" is not doubled.
    auto picture = folder->createChildWithName("b.JPG", MediaDatabase::EntityFile, true);
    EXPECT_EQ(picture->fullPath(), "/a/b.JPG");
    // isImage goes by the stored type, not by the uppercase extension in the name.
    picture->setType("public.jpeg");
    EXPECT_TRUE(picture->isImage());
    EXPECT_FALSE(folder->isImage());
    EXPECT_EQ(picture->displayName(), "b.JPG");
    picture->setDisplayName("Shown");
    EXPECT_EQ(picture->displayName(), "Shown");
    // An item two levels down reports the top folder, here root_, as its volume.
    EXPECT_EQ(picture->volumeItem(), root_.get());

    auto& context = *database_->managedObjectContext();
    // After a save the context has no changes, so the next four setters, each writing the value
    // already stored, must leave it unchanged; only setLocked, which changes a flag, marks the
    // context as changed.
    ASSERT_TRUE(context.save());
    picture->setName("b.JPG");
    picture->setType("public.jpeg");
    picture->setFlags(picture->flags());
    picture->setParent(folder.get());
    EXPECT_FALSE(context.hasChanges());
    picture->setLocked(true);
    EXPECT_TRUE(picture->isLocked());
    EXPECT_TRUE(context.hasChanges());

    // Each case gives a type string and whether isRAWFile counts it as raw: separated raw-image
    // forms in any case and the radiance type do, a bare raw-image and a JPEG type do not.
    struct RawCase {
        const char* type;
        bool raw;
    } raws[] = {{"com.canon.CR2-RAW-IMAGE", true}, {".raw-image", true}, {"com.x.raw.image", true},
                {"public.radiance", true},         {"raw-image", false}, {"public.jpeg", false}};
    for (const RawCase& c : raws) {
        picture->setType(c.type);
        EXPECT_EQ(picture->isRAWFile(), c.raw) << c.type;
    }
    // A folder is not raw, whatever type was set on it.
    EXPECT_FALSE(folder->isRAWFile());
}

TEST_F(ItemTest, AttributeValuesAsText)
{
    // Null values and bytes have no text; numbers print with the decimals noted beside each case,
    // arrays join their elements with single spaces, an empty array gives an empty text, and the
    // date prints in UTC with a +0000 offset.
    struct Case {
        Value value;
        std::optional<std::string> text;
    } cases[] = {
        {Value(), std::nullopt},
        {Value(3), "3"},
        {Value(0.5), "0.5"},
        {Value(415.0 / 100), "4.15"},                            // a rational: the decimals it carries
        {Value(static_cast<double>(1.57f)), "1.57"},             // a number read as a float
        {Value(1.0 / 3), "0.3333333333333333"},                  // as many as it takes
        {Value("x"), "x"},
        {Value::array({1, 2, 3}), "1 2 3"},
        {Value::array({4.15, 4.15, 2.2, 2.2}), "4.15 4.15 2.2 2.2"}, // a lens's focal lengths and f-numbers
        {Value::array({}), ""},
        {Value(Date {978307200}), "2001-01-01 00:00:00 +0000"},
        {Value(Value::Bytes(60000, 0x5A)), std::nullopt}, // bytes have no text
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileSystemItemMO::attributeValueToString(c.value), c.text) << c.value.logDescription(80);
}

// A camera's maker notes (tens of kilobytes of bytes) are kept without a text: a debug line
// names them the first time the file's facts come (each decode of the file brings them again),
// and never shows the bytes.
TEST_F(ItemTest, ValuesWithoutTextAreOneDebugLine)
{
    // Two of the three values are bytes with no text; the middle one is a string that is stored as
    // text.
    const std::vector<std::string> names = {"MakerNote", "Make", "PrintIM"};
    const std::vector<Value> values = {Value(Value::Bytes(30000, 0x5A)), Value("Ostrander"), Value(Value::Bytes(600, 1))};
    Ref<FileSystemItemMO> item;
    // One pass with debug logging off and one with it on, each on its own file so the first-time
    // rule starts afresh.
    for (const bool debug : {false, true}) {
        item = file(debug ? "p.jpg" : "q.jpg");
        // The earlier setting is put back right after the decodes, so later tests see it
        // unchanged.
        const bool previous = setDebugLogging(debug);
        ScopedLogCapture log;
        // Three decodes bring the same facts, yet at most one line may be logged.
        for (int decode = 0; decode < 3; ++decode)
            ASSERT_TRUE(item->setAttributesValues(values, names, "{Exif}", true));
        setDebugLogging(previous);
        if (!debug) {
            // With debug logging off nothing is logged; the streamed first line is shown only when
            // this check fails.
            EXPECT_TRUE(log.lines().empty()) << log.lines().front().substr(0, 120);
            continue;
        }
        // With it on there is one line for the three decodes, naming both byte values and their
        // sizes in the order given, with no hex of their 0x5A contents.
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_NE(line.find("/p.jpg {Exif}: no text for MakerNote (data of 30000 bytes), PrintIM (data of 600 bytes)"),
                  std::string::npos)
            << line;
        EXPECT_EQ(line.find("5a5a"), std::string::npos) << line.substr(0, 200);
    }
    // The string stored alongside the bytes is readable under its group.
    EXPECT_EQ(item->attributeWithName("Make", "{Exif}"), Value("Ostrander"));
}

TEST_F(ItemTest, AttributeGroups)
{
    auto item = file("p.jpg");
    // kTagFileSystemItem reads the item's own properties by name: a known one gives its value, an
    // unknown one null, and the unset uuid an empty string.
    EXPECT_EQ(item->attributeWithName("displayName", kTagFileSystemItem), Value("p.jpg"));
    EXPECT_TRUE(item->attributeWithName("noSuchProperty", kTagFileSystemItem).isNull());
    EXPECT_EQ(item->attributeWithName("uuid", kTagFileSystemItem), Value(""));

    // Setting null still records the name in the group, but it reads back null; a number is stored
    // and read back as its text.
    item->setAttribute(Value(), "caption", "{Group}");
    EXPECT_EQ(item->attributeNamesForTag("{Group}"), std::set<std::string> {"caption"});
    EXPECT_TRUE(item->attributeWithName("caption", "{Group}").isNull());
    item->setAttribute(Value(4), "caption", "{Group}");
    EXPECT_EQ(item->attributeWithName("caption", "{Group}"), Value("4"));

    // Rating and tagged flag are read back as text, true as 1, and can be read through either
    // property group.
    item->setDatabaseRating(Value(5));
    item->setDatabaseTagged(Value(true));
    EXPECT_EQ(item->databaseRating(), Value("5"));
    EXPECT_EQ(item->attributeWithName("databaseTagged", kTagFileSystemItemDB), Value("1"));
    EXPECT_EQ(item->attributeWithName("databaseRating", kTagFileSystemItem), Value("5"));
    EXPECT_TRUE(item->databaseNotes().isNull());

    // With no values the names are added to the group; the false argument keeps the names already
    // there, so the second call adds three to two.
    ASSERT_TRUE(item->setAttributesValues(std::nullopt, {"one", "two"}, kTagCategories, false));
    ASSERT_TRUE(item->setAttributesValues(std::nullopt, {"three"}, kTagCategories, false));
    EXPECT_EQ(item->attributeNamesForTag(kTagCategories), (std::set<std::string> {"one", "two", "three"}));
    EXPECT_TRUE(item->attributeWithName("one", kTagCategories).isNull());
    {
        ScopedLogCapture log;
        // One value for two names fails, logs, and leaves the three names as they were.
        EXPECT_FALSE(item->setAttributesValues(std::vector<Value> {Value(1)}, {"one", "four"}, kTagCategories, true));
        EXPECT_TRUE(log.contains("FileSystemItemMO::setAttributesValues invalid values"));
    }
    EXPECT_EQ(item->attributeNamesForTag(kTagCategories).size(), 3u);
    // With true the group becomes exactly the names given; a null value still keeps its name.
    ASSERT_TRUE(item->setAttributesValues(std::vector<Value> {Value("v"), Value()}, {"one", "four"}, kTagCategories, true));
    EXPECT_EQ(item->attributeNamesForTag(kTagCategories), (std::set<std::string> {"one", "four"}));
    EXPECT_EQ(item->attributeWithName("one", kTagCategories), Value("v"));
    // Removal succeeds even with an absent name and drops only the names present.
    EXPECT_TRUE(item->removeAttributes({"one", "absent"}, kTagCategories));
    EXPECT_EQ(item->attributeNamesForTag(kTagCategories), std::set<std::string> {"four"});
}

TEST_F(ItemTest, ReadingGroupsCreatesNoTags)
{
    auto item = file("p.jpg");
    // The rating writes tag rows, so the counts taken after the save start above zero.
    item->setDatabaseRating(Value(3));
    ASSERT_TRUE(database_->managedObjectContext()->save());
    const std::string tags = "SELECT count(*) FROM Tag", names = "SELECT count(*) FROM TagName";
    const long long tagRows = committed(tags), nameRows = committed(names);
    ASSERT_GT(tagRows, 0);

    // Reading groups never written, the item's category ids and a missing attribute gives empty or
    // null answers; the save after them must add no Tag or TagName row, so reading creates
    // nothing.
    for (const char* group : {kTagCategories, "{FSIKeywords}", "{Never Written}"})
        EXPECT_TRUE(item->attributeNamesForTag(group).empty()) << group;
    EXPECT_TRUE(FileSystemItemMOCategory::categoryUniqueIDsForItem(item.get()).empty());
    EXPECT_TRUE(item->attributeWithName("caption", "{Never Written}").isNull());
    EXPECT_EQ(item->databaseRating(), Value("3"));
    ASSERT_TRUE(database_->managedObjectContext()->save());
    EXPECT_EQ(committed(tags), tagRows);
    EXPECT_EQ(committed(names), nameRows);
}

TEST_F(ItemTest, ImageFacts)
{
    auto item = file("p.jpg");
    // facts first removes the three metadata entries and then sets only those given, so each case
    // starts from the same state.
    auto facts = [&](const char* w, const char* h, const char* dpi, bool decodable) {
        item->setDecodable(decodable);
        item->removeAttributes({"PixelWidth", "PixelHeight", "DPIHeight"}, kTagRootPageMetadata);
        if (w)
            item->setAttribute(Value(w), "PixelWidth", kTagRootPageMetadata);
        if (h)
            item->setAttribute(Value(h), "PixelHeight", kTagRootPageMetadata);
        if (dpi)
            item->setAttribute(Value(dpi), "DPIHeight", kTagRootPageMetadata);
    };
    using Text = std::optional<std::string>;
    // Dimensions need width, height and a decodable item; inches also need a positive DPI, applied
    // to both sides: 3000 / 300 = 10.00 and 2000 / 300 = 6.67 to two places. itemDimensions keeps
    // a lone width as {3000, 0} but is {0, 0} when not decodable.
    struct Case {
        const char *w, *h, *dpi;
        bool decodable;
        Text dimensions, inches;
        ItemSize size;
    } cases[] = {
        {"3000", "2000", "300", true, "3000 × 2000", "10.00 × 6.67", {3000, 2000}},
        {"3000", "2000", nullptr, true, "3000 × 2000", std::nullopt, {3000, 2000}},
        {"3000", "2000", "0", true, "3000 × 2000", std::nullopt, {3000, 2000}},
        {"3000", nullptr, "300", true, std::nullopt, std::nullopt, {3000, 0}},
        {"3000", "2000", "300", false, std::nullopt, std::nullopt, {0, 0}},
    };
    for (const Case& c : cases) {
        facts(c.w, c.h, c.dpi, c.decodable);
        EXPECT_EQ(item->userDimensions(), c.dimensions) << c.w << " " << (c.h ? c.h : "-") << " " << (c.dpi ? c.dpi : "-");
        EXPECT_EQ(item->userDimensionsInches(), c.inches);
        EXPECT_EQ(item->itemDimensions(), c.size);
        // Page count and uncompressed size appear only for decodable items, and here take fixed
        // texts.
        EXPECT_EQ(item->numberOfPages(), c.decodable ? Text("1") : std::nullopt);
        EXPECT_EQ(item->uncompressedSize(), c.decodable ? Text("<undefined>") : std::nullopt);
    }
}

TEST_F(ItemTest, ChildListEdges)
{
    // Created out of name order; the full list reads a-hidden, img2, img10 because digit runs
    // compare by value.
    auto img10 = file("img10");
    auto img2 = file("img2");
    auto hidden = file("a-hidden");
    hidden->setVisible(false);
    const int visibleValid = 1 + 16 + 8;
    ASSERT_EQ(root_->numberOfChildrenWithMask(kMaskAll), 3);
    EXPECT_EQ(root_->childAtIndex(0), hidden);
    EXPECT_EQ(root_->childAtIndex(1), img2);
    EXPECT_EQ(root_->childAtIndex(2), img10);
    // The hidden file drops out of the visible-and-valid count.
    EXPECT_EQ(root_->numberOfChildrenWithMask(visibleValid), 2);
    // A file has no child list, so its count is -1, not 0.
    EXPECT_EQ(img2->numberOfChildrenWithMask(kMaskAll), -1);
    {
        ScopedLogCapture log;
        // An index past the end gives null and logs the caught range error instead of throwing.
        EXPECT_FALSE(root_->childAtIndex(3, kMaskAll));
        EXPECT_TRUE(log.contains("childAtIndex: Caught NSRangeException: "));
    }

    // A child that stops matching leaves that list only.
    img10->setValid(false);
    // After the flag change updateObjectInCache files the child again, taking it out of the lists
    // it no longer matches.
    root_->updateObjectInCache(img10.get());
    EXPECT_FALSE(root_->containsChild(img10.get(), visibleValid));
    EXPECT_TRUE(root_->containsChild(img10.get(), kMaskAll));

    // Deleting with false only marks the child invalid and not verified, so it stays in the full
    // list and in name lookup.
    root_->deleteChild(img2.get(), false);
    EXPECT_FALSE(img2->isValid());
    EXPECT_EQ(img2->refreshStatus(), kRefreshStatusNotVerified);
    EXPECT_TRUE(root_->containsChild(img2.get(), kMaskAll));
    EXPECT_FALSE(root_->containsChild(img2.get(), visibleValid));

    EXPECT_EQ(root_->childWithName("img2"), img2);
    // With true the child leaves every list and the name map and reports itself deleted.
    root_->deleteChild(img2.get(), true);
    EXPECT_FALSE(root_->childWithName("img2"));
    EXPECT_FALSE(root_->containsChild(img2.get(), kMaskAll));
    EXPECT_TRUE(img2->isDeleted());

    // An item made with no parent is not a child of root_, so deleting it through root_ throws a
    // DeleteError.
    auto stranger = database_->createChildOf(nullptr, "elsewhere", MediaDatabase::EntityFile);
    try {
        root_->deleteChild(stranger.get(), true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "DeleteError");
        EXPECT_EQ(e.reason(), "This is not a child.");
    }
    // After all the edits both caches pass their own checks without logging anything.
    ScopedLogCapture log;
    EXPECT_TRUE(root_->checkCache());
    EXPECT_TRUE(root_->checkNamedCache());
    EXPECT_TRUE(log.lines().empty());
}

// The lists kept child by child agree with lists built from scratch, whatever happens.
// The full child list is in the order of compareNamesNumerically, then the names' bytes, then
// creation: for names mixing digit runs of every length (leading zeros, over 8 digits) with
// bytes below, between and above the digits, and for a folder where a run over 255 digits
// makes the list sort by the comparison itself.
TEST_F(ItemTest, FullListFollowsTheNumericNameOrder)
{
    // Fixed seed, so each run builds the same names.
    std::mt19937 random(20261210);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::string others[] = {"a", "B", ".", "/", ":", "~", " ", "\x7f", "\xc3\xa9", "_"};
    // Each name has one to four parts; a digit run is up to two zeros, 0 to 999 and sometimes nine
    // more digits, so runs span 1 to 14 digits.
    auto randomName = [&] {
        std::string name;
        for (std::size_t part = 0, parts = 1 + pick(4); part < parts; ++part) {
            if (pick(2) == 0)
                name += std::string(pick(3), '0') + std::to_string(pick(1000)) + (pick(4) == 0 ? "123456789" : "");
            else
                name += others[pick(std::size(others))];
        }
        return name;
    };
    // The expected order comes from elements() with a plain sort: the numeric comparison, then raw
    // bytes for names equal by value, then rowID for identical names.
    auto expectNumericOrder = [](FileSystemItemMO& folder) {
        std::vector<Ref<FileSystemItemMO>> expected = folder.elements();
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            if (const Result byName = compareNamesNumerically(a->name(), b->name()); byName != Result::Same)
                return byName == Result::Ascending;
            if (a->name() != b->name())
                return a->name() < b->name();
            return a->rowID() < b->rowID();
        });
        // This is the incrementally kept list, and it must match entry for entry.
        const auto& list = folder.childrenWithMask(kMaskAll);
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list[i], expected[i]) << i << ": " << list[i]->name() << " / " << expected[i]->name();
    };
    for (int i = 0; i < 2000; ++i)
        file(randomName());
    file("img2");
    file("img02"); // equal by value: by bytes
    file("img2");  // equal names: by creation
    expectNumericOrder(*root_);

    auto other = root_->createChildWithName("other", MediaDatabase::EntityFolder, true);
    // Runs of 300 and 256 digits pass 255, while x9, x10 and a check the order around them.
    for (const std::string& name : {std::string(300, '7'), std::string("x") + std::string(256, '1'), std::string("x9"),
                                    std::string("x10"), std::string("a")})
        other->createChildWithName(name, MediaDatabase::EntityFile, true);
    expectNumericOrder(*other);
}

TEST_F(ItemTest, ChildListsAgreeWithAModel)
{
    std::mt19937 random(20261210);
    const int masks[] = {kMaskAll, 1 + 16 + 8, 1 + 16 + 4 + 512 + 256, 2 + 32 + 8 + 64, 1 + 2 + 16 + 32 + 8 + 128,
                         1 + 16 + 4 + 256, 0, 1 + 2 + 4 + 8 + 16 + 32 + 64};
    // The model: every child not deleted for good, whatever its flags.
    std::vector<Ref<FileSystemItemMO>> children;
    std::set<std::string> usedNames;
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto freshName = [&] {
        // Few stems and numbers with leading zeros, so equal-comparing names (img02, img2) are common.
        static const char* stems[] = {"img", "IMG", "a", "b", ""};
        for (;;) {
            std::string name = stems[pick(5)] + std::string(pick(3), '0') + std::to_string(pick(40));
            if (pick(4) == 0)
                name += ".jpg";
            // usedNames keeps live names unique, so childWithName can be checked for each child;
            // renames and final deletes release a name.
            if (usedNames.insert(name).second)
                return name;
        }
    };
    // Each list and the name map are asked for once before any edit, so cacheByMask finds all of
    // them at the checks below.
    for (int mask : masks)
        root_->childrenWithMask(mask);
    root_->childWithName("");

    const int steps = 10000;
    for (int step = 0; step < steps; ++step) {
        // Of ten outcomes, 0 to 2 create, 3 to 5 change flags, 6 renames, 7 deletes softly and 8
        // to 9 delete for good; with no children only creation can run.
        const std::size_t action = children.empty() ? 0 : pick(10);
        if (action < 3) {
            const bool folder = pick(3) == 0;
            auto child = root_->createChildWithName(freshName(), folder ? "Folder" : "File", pick(2) == 0);
            child->setValid(pick(4) != 0);
            child->setDecodable(pick(2) == 0);
            child->setBundle(folder && pick(2) == 0);
            root_->updateObjectInCache(child.get());
            children.push_back(child);
        } else if (action < 6) {
            auto& child = children[pick(children.size())];
            child->setVisible(pick(2) == 0);
            child->setValid(pick(3) != 0);
            child->setDecodable(pick(2) == 0);
            root_->updateObjectInCache(child.get());
        } else if (action < 7) {
            // A rename: out of the lists before, back in after.
            auto& child = children[pick(children.size())];
            root_->removeObjectFromCache(child.get());
            root_->removeObjectFromNamedCache(child.get());
            usedNames.erase(child->name());
            child->setName(freshName());
            root_->updateObjectInCache(child.get());
            root_->insertObjectInNamedCache(child.get());
        } else if (action < 8) {
            // A soft-deleted child stays in the model, as it remains listed under kMaskAll.
            root_->deleteChild(children[pick(children.size())].get(), false);
        } else {
            const std::size_t index = pick(children.size());
            usedNames.erase(children[index]->name());
            root_->deleteChild(children[index].get(), true);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
        }

        // Lists are compared every 25 steps and at the last step.
        if (step % 25 != 0 && step != steps - 1)
            continue;
        // For each mask the cached list must hold exactly the model's matching children, compared
        // as multisets so a duplicate would show, in non-descending name order.
        for (int mask : masks) {
            const auto* list = root_->cacheByMask(mask);
            ASSERT_TRUE(list);
            std::multiset<const FileSystemItemMO*> expected, actual;
            for (const auto& child : children)
                if (child->isMatchingToMask(mask))
                    expected.insert(child.get());
            for (const auto& child : *list)
                actual.insert(child.get());
            ASSERT_EQ(actual, expected) << "step " << step << " mask " << mask;
            for (std::size_t i = 1; i < list->size(); ++i)
                ASSERT_NE((*list)[i - 1]->compareName((*list)[i].get()), Result::Descending) << "step " << step;
        }
        for (const auto& child : children)
            ASSERT_EQ(root_->childWithName(child->name()), child) << "step " << step;
        // The caches' own checks run every 500 steps and at the end, and must log nothing.
        if (step % 500 == 0 || step == steps - 1) {
            ScopedLogCapture log;
            EXPECT_TRUE(root_->checkCache()) << "step " << step;
            EXPECT_TRUE(root_->checkNamedCache()) << "step " << step;
            ASSERT_EQ(log.lines(), std::vector<std::string> {});
        }
    }
}

TEST_F(ItemTest, RefreshStateOfItemAndChildren)
{
    auto child = file("a.jpg");
    // The not-verified value and the changed bit need a refresh; other set bits count as pending
    // requests, and the folder reports 1 only when a child matching the mask has one, never for
    // the folders-only mask, since this child is a file.
    struct Case {
        std::int32_t status;
        bool needsRefresh;
        bool pending;
    } cases[] = {{kRefreshStatusNotVerified, true, false}, {0, false, false}, {1, false, true}, {4, false, true},
                 {kRefreshStatusChanged, true, false}, {kRefreshStatusChanged | 2, true, true}};
    root_->setRefreshStatus(0);
    for (const Case& c : cases) {
        child->setRefreshStatus(c.status);
        EXPECT_EQ(child->needsRefresh(), c.needsRefresh) << c.status;
        EXPECT_EQ(child->hasPendingRefreshStatusRequests(), c.pending) << c.status;
        EXPECT_EQ(root_->childrenRefreshStatusWithMask(kMaskAll), c.pending ? 1 : 0) << c.status;
        EXPECT_EQ(root_->childrenRefreshStatusWithMask(kMaskFolders | kMaskVisible | kMaskValid), 0) << c.status;
    }
    // Once the folder's own status is 1 the answer is 1 even for mask 0, which passes no child;
    // the child keeps the status the last case left.
    root_->setRefreshStatus(1);
    EXPECT_EQ(root_->childrenRefreshStatusWithMask(0), 1);
    EXPECT_EQ(child->refreshStatus(), kRefreshStatusChanged | 2);
    // A new item starts not verified.
    EXPECT_EQ(file("fresh.jpg")->refreshStatus(), kRefreshStatusNotVerified);
}

// Whether a folder or one of its children has a request queued is answered without reading its
// children (the sidebar asks it of a folder of 50,000 pictures just chosen after a restart).
TEST_F(ItemTest, AChildsQueuedRequestIsFoundWithoutReadingTheChildren)
{
    Ref<FileSystemItemMO> folder = root_->createChildWithName("many", MediaDatabase::EntityFolder, true);
    for (int i = 0; i < 2000; ++i)
        folder->createChildWithName("IMG_" + std::to_string(i) + ".JPG", MediaDatabase::EntityFile, true)->setValid(true);
    // One child gets a uuid so it can be found after reopening without asking the folder for its
    // children.
    folder->childWithName("IMG_1000.JPG")->setUuid("QUEUED");
    ASSERT_TRUE(database_->managedObjectContext()->save());
    // Every reference is dropped before reopening, so nothing of the earlier catalogue is still
    // held.
    folder = nullptr;
    root_ = nullptr;

    // The catalogue again, as after a restart: nothing of the folder's children read.
    openCatalogue();
    root_ = database_->childOf(nullptr, "/");
    ASSERT_TRUE(root_);
    folder = database_->childOf(root_.get(), "many");
    ASSERT_TRUE(folder);
    // Folder and child start at status 0, so only the queued flag set below changes the answer.
    folder->setRefreshStatus(0);
    Ref<FileSystemItemMO> child = database_->objectExistingForUUID("QUEUED");
    ASSERT_TRUE(child);
    child->setRefreshStatus(0);
    EXPECT_EQ(folder->childrenRefreshStatusWithMask(kMaskAll), 0);
    child->appendRefreshStatus(FileSystemItemMO::RefreshHighQualityQueued);
    EXPECT_EQ(folder->childrenRefreshStatusWithMask(kMaskAll), 1);
    EXPECT_EQ(folder->childrenRefreshStatusWithMask(kMaskFolders), 0); // the child is a file
    EXPECT_EQ(root_->childrenRefreshStatusWithMask(kMaskAll), 0);       // a grandchild is not a child
    child->removeRefreshStatus(FileSystemItemMO::RefreshHighQualityQueued);
    EXPECT_EQ(folder->childrenRefreshStatusWithMask(kMaskAll), 0);
    // The folder's children were never read for any of the questions above.
    EXPECT_FALSE(folder->areChildrenRead());
}
