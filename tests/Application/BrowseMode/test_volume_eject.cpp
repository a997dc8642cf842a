// Ejecting a volume from the sidebar: the real worker, alert and disk-service client against the
// fake UDisks2 service on a private bus. The volumes are tmpfs mounts in this process's own
// mount namespace; the fake really unmounts them (and answers DeviceBusy when the kernel says
// EBUSY), so the volume manager and the catalogue see them go. Skipped when mounting is refused.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <memory>

#include <QImage>

#include "../Viewer/ViewerFakes.h"
#include "Application/ApplicationDocController.h"
#include "Application/BrowseMode/VolumeEjector.h"
#include "Application/RIDocument.h"
#include "Application/Viewer/ImageDecoder.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "MediaTestSupport.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Volumes/UDisks2Client.h"
#include "Common/Volumes/ZovImageCaptureDeviceInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "PrivateSystemBus.h"

// Exercises ejecting a volume end to end. A test mounts a tmpfs on the card folder, waits for the
// catalogue's media notice, gets a VolumeEjectRequest for the volume item and has the fake disk
// service serve that mount. It then runs startVolumeEject and waits for the status. Alerts are
// answered by a ScopedResponder, and the checks cover the recorded bus calls, whether the mount is
// gone and the alert texts. The bus and its fakes are shared by every test in the binary, so
// TearDown stops the fakes before the next test starts its own. `environ` is handed to the spawned
// helper so that it inherits this process's environment.
extern char** environ;

using namespace vistel;
using vistel::test::CatalogueTest;
using vistel::test::MediaNotices;
using vistel::test::spinUntil;

namespace {

// Before main(), while the process has one thread, so that the namespace can be unshared: the
// card's folder lies in a /media only this process sees.
const bool privateMedia = test::usePrivateMediaFolder();

// One bus for the binary: QtDBus keeps its first connection to the system bus.
test::PrivateSystemBus& bus()
{
    // Function-local statics are built on the first call and destroyed at exit in reverse order,
    // so the bus goes before the folder it lives in.
    static test::TemporaryFolder folder {"vistel-eject-bus"};
    static test::PrivateSystemBus bus(folder.path());
    return bus;
}

// A process that works inside a folder (its current folder) under its own command name.
class WorkingProcess {
public:
    // Starts the program with the single argument "60". The chdir is done in the child before the
    // exec, and a process whose current folder lies on the mount makes the kernel refuse a plain
    // unmount. When the spawn fails, pid_ stays -1 and running() is false.
    WorkingProcess(const std::string& folder, const std::string& program)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<char*> argv {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
        // posix_spawnp looks the program up on PATH; any nonzero return means no child exists.
        if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps the child, so the mount is no longer held once the object is gone; the scope
    // that ends before the second ejectVolume below relies on this.
    ~WorkingProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    // Whether its current folder is the folder yet (the spawn returns before the exec).
    bool isIn(const std::string& folder) const
    {
        std::error_code ignored;
        // With the error_code form, a failed read (the child has not yet changed folder, or is
        // gone) gives an empty path, which never equals the folder.
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ignored) == folder;
    }

private:
    pid_t pid_ = -1;
};

// Each test gets a fresh card folder, and card_ keeps its path as the string that the mount table
// and the requests are compared with.
class VolumeEjectTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        card_ = cardFolder_.emplace().path();
    }
    void TearDown() override
    {
        // Stops the fake disk service before dropping the card folder, so the next test starts
        // with no fake serving a mount.
        bus().stopFakes();
        cardFolder_.reset();
        CatalogueTest::TearDown();
    }
    bool mounted() const
    {
        // Only an exact match of the card's path counts; mounts elsewhere are ignored.
        for (const MountTableEntry& entry : readMountTable())
            if (entry.mountPoint == card_)
                return true;
        return false;
    }
    // Mounts the card; answers its volume item once the catalogue told of it.
    Ref<FileSystemVolumeMO> mountCard(MediaNotices& notices)
    {
        // The count is taken before mounting, so only a notice posted after this mount ends the
        // wait.
        const std::size_t before = notices.posted.size();
        // A refused mount gives an empty Ref, which SKIP_WITHOUT_BUS_OR_CARD reports as mounting
        // not being permitted.
        if (::mount("tmpfs", card_.c_str(), "tmpfs", 0, "size=1m") != 0)
            return {};
        if (!spinUntil([&] { return notices.posted.size() > before; }, 10000))
            return {};
        // The volume item is looked up by full path; if the catalogue has none, the result is
        // empty as well.
        for (const auto& volume : database_->volumes())
            if (volume->fullPath() == card_)
                return dynamicRefCast<FileSystemVolumeMO>(volume);
        return {};
    }
    // The card's device as the fake serves it, "major:minor".
    std::string cardDevice() const
    {
        // Zero-initialised, so a failed stat yields "0:0". On the mount point, st_dev is the
        // tmpfs's own device; major 0, minor 52, for example, gives "0:52".
        struct stat status {};
        ::stat(card_.c_str(), &status);
        return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    }
    // The request to eject the card, which the fake disk service serves as mounted; nothing
    // when either fails.
    std::optional<VolumeEjectRequest> servedEjectRequest(FileSystemVolumeMO* card) const
    {
        std::optional<VolumeEjectRequest> request = ejectRequestForVolume(card);
        // If there is no request, the fake is never started. If the fake fails to start, the
        // request is dropped, so the caller's ASSERT stops the test before any eject.
        if (request && !bus().startFakeUDisks2Mounted(VISTEL_FAKE_UDISKS2_PATH, cardDevice(), "tmpfs", card_, ""))
            request.reset();
        return request;
    }
    // Ejects and waits for the worker's answer.
    StatusCode eject(const VolumeEjectRequest& request)
    {
        // The callback fills result. On a timeout, the EXPECT fails and IOError is returned, so
        // the caller's status check fails too.
        std::optional<StatusCode> result;
        startVolumeEject(request, [&](StatusCode status) { result = status; });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }, 30000));
        return result.value_or(status::IOError);
    }
    std::vector<std::string> unmountCalls() const
    {
        std::vector<std::string> calls;
        // Keeps only the unmount, eject and power-off calls, in order, so that other calls such as
        // ResolveDevice do not affect the comparisons.
        for (const std::string& call : bus().calls())
            if (call.starts_with("Unmount") || call == "Eject" || call == "PowerOff")
                calls.push_back(call);
        return calls;
    }

    std::optional<vistel::test::MediaCardFolder> cardFolder_;
    std::string card_;
};

