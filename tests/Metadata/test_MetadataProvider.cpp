// The metadata provider over a real catalogue: values of a picture the file thread read, edits
// written back to the item, keyword completion, and reading that creates nothing.

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QImage>
#include <QLocale>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Catalogue/CatalogueTestSupport.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Metadata/MetadataProvider.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel::test {
namespace {

// A 4000 × 3000 JPEG tagged the way a camera would: turned (orientation 6), exposure, lens,
// position, IPTC caption and keywords, 300 dpi.
void writeTaggedPicture(const std::string& path)
{
    // Qt saves a plain JPEG first, so Exiv2 has a real file to open and tag. An ASSERT inside this
    // void helper only returns from the helper, so a failed save or open leaves the file untagged
    // and the later expectations fail instead.
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 60));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG", 80));
    // readMetadata loads what Qt wrote before the tags are set. The single writeMetadata at the
    // end stores every EXIF and IPTC change in one rewrite of the file.
    auto file = Exiv2::ImageFactory::open(path);
    ASSERT_TRUE(file.get());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Make"] = "Ostrander";
    exif["Exif.Image.Model"] = "Pelican 7";
    // Orientation 6 is the turned case. The EXIF test expects its text to put the 0th row at the
    // visual right-hand side, and the file test expects the dimensions as 3000 × 4000, the reverse
    // of the pixels saved above.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    // The exposure time 1/125 and the APEX shutter speed 6.97 below are both expected to show as
    // "1/125 s", so the two rows agree although one is stored as a time and the other as a
    // power-of-two step.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    // 28/10 is f/2.8, and ApertureValue 297/100, which is 2.97 APEX steps, rounds to the same
    // "ƒ/2.8"; the EXIF test checks both rows.
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(697, 100);
    exif["Exif.Photo.ApertureValue"] = Exiv2::URational(297, 100);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    exif["Exif.Photo.Flash"] = uint16_t(16);
    exif["Exif.Photo.LensModel"] = "Wide 50mm F2.8";
    // Fractions a phone writes, whose decimals never end.
    exif["Exif.Photo.DigitalZoomRatio"] = Exiv2::URational(136, 69);
    // -1/3 has endless decimals, and the EXIF test expects "-0.3333 eV", cut to four decimals.
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
    // LensSpecification holds four rationals, so the value is built by reading their text and is
    // added whole. The EXIF test finds it in the row named "Lens Info" as "4.15 4.15 2.2 2.2".
    Exiv2::URationalValue lens;
    lens.read("415/100 415/100 22/10 22/10");
    exif.add(Exiv2::ExifKey("Exif.Photo.LensSpecification"), &lens);
    exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // The latitude is three rationals (degrees, minutes and seconds) added whole like the lens
    // value. Only its reference "N" is checked by the tests.
    Exiv2::URationalValue latitude;
    latitude.read("48/1 51/1 30/1");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    Exiv2::IptcData& iptc = file->iptcData();
    iptc["Iptc.Application2.Caption"] = "Harbour at dusk";
    // Keywords is a repeatable IPTC dataset, so each keyword is its own add under the same key.
    // The same StringValue serves the second add after read replaces its text.
    Exiv2::StringValue keyword("harbour");
    iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &keyword);
    keyword.read("boats");
    iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &keyword);
    file->writeMetadata();
}

// The value of `name` under `category`, or null.
Ref<MetadataValue> field(const MetadataProvider& provider, const std::string& category, const std::string& name)
{
    // categoryItems gives null for a category the provider did not build, and the check turns that
    // into an absent field.
    auto group = provider.categoryItems(category);
    if (!group)
        return {};
    // A linear scan by key: the first row with the name wins, and a missing name falls through to
    // a null Ref.
    for (const auto& value : group->children())
        if (value->key() == name)
            return value;
    return {};
}

// A missing row gives "<absent>", so cases can expect absence as text next to real values, as the
// Subject Distance case does.
std::string shown(const MetadataProvider& provider, const std::string& category, const std::string& name)
{
    auto value = field(provider, category, name);
    // The text is read through the value column, the same call a view makes, so the converters'
    // output is what gets compared.
    return value ? provider.objectValueForColumnID(MetadataProvider::ColumnValue, value.get()).toString() : "<absent>";
}

