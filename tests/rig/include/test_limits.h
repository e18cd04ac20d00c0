#pragma once
// The tests' limits on waits, for a slow or busy machine: each is multiplied
// by KESTRAVA_TEST_TIME_SCALE (a factor from 1 to 100; 1 when unset or
// anything else). A limit only ends a wait that failed: waits end on events.
#include <cstdlib>

namespace test_limits {

inline double factor() {
    static const double value = [] {
        const char* text = std::getenv("KESTRAVA_TEST_TIME_SCALE");
        char* end = nullptr;
        const double parsed = text ? std::strtod(text, &end) : 1.0;
        return text && end != text && *end == '\0' && parsed >= 1.0 && parsed <= 100.0 ? parsed : 1.0;
    }();
    return value;
}

// ms, scaled.
inline int scaled(int ms) {
    return static_cast<int>(ms * factor());
}

}  // namespace test_limits
