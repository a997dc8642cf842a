// The committed family tables checked against the numbering rules of the network library and
// against a hand-written count of every family's members. The reader here is deliberately its
// own: a fault in the generator's parser must not hide a fault in a table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// One non-blank, non-comment line of a table, split on whitespace, with its 1-based line number in
// the file so that failures can point back to it.
struct Row {
    std::vector<std::string> cells;
    int line = 0;
};

// The rows of one table, sorted by their first word; a second "family" row would replace the
// first, and the order of rows within each kind is kept as in the file.
struct Family {
    std::string prefix;
    std::vector<std::string> header;
    std::vector<Row> properties, methods, events, lists, appends;
};

std::string tablePath(const std::string& name)
{
    return std::string(VISTEL_SOURCE_DIR) + "/src/NetWrappers/Tables/" + name + ".table";
}

// Reads the table line by line and files each row under its first word. A table that does not open
// is reported, and the family comes back empty, so the tests then fail on their own checks. An
// unknown first word is reported, but reading goes on.
Family readFamily(const std::string& name)
{
    Family family;
    family.prefix = name + "_";
    std::ifstream in(tablePath(name));
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(in.good()) << tablePath(name);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream words(text);
        Row row{{}, line};
        for (std::string word; words >> word;)
            row.cells.push_back(word);
        const std::string kind = row.cells.at(0);
        if (kind == "family")
            family.header = row.cells;
        else if (kind == "property")
            family.properties.push_back(row);
        else if (kind == "method")
            family.methods.push_back(row);
        else if (kind == "event")
            family.events.push_back(row);
        else if (kind == "list")
            family.lists.push_back(row);
        else if (kind == "append")
            family.appends.push_back(row);
        else
            ADD_FAILURE() << name << ":" << line << ": unknown row " << kind;
    }
    return family;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// it does not accept.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Orders names by their lowercased forms, so "localHost" sorts before "LocalPort"; names that
// differ only in case compare equal.
bool caseInsensitiveLess(const std::string& a, const std::string& b)
{
    return lower(a) < lower(b);
}

// Counts the argument parts of a selector, e.g. "setFoo:atIndex:" gives 2 and "foo" gives 0.
int colons(const std::string& selector)
{
    return static_cast<int>(std::count(selector.begin(), selector.end(), ':'));
}

std::string withoutColons(std::string selector)
{
    selector.erase(std::remove(selector.begin(), selector.end(), ':'), selector.end());
    return selector;
}

// Splits an argument-kind cell on commas, e.g. "string,int" gives {"string", "int"}; the cell "-"
// stands for no arguments and gives an empty list.
std::vector<std::string> kinds(const std::string& cell)
{
    std::vector<std::string> result;
    if (cell == "-")
        return result;
    std::istringstream in(cell);
    for (std::string kind; std::getline(in, kind, ',');)
        result.push_back(kind);
    return result;
}

// The sort name of a property: the getter, or for a write-only property the setter without
// its leading "set".
std::string propertyName(const Row& row)
{
    const std::string& getter = row.cells[2];
    if (getter != "-")
        return withoutColons(getter);
    // A write-only property such as setter "setTimeout:" sorts as "Timeout"; the capital does not
    // matter, because the order is compared without case.
    return withoutColons(row.cells[3]).substr(3);
}

// The expected size of one family. propertyIds counts the distinct ids of the non-data property
// rows, byteForms the data rows, and methods and events count rows.
struct Counts {
    const char* name;
    int propertyIds, byteForms, methods, events;
};

