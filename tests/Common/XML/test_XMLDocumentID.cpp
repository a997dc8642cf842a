// The picture-frame identity file: its exact bytes, reading it back, damaged and hostile files,
// saves that cannot be written.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "../FileSystem/FileSystemFixtures.h"
#include "Common/XML/XMLDocumentID.h"
#include "Platform/Log.h"

using namespace vistel;
using vistel::test::readFile;
using vistel::test::writeFile;

namespace {

class XMLDocumentIDTest : public ::testing::Test {
protected:
    vistel::test::ScratchFolder scratch{0777};
    // Must stay declared after scratch: members initialise in declaration order, so this line
    // reads the path only once the scratch folder exists.
    const std::string folder = scratch.path();
};

// access with F_OK asks only whether an entry exists, whatever its kind or permissions, so a
// folder or FIFO at the path also counts.
bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

// The file is written under its default name, compared with the golden copy, then read back
// through the same class.
TEST_F(XMLDocumentIDTest, SavedFileMatchesTheGoldenFileAndReadsBack)
{
    auto document = XMLDocumentID::createWithParameters("ID1", "Frame", 800, 600, "7");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->saveToFile(folder), XMLResult::Done);
    const std::string path = folder + "/.VistelDPF-ID.xml";
    // The comparison is byte for byte, so any change to element order, indentation or the XML
    // declaration fails here and the golden file has to change with it.
    EXPECT_EQ(readFile(path), readFile(std::string(VISTEL_XML_TEST_DATA) + "/identity-golden.xml"));

    auto read = XMLDocumentID::createWithXMLFile(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getDeviceUUID(), "ID1");
    EXPECT_EQ(read->getDisplayname(), "Frame");
    EXPECT_EQ(read->getFrameSize(), "7");
    // Width and height go in as the integers 800 and 600 and come back as floats.
    EXPECT_EQ(read->getResolution().width, 800.0f);
    EXPECT_EQ(read->getResolution().height, 600.0f);
}

TEST_F(XMLDocumentIDTest, MissingParametersTakeTheirDefaults)
{
    // A missing device UUID refuses creation outright, while each of the other four parameters
    // falls back to a default.
    EXPECT_FALSE(XMLDocumentID::createWithParameters(std::nullopt, "Frame", 1, 1, "7"));

    auto document = XMLDocumentID::createWithParameters("ID2", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(document);
    // A save under an explicit name writes only that name; the next line proves the default name
    // was not written as well.
    ASSERT_EQ(document->saveToFile(folder, "other.xml"), XMLResult::Done);
    EXPECT_FALSE(exists(folder + "/.VistelDPF-ID.xml"));
    auto read = XMLDocumentID::createWithXMLFile(folder, "other.xml");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getDisplayname(), "Empty name");
    // The defaults as read back: an empty frame size, width stored as the text "0", and therefore
    // a resolution of 0 by 0.
    EXPECT_EQ(read->getFrameSize(), "");
    EXPECT_EQ(read->getKeyValueByName("width"), "0");
    EXPECT_EQ(read->getResolution().width, 0.0f);
    EXPECT_EQ(read->getResolution().height, 0.0f);
}

TEST_F(XMLDocumentIDTest, ReadingLooksOnlyForTheFiveNamesWithTheirCase)
{
    // The elements are found at any depth under any root, as vistel-id inside nested shows. Names
    // match case-sensitively, so Width is ignored. The number is taken from the start of the text
    // past leading space, so " 768px" reads as 768.
    writeFile(folder + "/.VistelDPF-ID.xml",
              "<?xml version=\"1.0\"?>\n<other><extra>x</extra><nested><vistel-id>N1</vistel-id></nested>"
              "<displayname>Kitchen</displayname><Width>1024</Width><height> 768px</height></other>");
    auto read = XMLDocumentID::createWithXMLFile(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getDeviceUUID(), "N1");
    EXPECT_EQ(read->getDisplayname(), "Kitchen");
    // No framesize element gives nullopt, not the empty text that a default written by
    // createWithParameters gives.
    EXPECT_EQ(read->getFrameSize(), std::nullopt);
    EXPECT_EQ(read->getResolution().width, 0.0f) << "\"Width\" is not \"width\"";
    EXPECT_EQ(read->getResolution().height, 768.0f);
    // A name that is not an element name is only data.
    EXPECT_EQ(read->getKeyValueByName("x') or ('1'='1"), std::nullopt);
}

