/*
 * Tests Bundle against a resources folder built on disk for each test. They cover reading
 * Info.plist, listing and choosing localizations, finding resources, and the empty dictionary that
 * results when Info.plist is damaged, oversized, missing, a FIFO or a link. Other tests cover
 * language matching from a preference list and from locale variables, finding the installed or
 * staged tree from an executable path, and choosing the main bundle's folders. ScopedEnvironment
 * restores every variable a test changes, and the override tests clear Bundle's overrides before
 * and after so that main() reflects each setting.
 */
#include "Platform/Bundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Log.h"
#include "TestSupport.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;

// Makes a unique folder under the system temporary folder and removes it, with everything inside,
// when destroyed.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vistel-bundle-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer itself, which is why a writable string's
        // data() is passed.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& contents)
{
    // Parent folders are created first, so nested paths such as de.lproj/OnlyGerman.txt need no
    // separate setup.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Restores an environment variable when the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer getenv returned may not
        // stay valid afterwards. A null value unsets the variable.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none before.
    ~ScopedEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A resources folder as the program ships it, with resources that exist only in some
// languages, in Base.lproj and outside any language.
class BundleFolder : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path r = resources();
        // Four keys are written, which is why ReadsTheInfoDictionary expects a size of 4. "en" is
        // the development region used as the final language fallback.
        Value info = Value::dictionary({{"CFBundleName", "Vistel"},
                                        {"CFBundleIdentifier", "com.example.Test"},
                                        {"CFBundleDevelopmentRegion", "en"},
                                        {"CFBundleVersion", "1.2.3"}});
        writeFile(r / "Info.plist", *info.toXmlPropertyList());
        writeFile(r / "VistelPrintLayouts.xml", "<layouts/>");
        writeFile(r / "images" / "Frame.png", "png");
        writeFile(r / "en.lproj" / "Localizable.strings", "en");
        writeFile(r / "de.lproj" / "Localizable.strings", "de");
        writeFile(r / "de.lproj" / "OnlyGerman.txt", "de");
        writeFile(r / "pt_BR.lproj" / "Localizable.strings", "pt_BR");
        writeFile(r / "Base.lproj" / "MainMenu.xml", "base");
        writeFile(r / "Base.lproj" / "Localizable.strings", "base");
        // A file, not a folder ending in .lproj, so it must not count as a localization.
        writeFile(r / "fr.lproj.txt", "not a localization");
    }

    fs::path resources() const { return folder_.path() / "Resources"; }
    fs::path plugIns() const { return folder_.path() / "PlugIns"; }

    // The bundle reads this test's folders with the given user languages, not the program's
    // installed resources.
    Ref<Bundle> bundle(std::vector<std::string> languages) const
    {
        return Bundle::createWithPaths(resources().string(), plugIns().string(), std::move(languages));
    }

    TemporaryFolder folder_;
};

TEST_F(BundleFolder, ReadsTheInfoDictionary)
{
    const Ref<Bundle> b = bundle({"en"});
    EXPECT_EQ(b->bundleIdentifier(), "com.example.Test");
    EXPECT_EQ(b->objectForInfoDictionaryKey("CFBundleVersion"), Value("1.2.3"));
    EXPECT_TRUE(b->objectForInfoDictionaryKey("NoSuchKey").isNull());
    EXPECT_EQ(b->infoDictionary().size(), 4u);
    EXPECT_EQ(b->resourcePath(), resources().string());
    EXPECT_EQ(b->builtInPlugInsPath(), plugIns().string());
}

TEST_F(BundleFolder, ListsLocalizationsWithoutBase)
{
    // The list is sorted and leaves out both Base and fr.lproj.txt.
    EXPECT_EQ(bundle({"en"})->localizations(), (std::vector<std::string> {"de", "en", "pt_BR"}));
}

