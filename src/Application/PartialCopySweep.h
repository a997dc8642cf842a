#pragma once
// The start-up sweep of partial copies and temporary files: a copy or move killed mid-way (the
// program ended by a signal, a crash, a power cut) leaves its hidden partial item in the
// destination folder, and a conversion or save its safe-save temporary file
// (Platform/AtomicFileWriter.h). Copies and saves into a folder sweep it themselves; at
// start-up the folders the catalogue's record of item folders names (where earlier runs' writers
// made items: Platform/AbandonedItems.h) are swept once, on a worker, so that what was left in a
// folder nobody writes into again does not stay for ever. Every item that no live process holds
// goes, however young. Only those folders: a folder the program merely lists (a sidebar place, a
// folder browsed) holds no item of its writers, and a file of the user's there that looks like
// one of ours stays.
//
// The record names each folder by the path of the folder as it was opened, with no link in it,
// so that a folder written through a link (a home reached through one) is swept all the same. A
// folder is swept only where that path still leads without a link: on a removable volume from the
// volume's mount point, never off the volume; elsewhere through no link at all (a folder on the
// way may have been replaced by a link to one of the user's since it was noted). A noted folder
// that cannot be reached so is logged and left.
//
// Thread rules: main thread (the catalogue names its record there; the folders are swept on the
// worker).

#include <functional>

namespace vistel {

class MediaDatabase;

// Sweeps the folders the catalogue's record names on a worker; `done`, when given, runs on the
// main loop once every folder was swept.
void sweepWhereEarlierRunsWrote(MediaDatabase& catalogue, std::function<void()> done = {});

} // namespace vistel
