// Sending pictures to a picture frame, end to end: tmpfs frames below a private /media in this
// process's own mount namespace, described as USB sticks through the volume manager's device
// seam, and one exFAT stick (an image on a loop device under FUSE). The handler's Send to Frame
// and paste go through the installed file operations to the real conversion engine; what lands
// on the frame is read back with Qt's own JPEG reader and the exiv2 tool.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../../Operations/ConversionTestSupport.h"
#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowserPanel.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/BrowseMode/TrackableOutlineView.h"
#include "Application/BrowseMode/WindowStatusBarPanel.h"
#include "Application/FileOperationLauncher.h"
#include "Application/MainMenu.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "ExifFixtures.h"
#include "MediaTestSupport.h"
#include "QuadrantPicture.h"
#include "TestVolumes.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Operations/FileOperation.h"
#include "Operations/ImageConvertor.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/NotificationCenter.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

// Before main(), while the process has one thread: private preference folders, and a /media
// only this process sees.
const bool privateFolders = usePrivateShellFolders();
const bool privateMedia = usePrivateMediaFolder();

using Items = BasicUIHandler::Items;

const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below a folder with its bytes, by path relative to it.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder)] = contents(entry.path());
    return files;
}

// The names in a folder, hidden ones included.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

std::vector<std::uint8_t> jpegBytes(const QImage& image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return {bytes.begin(), bytes.end()};
}

