// The application object: start-up, the quit decision over a real catalogue in a private
// store, opening many files, emptying the catalogue, the camera question, the main menu and
// the exception log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "Application/Application.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/WindowStatusBarPanel.h"
#include "Application/MainMenu.h"
#include "Application/MainWindow.h"
#include "Application/NSApplicationWithLimitedOpenFiles.h"
#include "Catalogue/DecodePool.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/IdleSave.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UpdaterThreads.h"
#include "FileSystemFixtures.h"
#include "Platform/Exception.h"
#include "Platform/Gui/Window.h"
#include "Platform/Gui/Workspace.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Preferences/Preferences.h"
#include "SQLiteTestSupport.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// This is evaluated once, when the file's statics are set up, before any test runs. The tests that
// depend on private folders assert it.
const bool privateFolders = test::usePrivateShellFolders();

// Runs the main loop until `done` or `seconds` pass.
template <class Predicate>
bool runMainLoopUntil(Predicate done, int seconds = 2)
{
    const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(seconds);
    // processEvents handles events for at most 20 ms per pass, so the predicate is checked again
    // at least that often until the deadline.
    while (!done() && RunLoop::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The predicate is asked once more after the loop, so a condition that turned true on the last
    // pass still counts. false means the time ran out.
    return done();
}

// The size of a file, -1 when there is none.
long long fileBytes(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw, so a missing file yields -1 instead of an exception.
    // Callers test "<= 0" to accept a missing log as well as an empty one.
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

// Fills the disk of the open catalogue with the file `filler`, then changes more of the catalogue
// than its file can take (200 folders), unsaved.
void fillTheDiskThenChange(MediaDatabase& database, const std::string& filler)
{
    // The filler is created write-only with 0600. O_CLOEXEC keeps it from being inherited by any
    // child process.
    const int fill = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(64 * 1024, 'x');
    // Writing goes on until write returns 0 or -1, that is, once the volume has no room left. On
    // the 1 MB volume that is at most 16 blocks of 64 KiB.
    while (::write(fill, block.data(), block.size()) > 0) { }
    ::fsync(fill);
    ::close(fill);
    // The 200 folders stay unsaved, so the next save has to write pages that no longer fit on the
    // volume.
    for (int i = 0; i < 200; ++i)
        database.createChildOf(nullptr, "folder with a long name to fill pages " + std::to_string(i),
                               MediaDatabase::EntityFolder);
}

std::size_t itemsNamed(MediaDatabase& database, const std::string& name)
{
    // When the search fails, value_or gives an empty list, so the count is 0 rather than an error.
    return database.searchObjectsBy("name==%@", {Value(name)}, 0, MediaDatabase::EntityElement).value_or(
        std::vector<Ref<store::ManagedObject>> {}).size();
}

// A 1 MB disk of its own for the catalogue's data folder (XDG_DATA_HOME) while it lives, which
// "filler" can fill; the data folder is put back as it was at its end.
class SmallDataDisk {
public:
    SmallDataDisk()
        : dataHome_(std::getenv("XDG_DATA_HOME"))
        , volume_(0, "1m")
    {
        // XDG_DATA_HOME is redirected only when the tmpfs mounted. Otherwise it stays as it was,
        // and the tests check mounted() and skip.
        if (volume_.mounted())
            ::setenv("XDG_DATA_HOME", volume_.path().c_str(), 1);
    }
    // The destructor body runs before volume_ is destroyed, so the data folder points back at the
    // old one before the tmpfs goes away.
    ~SmallDataDisk() { ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1); }
    // Copying is forbidden, so the environment variable is put back exactly once.
    SmallDataDisk(const SmallDataDisk&) = delete;
    SmallDataDisk& operator=(const SmallDataDisk&) = delete;
    bool mounted() const { return volume_.mounted(); }
    const std::string& path() const { return volume_.path(); }
    std::string filler() const { return volume_.path() + "/filler"; }

private:
    std::string dataHome_;
    test::ScopedTmpfs volume_;
};

} // namespace

TEST(ApplicationTest, StartsWithTheCatalogueAndTheMainWindowAndQuitsWhenNothingIsPending)
{
    ASSERT_TRUE(privateFolders);
    // RecordedTermination counts the terminations in count, so the test process keeps running
    // after a quit.
    test::RecordedTermination terminated;
    Application application;
    EXPECT_EQ(Application::instance(), &application);
    EXPECT_EQ(MediaDatabase::defaultMediaDatabase(), Application::mediaDatabase());
    // A second Application in the same process throws.
    EXPECT_THROW(Application second, Exception); // one per process
    application.applicationDidFinishLaunching();
    ASSERT_NE(application.mainWindow(), nullptr);
    Window* window = application.mainWindow()->window();
    EXPECT_TRUE(window->isVisible());
    // After launch, the browser panel width preference holds 300.
    EXPECT_EQ(Preferences::sharedPreferences().integerForKey("BrowserPanel.Width"), 300);

    // "Browser" is offered exactly while the main window is hidden or minimised, and brings it back.
    ActionItem browser("Browser", "showBrowser:");
    // The main window is visible at this point, so "Browser" is not offered.
    EXPECT_FALSE(application.validateUserInterfaceItem(browser));
    window->close(); // closing hides it, the program goes on
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(application.mainWindow()->window(), window);
    EXPECT_TRUE(application.validateUserInterfaceItem(browser));
    // The window is brought back both by a direct call and, further down, by sending the action
    // through the responder.
    application.showBrowser();
    EXPECT_TRUE(window->isVisible());
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    EXPECT_TRUE(application.validateUserInterfaceItem(browser));
    EXPECT_TRUE(Responder::sendAction("showBrowser:", &application, &browser, nullptr));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(application.validateUserInterfaceItem(browser));

    // With no task pending and no question asked, the quit goes through once and releases the main
    // window.
    application.terminate();
    EXPECT_EQ(terminated.count, 1);
    EXPECT_EQ(application.mainWindow(), nullptr);
}

