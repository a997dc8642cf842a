// The catalogue's folder and the files beside its store are the user's own: a session on a store
// it may only read leaves nothing behind that could stop the next one, side files another run
// left unwritable are repaired or told about, a folder of another user's is never used, and a
// lock that is not this program's never says the program runs.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "Catalogue/CatalogueLock.h"
#include "Catalogue/DecodeJournal.h"
#include "CatalogueTestSupport.h"
#include "Platform/AtomicFileWriter.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSession.h"
#include "Platform/ObjectStore/StoreSideFiles.h"

using namespace vistel;
using namespace vistel::test;

namespace {

class CatalogueOwnFilesTest : public CatalogueTest {
protected:
    // A catalogue file holding one picture, "kept", closed as a quit leaves it; its path.
    std::string closedCatalogueOfOnePicture()
    {
        const std::string path = openCatalogue().databaseURL();
        auto root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root->createChildWithName("kept", MediaDatabase::EntityFile, true);
        EXPECT_TRUE(database_->managedObjectContext()->save());
        root = nullptr;
        closeCatalogue();
        spinEvents(20); // the queued change notification lets the context, and so the file, go
        return path;
    }
};

// What lies beside the store: each side file there, with its owner and mode.
std::map<std::string, std::pair<uid_t, mode_t>> sideFiles(const std::string& path)
{
    std::map<std::string, std::pair<uid_t, mode_t>> found;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        struct stat info {};
        if (::lstat((path + suffix).c_str(), &info) == 0)
            found[suffix] = {info.st_uid, info.st_mode & 07777};
    }
    return found;
}

// What lies in a folder: each name with its file's identity, owner, mode, size and time of change.
std::map<std::string, std::string> folderState(const std::string& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0)
            found[entry.path().filename()] = std::to_string(info.st_ino) + " " + std::to_string(info.st_uid) + " "
                + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " "
                + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return found;
}

// The session's alert, waited for: its catalogue is in memory, for the reason `why` tells.
void expectInMemoryAlert(const std::string& why)
{
    ASSERT_TRUE(spinUntil([] { return !Alert::answeredAlerts().empty(); }, 60000));
    const AlertRecord alert = Alert::answeredAlerts()[0];
    EXPECT_EQ(alert.messageText, "Nothing of this session will be kept.");
    EXPECT_NE(alert.informativeText.find(why), std::string::npos) << alert.informativeText;
}

constexpr const char* ReadOnlySessionVariable = "VISTEL_TEST_READ_ONLY_SESSION";
constexpr const char* ForeignSideFilesVariable = "VISTEL_TEST_FOREIGN_SIDE_FILES";

} // namespace

