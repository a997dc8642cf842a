// The item properties panel over real volumes: a folder, a local disk, a USB stick and a
// picture frame (tmpfs mounts below a private /media, described through the volume manager's
// device seam). Showing a frame stores nothing; the user's choices store and rewrite the
// frame's identity file. Under Xvfb the panel of a frame is grabbed for a look.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../ShellTestSupport.h"
#include "Application/BrowseMode/MediaItemPropertiesPanel.h"
#include "BrowseTestSupport.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "CatalogueTestSupport.h"
#include "Common/Volumes/ZovDeviceInfo.h"
#include "Common/XML/XMLDocumentID.h"
#include "Frames/XMLDocumentDL.h"
#include "MediaTestSupport.h"
#include "TestVolumes.h"

namespace vistel::test {
namespace {

// Both flags are computed during static initialisation, before any test runs; SetUp requires the
// private shell folders, while the media flag only adds a hint to the skip message.
const bool privateFolders = usePrivateShellFolders();
const bool privateMedia = usePrivateMediaFolder();
// The returned pointer is kept only so the registration happens at static initialisation; Google
// Test takes ownership of the environment and runs its set-up before the first test.
const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

// Reads the whole file byte for byte. A missing file yields an empty string, so the frame test
// asserts that the identity file is non-empty before comparing snapshots.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The panel's rows, top to bottom: each label with its value (a pop-up's current text in
// brackets).
std::vector<std::string> rows(const MediaItemPropertiesPanel& panel)
{
    struct Element {
        QRect at;
        std::string text;
    };
    std::vector<Element> elements;
    // Only direct children that are visible relative to the panel are collected, so rows the panel
    // hides (such as the frame rows after leaving picture frames) drop out of the result.
    for (QWidget* child : panel.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(&panel))
            continue;
        if (auto* label = qobject_cast<QLabel*>(child))
            elements.push_back({label->geometry(), label->text().toStdString()});
        else if (auto* popup = qobject_cast<QComboBox*>(child))
            elements.push_back({popup->geometry(), "[" + popup->currentText().toStdString() + "]"});
    }
    // Elements of a row share their vertical middle (within a few pixels).
    const auto sameRow = [](const Element& a, const Element& b) { return std::abs(a.at.center().y() - b.at.center().y()) <= 3; };
    // Same-row elements are ordered left to right, and the rest by vertical centre. For example,
    // "Type:" centred at y 20, x 10 and "USB" centred at y 21, x 80 fall 1 pixel apart, so they
    // join into "Type: USB".
    std::sort(elements.begin(), elements.end(), [&](const Element& a, const Element& b) {
        return sameRow(a, b) ? a.at.x() < b.at.x() : a.at.center().y() < b.at.center().y();
    });
    std::vector<std::string> lines;
    // A new line starts whenever an element is not on the same row as the one before it; otherwise
    // its text is appended after a space.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i == 0 || !sameRow(elements[i - 1], elements[i]))
            lines.push_back(elements[i].text);
        else
            lines.back() += " " + elements[i].text;
    }
    return lines;
}

// The user's pick in a pop-up: keys, as on screen.
void pick(QComboBox* popup, int index)
{
    // Focus plus arrow keys drive the pop-up through the same path as a user's choice, so the
    // panel's handlers store the change. Going from index 0 to 1 takes one Down key.
    popup->setFocus();
    while (popup->currentIndex() < index)
        QTest::keyClick(popup, Qt::Key_Down);
    while (popup->currentIndex() > index)
        QTest::keyClick(popup, Qt::Key_Up);
}

