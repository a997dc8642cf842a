#pragma once
// FileIdentity: the file a name leads to, as the kernel tells it apart: the device of its file
// system and its inode. A listing reads it with every entry (DirectoryEnumerator) and the
// catalogue keeps it with every file and folder item (FileSystemItemMO::fileIdentity), so that
// an item whose file took another name, by a rename the watcher saw or one made while the
// program was not running, is known again under the new name. An inode freed can be handed to
// a new file: the birth time tells the two apart where the file system keeps one.

#include <cstdint>

namespace vistel {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace vistel
