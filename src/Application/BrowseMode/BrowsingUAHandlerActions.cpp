// The browse handler's workers that change files: paste and move (the file operations), rename
// (the text-input alert, or the disk service for a USB volume) and the export of metadata (a
// worker thread writing one property list beside each picture).

#include "Application/BrowseMode/BrowsingUAHandler.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>

#include "Application/BrowseMode/BrowserPanel.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/FileOperationLauncher.h"
#include "Common/Alert/FilteredInputFormatter.h"
#include "Common/Alert/NSAlertExtensions.h"
#include "Catalogue/DecodePool.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Platform/NSStringDevices.h"
#include "Common/Strings/NSStringExtensions.h"
#include "Common/Volumes/ZovDeviceInfo.h"
#include "Imaging/RIReperesentation.h"
#include "Operations/FileOperation.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/CharacterSet.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Log.h"
#include "Platform/RegularFile.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The path with every symbolic link resolved, or nothing when it cannot be resolved.
std::optional<std::string> resolvedPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// Whether `destination` is `source` or lies inside it.
bool isSameOrInside(const std::string& destination, const std::string& source)
{
    // Comparing normalized forms catches the same folder spelt two ways, such as with a trailing
    // slash; isPathUnder covers every deeper folder.
    return normalizedPath(destination) == normalizedPath(source) || isPathUnder(destination, source);
}

// Only string entries of the filenames property list are kept. A null pasteboard, or one without
// that list, gives an empty vector, which every caller treats as nothing to paste.
std::vector<std::string> pasteboardFileNames(Pasteboard* pasteboard)
{
    std::vector<std::string> names;
    if (!pasteboard)
        return names;
    if (std::optional<Value> list = pasteboard->propertyListForType(NSFilenamesPboardType))
        for (const Value& name : list->asArray())
            if (name.isString())
                names.push_back(name.asString());
    return names;
}

// Every character but NUL: a name with ":" or "/" is refused as a whole once typed, never
// quietly changed into another name.
CharacterSet fileNameCharacters()
{
    // The length-1 constructor is needed here because a plain "\0" literal would give an empty
    // string and so an empty set.
    return CharacterSet::characterSetWithCharactersInString(std::string("\0", 1)).invertedSet();
}

// "/a/b.plist" -> "/a/b 2.plist" for 2.
std::string numberedExportPath(const std::string& path, int number)
{
    const std::string name = lastPathComponent(path);
    // The path must end in ".plist", as exportedMetadataPath always gives. "b.plist" has 7
    // characters and the suffix has 6, so the base is "b".
    const std::string base = name.substr(0, name.size() - std::string(".plist").size());
    return joinPath(parentFolderPath(path), base + " " + std::to_string(number) + ".plist");
}

// Whether the file at `path` is an earlier export of the same picture: a property list of
// one dictionary holding exactly the keys of the new one (a regular file, never one through a
// link, and no larger than an export can be).
bool isEarlierExport(const std::string& path, const Value& exported)
{
    std::string text;
    // The file is read only when it is at most 16 MiB and is not a link. Any failure means the
    // name belongs to something else, so the caller goes on to the next numbered name.
    if (readRegularFile(path, text, 16 * 1024 * 1024, AtLink::Refuse) != 0)
        return false;
    std::optional<Value> earlier = Value::fromXmlPropertyList(text);
    // Equal sizes plus containment of every new key means the two key sets are equal. Values are
    // not compared, so an export whose metadata has changed since still counts as an earlier one.
    if (!earlier || !earlier->isDictionary() || earlier->size() != exported.size())
        return false;
    for (const auto& [key, value] : exported.asDictionary())
        if (!earlier->contains(key))
            return false;
    return true;
}

} // namespace

// --- paste and move ---------------------------------------------------------------------------------

SelectedItemsFacts::Destination BrowsingUAHandler::pasteDestination(FileSystemItemMO& folder)
{
    // The resolved path is computed once here, so a whole paste list is checked without calling
    // realpath for the folder again for each entry.
    const std::string path = folder.fullPath();
    return {path, resolvedPath(path), isOnPictureFrame(&folder)};
}

