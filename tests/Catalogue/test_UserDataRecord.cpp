// The record of the user's own data, as a file: what was appended reads back as it was left (an
// item moved or removed with what lies below it, and nothing else), and damage costs only the
// entries it touches, an entry whose key still reads saying that its group is unknown.

#include <gtest/gtest.h>

#include <string>

#include "Catalogue/UserDataRecord.h"

using namespace vistel;

namespace {

using Key = UserDataRecord::Key;
using Item = UserDataRecord::Item;

Item rated(const std::string& rating, std::int64_t row, std::set<std::string> keywords = {})
{
    Item item;
    item.row = row;
    item.fields["databaseRating"] = rating;
    item.keywords = std::move(keywords);
    return item;
}

// What the record says each item holds, by key: its rating and keywords, or "unknown".
std::map<std::string, std::string> holdings(const UserDataRecord::Contents& contents)
{
    std::map<std::string, std::string> found;
    for (const auto& [key, item] : contents.items) {
        std::string held = item.unknown ? "unknown" : item.fields.contains("databaseRating") ? item.fields.at("databaseRating") : "-";
        for (const std::string& keyword : item.keywords)
            held += " " + keyword;
        if (item.holdsUserData())
            found[key.volume + ":" + key.path] = held;
    }
    return found;
}

// A record of a few items on a volume "V" and in a tree without volume, and two categories.
UserDataRecord::Entries aRecord()
{
    UserDataRecord::Entries entries;
    entries.header("STORE", true, 0);
    entries.put({"V", "/a/b/one.jpg"}, rated("1", 11, {"sea"}));
    entries.put({"V", "/a/b/c/two.jpg"}, rated("2", 12));
    entries.put({"V", "/a/b c/three.jpg"}, rated("3", 13));
    entries.put({"V", "/a/bee.jpg"}, rated("4", 14));
    entries.put({"", "/home/five.jpg"}, rated("5", 15));
    entries.category("cat-root", {"", "{{{ROOT_CATEGORY_NAME}}}"});
    entries.category("cat-1", {"cat-root", "Albums"});
    return entries;
}

} // namespace

// Appends read back in order: a group put again replaces what it held; a move takes the item and
// what lies below it (never a sibling whose name only begins the same), to another volume too; a
// removal takes what lies below; categories are put and removed.
TEST(UserDataRecordTest, WhatWasAppendedReadsBackAsItWasLeft)
{
    UserDataRecord::Entries entries = aRecord();
    entries.put({"V", "/a/b/one.jpg"}, rated("5", 11, {"sea", "sun"}), UserDataRecord::Fields);
    entries.moved({"V", "/a/b"}, {"V", "/x"});
    entries.moved({"", "/home"}, {"W", "/"});
    entries.put({"V", "/x/c/two.jpg"}, rated("2", 12, {"snow"}), UserDataRecord::Keywords);
    entries.removed({"V", "/a/b c"});
    entries.category("cat-2", {"cat-1", "Trips"});
    entries.categoryRemoved("cat-1");

    const UserDataRecord::Contents contents = UserDataRecord::read(entries.bytes());
    EXPECT_TRUE(contents.whole());
    EXPECT_EQ(contents.storeUUID, "STORE");
    EXPECT_EQ(holdings(contents), (std::map<std::string, std::string> {{"V:/x/one.jpg", "5 sea"},
                                                                        {"V:/x/c/two.jpg", "2 snow"},
                                                                        {"V:/a/bee.jpg", "4"},
                                                                        {"W:/five.jpg", "5"}}));
    EXPECT_EQ(contents.items.at({"V", "/x/c/two.jpg"}).row, 12);
    EXPECT_EQ(contents.categories, (std::map<std::string, UserDataRecord::Category> {
                                       {"cat-root", {"", "{{{ROOT_CATEGORY_NAME}}}"}}, {"cat-2", {"cat-1", "Trips"}}}));
}

// Damage anywhere costs only the entries it touches: a damaged body still names its item, whose
// group is then unknown (never what an earlier entry said); a damaged head is passed over to the
// next entry, the record no longer whole; a record cut in its last entry keeps what came before.
TEST(UserDataRecordTest, DamageCostsOnlyTheEntriesItTouches)
{
    UserDataRecord::Entries before = aRecord();
    UserDataRecord::Entries last;
    last.put({"V", "/a/bee.jpg"}, rated("1", 14, {"damaged"}), UserDataRecord::Fields);
    UserDataRecord::Entries after;
    after.put({"", "/home/six.jpg"}, rated("2", 16));
    const std::string whole = before.bytes() + last.bytes() + after.bytes();
    const std::size_t at = before.bytes().size(), size = last.bytes().size();
    struct Case {
        const char* what;
        std::size_t from, length; // of the damage, from the start of the entry put last
        std::string beeHolds;
        bool whole;
        bool sixRead;
    } cases[] = {
        {"its body", size - 4, 4, "unknown", true, true},
        {"its head", 22, 4, "4", false, true},
        {"its magic", 0, 2, "4", false, true},
        {"the record cut in its body", size - 4, std::string::npos, "unknown", true, false},
        {"the record cut in its head", 10, std::string::npos, "4", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole;
        if (c.length == std::string::npos)
            bytes.resize(at + c.from);
        else
            for (std::size_t i = 0; i < c.length; ++i)
                bytes[at + c.from + i] = char(bytes[at + c.from + i] ^ 0x5a);
        const UserDataRecord::Contents contents = UserDataRecord::read(bytes);
        std::map<std::string, std::string> held = holdings(contents);
        EXPECT_EQ(held["V:/a/bee.jpg"], c.beeHolds);
        EXPECT_EQ(held["V:/a/b/one.jpg"], "1 sea");
        EXPECT_EQ(held.contains(":/home/six.jpg"), c.sixRead);
        EXPECT_EQ(contents.whole(), c.whole);
    }
}

// Bytes that are no record (nothing, a text, a record of garbage) read as nothing, and no header.
TEST(UserDataRecordTest, BytesThatAreNoRecordReadAsNothing)
{
    for (const std::string& bytes : {std::string(), std::string("VUD\xE1 a record it is not"), std::string(4096, '\xE1')}) {
        const UserDataRecord::Contents contents = UserDataRecord::read(bytes);
        EXPECT_FALSE(contents.hasHeader);
        EXPECT_TRUE(contents.items.empty());
        EXPECT_EQ(contents.unreadBytes, bytes.size());
    }
}