class MediaItemPropertiesTest : public CatalogueTest {
protected:
    // The default document list is reset so that each test gets a fresh one. At least two sizes
    // are required because the tests read sizes_[1].
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        CatalogueTest::SetUp();
        openCatalogue();
        database_->volumes();
        volumes_ = std::make_unique<TestVolumes>();
        XMLDocumentDL::resetDefaultDocumentDL();
        list_ = XMLDocumentDL::defaultDocumentDL();
        ASSERT_TRUE(list_);
        sizes_ = list_->getDeviceSizesArray().value_or(std::vector<std::string>());
        ASSERT_GE(sizes_.size(), 2u);
        panel_.reset(MediaItemPropertiesPanel::mediaItemPropertiesPanel());
        // A fixed size gives the panel a layout, so the row geometry that rows() groups by is
        // meaningful.
        panel_->resize(260, 140);
    }
    void TearDown() override
    {
        // The panel goes first and the volumes after it, so no panel still shows an item whose
        // tmpfs has been unmounted. The catalogue's jobs are stopped before the base class tears
        // the catalogue down.
        panel_.reset();
        volumes_.reset();
        database_->stopJobs();
        CatalogueTest::TearDown();
    }
    std::string resolutionText(const std::string& size, std::size_t index = 0)
    {
        // The result is formatted as the pop-up shows it: a resolution of 1024 by 600 gives "1024
        // x 600". An index past the end gives an empty string.
        const std::vector<ItemSize> resolutions = list_->getResolutionsForSize(size);
        return index < resolutions.size()
                   ? std::to_string(int(resolutions[index].width)) + " x " + std::to_string(int(resolutions[index].height))
                   : std::string();
    }
    // The stored frame options of the catalogue item, as text.
    static std::string storedOptions(FileSystemVolumeMO& volume)
    {
        // Each frame option of the catalogue item becomes "name=value;". Comparing two such
        // strings shows whether showing the panel stored anything.
        std::string text;
        for (const std::string& name : volume.attributeNamesForTag(kTagPictureFrameOptions))
            text += name + "=" + volume.attributeWithName(name, kTagPictureFrameOptions).description() + ";";
        return text;
    }

    std::unique_ptr<TestVolumes> volumes_;
    std::unique_ptr<MediaItemPropertiesPanel> panel_;
    XMLDocumentDL* list_ = nullptr;
    std::vector<std::string> sizes_;
    TemporaryFolder tree_ {"vistel-properties"};
};

TEST_F(MediaItemPropertiesTest, RowsForAFolderADiskAStickAndAFrame)
{
    std::filesystem::create_directory(tree_ / "Trips");
    Ref<FileSystemItemMO> folder = catalogueItemAt(*database_, tree_ / "Trips", false);
    Ref<FileSystemVolumeMO> disk = volumes_->mount("DISK", TestVolumes::Kind::Disk);
    // A mount that fails means tmpfs mounting is not allowed, and the test is skipped rather than
    // failed.
    if (!disk)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here" << (privateMedia ? "" : " (no private mount namespace)");
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    Ref<FileSystemVolumeMO> frame = volumes_->mount("FRAME", TestVolumes::Kind::Stick, frameIdentity("FRAME", 1024, 600));
    ASSERT_TRUE(stick && frame);
    ASSERT_TRUE(frame->isDPFDevice());
    const std::string general = ZovDeviceInfo::generalUSBFileStorageCategory();
    // Setting the category explicitly fixes the stick's expected Device Type row to the general
    // USB storage text.
    stick->setDeviceCategory(general);

    struct Case {
        const char* what;
        Ref<FileSystemItemMO> item;
        std::vector<std::string> rows;
    } cases[] = {
        {"folder", folder, {"Type: Folder", "Name: Trips"}},
        {"disk", disk, {"Type: HD", "Name: DISK"}},
        {"stick", stick, {"Type: USB", "Name: STICK", "Device Type: [" + general + "]"}},
        {"frame", frame,
         {"Type: USB", "Name: FRAME", "Device Type: [Picture Frame]", "Size in inches: [" + sizes_[0] + " inches]",
          "Resolution: [" + resolutionText(sizes_[0]) + "]"}},
    };
    // Each case replaces the whole selection, so the rows compared are those of that single item.
    for (const Case& c : cases) {
        panel_->setSelectedFolders({c.item});
        EXPECT_EQ(rows(*panel_), c.rows) << c.what;
    }
    // Several items leave the rows as they are; none clears them.
    panel_->setSelectedFolders({folder, disk});
    // After a two-item selection the rows are still the five left by the frame case.
    EXPECT_EQ(rows(*panel_).size(), 5u);
    panel_->setSelectedFolders({});
    EXPECT_TRUE(rows(*panel_).empty());
}

