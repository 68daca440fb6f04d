// Whether this test binary is built with AddressSanitizer (`make
// check-sanitize`). Its shadow memory reserves terabytes of address space and
// its quarantine keeps freed blocks resident for a while, so a test whose
// point is a memory bound (an address-space cap, a peak resident size)
// cannot hold there and stands aside, in that build only.
#pragma once

namespace qa::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer_build = true;
#else
inline constexpr bool address_sanitizer_build = false;
#endif
#else
inline constexpr bool address_sanitizer_build = false;
#endif

inline constexpr const char* memory_bound_skip_reason =
    "a memory bound cannot be measured beside AddressSanitizer's shadow memory and quarantine";

}  // namespace qa::test