BrowsingUAHandler::PasteEntry BrowsingUAHandler::checkPasteEntry(const std::string& source,
                                                                 const SelectedItemsFacts::Destination& destination)
{
    // An empty source never exists on disk and is refused outright.
    if (source.empty())
        return PasteEntry::Refused;
    // Never into itself or one of its own folders.
    if (isSameOrInside(destination.path, source))
        return PasteEntry::Refused;
    // Refuses an entry whose copy would land on one of its own ancestors. For example, source
    // "/x/w/w" into "/x" gives "/x/w/" as the prefix, which the source starts with, so the copy
    // would replace the folder holding it.
    if (destination.path.size() < source.size()
        && source.starts_with(destination.path + "/" + lastPathComponent(source) + "/"))
        return PasteEntry::Refused;
    // The same through symbolic links: the copy would never end.
    if (destination.realPath)
        if (std::optional<std::string> realSource = resolvedPath(source);
            realSource && isSameOrInside(*destination.realPath, *realSource))
            return PasteEntry::Refused;
    bool isFolder = false;
    // Missing is kept apart from Refused so clipboard callers can let it pass for now.
    if (!FileSystemFunctions::fileExistsAtPath(source, &isFolder))
        return PasteEntry::Missing;
    // A folder is never accepted onto a picture frame; only files go there.
    return isFolder && destination.onFrame ? PasteEntry::Refused : PasteEntry::Accepted;
}

bool BrowsingUAHandler::canPastePaths(const std::vector<std::string>& paths, bool fromPasteboard, Object* location) const
{
    FileSystemItemMO* folder = asFileSystemItem(location);
    // A location that is not a file system item, or a folder that cannot be written, disables
    // paste whatever the entries are.
    if (paths.empty() || !folder || !folder->isWritable())
        return false;
    const SelectedItemsFacts::Destination destination = pasteDestination(*folder);
    for (const std::string& source : paths) {
        switch (checkPasteEntry(source, destination)) {
        case PasteEntry::Accepted:
            break;
        case PasteEntry::Missing:
            // Names on the clipboard may have gone since; they are checked again on pasting.
            if (!fromPasteboard)
                return false;
            break;
        case PasteEntry::Refused:
            return false;
        }
    }
    return true;
}

bool BrowsingUAHandler::canPasteItems(const Items* items, Object* folder, Pasteboard* pasteboard) const
{
    // Explicit items win over the pasteboard; the clipboard is consulted only when no items were
    // given.
    if (items && !items->empty())
        return canPastePaths(pathesListFromItemsList(*items), false, folder);
    return canPastePaths(pasteboardFileNames(pasteboard), true, folder);
}

bool BrowsingUAHandler::pasteItems(const Items* items, Object* location, Pasteboard* pasteboard, bool move)
{
    const bool explicitItems = items && !items->empty();
    const std::vector<std::string> paths =
        explicitItems ? pathesListFromItemsList(*items) : pasteboardFileNames(pasteboard);
    FileSystemItemMO* folder = asFileSystemItem(location);
    if (paths.empty() || !folder)
        return false;
    // Every entry must be there now, those from the clipboard too.
    if (!canPastePaths(paths, false, folder)) {
        if (explicitItems)
            return false;
        auto alert = Alert::alertWithMessageText(
            vistel::format(ZOV_TRANSLATE("The items on the Clipboard cannot be pasted to %@ folder.",
                                         "pasteItems:toFolder:pasteboard:move:"),
                           folder->displayName()),
            std::nullopt, std::nullopt, std::nullopt,
            ZOV_TRANSLATE("One or more of the items may have been deleted or are no longer available.",
                          "pasteItems:toFolder:pasteboard:move:"));
        alert->runModal();
        return false;
    }
    // Pictures copied onto a frame are converted to its resolution by the conversion engine.
    if (!move && isOnPictureFrame(folder))
        return addPicturesToFrame(paths, folder);
    FileOperationLauncher* operations = FileOperationLauncher::installed();
    if (!operations)
        return false;
    // When no writable path comes back, the paste stops and nothing is launched.
    const std::optional<std::string> destination = pathForWriteOrAlert(*folder);
    if (!destination)
        return false;
    // The selector string is the translation context shared by all six progress texts.
    const char* selector = "pasteItems:toFolder:pasteboard:move:";
    if (move)
        operations->moveObjects(paths, *destination,
                                progressTexts(ZOV_TRANSLATE("Stop Moving", selector),
                                              ZOV_TRANSLATE("Moving \"%@\"", selector),
                                              ZOV_TRANSLATE("Moving \"%@\" to \"%@\"", selector)));
    else
        operations->copyObjects(paths, *destination,
                                progressTexts(ZOV_TRANSLATE("Stop Copying", selector),
                                              ZOV_TRANSLATE("Copying \"%@\"", selector),
                                              ZOV_TRANSLATE("Copying \"%@\" to \"%@\"", selector)));
    return true;
}

