/*
 * Decodes one list entry on a DecodePool worker. startDecode() reads the path and the flip on the
 * main thread, stores a shared cancellation token as the running state and submits a task. The
 * task runs decoderFunc(), records the outcome, clears the running state and posts
 * imageDecodingFinished() back to the main thread. decoderFunc() reads the header only while no
 * size is known, derives the target with bitmapSizeFor(), and skips the decode when the cached
 * bitmap already has that size. The decoder's fields are shared under mutex_, the bitmap under the
 * image's own mutex, and three atomic counters feed the diagnostics.
 */
#include "Application/Viewer/ImageDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "Application/Viewer/CachedImage.h"
#include "Application/Viewer/CachedPicturesViewController.h"
#include "Application/Viewer/ImageInformation.h"
#include "Application/Viewer/ImageZoomParameter.h"
#include "Catalogue/DecodePool.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Imaging/DecodeCancellation.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// decodesNow counts workers inside a RunningDecode scope, and decodesMost is the highest value it
// reached since the last reset.
std::atomic<int> decodesNow {0};
std::atomic<int> decodesMost {0};
std::atomic<int> decodesQueued {0}; // queued, and not finished on the main thread
// decoderFunc copies the hook out before calling it, so the hook runs without the guard held.
Guarded<std::function<void(const std::string&)>> decodeHook;

// Counts a worker's body for the diagnostics.
struct RunningDecode {
    // Raises decodesMost to the new count: on failure compare_exchange_weak reloads `most`, and
    // the loop ends once it stored `now` or another worker stored a value at least as high (now 3,
    // most 2 stores 3).
    RunningDecode()
    {
        const int now = ++decodesNow;
        int most = decodesMost.load();
        while (now > most && !decodesMost.compare_exchange_weak(most, now)) { }
    }
    ~RunningDecode() { --decodesNow; }
    RunningDecode(const RunningDecode&) = delete;
    RunningDecode& operator=(const RunningDecode&) = delete;
};

} // namespace

QSize ImageDecoder::bitmapSizeFor(QSizeF wanted, QSizeF picture)
{
    // A side under 0.5 would round to zero pixels, so it counts as a header-only wish.
    if (wanted.width() < 0.5 || wanted.height() < 0.5 || picture.isEmpty())
        return {};
    // Only the width is compared, and the whole wish then takes the picture's size: 4000x3000
    // asked of a 2000x1500 picture gives 2000x1500.
    if (wanted.width() > picture.width())
        wanted = picture;
    const double pixels = wanted.width() * wanted.height();
    // Scales both sides by the square root so the shape is kept: 16384x8192 (2^27 pixels) times
    // 0.7071 gives 11585x5793.
    if (pixels > MaximumBitmapPixels)
        wanted *= std::sqrt(MaximumBitmapPixels / pixels);
    return {std::max(1, int(std::floor(wanted.width() + 0.5))), std::max(1, int(std::floor(wanted.height() + 0.5)))};
}

Ref<ImageDecoder> ImageDecoder::initWithItem(ImageInformation* item, CachedPicturesViewController* viewer)
{
    return Ref<ImageDecoder>::adopt(new ImageDecoder(item, viewer));
}

ImageDecoder::ImageDecoder(ImageInformation* item, CachedPicturesViewController* viewer)
    : viewer_(viewer)
{
    Locker guard(mutex_);
    item_ = item;
}

ImageDecoder::~ImageDecoder() = default;

