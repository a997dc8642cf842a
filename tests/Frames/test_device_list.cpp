// The picture-frame device list: matching a diagonal to resolutions, the diagonals and their
// resolutions, the shipped list, and the local copy in the data folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Frames/XMLDocumentDL.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "TestSupport.h"

namespace vistel::test {
namespace {

std::string fixturePath(const std::string& name)
{
    return std::string(VISTEL_TEST_DATA_DIR) + "/" + name;
}

std::string sizesText(const std::vector<ItemSize>& sizes)
{
    std::string text;
    for (const ItemSize& size : sizes)
        text += (text.empty() ? "" : " ") + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
    return text;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FixtureList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(list_.ReadXMLFile(fixturePath("fixture-list.xml")), XMLResult::Done); }
    XMLDocumentDL list_;
};

// Entries A (7…7.9, 800×480), B (10…10.9, 1024×768), C (10…10.9, 800×600), a copy of B, and D
// (12, no maximum, 1280×800).
TEST_F(FixtureList, MatchesDiagonalsToResolutions)
{
    const struct {
        const char* diagonal;
        const char* resolutions;
    } cases[] = {
        {"10.4", "1024x768 800x600"}, // both of the range, larger first; B's copy adds nothing
        {"7", "800x480"},             // bounds included
        {"7.9", "800x480"},
        {"9", ""},                    // a gap between ranges
        {"15", "1024x768 800x600"},   // above every range: the largest maximum's; D takes no part
        {"12", "1024x768 800x600"},
        {"5", "800x480"},             // below every range: the smallest minimum's
        {"", "800x480"},
        {"abc", "800x480"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizesText(list_.matchResolutionsForSize(c.diagonal)), c.resolutions) << c.diagonal;
}

TEST_F(FixtureList, ListsDiagonalsAndTheirResolutions)
{
    EXPECT_EQ(list_.getDeviceSizesArray(), (std::vector<std::string> {"7", "10", "12"}));
    // Keys are texts: "10.0" is not "10". Child names ignore case, so B's copy counts.
    EXPECT_EQ(sizesText(list_.getResolutionsForSize("10")), "1024x768 800x600 1024x768");
    EXPECT_EQ(sizesText(list_.getResolutionsForSize("10.0")), "");
    EXPECT_EQ(sizesText(list_.getResolutionsForSize("12")), "1280x800");
}

TEST_F(FixtureList, DefaultsAndDeviceTypes)
{
    ScopedLogCapture log;
    EXPECT_EQ(list_.defaultFrameSize(), std::nullopt);
    EXPECT_FALSE(log.contains("Can't load defaults from XML"));
    EXPECT_EQ(XMLDocumentDL().defaultFrameSize(), std::nullopt);
    EXPECT_TRUE(log.contains("Can't load defaults from XML"));

    // Device id first, then vendor id.
    EXPECT_TRUE(list_.isDeviceDPF("d1", "v1"));
    EXPECT_FALSE(list_.isDeviceDPF("v1", "d1"));
    EXPECT_TRUE(XMLDocumentDL().isDeviceDPF("x", "y"));
    Ref<XMLNodeEnumerator> profiles = list_.getDeviceProfileEnumerator();
    ASSERT_TRUE(profiles);
    Ref<XMLNode> profile = profiles->nextObject();
    auto* xga = dynamic_cast<XMLDeviceProfile*>(profile.get());
    ASSERT_TRUE(xga);
    EXPECT_EQ(xga->getDeviceMode(), (ItemSize {1024, 768}));
    Ref<XMLNode> type = list_.getDeviceTypeEnumerator()->nextObject();
    auto* frameType = dynamic_cast<XMLDeviceType*>(type.get());
    ASSERT_TRUE(frameType);
    EXPECT_FALSE(frameType->isProfileSupported(xga)); // its profile list names SVGA only
    EXPECT_FALSE(frameType->isProfileSupported(nullptr));
}

// A user's copy may hold any text: an entry whose diagonal or pixel size is not a number from 1
// to 65535 is left out of the list read, one logged line each.
TEST(EditedList, EntriesWithSizesOutsideTheirRangeAreRefused)
{
    const struct {
        const char* text;
        bool kept;
    } cases[] = {
        {"1", true},      {"65535", true}, {"10.9", true},  {"0", false},   {"-1", false},   {"65536", false}, {"4294967296", false},
        {"1e20", false},  {"1e400", false}, {"NaN", false}, {"inf", false}, {"wide", false}, {"", false},
    };
    for (const char* field : {"minframesize", "maxframesize", "width", "height"}) {
        for (const auto& c : cases) {
            const std::string text = c.text;
            // A maximum of 0 is "no maximum".
            const bool kept = c.kept || (text == "0" && std::string_view(field) == "maxframesize");
            std::map<std::string, std::string> values {{"minframesize", "10"}, {"maxframesize", "10.9"}, {"width", "1024"}, {"height", "600"}};
            values[field] = text;
            std::string entry = "<size>";
            for (const auto& [name, value] : values)
                entry += "<" + name + ">" + value + "</" + name + ">";
            entry += "</size>";
            const std::string bytes = "<l><size><minframesize>7</minframesize><maxframesize>7.9</maxframesize>"
                                      "<width>800</width><height>480</height></size>" + entry + "</l>";
            XMLDocumentDL list;
            ScopedLogCapture log;
            ASSERT_EQ(list.ReadXMLData(bytes, "VistelDPF.xml"), XMLResult::Done);
            const std::string key = std::string(field) == "minframesize" ? text : "10";
            const std::vector<std::string> sizes = kept ? std::vector<std::string> {"7", key} : std::vector<std::string> {"7"};
            EXPECT_EQ(list.getDeviceSizesArray(), sizes) << field << " " << text;
            ASSERT_EQ(log.lines().size(), kept ? 0u : 1u) << field << " " << text;
            if (!kept) {
                EXPECT_TRUE(log.contains("XMLDocumentDL: VistelDPF.xml refuses a \"size\" entry: " + std::string(field) + " \""
                                         + text + "\" is not a number from 1 to 65535"))
                    << log.lines().front();
            }
        }
    }
}

TEST(EditedList, EntriesInsideARefusedOneAreJudgedOnTheirOwn)
{
    XMLDocumentDL list;
    ScopedLogCapture log;
    ASSERT_EQ(list.ReadXMLData("<l><device-profile><name>A</name><width>-800</width><height>600</height>"
                               "<size><minframesize>7</minframesize><maxframesize>8</maxframesize><width>1e20</width></size>"
                               "<size><minframesize>9</minframesize><maxframesize>10</maxframesize><width>800</width>"
                               "<height>600</height></size>"
                               "</device-profile><device-profile><name>B</name><width>800</width><height>600</height>"
                               "</device-profile></l>",
                               "copy"),
              XMLResult::Done);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(list.getDeviceSizesArray(), std::vector<std::string> {"9"});
    Ref<XMLNodeEnumerator> profiles = list.getDeviceProfileEnumerator();
    Ref<XMLNode> first = profiles->nextObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getParameterByName("name"), "B");
    EXPECT_FALSE(profiles->nextObject());
}

// The list that ships: every range sound, every diagonal from the smallest frame up finds a
// resolution (no gaps), every resolution one a frame can take, the default among the sizes.
TEST(ShippedList, IsSound)
{
    XMLDocumentDL list;
    ScopedLogCapture log;
    ASSERT_EQ(list.ReadXMLFromBundle(), XMLResult::Done) << XMLDocumentDL::getXMLBundlePath();
    EXPECT_EQ(log.lines(), std::vector<std::string>()) << "nothing refused";
    const auto sizes = list.getDeviceSizesArray();
    ASSERT_TRUE(sizes && !sizes->empty());
    double smallest = 1e9, largest = 0;
    Ref<XMLNodeEnumerator> entries = list.getDeviceResolutionEnumerator();
    while (Ref<XMLNode> node = entries->nextObject()) {
        auto* entry = dynamic_cast<XMLDeviceResolution*>(node.get());
        ASSERT_TRUE(entry);
        const double minimum = std::atof(entry->minDeviceSize().value_or("").c_str());
        const double maximum = std::atof(entry->maxDeviceSize().value_or("").c_str());
        EXPECT_GT(minimum, 0);
        EXPECT_LE(minimum, maximum);
        smallest = std::min(smallest, minimum);
        largest = std::max(largest, maximum);
        for (double side : {entry->resolutionWidth().value_or(0), entry->resolutionHeight().value_or(0)}) {
            EXPECT_GE(side, 16);
            EXPECT_LE(side, 9999);
        }
    }
    for (const std::string& size : *sizes) {
        EXPECT_FALSE(list.matchResolutionsForSize(size).empty()) << size;
        EXPECT_FALSE(list.getResolutionsForSize(size).empty()) << size;
    }
    // What the set-up dialog lets the user type: whole and half inches.
    for (double diagonal = smallest; diagonal <= largest; diagonal += 0.5) {
        const std::string text = std::to_string(diagonal);
        EXPECT_FALSE(list.matchResolutionsForSize(text).empty()) << text;
    }
    ASSERT_TRUE(list.defaultFrameSize());
    EXPECT_NE(std::find(sizes->begin(), sizes->end(), *list.defaultFrameSize()), sizes->end());
}

// The copy in the data folder: made once, read from then on (an edited copy wins), and a
// damaged copy falls back to the shipped list and stays as it is.
TEST(LocalCopy, IsMadeOnceReadAndNeverReplaced)
{
    TemporaryFolder data("vistel-frames-data");
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const std::string copy = data.path() + "/Zov Systems/Vistel/VistelDPF.xml";
    ASSERT_EQ(XMLDocumentDL::localCopyPath(), copy);

    XMLDocumentDL::resetDefaultDocumentDL();
    XMLDocumentDL* first = XMLDocumentDL::defaultDocumentDL();
    ASSERT_TRUE(first);
    EXPECT_EQ(fileText(copy), fileText(XMLDocumentDL::getXMLBundlePath()));
    for (const std::string& folder : {data.path() + "/Zov Systems", data.path() + "/Zov Systems/Vistel"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder; // the program's folders are the user's alone
    }
    EXPECT_EQ(XMLDocumentDL::defaultDocumentDL(), first); // once per run

    // The next run reads the user's edited copy.
    {
        std::ofstream edited(copy, std::ios::trunc);
        edited << "<l><size><minframesize>5</minframesize><maxframesize>6</maxframesize>"
                  "<width>320</width><height>240</height></size></l>";
    }
    XMLDocumentDL::resetDefaultDocumentDL();
    ASSERT_TRUE(XMLDocumentDL::defaultDocumentDL());
    EXPECT_EQ(XMLDocumentDL::defaultDocumentDL()->getDeviceSizesArray(), (std::vector<std::string> {"5"}));

    // A damaged copy: the shipped list is read, and the copy stays.
    {
        std::ofstream damaged(copy, std::ios::trunc);
        damaged << "<l><size>";
    }
    XMLDocumentDL::resetDefaultDocumentDL();
    ASSERT_TRUE(XMLDocumentDL::defaultDocumentDL());
    EXPECT_EQ(XMLDocumentDL::defaultDocumentDL()->defaultFrameSize(), "10.1");
    EXPECT_EQ(fileText(copy), "<l><size>");

    // No list anywhere: no shared list for the rest of the run.
    std::filesystem::remove(copy);
    ::mkdir(copy.c_str(), 0755); // cannot be made nor read
    Bundle::setResourcePathOverride(data.path() + "/nothing");
    XMLDocumentDL::resetDefaultDocumentDL();
    EXPECT_FALSE(XMLDocumentDL::defaultDocumentDL());
    Bundle::setResourcePathOverride("");
    EXPECT_FALSE(XMLDocumentDL::defaultDocumentDL()); // not tried again
    XMLDocumentDL::resetDefaultDocumentDL();

    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// A data folder of another user's, open to all, is never used: the list shipped with the
// program is read, not one planted there, and nothing is written there.
TEST(LocalCopy, IsNeverTakenFromAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    TemporaryFolder data("vistel-frames-data");
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const std::string copy = data.path() + "/Zov Systems/Vistel/VistelDPF.xml";
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    const std::string planted = "<l><size><minframesize>5</minframesize><maxframesize>6</maxframesize>"
                                "<width>320</width><height>240</height></size></l>";
    std::ofstream(copy) << planted;
    ASSERT_EQ(::chmod((data.path() + "/Zov Systems").c_str(), 0777), 0);
    ASSERT_EQ(::chown((data.path() + "/Zov Systems").c_str(), 65534, 65534), 0);

    XMLDocumentDL::resetDefaultDocumentDL();
    ASSERT_TRUE(XMLDocumentDL::defaultDocumentDL());
    EXPECT_EQ(XMLDocumentDL::defaultDocumentDL()->defaultFrameSize(), "10.1");
    EXPECT_EQ(fileText(copy), planted);
    XMLDocumentDL::resetDefaultDocumentDL();

    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace vistel::test