// The bus is checked first. The card check expects the result of mountCard, so the mount has
// already been tried. The note about the namespace is added only when no private /media could be
// set up.
#define SKIP_WITHOUT_BUS_OR_CARD(card)                                                                        \
    if (!bus().running())                                                                                     \
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon cannot be started here";                                    \
    if (!(card))                                                                                              \
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"                                 \
                                  << (privateMedia ? "" : " (no private mount namespace)")

} // namespace

TEST_F(VolumeEjectTest, AnIdleVolumeIsUnmountedAndTheCatalogueHearsItGo)
{
    openCatalogue();
    MediaNotices notices;
    const Ref<FileSystemVolumeMO> card = mountCard(notices);
    SKIP_WITHOUT_BUS_OR_CARD(card);

    // Built from the catalogue item. Options 0 means the first unmount is not forced, unlike CD
    // and DVD in the drive-kind test.
    const std::optional<VolumeEjectRequest> request = ejectRequestForVolume(card.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mountPoint, card_);
    EXPECT_EQ(request->displayName, "CARD");
    EXPECT_EQ(request->deviceType, "HD"); // a file system without a block device
    EXPECT_EQ(request->options, 0u);
    const std::string device = cardDevice();
    ASSERT_TRUE(bus().startFakeUDisks2Mounted(VISTEL_FAKE_UDISKS2_PATH, device, "tmpfs", card_, ""));

    // This answer would press Return if an alert came; the empty answeredAlerts below shows that
    // none was shown.
    test::ScopedResponder responder([](const AlertRecord&) {
        AlertResponse press;
        press.key = AlertResponse::Key::Return;
        return press;
    });
    EXPECT_EQ(eject(*request), status::NoError);
    EXPECT_EQ(unmountCalls(), std::vector<std::string> {"Unmount force=0"});
    const auto calls = bus().calls();
    // The fake was asked to resolve the device by its "/dev/block/major:minor" path, for example
    // "/dev/block/0:52".
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ResolveDevice /dev/block/" + device), calls.end());
    EXPECT_TRUE(Alert::answeredAlerts().empty());
    EXPECT_FALSE(mounted());
    // The last notice posted must be the unmount, not merely some earlier one.
    ASSERT_TRUE(spinUntil([&] { return notices.posted.back().name == "UnmountMedia"; }, 10000));
    // Gone, the volume has nothing left to eject.
    EXPECT_FALSE(ejectRequestForVolume(card.get()));
}