// A JPEG showing `upright` under EXIF orientation 1, 3, 6 or 8 (the stored pixels turned the
// other way), with a JPEG thumbnail in the EXIF block.
std::vector<std::uint8_t> orientedJpeg(const QImage& upright, int orientation)
{
    const int turn = orientation == 3 ? 180 : orientation == 6 ? -90 : orientation == 8 ? 90 : 0;
    const QImage stored = upright.transformed(QTransform().rotate(turn));
    const std::vector<std::uint8_t> thumbnail = jpegBytes(stored.scaled(160, 160, Qt::KeepAspectRatio), 70);
    const std::vector<std::uint8_t> exif = tiffBytes(
        true,
        {{{0x0112, 3, {std::uint32_t(orientation)}}},
         {{0x0103, 3, {6}}, {0x0201, 4, {}, {}, {0}}, {0x0202, 4, {std::uint32_t(thumbnail.size())}}}},
        {thumbnail});
    return withApp1(jpegBytes(stored), kExifHeader, exif);
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The EXIF tags exiv2 lists for a file, "Exif.Image.Orientation" -> "1".
std::map<std::string, std::string> exifTags(const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::istringstream lines(commandOutput("exiv2 -q -Pkv " + shellQuoted(path) + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::size_t value = line.find_first_not_of(' ', space);
        tags[line.substr(0, space)] = value == std::string::npos ? "" : line.substr(value);
    }
    return tags;
}

// What a picture on the frame is: its stored size, its quadrants' colours as stored (no
// orientation applied), its EXIF orientation and whether it holds a thumbnail.
struct Landed {
    QSize size;
    bool upright = false;
    std::string orientation;
    bool thumbnail = false;
    bool isJpeg = false;
};

bool near(QColor a, QColor b) { return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 90; }

Landed landed(const std::string& path)
{
    Landed out;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    out.isJpeg = reader.format() == "jpeg";
    const QImage image = reader.read();
    out.size = image.size();
    if (!image.isNull()) {
        const int w = image.width(), h = image.height();
        out.upright = near(image.pixelColor(w / 4, h / 4), Qt::red) && near(image.pixelColor(3 * w / 4, h / 4), Qt::green)
                      && near(image.pixelColor(w / 4, 3 * h / 4), Qt::blue)
                      && near(image.pixelColor(3 * w / 4, 3 * h / 4), Qt::yellow);
    }
    const auto tags = exifTags(path);
    out.orientation = tags.count("Exif.Image.Orientation") ? tags.at("Exif.Image.Orientation") : "";
    out.thumbnail = std::any_of(tags.begin(), tags.end(), [](const auto& tag) { return tag.first.starts_with("Exif.Thumbnail."); });
    return out;
}


// Answers the frame question with "Add" and the name question with "Rename", both with the
// check box ticked; records every message and informative text.
class FrameAnswers {
public:
    FrameAnswers()
    {
        previous_ = Alert::setResponder([this](const AlertRecord& record) {
            messages.push_back(record.messageText);
            informativeTexts.push_back(record.informativeText);
            if (record.messageText.find("already exists") != std::string::npos)
                return AlertResponse::pressTitled(nameAnswer, 1);
            return AlertResponse::pressTitled(frameAnswer, 1);
        });
    }
    ~FrameAnswers() { Alert::setResponder(previous_); }
    std::vector<std::string> messages;
    std::vector<std::string> informativeTexts;
    std::string frameAnswer = "Add";
    std::string nameAnswer = "Rename";

private:
    Alert::Responder previous_;
};

const char* const kOptimized = "Images will be optimized and added to the picture frame.";

class FrameSendTest : public CatalogueTest {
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
    }
    void TearDown() override
    {
        handler_ = nullptr;
        volumes_.reset();
        database_->stopJobs();
        CatalogueTest::TearDown();
    }

    // A tmpfs frame at 1280 x 800.
    Ref<FileSystemVolumeMO> mountFrame(const std::string& name)
    {
        return volumes_->mount(name, TestVolumes::Kind::Stick, frameIdentity(name, 1280, 800));
    }
    // An exFAT frame stick: a file system image on a loop device, mounted by the FUSE driver.
    Ref<FileSystemVolumeMO> mountExfatFrame(const std::string& name)
    {
        const std::string image = volumes_->stagingFolder() + "/exfat.img";
        const std::string staging = volumes_->stagingFolder() + "/" + name;
        std::filesystem::create_directories(staging);
        const std::string made = commandOutput("truncate -s 64M " + shellQuoted(image) + " && mkfs.exfat -L " + name
                                               + " " + shellQuoted(image) + " >/dev/null 2>&1 && losetup -f --show "
                                               + shellQuoted(image) + " 2>/dev/null");
        if (made.rfind("/dev/loop", 0) != 0)
            return {};
        const std::string loop = made.substr(0, made.find('\n'));
        const bool mounted =
            std::system(("mount.exfat-fuse " + loop + " " + shellQuoted(staging) + " >/dev/null 2>&1").c_str()) == 0;
        // Detached at once: the loop device goes by itself when the driver lets it go.
        std::system(("losetup -d " + loop + " 2>/dev/null").c_str());
        if (!mounted)
            return {};
        frameIdentity(name, 1280, 800)(staging);
        return volumes_->attach(staging, name, TestVolumes::Kind::Stick);
    }

    Ref<FileSystemItemMO> item(const std::string& path) { return catalogueItemAt(*database_, path, true); }
    Items items(const std::vector<std::string>& paths)
    {
        Items out;
        for (const std::string& path : paths)
            out.push_back(Ref<Object>(item(path)));
        return out;
    }

    // The six pictures of a send: orientations 1, 3, 6, 8 of a 1600 x 1200 picture, a
    // 3000 x 4000 portrait, an 800 x 600 PNG with a transparent border, and a 640 x 480 JPEG
    // whose name no FAT file system takes.
    std::vector<std::string> makePictures()
    {
        std::vector<std::string> paths;
        for (int orientation : {1, 3, 6, 8}) {
            paths.push_back(pictures_ / ("o" + std::to_string(orientation) + ".jpg"));
            writeBytes(paths.back(), orientedJpeg(quadrantPicture(1600, 1200), orientation));
        }
        paths.push_back(pictures_ / "portrait.jpg");
        writeBytes(paths.back(), orientedJpeg(quadrantPicture(3000, 4000), 1));
        QImage alpha = quadrantPicture(800, 600, QImage::Format_ARGB32);
        {
            QPainter painter(&alpha);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            const QRect frameEdge[] = {{0, 0, 800, 8}, {0, 592, 800, 8}, {0, 0, 8, 600}, {792, 0, 8, 600}};
            for (const QRect& edge : frameEdge)
                painter.fillRect(edge, Qt::transparent);
        }
        paths.push_back(pictures_ / "alpha.png");
        alpha.save(QString::fromStdString(paths.back()));
        paths.push_back(pictures_ / "a:b?.jpg");
        writeBytes(paths.back(), jpegBytes(quadrantPicture(640, 480)));
        return paths;
    }

    // The pictures a send of makePictures() leaves on a frame, by name.
    static std::map<std::string, QSize> expectedPictures()
    {
        return {{"o1.jpg", {1066, 800}},     {"o3.jpg", {1066, 800}},   {"o6.jpg", {1066, 800}}, {"o8.jpg", {1066, 800}},
                {"portrait.jpg", {600, 800}}, {"alpha.jpg", {800, 600}}, {"a_b_.jpg", {640, 480}}};
    }

    // The pictures in a frame's root (its identity file left out), checked one by one.
    void expectSentPictures(const std::string& root, const std::set<std::string>& names)
    {
        const std::map<std::string, QSize> expected = expectedPictures();
        for (const std::string& name : names) {
            if (name.ends_with(".xml"))
                continue;
            const auto wanted = expected.find(name);
            ASSERT_NE(wanted, expected.end()) << name;
            const Landed picture = landed(root + "/" + name);
            EXPECT_TRUE(picture.isJpeg) << name;
            EXPECT_EQ(picture.size, wanted->second) << name;
            EXPECT_TRUE(picture.upright) << name;
            EXPECT_TRUE(picture.orientation.empty() || picture.orientation == "1") << name << ": " << picture.orientation;
            EXPECT_FALSE(picture.thumbnail) << name;
        }
    }
    static std::set<std::string> pictureNames(const std::string& root)
    {
        std::set<std::string> names = namesIn(root);
        std::erase_if(names, [](const std::string& name) { return name.ends_with(".xml"); });
        return names;
    }

    TemporaryFolder pictures_ {"vistel-frame-pictures"};
    std::unique_ptr<TestVolumes> volumes_;
    Ref<BrowsingUAHandler> handler_;
};

TEST_F(FrameSendTest, SendToFrameConvertsEveryPictureUprightWithinTheFrameAndLeavesTheOriginals)
{
    const std::vector<std::string> paths = makePictures();
    const auto originals = snapshot(pictures_.path());
    // The fixture holds what the send must take away.
    ASSERT_EQ(exifTags(pictures_ / "o6.jpg")["Exif.Image.Orientation"], "6");
    ASSERT_TRUE(landed(pictures_ / "o6.jpg").thumbnail);

    Ref<FileSystemVolumeMO> frame = mountFrame("FRAME");
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    const std::string root = frame->fullPath();
    ASSERT_TRUE(frame->isDPFDevice());
    ASSERT_EQ(frame->pictureFrameResolution(), (ItemSize {1280, 800}));
    const std::set<std::string> before = namesIn(root);

    // The context menu names the one frame and sends to it.
    GroupRecords records;
    FrameAnswers answers;
    std::unique_ptr<QMenu> menu(handler_->menuForItems(items(paths), nullptr));
    ASSERT_TRUE(menu);
    QAction* send = menu->actions().front();
    EXPECT_EQ(send->text().toStdString(), "Send to Frame «FRAME»");
    ASSERT_TRUE(send->isEnabled());
    send->trigger();
    ASSERT_TRUE(records.settle());
    ASSERT_FALSE(records.finals().empty());
    for (const Value& record : records.finals())
        EXPECT_EQ(fileOperationStage(record), 3u) << record.description();
    EXPECT_EQ(answers.messages, (std::vector<std::string> {kOptimized}));
    // The question sends the user to the menu that holds Configure Frame.
    std::string frameMenu;
    for (const MainMenu::Entry& entry : MainMenu::table(MainMenu::WindowKind::Main))
        if (entry.action == "editPictureFrame:")
            frameMenu = entry.menu;
    ASSERT_FALSE(frameMenu.empty());
    EXPECT_EQ(answers.informativeTexts,
              (std::vector<std::string> {"Choose \"Configure Frame\" from the " + frameMenu + " menu to change the resolution."}));
    // The box was ticked: the question is not asked again.
    EXPECT_FALSE(Preferences::sharedPreferences().boolForKey(prefs::ShowConvertImagesAlert));

    std::set<std::string> names = pictureNames(root);
    EXPECT_EQ(names, (std::set<std::string> {"o1.jpg", "o3.jpg", "o6.jpg", "o8.jpg", "portrait.jpg", "alpha.jpg", "a_b_.jpg"}));
    expectSentPictures(root, names);
    EXPECT_EQ(namesIn(root).size(), before.size() + names.size()) << "nothing else, no temporary file";
    EXPECT_EQ(snapshot(pictures_.path()), originals);

    // A second send asks once about the names taken and, renaming, replaces nothing.
    const auto firstSend = snapshot(root);
    answers.messages.clear();
    records.clear();
    EXPECT_TRUE(handler_->processItems(items(paths), nullptr, "sendToFrame:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_NE(answers.messages[0].find("already exists"), std::string::npos) << answers.messages[0];
    const auto secondSend = snapshot(root);
    for (const auto& [name, bytes] : firstSend)
        EXPECT_EQ(secondSend.at(name), bytes) << name;
    EXPECT_EQ(secondSend.size(), 2 * firstSend.size() - 1) << "the identity file is not sent twice";
    EXPECT_TRUE(secondSend.count("o6 copy.jpg"));
    EXPECT_EQ(snapshot(pictures_.path()), originals);
}

TEST_F(FrameSendTest, PastesConvertDropsOfFoldersAreRefusedAndTwoFramesHaveNoDefault)
{
    const std::vector<std::string> paths = makePictures();
    Ref<FileSystemVolumeMO> frame = mountFrame("FRAME");
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string root = frame->fullPath();

    // With one frame: Send to Frame is on for pictures; the dialog form does nothing and stays off.
    const Items first = items({paths[0]});
    EXPECT_TRUE(handler_->validateUserAction("sendToFrame:", nullptr, &first, nullptr, nullptr));
    EXPECT_FALSE(handler_->validateUserAction("sendToFrameDialog:", nullptr, &first, nullptr, nullptr));

    // A drop of files is taken, a drop holding a folder is not.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(paths[2]))});
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(pictures_.path())), QUrl::fromLocalFile(QString::fromStdString(paths[0]))});
    ValidatedUserInterfaceItemProxy proxy("paste:", 0);
    EXPECT_TRUE(handler_->validateUserAction("paste:", frame.get(), nullptr, &files, &proxy));
    EXPECT_FALSE(handler_->validateUserAction("paste:", frame.get(), nullptr, &folder, &proxy));

    // A paste (here the drop's) converts, asking first.
    GroupRecords records;
    FrameAnswers answers;
    EXPECT_TRUE(handler_->processItems({}, frame.get(), "paste:", &files, nullptr));
    ASSERT_TRUE(records.settle());
    EXPECT_EQ(answers.messages, (std::vector<std::string> {kOptimized}));
    EXPECT_EQ(pictureNames(root), (std::set<std::string> {"o6.jpg"}));
    expectSentPictures(root, pictureNames(root));

    // The box was ticked: no question now. Asked again and cancelled, nothing is added.
    EXPECT_FALSE(Preferences::sharedPreferences().boolForKey(prefs::ShowConvertImagesAlert));
    Preferences::sharedPreferences().setValue(Value(true), prefs::ShowConvertImagesAlert);
    answers.frameAnswer = "Cancel";
    answers.messages.clear();
    std::filesystem::remove(root + "/o6.jpg");
    EXPECT_TRUE(handler_->processItems({}, frame.get(), "paste:", &files, nullptr));
    ASSERT_TRUE(records.settle());
    EXPECT_EQ(answers.messages, (std::vector<std::string> {kOptimized}));
    EXPECT_TRUE(pictureNames(root).empty());

    // With a second frame attached there is no default one.
    Ref<FileSystemVolumeMO> other = mountFrame("OTHER");
    ASSERT_TRUE(other);
    std::unique_ptr<QMenu> menu(handler_->menuForItems(items({paths[0]}), nullptr));
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Send to Frame");
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    EXPECT_FALSE(handler_->validateUserAction("sendToFrame:", nullptr, &first, nullptr, nullptr));
}

