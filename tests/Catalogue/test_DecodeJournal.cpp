// The decode journal: a thumbnail decode is recorded while it runs; one a run never ended (the
// program died in it) keeps its file from being decoded again at the next start, until the user
// asks for it or the file changes on disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <QImage>

#include "Catalogue/DecodeJournal.h"
#include "CatalogueTestSupport.h"
#include "HeldDecodeAtExit.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"

namespace vistel::test {
namespace {

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeJpeg(const std::string& path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    Ref<ImageDestination> destination = ImageDestination::createWithPath(path, "public.jpeg");
    ASSERT_TRUE(destination);
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(image), {}));
    ASSERT_TRUE(destination->finalize()) << destination->errorText();
}

TEST(DecodeJournal, ADecodeIsRecordedWhileItRunsAndDamagedSlotsAreSkipped)
{
    TemporaryFolder folder("vistel-journal");
    const std::string first = folder / "a.jpg", second = folder / "b.jpg", journalPath = folder / "journal";
    std::ofstream(first) << "first";
    std::ofstream(second) << "second picture";
    std::vector<DecodeJournal::Record> leftOver {DecodeJournal::Record {}};
    const std::shared_ptr<DecodeJournal> journal = DecodeJournal::open(journalPath, &leftOver);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(leftOver.empty());
    DecodeJournal::setCurrent(journal);
    std::string twoDecodes;
    {
        const DecodeJournal::Entry a(first);
        {
            const DecodeJournal::Entry b(second);
            twoDecodes = fileBytes(journalPath);
            EXPECT_EQ(DecodeJournal::parse(twoDecodes),
                      (std::vector<DecodeJournal::Record> {*DecodeJournal::recordForPath(first), *DecodeJournal::recordForPath(second)}));
        }
        EXPECT_EQ(DecodeJournal::parse(fileBytes(journalPath)), std::vector<DecodeJournal::Record> {*DecodeJournal::recordForPath(first)});
    }
    EXPECT_TRUE(DecodeJournal::parse(fileBytes(journalPath)).empty());
    DecodeJournal::setCurrent(nullptr);
    {
        const DecodeJournal::Entry unrecorded(first); // no journal: nothing written
    }

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<std::string> paths;
    };
    const std::size_t slot = DecodeJournal::SlotBytes, head = DecodeJournal::HeadBytes;
    const Case cases[] = {
        {"whole", [](std::string&) {}, {first, second}},
        {"cut inside the second path", [&](std::string& b) { b.resize(slot + head + 3); }, {first}},
        {"cut inside the first head", [&](std::string& b) { b.resize(head - 1); }, {}},
        {"the first slot's word damaged", [](std::string& b) { b[0] ^= 1; }, {second}},
        {"a length past the longest path", [](std::string& b) {
             const std::uint32_t length = DecodeJournal::MaximumPathBytes + 1;
             std::memcpy(b.data() + 4, &length, sizeof length);
         }, {second}},
        {"a length of zero", [&](std::string& b) { std::memset(b.data() + slot + 4, 0, 4); }, {first}},
        {"nothing", [](std::string& b) { b.clear(); }, {}},
    };
    for (const Case& c : cases) {
        std::string bytes = twoDecodes;
        c.damage(bytes);
        std::vector<std::string> paths;
        for (const DecodeJournal::Record& record : DecodeJournal::parse(bytes))
            paths.push_back(record.path);
        EXPECT_EQ(paths, c.paths) << c.what;
    }

    // Opening answers what was left, once.
    std::ofstream(journalPath, std::ios::binary | std::ios::trunc) << twoDecodes;
    ASSERT_TRUE(DecodeJournal::open(journalPath, &leftOver));
    EXPECT_EQ(leftOver.size(), 2u);
    ASSERT_TRUE(DecodeJournal::open(journalPath, &leftOver));
    EXPECT_TRUE(leftOver.empty());
}

