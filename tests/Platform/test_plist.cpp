// XML property lists: the exact bytes written, byte-stable round trips, the ordinary variants
// other writers produce, and refusal of damaged input.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Platform/ExactPropertyList.h"
#include "Platform/Value.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

// Every document the writer makes starts with this header. wrap puts a body between it and the
// closing tag, so each expected document below is given by its body alone.
const std::string Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";

// Reads the fixture's bytes unchanged, in binary mode, so line ends and UTF-8 are compared exactly
// as stored.
std::string readFixture(const std::string& name)
{
    std::ifstream file(std::string(VISTEL_TEST_DATA_DIR) + "/plist/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string wrap(const std::string& body)
{
    return Header + body + "</plist>\n";
}

// Gives the bytes 0, 1, 2 and so on. Each is cast to uint8_t, so past 255 the values wrap:
// counting(1000) runs through the cycle almost four times.
Value::Bytes counting(std::size_t count)
{
    Value::Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// This is the value that preferences.plist holds, used by both the writing and the reading test.
// It has a nested path, empty containers, text that needs escaping ('&', '<') and non-ASCII UTF-8,
// data, a date, a boolean, an integer and a real.
Value fixtureValue()
{
    Value prefs;
    prefs.setPath("BrowserPanel.PlacesList.useritems.CustomListItems",
                  Value::array({Value::dictionary({{"Name", "Fotos & Ferien <2026>"},
                                                   {"PlacePath", "/home/anna/Bilder/\xC3\x9C" "bersee"}})}));
    prefs.set("Camera", Value::dictionary());
    prefs.set("Empty", Value::array());
    prefs.set("ENABLE_THUMBNAILS_GENERATION_LOGGING", false);
    prefs.set("Icon", Value(counting(73)));
    prefs.set("LastImport", Date {1796857744});
    prefs.setPath("ThumbnailStyle.Ratio", 0.75);
    // Size is the integer 128 and Ratio the real 0.75. The reading test checks that each comes
    // back with its own kind.
    prefs.setPath("ThumbnailStyle.Size", 128);
    prefs.setPath("ThumbnailStyle.Visible", true);
    return prefs;
}

TEST(XmlPropertyList, WritesTheExactPlatformLayout)
{
    const auto xml = fixtureValue().toXmlPropertyList();
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, readFixture("preferences.plist"));
}

TEST(XmlPropertyList, ReadsTheFixtureBack)
{
    std::string error;
    // The error text is only filled in on refusal; it is streamed into the assertion so a failing
    // read says why.
    const auto value = Value::fromXmlPropertyList(readFixture("preferences.plist"), &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, fixtureValue());
    EXPECT_TRUE(value->getPath("ThumbnailStyle.Ratio").isReal());
    EXPECT_TRUE(value->getPath("ThumbnailStyle.Size").isInteger());
    EXPECT_TRUE(value->getPath("ThumbnailStyle.Visible").isBoolean());
}

TEST(XmlPropertyList, SmallValuesAreWrittenAsExpected)
{
    struct Case {
        Value value;
        std::string body;
    };
    // Worked cases: a CR is written as &#13; while tab and LF stay literal, because a reader turns
    // a bare CR into LF (see "a\r\nb\rc" in ReadsOrdinaryVariants). Reals use their shortest form,
    // so 2.0 is "2". Data goes base64-encoded on a line of its own, so "ab" becomes YWI= and empty
    // data an empty line. Nested arrays are indented one tab per level.
    const Case cases[] = {
        {Value(""), "<string></string>\n"},
        {Value("a\tb\nc\rd"), "<string>a\tb\nc&#13;d</string>\n"},
        {Value(-5), "<integer>-5</integer>\n"},
        {Value(18446744073709551615ull), "<integer>18446744073709551615</integer>\n"},
        {Value(0.1), "<real>0.1</real>\n"},
        {Value(2.0), "<real>2</real>\n"},
        {Value(1e300), "<real>1e+300</real>\n"},
        {Value(-std::numeric_limits<double>::infinity()), "<real>-infinity</real>\n"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "<real>nan</real>\n"},
        {Value::data("", 0), "<data>\n</data>\n"},
        {Value::data("ab", 2), "<data>\nYWI=\n</data>\n"},
        {Value::array({Value::array({true})}), "<array>\n\t<array>\n\t\t<true/>\n\t</array>\n</array>\n"},
    };
    for (const auto& c : cases) {
        const auto xml = c.value.toXmlPropertyList();
        ASSERT_TRUE(xml) << c.body;
        EXPECT_EQ(*xml, wrap(c.body));
    }
}

TEST(XmlPropertyList, RoundTripIsByteIdentical)
{
    // Forty levels, each a dictionary holding an array of the previous value and the level number.
    // That makes 80 containers deep, below the 256 nested arrays the reader accepts.
    Value deep = "leaf";
    for (int i = 0; i < 40; ++i)
        deep = Value::dictionary({{"level" + std::to_string(i), Value::array({deep, i})}});
    // Extremes that must survive unchanged: the smallest and largest integers, the smallest
    // subnormal, negative zero, a real with no short exact form, infinity, and dates at both ends
    // of the four-digit-year range. Of the data, 51 bytes make 68 base64 characters, which is 17
    // groups of three bytes.
    const Value cases[] = {
        fixtureValue(),
        Value("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7 & <tags> ]]> \"quoted\" 'single'"),
        Value("tab \t and \r\n line ends"),
        Value(std::numeric_limits<long long>::min()),
        Value(std::numeric_limits<unsigned long long>::max()),
        Value(5e-324),
        Value(-0.0),
        Value(1.0 / 3.0),
        Value(std::numeric_limits<double>::infinity()),
        Value(counting(1000)),
        Value(counting(51)), // exactly one line
        Value(Date {-62167219200}),
        Value(Date {253402300799}),
        Value::array({}),
        Value::dictionary({}),
        Value::dictionary({{"", ""}, {"key & <more>", Value::array({Value::dictionary({}), Value::array({})})}}),
        deep,
    };
    // Each case is written, read back equal and of the same type, and written again to the very
    // same bytes. The type check is separate so a kind that changes on the way cannot pass through
    // equality alone.
    for (const auto& value : cases) {
        const auto first = value.toXmlPropertyList();
        ASSERT_TRUE(first) << value.description();
        std::string error;
        const auto parsed = Value::fromXmlPropertyList(*first, &error);
        ASSERT_TRUE(parsed) << error << "\n" << *first;
        EXPECT_EQ(*parsed, value) << *first;
        EXPECT_EQ(parsed->type(), value.type());
        const auto second = parsed->toXmlPropertyList();
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *first);
    }
}

TEST(XmlPropertyList, TextIsAlwaysWellFormedXml)
{
    // Picture metadata and file names bring any bytes: what XML cannot hold is replaced (text
    // that is not UTF-8) or left out (forbidden characters) for other programs, or written as
    // base64 when the program reads it back itself (file paths), and xmllint takes every
    // document.
    if (test::commandOutput("command -v xmllint").empty())
        VISTEL_SKIP_UNAVAILABLE() << "xmllint is not installed";
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    // How bad bytes are counted: a lead byte cut short by '!' becomes one U+FFFD, while an
    // overlong or out-of-range sequence gives one U+FFFD per byte. For example, C0 AF gives two
    // and ED A0 80 gives three.
    const struct {
        const char* what;
        std::string text, kept;
    } cases[] = {
        {"controls left out, tab, LF and CR kept", std::string("a\x01" "b\x1b\x1f\0" "c\t\n\r", 11), "abc\t\n\r"},
        {"a stray continuation byte", "x\x80y", "x" + fffd + "y"},
        {"Latin-1 bytes", "Stra\xDF" "e \xE9t\xE9", "Stra" + fffd + "e " + fffd + "t" + fffd},
        {"a sequence cut short counts once", "\xE6\x97!", fffd + "!"},
        {"an overlong slash", "\xC0\xAF", fffd + fffd},
        {"an encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"U+FFFE and U+FFFF left out", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", "ab"},
        {"valid text untouched", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xB7 \xEF\xBF\xBD", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x93\xB7 \xEF\xBF\xBD"},
        {"cut at the end", "end\xF0\x9F\x93", "end" + fffd},
    };
    test::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In a value and in a key.
        const auto xml = Value::dictionary({{c.text, c.text}}).toXmlPropertyList();
        ASSERT_TRUE(xml);
        // The kept text may hold a CR, which is written as &#13;. Each case has at most one, so
        // replacing the first is enough.
        std::string written = c.kept;
        if (const auto cr = written.find('\r'); cr != std::string::npos)
            written.replace(cr, 1, "&#13;");
        EXPECT_EQ(*xml, wrap("<dict>\n\t<key>" + written + "</key>\n\t<string>" + written + "</string>\n</dict>\n"));
        const std::string path = folder / "exported.plist";
        std::ofstream(path, std::ios::binary) << *xml;
        EXPECT_EQ(test::commandOutput("xmllint --noout --nonet " + test::shellQuoted(path) + " 2>&1 && echo well-formed"),
                  "well-formed");
        const auto back = Value::fromXmlPropertyList(*xml);
        ASSERT_TRUE(back);
        // The ordinary document reads back to the kept text under the kept key, not to the
        // original bytes.
        EXPECT_EQ(back->get(c.kept).toString(), c.kept);

        // Written exactly: every byte comes back, in a value, an array and a key.
        const Value exact = Value::dictionary({{c.text, Value::array({c.text})}});
        // The exact writer keeps every byte through base64 where XML cannot hold the text. The
        // document must still pass xmllint and read back equal to the original, including the key.
        const auto exactXml = exactXmlPropertyList(exact);
        ASSERT_TRUE(exactXml);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << *exactXml;
        EXPECT_EQ(test::commandOutput("xmllint --noout --nonet " + test::shellQuoted(path) + " 2>&1 && echo well-formed"),
                  "well-formed");
        const auto exactBack = Value::fromXmlPropertyList(*exactXml);
        ASSERT_TRUE(exactBack);
        EXPECT_EQ(*exactBack, exact);
        // When the text needed no change, the exact writer gives the same document as the ordinary
        // one, so base64 appears only where needed.
        if (c.kept == c.text) {
            EXPECT_EQ(*exactXml, *exact.toXmlPropertyList()); // nothing to keep: the same document
        }
    }
}