// Written out by hand from the library's own member count of each family.
const Counts kCounts[] = {
    {"CertMgr", 21, 2, 19, 5},      {"FileMailerS", 42, 4, 10, 8}, {"FTPS", 34, 4, 16, 9},
    {"HTMLMailerS", 49, 4, 10, 8},  {"HTTPS", 51, 6, 9, 13},       {"IMAPS", 56, 4, 34, 12},
    {"IPPortS", 27, 6, 8, 8},       {"LDAPS", 40, 5, 13, 11},      {"NNTPS", 47, 4, 15, 12},
    {"POPS", 40, 4, 12, 10},        {"RSSS", 57, 4, 11, 13},       {"SMPPS", 30, 4, 11, 7},
    {"SMTPS", 43, 4, 14, 9},        {"SNPPS", 25, 4, 7, 5},        {"SOAPS", 65, 4, 12, 13},
    {"TelnetS", 33, 7, 5, 14},      {"WebDAVS", 42, 5, 21, 15},    {"WebFormS", 45, 5, 8, 13},
    {"WebUploadS", 45, 5, 9, 14},   {"XMPPS", 36, 4, 18, 13},
};

// Runs each test once per kCounts entry; SetUp reads that family's table afresh for every test.
class FamilyTable : public ::testing::TestWithParam<Counts> {
protected:
    void SetUp() override { family = readFamily(GetParam().name); }
    Family family;
};

// The header row must read "family", then the prefix, then the class name with "IPWorksSSL" in
// front, then the lowercased name.
TEST_P(FamilyTable, HeaderNamesClassAndFactoryAfterThePrefix)
{
    const std::string name = GetParam().name;
    ASSERT_EQ(family.header.size(), 4u);
    EXPECT_EQ(family.header[1], name + "_");
    EXPECT_EQ(family.header[2], "IPWorksSSL" + name);
    EXPECT_EQ(family.header[3], lower(name));
}

TEST_P(FamilyTable, CountsMatchTheLibrary)
{
    std::set<int> textIds;
    int byteForms = 0;
    // Data rows are the byte forms and are counted apart; the other ids go into a set, so rows
    // that share an id count once.
    for (const Row& row : family.properties) {
        if (row.cells[4] == "data")
            ++byteForms;
        else
            textIds.insert(std::stoi(row.cells[1]));
    }
    EXPECT_EQ(static_cast<int>(textIds.size()), GetParam().propertyIds);
    EXPECT_EQ(byteForms, GetParam().byteForms);
    EXPECT_EQ(static_cast<int>(family.methods.size()), GetParam().methods);
    EXPECT_EQ(static_cast<int>(family.events.size()), GetParam().events);
}

// Non-data property ids must run 1, 2, 3 in table order, and their sort names must then be in
// case-insensitive order. stable_sort keeps names that differ only in case in their table order.
TEST_P(FamilyTable, PropertyIdsRunAlphabetically)
{
    std::vector<std::string> byId;
    for (const Row& row : family.properties) {
        // A property row has six cells, or seven when the seventh is "action"; the first bad row
        // stops this test.
        ASSERT_TRUE(row.cells.size() == 6u || (row.cells.size() == 7u && row.cells[6] == "action"))
            << "line " << row.line;
        if (row.cells[4] == "data")
            continue;
        const int id = std::stoi(row.cells[1]);
        EXPECT_EQ(id, static_cast<int>(byId.size()) + 1) << "line " << row.line;
        byId.push_back(propertyName(row));
    }
    std::vector<std::string> expected = byId;
    std::stable_sort(expected.begin(), expected.end(), caseInsensitiveLess);
    // In SOAPS, otherHeaders takes id 19 (index 18), so the expected order is rebuilt with it
    // moved there, and its two neighbours are checked by name.
    if (family.prefix == "SOAPS_") {
        // The one break in the rule: otherHeaders holds 19, ahead of idle and localHost.
        expected.erase(std::find(expected.begin(), expected.end(), "otherHeaders"));
        expected.insert(expected.begin() + 18, "otherHeaders");
        EXPECT_EQ(byId.at(18), "otherHeaders");
        EXPECT_EQ(byId.at(19), "idle");
        EXPECT_EQ(byId.at(20), "localHost");
    }
    EXPECT_EQ(byId, expected);
}