// Sizes from a stick are refused outside 1...65535 with one logged line each; "0" is what the
// file holds for a value not set, so it reads as 0 silently.
TEST_F(XMLDocumentIDTest, SizesOutsideTheirRangeAreRefusedWithOneLoggedLine)
{
    const struct {
        const char* text;
        float read;  // as width and height; a frame size is kept as its text unless refused or "0"
        bool logged;
    } cases[] = {
        {"1", 1, false},
        {"65535", 65535, false},
        {"800.5", 800.5f, false},
        {"0", 0, false},
        {"", 0, false},
        {"-1", 0, true},
        {"65536", 0, true},
        {"4294967296", 0, true},
        {"1e20", 0, true},
        {"1e400", 0, true},
        {"NaN", 0, true},
        {"inf", 0, true},
        {"wide", 0, true},
    };
    // Each text is written into framesize, width and height at once, so a single file exercises
    // all three readers.
    for (const auto& c : cases) {
        writeFile(folder + "/.VistelDPF-ID.xml", std::string("<vistel-dpf-id><vistel-id>ID</vistel-id><framesize>") + c.text
                                                     + "</framesize><width>" + c.text + "</width><height>" + c.text
                                                     + "</height></vistel-dpf-id>");
        auto read = XMLDocumentID::createWithXMLFile(folder);
        ASSERT_TRUE(read) << c.text;
        // The capture starts only after the file is read, so the counts cover just the getters.
        // getResolution logs once for width and once for height (2 lines), and getFrameSize adds a
        // third. For "-1": 0 by 0, then 2 lines, then nullopt and 3 lines.
        ScopedLogCapture log;
        const XMLDocumentID::Resolution resolution = read->getResolution();
        EXPECT_EQ(resolution.width, c.read) << c.text;
        EXPECT_EQ(resolution.height, c.read) << c.text;
        EXPECT_EQ(log.lines().size(), c.logged ? 2u : 0u) << c.text;
        if (c.logged) {
            EXPECT_TRUE(log.contains(std::string("width \"") + c.text + "\" is not a number from 1 to 65535"))
                << log.lines().front();
        }

        // "0" means not set: the frame size reads nullopt without a line. An empty text is kept as
        // "" and is not logged either.
        const bool notSet = std::string_view(c.text) == "0";
        EXPECT_EQ(read->getFrameSize(), c.logged || notSet ? std::nullopt : std::optional<std::string>(c.text)) << c.text;
        EXPECT_EQ(log.lines().size(), c.logged ? 3u : 0u) << c.text;
    }
}

TEST_F(XMLDocumentIDTest, HostileAndDamagedFiles)
{
    writeFile(folder + "/secret", "secret text");
    // The file declares an external entity that points at the secret file. Reading back the
    // literal "&leak;" shows the entity is neither fetched nor expanded.
    writeFile(folder + "/.VistelDPF-ID.xml",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE vistel-dpf-id [<!ENTITY leak SYSTEM \"file://" + folder
                  + "/secret\">]>\n<vistel-dpf-id><vistel-id>X</vistel-id><displayname>&leak;</displayname>"
                    "</vistel-dpf-id>");
    auto read = XMLDocumentID::createWithXMLFile(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getDisplayname(), "&leak;");

    // The displayname element is left unclosed, so the file is refused, and the refusal must not
    // delete the file.
    writeFile(folder + "/damaged.xml", "<vistel-dpf-id><vistel-id>X</vistel-id><displayname>");
    EXPECT_FALSE(XMLDocumentID::createWithXMLFile(folder, "damaged.xml"));
    EXPECT_TRUE(exists(folder + "/damaged.xml")) << "a damaged file stays";
    EXPECT_FALSE(XMLDocumentID::createWithXMLFile(folder + "/no-such-volume"));
}

TEST_F(XMLDocumentIDTest, RemovingDeletesTheFileAndAlwaysAnswersDone)
{
    auto document = XMLDocumentID::createWithParameters("ID3", "Frame", 1, 1, "7");
    ASSERT_EQ(document->saveToFile(folder), XMLResult::Done);
    EXPECT_EQ(XMLDocumentID::removeFile(folder), XMLResult::Done);
    EXPECT_FALSE(exists(folder + "/.VistelDPF-ID.xml"));
    // A second removal, with the file already gone, still answers Done.
    EXPECT_EQ(XMLDocumentID::removeFile(folder), XMLResult::Done);
}

TEST_F(XMLDocumentIDTest, SaveThatCannotWriteAnswersNotSavedAndLeavesNoFile)
{
    auto document = XMLDocumentID::createWithParameters("ID4", "Frame", 1, 1, "7");
    EXPECT_EQ(document->saveToFile(folder + "/no-such-volume"), XMLResult::NotSaved);

    std::string why;
    // The read-only case runs in a child process as nobody, because a privileged user writes past
    // mode 0555 and the save would succeed.
    if (!vistel::test::canRunAsNobody(why))
        VISTEL_SKIP_UNAVAILABLE() << why;
    const std::string readOnly = folder + "/read-only";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
    std::string log;
    // Runs the disabled child test picked out by the filter, handing it the folder through the
    // environment variable; the child's output is collected in log for the failure message.
    EXPECT_TRUE(vistel::test::runAsNobody("*DISABLED_SaveIntoReadOnlyFolder*", "VISTEL_READ_ONLY_FOLDER", readOnly,
                                          folder + "/child.log", log))
        << log;
    // The folder must still be empty: a refused save leaves no file behind, not even a partial
    // one.
    EXPECT_EQ(std::filesystem::directory_iterator(readOnly), std::filesystem::directory_iterator());
}

TEST(XMLDocumentIDChild, DISABLED_SaveIntoReadOnlyFolder)
{
    // Meaningful only when started by the test above. Run directly, the variable is unset and the
    // assertion fails; the DISABLED_ prefix keeps it out of ordinary runs.
    const char* folder = std::getenv("VISTEL_READ_ONLY_FOLDER");
    ASSERT_TRUE(folder);
    auto document = XMLDocumentID::createWithParameters("ID5", "Frame", 1, 1, "7");
    EXPECT_EQ(document->saveToFile(folder), XMLResult::NotSaved);
}
