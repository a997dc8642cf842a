/*
 * Finds the image file that draws a named icon at a pixel size and reads it into a square QImage.
 * The search walks the configured theme, the themes it inherits and "hicolor", then
 * /usr/share/pixmaps. One process-wide State under one mutex holds the theme name, the search
 * folders, the parsed themes and three caches of answers. Each public lookup checks its cache
 * under the lock, copies what it needs, and probes the file system with the lock released. It then
 * locks again and stores the answer only if the generation counter has not moved, so a theme or
 * folder change made meanwhile never leaves stale entries. loadIcon goes through lookupIcon and
 * then loadImageFile, which reads the file whole, within a bound, through IconFileReader.
 */
#include "Common/Icons/IconTheme.h"
#include "Common/Icons/IconThemeIndex.h"
#include "Platform/FilePaths.h"
#include "Platform/RegularFile.h"
#include "Platform/ThreadSafety.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QString>

namespace vistel {
namespace {

// Used at start and whenever setThemeName is given an empty name.
constexpr const char* kDefaultTheme = "Adwaita";

struct Theme {
    std::vector<std::string> baseFolders; // every search folder holding a folder of the theme
    // Taken from the first readable index among baseFolders; candidates tries each of them under
    // every base folder.
    std::vector<ThemeDirectory> directories;
    // Names in the index's order, walked breadth first by themeChain.
    std::vector<std::string> inherits;
};

struct State {
    Mutex mutex;
    std::string themeName GUARDED_BY(mutex) = kDefaultTheme;
    std::vector<std::string> searchPaths GUARDED_BY(mutex); // empty: standard
    // Results of loadTheme by name, null ones included, so a missing theme is not probed again
    // until a change. Shared pointers keep a theme alive in a chain copied out of the lock even
    // after this map is cleared.
    std::map<std::string, std::shared_ptr<const Theme>, std::less<>> themes GUARDED_BY(mutex);
    // Answers of lookupIcon by "size:name": a folder listing asks for the same few icons for
    // every file, and each fresh lookup probes hundreds of theme folders.
    std::map<std::string, std::string, std::less<>> lookups GUARDED_BY(mutex);
    // Drawn icons by "size:name" (QImages share their pixels, so handing them out is cheap), and
    // the sizes of icons by name; kept small, since a listing uses few distinct icons.
    std::map<std::string, QImage, std::less<>> drawn GUARDED_BY(mutex);
    // Keyed by the bare name, since availableSizes takes no size.
    std::map<std::string, std::vector<int>, std::less<>> sizes GUARDED_BY(mutex);
    std::uint64_t generation GUARDED_BY(mutex) = 0; // advanced by every change of theme or folders
};

// A cache that reaches this many entries is cleared whole rather than trimmed one entry at a time.
constexpr std::size_t kCacheLimit = 512;

State& state()
{
    // Never deleted, so no destructor runs at exit and calls made late in shutdown still find it.
    static State* const shared = new State; // used from any thread for the whole process
    return *shared;
}

bool isDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder or a file counts as one.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// With neither XDG variable set this gives $HOME/.local/share/icons, $HOME/.icons,
// /usr/local/share/icons, /usr/share/icons.
std::vector<std::string> standardSearchPaths()
{
    std::vector<std::string> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        folders.push_back(std::string(dataHome) + "/icons");
    else if (home && *home)
        folders.push_back(std::string(home) + "/.local/share/icons");
    if (home && *home)
        folders.push_back(std::string(home) + "/.icons");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // Empty segments, as in "a::b" or a trailing colon, are skipped.
        if (!dir.empty())
            folders.push_back(std::string(dir) + "/icons");
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return folders;
}

std::vector<std::string> currentSearchPaths(State& s) REQUIRES(s.mutex)
{
    // The standard list is rebuilt from the environment on each call, so changed variables take
    // effect at the next theme load.
    return s.searchPaths.empty() ? standardSearchPaths() : s.searchPaths;
}

// Parses the theme's index; null when no search folder has the theme.
std::shared_ptr<const Theme> loadTheme(State& s, const std::string& name) REQUIRES(s.mutex)
{
    // A hit may be a cached null, which means the theme is known to be missing.
    if (const auto found = s.themes.find(name); found != s.themes.end())
        return found->second;
    auto theme = std::make_shared<Theme>();
    std::optional<ThemeIndex> index;
    for (const std::string& folder : currentSearchPaths(s)) {
        const std::string themeFolder = folder + "/" + name;
        if (!isDirectory(themeFolder))
            continue;
        // Every folder holding the theme is kept, so icons split between a user copy and a system
        // copy are all found.
        theme->baseFolders.push_back(themeFolder);
        // The first index that can be read: one that cannot (a FIFO, a gigabyte's hole) is
        // passed over for the next folder's.
        if (!index)
            index = readThemeIndex(themeFolder + "/index.theme");
    }
    std::shared_ptr<const Theme> result;
    if (index) {
        theme->directories = std::move(index->directories);
        theme->inherits = std::move(index->inherits);
        result = theme;
    }
    // Null is cached as well, so a theme folder without a readable index is not searched again.
    s.themes.emplace(name, result);
    return result;
}

// The theme and what it inherits, without repeats, "hicolor" last.
std::vector<std::shared_ptr<const Theme>> themeChain(State& s) REQUIRES(s.mutex)
{
    std::vector<std::shared_ptr<const Theme>> chain;
    // A queue taken from the front, which gives breadth-first order.
    std::vector<std::string> pending{s.themeName};
    std::vector<std::string> seen;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.erase(pending.begin());
        // hicolor is skipped here so that it is appended exactly once, at the end. `seen` stops
        // cycles such as A inheriting B inheriting A.
        if (name == "hicolor" || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        // A theme that fails to load adds neither itself nor what it inherits.
        if (auto theme = loadTheme(s, name)) {
            chain.push_back(theme);
            pending.insert(pending.end(), theme->inherits.begin(), theme->inherits.end());
        }
    }
    if (auto hicolor = loadTheme(s, "hicolor"))
        chain.push_back(hicolor);
    return chain;
}

bool svgReadable()
{
    // Computed once, at the first call; C++ makes this static's initialisation thread safe.
    static const bool readable = QImageReader::supportedImageFormats().contains("svg");
    return readable;
}

std::vector<std::string_view> extensions()
{
    if (svgReadable())
        return {".png", ".svg", ".xpm"};
    return {".png", ".xpm"};
}

struct Candidate {
    std::string path;
    const ThemeDirectory* directory = nullptr;
};

// The files of `name` in one theme, one for each directory that has it.
std::vector<Candidate> candidates(const Theme& theme, std::string_view name)
{
    std::vector<Candidate> found;
    // Directories are taken in index order. For each one, the first base folder with a file wins,
    // and the first extension found there. A directory therefore gives at most one candidate.
    for (const ThemeDirectory& dir : theme.directories) {
        for (const std::string& base : theme.baseFolders) {
            bool hit = false;
            for (std::string_view extension : extensions()) {
                std::string path = base + "/" + dir.subdir + "/" + std::string(name) + std::string(extension);
                if (isRegularFile(path)) {
                    found.push_back({std::move(path), &dir});
                    hit = true;
                    break;
                }
            }
            if (hit)
                break;
        }
    }
    return found;
}

std::string pixmapFallback(std::string_view name)
{
    for (std::string_view extension : extensions()) {
        // A last resort in a fixed folder, outside the search paths.
        const std::string path = "/usr/share/pixmaps/" + std::string(name) + std::string(extension);
        if (isRegularFile(path))
            return path;
    }
    return {};
}

QImage fitIntoSquare(const QImage& source, int size)
{
    if (source.isNull() || size <= 0)
        return {};
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    // For example, a 64 by 32 source in a 48 square fits as 48 by 24, drawn at (0, 12) with
    // transparent bands above and below.
    const QSize fitted = source.size().scaled(size, size, Qt::KeepAspectRatio);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect((size - fitted.width()) / 2, (size - fitted.height()) / 2, fitted.width(), fitted.height()),
                      source);
    painter.end();
    return square;
}

// The best file for `name` at `size` in the chain (see lookupIcon); empty when none.
std::string findIcon(const std::vector<std::shared_ptr<const Theme>>& chain, std::string_view name, int size)
{
    // The first theme in the chain that has any file for the name decides. Later themes are not
    // consulted, even when one has a closer size.
    for (const auto& theme : chain) {
        const std::vector<Candidate> files = candidates(*theme, name);
        if (files.empty())
            continue;
        // An exact match first (PNG before SVG within a folder); else the nearest size, a larger
        // file winning a tie so that scaling goes down.
        const Candidate* best = nullptr;
        int bestDistance = INT_MAX;
        for (const Candidate& candidate : files) {
            // matches() ignores scale, so a folder at scale 2 whose nominal size matches is not
            // taken as exact.
            if (candidate.directory->matches(size) && candidate.directory->scale == 1)
                return candidate.path;
            const int distance = candidate.directory->distance(size);
            // For example, for 40 pixels, folders of 32 and 48 are both 8 away; 48 wins the tie. A
            // distance of INT_MAX is never chosen, which leaves best null.
            if (distance < bestDistance
                || (distance == bestDistance && best && candidate.directory->size > best->directory->size)) {
                best = &candidate;
                bestDistance = distance;
            }
        }
        if (best)
            return best->path;
    }
    return pixmapFallback(name);
}

// The sizes of `name` in the first theme of the chain that has it (see availableSizes).
std::vector<int> findSizes(const std::vector<std::shared_ptr<const Theme>>& chain, std::string_view name)
{
    for (const auto& theme : chain) {
        std::vector<int> sizes;
        for (const Candidate& candidate : candidates(*theme, name)) {
            const ThemeDirectory& dir = *candidate.directory;
            // A Fixed or Threshold folder counts as size times scale (Size 16, Scale 2 gives 32).
            // A scalable one counts as the larger of Size and MaxSize, unscaled.
            sizes.push_back(dir.type == ThemeDirectory::Type::Scalable ? std::max(dir.size, dir.maxSize)
                                                                       : dir.size * dir.scale);
        }
        if (!sizes.empty()) {
            std::sort(sizes.begin(), sizes.end());
            // Duplicates from several folders of the same size collapse into one.
            sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
            return sizes;
        }
    }
    if (const std::string path = pixmapFallback(name); !path.empty()) {
        // The size the reader reports for the bounded bytes; the answer is its larger side.
        const QSize size = IconFileReader(path).reader().size();
        if (size.isValid())
            return {std::max(size.width(), size.height())};
    }
    return {};
}

} // namespace