TEST_F(BundleFolder, PrefersTheUsersLanguagesThenTheDevelopmentRegion)
{
    // de_AT has no folder, so it falls back to de, and en follows as the development region. pt-br
    // matches pt_BR despite the hyphen and the case.
    EXPECT_EQ(bundle({"de_AT"})->preferredLocalizations(), (std::vector<std::string> {"de", "en"}));
    EXPECT_EQ(bundle({"ja", "pt-br"})->preferredLocalizations(), (std::vector<std::string> {"pt_BR", "en"}));
    EXPECT_EQ(bundle({"ja"})->preferredLocalizations(), (std::vector<std::string> {"en"}));
}

// Lookup order: a file outside any language folder, then the preferred languages, then the
// development region, then Base.
TEST_F(BundleFolder, FindsResourcesOutsideLanguagesFirstThenByLanguageThenBase)
{
    const Ref<Bundle> german = bundle({"de"});
    const std::string r = resources().string();
    EXPECT_EQ(german->pathForResource("VistelPrintLayouts", "xml"), r + "/VistelPrintLayouts.xml");
    // A leading dot in the extension, or an empty extension with the full name, finds the same
    // file.
    EXPECT_EQ(german->pathForResource("VistelPrintLayouts", ".xml"), r + "/VistelPrintLayouts.xml");
    EXPECT_EQ(german->pathForResource("VistelPrintLayouts.xml", ""), r + "/VistelPrintLayouts.xml");
    EXPECT_EQ(german->pathForResource("Frame", "png", "images"), r + "/images/Frame.png");
    EXPECT_EQ(german->pathForResource("Localizable", "strings"), r + "/de.lproj/Localizable.strings");
    EXPECT_EQ(german->pathForResource("MainMenu", "xml"), r + "/Base.lproj/MainMenu.xml");
    EXPECT_EQ(german->pathForResource("Info", "plist"), r + "/Info.plist");

    const Ref<Bundle> japanese = bundle({"ja"});
    EXPECT_EQ(japanese->pathForResource("Localizable", "strings"), r + "/en.lproj/Localizable.strings");
    // OnlyGerman exists only in de.lproj, which a Japanese user's order never reaches, so the
    // result is an empty string.
    EXPECT_EQ(japanese->pathForResource("OnlyGerman", "txt"), "");

    EXPECT_EQ(german->pathForResource("Missing", "xml"), "");
    // Without the subdirectory argument, images/Frame.png is not found; an empty name never
    // matches.
    EXPECT_EQ(german->pathForResource("Frame", "png"), "");
    EXPECT_EQ(german->pathForResource("", "xml"), "");
}

TEST_F(BundleFolder, DamagedOrMissingInfoPlistGivesAnEmptyDictionary)
{
    // Each block leaves a broken Info.plist and checks that the bundle still answers with an empty
    // dictionary and logs the reason.
    writeFile(resources() / "Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>x</key>");
    {
        ScopedLogCapture log;
        const Ref<Bundle> damaged = bundle({"en"});
        EXPECT_TRUE(damaged->infoDictionary().isDictionary());
        EXPECT_EQ(damaged->infoDictionary().size(), 0u);
        EXPECT_EQ(damaged->bundleIdentifier(), "");
        EXPECT_TRUE(log.contains("Bundle::infoDictionary can't parse"));
    }
    writeFile(resources() / "Info.plist", *Value::array({"not", "a dictionary"}).toXmlPropertyList());
    {
        ScopedLogCapture log;
        EXPECT_EQ(bundle({"en"})->infoDictionary().size(), 0u);
    }
    // Larger than any Info.plist can be (16 MiB): refused before parsing.
    writeFile(resources() / "Info.plist", std::string(16 * 1024 * 1024 + 1, ' '));
    {
        ScopedLogCapture log;
        EXPECT_EQ(bundle({"en"})->infoDictionary().size(), 0u);
        EXPECT_TRUE(log.contains("is too large"));
    }
    fs::remove(resources() / "Info.plist");
    {
        ScopedLogCapture log;
        EXPECT_EQ(bundle({"en"})->infoDictionary().size(), 0u);
        EXPECT_TRUE(log.contains("Bundle::infoDictionary can't read"));
    }
    // A FIFO nobody writes (an add-on's bundle is anybody's): refused at once.
    ASSERT_EQ(::mkfifo((resources() / "Info.plist").c_str(), 0600), 0);
    {
        ScopedLogCapture log;
        // The value starts at 1, so reading 0 proves the call finished and found nothing. The
        // lambda holds its own copy of the shared pointer rather than a reference to a local.
        auto read = std::make_shared<std::size_t>(1);
        // Opening a FIFO that has no writer could block, so the call must return within 10
        // seconds.
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [read, resources = resources().string()] {
            *read = Bundle::createWithPaths(resources, {}, {"en"})->infoDictionary().size();
        }));
        EXPECT_EQ(*read, 0u);
        EXPECT_TRUE(log.contains("Bundle::infoDictionary can't read"));
    }
    // A link to an Info.plist elsewhere (any file the link's maker chose) is not the bundle's own.
    fs::remove(resources() / "Info.plist");
    writeFile(folder_.path() / "elsewhere.plist", *Value::dictionary({{"CFBundleIdentifier", "elsewhere"}}).toXmlPropertyList());
    // A valid plist reached through a symbolic link is still refused, so the identifier stays
    // empty.
    fs::create_symlink(folder_.path() / "elsewhere.plist", resources() / "Info.plist");
    {
        ScopedLogCapture log;
        EXPECT_EQ(bundle({"en"})->bundleIdentifier(), "");
        EXPECT_TRUE(log.contains("Bundle::infoDictionary can't read " + (resources() / "Info.plist").string() + ": a symbolic link"));
    }
}

