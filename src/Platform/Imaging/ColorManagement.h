#pragma once
// Internal to the imaging platform: lcms2 profiles and transforms for PlatformColorSpace.
//
// Profiles come inside pictures, so they are outside input: a 1 KB profile may declare a tag of
// millions of records, which lcms2 allocates before it finds the tag too short. So every
// profile opens in an lcms2 context of its own whose allocator refuses what would take the
// context past memoryBoundForProfile(): the reading fails instead (the tag is absent, the
// profile unusable), in the program and in the decoder processes alike. A profile of more than
// MaximumProfileBytes is not used at all.
//
// A transform allocates in the context of its source profile and must end before it: Transform
// holds the two together.

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Imaging/PlatformColorSpace.h"

namespace vistel::colormanagement {

// The largest profile used: above any press or camera profile (a few hundred KB to 2 MB).
inline constexpr std::size_t MaximumProfileBytes = std::size_t(4) << 20;

// What lcms2 may hold for a profile of `profileBytes` and the transforms made from it: its tags
// decoded (a LUT widened from 8 to 16 bits doubles) and a transform's own tables (about 1 MB for
// a CMYK one), with room to spare.
std::size_t memoryBoundForProfile(std::size_t profileBytes);

struct ProfileCloser {
    // Closes the profile, and the context it was opened in when it has one of its own.
    void operator()(void* profile) const noexcept;
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// The profile in `bytes`, in a bounded context of its own; null when it is empty, larger than
// MaximumProfileBytes or unreadable.
ProfileHandle openProfile(const std::uint8_t* bytes, std::size_t size);
// The profile that describes `space`: its own ICC profile, or the built-in one of its model.
ProfileHandle openProfile(const PlatformColorSpace& space);
ProfileHandle openSRGBProfile();

// A transform and the profiles it was made from, which end after it.
class Transform {
public:
    Transform() = default;
    Transform(Transform&&) = default;
    Transform& operator=(Transform&&) = delete; // the old transform must end before its profiles
    explicit operator bool() const noexcept { return bool(transform_); }
    cmsHTRANSFORM get() const noexcept { return transform_.get(); }

    // From `space` (samples in `inputFormat`) to sRGB in `outputFormat`; empty when lcms2
    // cannot make it.
    static Transform toSRGB(const PlatformColorSpace& space, cmsUInt32Number inputFormat, cmsUInt32Number outputFormat,
        cmsUInt32Number intent, cmsUInt32Number flags);

private:
    ProfileHandle source_;
    ProfileHandle destination_;
    TransformHandle transform_; // declared last: destroyed first
};

} // namespace vistel::colormanagement
