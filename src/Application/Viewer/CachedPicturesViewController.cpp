/*
 * Keeps the list of decodable pictures built from a browsing data source, tracks which one is
 * current, and decodes a window of pictures around it ahead of time on decoder workers. Selection
 * changes go through setSelectedImagesIndexes, which releases decoders that leave the window and
 * starts the decode chain. Each decode's finish (imageDecodingFinished) picks the next entry
 * through nextImageIndexToCash, so one start leads to the next until the window is decoded. The
 * attached browser answers decode sizes and is told of new bitmaps, and the current picture's
 * placeholder thumbnail must be on the screen before that picture's own decode starts. Redecodes
 * at a new drawn size and deferred starts are posted to the run loop; stop keeps the shown
 * picture's decoder so the next start can reuse it.
 */
#include "Application/Viewer/CachedPicturesViewController.h"

#include <algorithm>
#include <cmath>

#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/Viewer/CachedImage.h"
#include "Application/Viewer/CachedImageBrowserProtocol.h"
#include "Application/Viewer/ImageDecoder.h"
#include "Application/Viewer/ImageInformation.h"
#include "Application/Viewer/ImageZoomParameter.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace {

// The not-found index; currentImageIndex maps any selection index at or beyond NSNotFound to this
// value.
constexpr unsigned NoIndex = unsigned(NSNotFound);
// A bitmap this close to the wanted size is kept.
constexpr double RedecodeTolerance = 2.0;

// A linear search by pointer identity; it answers NoIndex once the entry has left the list.
unsigned indexOf(const ImageInformationList& list, const ImageInformation* information)
{
    const auto found = std::find(list.begin(), list.end(), information);
    return found == list.end() ? NoIndex : unsigned(found - list.begin());
}

} // namespace

Ref<CachedPicturesViewController> CachedPicturesViewController::create(Ref<Object> dataSourceObject,
                                                                       IBrowsingGetSelection* dataSource)
{
    return Ref<CachedPicturesViewController>::adopt(new CachedPicturesViewController(std::move(dataSourceObject), dataSource));
}

CachedPicturesViewController::CachedPicturesViewController(Ref<Object> dataSourceObject, IBrowsingGetSelection* dataSource)
    : dataSourceObject_(std::move(dataSourceObject))
    , dataSource_(dataSource)
    , arrayController_(std::make_unique<ImageInformationArrayController>())
{
}

CachedPicturesViewController::~CachedPicturesViewController()
{
    // No decode runs here: a running worker keeps its list alive.
    if (isStarted_)
        stop();
    // All three keys used for posts in this class are cancelled.
    if (RunLoop* loop = RunLoop::current()) {
        loop->cancelPerforms(this);
        loop->cancelPerforms(&runningDecoders_);
        loop->cancelPerforms(&pendingRedecode_);
    }
}

// --- life and list ---------------------------------------------------------------------------

void CachedPicturesViewController::startWithBrowser(CachedImageBrowserProtocol* browser)
{
    // Attaching again while started only swaps the browser and refreshes it. The first start
    // builds the list, adopts a kept decoder, and registers for folder and selection
    // notifications.
    picturesBrowser_ = browser;
    if (!isStarted_) {
        isStarted_ = true;
        // The count is not reset: finishes of decodes stopped earlier may still be on their way,
        // and each lowers it.
        reloadImagesFromDataSource();
        dataSource_->addFolderUpdateObserver(this);
        dataSource_->addNotificationObserver(this);
    }
    if (picturesBrowser_)
        picturesBrowser_->updateContent();
}

// isStarted_ is cleared first, so finishes that arrive later return early in
// imageDecodingFinished. Decodes are stopped and the shown picture kept before the list is
// emptied, because keepShownPicture reads the current entry.
void CachedPicturesViewController::stop()
{
    isStarted_ = false;
    picturesBrowser_ = nullptr;
    dataSource_->removeObserverForAllItems(this);
    dataSource_->removeNotificationObserver(this);
    stopRunningDecodes();
    pendingRedecode_ = nullptr;
    keepShownPicture();
    arrayController_->setContent({});
}

