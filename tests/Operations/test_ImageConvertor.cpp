// The conversion engine: dealing jobs to workers, groups that end alone (cancel, failure),
// questions asked from workers, batches the preflight shapes (folders, link loops, a camera), and
// names taken behind a job's back.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../Common/Volumes/CameraTestSupport.h"
#include "../support/MountNamespace.h"
#include "ConversionTestSupport.h"
#include "OperationsTestSupport.h"
#include "Operations/ImageConversionRules.h"
#include "Imaging/RIReperesentation.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/FilePaths.h"

namespace vistel {
namespace {

// Exercises the image conversion engine end to end through its public calls. Each test builds an
// engine with a worker count and adds a batch with addJobWithInputFiles, which returns the
// preflight group; the conversion group that follows it is found through records.groupAfter.
// Status records for each group are gathered in the fixture's records. Tests spin the event loop
// until runningGroups is empty, then check the records and the files left on disk. Alerts are
// answered by ScopedResponder callbacks, and a group is stopped by posting
// kFSOperationCancelNotification with its running object. The global environment is registered
// once, before any test runs.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::PrivateMountNamespace);

// Gives each test a fresh scratch folder with in/ and out/ beneath it, and a GroupRecords member
// that the tests query per group.
class ConversionEngine : public testing::Test {
protected:
    // The mkdir results are not checked; later writes into in/ and conversions into out/ expect
    // both folders to exist.
    void SetUp() override
    {
        ::mkdir((scratch / "in").c_str(), 0755);
        ::mkdir(out.c_str(), 0755);
    }
    // Builds a path under scratch/in; the name may hold subfolders, as in "album/sub/q1.png".
    std::string in(const std::string& name) { return scratch / ("in/" + name); }
    // Writes count square PNG pictures and returns their paths in order. For example, pictures(3)
    // gives in/p1.png, in/p2.png and in/p3.png, each 32 by 32 pixels. EXPECT_TRUE, not ASSERT,
    // lets a failed write still return every path.
    std::vector<std::string> pictures(int count, int side = 32, const char* prefix = "p")
    {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back(in(std::string(prefix) + std::to_string(i) + ".png"));
            EXPECT_TRUE(test::writeQuadrants(paths.back(), side, side, "public.png"));
        }
        return paths;
    }

    test::ScratchFolder scratch;
    // Initialised from scratch, so scratch must stay declared above out: members are built in
    // declaration order.
    std::string out = scratch / "out";
    test::GroupRecords records;
};

// With two workers, five jobs must be dealt alternately. Each job's order number must follow its
// index, and the preflight and conversion groups must each post exactly one final record.
TEST_F(ConversionEngine, DealsJobsRoundRobin)
{
    auto engine = ImageConvertor::create(2);
    const auto paths = pictures(5);
    // The returned group is the preflight. The conversion group is a different object that shows
    // up later in runningGroups.
    const auto preflight = engine->addJobWithInputFiles(paths, out, Value::dictionary({{"format", "public.jpeg"}}));
    Ref<ImageConvertorJobGroup> conversion;
    // Picks any running group other than the preflight. The loop also stops when every group has
    // ended, so a missing conversion fails at the ASSERT below instead of timing out.
    ASSERT_TRUE(test::spinUntil([&] {
        for (const auto& group : engine->runningGroups())
            if (group != preflight)
                conversion = group;
        return conversion || engine->runningGroups().empty();
    }));
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->jobsCount(), 5);
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }));
    for (int i = 0; i < 5; ++i) {
        const auto job = dynamicRefCast<ImageConvertorJob>(conversion->jobAtIndex(i));
        EXPECT_EQ(job->orderNumber(), i + 1);
        // Round robin from worker 0: job 1 goes to worker 0, job 2 to worker 1, job 3 to worker 0,
        // and so on up to job 5 on worker 0, which is i % 2 for index i.
        EXPECT_EQ(job->workerIndex(), i % 2) << "job " << job->orderNumber();
    }
    EXPECT_TRUE(dynamicRefCast<ImageConvertorJob>(conversion->jobAtIndex(4))->isLastJob());
    EXPECT_EQ(test::namesIn(out).size(), 5u);
    // Preflight: stage 1 then 3; conversion: stage 2 records then one stage 3, type 5.
    const auto& first = records.of(preflight.get());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(fileOperationStage(first[0]), 1u);
    EXPECT_EQ(fileOperationStage(first[1]), 3u);
    const auto& second = records.of(conversion.get());
    ASSERT_FALSE(second.empty());
    // Every record except the last must be a stage 2 progress record.
    for (std::size_t i = 0; i + 1 < second.size(); ++i)
        EXPECT_EQ(fileOperationStage(second[i]), 2u);
    EXPECT_EQ(fileOperationStage(second.back()), 3u);
    EXPECT_EQ(fileOperationError(second.back()), 0);
    EXPECT_EQ(fileOperationOperationType(second.back()), 5);
    // Exactly one final record for each of the two groups.
    EXPECT_EQ(records.finals().size(), 2u);
}