TEST(XmlPropertyList, KeysAreWrittenAsTheyWillBeReadBack)
{
    // A key loses a control character: it is written where the reader will sort it, and of two
    // keys that become one, the first is kept. Writing what was read gives the same bytes.
    const Value value = Value::dictionary({{"a\x01z", 1}, {"ab", 2}, {"az", 3}});
    const auto xml = value.toXmlPropertyList();
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, wrap("<dict>\n\t<key>ab</key>\n\t<integer>2</integer>\n\t<key>az</key>\n\t<integer>1</integer>\n</dict>\n"));
    const auto back = Value::fromXmlPropertyList(*xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toXmlPropertyList(), xml);
}

TEST(XmlPropertyList, ValuesWithoutAPropertyListFormAreRefused)
{
    // An Object subclass with no property-list form, so a dictionary holding one cannot be
    // written.
    class Token : public Object { };
    // Refused: a null value on its own or inside an array, an object, an infinite date, and a date
    // past the last four-digit year.
    const Value cases[] = {
        Value(),
        Value::array({1, Value()}),
        Value::dictionary({{"object", Value(makeRef<Token>())}}),
        Value(Date {std::numeric_limits<double>::infinity()}),
        Value(Date {253402300800}), // year 10000
    };
    for (const auto& value : cases)
        EXPECT_FALSE(value.toXmlPropertyList()) << value.description();

    // Writing refuses 300 levels of arrays as well, so depth is bounded on both sides.
    Value tooDeep = 1;
    for (int i = 0; i < 300; ++i)
        tooDeep = Value::array({tooDeep});
    EXPECT_FALSE(tooDeep.toXmlPropertyList());
}