Value BrowsingUAHandler::progressTexts(const std::string& stopButton, const std::string& withoutDestination,
                                       const std::string& withDestination)
{
    // The three texts are keyed for the launcher's progress display: a stop button title, and an
    // explanation without and with a destination.
    return Value::dictionary({
        {kFolderProgressKeyStopButtonText, Value(stopButton)},
        {kFolderProgressKeyExplanationWithoutDestination, Value(withoutDestination)},
        {kFolderProgressKeyExplanationWithDestination, Value(withDestination)},
    });
}

bool BrowsingUAHandler::validatePaste(const UserAction& a)
{
    return canPasteItems(a.selection, a.location, a.pasteboard);
}

bool BrowsingUAHandler::validateMove(const UserAction& a)
{
    // canPasteItems succeeding guarantees the location is a file system item, so the dereference
    // below has a folder.
    if (!canPasteItems(a.selection, a.location, a.pasteboard))
        return false;
    // Moving an entry into the folder it is in already would do nothing.
    const std::string destination = normalizedPath(asFileSystemItem(a.location)->fullPath());
    const std::vector<std::string> paths = a.selection && !a.selection->empty() ? pathesListFromItemsList(*a.selection)
                                                                                : pasteboardFileNames(a.pasteboard);
    // A single entry already in the destination disables the whole move, even if the others could
    // move.
    return std::none_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return normalizedPath(parentFolderPath(path)) == destination;
    });
}

bool BrowsingUAHandler::performPaste(const UserAction& a)
{
    // The outcome of pasteItems is not passed on; true only reports that the action was handled.
    pasteItems(a.selection, a.location, a.pasteboard, false);
    return true;
}

bool BrowsingUAHandler::performMove(const UserAction& a)
{
    pasteItems(a.selection, a.location, a.pasteboard, true);
    return true;
}

// --- rename -----------------------------------------------------------------------------------------

bool BrowsingUAHandler::canRenameItems(const Items& items) const
{
    // Renaming takes exactly one item: an empty or multiple selection disables it.
    return items.size() == 1 && isItemCanBeRenamed(items.front().get());
}

int BrowsingUAHandler::renameByteLimit(const std::string& extension)
{
    const int whole = static_cast<int>(NSStringExtensions::MaxFileNameBytes);
    // The typed part must leave room for the dot and the extension. For "jpg" the limit is the
    // whole file name limit minus 4; with no extension it is the whole limit.
    return extension.empty() ? whole : whole - 1 - static_cast<int>(extension.size());
}

bool BrowsingUAHandler::isValidNewName(const std::string& name)
{
    // The final name, extension included, is checked here; ":" and NUL are refused here rather
    // than filtered while typing.
    return isPlainFileName(name) && name.size() <= NSStringExtensions::MaxFileNameBytes
        && name.find_first_of(std::string(":\0", 2)) == std::string::npos;
}

