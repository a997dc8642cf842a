#pragma once
// The start-up sweep of partial copies and temporary files: a copy or move killed mid-way (the
// program ended by a signal, a crash, a power cut) leaves its hidden partial item in the
// destination folder, and a conversion or save its safe-save temporary file
// (Platform/AtomicFileWriter.h). Copies and saves into a folder sweep it themselves; at
// start-up the folders the catalogue lists (every folder and volume item it holds) and those
// its record of item folders names (where earlier runs wrote, catalogued or not) are swept
// once, on a worker, so that what was left in a folder nobody writes into again does not stay
// for ever. Every item that no live process holds goes, however young (Platform/AbandonedItems.h).
// A folder is swept only where its path still leads without a link: on a removable volume from
// the volume's mount point, never off the volume; elsewhere through no link at all (a folder on
// the way may have been replaced by a link to one of the user's since it was noted).
//
// Thread rules: main thread (the catalogue is read there; the folders are swept on the worker).

#include <functional>

namespace vistel {

class MediaDatabase;

// Reads the catalogue's folder paths now and sweeps them on a worker; `done`, when given, runs
// on the main loop once every folder was swept.
void sweepPartialCopiesInCataloguedFolders(MediaDatabase& catalogue, std::function<void()> done = {});

} // namespace vistel