// Keeps the item, its modification date and its decoder only when the current picture has a
// CachedImage, did not fail and has an item; otherwise both are left cleared. Taking the decoder
// out of the entry keeps it from going with the emptied list.
void CachedPicturesViewController::keepShownPicture()
{
    keptItem_ = nullptr;
    keptDecoder_ = nullptr;
    ImageInformation* current = currentImageInformation();
    if (!current || !current->image() || current->decodingFailed() || !current->imageItem())
        return;
    keptItem_ = Ref<FileSystemItemMO>(current->imageItem());
    keptModified_ = keptItem_->modificationDate();
    keptDecoder_ = current->takeDecoder();
}

// The kept pair is consumed whatever happens, so it is used at most once. The decoder goes to the
// first rebuilt entry for the same item that has no decoder; if there is no such entry it is
// dropped.
void CachedPicturesViewController::adoptKeptPicture()
{
    const Ref<FileSystemItemMO> item = std::move(keptItem_);
    Ref<ImageDecoder> decoder = std::move(keptDecoder_);
    keptItem_ = nullptr;
    keptDecoder_ = nullptr;
    // A file changed since is decoded again.
    if (!item || !decoder || item->modificationDate() != keptModified_)
        return;
    for (const Ref<ImageInformation>& entry : arrayController_->arrangedObjects())
        if (entry->imageItem() == item.get() && !entry->imageDecoder()) {
            entry->adoptDecoder(std::move(decoder));
            return;
        }
}

void CachedPicturesViewController::stopRunningDecodes()
{
    // Copied: the decoders stay listed until their finishes arrive.
    const std::vector<Ref<ImageDecoder>> running = runningDecoders_;
    // Finishes erase entries from runningDecoders_, and iterating over the copy keeps such an
    // erase from disturbing this loop.
    for (const Ref<ImageDecoder>& decoder : running)
        decoder->stop();
}

bool CachedPicturesViewController::isBrowserIsActive(const CachedImageBrowserProtocol* browser) const
{
    return browser && browser == picturesBrowser_;
}

// Walks the data source's objects in order and skips those that are not decodable. An entry from
// `reusable` with the same item is used again, so its decoder and bitmap survive. The current
// picture is the first one whose data-source position is selected, else the first picture.
// Example: objects [x, a, b] where x is not decodable, with position 2 selected, give the list [a,
// b] and current 1.
ImageInformationList CachedPicturesViewController::buildList(const ImageInformationList& reusable,
                                                             unsigned* currentIndex) const
{
    const IndexSet selected = dataSource_->selectedObjectsIndexes();
    ImageInformationList list;
    unsigned current = NoIndex;
    const unsigned count = dataSource_->foldersObjectsCount();
    for (unsigned position = 0; position < count; ++position) {
        const Ref<FileSystemItemMO> item = dataSource_->foldersObjectAtIndex(position);
        if (!item || !item->isDecodable())
            continue;
        const auto reused = std::find_if(reusable.begin(), reusable.end(), [&](const Ref<ImageInformation>& entry) {
            return entry->imageItem() == item.get();
        });
        Ref<ImageInformation> entry = reused != reusable.end() ? *reused : ImageInformation::initWithItem(item);
        // An item whose entry cannot be made is logged and left out of the list.
        if (!entry) {
            ZovLog("CachedPicturesViewController::observeValueForKeyPath invalid imageInformation " + item->fullPath());
            continue;
        }
        list.push_back(std::move(entry));
        if (current == NoIndex && selected.containsIndex(position))
            current = unsigned(list.size() - 1);
    }
    if (current == NoIndex && !list.empty())
        current = 0;
    *currentIndex = current;
    return list;
}

// The selection is cleared before setSelectedImageIndex, so the change is seen as one from no
// picture, and that runs the decode start for the new current picture. With an empty list nothing
// is selected and nothing starts.
void CachedPicturesViewController::reloadImagesFromDataSource()
{
    oldSelectedIndex_ = NoIndex;
    unsigned current = NoIndex;
    ImageInformationList list = buildList({}, &current);
    arrayController_->setContent(std::move(list));
    adoptKeptPicture();
    arrayController_->setSelectionIndexes(IndexSet());
    setSelectedImageIndex(current);
}

// --- current picture and navigation ----------------------------------------------------------

