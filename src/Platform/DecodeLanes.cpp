/*
 * Keeps per-thread decode settings in thread-local values that the scope objects set and restore,
 * plus one process-wide flag that ends decoding; each scope saves the value it replaces, so nested
 * scopes unwind in order.
 */
#include "Platform/DecodeLanes.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "Platform/ProcessorCount.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace {

thread_local bool interactiveThread = false;
thread_local unsigned scopedPictureThreads = 0; // 0: no PictureThreads scope
std::atomic<bool> ended {false};

} // namespace

DecodeLane currentDecodeLane()
{
    if (RunLoop::isMainThread())
        return DecodeLane::Main;
    return interactiveThread ? DecodeLane::Interactive : DecodeLane::Background;
}

InteractiveDecodes::InteractiveDecodes()
    : previous_(interactiveThread)
{
    interactiveThread = true;
}

InteractiveDecodes::~InteractiveDecodes() { interactiveThread = previous_; }

unsigned pictureThreads()
{
    if (scopedPictureThreads > 0)
        return scopedPictureThreads;
    return currentDecodeLane() == DecodeLane::Background ? 1 : usableProcessorCount();
}

PictureThreads::PictureThreads(unsigned threads)
    : previous_(std::exchange(scopedPictureThreads, std::max(1u, threads)))
{
}

PictureThreads::~PictureThreads() { scopedPictureThreads = previous_; }

// The release store pairs with the acquire load in decodesEnded.
void endDecodes() { ended.store(true, std::memory_order_release); }

bool decodesEnded() { return ended.load(std::memory_order_acquire); }

} // namespace vistel