std::vector<std::string> categories(const MetadataProvider& provider)
{
    std::vector<std::string> keys;
    for (const auto& category : provider.dataCache())
        keys.push_back(category->key());
    return keys;
}

// Records every change notification with its reload flag, so a test can check which item was
// announced and whether a reload was asked.
class ReloadRecorder : public IFSItemChangedNotification {
public:
    void notifyFSItemChanged(FileSystemItemMO* item, bool reload) override { changes.push_back({item, reload}); }
    std::vector<std::pair<FileSystemItemMO*, bool>> changes;
};

// A catalogue whose folder holds the tagged picture, refreshed by the real file thread.
class MetadataProviderTest : public CatalogueTest {
protected:
    // The pictures are written once for the whole suite, and second.jpg is a byte copy carrying
    // the same tags. A failed copy is reported nowhere here; only SetUp's assertion on second.jpg
    // notices it.
    static void SetUpTestSuite()
    {
        tree_ = new TemporaryFolder("vistel-metadata");
        writeTaggedPicture(*tree_ / "harbour.jpg");
        std::error_code ignored;
        std::filesystem::copy_file(*tree_ / "harbour.jpg", *tree_ / "second.jpg", ignored);
    }
    static void TearDownTestSuite()
    {
        delete tree_;
        tree_ = nullptr;
    }
    // Each test gets a fresh catalogue. Folder items from the root down to the temporary folder
    // are created one path component at a time, and then the real file thread refreshes the folder
    // and each picture before the test body runs.
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogueForUpdates();
        Ref<FileSystemItemMO> item = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        // A "/" component is skipped because the root item created just above already stands for
        // it.
        for (const std::string& component : pathComponents(tree_->path()))
            if (component != "/")
                item = database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
        folder_ = item;
        // The folder is marked not verified before the refresh is queued. The wait treats a
        // refresh status of 0 as done and fails setup after 20000 ms.
        folder_->setRefreshStatus(kRefreshStatusNotVerified);
        folder_->enqueueRefresh();
        ASSERT_TRUE(spinUntil([&] { return folder_->refreshStatus() == 0; }, 20000));
        // Each picture gets its own refresh and its own wait, this time on pending requests, up to
        // 30000 ms each. Both items hold the values the file thread read before any provider is
        // built.
        for (const char* name : {"harbour.jpg", "second.jpg"}) {
            Ref<FileSystemItemMO> picture = folder_->childWithName(name);
            ASSERT_TRUE(picture) << name;
            picture->enqueueRefresh();
            ASSERT_TRUE(spinUntil([&] { return !picture->hasPendingRefreshStatusRequests(); }, 30000)) << name;
        }
        picture_ = folder_->childWithName("harbour.jpg");
        second_ = folder_->childWithName("second.jpg");
    }
    // Jobs stop first, before the item Refs are dropped and the base class tears the catalogue
    // down.
    void TearDown() override
    {
        database_->stopJobs();
        folder_ = picture_ = second_ = nullptr;
        CatalogueTest::TearDown();
    }

    static TemporaryFolder* tree_;
    Ref<FileSystemItemMO> folder_, picture_, second_;
};

TemporaryFolder* MetadataProviderTest::tree_ = nullptr;

