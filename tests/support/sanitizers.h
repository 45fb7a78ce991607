// Which sanitizer a test build carries, for the few tests that judge speed or memory (a
// sanitizer's bookkeeping slows and grows every run) or that shape the GL driver for TSan.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ORLET_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORLET_TEST_UNDER_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORLET_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLET_TEST_UNDER_ASAN 1
#endif
#endif

namespace orlet_test {

#if defined(ORLET_TEST_UNDER_TSAN)
constexpr bool UNDER_TSAN = true;
#else
constexpr bool UNDER_TSAN = false;
#endif
#if defined(ORLET_TEST_UNDER_ASAN)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
// Built with ThreadSanitizer or AddressSanitizer.
constexpr bool SANITIZED = UNDER_TSAN || UNDER_ASAN;

} // namespace orlet_test
