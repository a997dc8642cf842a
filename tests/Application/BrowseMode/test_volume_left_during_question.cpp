// Writes that start after a question, their volume pulled while it was up: Send to Frame and a
// paste onto a frame (the frame's question), a paste, Move Here and a drop onto a stick that
// holds the name already (the Replace / Rename / Apply to all question), Batch Convert onto a
// stick (its panel, and its question about a folder to make) and New Folder on a stick. Frames and sticks are tmpfs volumes below a private /media in this process's
// own mount namespace; a pulled one is detached lazily, leaving its bare mount-point folder, and
// the volume manager has noticed before the answer, or (its reads of the mount table held) not
// yet. Nothing may be written anywhere: not in the bare folder, not at the volume's stored path
// under "/Volumes", not at the root, not on the detached file system; the alert names the volume.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPrintDialog>
#include <QTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "../../Operations/ConversionTestSupport.h"
#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/FileOperationLauncher.h"
#include "Application/Printing/PrintWindow.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "MediaTestSupport.h"
#include "QuadrantPicture.h"
#include "TestVolumes.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Operations/ImageConvertor.h"
#include "Operations/Panels/ConversionPanels.h"
#include "Platform/FileOperations/FSFileOperation.h"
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

std::string readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct timespec modifiedAt(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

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
    // The bytes of `name` on the volume, detached or not.
    std::string onVolume(const std::string& name) const { return readBytes(volumePath() + "/" + name); }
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

// The frame's mount folder is not its name: the alert names it as the sidebar does.
TEST_P(FrameLeftDuringQuestion, GetsNothingAndTheAlertNamesIt)
{
    const FrameCase& c = GetParam();
    Ref<FileSystemVolumeMO> frame = volumes_->mount("walk10_FRAME", TestVolumes::Kind::Stick, frameIdentity("FRAME", 1280, 800));
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    ASSERT_TRUE(frame->isDPFDevice());
    const NothingWritten watch(frame->fullPath());
    std::vector<std::string> messages;
    ScopedResponder answers([&](const AlertRecord& record) {
        messages.push_back(record.messageText);
        if (record.messageText == kOptimized)
            pull(*frame, "walk10_FRAME", c.noticed);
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

// The panel's folder is on a stick, pulled before Convert is clicked. The alert names the stick
// by its label, not by its mount folder.
TEST_F(VolumeLeftTest, BatchConvertOntoAStickPulledWhileItsPanelIsUpWritesNothing)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount(
        "walk10_STICK", TestVolumes::Kind::Stick, [](const std::string& root) { std::filesystem::create_directory(root + "/out"); },
        false, "STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string folder = stick->fullPath() + "/out";
    const NothingWritten watch(stick->fullPath());
    ScriptedAlerts alerts;
    AccessoryFilePanel::setResponder([&](AccessoryFilePanel& panel) {
        panel.fileDialog()->setDirectory(QString::fromStdString(folder));
        pull(*stick, "walk10_STICK", true);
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

// The stick is plugged in after the panel opened, browsed to (its top chosen, a folder on it
// typed, a file name typed), then pulled before the click: the manager read the mount table
// since, or (its reads held) never learnt of the stick at all, which the panel knows of from
// the user's browsing (a stick of a name no earlier test mounted, whose folder nothing noted).
// Nothing is written, not in the bare folder nor anywhere, no folder is offered to be made, and
// the alert names the stick: the panel's own when it asked to make the folder, else the one of a
// volume that left while a question was up.
struct MountedAfterCase {
    std::string name;
    std::string action;    // "batchConvertFileFormat:", "batchResize:" or "saveDocumentAs:"
    std::string typed;     // in the panel's name field; empty: the stick's top chosen
    enum { Noticed, NotYetNoticed, NeverNoticed } manager;
    bool panelsAlert;

    std::string stick() const { return manager == NeverNoticed ? name : "STICK"; }
    std::string alert() const
    {
        return (panelsAlert ? "Destination volume \"" : "USB Volume \"") + stick() + "\" no longer available.";
    }
};

class MountedAfterThePanelOpened : public VolumeLeftTest, public ::testing::WithParamInterface<MountedAfterCase> { };

TEST_P(MountedAfterThePanelOpened, WritesNothingAndTheAlertNamesTheStick)
{
    const MountedAfterCase& c = GetParam();
    std::optional<NothingWritten> watch;
    bool mounted = false;
    ScriptedAlerts alerts;
    AccessoryFilePanel::setResponder([&](AccessoryFilePanel& panel) {
        const std::string mountPoint = volumes_->mountPoint(c.stick());
        if (c.manager == MountedAfterCase::NeverNoticed) {
            hold_.emplace();
            std::filesystem::create_directories(mountPoint);
            mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") == 0;
        } else {
            mounted = bool(volumes_->mount("STICK"));
        }
        if (!mounted)
            return;
        watch.emplace(mountPoint);
        panel.fileDialog()->setDirectory(QString::fromStdString(mountPoint));
        // As the user's double click into it tells.
        emit panel.fileDialog()->directoryEntered(QString::fromStdString(mountPoint));
        if (!c.typed.empty())
            panel.fileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(c.typed));
        if (c.manager == MountedAfterCase::NotYetNoticed)
            hold_.emplace();
        ASSERT_TRUE(volumes_->detach(c.stick()));
        if (c.manager == MountedAfterCase::Noticed) {
            ASSERT_TRUE(volumes_->waitUntilUnmounted());
        }
        panel.okButton()->click();
    });
    GroupRecords records;
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    EXPECT_TRUE(handler_->processItems(pictures, nullptr, c.action, nullptr, nullptr));
    if (!mounted)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    ASSERT_TRUE(records.settle());

    EXPECT_EQ(alerts.messages, std::vector<std::string> {c.alert()});
    EXPECT_TRUE(records.finals().empty()) << "no conversion started";
    watch->expectNothingWritten();
}

using Manager = decltype(MountedAfterCase::manager);

INSTANTIATE_TEST_SUITE_P(
    Cases, MountedAfterThePanelOpened,
    ::testing::Values(MountedAfterCase {"BatchConvertTop", "batchConvertFileFormat:", "", Manager::Noticed, false},
                      MountedAfterCase {"BatchConvertTopNotYetNoticed", "batchConvertFileFormat:", "", Manager::NotYetNoticed, false},
                      MountedAfterCase {"BatchConvertFolderToMake", "batchConvertFileFormat:", "conv", Manager::Noticed, true},
                      MountedAfterCase {"BatchConvertFolderToMakeNeverNoticed", "batchConvertFileFormat:", "conv",
                                        Manager::NeverNoticed, true},
                      MountedAfterCase {"BatchResizeTop", "batchResize:", "", Manager::Noticed, false},
                      MountedAfterCase {"BatchResizeTopNeverNoticed", "batchResize:", "", Manager::NeverNoticed, false},
                      MountedAfterCase {"SaveAs", "saveDocumentAs:", "saved", Manager::Noticed, false},
                      MountedAfterCase {"SaveAsNotYetNoticed", "saveDocumentAs:", "saved", Manager::NotYetNoticed, false}),
    CaseName());

// Print ▸ Print to File: the stick plugged in while the print dialog is up, the PDF's name typed
// on it, and the stick pulled before Print: no PDF is written, nor even tried (the print dialog's
// own check of the file makes and removes it, which changes the bare folder), and the alert
// names the stick.
TEST_F(VolumeLeftTest, PrintToAFileOnAStickMountedAfterTheDialogOpenedAndPulledWritesNothing)
{
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    ASSERT_TRUE(handler_->processItems(pictures, nullptr, "printPictures:", nullptr, nullptr));
    PrintWindow* window = handler_->printWindow();
    ASSERT_TRUE(window);
    std::optional<NothingWritten> watch;
    bool mounted = false;
    struct timespec bare {};
    ScriptedAlerts alerts;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        auto* file = dialog->findChild<QLineEdit*>("filename");
        mounted = bool(volumes_->mount("STICK"));
        if (mounted && file) {
            watch.emplace(volumes_->mountPoint("STICK"));
            file->setText(QString::fromStdString(volumes_->mountPoint("STICK") + "/print.pdf"));
            EXPECT_TRUE(volumes_->detach("STICK"));
            EXPECT_TRUE(volumes_->waitUntilUnmounted());
            bare = modifiedAt(volumes_->mountPoint("STICK"));
        }
        // Print, as the user clicks it.
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Ok));
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    window->print();
    if (!mounted)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    EXPECT_EQ(alerts.messages, std::vector<std::string> {"USB Volume \"STICK\" no longer available."});
    spinEvents(50);
    ASSERT_TRUE(watch);
    watch->expectNothingWritten();
    const struct timespec after = modifiedAt(volumes_->mountPoint("STICK"));
    EXPECT_TRUE(after.tv_sec == bare.tv_sec && after.tv_nsec == bare.tv_nsec) << "an item made in the bare folder";
    delete window;
}

// A paste, Move Here or drop onto a stick that already holds the name: the stick is pulled
// while "already exists" is up, and the answer comes after. The picture stays in its folder,
// the stick's own file is untouched, nothing lands in the bare mount point, and the alert names
// the stick.
struct ReplaceCase {
    std::string name;
    std::string action;   // "paste:" or "move:"
    bool dropped;         // the items themselves (a drop of the grid's items), not the clipboard
    std::string answer;   // "Replace", "Rename" or "Don't Replace"
    bool applyToAll;
    int pictures;         // each already on the stick
    bool noticed;
};

class NameTakenWhenPulled : public VolumeLeftTest, public ::testing::WithParamInterface<ReplaceCase> { };

TEST_P(NameTakenWhenPulled, WritesNothingAndKeepsTheSource)
{
    const ReplaceCase& c = GetParam();
    std::vector<std::string> sources {picture_};
    if (c.pictures > 1) {
        sources.push_back(pictures_ / "beach.jpg");
        ASSERT_TRUE(quadrantPicture(32, 24).save(QString::fromStdString(sources.back()), "JPG"));
    }
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [&](const std::string& root) {
        for (const std::string& source : sources)
            std::ofstream(root + "/" + lastPathComponent(source)) << "the stick's own";
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    std::vector<std::string> before;
    for (const std::string& source : sources)
        before.push_back(readBytes(source));
    const NothingWritten watch(stick->fullPath());
    std::vector<std::string> messages;
    ScopedResponder answers([&](const AlertRecord& record) {
        messages.push_back(record.messageText);
        if (record.messageText.find("already exists in this location") == std::string::npos)
            return AlertResponse::pressTitled("OK");
        if (messages.size() == 1)
            pull(*stick, "STICK", c.noticed);
        return AlertResponse::pressTitled(c.answer, c.applyToAll ? std::optional<int>(1) : std::nullopt);
    });
    Items items;
    for (const std::string& source : sources)
        items.push_back(Ref<Object>(catalogueItemAt(*database_, source, true)));
    QMimeData files;
    QList<QUrl> urls;
    for (const std::string& source : sources)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(source)));
    files.setUrls(urls);
    EXPECT_TRUE(handler_->processItems(c.dropped ? items : Items {}, stick.get(), c.action, c.dropped ? nullptr : &files,
                                       nullptr));
    ASSERT_TRUE(spinUntil([] { return FileOperation::runningCount() == 0; }));

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Destination volume \"STICK\" no longer available.");
    EXPECT_EQ(messages.size(), 2u) << "one question, then the alert";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(readBytes(sources[i]), before[i]) << "the source " << sources[i];
        EXPECT_EQ(watch.onVolume(lastPathComponent(sources[i])), "the stick's own");
    }
    watch.expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameTakenWhenPulled,
    ::testing::Values(ReplaceCase {"PasteReplace", "paste:", false, "Replace", false, 1, true},
                      ReplaceCase {"PasteReplaceNotYetNoticed", "paste:", false, "Replace", false, 1, false},
                      ReplaceCase {"MoveHereReplace", "move:", false, "Replace", false, 1, true},
                      ReplaceCase {"PasteRename", "paste:", false, "Rename", false, 1, true},
                      ReplaceCase {"DontReplaceThenTheNext", "paste:", false, "Don't Replace", false, 2, true},
                      ReplaceCase {"ReplaceAppliedToAll", "move:", false, "Replace", true, 2, true},
                      ReplaceCase {"DropOfItemsReplace", "move:", true, "Replace", false, 1, false}),
    CaseName());

// Move Here of a large picture onto a stick pulled while the picture is copied: the one alert
// names the stick, the picture stays in its folder, and nothing lands in the bare folder.
struct MidwayCase {
    std::string name;
    bool noticed;
    bool dropped;
    int before; // pictures moved before the large one
};
class MovePulledMidway : public VolumeLeftTest, public ::testing::WithParamInterface<MidwayCase> { };

TEST_P(MovePulledMidway, KeepsThePictureAndTellsOnlyThat)
{
    const MidwayCase& c = GetParam();
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    std::vector<std::string> sources;
    for (int i = 0; i < c.before; ++i) {
        sources.push_back(pictures_ / ("small" + std::to_string(i) + ".jpg"));
        std::ofstream(sources.back(), std::ios::binary) << "small";
    }
    const std::string huge = pictures_ / "huge.jpg";
    std::ofstream(huge, std::ios::binary) << std::string(6u << 20, 'h');
    sources.push_back(huge);
    const NothingWritten watch(stick->fullPath());
    ScriptedAlerts alerts;
    std::atomic<bool> pulled {false};
    ScopedFSFileOperationChunkHook hook([&](FSFileOperation&, std::uint64_t bytes) {
        if (bytes > 0 && !pulled.exchange(true)) {
            if (!c.noticed)
                hold_.emplace();
            EXPECT_TRUE(volumes_->detach("STICK"));
        }
    });
    QMimeData files;
    QList<QUrl> urls;
    Items items;
    for (const std::string& source : sources) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(source)));
        items.push_back(Ref<Object>(catalogueItemAt(*database_, source, true)));
    }
    files.setUrls(urls);
    EXPECT_TRUE(handler_->processItems(c.dropped ? items : Items {}, stick.get(), "move:", c.dropped ? nullptr : &files, nullptr));
    ASSERT_TRUE(spinUntil([] { return FileOperation::runningCount() == 0; }));

    EXPECT_TRUE(pulled);
    EXPECT_EQ(alerts.messages, std::vector<std::string> {"Destination volume \"STICK\" no longer available."});
    EXPECT_EQ(readBytes(huge), std::string(6u << 20, 'h'));
    watch.expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(Cases, MovePulledMidway,
                         ::testing::Values(MidwayCase {"Noticed", true, false, 0}, MidwayCase {"NotYetNoticed", false, false, 0},
                                           MidwayCase {"DroppedAfterOthers", true, true, 2}),
                         CaseName());

