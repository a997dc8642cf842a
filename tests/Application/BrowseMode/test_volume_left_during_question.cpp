// Writes that start after a question, their volume pulled while it was up: Send to Frame and a
// paste onto a frame (the frame's question), Batch Convert onto a stick (its panel) and New
// Folder on a stick. Frames and sticks are tmpfs volumes below a private /media in this process's
// own mount namespace; a pulled one is detached lazily, leaving its bare mount-point folder, and
// the volume manager has noticed before the answer, or (its reads of the mount table held) not
// yet. Nothing may be written anywhere: not in the bare folder, not at the volume's stored path
// under "/Volumes", not at the root, not on the detached file system; the alert names the volume.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "../../Operations/ConversionTestSupport.h"
#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/FileOperationLauncher.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "MediaTestSupport.h"
#include "QuadrantPicture.h"
#include "TestVolumes.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Operations/ImageConvertor.h"
#include "Operations/Panels/ConversionPanels.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

// Before main(), while the process has one thread: private preference folders, and a /media
// only this process sees.
const bool privateFolders = usePrivateShellFolders();
const bool privateMedia = usePrivateMediaFolder();

const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

using Items = BasicUIHandler::Items;

const char* const kOptimized = "Images will be optimized and added to the picture frame.";

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename());
    return names;
}

// What a pulled volume may not change: the root folder, "/Volumes", its bare mount point, and
// its own file system, still reached through a folder opened before it was detached. Whatever a
// failure made at the root is taken away again.
class NothingWritten {
public:
    explicit NothingWritten(const std::string& mountPoint)
        : mountPoint_(mountPoint)
        , root_(namesIn("/"))
        , volumesFolder_(std::filesystem::exists("/Volumes"))
        , volume_(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        , onVolume_(namesIn(volumePath()))
    {
    }
    ~NothingWritten()
    {
        std::error_code ignored;
        if (!volumesFolder_)
            std::filesystem::remove_all("/Volumes", ignored);
        ::close(volume_);
    }
    void expectNothingWritten() const
    {
        EXPECT_EQ(namesIn("/"), root_);
        EXPECT_EQ(std::filesystem::exists("/Volumes"), volumesFolder_);
        EXPECT_EQ(namesIn(mountPoint_), std::set<std::string>()) << "the bare mount point";
        EXPECT_EQ(namesIn(volumePath()), onVolume_) << "the detached volume";
    }

private:
    std::string volumePath() const { return "/proc/self/fd/" + std::to_string(volume_); }

    std::string mountPoint_;
    std::set<std::string> root_;
    bool volumesFolder_;
    int volume_;
    std::set<std::string> onVolume_;
};

class VolumeLeftTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        CatalogueTest::SetUp();
        openCatalogue();
        database_->volumes();
        installFileOperations();
        handler_ = BrowsingUAHandler::create(nullptr);
        volumes_ = std::make_unique<TestVolumes>();
        Preferences::sharedPreferences().setValue(Value(true), prefs::ShowConvertImagesAlert);
        picture_ = pictures_ / "holiday.jpg";
        ASSERT_TRUE(quadrantPicture(64, 48).save(QString::fromStdString(picture_), "JPG"));
    }
    void TearDown() override
    {
        AccessoryFilePanel::setResponder({});
        hold_.reset();
        handler_ = nullptr;
        volumes_.reset();
        database_->stopJobs();
        CatalogueTest::TearDown();
    }

    // Pulls the volume: the manager has noticed when this answers, or, not `noticed`, will not
    // until the test ends.
    void pull(const FileSystemVolumeMO& volume, const std::string& name, bool noticed)
    {
        const std::string key = volume.uuid().value_or("");
        if (!noticed)
            hold_.emplace();
        ASSERT_TRUE(volumes_->detach(name));
        if (!noticed)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ZovVolumeManager::sharedVolumeManager().volumeInfoForKey(key)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(ZovVolumeManager::sharedVolumeManager().volumeInfoForKey(key));
    }

    TemporaryFolder pictures_ {"vistel-left-pictures"};
    std::string picture_;
    std::unique_ptr<TestVolumes> volumes_;
    std::optional<MountTableHold> hold_;
    Ref<BrowsingUAHandler> handler_;
};

struct FrameCase {
    std::string name;
    std::string action; // "sendToFrame:" or "paste:" onto the frame
    bool noticed;
};

class FrameLeftDuringQuestion : public VolumeLeftTest, public ::testing::WithParamInterface<FrameCase> { };

TEST_P(FrameLeftDuringQuestion, GetsNothingAndTheAlertNamesIt)
{
    const FrameCase& c = GetParam();
    Ref<FileSystemVolumeMO> frame = volumes_->mount("FRAME", TestVolumes::Kind::Stick, frameIdentity("FRAME", 1280, 800));
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    ASSERT_TRUE(frame->isDPFDevice());
    const NothingWritten watch(frame->fullPath());
    std::vector<std::string> messages;
    ScopedResponder answers([&](const AlertRecord& record) {
        messages.push_back(record.messageText);
        if (record.messageText == kOptimized)
            pull(*frame, "FRAME", c.noticed);
        return AlertResponse::pressTitled(record.messageText == kOptimized ? "Add" : "OK");
    });
    GroupRecords records;
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture_))});
    if (c.action == "paste:")
        EXPECT_TRUE(handler_->processItems({}, frame.get(), "paste:", &files, nullptr));
    else
        EXPECT_TRUE(handler_->processItems(pictures, nullptr, "sendToFrame:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());

    EXPECT_EQ(messages, (std::vector<std::string> {kOptimized, "USB Volume \"FRAME\" no longer available."}));
    EXPECT_TRUE(records.finals().empty()) << "no conversion started";
    watch.expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLeftDuringQuestion,
                         ::testing::Values(FrameCase {"SendToFrameNoticed", "sendToFrame:", true},
                                           FrameCase {"SendToFrameNotYetNoticed", "sendToFrame:", false},
                                           FrameCase {"PasteNoticed", "paste:", true}),
                         CaseName());

// The panel's folder is on a stick, pulled before Convert is clicked.
TEST_F(VolumeLeftTest, BatchConvertOntoAStickPulledWhileItsPanelIsUpWritesNothing)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [](const std::string& root) {
        std::filesystem::create_directory(root + "/out");
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string folder = stick->fullPath() + "/out";
    const NothingWritten watch(stick->fullPath());
    ScriptedAlerts alerts;
    AccessoryFilePanel::setResponder([&](AccessoryFilePanel& panel) {
        panel.fileDialog()->setDirectory(QString::fromStdString(folder));
        pull(*stick, "STICK", true);
        panel.okButton()->click();
    });
    GroupRecords records;
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    EXPECT_TRUE(handler_->processItems(pictures, nullptr, "batchConvertFileFormat:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());

    EXPECT_EQ(alerts.messages, (std::vector<std::string> {"USB Volume \"STICK\" no longer available."}));
    EXPECT_TRUE(records.finals().empty()) << "no conversion started";
    watch.expectNothingWritten();
}

// Pulled a moment ago, before the manager noticed: the sidebar still lists the stick.
TEST_F(VolumeLeftTest, NewFolderOnAStickJustPulledMakesNothing)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const NothingWritten watch(stick->fullPath());
    ScriptedAlerts alerts;
    pull(*stick, "STICK", false);
    handler_->processItems({}, stick.get(), "onCreateFolderAction:", nullptr, nullptr);

    EXPECT_EQ(alerts.messages, (std::vector<std::string> {"USB Volume \"STICK\" no longer available."}));
    watch.expectNothingWritten();
}

} // namespace
} // namespace vistel::test
