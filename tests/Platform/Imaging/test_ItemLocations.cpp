// A HEIF's item location box read field by field: what each version lays out, the boxes whose
// field sizes the format does not have or that are cut short, and the turn that moves the data
// after a grown metadata box by what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "BigEndianBytes.h"
#include "Platform/Imaging/ItemLocations.h"
#include "Imaging/Turn/LosslessTurn.h"

using namespace vistel;

namespace {

using LocationBytes = std::vector<std::uint8_t>;

std::uint64_t bigAt(const LocationBytes& bytes, std::size_t at, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | bytes.at(at + i);
    return value;
}

struct WrittenItem {
    std::uint32_t item;
    unsigned construction;
    std::uint16_t reference;
    std::uint64_t base;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // offset, length
};

// The payload of an item location box as a writer of the format lays it out.
LocationBytes locationBox(const ItemLocationFields& f, const std::vector<WrittenItem>& items)
{
    LocationBytes out;
    test::appendBigEndian(out, f.version, 1);
    test::appendBigEndian(out, 0, 3);
    test::appendBigEndian(out, f.offsetSize << 12 | f.lengthSize << 8 | f.baseSize << 4 | f.indexSize, 2);
    test::appendBigEndian(out, items.size(), f.version < 2 ? 2 : 4);
    for (const WrittenItem& item : items) {
        test::appendBigEndian(out, item.item, f.version < 2 ? 2 : 4);
        if (f.version > 0)
            test::appendBigEndian(out, item.construction, 2);
        test::appendBigEndian(out, item.reference, 2);
        test::appendBigEndian(out, item.base, f.baseSize);
        test::appendBigEndian(out, item.extents.size(), 2);
        for (std::size_t e = 0; e < item.extents.size(); ++e) {
            test::appendBigEndian(out, e + 1, f.indexSize);
            test::appendBigEndian(out, item.extents[e].first, f.offsetSize);
            test::appendBigEndian(out, item.extents[e].second, f.lengthSize);
        }
    }
    return out;
}

std::vector<ItemLocation> readAll(const LocationBytes& payload, bool* ok)
{
    ItemLocationBox box(payload);
    std::vector<ItemLocation> items;
    ItemLocation location;
    while (box.next(location))
        items.push_back(location);
    *ok = box.ok();
    return items;
}

LocationBytes readHEIF(const char* name)
{
    std::ifstream in(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/heif/data/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the payload of the item location box of a HEIF lies: in its top-level "meta" box.
std::size_t locationPayloadAt(const LocationBytes& file)
{
    for (std::size_t at = 0; at + 8 <= file.size();) {
        const std::size_t size = bigAt(file, at, 4);
        if (std::memcmp(file.data() + at + 4, "meta", 4) == 0) {
            for (std::size_t child = at + 12; child + 8 <= at + size; child += bigAt(file, child, 4))
                if (std::memcmp(file.data() + child + 4, "iloc", 4) == 0)
                    return child + 8;
            break;
        }
        if (size < 8)
            break;
        at += size;
    }
    ADD_FAILURE() << "no item location box";
    return 0;
}

} // namespace

// Each version's layout read back as written, with the places of the base and extent offsets
// (which the turn writes anew) naming those very fields.
TEST(ItemLocations, EachVersionReadsAsWritten)
{
    struct Case {
        const char* name;
        ItemLocationFields fields;
        std::vector<WrittenItem> items;
    };
    const std::vector<Case> cases = {
        {"version 0, 4-byte offsets and lengths", {0, 4, 4, 0, 0}, {{1, 0, 0, 0, {{120, 4000}}}, {2, 0, 0, 0, {{4120, 300}, {9000, 12}}}}},
        {"version 1, 8-byte fields, a base, data in the box", {1, 8, 8, 4, 0}, {{7, 1, 0, 1u << 20, {{0, 16}}}, {8, 0, 0, 700, {}}}},
        {"version 2, indexes, another file", {2, 4, 8, 8, 4}, {{0x12345, 0, 1, 5, {{1, 2}, {3, 4}}}}},
        {"no base nor offsets: whole items", {1, 0, 4, 0, 0}, {{3, 2, 0, 0, {{0, 50}}}}},
    };
    for (const Case& c : cases) {
        const LocationBytes payload = locationBox(c.fields, c.items);
        ItemLocationBox box(payload);
        EXPECT_EQ(box.fields().offsetSize, c.fields.offsetSize) << c.name;
        EXPECT_EQ(box.fields().baseSize, c.fields.baseSize) << c.name;
        bool ok = false;
        const std::vector<ItemLocation> read = readAll(payload, &ok);
        EXPECT_TRUE(ok) << c.name;
        ASSERT_EQ(read.size(), c.items.size()) << c.name;
        for (std::size_t i = 0; i < read.size(); ++i) {
            const WrittenItem& written = c.items[i];
            EXPECT_EQ(read[i].item, written.item) << c.name;
            EXPECT_EQ(read[i].construction, written.construction) << c.name;
            EXPECT_EQ(read[i].reference, written.reference) << c.name;
            EXPECT_EQ(read[i].inThisFile(), written.construction == 0 && written.reference == 0) << c.name;
            EXPECT_EQ(read[i].base, written.base) << c.name;
            EXPECT_EQ(bigAt(payload, read[i].baseAt, c.fields.baseSize), written.base) << c.name;
            ASSERT_EQ(read[i].extents.size(), written.extents.size()) << c.name;
            for (std::size_t e = 0; e < written.extents.size(); ++e) {
                EXPECT_EQ(read[i].extents[e].offset, written.extents[e].first) << c.name;
                EXPECT_EQ(read[i].extents[e].length, written.extents[e].second) << c.name;
                EXPECT_EQ(bigAt(payload, read[i].extents[e].offsetAt, c.fields.offsetSize), written.extents[e].first)
                    << c.name;
            }
        }
    }
}

// A version the format does not have, a field of a size it does not have, or a box cut short
// anywhere: the box is damaged, and no item past the damage is given.
TEST(ItemLocations, BoxesOfOtherVersionsOrFieldSizesOrCutShortAreDamaged)
{
    const std::vector<WrittenItem> items = {{1, 0, 0, 0, {{120, 4000}}}};
    struct Case {
        const char* name;
        ItemLocationFields fields;
        bool damaged;
    };
    const Case cases[] = {
        {"version 3", {3, 4, 4, 0, 0}, true},
        {"2-byte offsets", {0, 2, 4, 0, 0}, true},
        {"15-byte lengths", {0, 4, 15, 0, 0}, true},
        {"1-byte base offsets", {1, 4, 4, 1, 0}, true},
        {"2-byte indexes", {1, 4, 4, 0, 2}, true},
        {"8-byte fields", {2, 8, 8, 8, 8}, false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const std::vector<ItemLocation> read = readAll(locationBox(c.fields, items), &ok);
        EXPECT_EQ(ok, !c.damaged) << c.name;
        EXPECT_EQ(read.size(), c.damaged ? 0u : 1u) << c.name;
    }
    // Version 0 has no indexes: the index nibble is not read.
    LocationBytes unindexed = locationBox({0, 4, 4, 0, 0}, items);
    unindexed[5] |= 0x0F;
    bool ok = false;
    EXPECT_EQ(readAll(unindexed, &ok).size(), 1u);
    EXPECT_TRUE(ok);

    const LocationBytes whole = locationBox({1, 4, 4, 4, 4}, {{1, 0, 0, 9, {{1, 2}}}, {2, 0, 0, 9, {{3, 4}, {5, 6}}}});
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<ItemLocation> read = readAll(LocationBytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)), &ok);
        EXPECT_FALSE(ok) << cut;
        EXPECT_LE(read.size(), 1u) << cut;
    }
}

