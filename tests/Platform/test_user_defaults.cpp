// User defaults: the registered and stored layers, dotted keys on disk, typed reads, ranges,
// observers, damaged files, and saves that survive being killed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// Each test gets a new folder from mkdtemp. The preferences file sits inside a "Vistel" folder
// that does not exist yet, so the first save must create it.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/vistel-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/Vistel/com.example.test.plist";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static std::string readAll(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }
    // The parent folders are created first, so a test can plant a file at `path_` before any
    // UserDefaults has made them.
    static void writeAll(const std::string& path, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string folder_;
    std::string path_;
};

// Registered values answer only where nothing is stored. Setting, removing and registering again
// change which layer answers. Only the stored layer reaches the file.
TEST_F(UserDefaultsTest, StoredValuesHideRegisteredOnesAndOnlyTheyAreSaved)
{
    UserDefaults defaults(path_);
    defaults.registerDefaults(Value::dictionary({{"ThumbnailStyle.Size", 128},
                                                 {"ThumbnailStyle.Visible", true},
                                                 {"Global.Language", "en"},
                                                 {"Plain", 1.5}}));
    EXPECT_EQ(defaults.integerForKey("ThumbnailStyle.Size"), 128);
    EXPECT_TRUE(defaults.boolForKey("ThumbnailStyle.Visible"));
    EXPECT_EQ(defaults.stringForKey("Global.Language"), "en");
    // A key that names a group reads as a dictionary built from every dotted key below it.
    EXPECT_EQ(defaults.objectForKey("ThumbnailStyle"), Value::dictionary({{"Size", 128}, {"Visible", true}}));

    defaults.setInteger(96, "ThumbnailStyle.Size");
    EXPECT_EQ(defaults.integerForKey("ThumbnailStyle.Size"), 96);
    EXPECT_TRUE(defaults.boolForKey("ThumbnailStyle.Visible")); // still the registered one
    // Storing 96 left the registered layer as it was.
    EXPECT_EQ(defaults.registeredDefaults().getPath("ThumbnailStyle.Size").toInt64(), 128);

    // Registering again replaces the registered value but never hides a stored one.
    defaults.registerDefaults(Value::dictionary({{"ThumbnailStyle.Size", 64}, {"Plain", 2.5}}));
    EXPECT_EQ(defaults.integerForKey("ThumbnailStyle.Size"), 96);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("Plain"), 2.5);

    defaults.removeObjectForKey("ThumbnailStyle.Size");
    // With the stored 96 removed, the second registration's 64 answers, which shows that
    // registering again replaced 128.
    EXPECT_EQ(defaults.integerForKey("ThumbnailStyle.Size"), 64);

    defaults.setObject("de", "Global.Language");
    ASSERT_TRUE(defaults.synchronize());
    const auto onDisk = Value::fromXmlPropertyList(readAll(path_));
    ASSERT_TRUE(onDisk);
    // Only stored keys are written. "Plain" and the registered sizes are absent. ThumbnailStyle
    // remains as an empty dictionary after its only stored key was removed.
    EXPECT_EQ(*onDisk, Value::dictionary({{"Global", Value::dictionary({{"Language", "de"}})},
                                          {"ThumbnailStyle", Value::dictionary()}}));
}

// Each dot in a key opens one more nested dictionary in the file. A key without dots, such as the
// logging flag, stays at the top level.
TEST_F(UserDefaultsTest, DottedKeysAreNestedDictionariesOnDiskAndReadBack)
{
    {
        UserDefaults defaults(path_);
        defaults.setInteger(160, "ThumbnailStyle.Size");
        defaults.setBool(true, "ThumbnailStyle.ShowTitle");
        defaults.setObject(Value::array({"a", "b"}), "BrowserPanel.PlacesList.useritems.CustomListItems");
        defaults.setBool(true, "ENABLE_THUMBNAILS_GENERATION_LOGGING");
        EXPECT_TRUE(defaults.hasUnsavedChanges());
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_FALSE(defaults.hasUnsavedChanges());
    }
    // The exact bytes: keys sorted at each level, one tab per level of nesting, and the file ends
    // with a newline.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>BrowserPanel</key>\n\t<dict>\n"
        "\t\t<key>PlacesList</key>\n\t\t<dict>\n"
        "\t\t\t<key>useritems</key>\n\t\t\t<dict>\n"
        "\t\t\t\t<key>CustomListItems</key>\n\t\t\t\t<array>\n"
        "\t\t\t\t\t<string>a</string>\n\t\t\t\t\t<string>b</string>\n"
        "\t\t\t\t</array>\n\t\t\t</dict>\n\t\t</dict>\n\t</dict>\n"
        "\t<key>ENABLE_THUMBNAILS_GENERATION_LOGGING</key>\n\t<true/>\n"
        "\t<key>ThumbnailStyle</key>\n\t<dict>\n"
        "\t\t<key>ShowTitle</key>\n\t\t<true/>\n"
        "\t\t<key>Size</key>\n\t\t<integer>160</integer>\n"
        "\t</dict>\n"
        "</dict>\n"
        "</plist>\n";
    EXPECT_EQ(readAll(path_), expected);
    struct stat info;
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    UserDefaults reread(path_);
    EXPECT_EQ(reread.integerForKey("ThumbnailStyle.Size"), 160);
    EXPECT_EQ(reread.arrayForKey("BrowserPanel.PlacesList.useritems.CustomListItems"), Value::array({"a", "b"}));
    // A file that has just been loaded has nothing unsaved.
    EXPECT_FALSE(reread.hasUnsavedChanges());
}

