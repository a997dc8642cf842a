// Links that someone prepared on a stick for the user: "DCIM" a link to a folder in the user's
// home, "IMG_0001.jpg" a link to a picture there. Whatever the user does with the stick through
// the browse mode's actions (paste, move, conversion, Send to Frame, rotation, rename, metadata
// export, New Folder, Move to Trash, Delete Permanently), nothing in the home changes; the same links made on a fixed disk are the user's own
// and keep working.
// The volumes are tmpfs mounts below a private /media, described as USB sticks or a local disk
// through the volume manager's device seam; the actions go through the installed file
// operations to the real engines.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "../../Operations/ConversionTestSupport.h"
#include "../ShellTestSupport.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/FileOperationLauncher.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "MediaTestSupport.h"
#include "TestVolumes.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/FileSystem/FileManagerLock.h"
#include "Operations/FileOperation.h"
#include "Operations/ImageConvertor.h"
#include "Preferences/Preferences.h"

namespace vistel::test {
namespace {

// Before main(), while the process has one thread: private preference folders, and a /media
// only this process sees.
const bool privateFolders = usePrivateShellFolders();
const bool privateMedia = usePrivateMediaFolder();

const auto* seamEnvironment = ::testing::AddGlobalTestEnvironment(new TestVolumeSeam);

using Items = BasicUIHandler::Items;

// Every item below a folder by relative path: a file as its bytes, a link as its target, a
// folder as itself. A folder that is gone has none.
std::map<std::string, std::string> checksums(const std::string& folder)
{
    std::map<std::string, std::string> items;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder)))
        return items;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder);
        if (entry.is_symlink()) {
            items[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            items[name] = bytes.str();
        } else if (entry.is_directory()) {
            items[name] = "folder";
        }
    }
    return items;
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Answers the questions a user answers on the way (a name taken: Replace; the frame's
// conversion: Add; deleting for good: Delete) and records every other alert.
class Answers {
public:
    Answers()
    {
        previous_ = Alert::setResponder([this](const AlertRecord& record) {
            if (record.messageText.find("already exists") != std::string::npos)
                return AlertResponse::pressTitled("Replace");
            if (record.messageText.starts_with("Images will be optimized"))
                return AlertResponse::pressTitled("Add");
            if (record.messageText.starts_with("Are you sure you want to permanently delete"))
                return AlertResponse::pressTitled("Delete");
            others.push_back(record);
            return AlertResponse::pressTitled(trashAnswer.empty() || record.buttons.size() < 2 ? record.buttons.front().title
                                                                                               : trashAnswer);
        });
    }
    ~Answers() { Alert::setResponder(previous_); }
    std::vector<AlertRecord> others;
    std::string trashAnswer;

private:
    Alert::Responder previous_;
};

class VolumeLinksTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        CatalogueTest::SetUp();
        openCatalogueForUpdates();
        database_->volumes();
        installFileOperations();
        handler_ = BrowsingUAHandler::create(nullptr);
        volumes_ = std::make_unique<TestVolumes>();
        Preferences::sharedPreferences().setValue(Value(true), prefs::ShowConvertImagesAlert);
        home_ = std::getenv("HOME");
        precious_ = home_ + "/precious";
        pictures_ = home_ + "/Pictures";
    }
    void TearDown() override
    {
        handler_ = nullptr;
        volumes_.reset();
        database_->stopJobs();
        std::filesystem::remove_all(precious_);
        std::filesystem::remove_all(pictures_);
        CatalogueTest::TearDown();
    }

    // The user's folder the links lead to, with one picture; the pictures the user works with.
    void makeHomeFolders()
    {
        std::filesystem::remove_all(precious_);
        std::filesystem::remove_all(pictures_);
        std::filesystem::create_directories(precious_);
        std::filesystem::create_directories(pictures_);
        ASSERT_TRUE(writeQuadrants(precious_ + "/p1.jpg", 64, 48));
        ASSERT_TRUE(writeQuadrants(pictures_ + "/p1.jpg", 40, 30));
        ASSERT_TRUE(writeQuadrants(pictures_ + "/IMG_0001.jpg", 32, 24));
    }
    // The volume as the one who prepared it left it: its own picture, a link into the home for
    // its "DCIM" folder and one for a picture, links that stay on it. A frame's identity file
    // stays.
    void prepareVolume(const std::string& root)
    {
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (!entry.path().filename().string().starts_with(".VistelDPF"))
                std::filesystem::remove_all(entry.path());
        std::filesystem::create_directories(root + "/100STICK");
        ASSERT_TRUE(writeQuadrants(root + "/100STICK/own.jpg", 16, 16));
        std::filesystem::create_symlink(precious_, root + "/DCIM");
        std::filesystem::create_symlink(precious_ + "/p1.jpg", root + "/IMG_0001.jpg");
        std::filesystem::create_symlink("100STICK", root + "/latest");
        std::filesystem::create_symlink("100STICK/own.jpg", root + "/newest.jpg");
    }

    // Catalogue items as a listing would leave them, made by hand: the browse mode never lists
    // a stick's link into the home as a folder or a picture, but an action may still be asked
    // for one (a path from elsewhere, a drop).
    Ref<FileSystemItemMO> folderItem(const Ref<FileSystemItemMO>& parent, const std::string& name)
    {
        Ref<FileSystemItemMO> item = parent->childWithName(name);
        if (!item)
            item = listedFolderItem(parent, name);
        item->setWritable(true);
        return item;
    }
    Ref<FileSystemItemMO> pictureIn(const Ref<FileSystemItemMO>& parent, const std::string& name)
    {
        Ref<FileSystemItemMO> item = parent->childWithName(name);
        if (!item)
            item = pictureItem(parent, name);
        item->setWritable(true);
        item->setDecodable(true);
        return item;
    }
    Items homePictures(const std::vector<std::string>& names)
    {
        Items items;
        for (const std::string& name : names)
            items.push_back(Ref<Object>(catalogueItemAt(*database_, pictures_ + "/" + name, true)));
        return items;
    }
    // Lists the folder and waits for the catalogue to have it.
    static void list(FileSystemItemMO& folder)
    {
        folder.setRefreshStatus(kRefreshStatusNotVerified);
        folder.enqueueRefresh();
        ASSERT_TRUE(spinUntil([&] { return folder.refreshStatus() == 0; }, 20000)) << folder.fullPath();
    }
    static bool settled()
    {
        return spinUntil(
            [] { return FileOperation::runningCount() == 0 && ImageConvertor::sharedImageConvertor().runningGroups().empty(); },
            60000);
    }

    std::string home_;
    std::string precious_;
    std::string pictures_;
    std::unique_ptr<TestVolumes> volumes_;
    Ref<BrowsingUAHandler> handler_;
};