// Group ids are handed out as the smallest number not in use, and freed when a group ends.
TEST_F(ConversionEngine, GroupIdsTakeTheSmallestFree)
{
    auto engine = ImageConvertor::create(1);
    // Any alert is answered with its first button, so an empty batch cannot hang on a question.
    test::ScopedResponder responder {[](const AlertRecord&) { return AlertResponse::pressButton(0); }};
    const auto a = engine->addJobWithInputFiles({}, out, Value());
    const auto b = engine->addJobWithInputFiles({}, out, Value());
    EXPECT_EQ(a->groupId(), 1);
    EXPECT_EQ(b->groupId(), 2);
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }));
    // Nothing found: one stage-3 record, no conversion group, nothing left to ask about at quit.
    ASSERT_EQ(records.of(a.get()).size(), 2u);
    EXPECT_EQ(fileOperationStage(records.of(a.get()).back()), 3u);
    // Four records in all: two for each of the empty batches, and none from a conversion group.
    EXPECT_EQ(records.order.size(), 4u);
    const auto c = engine->addJobWithInputFiles({}, out, Value());
    // Both earlier groups have ended, so id 1 is free again and is reused ahead of 3.
    EXPECT_EQ(c->groupId(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }));
}

// Two batches run at once on two workers. Stopping the slow one must end only that group, with a
// single final record, while the quick batch finishes all four pictures.
TEST_F(ConversionEngine, CancellingOneGroupLeavesTheOther)
{
    auto engine = ImageConvertor::create(2);
    const auto slow = pictures(12, 1600, "slow");
    const auto quick = pictures(4, 64, "quick");
    const auto first = engine->addJobWithInputFiles(slow, scratch / "slow", Value::dictionary({{"format", "public.png"}}));
    const auto second = engine->addJobWithInputFiles(quick, scratch / "quick", Value::dictionary({{"format", "public.jpeg"}}));
    test::GroupRecords::Group slowGroup = 0;
    // Assigns inside the lambda, so slowGroup holds the conversion group as soon as it exists.
    ASSERT_TRUE(test::spinUntil([&] { return (slowGroup = records.groupAfter(first.get())) != 0; }));
    NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, records.running(slowGroup));
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }, 120000));
    const auto& cancelled = records.of(slowGroup);
    // The test expects a stopped group's last record at stage 4 with error 0.
    EXPECT_EQ(fileOperationStage(cancelled.back()), 4u);
    EXPECT_EQ(fileOperationError(cancelled.back()), 0);
    int finals = 0;
    // Counts the records at stage 3 or above, so a second final record would make finals 2.
    for (const Value& record : cancelled)
        finals += fileOperationStage(record) >= 3 ? 1 : 0;
    EXPECT_EQ(finals, 1);
    const Value done = records.of(records.groupAfter(second.get())).back();
    EXPECT_EQ(fileOperationStage(done), 3u);
    EXPECT_EQ(test::namesIn(scratch / "quick").size(), 4u);
    // Wait for the worker still drawing a picture of the cancelled group: it writes nothing more.
    test::spinEvents(300);
    // The slow folder may not exist at all if no picture was finished before the stop; that case
    // counts as zero written.
    const bool anyWritten = ::access((scratch / "slow").c_str(), F_OK) == 0;
    EXPECT_LT(anyWritten ? test::namesIn(scratch / "slow").size() : 0u, 12u);
}

// A stopped group ends only when its workers are done with it: its final record comes after the
// last picture a worker was writing is whole or gone, and counts the pictures written.
TEST_F(ConversionEngine, StopEndsTheGroupOnlyWhenItsWorkersAreDone)
{
    // Three workers and 1200 pixel TIFFs, so each worker is still inside a picture when the stop
    // arrives.
    auto engine = ImageConvertor::create(3);
    const auto paths = pictures(12, 1200);
    const auto preflight = engine->addJobWithInputFiles(paths, out, Value::dictionary({{"format", "public.tiff"}}));
    test::GroupRecords::Group conversion = 0;
    std::set<std::string> atFinal;
    Value final;
    // Keeps the final record of the conversion group and the names in out at the moment the
    // observer sees it, so that both can be compared with what comes later.
    NotificationCenter::defaultCenter().addObserver(
        this,
        [&](const Notification& notification) {
            if (records.groupOf(notification.object.get()) != conversion || fileOperationStage(notification.userInfo) < 3)
                return;
            final = notification.userInfo;
            atFinal = test::namesIn(out);
        },
        kFSOperationStatusNotification);
    // Stopped while its three workers are each inside a picture.
    ASSERT_TRUE(test::spinUntil([&] {
        // Waits for at least one finished picture, which puts the stop while the workers are busy
        // and before the batch can end on its own.
        conversion = records.groupAfter(preflight.get());
        return conversion && fileOperationObjectsComplete(records.of(conversion).back()) >= 1;
    }, 120000));
    NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, records.running(conversion));
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }, 120000));
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_FALSE(final.isNull());
    EXPECT_EQ(fileOperationStage(final), 4u);
    EXPECT_EQ(fileOperationError(final), 0);
    for (const std::string& name : atFinal)
        EXPECT_EQ(name.find(".vistel-tmp-"), std::string::npos) << name;
    // The count in the final record must equal the files actually present at that moment.
    EXPECT_EQ(std::size_t(fileOperationObjectsComplete(final)), atFinal.size());
    EXPECT_LT(atFinal.size(), 12u);
    // Nothing is written after the final record.
    test::spinEvents(300);
    EXPECT_EQ(test::namesIn(out), atFinal);
}

