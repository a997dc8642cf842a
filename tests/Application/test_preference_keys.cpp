// Preference keys in one place: the catalogue reads its preferences with the defaults the
// program's preferences register, and no key of the defaults is spelled anywhere in src/ but in
// the two key headers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLocale>

#include "Catalogue/BackgroundThumbnails.h"
#include "Catalogue/UpdaterThreads.h"
#include "Platform/PreferenceKeys.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

// What a new file updater thread and the background thumbnails read now.
struct CatalogueReads {
    double size;
    bool embedded, large, scaling;
    bool operator==(const CatalogueReads&) const = default;
};

CatalogueReads catalogueReads()
{
    Ref<MDItemUpdaterThread> thread = MDItemUpdaterThread::create();
    return {thread->smallThumbnailSize(), thread->useEmbeddedThumbnails(), BackgroundThumbnails::isWanted(),
            thread->highQualityScaling()};
}

CatalogueReads readsOf(const Value& table)
{
    return {table[prefs::ThumbnailSize].toDouble(), table[prefs::UseEmbeddedThumbnails].toBool(),
            table[prefs::GenerateHighQualityThumbnails].toBool(), table[prefs::HighQualityScaling].toBool()};
}

TEST(PreferenceKeys, TheCatalogueReadsWhatThePreferencesRegister)
{
    const Value table = Preferences::defaultsTable(QLocale::c());
    const Value catalogue = prefs::catalogueDefaults();
    for (const auto& [key, value] : catalogue.asDictionary())
        EXPECT_EQ(table[key], value) << key;
    const CatalogueReads expected {120, true, true, true};
    EXPECT_EQ(readsOf(table), expected);

    // Registered by the catalogue alone (no preferences loaded), then by the preferences with
    // every other default: the threads read the same either way.
    UserDefaults::standard().registerDefaults(Value::dictionary(
        {{prefs::ThumbnailSize, Value(64.0)}, {prefs::UseEmbeddedThumbnails, Value(false)},
         {prefs::GenerateHighQualityThumbnails, Value(false)}, {prefs::HighQualityScaling, Value(false)}}));
    ASSERT_NE(catalogueReads(), expected); // what a registration changes is seen
    registerThumbnailStyleDefaults();
    EXPECT_EQ(catalogueReads(), expected);
    UserDefaults::standard().registerDefaults(Value::dictionary({{prefs::ThumbnailSize, Value(64.0)}}));
    UserDefaults::standard().registerDefaults(table);
    EXPECT_EQ(catalogueReads(), expected);
}

TEST(PreferenceKeys, NoKeyOfTheDefaultsIsSpelledOutsideTheKeyHeaders)
{
    const std::filesystem::path source = std::filesystem::path(VISTEL_SOURCE_DIR) / "src";
    const std::vector<std::filesystem::path> keyHeaders {source / "Platform/PreferenceKeys.h",
                                                         source / "Preferences/Preferences.h"};
    std::vector<std::string> keys;
    const Value table = Preferences::defaultsTable(QLocale::c());
    for (const auto& entry : table.asDictionary())
        keys.push_back("\"" + entry.first + "\"");
    ASSERT_GT(keys.size(), 30u);
    std::vector<std::string> spelled;
    for (const auto& file : std::filesystem::recursive_directory_iterator(source)) {
        const std::string extension = file.path().extension().string();
        if (!file.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        if (std::find(keyHeaders.begin(), keyHeaders.end(), file.path()) != keyHeaders.end())
            continue;
        std::ifstream in(file.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const std::size_t code = line.find_first_not_of(' ');
            if (code != std::string::npos && line.compare(code, 2, "//") == 0)
                continue; // a comment may name a key
            for (const std::string& key : keys)
                if (line.find(key) != std::string::npos)
                    spelled.push_back(std::filesystem::relative(file.path(), source).string() + ":" +
                                      std::to_string(number) + " " + key);
        }
    }
    EXPECT_EQ(spelled, std::vector<std::string>());
}

} // namespace
} // namespace vistel::test