std::string IconTheme::themeName()
{
    State& s = state();
    Locker guard(s.mutex);
    return s.themeName;
}

void IconTheme::setThemeName(std::string name)
{
    State& s = state();
    Locker guard(s.mutex);
    s.themeName = name.empty() ? std::string(kDefaultTheme) : std::move(name);
    // Every cache is cleared and the generation advanced, so lookups already in flight will not
    // store answers found under the old theme.
    s.themes.clear();
    s.lookups.clear();
    s.drawn.clear();
    s.sizes.clear();
    ++s.generation;
}

void IconTheme::setSearchPaths(std::vector<std::string> folders)
{
    State& s = state();
    Locker guard(s.mutex);
    s.searchPaths = std::move(folders);
    s.themes.clear();
    s.lookups.clear();
    s.drawn.clear();
    s.sizes.clear();
    ++s.generation;
}

std::vector<std::string> IconTheme::searchPaths()
{
    State& s = state();
    Locker guard(s.mutex);
    // When no folders were set, this reports the resolved standard list rather than an empty one.
    return currentSearchPaths(s);
}

std::string IconTheme::lookupIcon(std::string_view name, int size)
{
    // Rejected names and sizes get an empty answer without touching the caches.
    if (!isPlainFileName(name) || size <= 0)
        return {};
    State& s = state();
    // For example, "48:folder".
    const std::string key = std::to_string(size) + ":" + std::string(name);
    std::vector<std::shared_ptr<const Theme>> chain;
    std::uint64_t generation = 0;
    {
        Locker guard(s.mutex);
        if (const auto found = s.lookups.find(key); found != s.lookups.end())
            return found->second;
        // The chain is copied under the lock so that probing the file system, the slow part, runs
        // without it.
        chain = themeChain(s);
        generation = s.generation;
    }
    std::string path = findIcon(chain, name, size);
    Locker guard(s.mutex);
    // A theme change meanwhile makes this answer stale: give it, but do not keep it.
    if (generation == s.generation) {
        if (s.lookups.size() >= kCacheLimit)
            s.lookups.clear();
        // Empty answers are cached too, so a missing icon is not probed again until a change.
        s.lookups.emplace(key, path);
    }
    return path;
}

