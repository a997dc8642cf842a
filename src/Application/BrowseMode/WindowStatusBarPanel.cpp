/*
 * Builds and keeps current the browse window's one-line status text. JPEGSizeEstimate fits a
 * linear JPEG size model from two encoded noise pictures; the bar divides a picture frame's free
 * bytes by it. The bar holds the browsing selection as its source and composes the line from the
 * catalogue's save failure, the counts, what the list leaves out and any stopped decodings.
 * Selection and list notifications refresh the text and re-register the bar on the selected
 * folders. Reloads of those folders are throttled through lastUpdate_ and a one-shot timer.
 */
#include "Application/BrowseMode/WindowStatusBarPanel.h"

#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>

#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/ItemsLeftOut.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Strings/NSWorkspaceCalculations.h"
#include "Operations/ImageConvertor.h"
#include "Platform/Formatter.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

// --- the JPEG size model ----------------------------------------------------------------------------

JPEGSizeEstimate& JPEGSizeEstimate::shared()
{
    static JPEGSizeEstimate estimate;
    return estimate;
}

void JPEGSizeEstimate::setSeed(std::optional<std::uint32_t> seed)
{
    seed_ = seed;
    // Dropping the fitted quality forces the next estimate to encode fresh noise under the new
    // seed.
    quality_.reset();
}

std::uint64_t JPEGSizeEstimate::encodedNoiseJPEGSize(std::size_t width, std::size_t height, float quality)
{
    ++encodingCount_;
    // Four bytes a pixel, alpha premultiplied first, every byte noise.
    const std::size_t bytesPerRow = width * 4;
    std::vector<std::uint8_t> pixels(bytesPerRow * height);
    // A new generator is made on each call. With a fixed seed, both fit pictures therefore start
    // from the same byte sequence; without one, each picture draws its own random seed.
    std::mt19937 generator(seed_ ? *seed_ : std::random_device {}());
    for (std::uint8_t& byte : pixels)
        byte = static_cast<std::uint8_t>(generator() & 0xFF);
    Ref<PlatformImage> image = PlatformImage::create(width, height, 8, 32, bytesPerRow, kImageAlphaPremultipliedFirst,
                                                     PlatformColorSpace::createDeviceRGB(), std::move(pixels));
    Ref<ImageDestination> destination = ImageDestination::createWithData("public.jpeg");
    // Returns 0 when the image or the destination cannot be made, or when finalize fails.
    if (!image || !destination)
        return 0;
    destination->addImage(image, Value::dictionary({{kImageDestinationLossyCompressionQuality, double(quality)}}));
    if (!destination->finalize())
        return 0;
    return destination->data().size();
}

std::int64_t JPEGSizeEstimate::estimatedJPEGSizeForPixels(double width, double height, float quality)
{
    // The pair is refitted only on the first call or when the quality differs exactly from the
    // last one fitted. Repeated calls at one quality encode nothing.
    if (!quality_ || *quality_ != quality) {
        const auto s1 = static_cast<std::int64_t>(encodedNoiseJPEGSize(64, 64, quality));
        const auto s2 = static_cast<std::int64_t>(encodedNoiseJPEGSize(64, 128, quality));
        // The sizes are taken as a + b per 4096 pixels: s1 = a + b (one unit) and s2 = a + 2b (two
        // units). Example: s1 = 3000 and s2 = 5000 give b = 2000 and a = 1000.
        b_ = s2 - s1;
        a_ = 2 * s1 - s2;
        quality_ = quality;
    }
    // With a = 1000 and b = 2000, an 800 x 480 frame has 384000 / 4096 = 93.75 units, so the
    // estimate is 1000 + 2000 x 93.75 = 188500 bytes.
    const float estimate = float(a_) + float(b_) * float(width * height / 4096.0);
    // A negative a, which occurs when s2 exceeds 2 x s1, can push small pictures below zero; those
    // clip to 0.
    return estimate > 0 ? static_cast<std::int64_t>(estimate) : 0;
}

// --- the bar -------------------------------------------------------------------------------------------

WindowStatusBarPanel* WindowStatusBarPanel::statusBar()
{
    // The bar has no parent, so whoever adds it to a window's layout takes ownership.
    auto* bar = new WindowStatusBarPanel;
    bar->resize(20, 24);
    return bar;
}

