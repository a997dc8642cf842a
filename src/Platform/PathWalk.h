#pragma once
// The one walk of a path's symbolic links: the path resolved a name at a time from a folder held
// open, each folder reached held open in turn and each link read where it was found, its target
// walked in its place; what a walk judges (a link's owner, where it leads, the folder an item
// lies in) is what it uses, whatever is renamed meanwhile. Two resolutions walk so: a path on a
// confined volume whose links may lead back onto it by its mount point (ConfinedVolumes.h,
// openOnItsVolume), and a file of the user's reached through the user's own links
// (RegularFile.h, AtLink::FollowOwn).
//
// Any thread.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/FileDescriptor.h"

namespace vistel {

// Where a walk may go, and which links it follows.
struct WalkRules {
    // The path of the folder the walk starts from (absolute). ".." never climbs above that
    // folder, and an absolute link is followed from it when it names a place below this path;
    // "/" takes every absolute link.
    std::string rootPath;
    // Confined: what would take the walk off its root ends it with EXDEV: ".." above the root,
    // an absolute link elsewhere, a folder where another file system is mounted. Otherwise ".."
    // at the root stays there, as "/.." does, and other file systems are entered.
    bool confined = false;
    // Asked of each link before it is followed, with the link's own status: 0 follows it, an
    // errno ends the walk with it. None follows every link.
    int (*judgeLink)(const struct stat& link) = nullptr;
    // Whether a link that is the path's last name is followed, or is the item the walk ends on.
    bool followLast = true;
};

// Where a walk ended.
struct WalkEnd {
    // The folders held on the way, from the root (a descriptor of its own) to the folder the item
    // lies in, and the names of those after the root, each in the one before it.
    std::vector<FileDescriptor> folders;
    std::vector<std::string> names;
    // The item's name in the last folder; empty when the path ends on that folder itself (the
    // root, a "..", a link to a folder).
    std::string name;
    // The item named, opened O_PATH without following it; none when that last name is missing.
    FileDescriptor item;
    // Whether a link was followed on the way.
    bool followedLink = false;
    // When the walk left (EXDEV): the component of the path asked for that leads off (a link's
    // target stands for the link), its name in `name`, and whether it is a folder where another
    // file system is mounted (then `names` leads to the folder it lies in).
    std::size_t component = 0;
    bool mounted = false;
};

// Links followed on the way to one item at most, as the system does.
inline constexpr int MaxLinksWalked = 40;

// Walks `relative` (a path below the folder open as `root`; "" or "." for the folder itself) as
// `rules` say, into `end`. Answers 0, also when the last name alone is missing (`end.item` none);
// or errno: EXDEV when the walk leaves (confined), ELOOP beyond MaxLinksWalked links, ENOTDIR for
// a name on the way that is no folder, the judge's refusal, or that of the failing call.
int walkPath(int root, const std::string& relative, const WalkRules& rules, WalkEnd& end);

} // namespace vistel
