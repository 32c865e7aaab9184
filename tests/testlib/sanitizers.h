// Whether this build runs under AddressSanitizer, whose runtime and quarantine of freed memory
// make every process of the build hold several times as much: tests that bound a program's
// peak memory allow it more. GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#pragma once

namespace odx::testlib {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitizer = true;
#else
inline constexpr bool addressSanitizer = false;
#endif
#else
inline constexpr bool addressSanitizer = false;
#endif

}  // namespace odx::testlib
