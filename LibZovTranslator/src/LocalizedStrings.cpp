/*
 * Finds the first language folder that holds a regular string-table file, then reads and parses
 * that file into the table that lookups use. searchOrder turns the preferred locales and the
 * development region into an ordered list of candidates without duplicates. The constructor walks
 * that list and stops at the first file that exists. If that file cannot be read or parsed,
 * language_ and tablePath_ still name it, but the table stays empty.
 */
#include "LocalizedStrings.h"

#include <algorithm>
#include <sys/stat.h>

#include "Platform/Log.h"
#include "TranslatorFiles.h"

namespace vistel {

LocalizedStrings::LocalizedStrings(std::string resourcesDirectory, std::vector<std::string> preferredLocales,
                                   std::string developmentRegion)
{
    // Once a file exists the loop always ends. A read or parse failure leaves table_ empty, so
    // every lookup then returns null.
    for (const std::string& language : searchOrder(preferredLocales, developmentRegion)) {
        std::string path = resourcesDirectory + "/" + language + ".lproj/" + DefaultTableName + ".strings";
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        language_ = language;
        tablePath_ = path;
        // String tables are small; anything near the limit is not one.
        auto bytes = translator_files::readFile(path, 0, translator_files::MaxTableFileSize);
        if (!bytes) {
            ZovLog("LocalizedStrings::LocalizedStrings cannot read " + path);
            break;
        }
        std::string error;
        auto table = parseStringsFile(*bytes, &error);
        if (!table) {
            ZovLog("LocalizedStrings::LocalizedStrings cannot parse " + path + ": " + error);
            break;
        }
        table_ = std::move(*table);
        break;
    }
}

// Returns null for a missing key. The pointer points into table_, so it is valid only while this
// object lives.
const std::string* LocalizedStrings::localizedString(std::string_view key) const noexcept
{
    auto found = table_.find(key);
    return found == table_.end() ? nullptr : &found->second;
}

std::vector<std::string> LocalizedStrings::searchOrder(const std::vector<std::string>& preferredLocales,
                                                       const std::string& developmentRegion)
{
    std::vector<std::string> order;
    // Empty names and repeats are skipped, so each language keeps the position where it first
    // appeared.
    const auto add = [&](const std::string& language) {
        if (!language.empty() && std::find(order.begin(), order.end(), language) == order.end())
            order.push_back(language);
    };
    for (std::string locale : preferredLocales) {
        // Encoding and modifier suffixes are cut and dashes become underscores. For example,
        // "pt-BR.UTF-8@euro" becomes "pt_BR", which adds "pt_BR" and then "pt". Names that are
        // path components or contain '/' are dropped, because they would form a path outside
        // resourcesDirectory.
        locale = locale.substr(0, locale.find_first_of(".@"));
        std::replace(locale.begin(), locale.end(), '-', '_');
        if (locale == "C" || locale == "POSIX" || locale == ".." || locale == "."
            || std::find(locale.begin(), locale.end(), '/') != locale.end())
            continue;
        add(locale);
        add(locale.substr(0, locale.find('_')));
    }
    add(developmentRegion);
    return order;
}

} // namespace vistel