bool BrowsingUAHandler::renameItems(const Items& items)
{
    if (items.empty())
        return false;
    FileSystemItemMO* item = asFileSystemItem(items.front().get());
    if (!item || refuseItemsLeavingTheirVolume({item->fullPath()}, kFileOperationRename))
        return false;
    const std::string displayName = item->displayName();
    // Folders are offered their whole name; files keep their extension out of the field, so
    // "beach.jpg" offers "beach" with extension "jpg".
    const bool keepsExtension = !item->isFolder();
    const std::string extension = keepsExtension ? pathExtension(displayName) : std::string();
    const std::string proposal =
        extension.empty() ? displayName : displayName.substr(0, displayName.size() - extension.size() - 1);
    // Every character but NUL may be typed, up to the byte limit left after the extension.
    FilteredInputFormatter filter(fileNameCharacters(), 0, 0);
    filter.setMaxByteLength(renameByteLimit(extension));
    const std::optional<std::string> typed =
        NSAlertExtensions::input(ZOV_TRANSLATE("Please enter a new name:", "renameItems:"), std::nullopt, proposal,
                                 ZOV_TRANSLATE("Rename", "renameItems:"), ZOV_TRANSLATE("Cancel", "renameItems:"),
                                 &filter);
    // Cancel and an empty field both end the rename without a message.
    if (!typed || typed->empty())
        return false;
    // The extension is added back, so it cannot be changed through this field.
    const std::string name = extension.empty() ? *typed : *typed + "." + extension;
    if (!isValidNewName(name)) {
        const char* selector = "renameItems:";
        Alert alert;
        alert.setMessageText(vistel::format(ZOV_TRANSLATE("The name \"%@\" cannot be used.", selector), name));
        alert.setInformativeText(
            ZOV_TRANSLATE("Try using another name, with fewer characters or no punctuation marks.", selector));
        alert.addButtonWithTitle(ZOV_TRANSLATE("OK", selector));
        alert.runModal();
        return false;
    }
    return renameItem(item, name);
}

bool BrowsingUAHandler::renameItem(Object* object, const std::string& newName)
{
    FileSystemItemMO* item = asFileSystemItem(object);
    // An unchanged name launches nothing and reports false.
    if (!item || newName == item->name())
        return false;
    if (!isValidNewName(newName)) {
        ZovLog(vistel::format("BrowsingUAHandler::renameItem refused the name \"%@\"", newName));
        return false;
    }
    // A volume is renamed through setVolumeName only when it is a writable USB volume; every other
    // volume is refused.
    if (auto* volume = dynamic_cast<FileSystemVolumeMO*>(item)) {
        if (volume->deviceType() == DeviceType::USB && volume->isWritable())
            return volume->setVolumeName(newName);
        return false;
    }
    FileOperationLauncher* operations = FileOperationLauncher::installed();
    // The checks run in order: launcher present, the item stays on its volume, and only then the
    // hide question, which may show an alert.
    if (!operations || refuseItemsLeavingTheirVolume({item->fullPath()}, kFileOperationRename)
        || !hidesItemAfterAsking(*item, newName))
        return false;
    const std::optional<std::string> path = pathForWriteOrAlert(*item);
    if (!path)
        return false;
    operations->rename(*path, newName);
    // The new path is built from the writable path's parent, so it matches the path the rename
    // operation produces.
    followRename(item, joinPath(parentFolderPath(*path), newName));
    return true;
}