TEST(Bundle, PreferredLocalizationsFromArray)
{
    const std::vector<std::string> available = {"de", "en", "pt", "pt_BR", "zh-Hans"};
    struct Case {
        std::vector<std::string> preferences;
        std::vector<std::string> expected;
    };
    // pt_BR adds its base pt after it, and pt_PT falls back to pt. Case and the _ or - separator
    // are ignored. Unmatched or empty entries give nothing, and de_DE after de adds no duplicate.
    const Case cases[] = {
        {{"pt_BR"}, {"pt_BR", "pt"}},
        {{"pt_PT", "de"}, {"pt", "de"}},
        {{"zh_hans"}, {"zh-Hans"}},
        {{"EN"}, {"en"}},
        {{"fr", "", "_x"}, {}},
        {{"de", "de_DE"}, {"de"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bundle::preferredLocalizationsFromArray(available, c.preferences), c.expected)
            << testing::PrintToString(c.preferences);
}

TEST(Bundle, PreferredLanguagesFromTheEnvironment)
{
    {
        // LANGUAGE is a colon list whose empty entry is skipped. LC_MESSAGES adds de_DE with its
        // encoding and modifier stripped, and LANG contributes nothing here.
        ScopedEnvironment language("LANGUAGE", "pt_BR:fr::de");
        ScopedEnvironment all("LC_ALL", nullptr);
        ScopedEnvironment messages("LC_MESSAGES", "de_DE.UTF-8@euro");
        ScopedEnvironment lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string> {"pt_BR", "fr", "de", "de_DE"}));
    }
    {
        ScopedEnvironment language("LANGUAGE", nullptr);
        // With LANGUAGE unset and LC_ALL at the C locale, no language results and LANG adds
        // nothing.
        ScopedEnvironment all("LC_ALL", "C.UTF-8");
        ScopedEnvironment lang("LANG", "en_US.UTF-8");
        EXPECT_TRUE(Bundle::preferredLanguages().empty());
    }
}

TEST(Bundle, FindsTheTreeFromTheExecutable)
{
    TemporaryFolder folder;
    const fs::path prefix = folder.path() / "usr";
    fs::create_directories(prefix / "share/vistel/Resources");
    fs::create_directories(prefix / "bin");
    const fs::path build = folder.path() / "build";
    fs::create_directories(build / "stage/share/vistel/Resources");
    fs::create_directories(build / "tests");

    // An executable in bin maps to the prefix that holds share/vistel/Resources. One in a build's
    // tests or fuzz folder maps to the sibling stage folder, even though fuzz was never created.
    // Any other path, and an empty one, gives an empty root.
    EXPECT_EQ(Bundle::treeRootForExecutable((prefix / "bin/vistel").string()), prefix.string());
    EXPECT_EQ(Bundle::treeRootForExecutable((build / "stage/bin/vistel").string()), (build / "stage").string());
    EXPECT_EQ(Bundle::treeRootForExecutable((build / "tests/test_bundle").string()), (build / "stage").string());
    EXPECT_EQ(Bundle::treeRootForExecutable((build / "fuzz/fuzz_formatter").string()), (build / "stage").string());
    EXPECT_EQ(Bundle::treeRootForExecutable((folder.path() / "elsewhere/bin/tool").string()), "");
    EXPECT_EQ(Bundle::treeRootForExecutable(""), "");
}

