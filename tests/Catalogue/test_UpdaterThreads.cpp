/*
 * Tests the updater threads on their own, with no catalogue. Most tests use a folder or file
 * thread that is never started: they add requests, move them onto the job stack with
 * fillJobsStack, run jobs one at a time with continueJobs, and then read the results queue, so the
 * order of the stack can be checked exactly. The remaining tests start real threads over the
 * shared decode pool and wait with deadlines. They check which job runs first, how a running job
 * waits for the results queue to drain, what each result holds, and how stopping the threads or
 * quitting the process cancels decodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <functional>
#include <sstream>

#include <QImage>

#include <sys/stat.h>

#include "Catalogue/DecodePool.h"
#include "Catalogue/UndecodableFiles.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "HeldDecodeAtExit.h"
#include "TestSupport.h"

namespace vistel {
namespace {

using namespace updater;

// A folder thread that is never started: the test drives its stack from its own thread.
class DrivenFolderThread : public MDFolderUpdaterThread {
public:
    // Made only through create and never started, so continueJobs (made public by the using below)
    // runs each job on the test's own thread.
    static Ref<DrivenFolderThread> create() { return Ref<DrivenFolderThread>::adopt(new DrivenFolderThread()); }
    using MDFolderUpdaterThread::continueJobs;
};

// The file thread, likewise never started. It gets its own results queue when it is made, so
// runAll can read back what its jobs answer.
class DrivenFileThread : public MDItemUpdaterThread {
public:
    static Ref<DrivenFileThread> create()
    {
        auto thread = Ref<DrivenFileThread>::adopt(new DrivenFileThread());
        thread->setResultsQueue(ThreadSafeQueue::create());
        return thread;
    }
    using MDItemUpdaterThread::continueJobs;
    // Runs every queued job and answers the results.
    std::vector<Value> runAll()
    {
        // Stacks every queued request, then runs jobs until the stack is empty. A job that runs in
        // several steps stays on the stack until its last one.
        fillJobsStack(true);
        while (!jobsStack().empty())
            continueJobs();
        std::vector<Value> results;
        // Results are taken until the queue gives a null value, so an empty queue gives an empty
        // vector.
        for (Value r; !(r = getResultFirst(true, true)).isNull();)
            results.push_back(r);
        return results;
    }
};

Value::Bytes jpegBytes(int width, int height)
{
    // A solid picture of the given size, encoded as JPEG and copied into a byte vector. Tests use
    // it as stored thumbnail data and as file contents.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    Ref<ImageDestination> destination = ImageDestination::createWithData("public.jpeg");
    destination->addImage(PlatformImage::fromQImage(image));
    destination->finalize();
    return Value::Bytes(destination->data().begin(), destination->data().end());
}

QSizeF imageSize(const Value& image)
{
    Ref<MultiImage> multi = image.toObject<MultiImage>();
    // An empty size when the value holds no MultiImage, so a missing image compares unequal to any
    // real size.
    return multi ? multi->size() : QSizeF();
}

Value request(const char* type, const std::string& path, std::int64_t priority = 0, bool written = false)
{
    Value r = Value::dictionary({{kType, Value(type)}, {kPath, Value(path)}});
    // Priority 0 adds no priority key, so such a request differs from one that carries a priority
    // (see the case "requests differing in another key").
    if (priority)
        priority::setToRequest(priority, r);
    // Marks the request as caused by a write into its path; the stack tests below turn on this
    // key.
    if (written)
        r.set(kFileSystemChanged, Value(true));
    return r;
}

// The request naming catalogue row `row`, as an item makes it.
Value withID(Value r, std::int64_t row)
{
    // Each call makes a new reference object, so two requests for the same row hold different
    // objects with equal values.
    r.set(kID, Value(ObjectIDReference::create(store::ObjectID {"STORE", "Folder", row})));
    return r;
}

// The stack bottom first, as "type path" texts, with "*" for a job marked to restart.
std::vector<std::string> stackOf(MediaDatabaseUpdaterThread& thread)
{
    std::vector<std::string> texts;
    for (const auto& job : thread.jobsStack())
        texts.push_back(job->request()[kType].toString() + " " + job->request()[kPath].toString()
                        + (job->requiresRestart() ? "*" : ""));
    return texts;
}

TEST(UpdaterPriority, SplitsIntoMinorAndMajor)
{
    struct Case {
        std::int32_t minor, major;
        std::int64_t value;
    };
    for (const Case& c : {Case {5, -1, -2147483643}, Case {0, 0, 0}, Case {7, 3, 3 * 2147483648LL + 7},
                          Case {0x7fffffff, 0x7fffffff, 0x7fffffffLL * 2147483648LL + 0x7fffffff}}) {
        // The value is major times 2147483648 plus minor. For example, minor 5 and major -1 give
        // -2147483648 + 5 = -2147483643, and the largest minor and major give 2^62 - 1, which
        // still fits in 64 bits.
        EXPECT_EQ(priority::valueFromMinorAndMajor(c.minor, c.major), c.value);
        EXPECT_EQ(priority::minorFromValue(c.value), c.minor);
        EXPECT_EQ(priority::majorFromValue(c.value), c.major);
    }
}

TEST(UpdaterJobStack, OrdersMergesAndDropsRequests)
{
    // The largest value the split allows, so a priority change is stacked above everything else
    // and runs first.
    const std::int64_t cp = priority::valueFromMinorAndMajor(0x7fffffff, 0x7fffffff);
    struct Case {
        const char* what;
        std::vector<Value> requests;
        // Requests taken before the job of "/a" starts; a write into "/a" follows (0: none).
        std::size_t takeBeforeStart;
        std::vector<std::string> expected;
    };
    // Expected stacks are listed bottom first. "Higher priority runs first" therefore shows that
    // /a, with 5, lies above /b, with 1. A "*" marks a listing under way that a later write asked
    // to restart.
    const std::vector<Case> cases = {
        {"equal priority: the later runs first", {request(kTypeFolder, "/a"), request(kTypeFolder, "/b")}, 0,
         {"Folder /a", "Folder /b"}},
        {"higher priority runs first", {request(kTypeFile, "/a", 5), request(kTypeFile, "/b", 1)}, 0,
         {"File /b", "File /a"}},
        {"an identical folder request is dropped",
         {request(kTypeFolder, "/a"), request(kTypeFolder, "/b"), request(kTypeFolder, "/a")}, 0,
         {"Folder /a", "Folder /b"}},
        {"a write replaces a queued listing",
         {request(kTypeFolder, "/a", 0, true), request(kTypeFolder, "/b"), request(kTypeFolder, "/a", 0, true)}, 0,
         {"Folder /b", "Folder /a"}},
        {"a write restarts a listing under way", {request(kTypeFolder, "/a", 0, true), request(kTypeFolder, "/b")}, 2,
         {"Folder /b", "Folder /a*"}},
        {"a write replaces a queued plain listing", {request(kTypeFolder, "/a"), request(kTypeFolder, "/a", 0, true)}, 0,
         {"Folder /a"}},
        {"a write restarts a plain listing under way", {request(kTypeFolder, "/a"), request(kTypeFolder, "/b")}, 2,
         {"Folder /b", "Folder /a*"}},
        {"an identical request of the same item is dropped",
         {withID(request(kTypeFolder, "/a"), 7), withID(request(kTypeFolder, "/b"), 8),
          withID(request(kTypeFolder, "/a"), 7)},
         0, {"Folder /a", "Folder /b"}},
        {"a write restarts a listing of the same item under way",
         {withID(request(kTypeFolder, "/a"), 7), withID(request(kTypeFolder, "/b"), 8)}, 2,
         {"Folder /b", "Folder /a*"}},
        {"requests of two items at one path are not duplicates",
         {withID(request(kTypeFolder, "/a"), 7), withID(request(kTypeFolder, "/a"), 9)}, 0,
         {"Folder /a", "Folder /a"}},
        {"requests differing in another key are not duplicates",
         {request(kTypeFolder, "/a", 3), request(kTypeFolder, "/a", 0, true), request(kTypeFolder, "/a")}, 0,
         {"Folder /a", "Folder /a", "Folder /a"}},
        {"a newer priority change supersedes the queued one of its path",
         {request(kTypeFile, "/x"), request(kTypeChangePriority, "/a", cp), request(kTypeChangePriority, "/b", cp),
          request(kTypeChangePriority, "/a", cp)},
         0, {"File /x", "CP /b", "CP /a"}},
        {"requests without path go in unchecked", {Value::dictionary({{kType, Value(kTypeStop)}}), request(kTypeFolder, "/a")},
         0, {"STOP ", "Folder /a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder folder("vistel-stack");
        Ref<DrivenFolderThread> thread = DrivenFolderThread::create();
        // Every request holds an identifier object of its own, as items make them.
        auto path = [&](Value r) {
            if (r.contains(kPath))
                r.set(kPath, Value(folder.path() + r[kPath].toString()));
            if (const auto id = ObjectIDReference::from(r))
                r.set(kID, Value(ObjectIDReference::create(*id)));
            return r;
        };
        std::size_t i = 0;
        // Only these requests are stacked before the job of /a starts. The write that follows is a
        // copy of the first request with the written flag set, so it names the same path and row
        // as the job already under way.
        if (c.takeBeforeStart) {
            for (; i < c.takeBeforeStart; ++i)
                thread->addRequest(path(c.requests[i]));
            thread->fillJobsStack(true);
            ::mkdir((folder / "a").c_str(), 0755);
            // Only the job of /a is started. Any other stays queued, which lets the cases tell a
            // queued listing from one under way.
            for (const auto& job : thread->jobsStack())
                if (job->request()[kPath].toString() == folder / "a")
                    job->start();
            // Then a write into the started job's folder.
            Value written = path(c.requests[0]);
            written.set(kFileSystemChanged, Value(true));
            thread->addRequest(written);
        }
        for (; i < c.requests.size(); ++i)
            thread->addRequest(path(c.requests[i]));
        thread->fillJobsStack(true);
        std::vector<std::string> expected;
        // The folder path goes in after the space. "STOP " has nothing after its space (space + 1
        // equals the size), so a request with no path keeps its bare text.
        for (std::string text : c.expected) {
            const auto space = text.find(' ');
            if (space + 1 < text.size())
                text.insert(space + 1, folder.path());
            expected.push_back(text);
        }
        EXPECT_EQ(stackOf(*thread), expected);
    }
}

TEST(UpdaterJobStack, PutAtFrontMovesAQueuedListingToTheTop)
{
    Ref<DrivenFolderThread> thread = DrivenFolderThread::create();
    // With equal priorities the stack is /a, /b, /c from the bottom. The PutAtFront request is
    // added last and sits on top, so the single continueJobs below runs it.
    for (const char* path : {"/a", "/b", "/c"})
        thread->addRequest(request(kTypeFolder, path));
    thread->addRequest(request(kTypePutAtFront, "/a"));
    thread->fillJobsStack(true);
    thread->continueJobs();
    // /a now lies above /c, and the PutAtFront job itself has left the stack.
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"Folder /b", "Folder /c", "Folder /a"}));
    // Without a queued listing of its path it does nothing.
    thread->addRequest(request(kTypePutAtFront, "/z"));
    thread->fillJobsStack(true);
    thread->continueJobs();
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"Folder /b", "Folder /c", "Folder /a"}));
}

TEST(UpdaterJobStack, AListingDoneAgainAfterAWriteWaitsBehindTheOthers)
{
    // /busy is written to while it is listed (as /tmp is on a busy machine): its next listing
    // comes after /b, which waited below it, so /b is listed however often /busy changes.
    test::TemporaryFolder folder("vistel-busy");
    for (const char* name : {"busy", "b"})
        ::mkdir((folder / name).c_str(), 0755);
    Ref<DrivenFolderThread> thread = DrivenFolderThread::create();
    thread->setResultsQueue(ThreadSafeQueue::create());
    // /b is added first and /busy second, so /busy is on top. back() below is therefore the job of
    // /busy.
    thread->addRequest(request(kTypeFolder, folder / "b"));
    thread->addRequest(request(kTypeFolder, folder / "busy"));
    thread->fillJobsStack(true);
    thread->jobsStack().back()->start();
    thread->addRequest(request(kTypeFolder, folder / "busy", 0, true));
    thread->fillJobsStack(true);
    // The write does not add a second job: the listing under way is marked to restart.
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"Folder " + folder / "b", "Folder " + folder / "busy*"}));
    thread->continueJobs(); // /busy listed to its end
    // After the listing finishes, its second run is put below /b rather than on top, so /b runs
    // next.
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"Folder " + folder / "busy", "Folder " + folder / "b"}));
    // The listing done again is the watch's, as the write that called for it: its results are
    // told apart from what someone asked for.
    EXPECT_TRUE(thread->jobsStack().front()->request()[kFileSystemChanged].toBool());
}

TEST(FolderUpdaterThread, ListsInSlicesEndingWithAnEmptyFinishedResult)
{
    test::TemporaryFolder folder("vistel-listing");
    // 250 files of one byte each, named .jpg. The checks below rely on the size 1 and on the
    // content kind that this name gives.
    for (int i = 0; i < 250; ++i)
        std::ofstream(folder / ("file" + std::to_string(i) + ".jpg")) << "x";
    Ref<DrivenFolderThread> thread = DrivenFolderThread::create();
    thread->setResultsQueue(ThreadSafeQueue::create());
    thread->addRequest(request(kTypeFolder, folder.path()));
    thread->fillJobsStack(true);
    while (!thread->jobsStack().empty())
        thread->continueJobs();
    std::vector<std::string> statuses;
    std::size_t entries = 0;
    for (Value result; !(result = thread->getResultFirst(true, true)).isNull();) {
        statuses.push_back(result[kStatus].toString());
        // A result without kObjects adds nothing to the count.
        entries += result[kObjects].size();
        if (result[kStatus].toString() == kStatusFinished) {
            EXPECT_FALSE(result.contains(kObjects));
        }
        for (const Value& child : result[kObjects].asArray()) {
            EXPECT_EQ(child[kType].toString(), kTypeFile);
            EXPECT_EQ(child[kSize].toInt64(), 1);
            EXPECT_EQ(child[kContentKind].toString(), "public.jpeg");
            EXPECT_TRUE(child.contains(kModificationDate));
        }
    }
    EXPECT_EQ(entries, 250u);
    // At least five statuses, one Start and one Finished, means the 250 entries came in at least
    // three InProgress slices.
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(statuses.front(), kStatusStart);
    EXPECT_EQ(statuses.back(), kStatusFinished);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kStatusInProgress), long(statuses.size() - 2));
}

// A running listing does not get ahead of the catalogue: it waits while the results queue is
// full, goes on as results are taken, and a cancel ends the wait.
TEST(FolderUpdaterThread, WaitsWhileTheResultsQueueIsFull)
{
    test::TemporaryFolder folder("vistel-listing");
    for (int i = 0; i < 3000; ++i)
        std::ofstream(folder / ("f" + std::to_string(i))) << "x";
    // Polls up to 10000 times, 1 ms apart, then gives the condition's final answer.
    auto spinUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 10000 && !done(); ++i)
            NSThreadExt::sleepForTimeInterval(0.001);
        return done();
    };
    Ref<ThreadSafeQueue> results = ThreadSafeQueue::create();
    Ref<MDFolderUpdaterThread> thread = MDFolderUpdaterThread::create();
    thread->setResultsQueue(results);
    // A real thread this time, since the listing has to block in the thread's own loop.
    thread->startOnce();
    thread->addRequest(request(kTypeFolder, folder.path()));
    ASSERT_TRUE(spinUntil([&] { return results->count() >= MDFolderUpdaterThread::MaxQueuedResults; }));
    NSThreadExt::sleepForTimeInterval(0.2);
    // After 0.2 s more the count is still exactly the limit, so the listing added nothing while
    // the queue stayed full.
    EXPECT_EQ(results->count(), MDFolderUpdaterThread::MaxQueuedResults);

    // Taking results lets the listing finish, every entry once.
    std::size_t entries = 0;
    bool finished = false;
    ASSERT_TRUE(spinUntil([&] {
        // Draining the queue frees room for the listing. The loop runs until a Finished result has
        // been taken, and every entry counts once, 3000 in all.
        for (Value result; !(result = results->tryDequeue(true)).isNull();) {
            entries += result[kObjects].size();
            finished = finished || result[kStatus].toString() == kStatusFinished;
        }
        return finished;
    }));
    EXPECT_EQ(entries, 3000u);

    // A listing that waits ends when the thread is cancelled.
    thread->addRequest(request(kTypeFolder, folder.path()));
    ASSERT_TRUE(spinUntil([&] { return results->count() >= MDFolderUpdaterThread::MaxQueuedResults; }));
    thread->cancel();
    // A STOP request follows the cancel. The thread has to reach its finished state with the queue
    // still at the limit, so nothing was added after the cancel.
    thread->addRequest(Value::dictionary({{kType, Value(kTypeStop)}}));
    EXPECT_TRUE(spinUntil([&] { return thread->isFinished(); }));
    EXPECT_EQ(results->count(), MDFolderUpdaterThread::MaxQueuedResults);
}

TEST(FolderUpdaterThread, AFolderThatCannotBeListedIsReportedMissing)
{
    Ref<DrivenFolderThread> thread = DrivenFolderThread::create();
    thread->setResultsQueue(ThreadSafeQueue::create());
    thread->addRequest(request(kTypeFolder, "/no/such/folder"));
    thread->fillJobsStack(true);
    thread->continueJobs();
    const Value result = thread->getResultFirst(true, true);
    // A path that cannot be listed gives a single Finished result marked missing, with no entry
    // type.
    EXPECT_EQ(result[kExists].toString(), kExistsNo);
    EXPECT_EQ(result[kStatus].toString(), kStatusFinished);
    EXPECT_FALSE(result.contains(kType));
}

TEST(FileUpdaterThread, AnUnchangedFileAnswersOnlyItsStatus)
{
    test::TemporaryFolder folder("vistel-files");
    std::ofstream(folder / "a.txt") << "abc";
    const Value attributes = FileSystemFunctions::fileAttributesAtPath(folder / "a.txt", true);
    Value unchanged = request(kTypeFile, folder / "a.txt");
    // The request holds the size and dates that the file has on disk. The creation date is copied
    // only when the file system reports one.
    unchanged.set(kSize, Value(3));
    unchanged.set(kModificationDate, attributes["NSFileModificationDate"]);
    if (attributes.contains("NSFileCreationDate"))
        unchanged.set(kCreationDate, attributes["NSFileCreationDate"]);
    Value grown = unchanged;
    // The same request claiming 2 bytes: the file no longer matches what it states.
    grown.set(kSize, Value(2));
    Ref<DrivenFileThread> thread = DrivenFileThread::create();
    thread->addRequest(unchanged);
    thread->addRequest(grown);
    thread->addRequest(request(kTypeFile, folder / "missing.txt"));
    const std::vector<Value> results = thread->runAll(); // newest first
    ASSERT_EQ(results.size(), 3u);
    // Results come newest first. The missing file is told it does not exist, the mismatched one
    // gets its full attributes (3 bytes and the disk's date), and the matching one gets only
    // exists, Finished and no size.
    EXPECT_EQ(results[0][kExists].toString(), kExistsNo);
    EXPECT_EQ(results[1][kSize].toInt64(), 3);
    EXPECT_EQ(results[1][kModificationDate], attributes["NSFileModificationDate"]);
    EXPECT_EQ(results[2][kExists].toString(), kExistsYes);
    EXPECT_EQ(results[2][kStatus].toString(), kStatusFinished);
    EXPECT_FALSE(results[2].contains(kSize));
}

TEST(FileUpdaterThread, DecodesSmallThumbnailsFromStoredData)
{
    registerThumbnailStyleDefaults();
    Ref<DrivenFileThread> thread = DrivenFileThread::create();
    // The defaults registered above set the small thumbnail size to 120.
    ASSERT_EQ(thread->smallThumbnailSize(), 120);
    test::TemporaryFolder folder("vistel-files");
    const Value small(jpegBytes(100, 75)), large(jpegBytes(320, 240));
    Value both = request(kTypeFile, folder / "gone.jpg");
    both.set(kThumbnailSmallData, small);
    both.set(kThumbnailLargeData, large);
    Value smallOnly = request(kTypeFile, folder / "gone2.jpg");
    smallOnly.set(kThumbnailSmallData, small);
    thread->addRequest(both);
    thread->addRequest(smallOnly);
    const std::vector<Value> results = thread->runAll();
    ASSERT_EQ(results.size(), 2u);
    // 1.2 times enlargement is refused (1.1 allowed): the large data gives 120 x 90.
    EXPECT_EQ(imageSize(results[1][kThumbnailSmallImage]), QSizeF(120, 90));
    EXPECT_EQ(imageSize(results[1][kThumbnailLargeImage]), QSizeF(320, 240));
    // Without large data the small one keeps its size.
    EXPECT_EQ(imageSize(results[0][kThumbnailSmallImage]), QSizeF(100, 75));
}

TEST(FileUpdaterThread, DecodeRequestsAreAnsweredAlsoWhenTheyFail)
{
    Ref<DrivenFileThread> thread = DrivenFileThread::create();
    Value good = request(kTypeDecodeSmall, "/x.jpg");
    good.set(kThumbnailLargeData, Value(jpegBytes(320, 240)));
    // The box is 160 by 160. A 320 by 240 picture fits it at half size, giving 160 by 120, with
    // the aspect kept.
    good.set(kSize, Value::array({Value(160.0), Value(160.0)}));
    Value bad = request(kTypeDecodeSmall, "/y.jpg");
    // Three bytes that no decoder reads: the request is still answered, with no image.
    bad.set(kThumbnailLargeData, Value(Value::Bytes {1, 2, 3}));
    thread->addRequest(good);
    thread->addRequest(bad);
    const std::vector<Value> results = thread->runAll();
    ASSERT_EQ(results.size(), 2u);
    // results[0] is the bad request, added last.
    EXPECT_FALSE(results[0].contains(kThumbnailSmallImage));
    EXPECT_EQ(imageSize(results[1][kThumbnailSmallImage]), QSizeF(160, 120));
}

TEST(FileUpdaterThread, FilesThatAreNoPicturesAreToldOncePerFolderWithTheirNamesAtDebugLevel)
{
    registerThumbnailStyleDefaults();
    test::TemporaryFolder folder("vistel-files");
    const std::string inner = folder / "inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    // Three broken files lie in the folder and two in inner. One folder line per folder must give
    // these counts.
    const std::vector<std::string> broken = {folder / "a.jpg", folder / "b.jpg", folder / "c.jpg", inner + "/d.jpg",
                                             inner + "/e.jpg"};
    // Empty files, and one that a JPEG's first bytes begin.
    for (const std::string& path : broken)
        std::ofstream(path) << (path == inner + "/e.jpg" ? "\xff\xd8\xff" : "");
    {
        const Value::Bytes good = jpegBytes(64, 48);
        std::ofstream(folder / "good.jpg", std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                                   static_cast<std::streamsize>(good.size()));
    }
    // Both rounds expect the same folder lines. Only the debug round adds a line per file, naming
    // its path.
    for (const bool debug : {false, true}) {
        UndecodableFiles::shared().flush(); // what other tests left
        // Returns the previous setting, which is put back once the results are in.
        const bool wasDebugging = setDebugLogging(debug);
        ScopedLogCapture log;
        Ref<DrivenFileThread> thread = DrivenFileThread::create();
        for (const std::string& path : broken) {
            Value r = request(kTypeFile, path);
            r.set(kNeedsThumbnail, Value(true));
            thread->addRequest(r);
        }
        Value good = request(kTypeFile, folder / "good.jpg");
        good.set(kNeedsThumbnail, Value(true));
        thread->addRequest(good);
        const std::vector<Value> results = thread->runAll();
        ASSERT_EQ(results.size(), broken.size() + 1);
        // The flush writes the folder lines now, without waiting for the main loop's timer that
        // the next test relies on.
        UndecodableFiles::shared().flush();
        setDebugLogging(wasDebugging);

        std::vector<std::string> expected = {"UndecodableFiles 3 files in " + folder.path() + " could not be read as pictures",
                                             "UndecodableFiles 2 files in " + inner + " could not be read as pictures"};
        // Both lists are sorted, since the order in which the folders are told is not what is
        // checked.
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> folderLines, nameLines;
        for (const std::string& line : log.lines()) {
            // No line may come from the decoder itself; each failure is reported only through
            // UndecodableFiles.
            EXPECT_EQ(line.find("RIReperesentation::"), std::string::npos) << line;
            (line.find(" could not be read as pictures") != std::string::npos ? folderLines : nameLines).push_back(line);
        }
        std::sort(folderLines.begin(), folderLines.end());
        EXPECT_EQ(folderLines, expected);
        if (!debug) {
            EXPECT_TRUE(nameLines.empty());
            continue;
        }
        ASSERT_EQ(nameLines.size(), broken.size());
        for (const std::string& path : broken)
            EXPECT_TRUE(log.contains("UndecodableFiles " + path + ": ")) << path;
    }
}

TEST(FileUpdaterThread, AFolderLineWaitsUntilFailuresStop)
{
    UndecodableFiles::shared().flush(); // what other tests left
    ScopedLogCapture log;
    // Noted from a worker, as the decode workers do (a file noted twice counts once); the line
    // comes from the main loop's timer.
    std::thread worker([] {
        for (const char* name : {"/pictures/x.jpg", "/pictures/y.jpg", "/pictures/x.jpg"})
            UndecodableFiles::shared().note(name, "empty file");
    });
    worker.join();
    const std::string line = "UndecodableFiles 2 files in /pictures could not be read as pictures";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs the main loop in 50 ms slices until the line appears or 30 s pass.
    while (!log.contains(line) && std::chrono::steady_clock::now() < deadline)
        RunLoop::main()->runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    // One line only: x.jpg, noted twice, counts once, so the count is 2.
    EXPECT_EQ(log.lines(), std::vector<std::string> {line});
}

TEST(FileUpdaterThread, PriorityChangesMoveForegroundJobsOnly)
{
    Ref<DrivenFileThread> thread = DrivenFileThread::create();
    // Major -1 marks a background job, and the others have major 1. The stack is /b, /a, /c from
    // the bottom, with the change request on top at the largest priority.
    const std::int64_t background = priority::valueFromMinorAndMajor(3, -1);
    thread->addRequest(request(kTypeFile, "/b", background));
    thread->addRequest(request(kTypeFile, "/a", priority::valueFromMinorAndMajor(1, 1)));
    thread->addRequest(request(kTypeFile, "/c", priority::valueFromMinorAndMajor(5, 1)));
    Value change = request(kTypeChangePriority, "/a", priority::valueFromMinorAndMajor(0x7fffffff, 0x7fffffff));
    // The new priority, 2 × 2147483648 + 9, is greater than /c's 2147483648 + 5, so /a is moved
    // above /c.
    change.set(kNewPriority, Value(static_cast<long long>(priority::valueFromMinorAndMajor(9, 2))));
    thread->addRequest(change);
    thread->fillJobsStack(true);
    thread->continueJobs();
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"File /b", "File /c", "File /a"}));
    // The job keeps the new priority, not the one it was made with.
    EXPECT_EQ(thread->jobsStack().back()->priority(), priority::valueFromMinorAndMajor(9, 2));
    // A background job of the path stays where it is.
    Value changeB = change;
    changeB.set(kPath, Value("/b"));
    thread->addRequest(changeB);
    thread->fillJobsStack(true);
    thread->continueJobs();
    EXPECT_EQ(stackOf(*thread), (std::vector<std::string> {"File /b", "File /c", "File /a"}));
}

// Writes `count` JPEG files named 0.jpg, 1.jpg, ... into `folder`.
std::vector<std::string> writeJpegs(const test::TemporaryFolder& folder, int count, int width, int height)
{
    const Value::Bytes bytes = jpegBytes(width, height);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder / (std::to_string(i) + ".jpg"));
        std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    }
    return paths;
}

Value thumbnailRequest(const std::string& path, std::int64_t priority, bool background)
{
    Value r = request(kTypeFile, path, priority);
    r.set(kNeedsThumbnail, Value(true));
    if (background)
        r.set(kNeedsHighQualityThumbnail, Value(true));
    return r;
}

bool waitFor(const std::function<bool()>& done)
{
    // Polls every 2 ms for up to 120 s, and returns false once that deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// The priorities of the decodes as the pool's workers take them; each take waits while the gate
// is closed.
struct TakenDecodes {
    std::mutex mutex;
    std::condition_variable opened;
    bool gateOpen = true;
    // Keyed by the pool's own order of takes, so priorities() lists them in that order even when
    // observer calls record them out of order.
    std::map<std::uint64_t, std::int64_t> byOrder; // priority by place in the pool's order

    TakenDecodes()
    {
        // Called for each decode the pool takes. The call blocks while the gate is closed, which
        // holds the worker that took it. The condition wait releases the mutex, so count() and
        // priorities() still answer meanwhile.
        DecodePool::setTakeObserver([this](std::int64_t priority, std::uint64_t takenBefore) {
            std::unique_lock lock(mutex);
            byOrder[takenBefore] = priority;
            opened.wait(lock, [this] { return gateOpen; });
        });
    }
    std::vector<std::int64_t> priorities()
    {
        std::lock_guard lock(mutex);
        std::vector<std::int64_t> ordered;
        for (const auto& [order, priority] : byOrder)
            ordered.push_back(priority);
        return ordered;
    }
    // Removes the observer, so no later take calls into a destroyed object.
    ~TakenDecodes() { DecodePool::setTakeObserver({}); }
    void setGateOpen(bool open)
    {
        {
            std::lock_guard lock(mutex);
            gateOpen = open;
        }
        // Notified after the lock is released, so woken takes can acquire it at once.
        opened.notify_all();
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return byOrder.size();
    }
};

// The registered file thread of `volume`, answering into `results`, over four workers.
Ref<MDItemUpdaterThread> threadOnAPoolOfFour(std::int16_t volume, const Ref<ThreadSafeQueue>& results)
{
    registerThumbnailStyleDefaults();
    DecodePool::setWorkerCount(4);
    // Each test passes an id of its own (901 to 904), and the thread answers into the queue it is
    // given.
    Ref<MDItemUpdaterThread> thread = MDItemUpdaterThread::targetObjectWithID(volume);
    thread->setResultsQueue(results);
    return thread;
}

// A picture someone looks at never waits behind thumbnails: with every worker held by one and
// more queued, an interactive task runs on a worker of its own, which takes no thumbnail.
TEST(DecodePoolLanes, AnInteractiveTaskRunsWhileEveryWorkerIsBusy)
{
    DecodePool& pool = DecodePool::shared();
    // Two workers and three thumbnails: two are taken and spin until release, and the third stays
    // queued.
    DecodePool::setWorkerCount(2);
    std::atomic<bool> release {false};
    std::atomic<int> thumbnails {0};
    std::atomic<bool> shown {false};
    const int owner = 0;
    for (int i = 0; i < 3; ++i)
        pool.submit(&owner, 0, i, [&] {
            ++thumbnails;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_TRUE(waitFor([&] { return thumbnails == 2; }));
    // Submitted while both workers are held. It has to run within 10 s, and the count staying at 2
    // shows its worker did not take the queued thumbnail.
    pool.submitInteractive(&shown, [&] { shown = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(shown) << "the shown picture waited behind the thumbnails";
    EXPECT_EQ(thumbnails, 2) << "a worker of the interactive lane took a thumbnail";
    release = true;
    // Both owners' work is cancelled, and the running count is checked to be 0 right after the
    // cancels.
    pool.cancel(&shown);
    pool.cancel(&owner);
    EXPECT_EQ(pool.runningCount(), 0u);
}

TEST(FileUpdaterThread, VisibleCellsAreDecodedFirstByAPoolOfFourInPriorityOrder)
{
    test::TemporaryFolder folder("vistel-pool");
    const std::vector<std::string> paths = writeJpegs(folder, 20, 640, 480);
    TakenDecodes taken;
    const Ref<ThreadSafeQueue> results = ThreadSafeQueue::create();
    Ref<MDItemUpdaterThread> thread = threadOnAPoolOfFour(901, results);
    // Ten pictures at background priority: four workers take four of them and are held there.
    taken.setGateOpen(false);
    // Ten background requests, minor 0 to 9 at major -1. With the gate closed, the four workers
    // hold the first four they take.
    for (int i = 0; i < 10; ++i)
        thread->addRequest(thumbnailRequest(paths[i], priority::valueFromMinorAndMajor(i, -1), true));
    thread->startOnce();
    ASSERT_TRUE(waitFor([&] { return taken.count() == 4; }));
    // Ten visible cells come meanwhile, in no particular order.
    const int visibleOrder[] = {3, 9, 0, 5, 1, 8, 2, 7, 4, 6};
    for (int minor : visibleOrder)
        thread->addRequest(thumbnailRequest(paths[10 + minor], priority::valueFromMinorAndMajor(minor, 1), false));
    taken.setGateOpen(true);
    ASSERT_TRUE(waitFor([&] { return results->count() == 20; }));
    MediaDatabaseUpdaterThread::stopAllThreads();

    // The four held, then every visible cell, the most urgent first, then the rest of the
    // background.
    std::vector<std::int64_t> expected;
    // The four held were the highest background minors, 9 down to 6. All ten visible cells, 9 down
    // to 0, follow; background 5 down to 0 come last.
    for (int minor = 9; minor >= 6; --minor)
        expected.push_back(priority::valueFromMinorAndMajor(minor, -1));
    for (int minor = 9; minor >= 0; --minor)
        expected.push_back(priority::valueFromMinorAndMajor(minor, 1));
    for (int minor = 5; minor >= 0; --minor)
        expected.push_back(priority::valueFromMinorAndMajor(minor, -1));
    EXPECT_EQ(taken.priorities(), expected);
    for (Value r; !(r = results->tryDequeue(true)).isNull();) {
        const bool background = r[kNeedsHighQualityThumbnail].toBool();
        // A background request must come back with large thumbnail data, and a visible cell with a
        // small image.
        EXPECT_TRUE(background ? r[kThumbnailLargeData].isData() : r[kThumbnailSmallImage].isObject()) << r[kPath].toString();
    }
}

TEST(FileUpdaterThread, AStoppedThreadLeavesNoDecodeRunningOrQueued)
{
    test::TemporaryFolder folder("vistel-pool");
    const std::vector<std::string> paths = writeJpegs(folder, 40, 1600, 1200);
    TakenDecodes taken;
    const Ref<ThreadSafeQueue> results = ThreadSafeQueue::create();
    Ref<MDItemUpdaterThread> thread = threadOnAPoolOfFour(902, results);
    for (const std::string& path : paths)
        thread->addRequest(thumbnailRequest(path, 0, true));
    thread->startOnce();
    // Two takes show that decoding has begun. The stop then comes with most of the 40 pictures
    // still queued.
    ASSERT_TRUE(waitFor([&] { return taken.count() >= 2; }));
    MediaDatabaseUpdaterThread::stopAllThreads();
    EXPECT_EQ(DecodePool::shared().runningCount(), 0u);
    EXPECT_EQ(DecodePool::shared().queuedCount(), 0u);
    const std::size_t takenAtStop = taken.count(), resultsAtStop = results->count();
    // Fewer than all 40 were taken, so the stop cut the queue short.
    EXPECT_LT(takenAtStop, paths.size());
    // Nothing is taken or answered later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(taken.count(), takenAtStop);
    EXPECT_EQ(results->count(), resultsAtStop);
}

// The child of the test below: the process ends while a thumbnail decode is held; the decode
// holds until it is cancelled.
TEST(FileUpdaterThread, DISABLED_ExitsWithAThumbnailDecodeHeld)
{
    // The DISABLED_ prefix keeps gtest from running this test on its own; the next test runs it as
    // its child by name.
    test::markStaticObjectsDestruction();
    static std::atomic<bool> held {false};
    // The hook replaces the decode. It flags that a decode is in flight, then holds until the
    // decode is cancelled.
    MDItemUpdaterThread::setDecodeHookForTesting([](const std::string&, bool, const std::function<bool()>& cancelled) {
        held = true;
        test::holdUntilCancelled(cancelled);
    });
    test::TemporaryFolder folder("vistel-exit");
    const Ref<ThreadSafeQueue> results = ThreadSafeQueue::create();
    Ref<MDItemUpdaterThread> thread = threadOnAPoolOfFour(903, results);
    thread->addRequest(thumbnailRequest(writeJpegs(folder, 1, 64, 48).front(), 0, false));
    thread->startOnce();
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    // Exits the process while the decode is held. The parent test checks what happens next.
    std::exit(0);
}

// Quitting while a thumbnail decodes: the exit cancels the decode and waits for it before the
// static objects it may read are destroyed.
TEST(FileUpdaterThread, QuittingCancelsTheThumbnailDecodeInFlight)
{
    test::expectTheExitCancelsTheDecodeFirst("FileUpdaterThread.DISABLED_ExitsWithAThumbnailDecodeHeld");
}

// A thumbnail decode cancelled by the thread's stop answers nothing: the file is neither marked
// decodable nor undecodable.
TEST(FileUpdaterThread, ACancelledThumbnailDecodeAnswersNothing)
{
    test::TemporaryFolder folder("vistel-pool");
    std::atomic<bool> held {false};
    // As in the child above: the decode holds until cancelled, this time in the test's own
    // process.
    MDItemUpdaterThread::setDecodeHookForTesting([&](const std::string&, bool, const std::function<bool()>& cancelled) {
        held = true;
        test::holdUntilCancelled(cancelled);
    });
    const Ref<ThreadSafeQueue> results = ThreadSafeQueue::create();
    Ref<MDItemUpdaterThread> thread = threadOnAPoolOfFour(904, results);
    thread->addRequest(thumbnailRequest(writeJpegs(folder, 1, 64, 48).front(), 0, false));
    thread->startOnce();
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    MediaDatabaseUpdaterThread::stopAllThreads();
    // The hook is cleared once the threads are stopped, so later tests decode for real.
    MDItemUpdaterThread::setDecodeHookForTesting({});
    EXPECT_EQ(DecodePool::shared().runningCount(), 0u);
    // Nothing running and no result: the cancelled decode answered neither decodable nor
    // undecodable.
    EXPECT_EQ(results->count(), 0u);
}

#ifdef VISTEL_FOLDERLISTING_PATH
TEST(FolderListingTool, PrintsTheResultsOfAListing)
{
    test::TemporaryFolder folder("vistel-listing");
    for (int i = 0; i < 250; ++i)
        std::ofstream(folder / ("f" + std::to_string(i))) << "x";
    std::istringstream lines(test::commandOutput(std::string(VISTEL_FOLDERLISTING_PATH) + " " + test::shellQuoted(folder.path())));
    std::vector<std::string> statuses;
    std::vector<int> counts;
    std::string status;
    int count = 0;
    double seconds = 0;
    // Each output line reads as status, entry count and seconds. Reading stops at the first line
    // that does not parse.
    while (lines >> status >> count >> seconds) {
        statuses.push_back(status);
        counts.push_back(count);
    }
    ASSERT_GE(statuses.size(), 5u);
    EXPECT_EQ(statuses.front(), "Start");
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), "InProgress"), 3);
    EXPECT_EQ(statuses.back(), "Finished");
    // The last line is Finished with a count of 0: the entries all came in the earlier slices.
    EXPECT_EQ(counts.back(), 0);
}
#endif

} // namespace
} // namespace vistel
