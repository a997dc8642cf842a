/*
 * Keeps the sidebar's past selections as a vector of entries with one current index. The sidebar's
 * selection notification feeds browserPanelSelectionChanged, and IBrowserPanelHistorySource
 * replays entries back onto the sidebar. The reading methods (currentItem, previousItemIndex,
 * nextItemIndex, parentItem) work out where Back, Forward and Up lead, and their joined names
 * become the tool tips that updateControls pushes after every change of the current index. Moves
 * select rows under lockHistoryUpdate_, so the notification that selection posts is not recorded
 * again. A catalogue callback with no item and a reload empties the history.
 */
#include "Application/BrowseMode/BrowserPanelHistory.h"

#include <exception>

#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "ZovTranslatorManager.h"

namespace vistel {

Ref<BrowserPanelHistory> BrowserPanelHistory::create(IBrowserPanelHistorySource* browserPanel)
{
    return Ref<BrowserPanelHistory>::adopt(new BrowserPanelHistory(browserPanel));
}

BrowserPanelHistory::BrowserPanelHistory(IBrowserPanelHistorySource* browserPanel)
    : browserPanel_(browserPanel)
{
    // The selection observer is registered only when there is a source; without one
    // browserPanelSelectionChanged also returns early, so nothing is ever recorded.
    if (browserPanel_)
        NotificationCenter::defaultCenter().addObserver(
            this, [this](const Notification&) { browserPanelSelectionChanged(); }, BrowserPanelSelectionChangedNotification,
            browserPanel_->historyNotificationSender());
    // The same Ref is used to unregister in the destructor, so the observer leaves the catalogue
    // it joined even if the default one changes later.
    database_ = Ref<MediaDatabase>(MediaDatabase::defaultMediaDatabase());
    if (database_)
        database_->addItemUpdateObserver(this, nullptr);
    // A selection the sidebar made before the history existed (the start folder, found while
    // the sidebar was being built) is its first entry, as if it had been heard.
    browserPanelSelectionChanged();
}

BrowserPanelHistory::~BrowserPanelHistory()
{
    // With no name given, every registration this history holds at the center is dropped.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (database_)
        database_->removeItemUpdateObserver(this, nullptr);
}

void BrowserPanelHistory::detachBrowserPanel()
{
    // Only the selection observer goes; the catalogue observer stays, so a cleared catalogue still
    // empties the history.
    NotificationCenter::defaultCenter().removeObserver(this, BrowserPanelSelectionChangedNotification, nullptr);
    browserPanel_ = nullptr;
}

void BrowserPanelHistory::setCurrentItemIndex(std::uint64_t index)
{
    currentItemIndex_ = index;
    // Every change of the index refreshes the tool tips and enabled states of the navigation
    // segments.
    updateControls();
}

void BrowserPanelHistory::setNavigationToolbarCell(Ref<NavigationToolbarCell> cell)
{
    navigationToolbarCell_ = std::move(cell);
    updateControls();
}

// --- reading ---------------------------------------------------------------------------------------

const BrowserPanelHistory::Entry* BrowserPanelHistory::currentItem()
{
    if (currentItemIndex_ == NoIndex)
        return nullptr;
    // This clamping changes the stored index: with 3 entries and index 7, the index becomes 2 and
    // entry 2 is answered. Only an empty history reaches the log below.
    if (currentItemIndex_ >= historyArray_.size() && !historyArray_.empty())
        currentItemIndex_ = historyArray_.size() - 1;
    if (currentItemIndex_ >= historyArray_.size()) {
        ZovLog("BrowserPanelHistory::currentItem currentItemIndex is invalid");
        return nullptr;
    }
    return &historyArray_[currentItemIndex_];
}

const BrowserPanelHistory::Entry* BrowserPanelHistory::lastItem() const
{
    if (currentItemIndex_ == NoIndex || historyArray_.empty())
        return nullptr;
    return &historyArray_.back();
}

std::uint64_t BrowserPanelHistory::previousItemIndex() const
{
    // Without a usable current index (after an empty selection), Back leads to the newest entry:
    // with entries 0..4 this answers 4.
    if (currentItemIndex_ == NoIndex || currentItemIndex_ >= historyArray_.size()) {
        if (!historyArray_.empty())
            ZovDebugLog("BrowserPanelHistory::previousItem current item not found");
        for (std::size_t i = historyArray_.size(); i-- > 0;)
            if (isItemValid(historyArray_[i]))
                return i;
        return NoIndex;
    }
    // The post-decrement test stops at 0 without unsigned wraparound; since isItemValid is always
    // true, this answers current−1, or NoIndex at entry 0.
    for (std::uint64_t i = currentItemIndex_; i-- > 0;)
        if (isItemValid(historyArray_[i]))
            return i;
    return NoIndex;
}

std::uint64_t BrowserPanelHistory::nextItemIndex() const
{
    // Without a usable current index, Forward leads to the first entry.
    if (currentItemIndex_ == NoIndex || currentItemIndex_ >= historyArray_.size()) {
        if (!historyArray_.empty())
            ZovDebugLog("BrowserPanelHistory::nextItem current item not found");
        for (std::size_t i = 0; i < historyArray_.size(); ++i)
            if (isItemValid(historyArray_[i]))
                return i;
        return NoIndex;
    }
    for (std::uint64_t i = currentItemIndex_ + 1; i < historyArray_.size(); ++i)
        if (isItemValid(historyArray_[i]))
            return i;
    return NoIndex;
}

Ref<Object> BrowserPanelHistory::parentItem()
{
    const Entry* current = currentItem();
    // Up applies only to a one-item entry; a selection of several folders has no parent.
    if (!browserPanel_ || !current || !isItemValid(*current) || current->size() != 1)
        return {};
    return browserPanel_->historyParentForItem(*current->front());
}

std::string BrowserPanelHistory::joinedNames(std::uint64_t index) const
{
    // An empty result here empties the tool tip, which disables the segment. For example, the
    // entry [A, B] gives "A/B".
    if (!browserPanel_ || index == NoIndex || index >= historyArray_.size() || historyArray_[index].empty())
        return {};
    std::string names;
    for (const Ref<Object>& item : historyArray_[index]) {
        if (!names.empty())
            names += "/";
        names += browserPanel_->historyItemName(*item);
    }
    return names;
}

std::string BrowserPanelHistory::previousFolderName() const
{
    const std::string names = joinedNames(previousItemIndex());
    return names.empty() ? names : vistel::format(ZOV_TRANSLATE("Back to \"%@\"", "previousFolderName"), names);
}

std::string BrowserPanelHistory::nextFolderName() const
{
    const std::string names = joinedNames(nextItemIndex());
    return names.empty() ? names : vistel::format(ZOV_TRANSLATE("Forward to \"%@\"", "nextFolderName"), names);
}

std::string BrowserPanelHistory::upFolderName()
{
    Ref<Object> parent = parentItem();
    // A group row is not a file-system item, so a volume directly under its group offers no Up.
    if (!parent || !browserPanel_->historyIsFileSystemItem(*parent))
        return {};
    return vistel::format(ZOV_TRANSLATE("Up to \"%@\"", "upFolderName"), browserPanel_->historyItemName(*parent));
}

bool BrowserPanelHistory::isItemsEqual(const Entry& first, const Entry& second)
{
    if (first.size() != second.size())
        return false;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i].get() != second[i].get())
            return false;
    return true;
}