// The child of the test below: a run that dies while it decodes the files named in
// VISTEL_TEST_DECODING (one a line), in the catalogue of XDG_DATA_HOME.
TEST(DecodeJournalRun, DISABLED_DiesWhileDecoding)
{
    const char* named = std::getenv("VISTEL_TEST_DECODING");
    ASSERT_TRUE(named);
    Ref<MediaDatabase> database = MediaDatabase::create();
    ASSERT_TRUE(database->managedObjectContext());
    std::vector<std::unique_ptr<DecodeJournal::Entry>> decoding;
    std::istringstream lines(named);
    for (std::string path; std::getline(lines, path);)
        decoding.push_back(std::make_unique<DecodeJournal::Entry>(path));
    std::_Exit(3); // as a crash ends it: nothing is cleared
}

// The child of QuittingWhileAThumbnailDecodesMarksNothing: a run that quits as the program does
// (quick_exit) while the thumbnail of the file named in VISTEL_TEST_DECODING decodes, the decode
// held until it is cancelled.
TEST(DecodeJournalRun, DISABLED_QuitsWhileDecoding)
{
    const char* named = std::getenv("VISTEL_TEST_DECODING");
    ASSERT_TRUE(named);
    ImagePropertyMapping::initialize();
    registerThumbnailStyleDefaults();
    Ref<MediaDatabase> database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    ASSERT_TRUE(database->managedObjectContext());
    static std::atomic<bool> held {false};
    MDItemUpdaterThread::setDecodeHookForTesting([](const std::function<bool()>& cancelled) {
        held = true;
        holdUntilCancelled(cancelled);
    });
    const std::string path(named, std::strcspn(named, "\n")); // the first line
    const Ref<FileSystemItemMO> file = database->findExistingItemForPath(path);
    ASSERT_TRUE(file);
    file->enqueueRefresh();
    ASSERT_TRUE(spinUntil([] { return held.load(); }, 20000));
    std::quick_exit(0);
}

