/*
 * Implements the shared picture-memory budget. acquire() waits under the mutex until the requested
 * share, capped at the capacity, fits, asking the cancel callback about every 50 ms, then adds it
 * to used_ and returns a move-only Ticket. The ticket gives its bytes back through give() when it
 * is destroyed or assigned over, and give() wakes every waiter so each checks again whether its
 * share now fits.
 */
#include "Operations/ConversionMemoryBudget.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Platform/ProcessMemory.h"

namespace vistel {

// Example: a 4000×3000 decode (12,000,000 pixels) drawn at 2000×1500 (3,000,000 pixels) holds
// 48,000,000 + 36,000,000 = 84,000,000 bytes.
std::uint64_t conversionWorkingBytes(std::uint64_t decodedPixels, std::uint64_t outputPixels)
{
    // Four bytes a pixel decoded; at the output size four drawn, up to four in the encoder's
    // 8-bit copy and up to as many encoded (lossless).
    return decodedPixels * 4 + outputPixels * 12;
}

// The capacity is never zero, even when 0 bytes are asked for.
ConversionMemoryBudget::ConversionMemoryBudget(std::uint64_t bytes) : capacity_(std::max<std::uint64_t>(bytes, 1)) { }

ConversionMemoryBudget& ConversionMemoryBudget::shared()
{
    // Built once on first use and never deleted, so tickets given back while the process ends
    // still find their budget.
    static ConversionMemoryBudget* budget = [] {
        constexpr std::uint64_t kMost = std::uint64_t(1) << 30;
        const std::uint64_t usable = usableMemoryBytes();
        // Example: with 2 GiB usable the budget is min(1 GiB, 512 MiB) = 512 MiB; when
        // usableMemoryBytes() answers 0 it is the full 1 GiB.
        return new ConversionMemoryBudget(usable == 0 ? kMost : std::min(kMost, usable / 4));
    }();
    return *budget;
}

ConversionMemoryBudget::Ticket ConversionMemoryBudget::acquire(std::uint64_t bytes, const std::function<bool()>& cancelled)
{
    // Capping lets an oversized share wait only until the budget is empty; without it the loop
    // below would never end.
    bytes = std::min(bytes, capacity_);
    UniqueLock lock(mutex_);
    // Checked again after every wake, because notify_all wakes every waiter and another may take
    // the freed bytes first.
    while (used_ + bytes > capacity_) {
        if (cancelled && cancelled())
            return {};
        lock.waitFor(freed_, std::chrono::milliseconds(50));
    }
    used_ += bytes;
    return Ticket(this, bytes);
}

std::uint64_t ConversionMemoryBudget::inUse() const
{
    Locker lock(mutex_);
    return used_;
}

void ConversionMemoryBudget::give(std::uint64_t bytes)
{
    {
        Locker lock(mutex_);
        used_ -= bytes;
    }
    // Notified after the lock is released, so woken waiters do not block straight away on the
    // mutex.
    freed_.notify_all();
}

ConversionMemoryBudget::Ticket::Ticket(Ticket&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0))
{
}

ConversionMemoryBudget::Ticket& ConversionMemoryBudget::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // The share this ticket already holds is given back before it takes over the other's.
        if (budget_)
            budget_->give(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

ConversionMemoryBudget::Ticket::~Ticket()
{
    if (budget_)
        budget_->give(bytes_);
}

} // namespace vistel