std::uint64_t BrowserPanelHistory::getItemIndex(const Entry& entry, bool forwardSearch) const
{
    const std::size_t count = historyArray_.size();
    for (std::size_t n = 0; n < count; ++n) {
        // When searching backward, n = 0 maps to the last index, count − 1.
        const std::size_t i = forwardSearch ? n : count - 1 - n;
        if (isItemsEqual(historyArray_[i], entry))
            return i;
    }
    return NoIndex;
}

// --- recording -------------------------------------------------------------------------------------

void BrowserPanelHistory::browserPanelSelectionChanged()
{
    // The lock is set while navigateToItemWithIndex selects rows, so the sidebar's echo of that
    // move is ignored.
    if (lockHistoryUpdate_ || !browserPanel_)
        return;
    Entry entry = browserPanel_->historySelectedItems();
    // Selecting again what the newest entry already holds records nothing.
    if (!historyArray_.empty() && isItemsEqual(entry, historyArray_.back()))
        return;
    if (entry.empty()) {
        setCurrentItemIndex(NoIndex); // the entries stay: Back goes to the last one
        return;
    }
    // A late echo of the history's own move (a sidebar that tells of it after the fact).
    if (const Entry* current = currentItem(); current && isItemsEqual(entry, *current))
        return;
    // Choosing anew after going back truncates the history: with entries 0..4 and current 1,
    // entries 0..1 are kept and the new one becomes 2.
    if (currentItemIndex_ != NoIndex && currentItemIndex_ + 1 < historyArray_.size())
        historyArray_.erase(historyArray_.begin() + std::ptrdiff_t(currentItemIndex_ + 1), historyArray_.end());
    historyArray_.push_back(std::move(entry));
    setCurrentItemIndex(historyArray_.size() - 1);
    // A 21st entry drops the oldest, and the index shifts down with it, so it stays on the new
    // entry, now at 19.
    if (historyArray_.size() > MaximumEntries) {
        historyArray_.erase(historyArray_.begin());
        --currentItemIndex_;
    }
}