class DecodeJournalTest : public CatalogueTreeTest {
protected:
    // The tree's folders in the catalogue's own volume tree, as paths resolve at start (the
    // folders above it listed already).
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        Ref<FileSystemItemMO> item = database_->rootItem();
        ASSERT_TRUE(item);
        for (const std::string& component : pathComponents(tree_->path())) {
            if (component == "/")
                continue;
            item->setRefreshStatus(0);
            item = listedFolderItem(item, component);
        }
        folder_ = item;
    }
    // Saves and lets go of the catalogue, runs a process that dies decoding `paths`, then makes
    // a new catalogue over the same file, as the next start does.
    void dieWhileDecodingAndStartAgain(const std::vector<std::string>& paths)
    {
        runOnTheCatalogue("DecodeJournalRun.DISABLED_DiesWhileDecoding", paths, 3);
    }
    // Saves and lets go of the catalogue, and runs `child` on it with `paths`, which must end
    // with `status`.
    void runOnTheCatalogue(const std::string& child, const std::vector<std::string>& paths, int expectedStatus)
    {
        ASSERT_TRUE(database_->managedObjectContext()->save());
        database_->stopJobs();
        folder_ = nullptr;
        closeCatalogue();
        std::string named;
        for (const std::string& path : paths)
            named += path + "\n";
        const std::string output = *tree_ / "child.log";
        std::string error;
        const pid_t process = spawnTestProcess(child, output, {}, {"VISTEL_TEST_DECODING=" + named}, &error);
        ASSERT_GT(process, 0) << error;
        int status = 0;
        ASSERT_EQ(::waitpid(process, &status, 0), process);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus) << fileBytes(output);
        ::unlink(output.c_str());
    }
    Ref<FileSystemItemMO> item(const std::string& name)
    {
        Ref<FileSystemItemMO> found = database_->findExistingItemForPath(path(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
};

TEST_F(DecodeJournalTest, AFileARunDiedDecodingIsNotDecodedAgainUntilAskedOrChanged)
{
    for (const char* name : {"crash.jpg", "touched.jpg", "replaced.jpg", "fine.jpg"})
        writeJpeg(path(name));
    refresh(*folder_);
    ASSERT_TRUE(folder_->childWithName("crash.jpg")->decodable());

    dieWhileDecodingAndStartAgain({path("crash.jpg"), path("touched.jpg"), path("replaced.jpg")});
    // Changed before the next start: not held against the new content.
    std::ofstream(path("replaced.jpg"), std::ios::app) << "more";
    ScopedLogCapture log;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    for (const auto& [name, stopped] : {std::pair {"crash.jpg", true}, {"touched.jpg", true}, {"replaced.jpg", false}, {"fine.jpg", false}}) {
        const Ref<FileSystemItemMO> file = item(name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->decodeStopped(), stopped) << name;
        EXPECT_EQ(file->decodable(), !stopped) << name;
    }
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("stopped while it decoded") != std::string::npos; }),
              2);

    // A clean restart, and its listing of the folder, keep the marks (they are the files' own
    // now, not the journal's), and tell of nothing again.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    database_->stopJobs();
    ScopedLogCapture cleanLog;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    refresh(*database_->findExistingItemForPath(tree_->path()));
    EXPECT_TRUE(item("crash.jpg")->decodeStopped());
    EXPECT_FALSE(item("crash.jpg")->decodable());
    EXPECT_FALSE(item("fine.jpg")->decodeStopped());
    EXPECT_FALSE(cleanLog.contains("stopped while it decoded"));

    // Drawn, it is only checked: no thumbnail is asked for, and the mark stays.
    const Ref<FileSystemItemMO> crash = item("crash.jpg");
    crash->thumbnailImage();
    ASSERT_TRUE(spinUntil([&] { return !crash->hasPendingRefreshStatusRequests(); }, 20000));
    EXPECT_FALSE(crash->hasCachedThumbnailImage());
    EXPECT_TRUE(crash->decodeStopped());

    // The user's "Try Again" decodes it.
    crash->retryDecoding();
    EXPECT_FALSE(crash->decodeStopped());
    ASSERT_TRUE(spinUntil([&] { return !crash->hasPendingRefreshStatusRequests(); }, 20000));
    EXPECT_TRUE(crash->hasCachedThumbnailImage());
    EXPECT_TRUE(crash->decodable());

    // A new modification time, the size unchanged: the next listing lets it be decoded. A
    // listing the watcher began before the change may answer the one asked for here (a plain
    // request joins a listing under way), and the watcher's notice of the change lists the
    // folder again: the mark goes with whichever listing saw the new time.
    const Ref<FileSystemItemMO> touched = item("touched.jpg");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("touched.jpg").c_str(), times, 0), 0);
    refresh(*database_->findExistingItemForPath(tree_->path()));
    EXPECT_TRUE(spinUntil([&] { return !touched->decodeStopped(); }, 20000));
    EXPECT_TRUE(touched->decodable());

    // The journal was emptied at the start: the next one marks nothing again.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    ScopedLogCapture nextLog;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_FALSE(nextLog.contains("stopped while it decoded"));
    EXPECT_FALSE(item("touched.jpg")->decodeStopped());
}

// Quitting while a thumbnail decodes is no death in a decode: the quit cancels the decode and
// its record goes with it, so the next start marks nothing.
TEST_F(DecodeJournalTest, QuittingWhileAThumbnailDecodesMarksNothing)
{
    writeJpeg(path("quit.jpg"));
    refresh(*folder_);
    runOnTheCatalogue("DecodeJournalRun.DISABLED_QuitsWhileDecoding", {path("quit.jpg")}, 0);
    ScopedLogCapture log;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_FALSE(item("quit.jpg")->decodeStopped());
    EXPECT_FALSE(log.contains("stopped while it decoded"));
}

} // namespace
} // namespace vistel::test