TEST_P(FamilyTable, ByteFormsAreExactlyTheCountedTexts)
{
    // Pairs every counted text with the byte form of the same id. Equal map sizes, with every
    // counted id found among the data ids, make the pairing one to one.
    std::map<int, const Row*> counted, data;
    for (const Row& row : family.properties) {
        const std::string& kind = row.cells[4];
        if (kind == "counted")
            counted[std::stoi(row.cells[1])] = &row;
        if (kind == "data")
            data[std::stoi(row.cells[1])] = &row;
    }
    ASSERT_EQ(counted.size(), data.size());
    for (const auto& [id, text] : counted) {
        ASSERT_TRUE(data.count(id)) << "id " << id << " has no byte form";
        const Row& bytes = *data[id];
        const std::string& getter = text->cells[2];
        const std::string& setter = text->cells[3];
        EXPECT_EQ(bytes.cells[2], getter == "-" ? "-"
                                                : withoutColons(getter) + "B" + (colons(getter) ? ":" : ""));
        EXPECT_EQ(bytes.cells[3], setter == "-" ? "-"
                                                : setter.substr(0, setter.find(':')) + "B" + setter.substr(setter.find(':')));
        EXPECT_EQ(bytes.cells[5], text->cells[5]);
    }
}

// The getter takes one colon per index and the setter one more for the value. When both exist, the
// setter is "set" plus the getter with its first letter raised, e.g. "host" and "setHost:".
TEST_P(FamilyTable, AccessorsHaveOneArgumentPartPerValueAndIndex)
{
    const std::set<std::string> kinds{"string", "counted", "data", "int", "bool"};
    for (const Row& row : family.properties) {
        EXPECT_TRUE(kinds.count(row.cells[4])) << "line " << row.line;
        const bool indexed = row.cells[5] == "indexed";
        EXPECT_TRUE(indexed || row.cells[5] == "plain") << "line " << row.line;
        // A row must have at least one accessor; "-" stands for a missing one.
        EXPECT_FALSE(row.cells[2] == "-" && row.cells[3] == "-") << "line " << row.line;
        if (row.cells[2] != "-") {
            EXPECT_EQ(colons(row.cells[2]), indexed ? 1 : 0) << "line " << row.line;
        }
        if (row.cells[3] != "-") {
            EXPECT_EQ(colons(row.cells[3]), indexed ? 2 : 1) << "line " << row.line;
            EXPECT_EQ(row.cells[3].substr(0, 3), "set") << "line " << row.line;
            if (row.cells[2] != "-") {
                std::string name = withoutColons(row.cells[2]);
                name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
                EXPECT_EQ(withoutColons(row.cells[3]), "set" + name) << "line " << row.line;
            }
        }
    }
}

TEST_P(FamilyTable, ConfigFirstThenMethodsAlphabetically)
{
    // The first method must be config with id 1. The rest must have ids that follow their
    // position, as many colons as argument kinds, and a return cell of "-", string or counted.
    ASSERT_FALSE(family.methods.empty());
    const Row& config = family.methods.front();
    EXPECT_EQ(config.cells, (std::vector<std::string>{"method", "1", "config:", "string", "string"}));
    const std::set<std::string> argumentKinds{"string", "data", "int"};
    std::vector<std::string> selectors;
    for (size_t i = 0; i < family.methods.size(); ++i) {
        const Row& row = family.methods[i];
        ASSERT_EQ(row.cells.size(), 5u) << "line " << row.line;
        EXPECT_EQ(std::stoi(row.cells[1]), static_cast<int>(i) + 1) << "line " << row.line;
        const auto arguments = kinds(row.cells[3]);
        EXPECT_EQ(colons(row.cells[2]), static_cast<int>(arguments.size())) << "line " << row.line;
        for (const auto& kind : arguments)
            EXPECT_TRUE(argumentKinds.count(kind)) << "line " << row.line;
        EXPECT_TRUE(row.cells[4] == "-" || row.cells[4] == "string" || row.cells[4] == "counted")
            << "line " << row.line;
        // config is left out of the order check, because it is pinned first rather than sorted.
        if (i > 0)
            selectors.push_back(row.cells[2]);
    }
    EXPECT_TRUE(std::is_sorted(selectors.begin(), selectors.end(), caseInsensitiveLess));
}

