/*
 * Answers two sidebar questions about a catalogue item: whether its children are still being read
 * or refresh requests are pending, and whether it needs a refresh. A null item gives false for
 * both.
 */
#include "Application/BrowseMode/SidebarProgress.h"

#include "Catalogue/FileSystemItemMO.h"
#include "Preferences/Preferences.h"

namespace vistel {

bool catalogueItemIsInProgress(FileSystemItemMO* item)
{
    if (!item || !item->isValid())
        return false;
    const int mask = static_cast<int>(ItemsViewPreferences::getItemsMask()) | kMaskFolders | kMaskFiles;
    return item->childrenRefreshStatusWithMask(mask) == 1 || item->hasPendingRefreshStatusRequests();
}

bool catalogueItemNeedsRefresh(FileSystemItemMO* item)
{
    return item && item->needsRefresh();
}

} // namespace vistel
