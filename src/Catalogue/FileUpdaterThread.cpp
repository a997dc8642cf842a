// MDItemUpdaterThread: the file updater thread (see UpdaterThreads.h).

#include <cmath>
#include <optional>

#include "Catalogue/DecodeJournal.h"
#include "Catalogue/DecodePool.h"
#include "Catalogue/UpdaterThreads.h"
#include "Catalogue/UndecodableFiles.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Imaging/DecodeCancellation.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/NSStringDevices.h"
#include "Platform/Exception.h"
#include "Platform/Log.h"
#include "Platform/PreferenceKeys.h"
#include "Platform/ThreadSafety.h"
#include "Platform/UserDefaults.h"

namespace vistel {

using namespace updater;

namespace {

// The page facts a file result carries beside the metadata dictionaries.
constexpr const char* kPageFacts[] = {kImagePropertyDPIWidth, kImagePropertyDPIHeight, kImagePropertyDepth,
                                      kImagePropertyProfileName, kImagePropertyOrientation};

QSizeF sizeOf(const Value& value)
{
    if (value.isArray() && value.size() == 2)
        return {value.at(0).toDouble(), value.at(1).toDouble()};
    return {};
}

// `size` fitted into a square of `side`: the longer side becomes `side`, the shorter one is
// rounded to nearest (never 0), as the codecs fit thumbnails; a size that fits already stays.
QSizeF fittedInto(QSizeF size, double side)
{
    const double longest = std::max(size.width(), size.height());
    if (!(longest > side))
        return size;
    const double shorter = std::max(1.0, std::round(std::min(size.width(), size.height()) * side / longest));
    return size.width() >= size.height() ? QSizeF(side, shorter) : QSizeF(shorter, side);
}

// Whether a thumbnail decoded for the small size is the large one too: it reaches the large
// size, or the whole picture's size where that is smaller, as a decode at the large size would.
bool coversLargeThumbnail(QSizeF decoded, const Value& page)
{
    const double pictureLongest =
        std::max(page[kImagePropertyPixelWidth].toDouble(0), page[kImagePropertyPixelHeight].toDouble(0));
    if (!(pictureLongest > 0))
        return false;
    const double wanted = std::min<double>(MDItemUpdaterThread::LargeThumbnailSize, pictureLongest);
    return std::max(decoded.width(), decoded.height()) >= wanted;
}

// The stored large thumbnail of a ready-to-draw image: JPEG on a grey background, or LZW TIFF
// for pictures with alpha; empty when it cannot be encoded.
Value::Bytes largeThumbnailData(MultiImage& image, bool alpha)
{
    Ref<ImageDestination> destination = ImageDestination::createWithData(alpha ? "public.tiff" : "public.jpeg");
    const Value options = alpha
        ? Value::dictionary({{kImagePropertyTIFFDictionary, Value::dictionary({{"Compression", Value(5)}})}})
        : Value::dictionary(
            {{kImageDestinationLossyCompressionQuality, Value(0.75)},
             {kImageDestinationBackgroundColor, Value::array({Value(0.5), Value(0.5), Value(0.5), Value(1.0)})}});
    Value::Bytes data;
    Ref<ImageRep> first = image.representations().front();
    if (destination && destination->addImage(first->cgImage(), options) && destination->finalize())
        data.assign(destination->data().begin(), destination->data().end());
    return data;
}

} // namespace

void registerThumbnailStyleDefaults()
{
    UserDefaults::standard().registerDefaults(prefs::catalogueDefaults());
}

// Shared with the observers, which may run on the thread that changes a preference.
struct MDItemUpdaterThread::Preferences {
    std::atomic<float> smallThumbnailSize {32};
    std::atomic<bool> useEmbeddedThumbnails {false};
    std::atomic<bool> generateLargeThumbnails {false};
    std::atomic<bool> highQualityScaling {false};
    std::vector<UserDefaults::ObserverToken> tokens;

