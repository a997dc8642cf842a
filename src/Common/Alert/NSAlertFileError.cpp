/*
 * Turns a failed file operation's status, operation kind and paths into translated alert texts,
 * then shows them in a modal alert. fileErrorTexts takes one branch by status. For the device-loss
 * codes it first runs a volume check, which may rewrite the status to -36 so that no later branch
 * replaces its message. Volumes come from a VolumeLookup: the one installed through
 * setVolumeLookup, or else a mount-table lookup that picks the longest mount point holding the
 * path. When showFileError is called off the main thread, it moves there and waits before it
 * builds the texts and runs the alert.
 */
#include "Common/Alert/NSAlertFileError.h"

#include <sys/statvfs.h>

#include <string_view>

#include "Common/FileSystem/MountTable.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/RunLoop.h"
#include "Platform/StatusCodes.h"
#include "Platform/ThreadSafety.h"
#include "ZovTranslatorManager.h"

namespace vistel::NSAlertFileError {

namespace {

// The method name that every text here is translated under, together with alertZovClass().
constexpr const char* Selector = "showFileError:operationType:source:destination:";

// Every alert text passes through here before it is filled, keyed by alertZovClass() and Selector.
std::string translated(const char* english)
{
    return ZOV_TRANSLATE_AS(alertZovClass(), english, Selector);
}

// Holds the lookup that setVolumeLookup installs; while it is empty, volumeLookup() falls back to
// the mount table.
Guarded<VolumeLookup> installedLookup;

// The texts of step 1, when the volume check applies.
struct VolumeCheck {
    std::string message;
    std::string informative;
    // Set when either path's volume is unknown or unavailable; fileErrorTexts then forces the
    // status to -36.
    bool volumeMissing = false;
};

// Checks the destination first and the source only when the destination's volume is present, so at
// most one missing volume is reported.
VolumeCheck checkVolumes(const std::string& source, const std::string& destination, const VolumeLookup& volumes)
{
    VolumeCheck check;
    // Names the volume when the lookup knew it but found it unavailable; otherwise names the path,
    // since no volume name is known.
    auto missingText = [&](const std::optional<Volume>& volume, const char* named, const char* forPath,
                           const std::string& path) {
        if (volume)
            return vistel::format(translated(named), volume->displayName);
        return vistel::format(translated(forPath), path);
    };
    // An empty lookup yields no volume, so the destination is reported missing by its path. The
    // source lookup below runs only after a value came back, which means volumes is callable
    // there.
    const std::optional<Volume> destinationVolume = volumes ? volumes(destination) : std::nullopt;
    if (!destinationVolume || !destinationVolume->available) {
        check.message = missingText(destinationVolume, "Destination volume \"%@\" no longer available.",
                                    "Destination volume no longer available for path \"%@\".", destination);
        check.volumeMissing = true;
    } else {
        const std::optional<Volume> sourceVolume = volumes(source);
        if (!sourceVolume || !sourceVolume->available) {
            check.message = missingText(sourceVolume, "Source volume \"%@\" no longer available.",
                                        "Source volume no longer available for path \"%@\".", source);
            check.volumeMissing = true;
        }
    }
    // When both volumes are available, the message becomes "Unexpected I/O error." with an empty
    // informative text, and a later branch of fileErrorTexts may still replace it.
    if (check.volumeMissing)
        check.informative = translated("Try to mount the device and repeat again or use another device.");
    else
        check.message = translated("Unexpected I/O error.");
    return check;
}

bool isOneOf(int status, std::initializer_list<int> codes)
{
    for (int code : codes)
        if (status == code)
            return true;
    return false;
}

} // namespace

const ZovClass& alertZovClass()
{
    // A function-local static, built once on first use and shared by every translation.
    static const ZovClass descriptor("NSAlert", &ZovClass::nsObject());
    return descriptor;
}

VolumeLookup setVolumeLookup(VolumeLookup lookup)
{
    // Answers the previous lookup so that a caller can restore it.
    return installedLookup.exchange(std::move(lookup));
}

VolumeLookup volumeLookup()
{
    // A lookup that is installed but empty also falls back to the mount table.
    if (VolumeLookup installed = installedLookup.get())
        return installed;
    return mountedVolumeForPath;
}

std::optional<Volume> mountedVolumeForPath(const std::string& path)
{
    std::string best;
    bool found = false;
    // The longest mount point that holds the path wins, so a volume mounted below "/" beats the
    // root. Each entry's mount point is moved out because the table is not used again.
    for (MountTableEntry& entry : readMountTable()) {
        // Paths that are not file-system paths (camera paths, "") belong to the root volume.
        const bool holds = path.starts_with('/') ? isPathUnder(path, entry.mountPoint) : entry.mountPoint == "/";
        // Only a strictly longer mount point replaces the best one, so among equal lengths the
        // first entry read stays.
        if (holds && (!found || entry.mountPoint.size() > best.size())) {
            best = std::move(entry.mountPoint);
            found = true;
        }
    }
    // No entry held the path, so the caller sees no volume and reports the path instead.
    if (!found)
        return std::nullopt;
    struct statvfs info;
    // The volume counts as available when statvfs on its mount point succeeds, and its name is the
    // last component of that mount point.
    return Volume {lastPathComponent(best), ::statvfs(best.c_str(), &info) == 0};
}

Texts fileErrorTexts(int status, int operationType, const std::string& source, const std::string& destination,
                     const VolumeLookup& volumes)
{
    // Stays empty when no branch sets it, and the generic text is used then.
    std::optional<std::string> message;
    std::string informative;

    // -5000 is also in the access-privileges list below, so when no volume is missing that branch
    // replaces the check's I/O message.
    if (isOneOf(status, {-36, -5000, -43, -35})) {
        VolumeCheck check = checkVolumes(source, destination, volumes);
        message = std::move(check.message);
        informative = std::move(check.informative);
        // Forcing -36 makes every later branch skip, so the volume's message and informative text
        // survive.
        if (check.volumeMissing)
            status = -36;
    }

    // Computed once and shared by the disk-space, privileges and locked texts.
    const std::string destinationFolder = parentFolderPath(destination);
    // Only copy, create, move and convert have a disk-space text. Any other operation type leaves
    // message empty, so the generic text is shown.
    if (isOneOf(status, {28, -34, -1429, 640})) {
        const char* text = nullptr;
        switch (operationType) {
        case 0: text = "There is not enough disk space in \"%@\" to copy \"%@\"."; break;
        case 3: text = "There is not enough disk space in \"%@\" to create \"%@\"."; break;
        case 4: text = "There is not enough disk space in \"%@\" to move \"%@\"."; break;
        case 5: text = "There is not enough disk space in \"%@\" to convert \"%@\"."; break;
        default: break;
        }
        // The first placeholder takes the name of the destination's folder, the second the name of
        // the source.
        message = text ? std::optional(vistel::format(translated(text), lastPathComponent(destinationFolder),
                                                      lastPathComponent(source)))
                       : std::nullopt;
        informative.clear();
    } else if (isOneOf(status, {-48, 17, -1027, 514})) {
        message = vistel::format(translated("The name \"%@\" is already taken."), lastPathComponent(destination));
        informative = translated("Please choose a different name.");
    } else if (isOneOf(status, {-5000, -54, 513})) {
        switch (operationType) {
        case 0:
            message = vistel::format(
                translated("The item \"%@\" could not be copied because you do not have sufficient access privileges."),
                source);
            break;
        case 1:
            message = vistel::format(
                translated("The item \"%@\" could not be deleted because you do not have sufficient access privileges."),
                source);
            break;
        case 3:
            message = vistel::format(
                translated("The item \"%@\" could not be created because you do not have sufficient access privileges."),
                source);
            break;
        case 4:
            message = vistel::format(translated("The item \"%@\" could not be moved into \"%@\" because you do not "
                                                "have sufficient access privileges."),
                                     source, destinationFolder);
            break;
        case 6:
            message = vistel::format(
                translated("You do not have sufficient access privileges to rename the item \"%@\"."), source);
            break;
        default:
            message = translated(
                "The operation could not be completed because you do not have enough access privileges.");
            break;
        }
        informative =
            translated("To view or change access privileges, open the item's properties in your file manager.");
    } else if (status == -45) {
        switch (operationType) {
        case 0:
            message = vistel::format(translated("The item \"%@\" could not be copied because item \"%@\" is locked."),
                                     source, destination);
            break;
        case 1:
            message = vistel::format(translated("The item \"%@\" could not be deleted because it is locked."), source);
            break;
        case 3:
            message = vistel::format(
                translated("The item \"%@\" could not be created because folder \"%@\" is locked."), source,
                destinationFolder);
            break;
        case 4:
            message = vistel::format(
                translated("The item \"%@\" could not be moved into \"%@\" because the folder is locked."), source,
                destinationFolder);
            break;
        case 6:
            message = vistel::format(translated("The item \"%@\" could not be renamed because it is locked."), source);
            break;
        default:
            message = translated("The operation could not be completed because an item is locked.");
            break;
        }
        informative.clear();
    } else if (status == status::LinkLeavesVolume) {
        // What leads off is looked for on the way to the destination first, then to the source.
        std::optional<VolumeExit> exit = wayOffItsVolume(destination);
        if (!exit)
            exit = wayOffItsVolume(source);
        // The volume left is named, never a file system mounted inside it.
        const std::string& path = !destination.empty() ? destination : source;
        // Without an exit, the volume left is found from the destination, or from the source when
        // the destination is empty.
        const std::string left = exit ? exit->volume : confiningVolumeOf(path);
        // An empty left makes the path itself be looked up, and an empty lookup leaves the name to
        // the last component of left.
        const std::optional<Volume> volume = volumes ? volumes(!left.empty() ? left : path) : std::nullopt;
        const std::string volumeName = volume ? volume->displayName : lastPathComponent(left);
        // A non-empty mountedAt means the way off is a mount on the volume rather than a link, and
        // that case gets its own texts.
        if (exit && !exit->mountedAt.empty()) {
            message = vistel::format(translated("Another file system is mounted at \"%@\" on the volume \"%@\"."),
                                     lastPathComponent(exit->mountedAt), volumeName);
            informative = translated("Only what is on a removable volume itself is changed through it, never a file "
                                     "system mounted in one of its folders.");
        } else {
            // Without an exit no link part is known, so only the volume is named.
            message = !exit
                ? vistel::format(translated("A link on the volume \"%@\" leads to a place outside it."), volumeName)
                : vistel::format(translated("\"%@\" is a link to a place outside the volume \"%@\"."),
                                 lastPathComponent(exit->part), volumeName);
            informative = translated("Links on a removable volume are followed only while they stay on it, so that "
                                     "nothing outside it is changed.");
        }
    } else if (status == status::FolderIsLink) {
        // The destination names the link.
        message = vistel::format(translated("The folder \"%@\" is a link to a place outside the destination."),
                                 lastPathComponent(destination));
        informative = translated("Nothing is written through a link. Remove the link or choose another destination folder.");
    } else if (status == status::DestinationMoved) {
        // The destination names the folder chosen.
        message = vistel::format(translated("The folder \"%@\" is no longer where it was chosen."),
                                 lastPathComponent(destination));
        informative = translated("It was moved, renamed or replaced meanwhile, and nothing is written in its place. "
                                 "Choose the folder again.");
    } else if (status == status::TrashUnusable) {
        // The volume name is empty when there is no lookup or it knows no volume for the source.
        const std::optional<Volume> volume = volumes ? volumes(source) : std::nullopt;
        message = vistel::format(
            translated("The item \"%@\" could not be moved to the Trash because the Trash of the volume \"%@\" cannot be used."),
            lastPathComponent(source), volume ? volume->displayName : std::string());
        informative = translated("The volume's Trash folder is a link or belongs to someone else. Use Delete Permanently "
                                 "to delete the item.");
    } else if (status == -1426 && operationType == 5) {
        // A conversion asked to write a picture in a format there is no encoder for.
        message = vistel::format(translated("The item \"%@\" could not be changed because its format cannot be rewritten."),
                                 lastPathComponent(source));
        informative.clear();
    } else if (status == -8960 && operationType == 5) {
        // A picture turned where it is that cannot be read whole: left as it was.
        message = vistel::format(translated("The item \"%@\" could not be changed because its picture is damaged."),
                                 lastPathComponent(source));
        informative = translated("The file was left as it was.");
    }

    // Reached for statuses no branch handles, and for listed statuses whose operation type has no
    // text, such as status 28 with operation type 1.
    if (!message)
        return {translated("Operation could not be completed."), std::string()};
    return {std::move(*message), std::move(informative)};
}

int showFileError(int status, int operationType, const std::string& source, const std::string& destination)
{
    // Uses the installed lookup, or the mount table when none is installed.
    return showFileError(status, operationType, source, destination, volumeLookup());
}

VolumeLookup goneDestinationLookup(std::string volumeName, std::string destination)
{
    // The current lookup is copied in at creation, so a later setVolumeLookup does not change what
    // this one answers for other paths.
    return [name = std::move(volumeName), gone = std::move(destination),
            others = volumeLookup()](const std::string& path) -> std::optional<Volume> {
        // Only an exact string match with the destination is reported gone; any other spelling
        // goes to the copied lookup.
        if (path == gone)
            return Volume {name, false};
        return others ? others(path) : std::nullopt;
    };
}

int showFileError(int status, int operationType, const std::string& source, const std::string& destination,
                  const VolumeLookup& volumes)
{
    // The alert belongs to the main thread: a call from elsewhere is carried there and waited for.
    if (!RunLoop::isMainThread()) {
        // result keeps NSAlertErrorReturn unless the call on the main thread sets it.
        int result = NSAlertErrorReturn;
        // Passing true waits for the main thread, and the by-reference capture of result and the
        // arguments depends on that wait.
        ThreadMessages::performSelectorOnMainThread(
            [&] { result = showFileError(status, operationType, source, destination, volumes); }, true);
        return result;
    }
    const Texts texts = fileErrorTexts(status, operationType, source, destination, volumes);
    std::unique_ptr<Alert> alert =
        Alert::alertWithMessageText(texts.messageText, translated("OK"), std::nullopt, std::nullopt, texts.informativeText);
    // Blocks until the user closes the alert, then answers the alert's result.
    return alert->runModal();
}

} // namespace vistel::NSAlertFileError
