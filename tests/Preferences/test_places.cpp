// Places: the import of the desktop's bookmarks on first use (temporary home and
// configuration folders), the stored form (golden property list), and list edits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "Preferences/ZovPlacesReader.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// A home with Pictures and Desktop folders, its configuration folder, and fresh preferences.
class PlacesTest : public ::testing::Test {
protected:
    // Points HOME and XDG_CONFIG_HOME into the temporary home before any place is loaded, so the
    // default folders and the bookmarks file are looked up there; the old HOME is kept for
    // TearDown.
    void SetUp() override
    {
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        // The gtk-3.0 folder must exist for writeBookmarks to open its file; Documents gives an
        // import a real folder that is not one of the default places.
        for (const char* folder : {"Pictures", "Desktop", "Documents", ".config/gtk-3.0"})
            std::filesystem::create_directories(home_ / folder);
    }
    void TearDown() override { ::setenv("HOME", oldHome_.c_str(), 1); }

    void writeBookmarks(const std::string& text)
    {
        // The stream is a temporary, so the text is flushed and the file closed at the end of this
        // statement, before any load reads it.
        std::ofstream(home_ / ".config/gtk-3.0/bookmarks") << text;
    }
    std::vector<std::pair<std::string, std::string>> list(const ZovPlacesReader& reader)
    {
        std::vector<std::pair<std::string, std::string>> places;
        // Pairs come in index order, so equality with an expected vector also checks the order.
        for (std::size_t i = 0; i < reader.count(); ++i)
            places.emplace_back(reader.placeAtIndex(i)->placeName(), reader.placeAtIndex(i)->placePath());
        return places;
    }
    // The stored list as XML, the home folder written as $HOME.
    std::string storedText()
    {
        std::string xml = preferences_.valueForKey("BrowserPanel.PlacesList").toXmlPropertyList().value_or("");
        // Replaces every occurrence, so stored paths match the golden file whatever the temporary
        // folder is called.
        for (std::size_t at; (at = xml.find(home_.path())) != std::string::npos;)
            xml.replace(at, home_.path().size(), "$HOME");
        return xml;
    }

    test::TemporaryFolder home_;
    std::string oldHome_;
    UserDefaults defaults_ {""};
    // Declared after defaults_ because members are built in declaration order and this one is
    // handed defaults_.
    Preferences preferences_ {defaults_};
};

std::string golden(const std::string& name)
{
    std::ifstream in(std::string(VISTEL_TEST_DATA_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(PlacesTest, WithoutBookmarksTheListIsPicturesDesktopHome)
{
    // A desktop that never saved a bookmark has no bookmarks file: a first start says nothing.
    ScopedLogCapture log;
    Ref<ZovPlacesReader> reader = ZovPlacesReader::load(preferences_);
    ASSERT_TRUE(reader);
    EXPECT_EQ(log.lines(), std::vector<std::string>());
    auto places = list(*reader);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], std::make_pair(std::string("Pictures"), home_ / "Pictures"));
    EXPECT_EQ(places[1], std::make_pair(std::string("Desktop"), home_ / "Desktop"));
    EXPECT_EQ(places[2].second, home_.path());
    EXPECT_FALSE(places[2].first.empty()); // the login name
}

TEST_F(PlacesTest, AnImportKeepsOnlyTheUsersFoldersWithTheirLabels)
{
    writeBookmarks("file://" + home_.path() + "/Documents\n"
                   "sftp://example.org/home/me Server\n"
                   "file://" + home_.path() + "/Pictures Fotos\n"
                   "file:///no%20such/place Elsewhere\n");
    Ref<ZovPlacesReader> reader = ZovPlacesReader::load(preferences_);
    ASSERT_TRUE(reader);
    auto places = list(*reader);
    // Only the Pictures label is taken: the list keeps the three defaults, and neither the
    // unlabelled Documents line, the sftp line nor the missing path adds a place.
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], std::make_pair(std::string("Fotos"), home_ / "Pictures"));
    EXPECT_EQ(places[1], std::make_pair(std::string("Desktop"), home_ / "Desktop"));
    EXPECT_EQ(places[2].second, home_.path());

    // The golden file writes the home folder as $HOME and the login name as $LOGIN; the 6 below is
    // the length of $LOGIN.
    std::string expected = golden("places-imported.plist");
    const std::string name = places[2].first;
    for (std::size_t at; (at = expected.find("$LOGIN")) != std::string::npos;)
        expected.replace(at, 6, name);
    EXPECT_EQ(storedText(), expected);

    // A stored list is read back as it is, without another import.
    writeBookmarks("");
    // With the bookmarks now empty, getting the same three places back shows they came from the
    // stored list.
    Ref<ZovPlacesReader> again = ZovPlacesReader::load(preferences_);
    EXPECT_EQ(list(*again), places);
}

