// The pace of the listings of folders nobody looks at: at once for the first change after a quiet
// spell, then one listing at the end of each interval for all the changes that came meanwhile.
// Times are given, never waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Catalogue/WrittenFolderPace.h"
#include "CatalogueTestSupport.h"

namespace vistel::test {
namespace {

using Clock = RunLoop::Clock;

class WrittenFolderPaceTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        MediaDatabase& database = openCatalogue();
        Ref<FileSystemItemMO> root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        for (const char* name : {"tmp", "home"})
            folders_[name] = database.createChildOf(root.get(), name, MediaDatabase::EntityFolder);
    }
    // Seconds from a fixed start.
    static Clock::time_point at(double seconds)
    {
        return Clock::time_point() + std::chrono::hours(1)
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    std::map<std::string, Ref<FileSystemItemMO>> folders_;
};

TEST_F(WrittenFolderPaceTest, AFolderThatKeepsChangingIsListedOncePerInterval)
{
    WrittenFolderPace pace(std::chrono::seconds(5), std::chrono::seconds(5));
    // A change of a folder at a time, or the timer's turn ("due") and the folders it lists.
    struct Step {
        double seconds;
        const char* change; // null: the timer's turn
        bool listedNow;
        std::vector<std::string> listedByTimer;
        std::optional<double> nextDue;
    };
    const std::vector<Step> steps = {
        {0.0, "tmp", true, {}, 5.0},             // the first change: at once
        {0.1, "tmp", false, {}, 5.0},            // then it waits for the interval's end
        {2.0, "tmp", false, {}, 5.0},
        {3.0, "home", true, {}, 5.0},            // another folder has its own pace
        {4.9, nullptr, false, {}, 5.0},          // too early: nothing
        {5.0, nullptr, false, {"tmp"}, 8.0},     // one listing for all of tmp's changes
        {5.1, nullptr, false, {}, 8.0},          // nothing more waits
        {6.0, "tmp", false, {}, 8.0},            // changes go on: the next interval's end
        {8.0, nullptr, false, {}, 10.0},         // home stayed quiet: forgotten
        {9.0, "home", true, {}, 10.0},           // so its next change is listed at once
        {10.0, nullptr, false, {"tmp"}, 14.0},
        {15.5, nullptr, false, {}, {}},          // both quiet for an interval: nothing held
        {16.0, "tmp", true, {}, 21.0},           // after a quiet spell: at once again
        {21.0, "tmp", true, {}, 26.0},           // a change an interval after the listing, none waiting: at once
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "at " << step.seconds << " s " << (step.change ? step.change : "timer"));
        if (step.change) {
            EXPECT_EQ(pace.changeHeard(*folders_.at(step.change), at(step.seconds)), step.listedNow);
        } else {
            std::vector<std::string> listed;
            for (const Ref<FileSystemItemMO>& folder : pace.takeDue(at(step.seconds)))
                listed.push_back(folder->name());
            EXPECT_EQ(listed, step.listedByTimer);
        }
        const std::optional<Clock::time_point> next = pace.nextDue();
        ASSERT_EQ(next.has_value(), step.nextDue.has_value());
        if (next) {
            EXPECT_EQ(*next, at(*step.nextDue));
        }
    }
}

// A folder that never rests: each listing it kept changing through doubles the wait for the
// next, up to the longest; once it rests for its interval it is forgotten, and its next change
// is listed at once and then paced from the first interval again.
TEST_F(WrittenFolderPaceTest, AFolderThatNeverRestsIsListedEverMoreRarelyUpToTheLongestInterval)
{
    WrittenFolderPace pace(std::chrono::seconds(5), std::chrono::seconds(20));
    FileSystemItemMO& tmp = *folders_.at("tmp");
    EXPECT_TRUE(pace.changeHeard(tmp, at(0)));
    // Changes every second; the listings the timer hands out, when it hands them out.
    std::vector<double> listings;
    for (int second = 1; second <= 80; ++second) {
        listings.insert(listings.end(), pace.takeDue(at(second)).size(), second);
        EXPECT_FALSE(pace.changeHeard(tmp, at(second + 0.5))) << second;
    }
    EXPECT_EQ(listings, (std::vector<double> {5, 15, 35, 55, 75}));
    // Quiet from 80.5 on: listed at 95 for the last change, then forgotten at 115.
    for (int second = 81; second <= 115; ++second)
        listings.insert(listings.end(), pace.takeDue(at(second)).size(), second);
    EXPECT_EQ(listings.back(), 95);
    EXPECT_FALSE(pace.nextDue().has_value());
    EXPECT_TRUE(pace.changeHeard(tmp, at(120)));
    EXPECT_FALSE(pace.changeHeard(tmp, at(121)));
    EXPECT_EQ(pace.nextDue(), at(125)) << "paced from the first interval again";
}

} // namespace
} // namespace vistel::test
