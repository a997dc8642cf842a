// A picture's work spread over threads: every share done once, on fewer threads when helpers
// cannot start, stopped with "not enough memory" when one runs out, and every thread ended
// before the call returns, whatever they met.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/PictureWork.h"

using namespace vistel;

namespace {

// Sets a helper fault for the test's length.
struct ScopedHelperFault {
    explicit ScopedHelperFault(PictureWork::HelperFault fault) { PictureWork::setHelperFaultForTesting(fault); }
    ~ScopedHelperFault() { PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::None); }
};

// What the threads did: how many times each share was taken, by which threads, and how many
// bodies are running now.
struct Record {
    explicit Record(std::size_t shares) : taken(shares) {}
    std::vector<std::atomic<int>> taken;
    std::atomic<unsigned> threads {0}; // a bit a thread number
    std::atomic<int> running {0};

    // A body that takes every share it can, each held a moment so that all threads take some.
    PictureWork::Body body()
    {
        return [this](PictureWork& work, unsigned thread) {
            ++running;
            threads |= 1u << thread;
            while (const auto share = work.nextShare()) {
                ++taken[*share];
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            --running;
        };
    }
    bool eachOnce() const
    {
        for (const auto& count : taken)
            if (count != 1)
                return false;
        return true;
    }
};

} // namespace

TEST(PictureWork, EveryShareOnceOnTheThreadsThatStart)
{
    const struct {
        const char* what;
        PictureWork::HelperFault fault;
        unsigned threads;
        unsigned allowedThreads; // the bits of the thread numbers that may take part
    } cases[] = {
        {"four threads", PictureWork::HelperFault::None, 4, 0b1111},
        {"no more threads than shares", PictureWork::HelperFault::None, 64, (1u << 24) - 1},
        {"no helper starts", PictureWork::HelperFault::CannotStart, 4, 0b1},
        {"one thread asked", PictureWork::HelperFault::None, 1, 0b1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedHelperFault fault(c.fault);
        Record record(24);
        const Outcome<> done = PictureWork::spread(24, c.threads, record.body());
        EXPECT_TRUE(done) << done.reason();
        EXPECT_TRUE(record.eachOnce());
        // The calling thread always works; helpers only as many as asked and as there are shares.
        EXPECT_TRUE(record.threads & 1u);
        EXPECT_EQ(record.threads & ~c.allowedThreads, 0u);
        EXPECT_EQ(record.running.load(), 0);
    }
}

TEST(PictureWork, AThreadOutOfMemoryStopsTheWork)
{
    const ScopedHelperFault fault(PictureWork::HelperFault::OutOfMemory);
    Record record(1000);
    const Outcome<> done = PictureWork::spread(1000, 4, record.body());
    EXPECT_EQ(done.status(), status::MemoryFull);
    EXPECT_EQ(done.reason(), "not enough memory");
    EXPECT_EQ(record.running.load(), 0);
    // The calling thread stopped taking shares: it would need two seconds for them all.
    std::size_t taken = 0;
    for (const auto& count : record.taken)
        taken += std::size_t(count.load());
    EXPECT_LT(taken, 1000u);
    // A thread out of memory in the body itself, the calling one too.
    for (const unsigned failing : {0u, 2u}) {
        SCOPED_TRACE(failing);
        PictureWork::setHelperFaultForTesting(PictureWork::HelperFault::None);
        const Outcome<> out = PictureWork::spread(8, 4, [failing](PictureWork& work, unsigned thread) {
            if (thread == failing)
                throw std::bad_alloc();
            while (work.nextShare()) {
            }
        });
        EXPECT_EQ(out.status(), status::MemoryFull);
    }
}

TEST(PictureWork, OtherExceptionsAndStopsReachTheCaller)
{
    // Any other exception is thrown again on the calling thread, once every thread has ended.
    std::atomic<int> running {0};
    EXPECT_THROW(static_cast<void>(PictureWork::spread(8, 4,
                                                       [&](PictureWork& work, unsigned thread) {
                                                           ++running;
                                                           while (work.nextShare())
                                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                                           --running;
                                                           if (thread == 1)
                                                               throw std::logic_error("a fault of the body");
                                                       })),
                 std::logic_error);
    EXPECT_EQ(running.load(), 0);

    // A body that stops the work: no share is handed out afterwards, and the work succeeded as
    // far as the threads go (the body tells its own failure).
    std::set<std::size_t> seen;
    const Outcome<> stopped = PictureWork::spread(100, 1, [&](PictureWork& work, unsigned) {
        while (const auto share = work.nextShare()) {
            seen.insert(*share);
            if (*share == 9)
                work.stop();
        }
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seen.size(), 10u);
}
