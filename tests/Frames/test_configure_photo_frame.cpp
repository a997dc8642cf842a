// The frame set-up dialog over USB sticks (tmpfs mounts in this process's own mount namespace,
// described as USB through the volume manager's device seam) and a small device list: what may
// be typed, the resolution options, what OK writes, and the refusals.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "CatalogueTestSupport.h"
#include "Common/XML/XMLDocumentID.h"
#include "Frames/ConfigurePhotoFrameDialog.h"
#include "Frames/FrameNumberFormatters.h"
#include "Frames/XMLDocumentDL.h"
#include "TestVolumes.h"

namespace vistel::test {
namespace {

// Evaluated during static initialisation, before any test runs; in the code shown, its answer only
// changes the wording of one skip message.
const bool privateMedia = usePrivateMediaFolder();
// gtest takes ownership of the environment, sets it up before the first test and tears it down
// after the last, so every test sees the volume manager's device seam.
const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

// Replaces what is in a field by typing `text` key by key, as a user would.
void typeInto(QLineEdit* field, const QString& text)
{
    // Focus comes first so the key clicks reach this field. Select-all plus Backspace empties the
    // whole text in one edit, then each character is validated as it arrives. That is why typed
    // text can end up shorter than what was typed.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Matches on the visible text and answers the first such button, or nullptr when no button has
// that title.
QPushButton* findChildButton(QWidget& window, const QString& title)
{
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

// Answers the dialog's question from the pointers in folders. The match is by address, so an item
// counts only if it is the very object the volume manager handed out.
struct Selection : PhotoFrameFolderSelection {
    std::vector<const FileSystemItemMO*> folders;
    bool isFolderSelected(const FileSystemItemMO* item) const override
    {
        return std::find(folders.begin(), folders.end(), item) != folders.end();
    }
};

class ConfigurePhotoFrameTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
        // Asked before any stick is mounted in a test.
        database_->volumes();
        // The device list: 7 (800×480), 10 (1024×768, 800×600), a gap at 9.
        const std::string list = folder_.path() + "/Zov Systems/Vistel";
        std::filesystem::create_directories(list);
        std::filesystem::copy_file(std::string(VISTEL_TEST_DATA_DIR) + "/fixture-list.xml", list + "/VistelDPF.xml");
        // Reset after the copy so the shared default list is not one loaded by an earlier test.
        XMLDocumentDL::resetDefaultDocumentDL();
    }
    void TearDown() override
    {
        // The responder is cleared first, so a lambda that captured this test's locals cannot run
        // later. The sticks are then unmounted, and the list is reset and jobs stopped, before the
        // base teardown.
        ConfigurePhotoFrameDialog::setResponder({});
        sticks_.reset();
        XMLDocumentDL::resetDefaultDocumentDL();
        database_->stopJobs();
        CatalogueTest::TearDown();
    }
    Ref<FileSystemVolumeMO> mountStick(const std::string& name, bool readOnly = false)
    {
        // TestVolumes is created on first use only, so tests that mount nothing never build it.
        // mount answers null when mounting is not permitted, and callers turn that into a skip.
        if (!sticks_)
            sticks_ = std::make_unique<TestVolumes>();
        return sticks_->mount(name, TestVolumes::Kind::Stick, {}, readOnly);
    }
    // Valid only after mountStick has created sticks_; before that, sticks_ is null.
    std::string identityFile(const std::string& name) const { return sticks_->mountPoint(name) + "/.VistelDPF-ID.xml"; }

    std::unique_ptr<TestVolumes> sticks_;
};

TEST(FrameNumberFormatters, AcceptRefuseOrReplaceWholeTexts)
{
    // Each text is judged whole. The diagonal takes up to two integer digits with an optional .5
    // or trailing point ("99.5" yes, "7.25", "0.5" and "100" no). The resolution takes integers
    // only.
    const struct {
        const char* text;
        bool diagonal;
        bool resolution;
        const char* replacement;
    } cases[] = {
        {"", true, true, nullptr},
        {"7.5", true, false, "16"},
        {"7.25", false, false, "16"},
        {"0.5", false, false, "16"},
        {"99.5", true, false, "99"},
        {"100", false, true, nullptr},
        {"10.", true, true, nullptr},
        {"12a", false, false, nullptr},
        {"800", false, true, nullptr},
        {"12", true, true, nullptr},
        {"12000", false, false, "9999"},
        {"12.5", true, false, "16"},
        {"123.4", false, false, "123"},
        {"١٢", true, true, nullptr}, // Arabic-Indic digits: 12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FrameDiagonalSizeFormatter::isPartialStringValid(QString::fromUtf8(c.text)), c.diagonal);
        // Filled only when a refused text has a value to clamp or truncate. Below 16 gives "16",
        // above 9999 gives "9999", and "123.4" gives "123". "12a" has no replacement.
        std::optional<QString> replacement;
        EXPECT_EQ(FrameResolutionFormatter::isPartialStringValid(QString::fromUtf8(c.text), &replacement), c.resolution);
        EXPECT_EQ(replacement, c.replacement ? std::optional<QString>(c.replacement) : std::nullopt);
    }
}

TEST_F(ConfigurePhotoFrameTest, FieldsTakeOnlyWhatTheirFormattersAllow)
{
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
    ASSERT_TRUE(dialog);
    dialog->show();
    // Keys arrive one at a time, so each prefix is checked. "7.25" reaches "7.2", which is
    // refused, then "5" gives "7.5". "100" keeps "10". A refused text that has a replacement puts
    // the replacement in the field, as 12000 becomes 9999.
    const struct {
        QLineEdit* field;
        const char* typed;
        const char* shown;
    } cases[] = {
        {dialog->diagonalSize(), "7.5", "7.5"},
        {dialog->diagonalSize(), "7.25", "7.5"}, // the 2 is refused
        {dialog->diagonalSize(), "0.5", "5"},
        {dialog->diagonalSize(), "100", "10"},
        {dialog->diagonalSize(), "12a", "12"},
        {dialog->diagonalSize(), "99.5", "99.5"},
        {dialog->customSize1(), "800", "800"},
        {dialog->customSize1(), "12000", "9999"},
        {dialog->customSize2(), "12.5", "16"},
        {dialog->customSize2(), "123.4", "123"},
    };
    for (const auto& c : cases) {
        // A disabled widget takes no key events, and the custom fields may start disabled, so each
        // field is enabled first.
        c.field->setEnabled(true);
        typeInto(c.field, c.typed);
        EXPECT_EQ(c.field->text().toStdString(), c.shown) << c.typed;
    }
}

TEST_F(ConfigurePhotoFrameTest, WithoutAVolumeToChooseOKStaysOffAndNothingIsSetUp)
{
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), "NewPhotoFrame");
    // No stick is mounted, so there is nothing to choose and OK stays off even with a name typed.
    EXPECT_EQ(dialog->volumeName()->count(), 0);
    typeInto(dialog->dispalyName(), "Kitchen");
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // The responder runs once the dialog is shown inside run().
    ConfigurePhotoFrameDialog::setResponder([](ConfigurePhotoFrameDialog& shown) { shown.okButton()->click(); });
    EXPECT_EQ(dialog->run(), 0);
    EXPECT_FALSE(dialog->configuredVolume());
}