std::vector<int> IconTheme::availableSizes(std::string_view name)
{
    if (!isPlainFileName(name))
        return {};
    State& s = state();
    std::vector<std::shared_ptr<const Theme>> chain;
    std::uint64_t generation = 0;
    {
        Locker guard(s.mutex);
        if (const auto found = s.sizes.find(name); found != s.sizes.end())
            return found->second;
        chain = themeChain(s);
        generation = s.generation;
    }
    std::vector<int> sizes = findSizes(chain, name);
    Locker guard(s.mutex);
    if (generation == s.generation) {
        if (s.sizes.size() >= kCacheLimit)
            s.sizes.clear();
        // An empty list is cached as well.
        s.sizes.emplace(std::string(name), sizes);
    }
    return sizes;
}

QImage IconTheme::loadIcon(std::string_view name, int size)
{
    if (!isPlainFileName(name) || size <= 0)
        return {};
    State& s = state();
    const std::string key = std::to_string(size) + ":" + std::string(name);
    std::uint64_t generation = 0;
    {
        Locker guard(s.mutex);
        if (const auto found = s.drawn.find(key); found != s.drawn.end())
            return found->second;
        // The generation is read before the lock is released. lookupIcon takes the lock itself.
        generation = s.generation;
    }
    const std::string path = lookupIcon(name, size);
    QImage image = path.empty() ? QImage() : loadImageFile(path, size);
    Locker guard(s.mutex);
    if (generation == s.generation) {
        if (s.drawn.size() >= kCacheLimit)
            s.drawn.clear();
        // Null images are cached too, so a file that cannot be read is not read again until a
        // change.
        s.drawn.emplace(key, image);
    }
    return image;
}

