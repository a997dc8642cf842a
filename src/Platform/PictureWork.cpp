/*
 * Runs one picture's work on the calling thread and on helper threads, all pulling share numbers
 * from one atomic counter until it passes the share count or the work stops. Each thread's body is
 * wrapped so that any exception is caught, kept under the lock if it is the first, and stops the
 * work. Once every helper is joined, spread turns the kept exception into its outcome.
 */
#include "Platform/PictureWork.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vistel {

namespace {

std::atomic<PictureWork::HelperFault> helperFault {PictureWork::HelperFault::None};

} // namespace

void PictureWork::setHelperFaultForTesting(HelperFault fault) { helperFault.store(fault, std::memory_order_release); }

std::optional<std::size_t> PictureWork::nextShare()
{
    if (stopped())
        return std::nullopt;
    // fetch_add hands each number out once even when threads race. The counter keeps rising past
    // shares_ as threads keep asking, so the bound is checked after the add.
    const std::size_t share = next_.fetch_add(1, std::memory_order_relaxed);
    if (share >= shares_)
        return std::nullopt;
    return share;
}

void PictureWork::failed(std::exception_ptr error)
{
    stop();
    Locker hold(lock_);
    if (!error_)
        error_ = std::move(error);
}

Outcome<> PictureWork::outcome()
{
    std::exception_ptr error;
    {
        Locker hold(lock_);
        error = error_;
    }
    if (!error)
        return {};
    // bad_alloc becomes MemoryFull; any other exception leaves this catch and goes on to the
    // caller of spread.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return Failure {status::MemoryFull, "not enough memory"};
    }
}

Outcome<> PictureWork::spread(std::size_t shares, unsigned threads, const Body& body)
{
    PictureWork work(shares);
    const HelperFault fault = helperFault.load(std::memory_order_acquire);
    const auto part = [&work, &body, fault](unsigned thread) {
        try {
            if (thread > 0 && fault == HelperFault::OutOfMemory)
                throw std::bad_alloc();
            body(work, thread);
        } catch (...) {
            work.failed(std::current_exception());
        }
    };
    // Helpers never outnumber the shares less one: 8 threads for 3 shares start 2 helpers, and 0
    // threads or 0 shares still run the body once, on the calling thread.
    const std::size_t wanted = std::max<std::size_t>(1, std::min<std::size_t>(threads, shares));
    std::vector<std::thread> helpers;
    try {
        // Room for them all first: a helper that runs is never moved.
        helpers.reserve(wanted - 1);
        for (unsigned thread = 1; thread < wanted; ++thread) {
            if (fault == HelperFault::CannotStart)
                throw std::system_error(EAGAIN, std::generic_category(), "thread not started");
            helpers.emplace_back(part, thread);
        }
    } catch (const std::system_error&) {
        // Fewer threads: those that run take every share.
    } catch (const std::bad_alloc&) {
    }
    // The calling thread works too, so shares are done even when no helper started.
    part(0);
    for (std::thread& helper : helpers)
        helper.join();
    return work.outcome();
}

} // namespace vistel
