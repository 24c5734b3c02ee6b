// How much slower everything runs in this build, for deadlines that must hold under the
// thread checker as well.
#pragma once

#include <chrono>

namespace voxtal::test {

// Everything runs several times slower under the thread checker, and a few times slower under
// the address checker (GCC and Clang spell them so).
#if defined(__SANITIZE_THREAD__)
inline constexpr double kSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double kSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double kSlowdown = 8;
#elif __has_feature(address_sanitizer)
inline constexpr double kSlowdown = 3;
#else
inline constexpr double kSlowdown = 1;
#endif
#else
inline constexpr double kSlowdown = 1;
#endif

// A test's deadline in this build: every bound on how long something may take goes through
// here, so a test that holds in a plain build holds under the checkers too.
constexpr std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        static_cast<double>(bound.count()) * kSlowdown));
}
// The same in Qt's milliseconds.
constexpr int ScaledMs(int boundMs) {
    return static_cast<int>(Scaled(std::chrono::milliseconds(boundMs)).count());
}

}  // namespace voxtal::test
