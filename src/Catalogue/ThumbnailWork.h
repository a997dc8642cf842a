#pragma once
// ThumbnailWork: whether the process is making thumbnails, as the catalogue's idle save needs
// to know.
//
// What it is for. The idle save stores thumbnails as soon as the work that makes them is idle,
// rather than on its slower beat (IdleSave.h). That work is done by parts that know nothing of
// the save: every file item with a request queued at the file threads (a check or a thumbnail
// queued, decoding, or its result not applied yet; FileSystemItemMO), and every background walk
// with pictures of a shown list it did not ask for yet (BackgroundThumbnails). Each reports here
// when its piece of work begins and ends, and the idle save reads only this count. A walk at its
// end also says that the work may have ended (mayHaveEnded): the listener, the idle save of the
// registered catalogue, saves at the next pass what the work left unsaved once it is idle.
//
// The trap it closes. The save used to read the walkers' own state, which tied the catalogue and
// the views' walker to each other both ways. A begin without its end keeps the work busy for the
// rest of the run (the thumbnails wait for the save's beat), so each part reports a change of
// its own state only, once each way.
//
// Thread rules: main thread only, as the catalogue items and the walks.

#include <cstddef>
#include <functional>

namespace vistel {

class ThumbnailWork {
public:
    ThumbnailWork() = delete;

    static void begin();
    static void end();
    static bool isIdle() { return count() == 0; }
    static std::size_t count();
    // Where the work may have ended: tells the listener, which checks isIdle itself.
    static void mayHaveEnded();
    // The one listener (empty: none).
    static void setListener(std::function<void()> listener);
};

} // namespace vistel