// The test executable lives in build/tests; the main bundle finds the staged resources.
TEST(Bundle, MainBundleIsTheStagedProgram)
{
    // The variables and the override are all cleared, so main() must find the resources from the
    // test executable's own path.
    ScopedEnvironment resources("VISTEL_RESOURCES_DIR", nullptr);
    ScopedEnvironment plugIns("VISTEL_PLUGINS_DIR", nullptr);
    Bundle::setResourcePathOverride({});

    const Ref<Bundle> main = Bundle::main();
    // main() returns the same object on a second call.
    EXPECT_EQ(main, Bundle::main());
    EXPECT_TRUE(main->resourcePath().ends_with("stage/share/vistel/Resources")) << main->resourcePath();
    EXPECT_TRUE(main->builtInPlugInsPath().ends_with("stage/lib/vistel/PlugIns")) << main->builtInPlugInsPath();
    EXPECT_TRUE(main->executablePath().ends_with("/test_bundle")) << main->executablePath();
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName"), Value("Vistel"));
    EXPECT_EQ(main->bundleIdentifier(), "com.ZovSystems.Vistel");
    EXPECT_FALSE(main->objectForInfoDictionaryKey("CFBundleShortVersionString").toString().empty());
    EXPECT_FALSE(main->objectForInfoDictionaryKey("CFBundleVersion").toString().empty());
}

TEST(Bundle, OverridesReplaceTheMainBundlesFolders)
{
    TemporaryFolder folder;
    writeFile(folder.path() / "env/Info.plist", *Value::dictionary({{"CFBundleIdentifier", "env"}}).toXmlPropertyList());
    writeFile(folder.path() / "set/Info.plist", *Value::dictionary({{"CFBundleIdentifier", "set"}}).toXmlPropertyList());
    const std::string fromEnvironment = (folder.path() / "env").string();
    const std::string fromCall = (folder.path() / "set").string();

    ScopedEnvironment resources("VISTEL_RESOURCES_DIR", fromEnvironment.c_str());
    ScopedEnvironment plugIns("VISTEL_PLUGINS_DIR", "/opt/plugins");
    Bundle::setResourcePathOverride({}); // forget the main bundle made before
    const Ref<Bundle> byEnvironment = Bundle::main();
    // With no override call made, VISTEL_RESOURCES_DIR and VISTEL_PLUGINS_DIR set the folders.
    EXPECT_EQ(byEnvironment->resourcePath(), fromEnvironment);
    EXPECT_EQ(byEnvironment->bundleIdentifier(), "env");
    EXPECT_EQ(byEnvironment->builtInPlugInsPath(), "/opt/plugins");

    // An override call takes precedence over the environment variables.
    Bundle::setResourcePathOverride(fromCall);
    Bundle::setPlugInsPathOverride("/srv/plugins");
    const Ref<Bundle> byCall = Bundle::main();
    EXPECT_EQ(byCall->bundleIdentifier(), "set");
    EXPECT_EQ(byCall->builtInPlugInsPath(), "/srv/plugins");
    // A bundle already handed out keeps its folders.
    EXPECT_EQ(byEnvironment->bundleIdentifier(), "env");

    // Clearing both overrides falls back to the environment again; the ScopedEnvironment objects
    // then restore the variables.
    Bundle::setResourcePathOverride({});
    Bundle::setPlugInsPathOverride({});
    EXPECT_EQ(Bundle::main()->resourcePath(), fromEnvironment);
}

} // namespace
} // namespace vistel