// Builds an EXIF view of one picture and checks the category order, the text of chosen rows, the
// row order by priority and the tree interface. It then checks that an update with another first
// item rebuilds everything.
TEST_F(MetadataProviderTest, ExifValuesAreGroupedInTableOrderAndConverted)
{
    auto provider = MetadataProvider::providerWithName("EXIF", MetadataProfile::exifProfile());
    provider->updateWithItems({picture_});
    const std::vector<std::string> groups = categories(*provider);
    // Camera rows come first in the table; the maker-note rows have no value here.
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), "Camera");
    // find returns end for a missing key, so position gives groups.size() for a category that is
    // not there.
    auto position = [&](const std::string& key) { return std::find(groups.begin(), groups.end(), key) - groups.begin(); };
    EXPECT_LT(position("Camera"), position("Image"));
    EXPECT_LT(position("Image"), position("GPS"));
    // Equality with groups.size() means the maker-note category was not built for this picture.
    EXPECT_EQ(position("Nikon Maker Notes"), static_cast<long>(groups.size()));

    // Each case pairs a category and row with its exact text. For example, 136/69 = 1.97101… is
    // cut to four decimals as 1.9710, and the trailing zero is dropped to give "1.971".
    struct Case {
        const char* category;
        const char* name;
        const char* text;
    } cases[] = {
        {"Camera", "Make", "Ostrander"},
        {"Camera", "Model", "Pelican 7"},
        {"Camera", "Orientation", "The 0th row is at the visual right-hand side of the image, and the 0th column is the visual top."},
        {"Camera", "Resolution Unit", "inches"},
        {"Image", "FNumber", "ƒ/2.8"},
        {"Image", "Exposure Time", "1/125 s"},
        {"Image", "Shutter Speed Value", "1/125 s"},
        {"Image", "Aperture Value", "ƒ/2.8"},
        {"Image", "ISO Speed Ratings", "ISO 200"},
        {"Image", "Focal Length", "50 mm"},
        {"Image", "Flash", "Flash did not fire, compulsory flash mode"},
        {"Image", "Lens Model", "Wide 50mm F2.8"},
        {"Image", "Lens Info", "4.15 4.15 2.2 2.2"},
        {"Image", "Digital Zoom Ratio", "1.971"},
        {"Image", "Exposure Bias Value", "-0.3333 eV"},
        {"GPS", "LatitudeRef", "N"},
        {"GPS", "Version", "2.2.0.0"},
        {"Image", "Subject Distance", "<absent>"}, // a row the picture has no value for
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(*provider, c.category, c.name), c.text) << c.category << " / " << c.name;

    // Inside a category values follow the table.
    auto camera = provider->categoryItems("Camera");
    // The loop starts at 1 so each row is compared with the one before; strictly rising priorities
    // rule out two rows sharing a place.
    for (std::size_t i = 1; i < camera->children().size(); ++i)
        EXPECT_LT(camera->children()[i - 1]->priority(), camera->children()[i]->priority());
    // A category is a group and shows no text; a field is neither.
    EXPECT_TRUE(provider->isGroupItem(camera.get()));
    EXPECT_EQ(provider->objectValueForColumnID(MetadataProvider::ColumnValue, camera.get()), Value(""));
    EXPECT_EQ(provider->objectValueForColumnID(MetadataProvider::ColumnName, camera.get()), Value("Camera"));
    EXPECT_FALSE(provider->isItemExpandable(camera->children().front().get()));
    // A null parent stands for the root: its children are the categories, and child 0 is the
    // Camera group.
    EXPECT_EQ(provider->numberOfChildrenOfItem(nullptr), groups.size());
    EXPECT_EQ(provider->childOfItem(0, nullptr), camera);

    // Another item is a rebuild: nothing of the picture stays for a folder without EXIF.
    provider->updateWithItems({folder_, picture_});
    EXPECT_TRUE(provider->dataCache().empty());
    EXPECT_EQ(provider->fileSystemItems().front(), folder_);
}