WindowStatusBarPanel::WindowStatusBarPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QLabel(this);
    // Plain text shows file and folder names exactly as typed, never as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::NoTextInteraction);
    text_->setAlignment(Qt::AlignCenter);
    text_->setAutoFillBackground(false);
    // The band decides the width: a long line never widens the window.
    text_->setMinimumWidth(0);
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(text_);
    // A change in whether catalogue saves fail rebuilds the text even when no source is set.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification&) { updateText(); }, MediaDatabaseSaveFailureChangedNotification);
}

WindowStatusBarPanel::~WindowStatusBarPanel()
{
    NotificationCenter::defaultCenter().removeObserver(this, MediaDatabaseSaveFailureChangedNotification, nullptr);
    // The timer's callback captures `this` without a reference, so it must be invalidated before
    // the bar goes.
    stopObserving();
    if (reloadUpdate_)
        reloadUpdate_->invalidate();
}

void WindowStatusBarPanel::stopObserving()
{
    if (!dataSourceDelegate_)
        return;
    dataSourceDelegate_->removeObserverForAllItems(this);
    dataSourceDelegate_->removeNotificationObserver(this);
    dataSourceDelegate_ = nullptr;
    // The holder is dropped last, after the removal calls, because releasing it may destroy the
    // source.
    dataSourceHolder_ = nullptr;
}

void WindowStatusBarPanel::setDataSourceDelegate(IBrowsingGetSelection* delegate)
{
    stopObserving();
    if (!delegate)
        return;
    dataSourceDelegate_ = delegate;
    // Only a source that is also an Object is kept alive; otherwise the holder stays null.
    dataSourceHolder_ = Ref<Object>(dynamic_cast<Object*>(delegate));
    // Only notifications are observed here. Observation of the folders' items starts with the
    // first selection or list change, in handleBrowsingSelectionNotifications.
    delegate->addNotificationObserver(this);
    updateText();
}

std::string WindowStatusBarPanel::text() const { return text_->text().toStdString(); }

void WindowStatusBarPanel::updateText()
{
    if (reloadUpdate_)
        std::exchange(reloadUpdate_, nullptr)->invalidate();
    // lastUpdate_ marks when the text was last rebuilt; updateTextForReload throttles against it.
    lastUpdate_ = RunLoop::Clock::now();
    std::string stopped;
    const QString text = QString::fromStdString(statusText(&stopped));
    text_->setText(text);
    // A narrow window cuts the line: the whole of it shows under the pointer.
    text_->setToolTip(text);
    // A change to an item may later clear the stopped-decodings part, so that change must rebuild
    // the text.
    toldStoppedDecoding_ = !stopped.empty();
}

std::uint64_t WindowStatusBarPanel::roomForPictures(std::uint64_t freeBytes, std::int64_t estimatedPictureSize)
{
    return estimatedPictureSize < 1 ? 0 : freeBytes / static_cast<std::uint64_t>(estimatedPictureSize);
}

std::string WindowStatusBarPanel::statusText() const { return statusText(nullptr); }

std::string WindowStatusBarPanel::statusText(std::string* stoppedText) const
{
    // Changes the catalogue cannot save come first: the user must see them while they last.
    const MediaDatabase* catalogue = MediaDatabase::defaultMediaDatabase();
    const std::string notSaved = catalogue ? catalogue->saveFailureText() : std::string();
    const std::string text = listText(stoppedText);
    // Example: a save failure "F" before counts "C" reads "F — C".
    return notSaved.empty() ? text : vistel::format(ZOV_TRANSLATE("%@ \u2014 %@", "updateText"), notSaved, text);
}

