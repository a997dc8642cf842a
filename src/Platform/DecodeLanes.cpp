#include "Platform/DecodeLanes.h"

#include <atomic>

#include "Platform/RunLoop.h"

namespace vistel {

namespace {

thread_local bool interactiveThread = false;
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

void endDecodes() { ended.store(true, std::memory_order_release); }

bool decodesEnded() { return ended.load(std::memory_order_acquire); }

} // namespace vistel