unsigned CachedPicturesViewController::currentImageIndex() const
{
    const std::uint64_t first = arrayController_->selectionIndexes().firstIndex();
    return first >= NSNotFound ? NoIndex : unsigned(first);
}

ImageInformation* CachedPicturesViewController::currentImageInformation() const
{
    return imageInformationAtIndex(currentImageIndex());
}

// Null until the current entry has a CachedImage.
Ref<CachedImage> CachedPicturesViewController::currentImage() const
{
    ImageInformation* current = currentImageInformation();
    return current ? current->image() : nullptr;
}

// Prepares the placeholder only on the first ask for each entry; after stop, or with no current
// entry, it answers null.
Ref<CachedImage> CachedPicturesViewController::currentPlaceholder()
{
    ImageInformation* current = currentImageInformation();
    if (!isStarted_ || !current)
        return nullptr;
    if (!current->placeholderAsked())
        preparePlaceholder(current);
    return current->placeholder();
}

namespace {

// The bitmap a held thumbnail draws with; null without one.
QImage heldBitmap(const Ref<MultiImage>& thumbnail)
{
    // Uses the representation best suited to the thumbnail's own size and converts its platform
    // image; if any step is missing the result is a null QImage.
    const Ref<ImageRep> rep = thumbnail ? thumbnail->bestRepresentationForSize(thumbnail->size()) : nullptr;
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    return pixels ? pixels->toQImage() : QImage();
}

} // namespace

// The entry is marked as asked first, so this runs once per entry. A held large thumbnail is used
// at once. Otherwise the small held one, possibly null, is set now, and stored large-thumbnail
// data, when there is any, is decoded and replaces it when it arrives.
void CachedPicturesViewController::preparePlaceholder(ImageInformation* entry)
{
    entry->setPlaceholderAsked(true);
    FileSystemItemMO* item = entry->imageItem();
    if (!item)
        return;
    // Held decoded (the grid drew it): at once.
    if (const QImage large = heldBitmap(item->heldThumbnailImageLarge()); !large.isNull()) {
        entry->setPlaceholder(large, isFlipped());
        return;
    }
    entry->setPlaceholder(heldBitmap(item->heldThumbnailImage()), isFlipped());
    std::optional<Value::Bytes> stored = item->hasCachedThumbnailLargeData() ? item->thumbnailLargeData() : std::nullopt;
    if (!stored || stored->empty())
        return;
    // Queued before the picture's own decode: interactive tasks are taken oldest first.
    ImageDecoder::decodeThumbnail(
        std::move(*stored),
        [self = Ref<CachedPicturesViewController>(this), entry = Ref<ImageInformation>(entry)](QImage thumbnail) {
            // Looked up again on arrival, because the list may have been rebuilt while the
            // thumbnail decoded.
            const unsigned index = indexOf(self->arrayController_->arrangedObjects(), entry.get());
            // Gone from the list, released, or decoded meanwhile: not wanted any more.
            if (thumbnail.isNull() || !self->isStarted_ || index == NoIndex || !entry->placeholderAsked() || entry->image())
                return;
            entry->setPlaceholder(std::move(thumbnail), self->isFlipped());
            if (self->picturesBrowser_)
                self->picturesBrowser_->imageUpdated(index);
        });
}

// Sets the drawn flag once per entry. Only for the still-current entry of a started list does it
// resume the decode chain that initialCachProcess held back.
void CachedPicturesViewController::placeholderDrawn(ImageInformation* entry)
{
    if (!entry || entry->placeholderDrawn())
        return;
    entry->setPlaceholderDrawn(true);
    if (isStarted_ && entry == currentImageInformation())
        initialCachProcess();
}

unsigned CachedPicturesViewController::imagesCount() const
{
    return unsigned(arrayController_->arrangedObjects().size());
}

// Any out-of-range index, NoIndex included, gives null.
ImageInformation* CachedPicturesViewController::imageInformationAtIndex(unsigned index) const
{
    const ImageInformationList& list = arrayController_->arrangedObjects();
    return index < list.size() ? list[index].get() : nullptr;
}

Ref<FileSystemItemMO> CachedPicturesViewController::imageItemAtIndex(unsigned index) const
{
    ImageInformation* information = imageInformationAtIndex(index);
    return information ? Ref<FileSystemItemMO>(information->imageItem()->managedObject()) : nullptr;
}