QImage IconTheme::loadImageFile(const std::string& path, int size)
{
    if (path.empty() || size <= 0)
        return {};
    IconFileReader file(path);
    QImageReader& reader = file.reader();
    // Containers of several sizes (icon families, .ico): take the smallest image that covers the
    // size, else the largest.
    QImage chosen;
    int chosenSide = 0;
    // At least one image is tried even when the reader reports a count of 0.
    const int count = std::max(1, reader.imageCount());
    for (int index = 0; index < count && index < 64; ++index) {
        if (index > 0 && !reader.jumpToImage(index))
            break;
        if (reader.format() == "svg" || reader.format() == "svgz")
            reader.setScaledSize(QSize(size, size));
        QImage image = reader.read();
        if (image.isNull())
            continue;
        const int side = std::max(image.width(), image.height());
        // For 48 pixels with images of 16, 32, 256, 64: 16 is taken, then 32 (still under 48 and
        // larger), then 256 (larger while under 48), then 64 (covers 48 and is smaller than 256).
        const bool better = chosen.isNull() || (chosenSide < size && side > chosenSide)
            || (side >= size && side < chosenSide);
        if (better) {
            chosen = std::move(image);
            chosenSide = side;
        }
        if (chosenSide == size)
            break;
    }
    // When no image could be read, chosen stays null and so does the result.
    return fitIntoSquare(chosen, size);
}

namespace {

QByteArray boundedFileBytes(const std::string& path)
{
    std::string bytes;
    // Any non-zero result gives empty bytes, so the reader has nothing to read and yields null
    // images.
    if (readRegularFile(path, bytes, IconFileReader::MaximumBytes) != 0)
        return {};
    return QByteArray::fromStdString(bytes);
}

} // namespace

// The members are initialised in declaration order: the bytes, then a buffer over them, then a
// reader over the buffer with the lowercased extension as its format hint. Because the buffer
// points into this object, copying is deleted.
IconFileReader::IconFileReader(const std::string& path)
    : bytes_(boundedFileBytes(path))
    , buffer_(&bytes_)
    , reader_(&buffer_, QByteArray::fromStdString(pathExtension(path)).toLower())
{
}

} // namespace vistel
