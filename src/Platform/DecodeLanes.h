#pragma once
// DecodeLanes: what the program's decode workers tell the codecs, process-wide: for whom the
// calling thread decodes, and whether the program still decodes at all.
//
// A decode is interactive when someone waits to see it: those of a thread inside an
// InteractiveDecodes scope (the decode pool's interactive tasks: the viewer, picture windows,
// printing), and the main thread's (the header of a picture a window opens), a lane of its own.
// Every other decode is background work (thumbnails, conversions, exports). The decoder
// processes (IsolatedCodec.h) keep processes that only interactive requests take, and one that
// only the main thread takes, so a shown picture never waits behind a folder of thumbnails, nor
// the main thread behind any decode.
//
// endDecodes() is the program's last word to its decodes (DecodePool::stopAll): requests to the
// decoder processes end at once as cancelled, and later ones are not sent.
//
// Thread rules: every function may be called from any thread.

namespace vistel {

// The decode workers that take only interactive tasks (DecodePool::InteractiveWorkers).
inline constexpr unsigned InteractiveDecodeWorkers = 2;

enum class DecodeLane { Background, Interactive, Main };
// Main on the main thread, Interactive inside an InteractiveDecodes scope, else Background.
DecodeLane currentDecodeLane();

class InteractiveDecodes {
public:
    InteractiveDecodes();
    ~InteractiveDecodes();
    InteractiveDecodes(const InteractiveDecodes&) = delete;
    InteractiveDecodes& operator=(const InteractiveDecodes&) = delete;

private:
    bool previous_;
};

// The threads the work on one picture done on the calling thread may keep busy (its decode,
// its compression): inside a PictureThreads scope, the scope's count; otherwise every usable
// processor for an interactive or main-thread decode, and one for background work, which goes
// on beside other decodes.
unsigned pictureThreads();

// Gives the work on one picture on this thread `threads` threads (at least one) while it lives:
// a conversion worker with a picture of a batch of one takes every processor, one of a batch of
// many its share.
class PictureThreads {
public:
    explicit PictureThreads(unsigned threads);
    ~PictureThreads();
    PictureThreads(const PictureThreads&) = delete;
    PictureThreads& operator=(const PictureThreads&) = delete;

private:
    unsigned previous_;
};

void endDecodes();
bool decodesEnded();

} // namespace vistel
