#pragma once
// ImageDecoder: decodes one entry of the viewer's picture list on a worker of the shared
// DecodePool (an interactive task) and leaves a CachedImage whose bitmap has the size the view
// asked for.
//
// Each decode opens the file on the worker (logged as "DECODE <path>") and lets go of it when it
// ends: between decodes the decoder holds the bitmap, the picture's size and which file it was
// (RIReperesentation::dataAtPath's PictureFileIdentity), nothing of the file itself, so a stick
// whose picture is shown can be ejected. A later decode (at another size) opens the file again
// and fails, as a file that changed, when it is not the same file any more. Each decode is a
// reduced decode (DCT scaling, then area reduction) made upright; full-size pixels are never
// drawn down. The bitmap is never larger than the picture, nor above MaximumBitmapPixels.
//
// Thread rules: startDecode(), stop() and the accessors on the main thread; the worker reads
// and writes the fields marked below under the decoder's mutex, and swaps the bitmap under the
// image's. The worker clears the running state under the decoder's mutex, then posts
// imageDecodingFinished() to the main thread (a thread message); it never waits for the main
// thread, and the main thread never waits for it: stop() only cancels. The pool ends running
// decodes at exit (DecodePool::stopAll).

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Imaging/PictureData.h"
#include "Platform/Object.h"
#include "Platform/Outcome.h"
#include "Platform/ThreadSafety.h"
#include "Platform/Value.h"

namespace vistel {

class CachedImage;
class CachedPicturesViewController;
class ImageInformation;
class ImageZoomParameter;
class DecodeCancellation;
class RIReperesentation;

class ImageDecoder : public Object {
public:
    // No bitmap holds more pixels (2^26, 256 MiB at 4 bytes a pixel); a larger target is scaled
    // down to fit, keeping its shape.
    static constexpr double MaximumBitmapPixels = double(1 << 26);

    // `item` is the owning entry and `viewer` the list told of every finish; neither is retained
    // by the decoder (the list owns the entry, the entry the decoder), but a running worker
    // keeps both, and the decoder, until its finish has run on the main thread.
    static Ref<ImageDecoder> initWithItem(ImageInformation* item, CachedPicturesViewController* viewer);

    // The whole-pixel size of the bitmap a wish of `wanted` gives for a picture of `picture`
    // pixels: the picture's own size when wider than it, scaled down to MaximumBitmapPixels
    // when above; empty for an empty wish (a header-only decode).
    static QSize bitmapSizeFor(QSizeF wanted, QSizeF picture);

    // Queues a decode at the parameter's size; false while one is queued or runs, or for a
    // null parameter. The path is read here, on the main thread.
    bool startDecode(ImageZoomParameter* parameter);
    // 3 while a decode is queued or runs, else 2 with a bitmap, else 1.
    int state() const;
    // The picture, or null before the first successful decode.
    Ref<CachedImage> image() const;
    ImageInformation* item() const;
    void setItem(ImageInformation* item);
    // The picture's upright pixel size from the file's header once read; zero before.
    QSizeF headerSize() const;
    // The last decode could not read or decode the file (cause logged by the reader).
    bool lastDecodeFailed() const;
    // Cancels a queued or running decode (a codec that polls its cancel flag ends soon) and
    // returns at once; the finish is still posted when the worker has let go of everything.
    void stop();

    // Decodes a catalogue thumbnail's bytes (a small picture) as an interactive task and hands
    // the upright bitmap, null when the bytes do not decode, to `done` on the main thread.
    // Counted in decodesInFlight() until `done` has run.
    static void decodeThumbnail(Value::Bytes bytes, std::function<void(QImage)> done);

    // --- diagnostics ------------------------------------------------------------------------
    // Workers in their body now, and the most seen at once since the last reset.
    static int decodesRunning();
    static int maxDecodesRunning();
    static void resetMaxDecodesRunning();
    // Decodes queued and not yet finished on the main thread, in every list (a finish lets go
    // of the list, its entry and its data source there).
    static int decodesInFlight();
    // Called on each worker before it reads anything, with the file's path (tests hold a
    // decode back with it). Empty: none.
    static void setDecodeHookForTesting(std::function<void(const std::string& path)> hook);

private:
    ImageDecoder(ImageInformation* item, CachedPicturesViewController* viewer);
    ~ImageDecoder() override;
    // The worker's body: success when the bitmap of the wanted size is there (or only the header
    // was asked for), status::UserCanceled when cancelled, else why the file could not be read
    // or decoded.
    [[nodiscard]] Outcome<> decoderFunc(const std::string& path, QSizeF wantedSize, bool flipped,
                                        DecodeCancellation& cancellation);
    // The bitmap of `wanted` pixels (whole, not above the picture nor MaximumBitmapPixels)
    // of the file's bytes; null when decoding fails or is cancelled.
    static QImage decodedBitmap(const PictureData& data, const std::string& path, QSize target, QSizeF pictureSize,
                                DecodeCancellation& cancellation);

    CachedPicturesViewController* viewer_; // main thread only
    mutable Mutex mutex_;
    ImageInformation* item_ GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<DecodeCancellation> running_ GUARDED_BY(mutex_); // the queued or running decode
    Ref<CachedImage> image_ GUARDED_BY(mutex_);
    // The file the header was read from, as it was then (none for a camera's bytes).
    std::optional<PictureFileIdentity> file_ GUARDED_BY(mutex_);
    QSizeF headerSize_ GUARDED_BY(mutex_);
    bool lastDecodeFailed_ GUARDED_BY(mutex_) = false;
};

} // namespace vistel
