#pragma once

// The AppKit version number of the running system (NSAppKitVersionNumber).
namespace darwin {

double appKitVersionNumber();

#ifdef KESTRAVA_TEST_HOOKS
namespace test {
// Pretends to run on a system with this AppKit version; a negative value undoes it.
void setAppKitVersionNumber(double version);
}  // namespace test
#endif

}  // namespace darwin
