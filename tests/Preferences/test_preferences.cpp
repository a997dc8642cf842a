// Preferences: every registered default, the ranges stored values are read within, the
// measurement default by locale, key paths into groups, the user's folders and their fallbacks,
// and the item filter masks with their change notification.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// A fresh preferences object over an in-memory store with every default and range registered.
struct Fixture {
    UserDefaults defaults {""};
    // Declared after defaults because members are built in declaration order and this one is
    // handed defaults.
    Preferences preferences {defaults};
    Fixture()
    {
        // Built with the en_US table, so the locale-dependent measurement default is inches here.
        defaults.registerDefaults(Preferences::defaultsTable(QLocale("en_US")));
        // Ranges are registered so that reads bring stored values within bounds, which
        // StoredValuesOutOfRangeReadAsTheNearerEnd checks.
        defaults.registerRanges(Preferences::rangesTable());
    }
};

} // namespace

TEST(PreferencesTest, EveryKeyHasItsDefault)
{
    Fixture f;
    struct Row {
        const char* key;
        Value expected;
    };
    // Integer literals (0LL, 300LL), floating ones (3.0, 120.0), booleans and text each give the
    // kind of Value the default is compared with.
    const Row rows[] = {
        {"UpdatePanel.AutomaticallyUpdate", Value(true)},
        {"ViewPanel.DefaultZoomMode", Value(0LL)},
        {"BrowserPanel.MakeCopyOnRotate", Value(false)},
        {"BrowserPanel.ShowRotateAlert", Value(true)},
        {"Printing.kPrefKeyPrintingDefaultPaperNamePreferences", Value("A4")},
        {"Printing.kPrefKeyPrintingCropPreferences", Value(false)},
        {"Printing.kPrefKeyPrintingAutorotatePreferences", Value(false)},
        {"ItemsView.ShowNonImagesFiles", Value(false)},
        {"BrowserPanel.Width", Value(300LL)},
        {"BrowserPanel.BrowseInsideBundles", Value(false)},
        {"ItemsView.ShowFolders", Value(true)},
        {"BrowserPanel.ShowConvertImagesAlert", Value(true)},
        {"BrowserPanel.ShowResetFrameAlert", Value(true)},
        {"BrowserPanel.LoadLastLocation", Value(true)},
        {"Camera.LaunchApplicationOnCameraConnection", Value(false)},
        {"ThumbnailStyle.Spacing", Value(3.0)},
        {"ThumbnailStyle.Size", Value(120.0)},
        {"ThumbnailStyle.UseEmbeddedThumbnails", Value(true)},
        {"ThumbnailStyle.GenerateHighQualityThumbnails", Value(true)},
        {"ThumbnailStyle.ShowSlideBorder", Value(false)},
        {"ThumbnailStyle.ShowSlideBackground", Value(false)},
        {"ThumbnailStyle.ShowFrame", Value(false)},
        {"ThumbnailStyle.ShowDropShadow", Value(false)},
        {"ThumbnailStyle.HighQualityScaling", Value(true)},
        {"ThumbnailInfo.Overlays.Locked", Value(true)},
        {"ThumbnailInfo.Overlays.Tagged", Value(false)},
        {"ThumbnailInfo.Overlays.Rating", Value(false)},
        {"ThumbnailInfo.Overlays.Icon", Value(false)},
        {"ThumbnailInfo.Information.FileName", Value(true)},
        {"ThumbnailInfo.Overlays.Category", Value(false)},
        {"ThumbnailInfo.Overlays.AutoRotate", Value(false)},
        {"Global.CheckImageCapturePreferences", Value(false)},
        {"NSDisabledCharacterPaletteMenuItem", Value(true)},
        {"Categories.DoNotShowRemoveAlert", Value(false)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(f.preferences.valueForKey(row.key), row.expected) << row.key;
    // None of these keys has a registered default, so each reads as null.
    for (const char* absent : {"UpdatePanel.LastAutomaticallyUpdateDate", "ItemsView.DefaultMode",
                               "MainWindow.ScreenNumber", "BrowserPanel.PlacesList",
                               "Printing.kPrefKeyPrintingDefaultLayoutNamePreferences",
                               "Printing.kPrefKeyPrintingDefaultPrintSizePreferences"})
        EXPECT_TRUE(f.preferences.valueForKey(absent).isNull()) << absent;
}

TEST(PreferencesTest, PrintSizeListsAreTheBuiltInOnesInInches)
{
    Fixture f;
    const Value documents = f.preferences.valueForKey("Printing.kPrefKeyPrintingDocumentSizesPreferences");
    // Sixteen document sizes, of which only some indexes are checked below.
    ASSERT_EQ(documents.size(), 16u);
    struct Paper {
        std::size_t index;
        const char* name;
        float width, height;
    };
    // Each stored double is cast to float before an exact comparison, so a value like 11.7 matches
    // its float literal.
    for (const Paper& p : {Paper {0, "A3", 11.7f, 16.5f}, Paper {1, "A4", 8.3f, 11.7f}, Paper {8, "B3(JIS)", 14.3f, 20.3f},
                           Paper {12, "US Letter", 8.5f, 11.0f}, Paper {14, "Ledger", 17.0f, 11.0f},
                           Paper {15, "Tabloid", 11.0f, 17.0f}}) {
        const Value& entry = documents.at(p.index);
        EXPECT_EQ(entry.get("PaperInfoDictionaryKeyName").toString(), p.name);
        EXPECT_EQ(static_cast<float>(entry.get("PaperInfoDictionaryKeyWidth").toDouble()), p.width) << p.name;
        EXPECT_EQ(static_cast<float>(entry.get("PaperInfoDictionaryKeyHeight").toDouble()), p.height) << p.name;
    }
    const Value prints = f.preferences.valueForKey("Printing.kPrefKeyPrintingPrintSizesPreferences");
    // Six print sizes, each with an empty name; the last is the same 11.7 x 16.5 as A3.
    ASSERT_EQ(prints.size(), 6u);
    // For the first entry, 0.98425 inches divided by 0.0393700787 inches per millimetre gives
    // about 25 mm.
    const float expected[][2] = {{0.98425f, 0.98425f}, {3.46456f, 5.0f}, {3.97637f, 5.98424f},
                                 {5.0f, 6.96849f},     {10.0f, 7.99211f}, {11.7f, 16.5f}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(prints.at(i).get("PaperInfoDictionaryKeyName").toString("?"), "");
        EXPECT_EQ(static_cast<float>(prints.at(i).get("PaperInfoDictionaryKeyWidth").toDouble()), expected[i][0]);
        EXPECT_EQ(static_cast<float>(prints.at(i).get("PaperInfoDictionaryKeyHeight").toDouble()), expected[i][1]);
    }
    // 25 mm, as the list says.
    EXPECT_NEAR(prints.at(0).get("PaperInfoDictionaryKeyWidth").toDouble() / 0.0393700787, 25.0, 0.001);
}

// Values a hand-edited or damaged file may hold read as the nearer end of their range.
TEST(PreferencesTest, StoredValuesOutOfRangeReadAsTheNearerEnd)
{
    Fixture f;
    struct Row {
        const char* key;
        Value stored;
        double read;
    };
    // Each row stores a value and expects it read as a number. 0 and 100000 bring Size to 32 and
    // 320, and the text "0" reads as 0 and also gives 32. "large", which is no number, falls back
    // to the default 120 rather than to an end.
    const Row rows[] = {
        {"ThumbnailStyle.Size", Value(0LL), 32},
        {"ThumbnailStyle.Size", Value(100000.0), 320},
        {"ThumbnailStyle.Size", Value("0"), 32},
        {"ThumbnailStyle.Size", Value("large"), 120},
        {"ThumbnailStyle.Spacing", Value(-1.0), 0},
        {"ThumbnailStyle.Spacing", Value(99LL), 20},
        {"ViewPanel.DefaultZoomMode", Value(9LL), 4},
        {"ViewPanel.DefaultZoomMode", Value(-2LL), 0},
        {"Printing.kPrefKeyPrintingMeasurementInInchesPreferences", Value(3LL), 1},
    };
    for (const Row& row : rows) {
        // The trace names the key and the stored value, since Size appears in four rows.
        SCOPED_TRACE(std::string(row.key) + " " + row.stored.description());
        f.preferences.setValue(row.stored, row.key);
        // The clamped value is checked through the plain read, the typed read and the controller's
        // key path, so each of them applies the range.
        EXPECT_EQ(f.preferences.valueForKey(row.key), Value(row.read));
        EXPECT_EQ(f.preferences.doubleForKey(row.key), row.read);
        EXPECT_EQ(f.preferences.controller().valueForKeyPath(Preferences::pathForKey(row.key)), Value(row.read));
    }

    // A paper or print size of 0 x 0 (or of a mile) is the smallest (largest) there may be.
    auto size = [](double width, double height) {
        // Builds one size entry with the dictionary keys the built-in lists use.
        return Value::dictionary({{"PaperInfoDictionaryKeyWidth", Value(width)},
                                  {"PaperInfoDictionaryKeyHeight", Value(height)},
                                  {"PaperInfoDictionaryKeyName", Value("Mine")}});
    };
    for (const char* key : {"Printing.kPrefKeyPrintingDocumentSizesPreferences", "Printing.kPrefKeyPrintingPrintSizesPreferences"}) {
        SCOPED_TRACE(key);
        // Width and height are clamped each on its own to 0.1 to 100: 0 x 0 becomes 0.1 x 0.1, 8.5
        // x 63360 becomes 8.5 x 100, and 4 x 6 and the name stay.
        f.preferences.setValue(Value::array({size(0, 0), size(8.5, 63360), size(4, 6)}), key);
        EXPECT_EQ(f.preferences.valueForKey(key), Value::array({size(0.1, 0.1), size(8.5, 100), size(4, 6)}));
    }
    // The built-in lists are within their ranges.
    Fixture fresh;
    // A second, untouched fixture reads the built-in lists back unchanged, so none of their values
    // lies outside the ranges.
    EXPECT_EQ(fresh.preferences.valueForKey("Printing.kPrefKeyPrintingDocumentSizesPreferences"),
              PrintSizeLists::predefindedDocumentSizes());
    EXPECT_EQ(fresh.preferences.valueForKey("Printing.kPrefKeyPrintingPrintSizesPreferences"),
              PrintSizeLists::predefindedPrintSizes());
}

TEST(PreferencesTest, MeasurementDefaultFollowsTheLocale)
{
    struct Case {
        const char* locale;
        long long inches;
    };
    // defaultsTable is built for each locale directly: 1 (inches) for en_US and 0 for de_DE and
    // en_GB.
    for (const Case& c : {Case {"en_US", 1}, Case {"de_DE", 0}, Case {"en_GB", 0}}) {
        const Value table = Preferences::defaultsTable(QLocale(c.locale));
        EXPECT_EQ(table.get("Printing.kPrefKeyPrintingMeasurementInInchesPreferences"), Value(c.inches)) << c.locale;
    }
}

TEST(PreferencesTest, KeyPathsReachIntoTheGroupBeforeTheFirstDot)
{
    Fixture f;
    // pathForKey prefixes values.; keyForPath strips only that prefix and returns any other path
    // whole.
    EXPECT_EQ(Preferences::pathForKey("BrowserPanel.Width"), "values.BrowserPanel.Width");
    EXPECT_EQ(Preferences::keyForPath("values.BrowserPanel.Width"), "BrowserPanel.Width");
    EXPECT_EQ(Preferences::keyForPath("other.BrowserPanel.Width"), "other.BrowserPanel.Width");

    // valueForKeyPath splits at the first dot: the group ThumbnailStyle, then Size inside it.
    EXPECT_EQ(f.preferences.valueForKeyPath("ThumbnailStyle.Size"), Value(120.0));
    EXPECT_TRUE(f.preferences.valueForKeyPath("NoSuchGroup.Size").isNull());
    // A path into a missing group writes nothing.
    f.preferences.setValueForKeyPath(Value(5LL), "NoSuchGroup.Size");
    // Reading the store itself shows that the write made no NoSuchGroup group.
    EXPECT_TRUE(f.defaults.objectForKey("NoSuchGroup").isNull());
    // Writing through a path replaces one entry of the group's dictionary and keeps the others.
    f.preferences.setValueForKeyPath(Value(150.0), "ThumbnailStyle.Size");
    EXPECT_EQ(f.preferences.valueForKey("ThumbnailStyle.Size"), Value(150.0));
    EXPECT_EQ(f.preferences.valueForKey("ThumbnailStyle.Spacing"), Value(3.0)); // the rest of the group stays

    // Written through the controller, read by the typed accessors; a text number reads as its value.
    f.preferences.setValue(Value("300.000000"), "BrowserPanel.Width");
    EXPECT_EQ(f.preferences.integerForKey("BrowserPanel.Width"), 300);
}

TEST(PreferencesTest, DefaultOpenFolderFallsBackFromPicturesToHome)
{
    test::TemporaryFolder home;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // A fresh temporary home has no Pictures folder, so the default location is the home itself;
    // once Pictures exists it is preferred.
    EXPECT_EQ(Preferences::defaultBrowserPanelSelectedLoaction(), home.path());
    std::filesystem::create_directory(home / "Pictures");
    EXPECT_EQ(Preferences::defaultBrowserPanelSelectedLoaction(), home / "Pictures");
    ::setenv("HOME", oldHome.c_str(), 1);
}

// The user's folders are the program's own reading of user-dirs.dirs: whatever lies at its name
// (a FIFO nobody writes, a gigabyte's hole, a link to a device without end) answers at once,
// with the default folders.
TEST(PreferencesTest, UserFoldersNeverWaitOnUserDirs)
{
    test::TemporaryFolder home;
    // The raw pointers record whether each variable was set at all, so the end of the test can
    // unset it instead of setting it empty.
    const char* oldHome = std::getenv("HOME");
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keepHome = oldHome ? oldHome : "";
    const std::string keepConfig = oldConfig ? oldConfig : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Fotos");
    const std::string dirs = home / ".config/user-dirs.dirs";
    // Names Fotos and Schreibtisch for Pictures and Desktop. Only Fotos is created, yet both names
    // are expected back in the file case.
    const std::string named = "XDG_PICTURES_DIR=\"$HOME/Fotos\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    // For the hole, the valid text is written and the file is then grown to 1 << 30 bytes (one
    // GiB), so only its size differs from the file case, and the defaults are expected.
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string pictures;
        std::string desktop;
    } cases[] = {
        {"a file", [&] { std::ofstream(dirs) << named; }, home / "Fotos", home / "Schreibtisch"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0); }, home / "Pictures", home / "Desktop"},
        {"a hole", [&] { std::ofstream(dirs) << named; std::filesystem::resize_file(dirs, 1ull << 30); },
         home / "Pictures", home / "Desktop"},
        {"a link", [&] { std::filesystem::create_symlink("/dev/zero", dirs); }, home / "Pictures", home / "Desktop"},
    };
    for (const auto& c : cases) {
        // remove drops the previous case's file, FIFO or link (not its target); on the first pass
        // nothing is there and it just answers false.
        std::filesystem::remove(dirs);
        c.plant();
        auto answered = std::make_shared<std::vector<std::string>>();
        // All four answers are collected inside the time limit; the shared pointer the lambda
        // copies keeps the results alive as long as the lambda is.
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [answered] {
            *answered = {Preferences::userPicturesFolderPath(), Preferences::userDesktopFolderPath(),
                         Preferences::userHomeFolderPath(), Preferences::defaultBrowserPanelSelectedLoaction()};
        })) << c.what;
        // The Pictures folder is missing unless named: the home folder is where browsing starts.
        const std::string start = c.pictures == home / "Fotos" ? c.pictures : home.path();
        EXPECT_EQ(*answered, (std::vector<std::string> {c.pictures, c.desktop, home.path(), start})) << c.what;
    }
    // Puts each variable back, or unsets it when it was unset before.
    oldHome ? ::setenv("HOME", keepHome.c_str(), 1) : ::unsetenv("HOME");
    oldConfig ? ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

