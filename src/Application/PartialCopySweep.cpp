#include "Application/PartialCopySweep.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Catalogue/MediaDatabase.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/AbandonedItems.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace {

// Why a noted folder is not swept, for the log; empty for one that is gone.
std::string unreachedReason(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return {};
    case ELOOP: return "a symbolic link is on its path now";
    case EXDEV: return "its path leads off its volume now";
    default: return std::strerror(error);
    }
}

} // namespace

void sweepWhereEarlierRunsWrote(MediaDatabase& catalogue, std::function<void()> done)
{
    // The catalogue names its record of item folders once its store is open.
    catalogue.managedObjectContext();
    const Ref<NSThreadExt> worker = NSThreadExt::create([done = std::move(done)] {
        for (const std::string& folder : recordedItemFolders()) {
            // Never through a link that was put on its path since (see the header).
            FileDescriptor fd;
            if (const int error = openWhereItIs(folder, O_RDONLY | O_DIRECTORY, fd); error != 0) {
                if (const std::string why = unreachedReason(error); !why.empty())
                    ZovLog("sweepWhereEarlierRunsWrote: " + folder + " is not swept: " + why);
                continue;
            }
            const int removed = sweepAbandonedPartialCopiesAt(fd.get()) + sweepAbandonedItems(fd.get(), isAtomicWriteTemporaryName);
            if (removed > 0)
                ZovLog("sweepWhereEarlierRunsWrote removed what ended writers left in " + folder + " ("
                       + std::to_string(removed) + ")");
        }
        forgetItemFoldersOfEarlierRuns();
        if (done)
            RunLoop::main()->perform(done, {NSDefaultRunLoopMode});
    });
    worker->start();
}

} // namespace vistel
