/*
 * Opens Little CMS profiles, each in its own context whose memory is capped by a memory-handler
 * plug-in. Every block carries a header with its size and the Budget it counts against. That lets
 * free and realloc return bytes to the right budget without asking the context. openProfile sizes
 * the cap from the profile's length, and ProfileCloser deletes the context and its budget after
 * the profile.
 */
#include "Platform/Imaging/ColorManagement.h"

#include <lcms2_plugin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vistel::colormanagement {

namespace {

// What the allocations of one context may hold, and what they hold now.
struct Budget {
    explicit Budget(std::size_t bytes) : limit(bytes) { }
    bool take(std::size_t bytes)
    {
        std::size_t now = held.load(std::memory_order_relaxed);
        do {
            // Written as a subtraction so a huge request cannot overflow: with limit 100 and 90
            // held, a request for 20 fails because 20 > 10. The loop repeats only when another
            // thread changed `held` in the meantime.
            if (bytes > limit - now)
                return false;
        } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
        return true;
    }
    void giveBack(std::size_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

    const std::size_t limit;
    std::atomic<std::size_t> held {0};
};

// Each block begins with its size and the budget it counts against: null for what lcms2
// allocates while it makes or deletes a context, before or after the context has its budget.
struct alignas(std::max_align_t) BlockHead {
    std::size_t size;
    Budget* budget;
};

Budget* budgetOf(cmsContext context)
{
    // Any context but ours (the global one, lcms2's stand-in while it makes one) has none.
    return context ? static_cast<Budget*>(cmsGetContextUserData(context)) : nullptr;
}

void* place(void* block, std::size_t size, Budget* budget)
{
    // The caller gets the bytes after the header, which alignas(std::max_align_t) keeps aligned
    // for any type.
    auto* head = new (block) BlockHead {size, budget};
    return head + 1;
}

BlockHead* headOf(void* pointer) { return static_cast<BlockHead*>(pointer) - 1; }

void* boundedMalloc(cmsContext context, cmsUInt32Number size)
{
    Budget* budget = budgetOf(context);
    // The budget is charged before allocating and refunded if malloc fails.
    if (budget && !budget->take(size))
        return nullptr;
    void* block = std::malloc(sizeof(BlockHead) + size);
    if (!block) {
        if (budget)
            budget->giveBack(size);
        return nullptr;
    }
    return place(block, size, budget);
}

void boundedFree(cmsContext, void* pointer)
{
    if (!pointer)
        return;
    BlockHead* head = headOf(pointer);
    if (head->budget)
        head->budget->giveBack(head->size);
    std::free(head);
}

void* boundedRealloc(cmsContext context, void* pointer, cmsUInt32Number size)
{
    if (!pointer)
        return boundedMalloc(context, size);
    BlockHead* head = headOf(pointer);
    const std::size_t old = head->size;
    Budget* budget = head->budget;
    // Growth is charged up front and refunded on failure. Shrinkage is refunded only after realloc
    // succeeds, so a failed realloc leaves the old block and its count unchanged.
    if (budget && size > old && !budget->take(size - old))
        return nullptr;
    void* block = std::realloc(head, sizeof(BlockHead) + size);
    if (!block) {
        if (budget && size > old)
            budget->giveBack(size - old);
        return nullptr;
    }
    if (budget && size < old)
        budget->giveBack(old - size);
    return place(block, size, budget);
}

cmsPluginMemHandler makeMemoryPlugIn()
{
    cmsPluginMemHandler plugIn {};
    plugIn.base.Magic = cmsPluginMagicNumber;
    plugIn.base.ExpectedVersion = LCMS_VERSION;
    plugIn.base.Type = cmsPluginMemHandlerSig;
    plugIn.MallocPtr = &boundedMalloc;
    plugIn.FreePtr = &boundedFree;
    plugIn.ReallocPtr = &boundedRealloc;
    return plugIn;
}

cmsContext newBoundedContext(std::size_t bytes)
{
    // One handler serves every context; each context carries its budget as user data.
    static cmsPluginMemHandler plugIn = makeMemoryPlugIn();
    auto* budget = new (std::nothrow) Budget(bytes);
    if (!budget)
        return nullptr;
    cmsContext context = cmsCreateContext(&plugIn, budget);
    // Without a context nothing would free the budget, so it is deleted here.
    if (!context)
        delete budget;
    return context;
}

void deleteBoundedContext(cmsContext context)
{
    // Read before the context goes and deleted after it, because blocks freed while the context is
    // deleted still give their bytes back to this budget.
    Budget* budget = budgetOf(context);
    cmsDeleteContext(context);
    delete budget;
}

} // namespace

std::size_t memoryBoundForProfile(std::size_t profileBytes)
{
    // Two MiB plus the profile's length: a profile of 100 000 bytes gets 2 097 152 + 100 000
    // bytes.
    return (std::size_t(2) << 20) + 1 * profileBytes;
}

void ProfileCloser::operator()(void* profile) const noexcept
{
    // The context is read while the profile still exists; a profile with no context leaves nothing
    // to delete.
    cmsContext context = cmsGetProfileContextID(profile);
    cmsCloseProfile(profile);
    if (context)
        deleteBoundedContext(context);
}

ProfileHandle openProfile(const std::uint8_t* bytes, std::size_t size)
{
    // Null, empty or over-long input is refused before any context is made.
    if (!bytes || size == 0 || size > MaximumProfileBytes)
        return nullptr;
    cmsContext context = newBoundedContext(memoryBoundForProfile(size));
    if (!context)
        return nullptr;
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, bytes, cmsUInt32Number(size));
    if (!profile) {
        // A profile that did not open owns nothing, so its context is deleted here.
        deleteBoundedContext(context);
        return nullptr;
    }
    return ProfileHandle(profile);
}

ProfileHandle openSRGBProfile()
{
    return ProfileHandle(cmsCreate_sRGBProfile());
}

ProfileHandle openProfile(const PlatformColorSpace& space)
{
    if (space.hasICCProfile()) {
        const auto& bytes = space.iccProfile();
        return openProfile(bytes.data(), bytes.size());
    }
    switch (space.model()) {
    case PlatformColorSpace::Model::Monochrome: {
        // Grey on the sRGB tone curve, so untagged grey matches untagged RGB grey.
        const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
        ProfileHandle gray(curve ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr);
        // The curve is freed here whether or not a profile was made.
        if (curve)
            cmsFreeToneCurve(curve);
        return gray;
    }
    case PlatformColorSpace::Model::CMYK: {
        const auto& bytes = PlatformColorSpace::genericCMYKProfile();
        return openProfile(bytes.data(), bytes.size());
    }
    case PlatformColorSpace::Model::Lab: return ProfileHandle(cmsCreateLab4Profile(nullptr));
    case PlatformColorSpace::Model::RGB: break;
    }
    // Reached for RGB, so untagged RGB is read as sRGB.
    return openSRGBProfile();
}

Transform Transform::toSRGB(const PlatformColorSpace& space, cmsUInt32Number inputFormat, cmsUInt32Number outputFormat,
    cmsUInt32Number intent, cmsUInt32Number flags)
{
    Transform made;
    made.source_ = openProfile(space);
    made.destination_ = openSRGBProfile();
    // If either profile fails, the transform stays empty; the profiles are kept in the result
    // beside it.
    if (made.source_ && made.destination_)
        made.transform_.reset(
            cmsCreateTransform(made.source_.get(), inputFormat, made.destination_.get(), outputFormat, intent, flags));
    return made;
}

} // namespace vistel::colormanagement
