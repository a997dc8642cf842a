#include "Application/PartialCopySweep.h"

#include <fcntl.h>

#include <set>
#include <string>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/AbandonedItems.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace {

constexpr std::size_t NoLimit = 10000000;

} // namespace

void sweepPartialCopiesInCataloguedFolders(MediaDatabase& catalogue, std::function<void()> done)
{
    auto folders = std::make_shared<std::set<std::string>>();
    for (const char* entity : {MediaDatabase::EntityVolume, MediaDatabase::EntityFolder}) {
        const auto objects = catalogue.searchObjectsBy("", {}, NoLimit, entity);
        if (!objects)
            continue;
        for (const Ref<store::ManagedObject>& object : *objects)
            if (const auto item = dynamicRefCast<FileSystemItemMO>(object)) {
                std::string path = item->fullPath();
                if (NSStringDevices::isVolumePath(path)) // camera folders hold no partial copies
                    folders->insert(std::move(path));
            }
    }
    const Ref<NSThreadExt> worker = NSThreadExt::create([folders, done = std::move(done)] {
        // And wherever this program's writers made items before: a conversion into a folder
        // the catalogue does not know.
        for (std::string& folder : recordedItemFolders())
            folders->insert(std::move(folder));
        for (const std::string& folder : *folders) {
            // Never through a link that was put on its path since (see the header).
            FileDescriptor fd;
            if (openWhereItIs(folder, O_RDONLY | O_DIRECTORY, fd) != 0)
                continue;
            const int removed = sweepAbandonedPartialCopiesAt(fd.get()) + sweepAbandonedItems(fd.get(), isAtomicWriteTemporaryName);
            if (removed > 0)
                ZovLog("sweepPartialCopiesInCataloguedFolders removed what ended writers left in " + folder + " ("
                       + std::to_string(removed) + ")");
        }
        forgetItemFoldersOfEarlierRuns();
        if (done)
            RunLoop::main()->perform(done, {NSDefaultRunLoopMode});
    });
    worker->start();
}

} // namespace vistel
