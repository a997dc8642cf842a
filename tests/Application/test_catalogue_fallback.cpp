// The program started over a catalogue file it cannot use (read-only, not a database, a page
// damaged in the middle): one alert says what happened, and the browser lists the start folder
// and makes its pictures' thumbnails as on any other day.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <QImage>

#include "../Common/Alert/AlertTestSupport.h"
#include "Application/Application.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/MainWindow.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Tools/Threads/ThreadSafeQueue.h"
#include "Preferences/Preferences.h"
#include "SQLiteTestSupport.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

const bool privateFolders = test::usePrivateShellFolders();

// The start folder's pictures, each with its thumbnail made; empty until all are there.
std::vector<std::string> picturesWithThumbnails(BrowsingModeController& mode, const std::string& folder, std::size_t count)
{
    const ItemList& selected = mode.browsingSelection()->selectedFolders();
    if (selected.size() != 1 || selected.front()->fullPath() != folder)
        return {};
    std::vector<std::string> names;
    for (const Ref<FileSystemItemMO>& item : mode.browsingSelection()->foldersObjects())
        if (!item->isFolder() && (item->hasCachedThumbnailImage() || item->hasCachedThumbnailLargeData()))
            names.push_back(item->name());
    return names.size() == count ? names : std::vector<std::string> {};
}

// What the browser shows, for a failure's message: the selected folders, then each listed
// item with its refresh word and whether it has a thumbnail.
std::string browserState(BrowsingModeController& mode)
{
    std::string text = "results " + std::to_string(MediaDatabase::resultsQueue()->count()) + " selected:";
    for (const Ref<FileSystemItemMO>& folder : mode.browsingSelection()->selectedFolders())
        text += " " + folder->fullPath() + " (refresh " + std::to_string(folder->refreshStatus()) + ")";
    text += "; listed:";
    for (const Ref<FileSystemItemMO>& item : mode.browsingSelection()->foldersObjects())
        text += " " + item->name() + " (refresh " + std::to_string(item->refreshStatus()) + ", decodable "
            + std::to_string(item->decodable()) + ", thumbnail "
            + std::to_string(item->hasCachedThumbnailImage() || item->hasCachedThumbnailLargeData()) + ")";
    return text;
}

TEST(CatalogueFallback, TheBrowserListsAndMakesThumbnailsWhateverTheCatalogueFile)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder pictures("vistel-start-folder");
    for (const char* name : {"a.jpg", "b.jpg"}) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(name[0] == 'a' ? Qt::red : Qt::blue);
        ASSERT_TRUE(image.save(QString::fromStdString(pictures / name), "JPEG"));
    }
    Preferences& preferences = Preferences::sharedPreferences();
    preferences.setValue(Value(pictures.path()), prefs::DefaultOpenFolder);
    preferences.setValue(Value(false), "Global.CheckImageCapturePreferences"); // no camera question

    std::string path;
    {
        Application probe;
        path = Application::mediaDatabase()->databaseURL();
    }
    // A catalogue that knew a few folders, closed.
    auto writeCatalogue = [&](int count) {
        {
            Application writer;
            MediaDatabase& database = *Application::mediaDatabase();
            Ref<FileSystemItemMO> root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
            for (int i = 0; i < count; ++i)
                database.createChildOf(root.get(), "folder " + std::to_string(i), MediaDatabase::EntityFolder);
            ASSERT_TRUE(database.managedObjectContext()->save());
        }
        test::spinEvents(20); // the queued change notification lets the context, and so the file, go
    };
    std::optional<test::ReadOnlyFile> readOnly;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {"read-only",
         [&] {
             writeCatalogue(10);
             readOnly.emplace(path);
         },
         "Nothing of this session will be kept."},
        {"not a database", [&] { std::ofstream(path) << std::string(8192, 'x'); },
         "The database was damaged and a new one was started."},
        {"a damaged page in the middle",
         [&] {
             writeCatalogue(3000);
             ASSERT_GT(test::damageMiddlePage(path), 0);
         },
         "The database was damaged and a new one was started."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        readOnly.reset();
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        c.prepare();
        if (readOnly && readOnly->writable())
            VISTEL_SKIP_UNAVAILABLE() << "a file root can write needs the immutable attribute";

        test::ScriptedAlerts alerts;
        test::RecordedTermination terminated;
        Application application;
        MainWindow::clearModeFactories();
        BrowsingModeController::registerMode();
        application.applicationDidFinishLaunching();
        auto* mode = dynamic_cast<BrowsingModeController*>(application.mainWindow()->browsingModeController());
        ASSERT_TRUE(mode);
        EXPECT_TRUE(test::spinUntil([&] { return !picturesWithThumbnails(*mode, pictures.path(), 2).empty(); }, 20000))
            << browserState(*mode);
        EXPECT_EQ(alerts.messages, std::vector<std::string> {c.message});
        EXPECT_EQ(terminated.count, 0);
        application.terminate();
        MainWindow::clearModeFactories();
        // As after writing a catalogue: the queued change notifications let this session's
        // context, its objects and its file go before the next case starts its own (the program
        // has one session a process; here each case's must end before the next one's alerts
        // run the loop).
        test::spinEvents(20);
    }
    readOnly.reset();
}

} // namespace