// Stopped while a worker's question is up, the other workers inside large pictures and jobs
// queued: the group counts only the pictures written under their final names. The job whose
// question the stop made moot wrote nothing and is not counted, whatever the user answered.
TEST_F(ConversionEngine, StopCountsOnlyThePicturesWrittenUnderTheirNames)
{
    // Three workers. Two large pictures occupy two of them, and the third job, q1, meets a name
    // that is already taken.
    auto engine = ImageConvertor::create(3);
    // Jobs go round the workers: the first two take large pictures, the third asks about q1.
    std::vector<std::string> paths = pictures(2, 1600);
    for (const std::string& small : pictures(10, 64, "q"))
        paths.push_back(small);
    // Pre-creating out/q1.jpg is what raises the only question of the run.
    const std::string taken = out + "/q1.jpg";
    test::writeFile(taken, "taken");
    test::GroupRecords::Group conversion = 0;
    Ref<ImageConvertorJobGroup> group;
    std::vector<std::string> asked;
    Ref<ImageConvertorJobGroup> preflight;
    // Inside the question the responder finds the conversion group, stops it, and only then
    // answers Replace. The test expects the stop to win, so the taken file keeps its contents.
    test::ScopedResponder responder {[&](const AlertRecord& alert) {
        asked.push_back(alert.messageText);
        // preflight is declared above this lambda and captured by reference; it is assigned when
        // the batch is added below.
        conversion = records.groupAfter(preflight.get());
        group = dynamicRefCast<ImageConvertorJobGroup>(records.running(conversion));
        NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, records.running(conversion));
        return AlertResponse::pressTitled("Replace");
    }};
    std::set<std::string> atFinal;
    Value final;
    NotificationCenter::defaultCenter().addObserver(
        this,
        [&](const Notification& notification) {
            // Until the question has set conversion, every status record is ignored.
            if (!conversion || records.groupOf(notification.object.get()) != conversion
                || fileOperationStage(notification.userInfo) < 3)
                return;
            final = notification.userInfo;
            atFinal = test::namesIn(out);
        },
        kFSOperationStatusNotification);
    preflight = engine->addJobWithInputFiles(paths, out, Value::dictionary({{"format", "public.jpeg"}}));
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }, 120000));
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(asked, std::vector<std::string> {"An item named \"q1.jpg\" already exists in this location."});
    ASSERT_TRUE(group);
    ASSERT_FALSE(final.isNull());
    EXPECT_EQ(test::readFile(taken), "taken");
    // What is under a final name at the final record, but the file that was there before.
    std::size_t written = 0;
    for (const std::string& name : atFinal) {
        EXPECT_EQ(name.find(".vistel-tmp-"), std::string::npos) << name;
        // Adds one for each name other than the file that was there before the batch.
        written += name != "q1.jpg";
    }
    // At least one of the eleven new outputs must be missing, which shows the stop took effect.
    EXPECT_LT(written, paths.size() - 1);
    EXPECT_EQ(std::size_t(group->jobsCompleted()), written);
    EXPECT_EQ(fileOperationStage(final), 4u);
    EXPECT_EQ(fileOperationError(final), 0);
    EXPECT_EQ(std::size_t(fileOperationObjectsComplete(final)), written);
    // The total still counts all twelve inputs, though fewer than that were written.
    EXPECT_EQ(fileOperationObjectTotal(final), int(paths.size()));
    // Nothing is written after the final record.
    test::spinEvents(300);
    EXPECT_EQ(test::namesIn(out), atFinal);
}

// Quitting (the program ends by quick_exit) while pictures are being written: each is finished
// whole or removed, no temporary file stays.
TEST_F(ConversionEngine, QuittingMidWriteLeavesNoTemporaryFiles)
{
    // The child's output, which is shown if it exits badly.
    const std::string output = scratch / "child.txt";
    // Runs the disabled test below in a child process and passes the scratch folder through the
    // environment. The DISABLED_ prefix keeps that test out of normal runs.
    const pid_t child = test::spawnTestProcess("ConversionEngine.DISABLED_QuitWhileWriting", output, {},
                                               {"VISTEL_TEST_QUIT_FOLDER=" + scratch.path()});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must reach quick_exit(0); an assertion failure there exits with another status.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(output);
    const auto names = test::namesIn(scratch / "quit");
    for (const std::string& name : names) {
        EXPECT_EQ(name.find(".vistel-tmp-"), std::string::npos) << name;
        // Any picture left behind must be a whole 1600 by 1600 image, as ImageMagick's identify
        // reads it.
        EXPECT_EQ(test::run("identify -format '%wx%h' " + test::quoted(scratch / ("quit/" + name))), "1600x1600");
    }
}

