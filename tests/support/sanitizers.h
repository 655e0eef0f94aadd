// sanitizers.h - which sanitizer instruments this build, for the tests whose bounds or sizes
// depend on it. g++ names a sanitizer with a macro, clang with __has_feature.
#pragma once

#if defined(__has_feature)
#define QV_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define QV_TEST_HAS_FEATURE(name) 0
#endif

namespace TestBuild {

#if defined(__SANITIZE_ADDRESS__) || QV_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool addressSanitizer = true;
#else
inline constexpr bool addressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || QV_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool threadSanitizer = true;
#else
inline constexpr bool threadSanitizer = false;
#endif

} // namespace TestBuild

#undef QV_TEST_HAS_FEATURE
