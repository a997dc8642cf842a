/*
 * Finds and describes the program's bundle: its resource and plug-in folders, its Info.plist
 * dictionary and its .lproj localizations. Bundle::main takes each folder from an override, then
 * an environment variable, then a tree found by climbing up from the running executable, and
 * caches the one Bundle it builds under a lock until an override changes. The constructor reads
 * Info.plist and lists the localizations, then ranks them by the user's languages with the
 * development region appended. pathForResource searches the unlocalized folder first, then those
 * ranked localizations, then Base.
 */
#include "Platform/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <optional>

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/RegularFile.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

constexpr std::string_view ResourcesSubpath = "share/vistel/Resources";
constexpr std::string_view PlugInsSubpath = "lib/vistel/PlugIns";
constexpr std::string_view LocalizationExtension = ".lproj";
constexpr std::string_view BaseLocalization = "Base";
// Info.plist is small; anything far larger is not ours and is not read.
constexpr std::size_t MaxInfoPlistSize = 16 * 1024 * 1024;
// How many folders above the executable's folder the lookup climbs: enough for build/tests,
// build/stage/bin and <prefix>/bin, not so many that an unrelated tree is found.
constexpr int MaxLevelsUp = 4;

// stat follows symbolic links, so a link to a folder counts as a folder; an empty path never does.
bool isDirectory(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string currentExecutable()
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the string is built from the returned length; an
    // unreadable link gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string Bundle::treeRootForExecutable(const std::string& executable)
{
    std::string folder = parentFolderPath(executable);
    // Level 0 is the executable's own folder, so at most five folders are checked, and climbing
    // stops early at "." (a relative path used up) or at "/". In each folder its own Resources
    // wins over its "stage" subfolder. Example: for build/tests/t, build/tests has neither, then
    // build has build/stage/share/vistel/Resources, which gives build/stage.
    for (int level = 0; level <= MaxLevelsUp && folder != "."; ++level) {
        if (isDirectory(joinPath(folder, ResourcesSubpath)))
            return folder;
        const std::string stage = joinPath(folder, "stage");
        if (isDirectory(joinPath(stage, ResourcesSubpath)))
            return stage;
        if (folder == "/")
            break;
        folder = parentFolderPath(folder);
    }
    return {};
}

namespace {

Value readInfoDictionary(const std::string& resourcePath)
{
    const std::string path = joinPath(resourcePath, "Info.plist");
    // Without blocking (an add-on's bundle is anybody's), up to the limit, and never through a
    // link: a bundle's own file, not one it points to elsewhere.
    std::string text;
    // Any read failure, a missing file included, yields an empty dictionary, so a bundle without
    // Info.plist still works on its defaults.
    if (readRegularFile(path, text, MaxInfoPlistSize, AtLink::Refuse) != 0) {
        if (errno == EFBIG)
            ZovLog("Bundle::infoDictionary " + path + " is too large");
        else
            ZovLog("Bundle::infoDictionary can't read " + path + ": " + regularFileFailureText(errno));
        return Value::dictionary();
    }
    std::string error;
    std::optional<Value> value = Value::fromXmlPropertyList(text, &error);
    // A property list whose root is not a dictionary is treated like an unreadable one.
    if (!value || !value->isDictionary()) {
        ZovLog("Bundle::infoDictionary can't parse " + path + (error.empty() ? "" : ": " + error));
        return Value::dictionary();
    }
    return *value;
}

std::vector<std::string> readLocalizations(const std::string& resourcePath)
{
    std::vector<std::string> names;
    DIR* folder = resourcePath.empty() ? nullptr : ::opendir(resourcePath.c_str());
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        // The size check rejects a bare ".lproj" that has no language name.
        if (name.size() <= LocalizationExtension.size() || !name.ends_with(LocalizationExtension))
            continue;
        const std::string language(name.substr(0, name.size() - LocalizationExtension.size()));
        // Base is left out because pathForResource always searches it last; plain files named like
        // a localization are skipped.
        if (language != BaseLocalization && isDirectory(joinPath(resourcePath, name)))
            names.push_back(language);
    }
    ::closedir(folder);
    // Sorting keeps the order independent of readdir, which matters because
    // preferredLocalizationsFromArray takes the first match: of "de_DE" and "de-de", which
    // normalise alike, "de-de" wins.
    std::sort(names.begin(), names.end());
    return names;
}

// "de-de" and "de_DE" name the same localization.
std::string normalised(std::string_view name)
{
    std::string key(name);
    for (char& c : key) {
        if (c == '-')
            c = '_';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// "de_DE.UTF-8@euro" → "de_DE"; the C and POSIX locales → empty.
std::string_view languageOfLocale(std::string_view locale)
{
    // With no '.' or '@', find_first_of gives npos and substr keeps the whole string; "C.UTF-8"
    // becomes "C" and so empty.
    const std::string_view language = locale.substr(0, locale.find_first_of(".@"));
    if (language == "C" || language == "POSIX")
        return {};
    return language;
}

// Shared by main and the two override setters. main holds the cached bundle, which is cleared
// whenever an override changes.
struct Overrides {
    Mutex lock;
    std::string resourcePath GUARDED_BY(lock);
    std::string plugInsPath GUARDED_BY(lock);
    Ref<Bundle> main GUARDED_BY(lock);
};

Overrides& overrides()
{
    static Overrides* state = new Overrides; // never destroyed: main() may be called at exit
    return *state;
}

} // namespace

Bundle::Bundle(std::string executablePath, std::string resourcePath, std::string plugInsPath,
               std::vector<std::string> preferredLanguages)
    : executablePath_(std::move(executablePath))
    , resourcePath_(std::move(resourcePath))
    , plugInsPath_(std::move(plugInsPath))
    , infoDictionary_(readInfoDictionary(resourcePath_))
    , localizations_(readLocalizations(resourcePath_))
{
    // An empty list means the caller has no preference, so the environment's languages are used.
    if (preferredLanguages.empty())
        preferredLanguages = Bundle::preferredLanguages();
    preferredLocalizations_ = preferredLocalizationsFromArray(localizations_, preferredLanguages);
    // The development region, with "en" passed as the fallback, goes after the user's choices
    // unless already chosen. Example: localizations {de, en, fr} and preference de_AT: "de_at"
    // matches nothing, its prefix "de" picks de, then en is appended, giving {de, en}.
    const std::string development = infoDictionary_.get("CFBundleDevelopmentRegion").toString("en");
    for (const std::string& localization : preferredLocalizationsFromArray(localizations_, {development}))
        if (std::find(preferredLocalizations_.begin(), preferredLocalizations_.end(), localization) ==
            preferredLocalizations_.end())
            preferredLocalizations_.push_back(localization);
}

Ref<Bundle> Bundle::main()
{
    Overrides& state = overrides();
    // The lock is held through lookup and construction, so concurrent first callers share one
    // bundle instead of each building their own.
    Locker guard(state.lock);
    if (state.main)
        return state.main;

    const std::string executable = currentExecutable();
    const std::string root = treeRootForExecutable(executable);
    // Each folder is decided on its own: a setter's override, then VISTEL_RESOURCES_DIR or
    // VISTEL_PLUGINS_DIR, then the tree.
    std::string resources = state.resourcePath;
    if (resources.empty())
        resources = environment("VISTEL_RESOURCES_DIR");
    std::string plugIns = state.plugInsPath;
    if (plugIns.empty())
        plugIns = environment("VISTEL_PLUGINS_DIR");

    // The message is logged only when some folder must come from the tree and no tree was found.
    if (root.empty() && (resources.empty() || plugIns.empty()))
        ZovLog("Bundle::main can't find the program's folders near " + executable);
    // Without a tree, the folders are where an install beside the executable would put them,
    // so that what is missing shows in paths and logs.
    const std::string base = root.empty() ? parentFolderPath(parentFolderPath(executable)) : root;
    // Example: /opt/vistel/bin/vistel with no tree gives base /opt/vistel and resources
    // /opt/vistel/share/vistel/Resources.
    if (resources.empty())
        resources = joinPath(base, ResourcesSubpath);
    if (plugIns.empty())
        plugIns = joinPath(base, PlugInsSubpath);

    state.main = Ref<Bundle>::adopt(new Bundle(executable, std::move(resources), std::move(plugIns), {}));
    return state.main;
}

std::string Bundle::privateFrameworksPath() const
{
    if (plugInsPath_.empty())
        return {};
    // Trailing slashes are stripped first, so the parent is taken of the PlugIns folder itself:
    // /usr/lib/vistel/PlugIns/ gives /usr/lib/vistel/Frameworks.
    return joinPath(parentFolderPath(stripTrailingSlashes(plugInsPath_)), "Frameworks");
}

Ref<Bundle> Bundle::createWithPaths(std::string resourcePath, std::string plugInsPath,
                                    std::vector<std::string> preferredLanguages)
{
    // A bundle made here has no executable path, and the cache and the overrides do not affect it.
    return Ref<Bundle>::adopt(
        new Bundle({}, std::move(resourcePath), std::move(plugInsPath), std::move(preferredLanguages)));
}

void Bundle::setResourcePathOverride(std::string path)
{
    Overrides& state = overrides();
    Locker guard(state.lock);
    state.resourcePath = std::move(path);
    // Dropping the cached bundle makes the next main() rebuild with the new path; an empty path
    // returns to the environment and tree lookup.
    state.main = nullptr;
}

void Bundle::setPlugInsPathOverride(std::string path)
{
    Overrides& state = overrides();
    Locker guard(state.lock);
    state.plugInsPath = std::move(path);
    state.main = nullptr;
}

std::vector<std::string> Bundle::preferredLanguages()
{
    std::vector<std::string> languages;
    auto add = [&](std::string_view locale) {
        const std::string_view language = languageOfLocale(locale);
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.emplace_back(language);
    };
    const std::string list = environment("LANGUAGE");
    std::size_t start = 0;
    // The `<=` bound lets the entry after the last colon be read, with colon clamped to the size
    // when no colon remains, and empty entries are skipped. Example: LANGUAGE "de:fr::de" and LANG
    // "en_US.UTF-8" give {de, fr, en_US}.
    while (start <= list.size()) {
        const std::size_t colon = std::min(list.find(':', start), list.size());
        if (colon > start)
            add(std::string_view(list).substr(start, colon - start));
        start = colon + 1;
    }
    // Only the first of these variables that is set counts; a C or POSIX value adds nothing but
    // still ends the search.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string locale = environment(name);
        if (!locale.empty()) {
            add(locale);
            break;
        }
    }
    return languages;
}

std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& localizations,
                                                                 const std::vector<std::string>& preferences)
{
    std::vector<std::string> chosen;
    // Compares normalised forms, takes the first localization in array order that matches, and
    // adds each one at most once.
    auto choose = [&](const std::string& key) {
        for (const std::string& localization : localizations) {
            if (normalised(localization) == key) {
                if (std::find(chosen.begin(), chosen.end(), localization) == chosen.end())
                    chosen.push_back(localization);
                return;
            }
        }
    };
    for (const std::string& preference : preferences) {
        const std::string key = normalised(preference);
        if (key.empty())
            continue;
        choose(key);
        // After the full key, the part before its first '_' is tried, so "pt-BR" picks pt_BR if
        // present and then pt; a key starting with '_' gets no such fallback.
        const std::size_t underscore = key.find('_');
        if (underscore != std::string::npos && underscore > 0)
            choose(key.substr(0, underscore));
    }
    return chosen;
}

