/*
 * Removes or moves aside the catalogue's store file together with its side files, walking the one
 * table store::sideFile::All, whose entries tell whether each file goes with a removal and
 * whether, when the store is kept aside, it moves, stays, or may be deleted if it cannot move.
 * keepDamagedStoreAside picks the first free numbered name, renames the store without replacing
 * anything, then moves each side file after it. On a side-file failure it cannot excuse, it
 * renames the store back.
 */
#include "Catalogue/StoreFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Common/FileSystem/NSFileManagerLeopardCompatibility.h"
#include "Platform/ObjectStore/StoreSideFiles.h"

namespace vistel {

bool removeStoreFiles(const std::string& path)
{
    StatusCode status = 0;
    // The result reports only the store file; each side file's removal status goes to a throwaway
    // code, so a side file that stays does not change the answer.
    const bool removed = NSFileManagerLeopardCompatibility::removeItemAtPathExt(path, &status);
    for (const store::sideFile::Entry& side : store::sideFile::All) {
        StatusCode ignored = 0;
        if (side.removedWithStore)
            NSFileManagerLeopardCompatibility::removeItemAtPathExt(path + side.suffix, &ignored);
    }
    return removed;
}

std::string keepDamagedStoreAside(const std::string& path, std::string& why)
{
    using store::sideFile::Aside;
    // A candidate name counts as used when any side file that does not stay behind already exists
    // under it, even if the store name itself is free.
    auto taken = [](const std::string& aside) {
        for (const store::sideFile::Entry& side : store::sideFile::All) {
            struct stat info {};
            if (side.aside != Aside::Stays && ::lstat((aside + side.suffix).c_str(), &info) == 0)
                return true;
        }
        return false;
    };
    // Names are tried in order: the first is "<path><Damaged>", then " 2" up to " 99" are
    // appended; after that the call gives up with a reason.
    for (int number = 1; number <= 99; ++number) {
        const std::string aside = path + store::sideFile::Damaged + (number == 1 ? std::string() : " " + std::to_string(number));
        if (taken(aside))
            continue;
        // RENAME_NOREPLACE makes the rename fail rather than overwrite. EEXIST means the name was
        // taken after the check above, so the next number is tried.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            why = std::strerror(errno);
            return {};
        }
        for (const store::sideFile::Entry& side : store::sideFile::All) {
            if (side.aside == Aside::Stays)
                continue;
            const std::string from = path + side.suffix;
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (aside + side.suffix).c_str(), RENAME_NOREPLACE) == 0
                || errno == ENOENT)
                continue;
            why = std::strerror(errno);
            // A side file that may go is deleted when it cannot move, and the move carries on. Any
            // other side file that fails ends the move.
            if (side.aside == Aside::MovesOrGoes && ::unlink(from.c_str()) == 0)
                continue; // made again from what moved; only what holds part of the store must not stay
            ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
            return {};
        }
        return aside;
    }
    why = "too many damaged stores kept";
    return {};
}

} // namespace vistel
