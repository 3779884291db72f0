#pragma once

namespace plexo::testing {

// Whether this program, and so the shell the tests build beside it, is
// instrumented by AddressSanitizer (clang says so through __has_feature, gcc
// through __SANITIZE_ADDRESS__). An instrumented shell's memory is mostly the
// sanitizer's: a quarantine of freed blocks and terabytes of shadow.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace plexo::testing