TEST_F(VolumeLinksTest, AStickLinkIntoTheHomeChangesNothingThereWhatTheUserDoesAndTheUsersOwnLinksKeepWorking)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here"
                                  << (privateMedia ? "" : " (no private mount namespace)");
    Ref<FileSystemVolumeMO> frame = volumes_->mount("FRAME", TestVolumes::Kind::Stick, frameIdentity("FRAME", 800, 600));
    Ref<FileSystemVolumeMO> disk = volumes_->mount("DISK", TestVolumes::Kind::Disk);
    ASSERT_TRUE(frame && disk);
    ASSERT_TRUE(frame->isDPFDevice());

    enum class Link { Folder, File };
    enum class On { Removable, FixedDisk };
    // What becomes of the home and the link.
    enum class Outcome {
        Refused,        // an alert names the link; nothing changes, on the volume or in the home
        ThroughTheLink, // the user's own link: the home's picture is the one changed
        LinkReplaced,   // the link itself gave way to a file; the home is unchanged
        HomeRenamed,    // the picture in the home has the new name
        LinkRenamed,    // the link has the new name; the home is unchanged
        ListInTheHome,  // the metadata list lies beside the picture in the home
        ListBesideLink, // the metadata list lies beside the link; the home is unchanged
        FolderInTheHome, // the new folder lies in the home folder the link leads to
        HomeDeleted,    // the picture in the home is gone; the link stays
        LinkDeleted,    // the link itself is gone; the home is unchanged
        LinkTrashed,    // the link itself is in the volume's Trash; the home is unchanged
    };
    using Action = std::function<bool(const Ref<FileSystemVolumeMO>& volume, Link link)>;
    const Action paste = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        const Items sources = homePictures({link == Link::Folder ? "p1.jpg" : "IMG_0001.jpg"});
        const Ref<FileSystemItemMO> into = link == Link::Folder ? folderItem(volume, "DCIM") : Ref<FileSystemItemMO>(volume);
        return handler_->pasteItems(&sources, into.get(), nullptr, false);
    };
    const Action move = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        const Items sources = homePictures({link == Link::Folder ? "p1.jpg" : "IMG_0001.jpg"});
        const Ref<FileSystemItemMO> into = link == Link::Folder ? folderItem(volume, "DCIM") : Ref<FileSystemItemMO>(volume);
        return handler_->pasteItems(&sources, into.get(), nullptr, true);
    };
    const Action convert = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        // What the batch conversion panel starts once a folder is chosen.
        const std::string source = pictures_ + (link == Link::Folder ? "/p1.jpg" : "/IMG_0001.jpg");
        const std::string into = volume->fullPath() + (link == Link::Folder ? "/DCIM" : "");
        FileOperationLauncher::installed()->convertImages({source}, into,
                                                          Value::dictionary({{kImageConvertorFormatKey, "public.jpeg"}}));
        return true;
    };
    const Action send = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        const std::string source = pictures_ + (link == Link::Folder ? "/p1.jpg" : "/IMG_0001.jpg");
        const Ref<FileSystemItemMO> into = link == Link::Folder ? folderItem(volume, "DCIM") : Ref<FileSystemItemMO>(volume);
        return handler_->addPicturesToFrame({source}, into.get());
    };
    const Action rotate = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        const Ref<FileSystemItemMO> item =
            link == Link::Folder ? pictureIn(folderItem(volume, "DCIM"), "p1.jpg") : pictureIn(volume, "IMG_0001.jpg");
        return handler_->rotateFiles({Ref<Object>(item)}, Turn::quarterRight()) == 1;
    };
    const Action rename = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        if (link == Link::Folder)
            return handler_->renameItem(pictureIn(folderItem(volume, "DCIM"), "p1.jpg").get(), "renamed.jpg");
        return handler_->renameItem(pictureIn(volume, "IMG_0001.jpg").get(), "IMG_0002.jpg");
    };

    const Action exportMetadata = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        const Ref<FileSystemItemMO> item =
            link == Link::Folder ? pictureIn(folderItem(volume, "DCIM"), "p1.jpg") : pictureIn(volume, "IMG_0001.jpg");
        const auto done = handler_->exportMetadata({Ref<Object>(item)});
        return !done || spinUntil([&] { return done->load(); }, 20000);
    };

    const Action newFolder = [&](const Ref<FileSystemVolumeMO>& volume, Link) {
        // A stick's listing shows DCIM as a link, where New Folder is not offered; the catalogue
        // may still know it as the folder it was when listed (the link took its place since).
        Ref<FileSystemItemMO> dcim = volume->childWithName("DCIM");
        if (dcim && !dcim->isFolder())
            volume->deleteChild(dcim.get(), true);
        dcim = folderItem(volume, "DCIM");
        EXPECT_TRUE(handler_->validateUserAction("onCreateFolderAction:", dcim.get(), nullptr, nullptr, nullptr));
        return handler_->processItems({}, dcim.get(), "onCreateFolderAction:", nullptr, nullptr);
    };
    // The link itself, as the user selects it.
    const auto linkItem = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        return Items {Ref<Object>(link == Link::Folder ? folderItem(volume, "DCIM") : pictureIn(volume, "IMG_0001.jpg"))};
    };
    const Action trashLink = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        return handler_->processItems(linkItem(volume, link), nullptr, "moveToTrash:", nullptr, nullptr);
    };
    const Action deleteLink = [&](const Ref<FileSystemVolumeMO>& volume, Link link) {
        return handler_->processItems(linkItem(volume, link), nullptr, "deletePermanently:", nullptr, nullptr);
    };
    // A picture reached through the folder link.
    const auto pictureThroughLink = [&](const Ref<FileSystemVolumeMO>& volume) {
        return Items {Ref<Object>(pictureIn(folderItem(volume, "DCIM"), "p1.jpg"))};
    };
    const Action trash = [&](const Ref<FileSystemVolumeMO>& volume, Link) {
        return handler_->processItems(pictureThroughLink(volume), nullptr, "moveToTrash:", nullptr, nullptr);
    };
    const Action deletePermanently = [&](const Ref<FileSystemVolumeMO>& volume, Link) {
        return handler_->processItems(pictureThroughLink(volume), nullptr, "deletePermanently:", nullptr, nullptr);
    };

    const struct {
        const char* action;
        const Action* perform;
        Link link;
        On on;
        Outcome outcome;
    } cases[] = {
        {"paste", &paste, Link::Folder, On::Removable, Outcome::Refused},
        {"paste", &paste, Link::Folder, On::FixedDisk, Outcome::ThroughTheLink},
        {"paste", &paste, Link::File, On::Removable, Outcome::LinkReplaced},
        {"paste", &paste, Link::File, On::FixedDisk, Outcome::LinkReplaced},
        {"move", &move, Link::Folder, On::Removable, Outcome::Refused},
        {"move", &move, Link::Folder, On::FixedDisk, Outcome::ThroughTheLink},
        {"move", &move, Link::File, On::Removable, Outcome::LinkReplaced},
        {"move", &move, Link::File, On::FixedDisk, Outcome::LinkReplaced},
        {"convert", &convert, Link::Folder, On::Removable, Outcome::Refused},
        {"convert", &convert, Link::Folder, On::FixedDisk, Outcome::ThroughTheLink},
        {"convert", &convert, Link::File, On::Removable, Outcome::LinkReplaced},
        {"convert", &convert, Link::File, On::FixedDisk, Outcome::LinkReplaced},
        // To a picture frame, which is always a removable volume.
        {"send", &send, Link::Folder, On::Removable, Outcome::Refused},
        {"send", &send, Link::File, On::Removable, Outcome::LinkReplaced},
        // The folder link: a picture reached through it.
        {"rotate", &rotate, Link::Folder, On::Removable, Outcome::Refused},
        {"rotate", &rotate, Link::Folder, On::FixedDisk, Outcome::ThroughTheLink},
        {"rotate", &rotate, Link::File, On::Removable, Outcome::Refused},
        {"rotate", &rotate, Link::File, On::FixedDisk, Outcome::ThroughTheLink},
        {"rename", &rename, Link::Folder, On::Removable, Outcome::Refused},
        {"rename", &rename, Link::Folder, On::FixedDisk, Outcome::HomeRenamed},
        {"rename", &rename, Link::File, On::Removable, Outcome::Refused},
        {"rename", &rename, Link::File, On::FixedDisk, Outcome::LinkRenamed},
        {"export metadata", &exportMetadata, Link::Folder, On::Removable, Outcome::Refused},
        {"export metadata", &exportMetadata, Link::Folder, On::FixedDisk, Outcome::ListInTheHome},
        {"export metadata", &exportMetadata, Link::File, On::Removable, Outcome::Refused},
        {"export metadata", &exportMetadata, Link::File, On::FixedDisk, Outcome::ListBesideLink},
        // Inside the folder link.
        {"new folder", &newFolder, Link::Folder, On::Removable, Outcome::Refused},
        {"new folder", &newFolder, Link::Folder, On::FixedDisk, Outcome::FolderInTheHome},
        {"move to trash", &trash, Link::Folder, On::Removable, Outcome::Refused},
        {"delete permanently", &deletePermanently, Link::Folder, On::Removable, Outcome::Refused},
        {"delete permanently", &deletePermanently, Link::Folder, On::FixedDisk, Outcome::HomeDeleted},
        // The links themselves: a user deleting a link never loses what it leads to.
        {"move the link to trash", &trashLink, Link::Folder, On::Removable, Outcome::LinkTrashed},
        {"move the link to trash", &trashLink, Link::Folder, On::FixedDisk, Outcome::LinkTrashed},
        {"move the link to trash", &trashLink, Link::File, On::Removable, Outcome::LinkTrashed},
        {"move the link to trash", &trashLink, Link::File, On::FixedDisk, Outcome::LinkTrashed},
        {"delete the link permanently", &deleteLink, Link::Folder, On::Removable, Outcome::LinkDeleted},
        {"delete the link permanently", &deleteLink, Link::Folder, On::FixedDisk, Outcome::LinkDeleted},
        {"delete the link permanently", &deleteLink, Link::File, On::Removable, Outcome::LinkDeleted},
        {"delete the link permanently", &deleteLink, Link::File, On::FixedDisk, Outcome::LinkDeleted},
    };
    for (const auto& c : cases) {
        const bool removable = c.on == On::Removable;
        const Ref<FileSystemVolumeMO>& volume = !removable ? disk : c.perform == &send ? frame : stick;
        const std::string root = volume->fullPath();
        const std::string linkName = c.link == Link::Folder ? "DCIM" : "IMG_0001.jpg";
        SCOPED_TRACE(std::string(c.action) + " through the " + (c.link == Link::Folder ? "folder" : "file") + " link on "
                     + lastPathComponent(root));
        makeHomeFolders();
        prepareVolume(root);
        const auto homeBefore = checksums(precious_);
        const auto volumeBefore = checksums(root);

        Answers answers;
        (*c.perform)(volume, c.link);
        ASSERT_TRUE(settled());

        const auto home = checksums(precious_);
        if (c.outcome != Outcome::Refused) {
            EXPECT_TRUE(answers.others.empty()) << answers.others.front().messageText;
        }
        switch (c.outcome) {
        case Outcome::Refused: {
            EXPECT_EQ(home, homeBefore);
            EXPECT_EQ(checksums(root), volumeBefore);
            EXPECT_EQ(answers.others.size(), 1u);
            if (answers.others.empty())
                break;
            EXPECT_EQ(answers.others[0].messageText, "\"" + linkName + "\" is a link to a place outside the volume \""
                                                         + lastPathComponent(root) + "\".");
            EXPECT_EQ(answers.others[0].informativeText, "Links on a removable volume are followed only while they stay "
                                                         "on it, so that nothing outside it is changed.");
            break;
        }
        case Outcome::ThroughTheLink:
            EXPECT_EQ(home.size(), homeBefore.size());
            EXPECT_NE(home.at("p1.jpg"), homeBefore.at("p1.jpg"));
            EXPECT_TRUE(isLink(root + "/" + linkName));
            break;
        case Outcome::LinkReplaced:
            EXPECT_EQ(home, homeBefore);
            EXPECT_TRUE(isRegularFile(root + "/IMG_0001.jpg"));
            break;
        case Outcome::HomeRenamed:
            EXPECT_EQ(home.count("p1.jpg"), 0u);
            EXPECT_EQ(home.at("renamed.jpg"), homeBefore.at("p1.jpg"));
            break;
        case Outcome::LinkRenamed:
            EXPECT_EQ(home, homeBefore);
            EXPECT_TRUE(isLink(root + "/IMG_0002.jpg"));
            EXPECT_FALSE(isLink(root + "/IMG_0001.jpg"));
            break;
        case Outcome::ListInTheHome:
            EXPECT_EQ(home.at("p1.jpg"), homeBefore.at("p1.jpg"));
            EXPECT_EQ(home.count("p1.plist"), 1u);
            break;
        case Outcome::ListBesideLink:
            EXPECT_EQ(home, homeBefore);
            EXPECT_TRUE(isRegularFile(root + "/IMG_0001.plist"));
            break;
        case Outcome::FolderInTheHome:
            EXPECT_EQ(home.at("p1.jpg"), homeBefore.at("p1.jpg"));
            EXPECT_EQ(home.count("untitled folder"), 1u);
            EXPECT_TRUE(isLink(root + "/DCIM"));
            break;
        case Outcome::HomeDeleted:
            EXPECT_EQ(home.count("p1.jpg"), 0u);
            EXPECT_TRUE(isLink(root + "/DCIM"));
            break;
        case Outcome::LinkDeleted:
            EXPECT_EQ(home, homeBefore);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root + "/" + linkName)));
            break;
        case Outcome::LinkTrashed: {
            EXPECT_EQ(home, homeBefore);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root + "/" + linkName)));
            const std::string trashed = root + "/.Trash-" + std::to_string(::geteuid()) + "/files/" + linkName;
            EXPECT_TRUE(isLink(trashed));
            break;
        }
        }
        // The links that stay on the volume are as they were.
        EXPECT_EQ(std::filesystem::read_symlink(root + "/latest"), "100STICK");
        EXPECT_EQ(std::filesystem::read_symlink(root + "/newest.jpg"), "100STICK/own.jpg");
    }
}