const Value& Bundle::objectForInfoDictionaryKey(std::string_view key) const noexcept
{
    return infoDictionary_.get(key);
}

std::string Bundle::bundleIdentifier() const
{
    return infoDictionary_.get("CFBundleIdentifier").toString();
}

std::string Bundle::pathForResource(std::string_view name, std::string_view type, std::string_view subfolder) const
{
    if (name.empty() || resourcePath_.empty())
        return {};
    // A type of ".png" or "png" gives the same file name; an empty type gives the bare name.
    if (type.starts_with('.'))
        type.remove_prefix(1);
    std::string fileName(name);
    if (!type.empty()) {
        fileName += '.';
        fileName += type;
    }

    auto lookIn = [&](const std::string& folder) -> std::string {
        const std::string path = joinPath(subfolder.empty() ? folder : joinPath(folder, subfolder), fileName);
        // exists uses stat, so a dangling link does not count as found but a folder with that name
        // does.
        return exists(path) ? path : std::string();
    };

    // An unlocalized file beats any localized one; after the ranked .lproj folders, Base.lproj's
    // result, found or empty, is returned.
    if (std::string path = lookIn(resourcePath_); !path.empty())
        return path;
    for (const std::string& localization : preferredLocalizations_) {
        if (std::string path = lookIn(joinPath(resourcePath_, localization + std::string(LocalizationExtension)));
            !path.empty())
            return path;
    }
    return lookIn(joinPath(resourcePath_, std::string(BaseLocalization) + std::string(LocalizationExtension)));
}

} // namespace vistel
