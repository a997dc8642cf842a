#pragma once
// Items that writers make under hidden names in a target's folder (the atomic writer's
// temporary files, the file operations' partial copies) and the sweep of those that a killed
// writer left behind.
//
// A writer holds an exclusive flock on its item (a file, or the top folder of a tree) for as
// long as it works on it, and makes the item and takes that lock while it holds the folder
// itself shared (ItemMaking). A sweep holds the folder exclusively while it looks: every item
// of ours is then either held by a live writer or abandoned, whatever its age, and an abandoned
// one goes at once. Only where the folder cannot be locked (a file system without locks, a
// folder held by someone else for long) does the age decide as well: an item left untouched
// for kAbandonedAfterSeconds and held by nobody.
//
// The record of item folders: once a record file is named (recordItemFoldersIn; the catalogue
// names one beside its file), every folder a writer of the process makes an item in is written
// to it before the item exists, by the path of the folder it opened (the kernel's, with no
// link in it: a folder written through a link, a home reached through one, is named as it is).
// The start-up sweep sweeps what the record names, and only that, so that what a killed writer
// left is found wherever it was written, and then keeps only this run's folders in it.
//
// Safe on any thread.

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FolderListing.h"
#include "Platform/RegularFile.h"

namespace vistel {

inline constexpr std::time_t kAbandonedAfterSeconds = 60;

// Held by a writer while it makes an item in the folder open as `folder` and takes the item's
// lock (holdWhileWritten): the folder is named in the record of item folders first, then held
// shared, which a sweep of the folder waits for.
class ItemMaking {
public:
    explicit ItemMaking(int folder);
    ItemMaking(const ItemMaking&) = delete;
    ItemMaking& operator=(const ItemMaking&) = delete;

private:
    FileDescriptor held_;
};

// Takes the writer's lock on the item open as `fd`. The lock lives with the open file
// description: a descriptor duplicated from `fd` keeps it after `fd` is closed. False where
// the file system has no locks (the item then counts as alive while it is fresh).
bool holdWhileWritten(int fd);

// Removes the abandoned items of the folder open as `folder` whose names `isOurs` accepts:
// regular files, and, when `removeFolder` is given, folders, which it removes (called with the
// folder and the item's name, the item's lock held). Anything else (links, FIFOs, devices,
// items held, or of another name) stays. What cannot be read or removed is left alone. Answers
// how many items it removed.
int sweepAbandonedItems(int folder, const std::function<bool(std::string_view name)>& isOurs,
                        const std::function<void(int folder, const std::string& name)>& removeFolder = {});

// A file of the record of item folders: where it is and how it is opened, as the one who names
// it keeps its files (the catalogue: the table of the files beside it,
// Platform/ObjectStore/StoreSideFiles.h, which names both).
struct ItemFolderRecordFile {
    std::string path;
    SideFileOpening opening = SideFileOpening::Refuse;
};

// Names the record of item folders from now on (an empty path stops the recording), and the file
// it is written under whole before that is renamed over it (forgetItemFoldersOfEarlierRuns).
void recordItemFoldersIn(const ItemFolderRecordFile& file, const ItemFolderRecordFile& rewrite);
// Stops the recording when `path` is the record file in use.
void stopRecordingItemFoldersIn(const std::string& path);
// The largest record read (some 80,000 folders of usual paths): a larger file is no record.
inline constexpr std::size_t MaximumItemFolderRecordBytes = std::size_t(8) << 20;
// The folders the record names: those of earlier runs and this one's so far. Anything at the
// record's name but a regular file of at most MaximumItemFolderRecordBytes names none, and is
// removed (logged) so that this run's folders are recorded.
std::vector<std::string> recordedItemFolders();
// Rewrites the record with this run's folders only (those of earlier runs were swept).
void forgetItemFoldersOfEarlierRuns();

} // namespace vistel