bool BrowsingUAHandler::hidesItemAfterAsking(const FileSystemItemMO& item, const std::string& newName)
{
    // Only a change from a shown name to a dot name asks; names already hidden, and any name
    // without a leading dot, pass without a question.
    if (!newName.starts_with('.') || item.name().starts_with('.'))
        return true;
    // Nothing would lead back to it: the lists show no hidden item.
    const char* selector = "hidesItemAfterAsking:";
    Alert alert;
    alert.setMessageText(
        vistel::format(ZOV_TRANSLATE_CLASS("Rename \"%@\" to \"%@\" and hide it?", selector), item.displayName(), newName));
    alert.setInformativeText(item.isFolder()
                                 ? ZOV_TRANSLATE_CLASS("A name that begins with a dot hides the folder: it is no longer shown "
                                                       "here, nor in file managers unless they show hidden files.",
                                                       selector)
                                 : ZOV_TRANSLATE_CLASS("A name that begins with a dot hides the file: it is no longer shown "
                                                       "here, nor in file managers unless they show hidden files.",
                                                       selector));
    alert.addButtonWithTitle(ZOV_TRANSLATE_CLASS("Rename and Hide", selector));
    // Return, which has just confirmed the name, keeps the item shown.
    alert.setReturnButton(alert.addButtonWithTitle(ZOV_TRANSLATE_CLASS("Cancel", selector)));
    // The first button added is "Rename and Hide", so only that button confirms the rename.
    const bool hide = alert.runModal() == NSAlertFirstButtonReturn;
    ZovLog(vistel::format("BrowsingUAHandler: renaming \"%@\" to \"%@\", which hides it, was %@", item.fullPath(), newName,
                          hide ? "confirmed" : "cancelled"));
    return hide;
}

void BrowsingUAHandler::followRename(FileSystemItemMO* item, const std::string& renamedPath)
{
    // The catalogue files the renamed item under its new name once the folder watch tells of the
    // rename: it is selected again by its new path, a folder in the sidebar (and so browsed), a
    // picture in the items view.
    auto* controller = dynamic_cast<BrowsingModeController*>(ownerController());
    BrowsingSelection* selection = controller ? controller->browsingSelection() : nullptr;
    if (!selection)
        return;
    // Folder selection is checked first; a folder found there returns before the items view is
    // looked at.
    const ItemList& folders = selection->selectedFolders();
    if (std::find(folders.begin(), folders.end(), Ref<FileSystemItemMO>(item)) != folders.end()) {
        // A name that hides the folder leaves its parent browsed: nothing shows the folder now.
        if (BrowserPanel* sidebar = controller->browserPanel(); sidebar && lastPathComponent(renamedPath).starts_with('.'))
            sidebar->locateToPath(parentFolderPath(renamedPath), false, false);
        else if (sidebar)
            sidebar->selectFolderWhenListed(renamedPath);
        return;
    }
    // The item list is copied rather than referenced, unlike the folder list above.
    const ItemList shown = selection->selectedItems();
    if (std::find(shown.begin(), shown.end(), Ref<FileSystemItemMO>(item)) != shown.end())
        selection->selectPathWhenListed(renamedPath);
}

bool BrowsingUAHandler::validateRename(const UserAction& a) { return canRenameItems(a.items()); }

bool BrowsingUAHandler::performRename(const UserAction& a)
{
    renameItems(a.items());
    return true;
}

// --- export of metadata -------------------------------------------------------------------------------

std::shared_ptr<const std::atomic<bool>> BrowsingUAHandler::exportMetadata(const Items& items)
{
    std::vector<std::string> paths = pathesListFromItemsList(items);
    // Paths that would leave their volume stop the whole export before any thread work is queued.
    if (paths.empty() || refuseItemsLeavingTheirVolume(paths, kFileOperationConvert))
        return nullptr;
    // The caller can poll finished; stop is raised only by the cancel callback handed to the pool,
    // and the worker reads it between pictures.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Before every queued thumbnail: the user asked for it, and it reads headers only.
    DecodePool::shared().submit(
        finished.get(), std::numeric_limits<std::int64_t>::max(), 0,
        [paths = std::move(paths), finished, stop] {
            writeMetadataLists(paths, *stop);
            *finished = true;
        },
        [stop] { *stop = true; });
    // nullptr means nothing was queued: no paths, or a refused move off the volume.
    return finished;
}

std::string BrowsingUAHandler::exportedMetadataPath(const std::string& picture)
{
    const std::string name = lastPathComponent(picture);
    const std::string extension = pathExtension(name);
    // "/p/IMG_1.JPG" gives "/p/IMG_1.plist"; "/p/scan", with no extension, gives "/p/scan.plist".
    const std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return joinPath(parentFolderPath(picture), base + ".plist");
}

