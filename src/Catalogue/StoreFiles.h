#pragma once
// The catalogue's store file on disk, taken with the files beside it as one: removed with those
// that go with it, and, when damaged, kept aside with those that hold part of it. Which side file
// goes with the store in each case is its entry's in the one table of side files
// (Platform/ObjectStore/StoreSideFiles.h, sideFile::All); these walk it.
//
// Thread rule: none of its own; whoever opens the catalogue, with the store closed.

#include <string>

namespace vistel {

// Removes the store file and the side files removed with it, so that a new store never meets an
// old write-ahead log. Whether the store file itself was removed.
bool removeStoreFiles(const std::string& path);

// Moves a damaged store with the side files kept aside with it (the log holds part of its
// content) to "<file>.damaged", else "<file>.damaged 2"..., never replacing anything. Answers the
// store's new path; empty, with `why`, when it could not be moved (then nothing was). A log left
// behind would be replayed into the new store, so the store stays where it is unless its log
// moved too.
std::string keepDamagedStoreAside(const std::string& path, std::string& why);

} // namespace vistel