// Wraps around: with 3 pictures, the next of 2 is 0 and the previous of 0 is 2. With no selection
// both answer 0, or NoIndex for an empty list.
unsigned CachedPicturesViewController::nextImageIndex() const
{
    const unsigned count = imagesCount();
    const unsigned current = currentImageIndex();
    if (current == NoIndex)
        return count ? 0 : NoIndex;
    return current + 1 >= count ? 0 : current + 1;
}

unsigned CachedPicturesViewController::previousImageIndex() const
{
    const unsigned count = imagesCount();
    const unsigned current = currentImageIndex();
    if (current == NoIndex)
        return count ? 0 : NoIndex;
    return current == 0 ? count - 1 : current - 1;
}

void CachedPicturesViewController::nextImage() { setSelectedImageIndex(nextImageIndex()); }
void CachedPicturesViewController::previousImage() { setSelectedImageIndex(previousImageIndex()); }
void CachedPicturesViewController::firstImage() { setSelectedImageIndex(0); }
void CachedPicturesViewController::lastImage()
{
    const unsigned count = imagesCount();
    setSelectedImageIndex(count ? count - 1 : NoIndex);
}

// NoIndex becomes an empty set, which setSelectedImagesIndexes refuses unless the list is empty.
void CachedPicturesViewController::setSelectedImageIndex(unsigned index)
{
    setSelectedImagesIndexes(index == NoIndex ? IndexSet() : IndexSet(index));
}

// An empty set is refused while pictures exist, so a non-empty list keeps a selection, and only
// the first index of a larger set is used. On a real change, decoders of the old window that fall
// outside the new window are released first. An already decoded picture then defers the chain to
// the next pass; any other picture starts it at once.
void CachedPicturesViewController::setSelectedImagesIndexes(const IndexSet& indexes)
{
    if (indexes.empty() && imagesCount() > 0)
        return;
    const unsigned old = currentImageIndex();
    oldSelectedIndex_ = old;
    arrayController_->setSelectionIndexes(indexes.empty() ? IndexSet() : IndexSet(indexes.firstIndex()));
    if (currentImageIndex() != old) {
        releaseCachAroundIndex(old);
        const ImageInformation* current = currentImageInformation();
        if (current && current->state() == ImageInformation::Decoded)
            scheduleInitialCachProcess(); // shown at once; the neighbours after this pass
        else
            initialCachProcess();
    }
}

// Keyed by &runningDecoders_ and cancelled first, so quick selection changes leave a single
// pending start; without a run loop it runs at once.
void CachedPicturesViewController::scheduleInitialCachProcess()
{
    RunLoop* loop = RunLoop::current();
    if (!loop) {
        initialCachProcess();
        return;
    }
    loop->cancelPerforms(&runningDecoders_);
    loop->perform([self = Ref<CachedPicturesViewController>(this)] { self->initialCachProcess(); },
                  {NSRunLoopCommonModes}, 0, &runningDecoders_);
}

const IndexSet& CachedPicturesViewController::selectedImagesIndexes() const { return arrayController_->selectionIndexes(); }

// Selects the first item whose name matches exactly; every name checked is logged.
bool CachedPicturesViewController::setSelectedImageWithFileName(const std::string& name)
{
    const ImageInformationList& list = arrayController_->arrangedObjects();
    ZovLog(std::to_string(list.size()));
    for (unsigned index = 0; index < list.size(); ++index) {
        FileSystemItemMO* item = list[index]->imageItem();
        if (!item)
            continue;
        const std::string itemName = item->name();
        ZovLog(itemName);
        if (itemName == name) {
            setSelectedImageIndex(index);
            return true;
        }
    }
    return false;
}

// Adds 90 degrees, while rotateImageRight adds 270. Only the current picture leads to a browser
// update; other entries use their angle when shown.
void CachedPicturesViewController::rotateImageLeft(ImageInformation* information)
{
    if (!information)
        return;
    information->setImageAngel(information->imageAngel() + 90);
    if (information == currentImageInformation() && picturesBrowser_)
        picturesBrowser_->updateContent();
}