// Runs only inside the child started above. Without VISTEL_TEST_QUIT_FOLDER it fails at once.
TEST_F(ConversionEngine, DISABLED_QuitWhileWriting)
{
    const char* folder = std::getenv("VISTEL_TEST_QUIT_FOLDER");
    ASSERT_TRUE(folder);
    const std::string quit = std::string(folder) + "/quit";
    std::vector<std::string> inputs;
    for (int i = 1; i <= 8; ++i) {
        inputs.push_back(std::string(folder) + "/in/q" + std::to_string(i) + ".png");
        ASSERT_TRUE(test::writeQuadrants(inputs.back(), 1600, 1600, "public.png"));
    }
    // Uses the shared engine, not a private one, so the engine of the running program is the one
    // cut short by quick_exit.
    ImageConvertor::sharedImageConvertor().addJobWithInputFiles(inputs, quit,
                                                                Value::dictionary({{"format", "public.tiff"}}));
    // Ends the process the moment a worker is inside a write.
    const bool writing = test::spinUntil([&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(quit, ignored))
            if (entry.path().filename().string().starts_with(".vistel-tmp-"))
                return true;
        return false;
    }, 60000);
    ASSERT_TRUE(writing) << "no picture was written";
    // quick_exit ends the process without static destructors or atexit handlers; only
    // at_quick_exit handlers run. The parent then checks what is left.
    std::quick_exit(0);
}

// A 1 MB volume runs out of room. Only that batch must end, with an alert naming the picture,
// while the old big1.png keeps its contents and a parallel batch completes.
TEST_F(ConversionEngine, DiskFullEndsOnlyItsGroupAndKeepsOldFiles)
{
    test::ScopedTmpfs volume {0, "1m"};
    // Mounting can fail where the test lacks the privilege, and then the test is skipped.
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs: " << std::strerror(volume.error);
    auto engine = ImageConvertor::create(2);
    // No scripted answers; the alerts raised are still recorded for alertMessages.
    test::ScopedResponder responder {test::scriptedAnswers({})};
    test::writeFile(volume.path() + "/big1.png", "old contents");
    // Noise does not compress: each picture is about 700 KB as PNG.
    std::vector<std::string> inputs;
    for (int i = 1; i <= 4; ++i) {
        QImage noise(480, 480, QImage::Format_RGB32);
        // Each picture starts from a different seed (77, 154, 231, 308), so no two are alike.
        std::uint32_t seed = 77u * std::uint32_t(i);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                // A linear congruential step. seed >> 8 keeps the top 24 bits as the pixel's
                // colour, which makes the noise that PNG cannot shrink.
                seed = seed * 1664525u + 1013904223u;
                noise.setPixel(x, y, seed >> 8);
            }
        inputs.push_back(in("big" + std::to_string(i) + ".bmp"));
        ASSERT_TRUE(noise.save(QString::fromStdString(inputs.back()), "BMP"));
    }
    // A second batch into out runs at the same time and must end normally (stage 3, three files).
    const auto other = engine->addJobWithInputFiles(pictures(3), out, Value::dictionary({{"format", "public.jpeg"}}));
    // Returns the batch's last status record; passing records lets its groups be found later.
    const Value last = test::runBatch(*engine, inputs, volume.path(),
                                      Value::dictionary({{"format", "public.png"}, {"FileOperationDuplicateAction", 2}}),
                                      &records);
    EXPECT_EQ(fileOperationStage(last), 4u);
    // The test expects the disk-full batch to end at stage 4 with error -34.
    EXPECT_EQ(fileOperationError(last), -34);
    // The final record counts the pictures written (big1.png was there before).
    EXPECT_EQ(std::size_t(fileOperationObjectsComplete(last)) + 1, test::namesIn(volume.path()).size());
    const auto asked = test::alertMessages();
    ASSERT_EQ(asked.size(), 1u);
    // The alert names the picture whose job ran out of room.
    EXPECT_NE(asked[0].find("to convert \"big"), std::string::npos) << asked[0];
    EXPECT_EQ(test::readFile(volume.path() + "/big1.png"), "old contents");
    EXPECT_EQ(fileOperationStage(records.of(records.groupAfter(other.get())).back()), 3u);
    EXPECT_EQ(test::namesIn(out).size(), 3u);
}

// A destination volume unmounted mid-batch (lazily: its folder stays, bare, on the disk above)
// stops the batch with an alert naming the volume; nothing, not even a subfolder, is made in
// the bare folder. The volume goes while the first picture's question about its taken name is
// up, whatever its answer: the next job, a picture of a subfolder the volume does not hold yet,
// starts after it, and a replaced or renamed output is written nowhere.
class DestinationUnmountedDuringQuestion : public ConversionEngine, public testing::WithParamInterface<const char*> { };

