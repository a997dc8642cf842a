#include "Platform/UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include "Platform/AtomicFileWriter.h"
#include "Platform/ExactPropertyList.h"
#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/RegularFile.h"

namespace vistel {

namespace {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// XDG base directories: the variable when it holds an absolute path, else the fallback.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return homeFolder() + "/" + fallbackUnderHome;
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimmedSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Leading number of a string, as the platform's defaults read numbers stored as text.
double stringAsDouble(std::string_view text)
{
    text = trimmedSpace(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::int64_t stringAsInteger(std::string_view text)
{
    text = trimmedSpace(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                   : std::numeric_limits<std::int64_t>::max();
    if (ec != std::errc())
        return 0;
    if (end != text.data() + text.size() && *end == '.') {
        // "2.5" reads as 2; "5.1e300" saturates instead of overflowing the conversion.
        const double real = stringAsDouble(text);
        if (std::isnan(real))
            return 0;
        if (real >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (real <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(real);
    }
    return value;
}

// Same type and equal: a stored integer 1 replaced by a boolean true is a change on disk
// even though the two compare equal as numbers.
bool identical(const Value& a, const Value& b)
{
    return a.type() == b.type() && a == b;
}

// The identifier the standard defaults are made for.
Guarded<std::string>& standardIdentifier()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* identifier = new Guarded<std::string>{UserDefaults::DefaultBundleIdentifier};
    return *identifier;
}
std::atomic<bool> standardCreated {false};

} // namespace

std::string configurationFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string applicationSupportFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

namespace {

// The value of a user-dirs.dirs line `XDG_<NAME>_DIR="value"` as a folder, given what follows
// the opening quote: backslash escapes undone, "$HOME" at its start standing for `home`. Empty
// without the closing quote, for anything but an absolute path, for a path with "..", and for
// the home folder itself.
std::string userDirsFolder(std::string_view quoted, const std::string& home)
{
    std::string value;
    bool closed = false;
    for (std::size_t at = 0; at < quoted.size() && !closed; ++at) {
        if (quoted[at] == '\\' && at + 1 < quoted.size())
            value += quoted[++at];
        else if (quoted[at] == '"')
            closed = true;
        else
            value += quoted[at];
    }
    if (!closed)
        return {};
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        value = home + value.substr(5);
    if (value.empty() || value[0] != '/' || value.find("..") != std::string::npos
        || stripTrailingSlashes(value) == stripTrailingSlashes(home))
        return {};
    return stripTrailingSlashes(value);
}

} // namespace

UserFolders userFolders()
{
    UserFolders folders;
    folders.home = homeFolder();
    const struct {
        std::string_view name;
        std::string_view fallback;
        std::string UserFolders::*folder;
    } named[] = {
        {"DESKTOP", "Desktop", &UserFolders::desktop}, {"DOCUMENTS", "Documents", &UserFolders::documents},
        {"DOWNLOAD", "Downloads", &UserFolders::downloads}, {"MUSIC", "Music", &UserFolders::music},
        {"PICTURES", "Pictures", &UserFolders::pictures}, {"VIDEOS", "Videos", &UserFolders::videos},
    };
    const std::string path = configurationFolder() + "/user-dirs.dirs";
    std::string text;
    if (readRegularFile(path, text, 64 * 1024, AtLink::FollowOwn) != 0 && errno != ENOENT) {
        // Said once: the folders are asked for again and again (each folder icon).
        static std::atomic<bool> told {false};
        if (!told.exchange(true))
            ZovLog("userFolders " + path + " is passed over (" + regularFileFailureText(errno) + "): the default folders are used");
    }
    std::istringstream dirs(text);
    for (std::string line; std::getline(dirs, line);) {
        std::string_view entry(line);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        for (const auto& folder : named) {
            const std::string key = "XDG_" + std::string(folder.name) + "_DIR=\"";
            if (entry.substr(0, key.size()) == key)
                folders.*folder.folder = userDirsFolder(entry.substr(key.size()), folders.home);
        }
    }
    for (const auto& folder : named)
        if ((folders.*folder.folder).empty())
            folders.*folder.folder = joinPath(folders.home, folder.fallback);
    return folders;
}

std::string preferencesPath(std::string_view bundleIdentifier)
{
    return configurationFolder() + "/Vistel/" + std::string(bundleIdentifier) + ".plist";
}

// An observer may be removed from its own callback (the lock is recursive); removal from
// another thread waits for a running call to end, so the callback's captures may go away as
// soon as removeObserver() returns.
struct UserDefaults::Observer {
    std::string key;
    ObserverCallback callback;
    RecursiveMutex callMutex;
    bool active GUARDED_BY(callMutex) = true;
};

UserDefaults& UserDefaults::standard()
{
    static UserDefaults* instance = [] {
        // Never destroyed: other objects may use the defaults while the process exits.
        // Unsaved changes are written by an exit handler instead.
        auto* defaults = standardIdentifier().withLock([](const std::string& identifier) {
            auto* made = new UserDefaults(preferencesPath(identifier));
            standardCreated = true;
            return made;
        });
        std::atexit([] { UserDefaults::standard().synchronize(); });
        return defaults;
    }();
    return *instance;
}

void UserDefaults::setStandardBundleIdentifier(std::string_view bundleIdentifier)
{
    const bool created = standardIdentifier().withLock([&](std::string& identifier) {
        identifier = std::string(bundleIdentifier);
        return standardCreated.load();
    });
    if (!created)
        return;
    standard().setPath(preferencesPath(bundleIdentifier));
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path))
{
    if (!path_.empty())
        stored_ = readFile(path_, fileDamaged_, refusedFolder_);
}

UserDefaults::~UserDefaults()
{
    try {
        synchronize();
    } catch (const std::exception& error) {
        ZovLog(std::string("UserDefaults::~UserDefaults can't save: ") + error.what());
    }
}

std::string UserDefaults::path() const
{
    SharedLocker lock(mutex_);
    return path_;
}

void UserDefaults::setPath(std::string path)
{
    synchronize();
    Locker saveLock(saveMutex_);
    bool damaged = false;
    std::optional<RefusedFolder> refused;
    Value values = path.empty() ? Value(Value::DictionaryType()) : readFile(path, damaged, refused);
    change([&](Value& stored, Value&) REQUIRES(mutex_) {
        path_ = std::move(path);
        fileDamaged_ = damaged;
        refusedFolder_ = std::move(refused);
        stored = std::move(values);
        savedGeneration_ = generation_ + 1; // what is in memory now is what the new file holds
        return true;
    });
}

std::optional<UserDefaults::RefusedFolder> UserDefaults::refusedFolder() const
{
    SharedLocker lock(mutex_);
    return refusedFolder_;
}

Value UserDefaults::readFile(const std::string& path, bool& damaged, std::optional<RefusedFolder>& refused) const
{
    damaged = false;
    refused.reset();
    // The folder rule that refuses every save refuses the read: what another user may write
    // (their folder, behind a link of theirs or the user's; a folder open to all) never sets
    // the user's preferences. A folder of the user's that others may write is made private
    // first, as a save would.
    const std::string folder = parentFolderPath(path);
    if (const FolderOwnership ownership = keepFolderPrivate(folder, MakeFolder::No);
        !ownership && ownership.verdict != FolderOwnership::Verdict::Missing) {
        ZovLog("UserDefaults::readFile doesn't read " + path + ", whose folder is refused (" + ownership.why()
               + "): nothing of the preferences is kept");
        refused = RefusedFolder {folder, ownership};
        return Value(Value::DictionaryType());
    }
    // Without blocking, so that a FIFO put in the file's place cannot hang the open, and never
    // through a link: only a regular file is read. No preferences file is anywhere near 16 MiB:
    // a larger one is damaged or hostile, and is set aside unread, as is anything that is not a
    // regular file. The property-list reader bounds the cost of what is smaller.
    constexpr std::size_t MaxPreferencesFileSize = std::size_t(16) << 20;
    std::string bytes;
    if (readRegularFile(path, bytes, MaxPreferencesFileSize, AtLink::Refuse) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return Value(Value::DictionaryType());
        damaged = error != EACCES && error != EPERM;
        const std::string reason = error == EFBIG              ? "larger than 16 MiB"
            : error == EINVAL || error == EISDIR               ? "not a regular file"
            : error == ELOOP                                   ? "a symbolic link, not a regular file"
                                                               : errnoText(error);
        ZovLog("UserDefaults::readFile can't read " + path + ": " + reason);
        return Value(Value::DictionaryType());
    }
    std::string error;
    auto values = Value::fromXmlPropertyList(bytes, &error);
    if (values && !values->isDictionary())
        error = "the property list is not a dictionary";
    if (!values || !values->isDictionary()) {
        ZovLog("UserDefaults::readFile damaged preferences " + path + ": " + error);
        damaged = true;
        return Value(Value::DictionaryType());
    }
    return std::move(*values);
}

void UserDefaults::registerDefaults(const Value& dictionary)
{
    change([&](Value&, Value& registered) {
        for (const auto& [key, value] : dictionary.asDictionary())
            registered.setPath(key, value);
        return false;
    });
}

namespace {

// Stored entries over registered ones, recursively through dictionaries on both sides.
Value merged(const Value& stored, const Value& registered)
{
    if (!stored.isDictionary() || !registered.isDictionary())
        return stored;
    Value result = registered;
    auto& entries = result.mutableDictionary();
    for (const auto& [key, value] : stored.asDictionary()) {
        auto it = entries.find(key);
        if (it == entries.end())
            entries.emplace(key, value);
        else
            it->second = merged(value, it->second);
    }
    return result;
}

std::vector<std::string> keyComponents(std::string_view path)
{
    std::vector<std::string> components;
    for (std::size_t start = 0;;) {
        const std::size_t dot = path.find('.', start);
        components.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return components;
        start = dot + 1;
    }
}

// The number a value stands for: a number, or text that is one number and nothing else.
std::optional<double> numberIn(const Value& value)
{
    if (value.isNumber())
        return value.toDouble();
    if (!value.isString())
        return std::nullopt;
    std::string_view text = trimmedSpace(value.asString());
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// `value` within [minimum, maximum]; `fallback` stands for what is no number.
void clampNumber(Value& value, double minimum, double maximum, const Value& fallback)
{
    const std::optional<double> number = numberIn(value);
    if (!number || std::isnan(*number)) {
        value = fallback;
        return;
    }
    if (*number >= minimum && *number <= maximum)
        return;
    const double end = *number < minimum ? minimum : maximum;
    const bool integral = value.isInteger() || (value.isString() && value.asString().find_first_of(".eE") == std::string::npos);
    if (integral && end == std::floor(end))
        value = Value(static_cast<long long>(end));
    else
        value = Value(end);
}

// Applies a range whose path continues with `rest` to `value`, the value found so far along it.
void clampAlong(Value& value, const std::vector<std::string>& rest, std::size_t at, double minimum, double maximum,
                const Value& fallback, bool inArray)
{
    if (at == rest.size()) {
        if (!value.isNull() || inArray)
            clampNumber(value, minimum, maximum, fallback);
        return;
    }
    if (rest[at] == "*") {
        if (value.isArray())
            for (Value& element : value.mutableArray())
                clampAlong(element, rest, at + 1, minimum, maximum, Value(minimum), true);
        return;
    }
    if (!value.isDictionary())
        return;
    auto& entries = value.mutableDictionary();
    auto entry = entries.find(rest[at]);
    if (entry == entries.end()) {
        if (!inArray || at + 1 != rest.size())
            return;
        entry = entries.emplace(rest[at], Value()).first;
    }
    clampAlong(entry->second, rest, at + 1, minimum, maximum, fallback, inArray);
}

} // namespace

void UserDefaults::registerRanges(const Value& dictionary)
{
    Locker lock(mutex_);
    for (const auto& [key, bounds] : dictionary.asDictionary()) {
        Range range {key, keyComponents(key), bounds.at(0).toDouble(), bounds.at(1).toDouble()};
        auto same = std::find_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.key == range.key; });
        if (same != ranges_.end())
            *same = std::move(range);
        else
            ranges_.push_back(std::move(range));
    }
}

Value UserDefaults::effectiveValue(const Value& stored, const Value& registered, const std::vector<Range>& ranges,
                                   std::string_view key) const
{
    const Value& found = stored.getPath(key);
    Value value = found.isNull() ? registered.getPath(key)
        : found.isDictionary()   ? merged(found, registered.getPath(key))
                                 : found;
    if (ranges.empty())
        return value;
    // The ranges at the key or inside its value.
    const std::vector<std::string> keyPath = keyComponents(key);
    for (const Range& range : ranges)
        if (range.path.size() >= keyPath.size() && std::equal(keyPath.begin(), keyPath.end(), range.path.begin())) {
            const Value& fallback = registered.getPath(range.key);
            clampAlong(value, range.path, keyPath.size(), range.minimum, range.maximum,
                       numberIn(fallback) ? fallback : Value(range.minimum), false);
        }
    return value;
}

Value UserDefaults::objectForKey(std::string_view key) const
{
    SharedLocker lock(mutex_);
    return effectiveValue(stored_, registered_, ranges_, key);
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    const Value value = objectForKey(key);
    if (value.isString()) {
        const std::string text = lowercase(trimmedSpace(value.asString()));
        return text == "yes" || text == "true" || stringAsInteger(text) != 0;
    }
    return value.toBool(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    const Value value = objectForKey(key);
    if (value.isString())
        return stringAsInteger(value.asString());
    return value.toInt64(0);
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    const Value value = objectForKey(key);
    if (value.isString())
        return stringAsDouble(value.asString());
    return value.toDouble(0);
}

std::string UserDefaults::stringForKey(std::string_view key) const
{
    return objectForKey(key).toString();
}

Value UserDefaults::arrayForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    return value.isArray() ? value : Value();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    return value.isDictionary() ? value : Value();
}

Value::Bytes UserDefaults::dataForKey(std::string_view key) const
{
    return objectForKey(key).asData();
}

void UserDefaults::setObject(Value value, std::string_view key)
{
    // Refused here rather than at the next save, where it would block every later save.
    if (!value.isNull() && !value.toXmlPropertyList()) {
        ZovLog("UserDefaults::setObject attempt to insert a non-property-list value for key " + std::string(key));
        return;
    }
    change([&](Value& stored, Value&) {
        if (value.isNull())
            return stored.removePath(key);
        if (identical(stored.getPath(key), value))
            return false;
        stored.setPath(key, std::move(value));
        return true;
    });
}

template <class Mutation>
void UserDefaults::change(Mutation&& mutate)
{
    Value oldStored, oldRegistered, newStored, newRegistered;
    std::vector<Range> ranges;
    {
        Locker lock(mutex_);
        oldStored = stored_;
        oldRegistered = registered_;
        if (mutate(stored_, registered_))
            ++generation_;
        newStored = stored_;
        newRegistered = registered_;
        ranges = ranges_;
    }
    std::vector<std::shared_ptr<Observer>> observers;
    {
        Locker lock(observersMutex_);
        observers.reserve(observers_.size());
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers) {
        const Value before = effectiveValue(oldStored, oldRegistered, ranges, observer->key);
        const Value after = effectiveValue(newStored, newRegistered, ranges, observer->key);
        if (before == after) // numbers compare by value: 128 and 128.0 are no change to a reader
            continue;
        Locker callLock(observer->callMutex);
        if (!observer->active)
            continue;
        try {
            observer->callback(observer->key, after);
        } catch (const std::exception& error) {
            ZovLog("UserDefaults::change observer of " + observer->key + " failed: " + error.what());
        }
    }
}

Value UserDefaults::storedValues() const
{
    SharedLocker lock(mutex_);
    return stored_;
}

Value UserDefaults::registeredDefaults() const
{
    SharedLocker lock(mutex_);
    return registered_;
}

bool UserDefaults::hasUnsavedChanges() const
{
    SharedLocker lock(mutex_);
    return generation_ != savedGeneration_;
}

bool UserDefaults::synchronize()
{
    Locker saveLock(saveMutex_);
    std::string path;
    Value values;
    std::uint64_t generation;
    {
        SharedLocker lock(mutex_);
        if (generation_ == savedGeneration_ || path_.empty())
            return true;
        // What was not read is never written over, even once its folder became usable.
        if (refusedFolder_) {
            ZovLog("UserDefaults::synchronize can't use folder " + refusedFolder_->path + ": " + refusedFolder_->ownership.why()
                   + "; the preferences there were not read, and are not written over");
            return false;
        }
        path = path_;
        values = stored_;
        generation = generation_;
    }
    if (!writeFile(path, values))
        return false;
    Locker lock(mutex_);
    if (path_ == path)
        savedGeneration_ = generation;
    return true;
}

bool UserDefaults::writeFile(const std::string& path, const Value& values)
{
    const auto xml = exactXmlPropertyList(values);
    if (!xml) {
        ZovLog("UserDefaults::synchronize can't write " + path + ": a value has no property-list form");
        return false;
    }
    // The preferences are nobody else's business, and nobody else may put anything in their place.
    const std::string folder = parentFolderPath(path);
    if (const FolderOwnership ownership = keepFolderPrivate(folder, MakeFolder::IfMissing); !ownership) {
        ZovLog("UserDefaults::synchronize can't use folder " + folder + ": " + ownership.why());
        return false;
    }
    bool damaged;
    {
        SharedLocker lock(mutex_);
        damaged = fileDamaged_;
    }
    if (damaged) {
        // Keep what could not be read for the user to recover, instead of overwriting it. The
        // rename is relative to the folder and the name is cut to leave room for ".damaged",
        // so that the longest paths and names are kept aside too.
        const std::string name = lastPathComponent(path);
        const std::string aside = name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - 8)) + ".damaged";
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool keptAside = folderFd >= 0 && ::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) == 0;
        const int error = keptAside ? 0 : errno;
        if (folderFd >= 0)
            ::close(folderFd);
        if (keptAside) {
            ZovLog("UserDefaults::synchronize kept the damaged preferences as " + joinPath(folder, aside));
        } else if (error != ENOENT) {
            ZovLog("UserDefaults::synchronize can't keep the damaged preferences " + path + " aside: " + errnoText(error));
            return false;
        }
        Locker lock(mutex_);
        fileDamaged_ = false;
    }

    // Private, as the folder is: preferences are nobody else's business.
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    if (const AtomicWriteResult result = writeFileAtomically(path, *xml, options); !result) {
        ZovLog("UserDefaults::synchronize " + result.cause);
        return false;
    }
    return true;
}

UserDefaults::ObserverToken UserDefaults::addObserver(std::string_view key, ObserverCallback callback)
{
    auto observer = std::make_shared<Observer>();
    observer->key = std::string(key);
    observer->callback = std::move(callback);
    Locker lock(observersMutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void UserDefaults::removeObserver(ObserverToken token)
{
    std::shared_ptr<Observer> observer;
    {
        Locker lock(observersMutex_);
        auto it = observers_.find(token);
        if (it == observers_.end())
            return;
        observer = std::move(it->second);
        observers_.erase(it);
    }
    Locker callLock(observer->callMutex);
    observer->active = false;
}

} // namespace vistel
