// A thread's run loop ends with its thread even when no memory is left: the work a picture
// spread over threads can take all of it, and a thread that cannot end ends the program.
// VISTEL_TEST_RUNS_ALONE: the file replaces the allocation functions of its process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "Platform/RunLoop.h"

namespace {

// While set, every allocation of the calling thread fails as when the address space is full.
thread_local bool refuseAllocations = false;

} // namespace

// (A sanitizer keeps its own allocation functions, which these would bypass.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !(defined(__has_feature) && (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer)))

void* operator new(std::size_t size)
{
    if (!refuseAllocations)
        if (void* block = std::malloc(size == 0 ? 1 : size))
            return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace vistel {

// The loop held work when its thread ended: the performs, timers and sources it drops are
// taken out without a new allocation.
TEST(RunLoopWithoutMemory, AThreadEndsWithItsLoopWhenNoMemoryIsLeft)
{
    EXPECT_EXIT(
        {
            std::thread([] {
                RunLoop* loop = RunLoop::current();
                loop->perform([] {});
                loop->perform([] {}, {NSDefaultRunLoopMode}, 1);
                refuseAllocations = true;
            }).join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace vistel

#endif