TEST(PreferencesTest, ItemsMasksFollowTheThreeSwitches)
{
    Fixture f;
    // Binding makes the object follow the stored switches, which the cases below set through the
    // preferences.
    ItemsViewPreferences items;
    items.bindTo(f.preferences);
    struct Case {
        bool nonImages, folders, bundles;
        std::uint32_t itemsMask, foldersMask;
    };
    // From the table: turning folders on adds 4 to the items mask, and the folders mask is 533
    // unless bundles are on, when it is 789. With bundles off, the items mask is 601 with
    // non-images off and 537 with them on, before the 4; the bundle rows give 857 + 4 and 793.
    const Case cases[] = {
        {false, true, false, 601 + 4, 533}, {true, true, false, 537 + 4, 533}, {false, false, false, 601, 533},
        {true, false, false, 537, 533},     {false, true, true, 857 + 4, 789}, {true, false, true, 793, 789},
    };
    int posted = 0;
    // &posted serves as the observer's token for removal at the end; the lambda only counts posts.
    NotificationCenter::defaultCenter().addObserver(&posted, [&](const Notification&) { ++posted; },
                                                    ItemsViewPreferencesItemsMaskChanged);
    for (const Case& c : cases) {
        f.preferences.setValue(Value(c.nonImages), "ItemsView.ShowNonImagesFiles");
        f.preferences.setValue(Value(c.folders), "ItemsView.ShowFolders");
        f.preferences.setValue(Value(c.bundles), "BrowserPanel.BrowseInsideBundles");
        EXPECT_EQ(items.itemsMask(), c.itemsMask) << c.nonImages << c.folders << c.bundles;
        EXPECT_EQ(items.foldersMask(), c.foldersMask);
    }
    // Turning folders on from the object: the mask grows by 4, the preference follows, one post.
    posted = 0;
    // The last case left folders off (793), so turning them on should give 797.
    const std::uint32_t before = items.itemsMask();
    // setShowFolders writes the preference as well and posts once.
    items.setShowFolders(true);
    EXPECT_EQ(items.itemsMask(), before + 4);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(f.preferences.boolForKey("ItemsView.ShowFolders"));
    // Removing the observer stops the lambda, which refers to the local posted, from being called
    // after the test.
    NotificationCenter::defaultCenter().removeObserver(&posted, {}, nullptr);
}