// With one frame attached, "sendToFrame:" answered from a selection's facts reads each picture
// (its path, the file system) once, then none until one changes; its answers are those of the
// items walked.
TEST_F(FrameSendTest, SendToFrameFromASelectionReadsEachPictureOnceThenOnlyAChangedOne)
{
    Ref<FileSystemVolumeMO> frame = mountFrame("FRAME");
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    CountingItems counting;
    const std::vector<std::uint8_t> picture = jpegBytes(quadrantPicture(64, 48));
    ItemList selected;
    Items walked;
    for (int i = 0; i < 300; ++i) {
        const std::string path = pictures_ / ("p" + std::to_string(i) + ".jpg");
        writeBytes(path, picture);
        selected.push_back(item(path));
        selected.back()->setDecodable(true);
        walked.push_back(Ref<Object>(selected.back()));
    }
    SelectedItemsFacts facts;
    facts.assign(selected);
    auto fromFacts = [&] { return handler_->validateUserActionForSelection("sendToFrame:", facts, nullptr).value(); };
    auto fromItems = [&] { return handler_->validateUserAction("sendToFrame:", nullptr, &walked, nullptr, nullptr); };

    CountingItems::takeVisited(selected);
    EXPECT_TRUE(fromFacts());
    EXPECT_EQ(CountingItems::takeVisited(selected), selected.size());
    EXPECT_TRUE(fromFacts());
    EXPECT_EQ(CountingItems::takeVisited(selected), 0u);
    EXPECT_TRUE(fromItems());

    // A picture goes from the disk; told of it, the facts read it alone.
    CountingItems::takeVisited(selected);
    std::filesystem::remove(pictures_ / "p7.jpg");
    facts.itemChanged(selected[7].get());
    EXPECT_EQ(fromFacts(), fromItems());
    EXPECT_FALSE(fromFacts());
    CountingItems::takeVisited(selected);
    writeBytes(pictures_ / "p7.jpg", picture);
    facts.itemChanged(selected[7].get());
    EXPECT_EQ(CountingItems::takeVisited(selected), 1u);
    EXPECT_TRUE(fromFacts());
    EXPECT_EQ(fromFacts(), fromItems());

    // A second frame: no default frame, nothing read; back to one, nothing read again.
    Ref<FileSystemVolumeMO> other = mountFrame("OTHER");
    ASSERT_TRUE(other);
    CountingItems::takeVisited(selected);
    EXPECT_FALSE(fromFacts());
    EXPECT_EQ(fromFacts(), fromItems());
    ASSERT_TRUE(volumes_->unmount("OTHER"));
    ASSERT_TRUE(BrowsingUAHandler::getDefaultPictureFrame());
    CountingItems::takeVisited(selected);
    EXPECT_TRUE(fromFacts());
    EXPECT_EQ(CountingItems::takeVisited(selected), 0u);
}