TEST(XmlPropertyList, ReadsOrdinaryVariants)
{
    struct Case {
        const char* xml;
        Value expected;
    };
    // Accepted variants include: a BOM, a single-quoted declaration, comments anywhere, numeric
    // and named character references, CDATA, CR and CRLF read as LF, and spaces around an integer.
    // Also accepted are hex and signed numbers, a spelled-out Infinity, base64 with spaces or
    // missing padding ("YQ" is "a"), and keys out of order, which read as the same dictionary. The
    // last two cases read older non-UTF-8 bytes as they are, directly or through base64 keys and
    // strings.
    const Case cases[] = {
        {"<plist><string>bare</string></plist>", Value("bare")},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<plist version=\"1.0\"><true/></plist>", Value(true)},
        {"<!-- before --><plist>\n  <!-- inside -->\n  <dict>\n    <key>a</key>  <!-- between -->\n"
         "    <integer> 42 </integer>\n  </dict>\n</plist>\n<!-- after -->\n",
         Value::dictionary({{"a", 42}})},
        {"<plist><string>&#65;&#x42;&#x1F4F7;&quot;&apos;</string></plist>", Value("AB\xF0\x9F\x93\xB7\"'")},
        {"<plist><string/></plist>", Value("")},
        {"<plist><string><![CDATA[<raw & text>]]> tail</string></plist>", Value("<raw & text> tail")},
        {"<plist><string>a\r\nb\rc</string></plist>", Value("a\nb\nc")},
        {"<plist><true></true></plist>", Value(true)},
        {"<plist><false /></plist>", Value(false)},
        {"<plist><dict><key/><data/></dict></plist>", Value::dictionary({{"", Value::data("", 0)}})},
        {"<plist><array></array></plist>", Value::array()},
        {"<plist><integer>0x1F</integer></plist>", Value(31)},
        {"<plist><integer>-9223372036854775808</integer></plist>", Value(std::numeric_limits<long long>::min())},
        {"<plist><integer>+7</integer></plist>", Value(7)},
        {"<plist><real>+1.5E2</real></plist>", Value(150.0)},
        {"<plist><real>Infinity</real></plist>", Value(std::numeric_limits<double>::infinity())},
        {"<plist><data>\n  YW\n  I=\n</data></plist>", Value::data("ab", 2)},
        {"<plist><data>YWJj</data></plist>", Value::data("abc", 3)},
        {"<plist><data>YQ</data></plist>", Value::data("a", 1)},
        {"<plist><date>2026-12-09T23:09:04Z</date></plist>", Value(Date {1796857744})},
        {"<plist><dict><key>b</key><integer>2</integer><key>a</key><integer>1</integer></dict></plist>",
         Value::dictionary({{"a", 1}, {"b", 2}})},
        // Preferences written before the writer kept to XML: the bytes as they were.
        {"<plist><dict><key>Path\xE9</key><string>/caf\xE9/\xFF&#1;x</string></dict></plist>",
         Value::dictionary({{"Path\xE9", "/caf\xE9/\xFF\x01x"}})},
        {"<plist><dict><key encoding=\"base64\">6Q==</key><string encoding=\"base64\">\n  L2Nh\n  ZulB\n</string></dict></plist>",
         Value::dictionary({{"\xE9", "/caf\xE9" "A"}})},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto value = Value::fromXmlPropertyList(c.xml, &error);
        ASSERT_TRUE(value) << c.xml << ": " << error;
        EXPECT_EQ(*value, c.expected) << c.xml;
        // Checked apart from equality so that, say, an integer does not come back as a real.
        EXPECT_EQ(value->type(), c.expected.type()) << c.xml;
    }
}