// Binding reads the stored switches without a change notice: the shared instance binds while it
// is being made, and a listener asking it for the masks then would wait on itself.
TEST(PreferencesTest, BindingReadsStoredSwitchesWithoutNotice)
{
    Fixture f;
    // The switches are stored before the object exists, so bindTo must read them from the store.
    f.preferences.setValue(Value(true), "ItemsView.ShowNonImagesFiles");
    f.preferences.setValue(Value(false), "ItemsView.ShowFolders");
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(&posted, [&](const Notification&) { ++posted; },
                                                    ItemsViewPreferencesItemsMaskChanged);
    ItemsViewPreferences items;
    items.bindTo(f.preferences);
    EXPECT_TRUE(items.showUndecodableFiles());
    EXPECT_FALSE(items.showFolders());
    EXPECT_EQ(posted, 0);
    f.preferences.setValue(Value(false), "ItemsView.ShowNonImagesFiles");
    // After binding, a changed switch posts once.
    EXPECT_EQ(posted, 1);
    NotificationCenter::defaultCenter().removeObserver(&posted, {}, nullptr);
}

TEST(PreferencesTest, ChangesAreSavedAboutASecondLater)
{
    test::TemporaryFolder folder;
    UserDefaults defaults(folder / "prefs.plist");
    Preferences preferences(defaults);
    // Saving is driven by the main run loop, which the loop below pumps.
    preferences.startSavingOnChanges(RunLoop::main());
    preferences.setValue(Value(444LL), "BrowserPanel.Width");
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    // Runs the loop in 50 ms slices until the change is saved or 4 seconds pass, leaving room
    // beyond the expected delay of about a second.
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(4);
    while (defaults.hasUnsavedChanges() && RunLoop::Clock::now() < deadline)
        RunLoop::main()->runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(50));
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    // A second store opened on the same file reads the saved 444, so the change reached the file.
    EXPECT_EQ(UserDefaults(folder / "prefs.plist").integerForKey("BrowserPanel.Width"), 444);
}