TEST_P(DestinationUnmountedDuringQuestion, StopsTheBatch)
{
    test::ScopedTmpfs volume {0, "64m"};
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs: " << std::strerror(volume.error);
    // One worker, so the jobs run in order: album/p1.png first, then the pictures in sub.
    auto engine = ImageConvertor::create(1);
    ::mkdir((scratch / "in/album").c_str(), 0755);
    ::mkdir((scratch / "in/album/sub").c_str(), 0755);
    for (const char* name : {"album/p1.png", "album/sub/q1.png", "album/sub/q2.png"})
        ASSERT_TRUE(test::writeQuadrants(in(name), 600, 600, "public.png"));
    ::mkdir((volume.path() + "/album").c_str(), 0755);
    test::writeFile(volume.path() + "/album/p1.tiff", "taken");
    bool detached = false;
    test::ScopedResponder responder {[&](const AlertRecord& alert) {
        // Only the name question detaches the volume; any other alert, such as the volume-gone
        // alert, takes its first button.
        if (alert.messageText.find("already exists") == std::string::npos)
            return AlertResponse::pressButton(0);
        // The lazy detach leaves the volume path as a bare folder on the disk above, and that
        // folder is what is checked below.
        detached = ::umount2(volume.path().c_str(), MNT_DETACH) == 0;
        return AlertResponse::pressTitled(GetParam());
    }};
    const auto preflight = engine->addJobWithInputFiles({in("album")}, volume.path(),
                                                        Value::dictionary({{"format", "public.tiff"}}));
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }, 60000));
    // errno is the one left by a failed umount2.
    ASSERT_TRUE(detached) << std::strerror(errno);
    const test::GroupRecords::Group conversion = records.groupAfter(preflight.get());
    ASSERT_TRUE(conversion);
    const Value last = records.of(conversion).back();
    EXPECT_EQ(fileOperationStage(last), 4u);
    EXPECT_EQ(fileOperationError(last), -35);
    // Nothing may be made in the bare folder: no album and no sub.
    EXPECT_TRUE(test::namesIn(volume.path()).empty());
    const auto asked = test::alertMessages();
    // Two alerts: the name question, then the volume-gone alert.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], "Destination volume \"" + lastPathComponent(volume.path()) + "\" no longer available.");
}

// Runs the test once for each answer.
INSTANTIATE_TEST_SUITE_P(Answers, DestinationUnmountedDuringQuestion, testing::Values("Don't Replace", "Replace", "Rename"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test parameter names may hold only letters, digits and underscores,
                             // so "Don't Replace" becomes "DontReplace". The cast to unsigned char
                             // keeps isalnum defined for any char.
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

TEST_F(ConversionEngine, CancelWhileAQuestionIsUp)
{
    auto engine = ImageConvertor::create(2);
    const auto paths = pictures(4);
    const auto others = pictures(3, 32, "other");
    // All four output names are taken, so every job of this batch would ask about its name.
    for (int i = 1; i <= 4; ++i)
        test::writeFile(out + "/p" + std::to_string(i) + ".jpg", "taken");
    test::GroupRecords::Group conversion = 0;
    Ref<ImageConvertorJobGroup> preflight, otherPreflight;
    int questions = 0;
    // The first question starts a second batch and stops the first before answering Replace. The
    // stop must win, so no taken file is replaced.
    test::ScopedResponder responder {[&](const AlertRecord&) {
        ++questions;
        // While the question is up (its worker waiting for the answer) another batch starts,
        // and the user stops the first one from its progress strip.
        otherPreflight = engine->addJobWithInputFiles(others, scratch / "other", Value::dictionary({{"format", "public.png"}}));
        conversion = records.groupAfter(preflight.get());
        NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, records.running(conversion));
        return AlertResponse::pressButton(0); // Replace
    }};
    preflight = engine->addJobWithInputFiles(paths, out, Value::dictionary({{"format", "public.jpeg"}}));
    // Also waits for otherPreflight, which is set only inside the responder.
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty() && otherPreflight; }));
    // More event spins give any late question from the stopped group time to appear, so that
    // questions == 1 means no job after the stop asked.
    test::spinEvents(200);
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(fileOperationStage(records.of(conversion).back()), 4u);
    EXPECT_EQ(fileOperationError(records.of(conversion).back()), 0);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(test::readFile(out + "/p" + std::to_string(i) + ".jpg"), "taken");
    // The other batch went on to its end.
    const test::GroupRecords::Group other = records.groupAfter(otherPreflight.get());
    ASSERT_TRUE(other);
    EXPECT_EQ(fileOperationStage(records.of(other).back()), 3u);
    // The second batch, started during the question, must write all three of its pictures.
    EXPECT_EQ(test::namesIn(scratch / "other"), (std::set<std::string> {"other1.png", "other2.png", "other3.png"}));
}