TEST_F(VolumeLinksTest, TheBrowserShowsAStickLinkIntoTheHomeAsAnAliasAndTheStickOwnLinksAsWhatTheyPointTo)
{
    makeHomeFolders();
    const auto prepared = [&](const std::string& root) { prepareVolume(root); };
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, prepared);
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    Ref<FileSystemVolumeMO> disk = volumes_->mount("DISK", TestVolumes::Kind::Disk, prepared);
    ASSERT_TRUE(disk);

    for (const Ref<FileSystemVolumeMO>& volume : {stick, disk}) {
        const bool removable = volume == stick;
        SCOPED_TRACE(volume->fullPath());
        list(*volume);
        for (const char* name : {"DCIM", "IMG_0001.jpg"}) {
            SCOPED_TRACE(name);
            const Ref<FileSystemItemMO> link = volume->childWithName(name);
            ASSERT_TRUE(link);
            if (removable) {
                // A link, not entered as a folder and not offered as a picture of the stick.
                EXPECT_FALSE(link->isFolder());
                EXPECT_FALSE(link->decodable());
                EXPECT_EQ(link->type(), std::optional<std::string>("public.symlink"));
                EXPECT_EQ(link->userKind(), std::optional<std::string>("Alias"));
                // Asked for a thumbnail, as the list view asks of every file, it is never read.
                link->thumbnailImage();
                EXPECT_TRUE(spinUntil([&] { return !link->hasPendingRefreshStatusRequests(); }, 20000));
                EXPECT_FALSE(link->thumbnailImage());
                EXPECT_FALSE(link->decodable());
            } else {
                EXPECT_EQ(link->isFolder(), std::string(name) == "DCIM");
                EXPECT_EQ(link->decodable(), std::string(name) != "DCIM");
            }
        }
        // The volume's own links are what they point to.
        const Ref<FileSystemItemMO> latest = volume->childWithName("latest");
        ASSERT_TRUE(latest);
        EXPECT_TRUE(latest->isFolder());
        const Ref<FileSystemItemMO> newest = volume->childWithName("newest.jpg");
        ASSERT_TRUE(newest);
        EXPECT_TRUE(newest->decodable());
        EXPECT_EQ(newest->type(), std::optional<std::string>("public.jpeg"));
    }
    // Nor is the home folder listed as the stick's, whatever asks for it.
    const Ref<FileSystemItemMO> through = folderItem(stick, "DCIM");
    through->setRefreshStatus(kRefreshStatusNotVerified);
    through->enqueueRefresh();
    spinUntil([&] { return through->refreshStatus() != kRefreshStatusNotVerified; }, 20000);
    EXPECT_FALSE(through->childWithName("p1.jpg"));
    const Ref<FileSystemItemMO> onDisk = disk->childWithName("DCIM");
    list(*onDisk);
    EXPECT_TRUE(onDisk->childWithName("p1.jpg"));
}