// A session on a store the user may only read (0400) reads it in place and says so, and
// leaves beside it what was there, as it was: no index or log of the file's mode that the next
// session could not write. Once the user makes the file writable again, the next session writes
// it as usual, whatever an earlier read-only session of another build left beside it.
TEST_F(CatalogueOwnFilesTest, AReadOnlySessionLeavesNothingThatStopsTheNextOne)
{
    std::string why;
    if (!canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    std::string log;
    EXPECT_TRUE(runAsNobody("CatalogueOwnFilesTest.DISABLED_AReadOnlySessionAsUser", ReadOnlySessionVariable, "1",
                            folder_ / "output.txt", log))
        << log;
}

// Runs only in the child that AReadOnlySessionLeavesNothingThatStopsTheNextOne starts.
TEST_F(CatalogueOwnFilesTest, DISABLED_AReadOnlySessionAsUser)
{
    if (!std::getenv(ReadOnlySessionVariable))
        GTEST_SKIP() << "started by AReadOnlySessionLeavesNothingThatStopsTheNextOne only";
    ASSERT_NE(::geteuid(), 0u);
    const std::string path = openCatalogue().databaseURL();
    const std::string folder = std::filesystem::path(path).parent_path();
    const std::string note = "INSERT INTO Z_METADATA VALUES('note', 'in the log')";
    // A catalogue of 20 items, closed: the file alone.
    auto writeCatalogue = [&] {
        {
            MediaDatabase& database = openCatalogue();
            auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
            for (int i = 0; i < 20; ++i)
                root->createChildWithName("item " + std::to_string(i), MediaDatabase::EntityFile, true);
            ASSERT_TRUE(database.managedObjectContext()->save());
        }
        closeCatalogue();
        spinEvents(20); // the queued change notification lets the context, and so the file, go
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool readOnly; // the first session is on a 0400 file
    } cases[] = {
        {"the file alone", [] {}, true},
        {"a log a killed session left", [&] { ASSERT_TRUE(leaveInLog(path, note)); }, true},
        {"a log without its index",
         [&] {
             ASSERT_TRUE(leaveInLog(path, note));
             std::filesystem::remove(path + "-shm");
         },
         true},
        {"a log and an index a read-only session left read-only",
         [&] {
             ASSERT_TRUE(leaveInLog(path, note));
             ASSERT_EQ(::chmod((path + "-wal").c_str(), 0400), 0);
             ASSERT_EQ(::chmod((path + "-shm").c_str(), 0400), 0);
         },
         false},
        {"a read-only log and index beside the read-only file",
         [&] {
             ASSERT_TRUE(leaveInLog(path, note));
             ASSERT_EQ(::chmod((path + "-wal").c_str(), 0400), 0);
             ASSERT_EQ(::chmod((path + "-shm").c_str(), 0400), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeCatalogue();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        writeCatalogue();
        c.prepare();
        const bool logged = std::filesystem::exists(path + "-wal");
        if (c.readOnly) {
            ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
            const auto before = folderState(folder);
            {
                // Nothing is changed on disk, from the lock the start takes on.
                const CatalogueLock lock(path);
                EXPECT_EQ(lock.state(), CatalogueLock::State::Undecided);
                ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
                MediaDatabase& database = openCatalogue();
                ASSERT_TRUE(database.managedObjectContext());
                expectInMemoryAlert("The database file \"" + path + "\" is read-only.");
                // And how to make it writable again.
                EXPECT_NE(Alert::answeredAlerts()[0].informativeText.find("To keep what you change, make it writable (for "
                                                                          "example with: chmod u+w \"" + path + "\")"),
                          std::string::npos);
                EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), 21u);
                closeCatalogue();
                spinEvents(20);
            }
            EXPECT_EQ(folderState(folder), before);
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        }
        // Writable again: no alert (the test's main fails on any), the session's changes saved,
        // and what the log held kept.
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root->createChildWithName("written", MediaDatabase::EntityFile, true);
        ErrorRecord error;
        EXPECT_TRUE(database.managedObjectContext()->save(&error)) << error.description();
        spinEvents(50);
        EXPECT_EQ(committed("SELECT count(*) FROM Element WHERE name='written'"), 1);
        if (logged) {
            EXPECT_EQ(committed("SELECT count(*) FROM Z_METADATA WHERE key='note'"), 1);
        }
        for (const auto& [suffix, owner] : sideFiles(path))
            EXPECT_EQ(owner.second, 0600) << suffix;
        closeCatalogue();
        spinEvents(20);
    }
}

// Side files of another user's beside a store of the user's (left by a session run as root, say):
// one that holds nothing of the store (its index, an empty log) goes and the session writes the
// store as usual; a log that holds changes stays as it is, and the session reads the store with
// them in place, telling which file cannot be written.
TEST_F(CatalogueOwnFilesTest, SideFilesOfAnotherUserGoWhenTheyHoldNothing)
{
    std::string why;
    if (!canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    for (const bool emptyLog : {true, false}) {
        SCOPED_TRACE(emptyLog ? "an empty log" : "a log holding changes");
        TemporaryFolder data("vistel-foreign-side-files");
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        const std::string path = openCatalogue().databaseURL();
        {
            auto root = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
            for (int i = 0; i < 20; ++i)
                root->createChildWithName("item " + std::to_string(i), MediaDatabase::EntityFile, true);
            ASSERT_TRUE(database_->managedObjectContext()->save());
        }
        closeCatalogue();
        spinEvents(20);
        ASSERT_TRUE(leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
        if (emptyLog) {
            checkpointIntoFile(path);
            ASSERT_TRUE(leaveInLog(path, "SELECT count(*) FROM sqlite_master")); // an empty log and its index
            ASSERT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
        }
        // Everything the user's, but the side files root's and readable by all.
        ASSERT_EQ(::chmod(data.path().c_str(), 0755), 0);
        for (const std::string& file : {data.path(), std::filesystem::path(path).parent_path().string(), path})
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        for (const char* suffix : {"-wal", "-shm"})
            ASSERT_EQ(::chmod((path + suffix).c_str(), 0644), 0);
        const std::string logBefore = storeFileBytes(path + "-wal");
        std::string log;
        EXPECT_TRUE(runAsNobody("CatalogueOwnFilesTest.DISABLED_SideFilesOfAnotherUserAsUser", ForeignSideFilesVariable,
                                data.path() + (emptyLog ? ":empty" : ":changes"), folder_ / "output.txt", log))
            << log;
        // Root's index is gone; root's log stays, as it was, where it holds changes.
        const auto left = sideFiles(path);
        EXPECT_TRUE(!left.contains("-shm") || left.at("-shm").first == 65534);
        EXPECT_EQ(left.contains("-wal"), !emptyLog);
        if (!emptyLog) {
            EXPECT_TRUE(storeFileBytes(path + "-wal") == logBefore) << "the log of another user was changed";
        }
    }
}

// Runs only in the child that SideFilesOfAnotherUserGoWhenTheyHoldNothing starts.
TEST_F(CatalogueOwnFilesTest, DISABLED_SideFilesOfAnotherUserAsUser)
{
    const char* given = std::getenv(ForeignSideFilesVariable);
    if (!given)
        GTEST_SKIP() << "started by SideFilesOfAnotherUserGoWhenTheyHoldNothing only";
    ASSERT_NE(::geteuid(), 0u);
    const std::string value = given;
    const std::string data = value.substr(0, value.rfind(':'));
    const bool emptyLog = value.substr(value.rfind(':') + 1) == "empty";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::optional<ScopedResponder> responder;
    if (!emptyLog)
        responder.emplace([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    MediaDatabase& database = openCatalogue();
    const std::string path = database.databaseURL();
    ASSERT_TRUE(database.managedObjectContext());
    if (emptyLog) {
        // Nothing to tell (the test's main fails on any alert): the store is written.
        auto root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root->createChildWithName("written", MediaDatabase::EntityFile, true);
        ErrorRecord error;
        EXPECT_TRUE(database.managedObjectContext()->save(&error)) << error.description();
        EXPECT_EQ(committed("SELECT count(*) FROM Element WHERE name='written'"), 1);
    } else {
        expectInMemoryAlert("The file \"" + path + "-wal\" beside the database cannot be written.");
        // What the log held is read.
        EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), 21u);
    }
    closeCatalogue();
    spinEvents(20);
}

// Every file beside the catalogue is its own: a hard link planted at each name to a file of the
// user's (a 4 KB file readable by all) is never written through, whatever a session does there
// (takes the lock, records a writer's folder and a decode, saves, ends cleanly): each of the
// user's files keeps its bytes and its mode, and the session writes the catalogue as usual.
TEST_F(CatalogueOwnFilesTest, AHardLinkAtASideFileIsNeverWrittenThrough)
{
    const std::string path = closedCatalogueOfOnePicture();
    TemporaryFolder users("vistel-users-files");
    std::map<std::string, std::string> planted; // the user's file, and what it holds
    for (const char* suffix : {store::sideFile::EndedRecord, store::sideFile::DecodeJournal, store::sideFile::Lock,
                               store::sideFile::ItemFolderRecord, store::sideFile::UserDataRecord, store::sideFile::Log,
                               store::sideFile::LogIndex}) {
        const std::string file = users / (std::string("notes") + suffix);
        std::ofstream(file) << std::string(4096, suffix[1]);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        std::filesystem::remove(path + suffix);
        ASSERT_EQ(::link(file.c_str(), (path + suffix).c_str()), 0) << suffix;
        planted[file] = storeFileBytes(file);
    }
    {
        const CatalogueLock lock(path);
        EXPECT_EQ(lock.state(), CatalogueLock::State::Held);
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        ASSERT_TRUE(writeFileAtomically(folder_ / "converted.jpg", std::string_view("picture"))); // a writer notes its folder
        {
            const DecodeJournal::Entry decoding(folder_ / "converted.jpg");
        }
        database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder)->createChildWithName("written", MediaDatabase::EntityFile, true);
        ErrorRecord error;
        EXPECT_TRUE(database.managedObjectContext()->save(&error)) << error.description();
        EXPECT_TRUE(database.managedObjectContext()->persistentStoreCoordinator()->endSessionCleanly());
        closeCatalogue();
        spinEvents(20);
    }
    for (const auto& [file, bytes] : planted) {
        EXPECT_TRUE(storeFileBytes(file) == bytes) << file << " was written through its other name";
        EXPECT_EQ(modeOf(file), 0644) << file;
    }
    EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM Element WHERE name IN ('kept', 'written')"), 2);
}

// The record of a clean end, the journal of decodes and the lock are files of ours, whatever
// was at their names: a second name (a backup of the data folder made with hard links), an
// earlier version's 0644 or an empty folder gives way to a file of one name that only the user
// may open, so that the session's end is recorded and its decodes are journalled; the backup
// keeps what it held.
TEST_F(CatalogueOwnFilesTest, SideFilesOfOursAreReplacedByOwnOnesWhateverWasThere)
{
    const std::string path = closedCatalogueOfOnePicture();
    for (const char* picture : {"earlier.jpg", "decoded.jpg"})
        std::ofstream(folder_ / picture) << "picture";
    // A session of the catalogue that ends cleanly, with a decode journalled.
    auto session = [&](const char* decoded) {
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        const auto coordinator = database.managedObjectContext()->persistentStoreCoordinator();
        database.checkStoreInBackground();
        ASSERT_TRUE(spinUntil([&] { return !coordinator->pagesUnchecked(); }, 60000));
        {
            const DecodeJournal::Entry decoding(folder_ / decoded);
            EXPECT_NE(storeFileBytes(path + store::sideFile::DecodeJournal).find(folder_ / decoded), std::string::npos)
                << "the decode went unjournalled";
        }
        EXPECT_TRUE(coordinator->endSessionCleanly());
        closeCatalogue();
        spinEvents(20);
    };
    session("earlier.jpg"); // as a backup finds it
    const std::vector<const char*> ours {store::sideFile::EndedRecord, store::sideFile::DecodeJournal, store::sideFile::Lock,
                                         store::sideFile::UserDataRecord};
    TemporaryFolder backup("vistel-backup");
    struct Case {
        const char* what;
        std::function<void(const std::string& file, const std::string& inBackup)> prepare;
    } cases[] = {
        {"a second name in a backup", [](const std::string& file, const std::string& inBackup) {
             ASSERT_EQ(::link(file.c_str(), inBackup.c_str()), 0);
         }},
        {"open to all, as an earlier version left it", [](const std::string& file, const std::string&) {
             ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
         }},
        {"an empty folder made at its name", [](const std::string& file, const std::string&) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> inBackup;
        for (const char* suffix : ours) {
            const std::string file = path + suffix;
            if (!std::filesystem::exists(file))
                std::ofstream(file).flush();
            ::chmod(file.c_str(), 0600);
            const std::string copy = backup / (c.what + std::string(suffix));
            c.prepare(file, copy);
            if (std::filesystem::exists(copy))
                inBackup[copy] = storeFileBytes(copy);
        }
        {
            const CatalogueLock lock(path);
            EXPECT_EQ(lock.state(), CatalogueLock::State::Held);
            session("decoded.jpg");
            for (const char* suffix : ours) {
                struct stat info {};
                ASSERT_EQ(::lstat((path + suffix).c_str(), &info), 0) << suffix;
                EXPECT_TRUE(S_ISREG(info.st_mode)) << suffix;
                EXPECT_EQ(info.st_nlink, 1u) << suffix;
                EXPECT_EQ(info.st_mode & 07777, 0600) << suffix;
            }
        }
        EXPECT_TRUE(store::unchangedSinceEnded(path)) << "the clean end went unrecorded";
        for (const auto& [copy, bytes] : inBackup)
            EXPECT_TRUE(storeFileBytes(copy) == bytes) << copy << " was written through";
    }
}

// A backup of the data folder made with hard links (cp -al) leaves the catalogue a second name:
// the catalogue is made a file of its own as it opens, so that session after session writes it
// as usual, and the backup keeps what every file held.
TEST_F(CatalogueOwnFilesTest, ACatalogueWithASecondNameIsMadeAFileOfItsOwn)
{
    const std::string path = closedCatalogueOfOnePicture();
    const std::string folder = std::filesystem::path(path).parent_path();
    TemporaryFolder backup("vistel-backup");
    std::map<std::string, std::string> backedUp;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string copy = backup / entry.path().filename().string();
        ASSERT_EQ(::link(entry.path().c_str(), copy.c_str()), 0) << entry.path();
        backedUp[copy] = storeFileBytes(copy);
    }
    ScopedResponder responder([](const AlertRecord& alert) {
        ADD_FAILURE() << alert.messageText << " " << alert.informativeText;
        return AlertResponse::pressButton(0);
    });
    for (int run = 0; run < 4; ++run) {
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        auto root = database.searchObjectsBy("name==%@", {Value("/")}, 1, MediaDatabase::EntityFolder)->front();
        dynamicRefCast<FileSystemItemMO>(root)->createChildWithName("run " + std::to_string(run), MediaDatabase::EntityFile, true)
            ->setDatabaseRating(Value("3"));
        database.saveChanges();
        EXPECT_TRUE(database.managedObjectContext()->persistentStoreCoordinator()->checkpointAndTruncateLog());
        root = nullptr;
        closeCatalogue();
        spinEvents(20);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_nlink, 1u);
    }
    EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM Element WHERE name LIKE 'run %'"), 4);
    for (const auto& [copy, bytes] : backedUp)
        EXPECT_TRUE(storeFileBytes(copy) == bytes) << copy << " was written through its other name";
}

// A folder that holds something, made at the name of the lock, the record of a clean end, the
// decode journal or the record of the user's data, can never be made a file of ours, and is never emptied: the catalogue is then
// only read, in place (never by two sessions that both write it, whatever the lock), and the
// session says which folder and how to move it away; the folder keeps what it holds. Once it is
// moved away, the next session writes the catalogue as usual.
TEST_F(CatalogueOwnFilesTest, AFolderHoldingSomethingAtTheNameOfAFileOfOursLeavesTheCatalogueOnlyRead)
{
    const std::string path = closedCatalogueOfOnePicture();
    for (const char* suffix : {store::sideFile::Lock, store::sideFile::EndedRecord, store::sideFile::DecodeJournal,
                               store::sideFile::UserDataRecord}) {
        SCOPED_TRACE(suffix);
        const std::string side = path + suffix;
        std::filesystem::remove(side);
        std::filesystem::create_directories(side + "/inner");
        std::ofstream(side + "/notes") << "someone's";
        {
            ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
            const CatalogueLock lock(path);
            EXPECT_EQ(lock.state(), std::string(suffix) == store::sideFile::Lock ? CatalogueLock::State::Undecided
                                                                                 : CatalogueLock::State::Held);
            MediaDatabase& database = openCatalogue();
            ASSERT_TRUE(database.managedObjectContext());
            ASSERT_NO_FATAL_FAILURE(
                expectInMemoryAlert("\"" + side + "\" beside the database is a folder, where the program keeps a file of its own."));
            EXPECT_NE(Alert::answeredAlerts()[0].informativeText.find("mv \"" + side + "\" \"" + side + ".moved\""),
                      std::string::npos);
            EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), 2u) << "read in place";
            database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder)->createChildWithName("unkept", MediaDatabase::EntityFile, true);
            database.managedObjectContext()->save();
            closeCatalogue();
            spinEvents(20);
        }
        EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM Element WHERE name = 'unkept'"), 0) << "the file was written";
        EXPECT_EQ(storeFileBytes(side + "/notes"), "someone's");
        EXPECT_TRUE(std::filesystem::is_directory(side + "/inner"));
        std::filesystem::rename(side, side + ".moved");
    }
    const CatalogueLock lock(path);
    EXPECT_EQ(lock.state(), CatalogueLock::State::Held);
    MediaDatabase& database = openCatalogue();
    ASSERT_TRUE(database.managedObjectContext());
    database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder)->createChildWithName("written", MediaDatabase::EntityFile, true);
    EXPECT_TRUE(database.managedObjectContext()->save());
    closeCatalogue();
    spinEvents(20);
    EXPECT_EQ(committedNumber(path, "SELECT count(*) FROM Element WHERE name = 'written'"), 1);
}

