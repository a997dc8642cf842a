#pragma once
// DecodeCancellation: what a decode on a worker and the threads that may end it share.
//
// cancel() raises the flag the worker checks between its steps and stops the progress of the
// representation decoding now (setDecoding), so a codec that polls its cancel flag ends soon;
// it never waits for the worker. A representation registered after cancel() is stopped as it
// is registered.
//
// Thread rules: every member may be called from any thread.

#include <atomic>

#include "Imaging/RIReperesentation.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class DecodeCancellation {
public:
    void cancel()
    {
        cancelled_ = true;
        const Ref<RIReperesentation> decoding = decoding_.get();
        if (decoding)
            decoding->stopProgress();
    }
    bool isCancelled() const { return cancelled_; }

    // The representation the worker decodes now; null once it is done.
    void setDecoding(Ref<RIReperesentation> representation)
    {
        decoding_.set(representation);
        if (representation && cancelled_)
            representation->stopProgress();
    }

private:
    std::atomic<bool> cancelled_ {false};
    Guarded<Ref<RIReperesentation>> decoding_;
};

} // namespace vistel