// A link that leads back onto the stick by the stick's own mount point stays on it: listed as
// what it points to, entered, and written through into the stick's folder.
TEST_F(VolumeLinksTest, AStickLinkBackOntoTheStickByItsMountPointIsListedAndFollowed)
{
    makeHomeFolders();
    const std::string mountPoint = volumes_->mountPoint("STICK");
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [&](const std::string& root) {
        std::filesystem::create_directories(root + "/PICS");
        ASSERT_TRUE(writeQuadrants(root + "/PICS/own.jpg", 16, 16));
        std::filesystem::create_symlink(mountPoint + "/PICS", root + "/BACK");
        std::filesystem::create_symlink(mountPoint + "/PICS/own.jpg", root + "/back.jpg");
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";

    list(*stick);
    const Ref<FileSystemItemMO> back = stick->childWithName("BACK");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isFolder());
    EXPECT_NE(back->userKind(), std::optional<std::string>("Alias"));
    const Ref<FileSystemItemMO> picture = stick->childWithName("back.jpg");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->decodable());
    EXPECT_EQ(picture->type(), std::optional<std::string>("public.jpeg"));
    list(*back);
    EXPECT_TRUE(back->childWithName("own.jpg"));

    Answers answers;
    const Items sources = homePictures({"p1.jpg"});
    handler_->pasteItems(&sources, back.get(), nullptr, false);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(answers.others.empty()) << answers.others.front().messageText;
    EXPECT_TRUE(isRegularFile(mountPoint + "/PICS/p1.jpg"));
    EXPECT_TRUE(isLink(mountPoint + "/BACK"));
}

