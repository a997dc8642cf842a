/*
 * Keeps a process-wide map from names to images. Entries are set or removed explicitly, and on a
 * miss an image is loaded from a resource subfolder and stored under its name. Lookups and stores
 * take the registry's lock, while file reads happen outside it. Stored images stay until
 * setImageName is called with a null image.
 */
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/FilePaths.h"
#include "Platform/ThreadSafety.h"

#include <map>
#include <string>

#include <sys/stat.h>

namespace vistel::NSImageNamedImageExtended {
namespace {

struct Registry {
    Mutex mutex;
    // std::less<> lets lookups use a string_view without building a string.
    std::map<std::string, QImage, std::less<>> images GUARDED_BY(mutex);
};

Registry& registry()
{
    static Registry* const shared = new Registry; // lives for the process, used from any thread
    return *shared;
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Only the text is lowered, so the suffix must be passed in lower case.
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// The file that holds the image `name` in `folder` of the resources; empty when none.
std::string resourceFileFor(std::string_view name, std::string_view folder)
{
    // A name is one file name: nothing may lead out of the folder.
    if (!isPlainFileName(name))
        return {};
    const std::string base = Bundle::main()->resourcePath() + "/" + std::string(folder) + "/";
    std::string path = base + std::string(name);
    // The exact name is tried first. A missing .icns, .tiff or .tif file falls back to a PNG of
    // the same base, so "Logo.TIFF" becomes Logo.png, and other names get no second try.
    if (isRegularFile(path))
        return path;
    for (std::string_view extension : {".icns", ".tiff", ".tif"}) {
        if (endsWithIgnoringCase(name, extension)) {
            path = base + std::string(name.substr(0, name.size() - extension.size())) + ".png";
            return isRegularFile(path) ? path : std::string();
        }
    }
    return {};
}

} // namespace

void setImageName(std::string_view name, const QImage& image)
{
    Registry& shared = registry();
    Locker guard(shared.mutex);
    // A null image removes the name, and any other image replaces what was stored.
    if (image.isNull()) {
        if (const auto found = shared.images.find(name); found != shared.images.end())
            shared.images.erase(found);
    } else {
        shared.images.insert_or_assign(std::string(name), image);
    }
}

QImage imageNamed(std::string_view name, std::string_view folder)
{
    Registry& shared = registry();
    {
        Locker guard(shared.mutex);
        if (const auto found = shared.images.find(name); found != shared.images.end())
            return found->second;
    }
    const std::string path = resourceFileFor(name, folder);
    if (path.empty())
        return {};
    QImage image(QString::fromStdString(path));
    if (image.isNull())
        return {};
    // Another thread may have loaded it meanwhile: everyone answers the first one registered.
    Locker guard(shared.mutex);
    return shared.images.emplace(std::string(name), std::move(image)).first->second;
}

QImage imageNamed(std::string_view name, std::string_view folder, QSize size)
{
    const QImage image = imageNamed(name, folder);
    // Invalid or empty sizes and an exact match answer the stored image. Other sizes are scaled
    // without keeping proportions, and the scaled copy is not stored.
    if (image.isNull() || !size.isValid() || size.isEmpty() || image.size() == size)
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace vistel::NSImageNamedImageExtended