bool ImageDecoder::startDecode(ImageZoomParameter* parameter)
{
    if (!parameter)
        return false;
    Ref<ImageInformation> entry;
    auto cancellation = std::make_shared<DecodeCancellation>();
    {
        // Checking and setting running_ under one lock makes a second call fail until the worker
        // clears it.
        Locker guard(mutex_);
        if (running_)
            return false;
        // Holding the entry as a Ref keeps it alive until the finish lets go of it on the main
        // thread.
        entry = Ref<ImageInformation>(item_);
        running_ = cancellation;
    }
    // Read here, on the main thread: the catalogue is not to be touched by the worker.
    const std::string path = entry ? entry->fullPath() : std::string();
    const QSizeF wanted = parameter->size();
    const bool flipped = viewer_ && viewer_->isFlipped();
    // Counted before submission and dropped only inside the finish, so decodesInFlight() covers
    // both the queue and the posted message.
    ++decodesQueued;
    // Everything the task holds is handed on to its finish message, so that the entry, the
    // decoder and the viewer are let go on the main thread.
    DecodePool::shared().submitInteractive(
        this,
        [self = Ref<ImageDecoder>(this), viewer = Ref<CachedPicturesViewController>(viewer_), entry, path, wanted, flipped,
         cancellation]() mutable {
            bool failed = false;
            try {
                RunningDecode counted;
                // A cancelled decode is not recorded as a failure.
                const Outcome<> decoded = self->decoderFunc(path, wanted, flipped, *cancellation);
                failed = !decoded && !decoded.cancelled();
            } catch (const std::exception& e) { // the finish still goes back: the list counts on it
                ZovLog("ImageDecoder " + path + ": " + e.what());
                failed = true;
            }
            {
                // The finish may start another decode, and startDecode() would refuse while
                // running_ were still set.
                Locker guard(self->mutex_);
                self->lastDecodeFailed_ = failed;
                self->running_ = nullptr; // cleared before the finish is posted
            }
            // The raw pointer is taken before `self` is moved into the finish.
            ImageDecoder* decoder = self.get();
            ThreadMessages::performSelectorOnMainThread(
                [self = std::move(self), viewer = std::move(viewer), entry = std::move(entry), decoder]() mutable {
                    if (viewer)
                        viewer->imageDecodingFinished(entry.get(), decoder);
                    // The viewer and the entry are released here, before the counter falls, so an
                    // in-flight count of zero means both are let go.
                    viewer = nullptr;
                    entry = nullptr;
                    --decodesQueued;
                },
                false);
        },
        [cancellation] { cancellation->cancel(); });
    return true;
}

Outcome<> ImageDecoder::decoderFunc(const std::string& path, QSizeF wantedSize, bool flipped,
                                    DecodeCancellation& cancellation)
{
    {
        const std::function<void(const std::string&)> hook = decodeHook.get();
        if (hook)
            hook(path);
    }
    Ref<CachedImage> image;
    QSizeF pictureSize;
    std::optional<PictureFileIdentity> file;
    {
        Locker guard(mutex_);
        image = image_;
        pictureSize = headerSize_;
        file = file_;
    }
    const Failure cancelled {status::UserCanceled, {}};
    if (cancellation.isCancelled())
        return cancelled;
    // Opened for this decode only, and let go when it ends. A file read before must still be the
    // same file: another in its place fails to open as a changed file.
    RIReperesentation::Data data;
    const auto open = [&]() -> Outcome<> {
        ZovLog("DECODE <" + path + ">");
        data = file ? RIReperesentation::dataAtPath(path, *file) : RIReperesentation::dataAtPath(path);
        if (!data) {
            // errno is saved at once, before logging can overwrite it.
            const int error = errno;
            ZovLog("ImageDecoder " + path + ": cannot be read (" + std::strerror(error) + ")");
            return Failure {status::IOError, "cannot be read"};
        }
        return {};
    };
    // The header is read only once per decoder, and its size and file identity are kept so later
    // decodes skip it.
    if (pictureSize.isEmpty()) {
        if (Outcome<> opened = open(); !opened)
            return opened;
        const RIReperesentation::Made header = RIReperesentation::imageRepWithData(data, true, path); // logs failures
        if (!header)
            return header.failure();
        if (header.value()->pixelsWide() == 0 || header.value()->pixelsHigh() == 0)
            return Failure {status::NoCodec, "no pixels"};
        pictureSize = QSizeF(double(header.value()->pixelsWide()), double(header.value()->pixelsHigh()));
        Locker guard(mutex_);
        headerSize_ = pictureSize;
        // A later open passes this identity, so a file replaced at the same path fails to open.
        file_ = file = data.file();
    }
    const QSize target = bitmapSizeFor(wantedSize, pictureSize);
    if (target.isEmpty())
        return {}; // only the header was asked for
    // An existing bitmap of exactly the target size makes the decode a no-op.
    if (image) {
        Locker guard(image->mutex());
        if (image->bitmap().size() == target)
            return {}; // already done
    }
    // The data opened for the header is reused, not opened twice.
    if (!data) {
        if (Outcome<> opened = open(); !opened)
            return opened;
    }
    QImage bitmap = decodedBitmap(data, path, target, pictureSize, cancellation);
    if (bitmap.isNull())
        return cancellation.isCancelled() ? cancelled : Failure {status::NoCodec, {}};
    // The image is made on first success only, with the picture's full size and the viewer's flip.
    if (!image)
        image = CachedImage::create(pictureSize, flipped);
    {
        Locker guard(image->mutex());
        image->setBitmap(std::move(bitmap));
    }
    // image_ is published only after its bitmap is set.
    Locker guard(mutex_);
    image_ = image;
    return {};
}