TEST_F(ConfigurePhotoFrameTest, NewFrameOnTheSelectedStickWritesItsIdentity)
{
    Ref<FileSystemVolumeMO> other = mountStick("OTHER");
    // The first mount doubles as the permission check for the whole test.
    if (!other)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    Ref<FileSystemVolumeMO> stick = mountStick("STICK");
    ASSERT_TRUE(stick);
    Selection selection;
    // Of the two sticks, the selection preselects STICK; the display name starts as the volume
    // name.
    selection.folders = {stick.get()};
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, &selection);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->volumeName()->count(), 2);
    EXPECT_EQ(dialog->volumeName()->currentText(), "STICK");
    EXPECT_EQ(dialog->dispalyName()->text(), "STICK");
    EXPECT_EQ(dialog->volumeID(), stick->uuid());
    // No default in the list: 10 in, recommended 1024 × 768, the other one a preset.
    EXPECT_EQ(dialog->diagonalSize()->text(), "10");
    EXPECT_TRUE(dialog->optionRecommended()->isChecked());
    EXPECT_EQ(dialog->preferredSize()->text(), "1024 x 768");
    EXPECT_EQ(dialog->presetsList()->count(), 2);

    // Presets is chosen over the recommended 1024 x 768, so the stored resolution must be 800 x
    // 600.
    ConfigurePhotoFrameDialog::setResponder([](ConfigurePhotoFrameDialog& shown) {
        typeInto(shown.dispalyName(), "Kitchen");
        QTest::mouseClick(shown.optionPresets(), Qt::LeftButton);
        shown.presetsList()->setCurrentIndex(shown.presetsList()->findText("800 x 600"));
        QTest::mouseClick(shown.okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->run(), 1);
    EXPECT_EQ(dialog->configuredVolume(), stick.get());
    // OK marks the stick as a frame handled by the user, renames it to the display name and stores
    // the resolution. The identity file read below holds the same values.
    EXPECT_TRUE(stick->isDPFDevice());
    EXPECT_TRUE(stick->deviceHandledByUser());
    EXPECT_EQ(stick->volumeName(), "Kitchen");
    EXPECT_EQ(stick->pictureFrameResolution(), (ItemSize {800, 600}));
    auto identity = XMLDocumentID::createWithXMLFile(sticks_->mountPoint("STICK"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->getDisplayname(), "Kitchen");
    EXPECT_EQ(identity->getFrameSize(), "10");
    EXPECT_EQ(identity->getResolution().width, 800);
    EXPECT_EQ(identity->getResolution().height, 600);
    // Only the chosen stick receives an identity file.
    EXPECT_FALSE(std::filesystem::exists(identityFile("OTHER")));

    // Reopened: the stored values; a resolution the list does not offer shows as custom.
    auto again = ConfigurePhotoFrameDialog::create(stick.get(), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->objectName(), "ConfigurePhotoFrame");
    // Configuring an existing frame uses a different object name and has no volume combo box, so
    // volumeName() is null.
    EXPECT_FALSE(again->volumeName());
    EXPECT_EQ(again->dispalyName()->text(), "Kitchen");
    EXPECT_TRUE(again->optionPresets()->isChecked());
    EXPECT_EQ(again->presetsList()->currentText(), "800 x 600");
    // 640 x 400 is not among the list's resolutions for 10 in, so reopening falls to custom: both
    // fields filled and enabled, presets disabled.
    stick->setPictureFrameResolution({640, 400});
    auto custom = ConfigurePhotoFrameDialog::create(stick.get(), nullptr);
    EXPECT_TRUE(custom->optionCustom()->isChecked());
    EXPECT_EQ(custom->customSize1()->text(), "640");
    EXPECT_EQ(custom->customSize2()->text(), "400");
    EXPECT_TRUE(custom->customSize1()->isEnabled());
    EXPECT_FALSE(custom->presetsList()->isEnabled());
}

TEST_F(ConfigurePhotoFrameTest, ADiagonalWithoutResolutionsAsksForACustomOne)
{
    Ref<FileSystemVolumeMO> stick = mountStick("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
    ASSERT_TRUE(dialog);
    dialog->show();
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    // No resolution is listed for 9, so custom is forced, the other two options are disabled and
    // OK stays off until both custom sizes are typed. Going back to 7 restores the recommended 800
    // x 480.
    typeInto(dialog->diagonalSize(), "9"); // the gap between 7.9 and 10
    EXPECT_TRUE(dialog->optionCustom()->isChecked());
    EXPECT_FALSE(dialog->optionRecommended()->isEnabled());
    EXPECT_FALSE(dialog->optionPresets()->isEnabled());
    EXPECT_EQ(dialog->customSize1()->text(), "");
    EXPECT_EQ(dialog->customSize2()->text(), "");
    EXPECT_EQ(dialog->presetsList()->count(), 0);
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    typeInto(dialog->customSize1(), "640");
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    typeInto(dialog->customSize2(), "480");
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    typeInto(dialog->diagonalSize(), "7");
    EXPECT_TRUE(dialog->optionRecommended()->isChecked());
    EXPECT_EQ(dialog->preferredSize()->text(), "800 x 480");
}

TEST_F(ConfigurePhotoFrameTest, AnUnsupportedResolutionIsRefusedAndTheDialogStays)
{
    Ref<FileSystemVolumeMO> stick = mountStick("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    // Each alert is answered at once by pressing its first button; answeredAlerts then lists what
    // was shown.
    ScopedResponder alerts([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
    ASSERT_TRUE(dialog);
    bool stayed = false;
    ConfigurePhotoFrameDialog::setResponder([&](ConfigurePhotoFrameDialog& shown) {
        QTest::mouseClick(shown.optionCustom(), Qt::LeftButton);
        typeInto(shown.customSize1(), "12");
        typeInto(shown.customSize2(), "600");
        QTest::mouseClick(shown.okButton(), Qt::LeftButton);
        // Checked inside the responder while run() is still going: after the refused OK the dialog
        // is still visible with no result. Cancel then ends run() with 0.
        stayed = shown.isVisible() && shown.result() == 0;
        QTest::mouseClick(findChildButton(shown, "Cancel"), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->run(), 0);
    EXPECT_TRUE(stayed);
    const std::vector<AlertRecord> shown = Alert::answeredAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, "Frame resolution 12 ⅹ 600 is not supported.");
    EXPECT_EQ(shown[0].informativeText, "Please specify a numeric value between 16 and 9999 for each dimension.");
    // The refusal writes nothing: the stick is not a frame and has no identity file.
    EXPECT_FALSE(stick->isDPFDevice());
    EXPECT_FALSE(std::filesystem::exists(identityFile("STICK")));
}

TEST_F(ConfigurePhotoFrameTest, AReadOnlyVolumeIsRefusedWithoutADialog)
{
    Ref<FileSystemVolumeMO> stick = mountStick("LOCKED", true);
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    ASSERT_FALSE(stick->isWritable());
    ScopedResponder alerts([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    // create refuses a read-only volume after a single alert and returns no dialog.
    EXPECT_FALSE(ConfigurePhotoFrameDialog::create(stick.get(), nullptr));
    const std::vector<AlertRecord> shown = Alert::answeredAlerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, "Volume LOCKED is read only.");
    EXPECT_EQ(shown[0].informativeText, "Read only volume can not be a Picture Frame.");
    // Nor is it offered in the new-frame form.
    auto dialog = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
    EXPECT_EQ(dialog->volumeName()->findText("LOCKED"), -1);
}

// A stick whose identity file's name is taken by something that is no file (a FIFO, a folder):
// OK stops the set-up with an alert naming the stick and the reason, the stick stays what it was
// (not a frame, its name and settings as before) and the item at the name is left untouched.
TEST_F(ConfigurePhotoFrameTest, AStickThatCannotTakeItsIdentityFileStaysWhatItWas)
{
    const struct {
        const char* what;
        std::function<int(const std::string&)> make;
        std::string reason;
    } cases[] = {
        {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644); }, "it is a FIFO, not a regular file"},
        {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755); }, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("CARD-") + c.what;
        Ref<FileSystemVolumeMO> stick = mountStick(name);
        if (!stick)
            VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
        // The non-file is put at the identity file's name before the dialog opens.
        ASSERT_EQ(c.make(identityFile(name)), 0);
        struct stat before {};
        // lstat describes the entry itself. Its inode and mode, compared after OK, show the item
        // was neither replaced nor changed in type.
        ASSERT_EQ(::lstat(identityFile(name).c_str(), &before), 0);
        ScopedResponder alerts([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        Selection selection;
        selection.folders = {stick.get()};
        auto dialog = ConfigurePhotoFrameDialog::create(nullptr, &selection);
        ASSERT_TRUE(dialog);
        ConfigurePhotoFrameDialog::setResponder([](ConfigurePhotoFrameDialog& shown) {
            typeInto(shown.dispalyName(), "Kitchen");
            QTest::mouseClick(shown.okButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dialog->run(), 0);
        EXPECT_FALSE(dialog->configuredVolume());
        EXPECT_FALSE(stick->isDPFDevice());
        EXPECT_FALSE(stick->deviceHandledByUser());
        EXPECT_EQ(stick->volumeName(), name);
        EXPECT_EQ(stick->pictureFrameSize(), "");
        const std::vector<AlertRecord> shown = Alert::answeredAlerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].messageText, "\"" + name + "\" cannot be set up as a Picture Frame.");
        EXPECT_EQ(shown[0].informativeText, "Its identity file \".VistelDPF-ID.xml\" cannot be written: " + c.reason + ".");
        struct stat after {};
        ASSERT_EQ(::lstat(identityFile(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Still offered as a stick to set up.
        auto again = ConfigurePhotoFrameDialog::create(nullptr, nullptr);
        // The failed set-up leaves the stick offered in the new-frame form.
        EXPECT_NE(again->volumeName()->findText(QString::fromStdString(name)), -1);
    }
}

// A stick gone before OK gets nothing: unmounted, and known to be gone by the volume manager;
// or pulled (detached lazily) the instant before, while the manager has not learnt of it yet
// (the mount table held until the dialog is done: the manager still describes the stick), when
// the dialog's own check keeps the bare mount-point folder free of an identity file.
TEST_F(ConfigurePhotoFrameTest, AStickGoneBeforeOKGetsNothing)
{
    // With noticed set, the stick is unmounted and the manager learns of it. Without it, the stick
    // is detached lazily while a hold keeps the mount table as it was.
    for (const bool noticed : {true, false}) {
        const std::string name = noticed ? "GONE" : "PULLED";
        SCOPED_TRACE(name);
        Ref<FileSystemVolumeMO> stick = mountStick(name);
        if (!stick)
            VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
        ScopedResponder alerts([](const AlertRecord&) { return AlertResponse::pressButton(0); });
        auto dialog = ConfigurePhotoFrameDialog::create(stick.get(), nullptr);
        ASSERT_TRUE(dialog);
        // Declared outside the responder so the hold outlives the OK click. It is reset only after
        // getDeviceInfo has been checked.
        std::optional<MountTableHold> hold;
        ConfigurePhotoFrameDialog::setResponder([&](ConfigurePhotoFrameDialog& shown) {
            typeInto(shown.dispalyName(), "Kitchen");
            typeInto(shown.diagonalSize(), "10");
            ASSERT_TRUE(shown.okButton()->isEnabled());
            if (noticed) {
                ASSERT_TRUE(sticks_->unmount(name));
            } else {
                hold.emplace();
                ASSERT_TRUE(sticks_->detach(name));
            }
            QTest::mouseClick(shown.okButton(), Qt::LeftButton);
        });
        EXPECT_EQ(dialog->run(), 0);
        // With the hold in place, the manager still describes the pulled stick. After a plain
        // unmount it has no device info.
        EXPECT_EQ(bool(stick->getDeviceInfo()), !noticed) << "the manager learnt of the pulled stick too soon";
        hold.reset();
        EXPECT_FALSE(dialog->configuredVolume());
        EXPECT_FALSE(stick->deviceHandledByUser());
        EXPECT_EQ(stick->pictureFrameSize(), "");
        // The mount-point folder stays empty, so nothing was written into the bare folder left
        // after the detach.
        EXPECT_TRUE(std::filesystem::is_empty(sticks_->mountPoint(name)));
        const std::vector<AlertRecord> shown = Alert::answeredAlerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].messageText, "USB Volume \"" + name + "\" no longer available.");
        if (!noticed) {
            // The lazy detach finishes only once the hold is gone; waiting for it keeps it from
            // spilling into the next case.
            EXPECT_TRUE(sticks_->waitUntilUnmounted());
        }
    }
}

// Both forms on a real X display (Xvfb): every control inside the window. With
// VISTEL_KEEP_SCREENSHOTS set to a folder, each form is saved there as a picture.
TEST_F(ConfigurePhotoFrameTest, DISABLED_BothFormsUnderX)
{
    // Meaningful only on the xcb platform; the test below starts it under Xvfb.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Ref<FileSystemVolumeMO> stick = mountStick("STICK");
    ASSERT_TRUE(stick);
    Selection selection;
    selection.folders = {stick.get()};
    auto newFrame = ConfigurePhotoFrameDialog::create(nullptr, &selection);
    ASSERT_TRUE(newFrame);
    typeInto(newFrame->dispalyName(), "Kitchen");
    ConfigurePhotoFrameDialog::setResponder([&](ConfigurePhotoFrameDialog& shown) {
        typeInto(shown.dispalyName(), "Kitchen");
        QTest::mouseClick(shown.okButton(), Qt::LeftButton);
    });
    // A stick configured first gives the configure form a frame to open, then a 640 x 400
    // resolution puts that form in its custom state.
    ASSERT_EQ(ConfigurePhotoFrameDialog::create(nullptr, &selection)->run(), 1);
    stick->setPictureFrameResolution({640, 400});
    auto configure = ConfigurePhotoFrameDialog::create(stick.get(), nullptr);
    const char* keep = std::getenv("VISTEL_KEEP_SCREENSHOTS");
    for (auto [name, dialog] : {std::pair {"new-frame", newFrame.get()}, std::pair {"configure-frame", configure.get()}}) {
        SCOPED_TRACE(name);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // A short wait lets layout and painting finish before sizes are measured or the window is
        // grabbed.
        QTest::qWait(300);
        for (QWidget* control : std::initializer_list<QWidget*> {dialog->dispalyName(), dialog->diagonalSize(),
                                                                  dialog->presetsList(), dialog->customSize2(),
                                                                  dialog->okButton()}) {
            // Each control's rectangle is mapped into dialog coordinates and must lie wholly
            // inside the dialog, so no control is clipped.
            const QRect area(control->mapTo(dialog, QPoint()), control->size());
            EXPECT_TRUE(dialog->rect().contains(area)) << control->objectName().toStdString();
        }
        if (keep) {
            const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
            EXPECT_TRUE(shot.save(QString("%1/%2.png").arg(keep, name)));
        }
        dialog->hide();
    }
}

TEST(ConfigurePhotoFrameOnScreen, BothFormsShowTheirControls)
{
    // Without xvfb-run there is no display to run on, so the test is skipped rather than failed.
    if (!std::filesystem::exists("/usr/bin/xvfb-run"))
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    TemporaryFolder folder;
    // The disabled test runs in a child process under Xvfb, with its output written to out.txt.
    // This test passes only if that child exits with status zero.
    const XvfbTestRun run = runTestUnderXvfb("ConfigurePhotoFrameTest.DISABLED_BothFormsUnderX", folder / "out.txt");
    EXPECT_TRUE(run.exitedZero) << run.output;
}

} // namespace
} // namespace vistel::test