// A folder, a FIFO or a link (to a bookmarks file of the user's own) in the file's place is no
// bookmarks file: nothing is imported, nothing blocks, and the link is not followed.
TEST_F(PlacesTest, SomethingElseInPlaceOfTheBookmarksFileImportsNothing)
{
    const std::string bookmarks = home_ / ".config/gtk-3.0/bookmarks";
    const std::string elsewhere = home_ / "elsewhere-bookmarks";
    // A real bookmarks file outside the gtk-3.0 folder, for the link case to point at.
    std::ofstream(elsewhere) << "file://" << home_ / "Documents" << " Papers\n";
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(bookmarks); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(bookmarks.c_str(), 0600), 0); }},
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, bookmarks); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears what the previous case left (a folder, a FIFO or the link itself)
        // without touching the link's target.
        std::filesystem::remove_all(bookmarks);
        c.make();
        // Clearing the stored list makes each case import again, rather than read back the list
        // the previous case stored.
        preferences_.setValue(Value(), "BrowserPanel.PlacesList");
        ScopedLogCapture log;
        // The result sits behind a shared pointer that the lambda copies, so its slot lives as
        // long as the lambda does.
        auto loaded = std::make_shared<Ref<ZovPlacesReader>>();
        // A blocking open of a FIFO for reading waits for a writer, and none comes here; the
        // ten-second limit turns such a wait into a failure.
        ASSERT_TRUE(test::endsWithin(std::chrono::seconds(10), [loaded, this] { *loaded = ZovPlacesReader::load(preferences_); }));
        ASSERT_TRUE(*loaded);
        // The same single log line, naming the bookmarks path, is expected for all three kinds.
        EXPECT_EQ(log.lines(), std::vector<std::string>({"ZovPlacesReader::placesReader can't load data from XML file " + bookmarks}));
        EXPECT_EQ((*loaded)->count(), 3u);
    }
}

TEST_F(PlacesTest, BookmarkLinesAreDecoded)
{
    // Six lines, two kept. The first has no label, so its name is the decoded last path part. For
    // the second, localhost counts as this host, %2F decodes into a slash, and the trailing CR is
    // dropped. Another host, an encoded NUL, a non-file scheme and the empty line give nothing.
    const Value places = ZovPlacesReader::placesFromBookmarks("file:///home/me/My%20Pictures\n"
                                                              "file://localhost/srv/a%2Fb Shared photos\r\n"
                                                              "file://otherhost/x X\n"
                                                              "file:///bad%00nul N\n"
                                                              "smb://nas/share NAS\n"
                                                              "\n");
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places.at(0).get("Name").toString(), "My Pictures");
    EXPECT_EQ(places.at(0).get("PlacePath").toString(), "/home/me/My Pictures");
    EXPECT_EQ(places.at(1).get("Name").toString(), "Shared photos");
    EXPECT_EQ(places.at(1).get("PlacePath").toString(), "/srv/a/b");
}

TEST_F(PlacesTest, EditsMoveRenameAndRemoveWithOneNotificationEach)
{
    Ref<ZovPlacesReader> reader = ZovPlacesReader::load(preferences_);
    ASSERT_TRUE(reader);
    std::vector<bool> posts; // with an object or not
    // The lambda refers to the local posts by reference, which is why the observer is removed
    // before the test returns.
    NotificationCenter::defaultCenter().addObserver(
        this, [&](const Notification& n) { posts.push_back(n.object.get() != nullptr); },
        kPlacesReaderPlaceListChangedNotification);

    // The place at index 0 moved to index 2 lands at index 1.
    ZovPlaceInfo* pictures = reader->placeAtIndex(0);
    // The path is already listed, so this moves the existing place; it keeps its identity, as the
    // placeByPath check at the end shows.
    EXPECT_TRUE(reader->insertPlace(pictures->placePath(), "ignored", 2));
    EXPECT_EQ(reader->placeIndex(pictures), 1u);
    EXPECT_FALSE(reader->insertPlace(pictures->placePath(), "again", 1)); // same index: nothing
    EXPECT_FALSE(reader->insertPlace(std::nullopt, "no path", 0));
    // An index past the end appends: with three places, Docs lands at index 3.
    EXPECT_TRUE(reader->insertPlace(home_ / "Documents", "Docs", 99));
    EXPECT_EQ(reader->placeAtIndex(3)->placeName(), "Docs");

    Ref<ZovPlaceInfo> stranger = ZovPlaceInfo::create("Elsewhere", "/elsewhere");
    // A place not in the list is refused and posts nothing.
    EXPECT_FALSE(reader->renamePlace(stranger.get(), "New"));
    EXPECT_TRUE(reader->renamePlace(reader->placeAtIndex(3), "Documents"));
    EXPECT_TRUE(reader->removePlace(reader->placeAtIndex(3)));
    EXPECT_FALSE(reader->removePlace(stranger.get()));
    EXPECT_EQ(reader->count(), 3u);
    // Four posts in order: the move, the insert, the rename and the remove. Only the rename posts
    // without an object, and refused edits post nothing.
    EXPECT_EQ(posts, (std::vector<bool> {true, true, false, true}));
    EXPECT_EQ(reader->placeByPath(home_ / "Pictures"), pictures);
    EXPECT_EQ(reader->placeByPath(std::nullopt), nullptr);
    EXPECT_EQ(reader->placeIndex(nullptr), ZovPlacesReader::NSNotFound);
    NotificationCenter::defaultCenter().removeObserver(this, {}, nullptr);
}