TEST_F(VolumeEjectTest, AVolumeInUseNamesTheProcessAndIsEjectedOnlyWhenTheUserInsists)
{
    openCatalogue();
    MediaNotices notices;
    const Ref<FileSystemVolumeMO> card = mountCard(notices);
    SKIP_WITHOUT_BUS_OR_CARD(card);
    const std::optional<VolumeEjectRequest> request = servedEjectRequest(card.get());
    ASSERT_TRUE(request);
    // Runs "sleep 60" inside the card folder, so the plain unmount meets EBUSY and the fake
    // answers DeviceBusy.
    WorkingProcess sleeper(card_, "sleep");
    ASSERT_TRUE(sleeper.running());
    // The spawn returns before the child has changed folder, so the test waits until /proc shows
    // it inside the card.
    ASSERT_TRUE(spinUntil([&] { return sleeper.isIn(card_); }, 10000));

    // Captured by reference: changing it later makes the same responder press the other button.
    std::string answer = "OK";
    test::ScopedResponder responder([&](const AlertRecord&) {
        AlertResponse press;
        press.buttonTitle = answer;
        return press;
    });

    // "OK": the volume stays, nothing more is tried.
    EXPECT_EQ(eject(*request), status::ObjectBusy);
    ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
    const AlertRecord asked = Alert::answeredAlerts()[0];
    EXPECT_EQ(asked.messageText, "The disk CARD is in use and could not be ejected.");
    EXPECT_EQ(asked.informativeText, "The volume is locked by sleep.");
    ASSERT_EQ(asked.buttons.size(), 2u);
    EXPECT_EQ(asked.buttons[0].title, "OK");
    EXPECT_EQ(asked.buttons[1].title, "Eject anyway");
    // Pressing OK leaves the one plain attempt and tries nothing forced.
    EXPECT_EQ(unmountCalls(), std::vector<std::string> {"Unmount force=0"});
    EXPECT_TRUE(mounted());
    EXPECT_TRUE(ejectRequestForVolume(card.get()));

    // "Eject anyway": a forced unmount, and the catalogue hears the volume go.
    answer = "Eject anyway";
    // Cleared so that the size check counts only the second round's alert.
    Alert::clearAnsweredAlerts();
    EXPECT_EQ(eject(*request), status::NoError);
    EXPECT_EQ(Alert::answeredAlerts().size(), 1u);
    // The calls accumulate across both rounds: the first round's plain attempt, then the second
    // round's plain attempt followed by the forced one.
    EXPECT_EQ(unmountCalls(), (std::vector<std::string> {"Unmount force=0", "Unmount force=0", "Unmount force=1"}));
    EXPECT_FALSE(mounted());
    EXPECT_TRUE(spinUntil([&] { return notices.posted.back().name == "UnmountMedia"; }, 10000));
}