TEST_F(FrameSendTest, StoppingASendMidwayLeavesOnlyWholePictures)
{
    Ref<FileSystemVolumeMO> frame = mountFrame("FRAME");
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string root = frame->fullPath();
    std::vector<std::string> paths;
    const std::vector<std::uint8_t> big = orientedJpeg(quadrantPicture(3000, 2000), 6);
    for (int i = 0; i < 24; ++i) {
        paths.push_back(pictures_ / ("p" + std::to_string(i) + ".jpg"));
        writeBytes(paths.back(), big);
    }
    Preferences::sharedPreferences().setValue(Value(false), prefs::ShowConvertImagesAlert);
    GroupRecords records;
    // Stop, as the progress strip's button does, once the second picture is on the frame.
    int stops = 0;
    NotificationCenter::defaultCenter().addObserver(
        this,
        [&](const Notification& n) {
            if (fileOperationStage(n.userInfo) != 2 || pictureNames(root).size() < 2 || stops > 0)
                return;
            ++stops;
            Ref<Object> group = n.object;
            QMetaObject::invokeMethod(
                qApp, [group] { NotificationCenter::defaultCenter().postNotificationName(kFSOperationCancelNotification, group); },
                Qt::QueuedConnection);
        },
        kFSOperationStatusNotification);
    EXPECT_TRUE(handler_->processItems(items(paths), nullptr, "sendToFrame:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(stops, 1);
    const std::set<std::string> names = pictureNames(root);
    EXPECT_GE(names.size(), 2u);
    EXPECT_LT(names.size(), paths.size());
    for (const std::string& name : names) {
        EXPECT_FALSE(name.starts_with(".")) << "a temporary file stayed: " << name;
        const Landed picture = landed(root + "/" + name);
        EXPECT_EQ(picture.size, QSize(1200, 800)) << name;
        EXPECT_TRUE(picture.upright) << name;
    }
}

// The frame pulled (detached lazily, its mount-point folder left bare on the disk) after the send
// began, before any picture was written: the send stops with an alert naming the frame, and
// nothing, not even the folder the pictures went to, is made in the bare folder.
TEST_F(FrameSendTest, AFramePulledDuringASendGetsNothingMore)
{
    const std::vector<std::string> paths = makePictures();
    Ref<FileSystemVolumeMO> frame = mountFrame("FRAME");
    if (!frame)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string root = frame->fullPath();
    ASSERT_EQ(::mkdir((root + "/Album").c_str(), 0755), 0);
    const Ref<FileSystemItemMO> album = database_->createChildOf(frame.get(), "Album", MediaDatabase::EntityFolder);
    ASSERT_TRUE(album);
    album->setValid(true);
    album->setWritable(true);
    Preferences::sharedPreferences().setValue(Value(false), prefs::ShowConvertImagesAlert);
    // Pulled once the batch has recorded where it writes, before its jobs start.
    bool pulled = false;
    ImageConvertorRegistryHooks previous;
    previous = setImageConvertorRegistryHooks(
        {[&](ImageConvertorJobGroup& group) {
             if (!pulled && dynamicRefCast<ImageConvertorJob>(group.jobAtIndex(0)))
                 pulled = volumes_->detach("FRAME");
             if (previous.registerHandler)
                 previous.registerHandler(group);
         },
         [&](ImageConvertorJobGroup& group) {
             if (previous.unregisterHandler)
                 previous.unregisterHandler(group);
         }});
    GroupRecords records;
    std::vector<std::string> messages;
    const Alert::Responder previousResponder = Alert::setResponder([&](const AlertRecord& alert) {
        messages.push_back(alert.messageText);
        return AlertResponse::pressButton(0);
    });
    QMimeData files;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    files.setUrls(urls);
    EXPECT_TRUE(handler_->processItems({}, album.get(), "paste:", &files, nullptr));
    const bool settled = records.settle();
    setImageConvertorRegistryHooks(previous);
    Alert::setResponder(previousResponder);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(pulled);
    ASSERT_FALSE(records.finals().empty());
    EXPECT_EQ(fileOperationStage(records.finals().back()), 4u);
    EXPECT_EQ(fileOperationError(records.finals().back()), -35);
    EXPECT_EQ(messages, (std::vector<std::string> {"Destination volume \"FRAME\" no longer available."}));
    EXPECT_TRUE(namesIn(root).empty());
}

TEST_F(FrameSendTest, TheSameSendOntoAnExfatStickGivesTheSameNamesAndPictures)
{
    if (::access("/usr/sbin/mkfs.exfat", X_OK) != 0 || ::access("/usr/sbin/mount.exfat-fuse", X_OK) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "exfatprogs and exfat-fuse are not installed";
    const std::vector<std::string> paths = makePictures();
    const auto originals = snapshot(pictures_.path());
    Ref<FileSystemVolumeMO> stick = mountExfatFrame("EXSTICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "an exFAT image cannot be mounted here (loop device, FUSE)";
    const std::string root = stick->fullPath();
    ASSERT_TRUE(stick->isDPFDevice());
    Preferences::sharedPreferences().setValue(Value(false), prefs::ShowConvertImagesAlert);
    GroupRecords records;
    EXPECT_TRUE(handler_->processItems(items(paths), nullptr, "sendToFrame:", nullptr, nullptr));
    ASSERT_TRUE(records.settle());
    ASSERT_FALSE(records.finals().empty());
    for (const Value& record : records.finals())
        EXPECT_EQ(fileOperationStage(record), 3u) << record.description();
    const std::set<std::string> names = pictureNames(root);
    EXPECT_EQ(names, (std::set<std::string> {"o1.jpg", "o3.jpg", "o6.jpg", "o8.jpg", "portrait.jpg", "alpha.jpg", "a_b_.jpg"}));
    expectSentPictures(root, names);
    EXPECT_EQ(snapshot(pictures_.path()), originals);
    // Taken off before the test ends (the FUSE driver goes with its mount).
    ASSERT_TRUE(volumes_->unmount("EXSTICK"));
}

// Under Xvfb: the browse window showing the frame after a send, its status line telling the
// room left; the screen is saved at $VISTEL_SCREENSHOT and the line printed.
TEST_F(FrameSendTest, DISABLED_TheWindowShowsTheRoomLeftOnTheFrame)
{
    Ref<FileSystemVolumeMO> frame = mountFrame("Kitchen");
    ASSERT_TRUE(frame);
    const std::string root = frame->fullPath();
    Preferences::sharedPreferences().setValue(Value(false), prefs::ShowConvertImagesAlert);
    GroupRecords records;
    handler_->processItems(items(makePictures()), nullptr, "sendToFrame:", nullptr, nullptr);
    ASSERT_TRUE(records.settle());

    std::unique_ptr<MainWindow> window;
    BrowsingModeController* mode = openBrowseWindow(window);
    ASSERT_TRUE(mode && mode->browserPanel());
    // The frame's row under PICTURE FRAMES, selected as the user clicks it. The window's own
    // first choice, the start folder, can come before or after (or never, when the frame showed
    // in an empty sidebar and was selected meanwhile), and the sidebar's reload of the frame's
    // rows can move the selection: the frame is clicked again until its status line holds
    // through the thumbnails' time. The catalogue lists the frame's pictures meanwhile; free
    // space is read as the text is made.
    TrackableOutlineView* tree = mode->browserPanel()->treeView();
    auto* bar = dynamic_cast<WindowStatusBarPanel*>(mode->statusPanel());
    ASSERT_TRUE(bar);
    const auto frameShown = [&] {
        const auto selected = mode->browsingSelection()->selectedFolders();
        if ((selected.size() != 1 || selected.front() != Ref<FileSystemItemMO>(frame)) && tree->rowForItem(frame.get()) >= 0)
            tree->selectRowIndexes({tree->rowForItem(frame.get())}, false);
        bar->updateText();
        return bar->text().starts_with("Total 7 pictures, space for");
    };
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        ASSERT_TRUE(spinUntil(frameShown, 30000)) << bar->text();
        spinUntil([] { return false; }, 500); // the thumbnails
        bar->updateText();
        held = bar->text().starts_with("Total 7 pictures, space for");
    }
    ASSERT_TRUE(held) << bar->text();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(qgetenv("VISTEL_SCREENSHOT"))));
    std::cout << "status line: " << bar->text() << std::endl;
    closeBrowseWindow(window);
}

TEST_F(FrameSendTest, UnderXvfbTheWindowShowsTheRoomLeftOnTheFrame)
{
    if (::access("/usr/bin/xvfb-run", X_OK) != 0)
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    const std::string shot = pictures_ / "window.png";
    ::setenv("VISTEL_SCREENSHOT", shot.c_str(), 1);
    const XvfbTestRun run = runTestUnderXvfb("FrameSendTest.DISABLED_TheWindowShowsTheRoomLeftOnTheFrame",
                                             pictures_ / "xvfb.log", 120000);
    ASSERT_TRUE(run.exitedZero) << run.output;
    EXPECT_NE(run.output.find("status line: Total 7 pictures, space for "), std::string::npos) << run.output;
    EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
    if (const char* keep = std::getenv("VISTEL_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace vistel::test
