#pragma once
// TurnRefusal: what kind of picture a lossless turn refused (status::OperationNotSupported),
// carried in the failure's `kind` (Failure, Platform/Outcome.h) from the place that refused it
// to the caller that tells the user, which picks its words by the kind alone. The failure's
// reason stays for logs: no caller reads a kind out of its words.
//
// A plain value: any thread.

#include "Platform/Outcome.h"

namespace vistel {

enum class TurnRefusal : int {
    // Said no more than the status (a failure that is no turn's refusal).
    Unsaid = 0,
    // An animated picture (PNG, WebP), whose frames the turn would lose.
    Animated,
    // A file holding a sequence of pictures (HEIF), which the turn would leave as they were.
    PictureSequence,
    // Runs of a run-length coded bitmap that leave some of its pixels unset (BMP).
    RunsLeavePixelsUnset,
    // Pixels compressed in a way the turn does not write again (a BMP holding a JPEG or PNG, a
    // TIFF compression the turn does not read).
    Compression,
    // Pixels stored with a loss (a lossy WebP).
    StoredWithLoss,
    // A layout the turn does not read or write (sample sizes, sub-pages, subsampled colour, a
    // metadata box or header that cannot hold the turned picture).
    Layout,
    // A turn with a mirror, which the format's own transform does not make (HEIF).
    Mirror,
    // A format this way does not turn, or does not write.
    Format,
    // A picture whose format turns by its orientation tag, where the tag cannot be written.
    OrientationUnwritable,
};

// The kind a failure says, Unsaid for one that said none.
inline TurnRefusal turnRefusalOf(const Failure& failure) { return TurnRefusal(failure.kind); }

// A refusal: status::OperationNotSupported, of `kind`, with `reason` for logs.
inline Failure turnRefused(TurnRefusal kind, std::string reason)
{
    return Failure {status::OperationNotSupported, std::move(reason), int(kind)};
}

} // namespace vistel