TEST_F(ConversionEngine, QuestionsTable)
{
    // Three pictures whose JPEG names are taken in the output folder, and one undecodable file.
    struct Case {
        // Names the case in failure traces.
        const char* what;
        // Given to scriptedAnswers in order, one for each alert.
        std::vector<AlertResponse> answers;
        Value options;
        // The names expected in the folder besides the three pre-taken JPEGs.
        std::set<std::string> expectedNew;
        // The number of alerts expected.
        std::size_t questions;
    };
    // The last case sets stored values for the duplicate and no-codec actions. With them the test
    // expects no question, no new JPEG, and notes.txt copied.
    const Case cases[] = {
        {"Stop holds for the rest of the batch", {AlertResponse::pressTitled("Stop")}, Value::dictionary(), {}, 1},
        {"Don't Replace, applied to all", {AlertResponse::pressTitled("Don't Replace", 1), AlertResponse::pressTitled("Skip")},
         Value::dictionary(), {}, 2},
        {"Rename applied to all; the undecodable file copied",
         {AlertResponse::pressTitled("Rename", 1), AlertResponse::pressTitled("Copy")}, Value::dictionary(),
         {"p1 copy.jpg", "p2 copy.jpg", "p3 copy.jpg", "notes.txt"}, 2},
        {"stored answers ask nothing", {}, Value::dictionary({{"FileOperationDuplicateAction", 4}, {"FileOperationNoCodecAction", 6}}),
         {"notes.txt"}, 0},
    };
    auto engine = ImageConvertor::create(2);
    const auto paths = pictures(3);
    test::writeFile(in("notes.txt"), "not a picture");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, q0 to q3, by its index. q2 is the Rename case, whose
        // copied notes.txt is checked after the loop.
        const std::string folder = scratch / ("q" + std::to_string(&c - cases));
        ::mkdir(folder.c_str(), 0755);
        for (int i = 1; i <= 3; ++i)
            test::writeFile(folder + "/p" + std::to_string(i) + ".jpg", "taken");
        // A fresh responder for each case, so alertMessages counts only the alerts of this case.
        test::ScopedResponder responder {test::scriptedAnswers(c.answers)};
        Value options = c.options;
        options.set("format", "public.jpeg");
        std::vector<std::string> inputs = paths;
        inputs.push_back(in("notes.txt"));
        const Value last = test::runBatch(*engine, inputs, folder, options);
        EXPECT_EQ(fileOperationStage(last), 3u);
        EXPECT_EQ(test::alertMessages().size(), c.questions);
        std::set<std::string> made = test::namesIn(folder);
        // Each pre-taken file must be unchanged and is then removed from made, leaving only the
        // new names.
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(test::readFile(folder + "/p" + std::to_string(i) + ".jpg"), "taken");
            made.erase("p" + std::to_string(i) + ".jpg");
        }
        EXPECT_EQ(made, c.expectedNew);
    }
    EXPECT_EQ(test::readFile(scratch / "q2/notes.txt"), "not a picture");
}

// Four workers name their outputs from a date and time. All twelve pictures must end up under
// distinct names, without any question.
TEST_F(ConversionEngine, DateTimeNamesOnFourWorkersLoseNothing)
{
    auto engine = ImageConvertor::create(4);
    test::ScopedResponder responder {test::scriptedAnswers({})};
    const auto paths = pictures(12, 16);
    const Value options = Value::dictionary(
        {{"format", "public.jpeg"}, {"renameOperator", NameWithDateTimeRenameOperator::create("Shot")}});
    EXPECT_EQ(fileOperationStage(test::runBatch(*engine, paths, out, options)), 3u);
    EXPECT_EQ(test::namesIn(out).size(), 12u);
    EXPECT_TRUE(test::alertMessages().empty());
}

// The folder is mirrored under out/tree. Hidden folders are entered but hidden files are skipped,
// and links to . and .. do not loop or add pictures, so the total is 3: a, b and c.
TEST_F(ConversionEngine, FolderTreeIsMirroredAndALinkLoopEnds)
{
    auto engine = ImageConvertor::create(2);
    const std::string tree = scratch / "tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/sub").c_str(), 0755);
    ::mkdir((tree + "/.hidden").c_str(), 0755);
    ASSERT_TRUE(test::writeQuadrants(tree + "/a.png", 16, 16, "public.png"));
    ASSERT_TRUE(test::writeQuadrants(tree + "/sub/b.png", 16, 16, "public.png"));
    ASSERT_TRUE(test::writeQuadrants(tree + "/.hidden/c.png", 16, 16, "public.png"));
    ASSERT_TRUE(test::writeQuadrants(tree + "/.d.png", 16, 16, "public.png"));
    // sub/up points back to tree and self to tree itself; both would recurse forever if followed.
    ASSERT_EQ(::symlink("..", (tree + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (tree + "/self").c_str()), 0);
    const Value last = test::runBatch(*engine, {tree}, out, Value::dictionary({{"format", "public.jpeg"}}));
    EXPECT_EQ(fileOperationStage(last), 3u);
    EXPECT_EQ(fileOperationObjectTotal(last), 3);
    EXPECT_TRUE(test::namesIn(out + "/tree").count("a.jpg"));
    EXPECT_TRUE(test::namesIn(out + "/tree/sub").count("b.jpg"));
    EXPECT_TRUE(test::namesIn(out + "/tree/.hidden").count("c.jpg"));
    EXPECT_FALSE(test::namesIn(out + "/tree").count(".d.jpg"));
}

TEST_F(ConversionEngine, RotationInPlaceRewritesTheOriginal)
{
    auto engine = ImageConvertor::create(2);
    ASSERT_TRUE(test::writeQuadrants(in("r.jpg"), 64, 32, "public.jpeg", 1));
    const std::string before = test::readFile(in("r.jpg"));
    ::chmod(in("r.jpg").c_str(), 0640);
    // The false argument rewrites the picture in place; the true one below writes a copy beside
    // it.
    EXPECT_EQ(fileOperationStage(test::runBatch(*engine, {in("r.jpg")}, scratch / "in", ImageConvertor::rotationOptions(Turn::quarterRight(), false))),
              3u);
    const std::string after = test::readFile(in("r.jpg"));
    // A single file left: no temporary file and no copy from the in-place rotation.
    EXPECT_EQ(test::namesIn(scratch / "in").size(), 1u);
    EXPECT_EQ(test::modeOf(in("r.jpg")), 0640u);
    // The test expects the Orientation tag, read with exiv2, to be 6 after the quarter turn.
    EXPECT_EQ(test::run("exiv2 -q -K Exif.Image.Orientation -Pv " + test::quoted(in("r.jpg"))), "6");
    // Only the orientation changed: the compressed picture is the same.
    EXPECT_EQ(after.size(), before.size());
    // Keeping a copy writes beside it.
    EXPECT_EQ(fileOperationStage(test::runBatch(*engine, {in("r.jpg")}, scratch / "in", ImageConvertor::rotationOptions(Turn::quarterRight(), true))),
              3u);
    EXPECT_TRUE(test::namesIn(scratch / "in").count("r copy.jpg"));
}