TEST(XmlPropertyList, RefusesDamagedInput)
{
    const std::string fixture = readFixture("preferences.plist");
    // Among the refusals: a plist with nothing or two things in it, data after the end, a key
    // without a value or a value without a key, a repeated key, and integers one past the unsigned
    // 64-bit maximum or one below the signed minimum. Others are an impossible calendar day,
    // base64 with one character or padding in the middle, unknown or surrogate references,
    // internal DTD entities, a processing instruction in text, and an encoding other than UTF-8.
    std::vector<std::string> cases = {
        "",
        "   ",
        "not xml at all",
        "<plist/>",
        "<plist></plist>",
        "<dict></dict>",
        "<plist><string>unterminated</plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><string>a</string></plist>trailing",
        "<plist><string>a</string></plist><plist/>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><true/></dict></plist>",
        "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>",
        "<plist><array><key>a</key></array></plist>",
        "<plist><integer></integer></plist>",
        "<plist><integer/></plist>",
        "<plist><integer>12a</integer></plist>",
        "<plist><integer>18446744073709551616</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>1.5.2</real></plist>",
        "<plist><real>1e999</real></plist>",
        "<plist><real>++1</real></plist>",
        "<plist><date>2026-02-30T00:00:00Z</date></plist>",
        "<plist><data>Y</data></plist>",
        "<plist><data>YW=I</data></plist>",
        "<plist><data>YWI=YWI=</data></plist>",
        "<plist><data>YW*I</data></plist>",
        "<plist><string>&unknown;</string></plist>",
        "<plist><string>&#xD800;</string></plist>",
        "<plist><string>&#x110000;</string></plist>",
        "<plist><string>&amp</string></plist>",
        "<plist><string>a<b/>c</string></plist>",
        "<plist><string><![CDATA[open</string></plist>",
        "<plist><true>x</true></plist>",
        "<plist><bogus/></plist>",
        "<plist><string>a</strin></plist>",
        "<plist><string encoding=\"base64\">YW*I</string></plist>",
        "<plist><string encoding=\"rot13\">n</string></plist>",
        "<plist><dict><key encoding=\"base64\">Y</key><true/></dict></plist>",
        "<plist attr><true/></plist>",
        "<plist a=\"<\"><true/></plist>",
        "<!-- unterminated <plist><true/></plist>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>",
        "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>",
        std::string("<plist><string>nul\0byte</string></plist>", 40),
        "<plist><string>a<?pi x?>b</string></plist>",
        "<!DOCTYPE plist><!DOCTYPE plist><plist><true/></plist>",
        "<plist><true/></plist><!DOCTYPE plist>",
        "<?xml version=\"1.0\" Encoding=\"latin1\"?><plist><true/></plist>",
        fixture.substr(0, fixture.size() / 2),
        fixture.substr(0, fixture.size() - 3),
    };
    // Every strict prefix of a valid file is damaged.
    const std::string small = *Value::dictionary({{"k", Value::array({1, "s"})}}).toXmlPropertyList();
    // Takes a prefix every 7 bytes, from empty up to one byte short. The condition length + 1 <
    // size keeps the whole document out of the cases.
    for (std::size_t length = 0; length + 1 < small.size(); length += 7)
        cases.push_back(small.substr(0, length));

    for (const auto& xml : cases) {
        std::string error;
        EXPECT_FALSE(Value::fromXmlPropertyList(xml, &error)) << xml;
        // Each refusal must also give a reason, not just an empty result.
        EXPECT_FALSE(error.empty()) << xml;
    }
}

