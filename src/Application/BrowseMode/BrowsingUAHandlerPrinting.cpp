// The browse mode's "printPictures:": the print window over the selected pictures.

#include "Application/BrowseMode/BrowsingUAHandler.h"

#include <algorithm>

#include "Application/BasicModeController.h"
#include "Application/Printing/PrintWindow.h"
#include "Catalogue/FileSystemItemMO.h"

namespace vistel {

// Empty input is false. Otherwise every object must be a file system item that is not a folder and
// is decodable.
bool BrowsingUAHandler::canPrintItems(const Items& items)
{
    if (items.empty())
        return false;
    return std::all_of(items.begin(), items.end(), [](const Ref<Object>& object) {
        const auto* item = dynamic_cast<const FileSystemItemMO*>(object.get());
        return item && canPrintItem(*item);
    });
}

bool BrowsingUAHandler::canPrintItem(const FileSystemItemMO& item) { return !item.isFolder() && item.isDecodable(); }

PrintWindow* BrowsingUAHandler::printPictures(const Items& items)
{
    // A null return means the items failed canPrintItems and no window was made.
    if (!canPrintItems(items))
        return nullptr;
    std::vector<Ref<FileSystemItemMO>> pictures;
    for (const Ref<Object>& object : items)
        pictures.emplace_back(dynamic_cast<FileSystemItemMO*>(object.get()));
    // The window is parented to the controller's container window when one exists, and has no
    // parent otherwise.
    QWidget* owner = ownerController() && ownerController()->containerView() ? ownerController()->containerView()->window()
                                                                             : nullptr;
    auto* window = new PrintWindow(owner);
    // Qt::Window makes it a top-level window even though it has a parent.
    window->setWindowFlag(Qt::Window);
    // Each call makes a new window; printWindow_ keeps the most recent one.
    printWindow_ = window;
    window->setSelectedItems(std::move(pictures));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

PrintWindow* BrowsingUAHandler::printWindow() const { return printWindow_; }

bool BrowsingUAHandler::validatePrint(const UserAction& a) { return canPrintItems(a.items()); }

// Reports success only when a print window opened.
bool BrowsingUAHandler::performPrint(const UserAction& a) { return printPictures(a.items()) != nullptr; }

} // namespace vistel
