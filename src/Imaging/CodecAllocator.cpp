/*
 * Wraps a table of allocation callbacks and the `info` pointer passed to each of them. The pointer
 * is retained on construction and released on destruction. system() is a process-lifetime
 * allocator built on malloc, realloc and free. A guarded, process-wide slot holds a replacement
 * default, which setDefault swaps and defaultAllocator prefers over system().
 */
#include "Imaging/CodecAllocator.h"

#include <cstdlib>

#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// The hint and info arguments are ignored; only the size reaches malloc.
void* systemAllocate(std::uint64_t size, std::uint64_t, void*)
{
    return std::malloc(size);
}
void* systemReallocate(void* pointer, std::uint64_t newSize, std::uint64_t, void*)
{
    return std::realloc(pointer, newSize);
}
void systemDeallocate(void* pointer, void*)
{
    std::free(pointer);
}

// The replaced default; null means the system allocator.
Guarded<Ref<CodecAllocator>>& defaultSlot()
{
    // The slot is allocated and never destroyed, so it still exists for calls made during static
    // destruction.
    static auto* slot = new Guarded<Ref<CodecAllocator>>;
    return *slot;
}

} // namespace

CodecAllocator::CodecAllocator(const CodecAllocatorContext& context, Ref<CodecAllocator> parent)
    : context_(context), parent_(std::move(parent))
{
    // The result of retain replaces `info`, so release later gets whatever retain returned.
    if (context_.retain && context_.info)
        context_.info = const_cast<void*>(context_.retain(context_.info));
}

CodecAllocator::~CodecAllocator()
{
    if (context_.release && context_.info)
        context_.release(context_.info);
}

Ref<CodecAllocator> CodecAllocator::create(const CodecAllocatorContext& context, Ref<CodecAllocator> parent)
{
    return Ref<CodecAllocator>::adopt(new CodecAllocator(context, std::move(parent)));
}

Ref<CodecAllocator> CodecAllocator::system()
{
    static CodecAllocator* allocator = [] {
        CodecAllocatorContext context {};
        context.allocate = systemAllocate;
        context.reallocate = systemReallocate;
        context.deallocate = systemDeallocate;
        return new CodecAllocator(context, nullptr); // kept for the life of the process
    }();
    return Ref<CodecAllocator>(allocator);
}

Ref<CodecAllocator> CodecAllocator::defaultAllocator()
{
    if (Ref<CodecAllocator> replaced = defaultSlot().get())
        return replaced;
    return system();
}

void CodecAllocator::setDefault(Ref<CodecAllocator> allocator)
{
    const Ref<CodecAllocator> previous = defaultSlot().exchange(std::move(allocator)); // released after the lock
}

void* CodecAllocator::allocate(std::uint64_t size, std::uint64_t hint) const
{
    // A size of 0 gives null without calling the callback.
    if (!context_.allocate || size == 0)
        return nullptr;
    return context_.allocate(size, hint, context_.info);
}

void* CodecAllocator::reallocate(void* pointer, std::uint64_t newSize, std::uint64_t hint) const
{
    // These steps follow realloc's rules: a null pointer allocates, and a size of 0 frees and
    // gives null. Without a reallocate callback the result is null and the old block is left
    // untouched.
    if (!pointer)
        return allocate(newSize, hint);
    if (newSize == 0) {
        deallocate(pointer);
        return nullptr;
    }
    if (!context_.reallocate)
        return nullptr;
    return context_.reallocate(pointer, newSize, hint, context_.info);
}

void CodecAllocator::deallocate(void* pointer) const
{
    if (pointer && context_.deallocate)
        context_.deallocate(pointer, context_.info);
}

std::uint64_t CodecAllocator::preferredSize(std::uint64_t size, std::uint64_t hint) const
{
    // Without a callback, the size asked for is answered unchanged.
    if (context_.preferredSize)
        return context_.preferredSize(size, hint, context_.info);
    return size;
}

} // namespace vistel