TEST(ApplicationTest, ATaskThatWouldBeLostStopsTheQuitBeforeTheCatalogueIsTouched)
{
    test::RecordedTermination terminated;
    Application application;
    application.applicationDidFinishLaunching();
    MediaDatabase& database = *Application::mediaDatabase();
    // The new folder leaves the context with unsaved changes. Their state tells whether the quit
    // touched the catalogue.
    ASSERT_TRUE(database.createChildOf(nullptr, "Lost and found", MediaDatabase::EntityFolder));
    auto context = database.managedObjectContext();
    ASSERT_TRUE(context && context->hasChanges());
    // The registered task stands for a running job that the quit would cut off.
    test::RegisteredTask task(0, "Copying 12 items to Backup");
    {
        // Answering "Continue" cancels the quit, so the termination count stays 0.
        test::ScriptedAlerts alerts({"Continue"});
        application.mainWindow()->window()->hide();
        application.terminate();
        EXPECT_EQ(terminated.count, 0);
        // The cancelled quit leaves the changes unsaved.
        EXPECT_TRUE(context->hasChanges());
        EXPECT_TRUE(application.mainWindow()->window()->isVisible()); // a cancelled quit shows it
    }
    // Answering "Quit" lets the quit go on despite the task.
    test::ScriptedAlerts alerts({"Quit"});
    application.terminate();
    EXPECT_EQ(terminated.count, 1);
    EXPECT_FALSE(context->hasChanges()); // saved on the way out
}

TEST(ApplicationTest, TerminationSignalsSaveAndEndWithoutQuestions)
{
    test::RecordedTermination terminated;
    Application application;
    application.applicationDidFinishLaunching();
    MediaDatabase& database = *Application::mediaDatabase();
    ASSERT_TRUE(database.createChildOf(nullptr, "Signalled", MediaDatabase::EntityFolder));
    test::RegisteredTask task(0, "Converting");
    // This ScriptedAlerts has no answers. It only records messages, and none may come even though
    // a task is still registered.
    test::ScriptedAlerts alerts;
    application.terminateWithoutQuestions();
    EXPECT_TRUE(alerts.messages.empty());
    EXPECT_EQ(terminated.count, 1);
    EXPECT_FALSE(database.managedObjectContext()->hasChanges());
}

namespace {

// Quits a new application each way (Quit, a termination signal) after `prepare` ran on its
// catalogue, then calls `check` with the catalogue file once the application went, and removes
// the file.
void quitEachWay(const std::function<void(MediaDatabase& database, const std::string& path)>& prepare,
                 const std::function<void(const std::string& path)>& check)
{
    // Each call runs two passes, Quit first and the termination signal second.
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "termination signal" : "Quit");
        test::RecordedTermination terminated;
        // path is declared outside the inner scope so that check can read the file after the
        // application is gone.
        std::string path;
        {
            Application application;
            application.applicationDidFinishLaunching();
            MediaDatabase& database = *Application::mediaDatabase();
            path = database.managedObjectContext()->persistentStoreCoordinator()->storePath();
            prepare(database, path);
            // An ASSERT inside prepare only leaves the lambda, so its failure is checked here. The
            // application is then destroyed by the scope without quitting.
            if (::testing::Test::HasFatalFailure())
                return;
            if (signalled)
                application.terminateWithoutQuestions();
            else
                application.terminate();
            ASSERT_EQ(terminated.count, 1);
        }
        // check runs after the application has been destroyed, so it sees the file as the quit
        // left it.
        check(path);
        // The catalogue and its log files are removed, so the second pass starts with a new
        // catalogue and its counts do not add to the first pass.
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }
}

} // namespace

// Either way of quitting leaves the catalogue file whole and no write-ahead log beside it.
TEST(ApplicationTest, QuittingEmptiesTheCataloguesLog)
{
    quitEachWay(
        [](MediaDatabase& database, const std::string& path) {
            auto context = database.managedObjectContext();
            // Saved in batches: the log holds them all.
            for (int i = 0; i < 2000; ++i) {
                database.createChildOf(nullptr, "logged " + std::to_string(i), MediaDatabase::EntityFolder);
                if (i % 500 == 499) {
                    ASSERT_TRUE(context->save());
                }
            }
            database.createChildOf(nullptr, "logged last", MediaDatabase::EntityFolder); // saved by the quit
            // A non-empty log before the quit shows that the saves went into it; the check then
            // proves that the quit emptied it.
            ASSERT_GT(fileBytes(path + "-wal"), 0);
        },
        [](const std::string& path) {
            EXPECT_LE(fileBytes(path + "-wal"), 0) << "a log stays beside the catalogue";
            // The 2000 batched folders plus "logged last" make 2001.
            EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Element WHERE name LIKE 'logged %'"), 2001);
        });
}

