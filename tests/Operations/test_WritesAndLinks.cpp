// Writers that make a file at a name they chose themselves, on a volume someone else prepared
// with links: the link at the name is replaced, what it points to stays as it was; and the
// conversion's walk of a folder never leaves it through a link.

#include <atomic>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/XML/XMLDocumentID.h"
#include "ConversionTestSupport.h"
#include "Frames/XMLDocumentDL.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/FilePaths.h"
#include "Platform/StatusCodes.h"

namespace vistel {
namespace {

class WritesAndLinks : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(volume.c_str(), 0755);
        ::mkdir((scratch / "in").c_str(), 0755);
        test::writeFile(sentinel, "precious");
        ASSERT_TRUE(test::writeQuadrants(scratch / "in/p.png", 24, 16, "public.png"));
        test::writeFile(scratch / "in/notes.jpg", "not a picture");
    }
    Value convert(const std::vector<std::string>& inputs, Value options)
    {
        return test::runBatch(*engine, inputs, volume, options);
    }

    test::ScratchFolder scratch;
    std::string volume = scratch / "volume";
    std::string sentinel = scratch / "sentinel";
    Ref<ImageConvertor> engine = ImageConvertor::create(2);
    test::ScopedResponder responder {[](const AlertRecord&) { return AlertResponse::pressButton(0); }};
};

TEST_F(WritesAndLinks, EachWriterReplacesALinkAtItsNameAndKeepsTheLinksTarget)
{
    const Value replace = Value::dictionary({{kFileOperationDuplicateActionKey, FileOperationActionReplace}});
    const auto with = [&](Value options, std::initializer_list<std::pair<const char*, Value>> more) {
        for (const auto& [key, value] : more)
            options.set(key, value);
        return options;
    };
    const auto makeFrameIdentity = [&] {
        const auto identity = XMLDocumentID::createWithParameters("FRAME-1", "Hall", 800, 600, "7");
        return identity->saveToFile(volume) == XMLResult::Done;
    };
    // The device list's copy in the user's data folder, here below the volume.
    const std::string deviceListCopy = volume + "/Zov Systems/Vistel/VistelDPF.xml";
    std::filesystem::create_directories(parentFolderPath(deviceListCopy));
    const struct {
        const char* writer;
        std::string name;
        std::function<bool()> write;
        // Where the writer writes a file of its own; else it leaves the link and goes elsewhere.
        bool replacesTheLink = true;
        std::string writtenInstead{};
    } cases[] = {
        {"frame identity file", volume + "/.VistelDPF-ID.xml", makeFrameIdentity},
        {"converted picture, Replace", volume + "/p.jpg",
         [&] { return fileOperationStage(convert({scratch / "in/p.png"}, with(replace, {{"format", "public.jpeg"}}))) == 3; }},
        {"resized picture, Replace asked", volume + "/p.png",
         [&] {
             return fileOperationStage(convert({scratch / "in/p.png"}, Value::dictionary({{"size", Value::array({8, 8})}})))
                    == 3;
         }},
        {"copy unchanged, Replace", volume + "/p.png",
         [&] { return fileOperationStage(convert({scratch / "in/p.png"}, replace)) == 3; }},
        {"undecodable file copied, Replace", volume + "/notes.jpg",
         [&] {
             return fileOperationStage(convert({scratch / "in/notes.jpg"},
                                               with(replace, {{"format", "public.jpeg"},
                                                              {kFileOperationNoCodecActionKey,
                                                               FileOperationActionCopyUnchanged}})))
                    == 3;
         }},
        // The question about the taken name answered with its default button, Replace.
        {"Send to Frame, Replace", volume + "/p.jpg",
         [&] {
             return makeFrameIdentity()
                    && fileOperationStage(convert({scratch / "in/p.png"}, BrowsingUAHandler::pictureFrameOptions(800, 600)))
                           == 3;
         }},
        // The user's own copy is never replaced: a link there is read, not written through.
        {"device list copy", deviceListCopy,
         [&] {
             const char* saved = std::getenv("XDG_DATA_HOME");
             const std::string previous = saved ? saved : "";
             ::setenv("XDG_DATA_HOME", volume.c_str(), 1);
             XMLDocumentDL list;
             list.ReadXMLDL();
             saved ? ::setenv("XDG_DATA_HOME", previous.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
             return true;
         },
         false},
        // Only an earlier export of the same picture is replaced: the list takes the next name.
        {"metadata export", scratch / "in/p.plist",
         [&] {
             const std::atomic<bool> stop {false};
             BrowsingUAHandler::writeMetadataLists({scratch / "in/p.png"}, stop);
             return true;
         },
         false, scratch / "in/p 1.plist"},
    };
    const std::string sentinelBefore = test::snapshot(sentinel);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        const std::string link = std::filesystem::relative(sentinel, parentFolderPath(c.name));
        ::unlink(c.name.c_str());
        ASSERT_EQ(::symlink(link.c_str(), c.name.c_str()), 0);
        EXPECT_TRUE(c.write());
        EXPECT_EQ(test::snapshot(sentinel), sentinelBefore);
        EXPECT_EQ(test::namesIn(scratch.path()), (std::set<std::string> {"in", "sentinel", "volume"}));
        if (c.replacesTheLink) {
            struct stat written {};
            ASSERT_EQ(::lstat(c.name.c_str(), &written), 0);
            EXPECT_TRUE(S_ISREG(written.st_mode));
        } else {
            EXPECT_EQ(test::snapshot(c.name), "link to " + link);
        }
        if (!c.writtenInstead.empty()) {
            EXPECT_EQ(test::snapshot(c.writtenInstead).rfind("file ", 0), 0u) << test::snapshot(c.writtenInstead);
        }
    }
}