TEST_F(UserDefaultsTest, PathsInNoEncodingAreSavedByteForByte)
{
    // A folder named in Latin-1 or holding a control character is a path like any other: saved
    // and read back as its bytes, in a value and in a key, in a file any XML reader takes.
    const std::string latin1 = "/home/anna/Fr\xE9" "d\xE9ric/\x01scan";
    // The same path serves as a dictionary key and as a value, so both kinds of string must keep
    // their exact bytes.
    const Value places = Value::dictionary({{latin1, Value::array({latin1, "/plain"})}});
    {
        UserDefaults defaults(path_);
        defaults.setObject(latin1, "Export.LastFolder");
        defaults.setObject(places, "Places.ByFolder");
        ASSERT_TRUE(defaults.synchronize());
    }
    const std::string saved = readAll(path_);
    // Neither raw byte appears in the saved file, so both are written in some escaped form, yet
    // they read back equal to the original.
    EXPECT_EQ(saved.find("\xE9"), std::string::npos);
    EXPECT_EQ(saved.find('\x01'), std::string::npos);
    UserDefaults reread(path_);
    EXPECT_EQ(reread.stringForKey("Export.LastFolder"), latin1);
    EXPECT_EQ(reread.objectForKey("Places.ByFolder"), places);
}

TEST_F(UserDefaultsTest, TypedReads)
{
    UserDefaults defaults("");
    struct Case {
        Value stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::string asString;
    };
    // Each row gives the typed reads of one stored value. A number reads as true when it is
    // non-zero and is truncated for the integer read (2.75 gives 2). Text reads as true for "YES",
    // "true" or a non-zero number; a leading space before a number is accepted. Every value that
    // is not text reads as an empty string. An array reads as nothing at all.
    const Case cases[] = {
        {Value(), false, 0, 0, ""},
        {Value(true), true, 1, 1, ""},
        {Value(7), true, 7, 7, ""},
        {Value(2.75), true, 2, 2.75, ""},
        {Value(0.0), false, 0, 0, ""},
        {Value("YES"), true, 0, 0, "YES"},
        {Value("true"), true, 0, 0, "true"},
        {Value("no"), false, 0, 0, "no"},
        {Value("42"), true, 42, 42, "42"},
        {Value(" 2.5"), true, 2, 2.5, " 2.5"},
        {Value("word"), false, 0, 0, "word"},
        // Beyond the integer range the reading saturates.
        {Value("5.1e300"), true, std::numeric_limits<std::int64_t>::max(), 5.1e300, "5.1e300"},
        {Value("-7.5e19"), true, std::numeric_limits<std::int64_t>::min(), -7.5e19, "-7.5e19"},
        {Value::array({1}), false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        defaults.setObject(c.stored, "Group.Key");
        // SCOPED_TRACE labels any failure with the stored value of the row being checked.
        SCOPED_TRACE(c.stored.description());
        EXPECT_EQ(defaults.boolForKey("Group.Key"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("Group.Key"), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("Group.Key"), c.asDouble);
        EXPECT_EQ(defaults.stringForKey("Group.Key"), c.asString);
    }
    defaults.setObject(Value::data("xy", 2), "Blob");
    EXPECT_EQ(defaults.dataForKey("Blob"), (Value::Bytes {'x', 'y'}));
    // Data is not a dictionary, so the dictionary read gives null. "Group" is a dictionary because
    // "Group.Key" was stored above.
    EXPECT_TRUE(defaults.dictionaryForKey("Blob").isNull());
    EXPECT_TRUE(defaults.dictionaryForKey("Group").isDictionary());
}

// Observers sit on a key, on its group, and on an unrelated key. An observer is told only when
// what a read answers changes. The group's observer hears the whole dictionary.
TEST_F(UserDefaultsTest, ObserversAreToldOncePerActualChange)
{
    UserDefaults defaults("");
    std::vector<std::string> heard;
    auto record = [&heard](const std::string& key, const Value& value) {
        heard.push_back(key + "=" + value.description());
    };
    defaults.addObserver("ThumbnailStyle.Size", record);
    const auto groupToken = defaults.addObserver("ThumbnailStyle", record);
    defaults.addObserver("Other", record);

    // Registering changes what "ThumbnailStyle.Size" reads, from nothing to 128, so this is the
    // change the first expected pair records.
    defaults.registerDefaults(Value::dictionary({{"ThumbnailStyle.Size", 128}}));
    defaults.setInteger(128, "ThumbnailStyle.Size"); // stored now, but reads the same
    defaults.setInteger(128, "ThumbnailStyle.Size"); // no change at all
    defaults.setDouble(128.0, "ThumbnailStyle.Size"); // stored type changes, value the same
    defaults.setInteger(96, "ThumbnailStyle.Size");
    defaults.removeObjectForKey("ThumbnailStyle.Size"); // back to the registered 128
    defaults.removeObjectForKey("ThumbnailStyle.Size"); // nothing left to remove
    // From here on only the observer on the key itself remains, which is why 64 is heard once.
    defaults.removeObserver(groupToken);
    defaults.setObject(Value::dictionary({{"Size", 64}}), "ThumbnailStyle"); // a change below the key

    const std::vector<std::string> expected = {
        "ThumbnailStyle.Size=128",           "ThumbnailStyle={Size = 128;}",
        "ThumbnailStyle.Size=96",            "ThumbnailStyle={Size = 96;}",
        "ThumbnailStyle.Size=128",           "ThumbnailStyle={Size = 128;}",
        "ThumbnailStyle.Size=64",
    };
    // 128 stored as an integer, then the same 128 as a double, and the second removal add nothing.
    // "Other" is never heard.
    EXPECT_EQ(heard, expected);
}

// A registered range holds every read of a number (the key, its group, the typed reads, the
// observers) while the stored value stays as it was written.
TEST_F(UserDefaultsTest, ARangeHoldsEveryReadAndLeavesTheStoredValue)
{
    UserDefaults defaults("");
    defaults.registerDefaults(Value::dictionary({{"Style.Size", 120.0}}));
    // "Style.Size" is held between 32 and 320. The "*" makes "Sizes.*.Width" apply to the entry of
    // each array element.
    defaults.registerRanges(Value::dictionary({{"Style.Size", Value::array({32, 320})},
                                               {"Sizes.*.Width", Value::array({0.1, 100})}}));
    struct Row {
        const char* what;
        Value stored;
        Value read;
    };
    // A number out of range reads as the bound in the stored number's type: 0 gives 32, 1000.5
    // gives 320.0. Text outside the range reads as the bound as the range gives it: "-4" gives 32,
    // "inf" gives 320. Text inside the range stays as written. A value with no number falls back
    // to the registered 120.0.
    const Row rows[] = {
        {"below", Value(0LL), Value(32LL)},
        {"above", Value(1000.5), Value(320.0)},
        {"inside", Value(64.5), Value(64.5)},
        {"text below", Value("-4"), Value(32LL)},
        {"text inside", Value(" 64"), Value(" 64")},
        {"infinite text", Value("inf"), Value(320LL)},
        {"no number", Value("big"), Value(120.0)},
        {"a dictionary", Value::dictionary({{"Size", 1LL}}), Value(120.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        defaults.setObject(row.stored, "Style.Size");
        const Value read = defaults.objectForKey("Style.Size");
        EXPECT_EQ(read.description(), row.read.description());
        EXPECT_EQ(read.type(), row.read.type());
        EXPECT_EQ(defaults.objectForKey("Style").get("Size").description(), row.read.description());
        // The stored value stays exactly as it was set, whatever the read answers.
        EXPECT_EQ(defaults.storedValues().getPath("Style.Size"), row.stored);
    }
    defaults.setObject(Value(-5LL), "Style.Size");
    // The typed reads are held as well: -5 reads as 32 for the double read and for the integer
    // read.
    EXPECT_EQ(defaults.doubleForKey("Style.Size"), 32.0);
    EXPECT_EQ(defaults.integerForKey("Style.Size"), 32);

    // Inside an array: each element's entry; a missing one reads as the minimum.
    auto paper = [](std::optional<double> width) {
        Value entry = Value::dictionary({{"Name", Value("p")}});
        if (width)
            entry.set("Width", Value(*width));
        return entry;
    };
    // The widths read as 0 → 0.1, 8.5 kept, 1e6 → 100, and missing → 0.1. An element that is not a
    // dictionary is passed through untouched.
    defaults.setObject(Value::array({paper(0), paper(8.5), paper(1e6), paper(std::nullopt), Value("junk")}), "Sizes");
    EXPECT_EQ(defaults.objectForKey("Sizes"),
              Value::array({paper(0.1), paper(8.5), paper(100), paper(0.1), Value("junk")}));

    // Observers hear what reads answer: a second value below the range is no change.
    std::vector<std::string> heard;
    defaults.addObserver("Style.Size", [&heard](const std::string&, const Value& value) { heard.push_back(value.description()); });
    defaults.setObject(Value(500LL), "Style.Size");
    defaults.setObject(Value(900LL), "Style.Size");
    defaults.setObject(Value(100LL), "Style.Size");
    // 500 is heard as 320. 900 would also read 320, so it is not heard. 100 is heard.
    EXPECT_EQ(heard, (std::vector<std::string> {"320", "100"}));
}

TEST_F(UserDefaultsTest, ObserversMayUseTheDefaultsAndRemoveThemselves)
{
    UserDefaults defaults("");
    UserDefaults::ObserverToken token = 0;
    int calls = 0;
    // The observer writes B from inside the notification and removes itself, so only the first
    // setInteger reaches it: 21 × 2 = 42.
    token = defaults.addObserver("A", [&](const std::string&, const Value& value) {
        ++calls;
        defaults.setObject(value.toInt64() * 2, "B"); // no deadlock: no lock is held
        defaults.removeObserver(token);
    });
    defaults.setInteger(21, "A");
    defaults.setInteger(22, "A");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(defaults.integerForKey("B"), 42);
}

TEST_F(UserDefaultsTest, ReadsAndWritesFromManyThreads)
{
    UserDefaults defaults(path_);
    // The registered -1 matches each reader's starting `last`, so a read made before the first
    // write is not counted as going backwards.
    defaults.registerDefaults(Value::dictionary({{"Counter.Value", -1}}));
    std::atomic<bool> stop {false};
    std::atomic<int> badReads {0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // Each reader checks that the counter, as it sees it, never decreases. A read that
            // mixed an older value with a newer one would show up as a decrease.
            std::int64_t last = -1;
            while (!stop) {
                const std::int64_t now = defaults.integerForKey("Counter.Value");
                if (now < last)
                    ++badReads;
                last = now;
            }
        });
    const int writes = test::scaled(500, 20000);
    for (int i = 0; i < writes; ++i) {
        defaults.setInteger(i, "Counter.Value");
        // A save every 100 writes puts file writes among the reads and writes.
        if (i % 100 == 0) {
            ASSERT_TRUE(defaults.synchronize());
        }
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(badReads.load(), 0);
    // The last value set was writes - 1.
    EXPECT_EQ(defaults.integerForKey("Counter.Value"), writes - 1);
}

TEST_F(UserDefaultsTest, ADamagedFileKeepsTheDefaultsAndIsSetAside)
{
    // A property list cut off in the middle, which does not parse.
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>Size</key><integer>1";
    writeAll(path_, garbage);
    ScopedLogCapture log;
    UserDefaults defaults(path_);
    EXPECT_TRUE(log.contains("damaged preferences"));
    defaults.registerDefaults(Value::dictionary({{"Size", 128}}));
    // The damaged file is logged and its content ignored, so the registered 128 answers.
    EXPECT_EQ(defaults.integerForKey("Size"), 128);

    defaults.setInteger(64, "Size");
    ASSERT_TRUE(defaults.synchronize());
    // The first save keeps the damaged original, byte for byte, at path + ".damaged" before
    // writing the new file in its place.
    EXPECT_EQ(readAll(path_ + ".damaged"), garbage);
    EXPECT_EQ(UserDefaults(path_).integerForKey("Size"), 64);
}

TEST_F(UserDefaultsTest, NonDictionaryFilesAndUnreadableFilesCountAsDamaged)
{
    // A top-level array and three bytes that are no XML both count as damaged, and both leave the
    // stored layer empty.
    for (const std::string& contents : {std::string("<plist><array/></plist>"), std::string("\x00\xff\x13", 3)}) {
        writeAll(path_, contents);
        ScopedLogCapture log;
        UserDefaults defaults(path_);
        EXPECT_TRUE(log.contains("damaged preferences"));
        EXPECT_EQ(defaults.storedValues(), Value::dictionary());
    }
}

// Hostile files: one too large to read, and ones small enough whose values would take hundreds
// of MiB. Each is set aside unread or unbuilt, and the defaults answer meanwhile.
TEST_F(UserDefaultsTest, HostileFilesAreSetAside)
{
    // Blocks of dictionaries 250 deep, or empty arrays side by side, repeated to `size` bytes.
    auto write = [&](const std::string& unit, std::size_t size) {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream file(path_, std::ios::binary);
        file << "<plist><dict><key>Blocks</key><array>";
        for (std::size_t written = 0; written < size; written += unit.size())
            file << unit;
        file << "</array></dict></plist>";
    };
    std::string deep;
    for (int i = 0; i < 250; ++i)
        deep += "<dict><key>k</key>";
    deep += "<true/>";
    for (int i = 0; i < 250; ++i)
        deep += "</dict>";
    const std::string wide = "<array/><array/><array/><array/>";
    // Just over the limit in CI; the 50 MB of a hostile file at full size.
    const std::size_t tooLarge = test::scaled(std::size_t(17) << 20, std::size_t(50) << 20);
    struct Case {
        const std::string& unit;
        std::size_t size;
        const char* reason;
    };
    // The files of about 17 MiB or more are refused before reading. The 15 MiB files are read, but
    // building their values is refused. Each case expects its own log message.
    const Case cases[] = {
        {deep, tooLarge, "larger than 16 MiB"},
        {wide, tooLarge, "larger than 16 MiB"},
        {deep, std::size_t(15) << 20, "would take more than"},
        {wide, std::size_t(15) << 20, "would take more than"},
    };
    for (const Case& c : cases) {
        write(c.unit, c.size);
        // The size is noted so that the copy set aside can be checked as the same file.
        const auto size = std::filesystem::file_size(path_);
        ScopedLogCapture log;
        UserDefaults defaults(path_);
        EXPECT_TRUE(log.contains(c.reason)) << c.size;
        defaults.registerDefaults(Value::dictionary({{"Size", 128}}));
        EXPECT_EQ(defaults.integerForKey("Size"), 128);
        defaults.setInteger(64, "Size");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(std::filesystem::file_size(path_ + ".damaged"), size);
        EXPECT_EQ(UserDefaults(path_).integerForKey("Size"), 64);
        // The copy set aside is removed, so the next case's save sets aside its own file.
        std::filesystem::remove(path_ + ".damaged");
    }
}

// A FIFO or a link in the file's place is no preferences file: reading it never blocks nor
// follows the link, and the first save keeps it aside (the link's target untouched).
TEST_F(UserDefaultsTest, AFifoOrALinkInPlaceOfTheFileNeitherHangsNorIsKept)
{
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    const std::string target = folder_ + "/elsewhere.plist";
    writeAll(target, *Value::dictionary({{"Size", 5}}).toXmlPropertyList());
    // A second copy of the target's bytes, to check afterwards that the target was never written.
    const std::string targetBytes = *Value::dictionary({{"Size", 5}}).toXmlPropertyList();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* logged;
        // Checks what kind of file ended up at ".damaged": the FIFO or the link itself, moved
        // aside, rather than something read through it.
        bool (*keptAside)(const std::filesystem::path&);
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "not a regular file",
         [](const std::filesystem::path& p) { return std::filesystem::is_fifo(p); }},
        {"a link", [&] { std::filesystem::create_symlink(target, path_); }, "a symbolic link",
         [](const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path_);
        std::filesystem::remove(path_ + ".damaged");
        c.make();
        ScopedLogCapture log;
        // The lambda captures only copies: a shared pointer and the path. If endsWithin gives up,
        // the thread still constructing UserDefaults refers to nothing on this test's stack.
        auto opened = std::make_shared<std::unique_ptr<UserDefaults>>();
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [opened, path = path_] {
            *opened = std::make_unique<UserDefaults>(path);
        })) << "reading the preferences blocked";
        auto defaults = std::move(*opened);
        EXPECT_TRUE(log.contains(c.logged));
        // Neither the FIFO nor the link target, which holds Size 5, was read into the stored
        // values.
        EXPECT_EQ(defaults->storedValues(), Value::dictionary());
        defaults->setInteger(3, "Size");
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_TRUE(c.keptAside(path_ + ".damaged"));
        // The new file now stands at the path in place of the FIFO or link.
        EXPECT_EQ(UserDefaults(path_).integerForKey("Size"), 3);
        EXPECT_EQ(readAll(target), targetBytes);
    }
}

TEST_F(UserDefaultsTest, ValuesWithoutAPropertyListFormAreRefused)
{
    UserDefaults defaults(path_);
    defaults.setObject("kept", "Bad");
    ScopedLogCapture log;
    // An array holding a null value has no property-list form. The whole value is refused with a
    // log line, and the earlier "kept" stays.
    defaults.setObject(Value::array({1, Value()}), "Bad");
    EXPECT_TRUE(log.contains("non-property-list value for key Bad"));
    EXPECT_EQ(defaults.stringForKey("Bad"), "kept");
    // The refused value never entered the stored values, so the save succeeds.
    EXPECT_TRUE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, AFailedSaveKeepsTheChangesUnsaved)
{
    // A plain file stands where the preferences' folder should be, so the save cannot create the
    // folder.
    writeAll(folder_ + "/blocker", "a file where a folder should be");
    ScopedLogCapture log;
    UserDefaults defaults(folder_ + "/blocker/prefs.plist");
    defaults.setBool(true, "Key");
    EXPECT_FALSE(defaults.synchronize());
    // The failed save leaves the change marked unsaved.
    EXPECT_TRUE(defaults.hasUnsavedChanges());
    EXPECT_TRUE(log.contains("UserDefaults::synchronize"));
    defaults.setPath(""); // nothing to save at destruction
}

// Switching files first saves the pending "first" into the old file. Then it loads the other file
// and tells the observer of the one key whose read changed.
TEST_F(UserDefaultsTest, SwitchingFilesReloadsAndNotifies)
{
    const std::string other = folder_ + "/other.plist";
    writeAll(other, *Value::dictionary({{"Name", "other"}}).toXmlPropertyList());
    UserDefaults defaults(path_);
    defaults.setObject("first", "Name");
    std::vector<std::string> heard;
    defaults.addObserver("Name", [&](const std::string&, const Value& value) { heard.push_back(value.toString()); });
    defaults.setPath(other);
    EXPECT_EQ(defaults.stringForKey("Name"), "other");
    EXPECT_EQ(heard, std::vector<std::string> {"other"});
    // Just after the switch, the stored values are exactly the new file's contents.
    EXPECT_FALSE(defaults.hasUnsavedChanges());
    EXPECT_EQ(UserDefaults(path_).stringForKey("Name"), "first"); // the old file got its change
}

// Leftovers that start with ".vistel-tmp-" are removed whatever their age, unless a running save
// holds their lock. A file named otherwise stays, even an old one.
TEST_F(UserDefaultsTest, LeftoversOfKilledSavesAreRemovedByTheNextSave)
{
    const std::string folder = folder_ + "/Vistel/";
    const std::string old = folder + ".vistel-tmp-ab12cd34ef";
    const std::string fresh = folder + ".vistel-tmp-gh56ij78kl";
    const std::string running = folder + ".vistel-tmp-mn90op12qr";
    const std::string unrelated = folder + ".com.example.other.plist.Ij56Kl";
    for (const auto& file : {old, fresh, running, unrelated})
        writeAll(file, "<?xml");
    // Both files get the same old timestamp, so age alone decides nothing between `old` and
    // `unrelated`.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), longAgo, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, unrelated.c_str(), longAgo, 0), 0);
    // A save still running holds its file's lock; one killed, however recently, holds none.
    const int writer = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    // Holding an exclusive flock on the file makes it look like the file of a save still running.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    UserDefaults defaults(path_);
    defaults.setInteger(1, "Saved");
    ASSERT_TRUE(defaults.synchronize());
    ::close(writer);
    // Both leftovers without a lock are gone, `fresh` included even though it is recent.
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

// The preferences' folder is the user's own: made private when missing (and each missing folder
// above it), made private when others may read it, used as it is through a link the user made,
// and never written into when it is another user's.
TEST_F(UserDefaultsTest, ThePreferencesFolderIsTheUsersOwn)
{
    // Root is needed to give a folder another owner with chown.
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    const std::string folder = folder_ + "/config/Vistel";
    const std::string elsewhere = folder_ + "/elsewhere";
    // Returns the permission bits, special bits included, or all ones when stat fails.
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool saved;
        std::string examined; // the folder whose mode is checked
        mode_t mode;
    } cases[] = {
        {"missing", [] {}, true, folder_ + "/config", 0700},
        {"open to all",
         [&] {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         true, folder, 0700},
        {"a link to a folder readable by all",
         [&] {
             std::filesystem::create_directories(elsewhere);
             ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
             std::filesystem::create_directories(folder_ + "/config");
             std::filesystem::create_directory_symlink(elsewhere, folder);
         },
         true, elsewhere, 0755},
        {"another user's",
         [&] {
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         false, folder, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with neither "config" nor the link target present.
        std::filesystem::remove_all(folder_ + "/config");
        std::filesystem::remove_all(elsewhere);
        c.prepare();
        ScopedLogCapture log;
        UserDefaults defaults(folder + "/com.example.test.plist");
        defaults.setInteger(1, "Saved");
        // A refused save also leaves no file at the path.
        EXPECT_EQ(defaults.synchronize(), c.saved);
        EXPECT_EQ(std::filesystem::exists(folder + "/com.example.test.plist"), c.saved);
        EXPECT_EQ(modeOf(c.examined), c.mode);
        if (!c.saved) {
            EXPECT_TRUE(log.contains("can't use folder " + folder + ": it belongs to another user"));
        }
        defaults.setPath(""); // nothing to save at destruction
    }
}

// The folder that a save is refused is not read either: another user's preferences, behind a
// link of theirs or the user's, never set the window or the places; the refusal is answered for
// the user to be told. A folder the user may keep (private, or made so) is read.
TEST_F(UserDefaultsTest, AFolderASaveIsRefusedIsNotReadEither)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    // Only when the folder is refused is the file inside it left unread. Each refusal gives the
    // path asked for, whether it was reached through a link, and the reason.
    const std::string folder = folder_ + "/config/Vistel";
    const std::string theirs = folder_ + "/theirs";
    using Verdict = FolderOwnership::Verdict;
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t mode;
        bool link;
        uid_t linkOwner;
        // The reason expected for a refusal, or no value when the folder is read.
        std::optional<Verdict> refused;
    } cases[] = {
        {"another user's link to their folder", 65534, 0755, true, 65534, Verdict::AnotherUsers},
        {"the user's link to another user's folder open to all", 65534, 0777, true, 0, Verdict::AnotherUsers},
        {"the user's link to a folder of the user's open to all", 0, 0777, true, 0, Verdict::OpenToOthers},
        {"a folder of the user's readable by all", 0, 0755, true, 0, std::nullopt},
        {"the user's own folder open to all (made private)", 0, 0777, false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder_ + "/config");
        std::filesystem::remove_all(theirs);
        // For the link cases the file is placed in `theirs` and `folder` becomes a link to it.
        // Otherwise the file goes in `folder` itself.
        const std::string real = c.link ? theirs : folder;
        std::filesystem::create_directories(real);
        std::ofstream(real + "/com.example.test.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Window</key>"
               "<string>0 0 4000 3000</string></dict></plist>\n";
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        // Owner 0 is the running root user, so a case with 0 is the user's own folder.
        ASSERT_EQ(::chown(real.c_str(), c.folderOwner, c.folderOwner), 0);
        if (c.link) {
            std::filesystem::create_directories(folder_ + "/config");
            std::filesystem::create_directory_symlink(theirs, folder);
            // lchown sets the owner of the link itself, which is checked apart from the folder it
            // points to.
            ASSERT_EQ(::lchown(folder.c_str(), c.linkOwner, c.linkOwner), 0);
        }
        ScopedLogCapture log;
        UserDefaults defaults(folder + "/com.example.test.plist");
        const std::optional<UserDefaults::RefusedFolder> refused = defaults.refusedFolder();
        EXPECT_EQ(refused.has_value(), c.refused.has_value());
        // A refused folder leaves "Window" unread, so the read is empty.
        EXPECT_EQ(defaults.stringForKey("Window"), c.refused ? "" : "0 0 4000 3000");
        if (c.refused && refused) {
            EXPECT_EQ(refused->path, folder);
            EXPECT_EQ(refused->ownership.verdict, *c.refused);
            EXPECT_EQ(refused->ownership.throughLink, c.link);
            EXPECT_TRUE(log.contains("UserDefaults::readFile doesn't read " + folder + "/com.example.test.plist, whose folder is refused"));
            defaults.setInteger(1, "Saved");
            EXPECT_FALSE(defaults.synchronize()); // and never written
            // Nor once the link gave way to a folder of the user's: what was not read stays.
            std::filesystem::remove(folder);
            // The link is replaced with a private folder of the user's and a new file. The
            // object's refusal still stands, so the save fails and the file keeps its text.
            std::filesystem::create_directory(folder);
            ::chmod(folder.c_str(), 0700);
            std::ofstream(folder + "/com.example.test.plist") << "the user's own";
            EXPECT_FALSE(defaults.synchronize());
            std::ifstream kept(folder + "/com.example.test.plist");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own");
        }
        defaults.setPath(""); // nothing to save at destruction
    }
}

TEST(UserDefaultsFolders, FollowTheXdgVariables)
{
    // The values are copied into strings because setenv below may invalidate the pointers getenv
    // returned.
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string keepConfig = savedConfig ? savedConfig : "";
    const std::string keepData = savedData ? savedData : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    // The preferences path is the configuration folder, then "Vistel", then the given name with
    // ".plist".
    EXPECT_EQ(preferencesPath("com.ZovSystems.Vistel"), "/x/config/Vistel/com.ZovSystems.Vistel.plist");
    EXPECT_EQ(applicationSupportFolder(), "/x/data");

    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::unsetenv("XDG_DATA_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and an unset XDG_DATA_HOME falls back too, both to
    // folders under HOME. This is checked only when HOME is set.
    if (!home.empty()) {
        EXPECT_EQ(configurationFolder(), home + "/.config");
        EXPECT_EQ(applicationSupportFolder(), home + "/.local/share");
    }

    // The variables are restored to what they were, or unset if they had no value.
    savedConfig ? ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    savedData ? ::setenv("XDG_DATA_HOME", keepData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

// The user's folders as user-dirs.dirs names them, read as a shell would: "$HOME" at the start,
// escapes undone, the last line of a name counting; what no file names, or names wrongly, is the
// default. Anything at the file's name that is not a small regular file is passed over at once.
TEST(UserDefaultsFolders, UserFoldersFromUserDirs)
{
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keepConfig = savedConfig ? savedConfig : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keepHome = savedHome ? savedHome : "";
    vistel::test::TemporaryFolder folder;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    ::setenv("HOME", "/home/someone", 1);
    const std::string dirs = folder / "user-dirs.dirs";
    // The seven folders are joined with spaces, so one comparison checks them all.
    const auto folders = [] {
        const UserFolders user = userFolders();
        return user.home + " " + user.desktop + " " + user.documents + " " + user.downloads + " " + user.music + " "
            + user.pictures + " " + user.videos;
    };
    const std::string defaults = "/home/someone /home/someone/Desktop /home/someone/Documents /home/someone/Downloads "
                                 "/home/someone/Music /home/someone/Pictures /home/someone/Videos";
    EXPECT_EQ(folders(), defaults); // no user-dirs.dirs

    // In the first case a leading "$HOME" is replaced, an absolute path loses its trailing slash,
    // leading spaces are allowed, a commented line leaves Music at its default, and escaped quotes
    // are undone. In the last case each line is invalid: a relative path, "$HOMEX", a path with
    // "..", and an unclosed quote.
    const std::pair<std::string, std::string> cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n  XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9"
         "chargements\"\n# XDG_MUSIC_DIR=\"$HOME/commented\"\nXDG_PICTURES_DIR=\"$HOME/Fotos\"\n"
         "XDG_VIDEOS_DIR=\"$HOME/a \\\"quoted\\\" name\"\n",
         "/home/someone /home/someone/Bureau /data/docs /home/someone/T\xc3\xa9l\xc3\xa9" "chargements "
         "/home/someone/Music /home/someone/Fotos /home/someone/a \"quoted\" name"},
        {"XDG_PICTURES_DIR=\"$HOME/first\"\nXDG_PICTURES_DIR=\"$HOME/last\"\n", // as a shell reads it
         "/home/someone /home/someone/Desktop /home/someone/Documents /home/someone/Downloads /home/someone/Music "
         "/home/someone/last /home/someone/Videos"},
        {"XDG_PICTURES_DIR=\"$HOME\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n", defaults}, // switched off
        {"XDG_PICTURES_DIR=\"relative\"\nXDG_DESKTOP_DIR=\"$HOMEX/d\"\nXDG_MUSIC_DIR=\"/a/../etc\"\n"
         "XDG_VIDEOS_DIR=\"$HOME/unclosed\n",
         defaults},
    };
    for (const auto& [text, expected] : cases) {
        // Each case overwrites the same file, so no line is left over from the case before.
        std::ofstream(dirs) << text;
        EXPECT_EQ(folders(), expected) << text;
    }

    // Kept in a folder of dotfiles, as dotfile managers leave it: read through the user's link.
    std::filesystem::remove(dirs);
    std::filesystem::create_directory(folder / "dotfiles");
    std::ofstream(folder / "dotfiles/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    // The link is relative, so it resolves from the link's own folder into "dotfiles".
    std::filesystem::create_symlink("dotfiles/user-dirs.dirs", dirs);
    EXPECT_EQ(folders(), "/home/someone /home/someone/Desktop /home/someone/Documents /home/someone/Downloads "
                         "/home/someone/Music /home/someone/Fotos /home/someone/Videos");

    // A FIFO nobody writes, a gigabyte's hole, a link to what would never end: the defaults, at once.
    const std::pair<const char*, std::function<void()>> planted[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0); }},
        {"a hole", [&] { std::ofstream(dirs) << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n"; std::filesystem::resize_file(dirs, 1ull << 30); }},
        {"a link", [&] { std::filesystem::create_symlink("/dev/zero", dirs); }},
    };
    // The FIFO has no writer, resize_file leaves a 1 GiB hole after the one valid line, and
    // /dev/zero never ends. Each must give the defaults within 10 s.
    for (const auto& [what, plant] : planted) {
        std::filesystem::remove(dirs);
        plant();
        auto answered = std::make_shared<std::string>();
        // Only copies are captured, so a read left running after the time limit writes into
        // nothing on this test's stack.
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [answered, folders] { *answered = folders(); })) << what;
        EXPECT_EQ(*answered, defaults) << what;
    }
    savedConfig ? ::setenv("XDG_CONFIG_HOME", keepConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    savedHome ? ::setenv("HOME", keepHome.c_str(), 1) : ::unsetenv("HOME");
}

// A child saves in a loop and is killed at random moments; the file must always parse and hold
// a value the child had saved completely.
TEST_F(UserDefaultsTest, KillDuringSaveNeverLeavesADamagedFile)
{
    // Each round forks a child that saves without end and kills it after a random 1 to 20 ms. The
    // file must parse and hold a counter and payload from one complete save, with the counter
    // never below the round before.
    const int kills = test::scaled(25, 400);
    // A fixed seed makes the delays before each kill repeat from run to run.
    std::mt19937 random(12345);
    std::int64_t lastSeen = -1;
    for (int round = 0; round < kills; ++round) {
        // The child writes one byte to this pipe after its first save succeeds. O_CLOEXEC keeps
        // the pipe out of any program started later.
        int saved[2];
        ASSERT_EQ(::pipe2(saved, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(saved[0]);
            UserDefaults defaults(path_);
            // Each child continues from the counter the file holds, so the counters keep rising
            // across rounds.
            std::int64_t counter = defaults.integerForKey("Counter");
            for (bool first = true;; first = false) {
                ++counter;
                defaults.setInteger(counter, "Counter");
                // A payload large enough that a write takes a while, tied to the counter.
                defaults.setObject(std::string(64 * 1024, static_cast<char>('a' + counter % 26)), "Payload");
                // A failed save ends the child by itself. The parent then fails on its check that
                // the child died by the signal.
                if (!defaults.synchronize())
                    ::_exit(3);
                // Only the first save is reported. The parent reads the byte only in every fifth
                // round.
                if (first && ::write(saved[1], "s", 1) != 1)
                    ::_exit(4);
            }
        }
        ::close(saved[1]);
        // Every fifth round lets one save complete first, so that a slow machine still has a
        // value to check; the others are killed at any moment, the first save included.
        if (round % 5 == 0) {
            char byte = 0;
            ASSERT_EQ(::read(saved[0], &byte, 1), 1) << "the child ended before its first save";
        }
        ::close(saved[0]);
        ::usleep(std::uniform_int_distribution<int>(1000, 20000)(random));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended before the kill means a save failed or the first report could not be
        // written.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;

        if (!std::filesystem::exists(path_))
            continue; // killed before its first save
        std::string error;
        // A kill in the middle of a save must never leave a file that does not parse.
        const auto values = Value::fromXmlPropertyList(readAll(path_), &error);
        ASSERT_TRUE(values) << "round " << round << ": " << error;
        // -1 when the file has no counter. The counter is never below what an earlier round saw.
        const std::int64_t counter = values->get("Counter").toInt64(-1);
        ASSERT_GE(counter, lastSeen);
        // The payload's letter must match the counter, so both came from the same save. A counter
        // of 27, for example, expects 'a' + 1, which is 'b'.
        ASSERT_EQ(values->get("Payload").asString(), std::string(64 * 1024, static_cast<char>('a' + counter % 26)));
        lastSeen = counter;
    }
    // At least one save must have completed over all the rounds.
    EXPECT_GT(lastSeen, 0) << "no save ever completed";
}

} // namespace