TEST_F(MetadataProviderTest, FileAndDatabaseRows)
{
    auto file = MetadataProvider::providerWithName("File", MetadataProfile::fileProfile());
    file->updateWithItems({picture_});
    // The saved pixels are 4000 × 3000, and the row shows them the other way round for this
    // orientation-6 picture.
    EXPECT_EQ(shown(*file, "Image Attributes", "Image Dimensions"), "3000 × 4000");
    EXPECT_EQ(shown(*file, "File Information", "Name"), "harbour.jpg");
    // The file's own dates, in the locale's date and time; Created is the birth time, where the
    // file system keeps one.
    auto localText = [](const statx_timestamp& time) {
        // Seconds and nanoseconds are joined as milliseconds, with the sub-millisecond part
        // dropped: tv_sec 10 and tv_nsec 250999999 give 10250 ms.
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
        // The expected text uses the current locale's short date-time format in local time, so the
        // check holds whatever locale the tests run under.
        return QLocale().toString(moment.toLocalTime(), QLocale().dateTimeFormat(QLocale::ShortFormat)).toStdString();
    };
    struct statx facts {};
    // STATX_BTIME is only a request. stx_mask tells whether the file system supplied a birth time,
    // and that decides whether a Created row is expected at all.
    ASSERT_EQ(::statx(AT_FDCWD, picture_->fullPath().c_str(), 0, STATX_MTIME | STATX_BTIME, &facts), 0);
    EXPECT_EQ(shown(*file, "File Information", "Modified"), localText(facts.stx_mtime));
    EXPECT_EQ(shown(*file, "File Information", "Created"),
              (facts.stx_mask & STATX_BTIME) ? localText(facts.stx_btime) : std::string("<absent>"));
    EXPECT_EQ(shown(*file, "EXIF Metadata Summary", "FNumber"), "ƒ/2.8");

    auto database = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    database->updateWithItems({picture_});
    // Nothing stored yet: the item's own fields show "" and the keyword row an empty list.
    EXPECT_EQ(shown(*database, "Caption", "Caption"), "");
    EXPECT_EQ(shown(*database, "General", "Rating"), "");
    auto keywords = field(*database, "Keywords", "Keywords");
    ASSERT_TRUE(keywords);
    // The keywords row carries a converter that turns the stored keyword set into comma text and
    // back, which the edit test relies on.
    EXPECT_TRUE(keywords->hasConverter());
    EXPECT_FALSE(database->isGroupItem(keywords.get()));
    EXPECT_EQ(database->uiTypeForItem(keywords.get()), 6);

    // An empty list empties both the cache and the item list, so nothing of the previous picture
    // remains.
    database->updateWithItems({});
    EXPECT_TRUE(database->dataCache().empty());
    EXPECT_TRUE(database->fileSystemItems().empty());
}

// updateChangedItems answers only when the shown item is among those passed. It then returns only
// the rows whose value differs from what the provider last held.
TEST_F(MetadataProviderTest, RefreshReportsExactlyWhatChanged)
{
    auto provider = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    provider->updateWithItems({picture_});
    EXPECT_TRUE(provider->updateChangedItems({picture_}).empty());

    picture_->setDatabaseCaption(Value("Harbour at dusk"));
    EXPECT_TRUE(provider->updateChangedItems({second_}).empty()); // not the item shown
    // second_ in the list is ignored while picture_ is found, and the caption is the only row that
    // differs.
    const auto changed = provider->updateChangedItems({second_, picture_});
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed.front()->key(), "Caption");
    EXPECT_EQ(changed.front()->value(), Value("Harbour at dusk"));
    // The returned row is the same object that field finds in the tree, so the tree itself now
    // holds the new value.
    EXPECT_EQ(changed.front(), field(*provider, "Caption", "Caption"));
    // The previous call took in the new caption, so asking again reports nothing.
    EXPECT_TRUE(provider->updateChangedItems({picture_}).empty());
}

// Edits through the provider write to the first item only, update the row, and are announced to
// catalogue observers without a reload.
TEST_F(MetadataProviderTest, EditsGoToTheFirstItemAndAreAnnounced)
{
    ReloadRecorder recorder;
    database_->addItemUpdateObserver(&recorder, nullptr);
    auto provider = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    provider->updateWithItems({picture_, second_});

    auto keywords = field(*provider, "Keywords", "Keywords");
    ASSERT_TRUE(keywords);
    // "b,a,b" becomes the set {a, b}: the duplicate b goes, and the row's converted value reads
    // back sorted as "a,b".
    provider->setObjectValue(Value("b,a,b"), MetadataProvider::ColumnValue, keywords.get());
    EXPECT_EQ(picture_->attributeNamesForTag(kTagKeywords), (std::set<std::string> {"a", "b"}));
    EXPECT_EQ(keywords->covertedValue(), Value("a,b"));
    // A new text replaces the whole set, so b is removed and c added rather than c being merged
    // into {a, b}.
    provider->setObjectValue(Value("c,a"), MetadataProvider::ColumnValue, keywords.get());
    EXPECT_EQ(picture_->attributeNamesForTag(kTagKeywords), (std::set<std::string> {"a", "c"}));
    provider->setObjectValue(Value(""), MetadataProvider::ColumnValue, keywords.get());
    EXPECT_TRUE(picture_->attributeNamesForTag(kTagKeywords).empty());

    auto rating = field(*provider, "General", "Rating");
    ASSERT_TRUE(rating);
    // The rating goes in as the number 4 and is read back from the item as the text "4".
    provider->setObjectValue(Value(4), MetadataProvider::ColumnValue, rating.get());
    EXPECT_EQ(picture_->databaseRating(), Value("4"));
    // Only the first item is written; a rename of the row writes nothing.
    EXPECT_TRUE(second_->databaseRating().isNull());
    EXPECT_TRUE(second_->attributeNamesForTag(kTagKeywords).empty());
    provider->setObjectValue(Value("Stars"), MetadataProvider::ColumnName, rating.get());
    EXPECT_EQ(rating->key(), "Stars");
    EXPECT_EQ(picture_->databaseRating(), Value("4"));

    ASSERT_TRUE(spinUntil([&] { return recorder.changes.size() >= 1; }, 5000));
    // The predicate never holds, so this spins the full 100 ms and lets later announcements arrive
    // before they are checked; its false result is ignored.
    spinUntil([] { return false; }, 100);
    // Every announcement, however many arrive, must name the picture and ask for no reload.
    for (const auto& [item, reload] : recorder.changes) {
        EXPECT_EQ(item, picture_.get());
        EXPECT_FALSE(reload);
    }
    // The recorder is a local, so it is removed before the test returns.
    database_->removeItemUpdateObserver(&recorder, nullptr);
}

