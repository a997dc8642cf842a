/*
 * Keeps a process-wide list of image representation classes. Each is a name with optional
 * callbacks that test data, make a representation and list file extensions and type identifiers.
 * Registering replaces an entry of the same name in place, keeping its position, or else appends.
 * Lookups take a snapshot copy and try the classes in list order, so the earliest class that
 * answers wins. imageWithData picks a class through imageRepClassForData, makes its representation
 * and wraps it in a MultiImage of that representation's size.
 */
#include "Imaging/ImageRepRegistry.h"

#include <algorithm>

#include <QString>

#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

Guarded<std::vector<ImageRepRegistry::ImageRepClass>>& classes()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* list = new Guarded<std::vector<ImageRepRegistry::ImageRepClass>>();
    return *list;
}

// A copy, so that callbacks (which may decode) run without the lock.
std::vector<ImageRepRegistry::ImageRepClass> snapshot() { return classes().get(); }

// Appends the items not already present, keeping first-seen order; each item costs a linear
// search.
void appendUnique(std::vector<std::string>& list, const std::vector<std::string>& items)
{
    for (const std::string& item : items)
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
}

} // namespace

void ImageRepRegistry::registerImageRepClass(ImageRepClass imageRepClass)
{
    classes().withLock([&](std::vector<ImageRepClass>& list) {
        for (ImageRepClass& existing : list) {
            // A class with the same name is replaced where it stands, so it keeps its place in
            // lookups.
            if (existing.name == imageRepClass.name) {
                existing = std::move(imageRepClass);
                return;
            }
        }
        list.push_back(std::move(imageRepClass));
    });
}

void ImageRepRegistry::unregisterImageRepClass(std::string_view name)
{
    classes().withLock(
        [&](std::vector<ImageRepClass>& list) { std::erase_if(list, [&](const ImageRepClass& c) { return c.name == name; }); });
}

std::vector<std::string> ImageRepRegistry::registeredImageRepClassNames()
{
    std::vector<std::string> names;
    for (const ImageRepClass& c : snapshot())
        names.push_back(c.name);
    return names;
}

bool ImageRepRegistry::imageRepClassForData(const Data& data, ImageRepClass* out)
{
    // Null data matches no class, and no callback is asked.
    if (!data)
        return false;
    for (ImageRepClass& c : snapshot()) {
        if (c.canInitWithData && c.canInitWithData(data)) {
            // Moves out of the local snapshot copy, not out of the registered entry.
            if (out)
                *out = std::move(c);
            return true;
        }
    }
    return false;
}

bool ImageRepRegistry::imageRepClassForFileType(std::string_view extension, ImageRepClass* out)
{
    // The extension is lowercased through QString, so non-ASCII letters fold too. A class's listed
    // types are compared as they are: "JPG" finds a class listing "jpg" but not one listing "JPG".
    const std::string wanted = QString::fromUtf8(extension.data(), qsizetype(extension.size())).toLower().toStdString();
    for (ImageRepClass& c : snapshot()) {
        if (!c.imageUnfilteredFileTypes)
            continue;
        for (const std::string& type : c.imageUnfilteredFileTypes()) {
            if (type == wanted) {
                if (out)
                    *out = std::move(c);
                return true;
            }
        }
    }
    return false;
}

bool ImageRepRegistry::imageRepClassForType(std::string_view typeIdentifier, ImageRepClass* out)
{
    for (ImageRepClass& c : snapshot()) {
        if (!c.imageUnfilteredTypes)
            continue;
        const std::vector<std::string> types = c.imageUnfilteredTypes();
        // Type identifiers are compared exactly, with no case folding.
        if (std::find(types.begin(), types.end(), typeIdentifier) != types.end()) {
            if (out)
                *out = std::move(c);
            return true;
        }
    }
    return false;
}

std::vector<std::string> ImageRepRegistry::imageUnfilteredFileTypes()
{
    std::vector<std::string> all;
    for (const ImageRepClass& c : snapshot())
        if (c.imageUnfilteredFileTypes)
            appendUnique(all, c.imageUnfilteredFileTypes());
    return all;
}

std::vector<std::string> ImageRepRegistry::imageUnfilteredTypes()
{
    std::vector<std::string> all;
    for (const ImageRepClass& c : snapshot())
        if (c.imageUnfilteredTypes)
            appendUnique(all, c.imageUnfilteredTypes());
    return all;
}

Ref<MultiImage> ImageRepRegistry::imageWithData(const Data& data)
{
    ImageRepClass c;
    // A class that accepts the data but has no maker yields null, and later classes are not tried.
    if (!imageRepClassForData(data, &c) || !c.imageRepWithData)
        return nullptr;
    Ref<ImageRep> rep = c.imageRepWithData(data);
    if (!rep)
        return nullptr;
    Ref<MultiImage> image = MultiImage::create(rep->size());
    image->addRepresentation(std::move(rep));
    return image;
}

} // namespace vistel
