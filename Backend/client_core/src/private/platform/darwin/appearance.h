#pragma once

#include <QString>

// The shared application's effective appearance (NSApp.effectiveAppearance).
namespace darwin::appearance {

inline constexpr char kAqua[] = "NSAppearanceNameAqua";
inline constexpr char kDarkAqua[] = "NSAppearanceNameDarkAqua";
inline constexpr char kHighContrastDarkAqua[] = "NSAppearanceNameAccessibilityHighContrastDarkAqua";

// The appearance's name; empty when the application has none.
QString effectiveAppearanceName();

#ifdef KESTRAVA_TEST_HOOKS
namespace test {
// What the system would have chosen for this process.
void setEffectiveAppearanceName(const QString& name);
}  // namespace test
#endif

}  // namespace darwin::appearance