// Extents whose fields take no bytes are all the same: a few bytes cannot make the readers
// walk millions of them.
TEST(ItemLocations, ExtentsOfNoBytesAreOneExtent)
{
    const LocationBytes payload = locationBox({0, 0, 0, 0, 0}, {{1, 0, 0, 0, std::vector<std::pair<std::uint64_t, std::uint64_t>>(65535)}});
    ASSERT_EQ(payload.size(), 14u);
    bool ok = false;
    const std::vector<ItemLocation> read = readAll(payload, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].extents.size(), 1u);
}

// A turn that grows the metadata box moves every item's data in this file by as many bytes:
// each extent, read again from the turned file, names the same bytes. Data located otherwise
// (in the metadata box's own data) keeps its numbers. A box the reader refuses is not turned.
TEST(ItemLocations, ATurnMovesEveryItemsData)
{
    LocationBytes ownData = readHEIF("photo.heic"); // version 1: its first item's construction method
    ownData.at(locationPayloadAt(ownData) + 11) = 1;
    const std::pair<const char*, LocationBytes> cases[] = {{"photo.heic", readHEIF("photo.heic")},
        {"grid.heic", readHEIF("grid.heic")}, {"alpha.avif", readHEIF("alpha.avif")},
        {"photo.heic, an item in the metadata box", ownData}};
    for (const auto& [name, file] : cases) {
        ASSERT_FALSE(file.empty()) << name;
        const Outcome<HEIFTurn> turned = turnHEIF(file, Turn::quarterRight());
        ASSERT_TRUE(turned) << name << ": " << turned.failure().reason;
        LocationBytes result = turned.value().head;
        result.insert(result.end(), file.begin() + std::ptrdiff_t(turned.value().resume), file.end());
        const std::size_t grown = result.size() - file.size();
        EXPECT_GT(grown, 0u) << name;

        const std::size_t before = locationPayloadAt(file), after = locationPayloadAt(result);
        const std::span<const std::uint8_t> turnedBytes(result);
        ItemLocationBox original(std::span<const std::uint8_t>(file).subspan(before));
        ItemLocationBox moved(turnedBytes.subspan(after));
        ItemLocation was, is;
        std::size_t extents = 0;
        while (original.next(was)) {
            ASSERT_TRUE(moved.next(is)) << name;
            ASSERT_EQ(is.extents.size(), was.extents.size()) << name;
            if (!was.inThisFile()) {
                EXPECT_EQ(is.base, was.base) << name;
                for (std::size_t e = 0; e < was.extents.size(); ++e, ++extents)
                    EXPECT_EQ(is.extents[e].offset, was.extents[e].offset) << name;
                continue;
            }
            for (std::size_t e = 0; e < was.extents.size(); ++e, ++extents) {
                const std::size_t from = was.base + was.extents[e].offset, to = is.base + is.extents[e].offset;
                EXPECT_EQ(to, from + grown) << name;
                ASSERT_LE(to + is.extents[e].length, result.size()) << name;
                EXPECT_TRUE(std::equal(file.begin() + std::ptrdiff_t(from),
                                       file.begin() + std::ptrdiff_t(from + was.extents[e].length),
                                       result.begin() + std::ptrdiff_t(to)))
                    << name;
            }
        }
        EXPECT_TRUE(original.ok() && moved.ok()) << name;
        EXPECT_GT(extents, 0u) << name;

        LocationBytes odd = file;
        odd[before + 4] = std::uint8_t((odd[before + 4] & 0x0F) | 0x20); // 2-byte offsets
        EXPECT_FALSE(turnHEIF(odd, Turn::quarterRight())) << name;
    }
}