QImage ImageDecoder::decodedBitmap(const PictureData& data, const std::string& path, QSize target, QSizeF pictureSize,
                                   DecodeCancellation& cancellation)
{
    const int longSide = std::max(target.width(), target.height());
    // A reduced decode (DCT scaling, then area reduction) of the bytes; the whole picture only
    // when the whole is wanted.
    const Ref<RIReperesentation> reduced = (longSide >= int(std::max(pictureSize.width(), pictureSize.height()))
            ? RIReperesentation::imageRepWithData(data, true, path)
            : RIReperesentation::imageRepWithThumbnailForData(
                data, float(longSide), RIReperesentation::ThumbnailSource::ReducedDecode, path))
        .valueOr(nullptr);
    if (!reduced)
        return {};
    // The token holds the representation while its pixels are made, so a cancel can reach it; it
    // is cleared right after.
    cancellation.setDecoding(reduced);
    Ref<PlatformImage> pixels;
    if (!cancellation.isCancelled())
        pixels = reduced->cgImage();
    cancellation.setDecoding(nullptr);
    if (!pixels)
        return {};
    const QImage stored = pixels->toQImage();
    const QImage::Format format = stored.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage upright = RIReperesentation::uprightImage(stored.convertToFormat(format), reduced->imageOrientation());
    // The reduced decode need not hit the target exactly, so it is stretched to it, and converted
    // again because scaling may change the format.
    if (upright.size() != target)
        upright = upright.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
    return upright;
}

int ImageDecoder::state() const
{
    Locker guard(mutex_);
    // The running state wins over an existing bitmap.
    if (running_)
        return 3;
    return image_ ? 2 : 1;
}

Ref<CachedImage> ImageDecoder::image() const
{
    Locker guard(mutex_);
    return image_;
}

ImageInformation* ImageDecoder::item() const
{
    Locker guard(mutex_);
    return item_;
}

void ImageDecoder::setItem(ImageInformation* item)
{
    Locker guard(mutex_);
    item_ = item;
}

QSizeF ImageDecoder::headerSize() const
{
    Locker guard(mutex_);
    return headerSize_;
}

bool ImageDecoder::lastDecodeFailed() const
{
    Locker guard(mutex_);
    return lastDecodeFailed_;
}

void ImageDecoder::stop()
{
    std::shared_ptr<DecodeCancellation> running;
    {
        // The token is copied under the lock and cancelled outside it, and nothing waits for the
        // worker.
        Locker guard(mutex_);
        running = running_;
    }
    if (running)
        running->cancel();
}

void ImageDecoder::decodeThumbnail(Value::Bytes bytes, std::function<void(QImage)> done)
{
    ++decodesQueued;
    auto data = std::make_shared<const Value::Bytes>(std::move(bytes));
    // The address of this static is one shared pool owner for every thumbnail decode.
    static const int owner = 0; // the pool's owner of every thumbnail decode
    DecodePool::shared().submitInteractive(&owner, [data = std::move(data), done = std::move(done)]() mutable {
        QImage thumbnail;
        try {
            const Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(data, false).valueOr(nullptr);
            const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
            if (pixels)
                thumbnail = RIReperesentation::uprightImage(pixels->toQImage(), rep->imageOrientation());
        } catch (const std::exception& e) {
            ZovLog(std::string("ImageDecoder thumbnail: ") + e.what());
        }
        ThreadMessages::performSelectorOnMainThread(
            [done = std::move(done), thumbnail = std::move(thumbnail)]() mutable {
                done(std::move(thumbnail));
                done = nullptr;
                --decodesQueued;
            },
            false);
    });
}

int ImageDecoder::decodesRunning() { return decodesNow.load(); }
int ImageDecoder::maxDecodesRunning() { return decodesMost.load(); }
int ImageDecoder::decodesInFlight() { return decodesQueued.load(); }
// Restarts the peak from the workers running now, not from zero.
void ImageDecoder::resetMaxDecodesRunning() { decodesMost = decodesNow.load(); }

void ImageDecoder::setDecodeHookForTesting(std::function<void(const std::string& path)> hook)
{
    decodeHook.set(std::move(hook));
}

} // namespace vistel