// A running program's lock file removed, or replaced by an empty folder or a link, under it:
// a second start of the same user makes a new lock file at the name, and would lock it beside the
// first program's lock on the file it holds under the name it opened. It finds that program and
// is refused as when the lock file is in place, and the file it made goes again, so that a third
// start finds the first too; once the first ends, a start takes the lock.
TEST_F(CatalogueOwnFilesTest, ALockFileReplacedUnderARunningProgramStillKeepsASecondStartOut)
{
    const std::string folder = folder_ / "Zov Systems";
    const std::string database = folder + "/catalogue.mediaDatabase";
    const std::string lock = CatalogueLock::lockPath(database);
    struct Case {
        const char* what;
        std::function<void()> replace;
    } cases[] = {
        {"removed", [&] { std::filesystem::remove(lock); }},
        {"replaced by an empty folder",
         [&] {
             std::filesystem::remove(lock);
             std::filesystem::create_directory(lock);
         }},
        {"replaced by a link",
         [&] {
             std::filesystem::remove(lock);
             std::filesystem::create_symlink(folder_ / "elsewhere", lock);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(CatalogueLock(database).state(), CatalogueLock::State::Held);
        // The first program: a process of this user that holds the lock.
        const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const pid_t first = holdLockAs(held, ::geteuid());
        ::close(held);
        ASSERT_GT(first, 0);
        c.replace();
        for (const char* start : {"a second start", "a third start"}) {
            SCOPED_TRACE(start);
            EXPECT_EQ(CatalogueLock(database).state(), CatalogueLock::State::HeldByAnother);
            struct stat info {};
            EXPECT_NE(::lstat(lock.c_str(), &info), 0) << "the file made for the start stays";
        }
        stopLockHolder(first);
        EXPECT_EQ(CatalogueLock(database).state(), CatalogueLock::State::Held);
    }
}

// A log that holds the catalogue's last changes and is also a file of the user's (a hard link)
// is never written through: the session shows what the file and its log hold, in memory, and
// says which file it cannot write and how it gets a copy of its own; the user's file is left as
// it was.
TEST_F(CatalogueOwnFilesTest, ALogThatIsAlsoAnotherFileIsOnlyRead)
{
    const std::string path = closedCatalogueOfOnePicture();
    ASSERT_TRUE(leaveInLog(path, "INSERT INTO Z_METADATA VALUES('note', 'in the log')"));
    const std::string users = folder_ / "log of mine";
    ASSERT_EQ(::link((path + store::sideFile::Log).c_str(), users.c_str()), 0);
    const std::string before = storeFileBytes(users);
    {
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        expectInMemoryAlert("The file \"" + path + "-wal\" beside the database is also another file (a hard link).");
        EXPECT_NE(Alert::answeredAlerts()[0].informativeText.find("give it a copy of its own"), std::string::npos);
        EXPECT_EQ(database.searchObjectsBy("", {}, 0, MediaDatabase::EntityElement)->size(), 2u);
        closeCatalogue();
        spinEvents(20);
    }
    EXPECT_TRUE(storeFileBytes(users) == before) << "the user's file was written";
}

// The data folder may be a link the user made to a folder elsewhere: the catalogue is kept where
// it leads, and that folder (here the user's documents, readable by all) is used as it is, never
// made private through the link.
TEST_F(CatalogueOwnFilesTest, ADataFolderReachedThroughALinkIsUsedAsItIs)
{
    const std::string important = folder_ / "Docs/Important";
    std::filesystem::create_directories(important);
    ASSERT_EQ(::chmod(important.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(important, folder_ / "Zov Systems");
    MediaDatabase& database = openCatalogue();
    ASSERT_TRUE(database.managedObjectContext());
    database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    EXPECT_TRUE(database.managedObjectContext()->save());
    const CatalogueLock lock(database.databaseURL());
    EXPECT_EQ(lock.state(), CatalogueLock::State::Held);
    EXPECT_EQ(modeOf(important), 0755);
    EXPECT_TRUE(std::filesystem::exists(important + "/" + std::filesystem::path(database.databaseURL()).filename().string()));
}

// A catalogue folder of another user's, open to all, is never used: the session runs in memory
// and says why, naming the folder, that what the catalogue holds stays as it is, and how to use
// it again; nothing is made or changed there. One of the user's that others may write is made
// private and used.
TEST_F(CatalogueOwnFilesTest, AFolderOfAnotherUserIsNotUsed)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    const std::string folder = std::filesystem::path(path).parent_path();
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkfifo((path + ".ended").c_str(), 0666), 0); // what that user could plant
    {
        ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        MediaDatabase& database = openCatalogue();
        ASSERT_TRUE(database.managedObjectContext());
        expectInMemoryAlert("The folder \"" + folder + "\" of the database belongs to another user.");
        const passwd* user = ::getpwuid(::geteuid());
        ASSERT_TRUE(user);
        EXPECT_EQ(Alert::answeredAlerts()[0].informativeText,
                  "The folder \"" + folder + "\" of the database belongs to another user. The catalogue is not opened in "
                  "this session: the thumbnails, ratings and keywords it holds are not shown, and stay as they are. You "
                  "can browse as usual, but what changes is forgotten when you quit. To use your catalogue again, make "
                  "the folder yours (for example with: sudo chown -R " + std::string(user->pw_name) + " \"" + folder
                      + "\"), and start again.");
        database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        EXPECT_TRUE(database.managedObjectContext()->save());
        closeCatalogue();
        spinEvents(20);
    }
    EXPECT_EQ(modeOf(folder), 0777);
    EXPECT_EQ(namesIn(folder), std::set<std::string> {std::filesystem::path(path + ".ended").filename()});

    // The user's own, open to all: made private, and the catalogue is kept there.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    std::filesystem::remove(path + ".ended");
    MediaDatabase& database = openCatalogue();
    ASSERT_TRUE(database.managedObjectContext());
    database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    EXPECT_TRUE(database.managedObjectContext()->save());
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(committed("SELECT count(*) FROM Element"), 1);
}

// A data folder that is a link to another user's folder (the link theirs or the user's own): the
// way out named is removing the link, since a chown of the link's name changes the link alone.
TEST_F(CatalogueOwnFilesTest, ADataFolderLinkedToAnotherUsersFolderIsToBeRemoved)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    const std::string path = openCatalogue().databaseURL();
    closeCatalogue();
    const std::string folder = std::filesystem::path(path).parent_path();
    const std::string theirs = folder_ / "theirs";
    for (const bool theirLink : {true, false}) {
        SCOPED_TRACE(theirLink ? "another user's link" : "the user's link to another user's folder");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        std::filesystem::create_directory_symlink(theirs, folder);
        if (theirLink) {
            ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
        }
        Alert::clearAnsweredAlerts();
        {
            ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
            MediaDatabase& database = openCatalogue();
            ASSERT_TRUE(database.managedObjectContext());
            expectInMemoryAlert("The folder \"" + folder + "\" of the database belongs to another user.");
            const std::string told = Alert::answeredAlerts()[0].informativeText;
            EXPECT_NE(told.find("\"" + folder + "\" is a symbolic link to a folder that is not yours. To use your catalogue "
                                "again, remove the link (or replace it by a folder of yours), and start again."),
                      std::string::npos)
                << told;
            EXPECT_EQ(told.find("chown"), std::string::npos) << told;
            closeCatalogue();
            spinEvents(20);
        }
        EXPECT_TRUE(namesIn(theirs).empty());
    }
}

// The catalogue's lock is this program's when held: never when only another user's process holds
// it (one that opened it while others could), nor when its file is another user's or no regular
// file (replaced by a new one of the user's), nor in a folder of another user's (no lock is taken
// there, and nothing decided). Held by this user's program, it is.
TEST_F(CatalogueOwnFilesTest, TheLockIsNeverAnotherUsers)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "files and processes of another user need root";
    const std::string folder = folder_ / "Zov Systems";
    const std::string database = folder + "/catalogue.mediaDatabase";
    const std::string lock = CatalogueLock::lockPath(database);
    enum class Holder { None, AnotherUser, ThisUsersProgram };
    struct Case {
        const char* what;
        Holder holder;
        std::function<void()> prepare;
        CatalogueLock::State state;
    } cases[] = {
        {"held by another user's process", Holder::AnotherUser, [] {}, CatalogueLock::State::Held},
        {"a file of another user's", Holder::None, [&] { ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); },
         CatalogueLock::State::Held},
        {"a FIFO", Holder::None,
         [&] {
             std::filesystem::remove(lock);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
         },
         CatalogueLock::State::Held},
        {"held by another user's process in a folder of that user's", Holder::AnotherUser,
         [&] {
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         CatalogueLock::State::Undecided},
        {"held by this user's program", Holder::ThisUsersProgram, [] {}, CatalogueLock::State::HeldByAnother},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::ofstream(lock).flush();
        ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
        std::optional<CatalogueLock> ours;
        pid_t holder = -1;
        if (c.holder == Holder::ThisUsersProgram) {
            ASSERT_EQ(ours.emplace(database).state(), CatalogueLock::State::Held);
        } else if (c.holder == Holder::AnotherUser) {
            // It opened the file while it was open to all.
            const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            holder = holdLockAs(held, 65534);
            ::close(held);
            ASSERT_GT(holder, 0);
        }
        c.prepare();
        const mode_t folderMode = modeOf(folder);

        EXPECT_EQ(CatalogueLock(database).state(), c.state);
        if (c.state == CatalogueLock::State::Held) {
            struct stat info {};
            ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, ::geteuid());
            EXPECT_EQ(info.st_mode & 07777, 0600);
        } else {
            EXPECT_EQ(modeOf(folder), folderMode);
        }
        stopLockHolder(holder);
    }
}
