// The memory budget of conversion jobs: a share that does not fit waits for one given back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Operations/ConversionMemoryBudget.h"

namespace vistel {
namespace {

using Ticket = ConversionMemoryBudget::Ticket;

TEST(ConversionMemoryBudget, AShareThatDoesNotFitWaitsForOneGivenBack)
{
    ConversionMemoryBudget budget(100);
    // Held through a unique_ptr so that reset() below can give its 60 back at a chosen moment;
    // until then 90 of the 100 are in use and only 10 are free.
    auto first = std::make_unique<Ticket>(budget.acquire(60, {}));
    ASSERT_TRUE(*first);
    // 30 more fit beside the first share.
    const Ticket small = budget.acquire(30, {});
    ASSERT_TRUE(small);
    EXPECT_EQ(budget.inUse(), 90u);

    std::atomic<bool> taken {false};
    // This thread asks for 50 while only 10 are free, so acquire has to block until the first
    // share of 60 comes back.
    std::thread waiting([&] {
        const Ticket second = budget.acquire(50, {});
        EXPECT_TRUE(second);
        taken = true;
    });
    // Gives the waiting thread time to reach acquire; had acquire returned early, taken would
    // already be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken) << "50 taken while only 10 were free";
    first.reset();
    waiting.join();
    EXPECT_TRUE(taken);
    // The thread's ticket was dropped when its lambda returned, so only small's 30 are still
    // counted.
    EXPECT_EQ(budget.inUse(), 30u);
}

TEST(ConversionMemoryBudget, AShareLargerThanTheBudgetTakesItWhole)
{
    ConversionMemoryBudget budget(100);
    {
        const Ticket huge = budget.acquire(1000, {});
        ASSERT_TRUE(huge);
        // A request of 1000 against a budget of 100 is cut down to the whole budget, 100.
        EXPECT_EQ(huge.bytes(), 100u);
        EXPECT_EQ(budget.inUse(), 100u);
    }
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(ConversionMemoryBudget, ACancelledWaitTakesNothing)
{
    ConversionMemoryBudget budget(100);
    const Ticket held = budget.acquire(100, {});
    std::atomic<bool> cancelled {false};
    std::thread waiting([&] {
        // The second argument is the cancel test; with all 100 held, these 10 never fit, so the
        // wait can end only through cancelled.
        const Ticket given = budget.acquire(10, [&] { return cancelled.load(); });
        EXPECT_FALSE(given);
    });
    cancelled = true;
    waiting.join();
    EXPECT_EQ(budget.inUse(), 100u);
}

} // namespace
} // namespace vistel