void BrowsingUAHandler::writeMetadataLists(const std::vector<std::string>& paths, const std::atomic<bool>& stop)
{
    for (const std::string& path : paths) {
        // Cancelling stops before the next picture; a list being written is finished first.
        if (stop)
            return;
        // Only regular files are read: opening a FIFO would wait for a writer for ever.
        struct stat st {};
        // The regular-file test is applied only to paths NSStringDevices reports as volume paths;
        // others go straight to reading.
        if (NSStringDevices::isVolumePath(path) && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        const RIReperesentation::Data data = RIReperesentation::dataAtPath(path);
        if (!data || data.empty())
            continue;
        // The thumbnail representation is built only to reach the picture's metadata; a picture
        // without one is skipped.
        const RIReperesentation::Made thumbnail = RIReperesentation::imageRepWithThumbnailForData(
            data, 10, RIReperesentation::ThumbnailSource::EmbeddedThumbnail, path);
        if (!thumbnail)
            continue;
        const Value image = thumbnail->imageMetadata();
        const Value page = thumbnail->pageMetadata();
        // A picture is skipped when either metadata value is not a dictionary, or when both are
        // empty.
        if (!image.isDictionary() || !page.isDictionary() || (image.size() == 0 && page.size() == 0))
            continue;
        Value merged = image;
        // Page keys overwrite image keys of the same name in the merged list.
        for (const auto& [key, value] : page.asDictionary())
            merged.set(key, value);
        const std::optional<std::string> xml = merged.toXmlPropertyList();
        if (!xml) {
            ZovLog(vistel::format("BrowsingUAHandler::writeMetadataLists %@: the metadata cannot be written as a property list",
                                  path));
            continue;
        }
        const Value::Bytes bytes(xml->begin(), xml->end());
        // An earlier export of this picture is replaced; nothing else ever is (a list of
        // another picture of the same name, any other file): the list takes the next free
        // numbered name instead.
        const std::string wanted = exportedMetadataPath(path);
        StatusCode result = status::DuplicateName;
        std::string target = wanted;
        // At most 1000 names are tried: "b.plist", then "b 1.plist" through "b 999.plist". An
        // occupied name that is not an earlier export leaves result at DuplicateName and moves on;
        // if every name is taken, the failure is logged below.
        for (int number = 0; number < 1000 && result == status::DuplicateName; ++number) {
            target = number == 0 ? wanted : numberedExportPath(wanted, number);
            struct stat existing {};
            if (::lstat(target.c_str(), &existing) == 0 && !isEarlierExport(target, merged))
                continue;
            // A link that took the name after the look above is replaced, never written through.
            SafeSaveOptions save;
            save.linkAtPath = LinkAtPath::Replace;
            // A write that itself reports DuplicateName keeps the loop going to the next number.
            result = FileSystemFunctions::writeNSDataToFile(target, &bytes, save);
        }
        if (result != status::NoError) {
            ZovLog(vistel::format("BrowsingUAHandler::writeMetadataLists %@: %@", target, statusText(result)));
            continue;
        }
        // The log records only exports that went to a numbered name instead of the wanted one.
        if (target != wanted)
            ZovLog(vistel::format("BrowsingUAHandler::writeMetadataLists %@ exists: the metadata of %@ went to %@",
                                  wanted, path, target));
        // The parent folder is reported as changed once for each list written.
        NSWorkspaceChanges::noteFileSystemChanged(parentFolderPath(target));
    }
}

// Any non-empty selection enables export; pictures without usable metadata are skipped later.
bool BrowsingUAHandler::validateExportMetadata(const UserAction& a) { return !a.items().empty(); }

bool BrowsingUAHandler::performExportMetadata(const UserAction& a)
{
    // The finished flag is not kept here, so nothing waits for the worker to end.
    exportMetadata(a.items());
    return true;
}

} // namespace vistel