// A paste into a folder of a stick that holds the name already, the folder renamed or replaced by
// a link while "already exists" is up, the stick still there: Replace makes no folder under the
// old name, writes nothing through the link, and the alert says that the folder left its place,
// not that the stick did.
class FolderLeftDuringQuestion : public VolumeLeftTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(FolderLeftDuringQuestion, WritesNothingAndSaysWhatHappened)
{
    const std::string how = GetParam();
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [](const std::string& root) {
        std::filesystem::create_directory(root + "/out");
        std::ofstream(root + "/out/holiday.jpg") << "the stick's own";
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string out = stick->fullPath() + "/out";
    Ref<FileSystemItemMO> folder = database_->createChildOf(stick.get(), "out", MediaDatabase::EntityFolder);
    folder->setValid(true);
    folder->setWritable(true);
    const std::string before = readBytes(picture_);
    std::vector<std::string> messages;
    ScopedResponder answers([&](const AlertRecord& record) {
        messages.push_back(record.messageText);
        if (messages.size() == 1) {
            std::filesystem::rename(out, stick->fullPath() + "/renamed");
            if (how == "ReplacedByALink")
                std::filesystem::create_directory_symlink(pictures_.path(), out);
        }
        return AlertResponse::pressTitled(messages.size() == 1 ? "Replace" : "OK");
    });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture_))});
    EXPECT_TRUE(handler_->processItems({}, folder.get(), "paste:", &files, nullptr));
    ASSERT_TRUE(spinUntil([] { return FileOperation::runningCount() == 0; }));

    EXPECT_EQ(messages, (std::vector<std::string> {"An item named \"holiday.jpg\" already exists in this location.",
                                                    "The folder \"out\" is no longer where it was chosen."}));
    EXPECT_EQ(namesIn(stick->fullPath()), (how == "ReplacedByALink" ? std::set<std::string> {"out", "renamed"}
                                                                     : std::set<std::string> {"renamed"}));
    EXPECT_EQ(readBytes(stick->fullPath() + "/renamed/holiday.jpg"), "the stick's own");
    EXPECT_EQ(namesIn(pictures_.path()), std::set<std::string> {"holiday.jpg"});
    EXPECT_EQ(readBytes(picture_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLeftDuringQuestion, ::testing::Values("Renamed", "ReplacedByALink"),
                         [](const auto& info) { return std::string(info.param); });

// Batch Convert into a folder typed in its panel, which does not exist: the stick is pulled
// while the panel asks whether to make it, and "Create" comes after.
TEST_F(VolumeLeftTest, BatchConvertsFolderToMakeOnAStickPulledDuringItsQuestionIsNotMade)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const NothingWritten watch(stick->fullPath());
    std::vector<std::string> messages;
    ScopedResponder answers([&](const AlertRecord& record) {
        messages.push_back(record.messageText);
        if (record.messageText == "The folder \"conv\" does not exist.") {
            pull(*stick, "STICK", true);
            return AlertResponse::pressTitled("Create");
        }
        return AlertResponse::pressTitled("OK");
    });
    bool chosen = true;
    AccessoryFilePanel::setResponder([&](AccessoryFilePanel& panel) {
        panel.fileDialog()->setDirectory(QString::fromStdString(stick->fullPath()));
        auto* field = panel.fileDialog()->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(field);
        field->setText("conv");
        panel.okButton()->click();
        chosen = panel.result() == QDialog::Accepted;
    });
    GroupRecords records;
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    EXPECT_TRUE(handler_->processItems(pictures, nullptr, "batchConvertFileFormat:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());

    EXPECT_EQ(messages, (std::vector<std::string> {"The folder \"conv\" does not exist.",
                                                    "Destination volume \"STICK\" no longer available."}));
    EXPECT_FALSE(chosen) << "the panel closes without a choice";
    EXPECT_TRUE(records.finals().empty()) << "no conversion started";
    watch.expectNothingWritten();
}

// The destinations held while the writes run are let go once they are done: a stick written to
// by a paste and a Batch Convert can then be unmounted plainly (Eject), not only lazily.
TEST_F(VolumeLeftTest, AStickCanBeUnmountedOnceItsWritesAreDone)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [](const std::string& root) {
        std::filesystem::create_directory(root + "/out");
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string mountPoint = stick->fullPath();
    ScriptedAlerts alerts;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture_))});
    EXPECT_TRUE(handler_->processItems({}, stick.get(), "paste:", &files, nullptr));
    ASSERT_TRUE(spinUntil([] { return FileOperation::runningCount() == 0; }));
    AccessoryFilePanel::setResponder([&](AccessoryFilePanel& panel) {
        panel.fileDialog()->setDirectory(QString::fromStdString(mountPoint + "/out"));
        panel.okButton()->click();
    });
    GroupRecords records;
    const Items pictures {Ref<Object>(catalogueItemAt(*database_, picture_, true))};
    EXPECT_TRUE(handler_->processItems(pictures, nullptr, "batchConvertFileFormat:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());
    EXPECT_EQ(alerts.messages, std::vector<std::string>());
    EXPECT_TRUE(std::filesystem::exists(mountPoint + "/holiday.jpg"));
    EXPECT_EQ(namesIn(mountPoint + "/out").size(), 1u);

    int error = 0;
    const bool unmounted = spinUntil(
        [&] {
            if (::umount2(mountPoint.c_str(), 0) == 0)
                return true;
            error = errno;
            return false;
        },
        5000);
    EXPECT_TRUE(unmounted) << std::strerror(error);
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