void CachedPicturesViewController::rotateImageRight(ImageInformation* information)
{
    if (!information)
        return;
    information->setImageAngel(information->imageAngel() + 270);
    if (information == currentImageInformation() && picturesBrowser_)
        picturesBrowser_->updateContent();
}

// With no CachedImage yet it starts the decode chain and answers null; otherwise it answers the
// image. For the attached browser it also compares the bitmap's size with what a decode of the
// wanted size would give, and queues a redecode when they differ by more than RedecodeTolerance.
Ref<CachedImage> CachedPicturesViewController::currentImageWithSize(QSizeF size, CachedImageBrowserProtocol* browser,
                                                                    unsigned)
{
    Ref<CachedImage> image = currentImage();
    if (!image) {
        initialCachProcess();
        return nullptr;
    }
    if (!isBrowserIsActive(browser))
        return image;
    ImageInformation* current = currentImageInformation();
    QSize bitmapSize;
    {
        Locker guard(image->mutex());
        // No bitmap yet means its first decode is still running, so no second one is asked for.
        if (image->bitmap().isNull())
            return image;
        bitmapSize = image->bitmap().size();
    }
    QSizeF wanted = size;
    // While the view draws fast, the reduced size of the whole picture replaces the caller's wish.
    if (fastImageDraw()) {
        wanted = browser->convertFastImageDrawSize(current->imageSize());
        RunLoop* loop = RunLoop::current();
        if (loop && loop->currentMode() == NSEventTrackingRunLoopMode) {
            // The full bitmap once the tracking ends (performs in the default mode wait for it).
            loop->cancelPerforms(this);
            // Keyed by this, so only one such refresh is queued, and it checks that the browser is
            // still attached when it runs.
            loop->perform(
                [self = Ref<CachedPicturesViewController>(this), browser] {
                    if (self->isBrowserIsActive(browser))
                        browser->updateContent();
                },
                {NSDefaultRunLoopMode}, 0, this);
        }
    }
    if (wanted.width() > image->size().width())
        wanted = image->size();
    // Compared with what a decode of that wish would give (whole pixels, capped), so that a
    // capped or rounded bitmap is not decoded again at every draw.
    const QSize target = ImageDecoder::bitmapSizeFor(wanted, image->size());
    if (target.isEmpty() || current->decodingFailed())
        return image;
    // Example: a target of 1000x750 against a 999x750 bitmap keeps the bitmap; against a 640x480
    // bitmap a redecode is queued.
    if (std::abs(target.width() - bitmapSize.width()) > RedecodeTolerance
        || std::abs(target.height() - bitmapSize.height()) > RedecodeTolerance) {
        // Started after this pass: the frame draws the bitmap there is without waiting for a
        // worker to start.
        RunLoop* loop = RunLoop::current();
        // Only the newest wish is kept: a second call before the post runs overwrites the entry
        // and size without posting again.
        const bool queued = pendingRedecode_ != nullptr;
        pendingRedecode_ = Ref<ImageInformation>(current);
        pendingRedecodeSize_ = wanted;
        if (!loop)
            startPendingRedecode();
        else if (!queued)
            loop->perform([self = Ref<CachedPicturesViewController>(this)] { self->startPendingRedecode(); },
                          {NSRunLoopCommonModes}, 0, &pendingRedecode_);
    }
    return image;
}

// Takes the pending entry out so a later wish can post again. A start that fails marks the decode
// as expired, which makes nextImageIndexToCash choose the current picture again when the view is
// not drawing fast.
void CachedPicturesViewController::startPendingRedecode()
{
    const Ref<ImageInformation> entry = std::move(pendingRedecode_);
    if (!entry || entry.get() != currentImageInformation())
        return; // another picture is shown meanwhile
    const Ref<ImageZoomParameter> parameter = ImageZoomParameter::ImageZoomParameterWithSize(pendingRedecodeSize_);
    if (!startDecode(entry.get(), parameter.get()))
        entry->setDecodingExpired(true);
}

// Both answer false with no browser attached.
bool CachedPicturesViewController::fastImageDraw() const { return picturesBrowser_ && picturesBrowser_->fastImageDraw(); }
bool CachedPicturesViewController::isFlipped() const { return picturesBrowser_ && picturesBrowser_->isFlipped(); }

// --- list observers --------------------------------------------------------------------------