// --- moving ------------------------------------------------------------------------------------------

bool BrowserPanelHistory::selectItem(std::uint64_t index)
{
    // An index outside the history leaves the current index unchanged.
    if (index == NoIndex || index >= historyArray_.size()) {
        ZovLog("BrowserPanelHistory::selectItem can't find item in history");
        return false;
    }
    setCurrentItemIndex(index);
    return true;
}

void BrowserPanelHistory::navigateToItemWithIndex(std::uint64_t index)
{
    if (index == NoIndex)
        return;
    selectItem(index);
    const Entry* current = currentItem();
    if (browserPanel_ && current && isItemValid(*current)) {
        const Entry items = *current; // the sidebar may call back while rows are revealed
        std::vector<int> rows;
        for (const Ref<Object>& item : items) {
            // Items the sidebar no longer shows answer −1 and are skipped; if none are left, the
            // sidebar's selection stays as it was.
            const int row = browserPanel_->historyRevealItem(*item);
            if (row >= 0)
                rows.push_back(row);
        }
        if (!rows.empty()) {
            // The lock is released on both the normal and the throwing path, so a failed selection
            // does not stop recording for good.
            lockHistoryUpdate_ = true;
            try {
                browserPanel_->historySelectRows(rows);
            } catch (...) {
                lockHistoryUpdate_ = false;
                throw;
            }
            lockHistoryUpdate_ = false;
        }
    }
    updateControls();
}

void BrowserPanelHistory::navigateParent()
{
    Ref<Object> parent = parentItem();
    if (!parent)
        return;
    // The source is non-null here, because parentItem answers null without one. No lock is taken,
    // so the parent is recorded and any forward entries are discarded.
    const int row = browserPanel_->historyRevealItem(*parent);
    if (row >= 0)
        browserPanel_->historySelectRows({row}); // recorded like the user's choice
}

void BrowserPanelHistory::clear()
{
    // This does not refresh the controls; notifyFSItemChanged calls updateControls afterwards.
    historyArray_.clear();
    currentItemIndex_ = NoIndex;
}

void BrowserPanelHistory::updateControls()
{
    if (!navigationToolbarCell_)
        return;
    try {
        // Any exception while building a name empties the history; the segments keep their old
        // state on that path.
        const std::string names[] = {previousFolderName(), nextFolderName(), upFolderName()};
        for (int segment = 0; segment < 3; ++segment) {
            navigationToolbarCell_->setToolTipForSegment(names[segment], segment);
            navigationToolbarCell_->setEnabledForSegment(!names[segment].empty(), segment);
        }
    } catch (const std::exception& error) {
        ZovLog(std::string("BrowserPanelHistory::updateControls ") + error.what());
        clear();
    }
}

void BrowserPanelHistory::notifyFSItemChanged(FileSystemItemMO* item, bool reloadChildren)
{
    // Only a callback with no item and a reload counts as a cleared catalogue; updates of single
    // items leave the history alone.
    if (item || !reloadChildren)
        return;
    clear();
    updateControls();
}

} // namespace vistel