// Pictures of the card shown in a window of their own and in the full-screen viewer's list (the
// current one and its neighbour decoded): once decoded, nothing of their files is held, and the
// card is ejected without a question.
TEST_F(VolumeEjectTest, PicturesShownFromTheVolumeDoNotKeepItBusy)
{
    openCatalogue();
    MediaNotices notices;
    const Ref<FileSystemVolumeMO> card = mountCard(notices);
    SKIP_WITHOUT_BUS_OR_CARD(card);
    const std::optional<VolumeEjectRequest> request = servedEjectRequest(card.get());
    ASSERT_TRUE(request);
    // Two small JPEGs are written onto the card, and each one becomes a catalogue item in the
    // list's selection with its size set.
    auto selection = makeRef<test::FakeSelection>();
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(QString::fromStdString(card_ + "/" + name), "JPEG"));
        selection->items.push_back(test::catalogueItemAt(*database_, card_ + "/" + name, true));
        test::setItemDimensions(*selection->items.back(), QSizeF(96, 64));
    }

    auto* document = dynamic_cast<RIDocument*>(
        ApplicationDocController::shared().openDocumentWithContentsOfFile(card_ + "/IMG_0001.JPG", true));
    ASSERT_NE(document, nullptr);
    test::FakeBrowser browser;
    const Ref<CachedPicturesViewController> list = CachedPicturesViewController::initWithDataSource(selection);
    browser.list = list.get();
    list->startWithBrowser(&browser);
    // Waits until the document has finished decoding, the list has no update threads left and both
    // neighbours have images; only then are the files expected to be closed.
    ASSERT_TRUE(spinUntil(
        [&] {
            return !document->isDecoding() && list->currentUpdateTreadsCount() == 0 && list->imageInformationAtIndex(0)->image()
                && list->imageInformationAtIndex(1)->image();
        },
        10000));
    ASSERT_FALSE(document->image().isNull());

    test::ScopedResponder responder([](const AlertRecord&) {
        AlertResponse press;
        press.buttonTitle = "OK";
        return press;
    });
    EXPECT_EQ(eject(*request), status::NoError);
    EXPECT_TRUE(Alert::answeredAlerts().empty());
    EXPECT_FALSE(mounted());
    // The list is stopped and in-flight decodes are allowed to drain before the document closes.
    list->stop();
    EXPECT_TRUE(spinUntil([&] { return ImageDecoder::decodesInFlight() == 0; }, 10000));
    document->close();
}

TEST_F(VolumeEjectTest, TheDriveIsEjectedOrPoweredOffByItsKind)
{
    struct Case {
        const char* deviceType;
        const char* drive;
        std::vector<std::string> calls;
    };
    // The drive string tells the fake what kind of drive backs the mount: "usb" leads to PowerOff,
    // "optical" to Eject, and an empty one to nothing after the unmount.
    const Case cases[] = {
        {"USB", "usb", {"Unmount force=0", "PowerOff"}},
        {"CD", "optical", {"Unmount force=1", "Eject"}}, // options word 1: forced at once
        {"DVD", "optical", {"Unmount force=1", "Eject"}},
        {"HD", "", {"Unmount force=0"}},
    };
    if (!bus().running())
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon cannot be started here";
    for (const Case& c : cases) {
        // Mounted again on every round, because each round's eject unmounts it; the fakes are
        // stopped at the end of the round so that the next round can serve a different drive.
        if (::mount("tmpfs", card_.c_str(), "tmpfs", 0, "size=1m") != 0)
            VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(bus().startFakeUDisks2Mounted(VISTEL_FAKE_UDISKS2_PATH, cardDevice(), "vfat", card_, c.drive));
        // Built by hand rather than through ejectRequestForVolume, so no catalogue is needed and
        // the device type can be chosen.
        VolumeEjectRequest request;
        request.mountPoint = card_;
        struct stat status {};
        ::stat(card_.c_str(), &status);
        request.deviceNumber = status.st_dev;
        request.displayName = "CARD";
        request.deviceType = c.deviceType;
        request.options = ejectOptionsForDeviceType(c.deviceType);
        EXPECT_EQ(eject(request), status::NoError) << c.deviceType;
        EXPECT_EQ(unmountCalls(), c.calls) << c.deviceType;
        EXPECT_FALSE(mounted()) << c.deviceType;
        bus().stopFakes();
    }
}

