// A list that is empty for a reason says why, in the grid and in the status bar: a folder this
// user may not open (run as an unprivileged user), and files named as pictures that no codec
// could read. Over the real catalogue and its updater threads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include <QBuffer>
#include <QImage>

#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/ItemsLeftOut.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/BrowseMode/WindowStatusBarPanel.h"
#include "CatalogueTestSupport.h"
#include "FileSystemFixtures.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

class ItemsLeftOutTest : public CatalogueTreeTest {
protected:
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        folder_->setValid(true); // as its parent's listing leaves it: a folder one may select
        Preferences::sharedPreferences();
        selection_ = BrowsingSelection::create();
        control_ = std::make_unique<ThumbnailsViewControl>();
        control_->setBrowsingSelection(selection_.get());
        control_->resize(800, 600);
        control_->show();
        bar_.reset(WindowStatusBarPanel::statusBar());
        bar_->setDataSourceDelegate(selection_.get());
    }
    void TearDown() override
    {
        bar_->setDataSourceDelegate(nullptr);
        bar_.reset();
        control_->setBrowsingSelection(nullptr);
        control_.reset();
        selection_ = nullptr;
        CatalogueTreeTest::TearDown();
    }

    // The text the grid shows instead of items ("" when it draws items, or nothing).
    std::string gridText()
    {
        ThumbnailsView* grid = control_->thumbnailsView();
        grid->repaint();
        return grid->lastPaint().emptyText;
    }
    // Waits until the grid and the status bar both tell `text` (the bar after its counts).
    bool tell(const std::string& text)
    {
        return spinUntil(
            [&] {
                const std::string bar = bar_->text();
                return gridText() == text && bar.size() > text.size() && bar.ends_with(" \u2014 " + text);
            },
            20000);
    }
    void writeFile(const std::string& name, const std::string& bytes) { std::ofstream(path(name), std::ios::binary) << bytes; }
    // Waits until the file was read once, asking for it unless the shown folder already did.
    static bool readOnce(FileSystemItemMO& file)
    {
        file.enqueueRefresh();
        return spinUntil([&] { return !file.needsRefresh() && !file.hasPendingRefreshStatusRequests(); }, 20000);
    }

    Ref<BrowsingSelection> selection_;
    std::unique_ptr<ThumbnailsViewControl> control_;
    std::unique_ptr<WindowStatusBarPanel> bar_;
};

std::string jpegBytes()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.toStdString();
}

TEST_F(ItemsLeftOutTest, FilesNamedAsPicturesThatNoCodecReadsAreCounted)
{
    // Three "pictures" that are not, and a text file that never claimed to be one.
    for (const char* name : {"a.jpg", "b.JPG", "c.png"})
        writeFile(name, "no picture here");
    writeFile("notes.txt", "a note");
    selection_->setSelectedFolders({folder_});
    ASSERT_TRUE(spinUntil([&] { return folder_->refreshStatus() == 0; }, 20000));
    for (const char* name : {"a.jpg", "b.JPG", "c.png"}) {
        Ref<FileSystemItemMO> file = folder_->childWithName(name);
        ASSERT_TRUE(file) << name;
        ASSERT_TRUE(readOnce(*file)) << name;
        EXPECT_FALSE(file->isDecodable()) << name;
    }
    EXPECT_TRUE(tell("3 files could not be read as pictures.")) << gridText() << " / " << bar_->text();
    EXPECT_EQ(selection_->foldersObjectsCount(), 0u);

    // With a picture beside them the grid shows it; the bar still counts the others.
    writeFile("d.jpg", jpegBytes());
    refresh(*folder_);
    Ref<FileSystemItemMO> picture = folder_->childWithName("d.jpg");
    ASSERT_TRUE(picture);
    ASSERT_TRUE(readOnce(*picture));
    ASSERT_TRUE(spinUntil([&] { return selection_->foldersObjectsCount() == 1; }, 20000));
    EXPECT_EQ(gridText(), "");
    EXPECT_TRUE(bar_->text().ends_with(" \u2014 3 files could not be read as pictures.")) << bar_->text();

    // Shown as files, nothing is left out.
    ItemsViewPreferences::shared().setShowUndecodableFiles(true);
    EXPECT_EQ(ItemsLeftOut::ofFolders({folder_}, ItemsViewPreferences::getItemsMask()).undecodableFiles(), 0u);
    ASSERT_TRUE(spinUntil([&] { return selection_->foldersObjectsCount() == 5; }, 20000));
    EXPECT_EQ(bar_->text().find("\u2014"), std::string::npos) << bar_->text();
    ItemsViewPreferences::shared().setShowUndecodableFiles(false);
}

TEST_F(ItemsLeftOutTest, AnEmptyFolderThatCanBeReadSaysNothingOfItsOwn)
{
    selection_->setSelectedFolders({folder_});
    ASSERT_TRUE(spinUntil([&] { return folder_->refreshStatus() == 0; }, 20000));
    spinEvents(600); // a tick of the selection
    EXPECT_EQ(gridText(), ""); // no handler validates a drop here: nothing is drawn
    EXPECT_EQ(bar_->text().find("\u2014"), std::string::npos) << bar_->text();
}

constexpr const char* ClosedFolderVariable = "VISTEL_TEST_CLOSED_FOLDER";

TEST_F(ItemsLeftOutTest, AFolderTheUserMayNotOpenSaysSo)
{
    std::string why;
    if (!canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    std::string log;
    EXPECT_TRUE(runAsNobody("ItemsLeftOutTest.DISABLED_AFolderTheUserMayNotOpenAsUser", ClosedFolderVariable, "1",
                            *tree_ / "output.txt", log))
        << log;
}

// Runs only in the child that AFolderTheUserMayNotOpenSaysSo starts (hence disabled).
TEST_F(ItemsLeftOutTest, DISABLED_AFolderTheUserMayNotOpenAsUser)
{
    if (!std::getenv(ClosedFolderVariable))
        GTEST_SKIP() << "started by AFolderTheUserMayNotOpenSaysSo only";
    ASSERT_NE(::geteuid(), 0u);
    ASSERT_EQ(::mkdir(path("Private").c_str(), 0755), 0);
    writeFile("Private/a.jpg", jpegBytes());
    refresh(*folder_);
    Ref<FileSystemItemMO> closed = folder_->childWithName("Private");
    ASSERT_TRUE(closed);
    ASSERT_EQ(::chmod(path("Private").c_str(), 0), 0);
    selection_->setSelectedFolders({closed});
    EXPECT_TRUE(tell("The folder \"Private\" cannot be read: you do not have permission to open it."))
        << gridText() << " / " << bar_->text();

    // Opened again, it lists as any folder does.
    ::chmod(path("Private").c_str(), 0755);
    refresh(*closed);
    ASSERT_TRUE(spinUntil([&] { return selection_->foldersObjectsCount() == 1; }, 20000));
    EXPECT_EQ(bar_->text().find("\u2014"), std::string::npos) << bar_->text();
}

} // namespace
} // namespace vistel::test