// The thumbnails the updater threads made just before the quit, by Quit or by SIGTERM (a logout),
// are saved with the rest: one queued, and one whose decode was still running when the quit came.
TEST(ApplicationTest, QuittingKeepsTheThumbnailsMadeBeforeIt)
{
    quitEachWay(
        [](MediaDatabase& database, const std::string&) {
            auto context = database.managedObjectContext();
            // The files are saved first so that they have the permanent object IDs the results
            // refer to.
            const Ref<FileSystemItemMO> folder = database.createChildOf(nullptr, "Made before the quit", MediaDatabase::EntityFolder);
            std::vector<Ref<FileSystemItemMO>> files;
            for (const char* name : {"queued.jpg", "decoding.jpg"})
                files.push_back(database.createChildOf(folder.get(), name, MediaDatabase::EntityFile));
            ASSERT_TRUE(context->save());
            using namespace updater;
            // Each result is a dictionary like one from an updater thread: a finished file that
            // exists, with large thumbnail data.
            const auto thumbnailOf = [](const Ref<FileSystemItemMO>& file) {
                return Value::dictionary({{kType, Value(kTypeFile)},
                                          {kID, Value(ObjectIDReference::create(file->permanentObjectID()))},
                                          {kPath, Value(file->fullPath())},
                                          {kStatus, Value(kStatusFinished)},
                                          {kExists, Value(kExistsYes)},
                                          {kNeedsHighQualityThumbnail, Value(true)},
                                          {kThumbnailLargeData, Value(Value::Bytes {0xFF, 0xD8, 0xFF, 0xD9})}});
            };
            // The first result is already waiting in the results queue when the quit comes.
            MediaDatabase::resultsQueue()->enqueue(thumbnailOf(files[0]));
            // The flag is static, so the decode task can use it without a capture, and it outlives
            // this lambda while the task still runs.
            static std::atomic<bool> running;
            running = false;
            // The task marks itself running, sleeps 200 ms and only then queues its result, so the
            // quit arrives while the decode is running.
            DecodePool::shared().submit(&running, 0, 0, [result = thumbnailOf(files[1])] {
                running = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                MediaDatabase::resultsQueue()->enqueue(result);
            });
            // prepare returns only once the task has started, so the quit cannot come before the
            // decode begins.
            while (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [](const std::string& path) {
            // The quit drained the queue and committed both results, the queued one and the late
            // one.
            EXPECT_EQ(MediaDatabase::resultsQueue()->count(), 0u);
            EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM FileThumbnailLarge"), 2);
        });
}

// The program's start never reads the whole catalogue before its window, and every start has
// every page of it checked once the window shows, on a thread of its own, however the run before
// ended: a disk that fails, or a copy that keeps times, damages a file that ended cleanly. Such
// a page is found, the file kept aside and salvaged, the alert shown, the browser started over.
TEST(ApplicationTest, EveryStartHasEveryPageOfTheCatalogueChecked)
{
    struct Case {
        const char* what;
        std::function<void(Application&)> end;
        bool damaged = false; // a page, after the end, with the file's time put back
    } cases[] = {
        {"Quit", [](Application& application) { application.terminate(); }},
        {"termination signal", [](Application& application) { application.terminateWithoutQuestions(); }},
        {"ended without quitting", [](Application&) {}},
        {"Quit, then a page damaged", [](Application& application) { application.terminate(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordedTermination terminated;
        std::string path;
        {
            Application application;
            application.applicationDidFinishLaunching();
            MediaDatabase& database = *Application::mediaDatabase();
            // The same catalogue file is reused by every case, so each start also checks the file
            // left by the case before it.
            path = database.databaseURL();
            // The folder is named after the case, so the next start can find it by that name.
            const Ref<FileSystemItemMO> folder = database.createChildOf(nullptr, c.what, MediaDatabase::EntityFolder);
            // Only the damaged case adds 3000 files, which spreads the Element table over enough
            // leaf pages to damage one in the middle.
            for (int i = 0; c.damaged && i < 3000; ++i)
                database.createChildOf(folder.get(), "item " + std::to_string(i), MediaDatabase::EntityFile);
            ASSERT_TRUE(database.managedObjectContext()->save());
            // The check the start made of an earlier case's file ends first.
            const auto coordinator = database.managedObjectContext()->persistentStoreCoordinator();
            // This waits up to 120 s for the check this start made of the earlier case's file,
            // before the case ends the program its own way.
            ASSERT_TRUE(runMainLoopUntil([&] { return !coordinator->pagesUnchecked(); }, 120));
            // For "ended without quitting", end does nothing, and the application is just
            // destroyed by the scope.
            c.end(application);
        }
        if (c.damaged) {
            const std::vector<long long> leaves = test::pagesOf(path, MediaDatabase::EntityElement, "leaf");
            ASSERT_GT(leaves.size(), 4u);
            // The middle leaf is the one damaged; for example, with 10 leaves it is the one at
            // index 5.
            ASSERT_TRUE(test::damagePageUnseen(path, leaves[leaves.size() / 2]));
        }
        // The counters are taken before the next start, so the differences below count only that
        // start.
        const auto counts = store::PersistentStoreCoordinator::pageCheckCounts();
        {
            test::ScriptedAlerts alerts;
            Application application;
            application.applicationDidFinishLaunching();
            MediaDatabase& database = *Application::mediaDatabase();
            const auto coordinator = database.managedObjectContext()->persistentStoreCoordinator();
            // Right after launch the pages are still unchecked, so the start did not read the
            // whole file before the window.
            EXPECT_TRUE(coordinator->pagesUnchecked());
            // The count of checks at open does not move; no check was made while opening.
            EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().atOpen, counts.atOpen);
            if (c.damaged) {
                ASSERT_TRUE(runMainLoopUntil([&] { return !alerts.messages.empty(); }, 120)) << "the damage went unsaid";
                EXPECT_EQ(alerts.messages, std::vector<std::string> {"The database was damaged and a new one was started."});
                EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
                // The sum is above 0 when the first or the last item survived, which shows that
                // rows were copied into the new catalogue.
                EXPECT_GT(itemsNamed(database, "item 0") + itemsNamed(database, "item 2999"), 0u); // salvaged
            } else {
                EXPECT_TRUE(runMainLoopUntil([&] { return !coordinator->pagesUnchecked(); }, 120));
                // Exactly one check ran in the background for this start.
                EXPECT_EQ(store::PersistentStoreCoordinator::pageCheckCounts().inBackground - counts.inBackground, 1u);
                EXPECT_TRUE(alerts.messages.empty());
                // Folders of earlier cases stay in the shared file, but each name is unique, so 1
                // means this case's folder was kept.
                EXPECT_EQ(itemsNamed(database, c.what), 1u);
            }
            application.terminate();
        }
        // The aside copy and its log files are removed, so nothing is left in the data folder
        // after the case.
        std::filesystem::remove(path + ".damaged");
        std::filesystem::remove(path + ".damaged-wal");
        std::filesystem::remove(path + ".damaged-shm");
    }
}

// However the catalogue fails to save at the end (a full disk, a damaged file), the quit says
// what is not kept and ends: a failed save is told once while the session goes on, and once at
// the quit, whose first button quits; a full disk is named with the catalogue's folder, and the
// quit offers to try again.
TEST(ApplicationTest, AQuitWhoseSaveFailsSaysOnceWhatIsNotKeptAndEnds)
{
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    test::ScopedTmpfs volume(0, "1m");
    // The disk's name is the last part of the mount path, and the expected messages quote it.
    const std::string diskName = std::filesystem::path(volume.path()).filename();
    const std::string quitMessage = "The catalogue could not be saved: what changed since its last save is not kept.";
    std::string path;
    long long moved = 0; // an item whose entry in the index of parents is on the damaged page
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<void(MediaDatabase&)> change;
        std::vector<std::string> alertsBeforeTheQuit;
        std::string toldAtTheQuit;
        std::vector<std::string> buttonsAtTheQuit;
    } cases[] = {
        {"a damaged catalogue",
         [&] {
             ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
             {
                 // A separate application writes the 3000 items and quits, so the file is complete
                 // before its page is damaged.
                 test::RecordedTermination terminated;
                 Application writer;
                 MediaDatabase& database = *Application::mediaDatabase();
                 path = database.databaseURL();
                 const Ref<FileSystemItemMO> folder = database.createChildOf(nullptr, "many", MediaDatabase::EntityFolder);
                 for (int i = 0; i < 3000; ++i)
                     database.createChildOf(folder.get(), "item " + std::to_string(i), MediaDatabase::EntityFile);
                 ASSERT_TRUE(database.managedObjectContext()->save());
                 writer.terminate();
             }
             test::checkpointIntoFile(path);
             // Here the leaves are those of the Element_parent index, not of the table, so the row
             // read and the index entry lie on different pages.
             const std::vector<long long> leaves = test::pagesOf(path, "Element_parent", "leaf");
             ASSERT_GT(leaves.size(), 4u);
             const long long page = leaves[leaves.size() / 2];
             // moved is the first row whose entry in parent order lies past the start of the
             // chosen page. Changing its parent has to rewrite that page.
             moved = test::firstRowBehindPage(path, page, "SELECT Z_PK FROM Element INDEXED BY Element_parent "
                                                          "WHERE parent IS NOT NULL ORDER BY parent, Z_PK");
             // A key above 0 shows that a row was found behind the page.
             ASSERT_GT(moved, 0);
             ASSERT_TRUE(test::damagePageUnseen(path, page));
         },
         [&](MediaDatabase& database) {
             // Its row reads; the save that moves it meets the damaged page.
             const auto context = database.managedObjectContext();
             // The item is looked up by store UUID, entity and primary key.
             const Ref<store::ManagedObject> item =
                 context->objectWithID({context->persistentStoreCoordinator()->storeUUID(), MediaDatabase::EntityFile, moved});
             ASSERT_TRUE(item);
             item->setToOne("parent", nullptr);
         },
         {},
         "The catalogue file is damaged. At the next start it is kept aside, and what can still be read of it is "
         "copied into a new catalogue.",
         {"Quit"}},
        {"a full disk",
         [&] { ::setenv("XDG_DATA_HOME", volume.path().c_str(), 1); },
         [&](MediaDatabase& database) {
             // The catalogue opened, fill the volume, then change more than it can take, saved twice.
             ASSERT_TRUE(database.managedObjectContext());
             // This first save fails on the full volume and brings the single session alert.
             fillTheDiskThenChange(database, volume.path() + "/filler");
             database.saveChanges();
             // The second failing save adds no alert, as alertsBeforeTheQuit holds only one
             // message.
             database.createChildOf(nullptr, "one more", MediaDatabase::EntityFolder);
             database.saveChanges();
         },
         {"The catalogue cannot be saved: the disk \"" + diskName + "\" is full."},
         "The disk \"" + diskName + "\" (mounted at " + volume.path() + "), which holds the catalogue's folder \""
             + volume.path() + "/Zov Systems\", is full. Free some space on it, then choose Try Again. If you quit now, "
             "the ratings, keywords, categories and thumbnails changed since then are lost.",
         {"Quit", "Try Again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // When the tmpfs cannot mount, the data folder is put back before the skip, since the skip
        // ends the test.
        if (c.what == std::string("a full disk") && !volume.mounted()) {
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            VISTEL_SKIP_UNAVAILABLE() << "cannot mount a tmpfs here";
        }
        // prepare sets XDG_DATA_HOME for its case before the application is made.
        c.prepare();
        // A fatal failure inside prepare only leaves that lambda, so the loop stops here.
        if (HasFatalFailure())
            break;
        test::RecordedTermination terminated;
        test::ScriptedAlerts alerts; // each answered with its first button
        Application application;
        application.applicationDidFinishLaunching();
        MediaDatabase& database = *Application::mediaDatabase();
        c.change(database);
        EXPECT_EQ(alerts.messages, c.alertsBeforeTheQuit);
        // The file's bytes are taken before the quit to compare them with the file after it.
        const std::string before = test::storeFileBytes(database.databaseURL());
        application.terminate();
        EXPECT_EQ(terminated.count, 1);
        // The quit adds exactly one message, quitMessage, after those of the session.
        std::vector<std::string> told = c.alertsBeforeTheQuit;
        told.push_back(quitMessage);
        ASSERT_EQ(alerts.messages, told);
        // The last answered alert is the one shown at the quit.
        const AlertRecord atTheQuit = Alert::answeredAlerts().back();
        EXPECT_EQ(atTheQuit.informativeText, c.toldAtTheQuit);
        std::vector<std::string> buttons;
        for (const auto& button : atTheQuit.buttons)
            buttons.push_back(button.title);
        EXPECT_EQ(buttons, c.buttonsAtTheQuit);
        if (c.alertsBeforeTheQuit.empty()) { // the damaged file is left as it was, for the next start
            EXPECT_TRUE(test::storeFileBytes(database.databaseURL()) == before) << "the damaged file was written";
        }
    }
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
}

// A full catalogue disk made room on: the session's alert names the catalogue's folder and disk
// and says that making room keeps everything, the log tells the failure once however often the
// save comes back, and the quit's Try Again saves once there is room: nothing changed is lost.
TEST(ApplicationTest, TryAgainAtTheQuitKeepsEverythingOnceTheFullDiskHasRoom)
{
    const SmallDataDisk volume;
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "cannot mount a tmpfs here";
    const std::string filler = volume.filler();
    std::string path;
    {
        test::RecordedTermination terminated;
        ScopedLogCapture log;
        int quitAlerts = 0;
        // The answered alerts are cleared, so session below holds only this test's alerts.
        Alert::clearAnsweredAlerts();
        // The responder presses Return, which means Try Again, when an alert has several buttons,
        // and the only button otherwise. It removes the filler at the second quit alert, so the
        // second try finds room.
        const Alert::Responder previous = Alert::setResponder([&](const AlertRecord& record) {
            if (record.messageText.starts_with("The catalogue could not be saved") && ++quitAlerts == 2)
                std::filesystem::remove(filler); // the user made room meanwhile
            // Return, which tries again: quitting loses the changes.
            return record.buttons.size() > 1 ? AlertResponse::pressKey(AlertResponse::Key::Return)
                                             : AlertResponse::pressButton(0);
        });
        Application application;
        application.applicationDidFinishLaunching();
        MediaDatabase& database = *Application::mediaDatabase();
        ASSERT_TRUE(database.managedObjectContext());
        path = database.databaseURL();
        fillTheDiskThenChange(database, filler);
        // Each of the five saves fails on the full volume and each adds one folder. All five must
        // still be there at the end.
        for (int save = 0; save < 5; ++save) {
            database.createChildOf(nullptr, "one more " + std::to_string(save), MediaDatabase::EntityFolder);
            database.saveChanges();
        }
        const std::vector<AlertRecord> session = Alert::answeredAlerts();
        // Five failed saves bring a single alert in the session.
        ASSERT_EQ(session.size(), 1u);
        const std::string disk = std::filesystem::path(volume.path()).filename();
        EXPECT_EQ(session[0].messageText, "The catalogue cannot be saved: the disk \"" + disk + "\" is full.");
        // The alert's informative text must name the folder, the mount point, and the promise that
        // freeing space saves by itself.
        for (const std::string& named : {"the folder \"" + volume.path() + "/Zov Systems\"",
                                         "(mounted at " + volume.path() + ")",
                                         std::string("Free some space there and everything is saved by itself.")})
            EXPECT_NE(session[0].informativeText.find(named), std::string::npos) << named << "\n"
                                                                                 << session[0].informativeText;
        // Every log line is scanned, and the "database or disk is full" failure must appear on
        // exactly one.
        std::size_t told = 0;
        for (const std::string& line : log.lines())
            told += line.find("database or disk is full") != std::string::npos;
        EXPECT_EQ(told, 1u);

        // The first quit alert still meets a full disk; Return tries again, the second alert frees
        // room, and its Return saves.
        application.terminate();
        // The earlier responder is put back before the checks that follow.
        Alert::setResponder(previous);
        EXPECT_EQ(terminated.count, 1);
        EXPECT_EQ(quitAlerts, 2); // still full once, saved after the room was made
    }
    // Everything from the session was committed after the room was made: the five single folders
    // and the 200 unsaved ones.
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Element WHERE name LIKE 'one more %'"), 5);
    EXPECT_EQ(test::committedNumber(path, "SELECT count(*) FROM Element WHERE name LIKE 'folder with a long name%'"), 200);
}

// A full catalogue disk the user makes room on while the session goes on: what waits is saved by
// itself, with no further change, and only once there is room (the retries wait far longer than
// the test: the look at the disk's room saves). Meanwhile the status bar says so (the alert comes
// once, and may have been closed unread).
TEST(ApplicationTest, RoomMadeOnAFullCatalogueDiskSavesWhatWaitsWithNoFurtherChange)
{
    const SmallDataDisk volume;
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "cannot mount a tmpfs here";
    const std::string filler = volume.filler();
    {
        test::RecordedTermination terminated;
        test::ScriptedAlerts alerts;
        Application application;
        application.applicationDidFinishLaunching();
        MediaDatabase& database = *Application::mediaDatabase();
        ASSERT_TRUE(database.managedObjectContext());
        IdleSave::Delays delays;
        // With the first and longest retry wait set to an hour, no timed retry can come during the
        // test. Any save must come from the watch on the disk's room.
        delays.firstRetryWait = delays.longestRetryWait = 3600;
        database.idleSave().setDelaysForTesting(delays);
        const std::string path = database.databaseURL();
        const std::string saved = "SELECT count(*) FROM Element WHERE name LIKE 'folder with a long name%'";
        const std::unique_ptr<WindowStatusBarPanel> bar(WindowStatusBarPanel::statusBar());
        const std::string counts = "0 folders selected"; // no selection to count
        fillTheDiskThenChange(database, filler);
        database.saveChanges();
        ASSERT_EQ(alerts.messages.size(), 1u);
        // The status bar shows the alert's message, an em dash, and then the selection count.
        EXPECT_EQ(bar->text(), alerts.messages[0] + " \u2014 " + counts);
        EXPECT_TRUE(database.idleSave().retrying());
        // Still full: nothing is saved, and nothing more is told.
        EXPECT_FALSE(runMainLoopUntil([&] { return test::committedNumber(path, saved) > 0; }, 3));
        // Removing the filler makes the room that the waiting save needs.
        std::filesystem::remove(filler);
        // The 200 folders must be committed within 20 s, with no further change made.
        EXPECT_TRUE(runMainLoopUntil([&] { return test::committedNumber(path, saved) == 200; }, 20))
            << "the changes wait for another one";
        // Once saved, the retries stop, no new alert comes, and the status bar shows only the
        // count.
        EXPECT_FALSE(database.idleSave().retrying());
        EXPECT_EQ(alerts.messages.size(), 1u);
        EXPECT_EQ(bar->text(), counts);
        application.terminate();
        EXPECT_EQ(terminated.count, 1);
    }
}

// A folder named on the command line is browsed by the main window instead of the start folder;
// one a second start hands over while the program runs is browsed too, the window shown again.
TEST(ApplicationTest, AFolderToOpenIsBrowsedInTheMainWindow)
{
    test::TemporaryFolder folders("vistel-open-folders");
    for (const char* name : {"start", "named", "handed over"})
        std::filesystem::create_directories(folders / name);
    Preferences& preferences = Preferences::sharedPreferences();
    preferences.setValue(Value(folders / "start"), prefs::DefaultOpenFolder);
    preferences.setValue(Value(false), "Global.CheckImageCapturePreferences"); // no camera question
    test::RecordedTermination terminated;
    test::ScriptedAlerts alerts;
    {
        Application application;
        // Only the browsing mode is registered, so the main window's browsing controller is the
        // one cast below.
        MainWindow::clearModeFactories();
        BrowsingModeController::registerMode();
        application.openFiles({folders / "named"}); // as main() does, before the window
        application.applicationDidFinishLaunching();
        auto* mode = dynamic_cast<BrowsingModeController*>(application.mainWindow()->browsingModeController());
        ASSERT_TRUE(mode);
        // This tells whether exactly one folder is selected and its full path is the one given.
        const auto browsing = [&](const std::string& path) {
            const ItemList& selected = mode->browsingSelection()->selectedFolders();
            return selected.size() == 1 && selected.front()->fullPath() == path;
        };
        EXPECT_TRUE(runMainLoopUntil([&] { return browsing(folders / "named"); }, 20));
        // The start folder does not take its place afterwards.
        EXPECT_FALSE(runMainLoopUntil([&] { return !browsing(folders / "named"); }, 1));

        Window* window = application.mainWindow()->window();
        // The window is hidden first, so the check below shows that the hand-over brings it back.
        window->hide();
        // The folder is opened while the program runs, as a second start would hand it over.
        application.openFiles({folders / "handed over"});
        EXPECT_TRUE(runMainLoopUntil([&] { return browsing(folders / "handed over"); }, 20));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(alerts.messages.empty());
        application.terminate();
    }
    // The mode factories and the start folder preference are reset so that later tests start as
    // before.
    MainWindow::clearModeFactories();
    preferences.setValue(Value(std::string()), prefs::DefaultOpenFolder);
}

TEST(ApplicationTest, OpeningSixOrMoreFilesAsksFirst)
{
    struct Case {
        std::size_t files;
        const char* answer;
        bool opens;
        bool asked;
    };
    // Five files open without a question. Six ask first, and open only when the answer is "Open".
    for (const Case& c : {Case {5, "", true, false}, Case {6, "Cancel", false, true}, Case {6, "Open", true, true}}) {
        // Answers are given only to cases that expect a question.
        test::ScriptedAlerts alerts(c.asked ? std::vector<std::string> {c.answer} : std::vector<std::string> {});
        // The paths may all be the same; only their number decides.
        const std::vector<std::string> paths(c.files, "/pictures/a.jpg");
        EXPECT_EQ(NSApplicationWithLimitedOpenFiles::shouldOpenFiles(paths), c.opens) << c.files << c.answer;
        ASSERT_EQ(alerts.messages.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // Both the question and its informative text name the number of files.
            EXPECT_EQ(alerts.messages[0], "Are you sure you want to open 6 files?");
            EXPECT_EQ(Alert::answeredAlerts().back().informativeText, "This will open 6 separate windows.");
        }
    }
}

TEST(ApplicationTest, EmptyingTheDatabaseAsksFirstWithCancelAsDefault)
{
    Application application;
    MediaDatabase& database = *Application::mediaDatabase();
    ASSERT_TRUE(database.createChildOf(nullptr, "Keep me", MediaDatabase::EntityFolder));
    // The item is saved, so emptying has something in the store to remove.
    database.saveChanges();
    {
        test::ScriptedAlerts alerts; // the first (default) button
        application.emptyDatabase();
        ASSERT_EQ(alerts.messages.size(), 1u);
        // The first button, the default one, is Cancel, and choosing it keeps the item.
        EXPECT_EQ(Alert::answeredAlerts().back().buttons.at(0).title, "Cancel");
        EXPECT_EQ(itemsNamed(database, "Keep me"), 1u);
    }
    // Choosing "Empty Database" removes the item.
    test::ScriptedAlerts alerts({"Empty Database"});
    application.emptyDatabase();
    EXPECT_EQ(itemsNamed(database, "Keep me"), 0u);
}

TEST(ApplicationTest, TheCameraQuestionIsAskedOnlyWhileUndecided)
{
    Preferences& preferences = Preferences::sharedPreferences();
    struct Case {
        const char* answer;
        bool launch;
        bool askAgain;
    };
    for (const Case& c : {Case {"Decide Later", false, true}, Case {"No", false, false}, Case {"Yes", true, false}}) {
        // Each pass starts undecided, with the launch on camera connection turned off.
        preferences.setValue(Value(true), "Global.CheckImageCapturePreferences");
        preferences.setValue(Value(false), "Camera.LaunchApplicationOnCameraConnection");
        test::ScriptedAlerts alerts({c.answer});
        {
            // The scope destroys the application before the next pass, as only one may exist at a
            // time.
            Application application;
            application.applicationDidFinishLaunching();
        }
        ASSERT_EQ(alerts.messages.size(), 1u) << c.answer;
        // The question must not show the unexpanded "CFBundleName" text.
        EXPECT_EQ(alerts.messages[0].find("CFBundleName"), std::string::npos);
        // "Decide Later" keeps asking and launches nothing. "No" stops asking. Only "Yes" turns
        // the launch on, and it also stops asking.
        EXPECT_EQ(preferences.boolForKey("Camera.LaunchApplicationOnCameraConnection"), c.launch) << c.answer;
        EXPECT_EQ(preferences.boolForKey("Global.CheckImageCapturePreferences"), c.askAgain) << c.answer;
    }
    // The last pass answered "Yes", so asking is off and a new start shows no question.
    test::ScriptedAlerts alerts;
    Application application;
    application.applicationDidFinishLaunching(); // decided: no question
    EXPECT_TRUE(alerts.messages.empty());
}

TEST(ApplicationTest, ExceptionsOfHandlersAndTimersAreLoggedAndTheProgramRunsOn)
{
    Application application;
    application.applicationDidFinishLaunching();
    ScopedLogCapture log;

    // The object throws on a QEvent::User event and handles all others as usual.
    class Thrower : public QObject {
    public:
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::User)
                throw Exception("TestException", "the handler failed", Value::dictionary({{"file", Value("a.jpg")}}));
            return QObject::event(event);
        }
    } thrower;
    QEvent event(QEvent::User);
    // sendEvent delivers the event at once. The exception is logged and does not leave the call,
    // so the test goes on.
    QCoreApplication::sendEvent(&thrower, &event);
    EXPECT_TRUE(log.contains("Unhandeld exception: TestException \nreason: the handler failed \nuser info: "));
    EXPECT_TRUE(log.contains("a.jpg"));

    // A timer due at 0 throws a std::runtime_error; the log names it std::exception, with no user
    // info.
    RunLoop::main()->scheduleTimer(0, false, [](RunLoop::Timer&) { throw std::runtime_error("the timer failed"); },
                                   {NSRunLoopCommonModes});
    bool later = false;
    // A second timer, due 50 ms later, still fires, which shows that the loop runs on after the
    // throw.
    RunLoop::main()->scheduleTimer(0.05, false, [&](RunLoop::Timer&) { later = true; }, {NSRunLoopCommonModes});
    EXPECT_TRUE(runMainLoopUntil([&] { return later; }));
    EXPECT_TRUE(log.contains("Unhandeld exception: std::exception \nreason: the timer failed \nuser info: (null)"));
}

TEST(ApplicationTest, TheMainMenuAfterCustomizing)
{
    QMenuBar bar;
    MainMenu::install(&bar, MainMenu::WindowKind::Main);
    std::vector<std::string> rows;
    // Each row reads menu, title, action and tag joined by "|", followed by each of the item's
    // shortcuts.
    for (QAction* top : bar.actions())
        for (QAction* item : top->menu()->actions()) {
            // Separators are left out of the rows.
            if (item->isSeparator())
                continue;
            auto* actionItem = dynamic_cast<ActionItem*>(item);
            // Every item that is not a separator must be an ActionItem.
            ASSERT_NE(actionItem, nullptr);
            std::string row = top->text().toStdString() + "|" + item->text().toStdString() + "|" +
                              actionItem->action() + "|" + std::to_string(actionItem->tag());
            // Every shortcut is appended in portable text, so "Zoom In" gives two.
            for (const QKeySequence& key : item->shortcuts())
                row += "|" + key.toString(QKeySequence::PortableText).toStdString();
            rows.push_back(row);
        }
    const std::vector<std::string> expected = {
        "File|Open…|openDocument:|0|Ctrl+O",
        "File|New Folder|onCreateFolderAction:|0|Ctrl+Shift+N",
        "File|Close Window|performClose:|0|Ctrl+W",
        "File|Save As…|saveDocumentAs:|0|Ctrl+Shift+S",
        "File|Print…|printPictures:|0|Ctrl+P",
        "File|Export Metadata|exportMetadata:|0",
        "File|Batch Convert…|batchConvertFileFormat:|0",
        "File|Batch Resize…|batchResize:|0",
        "File|Batch Rename…|batchRename:|0",
        "File|New Frame…|newPictureFrame:|0",
        "File|Configure Frame…|editPictureFrame:|0",
        "File|Reset Frame|resetPictureFrame:|0",
        "File|Send to Frame|sendToFrame:|0",
        "File|Eject|onUnmountVolumeAction:|0|Ctrl+E",
        "File|Empty Database…|emptyDatabase:|0",
        "File|Quit Vistel|terminate:|7|Ctrl+Q",
        "Edit|Undo|undo:|0|Ctrl+Z",
        "Edit|Redo|redo:|0|Ctrl+Shift+Z",
        "Edit|Cut|cut:|0|Ctrl+X",
        "Edit|Copy|copy:|0|Ctrl+C",
        "Edit|Paste|paste:|0|Ctrl+V",
        "Edit|Move Here|move:|0|Ctrl+Shift+V",
        "Edit|Select All|selectAll:|0|Ctrl+A",
        "Edit|Rename|rename:|0|F2",
        "Edit|Move to Trash|moveToTrash:|0|Del",
        "Edit|Delete Permanently|deletePermanently:|100|Shift+Del",
        "Edit|Rotate Left|rotateLeft:|0|Ctrl+L",
        "Edit|Rotate Right|rotateRight:|0|Ctrl+R",
        "Edit|Preferences…|showPreferences:|0|Ctrl+,",
        "View|as Thumbnails|asThumbnails:|0|Ctrl+1",
        "View|as List|asList:|0|Ctrl+2",
        "View|Organize Panel|showHideOrganizePanel:|0",
        "View|Properties Panel|showHidePropertiesPanel:|0",
        "View|Zoom In|zoomIn:|0|Ctrl++|Ctrl+=",
        "View|Zoom Out|zoomOut:|0|Ctrl+-",
        "View|Best Fit|bestFit:|0|Ctrl+0",
        "View|Full Screen|goFullScreen:|0|F11",
        "View|Show/Hide Toolbar|toggleToolbarShown:|0",
        "View|Customize Toolbar…|runToolbarCustomizationPalette:|0",
        "Go|Back|backward:|0|Alt+Left",
        "Go|Forward|forward:|0|Alt+Right",
        "Go|Enclosing Folder|enclosingFolder:|0|Alt+Up",
        "Window|Minimize|performMiniaturize:|0|Ctrl+M",
        "Window|Browser|showBrowser:|0",
        "Help|About Vistel|showAboutBox:|1",
    };
    // Both the order of the menus and the order of the items within them must match exactly.
    EXPECT_EQ(rows, expected);
    // Picture windows print the document and toggle their own full screen.
    MainMenu::install(&bar, MainMenu::WindowKind::Picture);
    // A set of the picture window's actions is built, so only whether each action is present
    // matters, not where it sits.
    std::set<std::string> pictureActions;
    for (QAction* top : bar.actions())
        for (QAction* item : top->menu()->actions())
            if (auto* actionItem = dynamic_cast<ActionItem*>(item))
                pictureActions.insert(actionItem->action());
    EXPECT_TRUE(pictureActions.count("printDocument:"));
    EXPECT_TRUE(pictureActions.count("toggleFullScreen:"));
    EXPECT_FALSE(pictureActions.count("goFullScreen:"));
}

TEST(ApplicationTest, ReleaseNotesOpenFromTheUpdateServerOnlyWhenThereIsOne)
{
    ASSERT_TRUE(privateFolders);
    Application application;
    std::vector<std::string> opened;
    // The opener records the addresses it is given and reports success, so nothing is opened for
    // real.
    const Workspace::Opener previous = Workspace::setOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ActionItem notes("Release Notes", "showReleaseNotes:");
    // The variable's value is kept, so it can be restored, or unset, at the end.
    const char* const saved = std::getenv("VISTEL_SERVER_URL");
    const std::string before = saved ? saved : "";

    ::setenv("VISTEL_SERVER_URL", "", 1);
    // With an empty server address, "Release Notes" is not offered and nothing is opened.
    EXPECT_FALSE(application.validateUserInterfaceItem(notes));
    application.showReleaseNotes();
    EXPECT_TRUE(opened.empty());

    ::setenv("VISTEL_SERVER_URL", "https://updates.example.org/", 1);
    EXPECT_TRUE(application.validateUserInterfaceItem(notes));
    // No target is given, yet the action reaches the application and opens the notes on the
    // server.
    EXPECT_TRUE(Responder::sendAction("showReleaseNotes:", nullptr, &notes, nullptr));
    EXPECT_EQ(opened, std::vector<std::string> {"https://updates.example.org/client/en/301869"});
    // The menu lists it with a server.
    QMenuBar bar;
    // With a server set, the main menu lists "Release Notes" with this action.
    MainMenu::install(&bar, MainMenu::WindowKind::Main);
    bool listed = false;
    for (QAction* top : bar.actions())
        for (QAction* item : top->menu()->actions())
            if (auto* actionItem = dynamic_cast<ActionItem*>(item))
                listed = listed || (actionItem->action() == "showReleaseNotes:" && item->text() == "Release Notes");
    EXPECT_TRUE(listed);

    // The variable is restored to its old value, or unset when it had none, and the previous
    // opener is put back.
    if (saved)
        ::setenv("VISTEL_SERVER_URL", before.c_str(), 1);
    else
        ::unsetenv("VISTEL_SERVER_URL");
    Workspace::setOpener(previous);
}