    void read(const std::string& key)
    {
        UserDefaults& defaults = UserDefaults::standard();
        if (defaults.objectForKey(key).isNull())
            return; // not registered yet: the value so far stays
        if (key == prefs::ThumbnailSize)
            smallThumbnailSize = defaults.floatForKey(key);
        else if (key == prefs::UseEmbeddedThumbnails)
            useEmbeddedThumbnails = defaults.boolForKey(key);
        else if (key == prefs::GenerateHighQualityThumbnails)
            generateLargeThumbnails = defaults.boolForKey(key);
        else if (key == prefs::HighQualityScaling)
            highQualityScaling = defaults.boolForKey(key);
    }
};

Ref<MDItemUpdaterThread> MDItemUpdaterThread::create()
{
    return Ref<MDItemUpdaterThread>::adopt(new MDItemUpdaterThread());
}

MDItemUpdaterThread::MDItemUpdaterThread() : preferences_(std::make_shared<Preferences>())
{
    std::weak_ptr<Preferences> weak = preferences_;
    for (const char* key : {prefs::ThumbnailSize, prefs::UseEmbeddedThumbnails, prefs::GenerateHighQualityThumbnails,
                            prefs::HighQualityScaling}) {
        preferences_->read(key);
        preferences_->tokens.push_back(UserDefaults::standard().addObserver(key, [weak](const std::string& changed, const Value&) {
            if (auto preferences = weak.lock())
                preferences->read(changed);
        }));
    }
    // Rounded once; later changes are taken as they are.
    preferences_->smallThumbnailSize = std::round(preferences_->smallThumbnailSize.load());
}

MDItemUpdaterThread::~MDItemUpdaterThread()
{
    for (UserDefaults::ObserverToken token : preferences_->tokens)
        UserDefaults::standard().removeObserver(token);
}

float MDItemUpdaterThread::smallThumbnailSize() const
{
    return preferences_->smallThumbnailSize;
}

bool MDItemUpdaterThread::useEmbeddedThumbnails() const
{
    return preferences_->useEmbeddedThumbnails;
}

bool MDItemUpdaterThread::highQualityScaling() const
{
    return preferences_->highQualityScaling;
}

MediaDatabaseUpdaterThread::DuplicateAnswer MDItemUpdaterThread::processDuplicateRequest(const Value&,
                                                                                          MDUpdaterThreadJob&,
                                                                                          std::size_t index)
{
    jobsStack_.erase(jobsStack_.begin() + static_cast<std::ptrdiff_t>(index));
    return StackChanged;
}

namespace {

bool isDecodeJob(const MDUpdaterThreadJob& job)
{
    const std::string type = job.request()[kType].toString();
    return type == kTypeFile || type == kTypeDecodeSmall;
}

Guarded<MDItemUpdaterThread::DecodeHook> decodeHookForTesting;

MDItemUpdaterThread::DecodeHook decodeHook() { return decodeHookForTesting.get(); }

} // namespace

void MDItemUpdaterThread::setDecodeHookForTesting(DecodeHook hook)
{
    decodeHookForTesting.set(std::move(hook));
}

void MDItemUpdaterThread::main()
{
    MediaDatabaseUpdaterThread::main();
    // Stopped: what was handed to the pool and not begun is dropped, what runs is waited for.
    DecodePool::shared().cancel(this);
}

void MDItemUpdaterThread::continueJobs()
{
    // A thread driven from another one (tests) runs its jobs in place, one after the other.
    const bool handsToPool = NSThreadExt::currentThreadExt() == this;
    if (handsToPool && isDecodeJob(*jobsStack_.back())) {
        DecodePool::shared().waitForRoom(this, [this] { return isCancelled(); });
        if (isCancelled())
            return;
        // What came while the workers were busy competes for the free one.
        fillJobsStack(true);
    }
    currentJob_ = jobsStack_.back();
    jobsStack_.pop_back();
    const Value& request = currentJob_->request();
    const std::string type = request[kType].toString();
    if (type == kTypeChangePriority) {
        changePriority(request);
        return;
    }
    if (!isDecodeJob(*currentJob_))
        return;
    if (!handsToPool) {
        runDecodeJob(request);
        return;
    }
    Ref<MDItemUpdaterThread> self(this);
    auto cancellation = std::make_shared<DecodeCancellation>();
    DecodePool::shared().submit(
        this, currentJob_->priority(), currentJob_->index(),
        [self, request, cancellation] {
            if (self->isCancelled() || cancellation->isCancelled())
                return;
            try {
                self->runDecodeJob(request, cancellation.get());
            } catch (const Exception& exception) {
                ZovLog(self->description() + " JOB FAILED: Caught exception " + exception.name() + ": "
                       + exception.reason() + ". Job type " + request[kType].toString() + " path "
                       + request[kPath].toString() + ".");
                self->sendFailure(request);
            }
        },
        [cancellation] { cancellation->cancel(); });
}

void MDItemUpdaterThread::runDecodeJob(const Value& request, DecodeCancellation* cancellation)
{
    if (request[kType].toString() == kTypeDecodeSmall) {
        createImageWithRequest(request);
        return;
    }
    // A link that leads off a removable volume is described as itself and never read.
    const bool leavesVolume = !linkLeavingVolume(request[kPath].toString()).empty();
    const Value attributes = FileSystemFunctions::fileAttributesAtPath(request[kPath].toString(), !leavesVolume);
    if (attributes.size() == 0) {
        sendItemStatus(request, false);
        return;
    }
    if (leavesVolume && request[kNeedsThumbnail].toBool()) {
        Value checked = request;
        checked.remove(kNeedsThumbnail);
        sendItemIsChanged(checked, attributes, cancellation);
        return;
    }
    // Unchanged: same size and modification date, and the same creation date where the file
    // system records one (without one every check would find the file changed).
    const bool unchanged = attributes.contains("NSFileSize") && request.contains(kSize)
        && attributes["NSFileSize"].toInt64() == request[kSize].toInt64() && request.contains(kModificationDate)
        && attributes["NSFileModificationDate"] == request[kModificationDate]
        && (!attributes.contains("NSFileCreationDate") || attributes["NSFileCreationDate"] == request[kCreationDate]);
    if (unchanged && !request[kNeedsThumbnail].toBool())
        sendItemStatus(request, true);
    else
        sendItemIsChanged(request, attributes, cancellation);
}

void MDItemUpdaterThread::changePriority(const Value& request)
{
    if (!request.contains(kPath))
        return;
    std::vector<Ref<MDUpdaterThreadJob>> moved;
    for (std::size_t i = jobsStack_.size(); i > 0; --i) {
        MDUpdaterThreadJob& job = *jobsStack_[i - 1];
        if (job.request()[kType].toString() != kTypeFile || job.request()[kPath] != request[kPath])
            continue;
        // Background high-quality work keeps its place below what the views wait for.
        if (priority::majorFromValue(job.priority()) < 0)
            break;
        Value changed = job.request();
        changed.set(kPriority, request[kNewPriority]);
        job.setRequest(std::move(changed));
        moved.push_back(jobsStack_[i - 1]);
        jobsStack_.erase(jobsStack_.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    for (auto& job : moved)
        insertJob(std::move(job));
}

void MDItemUpdaterThread::sendItemStatus(const Value& request, bool exists)
{
    Value result = resultFor(request);
    result.set(kExists, Value(exists ? kExistsYes : kExistsNo));
    result.set(kStatus, Value(kStatusFinished));
    if (request[kNeedsHighQualityThumbnail].toBool())
        result.set(kNeedsHighQualityThumbnail, Value(true));
    generateCachedImagesIfDataIsProvided(request, result);
    addResult(std::move(result));
}

void MDItemUpdaterThread::generateCachedImagesIfDataIsProvided(const Value& request, Value& result) const
{
    const Value& large = request[kThumbnailLargeData];
    if (large.isData())
        if (Ref<MultiImage> image = createCacheImageForData(large.asData(), {}, 0, false))
            result.set(kThumbnailLargeImage, Value(image));
    const Value& small = request[kThumbnailSmallData];
    if (!small.isData())
        return;
    const float side = smallThumbnailSize();
    const QSizeF box(side, side);
    Ref<MultiImage> image;
    if (large.isData()) {
        image = createCacheImageForData(small.asData(), box, 1.1f, false);
        if (!image)
            image = createCacheImageForData(large.asData(), box, 0, false);
    } else {
        image = createCacheImageForData(small.asData(), box, 1.0f, true);
    }
    if (image)
        result.set(kThumbnailSmallImage, Value(image));
}

void MDItemUpdaterThread::sendItemIsChanged(const Value& request, const Value& attributes,
                                            DecodeCancellation* cancellation)
{
    Value result = resultFor(request);
    result.set(kExists, Value(kExistsYes));
    result.set(kStatus, Value(kStatusFinished));
    if (attributes.contains("NSFileSize"))
        result.set(kSize, attributes["NSFileSize"]);
    if (attributes.contains("NSFileCreationDate"))
        result.set(kCreationDate, attributes["NSFileCreationDate"]);
    if (attributes.contains("NSFileModificationDate"))
        result.set(kModificationDate, attributes["NSFileModificationDate"]);
    const bool highQuality = request[kNeedsHighQualityThumbnail].toBool();
    if (highQuality)
        result.set(kNeedsHighQualityThumbnail, Value(true));
    if (!request[kNeedsThumbnail].toBool()) {
        addResult(std::move(result));
        return;
    }
    const std::string path = request[kPath].toString();
    // Recorded while it decodes: a file that kills the program is not decoded in it at the next
    // start, but apart from it, as a suspect.
    DecodeJournal::Entry decoding(path);
    Ref<RIReperesentation> representation;
    Ref<PlatformImage> pixels;
    const bool sized = request.contains(kImageSize);
    const float smallSize = sized ? static_cast<float>(request[kImageSize].toDouble()) : smallThumbnailSize();
    // One decode gives every size the catalogue stores: a small thumbnail of a file on a volume
    // is decoded at the large size at least, and becomes the stored large thumbnail too where it
    // reaches that size (not where it is an embedded thumbnail smaller than that) and the file
    // is decodable (a PDF gets its small thumbnail only, as before).
    const bool withLarge = !highQuality && NSStringDevices::isVolumePath(path);
    // How the decode ended: a cancel, or decoder processes killed from outside, is no verdict on
    // the file.
    CodecDecodeKind end = CODEC_DECODE_DECODED;
    {
        // A file that is no picture is told once per folder (UndecodableFiles), not once each.
        const RIReperesentation::QuietFailures quiet;
        std::optional<RIReperesentation::DecodeApart> apart;
        if (decoding.apart())
            apart.emplace();
        using Source = RIReperesentation::ThumbnailSource;
        RIReperesentation::Made made = Failure {status::IOError, "the file could not be read"};
        if (highQuality) {
            if (RIReperesentation::Data data = RIReperesentation::dataAtPath(path))
                made = RIReperesentation::imageRepWithThumbnailForData(data, LargeThumbnailSize, Source::Either);
        } else {
            const Source source = useEmbeddedThumbnails() && !sized ? Source::EmbeddedThumbnail : Source::Either;
            const float size = withLarge ? std::max(smallSize, LargeThumbnailSize) : smallSize;
            made = RIReperesentation::createWithSmallThumbnailForPath(path, size, source);
        }
        representation = made.valueOr(nullptr);
        // A representation left undecoded was cancelled first.
        Outcome<Ref<PlatformImage>> decoded
            = representation ? Outcome<Ref<PlatformImage>>(Failure {status::UserCanceled, "cancelled"}) : made.failure();
        if (representation && cancellation) {
            cancellation->setDecoding(representation);
            if (const auto hook = decodeHook())
                hook(path, decoding.apart(), [cancellation] { return cancellation->isCancelled(); });
            if (!cancellation->isCancelled())
                decoded = representation->decoded();
            cancellation->setDecoding(nullptr);
        } else if (representation) {
            decoded = representation->decoded();
        }
        if (!decoded && cancellation && cancellation->isCancelled())
            return; // neither decodable nor not: asked again later
        pixels = decoded.valueOr(nullptr);
        end = decoded ? CODEC_DECODE_DECODED : RIReperesentation::decodeKindOfStatus(decoded.status());
        // A decoder process that stops on a file is the file's own doing; only where the run
        // before died decoding it too (a suspect, decoded apart) is it held as a culprit.
        if (end == CODEC_DECODE_STOPPED_DECODER && !decoding.apart())
            end = CODEC_DECODE_UNDECODABLE;
        if (end == CODEC_DECODE_UNDECODABLE || end == CODEC_DECODE_STOPPED_DECODER)
            UndecodableFiles::shared().note(path, decoded.reason());
        if (end != CODEC_DECODE_DECODED)
            result.set(kDecodeFailure, Value(decoded.reason()));
        // Neither a cancel nor a kill from outside tells anything of the file.
        if (end != CODEC_DECODE_CANCELLED && end != CODEC_DECODE_KILLED_FROM_OUTSIDE)
            decoding.settle();
    }
    result.set(kDecodeEnd, Value(static_cast<std::int64_t>(end)));
    // What follows is the program's own work on the decoded picture.
    decoding.handling();
    const bool decodable = pixels && representation->type() != "com.adobe.pdf";
    if (pixels) {
        const QSizeF decoded(double(representation->pixelsWide()), double(representation->pixelsHigh()));
        Ref<MultiImage> large;
        if (highQuality)
            large = createCacheImageForRepresentation(*representation, {});
        else if (withLarge && decodable && coversLargeThumbnail(decoded, representation->pageMetadata()))
            large = createCacheImageForRepresentation(*representation, fittedInto(decoded, LargeThumbnailSize));
        if (large)
            if (Value::Bytes data = largeThumbnailData(*large, pixels->hasAlpha()); !data.empty())
                result.set(kThumbnailLargeData, Value(std::move(data)));
        if (!highQuality)
            if (Ref<MultiImage> image = createCacheImageForRepresentation(*representation, fittedInto(decoded, smallSize)))
                result.set(kThumbnailSmallImage, Value(image));
    }
    if (end != CODEC_DECODE_CANCELLED && end != CODEC_DECODE_KILLED_FROM_OUTSIDE)
        result.set(kIsDecodable, Value(decodable));
    if (decodable) {
        // The picture's facts as the metadata tables show them: its own size, upright.
        const Value page = representation->pageMetadata();
        Value metadata = Value::dictionary();
        for (const auto& [key, value] : page.asDictionary())
            if (value.isDictionary())
                metadata.set(key, value);
        for (const char* key : kPageFacts)
            if (page.contains(key))
                metadata.set(key, page[key]);
        const std::uint32_t orientation = RIReperesentation::imageOrientationFromMetadata(page);
        if (page.contains(kImagePropertyPixelWidth) && page.contains(kImagePropertyPixelHeight)) {
            const QSizeF upright = RIReperesentation::convertSizeWithOrientation(
                orientation, QSizeF(page[kImagePropertyPixelWidth].toDouble(), page[kImagePropertyPixelHeight].toDouble()));
            metadata.set(kImagePropertyPixelWidth, Value(static_cast<long long>(upright.width())));
            metadata.set(kImagePropertyPixelHeight, Value(static_cast<long long>(upright.height())));
        }
        result.set(kPageMetadata, std::move(metadata));
    }
    addResult(std::move(result));
}

void MDItemUpdaterThread::createImageWithRequest(const Value& request)
{
    Value result = resultFor(request);
    const Value& data = request[kThumbnailLargeData];
    if (data.isData())
        if (Ref<MultiImage> image = createCacheImageForData(data.asData(), sizeOf(request[kSize]), 0, false))
            result.set(kThumbnailSmallImage, Value(image));
    // Sent with or without an image: the item's pending decode ends either way.
    addResult(std::move(result));
}

Ref<MultiImage> MDItemUpdaterThread::createCacheImageForData(const Value::Bytes& data, QSizeF size, float maximumZoom,
                                                             bool createIfZoomTooLarge) const
{
    Ref<RIReperesentation> representation = RIReperesentation::imageRepWithData(data, false).valueOr(nullptr);
    if (!representation)
        return {};
    const double w = double(representation->pixelsWide()), h = double(representation->pixelsHigh());
    if (!(w > 0 && h > 0))
        return {};
    QSizeF target(w, h);
    if (!size.isEmpty()) {
        double zoom = std::min(size.width() / w, size.height() / h);
        if (maximumZoom > 0 && zoom > maximumZoom) {
            if (!createIfZoomTooLarge)
                return {};
            zoom = maximumZoom;
        }
        target = QSizeF(std::max(1.0, std::floor(w * zoom)), std::max(1.0, std::floor(h * zoom)));
    }
    return createCacheImageForRepresentation(*representation, target);
}

Ref<MultiImage> MDItemUpdaterThread::createCacheImageForRepresentation(RIReperesentation& representation,
                                                                       QSizeF size) const
{
    if (size.isEmpty())
        size = QSizeF(double(representation.pixelsWide()), double(representation.pixelsHigh()));
    Ref<PlatformImage> pixels = representation.cgImage();
    if (!pixels || size.isEmpty())
        return {};
    Ref<RIReperesentation> copy =
        RIReperesentation::createWithCGImage(pixels, size, representation.pageMetadata(), highQualityScaling());
    if (!copy)
        return {};
    Ref<MultiImage> image = MultiImage::create(copy->size());
    image->addRepresentation(Ref<ImageRep>(copy));
    image->setCacheMode(MultiImage::CacheMode::Never);
    image->setDataRetained(true);
    image->setScalesWhenResized(false);
    image->setCacheDepthMatchesImageDepth(true);
    image->setFlipped(true);
    return image;
}

} // namespace vistel
