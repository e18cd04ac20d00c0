#include "app_kit_version.h"

#include <atomic>

namespace darwin {

namespace {
// The build stands in for a current macOS (AppKit of macOS 14).
constexpr double kStandInVersion = 2487.0;
std::atomic<double> pretended{-1.0};
}  // namespace

double appKitVersionNumber() {
    const double v = pretended.load();
    return v >= 0 ? v : kStandInVersion;
}

#ifdef KESTRAVA_TEST_HOOKS
void test::setAppKitVersionNumber(double version) {
    pretended.store(version);
}
#endif

}  // namespace darwin
