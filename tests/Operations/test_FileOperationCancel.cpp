// Cancelling file operations mid-copy, while measuring or collecting, and mid-delete; and a
// replacement that fills the disk. Each ends with one final record and leaves no partial item.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "../Common/FileSystem/FileSystemFixtures.h"
#include "OperationsTestSupport.h"
#include "Platform/FileOperations/FSFileOperation.h"
#include "Platform/FilePaths.h"
#include "Platform/RunLoop.h"

namespace vistel {
namespace {

using test::readFile;
using test::writeFile;

// Every cancel in these tests goes through this notification, with the operation as its object.
void postCancel(const Ref<FileOperation>& operation)
{
    NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, operation);
}

// A user's cancel ends with one final record at the cancelled stage, error 0 and no alert
// answered.
void expectCancelledByUser(const test::RecordObserver& records)
{
    EXPECT_EQ(records.finalCount(), 1);
    EXPECT_EQ(fileOperationStage(records.last()), kFSOperationStageCancelled);
    EXPECT_EQ(fileOperationError(records.last()), 0);
    EXPECT_TRUE(Alert::answeredAlerts().empty());
}

TEST(FileOperationCancel, MidCopyLeavesNoPartialItem)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "dst").c_str(), 0755);
    // 4 << 20 is 4194304 bytes, large enough that copying big.jpg passes through the chunk hook
    // before it ends.
    const std::string contents(4 << 20, 'x');
    writeFile(scratch / "big.jpg", contents);
    writeFile(scratch / "later.jpg", "later");
    test::ScopedResponder responder(test::scriptedAnswers({}));

    Ref<FileOperation> operation;
    std::atomic<bool> asked {false};
    // On the first chunk the worker asks the main thread to cancel and waits until the engine
    // saw it, so the cancel lands mid-copy.
    ScopedFSFileOperationChunkHook hook([&](FSFileOperation& engine, std::uint64_t) {
        // exchange returns the old flag, so only the first chunk acts; later chunks return at
        // once.
        if (asked.exchange(true))
            return;
        RunLoop::main()->perform([&] { postCancel(operation); }, {NSDefaultRunLoopMode});
        // Waits at most 30000 one-millisecond sleeps, about 30 seconds, for the engine to see the
        // cancel, then goes on either way.
        for (int i = 0; i < 30000 && !engine.isCancelled(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    operation = FileOperation::copyObjects({scratch / "big.jpg", scratch / "later.jpg"}, scratch / "dst", 2, 0.1,
                                           Value::dictionary());
    test::RecordObserver records(operation);
    ASSERT_TRUE(records.waitForEnd());

    expectCancelledByUser(records);
    EXPECT_TRUE(asked.load());
    // Neither the half-copied big.jpg nor later.jpg is left in dst, and the source keeps all its
    // bytes.
    EXPECT_TRUE(test::namesIn(scratch / "dst").empty());
    EXPECT_EQ(readFile(scratch / "big.jpg"), contents);
}

// deleting picks a delete, which collects first; otherwise a copy, which measures first.
struct EarlyCancelCase {
    const char* name;
    bool deleting;
};

class CancelBeforeWork : public testing::TestWithParam<EarlyCancelCase> { };

// A cancel that arrives before the measuring or collecting worker has handed back its list.
TEST_P(CancelBeforeWork, StartsAndDeletesNothing)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "dst").c_str(), 0755);
    ::mkdir((scratch / "tree").c_str(), 0755);
    for (int i = 0; i < 50; ++i)
        writeFile(scratch / ("tree/" + std::to_string(i) + ".jpg"), "data");
    test::ScopedResponder responder(test::scriptedAnswers({}));

    const Ref<FileOperation> operation =
        GetParam().deleting ? FileOperation::deleteObjects({scratch / "tree"})
                            : FileOperation::copyObjects({scratch / "tree"}, scratch / "dst", 2, 0.1, Value::dictionary());
    test::RecordObserver records(operation);
    // Posted straight after start, so it meets the worker while it is still measuring or
    // collecting.
    postCancel(operation);
    ASSERT_TRUE(records.waitForEnd());

    expectCancelledByUser(records);
    EXPECT_EQ(records.records.size(), 2u); // stage 1, then the final stage 4
    // All 50 files remain, and dst stays empty.
    EXPECT_EQ(test::namesIn(scratch / "tree").size(), 50u);
    EXPECT_TRUE(test::namesIn(scratch / "dst").empty());
}