void CachedPicturesViewController::addSelectionObserver(ArrayControllerObserver* observer)
{
    arrayController_->addObserver(observer);
}

void CachedPicturesViewController::removeSelectionObserver(ArrayControllerObserver* observer)
{
    arrayController_->removeObserver(observer);
}

// Accepts its own array controller, or another whose selected objects are the same.
bool CachedPicturesViewController::isValidArrayController(const ImageInformationArrayController* controller) const
{
    return controller
        && (controller == arrayController_.get() || controller->selectedObjects() == arrayController_->selectedObjects());
}

// --- the data source's answers ---------------------------------------------------------------

unsigned CachedPicturesViewController::selectedFoldersCount() const { return dataSource_->selectedFoldersCount(); }
bool CachedPicturesViewController::isFolderSelected(const FileSystemItemMO* item) const
{
    return dataSource_->isFolderSelected(item);
}
bool CachedPicturesViewController::isSelectedFolderFromSingleVolume() const
{
    return dataSource_->isSelectedFolderFromSingleVolume();
}
Ref<FileSystemItemMO> CachedPicturesViewController::selectedFolderAtIndex(unsigned index) const
{
    return dataSource_->selectedFolderAtIndex(index);
}
// The objects are the pictures: their positions are those of selectedObjectsIndexes().
unsigned CachedPicturesViewController::foldersObjectIndex(FileSystemItemMO* item) const
{
    const ImageInformationList& list = arrayController_->arrangedObjects();
    for (unsigned index = 0; item && index < list.size(); ++index)
        if (list[index]->imageItem() == item)
            return index;
    return NoIndex;
}
unsigned CachedPicturesViewController::foldersObjectsCount() const { return imagesCount(); }
Ref<FileSystemItemMO> CachedPicturesViewController::foldersObjectAtIndex(unsigned index) const
{
    return imageItemAtIndex(index);
}
void CachedPicturesViewController::addFolderUpdateObserver(IFSItemChangedNotification*)
{
    dataSource_->addFolderUpdateObserver(this);
}
void CachedPicturesViewController::removeObserverForAllItems(IFSItemChangedNotification* observer)
{
    dataSource_->removeObserverForAllItems(observer);
}
void CachedPicturesViewController::addNotificationObserver(BrowsingSelectionNotificationObserver* observer)
{
    dataSource_->addNotificationObserver(observer);
}
void CachedPicturesViewController::removeNotificationObserver(BrowsingSelectionNotificationObserver* observer)
{
    dataSource_->removeNotificationObserver(observer);
}

// Does nothing while stopped. The entries of the current window are collected first and passed to
// buildList as reusable, so a rebuild keeps their decoders; entries outside the window get a fresh
// ImageInformation. After a rebuild the same picture stays selected if it remains; otherwise the
// old index is kept if still valid, else the last one is chosen. Example: with 5 pictures and
// current 4 removed, index 4 is out of range among 4, so 3 is selected.
void CachedPicturesViewController::handleBrowsingSelectionNotifications(const Notification& notification)
{
    if (!isStarted_)
        return;
    const Value& info = notification.userInfo;
    const SelectionChange changes = selectionChangesIn(info);
    // The window as it is now; its entries keep their decoders through a rebuild.
    ImageInformationList window;
    cachedObjectsIndexes(currentImageIndex()).enumerate([&](std::uint64_t index) {
        window.push_back(arrayController_->arrangedObjects()[index]);
        return true;
    });
    if (hasAny(changes, SelectionChange::List)) {
        const Ref<ImageInformation> current(currentImageInformation());
        const unsigned oldIndex = currentImageIndex();
        unsigned ignored = NoIndex;
        arrayController_->setContent(buildList(window, &ignored));
        const unsigned count = imagesCount();
        const unsigned kept = indexOf(arrayController_->arrangedObjects(), current.get());
        if (kept != NoIndex)
            arrayController_->setSelectionIndexes(IndexSet(kept));
        else
            setSelectedImageIndex(count == 0 ? NoIndex : oldIndex != NoIndex && oldIndex < count ? oldIndex : count - 1);
        if (currentImageInformation() != current.get()) {
            // Another picture at the same place: shown and decoded as any new current one.
            initialCachProcess();
            if (picturesBrowser_)
                picturesBrowser_->updateContent();
        }
    }
    if (!info.contains(FSItemChangeNotification))
        return;
    const Value& changed = info[FSItemChangeNotification];
    for (const Ref<ImageInformation>& entry : window) {
        FileSystemItemMO* item = entry->imageItem();
        // The changed items are named by the URI of their permanent object ID, and only entries of
        // the window are checked.
        if (!item || !changed.contains(item->permanentObjectID().uriRepresentation()))
            continue;
        // The file changed: its old pixels go, and a file that failed is tried again.
        entry->setDecodingFailed(false);
        entry->releaseDecoder();
        // Runs once per changed entry; each call starts at most one decode, and the rest follow
        // from the finishes.
        initialCachProcess();
    }
}

