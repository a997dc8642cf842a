#pragma once
// Fixtures of the catalogue tests: a catalogue whose file lives in a fresh Application Support
// folder, registered as the default catalogue; reading what was committed to the file through
// a second connection; spinning the main loop; what path updaters tell their observer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "../Common/Alert/AlertTestSupport.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/MediaDatabaseRecursiveUpdater.h"
#include "Catalogue/UpdaterThreads.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/UserDefaults.h"
#include "SQLiteTestSupport.h"
#include "TestSupport.h"

namespace vistel::test {

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousDataHome_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
        previousTerminate_ = PlatformApplication::setTerminateHandler([this] { ++terminations_; });
    }
    void TearDown() override
    {
        // No file thread outlives its test: trees rooted at "/" get the real "/" listed, and a
        // listing still running at exit would use Qt's type database after it is gone.
        MediaDatabaseUpdaterThread::stopAllThreads();
        closeCatalogue();
        PlatformApplication::setTerminateHandler(std::move(previousTerminate_));
        // Preferences a test kept in its folder are saved now, and nothing later writes there:
        // a save after the folder went would make it again.
        if (UserDefaults::standard().path().rfind(folder_.path() + "/", 0) == 0)
            UserDefaults::standard().setPath({});
        if (previousDataHome_.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", previousDataHome_.c_str(), 1);
    }

    // A new catalogue object over the file (the previous one is let go, as at quitting).
    MediaDatabase& openCatalogue()
    {
        closeCatalogue();
        database_ = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database_.get());
        return *database_;
    }
    // The same, with what the updater threads read: the metadata table and the thumbnail style.
    MediaDatabase& openCatalogueForUpdates()
    {
        ImagePropertyMapping::initialize();
        registerThumbnailStyleDefaults();
        return openCatalogue();
    }
    void closeCatalogue()
    {
        if (database_ && MediaDatabase::defaultMediaDatabase() == database_.get())
            MediaDatabase::setDefaultMediaDatabase(nullptr);
        database_ = nullptr;
    }
    long long committed(const std::string& sql) const { return committedNumber(database_->databaseURL(), sql); }

    TemporaryFolder folder_ {"vistel-catalogue"};
    Ref<MediaDatabase> database_;
    int terminations_ = 0;

private:
    std::string previousDataHome_;
    PlatformApplication::TerminateHandler previousTerminate_;
};

// A catalogue set up for its updater threads over a fresh folder on disk, whose Folder items down
// from a root item "/" are made (not listed yet).
class CatalogueTreeTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogueForUpdates();
        tree_ = std::make_unique<TemporaryFolder>("vistel-tree");
        folder_ = itemForFolder(tree_->path());
    }
    void TearDown() override
    {
        if (database_)
            database_->stopJobs();
        folder_ = nullptr;
        CatalogueTest::TearDown();
    }

    // The Folder items down to `path`, made under a root item "/".
    Ref<FileSystemItemMO> itemForFolder(const std::string& path)
    {
        Ref<FileSystemItemMO> item = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (const std::string& component : pathComponents(path))
            if (component != "/")
                item = database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
        return item;
    }
    // Lists the folder (again) and waits until its listing was applied. A listing already on its
    // way (a watch heard a change) read the folder before what the caller just did: it lands
    // first, or its answer would end the wait for the new one.
    void refresh(FileSystemItemMO& item)
    {
        ASSERT_TRUE(spinUntil([&] { return !item.hasPendingRefreshStatusRequests(); }, 20000)) << item.fullPath();
        item.setRefreshStatus(kRefreshStatusNotVerified);
        item.enqueueRefresh();
        ASSERT_TRUE(spinUntil([&] { return item.refreshStatus() == 0; }, 20000)) << item.fullPath();
    }
    // Asks for the file's next thumbnail and waits for the answer.
    void refreshFile(FileSystemItemMO& item)
    {
        item.enqueueRefresh();
        ASSERT_TRUE(item.hasPendingRefreshStatusRequests());
        ASSERT_TRUE(spinUntil([&] { return !item.hasPendingRefreshStatusRequests(); }, 20000)) << item.fullPath();
    }
    std::string path(const std::string& name) const { return *tree_ / name; }

    std::unique_ptr<TemporaryFolder> tree_;
    Ref<FileSystemItemMO> folder_;
};

// A picture of one colour, `type` its type identifier ("public.jpeg").
inline void writePicture(const std::string& path, std::string_view type, int width, int height, bool alpha,
                         const Value& properties = {})
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(200, 40, 40, 100) : QColor(40, 120, 200));
    Ref<ImageDestination> destination = ImageDestination::createWithPath(path, type);
    ASSERT_TRUE(destination);
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(image), properties));
    ASSERT_TRUE(destination->finalize()) << destination->errorText();
}

// Children made in the catalogue alone (nothing on disk), as a listing leaves them and known to
// their parent's cache: a folder valid and listed (nothing is asked for), a picture valid and
// decodable.
inline Ref<FileSystemItemMO> listedFolderItem(const Ref<FileSystemItemMO>& parent, const std::string& name)
{
    Ref<FileSystemItemMO> item = parent->createChildWithName(name, MediaDatabase::EntityFolder, true);
    item->setValid(true);
    item->setRefreshStatus(0);
    parent->updateObjectInCache(item.get());
    return item;
}
inline Ref<FileSystemItemMO> pictureItem(const Ref<FileSystemItemMO>& parent, const std::string& name)
{
    Ref<FileSystemItemMO> item = parent->createChildWithName(name, MediaDatabase::EntityFile, true);
    item->setValid(true);
    item->setDecodable(true);
    parent->updateObjectInCache(item.get());
    return item;
}

// A catalogue item that counts what is asked of it through its own predicates: its writability
// (what rotation asks of a picture) and its paths (what a paste asks).
class CountingItem : public FileSystemItemMO {
public:
    bool isWritable() override
    {
        ++asked;
        return FileSystemItemMO::isWritable();
    }
    std::string fullPath() const override
    {
        ++asked;
        return FileSystemItemMO::fullPath();
    }
    std::string relativePath() const override
    {
        ++asked;
        return FileSystemItemMO::relativePath();
    }
    mutable std::size_t asked = 0;
};

// While it lives, the catalogue makes CountingItems.
class CountingItems {
public:
    CountingItems()
    {
        FileSystemItemMO::setItemMaker([] { return new CountingItem; });
    }
    ~CountingItems() { FileSystemItemMO::setItemMaker(nullptr); }
    CountingItems(const CountingItems&) = delete;
    CountingItems& operator=(const CountingItems&) = delete;
    // How many of the items were asked anything since the last call.
    template <class List>
    static std::size_t takeVisited(const List& items)
    {
        std::size_t visited = 0;
        for (const auto& item : items)
            if (auto* counting = dynamic_cast<CountingItem*>(item.get()))
                visited += std::exchange(counting->asked, 0) > 0;
        return visited;
    }
};

// Records the ends path updaters report.
class PathUpdaterEnds : public IMediaDatabaseRefreshPathObserver {
public:
    void notifyFSItemUpdated(FileSystemItemMO* item, const std::string& path, bool status) override
    {
        calls.push_back({Ref<FileSystemItemMO>(item), path, status});
    }
    struct Call {
        Ref<FileSystemItemMO> item;
        std::string path;
        bool status;
    };
    std::vector<Call> calls;
};

} // namespace vistel::test
