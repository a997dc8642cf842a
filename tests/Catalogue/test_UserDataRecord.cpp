// The record of the user's own data, as a file: what was appended reads back as it was left (an
// item moved or removed with what lies below it, and nothing else), and damage costs only the
// entries it touches, an entry whose key still reads saying that its group is unknown. A record
// that outgrew what it describes is compacted from itself on a thread of its own while appends go
// on: what they add is kept after it, and a compaction ended at any step leaves the old record or
// the new one whole.

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../Common/Alert/AlertTestSupport.h"
#include "../Common/FileSystem/FileSystemFixtures.h"
#include "Catalogue/UserDataRecord.h"
#include "Platform/ThreadSafety.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::test;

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

namespace {

using Step = UserDataRecord::Step;

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a record says: each item's holdings, then each category.
std::map<std::string, std::string> said(const UserDataRecord::Contents& contents)
{
    std::map<std::string, std::string> found = holdings(contents);
    for (const auto& [id, category] : contents.categories)
        found["category " + id] = category.parent + "/" + category.name;
    return found;
}

// The writer in the background, held at one step until let go: the thread it runs on, and
// whether it went on past that step.
class StepGate {
public:
    StepGate(Step at, bool goesOn) : at_(at), goesOn_(goesOn), creator_(::pthread_self())
    {
        UserDataRecord::setStepHookForTesting([this](Step step) {
            if (step != at_)
                return true;
            UniqueLock lock(mutex_);
            reached_ = true;
            thread_ = ::pthread_self();
            reachedChanged_.notify_all();
            // Never held on the test's own thread (a writer that is not in the background).
            if (!::pthread_equal(thread_, creator_))
                lock.waitFor(reachedChanged_, std::chrono::seconds(30), [this]() REQUIRES(mutex_) { return released_; });
            return goesOn_;
        });
    }
    ~StepGate()
    {
        release();
        UserDataRecord::setStepHookForTesting(nullptr);
    }
    StepGate(const StepGate&) = delete;
    StepGate& operator=(const StepGate&) = delete;
    // Whether the writer reached the step (on a thread other than this one) within a while.
    bool reachedElsewhere()
    {
        UniqueLock lock(mutex_);
        return lock.waitFor(reachedChanged_, std::chrono::seconds(30), [this]() REQUIRES(mutex_) { return reached_; })
            && !::pthread_equal(thread_, ::pthread_self());
    }
    void release()
    {
        Locker lock(mutex_);
        released_ = true;
        reachedChanged_.notify_all();
    }

private:
    const Step at_;
    const bool goesOn_;
    const pthread_t creator_;
    Mutex mutex_;
    std::condition_variable reachedChanged_;
    bool reached_ GUARDED_BY(mutex_) = false;
    bool released_ GUARDED_BY(mutex_) = false;
    pthread_t thread_ GUARDED_BY(mutex_) {};
};

class UserDataRecordCompactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder_.path().empty());
        record_ = UserDataRecord::open(path_, "STORE", [] { return true; });
        ASSERT_TRUE(record_);
        appended_.header("STORE", true, 0);
    }
    void TearDown() override { record_.reset(); }

    void append(const UserDataRecord::Entries& entries)
    {
        ASSERT_TRUE(record_->append(entries));
        appended_.append(entries);
    }
    // Saves of ratings and captions over a few pictures of two folders, moves and categories
    // among them, until the record outgrows what it describes and its compaction begins.
    void appendUntilCompactionBegins()
    {
        // (A record compacted before the append returns stops it too: then the test fails.)
        for (int save = 0; save < 100000 && !record_->remaking() && record_->size() >= appended_.bytes().size(); ++save) {
            UserDataRecord::Entries entries;
            Item item = rated(std::to_string(1 + save % 5), 100 + save % 40, {"k" + std::to_string(save % 7)});
            item.fields["databaseCaption"] = std::string(150, char('a' + save % 26));
            entries.put({"V", "/folder " + std::to_string(save % 2) + "/P" + std::to_string(save % 40) + ".JPG"}, item);
            if (save % 500 == 0)
                entries.category("cat-" + std::to_string(save % 3), {"cat-root", "Album " + std::to_string(save)});
            if (save % 997 == 0)
                entries.moved({"V", "/folder 1"}, {"V", "/folder 2"});
            append(entries);
        }
        ASSERT_TRUE(record_->remaking());
    }
    // The record as a new session finds it once this one ended.
    UserDataRecord::Contents reopened()
    {
        record_.reset();
        return UserDataRecord::readFile(path_);
    }

    TemporaryFolder folder_;
    const std::string path_ = folder_.path() + "/catalogue.sqlite.userdata";
    std::unique_ptr<UserDataRecord> record_;
    UserDataRecord::Entries appended_; // everything the record was told, its header first
};

} // namespace