TEST(PreferencesTest, CameraSettingsReadBackFromTheirArchive)
{
    // A missing name reads as an empty one.
    CameraDevicePreferences fresh = CameraDevicePreferences::cameraDevicePreferencesWithName(std::nullopt);
    EXPECT_EQ(fresh.name(), "");
    EXPECT_EQ(fresh.capacity(), -1);
    EXPECT_TRUE(fresh.isEnabled());

    CameraDevicePreferences camera = CameraDevicePreferences::cameraDevicePreferencesWithName("Pocket camera");
    camera.setCapacity(32000);
    camera.setEnabled(false);
    const Value archive = camera.archive();
    // The archive is a three-element array: the name, the capacity as an integer, and the enabled
    // flag.
    EXPECT_EQ(archive, Value::array({Value("Pocket camera"), Value(32000LL), Value(false)}));
    EXPECT_EQ(CameraDevicePreferences::fromArchive(archive), camera);
    const CameraDevicePreferences copy = camera;
    EXPECT_EQ(copy, camera);
    // Each of these is rejected: nothing, an array of two, and an array whose first element is not
    // text.
    for (const Value& bad : {Value(), Value::array({Value("x"), Value(1LL)}), Value::array({Value(1LL), Value(1LL), Value(true)})})
        EXPECT_FALSE(CameraDevicePreferences::fromArchive(bad));
}
