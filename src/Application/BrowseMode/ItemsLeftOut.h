#pragma once
// ItemsLeftOut: what the selected folders hold that the items list does not show, and why, so
// that a list that is empty (or short) for a reason says it instead of looking like an empty
// folder:
//   - a folder this user may not read: its listing comes back empty with the reason
//     (FileSystemItemMO::readFailure);
//   - files named as pictures whose decode failed (or stopped the program): not decodable, and
//     left out of the list while the preferences hide what is no picture. The log counts them
//     per folder as well (UndecodableFiles).
// The grid shows text() where it would say "There are no items in the selected folder.", the
// status bar after its own text.
//
// Thread rules: main thread only (catalogue items).

#include <cstdint>
#include <string>

#include "Application/BrowseMode/BrowsingProtocols.h"
#include "Catalogue/FileSystemItemMO.h"
#include "ZovClass.h"

namespace vistel {

class ItemsLeftOut {
public:
    ZOV_ROOT_CLASS(ItemsLeftOut)

    // What the list of `folders` leaves out when it lists the children that pass `mask`.
    static ItemsLeftOut ofFolders(const ItemList& folders, std::uint32_t mask);

    // The first of the folders that could not be read, and why (a status); null when all were.
    const Ref<FileSystemItemMO>& unreadableFolder() const { return unreadableFolder_; }
    std::int32_t readFailure() const { return readFailure_; }
    // Files left out because they could not be read as pictures.
    std::uint64_t undecodableFiles() const { return undecodableFiles_; }

    bool any() const { return unreadableFolder_ || undecodableFiles_ > 0; }
    // "The folder "Private" cannot be read: you do not have permission to open it.",
    // "3 files could not be read as pictures.", both, or "" when nothing is left out.
    std::string text() const;

private:
    Ref<FileSystemItemMO> unreadableFolder_;
    std::int32_t readFailure_ = 0;
    std::uint64_t undecodableFiles_ = 0;
};

} // namespace vistel