// The append that makes the record outgrow what it describes returns while its compaction runs on
// another thread; what is appended meanwhile (a rating put twice, a folder moved, a picture
// removed, a category renamed) is kept after the compacted part, in its order; and the record then
// says exactly what its entries said, in a file a fraction of their size.
TEST_F(UserDataRecordCompactionTest, AppendsMadeWhileItCompactsAreKeptInTheirOrder)
{
    StepGate gate(Step::Written, true);
    appendUntilCompactionBegins();
    ASSERT_TRUE(gate.reachedElsewhere());
    const std::uint64_t appendedBefore = appended_.bytes().size();
    UserDataRecord::Entries meanwhile[4];
    meanwhile[0].put({"V", "/folder 0/P2.JPG"}, rated("1", 102, {"first"}));
    meanwhile[1].put({"V", "/folder 0/P2.JPG"}, rated("4", 102, {"second"}));
    meanwhile[1].moved({"V", "/folder 0"}, {"V", "/moved"});
    meanwhile[2].removed({"V", "/moved/P4.JPG"});
    meanwhile[3].category("cat-1", {"cat-root", "Renamed meanwhile"});
    for (const auto& entries : meanwhile)
        append(entries);
    gate.release();
    ASSERT_TRUE(spinUntil([&] { return !record_->remaking(); }));

    const UserDataRecord::Contents expected = UserDataRecord::read(appended_.bytes());
    EXPECT_EQ(said(expected).at("V:/moved/P2.JPG"), "4 second");
    EXPECT_FALSE(said(expected).contains("V:/moved/P4.JPG"));
    EXPECT_LT(record_->size(), appendedBefore / 10);
    const UserDataRecord::Contents compacted = reopened();
    EXPECT_TRUE(compacted.whole());
    EXPECT_EQ(said(compacted), said(expected));
}

// A compaction ended at any step, as a crash ends it, leaves the record it replaces as it was, or
// (once renamed) the compacted one whole: either says what the entries said. The next session's
// record is compacted again, whatever the ended one left beside it.
TEST_F(UserDataRecordCompactionTest, ACompactionEndedAtAnyStepLeavesARecordWhole)
{
    record_.reset();
    const struct Case {
        Step step;
        bool replaced;
    } cases[] = {{Step::Read, false}, {Step::Written, false}, {Step::Carried, false}, {Step::Renamed, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.step));
        std::filesystem::remove(path_);
        record_ = UserDataRecord::open(path_, "STORE", [] { return true; });
        ASSERT_TRUE(record_);
        appended_ = {};
        appended_.header("STORE", true, 0);
        {
            StepGate gate(c.step, false);
            appendUntilCompactionBegins();
            ASSERT_TRUE(gate.reachedElsewhere());
            gate.release();
            ASSERT_TRUE(spinUntil([&] { return !record_->remaking(); }));
        }
        const UserDataRecord::Contents expected = UserDataRecord::read(appended_.bytes());
        const std::string left = (record_.reset(), fileBytes(path_));
        if (c.replaced)
            EXPECT_LT(left.size(), appended_.bytes().size() / 10);
        else
            EXPECT_EQ(left, appended_.bytes());
        const UserDataRecord::Contents found = UserDataRecord::read(left);
        EXPECT_TRUE(found.whole());
        EXPECT_EQ(said(found), said(expected));

        // The next session goes on from it, and compacts it in its turn.
        record_ = UserDataRecord::open(path_, "STORE", [] { return false; });
        ASSERT_TRUE(record_);
        UserDataRecord::Entries more;
        more.put({"V", "/after.jpg"}, rated("2", 7));
        ASSERT_TRUE(record_->append(more));
        appended_.append(more);
        for (int save = 0; save < 100000 && !record_->remaking() && !c.replaced; ++save)
            append(more);
        ASSERT_TRUE(spinUntil([&] { return !record_->remaking(); }));
        const UserDataRecord::Contents next = reopened();
        EXPECT_TRUE(next.whole());
        EXPECT_EQ(said(next), said(UserDataRecord::read(appended_.bytes())));
        EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
    }
}

