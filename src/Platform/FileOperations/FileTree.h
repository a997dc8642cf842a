#pragma once
// File-tree helpers of the file-operation engine and the file services built on it. None of
// them follows a symbolic link below the path it is given. Safe on any thread.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/StatusCodes.h"

namespace vistel {

// The target of a symbolic link.
StatusCode readLink(const std::string& path, std::string& target);
// The same for the link `name` of the folder open as `parent`.
StatusCode readLinkAt(int parent, const std::string& name, std::string& target);

// ".vistel-<purpose>-<pid>-<counter>-<random>": a name no user item is expected to carry.
std::string uniqueHiddenName(const char* purpose);

// True for the hidden name a copy is built under (uniqueHiddenName("partial")).
bool isPartialCopyName(std::string_view name);
// Removes the partial copies in the folder that writers killed mid-way left behind: those
// that no live process holds (the sweep the atomic writer makes of its temporary files,
// Platform/AbandonedItems.h). The folder is opened without following a link at its last
// component; a folder that cannot be opened is left.
void sweepAbandonedPartialCopies(const std::string& folder);
// The same for the folder open as `folder`; answers how many it removed.
int sweepAbandonedPartialCopiesAt(int folder);

// Whether the item `from` of the folder open as `fromFolder` and `to` of the folder open as
// `toFolder`, both found, are one entry of a case-insensitive folder spelled two ways: one folder,
// names that differ only in case (ASCII), and no entry of the folder spelled exactly `to`. The
// inode numbers cannot tell where the driver numbers an entry anew for each spelling looked up
// (exFAT through FUSE).
bool namesOneEntryInAnotherCase(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Renames the item `from` of the folder open as `fromFolder` to `to` in the folder open as
// `toFolder` without ever replacing an item, or, with `overwrite`, replacing whatever is at
// `to` (a folder too) only once `from` is in place. Both are names of one component.
// DifferentVolumes when the two folders are on different file systems.
StatusCode placeItem(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool overwrite);

// Deletes the item and, for a folder, everything in it. Links are removed, never followed.
// 0, or the status of the first failure (the walk goes on past it).
StatusCode removeTree(const std::string& path);
// The same for a tree this process made (a partial copy): its folders owned by the effective
// user are opened up first, so that a read-only mode copied into the tree does not keep it.
StatusCode removeOwnTree(const std::string& path);
// The same for the item `name` of the folder open as `parent`.
StatusCode removeOwnTreeAt(int parent, const std::string& name);

// Adds the tree's regular-file bytes and its items (the item itself included; FIFOs, devices
// and sockets not counted) to the totals. Unreadable folders count as themselves only.
void measureTree(const std::string& path, std::uint64_t& bytes, std::uint64_t& objects);

// The Trash (holding "files" and "info") for an item on the device of `path`, made when
// missing: the home Trash ($XDG_DATA_HOME/Trash) for the home trash's device, otherwise the
// volume's $topdir/.Trash/$uid (when $topdir/.Trash is a real folder with the sticky bit) or
// $topdir/.Trash-$uid. `topFolder`, when given, gets $topdir (empty for the home Trash).
// A volume's Trash folder (or a folder in it) that is there but is no real folder of the
// effective user (a link a stick carries, a file) is never used: TrashUnusable.
StatusCode trashFolderForPath(const std::string& path, std::string& trashFolder, std::string* topFolder = nullptr);
// Whether the item at `path` can go to a Trash, found as trashFolderForPath finds it but
// without making anything (a missing folder counts as one that will be made): 0, or the status
// trashFolderForPath would answer (TrashUnusable for a Trash that cannot be used).
StatusCode checkTrashForPath(const std::string& path);

// Moves the item to its volume's Trash with a matching .trashinfo; `trashedPath` gets its new
// path. Never copies: an item that cannot be renamed into a Trash is reported, not moved. On a
// removable volume the item's folder is reached without leaving the volume (LinkLeavesVolume).
StatusCode moveItemToTrash(const std::string& path, std::string& trashedPath);

// The Path value of a .trashinfo: percent-encoded as RFC 2396 says (unreserved characters and
// '/' kept). The DeletionDate is local time, "YYYY-MM-DDThh:mm:ss".
std::string trashInfoPathEncode(const std::string& path);

} // namespace vistel