// --- decode-ahead ----------------------------------------------------------------------------

IndexSet CachedPicturesViewController::cachedObjectsIndexes(unsigned index) const
{
    // The current index plus up to cashRadius() neighbours on each side, wrapping around; the
    // IndexSet drops duplicates, so a short list gives each picture once. Example: 5 pictures,
    // current 0, radius 2 give {0,1,4,2,3}; 3 pictures with radius 2 give {0,1,2}. NoIndex or an
    // index out of range gives an empty set, which also avoids a modulo by zero.
    const unsigned count = imagesCount();
    IndexSet window;
    if (index == NoIndex || index >= count)
        return window;
    window.addIndex(index);
    for (unsigned k = 1; k <= cashRadius(); ++k) {
        const unsigned step = k % count;
        window.addIndex((index + step) % count);
        window.addIndex((index + count - step) % count);
    }
    return window;
}

// Must run after the selection changes: the kept window comes from the new current index, and only
// entries of the old window outside it lose their decoders.
void CachedPicturesViewController::releaseCachAroundIndex(unsigned oldIndex)
{
    const IndexSet kept = cachedObjectsIndexes(currentImageIndex());
    cachedObjectsIndexes(oldIndex).enumerate([&](std::uint64_t index) {
        if (!kept.containsIndex(index))
            if (ImageInformation* entry = imageInformationAtIndex(unsigned(index)))
                entry->releaseDecoder();
        return true;
    });
}

// Chooses the single next decode. Nothing starts while the current picture decodes. The current
// picture is chosen when it is not yet decoded, or when its decode expired and the view is not
// drawing fast, unless its decode failed. Nothing starts while any forward neighbour decodes.
// Otherwise the nearest undecoded neighbour is chosen, forward before backward: for current 5 of
// 10 with radius 2 the order checked is 6, 4, 7, 3.
unsigned CachedPicturesViewController::nextImageIndexToCash() const
{
    const unsigned count = imagesCount();
    const unsigned current = currentImageIndex();
    if (!allowStartCaching() || current == NoIndex || count == 0)
        return NoIndex;
    ImageInformation* entry = imageInformationAtIndex(current);
    const int state = entry->state();
    if (state == ImageInformation::Decoding)
        return NoIndex;
    if (!entry->decodingFailed()) {
        if (state == ImageInformation::NotDecoded)
            return current;
        if (entry->decodingExpired() && !fastImageDraw())
            return current;
    }
    for (unsigned k = 1; k <= cashRadius(); ++k)
        if (imageInformationAtIndex((current + k) % count)->state() == ImageInformation::Decoding)
            return NoIndex; // nothing new starts while a forward neighbour decodes
    // A neighbour is decoded ahead only when its size is known before decoding.
    const auto worthDecoding = [](const ImageInformation* neighbour) {
        return neighbour->state() == ImageInformation::NotDecoded && !neighbour->decodingFailed()
            && !neighbour->imageSize().isEmpty();
    };
    for (unsigned k = 1; k <= cashRadius(); ++k) {
        const unsigned next = (current + k) % count;
        if (worthDecoding(imageInformationAtIndex(next)))
            return next;
        const unsigned previous = (current + count - k % count) % count;
        if (worthDecoding(imageInformationAtIndex(previous)))
            return previous;
    }
    return NoIndex;
}