std::string WindowStatusBarPanel::listText(std::string* stoppedText) const
{
    std::string text = countsText();
    IBrowsingGetSelection* source = dataSourceDelegate_;
    // Without a source or selected folders, the text is the counts alone; stoppedText is then left
    // as it was.
    if (!source || source->selectedFoldersCount() == 0)
        return text;
    ItemList folders;
    for (unsigned i = 0, count = source->selectedFoldersCount(); i < count; ++i)
        folders.push_back(source->selectedFolderAtIndex(i));
    // ItemsLeftOut is asked about the selected folders under the list's current items mask. Its
    // text is appended only when it reports something left out.
    const ItemsLeftOut leftOut = ItemsLeftOut::ofFolders(folders, ItemsViewPreferences::getItemsMask());
    if (leftOut.any())
        text = vistel::format(ZOV_TRANSLATE("%@ \u2014 %@", "updateText"), text, leftOut.text());
    const std::string stopped = stoppedDecodingText();
    if (!stopped.empty())
        text = vistel::format(ZOV_TRANSLATE("%@ \u2014 %@", "updateText"), text, stopped);
    if (stoppedText)
        *stoppedText = stopped;
    return text;
}

std::string WindowStatusBarPanel::stoppedDecodingText() const
{
    IBrowsingGetSelection* source = dataSourceDelegate_;
    // Called only from listText after it checked that a source with selected folders exists; the
    // source is not checked again here.
    const unsigned listed = source->foldersObjectsCount();
    Ref<FileSystemItemMO> first;
    unsigned count = 0;
    auto note = [&](std::uint64_t index) {
        // An index at or past the listed count is not looked up and answers false.
        if (index >= listed)
            return false;
        if (Ref<FileSystemItemMO> item = source->foldersObjectAtIndex(unsigned(index)); item && item->mayRetryDecoding()) {
            if (!first)
                first = item;
            ++count;
        }
        return true;
    };
    // A picture the user picked is the one asked about; without a selection, the list tells:
    // the held files the list shows (found among the few held anywhere, a list of 50,000 is not
    // walked at each of its changes).
    const IndexSet& selected = source->selectedObjectsIndexes();
    selected.enumerate(note);
    // Held files are searched only when nothing is selected. A selection in which none was held
    // gives no text, rather than falling back to the list.
    if (!first && selected.count() == 0) {
        const int mask = int(ItemsViewPreferences::getItemsMask());
        for (const Ref<FileSystemItemMO>& item : FileSystemItemMO::filesWithDecodeHeld()) {
            const Ref<FileSystemItemMO> folder = item->parent();
            // A held file counts only when its folder's children are read, the folder is selected,
            // and the file passes the items mask.
            if (!folder || !folder->areChildrenRead() || !source->isFolderSelected(folder.get())
                || !item->isMatchingToMask(mask))
                continue;
            if (!first)
                first = item;
            ++count;
        }
    }
    if (count == 0)
        return {};
    // One picture is named by its display name; two or more are given only as a count.
    if (count == 1)
        return vistel::format(ZOV_TRANSLATE("The decoding of \"%@\" was stopped: right-click it and choose Try Again to "
                                            "Make the Thumbnail.",
                                            "updateText"),
                              first->displayName());
    return vistel::format(ZOV_TRANSLATE("The decoding of %d pictures was stopped: select them, right-click and choose Try "
                                        "Again to Make the Thumbnail.",
                                        "updateText"),
                          count);
}

