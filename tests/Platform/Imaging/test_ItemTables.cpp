// The item tables of a HEIF's metadata box read field by field: the primary item, the references
// between items and the property associations, from small boxes laid out by hand, whole, cut
// short and with bytes left over; and the associations written back as they were read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BigEndianBytes.h"
#include "Platform/Imaging/ItemTables.h"

using namespace vistel;

namespace {

using TableBytes = std::vector<std::uint8_t>;

// Takes the left side by value, extends that copy and returns it, so payloads read as chains such
// as big(0, 4) + big(1, 2).
TableBytes operator+(TableBytes a, const TableBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The low `size` bytes of `value`, laid out by appendBigEndian; big(0x1234, 2) gives two bytes.
TableBytes big(std::uint64_t value, unsigned size)
{
    TableBytes out;
    test::appendBigEndian(out, value, size);
    return out;
}

// The 4-byte length counts the 8-byte header too: a 6-byte payload gives a length of 14.
TableBytes box(const char* type, const TableBytes& payload)
{
    return big(8 + payload.size(), 4) + TableBytes(type, type + 4) + payload;
}

// Each reference as its four type characters from the top byte down, the source item, '>' and each
// target followed by a comma; then "whole" or "cut", and " damaged" when any reference was left
// out, e.g. "thmb 9>1, whole".
std::string describe(const ItemReferences& read)
{
    std::string text;
    for (const ItemReference& reference : read.references) {
        for (int shift = 24; shift >= 0; shift -= 8)
            text += char(reference.type >> shift);
        text += " " + std::to_string(reference.from) + ">";
        for (const std::uint32_t to : reference.to)
            text += std::to_string(to) + ",";
        text += " ";
    }
    return text + (read.whole ? "whole" : "cut") + (read.damaged.empty() ? "" : " damaged");
}

// "none" when nothing was read; otherwise each item's number and entries, '!' where the essential
// bit is set and the index from indexOf, ending "exact" or "bytes after".
std::string describe(const std::optional<PropertyAssociations>& read)
{
    if (!read)
        return "none";
    std::string text;
    for (const ItemAssociations& item : read->items) {
        text += std::to_string(item.item) + ":";
        for (const std::uint16_t entry : item.entries)
            text += (entry & read->essentialBit() ? "!" : "") + std::to_string(read->indexOf(entry)) + ",";
        text += " ";
    }
    return text + (read->exact ? "exact" : "bytes after");
}

} // namespace

TEST(ItemTables, ReadsThePrimaryItemOfEachVersion)
{
    // The first 4 bytes are version and flags, so 1u << 24 puts version 1 in the top byte; version
    // 0 reads a 2-byte item and version 1 a 4-byte one, so version 1 with only 2 bytes, or 3 bytes
    // of header alone, gives no item.
    EXPECT_EQ(readPrimaryItem(big(0, 4) + big(0x1234, 2)), 0x1234u);
    EXPECT_EQ(readPrimaryItem(big(1u << 24, 4) + big(0x12345678, 4)), 0x12345678u);
    EXPECT_EQ(readPrimaryItem(big(1u << 24, 4) + big(0x1234, 2)), std::nullopt);
    EXPECT_EQ(readPrimaryItem(big(0, 3)), std::nullopt);
}

TEST(ItemTables, ReadsReferencesAndLeavesOutTheDamagedOnes)
{
    struct Case {
        const char* name;
        TableBytes payload;
        std::string read;
    };
    // From item 1, a count of 3, then targets 2, 3 and 4, each 16 bits under version 0.
    const TableBytes grid = box("dimg", big(1, 2) + big(3, 2) + big(2, 2) + big(3, 2) + big(4, 2));
    const TableBytes thumbnail = box("thmb", big(9, 2) + big(1, 2) + big(1, 2));
    // A box whose count of 4 outruns its one target is dropped and marks the read damaged, yet the
    // box after it is still read; a box cut by its last byte ends the read as cut.
    const Case cases[] = {
        {"version 0", big(0, 4) + grid + thumbnail, "dimg 1>2,3,4, thmb 9>1, whole"},
        {"version 1: 32-bit items", big(1u << 24, 4) + box("cdsc", big(7, 4) + big(1, 2) + big(0x10001, 4)), "cdsc 7>65537, whole"},
        {"no references", big(0, 4), "whole"},
        {"no version", big(0, 3), "cut"},
        {"more items counted than held", big(0, 4) + box("dimg", big(1, 2) + big(4, 2) + big(2, 2)) + thumbnail,
         "thmb 9>1, whole damaged"},
        {"too short for its header", big(0, 4) + box("dimg", big(1, 2)) + thumbnail, "thmb 9>1, whole damaged"},
        {"a box past the end", big(0, 4) + grid + TableBytes(thumbnail.begin(), thumbnail.end() - 1), "dimg 1>2,3,4, cut"},
        {"bytes left in a reference", big(0, 4) + box("thmb", big(9, 2) + big(1, 2) + big(1, 2) + big(0, 1)), "thmb 9>1, whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(readItemReferences(c.payload)), c.read);
    }
}

TEST(ItemTables, ReadsAssociationsWithAWholeByteOfCount)
{
    struct Case {
        const char* name;
        TableBytes payload;
        std::string read;
    };
    // 130 associations of one item: more than a 7-bit count holds.
    TableBytes many = big(0, 4) + big(1, 4) + big(5, 2) + big(130, 1);
    std::string manyRead = "5:";
    for (int i = 1; i <= 130; ++i) {
        // 0x81 is index 1 with the essential bit; i % 128 makes the 128th entry index 0, and 130
        // entries need the whole count byte.
        many.push_back(std::uint8_t(i == 1 ? 0x81 : i % 128));
        manyRead += (i == 1 ? "!" : "") + std::to_string(i % 128) + ",";
    }
    // Flags of 1 give 2-byte entries: 0x8123 is essential with index 0x123, that is 291. Version 1
    // gives 32-bit items, here 65537.
    const Case cases[] = {
        {"narrow", big(0, 4) + big(2, 4) + big(1, 2) + big(2, 1) + big(0x81, 1) + big(2, 1) + big(2, 2) + big(0, 1),
         "1:!1,2, 2: exact"},
        {"wide items and indexes", big(0x01000001, 4) + big(1, 4) + big(0x10001, 4) + big(1, 1) + big(0x8123, 2),
         "65537:!291, exact"},
        {"a count over 127", many, manyRead + " exact"},
        {"bytes after the items", big(0, 4) + big(1, 4) + big(1, 2) + big(1, 1) + big(3, 1) + big(0, 2), "1:3, bytes after"},
        {"associations past the end", big(0, 4) + big(1, 4) + big(1, 2) + big(2, 1) + big(3, 1), "none"},
        {"an item past the end", big(0, 4) + big(2, 4) + big(1, 2) + big(0, 1) + big(2, 2), "none"},
        {"no header", big(0, 4) + big(0, 3), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PropertyAssociations> read = readPropertyAssociations(c.payload);
        EXPECT_EQ(describe(read), c.read);
        // Only exact reads are written back, since the bytes after the items would not be.
        if (read && read->exact)
            EXPECT_EQ(writePropertyAssociations(*read), c.payload);
    }
}