// applyCategory toggles the category on the first item: it assigns the category if it is missing
// and removes it if it is present. stateForCategory follows that same first item.
TEST_F(MetadataProviderTest, ApplyingACategoryToggles)
{
    auto provider = MetadataProvider::providerWithName("Database", MetadataProfile::databaseProfile());
    Ref<FileSystemItemMOCategory> places = FileSystemItemMOCategory::rootCategory()->childWithName("Places");
    ASSERT_TRUE(places);
    // With no items the state is false and the apply must do nothing. The false state after the
    // update below shows that this apply assigned nothing.
    EXPECT_FALSE(provider->stateForCategory(places.get())); // no item
    provider->applyCategory(places.get());                  // nothing to apply to
    provider->updateWithItems({picture_, second_});
    EXPECT_FALSE(provider->stateForCategory(places.get()));
    // Only the first item, picture_, gets the category; second_ stays without it.
    provider->applyCategory(places.get());
    EXPECT_TRUE(provider->stateForCategory(places.get()));
    EXPECT_TRUE(places->isAssignedToTheItem(picture_.get()));
    EXPECT_FALSE(places->isAssignedToTheItem(second_.get()));
    provider->applyCategory(places.get());
    EXPECT_FALSE(provider->stateForCategory(places.get()));
    EXPECT_FALSE(places->isAssignedToTheItem(picture_.get()));
}

// --- completion and reading without writing, over items made in the catalogue alone -------------

class MetadataCatalogueTest : public CatalogueTest {
protected:
    // These tests build items in the catalogue alone, with no file thread, under a root folder
    // item.
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
        root_ = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    }
    // Counts every object of an entity with an empty search; -1 marks a search that returned null.
    long long rows(const char* entity)
    {
        auto all = database_->searchObjectsBy("", {}, 0, entity);
        return all ? static_cast<long long>(all->size()) : -1;
    }
    Ref<FileSystemItemMO> root_;
};