std::string WindowStatusBarPanel::countsText() const
{
    auto tr = [this](const char* english) { return ZOV_TRANSLATE(english, "updateText"); };
    IBrowsingGetSelection* source = dataSourceDelegate_;
    if (!source || source->selectedFoldersCount() == 0)
        return tr("0 folders selected");
    const unsigned listed = source->foldersObjectsCount();
    // Folders on more than one volume have no single free space, so only the listed count is
    // shown.
    if (!source->isSelectedFolderFromSingleVolume())
        return vistel::format(tr("Total %d items"), listed);
    // Since all selected folders share one volume, the first folder's volume stands for every
    // folder.
    Ref<FileSystemItemMO> folder = source->selectedFolderAtIndex(0);
    auto* volume = folder ? dynamic_cast<FileSystemVolumeMO*>(folder->volumeItem()) : nullptr;
    if (!volume)
        return tr("---");
    const std::uint64_t freeBytes = volume->freeBytes();
    const IndexSet& selected = source->selectedObjectsIndexes();

    // On a picture frame, only decodable items count as pictures, both among the listed items and
    // the selected ones.
    if (volume->isDPFDevice()) {
        unsigned pictures = 0;
        for (unsigned i = 0; i < listed; ++i)
            if (Ref<FileSystemItemMO> item = source->foldersObjectAtIndex(i); item && item->isDecodable())
                ++pictures;
        unsigned selectedPictures = 0;
        selected.enumerate([&](std::uint64_t index) {
            if (index >= listed)
                return false;
            if (Ref<FileSystemItemMO> item = source->foldersObjectAtIndex(unsigned(index)); item && item->isDecodable())
                ++selectedPictures;
            return true;
        });
        const ItemSize resolution = volume->pictureFrameResolution();
        const std::int64_t estimate = JPEGSizeEstimate::shared().estimatedJPEGSizeForPixels(
            resolution.width, resolution.height, ImageConvertor::convertionQuality());
        const std::uint64_t room = roomForPictures(freeBytes, estimate);
        if (selectedPictures > 0)
            return vistel::format(tr("%3$d of %1$d pictures selected, space for %2$d more pictures available"), pictures,
                                  room, selectedPictures);
        return vistel::format(tr("Total %d pictures, space for %d more pictures available"), pictures, room);
    }

    unsigned selectedCount = 0;
    selected.enumerate([&](std::uint64_t index) {
        if (index >= listed)
            return false;
        ++selectedCount;
        return true;
    });
    const std::string freeText = NSWorkspaceCalculations::sizeStringForSize(
        static_cast<std::int64_t>(std::min<std::uint64_t>(freeBytes, INT64_MAX)), 4096);
    if (selectedCount > 0)
        return vistel::format(tr("%3$d of %1$d selected, %2$@ available"), listed, freeText, selectedCount);
    return vistel::format(tr("%d items, %@ available"), listed, freeText);
}

void WindowStatusBarPanel::handleBrowsingSelectionNotifications(const Notification& notification)
{
    if (!dataSourceDelegate_)
        return;
    const Value& info = notification.userInfo;
    // Neither the selection nor the list changed. The item changes carried along are checked only
    // to see whether the stopped-decodings part may have changed.
    if (!hasAny(selectionChangesIn(info), SelectionChange::Selection | SelectionChange::List)) {
        // A picture whose decoding stopped (or was tried again) changes the text; other item
        // changes, which come with every thumbnail, do not.
        if (info[FSItemChangeNotification].isDictionary()) {
            bool stopped = toldStoppedDecoding_;
            for (const auto& [key, entry] : info[FSItemChangeNotification].asDictionary())
                if (const Ref<FileSystemItemMO> item = entry[kItemValue].toObject<FileSystemItemMO>())
                    stopped = stopped || item->mayRetryDecoding();
            if (stopped)
                updateText();
        }
        return;
    }
    // Observers are removed from every item before the bar is added to the folders now selected.
    // Otherwise folders that are no longer selected would keep sending reloads.
    dataSourceDelegate_->removeObserverForAllItems(this);
    dataSourceDelegate_->addFolderUpdateObserver(this);
    updateText();
}

void WindowStatusBarPanel::notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren)
{
    // Only reloads that include children matter. A changed file stands for its parent folder,
    // which must be one of the selected folders.
    if (!item || !dataSourceDelegate_ || !reloadChildren)
        return;
    Ref<FileSystemItemMO> folder = item->isFolder() ? Ref<FileSystemItemMO>(item) : item->parent();
    if (folder && folder->isFolder() && dataSourceDelegate_->isFolderSelected(folder.get()))
        updateTextForReload();
}

void WindowStatusBarPanel::updateTextForReload()
{
    if (reloadUpdate_)
        return;
    const RunLoop::TimePoint due =
        lastUpdate_ + std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(ReloadUpdateSeconds));
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    // Example: after an update at t = 0, a reload at 0.30 s updates at once, while a reload at
    // 0.10 s schedules one update at 0.25 s.
    if (now >= due) {
        updateText();
        return;
    }
    // The callback holds no reference: the destructor invalidates the timer first.
    reloadUpdate_ = RunLoop::main()->scheduleTimer(
        std::chrono::duration<double>(due - now).count(), false, [this](RunLoop::Timer&) { updateText(); },
        {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode});
}

} // namespace vistel