TEST(XmlPropertyList, NestingIsBounded)
{
    // Builds depth arrays around a single true inside one plist element.
    auto nested = [](int depth) {
        std::string xml = "<plist>";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        xml += "<true/>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        return xml + "</plist>";
    };
    EXPECT_TRUE(Value::fromXmlPropertyList(nested(200)));
    // 256 levels read, while 257 is refused below, so the bound sits exactly between them.
    EXPECT_TRUE(Value::fromXmlPropertyList(nested(256)));
    // 50 MB of nested arrays: refused for its depth, before a tree of seven million nodes is
    // built, and without deep recursion.
    for (const int depth : {257, 100000, 50 * 1000 * 1000 / 15}) {
        std::string error;
        EXPECT_FALSE(Value::fromXmlPropertyList(nested(depth), &error)) << depth;
        // The error must name nesting, so this refusal is told apart from a syntax or size
        // refusal.
        EXPECT_NE(error.find("nesting"), std::string::npos) << depth << ": " << error;
    }
}

TEST(XmlPropertyList, ValuesOverTheBudgetAreRefused)
{
    // Side by side, empty arrays cost 8 bytes of text each and far more as values: 16 MiB of
    // them would take hundreds of MiB.
    std::string wide = "<plist><array>";
    // (16 << 20) / 8 is 2,097,152 copies of the 8-byte "<array/>", 16 MiB of text.
    for (int i = 0; i < (16 << 20) / 8; ++i)
        wide += "<array/>";
    wide += "</array></plist>";
    std::string error;
    EXPECT_FALSE(Value::fromXmlPropertyList(wide, &error));
    // The refusal names MiB, the unit of the memory budget, rather than a depth or syntax error.
    EXPECT_NE(error.find("MiB"), std::string::npos) << error;

    // A large list of ordinary size reads.
    std::string list = "<plist><array>";
    // 100,000 integers in one array stay within the budget and read in full, the last element
    // included.
    for (int i = 0; i < 100000; ++i)
        list += "<integer>" + std::to_string(i) + "</integer>";
    list += "</array></plist>";
    const auto value = Value::fromXmlPropertyList(list, &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(value->size(), 100000u);
    EXPECT_EQ(value->at(99999), Value(99999));
}

} // namespace