// A Rotate whose volume is detached lazily while the turned picture is written: the write ends
// in the detached file system, out of the user's sight. The volume is looked at after the write
// as before it, and the alert names it.
TEST_F(ConversionEngine, ARotationWhoseVolumeIsDetachedWhileItIsWrittenIsTold)
{
    test::ScopedTmpfs volume {0, "16m"};
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs: " << std::strerror(volume.error);
    // One worker and one picture, so the hook's first call is the turned picture's write.
    auto engine = ImageConvertor::create(1);
    const std::string picture = volume.path() + "/r.jpg";
    ASSERT_TRUE(test::writeQuadrants(picture, 64, 32, "public.jpeg", 1));
    // exchange(true) makes the unmount run on the hook's first call only, even if the hook fires
    // for further writes.
    std::atomic<bool> detached {false};
    test::ScopedResponder responder {[](const AlertRecord&) { return AlertResponse::pressButton(0); }};
    // Holds the hook for this scope, as the write hook that the engine calls with a path.
    const ScopedAtomicWriteHook hook([&](const std::string&) {
        if (!detached.exchange(true)) {
            EXPECT_EQ(::umount2(volume.path().c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    });
    const Value last = test::runBatch(*engine, {picture}, volume.path(), ImageConvertor::rotationOptions(Turn::quarterRight(), false));
    EXPECT_TRUE(detached);
    EXPECT_EQ(fileOperationStage(last), 4u);
    // The test expects stage 4 with error -35 once the volume is gone.
    EXPECT_EQ(fileOperationError(last), -35);
    EXPECT_EQ(test::alertMessages(),
              std::vector<std::string> {"Destination volume \"" + lastPathComponent(volume.path()) + "\" no longer available."});
}

TEST_F(ConversionEngine, RunningGroupsDescribeThemselvesAtQuit)
{
    auto engine = ImageConvertor::create(2);
    std::vector<ImageConvertorJobGroup*> registered;
    // Returns the hooks already set; they are put back at the end of the test.
    const auto previous = setImageConvertorRegistryHooks(
        {[&](ImageConvertorJobGroup& group) { registered.push_back(&group); },
         [&](ImageConvertorJobGroup& group) { std::erase(registered, &group); }});
    const auto paths = pictures(3);
    test::writeFile(out + "/p1.jpg", "taken");
    std::string source, destination, description;
    test::ScopedResponder responder {[&](const AlertRecord&) {
        // Asked while the conversion group runs: it is the one registered.
        if (registered.size() == 1)
            registered[0]->applicationShouldTerminate(&source, &destination, &description);
        return AlertResponse::pressTitled("Don't Replace");
    }};
    engine->addJobWithInputFiles(paths, out, Value::dictionary({{"format", "public.jpeg"}}));
    // Right after the batch is added, exactly one group, the preflight, is registered.
    ASSERT_EQ(registered.size(), 1u);
    std::string preflightDescription;
    // The preflight must report 0 and a description starting with "Preflighting "; rfind(prefix,
    // 0) == 0 tests for a prefix.
    EXPECT_EQ(registered[0]->applicationShouldTerminate(nullptr, nullptr, &preflightDescription), 0u);
    EXPECT_EQ(preflightDescription.rfind("Preflighting ", 0), 0u) << preflightDescription;
    ASSERT_TRUE(test::spinUntil([&] { return engine->runningGroups().empty(); }));
    EXPECT_EQ(description.rfind("Converting 3 images to \"", 0), 0u) << description;
    EXPECT_EQ(source, paths[0]);
    EXPECT_EQ(destination, out);
    // Each group unregisters when it ends, so nothing is left registered.
    EXPECT_TRUE(registered.empty());
    setImageConvertorRegistryHooks(previous);
}

TEST_F(ConversionEngine, DirectoryBrowseCameraConvertsAsAFolderAndFileByFile)
{
    // A real camera without hardware: libgphoto2's directory driver over a card folder.
    test::TemporaryFolder card {"vistel-camera"};
    ASSERT_EQ(::mkdir((card / "DCIM").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((card / "DCIM/100MEDIA").c_str(), 0755), 0);
    // A 60 by 40 picture, stored on its side, so that converting it must turn it upright.
    ASSERT_TRUE(test::writeQuadrants(card / "DCIM/100MEDIA/DSC0001.JPG", 60, 40, "public.jpeg", 6));
    ASSERT_TRUE(test::writeQuadrants(card / "DCIM/100MEDIA/DSC0002.JPG", 32, 32, "public.jpeg"));
    test::CameraRegistry registry;
    // Returns null when the directory driver is missing, and the test is then skipped.
    const Ref<ZovImageCaptureDeviceInfo> camera =
        registry.manager->handleDeviceAdded("Directory Browse", "disk:" + card.path());
    if (!camera)
        VISTEL_SKIP_UNAVAILABLE() << "the Directory Browse driver of libgphoto2 is not installed";
    const std::string root = camera->mountPoint();
    auto engine = ImageConvertor::create(2);
    test::ScopedResponder responder {test::scriptedAnswers({})};

    // The camera itself, as the browser shows it: a folder named like the camera.
    Value last = test::runBatch(*engine, {root}, out, Value::dictionary({{"format", "public.png"}}));
    EXPECT_EQ(fileOperationStage(last), 3u);
    EXPECT_EQ(fileOperationObjectTotal(last), 2);
    const std::string folder = out + "/" + camera->displayName();
    EXPECT_EQ(test::namesIn(folder), (std::set<std::string> {"DSC0001.png", "DSC0002.png"}));
    // Stored on its side: written upright, the stored bottom left quadrant now at the top left.
    const QImage upright(QString::fromStdString(folder + "/DSC0001.png"));
    // Stored 60 by 40, written 40 by 60 once turned upright.
    ASSERT_EQ(upright.size(), QSize(40, 60));
    const auto colors = test::quadrantColors(upright);
    EXPECT_TRUE(test::near(colors[0], test::kQuadrants[2])) << colors[0].name().toStdString();
    EXPECT_TRUE(test::near(colors[1], test::kQuadrants[0])) << colors[1].name().toStdString();

    // One of its files, copied unchanged by a batch without conversion.
    const std::string copies = scratch / "copies";
    // Empty options mean no conversion, so the file's bytes must match the card's file exactly.
    last = test::runBatch(*engine, {root + "/DSC0002.JPG"}, copies, Value::dictionary());
    EXPECT_EQ(fileOperationStage(last), 3u);
    EXPECT_EQ(test::readFile(copies + "/DSC0002.JPG"), test::readFile(card / "DCIM/100MEDIA/DSC0002.JPG"));
    EXPECT_TRUE(test::alertMessages().empty());
}

// A camera whose read of its one picture takes a while, during which `meanwhile` runs.
class SlowCamera final : public ICADeviceThumbnailSource {
public:
    // Keeps the path of the file to serve and the callback to run before reading it.
    SlowCamera(std::string file, std::function<void()> meanwhile) : file_(std::move(file)), meanwhile_(std::move(meanwhile)) { }
    // The other queries answer nothing; only dataAtPath serves data.
    Ref<Object> icaFileSystemObjectAtPath(std::string_view) override { return nullptr; }
    std::shared_ptr<const Value::Bytes> fileSystemObjectThumbnailData(const Ref<Object>&) override { return nullptr; }
    QSizeF fileSystemObjectResolution(const Ref<Object>&) override { return {}; }
    // Serves only the exact path ICA:/41/DSC0001.JPG; any other path gets null. The callback runs
    // before the file is read, so its effect falls between the job choosing its output name and
    // writing it.
    std::shared_ptr<const Value::Bytes> dataAtPath(std::string_view path) override
    {
        if (path != "ICA:/41/DSC0001.JPG")
            return nullptr;
        meanwhile_();
        const std::string bytes = test::readFile(file_);
        return std::make_shared<const Value::Bytes>(bytes.begin(), bytes.end());
    }

private:
    std::string file_;
    std::function<void()> meanwhile_;
};

// The output name chosen for the camera picture is taken while the picture is being read. The job
// must write under the next unique name, without asking and without touching the other file.
TEST_F(ConversionEngine, ANameTakenAfterTheJobChoseItGoesToTheNextUniqueName)
{
    auto engine = ImageConvertor::create(2);
    test::ScopedResponder responder {test::scriptedAnswers({})};
    ASSERT_TRUE(test::writeQuadrants(in("camera.jpg"), 60, 40, "public.jpeg", 6));
    // The job has chosen out/DSC0001.png when it reads the picture; another program writes
    // that name meanwhile.
    RIReperesentation::setCameraThumbnailSource(std::make_shared<SlowCamera>(
        in("camera.jpg"), [&] { test::writeFile(out + "/DSC0001.png", "written meanwhile"); }));
    const Value last = test::runBatch(*engine, {"ICA:/41/DSC0001.JPG"}, out, Value::dictionary({{"format", "public.png"}}));
    RIReperesentation::setCameraThumbnailSource(nullptr);
    EXPECT_EQ(fileOperationStage(last), 3u);
    EXPECT_EQ(test::readFile(out + "/DSC0001.png"), "written meanwhile");
    // The output goes to "DSC0001 copy.png", turned upright to 40 by 60.
    EXPECT_EQ(test::run("identify -format '%wx%h' " + test::quoted(out + "/DSC0001 copy.png")), "40x60");
    // Only two files: the one written meanwhile and the job's copy.
    EXPECT_EQ(test::namesIn(out).size(), 2u);
    EXPECT_TRUE(test::alertMessages().empty());
}

} // namespace
} // namespace vistel