TEST_F(MediaItemPropertiesTest, ShowingAFrameWritesNothingAndTheUsersSizeIsStoredWithItsFirstResolution)
{
    Ref<FileSystemVolumeMO> frame = volumes_->mount("FRAME", TestVolumes::Kind::Stick, frameIdentity("FRAME", 1024, 600));
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string identity = XMLDocumentID::filePath(frame->fullPath(), std::nullopt);
    const std::string fileBefore = contents(identity);
    const std::string optionsBefore = storedOptions(*frame);
    ASSERT_FALSE(fileBefore.empty());
    // An identity file without a size: no size of the list.
    const std::string sizeBefore = frame->pictureFrameSize();
    // The identity file has no size from the list, so the panel falls back to index 0. This is why
    // index 0 on show must not be written back.
    ASSERT_TRUE(std::find(sizes_.begin(), sizes_.end(), sizeBefore) == sizes_.end()) << sizeBefore;

    panel_->setSelectedFolders({frame});
    ASSERT_TRUE(panel_->sizesButton() && panel_->resolutionsButton());
    EXPECT_EQ(panel_->sizesButton()->currentIndex(), 0);
    EXPECT_EQ(contents(identity), fileBefore);
    EXPECT_EQ(storedOptions(*frame), optionsBefore);
    EXPECT_EQ(frame->pictureFrameSize(), sizeBefore);

    // The user picks the second size: it is stored with its first resolution, in the
    // catalogue and in the identity file.
    pick(panel_->sizesButton(), 1);
    EXPECT_EQ(frame->pictureFrameSize(), sizes_[1]);
    const ItemSize first = list_->getResolutionsForSize(sizes_[1]).front();
    EXPECT_EQ(frame->pictureFrameResolution(), first);
    EXPECT_EQ(panel_->resolutionsButton()->currentText().toStdString(), resolutionText(sizes_[1]));
    std::unique_ptr<XMLDocumentID> written = XMLDocumentID::createWithXMLFile(frame->fullPath());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getFrameSize(), sizes_[1]);
    EXPECT_EQ(written->getResolution().width, first.width);
    EXPECT_EQ(written->getResolution().height, first.height);

    // Shown again, the stored size and resolution are selected.
    panel_->setSelectedFolders({});
    panel_->setSelectedFolders({frame});
    EXPECT_EQ(panel_->sizesButton()->currentText().toStdString(), sizes_[1] + " inches");
    EXPECT_EQ(panel_->resolutionsButton()->currentText().toStdString(), resolutionText(sizes_[1]));

    // Leaving the picture frames: the identity file goes and so do the frame rows.
    pick(panel_->deviceTypeButton(), 0);
    EXPECT_FALSE(frame->isDPFDevice());
    EXPECT_FALSE(std::filesystem::exists(identity));
    EXPECT_EQ(rows(*panel_).size(), 3u);
}

TEST_F(MediaItemPropertiesTest, DISABLED_GrabAFramesPanel)
{
    // The DISABLED_ prefix keeps this test out of normal runs. The test below starts it by name
    // under Xvfb, passing the output path in VISTEL_SCREENSHOT.
    Ref<FileSystemVolumeMO> frame = volumes_->mount("Kitchen", TestVolumes::Kind::Stick, frameIdentity("Kitchen", 1280, 800));
    ASSERT_TRUE(frame);
    QWidget window;
    window.setWindowTitle("Properties");
    window.resize(340, 170);
    panel_->setParent(&window);
    panel_->setGeometry(0, 0, 340, 170);
    panel_->setSelectedFolders({frame});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(qgetenv("VISTEL_SCREENSHOT"))));
    // The window is a local that is destroyed after this line and, as parent, deletes the panel.
    // Releasing it keeps TearDown's reset from deleting it a second time.
    panel_.release(); // the window owns it now
}

TEST_F(MediaItemPropertiesTest, AFramesPanelUnderXvfb)
{
    // Without xvfb-run the grab cannot run, so the test is skipped.
    if (::access("/usr/bin/xvfb-run", X_OK) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    const std::string shot = tree_ / "panel.png";
    ::setenv("VISTEL_SCREENSHOT", shot.c_str(), 1);
    const XvfbTestRun run = runTestUnderXvfb("MediaItemPropertiesTest.DISABLED_GrabAFramesPanel", tree_ / "xvfb.log");
    ASSERT_TRUE(run.exitedZero) << run.output;
    const QImage image(QString::fromStdString(shot));
    // 340 by 170 is the size the grab test gives its window, so any other size means the grab did
    // not capture that window.
    ASSERT_EQ(image.size(), QSize(340, 170));
    // Setting VISTEL_KEEP_SCREENSHOT copies the image out of the temporary tree before it is
    // removed.
    if (const char* keep = std::getenv("VISTEL_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace vistel::test