INSTANTIATE_TEST_SUITE_P(Operations, CancelBeforeWork,
                         testing::Values(EarlyCancelCase {"WhileMeasuring", false}, EarlyCancelCase {"WhileCollecting", true}),
                         test::CaseName());

TEST(FileOperationCancel, MidDeleteDeletesNothingMore)
{
    test::ScratchFolder scratch;
    ::mkdir((scratch / "tree").c_str(), 0755);
    // 300 files leave many deletions still to do when the cancel lands.
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i)
        writeFile(scratch / ("tree/" + std::to_string(i) + ".jpg"), "data");
    test::ScopedResponder responder(test::scriptedAnswers({}));

    const Ref<FileOperation> operation = FileOperation::deleteObjects({scratch / "tree"});
    test::RecordObserver records(operation);
    // Cancel on the first item's record, while the deletions go on.
    NotificationCenter::defaultCenter().addObserver(
        &records,
        [&](const Notification& notification) {
            // Every running-stage record posts a cancel, so more than one may arrive.
            if (fileOperationStage(notification.userInfo) == kFSOperationStageRunning)
                postCancel(operation);
        },
        kFSOperationStatusNotification, operation.get());
    ASSERT_TRUE(records.waitForEnd());

    expectCancelledByUser(records);
    // Every deleted item was reported, and nothing was deleted after the final record.
    const std::size_t left = test::namesIn(scratch / "tree").size();
    EXPECT_GT(left, 0u);
    // Each file gone must have been reported: with 280 left, objects complete must be 300 - 280 =
    // 20.
    EXPECT_EQ(std::size_t(Files) - left, std::size_t(fileOperationObjectsComplete(records.last())));
    // Spins events a while longer; no file may disappear after the final record.
    test::spinEvents(100);
    EXPECT_EQ(test::namesIn(scratch / "tree").size(), left);
}

TEST(FileOperationDiskFull, ReplacementThatDoesNotFitKeepsBothFiles)
{
    // A 1m tmpfs: the old file of 100 << 10 = 102400 bytes fits, the replacement of 2 << 20 =
    // 2097152 bytes cannot.
    test::ScopedTmpfs volume(0, "1m");
    if (!volume.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs: " << std::strerror(volume.error);
    test::ScratchFolder scratch;
    const std::string oldContents(100 << 10, 'o');
    const std::string newContents(2 << 20, 'n');
    writeFile(volume.path() + "/photo.jpg", oldContents);
    writeFile(scratch / "photo.jpg", newContents);
    test::ScopedResponder responder(test::scriptedAnswers({AlertResponse::pressTitled("Replace")}));

    const Ref<FileOperation> operation =
        FileOperation::copyObjects({scratch / "photo.jpg"}, volume.path(), 2, 0.1, Value::dictionary());
    test::RecordObserver records(operation);
    ASSERT_TRUE(records.waitForEnd());

    // The failure ends at the cancelled stage with DiskFull, after the question and then the
    // disk-space alert.
    EXPECT_EQ(records.finalCount(), 1);
    EXPECT_EQ(fileOperationStage(records.last()), kFSOperationStageCancelled);
    EXPECT_EQ(fileOperationError(records.last()), status::DiskFull);
    const auto asked = test::alertMessages();
    ASSERT_EQ(asked.size(), 2u); // the question, then the disk-space alert
    EXPECT_NE(asked[1].find("There is not enough disk space"), std::string::npos) << asked[1];
    // The failed replacement leaves the old file on the volume, the source whole, and no other
    // name beside photo.jpg.
    EXPECT_EQ(readFile(volume.path() + "/photo.jpg"), oldContents);
    EXPECT_EQ(readFile(scratch / "photo.jpg"), newContents);
    EXPECT_EQ(test::namesIn(volume.path()), (std::set<std::string> {"photo.jpg"}));
}

} // namespace
} // namespace vistel