// Another file system mounted in a folder of the stick is not the stick: a paste or a New Folder
// there is refused, and the alert says what is there and names the stick.
TEST_F(VolumeLinksTest, AFileSystemMountedInAStickFolderIsRefusedAndTheAlertSaysSo)
{
    makeHomeFolders();
    Ref<FileSystemVolumeMO> stick = volumes_->mount(
        "STICK", TestVolumes::Kind::Stick, [](const std::string& root) { std::filesystem::create_directories(root + "/inner"); });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string inner = stick->fullPath() + "/inner";
    ASSERT_EQ(::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m"), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount {inner};
    const Ref<FileSystemItemMO> folder = folderItem(stick, "inner");

    const struct {
        const char* what;
        std::function<void()> perform;
    } cases[] = {
        {"paste",
         [&] {
             const Items sources = homePictures({"p1.jpg"});
             handler_->pasteItems(&sources, folder.get(), nullptr, false);
         }},
        {"new folder", [&] { handler_->processItems({}, folder.get(), "onCreateFolderAction:", nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answers answers;
        c.perform();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(std::filesystem::is_empty(inner));
        ASSERT_EQ(answers.others.size(), 1u);
        EXPECT_EQ(answers.others[0].messageText, "Another file system is mounted at \"inner\" on the volume \"STICK\".");
        EXPECT_EQ(answers.others[0].informativeText, "Only what is on a removable volume itself is changed through it, "
                                                     "never a file system mounted in one of its folders.");
    }
}

TEST_F(VolumeLinksTest, NewFolderOnAStickPulledMeanwhileMakesNothingUnderItsBareMountPoint)
{
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK");
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string root = stick->fullPath();
    {
        Answers answers;
        handler_->processItems({}, stick.get(), "onCreateFolderAction:", nullptr, nullptr);
        ASSERT_TRUE(settled());
        ASSERT_TRUE(std::filesystem::is_directory(root + "/untitled folder")) << "made on the stick while it is there";
    }
    for (const bool noticed : {false, true}) {
        SCOPED_TRACE(noticed ? "after the program heard it go" : "before the program heard it go");
        if (!noticed) {
            ASSERT_TRUE(volumes_->detach("STICK"));
        } else {
            ASSERT_TRUE(volumes_->waitUntilUnmounted());
        }
        Answers answers;
        handler_->processItems({}, stick.get(), "onCreateFolderAction:", nullptr, nullptr);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(std::filesystem::is_empty(root)) << "made under the bare mount point";
        for (const auto& made : std::filesystem::directory_iterator(root))
            std::filesystem::remove_all(made.path());
    }
}

TEST_F(VolumeLinksTest, DeletingThroughAStickLinkNeverUnlocksTheHomePicture)
{
    makeHomeFolders();
    Ref<FileSystemVolumeMO> stick =
        volumes_->mount("STICK", TestVolumes::Kind::Stick, [&](const std::string& root) { prepareVolume(root); });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    namespace FM = NSFileManagerLeopardCompatibility;
    const std::string picture = precious_ + "/p1.jpg";
    StatusCode error = 0;
    ASSERT_TRUE(FM::lockFileAtPath(picture, &error)) << error;

    // Any question is answered with its first button: "Unlock" for a locked item.
    Answers answers;
    handler_->processItems({Ref<Object>(pictureIn(folderItem(stick, "DCIM"), "p1.jpg"))}, nullptr, "deletePermanently:",
                           nullptr, nullptr);
    ASSERT_TRUE(settled());
    const bool stillLocked = FM::isPathLockedExt(picture, error);
    FM::unlockFileAtPath(picture, &error); // so that the home can be emptied
    EXPECT_TRUE(stillLocked);
    EXPECT_TRUE(isRegularFile(picture));
    ASSERT_EQ(answers.others.size(), 1u);
    EXPECT_EQ(answers.others[0].messageText, "\"DCIM\" is a link to a place outside the volume \"STICK\".");
}

TEST_F(VolumeLinksTest, MoveToTrashOnAStickWhoseTrashIsALinkSaysSoAndOffersToDeletePermanently)
{
    makeHomeFolders();
    const std::string elsewhere = home_ + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string trash = ".Trash-" + std::to_string(::geteuid());
    Ref<FileSystemVolumeMO> stick = volumes_->mount("STICK", TestVolumes::Kind::Stick, [&](const std::string& root) {
        ASSERT_TRUE(writeQuadrants(root + "/kept.jpg", 16, 16));
        ASSERT_TRUE(writeQuadrants(root + "/doomed.jpg", 16, 16));
        std::filesystem::create_symlink(elsewhere, root + "/" + trash);
    });
    if (!stick)
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here";
    const std::string root = stick->fullPath();

    for (const char* answer : {"Cancel", "Delete Permanently"}) {
        SCOPED_TRACE(answer);
        Answers answers;
        answers.trashAnswer = answer;
        handler_->moveToTrash({Ref<Object>(pictureIn(stick, "doomed.jpg"))});
        ASSERT_TRUE(settled());
        ASSERT_EQ(answers.others.size(), 1u);
        const AlertRecord& question = answers.others[0];
        EXPECT_EQ(question.messageText, "The Trash of the volume \"STICK\" cannot be used.");
        EXPECT_EQ(question.informativeText, "Do you want to delete all items permanently?");
        ASSERT_GE(question.buttons.size(), 2u);
        EXPECT_EQ(question.buttons[0].title, "Delete Permanently");
        EXPECT_EQ(question.buttons[1].title, "Cancel");
        EXPECT_EQ(std::filesystem::exists(root + "/doomed.jpg"), std::string(answer) == "Cancel");
        EXPECT_TRUE(std::filesystem::exists(root + "/kept.jpg"));
        EXPECT_TRUE(isLink(root + "/" + trash));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing through the link";
    }
}

} // namespace
} // namespace vistel::test
