// Whether this build runs under a sanitizer, whose own allocator, quarantine of freed blocks and
// shadow memory make resident-size figures meaningless: memory tests check their figures in the
// normal build only.
#pragma once

namespace vistel::test {

constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

} // namespace vistel::test
