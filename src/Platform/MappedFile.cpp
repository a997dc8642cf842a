#include "Platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>

namespace vistel {

// Where a mapping lies, for the bus-error handler. Ranges are never freed, only used again, so
// the handler walks the list without a lock: a range is published by its begin (stored last,
// cleared first), and `next` never changes once the range is in the list.
struct MappedRange {
    std::atomic<std::uintptr_t> begin {0};
    std::atomic<std::uintptr_t> end {0};
    std::atomic<bool> failed {false};
    std::atomic<bool> used {false};
    MappedRange* next = nullptr;
};

namespace {

std::atomic<MappedRange*> gRanges {nullptr};
std::uintptr_t gPageSize = 4096;
struct sigaction gPreviousAction {};

void onBusError(int signal, siginfo_t* info, void* context)
{
    if (MappedFile::recoverFromBusError(info))
        return; // the read runs again, on zeros
    // Not ours: the handler there was before takes it. A fault runs again under the default
    // action, which ends the process as it would have; a signal sent by a call is sent again.
    if ((gPreviousAction.sa_flags & SA_SIGINFO) && gPreviousAction.sa_sigaction) {
        gPreviousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN) {
        gPreviousAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (!info || info->si_code <= 0)
        ::raise(signal);
}

void installBusErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const long page = ::sysconf(_SC_PAGESIZE); page > 0)
            gPageSize = std::uintptr_t(page);
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousAction);
    });
}

MappedRange* claimRange()
{
    for (MappedRange* range = gRanges.load(std::memory_order_acquire); range; range = range->next) {
        bool free = false;
        if (range->used.compare_exchange_strong(free, true, std::memory_order_acq_rel))
            return range;
    }
    auto* range = new MappedRange;
    range->used.store(true, std::memory_order_relaxed);
    range->next = gRanges.load(std::memory_order_acquire);
    while (!gRanges.compare_exchange_weak(range->next, range, std::memory_order_acq_rel))
        ;
    return range;
}

} // namespace

std::shared_ptr<const MappedFile> MappedFile::map(int file, std::uint64_t size)
{
    if (size > std::uint64_t(std::numeric_limits<off_t>::max()) || size > std::numeric_limits<std::size_t>::max() / 2) {
        errno = EFBIG;
        return nullptr;
    }
    std::shared_ptr<MappedFile> mapped(new MappedFile);
    mapped->file_ = FileDescriptor(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!mapped->file_)
        return nullptr;
    if (size == 0)
        return mapped;
    installBusErrorHandler();
    void* address = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, file, 0);
    if (address == MAP_FAILED)
        return nullptr;
    mapped->bytes_ = static_cast<const std::uint8_t*>(address);
    mapped->size_ = std::size_t(size);
    mapped->mappedSize_ = (std::size_t(size) + gPageSize - 1) & ~(gPageSize - 1);
    MappedRange* range = claimRange();
    range->failed.store(false, std::memory_order_relaxed);
    range->end.store(std::uintptr_t(address) + mapped->mappedSize_, std::memory_order_relaxed);
    range->begin.store(std::uintptr_t(address), std::memory_order_release);
    mapped->range_ = range;
    return mapped;
}

MappedFile::~MappedFile()
{
    if (!bytes_)
        return;
    range_->begin.store(0, std::memory_order_release);
    ::munmap(const_cast<std::uint8_t*>(bytes_), mappedSize_);
    range_->end.store(0, std::memory_order_relaxed);
    range_->used.store(false, std::memory_order_release);
}

bool MappedFile::readFailed() const noexcept
{
    return range_ && range_->failed.load(std::memory_order_acquire);
}

bool MappedFile::recoverFromBusError(const siginfo_t* info) noexcept
{
    if (!info || info->si_code <= 0)
        return false; // sent, not a fault: si_addr means nothing
    const std::uintptr_t address = std::uintptr_t(info->si_addr);
    for (MappedRange* range = gRanges.load(std::memory_order_acquire); range; range = range->next) {
        const std::uintptr_t begin = range->begin.load(std::memory_order_acquire);
        const std::uintptr_t end = range->end.load(std::memory_order_relaxed);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file ends, or fails, here: zero pages from this one to the mapping's end (one
        // call; a page past the file's new end is followed by more of them).
        const std::uintptr_t page = address & ~(gPageSize - 1);
        const int savedErrno = errno;
        void* zeros = ::mmap(reinterpret_cast<void*>(page), std::size_t(end - page), PROT_READ,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (zeros == MAP_FAILED)
            return false;
        range->failed.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

} // namespace vistel