TEST_F(WritesAndLinks, OutputsBelowAFolderLinkOnTheVolumeAreNotWritten)
{
    // The volume's "album" leads outside: the folder of the batch is mirrored there, so its
    // outputs would land in that folder. They are refused instead.
    const std::string outside = scratch / "outside";
    ::mkdir(outside.c_str(), 0755);
    ASSERT_EQ(::symlink("../outside", (volume + "/album").c_str()), 0);
    const std::string album = scratch / "in/album";
    ::mkdir(album.c_str(), 0755);
    ASSERT_TRUE(test::writeQuadrants(album + "/a.png", 16, 16, "public.png"));
    std::vector<AlertRecord> alerts;
    Value last;
    {
        test::ScopedResponder recorder([&](const AlertRecord& alert) {
            alerts.push_back(alert);
            return AlertResponse::pressButton(0);
        });
        last = convert({album}, Value::dictionary({{"format", "public.jpeg"}}));
    }
    // Refused for the link itself, not for some other fault on the way, and the alert says so.
    EXPECT_EQ(fileOperationError(last), status::FolderIsLink);
    EXPECT_TRUE(test::namesIn(outside).empty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "The folder \"album\" is a link to a place outside the destination.");
    EXPECT_EQ(alerts[0].informativeText,
              "Nothing is written through a link. Remove the link or choose another destination folder.");
}

TEST_F(WritesAndLinks, APreflightPlansNothingOutsideTheFolderItWalks)
{
    const std::string outside = scratch / "outside";
    const std::string album = scratch / "album";
    ::mkdir(outside.c_str(), 0755);
    ::mkdir(album.c_str(), 0755);
    ASSERT_TRUE(test::writeQuadrants(outside + "/p.jpg", 16, 16));
    ASSERT_TRUE(test::writeQuadrants(outside + "/q.jpg", 16, 16));
    ASSERT_TRUE(test::writeQuadrants(album + "/own.jpg", 16, 16));
    ASSERT_EQ(::symlink("../outside", (album + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/p.jpg", (album + "/x.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/missing.jpg", (album + "/dangling.jpg").c_str()), 0);

    const auto batch = ImageConvertorBatch::create(FileOperationActionAsk, FileOperationActionAsk, volume);
    const auto preflight = ImageConvertorPreflightJob::create(1, {album}, volume, Value::dictionary(), batch);
    FileErrorInfo info;
    preflight->processWithErrorInfo(info);
    EXPECT_EQ(info.errorCode, 0);
    EXPECT_EQ(preflight->fullListOfFiles(), (std::vector<std::string> {album + "/own.jpg", album + "/x.jpg"}));
    EXPECT_EQ(preflight->fullListOfDestinationFolders(),
              (std::vector<std::string> {volume + "/album/own.jpg", volume + "/album/x.jpg"}));
}

TEST_F(WritesAndLinks, ABatchOverAFolderWithLinksLeavesWhatTheyPointToAlone)
{
    // Resized into its own parent: the linked picture is converted beside the link, the linked
    // text file is copied as a link, the linked folder is not entered.
    const std::string outside = scratch / "outside";
    const std::string album = volume + "/album";
    ::mkdir(outside.c_str(), 0755);
    ::mkdir(album.c_str(), 0755);
    ASSERT_TRUE(test::writeQuadrants(outside + "/p1.jpg", 32, 32));
    test::writeFile(outside + "/passwd", "root:x:0:0");
    ASSERT_EQ(::symlink("../../outside", (album + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside/passwd", (album + "/evil.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside/p1.jpg", (album + "/x.jpg").c_str()), 0);
    const std::set<std::string> outsideBefore = test::namesIn(outside);

    const Value last = convert({album}, Value::dictionary({{"size", Value::array({8, 8})},
                                                           {kFileOperationNoCodecActionKey, FileOperationActionCopyUnchanged}}));
    EXPECT_EQ(fileOperationStage(last), 3u);
    EXPECT_EQ(test::namesIn(outside), outsideBefore);
    EXPECT_EQ(test::snapshot(outside + "/passwd"), "file 420: root:x:0:0");
    EXPECT_EQ(test::snapshot(album + "/evil copy.jpg"), "link to ../../outside/passwd");
    struct stat converted {};
    ASSERT_EQ(::lstat((album + "/x copy.jpg").c_str(), &converted), 0);
    EXPECT_TRUE(S_ISREG(converted.st_mode));

    // A plain copy elsewhere: the linked picture's bytes, the other link as a link.
    const std::string copies = scratch / "copies";
    ASSERT_EQ(fileOperationStage(test::runBatch(*engine, {album}, copies, Value::dictionary())), 3u);
    EXPECT_EQ(test::readFile(copies + "/album/x.jpg"), test::readFile(outside + "/p1.jpg"));
    EXPECT_EQ(test::snapshot(copies + "/album/x.jpg").rfind("file ", 0), 0u);
    EXPECT_EQ(test::snapshot(copies + "/album/evil.jpg"), "link to ../../outside/passwd");
    EXPECT_EQ(test::namesIn(outside), outsideBefore);
}

} // namespace
} // namespace vistel
