/*
 * Answers the document controller's questions about picture files: their type, the document made
 * for them, the image types of extensions and the Open command. pictureFile reads a file once and
 * keeps the result with the file's status, so typeForContentsOfFile and the document that follows
 * share one read while the file stays unchanged.
 */
#include "Application/ApplicationDocController.h"


#include "Application/RIDocument.h"
#include "Imaging/ImageRepRegistry.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/TypeIdentifiers.h"

namespace vistel {

ApplicationDocController& ApplicationDocController::shared()
{
    // Made on the first call and never deleted, so the reference stays good for the rest of the
    // process.
    static ApplicationDocController* controller = new ApplicationDocController;
    return *controller;
}

namespace {

// The same file, unchanged since `before` was taken.
bool sameFile(const struct stat& before, const struct stat& now)
{
    // Device and inode tell a file replaced under the same path; size, modification and
    // status-change times, to the nanosecond, tell one written in place.
    return before.st_dev == now.st_dev && before.st_ino == now.st_ino && before.st_size == now.st_size
        && before.st_mtim.tv_sec == now.st_mtim.tv_sec && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec
        && before.st_ctim.tv_sec == now.st_ctim.tv_sec && before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

} // namespace

std::string ApplicationDocController::typeForContentsOfFile(const std::string& path)
{
    const PictureFile file = pictureFile(path);
    // A file that cannot be read or that the codecs refuse gives an empty type.
    return file.header ? file.header->type() : std::string();
}

ApplicationDocController::PictureFile ApplicationDocController::pictureFile(const std::string& path)
{
    struct stat status {};
    // A missing path, a folder or a device gives nothing, and the kept file is let go.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        forgetPictureFile();
        return {};
    }
    if (kept_.path == path && sameFile(kept_.status, status))
        return kept_.file;
    // The old file is let go before the read, so its data is not held next to the new data, and a
    // failed read leaves nothing kept.
    forgetPictureFile();
    RIReperesentation::Data data = RIReperesentation::dataAtPath(path);
    if (!data || data.empty())
        return {};
    PictureFile file;
    file.header = RIReperesentation::imageRepWithData(data, true, path).valueOr(nullptr);
    if (!file.header)
        return {};
    file.data = std::move(data);
    // Kept by the status taken before the read: a file changed meanwhile is read again.
    kept_ = KeptPicture {path, status, file};
    return file;
}

void ApplicationDocController::forgetPictureFile() { kept_ = KeptPicture(); }

std::unique_ptr<Document> ApplicationDocController::makeDocumentForType(const std::string&)
{
    return std::make_unique<RIDocument>();
}

std::string ApplicationDocController::typeFromFileExtension(const std::string& extension)
{
    const std::string type = TypeIdentifiers::typeForExtension(extension);
    return TypeIdentifiers::conformsTo(type, "public.image") ? type : std::string();
}

std::vector<std::string> ApplicationDocController::fileExtensionsFromType(const std::string& type)
{
    return TypeIdentifiers::extensions(type);
}

std::string ApplicationDocController::displayNameForType(const std::string& type)
{
    const std::string description = TypeIdentifiers::description(type);
    return description.empty() ? type : description;
}

std::vector<std::string> ApplicationDocController::openPanelExtensions()
{
    RIReperesentation::initialize();
    return ImageRepRegistry::imageUnfilteredFileTypes();
}

void ApplicationDocController::openDocument()
{
    for (const std::string& path : runModalOpenPanel(openPanelExtensions())) {
        // Each chosen file opens by itself: an error is shown, and the next file is still opened.
        ErrorRecord error;
        if (!openDocumentWithContentsOfFile(path, true, &error))
            presentError(error);
    }
}

} // namespace vistel
