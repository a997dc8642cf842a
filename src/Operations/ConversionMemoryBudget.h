#pragma once
// ConversionMemoryBudget: the picture memory the conversion jobs of a process may hold at once.
//
// A job takes its share (what its decode and encode will hold, conversionWorkingBytes) before
// it decodes and gives it back when it has written its output; a job that does not fit waits
// until enough is given back, so a batch of large pictures runs fewer pictures at a time than
// there are workers, and the peak stays near the budget whatever the worker count. A share
// larger than the whole budget is taken as the whole budget: such a picture runs alone.
//
// Thread rules: every member may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "Platform/ThreadSafety.h"

namespace vistel {

// What converting a picture holds at its peak: the decoded pixels, the pixels drawn at the
// output size, and their 8-bit copy and encoded bytes.
std::uint64_t conversionWorkingBytes(std::uint64_t decodedPixels, std::uint64_t outputPixels);

class ConversionMemoryBudget {
public:
    explicit ConversionMemoryBudget(std::uint64_t bytes);
    ConversionMemoryBudget(const ConversionMemoryBudget&) = delete;
    ConversionMemoryBudget& operator=(const ConversionMemoryBudget&) = delete;

    // The budget of the process's conversion engines: a quarter of the memory the process may
    // use (the physical memory, or its control group's limit when lower), at most 1 GiB.
    static ConversionMemoryBudget& shared();

    // A share taken from a budget, given back when the ticket goes. Empty when the wait was
    // given up.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        explicit operator bool() const noexcept { return budget_ != nullptr; }
        std::uint64_t bytes() const noexcept { return bytes_; }

    private:
        friend class ConversionMemoryBudget;
        Ticket(ConversionMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) { }
        ConversionMemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits until `bytes` (at most the whole budget) are free and takes them. `cancelled` is
    // asked now and then while waiting: when it answers true the wait ends with an empty ticket.
    Ticket acquire(std::uint64_t bytes, const std::function<bool()>& cancelled);

    std::uint64_t inUse() const;

private:
    void give(std::uint64_t bytes);

    const std::uint64_t capacity_;
    mutable Mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ GUARDED_BY(mutex_) = 0;
};

} // namespace vistel