// Starts at most one decode; the chain carries on from imageDecodingFinished. It needs an attached
// browser, which answers the decode size.
void CachedPicturesViewController::initialCachProcess()
{
    if (!picturesBrowser_)
        return;
    const unsigned index = nextImageIndexToCash();
    ImageInformation* entry = imageInformationAtIndex(index);
    if (!entry)
        return;
    // The current picture's placeholder first: its thumbnail's decode goes before the picture's.
    if (index == currentImageIndex() && !entry->image()) {
        if (!entry->placeholderAsked())
            preparePlaceholder(entry);
        // And on the screen before the picture's decode takes the processor from its frame.
        if (entry->placeholder() && !entry->placeholderDrawn() && picturesBrowser_->drawsPlaceholderFirst())
            return;
    }
    Ref<ImageZoomParameter> parameter = zoomInformationForImageInformation(entry);
    const bool sizeKnown = !entry->imageSize().isEmpty();
    if (!parameter && !sizeKnown)
        // The current picture's size is not known yet: its decoder reads the header first,
        // and the finish asks the view again.
        parameter = ImageZoomParameter::ImageZoomParameterWithSize(QSizeF());
    else if (parameter && sizeKnown && ImageDecoder::bitmapSizeFor(parameter->size(), entry->imageSize()).isEmpty())
        return; // the view wants nothing drawn now (no room)
    startDecode(entry, parameter.get());
}

// A count above MaximumDecodes is logged but still stored.
void CachedPicturesViewController::setCurrentUpdateTreadsCount(unsigned count)
{
    if (count > MaximumDecodes)
        ZovLog("CachedPicturesViewController::setCurrentUpdateTreadsCount invalid thread count");
    currentUpdateTreadsCount_ = count;
}

// Refuses when caching is not allowed or when the entry does not start. A started decode raises
// the count and is listed in runningDecoders_; imageDecodingFinished undoes both.
bool CachedPicturesViewController::startDecode(ImageInformation* information, ImageZoomParameter* parameter)
{
    if (!information || !parameter) {
        ZovLog("CachedPicturesViewController::startDecode invalid argument");
        return false;
    }
    if (!allowStartCaching() || !information->startDecode(this, parameter))
        return false;
    setCurrentUpdateTreadsCount(currentUpdateTreadsCount_ + 1);
    runningDecoders_.emplace_back(information->imageDecoder());
    return true;
}

Ref<ImageZoomParameter> CachedPicturesViewController::zoomInformationForImageInformation(ImageInformation* information) const
{
    return picturesBrowser_ ? picturesBrowser_->zoomInformationForImageInformation(information) : nullptr;
}

// The running list and the count are lowered first, even after stop, so a later start counts from
// the right value. A finish for an entry that is no longer listed, or whose decoder was replaced,
// only passes the slot on. Otherwise it records a failure, drops the placeholder once a
// CachedImage exists, tells the browser, releases the decoder if it is still flagged, and starts
// the next decode.
void CachedPicturesViewController::imageDecodingFinished(ImageInformation* information, ImageDecoder* decoder)
{
    const auto running = std::find(runningDecoders_.begin(), runningDecoders_.end(), decoder);
    if (running != runningDecoders_.end())
        runningDecoders_.erase(running);
    if (currentUpdateTreadsCount_ > 0)
        setCurrentUpdateTreadsCount(currentUpdateTreadsCount_ - 1);
    if (!isStarted_)
        return;
    const unsigned index = indexOf(arrayController_->arrangedObjects(), information);
    if (index == NoIndex || information->imageDecoder() != decoder) {
        // A rebuilt list or a dropped decoder: the slot goes to the rest of the window.
        initialCachProcess();
        return;
    }
    if (decoder->lastDecodeFailed())
        information->setDecodingFailed(true);
    // Decoded: the thumbnail shown meanwhile goes (a failed decode keeps it shown).
    if (information->image())
        information->clearPlaceholder();
    // The release flag is cleared while the entry is in the current window, so its decoder is
    // kept.
    if (cachedObjectsIndexes(currentImageIndex()).containsIndex(index))
        information->setReleaseDecoderFlag(false);
    if (picturesBrowser_)
        picturesBrowser_->imageUpdated(index);
    if (information->releaseDecoderFlag())
        information->releaseDecoder();
    initialCachProcess();
}

} // namespace vistel