// A record that does not read whole (an entry damaged on disk) is not compacted from itself: it
// is left as it is, and it is behind, so that the store describes itself in its place.
TEST_F(UserDataRecordCompactionTest, ARecordThatDoesNotReadWholeIsNotCompactedFromItself)
{
    UserDataRecord::Entries first;
    first.put({"V", "/damaged.jpg"}, rated("5", 9, {"soon damaged"}));
    append(first);
    {
        FileDescriptor file(::open(path_.c_str(), O_WRONLY));
        ASSERT_TRUE(file);
        const std::size_t at = appended_.bytes().size() - 3; // in the body of the entry just written
        ASSERT_EQ(::pwrite(file.get(), "\xff\xff", 2, off_t(at)), 2);
    }
    const std::string damaged = fileBytes(path_);
    EXPECT_FALSE(record_->behind());
    appendUntilCompactionBegins();
    ASSERT_TRUE(spinUntil([&] { return !record_->remaking(); }));
    EXPECT_TRUE(record_->behind());
    const std::string left = (record_.reset(), fileBytes(path_));
    EXPECT_EQ(left.substr(0, damaged.size()), damaged);
    EXPECT_EQ(left.size(), appended_.bytes().size());
}

// An append that fails (a full disk) leaves the record as it ended and behind: what it missed is
// only in the store, whose snapshot takes its place in the background while appends go on; those
// are carried after it, and the record is no longer behind, unless an append failed meanwhile.
TEST(UserDataRecordBehindTest, AFailedAppendIsMadeUpForByASnapshotWrittenInTheBackground)
{
    test::ScopedTmpfs disk(0, "1m");
    if (!disk.mounted())
        VISTEL_SKIP_UNAVAILABLE() << "mounting a tmpfs is not permitted here: " << std::strerror(disk.error);
    const std::string path = disk.path() + "/catalogue.sqlite.userdata", filler = disk.path() + "/filler";
    auto fillDisk = [&] {
        FileDescriptor file(::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        const std::string block(4096, 'x');
        while (::write(file.get(), block.data(), block.size()) > 0) {
        }
    };
    std::unique_ptr<UserDataRecord> record = UserDataRecord::open(path, "STORE", [] { return true; });
    ASSERT_TRUE(record);
    UserDataRecord::Entries store; // what the store holds, as its snapshot says it
    auto save = [&](const std::string& name, const std::string& rating) {
        UserDataRecord::Entries entries;
        entries.put({"V", "/" + name}, rated(rating, 1, {std::string(8000, 'k')}));
        store.put({"V", "/" + name}, rated(rating, 1, {std::string(8000, 'k')}));
        return record->append(entries);
    };
    ASSERT_TRUE(save("a.jpg", "1"));
    const std::string before = fileBytes(path);
    fillDisk();
    EXPECT_FALSE(save("b.jpg", "2"));
    EXPECT_TRUE(record->behind());
    EXPECT_EQ(fileBytes(path), before);
    std::filesystem::remove(filler);

    const struct Round {
        const char* what;
        bool failsMeanwhile;
        std::string rating; // given to c.jpg meanwhile
        std::map<std::string, std::string> recorded;
    } rounds[] = {{"the store's snapshot, a save meanwhile", false, "3", {{"V:/a.jpg", "1"}, {"V:/b.jpg", "2"}, {"V:/c.jpg", "3"}}},
                  // c.jpg's new rating is only in the store, whose next snapshot is due.
                  {"again, a save meanwhile that fails", true, "4", {{"V:/a.jpg", "1"}, {"V:/b.jpg", "2"}, {"V:/c.jpg", "3"}}}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        StepGate gate(Step::Written, true);
        ASSERT_TRUE(record->replaceInBackground(store));
        EXPECT_FALSE(record->replaceInBackground(store)); // one at a time
        ASSERT_TRUE(gate.reachedElsewhere());
        if (round.failsMeanwhile)
            fillDisk();
        EXPECT_NE(save("c.jpg", round.rating), round.failsMeanwhile);
        std::filesystem::remove(filler);
        gate.release();
        ASSERT_TRUE(spinUntil([&] { return !record->remaking(); }));
        EXPECT_EQ(record->behind(), round.failsMeanwhile);
        const UserDataRecord::Contents read = UserDataRecord::readFile(path);
        EXPECT_TRUE(read.whole());
        std::map<std::string, std::string> ratings;
        for (const auto& [key, held] : holdings(read))
            ratings[key] = held.substr(0, held.find(' '));
        EXPECT_EQ(ratings, round.recorded);
    }
}