TEST_F(VolumeEjectTest, AMountTheServiceDoesNotKnowIsUnmountedByTheProgram)
{
    // No fake is started here, so UDisks2Client deals with the mount itself.
    if (!bus().running())
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon cannot be started here";
    if (::mount("tmpfs", card_.c_str(), "tmpfs", 0, "size=1m") != 0)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    struct stat status {};
    ::stat(card_.c_str(), &status);
    {
        WorkingProcess sleeper(card_, "sleep");
        ASSERT_TRUE(spinUntil([&] { return sleeper.isIn(card_); }, 10000));
        // While the sleeper holds the folder, the plain unmount fails with ObjectBusy and the
        // mount stays.
        EXPECT_EQ(UDisks2Client::ejectVolume(card_, status.st_dev, false, UDisks2Client::DriveAction::PowerOff),
                  status::ObjectBusy);
        EXPECT_TRUE(mounted());
    }
    // The sleeper is gone once its scope ends, so this unmount succeeds; a third call finds
    // nothing mounted and gives NoSuchVolume.
    EXPECT_EQ(UDisks2Client::ejectVolume(card_, status.st_dev, false, UDisks2Client::DriveAction::PowerOff), status::NoError);
    EXPECT_FALSE(mounted());
    EXPECT_EQ(UDisks2Client::ejectVolume(card_, status.st_dev, false, UDisks2Client::DriveAction::None), status::NoSuchVolume);
    // The system's root is never unmounted, not even forced.
    struct stat root {};
    ::stat("/", &root);
    // Even with force set, the root gives PermissionDenied, and /proc still being reachable shows
    // the root was left mounted.
    EXPECT_EQ(UDisks2Client::ejectVolume("/", root.st_dev, true, UDisks2Client::DriveAction::None), status::PermissionDenied);
    EXPECT_TRUE(std::filesystem::exists("/proc/self"));
}

TEST_F(VolumeEjectTest, ACameraIsNeverEjected)
{
    openCatalogue();
    test::TemporaryFolder cameraCard {"vistel-camera-card"};
    // A folder with a DCIM folder is handed to the manager through the "disk:" port of the
    // Directory Browse driver.
    std::filesystem::create_directories(cameraCard.path() + "/DCIM");
    ZovVolumeManager& manager = ZovVolumeManager::sharedVolumeManager();
    const Ref<ZovImageCaptureDeviceInfo> camera = manager.handleDeviceAdded("Directory Browse", "disk:" + cameraCard.path());
    if (!camera)
        VISTEL_SKIP_UNAVAILABLE() << "the Directory Browse driver of libgphoto2 is not installed";
    Ref<FileSystemVolumeMO> item;
    EXPECT_TRUE(spinUntil(
        [&] {
            // The camera's volume item is found by a uuid equal to the camera's key.
            for (const auto& volume : database_->volumes())
                if (volume->uuid() == camera->key())
                    item = dynamicRefCast<FileSystemVolumeMO>(volume);
            return item != nullptr;
        },
        10000));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isCamera());
    // A camera item, like a null item, gives no eject request.
    EXPECT_FALSE(ejectRequestForVolume(item.get()));
    EXPECT_FALSE(ejectRequestForVolume(nullptr));
    // Removes the device so that the shared manager no longer holds the camera when the next test
    // runs.
    manager.handleDeviceRemoved(camera->icaObject());
}

TEST_F(VolumeEjectTest, WhenEjectingAnywayFailsTooNothingMoreIsSaid)
{
    if (!bus().running())
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon cannot be started here";
    // Nothing is mounted on the card's folder: both attempts fail, nobody holds it.
    VolumeEjectRequest request;
    // No device number and default options: the request names only a folder on which nothing is
    // mounted.
    request.mountPoint = card_;
    request.displayName = "CARD";
    request.deviceType = "USB";
    test::ScopedResponder responder([](const AlertRecord&) {
        AlertResponse press;
        press.buttonTitle = "Eject anyway";
        return press;
    });
    // The alert shows with empty informative text, since no process is named. After "Eject anyway"
    // the forced attempt fails as well, giving NoSuchVolume with just the one alert.
    EXPECT_EQ(eject(request), status::NoSuchVolume);
    ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
    EXPECT_EQ(Alert::answeredAlerts()[0].messageText, "The disk CARD is in use and could not be ejected.");
    EXPECT_EQ(Alert::answeredAlerts()[0].informativeText, "");
}