// Completion offers each stored keyword once and matches the typed prefix regardless of case and
// accents. It takes pattern characters literally and leaves out used keywords and categories.
TEST_F(MetadataCatalogueTest, CompletionOffersStoredKeywordsThatBeginWithTheTypedText)
{
    auto first = pictureItem(root_, "one.jpg");
    auto second = pictureItem(root_, "two.jpg");
    // Both pictures hold "etude", and it still appears only once in the answers.
    ASSERT_TRUE(first->setAttributesValues(std::nullopt, {"Étang", "etude", "Eagle", "Ёлка"}, kTagKeywords, false));
    ASSERT_TRUE(second->setAttributesValues(std::nullopt, {"50%off", "5_0", "a*b", "ab", "etude"}, kTagKeywords, false));
    ASSERT_TRUE(FileSystemItemMOCategory::rootCategory()->addChildWithName("Everest"));
    using List = std::optional<std::vector<std::string>>;
    // The expected order is the byte order of the UTF-8 texts: 'E' is 0x45, 'e' is 0x65 and 'É'
    // starts with 0xC3, which gives Eagle, etude, Étang.
    const List eWords = std::vector<std::string> {"Eagle", "etude", "Étang"};
    // nullopt means nothing matched, while an empty list means matches existed but all were in
    // used, as the "ab" case shows. "5%" missing "50%off", "5_" missing "50%off" and "a*" missing
    // "ab" show that %, _ and * are plain characters, not wildcards.
    struct Case {
        const char* typed;
        std::set<std::string> used;
        List expected;
    } cases[] = {
        {"e", {}, eWords},
        {"é", {}, eWords},
        {"E", {}, eWords},
        {"ё", {}, std::vector<std::string> {"Ёлка"}},
        {"ЁЛ", {}, std::vector<std::string> {"Ёлка"}},
        {"5%", {}, std::nullopt},
        {"5_", {}, std::vector<std::string> {"5_0"}},
        {"a*", {}, std::vector<std::string> {"a*b"}},
        {"a", {}, std::vector<std::string> {"a*b", "ab"}},
        {"?", {}, std::nullopt},
        {"Ev", {}, std::nullopt}, // a category, not a keyword
        {"e", {"etude", "Eagle"}, std::vector<std::string> {"Étang"}},
        {"ab", {"ab"}, std::vector<std::string> {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetadataProvider::keywordsList(kTagKeywords, c.typed, c.used), c.expected) << c.typed;

    // Completion in a set nobody wrote answers nothing and creates nothing.
    const long long names = rows(MediaDatabase::EntityTagName);
    // No item ever used this tag set. The tag-name count taken before must not move, so the lookup
    // creates no entry for it.
    EXPECT_EQ(MetadataProvider::keywordsList("{Never Written}", "e", {}), std::nullopt);
    EXPECT_EQ(rows(MediaDatabase::EntityTagName), names);
}

// Builds 100 items with some stored values, saves, and then views each one through every profile.
// It checks that viewing left no unsaved change and no new tag or tag name, neither in the context
// nor in the stored file.
TEST_F(MetadataCatalogueTest, ViewingThroughEveryTableCreatesNoTags)
{
    std::vector<Ref<FileSystemItemMO>> items;
    for (int i = 0; i < 100; ++i) {
        items.push_back(pictureItem(root_, "p" + std::to_string(i) + ".jpg"));
        // Every third item gets i % 6, which for multiples of 3 is only 0 or 3: i = 0 gives 0, i =
        // 3 gives 3 and i = 6 gives 0 again.
        if (i % 3 == 0)
            items.back()->setDatabaseRating(Value(i % 6));
        if (i % 7 == 0)
            items.back()->setAttribute(Value("2.8"), kImagePropertyExifFNumber, kImagePropertyExifDictionary);
    }
    // Saving first makes the counts below a committed baseline.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    const long long tags = rows(MediaDatabase::EntityTag), names = rows(MediaDatabase::EntityTagName);
    const std::string path = database_->databaseURL();

    // For each profile, each item gets a full update, a change refresh and a read of every field's
    // value, the same calls a view makes.
    for (auto profile : {MetadataProfile::databaseProfile(), MetadataProfile::fileProfile(), MetadataProfile::exifProfile(),
                         MetadataProfile::iptcProfile(), MetadataProfile::autoCategoriesProfile()}) {
        auto provider = MetadataProvider::providerWithName("view", profile);
        for (const auto& item : items) {
            provider->updateWithItems({item});
            provider->updateChangedItems({item});
            for (std::size_t c = 0; c < provider->numberOfChildrenOfItem(nullptr); ++c) {
                auto category = provider->childOfItem(c, nullptr);
                for (std::size_t f = 0; f < provider->numberOfChildrenOfItem(category.get()); ++f)
                    provider->objectValueForColumnID(MetadataProvider::ColumnValue,
                                                     provider->childOfItem(f, category.get()).get());
            }
        }
    }
    EXPECT_FALSE(database_->managedObjectContext()->hasChanges());
    ASSERT_TRUE(database_->managedObjectContext()->save());
    EXPECT_EQ(rows(MediaDatabase::EntityTag), tags);
    EXPECT_EQ(rows(MediaDatabase::EntityTagName), names);
    // committedNumber is given the catalogue's file path and a count query, so the stored rows are
    // compared as well as the context's own counts.
    EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM Tag"), tags);
    EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM TagName"), names);
}

} // namespace
} // namespace vistel::test