// Events are numbered from 1 in table order, each selector begins with "on", and the names after
// "on" must run in case-insensitive order.
TEST_P(FamilyTable, EventsRunAlphabeticallyWithoutOn)
{
    const std::set<std::string> argumentKinds{"string", "data", "int", "long", "bool", "int&"};
    std::vector<std::string> names;
    for (size_t i = 0; i < family.events.size(); ++i) {
        const Row& row = family.events[i];
        ASSERT_EQ(row.cells.size(), 4u) << "line " << row.line;
        EXPECT_EQ(std::stoi(row.cells[1]), static_cast<int>(i) + 1) << "line " << row.line;
        ASSERT_EQ(row.cells[2].substr(0, 2), "on") << "line " << row.line;
        const auto arguments = kinds(row.cells[3]);
        EXPECT_EQ(colons(row.cells[2]), static_cast<int>(arguments.size())) << "line " << row.line;
        for (const auto& kind : arguments)
            EXPECT_TRUE(argumentKinds.count(kind)) << "line " << row.line;
        names.push_back(row.cells[2].substr(2));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), caseInsensitiveLess));
}

// Every indexed property belongs to exactly one list, sized by a plain int property of the
// family; an append row's method takes one argument per member it extends.
TEST_P(FamilyTable, IndexedPropertiesAreCountedByOneList)
{
    // Keyed by the getter selector, or by the setter for a write-only property; list and append
    // rows name properties by these same selectors.
    std::map<std::string, const Row*> byName;
    for (const Row& row : family.properties)
        if (row.cells[4] != "data")
            byName[row.cells[2] != "-" ? row.cells[2] : row.cells[3]] = &row;
    std::map<std::string, int> listed;
    // A list row is "list", then the count property, then its members. The count must be a plain
    // int property, and each member is tallied across all lists.
    for (const Row& list : family.lists) {
        ASSERT_GE(list.cells.size(), 3u) << "line " << list.line;
        ASSERT_TRUE(byName.count(list.cells[1])) << "line " << list.line;
        const Row& count = *byName[list.cells[1]];
        EXPECT_EQ(count.cells[4], "int") << "line " << list.line;
        EXPECT_EQ(count.cells[5], "plain") << "line " << list.line;
        for (size_t i = 2; i < list.cells.size(); ++i)
            ++listed[list.cells[i]];
    }
    for (const auto& [name, row] : byName) {
        if (row->cells[5] == "indexed") {
            // operator[] gives 0 for an indexed property that no list names, so the check fails
            // for it too.
            EXPECT_EQ(listed[name], 1) << name;
        }
    }
    // An append row is "append", then a method selector, then the members it extends. That method
    // must take one argument per member, and each member must already belong to exactly one list.
    for (const Row& append : family.appends) {
        const auto method = std::find_if(family.methods.begin(), family.methods.end(),
                                         [&](const Row& m) { return m.cells[2] == append.cells[1]; });
        ASSERT_NE(method, family.methods.end()) << "line " << append.line;
        EXPECT_EQ(kinds(method->cells[3]).size() + 2, append.cells.size()) << "line " << append.line;
        for (size_t i = 2; i < append.cells.size(); ++i)
            EXPECT_EQ(listed[append.cells[i]], 1) << "line " << append.line;
    }
}

// One parameter set per kCounts entry, so every family in that array gets all the tests above.
INSTANTIATE_TEST_SUITE_P(AllFamilies, FamilyTable, ::testing::ValuesIn(kCounts),
                         vistel::test::CaseName());

} // namespace
