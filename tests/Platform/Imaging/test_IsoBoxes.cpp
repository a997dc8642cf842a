// The one reader of ISO box headers: which boxes a range holds and where a list of them ends,
// under each reader's rules (64-bit lengths refused, a box cut short kept, a bound on the count).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BigEndianBytes.h"
#include "Platform/Imaging/IsoBoxes.h"

using namespace vistel;

namespace {

using BoxBytes = std::vector<std::uint8_t>;

// A box of `type` whose header says `length` (a 64-bit one where `wide`), followed by `payload`
// bytes.
void putBox(BoxBytes& out, const char* type, std::uint64_t length, std::size_t payload, bool wide = false)
{
    test::appendBigEndian(out, wide ? 1 : length, 4);
    out.insert(out.end(), type, type + 4);
    if (wide)
        test::appendBigEndian(out, length, 8);
    out.insert(out.end(), payload, 0x5A);
}

struct BoxListCase {
    const char* name;
    BoxBytes bytes;
    IsoBoxRules rules;
    std::string boxes; // "type:at-end" each, a '*' after one cut short
    bool whole;
};

std::string describe(const IsoBoxList& list)
{
    std::string text;
    for (const IsoBox& box : list.boxes) {
        for (int shift = 24; shift >= 0; shift -= 8)
            text += char(box.type >> shift);
        text += ":" + std::to_string(box.at) + "-" + std::to_string(box.end) + (box.cutShort ? "* " : " ");
    }
    return text;
}

std::vector<BoxListCase> boxListCases()
{
    std::vector<BoxListCase> cases;
    const IsoBoxRules plain, narrow {false, false, 100000}, keep {true, true, 100000}, two {true, false, 2};
    BoxBytes two32;
    putBox(two32, "ftyp", 12, 4);
    putBox(two32, "meta", 10, 2);
    cases.push_back({"two boxes", two32, plain, "ftyp:0-12 meta:12-22 ", true});
    BoxBytes toEnd = two32;
    putBox(toEnd, "mdat", 0, 5);
    cases.push_back({"the last up to the end", toEnd, plain, "ftyp:0-12 meta:12-22 mdat:22-35 ", true});
    BoxBytes wide = two32;
    putBox(wide, "mdat", 19, 3, true);
    cases.push_back({"a 64-bit length", wide, plain, "ftyp:0-12 meta:12-22 mdat:22-41 ", true});
    cases.push_back({"a 64-bit length refused", wide, narrow, "ftyp:0-12 meta:12-22 ", false});
    BoxBytes wideZero = two32;
    putBox(wideZero, "mdat", 0, 3, true);
    cases.push_back({"a 64-bit length of zero", wideZero, plain, "ftyp:0-12 meta:12-22 ", false});
    BoxBytes past = two32;
    putBox(past, "mdat", 40, 3);
    cases.push_back({"past the end", past, plain, "ftyp:0-12 meta:12-22 ", false});
    cases.push_back({"past the end, kept", past, keep, "ftyp:0-12 meta:12-22 mdat:22-33* ", false});
    BoxBytes shortLength = two32;
    putBox(shortLength, "mdat", 7, 3);
    cases.push_back({"a length shorter than its header", shortLength, keep, "ftyp:0-12 meta:12-22 ", false});
    BoxBytes cutHeader = two32;
    cutHeader.insert(cutHeader.end(), {0, 0, 0, 9, 'm'});
    cases.push_back({"a header cut off", cutHeader, keep, "ftyp:0-12 meta:12-22 ", false});
    BoxBytes cutWide = two32;
    test::appendBigEndian(cutWide, 1, 4);
    cutWide.insert(cutWide.end(), {'m', 'd', 'a', 't', 0, 0, 0});
    cases.push_back({"a 64-bit length cut off", cutWide, keep, "ftyp:0-12 meta:12-22 ", false});
    cases.push_back({"more than the bound", toEnd, two, "ftyp:0-12 meta:12-22 ", false});
    cases.push_back({"no bytes", {}, plain, "", true});
    return cases;
}

} // namespace

TEST(IsoBoxes, ListsTheBoxesOfARangeUnderItsRules)
{
    for (const BoxListCase& c : boxListCases()) {
        SCOPED_TRACE(c.name);
        const IsoBoxList list = isoBoxes(c.bytes, c.rules);
        EXPECT_EQ(describe(list), c.boxes);
        EXPECT_EQ(list.whole, c.whole);
    }
}

TEST(IsoBoxes, ReadsARangeWithinTheBytesAndCountsFromTheirStart)
{
    BoxBytes bytes;
    putBox(bytes, "meta", 30, 22);
    putBox(bytes, "free", 8, 0);
    // The payload of "meta" after its version and flags: two boxes, the second up to its end.
    bytes[12] = 0, bytes[13] = 0, bytes[14] = 0, bytes[15] = 10;
    std::copy_n("pitm", 4, bytes.begin() + 16);
    bytes[22] = 0, bytes[23] = 0, bytes[24] = 0, bytes[25] = 0;
    std::copy_n("iloc", 4, bytes.begin() + 26);
    const IsoBoxList inner = isoBoxes(bytes, 12, 30);
    EXPECT_EQ(describe(inner), "pitm:12-22 iloc:22-30 ");
    EXPECT_TRUE(inner.whole);
    ASSERT_NE(findIsoBox(inner.boxes, boxType("iloc")), nullptr);
    EXPECT_EQ(findIsoBox(inner.boxes, boxType("iloc"))->payload(), 30u);
    EXPECT_EQ(findIsoBox(inner.boxes, boxType("iinf")), nullptr);
}
