#pragma once
// ImageDecoder: decodes one entry of the viewer's picture list on a worker of the shared
// DecodePool (an interactive task) and leaves a CachedImage whose bitmap has the size the view
// asked for.
//
// The file is read once, on the worker, and kept with its header representation, so a decode
// at another size reads nothing again. Each decode is a reduced decode of those bytes (DCT
// scaling, then area reduction) made upright; full-size pixels are never drawn down. The
// bitmap is never larger than the picture, nor above MaximumBitmapPixels. The read is logged
// as "DECODE <path>".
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
    // Lets go of the file's bytes kept for decodes at other sizes (the picture stays); a later
    // decode reads the file again. Nothing while a decode is queued or runs.
    void releaseSourceData();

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
    // of the source bytes; null when decoding fails or is cancelled.
    QImage decodedBitmap(const std::string& path, QSize target, QSizeF pictureSize, DecodeCancellation& cancellation);

    CachedPicturesViewController* viewer_; // main thread only
    mutable Mutex mutex_;
    ImageInformation* item_ GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<DecodeCancellation> running_ GUARDED_BY(mutex_); // the queued or running decode
    Ref<CachedImage> image_ GUARDED_BY(mutex_);
    Ref<RIReperesentation> riRepresentation_ GUARDED_BY(mutex_);
    PictureData data_ GUARDED_BY(mutex_);
    QSizeF headerSize_ GUARDED_BY(mutex_);
    bool lastDecodeFailed_ GUARDED_BY(mutex_) = false;
};

} // namespace vistel
